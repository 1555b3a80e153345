#pragma once
// sway's IPC socket ($SWAYSOCK): one request, one reply, each bounded by a
// deadline and in size; and a connection that sway sends events to.

#include "Platform/Deadline.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace companion::sway {

enum class IpcMessage : std::uint32_t {
  runCommand = 0,
  getWorkspaces = 1,
  subscribe = 2,
  getOutputs = 3,
  getTree = 4,
  getVersion = 7
};

// Far above any real reply or event (a tree of a thousand windows is about a megabyte).
inline constexpr std::uint32_t largestSwayMessage = 64u << 20;
// What takeEvents reads at most a call, so that a flood of events leaves
// the caller time for its requests.
inline constexpr std::size_t eventBytesPerTake = 1u << 20;

class SwayIpc {
 public:
  // `socketPath` is used only when it is an absolute path to a socket the
  // user owns that no one else could have put in place, served by the user.
  explicit SwayIpc(std::string socketPath) : path_(std::move(socketPath)) {}

  // The reply's JSON text, or why not by `deadline`. Reconnects once when
  // the socket was closed since the last request.
  platform::Result<std::string> request(IpcMessage type, std::string_view payload, platform::Deadline deadline);

  // Turns this connection into one that sway sends the events named in
  // `events` (a JSON array, e.g. ["window"]) to.
  platform::Result<void> subscribe(std::string_view events, platform::Deadline deadline);
  // Readable when events have come (after subscribe); -1 while not connected.
  int fileDescriptor() const { return socket_.get(); }
  // Reads the events that have come, without waiting and at most
  // eventBytesPerTake bytes: how many were complete. A failure once sway has
  // closed the connection or sent what is no event (or one over
  // largestSwayMessage). Events are counted, not kept: what changed is read
  // from the tree.
  platform::Result<int> takeEvents();

 private:
  platform::Result<void> connect(platform::Deadline deadline);
  platform::Result<std::string> exchange(IpcMessage type, std::string_view payload, platform::Deadline deadline);

  std::string path_;
  platform::FileDescriptor socket_;
  bool closedByPeer_ = false;  // the last exchange failed because sway had closed the connection
  // The event being read: its header while incomplete, then how much of its body is still to skip.
  std::string eventHeader_;
  std::size_t eventBodyLeft_ = 0;
};

}  // namespace companion::sway
