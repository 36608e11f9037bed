// Shared inside the firmware directory module.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

// Loads "FWDrom.txt" (or an erased flash when it is missing) and runs the
// start-up check.
void FWDCORE_Load(void);
u16 FWDCORE_StartupStatusGet(void);
STATUS FWDCORE_LockCreate(void);
// The header's structure revision, when the header is valid.
bool FWDCORE_HeaderReadable(u16* revision);
void FWDMOP_Register(void);
