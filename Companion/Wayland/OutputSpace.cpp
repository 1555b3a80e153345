#include "Companion/Wayland/OutputSpace.h"

#include <chrono>

namespace companion::wayland {
namespace {

// The compositor answers at once, but a busy machine may hold it up.
constexpr std::chrono::milliseconds setupTimeout{2000};
// Outputs rarely change: when the compositor is slow to confirm, what it told before stands.
constexpr std::chrono::milliseconds refreshTimeout{500};

}  // namespace

platform::Result<std::unique_ptr<OutputSpace>> OutputSpace::open(const std::string& display) {
  std::unique_ptr<OutputSpace> space(new OutputSpace);
  TRY_ASSIGN(space->connection_, Connection::open(display));
  const Deadline deadline = Deadline::after(setupTimeout);
  TRY_ASSIGN(space->globals_, Globals::fetch(*space->connection_, deadline));
  TRY_ASSIGN(space->outputs_, Outputs::bind(*space->connection_, *space->globals_, deadline));
  return space;
}

std::vector<OutputPixels> OutputSpace::current() {
  if (connection_->broken()) return {};
  (void)connection_->roundtrip(Deadline::after(refreshTimeout));
  return connection_->broken() ? std::vector<OutputPixels>{} : outputs_->pixels();
}

}  // namespace companion::wayland
