#pragma once
// A private X server for tests, on a display number of its own, optionally
// with a window manager and a compositing manager; all are stopped by process id.

#include "tests/support/Process.h"

#include <string>
#include <vector>

namespace companion::testing {

struct XvfbOptions {
  std::string screen = "640x480x24";             // WIDTHxHEIGHTxDEPTH
  bool sharedMemory = true;                      // false: without the MIT-SHM extension
  std::vector<std::string> extraArguments = {};  // more server options (-cc 3, +xinerama, more -screen)
};

enum class WindowManager { openbox, twm };

class XvfbServer {
 public:
  explicit XvfbServer(const XvfbOptions& options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return server_.started(); }
  const std::string& display() const { return display_; }  // ":N"

  // Starts the manager and waits until it manages the screen.
  bool startWindowManager(WindowManager manager);
  // Starts xcompmgr and waits until it owns the compositing-manager selection.
  bool startCompositingManager();
  // Runs an X client (xrandr...) to its end; true when it succeeded.
  bool run(const std::vector<std::string>& arguments);
  // DISPLAY, a private HOME and configuration, a UTF-8 locale and PATH: for clients run here.
  std::vector<std::string> clientEnvironment();
  // Ends the manager at once, as a crash would (its root properties stay).
  void killWindowManager();
  // Ends the server (for tests of a server that goes away).
  void stop();
  // Stops the server where it is, as a hung one would, or lets it go on.
  void freeze(bool frozen);

 private:
  // Xvfb on :number; false when it does not accept clients there.
  bool serve(const XvfbOptions& options, int number);

  testsupport::Process server_;
  testsupport::Process manager_;
  testsupport::Process compositor_;
  std::string display_;
  std::string home_;  // the manager's private home, so no user configuration applies
};

}  // namespace companion::testing
