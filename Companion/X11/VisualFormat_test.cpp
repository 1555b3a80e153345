/*
 * Checks pixel descriptions together with the conversion that consumes them. Visuals are built by
 * hand as plain structs, so no X server is needed. describe turns a layout and a visual into a
 * VisualFormat, and converted runs raw image bytes through encoderImage and flattens the result to
 * blue, green, red triples. The last test compares refusals by their exact message.
 */
#include "Companion/X11/VisualFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace companion {
namespace {

using Bytes = std::vector<std::uint8_t>;

xcb_visualtype_t trueColour(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  xcb_visualtype_t visual{};
  visual._class = XCB_VISUAL_CLASS_TRUE_COLOR;
  visual.red_mask = red;
  visual.green_mask = green;
  visual.blue_mask = blue;
  return visual;
}

xcb_visualtype_t colormapped(std::uint8_t visualClass, std::uint16_t entries) {
  xcb_visualtype_t visual{};
  visual._class = visualClass;
  visual.colormap_entries = entries;
  return visual;
}

VisualFormat describe(const ImageLayout& layout, const xcb_visualtype_t& visual) {
  auto described = visualFormat(layout, &visual);
  if (!described) ADD_FAILURE() << described.error().message;
  return *described;
}

// The converted pixels, blue green red per pixel (the pad byte left out).
Bytes converted(const VisualFormat& format, const Bytes& data, std::uint32_t width, std::uint32_t height,
                const Palette& palette = {}) {
  Frame storage;
  // The image may point into data or into storage, so both have to live until the loops below have
  // copied the pixels.
  const Image image =
      encoderImage({data.data(), format.strideFor(width), format.pixels, width, height, false, &palette}, storage);
  Bytes pixels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Steps rows by the image's own stride, which is the source's stride when the data was
      // passed on unconverted, and pixels by 4 bytes, the last of which is padding.
      const std::uint8_t* pixel = image.pixels + image.stride * y + std::size_t{x} * 4;
      pixels.insert(pixels.end(), pixel, pixel + 3);
    }
  }
  return pixels;
}

// Red, green, blue, white and black as blue-green-red bytes.
const Bytes primaries = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0};

TEST(VisualFormat, TrueColourOfEveryDepthThroughTheVisualsMasks) {
  // The data is one row of five pixels, filled up to the 32-bit pad: five of 16 bits are 80 bits,
  // so the row takes 96 bits or 12 bytes; five of 24 bits are 120, so it takes 16 bytes.
  const struct {
    const char* name;
    ImageLayout layout;
    xcb_visualtype_t visual;
    Bytes data;  // red, green, blue, white, black
  } cases[] = {
      {"15-bit",
       {15, 16, 32, false},
       trueColour(0x7C00, 0x3E0, 0x1F),
       {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0, 0}},
      {"16-bit",
       {16, 16, 32, false},
       trueColour(0xF800, 0x7E0, 0x1F),
       {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0}},
      {"16-bit, most significant byte first",
       {16, 16, 32, true},
       trueColour(0xF800, 0x7E0, 0x1F),
       {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0, 0}},
      {"24-bit in three bytes",
       {24, 24, 32, false},
       trueColour(0xFF0000, 0xFF00, 0xFF),
       {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"32-bit, red in the low byte",
       {24, 32, 32, false},
       trueColour(0xFF, 0xFF00, 0xFF0000),
       {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
      {"32-bit, most significant byte first",
       {24, 32, 32, true},
       trueColour(0xFF0000, 0xFF00, 0xFF),
       {0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"30-bit deep colour",
       {30, 32, 32, false},
       trueColour(0x3FF00000, 0xFFC00, 0x3FF),
       {0x00, 0x00, 0xF0, 0x3F, 0x00, 0xFC, 0x0F, 0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0}},
      {"8-bit TrueColor", {8, 8, 32, false}, trueColour(0x7, 0x38, 0xC0), {0x07, 0x38, 0xC0, 0xFF, 0x00, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows differ in depth, masks or byte order but show the same five colours, so one
    // expected value serves them. A channel with its whole mask set must reach 255 even when it
    // has just 2 bits, as blue does in the 8-bit case.
    EXPECT_EQ(converted(describe(c.layout, c.visual), c.data, 5, 1), primaries);
  }
}

TEST(VisualFormat, ChannelsScaleToTheFullRange) {
  // 10-bit red 512 of 1023, 5-bit blue 16 of 31, 6-bit green 32 of 63.
  EXPECT_EQ(converted(describe({30, 32, 32, false}, trueColour(0x3FF00000, 0xFFC00, 0x3FF)), {0, 0, 0, 0x20}, 1, 1),
            (Bytes{0, 0, 128}));
  // The bytes 0x10, 0x04, low byte first, are 0x0410: green 32 and blue 16. 16 * 255 / 31 is about
  // 131.6 and 32 * 255 / 63 about 129.5, so 132 and 130 show rounding to nearest, not down.
  EXPECT_EQ(converted(describe({16, 16, 32, false}, trueColour(0xF800, 0x7E0, 0x1F)), {0x10, 0x04}, 1, 1),
            (Bytes{132, 130, 0}));
}

TEST(VisualFormat, RowsFollowTheScanlinePad) {
  const VisualFormat format = describe({16, 16, 32, false}, trueColour(0xF800, 0x7E0, 0x1F));
  EXPECT_EQ(format.strideFor(3), 8u);
  // Two rows of three pixels, each padded by two bytes.
  const Bytes data = {0x00, 0xF8, 0, 0, 0, 0, 0xAA, 0xAA, 0, 0, 0, 0, 0x1F, 0x00, 0xAA, 0xAA};
  // With a stride of 6 instead of 8, the 0xAAAA filler would be taken for the first pixel of the
  // second row. The blue 0x001F belongs in that row's third pixel.
  EXPECT_EQ(converted(format, data, 3, 2), (Bytes{0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0}));
}

TEST(VisualFormat, The24BitLayoutOfTheEncoderIsNotCopied) {
  const VisualFormat format = describe({24, 32, 32, false}, trueColour(0xFF0000, 0xFF00, 0xFF));
  const Bytes data(4 * 4 * 2, 0x7F);
  Frame storage;
  const Image image = encoderImage({data.data(), format.strideFor(4), format.pixels, 4, 2}, storage);
  // Data already in the encoder's layout is handed on by pointer, so such an image is valid only
  // while the source buffer is, and storage stays empty.
  EXPECT_EQ(image.pixels, data.data());
  EXPECT_EQ(image.stride, 16u);
  EXPECT_TRUE(storage.pixels.empty());
}

TEST(VisualFormat, ColormappedPixelsTakeTheirColoursFromThePalette) {
  // Entries come out in the order they are stored, so index 2 yields 200, 100, 50 as blue, green,
  // red. Index 9 lies past these three entries.
  const Palette palette = {{0, 0, 0, 0}, {10, 20, 30, 0}, {200, 100, 50, 0}};
  for (const std::uint8_t visualClass : {XCB_VISUAL_CLASS_PSEUDO_COLOR, XCB_VISUAL_CLASS_STATIC_COLOR,
                                         XCB_VISUAL_CLASS_GRAY_SCALE, XCB_VISUAL_CLASS_STATIC_GRAY}) {
    SCOPED_TRACE(static_cast<int>(visualClass));
    const xcb_visualtype_t visual = colormapped(visualClass, 256);
    auto described = visualFormat(ImageLayout{8, 8, 32, false}, &visual);
    ASSERT_TRUE(described.has_value());
    const VisualFormat& format = *described;
    EXPECT_TRUE(format.pixels.isIndexed());
    EXPECT_EQ(format.colormapEntries, 256u);
    // A value the colormap does not hold shows black.
    EXPECT_EQ(converted(format, {2, 1, 0, 9}, 4, 1, palette), (Bytes{200, 100, 50, 10, 20, 30, 0, 0, 0, 0, 0, 0}));
  }
}

// The rows stop at different checks in visualFormat. 4096 entries pass the check on 16 bits a
// pixel and fail the colormap limit; one bit a pixel fails the size check first, though its 2
// entries would fit. A missing layout leaves the depth out of the message.
TEST(VisualFormat, ExplainsWhatItCannotCapture) {
  const struct {
    const char* name;
    std::optional<ImageLayout> layout;
    xcb_visualtype_t visual;
    std::string message;
  } cases[] = {
      {"DirectColor", ImageLayout{24, 32, 32, false},
       [] {
         auto v = trueColour(0xFF0000, 0xFF00, 0xFF);
         // The masks stay as in a good 24-bit visual, so the class alone causes the refusal.
         v._class = XCB_VISUAL_CLASS_DIRECT_COLOR;
         return v;
       }(),
       "cannot capture this display: it has 24-bit DirectColor pixels; only TrueColor and colormapped displays of "
       "up to 256 colours are supported"},
      {"4096 colours", ImageLayout{12, 16, 32, false}, colormapped(XCB_VISUAL_CLASS_PSEUDO_COLOR, 4096),
       "cannot capture this display: it has 12-bit PseudoColor pixels; only TrueColor and colormapped displays of "
       "up to 256 colours are supported"},
      {"one bit a pixel", ImageLayout{1, 1, 32, false}, colormapped(XCB_VISUAL_CLASS_STATIC_GRAY, 2),
       "cannot capture this display: its 1-bit StaticGray pixels take 1 bits each, which is not supported"},
      {"scattered mask", ImageLayout{24, 32, 32, false}, trueColour(0xFF0001, 0xFF00, 0xFE),
       "cannot capture this display: it has 24-bit TrueColor pixels; only TrueColor and colormapped displays of "
       "up to 256 colours are supported"},
      {"no image format for the depth", std::nullopt, trueColour(0xFF0000, 0xFF00, 0xFF),
       "cannot capture this display: it has TrueColor pixels; only TrueColor and colormapped displays of up to 256 "
       "colours are supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto described = visualFormat(c.layout, &c.visual);
    ASSERT_FALSE(described.has_value());
    EXPECT_EQ(described.error().message, c.message);
  }
}

}  // namespace
}  // namespace companion
