// The exchange with the companion: a request file, an announcement on the
// session bus, and a wait for the response file; and making sure that the
// companion runs before the wait.

#include "Contract/Contract.h"
#include "Platform/DataDirectory.h"
#include "Platform/DirectoryLock.h"
#include "Platform/Files.h"
#include "Platform/HeldSignals.h"
#include "Platform/Json.h"
#include "Platform/Processes.h"
#include "Platform/SessionBus.h"
#include "Platform/TrustedDirectory.h"
#include "Platform/Uuid.h"
#include "ShotluxCLI/CallerSession.h"
#include "ShotluxCLI/LaunchTarget.h"
#include "ShotluxCLI/PollLoop.h"
#include "ShotluxCLI/ResponseWatch.h"
#include "ShotluxCLI/Shotlux.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace shotlux {
namespace {

// No bus operation may hold the wait longer than a fraction of a poll cycle,
// whatever the bus does: a silent bus then costs a little time per cycle,
// never the deadline.
constexpr std::chrono::milliseconds busOperationTimeout{25};
constexpr int signalExitBase = 128;

// Removes both files of an exchange when it ends, whichever way it ends.
struct ExchangeFiles {
  const std::string request;
  const std::string response;
  ExchangeFiles(std::string requestFile, std::string responseFile)
      : request(std::move(requestFile)), response(std::move(responseFile)) {}
  ExchangeFiles(const ExchangeFiles&) = delete;
  ExchangeFiles& operator=(const ExchangeFiles&) = delete;
  ~ExchangeFiles() {
    platform::removeFile(request);
    platform::removeFile(response);
  }
};

void announce(platform::SessionBus* bus, const std::string& id) {
  if (bus == nullptr) return;
  bus->emitSignal(std::string(contract::signalPath), std::string(contract::signalInterface),
                  std::string(contract::signalMember), {{std::string(contract::signalIdKey), id}},
                  platform::Deadline::after(busOperationTimeout));
}

// A response of another user's is none: only the user's own companion answers.
std::optional<JsonObject> readResponse(const std::string& path) {
  const auto bytes = platform::readRegularFile(path, contract::maxResponseBytes, platform::Symlinks::follow,
                                               platform::Owner::currentUser);
  if (!bytes) return std::nullopt;
  return platform::parseJsonObject(*bytes);
}

// The companion serves the desktop its caller is on, not the one it was started in.
JsonObject withCallerSession(const JsonObject& request) {
  const std::string key(contract::keySession);
  if (request.contains(key)) return request;
  auto session = callerSession();
  if (!session) return request;
  JsonObject asked = request;
  asked[key] = std::move(*session);
  return asked;
}

// What the wait's sleep returns when a cancellation ended it: no signal has this number.
constexpr int cancelledWait = -1;

Bridge::Answer exchangeHolding(const JsonObject& request, platform::SteadyClock::duration timeout,
                               const Bridge::ResponseWait& wait, platform::HeldSignals& interruptions) {
  const auto data = platform::userDataDirectory();
  if (!data) return {};
  const std::string directory = contract::exchangeDirectoryIn(*data);
  // Another user who can put files there could forge responses, or requests
  // that have the companion overwrite the user's files.
  if (auto made = platform::makeTrustedDirectory(*data, directory, contract::exchangeDirectoryNoun); !made) {
    return {.failure = made.error().message};
  }
  const auto id = platform::randomUuid();
  if (!id) return {};
  const ExchangeFiles files{contract::requestPathIn(directory, *id), contract::responsePathIn(directory, *id)};
  // Watching starts before the request exists, so that no answer comes unseen.
  std::optional<ResponseWatch> watch;
  if (wait.mode == Bridge::ResponseWait::Mode::fileEvents) {
    watch.emplace(directory, *id + std::string(contract::responseSuffix));
  }

  const auto encoded = platform::writeJson(withCallerSession(request));
  if (!encoded) return {};
  if (const auto written = platform::writeFileAtomically(files.request, *encoded); !written) {
    return {.failure = "cannot write a request into " + std::string(contract::exchangeDirectoryNoun) + " " + directory +
                       ": " + written.error().message};
  }

  auto connection = platform::SessionBus::connectToSession();  // one connection for the whole exchange
  platform::SessionBus* bus = connection ? &*connection : nullptr;
  if (!Bridge::appIsRunning(bus, directory)) Bridge::launchApp(bus);

  std::function<std::optional<int>()> sleep = [&interruptions] { return interruptions.sleep(contract::pollInterval); };
  if (watch) {
    sleep = [&watch, &wait]() -> std::optional<int> {
      if (watch->wait(contract::pollInterval, wait.cancel) == ResponseWatch::Wake::cancelled) return cancelledWait;
      return std::nullopt;
    };
  }
  const PollSteps steps{
      [] { return platform::SteadyClock::now(); },
      [bus, &id] { announce(bus, *id); },
      [&files] { return readResponse(files.response); },
      std::move(sleep),
  };
  PollResult result = pollForResponse(timeout, steps);
  if (result.interruption == cancelledWait) return {.cancelled = true};
  return {.response = std::move(result.response), .interruption = result.interruption};
}

}  // namespace

// A signal that ends the caller mid-exchange must not leave a request behind
// for the companion to serve later: signals wait until the files are gone.
Bridge::Answer Bridge::exchange(const JsonObject& request, platform::SteadyClock::duration timeout,
                                const ResponseWait& wait) {
  platform::HeldSignals interruptions{SIGINT, SIGTERM, SIGHUP};
  Answer answer = exchangeHolding(request, timeout, wait, interruptions);
  if (!answer.interruption) answer.interruption = interruptions.pending();
  return answer;
}

// The tool ends while the signals are still held, so that one that comes
// meanwhile cannot end it another way.
std::optional<JsonObject> Bridge::send(const JsonObject& request, platform::SteadyClock::duration timeout) {
  platform::HeldSignals interruptions{SIGINT, SIGTERM, SIGHUP};
  Answer answer = exchangeHolding(request, timeout, {}, interruptions);
  if (answer.failure) fail(*answer.failure, exitToolFailed);
  if (!answer.interruption) answer.interruption = interruptions.pending();
  if (answer.interruption) std::exit(signalExitBase + *answer.interruption);
  return std::move(answer.response);
}

// What serves this exchange directory counts, not what a process is called:
// the companion holds a lock on the directory for as long as it runs, and its
// bus name while it listens.
bool Bridge::appIsRunning(platform::SessionBus* bus, const std::string& exchangeDirectory) {
  if (platform::directoryLocked(exchangeDirectory)) return true;
  const std::string busName(contract::appBundleID);
  return bus != nullptr && bus->nameHasOwner(busName, platform::Deadline::after(busOperationTimeout)).value_or(false);
}

// From the bundle that holds the tool when there is one, else by bus name.
// Every failure is ignored: the wait that follows covers a companion that
// starts slowly or not at all.
void Bridge::launchApp(platform::SessionBus* bus) {
  const auto programName = platform::rawProgramName();
  if (const auto bundle = companionBundleFor(programName.value_or(""))) {
    platform::spawnDetached(companionExecutableIn(*bundle));
  } else if (bus != nullptr) {
    bus->requestServiceStart(std::string(contract::appBundleID), platform::Deadline::after(busOperationTimeout));
  }
}

}  // namespace shotlux
