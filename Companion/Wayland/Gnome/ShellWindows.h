#pragma once
// The windows GNOME Shell shows, as the companion's shell extension tells
// them on the session bus.

#include "Companion/Desktop/Geometry.h"
#include "Contract/Contract.h"
#include "Platform/Result.h"
#include "Platform/SessionBus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace companion::gnome {

// The extension shipped with the companion, in its two forms: a script for
// GNOME Shell 43 and 44, an ES module for 45 and later. Both are installed;
// a shell loads only the one whose metadata lists its version.
inline constexpr const char* scriptExtensionUuid = "shotlux@shotlux.io";
inline constexpr const char* moduleExtensionUuid = "shotlux-shell45@shotlux.io";
inline constexpr int firstModuleShell = 45;
inline constexpr int newestSupportedShell = 51;  // the newest version both metadata files list between them
// Where it answers.
inline constexpr const char* shellBusName = "org.gnome.Shell";
inline constexpr const char* extensionObjectPath = contract::joined<contract::appObjectPath, "/GnomeShell">.data();
inline constexpr const char* extensionInterface = contract::joined<contract::appBundleID, ".GnomeShell">.data();

// The extension a shell of major version `shellMajor` loads (0: unknown, nullptr).
const char* extensionUuidFor(int shellMajor);
// What a user must do once before GNOME Shell of major version `shellMajor`
// can list windows for us (0: unknown, then for either form).
std::string extensionAdvice(int shellMajor);
// Why no extension answers on a shell of version `shellVersion` ("43.9";
// empty when unknown): the advice, or for a shell the extension does not
// support, that.
std::string missingExtensionMessage(const std::string& shellVersion);
// The errors by which GNOME Shell says that nothing answers at our path or
// method: no extension, not enabled, not loaded yet, or one from before it
// had that method.
bool meansNoExtension(std::string_view errorName);

struct ShellWindow {
  std::uint64_t id = 0;  // MetaWindow's id, which ScreenCast's RecordWindow takes
  std::string wmClass;   // on Wayland the app id the client set
  std::string appId;     // the GTK application id, else the sandbox's
  std::string appName;   // the name of the app's desktop entry, when the shell knows one
  std::string title;
  Rect frame;   // the frame, in stage coordinates
  Rect buffer;  // the frame with its shadows: what a screen cast of the window shows
  std::optional<std::uint32_t> pid;
  bool focused = false;
  std::int32_t monitorX = 0, monitorY = 0;  // the top-left corner of its monitor, in stage coordinates
  double scale = 1;                         // pixels per stage unit in a capture of the window

  bool operator==(const ShellWindow&) const = default;
};

// Stage coordinates are pixels, unless monitors are scaled in logical units
// (Mutter's scale-monitor-framebuffer): then captures have more pixels than
// the stage has units. An extension from before the scales were told (one
// still loaded since an upgrade) tells none: 1.
struct ShellWindows {
  std::vector<ShellWindow> windows;  // front to back
  Rect screen;                       // the whole stage
  double screenScale = 1;            // pixels per stage unit in a capture of the screen
};

// Asks the extension; a message when it cannot answer (the advice when it
// is not there), by `deadline`.
platform::Result<ShellWindows> askShellWindows(platform::SessionBus& bus, platform::Deadline deadline);

}  // namespace companion::gnome
