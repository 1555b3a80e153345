/*
 * Runs the wait on real pipes and checks both its result and how long it took. The cases cover a
 * descriptor that is ready at once, one that becomes ready during the wait, a silent one, a signal
 * in the middle and a closed descriptor. Lower time bounds show that it really waited, and upper
 * ones that it did not sit out a deadline for nothing.
 */
#include "Platform/DescriptorWait.h"

#include "Platform/FileDescriptor.h"
#include "Platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::DescriptorWait;
using platform::waitForDescriptor;
using Seconds = std::chrono::duration<double>;
using platform::Deadline;

constexpr double generous = 5.0;  // for what is ready at once or soon

// When pipe2() fails both ends stay unset, which is why the tests assert that the reading end is
// valid before they use it.
struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      reading.reset(ends[0]);
      writing.reset(ends[1]);
    }
  }
  platform::FileDescriptor reading, writing;
};

double secondsFrom(double start) { return platform::monotonicSeconds() - start; }

TEST(DescriptorWait, ReadyAtOnceForWhatIsThereAlready) {
  struct Case {
    const char* what;
    bool written, writerClosed, onWritingEnd;
    double deadlineFromNow;
  };
  const Case cases[] = {
      {"bytes to read", true, false, false, generous},
      {"bytes to read, deadline already passed", true, false, false, -1},
      {"room to write", false, false, true, generous},
      {"a hang-up, for the read to report", false, true, false, generous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    ASSERT_TRUE(pipe.reading.valid());
    if (c.written) {
      ASSERT_EQ(::write(pipe.writing.get(), "x", 1), 1);
    }
    if (c.writerClosed) pipe.writing.reset();
    const int fd = c.onWritingEnd ? pipe.writing.get() : pipe.reading.get();
    const short events = c.onWritingEnd ? POLLOUT : POLLIN;
    const double start = platform::monotonicSeconds();
    EXPECT_EQ(waitForDescriptor(fd, events, Deadline::after(Seconds(c.deadlineFromNow))), DescriptorWait::ready);
    EXPECT_LT(secondsFrom(start), 1.0);
  }
}

TEST(DescriptorWait, ReadyOnceAnotherThreadWrites) {
  Pipe pipe;
  ASSERT_TRUE(pipe.reading.valid());
  std::thread writer([&pipe] {
    // The pause lets the main thread enter its wait first. It may begin before the start time is
    // read, so the check below asks for only 0.05 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(pipe.writing.get(), "x", 1);
  });
  const double start = platform::monotonicSeconds();
  const DescriptorWait result = waitForDescriptor(pipe.reading.get(), POLLIN, Deadline::after(Seconds(generous)));
  const double waited = secondsFrom(start);
  // Joined before the checks, because the thread uses the pipe and a std::thread destroyed
  // unjoined ends the program.
  writer.join();
  EXPECT_EQ(result, DescriptorWait::ready);
  EXPECT_GE(waited, 0.05) << "it waited for the write";
  EXPECT_LT(waited, generous - 1);
}

TEST(DescriptorWait, TimesOutAtTheDeadline) {
  Pipe pipe;
  ASSERT_TRUE(pipe.reading.valid());
  constexpr double timeout = 0.2;
  const double start = platform::monotonicSeconds();
  EXPECT_EQ(waitForDescriptor(pipe.reading.get(), POLLIN, Deadline::after(Seconds(timeout))), DescriptorWait::timedOut);
  // Exact, because the start was read before the deadline was made and a timeout is reported only
  // once the deadline has passed.
  EXPECT_GE(secondsFrom(start), timeout);
  EXPECT_LT(secondsFrom(start), timeout + 1.0);
}

// Atomic because the handler can interrupt the thread at any point.
std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

TEST(DescriptorWait, ASignalDoesNotCutTheWaitShort) {
  struct sigaction handler {};
  handler.sa_handler = countInterruption;  // no SA_RESTART: poll() ends with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &handler, &previous), 0);
  Pipe pipe;
  ASSERT_TRUE(pipe.reading.valid());
  // The signal is aimed at this very thread; one sent to the process could be delivered to the
  // other thread and leave poll() undisturbed.
  const pthread_t waiter = ::pthread_self();
  std::thread interrupter([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(waiter, SIGUSR2);
  });
  constexpr double timeout = 0.3;
  const double start = platform::monotonicSeconds();
  // The signal comes after about 50 ms, and the wait goes on with the roughly 250 ms left of its
  // 300.
  const DescriptorWait result = waitForDescriptor(pipe.reading.get(), POLLIN, Deadline::after(Seconds(timeout)));
  const double waited = secondsFrom(start);
  // The thread must be done before the old handler returns, since the default action of SIGUSR2
  // ends the process.
  interrupter.join();
  ::sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(result, DescriptorWait::timedOut);
  EXPECT_GE(waited, timeout);
}

TEST(DescriptorWait, FailsOnAClosedDescriptor) {
  Pipe pipe;
  ASSERT_TRUE(pipe.reading.valid());
  const int closed = pipe.reading.get();
  pipe.reading.reset();
  const double start = platform::monotonicSeconds();
  // Cleared so that the EBADF below can only come from the wait.
  errno = 0;
  EXPECT_EQ(waitForDescriptor(closed, POLLIN, Deadline::after(Seconds(generous))), DescriptorWait::failed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_LT(secondsFrom(start), 1.0) << "no wait on what is not there";
}

}  // namespace
