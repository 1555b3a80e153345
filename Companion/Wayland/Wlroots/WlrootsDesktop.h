#pragma once
// The desktop of a wlroots-based compositor other than sway: outputs through
// wlr-screencopy, windows (where offered) through wlr-foreign-toplevel-management.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

std::unique_ptr<Desktop> openWlrootsDesktop(const std::string& waylandDisplay, std::string& error);

}  // namespace companion
