/*
 * Exercises the reservation of default capture files in a real directory: which name is chosen,
 * when the file outlives its reservation and what a failure reports. The destructor is what
 * removes a file, so inner blocks end the reservations before the file system is inspected. A
 * fixed stamp makes the expected names predictable.
 */
#include "ShotluxCLI/CaptureFile.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace shotlux {
namespace {

constexpr const char* stamp = "20240305-070809";

class CaptureFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_ / name; }
  platform::Result<CaptureReservation> reserve() { return reserveCaptureFile(scratch_.path().native(), stamp); }
  TemporaryDirectory scratch_;
};

// An unexpected success becomes text too, so a failed comparison shows the path instead of reading
// an error that is not there.
std::string messageOf(const platform::Result<CaptureReservation>& reservation) {
  return reservation ? "reserved " + reservation->path() : reservation.error().message;
}

TEST_F(CaptureFileTest, TakesTheFirstNameNothingHasYet) {
  const std::string first = path("shotlux-20240305-070809.png");
  {
    auto reservation = reserve();
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->path(), first);
    reservation->keep();
  }
  struct stat info {};
  ASSERT_EQ(::lstat(first.c_str(), &info), 0) << "a kept reservation stays";
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A dangling link and a directory both count as taken, so numbers 2 and 3 are passed over.
  fs::create_symlink(path("nowhere"), path("shotlux-20240305-070809-2.png"));  // never followed
  fs::create_directory(path("shotlux-20240305-070809-3.png"));
  auto fourth = reserve();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->path(), path("shotlux-20240305-070809-4.png"));
  EXPECT_FALSE(fs::exists(path("nowhere")));
  auto fifth = reserve();
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->path(), path("shotlux-20240305-070809-5.png")) << "a live reservation is taken too";
}

TEST_F(CaptureFileTest, AnUnkeptReservationIsRemovedOnlyWhileItIsStillItsOwnEmptyFile) {
  std::string untouched, filled, replaced, moved;
  {
    auto a = reserve(), b = reserve(), c = reserve();
    ASSERT_TRUE(a && b && c);
    untouched = a->path();
    filled = b->path();
    replaced = c->path();
    std::ofstream(filled) << "PNG";
    std::ofstream(path("written")) << "";  // empty, but another file
    // The rename puts a different empty file under the reserved name, so a check for emptiness
    // alone would delete it.
    fs::rename(path("written"), replaced);
    auto d = reserve();
    moved = d->path();
    // The move marks `d` as kept. `taken` is destroyed first and removes the file, then `d` leaves
    // the path alone.
    std::optional<CaptureReservation> taken(std::move(*d));
  }
  EXPECT_FALSE(fs::exists(untouched));
  EXPECT_TRUE(fs::exists(filled));
  EXPECT_TRUE(fs::exists(replaced));
  EXPECT_FALSE(fs::exists(moved)) << "removed once, by the reservation it moved to";
}

TEST_F(CaptureFileTest, ReportsWhyNoFileCouldBeMade) {
  EXPECT_EQ(messageOf(reserveCaptureFile(path("missing"), stamp)), std::strerror(ENOENT));
  // Occupies all 10000 candidate names, the first of which has no number, so the loop in
  // reserveCaptureFile runs out.
  for (unsigned number = 1; number <= captureNameAttempts; ++number) {
    std::ofstream(path(number == 1 ? "shotlux-20240305-070809.png"
                                   : "shotlux-20240305-070809-" + std::to_string(number) + ".png"));
  }
  EXPECT_EQ(messageOf(reserve()), std::strerror(EEXIST));
}

}  // namespace
}  // namespace shotlux
