#include "Companion/Session/OpenDesktop.h"

#include "Companion/Session/BackendChoice.h"
#include "Companion/Session/SessionFacts.h"
#include "Companion/Wayland/Gnome/GnomeDesktop.h"
#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"
#include "Companion/X11/X11Desktop.h"

#include <cstdlib>

namespace companion {
namespace {

// The bus answers in microseconds; this only bounds a bus that hangs.
constexpr double busProbeSeconds = 0.5;

std::string runtimeDirectory() {
  const char* directory = std::getenv("XDG_RUNTIME_DIR");
  return directory != nullptr ? directory : "";
}

std::unique_ptr<Desktop> notYet(const char* compositor, std::string& error) {
  error = std::string("cannot capture on this Wayland session: ") + compositor + " is not supported yet";
  return nullptr;
}

}  // namespace

std::unique_ptr<Desktop> openDesktop(std::string& error) {
  SessionFacts facts = environmentFacts();
  addBusFacts(facts, busProbeSeconds);
  const BackendChoice choice = chooseBackend(facts);
  switch (choice.backend) {
    case Backend::x11: return openX11Desktop(facts.x11Display, error);
    case Backend::sway: return notYet("sway", error);
    case Backend::hyprland: return openHyprlandDesktop(runtimeDirectory(), facts.hyprlandSignature, facts.waylandDisplay);
    case Backend::wlroots: return notYet("this wlroots compositor", error);
    case Backend::kde: return notYet("KDE Plasma (KWin)", error);
    case Backend::gnome: return openGnomeDesktop(error);
    case Backend::unsupported:
    case Backend::none: break;
  }
  error = choice.reason;
  return nullptr;
}

}  // namespace companion
