#pragma once
// The compositor's outputs with their names and their places in the global
// (logical) coordinate space, kept up to date as outputs come and go.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Wayland/CapturePixels.h"
#include "Companion/Wayland/Globals.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace companion::wayland {
void releaseOutput(wl_output* output);
}  // namespace companion::wayland

SHOTLUX_WAYLAND_PROXY(wl_output, companion::wayland::releaseOutput);
SHOTLUX_WAYLAND_PROXY(zxdg_output_v1, zxdg_output_v1_destroy);
SHOTLUX_WAYLAND_PROXY(zxdg_output_manager_v1, zxdg_output_manager_v1_destroy);

namespace companion::wayland {

struct Output {
  std::uint32_t globalName = 0;
  Proxy<wl_output> proxy;
  Proxy<zxdg_output_v1> xdgOutput;
  std::string name;                            // "HEADLESS-1", "DP-2"... (wl_output v4 or xdg-output)
  std::int32_t x = 0, y = 0;                   // wl_output.geometry
  std::int32_t modeWidth = 0, modeHeight = 0;  // current mode, in pixels
  std::int32_t scale = 1;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  std::optional<Rect> logical;  // xdg-output's position and size, when told

  // Where the output lies in the global space: xdg-output's rectangle, else
  // what wl_output's position, mode, transform and scale imply.
  Rect area() const;
};

class Outputs {
 public:
  // Binds every output the compositor has and waits for their descriptions.
  static platform::Result<std::unique_ptr<Outputs>> bind(Connection& connection, Globals& globals, Deadline deadline);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // In the compositor's order of announcement.
  const std::vector<std::unique_ptr<Output>>& all() const { return outputs_; }
  const Output* named(const std::string& name) const;
  // Every output's logical area and its size in pixels, for inCapturePixels.
  std::vector<OutputPixels> pixels() const;

 private:
  explicit Outputs(Globals& globals) : globals_(globals) {}
  void add(const Global& global);

  Globals& globals_;
  Proxy<zxdg_output_manager_v1> xdgManager_;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace companion::wayland
