/*
 * Checks how window ids are derived, kept, moved aside on a collision and freed. The handles are
 * made up so that their first eight digits decide the outcome.
 */
#include "Companion/Wayland/Kde/WindowIds.h"

#include <gtest/gtest.h>

namespace companion::kde {
namespace {

TEST(WindowIds, AnIdIsTheUuidsFirst32BitsAndStaysForTheWindowsLife) {
  WindowIds ids;
  // This value is above 2147483647, so an id that passed through a signed 32-bit integer would
  // come out negative and fail here.
  EXPECT_EQ(ids.idFor("{9d1e25c2-cf66-4c3a-9525-4f89d37bbb8a}"), 0x9d1e25c2);
  EXPECT_EQ(ids.idFor("{ffffffff-0000-4000-8000-000000000000}"), 4294967295) << "at most 10 digits";
  EXPECT_EQ(ids.idFor("{9d1e25c2-cf66-4c3a-9525-4f89d37bbb8a}"), 0x9d1e25c2);
  EXPECT_EQ(ids.handleOf(0x9d1e25c2), "{9d1e25c2-cf66-4c3a-9525-4f89d37bbb8a}");
  EXPECT_EQ(ids.handleOf(12), std::nullopt);
}

TEST(WindowIds, ACollisionTakesTheNextFreeValueAndTheFirstWindowKeepsItsId) {
  WindowIds ids;
  const std::string first = "{00000010-aaaa-4aaa-8aaa-aaaaaaaaaaaa}";
  const std::string second = "{00000010-bbbb-4bbb-8bbb-bbbbbbbbbbbb}";
  const std::string third = "{00000011-cccc-4ccc-8ccc-cccccccccccc}";
  // The order of the calls matters: whoever asks first gets the value, and the second is moved
  // from 0x10 to 0x11.
  EXPECT_EQ(ids.idFor(first), 0x10);
  EXPECT_EQ(ids.idFor(second), 0x11);
  EXPECT_EQ(ids.idFor(third), 0x12) << "its own value is taken by the second";
  EXPECT_EQ(ids.idFor(first), 0x10);
  EXPECT_EQ(ids.idFor("{00000000-dddd-4ddd-8ddd-dddddddddddd}"), 1) << "0 is never an id";
  EXPECT_EQ(ids.idFor("{ffffffff-eeee-4eee-8eee-eeeeeeeeeeee}"), 0xffffffff);
  EXPECT_EQ(ids.idFor("{ffffffff-ffff-4fff-8fff-ffffffffffff}"), 2) << "wraps past 0 and 1 (taken)";
}

TEST(WindowIds, AGoneWindowsIdIsForgottenAndFreedOthersStay) {
  WindowIds ids;
  const std::string a = "{00000020-aaaa-4aaa-8aaa-aaaaaaaaaaaa}";
  const std::string b = "{00000020-bbbb-4bbb-8bbb-bbbbbbbbbbbb}";
  EXPECT_EQ(ids.idFor(a), 0x20);
  EXPECT_EQ(ids.idFor(b), 0x21);
  ids.keepOnly({b});
  EXPECT_EQ(ids.handleOf(0x20), std::nullopt);
  // 0x20 is free again, yet the window keeps 0x21, since a known handle is looked up before any
  // search.
  EXPECT_EQ(ids.idFor(b), 0x21);
}

TEST(WindowIds, HandlesThatAreNoUuidGetAHashInRange) {
  EXPECT_EQ(preferredId("not a uuid"), preferredId("not a uuid"));
  // Texts that differ only in their last byte cannot collide in this hash: its last step is an
  // exclusive or and a multiplication by an odd number, which keeps different values different.
  EXPECT_NE(preferredId("not a uuid"), preferredId("not a uuie"));
  EXPECT_EQ(preferredId("9D1E25C2CF664C3A95254F89D37BBB8A"), 0x9d1e25c2u);
  EXPECT_NE(preferredId("{9d1e25c2}"), 0x9d1e25c2u) << "too few digits: hashed";
}

}  // namespace
}  // namespace companion::kde
