/*
 * Checks how callerSession turns environment variables into the session member. Each case first
 * builds an Environment, which fixes the variables named in sessionVariables, then calls
 * callerSession and compares the dumped JSON, so the desktop session of whoever runs the tests
 * does not decide the result. The authority file test also changes the working directory, because
 * that is what a relative XAUTHORITY is resolved against.
 */
#include "ShotluxCLI/CallerSession.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using shotlux::JsonObject;

// The constructor below walks this list, not the map, so a name that a case gives but this list
// lacks would be ignored without notice.
constexpr const char* sessionVariables[] = {
    "WAYLAND_DISPLAY",     "DISPLAY",         "SWAYSOCK",  "HYPRLAND_INSTANCE_SIGNATURE",
    "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "XAUTHORITY"};

// The session variables exactly as given, every other one of them unset.
class Environment {
 public:
  // A name missing from the map passes nullptr, while one mapped to "" is set but empty; the
  // "empty display variables" case depends on that difference.
  explicit Environment(const std::map<std::string, std::string>& values) {
    for (const char* name : sessionVariables) {
      const auto found = values.find(name);
      scoped_.push_back(
          std::make_unique<ScopedVariable>(name, found == values.end() ? nullptr : found->second.c_str()));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedVariable>> scoped_;
};

TEST(CallerSession, DescribesTheDisplayTheEnvironmentNames) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    const char* expected;  // JSON, or nullptr for no member
  };
  // A display variable that is not empty is what makes a session: the first case sets SWAYSOCK and
  // still expects none.
  const Case cases[] = {
      {"no display", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"SWAYSOCK", "/run/user/7/sway.sock"}}, nullptr},
      {"empty display variables", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, nullptr},
      {"an X server", {{"DISPLAY", ":82"}}, R"({"DISPLAY":":82"})"},
      {"a Wayland name resolved against the runtime directory",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       R"({"WAYLAND_DISPLAY":"/run/user/7/wayland-1","XDG_CURRENT_DESKTOP":"KDE","XDG_RUNTIME_DIR":"/run/user/7"})"},
      {"an absolute Wayland socket kept as it is",
       {{"WAYLAND_DISPLAY", "/tmp/w/wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
       R"({"WAYLAND_DISPLAY":"/tmp/w/wayland-9","XDG_RUNTIME_DIR":"/run/user/7"})"},
      {"sway with Xwayland",
       {{"WAYLAND_DISPLAY", "wayland-1"},
        {"XDG_RUNTIME_DIR", "/r"},
        {"DISPLAY", ":1"},
        {"SWAYSOCK", "/r/sway-ipc.sock"},
        {"XAUTHORITY", "/home/u/.Xauthority"}},
       R"({"DISPLAY":":1","SWAYSOCK":"/r/sway-ipc.sock","WAYLAND_DISPLAY":"/r/wayland-1","XAUTHORITY":"/home/u/.Xauthority","XDG_RUNTIME_DIR":"/r"})"},
      {"Hyprland",
       {{"WAYLAND_DISPLAY", "/r/wayland-1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc_1_2"}},
       R"({"HYPRLAND_INSTANCE_SIGNATURE":"abc_1_2","WAYLAND_DISPLAY":"/r/wayland-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Environment environment(c.environment);
    const auto session = shotlux::callerSession();
    if (c.expected == nullptr) {
      // The streamed text is evaluated only when the expectation fails, which means a session
      // exists, so the dereference is never reached on nullopt.
      EXPECT_FALSE(session.has_value()) << session->dump();
    } else {
      ASSERT_TRUE(session.has_value());
      // Parsing and dumping the expected text gives both sides the same formatting.
      EXPECT_EQ(session->dump(), JsonObject::parse(c.expected).dump());
    }
  }
}

TEST(CallerSession, ARelativeAuthorityFileCountsFromTheWorkingDirectory) {
  const TemporaryDirectory directory;
  const ScopedWorkingDirectory inside(directory.path());
  const Environment environment({{"DISPLAY", ":3"}, {"XAUTHORITY", "auth/cookie"}});
  const auto session = shotlux::callerSession();
  ASSERT_TRUE(session.has_value());
  // Nothing is created at auth/cookie, so the path must resolve without the file existing.
  EXPECT_EQ(session->at("XAUTHORITY"), directory / "auth/cookie");
}

}  // namespace
