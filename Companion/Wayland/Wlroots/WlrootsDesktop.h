#pragma once
// The desktop of a wlroots-based compositor other than sway: outputs through
// wlr-screencopy, windows (where offered) through wlr-foreign-toplevel-management.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

OpenedDesktop openWlrootsDesktop(const std::string& waylandDisplay);

}  // namespace companion
