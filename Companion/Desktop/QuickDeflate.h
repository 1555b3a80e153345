#pragma once
// The quick way of the PNG encoder: string matching at the lowest effort, for
// bands that must be done fast, and the checksums of the file, each from the
// fastest library the build has. With ISA-L (SHOTLUX_ISAL, on where the
// library is found): its level 1 and its vectorised checksums. Without it
// (ISA-L is built for 64-bit architectures only): zlib's level 1 and
// checksums, which write valid streams of the same pixels, slower and a
// little larger (see docs/benchmarks.md).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace companion {

// CRC-32 of a PNG chunk and Adler-32 of the zlib stream, continuing `crc` or
// `adler` (0 and 1 to begin with).
std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t adler32Of(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

class QuickDeflate {
 public:
  QuickDeflate();
  ~QuickDeflate();
  QuickDeflate(QuickDeflate&&) noexcept;
  QuickDeflate& operator=(QuickDeflate&&) noexcept;

  // Forgets what was deflated before: the next bytes refer back to nothing,
  // as after other blocks that this deflater did not write.
  bool restart();

  // Appends raw deflate blocks of `data` to out[0, used), growing `out` as
  // needed, referring back to the bytes given since the last restart; they
  // end on a byte boundary and leave the stream open, so that any deflate
  // block may follow. False when the library failed.
  bool add(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t& used);

  // The size of `data` deflated on its own, to compare ways of filtering the
  // same rows; `size` when that failed.
  std::size_t trialSize(const std::uint8_t* data, std::size_t size);

 private:
  struct State;  // the library's streams, made at first use
  State& state();
  std::unique_ptr<State> state_;
};

}  // namespace companion
