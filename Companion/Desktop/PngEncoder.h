#pragma once
// PNG encoding of screen pixels, fast enough for a full-screen capture per
// request: every row Paeth-filtered straight from the 32-bit pixels, then
// deflated by ISA-L at level 1, band by band. Measured on a busy full-HD frame:
// Paeth gives the smallest files of the filters cheap enough here (Sub and Up
// are 10-12% larger), and ISA-L is three times faster than libdeflate level 1
// for files 2% larger.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace companion {

class PngEncoder {
 public:
  PngEncoder();

  // An 8-bit RGB PNG of `height` rows, `stride` bytes apart, of `width` pixels
  // stored as blue, green, red and an ignored fourth byte. The bytes stay valid
  // until the next call; empty when the image is empty or compression failed.
  std::span<const std::uint8_t> encode(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height,
                                       std::size_t stride);

 private:
  void filterRow(const std::uint8_t* bgrx, std::uint32_t width, std::uint8_t* out);
  void writePng(std::uint32_t width, std::uint32_t height, std::size_t compressedSize);

  // Kept between calls: a capture of the same size allocates nothing.
  std::vector<std::uint8_t> band_;  // filtered rows on their way to the compressor
  std::vector<std::uint8_t> previousRow_;
  std::vector<std::uint8_t> currentRow_;
  std::vector<std::uint8_t> levelBuffer_;
  std::vector<std::uint8_t> compressed_;
  std::vector<std::uint8_t> png_;
};

}  // namespace companion
