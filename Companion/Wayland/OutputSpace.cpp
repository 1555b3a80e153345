#include "Companion/Wayland/OutputSpace.h"

#include <chrono>

namespace companion::wayland {
namespace {

// The compositor answers at once; one that does not is asked again at the next list.
constexpr std::chrono::milliseconds answerTimeout{500};

}  // namespace

platform::Result<std::unique_ptr<OutputSpace>> OutputSpace::open(const std::string& display) {
  std::unique_ptr<OutputSpace> space(new OutputSpace);
  TRY_ASSIGN(space->connection_, Connection::open(display));
  const Deadline deadline = Deadline::after(answerTimeout);
  TRY_ASSIGN(space->globals_, Globals::fetch(*space->connection_, deadline));
  TRY_ASSIGN(space->outputs_, Outputs::bind(*space->connection_, *space->globals_, deadline));
  return space;
}

std::vector<OutputPixels> OutputSpace::current() {
  if (connection_->broken() || !connection_->roundtrip(Deadline::after(answerTimeout))) return {};
  return outputs_->pixels();
}

}  // namespace companion::wayland
