// What KWin's screenshot reply says of the image (format, width, height,
// stride: the first 16 bytes) and the pixels it then sends (the rest): only
// a header that passes the check is used, and then the conversion and the
// search for the window's frame stay inside the pixels.

#include "Companion/Wayland/Kde/RawImage.h"
#include "fuzz/FuzzInput.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t header[6] = {};
  if (size < sizeof header) return 0;
  std::memcpy(header, data, sizeof header);
  companion::kde::RawImage raw{header[0], header[1], header[2], header[3], {}};
  if (!companion::kde::plausibleHeader(raw) || !companion::kde::bytesPerPixel(raw.format)) return 0;
  const std::size_t bytes = std::size_t{raw.stride} * raw.height;
  if (bytes > size - sizeof header) return 0;  // the pipe ended early: never converted
  raw.bytes.assign(data + sizeof header, data + sizeof header + bytes);
  companion::Frame storage;
  const auto image = companion::kde::asBgrx(raw, storage);
  FUZZ_CHECK(image && image->width == header[1] && image->height == header[2]);
  const companion::Rect frame{0, 0, header[4] % 4096 + 1, header[5] % 4096 + 1};
  if (const auto box = companion::kde::opaqueFrame(*image, frame)) {
    FUZZ_CHECK(box->x >= 0 && box->y >= 0 && std::int64_t{box->x} + box->width <= image->width &&
               std::int64_t{box->y} + box->height <= image->height);
  }
  return 0;
}
