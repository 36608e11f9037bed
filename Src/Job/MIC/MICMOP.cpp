// The "image" and "group" monitor commands: status displays, images and
// flushes without a workstation, statistics and the global overrides.
#include <cstdio>
#include <cstring>

#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Job/GIM/GIM.h"
#include "Job/MIC/MICPRIV.h"
#include "Prd/PRD.h"

namespace {

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;

// The state the commands share with the two callbacks. A start or a flush stores its line's
// context, marks it open and returns with the line unfinished; the callback ends that line later.
// Whoever ends such a line clears its open mark first, so a later callback finds nothing left to
// end. There is one slot for each image task and a single one for the flush.
struct MonState {
    // Stands in for the task in the commands typed without an "id". It is changed by F_TaskId,
    // after the range check, and starts at 0 through the memset in MICMOP_Init.
    u8 current;
    MIC_StatusRecord flush;
    MON_CmdContext flush_context;
    // Set from F_Flush until the flush's line is ended, by F_FlushCallback or by a failed start.
    // While it is set a second flush line is refused, because there is only one context and one
    // record to hold it.
    u8 flush_open;
    // This array and the next two are cut from one block in MICMOP_Init and have MIC.tasks entries
    // each, so an index has to be checked against MIC.tasks before it is used here.
    MIC_StatusRecord* image;      // one per task
    MON_CmdContext* context;      // one per task
    u8* open;                     // one per task
    // The entries F_GroupStart hands to MIC_GroupStart. They keep their contents between commands,
    // so the second entry means something only when the current command named two heads.
    MIC_GroupEntry list[2];
};
MonState S;

// Empty until MICMOP_Init copies the override names in. F_ParmType already points here, which is
// why the copying is done before the command tables are registered.
MOP_Keyword F_ParmKeywords[MIC_OVERRIDES];
MOP_ArgType F_ParmType = {"image_parm", nullptr, MIC_OVERRIDES, F_ParmKeywords, 0, nullptr, 0, nullptr};

const char* F_Bool(u32 v) { return v != 0 ? "True" : "False"; }

// The task a command names, or the current monitor task; false when out of range.
bool F_TaskArg(MON_CmdContext c, u8* task) {
    // The monitor's current task is the starting value and a typed "id" replaces it. With 4 tasks,
    // 3 is accepted and 4 is refused.
    u32 v = S.current;
    if (MOP_ArgPresent("id")) MOP_ArgIntegerGet("id", &v);
    if (v >= MIC.tasks) {
        // The line is ended here, so a caller that gets false returns at once and must not end it
        // a second time.
        MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Image task identifier out of range");
        return false;
    }
    *task = static_cast<u8>(v);
    return true;
}

// Takes what MIC reports for an image begun by F_Start. A message carries an error and belongs to
// this callback, which releases it on every path; a null message means the status record is to be
// looked at. The command line is ended either by an error message or by a complete status,
// whichever comes first.
void F_ImageCallback(u8 task, MSG_Message* m) {
    // A task beyond the arrays would index past their ends. The message is still released here,
    // since nobody else would do it after this return.
    if (task >= MIC.tasks) {
        if (m != nullptr) MSG_Release(m);
        return;
    }
    if (m != nullptr) {
        u16 kind = 0;
        MSG_TypeGet(m, &kind);
        if (kind == MSG_KIND_ERROR) {
            // The open command ends with the image's error.
            u16 code = MSG_ErrorMessageToError(m);
            // The code is looked for in two places. Should both give 0, MIC_ERR_NO_CODE is used
            // below, because a line ended with 0 would read as a success.
            if (code == 0) MSG_StateCodeGet(m, &code);
            if (S.open[task] != 0) {
                // Closed before the line is ended: a completion that follows the error then finds
                // the mark clear and does not end the same line twice.
                S.open[task] = 0;
                MON_CmdEnd(S.context[task], code != 0 ? code : MIC_ERR_NO_CODE);
            }
        } else {
            MON_Printf("%s: unrecognized message type in MIC image callback\n", "Error");
        }
        MSG_Release(m);
        return;
    }
    // Any status other than complete leaves the line open for a later call. The open mark is
    // tested as well because callbacks may still come after the line was ended by an error.
    if (S.open[task] != 0 && S.image[task].Status == MIC_IMAGE_COMPLETE) {
        S.open[task] = 0;
        MON_CmdEnd(S.context[task], 0);
    }
}

// Works as F_ImageCallback does, but for the one flush slot. The task number is ignored, as there
// is only one flush record and one context to choose from. The message is released here too,
// whatever its kind.
void F_FlushCallback(u8, MSG_Message* m) {
    if (m != nullptr) {
        u16 kind = 0;
        MSG_TypeGet(m, &kind);
        if (kind == MSG_KIND_ERROR) {
            u16 code = MSG_ErrorMessageToError(m);
            if (code == 0) MSG_StateCodeGet(m, &code);
            if (S.flush_open != 0) {
                S.flush_open = 0;
                MON_CmdEnd(S.flush_context, code != 0 ? code : MIC_ERR_NO_CODE);
            }
        } else {
            MON_Printf("%s: unrecognized message type in MIC callback\n", "Error");
        }
        MSG_Release(m);
        return;
    }
    // Only an exact MIC_FLUSH_COMPLETE ends the line. F_Flush sets the status to 0 before it
    // starts, so the completion of an earlier flush cannot be taken for this one.
    if (S.flush_open != 0 && S.flush.Status == MIC_FLUSH_COMPLETE) {
        S.flush_open = 0;
        MON_CmdEnd(S.flush_context, 0);
    }
}

void F_FlagLines(MON_CmdContext c, const char* ind, const MIC_MediaFlags* f) {
    MON_CmdPrintf(c, 0, "%sLoaded                     = %s\n", ind, F_Bool(f->media_loaded));
    MON_CmdPrintf(c, 0, "%sLoad running               = %s\n", ind, F_Bool(f->media_load_running));
    MON_CmdPrintf(c, 0, "%sUnload running             = %s\n", ind, F_Bool(f->media_unload_running));
    MON_CmdPrintf(c, 0, "%sMedia instance             = %lu\n", ind, static_cast<unsigned long>(f->media_instance));
}

// A proof image's own sheets: the donor always, receiver and carrier when
// they are not the group's.
void F_ProofLines(MON_CmdContext c, const char* ind, const MIC_MediaFlags* f, bool sheets) {
    MON_CmdPrintf(c, 0, "%sDonor loaded               = %s\n", ind, F_Bool(f->donor_loaded));
    MON_CmdPrintf(c, 0, "%sDonor load running         = %s\n", ind, F_Bool(f->donor_load_running));
    MON_CmdPrintf(c, 0, "%sDonor unload running       = %s\n", ind, F_Bool(f->donor_unload_running));
    MON_CmdPrintf(c, 0, "%sDonor media instance       = %lu\n", ind, static_cast<unsigned long>(f->donor_instance));
    if (!sheets) return;
    MON_CmdPrintf(c, 0, "%sRec loaded                 = %s\n", ind, F_Bool(f->receiver_loaded));
    MON_CmdPrintf(c, 0, "%sRec load running           = %s\n", ind, F_Bool(f->receiver_load_running));
    MON_CmdPrintf(c, 0, "%sRec unload running         = %s\n", ind, F_Bool(f->receiver_unload_running));
    MON_CmdPrintf(c, 0, "%sRec media instance         = %lu\n", ind, static_cast<unsigned long>(f->receiver_instance));
    MON_CmdPrintf(c, 0, "%sCarrier loaded             = %s\n", ind, F_Bool(f->carrier_loaded));
    MON_CmdPrintf(c, 0, "%sCarrier load running       = %s\n", ind, F_Bool(f->carrier_load_running));
    MON_CmdPrintf(c, 0, "%sCarrier unload running     = %s\n", ind, F_Bool(f->carrier_unload_running));
    MON_CmdPrintf(c, 0, "%sCarrier media instance     = %lu\n", ind, static_cast<unsigned long>(f->carrier_instance));
}

// Shared by the flush block and the image blocks. The machine is read without a test, so the
// callers check it for null first.
void F_MachineLines(MON_CmdContext c, const char* ind, const MIC_StateMachine* m) {
    MON_CmdPrintf(c, 0, "%sEvents                     = 0x%08x\n", ind, static_cast<unsigned>(m->events));
    MON_CmdPrintf(c, 0, "%sFinal result               = %lu\n", ind, static_cast<unsigned long>(m->final_result));
    MON_CmdPrintf(c, 0, "%sState result               = %lu\n", ind, static_cast<unsigned long>(m->state_result));
    MON_CmdPrintf(c, 0, "%sMsg magic number           = %lu\n", ind, static_cast<unsigned long>(m->magic));
}

// Prints in four parts: the general settings, a flush if task 0 holds one, the tasks that have no
// state machine, and then the list that starts at MIC.head with group, machine, progress and media
// lines for each image. It only reads, so it needs neither the holder check nor room in the queue.
int F_Image(MON_CmdContext c) {
    MON_CmdBegin(c, "image", 0, 0);
    const char* ind = "   ";
    MON_CmdPrintf(c, 0, "\nCurrent monitor task ID    = %lu\n\n", static_cast<unsigned long>(S.current));
    MON_CmdPrintf(c, 0, "Media rescheduling         = %s\n", MIC.rescheduling != 0 ? "enabled" : "disabled");
    MON_CmdPrintf(c, 0, "Media rescheduling (flush) = %s\n", MIC.rescheduling_flush != 0 ? "enabled" : "disabled");
    MON_CmdPrintf(c, 0, "Suspends supported         = %s\n\n", F_Bool(MIC.suspends_supported));
    MON_CmdPrintf(c, 0, "Groups Max                 = %lu\n", static_cast<unsigned long>(MIC.groups));
    MON_CmdPrintf(c, 0, "Image Tasks per Group Max  = %lu\n", static_cast<unsigned long>(MIC.per_group));
    MON_CmdPrintf(c, 0, "Image Tasks Max            = %lu\n\n", static_cast<unsigned long>(MIC.tasks));
    MON_CmdPrintf(c, 0, "Flush complete             = %s\n\n", F_Bool(MIC.flush_complete));
    // A flush is looked for in task 0 alone, which is why the number printed in its heading is a
    // fixed 0.
    const MIC_TaskParams* t0 = &MIC.task[0];
    if (t0->command == MIC_CMD_FLUSH) {
        MON_CmdPrintf(c, 0, "%sFlush %lu\n", ind, 0ul);
        MON_CmdPrintf(c, 0, "%s=============\n", ind);
        // A flush command without a state machine has nothing left to show but that its end is
        // awaited. The status record is optional even when there is a machine, and a missing one
        // prints as 0.
        if (t0->machine != nullptr) {
            F_MachineLines(c, ind, t0->machine);
            MON_CmdPrintf(c, 0, "%sFlush Status               = 0x%lXh\n", ind,
                          static_cast<unsigned long>(t0->flush_status != nullptr ? t0->flush_status->Status : 0));
            MON_CmdPrintf(c, 0, "%sFlush GUI Status           = 0x%lXh\n", ind,
                          static_cast<unsigned long>(t0->flush_status != nullptr ? t0->flush_status->GuiStatus : 0));
        } else {
            MON_CmdPrintf(c, 0, "%sEvents                     = Waiting for Flush End\n", ind);
        }
    } else if (MIC.head == nullptr) {
        MON_CmdPrintf(c, 0, "No active images or flush!!\n");
    }
    for (u8 n = 0; n < MIC.tasks; ++n) {
        const MIC_TaskParams* t = &MIC.task[n];
        // What passes this test is a task that is not idle, has no state machine and is not a
        // flush, so all it can be waiting for is its End. Tasks with a machine are left to the
        // list walk below, which has more to show for them.
        if (MICUTIL_TaskIsIdle(t) || t->machine != nullptr || t->command == MIC_CMD_FLUSH) continue;
        MON_CmdPrintf(c, 0, "%sImage %lu\n", ind, static_cast<unsigned long>(n));
        MON_CmdPrintf(c, 0, "%s=============\n", ind);
        MON_CmdPrintf(c, 0, "%sEvents                     = Waiting for End\n", ind);
    }
    // Every image of a group shows its group's block, the second of a pair
    // too; an image outside any group belongs to none and shows none.
    for (MIC_TaskParams* t = MIC.head; t != nullptr; t = t->next) {
        if (t->group_member != 0) {
            const MIC_Group& g = MIC.group[t->group];
            MON_CmdPrintf(c, 0, "Group %lu\n", static_cast<unsigned long>(t->group));
            MON_CmdPrintf(c, 0, "====================\n");
            MON_CmdPrintf(c, 0, "Number of images           = %lu\n", static_cast<unsigned long>(g.count));
            MON_CmdPrintf(c, 0, "Loading task ID            = %lu\n", static_cast<unsigned long>(g.loading_task));
            MON_CmdPrintf(c, 0, "Unloading task ID          = %lu\n", static_cast<unsigned long>(g.unloading_task));
            MON_CmdPrintf(c, 0, "Images are to be plotted %s\n\n", g.simultaneous != 0 ? "simultaneously" : "sequentially");
            // For a proof the group's flags hold the receiver and the carrier. The donor belongs
            // to the single image and is printed further down by F_ProofLines.
            if (MICUTIL_TaskIsProof(t)) {
                const MIC_MediaFlags* f = g.flags;
                MON_CmdPrintf(c, 0, "Rec loaded             (G) = %s\n", F_Bool(f->receiver_loaded));
                MON_CmdPrintf(c, 0, "Rec load running       (G) = %s\n", F_Bool(f->receiver_load_running));
                MON_CmdPrintf(c, 0, "Rec unload running     (G) = %s\n", F_Bool(f->receiver_unload_running));
                MON_CmdPrintf(c, 0, "Rec media instance     (G) = %lu\n", static_cast<unsigned long>(f->receiver_instance));
                MON_CmdPrintf(c, 0, "Carrier loaded         (G) = %s\n", F_Bool(f->carrier_loaded));
                MON_CmdPrintf(c, 0, "Carrier load running   (G) = %s\n", F_Bool(f->carrier_load_running));
                MON_CmdPrintf(c, 0, "Carrier unload running (G) = %s\n", F_Bool(f->carrier_unload_running));
                MON_CmdPrintf(c, 0, "Carrier media instance (G) = %lu\n", static_cast<unsigned long>(f->carrier_instance));
            } else if (MICUTIL_TaskIsBlueline(t)) {
                MON_CmdPrintf(c, 0, "No group media for blueline!\n");
            } else {
                MON_CmdPrintf(c, 0, "Loaded                 (G) = %s\n", F_Bool(g.flags->media_loaded));
                MON_CmdPrintf(c, 0, "Load running           (G) = %s\n", F_Bool(g.flags->media_load_running));
                MON_CmdPrintf(c, 0, "Unload running         (G) = %s\n", F_Bool(g.flags->media_unload_running));
                MON_CmdPrintf(c, 0, "Media instance         (G) = %lu\n", static_cast<unsigned long>(g.flags->media_instance));
            }
            MON_CmdPrintf(c, 0, "\n");
        }
        const MIC_StateMachine* m = t->machine;
        // The machine's address serves as a tag to tell one from another. It is cut to its low 32
        // bits to fit the eight hex digits, and an image without a machine shows 00000000.
        MON_CmdPrintf(c, 0, "%sImage %lu [%08lx]\n", ind, static_cast<unsigned long>(t->index),
                      static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(m) & 0xFFFFFFFFu));
        MON_CmdPrintf(c, 0, "%s=============\n", ind);
        // The tests run in this order because the current state can be read only once the machine
        // is known to exist. No machine gives "Idle", a machine that has not entered a state gives
        // "Starting", and otherwise the state's own name is shown. The brackets stay empty for a
        // task that is not reserved.
        MON_CmdPrintf(c, 0, "%sState                      = %s (%s)\n", ind,
                      m == nullptr ? "Idle" : m->current == nullptr ? "Starting" : m->current->name,
                      t->reserved != 0 ? "reserved" : "");
        if (m == nullptr) {
            MON_CmdPrintf(c, 0, "%sEvents                     = Waiting for End\n", ind);
            // Everything below reads through the machine pointer, so an image without one stops
            // here.
            continue;
        }
        F_MachineLines(c, ind, m);
        MON_CmdPrintf(c, 0, "%sHead ID                    = %lu\n", ind, static_cast<unsigned long>(t->head_id));
        const MIC_StatusRecord* r = t->image_status;
        MON_CmdPrintf(c, 0, "%sPlot cmd running           = %s\n", ind, F_Bool(m->plot_running));
        MON_CmdPrintf(c, 0, "%sData Pending               = %s\n", ind, F_Bool(t->datapath_pending));
        MON_CmdPrintf(c, 0, "%sParams Updated             = %s\n", ind, F_Bool(t->params_handed));
        MON_CmdPrintf(c, 0, "%sMedia Loaded Updated       = %s\n", ind, F_Bool(t->media_ready_handed));
        // The status record comes from whoever started the image and may be absent; the progress
        // lines are then left out.
        if (r != nullptr) {
            MON_CmdPrintf(c, 0, "%s%% complete                 = %lu\n", ind, static_cast<unsigned long>(r->Progress.percent));
            MON_CmdPrintf(c, 0, "%sImage Status               = 0x%lXh\n", ind, static_cast<unsigned long>(r->Status));
            MON_CmdPrintf(c, 0, "%sImage GUI Status           = 0x%lXh\n", ind, static_cast<unsigned long>(r->GuiStatus));
            MON_CmdPrintf(c, 0, "%sFlags                      = 0x%lXh\n", ind, static_cast<unsigned long>(r->Flags));
            MON_CmdPrintf(c, 0, "%sRetrace Count              = %lu\n", ind, static_cast<unsigned long>(r->Progress.retraces));
        }
        // Media already shown in the group's block is not repeated. A proof prints its donor in
        // any case, and its receiver and carrier only outside a group. A blueline in a group
        // prints its own flags, since its group block said there was no group media. Any other
        // image of a group prints none here.
        if (MICUTIL_TaskIsProof(t)) {
            F_ProofLines(c, ind, m->flags, t->group_member == 0);
        } else if (t->group_member == 0 || MICUTIL_TaskIsBlueline(t)) {
            F_FlagLines(c, ind, m->flags);
        }
        MON_CmdPrintf(c, 0, "%sRescheduled                = %s\n\n", ind, F_Bool(m->rescheduled));
    }
    MON_CmdPrintf(c, 0, "\n");
    return MON_CmdEnd(c, 0);
}

int F_TaskId(MON_CmdContext c) {
    MON_CmdBegin(c, "image taskid", 0, 0);
    u8 task = 0;
    if (!F_TaskArg(c, &task)) return 0;
    // Reached only with a task in range, so a refused line leaves the former choice in place and
    // S.current remains a valid index.
    S.current = task;
    return MON_CmdEnd(c, 0);
}

// The image tasks a workstation's job or plot holds, or a flush clears, are
// theirs until they end: a console line that started, updated, cancelled
// or ended one, or started a group over them, would leave its holder's image
// changed or its end refused. False (the line ended) when one is held.
bool F_TasksFree(MON_CmdContext c) { return !PRD_HolderLineRefused(c, PRD_HOLD_IMAGE_TASK); }

// Lines typed in one write faster than the MIC task takes them are refused
// once its queue is down to the room kept for the images' own events, the
// media scheduler's and the plot controller's answers and the workstation's
// jobs: waiting for room on the monitor task left the monitor silent behind
// the MIC task. What is held beside the queue is still to be taken. False
// (the line ended) when the queue is so crowded.
constexpr u32 F_LINE_RESERVE = 20;
bool F_QueueRoom(MON_CmdContext c) {
    const UNSIGNED room = MSG_QueueRoomGet(&MIC.queue);
    // The entry in MIC.held.next is not part of the count and is added as one more.
    const UNSIGNED held = MIC.held.count + (MIC.held.next != nullptr ? 1u : 0u);
    // The difference is taken only when it is positive, because both figures are unsigned. With
    // room for 50 and 12 held plus a next one, 50 - 13 = 37 is passed on; with room for 5 and 8
    // held, 0 is passed rather than a huge wrapped number.
    const u16 crowded = MON_CmdQueueRefusal(c, static_cast<u32>(room > held ? room - held : 0), F_LINE_RESERVE,
                                            "main image control");
    if (crowded == 0) return true;
    MON_CmdEnd(c, crowded);
    return false;
}

// On success this returns with the line still open, and F_ImageCallback ends it when the image
// completes or fails. The checks for an idle task, for a holder and for queue room all come before
// the first change, so a line they refuse leaves the task's parameters and its reservation
// untouched.
int F_Start(MON_CmdContext c) {
    MON_CmdBegin(c, "image start", 0, 0);
    u8 task = 0;
    if (!F_TaskArg(c, &task)) return 0;
    MIC_TaskParams* t = &MIC.task[task];
    if (!MICUTIL_TaskIsIdle(t)) return MON_CmdEnd(c, MIC_ERR_BUSY);
    // An idle task may still be reserved by the workstation's job or plot,
    // whose parameters this would overwrite.
    if (!F_TasksFree(c)) return 0;
    if (!F_QueueRoom(c)) return 0;
    // Kept so that a failed start puts back what it found: a task that was reserved beforehand, by
    // "group start" for instance, stays reserved.
    const u8 was_reserved = t->reserved;
    t->reserved = 1;
    MIC_ImageParams* p = &t->params;
    // The defaults go in first and the typed options on top of them. Called any later, this would
    // wipe out the task number and the options.
    MIC_ImageParamDefaultsSet(p);
    p->ImageTaskNum = task;
    MICUTIL_FlushParamsVerify(p);
    // Without this option the length stays as the defaults left it. The typed number is stored as
    // it stands, with no conversion.
    if (MOP_ArgPresent("microns")) {
        u32 v = 0;
        MOP_ArgIntegerGet("microns", &v);
        p->MediaLengthMscan = v;
    }
    if (p->MediaType == 10 || p->MediaType == 11) p->MediaType = 12;
    p->MediaPending = MOP_ArgPresent("mediapending") ? 1 : 0;
    p->DataPending = MOP_ArgPresent("datapending") ? 1 : 0;
    // The fields are reset one at a time because the record also holds the semaphore made in
    // MICMOP_Init, which must survive. A complete status left by the task's previous image would
    // otherwise let the first callback end the new line too early.
    MIC_StatusRecord& r = S.image[task];
    r.Status = r.GuiStatus = 0;
    r.Flags = 0;
    r.Progress = MPC_Progress{};
    // The context and the open mark are in place before MIC_ImageStart is called, so that a
    // callback arriving before it returns finds the line it has to end.
    S.context[task] = c;
    S.open[task] = 1;
    const u16 st = MIC_ImageStart(task, task, F_ImageCallback, &r);
    // No image was started, so the line is ended here. The mark is cleared first, to keep a stray
    // callback from ending it again.
    if (st != 0) {
        S.open[task] = 0;
        t->reserved = was_reserved;
        return MON_CmdEnd(c, st);
    }
    return 0;
}

int F_Params(MON_CmdContext c) {
    MON_CmdBegin(c, "image params", 0, 0);
    u8 task = 0;
    if (!F_TaskArg(c, &task)) return 0;
    // An idle task is printed as well, with whatever its record holds. Nothing is changed, so a
    // task held by a workstation may also be shown.
    MICMOP_ImageParamPrint(&MIC.task[task].params, c);
    return MON_CmdEnd(c, 0);
}

// The line's context in the low 32 bits of the tag, its flags above.
static_assert(sizeof(UNSIGNED) >= 8, "the update's tag carries the line's context and two flags");
// These flags lie just above the 32 bits of the context. A line with context 5 and both options
// typed gives the tag 0x300000005: F_UpdateApply tests bits 32 and 33, and F_UpdateAnswer masks
// them off to get 5 back.
constexpr UNSIGNED kUpdateLoaded = UNSIGNED{1} << 32;
constexpr UNSIGNED kUpdateDataReady = UNSIGNED{1} << 33;

// Handed to MIC_ImageParamsUpdateAnswered rather than called from the command, so it relies on
// nothing but the record and the tag. It writes a fixed set of test plot values. The two pending
// marks can only be cleared: an option that was not typed leaves its mark as it was.
u16 F_UpdateApply(MIC_ImageParams* p, UNSIGNED tag) {
    p->MscanResolution = 2400;
    p->SscanResolution = 2400;
    p->ImageLengthMscan = 48000;
    p->ScanLines = 2400;
    p->TestPlot = 1;
    p->TestPatternNum = 0;
    if ((tag & kUpdateLoaded) != 0) p->MediaPending = 0;
    if ((tag & kUpdateDataReady) != 0) p->DataPending = 0;
    return 0;
}

// Only the MIC task knows whether the task runs an image to update: the line
// ends with its answer, and a refused update changes nothing.
void F_UpdateAnswer(u16 status, UNSIGNED tag) {
    MON_CmdEnd(static_cast<MON_CmdContext>(static_cast<u32>(tag & 0xFFFFFFFFu)), status);
}

int F_Update(MON_CmdContext c) {
    MON_CmdBegin(c, "image update", 0, 0);
    u8 task = 0;
    if (!F_TaskArg(c, &task)) return 0;
    if (!F_TasksFree(c)) return 0;
    if (!F_QueueRoom(c)) return 0;
    // Going through u32 keeps the upper half of the tag zero, so neither flag can be set by the
    // context itself.
    UNSIGNED tag = static_cast<u32>(c);
    if (MOP_ArgPresent("loaded")) tag |= kUpdateLoaded;
    if (MOP_ArgPresent("dataready")) tag |= kUpdateDataReady;
    const u16 st = MIC_ImageParamsUpdateAnswered(task, F_UpdateApply, F_UpdateAnswer, tag);
    // A non-zero result means the request was not taken, and the line is ended here. Otherwise it
    // stays open until F_UpdateAnswer ends it.
    return st != 0 ? MON_CmdEnd(c, st) : 0;
}

// Only the MIC task knows whether there is an image to cancel: the line ends
// with its answer.
void F_CancelAnswer(u16 status, UNSIGNED context) {
    MON_CmdEnd(static_cast<MON_CmdContext>(static_cast<u32>(context)), status);
}

int F_Cancel(MON_CmdContext c) {
    MON_CmdBegin(c, "image cancel", 0, 0);
    u8 task = 0;
    if (!F_TaskArg(c, &task)) return 0;
    if (!F_TasksFree(c)) return 0;
    if (!F_QueueRoom(c)) return 0;
    // The context alone is the tag here, as a cancel has no options to carry. The line is ended
    // below only if the request is not taken; if it is, F_CancelAnswer ends it.
    const u16 st = MIC_ImageCancelAnswered(task, F_CancelAnswer, static_cast<u32>(c));
    return st != 0 ? MON_CmdEnd(c, st) : 0;
}

int F_End(MON_CmdContext c) {
    MON_CmdBegin(c, "image end", 0, 0);
    u8 task = 0;
    if (!F_TaskArg(c, &task)) return 0;
    if (!F_TasksFree(c)) return 0;
    // Unlike update and cancel, the line ends at once with the result of the call, and no callback
    // is involved.
    return MON_CmdEnd(c, MIC_ImageEnd(task));
}

// Stays open on success until F_FlushCallback ends the line. There is no holder check as in the
// other commands: a flush is let through even when a workstation holds image tasks, and the
// workstation's side is told of it afterwards.
int F_Flush(MON_CmdContext c) {
    MON_CmdBegin(c, "image flush", 0, 0);
    // One result line per command: a second one while the first waits for
    // its flush's end is refused rather than taking that end from it.
    if (S.flush_open != 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Image flush currently in progress");
    if (!F_QueueRoom(c)) return 0;
    // Cleared and marked open before the start, for the same reasons as in F_Start: an old
    // completion must not count, and an early callback must find its line. The semaphore in the
    // record is left alone.
    S.flush.Status = S.flush.GuiStatus = 0;
    S.flush_context = c;
    S.flush_open = 1;
    const u16 st = MIC_FlushStart(F_FlushCallback, &S.flush);
    // Returning here keeps the two calls below for a flush that really started. A refused one
    // leaves the workstation's plots and jobs as they were.
    if (st != 0) {
        S.flush_open = 0;
        return MON_CmdEnd(c, st);
    }
    // The flush stops a plot of the workstation's as every flush does: it
    // is not imaged, and its image hears so rather than the plot's own end.
    GIMPLOT_PlotsCutShort();
    // It cancels the workstation's image jobs and may take a task of theirs
    // as the link's flush does: the workstation ends them as it would then.
    GIMCORE_FlushTakesImages();
    return 0;
}

int F_FlushEnd(MON_CmdContext c) {
    MON_CmdBegin(c, "image flush end", 0, 0);
    return MON_CmdEnd(c, MIC_FlushEnd());
}

int F_Stats(MON_CmdContext c) {
    MON_CmdBegin(c, "image stats", 0, 0);
    u32 v[6] = {};
    // Keys 1601 to 1606 fill v[0] to v[5] in order. All six are read before anything is printed,
    // so a failed read gives an error and not half a table.
    for (u16 i = 0; i < 6; ++i) {
        const u16 st = PRM_KeyReadAll(static_cast<u16>(1601 + i), &v[i], sizeof v[i]);
        if (st != 0) return MON_CmdEnd(c, st);
    }
    MON_CmdPrintf(c, 0, "\n");
    MON_CmdPrintf(c, 0, "Image Statistics\n");
    MON_CmdPrintf(c, 0, "================\n");
    MON_CmdPrintf(c, 0, "Successful          = %lu\n", static_cast<unsigned long>(v[0]));
    // The printed order is not the key order: the cancelled count is v[2], from key 1603, and the
    // errors below it are v[1], from key 1602.
    MON_CmdPrintf(c, 0, "Cancelled           = %lu\n", static_cast<unsigned long>(v[2]));
    MON_CmdPrintf(c, 0, "Errors              = %lu\n", static_cast<unsigned long>(v[1]));
    MON_CmdPrintf(c, 0, "Test Plots          = %lu\n", static_cast<unsigned long>(v[3]));
    MON_CmdPrintf(c, 0, "False Edges         = %lu\n", static_cast<unsigned long>(v[4]));
    MON_CmdPrintf(c, 0, "Failed Edge Detects = %lu\n\n", static_cast<unsigned long>(v[5]));
    return MON_CmdEnd(c, 0);
}

int F_StatsClear(MON_CmdContext c) {
    MON_CmdBegin(c, "image stats clear", 0, 0);
    const u32 zero = 0;
    PRM_KeyElement counters[6];
    // The same six keys that F_Stats reads, all pointing at the one zero. A counter added to one
    // of the two functions has to be added to the other.
    for (u16 i = 0; i < 6; ++i) counters[i] = PRM_KeyElement{static_cast<u16>(1601 + i), 0, 0, &zero, sizeof zero};
    // All six are cleared or none: a full disk leaves the figures as they
    // were. A counter whose record cannot be read (rewritten at another size
    // by hand) is replaced within the same change, so a refused clear leaves
    // it as it was too.
    return MON_CmdEnd(c, PRM_KeysElementReplace(counters, 6));
}

// Uses the id as a position in the names table, so the entry for an id has to stand at that index.
// Larger ids give "Unknown" and read nothing.
const char* F_Description(u32 id) { return id < MIC_OVERRIDES ? MIC_OverrideNames[id].description : "Unknown"; }
// Searches by id instead of indexing, so the order of the rows does not matter. It gives null when
// no row has the id, and the caller has to test for that.
MIC_Override* F_Row(u32 id) {
    for (MIC_Override& o : MIC_Overrides)
        if (o.id == id) return &o;
    return nullptr;
}

// One handler for four forms of the line. Without "param" it lists the overrides that are set;
// with it, "default" removes one, "value" sets one, and neither of them shows the present value.
// Only the two that change something ask whether the image tasks are free.
int F_Parm(MON_CmdContext c) {
    MON_CmdBegin(c, "image parm", 0, 0);
    if (!MOP_ArgPresent("param")) {
        MON_CmdPrintf(c, 0, "Image Parameter     Override Value\n");
        MON_CmdPrintf(c, 0, "==================================\n");
        bool any = false;
        for (const MIC_Override& o : MIC_Overrides) {
            if (o.set == 0) continue;
            any = true;
            MON_CmdPrintf(c, 0, "%-20s%ld\n", F_Description(o.id), static_cast<long>(static_cast<s32>(o.value)));
        }
        if (!any) MON_CmdPrintf(c, 0, "None\n");
        return MON_CmdEnd(c, 0);
    }
    u32 id = 0;
    MOP_ArgIntegerGet("param", &id);
    MIC_Override* o = F_Row(id);
    // Set or cleared, an override reaches a running image's record at once:
    // a workstation's image is its holder's.
    if ((MOP_ArgPresent("value") || MOP_ArgPresent("default")) && !F_TasksFree(c)) return 0;
    // Removing an override clears its mark and leaves the old value in the row. That does no harm
    // to the displays here, which look at the mark before they print a value.
    if (MOP_ArgPresent("default")) {
        if (o != nullptr && o->set != 0) {
            o->set = 0;
            MON_CmdPrintf(c, 0, "Override value removed for '%s'\n", F_Description(id));
        } else {
            MON_CmdPrintf(c, 0, "No override value for '%s'\n", F_Description(id));
        }
        return MON_CmdEnd(c, 0);
    }
    if (MOP_ArgPresent("value")) {
        s32 v = 0;
        MOP_ArgIntegerGet("value", &v);
        if (o != nullptr) {
            o->set = 1;
            // The row stores the value unsigned, and the displays turn it back to signed. A typed
            // -5 is kept as 4294967291 and printed as -5 again.
            o->value = static_cast<u32>(v);
        }
        MON_CmdPrintf(c, 0, "New override value for '%s' = %ld\n", F_Description(id), static_cast<long>(v));
        // A task that is not idle has already filled its parameters, so the overrides are applied
        // to its record here. Idle tasks are passed over.
        for (u8 n = 0; n < MIC.tasks; ++n)
            if (!MICUTIL_TaskIsIdle(&MIC.task[n])) MICUTIL_OverridesApply(&MIC.task[n].params);
        return MON_CmdEnd(c, 0);
    }
    if (o != nullptr && o->set != 0)
        MON_CmdPrintf(c, 0, "Override value for '%s' = %ld\n", F_Description(id), static_cast<long>(static_cast<s32>(o->value)));
    else
        MON_CmdPrintf(c, 0, "No override value for '%s'\n", F_Description(id));
    return MON_CmdEnd(c, 0);
}

int F_Group(MON_CmdContext c) {
    MON_CmdBegin(c, "group", 0, 0);
    MON_CmdPrintf(c, 0, "Master Head ID: %lu\n\n", static_cast<unsigned long>(MIC.master_head));
    for (u8 n = 0; n < MIC.groups; ++n) {
        const MIC_Group& g = MIC.group[n];
        MON_CmdPrintf(c, 0, "\n");
        MON_CmdPrintf(c, 0, "Group %lu Status\n", static_cast<unsigned long>(n));
        MON_CmdPrintf(c, 0, "==============\n");
        // A count of 0 marks an unused group. Its flags and list are not read, which matters
        // because the flags are reached through a pointer.
        if (g.count == 0) {
            MON_CmdPrintf(c, 0, "Not used\n");
            continue;
        }
        MON_CmdPrintf(c, 0, "ID                              = %lu\n", static_cast<unsigned long>(g.image_id));
        MON_CmdPrintf(c, 0, "Number of images                = %lu\n", static_cast<unsigned long>(g.count));
        // A task number equal to MIC.tasks stands for no task, being one past the last valid one.
        // With 4 tasks, 0 to 3 are printed as numbers and 4 as "unknown". The unloading task
        // follows the same rule.
        if (g.loading_task == MIC.tasks) MON_CmdPrintf(c, 0, "Loading task ID               = unknown\n");
        else MON_CmdPrintf(c, 0, "Loading task ID               = %lu\n", static_cast<unsigned long>(g.loading_task));
        if (g.unloading_task == MIC.tasks) MON_CmdPrintf(c, 0, "Unloading task ID             = unknown\n");
        else MON_CmdPrintf(c, 0, "Unloading task ID             = %lu\n", static_cast<unsigned long>(g.unloading_task));
        const MIC_MediaFlags* f = g.flags;
        MON_CmdPrintf(c, 0, "Loaded                 (G) = %s\n", F_Bool(f->media_loaded));
        MON_CmdPrintf(c, 0, "Load running           (G) = %s\n", F_Bool(f->media_load_running));
        MON_CmdPrintf(c, 0, "Unload running         (G) = %s\n", F_Bool(f->media_unload_running));
        MON_CmdPrintf(c, 0, "Rec loaded             (G) = %s\n", F_Bool(f->receiver_loaded));
        MON_CmdPrintf(c, 0, "Rec load running       (G) = %s\n", F_Bool(f->receiver_load_running));
        MON_CmdPrintf(c, 0, "Rec unload running     (G) = %s\n", F_Bool(f->receiver_unload_running));
        MON_CmdPrintf(c, 0, "Carrier loaded         (G) = %s\n", F_Bool(f->carrier_loaded));
        MON_CmdPrintf(c, 0, "Carrier load running   (G) = %s\n", F_Bool(f->carrier_load_running));
        MON_CmdPrintf(c, 0, "Carrier unload running (G) = %s\n", F_Bool(f->carrier_unload_running));
        MON_CmdPrintf(c, 0, "Images are to be plotted %s\n\n", g.simultaneous != 0 ? "simultaneously" : "sequentially");
        // The list and the done marks run in parallel, and only the first count entries of either
        // belong to the group.
        for (u8 i = 0; i < g.count; ++i) {
            MON_CmdPrintf(c, 0, "Image [%lu] task ID           = %lu\n", static_cast<unsigned long>(i), static_cast<unsigned long>(g.list[i].task));
            MON_CmdPrintf(c, 0, "Image [%lu] head ID           = %lu\n", static_cast<unsigned long>(i), static_cast<unsigned long>(g.list[i].head_id));
            MON_CmdPrintf(c, 0, "Image [%lu] plate ID          = %lu\n", static_cast<unsigned long>(i), static_cast<unsigned long>(g.list[i].plate_id));
            MON_CmdPrintf(c, 0, "Image [%lu] done              = %s\n", static_cast<unsigned long>(i), g.done[i] != 0 ? "true" : "false");
        }
    }
    return MON_CmdEnd(c, 0);
}

// The index has no presence test because the command table makes it a required argument. As in
// F_TaskArg, the line is already ended when this returns false.
bool F_GroupIndex(MON_CmdContext c, u8* group) {
    u32 v = 0;
    MOP_ArgIntegerGet("index", &v);
    if (v >= MIC.groups) {
        MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Group index out of range");
        return false;
    }
    *group = static_cast<u8>(v);
    return true;
}

// Reserves one task for each head, hands the list to MIC_GroupStart and gives the tasks back if
// that fails. The line ends within this call whatever the outcome. On success the reservations are
// kept for the group's images.
int F_GroupStart(MON_CmdContext c) {
    MON_CmdBegin(c, "group start", 0, 0);
    u8 group = 0;
    if (!F_GroupIndex(c, &group)) return 0;
    if (!F_TasksFree(c)) return 0;
    u32 h1 = 0, p1 = 0, h2 = 0, p2 = 0;
    MOP_ArgIntegerGet("headid1", &h1);
    MOP_ArgIntegerGet("plateid1", &p1);
    // The task number 0 is only a filler until MIC_TaskReserve writes the real one.
    S.list[0] = MIC_GroupEntry{0, static_cast<u8>(h1), static_cast<u8>(p1)};
    u8 count = 1;
    if (MOP_ArgPresent("headid2")) {
        // Refused before any task is reserved, so there is nothing to give back on this path.
        if (MIC.per_group < 2) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Image index out of range - too many images");
        MOP_ArgIntegerGet("headid2", &h2);
        // The second image takes the first one's plate unless "plateid2" is typed. With plateid1 7
        // and a second head both entries get plate 7; adding plateid2 8 changes only the second to
        // 8.
        S.list[1] = MIC_GroupEntry{0, static_cast<u8>(h2), static_cast<u8>(p1)};
        count = 2;
        if (MOP_ArgPresent("plateid2")) {
            MOP_ArgIntegerGet("plateid2", &p2);
            S.list[1].plate_id = static_cast<u8>(p2);
        }
    }
    u16 st = MIC_TaskReserve(&S.list[0].task);
    if (st != 0) return MON_CmdEnd(c, st);
    if (count == 2) {
        st = MIC_TaskReserve(&S.list[1].task);
        // The first task is already reserved and has to be given back, or it would stay taken with
        // no group to use it. A failure to free it only adds a line of text; the command still
        // ends with the error of the reservation.
        if (st != 0) {
            if (MIC_TaskFree(S.list[0].task) != 0) MON_CmdPrintf(c, 0, "Could not free task during <group start> failure\n");
            return MON_CmdEnd(c, st);
        }
    }
    st = MIC_GroupStart(group, group, count, S.list);
    if (st != 0) {
        if (MIC_TaskFree(S.list[0].task) != 0) MON_CmdPrintf(c, 0, "Could not free task 0 during <group start> failure\n");
        // The count is tested first because the second entry survives from earlier commands. With
        // one head typed, its old task number could name a task that now belongs to something
        // else.
        if (count == 2 && MIC_TaskFree(S.list[1].task) != 0)
            MON_CmdPrintf(c, 0, "Could not free task 1 during <group start> failure\n");
    }
    return MON_CmdEnd(c, st);
}

int F_GroupEnd(MON_CmdContext c) {
    MON_CmdBegin(c, "group end", 0, 0);
    u8 group = 0;
    if (!F_GroupIndex(c, &group)) return 0;
    if (!F_TasksFree(c)) return 0;
    return MON_CmdEnd(c, MIC_GroupEnd(group));
}

// Each row gives the keyword, handler, argument type, help text, level and access. The levels form
// the tree: "image" is 1, "start" 2, "taskid" 3 and its "id" 4. Rows with a null handler only lead
// on to the next word. Several rows share one handler, which finds out what was typed by asking
// for keywords by name, so a keyword renamed here must be renamed in its handler too. Rows with
// MOP_LEVEL_TWO_HELP carry two help texts parted by a zero byte.
const MOP_CmdRecord F_Cmds[] = {
    {"image", F_Image, nullptr, "Display current image status", 1, F},
    {"taskid", nullptr, nullptr, "Set active task id", 2, F},
    {"id", F_TaskId, &MOP_ArgTypeUnsigned, "Set active task id", 3, F},
    // The options follow each other in the order shown: each value leads
    // on to the options after it.
    {"start", F_Start, nullptr, "Start new image", 2, F},
    {"taskid", nullptr, nullptr, "ID of task", 3 | OPT, F},
    {"id", F_Start, &MOP_ArgTypeUnsigned, "ID of task", 4, F},
    {"mainscan", nullptr, nullptr, "Mainscan dimension of media in microns", 5 | OPT, F},
    {"microns", F_Start, &MOP_ArgTypeUnsigned, "Mainscan dimension of media in microns", 6, F},
    {"mediapending", F_Start, nullptr, "Media loading is pending", 7 | OPT, F},
    {"datapending", F_Start, nullptr, "Data transfer is pending", 7 | OPT, F},
    {"mediapending", F_Start, nullptr, "Media loading is pending", 5 | OPT, F},
    {"datapending", F_Start, nullptr, "Data transfer is pending", 5 | OPT, F},
    {"mainscan", nullptr, nullptr, "Mainscan dimension of media in microns", 3 | OPT, F},
    {"microns", F_Start, &MOP_ArgTypeUnsigned, "Mainscan dimension of media in microns", 4, F},
    {"mediapending", F_Start, nullptr, "Media loading is pending", 5 | OPT, F},
    {"datapending", F_Start, nullptr, "Data transfer is pending", 5 | OPT, F},
    {"mediapending", F_Start, nullptr, "Media loading is pending", 3 | OPT, F},
    {"datapending", F_Start, nullptr, "Data transfer is pending", 3 | OPT, F},
    {"params", F_Params, nullptr, "Display image parameters", 2, F},
    {"taskid", nullptr, nullptr, "ID of task to display status of", 3 | OPT, F},
    {"id", F_Params, &MOP_ArgTypeUnsigned, "ID of task to display status of", 4, F},
    {"update", F_Update, nullptr, "Update image parameters", 2, F},
    {"taskid", nullptr, nullptr, "ID of image task to update parameters for", 3 | OPT, F},
    {"id", F_Update, &MOP_ArgTypeUnsigned, "ID of image task to update parameters for", 4, F},
    {"loaded", F_Update, nullptr, "Media loading is complete", 5 | OPT, F},
    {"dataready", F_Update, nullptr, "Data transfer may now be initiated", 5 | OPT, F},
    {"loaded", F_Update, nullptr, "Media loading is complete", 3 | OPT, F},
    {"dataready", F_Update, nullptr, "Data transfer may now be initiated", 3 | OPT, F},
    {"cancel", F_Cancel, nullptr, "Cancel active image", 2, F},
    {"taskid", nullptr, nullptr, "ID of image task to cancel", 3 | OPT, F},
    {"id", F_Cancel, &MOP_ArgTypeUnsigned, "ID of image task to cancel", 4, F},
    {"end", F_End, nullptr, "End active image", 2, F},
    {"taskid", nullptr, nullptr, "ID of image task to end", 3 | OPT, F},
    {"id", F_End, &MOP_ArgTypeUnsigned, "ID of image task to end", 4, F},
    {"flush", F_Flush, nullptr, "Flush all images", 2, D},
    {"end", F_FlushEnd, nullptr, "Flush end", 3, D},
    {"stats", F_Stats, nullptr, "Display image statistics", 2, F},
    {"clear", F_StatsClear, nullptr, "Reset image statistics to zero", 3, F},
    {"parm", F_Parm, nullptr, "Display global image override parameters", 2, F},
    {"param", F_Parm, &F_ParmType, "Name of parameter to set/get\0Display parameter override value", 3 | MOP_LEVEL_TWO_HELP, F},
    {"value", F_Parm, &MOP_ArgTypeInteger, "Override value for parameter\0Set override parameter value", 4 | MOP_LEVEL_TWO_HELP, F},
    {"default", F_Parm, nullptr, "No longer override this parameter", 4, F},
};

// "index", "headid1" and "plateid1" follow one another without the optional mark, and the first
// handler comes with "plateid1". F_GroupStart can therefore read all three without testing for
// them. "plateid2" sits one level below "headid2", so it is read only inside the test for the
// second head.
const MOP_CmdRecord F_GroupCmds[] = {
    {"group", F_Group, nullptr, "Display current group status", 1, F},
    {"start", nullptr, nullptr, "Start new group", 2, F},
    {"index", nullptr, &MOP_ArgTypeUnsigned, "Group index", 3, F},
    {"headid1", nullptr, &MOP_ArgTypeUnsigned, "Head identifier of first image", 4, F},
    {"plateid1", F_GroupStart, &MOP_ArgTypeUnsigned, "Plate identifier of first image", 5, F},
    {"headid2", F_GroupStart, &MOP_ArgTypeUnsigned, "Head identifier of second image", 6 | OPT, F},
    {"plateid2", F_GroupStart, &MOP_ArgTypeUnsigned, "Plate identifier of second image", 7 | OPT, F},
    {"end", nullptr, nullptr, "End existing group", 2, F},
    {"index", F_GroupEnd, &MOP_ArgTypeUnsigned, "Group index", 3, F},
};

}  // namespace

// Prints the whole record under its own semaphore, so that the lines belong together and are not
// mixed with a change made halfway. A null record is fatal. The semaphore is given back only at
// the end, so a return added in between would leave the record locked.
void MICMOP_ImageParamPrint(MIC_ImageParams* p, MON_CmdContext c) {
    if (p == nullptr) MIC_Fatal(MIC_ERR_IMAGE_PARAMS, "MICMOP_ImageParamPrint");
    MIC_Sem(&p->Semaphore, true, "MICMOP_ImageParamPrint");
    // These two helpers widen a field of any integer size to long, as %ld and %lu demand. Passed
    // straight to the variable arguments, a narrower field would not match the format.
    auto L = [c](const char* fmt, long v) { MON_CmdPrintf(c, 0, fmt, v); };
    auto U = [c](const char* fmt, unsigned long v) { MON_CmdPrintf(c, 0, fmt, v); };
    MON_CmdPrintf(c, 0, "\nImage parameters\n");
    MON_CmdPrintf(c, 0, "================\n");
    L("ImageTaskNum      = %ld\n", p->ImageTaskNum);
    L("MediaIndex        = %ld\n", static_cast<long>(p->MediaIndex));
    L("ProofIndex        = %ld\n", p->ProofIndex);
    L("RipByteOrder      = %ld\n", p->RipByteOrder);
    L("ResolutionUnits   = %ld\n", p->ResolutionUnits);
    U("MscanResolution   = %lu\n", p->MscanResolution);
    // %y is not a standard printf conversion and depends on MON_CmdPrintf's own formatting. The
    // field is passed directly because L or U would convert it to a long first.
    MON_CmdPrintf(c, 0, "MscanResolutionPflt=%y\n", p->MscanResolutionPflt);
    U("SscanResolution   = %lu\n", p->SscanResolution);
    L("MediaType         = %ld\n", p->MediaType);
    U("ImageSide         = %lu\n", p->ImageSide);
    U("MediaThickness    = %lu\n", p->MediaThickness);
    U("ImageLengthMscan  = %lu\n", p->ImageLengthMscan);
    L("MscanShift        = %ld\n", p->MscanShift);
    L("MscanScale        = %ld\n", p->MscanScale);
    U("ScanLines         = %lu\n", p->ScanLines);
    L("SscanShift        = %ld\n", p->SscanShift);
    L("SscanScale        = %ld\n", p->SscanScale);
    L("StrokeShift       = %ld\n", p->StrokeShift);
    L("Invert            = %ld\n", p->Invert);
    L("Mirror            = %ld\n", p->Mirror);
    L("TestPlot          = %ld\n", p->TestPlot);
    L("TestPatternNum    = %ld\n", p->TestPatternNum);
    L("EdgeDetectMode    = %ld\n", p->EdgeDetectMode);
    U("MediaLengthMscan  = %lu\n", p->MediaLengthMscan);
    U("MediaLengthSscan  = %lu\n", p->MediaLengthSscan);
    U("CassetteNumber    = %lu\n", p->CassetteNumber);
    U("DataSource        = %lu\n", p->DataSource);
    U("MediaPending      = %lu\n", p->MediaPending);
    U("DataPending       = %lu\n", p->DataPending);
    U("Gapless           = %lu\n", p->Gapless);
    L("MediaOffsetMscan  = %ld\n", p->MediaOffsetMscan);
    L("MediaOffsetSscan  = %ld\n", p->MediaOffsetSscan);
    L("UnloadDrumPos     = %ld\n", p->UnloadDrumPos);
    U("MediaCount        = %lu\n", p->MediaCount);
    U("MediaLoadCount    = %lu\n", p->MediaLoadCount);
    L("EdgePos           = %ld\n", p->EdgePos);
    U("EdgeMscanPos      = %lu\n", p->EdgeMscanPos);
    U("EdgeMscanOffset   = %lu\n", p->EdgeMscanOffset);
    U("Portrait          = %lu\n", p->Portrait);
    U("SeamCount         = %lu\n", p->SeamCount);
    U("SlOverImpression  = %lu\n", p->SlOverImpression);
    MON_CmdPrintf(c, 0, "StackLocations    = %lx\n", static_cast<unsigned long>(p->StackLocations));
    L("StrokeCalMode     = %ld\n", p->StrokeCalMode);
    L("LeaveCarriage     = %ld\n", p->LeaveCarriage);
    L("LeaveDrumSpinning = %ld\n", p->LeaveDrumSpinning);
    L("CheckImageCRC     = %ld\n", p->CheckImageCRC);
    U("MediaInstance     = %lu\n", p->MediaInstance);
    // The table is optional: both a count and a pointer are needed before it is read. The
    // rectangles are numbered from 1, so a count of 2 prints 1 and 2 from entries 0 and 1.
    if (p->SeamCount != 0 && p->SeamTable != nullptr) {
        for (u16 n = 0; n < p->SeamCount; ++n) {
            const MIC_SeamRect& s = p->SeamTable[n];
            MON_CmdPrintf(c, 0, "Seam Rect %3d Type      = %10lu\n", n + 1, static_cast<unsigned long>(s.Type));
            MON_CmdPrintf(c, 0, "Seam Rect %3d OffsetX1  = %10y\n", n + 1, s.OffsetX1);
            MON_CmdPrintf(c, 0, "Seam Rect %3d OffsetY1  = %10y\n", n + 1, s.OffsetY1);
            MON_CmdPrintf(c, 0, "Seam Rect %3d OffsetX2  = %10y\n", n + 1, s.OffsetX2);
            MON_CmdPrintf(c, 0, "Seam Rect %3d OffsetY2  = %10y\n", n + 1, s.OffsetY2);
        }
    }
    U("NoPlot          = %lu\n", p->NoPlot);
    MIC_Sem(&p->Semaphore, false, "MICMOP_ImageParamPrint");
}

// Needs MIC.tasks to be set already, because the arrays are sized from it. The steps run from
// clearing the state to registering the commands, so no command can be typed before its slots and
// semaphores exist. Any failure on the way is fatal and does not leave a half-made state behind.
void MICMOP_Init(void) {
    // Has to come before the semaphore is created below, as it would wipe that out. It also
    // selects task 0 and leaves every line closed.
    std::memset(static_cast<void*>(&S), 0, sizeof S);
    for (u32 i = 0; i < MIC_OVERRIDES; ++i)
        F_ParmKeywords[i] = MOP_Keyword{MIC_OverrideNames[i].keyword, MIC_OverrideNames[i].description, MIC_OverrideNames[i].id};
    if (NU_Create_Semaphore(&S.flush.Semaphore, "MICFLS", 1, NU_PRIORITY) != NU_SUCCESS)
        ERR_FatalError(MIC_ERR_FATAL, ERR_RESTART_BOOT, "MICMOP Flush sema alloc", "MICMOP", 0);
    void* mem = nullptr;
    const u32 n = MIC.tasks;
    // One block holds a status record, a context and a one-byte open mark for each task, with 16
    // bytes to spare. The request does not wait for memory, so a shortage shows at once and is
    // fatal.
    if (UTL_BufferFalloc(&mem, static_cast<u32>(n * (sizeof(MIC_StatusRecord) + sizeof(MON_CmdContext) + 1) + 16),
                         NU_NO_SUSPEND, 0) != 0 || mem == nullptr)
        ERR_FatalError(MIC_ERR_FATAL, ERR_RESTART_BOOT, "MICMOP_Init", "MICMOP", 0);
    std::memset(mem, 0, n * (sizeof(MIC_StatusRecord) + sizeof(MON_CmdContext) + 1) + 16);
    // The block is divided in the order records, contexts, marks. With 4 tasks the contexts begin
    // after 4 records and the marks after 4 contexts. The marks are single bytes and can stand at
    // any address, so they go last. The size above and the memset must change along with this
    // layout.
    S.image = static_cast<MIC_StatusRecord*>(mem);
    S.context = reinterpret_cast<MON_CmdContext*>(S.image + n);
    S.open = reinterpret_cast<u8*>(S.context + n);
    for (u32 i = 0; i < n; ++i) {
        // The name below has room for "MICIS", two digits and the closing zero, 8 bytes in all.
        // Index 98 is the last one accepted, which makes 99 tasks.
        if (i >= 99) ERR_FatalError(MIC_ERR_FATAL, ERR_RESTART_BOOT, "Can only support up to 99 tasks in MIC", "MICMOP", 0);
        char name[8];
        std::snprintf(name, sizeof name, "MICIS%02u", static_cast<unsigned>(i));
        // Created with a count of 1, so the record is free to take from the start. The block was
        // zeroed before this loop, since doing so afterwards would destroy the semaphores.
        if (NU_Create_Semaphore(&S.image[i].Semaphore, name, 1, NU_PRIORITY) != NU_SUCCESS)
            ERR_FatalError(MIC_ERR_FATAL, ERR_RESTART_BOOT, "MICMOP Image sema alloc", "MICMOP", 0);
    }
    MOP_CMD_TABLE_REGISTER(F_Cmds);
    MOP_CMD_TABLE_REGISTER(F_GroupCmds);
}
