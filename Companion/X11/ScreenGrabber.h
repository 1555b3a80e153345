#pragma once
// Reads pixels of the root window, as shown on screen, through MIT-SHM when
// the server offers it and plain GetImage otherwise.

#include "Companion/X11/DisplayContext.h"
#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"
#include "Companion/X11/Xcb.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace companion {

class ScreenGrabber {
 public:
  explicit ScreenGrabber(const DisplayContext& display);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // `area` must lie inside the root window. The image stays valid until the
  // next grab. On failure sets `error` and returns nullopt.
  std::optional<Image> grab(const Rect& area, std::string& error);
  // Frees the shared segment and any image kept; the next grab makes them again.
  void releaseMemory();

 private:
  bool ensureSegment(std::size_t bytes);
  void releaseSegment();
  std::optional<Image> grabShared(const Rect& area);
  std::optional<Image> grabPlain(const Rect& area);
  std::size_t strideFor(std::uint32_t width) const;

  const DisplayContext& display_;
  std::optional<std::string> formatProblem_;
  std::uint8_t bitsPerPixel_ = 0;
  std::uint8_t scanlinePad_ = 32;
  bool sharedUsable_ = false;
  // Kept for the object's lifetime, grown when a larger area is asked for.
  xcb_shm_seg_t segment_ = XCB_NONE;
  std::uint8_t* segmentData_ = nullptr;
  std::size_t segmentSize_ = 0;
  xcb::Owned<xcb_get_image_reply_t> plainImage_;
};

}  // namespace companion
