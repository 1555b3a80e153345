#include "Companion/Desktop/Capture.h"

#include "Companion/Desktop/testing/CaptureRequests.h"
#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace companion {
namespace {

using testing::byApp;
using testing::byId;

// A frame of `width` x `height` filled with `colour` (0xRRGGBB), but for the
// pixel rows from `markTop` down, which are white from column `markLeft` on.
Frame painted(std::uint32_t width, std::uint32_t height, std::uint32_t colour, std::uint32_t markLeft = 0,
              std::uint32_t markTop = ~0u) {
  Frame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t shown = (y >= markTop && x >= markLeft) ? 0xffffff : colour;
      std::uint8_t* pixel = frame.pixels.data() + (std::size_t{y} * width + x) * 4;
      pixel[0] = static_cast<std::uint8_t>(shown), pixel[1] = static_cast<std::uint8_t>(shown >> 8);
      pixel[2] = static_cast<std::uint8_t>(shown >> 16);
    }
  }
  return frame;
}

// A backend whose scene and grabs are set by the test; it records what it was asked.
class ScriptedBackend final : public CaptureBackend {
 public:
  platform::Result<Scene> sceneResult = Scene{};
  std::optional<Candidate> unlisted;
  // The grab of a window, by id; none: the window closed.
  std::function<platform::Result<Grab>(const Candidate&)> window;
  std::vector<Rect> visibleAsked;

  platform::Result<Scene> scene() override { return sceneResult; }
  platform::Result<Grab> grabScreen() override { return Grab::of(painted(8, 6, 0x102030), {0, 0, 8, 6}); }
  platform::Result<std::optional<Grab>> grabWindow(const Candidate& candidate, const Rect& visible) override {
    visibleAsked.push_back(visible);
    if (!window) return std::nullopt;
    TRY_ASSIGN(Grab grab, window(candidate));
    return grab;
  }
  platform::Result<std::optional<Candidate>> unlistedWindow(std::int64_t id) override {
    if (unlisted && unlisted->id == id) return unlisted;
    return std::nullopt;
  }
};

class CaptureTest : public ::testing::Test {
 protected:
  CaptureResult capture(CaptureRequest request) {
    request.out = out_;
    return capturer_.capture(backend_, request);
  }
  std::optional<testing::DecodedPng> written() const { return testing::decodePngFile(out_); }

  TemporaryDirectory directory_;
  std::string out_ = directory_ / "capture.png";
  ScriptedBackend backend_;
  Capturer capturer_;
};

TEST_F(CaptureTest, TheScreenIsWrittenWhole) {
  ASSERT_EQ(capture(testing::screen()), CaptureResult(Captured{out_, 8, 6}));
  const auto png = written();
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->uniform(0, 0, 8, 6, 0x102030));
}

// A window at (10, 10) of 20 x 10 whose left half is off a screen starting at
// x = 20, grabbed at scale 2 with a shadow of 2 points around it: the file
// shows only the part on screen, in the grab's pixels.
TEST_F(CaptureTest, AWindowIsCutFromItsGrabAtTheGrabsScale) {
  backend_.sceneResult = Scene{{{.id = 7, .rect = {10, 10, 20, 10}, .appNames = {"term"}}}, {{20, 0, 100, 100}}};
  backend_.window = [](const Candidate&) {
    // 24 x 14 points: columns from x = 8; the part on screen starts at x = 20, pixel 24.
    return Grab::of(painted(48, 28, 0x3366cc, 24, 14), {8, 8, 24, 14});
  };
  ASSERT_EQ(capture(byApp("TERM")), CaptureResult(Captured{out_, 20, 20}));
  EXPECT_EQ(backend_.visibleAsked, (std::vector<Rect>{{20, 10, 10, 10}}));
  const auto png = written();
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->uniform(0, 0, 20, 10, 0x3366cc)) << "the window's top half";
  EXPECT_TRUE(png->uniform(0, 10, 20, 10, 0xffffff)) << "its bottom half, where the mark begins";
}

TEST_F(CaptureTest, SaysWhyNoWindowIsCaptured) {
  const Candidate shown{.id = 7, .rect = {0, 0, 10, 10}, .focused = true, .appNames = {"term"}};
  struct Case {
    const char* what;
    Scene scene;
    CaptureRequest request;
    bool closes;
    std::string message;
  };
  const Case cases[] = {
      {"closed before its grab, by id", {{shown}, {{0, 0, 50, 50}}}, byId(7), true, "no window with id 7 is on screen"},
      {"closed before its grab",
       {{shown}, {{0, 0, 50, 50}}},
       {},
       true,
       "the window closed before it could be captured"},
      {"places unknown", {{shown}, {}, "no geometry here"}, byApp("term"), false, "no geometry here"},
      {"places unknown, no such id",
       {{shown}, {}, "no geometry here"},
       byId(8),
       false,
       "no window with id 8 is on screen"},
      {"only docks",
       {{{.id = 3, .rect = {0, 0, 5, 5}, .skippedByDefault = true}}, {{0, 0, 50, 50}}},
       {},
       false,
       "no window is on screen"},
  };
  for (const Case& c : cases) {
    backend_.sceneResult = c.scene;
    backend_.window = nullptr;
    if (!c.closes) backend_.window = [](const Candidate&) { return Grab::of(painted(10, 10, 0), {0, 0, 10, 10}); };
    EXPECT_EQ(capture(c.request), CaptureResult(platform::failure(c.message))) << c.what;
  }
  backend_.sceneResult = platform::failure("the desktop went away");
  EXPECT_EQ(capture({}), CaptureResult(platform::failure("the desktop went away")));
}

TEST_F(CaptureTest, AnIdTheSceneDoesNotListIsAskedForAndAFocusedDockCounts) {
  backend_.sceneResult = Scene{
      {{.id = 3, .rect = {0, 0, 5, 5}, .focused = true, .skippedByDefault = true}, {.id = 4, .rect = {0, 0, 6, 6}}},
      {{0, 0, 50, 50}}};
  backend_.unlisted = Candidate{.id = 99, .rect = {1, 1, 4, 2}};
  backend_.window = [](const Candidate&) { return Grab::of(painted(50, 50, 0x00ff00), {0, 0, 50, 50}); };
  ASSERT_EQ(capture(byId(99)), CaptureResult(Captured{out_, 4, 2}));
  ASSERT_EQ(capture({}), CaptureResult(Captured{out_, 5, 5})) << "the focused window, though a dock";
}

// Rows that arrive while the image is encoded: a crop lower down waits for
// the rows above it too, and a grab that never completes fails the capture.
class Rows final : public RowArrival {
 public:
  bool awaitRows(std::uint32_t rows) override {
    std::lock_guard lock(mutex_);
    highest = std::max(highest, rows);
    return true;
  }
  std::uint32_t highest = 0;

 private:
  std::mutex mutex_;
};

TEST_F(CaptureTest, RowsStillArrivingAreCountedFromTheTopOfTheGrab) {
  Rows rows;
  backend_.sceneResult = Scene{{{.id = 1, .rect = {0, 30, 10, 10}}}, {{0, 0, 100, 100}}};
  bool finished = false;
  backend_.window = [&](const Candidate&) {
    Grab grab = Grab::of(painted(10, 40, 0x808080), {0, 0, 10, 40});
    grab.image.arrival = &rows;
    grab.finish = [&finished]() -> platform::Result<> {
      finished = true;
      return platform::failure("the X server did not answer");
    };
    return grab;
  };
  EXPECT_EQ(capture({}), CaptureResult(platform::failure("the X server did not answer")));
  EXPECT_TRUE(finished);
  EXPECT_EQ(rows.highest, 40u) << "the crop's last row is the grab's row 40";
}

}  // namespace
}  // namespace companion
