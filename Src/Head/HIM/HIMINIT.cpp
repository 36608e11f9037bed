// Start-up of the head manager: subsystem record, error table, "hmgr"
// parameters, kernel objects, abort registration and the head-API handlers.
#include <cstring>
#include <initializer_list>

#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Core/UTL/UTL.h"
#include "Head/HIM/HIMPRIV.h"
#include "Prd/PRD.h"

// Builds the state and kernel objects the head manager runs on, and keeps a few head settings
// current afterwards. HIM_Initialize clears the shared record, registers errors and parameters,
// reads the starting settings, then creates the queue, tasks, event group, timers and semaphore
// before installing the callbacks. Parameter changes later arrive through F_Changed, which writes
// into the same HIM_S that the download code reads. A failed step goes to HIM_Fatal with its
// source line, while a refused subsystem record is only added to the boot errors. The initialized
// flag is set last.
HIM_State HIM_S;
NU_QUEUE HIM_MainQueue;
NU_TIMER HIM_ResetTimer;
NU_TIMER HIM_AbortTimer;
NU_TIMER HIM_DetectTimer;
// HIMFTP_EventSet reaches this group through its own local extern declaration, so the name, type
// and global linkage must stay as they are.
NU_EVENT_GROUP HIM_Events;
NU_SEMAPHORE HIM_RedirectSemaphore;
NU_TASK HIM_MainTask;

namespace {

constexpr UNSIGNED F_STACK = 2048;
const PRD_SubsystemInfo F_Info = {"HIM", HIM_SUBSYSTEM_ID, "05-Apr-2006 HIM Subsystem", 1, 49, 0};

// The download code returns several of these codes as bare numbers, such as 46705, 46711 and
// 46724, so renumbering an entry here would detach them from their text. Texts with placeholders
// need arguments in that order and width. The zero row ends the list.
const ERR_ErrorListEntry F_Errors[] = {
    {46701, "A parameter to an internal function is invalid", ERR_CLASS_FATAL},
    {46702, "Attempt to register too many notification callbacks", ERR_CLASS_FATAL},
    {46703, "Attempt to clear callback that was not previously established", ERR_CLASS_FATAL},
    {46704, "Head command currently in progress has been preempted", ERR_CLASS_RECOVERABLE},
    {46705, "The head programming operation could not be started", ERR_CLASS_RECOVERABLE},
    {46706, "Head programming state machine integrity violated", ERR_CLASS_FATAL},
    {46707, "File download state machine integrity violated", ERR_CLASS_FATAL},
    {46708, "No response from the head while downloading bootloader", ERR_CLASS_FATAL},
    {46709, "Protocol violation while downloading bootloader to the head", ERR_CLASS_FATAL},
    {46710, "Head does not support this version of bootloader", ERR_CLASS_FATAL},
    {46711, "No response from the head while programming", ERR_CLASS_FATAL},
    {46712, "Protocol violation while programming the head", ERR_CLASS_FATAL},
    {46713, "Head bootloader failed to program", ERR_CLASS_FATAL},
    {46714, "Serial port overflow while programming the head", ERR_CLASS_FATAL},
    {46715, "No data received from the workstation while programming the head", ERR_CLASS_FATAL},
    {46716, "'S' expected (received %lX) at start of record %lu in S-record file", ERR_CLASS_FATAL},
    {46717, "Invalid record type found at record %lu in S-record file", ERR_CLASS_FATAL},
    {46718, "Invalid data byte %02lXh found at offset %lu of record %lu in S-record file", ERR_CLASS_FATAL},
    {46719, "Checksum failed on record %lu in S-record file", ERR_CLASS_FATAL},
    {46720, "Extra character(s) found at end of record %lu in S-record file", ERR_CLASS_FATAL},
    {46721, "Multiple head interface failures - check interface cable", ERR_CLASS_FATAL},
    {46722, "No head detected on fiber link - check cable and BOOTP server", ERR_CLASS_FATAL},
    {46723, "No head detected on serial link - check cable", ERR_CLASS_FATAL},
    {46724, "Thermal head FTP download file has an invalid checksum", ERR_CLASS_FATAL},
    {46725, "Thermal head FTP download file name is invalid", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

// Copies a changed value into HIM_S, where readers pick it up at their next access. Key 5307
// shares this callback but matches no branch, so a new link type reaches HIM_S.link_type only when
// HIM_Initialize runs again. The result is 0 for every key.
u16 F_Changed(u16 key, const void* value, u16, u16, u16, u32) {
    if (key == 5301) {
        u16 v = 0;
        std::memcpy(&v, value, 2);
        HIM_S.head_type = v;
    } else if (key == 5304 || key == 5305) {
        // The fixed-type values arrive here as four-byte integers, although their defaults and
        // limits below are given as doubles.
        s32 v = 0;
        std::memcpy(&v, value, 4);
        (key == 5304 ? HIM_S.blp_offset : HIM_S.blp_range) = v;
    }
    return 0;
}

// With the default type 3, F_StepFload passes 1 to the transfer; types 0 and 1 make it pass 4.
const u16 F_TypeDefault = 3, F_TypeMin = 0, F_TypeMax = 5;
// The FTP download admits a file only on link type 1, so with the default 0 a drop is refused with
// 46705.
const u16 F_LinkDefault = 0, F_LinkMin = 0, F_LinkMax = 2;
const double F_OffsetDefault = 10.0, F_OffsetMin = 0.0, F_OffsetMax = 1000.0;
const double F_RangeDefault = 10.0, F_RangeMin = 0.0, F_RangeMax = 50.0;
// Each row points to its default, then maximum, then minimum. The pointers are untyped, so
// swapping two of them or pointing at the wrong width would still compile. The row with key 0 ends
// the table.
const PRM_ParamDef F_Params[] = {
    {5301, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_TypeDefault, &F_TypeMax, &F_TypeMin, "Type", nullptr, F_Changed,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {5307, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_LinkDefault, &F_LinkMax, &F_LinkMin, "LinkType", nullptr,
     F_Changed, PRM_ACCESS_ALWAYS, 0, nullptr},
    {5304, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_OffsetDefault, &F_OffsetMax, &F_OffsetMin, "BlpOffset", "mm",
     F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {5305, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_RangeDefault, &F_RangeMax, &F_RangeMin, "BlpRange", "mm",
     F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

const char* const F_Flags[] = {"EH_&Cable",          "EH_&PowerCable",          "EH_&LogicPower",
                               "EH_&SensorPressureSwitch", "EH_&SensorPowerStatus", "EH_SensorPressureSwitch",
                               "EH_SensorPowerStatus"};

// The caller passes its own __LINE__, so a failure names the object that could not be created and
// not this helper.
void F_Check(STATUS st, u32 line) {
    if (st != NU_SUCCESS) HIM_Fatal(st, "HIMINIT", line);
}

// The task is created ready to run, at priority 100 without time slicing, so whatever its entry
// needs at once must exist before this call. All tasks made here share one kernel name; tell them
// apart by control block.
void F_Task(NU_TASK* task, NU_TASK_ENTRY entry, u32 line) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr) HIM_Fatal(NU_NO_MEMORY, "HIMINIT", line);
    F_Check(NU_Create_Task(task, "HIMTASK ", entry, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START), line);
}

// The kernel keeps using these control blocks while the tasks exist, so they need static storage.
NU_TASK F_WatchTask, F_DownloadTask;

}  // namespace

u16 HIMINIT_ErrorsRegister(void) { return ERR_ErrorListAdd(HIM_SUBSYSTEM_ID, "HIM", F_Errors); }

// The code is signed because it carries kernel status values as well as the subsystem's own error
// numbers.
void HIM_Fatal(s32 code, const char* file, u32 line) { ERR_FatalError(code, 0, "HIM failure", file, line); }

u16 HIM_Initialize(void) {
    // This also clears the initialized flag, so HIM_FtpDownloadRequest refuses files until the end
    // of start-up. It must come before the parameter reads, which fill the record.
    HIM_S = HIM_State{};
    HIMAPI_Reset();
    // 1.
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    if (HIMINIT_ErrorsRegister() != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    // 2.
    HIMMOP_Register();
    // 3.
    if (PRM_RegisterTable(53, "hmgr", F_Params) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    // The head's type picks what each media selection and plot's settings
    // ask of the head and how its answers are read: not under whoever holds
    // the head.
    if (PRM_TableReadersSet(53, PRD_HOLD_HEAD) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    // The table has to be registered before these reads. They supply the starting values;
    // F_Changed handles later changes.
    u16 type = 0, link = 0;
    if (PRM_KeyRead(5301, 0, 0, &type) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    if (PRM_KeyRead(5307, 0, 0, &link) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    if (PRM_KeyRead(5304, 0, 0, &HIM_S.blp_offset) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    if (PRM_KeyRead(5305, 0, 0, &HIM_S.blp_range) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    HIM_S.head_type = type;
    HIM_S.link_type = link;
    // 4.
    void* area = nullptr;
    // Room for 60 messages of one UNSIGNED each, 240 bytes where UNSIGNED is four bytes. The count
    // must match the queue size given to NU_Create_Queue below.
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &area, 60 * sizeof(UNSIGNED), NU_NO_SUSPEND) != NU_SUCCESS)
        HIM_Fatal(NU_NO_MEMORY, "HIMINIT", __LINE__);
    HIM_MainHeld = {};
    F_Check(NU_Create_Queue(&HIM_MainQueue, "HIMMAINQ", area, 60, NU_FIXED_SIZE, 1, NU_FIFO), __LINE__);
    F_Task(&HIM_MainTask, HIMCORE_Task, __LINE__);
    F_Task(&F_WatchTask, HIMCORE_LinkWatchTask, __LINE__);
    F_Task(&F_DownloadTask, HIMCORE_DownloadTask, __LINE__);
    F_Check(NU_Create_Event_Group(&HIM_Events, "HIMEVNT"), __LINE__);
    // One-shot and created disabled: it expires one tick after being enabled and does not
    // reschedule. Expiry routines must not suspend, hence the no-wait post, which leaves the work
    // to the receiver of the message.
    F_Check(NU_Create_Timer(&HIM_ResetTimer, "HIMRSTMR", [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_RESET_FINISH); }, 0, 1,
                            0, NU_DISABLE_TIMER),
            __LINE__);
    F_Check(NU_Create_Timer(&HIM_AbortTimer, "HIMABTMR", [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_ABORT_CLEARED); }, 0,
                            20, 0, NU_DISABLE_TIMER),
            __LINE__);
    F_Check(NU_Create_Timer(&HIM_DetectTimer, "HIMINTMR", [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_DETECT_TIMEOUT); }, 0,
                            1200, 0, NU_DISABLE_TIMER),
            __LINE__);
    // The count starts at 0, so a task that obtains it waits until another one releases it.
    F_Check(NU_Create_Semaphore(&HIM_RedirectSemaphore, "HIMRDSEM", 0, NU_FIFO), __LINE__);
    // 5.
    for (u32 t : {3u, 0u, 19u, 25u})
        if (PRD_AbortRegister("Head", t, HIMCORE_AbortFunction) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMINIT", __LINE__);
    // 6.
    for (const char* flag : F_Flags) SST_FlagMonitorEnable(flag, 0);
    // 7.
    HIMCORE_HandlersInstall();
    // 8.
    HIMMOP_InputHookInstall();
    // Set only after the queue, events and handlers exist, since an accepted download request
    // signals HIM_Events straight away.
    HIM_S.initialized = 1;
    return 0;
}
