#pragma once
// Pixels as every backend hands them to the PNG encoder.

#include "Companion/Desktop/Geometry.h"

#include <cstddef>
#include <cstdint>

namespace companion {

// An image whose rows are still being filled in from the top (a grab that
// arrives in stripes), so that encoding can start before the last row is in.
class RowArrival {
 public:
  // Waits until the first `rows` rows are in place; false when they never
  // will be (the image is then unusable). May be called from several threads
  // at once; must not throw.
  virtual bool awaitRows(std::uint32_t rows) = 0;

 protected:
  ~RowArrival() = default;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ImageSize&) const = default;
};

// 32-bit pixels in memory order blue, green, red, pad. The pad byte is not
// alpha and may hold anything.
struct Image {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  // When set, a row may be read only once awaitRows has counted it.
  RowArrival* arrival = nullptr;
};

// The part `area` (in the image's pixels, inside it) of an image, sharing its
// rows. Its `arrival` still counts rows from the top of the whole image.
inline Image cropped(const Image& image, const Rect& area) {
  return {image.pixels + std::size_t(area.y) * image.stride + std::size_t(area.x) * 4, area.width, area.height,
          image.stride, image.arrival};
}

}  // namespace companion
