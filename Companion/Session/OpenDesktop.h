#pragma once
// Opens the backend that serves the companion's desktop session.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// nullptr with `error` set when the session has no display the companion
// can serve, or its backend cannot start; the message says why.
std::unique_ptr<Desktop> openDesktop(std::string& error);

}  // namespace companion
