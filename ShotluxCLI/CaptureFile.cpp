/*
 * Finds a free default capture name by trying to create each candidate in turn, so the create
 * itself decides whether a name is taken.
 */
#include "ShotluxCLI/CaptureFile.h"

#include "ShotluxCLI/OutputPath.h"

#include <cerrno>
#include <cstring>

namespace shotlux {

platform::Result<CaptureReservation> reserveCaptureFile(std::string_view directory, std::string_view stamp) {
  for (unsigned number = 1; number <= captureNameAttempts; ++number) {
    std::string path = appendPathComponent(directory, defaultCaptureFileName(stamp, number));
    // A taken name yields an empty value and the next number is tried; other errors return at
    // once.
    TRY_ASSIGN(const auto created, platform::createNewFile(path));
    if (created) return platform::Result<CaptureReservation>(tl::in_place, std::move(path), *created);
  }
  return platform::failure(std::strerror(EEXIST));
}

}  // namespace shotlux
