// iButton manager internals shared between its files.
#pragma once
#include "Board/IBM/IBM.h"
#include "Platform/Kernel/KERNEL.h"

struct IBM_Runtime {
    OWB_Device device;
    u8 cache[IBM_ITEM_BYTES];
    u8 flags;
};
extern IBM_Runtime* IBM_Table;
extern u16 IBM_LastItem;  // number of items
extern u8 IBM_Initialised;
extern u8 IBM_ScanDone;
extern NU_SEMAPHORE IBM_RwSemaphore;
extern NU_SEMAPHORE IBM_BlockSemaphore;

void IBM_ScanTask(UNSIGNED argc, VOID* argv);
u8 IBM_ItemDeviceMatch(u16 handle, OWB_Device* device);
void IBMMOP_Register(void);
