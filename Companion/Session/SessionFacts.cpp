/*
 * Collects the facts chooseBackend decides from. environmentFacts has to come before addBusFacts,
 * which reads the displays and sockets found so far to see whether the bus is worth asking. The
 * compositor's globals are not gathered here.
 */
#include "Companion/Session/SessionFacts.h"

#include "Platform/SessionBus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace companion {
namespace {

// Unset and empty read the same; building a string from a null pointer would be undefined.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// Returns the bare name, such as "wayland-0", not a path; empty when the directory cannot be
// opened or holds no such socket.
std::string findWaylandSocket(const std::string& runtimeDirectory) {
  if (runtimeDirectory.empty()) return {};
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(runtimeDirectory.c_str()), ::closedir);
  if (!listing) return {};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && isSocket(runtimeDirectory + "/" + name)) {
      names.push_back(name);
    }
  }
  if (names.empty()) return {};
  // wayland-0 is what a compositor takes first; among the others, a stable pick.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Shorter names first puts wayland-2 before wayland-10, which plain string order would
    // reverse.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names.front();
}

SessionFacts environmentFacts() {
  SessionFacts facts;
  facts.waylandDisplay = variable("WAYLAND_DISPLAY");
  if (facts.waylandDisplay.empty()) facts.waylandDisplay = findWaylandSocket(variable("XDG_RUNTIME_DIR"));
  facts.x11Display = variable("DISPLAY");
  facts.swaySocket = variable("SWAYSOCK");
  facts.hyprlandSignature = variable("HYPRLAND_INSTANCE_SIGNATURE");
  facts.currentDesktop = variable("XDG_CURRENT_DESKTOP");
  facts.runtimeDirectory = variable("XDG_RUNTIME_DIR");
  return facts;
}

void addBusFacts(SessionFacts& facts, platform::Deadline deadline) {
  // An X11-only, sway or Hyprland session is settled without the bus.
  if (facts.waylandDisplay.empty() || !facts.swaySocket.empty() || !facts.hyprlandSignature.empty()) return;
  auto bus = platform::SessionBus::connectToSession();
  if (!bus) return;
  // Both questions share one deadline, and one that fails counts as not owned.
  facts.gnomeShellOnBus = bus->nameHasOwner("org.gnome.Shell", deadline).value_or(false);
  facts.kwinOnBus = bus->nameHasOwner("org.kde.KWin", deadline).value_or(false);
}

}  // namespace companion
