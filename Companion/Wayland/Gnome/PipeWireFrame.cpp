/*
 * Takes one picture from a PipeWire video node. takeFrame builds loop, context, core and stream,
 * offers the pixel formats it can read, then turns the loop itself until a callback has stored a
 * frame or a failure in the shared Capture, or the deadline passes. The format has to come first:
 * onParamChanged stores it and asks for buffers, and onProcess reads no buffer before it is known.
 * The callbacks run on the thread that called takeFrame, so Capture needs no lock.
 */
#include "Companion/Wayland/Gnome/PipeWireFrame.h"

#include "Companion/Wayland/Gnome/SpaFormats.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace companion::gnome {
namespace {

// Deleters for unique_ptr, so that an early return in takeFrame releases just what was built up to
// there.
struct LoopDestroy {
  void operator()(pw_loop* loop) const { pw_loop_destroy(loop); }
};
struct ContextDestroy {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDisconnect {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDestroy {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

// What the stream's callbacks learn, in the thread that iterates the loop.
struct Capture {
  // Borrowed from takeFrame's unique_ptr; set before the stream's listener is added, since the
  // callbacks use it unchecked.
  pw_stream* stream = nullptr;
  // Empty until the format is negotiated; onProcess hands buffers back unread while it is.
  std::optional<spa_video_info_raw> format;
  // Set at most once: onProcess converts nothing further once a frame is here.
  std::optional<Frame> frame;
  platform::Result<> outcome = {};  // a failure ends the wait and says why
};

// The returned pod lies in the builder's storage, which the caller has to keep until the offer is
// handed over.
const spa_pod* formatOffer(spa_pod_builder& builder) {
  spa_pod_frame object{};
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  // A choice lists its default first and then the alternatives, so acceptedFormats[0] goes in
  // twice: formats A and B are written as A, A, B.
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_frame choice{};
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&builder, acceptedFormats[0]);  // the default
  for (const std::uint32_t format : acceptedFormats) spa_pod_builder_id(&builder, format);
  spa_pod_builder_pop(&builder, &choice);
  // Ranges are given as default, least and greatest. A rate of 0/1 stands for a variable one, so a
  // sender that delivers frames just when something changes matches too.
  const spa_rectangle size{1280, 720}, smallest{1, 1}, largest{16384, 16384};
  const spa_fraction rate{0, 1}, slowest{0, 1}, fastest{1000, 1};
  spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
                      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Buffers in memory we can map (no GPU buffers), with a header and the crop region.
void askForBuffers(pw_stream* stream) {
  // Local storage is enough, as pw_stream_update_params copies the pods before it returns.
  std::uint8_t storage[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[3];
  // The data types are a bit mask, one bit for each type that is acceptable. Leaving out the
  // DMA-BUF bit makes the sender choose memory that frameOf can read by pointer.
  params[0] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(stream, params, 3);
}

// The answer to formatOffer, with one value fixed out of each choice. A null param means the
// format was cleared and carries nothing to parse.
void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* capture = static_cast<Capture*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw format{};
  if (spa_format_video_raw_parse(param, &format) < 0) return;
  capture->format = format;
  // Buffers are allocated after the format is settled, so this is the point to state what they
  // must look like.
  askForBuffers(capture->stream);
}

// The part of the buffer that holds the picture: the crop region when the
// sender gave a sensible one, else the whole frame.
Rect pictureArea(spa_buffer* buffer, const spa_video_info_raw& format) {
  const Rect whole{0, 0, format.size.width, format.size.height};
  const auto* crop = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (crop == nullptr || crop->region.size.width == 0 || crop->region.size.height == 0) return whole;
  const Rect area{crop->region.position.x, crop->region.position.y, crop->region.size.width, crop->region.size.height};
  // The intersection equals the crop just when the crop lies wholly inside the frame. A crop 1300
  // wide in a frame 1280 wide is cut to 1280, differs, and gives the whole frame; so toBgrx gets
  // no area beyond the bounds checked in frameOf.
  return intersection(area, whole) == area ? area : whole;
}

// A frame from `buffer`, or nothing when the buffer carries no whole picture.
platform::Result<std::optional<Frame>> frameOf(spa_buffer* buffer, const spa_video_info_raw& format) {
  const auto* header =
      static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  // An empty result lets takeFrame wait for the next buffer, while a failure ends the wait. A
  // header may be absent, and the buffer is then judged by its chunk alone.
  if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return std::nullopt;
  if (buffer->n_datas < 1) return std::nullopt;
  const spa_data& data = buffer->datas[0];
  if (data.data == nullptr || data.chunk == nullptr || data.chunk->size == 0 ||
      (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
    return std::nullopt;  // e.g. a pointer-only update
  }
  // This is a failure and not an empty result, so the caller hears of it at once instead of at the
  // deadline.
  const std::optional<PixelOrder> order = pixelOrderOf(format.format);
  if (!order) {
    return platform::failure("the screen cast sent pixels in a format the companion does not read");
  }
  const std::size_t rowBytes = std::size_t{format.size.width} * 4;
  // Rows may be padded, so the stride can exceed the row's own bytes. Without a positive stride
  // the rows are taken as packed: 5120 bytes for a width of 1280.
  const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : rowBytes;
  const std::size_t offset = data.chunk->offset;
  // The order matters in unsigned arithmetic: height 0 is ruled out before height - 1, and a too
  // large offset before maxsize - offset. The last row needs no padding: 1280x720 with a stride of
  // 5376 takes 5376 * 719 + 5120 = 3,870,464 bytes after the offset.
  if (format.size.width == 0 || format.size.height == 0 || stride < rowBytes || offset > data.maxsize ||
      stride * (format.size.height - 1) + rowBytes > data.maxsize - offset) {
    return platform::failure("the screen cast sent a frame smaller than its size says");
  }
  return toBgrx(static_cast<const std::uint8_t*>(data.data) + offset, stride, *order, pictureArea(buffer, format));
}

// Empties the queue and keeps the latest buffer: with A, B and C waiting, A and B go straight back
// and C is read. Each dequeued buffer is queued again, or the sender would run out of them.
void onProcess(void* data) {
  auto* capture = static_cast<Capture*>(data);
  pw_buffer* newest = nullptr;
  while (pw_buffer* next = pw_stream_dequeue_buffer(capture->stream)) {
    if (newest != nullptr) pw_stream_queue_buffer(capture->stream, newest);
    newest = next;
  }
  if (newest == nullptr) return;
  if (!capture->frame && capture->format) {
    auto frame = frameOf(newest->buffer, *capture->format);
    if (frame) {
      // May assign an empty optional, in which case takeFrame's loop goes on waiting.
      capture->frame = std::move(*frame);
    } else {
      capture->outcome = tl::unexpected(std::move(frame).error());
    }
  }
  // Comes after frameOf, because the sender may overwrite the buffer as soon as it is back.
  pw_stream_queue_buffer(capture->stream, newest);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* capture = static_cast<Capture*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    capture->outcome = platform::failure(std::string("the screen cast's PipeWire stream failed: ") +
                                         (error ? error : "no reason given"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED && capture->outcome) {
    capture->outcome = platform::failure("the screen cast's PipeWire stream closed before a frame came");
  }
}

void onCoreError(void* data, std::uint32_t id, int, int result, const char* message) {
  // Errors on other objects are left alone here; the stream reports its own through
  // onStateChanged.
  if (id != PW_ID_CORE) return;
  auto* capture = static_cast<Capture*>(data);
  // PipeWire passes a negative errno, hence the sign change for strerror.
  capture->outcome = platform::failure(std::string("PipeWire: ") + (message ? message : std::strerror(-result)));
}

// Callbacks not assigned stay null and are skipped by PipeWire. The listener keeps a pointer to
// this table, so it must have static lifetime.
constexpr pw_stream_events streamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onStateChanged;
  events.param_changed = onParamChanged;
  events.process = onProcess;
  return events;
}();

constexpr pw_core_events coreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = onCoreError;
  return events;
}();

}  // namespace

// A frame, once stored, wins over any failure. Each way out of the wait leaves either a frame or a
// failure in Capture, which is what the two returns at the end rely on.
platform::Result<Frame> takeFrame(std::uint32_t node, platform::Deadline deadline) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

  // Declared in the order of building, so that they go in the reverse one;
  // the listeners outlive what they listen to.
  Capture capture;
  spa_hook coreListener{}, streamListener{};
  const std::unique_ptr<pw_loop, LoopDestroy> loop(pw_loop_new(nullptr));
  if (!loop) return platform::failure("cannot make a PipeWire loop");
  const std::unique_ptr<pw_context, ContextDestroy> context(pw_context_new(loop.get(), nullptr, 0));
  if (!context) return platform::failure("cannot make a PipeWire context");
  const std::unique_ptr<pw_core, CoreDisconnect> core(pw_context_connect(context.get(), nullptr, 0));
  if (!core) return platform::failure(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
  pw_core_add_listener(core.get(), &coreListener, &coreEvents, &capture);
  const std::unique_ptr<pw_stream, StreamDestroy> stream(
      pw_stream_new(core.get(), "Shotlux capture",
                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                      "Screen", nullptr)));
  if (!stream) return platform::failure(std::string("cannot make a PipeWire stream: ") + std::strerror(errno));
  capture.stream = stream.get();
  pw_stream_add_listener(stream.get(), &streamListener, &streamEvents, &capture);

  // Holds the offer, and so must stay in scope until pw_stream_connect has been called.
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* offer[] = {formatOffer(builder)};
  // MAP_BUFFERS gives file-descriptor buffers an address; without it their data pointer stays null
  // and frameOf would find no picture. RT_PROCESS is left out on purpose of threading: with it,
  // onProcess would run on PipeWire's data thread beside this one.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, node, flags, offer, 1) < 0) {
    return platform::failure("cannot connect to the screen cast's PipeWire stream");
  }

  pw_loop_enter(loop.get());
  while (!capture.frame && capture.outcome) {
    // Worked out anew on each turn, so events without a picture cannot stretch the total wait past
    // the deadline.
    const int wait = deadline.pollMilliseconds();
    if (wait == 0) {
      capture.outcome = platform::failure("the screen cast sent no frame in time");
      break;
    }
    const int iterated = pw_loop_iterate(loop.get(), wait);
    // A signal that interrupts the wait (EINTR) is no failure; the loop goes round with the time
    // that is left.
    if (iterated < 0 && iterated != -EINTR) capture.outcome = platform::failure("PipeWire's loop failed");
  }
  pw_loop_leave(loop.get());
  if (capture.frame) return std::move(*capture.frame);
  return tl::unexpected(std::move(capture.outcome).error());
}

}  // namespace companion::gnome
