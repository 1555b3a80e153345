#pragma once
// How an X server lays out the pixels of a drawable in a Z-pixmap image, told
// as the pixel format the one conversion to the encoder's pixels reads:
// TrueColor of any depth through the visual's channel masks, and up to 256
// colours through a colormap (PseudoColor, StaticColor, GrayScale, StaticGray).

#include "Companion/Desktop/FramePixels.h"
#include "Platform/Result.h"

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace companion {

// How the server stores pixels of one depth in images.
struct ImageLayout {
  std::uint8_t depth = 0;
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t scanlinePad = 32;
  bool mostSignificantFirst = false;  // the server's image byte order
};

// The layout of images of `depth` on this server; nullopt when it has none.
std::optional<ImageLayout> imageLayout(const xcb_setup_t& setup, std::uint8_t depth);

// The images of drawables of one depth and visual.
struct VisualFormat {
  PixelFormat pixels;
  std::uint8_t scanlinePad = 32;
  // For an indexed format: the colormap entries to read with every image.
  std::size_t colormapEntries = 0;

  std::size_t strideFor(std::uint32_t width) const;
};

// The format of drawables of `depth` with `visual`, or why they cannot be captured.
platform::Result<VisualFormat> visualFormat(const std::optional<ImageLayout>& layout, const xcb_visualtype_t* visual);

// The visual with this id among the screen's, and its depth; nullptr when none.
const xcb_visualtype_t* findVisual(const xcb_screen_t& screen, xcb_visualid_t id, std::uint8_t* depth = nullptr);

}  // namespace companion
