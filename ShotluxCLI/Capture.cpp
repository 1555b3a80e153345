#include "ShotluxCLI/Capture.h"

#include "Contract/Contract.h"
#include "Platform/Utf8.h"
#include "ShotluxCLI/CaptureFile.h"
#include "ShotluxCLI/OutputPath.h"
#include "ShotluxCLI/Response.h"

namespace shotlux {
namespace {

constexpr std::string_view noWorkingDirectoryMessage = "could not determine the working directory";

// The request carries the path as JSON text, which cannot hold other bytes;
// replacing them would name another file.
void refuseUnlessUtf8(const std::string& path) {
  if (!platform::isValidUtf8(path)) fail("the output path \"" + path + "\" is not valid UTF-8", exitToolFailed);
}

// The "--out" path, or else a new file reserved in the temporary directory.
std::string fixOutputPath(const std::optional<std::string>& out, std::optional<CaptureReservation>& reservation) {
  const auto path = out ? requestedOutputPath(*out) : defaultCaptureDirectory();
  if (!path) fail(noWorkingDirectoryMessage, exitToolFailed);
  if (out) {
    refuseUnlessUtf8(*path);
    return *path;
  }
  const std::string stamp = timestamp();
  refuseUnlessUtf8(appendPathComponent(*path, defaultCaptureFileName(stamp)));
  auto reserved = reserveCaptureFile(*path, stamp);
  if (!reserved) fail("cannot create a new capture file in " + *path + ": " + reserved.error().message, exitToolFailed);
  return reservation.emplace(std::move(*reserved)).path();
}

}  // namespace

JsonObject captureRequest(const CaptureOptions& options, const std::string& outputPath) {
  JsonObject request = {
      {contract::keyCommand, contract::commandCapture},
      {contract::keyScreen, options.screen},
      {contract::keyOut, outputPath},
  };
  if (options.app) request[std::string(contract::keyApp)] = platform::toValidUtf8(*options.app);
  if (options.windowID) request[std::string(contract::keyWindowID)] = *options.windowID;
  return request;
}

Outcome captureOutcome(const std::optional<JsonObject>& response, bool json, const std::string& outputPath) {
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
  // Every way this run ends passes through exit(), which ends static objects
  // but no local ones: so a failed or interrupted capture removes its reservation.
  static std::optional<CaptureReservation> reservation;
  const std::string path = fixOutputPath(options.out, reservation);
  const auto response = Bridge::send(captureRequest(options, path), contract::requestTimeout);
  const Outcome outcome = captureOutcome(response, options.json, path);
  if (outcome.status == exitSuccess && reservation) reservation->keep();
  finish(outcome);
}

}  // namespace shotlux
