// The board's monitor commands.
#include "Board/TARNX/TARNX.h"
#include "Core/MOP/MOP.h"

void TARNX_CmdRegister(void) {}
