/*
 * Checks the pipe reader on real pipes: a transfer larger than the pipe's buffer, a peer that
 * closes too soon and a peer that falls silent.
 */
#include "Companion/Wayland/Kde/PipeReader.h"

#include "Platform/FileDescriptor.h"
#include "Platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <numeric>
#include <thread>

namespace companion::kde {
namespace {

// Only the read end is made non-blocking, as readExactly() requires; the write end blocks, so the
// writer thread waits for the reader whenever the pipe is full.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read.reset(ends[0]);
    write.reset(ends[1]);
    ::fcntl(read.get(), F_SETFL, O_NONBLOCK);
  }
  platform::FileDescriptor read, write;
};

TEST(PipeReader, ReadsMoreThanThePipeHoldsWhileThePeerWrites) {
  Pipe pipe;
  std::vector<std::uint8_t> sent(1 << 20);
  // The values wrap at 256, and 7000, the size of a write, is no multiple of that (remainder 88),
  // so a lost or repeated chunk would shift the pattern and show.
  std::iota(sent.begin(), sent.end(), 0);
  std::thread writer([&] {
    for (std::size_t done = 0; done < sent.size();) {
      const ssize_t n = ::write(pipe.write.get(), sent.data() + done, std::min<std::size_t>(sent.size() - done, 7000));
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  std::vector<std::uint8_t> got;
  EXPECT_EQ(readExactly(pipe.read.get(), sent.size(), got, platform::Deadline::after(std::chrono::seconds(10))),
            PipeRead::complete);
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(PipeReader, APeerThatStopsEarlyOrGoesSilentEndsTheRead) {
  {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write.get(), "abc", 3), 3);
    // Closing the only write end makes the reader see the end of the data after three bytes.
    pipe.write.reset();
    std::vector<std::uint8_t> got;
    EXPECT_EQ(readExactly(pipe.read.get(), 10, got, platform::Deadline::after(std::chrono::seconds(10))),
              PipeRead::endedEarly);
  }
  {
    Pipe pipe;  // the write end stays open and nothing comes
    ASSERT_EQ(::write(pipe.write.get(), "abc", 3), 3);
    std::vector<std::uint8_t> got;
    const double start = platform::monotonicSeconds();
    EXPECT_EQ(readExactly(pipe.read.get(), 10, got, platform::Deadline::after(std::chrono::milliseconds(200))),
              PipeRead::timedOut);
    const double waited = platform::monotonicSeconds() - start;
    // The lower bound shows that the reader waited for the missing bytes instead of giving up at
    // the first empty read.
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 5) << "bounded by the deadline";
  }
}

}  // namespace
}  // namespace companion::kde
