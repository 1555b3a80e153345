#pragma once
// A compositor's outputs alone, for a backend that captures by other means
// (KWin over the session bus) but lists windows in the pixels its captures
// come in.

#include "Companion/Wayland/CapturePixels.h"
#include "Companion/Wayland/Connection.h"
#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/Outputs.h"

#include <memory>
#include <string>
#include <vector>

namespace companion::wayland {

class OutputSpace {
 public:
  // Connects to `display` (empty: the environment's) and binds its outputs.
  static platform::Result<std::unique_ptr<OutputSpace>> open(const std::string& display);

  // The outputs as they are now (added, removed or rescaled since are taken
  // in first); empty once the connection has broken.
  std::vector<OutputPixels> current();
  bool broken() const { return connection_->broken(); }

 private:
  OutputSpace() = default;

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Globals> globals_;
  std::unique_ptr<Outputs> outputs_;
};

}  // namespace companion::wayland
