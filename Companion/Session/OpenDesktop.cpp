#include "Companion/Session/OpenDesktop.h"

#include "Companion/Session/BackendChoice.h"
#include "Companion/Session/SessionFacts.h"
#include "Companion/Wayland/Kde/KdeDesktop.h"
#include "Companion/X11/X11Desktop.h"

namespace companion {
namespace {

std::unique_ptr<Desktop> notYet(const char* compositor, std::string& error) {
  error = std::string("cannot capture on this Wayland session: ") + compositor + " is not supported yet";
  return nullptr;
}

}  // namespace

std::unique_ptr<Desktop> openDesktop(std::string& error) {
  SessionFacts facts = environmentFacts();
  // Only a Wayland session asks the bus; an answer comes in a millisecond or two.
  if (!facts.waylandDisplay.empty() && facts.swaySocket.empty()) facts.kwinOnBus = kwinOnSessionBus();
  const BackendChoice choice = chooseBackend(facts);
  switch (choice.backend) {
    case Backend::x11: return openX11Desktop(facts.x11Display, error);
    case Backend::sway: return notYet("sway", error);
    case Backend::wlroots: return notYet("this wlroots compositor", error);
    case Backend::kde: return openKdeDesktop(error);
    case Backend::gnome: return notYet("GNOME Shell", error);
    case Backend::unsupported:
    case Backend::none: break;
  }
  error = choice.reason;
  return nullptr;
}

}  // namespace companion
