#include "ShotluxCLI/Capture.h"

#include "ShotluxCLI/Contract.h"
#include "ShotluxCLI/OutputPath.h"
#include "ShotluxCLI/Response.h"

namespace shotlux {
namespace {

constexpr std::string_view noWorkingDirectoryMessage = "could not determine the working directory";

}  // namespace

Dictionary captureRequest(const CaptureOptions& options, const std::string& outputPath) {
  Dictionary request = {
      {contract::keyCommand, contract::commandCapture},
      {contract::keyScreen, options.screen},
      {contract::keyOut, outputPath},
  };
  if (options.app) request[std::string(contract::keyApp)] = *options.app;
  if (options.windowID) request[std::string(contract::keyWindowID)] = *options.windowID;
  return request;
}

Outcome captureOutcome(const std::optional<Dictionary>& response, bool json, const std::string& outputPath) {
  if (!response) return noResponse();
  if (!reportsSuccess(*response)) return companionFailure(*response, captureFailedMessage);
  std::string path = textMember(*response, contract::keyPath).value_or(outputPath);
  if (!json) return printing({std::move(path)});
  return jsonOutput({
      {contract::keyHeight, integerMember(*response, contract::keyHeight).value_or(0)},
      {contract::keyOk, true},
      {contract::keyPath, std::move(path)},
      {contract::keyWidth, integerMember(*response, contract::keyWidth).value_or(0)},
  });
}

void runCapture(const std::vector<std::string>& args) {
  const CaptureOptions options = readCaptureOptions(args);
  const auto path = outputPath(options.out);
  if (!path) fail(noWorkingDirectoryMessage, exitCompanionFailed);
  const auto response = Bridge::send(captureRequest(options, *path), contract::requestTimeoutSeconds);
  finish(captureOutcome(response, options.json, *path));
}

}  // namespace shotlux
