#pragma once
// What the tool and the companion agree on. Other programs rely on these
// names, so they change only together with every peer. Both sides write and
// read the JSON itself through platform/Json.h (sorted keys, "\/", integers
// as integers), so its byte rules are shared too.

#include "Contract/BusName.h"  // generated: appBundleID, appObjectPath
#include "Contract/Joined.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace contract {

inline constexpr std::string_view appName = "Shotlux";  // the companion's localised (process) name

// Exchange directory, below the user's data directory.
inline constexpr std::string_view exchangeVendorDirectory = "Shotlux";
inline constexpr std::string_view exchangeDirectory = "cli";
inline std::string exchangeDirectoryIn(std::string_view dataDirectory) {
  return std::string(dataDirectory) + "/" + std::string(exchangeVendorDirectory) + "/" + std::string(exchangeDirectory);
}
// How both sides name it when they refuse it, so that their messages agree.
inline constexpr std::string_view exchangeDirectoryNoun = "the exchange directory";

inline constexpr std::string_view requestSuffix = ".request.json";
inline constexpr std::string_view responseSuffix = ".response.json";
inline std::string requestPathIn(std::string_view directory, std::string_view id) {
  return std::string(directory) + "/" + std::string(id) + std::string(requestSuffix);
}
inline std::string responsePathIn(std::string_view directory, std::string_view id) {
  return std::string(directory) + "/" + std::string(id) + std::string(responseSuffix);
}

// The request announcement: interface + "." + member == appBundleID + ".cli.request".
inline constexpr std::string_view signalPath = appObjectPath;
inline constexpr std::string_view signalInterface = joined<appBundleID, ".cli">;
inline constexpr std::string_view signalMember = "request";
inline constexpr std::string_view signalIdKey = "id";

// Request keys and values.
inline constexpr std::string_view keyCommand = "command";
inline constexpr std::string_view commandCapture = "capture";
inline constexpr std::string_view commandList = "list";
inline constexpr std::string_view keyScreen = "screen";
inline constexpr std::string_view keyOut = "out";
inline constexpr std::string_view keyApp = "app";
inline constexpr std::string_view keyWindowID = "windowID";
// Optional, a positive integer: scale the capture down until its longer side
// is at most this many pixels. Only the agents' server sends it.
inline constexpr std::string_view keyMaxEdge = "maxEdge";
// Optional, a boolean: the caller watches for the response and reads it the
// moment it is written, instead of at its next poll, so the companion spends
// no time making the file smaller meanwhile. Only the agents' server sends it.
inline constexpr std::string_view keyReadsAtOnce = "readsAtOnce";
// The caller's desktop session, written only when the tool's environment
// names a display: an object whose keys are the environment variables that
// name the session, each with its value as the tool sees it (WAYLAND_DISPLAY
// as an absolute path). Without it the companion serves its own session.
inline constexpr std::string_view keySession = "session";
inline constexpr std::string_view sessionWaylandDisplay = "WAYLAND_DISPLAY";
inline constexpr std::string_view sessionX11Display = "DISPLAY";
inline constexpr std::string_view sessionSwaySocket = "SWAYSOCK";
inline constexpr std::string_view sessionHyprlandSignature = "HYPRLAND_INSTANCE_SIGNATURE";
inline constexpr std::string_view sessionCurrentDesktop = "XDG_CURRENT_DESKTOP";
inline constexpr std::string_view sessionXAuthority = "XAUTHORITY";
inline constexpr std::string_view sessionRuntimeDirectory = "XDG_RUNTIME_DIR";

// Response keys.
inline constexpr std::string_view keyOk = "ok";
inline constexpr std::string_view keyError = "error";
inline constexpr std::string_view keyPath = "path";
inline constexpr std::string_view keyWidth = "width";
inline constexpr std::string_view keyHeight = "height";
inline constexpr std::string_view keyWindows = "windows";
inline constexpr std::string_view keyId = "id";
inline constexpr std::string_view keyTitle = "title";
// The size of what was captured before it was scaled down: in a capture's
// response only when its request had "maxEdge".
inline constexpr std::string_view keySourceWidth = "sourceWidth";
inline constexpr std::string_view keySourceHeight = "sourceHeight";
// Members of a listed window beyond those the tool prints; agents use them.
inline constexpr std::string_view keyX = "x";
inline constexpr std::string_view keyY = "y";
inline constexpr std::string_view keyPid = "pid";
inline constexpr std::string_view keyFocused = "focused";

// A response file larger than this counts as not there: the tool refuses it
// without reading it (whatever fits is read and parsed in a fraction of a
// second), and the companion fails a request rather than write it. Its
// largest list, thousands of windows with long titles, is a few MiB.
inline constexpr std::size_t maxResponseBytes = std::size_t{16} << 20;

// Timings.
inline constexpr std::chrono::seconds requestTimeout{12};
inline constexpr std::chrono::milliseconds repostInterval{300};  // re-announce only when strictly more has passed
inline constexpr std::chrono::milliseconds pollInterval{50};     // between two reads of the response
// A request older than this has no tool waiting for it any more. The margin
// covers file times in whole seconds and the moment the tool began to wait.
inline constexpr std::chrono::seconds staleRequestAge = requestTimeout + std::chrono::seconds(3);

}  // namespace contract
