#pragma once
// The companion's side of the exchange directory: reads each announced
// request once, answers it, and writes the response beside it.

#include "Companion/Daemon/Request.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace companion {

class Log;
class Sessions;

// The ids already dealt with, the oldest forgotten first once there are too many.
class ServedIds {
 public:
  explicit ServedIds(std::size_t capacity) : capacity_(capacity) {}
  bool contains(const std::string& id) const { return ids_.contains(id); }
  void insert(const std::string& id);

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> ids_;
};

class Exchange {
 public:
  // Requests of tools killed before their clean-up, and responses written
  // after their tool gave up, are removed once they are this old.
  static constexpr long forgottenAfterSeconds = 60;
  static constexpr std::size_t maxRequestBytes = 1 << 20;
  static constexpr std::size_t rememberedIds = 4096;

  enum class Outcome { answered, alreadyServed, stale, missing, invalidId, foreign, deferred };

  Exchange(std::string directory, Sessions& sessions, Log& log);

  // Once `stopping` says so, no further request is served: it stays in the
  // directory (deferred) for the next companion.
  void stopServingWhen(std::function<bool()> stopping) { stopping_ = std::move(stopping); }

  // Serves the request with this id (from a file name or an announcement),
  // unless it was served before, is not a request id, has no file, is stale,
  // its file belongs to another user, or the daemon is stopping.
  Outcome serve(const std::string& id);
  // Serves every request file already in the directory (until stopping).
  void serveWaiting();
  // Removes the request and response files that nobody will read any more.
  void sweep();
  // Renders the window lists ahead of the next request (see Answerer).
  void prepareList();

  const std::string& directory() const { return directory_; }

 private:
  void answer(const std::string& id, const std::string& requestPath);
  void respond(const std::string& id, const Response& response);

  std::string directory_;
  Sessions& sessions_;
  Log& log_;
  ServedIds served_{rememberedIds};
  std::function<bool()> stopping_;
};

}  // namespace companion
