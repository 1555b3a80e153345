/*
 * Starts a dbus-daemon on a configuration filled in from a template and holds the constructor
 * until the socket takes a connection or 10 s have passed. The scratch directory holds the
 * configuration, the services and, by default, the socket. It is declared before the daemon, so
 * the daemon is stopped before its files are removed.
 */
#include "tests/support/PrivateBus.h"

#include "tests/support/Wait.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string configuration(const std::string& socket, const std::string& services) {
  std::ifstream in(SHOTLUX_PRIVATE_BUS_CONFIG);
  std::stringstream text;
  text << in.rdbuf();
  std::string config = text.str();
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"@SOCKET@", socket},
                                           std::pair<std::string, std::string>{"@SERVICES@", services}}) {
    // Only the first occurrence of each placeholder is replaced.
    if (const auto at = config.find(placeholder); at != std::string::npos)
      config.replace(at, placeholder.size(), value);
  }
  return config;
}

// A successful connect is the proof: the socket's path exists from bind on, before the daemon
// listens.
bool accepts(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

PrivateBus::PrivateBus(const PrivateBusOptions& options)
    : socket_(options.socket.empty() ? directory_ / "bus" : options.socket) {
  ::chmod(directory_.path().c_str(), 0755);  // a daemon or clients of another user reach it too
  std::filesystem::create_directory(directory_.path() / "services");
  const std::string config = directory_ / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << configuration(socket_, services());
  // Activated services inherit its standard streams: none may hold the test runner's output open.
  daemon_ = testsupport::Process({"dbus-daemon", "--config-file=" + config, "--nofork"}, options.process);
  ready_ = daemon_.started() && testsupport::waitFor([this] { return accepts(socket_); }, std::chrono::seconds(10));
}
