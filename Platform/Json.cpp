#include "Platform/Json.h"

#include <charconv>
#include <cmath>
#include <limits>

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
    case Type::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> parseJsonObject(std::string_view text) {
  bool tooDeep = false;
  // The callback sees the number of containers already open; refusing the
  // container that would exceed the limit also keeps its contents unbuilt.
  const auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= maxJsonDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), limitDepth, /*allow_exceptions=*/false);
  if (tooDeep || document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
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
