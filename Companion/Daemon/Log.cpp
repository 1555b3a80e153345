#include "Companion/Daemon/Log.h"

#include "Platform/Files.h"
#include "Platform/LocalTime.h"
#include "Platform/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace companion {

std::string logTimestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::tm local = platform::localTime(now.tv_sec).value_or(std::tm{});
  char buffer[40];
  const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + length, sizeof buffer - length, ".%03ld", now.tv_nsec / 1000000);
  return buffer;
}

namespace {

// Characters that would change how the line reads, or where it ends, in a
// terminal or an editor: C1 controls (U+009B starts a terminal sequence as
// ESC [ does), the bidirectional formatting characters (U+202E shows a name
// backwards) and the Unicode line and paragraph separators.
bool isInvisibleControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The code point that starts at `text[i]` in valid UTF-8, and its length.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return {c, length};
}

}  // namespace

std::string oneLogLine(std::string_view message, std::size_t maxBytes) {
  std::string line;
  const std::string text = platform::toValidUtf8(message);
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = codePointAt(text, i);
    char escape[12];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      line += escape;
    } else if (isInvisibleControl(c)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      line += escape;
    } else {
      line.append(text, i, length);
    }
    i += length;
  }
  if (line.size() <= maxBytes) return line;
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
  line.resize(cut);
  return line + "...";
}

bool isJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

Log Log::toJournal() {
  Log log;
  log.timestamps_ = false;
  return log;
}

Log::Log(std::string path, std::size_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) { reopen(); }

void Log::reopen() {
  if (path_.empty()) return;
  file_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat info {};
  const bool known = file_.valid() && ::fstat(file_.get(), &info) == 0;
  rotates_ = known && S_ISREG(info.st_mode);  // never rename a device such as /dev/null
  size_ = rotates_ ? static_cast<size_t>(info.st_size) : 0;
}

void Log::rotate() {
  ::rename(path_.c_str(), (path_ + ".1").c_str());
  reopen();
}

// Whether the log's name still leads to the file we write: a file moved or
// written over it (a log rotator, a capture whose --out names it) would
// otherwise take every later line into a file nobody sees.
bool Log::stillNamed() const {
  struct stat named {
  }, held{};
  return ::stat(path_.c_str(), &named) == 0 && ::fstat(file_.get(), &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// Follows the log's name to a new file only where that cannot harm anyone's
// data: nothing there any more (a new log is made), or an empty file of the
// user's (what a log rotator leaves). A file with content in its place, such
// as a screenshot written over the log, is the user's: lines go on into the
// file already open rather than into their picture.
void Log::followName() {
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0) {
    if (errno == ENOENT) reopen();
    return;
  }
  if (S_ISREG(named.st_mode) && named.st_size == 0 && named.st_uid == ::geteuid()) reopen();
}

void Log::write(std::string_view message) {
  const std::string line = oneLogLine(message, maxLineBytes) + "\n";
  const std::string entry = timestamps_ ? logTimestamp() + " " + line : line;
  if (rotates_ && !stillNamed()) followName();
  if (rotates_ && size_ > 0 && size_ + entry.size() > maxBytes_) rotate();
  const int fd = file_.valid() ? file_.get() : STDERR_FILENO;
  platform::writeAll(fd, entry);  // a full disk or a closed stderr must not stop the daemon
  size_ += entry.size();
}

}  // namespace companion
