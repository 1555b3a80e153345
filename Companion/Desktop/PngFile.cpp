#include "Companion/Desktop/PngFile.h"

#include "Companion/Desktop/Downscale.h"
#include "Contract/Contract.h"
#include "Platform/Files.h"

#include <chrono>
#include <cstring>
#include <string_view>

namespace companion {
namespace {

// A screenshot may show anything on screen, and /tmp is shared: a new one is
// for its user alone. A file that is replaced keeps the mode its user gave it.
constexpr mode_t newFileMode = 0600;

}  // namespace

void PngFile::releaseMemory() { encoder_.releaseMemory(); }

// The tool reads the response when a capture starts and then once every poll
// interval; the second read, the first a capture can make, comes about one
// interval after the request. Grabbing takes up to 10 ms, the file's last
// pieces and the answer a few more, more on a loaded machine: the encoder may
// work the rest on a smaller file (it begins no band that would end later).
constexpr auto smallerFileBy = contract::pollInterval - std::chrono::milliseconds(20);
static_assert(smallerFileBy > std::chrono::milliseconds(0));

CaptureResult PngFile::write(const Image& image, const CaptureRequest& request) {
  // A caller that watches for the answer reads it the moment it is written:
  // time spent on a smaller file would only make it wait.
  const auto budget = request.readsAtOnce ? std::chrono::milliseconds(0) : smallerFileBy;
  if (!request.maxEdge) return encode(image, request.out, budget);
  const ImageSize source{image.width, image.height};
  const ImageSize size = fittedSize(source, *request.maxEdge);
  CaptureResult written;
  if (size == source) {
    written = encode(image, request.out, budget);
  } else {
    TRY_ASSIGN(const auto scaled, downscale(image, size));
    written = encode(scaled.image(), request.out, budget);
  }
  if (written) written->source = source;
  return written;
}

// The file is written while the encoder deflates its later parts.
CaptureResult PngFile::encode(const Image& image, const std::string& out, std::chrono::milliseconds budget) {
  encoder_.setDeadline(platform::Deadline::after(budget));
  platform::AtomicFile file(out, newFileMode, platform::ExistingMode::keep);
  const PngEncoder::Sink toFile = [&file](std::span<const std::uint8_t> piece) {
    return file.write({reinterpret_cast<const char*>(piece.data()), piece.size()});
  };
  const PngPieces& png = encoder_.encode(image.pixels, image.width, image.height, image.stride, toFile, image.arrival);
  if (file.status() && png.empty()) return platform::failure("cannot encode the image as PNG");
  if (const auto committed = file.commit(); !committed) {
    return platform::failure("cannot write " + out + ": " + committed.error().message);
  }
  return Captured{out, image.width, image.height};
}

}  // namespace companion
