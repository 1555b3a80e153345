#pragma once
// A window's own pixels, whatever covers it on screen: while a compositing
// manager redirects a top-level window, the Composite extension can name the
// off-screen pixmap that holds its contents.

#include "Companion/Desktop/Geometry.h"
#include "Companion/X11/DisplayContext.h"
#include "Companion/X11/ScreenGrabber.h"

#include <xcb/xcb.h>

#include <optional>

namespace companion {

// A compositing manager runs on the screen: the _NET_WM_CM_S<screen> selection has an owner.
bool compositingManagerRuns(const DisplayContext& display);

class WindowPixmap {
 public:
  // The pixmap of `topLevel` (a child of the root); nullopt when no one
  // redirects it (a compositing manager may leave some windows on screen) or
  // it is gone.
  static std::optional<WindowPixmap> name(const DisplayContext& display, xcb_window_t topLevel);

  WindowPixmap(WindowPixmap&& other) noexcept;
  WindowPixmap& operator=(WindowPixmap&&) = delete;
  WindowPixmap(const WindowPixmap&) = delete;
  WindowPixmap& operator=(const WindowPixmap&) = delete;
  ~WindowPixmap();

  PixelSource source() const { return source_; }
  // Where the pixmap's pixels lie in root coordinates: the window with its border.
  const Rect& rect() const { return rect_; }

 private:
  WindowPixmap(xcb_connection_t* connection, const PixelSource& source, const Rect& rect)
      : connection_(connection), source_(source), rect_(rect) {}

  xcb_connection_t* connection_;
  PixelSource source_;
  Rect rect_;
};

}  // namespace companion
