#pragma once
// PNG encoding of screen pixels, fast enough for a full-screen capture per
// request. Every row is Sub-filtered straight from the 32-bit pixels, band by
// band, and each band deflated in the way that suits it: grainy bands (photos)
// as literals in a Huffman code of their own, where string matching would find
// almost nothing and cost most of the time; all others by ISA-L at level 1.
// Measured on full-HD frames: Sub is the one cheap filter that keeps both a
// photo-like and a user-interface screen within 10% of common PNG tools' sizes
// (Up loses on interfaces, Paeth costs several times as much), and the
// literal blocks make a photo-like screen twice as fast as ISA-L alone.

#include "Companion/Desktop/SubFilter.h"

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

  // How a band is deflated; for tests and benchmarks that want one way only.
  enum class BandCoding { chosen, literals, matched };
  void setBandCoding(BandCoding coding) { coding_ = coding; }

 private:
  void writePng(std::uint32_t width, std::uint32_t height, std::size_t compressedSize);

  SimdLevel simd_;
  BandCoding coding_ = BandCoding::chosen;
  // Kept between calls: a capture of the same size allocates nothing.
  std::vector<std::uint8_t> band_;  // filtered rows on their way to the compressor
  std::vector<std::uint8_t> levelBuffer_;
  std::vector<std::uint8_t> compressed_;
  std::vector<std::uint8_t> png_;
};

}  // namespace companion
