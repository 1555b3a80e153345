#pragma once
// The programs a test starts (servers, compositors, window managers, test
// windows, real clients), each owned by one object and stopped by its
// process id; and the unprivileged user that compositors and their clients
// want when the tests run as root.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// uid and gid 65534 (nobody).
inline constexpr uid_t unprivilegedId = 65534;
// Who the unprivileged processes run as: 65534 under root, else ourselves.
uid_t unprivilegedUser();
// For a whole test binary: continues as 65534 when running as root, and
// forgets the caller's session (display, bus, runtime directory), so that a
// fixture's own servers are the only ones its tests reach. False when the
// user cannot be switched.
bool becomeUnprivileged();

struct ProcessOptions {
  std::vector<std::string> environment = {};  // exactly these variables; empty: ours
  bool inputPipe = false;                     // standard input a pipe until closeInput() or stop(), else /dev/null
  bool outputPipe = false;                    // standard output a pipe read through readLine()
  std::string log = {};                       // standard error appended to this file, else /dev/null
  bool outputToLog = false;                   // without outputPipe: standard output to the log too, else /dev/null
  bool ownGroup = false;                      // leads a process group of its own: stop() ends what it started too
  bool unprivileged = false;                  // as unprivilegedUser()
  bool diesWithUs = false;                    // killed when the test process ends, however it ends
};

// Descriptors without close-on-exec are inherited (e.g. Xvfb's -displayfd).
class Process {
 public:
  Process() = default;
  // The program is searched in our PATH unless it names a path.
  explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  // A fork of this program that runs `body` and ends with what it returns
  // (a fake server of another user, say).
  explicit Process(const std::function<int()>& body, const ProcessOptions& options = {});
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Not yet ended (reaped once it has).
  bool running();
  // Its exit status once it ends within `timeout`; nullopt if it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // One line of its output without the line feed; empty once `timeout`
  // passed or the output ended. A zero timeout takes only what has arrived.
  std::string readLine(std::chrono::milliseconds timeout);
  void closeInput();

  // Closes its input and sends `signal` (to its group when it leads one),
  // then SIGKILL when it has not ended 3 s later: a server busy with a peer
  // that is going away may never act on SIGTERM, and a suite must not hang.
  void stop(int signal = SIGTERM);

 private:
  void start(const ProcessOptions& options, const std::function<int()>& child);
  void release();

  pid_t pid_ = -1;
  bool ownGroup_ = false;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// A process of the unprivileged user listening on a Unix socket it binds at
// `path` (so the socket is that user's), handing each connection it accepts
// to `serve`; without `serve` it accepts none. Not started() unless it
// listens within 10 s.
Process listenAsUnprivileged(const std::string& path, const std::function<void(int connection)>& serve = {});

}  // namespace testsupport
