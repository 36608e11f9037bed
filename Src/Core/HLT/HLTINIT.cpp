// Start-up of the health monitor: subsystem record, commands, built-in
// elements, error table and the kernel objects.
#include "Core/ERR/ERR.h"
#include "Core/HLT/HLTPRIV.h"
#include "Core/NUC/NUC.h"
#include "Prd/PRD.h"

// Ticks, reports and queries all arrive on this one queue, so HLTTSK handles them strictly one
// after another.
NU_QUEUE HLT_CmdQueue;
// Shared by all askers; HLT_Semaphore lets only one of them wait here at a time.
NU_QUEUE HLT_RspQueue;
NU_SEMAPHORE HLT_Semaphore;
NU_TIMER HLT_Timer;
// Tells the public calls whether requests can be sent at all. While it is false they read the list
// directly, refuse, or report "not started".
bool HLT_ObjectsCreated = false;

namespace {

constexpr u32 F_STACK_SIZE = 3048;
// Few entries are enough for normal traffic, but posted requests can fill the queue;
// HLTCORE_TimerExpire allows for a tick that finds no room.
constexpr u32 F_QUEUE_ENTRIES = 5;
NU_TASK F_Task;

// The entry with code 0 and a null text ends the table. Some codes, such as 36807 to 36809, have a
// text here but no name in HLT.h.
const ERR_ErrorListEntry F_Errors[] = {
    {36800, "QRD not initialized (set QRD init 1)", ERR_CLASS_RECOVERABLE},
    {36801, "Invalid Parameters Sent to HLT Function", ERR_CLASS_FATAL},
    {36802, "Requested element is not registered", ERR_CLASS_WARNING},
    {36803, "Requested subsystem is not registered", ERR_CLASS_FATAL},
    {36804, "Internal HLT Subsystem Error", ERR_CLASS_FATAL},
    {36805, "A Subsystem has timed out", ERR_CLASS_FATAL},
    {36806, "Subsystem reported with unrecoverable error", ERR_CLASS_FATAL},
    {36807, "No cable detected between QRD and VPX", ERR_CLASS_RECOVERABLE},
    {36808, "BCM comm. between QRD and VPX has stopped", ERR_CLASS_RECOVERABLE},
    {36809, "The specified print unit is currently offline", ERR_CLASS_RECOVERABLE},
    {36810, "No Subsystem has reported in yet", ERR_CLASS_INFORMATIONAL},
    {36811, "The system/subsystem is starting up", ERR_CLASS_INFORMATIONAL},
    {36812, "Subsystem shutdown is currently taking place", ERR_CLASS_FATAL},
    {36813, "HLT subsystem has not initialized", ERR_CLASS_RECOVERABLE},
    {36814, "Workstation is not detected", ERR_CLASS_RECOVERABLE},
    {36815, "Feature is not available yet", ERR_CLASS_WARNING},
    {36816, "Firmware resource is low", ERR_CLASS_WARNING},
    {36817, "Print unit is online, connection checking not done", ERR_CLASS_INFORMATIONAL},
    {36818, "SCSI Disk has errors", ERR_CLASS_WARNING},
    {36819, "SCSI disk not detected", ERR_CLASS_WARNING},
    {36820, "End of list detected", ERR_CLASS_INFORMATIONAL},
    {36821, "Board temperature is above threshold", ERR_CLASS_WARNING},
    {36822, "Board temperature is above maximum limit", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"HLT", HLT_SUBSYSTEM_ID, "24-Sep-2004 Firmware Health Subsystem", 1, 49, 0};

[[noreturn]] void F_Fatal(s32 status, const char* text) { ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, text); }

}  // namespace

// A failed subsystem registration is only noted as a boot error and the start-up goes on; without
// its semaphore, stack, task, queues or timer the monitor cannot work, so those failures are
// fatal.
void HLT_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    HLTMOP_Register();
    // Done while the task does not exist yet, so the elements go straight into the list instead of
    // through the queue.
    HLT_MiscElementsRegister();

    // The initial count of 1 makes it a lock for one asker at a time, with waiting tasks served in
    // order of arrival.
    STATUS status = NU_Create_Semaphore(&HLT_Semaphore, "HLTSEM", 1, NU_FIFO);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create semaphore for HLT");
    ERR_ErrorListAdd(HLT_SUBSYSTEM_ID, "Health", F_Errors);

    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        F_Fatal(HLT_ERR_INTERNAL, "Cannot allocate memory for HLT");
    status = NU_Create_Task(&F_Task, "HLTTSK", HLTCORE_Task, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT,
                            NU_START);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create HLT task");
    status = MSG_QueueCreate("HLTCMDQ", F_QUEUE_ENTRIES, &HLT_CmdQueue);
    // Tried only if the first queue was created, so status keeps the first failure for the fatal
    // report.
    if (status == NU_SUCCESS) status = MSG_QueueCreate("HLTRSPQ", F_QUEUE_ENTRIES, &HLT_RspQueue);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create queue for HLT");
    // The timer starts enabled; after its first expiry it runs again only when F_Tick or a failed
    // post enables it.
    status = NU_Create_Timer(&HLT_Timer, "HLTTMR", HLTCORE_TimerExpire, 0, HLT_TICK_PERIOD, HLT_TICK_PERIOD,
                             NU_ENABLE_TIMER);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create timer for HLT");
    // Must stay the last step: once it is set, callers may use the semaphore, the queues and the
    // timer.
    HLT_ObjectsCreated = true;
}
