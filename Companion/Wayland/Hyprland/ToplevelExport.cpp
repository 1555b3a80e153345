/*
 * Copies one window's pixels in two exchanges with the compositor. The frame's listener callbacks
 * only record what they are told in an Export, while exportToplevel drives the sequence: ask for a
 * frame, wait until the buffer offers are complete, get shared memory for the offer it kept,
 * request the copy, and wait again for ready or failed. Both waits share one deadline, and a
 * failure at any step returns a message instead of a picture.
 */
#include "Companion/Wayland/Hyprland/ToplevelExport.h"

#include "Companion/Wayland/PixelFormat.h"

#include <optional>

namespace companion::hyprland {
namespace {

struct Offer {
  std::uint32_t format, width, height, stride;
};

// What the compositor says about one export.
struct Export {
  // The first offer whose format the companion can read; still empty after the last offer when
  // there was none.
  std::optional<Offer> offer;
  bool offersDone = false;
  bool ready = false;
  bool failed = false;
  bool bottomUp = false;
};

void onBuffer(void* data, hyprland_toplevel_export_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto* state = static_cast<Export*>(data);
  // Later offers are ignored once one is kept, even if their format ranks higher.
  if (!state->offer && wayland::formatPreference(format)) state->offer = Offer{format, width, height, stride};
}
void onDamage(void*, hyprland_toplevel_export_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onFlags(void* data, hyprland_toplevel_export_frame_v1*, std::uint32_t flags) {
  static_cast<Export*>(data)->bottomUp = (flags & HYPRLAND_TOPLEVEL_EXPORT_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void onReady(void* data, hyprland_toplevel_export_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Export*>(data)->ready = true;
}
void onFailed(void* data, hyprland_toplevel_export_frame_v1*) { static_cast<Export*>(data)->failed = true; }
void onDmabuf(void*, hyprland_toplevel_export_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onBufferDone(void* data, hyprland_toplevel_export_frame_v1*) { static_cast<Export*>(data)->offersDone = true; }
// libwayland aborts on an event whose listener slot is null, so events of no interest here still
// get an empty handler.
constexpr hyprland_toplevel_export_frame_v1_listener frameListener = {onBuffer, onDamage, onFlags,     onReady,
                                                                      onFailed, onDmabuf, onBufferDone};

}  // namespace

platform::Result<wayland::Screenshot> exportToplevel(wayland::Connection& connection,
                                                     hyprland_toplevel_export_manager_v1* manager, wl_shm* shm,
                                                     std::uint32_t handle, platform::Deadline deadline,
                                                     std::unique_ptr<wayland::ShmBuffer>& spare) {
  // Declared before the frame so that it is destroyed after it: the listener keeps a pointer to
  // this.
  Export state;
  const wayland::Proxy<hyprland_toplevel_export_frame_v1> frame(
      hyprland_toplevel_export_manager_v1_capture_toplevel(manager, 0, static_cast<std::int32_t>(handle)));
  hyprland_toplevel_export_frame_v1_add_listener(frame.get(), &frameListener, &state);
  if (!connection.dispatchUntil([&state] { return state.offersDone || state.failed; }, deadline)) {
    return platform::failure("Hyprland did not offer the window's pixels in time");
  }
  if (state.failed) return platform::failure("Hyprland could not capture the window");
  if (!state.offer) return platform::failure("Hyprland offered the window's pixels in no format the companion reads");
  const Offer offer = *state.offer;
  // Widening before the multiplication keeps a 64-bit size_t from wrapping: a width of 0x40000000
  // times 4 would be 0 in 32 bits, and any stride would pass.
  if (offer.width == 0 || offer.height == 0 || offer.stride < std::size_t{offer.width} * 4) {
    return platform::failure("Hyprland offered an empty or malformed buffer for the window");
  }
  auto memory = wayland::bufferFor(shm, spare, offer.width, offer.height, offer.stride, offer.format);
  if (!memory) return platform::failure(memory.error().message);
  hyprland_toplevel_export_frame_v1_copy(frame.get(), (*memory)->buffer(), 1);  // now, not at the next damage
  if (!connection.dispatchUntil([&state] { return state.ready || state.failed; }, deadline)) {
    return platform::failure("Hyprland did not copy the window's pixels in time");
  }
  if (state.failed) return platform::failure("Hyprland could not copy the window's pixels");
  // The data pointer is taken before the memory is moved. Moving the unique_ptr leaves the
  // ShmBuffer where it is, so the pointer holds for as long as the Screenshot owns it.
  const SourcePixels copied{(*memory)->data(), offer.stride, wayland::orderOf(offer.format),
                            offer.width,       offer.height, state.bottomUp};
  return wayland::Screenshot{std::move(*memory), copied};
}

}  // namespace companion::hyprland
