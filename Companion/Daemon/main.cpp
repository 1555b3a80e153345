// Shotlux: the desktop companion that captures screenshots and lists windows
// for the shotlux tool.

#include "Companion/Daemon/Daemon.h"
#include "Companion/Session/OpenDesktop.h"
#include "Platform/StandardError.h"

#include <cstring>

int main(int argc, char** argv) {
  companion::DaemonOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--foreground") == 0) {
      options.foreground = true;
    } else {
      platform::writeToStandardError("usage: Shotlux [--foreground]\n");
      return 2;
    }
  }
  return companion::runDaemon(options, &companion::openDesktop);
}
