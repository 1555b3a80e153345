#include "Companion/Desktop/Downscale.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace companion {
namespace {

using Pixel = std::array<std::uint8_t, 3>;  // blue, green, red

struct Source {
  std::vector<std::uint8_t> bytes;
  Image image;
};

// A width x height source whose rows are `pad` bytes longer than its pixels.
Source sourceOf(std::uint32_t width, std::uint32_t height, auto colourAt, std::size_t pad = 8) {
  const std::size_t stride = std::size_t{width} * 4 + pad;
  Source source{std::vector<std::uint8_t>(stride * height, 0xEE), {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Pixel colour = colourAt(x, y);
      std::copy(colour.begin(), colour.end(), source.bytes.begin() + static_cast<std::ptrdiff_t>(y * stride + x * 4));
    }
  }
  source.image = {source.bytes.data(), width, height, stride};
  return source;
}

Pixel pixelAt(const Frame& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

Frame scaled(const Image& source, ImageSize size) {
  WorkerPool pool(3);
  auto result = downscale(source, size, pool);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? std::move(*result) : Frame{};
}

TEST(Downscale, FittedSizeBoundsTheLongerSideAndKeepsTheAspectRatio) {
  struct Case {
    ImageSize size;
    std::uint32_t maxEdge;
    ImageSize expected;
  };
  const Case cases[] = {
      {{3840, 2160}, 1280, {1280, 720}},  {{1080, 1920}, 1280, {720, 1280}},
      {{1920, 1080}, 1920, {1920, 1080}}, {{300, 200}, 1280, {300, 200}},
      {{1000, 3}, 16, {16, 1}},           {{1001, 1000}, 1000, {1000, 999}},
      {{7680, 4320}, 16, {16, 9}},        {{5, 5}, 4, {4, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittedSize(c.size, c.maxEdge), c.expected) << c.size.width << "x" << c.size.height << " @" << c.maxEdge;
  }
}

TEST(Downscale, WholeBoxesAreTheirPixelsAverage) {
  // 4x2 in two 2x2 boxes: (10, 20, 30, 40) in blue, green and red each, and
  // a box of 0 and 255 whose average, 127.5, rounds up.
  const std::uint8_t left[2][2] = {{10, 20}, {30, 40}};
  const auto source = sourceOf(4, 2, [&](std::uint32_t x, std::uint32_t y) -> Pixel {
    if (x < 2) return {left[y][x], std::uint8_t(left[y][x] + 1), std::uint8_t(left[y][x] + 2)};
    const std::uint8_t v = (x + y) % 2 ? 255 : 0;
    return {v, v, v};
  });
  const Frame image = scaled(source.image, {2, 1});
  ASSERT_EQ(std::pair(image.width, image.height), std::pair(2u, 1u));
  EXPECT_EQ(pixelAt(image, 0, 0), (Pixel{25, 26, 27}));
  EXPECT_EQ(pixelAt(image, 1, 0), (Pixel{128, 128, 128}));
}

TEST(Downscale, APixelSplitBetweenTwoTargetsCountsInBothByItsShare) {
  // Three pixels into two: each target covers one and a half source pixels,
  // so target 0 is (2*a + b) / 3 and target 1 is (b + 2*c) / 3.
  const Pixel row[3] = {{0, 30, 255}, {90, 60, 0}, {255, 90, 30}};
  const auto source = sourceOf(3, 3, [&](std::uint32_t x, std::uint32_t) { return row[x]; });
  const Frame image = scaled(source.image, {2, 2});
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(pixelAt(image, 0, y), (Pixel{30, 40, 170})) << y;
    EXPECT_EQ(pixelAt(image, 1, y), (Pixel{200, 80, 20})) << y;
  }
}

TEST(Downscale, AThinLineFadesInsteadOfVanishing) {
  // A one-pixel white line on black, a third of the way across: every
  // target pixel on its column is a third white, where picking pixels would
  // keep it whole or lose it.
  const auto source = sourceOf(9, 9, [](std::uint32_t x, std::uint32_t) -> Pixel {
    return x == 4 ? Pixel{255, 255, 255} : Pixel{0, 0, 0};
  });
  const Frame image = scaled(source.image, {3, 3});
  for (std::uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(pixelAt(image, 0, y), (Pixel{0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 1, y), (Pixel{85, 85, 85}));
    EXPECT_EQ(pixelAt(image, 2, y), (Pixel{0, 0, 0}));
  }
}

// The same average computed another way: each target pixel as a rectangle in
// source coordinates, every source pixel weighted by its overlapping area.
Pixel areaAverage(const Image& source, ImageSize size, std::uint32_t x, std::uint32_t y) {
  const double sx = double(source.width) / size.width, sy = double(source.height) / size.height;
  double sums[3] = {}, area = 0;
  for (std::uint32_t row = 0; row < source.height; ++row) {
    const double dy = std::min(row + 1.0, (y + 1) * sy) - std::max(double(row), y * sy);
    if (dy <= 0) continue;
    for (std::uint32_t column = 0; column < source.width; ++column) {
      const double dx = std::min(column + 1.0, (x + 1) * sx) - std::max(double(column), x * sx);
      if (dx <= 0) continue;
      const std::uint8_t* p = source.pixels + row * source.stride + column * 4;
      for (int c = 0; c < 3; ++c) sums[c] += dx * dy * p[c];
      area += dx * dy;
    }
  }
  Pixel pixel;
  for (int c = 0; c < 3; ++c) pixel[size_t(c)] = static_cast<std::uint8_t>(std::lround(sums[c] / area));
  return pixel;
}

TEST(Downscale, EveryBandMatchesTheAreaAverageAtUnevenRatios) {
  // Taller than one band of target rows, with ratios that split pixels.
  const auto source = sourceOf(97, 131, [](std::uint32_t x, std::uint32_t y) -> Pixel {
    return {std::uint8_t((x * 7 + y * 13) % 256), std::uint8_t((x * x + y) % 256), std::uint8_t((x ^ y) * 3 % 256)};
  });
  for (const ImageSize size : {ImageSize{41, 53}, ImageSize{97, 40}, ImageSize{1, 1}, ImageSize{96, 131}}) {
    const Frame image = scaled(source.image, size);
    ASSERT_EQ(ImageSize(image.width, image.height), size);
    for (std::uint32_t y = 0; y < size.height; ++y) {
      for (std::uint32_t x = 0; x < size.width; ++x) {
        const Pixel expected = areaAverage(source.image, size, x, y), actual = pixelAt(image, x, y);
        for (std::size_t c = 0; c < 3; ++c) {
          // the reference rounds doubles; both may differ by one at a half
          ASSERT_NEAR(actual[c], expected[c], 1) << size.width << "x" << size.height << " at " << x << "," << y;
        }
      }
    }
  }
}

// Rows that come in one at a time, or stop coming.
class Trickle final : public RowArrival {
 public:
  explicit Trickle(std::uint32_t available) : available_(available) {}
  bool awaitRows(std::uint32_t rows) override {
    asked_ = std::max(asked_.load(), rows);
    return rows <= available_;
  }
  std::atomic<std::uint32_t> asked_ = 0;

 private:
  std::uint32_t available_;
};

TEST(Downscale, ReadsOnlyRowsThatHaveArrivedAndFailsWhenTheRestNeverDo) {
  auto source = sourceOf(8, 40, [](std::uint32_t, std::uint32_t) { return Pixel{1, 2, 3}; });
  Trickle all(40);
  source.image.arrival = &all;
  const Frame image = scaled(source.image, {4, 20});
  EXPECT_EQ(pixelAt(image, 3, 19), (Pixel{1, 2, 3}));
  EXPECT_EQ(all.asked_, 40u) << "waited for the last row before reading it";

  Trickle half(20);
  source.image.arrival = &half;
  WorkerPool pool(2);
  const auto failed = downscale(source.image, {4, 20}, pool);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the captured pixels did not arrive");
}

TEST(Downscale, RefusesToEnlarge) {
  const auto source = sourceOf(4, 4, [](std::uint32_t, std::uint32_t) { return Pixel{}; });
  WorkerPool pool(1);
  EXPECT_FALSE(downscale(source.image, {5, 4}, pool).has_value());
  EXPECT_FALSE(downscale(source.image, {0, 4}, pool).has_value());
}

}  // namespace
}  // namespace companion
