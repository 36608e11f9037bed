// The health monitor's element list and its task "HLTTSK": element
// registration, the half-second tick with its countdowns and the overall
// status, check-ins and error reports, and the shutdown of all subsystems.
#include <cstdlib>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/HLT/HLTPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Prd/PRD.h"

namespace {

constexpr VBS_Code F_SERVICE = VBS_SERVICE | HLT_SUBSYSTEM_ID;
constexpr VBS_Code F_CUSTOMER = VBS_CUSTOMER | HLT_SUBSYSTEM_ID;
constexpr VBS_Code F_EXPERT = VBS_EXPERT | HLT_SUBSYSTEM_ID;
// F_Tick sleeps one tick after each group of this many elements, so that a long list does not hold
// the processor.
constexpr u16 F_ELEMENTS_PER_SLEEP = 20;
const char F_SUBSYSTEM_TEXT[] = "Subsystem Health Entry";

// Null until the first HLT_ElementAdd creates it; HLTCORE_ElementCount answers 0 until then, which
// ends the walks at once.
UTL_List* F_List = nullptr;
// Recomputed at the end of each handled tick. During a tick it still holds the previous result,
// which F_Tick needs to judge a missed check-in.
u16 F_Overall = HLT_ERR_NOT_REPORTED_YET;
u16 F_SystemState = HLT_SYSTEM_READY;
bool F_ShutDown = false;  // ticks are ignored from then on
// Counts completed runs of F_Shutdown. The "hlt shutdown system" command compares it before and
// after its request to see when the work is done.
u32 F_ShutdownsDone = 0;
HLT_RandomSource F_Random = nullptr;

// Rounds up to a multiple of the tick period: 41 becomes 50, 40 stays 40 and 0 stays 0.
u32 F_RoundUp(u32 ticks) { return (ticks + 9) / 10 * 10; }

// A bound of 0 is answered before the division. The modulo also covers an installed source, so the
// result stays below bound whatever that source returns.
u32 F_RandomBelow(u32 bound) {
    if (bound == 0) return 0;
    if (F_Random != nullptr) return F_Random(bound) % bound;
    return static_cast<u32>(std::rand()) % bound;
}

bool F_IsSubsystem(const HLT_HealthElement* e) { return e->id < HLT_FIRST_BUILTIN_ID; }

// Answers a request: a state reply (error_code 0) or an error reply on the
// queue its context names; a request without one is released.
template <typename... A>
void F_Answer(MSG_Message* msg, u16 error_code, u16 state_code, u16 count, A... pairs) {
    MSG_Context context = 0;
    MSG_CmdContextGet(msg, &context);
    NU_QUEUE* queue = reinterpret_cast<NU_QUEUE*>(context);
    if (queue == nullptr) {
        MSG_Release(msg);
        return;
    }
    // The request message itself is turned into the reply and sent on. The asker then owns and
    // releases it, so no handler may touch msg after F_Answer.
    if (error_code != 0)
        MSG_ErrorSetup(msg, error_code, 0);
    else
        MSG_StateSetup(msg, state_code, context, count, pairs...);
    MSG_Send(msg, queue);
}

void F_ElementAnswer(MSG_Message* msg, const HLT_HealthElement* e) {
    if (e == nullptr) {
        F_Answer(msg, HLT_ERR_ELEMENT_NOT_REGISTERED, 0, 0);
        return;
    }
    F_Answer(msg, 0, 0, 3, MSG_PARAM_INTEGER, e->id, MSG_PARAM_POINTER, e->description, MSG_PARAM_INTEGER, e->status);
}

// A parameter that cannot be read comes back as 0. Pointers must not go through here, since the
// result is only a u32.
u32 F_Param(const MSG_Message* msg, u16 index) {
    u32 value = 0;
    MSG_CmdParamGet(msg, index, &value);
    return value;
}

// Runs inside HLTTSK and does not return, so no further request is answered from here on. The
// shutdown routines are called first, then given 40 ticks (two seconds) before the fatal report
// restarts the firmware.
[[noreturn]] void F_TimedOut(HLT_HealthElement* e) {
    e->status = HLT_ERR_SUBSYSTEM_TIMED_OUT;
    F_SystemState = HLT_SYSTEM_SHUTDOWN;
    VBS_Printf(F_SERVICE, "Subsystem %u failed to report to HLT on time\n", static_cast<u32>(e->id));
    VBS_Printf(F_CUSTOMER, "System shutdown is in progress.\n");
    VBS_Printf(F_CUSTOMER, "System will reset after shutdown.\n");
    HLTCORE_ShutdownAll();
    NU_Sleep(HLT_SHUTDOWN_DELAY);
    char text[48];
    UTL_Snprintf(text, sizeof text, "Subsystem %u timed out", static_cast<u32>(e->id));
    ERR_FirmwareErrorReport(HLT_ERR_SUBSYSTEM_TIMED_OUT, ERR_RESTART_FIRMWARE, text);
}

void F_Tick(MSG_Message* msg) {
    MSG_Release(msg);
    if (F_ShutDown) return;  // checks stop and the timer stays off
    // A subsystem's missed check-in counts only if the previous tick's overall status was neither
    // "starting up" nor "not reported yet". An expired countdown simply stays at 0 meanwhile: if
    // this tick finds nobody starting up any more, the next one brings the firmware down for it.
    const u16 previous = F_Overall;
    bool any = false, shutting = false, starting = false;
    u16 visited = 0;
    const u16 count = HLTCORE_ElementCount();
    HLT_HealthElement* e = HLTCORE_ElementFirst();
    // The list is circular, so the count ends the walk; the last element's next link leads back to
    // the first.
    for (u16 i = 0; i < count && e != nullptr; ++i, e = reinterpret_cast<HLT_HealthElement*>(e->links.next)) {
        // An element with time-out 0 is skipped entirely: it is not counted down, its check does
        // not run, and as a subsystem it has no part in the overall status.
        if (e->timeout != 0) {
            if (F_IsSubsystem(e)) {
                any = true;
                shutting = shutting || e->status == HLT_ERR_SHUTDOWN;
                starting = starting || e->status == HLT_ERR_STARTING_UP;
            }
            // Stops at 0 instead of wrapping the unsigned value. A time-out of 50 goes 40, 30, 20,
            // 10, 0 and so expires on the fifth tick.
            e->countdown = e->countdown > HLT_TICK_PERIOD ? e->countdown - HLT_TICK_PERIOD : 0;
            if (e->countdown == 0) {
                if (F_IsSubsystem(e)) {
                    if (previous != HLT_ERR_STARTING_UP && previous != HLT_ERR_NOT_REPORTED_YET) F_TimedOut(e);
                } else {
                    // Built-in checks run in HLTTSK itself, so a slow one delays all requests
                    // waiting in the queue. The restart afterwards makes the check periodic.
                    e->routine(e->id, e->argument_count, e->argument1, e->argument2);
                    HLTCORE_ElementRestart(e);
                }
            }
        }
        if (++visited % F_ELEMENTS_PER_SLEEP == 0) NU_Sleep(1);
    }
    // The order sets the precedence: with one subsystem at 36812 and another at 36811 the overall
    // status is 36812. Statuses other than these two do not show here.
    if (!any)
        F_Overall = HLT_ERR_NOT_REPORTED_YET;
    else if (shutting)
        F_Overall = HLT_ERR_SHUTDOWN;
    else if (starting)
        F_Overall = HLT_ERR_STARTING_UP;
    else
        F_Overall = 0;
    // HLTCORE_TimerExpire switched the timer off when it posted this tick; without this line no
    // further tick would come.
    NU_Control_Timer(&HLT_Timer, NU_ENABLE_TIMER);
}

void F_Report(MSG_Message* msg) {
    const u16 id = static_cast<u16>(F_Param(msg, 0));
    const u16 code = static_cast<u16>(F_Param(msg, 1));
    HLT_HealthElement* e = HLTCORE_ElementFind(id);
    if (e == nullptr || !F_IsSubsystem(e)) {
        F_Answer(msg, HLT_ERR_SUBSYSTEM_NOT_REGISTERED, 0, 0);
        return;
    }
    // A check-in restarts the countdown and leaves the status alone. A subsystem registered as
    // 36811 therefore stays "starting up" until it registers again with another status.
    if (code == 0) {
        HLTCORE_ElementRestart(e);
        F_Answer(msg, 0, 0, 0);
        return;
    }
    MSG_Release(msg);
    e->status = code;
    F_Overall = HLT_ERR_SHUTDOWN;
    F_SystemState = HLT_SYSTEM_SHUTDOWN;
    VBS_Printf(F_SERVICE, "Subsystem %u reported to HLT with error code %u\n", static_cast<u32>(id),
               static_cast<u32>(code));
    VBS_Printf(F_CUSTOMER, "System shutdown is in progress.\n");
    VBS_Printf(F_CUSTOMER, "QRD will reset after shutdown...\n");
    HLTCORE_ShutdownAll();
    NU_Sleep(HLT_SHUTDOWN_DELAY);
    // A reset forced by a failing subsystem is a failure: the process ends
    // with the fatal path's status, never with the clean 0 of a user reset.
    TARNX_BoardResetWithStatus(ERR_RESTART_FIRMWARE, ERR_FATAL_EXIT_STATUS);
}

// Unlike the two failure paths this one returns, and HLTTSK goes on answering requests with its
// ticks stopped.
void F_Shutdown(MSG_Message* msg) {
    MSG_Release(msg);
    NU_Control_Timer(&HLT_Timer, NU_DISABLE_TIMER);
    F_SystemState = HLT_SYSTEM_SHUTDOWN;
    VBS_Printf(F_CUSTOMER, "System shutdown is in progress...\n");
    NU_Sleep(1);
    HLTCORE_ShutdownAll();
    // Stopping the timer is not enough: a tick may already wait in the queue, and handling it
    // would switch the timer on again. With the flag set F_Tick drops it.
    F_ShutDown = true;
    VBS_Printf(F_CUSTOMER, "-- All Registered Subsystems have shutdown--\n");
    // Raised only after the closing line is printed, so a command waiting for the count ends after
    // the shutdown's output.
    ++F_ShutdownsDone;
    NU_Sleep(1);
}

void F_Add(MSG_Message* msg) {
    // Both are addresses and are read at the full width of UNSIGNED; F_Param would cut them to a
    // u32. The indexes follow the order in which HLT_ElementRegister sends them.
    UNSIGNED routine = 0, description = 0;
    MSG_CmdParamGet(msg, 3, &routine);
    MSG_CmdParamGet(msg, 7, &description);
    const u16 id = static_cast<u16>(F_Param(msg, 1));
    const u16 status = HLT_ElementAdd(id, reinterpret_cast<const char*>(description),
                                      static_cast<u16>(F_Param(msg, 0)), F_Param(msg, 2),
                                      reinterpret_cast<HLT_Routine>(routine), static_cast<u16>(F_Param(msg, 4)),
                                      F_Param(msg, 5), F_Param(msg, 6), 0, nullptr);
    // HLT_ElementAdd leaves a built-in element due at the next tick; the restart gives it a random
    // first offset instead. For a subsystem it sets the full time-out again.
    if (status == 0) HLTCORE_ElementRestart(HLTCORE_ElementFind(id));
    F_Answer(msg, status, 0, 0);
}

}  // namespace

u16 HLTCORE_ElementCount(void) {
    u32 type = 0, count = 0, index = 0;
    if (F_List == nullptr || UTL_ListInfoGet(F_List, &type, &count, &index) != 0) return 0;
    return static_cast<u16>(count);
}

HLT_HealthElement* HLTCORE_ElementFirst(void) {
    return static_cast<HLT_HealthElement*>(UTL_ListFirstGet(F_List));
}

HLT_HealthElement* HLTCORE_ElementFind(u16 id) {
    const u16 count = HLTCORE_ElementCount();
    HLT_HealthElement* e = HLTCORE_ElementFirst();
    for (u16 i = 0; i < count && e != nullptr; ++i, e = reinterpret_cast<HLT_HealthElement*>(e->links.next))
        if (e->id == id) return e;
    return nullptr;
}

// The last element answers null although its link leads on to the first; otherwise a walk would
// never end. With three elements the one at i = 2 fails 3 < 3. An unknown id also answers null, so
// callers cannot tell it from the end.
HLT_HealthElement* HLTCORE_ElementAfter(u16 id) {
    const u16 count = HLTCORE_ElementCount();
    HLT_HealthElement* e = HLTCORE_ElementFirst();
    for (u16 i = 0; i < count && e != nullptr; ++i, e = reinterpret_cast<HLT_HealthElement*>(e->links.next))
        if (e->id == id) return i + 1 < count ? reinterpret_cast<HLT_HealthElement*>(e->links.next) : nullptr;
    return nullptr;
}

void HLTCORE_ElementRestart(HLT_HealthElement* e) {
    if (e == nullptr) return;
    // The first run of a built-in check is moved by a random amount, so that checks with equal
    // periods do not all fall on the same tick. With a time-out of 100 and an offset of 37 the
    // countdown is 63, rounded up to 70. The offset stays below the time-out, so a nonzero
    // time-out never gives 0.
    if (e->first_run != 0) {
        e->countdown = F_RoundUp(e->timeout - F_RandomBelow(e->timeout));
        e->first_run = 0;
    } else {
        e->countdown = e->timeout;
    }
}

u16 HLTCORE_OverallStatusGet(void) { return F_Overall; }
u16 HLTCORE_SystemStateGet(void) { return F_SystemState; }
void HLTCORE_SystemStateSet(u16 state) { F_SystemState = state; }
u32 HLTCORE_ShutdownsDoneGet(void) { return F_ShutdownsDone; }
void HLT_RandomSourceSet(HLT_RandomSource source) { F_Random = source; }

u16 HLT_ElementAdd(u16 id, const char* description, u16 status, u32 timeout, HLT_Routine routine,
                   u16 argument_count, u32 argument1, u32 argument2, u32 detail, u16** status_ref) {
    if (routine == nullptr) return HLT_ERR_INTERNAL;
    if (F_List == nullptr) {
        const u16 created = UTL_ListCreate(UTL_LIST_DOUBLE_CIRCULAR, UTL_LOCK_SEMAPHORE, &F_List);
        if (created != 0) return created;
    }
    // Ids are unique in the list: a known id is overwritten in place and keeps its position, and
    // only a new one is allocated and linked.
    HLT_HealthElement* e = HLTCORE_ElementFind(id);
    const bool fresh = e == nullptr;
    if (fresh) {
        void* memory = nullptr;
        const u16 allocated = UTL_BufferFalloc(&memory, sizeof(HLT_HealthElement), NU_NO_SUSPEND, 0);
        if (allocated != 0 || memory == nullptr) return HLT_ERR_INTERNAL;
        e = static_cast<HLT_HealthElement*>(memory);
    }
    e->id = id;
    e->status = status;
    e->timeout = F_RoundUp(timeout);
    e->routine = routine;
    e->argument_count = argument_count;
    e->argument1 = argument1;
    e->argument2 = argument2;
    e->detail = detail;
    // A subsystem gets its whole time-out before the first check-in is due, and its description
    // argument is ignored. A built-in element starts at countdown 0, so its check runs at the
    // first tick unless it is restarted before.
    if (id < HLT_FIRST_BUILTIN_ID) {
        e->countdown = e->timeout;
        e->first_run = 0;
        e->description = F_SUBSYSTEM_TEXT;
    } else {
        e->countdown = 0;
        e->first_run = 1;
        e->description = description != nullptr ? description : "Health Entry";
    }
    if (fresh) {
        const u16 count = HLTCORE_ElementCount();
        // Moves the list's index to the last element so that the insertion appends, which keeps
        // walks in registration order. An empty list has no such position.
        if (count != 0) UTL_ListIndexSet(F_List, count - 1u, nullptr);
        const u16 inserted = UTL_ListInsert(F_List, e, UTL_INSERT_AFTER);
        if (inserted != 0) return inserted;
    }
    // The address lies inside the element, so a check can set its own status through it without a
    // search.
    if (status_ref != nullptr) *status_ref = &e->status;
    return 0;
}

u16 HLTCORE_ShutdownAll(void) {
    u16 registered = 0;
    PRD_SubsystemCountGet(&registered);
    u16 called = 0;
    // Goes from the highest position down to 1, so subsystems stop in the reverse of their
    // registry order. One that has no health element is passed over, as is an element without a
    // registry record, since only the registry is walked.
    for (u16 position = registered; position >= 1; --position) {
        PRD_SubsystemInfo info = {};
        if (PRD_SubsystemInfoGetByIndex(position, &info) != 0 || info.id >= HLT_FIRST_BUILTIN_ID) continue;
        HLT_HealthElement* e = HLTCORE_ElementFind(info.id);
        if (e == nullptr) continue;
        e->routine(e->id, 0, 0, 0);
        ++called;
        VBS_Printf(F_EXPERT, "Shutting down subsystem %s\n", info.short_name);
    }
    return called;
}

// Timer expiry routines may not suspend, so this one only posts the tick and leaves the work to
// HLTTSK.
VOID HLTCORE_TimerExpire(UNSIGNED) {
    // Off until the tick has been handled, so that ticks never pile up.
    NU_Control_Timer(&HLT_Timer, NU_DISABLE_TIMER);
    // Health requests may fill the queue meanwhile: a tick that finds no
    // room goes a period later.
    if (MSG_CmdTrySendNoWait(&HLT_CmdQueue, HLT_CMD_TICK, 0, 0, 0) != 0) NU_Control_Timer(&HLT_Timer, NU_ENABLE_TIMER);
}

// One request is handled to its end before the next is taken, so the handlers never overlap each
// other. Each handler owns msg and must release it or answer with it.
VOID HLTCORE_Task(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* msg = nullptr;
        if (MSG_CmdReceive(&msg, &HLT_CmdQueue, HLT_SUBSYSTEM_ID, -1) != 0 || msg == nullptr) continue;
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(msg, &code);
        switch (code) {
            case HLT_CMD_ELEMENT_ADD: F_Add(msg); break;
            case HLT_CMD_REPORT: F_Report(msg); break;
            // Overall and single statuses travel as the reply's state code, without parameters;
            // only the element walk uses parameters.
            case HLT_CMD_OVERALL_GET: F_Answer(msg, 0, F_Overall, 0); break;
            case HLT_CMD_ELEMENT_GET: {
                const HLT_HealthElement* e = HLTCORE_ElementFind(static_cast<u16>(F_Param(msg, 0)));
                if (e == nullptr)
                    F_Answer(msg, HLT_ERR_ELEMENT_NOT_REGISTERED, 0, 0);
                else
                    F_Answer(msg, 0, e->status, 0);
                break;
            }
            case HLT_CMD_TICK: F_Tick(msg); break;
            case HLT_CMD_SHUTDOWN: F_Shutdown(msg); break;
            case HLT_CMD_FIRST_GET: F_ElementAnswer(msg, HLTCORE_ElementFirst()); break;
            case HLT_CMD_NEXT_GET: F_ElementAnswer(msg, HLTCORE_ElementAfter(static_cast<u16>(F_Param(msg, 0)))); break;
            default: F_Answer(msg, HLT_ERR_INTERNAL, 0, 0); break;
        }
    }
}
