#include "Companion/Wayland/Hyprland/HyprlandIpc.h"

#include "Platform/Deadline.h"
#include "Platform/DescriptorWait.h"
#include "Platform/FileDescriptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace companion::hyprland {
namespace {

constexpr std::size_t answerLimit = 64 << 20;  // far above any window list

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool waitFor(int fd, short events, platform::Deadline deadline) {
  return platform::waitForDescriptor(fd, events, deadline) == platform::DescriptorWait::ready;
}

}  // namespace

std::string requestSocketPath(const std::string& runtimeDirectory, const std::string& signature) {
  const std::string current = runtimeDirectory + "/hypr/" + signature + "/.socket.sock";
  const std::string earlier = "/tmp/hypr/" + signature + "/.socket.sock";
  if (runtimeDirectory.empty() || (::access(current.c_str(), F_OK) != 0 && ::access(earlier.c_str(), F_OK) == 0)) {
    return earlier;
  }
  return current;
}

std::optional<std::string> askHyprland(const std::string& socketPath, const std::string& request, double timeout,
                                       std::string& error) {
  const auto deadline = platform::Deadline::after(std::chrono::duration<double>(timeout));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    error = "the path of Hyprland's socket is too long: " + socketPath;
    return std::nullopt;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0 || (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                           errno != EINPROGRESS && errno != EAGAIN)) {
    error = "cannot reach Hyprland at " + socketPath + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!waitFor(socket.get(), POLLOUT, deadline)) break;
    const ssize_t wrote = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno != EAGAIN && errno != EINTR) break;
    if (wrote > 0) sent += static_cast<std::size_t>(wrote);
  }
  std::string answer;
  while (sent == request.size() && waitFor(socket.get(), POLLIN, deadline)) {
    char chunk[16384];
    const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got == 0) return answer;  // Hyprland closes once it has answered
    if (got < 0 && errno != EAGAIN && errno != EINTR) break;
    if (got > 0) answer.append(chunk, static_cast<std::size_t>(got));
    if (answer.size() > answerLimit) break;
  }
  error = "Hyprland did not answer \"" + request + "\" in time";
  return std::nullopt;
}

}  // namespace companion::hyprland
