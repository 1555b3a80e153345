/*
 * Replaces a leading "~" or "~name" with a home directory. expandTilde() splits the path at its
 * first slash, asks homeDirectory() for an empty name and homeDirectoryOf() for any other, then
 * joins home and rest.
 */
#include "Platform/HomeDirectory.h"

#include "Platform/DataDirectory.h"

#include <pwd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::optional<std::string> homeDirectoryOf(std::string_view userName) {
  const std::string name(userName);
  // c_str() would end at an embedded NUL and look up a different, shorter name.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1024 bytes up to 1048576; ERANGE at that size gives nullopt.
    if (error == ERANGE && buffer.size() < (1u << 20)) {  // an entry larger than the buffer
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // Copied because pw_dir points into `buffer`, which dies on return.
    return std::string(found->pw_dir);
  }
}

std::string expandTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const std::size_t slash = path.find('/');
  // For "~bob/x" the slash is at 4, so the user is the 3 characters "bob" and the rest is "/x".
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  const auto home = user.empty() ? homeDirectory() : homeDirectoryOf(user);
  if (!home) return std::string(path);
  // A home of "/" must not turn "~/x" into "//x".
  if (!rest.empty() && home->back() == '/') return *home + std::string(rest.substr(1));
  return *home + std::string(rest);
}

}  // namespace platform
