#include "Companion/Desktop/PngEncoder.h"

#include "Companion/Desktop/LiteralBlocks.h"
#include "Companion/Desktop/QuickDeflate.h"
#include "Companion/Desktop/RawDeflateStream.h"
#include "Companion/Desktop/SubFilter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace companion {

struct PngEncoder::Effort {
  int level;
  std::chrono::milliseconds mustLeave;  // what a band of dense text may take this way
  double nanosecondsPerByte;            // what a whole frame of text and interface takes, per byte
  // Screens mostly repeat exact pixels, found best unfiltered; Sub or Up wins
  // on gradients. Which filter a band gets is judged by a quick trial
  // compression of both, whose verdict favours Sub/Up more than deeper
  // matching does: the Sub/Up trial must be at most this share of the other.
  double subUpAtMost;
};

namespace {

using std::chrono::milliseconds;
// Hardest first. A band takes the first way whose worst case for one band
// (dense text), with every band not yet begun done the same way on all
// threads, still ends before the deadline. The last way needs room for its
// own worst case only: a frame whose top is deflated harder than the rest is
// smaller than one whose last bands all go the quick way. Measured on
// full-HD desktops of text and interfaces: level 9 makes them a tenth smaller
// than level 8, and level 8 a twentieth smaller than level 6.
constexpr PngEncoder::Effort efforts[] = {
    {9, milliseconds(18), 30, 0.8},
    {8, milliseconds(8), 17, 0.9},
    {6, milliseconds(5), 8, 1.0},
};

}  // namespace

namespace {

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t subFilter = 1;
constexpr std::size_t chunkHead = 8;  // length and type
constexpr std::size_t chunkCrc = 4;
constexpr std::size_t zlibHeader = 2;
constexpr std::size_t maxDeflateOutput = 1u << 30;  // zlib counts in 32 bits
// Bands stay in the cache between filtering and deflating them.
constexpr std::size_t bandBytes = 128 * 1024;
// A part is this many bands: small enough that a full-HD frame makes a dozen,
// so that four threads get even shares; large enough that the history lost at
// its start (32 KiB) costs next to nothing.
constexpr std::size_t bandsPerPart = 4;
// Rows wider than this would overflow the deflaters' 32-bit counts within a part.
constexpr std::size_t maxLineBytes = std::size_t{64} << 20;
// The code of a band is shaped by every this many of its rows.
constexpr std::size_t sampleEveryRows = 4;
// A band is grain, where string matching finds next to nothing, when its
// residuals cost this much as literals (photo-like frames: about 4.8 bits;
// interfaces: 1-2) and few of them are zero. Zeros are flat areas, which cost
// a bit or more a byte as literals: a band half flat and half photograph is
// smaller, if slower, matched.
constexpr double grainyBitsPerByte = 3.0;
constexpr double grainyMostZeros = 0.25;
// Text and interface bands (under 2 bits a byte as literals) shrink by a third
// or more with zlib's lazy matching, which costs ten to a hundred times the
// quick way's time, so it is done only while the deadline allows (see efforts).
constexpr double refinedBitsPerByte = 2.0;
constexpr std::uint8_t noFilter = 0;
constexpr std::uint8_t upFilter = 2;

// Replaces a Sub-filtered line by the Up filter of the same pixels when that
// leaves smaller residuals (counted as signed bytes, as PNG encoders do).
void preferUpWhereSmaller(std::uint8_t* line, const std::uint8_t* pixels, const std::uint8_t* above, std::size_t width,
                          std::vector<std::uint8_t>& up) {
  up.resize(width * 3);
  unsigned long subCost = 0, upCost = 0;
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const auto residual = static_cast<std::uint8_t>(pixels[4 * x + 2 - channel] - above[4 * x + 2 - channel]);
      up[3 * x + channel] = residual;
      upCost += static_cast<unsigned>(std::abs(static_cast<std::int8_t>(residual)));
      subCost += static_cast<unsigned>(std::abs(static_cast<std::int8_t>(line[1 + 3 * x + channel])));
    }
  }
  if (upCost >= subCost) return;
  line[0] = upFilter;
  std::memcpy(line + 1, up.data(), up.size());
}

// A row with no filter: the filter byte, then red, green and blue per pixel.
void unfilteredRow(const std::uint8_t* bgrx, std::size_t width, std::uint8_t* line) {
  line[0] = noFilter;
  for (std::size_t x = 0; x < width; ++x) {
    line[1 + 3 * x] = bgrx[4 * x + 2];
    line[2 + 3 * x] = bgrx[4 * x + 1];
    line[3 + 3 * x] = bgrx[4 * x];
  }
}

bool isGrainy(const LiteralCode::Counts& counts, const LiteralCode& code) {
  std::uint64_t sampled = 0;
  for (const std::uint32_t count : counts) sampled += count;
  const double zeros = static_cast<double>(counts[0]) / static_cast<double>(std::max<std::uint64_t>(1, sampled));
  return code.bitsPerByte() >= grainyBitsPerByte && zeros <= grainyMostZeros;
}

// How often each byte value occurs in every `sampleEveryRows`th row of a band.
LiteralCode::Counts sampleCounts(const std::uint8_t* band, std::size_t rows, std::size_t lineBytes) {
  std::array<LiteralCode::Counts, 4> partial{};  // four tables, so that repeated bytes do not wait on each other
  for (std::size_t row = 0; row < rows; row += sampleEveryRows) {
    const std::uint8_t* line = band + lineBytes * row + 1;
    const std::size_t size = lineBytes - 1;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      ++partial[0][line[i]];
      ++partial[1][line[i + 1]];
      ++partial[2][line[i + 2]];
      ++partial[3][line[i + 3]];
    }
    for (; i < size; ++i) ++partial[0][line[i]];
  }
  LiteralCode::Counts counts{};
  for (std::size_t value = 0; value < counts.size(); ++value) {
    counts[value] = partial[0][value] + partial[1][value] + partial[2][value] + partial[3][value];
  }
  return counts;
}

void putBigEndian(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Frames `size` bytes of data at chunk[chunkHead] as a chunk of `type`; the
// CRC goes right after the data.
void frameChunk(std::uint8_t* chunk, std::string_view type, std::size_t size) {
  putBigEndian(chunk, static_cast<std::uint32_t>(size));
  std::memcpy(chunk + 4, type.data(), 4);
  putBigEndian(chunk + chunkHead + size, crc32Of(0, chunk + 4, 4 + size));
}

}  // namespace

std::vector<std::uint8_t> PngPieces::joined() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size_);
  for (const auto piece : pieces_) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

void PngPieces::clear() {
  pieces_.clear();
  size_ = 0;
}

void PngPieces::add(std::span<const std::uint8_t> piece) {
  pieces_.push_back(piece);
  size_ += piece.size();
}

// One part of the image: an IDAT chunk holding deflate blocks that end on a
// byte boundary, so that the next part's blocks can follow.
struct PngEncoder::Part {
  std::vector<std::uint8_t> chunk;  // head, data, CRC
  std::size_t chunkSize = 0;
  std::uint32_t adler = 1;  // of the part's filtered rows
  std::size_t inputSize = 0;
};

// What one thread needs for a part, kept between calls.
struct PngEncoder::Scratch {
  std::vector<std::uint8_t> band;  // filtered rows on their way to the compressor
  QuickDeflate quick;
  // Made at the first refined band: the unfiltered rows and zlib.
  std::vector<std::uint8_t> plain, upLine;
  RawDeflateStream zlib;  // each band sets its level
};

// How far an encoding has come, shared by its threads, so that each band can
// judge how hard it may be compressed.
struct PngEncoder::Progress {
  std::atomic<std::size_t> rowsLeft;  // not yet begun by any thread
  // Time and input of the refined bands done so far, for each effort.
  std::array<std::atomic<std::int64_t>, std::size(efforts)> nanoseconds{};
  std::array<std::atomic<std::size_t>, std::size(efforts)> bytes{};

  // What a byte costs at `effort`: as measured on this frame, or as
  // expected before any band was done that way, whichever is more.
  double nanosecondsPerByte(std::size_t effort) const {
    const std::size_t done = bytes[effort].load(std::memory_order_relaxed);
    const double measured = done == 0 ? 0
                                      : static_cast<double>(nanoseconds[effort].load(std::memory_order_relaxed)) /
                                            static_cast<double>(done);
    return std::max(measured, efforts[effort].nanosecondsPerByte);
  }
};

struct PngEncoder::Layout {
  const std::uint8_t* bgrx;
  std::uint32_t width, height;
  std::size_t stride, lineBytes, rowsPerBand, rowsPerPart;
  struct Progress* progress;
};

namespace {

// Writes a part's deflate blocks into its chunk: bands deflated the quick
// way, bands of literal blocks and refined bands, each ending on a byte
// boundary.
class PartStream {
 public:
  PartStream(QuickDeflate& quick, std::vector<std::uint8_t>& chunk, std::size_t inputSize, bool first)
      : quick_(quick), out_(chunk) {
    // Room for a busy screen at once; grown (and then kept) for photographs and noise.
    const std::size_t room = chunkHead + zlibHeader + inputSize * 2 / 3 + 16 * 1024;
    if (out_.size() < room) out_.resize(room);
    produced_ = chunkHead;
    if (first) {
      out_[produced_++] = 0x78;  // deflate with a 32 KiB window, no dictionary, check bits
      out_[produced_++] = 0x01;
    }
  }

  // Deflates `data` the quick way, continuing the history of earlier quick
  // bands unless other blocks came in between.
  bool addMatched(const std::uint8_t* data, std::size_t size) {
    if (last_ != Coder::quick) {
      // Its history would point into bytes the decoder's window no longer holds there.
      if (!quick_.restart()) return false;
      last_ = Coder::quick;
    }
    if (!quick_.add(data, size, out_, produced_)) return false;
    adler_ = adler32Of(adler_, data, size);
    return true;
  }

  void addLiterals(const LiteralCode& code, const std::uint8_t* data, std::size_t size) {
    code.appendBlock(data, size, out_, produced_);
    last_ = Coder::literals;
    adler_ = adler32Of(adler_, data, size);
  }

  // Deflates `data` with zlib's lazy matching at `level`, continuing its
  // history when the band before was deflated the same way.
  bool addRefined(z_stream& zlib, int level, const std::uint8_t* data, std::size_t size) {
    if (last_ != Coder::zlib || level != zlibLevel_) {
      // Right after a reset the level changes without flushing anything.
      if (deflateReset(&zlib) != Z_OK || deflateParams(&zlib, level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      zlibLevel_ = level;
    }
    last_ = Coder::zlib;
    zlib.next_in = const_cast<std::uint8_t*>(data);
    zlib.avail_in = static_cast<uInt>(size);
    do {
      const std::size_t room = size + size / 8 + 1024;
      if (out_.size() - produced_ < room) out_.resize(produced_ + room);
      zlib.next_out = out_.data() + produced_;
      zlib.avail_out = static_cast<uInt>(std::min(out_.size() - produced_, maxDeflateOutput));
      const uInt offered = zlib.avail_out;
      if (deflate(&zlib, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return false;
      produced_ += offered - zlib.avail_out;
    } while (zlib.avail_in > 0 || zlib.avail_out == 0);
    adler_ = adler32Of(adler_, data, size);
    return true;
  }

  // The size of the chunk's data; room for its CRC is made.
  std::size_t finish() {
    if (out_.size() < produced_ + chunkCrc) out_.resize(produced_ + chunkCrc);
    return produced_ - chunkHead;
  }
  std::uint32_t adler() const { return adler_; }

 private:
  QuickDeflate& quick_;
  std::vector<std::uint8_t>& out_;
  std::size_t produced_ = 0;
  std::uint32_t adler_ = 1;
  enum class Coder { none, quick, literals, zlib };
  Coder last_ = Coder::none;  // whose history the decoder's window now holds
  int zlibLevel_ = 0;
};

}  // namespace

PngEncoder::PngEncoder(WorkerPool& pool) : pool_(pool), simd_(simdLevelHere()), scratch_(pool.threads()) {}

PngEncoder::~PngEncoder() = default;

void PngEncoder::releaseMemory() {
  png_.clear();
  std::vector<Part>().swap(parts_);
  for (Scratch& scratch : scratch_) scratch = Scratch{};
}

const PngPieces& PngEncoder::encode(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height,
                                    std::size_t stride, const Sink& sink, RowArrival* arrival) {
  png_.clear();
  const std::size_t lineBytes = std::size_t{width} * 3 + 1;
  if (width == 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max() || lineBytes > maxLineBytes) {
    return png_;
  }
  const std::size_t rowsPerBand = std::max<std::size_t>(1, bandBytes / lineBytes);
  Progress progress{height};
  const Layout layout{bgrx, width, height, stride, lineBytes, rowsPerBand, rowsPerBand * bandsPerPart, &progress};
  const std::size_t partCount = (height + layout.rowsPerPart - 1) / layout.rowsPerPart;
  if (parts_.size() < partCount) parts_.resize(partCount);
  // 0: not done yet, 1: deflated, 2: failed; set by the thread that did the part.
  std::vector<std::atomic<char>> outcome(partCount);
  writeHead(width, height);
  bool sinking = !sink || sink(head_);
  std::size_t handedOn = 0;  // parts given to the sink, in order
  const auto handOnReady = [&] {
    for (; handedOn < partCount && outcome[handedOn].load(std::memory_order_acquire) == 1; ++handedOn) {
      const Part& part = parts_[handedOn];
      if (sink && sinking) sinking = sink({part.chunk.data(), part.chunkSize});
    }
  };
  pool_.run(
      partCount,
      [&](std::size_t index, unsigned thread) {
        // A part reads its rows and, for the Up filter, the one above them.
        const auto endRow = static_cast<std::uint32_t>(std::min<std::size_t>(height, (index + 1) * layout.rowsPerPart));
        const bool deflated = (arrival == nullptr || arrival->awaitRows(endRow)) && encodePart(layout, index, thread);
        outcome[index].store(deflated ? 1 : 2, std::memory_order_release);
      },
      handOnReady);
  handOnReady();
  if (handedOn < partCount || !sinking) return png_;  // a part failed, or the sink

  png_.add(head_);
  std::uint32_t adler = 1;
  for (std::size_t index = 0; index < partCount; ++index) {
    const Part& part = parts_[index];
    png_.add({part.chunk.data(), part.chunkSize});
    adler = static_cast<std::uint32_t>(adler32_combine(adler, part.adler, static_cast<z_off_t>(part.inputSize)));
  }
  writeTail(adler);
  if (sink && !sink(tail_)) {
    png_.clear();
    return png_;
  }
  png_.add(tail_);
  return png_;
}

bool PngEncoder::encodePart(const Layout& layout, std::size_t index, unsigned thread) {
  Scratch& scratch = scratch_[thread];
  scratch.band.resize(layout.rowsPerBand * layout.lineBytes);

  const std::size_t firstRow = index * layout.rowsPerPart;
  const std::size_t endRow = std::min<std::size_t>(layout.height, firstRow + layout.rowsPerPart);
  Part& part = parts_[index];
  part.inputSize = (endRow - firstRow) * layout.lineBytes;
  PartStream stream(scratch.quick, part.chunk, part.inputSize, index == 0);
  for (std::size_t top = firstRow; top < endRow; top += layout.rowsPerBand) {
    const std::size_t rows = std::min(layout.rowsPerBand, endRow - top);
    const std::size_t rowsAfter = layout.progress->rowsLeft.fetch_sub(rows, std::memory_order_relaxed) - rows;
    for (std::size_t row = 0; row < rows; ++row) {
      std::uint8_t* line = scratch.band.data() + layout.lineBytes * row;
      line[0] = subFilter;
      subFilterRow(simd_, layout.bgrx + layout.stride * (top + row), layout.width, line + 1);
    }
    const std::size_t size = layout.lineBytes * rows;
    const LiteralCode::Counts counts = sampleCounts(scratch.band.data(), rows, layout.lineBytes);
    const LiteralCode code(counts);
    const bool literals = coding_ == BandCoding::literals || (coding_ == BandCoding::chosen && isGrainy(counts, code));
    const Effort* effort = nullptr;
    if (!literals && coding_ != BandCoding::matched && code.bitsPerByte() < refinedBitsPerByte) {
      effort =
          coding_ == BandCoding::refined ? &efforts[0] : effortLeft(*layout.progress, layout.lineBytes * rowsAfter);
    }
    if (effort != nullptr && !scratch.zlib) scratch.zlib = newRawDeflateStream(Z_DEFAULT_COMPRESSION);
    if (literals) {
      stream.addLiterals(code, scratch.band.data(), size);
    } else if (effort != nullptr && scratch.zlib) {
      const std::uint8_t* refined = refineBand(layout, top, rows, *effort, scratch);
      const auto begun = std::chrono::steady_clock::now();
      if (!stream.addRefined(*scratch.zlib, effort->level, refined, size)) return false;
      const auto way = static_cast<std::size_t>(effort - efforts);
      layout.progress->nanoseconds[way].fetch_add((std::chrono::steady_clock::now() - begun).count(),
                                                  std::memory_order_relaxed);
      layout.progress->bytes[way].fetch_add(size, std::memory_order_relaxed);
    } else if (!stream.addMatched(scratch.band.data(), size)) {
      return false;
    }
  }
  const std::size_t dataSize = stream.finish();
  frameChunk(part.chunk.data(), "IDAT", dataSize);
  part.chunkSize = chunkHead + dataSize + chunkCrc;
  part.adler = stream.adler();
  return true;
}

// The hardest effort whose band would still end in time; none when there is
// no deadline or too little time is left.
const PngEncoder::Effort* PngEncoder::effortLeft(const Progress& progress, std::size_t bytesAfter) const {
  if (!deadline_) return nullptr;
  const auto left = deadline_->when() - platform::SteadyClock::now();  // negative once passed
  for (std::size_t index = 0; index < std::size(efforts); ++index) {
    const Effort& effort = efforts[index];
    const bool last = index + 1 == std::size(efforts);
    const double perThread = static_cast<double>(bytesAfter) / pool_.threads();
    const auto rest =
        std::chrono::nanoseconds(last ? 0 : static_cast<std::int64_t>(perThread * progress.nanosecondsPerByte(index)));
    if (left >= effort.mustLeave + rest) return &effort;
  }
  return nullptr;
}

// The band's rows as zlib should get them: Sub-filtered rows with Up where it
// leaves smaller residuals (in scratch.band), or the unfiltered ones (in
// scratch.plain), whichever a quick trial compresses better.
const std::uint8_t* PngEncoder::refineBand(const Layout& layout, std::size_t top, std::size_t rows,
                                           const Effort& effort, Scratch& scratch) const {
  const std::size_t size = layout.lineBytes * rows;
  scratch.plain.resize(scratch.band.size());
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint8_t* pixels = layout.bgrx + layout.stride * (top + row);
    std::uint8_t* line = scratch.band.data() + layout.lineBytes * row;
    if (top + row > 0) preferUpWhereSmaller(line, pixels, pixels - layout.stride, layout.width, scratch.upLine);
    unfilteredRow(pixels, layout.width, scratch.plain.data() + layout.lineBytes * row);
  }
  const double subUp = static_cast<double>(scratch.quick.trialSize(scratch.band.data(), size));
  const double plain = static_cast<double>(scratch.quick.trialSize(scratch.plain.data(), size));
  return subUp <= effort.subUpAtMost * plain ? scratch.band.data() : scratch.plain.data();
}

void PngEncoder::writeHead(std::uint32_t width, std::uint32_t height) {
  std::copy(pngSignature.begin(), pngSignature.end(), head_.begin());
  std::uint8_t* header = head_.data() + pngSignature.size();
  putBigEndian(header + chunkHead, width);
  putBigEndian(header + chunkHead + 4, height);
  // 8 bits per channel, RGB, deflate, adaptive filtering, no interlace.
  const std::uint8_t rest[] = {8, 2, 0, 0, 0};
  std::memcpy(header + chunkHead + 8, rest, sizeof rest);
  frameChunk(header, "IHDR", 13);
}

// An empty final block, the checksum of all filtered rows, then IEND.
void PngEncoder::writeTail(std::uint32_t adler) {
  std::uint8_t* end = tail_.data();
  end[chunkHead] = 0x03;
  end[chunkHead + 1] = 0x00;
  putBigEndian(end + chunkHead + 2, adler);
  frameChunk(end, "IDAT", 6);
  frameChunk(end + chunkHead + 6 + chunkCrc, "IEND", 0);
}

}  // namespace companion
