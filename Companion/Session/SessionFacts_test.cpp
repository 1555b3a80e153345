/*
 * Exercises the socket search and the environment's Wayland display name against a scratch runtime
 * directory, with real Unix sockets bound in it, so no compositor has to run. The plain files
 * beside them show that the file type decides, not the name alone.
 */
#include "Companion/Session/SessionFacts.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace companion {
namespace {

// A listening socket at `path`, as a compositor leaves it.
void bindSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  // The copy leaves out the terminator; the zeroed address and the length check above keep the
  // path terminated.
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);  // the file stays, as after a compositor's crash: still a socket
}

TEST(SessionFacts, FindsTheWaylandSocketOfTheRuntimeDirectory) {
  TemporaryDirectory runtime;
  EXPECT_EQ(findWaylandSocket(runtime.path().string()), "");
  std::ofstream(runtime / "wayland-0") << "not a socket";
  bindSocket(runtime / "wayland-12");
  std::ofstream(runtime / "wayland-1.lock");
  EXPECT_EQ(findWaylandSocket(runtime.path().string()), "wayland-12");
  // Numbers are compared as numbers: as text, "wayland-12" would sort before "wayland-3".
  bindSocket(runtime / "wayland-3");
  EXPECT_EQ(findWaylandSocket(runtime.path().string()), "wayland-3") << "the lowest number";
  EXPECT_EQ(findWaylandSocket(""), "");
}

TEST(SessionFacts, WaylandDisplayComesFirstThenTheSocket) {
  TemporaryDirectory runtime;
  bindSocket(runtime / "wayland-5");
  ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
  {
    // No socket called wayland-9 exists here, so the variable's value is reported without looking
    // for one.
    ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-9");
    EXPECT_EQ(environmentFacts().waylandDisplay, "wayland-9");
  }
  ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_EQ(environmentFacts().waylandDisplay, "wayland-5");
}

}  // namespace
}  // namespace companion
