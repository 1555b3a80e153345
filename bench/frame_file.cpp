// Writes one of the benchmarks' deterministic pictures as raw 0x00RRGGBB
// words, for a Wayland test window to show.
//   shotlux_bench_frame_file busy|mixed WIDTH HEIGHT PATH

#include "bench/BusyFrame.h"
#include "bench/MixedFrame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "busy") != 0 && std::strcmp(argv[1], "mixed") != 0)) {
    std::fprintf(stderr, "usage: %s busy|mixed WIDTH HEIGHT PATH\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const auto pixels =
      std::strcmp(argv[1], "busy") == 0 ? bench::busyFrame(width, height) : bench::mixedFrame(width, height);
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
  return out ? 0 : 1;
}
