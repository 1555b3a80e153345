#include "Platform/Processes.h"

#include "Platform/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Up to `limit` bytes of a small /proc file; nullopt when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string content(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd.get(), content.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  bool detach() {
    sigset_t everySignal;
    sigset_t noSignal;
    ::sigfillset(&everySignal);
    ::sigemptyset(&noSignal);
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    return ::posix_spawnattr_setflags(&attributes_, flags) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes_, &everySignal) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &noSignal) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
           // Nothing of the caller's: a pipe it holds open would keep the caller's reader
           // waiting, and its working directory would stay busy, for as long as the child runs.
           ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
           ::posix_spawn_file_actions_addchdir_np(&actions_, "/") == 0;
  }

  bool spawn(const std::string& path) {
    std::string argument0 = path;
    char* argv[] = {argument0.data(), nullptr};
    pid_t child = 0;
    return ::posix_spawn(&child, path.c_str(), &actions_, &attributes_, argv, environ) == 0;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

}  // namespace

bool spawnDetached(const std::string& path) {
  SpawnSettings settings;
  return settings.detach() && settings.spawn(path);
}

std::optional<std::string> rawProgramName() {
  // The first field ends at the first NUL; a program name longer than this is no path we could use.
  constexpr std::size_t longestRead = 65536;
  auto cmdline = readSmallFile("/proc/self/cmdline", longestRead);
  if (!cmdline) return std::nullopt;
  const std::size_t end = cmdline->find('\0');
  if (end != std::string::npos) {
    cmdline->resize(end);
  } else if (cmdline->size() == longestRead) {
    return std::nullopt;
  }
  return cmdline;
}

}  // namespace platform
