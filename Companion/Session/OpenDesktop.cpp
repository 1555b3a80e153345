#include "Companion/Session/OpenDesktop.h"

#include "Companion/Session/BackendChoice.h"
#include "Companion/Session/SessionFacts.h"
#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/Gnome/GnomeDesktop.h"
#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"
#include "Companion/Wayland/Kde/KdeDesktop.h"
#include "Companion/Wayland/Sway/SwayDesktop.h"
#include "Companion/Wayland/Wlroots/WlrootsDesktop.h"
#include "Companion/X11/X11Desktop.h"

#include <chrono>
#include <cstdlib>

namespace companion {
namespace {

// The bus answers in microseconds; this only bounds a bus that hangs.
constexpr std::chrono::milliseconds busProbeTimeout{500};

std::string runtimeDirectory() {
  const char* directory = std::getenv("XDG_RUNTIME_DIR");
  return directory != nullptr ? directory : "";
}

// A compositor answers its registry at once; one that does not within this is not usable anyway.
constexpr std::chrono::milliseconds globalsProbeTimeout{1000};

}  // namespace

std::unique_ptr<Desktop> openDesktop(std::string& error) {
  SessionFacts facts = environmentFacts();
  addBusFacts(facts, platform::Deadline::after(busProbeTimeout));
  BackendChoice choice = chooseBackend(facts);
  // Only the globals can still tell a wlroots compositor from one we do not
  // serve: asked for only then, since each backend connects on its own anyway.
  if (choice.backend == Backend::unsupported) {
    auto globals = wayland::probeGlobals(facts.waylandDisplay, globalsProbeTimeout);
    if (!globals) {  // a compositor that cannot even be asked is not "unsupported": say what went wrong
      error = globals.error().message;
      return nullptr;
    }
    facts.waylandGlobals = std::move(*globals);
    choice = chooseBackend(facts);
  }
  switch (choice.backend) {
    case Backend::x11: return openX11Desktop(facts.x11Display, error);
    case Backend::sway: return openSwayDesktop(facts.swaySocket, facts.waylandDisplay, error);
    case Backend::hyprland:
      return openHyprlandDesktop(runtimeDirectory(), facts.hyprlandSignature, facts.waylandDisplay);
    case Backend::wlroots: return openWlrootsDesktop(facts.waylandDisplay, error);
    case Backend::kde: return openKdeDesktop(error);
    case Backend::gnome: return openGnomeDesktop(error);
    case Backend::unsupported:
    case Backend::none: break;
  }
  error = choice.reason;
  return nullptr;
}

}  // namespace companion
