#pragma once
// Whole-file reads and writes with the guarantees the exchange relies on.

#include "Platform/Result.h"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Symlinks { follow, refuse };
enum class Owner { anyone, currentUser };

// The whole content of a regular file of at most `maxBytes` bytes. nullopt
// when the file is missing, unreadable, not a regular file (a FIFO or device
// planted under the name cannot block the reader), larger than the limit, or,
// with Owner::currentUser, owned by another user (judged by the file opened,
// so no file put in place meanwhile slips through).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           Symlinks symlinks = Symlinks::follow, Owner owner = Owner::anyone);

enum class ExistingMode { replace, keep };

// Writes the bytes to a new file beside `path`, then renames it into place, so
// that a reader sees either nothing or the whole content. The file is written
// unnamed where the file system allows (O_TMPFILE) and only then given a short
// temporary name for the rename: a process killed while writing leaves nothing
// behind, and names up to NAME_MAX work. The new file gets `mode` (no umask);
// with ExistingMode::keep, a regular file already at `path` passes its
// permission bits on instead. A failure says what the step that failed met
// (strerror's text: "No such file or directory"); the temporary file is then
// removed.
Result<> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                             ExistingMode existing = ExistingMode::replace);

// The same, for content that is written piece by piece as it is made: an
// unnamed file (else a hidden temporary one) beside `path` until commit()
// names it and renames it into place; nothing is left if it never is.
class AtomicFile {
 public:
  AtomicFile(const std::string& path, mode_t mode = 0600, ExistingMode existing = ExistingMode::replace);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends the bytes; false once any step has failed.
  bool write(std::string_view bytes);
  // The first step that failed so far, as commit() would tell it.
  const Result<>& status() const { return status_; }
  // Closes the file and renames it into place; fails as writeFileAtomically
  // does, with the first step that failed, creating the file included.
  Result<> commit();

 private:
  void openNamed(const std::string& directory);
  Result<> nameUnnamed();

  std::string path_;
  std::string temporary_;  // empty while the file has no name
  int fd_ = -1;
  Result<> status_;
  bool committed_ = false;
};

// Writes every byte, continuing after partial writes and interruptions.
// False when a write fails (errno tells why).
bool writeAll(int fd, std::string_view bytes);

// Removes the file; a failure (also: it does not exist) is ignored.
void removeFile(const std::string& path);

// Which file a name stood for: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Creates a new, empty file with `mode` (less the umask); nullopt when
// anything has the name already, a symbolic link included: the name is ours
// alone, whoever else tries it at the same moment. A failure says what the
// create met (strerror's text).
Result<std::optional<FileIdentity>> createNewFile(const std::string& path, mode_t mode = 0600);

// Removes the file at `path` only while it is still the empty file
// `identity`: a file written there since, or put in its place, stays.
void removeIfStillEmpty(const std::string& path, FileIdentity identity);

}  // namespace platform
