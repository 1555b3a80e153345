/*
 * Plays the server end of i3-ipc on a Unix socket. FakeSway accepts clients on one thread and runs
 * the script for each on another, through a FakeSwayConnection that packs and unpacks messages.
 * Destruction raises a shared stop flag, shuts the sockets down to wake blocked calls and joins
 * the threads. answeringLikeSway supplies a script for the usual requests.
 */
#pragma once
// A stand-in for sway's IPC socket that tests script: each connection is
// served on a thread of its own, until the fake is destroyed.

#include "Platform/FileDescriptor.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace companion::sway::testing {

constexpr std::uint32_t versionMessage = 7, subscribeMessage = 2, treeMessage = 4;

class FakeSwayConnection {
 public:
  // Borrows both: the descriptor is not closed here, and the flag belongs to the FakeSway, which
  // outlives its serving threads.
  FakeSwayConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // For scripts that wait on something other than the socket: the destructor joins their threads,
  // so one that never looks here would block it.
  bool stopping() const { return stopping_; }
  // The next request: its type and payload; nullopt once the peer has gone.
  std::optional<std::pair<std::uint32_t, std::string>> read() {
    std::string header;
    // The header is 6 bytes of magic and two 32-bit words in host byte order, the payload's length
    // and then the type. A wrong magic also ends the reading.
    if (!readExactly(header, 14) || header.compare(0, 6, "i3-ipc") != 0) return std::nullopt;
    std::uint32_t words[2];
    std::memcpy(words, header.data() + 6, sizeof words);
    std::string payload;
    if (!readExactly(payload, words[0])) return std::nullopt;
    return std::pair(words[1], std::move(payload));
  }
  // An i3-ipc message whose header announces `length` (by default the payload's).
  bool send(std::uint32_t type, std::string_view payload, std::optional<std::uint32_t> length = std::nullopt) {
    // The payload is sent whole whatever `length` says, so a script can announce more or less than
    // it delivers.
    const std::uint32_t words[2] = {length.value_or(static_cast<std::uint32_t>(payload.size())), type};
    std::string message = "i3-ipc";
    message.append(reinterpret_cast<const char*>(words), sizeof words);
    message += payload;
    return sendRaw(message);
  }
  bool sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would end the test
      // process. One call may take only part of the bytes, hence the loop.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  // Size 0 succeeds without touching the socket, as for a request with no payload. The peer
  // closing midway counts as failure.
  bool readExactly(std::string& into, std::size_t size) {
    into.resize(size);
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::recv(fd_, into.data() + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
};

class FakeSway {
 public:
  using Script = std::function<void(FakeSwayConnection&)>;

  FakeSway(const std::string& path, Script script) : script_(std::move(script)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    bound_ = ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_.get(), 8) == 0;
    if (bound_) accepting_ = std::thread([this] { accept(); });
  }
  // The order matters. The flag makes a late connection be dropped, and the accepting thread is
  // joined before the lists are walked, so neither can still grow. Shutting the connections down
  // then wakes blocked reads. Joining under the lock cannot deadlock, since serving threads never
  // take it.
  ~FakeSway() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    std::lock_guard lock(mutex_);
    for (const platform::FileDescriptor& connection : connections_) ::shutdown(connection.get(), SHUT_RDWR);
    for (std::thread& serving : serving_) serving.join();
  }
  FakeSway(const FakeSway&) = delete;
  FakeSway& operator=(const FakeSway&) = delete;

  bool bound() const { return bound_; }

 private:
  void accept() {
    for (;;) {
      platform::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid() || stopping_) return;
      std::lock_guard lock(mutex_);
      const int fd = connection.get();
      // Kept open until destruction, so the number the serving thread holds cannot be reused for
      // another file meanwhile.
      connections_.push_back(std::move(connection));
      serving_.emplace_back([this, fd] {
        FakeSwayConnection served(fd, stopping_);
        script_(served);
        ::shutdown(fd, SHUT_RDWR);  // the script's end closes the connection, as far as the peer sees
      });
    }
  }

  // Shared by all serving threads, which may call it at once: state it captures needs its own
  // synchronization, like the atomic count in answeringLikeSway.
  Script script_;
  platform::FileDescriptor listener_;
  bool bound_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<platform::FileDescriptor> connections_;
  std::vector<std::thread> serving_;
  std::thread accepting_;
};

// Answers get_version, subscribe and get_tree (with `tree`) as sway does,
// counting the get_tree requests in `trees`; after a subscribe, `events` (if
// set) takes over the connection, as sway's events do.
inline FakeSway::Script answeringLikeSway(std::string tree, std::atomic<int>& trees,
                                          FakeSway::Script events = nullptr) {
  return [tree = std::move(tree), &trees, events = std::move(events)](FakeSwayConnection& connection) {
    while (auto request = connection.read()) {
      const std::uint32_t type = request->first;
      // Counted before the reply is sent, so a client that has its tree is already in the count.
      if (type == treeMessage) ++trees;
      const std::string reply = type == versionMessage     ? R"({"major":1,"minor":7,"patch":1})"
                                : type == subscribeMessage ? R"({"success":true})"
                                : type == treeMessage      ? tree
                                                           : R"([{"success":false}])";
      if (!connection.send(type, reply)) return;
      if (type == subscribeMessage && events) return events(connection);
    }
  };
}

}  // namespace companion::sway::testing
