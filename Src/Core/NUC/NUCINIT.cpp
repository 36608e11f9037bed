// Kernel support start-up: the system memory pool, the initialising flag, the
// snapshot task and the kernel port's console.
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUCPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

NU_MEMORY_POOL F_SystemPool;
NU_TIMER F_InitFlagTimer;
NU_TASK F_SnapshotTask;
NU_EVENT_GROUP F_SnapshotEvent;
volatile u8 F_Initializing = 0;

constexpr u32 F_WATCHDOG_STRIDE = 16384;

const PRD_SubsystemInfo F_SubsystemInfo = {
    "NUC", NUC_SUBSYSTEM_ID, "29-Mar-2006 Nucleus RTOS Support Subsystem", 1, 44, 0,
};

// Runs in the timer HISR at the first tick after scheduling has started.
void F_InitFlagExpire(UNSIGNED) { F_Initializing = 0; }

}  // namespace

NU_MEMORY_POOL* NUC_SystemPoolGet(void) { return &F_SystemPool; }
NU_EVENT_GROUP* NUC_SnapshotEventGet(void) { return &F_SnapshotEvent; }
u8 NUC_InitializingGet(void) { return F_Initializing; }

void NUC_Initialize(void* first_free_memory) {
    // 1. The system memory pool over the first free memory, pre-filled so that
    //    stack use can be seen.
    u8* area = static_cast<u8*>(first_free_memory);
    for (u32 done = 0; done < NUC_SYSMEM_SIZE; done += F_WATCHDOG_STRIDE) {
        std::memset(area + done, 0xAA, F_WATCHDOG_STRIDE);
        PPC_WatchdogService();
    }
    STATUS status = NU_Create_Memory_Pool(&F_SystemPool, "SYSMEM", first_free_memory, NUC_SYSMEM_SIZE,
                                          NUC_SYSMEM_MIN_ALLOCATION, NU_FIFO);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);

    // 2. The initialising flag, cleared by the first tick.
    status = NU_Create_Timer(&F_InitFlagTimer, "INITFLAG", F_InitFlagExpire, 0, 1, 0, NU_ENABLE_TIMER);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    F_Initializing = 1;

    // 3. The snapshot task and its event group.
    void* stack = nullptr;
    ERR_NOFAIL(UTL_BufferFalloc(&stack, NUC_SNAPSHOT_STACK_SIZE, NU_NO_SUSPEND, 0xAA), "NUCINIT");
    ERR_NUC_NOFAIL(NU_Create_Task(&F_SnapshotTask, "SNAPTSK", NUC_SnapshotTask, 0, nullptr, stack,
                                  NUC_SNAPSHOT_STACK_SIZE, 100, 0, NU_PREEMPT, NU_START),
                   "NUCINIT");
    ERR_NUC_NOFAIL(NU_Create_Event_Group(&F_SnapshotEvent, "SNPEVNT"), "NUCINIT");

    // 4. The kernel port's console services. (The port of this build has no
    //    kernel debugger task to start.)
    status = NU_DBG_Start();
    if (status != NU_SUCCESS) NUC_StatusFatal(status);

    // 5. The kernel's release text.
    const char* release = NU_Release_Information();
    for (const char* p = release != nullptr ? release : ""; *p != '\0'; ++p) KRN_ConsoleWrite(p, 1);
    KRN_ConsoleWrite("\n", 1);

    // 6. The subsystem record.
    const u16 registered = PRD_SubsystemInfoRegister(&F_SubsystemInfo);
    if (registered != 0) ERR_BootErrorAdd(registered);
}

void NUC_LateInitialize(void) { NUC_CmdRegister(); }

void NUC_StatusFatal(STATUS status) {
    ERR_FirmwareErrorReport(status, 0, "Nucleus Kernal detected firmware error");
}
