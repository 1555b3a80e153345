#pragma once
// Whole-file reads and writes with the guarantees the exchange relies on.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Symlinks { follow, refuse };

// The whole content of a regular file of at most `maxBytes` bytes. nullopt
// when the file is missing, unreadable, not a regular file (a FIFO or device
// planted under the name cannot block the reader), or larger than the limit.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           Symlinks symlinks = Symlinks::follow);

// Writes the bytes to a new temporary file beside `path`, then renames it into
// place, so that a reader sees either nothing or the whole content. Returns 0,
// or the errno of the step that failed (the temporary file is then removed).
int writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The same, for content that is written piece by piece as it is made: a
// hidden temporary file beside `path` until commit() renames it into place,
// removed if it never is.
class AtomicFile {
 public:
  AtomicFile(const std::string& path, mode_t mode = 0600);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends the bytes; false once any step has failed.
  bool write(std::string_view bytes);
  // The errno of the first step that failed so far, or 0.
  int error() const { return error_; }
  // Closes the file and renames it into place. Returns 0, or the errno of the
  // first step that failed, creating the file included.
  int commit();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// Writes every byte, continuing after partial writes and interruptions.
// False when a write fails (errno tells why).
bool writeAll(int fd, std::string_view bytes);

// Removes the file; a failure (also: it does not exist) is ignored.
void removeFile(const std::string& path);

}  // namespace platform
