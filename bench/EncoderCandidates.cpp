/*
 * Reproduces PNG's pixel preparation and zlib compression in scalar form, so that settings can be
 * compared one at a time. filterRows writes the scanlines into a vector, and deflateZlib takes
 * that vector and hands it to the helper for the chosen library. The caller owns both buffers and
 * may pass them again, which saves allocations between runs. Zero stands for failure all the way
 * up, and the output vector is usually longer than the stream, so the returned size must be used,
 * not out.size().
 */
#include "bench/EncoderCandidates.h"

#include "Companion/Desktop/LiteralBlocks.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace bench {
namespace {

constexpr std::size_t channels = 3;

// With p = left + above - aboveLeft, the distance from p to left reduces to |above - aboveLeft|,
// and likewise for the others. For left 10, above 20, aboveLeft 12 the distances are 8, 2 and 6,
// so above is chosen. Ties must go to left, then above, because a PNG decoder repeats the same
// choice.
int paeth(int left, int above, int aboveLeft) {
  const int toLeft = std::abs(above - aboveLeft), toAbove = std::abs(left - aboveLeft),
            toAboveLeft = std::abs(left + above - 2 * aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return left;
  return toAbove <= toAboveLeft ? above : aboveLeft;
}

// Both rows must hold unfiltered bytes. Neighbours left of the first pixel count as 0, and the
// cast wraps modulo 256: 5 - 10 is stored as 251, which a decoder undoes by adding 10.
std::uint8_t filtered(RowFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i) {
  const int left = i >= channels ? row[i - channels] : 0;
  const int aboveLeft = i >= channels ? above[i - channels] : 0;
  switch (filter) {
    case RowFilter::none: return row[i];
    case RowFilter::sub: return static_cast<std::uint8_t>(row[i] - left);
    case RowFilter::up: return static_cast<std::uint8_t>(row[i] - above[i]);
    case RowFilter::paeth: return static_cast<std::uint8_t>(row[i] - paeth(left, above[i], aboveLeft));
  }
  return row[i];
}

// The level indexes the size table, so it must be 0 to 3. Level 0 needs no work buffer and gets a
// null pointer.
std::size_t isalZlib(int level, const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  static constexpr std::uint32_t levelBufferSizes[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                                       ISAL_DEF_LVL3_DEFAULT};
  std::vector<std::uint8_t> levelBuffer(levelBufferSizes[level]);
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = static_cast<std::uint32_t>(level);
  stream.level_buf = levelBuffer.empty() ? nullptr : levelBuffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<std::uint8_t*>(input.data());
  stream.avail_in = static_cast<std::uint32_t>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<std::uint32_t>(out.size());
  // The stateless call takes the whole input at once and does not return COMP_OK when the output
  // is too small.
  if (isal_deflate_stateless(&stream) != COMP_OK) return 0;
  return stream.total_out;
}

std::size_t libdeflateZlib(int level, const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!compressor) return 0;
  return libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), out.data(), out.size());
}

std::size_t zlibZlib(int level, const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  uLongf size = static_cast<uLongf>(out.size());
  if (compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), level) != Z_OK) return 0;
  return size;
}

// Writes the zlib framing by hand around one block per band. It relies on deflateZlib having sized
// the output, since the header goes in unchecked.
std::size_t literalsZlib(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  constexpr std::size_t band = 128 * 1024;
  // 0x78 means deflate with a 32 KiB window; 0x01 makes 0x7801 a multiple of 31, as the header
  // check demands.
  out[0] = 0x78;
  out[1] = 0x01;
  std::size_t used = 2;
  for (std::size_t offset = 0; offset < input.size(); offset += band) {
    const std::size_t size = std::min(band, input.size() - offset);
    // Counts are taken afresh for each band, so every block's code fits its own bytes.
    companion::LiteralCode::Counts counts{};
    for (std::size_t i = 0; i < size; ++i) ++counts[input[offset + i]];
    companion::LiteralCode(counts).appendBlock(input.data() + offset, size, out, used);
  }
  const std::uint32_t adler = isal_adler32(1, input.data(), input.size());
  // 03 00 is an empty final block with fixed codes, which closes the deflate data; the Adler-32 of
  // the uncompressed input follows, high byte first.
  const std::uint8_t ending[] = {0x03,
                                 0x00,
                                 static_cast<std::uint8_t>(adler >> 24),
                                 static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8),
                                 static_cast<std::uint8_t>(adler)};
  if (out.size() < used + sizeof ending) out.resize(used + sizeof ending);
  std::copy(std::begin(ending), std::end(ending), out.begin() + static_cast<std::ptrdiff_t>(used));
  return used + sizeof ending;
}

}  // namespace

const char* filterName(RowFilter filter) {
  switch (filter) {
    case RowFilter::none: return "none";
    case RowFilter::sub: return "sub";
    case RowFilter::up: return "up";
    case RowFilter::paeth: return "paeth";
  }
  return "?";
}

const char* deflaterName(Deflater deflater) {
  switch (deflater) {
    case Deflater::isal: return "isal";
    case Deflater::libdeflate: return "libdeflate";
    case Deflater::zlib: return "zlib";
    case Deflater::literals: return "literals";
  }
  return "?";
}

void filterRows(RowFilter filter, const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height,
                std::size_t stride, std::vector<std::uint8_t>& out) {
  const std::size_t rowBytes = std::size_t{width} * channels;
  out.resize((rowBytes + 1) * height);
  // The row above the first one counts as zeros, as PNG defines it.
  std::vector<std::uint8_t> above(rowBytes, 0), row(rowBytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* pixels = bgrx + stride * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Swaps blue and red and drops the fourth byte.
      row[3 * x] = pixels[4 * x + 2];
      row[3 * x + 1] = pixels[4 * x + 1];
      row[3 * x + 2] = pixels[4 * x];
    }
    std::uint8_t* line = out.data() + (rowBytes + 1) * y;
    // The enumerators carry PNG's own filter numbers, so the cast is the whole translation.
    line[0] = static_cast<std::uint8_t>(filter);
    for (std::size_t i = 0; i < rowBytes; ++i) line[1 + i] = filtered(filter, row.data(), above.data(), i);
    // Keeps the unfiltered row as the next reference; the older buffer is overwritten in the next
    // pass.
    above.swap(row);
  }
}

std::size_t deflateZlib(Deflater deflater, int level, const std::vector<std::uint8_t>& input,
                        std::vector<std::uint8_t>& out) {
  // Leaves room for input that does not shrink: 6,221,880 bytes of 1920x1080 scanlines give
  // 7,003,711.
  const std::size_t bound = input.size() + input.size() / 8 + 4096;
  if (out.size() < bound) out.resize(bound);
  switch (deflater) {
    case Deflater::isal: return isalZlib(level, input, out);
    case Deflater::libdeflate: return libdeflateZlib(level, input, out);
    case Deflater::zlib: return zlibZlib(level, input, out);
    case Deflater::literals: return literalsZlib(input, out);
  }
  return 0;
}

}  // namespace bench
