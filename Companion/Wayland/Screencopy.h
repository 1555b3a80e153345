#pragma once
// One wlr-screencopy capture of an output, or of a region of it, into shared memory.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Wayland/Connection.h"
#include "Companion/Wayland/PixelFormat.h"
#include "Companion/Wayland/Proxy.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <memory>
#include <optional>
#include <string>

SHOTLUX_WAYLAND_PROXY(zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy);
SHOTLUX_WAYLAND_PROXY(zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy);

namespace companion::wayland {

// A wl_shm buffer in memory of our own (a memfd mapped here).
class ShmBuffer {
 public:
  static platform::Result<std::unique_ptr<ShmBuffer>> create(wl_shm* shm, std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t stride, std::uint32_t format);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_.get(); }
  bool fits(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint32_t format) const {
    return width_ == width && height_ == height && stride_ == stride && format_ == format;
  }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_); }

 private:
  ShmBuffer() = default;
  void* memory_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t width_ = 0, height_ = 0, stride_ = 0, format_ = 0;
  Proxy<wl_buffer> buffer_;
};

// The copied pixels; `pixels.data` points into `memory`.
struct Screenshot {
  std::unique_ptr<ShmBuffer> memory;
  SourcePixels pixels;
};

// The memory for a frame the compositor offers: `spare` when it fits, else
// new memory.
platform::Result<std::unique_ptr<ShmBuffer>> bufferFor(wl_shm* shm, std::unique_ptr<ShmBuffer>& spare,
                                                       std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                                       std::uint32_t format);

// Copies the next frame of `output`, or of `region` of it (in the output's own
// logical coordinates), without the cursor. An error text when the
// compositor refuses, offers no format we read, or does not answer by `deadline`.
// `spare`, when it fits the frame, is used instead of new memory (a warm
// capture then touches no new pages); hand the Screenshot's memory back
// into it when done with the pixels.
platform::Result<Screenshot> copyOutput(Connection& connection, zwlr_screencopy_manager_v1* manager, wl_shm* shm,
                                        wl_output* output, const std::optional<Rect>& region,
                                        platform::Deadline deadline, std::unique_ptr<ShmBuffer>& spare);

}  // namespace companion::wayland
