/*
 * Holds a rectangle with a signed origin and an unsigned size, and finds the overlap or the common
 * bounds of two. Both functions work out right and bottom edges, which are exclusive, in 64 bits,
 * because an origin plus a width can pass the 32-bit range.
 */
#pragma once
// Rectangles in root-window coordinates.

#include <algorithm>
#include <cstdint>

namespace companion {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  bool operator==(const Rect&) const = default;
};

// The part of `a` inside `b`; empty when they do not overlap.
inline Rect intersection(const Rect& a, const Rect& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  // Rectangles that only touch do not overlap: x 0 with width 10 against x 10 gives left 10 and
  // right 10.
  if (right <= left || bottom <= top) return {};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
          static_cast<std::uint32_t>(bottom - top)};
}

// The smallest rectangle around both; an empty one counts as none.
inline Rect boundingBox(const Rect& a, const Rect& b) {
  // Without these tests an empty rectangle at 0, 0 would stretch the box to the origin.
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const std::int64_t right = std::max<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::max<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
          static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace companion
