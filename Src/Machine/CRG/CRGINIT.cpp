#include "Machine/CRG/CRG.h"
void CRG_Initialize(void) {}
u16 CRG_SimulationSet(void*, u8) { return 0; }
u16 CRG_SimulationGet(void*, u8* on) { *on = 1; return 0; }
u8 CRG_CarriageIsMoving(void) { return 0; }
