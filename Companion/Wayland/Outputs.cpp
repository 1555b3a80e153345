/*
 * Keeps a live list of the compositor's outputs with their place, size, scale and name. bind()
 * adds those already announced, hooks the callbacks of Globals for later arrivals and removals,
 * and waits one roundtrip for the first details. From then on the listeners write straight into
 * the Output records whenever the connection dispatches events. area() and pixels() work out the
 * desktop rectangle and the capture size from those raw values on demand. The Globals object must
 * outlive the Outputs, whose destructor unhooks the callbacks.
 */
#include "Companion/Wayland/Outputs.h"

#include <algorithm>

namespace companion::wayland {
namespace {

constexpr std::uint32_t outputVersion = 4;  // 4 tells the name
constexpr std::uint32_t xdgOutputVersion = 3;

void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
              const char*, const char*, std::int32_t transform) {
  auto* output = static_cast<Output*>(data);
  output->x = x;
  output->y = y;
  output->transform = transform;
}

void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  // An output may list several modes; only the current one gives its size.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->modeWidth = width;
  output->modeHeight = height;
}

void done(void*, wl_output*) {}

// area() divides by the scale, so it must never be below 1.
void scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(factor, 1); }

void name(void* data, wl_output*, const char* text) { static_cast<Output*>(data)->name = text; }

void description(void*, wl_output*, const char*) {}

const wl_output_listener outputListener{geometry, mode, done, scale, name, description};

// Created by whichever event comes first, position or size. Until the size arrives the rectangle
// has none, which is why area() also tests it for being empty.
Rect& logicalOf(void* data) {
  auto* output = static_cast<Output*>(data);
  if (!output->logical) output->logical = Rect{};
  return *output->logical;
}

void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  logicalOf(data).x = x;
  logicalOf(data).y = y;
}

void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  // Clamped before the cast, as -1 would otherwise turn into 4294967295.
  logicalOf(data).width = static_cast<std::uint32_t>(std::max(width, 0));
  logicalOf(data).height = static_cast<std::uint32_t>(std::max(height, 0));
}

void xdgDone(void*, zxdg_output_v1*) {}

void xdgName(void* data, zxdg_output_v1*, const char* text) {
  auto* output = static_cast<Output*>(data);
  // The name from wl_output wins: name() overwrites whatever is there, while this fills only a
  // gap.
  if (output->name.empty()) output->name = text;
}

void xdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener xdgOutputListener{logicalPosition, logicalSize, xdgDone, xdgName, xdgDescription};

}  // namespace

// The release request, which tells the compositor, exists only in newer versions of wl_output; on
// older ones just the local proxy is destroyed.
void releaseOutput(wl_output* output) {
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output);
  } else {
    wl_output_destroy(output);
  }
}

// Prefers the rectangle from xdg-output and otherwise derives one. A 3840x2160 mode with transform
// 1 and scale 2 gives 2160 / 2 by 3840 / 2, so 1080x1920.
Rect Output::area() const {
  if (logical && !logical->empty()) return *logical;
  const bool quarterTurn = (transform & 1) != 0;  // 90 and 270, flipped or not
  const std::int32_t width = (quarterTurn ? modeHeight : modeWidth) / scale;
  const std::int32_t height = (quarterTurn ? modeWidth : modeHeight) / scale;
  return {x, y, static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

platform::Result<std::unique_ptr<Outputs>> Outputs::bind(Connection& connection, Globals& globals, Deadline deadline) {
  std::unique_ptr<Outputs> outputs(new Outputs(globals));
  // Bound before any output is added, because add() asks for an xdg-output only if the manager is
  // there. Without one, area() falls back on the mode and scale.
  if (const Global* manager = globals.find(zxdg_output_manager_v1_interface.name)) {
    outputs->xdgManager_.reset(
        globals.bind<zxdg_output_manager_v1>(*manager, &zxdg_output_manager_v1_interface, xdgOutputVersion));
  }
  for (const Global& global : globals.all()) {
    if (global.interface == wl_output_interface.name) outputs->add(global);
  }
  // The callbacks hold this plain pointer. It stays good when the unique_ptr is returned, since
  // the object itself does not move.
  Outputs* self = outputs.get();
  globals.onAdded = [self](const Global& global) {
    if (global.interface == wl_output_interface.name) self->add(global);
  };
  globals.onRemoved = [self](std::uint32_t name) {
    std::erase_if(self->outputs_, [&](const std::unique_ptr<Output>& output) { return output->globalName == name; });
  };
  // By the end of this roundtrip the compositor has answered the binds above, so the outputs have
  // their first details.
  TRY(connection.roundtrip(deadline));
  return outputs;
}

Outputs::~Outputs() {
  globals_.onAdded = nullptr;
  globals_.onRemoved = nullptr;
}

void Outputs::add(const Global& global) {
  auto output = std::make_unique<Output>();
  output->globalName = global.name;
  output->proxy.reset(globals_.bind<wl_output>(global, &wl_output_interface, outputVersion));
  // The listener keeps the address of the Output, so each one is allocated on its own: growing
  // outputs_ moves the pointers, not the records.
  wl_output_add_listener(output->proxy.get(), &outputListener, output.get());
  if (xdgManager_) {
    output->xdgOutput.reset(zxdg_output_manager_v1_get_xdg_output(xdgManager_.get(), output->proxy.get()));
    zxdg_output_v1_add_listener(output->xdgOutput.get(), &xdgOutputListener, output.get());
  }
  outputs_.push_back(std::move(output));
}

// The result is borrowed and dangles once that output is removed, so do not keep it across event
// dispatch. Null when no name matches.
const Output* Outputs::named(const std::string& outputName) const {
  for (const auto& output : outputs_) {
    if (output->name == outputName) return output.get();
  }
  return nullptr;
}

// Pairs the desktop area with the unscaled pixel size: the 3840x2160 output at transform 1 and
// scale 2 has 2160x3840 pixels on a 1080x1920 area. Outputs that have no mode or area yet are left
// out, which spares users a zero size.
std::vector<OutputPixels> Outputs::pixels() const {
  std::vector<OutputPixels> all;
  for (const auto& output : outputs_) {
    const bool quarterTurn = (output->transform & 1) != 0;  // a capture comes upright
    const auto width = static_cast<std::uint32_t>(std::max(quarterTurn ? output->modeHeight : output->modeWidth, 0));
    const auto height = static_cast<std::uint32_t>(std::max(quarterTurn ? output->modeWidth : output->modeHeight, 0));
    const Rect area = output->area();
    if (area.empty() || width == 0 || height == 0) continue;
    all.push_back({area, width, height});
  }
  return all;
}

}  // namespace companion::wayland
