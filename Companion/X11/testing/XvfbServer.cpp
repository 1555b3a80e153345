#include "Companion/X11/testing/XvfbServer.h"

#include "Companion/X11/Xcb.h"
#include "tests/support/Wait.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace companion::testing {
namespace {

constexpr auto startTimeout = std::chrono::seconds(10);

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
    managed = testsupport::waitFor([&] { return (frame = parentOf(connection, probe)) != root; },
                                   std::chrono::milliseconds(200));
    xcb_destroy_window(connection, probe);
    if (managed) managed = testsupport::waitFor([&] { return !exists(connection, frame); }, startTimeout);
  }
  xcb_disconnect(connection);
  return managed;
}

}  // namespace

XvfbServer::XvfbServer(const XvfbOptions& options) {
  // Drawn at random, as the end-to-end tests' displays are: a server left to
  // choose takes the lowest free number, which may be one another test has
  // just stopped and is about to hold for its clients.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> numbers(100, 29999);
  for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) serve(options, numbers(random));
}

bool XvfbServer::serve(const XvfbOptions& options, int number) {
  int fds[2];
  if (::pipe2(fds, 0) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> arguments = {"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(fds[1])};
  arguments.insert(arguments.end(), {"-screen", "0", options.screen, "-nolisten", "tcp", "-noreset", "-br"});
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  if (!options.sharedMemory) arguments.insert(arguments.end(), {"-extension", "MIT-SHM"});
  server_ = testsupport::Process(arguments);  // inherits the write end
  ::close(fds[1]);
  // It ends at once, telling nothing, when the number is taken.
  const std::string told = server_.started() ? readDisplayNumber(fds[0]) : std::string();
  ::close(fds[0]);
  if (told != std::to_string(number)) {
    server_.stop(SIGKILL);
    return false;
  }
  display_ = ":" + told;
  return true;
}

XvfbServer::~XvfbServer() {
  stop();
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

std::vector<std::string> XvfbServer::clientEnvironment() {
  if (home_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "shotlux-wm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) home_ = pattern;
  }
  const char* path = std::getenv("PATH");
  return {"DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config", "LANG=C.UTF-8",
          "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin")};
}

bool XvfbServer::startWindowManager(WindowManager manager) {
  if (!running() || manager_.started()) return false;
  const std::vector<std::string> arguments = manager == WindowManager::openbox
                                                 ? std::vector<std::string>{"openbox", "--sm-disable"}
                                                 : std::vector<std::string>{"twm"};
  manager_ = testsupport::Process(arguments, {.environment = clientEnvironment()});
  if (!manager_.started()) return false;
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (managesNewWindows(display_)) return true;
  }
  return false;
}

bool XvfbServer::startCompositingManager() {
  if (!running() || compositor_.started()) return false;
  compositor_ = testsupport::Process({"xcompmgr"}, {.environment = clientEnvironment()});
  if (!compositor_.started()) return false;
  xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
  bool owned = false;
  if (!xcb_connection_has_error(connection)) {
    constexpr const char* name = "_NET_WM_CM_S0";
    auto atom = xcb::reply(connection, xcb_intern_atom_reply,
                           xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    owned = atom && testsupport::waitFor(
                        [&] {
                          auto owner = xcb::reply(connection, xcb_get_selection_owner_reply,
                                                  xcb_get_selection_owner(connection, atom->atom));
                          return owner && owner->owner != XCB_WINDOW_NONE;
                        },
                        startTimeout);
  }
  xcb_disconnect(connection);
  return owned;
}

bool XvfbServer::run(const std::vector<std::string>& arguments) {
  testsupport::Process client(arguments, {.environment = clientEnvironment()});
  if (!client.started()) return false;
  const std::optional<int> status = client.wait(startTimeout);
  if (!status) client.stop(SIGKILL);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void XvfbServer::killWindowManager() { manager_.stop(SIGKILL); }

void XvfbServer::freeze(bool frozen) {
  if (server_.started()) ::kill(server_.pid(), frozen ? SIGSTOP : SIGCONT);
}

void XvfbServer::stop() {
  compositor_.stop();
  manager_.stop();
  server_.stop();
}

}  // namespace companion::testing
