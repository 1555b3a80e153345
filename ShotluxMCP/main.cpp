// shotlux-mcp: the Model Context Protocol over standard input and output,
// one JSON-RPC message a line. Standard output carries the protocol alone;
// what the server has to say goes to standard error.

#include "Contract/Contract.h"
#include "Platform/Files.h"
#include "Platform/TemporaryDirectory.h"
#include "ShotluxMCP/Server.h"
#include "shotlux/Version.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

using namespace shotlux;

constexpr std::string_view usage =
    "usage: shotlux-mcp [--help | --version]\n"
    "\n"
    "A Model Context Protocol server on standard input and output: agents list the\n"
    "windows and capture screenshots through the Shotlux app. Started by an MCP\n"
    "client, not by hand; see shotlux-mcp(1).\n";

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void log(std::string_view message) {
  writeAll(STDERR_FILENO, std::string(mcp::serverName) + ": " + std::string(message) + "\n");
}

// Set once standard output fails: the client has gone.
std::atomic<bool> outputBroken = false;

void writeProtocolLine(const std::string& line) {
  if (outputBroken) return;
  std::string framed = line + "\n";
  std::string_view bytes = framed;
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      log(std::string("cannot write to standard output: ") + std::strerror(errno));
      outputBroken = true;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Captures that are not kept are written here, where no other user can read
// them, and removed once sent.
std::string makeCaptureDirectory() {
  std::string pattern = platform::temporaryDirectory() + "/shotlux-mcp-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    log("cannot create a directory for captures in " + platform::temporaryDirectory() + ": " + std::strerror(errno));
    return platform::temporaryDirectory();
  }
  return pattern;
}

Bridge::Answer exchangeWaitingForFiles(const JsonObject& request, int cancel) {
  return Bridge::exchange(request, contract::requestTimeout, {Bridge::ResponseWait::Mode::fileEvents, cancel});
}

// Reads standard input until it ends or a termination signal comes; returns
// the exit status.
int serve(mcp::Server& server, int signals) {
  mcp::LineReader reader;
  const mcp::LineReader::Emit handle = [&server](mcp::Line line) { server.handle(line); };
  std::array<pollfd, 2> watched{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{signals, POLLIN, 0}};
  std::string buffer(std::size_t{64} << 10, '\0');
  while (!outputBroken) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      log(std::string("cannot wait for input: ") + std::strerror(errno));
      return EXIT_FAILURE;
    }
    if (watched[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == sizeof info) return 128 + static_cast<int>(info.ssi_signo);
    }
    if (watched[0].revents == 0) continue;
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      reader.finish(handle);
      return EXIT_SUCCESS;
    }
    reader.feed({buffer.data(), static_cast<std::size_t>(got)}, handle);
  }
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view argument = argc > 1 ? argv[1] : "";
  if (argc > 2 || (argc == 2 && argument != "--help" && argument != "-h" && argument != "--version")) {
    writeAll(STDERR_FILENO, std::string(mcp::serverName) + ": unknown argument \"" + std::string(argument) + "\"\n\n" +
                                std::string(usage));
    return exitUsage;
  }
  if (argument == "--version") {
    writeAll(STDOUT_FILENO, std::string(mcp::serverName) + " " + std::string(shotlux::version) + "\n");
    return EXIT_SUCCESS;
  }
  if (!argument.empty()) {
    writeAll(STDOUT_FILENO, usage);
    return EXIT_SUCCESS;
  }

  // Before any thread starts, so that every thread has them blocked: they
  // arrive through the descriptor, and the calls in flight are cancelled
  // before the server ends. A client gone from the pipe shows as a failed write.
  sigset_t held;
  sigemptyset(&held);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const platform::FileDescriptor signals(::signalfd(-1, &held, SFD_CLOEXEC));

  const std::string captureDirectory = makeCaptureDirectory();
  int status = EXIT_SUCCESS;
  {
    mcp::Server server({exchangeWaitingForFiles, captureDirectory, writeProtocolLine, std::string(shotlux::version)});
    status = serve(server, signals.get());
    server.shutdown();
  }
  if (captureDirectory != platform::temporaryDirectory()) {
    std::error_code ignored;
    std::filesystem::remove_all(captureDirectory, ignored);
  }
  if (outputBroken && status == EXIT_SUCCESS) status = EXIT_FAILURE;
  return status;
}
