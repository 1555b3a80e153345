/*
 * Finds Hyprland's request socket and carries out one exchange over it. requestSocketPath picks
 * between two places by what exists on disk; askHyprland takes such a path, connects without
 * blocking and checks who is at the other end before it sends a byte. The same deadline goes to
 * each wait, so connecting, sending and reading share one time limit.
 */
#include "Companion/Wayland/Hyprland/HyprlandIpc.h"

#include "Platform/DescriptorWait.h"
#include "Platform/FileDescriptor.h"
#include "Platform/TrustedPath.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace companion::hyprland {
namespace {

using platform::Deadline;
using platform::failure;
using platform::Result;

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool waitFor(int fd, short events, Deadline deadline) {
  return platform::waitForDescriptor(fd, events, deadline) == platform::DescriptorWait::ready;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

Result<std::string> requestSocketPath(const std::string& runtimeDirectory, const std::string& signature) {
  TRY(platform::checkPathComponent(signature, "HYPRLAND_INSTANCE_SIGNATURE"));
  const std::string current = runtimeDirectory + "/hypr/" + signature + "/.socket.sock";
  const std::string earlier = "/tmp/hypr/" + signature + "/.socket.sock";
  // With neither socket present the current place is still the answer. An empty runtime directory
  // would turn the path into one under /hypr, so that case goes straight to the checks on /tmp.
  if (!runtimeDirectory.empty() && (exists(current) || !exists(earlier))) return current;
  // /tmp is everyone's: there anyone could have made hypr/SIGNATURE first.
  if (auto trusted = platform::checkOwnedByUser(earlier); !trusted && exists(earlier)) {
    return failure("Hyprland's socket " + earlier + " is not used: " + trusted.error().message);
  }
  return earlier;
}

Result<std::string> askHyprland(const std::string& socketPath, const std::string& request, Deadline deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps one byte for the terminating zero, which comes from the zeroed struct: where
  // sun_path has 108 bytes, as on Linux, the longest path taken is 107.
  if (socketPath.size() >= sizeof address.sun_path) {
    return failure("the path of Hyprland's socket is too long: " + socketPath);
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0 || (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                           errno != EINPROGRESS && errno != EAGAIN)) {
    return failure("cannot reach Hyprland at " + socketPath + ": " + std::strerror(errno));
  }
  const std::string late = "Hyprland did not answer \"" + request + "\" in time";
  if (!waitFor(socket.get(), POLLOUT, deadline)) return failure(late);
  if (auto peer = platform::checkPeerIsUser(socket.get()); !peer) {
    return failure("Hyprland's socket " + socketPath + " is not used: " + peer.error().message);
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here; a SIGPIPE would by default end
    // the process. send may take just part of the request, so `sent` marks where the next call
    // goes on.
    const ssize_t wrote = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      return failure("Hyprland did not take the request \"" + request + "\": " + std::strerror(errno));
    } else if (!waitFor(socket.get(), POLLOUT, deadline)) {
      return failure(late);
    }
  }
  std::string answer;
  while (waitFor(socket.get(), POLLIN, deadline)) {
    char chunk[65536];
    const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got == 0) return answer;  // Hyprland closes once it has answered
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
      return failure("Hyprland broke off its answer to \"" + request + "\": " + std::strerror(errno));
    }
    if (got > 0) answer.append(chunk, static_cast<std::size_t>(got));
    // Checked after each chunk, so the buffer passes the limit by at most 65536 bytes before this
    // gives up. An answer of exactly the limit is still accepted.
    if (answer.size() > largestHyprlandAnswer) {
      return failure("Hyprland's answer to \"" + request + "\" is larger than the " +
                     std::to_string(largestHyprlandAnswer >> 20) + " MiB the companion reads");
    }
  }
  // A wait failed before the peer closed. What had arrived is dropped, since without the close
  // nothing shows that the answer is whole.
  return failure(late);
}

}  // namespace companion::hyprland
