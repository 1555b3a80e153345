#pragma once
// One client's session: the lifecycle (initialize first), the methods, and
// the tool calls in flight, each on a thread of its own so that pings,
// further calls and cancellations are answered meanwhile.

#include "ShotluxMCP/JsonRpc.h"
#include "ShotluxMCP/LineReader.h"
#include "ShotluxMCP/ToolCalls.h"

#include "Platform/FileDescriptor.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace shotlux::mcp {

// Calls beyond this many at once are refused: each holds a thread and an
// exchange with the companion, which serves one request at a time anyway.
inline constexpr std::size_t maxCallsInFlight = 16;

inline constexpr std::string_view serverName = "shotlux-mcp";

class Server {
 public:
  struct Services {
    std::function<Bridge::Answer(const JsonObject& request, int cancel)> exchange;
    std::string captureDirectory;
    std::function<void(const std::string& line)> writeLine;  // one protocol line, without its line feed
    std::string version;                                     // the server's own, for serverInfo
    std::size_t maxReplyBytes = 0;                           // 0: defaultMaxReplyBytes
  };

  explicit Server(Services services);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Cancels the calls still in flight and waits for them.
  ~Server();

  void handle(const Line& line);
  // The client has gone: every call in flight is cancelled (their exchange
  // files removed) and waited for; none gets a reply.
  void shutdown();

 private:
  struct Call {
    Json id;
    platform::FileDescriptor cancel;  // an eventfd, written once to cancel
    std::atomic<bool> cancelled = false;
    std::atomic<bool> done = false;
    std::thread thread;
  };

  void write(const Json& reply);
  void writeRaw(const std::string& line);
  void handleRequest(const Request& request);
  void handleNotification(const Notification& notification);
  Json initialize(const Request& request);
  void callTool(const Request& request);
  void start(const Json& id, std::function<std::optional<std::string>(int cancel)> work);
  void cancel(Call& call);
  void reap();

  Services services_;
  std::optional<std::string> version_;  // negotiated by initialize
  std::mutex output_;
  std::list<std::unique_ptr<Call>> calls_;
};

}  // namespace shotlux::mcp
