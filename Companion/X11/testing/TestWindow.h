#pragma once
// Windows made by a test, through an X connection of its own, with the
// properties real applications set.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace companion::testing {

struct WindowSpec {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 100;
  std::uint16_t height = 100;
  std::uint32_t colour = 0xFFFFFF;                       // 0xRRGGBB, the whole inside (see pixelFor)
  std::optional<std::string> title = std::nullopt;       // _NET_WM_NAME, UTF-8
  std::optional<std::string> latin1Name = std::nullopt;  // WM_NAME, ISO Latin-1
  std::optional<std::string> instance = std::nullopt;    // WM_CLASS, when both are set
  std::optional<std::string> className = std::nullopt;
  std::optional<std::string> applicationId = std::nullopt;  // _GTK_APPLICATION_ID
  std::optional<std::string> windowType = std::nullopt;     // _NET_WM_WINDOW_TYPE, an atom name
  bool overrideRedirect = false;
  bool keepAbove = false;  // _NET_WM_STATE_ABOVE
  bool map = true;
};

class TestClient {
 public:
  explicit TestClient(const std::string& display);
  ~TestClient();  // destroys its windows and waits until a manager has let go of them
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const;
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // Creates the window; when mapped, waits until it is viewable (and, under
  // an EWMH manager, listed by it).
  xcb_window_t create(const WindowSpec& spec);
  void destroy(xcb_window_t window);

  // Changes as applications make them (under a manager, as requests to it).
  void setUtf8Property(xcb_window_t window, const char* property, const std::string& text);
  void setClass(xcb_window_t window, const std::string& instance, const std::string& className);
  void setUserTime(xcb_window_t window, std::uint32_t time);
  void move(xcb_window_t window, std::int16_t x, std::int16_t y);
  void resize(xcb_window_t window, std::uint16_t width, std::uint16_t height);
  void raise(xcb_window_t window);
  void map(xcb_window_t window);
  void unmap(xcb_window_t window);

  void setInputFocus(xcb_window_t window);
  // Asks an EWMH manager to activate the window and waits until it has.
  bool activate(xcb_window_t window);
  // Where a manager put the window: its ancestor just below the root.
  xcb_window_t topLevelOf(xcb_window_t window);
  // _NET_CLIENT_LIST_STACKING, bottom to top; empty without an EWMH manager.
  std::vector<xcb_window_t> stacking();
  xcb_window_t activeWindow();
  bool hasExtension(const char* name);

  // The pixel value for `rgb` (0xRRGGBB) in the root's visual: on TrueColor
  // displays exact for channels of 0 and 255, else the colormap entry the
  // server allocates for it.
  std::uint32_t pixelFor(std::uint32_t rgb);
  // The colour the screen then shows for `rgb`.
  std::uint32_t shownColour(std::uint32_t rgb);

  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  xcb_atom_t atom(const char* name);
  void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text);
  bool exists(xcb_window_t window);
  bool viewable(xcb_window_t window);
  bool managed();
  void sync();

  int screenNumber_ = 0;
  xcb_connection_t* connection_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::vector<xcb_window_t> windows_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> allocated_;  // rgb: pixel, shown colour
};

}  // namespace companion::testing
