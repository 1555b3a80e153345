// Window titles as X clients set them: Latin-1 and COMPOUND_TEXT decode to
// valid UTF-8, whatever the bytes.

#include "Companion/X11/TextProperty.h"
#include "Platform/Utf8.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzInput(data, size);
  const std::string latin1 = companion::latin1ToUtf8(bytes);
  FUZZ_CHECK(platform::isValidUtf8(latin1));
  const auto high = static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }));
  FUZZ_CHECK(latin1.size() == bytes.size() + high);
  FUZZ_CHECK(platform::isValidUtf8(companion::compoundTextToUtf8(bytes)));
  return 0;
}
