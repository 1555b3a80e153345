/*
 * Reads the variable anew on each call and returns its text unchanged.
 */
#include "Platform/TemporaryDirectory.h"

#include <cstdlib>

namespace platform {

std::string temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

}  // namespace platform
