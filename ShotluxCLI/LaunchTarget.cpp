/*
 * Strips a fixed number of components from the tool's resolved path and accepts what is left only
 * when its extension marks a bundle; the reverse step joins a bundle path and the executable's
 * place in it.
 */
#include "ShotluxCLI/LaunchTarget.h"

#include "Contract/Contract.h"
#include "Platform/FilePath.h"

namespace shotlux {
namespace {

constexpr std::string_view bundleExtension = "app";
constexpr std::string_view bundleExecutableDirectory = "/Contents/MacOS/";
constexpr int levelsBelowBundle = 3;  // <bundle>/Contents/MacOS/shotlux

}  // namespace

std::optional<std::string> companionBundleFor(std::string_view programName, std::string_view executable) {
  const bool foundThroughPath = programName.find('/') == std::string_view::npos;
  auto path = platform::resolveSymbolicLinks(foundThroughPath ? executable : programName);
  if (!path) return std::nullopt;
  // For /A/X.app/Contents/MacOS/shotlux the rounds drop shotlux, MacOS and Contents, which leaves
  // /A/X.app for the extension test.
  for (int level = 0; level < levelsBelowBundle; ++level) *path = platform::deletingLastPathComponent(*path);
  if (platform::pathExtension(*path) != bundleExtension) return std::nullopt;
  return path;
}

std::string companionExecutableIn(std::string_view bundle) {
  std::string executable(bundle);
  executable.append(bundleExecutableDirectory).append(contract::appName);
  return executable;
}

}  // namespace shotlux
