#pragma once
// The credentials for an X display from an Xauthority file, read by us rather
// than by libxcb: libxcb reads only the file its process's environment names,
// while the daemon connects on behalf of tools with files of their own.

#include <optional>
#include <string>
#include <string_view>

namespace companion {

// One entry's authorization: the protocol name (MIT-MAGIC-COOKIE-1) and its data.
struct XCredentials {
  std::string name;
  std::string data;
};

// The first entry of the file's `content` for `display` (":0", "unix:0.1",
// "host:2") as seen from `hostname`: a local entry of that host or a
// wildcard one, for the display's number or for every number, with the
// cookie protocol libxcb speaks. nullopt when there is none.
std::optional<XCredentials> credentialsFor(std::string_view content, std::string_view display,
                                           std::string_view hostname);

// The display number in an X display name (":12.0" → "12"); empty when the
// name is not of the form [host]:number[.screen].
std::string displayNumber(std::string_view display);

}  // namespace companion
