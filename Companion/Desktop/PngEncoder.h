#pragma once
// PNG encoding of screen pixels, fast enough for a full-screen capture per
// request: every row Paeth-filtered straight from the 32-bit pixels, then
// deflated by ISA-L at its fastest level (measured: the smallest files among
// the fast filters, and several times faster than zlib or libdeflate).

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
  void filter(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height, std::size_t stride);
  bool compress();
  void writePng(std::uint32_t width, std::uint32_t height);

  // Kept between calls: a capture of the same size allocates nothing.
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> previousRow_;
  std::vector<std::uint8_t> currentRow_;
  std::vector<std::uint8_t> levelBuffer_;
  std::vector<std::uint8_t> compressed_;
  std::size_t compressedSize_ = 0;
  std::vector<std::uint8_t> png_;
};

}  // namespace companion
