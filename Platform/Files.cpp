#include "Platform/Files.h"

#include "Platform/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A hidden name in the same directory, so that the rename stays within one
// file system and watchers looking for the final name never see it early.
std::string temporaryTemplate(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + name + ".XXXXXX";
}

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

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, Symlinks symlinks) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (symlinks == Symlinks::refuse) flags |= O_NOFOLLOW;
  FileDescriptor file(::open(path.c_str(), flags));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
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

int writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  AtomicFile file(path, mode);
  file.write(bytes);
  return file.commit();
}

AtomicFile::AtomicFile(const std::string& path, mode_t mode) : path_(path), temporary_(temporaryTemplate(path)) {
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);  // exclusive create, mode 0600
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (mode != 0600 && ::fchmod(fd_, mode) != 0) error_ = errno;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && fd_ != -1) ::unlink(temporary_.c_str());
}

bool AtomicFile::write(std::string_view bytes) {
  if (error_ == 0 && !writeAll(fd_, bytes)) error_ = errno != 0 ? errno : EIO;
  return error_ == 0;
}

int AtomicFile::commit() {
  if (fd_ < 0) return error_;
  const int closed = ::close(fd_);
  fd_ = -2;  // closed, the temporary file still to be removed unless renamed
  if (closed != 0 && error_ == 0) error_ = errno;
  if (error_ == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) error_ = errno;
  committed_ = error_ == 0;
  return error_;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace platform
