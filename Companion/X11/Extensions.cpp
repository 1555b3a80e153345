/*
 * Finds out which X extensions the server offers in a recent enough version. queryExtensions
 * settles presence first, then sends a version or state request to each extension that is there,
 * and only afterwards reads the replies into flags, using atLeast for the versions.
 */
#include "Companion/X11/DisplayContext.h"

#include "Companion/X11/Xcb.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xinerama.h>

namespace companion {
namespace {

// The minor number counts only when the majors are equal: against a wanted 1.5, version 2.0 passes
// and 1.4 does not.
bool atLeast(std::uint32_t major, std::uint32_t minor, std::uint32_t wantMajor, std::uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

Extensions queryExtensions(xcb_connection_t* connection) {
  // Prefetching sends the presence queries without waiting. Without it, each extensionPresent call
  // below could cost a round trip of its own.
  xcb_prefetch_extension_data(connection, &xcb_res_id);
  xcb_prefetch_extension_data(connection, &xcb_randr_id);
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  xcb_prefetch_extension_data(connection, &xcb_composite_id);
  xcb_prefetch_extension_data(connection, &xcb_xinerama_id);
  const bool hasResources = xcb::extensionPresent(connection, &xcb_res_id);
  const bool hasRandr = xcb::extensionPresent(connection, &xcb_randr_id);
  const bool hasShm = xcb::extensionPresent(connection, &xcb_shm_id);
  const bool hasComposite = xcb::extensionPresent(connection, &xcb_composite_id);
  const bool hasXinerama = xcb::extensionPresent(connection, &xcb_xinerama_id);

  // The cookie of an absent extension stays zeroed and must not be redeemed, so the same has flags
  // guard both the sending and the reading.
  xcb_res_query_version_cookie_t resources{};
  xcb_randr_query_version_cookie_t randr{};
  xcb_shm_query_version_cookie_t shm{};
  xcb_composite_query_version_cookie_t composite{};
  xcb_xinerama_is_active_cookie_t xinerama{};
  if (hasResources) resources = xcb_res_query_version(connection, 1, 2);
  if (hasRandr) randr = xcb_randr_query_version(connection, 1, 5);
  if (hasShm) shm = xcb_shm_query_version(connection);
  // The version sent is the one the client speaks, not the least it accepts: 0.4 is announced
  // here, while 0.2 is enough below.
  if (hasComposite) composite = xcb_composite_query_version(connection, 0, 4);
  if (hasXinerama) xinerama = xcb_xinerama_is_active(connection);

  Extensions extensions;
  if (hasResources) {
    auto version = xcb::reply(connection, xcb_res_query_version_reply, resources);
    extensions.resources = version && atLeast(version->server_major, version->server_minor, 1, 2);
  }
  if (hasRandr) {
    auto version = xcb::reply(connection, xcb_randr_query_version_reply, randr);
    extensions.randr = version && atLeast(version->major_version, version->minor_version, 1, 3);
    // One reply decides both flags: a server answering 1.4 gets randr but not randrMonitors.
    extensions.randrMonitors = version && atLeast(version->major_version, version->minor_version, 1, 5);
  }
  if (hasShm) {
    auto version = xcb::reply(connection, xcb_shm_query_version_reply, shm);
    extensions.sharedMemory = version && atLeast(version->major_version, version->minor_version, 1, 2);
  }
  if (hasComposite) {
    auto version = xcb::reply(connection, xcb_composite_query_version_reply, composite);
    extensions.composite = version && atLeast(version->major_version, version->minor_version, 0, 2);
  }
  if (hasXinerama) {
    auto active = xcb::reply(connection, xcb_xinerama_is_active_reply, xinerama);
    // Xinerama can be present yet switched off, so its state is asked for rather than a version.
    extensions.xinerama = active && active->state != 0;
  }
  return extensions;
}

}  // namespace companion
