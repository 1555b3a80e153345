#include "Companion/Desktop/LiteralBlocks.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace companion {
namespace {

constexpr int maxLiteralBits = 15, maxCodeLengthBits = 7;
constexpr int endOfBlock = 256;
// The order in which a dynamic block header lists the code-length code.
constexpr std::array<std::uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths for `counts` (zero: symbol unused), none longer than
// `limit`: counts are halved until the tree is shallow enough. Two queues, of
// leaves by weight and of joined nodes in the order made (which is by weight
// too), so that no heap is needed.
void huffmanLengths(std::span<const std::uint32_t> counts, int limit, std::span<std::uint8_t> lengths) {
  constexpr std::size_t maxSymbols = 257;
  std::array<std::uint64_t, maxSymbols> weights{};
  std::array<std::uint16_t, maxSymbols> leaves{};
  std::size_t used = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    weights[i] = counts[i];
    if (counts[i] > 0) leaves[used++] = static_cast<std::uint16_t>(i);
  }
  std::fill(lengths.begin(), lengths.end(), 0);
  if (used == 1) lengths[leaves[0]] = 1;  // one symbol still needs one bit
  if (used <= 1) return;
  for (;;) {
    std::sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(used),
              [&](std::uint16_t a, std::uint16_t b) { return weights[a] < weights[b]; });
    // Nodes 0..used-1 are the sorted leaves, used.. the joined ones.
    std::array<std::uint64_t, 2 * maxSymbols> weight{};
    std::array<std::uint16_t, 2 * maxSymbols> parent{};
    for (std::size_t i = 0; i < used; ++i) weight[i] = weights[leaves[i]];
    std::size_t nextLeaf = 0, nextJoined = used, made = used;
    const auto takeLightest = [&] {
      const bool leaf = nextLeaf < used && (nextJoined == made || weight[nextLeaf] <= weight[nextJoined]);
      return leaf ? nextLeaf++ : nextJoined++;
    };
    while (made < 2 * used - 1) {
      const std::size_t a = takeLightest(), b = takeLightest();
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = static_cast<std::uint16_t>(made);
      ++made;
    }
    // Depths from the root (the last node made) down: parents come after children.
    std::array<std::uint8_t, 2 * maxSymbols> depth{};
    int deepest = 0;
    for (std::size_t node = made - 1; node-- > 0;) {
      depth[node] = static_cast<std::uint8_t>(depth[parent[node]] + 1);
      if (node < used) deepest = std::max<int>(deepest, depth[node]);
    }
    if (deepest <= limit) {
      for (std::size_t i = 0; i < used; ++i) lengths[leaves[i]] = depth[i];
      return;
    }
    for (std::size_t i = 0; i < used; ++i) weights[leaves[i]] = std::max<std::uint64_t>(1, weights[leaves[i]] / 2);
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
