#pragma once
// The last step of every capture: the pixels as a PNG file at the requested path.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/Image.h"
#include "Companion/Desktop/PngEncoder.h"

#include <string>

namespace companion {

class PngFile {
 public:
  // Encodes `image` and replaces `out` with it atomically.
  CaptureResult write(const Image& image, const std::string& out);
  // Frees the encoder's buffers until the next write.
  void releaseMemory();

 private:
  PngEncoder encoder_;
};

}  // namespace companion
