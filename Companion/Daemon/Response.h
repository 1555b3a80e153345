#pragma once
// A response as the exchange writes it: the file's bytes, rendered once from
// the desktop's values, and the log's account of it.

#include "Companion/Desktop/Desktop.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace companion {

struct Response {
  bool ok = false;
  std::string body;     // one line of JSON, as the tool reads it
  std::string summary;  // e.g. "list: 3 windows", "capture failed: ..."
};

// A listed window's title and app name are cut to this many bytes (at a
// character boundary), and a response that would still be larger than
// contract::maxResponseBytes fails.
inline constexpr std::size_t maxListedTextBytes = 4096;

// {"error":message,"ok":false}; `command` names the request in the log.
Response failureResponse(std::string_view command, std::string_view message);
Response listResponse(const std::vector<Window>& windows);
Response captureResponse(const Captured& captured);

}  // namespace companion
