// The MIC task: commands and state messages from "MICCRQ", one state machine
// per image or flush stepped at most one entry per pass, and the servers'
// completion callback.
#include <cstring>

#include "Core/STA/STA.h"
#include "Job/GIM/GIM.h"
#include "Job/MIC/MICPRIV.h"
#include "Machine/CRG/CRG.h"

// Narrows the media server's answer to the u8 the table's drum entry returns, so MIC_Server can
// hold it beside the servers' own functions.
static u8 F_DrumGet(void* record) { return MDS_DrumMediaArgumentsGet(record); }

// The initialisers are matched to the members of MIC_Servers by position alone. A new server call
// has to go in at the same place in the struct and here, or the calls behind it shift by one,
// which the compiler notices only where the signatures differ. The table is not const, and the
// task reaches the servers through it, as F_FlushStartCmd does with waiting_loads_cancel.
MIC_Servers MIC_Server = {MDS_MediaInit, MDS_Load,        MDS_Unload,           MDS_Cancel, MPC_PlotStart,
                          MPC_PlotShutdown, MPC_InitSequenceStart, MPC_PlotCancel, MPC_EventProcess,
                          MPC_MultiPlotCountSet, F_DrumGet, MPC_MediaImagedQuery, MDS_DrumMediaInstanceGet,
                          MDS_DefaultUnloadArgumentsGet, MPI_ProofParametersGet, MDS_WaitingLoadsCancel,
                          MPC_PlateInUseCheck, MPC_PlateInUse, GIM_LinkDeviceRefusal, CRG_HomeSearchUnderWay};

namespace {

void F_Warn(u16 code, ERR_ErrorClass cls = ERR_CLASS_WARNING) { ERR_UnsolicitedReport(code, cls); }

void F_ReportWithListClass(u16 code) {
    const char* text = nullptr;
    ERR_ErrorClass cls = ERR_CLASS_WARNING;
    // A failed lookup may have left anything in cls, so the class is set back to a warning before
    // the code is reported.
    if (ERR_DescriptionLookup(code, &text, &cls) != 0) cls = ERR_CLASS_WARNING;
    ERR_UnsolicitedReport(code, cls);
}

// The one place where an index from a message becomes a pointer. An index of MIC.tasks or more
// gives null, which the command handlers answer with MIC_ERR_TASK_ID or, for an end at cancel, by
// doing nothing.
MIC_TaskParams* F_Task(u32 index) { return index < MIC.tasks ? &MIC.task[index] : nullptr; }

// ---- Commands ----------------------------------------------------------------------

// A start that fails in this task is told to its caller: the caller's
// status record and an error message to its callback, so that nobody waits
// for an image that never runs.
void F_StartFailed(MIC_TaskParams* t, MIC_Callback cb, MIC_StatusRecord* rec, u16 code, bool flush) {
    if (flush) MICUTIL_FlushStatusSet(rec, MIC_FLUSH_INACTIVE, 16);
    else MICUTIL_ImageStatusSet(rec, MIC_IMAGE_ERROR, 16);
    // The callback is null when its absence was the error. When no message can be had, the
    // callback is skipped too, and the caller learns of the failure from its status record alone.
    if (cb != nullptr) {
        MSG_Message* m = nullptr;
        if (MSG_Request(&m) == 0) {
            MSG_ErrorSetup(m, code, 0);
            cb(t->index, m);
        }
    }
    ERR_ErrorPrint(code);
}

// Checks run in a chain on st: each step is taken only while st is 0, so the first fault is the
// one reported and later steps leave the task untouched. Parameter 0 is the task index, 1 the
// callback and 2 the caller's status record. On success the task has a machine with a table and a
// place in the task list; the command is released on both ways out.
void F_ImageStartCmd(MSG_Message* cmd) {
    UNSIGNED index = 0, cbw = 0, recw = 0;
    MSG_CmdParamGet(cmd, 0, &index);
    MSG_CmdParamGet(cmd, 1, &cbw);
    MSG_CmdParamGet(cmd, 2, &recw);
    MIC_TaskParams* t = F_Task(static_cast<u32>(index));
    u16 st = 0;
    if (t == nullptr) st = MIC_ERR_TASK_ID;
    MIC_Callback cb = reinterpret_cast<MIC_Callback>(cbw);
    MIC_StatusRecord* rec = reinterpret_cast<MIC_StatusRecord*>(recw);
    if (st == 0 && cb == nullptr) st = MIC_ERR_CALLBACK;
    if (st == 0) t->callback = cb;
    if (st == 0 && rec == nullptr) st = MIC_ERR_IMAGE_STATUS;
    if (st == 0) t->image_status = rec;
    MIC_StateMachine* m = nullptr;
    if (st == 0) {
        // The machine is tied to the task here but still has no table, and MICCORE_MachineStep
        // passes over a machine without one. So nothing runs while the parameters are still being
        // fetched and may yet be refused.
        m = MICCORE_MachineGetFree(t);
        if (m == nullptr) st = MIC_ERR_NO_FREE_MACHINE;
    }
    if (st == 0) st = MICUTIL_ImageStartParamsGet(t);
    if (st != 0) {
        if (t != nullptr) {
            if (m != nullptr) {
                MICCORE_MachineReset(m);
                m->table = nullptr;
            }
            // The caller's end still finds its task reserved and idle.
            const u8 reserved = t->reserved;
            // The defaults set below wipe the whole task, so whatever ties it to its caller and
            // its group is saved first and written back afterwards: the reservation, image id,
            // group place, head and plate.
            const u16 id = t->image_id;
            const u8 member = t->group_member, group = t->group, head = t->head_id;
            const u8 plate = t->params.PlateID;
            MICUTIL_TaskParamsDefaultsSet(t, t->index);
            t->reserved = reserved;
            t->image_id = id;
            t->group_member = member;
            t->group = group;
            t->head_id = head;
            t->params.PlateID = plate;
            t->image_status = rec;
            F_StartFailed(t, cb, rec, st, false);
        }
        MSG_Release(cmd);
        return;
    }
    t->command = MIC_CMD_IMAGE;
    t->reserved = 1;
    // Setting the table is what makes the machine ready to step, hence after every check has
    // passed. Media type 12 takes the proof table, and MICCORE_MachineStep also lets such images
    // run only at the head of the task list.
    m->table = t->params.MediaType == 12 ? MICIMAGE_ProofTable : MICIMAGE_ImageTable;
    // The status record belongs to the caller, who may use it from another task, so its flag bit
    // is changed under the record's own semaphore.
    MIC_Sem(&rec->Semaphore, true, "MIC image start");
    rec->Flags |= 1u;
    MIC_Sem(&rec->Semaphore, false, "MIC image start");
    MICUTIL_TaskStateUpdateSend(t);
    MICCORE_ListAppend(t);
    // Group messages that found no taker lie in the group's holding queue, put there by
    // F_StateMsgHandle. The queue is looked at again now that this member has its machine, table
    // and list place and can take an event.
    if (t->group_member != 0) MICUTIL_GroupHoldingQueueCheck(t->group);
    VBS_Printf(MIC_DEBUG, "(Index=%u) Image started [Magic#:%lu, CbPtr:0x%08lX, ImageStsPtr:0x%08lX]\n",
               static_cast<unsigned>(t->index), static_cast<unsigned long>(m->magic),
               static_cast<unsigned long>(cbw & 0xFFFFFFFFu), static_cast<unsigned long>(recw & 0xFFFFFFFFu));
    MSG_Release(cmd);
}

// The check shared by update and cancel. The task pointer is handed out even when a later test
// fails, so the caller can print its index; it is null only for a bad index. A task whose image
// has finished still carries the image command but no machine, and no_machine is the code for that
// case: update answers "not active", cancel "not cancellable".
u16 F_TaskCheck(MSG_Message* cmd, MIC_TaskParams** out, u16 no_machine) {
    UNSIGNED index = 0;
    MSG_CmdParamGet(cmd, 0, &index);
    MIC_TaskParams* t = F_Task(static_cast<u32>(index));
    *out = t;
    if (t == nullptr) return MIC_ERR_TASK_ID;
    if (MICUTIL_TaskIsIdle(t)) return MIC_ERR_NOT_ACTIVE;
    if (t->command != MIC_CMD_IMAGE) return MIC_ERR_NOT_IMAGE;
    if (t->machine == nullptr) return no_machine;
    return 0;
}

// Changes the parameters of a running image. The caller passes a function rather than the data: it
// is run here, in the MIC task, directly on the task's parameters with the caller's tag. The
// overrides are then laid over the result and the whole is verified, so a refusal can come from
// either the function or the verification.
void F_UpdateCmd(MSG_Message* cmd) {
    UNSIGNED apply_word = 0, answer_word = 0, tag = 0;
    MSG_CmdParamGet(cmd, 1, &apply_word);
    MSG_CmdParamGet(cmd, 2, &answer_word);
    MSG_CmdParamGet(cmd, 3, &tag);
    const MIC_ParamsApply apply = reinterpret_cast<MIC_ParamsApply>(apply_word);
    const MIC_CancelAnswer answer = reinterpret_cast<MIC_CancelAnswer>(answer_word);
    MIC_TaskParams* t = nullptr;
    u16 st = F_TaskCheck(cmd, &t, MIC_ERR_NOT_ACTIVE);
    MSG_Release(cmd);
    if (st == 0) {
        // A refused update leaves the image the parameters it runs with.
        static MIC_ImageParams kept;  // the MIC task's alone
        // The copy must be made before apply runs, because apply edits the parameters in place and
        // may refuse after it has changed some of them.
        kept = t->params;
        if (apply != nullptr) st = apply(&t->params, tag);
        if (st == 0) {
            MICUTIL_OverridesApply(&t->params);
            st = MICUTIL_ImageParamImageUpdateVerify(&t->params);
        }
        if (st != 0) {
            // The semaphore lies inside the parameters, so copying the saved set back would also
            // bring back its earlier state. The present one is set aside and restored over the
            // copy.
            const NU_SEMAPHORE own = t->params.Semaphore;
            t->params = kept;
            t->params.Semaphore = own;
        }
    }
    // The machine is told through the queue and by its magic number, so the change reaches it as
    // an ordinary event, in order with the others that wait there.
    if (st == 0) st = MICUTIL_EventPost(t->machine->magic, MIC_EV_PARAMS_UPDATED);
    if (st != 0)
        VBS_Printf(MIC_CUSTOMER, "Parameters Update failed (Index=%lu)\n",
                   static_cast<unsigned long>(t != nullptr ? t->index : 0));
    // A caller that waits for the result hears the refusal itself.
    if (answer != nullptr) {
        answer(st, tag);
        return;
    }
    if (st != 0) F_ReportWithListClass(st);
}

// The caller ended the image at its error (MIC_ImageEndAtCancel): a running
// image is cancelled, unless it is already, and ends when the cancel
// completes; an image that completed meanwhile ends now. A task the flush
// runs on or that is idle has nothing of the image left to end.
void F_EndAtCancelCmd(MSG_Message* cmd) {
    UNSIGNED index = 0;
    MSG_CmdParamGet(cmd, 0, &index);
    MSG_Release(cmd);
    MIC_TaskParams* t = F_Task(static_cast<u32>(index));
    if (t == nullptr || t->command != MIC_CMD_IMAGE) return;
    // An image command without a machine is an image that finished: MICCORE_CommandFinish takes
    // the machine away and leaves the command. No cancel could complete for it, so it is ended on
    // the spot.
    if (t->machine == nullptr) {
        const u16 st = MICAPI_ImageEnd(t->index, true);
        if (st != 0) F_ReportWithListClass(st);
        return;
    }
    // The mark goes on before the cancel, and also on an image that is already being cancelled.
    // MICCORE_CommandFinish reads it when the machine reaches its exit and then ends the image
    // itself.
    t->end_at_finish = 1;
    if (!MICUTIL_TaskIsCancelled(t)) MICCORE_TaskCancel(t);
}

// A nonzero parameter 1 asks for the image to be ended as well, and F_EndAtCancelCmd then takes
// over the command and releases it. Otherwise parameters 2 and 3 carry an optional answer function
// and its tag. The answer says only whether the cancel was accepted; the image itself ends later,
// when its table has run to the exit.
void F_CancelCmd(MSG_Message* cmd) {
    UNSIGNED end = 0;
    MSG_CmdParamGet(cmd, 1, &end);
    if (end != 0) {
        F_EndAtCancelCmd(cmd);
        return;
    }
    UNSIGNED answer_word = 0, tag = 0;
    MSG_CmdParamGet(cmd, 2, &answer_word);
    MSG_CmdParamGet(cmd, 3, &tag);
    const MIC_CancelAnswer answer = reinterpret_cast<MIC_CancelAnswer>(answer_word);
    MIC_TaskParams* t = nullptr;
    u16 st = F_TaskCheck(cmd, &t, MIC_ERR_NOT_CANCELLABLE);
    if (st == 0) MICCORE_TaskCancel(t);
    MSG_Release(cmd);
    // A caller that waits for the result hears the refusal itself: nothing
    // failed beyond its request.
    if (st != 0)
        VBS_Printf(MIC_CUSTOMER, "(Index=%lu) Cancel failed\n", static_cast<unsigned long>(t != nullptr ? t->index : 0));
    if (answer != nullptr) {
        answer(st, tag);
        return;
    }
    if (st != 0) F_ReportWithListClass(st);
}

// The callback and status record a flush start command carries.
void F_FlushCaller(MSG_Message* cmd, MIC_Callback* cb, MIC_StatusRecord** rec) {
    UNSIGNED cbw = 0, recw = 0;
    MSG_CmdParamGet(cmd, 1, &cbw);
    MSG_CmdParamGet(cmd, 2, &recw);
    *cb = reinterpret_cast<MIC_Callback>(cbw);
    *rec = reinterpret_cast<MIC_StatusRecord*>(recw);
}

// A delayed flush that gives way to a newer one: its caller, when another,
// joins the newer caller's flush; when none more can join it hears a refusal.
void F_FlushCallerJoin(MSG_Message* delayed, MSG_Message* newer) {
    MIC_Callback cb = nullptr, newer_cb = nullptr;
    MIC_StatusRecord *rec = nullptr, *newer_rec = nullptr;
    F_FlushCaller(delayed, &cb, &rec);
    F_FlushCaller(newer, &newer_cb, &newer_rec);
    // Callers are told apart by their status record. The same record in both commands means the
    // same caller asking again, who is served by the newer command and needs no place among the
    // joined callers.
    if (rec == newer_rec || MICUTIL_FlushCallerJoin(cb, rec)) return;
    VBS_Printf(MIC_CUSTOMER, "Flush currently running for too many callers, delayed flush refused\n");
    // A flush runs on task 0, so that is the index the refused caller's callback is given.
    F_StartFailed(&MIC.task[0], cb, rec, MIC_ERR_BUSY, true);
}

// Cancels the running images, settles an older delayed flush, and then goes one of three ways: the
// command is kept in MIC.delayed_flush while a machine still has to end, it takes over a flush
// that already runs, or it starts a new one on task 0. A kept command comes back through the queue
// from F_DelayedFlushCheck and runs through this routine again from the top.
void F_FlushStartCmd(MSG_Message* cmd) {
    // A load that waits behind the drum's plate (whoever asked for it: the
    // console, the workstation) is taken back, its caller told: the flush's
    // own media steps would otherwise wait behind it for ever.
    MIC_Server.waiting_loads_cancel();
    bool wait = false;
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_TaskParams* t = &MIC.task[n];
        if (MICUTIL_TaskIsIdle(t) || t->command == MIC_CMD_FLUSH) continue;
        if (t->machine == nullptr) {
            // An image that finished and that its caller has not ended yet:
            // the caller still reports it complete and ends it itself, or the
            // flush's end does. It keeps its task meanwhile, so that nothing
            // else takes the task while the caller holds the image; only the
            // task the flush runs on is taken from it, and its caller's
            // record is left showing the image complete.
            if (n == 0) MICAPI_ImageEnd(n, false);
        } else {
            // An image already cancelled is not cancelled a second time, but it still has a
            // machine and so still makes the flush wait. A cancel that fails is reported and the
            // flush waits all the same.
            if (!MICUTIL_TaskIsCancelled(t)) {
                const u16 st = MIC_ImageCancel(n);
                if (st != 0) {
                    VBS_Printf(MIC_CUSTOMER, "Problems with the flush setup!\n");
                    F_Warn(st);
                }
            }
            wait = true;
        }
    }
    if (MIC.delayed_flush != nullptr) {
        VBS_Printf(MIC_EXPERT, "Releasing delayed flush, since new flush cmd arrived\n");
        // Its caller, when another, hears the end of the flush that runs.
        F_FlushCallerJoin(MIC.delayed_flush, cmd);
        // One delayed flush is kept at a time. The older command has handed its caller on and is
        // released here, which frees the place for the new command below.
        MSG_Release(MIC.delayed_flush);
        MIC.delayed_flush = nullptr;
    }
    if (wait) {
        VBS_Printf(MIC_EXPERT, "Delayed flush while images are cancelling/flush ending\n");
        // The command now belongs to MIC.delayed_flush and must not be released here;
        // F_DelayedFlushCheck sends this same message again.
        MIC.delayed_flush = cmd;
        return;
    }
    UNSIGNED p0 = 0, cbw = 0, recw = 0;
    MSG_CmdParamGet(cmd, 0, &p0);
    MSG_CmdParamGet(cmd, 1, &cbw);
    MSG_CmdParamGet(cmd, 2, &recw);
    MIC_Callback cb = reinterpret_cast<MIC_Callback>(cbw);
    MIC_StatusRecord* rec = reinterpret_cast<MIC_StatusRecord*>(recw);
    MIC_TaskParams* t0 = &MIC.task[0];
    // The first fault in the order task, callback, record gives the code. A flush is accepted only
    // for task 0.
    u16 st = p0 != 0 ? MIC_ERR_TASK_ID : cb == nullptr ? MIC_ERR_CALLBACK : rec == nullptr ? MIC_ERR_FLUSH_STATUS : 0;
    // A flush that still has its machine is not started again. Its steps carry on, and only the
    // callback and record that hear its end change to the new caller's.
    if (st == 0 && t0->command == MIC_CMD_FLUSH && t0->machine != nullptr) {
        MIC_StatusRecord* old = t0->flush_status;
        // The caller it is taken from (the console's flush, when the
        // workstation's comes, or the other way round) must still hear its
        // end: it joins. The same caller asking again only carries on.
        if (old != nullptr && old != rec && !MICUTIL_FlushCallerJoin(t0->callback, old)) {
            VBS_Printf(MIC_CUSTOMER, "Flush currently running for too many callers, new flush refused\n");
            F_StartFailed(t0, cb, rec, MIC_ERR_BUSY, true);
            MSG_Release(cmd);
            return;
        }
        VBS_Printf(MIC_EXPERT, "Flush currently running, hijacked by new flush\n");
        // The new caller's record knows nothing of the steps already done, so it is given the
        // status the flush has reached by now. A caller asking again with the same record has it
        // already.
        if (old != nullptr && old != rec) MICUTIL_FlushStatusSet(rec, old->Status, old->GuiStatus);
        // The new caller may have been waiting among the joined ones. It is now reached through
        // the task's own callback and record, so it leaves that list rather than stand in both.
        MICUTIL_FlushCallerLeave(rec);
        t0->flush_status = rec;
        t0->callback = cb;
        MSG_Release(cmd);
        return;
    }
    MIC_StateMachine* m = nullptr;
    if (st == 0) {
        VBS_Printf(MIC_EXPERT, "Flush being started\n");
        // Callers of an earlier flush that heard its end are not this one's.
        MICUTIL_FlushCallersEndedForget();
        MICUTIL_FlushCallerLeave(rec);
        t0->callback = cb;
        t0->flush_status = rec;
        m = MICCORE_MachineGetFree(t0);
        if (m == nullptr) st = MIC_ERR_NO_FREE_MACHINE;
    }
    if (st == 0) st = MICUTIL_FlushParamsVerify(&t0->params);
    if (st != 0) {
        // The machine may have been claimed before the parameters were refused. Clearing its table
        // leaves it free for the next start.
        if (m != nullptr) {
            MICCORE_MachineReset(m);
            m->table = nullptr;
        }
        if (p0 == 0) {
            MICUTIL_TaskParamsDefaultsSet(t0, 0);
            F_StartFailed(t0, cb, rec, st, true);
            // Callers whose delayed flush gave way to this one hear it too.
            MICUTIL_FlushCallersFail(st);
        }
        MSG_Release(cmd);
        return;
    }
    // Unlike an image, the flush is not put in the task list. MICCORE_CommandFinish matches this:
    // it takes images out of the list and leaves the list alone for a flush.
    t0->command = MIC_CMD_FLUSH;
    t0->reserved = 1;
    m->table = MICIMAGE_FlushTable;
    MICUTIL_TaskStateUpdateSend(t0);
    VBS_Printf(MIC_DEBUG, "(Index=%u) Flush started [Magic#:%lu, Callback:0x%08lX, FlushInfo:0x%08lX] \n", 0u,
               static_cast<unsigned long>(m->magic), static_cast<unsigned long>(cbw & 0xFFFFFFFFu),
               static_cast<unsigned long>(recw & 0xFFFFFFFFu));
    MSG_Release(cmd);
}

// Sends the delayed flush back to the queue in two cases: no machine is left, so it can start, or
// a machine runs that is not cancelled, which F_FlushStartCmd must deal with first. With two
// images both cancelled, any is true and live is false, so it goes on waiting; once both machines
// are gone, any is false and it is sent.
void F_DelayedFlushCheck(void) {
    if (MIC.delayed_flush == nullptr) return;
    bool any = false, live = false;
    for (u8 n = 0; n < MIC.tasks; ++n) {
        const MIC_TaskParams* t = &MIC.task[n];
        if (t->machine == nullptr) continue;
        any = true;
        if (!MICUTIL_TaskIsCancelled(t)) live = true;
    }
    if (live || !any) {
        MSG_Message* m = MIC.delayed_flush;
        // Emptied before the command comes round again, or F_FlushStartCmd would find the command
        // as its own predecessor and release it while still working on it.
        MIC.delayed_flush = nullptr;
        if (MICUTIL_QueueSend(m) != 0) MIC_Fatal(MIC_ERR_FATAL, "F_DelayedFlushCheck");
    }
}

// ---- State messages ---------------------------------------------------------------

void F_Lookup(MSG_Message* msg, MIC_StateMachine** m, MIC_TaskParams** t, u16* st) {
    // Parameter 0 of a state message is the machine's magic number, kept in 8 bits. An unknown
    // number gives MIC_ERR_MAGIC, which F_Late reads as a machine that has ended; m and t are
    // usable only when st comes back 0.
    UNSIGNED magic = 0;
    MSG_StateParamGet(msg, 0, &magic);
    *m = MICCORE_MachineByMagic(static_cast<u8>(magic));
    *t = nullptr;
    *st = 0;
    if (*m == nullptr) *st = MIC_ERR_MAGIC;
    else {
        *t = MICCORE_TaskByMachine(*m);
        if (*t == nullptr) *st = MIC_ERR_NO_MACHINE;
    }
}

// A progress report (an event or a state) of a request whose machine has
// ended meanwhile: the image was cancelled while a server still worked for
// it (its pre-unload, say), and what the server reports concerns nobody now.
bool F_Late(u16 st) {
    if (st != MIC_ERR_MAGIC) return false;
    VBS_Printf(MIC_DEBUG, "Report of a request whose state machine has ended: ignored\n");
    return true;
}

// Takes in one state message and records what it says in the machine; the move to another entry is
// left to MICCORE_StepAll afterwards. The message is released at the end, except on the two early
// returns, where it has gone back into the queue or into a group's holding queue and is owned
// there.
void F_StateMsgHandle(MSG_Message* msg) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    UNSIGNED p0 = 0, p1 = 0, p2 = 0;
    MSG_StateParamGet(msg, 0, &p0);
    MSG_StateParamGet(msg, 1, &p1);
    MSG_StateParamGet(msg, 2, &p2);
    MIC_StateMachine* m = nullptr;
    MIC_TaskParams* t = nullptr;
    u16 st = 0;
    switch (code) {
        case MIC_MSG_EVENT: {
            F_Lookup(msg, &m, &t, &st);
            VBS_Printf(MIC_DEBUG, "(Index=%s%lu) Received EVENT msg [Magic#:%lu, Events:0x%08lx]\n", st != 0 ? "??" : "",
                       static_cast<unsigned long>(t != nullptr ? t->index : 0), static_cast<unsigned long>(p0),
                       static_cast<unsigned long>(p1));
            if (F_Late(st)) break;
            if (st != 0) {
                VBS_Printf(MIC_SERVICE, "Received a EVENT msg that could not be processed!\n");
                F_Warn(st);
                break;
            }
            // Events are added up, and stepping to another entry does not clear them. One that
            // arrives before its entry is reached is therefore still there when that entry waits
            // for it. The bits are stored before the handler runs, so the handler sees them in the
            // machine too.
            m->events |= static_cast<u32>(p1);
            if (t->command == MIC_CMD_FLUSH) MICSTAT_FlushEventsHandle(t, static_cast<u32>(p1));
            else if (t->command == MIC_CMD_IMAGE) MICSTAT_ImageEventsHandle(t, static_cast<u32>(p1));
            else F_Warn(MIC_ERR_COMMAND_ID);
            break;
        }
        case MIC_MSG_STATE: {
            F_Lookup(msg, &m, &t, &st);
            VBS_Printf(MIC_DEBUG, "(Index=%s%lu) Received STATE msg [Magic#:%lu, State:0x%08lx]\n", st != 0 ? "??" : "",
                       static_cast<unsigned long>(t != nullptr ? t->index : 0), static_cast<unsigned long>(p0),
                       static_cast<unsigned long>(p2));
            if (F_Late(st)) break;
            if (st != 0) {
                VBS_Printf(MIC_SERVICE, "Received a STATE msg that could not be processed!\n");
                F_Warn(st);
                break;
            }
            // The value stands in parameter 2; F_CbPost fills parameter 1 of a state message with
            // 0.
            if (t->command == MIC_CMD_FLUSH) MICSTAT_FlushStateHandle(t, static_cast<u16>(p2));
            else if (t->command == MIC_CMD_IMAGE) MICSTAT_ImageStateHandle(t, static_cast<u16>(p2));
            else F_Warn(MIC_ERR_COMMAND_ID);
            break;
        }
        case MIC_MSG_ERROR: {
            m = MICCORE_MachineByMagic(static_cast<u8>(p0));
            // On a conditional step the routine's answer in state_result chooses the branch. An
            // error stored there now would be taken for that answer, so the message goes round the
            // queue until the machine has moved on. The return leaves out the release because the
            // queue holds the message again.
            if (m != nullptr && m->current != nullptr && m->current->conditional != 0) {
                VBS_Printf(MIC_EXPERT, "Received a ERROR msg on a conditional step, requeuing\n");
                if (MICUTIL_QueueSend(msg) != 0) MIC_Fatal(MIC_ERR_FATAL, "MIC requeue");
                return;
            }
            F_Lookup(msg, &m, &t, &st);
            VBS_Printf(MIC_DEBUG, "(Index=%s%lu) Received ERROR msg [Magic#:%lu, ErrorCode:%lu]\n", st != 0 ? "??" : "",
                       static_cast<unsigned long>(t != nullptr ? t->index : 0), static_cast<unsigned long>(p0),
                       static_cast<unsigned long>(p1));
            if (st != 0) {
                VBS_Printf(MIC_SERVICE, "Received a ERROR msg that could not be processed!\n");
                F_Warn(st);
                break;
            }
            // Both fields keep the first error they get. final_result lasts to the end of the
            // command, while state_result is cleared at each new entry and sends the machine along
            // next_result. With error 7 and then 9 on one entry, both stay 7; had an entry passed
            // in between, state_result would be 9 and final_result still 7.
            if (m->final_result == 0) m->final_result = static_cast<u16>(p1);
            if (m->state_result == 0) m->state_result = static_cast<u16>(p1);
            // A cancelled image's plot that ends by an abort (the console's
            // `plot reset` under the cancel) ended as the cancel asked: no
            // failure the caller must hear of.
            if (MICUTIL_TaskIsCancelled(t) && p1 != MPC_ERR_ABORTED) F_Warn(static_cast<u16>(p1));
            break;
        }
        // Nothing to do for the message itself: its arrival gives the task another pass, in which
        // each machine may move one entry further.
        case MIC_MSG_WAKEUP: VBS_Printf(MIC_DEBUG, "Received WAKEUP msg\n"); break;
        case MIC_MSG_GROUP: {
            VBS_Printf(MIC_DEBUG, "(Group index=%lu) Received GROUP msg [Events:0x%08lx, Action:%lu]\n",
                       static_cast<unsigned long>(p0), static_cast<unsigned long>(p1), static_cast<unsigned long>(p2));
            // Compared at full width, before the casts to u8 below: a group index of 256 would
            // otherwise turn into group 0.
            if (p0 >= MIC.groups) {
                F_Warn(MIC_ERR_GROUP_INDEX);
                break;
            }
            u8 delivered = 0;
            if (p2 == MIC_GROUP_ALL) delivered = MICSTAT_GroupEventAll(static_cast<u8>(p0), static_cast<u32>(p1));
            else if (p2 == MIC_GROUP_NEXT) delivered = MICSTAT_GroupEventNext(static_cast<u8>(p0), static_cast<u32>(p1));
            else {
                F_Warn(MIC_ERR_COMMAND_ID);
                break;
            }
            // No member could take the events yet. The message is kept whole for the group and
            // looked at again when a member's image starts.
            if (delivered == 0) {
                MICUTIL_GroupHoldingQueueAdd(static_cast<u8>(p0), msg);
                return;
            }
            break;
        }
        default:
            VBS_Printf(MIC_SERVICE, "Received INVALID msg\n");
            F_Warn(MIC_ERR_STATE_TYPE);
            break;
    }
    MSG_Release(msg);
}

// Turns the marker in a table entry into the entry to go to. Next and previous are counted from
// the current entry. Any other marker is a routine searched for from the top of the table, so a
// jump may go backwards, and where a routine is listed twice the first one is taken. Null means
// there is no such entry, and the caller treats that as fatal.
const MIC_StateEntry* F_NextFind(const MIC_StateMachine* m, MIC_StateRoutine marker) {
    if (marker == nullptr) return nullptr;
    if (marker == MICIMAGE_StateNext) return m->current + 1;
    if (marker == MICIMAGE_StatePrev) return m->current - 1;
    if (marker == MICIMAGE_UnloadDone) {
        // Only a blueline image of a sequential group hands the drum on.
        const MIC_TaskParams* t = MICCORE_TaskByMachine(m);
        // After an unload the next entry depends on the image: the conditions here lead to the
        // post-unload step, everything else goes straight to the exit. The marker is replaced by a
        // real routine and then searched for like the others.
        const bool hand_on = t != nullptr && MICUTIL_TaskIsBlueline(t) && t->group_member != 0 &&
                             MIC.group[t->group].simultaneous == 0;
        marker = hand_on ? MICIMAGE_PostUnload : MICIMAGE_Exit;
    }
    for (const MIC_StateEntry* e = m->table; e->name != nullptr; ++e)
        if (e->routine == marker) return e;
    return nullptr;
}

}  // namespace

// ---- Machines and the task list ---------------------------------------------------

void MICCORE_MachineReset(MIC_StateMachine* m) {
    // Leaves the magic number and the semaphore alone. That matters for a rescheduled image, which
    // keeps its machine and goes on receiving reports under the same number. The cleared table
    // marks the machine as having no work.
    if (m == nullptr) MIC_Fatal(MIC_ERR_MACHINE_PTR, "F_StateMachineReset");
    m->current = nullptr;
    m->events = 0;
    m->table = nullptr;
    m->state_result = 0;
    m->final_result = 0;
    m->suspend_id = 0;
    m->suspend_event = 0;
    m->plot_running = 0;
    m->rescheduled = 0;
    MICUTIL_MediaFlagsReset(m->flags);
}

// Finds a machine, gives it a fresh magic number and ties it to the task; null when none is free.
// The caller still has to set the table before the machine can step.
MIC_StateMachine* MICCORE_MachineGetFree(MIC_TaskParams* t) {
    VBS_Printf(MIC_DEBUG, "State machine get free\n");
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_StateMachine* m = &MIC.machine[n];
        if (m->table != nullptr) continue;
        bool claimed = false;
        // An empty table is not enough to call a machine free: between the claim and the setting
        // of its table it already belongs to a task.
        for (u8 k = 0; k < MIC.tasks; ++k) claimed = claimed || MIC.task[k].machine == m;
        if (claimed) continue;
        MICCORE_MachineReset(m);
        // The counter has 8 bits and wraps from 255 to 0, so after many images it can meet the
        // number of a machine that is still at work. If 0 is still held, 1 is tried next. Two live
        // machines with one number would receive each other's reports.
        for (;;) {
            bool used = false;
            for (u8 k = 0; k < MIC.tasks; ++k)
                if (MIC.task[k].machine != nullptr && MIC.task[k].machine->magic == MIC.magic) used = true;
            if (!used) break;
            VBS_Printf(MIC_EXPERT, "Magic number being used - finding a new one\n");
            MIC.magic = static_cast<u8>(MIC.magic + 1);
        }
        m->magic = MIC.magic;
        // Moving the counter on at once keeps the next machine from getting the same number, so a
        // late report for this one finds no machine instead of a newer image's.
        MIC.magic = static_cast<u8>(MIC.magic + 1);
        t->machine = m;
        return m;
    }
    return nullptr;
}

// Searches by way of the tasks, not the machine array. A machine that was given back keeps its old
// number but is no longer reached by it.
MIC_StateMachine* MICCORE_MachineByMagic(u8 magic) {
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_TaskParams* t = &MIC.task[n];
        if (t->machine != nullptr && t->machine->magic == magic) return t->machine;
    }
    return nullptr;
}

// Needs a real machine: a null pointer would match the first task that has none.
MIC_TaskParams* MICCORE_TaskByMachine(const MIC_StateMachine* m) {
    for (u8 n = 0; n < MIC.tasks; ++n)
        if (MIC.task[n].machine == m) return &MIC.task[n];
    return nullptr;
}

// The list holds the images in the order they were started. The task must not be in it already,
// since both its links are overwritten.
void MICCORE_ListAppend(MIC_TaskParams* t) {
    t->next = nullptr;
    t->prev = MIC.tail;
    if (MIC.tail != nullptr) MIC.tail->next = t;
    MIC.tail = t;
    if (MIC.head == nullptr) MIC.head = t;
}

// Takes a task out from any place in the list, checking before each write that the neighbour, or
// the head or tail, really points back at it. For a list of one, both ends are reached here and
// head and tail become null. The links are cleared last, as MICCORE_MachineStep reads prev to see
// whether something stands in front.
void MICCORE_ListRemove(MIC_TaskParams* t) {
    if (MIC.head == nullptr || MIC.tail == nullptr) MIC_Fatal(MIC_ERR_FATAL, "Remove from TaskParamList H==NULL || T==NULL");
    if (t->prev == nullptr) {
        if (MIC.head != t) MIC_Fatal(MIC_ERR_FATAL, "Remove from TaskParams list invalid Head");
        MIC.head = t->next;
    } else {
        if (t->prev->next != t) MIC_Fatal(MIC_ERR_FATAL, "Remove from TaskParams list invalid head struct");
        t->prev->next = t->next;
    }
    if (t->next == nullptr) {
        if (MIC.tail != t) MIC_Fatal(MIC_ERR_FATAL, "Remove from TaskParams list invalid Tail");
        MIC.tail = t->prev;
    } else {
        if (t->next->prev != t) MIC_Fatal(MIC_ERR_FATAL, "Remove from TaskParams list invalid tail struct");
        t->next->prev = t->prev;
    }
    t->next = t->prev = nullptr;
}

void MICCORE_ListSwap(MIC_TaskParams* a, MIC_TaskParams* b) {
    if (a == nullptr) MIC_Fatal(MIC_ERR_FATAL, "Swap, TaskParam is not valid");
    if (b == nullptr) MIC_Fatal(MIC_ERR_FATAL, "Swap, TaskParam1 is not valid");
    if (a == b) return;
    // Rebuild the list with the two exchanged: simple and right for neighbours.
    MIC_TaskParams* order[99];
    u32 n = 0;
    for (MIC_TaskParams* p = MIC.head; p != nullptr && n < 99; p = p->next) order[n++] = p;
    // With the order A, B, C, D and a swap of B and C, the array becomes A, C, B, D. The order is
    // copied out first because appending rewrites the very links that the walk follows. The array
    // has room for 99 tasks, which the list must not exceed.
    for (u32 i = 0; i < n; ++i) order[i] = order[i] == a ? b : order[i] == b ? a : order[i];
    MIC.head = MIC.tail = nullptr;
    for (u32 i = 0; i < n; ++i) MICCORE_ListAppend(order[i]);
}

// Brings tasks, groups, machines and list to their starting state before the first message is
// taken. Held group messages are forgotten without a release, so a call while some are held would
// lose them.
void MICCORE_Reset(void) {
    for (u8 g = 0; g < MIC.groups; ++g) {
        for (MSG_Message*& h : MIC.group[g].holding) h = nullptr;
        MICUTIL_GroupReset(g);
    }
    for (u8 n = 0; n < MIC.tasks; ++n)
        if (MICUTIL_TaskParamsDefaultsSet(&MIC.task[n], n) != 0) MIC_Fatal(MIC_ERR_FATAL, "MICCORE_MainTask init");
    for (u8 n = 0; n < MIC.tasks; ++n) MICCORE_MachineReset(&MIC.machine[n]);
    MIC.head = MIC.tail = nullptr;
}

// ---- The engine ---------------------------------------------------------------------

void MICCORE_TaskCancel(MIC_TaskParams* t) {
    // The task must have a machine, which its callers check first. The cancel only sets the event
    // and lets the handler act on it: the machine goes on through its table, and
    // MICCORE_CommandFinish later reads the same bit to count the image as cancelled. The group is
    // marked as well.
    t->machine->events |= MIC_EV_CANCEL;
    MICSTAT_ImageEventsHandle(t, MIC_EV_CANCEL);
    if (t->group_member != 0) MIC.group[t->group].cancelled = 1;
}

// Called when a machine comes to its exit entry. A rescheduled image keeps its machine and starts
// its table over; otherwise the machine is given up and the caller's record shows the end. A
// finished image keeps its command, so a task with the image command and no machine means
// "finished, not yet ended by its caller".
void MICCORE_CommandFinish(MIC_TaskParams* t, u16 result) {
    MIC_StateMachine* m = t->machine;
    if (m->rescheduled != 0) {
        // The reset clears the media flags, but what lies loaded in the machine is still there for
        // the new run. So the four loaded flags and the table are carried across, while the
        // running flags, events and results start afresh. With current at null, the next step
        // enters the first entry.
        const MIC_MediaFlags keep = *m->flags;
        const MIC_StateEntry* table = m->table;
        MICCORE_MachineReset(m);
        m->table = table;
        m->flags->media_loaded = keep.media_loaded;
        m->flags->donor_loaded = keep.donor_loaded;
        m->flags->receiver_loaded = keep.receiver_loaded;
        m->flags->carrier_loaded = keep.carrier_loaded;
        MICUTIL_ImageStatusSet(t->image_status, MIC_IMAGE_STARTING, 64);
        MICUTIL_TaskStateUpdateSend(t);
        return;
    }
    // Read before the reset, which clears the events. The statistics below put an error first: a
    // cancelled image with an error counts as 1, without one as 2, a test plot as 3 and any other
    // success as 0.
    const bool cancelled = (m->events & MIC_EV_CANCEL) != 0;
    MICCORE_MachineReset(m);
    t->machine = nullptr;
    if (t->command == MIC_CMD_FLUSH) {
        MICUTIL_FlushStatusSet(t->flush_status, MIC_FLUSH_COMPLETE, 352);
        MICUTIL_TaskStateUpdateSend(t);
    } else if (t->command == MIC_CMD_IMAGE) {
        // A cancelled image that ends without an error was not a success.
        MICUTIL_ImageStatsUpdate(result != 0 ? 1 : cancelled ? 2 : t->params.TestPlot != 0 ? 3 : 0);
        MICUTIL_ImageStatusSet(t->image_status, MIC_IMAGE_COMPLETE, 16);
        MICUTIL_TaskStateUpdateSend(t);
        // A proof waiting directly behind this image now has no predecessor if this one was at the
        // head, and may start to step.
        MICCORE_ListRemove(t);
        // Its caller ended it already: no end is to come but this one.
        if (t->end_at_finish != 0) {
            VBS_Printf(MIC_CUSTOMER, "(Index=%lu) Cancel complete, image ended by its caller\n",
                       static_cast<unsigned long>(t->index));
            const u16 st = MICAPI_ImageEnd(t->index, true);
            if (st != 0) F_ReportWithListClass(st);
            // A group its caller ended meanwhile ends with its last image.
            for (u8 g = 0; g < MIC.groups; ++g) {
                const MIC_Group& gr = MIC.group[g];
                bool lists = false, running = false;
                // A group is ended here only if its end is pending, it lists this task, and none
                // of its tasks still has an image, finished ones included. A flush on one of its
                // tasks does not count, since task 0 may have been taken over for it.
                for (u8 i = 0; i < gr.count; ++i) {
                    const MIC_TaskParams* m = &MIC.task[gr.list[i].task];
                    lists = lists || gr.list[i].task == t->index;
                    running = running || (!MICUTIL_TaskIsIdle(m) && m->command != MIC_CMD_FLUSH);
                }
                if (gr.end_pending == 0 || !lists || running) continue;
                const u16 ended = MIC_GroupEnd(g);
                if (ended != 0) F_ReportWithListClass(ended);
            }
        }
    } else {
        MIC_Fatal(ERR_ParamErrorCreate(MIC_ERR_SOFTWARE, "Invalid command ID in CommandFinish"), "MIC F_CommandFinish");
    }
}

// Moves one machine by at most one entry and returns 1 if it moved. A machine without a current
// entry goes into the first of its table; one with a current entry stays until a result or its
// awaited events are there. An entry whose wait is met already still needs a further call, which
// the wakeup message brings about.
u8 MICCORE_MachineStep(MIC_TaskParams* t) {
    MIC_StateMachine* m = t->machine;
    if (m == nullptr || m->table == nullptr) return 0;
    // Proofs run one at a time: such an image holds still while any image started earlier is in
    // the list. Images of other media types do not wait here.
    if (t->params.MediaType == 12 && t->command == MIC_CMD_IMAGE && t->prev != nullptr) return 0;
    const MIC_StateEntry* next = nullptr;
    if (m->current == nullptr) {
        next = m->table;
    } else {
        const MIC_StateEntry* c = m->current;
        MIC_StateRoutine marker = nullptr;
        bool stay = false;
        // A result goes before any event, then wait_b, then wait_a. Every bit of a mask must be
        // there: a wait for 0x300000 is not met by 0x100000 alone. A wait_b of 0 means there is no
        // second wait, whereas a wait_a of 0 is met at once, so the entry is left on the next
        // pass.
        if (m->state_result != 0) marker = c->next_result;
        else if (c->wait_b != 0 && (m->events & c->wait_b) == c->wait_b) marker = c->next_b;
        else if ((m->events & c->wait_a) == c->wait_a) marker = c->next_a;
        else stay = true;
        if (stay) return 0;
        next = F_NextFind(m, marker);
        if (next == nullptr) MIC_Fatal(MIC_ERR_FATAL, "Could not find next state in state machine");
    }
    VBS_Printf(MIC_SERVICE, "(Index=%u) State: %s\n", static_cast<unsigned>(t->index), next->name);
    // The exit is a mark and its routine is not run. After the finish the machine may belong to no
    // one, so the task is asked for it again instead of using m.
    if (next->routine == MICIMAGE_Exit) {
        MICCORE_CommandFinish(t, m->final_result);
        // A rescheduled machine starts over for its new image at once.
        return t->machine != nullptr ? 1 : 0;
    }
    m->current = next;
    // Held while the routine runs, so that a server answering from its own task cannot change the
    // running and loaded flags in the middle of it. MICCORE_Callback takes the same semaphore,
    // unless it is called from within this routine.
    MIC_Sem(&m->semaphore, true, "MIC -> F_StateMachineProcess semaphore fun");
    m->state_result = 0;
    const u16 answer = next->routine(next->argument, t);
    // An answer other than 0 is acted on in the next pass, where it leads to next_result.
    m->state_result = answer;
    MIC_Sem(&m->semaphore, false, "MIC -> F_StateMachineProcess semaphore fun");
    // A false condition is an answer that picks a branch, not a failure, and stays out of the
    // final result. The first real error becomes the command's result; later ones can only be
    // reported as warnings.
    if (answer != 0 && answer != MIC_ERR_COND_FALSE) {
        if (m->final_result == 0) m->final_result = answer;
        else F_Warn(answer);
    }
    return 1;
}

namespace {
// The plate on the drum is an image's that has ended (complete, or failed)
// and stays there until its caller's end or eject has it taken off.
bool F_DrumHeldByEndedImage(const MIC_TaskParams* t) {
    for (u8 n = 0; n < MIC.tasks; ++n) {
        const MIC_TaskParams* p = &MIC.task[n];
        // Only a task that still has its machine and a loaded plate can hold the drum. The asking
        // task is left out, as it cannot wait for itself.
        if (p == t || MICUTIL_TaskIsIdle(p) || p->machine == nullptr || p->machine->flags->media_loaded == 0)
            continue;
        const MIC_StatusRecord* r = p->image_status;
        if (r == nullptr || r->Status == MIC_IMAGE_COMPLETE || r->Status == MIC_IMAGE_ERROR) return true;
    }
    return false;
}

// An image whose load has started but whose plate must wait for a drum an
// ended image's plate still holds waits as long as that image's caller
// likes: it shows "Plate wait" (48/64) meanwhile rather than the progress
// of a load that stands still, and what its load reported once the drum is
// free again. 1 while one shows it.
u8 F_DrumWaitersShow(void) {
    u8 shown = 0;
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_TaskParams* t = &MIC.task[n];
        MIC_StateMachine* m = t->machine;
        MIC_StatusRecord* r = t->image_status;
        // A task that no longer runs an image has no status to give back, so a remembered one must
        // not pass on to the next image.
        if (MICUTIL_TaskIsIdle(t) || m == nullptr || r == nullptr || t->command != MIC_CMD_IMAGE) {
            t->drum_wait_gui = 0;
            continue;
        }
        const bool waits = m->current != nullptr && m->current->routine == MICIMAGE_Load &&
                           m->flags->media_load_running != 0 && m->flags->media_loaded == 0 &&
                           F_DrumHeldByEndedImage(t);
        // The status shown so far is remembered and replaced by 64. drum_wait_gui is also the mark
        // that the wait is being shown, with 0 for not shown. An image at 128, for example, shows
        // 64 during the wait and 128 again afterwards.
        if (waits && t->drum_wait_gui == 0 && r->Status == MIC_IMAGE_STARTING && r->GuiStatus != 64) {
            VBS_Printf(MIC_SERVICE, "(Index=%lu) Waiting for the drum's plate, kept for its image's end\n",
                       static_cast<unsigned long>(t->index));
            t->drum_wait_gui = r->GuiStatus;
            MICUTIL_ImageStatusSet(r, MIC_IMAGE_STARTING, 64);
            MICUTIL_TaskStateUpdateSend(t);
        } else if (!waits && t->drum_wait_gui != 0 && r->Status != MIC_IMAGE_SUSPENDED) {
            // Given back only if the record still shows the wait. A status written in the meantime
            // is newer than the remembered one and stays. A suspended image is left alone by the
            // test above, so its remembered status lasts until it is no longer suspended.
            if (r->Status == MIC_IMAGE_STARTING && r->GuiStatus == 64) {
                MICUTIL_ImageStatusSet(r, MIC_IMAGE_STARTING, t->drum_wait_gui);
                MICUTIL_TaskStateUpdateSend(t);
            }
            t->drum_wait_gui = 0;
        }
        if (t->drum_wait_gui != 0) shown = 1;
    }
    return shown;
}
}  // namespace

// Sets the plate-free event for each image in its plate wait whose wait is over. The answer is 1
// while an image still waits, there or for the drum, and tells MICCORE_MainTask to look again
// after a few ticks instead of sleeping until a message comes.
u8 MICCORE_PlateWaitersWake(void) {
    u8 waiting = F_DrumWaitersShow();
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_TaskParams* t = &MIC.task[n];
        MIC_StateMachine* m = t->machine;
        // An image that already has the event needs no second one and is not counted as waiting:
        // its next step will move it on.
        if (MICUTIL_TaskIsIdle(t) || m == nullptr || m->current == nullptr ||
            m->current->routine != MICIMAGE_PlateWait || (m->events & MIC_EV_PLATE_FREE) != 0)
            continue;
        if (MICIMAGE_PlateWaiting(t)) {
            waiting = 1;
            continue;
        }
        MIC_Sem(&m->semaphore, true, "MICCORE_PlateWaitersWake");
        m->events |= MIC_EV_PLATE_FREE;
        MIC_Sem(&m->semaphore, false, "MICCORE_PlateWaitersWake");
    }
    return waiting;
}

// Gives each active machine one step in task order, so that no image runs through several entries
// while the others stand still.
u8 MICCORE_StepAll(void) {
    u8 moved = 0;
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_TaskParams* t = &MIC.task[n];
        if (MICUTIL_TaskIsIdle(t) || t->machine == nullptr) continue;
        if (MICCORE_MachineStep(t) != 0) moved = 1;
    }
    return moved;
}

// One pass of the task. It also works with both messages null, as after a poll that timed out:
// waiting images are looked at and the machines stepped all the same. Each handler takes over its
// message and sees to its release.
void MICCORE_MessageHandle(MSG_Message* cmd, MSG_Message* state) {
    if (state != nullptr) {
        VBS_Printf(MIC_DEBUG, "Received response msg\n");
        u16 kind = 0;
        MSG_TypeGet(state, &kind);
        if (kind != MSG_KIND_STATE) {
            MSG_Release(state);
            MIC_Fatal(MIC_ERR_FATAL, "MIC Unrecongized state msg");
        }
        F_StateMsgHandle(state);
    } else if (cmd != nullptr) {
        VBS_Printf(MIC_DEBUG, "Received command msg\n");
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(cmd, &code);
        switch (code) {
            case MIC_CMD_FLUSH: F_FlushStartCmd(cmd); break;
            case MIC_CMD_IMAGE: F_ImageStartCmd(cmd); break;
            case MIC_CMD_CANCEL: F_CancelCmd(cmd); break;
            case MIC_CMD_UPDATE: F_UpdateCmd(cmd); break;
            default:
                MSG_Release(cmd);
                F_Warn(ERR_ParamErrorCreate(MIC_ERR_SOFTWARE, "Invalid command message"), ERR_CLASS_RECOVERABLE);
                break;
        }
    }
    // The order matters: a plate found free here can move its image in the same pass. If a machine
    // moved, a wakeup message makes sure of another pass, as the next entry may need no event. The
    // delayed flush comes last, so that machines which ended in this pass are already gone when it
    // is judged.
    MICCORE_PlateWaitersWake();
    if (MICCORE_StepAll() != 0) MICUTIL_MsgTaskWakeupSend();
    F_DelayedFlushCheck();
}

void MICCORE_MainTask(UNSIGNED, VOID*) {
    MICCORE_Reset();
    for (;;) {
        MSG_Message* cmd = nullptr;
        MSG_Message* state = nullptr;
        // Nobody tells an image in "Plate wait" that the plot left the
        // plate: while one waits, the task looks again every few ticks.
        const s32 wait = MICCORE_PlateWaitersWake() != 0 ? MIC_PLATE_WAIT_POLL_TICKS : -1;
        const u16 st = MSG_CheckForCmdOrHeld(&cmd, &state, &MIC.queue, &MIC.held, wait);
        // With a wait that has no limit, coming back empty-handed gives nothing to do. With the
        // polling wait it is the expected timeout, and the pass must go on so that the plate
        // waiters are checked.
        if (st != 0 && cmd == nullptr && state == nullptr && wait < 0) continue;
        MICCORE_MessageHandle(cmd, state);
    }
}

// ---- User arguments and the callback --------------------------------------------------

u16 MICCORE_UserArgBuild(MSG_Message** m, u8 magic, u32 done_event, MDS_MediaArguments* args, u8 type, u8* running,
                         u8* loaded) {
    *m = nullptr;
    // The user argument is itself a message, used as a small record that travels with a server
    // request and comes back to MICCORE_Callback as its user word. It lives until the request's
    // final report, where the callback releases it together with the media arguments.
    const u16 st = MSG_Request(m);
    if (st != 0) return st;
    // The callback reads these six parameters by position: magic, done event, media arguments,
    // request type, running flag and loaded flag. Order and count must be the same in both places.
    MSG_StateSetup(*m, MIC_MSG_USERARG, static_cast<MSG_Word>(0xFFFFFFFFu), 6, MSG_PARAM_INTEGER,
                   static_cast<u32>(magic), MSG_PARAM_INTEGER, done_event, MSG_PARAM_POINTER, static_cast<void*>(args),
                   MSG_PARAM_INTEGER, static_cast<u32>(type), MSG_PARAM_POINTER, static_cast<void*>(running),
                   MSG_PARAM_POINTER, static_cast<void*>(loaded));
    return 0;
}

namespace {

struct Translation {
    u16 code;
    u32 value;
};
// Server report codes and the event bit each one sets in the machine. Every value is a single bit
// of its own, so several reports can be pending together and an entry can wait for a combination.
const Translation F_EventTable[] = {{5314, 0x100000},   {5315, 0x200000},   {5306, 0x800000},
                                    {5307, 0x20000000}, {5309, 0x40000000}, {5308, 0x80000000},
                                    {5104, 0x2000000},  {5105, 0x4000000},  {5106, 0x8000000},
                                    {5101, 0x10000000}, {5109, 0x400000}};
// Server report codes and the display status they lead to. A code may stand in both tables: 5306
// posts the event 0x800000 and then the status 368.
const Translation F_GuiTable[] = {{5306, 368}, {5323, 128}, {5324, 144}, {5325, 160}, {5326, 208},
                                  {5327, 192}, {5328, 176}, {5329, 32},  {5330, 48},  {5331, 80},
                                  {5332, 112}, {5333, 96},  {5334, 224}, {5335, 240}, {5336, 256}};

// The servers answer from their own tasks (the plot controller's, the media
// scheduler's) while this task may be waiting for room in theirs, a plot's
// start or its events behind a full plot queue: an answer that waited here
// for room in a full queue would leave both waiting. It is held beside the
// full queue instead, in its order among the queue's messages.
void F_CbSend(MSG_Message* m) {
    if (MSG_SendNoWaitOrHold(m, &MIC.queue, &MIC.held) != 0) {
        NU_Sleep(10);
        MIC_Fatal(MIC_ERR_FATAL, "MICCORE_Callback");
    }
}

// Reports go to the MIC task as messages carrying the magic number, so the machine's events and
// results are changed in that task and not in the server's. A code other than event or error is
// sent as a state message, with the value in parameter 2 where F_StateMsgHandle looks for it.
void F_CbPost(u16 code, u8 magic, u32 value) {
    MSG_Message* m = nullptr;
    u16 st = 0;
    if (code == MIC_MSG_EVENT) st = MICUTIL_MsgEventBuild(&m, magic, value);
    else if (code == MIC_MSG_ERROR) st = MICUTIL_MsgErrorBuild(&m, magic, static_cast<u16>(value));
    else {
        st = MSG_Request(&m);
        if (st == 0)
            MSG_StateSetup(m, MIC_MSG_STATE, static_cast<MSG_Word>(0xFFFFFFFFu), 3, MSG_PARAM_INTEGER,
                           static_cast<u32>(magic), MSG_PARAM_INTEGER, 0u, MSG_PARAM_INTEGER, value);
    }
    if (st != 0) {
        NU_Sleep(10);
        MIC_Fatal(MIC_ERR_FATAL, "MICCORE_Callback");
    }
    F_CbSend(m);
}

}  // namespace

// Receives the reports of a server request, in whichever task the server calls it. One request may
// report progress several times before its end; code 1, code 5310 or an error message is the end,
// after which arguments and user argument are released. The incoming report itself is released
// each time.
void MICCORE_Callback(MSG_Message* msg, UNSIGNED user) {
    VBS_Printf(MIC_DEBUG, "MICCORE_Callback called\n");
    MSG_Message* ua = reinterpret_cast<MSG_Message*>(user);
    VBS_Printf(MIC_DEBUG, "MIC Callback [UserArg:%08lx]\n", static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(ua) & 0xFFFFFFFFu));
    if (ua == nullptr) MIC_Fatal(MIC_ERR_FATAL, "MICCORE_Callback NULL UserArgMsg");
    if (msg == nullptr) MIC_Fatal(MIC_ERR_FATAL, "MICCORE_Callback NULL Msg");
    u16 uacode = 0;
    MSG_StateCodeGet(ua, &uacode);
    if (uacode != MIC_MSG_USERARG) MIC_Fatal(MIC_ERR_STATE_TYPE, "MICCORE_Callback");
    UNSIGNED magic = 0, done_event = 0, args = 0, type = 0, running = 0, loaded = 0;
    MSG_StateParamGet(ua, 0, &magic);
    MSG_StateParamGet(ua, 1, &done_event);
    MSG_StateParamGet(ua, 2, &args);
    MSG_StateParamGet(ua, 3, &type);
    MSG_StateParamGet(ua, 4, &running);
    MSG_StateParamGet(ua, 5, &loaded);
    VBS_Printf(MIC_DEBUG, "MIC Callback [Magic#:%lu]\n", static_cast<unsigned long>(magic));
    const u8 mg = static_cast<u8>(magic);
    bool done = false, ok = false, mark_loaded = false, mark_unloaded = false;
    u16 kind = 0;
    MSG_TypeGet(msg, &kind);
    if (type < 1 || type > 6) MIC_Fatal(MIC_ERR_FATAL, "Invalid userarg type in callback");
    if (kind == MSG_KIND_STATE) {
        u16 code = 0;
        MSG_StateCodeGet(msg, &code);
        VBS_Printf(MIC_DEBUG, "MIC Callback received STATE message (%04lu)\n", static_cast<unsigned long>(code));
        if (code == 1 || code == 5310) {
            // A request built with a done event of 0 has no entry waiting for its end, so no event
            // is sent; the flags and the cleaning up below still follow.
            if (done_event != 0) F_CbPost(MIC_MSG_EVENT, mg, static_cast<u32>(done_event));
            done = ok = true;
        } else if (code == 5338) {
            MIC_StateMachine* m = MICCORE_MachineByMagic(mg);
            MIC_TaskParams* t = m != nullptr ? MICCORE_TaskByMachine(m) : nullptr;
            if (t != nullptr) {
                // The corrected sizes go straight into the image's parameters, which is of use
                // only until they have been handed on for the plot. The selector picks the field:
                // 1 for the main scan length, 2 for the subscan length, 3 for the thickness, all
                // in um. A report whose machine has ended changes nothing.
                if (t->params_handed != 0) MIC_Fatal(MIC_ERR_FATAL, "Attempt to update media params after MPC updated");
                UNSIGNED sel = 0, value = 0;
                MSG_StateParamGet(msg, 0, &sel);
                MSG_StateParamGet(msg, 1, &value);
                MIC_ImageParams& p = t->params;
                if (sel == 1) {
                    VBS_Printf(MIC_SERVICE, "Updating image params mainscan length from %lu um to %lu um\n",
                               static_cast<unsigned long>(p.MediaLengthMscan), static_cast<unsigned long>(value));
                    p.MediaLengthMscan = static_cast<u32>(value);
                } else if (sel == 2) {
                    VBS_Printf(MIC_SERVICE, "Updating image params subscan length from %lu um to %lu um\n",
                               static_cast<unsigned long>(p.MediaLengthSscan), static_cast<unsigned long>(value));
                    p.MediaLengthSscan = static_cast<u32>(value);
                } else if (sel == 3) {
                    VBS_Printf(MIC_SERVICE, "Updating image params thickness from %u um to %lu um\n",
                               static_cast<unsigned>(p.MediaThickness), static_cast<unsigned long>(value));
                    p.MediaThickness = static_cast<u16>(value);
                } else {
                    MIC_Fatal(MIC_ERR_FATAL, "MIC could not get parameters from control message");
                }
            }
        } else {
            // Both tables are searched in full, since one code can stand in each. A code found in
            // neither posts nothing.
            for (const Translation& e : F_EventTable)
                if (e.code == code) F_CbPost(MIC_MSG_EVENT, mg, e.value);
            for (const Translation& g : F_GuiTable)
                if (g.code == code) F_CbPost(MIC_MSG_STATE, mg, g.value);
            // These two progress codes change the loaded flag at once, before the request has
            // reported its end.
            if (code == 5307) mark_loaded = true;
            if (code == 5308) mark_unloaded = true;
        }
    } else if (kind == MSG_KIND_ERROR) {
        u16 code = 0;
        MSG_StateCodeGet(msg, &code);
        const u16 error = MSG_ErrorMessageToError(msg);
        if (error != 0) code = error;
        VBS_Printf(MIC_DEBUG, "MIC Callback received ERROR message [Errorcode:%lu]\n", static_cast<unsigned long>(code));
        // A result of 0 means "no error" to the machine, so an error message without a code is
        // given one; otherwise the failure would go unnoticed and the entry would keep waiting.
        F_CbPost(MIC_MSG_ERROR, mg, code != 0 ? code : MIC_ERR_NO_CODE);
        done = true;
    } else {
        MIC_Fatal(MIC_ERR_FATAL, "MICCORE_Callback: Received an unknown msg");
    }
    // A load that ended well counts as loaded even if 5307 did not come first. A failed one leaves
    // the loaded flag as it is and has its timer cancelled instead of stopped. The unload below
    // works the same way with its own timer.
    if (type == MIC_REQ_LOAD && done) {
        if (ok) {
            mark_loaded = true;
            STA_TimerStop(212);
        } else {
            STA_TimerCancel(212);
        }
    } else if (type == MIC_REQ_UNLOAD && done) {
        if (ok) {
            mark_unloaded = true;
            STA_TimerStop(213);
        } else {
            STA_TimerCancel(213);
        }
    }
    if (done) {
        VBS_Printf(MIC_EXPERT, "MIC Callback: Command Done, cleaning up [UserArg:%08lx]\n",
                   static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(ua) & 0xFFFFFFFFu));
        // The media arguments stay valid through the progress reports and are given back once,
        // with the final one.
        if (args != 0) {
            VBS_Printf(MIC_DEBUG, "MIC Callback releasing Media Args Ptr\n");
            MDS_ArgumentsStructRelease(reinterpret_cast<MDS_MediaArguments*>(args));
        }
    }
    if ((running != 0 || loaded != 0) && (done || mark_loaded || mark_unloaded)) {
        // The flag pointers are followed only while a machine still answers to this magic number.
        // A machine reused for another image has a new number, so a late report cannot change that
        // image's flags.
        MIC_StateMachine* m = MICCORE_MachineByMagic(mg);
        if (m != nullptr) {
            // A server that answers inside the request runs in this task while
            // the engine holds the machine.
            const bool own = NU_Current_Task_Pointer() == MIC.mic_task;
            if (!own) MIC_Sem(&m->semaphore, true, "MICCORE_Callback");
            if (done && running != 0) {
                VBS_Printf(MIC_DEBUG, "MIC Callback Running Flag to FALSE\n");
                *reinterpret_cast<u8*>(running) = 0;
            }
            if (loaded != 0 && (mark_loaded || mark_unloaded)) {
                VBS_Printf(MIC_DEBUG, "MIC Callback setting Loaded Flag to %s\n", mark_loaded ? "TRUE" : "FALSE");
                *reinterpret_cast<u8*>(loaded) = mark_loaded ? 1 : 0;
            }
            if (!own) MIC_Sem(&m->semaphore, false, "MICCORE_Callback");
        }
    }
    // On a progress report the user argument has to survive, as the server passes the same one
    // with the next report.
    if (done) MSG_Release(ua);
    MSG_Release(msg);
}

// The plot requests' reports are treated exactly like the media server's; the request type in the
// user argument makes the difference.
void MICCORE_PlotCallback(MSG_Message* message, UNSIGNED user_argument) {
    MICCORE_Callback(message, user_argument);
}
