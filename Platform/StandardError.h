#pragma once

#include <string_view>

namespace platform {

// Writes the bytes to file descriptor 2 unbuffered, as one write request
// (continued only if the kernel takes part of it). A closed or broken
// descriptor is tolerated: the caller's exit status must still stand.
void writeToStandardError(std::string_view bytes);

}  // namespace platform
