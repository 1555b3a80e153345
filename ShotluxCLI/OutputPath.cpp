/*
 * Forms the parts of a capture's path: a time stamp, a file name made from it, and an absolute
 * path for the requested file or the default directory. Paths are joined purely as text, without a
 * look at whether they exist. Both ways to an absolute path end in madeAbsolute, which can fail
 * only for a relative one.
 */
#include "ShotluxCLI/OutputPath.h"

#include "Platform/HomeDirectory.h"
#include "Platform/LocalTime.h"
#include "Platform/TemporaryDirectory.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace shotlux {

std::string formatTimestamp(const std::tm& time) {
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 202403.
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

// The system clock itself, not time(2): on Linux that reads a clock updated
// once a tick, which can still show the second before the one that began a
// millisecond ago.
std::string timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // A failed conversion falls back to an all-zero tm, which formats as 19000100-000000.
  return formatTimestamp(platform::localTime(now).value_or(std::tm{}));
}

std::string defaultCaptureFileName(std::string_view stamp, unsigned number) {
  std::string name = "shotlux-" + std::string(stamp);
  if (number > 1) name.append("-").append(std::to_string(number));
  return name + ".png";
}

std::string appendPathComponent(std::string_view directory, std::string_view name) {
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  // A directory of slashes only is empty by now, so "/" and "a.png" still give "/a.png".
  return std::string(directory) + "/" + std::string(name);
}

std::string absoluteAgainst(std::string_view path, std::string_view base) {
  if (path.empty()) return std::string(base);
  if (path.front() == '/') return std::string(path);
  return appendPathComponent(base, path);
}

namespace {

std::optional<std::string> madeAbsolute(const std::string& path) {
  // Returned before the working directory is asked for, so an absolute path works even when that
  // directory is gone.
  if (path.starts_with('/')) return path;
  std::error_code error;
  const auto workingDirectory = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return absoluteAgainst(path, workingDirectory.native());
}

}  // namespace

std::optional<std::string> requestedOutputPath(std::string_view out) {
  return madeAbsolute(platform::expandTilde(out));
}

std::optional<std::string> defaultCaptureDirectory() { return madeAbsolute(platform::temporaryDirectory()); }

}  // namespace shotlux
