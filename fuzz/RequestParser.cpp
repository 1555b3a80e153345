// The companion's reading of a request file: whatever the bytes, a request
// or an error, and a capture only ever with an absolute path free of NUL.

#include "Companion/Daemon/Request.h"
#include "fuzz/FuzzInput.h"

#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const companion::Request request = companion::parseRequest(fuzzInput(data, size));
  if (const auto* capture = std::get_if<companion::CaptureRequest>(&request)) {
    FUZZ_CHECK(!capture->out.empty() && capture->out.front() == '/');
    FUZZ_CHECK(capture->out.find('\0') == std::string::npos);
  } else if (const auto* error = std::get_if<companion::RequestError>(&request)) {
    FUZZ_CHECK(!error->message.empty());
  }
  return 0;
}
