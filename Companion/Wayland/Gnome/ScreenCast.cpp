/*
 * Drives one Mutter screen cast over the session bus. start makes a session, records a monitor or
 * window in it, listens for the stream's signal and then starts the session; takeNode stores the
 * node id the signal brings. The session path and node are kept in the object, and one deadline
 * covers all the steps. The session runs until the object is destroyed, so the caller must keep it
 * until the frame is taken.
 */
#include "Companion/Wayland/Gnome/ScreenCast.h"

#include "Platform/Deadline.h"

namespace companion::gnome {
namespace {

// Serves as bus name and also as the interface of the object that makes sessions.
constexpr const char* service = "org.gnome.Mutter.ScreenCast";
constexpr const char* servicePath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* sessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* streamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr std::uint32_t cursorHidden = 0;
// Stopping is announced, not awaited; this only bounds handing it to the bus.
constexpr std::chrono::milliseconds stopSendTimeout{500};

std::string failed(const char* step, const BusReply& reply) {
  return std::string("GNOME's screen cast refused to ") + step + ": " + reply.why();
}

// Copies the path, because the pointer read belongs to the reply message. Empty stands for an
// unreadable answer, which callers turn into a failure.
std::string objectPathOf(const BusReply& reply) {
  const char* path = nullptr;
  if (sd_bus_message_read(reply.message.get(), "o", &path) < 0 || path == nullptr) return {};
  return path;
}

}  // namespace

// The match goes first, so takeNode cannot be called with an object that is being destroyed. An
// empty path means no session was made. A session whose recording or start failed has its path set
// and is stopped too.
ScreenCastSession::~ScreenCastSession() {
  streamAdded_.reset();
  if (sessionPath_.empty()) return;
  const BusMessage stop = newMethodCall(bus_.get(), service, sessionPath_.c_str(), sessionInterface, "Stop");
  // The null cookie says no reply is wanted. Sending may just queue the message, so the flush is
  // what gets it out.
  if (stop && sd_bus_send(bus_.get(), stop.get(), nullptr) >= 0) bus_.flush(platform::Deadline::after(stopSendTimeout));
}

platform::Result<> ScreenCastSession::createSession(platform::Deadline deadline) {
  const BusMessage call = newMethodCall(bus_.get(), service, servicePath, service, "CreateSession");
  if (!call || sd_bus_message_append(call.get(), "a{sv}", 0) < 0)
    return platform::failure("cannot ask for a screen cast");
  const BusReply reply = callUntil(bus_.get(), call.get(), deadline);
  if (!reply.ok()) return platform::failure(failed("make a session", reply));
  sessionPath_ = objectPathOf(reply);
  if (sessionPath_.empty()) return platform::failure("GNOME's screen cast answered without a session");
  return {};
}

platform::Result<std::string> ScreenCastSession::record(const ScreenCastSource& source, platform::Deadline deadline) {
  const bool window = std::holds_alternative<ShellWindowId>(source);
  const BusMessage call = newMethodCall(bus_.get(), service, sessionPath_.c_str(), sessionInterface,
                                        window ? "RecordWindow" : "RecordMonitor");
  // Stays negative when the call could not be made, so one check covers both failures.
  int appended = -1;
  if (call && window) {
    // The arguments are variadic and must match their type letters in width: "t" takes the 64-bit
    // id, "u" the 32-bit cursor mode.
    appended = sd_bus_message_append(call.get(), "a{sv}", 2, "window-id", "t", std::get<ShellWindowId>(source).id,
                                     "cursor-mode", "u", cursorHidden);
  } else if (call) {
    // An empty connector: the primary monitor.
    appended = sd_bus_message_append(call.get(), "sa{sv}", "", 1, "cursor-mode", "u", cursorHidden);
  }
  if (appended < 0) return platform::failure("cannot ask for a screen cast");
  const BusReply reply = callUntil(bus_.get(), call.get(), deadline);
  if (!reply.ok()) return platform::failure(failed(window ? "record the window" : "record the screen", reply));
  std::string streamPath = objectPathOf(reply);
  if (streamPath.empty()) return platform::failure("GNOME's screen cast answered without a stream");
  return streamPath;
}

platform::Result<> ScreenCastSession::callSession(const char* member, platform::Deadline deadline) {
  const BusMessage call = newMethodCall(bus_.get(), service, sessionPath_.c_str(), sessionInterface, member);
  const BusReply reply = callUntil(bus_.get(), call.get(), deadline);
  if (!reply.ok()) return platform::failure(failed("start", reply));
  return {};
}

// Runs while the bus is being driven. An unreadable signal leaves node_ empty, and start goes on
// waiting.
int ScreenCastSession::takeNode(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto* session = static_cast<ScreenCastSession*>(userdata);
  std::uint32_t node = 0;
  if (sd_bus_message_read(signal, "u", &node) >= 0) session->node_ = node;
  return 0;
}

platform::Result<std::uint32_t> ScreenCastSession::start(const ScreenCastSource& source, platform::Deadline deadline) {
  TRY(createSession(deadline));
  TRY_ASSIGN(const std::string streamPath, record(source, deadline));
  // The match is sent before Start, so the bus routes the signal that Start brings about.
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal_async(bus_.get(), &slot, nullptr, streamPath.c_str(), streamInterface, "PipeWireStreamAdded",
                                takeNode, nullptr, this) < 0) {
    return platform::failure("cannot listen for the screen cast's stream");
  }
  streamAdded_.reset(slot);
  TRY(callSession("Start", deadline));
  // takeNode may already have run during the Start call, and then there is nothing to wait for.
  if (!node_ && !bus_.driveUntil([this] { return node_.has_value(); }, deadline)) {
    return platform::failure("GNOME's screen cast announced no stream in time");
  }
  return *node_;
}

}  // namespace companion::gnome
