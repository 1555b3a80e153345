/*
 * Cuts a rectangle of the global space into one piece for each output it overlaps, and joins the
 * images of those pieces into one picture. planRegion fixes where each piece lies on its output
 * and in the result; compose then expects one image per piece, in the same order. It asks
 * sharedDensity for the scale of the result and lets paste fill each piece's box, sampling when
 * image and box differ in size.
 */
#include "Companion/Wayland/RegionCapture.h"

#include <algorithm>
#include <cstring>

namespace companion::wayland {
namespace {

// The pixels per logical unit that every piece has, or 1 when they differ.
std::uint32_t sharedDensity(const RegionPlan& plan, const std::vector<Frame>& images) {
  std::uint32_t density = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const Rect& target = plan.pieces[i].target;
    const Frame& image = images[i];
    // Both sides must be the same whole multiple of the logical size: 20x20 pixels for a 10x10
    // target give 2, while a width of 15 leaves a remainder and ends in 1. The target's width must
    // not be zero.
    if (image.width % target.width != 0 || image.height != image.width / target.width * target.height) return 1;
    const std::uint32_t piece = image.width / target.width;
    if (density != 0 && piece != density) return 1;
    density = piece;
  }
  // Density is still 0 when the plan has no pieces; the result is then 1.
  return std::max<std::uint32_t>(density, 1);
}

// Copies `image` into the box at (x, y) of `width` by `height` pixels, sampling the nearest pixel.
void paste(const Frame& image, Frame& into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height) {
  const std::size_t stride = std::size_t{into.width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    // The product is taken in 64 bits so it cannot overflow. Shrinking 20 rows to 10, row 3 reads
    // source row 6.
    const std::uint32_t sourceRow = static_cast<std::uint32_t>(std::uint64_t{row} * image.height / height);
    const std::uint8_t* source = image.pixels.data() + std::size_t{sourceRow} * image.width * 4;
    std::uint8_t* target = into.pixels.data() + (y + row) * stride + std::size_t{x} * 4;
    // With equal widths the row is copied whole; rows can still be skipped or repeated when the
    // heights differ.
    if (width == image.width) {
      std::memcpy(target, source, std::size_t{width} * 4);
      continue;
    }
    for (std::uint32_t column = 0; column < width; ++column) {
      const auto sourceColumn = static_cast<std::uint32_t>(std::uint64_t{column} * image.width / width);
      std::memcpy(target + std::size_t{column} * 4, source + std::size_t{sourceColumn} * 4, 4);
    }
  }
}

}  // namespace

RegionPlan planRegion(const Rect& area, const std::vector<Rect>& outputAreas) {
  RegionPlan plan;
  std::vector<std::pair<std::size_t, Rect>> parts;
  for (std::size_t i = 0; i < outputAreas.size(); ++i) {
    const Rect part = intersection(area, outputAreas[i]);
    if (part.empty()) continue;
    parts.emplace_back(i, part);
    plan.bounds = boundingBox(plan.bounds, part);
  }
  // Needs a second pass, since targets count from the corner of the bounds, which is final only
  // after the last part. For the area (90, 10) of 20x10 over two outputs 100 wide, the second
  // piece starts at local x 0 and target x 10.
  for (const auto& [output, part] : parts) {
    const Rect& where = outputAreas[output];
    plan.pieces.push_back({output,
                           {part.x - where.x, part.y - where.y, part.width, part.height},
                           {part.x - plan.bounds.x, part.y - plan.bounds.y, part.width, part.height}});
  }
  return plan;
}

Frame compose(const RegionPlan& plan, const std::vector<Frame>& images) {
  const std::uint32_t density = sharedDensity(plan, images);
  Frame composed;
  composed.width = plan.bounds.width * density;
  composed.height = plan.bounds.height * density;
  composed.pixels.assign(std::size_t{composed.width} * 4 * composed.height, 0);
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const Rect& target = plan.pieces[i].target;
    paste(images[i], composed, static_cast<std::uint32_t>(target.x) * density,
          static_cast<std::uint32_t>(target.y) * density, target.width * density, target.height * density);
  }
  return composed;
}

}  // namespace companion::wayland
