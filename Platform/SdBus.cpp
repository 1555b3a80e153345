#include "Platform/SdBus.h"

#include <dlfcn.h>

namespace platform {
namespace {

// Each entry of the table from the symbol of its name; false when one is missing.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const SdBus* load() {
  // Already loaded in a program linked with it (the companion): the same copy.
  void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static SdBus table;
  const bool complete =
      resolve(library, "sd_bus_new", table.busNew) && resolve(library, "sd_bus_set_address", table.setAddress) &&
      resolve(library, "sd_bus_set_bus_client", table.setBusClient) && resolve(library, "sd_bus_start", table.start) &&
      resolve(library, "sd_bus_close_unref", table.closeUnref) && resolve(library, "sd_bus_process", table.process) &&
      resolve(library, "sd_bus_wait", table.wait) &&
      resolve(library, "sd_bus_get_n_queued_write", table.getNQueuedWrite) &&
      resolve(library, "sd_bus_send", table.send) &&
      resolve(library, "sd_bus_call_method_async", table.callMethodAsync) &&
      resolve(library, "sd_bus_slot_unref", table.slotUnref) &&
      resolve(library, "sd_bus_message_new_signal", table.messageNewSignal) &&
      resolve(library, "sd_bus_message_new_method_call", table.messageNewMethodCall) &&
      resolve(library, "sd_bus_message_unref", table.messageUnref) &&
      resolve(library, "sd_bus_message_open_container", table.messageOpenContainer) &&
      resolve(library, "sd_bus_message_close_container", table.messageCloseContainer) &&
      resolve(library, "sd_bus_message_append", table.messageAppend) &&
      resolve(library, "sd_bus_message_read", table.messageRead) &&
      resolve(library, "sd_bus_message_is_method_error", table.messageIsMethodError);
  return complete ? &table : nullptr;  // the library stays loaded for the process's life
}

}  // namespace

const SdBus* sdBus() {
  static const SdBus* const loaded = load();
  return loaded;
}

}  // namespace platform
