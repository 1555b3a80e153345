/*
 * Renders results as JSON bodies, each with a one-line summary for the log. Lists and captures go
 * through one function that checks that the JSON could be written and that it fits the size bound,
 * and turns either problem into a failure. Failures are built apart from it and have a fixed text
 * to fall back on, so reporting a problem can't lead back into the same check.
 */
#include "Companion/Daemon/Response.h"

#include "Contract/Contract.h"
#include "Platform/Json.h"
#include "Platform/Utf8.h"

#include <nlohmann/json.hpp>

namespace companion {
namespace {

using nlohmann::json;

// The longest prefix of valid UTF-8 `text` within `maxBytes` that ends at a character boundary.
std::string_view cut(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Steps back while the first byte left out is a continuation byte. For "aé" and a limit of 2,
  // byte 2 is the second half of é, so the end moves to 1 and "a" remains. Reading text[end] is in
  // range because the text is longer than the limit.
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

json windowJson(const Window& window) {
  json entry = {{contract::keyId, window.id},
                {contract::keyApp, cut(window.app, maxListedTextBytes)},
                {contract::keyTitle, cut(window.title, maxListedTextBytes)},
                {contract::keyFocused, window.focused}};
  // A window without known geometry gets none of the four keys, so a reader can tell "unknown"
  // from a position of 0.
  if (window.rect) {
    entry[contract::keyWidth] = window.rect->width;
    entry[contract::keyHeight] = window.rect->height;
    entry[contract::keyX] = window.rect->x;
    entry[contract::keyY] = window.rect->y;
  }
  if (window.pid) entry[contract::keyPid] = *window.pid;
  return entry;
}

Response rendered(const json& object, std::string summary, std::string_view command) {
  std::optional<std::string> body = platform::writeJson(object);
  if (!body) return failureResponse(command, "the response is not valid JSON");
  // The size is that of the finished text, as escapes make it longer than the values that went in.
  if (body->size() > contract::maxResponseBytes) {
    return failureResponse(command, "the response would be larger than " +
                                        std::to_string(contract::maxResponseBytes >> 20) + " MiB (" + summary + ")");
  }
  return {true, std::move(*body), std::move(summary)};
}

}  // namespace

Response failureResponse(std::string_view command, std::string_view message) {
  // Messages may quote bytes from outside, such as a command's name. They are made valid first,
  // and the same text then serves the body and the summary.
  const std::string text = platform::toValidUtf8(message);
  const json object = {{contract::keyOk, false}, {contract::keyError, text}};
  return {false, platform::writeJson(object).value_or("{\"ok\":false}"), std::string(command) + " failed: " + text};
}

Response listResponse(const std::vector<Window>& windows) {
  json entries = json::array();
  for (const Window& window : windows) entries.push_back(windowJson(window));
  // The count comes from `windows` and not from `entries`, which is moved from in this same call.
  return rendered({{contract::keyOk, true}, {contract::keyWindows, std::move(entries)}},
                  std::string(contract::commandList) + ": " + std::to_string(windows.size()) + " windows",
                  contract::commandList);
}

Response captureResponse(const Captured& captured) {
  nlohmann::json body = {{contract::keyOk, true},
                         {contract::keyPath, captured.path},
                         {contract::keyWidth, captured.width},
                         {contract::keyHeight, captured.height}};
  if (captured.source) {
    body[std::string(contract::keySourceWidth)] = captured.source->width;
    body[std::string(contract::keySourceHeight)] = captured.source->height;
  }
  return rendered(std::move(body),
                  std::string(contract::commandCapture) + ": " + std::to_string(captured.width) + "x" +
                      std::to_string(captured.height) + " -> " + captured.path,
                  contract::commandCapture);
}

}  // namespace companion
