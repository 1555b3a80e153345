#pragma once
// Capture requests as backends' tests make them (the output path left to the test).

#include "Companion/Desktop/Desktop.h"

#include <cstdint>
#include <string>

namespace companion::testing {

inline CaptureRequest byId(std::int64_t id) {
  CaptureRequest request;
  request.windowID = id;
  return request;
}

inline CaptureRequest byApp(const std::string& app) {
  CaptureRequest request;
  request.app = app;
  return request;
}

inline CaptureRequest screen(const std::string& out = {}) {
  CaptureRequest request;
  request.screen = true;
  request.out = out;
  return request;
}

}  // namespace companion::testing
