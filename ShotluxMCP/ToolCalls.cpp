#include "ShotluxMCP/ToolCalls.h"

#include "Contract/Contract.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "ShotluxCLI/Capture.h"
#include "ShotluxCLI/CaptureFile.h"
#include "ShotluxCLI/List.h"
#include "ShotluxCLI/OutputPath.h"
#include "ShotluxCLI/Response.h"
#include "ShotluxMCP/Base64.h"
#include "ShotluxMCP/Tools.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace shotlux::mcp {
namespace {

Json textItem(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

std::string errorResultReply(const Json& id, std::string message) {
  return serialized(resultReply(id, {{"content", {textItem(std::move(message))}}, {"isError", true}}));
}

// A listed window with the schema's members only, each of its type; one
// without an integer id is no window an agent could use.
std::optional<Json> schemaWindow(const JsonObject& listed) {
  const auto id = integerMember(listed, contract::keyId);
  if (!id) return std::nullopt;
  Json window = {
      {"id", *id},
      {"app", textMember(listed, contract::keyApp).value_or("")},
      {"title", textMember(listed, contract::keyTitle).value_or("")},
  };
  const auto focused = listed.find(contract::keyFocused);
  window[std::string(contract::keyFocused)] = focused != listed.end() && focused->is_boolean() && focused->get<bool>();
  for (const std::string_view key :
       {contract::keyX, contract::keyY, contract::keyWidth, contract::keyHeight, contract::keyPid}) {
    if (const auto value = integerMember(listed, key)) window[std::string(key)] = *value;
  }
  return std::optional<Json>(std::in_place, std::move(window));
}

std::string megabytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
  return text;
}

std::string scaleText(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", scale);
  return text;
}

// The one line of the reply whose first item is the image: the base64 text
// goes in as it is (it needs no escaping) instead of through a JSON value.
std::string imageReplyLine(const Json& id, const std::string& png, const Json& text) {
  const std::string encoded = base64(png);
  std::string line = "{\"id\":" + serialized(id) + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"data\":\"";
  line.reserve(line.size() + encoded.size() + 256);
  line += encoded;
  line += "\",\"mimeType\":\"image/png\",\"type\":\"image\"},";
  line += serialized(text);
  line += "],\"isError\":false}}";
  return line;
}

}  // namespace

std::string captureSummary(std::int64_t width, std::int64_t height, std::optional<std::int64_t> sourceWidth,
                           std::optional<std::int64_t> sourceHeight, const std::optional<std::string>& keptAt) {
  // The scale of the longer side, the one max_edge bounds; the shorter one is rounded.
  double scale = 1.0;
  if (sourceWidth && sourceHeight && *sourceWidth > 0 && *sourceHeight > 0) {
    scale =
        *sourceWidth >= *sourceHeight ? double(width) / double(*sourceWidth) : double(height) / double(*sourceHeight);
  }
  std::string text =
      "width " + std::to_string(width) + ", height " + std::to_string(height) + ", scale " + scaleText(scale);
  if (scale != 1.0) {
    text += " (scaled down from " + std::to_string(*sourceWidth) + "x" + std::to_string(*sourceHeight) +
            "; a point (x, y) in the image is (x / " + scaleText(scale) + ", y / " + scaleText(scale) +
            ") in the captured area)";
  } else {
    text += " (one image pixel is one screen pixel)";
  }
  if (keptAt) text += "; saved to " + *keptAt;
  return text;
}

std::optional<std::string> listWindowsReply(const Json& id, const CallContext& context, int cancel) {
  Bridge::Answer answer = context.exchange(listRequest(), cancel);
  if (answer.cancelled) return std::nullopt;
  if (answer.failure) return errorResultReply(id, *answer.failure);
  const Outcome outcome = listOutcome(answer.response, true);
  if (outcome.status != exitSuccess) return errorResultReply(id, outcome.message);
  Json windows = Json::array();
  for (const JsonObject& listed : listedWindows(*answer.response)) {
    if (auto window = schemaWindow(listed)) windows.push_back(std::move(*window));
  }
  Json structured = {{"windows", std::move(windows)}};
  Json result = {{"content", {textItem(serialized(structured))}}, {"isError", false}};
  if (hasStructuredContent(context.version)) result["structuredContent"] = std::move(structured);
  return serialized(resultReply(id, std::move(result)));
}

std::optional<std::string> captureReply(const Json& id, const CaptureArguments& arguments, const CallContext& context,
                                        int cancel) {
  // Without save_to, the capture goes to a new file of the server's own,
  // removed once read, whichever way the call ends.
  std::string path;
  if (arguments.saveTo) {
    path = *arguments.saveTo;
  } else {
    auto reservation = reserveCaptureFile(context.captureDirectory, timestamp());
    if (!reservation) {
      return errorResultReply(
          id, "cannot create a new capture file in " + context.captureDirectory + ": " + reservation.error().message);
    }
    reservation->keep();  // `cleanup` removes it, written or not
    path = reservation->path();
  }
  struct RemoveUnlessKept {
    const std::string& path;
    bool keep;
    ~RemoveUnlessKept() {
      if (!keep) platform::removeFile(path);
    }
  } cleanup{path, arguments.saveTo.has_value()};

  JsonObject request = captureRequest(arguments.options, path);
  if (arguments.maxEdge) request[std::string(contract::keyMaxEdge)] = *arguments.maxEdge;
  request[std::string(contract::keyReadsAtOnce)] = true;  // the bridge watches for the answer
  Bridge::Answer answer = context.exchange(request, cancel);
  if (answer.cancelled) return std::nullopt;
  if (answer.failure) return errorResultReply(id, *answer.failure);
  const Outcome outcome = captureOutcome(answer.response, true, path);
  if (outcome.status != exitSuccess) return errorResultReply(id, outcome.message);

  // The file asked for, whatever path the response names: only that one is the server's to remove.
  const auto png =
      platform::readRegularFile(path, maxImageBytes, platform::Symlinks::follow, platform::Owner::currentUser);
  if (!png || png->empty()) return errorResultReply(id, "cannot read the captured image " + path);
  const JsonObject& response = *answer.response;
  const std::string summary = captureSummary(integerMember(response, contract::keyWidth).value_or(0),
                                             integerMember(response, contract::keyHeight).value_or(0),
                                             integerMember(response, contract::keySourceWidth),
                                             integerMember(response, contract::keySourceHeight), arguments.saveTo);
  // What base64 makes of it, and the rest of the reply with room to spare.
  const std::size_t replyBytes = (png->size() + 2) / 3 * 4 + summary.size() + 1024;
  if (replyBytes > context.maxReplyBytes) {
    std::string message = "the PNG is " + megabytes(png->size()) + ", too large to send in one message (at most " +
                          megabytes(context.maxReplyBytes / 4 * 3) +
                          "): capture again with max_edge, for instance 1920, or a window instead of the screen";
    if (arguments.saveTo) message += "; it is saved to " + *arguments.saveTo;
    return errorResultReply(id, std::move(message));
  }
  return imageReplyLine(id, *png, textItem(summary));
}

}  // namespace shotlux::mcp
