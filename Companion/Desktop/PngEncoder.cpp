#include "Companion/Desktop/PngEncoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr std::size_t maxDeflateOutput = 1u << 30;  // ISA-L counts in 32 bits

inline int paethPredictor(int left, int above, int aboveLeft) {
  const int toLeft = std::abs(above - aboveLeft);
  const int toAbove = std::abs(left - aboveLeft);
  const int toAboveLeft = std::abs(left + above - 2 * aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return left;
  return toAbove <= toAboveLeft ? above : aboveLeft;
}

#if defined(__SSE2__)
inline __m128i absolute(__m128i value) { return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value)); }

// paethPredictor for eight 16-bit lanes at once.
inline __m128i paethPredictor(__m128i left, __m128i above, __m128i aboveLeft) {
  const __m128i toLeft = absolute(_mm_sub_epi16(above, aboveLeft));
  const __m128i toAbove = absolute(_mm_sub_epi16(left, aboveLeft));
  const __m128i toAboveLeft = absolute(_mm_sub_epi16(_mm_add_epi16(left, above), _mm_add_epi16(aboveLeft, aboveLeft)));
  const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(toLeft, toAbove), _mm_cmpgt_epi16(toLeft, toAboveLeft));
  const __m128i takeAboveLeft = _mm_cmpgt_epi16(toAbove, toAboveLeft);
  const __m128i otherwise =
      _mm_or_si128(_mm_and_si128(takeAboveLeft, aboveLeft), _mm_andnot_si128(takeAboveLeft, above));
  return _mm_or_si128(_mm_and_si128(notLeft, otherwise), _mm_andnot_si128(notLeft, left));
}

// Residuals of 16 bytes, widened to 16 bits so that the sums cannot overflow.
inline void paeth16(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out) {
  constexpr int channels = 3;
  const __m128i zero = _mm_setzero_si128();
  const auto load = [](const std::uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); };
  const __m128i left = load(row - channels), up = load(above), upLeft = load(above - channels), value = load(row);
  const __m128i low = _mm_sub_epi16(
      _mm_unpacklo_epi8(value, zero),
      paethPredictor(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(upLeft, zero)));
  const __m128i high = _mm_sub_epi16(
      _mm_unpackhi_epi8(value, zero),
      paethPredictor(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(upLeft, zero)));
  // Residuals are taken modulo 256: keep the low bytes, then pack without saturating.
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm_and_si128(low, byteMask), _mm_and_si128(high, byteMask)));
}
#endif

// Paeth residuals of one RGB row against the previous one (zeros above the first).
void paethRow(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above, std::uint8_t* __restrict out,
              std::size_t length) {
  constexpr std::size_t channels = 3;
  std::size_t i = 0;
  for (; i < channels && i < length; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
#if defined(__SSE2__)
  for (; i + 16 <= length; i += 16) paeth16(row + i, above + i, out + i);
#endif
  for (; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - channels], above[i], above[i - channels]));
  }
}

void bgrxToRgb(const std::uint8_t* __restrict bgrx, std::uint8_t* __restrict rgb, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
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

// Deflates the filtered rows band by band as they are made, into a zlib stream.
class Deflater {
 public:
  Deflater(std::vector<std::uint8_t>& levelBuffer, std::vector<std::uint8_t>& out, std::size_t inputSize)
      : out_(out) {
    isal_deflate_init(&stream_);
    stream_.level = 1;
    stream_.level_buf = levelBuffer.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    stream_.gzip_flag = IGZIP_ZLIB;
    stream_.flush = NO_FLUSH;
    stream_.avail_out = 0;
    // Room for a busy screen at once; grown (and then kept) for photographs and noise.
    const std::size_t room = inputSize / 3 + 64 * 1024;
    if (out_.size() < room) out_.resize(room);
  }

  bool add(const std::uint8_t* data, std::size_t size, bool last) {
    stream_.next_in = const_cast<std::uint8_t*>(data);
    stream_.avail_in = static_cast<std::uint32_t>(size);
    stream_.end_of_stream = last ? 1 : 0;
    while (stream_.avail_in > 0 || (last && stream_.internal_state.state != ZSTATE_END)) {
      if (stream_.avail_out == 0) {
        if (produced_ == out_.size()) out_.resize(out_.size() + out_.size() / 2);  // keeps what was written
        stream_.next_out = out_.data() + produced_;
        stream_.avail_out = static_cast<std::uint32_t>(std::min(out_.size() - produced_, maxDeflateOutput));
      }
      const std::uint32_t room = stream_.avail_out;
      if (isal_deflate(&stream_) != COMP_OK) return false;
      produced_ += room - stream_.avail_out;
    }
    return true;
  }

  std::size_t size() const { return produced_; }

 private:
  isal_zstream stream_;
  std::vector<std::uint8_t>& out_;
  std::size_t produced_ = 0;
};

}  // namespace

PngEncoder::PngEncoder() : levelBuffer_(ISAL_DEF_LVL1_DEFAULT) {}

std::span<const std::uint8_t> PngEncoder::encode(const std::uint8_t* bgrx, std::uint32_t width,
                                                 std::uint32_t height, std::size_t stride) {
  // Bands stay in the cache between filtering and deflating them.
  constexpr std::size_t bandBytes = 128 * 1024;
  const std::size_t rowBytes = std::size_t{width} * 3;
  if (width == 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  const std::size_t rowsPerBand = std::max<std::size_t>(1, bandBytes / (rowBytes + 1));
  band_.resize(rowsPerBand * (rowBytes + 1));
  previousRow_.assign(rowBytes, 0);
  currentRow_.resize(rowBytes);
  Deflater deflater(levelBuffer_, compressed_, (rowBytes + 1) * height);
  for (std::size_t top = 0; top < height; top += rowsPerBand) {
    const std::size_t rows = std::min<std::size_t>(rowsPerBand, height - top);
    for (std::size_t row = 0; row < rows; ++row) {
      filterRow(bgrx + stride * (top + row), width, band_.data() + (rowBytes + 1) * row);
    }
    if (!deflater.add(band_.data(), (rowBytes + 1) * rows, top + rows == height)) return {};
  }
  writePng(width, height, deflater.size());
  return png_;
}

void PngEncoder::filterRow(const std::uint8_t* bgrx, std::uint32_t width, std::uint8_t* out) {
  bgrxToRgb(bgrx, currentRow_.data(), width);
  out[0] = paethFilter;
  paethRow(currentRow_.data(), previousRow_.data(), out + 1, currentRow_.size());
  std::swap(previousRow_, currentRow_);
}

void PngEncoder::writePng(std::uint32_t width, std::uint32_t height, std::size_t compressedSize) {
  png_.clear();
  png_.reserve(compressedSize + compressedSize / maxChunkData * 12 + 64);
  png_.insert(png_.end(), pngSignature.begin(), pngSignature.end());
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
