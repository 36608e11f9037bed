// Media scheduler task: the schedule of requests, the sequences that run
// their action arrays on the media-handler processors, the processors'
// callback, the suspend prompt and the periodic auto-calibration.
#include <atomic>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/GIM/GIM.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MIC/MIC.h"
#include "MDH/MDHCTP.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

// The scheduler task takes commands from its queue, turns them into request records on a schedule
// list, and on each pass starts the next action array item of the requests that may go on. Each
// started item is a sequence whose address travels with the command. The processors' callback uses
// that address to find the sequence, changes its state under "MDS_SeqSema" and posts a wake-up, so
// the next pass sees the change. A request ends when its array has run out with nothing running,
// or on its first error once the running sequences have stopped. The same loop keeps the suspend
// prompt and the drum watch up to date. A second task, released by a timer, asks for the periodic
// auto-calibration.
MDSCORE_MediaStruct* MDS_ScheduleHead = nullptr;
MDSCORE_SequenceStruct* MDS_StartedHead = nullptr;
MDS_Stats MDS_Statistics{};
u32 MDS_LoadedCount = 0;
// While this is set, a finished load or load calibration of the console is followed by a new
// unload and load with the same arguments (see F_CycleRequeue).
u8 MDS_CycleTest = 0;
// Set by the task once the record pools are filled, just before its first look at the drum and its
// first wait for a command.
u8 MDS_Ready = 0;
// When set, this function supplies the action arrays in F_MediaGetActionArray and F_UnloadArrayOf
// in place of the media handler's own getters.
MDSCORE_ActionArraySource MDSCORE_ArraySource = nullptr;

// Reports the bare file name: the text after the last slash, so "Job/MDS/MDSCORE.cpp" is reported
// as "MDSCORE.cpp", and a name without a slash is passed on whole.
void MDS_Fatal(s32 code, const char* text, const char* file, u32 line) {
    const char* base = std::strrchr(file, '/');
    ERR_FatalError(code, 1, text, base != nullptr ? base + 1 : file, line);
}

namespace {

// Head and tail are both null or both set; F_ScheduleCheck stops the system when they disagree.
MDSCORE_MediaStruct* F_ScheduleTail = nullptr;
// The request whose requester is being told of its end.
MDSCORE_MediaStruct* F_Finished = nullptr;
MDSCORE_MediaStruct* F_MediaFreeHead = nullptr;
MDSCORE_MediaStruct* F_MediaFreeTail = nullptr;
MDSCORE_SequenceStruct* F_StartedTail = nullptr;
MDSCORE_SequenceStruct* F_SeqFreeHead = nullptr;
MDSCORE_SequenceStruct* F_SeqFreeTail = nullptr;
// 1 from the moment a wake-up is posted until the scheduler takes it from its queue, so at most
// one wake-up occupies the queue. It is atomic because processor callbacks and the scheduler both
// change it.
std::atomic<u8> F_WakeUpPending{0};
// Set when a request waits for a processor that is busy without a sequence of this scheduler. No
// callback will announce the end of that work, so the next queue wait gets a time limit and the
// request is tried again.
u8 F_Poll = 0;
// The suspended sequence shown to the workstation, its suspend id, and the
// flag its SUSPEND_CLEARED sets.
MDSCORE_SequenceStruct* F_Prompted = nullptr;
u8 F_PromptId = 0;
// Atomic because the processors' callback sets it while the scheduler task tests it without
// holding the semaphore.
std::atomic<u8> F_PromptClear{0};

// Guards the started list, the sequence chain of each request and the sequence fields shared with
// the processors' callback. F_SequenceDrop, F_ScheduledSequenceStartCheck and
// F_ScheduledSequenceStartNext take it themselves, so they must be entered without it held.
void F_SeqLock() { ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&MDS_SeqSema, NU_SUSPEND), "MDSCORE"); }
void F_SeqUnlock() { ERR_NUC_NOFAIL(NU_Release_Semaphore(&MDS_SeqSema), "MDSCORE"); }

// Gives a zeroed block for one record. Nothing here hands a block back to the allocator: a record
// circulates through the free lists afterwards, so the pools grow to the largest number in use at
// once. A failed allocation is fatal, so callers do not test for null.
template <typename T>
T* F_Alloc(const char* fatal_text) {
    void* block = nullptr;
    if (UTL_BufferAlloc(&block, sizeof(T), NU_NO_SUSPEND) != 0 || block == nullptr) MDS_FATAL(0, fatal_text);
    std::memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

// ---- Free lists -----------------------------------------------------------------------
void F_MediaFree(MDSCORE_MediaStruct* m) {
    if ((F_MediaFreeHead == nullptr) != (F_MediaFreeTail == nullptr))
        MDS_FATAL(38309, "MDS -> media structure pool");
    // Clearing the record also clears its "next", which makes it a proper last element before it
    // is linked behind the tail. Everything the caller still needs from the record must be read
    // before this.
    std::memset(m, 0, sizeof *m);
    if (F_MediaFreeTail == nullptr)
        F_MediaFreeHead = m;
    else
        F_MediaFreeTail->next = m;
    F_MediaFreeTail = m;
}

// Takes from the head while F_MediaFree adds at the tail, so the record freed longest ago is used
// first. An empty pool is no error: a new record is allocated and joins the pool when it is freed.
MDSCORE_MediaStruct* F_MediaTake() {
    if ((F_MediaFreeHead == nullptr) != (F_MediaFreeTail == nullptr))
        MDS_FATAL(38309, "MDS -> media structure pool");
    if (F_MediaFreeHead == nullptr) return F_Alloc<MDSCORE_MediaStruct>("Could not allocate media structure");
    MDSCORE_MediaStruct* m = F_MediaFreeHead;
    F_MediaFreeHead = m->next;
    // Taking the last record must empty the tail too, or the next head and tail check would be
    // fatal.
    if (F_MediaFreeHead == nullptr) F_MediaFreeTail = nullptr;
    std::memset(m, 0, sizeof *m);
    return m;
}

// The pool links its records through "next_started", the field that also links the started list. A
// sequence must therefore be out of that list before it comes here, or clearing it would cut the
// list off behind it.
void F_SeqFree(MDSCORE_SequenceStruct* s) {
    if ((F_SeqFreeHead == nullptr) != (F_SeqFreeTail == nullptr)) MDS_FATAL(38304, "MDS -> sequence structure pool");
    std::memset(s, 0, sizeof *s);
    if (F_SeqFreeTail == nullptr)
        F_SeqFreeHead = s;
    else
        F_SeqFreeTail->next_started = s;
    F_SeqFreeTail = s;
}

MDSCORE_SequenceStruct* F_SeqTake() {
    if ((F_SeqFreeHead == nullptr) != (F_SeqFreeTail == nullptr)) MDS_FATAL(38304, "MDS -> sequence structure pool");
    MDSCORE_SequenceStruct* s = nullptr;
    if (F_SeqFreeHead == nullptr) {
        s = F_Alloc<MDSCORE_SequenceStruct>("Could not allocate sequence structure");
    } else {
        s = F_SeqFreeHead;
        F_SeqFreeHead = s->next_started;
        if (F_SeqFreeHead == nullptr) F_SeqFreeTail = nullptr;
        std::memset(s, 0, sizeof *s);
    }
    // A new sequence starts with the code for "no message". The callback treats the same number as
    // fatal when a processor sends it, so a sequence that has heard nothing yet can be told from
    // the others.
    s->last_control = 5302;
    return s;
}

// ---- The schedule -------------------------------------------------------------------------
// A schedule whose head and tail disagree would lose or revisit requests.
void F_ScheduleCheck() {
    if ((MDS_ScheduleHead == nullptr) != (F_ScheduleTail == nullptr))
        MDS_FATAL(38310, "MDS -> media structure linked list");
}

// Appends at the tail. Position is priority here: F_ScheduledSequenceStartCheck lets a request
// wait for those in front of it and not for those behind.
void F_ScheduledMediaAdd(MDSCORE_MediaStruct* m) {
    F_ScheduleCheck();
    m->next = nullptr;
    if (F_ScheduleTail == nullptr)
        MDS_ScheduleHead = m;
    else
        F_ScheduleTail->next = m;
    F_ScheduleTail = m;
}

// An unload goes in front of the first waiting load or auto-calibration.
void F_ScheduledUnloadInsert(MDSCORE_MediaStruct* m) {
    F_ScheduleCheck();
    MDSCORE_MediaStruct* prev = nullptr;
    for (MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr; prev = r, r = r->next) {
        if (r->action_class == 4 || r->action_class == 3) {
            m->next = r;
            if (prev == nullptr)
                MDS_ScheduleHead = m;
            else
                prev->next = m;
            return;
        }
    }
    F_ScheduledMediaAdd(m);
}

u16 F_ScheduledMediaRemove(MDSCORE_MediaStruct* m) {
    F_ScheduleCheck();
    MDSCORE_MediaStruct* prev = nullptr;
    for (MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr; prev = r, r = r->next) {
        if (r != m) continue;
        if (prev == nullptr)
            MDS_ScheduleHead = r->next;
        else
            prev->next = r->next;
        // When the last request goes, its predecessor becomes the tail. For the only request that
        // is null, which matches the head set just above.
        if (F_ScheduleTail == r) F_ScheduleTail = prev;
        return 0;
    }
    return MDS_ERR_MEDIA_REMOVE;
}

// ---- Sequence lists (SeqSema held by the caller where the callback can look) -----------------
}  // namespace

// Puts the sequence in two lists at once: the list of all started sequences, where processors are
// looked up, and the chain of its request. Both are appended to, so the last one in a request's
// chain is its latest start, which F_ScheduledMediaProcessSequences relies on.
u16 F_ScheduledSequenceAdd(MDSCORE_SequenceStruct* s, MDSCORE_MediaStruct* m) {
    if (s == nullptr) return MDS_ERR_NULL_SEQUENCE;
    if (m == nullptr) return MDS_ERR_NULL_MEDIA;
    if ((MDS_StartedHead == nullptr) != (F_StartedTail == nullptr)) MDS_FATAL(38305, "MDS -> started sequence list");
    s->next_started = nullptr;
    if (F_StartedTail == nullptr)
        MDS_StartedHead = s;
    else
        F_StartedTail->next_started = s;
    F_StartedTail = s;
    s->next_of_media = nullptr;
    if (m->sequences == nullptr) {
        m->sequences = s;
    } else {
        MDSCORE_SequenceStruct* t = m->sequences;
        while (t->next_of_media != nullptr) t = t->next_of_media;
        t->next_of_media = s;
    }
    s->media = m;
    // State 1 means running, 2 means the command is complete but the hand-over of the plate is
    // still open, 3 means a release of the plate has been asked for, and 0 means ended.
    s->state = 1;
    return 0;
}

namespace {

// Unlinks from both lists and succeeds when the sequence was in at least one of them. The record
// itself is left untouched for the caller to give back.
u16 F_ScheduledSequenceRemove(MDSCORE_SequenceStruct* s, MDSCORE_MediaStruct* m) {
    u8 found = 0;
    MDSCORE_SequenceStruct* prev = nullptr;
    for (MDSCORE_SequenceStruct* t = MDS_StartedHead; t != nullptr; prev = t, t = t->next_started) {
        if (t != s) continue;
        if (prev == nullptr)
            MDS_StartedHead = t->next_started;
        else
            prev->next_started = t->next_started;
        if (F_StartedTail == t) F_StartedTail = prev;
        found = 1;
        break;
    }
    prev = nullptr;
    for (MDSCORE_SequenceStruct* t = m->sequences; t != nullptr; prev = t, t = t->next_of_media) {
        if (t != s) continue;
        if (prev == nullptr)
            m->sequences = t->next_of_media;
        else
            prev->next_of_media = t->next_of_media;
        found = 1;
        break;
    }
    return found != 0 ? 0 : 38306;
}

// Compares addresses without reading through "s", so it can be asked about an address whose record
// has already been given back.
u8 F_SequenceStarted(const MDSCORE_SequenceStruct* s) {
    for (const MDSCORE_SequenceStruct* t = MDS_StartedHead; t != nullptr; t = t->next_started)
        if (t == s) return 1;
    return 0;
}

// Unlinks a sequence and gives it back; the prompt shown for it goes with it.
void F_SequenceDrop(MDSCORE_SequenceStruct* s, MDSCORE_MediaStruct* m) {
    F_SeqLock();
    const u16 status = F_ScheduledSequenceRemove(s, m);
    // The prompt must go under the same lock, because F_CallbackFnSuspend reads the prompted
    // sequence's processor while holding it. A pointer left here would name a record that is back
    // in the pool.
    if (s == F_Prompted) {
        GIM_MediaSuspendRemove(F_PromptId);
        F_Prompted = nullptr;
        F_PromptClear = 0;
    }
    F_SeqUnlock();
    if (status != 0) {
        VBS_Printf(MDS_VBS_DEBUG, "Scheduler could not remove a sequence in Process sequences\n");
        F_SchedulerWarningReport(status);
        return;
    }
    MDSCORE_SequenceStructRelease(&s);
}

// ---- Request table -------------------------------------------------------------------------
struct F_Request {
    u16 code;
    u32 type;
    u32 action_class;
};
const F_Request F_Requests[] = {
    {5301, 1, 1}, {5302, 2, 4}, {5303, 3, 5}, {5304, 4, 2},  {5311, 5, 2},  {5312, 6, 2},
    {5305, 7, 4}, {5306, 8, 3}, {5307, 9, 2}, {5310, 10, 2}, {5313, 11, 2},
};
const F_Request* F_RequestFind(u16 code) {
    for (const F_Request& r : F_Requests)
        if (r.code == code) return &r;
    return nullptr;
}

// Gives the request its class, array and type. A type missing from the table is fatal. A getter
// error or a null array is returned, and the request then has no array and must not be scheduled.
u16 F_MediaGetActionArray(MDSCORE_MediaStruct* m, u32 type) {
    const F_Request* req = nullptr;
    for (const F_Request& r : F_Requests)
        if (r.type == type) req = &r;
    if (req == nullptr) MDS_FATAL(MDS_ERR_ACTION_TYPE, "MDS -> F_MediaGetActionArray");
    m->action_class = req->action_class;
    MDS_MediaArguments* a = m->arguments;
    const MDH_ActionItem* array = nullptr;
    const MDH_ActionItem *init = nullptr, *load = nullptr, *unload = nullptr;
    u8 supported = 0;
    u16 status = 0;
    // An array source, when installed, answers for every type and the switch is skipped. Types 1
    // to 3 come from one getter that fills three arrays, of which the matching one is kept. The
    // table has already turned away unknown types, so the default branch serves type 11.
    if (MDSCORE_ArraySource != nullptr) {
        status = MDSCORE_ArraySource(type, a, &array);
    } else switch (type) {
        case 1: status = MDH_ActionArraysGet(a, &init, &load, &unload, &supported); array = init; break;
        case 2: status = MDH_ActionArraysGet(a, &init, &load, &unload, &supported); array = load; break;
        case 3: status = MDH_ActionArraysGet(a, &init, &load, &unload, &supported); array = unload; break;
        case 4: status = MDH_BayOpenActionArrayGet(a, &array, &supported); break;
        case 5: status = MDH_BayLoadActionArrayGet(a, &array, &supported); break;
        case 6: status = MDH_BayUnloadActionArrayGet(a, &array, &supported); break;
        case 7: status = MDH_CalibrateActionArrayGet(a, &array, &supported); break;
        case 8: status = MDH_AutoCalibrateActionArrayGet(a, &array, &supported); break;
        case 9: status = MDH_ReleaseActionArrayGet(a, &array, &supported); break;
        case 10: status = MDH_ServiceActionArrayGet(a, &array, &supported); break;
        default: status = MDH_PlotPrepareActionArrayGet(a, &array, &supported); break;
    }
    if (status != 0) return status;
    if (array == nullptr) return MDS_ERR_NOT_SUPPORTED;
    m->action_array = array;
    m->action = type;
    a->ActionClass = m->action_class;
    // The arguments of the latest accepted load or load calibration become the defaults, from
    // which MDSCORE_AutoCalibrateTask starts.
    if (m->action_class == 4) MDS_DefaultArguments = *a;
    return 0;
}

// The drum media's unload array (for the claims of loads and calibrations).
u16 F_UnloadArrayOf(const MDS_MediaArguments* arguments, const MDH_ActionItem** unload) {
    // The getter works on a copy, so nothing it changes reaches the stored drum record or another
    // request's arguments.
    MDS_MediaArguments drum = *arguments;
    if (MDSCORE_ArraySource != nullptr) {
        const u16 status = MDSCORE_ArraySource(3, &drum, unload);
        if (status != 0) return status;
        return *unload == nullptr ? MDS_ERR_NOT_SUPPORTED : 0;
    }
    const MDH_ActionItem *init = nullptr, *load = nullptr;
    *unload = nullptr;
    u8 supported = 0;
    const u16 status = MDH_ActionArraysGet(&drum, &init, &load, unload, &supported);
    if (status != 0) return status;
    return *unload == nullptr ? MDS_ERR_NOT_SUPPORTED : 0;
}

u16 F_DrumUnloadArray(const MDH_ActionItem** unload) { return F_UnloadArrayOf(&MDS_LastMediaRecords[0].arguments, unload); }

// Tells whether an array still needs a processor from item "from" onwards. Called with a request's
// "next_index" it ignores items already started; called with 0 it covers the whole array. An item
// without a send function ends the array.
u8 F_ActionArrayProcessorUsed(const MDH_ActionItem* array, u16 from, u16 processor) {
    if (array == nullptr) return 0;
    u16 i = 0;
    // Steps to "from" without passing the end: with three items and a "from" of 5 it stops at
    // index 3, the end item, and the answer is 0.
    for (; i < from && array[i].send != nullptr; ++i) {
    }
    for (; array[i].send != nullptr; ++i)
        if (array[i].processor == processor) return 1;
    return 0;
}

// Counts state 1 alone. Sequences waiting for a hand-over (2) or a release (3) do not keep a
// request running in this sense.
u8 F_AnyRunning(const MDSCORE_MediaStruct* m) {
    for (const MDSCORE_SequenceStruct* s = m->sequences; s != nullptr; s = s->next_of_media)
        if (s->state == 1) return 1;
    return 0;
}

// A load that stands before an item the drum's plate keeps from starting
// (its processor, or that of the item it hands over to, is one the plate's
// unload needs), with nothing of its own running: it only waits for whoever
// takes that plate off, and holds nothing of the drum's until then.
u8 F_WaitsForTheDrum(const MDSCORE_MediaStruct* m) {
    if (m->action_class != 4 || m->loaded_on_drum != 0 || m->result != 0 || m->action_array == nullptr) return 0;
    const MDH_ActionItem& item = m->action_array[m->next_index];
    if (item.send == nullptr || F_AnyRunning(m) != 0 || MDH_MediaOnDrumCheck() == 0) return 0;
    const MDH_ActionItem* unload = nullptr;
    // If the unload array cannot be had, the load does not count as waiting, so
    // MDSCORE_HolderCheck treats it as a holder and answers busy.
    if (F_DrumUnloadArray(&unload) != 0) return 0;
    if (F_ActionArrayProcessorUsed(unload, 0, item.processor) != 0) return 1;
    // Index "next_index + 1" is still inside the array, because the item before it was just found
    // not to be the end item. For example, with the next item on processor A, the one after it on
    // B and a plate whose unload needs B, the load waits even though A is free.
    const MDH_ActionItem& after = m->action_array[m->next_index + 1];
    return after.send != nullptr && after.processor != item.processor &&
                   F_ActionArrayProcessorUsed(unload, 0, after.processor) != 0
               ? 1
               : 0;
}

// Answers a request that could not be queued. The message passes to the callback and is not
// released here; F_CallbackFnAutoCalibrate shows the receiving side releasing it.
void F_SchedulerRequestErrorReply(MDS_Callback callback, UNSIGNED context, u16 code) {
    MSG_Message* msg = nullptr;
    if (MSG_Request(&msg) != 0 || MSG_ErrorSetup(msg, code, 0) != 0)
        MDS_FATAL(0, "MDS -> Could not parse command message, or create error message");
    callback(msg, context);
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

void F_SchedulerWarningReport(u16 code) { ERR_UnsolicitedReport(code, ERR_CLASS_WARNING); }

// A request holds the drum, the carriage and the plate from the moment it is
// scheduled until its requester hears its end: its work moves between the
// processors (the engine, the unload table, the feed) and waits between
// them, and a line that took any of them in a gap would leave the request
// suspended by a prompt not its own or reporting a plate it no longer has.
u16 MDSCORE_HolderCheck(u32 resources) {
    // Other resources are not held by media requests, so a question without one of these three
    // bits is answered free at once. The three are not told apart: any of them is busy while any
    // holder exists.
    if ((resources & (PRD_HOLD_DRUM | PRD_HOLD_CARRIAGE | PRD_HOLD_PLATE)) == 0) return 0;
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
        if (m != F_Finished && F_WaitsForTheDrum(m) == 0) return MDH_ERR_BUSY;
    // The started list is asked as well, so that a sequence not yet ended counts by itself. One
    // without a request counts as a holder.
    for (const MDSCORE_SequenceStruct* q = MDS_StartedHead; q != nullptr; q = q->next_started)
        if (q->state != 0 && (q->media == nullptr || (q->media != F_Finished && F_WaitsForTheDrum(q->media) == 0)))
            return MDH_ERR_BUSY;
    return 0;
}

// A bay is held by a scheduled request with load method 2 that names it, except the request whose
// end is being told. If no request holds it, the answer comes from the bay check of the other
// module.
u16 MDSCORE_BayHolderCheck(u8 bay) {
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
        if (m != F_Finished && m->arguments != nullptr && m->arguments->LoadMethod == 2 && m->arguments->Bay == bay)
            return MDH_ERR_BUSY;
    return MIC_BayHolderRefusal(bay);
}

// Asks for another scheduler pass. The exchange lets one caller through and turns the rest away
// until the scheduler has taken the message. With "sleep" set the caller naps for one tick, so it
// must not hold the semaphore.
void MDSCORE_SchedulerMsgWakeUpSend(u8 sleep) {
    if (F_WakeUpPending.exchange(1) == 0) {
        MSG_Message* msg = nullptr;
        u16 status = MSG_Request(&msg);
        if (status == 0) status = MSG_CmdSetup(msg, MDS_CMD_WAKEUP, MSG_Word(), 0, 0);
        VBS_Printf(MDS_VBS_EXPERT, "Sending wakeup message\n");
        if (status == 0) {
            // A wake-up never waits for room in the scheduler's queue: a full
            // queue wakes it anyway, its pass runs after every message it
            // takes. Its own wake-up would wait in the queue only it
            // empties; a device's answer (a media handler processor's task)
            // would wait while the scheduler may wait for room in that
            // device's queue.
            status = MSG_TrySendNoWait(msg, &MDS_CmdQueue);
            if (status == MSG_ERR_QUEUE_FULL) {
                MSG_Release(msg);
                // Nothing was queued, so the flag must go back to 0. Left at 1, it would turn away
                // every later wake-up, as no message would arrive to clear it.
                F_WakeUpPending = 0;
                status = 0;
            }
        }
        if (status != 0) {
            F_WakeUpPending = 0;
            MDS_FATAL(status, "MDS -> MDSCORE_SchedulerMsgWakeUpSend");
        }
    }
    if (sleep != 0) NU_Sleep(1);
}

u16 MDSCORE_SequenceStructRequest(MDSCORE_SequenceStruct** out) {
    if (out == nullptr) return MDS_ERR_NULL_SEQUENCE;
    *out = F_SeqTake();
    return 0;
}

u16 MDSCORE_SequenceStructRelease(MDSCORE_SequenceStruct** s) {
    if (s == nullptr || *s == nullptr) return MDS_ERR_NULL_SEQUENCE;
    F_SeqFree(*s);
    *s = nullptr;
    return 0;
}

u16 MDSCORE_MediaPoolLength(void) {
    u16 n = 0;
    for (const MDSCORE_MediaStruct* m = F_MediaFreeHead; m != nullptr; m = m->next) ++n;
    return n;
}
u16 MDSCORE_SequencePoolLength(void) {
    u16 n = 0;
    for (const MDSCORE_SequenceStruct* s = F_SeqFreeHead; s != nullptr; s = s->next_started) ++n;
    return n;
}

// Measures the time from the queueing of an unload to the next plate on the drum, and does nothing
// before the first unload has set a start. A clock below the start leaves the former value in
// "last". Zero stands for "no value yet" in the minimum and the average.
void F_SchedulerStatsUpdate(MDS_Stats* st, u32 now) {
    if (st->has_start == 0) return;
    ++st->count;
    if (now >= st->unload_start) st->last = now - st->unload_start;
    if (st->last > st->maximum) st->maximum = st->last;
    if (st->minimum == 0 || st->minimum > st->last) st->minimum = st->last;
    if (st->average == 0)
        st->average = st->last;
    else if (st->count < 5)
        st->average = ((st->count - 1) * st->average + st->last) / st->count;
    else
        st->average = (st->last + 4 * st->average) / 5;
}

// The index is the request type of the request table with 0 for none, so 2 gives "Load". Values of
// 11 and above give "Error".
const char* MDSCORE_ActionName(u32 action) {
    static const char* const names[] = {"None",       "Init",       "Load",       "Unload",  "Bay Open", "Bay Load",
                                        "Bay Unload", "Load Calib", "Auto Calib", "Release", "Service"};
    return action < 11 ? names[action] : "Error";
}

namespace {

// ---- Sequences ----------------------------------------------------------------------------------

u16 F_ScheduledSequenceStartCheck(MDSCORE_MediaStruct* m, u16 processor, u8 look_ahead, u8* blocked) {
    *blocked = 0;
    // The first question is whether the processor itself is free. It is when no started sequence
    // is on it and it reports idle, or when the first sequence found there has ended. A blocked
    // answer is no error: the function still returns 0 and the caller tries again in a later pass.
    F_SeqLock();
    MDSCORE_SequenceStruct* s = MDS_StartedHead;
    while (s != nullptr && s->processor != processor) s = s->next_started;
    u8 handoff_ended = 0;
    if (s == nullptr) {
        if (MDH_ProcessorIdleCheck(processor) == 0) {
            *blocked = 1;
            // No sequence of ours is on this processor, so no callback will tell when it gets
            // free. This makes the next queue wait end by itself.
            F_Poll = 1;
        }
    } else if (s->state != 0) {
        // When looking ahead to the item after the next one, a sequence of the same request may
        // still be on that processor, because it is about to be followed there. A sequence of
        // another request blocks.
        if (look_ahead != 0) {
            *blocked = s->media != m ? 1 : 0;
        } else {
            *blocked = 1;
            // The request needs a processor on which its own earlier command is complete but still
            // waits for its hand-over. Nothing else would end that wait, so it is ended here. The
            // answer stays blocked for this pass, and the wake-up below brings the next one, which
            // finds the sequence ended.
            if (s->media == m && s->state == 2) {
                s->handoff_complete = 1;
                s->finished = 1;
                s->result = 0;
                s->state = 0;
                handoff_ended = 1;
            }
        }
    }
    F_SeqUnlock();
    // Posted after the semaphore is free, because this call naps for a tick.
    if (handoff_ended != 0) MDSCORE_SchedulerMsgWakeUpSend(1);
    if (*blocked != 0) return 0;
    // Requests of one class keep their order: a later one may not take a processor that an earlier
    // one still needs in its remaining items.
    for (MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr && r != m; r = r->next)
        if (r->action_class == m->action_class && F_ActionArrayProcessorUsed(r->action_array, r->next_index, processor)) {
            *blocked = 1;
            return 0;
        }
    const MDH_ActionItem* unload = nullptr;
    switch (m->action_class) {
        case 1:
            // An init waits for requests in front of it only when their media is initialised. The
            // others are themselves held back until an init has run, so waiting for them would
            // block both.
            for (MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr && r != m; r = r->next)
                if (MDH_InitializedCheck(r->arguments) != 0 &&
                    F_ActionArrayProcessorUsed(r->action_array, r->next_index, processor)) {
                    *blocked = 1;
                    return 0;
                }
            return 0;
        case 2:
        case 3:
        case 5:
            for (MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr && r != m; r = r->next)
                if (F_ActionArrayProcessorUsed(r->action_array, r->next_index, processor)) {
                    *blocked = 1;
                    return 0;
                }
            // An auto-calibration must leave free the processors that taking the present plate off
            // the drum would need.
            if (m->action_class == 3 && MDH_MediaOnDrumCheck() != 0) {
                const u16 status = F_DrumUnloadArray(&unload);
                if (status != 0) return status;
                if (F_ActionArrayProcessorUsed(unload, 0, processor)) *blocked = 1;
            }
            return 0;
        case 4: {
            // Until this load has its own plate on the drum, a plate there belongs to an earlier
            // load and must come off first. Its unload keeps the processors it needs. Once
            // "loaded_on_drum" is set the plate is this request's own and no longer blocks it.
            if (MDH_MediaOnDrumCheck() != 0 && m->loaded_on_drum == 0) {
                const u16 status = F_DrumUnloadArray(&unload);
                if (status != 0) return status;
                if (F_ActionArrayProcessorUsed(unload, 0, processor)) {
                    *blocked = 1;
                    return 0;
                }
            }
            for (MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr && r != m; r = r->next) {
                if (F_ActionArrayProcessorUsed(r->action_array, r->next_index, processor)) {
                    *blocked = 1;
                    return 0;
                }
                // An earlier load will leave a plate that has to come off before this one can go
                // on, so the processors of that later unload count too. If load A has finished
                // with a processor but A's unload needs it, load B behind it still waits.
                if (r->action_class == 4 && r->arguments != nullptr) {
                    const MDH_ActionItem* u = nullptr;
                    const u16 status = F_UnloadArrayOf(r->arguments, &u);
                    if (status != 0) return status;
                    if (F_ActionArrayProcessorUsed(u, 0, processor)) {
                        *blocked = 1;
                        return 0;
                    }
                }
            }
            return 0;
        }
        default: return 0;
    }
}

// Asks the processor to let go of the request's plate; the request stays
// scheduled until that release has ended. A refused release leaves nothing
// to wait for.
void F_PlateRelease(MDSCORE_MediaStruct* m, u16 processor) {
    MDSCORE_SequenceStruct* s = nullptr;
    if (MDSCORE_SequenceStructRequest(&s) != 0) return;
    s->processor = processor;
    s->index = m->next_index;
    F_SeqLock();
    u16 status = F_ScheduledSequenceAdd(s, m);
    // State 3 is set under the same lock as the linking, so the callback cannot find this sequence
    // as a running one. In state 3 its command complete ends it at once, whatever the class.
    if (status == 0) s->state = 3;
    F_SeqUnlock();
    if (status == 0) status = MDH_MediaRelease(processor, reinterpret_cast<UNSIGNED>(s), F_CallbackFnMDH, m->arguments);
    if (status == 0) return;
    F_SeqLock();
    F_ScheduledSequenceRemove(s, m);
    F_SeqUnlock();
    MDSCORE_SequenceStructRelease(&s);
}

// Starts at most one item. "finished" means the request is over; "started" means there is no start
// left to retry, so it is also set when the request ends without starting anything. With both 0
// and a status of 0 the request is blocked and must be tried again.
u16 F_ScheduledSequenceStartNext(MDSCORE_MediaStruct* m, u8* finished, u8* started) {
    *finished = 0;
    *started = 0;
    // A request that already failed starts nothing more.
    if (m->result != 0) {
        *finished = 1;
        *started = 1;
        return m->result;
    }
    const MDH_ActionItem& item = m->action_array[m->next_index];
    // The end of the array finishes the request once nothing is in state 1. Sequences still in
    // state 2 do not hold it up; F_ScheduledMediaSequenceCleanUp drops them.
    if (item.send == nullptr) {
        F_SeqLock();
        *finished = F_AnyRunning(m) != 0 ? 0 : 1;
        F_SeqUnlock();
        *started = 1;
        return 0;
    }
    // A request cancelled before its first item ends without touching a processor. One that has
    // started is cancelled through its running sequences instead.
    if (m->arguments->TaskCancelled != 0 && m->next_index == 0) {
        *finished = 1;
        *started = 1;
        return MDS_ERR_CANCELLED;
    }
    // An init without a callback, such as those from F_AutoInitSchedule, is done at once if the
    // media has been initialised since it was queued. One with a callback runs in any case.
    if (m->action_class == 1 && m->callback == nullptr && m->next_index == 0 &&
        MDH_InitializedCheck(m->arguments) != 0) {
        *finished = 1;
        *started = 1;
        return 0;
    }
    u8 blocked = 0;
    u16 status = F_ScheduledSequenceStartCheck(m, item.processor, 0, &blocked);
    // Loads and unloads pass a plate from one processor to the next, so they start only when the
    // following item's processor can take it. Otherwise the plate would be stuck between the two.
    // An item followed by one on the same processor needs no second check.
    if (status == 0 && blocked == 0 && (m->action_class == 4 || m->action_class == 5)) {
        const MDH_ActionItem& after = m->action_array[m->next_index + 1];
        if (after.send != nullptr && after.processor != item.processor)
            status = F_ScheduledSequenceStartCheck(m, after.processor, 1, &blocked);
    }
    if (status != 0) {
        *finished = 1;
        return status;
    }
    // A cancelled load that waits for the drum's plate would wait for an
    // unload nobody asks for now (a flush's own requests queue behind it),
    // and no processor of its own runs to notice the cancel: it ends here.
    // The processor its plate last came to lets go of it first (the load
    // table asks for the plate to be taken off), as on any cancel there.
    if (blocked != 0 && m->arguments->TaskCancelled != 0 && F_WaitsForTheDrum(m) != 0) {
        if (m->next_index > 0) F_PlateRelease(m, m->action_array[m->next_index - 1].processor);
        *finished = 1;
        *started = 1;
        return MDS_ERR_CANCELLED;
    }
    if (blocked != 0) return 0;
    VBS_Printf(MDS_VBS_DEBUG, "StartNext passed all checks, starting next sequence\n");
    MDSCORE_SequenceStruct* s = nullptr;
    status = MDSCORE_SequenceStructRequest(&s);
    if (status != 0) {
        *finished = 1;
        return status;
    }
    s->processor = item.processor;
    s->index = m->next_index;
    // The sequence must be in the lists before the command goes out: the callback may come before
    // "send" returns and is fatal for a sequence it cannot find. The semaphore is released first
    // because the callback takes it too.
    F_SeqLock();
    status = F_ScheduledSequenceAdd(s, m);
    F_SeqUnlock();
    if (status != 0) {
        MDSCORE_SequenceStructRelease(&s);
        *finished = 1;
        return status;
    }
    status = item.send(reinterpret_cast<UNSIGNED>(s), F_CallbackFnMDH, m->arguments);
    if (status != 0) {
        // A refused command never calls back: the sequence never ran, so it
        // goes at once and leaves its processor free for the next request.
        F_SeqLock();
        F_ScheduledSequenceRemove(s, m);
        F_SeqUnlock();
        MDSCORE_SequenceStructRelease(&s);
        *finished = 1;
        *started = 1;
        return status;
    }
    // Counted up only for an accepted command, so the latest sequence satisfies "index + 1 ==
    // next_index"; F_ScheduledMediaProcessSequences uses this to recognise it.
    ++m->next_index;
    *started = 1;
    return 0;
}

// Looks at the request's sequences, decides under the semaphore which are over and whether the
// next item may start, and then starts and drops with the semaphore free. A request with no
// sequences goes straight to its next start. The return value is the first error found, or else
// the status of the start.
u16 F_ScheduledMediaProcessSequences(MDSCORE_MediaStruct* m, u8* finished) {
    *finished = 0;
    if (m->action_array == nullptr) {
        VBS_Printf(MDS_VBS_DEBUG, "Action array is NULL, cannot start any new sequences\n");
        *finished = 1;
        return MDS_ERR_NOT_SUPPORTED;
    }
    if (m->sequences == nullptr) {
        if (m->result != 0) {
            *finished = 1;
            return m->result;
        }
        u8 started = 0;
        return F_ScheduledSequenceStartNext(m, finished, &started);
    }
    // Holds the sequences to drop, 32 in one pass; any further ones keep their place in the chain
    // and are met again in the next pass.
    MDSCORE_SequenceStruct* remove[32];
    u16 remove_count = 0;
    MDSCORE_SequenceStruct* start_after = nullptr;
    u8 wake = 0;
    u16 error = 0;
    F_SeqLock();
    for (MDSCORE_SequenceStruct* s = m->sequences; s != nullptr; s = s->next_of_media) {
        u8 rm = 0, done = 0;
        u16 err = 0;
        switch (s->state) {
            case 0:
                rm = 1;
                done = s->start_next;
                // The first failure of a request is the one it reports, so a later result does not
                // replace it. Since "err" is then taken from the request, an ended sequence also
                // stops a request that failed earlier.
                if (m->result == 0) m->result = s->result;
                err = m->result;
                break;
            case 1:
                // While a sequence is suspended its "result" holds the fault shown in the prompt,
                // not an end. Read as an error here, it would finish the request before the
                // operator has answered.
                if (s->last_control == MDH_CTL_SUSPENDED) {
                    done = s->start_next;
                } else {
                    rm = s->finished;
                    done = s->start_next;
                    err = s->result;
                }
                break;
            // The command is complete and the plate waits for its taker, so the next item has to
            // start: its processor reports the hand-over that ends this sequence.
            case 2: done = 1; break;
            case 3: break;
            default:
                VBS_Printf(MDS_VBS_DEBUG, "what the heck are we doing here !!!!!!\n");
                rm = 1;
                err = MDS_ERR_SEQUENCE_STATE;
                break;
        }
        // Only the last sequence in the chain may lead to a new start, as the earlier ones already
        // have a successor. With "next_index" at 3 the last sequence must have index 2. If the
        // numbers do not fit, nothing is started and another pass is asked for.
        if (done != 0 && err == 0 && s->next_of_media == nullptr) {
            if (s->index + 1 == m->next_index)
                start_after = s;
            else
                wake = 1;
        }
        if (err != 0 && error == 0) error = err;
        if (rm != 0) {
            if (err != 0) *finished = 1;
            if (remove_count < 32) remove[remove_count++] = s;
        }
    }
    F_SeqUnlock();
    // The wake-up is posted, and its nap taken, with "SeqSema" free.
    if (wake != 0) MDSCORE_SchedulerMsgWakeUpSend(1);
    u16 status = 0;
    if (start_after != nullptr && *finished == 0) {
        u8 fin = 0, started = 0;
        status = F_ScheduledSequenceStartNext(m, &fin, &started);
        if (fin != 0) *finished = 1;
        // Nothing could start: an ended last sequence stays so that the
        // start is tried again in the next pass.
        if (started == 0 && start_after->state == 0)
            for (u16 i = 0; i < remove_count; ++i)
                if (remove[i] == start_after) remove[i] = nullptr;
    }
    // Dropping comes after the start, since F_SequenceDrop takes the semaphore and clears the
    // record. The start check already treats a processor with an ended sequence as free.
    for (u16 i = 0; i < remove_count; ++i)
        if (remove[i] != nullptr) F_SequenceDrop(remove[i], m);
    if (error != 0 && m->result == 0) m->result = error;
    if (status != 0 && m->result == 0) m->result = status;
    return error != 0 ? error : status;
}

// Cancels running sequences (once), keeps those waiting for a release, drops
// the rest. TRUE when sequences stay.
u8 F_ScheduledMediaSequenceCleanUp(MDSCORE_MediaStruct* m) {
    u8 stay = 0;
    MDSCORE_SequenceStruct* s = m->sequences;
    while (s != nullptr) {
        // Read before the drop, which clears the links of the record.
        MDSCORE_SequenceStruct* next = s->next_of_media;
        if (s->state == 1) {
            if (s->finished == 0 && s->cancel_sent == 0) {
                MDH_TaskCancel(s->processor);
                s->cancel_sent = 1;
            }
            stay = 1;
        } else if (s->state == 3) {
            stay = 1;
        } else {
            F_SequenceDrop(s, m);
        }
        s = next;
    }
    return stay;
}

// May be called in several passes for one request: while sequences stay it just returns, and the
// request remains scheduled with its first result kept. The pass that finds none left tells the
// requester and frees the record.
void F_ScheduledMediaFinish(MDSCORE_MediaStruct* m, u16 result) {
    if (m->result == 0) m->result = result;
    // The cancel sent to a sequence that still runs is the mark in these
    // arguments: it stays until the last sequence has ended, or a device
    // that waits for it (the cassette behind a picker that found its bay
    // empty) would wait for ever.
    if (F_ScheduledMediaSequenceCleanUp(m) != 0) return;
    if (m->arguments != nullptr) m->arguments->TaskCancelled = 0;
    result = m->result;
    if (m->callback != nullptr) {
        MSG_Message* msg = nullptr;
        u16 status = MSG_Request(&msg);
        if (status == 0) status = result != 0 ? MSG_ErrorSetup(msg, result, 0) : MSG_StateSetup(msg, 1, MSG_Word(), 0);
        if (status == 0) {
            // Its requester hears the end now and may go on at once: it
            // holds nothing any more.
            F_Finished = m;
            m->callback(msg, m->user_argument);
            status = F_ScheduledMediaRemove(m);
            F_Finished = nullptr;
        }
        if (status != 0) {
            F_SchedulerWarningReport(status);
            MDS_FATAL(status, "MDS -> F_ScheduledMediaFinish");
        }
        F_MediaFree(m);
        return;
    }
    VBS_Printf(MDS_VBS_DEBUG, "No callback in Media Finish\n");
    if (result != 0)
        F_SchedulerWarningReport(result);
    else
        VBS_Printf(MDS_VBS_CUSTOMER, "Media finished successfully (no callback)\n");
    // Without a callback the arguments were handed over with the request and go back to their pool
    // here. With one, they stay with the requester.
    if (m->arguments != nullptr) MDS_ArgumentsStructRelease(m->arguments);
    F_ScheduledMediaRemove(m);
    F_MediaFree(m);
}

// Runs once per load, guarded by "loaded_processed" in the caller: either after the message that
// the plate is on the drum or, if none came, when the load finishes.
void F_SchedulerMediaLoaded(MDSCORE_MediaStruct* m) {
    MPC_MediaLoaded();
    F_SchedulerStatsUpdate(&MDS_Statistics, static_cast<u32>(NU_Retrieve_Clock()));
    ++MDS_LoadedCount;
    const u16 copy = MDSAPI_CopyOfType(m->arguments->MediaType);
    // A value the parameter table refuses is reported; the plate is on the
    // drum whatever the record says.
    const u16 status = F_LastMediaStore(m->arguments, copy, m->instance);
    if (status != 0) F_SchedulerWarningReport(status);
    // The record now describes a plate that has just arrived, so an unload of it must be accepted
    // again.
    MDS_LastMediaRecords[copy].being_unloaded = 0;
}

// A new record with a copy of the finished request's arguments, or null.
MDS_MediaArguments* F_ArgumentsCopy(const MDS_MediaArguments* from) {
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) return nullptr;
    *a = *from;
    return a;
}

// Queues the unload before the load so that the drum is emptied first. Both get their own copy of
// the arguments, because the finished request's record is released soon after. A copy belongs to
// the new request once that is accepted and is given back here if it is refused.
void F_CycleRequeue(MDSCORE_MediaStruct* m) {
    MDS_MediaArguments* u = F_ArgumentsCopy(m->arguments);
    if (u != nullptr && MDS_Unload(0, nullptr, m->instance, u) != 0) MDS_ArgumentsStructRelease(u);
    MDS_MediaArguments* l = F_ArgumentsCopy(m->arguments);
    if (l == nullptr) return;
    const u16 status = m->action == 7 ? MDS_LoadCalibrate(0, nullptr, m->instance, l) : MDS_Load(0, nullptr, m->instance, l);
    if (status != 0) MDS_ArgumentsStructRelease(l);
}

void F_SchedulerMediaProcess() {
    u8 init_processed = 0;
    MDSCORE_MediaStruct* next = nullptr;
    for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = next) {
        // Read first, because finishing the request clears its record and puts it in the pool.
        next = m->next;
        if (m->arguments == nullptr) {
            F_ScheduledMediaFinish(m, MDS_ERR_NO_ARGUMENTS);
            continue;
        }
        if (m->action_array == nullptr) {
            F_ScheduledMediaFinish(m, MDS_ERR_NOT_SUPPORTED);
            continue;
        }
        if (m->state != 1) MDS_FATAL(MDS_ERR_FATAL, "MDS -> Invalid media state");
        if (m->loaded_on_drum != 0 && m->loaded_processed == 0) {
            F_SchedulerMediaLoaded(m);
            m->loaded_processed = 1;
        }
        // A request whose media is not initialised waits for the init. One that already failed is
        // let through so that it can finish.
        if (m->action_class != 1 && MDH_InitializedCheck(m->arguments) == 0 && m->result == 0) continue;
        if (m->action_class == 1) {
            // An init runs only at the head of the schedule, and one per pass. When the first init
            // finishes, the next may become the head within the same pass, and the flag holds it
            // back until the next pass.
            if (m != MDS_ScheduleHead || init_processed != 0) continue;
            init_processed = 1;
        }
        u8 finished = 0;
        const u16 status = F_ScheduledMediaProcessSequences(m, &finished);
        if (status == 0 && m->result == 0) {
            if (finished == 0) continue;
            if (m->action_class == 4 && m->loaded_processed == 0) {
                F_SchedulerMediaLoaded(m);
                m->loaded_processed = 1;
            }
            // The cycle test cycles the console's loads and its own: a
            // plate loaded for a workstation's instance or an image job is
            // its requester's to image and unload.
            if (MDS_CycleTest != 0 && (m->action == 2 || m->action == 7) &&
                (m->callback == nullptr || m->callback == F_CallBackFnMonitor))
                F_CycleRequeue(m);
            if (m->action_class == 5) MDS_LastMediaRecords[MDSAPI_CopyOfType(m->arguments->MediaType)].being_unloaded = 0;
            F_ScheduledMediaFinish(m, 0);
            // Requests further up the schedule were looked at before this one gave up its
            // processors, so another pass is needed to start them.
            MDSCORE_SchedulerMsgWakeUpSend(0);
        } else {
            // A failed request with nothing running, such as one waiting for releases in state 3,
            // stays as it is until the callback ends those. In other cases the finish below
            // cancels what still runs.
            if (finished == 0 && m->sequences != nullptr && F_AnyRunning(m) == 0 && status == 0) continue;
            // Cleared for a failed unload as well, or every later unload of that plate would be
            // refused as already under way.
            if (m->action_class == 5) MDS_LastMediaRecords[MDSAPI_CopyOfType(m->arguments->MediaType)].being_unloaded = 0;
            F_ScheduledMediaFinish(m, status != 0 ? status : m->result);
        }
    }
}

// ---- Requests -------------------------------------------------------------------------------

void F_AutoInitSchedule(MSG_Message* msg, const MDS_MediaArguments* from) {
    MDS_MediaArguments* a = F_ArgumentsCopy(from);
    if (a == nullptr) return;
    MDSCORE_MediaStruct* m = F_MediaTake();
    UNSIGNED instance = 0;
    MSG_CmdParamGet(msg, 2, &instance);
    m->instance = static_cast<u16>(instance);
    m->arguments = a;
    if (F_MediaGetActionArray(m, 1) != 0) {
        MDS_ArgumentsStructRelease(a);
        F_MediaFree(m);
        return;
    }
    m->state = 1;
    F_ScheduledMediaAdd(m);
}

// Checks a request and puts it in the schedule. On an error return nothing of it is scheduled and
// the arguments are not released; F_SchedulerMsgQueueCheck replies or gives them back.
u16 F_RequestHandle(u16 code, MSG_Message* msg, u8* queued) {
    const F_Request* req = F_RequestFind(code);
    UNSIGNED context = 0, callback = 0, instance = 0, record = 0;
    MSG_CmdParamGet(msg, 0, &context);
    MSG_CmdParamGet(msg, 1, &callback);
    MSG_CmdParamGet(msg, 2, &instance);
    MSG_CmdParamGet(msg, 3, &record);
    MDS_MediaArguments* a = reinterpret_cast<MDS_MediaArguments*>(record);
    if (a == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    if (req->type == 3) {
        const char* word = a->MediaType == 11 ? "carrier" : a->MediaType == 10 ? "receiver" : a->MediaType == 12 ? "donor" : "media";
        // Media types 10 and 11 are refused here whatever is on the drum; other types are refused
        // only when the drum is empty.
        if (a->MediaType == 10 || a->MediaType == 11 || MDH_MediaOnDrumCheck() == 0)
            return ERR_ParamErrorCreate(MDS_ERR_NOTHING_TO_UNLOAD, word);
        // The plate may be on the drum while its load still has items to run. Until that load has
        // ended the unload is refused.
        for (const MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr; r = r->next)
            if (r->action_class == 4 && r->loaded_on_drum != 0 && r->arguments != nullptr &&
                r->arguments->MediaType == a->MediaType)
                return ERR_ParamErrorCreate(MDS_ERR_STILL_LOADING, word);
        if (MDS_LastMediaRecords[MDSAPI_CopyOfType(a->MediaType)].being_unloaded != 0)
            return ERR_ParamErrorCreate(MDS_ERR_BEING_UNLOADED, word);
    }
    // Init and auto-calibration requests go in without this. For the others one init per media
    // type and load method is enough, so an init already scheduled for the same pair is shared.
    if (req->type != 1 && req->type != 8 && MDH_InitializedCheck(a) == 0) {
        u8 scheduled = 0;
        for (const MDSCORE_MediaStruct* r = MDS_ScheduleHead; r != nullptr; r = r->next)
            if (r->action == 1 && r->arguments != nullptr && r->arguments->MediaType == a->MediaType &&
                r->arguments->LoadMethod == a->LoadMethod)
                scheduled = 1;
        if (scheduled == 0) F_AutoInitSchedule(msg, a);
    }
    MDSCORE_MediaStruct* m = F_MediaTake();
    m->user_argument = context;
    m->callback = reinterpret_cast<MDS_Callback>(callback);
    m->instance = static_cast<u16>(instance);
    m->arguments = a;
    const u16 status = F_MediaGetActionArray(m, req->type);
    if (status != 0) {
        F_MediaFree(m);
        return status;
    }
    m->state = 1;
    if (req->type == 3)
        F_ScheduledUnloadInsert(m);
    else
        F_ScheduledMediaAdd(m);
    *queued = 1;
    if (req->type == 3) {
        // Marked after the request is in the schedule, so a refused unload leaves no mark. The
        // clock value taken next is the start for F_SchedulerStatsUpdate.
        MDS_LastMediaRecords[MDSAPI_CopyOfType(a->MediaType)].being_unloaded = 1;
        MDS_Statistics.unload_start = static_cast<u32>(NU_Retrieve_Clock());
        MDS_Statistics.has_start = 1;
    }
    if (req->type == 2) MON_Printf("Load command queued\n");
    if (req->type == 11) MON_Printf("Plot prepare command queued\n");
    return 0;
}

// Sets a mark in the arguments of every scheduled request of the instance and ends nothing itself.
// The following pass acts on the mark for requests that have not started or wait for the drum. The
// instance is parameter 0 here, not parameter 2 as in the other requests.
u16 F_CancelHandle(MSG_Message* msg) {
    UNSIGNED instance = 0;
    MSG_CmdParamGet(msg, 0, &instance);
    u8 any = 0;
    for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
        if (m->instance == static_cast<u16>(instance)) {
            if (m->arguments != nullptr) m->arguments->TaskCancelled = 1;
            any = 1;
        }
    // `MDS_Cancel` answers its caller 38315 when nothing of the instance is
    // scheduled; a request that ended between that call and here (failed
    // or done in the meantime) needs no cancel any more: the cancel is done.
    if (any == 0) {
        VBS_Printf(MDS_VBS_DEBUG, "Media instance %lu ended before its cancel\n", (unsigned long)instance);
        return 0;
    }
    MON_Printf("Media Scheduler received a cancel command for media instance %lu\n", (unsigned long)instance);
    return 0;
}

// Takes one message per pass. An empty queue or a run-out wait is a normal return, after which the
// caller still makes its pass.
void F_SchedulerMsgQueueCheck() {
    MSG_Message* msg = nullptr;
    const s32 timeout = F_Poll != 0 ? 14 : -1;
    // Cleared before the wait; the pass sets it again if a request is still held up by a busy
    // processor.
    F_Poll = 0;
    const u16 rx = MSG_CmdReceive(&msg, &MDS_CmdQueue, MDS_SUBSYSTEM_ID, timeout);
    if (rx == MSG_ERR_CMD_QUEUE_EMPTY || rx == MSG_ERR_CMD_QUEUE_TIMEOUT) return;
    if (rx != 0) MDS_FATAL(rx, "MDS -> F_SchedulerMsgQueueCheck");
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(msg, &code);
    VBS_Printf(MDS_VBS_DEBUG, "Media Scheduler command received %d\n", (int)code);
    if (code == MDS_CMD_WAKEUP) {
        // Cleared before this round's pass. A processor that changes a sequence during the pass
        // can then post a new wake-up, and the change is not missed.
        F_WakeUpPending = 0;
    } else if (code == MDS_CMD_CANCEL) {
        const u16 status = F_CancelHandle(msg);
        if (status != 0) F_SchedulerWarningReport(status);
    } else if (F_RequestFind(code) != nullptr) {
        u8 queued = 0;
        const u16 status = F_RequestHandle(code, msg, &queued);
        if (status != 0) {
            UNSIGNED context = 0, callback = 0, record = 0;
            MSG_CmdParamGet(msg, 0, &context);
            MSG_CmdParamGet(msg, 1, &callback);
            MSG_CmdParamGet(msg, 3, &record);
            if (callback != 0) {
                F_SchedulerRequestErrorReply(reinterpret_cast<MDS_Callback>(callback), context, status);
            } else {
                F_SchedulerWarningReport(status);
                // Without a callback the record was handed over: it goes back.
                if (record != 0) MDS_ArgumentsStructRelease(reinterpret_cast<MDS_MediaArguments*>(record));
            }
        }
    } else {
        MSG_Release(msg);
        MDS_FATAL(MDS_ERR_FATAL, "MDS -> Unrecognized scheduler command");
    }
    if (MSG_Release(msg) != 0) MDS_FATAL(0, "MSG_Release");
}

// ---- Suspend prompt ----------------------------------------------------------------------------

void F_CallbackFnSuspend(u32 suspend_id, u32 button);

// Keeps one prompt on the workstation, for the first suspended sequence in start order. Others
// follow when it is answered or dropped.
void F_SchedulerSuspendProcess() {
    // Needed when the same sequence is suspended, cleared and suspended again between two passes.
    // It would compare equal to the one already shown, and the new suspend would get no prompt.
    if (F_Prompted != nullptr && F_PromptClear != 0) {
        GIM_MediaSuspendRemove(F_PromptId);
        F_Prompted = nullptr;
        F_PromptClear = 0;
    }
    F_SeqLock();
    MDSCORE_SequenceStruct* found = MDS_StartedHead;
    while (found != nullptr && found->last_control != MDH_CTL_SUSPENDED) found = found->next_started;
    u16 instance = 0, fault = 0;
    u32 buttons = 0;
    if (found != nullptr) {
        // The values for the prompt are copied while the sequence cannot change, and the
        // workstation is called after the semaphore is free.
        instance = found->media->instance;
        fault = found->result;
        buttons = found->buttons;
    }
    F_SeqUnlock();
    if (F_Prompted != nullptr && F_Prompted != found) {
        GIM_MediaSuspendRemove(F_PromptId);
        F_Prompted = nullptr;
        F_PromptClear = 0;
    }
    if (found != nullptr && found != F_Prompted) {
        // Recorded before the prompt is added, so that a button press coming straight away finds
        // its sequence.
        F_Prompted = found;
        F_PromptClear = 0;
        if (GIM_MediaSuspendAdd(&F_PromptId, instance, fault, buttons, F_CallbackFnSuspend) != 0)
            MDS_FATAL(0, "MDS -> F_SchedulerSuspendProcess");
    }
}

// Passes the operator's button to the processor of the prompted sequence. A press that comes after
// the prompt is gone is reported as a warning and has no other effect. Each way out gives the
// semaphore back before it reports.
void F_CallbackFnSuspend(u32 suspend_id, u32 button) {
    VBS_Printf(MDS_VBS_DEBUG, "Suspend ID received from button callback %lu\n", (unsigned long)suspend_id);
    if (button == 0) MDS_FATAL(MDS_ERR_FATAL, "MDS -> F_CallbackFnSuspend cannot receive 'none' as a button press");
    F_SeqLock();
    if (F_Prompted == nullptr) {
        F_SeqUnlock();
        F_SchedulerWarningReport(MDS_ERR_NOT_SUSPENDED);
        return;
    }
    // The semaphore stays held until the processor has been called, so the sequence cannot be
    // dropped and its processor given to another request in between.
    const u16 processor = F_Prompted->processor;
    u16 status = 0;
    const char* text = nullptr;
    switch (button) {
        case MDH_BUTTON_RESUME: status = MDH_SuspendResume(processor); text = "Could not resume the task\n"; break;
        case MDH_BUTTON_CANCEL: status = MDH_SuspendCancel(processor); text = "Could not cancel the task\n"; break;
        case MDH_BUTTON_EJECT: status = MDH_SuspendResume(processor); text = "Could not eject the task\n"; break;
        case MDH_BUTTON_RELEASE: status = MDH_SuspendRelease(processor); text = "Could not release the task\n"; break;
        case MDH_BUTTON_MEDIA_REMOVED:
            status = MDH_SuspendMediaRemoved(processor);
            text = "Could not 'media removed' the task\n";
            break;
        default:
            F_SeqUnlock();
            F_SchedulerWarningReport(MDS_ERR_BUTTON);
            return;
    }
    F_SeqUnlock();
    if (status != 0) {
        MON_Printf("%s", text);
        F_SchedulerWarningReport(status);
    }
}

// ---- The processors' callback ------------------------------------------------------------------

void F_End(MDSCORE_SequenceStruct* s, u16 result) {
    s->finished = 1;
    s->result = result;
    s->state = 0;
}

struct F_Prompt {
    u16 code;
    u16 (*show)(u16 instance);
    const char* text;
};
const F_Prompt F_Prompts[] = {
    {5303, GIM_LoadPromptShow, "Displaying load prompt\n"},
    {5304, GIM_UnloadPromptShow, "Displaying unload prompt\n"},
    {5305, GIM_MediaPromptsRemove, "Removing prompts\n"},
    {5319, GIM_LoadCarrierPromptShow, "Displaying load carrier prompt\n"},
    {5320, GIM_UnloadCarrierPromptShow, "Displaying unload carrier prompt\n"},
    {5321, GIM_LoadReceiverPromptShow, "Displaying load receiver prompt\n"},
    {5322, GIM_LoadDonorPromptShow, "Displaying load donor prompt\n"},
    {5339, GIM_LoadHomePromptShow, "Displaying load home prompt\n"},
    {5340, GIM_LoadAwayPromptShow, "Displaying load away prompt\n"},
    {5341, GIM_LoadCenterPromptShow, "Displaying load center prompt\n"},
    {5342, GIM_DualLoadPromptShow, "Displaying dual load prompt\n"},
};

// Sends a state to the request's requester (outside "SeqSema").
void F_ExternalStateChange(MDSCORE_MediaStruct* m, u16 code, u8 with_values, u32 v0, u32 v1) {
    VBS_Printf(MDS_VBS_DEBUG, "External state change %lu\n", (unsigned long)code);
    if (m->callback == nullptr) {
        VBS_Printf(MDS_VBS_DEBUG, with_values != 0 ? "MDS callback function is NULL\n"
                                                   : "External state change could not take place, no callback\n");
        return;
    }
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status == 0)
        status = with_values != 0
                     ? MSG_StateSetup(msg, code, MSG_Word(0xFFFFFFFFu), 2, MSG_PARAM_INTEGER, v0, MSG_PARAM_INTEGER, v1)
                     : MSG_StateSetup(msg, code, MSG_Word(), 0);
    if (status != 0) {
        if (msg != nullptr) MSG_Release(msg);
        MDS_FATAL(status, "MDS -> F_ExternalStateChange");
    }
    m->callback(msg, m->user_argument);
}

}  // namespace

// Works in three steps: it changes the sequence under the semaphore, gives back the semaphore and
// the message, and then shows prompts, tells the requester and wakes the scheduler. Nothing is
// started or freed here; that is left to the scheduler's pass.
void F_CallbackFnMDH(MSG_Message* message, UNSIGNED user_argument) {
    u16 kind = 0;
    if (MSG_TypeGet(message, &kind) != 0) {
        MSG_Release(message);
        MDS_FATAL(0, "MDS - >F_CallbackFnMDH");
    }
    if (user_argument == 0) {
        MSG_Release(message);
        MDS_FATAL(MDS_ERR_BAD_USER_ARGUMENT, "MDS -> F_CallbackFnMDH");
    }
    MDSCORE_SequenceStruct* s = reinterpret_cast<MDSCORE_SequenceStruct*>(user_argument);
    F_SeqLock();
    // The record the command was sent with names the sequence; an ended
    // sibling on the same processor must not take its messages.
    if (F_SequenceStarted(s) == 0) {
        F_SeqUnlock();
        MSG_Release(message);
        MDS_FATAL(MDS_ERR_FATAL, "Scheduler could not find sequence associated with the callback");
    }
    MDSCORE_MediaStruct* m = s->media;
    const u32 cls = m->action_class;
    u16 forward = 0, prompt = 0;
    u8 with_values = 0;
    u32 v0 = 0, v1 = 0;
    // A read that fails, or a class no request has, ends here: the message
    // is given back first.
    const auto fatal = [&](s32 code, const char* text) {
        F_SeqUnlock();
        MSG_Release(message);
        MDS_FATAL(code, text);
    };
    const auto value = [&](u16 index, u32* out, const char* text) {
        if (MSG_StateParamGet(message, index, out) != 0) fatal(MDS_ERR_FATAL, text);
    };
    u16 left = 0;  // a status the handling leaves is fatal once the lock is given back
    if (kind == MSG_KIND_STATE) {
        u16 code = 0;
        left = MSG_StateCodeGet(message, &code);
        if (left == 0) VBS_Printf(MDS_VBS_DEBUG, "MDS Callback received control message code %u\n", (unsigned)code);
        // The codes that branch on the class are turned away for a class outside 1 to 5 before any
        // field is changed.
        if (cls < 1 || cls > 5) {
            if (code == 1 || code == 5310) fatal(MDS_ERR_FATAL, "MDS -> Unknown scheduler type in cmd complete");
            if (code == 5311) fatal(MDS_ERR_FATAL, "MDS -> Unknown scheduler type in sequence cancel");
            if (code == 5313) fatal(MDS_ERR_FATAL, "MDS unknown action type");
        }
        // An unreadable code is handled as 0, which changes nothing but "last_control". The
        // failure becomes fatal further down, after the semaphore and the message have been given
        // back.
        if (left != 0) code = 0;
        switch (code) {
            case 0: break;
            case 1:
            case 5310:
                VBS_Printf(MDS_VBS_DEBUG, "Received COMMAND_COMPLETE\n");
                s->start_next = 1;
                // Classes 1 to 3 end with their command. A load or unload goes to state 2 until
                // the next processor reports the plate taken over (5317), unless that report came
                // first and already set "handoff_complete". A release asked for in state 3 ends
                // here too.
                if (cls <= 3 || s->handoff_complete != 0 || s->state == 3) {
                    F_End(s, 0);
                } else {
                    s->result = 0;
                    s->state = 2;
                }
                break;
            case 5302: fatal(MDS_ERR_FATAL, "MDS sent an invalid message (NO_MESSAGE)"); break;
            case 5306: VBS_Printf(MDS_VBS_DEBUG, "Received MDS_SEQUENCE_LOAD_STARTED\n"); forward = code; break;
            case 5307:
                VBS_Printf(MDS_VBS_DEBUG, "Received MDS_SEQUENCE_LOADED_ON_DRUM\n");
                m->loaded_on_drum = 1;
                forward = code;
                break;
            case 5308:
            case 5309: forward = code; break;
            case 5311:
                // A cancelled init step counts as done, with a warning, and the next item starts.
                // In the other classes the cancel ends the request as an error.
                if (cls == 1) {
                    F_SchedulerWarningReport(MDS_ERR_CANCEL_INIT);
                    s->start_next = 1;
                    F_End(s, 0);
                } else {
                    s->start_next = 0;
                    F_End(s, MDS_ERR_CANCELLED);
                }
                break;
            case 5312:
                value(0, &v0, "MDS could not get error code from control message");
                s->start_next = 0;
                F_End(s, static_cast<u16>(v0));
                break;
            case 5313:
                // For classes 1 to 3 a release is an ordinary end. For loads and unloads it
                // carries an error code and ends the whole request, so every other sequence still
                // in state 1 or 2 is asked to let go as well. State 3 keeps them from being asked
                // twice and keeps the request scheduled until they answer.
                if (cls <= 3) {
                    s->start_next = 1;
                    F_End(s, 0);
                } else {
                    value(0, &v0, "MDS could not get error code from control message");
                    VBS_Printf(MDS_VBS_DEBUG, "Received error code for release %u\n", (unsigned)v0);
                    s->start_next = 0;
                    F_End(s, static_cast<u16>(v0));
                    for (MDSCORE_SequenceStruct* o = m->sequences; o != nullptr; o = o->next_of_media)
                        if (o != s && (o->state == 1 || o->state == 2)) {
                            MDH_MediaRelease(o->processor, reinterpret_cast<UNSIGNED>(o), F_CallbackFnMDH, m->arguments);
                            o->state = 3;
                        }
                }
                break;
            case 5314:
                value(0, &v0, "MDS could not get error code from control message");
                value(1, &v1, "MDS could not get suspend buttons from control message");
                s->buttons = v1;
                s->result = static_cast<u16>(v0);
                // Reserved for as long as the suspend lasts; the branch for 5315 gives it back.
                ERR_ParamErrorReserve(s->result);
                forward = code;
                break;
            case 5315:
                if (s == F_Prompted) F_PromptClear = 1;
                // Must come before "result" is cleared, because the reservation is given back
                // under that code.
                ERR_ParamErrorUnreserve(s->result);
                s->buttons = 0;
                s->result = 0;
                forward = code;
                break;
            // The next item may start while this one goes on: the state stays 1 and only the start
            // mark is set.
            case 5316: s->start_next = 1; break;
            case 5317:
                // Stops at the reporting sequence, so just those started before it are affected.
                // One in state 2 ends now. One still running gets the mark, and its own command
                // complete then ends it.
                for (MDSCORE_SequenceStruct* o = m->sequences; o != nullptr && o != s; o = o->next_of_media) {
                    o->handoff_complete = 1;
                    if (o->state == 2) F_End(o, 0);
                }
                break;
            case 5338: {
                value(0, &v0, "MDS could not get parameters from control message");
                value(1, &v1, "MDS could not get parameters from control message");
                MDS_MediaArguments* a = m->arguments;
                // The first value picks the field, the second is its new size in micrometres. With
                // 1 and 745000, for example, the main scan length becomes 745000 um. Any other
                // selector is fatal.
                if (v0 == 1) {
                    MON_Printf("Updating mainscan length from %lu um to %lu um\n", (unsigned long)a->MainScanUm, (unsigned long)v1);
                    a->MainScanUm = v1;
                } else if (v0 == 2) {
                    MON_Printf("Updating subscan length from %lu um to %lu um\n", (unsigned long)a->SubScanUm, (unsigned long)v1);
                    a->SubScanUm = v1;
                } else if (v0 == 3) {
                    MON_Printf("Updating thickness from %lu um to %lu um\n", (unsigned long)a->Thickness, (unsigned long)v1);
                    a->Thickness = v1;
                } else {
                    fatal(MDS_ERR_FATAL, "MDS could not get parameters from control message");
                }
                if (m->loaded_on_drum == 0)
                    fatal(MDS_ERR_FATAL, "MDS_SEQUENCE_ARGUMENT_UPDATE received when media not loaded");
                // Record 0 is the one F_DrumUnloadArray reads, so later unload arrays are chosen
                // with the corrected size.
                const u16 status = F_LastMediaStore(a, 0, m->instance);
                if (status != 0) F_SchedulerWarningReport(status);
                forward = code;
                with_values = 1;
                break;
            }
            default:
                // These codes are passed on to the requester without changing the sequence. Codes
                // in the prompt table are noted and shown after the semaphore is free.
                if (code >= 5323 && code <= 5336) forward = code;
                for (const F_Prompt& p : F_Prompts)
                    if (p.code == code) {
                        VBS_Printf(MDS_VBS_DEBUG, "%s", p.text);
                        prompt = code;
                    }
                break;
        }
        // Each state message replaces the last one, so a sequence counts as suspended only until
        // its next message of any kind.
        s->last_control = code;
    } else if (kind == MSG_KIND_ERROR) {
        VBS_Printf(MDS_VBS_DEBUG, "Scheduler received an error message\n");
        u16 base = 0;
        if (MSG_StateCodeGet(message, &base) != 0) fatal(MDS_ERR_FATAL, "MDS could not get error code from control message");
        const u16 code = MSG_ErrorMessageToError(message);
        s->start_next = 0;
        F_End(s, code);
        // An error message leaves the same trace as the error state 5312. This also takes a
        // suspended sequence out of the search for a prompt.
        s->last_control = 5312;
    } else {
        fatal(MDS_ERR_FATAL, "MDS -> Unknown message type in CallbackFnMDH");
    }
    // Copied while the semaphore is held. From the unlock on, the scheduler may drop the sequence,
    // and "s" is not used again.
    const u16 instance = m->instance;
    F_SeqUnlock();
    MSG_Release(message);
    if (left != 0) MDS_FATAL(left, "MDS - >F_CallbackFnMDH");
    if (prompt != 0)
        for (const F_Prompt& p : F_Prompts)
            if (p.code == prompt) {
                const u16 status = p.show(instance);
                if (status != 0) F_SchedulerWarningReport(status);
            }
    if (forward != 0) F_ExternalStateChange(m, forward, with_values, v0, v1);
    MDSCORE_SchedulerMsgWakeUpSend(0);
}

// ---- The task -----------------------------------------------------------------------------------

namespace {
// The media on the drum as the last pass saw it: a plate that has gone since
// (unloaded by a request of whoever asked, or taken off otherwise) is told to
// the job side under the instance it was on the drum as.
u8 F_DrumLoaded = 0;
u16 F_DrumInstance = 0;
// Compares this pass with the one before. While a plate is on the drum its instance is refreshed,
// as the record may change once it is gone. If one pass sees a plate of instance 7 and the next
// sees none, the departure of 7 is told once.
void F_DrumWatch() {
    const u8 loaded = MDH_MediaOnDrumCheck() != 0 ? 1 : 0;
    if (loaded != 0)
        F_DrumInstance = MDS_LastMediaRecords[0].instance;
    else if (F_DrumLoaded != 0)
        GIM_MediaLeftDrum(F_DrumInstance);
    F_DrumLoaded = loaded;
}
}  // namespace

// Fills the pools, declares the scheduler ready and then loops for good. Within a round the
// requests are processed before the prompt, because processing may drop the prompted sequence, and
// the drum is looked at last to see the result of the round.
void MDSCORE_SchedulerTask(UNSIGNED, VOID*) {
    // A first stock of 7 requests and 10 sequences; F_MediaTake and F_SeqTake allocate more when
    // it runs out.
    for (int i = 0; i < 7; ++i) F_MediaFree(F_Alloc<MDSCORE_MediaStruct>("MDS -> MDSCORE_MediaStruct..."));
    for (int i = 0; i < 10; ++i) F_SeqFree(F_Alloc<MDSCORE_SequenceStruct>("MDS -> MDSCORE_SequenceStruct..."));
    MDSAPI_ArgsPoolSeed(10);
    MDS_Ready = 1;
    // What is on the drum at the start has not left it.
    F_DrumLoaded = 0;
    F_DrumWatch();
    for (;;) {
        F_SchedulerMsgQueueCheck();
        F_SchedulerMediaProcess();
        F_SchedulerSuspendProcess();
        F_DrumWatch();
    }
}

// ---- Periodic auto-calibration ----------------------------------------------------------------

namespace {
NU_TASK F_AutoTask;
NU_SEMAPHORE F_AutoSema;
NU_TIMER F_AutoTimer;
u32 F_AutoInterval = 0;

// Releases the calibration task for one round. The timer stays off until F_AutoRearm starts it
// again, so a slow calibration cannot pile up further rounds.
void MDSUTIL_AutoCalibrateTimerCallBackFn(UNSIGNED) {
    if (NU_Control_Timer(&F_AutoTimer, NU_DISABLE_TIMER) != NU_SUCCESS || NU_Release_Semaphore(&F_AutoSema) != NU_SUCCESS)
        MDS_FATAL(0, "MDS -> MDSUTIL_AutoCalibrateTimerCallBackFn");
}

// Nucleus resets only a timer that is disabled, hence the first call. The reschedule time of 0
// makes it fire once: an interval of 2 gives one expiry after 2 * 1200 = 2400 ticks.
void F_AutoRearm() {
    ERR_NUC_NOFAIL(NU_Control_Timer(&F_AutoTimer, NU_DISABLE_TIMER), "MDSCORE");
    ERR_NUC_NOFAIL(NU_Reset_Timer(&F_AutoTimer, MDSUTIL_AutoCalibrateTimerCallBackFn, F_AutoInterval * 1200, 0,
                                  NU_ENABLE_TIMER),
                   "MDSCORE");
}

// Hears the outcome of each periodic calibration. Both success (state 1) and an error start the
// timer again, so one failed round does not stop the later ones. Other states leave the timer
// alone. The message is released on every way through.
void F_CallbackFnAutoCalibrate(MSG_Message* message, UNSIGNED) {
    VBS_Printf(MDS_VBS_DEBUG, "MDS Auto Calibration callback being called\n");
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    if (kind == MSG_KIND_STATE) {
        if (code == 1) F_AutoRearm();
    } else if (kind == MSG_KIND_ERROR) {
        F_AutoRearm();
        ERR_UnsolicitedReport(MSG_ErrorMessageToError(message), ERR_CLASS_FROM_TABLE);
    } else {
        MSG_Release(message);
        MDS_FATAL(MDS_ERR_FATAL, "Invalid autocalibrate message");
    }
    MSG_Release(message);
}

void F_AutoFail(u16 status) {
    F_SchedulerWarningReport(status);
    VBS_Printf(MDS_VBS_CUSTOMER, "Auto Calibration Failed!\n");
}

void MDSCORE_AutoCalibrateTask(UNSIGNED, VOID*) {
    const MDH_ActionItem* array = nullptr;
    u8 interval = 0;
    MDS_MediaArguments defaults = MDS_DefaultArguments;
    // The third value is used here as the interval between calibrations. With 0 the task ends and
    // there is no periodic calibration. The copy keeps the shared defaults out of the getter's
    // reach.
    u16 status = MDH_AutoCalibrateActionArrayGet(&defaults, &array, &interval);
    if (status != 0) {
        F_AutoFail(status);
        return;
    }
    F_AutoInterval = interval;
    if (interval == 0) return;
    MDS_MediaArguments* a = nullptr;
    status = MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) {
        F_AutoFail(status != 0 ? status : MDS_ERR_NULL_ARGUMENTS);
        return;
    }
    // This one record serves every round. The request has a callback, so F_ScheduledMediaFinish
    // leaves the record to this task, and the next round starts only after that callback has armed
    // the timer again.
    MDS_DrumMediaArgumentsGet(a);
    for (;;) {
        // One release of the semaphore is one calibration. The request itself runs in the
        // scheduler, so the loop comes straight back here and waits for the timer.
        ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&F_AutoSema, NU_SUSPEND), "MDSCORE");
        while (MDH_InitializedCheck(a) == 0) NU_Sleep(10);
        status = MDS_AutoCalibrate(reinterpret_cast<UNSIGNED>(a), F_CallbackFnAutoCalibrate, 0, a);
        if (status != 0) {
            // A request refused at this point brings no callback to arm the timer again, and the
            // task ends.
            F_AutoFail(status);
            return;
        }
    }
}
}  // namespace

// Creates the parts in the order they depend on each other: the timer's routine releases the
// semaphore, and the task waits on it. Any failure is fatal.
void MDSCORE_AutoCalibrateSetup(void) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 1500, NU_NO_SUSPEND, 0xAA) != 0) MDS_FATAL(0, "MDS -> UTL_BufferFalloc (autocal)");
    // Starts at 0, so the task waits for the first expiry of the timer.
    if (NU_Create_Semaphore(&F_AutoSema, "AutoCali", 0, NU_FIFO) != NU_SUCCESS) MDS_FATAL(0, "MDS -> NU_Create_Semaphore");
    // Fires once after 10 ticks, which gives the first calibration soon after the start. The later
    // ones follow the interval set in F_AutoRearm.
    if (NU_Create_Timer(&F_AutoTimer, "AUTOCALI", MDSUTIL_AutoCalibrateTimerCallBackFn, 1, 10, 0, NU_ENABLE_TIMER) !=
        NU_SUCCESS)
        MDS_FATAL(0, "MDS -> NU_Create_Timer");
    // The stack size given here must match the 1500 bytes reserved above.
    if (NU_Create_Task(&F_AutoTask, "MDSAUTC ", MDSCORE_AutoCalibrateTask, 0, nullptr, stack, 1500, 100, 0, NU_PREEMPT,
                       NU_START) != NU_SUCCESS)
        MDS_FATAL(0, "MDS -> NU_Create_Task (autocal)");
}
