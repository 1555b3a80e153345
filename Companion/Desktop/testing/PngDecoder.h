#pragma once
// Reads PNG files back with libpng, for tests that check pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion::testing {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;    // as the file declares them
  int colourType = 0;  // 2: RGB
  std::vector<std::uint8_t> rgb;

  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;  // 0xRRGGBB
  // Whether every pixel of the rectangle has the colour.
  bool uniform(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t colour) const;
};

// nullopt when libpng rejects the data (bad signature, CRC or checksum...).
std::optional<DecodedPng> decodePng(const std::vector<std::uint8_t>& bytes);
std::optional<DecodedPng> decodePngFile(const std::string& path);

}  // namespace companion::testing
