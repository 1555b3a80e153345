#pragma once
// Pixels as every backend hands them to the PNG encoder.

#include <cstddef>
#include <cstdint>

namespace companion {

// 32-bit pixels in memory order blue, green, red, pad. The pad byte is not
// alpha and may hold anything.
struct Image {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

}  // namespace companion
