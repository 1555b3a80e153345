#include "Companion/Wayland/Hyprland/ToplevelExport.h"

#include "Platform/DescriptorWait.h"
#include "Platform/FileDescriptor.h"

#include "hyprland-toplevel-export-v1-client-protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace companion::hyprland {
namespace {

template <typename T, void (*destroy)(T*)>
struct Destroy {
  void operator()(T* proxy) const { destroy(proxy); }
};
template <typename T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, Destroy<T, destroy>>;

using Display = Owned<wl_display, wl_display_disconnect>;
using Registry = Owned<wl_registry, wl_registry_destroy>;
using Shm = Owned<wl_shm, wl_shm_destroy>;
using Manager = Owned<hyprland_toplevel_export_manager_v1, hyprland_toplevel_export_manager_v1_destroy>;
using ExportFrame = Owned<hyprland_toplevel_export_frame_v1, hyprland_toplevel_export_frame_v1_destroy>;
using Pool = Owned<wl_shm_pool, wl_shm_pool_destroy>;
using Buffer = Owned<wl_buffer, wl_buffer_destroy>;

// A shared-memory file mapped for the compositor to copy into.
class Mapping {
 public:
  explicit Mapping(std::size_t size) : size_(size), fd_(memfd_create("shotlux-export", MFD_CLOEXEC)) {
    if (fd_.get() < 0 || ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (mapped != MAP_FAILED) data_ = static_cast<std::uint8_t*>(mapped);
  }
  ~Mapping() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const std::uint8_t* data() const { return data_; }
  int fd() const { return fd_.get(); }

 private:
  std::size_t size_;
  platform::FileDescriptor fd_;
  std::uint8_t* data_ = nullptr;
};

struct Globals {
  Shm shm;
  Manager manager;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !globals->shm) {
    globals->shm.reset(static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
  } else if (std::strcmp(interface, hyprland_toplevel_export_manager_v1_interface.name) == 0 && !globals->manager) {
    globals->manager.reset(static_cast<hyprland_toplevel_export_manager_v1*>(
        wl_registry_bind(registry, name, &hyprland_toplevel_export_manager_v1_interface, 1)));
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

struct Offer {
  PixelOrder order;
  std::uint32_t format, width, height, stride;
};

// What the compositor says about one export.
struct Export {
  std::optional<Offer> offer;
  bool offersDone = false;
  bool ready = false;
  bool failed = false;
  bool bottomUp = false;
};

std::optional<PixelOrder> orderOf(std::uint32_t shmFormat) {
  switch (shmFormat) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888: return PixelOrder::bgrx;  // little-endian words: blue first in memory
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888: return PixelOrder::rgbx;
    default: return std::nullopt;
  }
}

void onBuffer(void* data, hyprland_toplevel_export_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto* state = static_cast<Export*>(data);
  const auto order = orderOf(format);
  if (!state->offer && order) state->offer = Offer{*order, format, width, height, stride};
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
constexpr hyprland_toplevel_export_frame_v1_listener frameListener = {onBuffer, onDamage, onFlags,     onReady,
                                                                      onFailed, onDmabuf, onBufferDone};

// Reads and dispatches events until `done()`; false on timeout or a broken connection.
bool dispatchUntil(wl_display* display, const std::function<bool()>& done, platform::Deadline deadline) {
  while (!done()) {
    if (wl_display_dispatch_pending(display) < 0) return false;
    if (done()) break;
    if (wl_display_prepare_read(display) != 0) continue;  // events came in meanwhile
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    if (platform::waitForDescriptor(wl_display_get_fd(display), POLLIN, deadline) != platform::DescriptorWait::ready) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0) return false;
  }
  return true;
}

bool roundtrip(wl_display* display, platform::Deadline deadline) {
  bool done = false;
  static constexpr wl_callback_listener listener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  const Owned<wl_callback, wl_callback_destroy> callback(wl_display_sync(display));
  wl_callback_add_listener(callback.get(), &listener, &done);
  return dispatchUntil(
      display, [&done] { return done; }, deadline);
}

}  // namespace

std::variant<Frame, std::string> exportToplevel(const std::string& name, std::uint32_t handle,
                                                platform::Deadline deadline) {
  const Display display(wl_display_connect(name.empty() ? nullptr : name.c_str()));
  if (!display) return std::string("cannot connect to Hyprland's Wayland display");
  Globals globals;
  const Registry registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &registryListener, &globals);
  if (!roundtrip(display.get(), deadline)) return std::string("Hyprland did not tell its Wayland globals in time");
  if (!globals.shm || !globals.manager) {
    return std::string("this Hyprland offers no hyprland_toplevel_export_manager_v1 to capture windows with");
  }

  Export state;
  const ExportFrame frame(hyprland_toplevel_export_manager_v1_capture_toplevel(globals.manager.get(), 0,
                                                                               static_cast<std::int32_t>(handle)));
  hyprland_toplevel_export_frame_v1_add_listener(frame.get(), &frameListener, &state);
  if (!dispatchUntil(
          display.get(), [&state] { return state.offersDone || state.failed; }, deadline)) {
    return std::string("Hyprland did not offer the window's pixels in time");
  }
  if (state.failed) return std::string("Hyprland could not capture the window");
  if (!state.offer) return std::string("Hyprland offered the window's pixels in no format the companion reads");
  const Offer offer = *state.offer;
  if (offer.width == 0 || offer.height == 0 || offer.stride < std::size_t{offer.width} * 4) {
    return std::string("Hyprland offered an empty or malformed buffer for the window");
  }
  const std::size_t size = std::size_t{offer.stride} * offer.height;
  const Mapping mapping(size);
  if (mapping.data() == nullptr)
    return std::string("cannot make shared memory for the window's pixels: ") + std::strerror(errno);
  const Pool pool(wl_shm_create_pool(globals.shm.get(), mapping.fd(), static_cast<std::int32_t>(size)));
  const Buffer buffer(wl_shm_pool_create_buffer(pool.get(), 0, static_cast<std::int32_t>(offer.width),
                                                static_cast<std::int32_t>(offer.height),
                                                static_cast<std::int32_t>(offer.stride), offer.format));
  hyprland_toplevel_export_frame_v1_copy(frame.get(), buffer.get(), 1);  // now, not at the next damage
  if (!dispatchUntil(
          display.get(), [&state] { return state.ready || state.failed; }, deadline)) {
    return std::string("Hyprland did not copy the window's pixels in time");
  }
  if (state.failed) return std::string("Hyprland could not copy the window's pixels");
  return toBgrx(mapping.data(), offer.stride, offer.order, {0, 0, offer.width, offer.height}, offer.height,
                state.bottomUp);
}

}  // namespace companion::hyprland
