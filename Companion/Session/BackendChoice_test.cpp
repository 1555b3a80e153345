/*
 * Feeds chooseBackend hand-made facts, with no compositor or bus involved, and compares the whole
 * BackendChoice it returns. The refusal texts are therefore pinned as firmly as the backends, and
 * rewording one in chooseBackend means changing the table here too.
 */
#include "Companion/Session/BackendChoice.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

TEST(BackendChoice, WaylandWinsAndTheCompositorIsKnownByWhatItOffers) {
  // The tail shared by the refusals. A row puts the session's name before it, or "the Wayland
  // compositor" when neither the desktop's name nor the globals give one.
  const std::string noCapture =
      " is not supported; it offers none of the capture interfaces the companion knows "
      "(wlr-screencopy, KWin's ScreenShot2, Mutter's ScreenCast)";
  struct Case {
    const char* what;
    // Fields a row leaves out keep their defaults, empty or false. Designated initializers must
    // follow the order of declaration, so reordering SessionFacts breaks these rows.
    SessionFacts facts;
    BackendChoice expected;
  };
  const Case cases[] = {
      {"X11 only", {.x11Display = ":0"}, {Backend::x11, ""}},
      {"sway, with Xwayland",
       {.waylandDisplay = "wayland-1", .x11Display = ":0", .swaySocket = "/run/sway.sock"},
       {Backend::sway, ""}},
      {"KWin by its bus name", {.waylandDisplay = "wayland-0", .kwinOnBus = true}, {Backend::kde, ""}},
      {"KDE by the session's name", {.waylandDisplay = "wayland-0", .currentDesktop = "KDE"}, {Backend::kde, ""}},
      {"GNOME by its bus name", {.waylandDisplay = "wayland-0", .gnomeShellOnBus = true}, {Backend::gnome, ""}},
      {"GNOME in a list of names",
       {.waylandDisplay = "wayland-0", .currentDesktop = "ubuntu:GNOME"},
       {Backend::gnome, ""}},
      {"no part-word match",
       {.waylandDisplay = "wayland-0", .currentDesktop = "GNOME-Flashback-ish"},
       {Backend::unsupported, "cannot capture on this Wayland session: GNOME-Flashback-ish" + noCapture}},
      {"another wlroots compositor",
       {.waylandDisplay = "wayland-0", .waylandGlobals = {"wl_shm", "zwlr_screencopy_manager_v1"}},
       {Backend::wlroots, ""}},
      {"Hyprland by its instance, though it offers screencopy",
       {.waylandDisplay = "wayland-0", .hyprlandSignature = "abc", .waylandGlobals = {"zwlr_screencopy_manager_v1"}},
       {Backend::hyprland, ""}},
      {"a compositor with nothing to capture through",
       {.waylandDisplay = "wayland-0", .x11Display = ":0", .waylandGlobals = {"wl_shm", "xdg_wm_base"}},
       {Backend::unsupported, "cannot capture on this Wayland session: the Wayland compositor" + noCapture}},
      {"weston, known by its own globals",
       {.waylandDisplay = "wayland-0", .waylandGlobals = {"wl_shm", "weston_desktop_shell", "weston_screenshooter"}},
       {Backend::unsupported, "cannot capture on this Wayland session: weston" + noCapture}},
      {"named by the session",
       {.waylandDisplay = "wayland-0", .currentDesktop = "weston"},
       {Backend::unsupported, "cannot capture on this Wayland session: weston" + noCapture}},
      {"nothing at all", {}, {Backend::none, "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"}},
  };
  for (const Case& c : cases) {
    // The defaulted operator== compares the reason too, so a served session must come back with an
    // empty one. A failing row prints its label and the loop goes on.
    EXPECT_EQ(chooseBackend(c.facts), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace companion
