#pragma once
// The companion's log: one line per action or failure, either on standard
// error (--foreground, or the journal under a systemd unit) or in a file that
// never grows past a bound.

#include "Platform/FileDescriptor.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace companion {

class Log {
 public:
  // A file grown to `maxBytes` is renamed to `<path>.1` (replacing the older
  // one) and a new file is started, so the log takes at most about twice that.
  static constexpr std::size_t defaultMaxBytes = 1 << 20;
  // Longer lines are cut: one hostile window title must not fill the log.
  static constexpr std::size_t maxLineBytes = 4096;

  // Logs to standard error.
  Log() = default;
  // Logs to standard error without time stamps: the journal stamps each line itself.
  static Log toJournal();
  // Logs to the file at `path`; falls back to standard error when it cannot be opened.
  explicit Log(std::string path, std::size_t maxBytes = defaultMaxBytes);

  // Writes "<local time> <message>\n"; control characters in the message are
  // escaped so that every entry stays one line and reads as it is. When the
  // log's name has been taken away since the last line, a new log is made
  // there if nothing is in its place, never written into someone's file.
  void write(std::string_view message);
  // Reopens the file (after an outside tool has moved it away).
  void reopen();

  const std::string& path() const { return path_; }

 private:
  void rotate();
  bool stillNamed() const;
  void followName();

  std::string path_;  // empty: standard error
  std::size_t maxBytes_ = defaultMaxBytes;
  std::size_t size_ = 0;
  bool rotates_ = false;
  bool timestamps_ = true;
  platform::FileDescriptor file_;
};

// Whether `fd` is the stream that systemd connected to the journal, as named by
// the value of JOURNAL_STREAM ("<device>:<inode>"; null when unset). A child
// whose standard error was redirected inherits the variable but not the stream.
bool isJournalStream(int fd, const char* journalStream);

// "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string logTimestamp();
// The message as one line of valid UTF-8 of at most `maxBytes` bytes: C0
// controls and DEL as \xNN, C1 controls, bidirectional formatting characters
// and line separators as \uNNNN.
std::string oneLogLine(std::string_view message, std::size_t maxBytes);

}  // namespace companion
