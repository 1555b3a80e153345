/*
 * Drives Exchange through real files in a temporary directory, with a scripted fake desktop behind
 * the sessions. A typical test plants a request file, calls serve() or serveWaiting(), then checks
 * the outcome, the response file and the script's counters, which show whether the desktop was
 * asked at all. The last test covers ServedIds alone.
 */
#include "Companion/Daemon/Exchange.h"

#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/Sessions.h"
#include "Companion/Daemon/testing/FakeDesktop.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace companion {
namespace {

// Upper-case hexadecimal, the form serve() accepts; the lower-case spelling of this same id is
// among the refused ones below.
constexpr const char* id = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
constexpr const char* otherId = "11111111-2222-4333-8444-555555555555";

// Gives each test an empty directory and its own chain of objects. The members are declared in
// dependency order: session uses script and log, sessions uses session, and exchange uses
// sessions, so each is built after what it refers to and destroyed before it.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string requestPath(const std::string& which = id) const { return (root_ / (which + ".request.json")).string(); }
  std::string responsePath(const std::string& which = id) const {
    return (root_ / (which + ".response.json")).string();
  }
  void writeRequest(const std::string& text, const std::string& which = id) const {
    std::ofstream(requestPath(which)) << text;
  }
  std::optional<std::string> response(const std::string& which = id) const {
    return platform::readRegularFile(responsePath(which), 1 << 20);
  }
  // Moves the file's modification time back, which is what serve() measures age by, so no test has
  // to sleep.
  void ageRequest(int seconds, const std::string& which = id) const {
    const auto when = fs::last_write_time(requestPath(which)) - std::chrono::seconds(seconds);
    fs::last_write_time(requestPath(which), when);
  }

  const fs::path root_ = fs::temp_directory_path() / ("shotlux-exchange-" + std::to_string(::getpid()));
  testing::FakeDesktopScript script;
  Log log{"/dev/null"};
  DesktopSession session{testing::fakeOpener(script), log};
  Sessions sessions{session, "", nullptr, log};
  Exchange exchange{root_.string(), sessions, log};
};

TEST_F(ExchangeTest, AnswersWithAPrivateAtomicallyWrittenResponse) {
  writeRequest(R"({"command":"capture","screen":true,"out":"/home/u/shot.png"})");
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::answered);
  // The expected text is compared byte for byte, so key order and the escaped slashes count as
  // well as the values.
  EXPECT_EQ(response(), R"({"height":480,"ok":true,"path":"\/home\/u\/shot.png","width":640})");
  struct stat info {};
  ASSERT_EQ(::stat(responsePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The two entries are the request, which serve() leaves in place, and its response.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2) << "no temporary left";
}

TEST_F(ExchangeTest, IgnoresARequestFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  writeRequest(R"({"command":"list"})");
  // Root now runs the test but no longer owns the file, so its uid differs from geteuid().
  ASSERT_EQ(::chown(requestPath().c_str(), 65534, 65534), 0);
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::foreign);
  EXPECT_EQ(response(), std::nullopt);
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::alreadyServed) << "looked at once";
}

TEST_F(ExchangeTest, ServesEachIdOnceHoweverOftenAnnounced) {
  writeRequest(R"({"command":"list"})");
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::answered);
  // With the first response gone, one found later could only come from a second answer.
  fs::remove(responsePath());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange.serve(id), Exchange::Outcome::alreadyServed);
  EXPECT_EQ(script.lists, 1);
  EXPECT_FALSE(response()) << "a repeated announcement must not answer again";
}

TEST_F(ExchangeTest, AnIdWithoutItsFileIsServedOnceTheFileAppears) {
  // The missing outcome must leave the id unremembered, or the next call would return
  // alreadyServed.
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::missing);
  writeRequest(R"({"command":"list"})");
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::answered);
}

TEST_F(ExchangeTest, OnceStoppingNothingMoreIsServedAndTheRequestsStay) {
  int asked = 0;
  bool stopping = false;
  exchange.stopServingWhen([&] {
    ++asked;
    return stopping;
  });
  writeRequest(R"({"command":"list"})");
  writeRequest(R"({"command":"list"})", otherId);
  // Set before the listing starts, so whichever of the two files readdir returns first is deferred
  // and the other isn't tried.
  stopping = true;
  exchange.serveWaiting();
  EXPECT_EQ(asked, 1) << "the listing stops at the first deferred request";
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::deferred);
  EXPECT_EQ(script.lists, 0);
  EXPECT_TRUE(fs::exists(requestPath()) && fs::exists(requestPath(otherId)));
  // The same id was deferred twice above, yet can still be answered now.
  stopping = false;
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::answered) << "a deferred request is not remembered as served";
}

TEST_F(ExchangeTest, SkipsStaleRequestsWithoutAnswering) {
  writeRequest(R"({"command":"capture","screen":true,"out":"/x.png"})");
  // 20 s is past the stale limit and the 10 s used below is within it, so the pair brackets the
  // limit without naming it.
  ageRequest(20);
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::stale);
  EXPECT_TRUE(script.captures.empty()) << "no screenshot nobody waits for";
  EXPECT_FALSE(response());
  // The stale id was remembered, so a second announcement doesn't even check its age again.
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::alreadyServed);

  writeRequest(R"({"command":"list"})", otherId);
  ageRequest(10, otherId);
  EXPECT_EQ(exchange.serve(otherId), Exchange::Outcome::answered) << "10 s old: its tool still waits";
}

// Each case plants one kind of unsuitable file under its own id, so the remembered ids of earlier
// cases don't interfere. All are answered with an error rather than ignored, because the file
// belongs to the user.
TEST_F(ExchangeTest, RefusesWhatIsNotASmallRegularFile) {
  const struct {
    const char* id;
    std::function<void(const std::string&)> plant;
    const char* error;
  } cases[] = {
      {"00000000-0000-4000-8000-000000000001",
       [this](const std::string& path) {
         // The target holds a valid request, so following the link would succeed and raise
         // script.lists.
         std::ofstream(root_ / "target") << R"({"command":"list"})";
         fs::create_symlink(root_ / "target", path);
       },
       "cannot read the request: the request file is a symbolic link"},
      {"00000000-0000-4000-8000-000000000002", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
       "cannot read the request: the request file is not a regular file"},
      {"00000000-0000-4000-8000-000000000003", [](const std::string& path) { fs::create_directory(path); },
       "cannot read the request: the request file is not a regular file"},
      {"00000000-0000-4000-8000-000000000004",
       [](const std::string& path) {
         // The padding alone is exactly maxRequestBytes long, so the JSON around it takes the file
         // over the limit.
         std::ofstream(path) << R"({"command":"list","pad":")" << std::string(Exchange::maxRequestBytes, 'x') << "\"}";
       },
       "cannot read the request: the request file is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    c.plant(requestPath(c.id));
    EXPECT_EQ(exchange.serve(c.id), Exchange::Outcome::answered) << c.error;
    EXPECT_EQ(response(c.id), std::string(R"({"error":")") + c.error + R"(","ok":false})");
  }
  EXPECT_EQ(script.lists, 0);
}

TEST_F(ExchangeTest, AMalformedRequestGetsAnErrorResponse) {
  // The JSON stops after the colon, so the file passes every check in serve() and fails only when
  // parsed.
  writeRequest("{\"command\":");
  EXPECT_EQ(exchange.serve(id), Exchange::Outcome::answered);
  EXPECT_EQ(response(), R"({"error":"malformed request: not a JSON object","ok":false})");
}

TEST_F(ExchangeTest, IdsThatAreNotRequestIdsFormNoPath) {
  // A real request waits at sub/x, so an id wrongly joined to the directory would find it and be
  // answered.
  fs::create_directory(root_ / "sub");
  std::ofstream(root_ / "sub" / "x.request.json") << R"({"command":"list"})";
  // Two path-like ids and an empty one, then near misses of a valid id: lower case, a trailing
  // space, an underscore for a hyphen, one digit short, and a G in place of the last digit.
  for (const char* bad : {"sub/x", "../sub/x", "", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
                          "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9 ", "0F1E2D3C_4B5A-4978-8695-A4B3C2D1E0F9",
                          "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FG"}) {
    EXPECT_EQ(exchange.serve(bad), Exchange::Outcome::invalidId) << bad;
  }
  EXPECT_EQ(script.lists, 0);
  EXPECT_FALSE(fs::exists(root_ / "sub" / "x.response.json"));
}

TEST_F(ExchangeTest, ServesEveryRequestAlreadyWaiting) {
  const std::vector<std::string> ids = {id, otherId, "ABCDEF01-2345-4789-ABCD-EF0123456789"};
  for (const auto& each : ids) writeRequest(R"({"command":"list"})", each);
  // Neither this name nor the .tmp one below yields a request id, though both hold a valid
  // request: three lists for five files.
  std::ofstream(root_ / "notes.request.json") << R"({"command":"list"})";
  std::ofstream(root_ / (std::string(id) + ".request.json.tmp")) << R"({"command":"list"})";
  exchange.serveWaiting();
  for (const auto& each : ids) EXPECT_TRUE(response(each)) << each;
  EXPECT_EQ(script.lists, 3) << "other names are not requests";
}

TEST(ServedIds, ForgetsTheOldestBeyondItsCapacity) {
  ServedIds served(2);
  served.insert("a");
  served.insert("b");
  served.insert("a");  // already there: keeps its place
  // The third id exceeds the capacity of 2, and "a" goes although it was inserted again after "b",
  // because order follows the first insertion.
  served.insert("c");
  EXPECT_FALSE(served.contains("a"));
  EXPECT_TRUE(served.contains("b"));
  EXPECT_TRUE(served.contains("c"));
}

}  // namespace
}  // namespace companion
