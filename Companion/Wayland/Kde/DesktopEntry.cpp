#include "Companion/Wayland/Kde/DesktopEntry.h"

#include "Companion/Wayland/Kde/DesktopEntryTemplate.h"  // generated from the daemon's desktop entry
#include "Companion/Wayland/Kde/Placeholders.h"
#include "Platform/DataDirectory.h"
#include "Platform/Files.h"

#include <linux/limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace companion::kde {
namespace {

constexpr std::size_t maxEntryBytes = 64 * 1024;

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::vector<std::string> dataDirectories() {
  std::vector<std::string> directories;
  if (const auto home = platform::userDataDirectory()) directories.push_back(*home);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  std::stringstream stream(list);
  for (std::string dir; std::getline(stream, dir, ':');) {
    if (!dir.empty() && dir[0] == '/') directories.push_back(dir);
  }
  return directories;
}

// A short stable name for a path, so that each build tree has its own entry.
std::string pathTag(const std::string& path) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
  return tag;
}

}  // namespace

std::string desktopEntryText(const std::string& executable) {
  std::string text(desktopEntryTemplate);
  replaceAll(text, "@SHOTLUX_COMPANION_EXEC@", executable);
  // The install-time line for systemd's autostart generator; this entry is an application's only.
  replaceAll(text, "@SHOTLUX_AUTOSTART_SYSTEMD_SKIP@", "");
  return text;
}

bool entryAuthorises(const std::string& text, const std::string& executable) {
  bool exec = false, interface = false;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) exec = canonical(line.substr(5)) == executable;
    if (line.starts_with("X-KDE-DBUS-Restricted-Interfaces=")) {
      std::stringstream names(line.substr(std::strlen("X-KDE-DBUS-Restricted-Interfaces=")));
      for (std::string name; std::getline(names, name, ',');) interface = interface || name == screenShotInterface;
    }
  }
  return exec && interface;
}

EntryState ensureDesktopEntry(const std::string& executable) {
  EntryState state;
  const auto dataHome = platform::userDataDirectory();
  state.userEntryPath = (dataHome ? *dataHome : std::string("~/.local/share")) + "/applications/" +
                        std::string(contract::appBundleID) + "-" + pathTag(executable) + ".desktop";
  for (const std::string& directory : dataDirectories()) {
    const auto text =
        platform::readRegularFile(directory + "/applications/" + std::string(installedEntryName), maxEntryBytes);
    if (text && entryAuthorises(*text, executable)) {
      state.authorised = true;
      return state;
    }
  }
  const std::string wanted = desktopEntryText(executable);
  if (platform::readRegularFile(state.userEntryPath, maxEntryBytes) == wanted) {
    state.authorised = true;
    return state;
  }
  if (!dataHome || !platform::makePrivateDirectories(*dataHome + "/applications")) {
    state.writeError = "cannot create " + (dataHome ? *dataHome : std::string("~/.local/share")) + "/applications";
    return state;
  }
  if (const int failure = platform::writeFileAtomically(state.userEntryPath, wanted, 0644); failure != 0) {
    state.writeError = "cannot write " + state.userEntryPath + ": " + std::strerror(failure);
    return state;
  }
  state.authorised = state.written = true;
  return state;
}

std::optional<std::string> ownExecutable() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace companion::kde
