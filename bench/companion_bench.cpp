// The companion alone, without the tool or the exchange:
// - encode/shipped: the companion's PNG encoder on the busy 1920x1080 frame,
//   encode/mixed on the user-interface one;
// - filter/<f> and deflate/<f>/<library>:<level>: the two halves of encoding
//   in each setting the companion could use, with the size each one gives;
// - capture/screen: a whole screen capture of the display as the companion
//   serves it (grab, encode, atomic write), when $DISPLAY shows the frame;
// - memory/1000-captures: resident memory after 10 and after 1,000 captures.
// bench/companion.py runs it on a private Xvfb showing the busy frame.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/PngEncoder.h"
#include "Companion/Session/OpenDesktop.h"
#include "bench/BusyFrame.h"
#include "bench/EncoderCandidates.h"
#include "bench/MixedFrame.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t frameWidth = 1920, frameHeight = 1080;

// A frame the scene shows on the desktop, in the server's BGRX byte order.
std::vector<std::uint8_t> bgrxOf(const std::vector<std::uint32_t>& words) {
  // Shifting fixes the byte order whatever the host's own is: 0x00112233 becomes 33 22 11 00.
  std::vector<std::uint8_t> out(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return out;
}

const std::vector<std::uint8_t>& busyBgrx() {
  // Built on the first call and kept for the life of the process, so the benchmarks that use this
  // frame share one copy.
  static const std::vector<std::uint8_t> bytes = bgrxOf(bench::busyFrame(frameWidth, frameHeight));
  return bytes;
}

const std::vector<std::uint8_t>& mixedBgrx() {
  static const std::vector<std::uint8_t> bytes = bgrxOf(bench::mixedFrame(frameWidth, frameHeight));
  return bytes;
}

constexpr std::size_t frameStride = std::size_t{frameWidth} * 4;

// Takes the frame as a function, not as data, so registering a benchmark does not build its
// picture. One encoder serves all iterations of a run, so whatever it keeps between calls is part
// of what is measured.
void encodeShipped(benchmark::State& state, const std::vector<std::uint8_t>& (*frame)()) {
  companion::PngEncoder encoder;
  std::size_t size = 0;
  for (auto _ : state) {
    const companion::PngPieces& png = encoder.encode(frame().data(), frameWidth, frameHeight, frameStride);
    size = png.size();
    benchmark::DoNotOptimize(png);
  }
  // The size comes from the last iteration; zero is taken as failure, as a PNG is never empty.
  if (size == 0) state.SkipWithError("the encoder failed");
  state.counters["bytes"] = static_cast<double>(size);
}

void filterOnly(benchmark::State& state, bench::RowFilter filter) {
  // Declared outside the loop so that its memory is allocated in the first iteration and reused
  // afterwards.
  std::vector<std::uint8_t> rows;
  for (auto _ : state) {
    bench::filterRows(filter, busyBgrx().data(), frameWidth, frameHeight, frameStride, rows);
    benchmark::ClobberMemory();
  }
}

void deflateOnly(benchmark::State& state, bench::RowFilter filter, bench::Deflater deflater, int level) {
  std::vector<std::uint8_t> rows, out;
  // Filtering happens before the loop, so its time stays out of the compression figure.
  bench::filterRows(filter, busyBgrx().data(), frameWidth, frameHeight, frameStride, rows);
  std::size_t size = 0;
  for (auto _ : state) {
    size = bench::deflateZlib(deflater, level, rows, out);
    benchmark::DoNotOptimize(size);
  }
  if (size == 0) state.SkipWithError("compression failed");
  state.counters["bytes"] = static_cast<double>(size);
}

// An unset or empty TMPDIR falls back to /tmp. The process id keeps benchmarks running side by
// side from overwriting each other's file.
std::string scratchPng() {
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory && *directory ? directory : "/tmp") + "/shotlux-companion-bench-" +
         std::to_string(getpid()) + ".png";
}

// Turns the opening result into two plain members: callers test `desktop` and, when it is null,
// report `error`. Opening takes place in the constructor, which the benchmarks run ahead of their
// timed loop.
struct OpenDesktop {
  std::unique_ptr<companion::Desktop> desktop;
  std::string error;
  OpenDesktop() {
    auto opened = companion::openDesktop();
    if (opened) {
      desktop = std::move(*opened);
    } else {
      error = opened.error().message;
    }
  }
};

companion::CaptureResult captureScreen(companion::Desktop& desktop, const std::string& out) {
  companion::CaptureRequest request;
  request.screen = true;
  request.out = out;
  return desktop.capture(request);
}

// Needs a reachable display; without one the benchmark is marked as skipped with the reason, and
// the others still run.
void captureScreenWhole(benchmark::State& state) {
  OpenDesktop open;
  if (!open.desktop) return state.SkipWithError(open.error.c_str());
  const std::string out = scratchPng();
  for (auto _ : state) {
    const auto captured = captureScreen(*open.desktop, out);
    // SkipWithError does not leave the loop by itself, so the return is needed.
    if (!captured) return state.SkipWithError(captured.error().message.c_str());
  }
  // Opening at the end makes tellg the file's size. This comes after the loop, so it is not timed,
  // and before the file is removed.
  std::ifstream written(out, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = static_cast<double>(written.tellg());
  std::remove(out.c_str());
}

// The second field of statm counts resident pages, so 512 pages of 4096 bytes give 2048 KiB. If
// the file cannot be opened or parsed, the result is 0.
double residentKiB() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void memoryOverCaptures(benchmark::State& state) {
  OpenDesktop open;
  if (!open.desktop) return state.SkipWithError(open.error.c_str());
  const std::string out = scratchPng();
  for (auto _ : state) {
    // The captures are counted here and not by the library, because memory has to be read at fixed
    // points.
    for (int i = 1; i <= 1000; ++i) {
      const auto captured = captureScreen(*open.desktop, out);
      if (!captured) return state.SkipWithError(captured.error().message.c_str());
      // The baseline is taken after ten captures, so that what the first ones allocate and keep is
      // not mistaken for growth. The difference between the two counters is what the other 990
      // added.
      if (i == 10) state.counters["rss_kib_after_10"] = residentKiB();
    }
    state.counters["rss_kib_after_1000"] = residentKiB();
  }
  std::remove(out.c_str());
}

// Registers four filter runs and, for the ten library settings under each filter, forty deflate
// runs. The names are built from the values, as in deflate/paeth/libdeflate:6, so a new table
// entry needs no further change here. Scripts that select or read results by name depend on this
// form.
void registerAll() {
  using bench::Deflater;
  using bench::RowFilter;
  benchmark::RegisterBenchmark("encode/shipped", encodeShipped, busyBgrx)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("encode/mixed", encodeShipped, mixedBgrx)->Unit(benchmark::kMillisecond);
  const RowFilter filters[] = {RowFilter::none, RowFilter::sub, RowFilter::up, RowFilter::paeth};
  // Levels mean different things in each library, so equal numbers are not equal effort. The 0 for
  // literals just completes the name.
  const std::pair<Deflater, int> settings[] = {
      {Deflater::isal, 0},       {Deflater::isal, 1},       {Deflater::isal, 2},       {Deflater::isal, 3},
      {Deflater::libdeflate, 1}, {Deflater::libdeflate, 4}, {Deflater::libdeflate, 6}, {Deflater::zlib, 1},
      {Deflater::zlib, 6},       {Deflater::literals, 0}};
  for (const RowFilter filter : filters) {
    benchmark::RegisterBenchmark((std::string("filter/") + bench::filterName(filter)).c_str(), filterOnly, filter)
        ->Unit(benchmark::kMillisecond);
  }
  for (const RowFilter filter : filters) {
    for (const auto& [deflater, level] : settings) {
      const std::string name = std::string("deflate/") + bench::filterName(filter) + "/" +
                               bench::deflaterName(deflater) + ":" + std::to_string(level);
      benchmark::RegisterBenchmark(name.c_str(), deflateOnly, filter, deflater, level)->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("capture/screen", captureScreenWhole)->Unit(benchmark::kMillisecond);
  // One iteration is fixed because each already makes 1000 captures; otherwise the library would
  // choose the count itself.
  benchmark::RegisterBenchmark("memory/1000-captures", memoryOverCaptures)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Registration must precede the run, which looks up the benchmarks matching the command line's
  // filter.
  registerAll();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left is a mistake and ends the
  // program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
