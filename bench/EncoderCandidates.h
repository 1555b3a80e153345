#pragma once
// The two halves of PNG encoding in the settings the companion could use, so
// that the benchmark shows why it uses the one it ships: a row filter that
// turns 32-bit BGRX pixels into PNG's filtered RGB scanlines, then a deflate
// library at a level. Plain scalar code: the numbers compare settings, the
// shipped encoder is measured on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class RowFilter : int { none = 0, sub = 1, up = 2, paeth = 4 };
// literals: the companion's Huffman-coded literal blocks, one per 128 KiB (the level is ignored).
enum class Deflater : int { isal = 0, libdeflate = 1, zlib = 2, literals = 3 };

const char* filterName(RowFilter filter);
const char* deflaterName(Deflater deflater);

// Each row: the filter byte, then the filtered RGB bytes (PNG's IDAT payload before deflate).
void filterRows(RowFilter filter, const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height,
                std::size_t stride, std::vector<std::uint8_t>& out);

// A zlib stream of `input` into `out` (grown as needed); returns its size, 0 on failure.
std::size_t deflateZlib(Deflater deflater, int level, const std::vector<std::uint8_t>& input,
                        std::vector<std::uint8_t>& out);

}  // namespace bench
