#pragma once
// Reads pixels of the root window, as shown on screen, through MIT-SHM when
// the server offers it and plain GetImage otherwise.

#include "Companion/Desktop/DisplayContext.h"
#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Xcb.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace companion {

// 32-bit pixels in memory order blue, green, red, pad. The pad byte is not
// alpha and may hold anything.
struct Image {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

class ScreenGrabber {
 public:
  explicit ScreenGrabber(const DisplayContext& display);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // `area` must lie inside the root window. The image stays valid until the
  // next grab. On failure sets `error` and returns nullopt.
  std::optional<Image> grab(const Rect& area, std::string& error);

  bool usesSharedMemory() const { return sharedUsable_; }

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
