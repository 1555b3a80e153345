#include "Companion/Desktop/LiteralBlocks.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <span>

namespace companion {
namespace {

constexpr int maxLiteralBits = 15, maxCodeLengthBits = 7;
constexpr int endOfBlock = 256;
// The order in which a dynamic block header lists the code-length code.
constexpr std::array<std::uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths for `counts` (zero: symbol unused), none longer than
// `limit`: counts are halved until the tree is shallow enough.
void huffmanLengths(std::span<const std::uint32_t> counts, int limit, std::span<std::uint8_t> lengths) {
  std::vector<std::uint64_t> weights(counts.begin(), counts.end());
  for (;;) {
    std::fill(lengths.begin(), lengths.end(), 0);
    using Node = std::pair<std::uint64_t, int>;  // weight, index into parent
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    std::vector<int> parent(weights.size(), -1);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (weights[i] > 0) queue.emplace(weights[i], static_cast<int>(i));
    }
    if (queue.size() == 1) {  // one symbol still needs one bit
      lengths[static_cast<std::size_t>(queue.top().second)] = 1;
      return;
    }
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      const int joined = static_cast<int>(parent.size());
      parent.push_back(-1);
      parent[static_cast<std::size_t>(a.second)] = parent[static_cast<std::size_t>(b.second)] = joined;
      queue.emplace(a.first + b.first, joined);
    }
    int deepest = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (weights[i] == 0) continue;
      int depth = 0;
      for (int node = parent[i]; node >= 0; node = parent[static_cast<std::size_t>(node)]) ++depth;
      lengths[i] = static_cast<std::uint8_t>(depth);
      deepest = std::max(deepest, depth);
    }
    if (deepest <= limit) return;
    for (std::uint64_t& weight : weights) {
      if (weight > 0) weight = std::max<std::uint64_t>(1, weight / 2);
    }
  }
}

// Canonical codes for `lengths` (RFC 1951, 3.2.2), bit-reversed for sending.
void canonicalCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<int, maxLiteralBits + 1> perLength{};
  for (const std::uint8_t length : lengths) ++perLength[length];
  perLength[0] = 0;
  std::array<int, maxLiteralBits + 2> next{};
  for (int bits = 1, code = 0; bits <= maxLiteralBits; ++bits) {
    code = (code + perLength[static_cast<std::size_t>(bits - 1)]) << 1;
    next[static_cast<std::size_t>(bits)] = code;
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const int length = lengths[i];
    if (length == 0) continue;
    const int code = next[static_cast<std::size_t>(length)]++;
    int reversed = 0;
    for (int bit = 0; bit < length; ++bit) reversed |= ((code >> bit) & 1) << (length - 1 - bit);
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
}

// Deflate's bit order: least significant bit first. Whole bytes go out at
// once; `out` must have 8 bytes of room beyond what is written.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  void put(std::uint32_t code, int length) {
    bits_ |= std::uint64_t{code} << count_;
    count_ += length;
    drain();
  }

  // Three codes of up to 15 bits may go in between drains: with the 7 bits a
  // drain leaves, 52 of the 64 bits.
  void putUndrained(std::uint32_t code, int length) {
    bits_ |= std::uint64_t{code} << count_;
    count_ += length;
  }

  void drain() {
    std::memcpy(out_, &bits_, sizeof bits_);
    out_ += count_ / 8;
    bits_ >>= count_ & ~7;
    count_ &= 7;
  }

  std::uint8_t* alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
    return out_;
  }

 private:
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

}  // namespace

LiteralCode::LiteralCode(const Counts& counts) {
  // Every byte gets a code, seen in the sample or not.
  std::array<std::uint32_t, symbols> weights{};
  std::uint64_t sampled = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    weights[i] = counts[i] + 1;
    sampled += counts[i];
  }
  weights[endOfBlock] = 1;
  huffmanLengths(weights, maxLiteralBits, lengths_);
  canonicalCodes(lengths_, codes_);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) bits += std::uint64_t{counts[i]} * lengths_[i];
  bitsPerByte_ = sampled == 0 ? 8.0 : static_cast<double>(bits) / static_cast<double>(sampled);
}

void LiteralCode::appendBlock(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                              std::size_t& used) const {
  // Header and tail take under 300 bytes; no code is longer than 15 bits.
  const std::size_t room = used + size * maxLiteralBits / 8 + 512;
  if (out.size() < room) out.resize(room);
  BitWriter writer(out.data() + used);

  // The code lengths of the 257 literal codes and of one unused distance code
  // (a block of literals needs none), themselves in a Huffman code.
  std::array<std::uint8_t, symbols + 1> codeLengths{};
  std::copy(lengths_.begin(), lengths_.end(), codeLengths.begin());
  std::array<std::uint32_t, 19> lengthCounts{};
  for (const std::uint8_t length : codeLengths) ++lengthCounts[length];
  std::array<std::uint8_t, 19> lengthLengths{};
  std::array<std::uint16_t, 19> lengthCodes{};
  huffmanLengths(lengthCounts, maxCodeLengthBits, lengthLengths);
  canonicalCodes(lengthLengths, lengthCodes);
  int listed = 19;
  while (listed > 4 && lengthLengths[codeLengthOrder[static_cast<std::size_t>(listed - 1)]] == 0) --listed;

  writer.put(0b100, 3);  // not final; dynamic Huffman codes
  writer.put(symbols - 257, 5);
  writer.put(0, 5);  // one distance code
  writer.put(static_cast<std::uint32_t>(listed - 4), 4);
  for (int i = 0; i < listed; ++i) writer.put(lengthLengths[codeLengthOrder[static_cast<std::size_t>(i)]], 3);
  for (const std::uint8_t length : codeLengths) writer.put(lengthCodes[length], lengthLengths[length]);

  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    writer.putUndrained(codes_[data[i]], lengths_[data[i]]);
    writer.putUndrained(codes_[data[i + 1]], lengths_[data[i + 1]]);
    writer.putUndrained(codes_[data[i + 2]], lengths_[data[i + 2]]);
    writer.drain();
  }
  for (; i < size; ++i) writer.put(codes_[data[i]], lengths_[data[i]]);
  writer.put(codes_[endOfBlock], lengths_[endOfBlock]);

  writer.put(0, 3);  // an empty stored block: not final, no compression, then aligned LEN and NLEN
  std::uint8_t* end = writer.alignToByte();
  const std::uint8_t emptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(end, emptyStored, sizeof emptyStored);
  used = static_cast<std::size_t>(end + sizeof emptyStored - out.data());
}

}  // namespace companion
