// sway's answer to get_tree: whatever the bytes, a tree or a failure; each
// window once, with an id a request could name and a title of valid UTF-8.

#include "Companion/Wayland/Sway/SwayTree.h"
#include "Platform/Utf8.h"
#include "fuzz/FuzzInput.h"

#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = companion::sway::parseTree(fuzzInput(data, size));
  if (!tree) {
    FUZZ_CHECK(!tree.error().message.empty());
    return 0;
  }
  std::unordered_set<std::int64_t> ids;
  for (const companion::sway::SwayWindow& window : tree->windows) {
    FUZZ_CHECK(window.window.id > 0 && window.window.id <= 9'999'999'999);
    FUZZ_CHECK(ids.insert(window.window.id).second);
    FUZZ_CHECK(platform::isValidUtf8(window.window.title) && platform::isValidUtf8(window.window.app));
  }
  return 0;
}
