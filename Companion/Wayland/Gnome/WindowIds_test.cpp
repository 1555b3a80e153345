#include "Companion/Wayland/Gnome/WindowIds.h"

#include <gtest/gtest.h>

#include <vector>

namespace companion::gnome {
namespace {

TEST(WindowIds, MuttersIdsThatFitAreListedAsTheyAre) {
  WindowIds ids;
  // Covers both ends of the range, 1 and the largest listed id, and a value just above 32 bits
  // that a narrower type would cut to 17.
  for (const std::uint64_t id : {std::uint64_t{1}, std::uint64_t{1'300'000'000}, std::uint64_t{3'800'000'000},
                                 std::uint64_t{4'294'967'296} + 17, std::uint64_t{9'999'999'999}}) {
    EXPECT_EQ(ids.listed(id), static_cast<std::int64_t>(id));
    EXPECT_EQ(ids.shellId(static_cast<std::int64_t>(id)), id);
  }
  EXPECT_EQ(ids.shellId(0), std::nullopt);
  EXPECT_EQ(ids.shellId(-4), std::nullopt);
  EXPECT_EQ(ids.shellId(10'000'000'000), std::nullopt);
}

TEST(WindowIds, LongerIdsGetStandInsThatStayWhileTheWindowIsListed) {
  WindowIds ids;
  const std::uint64_t huge = 18'000'000'000'000'000'000u, large = 10'000'000'000;
  const std::int64_t first = ids.listed(huge);
  const std::int64_t second = ids.listed(large);
  EXPECT_EQ(first, 9'999'999'999);
  EXPECT_EQ(second, 9'999'999'998);
  EXPECT_EQ(ids.listed(huge), first) << "the same window, the same id";
  EXPECT_EQ(ids.shellId(first), huge);
  EXPECT_EQ(ids.shellId(second), large);

  const std::vector<std::uint64_t> present = {large};
  ids.keepOnly(present);
  EXPECT_EQ(ids.shellId(second), large);
  EXPECT_NE(ids.shellId(first), huge) << "the window is gone";
  EXPECT_EQ(ids.listed(huge), 9'999'999'997) << "stand-ins are not reused";
}

TEST(WindowIds, AShortIdThatEqualsAStandInGetsOneOfItsOwn) {
  WindowIds ids;
  // The long id takes 9'999'999'999. A window whose real id is that very number then gets
  // 9'999'999'998, and each listed id still leads back to its own window.
  const std::int64_t standIn = ids.listed(20'000'000'000);
  const std::int64_t clash = ids.listed(static_cast<std::uint64_t>(standIn));
  EXPECT_NE(clash, standIn);
  EXPECT_EQ(ids.shellId(clash), static_cast<std::uint64_t>(standIn));
  EXPECT_EQ(ids.shellId(standIn), 20'000'000'000u);
}

}  // namespace
}  // namespace companion::gnome
