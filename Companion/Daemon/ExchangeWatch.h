#pragma once
// Watches the exchange directory for request files that appear in it, whether
// renamed into place (an atomic write) or written and closed there.

#include "Platform/FileDescriptor.h"
#include "Platform/Result.h"

#include <string>
#include <vector>

namespace companion {

class ExchangeWatch {
 public:
  struct Events {
    std::vector<std::string> requestIds;  // in arrival order, possibly repeated
    bool missedSome = false;              // the kernel's queue overflowed: look at the directory itself
    bool lost = false;                    // the directory was removed or moved: make and watch it again
  };

  // Fails when the directory cannot be watched.
  platform::Result<> start(const std::string& directory);
  int fileDescriptor() const { return inotify_.get(); }
  // Reads every pending event without blocking.
  Events read();

 private:
  platform::FileDescriptor inotify_;
  // The directory's removal is seen in its parent: a file held open inside
  // (the instance lock) delays the directory's own deletion event until it closes.
  int directoryWatch_ = -1;
  int parentWatch_ = -1;
  std::string name_;  // the directory's name in its parent
};

}  // namespace companion
