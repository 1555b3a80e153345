#pragma once
// One companion per user: a lock file in the exchange directory, held for the
// process's lifetime (the kernel releases it however the process ends).

#include "Platform/FileDescriptor.h"

#include <string>

namespace companion {

inline constexpr const char* instanceLockName = "Shotlux.lock";

enum class LockResult { acquired, heldByAnother, failed };

// Takes the lock in `directory` into `lock`; on failure `error` says why.
LockResult lockInstance(const std::string& directory, platform::FileDescriptor& lock, std::string& error);

}  // namespace companion
