// The agents' server reading what a client sends: the bytes split into lines
// (in pieces as a pipe delivers them, with a small line limit so that long
// lines are dropped too), each line handled by a session whose companion
// never answers. Every reply must be one line of JSON-RPC 2.0.

#include "ShotluxMCP/LineReader.h"
#include "ShotluxMCP/Server.h"
#include "fuzz/FuzzInput.h"

#include <nlohmann/json.hpp>

using namespace shotlux;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view input = fuzzInput(data + 1, size - 1);
  const auto checkReply = [](const std::string& line) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    const auto reply = nlohmann::json::parse(line, nullptr, false);
    FUZZ_CHECK(reply.is_object() && reply["jsonrpc"] == "2.0" && reply.contains("id"));
    FUZZ_CHECK(reply.contains("result") != reply.contains("error"));
  };
  mcp::Server server({[](const JsonObject&, int) { return Bridge::Answer{}; }, "/nonexistent", checkReply, "0"});
  mcp::LineReader reader(4096);
  const mcp::LineReader::Emit handle = [&server](mcp::Line line) { server.handle(line); };
  for (std::size_t at = 0; at < input.size(); at += piece) reader.feed(input.substr(at, piece), handle);
  reader.finish(handle);
  server.shutdown();
  return 0;
}
