/*
 * Checks that frames in the wl_shm formats formatPreference accepts reach the encoder as packed
 * rows of blue, green, red, top row first. One padded buffer of two by two pixels is read under
 * several formats and flips: frameOf describes it, converted runs it through encoderImage and
 * drops the padding, and usableAsIs tells whether the source memory itself was handed on. A second
 * test pins the order of preference, the refusals and the format names.
 */
#include "Companion/Wayland/PixelFormat.h"

#include <gtest/gtest.h>

#include <wayland-client-protocol.h>

#include <vector>

namespace companion::wayland {
namespace {

// Two rows of two pixels, each pixel four bytes in memory order, rows padded to 12 bytes.
const std::vector<std::uint8_t> memory = {
    1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE,
};

SourcePixels frameOf(std::uint32_t format, bool yInverted) {
  // The 12 is the stride: 8 bytes of pixels and 4 of 0xEE padding, which must not turn up in any
  // result.
  return {memory.data(), 12, orderOf(format), 2, 2, yInverted};
}

std::vector<std::uint8_t> converted(const SourcePixels& frame) {
  Frame storage;
  const Image image = encoderImage(frame, storage);
  std::vector<std::uint8_t> rows;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Steps by the stride but takes only width * 4 bytes, so padding never enters the comparison.
    rows.insert(rows.end(), image.pixels + row * image.stride, image.pixels + row * image.stride + image.width * 4);
  }
  return rows;
}

bool usableAsIs(const SourcePixels& frame) {
  Frame storage;
  // Compares addresses, not contents: the same pointer means no pixel was copied.
  return encoderImage(frame, storage).pixels == frame.data;
}

TEST(PixelFormat, EveryReadableFormatComesOutUprightInBlueGreenRedOrder) {
  struct Case {
    const char* what;
    std::uint32_t format;
    bool yInverted;
    bool asIs;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"XRGB8888 is the encoder's order",
       WL_SHM_FORMAT_XRGB8888,
       false,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"ARGB8888 too", WL_SHM_FORMAT_ARGB8888, false, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"y-inverted: the last row first",
       WL_SHM_FORMAT_XRGB8888,
       true,
       false,
       {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"XBGR8888: red and blue swapped",
       WL_SHM_FORMAT_XBGR8888,
       false,
       false,
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
      {"ABGR8888, y-inverted",
       WL_SHM_FORMAT_ABGR8888,
       true,
       false,
       {11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8}},
  };
  for (const Case& c : cases) {
    const SourcePixels frame = frameOf(c.format, c.yInverted);
    // orderOf answers rgbx for anything not blue first, even a format that cannot be read, so
    // acceptance is checked separately.
    ASSERT_TRUE(formatPreference(c.format)) << c.what;
    EXPECT_EQ(converted(frame), c.expected) << c.what;
    EXPECT_EQ(usableAsIs(frame), c.asIs) << c.what;
  }
}

TEST(PixelFormat, PrefersFormatsThatNeedNoWorkAndRefusesOthers) {
  EXPECT_GT(*formatPreference(WL_SHM_FORMAT_XRGB8888), *formatPreference(WL_SHM_FORMAT_ARGB8888));
  EXPECT_GT(*formatPreference(WL_SHM_FORMAT_ARGB8888), *formatPreference(WL_SHM_FORMAT_XBGR8888));
  EXPECT_GT(*formatPreference(WL_SHM_FORMAT_XBGR8888), *formatPreference(WL_SHM_FORMAT_ABGR8888));
  EXPECT_FALSE(formatPreference(WL_SHM_FORMAT_RGB565));
  EXPECT_FALSE(formatPreference(WL_SHM_FORMAT_XRGB2101010));
  // A format without a special case is spelled from its four bytes, lowest first.
  EXPECT_EQ(formatName(WL_SHM_FORMAT_XRGB2101010), "'XR30'");
  EXPECT_EQ(formatName(WL_SHM_FORMAT_XRGB8888), "XRGB8888");
}

}  // namespace
}  // namespace companion::wayland
