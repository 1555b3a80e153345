#pragma once
// The last step of every capture: the pixels as a PNG file at the requested path.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/Image.h"
#include "Companion/Desktop/PngEncoder.h"

#include <chrono>
#include <string>

namespace companion {

class PngFile {
 public:
  // Encodes `image` as the request asks (scaled down to its maxEdge, with
  // time for a smaller file unless its caller reads at once) and replaces
  // the request's "out" with it atomically.
  CaptureResult write(const Image& image, const CaptureRequest& request);
  // Frees the encoder's buffers until the next write.
  void releaseMemory();

 private:
  CaptureResult encode(const Image& image, const std::string& out, std::chrono::milliseconds budget);

  PngEncoder encoder_;
};

}  // namespace companion
