// The quick way without ISA-L: zlib's level 1 (its greedy matching), several
// times slower than ISA-L's on screen contents, and its checksums.
#include "Companion/Desktop/QuickDeflate.h"
#include "Companion/Desktop/RawDeflateStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace companion {
namespace {

// Deflates bands with two level 1 zlib streams, made together at first use. One carries its window
// from one add to the next until restart, so later bands can refer back to earlier ones; the other
// only measures trial sizes, so a trial leaves that window untouched. Both run through one loop
// that grows the output as needed.
constexpr std::size_t maxChunk = std::numeric_limits<uInt>::max();  // zlib counts in its uInt

// Feeds all of `data` to `stream` with `flush`, appending its output to out[0, used).
bool deflateAll(z_stream& stream, const std::uint8_t* data, std::size_t size, int flush, std::vector<std::uint8_t>& out,
                std::size_t& used) {
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  int status = Z_OK;
  do {
    // Checked anew each round, so deflate has space to write: 8000 bytes of input ask for 8000 +
    // 1000 + 1024 = 10024.
    const std::size_t room = size + size / 8 + 1024;
    if (out.size() - used < room) out.resize(used + room);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(std::min(out.size() - used, maxChunk));
    const uInt offered = stream.avail_out;
    status = deflate(&stream, flush);
    // Z_BUF_ERROR may pass: after output that fitted exactly, the extra round finds nothing left
    // to write and ends the loop.
    if (status == Z_STREAM_ERROR) return false;
    used += offered - stream.avail_out;
  } while (stream.avail_in > 0 || stream.avail_out == 0);
  return flush != Z_FINISH || status == Z_STREAM_END;
}

}  // namespace

std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

std::uint32_t adler32Of(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(adler32_z(adler, data, size));
}

struct QuickDeflate::State {
  // Level 1: zlib's greedy matching.
  RawDeflateStream stream = newRawDeflateStream(1);
  RawDeflateStream trial = newRawDeflateStream(1);
  std::vector<std::uint8_t> trialOutput;
};

QuickDeflate::QuickDeflate() = default;
// Defaulted here because unique_ptr must see State complete to delete it.
QuickDeflate::~QuickDeflate() = default;
QuickDeflate::QuickDeflate(QuickDeflate&&) noexcept = default;
QuickDeflate& QuickDeflate::operator=(QuickDeflate&&) noexcept = default;

QuickDeflate::State& QuickDeflate::state() {
  if (!state_) state_ = std::make_unique<State>();
  return *state_;
}

bool QuickDeflate::restart() {
  State& s = state();
  // Keeps the level and the allocated memory; a stream zlib could not make stays null and fails
  // here.
  return s.stream && deflateReset(s.stream.get()) == Z_OK;
}

bool QuickDeflate::add(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t& used) {
  State& s = state();
  // Z_SYNC_FLUSH ends on a byte boundary without a final block.
  return s.stream && deflateAll(*s.stream, data, size, Z_SYNC_FLUSH, out, used);
}

std::size_t QuickDeflate::trialSize(const std::uint8_t* data, std::size_t size) {
  State& s = state();
  if (!s.trial || deflateReset(s.trial.get()) != Z_OK) return size;
  // Overwrites the last trial's output, reusing its buffer.
  std::size_t used = 0;
  if (!deflateAll(*s.trial, data, size, Z_FINISH, s.trialOutput, used)) return size;
  return used;
}

}  // namespace companion
