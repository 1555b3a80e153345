#include "Companion/Wayland/OutputSpace.h"

#include <chrono>

namespace companion::wayland {
namespace {

// The compositor answers at once; one that does not is asked again at the next list.
constexpr std::chrono::milliseconds answerTimeout{500};

}  // namespace

std::unique_ptr<OutputSpace> OutputSpace::open(const std::string& display, std::string& error) {
  std::unique_ptr<OutputSpace> space(new OutputSpace);
  space->connection_ = Connection::open(display, error);
  if (!space->connection_) return nullptr;
  const Deadline deadline = after(answerTimeout);
  space->globals_ = Globals::fetch(*space->connection_, deadline, error);
  if (!space->globals_) return nullptr;
  space->outputs_ = Outputs::bind(*space->connection_, *space->globals_, deadline, error);
  if (!space->outputs_) return nullptr;
  return space;
}

std::vector<OutputPixels> OutputSpace::current() {
  std::string ignored;
  if (connection_->broken() || !connection_->roundtrip(after(answerTimeout), ignored)) return {};
  return outputs_->pixels();
}

}  // namespace companion::wayland
