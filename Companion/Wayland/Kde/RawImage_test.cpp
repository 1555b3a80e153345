/*
 * Checks the conversion of raw screenshots to BGRX and the geometry that cuts windows out of them,
 * on small images built in memory. The format tests feed the same two pixels through each readable
 * layout. The geometry tests compare rectangles worked out by hand, at whole and fractional
 * scales, and the last ones draw a frame with a fading shadow and look for it again.
 */
#include "Companion/Wayland/Kde/RawImage.h"

#include "Companion/Desktop/WindowChoice.h"
#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace companion::kde {
namespace {

// One row of two pixels, red 0x112233 and blue-ish 0x445566, then padding.
RawImage rowOf(QtFormat format, std::vector<std::uint8_t> bytes, std::uint32_t stride) {
  // Fills the padding with 0xEE, a value in neither pixel, so that padding read as pixels would
  // show.
  bytes.resize(stride, 0xEE);
  return {static_cast<std::uint32_t>(format), 2, 1, stride, std::move(bytes)};
}

// Copies the words as they lie in memory, so the bytes follow the machine's own order, as Qt's
// 32-bit RGB formats do.
std::vector<std::uint8_t> nativeWords(std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &a, 4);
  std::memcpy(bytes.data() + 4, &b, 4);
  return bytes;
}

TEST(RawImage, EveryFormatKwinSendsBecomesBgrx) {
  struct Case {
    QtFormat format;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {QtFormat::rgb32, nativeWords(0xFF112233, 0xFF445566)},
      {QtFormat::argb32, nativeWords(0xFF112233, 0xFF445566)},
      {QtFormat::argb32Premultiplied, nativeWords(0xFF112233, 0xFF445566)},
      {QtFormat::rgbx8888, {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0xFF}},
      {QtFormat::rgba8888, {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0xFF}},
      {QtFormat::rgba8888Premultiplied, {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0xFF}},
      {QtFormat::rgb888, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {QtFormat::bgr888, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    RawImage raw = rowOf(c.format, c.bytes, 12);  // a stride wider than the row
    // Has to outlive `image`, which may point into it after a conversion.
    Frame storage;
    const auto image = asBgrx(raw, storage);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ((std::pair{image->width, image->height}), (std::pair{2u, 1u}));
    EXPECT_GE(image->stride, 8u);
    const std::uint8_t* p = image->pixels;
    // Skips p[3] and p[7], the fourth byte of each pixel, which carries no colour in BGRX.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[4], p[5], p[6]}),
              (std::vector<int>{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}));
  }
}

TEST(RawImage, OtherFormatsAreRefused) {
  // Values outside QtFormat, some of them between or next to known ones, so that a check by range
  // would not pass.
  for (const std::uint32_t format : {0u, 3u, 7u, 24u, 25u, 999u}) {
    RawImage raw{format, 1, 1, 4, {0, 0, 0, 0}};
    EXPECT_EQ(bytesPerPixel(format), std::nullopt) << format;
    Frame storage;
    EXPECT_FALSE(asBgrx(raw, storage).has_value()) << format;
  }
}

TEST(RawImage, ACropIsAViewIntoTheRows) {
  std::vector<std::uint8_t> pixels(4 * 3 * 16);
  const Image image{pixels.data(), 4, 3, 16};
  const Image part = cropped(image, Rect{1, 2, 3, 1});
  // Two rows of 16 bytes down and one pixel of 4 bytes across, 36 bytes in. The stride stays that
  // of the whole image, as no pixels are copied.
  EXPECT_EQ(part.pixels, pixels.data() + 2 * 16 + 4);
  EXPECT_EQ((std::tuple{part.width, part.height, part.stride}), (std::tuple{3u, 1u, std::size_t{16}}));
}

TEST(RawImage, TheVisiblePartOfAWindowIsFoundInItsImageAtAnyScale) {
  struct Case {
    const char* name;
    Rect frame, visible;
    std::uint32_t imageWidth, imageHeight;
    Rect expected;
  };
  // The scale is the image's size over the frame's. In the case off the top-left corner at 1.5,
  // the visible part starts 3 and 1 units into the frame, at 4.5 and 1.5 pixels, rounded to 5 and
  // 2; it ends at 15 both ways, which leaves 10 x 13. Edges are rounded and the size is taken from
  // them, so rounding the size separately could give another result.
  const Case cases[] = {
      {"off the right edge", {1200, 600, 120, 80}, {1200, 600, 80, 80}, 120, 80, {0, 0, 80, 80}},
      {"off the top-left corner", {-20, -10, 120, 80}, {0, 0, 100, 70}, 120, 80, {20, 10, 100, 70}},
      {"scale 2: native pixels", {-20, -10, 120, 80}, {0, 0, 100, 70}, 240, 160, {40, 20, 200, 140}},
      {"scale 1.5", {1000, 0, 300, 100}, {1000, 0, 280, 100}, 450, 150, {0, 0, 420, 150}},
      {"never outside the image", {0, 0, 100, 100}, {0, 0, 100, 100}, 99, 99, {0, 0, 99, 99}},
      // Fractional scales: each edge at the nearest pixel, not truncated.
      {"scale 1.25, the left edge rounded up", {0, 0, 101, 100}, {3, 0, 98, 100}, 126, 125, {4, 0, 122, 125}},
      {"scale 1.5 off the top-left corner", {-3, -1, 10, 10}, {0, 0, 7, 9}, 15, 15, {5, 2, 10, 13}},
      {"scale 1.5, the right edge rounded up", {1000, 0, 300, 100}, {1000, 0, 281, 100}, 450, 150, {0, 0, 422, 150}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visiblePartOfFrame(c.frame, c.visible, c.imageWidth, c.imageHeight), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace companion::kde

namespace companion::kde {
namespace {

// A BGRA image of a `frameWidth` x `frameHeight` opaque frame at (left, top)
// in a translucent shadow that fades outwards, the way KWin captures a
// decorated window; `frameAlpha` for a translucent window.
std::vector<std::uint8_t> shadowed(std::uint32_t width, std::uint32_t height, const Rect& frame,
                                   std::uint8_t frameAlpha = 0xFF) {
  // Colours stay zero, since opaqueFrame() looks only at alpha.
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &pixels[(std::size_t(y) * width + x) * 4];
      const bool inside = long(x) >= frame.x && long(x) < long(frame.x + frame.width) && long(y) >= frame.y &&
                          long(y) < long(frame.y + frame.height);
      // Distance to the frame in pixels, 0 within its columns and 1 for the first column on either
      // side: with a frame from 65 to 264, both x = 64 and x = 265 give 1.
      const long dx = std::max({long(frame.x) - long(x), long(x) - long(frame.x + frame.width) + 1, 0L});
      const long dy = std::max({long(frame.y) - long(y), long(y) - long(frame.y + frame.height) + 1, 0L});
      // The shadow's alpha starts at 194 beside the frame and reaches 0 at a distance of 34, so it
      // is never 0xFF and cannot be taken for the frame.
      pixel[3] = inside ? frameAlpha : static_cast<std::uint8_t>(std::max(0L, 200 - 6 * (dx + dy)));
    }
  }
  return pixels;
}

TEST(OpaqueFrame, CutsTheShadowAwayFromADecoratedWindow) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    Rect frame;   // where the frame is drawn, in the image's pixels
    Rect listed;  // the frame as listed, in logical units
    std::optional<Rect> expected;
  };
  // The position in `listed` differs from the one in the image on purpose: only the proportions
  // are compared. At scale 2 both ratios are 2 (400 / 200 and 274 / 137), while the last case has
  // 0.6 against 1 and finds nothing.
  const Case cases[] = {
      {"a shadow larger below", 330, 267, {65, 50, 200, 137}, {540, 291, 200, 137}, Rect{65, 50, 200, 137}},
      {"scale 2", 660, 534, {130, 100, 400, 274}, {540, 291, 200, 137}, Rect{130, 100, 400, 274}},
      {"no shadow: the whole image", 200, 137, {0, 0, 200, 137}, {0, 0, 200, 137}, Rect{0, 0, 200, 137}},
      {"not the frame's proportions", 330, 267, {65, 50, 120, 137}, {540, 291, 200, 137}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto pixels = shadowed(c.width, c.height, c.frame);
    EXPECT_EQ(opaqueFrame(Image{pixels.data(), c.width, c.height, std::size_t(c.width) * 4}, c.listed), c.expected)
        << c.name;
  }
}

TEST(OpaqueFrame, FindsNothingToCutInATranslucentWindowOrAnImageWithoutAlpha) {
  // With the frame at alpha 0xC0 no pixel in the middle row or column is fully opaque, so there is
  // no box to measure. The all-zero image below ends the same way.
  auto translucent = shadowed(330, 267, {65, 50, 200, 137}, 0xC0);
  EXPECT_EQ(opaqueFrame(Image{translucent.data(), 330, 267, 330 * 4}, {0, 0, 200, 137}), std::nullopt);
  std::vector<std::uint8_t> transparent(330 * 267 * 4, 0);
  EXPECT_EQ(opaqueFrame(Image{transparent.data(), 330, 267, 330 * 4}, {0, 0, 200, 137}), std::nullopt);
}

}  // namespace
}  // namespace companion::kde
