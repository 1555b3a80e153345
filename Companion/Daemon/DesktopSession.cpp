/*
 * Keeps at most one open desktop and opens it on demand. acquire() reuses the connection or calls
 * the opener, and handleEvents() drops it when the desktop reports a failure, so that the next
 * acquire() opens another. When opening fails, the onUnavailable callback runs before the error is
 * returned.
 */
#include "Companion/Daemon/DesktopSession.h"

#include "Companion/Daemon/Log.h"

#include <cstdlib>

namespace companion {
namespace {

constexpr std::string_view displayHint =
    " (the companion has no display: a desktop session must export DISPLAY or WAYLAND_DISPLAY to the session "
    "bus, e.g. dbus-update-activation-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY)";

bool variableSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool displayKnown() { return variableSet("DISPLAY") || variableSet("WAYLAND_DISPLAY"); }

}  // namespace

std::string withDisplayHint(std::string error) {
  // The search keeps the advice from appearing twice when the error already names the command.
  if (!displayKnown() && error.find("dbus-update-activation-environment") == std::string::npos) error += displayHint;
  return error;
}

DesktopSession::DesktopSession(Opener opener, Log& log, std::string name)
    : opener_(std::move(opener)), log_(log), name_(std::move(name)) {}

platform::Result<Desktop*> DesktopSession::acquire() {
  if (desktop_) return desktop_.get();
  OpenedDesktop opened = opener_();
  // An opener can also succeed with a null desktop; that counts as a failure and gets the fallback
  // text.
  if (!opened || *opened == nullptr) {
    std::string openError = opened ? std::string() : std::move(opened).error().message;
    if (openError.empty()) openError = "cannot open the display";
    if (onUnavailable_) onUnavailable_();
    // The request's own log line carries the error.
    return platform::failure(name_.empty() ? withDisplayHint(std::move(openError)) : std::move(openError));
  }
  desktop_ = std::move(*opened);
  ++generation_;
  log_.write(logPrefix() + "connected");
  return desktop_.get();
}

int DesktopSession::fileDescriptor() const { return desktop_ ? desktop_->fileDescriptor() : -1; }

void DesktopSession::handleEvents() {
  if (desktop_ && !desktop_->handleEvents()) drop("the connection to the display broke");
}

void DesktopSession::releaseMemory() {
  if (desktop_) desktop_->releaseMemory();
}

std::string DesktopSession::logPrefix() const { return name_.empty() ? "display: " : "display " + name_ + ": "; }

// Destroys the desktop, so pointers handed out by acquire() or current() dangle from here on.
// generation() changes only at the next successful open.
void DesktopSession::drop(const char* why) {
  log_.write(logPrefix() + why + "; reconnecting on the next request");
  desktop_.reset();
}

}  // namespace companion
