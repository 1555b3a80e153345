#pragma once
// Where the companion is started from: the app bundle that holds the tool, when
// the tool sits three levels below one, else by its bus name.

#include <optional>
#include <string>
#include <string_view>

namespace shotlux {

// The bundle directory for a tool started under `programName` (the raw first
// process argument): the program path made absolute from the working
// directory with its symbolic links resolved, less its last three components,
// when what remains ends in a component whose extension is exactly "app".
// A name without "/" was found through PATH, not in the working directory:
// then the executable's real path (`executable`) counts instead, and so it
// does for an empty program name. nullopt (start by bus name instead) in every
// other case.
std::optional<std::string> companionBundleFor(std::string_view programName,
                                              std::string_view executable = "/proc/self/exe");

// The companion's executable inside a bundle directory.
std::string companionExecutableIn(std::string_view bundle);

}  // namespace shotlux
