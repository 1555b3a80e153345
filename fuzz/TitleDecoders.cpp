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
  // Every graphic character kept (two bytes from the upper half), every other control dropped.
  const auto kept = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || byte == '\n' || (byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte >= 0xA0));
  };
  std::size_t expected = 0;
  for (const char c : bytes) expected += kept(c) ? (static_cast<unsigned char>(c) >= 0x80 ? 2 : 1) : 0;
  FUZZ_CHECK(latin1.size() == expected);
  FUZZ_CHECK(platform::isValidUtf8(companion::compoundTextToUtf8(bytes)));
  return 0;
}
