#include "Companion/X11/testing/XvfbServer.h"

#include "Companion/X11/Xcb.h"
#include "Companion/X11/testing/Wait.h"
#include "tests/support/StopProcess.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace companion::testing {
namespace {

constexpr auto startTimeout = std::chrono::seconds(10);

// Descriptors without close-on-exec are inherited. An empty environment means ours.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The display number Xvfb writes to the descriptor once it accepts clients.
std::string readDisplayNumber(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
    if (number.find('\n') != std::string::npos) {
      number.resize(number.find('\n'));
      return number;
    }
  }
  return {};
}

xcb_window_t parentOf(xcb_connection_t* connection, xcb_window_t window) {
  auto tree = xcb::reply(connection, xcb_query_tree_reply, xcb_query_tree(connection, window));
  return tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
}

bool exists(xcb_connection_t* connection, xcb_window_t window) {
  return xcb::reply(connection, xcb_get_window_attributes_reply, xcb_get_window_attributes(connection, window)) !=
         nullptr;
}

// A manager has started once it reparents a new window: managers announce
// themselves before they are ready and drop windows mapped in between. Each
// try maps a small probe window and gives the manager a moment. The probe's
// frame must be gone before we return: the next client reuses its ids, and a
// manager still holding the old window would mix the two up.
bool managesNewWindows(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool managed = false;
  if (!xcb_connection_has_error(connection)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    std::uint32_t hints[18] = {1 | 2};  // a user-given position and size: no interactive placement
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
    xcb_map_window(connection, probe);
    xcb_window_t frame = root;
    managed = waitFor([&] { return (frame = parentOf(connection, probe)) != root; }, std::chrono::milliseconds(200));
    xcb_destroy_window(connection, probe);
    if (managed) managed = waitFor([&] { return !exists(connection, frame); }, startTimeout);
  }
  xcb_disconnect(connection);
  return managed;
}

}  // namespace

XvfbServer::XvfbServer(const XvfbOptions& options) {
  int fds[2];
  if (::pipe2(fds, 0) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen,
                                        "-nolisten", "tcp", "-noreset", "-br"};
  if (!options.sharedMemory) arguments.insert(arguments.end(), {"-extension", "MIT-SHM"});
  server_ = spawn(arguments, {});  // inherits the write end
  ::close(fds[1]);
  const std::string number = server_ > 0 ? readDisplayNumber(fds[0]) : std::string();
  ::close(fds[0]);
  if (number.empty()) {
    stopProcess(server_, SIGKILL);
    return;
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  stop();
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

bool XvfbServer::startWindowManager(WindowManager manager) {
  if (!running() || manager_ > 0) return false;
  std::string pattern = (std::filesystem::temp_directory_path() / "shotlux-wm-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  home_ = pattern;
  const char* path = std::getenv("PATH");
  const std::vector<std::string> environment = {
      "DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config",
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin")};
  const std::vector<std::string> arguments = manager == WindowManager::openbox
                                                 ? std::vector<std::string>{"openbox", "--sm-disable"}
                                                 : std::vector<std::string>{"twm"};
  manager_ = spawn(arguments, environment);
  if (manager_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (managesNewWindows(display_)) return true;
  }
  return false;
}

void XvfbServer::killWindowManager() { stopProcess(manager_, SIGKILL); }

void XvfbServer::stop() {
  stopProcess(manager_);
  stopProcess(server_);
}

}  // namespace companion::testing
