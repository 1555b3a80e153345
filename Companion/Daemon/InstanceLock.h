#pragma once
// One companion per user: a lock on the exchange directory itself, held for
// the process's lifetime (the kernel releases it however the process ends).
// Tools probe the same lock to tell whether a companion serves the directory.
// A lock file could be deleted or replaced under its holder (a capture with
// --out pointing at it would do); the directory cannot be while it is in use.

#include "Platform/FileDescriptor.h"
#include "Platform/Result.h"

#include <string>

namespace companion {

enum class LockResult { acquired, heldByAnother };

// Takes the lock on `directory` into `lock`, unless another process holds it;
// fails when the directory cannot be opened or locked.
platform::Result<LockResult> lockInstance(const std::string& directory, platform::FileDescriptor& lock);

}  // namespace companion
