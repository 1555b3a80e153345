/*
 * Turns the command's arguments into an output mode, sends the request and maps the response to an
 * outcome: a table, one JSON line or a failure. Deciding the outcome is kept apart from the
 * exchange and the writing, which runList joins together. A successful response with a malformed
 * window list counts as one without windows, not as a failure.
 */
#include "ShotluxCLI/List.h"

#include "Contract/Contract.h"
#include "ShotluxCLI/Response.h"
#include "ShotluxCLI/WindowTable.h"

#include <algorithm>

namespace shotlux {
namespace {

constexpr std::string_view optionJson = "--json";

}  // namespace

bool readListMode(const std::vector<std::string>& args) {
  for (const auto& word : args) {
    if (word != optionJson) usageError("unknown option \"" + word + "\"");
  }
  return !args.empty();
}

JsonObject listRequest() { return {{contract::keyCommand, contract::commandList}}; }

nlohmann::json listedWindows(const JsonObject& response) {
  const auto found = response.find(contract::keyWindows);  // end() for a non-object too
  if (found == response.end() || !found->is_array()) return nlohmann::json::array();
  // One wrong element discards the whole array: [{"id":1},3] becomes [], so the table code is
  // handed objects only.
  const bool allObjects = std::all_of(found->begin(), found->end(), [](const JsonObject& w) { return w.is_object(); });
  return allObjects ? *found : nlohmann::json::array();
}

Outcome listOutcome(const std::optional<JsonObject>& response, bool json) {
  if (!response) return noResponse();
  if (!reportsSuccess(*response)) return companionFailure(*response, listFailedMessage);
  nlohmann::json windows = listedWindows(*response);
  // Built anew from two keys, so other members of the response do not reach the output.
  if (json) return jsonOutput({{contract::keyOk, true}, {contract::keyWindows, std::move(windows)}});
  std::vector<std::string> table;
  table.reserve(windows.size() + 1);
  table.push_back(headerLine());
  for (const auto& window : windows) table.push_back(windowLine(window));
  return printing(std::move(table));
}

void runList(const std::vector<std::string>& args) {
  const bool json = readListMode(args);
  finish(listOutcome(Bridge::send(listRequest(), contract::requestTimeout), json));
}

}  // namespace shotlux
