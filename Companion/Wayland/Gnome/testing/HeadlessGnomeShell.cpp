/*
 * Builds a throwaway desktop session in a temporary directory and runs GNOME Shell in it. start()
 * writes the settings and extensions, hands the tree to the unprivileged user, then starts the
 * buses, PipeWire, WirePlumber and the shell in that order, since the later ones connect to the
 * earlier. The first failed step sets failure_ and ends the start. Later control goes through
 * shellCall, which runs gdbus as the session's user, and each process gets the same
 * userEnvironment(), built from base_ and runtime_.
 */
#include "Companion/Wayland/Gnome/testing/HeadlessGnomeShell.h"

#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "tests/support/Wait.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace companion::gnome::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::waitFor;

// Takes the first directory with an executable of that name, so /usr/bin wins over /usr/local/bin,
// unlike in the session's PATH. Without a match the bare name is returned.
std::string programPath(const char* name) {
  for (const char* directory : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(directory) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void giveToUser(const std::string& path) {
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    // lchown changes a symbolic link itself and not its target, which may lie outside the tree.
    // The iterator leaves out the top directory, hence the chown after the loop. Failures are
    // printed but do not stop the start.
    if (lchown(entry.path().c_str(), testsupport::unprivilegedUser(), testsupport::unprivilegedUser()) != 0)
      std::perror("lchown");
  }
  if (chown(path.c_str(), testsupport::unprivilegedUser(), testsupport::unprivilegedUser()) != 0) std::perror("chown");
}

// A process of the session's user: exactly its environment, its input a
// pipe, in a process group of its own (stopping it ends what it started).
std::unique_ptr<testsupport::Process> userProcess(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment,
                                                  bool captureOutput = false) {
  // Output is piped just for callers that read it, shellCall and openWindow. Nobody would drain a
  // pipe from the long-running services, and a full one would block them.
  return std::make_unique<testsupport::Process>(argv, testsupport::ProcessOptions{.environment = environment,
                                                                                  .inputPipe = true,
                                                                                  .outputPipe = captureOutput,
                                                                                  .ownGroup = true,
                                                                                  .unprivileged = true});
}

}  // namespace

HeadlessGnomeShell::HeadlessGnomeShell(const VirtualMonitor& monitor) {
  // A failed start does not throw: the caller must check failure(). Stages never reached are null
  // pointers, for which reset() does nothing.
  if (!start(monitor)) {
    // Stop what did start, in reverse order.
    shell_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    systemBus_.reset();
    sessionBus_.reset();
  }
}

HeadlessGnomeShell::~HeadlessGnomeShell() {
  // Members would be destroyed only after this body, so the processes are stopped by hand first;
  // otherwise they would still be using the directory while it is removed. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  shell_.reset();
  wireplumber_.reset();
  pipewire_.reset();
  systemBus_.reset();
  sessionBus_.reset();
  std::error_code ignored;
  if (!base_.empty()) fs::remove_all(base_, ignored);
}

std::string HeadlessGnomeShell::sessionBusAddress() const { return "unix:path=" + runtime_ + "/bus"; }

std::vector<std::string> HeadlessGnomeShell::userEnvironment() const {
  // The list is the whole environment, so nothing of the test process's own session leaks in. The
  // keyfile backend makes GSettings read the file start() writes below XDG_CONFIG_HOME, and the
  // bus paths must match the socket names given to startBus. Valid only once base_ and runtime_
  // are set.
  return {"HOME=" + base_ + "/home",
          "XDG_RUNTIME_DIR=" + runtime_,
          "XDG_DATA_HOME=" + base_ + "/data",
          "XDG_CONFIG_HOME=" + base_ + "/config",
          "XDG_CACHE_HOME=" + base_ + "/cache",
          "XDG_STATE_HOME=" + base_ + "/state",
          "GSETTINGS_BACKEND=keyfile",
          "DBUS_SESSION_BUS_ADDRESS=" + sessionBusAddress(),
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtime_ + "/system_bus",
          "WAYLAND_DISPLAY=" + std::string(waylandDisplay),
          "NO_AT_BRIDGE=1",
          "LANG=C.UTF-8",
          "PATH=/usr/local/bin:/usr/bin:/bin"};
}

bool HeadlessGnomeShell::startBus(std::unique_ptr<PrivateBus>& bus, const std::string& name) {
  bus = std::make_unique<PrivateBus>(PrivateBusOptions{
      .socket = runtime_ + "/" + name,
      .process = {.environment = userEnvironment(), .inputPipe = true, .ownGroup = true, .unprivileged = true}});
  if (!bus->ready()) {
    failure_ = "dbus-daemon did not start for the " + name;
    return false;
  }
  return true;
}

bool HeadlessGnomeShell::start(const VirtualMonitor& monitor) {
  std::string pattern = (fs::temp_directory_path() / "shotlux-gnome-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    failure_ = "cannot make a directory for the session";
    return false;
  }
  base_ = pattern;
  runtime_ = base_ + "/runtime";
  const std::string extensions = base_ + "/data/gnome-shell/extensions";
  for (const char* directory : {"/runtime", "/home", "/data", "/config/glib-2.0/settings", "/cache", "/state"}) {
    fs::create_directories(base_ + directory);
  }
  fs::create_directories(extensions);
  // Both forms, as an installation has them: the shell loads the one for its version.
  fs::copy(SHOTLUX_GNOME_EXTENSIONS, extensions, fs::copy_options::recursive);
  // Without animations the overview closes at once.
  const std::string logicalLayout =
      monitor.scale != 1 ? "\n[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n" : "";
  // Must be on disk before the shell starts, as it names the extensions to enable. Both ids are
  // listed because the shell's version is not known yet. The mutter group is added only for a
  // scale other than 1.
  writeFile(base_ + "/config/glib-2.0/settings/keyfile",
            std::string("[org/gnome/shell]\nenabled-extensions=['") + scriptExtensionUuid + "', '" +
                moduleExtensionUuid + "']\n\n[org/gnome/desktop/interface]\nenable-animations=false\n" + logicalLayout);
  // mkdtemp gives mode 0700; this lets users other than the owner pass through.
  chmod(base_.c_str(), 0755);
  // Comes after the last file is written, since anything created later by the test process would
  // not belong to the session's user.
  giveToUser(base_);
  // The XDG specification asks for a runtime directory that only its owner can access.
  chmod(runtime_.c_str(), 0700);

  if (!startBus(sessionBus_, "bus") || !startBus(systemBus_, "system_bus")) return false;
  pipewire_ = userProcess({programPath("pipewire")}, userEnvironment());
  // The socket's appearance is the sign that PipeWire can take clients, which the next two
  // processes are.
  if (!waitFor([this] { return access((runtime_ + "/pipewire-0").c_str(), F_OK) == 0; }, 10s)) {
    failure_ = "pipewire did not start";
    return false;
  }
  wireplumber_ = userProcess({programPath("wireplumber")}, userEnvironment());
  shell_ = userProcess(std::vector<std::string>{programPath("gnome-shell"), "--headless", "--wayland", "--no-x11",
                                                "--virtual-monitor",
                                                std::to_string(monitor.width) + "x" + std::to_string(monitor.height),
                                                "--wayland-display", waylandDisplay},
                       userEnvironment());
  if (!waitFor(
          [this] {
            // An answer from ListWindows proves that the shell is on the bus and the extension is
            // loaded. A shell that has exited also ends the wait, to save the full minute, and the
            // second running() check then turns that into a failure.
            return !shell_->running() || shellCall({"--object-path", extensionObjectPath, "--method",
                                                    std::string(extensionInterface) + ".ListWindows"});
          },
          60s) ||
      !shell_->running()) {
    failure_ = "gnome-shell did not start, or its extension did not answer";
    return false;
  }
  if (monitor.scale != 1 && !applyScale(monitor.scale)) {
    failure_ = "Mutter did not scale the monitor by " + std::to_string(monitor.scale);
    return false;
  }
  std::string version;
  shellCall({"--object-path", "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell",
             "ShellVersion"},
            &version);
  // gdbus prints the property as (<'48.7'>,). The number starts after the first quote and atoi
  // stops at the dot, giving 48. setExtensionEnabled needs it to pick the extension's id.
  const auto quote = version.find('\'');
  shellMajor_ = quote == std::string::npos ? 0 : std::atoi(version.c_str() + quote + 1);
  std::string overview;
  const std::vector<std::string> closeOverview = {
      "--object-path",   "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Set",
      "org.gnome.Shell", "OverviewActive",   "<false>"};
  const std::vector<std::string> askOverview = {"--object-path",   "/org/gnome/Shell",
                                                "--method",        "org.freedesktop.DBus.Properties.Get",
                                                "org.gnome.Shell", "OverviewActive"};
  // The shell opens the overview once its start is complete; closing it
  // before then would not last.
  const auto overviewIs = [&](const char* state) {
    return shellCall(askOverview, &overview) && overview.find(state) != std::string::npos;
  };
  // The result is not checked: if the overview never shows as open, closing it is still tried, and
  // the wait for "false" decides.
  waitFor([&] { return overviewIs("true"); }, 10s);
  if (!shellCall(closeOverview) || !waitFor([&] { return overviewIs("false"); }, 10s)) {
    failure_ = "the overview did not close";
    return false;
  }
  return true;
}

// The virtual monitor at `scale`, through Mutter's display configuration:
// its current mode kept, the change made for this session only.
bool HeadlessGnomeShell::applyScale(double scale) {
  const std::string displayConfig = "org.gnome.Mutter.DisplayConfig";
  const std::vector<std::string> where = {"--object-path", "/org/gnome/Mutter/DisplayConfig", "--method"};
  std::vector<std::string> ask = where;
  ask.push_back(displayConfig + ".GetCurrentState");
  std::string state;
  if (!shellCall(ask, &state, displayConfig)) return false;
  // "(uint32 SERIAL, [(('Meta-0', ...), [('WxH@RATE', ...": the serial, the connector, the first mode.
  const auto serialAt = state.find("uint32 ");
  const auto connectorAt = state.find("(('");
  // The search starts past the connector's name, so it finds the mode list that follows it.
  const auto modeAt = state.find("[('", connectorAt == std::string::npos ? 0 : connectorAt + 3);
  if (serialAt == std::string::npos || connectorAt == std::string::npos || modeAt == std::string::npos) return false;
  // For "(uint32 3, [(('Meta-0', ..." the label starts at 1 and is 7 long, so the serial is the
  // text from 8 up to the comma, "3". Connector and mode likewise run from behind their
  // 3-character marker to the next quote.
  const std::string serial = state.substr(serialAt + 7, state.find(',', serialAt) - serialAt - 7);
  const std::string connector = state.substr(connectorAt + 3, state.find('\'', connectorAt + 3) - connectorAt - 3);
  const std::string mode = state.substr(modeAt + 3, state.find('\'', modeAt + 3) - modeAt - 3);
  // The serial ties the request to the state just read; Mutter refuses an outdated one. The empty
  // dictionaries carry their type, @a{sv}, because GVariant text cannot infer it from {}.
  std::vector<std::string> apply = where;
  apply.insert(apply.end(),
               {displayConfig + ".ApplyMonitorsConfig", serial, "1",
                "[(0, 0, " + std::to_string(scale) + ", 0, true, [('" + connector + "', '" + mode + "', @a{sv} {})])]",
                "@a{sv} {}"});
  return shellCall(apply, nullptr, displayConfig);
}

// One call to org.gnome.Shell (or `destination`) through gdbus, as the session's user.
bool HeadlessGnomeShell::shellCall(const std::vector<std::string>& arguments, std::string* reply,
                                   const std::string& destination) {
  // gdbus gives up after 5 seconds, within the 10 allowed for reading and for waiting below, so a
  // silent service ends as an ordinary failed call.
  std::vector<std::string> argv = {programPath("gdbus"), "call", "--session", "--dest", destination, "--timeout", "5"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto call = userProcess(argv, userEnvironment(), true);
  std::string firstLine = call->readLine(10s);
  const std::optional<int> status = call->wait(10s);
  // Filled in even when the call fails, so callers must look at the returned bool first.
  if (reply != nullptr) *reply = firstLine;
  // Running out of time, dying by a signal and a non-zero exit all count as failure.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool HeadlessGnomeShell::setExtensionEnabled(bool enabled) {
  std::string reply;
  // The call can succeed and still answer false, so the reply is checked as well as the exit
  // status.
  return shellCall({"--object-path", "/org/gnome/Shell", "--method",
                    std::string("org.gnome.Shell.Extensions.") + (enabled ? "EnableExtension" : "DisableExtension"),
                    extensionUuidFor(shellMajor_)},
                   &reply) &&
         reply.find("true") != std::string::npos;
}

std::unique_ptr<testsupport::Process> HeadlessGnomeShell::openWindow(const std::string& appId, const std::string& title,
                                                                     int width, int height, const std::string& colour) {
  auto window = userProcess({SHOTLUX_WAYLAND_TEST_WINDOW, "--shadow-margin", std::to_string(windowShadowMargin),
                             "--ready-when-shown", appId, title, std::to_string(width), std::to_string(height), colour},
                            userEnvironment(), true);
  // Any other first line, or none within 10 seconds, drops the process here. On success the caller
  // owns it and must keep it for as long as the window is needed.
  if (window->readLine(10s) != "ready") return nullptr;
  return window;
}

}  // namespace companion::gnome::testing
