// Start-up placeholders for subsystems not built yet. Each is weak, so the
// real routine replaces it as soon as its module defines it; remove a line
// here once its module is built.
#include "Ctp/CTP.h"
#include "MDH/MDHCTP.h"

__attribute__((weak)) void CTP_EngineInitialize(void) {}
__attribute__((weak)) u8 MDH_MediaRemovalWait = 0;
