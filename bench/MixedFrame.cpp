/*
 * Paints a desktop back to front onto one canvas: wallpaper, bottom panel, then three overlapping
 * windows, each covering what lies beneath. The windows are built from filled rectangles, icons
 * and text lines, and text comes down to blended glyph cells. All variety comes from an integer
 * hash of small seeds, with no random state, so changing a seed or multiplier changes the picture
 * and makes sizes measured earlier incomparable.
 */
#include "bench/MixedFrame.h"

#include <algorithm>

namespace bench {
namespace {

// Owns the pixels and does the clipping, so the drawing functions may pass coordinates beyond the
// edges. at() itself checks nothing and relies on its callers for that.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height) {}

  void fill(int x, int y, int w, int h, std::uint32_t rgb) {
    for (int row = std::max(0, y); row < std::min(height_, y + h); ++row) {
      for (int col = std::max(0, x); col < std::min(width_, x + w); ++col) at(col, row) = rgb;
    }
  }

  // A mix of `rgb` into what is there, `weight` of 255.
  void blend(int x, int y, std::uint32_t rgb, int weight) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint32_t& pixel = at(x, y);
    std::uint32_t mixed = 0;
    // Works on one channel at a time in signed arithmetic, because the difference may be negative:
    // 200 towards 0 at weight 120 gives 200 - 94 = 106. Weights from 0 to 255 keep the result
    // between the two colours, so no channel spills into the next.
    for (int shift = 0; shift < 24; shift += 8) {
      const int from = static_cast<int>((pixel >> shift) & 0xff), to = static_cast<int>((rgb >> shift) & 0xff);
      mixed |= static_cast<std::uint32_t>(from + (to - from) * weight / 255) << shift;
    }
    pixel = mixed;
  }

  // Moves the pixels out, so it has to be the last call on a canvas.
  std::vector<std::uint32_t> take() { return std::move(pixels_); }

 private:
  std::uint32_t& at(int x, int y) { return pixels_[std::size_t(y) * width_ + x]; }
  int width_, height_;
  std::vector<std::uint32_t> pixels_;
};

// Unsigned overflow wraps by definition, which keeps the result equal on all machines. The steps
// are reversible, so different inputs never collide, and 0 maps to 0.
std::uint32_t hash(std::uint32_t value) {
  value ^= value >> 16;
  value *= 0x7feb352dU;
  value ^= value >> 15;
  value *= 0x846ca68bU;
  value ^= value >> 16;
  return value;
}

// A 7x11 glyph from a small alphabet (so that glyphs repeat, as letters do),
// with grey edge pixels where a font would be anti-aliased.
void drawGlyph(Canvas& canvas, int x, int y, std::uint32_t letter, std::uint32_t rgb) {
  for (int row = 0; row < 11; ++row) {
    for (int col = 0; col < 7; ++col) {
      // The 77 cells of a glyph are fewer than 131, so neighbouring letters do not share hash
      // inputs.
      const std::uint32_t bits = hash(letter * 131 + static_cast<std::uint32_t>(row * 7 + col));
      if (bits % 3 == 0)
        canvas.blend(x + col, y + row, rgb, 255);
      else if (bits % 7 == 1)
        canvas.blend(x + col, y + row, rgb, 96);
    }
  }
}

void drawText(Canvas& canvas, int x, int y, int width, std::uint32_t seed, std::uint32_t rgb) {
  int cursor = x;
  // A letter takes 7 columns and a gap, so a width of 80 holds at most 10 and one below 8 draws
  // nothing. n also advances on spaces, which gives the next step a new hash.
  for (std::uint32_t n = 0; cursor + 8 <= x + width; ++n) {
    const std::uint32_t bits = hash(seed * 7919 + n);
    if (bits % 6 == 0) {
      cursor += 5;  // a space
      continue;
    }
    drawGlyph(canvas, cursor, y, bits % 40, rgb);
    cursor += 8;
  }
}

void drawIcon(Canvas& canvas, int x, int y, std::uint32_t seed) {
  const std::uint32_t colour = hash(seed) & 0xffffff;
  canvas.fill(x, y, 24, 24, colour);
  for (int i = 0; i < 24; ++i) {
    canvas.blend(x + i, y + i, 0xffffff, 160);  // a highlight across it
    canvas.blend(x + i, y + 23, 0x000000, 120);
  }
}

void drawWindow(Canvas& canvas, int x, int y, int w, int h, std::uint32_t seed) {
  // One pixel larger on each side; the later fills cover all but this rim.
  canvas.fill(x - 1, y - 1, w + 2, h + 2, 0x303030);  // border
  for (int row = 0; row < 28; ++row) {                // title bar: a vertical gradient
    const std::uint32_t shade = static_cast<std::uint32_t>(0x50 + row * 2);
    canvas.fill(x, y + row, w, 1, shade << 16 | shade << 8 | (shade + 0x30));
  }
  drawText(canvas, x + 10, y + 8, std::min(w / 2, 300), seed, 0xffffff);
  // Placed from the right: a 10 pixel margin, then 14 pixel squares with 8 between them.
  for (int b = 0; b < 3; ++b) canvas.fill(x + w - 24 - 22 * b, y + 7, 14, 14, 0xe0e0e0);
  canvas.fill(x, y + 28, w, 30, 0xececec);  // toolbar with buttons
  for (int b = 0; b < 6; ++b) drawIcon(canvas, x + 8 + 32 * b, y + 31, seed * 17 + static_cast<std::uint32_t>(b));
  const int sidebar = w / 5;
  canvas.fill(x, y + 58, sidebar, h - 58, 0xf4f4f8);
  // The condition keeps a row's text, which ends 75 + 22 * row below the window's top, clear of
  // the bottom edge.
  for (int row = 0; y + 62 + 22 * row + 16 < y + h; ++row) {
    if (row == 3) canvas.fill(x, y + 60 + 22 * row, sidebar, 20, 0x3874d8);  // the selected entry
    drawText(canvas, x + 8, y + 64 + 22 * row, sidebar - 16, seed * 31 + static_cast<std::uint32_t>(row),
             row == 3 ? 0xffffff : 0x202020);
  }
  canvas.fill(x + sidebar, y + 58, w - sidebar, h - 58, 0xffffff);  // the document
  for (int line = 0; y + 70 + 16 * line + 11 < y + h; ++line) {
    const std::uint32_t bits = hash(seed * 977 + static_cast<std::uint32_t>(line));
    if (bits % 9 == 0) continue;  // a paragraph break
    // Between 60 and 100 percent of the column, which has 20 pixels of margin on both sides. A 960
    // wide window has a 192 sidebar and a 728 column, so its shortest line is 436.
    const int length = (w - sidebar - 40) * static_cast<int>(60 + bits % 41) / 100;
    drawText(canvas, x + sidebar + 20, y + 70 + 16 * line, length, bits, line % 11 == 0 ? 0x1a4fa0 : 0x222222);
  }
}

}  // namespace

std::vector<std::uint32_t> mixedFrame(int width, int height) {
  Canvas canvas(width, height);
  for (int row = 0; row < height; ++row) {  // wallpaper: a slow gradient in bands
    // Integer division makes the bands: at height 1080 the shade grows by one about every 17 rows,
    // from 0x30 to 0x6f, and blue stays below 0x100.
    const std::uint32_t shade = static_cast<std::uint32_t>(0x30 + row * 0x40 / std::max(1, height));
    canvas.fill(0, row, width, 1, shade << 8 | (shade + 0x40));
  }
  canvas.fill(0, height - 32, width, 32, 0x202428);  // a panel along the bottom
  for (int i = 0; i < 12; ++i) drawIcon(canvas, 8 + 32 * i, height - 28, 900 + static_cast<std::uint32_t>(i));
  drawText(canvas, width - 90, height - 22, 80, 5, 0xdddddd);
  struct Placement {
    int x, y, w, h;
  };
  // Sizes follow the frame, and the order is the stacking order. At 1920x1080 the first window is
  // 960x720 at (96, 67) and the second starts at (768, 216), over its right part.
  const Placement windows[] = {{width / 20, height / 16, width / 2, height * 2 / 3},
                               {width * 2 / 5, height / 5, width / 2, height / 2},
                               {width * 3 / 5, height / 2, width / 3, height / 3}};
  std::uint32_t seed = 1;
  for (const Placement& p : windows) drawWindow(canvas, p.x, p.y, p.w, p.h, seed++);
  return canvas.take();
}

}  // namespace bench
