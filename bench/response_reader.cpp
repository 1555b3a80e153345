// Times the tool's reading of one response file, as each poll cycle does it:
// the whole file read within the size limit, then parsed (and the document
// freed again). Prints the median in milliseconds and whether it was taken:
//   shotlux_bench_response_reader FILE RUNS   ->  "<ms> taken|refused"

#include "Contract/Contract.h"
#include "Platform/Files.h"
#include "Platform/Json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shotlux_bench_response_reader FILE RUNS\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<double> milliseconds;
  bool taken = false;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    {
      const auto bytes = platform::readRegularFile(path, contract::maxResponseBytes);
      taken = bytes && platform::parseJsonObject(*bytes).has_value();
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("%.2f %s\n", milliseconds[milliseconds.size() / 2], taken ? "taken" : "refused");
  return 0;
}
