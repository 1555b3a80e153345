#include "Platform/Files.h"

#include "Platform/FileDescriptor.h"

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The directory part of `path`, "." when it has none.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A short hidden name in the same directory, so that the rename stays within
// one file system, names near NAME_MAX still fit, and watchers looking for the
// final name never see it early.
std::optional<std::string> temporaryName(const std::string& directory) {
  unsigned char random[6];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = directory + "/.shotlux-";
  for (const unsigned char byte : random) {
    name.push_back(hex[byte >> 4]);
    name.push_back(hex[byte & 0xF]);
  }
  return name;
}

// Whether an unnamed file can later be given a name through /proc.
bool canNameUnnamedFiles() { return ::access("/proc/self/fd", X_OK) == 0; }

// What the system call that just failed met, as strerror tells it.
tl::unexpected<Failure> systemFailure() { return failure(std::strerror(errno)); }

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, Symlinks symlinks,
                                           Owner owner) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (symlinks == Symlinks::refuse) flags |= O_NOFOLLOW;
  FileDescriptor file(::open(path.c_str(), flags));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (owner == Owner::currentUser && info.st_uid != ::geteuid()) return std::nullopt;
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) return std::nullopt;

  std::string content;
  content.resize(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  // The file may grow while it is read: read to the end, within the limit.
  while (true) {
    if (filled == content.size()) {
      if (content.size() > maxBytes) return std::nullopt;
      content.resize(content.size() + 4096);
    }
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > maxBytes) return std::nullopt;
  content.resize(filled);
  return content;
}

Result<> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, ExistingMode existing) {
  AtomicFile file(path, mode, existing);
  file.write(bytes);
  return file.commit();
}

AtomicFile::AtomicFile(const std::string& path, mode_t mode, ExistingMode existing) : path_(path) {
  struct stat current {};
  if (existing == ExistingMode::keep && ::lstat(path.c_str(), &current) == 0 && S_ISREG(current.st_mode)) {
    mode = current.st_mode & 0777;
  }
  const std::string directory = directoryOf(path);
  if (canNameUnnamedFiles()) fd_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    if (canNameUnnamedFiles() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      status_ = systemFailure();
      return;
    }
    openNamed(directory);  // a file system without unnamed files
    if (fd_ < 0) return;
  }
  if (::fchmod(fd_, mode) != 0) status_ = systemFailure();  // the mode asked for, not less the umask
}

void AtomicFile::openNamed(const std::string& directory) {
  temporary_ = directory + "/.shotlux-XXXXXX";
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);  // exclusive create, mode 0600
  if (fd_ < 0) {
    status_ = systemFailure();
    temporary_.clear();
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool AtomicFile::write(std::string_view bytes) {
  if (status_ && !writeAll(fd_, bytes)) status_ = failure(std::strerror(errno != 0 ? errno : EIO));
  return status_.has_value();
}

namespace {

// Puts the file named `replacement` in place of `path`, as rename(2) would.
// A rename over an existing file makes ext4 write the new file's data out
// before it returns (its guard for programs that never sync): 30 ms for an
// 8K screenshot, 3 ms for a full-HD one, on every capture to a path that
// exists (the tool reserves the default one). Exchanging the two names and
// then removing the old file skips that, and `path` still names a whole
// file at every moment.
Result<> replaceWith(const std::string& path, const std::string& replacement) {
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    // Nothing there yet, or a file system that cannot exchange names.
    if (::rename(replacement.c_str(), path.c_str()) != 0) return systemFailure();
    return {};
  }
  struct stat old {};
  if (::lstat(replacement.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
    // rename(2) would have refused to put a file in a directory's place.
    ::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    return failure(std::strerror(EISDIR));
  }
  ::unlink(replacement.c_str());
  return {};
}

}  // namespace

// Links the complete unnamed file under a short temporary name for the rename.
Result<> AtomicFile::nameUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto name = temporaryName(directoryOf(path_));
    if (!name) return systemFailure();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = *name;
      return {};
    }
    if (errno != EEXIST) return systemFailure();
  }
  return failure(std::strerror(EEXIST));
}

Result<> AtomicFile::commit() {
  if (fd_ < 0) return status_ ? failure(std::strerror(EBADF)) : status_;  // a second commit has nothing to name
  if (status_ && temporary_.empty()) status_ = nameUnnamed();
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && status_) status_ = systemFailure();
  if (status_) status_ = replaceWith(path_, temporary_);
  committed_ = status_.has_value();
  return status_;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

Result<std::optional<FileIdentity>> createNewFile(const std::string& path, mode_t mode) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
  if (file.get() < 0) {
    if (errno == EEXIST) return std::nullopt;
    return systemFailure();
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    auto failed = systemFailure();
    ::unlink(path.c_str());
    return failed;
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

void removeIfStillEmpty(const std::string& path, FileIdentity identity) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) return;
  if (FileIdentity{info.st_dev, info.st_ino} == identity) ::unlink(path.c_str());
}

}  // namespace platform
