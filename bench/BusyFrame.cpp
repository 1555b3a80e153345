#include "bench/BusyFrame.h"

#include <algorithm>
#include <array>

namespace bench {
namespace {

// Integer arithmetic only, so that no libm difference changes a pixel.

// A triangle wave with period 1024 and range 0..255: smooth light and shade.
int wave(int t) {
  const int phase = ((t % 1024) + 1024) % 1024;
  return (phase < 512 ? phase : 1023 - phase) / 2;
}

struct Disc {
  int x, y, radius;
  std::uint32_t rgb;
};

// Hard edges, as objects in a photograph have; positions scale with the image.
std::array<Disc, 6> discsFor(int width, int height) {
  const int unit = std::max(1, std::min(width, height) / 10);
  return {{
      {width / 5, height / 3, 2 * unit, 0xd04020},
      {width / 2, height / 2, 3 * unit, 0x2060c0},
      {4 * width / 5, height / 4, unit, 0xf0e0a0},
      {2 * width / 3, 4 * height / 5, 2 * unit, 0x30a050},
      {width / 8, 7 * height / 8, unit, 0x402060},
      {9 * width / 10, 2 * height / 3, unit + unit / 2, 0xe0a0d0},
  }};
}

std::uint32_t insideDisc(const std::array<Disc, 6>& discs, int x, int y, bool& inside) {
  for (const Disc& disc : discs) {
    const long dx = x - disc.x, dy = y - disc.y;
    if (dx * dx + dy * dy < static_cast<long>(disc.radius) * disc.radius) {
      inside = true;
      return disc.rgb;
    }
  }
  inside = false;
  return 0;
}

// xorshift32: fine grain that differs from pixel to pixel, like sensor noise.
std::uint32_t nextNoise(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); }

std::uint32_t clampedRgb(int r, int g, int b) {
  const auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

}  // namespace

std::vector<std::uint32_t> busyFrame(int width, int height, std::uint32_t seed) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const auto discs = discsFor(width, height);
  std::uint32_t noise = 0x9e3779b9u ^ (seed * 0x85ebca6bu);
  if (noise == 0) noise = 1;
  const int offset = static_cast<int>(seed % 997);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int r = wave(x + 2 * y + offset) / 2 + wave(3 * x - y) / 3 + 20;
      int g = wave(2 * x - 3 * y + 300) / 2 + wave(x + offset) / 4 + 30;
      int b = wave(x * 3 + y * 2 + 700) / 2 + wave(5 * y) / 4 + 10;
      bool inside = false;
      const std::uint32_t disc = insideDisc(discs, x, y, inside);
      if (inside) {  // a lit object: its colour, shaded by the light field
        r = (channel(disc, 16) * 3 + r) / 4;
        g = (channel(disc, 8) * 3 + g) / 4;
        b = (channel(disc, 0) * 3 + b) / 4;
      }
      const std::uint32_t grain = nextNoise(noise);
      r += static_cast<int>(grain & 15) - 8;
      g += static_cast<int>((grain >> 8) & 15) - 8;
      b += static_cast<int>((grain >> 16) & 15) - 8;
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          clampedRgb(r, g, b);
    }
  }
  return pixels;
}

}  // namespace bench
