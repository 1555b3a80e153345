#include "Companion/Wayland/Kde/RawImage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace companion::kde {
namespace {

// One row of two pixels, red 0x112233 and blue-ish 0x445566, then padding.
RawImage rowOf(QtFormat format, std::vector<std::uint8_t> bytes, std::uint32_t stride) {
  bytes.resize(stride, 0xEE);
  return {static_cast<std::uint32_t>(format), 2, 1, stride, std::move(bytes)};
}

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
    const auto image = toBgrx(raw);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ((std::pair{image->width, image->height}), (std::pair{2u, 1u}));
    EXPECT_GE(image->stride, 8u);
    const std::uint8_t* p = image->pixels;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[4], p[5], p[6]}),
              (std::vector<int>{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}));
  }
}

TEST(RawImage, OtherFormatsAreRefused) {
  for (const std::uint32_t format : {0u, 3u, 7u, 24u, 25u, 999u}) {
    RawImage raw{format, 1, 1, 4, {0, 0, 0, 0}};
    EXPECT_EQ(bytesPerPixel(format), std::nullopt) << format;
    EXPECT_FALSE(toBgrx(raw).has_value()) << format;
  }
}

TEST(RawImage, ACropIsAViewIntoTheRows) {
  std::vector<std::uint8_t> pixels(4 * 3 * 16);
  const Image image{pixels.data(), 4, 3, 16};
  const Image part = cropped(image, Rect{1, 2, 3, 1});
  EXPECT_EQ(part.pixels, pixels.data() + 2 * 16 + 4);
  EXPECT_EQ((std::tuple{part.width, part.height, part.stride}), (std::tuple{3u, 1u, std::size_t{16}}));
}

}  // namespace
}  // namespace companion::kde
