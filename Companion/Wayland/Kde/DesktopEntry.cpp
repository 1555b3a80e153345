/*
 * Sees to it that a desktop entry names this executable for KWin, and reads and writes the quoting
 * such entries use. ensureDesktopEntry looks for an installed entry first, then compares the
 * companion's own file with the text it would write, and writes only when neither will do. Exec=
 * values have two layers, argument quoting inside and string escaping outside: execValue applies
 * them in that order and execProgram undoes them in reverse.
 */
#include "Companion/Wayland/Kde/DesktopEntry.h"

#include "Companion/Wayland/Kde/DesktopEntryTemplate.h"  // generated from the daemon's desktop entry
#include "Companion/Wayland/Kde/Placeholders.h"
#include "Platform/DataDirectory.h"
#include "Platform/Files.h"

#include <linux/limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace companion::kde {
namespace {

constexpr std::size_t maxEntryBytes = 64 * 1024;

// Resolves symlinks, so that with /bin linked to /usr/bin an entry for /bin/true matches
// /usr/bin/true. A path that cannot be resolved comes back unchanged and is compared as text.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The user's directory comes first, then the system ones in their listed order. Empty and relative
// parts are dropped: "/a::b:/c" gives /a and /c.
std::vector<std::string> dataDirectories() {
  std::vector<std::string> directories;
  if (const auto home = platform::userDataDirectory()) directories.push_back(*home);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  std::stringstream stream(list);
  for (std::string dir; std::getline(stream, dir, ':');) {
    if (!dir.empty() && dir[0] == '/') directories.push_back(dir);
  }
  return directories;
}

// A short stable name for a path, so that each build tree has its own entry.
std::string pathTag(const std::string& path) {
  // The tag is part of a file name that later runs must find again, so the hash has to be the same
  // in every run and build; std::hash does not promise that.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // Sixteen hex digits, padded with zeros, and the terminator.
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
  return tag;
}

// A string value as a desktop entry holds it.
std::string escapedValue(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      // A raw newline would end the value, and the rest of the path would be read as a line of its
      // own.
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Reads one form more than escapedValue writes, \s for a space, and keeps a lone backslash at the
// end. Each pair is consumed in one pass, so \\n becomes a backslash and an n, not a newline.
std::string unescapedValue(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      default: text += value[i];  // "\\", and whatever else is escaped
    }
  }
  return text;
}

// One of these anywhere puts the whole argument in quotes. "%" is not among them, as doubling is
// enough: /b/100% becomes /b/100%% without quotes.
constexpr std::string_view reservedInExec = " \t\n\"'\\><~|&;$*?#()`";
// Inside the quotes the Desktop Entry Specification escapes " ` $ and the backslash. KWin,
// which reads this entry, keeps a backslash before $ and ` as part of the path
// (and takes them unescaped as they are, as other readers do): those two are
// written unescaped, and both forms are read.
constexpr std::string_view escapedInQuotes = "\"\\";
constexpr std::string_view unescapedInQuotes = "\"`$\\";

}  // namespace

// Traced for /a"b: the argument becomes /a\"b, the quotes make it "/a\"b", and the string escaping
// doubles the backslash, so the file holds "/a\\"b".
std::string execValue(const std::string& executable) {
  std::string argument;
  for (const char c : executable) {
    if (c == '%') argument += '%';  // "%%" is a plain "%": the rest are field codes
    if (escapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
    argument += c;
  }
  const bool quoted = executable.find_first_of(reservedInExec) != std::string::npos;
  return escapedValue(quoted ? "\"" + argument + "\"" : argument);
}

// Quotes are toggled rather than stored, so a blank ends the program only outside them: "/a b/c"
// --flag gives /a b/c. A quote left open runs to the end of the value.
std::string execProgram(const std::string& value) {
  const std::string line = unescapedValue(value);
  std::string program;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < line.size() && unescapedInQuotes.find(line[i + 1]) != std::string::npos) {
      // Takes the escaped character along with its backslash, so an escaped quote never reaches
      // the toggle above.
      program += line[++i];
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      program += line[++i];
    } else {
      program += c;
    }
  }
  return program;
}

std::string desktopEntryText(const std::string& executable) {
  std::string text(desktopEntryTemplate);
  // TryExec names a file, an Exec= line a command.
  replaceAll(text, "TryExec=@SHOTLUX_COMPANION_EXEC@", "TryExec=" + escapedValue(executable));
  // This pattern is also the tail of the TryExec= one, so it must come second; the other way round
  // TryExec= would get the quoted command instead of the plain path.
  replaceAll(text, "Exec=@SHOTLUX_COMPANION_EXEC@", "Exec=" + execValue(executable));
  // The install-time line for systemd's autostart generator; this entry is an application's only.
  replaceAll(text, "@SHOTLUX_AUTOSTART_SYSTEMD_SKIP@", "");
  return text;
}

// Both conditions must hold, and their lines may come in either order. Interface names are
// compared whole, so a longer or shorter name does not count.
bool entryAuthorises(const std::string& text, const std::string& executable) {
  bool exec = false, interface = false;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only the entry's side is resolved: `executable` has to be a canonical path already, as the
    // link read by ownExecutable is.
    if (line.starts_with("Exec=")) exec = canonical(execProgram(line.substr(5))) == executable;
    if (line.starts_with("X-KDE-DBUS-Restricted-Interfaces=")) {
      std::stringstream names(line.substr(std::strlen("X-KDE-DBUS-Restricted-Interfaces=")));
      for (std::string name; std::getline(names, name, ',');) interface = interface || name == screenShotInterface;
    }
  }
  return exec && interface;
}

EntryState ensureDesktopEntry(const std::string& executable) {
  EntryState state;
  const auto dataHome = platform::userDataDirectory();
  // The "~" is never expanded and serves the messages; without a data home the function returns
  // before it writes anything.
  state.userEntryPath = (dataHome ? *dataHome : std::string("~/.local/share")) + "/applications/" +
                        std::string(contract::appBundleID) + "-" + pathTag(executable) + ".desktop";
  for (const std::string& directory : dataDirectories()) {
    const auto text =
        platform::readRegularFile(directory + "/applications/" + std::string(installedEntryName), maxEntryBytes);
    if (text && entryAuthorises(*text, executable)) {
      state.authorised = true;
      return state;
    }
  }
  const std::string wanted = desktopEntryText(executable);
  // The whole text is compared, so a file that differs from the current template is written anew
  // even if it would still authorise. `written` stays false here, and KdeDesktop then does not
  // wait for KWin to notice a new entry.
  if (platform::readRegularFile(state.userEntryPath, maxEntryBytes) == wanted) {
    state.authorised = true;
    return state;
  }
  if (!dataHome || !platform::makePrivateDirectories(*dataHome + "/applications")) {
    state.writing =
        platform::failure("cannot create " + (dataHome ? *dataHome : std::string("~/.local/share")) + "/applications");
    return state;
  }
  if (const auto written = platform::writeFileAtomically(state.userEntryPath, wanted, 0644); !written) {
    state.writing = platform::failure("cannot write " + state.userEntryPath + ": " + written.error().message);
    return state;
  }
  // `written` makes KdeDesktop repeat refused screenshots for a while, until KWin has seen the new
  // file.
  state.authorised = state.written = true;
  return state;
}

std::optional<std::string> ownExecutable() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace companion::kde
