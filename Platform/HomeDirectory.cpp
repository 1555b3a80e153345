#include "Platform/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// Looks one entry up with the reentrant call, growing the buffer while it is too small.
template <typename Lookup>
std::optional<std::string> homeFromPasswordDatabase(Lookup lookup) {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  const uid_t uid = getuid();
  return homeFromPasswordDatabase([uid](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwuid_r(uid, entry, buffer, size, found);
  });
}

std::optional<std::string> homeDirectoryOf(std::string_view userName) {
  const std::string name(userName);
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  return homeFromPasswordDatabase([&name](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::string expandTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const std::size_t slash = path.find('/');
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  const auto home = user.empty() ? homeDirectory() : homeDirectoryOf(user);
  if (!home) return std::string(path);
  // A home of "/" must not turn "~/x" into "//x".
  if (!rest.empty() && home->back() == '/') return *home + std::string(rest.substr(1));
  return *home + std::string(rest);
}

}  // namespace platform
