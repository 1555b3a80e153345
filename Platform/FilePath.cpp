/*
 * Resolves symbolic links in a path, including one whose end does not exist yet, and splits paths
 * as plain text. The resolver moves components from a queue of pending ones to a list of resolved
 * ones, and puts a link's target back at the front of the queue, so links inside targets are
 * resolved by the same loop.
 */
#include "Platform/FilePath.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr int maxSymbolicLinks = 40;  // as the kernel allows in one lookup

// Empty components are dropped, so "/a//b/" gives "a" and "b"; whether the path was absolute is
// lost and must be checked separately.
std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty()) components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

std::optional<std::string> workingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::optional<std::string> readLink(const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink() cuts a long target short without an error, so a completely filled buffer may hold
    // only part of it and is doubled for another try.
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string joined(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string path;
  for (const std::string& component : components) path.append("/").append(component);
  return path;
}

}  // namespace

std::optional<std::string> resolveSymbolicLinks(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::deque<std::string> pending = componentsOf(path);
  if (path.front() != '/') {
    const auto cwd = workingDirectory();
    if (!cwd) return std::nullopt;
    std::deque<std::string> base = componentsOf(*cwd);
    pending.insert(pending.begin(), base.begin(), base.end());
  }

  std::vector<std::string> resolved;  // components of a path that exists, links resolved
  bool existing = true;               // false once a component was missing: keep the rest as written
  int linksFollowed = 0;
  while (!pending.empty()) {
    std::string component = std::move(pending.front());
    pending.pop_front();
    if (component == ".") continue;
    if (component == "..") {
      // Links before this point were already replaced, so dropping the last component gives the
      // real parent. At the root there is nothing to drop.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(component));
    if (!existing) continue;

    const std::string candidate = joined(resolved);
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) {
      existing = false;
      continue;
    }
    if (!S_ISLNK(status.st_mode)) continue;
    if (++linksFollowed > maxSymbolicLinks) return std::nullopt;
    const auto target = readLink(candidate);
    if (!target || target->empty()) {
      existing = false;
      continue;
    }
    // The target takes the place of the link's own name. With /a/link/x and a link to "../b",
    // resolved goes back to "a", pending becomes "..", "b", "x", and the result is /b/x. An
    // absolute target starts again from the root.
    resolved.pop_back();
    if (target->front() == '/') resolved.clear();
    std::deque<std::string> targetComponents = componentsOf(*target);
    pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
  }
  return joined(resolved);
}

// Gives "/a" for "/a/b", "/" for "/a" and an empty string for "a".
std::string deletingLastPathComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Searches the last component only, so the dot in "a.d/file" does not count. "x.tar.gz" gives
// "gz". The view points into the caller's characters and must not outlive them.
std::string_view pathExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

}  // namespace platform
