#pragma once
// The last step of every capture: the pixels as a PNG file at the requested path.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/Image.h"
#include "Companion/Desktop/PngEncoder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace companion {

class PngFile {
 public:
  // Encodes `image`, first scaled down to `maxEdge` when given, and
  // replaces `out` with it atomically.
  CaptureResult write(const Image& image, const std::string& out, std::optional<std::uint32_t> maxEdge = {});
  // Frees the encoder's buffers until the next write.
  void releaseMemory();

 private:
  CaptureResult encode(const Image& image, const std::string& out);

  PngEncoder encoder_;
};

}  // namespace companion
