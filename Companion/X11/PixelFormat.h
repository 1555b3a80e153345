#pragma once
// How an X server lays out the pixels of a drawable in a Z-pixmap image, and
// how they become the encoder's blue, green, red, pad bytes: TrueColor of any
// depth through the visual's channel masks, and up to 256 colours through a
// colormap (PseudoColor, StaticColor, GrayScale, StaticGray).

#include "Companion/Desktop/Image.h"
#include "Platform/Result.h"

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace companion {

// Colormap entries as blue, green, red, pad bytes, indexed by pixel value.
using Palette = std::vector<std::array<std::uint8_t, 4>>;

// How the server stores pixels of one depth in images.
struct ImageLayout {
  std::uint8_t depth = 0;
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t scanlinePad = 32;
  bool mostSignificantFirst = false;  // the server's image byte order
};

// The layout of images of `depth` on this server; nullopt when it has none.
std::optional<ImageLayout> imageLayout(const xcb_setup_t& setup, std::uint8_t depth);

class PixelFormat {
 public:
  // The format of drawables of `depth` with `visual`, or why they cannot be captured.
  static platform::Result<PixelFormat> describe(const std::optional<ImageLayout>& layout,
                                                const xcb_visualtype_t* visual);

  // Pixel values index a colormap, which must be read with every image.
  bool indexed() const { return indexed_; }
  // The server's pixels are the encoder's as they are: no conversion.
  bool native() const { return native_; }
  std::size_t colormapEntries() const { return colormapEntries_; }
  std::size_t strideFor(std::uint32_t width) const;

  // The pixels of a `width` x `height` image read from the server as the
  // encoder takes them: the data itself when it is laid out so already, else
  // converted into `storage`.
  Image convert(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, const Palette& palette,
                std::vector<std::uint8_t>& storage) const;

 private:
  struct Channel {
    std::uint8_t shift = 0;
    std::vector<std::uint8_t> levels;  // 8-bit intensity by channel value
  };

  std::uint32_t pixelAt(const std::uint8_t* row, std::uint32_t x) const;

  std::uint8_t bitsPerPixel_ = 0;
  std::uint8_t scanlinePad_ = 32;
  bool mostSignificantFirst_ = false;
  bool indexed_ = false;
  bool native_ = false;  // 32-bit pixels, blue in the lowest byte, least significant byte first
  std::size_t colormapEntries_ = 0;
  std::array<Channel, 3> channels_;  // red, green, blue
};

// The visual with this id among the screen's, and its depth; nullptr when none.
const xcb_visualtype_t* findVisual(const xcb_screen_t& screen, xcb_visualid_t id, std::uint8_t* depth = nullptr);

}  // namespace companion
