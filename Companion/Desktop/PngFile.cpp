#include "Companion/Desktop/PngFile.h"

#include "Platform/Files.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

namespace companion {
namespace {

// Files are created as any program creates them: 0666 less the umask.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

PngFile::PngFile() : fileMode_(newFileMode()) {}

void PngFile::releaseMemory() {
  encoder_.releaseMemory();
  std::vector<std::string_view>().swap(pieces_);
}

CaptureResult PngFile::write(const Image& image, const std::string& out) {
  const PngPieces& png = encoder_.encode(image.pixels, image.width, image.height, image.stride);
  if (png.empty()) return Failure{"cannot encode the image as PNG"};
  pieces_.clear();
  for (const auto piece : png.pieces()) pieces_.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
  if (const int written = platform::writeFileAtomically(out, pieces_, fileMode_); written != 0) {
    return Failure{"cannot write " + out + ": " + std::strerror(written)};
  }
  return Captured{out, image.width, image.height};
}

}  // namespace companion
