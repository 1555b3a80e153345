#pragma once
// One screen-cast session of Mutter's (org.gnome.Mutter.ScreenCast): a
// stream of one monitor or one window, whose PipeWire node gives the frames.
// GNOME shows a screen-sharing indicator while a session runs, so each
// capture makes its own and stops it as soon as the frame is in.

#include "Companion/Bus/BusCall.h"
#include "Platform/Result.h"
#include "Platform/SessionBus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace companion::gnome {

// What to record.
struct PrimaryMonitor {};
struct ShellWindowId {
  std::uint64_t id = 0;
};
using ScreenCastSource = std::variant<PrimaryMonitor, ShellWindowId>;

class ScreenCastSession {
 public:
  explicit ScreenCastSession(platform::SessionBus& bus) : bus_(bus) {}
  // Stops the session, if one was made, without waiting for Mutter's answer.
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // Makes the session, records `source`, starts it and waits for the
  // stream's PipeWire node; the node id, or why there is none by `deadline`.
  platform::Result<std::uint32_t> start(const ScreenCastSource& source, platform::Deadline deadline);

 private:
  // Each returns an empty text on success, else why it failed.
  platform::Result<> createSession(platform::Deadline deadline);
  // The stream's object path.
  platform::Result<std::string> record(const ScreenCastSource& source, platform::Deadline deadline);
  platform::Result<> callSession(const char* member, platform::Deadline deadline);
  static int takeNode(sd_bus_message* signal, void* userdata, sd_bus_error*);

  platform::SessionBus& bus_;
  std::string sessionPath_;
  BusSlot streamAdded_;
  std::optional<std::uint32_t> node_;
};

}  // namespace companion::gnome
