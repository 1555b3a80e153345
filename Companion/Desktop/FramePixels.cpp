/*
 * Turns a desktop's stored pixels into packed rows of blue, green, red, pad. Both toBgrx overloads
 * and encoderImage lead to convertInto, which sizes the frame and picks a path: moving whole
 * bytes, looking up a palette, or scaling masked channels through tables. Each path finds its rows
 * with sourceAt, so cropping and bottom-up order are settled in one place. The conversion does not
 * test the format itself; readable answers that beforehand.
 */
#include "Companion/Desktop/FramePixels.h"

#include <bit>
#include <cstring>
#include <optional>

namespace companion {
namespace {

constexpr int maxChannelBits = 16;

// Where blue, green, red and the fourth byte sit in a pixel whose channels
// are whole bytes, and its size; a three-byte pixel has no fourth.
struct ByteLayout {
  int blue, green, red, pad, bytes;

  bool operator==(const ByteLayout&) const = default;
};

constexpr ByteLayout encoderLayout{0, 1, 2, 3, 4};

// The byte of a pixel that holds the channel under `mask`, or -1 when the
// channel is not one whole byte.
int byteOf(std::uint32_t mask, const PixelFormat& format) {
  if (mask == 0) return -1;
  const int shift = std::countr_zero(mask);
  const int bytes = format.bitsPerPixel / 8;
  // A mask beyond the pixel's last byte is refused, such as 0xFF000000 in 24 bits. For 0xFF00 in
  // 32 bits the byte is 1 with the least significant first, and 4 - 1 - 1 = 2 with the most
  // significant first.
  if (shift % 8 != 0 || mask != 0xFFu << shift || shift / 8 >= bytes) return -1;
  return format.mostSignificantFirst ? bytes - 1 - shift / 8 : shift / 8;
}

// The layout of a format whose channels are three different whole bytes;
// nullopt for any other.
std::optional<ByteLayout> byteLayoutOf(const PixelFormat& format) {
  if (format.bitsPerPixel != 24 && format.bitsPerPixel != 32) return std::nullopt;
  const int blue = byteOf(format.blueMask, format);
  const int green = byteOf(format.greenMask, format);
  const int red = byteOf(format.redMask, format);
  if (blue < 0 || green < 0 || red < 0 || blue == green || green == red || blue == red) return std::nullopt;
  const int bytes = format.bitsPerPixel / 8;
  // The positions 0 to 3 add up to 6, so what is left over is the pad: with blue 3, green 2 and
  // red 1 it is 0.
  return ByteLayout{blue, green, red, bytes == 4 ? 0 + 1 + 2 + 3 - blue - green - red : -1, bytes};
}

bool contiguous(std::uint32_t mask) {
  // A run of ones shares no bit with itself plus one: 0x7E0 shifts to 0x3F, and 0x3F & 0x40 is 0.
  // The mask must not be zero, since that would shift by 32, which is undefined.
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

// One channel of a masked pixel value, scaled to 8 bits through a table.
struct Channel {
  int shift = 0;
  std::uint32_t top = 0;  // the largest value of the channel, and the mask below its shift
  std::vector<std::uint8_t> levels;

  // Members are initialised in the order declared, so top is ready when levels is sized from it.
  // The mask needs 1 to 16 bits: none would divide by zero, and 16 keep value * 255 inside 32
  // bits.
  explicit Channel(std::uint32_t mask)
      : shift(std::countr_zero(mask)), top((1u << std::popcount(mask)) - 1), levels(top + 1) {
    for (std::uint32_t value = 0; value <= top; ++value) {
      // Adding top / 2 rounds to the nearest level: with 5 bits, 16 becomes (4080 + 15) / 31 =
      // 132, and 31 becomes 255.
      levels[value] = static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    }
  }

  std::uint8_t of(std::uint32_t pixel) const { return levels[(pixel >> shift) & top]; }
};

// Where the frame's row `row` begins in the source, of pixels `bytes` long.
const std::uint8_t* sourceAt(const SourcePixels& source, const Rect& area, std::uint32_t row, std::size_t bytes) {
  const std::size_t seen = std::size_t(area.y) + row;
  // The source's height matters only when it is bottom-up: of 2 rows, the top one seen is stored
  // row 1.
  const std::size_t stored = source.bottomUp ? source.height - 1 - seen : seen;
  return source.data + stored * source.stride + std::size_t(area.x) * bytes;
}

void copyBytes(const SourcePixels& source, const Rect& area, const ByteLayout& at, Frame& frame) {
  const std::size_t rowBytes = std::size_t{area.width} * 4;
  for (std::uint32_t row = 0; row < area.height; ++row) {
    const std::uint8_t* from = sourceAt(source, area, row, std::size_t(at.bytes));
    std::uint8_t* to = frame.pixels.data() + row * rowBytes;
    if (at == encoderLayout) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (std::uint32_t column = 0; column < area.width; ++column, from += at.bytes, to += 4) {
      to[0] = from[at.blue];
      to[1] = from[at.green];
      to[2] = from[at.red];
      to[3] = at.pad >= 0 ? from[at.pad] : 0xFF;
    }
  }
}

template <int Bytes, bool MostSignificantFirst>
std::uint32_t valueAt(const std::uint8_t* pixel) {
  std::uint32_t value = 0;
  for (int i = 0; i < Bytes; ++i) {
    // Built byte by byte, the value depends neither on the host's byte order nor on alignment:
    // bytes 0x12, 0x34 give 0x1234 most significant first, else 0x3412.
    value |= std::uint32_t{pixel[i]} << (MostSignificantFirst ? (Bytes - 1 - i) * 8 : i * 8);
  }
  return value;
}

// Calls put(value, out) for every pixel value of the area and where its
// encoder pixel goes.
template <int Bytes, bool MostSignificantFirst, typename Put>
void decodeRows(const SourcePixels& source, const Rect& area, Frame& frame, const Put& put) {
  const std::size_t rowBytes = std::size_t{area.width} * 4;
  for (std::uint32_t row = 0; row < area.height; ++row) {
    const std::uint8_t* from = sourceAt(source, area, row, Bytes);
    std::uint8_t* to = frame.pixels.data() + row * rowBytes;
    for (std::uint32_t column = 0; column < area.width; ++column, from += Bytes, to += 4) {
      put(valueAt<Bytes, MostSignificantFirst>(from), to);
    }
  }
}

template <typename Put>
void decodeValues(const SourcePixels& source, const Rect& area, Frame& frame, const Put& put) {
  const bool swapped = source.format.mostSignificantFirst;
  switch (source.format.bitsPerPixel) {
    case 8: return decodeRows<1, false>(source, area, frame, put);
    case 16:
      return swapped ? decodeRows<2, true>(source, area, frame, put) : decodeRows<2, false>(source, area, frame, put);
    case 24:
      return swapped ? decodeRows<3, true>(source, area, frame, put) : decodeRows<3, false>(source, area, frame, put);
    case 32:
      return swapped ? decodeRows<4, true>(source, area, frame, put) : decodeRows<4, false>(source, area, frame, put);
  }
}

// Converts `area` of the source into `frame`, reusing its buffer.
void convertInto(const SourcePixels& source, const Rect& area, Frame& frame) {
  frame.width = area.width;
  frame.height = area.height;
  // A smaller size keeps the buffer's capacity, and old pixels need no clearing because the rows
  // are written over in full.
  frame.pixels.resize(std::size_t{area.width} * area.height * 4);
  const PixelFormat& format = source.format;
  if (const auto layout = byteLayoutOf(format)) return copyBytes(source, area, *layout, frame);
  if (format.isIndexed()) {
    static const Palette none;
    // With no palette each index lies beyond the end, and so shows black.
    const Palette& palette = source.palette != nullptr ? *source.palette : none;
    return decodeValues(source, area, frame, [&palette](std::uint32_t value, std::uint8_t* to) {
      static constexpr std::array<std::uint8_t, 4> black{};
      const auto& colour = value < palette.size() ? palette[value] : black;
      std::memcpy(to, colour.data(), 4);
    });
  }
  const Channel red(format.redMask), green(format.greenMask), blue(format.blueMask);
  decodeValues(source, area, frame, [&](std::uint32_t value, std::uint8_t* to) {
    to[0] = blue.of(value);
    to[1] = green.of(value);
    to[2] = red.of(value);
    to[3] = 0xFF;
  });
}

}  // namespace

bool readable(const PixelFormat& format) {
  const std::uint8_t bits = format.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (format.isIndexed()) return true;
  for (const std::uint32_t mask : {format.redMask, format.greenMask, format.blueMask}) {
    // A zero mask here means that only some channels have one, as three zero masks returned above.
    // Testing it first also keeps contiguous from shifting by 32.
    if (mask == 0 || std::popcount(mask) > maxChannelBits || !contiguous(mask)) return false;
  }
  return true;
}

// Compares places in memory, not fields, so mirrored masks read most significant byte first can
// match too.
bool isEncoderFormat(const PixelFormat& format) { return byteLayoutOf(format) == encoderLayout; }

Frame toBgrx(const std::uint8_t* source, std::size_t stride, const PixelFormat& format, const Rect& area,
             std::uint32_t sourceHeight, bool bottomUp) {
  Frame frame;
  toBgrx(frame, source, stride, format, area, sourceHeight, bottomUp);
  return frame;
}

void toBgrx(Frame& frame, const std::uint8_t* source, std::size_t stride, const PixelFormat& format, const Rect& area,
            std::uint32_t sourceHeight, bool bottomUp) {
  // Width is 0 because the conversion goes by the area's width and does not read the source's.
  convertInto({source, stride, format, 0, sourceHeight, bottomUp}, area, frame);
}

Image encoderImage(const SourcePixels& source, Frame& storage) {
  // An Image starts at its top row and has an unsigned stride, so a bottom-up source must be
  // converted. Otherwise the result points into the source, which has to outlive it, and storage
  // stays untouched.
  if (isEncoderFormat(source.format) && !source.bottomUp) {
    return {source.data, source.width, source.height, source.stride};
  }
  convertInto(source, {0, 0, source.width, source.height}, storage);
  return storage.image();
}

}  // namespace companion
