#include "Companion/Wayland/Gnome/WindowChoice.h"

#include "Companion/Desktop/WindowChoice.h"

namespace companion::gnome {

std::vector<std::string> appNamesOf(const ShellWindow& window) {
  return {window.wmClass, window.appId, window.appName};
}

const std::string& listedAppOf(const ShellWindow& window) {
  if (!window.wmClass.empty()) return window.wmClass;
  if (!window.appId.empty()) return window.appId;
  return window.appName;
}

std::variant<ChosenWindow, std::string> chooseWindow(const ShellWindows& shell, const CaptureRequest& request,
                                                     WindowIds& ids) {
  std::vector<Candidate> candidates;
  candidates.reserve(shell.windows.size());
  for (const ShellWindow& window : shell.windows) {
    candidates.push_back({ids.listed(window.id), window.frame, window.focused, appNamesOf(window)});
  }
  const auto choice = chooseCandidate(candidates, request, shell.screen);
  if (const auto* why = std::get_if<std::string>(&choice)) return *why;
  const auto& [index, visible] = std::get<Choice>(choice);
  return ChosenWindow{shell.windows[index].id, shell.windows[index].buffer, visible};
}

}  // namespace companion::gnome
