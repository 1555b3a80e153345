#pragma once
// The current user's directory for temporary files.

#include <string>

namespace platform {

// $TMPDIR when it is set and not empty, else "/tmp".
std::string temporaryDirectory();

}  // namespace platform
