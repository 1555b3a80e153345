#include "Companion/Wayland/testing/Compositor.h"

#include "tests/support/StopProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

struct Spawned {
  pid_t pid = -1;
  int input = -1;   // write end of its standard input, or -1
  int output = -1;  // read end of its standard output, or -1
};

// Standard error goes to `log` (or /dev/null); with `pipes`, standard input
// and output are pipes to us.
Spawned spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::string& log, bool pipes) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.empty() ? "/dev/null" : log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> argv, envp;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  Spawned spawned;
  if (posix_spawnp(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) spawned.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipes) {
    ::close(in[0]);
    ::close(out[1]);
    spawned.input = in[1];
    spawned.output = out[0];
  }
  return spawned;
}

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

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
  pid_ = spawn(arguments, environment, log, false).pid;
  if (pid_ <= 0) {
    failure_ = "cannot start " + arguments.front();
    return;
  }
  if (!waitForSockets(options.kind)) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    failure_ = arguments.front() + " did not come up: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    stopProcess(pid_);
  }
}

bool Compositor::waitForSockets(CompositorKind kind) {
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (DIR* listing = ::opendir(runtime_.c_str())) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name, path = runtime_ + "/" + name;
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
  stopProcess(pid_);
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
  std::snprintf(colour, sizeof colour, "%06X", spec.colour & 0xFFFFFF);
  const Spawned spawned = spawn({SHOTLUX_WAYLAND_TEST_WINDOW, spec.appId, spec.title, std::to_string(spec.width),
                                 std::to_string(spec.height), colour},
                                compositor.clientEnvironment(), "", true);
  pid_ = spawned.pid;
  input_ = spawned.input;
  output_ = spawned.output;
  if (pid_ > 0 && output_ >= 0) ready_ = nextLine(std::chrono::steady_clock::now() + startTimeout) == "ready";
}

std::optional<std::string> TestWindow::nextLine(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (const auto end = unread_.find('\n'); end != std::string::npos) {
      std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd readable{output_, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    unread_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool TestWindow::waitUntilDrawn(std::uint32_t width, std::uint32_t height) {
  const std::string wanted = "drawn " + std::to_string(width) + " " + std::to_string(height);
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (lastDrawn_ != wanted) {
    const std::optional<std::string> line = nextLine(deadline);
    if (!line) return false;
    if (line->starts_with("drawn ")) lastDrawn_ = *line;
  }
  return true;
}

TestWindow::~TestWindow() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  if (pid_ > 0) {
    // It ends on its own once its input is closed; stopProcess insists if not.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        stopProcess(pid_);
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
}

}  // namespace companion::testing
