/*
 * Asks the shell extension for its windows over the session bus and reads the answer into
 * ShellWindows. The reply's signature decides which of two forms is read, and anything that does
 * not fit discards the whole list rather than part of it. When the error says that no extension
 * answers, a second call asks for the shell's version, so that the message can name the right
 * extension or say that this shell is not supported.
 */
#include "Companion/Wayland/Gnome/ShellWindows.h"

#include "Companion/Bus/BusCall.h"
#include "Platform/Utf8.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace companion::gnome {
namespace {

// Sizes below zero become 0; cast directly, a width of -1 would turn into 4294967295.
Rect rectOf(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  return {x, y, static_cast<std::uint32_t>(width > 0 ? width : 0), static_cast<std::uint32_t>(height > 0 ? height : 0)};
}

// Each window, then the stage's size; the extension's present form adds each
// window's monitor corner and capture scale, and the screen's scale.
constexpr const char* windowSignature = "tssss(iiii)(iiii)ib(ii)d";
constexpr const char* earlierWindowSignature = "tssss(iiii)(iiii)ib";
// The struct inside each of these must stay the same as the window signature above it: readReply
// picks the form by the whole signature, readWindow then enters each struct by its own.
constexpr std::string_view replySignature = "a(tssss(iiii)(iiii)ib(ii)d)(ii)d";
constexpr std::string_view earlierReplySignature = "a(tssss(iiii)(iiii)ib)(ii)";

// A scale as told: a positive finite number, else 1.
double scaleOf(double told) { return std::isfinite(told) && told > 0 ? told : 1; }

// `end` is the normal close of the array; `malformed` makes readReply give up the list.
enum class Entry { window, end, malformed };

// One window of the reply, into `window`; or the end of the array.
Entry readWindow(sd_bus_message* reply, bool scaled, ShellWindow& window) {
  const int entered =
      sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, scaled ? windowSignature : earlierWindowSignature);
  // sd-bus returns 0 when the array has no further entry and a negative number when the entry is
  // not of the expected type.
  if (entered <= 0) return entered == 0 ? Entry::end : Entry::malformed;
  const char* wmClass = nullptr;
  const char* appId = nullptr;
  const char* appName = nullptr;
  const char* title = nullptr;
  std::int32_t frame[4] = {}, buffer[4] = {}, pid = 0;
  // sd-bus writes a boolean as an int, so a bool here would be overrun.
  int focused = 0;
  // The earlier form is a prefix of the present one, so this read serves both and leaves just the
  // corner and scale for the scaled form.
  const int read = sd_bus_message_read(reply, earlierWindowSignature, &window.id, &wmClass, &appId, &appName, &title,
                                       &frame[0], &frame[1], &frame[2], &frame[3], &buffer[0], &buffer[1], &buffer[2],
                                       &buffer[3], &pid, &focused);
  if (read < 0) return Entry::malformed;
  double scale = 1;
  if (scaled && sd_bus_message_read(reply, "(ii)d", &window.monitorX, &window.monitorY, &scale) < 0) {
    return Entry::malformed;
  }
  window.scale = scaleOf(scale);
  // The four pointers refer to memory of the message itself, so the text is copied into the window
  // while the reply is still alive.
  window.wmClass = platform::toValidUtf8(wmClass);
  window.appId = platform::toValidUtf8(appId);
  window.appName = platform::toValidUtf8(appName);
  window.title = platform::toValidUtf8(title);
  window.frame = rectOf(frame[0], frame[1], frame[2], frame[3]);
  window.buffer = rectOf(buffer[0], buffer[1], buffer[2], buffer[3]);
  // A process id of 0 or less counts as not told.
  window.pid = pid > 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(pid)) : std::nullopt;
  window.focused = focused != 0;
  return sd_bus_message_exit_container(reply) < 0 ? Entry::malformed : Entry::window;
}

std::optional<ShellWindows> readReply(sd_bus_message* reply) {
  // The 1 asks for the signature of the complete message, not of the container being read.
  const char* signature = sd_bus_message_get_signature(reply, 1);
  const bool scaled = signature != nullptr && signature == replySignature;
  if (!scaled && (signature == nullptr || signature != earlierReplySignature)) return std::nullopt;
  ShellWindows result;
  if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, nullptr) <= 0) return std::nullopt;
  for (;;) {
    // A new window for each entry, so that with the earlier form the monitor corner stays 0, 0 and
    // nothing carries over from the entry before.
    ShellWindow window;
    const Entry read = readWindow(reply, scaled, window);
    if (read == Entry::malformed) return std::nullopt;
    if (read == Entry::end) break;
    result.windows.push_back(std::move(window));
  }
  std::int32_t width = 0, height = 0;
  // The array has to be left before the stage's size, which follows it in the message, can be
  // read.
  if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_read(reply, "(ii)", &width, &height) < 0) {
    return std::nullopt;
  }
  result.screen = rectOf(0, 0, width, height);
  double scale = 1;
  if (scaled && sd_bus_message_read(reply, "d", &scale) < 0) return std::nullopt;
  result.screenScale = scaleOf(scale);
  return result;
}

// org.gnome.Shell's ShellVersion, or empty when it does not tell in time.
std::string shellVersion(platform::SessionBus& bus, platform::Deadline deadline) {
  const BusMessage call =
      newMethodCall(bus.get(), shellBusName, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get");
  if (!call || sd_bus_message_append(call.get(), "ss", "org.gnome.Shell", "ShellVersion") < 0) return {};
  // This spends what is left of the caller's deadline. Once that has run out the version stays
  // empty, and the advice then covers both forms of the extension.
  const BusReply reply = callUntil(bus.get(), call.get(), deadline);
  const char* version = nullptr;
  // Properties.Get wraps its value in a variant, hence "v" with the inner type "s". `version`
  // points into the reply and is copied into the returned string before the reply is released.
  if (!reply.ok() || sd_bus_message_read(reply.message.get(), "v", "s", &version) < 0 || version == nullptr) return {};
  return version;
}

}  // namespace

// captureThroughShell turns these errors into false, askShellWindows into advice; a name added
// here changes both.
bool meansNoExtension(std::string_view errorName) {
  return errorName == "org.freedesktop.DBus.Error.UnknownMethod" ||
         errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
         errorName == "org.freedesktop.DBus.Error.UnknownInterface";
}

// This picks a form without checking support: 44 gives the script, 45 the module, but 42 gives the
// script as well. missingExtensionMessage sorts out unsupported versions first.
const char* extensionUuidFor(int shellMajor) {
  if (shellMajor <= 0) return nullptr;
  return shellMajor >= firstModuleShell ? moduleExtensionUuid : scriptExtensionUuid;
}

std::string missingExtensionMessage(const std::string& version) {
  // atoi stops at the first character that is no digit: "43.9" gives 43, while an empty or wordy
  // version gives 0. The major > 0 below keeps that 0 from being called unsupported, so it gets
  // the advice for either form.
  const int major = std::atoi(version.c_str());
  if (major > newestSupportedShell || (major > 0 && major < 43)) {
    return "GNOME Shell " + platform::toValidUtf8(version) +
           " lists no windows to the companion: its shell extension supports GNOME Shell 43 to " +
           std::to_string(newestSupportedShell) + " only";
  }
  return extensionAdvice(major);
}

std::string extensionAdvice(int shellMajor) {
  const char* uuid = extensionUuidFor(shellMajor);
  const std::string where = uuid != nullptr ? std::string("the extension into share/gnome-shell/extensions/") + uuid
                                            : std::string("the extensions into share/gnome-shell/extensions/");
  const std::string enable = uuid != nullptr ? std::string("run `gnome-extensions enable ") + uuid + "`"
                                             : std::string("run `gnome-extensions enable ") + moduleExtensionUuid +
                                                   "` (GNOME Shell 45 and later) or `gnome-extensions enable " +
                                                   scriptExtensionUuid + "` (43 and 44)";
  return "GNOME Shell lists no windows to the companion until its shell extension is installed and enabled: "
         "install Shotlux (which puts " +
         where + "), " + enable +
         ", then log out and in again (GNOME Shell loads a new extension only at the next login)";
}

platform::Result<ShellWindows> askShellWindows(platform::SessionBus& bus, platform::Deadline deadline) {
  const BusMessage call =
      newMethodCall(bus.get(), shellBusName, extensionObjectPath, extensionInterface, "ListWindows");
  const BusReply reply = callUntil(bus.get(), call.get(), deadline);
  if (!reply.ok()) {
    if (meansNoExtension(reply.errorName))
      return platform::failure(missingExtensionMessage(shellVersion(bus, deadline)));
    return platform::failure("GNOME Shell did not list its windows: " + reply.why());
  }
  auto windows = readReply(reply.message.get());
  if (!windows)
    return platform::failure("GNOME Shell's extension answered in a form the companion does not understand");
  return std::move(*windows);
}

}  // namespace companion::gnome
