/*
 * Starts real shell scripts through spawnDetached() and lets them report on themselves from
 * inside. A script writes its report to a temporary name and then renames it, so once the file
 * exists it is complete; the tests poll for it with eventually(), since spawnDetached() does not
 * wait for the program to finish. The started process is still a child of the test, which
 * therefore reaps it with waitpid. The last test compares rawProgramName() with the running
 * executable.
 */
#include "Platform/Processes.h"

#include "Platform/FilePath.h"
#include "Platform/Files.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Polls every 5 ms for up to 10 s. The check after the loop catches a condition that came true
// during the last pause.
template <typename Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Splits at the first "=", so a value may contain more of them. Lines without one are skipped, and
// a missing file gives an empty map.
std::map<std::string, std::string> readFacts(const std::string& path) {
  std::map<std::string, std::string> facts;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return facts;
}

// Writes the reporting script anew for each test, into a directory of the test's own.
class SpawnDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_ = directory_ / "facts";
    script_ = directory_ / "reporter";
    std::ofstream script(script_);
    // The descriptors are read first, before the braces redirect standard output to the report; $$
    // names the script's shell even inside $(...). Fields 1, 4 and 6 of /proc/PID/stat are the
    // process, its parent and its session; splitting on spaces finds them only because the
    // script's name has no space.
    script << "#!/bin/sh\n"
              "fds=$(for fd in 0 1 2; do echo \"fd$fd=$(readlink /proc/$$/fd/$fd)\"; done)\n"
              "{\n"
              "  set -- $(cat /proc/$$/stat)\n"
              "  echo \"pid=$1\"; echo \"parent=$4\"; echo \"session=$6\"\n"
              "  echo \"$fds\"\n"
              "  echo \"cwd=$(pwd -P)\"\n"
              "  echo \"variable=$SHOTLUX_SPAWN_TEST\"\n"
              "  echo \"blocked=$(sed -n 's/^SigBlk:\\t//p' /proc/$$/status)\"\n"
              "  echo \"ignored=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status)\"\n"
              "} > '"
           << facts_
           << ".tmp'\n"
              "mv '"
           << facts_ << ".tmp' '" << facts_ << "'\n";
    // Closed before it is run: the buffered text must reach the file, and Linux refuses to execute
    // a file that is open for writing.
    script.close();
    fs::permissions(script_, fs::perms::owner_all);
  }
  TemporaryDirectory directory_;
  std::string facts_;
  std::string script_;
};

TEST_F(SpawnDetached, StartsTheProgramInItsOwnSessionWithQuietStandardStreams) {
  const ScopedVariable variable("SHOTLUX_SPAWN_TEST", "inherited value");
  // Moves the test away from "/", so that the "/" reported below can only come from the spawn.
  const ScopedWorkingDirectory cwd(directory_.path());
  // What the caller blocks or ignores must not carry over into the companion.
  sigset_t blocked;
  sigset_t previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const auto previousHandler = std::signal(SIGUSR2, SIG_IGN);

  const bool started = platform::spawnDetached(script_);

  // Signal state is restored before the first ASSERT, which would leave the test early and pass
  // the changes on to later tests.
  std::signal(SIGUSR2, previousHandler);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return fs::exists(facts_); }));
  auto facts = readFacts(facts_);
  EXPECT_EQ(facts["session"], facts["pid"]) << "leads a session of its own";
  // A new session does not change the parent, so the child still reports this process.
  EXPECT_EQ(facts["parent"], std::to_string(::getpid()));
  EXPECT_EQ(facts["fd0"], "/dev/null");
  EXPECT_EQ(facts["fd1"], "/dev/null");
  EXPECT_EQ(facts["fd2"], "/dev/null");
  EXPECT_EQ(facts["cwd"], "/") << "the caller's directory stays free";
  EXPECT_EQ(facts["variable"], "inherited value");
  EXPECT_EQ(facts["blocked"], "0000000000000000");
  // The C library keeps its two internal real-time signals (32, 33) to itself.
  const unsigned long long standardSignals = (1ull << 31) - 1;
  // Bit n-1 stands for signal n, so the mask covers signals 1 to 31, among them the SIGUSR2
  // ignored above.
  EXPECT_EQ(std::stoull(facts["ignored"], nullptr, 16) & standardSignals, 0u) << facts["ignored"];
  ::waitpid(std::stoi(facts["pid"]), nullptr, 0);
}

TEST_F(SpawnDetached, KeepsNoDescriptorOfTheCallersBeyondTheStandardThree) {
  const std::string lingering = directory_ / "lingering";
  // exec keeps the process ID, so the number written is also that of the sleep that follows, and
  // the kill below reaches it.
  std::ofstream(lingering) << "#!/bin/sh\necho $$ > '" << facts_ << ".tmp'\nmv '" << facts_ << ".tmp' '" << facts_
                           << "'\nexec sleep 30\n";
  fs::permissions(lingering, fs::perms::owner_all);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);  // inheritable, as a caller's descriptor 3 is
  ASSERT_TRUE(platform::spawnDetached(lingering));
  ASSERT_TRUE(eventually([&] { return fs::exists(facts_); }));
  const pid_t child = std::stoi(*platform::readRegularFile(facts_, 64));
  ::close(pipe[1]);
  // With our own write end closed, POLLHUP appears at once if nobody else holds a copy. The child
  // must still be running for this to mean anything, hence its 30 s sleep.
  pollfd readEnd{pipe[0], POLLIN, 0};
  EXPECT_EQ(::poll(&readEnd, 1, 0), 1);
  EXPECT_TRUE(readEnd.revents & POLLHUP) << "the running child still holds the pipe's write end";
  ::close(pipe[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(SpawnDetached, ReportsAProgramThatCannotStart) {
  EXPECT_FALSE(platform::spawnDetached(directory_ / "missing"));
  // Takes away the execute permission that SetUp gave, leaving a script that exists but cannot be
  // run.
  fs::permissions(script_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(platform::spawnDetached(script_));
  // A directory cannot be executed as a program, even with its execute bits set.
  EXPECT_FALSE(platform::spawnDetached(directory_.path().string()));
}

TEST(RawProgramName, IsWhatThisProgramWasStartedAs) {
  const auto name = platform::rawProgramName();
  ASSERT_TRUE(name);
  ASSERT_FALSE(name->empty());
  // The program may have been started by a relative path or through a link, so the name is
  // resolved before it is compared with the kernel's record.
  EXPECT_EQ(platform::resolveSymbolicLinks(*name), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
