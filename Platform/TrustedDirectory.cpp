/*
 * Walks from just below a base directory down to a target, one path level at a time, and refuses a
 * level that is a symbolic link, has another owner or can be written by others. levelsBelow() cuts
 * the path into the prefixes that both public functions step through. The order from the top
 * matters: a level is judged before the one below it is looked at or created.
 */
#include "Platform/TrustedDirectory.h"

#include "Platform/DataDirectory.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// `path` and the directories between `base` and it, the uppermost first;
// empty when `path` does not lie below `base`.
std::vector<std::string> levelsBelow(const std::string& base, const std::string& path) {
  std::string prefix = base;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix == "/") prefix.clear();
  if (!path.starts_with(prefix + "/")) return {};
  std::vector<std::string> levels;
  // The search starts behind the slash that follows the prefix, so the base itself is no level:
  // base "/x" and path "/x/a/b" give "/x/a" and "/x/a/b".
  for (std::size_t slash = path.find('/', prefix.size() + 1);; slash = path.find('/', slash + 1)) {
    std::string level = path.substr(0, slash);
    // A trailing or doubled slash would yield a level that ends in "/"; it is skipped.
    if (level.back() != '/') levels.push_back(std::move(level));
    if (slash == std::string::npos) break;
  }
  return levels;
}

// Whether the level can be trusted, else why not; `subject` is "it" or "its parent <level>".
Result<void> trusted(const struct stat& info, const std::string& subject) {
  // Has to come before the directory check, which a link seen through lstat() would also fail and
  // so be passed on as acceptable.
  if (S_ISLNK(info.st_mode)) return failure(subject + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return {};  // for the creation to report
  if (info.st_uid != ::geteuid()) return failure(subject + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return failure("other users can write to " + subject);
  return {};
}

Result<void> checkLevel(const std::string& level, const std::string& path, std::string_view what) {
  struct stat info {};
  // A level that cannot be examined, such as one not there yet, passes.
  if (::lstat(level.c_str(), &info) != 0) return {};
  return trusted(info, level == path ? "it" : "its parent " + level).map_error([&](Failure why) {
    return Failure{"cannot use " + std::string(what) + " " + path + ": " + why.message};
  });
}

Result<void> cannotCreate(const std::string& path, std::string_view what, int error) {
  return failure("cannot create " + std::string(what) + " " + path + ": " + std::strerror(error));
}

}  // namespace

Result<void> checkTrustedDirectory(const std::string& base, const std::string& path, std::string_view what) {
  for (const std::string& level : levelsBelow(base, path)) TRY(checkLevel(level, path, what));
  return {};
}

Result<void> makeTrustedDirectory(const std::string& base, const std::string& path, std::string_view what) {
  const auto levels = levelsBelow(base, path);
  if (levels.empty()) return failure("cannot use " + std::string(what) + " " + path + ": it is not below " + base);
  if (!makePrivateDirectories(base)) return cannotCreate(path, what, errno);
  for (const std::string& level : levels) {
    TRY(checkLevel(level, path, what));
    // EEXIST is no error, as the level may have been there or been made by another process since
    // the check above. That is why it is examined again below.
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return cannotCreate(path, what, errno);
    struct stat info {};
    if (::lstat(level.c_str(), &info) != 0) return cannotCreate(path, what, errno);
    // A link goes on to checkLevel(), which names it as the reason; other non-directories end
    // here.
    if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return cannotCreate(path, what, ENOTDIR);
    TRY(checkLevel(level, path, what));
  }
  return {};
}

}  // namespace platform
