#include "ShotluxCLI/CaptureFile.h"

#include "ShotluxCLI/OutputPath.h"

#include <cerrno>

namespace shotlux {

std::optional<CaptureReservation> reserveCaptureFile(std::string_view directory, std::string_view stamp, int& error) {
  for (unsigned number = 1; number <= captureNameAttempts; ++number) {
    std::string path = appendPathComponent(directory, defaultCaptureFileName(stamp, number));
    const platform::NewFile created = platform::createNewFile(path);
    if (created.error == 0) return CaptureReservation(std::move(path), created.identity);
    error = created.error;
    if (error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace shotlux
