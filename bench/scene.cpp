// Sets up a desktop for the benchmarks on the display named by $DISPLAY and
// keeps it up until it is stopped:
//   shotlux_bench_scene [--desktop busy|mixed|empty] [--busy-window WxH] [--windows N] [--titles latin|cjk]
//                       [--wait-wm]
// busy paints the photo-like frame across the root window, mixed a desktop of
// user-interface content (windows, text, icons), empty a flat colour.
// --busy-window adds one window with a photo-like picture on top of everything
// (the window-capture target); --windows adds N small flat-coloured windows,
// titled in UTF-8 (latin, the default) or, as xterm titles them, in
// COMPOUND_TEXT with Japanese, Chinese and Korean text (cjk).
// --wait-wm waits for an EWMH window manager first and, after mapping, until it
// manages every window. When all is on screen it prints one line
//   ready <busy-window-id or 0> <windows mapped>
// and then serves the connection until it is killed.

#include "bench/BusyFrame.h"
#include "bench/MixedFrame.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "shotlux_bench_scene: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  std::string desktop = "busy";
  int busyWidth = 0, busyHeight = 0;
  int windows = 0;
  bool cjkTitles = false;
  bool waitForManager = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--wait-wm") {
      options.waitForManager = true;
    } else if (arg == "--desktop" && value) {
      options.desktop = value;
      ++i;
    } else if (arg == "--titles" && value && (std::string_view(value) == "latin" || std::string_view(value) == "cjk")) {
      options.cjkTitles = std::string_view(value) == "cjk";
      ++i;
    } else if (arg == "--windows" && value) {
      options.windows = std::atoi(value);
      ++i;
    } else if (arg == "--busy-window" && value &&
               std::sscanf(value, "%dx%d", &options.busyWidth, &options.busyHeight) == 2) {
      ++i;
    } else {
      die("usage: shotlux_bench_scene [--desktop busy|mixed|empty] [--busy-window WxH] [--windows N] "
          "[--titles latin|cjk] [--wait-wm]");
    }
  }
  return options;
}

class Scene {
 public:
  bool cjkTitles = false;

  Scene() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) die("cannot connect to the display");
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    screen_ = xcb_setup_roots_iterator(setup).data;
    if (screen_->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      die("needs a little-endian display of depth 24");
    }
  }
  ~Scene() { xcb_disconnect(connection_); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }

  void paintDesktop(const std::string& desktop) {
    if (desktop != "empty") {
      const xcb_pixmap_t picture =
          upload(width(), height(),
                 desktop == "mixed" ? bench::mixedFrame(width(), height()) : bench::busyFrame(width(), height(), 1));
      xcb_change_window_attributes(connection_, screen_->root, XCB_CW_BACK_PIXMAP, &picture);
    } else {
      const std::uint32_t flat = 0x2e4a62;
      xcb_change_window_attributes(connection_, screen_->root, XCB_CW_BACK_PIXEL, &flat);
    }
    xcb_clear_area(connection_, 0, screen_->root, 0, 0, 0, 0);
  }

  // A mapped top-level window at a position the window manager is asked to keep.
  xcb_window_t addWindow(int number, int x, int y, int w, int h, std::uint32_t backgroundMask,
                         std::uint32_t background) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {background, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, backgroundMask | XCB_CW_EVENT_MASK, values);
    describe(window, number, x, y, w, h);
    xcb_map_window(connection_, window);
    mapped_.push_back(window);
    return window;
  }

  xcb_window_t addBusyWindow(int number, int w, int h) {
    const xcb_pixmap_t picture = upload(w, h, bench::busyFrame(w, h, 7));
    return addWindow(number, 60, 40, w, h, XCB_CW_BACK_PIXMAP, picture);
  }

  void waitForManager() {
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    waitUntil([&] { return propertyLength(check, XCB_ATOM_WINDOW) > 0; }, "no EWMH window manager came up");
    // The manager announces itself before it has finished starting; a window
    // mapped in that gap can be left unmanaged and unmapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  void waitUntilManaged() {
    const xcb_atom_t clients = atom("_NET_CLIENT_LIST");
    waitUntil([&] { return propertyLength(clients, XCB_ATOM_WINDOW) >= mapped_.size(); },
              "the window manager did not manage every window");
  }

  void waitUntilMapped() {
    xcb_flush(connection_);
    std::size_t seen = 0;
    waitUntil(
        [&] {
          while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) ++seen;
          }
          if (xcb_connection_has_error(connection_)) die("the display went away");
          return seen >= mapped_.size();
        },
        "not every window was mapped");
  }

  std::size_t mappedCount() const { return mapped_.size(); }

  void serveUntilKilled() {
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection_)}) {
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply) die(std::string("cannot intern ") + name);
    return reply->atom;
  }

  std::size_t propertyLength(xcb_atom_t property, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, screen_->root, property, type, 0, 1 << 16), nullptr));
    return reply ? static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4 : 0;
  }

  template <typename Condition>
  void waitUntil(Condition done, const char* failure) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) die(failure);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::size_t count,
                   const void* data) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(count), data);
  }

  void describe(xcb_window_t window, int number, int x, int y, int w, int h) {
    const std::string plain = "Bench window " + std::to_string(number);
    const std::string utf8 = plain + " \xe2\x80\x94 Z\xc3\xbcrich";
    const char wmClass[] = "bench-scene\0BenchScene";
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    // WM_NORMAL_HINTS with USPosition|USSize: the manager keeps our geometry.
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                               static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    if (cjkTitles) {
      // 日本語のタイトル 中文标题 한국어 제목 N, in the sets Xlib chooses for it.
      const std::string compound =
          "\x1B$(BF|K\\8l$N%?%$%H%k\x1B(B \x1B$(BCfJ8\x1B$(A1jLb\x1B(B \x1B$(CGQ19>n\x1B(B "
          "\x1B$(CA&8q\x1B(B " +
          std::to_string(number);
      setProperty(window, XCB_ATOM_WM_NAME, atom("COMPOUND_TEXT"), 8, compound.size(), compound.data());
    } else {
      setProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, plain.size(), plain.data());
      setProperty(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, utf8.size(), utf8.data());
    }
    setProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    setProperty(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    setProperty(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  }

  // A server-side pixmap holding `pixels`, sent in strips that fit the
  // server's request size.
  xcb_pixmap_t upload(int w, int h, const std::vector<std::uint32_t>& pixels) {
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 24, pixmap, screen_->root, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h));
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
    const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4 - 64;
    const int rowsPerStrip = std::max(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(w) * 4)));
    for (int top = 0; top < h; top += rowsPerStrip) {
      const int rows = std::min(rowsPerStrip, h - top);
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, 24,
                    static_cast<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(rows) * 4),
                    reinterpret_cast<const std::uint8_t*>(pixels.data() +
                                                          static_cast<std::size_t>(top) * static_cast<std::size_t>(w)));
    }
    xcb_free_gc(connection_, gc);
    return pixmap;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> mapped_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Scene scene;
  scene.cjkTitles = options.cjkTitles;
  if (options.waitForManager) scene.waitForManager();
  scene.paintDesktop(options.desktop);

  // Small windows in a grid, then the busy one last so that it is on top.
  static constexpr std::uint32_t palette[] = {0xc0392b, 0x27ae60, 0x2980b9, 0xf1c40f, 0x8e44ad, 0xecf0f1, 0x16a085};
  const int columns = std::max(1, scene.width() / 190);
  for (int i = 0; i < options.windows; ++i) {
    const int x = 20 + (i % columns) * 190, y = 20 + ((i / columns) % 8) * 130;
    scene.addWindow(i + 1, x, y, 160 + (i % 5) * 4, 100 + (i % 3) * 6, XCB_CW_BACK_PIXEL, palette[i % 7]);
  }
  xcb_window_t busy = 0;
  if (options.busyWidth > 0 && options.busyHeight > 0)
    busy = scene.addBusyWindow(0, options.busyWidth, options.busyHeight);

  scene.waitUntilMapped();
  if (options.waitForManager) scene.waitUntilManaged();
  std::printf("ready %u %zu\n", busy, scene.mappedCount());
  std::fflush(stdout);
  scene.serveUntilKilled();
  return 0;
}
