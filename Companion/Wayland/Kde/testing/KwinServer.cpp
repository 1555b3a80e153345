/*
 * Brings up a throwaway KWin session and tears it down again. The constructor works in dependency
 * order: runtime directory, environment, private bus, KWin, then Xwayland if asked for. It stops
 * at the first step that fails and leaves the reason in failure_, which is what running() looks
 * at, so callers check that before using the rest. Child processes started through spawn() share
 * environment_, whose paths all hang off runtime_. Test windows are kept in windows_ and are let
 * go before KWin, the bus and the directory.
 */
#include "Companion/Wayland/Kde/testing/KwinServer.h"

#include "Platform/SessionBus.h"
#include "tests/support/Wait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace companion::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kwinBinary = "/usr/bin/kwin_wayland";
// Applies to each wait separately, so a start that is slow at several steps can take a multiple of
// this.
constexpr std::chrono::seconds startTimeout{15};

// Gives an empty string for a file that is missing or still empty, so it can be polled until the
// file appears.
std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

KwinServer::KwinServer(const KwinOptions& options) {
  if (::geteuid() == 0) {
    failure_ = "KWin tests must not run as root (their main switches to the unprivileged user)";
    return;
  }
  if (::access(kwinBinary, X_OK) != 0) {
    failure_ = std::string(kwinBinary) + " is missing: install kwin-wayland (scripts/setup.sh)";
    return;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/shotlux-kwin-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    failure_ = "cannot make a runtime directory";
    return;
  }
  runtime_ = pattern;  // mode 0700, ours
  for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(runtime_ + "/" + sub);
  // Debian's binary carries a file capability that a restricted sandbox refuses to execute; a plain copy runs.
  const std::string kwin = runtime_ + "/kwin_wayland";
  std::error_code copyError;
  fs::copy_file(kwinBinary, kwin, copyError);
  ::chmod(kwin.c_str(), 0700);

  // dataHome() and busAddress() are built from runtime_, so this must come after runtime_ is set.
  environment_ = {"PATH=/usr/bin:/bin",
                  "HOME=" + runtime_ + "/home",
                  "XDG_RUNTIME_DIR=" + runtime_,
                  "XDG_DATA_HOME=" + dataHome(),
                  "XDG_CONFIG_HOME=" + runtime_ + "/config",
                  "XDG_CACHE_HOME=" + runtime_ + "/cache",
                  "XDG_DATA_DIRS=/usr/share",
                  "DBUS_SESSION_BUS_ADDRESS=" + busAddress(),
                  "LANG=C.UTF-8"};
  // The bus has to answer before KWin starts, because KWin claims its names there and the waits
  // below look for them.
  bus_ = std::make_unique<PrivateBus>(
      PrivateBusOptions{.socket = runtime_ + "/bus", .process = {.environment = environment_, .diesWithUs = true}});
  if (!bus_->ready()) {
    failure_ = "the private dbus-daemon did not start";
    return;
  }
  std::vector<std::string> argv = {kwin,       "--virtual",   "--width",         "1280",
                                   "--height", "720",         "--no-lockscreen", "--no-global-shortcuts",
                                   "--socket", waylandDisplay};
  const std::string displayFile = runtime_ + "/x11-display";
  if (options.xwayland) {
    // KWin starts the programs named after its options once Xwayland runs, with DISPLAY set.
    // Written whole, then renamed: DISPLAY on the first line, XAUTHORITY (if any) on the second.
    const std::string staging = displayFile + ".new";
    // The whole sh command is a single argument. Its single quotes keep $DISPLAY and $XAUTHORITY
    // unexpanded until that shell runs, when KWin has set them.
    argv.insert(argv.end(), {"--xwayland", "sh -c 'echo \"$DISPLAY\" > " + staging + "; echo \"${XAUTHORITY:-}\" >> " +
                                               staging + "; mv " + staging + " " + displayFile + "'"});
  }
  // The order of the conditions matters: the third wait fills compositing_, which
  // takesScreenshots() reads in the fourth. With "gl2" the ScreenShot2 name is awaited too; with a
  // type that does not begin with "gl" that wait is skipped.
  kwin_ = spawn(argv, runtime_ + "/kwin.log");
  // KWin 6 without OpenGL compositing never offers ScreenShot2 (or offers
  // it and cancels every request): wait for that only where it will come.
  if (!waitForBusName("org.kde.KWin") ||
      !testsupport::waitFor([&] { return fs::exists(runtime_ + "/" + waylandDisplay); }, startTimeout) ||
      !testsupport::waitFor([&] { return !(compositing_ = compositingType()).empty(); }, startTimeout) ||
      (takesScreenshots() && !waitForBusName("org.kde.KWin.ScreenShot2"))) {
    failure_ = "KWin did not start; its log is " + runtime_ + "/kwin.log";
    return;
  }
  if (options.xwayland) {
    // Because the file appears by rename, a first line that can be read means the second is there
    // too. An empty second line leaves xauthority_ empty, and exportEnvironment() then leaves
    // XAUTHORITY alone.
    if (!testsupport::waitFor([&] { return !firstLine(displayFile).empty(); }, startTimeout)) {
      failure_ = "Xwayland did not start under KWin; see " + runtime_ + "/kwin.log";
      return;
    }
    std::ifstream file(displayFile);
    std::getline(file, x11Display_);
    std::getline(file, xauthority_);
  }
}

// Clients go first, then the compositor, then the bus they talk over, and last the directory that
// holds the sockets and logs. The checks cover a constructor that returned early: bus_ may be null
// and runtime_ empty. The log named in failure() goes with the directory, so read it while this
// object lives.
KwinServer::~KwinServer() {
  windows_.clear();
  kwin_.stop();
  if (bus_) bus_->stop();
  if (!runtime_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }
}

// Each child dies with this process, also when a test crashes: nothing of a
// failed run is left to disturb the next.
testsupport::Process KwinServer::spawn(const std::vector<std::string>& argv, const std::string& log, bool pipes) const {
  return testsupport::Process(argv, {.environment = environment_,
                                     .inputPipe = pipes,
                                     .outputPipe = pipes,
                                     .log = log,
                                     .outputToLog = !log.empty(),
                                     .diesWithUs = true});
}

// One connection serves all the polls; if it cannot be made the answer is false at once. A query
// that fails or takes over a second counts as "no owner yet" and is tried again until
// startTimeout.
bool KwinServer::waitForBusName(const std::string& name) {
  auto bus = platform::SessionBus::connect(busAddress());
  if (!bus) return false;
  return testsupport::waitFor(
      [&] { return bus->nameHasOwner(name, platform::Deadline::after(std::chrono::seconds(1))).value_or(false); },
      startTimeout);
}

// Empty stands for "no answer yet" as well as for an error, which is why the constructor can poll
// it until it is not empty.
std::string KwinServer::compositingType() const {
  auto bus = platform::SessionBus::connect(busAddress());
  if (!bus) return {};
  char* type = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int got = sd_bus_get_property_string(bus->get(), "org.kde.KWin", "/Compositor", "org.kde.kwin.Compositing",
                                             "compositingType", &error, &type);
  sd_bus_error_free(&error);
  // The string from sd-bus belongs to the caller, so it is copied before being freed. On failure
  // type is still null, which free() accepts.
  std::string result = got >= 0 && type != nullptr ? type : "";
  std::free(type);
  return result;
}

// Overwrites the variables for the whole test process and does not restore them. DISPLAY is not
// among them; x11Display() supplies it.
void KwinServer::exportEnvironment() const {
  ::setenv("WAYLAND_DISPLAY", waylandDisplay, 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress().c_str(), 1);
  if (!xauthority_.empty()) ::setenv("XAUTHORITY", xauthority_.c_str(), 1);
}

pid_t KwinServer::startWindow(const std::string& appId, const std::string& title, int width, int height,
                              std::uint32_t rgb) {
  char colour[8];
  // The mask keeps the low 24 bits, so there are exactly six digits and the terminator fits:
  // 0xFF12AB34 becomes "12AB34".
  std::snprintf(colour, sizeof colour, "%06X", rgb & 0xFFFFFFu);
  // spawn() reads environment_, so WAYLAND_DISPLAY is lent to it for this one call and taken out
  // again below; left in, it would pile up with each window.
  environment_.push_back(std::string("WAYLAND_DISPLAY=") + waylandDisplay);
  testsupport::Process window = spawn({SHOTLUX_WAYLAND_TEST_WINDOW, "--fixed-size", "--ready-when-shown", appId, title,
                                       std::to_string(width), std::to_string(height), colour},
                                      {}, true);
  environment_.pop_back();
  // Blocks until the window reports its first frame. With any other answer the process is never
  // entered in windows_, and the caller gets -1.
  if (!window.readLine(std::chrono::seconds(10)).starts_with("ready")) return -1;
  // Read before the move, after which window no longer stands for the process.
  const pid_t pid = window.pid();
  windows_.push_back(std::move(window));
  return pid;
}

// Erasing the entry destroys its Process object. A pid that is not in the list, such as the -1 of
// a failed start, changes nothing.
void KwinServer::stopWindow(pid_t window) {
  std::erase_if(windows_, [window](const testsupport::Process& process) { return process.pid() == window; });
}

}  // namespace companion::testing
