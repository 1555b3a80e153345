// The quick way with ISA-L: level 1, a thirtieth of zlib's lazy matching's
// time and fast enough to judge filters with a trial.
#include "Companion/Desktop/QuickDeflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace companion {
namespace {

constexpr std::size_t maxOutput = 1u << 30;  // ISA-L counts in 32 bits

}  // namespace

std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

std::uint32_t adler32Of(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  return isal_adler32(adler, data, size);
}

// About 80 KiB each, with the level's buffer: not for the stack of every thread.
struct QuickDeflate::State {
  isal_zstream stream{};
  isal_zstream trial{};
  std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
  std::vector<std::uint8_t> trialOutput;

  void configure(isal_zstream& s) {
    s.level = 1;
    s.level_buf = levelBuffer.data();
    s.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    s.gzip_flag = IGZIP_DEFLATE;  // raw: the stream's header and checksum are the encoder's
  }
};

QuickDeflate::QuickDeflate() = default;
QuickDeflate::~QuickDeflate() = default;
QuickDeflate::QuickDeflate(QuickDeflate&&) noexcept = default;
QuickDeflate& QuickDeflate::operator=(QuickDeflate&&) noexcept = default;

QuickDeflate::State& QuickDeflate::state() {
  if (!state_) {
    state_ = std::make_unique<State>();
    isal_deflate_init(&state_->stream);
  }
  return *state_;
}

bool QuickDeflate::restart() {
  State& s = state();
  isal_deflate_reset(&s.stream);
  s.configure(s.stream);
  s.stream.flush = SYNC_FLUSH;  // every band ends on a byte boundary
  s.stream.end_of_stream = 0;
  return true;
}

bool QuickDeflate::add(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t& used) {
  isal_zstream& stream = state().stream;
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<std::uint32_t>(size);
  do {
    const std::size_t room = size + size / 8 + 1024;
    if (out.size() - used < room) out.resize(used + room);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<std::uint32_t>(std::min(out.size() - used, maxOutput));
    const std::uint32_t offered = stream.avail_out;
    if (isal_deflate(&stream) != COMP_OK) return false;
    used += offered - stream.avail_out;
  } while (stream.avail_in > 0 || stream.avail_out == 0);
  return true;
}

std::size_t QuickDeflate::trialSize(const std::uint8_t* data, std::size_t size) {
  State& s = state();
  isal_zstream& trial = s.trial;
  isal_deflate_stateless_init(&trial);
  s.configure(trial);
  s.trialOutput.resize(size + size / 8 + 1024);
  trial.end_of_stream = 1;
  trial.flush = NO_FLUSH;
  trial.next_in = const_cast<std::uint8_t*>(data);
  trial.avail_in = static_cast<std::uint32_t>(size);
  trial.next_out = s.trialOutput.data();
  trial.avail_out = static_cast<std::uint32_t>(s.trialOutput.size());
  if (isal_deflate_stateless(&trial) != COMP_OK) return size;
  return trial.total_out;
}

}  // namespace companion
