// Shotlux: the desktop companion that captures screenshots and lists windows
// for the shotlux tool.

#include "Companion/Daemon/Daemon.h"
#include "Companion/Session/OpenDesktop.h"
#include "Companion/Session/RequestedSession.h"
#include "Platform/StandardError.h"
#include "shotlux/Version.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view usage = "usage: Shotlux [--foreground | --version | --help]\n";

}  // namespace

// Arguments are handled in order and the first one that is not --foreground decides the outcome:
// "--foreground --version" prints the version and exits with 0, while an unknown word exits with
// 2. The daemon starts only when the loop runs to its end.
int main(int argc, char** argv) {
  companion::DaemonOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--foreground") {
      options.foreground = true;
    } else if (argument == "--version") {
      std::fputs(("Shotlux " + std::string(shotlux::version) + "\n").c_str(), stdout);
      return 0;
    } else if (argument == "--help" || argument == "-h") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    } else {
      platform::writeToStandardError(usage);
      return 2;
    }
  }
  companion::DesktopOpeners openers{
      &companion::openDesktop, companion::ownSessionName(),
      [](const companion::SessionVariables& variables) -> platform::Result<companion::NamedSession> {
        // A failed check returns its error from this lambda, before any opener exists.
        TRY_ASSIGN(auto facts, companion::requestedSessionFacts(variables));
        // The opener holds its own copy of the facts, because it can be called after this lambda
        // has returned.
        return companion::NamedSession{companion::sessionName(facts),
                                       [facts] { return companion::openRequestedDesktop(facts); }};
      }};
  return companion::runDaemon(options, std::move(openers));
}
