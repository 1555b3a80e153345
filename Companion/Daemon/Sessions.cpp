/*
 * Routes each request to the answerer of the session it names and looks after the named desktops
 * between requests. The resolver turns a request's variables into a name, and that name is the key
 * under which a session is opened, reused and expired. For polling, addDescriptors records the
 * names behind its entries and handleEvents matches results to them by position, so the two calls
 * must be paired. Own-session work bypasses the map and has no idle limit.
 */
#include "Companion/Daemon/Sessions.h"

#include "Companion/Daemon/Log.h"

#include <poll.h>

namespace companion {

Sessions::Sessions(DesktopSession& own, std::string ownName, SessionResolver resolve, Log& log)
    : own_(own), ownAnswerer_(own), ownName_(std::move(ownName)), resolve_(std::move(resolve)), log_(log) {}

// The pointer stays owned here and, for a named session, dangles once closeIdle drops the entry.
platform::Result<Answerer*> Sessions::answererFor(const std::optional<SessionVariables>& session,
                                                  platform::SteadyClock::time_point now) {
  if (!session) return &ownAnswerer_;
  if (!resolve_) return platform::failure("this companion serves only its own session");
  TRY_ASSIGN(NamedSession named, resolve_(*session));
  if (!ownName_.empty() && named.name == ownName_) return &ownAnswerer_;
  auto found = named_.find(named.name);
  if (found == named_.end()) {
    Named entry;
    entry.session = std::make_unique<DesktopSession>(std::move(named.open), log_, named.name);
    // The answerer is built on the heap-allocated session, whose address does not change when the
    // entry moves into the map.
    entry.answerer = std::make_unique<Answerer>(*entry.session);
    found = named_.emplace(named.name, std::move(entry)).first;
  }
  found->second.lastUsed = now;
  return found->second.answerer.get();
}

void Sessions::addDescriptors(std::vector<pollfd>& fds) {
  polled_.clear();
  for (const auto& [name, entry] : named_) {
    const int fd = entry.session->fileDescriptor();
    // Skipped sessions get no name either, which keeps polled_ in step with the appended entries.
    if (fd < 0) continue;
    polled_.push_back(name);
    fds.push_back({fd, POLLIN, 0});
  }
}

// `polled` must point at the first entry addDescriptors appended, not at the start of a vector
// that already held others.
void Sessions::handleEvents(const pollfd* polled, std::size_t count) {
  for (std::size_t i = 0; i < count && i < polled_.size(); ++i) {
    if (polled[i].revents == 0) continue;
    const auto found = named_.find(polled_[i]);
    if (found != named_.end()) found->second.session->handleEvents();
  }
}

void Sessions::prepareLists() {
  ownAnswerer_.prepareList();
  for (auto& [name, entry] : named_) entry.answerer->prepareList();
}

void Sessions::releaseMemory() {
  own_.releaseMemory();
  for (auto& [name, entry] : named_) entry.session->releaseMemory();
}

std::optional<platform::Deadline> Sessions::nextIdleClose() const {
  std::optional<platform::Deadline> next;
  for (const auto& [name, entry] : named_) {
    const auto idle = platform::Deadline::at(entry.lastUsed + closedAfterIdle);
    next = next ? next->earliest(idle) : idle;
  }
  return next;
}

void Sessions::closeIdle(platform::SteadyClock::time_point now) {
  for (auto entry = named_.begin(); entry != named_.end();) {
    // The bound is inclusive, so waking exactly at nextIdleClose() closes the session: last used
    // at 100 s, it goes at 160 s.
    if (now < entry->second.lastUsed + closedAfterIdle) {
      ++entry;
      continue;
    }
    if (entry->second.session->current() != nullptr) log_.write(entry->first + ": closed, unused for a while");
    entry = named_.erase(entry);
  }
}

}  // namespace companion
