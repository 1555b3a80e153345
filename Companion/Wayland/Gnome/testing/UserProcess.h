#pragma once
// Processes a test starts as an unprivileged user (uid and gid 65534 when
// the test runs as root; else as the test's own user), each leading a
// process group of its own, so that stopping it also ends what it started.

#include <sys/types.h>

#include <string>
#include <vector>

namespace companion::gnome::testing {

inline constexpr uid_t unprivilegedId = 65534;

// The user the processes run as: 65534 under root, else ourselves.
uid_t testUser();

class UserProcess {
 public:
  // Starts `argv` with exactly `environment`. Standard input is a pipe kept
  // open until stop() (or closeInput()), standard output a pipe read through
  // readLine() when `captureOutput`, else /dev/null like standard error.
  UserProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              bool captureOutput = false);
  ~UserProcess();
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // One line of its output without the line feed; empty once `timeoutMs` passed or the output ended.
  std::string readLine(int timeoutMs);
  void closeInput();
  // SIGTERM to its group, SIGKILL after 3 s; waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace companion::gnome::testing
