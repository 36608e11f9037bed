// What the outside sees of a running image or flush: status and GUI status
// through suspends and cancels, the plot controller's external events, and
// the events forwarded between the images of a group.
#include "Job/MIC/MICPRIV.h"

namespace {

// Both halves must match, because the restore of the saved status pair is gated on this test.
bool F_Suspended(u16 status, u16 gui) { return status == MIC_IMAGE_SUSPENDED && gui == 336; }

// Tells the plot controller what has become ready, in a fixed order: parameters, datapath, media.
// Each event has its own latch, changed only after the send succeeded, so a refused send is tried
// again on the next call. A refusal also ends the pass, which holds back the events after it.
// Nothing is sent before the plot runs, or once the task is cancelled or has a final result.
void F_PlotEvents(MIC_TaskParams* t) {
    MIC_StateMachine* m = t->machine;
    if (m->plot_running == 0 || MICUTIL_TaskIsCancelled(t) || m->final_result != 0) return;
    MIC_ImageParams& p = t->params;
    const MIC_StatusRecord* r = t->image_status;
    // Bit 0 of Flags set means the parameters are still to come. MICSTAT_ImageEventsHandle clears
    // it on MIC_EV_PARAMS_UPDATED before calling here, so the event can go out in that same pass.
    if (t->params_handed == 0 && r != nullptr && (r->Flags & 1u) == 0) {
        const u16 st = MIC_Server.event_process(t->head_id, 1, &t->params);
        if (st != 0) {
            VBS_Printf(MIC_CUSTOMER, "Unable to send MPC_EVENT_PLOT_PARAMETERS_READY\n");
            return;
        }
        t->params_handed = 1;
        MDS_DrumMediaIndexSet(p.MediaIndex);
    }
    if (p.DataPending == 0 && t->datapath_pending != 0) {
        const u16 st = MIC_Server.event_process(t->head_id, 3, nullptr);
        if (st != 0) {
            VBS_Printf(MIC_CUSTOMER, "Unable to send MPC_EVENT_DATAPATH_READY\n");
            return;
        }
        t->datapath_pending = 0;
    }
    // A proof is judged by its donor and its own machine's flags, any other image by its plate and
    // the flags MICUTIL_ImageFlags picks.
    const MIC_MediaFlags* f = MICUTIL_TaskIsProof(t) ? m->flags : MICUTIL_ImageFlags(t);
    const u8 loaded = MICUTIL_TaskIsProof(t) ? f->donor_loaded : f->media_loaded;
    // The accumulated event word is tested, not just the newest bits, so a load that finished
    // before MediaPending cleared still counts.
    if (p.MediaPending == 0 && t->media_ready_handed == 0 && loaded != 0 &&
        (m->events & (MIC_EV_LOADED_START_PLOT | MIC_EV_LOAD_DONE)) != 0) {
        const u16 st = MIC_Server.event_process(t->head_id, 2, nullptr);
        if (st != 0) {
            VBS_Printf(MIC_CUSTOMER, "Unable to send MPC_EVENT_MEDIA_READY\n");
            return;
        }
        t->media_ready_handed = 1;
        MDS_DrumMediaIndexSet(p.MediaIndex);
    }
}

// Keeps a suspend bit and its answer from standing together: new events 0x2 on a word of 0x3 leave
// 0x2. The chain handles one pair per call, the first that matches.
void F_OppositeRemove(MIC_StateMachine* m, u32 events) {
    if ((events & MIC_EV_SUSPEND) != 0) m->events &= ~MIC_EV_SUSPEND_ANSWERED;
    else if ((events & MIC_EV_SUSPEND_ANSWERED) != 0) m->events &= ~MIC_EV_SUSPEND;
    else if ((events & MIC_EV_MDH_SUSPEND) != 0) m->events &= ~MIC_EV_MDH_SUSPEND_CLEARED;
    else if ((events & MIC_EV_MDH_SUSPEND_CLEARED) != 0) m->events &= ~MIC_EV_MDH_SUSPEND;
}

// Whether a status the events work out may take the place of `from`. A
// cancel freezes what the caller sees; an error sent to the caller gives way
// only to the cancel. Neither is ever followed by progress the plate did not
// have (the load's or the plot's own cancel still reports its completion).
bool F_Replaces(u16 from, u16 to) {
    if (from == MIC_IMAGE_CANCEL_IN_PROGRESS) return false;
    if (from == MIC_IMAGE_ERROR) return to == MIC_IMAGE_CANCEL_IN_PROGRESS;
    return true;
}

}  // namespace

// Turns newly arrived event bits into at most one status change. The blocks below run from the
// earliest stage to the latest and each overwrites ns and ng, so the furthest stage wins:
// MIC_EV_LOADED_START_PLOT together with MIC_EV_DATA_STARTED ends as MIC_IMAGE_IMAGING with 304.
// The record is written only near the end, where suspends, cancels and errors are weighed.
void MICSTAT_ImageEventsHandle(MIC_TaskParams* t, u32 ev) {
    MIC_StateMachine* m = t->machine;
    MIC_StatusRecord* r = t->image_status;
    if (m == nullptr || r == nullptr) return;
    const u16 cur_s = r->Status, cur_g = r->GuiStatus;
    u16 ns = cur_s, ng = cur_g;
    bool changed = false;
    bool add_load_started = false;
    const u32 word = m->events;
    // Only the first suspend saves the status. A second one would otherwise save the suspended
    // pair itself, and the answer would restore that.
    if ((ev & (MIC_EV_SUSPEND | MIC_EV_MDH_SUSPEND)) != 0 && cur_s != MIC_IMAGE_SUSPENDED && cur_g != 336) {
        t->saved_status = cur_s;
        t->saved_gui = cur_g;
        ns = MIC_IMAGE_SUSPENDED;
        ng = 336;
        changed = true;
    }
    // Two independent suspends can overlap, and the status returns only when both are gone. With a
    // word of 0x100001, the answer 0x2 clears 0x1 but restores nothing; 0x200000 then finds 0x1
    // gone and restores the saved pair.
    if ((ev & MIC_EV_SUSPEND_ANSWERED) != 0 && (word & MIC_EV_MDH_SUSPEND) == 0 && F_Suspended(cur_s, cur_g)) {
        ns = t->saved_status;
        ng = t->saved_gui;
        changed = true;
    }
    if ((ev & MIC_EV_MDH_SUSPEND_CLEARED) != 0 && (word & MIC_EV_SUSPEND) == 0 && F_Suspended(cur_s, cur_g)) {
        ns = t->saved_status;
        ng = t->saved_gui;
        changed = true;
    }
    F_OppositeRemove(m, ev);
    // A rescheduled machine keeps its suspend bits current but reports no status and sends no
    // group or plot event.
    if (m->rescheduled != 0) return;
    if ((ev & MIC_EV_CANCEL) != 0) {
        // What the image reached when cancelled is what it imaged: the plot
        // winding down adds no swath to it.
        MIC_Sem(&r->Semaphore, true, "F_ImageEventsHandle");
        r->Progress.held = 1;
        MIC_Sem(&r->Semaphore, false, "F_ImageEventsHandle");
        ns = MIC_IMAGE_CANCEL_IN_PROGRESS;
        ng = 80;
        changed = true;
    }
    // A load completion counts only if the plot start was not already reported, or it would pull
    // an image that is further on back to MIC_IMAGE_STARTING.
    if ((ev & MIC_EV_LOADED_START_PLOT) != 0 ||
        ((ev & MIC_EV_LOAD_DONE) != 0 && (word & MIC_EV_LOADED_START_PLOT) == 0)) {
        if (t->params.NoPlot == 0) {
            ns = MIC_IMAGE_STARTING;
            // A word of 0x1002000 has its parameters and shows 288; 0x2000 alone still waits for
            // them and shows 368.
            ng = (word & MIC_EV_PARAMS_UPDATED) != 0 ? 288 : 368;
            changed = true;
        }
        add_load_started = true;
    }
    if (t->group_member != 0 && !MICUTIL_TaskIsCancelled(t)) {
        const MIC_Group& g = MIC.group[t->group];
        // In a simultaneous group one task loads for all, so its load events are posted to the
        // whole group.
        if (g.simultaneous != 0 && g.loading_task == t->index) {
            if ((ev & MIC_EV_LOAD_DONE) != 0 && MICUTIL_GroupPost(t->group, MIC_EV_LOAD_DONE, MIC_GROUP_ALL) != 0)
                MIC_Fatal(MIC_ERR_FATAL, "MIC -> F_ImageEventsHandle");
            if ((ev & MIC_EV_LOAD_STARTED) != 0 &&
                MICUTIL_GroupPost(t->group, MIC_EV_LOAD_STARTED, MIC_GROUP_ALL) != 0)
                MIC_Fatal(MIC_ERR_FATAL, "MIC -> F_ImageEventsHandle");
        }
    }
    if ((ev & MIC_EV_READY_FOR_DATA) != 0) {
        ns = MIC_IMAGE_READY_FOR_DATA;
        ng = 288;
        changed = true;
    }
    if ((ev & MIC_EV_DATA_STARTED) != 0) {
        ns = MIC_IMAGE_IMAGING;
        ng = 304;
        changed = true;
    }
    // Whichever of the two bits comes second normally finds this status already shown, and then no
    // second update is sent.
    if ((ev & (MIC_EV_IMAGING_COMPLETE | MIC_EV_PLOT_DONE)) != 0) {
        ns = MIC_IMAGE_EXPOSURE_COMPLETE;
        ng = 320;
        changed = true;
    }
    bool force = false;
    if ((ev & MIC_EV_PARAMS_UPDATED) != 0) {
        MIC_Sem(&r->Semaphore, true, "F_ImageEventsHandle");
        r->Flags = static_cast<u8>(r->Flags & ~1u);
        MIC_Sem(&r->Semaphore, false, "F_ImageEventsHandle");
        if ((m->events & MIC_EV_LOAD_DONE) != 0) {
            ns = MIC_IMAGE_STARTING;
            ng = 288;
            changed = true;
            // The caller gets an update even if the record already reads this pair, since its
            // Flags changed.
            force = true;
        }
    }
    if (changed) {
        if (add_load_started) m->events |= MIC_EV_LOAD_STARTED;
        const bool answer = (ev & (MIC_EV_SUSPEND_ANSWERED | MIC_EV_MDH_SUSPEND_CLEARED)) != 0;
        // Progress under a suspend goes into the saved pair and appears on the answer: suspended
        // over 288, a data start saves MIC_IMAGE_IMAGING with 304, and that is what gets restored.
        if (cur_s == MIC_IMAGE_SUSPENDED && !answer) {
            if (!(ns == MIC_IMAGE_SUSPENDED && ng == 336) && F_Replaces(t->saved_status, ns)) {
                t->saved_status = ns;
                t->saved_gui = ng;
            }
        } else if (!F_Replaces(cur_s, ns)) {
            // What the caller was told stands.
        } else if (ns != cur_s || ng != cur_g || force) {
            MICUTIL_ImageStatusSet(r, ns, ng);
            MICUTIL_TaskStateUpdateSend(t);
        }
    } else if (add_load_started) {
        // A finished load implies a started one, so the bit is set even when no status changes, as
        // with NoPlot.
        m->events |= MIC_EV_LOAD_STARTED;
    }
    // Comes last because it reads the Flags and event bits updated above, and runs whether or not
    // the status changed.
    F_PlotEvents(t);
}

// Changes the GUI status alone; the image's main status moves only through
// MICSTAT_ImageEventsHandle here.
void MICSTAT_ImageStateHandle(MIC_TaskParams* t, u16 gui) {
    MIC_StatusRecord* r = t->image_status;
    VBS_Printf(MIC_DEBUG, "(Index=%lu) Image State Handle [Magic#:%lu, ImageGUIState:0x%08lx]\n",
               static_cast<unsigned long>(t->index), static_cast<unsigned long>(t->machine->magic),
               static_cast<unsigned long>(gui));
    if (r == nullptr) return;
    // A cancelled image waits for no parameters: the load that completes
    // under its cancel does not say so.
    const bool cancelled = r->Status == MIC_IMAGE_CANCEL_IN_PROGRESS ||
                           (r->Status == MIC_IMAGE_SUSPENDED && t->saved_status == MIC_IMAGE_CANCEL_IN_PROGRESS);
    if (cancelled && gui == 368) return;
    if (r->Status == MIC_IMAGE_SUSPENDED) {
        t->saved_gui = gui;
        return;
    }
    if (t->drum_wait_gui != 0 && r->Status == MIC_IMAGE_STARTING && r->GuiStatus == 64) {
        // Shown once the drum is free (see MICCORE_PlateWaitersWake).
        t->drum_wait_gui = gui;
        return;
    }
    if (gui != r->GuiStatus) {
        MICUTIL_ImageStatusSet(r, r->Status, gui);
        MICUTIL_TaskStateUpdateSend(t);
    }
}

// For a flush, events change the status only through suspends and their answers, with the same
// overlap rule as for images. Progress arrives through MICSTAT_FlushStateHandle.
void MICSTAT_FlushEventsHandle(MIC_TaskParams* t, u32 ev) {
    MIC_StateMachine* m = t->machine;
    MIC_StatusRecord* r = t->flush_status;
    VBS_Printf(MIC_DEBUG, "(Index=%lu) Flush Events Handle [Magic#:%lu, Image Events:0x%08lx]\n",
               static_cast<unsigned long>(t->index), static_cast<unsigned long>(m->magic),
               static_cast<unsigned long>(ev));
    if (r == nullptr) return;
    const bool suspended = r->Status == MIC_FLUSH_SUSPENDED && r->GuiStatus == 336;
    bool written = false;
    if ((ev & (MIC_EV_SUSPEND | MIC_EV_MDH_SUSPEND)) != 0 && r->Status != MIC_FLUSH_SUSPENDED && r->GuiStatus != 336) {
        t->saved_status = r->Status;
        t->saved_gui = r->GuiStatus;
        MICUTIL_FlushStatusSet(r, MIC_FLUSH_SUSPENDED, 336);
        written = true;
    } else if (suspended && (((ev & MIC_EV_SUSPEND_ANSWERED) != 0 && (m->events & MIC_EV_MDH_SUSPEND) == 0) ||
                             ((ev & MIC_EV_MDH_SUSPEND_CLEARED) != 0 && (m->events & MIC_EV_SUSPEND) == 0))) {
        MICUTIL_FlushStatusSet(r, t->saved_status, t->saved_gui);
        written = true;
    }
    F_OppositeRemove(m, ev);
    if (written) MICUTIL_TaskStateUpdateSend(t);
}

void MICSTAT_FlushStateHandle(MIC_TaskParams* t, u16 gui) {
    MIC_StatusRecord* r = t->flush_status;
    VBS_Printf(MIC_DEBUG, "(Index=%lu) Flush State Handle [Magic#:%lu, FlushGUIState:0x%08lx]\n",
               static_cast<unsigned long>(t->index), static_cast<unsigned long>(t->machine->magic),
               static_cast<unsigned long>(gui));
    if (r == nullptr) return;
    // The suspended display stays; the newest GUI status waits in saved_gui for the answer to
    // restore it.
    if (r->Status == MIC_FLUSH_SUSPENDED) {
        t->saved_gui = gui;
        return;
    }
    MICUTIL_FlushStatusSet(r, r->Status, gui);
    MICUTIL_TaskStateUpdateSend(t);
}

// Posts the events to every group member not yet done and returns 1 only if none was unreachable.
// With three members and the second still idle, the first and third are served and the result is
// 0. A later call skips those whose machines hold the bits by then.
u8 MICSTAT_GroupEventAll(u8 group, u32 events) {
    const MIC_Group& g = MIC.group[group];
    u8 delivered = 1;
    for (u8 i = 0; i < g.count; ++i) {
        if (g.done[i] != 0) continue;
        MIC_TaskParams* t = &MIC.task[g.list[i].task];
        if (MICUTIL_TaskIsIdle(t) || t->group_member == 0 || t->group != group || t->machine == nullptr) {
            delivered = 0;
            continue;
        }
        // All requested bits must be present: a machine holding 0x2000 is still posted 0x802000.
        if ((t->machine->events & events) == events) continue;
        if (MICUTIL_EventPost(t->machine->magic, events) != 0) MIC_Fatal(MIC_ERR_FATAL, "MIC F_GroupEventAllHandle");
    }
    return delivered;
}

// Serves just the first member in list order that can take the events and lacks some of them.
// Unreachable members are passed over, and 0 means nobody was posted to.
u8 MICSTAT_GroupEventNext(u8 group, u32 events) {
    const MIC_Group& g = MIC.group[group];
    for (u8 i = 0; i < g.count; ++i) {
        if (g.done[i] != 0) continue;
        MIC_TaskParams* t = &MIC.task[g.list[i].task];
        if (MICUTIL_TaskIsIdle(t) || t->group_member == 0 || t->group != group || t->machine == nullptr) continue;
        if ((t->machine->events & events) == events) continue;
        if (MICUTIL_EventPost(t->machine->magic, events) != 0) MIC_Fatal(MIC_ERR_FATAL, "MIC F_GroupEventNextHandle");
        return 1;
    }
    return 0;
}
