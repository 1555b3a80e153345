// The capture options, read from arguments split at NUL bytes: every
// argument list either reads or is refused as a usage error, and a number
// is read exactly as the standard library reads it.

#include "ShotluxCLI/CaptureOptions.h"
#include "ShotluxCLI/Shotlux.h"
#include "fuzz/FuzzInput.h"

#include <charconv>

using namespace shotlux;  // the tool's own functions, under test

namespace {

struct Refused {};

}  // namespace

// Stands in for the tool's own, which ends the process.
void shotlux::usageError(std::string_view) { throw Refused{}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzzInput(data, size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  try {
    const CaptureOptions options = readCaptureOptions(args);
    if (options.windowID) FUZZ_CHECK(input.find("--window-id") != std::string_view::npos);
  } catch (const Refused&) {
  }

  std::string_view number = input;
  const std::optional<std::int64_t> parsed = parseDecimalInteger(number);
  if (number.starts_with('+') && !number.starts_with("+-")) number.remove_prefix(1);
  std::int64_t expected = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), expected);
  const bool whole = error == std::errc() && end == number.data() + number.size() && !number.starts_with("+");
  FUZZ_CHECK(parsed.has_value() == whole);
  if (parsed) FUZZ_CHECK(*parsed == expected);
  return 0;
}
