/*
 * Process entry point: passes its arguments on and returns shotluxMain()'s status.
 */
#include "ShotluxCLI/Shotlux.h"

int main(int argc, char** argv) { return shotlux::shotluxMain(argc, argv); }
