/*
 * Exercises ResponseWatch against a real directory and real time. A second thread creates a file
 * or signals a descriptor while the test thread sits in wait(), and each test checks both the
 * returned reason and the elapsed time. Waits that should end early get ten seconds and must
 * finish in under five, which leaves slack for a slow machine.
 */
#include "ShotluxCLI/ResponseWatch.h"

#include "Platform/FileDescriptor.h"
#include "Platform/Files.h"
#include "tests/support/ScratchDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <chrono>
#include <thread>

namespace shotlux {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Does `action` on another thread after `delay`, while the test waits.
class Later {
 public:
  Later(std::chrono::milliseconds delay, std::function<void()> action)
      : thread_([delay, action = std::move(action)] {
          std::this_thread::sleep_for(delay);
          action();
        }) {}
  // Joining here keeps the action from outliving what it captured by reference, so a Later has to
  // be declared after those objects.
  ~Later() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(ResponseWatch, WakesWhenTheFileIsPutInPlaceAndNotForOthers) {
  TemporaryDirectory directory;
  ResponseWatch watch(directory.path().string(), "A.response.json");
  {
    const Later other(std::chrono::milliseconds(20),
                      [&] { EXPECT_TRUE(platform::writeFileAtomically(directory / "B.response.json", "{}")); });
    const auto start = Clock::now();
    EXPECT_EQ(watch.wait(std::chrono::milliseconds(300), -1), ResponseWatch::Wake::timeUp) << "another exchange's file";
    // Slightly under the 300 ms asked for, to tolerate rounding in the timers.
    EXPECT_GE(secondsSince(start), 0.29);
  }
  for (const bool atomically : {true, false}) {
    const std::string path = directory / "A.response.json";
    // Deletion is not among the watched events, so this does not wake the next wait.
    platform::removeFile(path);
    const Later answer(std::chrono::milliseconds(100), [&] {
      if (atomically) {
        EXPECT_TRUE(platform::writeFileAtomically(path, "{}"));
      } else {
        platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_EQ(::write(file.get(), "{}", 2), 2);
      }
    });
    const auto start = Clock::now();
    EXPECT_EQ(watch.wait(std::chrono::seconds(10), -1), ResponseWatch::Wake::fileArrived) << atomically;
    EXPECT_LT(secondsSince(start), 5.0) << "woken by the file, long before its time";
  }
}

TEST(ResponseWatch, ACancellationEndsTheWait) {
  TemporaryDirectory directory;
  ResponseWatch watch(directory.path().string(), "A.response.json");
  platform::FileDescriptor cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Adding 1 makes the eventfd's counter nonzero, which is what makes it readable to poll.
  const Later cancelling(std::chrono::milliseconds(50), [&] { ASSERT_EQ(::eventfd_write(cancel.get(), 1), 0); });
  const auto start = Clock::now();
  EXPECT_EQ(watch.wait(std::chrono::seconds(10), cancel.get()), ResponseWatch::Wake::cancelled);
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST(ResponseWatch, WithoutAWatchItSleepsTheWholeTime) {
  TemporaryDirectory directory;
  // The directory does not exist, so adding the watch fails, and with no cancel descriptor either
  // only the timeout can end the wait.
  ResponseWatch watch(directory / "missing", "A.response.json");
  const auto start = Clock::now();
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(200), -1), ResponseWatch::Wake::timeUp);
  EXPECT_GE(secondsSince(start), 0.19);
}

}  // namespace
}  // namespace shotlux
