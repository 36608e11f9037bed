// Start-up of the iButton manager: subsystem record, satellite serial
// ports, runtime tables, semaphores, the 2-second pacing timer, the scan
// task, errors and commands.
#include "Board/IBM/IBMPRIV.h"
#include "Board/SIF/SIF.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Holds the manager's shared state and builds it once at start-up. The item table is counted up to
// its null name, a runtime row is allocated for each item, and then the semaphores, the timer and
// the scan task are created. From then on the timer only releases the pace semaphore and the scan
// task does the work. A failed allocation or kernel call is fatal, while a failed subsystem
// registration is only recorded as a boot error.
IBM_Runtime* IBM_Table = nullptr;
u16 IBM_LastItem = 0;
u8 IBM_Initialised = 0;
u8 IBM_ScanDone = 0;
NU_SEMAPHORE IBM_RwSemaphore;
NU_SEMAPHORE IBM_BlockSemaphore;
extern NU_SEMAPHORE IBM_PaceSemaphore;

namespace {

const ERR_ErrorListEntry F_Errors[] = {
    {41800, "General Failure", ERR_CLASS_FATAL},
    {41801, "Invalid iButton Scanner data point handle", ERR_CLASS_RECOVERABLE},
    {41802, "Cannot write to an iButton handle that is a READ value", ERR_CLASS_RECOVERABLE},
    {41803, "Could not find the requested iButton handle", ERR_CLASS_RECOVERABLE},
    {41804, "iButton Manager (IBM) is not initialized", ERR_CLASS_RECOVERABLE},
    {41805, "The requested iButton handle is not available", ERR_CLASS_RECOVERABLE},
    {41806, "The iButton of the requested handle has not been found", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"IBM", IBM_SUBSYSTEM_ID, "05-Feb-2004 iButton Manager Subsystem", 1, 23, 0};

NU_TIMER F_Timer;
NU_TASK F_Task;

void F_Kernel(STATUS s) {
    if (s != NU_SUCCESS) NUC_StatusFatal(s);
}

// Runs as a timer expiration routine, which must not suspend, so it only releases the semaphore
// the scan task waits on.
void F_Pace(UNSIGNED) { NU_Release_Semaphore(&IBM_PaceSemaphore); }

}  // namespace

void IBM_Initialize(void) {
    if (const u16 s = PRD_SubsystemInfoRegister(&F_Info); s != 0) ERR_BootErrorAdd(s);
    u16 count = 0;
    while (IBM_Items[count].name != nullptr) ++count;
    for (u16 i = 0; i < count; ++i) {
        const IBM_DataItem& item = IBM_Items[i];
        // Only a board reached over a serial link needs its port registered: board 0 is a local
        // bus, and port 0 means CAN.
        if (item.board != 0 && item.port != 0 && (item.present == nullptr || item.present()))
            SIF_SerialPortRegister(item.port);
    }
    IBM_LastItem = count;
    if (count > 0) {
        void* table = nullptr;
        if (UTL_BufferFalloc(&table, sizeof(IBM_Runtime) * count, NU_NO_SUSPEND, 0) != 0 || table == nullptr)
            ERR_FatalError(IBM_ERR_GENERAL, 1, "iButton tables", "IBMINIT", __LINE__);
        IBM_Table = static_cast<IBM_Runtime*>(table);
        for (u16 i = 0; i < count; ++i) IBM_Table[i] = IBM_Runtime{};
        // Starts at 0, so the first refresh pass waits for the timer; the lock below starts at 1,
        // which makes it free.
        F_Kernel(NU_Create_Semaphore(&IBM_PaceSemaphore, "PRDOWBSM", 0, NU_FIFO));
        F_Kernel(NU_Create_Semaphore(&IBM_RwSemaphore, "IBMRWSN", 1, NU_FIFO));
        F_Kernel(NU_Create_Timer(&F_Timer, "PRDOWBTM", F_Pace, 0, 40, 40, NU_ENABLE_TIMER));
        void* stack = nullptr;
        if (UTL_BufferFalloc(&stack, 2000, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
            ERR_FatalError(IBM_ERR_GENERAL, 1, "iButton scan stack", "IBMINIT", __LINE__);
        F_Kernel(NU_Create_Task(&F_Task, "PRDOWBSC", IBM_ScanTask, 0, nullptr, stack, 2000, 100, 0, NU_PREEMPT,
                                NU_START));
        // Opens the item calls. With an empty table it stays 0 and they answer 41804.
        IBM_Initialised = 1;
    }
    F_Kernel(NU_Create_Semaphore(&IBM_BlockSemaphore, "IBMBLOCK", 1, NU_FIFO));
    ERR_ErrorListAdd(IBM_SUBSYSTEM_ID, "IBM", F_Errors);
    IBMMOP_Register();
}
