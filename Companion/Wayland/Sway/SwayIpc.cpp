#include "Companion/Wayland/Sway/SwayIpc.h"

#include "Platform/DescriptorWait.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace companion::sway {
namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 8;
constexpr std::uint32_t largestReply = 64u << 20;

// False on a timeout and on a failed poll alike: either way the request has failed.
bool waitFor(int fd, short events, wayland::Deadline deadline) {
  return platform::waitForDescriptor(fd, events, deadline) == platform::DescriptorWait::ready;
}

bool sendAll(int fd, const std::string& bytes, wayland::Deadline deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

enum class Received { all, closed, failed };

Received receiveAll(int fd, char* into, std::size_t size, wayland::Deadline deadline) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, into + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return got == 0 ? Received::closed : Received::failed;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!waitFor(fd, POLLIN, deadline)) return Received::failed;
    } else {
      return Received::failed;
    }
  }
  return Received::all;
}

std::uint32_t readWord(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);  // the host's byte order, as sway writes it
  return word;
}

}  // namespace

bool SwayIpc::connect(wayland::Deadline deadline, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    error = "the sway IPC socket path is not usable: \"" + path_ + "\"";
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size());
  socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_.valid()) {
    error = std::string("cannot make a socket for sway IPC: ") + std::strerror(errno);
    return false;
  }
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) {
      error = "cannot connect to sway IPC at " + path_ + ": " + std::strerror(errno);
      socket_.reset();
      return false;
    }
    int failure = 0;
    socklen_t length = sizeof failure;
    if (!waitFor(socket_.get(), POLLOUT, deadline) ||
        ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
      error = "cannot connect to sway IPC at " + path_ + ": " + (failure != 0 ? std::strerror(failure) : "timed out");
      socket_.reset();
      return false;
    }
  }
  return true;
}

std::optional<std::string> SwayIpc::request(IpcMessage type, const std::string& payload, wayland::Deadline deadline,
                                            std::string& error) {
  const bool fresh = !socket_.valid();
  if (fresh && !connect(deadline, error)) return std::nullopt;
  std::optional<std::string> reply = exchange(type, payload, deadline, error);
  if (!reply && !fresh && closedByPeer_) {
    // sway closed a connection we kept from an earlier request (e.g. it restarted): once more, anew.
    if (!connect(deadline, error)) return std::nullopt;
    reply = exchange(type, payload, deadline, error);
  }
  return reply;
}

std::optional<std::string> SwayIpc::exchange(IpcMessage type, const std::string& payload, wayland::Deadline deadline,
                                             std::string& error) {
  closedByPeer_ = false;
  std::string message(magic, sizeof magic);
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(type)};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  char replyHeader[headerSize];
  if (!sendAll(socket_.get(), message, deadline)) {
    socket_.reset();
    closedByPeer_ = errno == EPIPE || errno == ECONNRESET;
    error = "sway IPC did not take the request";
    return std::nullopt;
  }
  const Received received = receiveAll(socket_.get(), replyHeader, headerSize, deadline);
  if (received != Received::all || std::memcmp(replyHeader, magic, sizeof magic) != 0) {
    socket_.reset();
    closedByPeer_ = received == Received::closed;
    error = closedByPeer_ ? "sway closed its IPC connection" : "sway IPC did not answer in time";
    return std::nullopt;
  }
  const std::uint32_t length = readWord(replyHeader + sizeof magic);
  const std::uint32_t replyType = readWord(replyHeader + sizeof magic + 4);
  if (length > largestReply || replyType != static_cast<std::uint32_t>(type)) {
    socket_.reset();
    error = "sway IPC answered something else than what was asked";
    return std::nullopt;
  }
  std::string body(length, '\0');
  if (length > 0 && receiveAll(socket_.get(), body.data(), length, deadline) != Received::all) {
    socket_.reset();
    error = "sway IPC did not answer in time";
    return std::nullopt;
  }
  return body;
}

bool SwayIpc::subscribe(const std::string& events, wayland::Deadline deadline, std::string& error) {
  const std::optional<std::string> reply = request(IpcMessage::subscribe, events, deadline, error);
  if (!reply) return false;
  if (reply->find("true") == std::string::npos) {
    error = "sway refused to send the events " + events;
    return false;
  }
  return true;
}

std::optional<int> SwayIpc::takeEvents() {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return std::nullopt;
    break;
  }
  int complete = 0;
  while (pending_.size() >= headerSize) {
    if (std::memcmp(pending_.data(), magic, sizeof magic) != 0) return std::nullopt;
    const std::size_t length = readWord(pending_.data() + sizeof magic);
    if (pending_.size() < headerSize + length) break;
    pending_.erase(0, headerSize + length);
    ++complete;
  }
  return complete;
}

}  // namespace companion::sway
