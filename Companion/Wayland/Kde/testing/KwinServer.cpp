#include "Companion/Wayland/Kde/testing/KwinServer.h"

#include "tests/support/StopProcess.h"

#include "Platform/MonotonicClock.h"
#include "Platform/SessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace companion::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kwinBinary = "/usr/bin/kwin_wayland";
constexpr double startSeconds = 15;

bool sleepUntil(const std::function<bool()>& condition, double seconds) {
  const double deadline = platform::monotonicSeconds() + seconds;
  while (!condition()) {
    if (platform::monotonicSeconds() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

KwinServer::KwinServer(const KwinOptions& options) {
  if (::geteuid() == 0) {
    failure_ = "KWin tests must run as an unprivileged user (run them through testing/as-unprivileged.sh)";
    return;
  }
  if (::access(kwinBinary, X_OK) != 0) {
    failure_ = std::string(kwinBinary) + " is missing: install kwin-wayland (scripts/setup.sh)";
    return;
  }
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

  environment_ = {"PATH=/usr/bin:/bin",
                  "HOME=" + runtime_ + "/home",
                  "XDG_RUNTIME_DIR=" + runtime_,
                  "XDG_DATA_HOME=" + dataHome(),
                  "XDG_CONFIG_HOME=" + runtime_ + "/config",
                  "XDG_CACHE_HOME=" + runtime_ + "/cache",
                  "XDG_DATA_DIRS=/usr/share",
                  "DBUS_SESSION_BUS_ADDRESS=" + busAddress(),
                  "LANG=C.UTF-8"};
  bus_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + busAddress()}, -1, -1);
  if (!sleepUntil([&] { return fs::exists(runtime_ + "/bus"); }, startSeconds)) {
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
    argv.insert(argv.end(), {"--xwayland", "sh -c 'echo \"$DISPLAY\" > " + staging + "; echo \"${XAUTHORITY:-}\" >> " +
                                               staging + "; mv " + staging + " " + displayFile + "'"});
  }
  const int log = ::open((runtime_ + "/kwin.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  kwin_ = spawn(argv, log, log);
  ::close(log);
  // KWin 6 without OpenGL compositing never offers ScreenShot2 (or offers
  // it and cancels every request): wait for that only where it will come.
  if (!waitForBusName("org.kde.KWin", startSeconds) ||
      !sleepUntil([&] { return fs::exists(runtime_ + "/" + waylandDisplay); }, startSeconds) ||
      !sleepUntil([&] { return !(compositing_ = compositingType()).empty(); }, startSeconds) ||
      (takesScreenshots() && !waitForBusName("org.kde.KWin.ScreenShot2", startSeconds))) {
    failure_ = "KWin did not start; its log is " + runtime_ + "/kwin.log";
    return;
  }
  if (options.xwayland) {
    if (!sleepUntil([&] { return !firstLine(displayFile).empty(); }, startSeconds)) {
      failure_ = "Xwayland did not start under KWin; see " + runtime_ + "/kwin.log";
      return;
    }
    std::ifstream file(displayFile);
    std::getline(file, x11Display_);
    std::getline(file, xauthority_);
  }
}

KwinServer::~KwinServer() {
  for (pid_t window : windows_) stopProcess(window);
  stopProcess(kwin_);
  stopProcess(bus_);
  if (!runtime_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }
}

// Each child dies with this process, also when a test crashes: nothing of a
// failed run is left to disturb the next.
pid_t KwinServer::spawn(const std::vector<std::string>& argv, int stdoutFd, int stderrFd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& variable : environment_) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
  ::dup2(stderrFd >= 0 ? stderrFd : null, 2);
  if (null > 2) ::close(null);
  ::execve(args[0], args.data(), env.data());
  ::_exit(127);
}

bool KwinServer::waitForBusName(const std::string& name, double seconds) {
  auto bus = platform::SessionBus::connect(busAddress());
  if (!bus) return false;
  return sleepUntil(
      [&] { return bus->nameHasOwner(name, platform::Deadline::after(std::chrono::seconds(1))).value_or(false); },
      seconds);
}

std::string KwinServer::compositingType() const {
  auto bus = platform::SessionBus::connect(busAddress());
  if (!bus) return {};
  char* type = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int got = sd_bus_get_property_string(bus->get(), "org.kde.KWin", "/Compositor", "org.kde.kwin.Compositing",
                                             "compositingType", &error, &type);
  sd_bus_error_free(&error);
  std::string result = got >= 0 && type != nullptr ? type : "";
  std::free(type);
  return result;
}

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
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  char colour[8];
  std::snprintf(colour, sizeof colour, "%06X", rgb & 0xFFFFFFu);
  environment_.push_back(std::string("WAYLAND_DISPLAY=") + waylandDisplay);
  pid_t pid = spawn({SOLID_WINDOW, appId, title, std::to_string(width), std::to_string(height), colour}, ends[1], -1);
  environment_.pop_back();
  ::close(ends[1]);
  char line[16] = {};
  pollfd readable{ends[0], POLLIN, 0};
  const bool ready = pid > 0 && ::poll(&readable, 1, 10000) == 1 && ::read(ends[0], line, sizeof line - 1) > 0 &&
                     std::string(line).starts_with("ready");
  ::close(ends[0]);
  if (!ready) {
    stopProcess(pid);
    return -1;
  }
  windows_.push_back(pid);
  return pid;
}

void KwinServer::stopWindow(pid_t window) {
  std::erase(windows_, window);
  stopProcess(window);
}

}  // namespace companion::testing
