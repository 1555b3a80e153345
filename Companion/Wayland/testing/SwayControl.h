#pragma once
// What tests ask sway directly: commands, and waiting for its layout tree to settle.

#include "Companion/Wayland/Sway/SwayIpc.h"
#include "Companion/Wayland/Sway/SwayTree.h"
#include "tests/support/Wait.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace companion::testing {

class SwayControl {
 public:
  explicit SwayControl(const std::string& socket) : ipc_(socket) {}

  bool command(const std::string& text) {
    const auto reply =
        ipc_.request(sway::IpcMessage::runCommand, text, platform::Deadline::after(std::chrono::seconds(5)));
    return reply && reply->find("\"success\": false") == std::string::npos &&
           reply->find("\"success\":false") == std::string::npos;
  }

  std::optional<sway::SwayTree> tree() {
    const auto reply = ipc_.request(sway::IpcMessage::getTree, "", platform::Deadline::after(std::chrono::seconds(5)));
    if (!reply) return std::nullopt;
    auto parsed = sway::parseTree(*reply);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  // Polls the tree until `settled` holds for it (10 s at most).
  bool waitFor(const std::function<bool(const sway::SwayTree&)>& settled) {
    const auto holds = [&] {
      const auto now = tree();
      return now && settled(*now);
    };
    if (!testsupport::waitFor(holds, std::chrono::seconds(10))) return false;
    // sway applies a layout once the clients have drawn at their new sizes; give the frame a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }

 private:
  sway::SwayIpc ipc_;
};

}  // namespace companion::testing
