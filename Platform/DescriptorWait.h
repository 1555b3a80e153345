#pragma once
// One bounded wait on one file descriptor: how every peer behind a socket or
// a pipe is waited for, so that a silent peer costs a deadline, never a hang.

#include "Platform/Deadline.h"

namespace platform {

enum class DescriptorWait {
  ready,     // an event asked for, or a hang-up or error that the next read or write reports
  timedOut,  // the deadline passed first
  failed,    // poll() failed (errno tells why) or `fd` is not open (errno is EBADF)
};

// Waits for `events` (POLLIN, POLLOUT…) on `fd` until `deadline`. Looks once even when the deadline has already
// passed, so that what is there already counts; a signal or an early
// wake-up before the deadline only makes it wait again.
DescriptorWait waitForDescriptor(int fd, short events, Deadline deadline);

}  // namespace platform
