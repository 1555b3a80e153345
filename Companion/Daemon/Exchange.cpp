/*
 * Turns a request id into at most one response file. serve() checks the id, the stopping callback
 * and the request file's owner, kind, size and age; answer() then parses the text and puts it to a
 * session's answerer, and respond() writes the result beside the request. serveWaiting() feeds
 * serve() from a directory listing, while sweep() deletes exchange files by age alone. The
 * remembered ids are shared by every route into serve(), so a request that is both listed and
 * announced is handled once.
 */
#include "Companion/Daemon/Exchange.h"

#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/Request.h"
#include "Companion/Daemon/RequestId.h"
#include "Companion/Daemon/Sessions.h"
#include "Contract/Contract.h"
#include "Platform/Deadline.h"
#include "Platform/Files.h"
#include "Platform/Uuid.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace companion {
namespace {

// Whether a request file that is there may be read; else why not.
platform::Result<> readable(const struct stat& info) {
  // Can only be true because serve() uses lstat; stat would describe the link's target instead.
  if (S_ISLNK(info.st_mode)) return platform::failure("the request file is a symbolic link");
  if (!S_ISREG(info.st_mode)) return platform::failure("the request file is not a regular file");
  if (static_cast<unsigned long long>(info.st_size) > Exchange::maxRequestBytes) {
    return platform::failure("the request file is larger than 1 MiB");
  }
  return {};
}

// Whole seconds by the wall clock, which file times also use. A time in the future gives a
// negative age, which serve() and sweep() both take as recent.
long secondsSince(const timespec& then) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long>(now.tv_sec - then.tv_sec);
}

}  // namespace

void ServedIds::insert(const std::string& id) {
  // A repeated id must not be queued twice: evicting its first entry would forget an id whose
  // second entry is still queued.
  if (!ids_.insert(id).second) return;
  order_.push_back(id);
  // Each insert adds one id at most, so dropping one is enough to get back to the capacity.
  if (order_.size() > capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

Exchange::Exchange(std::string directory, Sessions& sessions, Log& log)
    : directory_(std::move(directory)), sessions_(sessions), log_(log) {}

void Exchange::prepareList() { sessions_.prepareLists(); }

Exchange::Outcome Exchange::serve(const std::string& id) {
  if (!platform::isUuidText(id)) return Outcome::invalidId;  // before any path is formed from it
  if (served_.contains(id)) return Outcome::alreadyServed;
  if (stopping_ && stopping_()) return Outcome::deferred;  // not remembered: the next companion serves it
  const std::string requestPath = contract::requestPathIn(directory_, id);
  struct stat info {};
  if (::lstat(requestPath.c_str(), &info) != 0) {
    if (errno != ENOENT) log_.write(id + ": cannot inspect the request file: " + std::strerror(errno));
    return Outcome::missing;  // not remembered: its file may still appear
  }
  // Remembered before the remaining checks, so a foreign, unreadable or stale request is also
  // looked at only once, however often it is announced.
  served_.insert(id);
  // Comes before readable(), whose failures are answered: another user's file gets no response at
  // all.
  if (info.st_uid != ::geteuid()) {  // only the user's own tools ask
    log_.write(id + ": ignored, the request file belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    return Outcome::foreign;
  }
  if (const auto checked = readable(info); !checked) {
    respond(id, failureResponse("invalid", "cannot read the request: " + checked.error().message));
    return Outcome::answered;
  }
  if (const long age = secondsSince(info.st_mtim); age > contract::staleRequestAge.count()) {
    log_.write(id + ": skipped, the request is " + std::to_string(age) + " s old and its tool has stopped waiting");
    return Outcome::stale;
  }
  answer(id, requestPath);
  return Outcome::answered;
}

void Exchange::answer(const std::string& id, const std::string& requestPath) {
  // Checks link, owner and size again, because the file may have been replaced since serve()
  // inspected it.
  const auto text =
      platform::readRegularFile(requestPath, maxRequestBytes, platform::Symlinks::refuse, platform::Owner::currentUser);
  if (!text) {
    respond(id, failureResponse("invalid", "cannot read the request: it changed while it was read"));
    return;
  }
  const SessionRequest asked = parseSessionRequest(*text);
  // A parse failure travels as one of the request's alternatives, so it is answered here, before a
  // session is chosen.
  if (std::holds_alternative<RequestError>(asked.request)) {
    respond(id, failureResponse(requestName(asked.request), std::get<RequestError>(asked.request).message));
    return;
  }
  const auto answerer = sessions_.answererFor(asked.session, platform::SteadyClock::now());
  if (!answerer) {
    respond(id, failureResponse(requestName(asked.request), answerer.error().message));
    return;
  }
  // The response is written before the heap is trimmed, so the tool doesn't wait for the trimming.
  respond(id, (*answerer)->answer(asked.request));
  // A huge list or frame leaves freed memory in the heap that the allocator
  // keeps by default; an idle daemon gives it back.
  ::malloc_trim(0);
}

void Exchange::respond(const std::string& id, const Response& response) {
  // The tool removes its request when it stops waiting: nobody would read the response.
  struct stat request {};
  // Only ENOENT proves the request is gone; after another error the response is still written.
  if (::lstat(contract::requestPathIn(directory_, id).c_str(), &request) != 0 && errno == ENOENT) {
    log_.write(id + ": not answered, its tool has stopped waiting (" + response.summary + ")");
    return;
  }
  const std::string responsePath = contract::responsePathIn(directory_, id);
  if (const auto written = platform::writeFileAtomically(responsePath, response.body, 0600); !written) {
    log_.write(id + ": cannot write " + responsePath + ": " + written.error().message);
    return;
  }
  log_.write(id + " " + response.summary);
}

void Exchange::serveWaiting() {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory_.c_str()), ::closedir);
  if (!listing) {
    log_.write("cannot list " + directory_ + ": " + std::strerror(errno));
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const auto id = requestIdOfFileName(entry->d_name);
    // The first deferred request ends the listing, and those not yet reached stay in the directory
    // too.
    if (id && serve(*id) == Outcome::deferred) return;
  }
}

void Exchange::sweep() {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory_.c_str()), ::closedir);
  if (!listing) return;
  int removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!isExchangeFileName(entry->d_name)) continue;
    struct stat info {};
    // Looks at the entry itself, so a symbolic link is judged by its own age and not its target's.
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A file aged exactly 60 s stays; at 61 s it goes.
    if (secondsSince(info.st_mtim) <= forgottenAfterSeconds) continue;
    if (::unlinkat(::dirfd(listing.get()), entry->d_name, 0) == 0) ++removed;
  }
  if (removed > 0)
    log_.write("removed " + std::to_string(removed) + " request and response files nobody reads any more");
}

}  // namespace companion
