#include "Companion/Daemon/ExchangeWatch.h"

#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace companion {
namespace {

TEST(ExchangeWatch, SeesRequestsRenamedOrWrittenIntoTheDirectory) {
  const fs::path directory = fs::temp_directory_path() / ("shotlux-watch-" + std::to_string(::getpid()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  ExchangeWatch watch;
  std::string error;
  ASSERT_TRUE(watch.start(directory.string(), error)) << error;

  const std::string renamed = "AAAAAAAA-0000-4000-8000-000000000001";
  const std::string written = "AAAAAAAA-0000-4000-8000-000000000002";
  ASSERT_EQ(platform::writeFileAtomically((directory / (renamed + ".request.json")).string(), "{}"), 0);
  std::ofstream(directory / (written + ".request.json")) << "{}";
  std::ofstream(directory / (renamed + ".response.json")) << "{}";
  std::ofstream(directory / "other.request.json") << "{}";
  EXPECT_EQ(watch.read().requestIds, (std::vector<std::string>{renamed, written}));
  EXPECT_TRUE(watch.read().requestIds.empty()) << "nothing pending";

  fs::remove_all(directory);
  EXPECT_TRUE(watch.read().lost);
}

}  // namespace
}  // namespace companion
