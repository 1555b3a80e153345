/*
 * Tests the path and peer checks against real files, links and sockets, some of them given to
 * another user. The name check is pure and runs for anyone, while the OwnedByUser tests need root
 * and are skipped otherwise. Those tests arrange entries with make() and compare the exact
 * message, which shows both which directory was refused and for which reason. As root is then the
 * current user, "own" and "root's" mean the same uid in them.
 */
#include "Platform/TrustedPath.h"

#include "Platform/FileDescriptor.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr uid_t otherUser = testsupport::unprivilegedId;

// Success gives an empty text, so a path accepted by mistake fails the comparison with the
// expected message.
std::string messageOf(const platform::Result<void>& result) { return result ? "" : result.error().message; }

TEST(PathComponent, RefusesWhatCouldLeadOutOfItsDirectory) {
  using namespace std::string_literals;
  // `name` is a std::string so that the case with a NUL byte, written with the s suffix, keeps the
  // bytes after it.
  const struct {
    std::string name;
    const char* why;  // nullptr: accepted
  } cases[] = {
      {"0123abc_1700000000_42", nullptr},
      {"...", nullptr},
      {".hidden", nullptr},
      {"", "it is empty"},
      {".", "it names a directory of its own"},
      {"..", "it names a directory of its own"},
      {"../../elsewhere", "it holds a \"/\""},
      {"a/b", "it holds a \"/\""},
      {"ab\0cd"s, "it holds a NUL byte"},
  };
  for (const auto& c : cases) {
    const auto result = platform::checkPathComponent(c.name, "SIG");
    if (c.why == nullptr) {
      EXPECT_TRUE(result) << c.name;
    } else {
      EXPECT_EQ(messageOf(result),
                "SIG \"" + c.name.substr(0, c.name.find('\0')) + "\" cannot be used as a file name: " + c.why);
    }
  }
}

class OwnedByUser : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  }
  // A name that ends in "/" makes a directory, any other a one-byte file, which also stands for a
  // socket since only owner and place matter. The parent must have been made before. The mode is
  // set by chmod because the umask would trim one given at creation.
  std::string make(const std::string& name, mode_t mode, uid_t owner = ::geteuid()) {
    const std::string path = scratch_ / name;
    if (name.back() == '/') {
      fs::create_directory(path);
    } else {
      std::ofstream(path).put('x');
    }
    ::chmod(path.c_str(), mode);
    if (::chown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << "cannot chown " << path;
    // The "/" is dropped so that the result equals the resolved path that the messages name.
    return name.back() == '/' ? path.substr(0, path.size() - 1) : path;
  }
  TemporaryDirectory scratch_;
};

TEST_F(OwnedByUser, TrustsOnlyWhatNoOneElseCouldHavePutInPlace) {
  const std::string own = make("own/", 0700);
  EXPECT_TRUE(platform::checkOwnedByUser(make("own/socket", 0777))) << "a socket's mode only says who may connect";
  EXPECT_TRUE(platform::checkOwnedByUser(own));
  EXPECT_TRUE(platform::checkOwnedByUser(scratch_.path().string())) << "below root's sticky /tmp";

  const std::string theirs = make("theirs/", 0755, otherUser);
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(theirs)), theirs + " belongs to another user");
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(make("theirs/socket", 0600))), theirs + " belongs to another user")
      << "our file in their directory: they can replace it";
  // The parent passes every check, so the refusal can only come from the file's own owner.
  const std::string planted = make("own/planted", 0600, otherUser);
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(planted)), planted + " belongs to another user");

  // Owned by root but without the sticky bit, so it is refused both as the target and as a parent.
  const std::string open = make("open/", 0777);
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(open)), "other users can write to " + open);
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(make("open/socket", 0600))), "other users can write to " + open);
  // The owner is checked before the mode, so the message speaks of the owner although others can
  // write there too.
  const std::string sticky = make("sticky/", 01777, otherUser);
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(make("sticky/x/", 0700))), sticky + " belongs to another user")
      << "sticky counts only for root's directories";

  // The link itself is root's and lies in a good directory; the message names its target because
  // the path is resolved first.
  fs::create_symlink(planted, scratch_ / "own/link");
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(scratch_ / "own/link")), planted + " belongs to another user")
      << "judged by what the link leads to";
  // Resolving fails here, so the message holds the path as it was given.
  EXPECT_EQ(messageOf(platform::checkOwnedByUser(scratch_ / "missing")),
            (scratch_ / "missing") + ": No such file or directory");
}

// A socket listened on by a process of another user, as the check's race
// would leave it: the name then looks like ours, the peer is not.
TEST_F(OwnedByUser, PeerIsUserTellsWhoListens) {
  ::chmod(scratch_.path().c_str(), 0755);
  // Another user's process needs search permission on the scratch directory to get here and write
  // permission on this one to bind a socket, hence 0755 above and 0777 here.
  const std::string path = make("shared/", 0777) + "/peer.sock";
  testsupport::Process listener = testsupport::listenAsUnprivileged(path);
  ASSERT_TRUE(listener.started()) << "cannot listen as another user";

  const platform::FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The number is `otherUser` written out, so the two must change together.
  EXPECT_EQ(messageOf(platform::checkPeerIsUser(client.get())), "it is served by another user (uid 65534)");
  listener.stop(SIGKILL);

  int pair[2];
  // Both ends of a socketpair come from this process, so the peer has its own uid.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(platform::checkPeerIsUser(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
