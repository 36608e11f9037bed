// Timed updates: command lines re-run periodically by the task "MOPTUDTS".
//
// The task runs each line through the parser like a typed line, under the
// parser's lock, so a line typed meanwhile is never parsed at the same time.
// The table is changed only under that lock too (create/delete commands run
// inside the parser; the task holds the lock for a whole pass).
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/MSG/MSG.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr u32 F_SLOTS = 10;  // slots 1..10; slot 0 stays empty
constexpr u32 F_STACK_SIZE = 3072;
constexpr u32 F_DEFAULT_PERIOD_MS = 5000;
constexpr u32 F_LONGEST_WAIT_MS = 65535;

struct F_Slot {
    u32 period_ms;  // 0: free
    u32 left_ms;
    MSG_StringBuffer* line;
};
F_Slot F_Slots[F_SLOTS + 1];

NU_TASK F_Task;
NU_SEMAPHORE F_Wake;
NU_TIMER F_Timer;

void F_TimerExpire(UNSIGNED) { NU_Release_Semaphore(&F_Wake); }

void F_SlotFree(u32 slot) {
    if (F_Slots[slot].line != nullptr) MSG_ReleaseString(F_Slots[slot].line);
    F_Slots[slot].line = nullptr;
    F_Slots[slot].period_ms = 0;
    F_Slots[slot].left_ms = 0;
}

void F_SlotRun(u32 slot) {
    // The line may delete its own slot: run a copy.
    char line[MSG_STRING_TEXT_SIZE];
    std::strncpy(line, F_Slots[slot].line->text, sizeof(line) - 1);
    line[sizeof(line) - 1] = '\0';
    const MSG_StringBuffer* buffer = F_Slots[slot].line;
    if (MOP_LineExecuteContext(line, MOP_CONTEXT_TIMED_UPDATE) == 0) {
        MOP_Printf(MOP_CONTEXT_TIMED_UPDATE, "Timed Update #%u refers to an unknown monitor command '%s'\n", slot, line);
        MOP_Print(MOP_CONTEXT_TIMED_UPDATE, "This Timed Update has been deleted.\n");
        if (F_Slots[slot].line == buffer) F_SlotFree(slot);
    }
}

}  // namespace

// A wait in milliseconds as timer ticks. Less than one tick still waits one:
// the kernel refuses a zero time.
UNSIGNED MOP_TudTicksFromMs(u32 milliseconds) {
    const UNSIGNED ticks = static_cast<UNSIGNED>(milliseconds) * 1000u / 50000u;
    return ticks == 0 ? 1 : ticks;
}

// One pass: run every slot that is due and return the next wait in ms (0 when
// no slot is in use).
u32 MOP_TudPass(u32 elapsed_ms) {
    for (u32 slot = 1; slot <= F_SLOTS; ++slot) {
        F_Slot& s = F_Slots[slot];
        if (s.period_ms == 0) continue;
        s.left_ms = s.left_ms > elapsed_ms ? s.left_ms - elapsed_ms : 0;
        if (s.left_ms == 0) {
            s.left_ms = s.period_ms;
            F_SlotRun(slot);
        }
    }
    u32 smallest = F_LONGEST_WAIT_MS;
    u8 any = 0;
    for (u32 slot = 1; slot <= F_SLOTS; ++slot) {
        if (F_Slots[slot].period_ms == 0) continue;
        any = 1;
        if (F_Slots[slot].left_ms < smallest) smallest = F_Slots[slot].left_ms;
    }
    return any ? smallest : 0;
}

static void F_TudTask(UNSIGNED, void*) {
    UNSIGNED last = NU_Retrieve_Clock();
    for (;;) {
        ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&F_Wake, NU_SUSPEND), "MOPOBJTUD");
        ERR_NUC_NOFAIL(NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER), "MOPOBJTUD");
        // Time really passed, so that an early wake-up (a new update) does not
        // make the others run early.
        const UNSIGNED now = NU_Retrieve_Clock();
        const UNSIGNED ticks = now - last;
        last = now;
        const u32 elapsed = ticks > 0xFFFFFFFFu / KRN_TICK_MS ? 0xFFFFFFFFu : static_cast<u32>(ticks * KRN_TICK_MS);
        MOP_LockTake();
        const u32 wait = MOP_TudPass(elapsed);
        MOP_LockGive();
        if (wait != 0)
            ERR_NUC_NOFAIL(NU_Reset_Timer(&F_Timer, F_TimerExpire, MOP_TudTicksFromMs(wait), 0, NU_ENABLE_TIMER),
                           "MOPOBJTUD");
    }
}

void MOP_TudObjectsCreate(void) {
    void* stack = nullptr;
    ERR_NOFAIL(UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA), "MOPOBJTUD");
    ERR_NUC_NOFAIL(NU_Create_Task(&F_Task, "MOPTUDTS", F_TudTask, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT,
                                  NU_START),
                   "MOPOBJTUD");
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_Wake, "MOPTUDSM", 0, NU_FIFO), "MOPOBJTUD");
    ERR_NUC_NOFAIL(NU_Create_Timer(&F_Timer, "MOPTUDTM", F_TimerExpire, 0, 100, 0, NU_DISABLE_TIMER), "MOPOBJTUD");
}

// ---- Commands --------------------------------------------------------------------

int MOP_TudListCmd(MON_CmdContext context) {
    MOP_Print(context, "Active Timed Updates:\n");
    for (u32 slot = 1; slot <= F_SLOTS; ++slot)
        if (F_Slots[slot].period_ms != 0)
            MOP_Printf(context, "#%2i period = %y seconds -> %s\n", slot, F_Slots[slot].period_ms,
                       F_Slots[slot].line->text);
    return MOP_CmdEnd(context, 0);
}

int MOP_TudCreateCmd(MON_CmdContext context) {
    u32 period = F_DEFAULT_PERIOD_MS;
    if (MOP_ArgPresent("period")) {
        s32 value = 0;
        MOP_ArgIntegerGet("period", &value);
        if (value <= 0)
            return MOP_CmdFail(context, "Could not create Timed Update:  Period must be greater than zero");
        period = static_cast<u32>(value);
    }
    char line[MSG_STRING_TEXT_SIZE];
    line[0] = '\0';
    const u16 words = MOP_ArgCount("command");
    for (u16 i = 0; i < words; ++i) {
        const char* word = MOP_ArgTextGetNth("command", i);
        const u8 quote = std::strchr(word, ' ') != nullptr;
        const size_t used = std::strlen(line);
        UTL_Snprintf(line + used, static_cast<u32>(sizeof(line) - used), quote ? "\"%s\" " : "%s ", word);
    }
    u32 slot = 1;
    while (slot <= F_SLOTS && F_Slots[slot].period_ms != 0) ++slot;
    if (slot > F_SLOTS)
        return MOP_CmdFail(context,
                           "Could not create Timed Update '%s': maximum allowable number of TUDs already defined",
                           line);
    MSG_StringBuffer* buffer = nullptr;
    MSG_RequestString(&buffer);
    std::strncpy(buffer->text, line, sizeof(buffer->text) - 1);
    buffer->text[sizeof(buffer->text) - 1] = '\0';
    F_Slots[slot].line = buffer;
    F_Slots[slot].left_ms = 0;
    F_Slots[slot].period_ms = period;
    MOP_Printf(context, "Timed Update #%u has been created.  Update period = %y seconds.\n", slot, period);
    if (F_Wake.impl != nullptr) NU_Release_Semaphore(&F_Wake);
    return MOP_CmdEnd(context, 0);
}

int MOP_TudDeleteCmd(MON_CmdContext context) {
    u32 number = 0;
    MOP_ArgIntegerGet("number", &number);
    if (number == 0 || number > F_SLOTS || F_Slots[number].period_ms == 0)
        return MOP_CmdFail(context, "Timed Update #%lu does not exist", number);
    MOP_Printf(context, "Timed Update #%lu - %s has been deleted.\n", number, F_Slots[number].line->text);
    F_SlotFree(number);
    return MOP_CmdEnd(context, 0);
}

int MOP_TudDeleteAllCmd(MON_CmdContext context) {
    for (u32 slot = 1; slot <= F_SLOTS; ++slot)
        if (F_Slots[slot].period_ms != 0) F_SlotFree(slot);
    MOP_Print(context, "All Timed Updates have been deleted.\n");
    return MOP_CmdEnd(context, 0);
}
