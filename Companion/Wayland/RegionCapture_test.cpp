/*
 * Checks how an area is cut along three outputs laid out in an L, and how the pieces' images are
 * joined again. The plan test compares bounds and pieces for areas inside, across, partly off and
 * wholly off the outputs. The compose tests feed plans from planRegion with images of one value
 * each, so a single byte read through at tells which piece a pixel came from.
 */
#include "Companion/Wayland/RegionCapture.h"

#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

namespace companion::wayland {

// Stands outside the unnamed namespace so that argument-dependent lookup finds it when std::vector
// compares its elements.
bool operator==(const Piece& a, const Piece& b) {
  return a.output == b.output && a.local == b.local && a.target == b.target;
}

// GoogleTest finds this by the same lookup and uses it to print pieces readably when an
// expectation fails.
void PrintTo(const Piece& piece, std::ostream* out) {
  *out << "{output " << piece.output << ", local " << ::testing::PrintToString(piece.local) << ", target "
       << ::testing::PrintToString(piece.target) << "}";
}

namespace {

// Two 100x50 outputs side by side, a third below the first.
const std::vector<Rect> outputs = {{0, 0, 100, 50}, {100, 0, 100, 50}, {0, 50, 100, 50}};

TEST(RegionCapture, AnAreaIsCutIntoThePartsOfTheOutputsItIsOn) {
  struct Case {
    const char* what;
    Rect area;
    Rect bounds;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"inside one output", {10, 5, 20, 10}, {10, 5, 20, 10}, {{0, {10, 5, 20, 10}, {0, 0, 20, 10}}}},
      {"across two outputs",
       {90, 10, 20, 10},
       {90, 10, 20, 10},
       {{0, {90, 10, 10, 10}, {0, 0, 10, 10}}, {1, {0, 10, 10, 10}, {10, 0, 10, 10}}}},
      {"half off screen: clipped", {-10, -10, 30, 30}, {0, 0, 20, 20}, {{0, {0, 0, 20, 20}, {0, 0, 20, 20}}}},
      {"over the corner where no output is",
       {90, 40, 20, 20},
       {90, 40, 20, 20},
       {{0, {90, 40, 10, 10}, {0, 0, 10, 10}},
        {1, {0, 40, 10, 10}, {10, 0, 10, 10}},
        {2, {90, 0, 10, 10}, {0, 10, 10, 10}}}},
      {"off every output", {300, 300, 10, 10}, {}, {}},
  };
  for (const Case& c : cases) {
    const RegionPlan plan = planRegion(c.area, outputs);
    EXPECT_EQ(plan.bounds, c.bounds) << c.what;
    // The order counts too: pieces follow the order of the outputs.
    EXPECT_EQ(plan.pieces, c.pieces) << c.what;
  }
}

Frame filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return {std::vector<std::uint8_t>(std::size_t{width} * height * 4, value), width, height};
}

std::uint8_t at(const Frame& image, std::uint32_t x, std::uint32_t y) {
  // A Frame's rows have no padding, so the pixel index is y * width + x. The first of its four
  // bytes is enough, as filled sets them all alike.
  return image.pixels[(std::size_t{y} * image.width + x) * 4];
}

TEST(RegionCapture, ComposesPiecesAndLeavesWhatNoOutputShowsBlack) {
  // Each output gives a 10x10 corner, and the lower right quarter of the 20x20 bounds lies on
  // none.
  const RegionPlan plan = planRegion({90, 40, 20, 20}, outputs);
  const Frame image = compose(plan, {filled(10, 10, 1), filled(10, 10, 2), filled(10, 10, 3)});
  ASSERT_EQ(std::pair(image.width, image.height), std::pair(20u, 20u));
  EXPECT_EQ(at(image, 0, 0), 1);
  EXPECT_EQ(at(image, 19, 0), 2);
  EXPECT_EQ(at(image, 0, 19), 3);
  EXPECT_EQ(at(image, 19, 19), 0) << "no output there";
}

TEST(RegionCapture, KeepsASharedPixelDensityAndResamplesMixedOnes) {
  const RegionPlan plan = planRegion({90, 10, 20, 10}, outputs);
  // Twenty pixels for ten logical units make the density 2, so bounds of 20x10 become 40x20 and
  // the seam falls between columns 19 and 20.
  const Frame doubled = compose(plan, {filled(20, 20, 1), filled(20, 20, 2)});
  EXPECT_EQ(std::pair(doubled.width, doubled.height), std::pair(40u, 20u)) << "both at scale 2";
  EXPECT_EQ(at(doubled, 19, 19), 1);
  EXPECT_EQ(at(doubled, 20, 0), 2);

  // Densities 2 and 1 differ, so the result falls back to 1: the first image is sampled down to
  // 10x10 and the seam moves to column 10.
  const Frame mixed = compose(plan, {filled(20, 20, 1), filled(10, 10, 2)});
  EXPECT_EQ(std::pair(mixed.width, mixed.height), std::pair(20u, 10u)) << "in logical units";
  EXPECT_EQ(at(mixed, 9, 9), 1);
  EXPECT_EQ(at(mixed, 10, 9), 2);
}

}  // namespace
}  // namespace companion::wayland
