#include "Companion/X11/DisplayContext.h"

#include "Companion/X11/Xcb.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

namespace companion {
namespace {

bool atLeast(std::uint32_t major, std::uint32_t minor, std::uint32_t wantMajor, std::uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

Extensions queryExtensions(xcb_connection_t* connection) {
  xcb_prefetch_extension_data(connection, &xcb_res_id);
  xcb_prefetch_extension_data(connection, &xcb_randr_id);
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  const bool hasResources = xcb::extensionPresent(connection, &xcb_res_id);
  const bool hasRandr = xcb::extensionPresent(connection, &xcb_randr_id);
  const bool hasShm = xcb::extensionPresent(connection, &xcb_shm_id);

  xcb_res_query_version_cookie_t resources{};
  xcb_randr_query_version_cookie_t randr{};
  xcb_shm_query_version_cookie_t shm{};
  if (hasResources) resources = xcb_res_query_version(connection, 1, 2);
  if (hasRandr) randr = xcb_randr_query_version(connection, 1, 3);
  if (hasShm) shm = xcb_shm_query_version(connection);

  Extensions extensions;
  if (hasResources) {
    auto version = xcb::reply(connection, xcb_res_query_version_reply, resources);
    extensions.resources = version && atLeast(version->server_major, version->server_minor, 1, 2);
  }
  if (hasRandr) {
    auto version = xcb::reply(connection, xcb_randr_query_version_reply, randr);
    extensions.randr = version && atLeast(version->major_version, version->minor_version, 1, 3);
  }
  if (hasShm) {
    auto version = xcb::reply(connection, xcb_shm_query_version_reply, shm);
    extensions.sharedMemory = version && atLeast(version->major_version, version->minor_version, 1, 2);
  }
  return extensions;
}

}  // namespace companion
