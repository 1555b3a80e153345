/*
 * Forks children, wires their standard streams and ends them. Both constructors go through
 * start(), which leaves pid_ at -1 on failure; a positive pid_ means a child not yet reaped, and
 * whatever reaps it sets pid_ back to -1. The destructor and move assignment go through release(),
 * which may therefore block while stop() waits for the child.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

// The pointers borrow from `texts`, which must outlive them unchanged; the closing null is what
// execve needs to find the end.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// What execvp would run, found before the fork (a child may only make
// async-signal-safe calls); the name itself when nothing is found.
std::string executablePath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty entry means the current directory: with PATH "/a::/b", program "x" is tried as
    // /a/x, ./x, then /b/x.
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

// Resetting to -1 makes a second call harmless, so stop() may follow closeInput().
void closeDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

uid_t unprivilegedUser() { return ::getuid() == 0 ? unprivilegedId : ::getuid(); }

bool becomeUnprivileged() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "SWAYSOCK",
                           "XAUTHORITY", "HYPRLAND_INSTANCE_SIGNATURE"}) {
    ::unsetenv(name);
  }
  if (::geteuid() != 0) return true;
  // The user goes last: once root is given up, groups can no longer be changed.
  if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 || ::setuid(unprivilegedId) != 0) return false;
  // A process that gave up root is not dumpable, which hides its /proc entry
  // (its executable's path) from its new user's other processes; KWin looks
  // there to see who asks for a screenshot.
  ::prctl(PR_SET_DUMPABLE, 1);
  ::setenv("HOME", "/nonexistent", 1);
  return true;
}

// Path, arguments and environment are all built before the fork, because allocating memory in the
// child is not async-signal-safe. An empty `argv` starts nothing.
Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) : ownGroup_(options.ownGroup) {
  if (argv.empty()) return;
  const std::string path = executablePath(argv.front());
  auto args = pointers(argv);
  auto variables = pointers(options.environment);
  char** envp = options.environment.empty() ? environ : variables.data();
  start(options, [&] {
    ::execve(path.c_str(), args.data(), envp);
    // Reached only when execve fails, since on success it does not return.
    return 127;
  });
}

Process::Process(const std::function<int()>& body, const ProcessOptions& options) : ownGroup_(options.ownGroup) {
  start(options, body);
}

void Process::start(const ProcessOptions& options, const std::function<int()>& child) {
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  if ((options.inputPipe && ::pipe2(input, O_CLOEXEC) != 0) ||
      (options.outputPipe && ::pipe2(output, O_CLOEXEC) != 0)) {
    // If the second pipe fails the first is already open; entries still at -1 are skipped.
    for (int fd : {input[0], input[1], output[0], output[1]}) closeDescriptor(fd);
    return;
  }
  const int log =
      options.log.empty() ? -1 : ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Taken before the fork: a parent that dies before the child's prctl would send no death signal,
  // and the changed getppid() reveals that.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child: a program's only async-signal-safe calls until exec.
    if (options.diesWithUs && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
    if (options.ownGroup) ::setpgid(0, 0);
    // The copies dup2 makes lack close-on-exec, so streams 0 to 2 survive the exec while the
    // original pipe and log descriptors close.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(options.inputPipe ? input[0] : null, STDIN_FILENO);
    ::dup2(options.outputPipe ? output[1] : options.outputToLog && log >= 0 ? log : null, STDOUT_FILENO);
    ::dup2(log >= 0 ? log : null, STDERR_FILENO);
    // When the test itself runs with a standard stream closed, `null` may be one of 0 to 2 and
    // must stay open.
    if (null > STDERR_FILENO) ::close(null);
    // Comes after the log was opened, so the log needs to be writable by the starting user only.
    // Exit code 126 marks a failed switch.
    if (options.unprivileged && ::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(unprivilegedId, unprivilegedId, unprivilegedId) != 0 ||
         ::setresuid(unprivilegedId, unprivilegedId, unprivilegedId) != 0)) {
      ::_exit(126);
    }
    ::_exit(child());
  }
  if (log >= 0) ::close(log);
  // The parent drops the child's ends; holding the output's write end would keep readLine() from
  // ever seeing the end of the output.
  closeDescriptor(input[0]);
  closeDescriptor(output[1]);
  input_ = input[1];
  output_ = output[0];
  if (pid_ < 0) release();
}

Process::~Process() { release(); }

// The source is left with -1 everywhere, so its destructor neither signals nor closes what moved
// here.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ownGroup_(other.ownGroup_),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      buffered_(std::move(other.buffered_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    ownGroup_ = other.ownGroup_;
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

void Process::release() {
  // Stopped before the output closes, so a child still writing as it shuts down does not hit a
  // broken pipe.
  stop();
  closeDescriptor(output_);
}

// Reaping here discards the status: a later wait() returns nullopt.
bool Process::running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

// The result is the raw waitpid status, to be decoded with WIFEXITED and the like: exit code 3
// arrives as 768, death by SIGKILL as 9. A zero timeout still checks once. It is also nullopt when
// there is no child to wait for.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Bytes past the line feed stay in buffered_ for the next call: after reading "a\nb\nc", the calls
// return "a", then "b" without reading again, and "c" waits for its line feed.
std::string Process::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffered_.find('\n') == std::string::npos && output_ >= 0) {
    // Clamped at 0 because poll takes a negative timeout as waiting forever.
    const auto left = std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd watched{output_, POLLIN, 0};
    // Polled once even when no time is left, so a zero timeout takes what has arrived.
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) {
      if (left == 0) return {};
      // A signal or a timeout with time left only leads to another round with the remaining time.
      continue;
    }
    char chunk[256];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) return {};
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = buffered_.find('\n');
  if (end == std::string::npos) return {};
  std::string line = buffered_.substr(0, end);
  buffered_.erase(0, end + 1);
  return line;
}

void Process::closeInput() { closeDescriptor(input_); }

void Process::stop(int signal) {
  // Comes first so that a program reading its input to the end can finish by itself.
  closeInput();
  if (pid_ <= 0) return;
  // A negative pid addresses the whole group. Computed now because wait() sets pid_ to -1 once the
  // child is reaped.
  const pid_t target = ownGroup_ ? -pid_ : pid_;
  ::kill(target, signal);
  if (!wait(std::chrono::seconds(3))) {
    ::kill(target, SIGKILL);
    // wait() timed out, so pid_ is still set; this blocks until the killed child is reaped, and
    // retries when a signal interrupts.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (ownGroup_) ::kill(target, SIGKILL);  // what it left behind in its group
  pid_ = -1;
}

// The child reports "listening" through its output pipe only after bind and listen succeeded, so a
// caller can connect as soon as this returns a started process.
Process listenAsUnprivileged(const std::string& path, const std::function<void(int connection)>& serve) {
  Process listener(
      [&] {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly shorter, so the zeroed address keeps a terminating null after the copied path.
        if (path.size() >= sizeof address.sun_path) return 1;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket, 8) != 0 || ::write(STDOUT_FILENO, "listening\n", 10) != 10) {
          return 1;
        }
        for (;;) {
          // The child stays alive to hold the socket open; connections wait in the backlog
          // unaccepted.
          if (!serve) {
            ::pause();
            continue;
          }
          const int connection = ::accept(socket, nullptr, nullptr);
          if (connection < 0) continue;
          // Connections are served one after another, and `serve` must leave closing to this loop.
          serve(connection);
          ::close(connection);
        }
      },
      {.outputPipe = true, .unprivileged = true});
  // Covers a timeout and a child that returned 1 alike; stop() sets pid_ to -1, so started() is
  // false.
  if (listener.readLine(std::chrono::seconds(10)) != "listening") listener.stop(SIGKILL);
  return listener;
}

}  // namespace testsupport
