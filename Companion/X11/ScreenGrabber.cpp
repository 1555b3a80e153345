#include "Companion/X11/ScreenGrabber.h"

#include "Companion/X11/WindowList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

namespace companion {
namespace {

std::string_view visualClassName(std::uint8_t visualClass) {
  switch (visualClass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY: return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE: return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR: return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR: return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR: return "TrueColor";
    case XCB_VISUAL_CLASS_DIRECT_COLOR: return "DirectColor";
    default: return "unknown";
  }
}

const xcb_visualtype_t* rootVisual(const xcb_screen_t& screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen.root_visual) return visuals.data;
    }
  }
  return nullptr;
}

const xcb_format_t* pixmapFormat(const xcb_setup_t& setup, std::uint8_t depth) {
  for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data;
  }
  return nullptr;
}

// Pixels must be 32 bits with 8-bit red, green and blue in the low three bytes,
// in the order the encoder reads them.
std::optional<std::string> formatProblem(const xcb_setup_t& setup, const xcb_screen_t& screen,
                                         const xcb_visualtype_t* visual, const xcb_format_t* format) {
  const std::string kind = std::to_string(screen.root_depth) + "-bit " +
                           std::string(visual != nullptr ? visualClassName(visual->_class) : "unknown");
  if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
      (screen.root_depth != 24 && screen.root_depth != 32)) {
    return "cannot capture this display: it has " + kind +
           " pixels; only 24- and 32-bit TrueColor displays are supported";
  }
  const bool layoutKnown = format != nullptr && format->bits_per_pixel == 32 && visual->red_mask == 0xFF0000 &&
                           visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF &&
                           setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (!layoutKnown) return "cannot capture this display: the memory layout of its " + kind + " pixels is not supported";
  return std::nullopt;
}

}  // namespace

ScreenGrabber::ScreenGrabber(const DisplayContext& display) : display_(display) {
  const xcb_setup_t* setup = xcb_get_setup(display.connection);
  const xcb_format_t* format = pixmapFormat(*setup, display.screen->root_depth);
  formatProblem_ = formatProblem(*setup, *display.screen, rootVisual(*display.screen), format);
  if (format != nullptr) {
    bitsPerPixel_ = format->bits_per_pixel;
    scanlinePad_ = format->scanline_pad;
  }
  sharedUsable_ = !formatProblem_ && display.extensions.sharedMemory;
}

ScreenGrabber::~ScreenGrabber() { releaseSegment(); }

std::optional<Image> ScreenGrabber::grab(const Rect& area, std::string& error) {
  if (formatProblem_) {
    error = *formatProblem_;
    return std::nullopt;
  }
  if (sharedUsable_) {
    if (auto image = grabShared(area)) return image;
  }
  if (auto image = grabPlain(area)) return image;
  error = "cannot read the screen's pixels: the X server refused the image";
  return std::nullopt;
}

std::size_t ScreenGrabber::strideFor(std::uint32_t width) const {
  const std::size_t bits = std::size_t{width} * bitsPerPixel_;
  const std::size_t pad = scanlinePad_ == 0 ? 8 : scanlinePad_;
  return (bits + pad - 1) / pad * pad / 8;
}

bool ScreenGrabber::ensureSegment(std::size_t bytes) {
  if (segmentData_ != nullptr && segmentSize_ >= bytes) return true;
  releaseSegment();
  // At least the whole screen, so that the common case never grows it.
  const Rect screen = screenRect(display_);
  const std::size_t size = std::max(bytes, strideFor(screen.width) * screen.height);
  const int fd = ::memfd_create("shotlux-capture", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* data = MAP_FAILED;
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
  if (refused || xcb_connection_has_error(display_.connection)) {
    ::munmap(data, size);
    return false;
  }
  segment_ = segment;
  segmentData_ = static_cast<std::uint8_t*>(data);
  segmentSize_ = size;
  return true;
}

void ScreenGrabber::releaseMemory() {
  releaseSegment();
  plainImage_.reset();
  xcb_flush(display_.connection);  // the server lets go of the segment only once told
}

void ScreenGrabber::releaseSegment() {
  if (segmentData_ == nullptr) return;
  if (!xcb_connection_has_error(display_.connection)) xcb_shm_detach(display_.connection, segment_);
  ::munmap(segmentData_, segmentSize_);
  segmentData_ = nullptr;
  segmentSize_ = 0;
  segment_ = XCB_NONE;
}

std::optional<Image> ScreenGrabber::grabShared(const Rect& area) {
  const std::size_t stride = strideFor(area.width);
  if (!ensureSegment(stride * area.height)) {
    // A server that cannot map our memory (another machine, another IPC
    // namespace) will not start to later.
    sharedUsable_ = false;
    return std::nullopt;
  }
  auto image = xcb::reply(display_.connection, xcb_shm_get_image_reply,
                          xcb_shm_get_image(display_.connection, display_.root(), static_cast<std::int16_t>(area.x),
                                            static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                                            static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            segment_, 0));
  if (!image || image->size < stride * area.height) return std::nullopt;
  return Image{segmentData_, area.width, area.height, stride};
}

std::optional<Image> ScreenGrabber::grabPlain(const Rect& area) {
  plainImage_ = xcb::reply(
      display_.connection, xcb_get_image_reply,
      xcb_get_image(display_.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, display_.root(), static_cast<std::int16_t>(area.x),
                    static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                    static_cast<std::uint16_t>(area.height), ~0u));
  const std::size_t stride = strideFor(area.width);
  if (!plainImage_ || static_cast<std::size_t>(xcb_get_image_data_length(plainImage_.get())) < stride * area.height) {
    return std::nullopt;
  }
  return Image{xcb_get_image_data(plainImage_.get()), area.width, area.height, stride};
}

}  // namespace companion
