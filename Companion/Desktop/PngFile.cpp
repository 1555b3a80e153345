#include "Companion/Desktop/PngFile.h"

#include "Platform/Files.h"

#include <cstring>
#include <string_view>

namespace companion {
namespace {

// A screenshot may show anything on screen, and /tmp is shared: a new one is
// for its user alone. A file that is replaced keeps the mode its user gave it.
constexpr mode_t newFileMode = 0600;

}  // namespace

CaptureResult PngFile::write(const Image& image, const std::string& out) {
  const auto png = encoder_.encode(image.pixels, image.width, image.height, image.stride);
  if (png.empty()) return Failure{"cannot encode the image as PNG"};
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (const int written = platform::writeFileAtomically(out, bytes, newFileMode, platform::ExistingMode::keep); written != 0) {
    return Failure{"cannot write " + out + ": " + std::strerror(written)};
  }
  return Captured{out, image.width, image.height};
}

}  // namespace companion
