/*
 * Reads single members of a response whose shape is not assured: the lookup gives null for a
 * non-object or a missing key, and each reader then tests the value's type before converting it.
 */
#include "ShotluxCLI/Response.h"

#include "Contract/Contract.h"
#include "Platform/Json.h"

namespace shotlux {
namespace {

// The result points into `object`, so it must not outlive it.
const JsonObject* member(const JsonObject& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

bool reportsSuccess(const JsonObject& response) {
  const JsonObject* ok = member(response, contract::keyOk);
  // Only the boolean true counts; "true" as a string or the number 1 is no success.
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

std::optional<std::string> textMember(const JsonObject& object, std::string_view key) {
  const JsonObject* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> integerMember(const JsonObject& object, std::string_view key) {
  const JsonObject* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return platform::jsonInteger(*value);
}

}  // namespace shotlux
