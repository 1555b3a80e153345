#pragma once
// Deflate blocks of literals only, in a Huffman code made for the data. On
// the residuals of a grainy picture (a photograph) string matching finds
// almost nothing, so these blocks are as small as a matching compressor's and
// several times faster to make.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace companion {

class LiteralCode {
 public:
  using Counts = std::array<std::uint32_t, 256>;

  // A code for every byte value and the end of a block, shaped by `counts`:
  // how often each byte occurs in a sample of the data to be coded.
  explicit LiteralCode(const Counts& counts);

  // What the sample costs in this code, in bits per byte.
  double bitsPerByte() const { return bitsPerByte_; }

  // Appends a non-final block holding `data` to out[0, used), growing `out` as
  // needed, and ends on a byte boundary (with an empty stored block), so that
  // any other deflate block may follow.
  void appendBlock(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t& used) const;

 private:
  static constexpr int symbols = 257;  // bytes and the end of block
  std::array<std::uint8_t, symbols> lengths_{};
  std::array<std::uint16_t, symbols> codes_{};  // bit-reversed, as deflate sends them
  double bitsPerByte_ = 0;
};

}  // namespace companion
