/*
 * Speaks sway's IPC protocol over a nonblocking Unix socket, where each message is a fixed header
 * and a body of the length it announces. A request connects if need be, sends, and reads the
 * reply, all against one deadline. A failed exchange closes the socket, since the rest of a late
 * or broken reply would otherwise be read as the start of the next. After subscribe the same
 * socket carries events, and takeEvents remembers between calls how far into one it has come.
 */
#include "Companion/Wayland/Sway/SwayIpc.h"

#include "Platform/DescriptorWait.h"
#include "Platform/TrustedPath.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace companion::sway {
namespace {

using platform::Deadline;
using platform::failure;
using platform::Result;

// An array of six characters without a closing zero, so that sizeof gives exactly the bytes sent.
constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The six magic bytes, then 4 for the body's length and 4 for the type: 14 in all.
constexpr std::size_t headerSize = sizeof magic + 8;

// False on a timeout and on a failed poll alike: either way the request has failed.
bool waitFor(int fd, short events, Deadline deadline) {
  return platform::waitForDescriptor(fd, events, deadline) == platform::DescriptorWait::ready;
}

bool sendAll(int fd, std::string_view bytes, Deadline deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE. Without it SIGPIPE would end
    // the process by default.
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

// The two closed states are kept apart because only a connection closed before any byte of the
// reply is worth a second try.
enum class Received { all, closedBefore, closedAmid, timedOut, failed };

// Appends `size` bytes to `into`, growing it only as they come.
Received receiveAll(int fd, std::string& into, std::size_t size, Deadline deadline) {
  const std::size_t start = into.size();
  char chunk[65536];
  while (into.size() - start < size) {
    // Never asks for more than is still missing, so bytes of a following message stay in the
    // socket. A `size` of 0 does not get here and counts as all received.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, size - (into.size() - start)), 0);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return into.size() == start ? Received::closedBefore : Received::closedAmid;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!waitFor(fd, POLLIN, deadline)) return Received::timedOut;
    } else {
      return Received::failed;
    }
  }
  return Received::all;
}

// Copied with memcpy because the word may start at any address: the length lies 6 bytes into the
// header.
std::uint32_t readWord(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);  // the host's byte order, as sway writes it
  return word;
}

}  // namespace

Result<void> SwayIpc::connect(Deadline deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that a closing zero still fits. `address` starts out
  // all zero, so copying the characters alone leaves it terminated.
  if (path_.empty() || path_.front() != '/' || path_.size() >= sizeof address.sun_path) {
    return failure("the sway IPC socket path is not usable: \"" + path_ + "\" (it must be an absolute path)");
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size());
  socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_.valid()) return failure(std::string("cannot make a socket for sway IPC: ") + std::strerror(errno));
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) {
      // Kept before the socket is closed, as closing may change errno and the message would then
      // name the wrong error.
      const int error = errno;
      socket_.reset();
      return failure("cannot connect to sway IPC at " + path_ + ": " + std::strerror(error));
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (!waitFor(socket_.get(), POLLOUT, deadline) ||
        ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      socket_.reset();
      return failure("cannot connect to sway IPC at " + path_ + ": " +
                     (error != 0 ? std::strerror(error) : "timed out"));
    }
  }
  // Checked once connected, so that a missing socket is reported as such;
  // nothing has been sent yet.
  auto trusted = platform::checkOwnedByUser(path_).and_then([&] { return platform::checkPeerIsUser(socket_.get()); });
  if (!trusted) {
    socket_.reset();
    return failure("cannot use sway IPC at " + path_ + ": " + trusted.error().message);
  }
  return {};
}

Result<std::string> SwayIpc::request(IpcMessage type, std::string_view payload, Deadline deadline) {
  // Remembers whether the socket is new. Only a kept one may have gone stale since the last
  // request, so a new connection that sway closes at once is reported and not tried again. The
  // second try shares the first one's deadline.
  const bool fresh = !socket_.valid();
  if (fresh) TRY(connect(deadline));
  Result<std::string> reply = exchange(type, payload, deadline);
  if (!reply && !fresh && closedByPeer_) {
    // sway closed a connection we kept from an earlier request (e.g. it restarted): once more, anew.
    TRY(connect(deadline));
    reply = exchange(type, payload, deadline);
  }
  return reply;
}

// Needs a connected socket and leaves it open only on success. closedByPeer_ tells request()
// whether a failure was a closed connection.
Result<std::string> SwayIpc::exchange(IpcMessage type, std::string_view payload, Deadline deadline) {
  closedByPeer_ = false;
  std::string message(magic, sizeof magic);
  // The length comes before the type. A getTree request without payload is just the 14 header
  // bytes, with length 0 and type 4.
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(type)};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  if (!sendAll(socket_.get(), message, deadline)) {
    // errno is still the one from the failed send, so it has to be read before the reset.
    closedByPeer_ = errno == EPIPE || errno == ECONNRESET;
    socket_.reset();
    return failure("sway IPC did not take the request");
  }
  std::string replyHeader;
  const Received received = receiveAll(socket_.get(), replyHeader, headerSize, deadline);
  if (received != Received::all) {
    socket_.reset();
    closedByPeer_ = received == Received::closedBefore;
    return failure(received == Received::closedBefore ? "sway closed its IPC connection"
                   : received == Received::closedAmid ? "sway closed its IPC connection in the middle of a reply"
                                                      : "sway IPC did not answer in time");
  }
  // After the 6 magic bytes the length takes bytes 6 to 9 and the type bytes 10 to 13.
  const std::uint32_t length = readWord(replyHeader.data() + sizeof magic);
  const std::uint32_t replyType = readWord(replyHeader.data() + sizeof magic + 4);
  // Checked before the length, so that text from some other server is reported as a wrong answer
  // and not as a reply of absurd size.
  if (std::memcmp(replyHeader.data(), magic, sizeof magic) != 0 || replyType != static_cast<std::uint32_t>(type)) {
    socket_.reset();
    return failure("sway IPC answered something else than what was asked");
  }
  // Refused before any of the body is read, so an absurd length costs neither memory nor time. The
  // limit is shifted right by 20 to print it in MiB: 64.
  if (length > largestSwayMessage) {
    socket_.reset();
    return failure("sway IPC announced a reply of " + std::to_string(length) + " bytes, more than the " +
                   std::to_string(largestSwayMessage >> 20) + " MiB the companion reads");
  }
  std::string body;
  // The header has already arrived, so a close counts as mid-reply here even when no byte of the
  // body came. A length of 0 gives an empty body without reading.
  switch (receiveAll(socket_.get(), body, length, deadline)) {
    case Received::all: return body;
    case Received::closedBefore:
    case Received::closedAmid:
      socket_.reset();
      return failure("sway closed its IPC connection in the middle of a reply (" + std::to_string(body.size()) +
                     " of " + std::to_string(length) + " bytes)");
    case Received::timedOut:
    case Received::failed: break;
  }
  socket_.reset();
  return failure("sway IPC did not answer in time");
}

Result<void> SwayIpc::subscribe(std::string_view events, Deadline deadline) {
  // The reply is only searched for the word true, so its spacing and other fields do not matter.
  TRY_ASSIGN(const std::string reply, request(IpcMessage::subscribe, events, deadline));
  if (reply.find("true") == std::string::npos) return failure("sway refused to send the events " + std::string(events));
  return {};
}

// Every byte belongs either to a header, collected in eventHeader_, or to a body, counted down in
// eventBodyLeft_. Both outlive the call, so an event may be split at any byte between two reads or
// two calls.
Result<int> SwayIpc::takeEvents() {
  char buffer[16384];
  std::size_t budget = eventBytesPerTake;
  int complete = 0;
  while (budget > 0) {
    // The smaller of buffer and remaining budget is asked for, so a call never goes over
    // eventBytesPerTake. What is left stays in the socket and keeps it readable.
    const ssize_t n = ::recv(socket_.get(), buffer, std::min(sizeof buffer, budget), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return failure("sway closed its IPC connection");
    budget -= static_cast<std::size_t>(n);
    std::string_view bytes(buffer, static_cast<std::size_t>(n));
    while (!bytes.empty()) {
      // With a body of 20000 bytes, a first read of 16384 gives 14 to the header and 16370 to the
      // body, and the other 3630 are skipped from the next read.
      if (eventBodyLeft_ > 0) {
        const std::size_t skipped = std::min(eventBodyLeft_, bytes.size());
        eventBodyLeft_ -= skipped;
        bytes.remove_prefix(skipped);
        if (eventBodyLeft_ == 0) ++complete;
        continue;
      }
      // Takes just what the header still lacks. If 9 bytes came before, only 5 are taken now and
      // the rest is left for the body.
      const std::size_t taken = std::min(headerSize - eventHeader_.size(), bytes.size());
      eventHeader_.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (eventHeader_.size() < headerSize) break;
      if (std::memcmp(eventHeader_.data(), magic, sizeof magic) != 0) {
        return failure("sway sent something that is not an IPC event");
      }
      const std::uint32_t length = readWord(eventHeader_.data() + sizeof magic);
      if (length > largestSwayMessage) {
        return failure("sway announced an IPC event of " + std::to_string(length) + " bytes, more than the " +
                       std::to_string(largestSwayMessage >> 20) + " MiB the companion reads");
      }
      eventHeader_.clear();
      eventBodyLeft_ = length;
      // An event without a body never enters the skipping branch above, so it has to be counted
      // here.
      if (length == 0) ++complete;
    }
  }
  return complete;
}

}  // namespace companion::sway
