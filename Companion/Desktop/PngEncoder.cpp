#include "Companion/Desktop/PngEncoder.h"

#include "Companion/Desktop/LiteralBlocks.h"
#include "Companion/Desktop/SubFilter.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace companion {
namespace {

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t subFilter = 1;
constexpr std::size_t maxChunkData = 1u << 30;      // the format allows 2^31 - 1
constexpr std::size_t maxDeflateOutput = 1u << 30;  // ISA-L counts in 32 bits
// Bands stay in the cache between filtering and deflating them.
constexpr std::size_t bandBytes = 128 * 1024;
// The code of a band is shaped by every this many of its rows.
constexpr std::size_t sampleEveryRows = 4;
// A band is grain, where string matching finds next to nothing, when its
// residuals cost this much as literals (photo-like frames: about 4.8 bits;
// interfaces: 1-2) and few of them are zero. Zeros are flat areas, which cost
// a bit or more a byte as literals: a band half flat and half photograph is
// smaller, if slower, matched.
constexpr double grainyBitsPerByte = 3.0;
constexpr double grainyMostZeros = 0.25;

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

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
  appendBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeStart = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  appendBigEndian(out, crc32_gzip_refl(0, out.data() + typeStart, type.size() + size));
}

// One zlib stream made of pieces: bands deflated by ISA-L and bands of
// literal blocks, each piece ending on a byte boundary.
class ZlibStream {
 public:
  ZlibStream(std::vector<std::uint8_t>& levelBuffer, std::vector<std::uint8_t>& out, std::size_t inputSize)
      : levelBuffer_(levelBuffer), out_(out) {
    isal_deflate_init(&stream_);
    configure();
    // Room for a busy screen at once; grown (and then kept) for photographs and noise.
    const std::size_t room = inputSize * 2 / 3 + 64 * 1024;
    if (out_.size() < room) out_.resize(room);
    out_[0] = 0x78;  // deflate with a 32 KiB window, no dictionary, check bits
    out_[1] = 0x01;
    produced_ = 2;
  }

  // Deflates `data` with string matching, continuing the history of earlier
  // matched bands unless literal blocks came in between.
  bool addMatched(const std::uint8_t* data, std::size_t size) {
    if (!historyIsOurs_) {
      isal_deflate_reset(&stream_);  // its history would point into bytes it never saw
      configure();
      historyIsOurs_ = true;
    }
    stream_.next_in = const_cast<std::uint8_t*>(data);
    stream_.avail_in = static_cast<std::uint32_t>(size);
    do {
      const std::size_t room = size + size / 8 + 1024;
      if (out_.size() - produced_ < room) out_.resize(produced_ + room);
      stream_.next_out = out_.data() + produced_;
      stream_.avail_out = static_cast<std::uint32_t>(std::min(out_.size() - produced_, maxDeflateOutput));
      const std::uint32_t offered = stream_.avail_out;
      if (isal_deflate(&stream_) != COMP_OK) return false;
      produced_ += offered - stream_.avail_out;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    adler_ = isal_adler32(adler_, data, size);
    return true;
  }

  void addLiterals(const LiteralCode& code, const std::uint8_t* data, std::size_t size) {
    code.appendBlock(data, size, out_, produced_);
    historyIsOurs_ = false;
    adler_ = isal_adler32(adler_, data, size);
  }

  // Ends the stream: an empty final block, then the checksum of all input.
  std::size_t finish() {
    if (out_.size() < produced_ + 6) out_.resize(produced_ + 6);
    const std::uint8_t ending[] = {0x03, 0x00, static_cast<std::uint8_t>(adler_ >> 24),
                                   static_cast<std::uint8_t>(adler_ >> 16), static_cast<std::uint8_t>(adler_ >> 8),
                                   static_cast<std::uint8_t>(adler_)};
    std::memcpy(out_.data() + produced_, ending, sizeof ending);
    return produced_ += sizeof ending;
  }

 private:
  void configure() {
    stream_.level = 1;
    stream_.level_buf = levelBuffer_.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
    stream_.gzip_flag = IGZIP_DEFLATE;  // raw: the stream's header and checksum are ours
    stream_.flush = SYNC_FLUSH;         // every band ends on a byte boundary
    stream_.end_of_stream = 0;
  }

  isal_zstream stream_;
  std::vector<std::uint8_t>& levelBuffer_;
  std::vector<std::uint8_t>& out_;
  std::size_t produced_ = 0;
  std::uint32_t adler_ = 1;
  bool historyIsOurs_ = true;
};

}  // namespace

PngEncoder::PngEncoder() : simd_(simdLevelHere()), levelBuffer_(ISAL_DEF_LVL1_DEFAULT) {}

std::span<const std::uint8_t> PngEncoder::encode(const std::uint8_t* bgrx, std::uint32_t width,
                                                 std::uint32_t height, std::size_t stride) {
  if (width == 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  const std::size_t lineBytes = std::size_t{width} * 3 + 1;
  const std::size_t rowsPerBand = std::max<std::size_t>(1, bandBytes / lineBytes);
  band_.resize(rowsPerBand * lineBytes);
  ZlibStream stream(levelBuffer_, compressed_, lineBytes * height);
  for (std::size_t top = 0; top < height; top += rowsPerBand) {
    const std::size_t rows = std::min<std::size_t>(rowsPerBand, height - top);
    for (std::size_t row = 0; row < rows; ++row) {
      std::uint8_t* line = band_.data() + lineBytes * row;
      line[0] = subFilter;
      subFilterRow(simd_, bgrx + stride * (top + row), width, line + 1);
    }
    const std::size_t size = lineBytes * rows;
    const LiteralCode::Counts counts = sampleCounts(band_.data(), rows, lineBytes);
    const LiteralCode code(counts);
    const bool literals =
        coding_ == BandCoding::literals || (coding_ == BandCoding::chosen && isGrainy(counts, code));
    if (literals) {
      stream.addLiterals(code, band_.data(), size);
    } else if (!stream.addMatched(band_.data(), size)) {
      return {};
    }
  }
  writePng(width, height, stream.finish());
  return png_;
}

void PngEncoder::writePng(std::uint32_t width, std::uint32_t height, std::size_t compressedSize) {
  png_.assign(pngSignature.begin(), pngSignature.end());
  png_.reserve(compressedSize + compressedSize / maxChunkData * 12 + 64);
  // Width, height, 8 bits per channel, RGB, deflate, adaptive filtering, no interlace.
  std::array<std::uint8_t, 13> header = {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  appendChunk(png_, "IHDR", header.data(), header.size());
  for (std::size_t offset = 0; offset < compressedSize; offset += maxChunkData) {
    appendChunk(png_, "IDAT", compressed_.data() + offset, std::min(maxChunkData, compressedSize - offset));
  }
  appendChunk(png_, "IEND", nullptr, 0);
}

}  // namespace companion
