#include "ShotluxCLI/Outcome.h"

#include "Contract/Contract.h"
#include "Platform/Json.h"
#include "Platform/Utf8.h"
#include "ShotluxCLI/Response.h"
#include "ShotluxCLI/TerminalText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace shotlux {

Outcome printing(std::vector<std::string> lines) { return {exitSuccess, std::move(lines), {}}; }

Outcome failing(std::int32_t status, std::string message) { return {status, {}, std::move(message)}; }

Outcome noResponse() { return failing(exitNoResponse, std::string(noResponseMessage)); }

Outcome companionFailure(const JsonObject& response, std::string_view fallbackMessage) {
  const auto error = textMember(response, contract::keyError);
  return failing(exitCompanionFailed, error ? withoutControlCharacters(*error) : std::string(fallbackMessage));
}

Outcome jsonOutput(const nlohmann::json& value) {
  const auto text = platform::writeJson(value);
  if (!text) return printing({});
  return printing({platform::isValidUtf8(*text) ? *text : "{}"});
}

void finish(const Outcome& outcome) {
  if (outcome.status != exitSuccess) fail(outcome.message, outcome.status);
  // A reader that went away (`shotlux list | head -c 10`) is a result that
  // did not get out, reported as such, not a death by SIGPIPE. Set only now:
  // a companion the exchange started must not inherit it.
  std::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  for (const auto& line : outcome.lines) writeLine(line);
  // Flushed here, not at exit, so that a result that did not get out (a full
  // disk, a closed descriptor or pipe) is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fail(std::string(cannotWriteOutputMessage) + ": " + std::strerror(errno != 0 ? errno : EIO), exitToolFailed);
  }
}

}  // namespace shotlux
