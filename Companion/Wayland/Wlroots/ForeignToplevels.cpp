/*
 * Keeps a live list of the compositor's toplevels, fed by Wayland events. bind() registers the
 * manager's listener; onToplevel() then makes an entry for each new handle and hooks
 * ToplevelEvents to it, whose callbacks fill the entry in and, on closing, drop it. Nothing here
 * dispatches events, so the list moves on only while the caller runs the connection. Entries stay
 * out of frontToBack() until their first done, and generation_ tells callers when to read again.
 */
#include "Companion/Wayland/Wlroots/ForeignToplevels.h"

#include "Platform/Utf8.h"

#include <algorithm>
#include <cstring>

namespace companion::wlroots {

constexpr std::uint32_t managerVersion = 3;
constexpr std::int64_t largestId = 9'999'999'999;  // ids have at most 10 digits

// Each handle's listener data is its entry in the list.
struct ToplevelEvents {
  static Toplevel& of(void* data) { return *static_cast<Toplevel*>(data); }

  static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* text) {
    of(data).title = platform::toValidUtf8(text);
  }
  static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* text) {
    of(data).appId = platform::toValidUtf8(text);
  }
  static void outputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
    of(data).outputs.push_back(output);
  }
  static void outputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
    std::erase(of(data).outputs, output);
  }
  // Each event carries the full set of states, so a set without ACTIVATED means the toplevel is
  // not active now. size counts bytes: 8 bytes hold two values.
  static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    }
    of(data).activated = activated;
  }
  // The other events change the entry at once, but the generation moves only here, so a batch of
  // changes counts as one.
  static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    of(data).announced = true;
    ++of(data).list->generation_;
  }
  static void closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    Toplevel* gone = &of(data);
    // The erase below destroys the entry that data points to, so its list is read first and the
    // entry is not used afterwards.
    ForeignToplevels* list = gone->list;
    ++list->generation_;
    std::erase_if(list->toplevels_, [&](const std::unique_ptr<Toplevel>& t) { return t.get() == gone; });
  }
  static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
};

namespace {

const zwlr_foreign_toplevel_handle_v1_listener handleListener{
    ToplevelEvents::title, ToplevelEvents::appId, ToplevelEvents::outputEnter, ToplevelEvents::outputLeave,
    ToplevelEvents::state, ToplevelEvents::done,  ToplevelEvents::closed,      ToplevelEvents::parent};

}  // namespace

std::unique_ptr<ForeignToplevels> ForeignToplevels::bind(wayland::Globals& globals) {
  const wayland::Global* global = globals.find(zwlr_foreign_toplevel_manager_v1_interface.name);
  if (global == nullptr) return nullptr;
  // Static because libwayland keeps the pointer to the listener beyond this call.
  static const zwlr_foreign_toplevel_manager_v1_listener listener{&ForeignToplevels::onToplevel,
                                                                  &ForeignToplevels::onFinished};
  std::unique_ptr<ForeignToplevels> list(new ForeignToplevels);
  list->manager_.reset(globals.bind<zwlr_foreign_toplevel_manager_v1>(
      *global, &zwlr_foreign_toplevel_manager_v1_interface, managerVersion));
  zwlr_foreign_toplevel_manager_v1_add_listener(list->manager_.get(), &listener, list.get());
  return list;
}

void ForeignToplevels::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                  zwlr_foreign_toplevel_handle_v1* handle) {
  auto* self = static_cast<ForeignToplevels*>(data);
  // On the heap, because the handle's listener keeps this address while toplevels_ may reallocate.
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->list = self;
  toplevel->id = self->nextId_;
  self->nextId_ = self->nextId_ == largestId ? 1 : self->nextId_ + 1;
  toplevel->handle.reset(handle);
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, toplevel.get());
  self->toplevels_.push_back(std::move(toplevel));
}

void ForeignToplevels::onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

std::vector<const Toplevel*> ForeignToplevels::frontToBack() const {
  std::vector<const Toplevel*> listed;
  for (auto toplevel = toplevels_.rbegin(); toplevel != toplevels_.rend(); ++toplevel) {
    if ((*toplevel)->announced) listed.push_back(toplevel->get());
  }
  // Stable, so the newest-first order survives: A, B, C by age with A active is C, B, A before
  // this and A, C, B after.
  std::stable_partition(listed.begin(), listed.end(), [](const Toplevel* t) { return t->activated; });
  return listed;
}

}  // namespace companion::wlroots
