#include "ShotluxCLI/Shotlux.h"

// The exchange with the companion lands with the bridge work; until then no
// companion can be reached and every exchange ends with nothing.
std::optional<Dictionary> Bridge::send(const Dictionary&, double) { return std::nullopt; }
bool Bridge::appIsRunning() { return false; }
void Bridge::launchApp() {}
