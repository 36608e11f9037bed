// The plot sequence engine: task "MPCTSK" takes one event at a time from
// "MPCCMRPQ", fires every step whose awaited events have all arrived and runs
// its action list; delayed events, aborts, latency and the client callbacks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/TDPC/TDPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Head/HIM/HIM.h"
#include "Job/GIM/GIM.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMD.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCSEQ.h"
#include "Plot/MPC/MPCTDP.h"
#include "Prd/PRD.h"

MPC_EngineState MPC_Engine = {};
NU_QUEUE MPC_Queue;
NU_SEMAPHORE MPC_Semaphore;
MSG_Held MPC_Held;

namespace {

NU_TASK F_Task;
// Held while the task runs a step and while the reset ends a run from
// outside: the two never interleave, even where either waits half-way
// (a full queue, the console's output).
NU_SEMAPHORE F_StepLock;
bool F_StepLockMade = false;
void F_StepLockObtain(void) {
    if (F_StepLockMade) NU_Obtain_Semaphore(&F_StepLock, NU_SUSPEND);
}
void F_StepLockRelease(void) {
    if (F_StepLockMade) NU_Release_Semaphore(&F_StepLock);
}
// Answers still owed to a forced end, one bit per shut-down; the engine's
// semaphore stays taken until the last one (MPCCORE_SequenceForceEnd). The
// pattern generator the ended run left generating is waited for too. Each
// forced end numbers its run, and each answer carries that number: one that
// comes after its run was given up counts for no later run.
enum : u32 { F_OWED_DEVICES = 6 };
const char* const F_OwedNames[F_OWED_DEVICES] = {"head",      "carriage",    "PLL",
                                                 "data path", "write laser", "camera edge search"};
u32 F_Owed = 0;
u32 F_Run = 0;
bool F_PatternOwed = false;
constexpr u32 F_LEFTOVER_BIT = 0x8000;
u32 F_LeftoverEvent(u32 device) { return F_LEFTOVER_BIT | (F_Run & 0xFFFu) << 3 | device; }
// A stop that never answers would hold the engine until a restart: the
// owed stops have a bound, after which the engine is given back and the
// late device named. The bound's notice is a leftover event of its own
// (this run's number, the one device number no shut-down has).
constexpr UNSIGNED F_OWED_BOUND_TICKS = 1200;  // 60 s
constexpr u32 F_OWED_BOUND = 7;
NU_TIMER F_OwedTimer;
bool F_OwedTimerMade = false;
u32 F_OwedBoundEvent = 0;
// A timer routine may not wait: a full queue is tried again a tick later
// (the timer reschedules itself each tick until the notice is in).
void F_OwedBoundExpired(UNSIGNED) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, static_cast<u16>(F_OwedBoundEvent), 0, 1, MSG_PARAM_INTEGER, 0u);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(F_OwedBoundEvent));
    if (MSG_TrySendNoWait(msg, &MPC_Queue) != 0) {
        MSG_Release(msg);
        return;
    }
    NU_Control_Timer(&F_OwedTimer, NU_DISABLE_TIMER);
}
void F_OwedBoundStart(void) {
    if (!F_OwedTimerMade) return;
    NU_Control_Timer(&F_OwedTimer, NU_DISABLE_TIMER);
    F_OwedBoundEvent = F_LeftoverEvent(F_OWED_BOUND);
    NU_Reset_Timer(&F_OwedTimer, F_OwedBoundExpired, F_OWED_BOUND_TICKS, 1, NU_ENABLE_TIMER);
}
MPC_Sequence* F_List = nullptr;
MPC_Sequence* F_ListGet(void) { return F_List != nullptr ? F_List : MPCSEQ_ListGet(); }
NU_TIMER F_Timers[MPC_SLOTS];
constexpr u32 F_INIT_LIMIT_MS = 120000;

bool F_Debug(void) { return MPC_Engine.debug >= 1; }

void F_DebugName(const char* name) {
    if (F_Debug()) VBS_Printf(MPC_DEBUG, "%s\n", name);
}

u32 F_Value(const MSG_Message* msg) {
    u32 v = 0;
    if (msg == nullptr) return 0;
    u16 kind = 0;
    MSG_TypeGet(msg, &kind);
    if (kind == MSG_KIND_ERROR) {
        u16 code = 0;
        MSG_StateCodeGet(msg, &code);
        return code;
    }
    MSG_StateParamGet(msg, 0, &v);
    return v;
}

void F_TimerExpired(UNSIGNED slot) {
    if (slot >= MPC_SLOTS) return;
    if (F_Debug()) VBS_Printf(MPC_DEBUG, "CORE Timer %lu expired\n", static_cast<unsigned long>(slot));
    MSG_Message* msg = MPC_Engine.pending[slot];
    MPC_Engine.pending[slot] = nullptr;
    if (msg != nullptr) MSG_SendNoWait(msg, &MPC_Queue);
}

struct F_StatusRow {
    u32 event;
    u16 status;
};
const F_StatusRow F_StatusMap[] = {
    {MPC_EVENT_PLOT_INIT_STARTED, 5109}, {MPC_EVENT_MEDIA_EDGE_SETUP, 5101},
    {MPC_EVENT_PLOT_INITIALIZED, 5102},  {MPC_EVENT_MEDIA_EDGE_FOUND, 5103},
    {MPC_EVENT_READY_FOR_SCSI_DATA, 5104}, {MPC_EVENT_SCSI_TRANSFER_STARTED, 5105},
    {MPC_EVENT_IMAGING_COMPLETE, 5106},  {MPC_EVENT_COMMAND_COMPLETE, 1},
};

void F_SendState(MPC_ClientCallback cb, UNSIGNED context, u16 status) {
    if (cb == nullptr) return;
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, status, context, 0);
    cb(msg, context);
}

void F_SendError(MPC_ClientCallback cb, UNSIGNED context, u16 error) {
    if (cb == nullptr) return;
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_ErrorSetup(msg, error, 0);
    cb(msg, context);
}

// The engine is free again after a forced end's shut-downs. A shutdown
// asked meanwhile (a flush) found no sequence to cancel and waits: it hears
// the end now.
void F_LeftoversEnd(void) {
    MPC_EngineState& e = MPC_Engine;
    NU_Release_Semaphore(&MPC_Semaphore);
    if (e.table != nullptr) return;
    const MPC_ClientCallback stop = e.stop;
    const UNSIGNED context = e.stop_context;
    const auto joined = e.stop_joined;
    e.stop = nullptr;
    e.stop_context = 0;
    e.stop_told = 0;
    e.stop_joined = {};
    const u16 complete = MPCCORE_ClientStatusMap(MPC_EVENT_COMMAND_COMPLETE);
    F_SendState(stop, context, complete);
    for (const auto& j : joined) F_SendState(j.callback, j.context, complete);
}

// The bound of the owed stops has passed: what has not answered is named
// and the engine given back. An answer that still comes counts for no run.
void F_OwedGiveUp(void) {
    MPCCORE_LeftoversFree();
    if (F_Owed == 0 && !F_PatternOwed) return;
    char owed[120] = {};
    MPCCORE_LeftoversName(owed, sizeof owed);
    VBS_Printf(MPC_CUSTOMER, "Plot reset: no stop from %s after %lu s, plot engine given back\n", owed,
               static_cast<unsigned long>(F_OWED_BOUND_TICKS / 20));
    const bool held = F_Owed != 0;
    F_Owed = 0;
    F_PatternOwed = false;
    if (held) F_LeftoversEnd();
}

bool F_EndsSequence(const MPC_Action* list) {
    for (const MPC_Action* a = list; a->routine != nullptr; ++a)
        if (a->routine == &MPCCORE_SequenceReset) return true;
    return false;
}

bool F_TrapHits(const MPC_Step* step) {
    const MPC_EngineState& e = MPC_Engine;
    if (e.trap_fired != 0 || e.trap_sequence[0] == 0 || step->text == nullptr || e.sequence_name == nullptr)
        return false;
    return std::strcmp(e.trap_sequence, e.sequence_name) == 0 && std::strcmp(e.trap_step, step->text) == 0;
}

void F_TrapFire(void) {
    MPC_Engine.trap_fired = 1;
    MPCCORE_AbortRequest(nullptr, MPC_ERR_FORCED_FAILURE, "Src\\MPCCORE", __LINE__);
}

void F_RunActions(MSG_Message* msg, MPC_Step* step) {
    const MPC_Action* list = step->actions;
    u32 index = 0;
    while (list[index].routine != nullptr) {
        const MPC_Action& row = list[index];
        const u16 status = row.routine(msg, row.argument);
        if (status == 0) {
            ++index;
            continue;
        }
        if (F_Debug()) VBS_Printf(MPC_DEBUG, "Action %lu returned %lu\n", static_cast<unsigned long>(index),
                                  static_cast<unsigned long>(status));
        if (row.failure_event != 0) MPCCORE_EventPost(row.failure_event, status);
        if (row.failure_jump == nullptr) {
            ++index;
            continue;
        }
        u32 next = index;
        while (list[next].routine != nullptr && list[next].routine != row.failure_jump) ++next;
        if (list[next].routine == nullptr) {
            if (row.failure_jump != MPC_JUMP_END)
                VBS_Printf(MPC_CUSTOMER, "\aWARNING!  Internal error - sequence '%s' failure action %lu not found\n",
                           step->text != nullptr ? step->text : "", static_cast<unsigned long>(index));
            return;
        }
        index = next;
    }
}

}  // namespace

u16 MPCCORE_JumpEnd(MSG_Message*, u32) { return MPC_FAILS; }

void MPCCORE_SequenceListSet(MPC_Sequence* list) { F_List = list; }

u16 MPCCORE_SequenceTableCheck(const MPC_Sequence* list) {
    for (u32 s = 0; list != nullptr && list[s].steps != nullptr; ++s) {
        for (u32 t = 0; list[s].steps[t].actions != nullptr; ++t) {
            const MPC_Action* actions = list[s].steps[t].actions;
            for (u32 a = 0; actions[a].routine != nullptr; ++a) {
                const MPC_ActionRoutine jump = actions[a].failure_jump;
                if (jump == nullptr || jump == MPC_JUMP_END) continue;
                u32 n = a;
                while (actions[n].routine != nullptr && actions[n].routine != jump) ++n;
                if (actions[n].routine == nullptr)
                    return ERR_ParamErrorCreate(MPC_ERR_FAILURE_ACTION, s, t, a);
            }
        }
    }
    return 0;
}

namespace {
// A select that fails says why unless `quiet`: a probe that only asks
// whether something runs (to stop or cancel it) has nothing timed out.
u16 F_Select(u32 id, bool quiet) {
    MPC_Sequence* list = F_ListGet();
    MPC_Sequence* row = list;
    while (row != nullptr && row->steps != nullptr && row->id != id) ++row;
    if (row == nullptr || row->steps == nullptr) {
        VBS_Printf(MPC_CUSTOMER, "Attempt to select UNKNOWN sequence\n");
        return MPC_ERR_SEQUENCE_UNKNOWN;
    }
    if (NU_Obtain_Semaphore(&MPC_Semaphore, 10) != NU_SUCCESS) {
        const char* busy = MPCCORE_BusyName();
        if (quiet)
            ;
        else if (busy != MPC_Engine.sequence_name)
            VBS_Printf(MPC_CUSTOMER, "Cannot select %s sequence: %s\n", row->name, busy);
        else
            VBS_Printf(MPC_CUSTOMER, "Timed out selecting %s sequence\n", row->name);
        return ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, busy);
    }
    VBS_Printf(MPC_SERVICE, "Selecting %s sequence\n", row->name);
    MPC_Engine.table = row->steps;
    MPC_Engine.cancel_asked = 0;
    MPC_Engine.sequence_name = row->name;
    MPC_Engine.sequence_id = row->id;
    return 0;
}
}  // namespace

u16 MPCCORE_SequenceSelect(u32 id) { return F_Select(id, false); }

const char* MPCCORE_BusyName(void) {
    if (MPC_Engine.table != nullptr || F_Owed == 0) return MPC_Engine.sequence_name;
    // The reset's shut-downs still unanswered may yet act on their devices
    // (a carriage stop flushes the moves queued behind it): they are what
    // holds the engine, and a refusal names them.
    // Static: a refusal's parameter keeps a pointer to its text, read when
    // the error is printed or sent, after this call has returned.
    static char stopping[96];
    char owed[64];
    MPCCORE_LeftoversName(owed, sizeof owed);
    std::snprintf(stopping, sizeof stopping, "Plot reset (stopping %s)", owed);
    return stopping;
}

// Selecting a sequence is how the engine is probed: it fails while a
// sequence holds "MPCSEM". A probe that gets it gives it back untouched: the
// multi-plot count and the callbacks of whoever set them stay.
bool MPCCORE_EngineIdleProbe(u32 sequence, bool refusing) {
    const char* name = MPC_Engine.sequence_name;
    const u32 id = MPC_Engine.sequence_id;
    if (F_Select(sequence, !refusing) != 0) return false;
    MPC_Engine.table = nullptr;
    MPC_Engine.sequence_name = name;
    MPC_Engine.sequence_id = id;
    NU_Release_Semaphore(&MPC_Semaphore);
    return true;
}

void MPCCORE_CutSay(void) { VBS_Printf(MPC_CUSTOMER, "Stopping %s sequence\n", MPC_Engine.sequence_name); }

namespace {
// The task's own events follow from the one it works on: while the
// workstation's frames keep the queue full they are held beside it, in
// order, not lost and not a stop of the firmware.
u16 F_Post(MSG_Message* msg) {
    if (!MPCCORE_InTask()) return MSG_SendNoWait(msg, &MPC_Queue);
    const u16 status = MSG_SendNoWaitOrHold(msg, &MPC_Queue, &MPC_Held);
    if (status != 0) MSG_Release(msg);
    return status;
}
}  // namespace

u16 MPCCORE_EventPost(u32 event, u32 value) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, static_cast<u16>(event), 0, 1, MSG_PARAM_INTEGER, value);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(event));
    return F_Post(msg);
}

u16 MPCCORE_SettingRoom(void) {
    if (MPCCORE_InTask()) return 0;
    return MSG_QueueRoomGet(&MPC_Queue) == 0 ? MSG_ERR_QUEUE_FULL : 0;
}

u16 MPCCORE_SettingPost(u32 event) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, static_cast<u16>(event), 0, 1, MSG_PARAM_INTEGER, 0);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(event));
    const u16 status = MPCCORE_InTask() ? MSG_SendNoWaitOrHold(msg, &MPC_Queue, &MPC_Held)
                                        : MSG_TrySendNoWait(msg, &MPC_Queue);
    if (status != 0) MSG_Release(msg);
    return status;
}

u16 MPCCORE_EventPostPointer(u32 event, void* pointer) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, static_cast<u16>(event), 0, 1, MSG_PARAM_POINTER, pointer);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(event));
    return F_Post(msg);
}

u32 MPCCORE_SlotsInUse(void) {
    u32 n = 0;
    for (MSG_Message* m : MPC_Engine.pending) n += m != nullptr ? 1 : 0;
    return n;
}

u16 MPCCORE_EventSchedule(MSG_Message* msg, u32 ticks) {
    if (msg == nullptr) return MPC_ERR_INVALID_PARAMETER;
    if (ticks == 0) ticks = 2;
    for (u32 slot = 0; slot < MPC_SLOTS; ++slot) {
        if (MPC_Engine.pending[slot] != nullptr) continue;
        MPC_Engine.pending[slot] = msg;
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(msg, &code);
        if (F_Debug())
            VBS_Printf(MPC_DEBUG, "CORE Scheduling %s with timeout %lu (%lu)\n", MPCCORE_EventNameGet(code),
                       static_cast<unsigned long>(ticks), static_cast<unsigned long>(slot));
        NU_Control_Timer(&F_Timers[slot], NU_DISABLE_TIMER);
        if (NU_Reset_Timer(&F_Timers[slot], F_TimerExpired, ticks, 0, NU_ENABLE_TIMER) != NU_SUCCESS) {
            MPC_Engine.pending[slot] = nullptr;
            return MPC_ERR_NO_RESOURCE;
        }
        const u32 used = MPCCORE_SlotsInUse();
        if (used > MPC_Engine.peak_slots) MPC_Engine.peak_slots = used;
        return 0;
    }
    return MPC_ERR_NO_RESOURCE;
}

void MPCCORE_TimersDisable(void) {
    for (u32 slot = 0; slot < MPC_SLOTS; ++slot) {
        NU_Control_Timer(&F_Timers[slot], NU_DISABLE_TIMER);
        if (MPC_Engine.pending[slot] != nullptr) MSG_Release(MPC_Engine.pending[slot]);
        MPC_Engine.pending[slot] = nullptr;
    }
    if (MPC_Engine.debug >= 0) VBS_Printf(MPC_DEBUG, "CORE Disabling all timers\n");
}

u16 MPCCORE_AbortRequest(MSG_Message* reply, u16 status, const char* file, u32 line) {
    if (MPC_Engine.table == nullptr) return 0;
    if (reply != nullptr) {
        u16 kind = 0;
        MSG_TypeGet(reply, &kind);
        if (kind != MSG_KIND_ERROR) return 0;
        status = MSG_ErrorMessageToError(reply);
    }
    // A parameterized status is a handle: the line names its code and text
    // (a media value out of its range names the value and its key).
    u16 code = status;
    ERR_ParamBlock block{};
    const char* text = nullptr;
    if (ERR_ParamErrorResolve(&code, &block) && ERR_DescriptionGet(code, &text) == 0 && text != nullptr) {
        char named[160];
        UTL_SnprintfParamBlock(named, sizeof named, text, &block);
        VBS_Printf(MPC_CUSTOMER, "ABORT, status=%lu (%s), file=%s, line=%u\n", static_cast<unsigned long>(code),
                   named, file, static_cast<unsigned>(line));
    } else {
        VBS_Printf(MPC_CUSTOMER, "ABORT, status=%lu, file=%s, line=%u\n", static_cast<unsigned long>(status), file,
                   static_cast<unsigned>(line));
    }
    return MPCCORE_EventPost(MPC_EVENT_ABORT, status);
}

void MPCCORE_LatencyClear(void) {
    for (auto& l : MPC_Engine.latency) l = {0, 0};
}

void MPCCORE_LatencyStart(u32 event) {
    for (auto& l : MPC_Engine.latency)
        if (l.event == event) l.event = 0;
    for (auto& l : MPC_Engine.latency)
        if (l.event == 0) {
            l.event = event;
            l.start_us = PPC_MicrosecondsGet();
            return;
        }
}

void MPCCORE_LatencyStop(u32 event) {
    for (auto& l : MPC_Engine.latency)
        if (l.event == event) {
            l.event = 0;
            if (F_Debug())
                VBS_Printf(MPC_DEBUG, "Event %s took %lu ms to occur\n", MPCCORE_EventNameGet(event),
                           static_cast<unsigned long>(MPCUTIL_ElapsedMs(l.start_us)));
        }
}

u16 MPCCORE_LatencyGet(u32 slot, const char** wait_text, u32* elapsed_ms) {
    if (slot >= MPC_LATENCY_SLOTS) return MPC_FAILS;
    const auto& l = MPC_Engine.latency[slot];
    *wait_text = l.event == 0 ? nullptr : MPCCORE_EventWaitTextGet(l.event);
    *elapsed_ms = l.event == 0 ? 0 : MPCUTIL_ElapsedMs(l.start_us);
    return 0;
}

bool MPCCORE_ClientCallbackSet(UNSIGNED context, MPC_ClientCallback callback) {
    if (MPC_Engine.client != nullptr && MPC_Engine.client != callback) return false;
    MPC_Engine.client = callback;
    MPC_Engine.client_context = context;
    return true;
}

bool MPCCORE_StopCallbackSet(UNSIGNED context, MPC_ClientCallback callback) {
    MPC_EngineState& e = MPC_Engine;
    if (e.stop == nullptr) {
        e.stop = callback;
        e.stop_context = context;
        e.stop_told = 0;
        return true;
    }
    // Someone else's stop already winds the sequence down (a `plot stop`
    // and then a flush, or the other way round): this caller waits for the
    // same end, so it hears it too, once the engine is free.
    if (callback == nullptr || (callback == e.stop && context == e.stop_context)) return true;
    for (auto& j : e.stop_joined) {
        if (j.callback == callback && j.context == context) return true;
        if (j.callback == nullptr) {
            j.callback = callback;
            j.context = context;
            return true;
        }
    }
    // No room to remember it: the caller is told now rather than left
    // waiting for an end it would never hear.
    VBS_Printf(MPC_CUSTOMER, "Plot stop asked by too many callers, refused\n");
    return false;
}

u16 MPCCORE_ClientStatusMap(u32 event) {
    for (const F_StatusRow& r : F_StatusMap)
        if (r.event == event) return r.status;
    return 0;
}

void MPCCORE_AbortFunction(u32, u16 code) {
    if (code != 0 && MPC_Engine.running != 0) MPCCORE_AbortRequest(nullptr, code, "Src\\MPCCORE", __LINE__);
}

void MPCCORE_LinkStatusCallback(u16 code) {
    if (code != 0 && MPC_Engine.table != nullptr && MPC_Engine.monitor_started == 0)
        MPCCORE_AbortRequest(nullptr, code, "Src\\MPCCORE", __LINE__);
}

void MPCCORE_DebugLevelSet(s16 level) { MPC_Engine.debug = level; }
s16 MPCCORE_DebugLevelGet(void) { return MPC_Engine.debug; }
const char* MPCCORE_SequenceNameGet(void) { return MPC_Engine.sequence_name; }
u16 MPCCORE_SequenceErrorGet(void) { return MPC_Engine.error; }
u8 MPCCORE_AbortInProgressGet(void) { return MPC_Engine.abort_in_progress; }
void MPCCORE_MonitorStartedSet(u8 on) { MPC_Engine.monitor_started = on; }
void MPCCORE_ProgressRecordSet(MPC_Progress* progress) { MPC_Engine.progress = progress; }

void MPCCORE_ForcedFailureSet(const char* sequence, const char* step) {
    std::snprintf(MPC_Engine.trap_sequence, sizeof MPC_Engine.trap_sequence, "%s", sequence != nullptr ? sequence : "");
    std::snprintf(MPC_Engine.trap_step, sizeof MPC_Engine.trap_step, "%s", step != nullptr ? step : "");
    MPC_Engine.trap_fired = 0;
}

void MPCCORE_EventProcess(MSG_Message* msg) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(msg, &code);
    MPC_EngineState& e = MPC_Engine;
    if (MPCCORE_LeftoverEvent(code)) {
        // One of the forced end's shut-downs is done; the last frees the
        // engine. An earlier run's, given up on, is no answer to this one.
        const u32 bit = 1u << (code & 7u);
        if ((code & 7u) == F_OWED_BOUND) {
            // The bound of this run's stops (one of an earlier run, or one
            // whose stops have all answered, says nothing).
            if (code == F_LeftoverEvent(F_OWED_BOUND)) F_OwedGiveUp();
            MSG_Release(msg);
            return;
        }
        if (code == F_LeftoverEvent(code & 7u) && (F_Owed & bit) != 0) {
            F_Owed &= ~bit;
            if (F_Owed == 0) F_LeftoversEnd();
        } else if (e.debug >= 0) {
            VBS_Printf(MPC_SERVICE, "Late answer of an earlier reset's %s ignored\n",
                       (code & 7u) < F_OWED_DEVICES ? F_OwedNames[code & 7u] : "shut-down");
        }
        MSG_Release(msg);
        return;
    }
    if (e.table == nullptr) {
        if (e.debug >= 0)
            VBS_Printf(MPC_SERVICE, "No sequence table selected, %s (%lXh) ignored\n", MPCCORE_EventNameGet(code),
                       static_cast<unsigned long>(code));
        MSG_Release(msg);
        return;
    }
    if (F_Debug())
        VBS_Printf(MPC_DEBUG, "Processing event %s (%lXh)\n", MPCCORE_EventNameGet(code),
                   static_cast<unsigned long>(code));
    MPCCORE_LatencyStop(code);
    MPC_Step* table = e.table;
    for (MPC_Step* step = table; step->actions != nullptr; ++step) {
        for (u32 b = 0; b < 4; ++b) {
            const u32 shift = 8 * b;
            if (((step->awaited >> shift) & 0xFFu) == code) {
                step->mask |= static_cast<u32>(code) << shift;
                break;
            }
        }
        if (step->awaited == 0 || step->mask != step->awaited) continue;
        if (step->text != nullptr) {
            if (e.parameters != nullptr)
                VBS_Printf(MPC_SERVICE, "(ID:%lu) %s: %s\n", static_cast<unsigned long>(e.parameter_id),
                           e.sequence_name, step->text);
            else
                VBS_Printf(MPC_SERVICE, "%s: %s\n", e.sequence_name, step->text);
            e.last_step = step->text;
        }
        // A trap on the step that ends the run would find nothing left to
        // abort afterwards: test it first there and keep the run going so
        // that the abort winds it down.
        if (F_EndsSequence(step->actions) && F_TrapHits(step)) {
            F_TrapFire();
            step->mask = 0;
            continue;
        }
        F_RunActions(msg, step);
        if (F_TrapHits(step)) F_TrapFire();
        step->mask = 0;
    }
    if (F_Debug())
        VBS_Printf(MPC_DEBUG, "Finished processing event %s (%lXh)\n", MPCCORE_EventNameGet(code),
                   static_cast<unsigned long>(code));
    MSG_Release(msg);
}

// ---- Action routines ------------------------------------------------------------

u16 MPCCORE_SequenceInit(MSG_Message* msg, u32) {
    F_DebugName("MPCCORE_SequenceInit");
    UNSIGNED record = 0;
    if (msg != nullptr) MSG_StateParamGet(msg, 0, &record);
    MPC_Engine.parameters = reinterpret_cast<void*>(record);
    MPC_Engine.parameter_id = record != 0 ? reinterpret_cast<const MIC_ImageParams*>(record)->ImageId : 0;
    MPC_Engine.start_us = PPC_MicrosecondsGet() | 1u;
    MPC_Engine.error = 0;
    MPC_Engine.trap_fired = 0;
    return 0;
}

const MIC_ImageParams* MPCCORE_StartRecordGet(void) {
    return static_cast<const MIC_ImageParams*>(MPC_Engine.parameters);
}

u16 MPCCORE_SequenceReset(MSG_Message*, u32) {
    MPC_EngineState& e = MPC_Engine;
    VBS_Printf(MPC_SERVICE, "MPCCORE_SequenceReset\n");
    MPCCORE_TimersDisable();
    e.start_us = 0;
    if (e.table != nullptr)
        for (MPC_Step* s = e.table; s->actions != nullptr; ++s) s->mask = 0;
    MPCCORE_LatencyClear();
    const bool held = e.table != nullptr;
    e.table = nullptr;
    e.last_step = nullptr;
    if (e.multi_plot > 0) --e.multi_plot;
    // A forced end that still waits for its shut-downs keeps the engine.
    if (held && F_Owed == 0) NU_Release_Semaphore(&MPC_Semaphore);
    e.client = nullptr;
    e.client_context = 0;
    // A shutdown asked after the sequence's last report (while its abort
    // wound down) has heard nothing yet: it hears the end now, once the
    // engine is free, or its caller (a flush) would wait for ever.
    const MPC_ClientCallback late_stop = e.stop_told == 0 ? e.stop : nullptr;
    const UNSIGNED late_context = e.stop_context;
    e.stop = nullptr;
    e.stop_context = 0;
    e.stop_told = 0;
    const auto joined = e.stop_joined;
    e.stop_joined = {};
    e.abort_in_progress = 0;
    e.parameters = nullptr;
    // Per-plot switches the monitor may have cleared come back for the next plot.
    MPC_Tdp.ortho_adjust = 1;
    MPC_Gc.rotation_adjust[1] = 1;
    const u16 complete = MPCCORE_ClientStatusMap(MPC_EVENT_COMMAND_COMPLETE);
    F_SendState(late_stop, late_context, complete);
    for (const auto& j : joined) F_SendState(j.callback, j.context, complete);
    return 0;
}

void MPCCORE_SequenceForceEnd(u16 error) {
    MPC_EngineState& e = MPC_Engine;
    // Called from the monitor task: no step of the run may fire while its
    // end is given here, nor half a step's work be left to the next run.
    F_StepLockObtain();
    u32 owed = 0;
    if (e.table != nullptr) {
        ++F_Run;
        // The run's own shut-down will never come: whatever it holds of the
        // machine goes back now, or the next run finds the drum's callback
        // slot, the pattern generator, the carriage or the head still its.
        // Each request that answers later names an event no step awaits
        // (this run's number and the device), owed below: until all have
        // answered, no run may start and meet a late stop of this one's.
        e.abort_in_progress = 1;
        const auto ask = [&owed](u32 device, u16 (*request)(MSG_Message*, u32)) {
            if (request(nullptr, F_LeftoverEvent(device)) == 0) owed |= 1u << device;
        };
        ask(0, MPCHEAD_PlotAbort);
        ask(1, MPCCAR_CarriageStop);
        ask(2, MPCPLL_Disable);
        ask(3, MPCTDP_DataTransferStop);
        ask(4, MPCHEAD_WriteLaserOff);
        // The drum is stopped by a request that nobody waits for: a run
        // started next spins it up again behind the stop.
        MPCDRUM_Stop(nullptr, 0);
        // A stop its shut-down already began is owed to it alone.
        MPCDRUM_OwedDrop();
        MPCDRUM_MonitorSpinEnd(nullptr, 0);
        MPCCORE_ImagingLEDOff(nullptr, 0);
        // A camera edge search the run prepared keeps the camera and the
        // edge engine until it is told its end.
        ask(5, MPCCED_EdgeDetectAbort);
        // Its client would wait for ever for an end: it hears the run
        // ended with the error, as a stopped run ends. A shutdown asked of
        // it hears its completion from the reset below.
        if (e.stop_told == 0) {
            const MPC_ClientCallback client = e.client;
            const UNSIGNED context = e.client_context;
            e.client = nullptr;
            e.client_context = 0;
            F_SendError(client, context, error != 0 ? error : MPC_ERR_ABORTED);
        }
    }
    // Set before the reset, which then keeps the engine's semaphore: no
    // caller waiting to select may take it in between.
    if (e.table != nullptr) {
        F_Owed = owed;
        F_PatternOwed = TDPC_TestPatternRunning() != 0;
        if (F_Owed != 0 || F_PatternOwed) F_OwedBoundStart();
    }
    MPCCORE_SequenceReset(nullptr, 0);
    F_StepLockRelease();
}

bool MPCCORE_LeftoverEvent(u32 code) { return (code & F_LEFTOVER_BIT) != 0; }

bool MPCCORE_LeftoversFree(void) {
    if (F_PatternOwed && TDPC_TestPatternRunning() == 0) F_PatternOwed = false;
    return F_Owed == 0 && !F_PatternOwed;
}

void MPCCORE_LeftoversName(char* owed, u32 size) {
    if (owed == nullptr || size == 0) return;
    owed[0] = '\0';
    u32 at = 0;
    const auto add = [&](const char* name) {
        const int n = std::snprintf(owed + at, size - at, "%s%s", at != 0 ? ", " : "", name);
        if (n > 0) at = std::min(size - 1, at + static_cast<u32>(n));
    };
    for (u32 d = 0; d < F_OWED_DEVICES; ++d)
        if ((F_Owed & 1u << d) != 0) add(F_OwedNames[d]);
    if (F_PatternOwed && TDPC_TestPatternRunning() != 0) add("pattern generator");
}

u16 MPCCORE_EventInsert(MSG_Message*, u32 argument) {
    F_DebugName("MPCCORE_EventInsert");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCCORE_Jump(MSG_Message*, u32) {
    F_DebugName("MPCCORE_Jump");
    return MPC_FAILS;
}

u16 MPCCORE_AbortCheck(MSG_Message*, u32 argument) {
    F_DebugName("MPCCORE_AbortCheck");
    if (MPC_Engine.abort_in_progress != 0) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCCORE_SetAbortInProgress(MSG_Message*, u32 argument) {
    F_DebugName("MPCCORE_SetAbortInProgress");
    MPC_Engine.abort_in_progress = 1;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    for (u32 id = 200; id <= 205; ++id) STA_TimerCancel(id);
    return 0;
}

u16 MPCCORE_SequenceErrorSet(MSG_Message* msg, u32) {
    F_DebugName("MPCCORE_SequenceErrorSet");
    if (MPC_Engine.error != 0) return 0;
    u16 error = static_cast<u16>(F_Value(msg));
    if (error == 0) {
        // An abort must never wind down to a clean completion.
        VBS_Printf(MPC_CUSTOMER, "WARNING: No error code to set!\n");
        error = MPC_ERR_ABORTED;
    }
    MPC_Engine.error = error;
    if (MPC_Engine.monitor_started != 0) {
        if (error == MPC_ERR_ABORTED && MPC_Engine.stop != nullptr) {
            // The console stopping its own plot: the console hears it (and
            // its line ends with it); a workstation's job beside the plot
            // has nothing to do with it.
            char line[ERR_UNSOLICITED_TEXT_SIZE];
            const ERR_ParamBlock none{};
            ERR_UnsolicitedTextBuild(error, ERR_CLASS_RECOVERABLE, &none, line, sizeof line);
            MON_StringPrint(line);
        } else {
            ERR_UnsolicitedReport(error, ERR_CLASS_FROM_TABLE);
        }
    }
    return 0;
}

u16 MPCCORE_IsSequenceError(MSG_Message*, u32) {
    F_DebugName("MPCCORE_IsSequenceError");
    return MPC_Engine.error == 0 ? MPC_FAILS : 0;
}

u16 MPCCORE_ClientStatusNotify(MSG_Message*, u32 argument) {
    F_DebugName("MPCCORE_ClientStatusNotify");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    const u16 status = MPCCORE_ClientStatusMap(argument);
    if (status == 0) {
        VBS_Printf(MPC_CUSTOMER, "ERROR: invalid client status event %lu\n", static_cast<unsigned long>(argument));
        return 0;
    }
    if (MPC_Engine.monitor_started == 0) {
        if (status == 5104) STA_TimerStart(203);
        if (status == 5105) {
            STA_TimerStop(203);
            STA_TimerStart(204);
        }
        if (status == 5106) {
            STA_TimerStop(204);
            STA_TimerStart(205);
        }
        if (status == 1) STA_TimerStop(205);
    }
    F_SendState(MPC_Engine.client, MPC_Engine.client_context, status);
    F_SendState(MPC_Engine.stop, MPC_Engine.stop_context, status);
    if (status == 1) MPC_Engine.stop_told = 1;
    return 0;
}

u16 MPCCORE_ClientErrorNotify(MSG_Message*, u32) {
    F_DebugName("MPCCORE_ClientErrorNotify");
    u16 code = 0;
    HIM_HeadInfo info{};
    const bool simulated = HIM_HeadInfoGet(&info) == 0 && info.mode == 3;
    if (PRD_AbortCodeGet(&code) == 0 && code != 0 && !simulated) {
        VBS_Printf(MPC_CUSTOMER, "System fault replacing sequence error %lu\n",
                   static_cast<unsigned long>(MPC_Engine.error));
        MPC_Engine.error = code;
    }
    if (MPC_Engine.client == nullptr && MPC_Engine.stop == nullptr) {
        ERR_UnsolicitedReport(MPC_Engine.error, ERR_CLASS_FROM_TABLE);
        return 0;
    }
    F_SendError(MPC_Engine.client, MPC_Engine.client_context, MPC_Engine.error);
    F_SendError(MPC_Engine.stop, MPC_Engine.stop_context, MPC_Engine.error);
    MPC_Engine.stop_told = 1;
    return 0;
}

u16 MPCCORE_ImagingLEDOn(MSG_Message*, u32) {
    F_DebugName("MPCCORE_ImagingLEDOn");
    GIM_ImagingLightSet(2);
    return 0;
}

u16 MPCCORE_ImagingLEDOff(MSG_Message*, u32) {
    F_DebugName("MPCCORE_ImagingLEDOff");
    GIM_ImagingLightSet(0);
    return 0;
}

u16 MPCCORE_PlotProgressUpdate(MSG_Message*, u32) {
    MPC_Progress* p = MPC_Engine.progress;
    if (p == nullptr || p->held != 0) return 0;
    // Counted against the swaths the carriage runs for this plot.
    const u32 done = MPC_Car.swath_count, total = MPC_Plot.swaths;
    u32 percent = 0;
    if (total != 0)
        percent = done >= total ? 100 : static_cast<u32>(static_cast<u64>(done) * 10000u / total / 100u);
    if (percent / 5 != MPC_Engine.last_percent / 5)
        VBS_Printf(MPC_SERVICE, "Plot swath count = %lu, %lu%% done\r", static_cast<unsigned long>(done),
                   static_cast<unsigned long>(percent));
    MPC_Engine.last_percent = percent;
    p->percent = static_cast<u8>(percent);
    return 0;
}

u16 MPCCORE_PlotProgressComplete(MSG_Message*, u32) {
    VBS_Printf(MPC_SERVICE, "Exposure complete\n");
    // An aborted or cancelled plot passes here too on its way down: its
    // percentage stays at the swaths it imaged.
    if (MPC_Engine.progress != nullptr && MPC_Engine.abort_in_progress == 0 && MPC_Engine.progress->held == 0)
        MPC_Engine.progress->percent = 100;
    MPC_Engine.last_percent = 0;
    return 0;
}

namespace {
void F_WaitStamp(void) {
    if (MPC_Engine.wait_start_us == 0) {
        MPC_Engine.wait_start_us = PPC_MicrosecondsGet() | 1u;
        MPC_Engine.wait_reported_s = 0;
    }
}

u16 F_ScheduleEvent(u32 event, u32 ticks) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, static_cast<u16>(event), 0, 1, MSG_PARAM_INTEGER, 0);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(event));
    const u16 status = MPCCORE_EventSchedule(msg, ticks);
    if (status != 0) MSG_Release(msg);
    return status;
}
}  // namespace

u16 MPCCORE_PowerSuppliesCheck(MSG_Message*, u32 argument) {
    F_DebugName("MPCCORE_PowerSuppliesCheck");
    u8 settled = 0, on = 0;
    if (PRD_PowerSuppliesStateGet(&settled, &on) != 0 || settled != 0) {
        MPC_Engine.wait_start_us = 0;
        return MPC_FAILS;
    }
    if (MPC_Engine.wait_start_us == 0) VBS_Printf(MPC_SERVICE, "Waiting for power supplies to come on\n");
    F_WaitStamp();
    return F_ScheduleEvent(argument, 20);
}

u16 MPCCORE_PlotInitCheck(MSG_Message*, u32 argument) {
    F_DebugName("MPCCORE_PlotInitCheck");
    HIM_HeadInfo info{};
    const bool have = HIM_HeadInfoGet(&info) == 0;
    u8 sim = 0;
    const bool simulated = info.mode == 3 || info.state == 5 || (HIM_HeadSimulationGet(&sim) == 0 && sim != 0);
    if (have && info.fault != 0 && !simulated) {
        MPCCORE_AbortRequest(nullptr, info.fault, "Src\\MPCCORE", __LINE__);
        return 0;
    }
    if (have && (info.online != 0 || simulated)) {
        MPC_Engine.wait_start_us = 0;
        return MPC_FAILS;
    }
    F_WaitStamp();
    return F_ScheduleEvent(argument, 20);
}

u16 MPCCORE_PlotInitTimeoutCheck(MSG_Message*, u32) {
    F_DebugName("MPCCORE_PlotInitTimeoutCheck");
    if (MPC_Engine.wait_start_us == 0) return 0;
    const u32 now = PPC_MicrosecondsGet();
    const u32 waited = (now - MPC_Engine.wait_start_us) / 1000u;
    if (F_Debug()) {
        VBS_Printf(MPC_DEBUG, "Start tick = %lu, current tick = %lu\n",
                   static_cast<unsigned long>(MPC_Engine.wait_start_us), static_cast<unsigned long>(now));
        VBS_Printf(MPC_DEBUG, "Waited %lu milliseconds\n", static_cast<unsigned long>(waited));
    }
    if (waited < F_INIT_LIMIT_MS) {
        const u32 step = waited / 10000u * 10u;
        if (step != 0 && step != MPC_Engine.wait_reported_s) {
            MPC_Engine.wait_reported_s = step;
            VBS_Printf(MPC_SERVICE, "Waited %lu seconds for plot engine initialization to complete\n",
                       static_cast<unsigned long>(step));
        }
        return 0;
    }
    VBS_Printf(MPC_CUSTOMER, "Plot engine initialization timeout occurred\n");
    MPC_Engine.wait_start_us = 0;
    return MPC_ERR_INIT_TIMEOUT;
}

u16 MPCCORE_ImagingTimeStart(MSG_Message*, u32) {
    const u32 now = PPC_MicrosecondsGet() | 1u;
    if (MPC_Engine.imaging_start_us != 0) {
        MPC_Engine.cycle_ms += (now - MPC_Engine.imaging_start_us) / 1000u;
        ++MPC_Engine.cycle_count;
    }
    MPC_Engine.imaging_start_us = now;
    return 0;
}

u16 MPCCORE_ImagingTimeEnd(MSG_Message*, u32) {
    if (MPC_Engine.imaging_start_us != 0) {
        MPC_Engine.imaging_ms += MPCUTIL_ElapsedMs(MPC_Engine.imaging_start_us);
        ++MPC_Engine.imaging_count;
    }
    return 0;
}

// ---- Task and objects --------------------------------------------------------------

void MPCCORE_TaskEntry(UNSIGNED, void*) {
    // The modules start in the order their records depend on one another:
    // the drum from the media and image, the loop from the drum. The
    // carriage, data-path and image records are complete from start-up.
    // A module that fails to start is reported; the task serves on.
    u16 (*const starts[])(void) = {MPCMEDIA_Start, MPCDRUM_Start, MPCPLL_Startup, MPCHEAD_TaskStart, MPCGC_InitHook};
    for (auto start : starts) {
        const u16 status = start();
        if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
    }
    MPCCORE_LatencyClear();
    MPC_Engine.running = 1;
    for (;;) {
        MSG_Message* msg = nullptr;
        const u16 status = MSG_ReceiveOrHeld(&msg, &MPC_Queue, &MPC_Held);
        if (status != 0 || msg == nullptr) {
            VBS_Printf(MPC_CUSTOMER, "%s: waiting for message! Error code = %lu\n", "Error",
                       static_cast<unsigned long>(status));
            continue;
        }
        F_StepLockObtain();
        MPCCORE_EventProcess(msg);
        F_StepLockRelease();
    }
}

bool MPCCORE_InTask(void) { return NU_Current_Task_Pointer() == &F_Task; }

u16 MPCCORE_Initialize(void) {
    MPC_Engine = MPC_EngineState{};
    MPC_Engine.sequence_name = "None";
    auto check = [](STATUS s) {
        if (s != NU_SUCCESS) NUC_StatusFatal(s);
    };
    MPC_Held = {};
    check(MSG_QueueCreate("MPCCMRPQ", 50, &MPC_Queue));
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 2048 * 4, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(0, 1, "UTL_BufferFalloc", "Src\\MPCCORE", __LINE__);
    check(NU_Create_Task(&F_Task, "MPCTSK  ", MPCCORE_TaskEntry, 0, nullptr, stack, 2048 * 4, 100, 0, NU_PREEMPT,
                         NU_START));
    for (u32 slot = 0; slot < MPC_SLOTS; ++slot)
        check(NU_Create_Timer(&F_Timers[slot], "MPCTMR", F_TimerExpired, slot, 2, 0, NU_DISABLE_TIMER));
    check(NU_Create_Semaphore(&MPC_Semaphore, "MPCSEM", 1, NU_FIFO));
    check(NU_Create_Timer(&F_OwedTimer, "MPCOWED", F_OwedBoundExpired, 0, F_OWED_BOUND_TICKS, 1, NU_DISABLE_TIMER));
    F_OwedTimerMade = true;
    check(NU_Create_Semaphore(&F_StepLock, "MPCSTEP", 1, NU_FIFO));
    F_StepLockMade = true;
    PRD_AbortRegister("Plot", 19, MPCCORE_AbortFunction);
    PRD_AbortRegister("Plot", 25, MPCCORE_AbortFunction);
    WMD_StatusChangeCallbackRegister(MPCCORE_LinkStatusCallback);
    const u16 status = MPCCORE_SequenceTableCheck(MPCSEQ_ListGet());
    if (status != 0) ERR_FatalError(status, 1, "MPCCORE_SequenceTableCheck", "Src\\MPCCORE", __LINE__);
    return 0;
}
