#include "Companion/X11/PixelFormat.h"

#include <bit>
#include <string_view>

namespace companion {
namespace {

constexpr std::size_t maxColormapEntries = 256;
constexpr int maxChannelBits = 16;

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

bool contiguous(std::uint32_t mask) {
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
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

platform::Result<PixelFormat> PixelFormat::describe(const std::optional<ImageLayout>& layout,
                                                    const xcb_visualtype_t* visual) {
  const std::string kind = (layout ? std::to_string(layout->depth) + "-bit " : std::string()) +
                           std::string(visual != nullptr ? visualClassName(visual->_class) : "unknown");
  const auto unsupported =
      platform::failure("cannot capture this display: it has " + kind +
                        " pixels; only TrueColor and colormapped displays of up to 256 colours are supported");
  if (visual == nullptr || !layout) return unsupported;
  const std::uint8_t bits = layout->bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return platform::failure("cannot capture this display: its " + kind + " pixels take " + std::to_string(bits) +
                             " bits each, which is not supported");
  }

  PixelFormat result;
  result.bitsPerPixel_ = bits;
  result.scanlinePad_ = layout->scanlinePad == 0 ? 8 : layout->scanlinePad;
  result.mostSignificantFirst_ = layout->mostSignificantFirst;
  switch (visual->_class) {
    case XCB_VISUAL_CLASS_TRUE_COLOR: {
      const std::uint32_t masks[] = {visual->red_mask, visual->green_mask, visual->blue_mask};
      for (std::size_t i = 0; i < 3; ++i) {
        const int width = std::popcount(masks[i]);
        if (width == 0 || width > maxChannelBits || !contiguous(masks[i])) return unsupported;
        Channel& channel = result.channels_[i];
        channel.shift = static_cast<std::uint8_t>(std::countr_zero(masks[i]));
        const std::uint32_t top = (1u << width) - 1;
        channel.levels.resize(top + 1);
        for (std::uint32_t value = 0; value <= top; ++value) {
          channel.levels[value] = static_cast<std::uint8_t>((value * 255 + top / 2) / top);
        }
      }
      result.native_ = bits == 32 && !result.mostSignificantFirst_ && visual->red_mask == 0xFF0000 &&
                       visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
      return result;
    }
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
    case XCB_VISUAL_CLASS_STATIC_COLOR:
    case XCB_VISUAL_CLASS_GRAY_SCALE:
    case XCB_VISUAL_CLASS_STATIC_GRAY:
      if (visual->colormap_entries == 0 || visual->colormap_entries > maxColormapEntries) return unsupported;
      result.indexed_ = true;
      result.colormapEntries_ = visual->colormap_entries;
      return result;
    default: return unsupported;
  }
}

std::size_t PixelFormat::strideFor(std::uint32_t width) const {
  const std::size_t bits = std::size_t{width} * bitsPerPixel_;
  return (bits + scanlinePad_ - 1) / scanlinePad_ * scanlinePad_ / 8;
}

std::uint32_t PixelFormat::pixelAt(const std::uint8_t* row, std::uint32_t x) const {
  const std::size_t bytes = bitsPerPixel_ / 8;
  const std::uint8_t* pixel = row + std::size_t{x} * bytes;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::size_t shift = mostSignificantFirst_ ? (bytes - 1 - i) * 8 : i * 8;
    value |= std::uint32_t{pixel[i]} << shift;
  }
  return value;
}

Image PixelFormat::convert(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, const Palette& palette,
                           std::vector<std::uint8_t>& storage) const {
  const std::size_t stride = strideFor(width);
  if (native_) return Image{data, width, height, stride};
  const std::size_t outStride = std::size_t{width} * 4;
  storage.resize(outStride * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = data + stride * y;
    std::uint8_t* out = storage.data() + outStride * y;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      const std::uint32_t pixel = pixelAt(row, x);
      if (indexed_) {
        static constexpr std::array<std::uint8_t, 4> black{};
        const auto& colour = pixel < palette.size() ? palette[pixel] : black;
        std::copy(colour.begin(), colour.end(), out);
        continue;
      }
      for (std::size_t i = 0; i < 3; ++i) {
        const Channel& channel = channels_[i];
        out[2 - i] = channel.levels[(pixel >> channel.shift) & (channel.levels.size() - 1)];
      }
      out[3] = 0;
    }
  }
  return Image{storage.data(), width, height, outStride};
}

}  // namespace companion
