/*
 * Checks the pixel conversion with GoogleTest on a small picture whose pixels differ in a known
 * way. The helper source builds it in a chosen byte order; the tests convert it whole, cropped,
 * into a used frame, bottom row first, and under mirrored masks, then compare single bytes or
 * whole buffers. The last test builds its own frame and checks that cropping shares its memory.
 */
#include "Companion/Desktop/FramePixels.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

// A 3x2 source with a padded stride: every pixel is blue 0x10, green 0x20,
// red 0x30 (plus its column and row), in the byte order given.
std::vector<std::uint8_t> source(PixelOrder order, std::size_t stride) {
  // The filler 0xEE would show up in the output if stride padding were read as pixels.
  std::vector<std::uint8_t> bytes(stride * 2, 0xEE);
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      // Gives 0 to 2 in row 0 and 4 to 6 in row 1, so a pixel taken from the wrong place is
      // noticed.
      const auto bias = static_cast<std::uint8_t>(column + 4 * row);
      const std::uint8_t b = 0x10 + bias, g = 0x20 + bias, r = 0x30 + bias, x = 0xFF;
      std::uint8_t* pixel = bytes.data() + row * stride + column * 4;
      const std::uint8_t orders[4][4] = {{b, g, r, x}, {r, g, b, x}, {x, r, g, b}, {x, b, g, r}};
      // The enum's value picks the row of the table, so only the first four orders, those of four
      // bytes, may be passed.
      std::copy(orders[static_cast<int>(order)], orders[static_cast<int>(order)] + 4, pixel);
    }
  }
  return bytes;
}

TEST(FramePixels, TurnsEveryOrderIntoBgrxRowsAndCropsTheArea) {
  for (const PixelOrder order : {PixelOrder::bgrx, PixelOrder::rgbx, PixelOrder::xrgb, PixelOrder::xbgr}) {
    const std::size_t stride = 3 * 4 + 8;
    const auto bytes = source(order, stride);
    const Frame whole = toBgrx(bytes.data(), stride, order, {0, 0, 3, 2});
    ASSERT_EQ(std::pair(whole.width, whole.height), std::pair(3u, 2u));
    ASSERT_EQ(whole.pixels.size(), 3u * 2 * 4) << "rows packed";
    for (std::size_t row = 0; row < 2; ++row) {
      for (std::size_t column = 0; column < 3; ++column) {
        const auto bias = static_cast<std::uint8_t>(column + 4 * row);
        const std::uint8_t* pixel = whole.pixels.data() + (row * 3 + column) * 4;
        EXPECT_EQ(pixel[0], 0x10 + bias) << static_cast<int>(order);
        EXPECT_EQ(pixel[1], 0x20 + bias);
        EXPECT_EQ(pixel[2], 0x30 + bias);
      }
    }
    const Frame corner = toBgrx(bytes.data(), stride, order, {1, 1, 2, 1});
    ASSERT_EQ(std::pair(corner.width, corner.height), std::pair(2u, 1u));
    EXPECT_EQ(corner.pixels[0], 0x10 + 5) << "column 1 of row 1";
    EXPECT_EQ(corner.pixels[4 + 2], 0x30 + 6) << "column 2 of row 1";
    // Starts with 24 bytes and must end with 8, so leftovers of the larger picture would break the
    // comparison.
    Frame reused = whole;  // a larger earlier grab
    toBgrx(reused, bytes.data(), stride, order, {1, 1, 2, 1});
    EXPECT_EQ(std::pair(reused.width, reused.height), std::pair(2u, 1u));
    EXPECT_EQ(reused.pixels, corner.pixels) << "a frame grabbed into again holds only the new picture";
  }
}

TEST(FramePixels, ABottomUpSourceComesOutTopRowFirst) {
  const std::size_t stride = 3 * 4;
  const auto bytes = source(PixelOrder::bgrx, stride);  // stored: row 0, row 1
  // Seen row 0 of 2 is stored row 1, so columns 1 and 2 carry the bias 5 and 6.
  const Frame frame = toBgrx(bytes.data(), stride, PixelOrder::bgrx, {1, 0, 2, 1}, 2, true);
  ASSERT_EQ(std::pair(frame.width, frame.height), std::pair(2u, 1u));
  EXPECT_EQ(frame.pixels[0], 0x10 + 5) << "the top row as seen is the stored row 1";
  EXPECT_EQ(frame.pixels[4], 0x10 + 6);
}

TEST(FramePixels, MasksOfWholeBytesReadAsTheByteOrderTheyName) {
  // Each order told the other way round: its value read most significant byte first.
  const struct {
    PixelOrder order;
    // Bytes b, g, r, x read most significant first put blue on top, hence the blue mask 0xFF000000
    // for bgrx.
    PixelFormat mirrored;
  } cases[] = {
      {PixelOrder::bgrx, {32, true, 0xFF00, 0xFF0000, 0xFF000000}},
      {PixelOrder::rgbx, {32, true, 0xFF000000, 0xFF0000, 0xFF00}},
      {PixelOrder::xrgb, {32, true, 0xFF0000, 0xFF00, 0xFF}},
      {PixelOrder::xbgr, {32, true, 0xFF, 0xFF00, 0xFF0000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    const std::size_t stride = 3 * 4;
    const auto bytes = source(c.order, stride);
    EXPECT_EQ(toBgrx(bytes.data(), stride, c.mirrored, {0, 0, 3, 2}).pixels,
              toBgrx(bytes.data(), stride, c.order, {0, 0, 3, 2}).pixels);
    Frame storage;
    const Image image = encoderImage({bytes.data(), stride, c.mirrored, 3, 2}, storage);
    EXPECT_EQ(image.pixels == bytes.data(), c.order == PixelOrder::bgrx) << "the encoder's own layout is not copied";
  }
}

TEST(FramePixels, APartSharesTheFramesRows) {
  Frame frame{std::vector<std::uint8_t>(4 * 3 * 4), 4, 3};
  const Image part = cropped(frame.image(), {1, 2, 3, 1});
  // Row 2, column 1 of a frame 4 wide starts (2 * 4 + 1) * 4 = 36 bytes in; the stride stays 16
  // though the part's rows take only 12.
  EXPECT_EQ(part.pixels, frame.pixels.data() + (2 * 4 + 1) * 4);
  EXPECT_EQ(std::tuple(part.width, part.height, part.stride), std::tuple(3u, 1u, std::size_t{16}));
}

}  // namespace
}  // namespace companion
