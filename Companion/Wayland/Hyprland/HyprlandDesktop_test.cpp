// The Hyprland backend against a stand-in for Hyprland's request socket that
// answers with recorded JSON.

#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/Wayland/Hyprland/HyprlandIpc.h"
#include "Platform/FileDescriptor.h"
#include "Platform/MonotonicClock.h"
#include "Platform/TrustedPath.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace companion {
namespace {

// Becomes the directory name below hypr/ in the socket paths of these tests.
constexpr const char* signature = "0123456789abcdef_1700000000_1234567890";

// A file that cannot be opened gives an empty text, which then shows as a failed expectation in
// the test that uses it.
std::string recorded(const char* name) {
  std::ifstream file(std::string(SHOTLUX_HYPRLAND_RECORDED) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Listens at `path`; answers each request from `answers` and closes, as
// Hyprland does, or (with `silent`) reads and never answers.
class FakeHyprland {
 public:
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns, even if serve() has not reached its first accept.
  FakeHyprland(const std::string& path, std::map<std::string, std::string> answers, bool silent = false)
      : answers_(std::move(answers)), silent_(silent), listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above, so the copied path is followed by a null byte.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      ADD_FAILURE() << "cannot listen at " << path;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHyprland() { stop(); }
  // Stops serving; the requests it had, in order.
  std::vector<std::string> stop() {
    // The flag is set before the shutdown: the shutdown wakes a serve() that waits in accept4(),
    // and the flag ends one that is between connections or sleeping as the silent server.
    // requests_ needs no lock, since it is read only after the join. A second call, as from the
    // destructor, finds nothing to join.
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      // Closed at the end of each round, which is how the client learns that the answer is
      // complete.
      const platform::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) return;
      char request[256] = {};
      const ssize_t got = ::recv(connection.get(), request, sizeof request - 1, 0);
      if (got <= 0) continue;
      // One recv() is taken as one whole request, which suffices for short texts such as
      // "j/clients".
      requests_.emplace_back(request, static_cast<std::size_t>(got));
      // Keeps the connection open without a word, so that the client runs into its own deadline
      // and not into an early end of the answer. Only stop() ends this.
      if (silent_) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      const auto answer = answers_.find(requests_.back());
      const std::string text = answer != answers_.end() ? answer->second : "unknown request";
      // A client may hang up before it has read everything, as when it refuses an answer that is
      // too large. Without MSG_NOSIGNAL the resulting SIGPIPE would end the whole test program.
      if (::send(connection.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::map<std::string, std::string> answers_;
  bool silent_;
  platform::FileDescriptor listener_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The failure's message, or what was listed.
std::string failureOf(const ListResult& listed) {
  // Gives a text in both cases, so that a list that wrongly succeeded shows its windows' apps in
  // the failed expectation, for example "listed: forged".
  if (!listed) return listed.error().message;
  std::string names = "listed:";
  for (const Window& window : *listed->windows) names += " " + window.app;
  return names;
}

// A process of the unprivileged user that answers every request at `path`
// with a forged window; started() once it listens.
testsupport::Process forgedHyprland(const std::string& path) {
  return testsupport::listenAsUnprivileged(path, [](int connection) {
    const std::string forged = R"([{"address": "0xbad", "mapped": true, "at": [0, 0], "size": [9, 9],
                                    "workspace": {"id": 1}, "class": "forged", "title": "forged"}])";
    const std::string monitors = R"([{"x": 0, "y": 0, "width": 9, "height": 9, "activeWorkspace": {"id": 1}}])";
    char request[64] = {};
    // The buffer is zeroed and one byte is held back, so the request can be compared as a
    // null-terminated text.
    if (::recv(connection, request, sizeof request - 1, 0) > 0) {
      // Whatever is not the request for clients gets the monitors. The forged window lies on
      // workspace 1, which is the active one of that monitor, so it would be listed if the answers
      // were believed.
      const std::string& answer = std::string(request) == "j/clients" ? forged : monitors;
      (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  });
}

// fake_toplevel_export as a child, serving `socket` in `runtime`, until it goes.
class FakeExport {
 public:
  // Each argument after the socket describes one image, as in "0x101:120:80:3366cc" with window,
  // width, height and colour. The child finds its runtime directory through its own environment,
  // not through that of the test.
  FakeExport(const std::string& runtime, const std::string& socket, const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {SHOTLUX_FAKE_TOPLEVEL_EXPORT, socket};
    args.insert(args.end(), arguments.begin(), arguments.end());
    process_ = testsupport::Process(
        args, {.environment = {"XDG_RUNTIME_DIR=" + runtime}, .inputPipe = true, .outputPipe = true});
    // Waits for the child's word that it serves, since a client that connected earlier would find
    // no display. Tests assert ready() before they go on.
    ready_ = process_.readLine(std::chrono::seconds(10)) == "ready";
  }
  ~FakeExport() {
    process_.closeInput();  // it ends when its input closes
    process_.wait(std::chrono::seconds(10));
  }
  bool ready() const { return ready_; }
  // How it copied each image since the last call ("ext 0x101"): it tells
  // before the client hears that the copy is done.
  std::vector<std::string> served() {
    // No waiting is needed: the line is printed before the client hears of the copy, so it is
    // already in the pipe when capture() has returned. The exchange empties the list, and the next
    // call tells only newer copies.
    take(std::chrono::milliseconds(0));
    return std::exchange(served_, {});
  }
  // Waits (5 s at most) until the ext session of `name` has ended, as the
  // compositor hears of it.
  bool sessionEnded(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string wanted = "ended ext " + name;
    for (;;) {
      // The line found is removed, so that one end of a session answers one call. Lines that
      // take() sorted in earlier, also during served(), are found here without waiting.
      if (const auto found = std::find(ended_.begin(), ended_.end(), wanted); found != ended_.end()) {
        ended_.erase(found);
        return true;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      // The time left is computed anew in each round, so that other lines arriving in between do
      // not stretch the 5 s.
      take(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
  }

 private:
  // Sorts what it printed, waiting up to `wait` for a first line.
  void take(std::chrono::milliseconds wait) {
    // Only the first read may wait; the later ones take what is already there. An empty line means
    // that nothing more came in time or that the output ended, and stops the loop.
    for (std::string line = process_.readLine(wait); !line.empty();
         line = process_.readLine(std::chrono::milliseconds(0))) {
      (line.rfind("ended ", 0) == 0 ? ended_ : served_).push_back(line);
    }
  }

  testsupport::Process process_;
  bool ready_ = false;
  std::vector<std::string> served_, ended_;
};

using Served = std::vector<std::string>;

// One desktop and one connection serve all requests of this test, in the order that the
// expectation on served() at the end spells out.
TEST(HyprlandDesktop, CapturesAWindowsOwnPixelsTopRowFirstAndClippedToTheScreen) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  const std::string monitors = R"([{"x": 0, "y": 0, "width": 1280, "height": 720, "activeWorkspace": {"id": 1}}])";
  // A window's id is the low half of its address: 0x55aa00000101 becomes 0x101. The second window
  // begins 40 left of the screen and is 200 wide, so 160 of it can be seen.
  const std::string clients = R"([
    {"address": "0x55aa00000101", "mapped": true, "at": [100, 100], "size": [120, 80], "workspace": {"id": 1},
     "class": "kitty", "title": "front", "floating": true, "focusHistoryID": 0},
    {"address": "0x55aa00000202", "mapped": true, "at": [-40, 200], "size": [200, 100], "workspace": {"id": 1},
     "class": "foot", "title": "partly off screen", "focusHistoryID": 1},
    {"address": "0x55aa00000303", "mapped": true, "at": [500, 500], "size": [50, 50], "workspace": {"id": 1},
     "class": "gone", "title": "its export fails", "focusHistoryID": 2}
  ])";
  FakeHyprland hyprland(path, {{"j/clients", clients}, {"j/monitors", monitors}});
  // Window 0x303 is listed by the socket but not given here, so its export must fail. "flipped"
  // has the image stored bottom row first.
  FakeExport exporter(runtime.path().string(), "wayland-fake",
                      {"screen:1280:720:206020", "0x101:120:80:3366cc:flipped", "0x202:200:100:e01010"});
  ASSERT_TRUE(exporter.ready());
  ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
  ScopedVariable display("WAYLAND_DISPLAY", "wayland-other");  // the session's display is named, not taken from here
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature, "wayland-fake");
  const std::string out = runtime / "window.png";
  const auto request = [&](CaptureRequest base) {
    base.out = out;
    return base;
  };
  // Names no window, which means the focused one: kitty, whose focusHistoryID is 0.
  CaptureRequest focused;
  ASSERT_EQ(desktop->capture(request(focused)), CaptureResult(Captured{out, 120, 80}));
  auto png = testing::decodePngFile(out);
  ASSERT_TRUE(png);
  // The fake paints the first four rows of each image white, which shows which way up the result
  // is.
  EXPECT_TRUE(png->uniform(0, 0, 120, 4, 0xffffff)) << "the top rows on top, though stored bottom up";
  EXPECT_TRUE(png->uniform(0, 4, 120, 76, 0x3366cc));

  CaptureRequest byApp;
  // Written in capitals although the class is "foot": the app is matched without regard to case.
  byApp.app = "FOOT";
  ASSERT_EQ(desktop->capture(request(byApp)), CaptureResult(Captured{out, 160, 100})) << "the part on screen";
  png = testing::decodePngFile(out);
  ASSERT_TRUE(png);
  // The white rows begin at the left edge of the result and span all 160 columns, so the cut took
  // off columns and no rows.
  EXPECT_TRUE(png->uniform(0, 0, 160, 4, 0xffffff));
  EXPECT_TRUE(png->uniform(0, 4, 160, 96, 0xe01010));

  CaptureRequest byId;
  byId.windowID = 0x303;
  EXPECT_EQ(desktop->capture(request(byId)), CaptureResult(platform::failure("Hyprland could not capture the window")));
  // No window has this id, so the request fails before any capture. The message tells the id in
  // decimal: 0x404 is 1028.
  byId.windowID = 0x404;
  EXPECT_EQ(desktop->capture(request(byId)), CaptureResult(platform::failure("no window with id 1028 is on screen")));

  CaptureRequest screen;
  screen.screen = true;
  ASSERT_EQ(desktop->capture(request(screen)), CaptureResult(Captured{out, 1280, 720})) << "through wlr-screencopy";
  png = testing::decodePngFile(out);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->uniform(0, 0, 1280, 4, 0xffffff));
  EXPECT_TRUE(png->uniform(0, 4, 1280, 716, 0x206020));
  ASSERT_EQ(desktop->capture(request(focused)), CaptureResult(Captured{out, 120, 80})) << "the same connection again";
  // The failed capture of 0x303 leaves no line. The last entry shows that the connection still
  // served after that failure.
  EXPECT_EQ(exporter.served(), (Served{"export 0x101", "export 0x202", "screencopy screen", "export 0x101"}))
      << "no standard protocol is offered";
}

// Hyprland 0.54 and later: the standard toplevel list names each window by
// the "stableId" its socket reports.
constexpr const char* extMonitors = R"([{"x": 0, "y": 0, "width": 1280, "height": 720, "activeWorkspace": {"id": 1}}])";
// Shared by the next two tests. Each window stands for one case, told by its title, and the
// stableId must equal the id= that the test gives to FakeExport for the window to be found in the
// toplevel list.
constexpr const char* extClients = R"([
    {"address": "0x55aa00000101", "mapped": true, "at": [100, 100], "size": [120, 80], "workspace": {"id": 1},
     "class": "kitty", "title": "front", "floating": true, "focusHistoryID": 0, "stableId": "18000001"},
    {"address": "0x55aa00000202", "mapped": true, "at": [300, 200], "size": [200, 100], "workspace": {"id": 1},
     "class": "foot", "title": "not in the toplevel list", "focusHistoryID": 1, "stableId": "18000002"},
    {"address": "0x55aa00000303", "mapped": true, "at": [500, 500], "size": [50, 40], "workspace": {"id": 1},
     "class": "old", "title": "no stable id", "focusHistoryID": 2},
    {"address": "0x55aa00000404", "mapped": true, "at": [0, 0], "size": [60, 30], "workspace": {"id": 1},
     "class": "resizing", "title": "resized seven times", "focusHistoryID": 3, "stableId": "18000004"},
    {"address": "0x55aa00000505", "mapped": true, "at": [0, 0], "size": [60, 30], "workspace": {"id": 1},
     "class": "restless", "title": "resized eight times", "focusHistoryID": 4, "stableId": "18000005"},
    {"address": "0x55aa00000606", "mapped": true, "at": [0, 0], "size": [60, 30], "workspace": {"id": 1},
     "class": "refused", "title": "its own constraints refused", "focusHistoryID": 5, "stableId": "18000006"}
  ])";

TEST(HyprlandDesktop, WindowsThroughTheStandardToplevelSourceWhereOfferedElseTheExport) {
  TemporaryDirectory runtime;
  FakeHyprland hyprland(runtime / (std::string("hypr/") + signature + "/.socket.sock"),
                        {{"j/clients", extClients}, {"j/monitors", extMonitors}});
  // Two windows are left without a match on purpose: 0x202 has a stableId but no id= here, and
  // 0x303 has an id= here but no stableId in the JSON. Both must fall back to the export.
  FakeExport exporter(runtime.path().string(), "wayland-fake",
                      {"--ext", "screen:1280:720:206020", "0x101:120:80:3366cc:flipped:id=18000001",
                       "0x202:200:100:e01010", "0x303:50:40:10e010:id=18000003"});
  ASSERT_TRUE(exporter.ready());
  ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature, "wayland-fake");
  const std::string out = runtime / "window.png";
  const auto capture = [&](CaptureRequest request) {
    request.out = out;
    return desktop->capture(request);
  };
  ASSERT_EQ(capture({}), CaptureResult(Captured{out, 120, 80}));
  auto png = testing::decodePngFile(out);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->uniform(0, 0, 120, 4, 0xffffff)) << "the top rows on top, though stored flipped";
  EXPECT_TRUE(png->uniform(0, 4, 120, 76, 0x3366cc));
  EXPECT_EQ(exporter.served(), Served{"ext 0x101"});
  // The session must end with the capture itself. If the client only queued that request, the
  // compositor would not hear of it until the next capture sent something.
  EXPECT_TRUE(exporter.sessionEnded("0x101")) << "told at once, not with the next request";

  CaptureRequest screen;
  screen.screen = true;
  ASSERT_EQ(capture(screen), CaptureResult(Captured{out, 1280, 720}));
  EXPECT_EQ(exporter.served(), Served{"ext screen"}) << "the output source before wlr-screencopy";

  // Only success is asked here; which way each capture went is told by served() below.
  for (const char* app : {"foot", "old"}) {
    CaptureRequest byApp;
    byApp.app = app;
    EXPECT_TRUE(capture(byApp).has_value()) << app;
  }
  EXPECT_EQ(exporter.served(), (Served{"export 0x202", "export 0x303"}))
      << "a window the list does not name, and one whose stable id is not told";
}

// A window resized while it is copied: the copy is tried again at the new
// size, but not for ever.
TEST(HyprlandDesktop, AStandardCopyIsTriedAgainWhenTheBufferChangesButNotForEver) {
  TemporaryDirectory runtime;
  FakeHyprland hyprland(runtime / (std::string("hypr/") + signature + "/.socket.sock"),
                        {{"j/clients", extClients}, {"j/monitors", extMonitors}});
  // The number after changes= is how often the buffer's size changes under a copy. With 7 the
  // eighth try succeeds; with 8 all eight tries are used up.
  FakeExport exporter(runtime.path().string(), "wayland-fake",
                      {"--ext", "0x404:60:30:3366cc:id=18000004:changes=7", "0x505:60:30:3366cc:id=18000005:changes=8",
                       "0x606:60:30:3366cc:id=18000006:refuses"});
  ASSERT_TRUE(exporter.ready());
  ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature, "wayland-fake");
  const std::string out = runtime / "window.png";
  const auto captureApp = [&](const char* app) {
    CaptureRequest request;
    request.out = out;
    request.app = app;
    return desktop->capture(request);
  };
  ASSERT_EQ(captureApp("resizing"), CaptureResult(Captured{out, 60, 30})) << "at the eighth try";
  const auto png = testing::decodePngFile(out);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->uniform(0, 4, 60, 26, 0x3366cc));
  EXPECT_EQ(exporter.served(), Served{"ext 0x404"});

  const std::pair<const char*, const char*> refused[] = {
      {"restless", "capture failed: the window or output kept changing its size while it was copied (tried 8 times)"},
      {"refused", "capture failed: the compositor refused a buffer of the size and format it asked for"},
  };
  // Both failures come from the standard source, and the message must reach the caller unchanged.
  for (const auto& [app, why] : refused) EXPECT_EQ(captureApp(app), CaptureResult(platform::failure(why))) << app;
  // Compared with an empty list: an export tried after the refusal would have left a line here.
  EXPECT_EQ(exporter.served(), Served{}) << "and no other way tried";
  EXPECT_EQ(captureApp("resizing"), CaptureResult(Captured{out, 60, 30})) << "the connection still serves";
}

// At scale 2 Hyprland exports a window, and copies its monitor, at twice the
// logical size: the list tells the sizes and places of those pixels.
TEST(HyprlandDesktop, ListsWindowsAsTheirCapturesShowThemAtScale2) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  const std::string monitors = R"([{"id": 0, "x": 0, "y": 0, "width": 1280, "height": 720, "scale": 2.00,
                                    "activeWorkspace": {"id": 1}}])";
  // The monitor has 1280x720 pixels at scale 2, so it is 640x360 in logical units, the units of
  // "at" and "size". The first window at 100,50 with 120x80 is therefore 200,100 with 240x160 in
  // pixels.
  const std::string clients = R"([
    {"address": "0x55aa00000101", "mapped": true, "at": [100, 50], "size": [120, 80], "monitor": 0,
     "workspace": {"id": 1}, "class": "kitty", "title": "inside", "focusHistoryID": 0},
    {"address": "0x55aa00000202", "mapped": true, "at": [-20, 300], "size": [100, 100], "monitor": 0,
     "workspace": {"id": 1}, "class": "foot", "title": "partly off screen", "focusHistoryID": 1}
  ])";
  FakeHyprland hyprland(path, {{"j/clients", clients}, {"j/monitors", monitors}});
  // The images are given in pixels, twice the logical sizes: 120x80 is exported as 240x160.
  FakeExport exporter(runtime.path().string(), "wayland-fake",
                      {"screen:1280:720:206020", "0x101:240:160:3366cc", "0x202:200:200:e01010"});
  ASSERT_TRUE(exporter.ready());
  ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature, "wayland-fake");
  const ListResult listed = desktop->listWindows();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::map<std::int64_t, Rect> rects;
  // A window without a place would enter as an empty rectangle and fail the comparison below.
  for (const Window& window : *listed.value().windows) rects[window.id] = window.rect.value_or(Rect{});
  // The second window spans -20 to 80 across and 300 to 400 down. The screen leaves 0 to 80 and
  // 300 to 360, which is 80x60 logical and 160x120 in pixels, at 0,600.
  EXPECT_EQ(rects, (std::map<std::int64_t, Rect>{{0x101, {200, 100, 240, 160}}, {0x202, {0, 600, 160, 120}}}));

  const std::string out = runtime / "window.png";
  // Captures each window by id and expects just the size that the list told, also for the one that
  // is cut at two edges.
  for (const auto& [id, rect] : rects) {
    CaptureRequest byId;
    byId.windowID = id;
    byId.out = out;
    EXPECT_EQ(desktop->capture(byId), CaptureResult(Captured{out, rect.width, rect.height})) << id;
  }
  // The whole screen comes out in pixels too, not as 640x360, so a rectangle from the list can be
  // used on it directly.
  CaptureRequest screen;
  screen.screen = true;
  screen.out = out;
  EXPECT_EQ(desktop->capture(screen), CaptureResult(Captured{out, 1280, 720})) << "the places above are in these";
}

TEST(HyprlandDesktop, NoWaylandDisplayIsNamed) {
  TemporaryDirectory runtime;
  ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  const std::string monitors = R"([{"x": 0, "y": 0, "width": 1280, "height": 720, "activeWorkspace": {"id": 1}}])";
  const std::string clients = R"([{"address": "0x55aa00000101", "mapped": true, "at": [100, 100], "size": [120, 80],
    "workspace": {"id": 1}, "class": "kitty", "title": "front", "focusHistoryID": 0}])";
  // The request socket answers properly, so the capture gets as far as the Wayland connection, and
  // it is that step which fails.
  FakeHyprland hyprland(path, {{"j/clients", clients}, {"j/monitors", monitors}});
  CaptureRequest focused;
  focused.out = runtime / "window.png";
  // No server listens under this name in the runtime directory.
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature, "wayland-none");
  EXPECT_EQ(desktop->capture(focused),
            CaptureResult(platform::failure("cannot connect to Hyprland's Wayland display")));
}

TEST(HyprlandDesktop, ListsTheWindowsHyprlandTells) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  FakeHyprland hyprland(path, {{"j/clients", recorded("clients.json")}, {"j/monitors", recorded("monitors.json")}});
  // Listing uses the request socket alone, so no Wayland display has to be served in this test.
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature, "");
  const ListResult listed = desktop->listWindows();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const auto& windows = *listed.value().windows;
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0].app, "mpv");
  EXPECT_TRUE(windows[0].focused);
  // Each list costs exactly these two requests, clients first. stop() joins the server's thread,
  // so the record is complete when it is compared.
  EXPECT_EQ(hyprland.stop(), (std::vector<std::string>{"j/clients", "j/monitors"}));
}

TEST(HyprlandDesktop, AHyprlandThatIsGoneOrSilentGivesAFailureInTime) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  // Asked before any server exists: not even the directory of the socket is there, hence the
  // system's "No such file or directory".
  const auto gone = openHyprlandDesktop(runtime.path().string(), signature, "")->listWindows();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "cannot reach Hyprland at " + path + ": No such file or directory");

  // Creates the directory and listens, so the connection now succeeds and only the answer is
  // lacking.
  FakeHyprland silent(path, {}, true);
  const double start = platform::monotonicSeconds();
  const auto answer =
      hyprland::askHyprland(path, "j/clients", platform::Deadline::after(std::chrono::milliseconds(200)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Hyprland did not answer \"j/clients\" in time");
  EXPECT_LT(platform::monotonicSeconds() - start, 5.0) << "bounded (0.2 s asked, a generous margin)";
}

TEST(HyprlandDesktop, AnAnswerOverTheSizeLimitIsRefusedAsSuch) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  // The two brackets make the answer two bytes longer than the limit.
  FakeHyprland hyprland(path, {{"j/clients", "[" + std::string(hyprland::largestHyprlandAnswer, ' ') + "]"}});
  // A deadline long enough for 64 MiB on a slow or sanitized build: the
  // refusal, not the clock, must end this wait.
  const auto answer = hyprland::askHyprland(path, "j/clients", platform::Deadline::after(std::chrono::seconds(30)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Hyprland's answer to \"j/clients\" is larger than the 64 MiB the companion reads");
}

// The signature becomes one part of a path. A name with a slash, or one that means a directory
// itself or its parent, would lead elsewhere. Opening still returns a desktop; the refusal is kept
// and comes out of the first list.
TEST(HyprlandDesktop, ASignatureThatIsNoSingleFileNameIsRefused) {
  TemporaryDirectory runtime;
  for (const char* forged : {"../../elsewhere", "..", ".", "a/b", ""}) {
    const std::string why = failureOf(openHyprlandDesktop(runtime.path().string(), forged, "")->listWindows());
    // rfind() from position 0 finds the text only at the very beginning, so this compares the
    // prefix and leaves the reason after the colon open.
    EXPECT_EQ(
        why.rfind("HYPRLAND_INSTANCE_SIGNATURE \"" + std::string(forged) + "\" cannot be used as a file name: ", 0), 0u)
        << why;
  }
}

TEST(HyprlandDesktop, TheSocketOfEarlierVersionsInTmpWhereOnlyThatExists) {
  TemporaryDirectory runtime;
  // An instance of our own in /tmp/hypr, named after the runtime directory so that none other has it.
  const std::string instance = "shotlux-test-" + runtime.path().filename().string();
  // The two places a socket may be in: below the runtime directory, and in /tmp/hypr for earlier
  // versions. The steps below create them one after the other, and the runtime directory wins
  // whenever both or neither exist.
  const std::string current = runtime / ("hypr/" + instance + "/.socket.sock");
  const std::string earlier = "/tmp/hypr/" + instance + "/.socket.sock";
  EXPECT_EQ(hyprland::requestSocketPath(runtime.path().string(), instance), current) << "neither exists";
  // A /tmp/hypr that belongs to somebody else would make the later expectations fail for a reason
  // that has nothing to do with the choice of path. If it does not exist yet, it is created below
  // and is ours.
  if (std::filesystem::exists("/tmp/hypr") && !platform::checkOwnedByUser("/tmp/hypr")) {
    GTEST_SKIP() << "/tmp/hypr is not ours here: no socket of ours there would be used";
  }
  std::filesystem::create_directories("/tmp/hypr/" + instance);
  // A plain file is enough, since nothing connects here and only the choice of path is tested.
  std::ofstream(earlier).put('\n');
  EXPECT_EQ(hyprland::requestSocketPath(runtime.path().string(), instance), earlier) << "only the earlier exists";
  std::filesystem::create_directories(runtime / ("hypr/" + instance));
  std::ofstream(current).put('\n');
  EXPECT_EQ(hyprland::requestSocketPath(runtime.path().string(), instance), current) << "both exist";
  EXPECT_EQ(hyprland::requestSocketPath("", instance), earlier);
  // Removes only this test's instance and leaves /tmp/hypr, which others may be using.
  std::filesystem::remove_all("/tmp/hypr/" + instance);
}

// Another local user's Hyprland, listening where earlier versions put the
// socket: the name is theirs, and so is the process behind it.
TEST(HyprlandDesktop, AnotherUsersSocketInTmpIsNotUsed) {
  // Giving files to another user and running a process as that user both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TemporaryDirectory runtime;
  const std::string instance = "shotlux-test-" + runtime.path().filename().string();
  const std::string directory = "/tmp/hypr/" + instance, socketPath = directory + "/.socket.sock";
  std::filesystem::create_directories(directory);
  ::chmod(directory.c_str(), 0777);
  // The directory must belong to the other user for the first expectation, which is refused on
  // ownership alone, before any connection.
  ASSERT_EQ(::chown(directory.c_str(), testsupport::unprivilegedId, testsupport::unprivilegedId), 0);
  testsupport::Process forger = forgedHyprland(socketPath);
  ASSERT_TRUE(forger.started());
  // Opens a new desktop each time, so that the path is checked again after the owners have
  // changed.
  const auto listed = [&] {
    return failureOf(openHyprlandDesktop(runtime.path().string(), instance, "")->listWindows());
  };
  EXPECT_EQ(listed(), "Hyprland's socket " + socketPath + " is not used: " + socketPath + " belongs to another user");

  // Made to look like ours, as a race between the check and the connect could leave it.
  ASSERT_EQ(::chown(socketPath.c_str(), 0, 0), 0);
  // With the socket and its directory now owned by root, the check of the path passes. What
  // remains is the user id of the process at the other end, still 65534, and the refusal must come
  // from that.
  ASSERT_EQ(::chown(directory.c_str(), 0, 0), 0);
  ::chmod(directory.c_str(), 0700);
  EXPECT_EQ(listed(), "Hyprland's socket " + socketPath + " is not used: it is served by another user (uid 65534)");
  // The process is ended before its socket is removed along with the directory.
  forger.stop(SIGKILL);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace companion
