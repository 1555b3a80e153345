/*
 * Decides whether a file, directory or socket, or the process behind a socket, belongs to the
 * current user. checkOwnedByUser resolves the path, judges what it leads to, then walks up to "/"
 * judging each directory above. Root is accepted as an owner of those directories and as a peer,
 * but not as the owner of the target unless the user is root. checkPeerIsUser needs a connected
 * socket, so it comes after the path check and the connect.
 */
#include "Platform/TrustedPath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

bool trustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool writableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The directories above `path` ("/a/b/c": "/a/b", "/a", "/"), nearest first.
Result<void> checkAncestors(const std::string& path) {
  // `path` must be absolute and free of links, as realpath gives it, because the loop ends only at
  // "/".
  std::string directory = path;
  while (directory != "/") {
    const std::size_t slash = directory.rfind('/');
    // For "/a" the slash is at 0 and substr would give an empty string, so "/" is set by hand.
    directory = slash == 0 ? "/" : directory.substr(0, slash);
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) return failure(directory + ": " + std::strerror(errno));
    if (!trustedOwner(info.st_uid)) return failure(directory + " belongs to another user");
    // Root's /tmp with mode 01777 passes; the same mode on a directory of the user's own is
    // refused.
    if (writableByOthers(info) && !(info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0)) {
      return failure("other users can write to " + directory);
    }
  }
  return {};
}

}  // namespace

Result<void> checkPathComponent(std::string_view name, std::string_view what) {
  const char* why = name.empty()                                ? "it is empty"
                    : name == "." || name == ".."               ? "it names a directory of its own"
                    : name.find('/') != std::string_view::npos  ? "it holds a \"/\""
                    : name.find('\0') != std::string_view::npos ? "it holds a NUL byte"
                                                                : nullptr;
  if (why == nullptr) return {};
  // The name is cut at its first NUL byte to keep the message printable as text: "ab\0cd" is shown
  // as "ab".
  return failure(std::string(what) + " \"" + std::string(name.substr(0, name.find('\0'))) +
                 "\" cannot be used as a file name: " + why);
}

Result<void> checkOwnedByUser(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return failure(path + ": " + std::strerror(errno));
  const std::string real = resolved.get();
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) return failure(real + ": " + std::strerror(errno));
  if (info.st_uid != ::geteuid()) return failure(real + " belongs to another user");
  // Write permission on a directory lets others replace its entries; the mode of anything else is
  // not looked at.
  if (S_ISDIR(info.st_mode) && writableByOthers(info)) return failure("other users can write to " + real);
  return checkAncestors(real);
}

Result<void> checkPeerIsUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel recorded these credentials when the connection was set up, so they do not depend on
  // what the peer says.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return failure(std::string("cannot tell who serves it: ") + std::strerror(errno));
  }
  if (!trustedOwner(peer.uid)) return failure("it is served by another user (uid " + std::to_string(peer.uid) + ")");
  return {};
}

}  // namespace platform
