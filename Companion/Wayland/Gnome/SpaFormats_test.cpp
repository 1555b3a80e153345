/*
 * Checks the format table from both sides: the exact order for each format taken, and that no
 * format on offer is left without one.
 */
#include "Companion/Wayland/Gnome/SpaFormats.h"

#include <gtest/gtest.h>

#include <spa/param/video/raw.h>

namespace companion::gnome {
namespace {

TEST(FramePixels, KnowsTheByteOrderOfEachFormatItTakes) {
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_BGRx), PixelOrder::bgrx);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_BGRA), PixelOrder::bgrx);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_RGBx), PixelOrder::rgbx);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_RGBA), PixelOrder::rgbx);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_xRGB), PixelOrder::xrgb);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_ARGB), PixelOrder::xrgb);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_xBGR), PixelOrder::xbgr);
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_ABGR), PixelOrder::xbgr);
  // Three bytes a pixel here and separate planes in NV12: neither fits a four-byte order, so both
  // fall through to the default case.
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_RGB), std::nullopt) << "24-bit pixels are not taken";
  EXPECT_EQ(pixelOrderOf(SPA_VIDEO_FORMAT_NV12), std::nullopt);
}

TEST(SpaFormats, EveryFormatOfferedIsOneThatIsRead) {
  // A format added to acceptedFormats but not to the switch fails here, with its number printed.
  for (const std::uint32_t format : acceptedFormats) EXPECT_TRUE(pixelOrderOf(format)) << format;
}

}  // namespace
}  // namespace companion::gnome
