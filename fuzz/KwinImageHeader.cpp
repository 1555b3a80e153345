// What KWin's screenshot reply says of the image (format, width, height,
// stride: the first 16 bytes) and the pixels it then sends (the rest): only
// a header that passes the check is used, and then the conversion and the
// cropping stay inside the pixels.

#include "Companion/Wayland/Kde/RawImage.h"
#include "fuzz/FuzzInput.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t header[8] = {};
  if (size < sizeof header) return 0;
  std::memcpy(header, data, sizeof header);
  companion::kde::RawImage raw{header[0], header[1], header[2], header[3], {}};
  if (!companion::kde::plausibleHeader(raw) || !companion::kde::bytesPerPixel(raw.format)) return 0;
  const std::size_t bytes = std::size_t{raw.stride} * raw.height;
  if (bytes > size - sizeof header) return 0;  // the pipe ended early: never converted
  raw.bytes.assign(data + sizeof header, data + sizeof header + bytes);
  const auto image = companion::kde::toBgrx(raw);
  FUZZ_CHECK(image && image->width == header[1] && image->height == header[2]);
  const companion::Rect frame{static_cast<std::int32_t>(header[4] % 4096) - 2048,
                              static_cast<std::int32_t>(header[5] % 4096) - 2048, header[6] % 4096, header[7] % 4096};
  const companion::Rect visible = companion::intersection(frame, companion::Rect{0, 0, 1920, 1080});
  if (visible.empty()) return 0;
  const companion::Rect part = companion::kde::visiblePixels(frame, visible, image->width, image->height);
  FUZZ_CHECK(part.x >= 0 && part.y >= 0 && std::int64_t{part.x} + part.width <= image->width &&
             std::int64_t{part.y} + part.height <= image->height);
  if (!part.empty()) {
    const companion::Image view = companion::kde::cropped(*image, part);
    FUZZ_CHECK(view.width == part.width && view.height == part.height);
  }
  return 0;
}
