#pragma once
// One frame from a PipeWire video node (a screen-cast stream of Mutter's),
// taken on a connection of its own to the user's PipeWire daemon.

#include "Companion/Desktop/FramePixels.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include <cstdint>

namespace companion::gnome {

// The first whole frame node `node` sends (a frame that only moves the
// pointer or is marked corrupt does not count), cropped as its metadata
// says; else why none came by `deadline`.
platform::Result<Frame> takeFrame(std::uint32_t node, platform::Deadline deadline);

}  // namespace companion::gnome
