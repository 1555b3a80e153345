#pragma once
// Screenshots from KWin's org.kde.KWin.ScreenShot2: the call names what to
// capture and passes the write end of a pipe; the reply tells the image's
// format and size, and KWin then writes the raw pixels into the pipe.

#include "Companion/Wayland/Kde/RawImage.h"
#include "Platform/Deadline.h"

#include <systemd/sd-bus.h>

#include <string>
#include <variant>

namespace companion::kde {

// Why KWin gave no image. `refused` is KWin's NoAuthorized: the companion's
// executable has no desktop entry that lists the interface.
struct ScreenShotError {
  enum Kind { refused, noSuchWindow, other } kind = other;
  std::string message;
};

using ScreenShotResult = std::variant<RawImage, ScreenShotError>;

// The screen KWin counts as active (where the focus and pointer are).
ScreenShotResult captureActiveScreen(sd_bus* bus, platform::Deadline deadline);

// One window by KWin's handle (its internalId), decoration included: its own
// pixels, also where other windows cover it.
ScreenShotResult captureWindow(sd_bus* bus, const std::string& handle, platform::Deadline deadline);

}  // namespace companion::kde
