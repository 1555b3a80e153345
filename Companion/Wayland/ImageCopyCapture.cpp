#include "Companion/Wayland/ImageCopyCapture.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace companion::wayland {
namespace {

// What the session says about the buffers it takes; sent again whenever they change.
struct Constraints {
  std::uint32_t width = 0, height = 0;
  std::optional<std::uint32_t> format;      // the readable shm format we like best
  std::optional<std::uint32_t> unreadable;  // an shm format offered that we cannot read
  bool done = false;                        // this round of constraints is complete
  std::uint32_t rounds = 0;                 // complete rounds so far
  bool stopped = false;

  // The first event of a new round replaces the last one.
  void beginEvent() {
    if (!done) return;
    width = height = 0;
    format = unreadable = std::nullopt;
    done = false;
  }
};

void onBufferSize(void* data, ext_image_copy_capture_session_v1*, std::uint32_t width, std::uint32_t height) {
  auto* constraints = static_cast<Constraints*>(data);
  constraints->beginEvent();
  constraints->width = width;
  constraints->height = height;
}

void onShmFormat(void* data, ext_image_copy_capture_session_v1*, std::uint32_t format) {
  auto* constraints = static_cast<Constraints*>(data);
  constraints->beginEvent();
  const std::optional<int> preference = formatPreference(format);
  if (!preference) {
    constraints->unreadable = format;
  } else if (!constraints->format || *preference > *formatPreference(*constraints->format)) {
    constraints->format = format;
  }
}

void onDmabufDevice(void*, ext_image_copy_capture_session_v1*, wl_array*) {}
void onDmabufFormat(void*, ext_image_copy_capture_session_v1*, std::uint32_t, wl_array*) {}
void onDone(void* data, ext_image_copy_capture_session_v1*) {
  auto* constraints = static_cast<Constraints*>(data);
  constraints->done = true;
  ++constraints->rounds;
}
void onStopped(void* data, ext_image_copy_capture_session_v1*) { static_cast<Constraints*>(data)->stopped = true; }

const ext_image_copy_capture_session_v1_listener sessionListener{onBufferSize,   onShmFormat, onDmabufDevice,
                                                                 onDmabufFormat, onDone,      onStopped};

struct FrameState {
  std::uint32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  bool ready = false;
  std::optional<std::uint32_t> failure;  // an ext_image_copy_capture_frame_v1 failure_reason
};

void onTransform(void* data, ext_image_copy_capture_frame_v1*, std::uint32_t transform) {
  static_cast<FrameState*>(data)->transform = transform;
}
void onDamage(void*, ext_image_copy_capture_frame_v1*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void onPresentationTime(void*, ext_image_copy_capture_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onReady(void* data, ext_image_copy_capture_frame_v1*) { static_cast<FrameState*>(data)->ready = true; }
void onFailed(void* data, ext_image_copy_capture_frame_v1*, std::uint32_t reason) {
  static_cast<FrameState*>(data)->failure = reason;
}

const ext_image_copy_capture_frame_v1_listener frameListener{onTransform, onDamage, onPresentationTime, onReady,
                                                             onFailed};

// Copies tried while the constraints keep changing, before giving up.
constexpr std::uint32_t largestTries = 8;

platform::Failure failed(const std::string& why) { return platform::Failure{"capture failed: " + why}; }

// One attempt with the constraints as they stand; nullopt when the compositor
// changed them meanwhile (the frame fails with buffer_constraints).
platform::Result<std::optional<Screenshot>> copyFrame(Connection& connection,
                                                      ext_image_copy_capture_session_v1* session,
                                                      const Constraints& constraints, wl_shm* shm, Deadline deadline,
                                                      std::unique_ptr<ShmBuffer>& spare) {
  const std::uint32_t format = *constraints.format;
  const std::uint32_t width = constraints.width, height = constraints.height;
  if (width > std::numeric_limits<std::uint32_t>::max() / 4) return tl::unexpected(failed("impossible frame size"));
  const std::uint32_t stride = width * 4;
  TRY_ASSIGN(std::unique_ptr<ShmBuffer> memory,
             bufferFor(shm, spare, width, height, stride, format).map_error([](platform::Failure f) {
               return failed(f.message);
             }));
  Proxy<ext_image_copy_capture_frame_v1> frame(ext_image_copy_capture_session_v1_create_frame(session));
  FrameState state;
  ext_image_copy_capture_frame_v1_add_listener(frame.get(), &frameListener, &state);
  ext_image_copy_capture_frame_v1_attach_buffer(frame.get(), memory->buffer());
  // The buffer is new to the compositor: all of it must be written.
  constexpr std::int32_t everything = std::numeric_limits<std::int32_t>::max();
  ext_image_copy_capture_frame_v1_damage_buffer(frame.get(), 0, 0, everything, everything);
  ext_image_copy_capture_frame_v1_capture(frame.get());
  TRY(connection.dispatchUntil([&] { return state.ready || state.failure.has_value(); }, deadline)
          .map_error([](platform::Failure f) { return failed(f.message); }));
  if (state.failure) {
    spare = std::move(memory);
    if (*state.failure == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS) return std::nullopt;
    if (*state.failure == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_STOPPED) {
      return tl::unexpected(failed("the window or output is gone"));
    }
    return tl::unexpected(failed("the compositor could not copy the image"));
  }
  // Upright, or upside down; a turned buffer comes as the compositor keeps it.
  const bool inverted = state.transform == WL_OUTPUT_TRANSFORM_FLIPPED_180;
  const SourcePixels copied{memory->data(), stride, orderOf(format), width, height, inverted};
  return Screenshot{std::move(memory), copied};
}

}  // namespace

platform::Result<Screenshot> copySource(Connection& connection, ext_image_copy_capture_manager_v1* manager, wl_shm* shm,
                                        ext_image_capture_source_v1* source, Deadline deadline,
                                        std::unique_ptr<ShmBuffer>& spare) {
  Proxy<ext_image_copy_capture_session_v1> session(
      ext_image_copy_capture_manager_v1_create_session(manager, source, 0));
  Constraints constraints;
  ext_image_copy_capture_session_v1_add_listener(session.get(), &sessionListener, &constraints);
  const auto inTime = [&](auto&& condition) {
    return connection.dispatchUntil(condition, deadline).map_error([](platform::Failure f) {
      return failed(f.message);
    });
  };
  TRY(inTime([&] { return constraints.done || constraints.stopped; }));
  // Constraints may change under a frame (a window resized): the frame fails,
  // they come again, and the copy is tried again with them; a source that
  // never holds still is given up on.
  for (std::uint32_t tries = 1;; ++tries) {
    if (constraints.stopped) return tl::unexpected(failed("the window or output is gone"));
    if (!constraints.format) {
      return tl::unexpected(failed(
          "the compositor offers no pixel format the companion reads" +
          (constraints.unreadable ? " (it offers " + formatName(*constraints.unreadable) + ")" : std::string())));
    }
    if (constraints.width == 0 || constraints.height == 0) return tl::unexpected(failed("the image is empty"));
    const std::uint32_t used = constraints.rounds;
    TRY_ASSIGN(std::optional<Screenshot> shot, copyFrame(connection, session.get(), constraints, shm, deadline, spare));
    if (shot) return std::move(*shot);
    if (constraints.rounds == used) {
      // What the compositor sent before it failed the frame has come by the
      // roundtrip's end: without new constraints it refused its own.
      TRY(connection.roundtrip(deadline).map_error([](platform::Failure f) { return failed(f.message); }));
      if (constraints.rounds == used && !constraints.stopped) {
        return tl::unexpected(failed("the compositor refused a buffer of the size and format it asked for"));
      }
    }
    TRY(inTime([&] { return constraints.done || constraints.stopped; }));
    if (tries == largestTries) {
      return tl::unexpected(failed("the window or output kept changing its size while it was copied (tried " +
                                   std::to_string(largestTries) + " times)"));
    }
  }
}

}  // namespace companion::wayland
