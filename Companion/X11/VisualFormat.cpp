/*
 * Turns what the X server says about depths, visuals and image storage into one description of
 * pixels, or into a message saying why they cannot be captured. imageLayout supplies pixel size,
 * padding and byte order, findVisual the channel masks or colormap size, and visualFormat joins
 * the two. strideFor then gives the row length of images in that format.
 */
#include "Companion/X11/VisualFormat.h"

#include <string_view>

namespace companion {
namespace {

constexpr std::size_t maxColormapEntries = 256;

std::string_view visualClassName(std::uint8_t visualClass) {
  switch (visualClass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY: return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE: return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR: return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR: return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR: return "TrueColor";
    case XCB_VISUAL_CLASS_DIRECT_COLOR: return "DirectColor";
    default: return "unknown";
  }
}

}  // namespace

std::optional<ImageLayout> imageLayout(const xcb_setup_t& setup, std::uint8_t depth) {
  for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth != depth) continue;
    return ImageLayout{depth, formats.data->bits_per_pixel, formats.data->scanline_pad,
                       setup.image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST};
  }
  return std::nullopt;
}

// The iterators walk the data that follows the screen in the connection's setup, so pass a
// reference into that setup and not a copy. The returned pointer lives as long as that data. On a
// miss *depth is left untouched.
const xcb_visualtype_t* findVisual(const xcb_screen_t& screen, xcb_visualid_t id, std::uint8_t* depth) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id != id) continue;
      if (depth != nullptr) *depth = depths.data->depth;
      return visuals.data;
    }
  }
  return nullptr;
}

platform::Result<VisualFormat> visualFormat(const std::optional<ImageLayout>& layout, const xcb_visualtype_t* visual) {
  const std::string kind = (layout ? std::to_string(layout->depth) + "-bit " : std::string()) +
                           std::string(visual != nullptr ? visualClassName(visual->_class) : "unknown");
  const auto unsupported =
      platform::failure("cannot capture this display: it has " + kind +
                        " pixels; only TrueColor and colormapped displays of up to 256 colours are supported");
  // A missing layout has to be caught here, because the next line dereferences it.
  if (visual == nullptr || !layout) return unsupported;
  const std::uint8_t bits = layout->bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return platform::failure("cannot capture this display: its " + kind + " pixels take " + std::to_string(bits) +
                             " bits each, which is not supported");
  }

  VisualFormat result;
  // strideFor divides by the pad, so zero becomes 8, which rounds rows to whole bytes.
  result.scanlinePad = layout->scanlinePad == 0 ? 8 : layout->scanlinePad;
  switch (visual->_class) {
    case XCB_VISUAL_CLASS_TRUE_COLOR:
      result.pixels = {bits, layout->mostSignificantFirst, visual->red_mask, visual->green_mask, visual->blue_mask};
      // Masks that readable() rejects end here, such as a red mask of 0xFF0001 with its stray low
      // bit.
      if (result.pixels.isIndexed() || !readable(result.pixels)) return unsupported;
      return result;
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
    case XCB_VISUAL_CLASS_STATIC_COLOR:
    case XCB_VISUAL_CLASS_GRAY_SCALE:
    case XCB_VISUAL_CLASS_STATIC_GRAY:
      if (visual->colormap_entries == 0 || visual->colormap_entries > maxColormapEntries) return unsupported;
      result.pixels = PixelFormat::indexed(bits);
      result.colormapEntries = visual->colormap_entries;
      return result;
    default: return unsupported;
  }
}

std::size_t VisualFormat::strideFor(std::uint32_t width) const {
  const std::size_t bits = std::size_t{width} * pixels.bitsPerPixel;
  // Rounds up to a whole number of pads: 3 pixels of 16 bits with a pad of 32 make 48 bits,
  // rounded to 64, so 8 bytes.
  return (bits + scanlinePad - 1) / scanlinePad * scanlinePad / 8;
}

}  // namespace companion
