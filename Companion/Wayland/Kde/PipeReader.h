#pragma once
// Reading what a peer writes into a pipe, never waiting past a deadline.

#include "Platform/Deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace companion::kde {

enum class PipeRead { complete, endedEarly, timedOut, failed };

// Reads exactly `size` bytes from the non-blocking `fd` into `bytes` (resized
// to `size`), waiting with poll() until `deadline`.
PipeRead readExactly(int fd, std::size_t size, std::vector<std::uint8_t>& bytes, platform::Deadline deadline);

}  // namespace companion::kde
