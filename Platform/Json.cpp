#include "Platform/Json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace platform {
namespace {

constexpr double twoToThe63 = 9223372036854775808.0;

std::optional<std::int64_t> wholeInRange(double value) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  if (value < -twoToThe63 || value >= twoToThe63) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

void appendString(std::string& out, const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '/': out.append("\\/"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

template <typename Number>
void appendNumber(std::string& out, Number value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

bool appendValue(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: out.append("null"); return true;
    case Type::boolean: out.append(value.get<bool>() ? "true" : "false"); return true;
    case Type::string: appendString(out, value.get_ref<const std::string&>()); return true;
    case Type::number_integer: appendNumber(out, value.get<std::int64_t>()); return true;
    case Type::number_unsigned: appendNumber(out, value.get<std::uint64_t>()); return true;
    case Type::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return false;
      if (const auto whole = wholeInRange(number)) {
        appendNumber(out, *whole);
      } else {
        appendNumber(out, number);  // shortest round-trip form
      }
      return true;
    }
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendValue(out, element)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Type::object: {
      // std::map keeps the keys in ascending byte order already.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        if (!appendValue(out, member)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Type::binary:
    case Type::discarded: return false;
  }
  return false;
}

// Whether a document could be built from the text within the limits:
// arrays and objects nested at most maxJsonDepth deep, and at most
// maxJsonValues values (each array, object, comma and colon outside strings
// counts one, an upper bound of what the document holds). Only brackets and
// separators outside strings count, so for every valid JSON text this is
// exact; an invalid text may be judged wrongly, but the parser refuses it
// anyway. One pass with two counters: a parser callback that watches the depth
// instead makes nlohmann's parser rescan each container after every value,
// quadratic in the size of the text.
enum class Fit { fits, tooDeep, tooMany };

Fit fitsTheLimits(std::string_view text) {
  int depth = 0;
  std::size_t values = 1;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxJsonDepth) return Fit::tooDeep;
        [[fallthrough]];
      case ',':
      case ':':
        if (++values > maxJsonValues) return Fit::tooMany;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return Fit::fits;
}

}  // namespace

std::optional<nlohmann::json> parseJsonObject(std::string_view text) {
  auto document = parseJsonWithin(text, JsonTop::object);
  if (!document) return std::nullopt;
  return std::optional<nlohmann::json>(std::in_place, std::move(*document));
}

Result<nlohmann::json> parseJsonWithin(std::string_view text, JsonTop top) {
  // nlohmann's parser keeps its own stack and builds nothing the text does not
  // hold, so once the text is known to fit the limits a plain parse is safe.
  switch (fitsTheLimits(text)) {
    case Fit::fits: break;
    case Fit::tooDeep: return failure("it nests deeper than " + std::to_string(maxJsonDepth) + " levels");
    case Fit::tooMany: return failure("it holds more than " + std::to_string(maxJsonValues) + " values");
  }
  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return failure("it is not JSON");
  if (top == JsonTop::object && !document.is_object()) return failure("it is not a JSON object");
  if (top == JsonTop::array && !document.is_array()) return failure("it is not a JSON array");
  return Result<nlohmann::json>(tl::in_place, std::move(document));
}

std::optional<std::string> writeJson(const nlohmann::json& value) {
  std::string out;
  if (!appendValue(out, value)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) return wholeInRange(value.get<double>());
  return std::nullopt;
}

}  // namespace platform
