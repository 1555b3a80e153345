#include "ShotluxCLI/Shotlux.h"

int main(int argc, char** argv) { return shotluxMain(argc, argv); }
