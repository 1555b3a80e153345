#include "Companion/Wayland/Gnome/ShellWindows.h"

#include <gtest/gtest.h>

namespace companion::gnome {
namespace {

TEST(ShellWindows, TheAdviceForAShellTheExtensionSupportsOrCannotTell) {
  for (const char* version : {"43.9", "44.2", "", "unknown"}) {
    EXPECT_EQ(missingExtensionMessage(version), extensionAdvice()) << version;
  }
  const std::string advice = extensionAdvice();
  EXPECT_NE(advice.find("gnome-extensions enable shotlux@shotlux.io"), std::string::npos) << advice;
  EXPECT_NE(advice.find("log out and in"), std::string::npos) << advice;
}

TEST(ShellWindows, ALaterShellIsNamedNotAdvisedToInstall) {
  EXPECT_EQ(missingExtensionMessage("46.1"),
            "GNOME Shell 46.1 lists no windows to the companion: its shell extension shotlux@shotlux.io supports "
            "GNOME Shell 43 and 44 only");
}

}  // namespace
}  // namespace companion::gnome
