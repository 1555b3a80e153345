// The window list kept from events against a real X server: after every kind
// of change it must equal a fresh look, and without changes it must not look.

#include "Companion/X11/LiveWindowList.h"

#include "Companion/X11/Xcb.h"
#include "Companion/X11/testing/TestWindow.h"
#include "Companion/X11/testing/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace companion {
namespace {

using testing::TestClient;
using testing::WindowManager;
using testing::XvfbServer;

using Windows = std::vector<WindowInfo>;

}  // namespace

void PrintTo(const WindowInfo& window, std::ostream* out) {
  *out << "{" << window.id << " \"" << window.title << "\" " << window.className << "/" << window.processName << " "
       << window.rect.width << "x" << window.rect.height << "+" << window.rect.x << "+" << window.rect.y
       << (window.focused ? " focused" : "") << "}";
}

namespace {

const WindowInfo* find(const Windows& windows, xcb_window_t id) {
  for (const WindowInfo& window : windows) {
    if (window.id == id) return &window;
  }
  return nullptr;
}

std::string ownProcessName() {
  std::array<char, 16> name{};
  ::prctl(PR_GET_NAME, name.data());
  return name.data();
}

// Names this process differently for the lifetime of the object.
class ScopedProcessName {
 public:
  explicit ScopedProcessName(const char* name) : previous_(ownProcessName()) { ::prctl(PR_SET_NAME, name); }
  ~ScopedProcessName() { ::prctl(PR_SET_NAME, previous_.c_str()); }

 private:
  std::string previous_;
};

class LiveWindowListTest : public ::testing::TestWithParam<std::optional<WindowManager>> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server_->running());
    if (GetParam()) {
      ASSERT_TRUE(server_->startWindowManager(*GetParam()));
    }
    client_ = std::make_unique<TestClient>(server_->display());
    ASSERT_TRUE(client_->connected());
    int number = 0;
    connection_.reset(xcb_connect(server_->display().c_str(), &number));
    ASSERT_EQ(xcb_connection_has_error(connection_.get()), 0);
    display_.connection = connection_.get();
    display_.screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
    display_.atoms = internAtoms(connection_.get());
    display_.extensions = queryExtensions(connection_.get());
    live_ = std::make_unique<LiveWindowList>(display_);
  }

  void TearDown() override {
    live_.reset();
    client_.reset();
    connection_.reset();
    server_.reset();
  }

  Windows fresh() const { return visibleWindows(display_); }

  // Until a look that finds nothing new: a manager may still be settling a new window.
  bool settled() {
    return client_->waitUntil([&] {
      const auto before = live_->generation();
      live_->windows();
      return live_->generation() == before;
    });
  }

  // A manager may still be at work after the change has shown: the live list
  // is compared with fresh looks just before and after it that agree.
  void expectCurrent() {
    Windows before, live, after;
    ASSERT_TRUE(client_->waitUntil([&] {
      before = fresh();
      live = live_->windows();
      after = fresh();
      return before == after;
    }));
    EXPECT_EQ(live, after);
  }

  bool ewmh() const { return GetParam() == WindowManager::openbox; }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<TestClient> client_;
  xcb::Connection connection_;
  DisplayContext display_;
  std::unique_ptr<LiveWindowList> live_;
};

TEST_P(LiveWindowListTest, ServesFromMemoryUntilSomethingItShowsChanges) {
  const auto a =
      client_->create({.x = 10, .y = 10, .width = 100, .height = 80, .title = "a", .instance = "a", .className = "A"});
  client_->create({.x = 200, .y = 10, .width = 100, .height = 80, .title = "b"});
  ASSERT_TRUE(settled());
  const auto generation = live_->generation();
  expectCurrent();
  // Properties the list does not show change all the time (at every key press).
  client_->setUserTime(a, 1234);
  client_->setUtf8Property(a, "_NET_WM_ICON_NAME", "icon");
  expectCurrent();
  EXPECT_EQ(live_->generation(), generation);

  client_->setUtf8Property(a, "_NET_WM_NAME", "a, renamed");
  const Windows now = live_->windows();
  EXPECT_NE(live_->generation(), generation);
  ASSERT_NE(find(now, a), nullptr);
  EXPECT_EQ(find(now, a)->title, "a, renamed");
}

TEST_P(LiveWindowListTest, EqualsAFreshLookAfterEveryKindOfChange) {
  const auto a =
      client_->create({.x = 10, .y = 10, .width = 100, .height = 80, .title = "a", .instance = "a", .className = "A"});
  const auto b = client_->create({.x = 200, .y = 10, .width = 100, .height = 80, .title = "b, without a class"});
  const auto c =
      client_->create({.x = 400, .y = 10, .width = 100, .height = 80, .title = "c", .instance = "c", .className = "C"});
  xcb_window_t d = XCB_WINDOW_NONE;
  std::unique_ptr<ScopedProcessName> renamed;

  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool(const Windows& before, const Windows& after)> seen;
  };
  const auto shown = [](xcb_window_t id) {
    return [id](const Windows&, const Windows& after) { return find(after, id) != nullptr; };
  };
  const auto gone = [](xcb_window_t id) {
    return [id](const Windows&, const Windows& after) { return find(after, id) == nullptr; };
  };
  const Change changes[] = {
      {"title", [&] { client_->setUtf8Property(a, "_NET_WM_NAME", "a \xE2\x80\x94 renamed"); },
       [&](const Windows&, const Windows& after) {
         return find(after, a) && find(after, a)->title == "a \xE2\x80\x94 renamed";
       }},
      {"class", [&] { client_->setClass(c, "c2", "Changed"); },
       [&](const Windows&, const Windows& after) { return find(after, c) && find(after, c)->className == "Changed"; }},
      {"move", [&] { client_->move(a, 150, 200); },
       [&](const Windows& before, const Windows& after) {
         return find(before, a) && find(after, a) && find(after, a)->rect.x != find(before, a)->rect.x;
       }},
      {"resize", [&] { client_->resize(a, 150, 90); },
       [&](const Windows&, const Windows& after) {
         return find(after, a) && find(after, a)->rect.width == 150 && find(after, a)->rect.height == 90;
       }},
      {"raise", [&] { client_->raise(a); },
       [&](const Windows&, const Windows& after) { return !after.empty() && after.front().id == a; }},
      {"focus",
       [&] {
         if (ewmh()) {
           client_->activate(c);
         } else {
           client_->setInputFocus(c);
         }
       },
       [&](const Windows&, const Windows& after) { return find(after, c) && find(after, c)->focused; }},
      // A manager keeps the focus on a window of its choice.
      {"focus on the root",
       [&] {
         if (!ewmh()) client_->setInputFocus(client_->root());
       },
       [&](const Windows& before, const Windows& after) { return ewmh() || before != after; }},
      {"unmap", [&] { client_->unmap(b); }, gone(b)},
      {"map", [&] { client_->map(b); }, shown(b)},
      {"process renamed", [&] { renamed = std::make_unique<ScopedProcessName>("renamed-proc"); },
       [&](const Windows&, const Windows& after) { return find(after, b) && find(after, b)->app() == "renamed-proc"; }},
      {"new window", [&] { d = client_->create({.x = 20, .y = 300, .width = 60, .height = 60, .title = "d"}); },
       [&](const Windows& before, const Windows& after) { return d != XCB_WINDOW_NONE && shown(d)(before, after); }},
      {"destroyed", [&] { client_->destroy(d); },
       [&](const Windows& before, const Windows& after) { return gone(d)(before, after); }},
  };
  ASSERT_TRUE(settled());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const Windows before = live_->windows();
    change.make();
    ASSERT_TRUE(client_->waitUntil([&] { return change.seen(before, fresh()); })) << "the change never showed";
    expectCurrent();
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, LiveWindowListTest,
                         ::testing::Values(std::nullopt, WindowManager::openbox, WindowManager::twm),
                         [](const auto& suite) -> std::string {
                           if (!suite.param) return "Unmanaged";
                           return *suite.param == WindowManager::openbox ? "Openbox" : "Twm";
                         });

}  // namespace
}  // namespace companion
