#pragma once
// The desktop of a wlroots-based compositor other than sway (labwc…): outputs
// through ext-image-copy-capture or wlr-screencopy; windows listed through
// ext-foreign-toplevel-list (else wlr-foreign-toplevel-management) and, where
// the compositor offers the toplevel capture source, captured whole.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

OpenedDesktop openWlrootsDesktop(const std::string& waylandDisplay);

}  // namespace companion
