// The processor framework: commands, the processor task, finishing a
// command, control messages, aborts, step sequences with suspend and
// recovery, the button senders and the master timer.
#include <cctype>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

// One slot per processor for a requester whose MDH_MediaRelease arrived while the processor was
// not idle. The slot is filled only when its callback is null, so the first requester keeps it,
// and MDHCORE_PendingReleaseRun empties it when it answers.
MDH_PendingReleaser MDH_Releasers[MDH_PROCESSORS];

namespace {

// P and D index without a range check; F_Valid is the test to make first where the index comes
// from a caller.
MDH_ProcessorRecord& P(u16 i) { return MDH_Processors[i]; }
const MDH_DeviceEntry& D(u16 i) { return MDH_Devices[i]; }
// Compares with the row count of the device table in use, which can be smaller than the seven
// slots of the arrays.
bool F_Valid(u16 i) { return i < MDH_ProcessorCount; }

// Takes the message over whatever the outcome: the receiver releases it after a successful send,
// and it is released here after a failed one. A caller must not touch or release msg afterwards.
u16 F_MessageSend(u16 processor, MSG_Message* msg) {
    const u16 status = MSG_Send(msg, &P(processor).queue);
    if (status != 0) MSG_Release(msg);
    return status;
}

// The final message of a command: state 1 with the processor index, or the
// error.
void F_FinalSend(u16 processor, MDH_Callback callback, UNSIGNED user, u16 fault) {
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status == 0)
        status = fault == 0 ? MSG_StateSetup(msg, 1, 0, 1, MSG_PARAM_INTEGER, processor) : MSG_ErrorSetup(msg, fault, 0);
    // Nothing is returned to the caller, so a message that cannot be built stops here instead of
    // reaching the callback as a null pointer.
    if (status != 0) MDHCORE_Fatal(status, "MDH F_ProcessorMsgFinish", __LINE__);
    VBS_Printf(MDH_VBS_DEBUG, "Callback being called\n");
    // Runs the requester's code in the processor's own task, so the processor takes no further
    // command until the callback returns.
    callback(msg, user);
}

// A fault latched from an abort, or the abort fault itself, becomes the
// command's fault (the suspend and the finish report it alike).
bool F_AbortFaultTake(u16 processor, const char* latched_text, const char* user_text, const char* abort_text) {
    // The order decides which fault is reported: a latched fault first, then a user abort, then
    // the current machine abort. Simulation and the ignore flag mask only the last of the three.
    MDH_ProcessorRecord& p = P(processor);
    bool taken = false;
    // For the groups that follow the system abort (1 and 3), a nonzero reason from PRD replaces
    // the general abort code just set. If PRD has none, the abort code stays.
    auto machine_reason = [&] {
        if (p.abort_group == 1 || p.abort_group == 3) {
            u16 reason = 0;
            if (PRD_AbortCodeGet(&reason) == 0 && reason != 0) MDHCORE_FaultSet(processor, reason, 11);
        }
    };
    if (p.latched_fault != 0) {
        if (latched_text) VBS_Printf(MDH_VBS_DEBUG, latched_text, D(processor).short_name, (unsigned long)p.latched_fault);
        // Buttons 11 is 1 + 2 + 8: Resume, Cancel and Release. F_Suspend later removes those that
        // have no recovery table.
        MDHCORE_FaultSet(processor, p.latched_fault, 11);
        machine_reason();
        taken = true;
    } else if (p.user_abort != 0) {
        if (user_text) VBS_Printf(MDH_VBS_DEBUG, user_text, D(processor).short_name);
        MDHCORE_FaultSet(processor, p.abort_fault, 11);
        taken = true;
    } else if (p.abort_fault != 0 && (p.flags & MDHFRDEF_TASK_IGNORE_ABORT_FAULTS) == 0 && MDH_Simulation == 0 &&
               (p.flags & MDHFRDEF_TASK_SIMULATED) == 0) {
        if (abort_text) VBS_Printf(MDH_VBS_DEBUG, abort_text, D(processor).short_name, (unsigned long)p.abort_fault);
        MDHCORE_FaultSet(processor, p.abort_fault, 11);
        machine_reason();
        taken = true;
    }
    // Cleared on each path, so a latched fault is reported once; from here on it lives in p.fault.
    p.latched_fault = 0;
    return taken;
}

// Answers the command whose context is in the record, then clears that context. With nested 0 the
// end flags are judged first; with nested 1 they are left alone, because they belong to the
// suspended command underneath. A command without a callback is fatal here, even if its handler
// succeeded.
void F_Finish(u16 processor, u8 nested) {
    MDH_ProcessorRecord& p = P(processor);
    if (p.callback == nullptr) MDHCORE_Fatal(MDH_ERR_FATAL, "MDH F_ProcessorMsgFinish using a NULL callback", __LINE__);
    if (nested == 0) {
        VBS_Printf(MDH_VBS_DEBUG, "%s is finishing the command\n", D(processor).short_name);
        u16 control = 0;
        // Only one end is reported when several flags are set: aborted wins over released,
        // released over cancelled, cancelled over no media.
        if ((p.flags & MDHFRDEF_TASK_ABORTED) != 0) {
            MDHCORE_FaultSet(processor, MDH_ERR_ABORTED, 0);
            control = MDH_CTL_ABORTED;
        } else if ((p.flags & MDHFRDEF_TASK_RELEASED) != 0) {
            MDHCORE_FaultSet(processor, MDH_ERR_RELEASED, 0);
            control = MDH_CTL_RELEASED;
        } else if ((p.flags & MDHFRDEF_TASK_CANCELLED) != 0) {
            MDHCORE_FaultSet(processor, MDH_ERR_CANCELLED, 0);
            control = MDH_CTL_CANCELLED;
        } else if ((p.flags & MDHFRDEF_TASK_NO_MEDIA) != 0) {
            MDHCORE_FaultSet(processor, 40302, 0);
            control = MDH_CTL_ABORTED;
        }
        // The end flags outlive MDHCORE_CommandContextClear, so they must be dropped here or the
        // next command would end the same way.
        p.flags &= ~(MDHFRDEF_TASK_ABORTED | MDHFRDEF_TASK_RELEASED | MDHFRDEF_TASK_CANCELLED |
                     MDHFRDEF_TASK_ABORTED_RELEASE_ERROR | MDHFRDEF_TASK_NO_MEDIA);
        // The control message takes the place of the final message. It carries p.fault and goes
        // through p.callback, so the context may be cleared only after it is sent.
        if (control != 0) {
            MDHCORE_ControlMessageSend(processor, control);
            p.fault = 0;
            p.buttons = 0;
            p.user_argument = 0;
            p.callback = nullptr;
            p.media_arguments = nullptr;
            return;
        }
    }
    // A command that did every step is not failed by a user's abort that
    // came meanwhile: the abort stops what still runs (the next command's
    // first step suspends on it, and Resume starts that step again); failing
    // the finished part would leave the parts of its request that wait for
    // its successor waiting for ever.
    const bool done_under_user_abort = p.fault == 0 && p.latched_fault == 0 && p.user_abort != 0;
    // A machine abort has no such exception: with fault 0, user_abort 0 and a current abort_fault,
    // a finished command is still answered with the abort. A command that already failed has its
    // own fault replaced by the abort's.
    if (!done_under_user_abort)
        F_AbortFaultTake(processor, "%s has a latched fault: %lu\n", "%s has a user abort fault\n",
                         "%s has an abort fault: %lu\n");
    F_FinalSend(processor, p.callback, p.user_argument, p.fault);
    p.fault = 0;
    p.buttons = 0;
    p.user_argument = 0;
    p.callback = nullptr;
    p.media_arguments = nullptr;
}

// Carries out a release that was asked for while the command ran. The processor task calls it
// after the handler and before going idle, and it reuses the command's message with another code,
// so the command's context still applies. The command itself then ends as released in F_Finish.
void MDHCORE_PendingReleaseRun(u16 processor, MSG_Message* msg) {
    MDH_ProcessorRecord& p = P(processor);
    if ((p.flags & MDHFRDEF_TASK_ABORTED_RELEASE_ERROR) == 0) return;
    // The flag must be off before the handler runs, because MDHCORE_AbortCheckFor stops each step
    // while it is set and the release sequence could not move.
    p.flags &= ~MDHFRDEF_TASK_ABORTED_RELEASE_ERROR;
    p.flags |= MDHFRDEF_TASK_RELEASED;
    MSG_CmdCodeSet(msg, MDHFRDEF_MSG_MEDIA_RELEASE);
    // Drops the fault of the interrupted command, so the outcome below is the release handler's
    // own. A handler that fails without naming a fault gives 40201.
    p.fault = 0;
    const u8 ok = D(processor).command_handler(msg);
    const u16 outcome = ok != 0 ? 0 : (p.fault != 0 ? p.fault : MDH_ERR_NO_CODE);
    MDH_PendingReleaser& r = MDH_Releasers[processor];
    if (r.callback != nullptr) {
        const MDH_Callback cb = r.callback;
        const UNSIGNED user = r.user_argument;
        // The slot is emptied before the callback runs, so a release requested from inside the
        // callback finds it free.
        r = MDH_PendingReleaser{};
        F_FinalSend(processor, cb, user, outcome);
    }
}

bool F_EqualNoCase(const char* a, const char* b) {
    // With equal lengths assured, the loop needs to watch only the end of a.
    if (std::strlen(a) != std::strlen(b)) return false;
    for (; *a != 0; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return true;
}

// Holds the pointers of the step names, not copies, so the names in a sequence table must outlive
// the run. An entry is null until the processor reports its first step.
const char* F_CurrentStep[MDH_PROCESSORS];

// Called for each row before its routine, the End row included. It publishes the step name, holds
// the task in single-step mode, and arms or disarms the forced failure for this row.
void F_ReportStep(u16 processor, const char* name) {
    MDH_ProcessorRecord& p = P(processor);
    F_CurrentStep[processor] = name;
    VBS_Printf(MDH_VBS_EXPERT, "(ID:%lu) %s\n", (unsigned long)MDHCORE_JobIdGet(processor), name);
    if ((p.flags & MDHFRDEF_TASK_SINGLE_STEP) != 0) {
        // In this state MDHCORE_ProcessorReadyCheck refuses new commands with 40206, so the
        // message waited for below is expected to be the step command; another one is fatal.
        MDHCORE_ProcessorStateChange(processor, MDH_STATE_STEP_WAIT);
        MON_Printf("Use '%s step' to continue\n", D(processor).long_name);
        MSG_Message* msg = nullptr;
        const u16 status = MSG_Receive(&msg, &p.queue, -1);
        MSG_CmdCode code = 0;
        u16 kind = 0xFF;
        if (status == 0) {
            MSG_TypeGet(msg, &kind);
            MSG_CmdCodeGet(msg, &code);
        }
        if (status != 0 || kind != MSG_KIND_COMMAND || code != MDHFRDEF_MSG_STEP)
            MDHCORE_Fatal(MDH_ERR_UNKNOWN_COMMAND, "MDH -> F_CommandSequenceReportStep", __LINE__);
        MSG_Release(msg);
        MDHCORE_ProcessorStateChange(processor, MDH_STATE_RUNNING);
    }
    // Decided afresh for each row, so the flag cannot leak into the following step. The name in
    // forced_fail stays, so a row that is run again fails again: a type 3 row named there fails
    // three times and then suspends.
    if (p.forced_fail[0] != 0 && F_EqualNoCase(p.forced_fail, name))
        p.flags |= MDHFRDEF_TASK_FORCED_FAIL;
    else
        p.flags &= ~MDHFRDEF_TASK_FORCED_FAIL;
}

// Runs a command that arrived while the processor is suspended, with its
// own context, and finishes it without the flag-driven early end.
void F_NestedRun(u16 processor, MSG_Message* msg) {
    MDH_ProcessorRecord& p = P(processor);
    // One set of saved fields is enough, because nested commands do not stack: the state stays
    // suspended, and MDHCORE_CommandSequence refuses to start a sequence in that state with 40208.
    p.saved_user_argument = p.user_argument;
    p.saved_callback = p.callback;
    p.saved_media_arguments = p.media_arguments;
    p.saved_fault = p.fault;
    p.saved_buttons = p.buttons;
    p.user_argument = 0;
    p.callback = nullptr;
    p.media_arguments = nullptr;
    p.fault = 0;
    p.buttons = 0;
    if (MDHCORE_MessageArgumentsGet(processor, msg)) {
        if (D(processor).command_handler(msg) != 0)
            p.fault = 0;
        else if (p.fault == 0)
            p.fault = MDH_ERR_NO_CODE;
    }
    // Must come before the restore below, since F_Finish answers through the callback and fault
    // now in the record, which are the nested command's.
    F_Finish(processor, 1);
    p.user_argument = p.saved_user_argument;
    p.callback = p.saved_callback;
    p.media_arguments = p.saved_media_arguments;
    p.fault = p.saved_fault;
    p.buttons = p.saved_buttons;
    p.saved_user_argument = 0;
    p.saved_callback = nullptr;
    p.saved_media_arguments = nullptr;
    p.saved_fault = 0;
    p.saved_buttons = 0;
}

// Settles the fault and its buttons, tells the requester, then waits on the queue for a button.
// Returns 1 to go on, with next_sequence set when a recovery table is to run and left null for
// Resume. Returns 0 when the sequence must end as failed.
u8 F_Suspend(u16 processor) {
    MDH_ProcessorRecord& p = P(processor);
    const MDH_DeviceEntry& d = D(processor);
    p.suspend_latched_fault = p.latched_fault;
    if (!F_AbortFaultTake(processor, nullptr, nullptr, nullptr) && p.fault == 0) MDHCORE_FaultSet(processor, MDH_ERR_NO_CODE, p.buttons);
    VBS_Printf(MDH_VBS_DEBUG, "Cleared latched fault for %s\n", d.short_name);
    if (p.buttons == 0) {
        // 13 is 1 + 4 + 8: Resume, Eject and Release.
        p.buttons = 13;
        VBS_Printf(MDH_VBS_CUSTOMER, "WARNING: This error does not have its suspend buttons defined!\n");
    }
    // The device can veto the suspend. No control message has gone out yet, so the requester sees
    // a plain failure with the fault set above.
    if (d.suspend_check != nullptr && d.suspend_check() == 0) return 0;
    // Bit 32 matches none of the buttons handled below. A mask of 33 becomes 1, and a mask of 32
    // alone becomes 0 and is refused further down.
    p.buttons &= ~32u;
    // A recovery button is offered only if its table exists, since a null table in next_sequence
    // reads as a plain resume. With buttons 11 and no cancel table, 9 remains: Resume and Release.
    if ((p.buttons & MDH_BUTTON_MEDIA_REMOVED) != 0 && p.media_removed_sequence == nullptr) {
        p.buttons &= ~MDH_BUTTON_MEDIA_REMOVED;
        VBS_Printf(MDH_VBS_DEBUG, "WARNING: Media Removed button removed from suspend, no sequence\n");
    }
    if ((p.buttons & MDH_BUTTON_CANCEL) != 0 && p.cancel_sequence == nullptr) {
        p.buttons &= ~MDH_BUTTON_CANCEL;
        VBS_Printf(MDH_VBS_DEBUG, "WARNING: Cancel button removed from suspend, no sequence\n");
    }
    if ((p.buttons & MDH_BUTTON_EJECT) != 0 && p.eject_sequence == nullptr) {
        p.buttons &= ~MDH_BUTTON_EJECT;
        VBS_Printf(MDH_VBS_DEBUG, "WARNING: Eject button removed from suspend, no sequence\n");
    }
    if ((p.buttons & MDH_BUTTON_RELEASE) != 0 && p.release_sequence == nullptr) {
        p.buttons &= ~MDH_BUTTON_RELEASE;
        VBS_Printf(MDH_VBS_DEBUG, "WARNING: Release button removed from suspend, no sequence\n");
    }
    // With no button left nobody could end the wait, so the command fails instead.
    if (p.buttons == 0) return 0;
    // Sent after the filtering, because the message carries the fault and the final button mask.
    MDHCORE_ControlMessageSend(processor, MDH_CTL_SUSPENDED);
    MDHCORE_ProcessorStateChange(processor, MDH_STATE_SUSPENDED);
    // Opens the gate that F_ButtonSend takes without waiting. One release admits one button, so a
    // second press for the same suspend gets 40209. The state is already suspended when the first
    // sender gets through.
    if (NU_Release_Semaphore(&p.suspend_sema) != NU_SUCCESS)
        MDHCORE_Fatal(MDH_ERR_FATAL, "MDH -> F_CommandSequenceSuspend", __LINE__);
    // Whatever ends the suspend without a button takes the gate back, so a
    // later sender is told the processor is not suspended.
    auto gate_back = [&] { NU_Obtain_Semaphore(&p.suspend_sema, NU_NO_SUSPEND); };
    if (d.suspend_notify != nullptr && d.suspend_notify(1) == 0) {
        gate_back();
        return 0;
    }
    for (;;) {
        MSG_Message* msg = nullptr;
        if (MSG_Receive(&msg, &p.queue, -1) != 0) {
            gate_back();
            return 0;
        }
        VBS_Printf(MDH_VBS_DEBUG, "%s received a new message (suspended)\n", d.short_name);
        u16 kind = 0;
        MSG_TypeGet(msg, &kind);
        if (kind != MSG_KIND_COMMAND) {
            MSG_Release(msg);
            MDHCORE_Fatal(MDH_ERR_FATAL, "MDH (suspend) received a response message, unexpected", __LINE__);
        }
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(msg, &code);
        if (code != MDHFRDEF_MSG_SUSPEND_BUTTON) {
            // Other commands are served while suspended and do not end the wait; the loop returns
            // for the next message.
            F_NestedRun(processor, msg);
            MSG_Release(msg);
            continue;
        }
        u32 button = 0;
        MSG_CmdParamGet(msg, 0, &button);
        MSG_Release(msg);
        if (d.suspend_notify != nullptr && d.suspend_notify(0) == 0) return 0;
        // The suspended fault has been dealt with. Left in place, it would be reported by F_Finish
        // even if the rest of the sequence succeeded.
        p.fault = 0;
        MDHCORE_ProcessorStateChange(processor, MDH_STATE_RUNNING);
        MDHCORE_ControlMessageSend(processor, MDH_CTL_SUSPEND_CLEARED);
        // A release requested during the suspend sets a flag but does not wake this loop. It is
        // noticed here, when a button arrives, and then overrides whichever button that was.
        if (MDHCORE_TerminatedCheck(processor)) return 0;
        switch (button) {
            // next_sequence was cleared by MDHCORE_CommandSequence before the suspend, so
            // returning 1 here carries on in the same table.
            case MDH_BUTTON_RESUME: return 1;
            case MDH_BUTTON_CANCEL:
                p.flags |= MDHFRDEF_TASK_CANCELLED;
                p.next_sequence = p.cancel_sequence;
                return 1;
            case MDH_BUTTON_EJECT:
                // An eject ends the command as cancelled, and media removed ends it as released;
                // only the table that runs differs from the Cancel and Release buttons.
                p.flags |= MDHFRDEF_TASK_CANCELLED;
                p.next_sequence = p.eject_sequence;
                return 1;
            case MDH_BUTTON_RELEASE:
                p.flags |= MDHFRDEF_TASK_RELEASED;
                p.next_sequence = p.release_sequence;
                return 1;
            case MDH_BUTTON_MEDIA_REMOVED:
                p.flags |= MDHFRDEF_TASK_RELEASED;
                p.next_sequence = p.media_removed_sequence;
                return 1;
            default: MDHCORE_FaultSet(processor, MDH_ERR_BAD_BUTTON, 0); return 0;
        }
    }
}

// Runs in the task of the caller that pressed the button. A return of 0 means the button was
// queued, not that the sequence has already moved on.
u16 F_ButtonSend(u16 processor, u32 button) {
    if (!F_Valid(processor)) return MDH_ERR_BAD_ARGUMENT;
    MDH_ProcessorRecord& p = P(processor);
    if (NU_Obtain_Semaphore(&p.suspend_sema, NU_NO_SUSPEND) != NU_SUCCESS) return MDH_ERR_NOT_SUSPENDED;
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status != 0) return status;
    status = MSG_CmdSetup(msg, MDHFRDEF_MSG_SUSPEND_BUTTON, 0, 0, 1, MSG_PARAM_INTEGER, button);
    if (status != 0) {
        MSG_Release(msg);
        return status;
    }
    return F_MessageSend(processor, msg);
}

struct F_TableEntry {
    const char* name;
    const MDH_SequenceStep* table;
};
// Bounds what MDHCORE_TablesValidate can check: registrations beyond 160 tables are ignored.
F_TableEntry F_Tables[160];
u16 F_TableCount = 0;

}  // namespace

[[noreturn]] void MDHCORE_Fatal(s32 code, const char* text, u32 line) { ERR_FatalError(code, 0, text, "MDHCORE", line); }

// ---- Commands -----------------------------------------------------------------------------

u16 MDHCORE_ProcessorReadyCheck(u16 processor) {
    if (!F_Valid(processor)) return MDH_ERR_BAD_ARGUMENT;
    // Idle and suspended both pass, because a suspended processor still takes commands and runs
    // them nested. Running and step-wait are refused.
    const u32 state = P(processor).state;
    if (state == MDH_STATE_STEP_WAIT) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Use '%s step' to continue\n", D(processor).long_name);
        return MDH_ERR_BUSY;
    }
    if (state == MDH_STATE_RUNNING) {
        VBS_Printf(MDH_VBS_CUSTOMER, "%s is currently busy\n", D(processor).long_name);
        return MDH_ERR_BUSY;
    }
    VBS_Printf(MDH_VBS_DEBUG, "Processor State check done\n");
    return 0;
}

// A nonzero return means nothing was queued and the callback will not run. A return of 0 only says
// the command is in the queue; its result comes later through the callback.
u16 MDHCORE_CommandSendValist(u16 processor, u16 code, u16 count, MSG_ArgList pairs) {
    u16 status = MDHCORE_ProcessorReadyCheck(processor);
    if (status != 0) return status;
    MSG_Message* msg = nullptr;
    status = MSG_Request(&msg);
    if (status != 0) return status;
    status = MSG_CmdSetupValist(msg, code, 0, 0, count, pairs);
    if (status != 0) {
        MSG_Release(msg);
        return status;
    }
    return F_MessageSend(processor, msg);
}

u16 MDHCORE_CommandSend(u16 processor, u16 code, UNSIGNED user_argument, MDH_Callback callback,
                        MDS_MediaArguments* arguments) {
    // The order user argument, callback, media arguments is fixed: MDHCORE_MessageArgumentsGet
    // reads them as parameters 0, 1 and 2. A command with more parameters must append them after
    // these.
    return MDHCORE_CommandSendArgs(processor, code, 3, MSG_PARAM_POINTER, user_argument, MSG_PARAM_POINTER,
                                   reinterpret_cast<void*>(callback), MSG_PARAM_POINTER, arguments);
}

u8 MDHCORE_MessageArgumentsGet(u16 processor, MSG_Message* msg) {
    MDH_ProcessorRecord& p = P(processor);
    UNSIGNED user = 0, callback = 0, arguments = 0;
    if (MSG_CmdParamGet(msg, 0, &user) != 0 || MSG_CmdParamGet(msg, 1, &callback) != 0 ||
        MSG_CmdParamGet(msg, 2, &arguments) != 0)
        MDHCORE_Fatal(MDH_ERR_FATAL, "MDH -> F_ProcessorMsgArgumentsGet", __LINE__);
    // Stored before the arguments are verified, so a failing check can still be answered through
    // the command's own callback.
    p.user_argument = user;
    p.callback = reinterpret_cast<MDH_Callback>(callback);
    p.media_arguments = reinterpret_cast<MDS_MediaArguments*>(arguments);
    // Null media arguments are accepted, and then neither a job id nor a cancel is available from
    // this processor.
    if (p.media_arguments != nullptr) {
        const u16 status = MDS_ArgumentsVerify(p.media_arguments, 1);
        if (status != 0) {
            MDHCORE_FaultSet(processor, status, 0);
            return 0;
        }
    }
    return 1;
}

void MDHCORE_ProcessorTask(UNSIGNED index, VOID*) {
    const u16 processor = static_cast<u16>(index);
    MDH_ProcessorRecord& p = P(processor);
    // One command per round: running state, clean context, arguments, handler, pending release,
    // idle state, answer, clean context. The message is released last because the pending release
    // reuses it.
    for (;;) {
        MSG_Message* cmd = nullptr;
        MSG_Message* reply = nullptr;
        const u16 status = MSG_CheckForCmd(&cmd, &reply, &p.queue, MDH_SUBSYSTEM_ID, -1);
        if (reply != nullptr) {
            MSG_Release(reply);
            MDHCORE_Fatal(MDH_ERR_FATAL, "MDH received a response message, unexpected", __LINE__);
        }
        if (cmd == nullptr) {
            // A message of the wrong type is passed over; other failures without a command are
            // fatal.
            if (status == MSG_ERR_WRONG_TYPE) continue;
            MDHCORE_Fatal(status, "MDHCORE_ProcessorTask", __LINE__);
        }
        VBS_Printf(MDH_VBS_DEBUG, "%s received a new message\n", D(processor).short_name);
        MDHCORE_ProcessorStateChange(processor, MDH_STATE_RUNNING);
        MDHCORE_CommandContextClear(processor);
        if (MDHCORE_MessageArgumentsGet(processor, cmd)) {
            if (D(processor).command_handler(cmd) != 0)
                p.fault = 0;
            else if (p.fault == 0)
                p.fault = MDH_ERR_NO_CODE;  // a failure is never reported as success
        }
        MDHCORE_PendingReleaseRun(processor, cmd);
        // Idle must be set before F_Finish. The requester may send the next command from inside
        // its callback, and MDHCORE_ProcessorReadyCheck would refuse it as busy. That command
        // waits in the queue until the next round, so clearing the context below does not touch
        // it.
        MDHCORE_ProcessorStateChange(processor, MDH_STATE_IDLE);
        F_Finish(processor, 0);
        MDHCORE_CommandContextClear(processor);
        MSG_Release(cmd);
    }
}

// Reports an event of the running command through its callback without clearing the context, so
// several can precede the end of a command. The callback runs in the calling task and receives the
// message.
u8 MDHCORE_ControlMessageSend(u16 processor, u16 id) {
    MDH_ProcessorRecord& p = P(processor);
    VBS_Printf(MDH_VBS_DEBUG, "Creating a control message (MDH Task %lu, Control ID %lu)\n", (unsigned long)processor,
               (unsigned long)id);
    if (p.callback == nullptr) MDHCORE_Fatal(MDH_ERR_FATAL, "MDHCORE_ControlMessageSend using a NULL callback", __LINE__);
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status == 0) {
        switch (id) {
            case MDH_CTL_CANCELLED:
            case MDH_CTL_ABORTED:
            case MDH_CTL_RELEASED: status = MSG_StateSetup(msg, id, 0, 1, MSG_PARAM_INTEGER, p.fault); break;
            case MDH_CTL_SUSPENDED:
                // The parameter order is fault, buttons, processor, taken from the record at this
                // moment; set them before sending.
                status = MSG_StateSetup(msg, id, 0, 3, MSG_PARAM_INTEGER, p.fault, MSG_PARAM_INTEGER, p.buttons,
                                        MSG_PARAM_INTEGER, processor);
                break;
            case MDH_CTL_WAIT_FOR_TASK: status = MSG_StateSetup(msg, id, 0, 1, MSG_PARAM_INTEGER, p.wait_for_task); break;
            default: status = MSG_StateSetup(msg, id, 0, 0); break;
        }
    }
    if (status != 0) MDHCORE_Fatal(status, "MDHCORE_ControlMessageSend", __LINE__);
    p.callback(msg, p.user_argument);
    return 1;
}

u16 MDH_MediaRelease(u16 processor, UNSIGNED user_argument, MDH_Callback callback, MDS_MediaArguments* arguments) {
    if (!F_Valid(processor)) return MDH_ERR_BAD_ARGUMENT;
    MDH_ProcessorRecord& p = P(processor);
    // A processor that is not idle gets the release as a flag. The running sequence stops at its
    // next step check, the handler returns, and MDHCORE_PendingReleaseRun does the work. The media
    // arguments of this call are not used then; those of the running command are.
    if (p.state != MDH_STATE_IDLE) {
        VBS_Printf(MDH_VBS_DEBUG, "MDH_MediaRelease: Setting MDHFRDEF_TASK_ABORTED_RELEASE_ERROR flag for task %u\n",
                   (unsigned)processor);
        // The slot is filled before the flag is set, because the processor task acts on the flag
        // and then looks for the requester.
        if (callback != nullptr && MDH_Releasers[processor].callback == nullptr)
            MDH_Releasers[processor] = MDH_PendingReleaser{callback, user_argument};
        p.flags |= MDHFRDEF_TASK_ABORTED_RELEASE_ERROR;
        return 0;
    }
    VBS_Printf(MDH_VBS_DEBUG, "MDH_MediaRelease: Sending MDHFRDEF_MSG_MEDIA_RELEASE message to task %u\n",
               (unsigned)processor);
    return MDHCORE_CommandSend(processor, MDHFRDEF_MSG_MEDIA_RELEASE, user_argument, callback, arguments);
}

u16 MDHCORE_TaskCancel(u16 processor) {
    if (!F_Valid(processor)) return MDH_ERR_BAD_ARGUMENT;
    MDH_ProcessorRecord& p = P(processor);
    // Holding the semaphore that MDHCORE_ProcessorStateChange also takes keeps the processor from
    // going idle between the test and the write.
    NU_Obtain_Semaphore(&p.state_sema, NU_SUSPEND);
    u16 status = 0;
    if (p.state == MDH_STATE_IDLE)
        status = MDH_ERR_NOT_RUNNING;
    else if (p.media_arguments == nullptr)
        status = MDH_ERR_NO_CANCEL;
    else
        p.media_arguments->TaskCancelled = 1;
    NU_Release_Semaphore(&p.state_sema);
    return status;
}

u8 MDHCORE_TaskCancelledCheck(u16 processor) {
    const MDH_ProcessorRecord& p = P(processor);
    return p.media_arguments != nullptr && p.media_arguments->TaskCancelled != 0 ? 1 : 0;
}

// Waits for state_sema without a time limit, so a caller must not hold that semaphore already.
u8 MDHCORE_ProcessorStateChange(u16 processor, u32 state) {
    MDH_ProcessorRecord& p = P(processor);
    STATUS status = NU_Obtain_Semaphore(&p.state_sema, NU_SUSPEND);
    if (status == NU_SUCCESS) {
        p.state = state;
        status = NU_Release_Semaphore(&p.state_sema);
    }
    if (status != NU_SUCCESS) MDHCORE_Fatal(status, "MDHCORE_ProcessorStateChange", __LINE__);
    VBS_Printf(MDH_VBS_DEBUG, "%s processor state changed to %lu\n", D(processor).long_name, (unsigned long)state);
    return 1;
}

u8 MDHCORE_ProcessorIdleCheck(u16 processor) { return F_Valid(processor) && P(processor).state == MDH_STATE_IDLE ? 1 : 0; }
u8 MDHCORE_SuspendedCheck(u16 processor) {
    return F_Valid(processor) && P(processor).state == MDH_STATE_SUSPENDED ? 1 : 0;
}
u8 MDHCORE_AllProcessorsIdleCheck(void) {
    for (u16 i = 0; i < MDH_ProcessorCount; ++i)
        if (P(i).state != MDH_STATE_IDLE) return 0;
    return 1;
}
u8 MDHCORE_FlagCheck(u16 processor, u32 mask) { return (P(processor).flags & mask) != 0 ? 1 : 0; }
void MDHCORE_FlagSet(u16 processor, u32 mask, u8 on) {
    if (on != 0)
        P(processor).flags |= mask;
    else
        P(processor).flags &= ~mask;
}
void MDHCORE_FaultSet(u16 processor, u16 code, u32 buttons) {
    P(processor).fault = code;
    P(processor).buttons = buttons;
}
void MDHCORE_FaultGet(u16 processor, u16* code, u32* buttons) {
    if (code) *code = P(processor).fault;
    if (buttons) *buttons = P(processor).buttons;
}

// Clears what belongs to one command. Flags, the latched fault, the abort faults, the forced
// failure name and the recovery tables are left as they are and carry over to the next command.
void MDHCORE_CommandContextClear(u16 processor) {
    MDH_ProcessorRecord& p = P(processor);
    p.wait_for_task = 0;
    p.user_argument = 0;
    p.callback = nullptr;
    p.media_arguments = nullptr;
    p.fault = 0;
    p.buttons = 0;
    p.saved_user_argument = 0;
    p.saved_callback = nullptr;
    p.saved_media_arguments = nullptr;
    p.saved_fault = 0;
    p.saved_buttons = 0;
    p.monitor_suspend_id = 0;
    p.pending_sequence = nullptr;
}

u16 MDHCORE_JobIdGet(u16 processor) {
    // A processor without media arguments borrows the id from the nearest lower index that has
    // some. For example, if processor 5 has none and 4 has, the id of 4 is returned; if none is
    // found down to 0, the result is 0.
    for (s32 i = processor; i >= 0; --i)
        if (P(static_cast<u16>(i)).media_arguments != nullptr) return P(static_cast<u16>(i)).media_arguments->MediaInstance;
    return 0;
}

namespace {
MDH_DrumEmptiedListener F_DrumEmptied = nullptr;
}  // namespace

void MDH_DrumEmptiedListenerSet(MDH_DrumEmptiedListener listener) { F_DrumEmptied = listener; }

u8 MDHCORE_MediaOnDrumUpdate(u16 processor, u16 new_state, u16 old_state) {
    // Told only on a real change from nonzero to 0, and before the callback check below, so it
    // also hears of a drum emptied outside a command.
    if (new_state == 0 && old_state != 0 && F_DrumEmptied != nullptr) F_DrumEmptied();
    u16 id = 0;
    if (new_state == 0)
        id = MDH_CTL_UNLOADED_OFF_DRUM;
    else if (new_state == 3 || new_state == 5 || new_state == 7 || new_state == 9)
        id = old_state == 0 ? MDH_CTL_LOAD_STARTED : 0;
    else if (new_state == 4 || new_state == 6 || new_state == 8 || new_state == 10 || new_state == 11)
        id = MDH_CTL_LOADED_ON_DRUM;
    if (id == 0) return 1;
    if (P(processor).callback == nullptr) {
        VBS_Printf(MDH_VBS_DEBUG, "MDHCORE_MediaOnDrumUpdate control message ignored, no callback\n");
        return 1;
    }
    return MDHCORE_ControlMessageSend(processor, id);
}

u16 MDHCORE_CycleTestEnable(void) {
    // Switching is allowed only while the processors are idle, so the mode does not change in the
    // middle of a command.
    if (!MDHCORE_AllProcessorsIdleCheck()) return MDH_ERR_CYCLETEST;
    MDH_CycleTest = 1;
    return 0;
}
u16 MDHCORE_CycleTestDisable(void) {
    if (!MDHCORE_AllProcessorsIdleCheck()) return MDH_ERR_CYCLETEST;
    MDH_CycleTest = 0;
    return 0;
}

u8 MDHCORE_CountdownStart(u16 processor, u32 ticks) {
    // Set before the timer is enabled; otherwise an expiry in between could find nothing to count
    // and switch the timer off again. With 0 ticks the countdown counts as expired at once.
    P(processor).countdown = ticks;
    if (ticks != 0) NU_Control_Timer(&MDH_MasterTimer, NU_ENABLE_TIMER);
    return 1;
}
u8 MDHCORE_CountdownExpiredCheck(u16 processor) { return P(processor).countdown == 0 ? 1 : 0; }

void MDHCORE_MasterTimerExpiry(UNSIGNED) {
    bool running = false;
    for (u16 i = 0; i < MDH_ProcessorCount; ++i) {
        // Stops at 0 instead of wrapping. A countdown of 3 has expired after three timer expiries.
        if (P(i).countdown != 0) --P(i).countdown;
        if (P(i).countdown != 0) running = true;
    }
    // Nothing left to count: the timer rests until the next countdown.
    if (!running) NU_Control_Timer(&MDH_MasterTimer, NU_DISABLE_TIMER);
}

// Chooses the tables F_Suspend may start. A null table takes the matching button away from later
// suspends. The choice stays in force across commands until it is set again.
void MDHCORE_RecoverySet(u16 processor, const MDH_SequenceStep* eject, const MDH_SequenceStep* release,
                         const MDH_SequenceStep* media_removed, const MDH_SequenceStep* cancel) {
    MDH_ProcessorRecord& p = P(processor);
    p.eject_sequence = eject;
    p.release_sequence = release;
    p.media_removed_sequence = media_removed;
    p.cancel_sequence = cancel;
}

// Lets a running step switch the sequence to another table. MDHCORE_CommandSequence takes it up as
// soon as that step returns, whether it succeeded or not; a second call before then replaces the
// first.
void MDHCORE_PendingSequenceSet(u16 processor, const MDH_SequenceStep* table) { P(processor).pending_sequence = table; }

const char* MDHCORE_CurrentStepGet(u16 processor) {
    return processor < MDH_PROCESSORS && F_CurrentStep[processor] != nullptr ? F_CurrentStep[processor] : "";
}

u8 MDHCORE_SimulatedCheck(u16 processor) {
    return MDH_Simulation != 0 || (P(processor).flags & MDHFRDEF_TASK_SIMULATED) != 0 ? 1 : 0;
}

u8 MDHCORE_SimulatedStep(u16 processor, const char* text) {
    if (!MDHCORE_SimulatedCheck(processor)) return 0;
    VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return 1;
}

// ---- Aborts -------------------------------------------------------------------------------

void MDHCORE_AbortCallback(u32 type, u16 code) {
    // Code 0 clears the word of its type. The words are kept apart so that one kind of abort can
    // end without losing another that is still active.
    if (type == 0)
        MDH_AbortFaults.system = code;
    else if (type == 1)
        MDH_AbortFaults.secondary = code;
    else if (type == 19)
        MDH_AbortFaults.user = code;
    for (u16 i = 0; i < MDH_ProcessorCount; ++i) {
        MDH_ProcessorRecord& p = P(i);
        // A user abort overrides the groups on each processor. Once it is cleared, groups 1, 2 and
        // 3 are worked out again from the stored words, so a system abort that came meanwhile
        // shows up then.
        if (MDH_AbortFaults.user != 0) {
            p.abort_fault = MDH_AbortFaults.user;
            p.user_abort = 1;
            continue;
        }
        if (p.abort_group == 1 || p.abort_group == 3) {
            p.abort_fault = MDH_AbortFaults.system;
            p.user_abort = 0;
            // Group 3 follows both words, the system one first: with system 0 and secondary 500
            // its fault is 500.
            if (p.abort_group == 3 && p.abort_fault == 0) p.abort_fault = MDH_AbortFaults.secondary;
        } else if (p.abort_group == 2) {
            p.abort_fault = MDH_AbortFaults.secondary;
            p.user_abort = 0;
        }
    }
    MDHCTPUTIL_AbortNotification(type, code);
}

u8 MDHCORE_AbortCheck(u16 processor) { return MDHCORE_AbortCheckFor(processor, processor); }

// Judges the abort state of one processor but records the fault on another, for a step that
// depends on a second processor's condition. Returns 1 when the step must not run.
u8 MDHCORE_AbortCheckFor(u16 processor, u16 target) {
    PRD_PowerSuppliesWait();
    MDH_ProcessorRecord& p = P(processor);
    MDH_ProcessorRecord& t = P(target);
    if ((p.flags & (MDHFRDEF_TASK_ABORTED | MDHFRDEF_TASK_ABORTED_RELEASE_ERROR)) != 0) {
        // Buttons 9 is 1 + 8: Resume and Release.
        MDHCORE_FaultSet(target, MDH_ERR_ABORTED, 9);
        return 1;
    }
    // Tested before the simulation switches, so a user abort also stops simulated processors.
    if (p.user_abort != 0) {
        t.latched_fault = p.abort_fault;
        VBS_Printf(MDH_VBS_DEBUG, "Fault latched due to user abort for %s: %lu\n", D(target).short_name,
                   (unsigned long)p.abort_fault);
        MDHCORE_FaultSet(target, p.abort_fault, 9);
        return 1;
    }
    if (p.abort_fault == 0 || (p.flags & MDHFRDEF_TASK_IGNORE_ABORT_FAULTS) != 0 || MDH_Simulation != 0 ||
        (p.flags & MDHFRDEF_TASK_SIMULATED) != 0)
        return 0;
    // Latched so the cause is still known if the abort clears before F_Suspend or F_Finish reports
    // it.
    t.latched_fault = p.abort_fault;
    VBS_Printf(MDH_VBS_DEBUG, "Fault latched due to abort for %s: %lu\n", D(target).short_name,
               (unsigned long)p.abort_fault);
    MDHCORE_FaultSet(target, p.abort_fault, 9);
    return 1;
}

u8 MDHCORE_TerminatedCheck(u16 processor) {
    return (P(processor).flags & (MDHFRDEF_TASK_ABORTED | MDHFRDEF_TASK_ABORTED_RELEASE_ERROR)) != 0 ? 1 : 0;
}

// ---- Sequences ---------------------------------------------------------------------------

u8 MDHCORE_ForcedFailCheck(u16 processor) {
    // Returns 1 to let the step stand. The flag is used up here, and the check comes after the
    // routine, so a forced failure spoils the result of a step that really ran.
    MDH_ProcessorRecord& p = P(processor);
    if ((p.flags & MDHFRDEF_TASK_FORCED_FAIL) == 0) return 1;
    p.flags &= ~MDHFRDEF_TASK_FORCED_FAIL;
    MDHCORE_FaultSet(processor, MDH_ERR_FORCED, 9);
    return 0;
}

namespace {
u16 F_RowCount(const MDH_SequenceStep* table) {
    // The End row with its null routine is counted too. Three steps and an End row give 4, so the
    // valid branch targets are 0 to 3. A table without that row would be read past its end.
    u16 n = 0;
    while (table[n].routine != nullptr) ++n;
    return static_cast<u16>(n + 1);
}
}  // namespace

// Runs a table row by row in the processor's task until an End row (returns 1) or until the
// command is terminated or a suspend fails (returns 0, with the fault in the record). The table
// can be exchanged on the way by a pending sequence or a recovery button.
u8 MDHCORE_CommandSequence(u16 processor, const MDH_SequenceStep* table) {
    MDH_ProcessorRecord& p = P(processor);
    if (p.state == MDH_STATE_SUSPENDED) {
        MDHCORE_FaultSet(processor, MDH_ERR_SUSPENDED, 0);
        return 0;
    }
    u16 rows = F_RowCount(table);
    s32 row = 0;
    u32 retries = 0;
    for (;;) {
        const MDH_SequenceStep& step = table[row];
        F_ReportStep(processor, step.name);
        if (step.routine == nullptr) return 1;
        bool ok = false;
        // An abort keeps the routine from running at all, and the row is then handled below like
        // one that failed.
        if (!MDHCORE_AbortCheck(processor)) {
            ok = step.routine() != 0;
            if (ok && !MDHCORE_ForcedFailCheck(processor)) ok = false;
        }
        // A successful step is treated as failed here so that it reaches the switch to the pending
        // table below. That switch comes before the suspend logic, so a step that asked for
        // another table does not suspend.
        if (ok && p.pending_sequence != nullptr) ok = false;
        if (ok) {
            retries = 0;
            row = step.next_true >= 0 ? step.next_true : row + 1;
            if (row >= rows) MDHCORE_Fatal(ERR_ParamErrorCreate(MDH_ERR_STEP_NOT_FOUND, step.name), "MDHCORE_CommandSequence", __LINE__);
            continue;
        }
        if (p.pending_sequence != nullptr) {
            table = p.pending_sequence;
            p.pending_sequence = nullptr;
            rows = F_RowCount(table);
            row = 0;
            retries = 0;
            continue;
        }
        // A terminated command neither branches nor suspends; it unwinds so the release or the end
        // can be handled by the processor task.
        if (MDHCORE_TerminatedCheck(processor)) return 0;
        // Type 3 allows 2 silent retries: the first two failures repeat the row, the third
        // suspends. Resume does not reset the count, so another failure of that row suspends at
        // once.
        const u32 allowed = step.type >= 2 && step.type <= 6 ? step.type - 1 : 0;
        p.next_sequence = nullptr;
        // A check the user's abort kept from running (or cut short) has not
        // been judged: its FALSE branch would end the command with the abort
        // while the devices it works with wait for it for ever. It suspends
        // as any step the abort stops, and Resume runs it again.
        const bool unjudged = step.type == 0 && p.user_abort != 0 && p.latched_fault != 0;
        if (step.type == 1 || unjudged || (allowed != 0 && retries >= allowed)) {
            // Done before the suspend, whose wait for a button has no time limit.
            for (u32 id = 700; id <= 706; ++id) STA_TimerCancel(id);
            if (F_Suspend(processor) == 0) return 0;
        } else if (allowed != 0) {
            ++retries;
            continue;  // a silent retry of the same row
        } else {
            // Without a FALSE target the same row runs again with no limit, which makes such a row
            // a polling loop that ends when its routine succeeds, or on an abort or termination.
            row = step.next_false >= 0 ? step.next_false : row;
            if (step.next_false >= 0 && row >= rows)
                MDHCORE_Fatal(ERR_ParamErrorCreate(MDH_ERR_STEP_NOT_FOUND, step.name), "MDHCORE_CommandSequence", __LINE__);
            continue;
        }
        // A recovery button was pressed: its table starts at row 0 and the old one is not returned
        // to. Reaching its End row returns 1, and F_Finish then reports the outcome from the flag
        // the button set.
        if (p.next_sequence != nullptr) {
            table = p.next_sequence;
            p.next_sequence = nullptr;
            rows = F_RowCount(table);
            row = 0;
            retries = 0;
            continue;
        }
        // The check has not been judged yet, so Resume repeats the row and its FALSE target is not
        // followed.
        if (unjudged) continue;
        // A retry row repeats itself after Resume, so a FALSE target contradicts its type.
        // MDHCORE_SequenceValidate finds the same fault in registered tables.
        if (allowed != 0 && step.next_false >= 0)
            MDHCORE_Fatal(MDH_ERR_RETRY_TARGET, "MDHCORE_CommandSequence", __LINE__);
        // For a type 1 row Resume goes to the FALSE target if there is one; without it the row
        // that suspended is run again.
        if (step.next_false >= 0) {
            row = step.next_false;
            if (row >= rows)
                MDHCORE_Fatal(ERR_ParamErrorCreate(MDH_ERR_STEP_NOT_FOUND, step.name), "MDHCORE_CommandSequence", __LINE__);
        }
    }
}

u16 MDHCORE_SuspendResume(u16 processor) { return F_ButtonSend(processor, MDH_BUTTON_RESUME); }
u16 MDHCORE_SuspendCancel(u16 processor) { return F_ButtonSend(processor, MDH_BUTTON_CANCEL); }
u16 MDHCORE_SuspendEject(u16 processor) { return F_ButtonSend(processor, MDH_BUTTON_EJECT); }
u16 MDHCORE_SuspendRelease(u16 processor) { return F_ButtonSend(processor, MDH_BUTTON_RELEASE); }
u16 MDHCORE_SuspendMediaRemoved(u16 processor) { return F_ButtonSend(processor, MDH_BUTTON_MEDIA_REMOVED); }

// ---- Table check ---------------------------------------------------------------------------

void MDHCORE_TableRegister(const char* name, const MDH_SequenceStep* table) {
    // Registering a table again has no effect. Tables are told apart by address, not by name, and
    // only the pointers are kept, so both must stay in memory.
    if (table == nullptr || F_TableCount >= sizeof F_Tables / sizeof F_Tables[0]) return;
    for (u16 i = 0; i < F_TableCount; ++i)
        if (F_Tables[i].table == table) return;
    F_Tables[F_TableCount++] = F_TableEntry{name, table};
}

u16 MDHCORE_SequenceValidate(const MDH_SequenceStep* table, u16* row_out) {
    const u16 rows = F_RowCount(table);
    // The End row is left out, as its targets are not used.
    for (u16 row = 0; row + 1 < rows; ++row) {
        const MDH_SequenceStep& s = table[row];
        // Written before the tests, so on a fault it names the offending row.
        if (row_out) *row_out = row;
        if (s.type >= 2 && s.type <= 6 && s.next_false >= 0) return MDH_ERR_RETRY_TARGET;
        // With 4 rows, target 3 (the End row) and -1 are accepted, while 4 and -2 are faults.
        if (s.next_true >= rows || s.next_false >= rows || s.next_true < MDH_NEXT || s.next_false < MDH_NEXT)
            return ERR_ParamErrorCreate(MDH_ERR_STEP_NOT_FOUND, s.name);
    }
    return 0;
}

u16 MDHCORE_TablesValidate(void) {
    u16 bad = 0;
    for (u16 i = 0; i < F_TableCount; ++i) {
        u16 row = 0;
        const u16 status = MDHCORE_SequenceValidate(F_Tables[i].table, &row);
        // One bad table does not stop the check, so a single run reports the first fault of each
        // bad table.
        if (status == 0) continue;
        ++bad;
        VBS_Printf(MDH_VBS_CUSTOMER, "Sequence table %s is not valid at row %u\n", F_Tables[i].name, (unsigned)row);
        ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
    }
    return bad;
}

// The arguments come by value, so the query works on a copy of the caller's structure.
u8 MDHCORE_InitializedCheck(MDS_MediaArguments arguments) {
    const MDH_ActionItem* init = nullptr;
    const MDH_ActionItem* load = nullptr;
    const MDH_ActionItem* unload = nullptr;
    u8 supported = 0;
    const u16 status = MDH_ActionArraysGet(&arguments, &init, &load, &unload, &supported);
    if (status != 0 || init == nullptr) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Init query could not get sequence array (error: %lu)\n", (unsigned long)status);
        return 0;
    }
    // The null send routine ends the array. An item whose processor is not in the device table in
    // use counts as not initialised, and an empty array gives 1.
    for (const MDH_ActionItem* item = init; item->send != nullptr; ++item)
        if (item->processor >= MDH_ProcessorCount || (P(item->processor).flags & MDHFRDEF_TASK_INITIALIZED) == 0) return 0;
    return 1;
}
