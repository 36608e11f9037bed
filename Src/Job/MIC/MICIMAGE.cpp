// The flush, image and proof-image state tables and their state routines.
#include <cstdio>

#include "Core/STA/STA.h"
#include "Job/GIM/GIM.h"
#include "Job/MIC/MICPRIV.h"

namespace {

// F_ImageReschedule exchanges the machines of two tasks, so a machine or flags pointer taken
// before that call belongs to the other task afterwards. Going through the task again, as these
// helpers do, gives the current one.
MIC_StateMachine* M(MIC_TaskParams* t) { return t->machine; }
MIC_MediaFlags* TF(MIC_TaskParams* t) { return t->machine->flags; }
MIC_MediaFlags* IF(MIC_TaskParams* t) { return MICUTIL_ImageFlags(t); }

// The machine is named by its magic value, the same value that the user-argument messages of the
// requests below are built with, so events from a routine and from a finished request address the
// machine alike.
u16 F_Post(MIC_TaskParams* t, u32 events) { return MICUTIL_EventPost(M(t)->magic, events); }
// One common bit is enough to hold the whole post back: with 0x84 already on the machine, a post
// of 0x80 gives 0x84 & 0x80 = 0x80 and nothing is sent. The cancel routines need this because the
// work they give up may have reported its event before the cancel came.
u16 F_PostUnlessHad(MIC_TaskParams* t, u32 events) {
    if ((M(t)->events & events) != 0) return 0;
    return F_Post(t, events);
}

// The drum as the scheduler reports it: 0 when empty.
u32 F_DrumType(void) {
    // The struct starts zeroed, so a type the server leaves unset reads as 0 and not as stack
    // contents.
    MDS_MediaArguments a{};
    if (MIC_Server.drum_media_get(&a) == 0) return 0;
    // A sheet whose type is 0 is reported as 1, since 0 is this function's answer for an empty
    // drum. Types 10, 11 and 12 come through unchanged, which the proof checks rely on; types 0
    // and 1 can't be told apart by a caller.
    return a.MediaType == 0 ? 1 : a.MediaType;
}
bool F_OnDrum() { return F_DrumType() != 0; }
bool F_ProofOnDrum() {
    const u32 t = F_DrumType();
    return t == 10 || t == 11 || t == 12;
}

// On success the caller owns the struct and must either hand it to a request or release it. On
// failure *out is null again and there is nothing to release.
u16 F_MediaArgs(MIC_TaskParams* t, u8 form, MDS_MediaArguments** out) {
    *out = nullptr;
    u16 st = MDS_ArgumentsStructRequest(out);
    // A request that reports success but gives no struct is turned into an error here, so the code
    // below can use the pointer without testing it again.
    if (st == 0 && *out == nullptr) st = MIC_ERR_FATAL;
    if (st != 0) return st;
    st = MICUTIL_MediaArgumentsFill(&t->params, *out, form);
    if (st != 0) {
        MDS_ArgumentsStructRelease(*out);
        *out = nullptr;
    }
    return st;
}

// A load of the plate (form 0) or of a proof sheet (12 donor, 10 receiver,
// 11 carrier).
u16 F_Load(MIC_TaskParams* t, u32 arg, u8 form, u8* running, u8* loaded, u16* instance) {
    // The load would spin the drum and move the carriage under a drum or
    // carriage command of the workstation's: the image fails with that
    // command's code instead, as with any load refused.
    if (const u16 held = MIC_Server.device_held(); held != 0) return held;
    MDS_MediaArguments* a = nullptr;
    u16 st = F_MediaArgs(t, form, &a);
    if (st != 0) return st;
    a->MediaInstance = t->image_id;
    // The new instance number goes straight into the image's flags, where the cancel routines
    // later find the number to pass to the server's cancel.
    MDS_MediaInstanceNew(instance);
    MSG_Message* ua = nullptr;
    // The message carries the addresses of the running and loaded flags along with the event, so
    // those flags must outlive the request.
    st = MICCORE_UserArgBuild(&ua, M(t)->magic, arg, a, MIC_REQ_LOAD, running, loaded);
    if (st == 0) {
        *running = 1;
        // The running flag and the timer are both set before the load is asked for. Setting them
        // after the call could put them back on for a load that had already reported its end; a
        // refused load undoes both.
        STA_TimerStart(212);
        st = MIC_Server.load(reinterpret_cast<UNSIGNED>(ua), MICCORE_Callback, *instance, a);
        if (st != 0) STA_TimerCancel(212);
    }
    // A failed build and a refused load share this way out. The message may not exist yet and is
    // tested, while the argument struct does exist by now. Clearing the instance keeps a later
    // cancel from naming a load that was not accepted.
    if (st != 0) {
        if (ua != nullptr) MSG_Release(ua);
        MDS_ArgumentsStructRelease(a);
        *running = 0;
        *instance = 0;
    }
    return st;
}

const char* const F_MEDIA_MISMATCH = "Media instance %lu does not match what is on drum %lu, using what is on drum\n";

// `mismatch` is the line printed when the recorded instance is not the drum's.
u16 F_Unload(MIC_TaskParams* t, u32 arg, u8* running, u8* loaded, u16* instance, bool preunload, const char* mismatch) {
    MDS_MediaArguments* a = nullptr;
    u16 st = MDS_ArgumentsStructRequest(&a);
    if (st == 0 && a == nullptr) st = MIC_ERR_FATAL;
    if (st != 0) return st;
    st = MIC_Server.default_unload(a);
    if (st != 0) {
        MDS_ArgumentsStructRelease(a);
        return st;
    }
    // This stays 0 if the server writes no instance, and the unload below is then asked for with
    // 0.
    u16 drum = 0;
    MIC_Server.drum_instance_get(&drum);
    if (!preunload) {
        a->MediaInstance = t->image_id;
        // A recorded instance of 0 means none was noted, so it is no mismatch. With 7 recorded and
        // 9 on the drum the line is printed and 9 is unloaded; with 0 recorded, 9 is unloaded
        // without a word. The drum's number wins in both cases.
        if (*instance != drum && *instance != 0)
            VBS_Printf(MIC_SERVICE, mismatch, static_cast<unsigned long>(*instance), static_cast<unsigned long>(drum));
    }
    *instance = drum;
    MSG_Message* ua = nullptr;
    // A pre-unload removes a plate that is not this image's, so its message has event 0 and no
    // loaded flag: its end must not count as the end of the image's own unload or change what the
    // image is said to hold.
    st = MICCORE_UserArgBuild(&ua, M(t)->magic, preunload ? 0 : arg, a, MIC_REQ_UNLOAD, running,
                              preunload ? nullptr : loaded);
    if (st == 0) {
        // For a pre-unload the running flag stays down, because the cancel routines read it as the
        // image's own unload being under way and would wait for that event.
        if (!preunload) *running = 1;
        STA_TimerStart(213);
        st = MIC_Server.unload(reinterpret_cast<UNSIGNED>(ua), MICCORE_Callback, drum, a);
        if (st != 0) STA_TimerCancel(213);
    }
    // As in F_Load, a failure after the struct was obtained gives back the message and the struct
    // and clears the record, so the same unload can be asked for again.
    if (st != 0) {
        if (ua != nullptr) MSG_Release(ua);
        MDS_ArgumentsStructRelease(a);
        *running = 0;
        *instance = 0;
    }
    return st;
}

u16 F_PlateUnload(MIC_TaskParams* t, u32 arg) {
    MIC_MediaFlags* f = IF(t);
    // The group notes which of its images takes the sheet off. Blueline images are left out here,
    // as they are from the rule that one image loads for the whole group.
    if (t->group_member != 0 && !MICUTIL_TaskIsBlueline(t)) MIC.group[t->group].unloading_task = t->index;
    return F_Unload(t, arg, &f->media_unload_running, &f->media_loaded, &f->media_instance, false, F_MEDIA_MISMATCH);
}

// Callers may ask without knowing whether a carrier is there: when the drum holds something else
// the event is posted at once, and the state goes on as if the unload had ended.
u16 F_CarrierUnload(MIC_TaskParams* t, u32 arg) {
    MIC_MediaFlags* f = IF(t);
    if (F_DrumType() != 11) {
        VBS_Printf(MIC_SERVICE, "Carrier not loaded, no need to unload\n");
        TF(t)->carrier_loaded = 0;
        return F_Post(t, arg);
    }
    if (t->group_member != 0) MIC.group[t->group].unloading_task = t->index;
    return F_Unload(t, arg, &f->carrier_unload_running, &f->carrier_loaded, &f->carrier_instance, false,
                    "Carrier media instance %lu does not match what is on drum %lu, using what is on drum\n");
}

u16 F_ReceiverUnload(MIC_TaskParams* t, u32 arg) {
    MIC_MediaFlags* f = IF(t);
    if (t->group_member != 0) MIC.group[t->group].unloading_task = t->index;
    return F_Unload(t, arg, &f->receiver_unload_running, &f->receiver_loaded, &f->receiver_instance, false,
                    "Receiver media instance %lu does not match what is on drum %lu, using what is on drum\n");
}

// Unlike the other sheets, the donor is tracked in the machine's own flags and no unloading task
// is noted for the group, since each proof image brings its own donor.
u16 F_DonorUnload(MIC_TaskParams* t, u32 arg) {
    MIC_MediaFlags* f = TF(t);
    return F_Unload(t, arg, &f->donor_unload_running, &f->donor_loaded, &f->donor_instance, false,
                    "Donor media instance %lu does not match what is on drum %lu, using what is on drum\n");
}

// Answers 1 when all six compared values agree, so a sheet of the same type but with, say, another
// thickness counts as different. If the image's own values can't be worked out the answer is 0,
// which makes the callers take the sheet off instead of imaging on an unknown one.
u16 F_ProofSheetSame(MIC_TaskParams* t, u8 form) {
    MDS_MediaArguments mine{}, drum{};
    if (MICUTIL_MediaArgumentsFill(&t->params, &mine, form) != 0) {
        if (form == 10) VBS_Printf(MIC_SERVICE, "Cannot get receiver data from image params!\n");
        else VBS_Printf(MIC_SERVICE, "Cannot get carrier data from image params!\n");
        return 0;
    }
    MIC_Server.drum_media_get(&drum);
    return mine.MediaType == drum.MediaType && mine.MainScanUm == drum.MainScanUm && mine.SubScanUm == drum.SubScanUm &&
                   mine.Thickness == drum.Thickness && mine.MediaStacks == drum.MediaStacks &&
                   mine.ProofIndex == drum.ProofIndex
               ? 1
               : 0;
}

// The plate on the drum is the one this image would load, on this image's head.
bool F_DrumMatches(MIC_TaskParams* t) {
    MDS_MediaArguments drum{}, mine{};
    if (MIC_Server.drum_media_get(&drum) == 0) return false;
    if (MICUTIL_MediaArgumentsFill(&t->params, &mine, 0) != 0) return false;
    // The media alone is not enough: an image meant for a head other than the current master head
    // does not match even if the plate is identical.
    return MICUTIL_MediaArgumentsSame(&drum, &mine) != 0 && t->head_id == MIC.master_head;
}

// The image looking for media takes over the state machine (and with it the
// plate, its flags and any request under way) of a cancelled image; the
// cancelled image goes on with the looker's fresh machine, which only has to
// run its cancel chain.
void F_ImageReschedule(MIC_TaskParams* looking, MIC_TaskParams* with_media) {
    // Both tasks are checked before anything is changed, so a call with a missing task or machine
    // leaves both tasks as they were.
    if (looking == nullptr || looking->machine == nullptr) {
        VBS_Printf(MIC_SERVICE, "TaskLookingForMedia not valid\n");
        return;
    }
    if (with_media == nullptr || with_media->machine == nullptr) {
        VBS_Printf(MIC_SERVICE, "TaskCancelledWithMedia not valid\n");
        return;
    }
    VBS_Printf(MIC_SERVICE, "Rescheduled State Machines: (Task Looking For Media Index=%lu) with (Index=%lu)\n",
               static_cast<unsigned long>(looking->index), static_cast<unsigned long>(with_media->index));
    MIC_StateMachine* const m = looking->machine;
    looking->machine = with_media->machine;
    with_media->machine = m;
    // The list places are exchanged together with the machines, so that list order and machine
    // ownership change as one step.
    MICCORE_ListSwap(looking, with_media);
    // The mark follows the machine that came with the plate. LoadCancel does not cancel a running
    // load on a marked machine, and UnloadCancel does not take its plate off.
    looking->machine->rescheduled = 1;
    with_media->machine->rescheduled = 0;
    // The cancel has to come last. Before the exchange it would hit the machine that holds the
    // plate, which is the one to be kept running.
    MICCORE_TaskCancel(with_media);
}

}  // namespace

// ---- Markers ----------------------------------------------------------------------------
u16 MICIMAGE_StateNext(u32, MIC_TaskParams*) { MIC_Fatal(MIC_ERR_FATAL, "MICIMAGE_StateNext called"); }
// The markers stand in the tables as addresses to be recognised, not run. Calling one means the
// table was followed wrongly, and that ends in a fatal error.
u16 MICIMAGE_StatePrev(u32, MIC_TaskParams*) { MIC_Fatal(MIC_ERR_FATAL, "MICIMAGE_StatePrev called"); }
// This one has two uses: as the routine of the "Finish" rows, and as a target that ends the chain
// from another row.
u16 MICIMAGE_Exit(u32, MIC_TaskParams*) { MIC_Fatal(MIC_ERR_FATAL, "MICIMAGE_Exit called"); }
// Stands in rows that have nothing to start, such as "Post Plot check", where the work was begun
// by an earlier row.
u16 MICIMAGE_NullHook(u32, MIC_TaskParams*) { return 0; }

// ---- Flush routines --------------------------------------------------------------------
u16 MICIMAGE_PlotStop(u32 arg, MIC_TaskParams* t) {
    // The "Failed: suspend" row of the flush table leads back here, so the old result and events
    // must go first. An event left from the failed round would otherwise be taken for one of the
    // new round.
    M(t)->final_result = 0;
    M(t)->events = 0;
    MSG_Message* ua = nullptr;
    u16 st = MICCORE_UserArgBuild(&ua, M(t)->magic, arg, nullptr, MIC_REQ_SHUTDOWN, nullptr, nullptr);
    if (st != 0) return st;
    st = MIC_Server.plot_shutdown(reinterpret_cast<UNSIGNED>(ua), MICCORE_PlotCallback);
    // A refused request will not come back through the callback, so its message is released here.
    if (st != 0) MSG_Release(ua);
    return st;
}

u16 MICIMAGE_PlotInit(u32 arg, MIC_TaskParams* t) {
    // The flag is shared by all tasks through MIC. A second caller returns 0 without asking again
    // and without posting arg, so the event goes to the machine named in the first request.
    if (MIC.plot_init_running != 0) return 0;
    MSG_Message* ua = nullptr;
    u16 st = MICCORE_UserArgBuild(&ua, M(t)->magic, arg, nullptr, MIC_REQ_PLOT_INIT, &MIC.plot_init_running, nullptr);
    if (st != 0) return st;
    MIC.plot_init_running = 1;
    st = MIC_Server.plot_init(reinterpret_cast<UNSIGNED>(ua), MICCORE_PlotCallback);
    if (st != 0) {
        // Without this reset a single refused init would make later calls return at the test on
        // top, and the plot init would not be asked for again.
        MIC.plot_init_running = 0;
        MSG_Release(ua);
    }
    return st;
}

u16 MICIMAGE_MediaInit(u32 arg, MIC_TaskParams* t) {
    // As in PlotInit, one init at a time for all tasks, and a caller that finds one running posts
    // nothing.
    if (MIC.media_init_running != 0) return 0;
    MDS_MediaArguments* a = nullptr;
    u16 st = MDS_ArgumentsStructRequest(&a);
    if (st == 0 && a == nullptr) st = MIC_ERR_FATAL;
    if (st != 0) return st;
    // The type is put in before the defaults are asked for, so it is already in the struct when
    // the defaults routine sees it.
    a->MediaType = t->params.MediaType;
    MDS_ArgumentsDefaultsSet(a);
    MDS_MediaInstanceNew(&TF(t)->media_instance);
    MSG_Message* ua = nullptr;
    st = MICCORE_UserArgBuild(&ua, M(t)->magic, arg, a, MIC_REQ_MEDIA_INIT, &MIC.media_init_running, nullptr);
    if (st == 0) {
        MIC.media_init_running = 1;
        st = MIC_Server.media_init(reinterpret_cast<UNSIGNED>(ua), MICCORE_Callback, TF(t)->media_instance, a);
    }
    if (st != 0) {
        MIC.media_init_running = 0;
        // A refused init leaves no instance behind, so the flags don't name media that was not set
        // up.
        TF(t)->media_instance = 0;
        if (ua != nullptr) MSG_Release(ua);
        MDS_ArgumentsStructRelease(a);
    }
    return st;
}

// Serves as a branch: 0 goes on to the following row, and MIC_ERR_COND_FALSE takes the row's other
// target. With no proof sheet on the drum the image table thus skips the donor, receiver and
// carrier checks and goes to "Reschedule check"; the flush table goes to "Unload check".
u16 MICIMAGE_ProofMediaCheck(u32, MIC_TaskParams*) { return F_ProofOnDrum() ? 0 : MIC_ERR_COND_FALSE; }

// Clears the way for a proof: a plate is taken off, while an empty drum or a sheet of type 10, 11
// or 12 passes on to the checks that follow, which deal with those types one by one.
u16 MICIMAGE_MediaCheck(u32 arg, MIC_TaskParams* t) {
    if (!F_OnDrum() || F_ProofOnDrum()) return F_Post(t, arg);
    return F_PlateUnload(t, arg);
}

// A donor found at this point is taken off without comparing it, since a donor is not reused by
// another image.
u16 MICIMAGE_DonorCheck(u32 arg, MIC_TaskParams* t) {
    if (F_DrumType() == 12) return F_DonorUnload(t, arg);
    return F_Post(t, arg);
}

u16 MICIMAGE_ReceiverCheck(u32 arg, MIC_TaskParams* t) {
    if (F_DrumType() == 10) {
        // A receiver is kept for the later proofs of a group, which share it. If the group's
        // loading task is 5, task 6 keeps a receiver that matches its own, while task 5 takes off
        // whatever receiver it finds. A proof outside a group takes it off too.
        const bool keep = MICUTIL_TaskIsProof(t) && t->group_member != 0 &&
                          MIC.group[t->group].loading_task != t->index && F_ProofSheetSame(t, 10) != 0;
        if (!keep) return F_ReceiverUnload(t, arg);
    }
    return F_Post(t, arg);
}

u16 MICIMAGE_CarrierCheck(u32 arg, MIC_TaskParams* t) {
    // A carrier may stay on for a proof that would use an identical one, grouped or not. An image
    // that is not a proof has it removed in every case.
    if (F_DrumType() == 11 && (!MICUTIL_TaskIsProof(t) || F_ProofSheetSame(t, 11) == 0)) return F_CarrierUnload(t, arg);
    return F_Post(t, arg);
}

u16 MICIMAGE_UnloadCheck(u32 arg, MIC_TaskParams* t) {
    // Three cases need no unload: an empty drum, a carrier, and a plate not yet imaged when the
    // flush is to leave plates for rescheduling. The event is posted directly so that the flush
    // goes on.
    if (!F_OnDrum() || F_DrumType() == 11 || (MIC.rescheduling_flush != 0 && MICUTIL_MediaOnDrumImagedQuery() == 0))
        return F_Post(t, arg);
    MIC_MediaFlags* f = TF(t);
    return F_Unload(t, arg, &f->media_unload_running, &f->media_loaded, &f->media_instance, false, F_MEDIA_MISMATCH);
}

// Used as a branch after a flush error: with the query flag set the table goes on to suspend and
// retry, otherwise it exits.
u16 MICIMAGE_QueryErrorCheck(u32, MIC_TaskParams*) { return MIC.query_flag != 0 ? 0 : MIC_ERR_COND_FALSE; }

u16 MICIMAGE_FlushSuspend(u32 arg, MIC_TaskParams* t) {
    if (MIC.flush_suspend != 0) GIM_MediaSuspendRemove(M(t)->suspend_id);
    u8 id = 0;
    const u16 st = GIM_ImageSuspendAdd(&id, 0, M(t)->final_result, 1, F_SuspendCallback);
    if (st != 0) {
        MIC.flush_suspend = 0;
        return st;
    }
    // The id and the event are stored before MIC_EV_SUSPEND is posted, because F_SuspendCallback
    // considers machines with that event and then needs both values.
    M(t)->suspend_id = id;
    M(t)->suspend_event = arg;
    MIC.flush_suspend = 1;
    return F_Post(t, MIC_EV_SUSPEND);
}

// ---- Image routines --------------------------------------------------------------------
u16 MICIMAGE_RescheduleCheck(u32, MIC_TaskParams* t) {
    // Returning 0 here means that the image simply goes on to load its own plate; finding nothing
    // to reuse is not an error.
    if (MICUTIL_TaskIsBlueline(t) || MIC.rescheduling == 0) return 0;
    // In a group the loading task decides about the plate for the others, so the rest don't look
    // for one.
    if (t->group_member != 0 && MIC.group[t->group].loading_task != t->index) return 0;
    MIC_MediaFlags* f = IF(t);
    if (f->media_loaded != 0) return 0;
    // The plate can be adopted when no image claims it, it has not been imaged, and it matches
    // this image's media and head. Failing one of these, it is left for "Load" to take off.
    if (MICUTIL_DrumMediaUnclaimedQuery(t) != 0 && MICUTIL_MediaOnDrumImagedQuery() == 0 && F_DrumMatches(t)) {
        if (t->group_member != 0)
            VBS_Printf(MIC_SERVICE, "(Group index=%lu) (index=%lu) Using media found on the drum\n",
                       static_cast<unsigned long>(t->group), static_cast<unsigned long>(t->index));
        else
            VBS_Printf(MIC_SERVICE, "(Index=%lu) Using media found on the drum\n", static_cast<unsigned long>(t->index));
        // Marking the plate as loaded is all the adoption there is: "Load" sees the flag and posts
        // its event without asking for a load.
        f->media_loaded = 1;
        return 0;
    }
    // Taking over another image's machine, as done below, is limited to images outside groups on
    // both sides.
    if (t->group_member != 0) return 0;
    // The earliest of the cancelled images just before this one that still
    // holds (or is getting) the same plate hands it over.
    MIC_TaskParams* giver = nullptr;
    // The walk goes backwards and stops at the first image that fails a test, so an unsuitable
    // image shields those before it. The last one accepted, the earliest of the unbroken run, is
    // the giver.
    for (MIC_TaskParams* p = t->prev; p != nullptr; p = p->prev) {
        if (p->machine == nullptr || p->group_member != 0 || MICUTIL_TaskMediaCompare(p, t) == 0 ||
            MICUTIL_TaskIsCancelled(p) == 0)
            break;
        const MIC_MediaFlags* pf = p->machine->flags;
        const bool holds = (pf->media_loaded != 0 && pf->media_unload_running != 0) ||
                           (pf->media_load_running != 0 && pf->load_cancel_requested == 0);
        if (!holds) break;
        giver = p;
    }
    // After this call t->machine is the giver's, and the flags pointer taken above refers to the
    // machine that was given away.
    if (giver != nullptr) F_ImageReschedule(t, giver);
    return 0;
}

// In a sequential blueline group the images other than the loading task return without posting.
// They are let on by MIC_EV_PRELOAD, which PostUnload sends to the next image once the one before
// has finished with the drum.
u16 MICIMAGE_Preload(u32 arg, MIC_TaskParams* t) {
    if (MICUTIL_TaskIsBlueline(t) && t->group_member != 0 && MIC.group[t->group].simultaneous == 0 &&
        MIC.group[t->group].loading_task != t->index)
        return 0;
    return F_Post(t, arg);
}

namespace {
// The image's load would first take off the drum a plate that no image holds.
bool F_PreunloadWanted(MIC_TaskParams* t) {
    // Same group rule as in MICIMAGE_Load: an image that will not load must not wait for, or take
    // off, a plate on behalf of the one that will.
    if (t->group_member != 0 && MIC.group[t->group].loading_task != t->index && !MICUTIL_TaskIsBlueline(t))
        return false;
    return IF(t)->media_loaded == 0 && F_OnDrum() && MICUTIL_DrumMediaUnclaimedQuery(t) != 0;
}
}  // namespace

namespace {
// A plate another requester (a workstation's instance, the console) is
// loading onto an empty drum is there only once its load ends: the image
// waits for it, and its load then takes it off first, as it takes off any
// plate no image holds, rather than queue behind it and wait for an unload
// nobody asks. Behind a plate the image takes off, such a load is taken
// back instead (see MICIMAGE_Load).
bool F_OtherPlateComing(MIC_TaskParams* t) {
    if (t->group_member != 0 && MIC.group[t->group].loading_task != t->index && !MICUTIL_TaskIsBlueline(t))
        return false;
    if (IF(t)->media_loaded != 0) return false;
    if (!F_OnDrum()) return MDS_OtherLoadScheduledCheck(MICCORE_Callback) != 0;
    // With a load table, another's load may already be under way behind
    // a plate no image holds: it cannot be taken back, so the image takes
    // that plate off (see MICIMAGE_PlateWait) and waits for the other.
    return MICUTIL_DrumMediaUnclaimedQuery(t) != 0 && MDS_OtherLoadStartedCheck(MICCORE_Callback) != 0;
}
}  // namespace

namespace {
// A home search (the console's `carriage init`) holds the carriage: the
// image's load, and its plot after it, would cut the search or be refused
// under it and leave the job suspended with nothing to answer. The search
// ends on its own (complete, or with its time-out's error).
bool F_HomeSearchWait(MIC_TaskParams*) {
    return MIC_Server.carriage_homing != nullptr && MIC_Server.carriage_homing() != 0;
}
}  // namespace

// Changes nothing itself, so it can be asked repeatedly while an image waits. One of the three
// reasons is enough, and PlateWait posts its event when none is left.
bool MICIMAGE_PlateWaiting(MIC_TaskParams* t) {
    return (F_PreunloadWanted(t) && MIC_Server.plate_held() != 0) || F_OtherPlateComing(t) || F_HomeSearchWait(t);
}

// A plate no image holds may still be imaged by a plot of its own (the
// workstation's, the console's): the image waits for that plot to end
// rather than take the plate from under it, as it would wait for a plate
// that is still being loaded, or for a home search to end. The MIC task
// looks again while it waits.
u16 MICIMAGE_PlateWait(u32 arg, MIC_TaskParams* t) {
    if (!MICIMAGE_PlateWaiting(t)) return F_Post(t, arg);
    if (F_HomeSearchWait(t)) {
        VBS_Printf(MIC_SERVICE, "(Index=%lu) Waiting for the carriage's home search to end\n",
                   static_cast<unsigned long>(t->index));
        return 0;
    }
    MIC_MediaFlags* f = IF(t);
    // Compared below with the instance of the last pre-unload, so that repeated looks don't ask
    // for the same unload twice.
    u16 drum = 0;
    MIC_Server.drum_instance_get(&drum);
    // F_Unload writes the drum's instance into preunload_instance. With plate 12 on the drum and 0
    // recorded, the first look asks for the unload and records 12; the next look finds 12 equal to
    // 12 and just waits. A refused unload resets the record to 0.
    if (F_OnDrum() && MIC_Server.plate_held() == 0 && f->preunload_instance != drum &&
        MDS_OtherLoadStartedCheck(MICCORE_Callback) != 0) {
        // Another's load already on its way waits for the drum's plate to
        // leave: the image takes it off now (its instance told), lets that
        // load reach the drum and takes its plate off in turn at "Load".
        if (const u16 held = MIC_Server.device_held(); held != 0) return held;
        VBS_Printf(MIC_SERVICE, "(Index=%lu) Doing a pre-unload\n", static_cast<unsigned long>(t->index));
        // Loads still waiting are withdrawn before the unload is asked for, since one of them
        // could otherwise follow the started load onto the drum.
        MDS_OtherWaitingLoadsCancel(MICCORE_Callback);
        const u16 st = F_Unload(t, 0, &f->media_unload_running, nullptr, &f->preunload_instance, true, nullptr);
        if (st != 0) return st;
    }
    VBS_Printf(MIC_SERVICE, "(Index=%lu) Waiting for the plot on the drum's plate to end\n",
               static_cast<unsigned long>(t->index));
    // Returning 0 without posting arg keeps the image in this state until a later look finds no
    // reason to wait.
    return 0;
}

u16 MICIMAGE_Load(u32 arg, MIC_TaskParams* t) {
    // The other images of a group return without an event of their own. In a sequential group
    // MICIMAGE_Unload sends them MIC_EV_LOAD_DONE in turn.
    if (t->group_member != 0 && MIC.group[t->group].loading_task != t->index && !MICUTIL_TaskIsBlueline(t)) return 0;
    MIC_MediaFlags* f = IF(t);
    // Covers a plate adopted in RescheduleCheck or obtained together with another image's machine:
    // there is nothing to load, so the event is posted directly.
    if (f->media_loaded != 0) return F_Post(t, arg);
    if (F_OnDrum() && MICUTIL_DrumMediaUnclaimedQuery(t) != 0) {
        // A plot that took the plate since "Plate wait" let the image on
        // keeps it: it is not taken from under it.
        // Nor from under a drum or carriage command of the workstation's.
        u16 busy = MIC_Server.plate_in_use();
        // Both refusals are returned as errors, which leads to the suspend row instead of waiting
        // as in PlateWait.
        if (busy == 0) busy = MIC_Server.device_held();
        if (busy != 0) return busy;
        VBS_Printf(MIC_SERVICE, "(Index=%lu) Doing a pre-unload\n", static_cast<unsigned long>(t->index));
        // Another's load waiting behind this plate would go to the drum
        // ahead of the image's own and leave the image waiting behind it:
        // it is taken back, its caller told.
        MDS_OtherWaitingLoadsCancel(MICCORE_Callback);
        // The load is asked for right after this unload without waiting for it to end. The unload
        // therefore carries event 0, and the load's message is the one that reports to the image.
        const u16 st = F_Unload(t, 0, &f->media_unload_running, nullptr, &f->preunload_instance, true, nullptr);
        if (st != 0) return st;
    }
    return F_Load(t, arg, 0, &f->media_load_running, &f->media_loaded, &f->media_instance);
}

u16 MICIMAGE_Plot(u32 arg, MIC_TaskParams* t) {
    // The event is posted as if the plot had run, so an image that is not to be plotted still goes
    // through its load and unload.
    if (t->params.NoPlot != 0) return F_Post(t, arg);
    t->params.ImageId = t->image_id;
    // The list of the group's images is sent once, by the loading task, and has to reach the
    // server before that task's plot is started.
    if (t->group_member != 0 && MIC.group[t->group].loading_task == t->index) {
        VBS_Printf(MIC_SERVICE, "Sending multi-plot start\n");
        const MIC_Group& g = MIC.group[t->group];
        MIC_Server.multi_plot_count_set(g.count, reinterpret_cast<const u8*>(g.list));
    }
    MSG_Message* ua = nullptr;
    u16 st = MICCORE_UserArgBuild(&ua, M(t)->magic, arg, nullptr, MIC_REQ_PLOT, &M(t)->plot_running, nullptr);
    if (st != 0) return st;
    M(t)->plot_running = 1;
    st = MIC_Server.plot_start(t->head_id, &t->params,
                               t->image_status != nullptr ? &t->image_status->Progress : nullptr,
                               reinterpret_cast<UNSIGNED>(ua), MICCORE_PlotCallback);
    if (st != 0) {
        M(t)->plot_running = 0;
        MSG_Release(ua);
        return st;
    }
    // The plot's own event travels in the request's message and comes with its callback. Posting
    // arg here would report the plot as done when it has just started.
    return F_Post(t, 0);
}

u16 MICIMAGE_Unload(u32 arg, MIC_TaskParams* t) {
    if (t->group_member != 0 && !MICUTIL_TaskIsBlueline(t)) {
        // The plate stays on until the last image of the group is through. With three images, the
        // first two are marked done and post their event without an unload, and the third takes
        // the plate off.
        if (MICUTIL_GroupOthersDone(t) == 0) {
            if (MIC.group[t->group].simultaneous == 0) {
                // In a sequential group the next image waits for this event before it can plot. If
                // it can't be posted, the error is returned before this image is marked done.
                const u16 st = MICUTIL_GroupPost(t->group, MIC_EV_LOAD_DONE, MIC_GROUP_NEXT);
                if (st != 0) return st;
            }
            MICUTIL_GroupImageDone(t);
            return F_Post(t, arg);
        }
        MICUTIL_GroupImageDone(t);
    }
    // The drum may have been emptied in the meantime. Asking for an unload then would have no
    // plate to end with, so the event is posted here.
    if (!F_OnDrum()) {
        VBS_Printf(MIC_SERVICE, "Media not loaded, no need to unload\n");
        TF(t)->media_loaded = 0;
        return F_Post(t, arg);
    }
    return F_PlateUnload(t, arg);
}

u16 MICIMAGE_PostUnload(u32 arg, MIC_TaskParams* t) {
    // Hands the drum to the next image of a sequential blueline group, which is held in
    // MICIMAGE_Preload until this event.
    if (MICUTIL_TaskIsBlueline(t) && t->group_member != 0 && MIC.group[t->group].simultaneous == 0) {
        const u16 st = MICUTIL_GroupPost(t->group, MIC_EV_PRELOAD, MIC_GROUP_NEXT);
        if (st != 0) return st;
    }
    // The image table runs this routine with 0, so normally nothing is posted for the image
    // itself.
    return arg != 0 ? F_Post(t, arg) : 0;
}

// The image's unload: a blueline image of a sequential group hands the
// drum on through "Post Unload", every other image finishes.
u16 MICIMAGE_UnloadDone(u32, MIC_TaskParams*) { return 0; }

u16 MICIMAGE_ErrorSuspend(u32 arg, MIC_TaskParams* t) {
    const u16 fr = M(t)->final_result;
    // Where suspends are not supported, or the result is one of these four codes, the user is not
    // asked: the event is posted and the image goes on to wait for its cancel.
    if (MIC.suspends_supported != 0 && fr != 38321 && fr != 40212 && fr != 40213 && fr != 40302) {
        u32 buttons = 2;
        const MIC_MediaFlags* f = IF(t);
        // The choice offered depends on the plate. The default is 2; with a plate held or being
        // loaded it is 4, and with an unimaged plate while rescheduling is on it is 36, which is
        // 32 + 4. F_SuspendCallback reads bit 4 as eject and bit 32 as keep.
        if (!MICUTIL_TaskIsProof(t) && f != nullptr &&
            ((f->media_loaded != 0 && f->media_unload_running == 0) || f->media_load_running != 0))
            buttons = MIC.rescheduling != 0 && MICUTIL_MediaOnDrumImagedQuery() == 0 ? 36 : 4;
        u8 id = 0;
        const u16 st = GIM_ImageSuspendAdd(&id, t->index, fr, buttons, F_SuspendCallback);
        if (st != 0) return st;
        // Stored before the suspend event is posted, since the callback finds the image by this
        // id.
        M(t)->suspend_id = id;
        M(t)->suspend_event = arg;
        return F_Post(t, MIC_EV_SUSPEND);
    }
    return F_Post(t, arg);
}

// Reports the error and then stays put: with arg 0 nothing is posted, and the image moves on when
// the cancel event arrives from outside.
u16 MICIMAGE_ErrorWaitCancel(u32 arg, MIC_TaskParams* t) {
    MICUTIL_MsgErrorSendToCaller(t);
    VBS_Printf(MIC_SERVICE, "(Index=%lu) Waiting for cancel from workstation\n", static_cast<unsigned long>(t->index));
    return arg != 0 ? F_Post(t, arg) : 0;
}

// An unload already under way is left to finish, and its own event then completes the cancel row.
// That works because "Media check" and "Preload media cancel" use the same number, 0x10; change
// one and the other must follow. The donor, receiver and carrier pairs are built the same way.
u16 MICIMAGE_PreloadMediaCancel(u32 arg, MIC_TaskParams* t) {
    return IF(t)->media_unload_running != 0 ? 0 : F_PostUnlessHad(t, arg);
}
u16 MICIMAGE_PreloadDonorCancel(u32 arg, MIC_TaskParams* t) {
    return TF(t)->donor_unload_running != 0 ? 0 : F_PostUnlessHad(t, arg);
}
u16 MICIMAGE_PreloadReceiverCancel(u32 arg, MIC_TaskParams* t) {
    return IF(t)->receiver_unload_running != 0 ? 0 : F_PostUnlessHad(t, arg);
}
u16 MICIMAGE_PreloadCarrierCancel(u32 arg, MIC_TaskParams* t) {
    return IF(t)->carrier_unload_running != 0 ? 0 : F_PostUnlessHad(t, arg);
}

u16 MICIMAGE_LoadCancel(u32 arg, MIC_TaskParams* t) {
    MIC_MediaFlags* f = IF(t);
    // A load on a rescheduled machine is not cancelled, as another image has taken it over
    // together with the plate.
    if (f->media_load_running != 0 && M(t)->rescheduled == 0) {
        // This routine is both a cancel target and the routine of the "Load cancel" row, so it can
        // run more than once for one load. The flag lets one cancel through and later calls return
        // 0 to wait for the load's end. RescheduleCheck also reads it, so that a load being
        // cancelled is not handed on.
        if (f->load_cancel_requested == 0) {
            VBS_Printf(MIC_SERVICE, "(Index=%lu) Attempting to cancel the load command\n",
                       static_cast<unsigned long>(t->index));
            f->load_cancel_requested = 1;
            return MIC_Server.cancel(f->media_instance);
        }
        return 0;
    }
    return F_PostUnlessHad(t, arg);
}

// Shared by the three proof sheets. A running load is cancelled by its instance and its event
// comes when it ends; otherwise the event is posted here unless the machine already has it.
static u16 F_LoadSheetCancel(MIC_TaskParams* t, u32 arg, u8 running, u16 instance) {
    if (running != 0) return MIC_Server.cancel(instance);
    return F_PostUnlessHad(t, arg);
}
u16 MICIMAGE_LoadCarrierCancel(u32 arg, MIC_TaskParams* t) {
    return F_LoadSheetCancel(t, arg, IF(t)->carrier_load_running, IF(t)->carrier_instance);
}
u16 MICIMAGE_LoadReceiverCancel(u32 arg, MIC_TaskParams* t) {
    return F_LoadSheetCancel(t, arg, IF(t)->receiver_load_running, IF(t)->receiver_instance);
}
u16 MICIMAGE_LoadDonorCancel(u32 arg, MIC_TaskParams* t) {
    return F_LoadSheetCancel(t, arg, TF(t)->donor_load_running, TF(t)->donor_instance);
}

// Runs before "Unload cancel" and decides whether that row still has a plate to take off. Each
// return leaves media_loaded set when the plate should go the normal way and be unloaded.
u16 MICIMAGE_RescheduleCancel(u32, MIC_TaskParams* t) {
    if (MIC.rescheduling == 0) return 0;
    MIC_MediaFlags* f = IF(t);
    // A plate is kept if it is held, the user did not choose to eject it, and it has not been
    // imaged.
    if (f->media_loaded == 0 || f->eject_requested != 0 || MICUTIL_MediaOnDrumImagedQuery() != 0) return 0;
    // The first later image still wanting a plate decides whether this plate
    // stays on for it.
    MIC_TaskParams* taker = nullptr;
    for (MIC_TaskParams* p = t->next; p != nullptr && taker == nullptr; p = p->next) {
        // Passed over are cancelled images and, if this image is grouped, members of the same
        // group or of a cancelled group, since none of these will want the plate. The first image
        // left decides alone, even if a later one would match better.
        if (MICUTIL_TaskIsCancelled(p) != 0) continue;
        if (t->group_member != 0 && p->group_member != 0 && (p->group == t->group || MIC.group[p->group].cancelled != 0))
            continue;
        taker = p;
    }
    if (taker == nullptr) {
        if (t->group_member != 0)
            VBS_Printf(MIC_SERVICE, "(Group index=%lu) (Index=%lu) Leaving media on the drum to be rescheduled\n",
                       static_cast<unsigned long>(t->group), static_cast<unsigned long>(t->index));
        else
            VBS_Printf(MIC_SERVICE, "(Index=%lu) Leaving media on the drum to be rescheduled\n",
                       static_cast<unsigned long>(t->index));
        // With the flag down, UnloadCancel posts its event without unloading. The plate stays on
        // the drum unclaimed, and the next matching image can adopt it in RescheduleCheck.
        f->media_loaded = 0;
        return 0;
    }
    // The next image can't use this plate, so media_loaded stays set and "Unload cancel" takes the
    // plate off.
    if (taker->machine == nullptr || !F_DrumMatches(taker)) return 0;
    if (t->group_member != 0) {
        VBS_Printf(MIC_SERVICE, "(Group index=%lu) (Index=%lu) Checking for post loading rescheduling\n",
                   static_cast<unsigned long>(t->group), static_cast<unsigned long>(t->index));
        if (taker->group_member != 0) {
            // A group keeps flags of its own beside those of the machines, so between two groups
            // these must change hands as well, or the plate's record would stay with the cancelled
            // group.
            MIC_MediaFlags* const g = MIC.group[t->group].flags;
            MIC.group[t->group].flags = MIC.group[taker->group].flags;
            MIC.group[taker->group].flags = g;
        }
    }
    F_ImageReschedule(taker, t);
    return 0;
}

u16 MICIMAGE_PlotCancel(u32 arg, MIC_TaskParams* t) {
    if (M(t)->plot_running != 0) {
        const u16 st = MIC_Server.plot_cancel(t->head_id);
        // A refused cancel is reported as a warning and not returned as an error. The routine
        // still waits, because the plot's callback brings the event either way.
        if (st != 0) ERR_UnsolicitedReport(st, ERR_CLASS_WARNING);
        return 0;
    }
    return F_PostUnlessHad(t, arg);
}

u16 MICIMAGE_UnloadCancel(u32 arg, MIC_TaskParams* t) {
    MIC_MediaFlags* f = IF(t);
    // An unload begun before the cancel is left to end by itself, and its event completes this
    // row.
    if (f->media_unload_running != 0) return 0;
    // Nothing of this image's is on the drum, or the machine came from a reschedule. The image is
    // still marked done, so that the others in its group don't wait for it.
    if (f->media_loaded == 0 || M(t)->rescheduled != 0) {
        MICUTIL_GroupImageDone(t);
        return F_PostUnlessHad(t, arg);
    }
    // The normal unload also applies the group rule, so a cancelled image leaves the plate on
    // while others of its group still need it.
    return MICIMAGE_Unload(arg, t);
}

u16 MICIMAGE_LoadCarrier(u32 arg, MIC_TaskParams* t) {
    const u32 d = F_DrumType();
    // A sheet of type 10, 11 or 12 means the carrier step is already behind: later proofs of a
    // group find the receiver on the drum and must not load a carrier again.
    if (d == 10 || d == 11 || d == 12) return F_Post(t, arg);
    MIC_MediaFlags* f = IF(t);
    return F_Load(t, arg, 11, &f->carrier_load_running, &f->carrier_loaded, &f->carrier_instance);
}

u16 MICIMAGE_LoadReceiver(u32 arg, MIC_TaskParams* t) {
    const u32 d = F_DrumType();
    // A carrier, type 11, does not stop the load, since the receiver follows it. A receiver or
    // donor does.
    if (d == 10 || d == 12) return F_Post(t, arg);
    MIC_MediaFlags* f = IF(t);
    return F_Load(t, arg, 10, &f->receiver_load_running, &f->receiver_loaded, &f->receiver_instance);
}

u16 MICIMAGE_LoadDonor(u32 arg, MIC_TaskParams* t) {
    // No look at the drum here, unlike the carrier and receiver: a fresh donor is loaded for each
    // image.
    MIC_MediaFlags* f = TF(t);
    return F_Load(t, arg, 12, &f->donor_load_running, &f->donor_loaded, &f->donor_instance);
}

u16 MICIMAGE_UnloadDonor(u32 arg, MIC_TaskParams* t) {
    if (F_DrumType() == 12) return F_DonorUnload(t, arg);
    VBS_Printf(MIC_SERVICE, "Donor not loaded, no need to unload\n");
    TF(t)->donor_loaded = 0;
    return F_Post(t, arg);
}

u16 MICIMAGE_UnloadReceiver(u32 arg, MIC_TaskParams* t) {
    bool unload = true;
    if (t->group_member != 0) {
        // The question must come before this image is marked done. The receiver goes off with the
        // last image of the group; the earlier ones post their event and leave it for the next.
        unload = MICUTIL_GroupOthersDone(t) != 0;
        MICUTIL_GroupImageDone(t);
    }
    if (!unload) return F_Post(t, arg);
    if (F_DrumType() == 10) return F_ReceiverUnload(t, arg);
    VBS_Printf(MIC_SERVICE, "Receiver not loaded, no need to unload\n");
    TF(t)->receiver_loaded = 0;
    return F_Post(t, arg);
}

u16 MICIMAGE_UnloadDonorCancel(u32 arg, MIC_TaskParams* t) {
    if (TF(t)->donor_unload_running != 0) return 0;
    // The donor is taken off through the normal routine, which also copes with a drum that no
    // longer holds one.
    if (TF(t)->donor_loaded != 0) return MICIMAGE_UnloadDonor(arg, t);
    return F_PostUnlessHad(t, arg);
}

u16 MICIMAGE_UnloadReceiverCancel(u32 arg, MIC_TaskParams* t) {
    MIC_MediaFlags* f = IF(t);
    if (f->receiver_unload_running != 0) return 0;
    // The image counts as done for its group whether or not there is a receiver left to unload.
    MICUTIL_GroupImageDone(t);
    if (f->receiver_loaded != 0) return F_ReceiverUnload(t, arg);
    return F_PostUnlessHad(t, arg);
}

void F_SuspendCallback(u32 suspend_id, u32 buttons) {
    MIC_TaskParams* t = nullptr;
    for (u8 n = 0; n < MIC.tasks && t == nullptr; ++n) {
        MIC_TaskParams* c = &MIC.task[n];
        // The id alone is not enough: the machine must also have MIC_EV_SUSPEND, so an old id left
        // in a machine that is no longer suspended does not match.
        if (c->machine != nullptr && (c->machine->events & MIC_EV_SUSPEND) != 0 && c->machine->suspend_id == suspend_id)
            t = c;
    }
    if (t == nullptr) {
        // A button may come in after its suspend is gone. It is reported and dropped, and no
        // machine is touched.
        VBS_Printf(MIC_CUSTOMER, "SUSPEND button received, but no suspend found (SuspendID=%lu)!\n",
                   static_cast<unsigned long>(suspend_id));
        return;
    }
    MIC_MediaFlags* f = IF(t);
    if (f != nullptr) {
        // Bit 4 is applied before bit 32, so if both are set, as in 36, the plate is kept. Other
        // buttons, such as 2, leave the request as it was. RescheduleCancel reads the result.
        if ((buttons & 4) != 0) f->eject_requested = 1;
        if ((buttons & 32) != 0) f->eject_requested = 0;
    }
    // The stored event is the one that the suspend row was given, so posting it lets that row go
    // on. A failed post would leave the image suspended for good, hence the fatal error.
    if (F_Post(t, t->machine->suspend_event) != 0) MIC_Fatal(MIC_ERR_FATAL, "MIC -> F_SuspendCallback");
}

// ---- Tables ------------------------------------------------------------------------------
#define NEXT MICIMAGE_StateNext
// Short names for the two markers, used in the target columns of the tables below.
#define EXIT MICIMAGE_Exit

// A target is given as the routine of the row to go to, or as a marker, so a routine used as a
// target must stand in one row of its table. "Plot init" has 0x400000 and 0x40000, and the second
// number returns in "Plot init check", a row with no work of its own: the drum checks between them
// need not wait for the init to end. The rows after "Finish" are reached by errors.
const MIC_StateEntry MICIMAGE_FlushTable[] = {
    {"Plot stop", MICIMAGE_PlotStop, 0x20000, 0x20000, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"Plot init", MICIMAGE_PlotInit, 0x400000, 0x40000, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"MDH init", MICIMAGE_MediaInit, 0x8, 0x8, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"Media check", MICIMAGE_ProofMediaCheck, 0, 0, NEXT, MICIMAGE_UnloadCheck, 0, nullptr, 1},
    {"Donor check", MICIMAGE_DonorCheck, 0x800, 0x800, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"Receiver check", MICIMAGE_ReceiverCheck, 0x400, 0x400, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"Unload check", MICIMAGE_UnloadCheck, 0x100, 0x100, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"Plot init check", MICIMAGE_NullHook, 0x40000, 0, NEXT, MICIMAGE_QueryErrorCheck, 0, nullptr, 0},
    {"Finish", MICIMAGE_Exit, 0, 0, nullptr, nullptr, 0, nullptr, 0},
    {"Failed: Query Error", MICIMAGE_QueryErrorCheck, 0, 0, NEXT, EXIT, 0, nullptr, 1},
    {"Failed: suspend", MICIMAGE_FlushSuspend, 0x2, 0x2, MICIMAGE_PlotStop, MICIMAGE_FlushSuspend, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0},
};

// Three stretches: the normal run down to "Finish", the two error rows, and the cancel chain from
// "Media check cancel" to "Unload cancel". "Load" has 0x800000 and 0x2000, and 0x2000 returns in
// "Post Plot check", so the plot can be started before the load has reported. The cancel rows
// repeat the event numbers of the rows they undo and must be kept in step with them.
const MIC_StateEntry MICIMAGE_ImageTable[] = {
    {"Media check", MICIMAGE_ProofMediaCheck, 0, 0, NEXT, MICIMAGE_RescheduleCheck, 0, nullptr, 1},
    {"Donor check", MICIMAGE_DonorCheck, 0x80, 0x80, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_PreloadDonorCancel, 0},
    {"Receiver check", MICIMAGE_ReceiverCheck, 0x40, 0x40, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_PreloadReceiverCancel, 0},
    {"Carrier check", MICIMAGE_CarrierCheck, 0x20, 0x20, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_PreloadCarrierCancel, 0},
    {"Reschedule check", MICIMAGE_RescheduleCheck, 0, 0, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Preload", MICIMAGE_Preload, 0x1000, 0x1000, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Plate wait", MICIMAGE_PlateWait, 0x200, 0x200, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Load", MICIMAGE_Load, 0x800000, 0x2000, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Plot", MICIMAGE_Plot, 0x10000, 0x10000, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Post Plot check", MICIMAGE_NullHook, 0x2000, 0, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Unload", MICIMAGE_Unload, 0x100, 0x100, MICIMAGE_UnloadDone, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Post Unload", MICIMAGE_PostUnload, 0, 0, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadCancel, 0},
    {"Finish", MICIMAGE_Exit, 0, 0, nullptr, nullptr, 0, nullptr, 0},
    {"Error: suspend", MICIMAGE_ErrorSuspend, 0x2, 0x2, NEXT, MICIMAGE_ErrorSuspend, 0, nullptr, 0},
    {"Error: wait cancel", MICIMAGE_ErrorWaitCancel, 0x4, 0, NEXT, MICIMAGE_ErrorWaitCancel, 0, nullptr, 0},
    {"Media check cancel", MICIMAGE_ProofMediaCheck, 0, 0, NEXT, MICIMAGE_LoadCancel, 0, nullptr, 1},
    {"Preload donor cancel", MICIMAGE_PreloadDonorCancel, 0x80, 0x80, NEXT, MICIMAGE_PreloadDonorCancel, 0, nullptr,
     0},
    {"Preload rec cancel", MICIMAGE_PreloadReceiverCancel, 0x40, 0x40, NEXT, MICIMAGE_PreloadReceiverCancel, 0,
     nullptr, 0},
    {"Preload carrier", MICIMAGE_PreloadCarrierCancel, 0x20, 0x20, NEXT, MICIMAGE_PreloadCarrierCancel, 0, nullptr,
     0},
    {"Load cancel", MICIMAGE_LoadCancel, 0x2000, 0x2000, NEXT, MICIMAGE_LoadCancel, 0, nullptr, 0},
    {"Reschedule cancel", MICIMAGE_RescheduleCancel, 0, 0, NEXT, MICIMAGE_RescheduleCancel, 0, nullptr, 0},
    {"Plot cancel", MICIMAGE_PlotCancel, 0x10000, 0x10000, NEXT, MICIMAGE_PlotCancel, 0, nullptr, 0},
    {"Unload cancel", MICIMAGE_UnloadCancel, 0x100, 0x100, EXIT, MICIMAGE_UnloadCancel, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0},
};

// Laid out like the image table, but the sheets go on in the order carrier, receiver, donor, and
// come off as donor, then receiver. Here it is the donor's load that has 0x800000 and 0x2000, with
// 0x2000 taken up in "Post Plot check". There are no reschedule rows, so a cancelled proof does
// not pass its sheets to another image by that way.
const MIC_StateEntry MICIMAGE_ProofTable[] = {
    {"Media check", MICIMAGE_MediaCheck, 0x10, 0x10, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_PreloadDonorCancel, 0},
    {"Donor check", MICIMAGE_DonorCheck, 0x80, 0x80, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_PreloadDonorCancel, 0},
    {"Receiver check", MICIMAGE_ReceiverCheck, 0x40, 0x40, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_PreloadReceiverCancel, 0},
    {"Carrier check", MICIMAGE_CarrierCheck, 0x20, 0x20, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_PreloadCarrierCancel, 0},
    {"Load Carrier", MICIMAGE_LoadCarrier, 0x4000, 0x4000, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_LoadCarrierCancel, 0},
    {"Load Receiver", MICIMAGE_LoadReceiver, 0x8000, 0x8000, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_LoadReceiverCancel, 0},
    {"Load Donor", MICIMAGE_LoadDonor, 0x800000, 0x2000, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadDonorCancel,
     0},
    {"Plot", MICIMAGE_Plot, 0x10000, 0x10000, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadDonorCancel, 0},
    {"Post Plot check", MICIMAGE_NullHook, 0x2000, 0, NEXT, MICIMAGE_ErrorSuspend, 0x4, MICIMAGE_LoadDonorCancel, 0},
    {"Unload Donor", MICIMAGE_UnloadDonor, 0x800, 0x800, NEXT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_UnloadDonorCancel, 0},
    {"Unload Receiver", MICIMAGE_UnloadReceiver, 0x400, 0x400, EXIT, MICIMAGE_ErrorSuspend, 0x4,
     MICIMAGE_UnloadReceiverCancel, 0},
    {"Finish", MICIMAGE_Exit, 0, 0, nullptr, nullptr, 0, nullptr, 0},
    {"Error: suspend", MICIMAGE_ErrorSuspend, 0x2, 0x2, NEXT, MICIMAGE_ErrorSuspend, 0, nullptr, 0},
    {"Error: wait cancel", MICIMAGE_ErrorWaitCancel, 0x4, 0, NEXT, MICIMAGE_ErrorWaitCancel, 0, nullptr, 0},
    {"Preload media cancel", MICIMAGE_PreloadMediaCancel, 0x10, 0x10, NEXT, MICIMAGE_PreloadMediaCancel, 0, nullptr,
     0},
    {"Preload donor cancel", MICIMAGE_PreloadDonorCancel, 0x80, 0x80, NEXT, MICIMAGE_PreloadDonorCancel, 0, nullptr,
     0},
    {"Preload rec cancel", MICIMAGE_PreloadReceiverCancel, 0x40, 0x40, NEXT, MICIMAGE_PreloadReceiverCancel, 0,
     nullptr, 0},
    {"Preload carrier", MICIMAGE_PreloadCarrierCancel, 0x20, 0x20, NEXT, MICIMAGE_PreloadCarrierCancel, 0, nullptr,
     0},
    {"Load carrier cancel", MICIMAGE_LoadCarrierCancel, 0x4000, 0x4000, NEXT, MICIMAGE_LoadCarrierCancel, 0, nullptr,
     0},
    {"Load reciever cancel", MICIMAGE_LoadReceiverCancel, 0x8000, 0x8000, NEXT, MICIMAGE_LoadReceiverCancel, 0,
     nullptr, 0},
    {"Load donor cancel", MICIMAGE_LoadDonorCancel, 0x2000, 0x2000, NEXT, MICIMAGE_LoadDonorCancel, 0, nullptr, 0},
    {"Plot cancel", MICIMAGE_PlotCancel, 0x10000, 0x10000, NEXT, MICIMAGE_PlotCancel, 0, nullptr, 0},
    {"Unload donor cancel", MICIMAGE_UnloadDonorCancel, 0x800, 0x800, NEXT, MICIMAGE_UnloadDonorCancel, 0, nullptr, 0},
    {"Unload rec cancel", MICIMAGE_UnloadReceiverCancel, 0x400, 0x400, EXIT, MICIMAGE_UnloadReceiverCancel, 0, nullptr,
     0},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0},
};
