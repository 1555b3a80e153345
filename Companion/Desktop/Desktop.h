#pragma once
// What every desktop backend (X11, each Wayland compositor) offers the
// daemon: the windows on screen and captures into PNG files, as plain values.
// The daemon alone turns them into response JSON and log lines.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"
#include "Platform/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace companion {

// A capture request, already checked for shape by the caller ("out" is absolute).
struct CaptureRequest {
  bool screen = false;
  std::optional<std::int64_t> windowID = {};
  std::optional<std::string> app = {};
  std::string out;
  std::optional<std::uint32_t> maxEdge = {};  // scale down until the longer side is at most this
  bool readsAtOnce = false;                   // the caller reads the response as soon as it is written
};

// One window as listed. Members a backend cannot know (some compositors tell
// neither geometry nor process) stay empty rather than invented.
struct Window {
  std::int64_t id = 0;  // what --window-id takes; stable for the window's life, at most 10 digits
  std::string app;      // valid UTF-8
  std::string title;    // valid UTF-8
  std::optional<Rect> rect = {};
  std::optional<std::uint32_t> pid = {};
  bool focused = false;

  bool operator==(const Window&) const = default;
};

// The windows front to back. `version` changes whenever the list may have
// changed, so that what is derived from one version can be kept; 0 means
// "do not keep": the backend cannot tell.
struct WindowList {
  std::shared_ptr<const std::vector<Window>> windows;
  std::uint64_t version = 0;
};

struct Captured {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // What was captured, before scaling; set when the request had a maxEdge.
  std::optional<ImageSize> source = {};

  bool operator==(const Captured&) const = default;
};

// A message a user can act on: the platform's own, so that a failure passed
// on from any layer is the one the response carries.
using platform::Failure;

using ListResult = platform::Result<WindowList>;
using CaptureResult = platform::Result<Captured>;

class Desktop;
// An opened backend, or why it cannot serve the session.
using OpenedDesktop = platform::Result<std::unique_ptr<Desktop>>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Readable when the desktop has events for the daemon to take; -1 when
  // there is nothing to poll.
  virtual int fileDescriptor() const = 0;
  // Handles every pending event. False once the connection has broken: the
  // daemon then drops this object and opens a new one for the next request.
  virtual bool handleEvents() = 0;

  virtual ListResult listWindows() = 0;
  virtual CaptureResult capture(const CaptureRequest& request) = 0;

  // Gives back what is kept only to make the next capture quick (pixel and
  // PNG buffers, shared memory); the daemon calls it after a while without
  // requests. The next capture allocates again.
  virtual void releaseMemory() {}
};

}  // namespace companion
