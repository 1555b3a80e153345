/*
 * Starts a child process in a process group of its own, feeds it through pipes and ends the whole
 * group again. The constructor makes the pipes and forks; the child arranges its descriptors,
 * gives up root and executes the program. The parent then asks running(), reads through readLine()
 * and ends it with stop(), which the destructor also calls. After a failed pipe or fork pid_ stays
 * below 0, and running() and stop() then neither signal nor wait.
 */
#include "Companion/Wayland/Gnome/testing/UserProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace companion::gnome::testing {
namespace {

// The pointers lead into `texts`, which must outlive the result unchanged; execve() finds the end
// of the list by the null.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

[[noreturn]] void becomeChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              int input, int output) {
  setpgid(0, 0);
  const int null = open("/dev/null", O_RDWR);
  dup2(input, STDIN_FILENO);
  dup2(output >= 0 ? output : null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  // Groups go first and the user id last: once the user id is no longer root's, the process may
  // not change its groups any more.
  if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(unprivilegedId, unprivilegedId, unprivilegedId) != 0 ||
                        setresuid(unprivilegedId, unprivilegedId, unprivilegedId) != 0)) {
    _exit(126);
  }
  auto args = pointers(argv);
  auto variables = pointers(environment);
  execve(args[0], args.data(), variables.data());
  _exit(127);
}

}  // namespace

uid_t testUser() { return getuid() == 0 ? unprivilegedId : getuid(); }

UserProcess::UserProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         bool captureOutput) {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0 || (captureOutput && pipe2(output, O_CLOEXEC) != 0)) return;
  pid_ = fork();
  if (pid_ == 0) becomeChild(argv, environment, input[0], output[1]);
  close(input[0]);
  input_ = input[1];
  if (captureOutput) {
    // The parent's copy of the write end must go, or read() would not report the end of the
    // output.
    close(output[1]);
    output_ = output[0];
  }
  if (pid_ < 0) closeInput();
}

UserProcess::~UserProcess() {
  stop();
  if (output_ >= 0) close(output_);
}

bool UserProcess::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string UserProcess::readLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buffered_.find('\n') == std::string::npos && output_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A line begun but not finished stays in buffered_ for the next call.
    if (left.count() <= 0) return {};
    pollfd watched{output_, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return {};
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = buffered_.find('\n');
  if (end == std::string::npos) return {};
  std::string line = buffered_.substr(0, end);
  buffered_.erase(0, end + 1);
  return line;
}

void UserProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void UserProcess::stop() {
  closeInput();
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // 0 means still running. The child's pid (collected now) and -1 (collected earlier by running())
  // both end the loop.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-pid_, SIGKILL);  // what it left behind in its group
  pid_ = -1;
}

}  // namespace companion::gnome::testing
