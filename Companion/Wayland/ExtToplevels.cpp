/*
 * Mirrors the compositor's toplevel list from its events. The list object receives each new handle
 * and gives it a heap entry, which then serves as that handle's listener data; title, app id and
 * identifier events fill the entry, and the first `done` makes it visible to the lookups. Nothing
 * is read here: entries change only while the connection dispatches events.
 */
#include "Companion/Wayland/ExtToplevels.h"

#include "Platform/Utf8.h"

namespace companion::wayland {

constexpr std::int64_t largestId = 9'999'999'999;  // ids have at most 10 digits

// Each handle's listener data is its entry in the list.
struct ExtToplevelEvents {
  static ExtToplevel& of(void* data) { return *static_cast<ExtToplevel*>(data); }

  static void closed(void* data, ext_foreign_toplevel_handle_v1*) {
    ExtToplevel* gone = &of(data);
    // Saved first, because the erase below destroys the entry that holds this pointer.
    ExtToplevels* list = gone->list;
    ++list->generation_;
    std::erase_if(list->toplevels_, [&](const std::unique_ptr<ExtToplevel>& t) { return t.get() == gone; });
  }
  // The protocol ends each batch of changes with this event, so the generation grows once per
  // batch and not for each property.
  static void done(void* data, ext_foreign_toplevel_handle_v1*) {
    of(data).announced = true;
    ++of(data).list->generation_;
  }
  static void title(void* data, ext_foreign_toplevel_handle_v1*, const char* text) {
    of(data).title = platform::toValidUtf8(text);
  }
  static void appId(void* data, ext_foreign_toplevel_handle_v1*, const char* text) {
    of(data).appId = platform::toValidUtf8(text);
  }
  static void identifier(void* data, ext_foreign_toplevel_handle_v1*, const char* text) { of(data).identifier = text; }
};

namespace {

const ext_foreign_toplevel_handle_v1_listener handleListener{ExtToplevelEvents::closed, ExtToplevelEvents::done,
                                                             ExtToplevelEvents::title, ExtToplevelEvents::appId,
                                                             ExtToplevelEvents::identifier};

}  // namespace

std::unique_ptr<ExtToplevels> ExtToplevels::bind(Globals& globals) {
  const Global* global = globals.find(ext_foreign_toplevel_list_v1_interface.name);
  if (global == nullptr) return nullptr;
  static const ext_foreign_toplevel_list_v1_listener listener{&ExtToplevels::onToplevel, &ExtToplevels::onFinished};
  std::unique_ptr<ExtToplevels> list(new ExtToplevels);
  list->list_.reset(globals.bind<ext_foreign_toplevel_list_v1>(*global, &ext_foreign_toplevel_list_v1_interface, 1));
  // The listener keeps the raw address of the list, which stays the same when the unique_ptr is
  // moved to the caller.
  ext_foreign_toplevel_list_v1_add_listener(list->list_.get(), &listener, list.get());
  return list;
}

void ExtToplevels::onToplevel(void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* handle) {
  auto* self = static_cast<ExtToplevels*>(data);
  auto toplevel = std::make_unique<ExtToplevel>();
  toplevel->list = self;
  toplevel->id = self->nextId_;
  // After 9999999999 the next id is 1, so 0 is never given out.
  self->nextId_ = self->nextId_ == largestId ? 1 : self->nextId_ + 1;
  toplevel->handle.reset(handle);
  // The entry is allocated on its own, so this address survives growth of the vector.
  ext_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, toplevel.get());
  self->toplevels_.push_back(std::move(toplevel));
}

// Has to exist although it does nothing: libwayland aborts when an event arrives for a null
// handler.
void ExtToplevels::onFinished(void*, ext_foreign_toplevel_list_v1*) {}

std::vector<const ExtToplevel*> ExtToplevels::newestFirst() const {
  std::vector<const ExtToplevel*> listed;
  for (auto toplevel = toplevels_.rbegin(); toplevel != toplevels_.rend(); ++toplevel) {
    if ((*toplevel)->announced) listed.push_back(toplevel->get());
  }
  return listed;
}

// The pointer is good until a dispatch handles the window's `closed` event, so it should not be
// kept across one.
const ExtToplevel* ExtToplevels::withIdentifier(std::string_view identifier) const {
  for (const auto& toplevel : toplevels_) {
    if (toplevel->announced && toplevel->identifier == identifier) return toplevel.get();
  }
  return nullptr;
}

}  // namespace companion::wayland
