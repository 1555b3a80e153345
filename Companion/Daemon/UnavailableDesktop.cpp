// Stands in for the X11 desktop side in builds that do not have it: every
// request that needs the display then fails with this message.

#include "Companion/Desktop/Desktop.h"

namespace companion {

std::unique_ptr<Desktop> Desktop::open(std::string& error) {
  error = "this Shotlux was built without its X11 desktop side";
  return nullptr;
}

}  // namespace companion
