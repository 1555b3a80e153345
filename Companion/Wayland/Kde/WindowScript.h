#pragma once
// The window list from KWin's scripting: a small script, loaded for each
// list, reads KWin's windows and reports them back over the bus to a method
// this object exports on the companion's connection.

#include "Companion/Bus/BusCall.h"
#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/Geometry.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace companion::kde {

// One window as KWin tells it; X11 windows of Xwayland too.
struct KwinWindow {
  std::string handle;  // KWin's internalId, a UUID in braces
  std::optional<std::uint32_t> pid;
  std::string resourceClass;  // the Wayland app id, or the X11 class (which KWin keeps in lower case)
  std::string resourceName;
  std::string desktopFile;
  std::string caption;
  Rect frame;  // decoration included, in the coordinates of the screen below
  bool active = false;
  std::int64_t stackingOrder = 0;  // higher is nearer the front
};

struct Listing {
  Rect screen;                      // the bounding box of every output
  std::vector<KwinWindow> windows;  // front to back
};

using ListingResult = platform::Result<Listing>;

// Reads the script's report (JSON); nullopt when it is not one.
std::optional<Listing> parseReport(const std::string& json);

class WindowScript {
 public:
  // Exports the report method on `bus` (which must stay open while this lives).
  static platform::Result<std::unique_ptr<WindowScript>> create(sd_bus* bus);
  ~WindowScript();
  WindowScript(const WindowScript&) = delete;
  WindowScript& operator=(const WindowScript&) = delete;

  // Loads and starts the script, waits for its report, unloads it.
  ListingResult run(platform::Deadline deadline);

 private:
  explicit WindowScript(sd_bus* bus) : bus_(bus) {}
  static int onReport(sd_bus_message* message, void* userdata, sd_bus_error* error);
  platform::Result<std::string> scriptFile(const std::string& token) const;

  sd_bus* bus_;
  BusSlot object_;
  std::string uniqueName_;
  std::string token_;  // of the list being made; a late report of an earlier one does not match
  std::optional<std::string> report_;
};

}  // namespace companion::kde
