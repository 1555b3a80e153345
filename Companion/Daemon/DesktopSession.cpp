#include "Companion/Daemon/DesktopSession.h"

#include "Companion/Daemon/Log.h"
#include "ShotluxCLI/Contract.h"

#include <cstdlib>

namespace companion {
namespace {

constexpr std::string_view displayHint =
    " (the companion has no DISPLAY: a desktop session must export it to the session bus, "
    "e.g. dbus-update-activation-environment DISPLAY XAUTHORITY)";

bool displayKnown() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

}  // namespace

std::string withDisplayHint(std::string error) {
  if (!displayKnown() && error.find("dbus-update-activation-environment") == std::string::npos) error += displayHint;
  return error;
}

DesktopSession::DesktopSession(Opener opener, Log& log) : opener_(std::move(opener)), log_(log) {}

Desktop* DesktopSession::acquire(std::string& error) {
  if (desktop_) return desktop_.get();
  std::string openError;
  desktop_ = opener_(openError);
  if (!desktop_) {
    error = withDisplayHint(openError.empty() ? std::string("cannot open the display") : openError);
    return nullptr;  // the request's own log line carries the error
  }
  log_.write("display: connected");
  return desktop_.get();
}

int DesktopSession::fileDescriptor() const { return desktop_ ? desktop_->fileDescriptor() : -1; }

void DesktopSession::handleEvents() {
  if (desktop_ && !desktop_->handleEvents()) drop("the connection to the display broke");
}

void DesktopSession::checkAfterFailure(const nlohmann::json& response) {
  const auto ok = response.find(contract::keyOk);
  if (ok == response.end() || *ok != true) handleEvents();
}

void DesktopSession::drop(const char* why) {
  log_.write(std::string("display: ") + why + "; reconnecting on the next request");
  desktop_.reset();
}

}  // namespace companion
