#pragma once
// Programs a test starts (servers, window managers, real X clients), each
// stopped by its process id.

#include <sys/types.h>

#include <string>
#include <vector>

namespace companion::testing {

// Starts the program (searched in PATH) with standard input and output on
// /dev/null; descriptors without close-on-exec are inherited. An empty
// environment means ours. Returns -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// Sends `signal`, waits up to 3 s, then kills: a program busy with a server
// that is going away may never act on SIGTERM, and the suite must not hang on
// it. Sets `pid` to -1.
void terminate(pid_t& pid, int signal);

// A program that runs as long as the object lives.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
      : pid_(spawn(arguments, environment)) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Still running (not yet ended and reaped).
  bool running();

 private:
  pid_t pid_;
};

}  // namespace companion::testing
