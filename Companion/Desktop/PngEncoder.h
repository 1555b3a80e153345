#pragma once
// PNG encoding of screen pixels, fast enough for a full-screen capture per
// request. Every row is Sub-filtered straight from the 32-bit pixels, band by
// band, and each band deflated in the way that suits it: grainy bands (photos)
// as literals in a Huffman code of their own, where string matching would find
// almost nothing and cost most of the time; all others the quick way
// (QuickDeflate.h: ISA-L's level 1 where the build has it, else zlib's).
// Measured on full-HD frames: Sub is the one cheap filter that keeps both a
// photo-like and a user-interface screen within 10% of common PNG tools' sizes
// (Up loses on interfaces, Paeth costs several times as much), and the
// literal blocks make a photo-like screen twice as fast as ISA-L alone.
// While a deadline allows, text and interface bands are instead deflated by
// zlib, as hard as the time left allows, unfiltered or Sub/Up-filtered,
// whichever a quick trial finds smaller.
//
// A large image is cut into parts of a few bands, deflated independently on
// the threads of a WorkerPool, each part its own IDAT chunk: the zlib stream
// runs on across them, and only the first 32 KiB of a part cannot refer back.
// The parts do not depend on the number of threads, so any pool gives the
// same bytes.

#include "Companion/Desktop/Image.h"
#include "Companion/Desktop/SubFilter.h"
#include "Companion/Desktop/WorkerPool.h"
#include "Platform/Deadline.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace companion {

// A PNG file as byte ranges to be written one after another.
class PngPieces {
 public:
  const std::vector<std::span<const std::uint8_t>>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // All pieces in one buffer (for tests and tools that want the file whole).
  std::vector<std::uint8_t> joined() const;

  void clear();
  void add(std::span<const std::uint8_t> piece);

 private:
  std::vector<std::span<const std::uint8_t>> pieces_;
  std::size_t size_ = 0;
};

class PngEncoder {
 public:
  struct Effort;  // how hard a band of text or interface is compressed
  explicit PngEncoder(WorkerPool& pool = WorkerPool::shared());
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // Takes each piece of the file, in order, as soon as it is ready (on the
  // calling thread, while later parts are still being deflated); false when
  // it could not use it. Must not throw.
  using Sink = std::function<bool(std::span<const std::uint8_t> piece)>;

  // An 8-bit RGB PNG of `height` rows, `stride` bytes apart, of `width` pixels
  // stored as blue, green, red and an ignored fourth byte. The pieces stay
  // valid until the next call; empty when the image is empty or compression
  // failed (the sink may then have had some pieces already). With `arrival`,
  // the rows are still coming in: each part waits only for its own rows and
  // the one above them, so encoding overlaps with the rest arriving.
  const PngPieces& encode(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height, std::size_t stride,
                          const Sink& sink = {}, RowArrival* arrival = nullptr);

  // Gives the buffers kept between calls back to the system; the next call
  // allocates them again.
  void releaseMemory();

  // By this moment the encoding should be done: until then text and interface
  // bands are compressed harder (see PngEncoder.cpp), no band begun that
  // would end later; without one, never.
  void setDeadline(std::optional<platform::Deadline> deadline) { deadline_ = deadline; }

  // How a band is deflated; for tests and benchmarks that want one way only
  // (refined: text and interface bands the hard way, whatever the deadline).
  enum class BandCoding { chosen, literals, matched, refined };
  void setBandCoding(BandCoding coding) { coding_ = coding; }

 private:
  struct Part;
  struct Scratch;
  struct Layout;
  struct Progress;

  bool encodePart(const Layout& layout, std::size_t index, unsigned thread);
  const Effort* effortLeft(const Progress& progress, std::size_t bytesAfter) const;
  const std::uint8_t* refineBand(const Layout& layout, std::size_t top, std::size_t rows, const Effort& effort,
                                 Scratch& scratch) const;
  void writeHead(std::uint32_t width, std::uint32_t height);
  void writeTail(std::uint32_t adler);

  WorkerPool& pool_;
  SimdLevel simd_;
  BandCoding coding_ = BandCoding::chosen;
  std::optional<platform::Deadline> deadline_;
  // Kept between calls: a capture of the same size allocates nothing.
  std::vector<Part> parts_;
  std::vector<Scratch> scratch_;         // one per thread of the pool
  std::array<std::uint8_t, 33> head_{};  // signature and IHDR
  std::array<std::uint8_t, 30> tail_{};  // the stream's end in an IDAT of its own, and IEND
  PngPieces png_;
};

}  // namespace companion
