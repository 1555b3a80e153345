#include "ShotluxCLI/PollLoop.h"

#include "Contract/Contract.h"

#include <chrono>
#include <limits>

namespace shotlux {

PollResult pollForResponse(double timeout, const PollSteps& steps) {
  const double deadline = steps.clock() + timeout;
  double lastPost = -std::numeric_limits<double>::infinity();
  for (;;) {
    if (!(steps.clock() < deadline)) return {};
    if (steps.clock() - lastPost > std::chrono::duration<double>(contract::repostInterval).count()) {
      lastPost = steps.clock();
      steps.post();
    }
    if (auto response = steps.readResponse()) return {std::move(response), std::nullopt};
    if (const auto signal = steps.sleep()) return {std::nullopt, signal};
  }
}

}  // namespace shotlux
