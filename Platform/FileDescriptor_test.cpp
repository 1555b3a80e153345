/*
 * Checks that a descriptor is closed by its owner's destructor, or earlier through close(), by
 * asking the kernel about the bare number.
 */
#include "Platform/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace {

// Only EBADF means closed; another fcntl() error still counts as open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(FileDescriptor, ClosesOnceWhenItsOwnerEnds) {
  int fd = -1;
  {
    const platform::FileDescriptor owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = owned.get();
    ASSERT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));

  platform::FileDescriptor early(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  fd = early.get();
  EXPECT_EQ(early.close(), 0);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(early.get(), -1) << "nothing left to close at the end";
}

}  // namespace
