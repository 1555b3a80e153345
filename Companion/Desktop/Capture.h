#pragma once
// The one way a capture is made, on every desktop: the backend tells what is
// on screen and grabs pixels; the window is chosen, the grab cropped to it,
// encoded and written here, the same way for all.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/FramePixels.h"
#include "Companion/Desktop/Image.h"
#include "Companion/Desktop/PngFile.h"
#include "Companion/Desktop/WindowChoice.h"
#include "Platform/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace companion {

// What is on screen when a window is to be captured.
struct Scene {
  std::vector<Candidate> windows;  // front to back
  std::vector<Rect> screens;       // the monitors, in the windows' coordinates
  // Set when the desktop does not tell where windows are: a window can be
  // chosen but not captured, and this says why.
  std::optional<std::string> placesUnknown = {};
};

// Pixels a backend grabbed and the rectangle of the scene they show (a
// window's grab may show more than its frame: GNOME's shadows).
struct Grab {
  Image image;
  Rect shows;
  Frame owned = {};  // the pixels, when the grab owns them rather than the backend
  // Where rows are still arriving (image.arrival): waits for the rest; a
  // failure means some never came and the image is unusable.
  std::function<platform::Result<>()> finish = {};

  // A grab that owns its pixels.
  static Grab of(Frame frame, const Rect& shows);
};

class CaptureBackend {
 public:
  virtual platform::Result<Scene> scene() = 0;
  virtual platform::Result<Grab> grabScreen() = 0;
  // `window` as the scene told it, `visible` the part of it on screen: a
  // grab may show just that part. nullopt when the window has closed since.
  virtual platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect& visible) = 0;
  // A window the scene does not list that a request may still name by id
  // (the frame a window manager put around a listed one); nullopt for none.
  virtual platform::Result<std::optional<Candidate>> unlistedWindow(std::int64_t) { return std::nullopt; }

 protected:
  ~CaptureBackend() = default;
};

class Capturer {
 public:
  CaptureResult capture(CaptureBackend& backend, const CaptureRequest& request);
  // Frees the encoder's buffers until the next capture.
  void releaseMemory() { file_.releaseMemory(); }

 private:
  PngFile file_;
};

// What a backend derives from: its captures take the pipeline, so that it
// implements the scene and the two grabs (and releaseGrabMemory for memory
// it keeps between grabs).
class CapturingDesktop : public Desktop, protected CaptureBackend {
 public:
  CaptureResult capture(const CaptureRequest& request) override { return capturer_.capture(*this, request); }
  void releaseMemory() override {
    capturer_.releaseMemory();
    releaseGrabMemory();
  }

 protected:
  virtual void releaseGrabMemory() {}

 private:
  Capturer capturer_;
};

}  // namespace companion
