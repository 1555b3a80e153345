/*
 * Runs requestedSessionFacts on real sockets, links and directories made below a scratch
 * directory. outcome folds each result into one string, the session's name or the refusal, so a
 * single table pins the resolved paths and the wording together. Refusing a socket for its owner
 * has a test of its own, because only root can set that up.
 */
#include "Companion/Session/RequestedSession.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace companion {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket at `path`, closed with the test.
class Socket {
 public:
  // Binding is what creates the socket file, and that is enough here: the checks look at the file
  // and the tests connect to nothing.
  explicit Socket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the name stays terminated. A longer
    // path would be cut and the socket bound under another name, so scratch paths have to be
    // short.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  }
  ~Socket() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

 private:
  int fd_;
};

// The "ok " prefix keeps a served session from being mistaken for a refusal, whose message can
// also start with a variable's name.
std::string outcome(const SessionVariables& variables) {
  const auto facts = requestedSessionFacts(variables);
  return facts ? "ok " + sessionName(*facts) : facts.error().message;
}

TEST(RequestedSession, ServesOnlySocketsOfTheUsersOwnInDirectoriesNoOneElseCanChange) {
  const TemporaryDirectory root;
  // The expected names are built from this path while the code returns real paths, so the two
  // agree only if the scratch directory's own path contains no links.
  const std::string runtime = root / "run";
  fs::create_directory(runtime);
  // Sets the mode regardless of the umask. With a umask of 002 the directory would be 0775, and
  // the Hyprland case would be refused for the group's write bit.
  fs::permissions(runtime, fs::perms::owner_all);
  const Socket wayland(runtime + "/wayland-1");
  const Socket sway(runtime + "/sway-ipc.sock");
  fs::create_symlink(runtime + "/wayland-1", root / "link-to-wayland");
  std::ofstream(runtime + "/plain") << "x";
  const std::string shared = root / "shared";
  // The mode is opened up afterwards because the umask takes bits away from a directory as it is
  // created.
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0777);  // no sticky bit: anyone can swap what is in it
  // The socket belongs to the user running the test, so the directory's mode is the one thing left
  // to refuse it for.
  const Socket planted(shared + "/wayland-9");
  // The same layout requestedSessionFacts builds: the runtime directory, hypr, the signature, then
  // .socket.sock.
  fs::create_directories(runtime + "/hypr/abc");
  const Socket hypr(runtime + "/hypr/abc/.socket.sock");

  struct Case {
    const char* what;
    SessionVariables variables;
    std::string expected;
  };
  // Each refusal breaks one rule and keeps the rest valid, so its message shows which check fired.
  // The NUL case gives its length of 4 explicitly, because a string made from the bare literal
  // would end at ":1".
  const Case cases[] = {
      {"an X display", {{"DISPLAY", ":3"}}, "ok DISPLAY=:3"},
      {"an X display and its credentials", {{"DISPLAY", ":3"}, {"XAUTHORITY", "/home/u/.Xauthority"}},
       "ok DISPLAY=:3 XAUTHORITY=/home/u/.Xauthority"},
      {"a Wayland socket",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-1"}},
       "ok WAYLAND_DISPLAY=" + runtime + "/wayland-1"},
      {"a link resolves to the socket it names",
       {{"WAYLAND_DISPLAY", root / "link-to-wayland"}},
       "ok WAYLAND_DISPLAY=" + runtime + "/wayland-1"},
      {"sway",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-1"}, {"SWAYSOCK", runtime + "/sway-ipc.sock"}},
       "ok WAYLAND_DISPLAY=" + runtime + "/wayland-1"},
      {"Hyprland",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-1"},
        {"HYPRLAND_INSTANCE_SIGNATURE", "abc"},
        {"XDG_RUNTIME_DIR", runtime}},
       "ok WAYLAND_DISPLAY=" + runtime + "/wayland-1"},
      {"a runtime directory that is not there matters only to Hyprland",
       {{"DISPLAY", ":3"}, {"XDG_RUNTIME_DIR", root / "gone"}},
       "ok DISPLAY=:3"},
      {"no display",
       {{"XDG_CURRENT_DESKTOP", "sway"}},
       "the session names no display (neither WAYLAND_DISPLAY nor DISPLAY)"},
      {"a relative Wayland name",
       {{"WAYLAND_DISPLAY", "wayland-1"}},
       "WAYLAND_DISPLAY=wayland-1 is not an absolute path"},
      {"a missing socket",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-7"}},
       "WAYLAND_DISPLAY=" + runtime + "/wayland-7: No such file or directory"},
      {"a regular file",
       {{"SWAYSOCK", runtime + "/plain"}, {"DISPLAY", ":1"}},
       "SWAYSOCK=" + runtime + "/plain: not a socket"},
      {"a socket in a directory anyone can write to",
       {{"WAYLAND_DISPLAY", shared + "/wayland-9"}},
       "WAYLAND_DISPLAY=" + shared + "/wayland-9: other users can write to " + shared},
      {"a signature that climbs out of the runtime directory",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-1"},
        {"HYPRLAND_INSTANCE_SIGNATURE", "../abc"},
        {"XDG_RUNTIME_DIR", runtime}},
       "HYPRLAND_INSTANCE_SIGNATURE=../abc names no Hyprland instance below XDG_RUNTIME_DIR"},
      {"Hyprland below a runtime directory of anyone's",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-1"},
        {"HYPRLAND_INSTANCE_SIGNATURE", "abc"},
        {"XDG_RUNTIME_DIR", shared}},
       "XDG_RUNTIME_DIR=" + shared + ": other users can write to it"},
      {"an X display name with a path",
       {{"DISPLAY", "/tmp/.X11-unix/X0"}},
       "DISPLAY=/tmp/.X11-unix/X0 is not an X display name"},
      {"a relative authority file",
       {{"DISPLAY", ":1"}, {"XAUTHORITY", ".Xauthority"}},
       "XAUTHORITY=.Xauthority is not an absolute path"},
      {"a NUL character", {{"DISPLAY", std::string(":1\0x", 4)}}, "DISPLAY contains a NUL character"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.variables), c.expected) << c.what;
}

TEST(RequestedSession, ASocketOfAnotherUserIsRefused) {
  // Without root the chown below would fail, so the test is skipped instead of reported as broken.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  const TemporaryDirectory root;
  const Socket foreign(root / "wayland-0");
  // Only the socket changes hands; the directory still belongs to the user, so the refusal has to
  // come from the socket's owner.
  ASSERT_EQ(::chown((root / "wayland-0").c_str(), 65534, 65534), 0);
  // The path appears twice: checkedSocket quotes the variable in front, and the ownership check
  // names the path again in its own message.
  EXPECT_EQ(outcome({{"WAYLAND_DISPLAY", root / "wayland-0"}}),
            "WAYLAND_DISPLAY=" + (root / "wayland-0") + ": " + (root / "wayland-0") + " belongs to another user");
}

}  // namespace
}  // namespace companion
