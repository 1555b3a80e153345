#pragma once
// Reads pixels from the server, through MIT-SHM when it offers it and plain
// GetImage otherwise: from the root window as shown on screen, or from a
// window's own off-screen pixmap.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"
#include "Companion/X11/DisplayContext.h"
#include "Companion/X11/ServerWatchdog.h"
#include "Companion/X11/StripedGrab.h"
#include "Companion/X11/VisualFormat.h"
#include "Companion/X11/Xcb.h"
#include "Platform/Result.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion {

// Something to read pixels from, with what its pixel values mean.
struct PixelSource {
  xcb_drawable_t drawable = XCB_NONE;
  std::uint8_t depth = 0;
  xcb_visualid_t visual = XCB_NONE;
  xcb_colormap_t colormap = XCB_NONE;  // for colormapped visuals
};

class ScreenGrabber {
 public:
  // `watchdog`, when given, bounds the waits for replies that outlast grab()
  // (a large grab in stripes).
  explicit ScreenGrabber(const DisplayContext& display, ServerWatchdog* watchdog = nullptr);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // The root window: what the screen shows.
  PixelSource screen() const;

  // `area` must lie inside the source, in its coordinates. The image stays
  // valid until the next grab. A large one may still be arriving (its
  // `arrival` set): see finishGrab.
  platform::Result<Image> grab(const PixelSource& source, const Rect& area);
  // Waits for the rest of the last grab; a failure when some of it never
  // came (an image encoded from it is then unusable).
  platform::Result<> finishGrab();

  // Grabs of at least this many bytes come in stripes of this many
  // bytes; smaller ones in one piece, as do those needing conversion.
  static constexpr std::size_t stripedFromBytes = std::size_t{16} << 20;
  static constexpr std::size_t stripeBytes = std::size_t{4} << 20;
  // Frees the shared segment, the converted pixels and any image kept; the
  // next grab makes them again.
  void releaseMemory();

 private:
  const platform::Result<VisualFormat>& formatOf(const PixelSource& source);
  bool ensureSegment(std::size_t bytes);
  void releaseSegment();
  const std::uint8_t* grabShared(xcb_drawable_t drawable, const Rect& area, std::size_t bytes);
  std::optional<Image> grabStriped(xcb_drawable_t drawable, const Rect& area, std::size_t stride);
  const std::uint8_t* grabPlain(xcb_drawable_t drawable, const Rect& area, std::size_t bytes);

  const DisplayContext& display_;
  bool sharedUsable_ = false;
  // Formats by depth and visual: a display has only a few.
  std::vector<std::pair<std::pair<std::uint8_t, xcb_visualid_t>, platform::Result<VisualFormat>>> formats_;
  // Kept for the object's lifetime, grown when a larger area is asked for.
  xcb_shm_seg_t segment_ = XCB_NONE;
  std::uint8_t* segmentData_ = nullptr;
  std::size_t segmentSize_ = 0;
  xcb::Owned<xcb_get_image_reply_t> plainImage_;
  Frame converted_;
  StripedGrab stripes_;  // the last grab, when it came in stripes
};

}  // namespace companion
