// The main of test binaries that run a compositor: sway refuses to run as
// root, and a companion runs as a user, so when started as root the whole
// binary (and all it starts) continues as the unprivileged user 65534.

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (::geteuid() == 0) {
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      std::perror("cannot switch to uid 65534");
      return 1;
    }
    ::setenv("HOME", "/nonexistent", 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
