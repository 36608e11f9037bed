// Start-up of the exposure-head interface: subsystem record, error tables,
// parameter tables and the kernel objects of the transaction layer.
#include <cstring>

#include "Core/NUC/NUC.h"
#include "Head/EHI/EHICORE.h"
#include "Prd/PRD.h"

// The record, kernel objects and tasks below are defined once here for the whole interface;
// EHI_Initialize creates the kernel objects in a fixed order.
EHI_CoreRecord EHI_Core;
NU_EVENT_GROUP EHI_Events;
NU_QUEUE EHI_TransactionQueue;
NU_TIMER EHI_Timer;
NU_TASK EHI_TransportTask;
NU_TASK EHI_UnsolicitedTask;

u16 EHIPRM_Table54Register(void);

namespace {

constexpr UNSIGNED F_STACK = 2048;
const PRD_SubsystemInfo F_Info = {"EHI", EHI_SUBSYSTEM_ID, "05-Apr-2006 Exposure Head Interface", EHI_VERSION_MAJOR,
                                  EHI_VERSION_MINOR, 0};

// Takes memory from the system pool without waiting. Failure goes to EHI_Fatal, so callers use the
// result without a null check.
void* F_Memory(UNSIGNED size) {
    void* p = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &p, size, NU_NO_SUSPEND) != NU_SUCCESS || p == nullptr)
        EHI_Fatal(NU_NO_MEMORY, "EHI memory allocation", "EHIINIT", __LINE__);
    return p;
}
void F_Check(STATUS st, u32 line) {
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHI kernel object creation", "EHIINIT", line);
}
void F_Task(NU_TASK* task, const char* name, NU_TASK_ENTRY entry) {
    void* stack = F_Memory(F_STACK);
    // The fill must precede the creation: NU_START makes the task ready at once, and from then on
    // the stack is its own.
    std::memset(stack, 0xAA, F_STACK);
    F_Check(NU_Create_Task(task, name, entry, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START), __LINE__);
}

}  // namespace

void EHI_Fatal(s32 code, const char* text, const char* file, u32 line) { ERR_FatalError(code, 0, text, file, line); }

// A refused registration is noted as a boot error and start-up goes on, while a kernel object that
// cannot be created is fatal. The tasks come after the event group and queue.
void EHI_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    EHIUTIL_ErrorTablesRegister();
    u16 st = EHIPRM_Table54Register();
    if (st != 0) ERR_BootErrorAdd(st);
    EHIPRM_TablesRegister();
    EHITRAN_Reset();
    // Enabled on creation and expiring on every tick, so EHITRAN_Reset comes first.
    F_Check(NU_Create_Timer(&EHI_Timer, "EHITMR", EHITRAN_TimerTick, 0, 1, 1, NU_ENABLE_TIMER), __LINE__);
    F_Check(NU_Create_Event_Group(&EHI_Events, "EHIEVT"), __LINE__);
    // Sixteen messages of one UNSIGNED each, which is exactly the storage allocated.
    F_Check(NU_Create_Queue(&EHI_TransactionQueue, "EHITRQ", F_Memory(16 * sizeof(UNSIGNED)), 16, NU_FIXED_SIZE, 1,
                            NU_FIFO),
            __LINE__);
    F_Task(&EHI_TransportTask, "EHITRT", EHITRAN_TransportTask);
    F_Task(&EHI_UnsolicitedTask, "EHIUSL", EHITRAN_UnsolicitedTask);
    EHICORE_Initialize();
}
