// Shared inside the file system module.
#pragma once
#include "Platform/Kernel/KERNEL.h"

STATUS YFSCORE_LockCreate(void);
// Frees every cluster and entry, then shows each firmware directory component
// as a read-only file in "/".
void YFSCORE_TreeBuild(void);
void YFSMOP_Register(void);
