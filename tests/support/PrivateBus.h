#pragma once
// A dbus-daemon of the test's own (a session-like bus on a socket in a
// temporary directory, with a directory of activatable services), stopped by
// its process id.

#include "tests/support/ScratchDirectory.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace private_bus_detail {

inline int connectTo(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(fd);
  return result;
}

}  // namespace private_bus_detail

// Lets in clients of its own user; `ready()` once it listens.
class PrivateBus {
 public:
  PrivateBus() {
    std::filesystem::create_directory(directory_.path() / "services");
    const std::string config = directory_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket()
                          << "</listen><auth>EXTERNAL</auth><servicedir>" << services()
                          << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    const std::string configArgument = "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", configArgument.c_str(), "--nofork", nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Activated services inherit these: none may hold the test runner's output open.
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = 0;
    // Up to 5 s for the daemon to listen.
    for (int tries = 0; pid_ != 0 && tries < 1000 && !ready_; ++tries) {
      ready_ = private_bus_detail::connectTo(socket()) == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() { stop(); }

  void stop() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool ready() const { return ready_; }
  std::string socket() const { return directory_ / "bus"; }
  std::string address() const { return "unix:path=" + socket(); }
  std::string services() const { return directory_ / "services"; }
  std::string path(const std::string& name) const { return directory_ / name; }

 private:
  TemporaryDirectory directory_;
  pid_t pid_ = 0;
  bool ready_ = false;
};
