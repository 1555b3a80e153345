// The tool's reading of a response file: parsed as the exchange parses it,
// then reported as `list` and `capture` would report it, in both modes.

#include "Platform/Json.h"
#include "Platform/Utf8.h"
#include "ShotluxCLI/Capture.h"
#include "ShotluxCLI/List.h"
#include "fuzz/FuzzInput.h"

using namespace shotlux;  // the tool's own functions, under test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<JsonObject> response = platform::parseJsonObject(fuzzInput(data, size));
  if (response) FUZZ_CHECK(response->is_object());
  for (const bool json : {false, true}) {
    const Outcome listed = listOutcome(response, json);
    const Outcome captured = captureOutcome(response, json, "/tmp/shot.png");
    for (const Outcome* outcome : {&listed, &captured}) {
      if (outcome->status != exitSuccess) FUZZ_CHECK(outcome->lines.empty());
      for (const std::string& line : outcome->lines) {
        FUZZ_CHECK(platform::isValidUtf8(line));
      }
    }
  }
  return 0;
}
