/*
 * Runs ExchangeWatch against real directories under the temporary path, with the process id in
 * their names to keep parallel runs apart. Events are queued by the kernel as the files change, so
 * each test acts first and then calls read() once for the outcome, without waiting.
 */
#include "Companion/Daemon/ExchangeWatch.h"

#include "Platform/FileDescriptor.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
  const auto started = watch.start(directory.string());
  ASSERT_TRUE(started) << started.error().message;

  const std::string renamed = "AAAAAAAA-0000-4000-8000-000000000001";
  const std::string written = "AAAAAAAA-0000-4000-8000-000000000002";
  ASSERT_TRUE(platform::writeFileAtomically((directory / (renamed + ".request.json")).string(), "{}"));
  // The temporary stream closes at the end of the statement, which raises the close-after-write
  // event.
  std::ofstream(directory / (written + ".request.json")) << "{}";
  // This response and the next file, whose name holds no UUID, raise events too but must yield no
  // id.
  std::ofstream(directory / (renamed + ".response.json")) << "{}";
  std::ofstream(directory / "other.request.json") << "{}";
  EXPECT_EQ(watch.read().requestIds, (std::vector<std::string>{renamed, written}));
  EXPECT_TRUE(watch.read().requestIds.empty()) << "nothing pending";

  fs::remove_all(directory);
  EXPECT_TRUE(watch.read().lost);
}

TEST(ExchangeWatch, SeesTheDirectoryGoEvenWithAFileHeldOpenInIt) {
  const fs::path parent = fs::temp_directory_path() / ("shotlux-watch-held-" + std::to_string(::getpid()));
  for (const bool moved : {false, true}) {
    fs::remove_all(parent);
    fs::create_directories(parent / "cli");
    ExchangeWatch watch;
    const auto started = watch.start((parent / "cli").string());
    ASSERT_TRUE(started) << started.error().message;
    // The open descriptor keeps the file's inode alive after removal, so the loss has to be
    // noticed through the parent's watch.
    const platform::FileDescriptor held(::open((parent / "cli" / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(held.valid());
    // A move reaches the parent as IN_MOVED_FROM and a removal as IN_DELETE; both must count as
    // lost.
    if (moved) {
      fs::rename(parent / "cli", parent / "old");
    } else {
      fs::remove_all(parent / "cli");
    }
    EXPECT_TRUE(watch.read().lost) << (moved ? "moved away" : "removed");
  }
  fs::remove_all(parent);
}

}  // namespace
}  // namespace companion
