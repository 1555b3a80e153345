// A stand-in companion that answers every list request at once with a fixed
// table of windows, so that a benchmark of the tool measures the tool alone:
//   shotlux_bench_instant_companion [--windows N]
// It watches the exchange directory of $XDG_DATA_HOME, names its process like
// the companion (so the tool sees it running and launches nothing), prints
// "ready" once it watches, and runs until it is killed.

#include "Contract/Contract.h"
#include "Platform/DataDirectory.h"
#include "Platform/Files.h"
#include "Platform/Json.h"

#include <sys/inotify.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Being noreturn, it lets main use a result right after the check that calls this.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "shotlux_bench_instant_companion: %s\n", message.c_str());
  std::exit(1);
}

// Ids, titles and sizes follow from the index alone: the seventh window has id 0x400007 and
// measures 164x100. Size pairs repeat after 15 windows. The titles contain multi-byte UTF-8, so
// the tool's handling of such text is part of the measurement.
std::string listResponse(int windows) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < windows; ++i) {
    list.push_back({{contract::keyId, 0x400001 + i},
                    {"app", "BenchScene"},
                    {contract::keyTitle, "Bench window " + std::to_string(i + 1) + " \xe2\x80\x94 Z\xc3\xbcrich"},
                    {contract::keyWidth, 160 + (i % 5) * 4},
                    {contract::keyHeight, 100 + (i % 3) * 6}});
  }
  return *platform::writeJson({{contract::keyOk, true}, {contract::keyWindows, list}});
}

std::string failureResponse() {
  return *platform::writeJson({{contract::keyOk, false}, {contract::keyError, "only list is served here"}});
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The length test must come first, or the subtraction would wrap round for a short name.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Expects a name that ends in the request suffix, which main has checked; the rest is the id that
// the response's name shares.
void answer(const std::string& directory, std::string_view requestName, const std::string& listed,
            const std::string& refused) {
  const std::string id(requestName.substr(0, requestName.size() - contract::requestSuffix.size()));
  const auto text =
      platform::readRegularFile(directory + "/" + std::string(requestName), 1 << 20, platform::Symlinks::refuse);
  if (!text) return;  // already answered and removed by its tool
  const auto request = platform::parseJsonObject(*text);
  // Text that is not a JSON object counts as no list and gets the refusal, so its sender still
  // receives an answer.
  const bool isList = request && request->value(contract::keyCommand, "") == contract::commandList;
  // Written atomically, so that a waiting tool does not read half a response.
  if (!platform::writeFileAtomically(directory + "/" + id + std::string(contract::responseSuffix),
                                     isList ? listed : refused)) {
    std::fprintf(stderr, "instant_companion: cannot answer %s\n", id.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int windows = 30;
  if (argc == 3 && std::string_view(argv[1]) == "--windows") {
    windows = std::atoi(argv[2]);
  } else if (argc != 1) {
    die("usage: shotlux_bench_instant_companion [--windows N]");
  }
  // Linux keeps 15 characters of a process name and cuts the rest.
  prctl(PR_SET_NAME, std::string(contract::appName).c_str(), 0, 0, 0);

  const auto data = platform::userDataDirectory();
  if (!data) die("no data directory");
  const std::string directory = contract::exchangeDirectoryIn(*data);
  // The directory must exist before inotify can watch it.
  if (!platform::makePrivateDirectories(directory)) die("cannot create " + directory);
  const int watch = inotify_init1(IN_CLOEXEC);
  // Covers requests renamed into place as well as those written directly and closed; in both cases
  // the content is complete.
  if (watch < 0 || inotify_add_watch(watch, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    die(std::string("cannot watch the exchange directory: ") + std::strerror(errno));
  }
  // Both answers are prepared before "ready", so no request pays for building them.
  const std::string listed = listResponse(windows), refused = failureResponse();
  std::printf("ready\n");
  // Into a pipe, stdout is buffered, and a script waiting for the line would not see it without
  // the flush.
  std::fflush(stdout);

  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length = read(watch, buffer, sizeof buffer);
    if (length <= 0) die("the watch ended");
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The name is padded with NULs and len includes them, so it is read as a C string. Events
      // without a name have len 0.
      const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
      if (endsWith(name, contract::requestSuffix)) answer(directory, name, listed, refused);
      // Events vary in length: a 16 byte header and a len of 32 put the next one 48 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}
