/*
 * Picks the capture backend from facts about the session that were gathered beforehand; nothing
 * here asks the system. chooseBackend decides between Wayland, X11 and no display, and
 * waylandBackend then goes from the signs of one compositor to the general screencopy interface.
 * When nothing fits, the choice carries a message for the user.
 */
#include "Companion/Session/BackendChoice.h"

#include <algorithm>
#include <string_view>

namespace companion {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// XDG_CURRENT_DESKTOP is a colon-separated list, e.g. "ubuntu:GNOME".
bool desktopNamed(const std::string& currentDesktop, const std::string& name) {
  // For "ubuntu:GNOME" the entries compared are 0 to 6 and 7 to 12; start then becomes 13, past
  // the size of 12, and the loop ends. Whole entries must match, case included.
  std::size_t start = 0;
  while (start <= currentDesktop.size()) {
    const std::size_t end = std::min(currentDesktop.find(':', start), currentDesktop.size());
    if (currentDesktop.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool offersGlobalStartingWith(const SessionFacts& facts, std::string_view prefix) {
  return std::any_of(facts.waylandGlobals.begin(), facts.waylandGlobals.end(),
                     [&](const std::string& name) { return name.starts_with(prefix); });
}

std::string compositorName(const SessionFacts& facts) {
  if (!facts.hyprlandSignature.empty()) return "Hyprland";
  if (!facts.currentDesktop.empty()) return facts.currentDesktop;
  // weston's own protocols (weston_desktop_shell, weston_screenshooter...) give it away.
  if (offersGlobalStartingWith(facts, "weston_")) return "weston";
  return "the Wayland compositor";
}

BackendChoice waylandBackend(const SessionFacts& facts) {
  // The order matters: sway and Hyprland offer wlr-screencopy too, so they must be recognised
  // before the general test for it.
  if (!facts.swaySocket.empty()) return {Backend::sway, {}};
  if (!facts.hyprlandSignature.empty()) return {Backend::hyprland, {}};
  if (facts.kwinOnBus || desktopNamed(facts.currentDesktop, "KDE")) return {Backend::kde, {}};
  if (facts.gnomeShellOnBus || desktopNamed(facts.currentDesktop, "GNOME")) return {Backend::gnome, {}};
  if (contains(facts.waylandGlobals, wlrScreencopyGlobal)) return {Backend::wlroots, {}};
  return {Backend::unsupported, "cannot capture on this Wayland session: " + compositorName(facts) +
                                    " is not supported; it offers none of the capture interfaces the companion knows "
                                    "(wlr-screencopy, KWin's ScreenShot2, Mutter's ScreenCast)"};
}

}  // namespace

BackendChoice chooseBackend(const SessionFacts& facts) {
  // Wayland goes first because a Wayland session with Xwayland sets DISPLAY as well.
  if (!facts.waylandDisplay.empty()) return waylandBackend(facts);
  if (!facts.x11Display.empty()) return {Backend::x11, {}};
  return {Backend::none, "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"};
}

}  // namespace companion
