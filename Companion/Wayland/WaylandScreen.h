#pragma once
// What the wlroots-based backends share: one connection to the compositor,
// its outputs and the toplevels it lists, and grabs: of outputs through
// ext-image-copy-capture where offered, else wlr-screencopy; of areas through
// wlr-screencopy; of single windows through ext-image-copy-capture's
// toplevel source.

#include "Companion/Desktop/Capture.h"
#include "Companion/Desktop/Desktop.h"
#include "Companion/Wayland/CapturePixels.h"
#include "Companion/Wayland/Connection.h"
#include "Companion/Wayland/ExtToplevels.h"
#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/ImageCopyCapture.h"
#include "Companion/Wayland/Outputs.h"
#include "Companion/Wayland/Screencopy.h"
#include "Platform/Result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companion::wayland {

// Bounds for the compositor's answers: to setting up, and to one capture.
inline constexpr std::chrono::milliseconds setupTimeout{2000};
inline constexpr std::chrono::milliseconds captureTimeout{3000};

class WaylandScreen {
 public:
  // Connects to `display` and binds what screencopy needs; fails when the
  // compositor offers no screencopy or shared memory.
  static platform::Result<std::unique_ptr<WaylandScreen>> open(const std::string& display);
  // The same on a connection already made.
  static platform::Result<std::unique_ptr<WaylandScreen>> on(std::unique_ptr<Connection> connection);
  WaylandScreen(const WaylandScreen&) = delete;
  WaylandScreen& operator=(const WaylandScreen&) = delete;

  Connection& connection() { return *connection_; }
  Globals& globals() { return *globals_; }
  const Outputs& outputs() const { return *outputs_; }
  // The ext-foreign-toplevel-list, when the compositor offers it.
  const ExtToplevels* toplevels() const { return toplevels_.get(); }
  // True when single windows can be grabbed (the toplevel capture source and the list).
  bool grabsToplevels() const { return toplevels_ && copyCapture_ && toplevelSources_; }
  // The toplevel the compositor names `identifier`, for grabToplevel, after
  // taking what it has announced (a window the compositor's own list shows
  // may be newer than the handles that came); nullptr where single windows
  // cannot be grabbed or none has that name.
  const ExtToplevel* grabbableToplevel(std::string_view identifier);
  std::vector<Rect> outputAreas() const;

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
  platform::Result<Grab> grabOutput(const Output& output);
  // One window's own pixels, covered or not, as a grab showing `shows`; needs grabsToplevels().
  platform::Result<Grab> grabToplevel(const ExtToplevel& toplevel, const Rect& shows);
  // An area of the global space, clipped to the outputs; nullopt when none of it is on one.
  platform::Result<std::optional<Grab>> grabArea(const Rect& area);

  // For other protocols that copy into shared memory of ours: the memory
  // of the last grab, for the next one of the same size to use again ...
  wl_shm* shm() const { return shm_.get(); }
  std::unique_ptr<ShmBuffer>& spare() { return spare_; }
  // ... and what they copied, as a grab showing `shows`; the memory is kept
  // until the next grab.
  Grab keep(Screenshot shot, const Rect& shows);
  // Gives the shared memory back; the next grab makes it again.
  void releaseMemory() { spare_.reset(); }

 private:
  WaylandScreen() = default;
  void bindImageCopyCapture();
  // One frame of a capture source made for it (then destroyed), as a grab showing `shows`.
  platform::Result<Grab> copyFrom(ext_image_capture_source_v1* created, const Rect& shows);

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Globals> globals_;
  std::unique_ptr<Outputs> outputs_;
  Proxy<wl_shm> shm_;
  Proxy<zwlr_screencopy_manager_v1> screencopy_;
  Proxy<ext_image_copy_capture_manager_v1> copyCapture_;
  Proxy<ext_output_image_capture_source_manager_v1> outputSources_;
  Proxy<ext_foreign_toplevel_image_capture_source_manager_v1> toplevelSources_;
  std::unique_ptr<ExtToplevels> toplevels_;
  std::unique_ptr<ShmBuffer> spare_;  // the last grab's memory, for the next one of the same size
};

}  // namespace companion::wayland
