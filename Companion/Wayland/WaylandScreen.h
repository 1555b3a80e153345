#pragma once
// What the wlroots-based backends share: one connection to the compositor,
// its outputs, and captures of outputs and areas through wlr-screencopy into
// PNG files.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/PngFile.h"
#include "Companion/Wayland/CapturePixels.h"
#include "Companion/Wayland/Connection.h"
#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/Outputs.h"
#include "Companion/Wayland/Screencopy.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace companion::wayland {

// Bounds for the compositor's answers: to setting up, and to one capture.
inline constexpr std::chrono::milliseconds setupTimeout{2000};
inline constexpr std::chrono::milliseconds captureTimeout{3000};

class WaylandScreen {
 public:
  // Connects to `display` and binds what screencopy needs; fails when the
  // compositor offers no screencopy, shared memory or output.
  static platform::Result<std::unique_ptr<WaylandScreen>> open(const std::string& display);
  WaylandScreen(const WaylandScreen&) = delete;
  WaylandScreen& operator=(const WaylandScreen&) = delete;

  Connection& connection() { return *connection_; }
  Globals& globals() { return *globals_; }
  const Outputs& outputs() const { return *outputs_; }

  int fileDescriptor() const { return connection_->fileDescriptor(); }
  // Takes the compositor's events (outputs added, removed, changed); false once the connection broke.
  bool handleEvents() { return connection_->dispatchPending(); }
  bool broken() const { return connection_->broken(); }
  Failure lostConnection() const;

  // Every output's logical area and size in pixels, for inCapturePixels.
  std::vector<OutputPixels> outputPixels() const;
  // The output named `name` ("HEADLESS-1"), else the first one.
  const Output* outputNamedOrFirst(const std::string& name) const;
  // A whole output, at its own pixel size.
  CaptureResult captureOutput(const Output& output, const std::string& out, std::optional<std::uint32_t> maxEdge);
  // An area of the global space, clipped to the outputs; `notOnScreen` when none of it is on one.
  CaptureResult captureArea(const Rect& area, const std::string& out, std::optional<std::uint32_t> maxEdge,
                            const std::string& notOnScreen);

 private:
  WaylandScreen() = default;

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Globals> globals_;
  std::unique_ptr<Outputs> outputs_;
  Proxy<wl_shm> shm_;
  Proxy<zwlr_screencopy_manager_v1> screencopy_;
  PngFile pngFile_;
  std::unique_ptr<ShmBuffer> spare_;  // the last capture's memory, for the next one of the same size
};

}  // namespace companion::wayland
