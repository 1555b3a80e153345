#pragma once
// A Unix socket that accepts connections and never answers: a peer that hangs.

#include "Platform/FileDescriptor.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

namespace companion::testing {

class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    bound_ = ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listening_.get(), 8) == 0;
  }
  bool bound() const { return bound_; }

 private:
  platform::FileDescriptor listening_;  // connections wait in its backlog, unanswered
  bool bound_ = false;
};

}  // namespace companion::testing
