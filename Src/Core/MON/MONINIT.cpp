// Monitor start-up: subsystem record, response table, error table, the kernel
// objects of the console task, the log task and the input helpers, and the
// console port.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MONPRIV.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Defines the monitor's shared state and kernel objects and brings them up in one ordered pass.
// MON_Initialize stores the build strings and registers commands and errors, then F_ObjectsCreate
// makes the semaphore, event group and queue ahead of the tasks that use them. The command-file
// runner, the console port and the pipe follow once those objects exist. MON_ObjectsCreated stays
// 0 until the last object is made, and the pacing and Esc checks do nothing before that.
NU_TASK MON_TaskBlock;
NU_TASK MON_LogTaskBlock;
NU_TASK MON_HelperTaskBlock;
NU_HISR MON_EventHisrBlock;
NU_TIMER MON_TimerBlock;
NU_SEMAPHORE MON_OutputSem;
NU_EVENT_GROUP MON_Events;
NU_QUEUE MON_OutputQueue;
u8 MON_ObjectsCreated = 0;

// The values are positional, so their order must follow the fields of MON_State. While rx_enabled
// is 0, neither MON_ConsoleReceive nor the helper task signals input.
MON_State MON_Data = {
    1,                    // event_driven
    0,                    // rx_enabled
    0,                    // pacing
    MON_LOG_PRIORITY_IDLE,
    MON_DEFAULT_PROMPT,
    "",
    "",
    0,        // engineering_access
    0,        // pipe_open
    nullptr,  // input_hook
    nullptr,  // callback
    {},
    0,
    0,
    0,
    1,  // new_line: the first key shows the prompt
    0,
    0,
    0,
    0,
    0,  // discarding
};

namespace {

const PRD_SubsystemInfo F_Info = {"MON", MON_SUBSYSTEM_ID, MON_BANNER, 2, 49, 0};

// The entry with the null text ends the list, as ERR_ErrorListAdd is given no count.
const ERR_ErrorListEntry F_Errors[] = {
    {MON_ERR_PIPE_NOT_CREATED, "Diagnostic NT pipe to SVCHOST is not created", ERR_CLASS_WARNING},
    {MON_ERR_CMD_FAILED, "undefined error for monitor command", ERR_CLASS_WARNING},
    {MON_ERR_LINE_EDITOR_CREATE, "Failed to create a line editor component", ERR_CLASS_FATAL},
    {MON_ERR_LINE_EDITOR_FORWARD, "The line editor has disabled forwarding to the terminal", ERR_CLASS_INFORMATIONAL},
    {0, nullptr, 0},
};

void* F_Memory(u32 size) {
    void* memory = nullptr;
    ERR_NOFAIL(UTL_BufferFalloc(&memory, size, NU_NO_SUSPEND, 0xAA), "MONINIT");
    return memory;
}

void F_ObjectsCreate(void) {
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&MON_OutputSem, "MONISERI", 1, NU_FIFO), "MONINIT");
    ERR_NUC_NOFAIL(NU_Create_Event_Group(&MON_Events, "MONEVNTS"), "MONINIT");
    // Each message is one UNSIGNED, so the memory holds exactly MON_QUEUE_ENTRIES of them;
    // F_QueueFree relies on this when it subtracts the waiting messages.
    ERR_NUC_NOFAIL(NU_Create_Queue(&MON_OutputQueue, "MONQUEUE", F_Memory(MON_QUEUE_ENTRIES * sizeof(UNSIGNED)),
                                   MON_QUEUE_ENTRIES, NU_FIXED_SIZE, 1, NU_FIFO),
                   "MONINIT");
    ERR_NUC_NOFAIL(NU_Create_HISR(&MON_EventHisrBlock, "MONEVNT", MON_EventHisr, 2, F_Memory(MON_HISR_STACK_SIZE),
                                  MON_HISR_STACK_SIZE),
                   "MONINIT");
    ERR_NUC_NOFAIL(NU_Create_Task(&MON_TaskBlock, "MONTSK", MON_Task, 0, nullptr, F_Memory(MON_STACK_SIZE),
                                  MON_STACK_SIZE, MON_TASK_PRIORITY, 0, NU_PREEMPT, NU_START),
                   "MONINIT");
    // The timer repeats at a fixed period. A key_timeout of 3 drops to 2, then to 1, and the third
    // expiry sends the time-out event.
    ERR_NUC_NOFAIL(NU_Create_Timer(&MON_TimerBlock, "MONTIMER", MON_TimerExpire, 0, MON_TIMER_TICKS,
                                   MON_TIMER_TICKS, NU_ENABLE_TIMER),
                   "MONINIT");
    ERR_NUC_NOFAIL(NU_Create_Task(&MON_LogTaskBlock, "SYSTMLOG", MON_LogOutputTask, 0, nullptr,
                                  F_Memory(MON_STACK_SIZE), MON_STACK_SIZE, MON_LOG_PRIORITY_IDLE, 0, NU_PREEMPT,
                                  NU_START),
                   "MONINIT");
    ERR_NUC_NOFAIL(NU_Create_Task(&MON_HelperTaskBlock, "EVNTHLPR", MON_EventHelperTask, 0, nullptr,
                                  F_Memory(MON_STACK_SIZE), MON_STACK_SIZE, MON_TASK_PRIORITY, 0, NU_PREEMPT,
                                  NU_START),
                   "MONINIT");
    // Must match the priority the log task was created with: MON_PacingApply compares this field,
    // not the task, before it changes anything.
    MON_Data.log_priority = MON_LOG_PRIORITY_IDLE;
    MON_ObjectsCreated = 1;
}

}  // namespace

void MON_Initialize(const char* build_date, const char* build_time) {
    const u16 status = PRD_SubsystemInfoRegister(&F_Info);
    if (status != 0) ERR_BootErrorAdd(status);
    MON_ResponseTableInit();
    // Only the pointers are kept, so both strings must outlive the monitor. Null becomes an empty
    // string because F_Greeting prints them with %s.
    MON_Data.build_date = (build_date != nullptr) ? build_date : "";
    MON_Data.build_time = (build_time != nullptr) ? build_time : "";
    // This resets the list to "help" alone, so it has to run before any other item is linked.
    MON_CmdListLink();
    MON_CmdRegister();
    ERR_ErrorListAdd(MON_SUBSYSTEM_ID, "MON", F_Errors);
    F_ObjectsCreate();
    MONNT_Initialize();
    MON_ConsolePortOpen(0);
    // A pipe that cannot be opened is only recorded here; start-up goes on without it.
    MON_Data.pipe_open = (MON_PipeOpen() == 0) ? 1 : 0;
}

void MON_OutputPacingEnable(u8 enable) { MON_Data.pacing = enable ? 1 : 0; }
