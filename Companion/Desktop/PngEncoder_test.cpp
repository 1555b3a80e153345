#include "Companion/Desktop/PngEncoder.h"

#include "Companion/Desktop/testing/PngDecoder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

namespace {

using companion::PngEncoder;
using companion::testing::decodePng;

struct Frame {
  std::uint32_t width, height;
  std::size_t stride;
  std::vector<std::uint8_t> bgrx;

  std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &bgrx[stride * y + 4 * x];
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }
};

// Noise with a smooth part, so that every predictor branch is taken; the pad
// byte holds garbage as on real servers.
Frame makeFrame(std::uint32_t width, std::uint32_t height, std::size_t padding, std::mt19937& random,
                bool allNoise = false) {
  Frame frame{width, height, std::size_t{width} * 4 + padding, {}};
  frame.bgrx.resize(frame.stride * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.bgrx[frame.stride * y + 4 * x];
      const bool smooth = !allNoise && (x / 5 + y / 3) % 2 == 0;
      for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(smooth ? x * 3 + y * 7 + c * 50 : random());
    }
  }
  return frame;
}

std::vector<std::uint8_t> bytesOf(const companion::PngPieces& png) { return png.joined(); }

std::size_t wrongPixels(const companion::testing::DecodedPng& decoded, const Frame& frame) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) wrong += decoded.pixel(x, y) != frame.rgb(x, y);
  }
  return wrong;
}

TEST(PngEncoder, WritesPixelsARealDecoderReadsBack) {
  struct Case {
    std::uint32_t width, height;
    std::size_t padding;
  };
  // One encoder for all: sizes that shrink and grow again must not see stale buffers.
  const Case cases[] = {{1, 1, 0},    {2, 3, 0},    {3, 1, 8},  {7, 5, 4},
                        {33, 17, 12}, {1920, 6, 0}, {5, 40, 0}, {640, 480, 64}};
  // Each way of deflating a band alone, and the encoder's own choice, which
  // mixes both in one stream on these half-smooth, half-noisy frames.
  const PngEncoder::BandCoding codings[] = {PngEncoder::BandCoding::chosen, PngEncoder::BandCoding::literals,
                                            PngEncoder::BandCoding::matched, PngEncoder::BandCoding::refined};
  PngEncoder encoder;
  std::mt19937 random(7);
  for (const PngEncoder::BandCoding coding : codings) {
    encoder.setBandCoding(coding);
    for (const Case& c : cases) {
      SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)) + ", " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + " padding " + std::to_string(c.padding));
      const Frame frame = makeFrame(c.width, c.height, c.padding, random);
      const auto decoded = decodePng(bytesOf(encoder.encode(frame.bgrx.data(), c.width, c.height, frame.stride)));
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->bitDepth, 8);
      EXPECT_EQ(decoded->colourType, 2);
      ASSERT_EQ(decoded->width, c.width);
      ASSERT_EQ(decoded->height, c.height);
      EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
    }
  }
}

// Bands of user-interface content and of grain, one above the other: the
// encoder takes each its own way, and string matching must not reach back into
// literal bands it never saw.
TEST(PngEncoder, AlternatingFlatAndGrainyBandsDecode) {
  constexpr std::uint32_t width = 800, height = 600;
  Frame frame{width, height, std::size_t{width} * 4, std::vector<std::uint8_t>(std::size_t{width} * 4 * height)};
  std::mt19937 random(5);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool grainy = (y / 160) % 2 == 1;  // a band of 54 rows falls wholly inside some
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.bgrx[frame.stride * y + 4 * x];
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(grainy ? x + c * 40 + random() % 48 : (x / 50 % 3 == 0 ? 30 * c : 250));
      }
      p[3] = static_cast<std::uint8_t>(random());
    }
  }
  PngEncoder encoder;
  const std::vector<std::uint8_t> png = bytesOf(encoder.encode(frame.bgrx.data(), width, height, frame.stride));
  const auto decoded = decodePng(png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
  // Bands with flat parts belong to string matching: literals would spend a bit
  // or more on every flat byte.
  encoder.setBandCoding(PngEncoder::BandCoding::matched);
  const std::size_t matchedOnly = encoder.encode(frame.bgrx.data(), width, height, frame.stride).size();
  EXPECT_LT(png.size(), matchedOnly * 105 / 100);

  // Refined flat bands between literal ones: zlib's history must not reach into them either.
  encoder.setBandCoding(PngEncoder::BandCoding::refined);
  const std::vector<std::uint8_t> refined = bytesOf(encoder.encode(frame.bgrx.data(), width, height, frame.stride));
  const auto decodedRefined = decodePng(refined);
  ASSERT_TRUE(decodedRefined.has_value());
  EXPECT_EQ(wrongPixels(*decodedRefined, frame), 0u);
}

// Interface-like content: flat panels, lines of "glyphs" repeated with small
// changes, the kind of screen on which harder compression pays.
Frame interfaceFrame(std::uint32_t width, std::uint32_t height) {
  Frame frame{width, height, std::size_t{width} * 4, std::vector<std::uint8_t>(std::size_t{width} * 4 * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.bgrx[frame.stride * y + 4 * x];
      const bool glyph = (y % 18) < 12 && (x % 9) < 6 && ((x / 9 * 7 + y / 18 * 3 + (x * y) % 5) % 4 != 0);
      const std::uint8_t shade = glyph ? 30 : (x < width / 4 ? 220 : 250);
      p[0] = shade;
      p[1] = shade;
      p[2] = static_cast<std::uint8_t>(glyph ? 30 : shade - 10);
      p[3] = 0;
    }
  }
  return frame;
}

TEST(PngEncoder, CompressesInterfacesHarderOnlyBeforeItsDeadline) {
  const Frame frame = interfaceFrame(1280, 720);
  PngEncoder encoder;
  const auto encode = [&] { return bytesOf(encoder.encode(frame.bgrx.data(), 1280, 720, frame.stride)); };
  const std::vector<std::uint8_t> quick = encode();
  encoder.setDeadline(platform::Deadline::after(-std::chrono::seconds(1)));
  EXPECT_TRUE(encode() == quick) << "past its deadline, the quick way";
  encoder.setDeadline(platform::Deadline::after(std::chrono::hours(1)));
  const std::vector<std::uint8_t> harder = encode();
  EXPECT_LT(harder.size(), quick.size() * 9 / 10);
  const auto decoded = decodePng(harder);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
}

// The filter byte of every row, read from the file's inflated image data.
std::vector<std::uint8_t> rowFilters(const std::vector<std::uint8_t>& png, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> compressed;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length =
        std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
    if (std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   "IDAT")) {
      const auto data = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
      compressed.insert(compressed.end(), data, data + static_cast<std::ptrdiff_t>(length));
    }
    at += length + 12;
  }
  const std::size_t lineBytes = std::size_t{width} * 3 + 1;
  std::vector<std::uint8_t> rows(lineBytes * height);
  uLongf size = static_cast<uLongf>(rows.size());
  if (uncompress(rows.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK) return {};
  std::vector<std::uint8_t> filters;
  for (std::uint32_t y = 0; y < height; ++y) filters.push_back(rows[lineBytes * y]);
  return filters;
}

// Exact repeats (text, icons, panels) are found best in the unfiltered pixels,
// smooth shading once Sub- or Up-filtered: each band gets what suits it.
TEST(PngEncoder, FiltersEachInterfaceBandTheWayThatCompressesIt) {
  constexpr std::uint32_t width = 1280, height = 720, textRows = 360;
  Frame frame = interfaceFrame(width, height);
  for (std::uint32_t y = textRows; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.bgrx[frame.stride * y + 4 * x];
      p[0] = static_cast<std::uint8_t>(x / 8);
      p[1] = static_cast<std::uint8_t>(y / 4);
      p[2] = 200;
    }
  }
  PngEncoder encoder;
  encoder.setBandCoding(PngEncoder::BandCoding::refined);
  const std::vector<std::uint8_t> png = bytesOf(encoder.encode(frame.bgrx.data(), width, height, frame.stride));
  const auto decoded = decodePng(png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
  const std::vector<std::uint8_t> filters = rowFilters(png, width, height);
  ASSERT_EQ(filters.size(), height);
  // Bands are a few dozen rows: leave out the one that holds both kinds.
  const std::size_t margin = 128 * 1024 / (width * 3 + 1);
  for (std::uint32_t y = 0; y + margin < textRows; ++y) EXPECT_EQ(filters[y], 0) << "row " << y;
  for (std::uint32_t y = textRows + margin; y < height; ++y) EXPECT_NE(filters[y], 0) << "row " << y;
}

// However the deadline falls, with bands deflated each of the ways and the
// level changing between bands of one part, the file holds the frame.
TEST(PngEncoder, AnyDeadlineGivesTheSamePixels) {
  constexpr std::uint32_t width = 1920, height = 1080;
  const Frame frame = interfaceFrame(width, height);
  PngEncoder encoder;
  for (const int milliseconds : {1, 4, 8, 12, 20, 30}) {
    SCOPED_TRACE(std::to_string(milliseconds) + " ms");
    encoder.setDeadline(platform::Deadline::after(std::chrono::milliseconds(milliseconds)));
    const auto decoded = decodePng(bytesOf(encoder.encode(frame.bgrx.data(), width, height, frame.stride)));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
  }
}

TEST(PngEncoder, KeepsEveryByteOfIncompressibleNoise) {
  std::mt19937 random(11);
  const Frame frame = makeFrame(700, 500, 0, random, true);
  PngEncoder encoder;
  const auto png = encoder.encode(frame.bgrx.data(), 700, 500, frame.stride);
  EXPECT_GT(png.size(), std::size_t{700} * 500 * 3);  // noise does not shrink
  const auto decoded = decodePng(bytesOf(png));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
}

TEST(PngEncoder, CompressesAFlatScreenToAFewKilobytes) {
  std::vector<std::uint8_t> bgrx(std::size_t{1920} * 1080 * 4, 0x5A);
  PngEncoder encoder;
  const auto png = encoder.encode(bgrx.data(), 1920, 1080, 1920 * 4);
  EXPECT_LT(png.size(), 64u * 1024);
  const auto decoded = decodePng(bytesOf(png));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->uniform(0, 0, 1920, 1080, 0x5A5A5A));
}

// Parts deflated on several threads make the same file as on one, for frames
// of one part and of many, a last part of a few rows, and each band coding.
TEST(PngEncoder, ThreadsMakeTheSameFileAsOneThread) {
  companion::WorkerPool oneThread(1), fourThreads(4);
  PngEncoder alone(oneThread), shared(fourThreads);
  std::mt19937 random(3);
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {{64, 48}, {1920, 1080}, {1280, 1001}, {3840, 600}};
  for (const PngEncoder::BandCoding coding : {PngEncoder::BandCoding::chosen, PngEncoder::BandCoding::literals,
                                              PngEncoder::BandCoding::matched, PngEncoder::BandCoding::refined}) {
    alone.setBandCoding(coding);
    shared.setBandCoding(coding);
    for (const Case& c : cases) {
      SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)) + ", " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      const Frame frame = makeFrame(c.width, c.height, 0, random);
      const std::vector<std::uint8_t> single =
          bytesOf(alone.encode(frame.bgrx.data(), c.width, c.height, frame.stride));
      const std::vector<std::uint8_t> threaded =
          bytesOf(shared.encode(frame.bgrx.data(), c.width, c.height, frame.stride));
      const auto decoded = decodePng(threaded);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(wrongPixels(*decoded, frame), 0u);
      EXPECT_TRUE(single == threaded);
    }
  }
}

// The sink gets the whole file in order while the parts are deflated, and a
// sink that fails makes the encoding fail.
TEST(PngEncoder, HandsThePiecesToTheSinkInOrder) {
  companion::WorkerPool pool(4);
  PngEncoder encoder(pool);
  std::mt19937 random(13);
  const Frame frame = makeFrame(1920, 1080, 0, random);
  std::vector<std::uint8_t> sunk;
  int calls = 0;
  const PngEncoder::Sink collect = [&](std::span<const std::uint8_t> piece) {
    sunk.insert(sunk.end(), piece.begin(), piece.end());
    ++calls;
    return true;
  };
  const std::vector<std::uint8_t> png = bytesOf(encoder.encode(frame.bgrx.data(), 1920, 1080, frame.stride, collect));
  EXPECT_GT(calls, 3);
  EXPECT_TRUE(sunk == png);
  const auto decoded = decodePng(sunk);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(wrongPixels(*decoded, frame), 0u);

  int offered = 0;
  const PngEncoder::Sink failing = [&](std::span<const std::uint8_t>) { return ++offered < 3; };
  EXPECT_TRUE(encoder.encode(frame.bgrx.data(), 1920, 1080, frame.stride, failing).empty());
  EXPECT_EQ(offered, 3) << "nothing more is offered once it failed";
}

// Rows that come in only when asked for, a stripe at a time, as from a grab
// in stripes; the rows not yet asked for hold other pixels, so that a part
// that read them early would make other bytes. Can give up after some rows.
class StripesOnRequest final : public companion::RowArrival {
 public:
  StripesOnRequest(const Frame& source, std::uint32_t rowsPerStripe, std::uint32_t failAfter = ~0u)
      : source_(source), filled_(source), rowsPerStripe_(rowsPerStripe), failAfter_(failAfter) {
    std::fill(filled_.bgrx.begin(), filled_.bgrx.end(), std::uint8_t{0xA5});
  }

  const std::uint8_t* pixels() const { return filled_.bgrx.data(); }

  bool awaitRows(std::uint32_t rows) override {
    const std::lock_guard lock(mutex_);
    asked_ = std::max(asked_, rows);
    while (arrived_ < rows) {
      if (arrived_ >= failAfter_) return false;
      const std::uint32_t end = std::min(source_.height, arrived_ + rowsPerStripe_);
      std::copy(source_.bgrx.begin() + static_cast<std::ptrdiff_t>(source_.stride * arrived_),
                source_.bgrx.begin() + static_cast<std::ptrdiff_t>(source_.stride * end),
                filled_.bgrx.begin() + static_cast<std::ptrdiff_t>(source_.stride * arrived_));
      arrived_ = end;
    }
    return true;
  }

  std::uint32_t asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  const Frame& source_;
  Frame filled_;
  const std::uint32_t rowsPerStripe_, failAfter_;
  mutable std::mutex mutex_;
  std::uint32_t arrived_ = 0, asked_ = 0;
};

// Rows that arrive while the image is encoded make the same file as the
// whole image at once, on one thread (each part waits for exactly its rows
// and the one above) and on four, with every band coding (the refined one
// reads the row above a part's first).
TEST(PngEncoder, RowsArrivingLateMakeTheSameFileAsAWholeImage) {
  companion::WorkerPool oneThread(1), fourThreads(4);
  std::mt19937 random(21);
  struct Case {
    std::uint32_t width, height, rowsPerStripe;
  };
  const Case cases[] = {{1920, 1080, 1}, {1920, 1080, 270}, {1280, 1001, 37}, {3840, 600, 600}, {64, 48, 5}};
  for (companion::WorkerPool* pool : {&oneThread, &fourThreads}) {
    PngEncoder whole(*pool), striped(*pool);
    for (const PngEncoder::BandCoding coding : {PngEncoder::BandCoding::chosen, PngEncoder::BandCoding::refined}) {
      whole.setBandCoding(coding);
      striped.setBandCoding(coding);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(pool->threads()) + " threads, coding " + std::to_string(static_cast<int>(coding)) +
                     ", " + std::to_string(c.width) + "x" + std::to_string(c.height) + " in stripes of " +
                     std::to_string(c.rowsPerStripe));
        const Frame frame = makeFrame(c.width, c.height, 0, random);
        const std::vector<std::uint8_t> expected =
            bytesOf(whole.encode(frame.bgrx.data(), c.width, c.height, frame.stride));
        StripesOnRequest stripes(frame, c.rowsPerStripe);
        const std::vector<std::uint8_t> late =
            bytesOf(striped.encode(stripes.pixels(), c.width, c.height, frame.stride, {}, &stripes));
        EXPECT_EQ(stripes.asked(), c.height);
        ASSERT_FALSE(late.empty());
        EXPECT_TRUE(late == expected);
      }
    }
  }
}

// Rows that never come make the encoding fail, on one thread and on four.
TEST(PngEncoder, RowsThatNeverArriveFailTheEncoding) {
  companion::WorkerPool oneThread(1), fourThreads(4);
  std::mt19937 random(23);
  const Frame frame = makeFrame(1920, 1080, 0, random);
  for (companion::WorkerPool* pool : {&oneThread, &fourThreads}) {
    PngEncoder encoder(*pool);
    StripesOnRequest stripes(frame, 100, 700);
    std::vector<std::uint8_t> sunk;
    const PngEncoder::Sink collect = [&](std::span<const std::uint8_t> piece) {
      sunk.insert(sunk.end(), piece.begin(), piece.end());
      return true;
    };
    EXPECT_TRUE(encoder.encode(stripes.pixels(), 1920, 1080, frame.stride, collect, &stripes).empty());
    EXPECT_FALSE(decodePng(sunk).has_value()) << "the sink never got a whole file";
  }
}

TEST(PngEncoder, EncodesAgainAfterGivingItsMemoryBack) {
  std::mt19937 random(9);
  const Frame frame = makeFrame(1000, 700, 0, random);
  PngEncoder encoder;
  const std::vector<std::uint8_t> before = bytesOf(encoder.encode(frame.bgrx.data(), 1000, 700, frame.stride));
  encoder.releaseMemory();
  EXPECT_TRUE(bytesOf(encoder.encode(frame.bgrx.data(), 1000, 700, frame.stride)) == before);
}

TEST(PngEncoder, GivesNothingForAnEmptyImage) {
  PngEncoder encoder;
  const std::uint8_t pixel[4] = {};
  EXPECT_TRUE(encoder.encode(pixel, 0, 1, 4).empty());
  EXPECT_TRUE(encoder.encode(pixel, 1, 0, 4).empty());
}

}  // namespace
