#pragma once
// The wait between two reads of the response file for a caller that lives
// long and answers quickly (the agents' server): it wakes as soon as the
// companion puts the response file in place instead of sleeping the whole
// poll interval.

#include "Platform/Deadline.h"
#include "Platform/FileDescriptor.h"

#include <optional>
#include <string>

namespace shotlux {

class ResponseWatch {
 public:
  // What ended one wait besides its time running out.
  enum class Wake { timeUp, fileArrived, cancelled };

  // Watches `directory` for `fileName` being created, renamed in place or
  // written. Without a watch (inotify refused), waits are plain sleeps.
  ResponseWatch(const std::string& directory, std::string fileName);

  // Waits `timeout` at most: less when the file arrives or `cancel` (a
  // descriptor, -1 for none) becomes readable. Files of other names and
  // spurious wake-ups do not end it.
  Wake wait(platform::SteadyClock::duration timeout, int cancel);

 private:
  bool sawFile();

  platform::FileDescriptor inotify_;
  std::string fileName_;
};

}  // namespace shotlux
