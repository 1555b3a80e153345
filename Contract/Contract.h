#pragma once
// What the tool and the companion agree on. Other programs rely on these
// names, so they change only together with every peer. Both sides write and
// read the JSON itself through platform/Json.h (sorted keys, "\/", integers
// as integers), so its byte rules are shared too.

#include <string>
#include <string_view>

namespace contract {

inline constexpr std::string_view appBundleID = "io.shotlux.Shotlux";
inline constexpr std::string_view appName = "Shotlux";  // the companion's localised (process) name

// Exchange directory, below the user's data directory.
inline constexpr std::string_view exchangeVendorDirectory = "Shotlux";
inline constexpr std::string_view exchangeDirectory = "cli";
inline std::string exchangeDirectoryIn(std::string_view dataDirectory) {
  return std::string(dataDirectory) + "/" + std::string(exchangeVendorDirectory) + "/" + std::string(exchangeDirectory);
}

inline constexpr std::string_view requestSuffix = ".request.json";
inline constexpr std::string_view responseSuffix = ".response.json";
inline std::string requestPathIn(std::string_view directory, std::string_view id) {
  return std::string(directory) + "/" + std::string(id) + std::string(requestSuffix);
}
inline std::string responsePathIn(std::string_view directory, std::string_view id) {
  return std::string(directory) + "/" + std::string(id) + std::string(responseSuffix);
}

// The request announcement: interface + "." + member == appBundleID + ".cli.request".
inline constexpr std::string_view signalPath = "/io/shotlux/Shotlux";
inline constexpr std::string_view signalInterface = "io.shotlux.Shotlux.cli";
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

// Timings.
inline constexpr double requestTimeoutSeconds = 12.0;
inline constexpr double repostIntervalSeconds = 0.3;  // re-announce only when strictly more has passed
inline constexpr unsigned pollSleepMicroseconds = 50000;

}  // namespace contract
