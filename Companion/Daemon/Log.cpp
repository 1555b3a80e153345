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

std::string oneLogLine(std::string_view message, std::size_t maxBytes) {
  std::string line;
  for (const char c : platform::toValidUtf8(message)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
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

void Log::write(std::string_view message) {
  const std::string line = oneLogLine(message, maxLineBytes) + "\n";
  const std::string entry = timestamps_ ? logTimestamp() + " " + line : line;
  if (rotates_ && size_ > 0 && size_ + entry.size() > maxBytes_) rotate();
  const int fd = file_.valid() ? file_.get() : STDERR_FILENO;
  platform::writeAll(fd, entry);  // a full disk or a closed stderr must not stop the daemon
  size_ += entry.size();
}

}  // namespace companion
