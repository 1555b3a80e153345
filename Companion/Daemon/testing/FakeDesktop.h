#pragma once
// A desktop for the daemon's tests: answers from a script and records what it was asked.

#include "Companion/Daemon/DesktopSession.h"
#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace companion::testing {

struct FakeDesktopScript {
  int opens = 0;
  int fd = 1000;          // never polled: the tests drive the session directly
  std::string openError;  // non-empty: opening fails with it
  bool broken = false;    // handleEvents() reports a broken connection
  bool throwOnList = false;
  ListResult listResult = WindowList{std::make_shared<std::vector<Window>>(), 0};
  std::vector<CaptureRequest> captures;
  int lists = 0;
};

class FakeDesktop : public Desktop {
 public:
  explicit FakeDesktop(FakeDesktopScript& script) : script_(script) {}
  int fileDescriptor() const override { return script_.fd; }
  bool handleEvents() override { return !script_.broken; }
  ListResult listWindows() override {
    ++script_.lists;
    if (script_.throwOnList) throw std::runtime_error("out of memory");
    return script_.listResult;
  }
  CaptureResult capture(const CaptureRequest& request) override {
    script_.captures.push_back(request);
    return Captured{request.out, 640, 480};
  }

 private:
  FakeDesktopScript& script_;
};

inline DesktopSession::Opener fakeOpener(FakeDesktopScript& script) {
  return [&script]() -> OpenedDesktop {
    ++script.opens;
    if (!script.openError.empty()) return platform::failure(script.openError);
    return std::make_unique<FakeDesktop>(script);
  };
}

inline WindowList windowList(std::vector<Window> windows, std::uint64_t version) {
  return {std::make_shared<const std::vector<Window>>(std::move(windows)), version};
}

}  // namespace companion::testing
