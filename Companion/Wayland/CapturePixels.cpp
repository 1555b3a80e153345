#include "Companion/Wayland/CapturePixels.h"

#include "Companion/Wayland/RegionCapture.h"

#include <cmath>

namespace companion::wayland {
namespace {

std::uint32_t scaled(std::uint32_t units, std::uint32_t pixels, std::uint32_t areaUnits) {
  return static_cast<std::uint32_t>(std::llround(double(units) * pixels / areaUnits));
}

// The whole pixels per logical unit the output has both ways, or 0 when not whole.
std::uint32_t wholeDensity(const OutputPixels& output) {
  const Rect& area = output.area;
  if (output.width % area.width != 0 || output.height % area.height != 0) return 0;
  const std::uint32_t density = output.width / area.width;
  return output.height / area.height == density ? density : 0;
}

}  // namespace

Rect inCapturePixels(const Rect& logical, const std::vector<OutputPixels>& outputs) {
  std::vector<Rect> areas;
  for (const OutputPixels& output : outputs) areas.push_back(output.area);
  const RegionPlan plan = planRegion(logical, areas);
  if (plan.pieces.empty()) return logical;

  const Piece* most = &plan.pieces.front();
  for (const Piece& piece : plan.pieces) {
    if (std::uint64_t{piece.local.width} * piece.local.height > std::uint64_t{most->local.width} * most->local.height)
      most = &piece;
  }
  const OutputPixels& home = outputs[most->output];
  Rect inPixels{};
  inPixels.x = static_cast<std::int32_t>(
      std::llround(double(std::int64_t{plan.bounds.x} - home.area.x) * home.width / home.area.width));
  inPixels.y = static_cast<std::int32_t>(
      std::llround(double(std::int64_t{plan.bounds.y} - home.area.y) * home.height / home.area.height));

  if (plan.pieces.size() == 1) {  // one output's own copy of the area, at its own density
    inPixels.width = scaled(plan.bounds.width, home.width, home.area.width);
    inPixels.height = scaled(plan.bounds.height, home.height, home.area.height);
    return inPixels;
  }
  // Put together from several outputs: at their density when they share a whole one, else in logical units.
  std::uint32_t density = wholeDensity(outputs[plan.pieces.front().output]);
  for (const Piece& piece : plan.pieces) {
    if (wholeDensity(outputs[piece.output]) != density) density = 0;
  }
  if (density == 0) density = 1;
  inPixels.width = plan.bounds.width * density;
  inPixels.height = plan.bounds.height * density;
  return inPixels;
}

}  // namespace companion::wayland
