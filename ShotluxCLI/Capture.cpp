#include "ShotluxCLI/Contract.h"
#include "ShotluxCLI/Shotlux.h"

void runCapture(const std::vector<std::string>&) {
  const Dictionary request = {{contract::keyCommand, contract::commandCapture}};
  if (!Bridge::send(request, contract::requestTimeoutSeconds)) fail(noResponseMessage, exitNoResponse);
}
