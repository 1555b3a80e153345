#pragma once
// The companion's view of the X11 desktop: one connection kept for the
// daemon's lifetime, the windows on screen, and captures into PNG files.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace companion {

// A capture request, already checked for shape by the caller ("out" is absolute).
struct CaptureRequest {
  bool screen = false;
  std::optional<std::int64_t> windowID;
  std::optional<std::string> app;
  std::string out;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Connects to the display named by $DISPLAY. On failure returns nullptr and
  // sets `error` to a message a user can act on (no DISPLAY, Wayland only,
  // cannot connect to :N...). A display whose pixels cannot be captured still
  // opens, so that windows can be listed; each capture then says why.
  static std::unique_ptr<Desktop> open(std::string& error);

  // Readable when the server has sent events; the daemon polls it.
  virtual int fileDescriptor() const = 0;
  // Handles every pending event. False once the connection has broken: the
  // daemon then drops this object and opens a new one for the next request.
  virtual bool handleEvents() = 0;

  // Whole responses, ready to be written: {"ok":true,"windows":[...]} or
  // {"ok":false,"error":"..."}; never throws.
  virtual nlohmann::json listWindows() = 0;
  // {"ok":true,"path":out,"width":W,"height":H} or {"ok":false,"error":"..."}.
  virtual nlohmann::json capture(const CaptureRequest& request) = 0;
};

}  // namespace companion
