/*
 * Collects from the environment which desktop session the caller is on, as a JSON object for a
 * request. Each contract name serves both as the variable to read and as the key to write.
 * Relative names of the Wayland socket and the X authority file are made absolute on the way.
 */
#include "ShotluxCLI/CallerSession.h"

#include "Contract/Contract.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <unistd.h>

namespace shotlux {
namespace {

// An unset variable and an empty one give the same result.
std::string variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

// A relative name means the same to the companion only once made absolute,
// as the tool's own clients would resolve it.
std::string resolvedAgainst(const std::string& base, const std::string& name) {
  // `name` must not be empty, which both callers check. Without a base it stays relative.
  if (name.front() == '/' || base.empty()) return name;
  return base + "/" + name;
}

std::string workingDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

}  // namespace

std::optional<JsonObject> callerSession() {
  const std::string wayland = variable(contract::sessionWaylandDisplay);
  const std::string x11 = variable(contract::sessionX11Display);
  // Without either display there is no session to describe, whatever else is set.
  if (wayland.empty() && x11.empty()) return std::nullopt;

  JsonObject session = JsonObject::object();
  const auto add = [&session](std::string_view key, const std::string& value) {
    if (!value.empty()) session[std::string(key)] = value;
  };
  const std::string runtime = variable(contract::sessionRuntimeDirectory);
  // "wayland-1" with the runtime directory /run/user/1000 becomes /run/user/1000/wayland-1.
  if (!wayland.empty()) add(contract::sessionWaylandDisplay, resolvedAgainst(runtime, wayland));
  add(contract::sessionX11Display, x11);
  add(contract::sessionSwaySocket, variable(contract::sessionSwaySocket));
  add(contract::sessionHyprlandSignature, variable(contract::sessionHyprlandSignature));
  add(contract::sessionCurrentDesktop, variable(contract::sessionCurrentDesktop));
  add(contract::sessionRuntimeDirectory, runtime);
  if (const std::string authority = variable(contract::sessionXAuthority); !authority.empty()) {
    add(contract::sessionXAuthority, resolvedAgainst(workingDirectory(), authority));
  }
  return std::optional<JsonObject>(std::in_place, std::move(session));
}

}  // namespace shotlux
