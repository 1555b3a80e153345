#include "Companion/Daemon/Exchange.h"

#include "Companion/Daemon/DesktopSession.h"
#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/Request.h"
#include "Companion/Daemon/RequestId.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Uuid.h"
#include "ShotluxCLI/Contract.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace companion {
namespace {

using nlohmann::json;

std::string textMember(const json& response, std::string_view key) {
  const auto found = response.find(key);
  return found != response.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string integerMember(const json& response, std::string_view key) {
  const auto found = response.find(key);
  return std::to_string(found != response.end() ? platform::jsonInteger(*found).value_or(0) : 0);
}

// The log's account of one answered request.
std::string describe(const json& response, std::string_view command) {
  const std::string name(command);
  const auto ok = response.find(contract::keyOk);
  if (ok == response.end() || *ok != true) return name + " failed: " + textMember(response, contract::keyError);
  if (command == contract::commandList) {
    const auto windows = response.find(contract::keyWindows);
    return name + ": " + std::to_string(windows != response.end() ? windows->size() : 0) + " windows";
  }
  return name + ": " + integerMember(response, contract::keyWidth) + "x" + integerMember(response, contract::keyHeight) +
         " -> " + textMember(response, contract::keyPath);
}

// Why a request file that is there cannot be read, or empty when it can.
std::string refusal(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "the request file is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "the request file is not a regular file";
  if (static_cast<unsigned long long>(info.st_size) > Exchange::maxRequestBytes) {
    return "the request file is larger than 1 MiB";
  }
  return {};
}

long secondsSince(const timespec& then) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long>(now.tv_sec - then.tv_sec);
}

}  // namespace

void ServedIds::insert(const std::string& id) {
  if (!ids_.insert(id).second) return;
  order_.push_back(id);
  if (order_.size() > capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

Exchange::Exchange(std::string directory, DesktopSession& desktop, Log& log)
    : directory_(std::move(directory)), desktop_(desktop), log_(log) {}

Exchange::Outcome Exchange::serve(const std::string& id) {
  if (!platform::isUuidText(id)) return Outcome::invalidId;  // before any path is formed from it
  if (served_.contains(id)) return Outcome::alreadyServed;
  const std::string requestPath = directory_ + "/" + id + std::string(contract::requestSuffix);
  struct stat info {};
  if (::lstat(requestPath.c_str(), &info) != 0) {
    if (errno != ENOENT) log_.write(id + ": cannot inspect the request file: " + std::strerror(errno));
    return Outcome::missing;  // not remembered: its file may still appear
  }
  served_.insert(id);
  if (info.st_uid != ::geteuid()) {  // only the user's own tools ask
    log_.write(id + ": ignored, the request file belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    return Outcome::foreign;
  }
  if (const std::string reason = refusal(info); !reason.empty()) {
    respond(id, failureResponse("cannot read the request: " + reason), "invalid");
    return Outcome::answered;
  }
  if (const long age = secondsSince(info.st_mtim); age > staleAfterSeconds) {
    log_.write(id + ": skipped, the request is " + std::to_string(age) + " s old and its tool has stopped waiting");
    return Outcome::stale;
  }
  answer(id, requestPath);
  return Outcome::answered;
}

void Exchange::answer(const std::string& id, const std::string& requestPath) {
  const auto text =
      platform::readRegularFile(requestPath, maxRequestBytes, platform::Symlinks::refuse, platform::Owner::currentUser);
  if (!text) {
    respond(id, failureResponse("cannot read the request: it changed while it was read"), "invalid");
    return;
  }
  const Request request = parseRequest(*text);
  respond(id, answerRequest(request, desktop_), requestName(request));
}

void Exchange::respond(const std::string& id, const json& response, std::string_view command) {
  std::optional<std::string> bytes;
  if (response.is_object()) bytes = platform::writeJson(response);
  if (!bytes) bytes = platform::writeJson(failureResponse(std::string(command) + " failed: the response is not valid JSON"));
  const std::string responsePath = directory_ + "/" + id + std::string(contract::responseSuffix);
  if (const int error = platform::writeFileAtomically(responsePath, *bytes, 0600); error != 0) {
    log_.write(id + ": cannot write " + responsePath + ": " + std::strerror(error));
    return;
  }
  log_.write(id + " " + describe(response, command));
}

void Exchange::serveWaiting() {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory_.c_str()), ::closedir);
  if (!listing) {
    log_.write("cannot list " + directory_ + ": " + std::strerror(errno));
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (const auto id = requestIdOfFileName(entry->d_name)) serve(*id);
  }
}

}  // namespace companion
