#include "Companion/Desktop/Downscale.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace companion {
namespace {

// Both directions are measured in a common unit: with `source` pixels
// going into `target` ones, a source pixel is `target` units long and a
// target pixel `source` units. A source pixel, never longer than a target
// one, overlaps one target pixel or two neighbours.
struct Share {
  std::uint32_t target = 0;  // the first target pixel it falls in
  std::uint32_t first = 0;   // units inside that one; the rest go to the next
};

std::vector<Share> sharesAlong(std::uint32_t source, std::uint32_t target) {
  std::vector<Share> shares(source);
  for (std::uint32_t i = 0; i < source; ++i) {
    const std::uint64_t start = std::uint64_t{i} * target;
    const auto index = static_cast<std::uint32_t>(start / source);
    const std::uint64_t boundary = std::uint64_t{index + 1} * source;
    const std::uint64_t inside = std::min<std::uint64_t>(target, boundary - start);
    shares[i] = {index, static_cast<std::uint32_t>(inside)};
  }
  return shares;
}

// Rows at a time that one task averages: enough to keep the threads' turns
// few, small enough that the bands spread over every thread.
constexpr std::uint32_t bandRows = 16;

struct Plan {
  const Image& source;
  ImageSize size;
  std::vector<Share> columns;
  std::vector<Share> rows;
};

// Target rows [top, bottom): every source row that overlaps them, weighted
// in both directions, summed per channel, then divided by the whole
// weight of a target pixel.
bool averageBand(const Plan& plan, std::uint32_t top, std::uint32_t bottom, std::uint8_t* out) {
  const std::uint32_t width = plan.size.width;
  const std::uint32_t sourceWidth = plan.source.width;
  const std::uint32_t sourceHeight = plan.source.height;
  const std::uint64_t rowUnits = plan.size.height;  // a source row's height
  const std::uint64_t columnUnits = width;          // a source column's width
  const std::uint64_t whole = std::uint64_t{sourceWidth} * sourceHeight;

  const auto firstRow = static_cast<std::uint32_t>(std::uint64_t{top} * sourceHeight / plan.size.height);
  const auto endRow = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      sourceHeight, (std::uint64_t{bottom} * sourceHeight + plan.size.height - 1) / plan.size.height));
  if (plan.source.arrival != nullptr && !plan.source.arrival->awaitRows(endRow)) return false;

  // One extra column takes the second share of a source pixel at the far
  // edge, which is always zero, without a test.
  const std::size_t stride = (std::size_t{width} + 1) * 3;
  std::vector<std::uint64_t> sums(stride * (bottom - top), 0);
  for (std::uint32_t row = firstRow; row < endRow; ++row) {
    const Share vertical = plan.rows[row];
    const std::uint8_t* pixel = plan.source.pixels + plan.source.stride * row;
    for (std::uint32_t part = 0; part < 2; ++part) {
      const std::uint32_t target = vertical.target + part;
      const std::uint64_t rowWeight = part == 0 ? vertical.first : rowUnits - vertical.first;
      if (rowWeight == 0 || target < top || target >= bottom) continue;
      std::uint64_t* line = sums.data() + stride * (target - top);
      for (std::uint32_t column = 0; column < sourceWidth; ++column) {
        const Share horizontal = plan.columns[column];
        const std::uint64_t near = rowWeight * horizontal.first;
        const std::uint64_t far = rowWeight * (columnUnits - horizontal.first);
        const std::uint8_t* bgr = pixel + std::size_t{column} * 4;
        std::uint64_t* sum = line + std::size_t{horizontal.target} * 3;
        for (int channel = 0; channel < 3; ++channel) {
          sum[channel] += near * bgr[channel];
          sum[channel + 3] += far * bgr[channel];
        }
      }
    }
  }
  for (std::uint32_t row = top; row < bottom; ++row) {
    const std::uint64_t* line = sums.data() + stride * (row - top);
    std::uint8_t* target = out + std::size_t{row} * width * 4;
    for (std::uint32_t column = 0; column < width; ++column) {
      for (int channel = 0; channel < 3; ++channel) {
        target[column * 4 + channel] = static_cast<std::uint8_t>((line[column * 3 + channel] + whole / 2) / whole);
      }
      target[column * 4 + 3] = 0xFF;
    }
  }
  return true;
}

}  // namespace

ImageSize fittedSize(ImageSize size, std::uint32_t maxEdge) {
  const std::uint32_t longer = std::max(size.width, size.height);
  if (longer <= maxEdge || maxEdge == 0) return size;
  const auto shorten = [&](std::uint32_t side) {
    const auto scaled = static_cast<std::uint32_t>(std::llround(double(side) * maxEdge / longer));
    return std::max<std::uint32_t>(1, scaled);
  };
  if (size.width >= size.height) return {maxEdge, shorten(size.height)};
  return {shorten(size.width), maxEdge};
}

platform::Result<Frame> downscale(const Image& source, ImageSize size, WorkerPool& pool) {
  if (size.width == 0 || size.height == 0 || size.width > source.width || size.height > source.height) {
    return platform::failure("cannot scale a " + std::to_string(source.width) + "x" + std::to_string(source.height) +
                             " image to " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  const Plan plan{source, size, sharesAlong(source.width, size.width), sharesAlong(source.height, size.height)};
  Frame scaled{std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 4), size.width, size.height};
  std::atomic<bool> complete = true;
  const std::size_t bands = (size.height + bandRows - 1) / bandRows;
  pool.run(bands, [&](std::size_t band, unsigned) {
    const auto top = static_cast<std::uint32_t>(band * bandRows);
    const std::uint32_t bottom = std::min(size.height, top + bandRows);
    if (!averageBand(plan, top, bottom, scaled.pixels.data())) complete = false;
  });
  if (!complete) return platform::failure("the captured pixels did not arrive");
  return scaled;
}

}  // namespace companion
