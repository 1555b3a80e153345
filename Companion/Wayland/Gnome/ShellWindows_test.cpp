/*
 * Tests the messages shown when no extension answers: which extension they name for a given shell
 * version, and when they say instead that the shell is not supported. No bus is needed, as the
 * functions work on the version text alone.
 */
#include "Companion/Wayland/Gnome/ShellWindows.h"

#include <gtest/gtest.h>

namespace companion::gnome {
namespace {

TEST(ShellWindows, TheAdviceNamesTheExtensionTheRunningShellLoads) {
  const struct {
    const char* version;
    std::string enable;
  } cases[] = {
      {"43.9", "run `gnome-extensions enable shotlux@shotlux.io`, then"},
      {"44.2", "run `gnome-extensions enable shotlux@shotlux.io`, then"},
      {"45.0", "run `gnome-extensions enable shotlux-shell45@shotlux.io`, then"},
      {"51.0", "run `gnome-extensions enable shotlux-shell45@shotlux.io`, then"},
      {"",
       "run `gnome-extensions enable shotlux-shell45@shotlux.io` (GNOME Shell 45 and later) or "
       "`gnome-extensions enable shotlux@shotlux.io` (43 and 44), then"},
      {"unknown", "(GNOME Shell 45 and later) or"},
  };
  // The ", then" that ends most of the expected texts shows that no second command follows the one
  // named.
  for (const auto& c : cases) {
    const std::string message = missingExtensionMessage(c.version);
    EXPECT_NE(message.find(c.enable), std::string::npos) << c.version << ": " << message;
    EXPECT_NE(message.find("log out and in"), std::string::npos) << message;
  }
  // Only the major version counts, so 48.7 gets the advice for 48.
  EXPECT_EQ(missingExtensionMessage("48.7"), extensionAdvice(48));
  EXPECT_NE(extensionAdvice(48).find("share/gnome-shell/extensions/shotlux-shell45@shotlux.io)"), std::string::npos);
}

TEST(ShellWindows, AShellNeitherFormSupportsIsNamedNotAdvisedToInstall) {
  EXPECT_EQ(missingExtensionMessage("52.1"),
            "GNOME Shell 52.1 lists no windows to the companion: its shell extension supports GNOME Shell 43 to 51 "
            "only");
  // Position 0 means that the message starts with this text.
  EXPECT_EQ(missingExtensionMessage("42.0").find("GNOME Shell 42.0 lists no windows"), 0u);
}

}  // namespace
}  // namespace companion::gnome
