// Public interface of the CRG module.
#pragma once
#include "Platform/Types.h"

void CRG_Initialize(void);
// Carriage simulation flag. Switching it on is kept; a request to switch it
// off is accepted and changes nothing. The context is not used.
u16 CRG_SimulationSet(void* context, u8 on);
u16 CRG_SimulationGet(void* context, u8* on);
// True while a carriage motion (move, jog, init or plot) is under way.
u8 CRG_CarriageIsMoving(void);
