/*
 * Finds the user's data and state directories from the environment and creates directory chains
 * for the owner alone. Both lookups share one rule: an absolute XDG variable wins, otherwise a
 * fixed suffix is added to the home directory.
 */
#include "Platform/DataDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::string> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> xdgDirectory(const char* variable, std::string_view fallbackBelowHome) {
  if (auto explicitPath = absoluteVariable(variable)) return explicitPath;
  auto home = homeDirectory();
  if (!home) return std::nullopt;
  return *home + std::string(fallbackBelowHome);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> userDataDirectory() { return xdgDirectory("XDG_DATA_HOME", "/.local/share"); }

std::optional<std::string> userStateDirectory() { return xdgDirectory("XDG_STATE_HOME", "/.local/state"); }

bool makePrivateDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Takes the path one prefix at a time: "/a/b" gives "/a", then "/a/b" when no slash is left. A
  // prefix ending in a slash, as from "a//b", is skipped because the level before it covers it.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (!level.empty() && level.back() != '/' && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back for a plain file, so only this check proves that the last level is a
  // directory.
  if (isDirectory(path)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace platform
