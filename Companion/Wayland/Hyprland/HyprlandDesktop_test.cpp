// The Hyprland backend against a stand-in for Hyprland's request socket that
// answers with recorded JSON.

#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"

#include "Companion/Desktop/testing/Printing.h"
#include "Companion/Wayland/Hyprland/HyprlandIpc.h"
#include "Platform/FileDescriptor.h"
#include "Platform/MonotonicClock.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace companion {
namespace {

constexpr const char* signature = "0123456789abcdef_1700000000_1234567890";

std::string recorded(const char* name) {
  std::ifstream file(std::string(SHOTLUX_HYPRLAND_RECORDED) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Listens at `path`; answers each request from `answers` and closes, as
// Hyprland does, or (with `silent`) reads and never answers.
class FakeHyprland {
 public:
  FakeHyprland(const std::string& path, std::map<std::string, std::string> answers, bool silent = false)
      : answers_(std::move(answers)), silent_(silent), listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      ADD_FAILURE() << "cannot listen at " << path;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHyprland() { stop(); }
  // Stops serving; the requests it had, in order.
  std::vector<std::string> stop() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const platform::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) return;
      char request[256] = {};
      const ssize_t got = ::recv(connection.get(), request, sizeof request - 1, 0);
      if (got <= 0) continue;
      requests_.emplace_back(request, static_cast<std::size_t>(got));
      if (silent_) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      const auto answer = answers_.find(requests_.back());
      const std::string text = answer != answers_.end() ? answer->second : "unknown request";
      if (::send(connection.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::map<std::string, std::string> answers_;
  bool silent_;
  platform::FileDescriptor listener_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST(HyprlandDesktop, ListsTheWindowsHyprlandTellsAndSaysCapturesAreNotThereYet) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  FakeHyprland hyprland(path, {{"j/clients", recorded("clients.json")}, {"j/monitors", recorded("monitors.json")}});
  const auto desktop = openHyprlandDesktop(runtime.path().string(), signature);
  const ListResult listed = desktop->listWindows();
  ASSERT_TRUE(std::holds_alternative<WindowList>(listed)) << std::get<Failure>(listed).message;
  const auto& windows = *std::get<WindowList>(listed).windows;
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0].app, "mpv");
  EXPECT_TRUE(windows[0].focused);
  CaptureRequest request;
  request.screen = true;
  request.out = runtime / "x.png";
  EXPECT_EQ(desktop->capture(request),
            CaptureResult(Failure{"cannot capture on Hyprland yet: the companion lists its windows, but does not "
                                  "speak wlr-screencopy or hyprland-toplevel-export-v1 there yet"}));
  EXPECT_EQ(hyprland.stop(), (std::vector<std::string>{"j/clients", "j/monitors"}));
}

TEST(HyprlandDesktop, AHyprlandThatIsGoneOrSilentGivesAFailureInTime) {
  TemporaryDirectory runtime;
  const std::string path = runtime / (std::string("hypr/") + signature + "/.socket.sock");
  const auto gone = openHyprlandDesktop(runtime.path().string(), signature)->listWindows();
  ASSERT_TRUE(std::holds_alternative<Failure>(gone));
  EXPECT_EQ(std::get<Failure>(gone).message, "cannot reach Hyprland at " + path + ": No such file or directory");

  FakeHyprland silent(path, {}, true);
  const double start = platform::monotonicSeconds();
  std::string error;
  EXPECT_EQ(hyprland::askHyprland(path, "j/clients", 0.2, error), std::nullopt);
  EXPECT_EQ(error, "Hyprland did not answer \"j/clients\" in time");
  EXPECT_LT(platform::monotonicSeconds() - start, 5.0) << "bounded (0.2 s asked, a generous margin)";
}

TEST(HyprlandDesktop, TheSocketOfEarlierVersionsInTmpWhereOnlyThatExists) {
  TemporaryDirectory runtime;
  // An instance of our own in /tmp/hypr, named after the runtime directory so that none other has it.
  const std::string instance = "shotlux-test-" + runtime.path().filename().string();
  const std::string current = runtime / ("hypr/" + instance + "/.socket.sock");
  const std::string earlier = "/tmp/hypr/" + instance + "/.socket.sock";
  EXPECT_EQ(hyprland::requestSocketPath(runtime.path().string(), instance), current) << "neither exists";
  std::filesystem::create_directories("/tmp/hypr/" + instance);
  std::ofstream(earlier).put('\n');
  EXPECT_EQ(hyprland::requestSocketPath(runtime.path().string(), instance), earlier) << "only the earlier exists";
  std::filesystem::create_directories(runtime / ("hypr/" + instance));
  std::ofstream(current).put('\n');
  EXPECT_EQ(hyprland::requestSocketPath(runtime.path().string(), instance), current) << "both exist";
  EXPECT_EQ(hyprland::requestSocketPath("", instance), earlier);
  std::filesystem::remove_all("/tmp/hypr/" + instance);
}

}  // namespace
}  // namespace companion
