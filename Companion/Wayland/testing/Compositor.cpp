/*
 * Starts a headless sway or weston in a temporary runtime directory, waits for its sockets to
 * appear, and runs test windows against it. A start that fails leaves its reason in failure_, to
 * be checked before the compositor is used. TestWindow launches its program with the environment
 * of such a Compositor and follows it through pipes: its output tells when it is ready and at
 * which size it has drawn, and closing its input ends it.
 */
#include "Companion/Wayland/testing/Compositor.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace companion::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto startTimeout = 10s;

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The second output begins where the first ends: with a width of 1280 it is placed at 1280 0.
// Borders are off so that they take no room around a window, and neither the pointer nor an
// activation request moves the focus.
std::string swayConfig(const CompositorOptions& options) {
  return "output HEADLESS-1 resolution " + std::to_string(options.width) + "x" + std::to_string(options.height) +
         " position 0 0\n" +
         (options.secondOutput
              ? "output HEADLESS-2 resolution 640x480 position " + std::to_string(options.width) + " 0\n"
              : std::string()) +
         "xwayland disable\n"
         "default_border none\n"
         "default_floating_border none\n"
         "focus_follows_mouse no\n"
         "focus_on_window_activation none\n" +
         options.extraConfig;
}

}  // namespace

Compositor::Compositor(const CompositorOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "shotlux-wayland-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // runtime_ is still empty here, which keeps the destructor from removing anything.
    failure_ = "cannot make a runtime directory";
    return;
  }
  runtime_ = pattern;  // mkdtemp makes it 0700, owned by us
  const std::string log = runtime_ + "/compositor.log";
  std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_,
                                          "PATH=/usr/local/bin:/usr/bin:/bin"};
  std::vector<std::string> arguments;
  if (options.kind == CompositorKind::sway) {
    const std::string config = runtime_ + "/sway.config";
    // The temporary stream closes at the end of this statement, so the configuration is written
    // out before sway starts.
    std::ofstream(config) << swayConfig(options);
    environment.insert(environment.end(),
                       {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    environment.push_back(std::string("WLR_HEADLESS_OUTPUTS=") + (options.secondOutput ? "2" : "1"));
    arguments = {"sway", "-c", config};
  } else {
    arguments = {"weston",
                 "--backend=headless-backend.so",
                 "--width=" + std::to_string(options.width),
                 "--height=" + std::to_string(options.height),
                 "--socket=wayland-1",
                 "--idle-time=0",
                 "--use-pixman"};
  }
  process_ = testsupport::Process(arguments, {.environment = environment, .log = log});
  if (!process_.started()) {
    failure_ = "cannot start " + arguments.front();
    return;
  }
  if (!waitForSockets(options.kind)) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the last 2000 characters of the log: one of 5000 is cut to start at 3000, a shorter
    // one stays whole.
    failure_ = arguments.front() + " did not come up: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    process_.stop();
  }
}

bool Compositor::waitForSockets(CompositorKind kind) {
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A compositor that has exited ends the wait at once, not after the full timeout.
    if (!process_.running()) return false;
    if (DIR* listing = ::opendir(runtime_.c_str())) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name, path = runtime_ + "/" + name;
        // The lock file wayland-1.lock shares the prefix and is passed over. display_ takes the
        // bare name, which clients look up in XDG_RUNTIME_DIR, while swaySocket_ takes the full
        // path.
        if (name.starts_with("wayland-") && !name.ends_with(".lock") && isSocket(path)) display_ = name;
        if (name.starts_with("sway-ipc.") && isSocket(path)) swaySocket_ = path;
      }
      ::closedir(listing);
    }
    if (!display_.empty() && (kind != CompositorKind::sway || !swaySocket_.empty())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

Compositor::~Compositor() {
  // The process goes first, as it may still be using the directory. The error_code form keeps a
  // failed removal from throwing out of the destructor.
  process_.stop();
  if (!runtime_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
}

std::vector<std::string> Compositor::clientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + display_, "HOME=" + runtime_};
}

TestWindow::TestWindow(const Compositor& compositor, const TestWindowSpec& spec) {
  char colour[8];
  // The mask drops bits above the 24 of the colour: 0x1FF8800 becomes FF8800, six digits that fit
  // with their terminator.
  std::snprintf(colour, sizeof colour, "%06X", spec.colour & 0xFFFFFF);
  process_ =
      testsupport::Process({SHOTLUX_WAYLAND_TEST_WINDOW, spec.appId, spec.title, std::to_string(spec.width),
                            std::to_string(spec.height), colour},
                           {.environment = compositor.clientEnvironment(), .inputPipe = true, .outputPipe = true});
  ready_ = process_.started() && process_.readLine(startTimeout) == "ready";
}

bool TestWindow::waitUntilDrawn(std::uint32_t width, std::uint32_t height) {
  const std::string wanted = "drawn " + std::to_string(width) + " " + std::to_string(height);
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  // lastDrawn_ holds the last size line read, so asking again for that size returns without
  // reading. Otherwise lines are read until one matches: waiting for 640 720 passes over "drawn
  // 200 100". The deadline covers the whole wait, not each line, and an empty line ends it as a
  // failure.
  while (lastDrawn_ != wanted) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::string line = left.count() > 0 ? process_.readLine(left) : std::string();
    if (line.empty()) return false;
    if (line.starts_with("drawn ")) lastDrawn_ = line;
  }
  return true;
}

TestWindow::~TestWindow() {
  // It ends on its own once its input is closed; stop() insists if not.
  process_.closeInput();
  // The input has to be closed before this wait; with it open the window would keep running and
  // use up the three seconds.
  if (!process_.wait(3s)) process_.stop();
}

}  // namespace companion::testing
