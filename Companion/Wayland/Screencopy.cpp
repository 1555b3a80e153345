/*
 * Copies one frame of an output into shared memory over the wlr-screencopy protocol. copyOutput
 * requests a frame and waits twice on the connection: until the compositor has finished offering
 * buffer layouts, then, once a buffer is handed over, until the copy is ready or has failed. The
 * listener callbacks only record events in a FrameState on copyOutput's stack, and the waits test
 * its flags. The memory comes from bufferFor, which takes the caller's spare when it matches, and
 * leaves inside the Screenshot.
 */
#include "Companion/Wayland/Screencopy.h"

#include "Platform/FileDescriptor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace companion::wayland {
namespace {

struct Offer {
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
};

// What the compositor tells about one frame.
struct FrameState {
  std::optional<Offer> best;                // the readable shm format we like best
  std::optional<std::uint32_t> unreadable;  // an shm format offered that we cannot read
  bool offersDone = false;                  // buffer_done (version 3), or the one buffer event before it
  bool ready = false;
  bool failed = false;
  std::uint32_t flags = 0;
  // Must be set before events are dispatched, because onBuffer decides by it whether one offer is
  // the last.
  std::uint32_t version = 1;
};

void onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride) {
  auto* state = static_cast<FrameState*>(data);
  const std::optional<int> preference = formatPreference(format);
  if (!preference) {
    // Kept only so the error can name a format when no readable one was offered.
    state->unreadable = format;
  } else if (!state->best || *preference > *formatPreference(state->best->format)) {
    // Replaces only on a strictly higher preference, so the order of offers does not matter:
    // XRGB8888 (4) displaces ABGR8888 (1), never the reverse.
    state->best = Offer{format, width, height, stride};
  }
  // Before version 3 no buffer_done event comes; without this line copyOutput would wait until its
  // deadline.
  if (state->version < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) state->offersDone = true;
}

void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<FrameState*>(data)->flags = flags;
}

// The three numbers are the frame's timestamp, which is not used here.
void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}

void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; }

// Does nothing, but the slot must be filled: libwayland aborts when an event arrives for a null
// listener entry.
void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

// Offers of dmabuf buffers are passed over, since the pixels are read through a shared memory
// mapping.
void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}

void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->offersDone = true; }

const zwlr_screencopy_frame_v1_listener frameListener{onBuffer, onFlags,  onReady,     onFailed,
                                                      onDamage, onDmabuf, onBufferDone};

constexpr std::uint32_t screencopyVersion = 3;

}  // namespace

platform::Result<std::unique_ptr<ShmBuffer>> ShmBuffer::create(wl_shm* shm, std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t stride, std::uint32_t format) {
  const std::size_t size = std::size_t{stride} * height;
  // The stride is in bytes and a pixel takes four, so a width of 1920 needs a stride of at least
  // 7680.
  if (width == 0 || height == 0 || stride < std::size_t{width} * 4 || size > (std::size_t{1} << 31)) {
    return platform::failure("the compositor offered a frame of impossible size " + std::to_string(width) + "x" +
                             std::to_string(height));
  }
  // The descriptor is needed only within this function: the mapping lasts without it, and
  // libwayland duplicates it when the pool is created.
  platform::FileDescriptor fd(::memfd_create("shotlux-screencopy", MFD_CLOEXEC));
  if (!fd.valid() || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return platform::failure(std::string("cannot make shared memory for the capture: ") + std::strerror(errno));
  }
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED) {
    return platform::failure(std::string("cannot map shared memory for the capture: ") + std::strerror(errno));
  }
  // From here on the destructor unmaps the memory. The private constructor rules out
  // std::make_unique.
  std::unique_ptr<ShmBuffer> buffer(new ShmBuffer);
  buffer->memory_ = memory;
  buffer->size_ = size;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->stride_ = stride;
  buffer->format_ = format;
  Proxy<wl_shm_pool> pool(wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(size)));
  buffer->buffer_.reset(wl_shm_pool_create_buffer(pool.get(), 0, static_cast<std::int32_t>(width),
                                                  static_cast<std::int32_t>(height), static_cast<std::int32_t>(stride),
                                                  format));
  return buffer;  // the pool may go: the buffer keeps the memory
}

ShmBuffer::~ShmBuffer() {
  // Reset by hand so the wl_buffer is destroyed before its memory is unmapped; left to member
  // destruction, it would go afterwards.
  buffer_.reset();
  if (memory_ != nullptr) ::munmap(memory_, size_);
}

platform::Result<std::unique_ptr<ShmBuffer>> bufferFor(wl_shm* shm, std::unique_ptr<ShmBuffer>& spare,
                                                       std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                                       std::uint32_t format) {
  // The match must be exact, as size, stride and format are fixed when a wl_buffer is made. A
  // match leaves spare null; otherwise spare is untouched and stays with the caller.
  if (spare && spare->fits(width, height, stride, format)) return std::move(spare);
  return ShmBuffer::create(shm, width, height, stride, format);
}

platform::Result<Screenshot> copyOutput(Connection& connection, zwlr_screencopy_manager_v1* manager, wl_shm* shm,
                                        wl_output* output, const std::optional<Rect>& region,
                                        platform::Deadline deadline, std::unique_ptr<ShmBuffer>& spare) {
  Proxy<zwlr_screencopy_frame_v1> frame(
      region ? zwlr_screencopy_manager_v1_capture_output_region(manager, 0, output, region->x, region->y,
                                                                static_cast<std::int32_t>(region->width),
                                                                static_cast<std::int32_t>(region->height))
             : zwlr_screencopy_manager_v1_capture_output(manager, 0, output));
  // The listener keeps this address. The frame proxy is destroyed on every return, so no later
  // dispatch writes here.
  FrameState state;
  state.version = std::min(zwlr_screencopy_frame_v1_get_version(frame.get()), screencopyVersion);
  // Must come before the first dispatch, because events for a proxy without a listener are
  // dropped.
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &frameListener, &state);

  if (auto offered = connection.dispatchUntil([&] { return state.offersDone || state.failed; }, deadline); !offered) {
    return platform::failure("screen capture failed: " + offered.error().message);
  }
  // Tested before best, since a refusal may come without any offer and would otherwise be reported
  // as a format problem.
  if (state.failed) return platform::failure("screen capture failed: the compositor refused to copy the output");
  if (!state.best) {
    return platform::failure("screen capture failed: the compositor offers no pixel format the companion reads" +
                             (state.unreadable ? " (it offers " + formatName(*state.unreadable) + ")" : std::string()));
  }
  const Offer offer = *state.best;
  auto memory = bufferFor(shm, spare, offer.width, offer.height, offer.stride, offer.format);
  if (!memory) return platform::failure("screen capture failed: " + memory.error().message);
  zwlr_screencopy_frame_v1_copy(frame.get(), (*memory)->buffer());
  // A failure from here on frees the buffer, even one taken from spare, so the next capture has to
  // make new memory.
  if (auto copied = connection.dispatchUntil([&] { return state.ready || state.failed; }, deadline); !copied) {
    return platform::failure("screen capture failed: " + copied.error().message);
  }
  if (state.failed) return platform::failure("screen capture failed: the compositor could not copy the output");
  // Read only now, because the flags event is sent after the copy request and before ready.
  const bool inverted = (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  // Takes the data pointer before the buffer is moved into the Screenshot; moving the unique_ptr
  // leaves the mapping where it is, so the pointer stays valid.
  const SourcePixels copied{(*memory)->data(), offer.stride, orderOf(offer.format),
                            offer.width,       offer.height, inverted};
  return Screenshot{std::move(*memory), copied};
}

}  // namespace companion::wayland
