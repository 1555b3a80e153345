/*
 * Lists KWin's windows by having KWin run a small script that calls back over D-Bus.
 * WindowScript::create exports the Report method on the given connection; run then writes the
 * script to a file, has KWin load and start it, and drives the bus until onReport has stored the
 * report, which parseReport turns into a Listing. token_ and report_ link run and onReport: only a
 * report with the current run's token counts. Whether the listing succeeds or not, a loaded script
 * is then asked to be unloaded and its file removed.
 */
#include "Companion/Wayland/Kde/WindowScript.h"

#include "Companion/Wayland/Kde/ListWindowsScript.h"  // generated from list-windows.js
#include "Companion/Wayland/Kde/Placeholders.h"
#include "Contract/Contract.h"
#include "Platform/Deadline.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/TemporaryDirectory.h"
#include "Platform/Uuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace companion::kde {
namespace {

constexpr const char* kwinService = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
// The same two constants export the method and fill in the script, so the script calls exactly
// what is exported.
constexpr const char* reportPath = contract::joined<contract::appObjectPath, "/KWinWindows">.data();
constexpr const char* reportInterface = contract::joined<contract::appBundleID, ".KWinWindows">.data();

// A number outside 32 bits counts as missing and is not clipped: 3000000000 gives nullopt.
std::optional<std::int32_t> int32Member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  const auto value = platform::jsonInteger(*found);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::string stringMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// x and y may be negative, but sizes may not: they become unsigned, and a width of -1 would turn
// into 4294967295. A size of 0 passes.
std::optional<Rect> rectOf(const nlohmann::json& object) {
  const auto x = int32Member(object, "x"), y = int32Member(object, "y");
  const auto width = int32Member(object, "width"), height = int32Member(object, "height");
  if (!x || !y || !width || !height || *width < 0 || *height < 0) return std::nullopt;
  return Rect{*x, *y, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

// A window needs a handle and a frame; without either it gives nullopt. Other members that are
// missing or of the wrong type leave an empty text, false or 0, and a pid that is not positive
// leaves the field as it was.
std::optional<KwinWindow> windowOf(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  KwinWindow window;
  window.handle = stringMember(entry, "handle");
  const auto frame = rectOf(entry);
  if (window.handle.empty() || !frame) return std::nullopt;
  window.frame = *frame;
  if (const auto pid = int32Member(entry, "pid"); pid && *pid > 0) window.pid = static_cast<std::uint32_t>(*pid);
  window.resourceClass = stringMember(entry, "resourceClass");
  window.resourceName = stringMember(entry, "resourceName");
  window.desktopFile = stringMember(entry, "desktopFile");
  window.caption = stringMember(entry, "caption");
  const auto active = entry.find("active");
  window.active = active != entry.end() && active->is_boolean() && active->get<bool>();
  window.stackingOrder = int32Member(entry, "stackingOrder").value_or(0);
  return window;
}

// The path must be absolute, because KWin opens the file from a process with a working directory
// of its own.
std::string scriptDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return runtime;
  return platform::temporaryDirectory();
}

// The script's file, removed when the list is done.
struct ScriptFile {
  // Empty until the file is written, so a failed write removes nothing.
  std::string path;
  ~ScriptFile() {
    if (!path.empty()) platform::removeFile(path);
  }
};

}  // namespace

// Without a usable screen the whole report is rejected, while an unusable window is only left out
// of the list.
std::optional<Listing> parseReport(const std::string& json) {
  const auto document = platform::parseJsonObject(json);
  if (!document) return std::nullopt;
  const auto screen = document->find("screen");
  const auto windows = document->find("windows");
  if (screen == document->end() || !screen->is_object() || windows == document->end() || !windows->is_array()) {
    return std::nullopt;
  }
  Listing listing;
  const auto screenRect = rectOf(*screen);
  if (!screenRect) return std::nullopt;
  listing.screen = *screenRect;
  for (const auto& entry : *windows) {
    if (auto window = windowOf(entry)) listing.windows.push_back(std::move(*window));
  }
  // Puts the highest stackingOrder first; windows with equal values keep the order of the report.
  std::stable_sort(listing.windows.begin(), listing.windows.end(),
                   [](const KwinWindow& a, const KwinWindow& b) { return a.stackingOrder > b.stackingOrder; });
  return listing;
}

platform::Result<std::unique_ptr<WindowScript>> WindowScript::create(sd_bus* bus) {
  std::unique_ptr<WindowScript> script(new WindowScript(bus));
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0) {
    return platform::failure("cannot list windows: the companion has no name on the session bus");
  }
  script->uniqueName_ = unique;
  // Static, because sd-bus refers to the table for as long as the method is exported.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Report", "ss", "", &WindowScript::onReport, 0),
      SD_BUS_VTABLE_END,
  };
  sd_bus_slot* slot = nullptr;
  // sd-bus keeps the raw pointer and hands it to onReport. The WindowScript stays at its address
  // when the unique_ptr is moved, so the pointer remains valid.
  if (const int r = sd_bus_add_object_vtable(bus, &slot, reportPath, reportInterface, vtable, script.get()); r < 0) {
    return platform::failure(std::string("cannot list windows: cannot export the report method: ") + std::strerror(-r));
  }
  script->object_.reset(slot);
  return script;
}

WindowScript::~WindowScript() = default;

// Called while the bus is driven. Between runs token_ is empty, and the check for that keeps a
// call with an empty token from matching. Ignored reports get a reply too, so that the caller is
// not left waiting.
int WindowScript::onReport(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<WindowScript*>(userdata);
  const char* token = nullptr;
  const char* report = nullptr;
  if (sd_bus_message_read(message, "ss", &token, &report) >= 0 && !self->token_.empty() && self->token_ == token) {
    self->report_ = report;
  }
  return sd_bus_reply_method_return(message, "");
}

platform::Result<std::string> WindowScript::scriptFile(const std::string& token) const {
  std::string text(listWindowsScript);
  replaceAll(text, "@DESTINATION@", uniqueName_);
  replaceAll(text, "@PATH@", reportPath);
  replaceAll(text, "@INTERFACE@", reportInterface);
  replaceAll(text, "@TOKEN@", token);
  // The token in the name gives each run a file of its own. The file contains the token, hence the
  // mode 0600.
  const std::string path = scriptDirectory() + "/shotlux-kwin-list-" + token + ".js";
  if (const auto written = platform::writeFileAtomically(path, text, 0600); !written) {
    return platform::failure("cannot list windows: cannot write KWin's script " + path + ": " +
                             written.error().message);
  }
  return path;
}

ListingResult WindowScript::run(platform::Deadline deadline) {
  const auto uuid = platform::randomUuid();
  if (!uuid) return platform::failure("cannot list windows: no random bytes for the script's token");
  token_ = *uuid;
  // Otherwise the report of an earlier run would end the wait at once.
  report_.reset();
  ScriptFile file;
  TRY_ASSIGN(file.path, scriptFile(token_));
  // unloadScript takes this name, so it must be the one given to loadScript.
  const std::string plugin = "shotlux-list-" + token_;

  BusMessage load = newMethodCall(bus_, kwinService, scriptingPath, scriptingInterface, "loadScript");
  if (!load || sd_bus_message_append(load.get(), "ss", file.path.c_str(), plugin.c_str()) < 0) {
    return platform::failure("cannot list windows: cannot build the call to KWin's scripting");
  }
  const BusReply loaded = callUntil(bus_, load.get(), deadline);
  // Stays negative unless KWin's reply sets it, and a negative id counts as not loaded.
  std::int32_t id = -1;
  if (!loaded.ok() || sd_bus_message_read(loaded.message.get(), "i", &id) < 0 || id < 0) {
    return platform::failure("cannot list windows: KWin did not load the listing script" +
                             (loaded.errorMessage.empty() ? std::string() : " (" + loaded.errorMessage + ")"));
  }

  // This failure stands unless a report arrives; from here on nothing returns early, so that the
  // unloading below is reached.
  ListingResult result = platform::failure("cannot list windows: KWin's script did not report in time");
  BusMessage start = newMethodCall(bus_, kwinService, scriptingPath, scriptingInterface, "start");
  if (start && callUntil(bus_, start.get(), deadline).ok() &&
      driveBus(
          bus_, [this] { return report_.has_value(); }, deadline)) {
    if (auto listing = parseReport(*report_)) {
      result = std::move(*listing);
    } else {
      result = platform::failure("cannot list windows: KWin's script sent a report the companion cannot read");
    }
  }
  // A report that comes in late, for example during the unloading, is ignored from here on.
  token_.clear();

  // Unloaded also after a failure, so that no script of ours stays in KWin.
  BusMessage unload = newMethodCall(bus_, kwinService, scriptingPath, scriptingInterface, "unloadScript");
  if (unload && sd_bus_message_append(unload.get(), "s", plugin.c_str()) >= 0) {
    // With the deadline used up, KWin still gets 500 ms to answer; a later deadline stays as it
    // is. The outcome is not looked at, since it does not change the listing.
    callUntil(bus_, unload.get(), std::max(deadline, platform::Deadline::after(std::chrono::milliseconds(500))));
  }
  return result;
}

}  // namespace companion::kde
