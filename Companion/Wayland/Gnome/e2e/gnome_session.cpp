// Test helper for end-to-end runs under GNOME Shell: starts a headless GNOME
// Shell (testing/HeadlessGnomeShell.h) with the windows named on the command
// line, prints the session's environment and the windows, and keeps them all
// until standard input closes.
//
//   gnome_session [--monitor WIDTHxHEIGHT@SCALE] [APP_ID TITLE WIDTH HEIGHT RRGGBB]...
//
// The monitor is 1280x720 at scale 1 unless named; a scale other than 1
// scales it in logical units.
//
// Prints "env NAME=VALUE" for each variable of the session's user, then
// "window PID" for each window in the order given, then "ready" (or "failed
// WHY" and exits 1). Then reads commands, one a line: "disable" and "enable"
// turn the companion's shell extension off and on and answer "ok" or "failed".

#include "Companion/Wayland/Gnome/testing/HeadlessGnomeShell.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using companion::gnome::testing::HeadlessGnomeShell;
  using companion::gnome::testing::VirtualMonitor;
  VirtualMonitor monitor;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--monitor") {
    if (std::sscanf(argv[2], "%dx%d@%lf", &monitor.width, &monitor.height, &monitor.scale) != 3) argc = 0;
    first = 3;
  }
  if (argc < first || (argc - first) % 5 != 0) {
    std::fprintf(stderr, "usage: gnome_session [--monitor WIDTHxHEIGHT@SCALE] [APP_ID TITLE WIDTH HEIGHT RRGGBB]...\n");
    return 2;
  }
  HeadlessGnomeShell shell(monitor);
  if (!shell.failure().empty()) {
    std::printf("failed %s\n", shell.failure().c_str());
    return 1;
  }
  for (const std::string& variable : shell.userEnvironment()) std::printf("env %s\n", variable.c_str());
  std::vector<std::unique_ptr<testsupport::Process>> windows;
  for (int i = first; i + 4 < argc; i += 5) {
    windows.push_back(
        shell.openWindow(argv[i], argv[i + 1], std::stoi(argv[i + 2]), std::stoi(argv[i + 3]), argv[i + 4]));
    if (!windows.back()) {
      std::printf("failed window %s did not show\n", argv[i]);
      return 1;
    }
    std::printf("window %d\n", windows.back()->pid());
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string command; std::getline(std::cin, command);) {
    const bool known = command == "disable" || command == "enable";
    std::printf("%s\n", known && shell.setExtensionEnabled(command == "enable") ? "ok" : "failed");
    std::fflush(stdout);
  }
  return 0;
}
