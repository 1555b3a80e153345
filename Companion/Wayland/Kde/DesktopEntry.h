#pragma once
// KWin takes screenshots only for a program whose desktop entry has Exec=
// the program's own path and lists org.kde.KWin.ScreenShot2 under
// X-KDE-DBUS-Restricted-Interfaces. `cmake --install` puts such an entry into
// <prefix>/share/applications; a companion run from elsewhere (a build tree,
// an unusual prefix) writes one for itself into the user's applications
// directory, named after its path so that several builds can coexist.

#include "Contract/Contract.h"
#include "Platform/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companion::kde {

inline constexpr const char* screenShotInterface = "org.kde.KWin.ScreenShot2";
// The installed entry's file name, in share/applications.
inline constexpr std::string_view installedEntryName = contract::joined<contract::appBundleID, ".desktop">;

// The value of an Exec= line that runs `executable` without arguments, as the
// Desktop Entry Specification has it: quoted when the path holds a reserved
// character (a space, a quote, $ and the like), " and \ escaped inside the
// quotes, "%" doubled, and then escaped as every string value is (a backslash
// as \\, a newline as \n...). $ and ` stay unescaped inside the quotes, the
// one form in which KWin reads them as they are.
std::string execValue(const std::string& executable);

// The program an Exec= value runs: the first argument, unescaped and unquoted.
std::string execProgram(const std::string& value);

// The entry for the companion at `executable`.
std::string desktopEntryText(const std::string& executable);

// Whether `text` is an entry with which KWin lets `executable` take screenshots.
bool entryAuthorises(const std::string& text, const std::string& executable);

struct EntryState {
  bool authorised = false;    // an entry for this executable was there or has now been written
  bool written = false;       // we wrote it just now
  std::string userEntryPath;  // where the companion's own entry goes ($XDG_DATA_HOME/applications/...)
  platform::Result<> writing = {};  // a failure: why it could not be written
};

// Looks for the installed entry in each data directory ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS, by default /usr/local/share:/usr/share) and for our own
// one; writes our own when neither authorises `executable`.
EntryState ensureDesktopEntry(const std::string& executable);

// The companion's own path as the kernel tells it (/proc/self/exe), which is
// what KWin compares; nullopt when it cannot be read.
std::optional<std::string> ownExecutable();

}  // namespace companion::kde
