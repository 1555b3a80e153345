/*
 * Reads an area of a drawable and returns it as an image for the encoder. grab() looks up the
 * pixel format, then takes one of three ways: stripes into shared memory for a large area in a
 * format the encoder takes as it is, a single shared-memory request, or a plain GetImage when
 * shared memory fails. Stripes may still be arriving when grab() returns, and finishGrab() tells
 * whether they all came. Both shared ways write the same segment, so outstanding stripes are
 * collected before it is reused or unmapped.
 */
#include "Companion/X11/ScreenGrabber.h"

#include "Companion/X11/WindowList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace companion {
namespace {

// The colours of every pixel value, asked for before the image so that both
// replies come in one round trip.
class PaletteRequest {
 public:
  PaletteRequest(xcb_connection_t* connection, xcb_colormap_t colormap, std::size_t entries) : connection_(connection) {
    if (colormap == XCB_NONE || entries == 0) return;
    std::vector<std::uint32_t> pixels(entries);
    // Asks for pixel values 0 to entries - 1 in order, so that a colour's index in the palette is
    // the pixel value it belongs to.
    for (std::size_t i = 0; i < entries; ++i) pixels[i] = static_cast<std::uint32_t>(i);
    cookie_ = xcb_query_colors(connection, colormap, static_cast<std::uint32_t>(entries), pixels.data());
    sent_ = true;
  }

  // Waits for the reply. The palette stays empty when nothing was sent or no reply came. Channels
  // arrive as 16 bits and keep their high byte, so 0xFFFF becomes 0xFF.
  Palette collect() {
    Palette palette;
    if (!sent_) return palette;
    auto reply = xcb::reply(connection_, xcb_query_colors_reply, cookie_);
    if (!reply) return palette;
    const xcb_rgb_t* colours = xcb_query_colors_colors(reply.get());
    const int count = xcb_query_colors_colors_length(reply.get());
    for (int i = 0; i < count; ++i) {
      palette.push_back({static_cast<std::uint8_t>(colours[i].blue >> 8),
                         static_cast<std::uint8_t>(colours[i].green >> 8),
                         static_cast<std::uint8_t>(colours[i].red >> 8), 0});
    }
    return palette;
  }

 private:
  xcb_connection_t* connection_;
  xcb_query_colors_cookie_t cookie_{};
  bool sent_ = false;
};

// The server refused the image (or the drawable went away meanwhile).
constexpr const char* imageRefused = "cannot read the screen's pixels: the X server refused the image";

}  // namespace

ScreenGrabber::ScreenGrabber(const DisplayContext& display, ServerWatchdog* watchdog)
    : display_(display), stripes_(display.connection, watchdog) {
  sharedUsable_ = display.extensions.sharedMemory;
}

// The stripes are finished here rather than left to the member's own destructor, which runs after
// this body, when the segment would already be unmapped.
ScreenGrabber::~ScreenGrabber() {
  stripes_.finish();
  releaseSegment();
}

PixelSource ScreenGrabber::screen() const {
  return {display_.root(), display_.screen->root_depth, display_.screen->root_visual,
          display_.screen->default_colormap};
}

// Failures are kept like formats, so each pair is worked out once. The reference holds until
// another pair is added, since the vector may then move its elements.
const platform::Result<VisualFormat>& ScreenGrabber::formatOf(const PixelSource& source) {
  const std::pair<std::uint8_t, xcb_visualid_t> key{source.depth, source.visual};
  for (const auto& [known, format] : formats_) {
    if (known == key) return format;
  }
  const xcb_visualtype_t* visual = findVisual(*display_.screen, source.visual);
  formats_.emplace_back(key, visualFormat(imageLayout(*xcb_get_setup(display_.connection), source.depth), visual));
  return formats_.back().second;
}

platform::Result<Image> ScreenGrabber::grab(const PixelSource& source, const Rect& area) {
  TRY_ASSIGN(const VisualFormat& format, formatOf(source));
  stripes_.finish();  // the segment is about to be written again
  const std::size_t stride = format.strideFor(area.width);
  // With 4-byte pixels and unpadded rows, 2600x1800 makes 18,720,000 bytes, above the limit of
  // 16,777,216, and can come in stripes; 640x480 makes 1,228,800 and does not.
  if (sharedUsable_ && isEncoderFormat(format.pixels) && stride * area.height >= stripedFromBytes) {
    if (auto image = grabStriped(source.drawable, area, stride)) return *image;
  }
  const bool indexed = format.pixels.isIndexed();
  PaletteRequest paletteRequest(display_.connection, indexed ? source.colormap : xcb_colormap_t{XCB_NONE},
                                indexed ? format.colormapEntries : 0);
  const std::size_t bytes = stride * area.height;
  const std::uint8_t* data = sharedUsable_ ? grabShared(source.drawable, area, bytes) : nullptr;
  if (data == nullptr) data = grabPlain(source.drawable, area, bytes);
  // Collected before a failure is returned, so that a reply already asked for does not stay queued
  // in the connection.
  const Palette palette = paletteRequest.collect();
  if (data == nullptr) return platform::failure(imageRefused);
  return encoderImage({data, stride, format.pixels, area.width, area.height, false, &palette}, converted_);
}

bool ScreenGrabber::ensureSegment(std::size_t bytes) {
  if (segmentData_ != nullptr && segmentSize_ >= bytes) return true;
  releaseSegment();
  // At least the whole screen at 32 bits a pixel, so that the common case never grows it.
  const Rect whole = screenRect(display_);
  const std::size_t size = std::max(bytes, std::size_t{whole.width} * whole.height * 4);
  const int fd = ::memfd_create("shotlux-capture", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* data = MAP_FAILED;
  // A new memfd is empty and needs its size first, as touching mapped pages past its end raises
  // SIGBUS. If this fails, data stays MAP_FAILED and the descriptor is closed below.
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
    data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (data == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(display_.connection);
  // XCB closes the descriptor once it is sent; the mapping stays.
  xcb::Owned<xcb_generic_error_t> refused(
      xcb_request_check(display_.connection, xcb_shm_attach_fd_checked(display_.connection, segment, fd, 0)));
  // A broken connection yields no error object here, so it has to be asked about separately.
  if (refused || xcb_connection_has_error(display_.connection)) {
    ::munmap(data, size);
    return false;
  }
  segment_ = segment;
  segmentData_ = static_cast<std::uint8_t*>(data);
  segmentSize_ = size;
  return true;
}

std::optional<Image> ScreenGrabber::grabStriped(xcb_drawable_t drawable, const Rect& area, std::size_t stride) {
  if (!ensureSegment(stride * area.height)) {
    sharedUsable_ = false;
    return std::nullopt;
  }
  // A stride of 10,400 bytes gives 4,194,304 / 10,400 = 403 rows a stripe, so 1800 rows take five
  // stripes, the last of 188. The lower bound of 1 covers rows longer than a stripe.
  const auto rowsPerStripe = static_cast<std::uint32_t>(std::max<std::size_t>(1, stripeBytes / stride));
  stripes_.start(drawable, area, stride, segment_, rowsPerStripe);
  return Image{segmentData_, area.width, area.height, stride, &stripes_};
}

platform::Result<> ScreenGrabber::finishGrab() {
  if (stripes_.finish()) return {};
  return platform::failure(imageRefused);
}

void ScreenGrabber::releaseMemory() {
  stripes_.finish();
  releaseSegment();
  plainImage_.reset();
  converted_ = Frame{};            // clearing its pixels would keep their capacity
  xcb_flush(display_.connection);  // the server lets go of the segment only once told
}

void ScreenGrabber::releaseSegment() {
  if (segmentData_ == nullptr) return;
  // The detach is only queued here. The server has its own mapping, so ours can go at once; on a
  // broken connection there is nobody to tell.
  if (!xcb_connection_has_error(display_.connection)) xcb_shm_detach(display_.connection, segment_);
  ::munmap(segmentData_, segmentSize_);
  segmentData_ = nullptr;
  segmentSize_ = 0;
  segment_ = XCB_NONE;
}

const std::uint8_t* ScreenGrabber::grabShared(xcb_drawable_t drawable, const Rect& area, std::size_t bytes) {
  if (!ensureSegment(bytes)) {
    // A server that cannot map our memory (another machine, another IPC
    // namespace) will not start to later.
    sharedUsable_ = false;
    return nullptr;
  }
  auto image = xcb::reply(
      display_.connection, xcb_shm_get_image_reply,
      xcb_shm_get_image(display_.connection, drawable, static_cast<std::int16_t>(area.x),
                        static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                        static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0));
  // A shorter reply could leave rows of an earlier grab in the segment.
  if (!image || image->size < bytes) return nullptr;
  return segmentData_;
}

const std::uint8_t* ScreenGrabber::grabPlain(xcb_drawable_t drawable, const Rect& area, std::size_t bytes) {
  // The reply is kept in a member because the returned pointer leads into it; the next plain grab
  // or releaseMemory() frees it.
  plainImage_ =
      xcb::reply(display_.connection, xcb_get_image_reply,
                 xcb_get_image(display_.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                               static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                               static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), ~0u));
  if (!plainImage_ || static_cast<std::size_t>(xcb_get_image_data_length(plainImage_.get())) < bytes) return nullptr;
  return xcb_get_image_data(plainImage_.get());
}

}  // namespace companion
