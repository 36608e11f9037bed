// Start-up of the workstation link, and the comm-link poll.
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Job/WMD/WMDPRIV.h"
#include "Prd/PRD.h"

// Brings the workstation link up and then keeps its connection state current. WMD_Initialize sets
// the diagnostic flags, registers the subsystem with its errors and commands, creates the command
// queue ahead of the tasks, and installs the error and status hooks before it starts the TCP
// server. From then on a periodic timer releases a semaphore; the poll task wakes on it, checks
// the link and hands the result to WMD_ConnectionStateSet. WMD_LinkPollRequest triggers the same
// pass early, and WMD_PollDone tells a waiting caller that it has ended.
bool WMD_QueueReady = false;

namespace {

// In Nucleus timer ticks; serves as both the first delay and the repeat interval.
constexpr UNSIGNED F_POLL_PERIOD = 200;
constexpr UNSIGNED F_STACK_SIZE = 4096;

NU_TASK F_Task;
NU_TASK F_PollTaskRecord;
NU_SEMAPHORE F_PollSemaphore;
NU_TIMER F_PollTimer;

const PRD_SubsystemInfo F_Info = {"WMD", WMD_SUBSYSTEM_ID, "29-Mar-2006 WMD Subsystem", 2, 20, 0};

constexpr ERR_ErrorClass F = ERR_CLASS_FATAL;
constexpr ERR_ErrorClass R = ERR_CLASS_RECOVERABLE;
// The row with code 0 and a null text closes the list, so new codes go above it.
const ERR_ErrorListEntry F_Errors[] = {
    {38800, "Out of command/prompt/stream handles", F},
    {38801, "Invalid handle", F},
    {38802, "Internal error detected", F},
    {38803, "Solicitor number is currently used", F},
    {38804, "Command Table Full", F},
    {38805, "Prompt Descriptor Table Full", F},
    {38806, "Too many buttons for prompt", F},
    {38807, "An invalid button code was used", F},
    {38808, "An invalid prompt ID was used", F},
    {38809, "Illegal attempt to access prompt object", F},
    {38810, "Unsupported Workstation protocol", R},
    {38811, "Device is running\nUNSUPPORTED\nEngineering Firmware", R},
    {38812, "Invalid Command Code detected", R},
    {38813, "socket() call has failed", F},
    {38814, "bind() call has failed", F},
    {38815, "listen() call has failed", F},
    {38816, "accept() call has failed", F},
    {38817, "recv() call has failed", F},
    {38818, "send() call has failed", F},
    {38819, "WSAStartup() call has failed", F},
    {38820, "ioctlsocket() call has failed", F},
    {38821, "Command is rejected because of service lockout", ERR_CLASS_WARNING},
    {38822, "Service lockout", R},
    {38823, "No socket connection with workstation.", R},
    {38824, "Invalid data unit size ZEDA parameter in Read Memory or Write Memory command", R},
    {38825, "Too many workstation status change callbacks have been registered", R},
    {38826, "The ZEDA connection to the workstation has been lost", R},
    {38827, "Workstation is not detected", R},
    {38828, "Too many workstation command received callbacks have been registered", R},
    {0, nullptr, 0},
};

u16 F_ErrorHook(u16 code, ERR_ErrorClass err_class, const ERR_ParamBlock* block) {
    return WMD_UnsolicitedErrorSend(code, err_class, block);
}

// Failing to get a stack is a fatal error, so callers have no status to check. NU_START makes the
// task ready to run within this call.
void F_TaskCreate(NU_TASK* task, const char* name, NU_TASK_ENTRY entry, const char* failure) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(WMD_ERR_INTERNAL, ERR_RESTART_BOOT, failure, "WMDINIT", __LINE__);
    const STATUS status = NU_Create_Task(task, name, entry, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT, NU_START);
    ERR_NUC_NOFAIL(status, "WMDINIT");
}

}  // namespace

bool WMD_InLinkTask(void) { return NU_Current_Task_Pointer() == &F_Task; }

// Runs as the timer's expiry routine and is also called directly by WMD_LinkPollRequest. The flag
// is cleared before the release: in the other order the poll task could finish first and have its
// completion wiped out.
void WMD_PollTimerExpired(UNSIGNED) {
    WMD_PollDone = 0;
    NU_Release_Semaphore(&F_PollSemaphore);
}

void WMD_LinkPollRestart(void) {
    // Nucleus resets a timer only while it is disabled. Afterwards the next poll is a full
    // F_POLL_PERIOD away.
    ERR_NUC_NOFAIL(NU_Control_Timer(&F_PollTimer, NU_DISABLE_TIMER), "WMDINIT");
    ERR_NUC_NOFAIL(NU_Reset_Timer(&F_PollTimer, WMD_PollTimerExpired, F_POLL_PERIOD, F_POLL_PERIOD, NU_ENABLE_TIMER),
                   "WMDINIT");
}

// With `wait` set it sleeps tick by tick until the poll task reports completion, so the poll task
// itself must not call it that way.
void WMD_LinkPollRequest(u8 wait) {
    WMD_PollTimerExpired(0);
    while (wait && !WMD_PollDone) NU_Sleep(1);
}

u16 WMD_CommLinkCheck(u8* alive) {
    *alive = 1;
    return 0;
}

void WMD_PollTask(UNSIGNED, VOID*) {
    for (;;) {
        if (NU_Obtain_Semaphore(&F_PollSemaphore, NU_SUSPEND) != NU_SUCCESS) continue;
        u8 alive = 0;
        const u16 status = WMD_CommLinkCheck(&alive);
        if (status != 0 && WMD_DiagMaster) ERR_ErrorMonitorPrint(status, "WMD Comm Link check failed");
        // The state is stored before WMD_PollDone is set, so a waiter that wakes reads the result
        // of this pass.
        WMD_ConnectionStateSet(alive);
        WMD_PollDone = 1;
        while (NU_Obtain_Semaphore(&F_PollSemaphore, NU_NO_SUSPEND) == NU_SUCCESS) {
        }
    }
}

void WMD_Initialize(void) {
    WMD_DiagMaster = 0;
    WMD_DiagCommand = 1;
    WMD_DiagResponse = 1;
    WMD_DiagUnsolicited = 1;
    WMD_DiagError = 1;
    WMD_UnsolicitedEnabled = 1;
    WMD_StatusSuppressed = 0;
    // Negative means not negotiated yet; the `wmd` status command prints it so.
    WMD_ProtocolVersion = -1;
    PRD_SubsystemInfoRegister(&F_Info);
    ERR_ErrorListAdd(WMD_SUBSYSTEM_ID, "WMD Interface", F_Errors);
    WMDMOP_Register();
    WMD_BuiltinCommandsRegister();
    WMD_HandleTableInit();

    ERR_NUC_NOFAIL(MSG_QueueCreate("WMDCMDQ", 30, &WMD_Queue), "WMDINIT");
    // Set only once the queue exists.
    WMD_QueueReady = true;
    F_TaskCreate(&F_Task, "WMDTSK", WMD_Task, "Allocate memory FAILURE Task stack - WMD TASK");
    F_TaskCreate(&F_PollTaskRecord, "WMDWSTSK", WMD_PollTask,
                 "Allocate memory FAILURE Workstation Task stack - WMD POLL TASK");
    // The first poll comes with the timer, so that the link counts as
    // connected only once a workstation has spoken or a poll has run.
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_PollSemaphore, "WMDPOLL", 0, NU_FIFO), "WMDINIT");
    ERR_NUC_NOFAIL(NU_Create_Timer(&F_PollTimer, "WMDPOLL", WMD_PollTimerExpired, 1, F_POLL_PERIOD, F_POLL_PERIOD,
                                   NU_ENABLE_TIMER),
                   "WMDINIT");

    u16 first = 0, second = 0;
    u8 third = 0;
    if (PRD_WmdDefaultsGet(&first, &second, &third) == 0 && first != 0) WMD_DeviceNumber = first;
    ERR_UnsolicitedHookSet(F_ErrorHook);
    STA_ReportSenderSet(WMD_UnsolicitedStatusSend);
    // Comes last, so that a workstation connecting at once finds the queue, tables and hooks in
    // place.
    WMD_TcpServerStart();
}
