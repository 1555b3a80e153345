#include "Companion/Session/OpenDesktop.h"

#include "Companion/Session/BackendChoice.h"
#include "Companion/Session/RequestedSession.h"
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
#include <optional>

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

// The Wayland socket of the companion's own session by its real path; empty for none.
std::string ownWaylandSocket() {
  const SessionFacts own = environmentFacts();
  if (own.waylandDisplay.empty()) return {};
  const std::string path =
      own.waylandDisplay.front() == '/' ? own.waylandDisplay : own.runtimeDirectory + "/" + own.waylandDisplay;
  const auto real = ownSocket(path);
  return real ? *real : path;
}

OpenedDesktop openChosen(SessionFacts& facts, const std::optional<std::string>& xAuthority) {
  BackendChoice choice = chooseBackend(facts);
  // Only the globals can still tell a wlroots compositor from one we do not
  // serve: asked for only then, since each backend connects on its own anyway.
  if (choice.backend == Backend::unsupported) {
    auto globals = wayland::probeGlobals(facts.waylandDisplay, platform::Deadline::after(globalsProbeTimeout));
    if (!globals) return tl::unexpected(std::move(globals).error());  // not "unsupported": say what went wrong
    facts.waylandGlobals = std::move(*globals);
    choice = chooseBackend(facts);
  }
  switch (choice.backend) {
    case Backend::x11:
      return xAuthority ? openX11DesktopWithAuthority(facts.x11Display, *xAuthority) : openX11Desktop(facts.x11Display);
    case Backend::sway: return openSwayDesktop(facts.swaySocket, facts.waylandDisplay);
    case Backend::hyprland:
      return openHyprlandDesktop(facts.runtimeDirectory, facts.hyprlandSignature, facts.waylandDisplay);
    case Backend::wlroots: return openWlrootsDesktop(facts.waylandDisplay);
    case Backend::kde: return openKdeDesktop(facts.waylandDisplay);
    case Backend::gnome: return openGnomeDesktop();
    case Backend::unsupported:
    case Backend::none: break;
  }
  return platform::failure(choice.reason);
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

OpenedDesktop openDesktop() {
  SessionFacts facts = environmentFacts();
  facts.runtimeDirectory = runtimeDirectory();
  addBusFacts(facts, platform::Deadline::after(busProbeTimeout));
  return openChosen(facts, std::nullopt);
}

OpenedDesktop openRequestedDesktop(const SessionFacts& requested) {
  SessionFacts facts = requested;
  const std::string own = ownWaylandSocket();
  const bool busCanBeTheirs = own.empty() || own == facts.waylandDisplay;
  if (busCanBeTheirs) addBusFacts(facts, platform::Deadline::after(busProbeTimeout));
  const Backend backend = chooseBackend(facts).backend;
  if (!busCanBeTheirs && (backend == Backend::kde || backend == Backend::gnome)) {
    return platform::failure(
        "cannot serve the " + std::string(backend == Backend::kde ? "KDE" : "GNOME") + " session on " +
        sessionName(facts) +
        ": the companion reaches it over its own session bus, which belongs to the session on WAYLAND_DISPLAY=" + own);
  }
  // The tool's credentials, or the user's default file: never whatever the
  // companion's own environment happens to name.
  const std::string authority = facts.xAuthority.empty() ? homeDirectory() + "/.Xauthority" : facts.xAuthority;
  return openChosen(facts, authority);
}

std::string ownSessionName() {
  SessionFacts own = environmentFacts();
  if (own.waylandDisplay.empty() && own.x11Display.empty()) return {};
  own.waylandDisplay = ownWaylandSocket();
  if (const char* authority = std::getenv("XAUTHORITY")) own.xAuthority = authority;
  return sessionName(own);
}

}  // namespace companion
