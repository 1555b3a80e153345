// The main of test binaries that run a compositor: when started as root the
// whole binary (and all it starts) continues as the unprivileged user.

#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!testsupport::becomeUnprivileged()) {
    std::perror("cannot switch to the unprivileged user");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
