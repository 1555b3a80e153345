#pragma once
// The default capture file: a name no other run and no earlier file shares.

#include "Platform/Files.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shotlux {

// Names tried before giving up: far more captures than one second can hold.
inline constexpr unsigned captureNameAttempts = 10000;

// A new, empty file made for this run's capture. Unless kept, it is removed
// when the reservation ends, as long as it is still the empty file made here:
// a companion that wrote the capture has filled or replaced it by then.
class CaptureReservation {
 public:
  CaptureReservation(std::string path, platform::FileIdentity identity) : path_(std::move(path)), identity_(identity) {}
  CaptureReservation(CaptureReservation&& other) noexcept
      : path_(std::move(other.path_)), identity_(other.identity_), kept_(std::exchange(other.kept_, true)) {}
  CaptureReservation(const CaptureReservation&) = delete;
  CaptureReservation& operator=(const CaptureReservation&) = delete;
  CaptureReservation& operator=(CaptureReservation&&) = delete;
  ~CaptureReservation() {
    if (!kept_) platform::removeIfStillEmpty(path_, identity_);
  }

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  platform::FileIdentity identity_;
  bool kept_ = false;
};

// Creates the first free one of "shotlux-<stamp>.png", "shotlux-<stamp>-2.png",
// "shotlux-<stamp>-3.png"... in `directory` (mode 0600), each with an exclusive
// create, so that tools running at the same moment never share a name. A
// failure says what the create met (strerror's text; "File exists" when
// every name tried was taken).
platform::Result<CaptureReservation> reserveCaptureFile(std::string_view directory, std::string_view stamp);

}  // namespace shotlux
