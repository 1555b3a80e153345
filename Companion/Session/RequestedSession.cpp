/*
 * Turns the variables a tool sends into SessionFacts, or into a message that quotes the refused
 * variable. requestedSessionFacts reads each variable through value, hands it to the check for its
 * kind and stops at the first failure. Sockets and the runtime directory are stored by their real
 * paths, so what is opened later is the path that was checked, not a link that may since point
 * elsewhere. sessionName then reduces the facts to the string that identifies the session.
 */
#include "Companion/Session/RequestedSession.h"

#include "Contract/Contract.h"
#include "Platform/TrustedPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace companion {
namespace {

// A variable that is absent and one that is empty both read as "", so callers need only test for
// empty. The map's default comparison takes no string_view, hence the copy of the name.
std::string value(const SessionVariables& variables, std::string_view name) {
  const auto found = variables.find(std::string(name));
  return found == variables.end() ? "" : found->second;
}

std::string quoted(std::string_view name, const std::string& text) { return std::string(name) + "=" + text; }

// Every component must exist, or realpath fails and its errno becomes the message, such as "No
// such file or directory".
platform::Result<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return platform::failure(std::strerror(errno));
  return std::string(resolved);
}

// A relative path would be resolved against the companion's working directory, not the tool's, so
// it is refused. Messages quote the path as the tool gave it; the result is the resolved one.
platform::Result<std::string> checkedSocket(std::string_view name, const std::string& path) {
  if (path.empty() || path.front() != '/') return platform::failure(quoted(name, path) + " is not an absolute path");
  auto checked = ownSocket(path);
  if (!checked) return platform::failure(quoted(name, path) + ": " + checked.error().message);
  return checked;
}

// [host]:number[.screen], with a host name of letters, digits, '.', '-' and '_' only.
bool isX11DisplayName(const std::string& display) {
  // For ":1.0" the host is empty, displayPart is "1" and screen is "0", which passes.
  // "/tmp/.X11-unix/X0" has no colon and "host::0" has two, so both fail here.
  const std::size_t colon = display.find(':');
  if (colon == std::string::npos || display.find(':', colon + 1) != std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos)
    return false;
  const std::string number = display.substr(colon + 1);
  const std::size_t dot = number.find('.');
  const std::string displayPart = number.substr(0, dot);
  // Without a dot there is no screen to check, and "0" stands in so that the digit test passes.
  const std::string screen = dot == std::string::npos ? "0" : number.substr(dot + 1);
  const auto digits = [](const std::string& text) {
    // Nine digits at most keep the number within a 32-bit int. "1." fails by its empty screen, and
    // "1.2.3" by the dot left in "2.3".
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(displayPart) && digits(screen);
}

// The directory must not be empty, since front() is undefined then; the caller tests for that.
platform::Result<std::string> checkedRuntimeDirectory(const std::string& directory) {
  const auto fail = [&](const std::string& why) {
    return platform::failure(quoted(contract::sessionRuntimeDirectory, directory) + ": " + why);
  };
  if (directory.front() != '/') return fail("not an absolute path");
  auto real = realPath(directory);
  if (!real) return fail(real.error().message);
  struct stat info {};
  // Type, owner and mode are read from the resolved path, so they are those of the directory
  // itself and not of a link to it.
  if (::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("not a directory");
  if (info.st_uid != ::geteuid()) return fail("it belongs to another user");
  // Any write bit for group or others refuses: mode 0777 leaves 022 here, while 0700 leaves 0. A
  // sticky bit makes no difference.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("other users can write to it");
  return real;
}

// The signature becomes a single directory name below hypr/, so one such as "../abc" must not
// pass.
bool validHyprlandSignature(const std::string& signature) {
  return platform::checkPathComponent(signature, contract::sessionHyprlandSignature).has_value();
}

}  // namespace

// Links are resolved before anything is checked, and the resolved path is what the caller gets
// back to connect to.
platform::Result<std::string> ownSocket(const std::string& path) {
  auto real = realPath(path);
  if (!real) return platform::failure(real.error().message);
  struct stat info {};
  if (::stat(real->c_str(), &info) != 0) return platform::failure(std::strerror(errno));
  if (!S_ISSOCK(info.st_mode)) return platform::failure("not a socket");
  TRY(platform::checkOwnedByUser(*real));  // the same rule as for every peer's socket
  return real;
}

platform::Result<SessionFacts> requestedSessionFacts(const SessionVariables& variables) {
  // C functions such as realpath stop at a NUL, so a check could pass on only the front part of a
  // value. This covers every variable sent, even those not read below.
  for (const auto& [name, text] : variables) {
    if (text.find('\0') != std::string::npos) return platform::failure(name + " contains a NUL character");
  }
  SessionFacts facts;
  const std::string wayland = value(variables, contract::sessionWaylandDisplay);
  facts.x11Display = value(variables, contract::sessionX11Display);
  if (wayland.empty() && facts.x11Display.empty()) {
    return platform::failure("the session names no display (neither WAYLAND_DISPLAY nor DISPLAY)");
  }
  // A session may name both displays, and each one present must pass: a malformed DISPLAY refuses
  // the request even beside a good Wayland socket.
  if (!wayland.empty()) {
    TRY_ASSIGN(facts.waylandDisplay, checkedSocket(contract::sessionWaylandDisplay, wayland));
  }
  if (!facts.x11Display.empty() && !isX11DisplayName(facts.x11Display)) {
    return platform::failure(quoted(contract::sessionX11Display, facts.x11Display) + " is not an X display name");
  }
  if (const std::string sway = value(variables, contract::sessionSwaySocket); !sway.empty()) {
    TRY_ASSIGN(facts.swaySocket, checkedSocket(contract::sessionSwaySocket, sway));
  }
  // Only Hyprland's sockets are found through the runtime directory: a tool's
  // stale XDG_RUNTIME_DIR keeps no other session from being served.
  facts.hyprlandSignature = value(variables, contract::sessionHyprlandSignature);
  if (!facts.hyprlandSignature.empty()) {
    if (const std::string runtime = value(variables, contract::sessionRuntimeDirectory); !runtime.empty()) {
      TRY_ASSIGN(facts.runtimeDirectory, checkedRuntimeDirectory(runtime));
    }
    // With an empty runtime directory the path below would begin at /hypr, outside any directory
    // that was checked.
    if (!validHyprlandSignature(facts.hyprlandSignature) || facts.runtimeDirectory.empty()) {
      return platform::failure(quoted(contract::sessionHyprlandSignature, facts.hyprlandSignature) +
                               " names no Hyprland instance below XDG_RUNTIME_DIR");
    }
    // Only the verdict matters here: the facts keep the directory and the signature, which is what
    // openHyprlandDesktop is given.
    TRY(checkedSocket(contract::sessionHyprlandSignature,
                      facts.runtimeDirectory + "/hypr/" + facts.hyprlandSignature + "/.socket.sock"));
  }
  facts.currentDesktop = value(variables, contract::sessionCurrentDesktop);
  facts.xAuthority = value(variables, contract::sessionXAuthority);
  // Empty is allowed and makes openRequestedDesktop use .Xauthority in the user's home directory.
  if (!facts.xAuthority.empty() && facts.xAuthority.front() != '/') {
    return platform::failure(quoted(contract::sessionXAuthority, facts.xAuthority) + " is not an absolute path");
  }
  return facts;
}

std::string sessionName(const SessionFacts& facts) {
  // DISPLAY is left out when there is a Wayland socket, so requests that differ only in DISPLAY
  // get the same name.
  if (!facts.waylandDisplay.empty()) return quoted(contract::sessionWaylandDisplay, facts.waylandDisplay);
  // A connection made with one tool's credentials serves no tool that brings other ones.
  std::string name = quoted(contract::sessionX11Display, facts.x11Display);
  if (!facts.xAuthority.empty()) name += " " + quoted(contract::sessionXAuthority, facts.xAuthority);
  return name;
}

}  // namespace companion
