#pragma once
// Shared by the front end and the companion bridge: the JSON objects they pass,
// the diagnostics that end the process, and the operations between them.

#include "Platform/Deadline.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SessionBus;
}  // namespace platform

namespace shotlux {

// A request or a response: a JSON object with string keys (nlohmann's type
// holds any JSON value; the exchange passes objects only).
using JsonObject = nlohmann::json;

enum ExitStatus : int {
  exitSuccess = 0,
  exitCompanionFailed = 1,  // the companion reported a failure
  exitToolFailed = 1,       // the tool itself could not do its part: the same status
  exitUsage = 2,
  exitNoResponse = 3,
};

inline constexpr std::string_view noResponseMessage = "the Shotlux app did not respond. Is it installed and running?";

extern const std::string_view helpText;
extern std::vector<std::string> arguments;  // process arguments after the program name, as given

// Both write one whole diagnostic to standard error and end the process.
[[noreturn]] void usageError(std::string_view message);
[[noreturn]] void fail(std::string_view message, std::int32_t code);

// One result line on the buffered standard output.
void writeLine(std::string_view text);

int shotluxMain(int argc, char** argv);
void runCapture(const std::vector<std::string>& args);
void runList(const std::vector<std::string>& args);

// The companion bridge. The exchange makes one bus connection and hands it to
// the other two; nullptr stands for no session bus. send() ends the process
// itself on a termination signal (status 128 + its number, once its files are
// gone) and, through `fail`, when its own part of the exchange fails (another
// user could write to the exchange directory, the request cannot be written).
namespace Bridge {
std::optional<JsonObject> send(const JsonObject& request, platform::SteadyClock::duration timeout);

// How an exchange waits between its reads of the response file: the tool's
// fixed poll cycle, or, for a long-lived caller, woken as soon as the
// response file arrives (still reading at least once a cycle). A
// cancellation descriptor that becomes readable ends a file-event wait
// early, as if the deadline had passed.
struct ResponseWait {
  enum class Mode { pollCycle, fileEvents };
  Mode mode = Mode::pollCycle;
  int cancel = -1;
};

// An exchange for a caller that does not end the process: what send()
// would have ended it with comes back instead.
struct Answer {
  std::optional<JsonObject> response = {};  // nothing when there was no response
  // The exchange could not be made here (an exchange directory others could
  // write to, a request that cannot be written): the tool's message for it.
  std::optional<std::string> failure = {};
  std::optional<int> interruption = {};  // a termination signal held by the exchange
  bool cancelled = false;
};
Answer exchange(const JsonObject& request, platform::SteadyClock::duration timeout, const ResponseWait& wait);

bool appIsRunning(platform::SessionBus* bus, const std::string& exchangeDirectory);
void launchApp(platform::SessionBus* bus);
}  // namespace Bridge

}  // namespace shotlux
