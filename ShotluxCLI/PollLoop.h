#pragma once
// The wait for the companion's response: announce, read, sleep, until a
// response or the deadline.

#include "Platform/Deadline.h"
#include "ShotluxCLI/Shotlux.h"

#include <functional>
#include <optional>

namespace shotlux {

// What one wait is made of; the exchange supplies the real ones, tests their own.
struct PollSteps {
  std::function<platform::SteadyClock::time_point()> clock;
  std::function<void()> post;                               // announce the request
  std::function<std::optional<JsonObject>()> readResponse;  // the response, when it is complete
  std::function<std::optional<int>()> sleep;                // one poll sleep; the signal that cut it short
};

struct PollResult {
  std::optional<JsonObject> response;
  std::optional<int> interruption;  // a termination signal ended the wait
};

// Sets the deadline `timeout` from now, then cycles: leave when the deadline
// is not ahead; announce when strictly more than the re-post interval has
// passed since the last announcement (the first cycle always does); return a
// complete response; sleep one poll interval.
PollResult pollForResponse(platform::SteadyClock::duration timeout, const PollSteps& steps);

}  // namespace shotlux
