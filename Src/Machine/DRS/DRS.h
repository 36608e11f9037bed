// Public interface of the DRS module.
#pragma once
#include "Platform/Types.h"

void DRS_Initialize(void);
// Drum simulation flag. Switching it on is kept; a request to switch it off
// is accepted and changes nothing. The context is not used.
u16 DRS_SimulationSet(void* context, u8 on);
u16 DRS_SimulationGet(u8* on);
// The drum task's spinning flag.
u8 DRS_DrumIsSpinning(void);
