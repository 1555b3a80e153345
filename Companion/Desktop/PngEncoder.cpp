#include "Companion/Desktop/PngEncoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace companion {
namespace {

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t paethFilter = 4;
constexpr std::size_t maxChunkData = 1u << 30;    // the format allows 2^31 - 1
constexpr std::size_t maxDeflateInput = 1u << 30;  // ISA-L counts in 32 bits

// Eight channel values at a time, widened so that the predictor's sums cannot
// overflow; the compiler maps this to the target's vector unit.
typedef std::uint8_t Bytes8 __attribute__((vector_size(8)));
typedef std::int16_t Lanes8 __attribute__((vector_size(16)));

inline Lanes8 load8(const std::uint8_t* bytes) {
  Bytes8 loaded;
  std::memcpy(&loaded, bytes, sizeof loaded);
  return __builtin_convertvector(loaded, Lanes8);
}

inline Lanes8 absolute(Lanes8 value) { return value < 0 ? -value : value; }

inline int paethPredictor(int left, int above, int aboveLeft) {
  const int toLeft = std::abs(above - aboveLeft);
  const int toAbove = std::abs(left - aboveLeft);
  const int toAboveLeft = std::abs(left + above - 2 * aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return left;
  return toAbove <= toAboveLeft ? above : aboveLeft;
}

// Paeth residuals of one RGB row against the previous one (zeros above the first).
void paethRow(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above, std::uint8_t* __restrict out,
              std::size_t length) {
  constexpr std::size_t channels = 3;
  std::size_t i = 0;
  for (; i < channels && i < length; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  for (; i + 8 <= length; i += 8) {
    const Lanes8 left = load8(row + i - channels), up = load8(above + i), upLeft = load8(above + i - channels);
    const Lanes8 toLeft = absolute(up - upLeft), toAbove = absolute(left - upLeft),
                 toAboveLeft = absolute(left + up - upLeft - upLeft);
    const Lanes8 predicted =
        ((toLeft <= toAbove) & (toLeft <= toAboveLeft)) ? left : (toAbove <= toAboveLeft ? up : upLeft);
    const Bytes8 residual = __builtin_convertvector(load8(row + i) - predicted, Bytes8);
    std::memcpy(out + i, &residual, sizeof residual);
  }
  for (; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - channels], above[i], above[i - channels]));
  }
}

void bgrxToRgb(const std::uint8_t* __restrict bgrx, std::uint8_t* __restrict rgb, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    rgb[3 * x] = bgrx[4 * x + 2];
    rgb[3 * x + 1] = bgrx[4 * x + 1];
    rgb[3 * x + 2] = bgrx[4 * x];
  }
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

}  // namespace

PngEncoder::PngEncoder() : levelBuffer_(ISAL_DEF_LVL1_DEFAULT) {}

std::span<const std::uint8_t> PngEncoder::encode(const std::uint8_t* bgrx, std::uint32_t width,
                                                 std::uint32_t height, std::size_t stride) {
  if (width == 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  filter(bgrx, width, height, stride);
  if (!compress()) return {};
  writePng(width, height);
  return png_;
}

void PngEncoder::filter(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  const std::size_t rowBytes = std::size_t{width} * 3;
  filtered_.resize((rowBytes + 1) * height);
  previousRow_.assign(rowBytes, 0);
  currentRow_.resize(rowBytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = filtered_.data() + (rowBytes + 1) * y;
    bgrxToRgb(bgrx + stride * y, currentRow_.data(), width);
    out[0] = paethFilter;
    paethRow(currentRow_.data(), previousRow_.data(), out + 1, rowBytes);
    std::swap(previousRow_, currentRow_);
  }
}

bool PngEncoder::compress() {
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = levelBuffer_.data();
  stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;

  // Room for the usual case at once; grown only for nearly incompressible input.
  const std::size_t wanted = filtered_.size() + filtered_.size() / 16 + 1024;
  if (compressed_.size() < wanted) compressed_.resize(wanted);
  std::size_t consumed = 0;
  std::size_t produced = 0;
  stream.avail_in = 0;
  stream.avail_out = 0;
  while (stream.internal_state.state != ZSTATE_END) {
    if (stream.avail_in == 0 && consumed < filtered_.size()) {
      const std::size_t piece = std::min(filtered_.size() - consumed, maxDeflateInput);
      stream.next_in = filtered_.data() + consumed;
      stream.avail_in = static_cast<std::uint32_t>(piece);
      consumed += piece;
      stream.end_of_stream = consumed == filtered_.size() ? 1 : 0;
    }
    if (stream.avail_out == 0) {
      if (produced == compressed_.size()) compressed_.resize(compressed_.size() + compressed_.size() / 2);
      stream.next_out = compressed_.data() + produced;
      stream.avail_out = static_cast<std::uint32_t>(std::min(compressed_.size() - produced, maxDeflateInput));
    }
    const std::uint32_t roomBefore = stream.avail_out;
    if (isal_deflate(&stream) != COMP_OK) return false;
    produced += roomBefore - stream.avail_out;
  }
  compressedSize_ = produced;
  return true;
}

void PngEncoder::writePng(std::uint32_t width, std::uint32_t height) {
  png_.clear();
  png_.reserve(compressedSize_ + compressedSize_ / maxChunkData * 12 + 64);
  png_.insert(png_.end(), pngSignature.begin(), pngSignature.end());
  std::vector<std::uint8_t> header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  // 8 bits per channel, RGB, deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  appendChunk(png_, "IHDR", header.data(), header.size());
  for (std::size_t offset = 0; offset < compressedSize_; offset += maxChunkData) {
    appendChunk(png_, "IDAT", compressed_.data() + offset, std::min(maxChunkData, compressedSize_ - offset));
  }
  appendChunk(png_, "IEND", nullptr, 0);
}

}  // namespace companion
