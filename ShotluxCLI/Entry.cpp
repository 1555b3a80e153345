/*
 * Takes the command word from the arguments, hands the remaining words to that command and
 * provides the shared output functions. Results go to standard output through writeLine. Errors go
 * through usageError or fail, which write one diagnostic to standard error and end the process, so
 * callers need no path for their return.
 */
#include "ShotluxCLI/Shotlux.h"

#include "Platform/StandardError.h"
#include "Platform/Utf8.h"

#include <cstdio>
#include <cstdlib>

namespace shotlux {

// The last line carries no line feed: every writer adds exactly one.
const std::string_view helpText = R"HELP(shotlux — screenshot capture for agents and scripts

USAGE
  shotlux capture [options]   Capture a window or the main display to a PNG
  shotlux list [--json]       List on-screen windows (id, app, title, size)
  shotlux --help              Show this help

CAPTURE OPTIONS
  --app <name|bundle-id>   App whose frontmost window to capture. Matches
                           localized names and bundle ids, case-insensitive
                           substring. Default: the frontmost app's window.
  --window-id <id>         Capture a specific window id from `shotlux list`.
  --screen                 Capture the main display instead of a window.
  --out <path>             Output PNG path (default: a new file in $TMPDIR).
  --json                   Print {"ok","path","width","height"} instead of
                           just the path.

BEHAVIOR
  Prints the absolute PNG path on stdout (exit 0). Errors go to stderr.
  Requires the Shotlux menu-bar app (Homebrew cask); it is launched
  automatically if it is not running.

EXAMPLES
  shotlux capture --app Xcode --out /tmp/xcode.png
  shotlux capture --app Safari --json
  shotlux list
  shotlux capture --window-id 1234 --out shot.png
  shotlux capture --screen)HELP";

// Filled by shotluxMain without the program name; once the command word is erased, it holds only
// that command's own words.
std::vector<std::string> arguments;

namespace {

constexpr std::string_view diagnosticPrefix = "shotlux: ";
constexpr std::string_view versionText = "shotlux (bundled with the Shotlux app)";

// Arguments and paths in a message may hold any bytes: written as UTF-8, with
// what is not UTF-8 shown as U+FFFD.
[[noreturn]] void endWithDiagnostic(const std::string& text, int status) {
  platform::writeToStandardError(platform::toValidUtf8(text));
  // exit() destroys static objects, and runCapture depends on this to have its unkept reservation
  // removed after a failure.
  std::exit(status);
}

}  // namespace

void writeLine(std::string_view text) {
  // Written by length, because a string_view need not end in a null byte.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void usageError(std::string_view message) {
  std::string text;
  // The 3 covers the two line feeds after the message and the one after the help text.
  text.reserve(diagnosticPrefix.size() + message.size() + helpText.size() + 3);
  text.append(diagnosticPrefix).append(message).append("\n\n").append(helpText).append("\n");
  endWithDiagnostic(text, exitUsage);
}

void fail(std::string_view message, std::int32_t code) {
  std::string text;
  text.reserve(diagnosticPrefix.size() + message.size() + 1);
  text.append(diagnosticPrefix).append(message).append("\n");
  endWithDiagnostic(text, code);
}

int shotluxMain(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  // A call without a command prints the help on standard output, as --help does, but ends with the
  // usage status instead of success.
  if (arguments.empty()) {
    writeLine(helpText);
    std::exit(exitUsage);
  }
  // A copy, not a reference: the erase that follows moves the later words down over the first
  // element.
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());

  if (command == "capture") {
    runCapture(arguments);
  } else if (command == "list") {
    runList(arguments);
  } else if (command == "--help" || command == "-h" || command == "help") {
    // Words after the help command are ignored, not refused.
    writeLine(helpText);
  } else if (command == "--version" || command == "-v") {
    writeLine(versionText);
  } else {
    usageError("unknown command \"" + command + "\"");
  }
  return exitSuccess;
}

}  // namespace shotlux
