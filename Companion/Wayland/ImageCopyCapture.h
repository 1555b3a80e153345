#pragma once
// One frame of an image capture source (an output, or a single window) copied
// into shared memory through ext-image-copy-capture: a session tells the
// buffer it wants (size, shm formats), one frame is copied into it.

#include "Companion/Wayland/Connection.h"
#include "Companion/Wayland/Proxy.h"
#include "Companion/Wayland/Screencopy.h"

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"

#include <memory>

SHOTLUX_WAYLAND_PROXY(ext_image_copy_capture_manager_v1, ext_image_copy_capture_manager_v1_destroy);
SHOTLUX_WAYLAND_PROXY(ext_image_copy_capture_session_v1, ext_image_copy_capture_session_v1_destroy);
SHOTLUX_WAYLAND_PROXY(ext_image_copy_capture_frame_v1, ext_image_copy_capture_frame_v1_destroy);
SHOTLUX_WAYLAND_PROXY(ext_image_capture_source_v1, ext_image_capture_source_v1_destroy);
SHOTLUX_WAYLAND_PROXY(ext_output_image_capture_source_manager_v1, ext_output_image_capture_source_manager_v1_destroy);
SHOTLUX_WAYLAND_PROXY(ext_foreign_toplevel_image_capture_source_manager_v1,
                      ext_foreign_toplevel_image_capture_source_manager_v1_destroy);

namespace companion::wayland {

// Copies the next frame of `source`, without the cursor. Fails when the
// compositor stops the session (the window closed), offers no shm format we
// read, refuses the copy, or does not answer by `deadline`. `spare`, when it
// fits, is used instead of new memory, as with copyOutput.
platform::Result<Screenshot> copySource(Connection& connection, ext_image_copy_capture_manager_v1* manager, wl_shm* shm,
                                        ext_image_capture_source_v1* source, Deadline deadline,
                                        std::unique_ptr<ShmBuffer>& spare);

}  // namespace companion::wayland
