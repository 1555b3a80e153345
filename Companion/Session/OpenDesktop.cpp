#include "Companion/Session/OpenDesktop.h"

#include "Companion/Session/BackendChoice.h"
#include "Companion/Session/SessionFacts.h"
#include "Companion/Wayland/Kde/KdeDesktop.h"
#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/Sway/SwayDesktop.h"
#include "Companion/Wayland/Wlroots/WlrootsDesktop.h"
#include "Companion/X11/X11Desktop.h"

#include <chrono>
#include <optional>

namespace companion {
namespace {

std::unique_ptr<Desktop> notYet(const char* compositor, std::string& error) {
  error = std::string("cannot capture on this Wayland session: ") + compositor + " is not supported yet";
  return nullptr;
}

}  // namespace

// A compositor answers its registry at once; one that does not within this is not usable anyway.
constexpr std::chrono::milliseconds globalsProbeTimeout{1000};

std::unique_ptr<Desktop> openDesktop(std::string& error) {
  SessionFacts facts = environmentFacts();
  std::string probeError;
  std::optional<std::vector<std::string>> globals;
  if (!facts.waylandDisplay.empty()) {
    globals = wayland::probeGlobals(facts.waylandDisplay, globalsProbeTimeout, probeError);
    if (globals) facts.waylandGlobals = std::move(*globals);
  }
  // Only a Wayland session asks the bus; an answer comes in a millisecond or two.
  if (!facts.waylandDisplay.empty() && facts.swaySocket.empty()) facts.kwinOnBus = kwinOnSessionBus();
  const BackendChoice choice = chooseBackend(facts);
  switch (choice.backend) {
    case Backend::x11: return openX11Desktop(facts.x11Display, error);
    case Backend::sway: return openSwayDesktop(facts.swaySocket, facts.waylandDisplay, error);
    case Backend::wlroots: return openWlrootsDesktop(facts.waylandDisplay, error);
    case Backend::kde: return openKdeDesktop(error);
    case Backend::gnome: return notYet("GNOME Shell", error);
    case Backend::unsupported:
      // A compositor that cannot even be asked is not "unsupported": say what went wrong.
      if (!globals) {
        error = probeError;
        return nullptr;
      }
      break;
    case Backend::none: break;
  }
  error = choice.reason;
  return nullptr;
}

}  // namespace companion
