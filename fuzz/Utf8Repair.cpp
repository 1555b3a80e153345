// The UTF-8 repair: always valid output, valid input kept as it is, and a
// repaired text needs no second repair.

#include "Platform/Utf8.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzInput(data, size);
  const std::string repaired = platform::toValidUtf8(bytes);
  FUZZ_CHECK(platform::isValidUtf8(repaired));
  FUZZ_CHECK(platform::toValidUtf8(repaired) == repaired);
  if (platform::isValidUtf8(bytes)) FUZZ_CHECK(repaired == bytes);
  // Each ill-formed subpart becomes one U+FFFD (3 bytes) and is at least one byte long.
  FUZZ_CHECK(repaired.size() <= 3 * bytes.size());
  return 0;
}
