/*
 * Runs a Server inside the test process. A line given to send() may lead to exchange(), which
 * records the request and asks the scripted companion; what the server writes arrives in
 * collect(), which stores it and wakes replyTo(). mutex_ guards the replies and requests, as calls
 * run on other threads. Call initialize() before call(), and give each call its own id, because
 * old replies are kept.
 */
#pragma once
// A server as the tests drive it: lines in, replies collected, and a
// stand-in for the companion bridge that the test scripts.

#include "ShotluxMCP/Server.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace shotlux::mcp {

class ServerHarness {
 public:
  using Companion = std::function<Bridge::Answer(const JsonObject& request, int cancel)>;

  explicit ServerHarness(Companion companion = {}, std::size_t maxReplyBytes = 0)
      : companion_(std::move(companion)), maxReplyBytes_(maxReplyBytes) {}

  void send(const std::string& line) { server_.handle({line, false}); }
  // The flag alone marks an overlong line; no text comes with it.
  void sendTooLong() { server_.handle({{}, true}); }
  void initialize(std::string_view version = "2025-11-25") {
    send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
    replyTo("init");
  }
  // tools/call with these arguments (a JSON object text); its reply.
  Json call(std::string_view tool, std::string_view arguments, const Json& id = 1) {
    // dump() quotes a string id and leaves a number bare; the arguments go in unchecked.
    send(R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":)" + std::string(arguments) + "}}");
    return replyTo(id);
  }

  // The reply with this id, waiting for it a while (calls run on threads).
  Json replyTo(const Json& id) {
    std::unique_lock lock(mutex_);
    const bool arrived = arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return find(id) != nullptr; });
    if (!arrived) {
      ADD_FAILURE() << "no reply to " << id.dump();
      return nullptr;
    }
    return *find(id);
  }
  std::vector<Json> replies() {
    const std::lock_guard lock(mutex_);
    return replies_;
  }
  std::vector<JsonObject> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  const std::string& captureDirectory() const { return directory_.path().native(); }
  Server& server() { return server_; }

 private:
  // The caller holds mutex_ and uses the pointer only while it does: a reply added later may move
  // the vector's elements.
  const Json* find(const Json& id) const {
    for (const Json& reply : replies_) {
      if (reply.contains("id") && reply["id"] == id) return &reply;
    }
    return nullptr;
  }
  Bridge::Answer exchange(const JsonObject& request, int cancel) {
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Called without the lock, so a companion that blocks until cancelled does not hold up
    // collect() or replyTo().
    return companion_ ? companion_(request, cancel) : Bridge::Answer{};
  }
  void collect(const std::string& line) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line a message";
    const std::lock_guard lock(mutex_);
    replies_.push_back(Json::parse(line));
    arrived_.notify_all();
  }

  Companion companion_;
  std::size_t maxReplyBytes_;
  TemporaryDirectory directory_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> replies_;
  std::vector<JsonObject> requests_;
  // Declared last on purpose: its callbacks use the members above, which are thus built before it
  // and destroyed after it.
  Server server_{{[this](const JsonObject& request, int cancel) { return exchange(request, cancel); },
                  directory_.path().string(), [this](const std::string& line) { collect(line); }, "9.8.7",
                  maxReplyBytes_}};
};

}  // namespace shotlux::mcp
