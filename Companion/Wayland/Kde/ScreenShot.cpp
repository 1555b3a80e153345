#include "Companion/Wayland/Kde/ScreenShot.h"

#include "Companion/Bus/BusCall.h"
#include "Companion/Wayland/Kde/PipeReader.h"
#include "Platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace companion::kde {
namespace {

constexpr const char* service = "org.kde.KWin";
constexpr const char* path = "/org/kde/KWin/ScreenShot2";
constexpr const char* interface = "org.kde.KWin.ScreenShot2";
constexpr std::string_view refusedError = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
constexpr std::string_view invalidWindowError = "org.kde.KWin.ScreenShot2.Error.InvalidWindow";
constexpr std::string_view cancelledError = "org.kde.KWin.ScreenShot2.Error.Cancelled";

// How KWin composites ("gl2", "gles", "qpainter", "none"), or empty when it does not say.
std::string compositingType(sd_bus* bus, platform::Deadline deadline) {
  const BusMessage call = newMethodCall(bus, service, "/Compositor", "org.freedesktop.DBus.Properties", "Get");
  if (!call || sd_bus_message_append(call.get(), "ss", "org.kde.kwin.Compositing", "compositingType") < 0) return {};
  const BusReply reply = callUntil(bus, call.get(), deadline);
  const char* type = nullptr;
  if (!reply.ok() || sd_bus_message_read(reply.message.get(), "v", "s", &type) < 0 || type == nullptr) return {};
  return type;
}

// KWin takes screenshots only while it composites with OpenGL; without a
// usable GPU it paints with QPainter and then either offers no ScreenShot2
// at all or cancels every request. Fails with that when KWin says so.
platform::Result<> compositesWithOpenGL(sd_bus* bus, platform::Deadline deadline) {
  const std::string type = compositingType(bus, deadline);
  if (type.empty() || type.starts_with("gl")) return {};
  const std::string how = type == "qpainter" ? "paints with QPainter, in software" : "does not composite";
  return platform::failure(
      "KWin takes screenshots only while it composites with OpenGL, and here it " + how +
      " (no usable GPU or OpenGL driver): give the session a working OpenGL driver, or a GPU, and log in again");
}

bool meansNoScreenShots(std::string_view errorName) {
  return errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
         errorName == "org.freedesktop.DBus.Error.UnknownMethod" ||
         errorName == "org.freedesktop.DBus.Error.UnknownInterface" ||
         errorName == "org.freedesktop.DBus.Error.ServiceUnknown";
}

bool appendOptions(sd_bus_message* call, bool includeDecoration) {
  // Native resolution: the output's real pixels, also on a scaled output.
  if (includeDecoration) {
    return sd_bus_message_append(call, "a{sv}", 3, "native-resolution", "b", 1, "include-cursor", "b", 0,
                                 "include-decoration", "b", 1) >= 0;
  }
  return sd_bus_message_append(call, "a{sv}", 2, "native-resolution", "b", 1, "include-cursor", "b", 0) >= 0;
}

// The "a{sv}" results: the members we need, each of type u (type "raw" is the only kind KWin sends).
std::optional<RawImage> readResults(sd_bus_message* reply) {
  RawImage image;
  std::string type;
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return std::nullopt;
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(reply, "s", &key) < 0) return std::nullopt;
    const std::string_view name(key);
    std::uint32_t* member = name == "format"   ? &image.format
                            : name == "width"  ? &image.width
                            : name == "height" ? &image.height
                            : name == "stride" ? &image.stride
                                               : nullptr;
    if (member != nullptr) {
      if (sd_bus_message_read(reply, "v", "u", member) < 0) return std::nullopt;
    } else if (name == "type") {
      const char* value = nullptr;
      if (sd_bus_message_read(reply, "v", "s", &value) < 0) return std::nullopt;
      type = value;
    } else if (sd_bus_message_skip(reply, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  }
  if (sd_bus_message_exit_container(reply) < 0 || type != "raw") return std::nullopt;
  return image;
}

template <typename AppendArguments>
ScreenShotResult capture(sd_bus* bus, const char* method, AppendArguments appendArguments,
                         platform::Deadline deadline) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return platform::failure(std::string("cannot make a pipe: ") + std::strerror(errno));
  const platform::FileDescriptor readEnd(ends[0]);
  platform::FileDescriptor writeEnd(ends[1]);
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);  // KWin writes from a thread of its own and may block; we never do

  BusReply outcome;
  {
    // sd-bus keeps a duplicate of the write end in the message. Ours closes at
    // once and the message's with the message, before the pixels are read: then
    // KWin holds the only one, and when it is done the pipe shows its end.
    const BusMessage call = newMethodCall(bus, service, path, interface, method);
    if (!call || !appendArguments(call.get()) || sd_bus_message_append(call.get(), "h", writeEnd.get()) < 0) {
      return platform::failure("cannot build the screenshot request for KWin");
    }
    writeEnd.reset();
    outcome = callUntil(bus, call.get(), deadline);
  }
  if (!outcome.ok()) {
    const std::string kwinSaid = outcome.errorMessage.empty() ? outcome.errorName : outcome.errorMessage;
    if (outcome.errorName == refusedError) return Declined::refused;
    if (outcome.errorName == invalidWindowError) return Declined::noSuchWindow;
    if (outcome.errorName == timedOutError)
      return platform::failure("KWin did not answer the screenshot request in time");
    if (outcome.errorName == cancelledError || meansNoScreenShots(outcome.errorName)) {
      TRY(compositesWithOpenGL(bus, deadline));
      if (outcome.errorName == cancelledError) {
        return platform::failure("KWin cancelled the screenshot: " + kwinSaid);
      }
      return platform::failure("KWin offers no screenshots (" + std::string(interface) + ": " + kwinSaid + ")");
    }
    return platform::failure("KWin could not take the screenshot: " + kwinSaid);
  }
  std::optional<RawImage> image = readResults(outcome.message.get());
  if (!image || !plausibleHeader(*image)) return platform::failure("KWin's screenshot reply has no usable image size");
  if (!bytesPerPixel(image->format)) {
    return platform::failure("KWin sent the screenshot in a pixel format the companion cannot read (QImage format " +
                             std::to_string(image->format) + ")");
  }
  const std::size_t size = std::size_t(image->stride) * image->height;
  switch (readExactly(readEnd.get(), size, image->bytes, deadline)) {
    case PipeRead::complete: return std::move(*image);
    case PipeRead::endedEarly: return platform::failure("KWin's screenshot pixels ended early");
    case PipeRead::timedOut: return platform::failure("KWin did not send the screenshot pixels in time");
    case PipeRead::failed: break;
  }
  return platform::failure(std::string("cannot read the screenshot pixels from KWin: ") + std::strerror(errno));
}

}  // namespace

ScreenShotResult captureActiveScreen(sd_bus* bus, platform::Deadline deadline) {
  return capture(
      bus, "CaptureActiveScreen", [](sd_bus_message* call) { return appendOptions(call, false); }, deadline);
}

ScreenShotResult captureWindow(sd_bus* bus, const std::string& handle, platform::Deadline deadline) {
  return capture(
      bus, "CaptureWindow",
      [&handle](sd_bus_message* call) {
        return sd_bus_message_append(call, "s", handle.c_str()) >= 0 && appendOptions(call, true);
      },
      deadline);
}

}  // namespace companion::kde
