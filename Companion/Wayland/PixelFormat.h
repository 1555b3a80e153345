#pragma once
// The wl_shm pixel formats a screencopy frame may come in, turned into the
// blue-green-red-pad pixels the PNG encoder takes.

#include "Companion/Desktop/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion::wayland {

// Pixels as the compositor copied them.
struct Frame {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::uint32_t format = 0;  // a wl_shm format code
  bool yInverted = false;    // the last row first
};

// How much the companion likes a format: higher is better, nullopt = cannot read it.
std::optional<int> formatPreference(std::uint32_t format);

// True when the frame's memory already is what the encoder takes.
bool usableAsIs(const Frame& frame);

// Writes the frame's pixels as blue-green-red-pad rows of `width * 4` bytes,
// `stride` apart, starting at `out`, upright. The format must be one
// formatPreference accepts.
void convertFrame(const Frame& frame, std::uint8_t* out, std::size_t stride);

// The pixels of a frame, upright, in memory the caller owns.
struct OwnedImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Image image() const { return {pixels.data(), width, height, std::size_t{width} * 4}; }
};

OwnedImage converted(const Frame& frame);

std::string formatName(std::uint32_t format);

}  // namespace companion::wayland
