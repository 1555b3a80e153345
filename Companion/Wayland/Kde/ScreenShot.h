#pragma once
// Screenshots from KWin's org.kde.KWin.ScreenShot2: the call names what to
// capture and passes the write end of a pipe; the reply tells the image's
// format and size, and KWin then writes the raw pixels into the pipe.

#include "Companion/Wayland/Kde/RawImage.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include <systemd/sd-bus.h>

#include <string>
#include <variant>

namespace companion::kde {

// KWin's answers without an image that the desktop acts on itself.
enum class Declined {
  refused,       // NoAuthorized: the companion's executable has no desktop entry that lists the interface
  noSuchWindow,  // InvalidWindow: the handle names no window (any more)
};

// The image, or why KWin declined; a failure says what else went wrong.
using ScreenShot = std::variant<RawImage, Declined>;
using ScreenShotResult = platform::Result<ScreenShot>;

// The screen KWin counts as active (where the focus and pointer are).
ScreenShotResult captureActiveScreen(sd_bus* bus, platform::Deadline deadline);

// One window by KWin's handle (its internalId), decoration included: its own
// pixels, also where other windows cover it.
ScreenShotResult captureWindow(sd_bus* bus, const std::string& handle, platform::Deadline deadline);

}  // namespace companion::kde
