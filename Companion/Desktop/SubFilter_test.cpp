#include "Companion/Desktop/SubFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using companion::SimdLevel;

// What the filter must give, written the obvious way.
std::vector<std::uint8_t> expectedSub(const std::vector<std::uint8_t>& bgrx, std::size_t width) {
  std::vector<std::uint8_t> out(3 * width);
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t c = 0; c < 3; ++c) {
      const int left = x > 0 ? bgrx[4 * (x - 1) + 2 - c] : 0;
      out[3 * x + c] = static_cast<std::uint8_t>(bgrx[4 * x + 2 - c] - left);
    }
  }
  return out;
}

// Every level this processor runs, the portable one included, on widths
// around each vector step and its tail; the pad bytes hold garbage.
TEST(SubFilter, EveryLevelGivesTheSameBytes) {
  std::mt19937 random(3);
  std::vector<SimdLevel> levels = {SimdLevel::none};
  if (companion::simdLevelHere() >= SimdLevel::ssse3) levels.push_back(SimdLevel::ssse3);
  if (companion::simdLevelHere() >= SimdLevel::avx2) levels.push_back(SimdLevel::avx2);
  std::vector<std::size_t> widths;
  for (std::size_t width = 1; width <= 40; ++width) widths.push_back(width);
  widths.push_back(1920);
  for (const SimdLevel level : levels) {
    for (const std::size_t width : widths) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + ", width " + std::to_string(width));
      std::vector<std::uint8_t> bgrx(4 * width);
      for (std::uint8_t& byte : bgrx) byte = static_cast<std::uint8_t>(random());
      // A guard byte after the row shows a write past its end.
      std::vector<std::uint8_t> out(3 * width + 1, 0xA5);
      companion::subFilterRow(level, bgrx.data(), width, out.data());
      EXPECT_EQ(out.back(), 0xA5);
      out.pop_back();
      EXPECT_EQ(out, expectedSub(bgrx, width));
    }
  }
}

}  // namespace
