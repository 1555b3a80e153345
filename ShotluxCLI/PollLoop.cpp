/*
 * Cycles through the supplied steps in the calling thread until one of them yields a response or a
 * signal, or the clock reaches the deadline.
 */
#include "ShotluxCLI/PollLoop.h"

#include "Contract/Contract.h"

#include <chrono>

namespace shotlux {

PollResult pollForResponse(platform::SteadyClock::duration timeout, const PollSteps& steps) {
  const auto deadline = steps.clock() + timeout;
  std::optional<platform::SteadyClock::time_point> lastPost;
  for (;;) {
    if (!(steps.clock() < deadline)) return {};
    if (!lastPost || steps.clock() - *lastPost > contract::repostInterval) {
      // Read before posting, so the time the post takes counts towards the next interval.
      lastPost = steps.clock();
      steps.post();
    }
    if (auto response = steps.readResponse()) return {std::move(response), std::nullopt};
    if (const auto signal = steps.sleep()) return {std::nullopt, signal};
  }
}

}  // namespace shotlux
