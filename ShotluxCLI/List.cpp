#include "ShotluxCLI/Contract.h"
#include "ShotluxCLI/Shotlux.h"

void runList(const std::vector<std::string>&) {
  const Dictionary request = {{contract::keyCommand, contract::commandList}};
  if (!Bridge::send(request, contract::requestTimeoutSeconds)) fail(noResponseMessage, exitNoResponse);
}
