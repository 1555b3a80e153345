#pragma once
// Where a capture is written: the absolute path fixed once per run.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace shotlux {

// "yyyyMMdd-HHmmss", every field zero-filled.
std::string formatTimestamp(const std::tm& time);

// The current local time (TZ honoured) in that form.
std::string timestamp();

// "shotlux-" + the time stamp + ".png" for the first name tried; for later
// ones (number 2, 3, ...) "-" + the number before ".png".
std::string defaultCaptureFileName(std::string_view stamp, unsigned number = 1);

// `name` as one component inside `directory`, joined by a single "/".
std::string appendPathComponent(std::string_view directory, std::string_view name);

// `path` when it is absolute, else taken relative to the directory `base`.
// Nothing is resolved lexically: with symbolic links, "a/../b" need not be "b".
std::string absoluteAgainst(std::string_view path, std::string_view base);

// The "--out" value with its tilde expanded, made absolute against the
// working directory. nullopt only when the path is relative and the working
// directory cannot be found.
std::optional<std::string> requestedOutputPath(std::string_view out);

// The temporary directory, where captures go without "--out", made absolute
// in the same way.
std::optional<std::string> defaultCaptureDirectory();

}  // namespace shotlux
