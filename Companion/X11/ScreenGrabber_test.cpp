// Grabs against a real X server (Xvfb) large enough that a whole-screen grab
// comes in stripes, compared with what one plain GetImage of the same area shows.

#include "Companion/X11/ScreenGrabber.h"

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/X11/ServerWatchdog.h"
#include "Companion/X11/X11Desktop.h"
#include "Companion/X11/Xcb.h"
#include "Companion/X11/testing/XvfbServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

namespace companion {
namespace {

using testing::XvfbServer;

constexpr std::uint32_t screenWidth = 2600, screenHeight = 1800;

// A different value at almost every pixel, so that a stripe put at the wrong
// offset, or a row missed, shows.
std::uint32_t patternAt(std::uint32_t x, std::uint32_t y) {
  std::uint32_t value = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u;
  value ^= value >> 15;
  return value & 0xFFFFFF;
}

struct Connection {
  xcb::Connection connection;
  const xcb_screen_t* screen = nullptr;
};

Connection connect(const std::string& display) {
  Connection result{xcb::Connection(xcb_connect(display.c_str(), nullptr)), nullptr};
  if (!xcb_connection_has_error(result.connection.get())) {
    result.screen = xcb_setup_roots_iterator(xcb_get_setup(result.connection.get())).data;
  }
  return result;
}

// Paints the pattern onto the root window, a few rows a request.
void paintPattern(const Connection& painter) {
  xcb_connection_t* connection = painter.connection.get();
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, painter.screen->root, 0, nullptr);
  constexpr std::uint32_t rowsAtOnce = 16;
  std::vector<std::uint32_t> rows(std::size_t{screenWidth} * rowsAtOnce);
  for (std::uint32_t top = 0; top < screenHeight; top += rowsAtOnce) {
    for (std::uint32_t row = 0; row < rowsAtOnce; ++row) {
      for (std::uint32_t x = 0; x < screenWidth; ++x)
        rows[std::size_t{row} * screenWidth + x] = patternAt(x, top + row);
    }
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, painter.screen->root, gc, screenWidth, rowsAtOnce, 0,
                  static_cast<std::int16_t>(top), 0, 24, static_cast<std::uint32_t>(rows.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(rows.data()));
  }
  xcb_free_gc(connection, gc);
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // all drawn
}

// The area's pixels through one plain GetImage, rows of 4-byte pixels.
std::vector<std::uint8_t> plainPixels(const Connection& client, const Rect& area) {
  const auto image =
      xcb::reply(client.connection.get(), xcb_get_image_reply,
                 xcb_get_image(client.connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, client.screen->root,
                               static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                               static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), ~0u));
  if (!image) return {};
  const std::uint8_t* data = xcb_get_image_data(image.get());
  return {data, data + xcb_get_image_data_length(image.get())};
}

// Rows that differ between the image and the plain pixels of the same area.
std::size_t wrongRows(const Image& image, const std::vector<std::uint8_t>& plain) {
  const std::size_t rowBytes = std::size_t{image.width} * 4;
  if (plain.size() != rowBytes * image.height) return image.height;
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    wrong += std::memcmp(image.pixels + image.stride * y, plain.data() + rowBytes * y, rowBytes) != 0;
  }
  return wrong;
}

class StripedScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<XvfbServer>(
        testing::XvfbOptions{.screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24"});
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    const Connection painter = connect(server_->display());
    ASSERT_NE(painter.screen, nullptr);
    paintPattern(painter);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    client_ = connect(server_->display());
    ASSERT_NE(client_.screen, nullptr);
    display_ = {client_.connection.get(), client_.screen, {}, queryExtensions(client_.connection.get())};
    ASSERT_TRUE(display_.extensions.sharedMemory);
  }

  static std::unique_ptr<XvfbServer> server_;
  Connection client_;
  DisplayContext display_;
};

std::unique_ptr<XvfbServer> StripedScreen::server_;

// Large areas come in stripes, small ones in one piece; either way exactly
// the pixels one request shows, and again on the next grab into the same segment.
TEST_F(StripedScreen, GivesExactlyThePixelsOfOneRequest) {
  struct Case {
    Rect area;
    bool striped;
  };
  const Case cases[] = {{{0, 0, screenWidth, screenHeight}, true},
                        {{11, 13, 2580, 1760}, true},
                        {{5, 1000, 640, 480}, false},
                        {{0, 0, screenWidth, screenHeight}, true}};
  ScreenGrabber grabber(display_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.area.x) + "," + std::to_string(c.area.y) + " " + std::to_string(c.area.width) + "x" +
                 std::to_string(c.area.height));
    const platform::Result<Image> image = grabber.grab(grabber.screen(), c.area);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->arrival != nullptr, c.striped);
    if (image->arrival != nullptr) {
      ASSERT_TRUE(image->arrival->awaitRows(image->height));
    }
    const auto finished = grabber.finishGrab();
    ASSERT_TRUE(finished.has_value()) << finished.error().message;
    EXPECT_EQ(wrongRows(*image, plainPixels(connect(server_->display()), c.area)), 0u);
  }
}

// The desktop's screen capture encodes the stripes on the encoder's threads
// as they arrive: the file holds exactly the screen's pixels, every time.
TEST_F(StripedScreen, AScreenCaptureHoldsExactlyThePixelsShown) {
  auto opened = openX11Desktop(server_->display());
  ASSERT_TRUE(opened) << opened.error().message;
  const std::unique_ptr<Desktop> desktop = std::move(*opened);
  const std::vector<std::uint8_t> plain = plainPixels(client_, {0, 0, screenWidth, screenHeight});
  ASSERT_EQ(plain.size(), std::size_t{screenWidth} * screenHeight * 4);
  const std::string out =
      (std::filesystem::temp_directory_path() / ("shotlux-striped-" + std::to_string(::getpid()) + ".png")).string();
  CaptureRequest request;
  request.screen = true;
  request.out = out;
  for (int capture = 0; capture < 3; ++capture) {
    SCOPED_TRACE(capture);
    ASSERT_EQ(desktop->capture(request), CaptureResult(Captured{out, screenWidth, screenHeight}));
    const auto png = testing::decodePngFile(out);
    ASSERT_TRUE(png.has_value());
    std::size_t wrong = 0;
    for (std::size_t pixel = 0; pixel < std::size_t{screenWidth} * screenHeight; ++pixel) {
      const std::uint8_t* shown = &plain[4 * pixel];
      const std::uint8_t* saved = &png->rgb[3 * pixel];
      wrong += saved[0] != shown[2] || saved[1] != shown[1] || saved[2] != shown[0];
    }
    EXPECT_EQ(wrong, 0u);
  }
  std::filesystem::remove(out);
}

// A server that stops answering once the stripes are asked for ends the
// wait for them within the watchdog's limit, also when the guard of the
// capture's own requests has ended meanwhile.
TEST_F(StripedScreen, AServerThatStopsAnsweringEndsTheWaitForStripes) {
  ServerWatchdog watchdog(client_.connection.get());
  ScreenGrabber grabber(display_, &watchdog);
  const Rect whole{0, 0, screenWidth, screenHeight};
  const auto first = grabber.grab(grabber.screen(), whole);
  ASSERT_TRUE(first.has_value()) << first.error().message;  // the segment is in place
  const auto firstFinished = grabber.finishGrab();
  ASSERT_TRUE(firstFinished.has_value()) << firstFinished.error().message;

  server_->freeze(true);
  platform::Result<Image> image = platform::failure("not grabbed");
  {
    const ServerWatchdog::Guard requests(watchdog);
    image = grabber.grab(grabber.screen(), whole);
  }
  ASSERT_TRUE(image.has_value() && image->arrival != nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(image->arrival->awaitRows(image->height));
  const auto waited = std::chrono::steady_clock::now() - start;
  const auto finished = grabber.finishGrab();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().message, "cannot read the screen's pixels: the X server refused the image");
  server_->freeze(false);
  EXPECT_TRUE(watchdog.fired());
  EXPECT_LT(waited, std::chrono::seconds(15));
}

}  // namespace
}  // namespace companion
