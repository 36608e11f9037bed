// The calls of main image control: image tasks and their records, images,
// groups and flushes. They run in the caller's task and post commands to the
// MIC task.
#include "Job/MIC/MICPRIV.h"

namespace {

// Builds a command message with one of three parameter layouts: count 1 carries one integer, 2
// carries two, and any other count an integer followed by two pointers. On success the message is
// handed over through out, and the caller must then queue it or release it. On failure nothing is
// handed over, as a message whose setup failed is released here.
u16 F_Post(u16 code, MSG_Word p0, MSG_Word p1, MSG_Word p2, u16 count, MSG_Message** out) {
    MSG_Message* m = nullptr;
    u16 st = MSG_Request(&m);
    if (st != 0) return st;
    if (count == 1) st = MSG_CmdSetup(m, code, 0, 0, 1, MSG_PARAM_INTEGER, p0);
    else if (count == 2) st = MSG_CmdSetup(m, code, 0, 0, 2, MSG_PARAM_INTEGER, p0, MSG_PARAM_INTEGER, p1);
    else st = MSG_CmdSetup(m, code, 0, 0, 3, MSG_PARAM_INTEGER, p0, MSG_PARAM_POINTER, p1, MSG_PARAM_POINTER, p2);
    if (st != 0) {
        MSG_Release(m);
        return st;
    }
    *out = m;
    return 0;
}

// A command naming the task alone, or with one more word after it.
u16 F_Simple(u16 code, u8 task, u16 count = 1, MSG_Word word = 0) {
    MSG_Message* m = nullptr;
    u16 st = F_Post(code, task, word, 0, count, &m);
    if (st != 0) return st;
    // A failed send leaves the message with this function, so it is released here. After a
    // successful send it must not be touched again.
    st = MICUTIL_QueueSend(m);
    if (st != 0) MSG_Release(m);
    return st;
}

// Tells whether a started group lists the task. Only the first count entries of each group are
// looked at, so entries left in the list of a group whose count is 0 do not matter.
bool F_InGroupList(u8 task) {
    for (u8 g = 0; g < MIC.groups; ++g)
        for (u8 i = 0; i < MIC.group[g].count; ++i)
            if (MIC.group[g].list[i].task == task) return true;
    return false;
}

}  // namespace

// Hands out the address of the task's own record, not a copy, so what the caller writes through it
// is what MIC_ImageStart later verifies.
u16 MIC_ImageParamPtrGet(u8 task, MIC_ImageParams** record) {
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    if (record == nullptr) return ERR_ParamErrorCreate(MIC_ERR_SOFTWARE, "No valid pointer supplied to MIC_ImageParamPtrGet");
    *record = &MIC.task[task].params;
    return 0;
}

// Finds the lowest-numbered unreserved task without reserving it: a second call with no
// reservation between them gives the same number. When all are taken, *task is left as it was.
u16 MIC_TaskIdGet(u8* task) {
    VBS_Printf(MIC_EXPERT, "Finding free task\n");
    if (task == nullptr) {
        VBS_Printf(MIC_DEBUG, "MIC_TaskIdGet not returning Task ID, due to NULL pointer\n");
        // A caller that gets 0 here would think it holds a task.
        return ERR_ParamErrorCreate(MIC_ERR_SOFTWARE, "No valid pointer supplied to MIC_TaskIdGet");
    }
    for (u8 n = 0; n < MIC.tasks; ++n) {
        if (MIC.task[n].reserved == 0) {
            *task = n;
            return 0;
        }
    }
    return MIC_ERR_NO_TASKS;
}

u16 MIC_TaskReserve(u8* task) {
    if (task == nullptr) return ERR_ParamErrorCreate(MIC_ERR_SOFTWARE, "Invalid Task ID pointer sent");
    const u16 st = MIC_TaskIdGet(task);
    if (st != 0) return st;
    // The number came from MIC_TaskIdGet and so is below MIC.tasks. Setting this mark is what
    // takes the task out of later searches.
    MIC.task[*task].reserved = 1;
    VBS_Printf(MIC_CUSTOMER, "(Index=%lu) Task reserved\n", static_cast<unsigned long>(*task));
    return 0;
}

u16 MIC_TaskFree(u8 task) {
    VBS_Printf(MIC_EXPERT, "(Index=%lu) Freeing task\n", static_cast<unsigned long>(task));
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    MIC_TaskParams* t = &MIC.task[task];
    // The idle test comes before the reservation test, so a busy task is refused even when it is
    // not reserved. An idle task that is not reserved needs nothing done and gives 0.
    if (!MICUTIL_TaskIsIdle(t)) return MIC_ERR_FREE_BUSY;
    if (t->reserved != 0) return MICUTIL_TaskParamsDefaultsSet(t, task);
    return 0;
}

// Maps a media instance to the image task handling it. The media flags of each task's own state
// machine are searched first, then those of the groups in use. The task pointer may be null when
// the caller only wants to know whether there is a match.
u16 MIC_MediaInstanceTaskIdGet(u16 instance, u8* task) {
    auto holds = [instance](const MIC_MediaFlags* f, bool donor) {
        return f->media_instance == instance || f->carrier_instance == instance ||
               f->receiver_instance == instance || (donor && f->donor_instance == instance) ||
               f->preunload_instance == instance;
    };
    // Instance 0 is never searched for, since it would match any flag field that holds 0.
    if (instance != 0) {
        for (u8 n = 0; n < MIC.tasks; ++n) {
            const MIC_TaskParams* t = &MIC.task[n];
            if (t->machine != nullptr && holds(t->machine->flags, true)) {
                if (task != nullptr) *task = n;
                VBS_Printf(MIC_EXPERT, "Media instance %lu matched to image task id %lu\n",
                           static_cast<unsigned long>(instance), static_cast<unsigned long>(n));
                return 0;
            }
        }
        for (u8 g = 0; g < MIC.groups; ++g) {
            const MIC_Group& gr = MIC.group[g];
            // The donor instance is left out of the match for groups, while the task search above
            // includes it.
            if (gr.count == 0 || !holds(gr.flags, false)) continue;
            const MIC_MediaFlags* f = gr.flags;
            // A group's flags are shared by its images, so the match alone does not name a task. A
            // pre-unload, or a media, carrier or receiver load that is running, points to the
            // loading task; otherwise it is the unloading task. For example, a match on
            // carrier_instance with media_load_running at 1 gives loading_task, and the same match
            // with all three load flags at 0 gives unloading_task.
            const bool loading = f->preunload_instance == instance || f->media_load_running != 0 ||
                                 f->carrier_load_running != 0 || f->receiver_load_running != 0;
            const u8 n = loading ? gr.loading_task : gr.unloading_task;
            if (task != nullptr) *task = n;
            VBS_Printf(MIC_EXPERT, "Media instance %lu matched to image task id %lu\n",
                       static_cast<unsigned long>(instance), static_cast<unsigned long>(n));
            return 0;
        }
    }
    VBS_Printf(MIC_EXPERT, "Media instance %lu not matched to any image task id\n", static_cast<unsigned long>(instance));
    return MIC_ERR_INSTANCE;
}

u16 MIC_ResolutionInfoGet(MPC_ResolutionInfo* info) { return MPC_ResolutionInfoGet(info); }
u16 MIC_ResolutionModeGet(u8 mode, u16* mscan_dpi, u16* sscan_dpi) {
    return MPC_ResolutionModeGet(mode, mscan_dpi, sscan_dpi);
}

// Checks the request, prepares the task's parameters in the caller's context, then posts the image
// command. A return of 0 means only that the command is queued; later progress reaches the caller
// through the callback and the status record. Refusals made before the post leave the status
// record untouched.
u16 MIC_ImageStart(u8 task, u16 image_id, MIC_Callback callback, MIC_StatusRecord* status) {
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    if (callback == nullptr) return MIC_ERR_CALLBACK;
    if (status == nullptr) return MIC_ERR_IMAGE_STATUS;
    // MIC_FlushStart clears this flag and MIC_FlushEnd sets it, so no image starts between the
    // two.
    if (MIC.flush_complete == 0) return MIC_ERR_NO_FLUSH;
    MIC_TaskParams* t = &MIC.task[task];
    if (!MICUTIL_TaskIsIdle(t)) return MIC_ERR_BUSY;
    t->image_id = image_id;
    // The overrides go in before the check, so that the values verified are the ones with the
    // overrides applied.
    MICUTIL_OverridesApply(&t->params);
    u16 st = MICUTIL_ImageParamImageUpdateVerify(&t->params);
    if (st != 0) return st;
    VBS_Printf(MIC_CUSTOMER, "(Index=%lu) Starting image\n", static_cast<unsigned long>(task));
    // A task listed in a started group takes the group's image id in place of the one passed in,
    // and its head and plate from its list entry. This has to be settled before the command is
    // queued, because the MIC task may act on it at once.
    for (u8 g = 0; g < MIC.groups; ++g) {
        const MIC_Group& gr = MIC.group[g];
        for (u8 i = 0; i < gr.count; ++i) {
            if (gr.list[i].task != task) continue;
            VBS_Printf(MIC_CUSTOMER, "(Index=%lu) Image part of group %lu (%lu of %lu images)\n",
                       static_cast<unsigned long>(task), static_cast<unsigned long>(g),
                       static_cast<unsigned long>(i + 1), static_cast<unsigned long>(gr.count));
            t->group_member = 1;
            t->group = g;
            t->image_id = gr.image_id;
            t->head_id = gr.list[i].head_id;
            t->params.PlateID = gr.list[i].plate_id;
        }
    }
    MSG_Message* m = nullptr;
    st = F_Post(MIC_CMD_IMAGE, task, MSG_Word(reinterpret_cast<void*>(callback)), MSG_Word(status), 3, &m);
    if (st == 0) {
        // The record served the task's previous image: this one starts from
        // nothing done, waiting for its parameters from the caller's answer
        // on (the MIC task may take the command only later).
        MIC_Sem(&status->Semaphore, true, "MIC image start");
        // Bit 0 marks the parameters as pending. It is written together with the progress under
        // the record's semaphore, since the plot controller also writes progress into this record.
        status->Flags = 1;
        status->Progress = MPC_Progress{};
        MIC_Sem(&status->Semaphore, false, "MIC image start");
        MICUTIL_ImageStatusSet(status, MIC_IMAGE_STARTING, 64);
        // The starting status is set before the send. Set afterwards, it could overwrite a newer
        // status from a MIC task that had already taken the command.
        st = MICUTIL_QueueSend(m);
        if (st != 0) MSG_Release(m);
    }
    // Reached when either the message could not be built or the send failed. The record goes back
    // to idle so that the caller does not wait on an image that was never queued.
    if (st != 0) MICUTIL_ImageStatusSet(status, MIC_IMAGE_IDLE, 16);
    return st;
}

// With no apply and no answer, this only asks the MIC task to take up changes the caller has
// already made in the task's record.
u16 MIC_ImageParamsUpdate(u8 task) { return MIC_ImageParamsUpdateAnswered(task, nullptr, nullptr, 0); }

// The message is built here because F_Post has no layout with four parameters. The function
// pointers and the tag travel in it and are used later in the MIC task, so whatever the tag refers
// to must stay valid until the answer.
u16 MIC_ImageParamsUpdateAnswered(u8 task, MIC_ParamsApply apply, MIC_CancelAnswer answer, UNSIGNED tag) {
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    VBS_Printf(MIC_SERVICE, "(Index=%lu) Parameters update\n", static_cast<unsigned long>(task));
    MSG_Message* m = nullptr;
    u16 st = MSG_Request(&m);
    if (st != 0) return st;
    st = MSG_CmdSetup(m, MIC_CMD_UPDATE, 0, 0, 4, MSG_PARAM_INTEGER, task, MSG_PARAM_POINTER,
                      reinterpret_cast<void*>(apply), MSG_PARAM_POINTER, reinterpret_cast<void*>(answer),
                      MSG_PARAM_INTEGER, tag);
    if (st == 0) st = MICUTIL_QueueSend(m);
    // One release covers both a failed setup and a failed send, as the message still belongs to
    // this function in either case.
    if (st != 0) MSG_Release(m);
    return st;
}

u16 MIC_ImageCancel(u8 task) { return MIC_ImageCancelAnswered(task, nullptr, 0); }

// Only the task number is checked here. Whether there is an image to cancel is decided in the MIC
// task, so a return of 0 does not mean that a cancel has begun.
u16 MIC_ImageCancelAnswered(u8 task, MIC_CancelAnswer answer, UNSIGNED tag) {
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    VBS_Printf(MIC_SERVICE, "(Index=%lu) Cancel\n", static_cast<unsigned long>(task));
    MSG_Message* m = nullptr;
    u16 st = MSG_Request(&m);
    if (st != 0) return st;
    // Parameter 1 tells this cancel from an end at cancel (1).
    st = MSG_CmdSetup(m, MIC_CMD_CANCEL, 0, 0, 4, MSG_PARAM_INTEGER, task, MSG_PARAM_INTEGER, 0, MSG_PARAM_POINTER,
                      reinterpret_cast<void*>(answer), MSG_PARAM_INTEGER, tag);
    if (st == 0) st = MICUTIL_QueueSend(m);
    if (st != 0) MSG_Release(m);
    return st;
}

// Posts the same command code as a cancel, but with parameter 1 set to 1 and no answer or tag: the
// call below sends the two integers task and 1.
u16 MIC_ImageEndAtCancel(u8 task) {
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    if (MIC.task[task].reserved == 0) return MIC_ERR_UNRESERVED;
    VBS_Printf(MIC_SERVICE, "(Index=%lu) End at cancel\n", static_cast<unsigned long>(task));
    // The MIC task decides: only it knows whether the image still runs.
    return F_Simple(MIC_CMD_CANCEL, task, 2, 1);
}

u16 MIC_ImageEnd(u8 task) { return MICAPI_ImageEnd(task, true); }

// Ends an image directly in the calling context, without posting a command. With tell_caller false
// the status record is not changed and no status error can arise, but the checks and the freeing
// are the same.
u16 MICAPI_ImageEnd(u8 task, bool tell_caller) {
    if (task >= MIC.tasks) return MIC_ERR_TASK_ID;
    MIC_TaskParams* t = &MIC.task[task];
    if (t->reserved == 0) return MIC_ERR_UNRESERVED;
    // A flush occupies a task too, and is ended by MIC_FlushEnd instead.
    if (t->command == MIC_CMD_FLUSH) return MIC_ERR_NOT_RUNNING;
    // A task that is not idle may be ended only once its status record says complete. An idle one,
    // such as a task reserved but never started, passes without that check.
    if (!MICUTIL_TaskIsIdle(t)) {
        if (t->image_status == nullptr) return MIC_ERR_IMAGE_STATUS;
        if (t->image_status->Status != MIC_IMAGE_COMPLETE) return MIC_ERR_NOT_COMPLETE;
    }
    VBS_Printf(MIC_CUSTOMER, "(Index=%lu) Ending image\n", static_cast<unsigned long>(task));
    // The command goes back to idle first, because MIC_TaskFree below refuses a task that is not
    // idle.
    t->command = MIC_CMD_IDLE;
    t->end_at_finish = 0;
    const u16 st = tell_caller ? MICUTIL_ImageStatusSet(t->image_status, MIC_IMAGE_IDLE, 16) : 0;
    // A group's task keeps its reservation and parameters until MIC_GroupEnd, which frees all of
    // the group's tasks together.
    if (F_InGroupList(task)) {
        VBS_Printf(MIC_EXPERT, "(Index=%lu) Not freed, waiting for group end\n", static_cast<unsigned long>(task));
        return st;
    }
    MIC_ImageParamDefaultsSet(&t->params);
    // The defaults call is given only the record and cannot know which task owns it, so the task
    // number is written back afterwards.
    t->params.ImageTaskNum = task;
    const u16 fr = MIC_TaskFree(task);
    // The task is freed even if setting the status failed, and the status error is then the one
    // returned.
    return st != 0 ? st : fr;
}

// Claims a group slot and records its images. It starts none of them: each is started by its own
// MIC_ImageStart, which finds the task in this list and takes its settings from there.
u16 MIC_GroupStart(u8 group, u16 image_id, u8 count, const MIC_GroupEntry* list) {
    if (group >= MIC.groups) return MIC_ERR_GROUP_INDEX;
    if (count > MIC.per_group) return MIC_ERR_GROUP_IMAGE;
    if (list == nullptr) return MIC_ERR_IMAGE_LIST;
    MIC_Group& g = MIC.group[group];
    if (g.count != 0) return MIC_ERR_GROUP_BUSY;
    VBS_Printf(MIC_CUSTOMER, "(Group index=%lu) Starting group\n", static_cast<unsigned long>(group));
    for (u8 i = 0; i < count; ++i) {
        if (list[i].task >= MIC.tasks) return MIC_ERR_TASK_ID;
        if (!MICUTIL_TaskIsIdle(&MIC.task[list[i].task])) return MIC_ERR_BUSY;
        VBS_Printf(MIC_CUSTOMER, "(Group index=%lu) Image %lu of %lu using (Index=%lu)\n",
                   static_cast<unsigned long>(group), static_cast<unsigned long>(i + 1),
                   static_cast<unsigned long>(count), static_cast<unsigned long>(list[i].task));
        // Entries are copied while the later ones are still unchecked. A refusal part way is
        // harmless to readers of the list, because count stays 0 and they stop at count.
        g.list[i] = list[i];
        g.done[i] = 0;
    }
    // An empty list passes through the loop above without effect and is refused here, so a group
    // in use has at least one image.
    if (count == 0) return MIC_ERR_GROUP_EMPTY;
    g.image_id = image_id;
    // A non-zero count is what marks the group as in use, for MIC_GroupInUse and for the busy
    // check above.
    g.count = count;
    g.loading_task = list[0].task;
    g.simultaneous = 1;
    // Compares each pair of images once; a head used twice makes the group sequential. Heads 1, 2,
    // 1 give 0 through the first and third entries, heads 1, 2 leave it at 1, and a single image
    // also leaves it at 1.
    for (u8 i = 0; i < count; ++i)
        for (u8 k = static_cast<u8>(i + 1); k < count; ++k)
            if (list[i].head_id == list[k].head_id) g.simultaneous = 0;
    VBS_Printf(MIC_CUSTOMER, "(Group index=%lu) Group is being imaged %s\n", static_cast<unsigned long>(group),
               g.simultaneous != 0 ? "simultaneously" : "sequentially");
    return 0;
}

// Works in two passes: the first checks every image, and the second frees them only when none is
// still busy, so a busy refusal leaves the whole group as it was. A group with no images is simply
// reset.
u16 MIC_GroupEnd(u8 group) {
    if (group >= MIC.groups) return MIC_ERR_GROUP_INDEX;
    VBS_Printf(MIC_CUSTOMER, "(Group index=%lu) Ending group\n", static_cast<unsigned long>(group));
    MIC_Group& g = MIC.group[group];
    bool cancelling = false;
    for (u8 i = 0; i < g.count; ++i) {
        const MIC_TaskParams* t = &MIC.task[g.list[i].task];
        // An image its caller ended at its error is done for the caller,
        // though its cancel still runs on the group's media.
        if (!MICUTIL_TaskIsIdle(t) && t->command != MIC_CMD_FLUSH && t->end_at_finish == 0) return MIC_ERR_BUSY;
        // Past the check above, a busy task that is not flushing can only be one with
        // end_at_finish set, so its cancel is still running. One such image is enough to postpone
        // the end of the group.
        cancelling = cancelling || (!MICUTIL_TaskIsIdle(t) && t->command != MIC_CMD_FLUSH);
        VBS_Printf(MIC_EXPERT, "(Group index=%lu) Image %lu of %lu is done (Index=%lu)\n",
                   static_cast<unsigned long>(group), static_cast<unsigned long>(i + 1),
                   static_cast<unsigned long>(g.count), static_cast<unsigned long>(g.list[i].task));
    }
    // Its tasks and media flags stay the group's until the cancel has
    // completed (MICCORE_CommandFinish ends it then).
    if (cancelling) {
        VBS_Printf(MIC_CUSTOMER, "(Group index=%lu) Group ends once its cancelled images complete\n",
                   static_cast<unsigned long>(group));
        g.end_pending = 1;
        return 0;
    }
    for (u8 i = 0; i < g.count; ++i) {
        const u8 task = g.list[i].task;
        // A task that is running a flush is left alone here; MIC_FlushEnd puts it back to its
        // defaults.
        if (MIC.task[task].command == MIC_CMD_FLUSH) continue;
        const u16 st = MIC_TaskFree(task);
        if (st != 0) return st;
        MIC_ImageParamDefaultsSet(&MIC.task[task].params);
        MIC.task[task].params.ImageTaskNum = task;
    }
    MICUTIL_GroupReset(group);
    return 0;
}

// Posts a flush for task 0, where MIC_FlushRunning and MIC_FlushEnd look for it. As in
// MIC_ImageStart, the active status is set before the send so that it cannot overwrite one set by
// the MIC task.
u16 MIC_FlushStart(MIC_Callback callback, MIC_StatusRecord* status) {
    if (callback == nullptr) return MIC_ERR_CALLBACK;
    if (status == nullptr) return MIC_ERR_FLUSH_STATUS;
    // Cleared before the command is even built, so MIC_ImageStart refuses new images from this
    // point and not only once the MIC task takes the flush.
    MIC.flush_complete = 0;
    VBS_Printf(MIC_EXPERT, "Sending flush command\n");
    MSG_Message* m = nullptr;
    u16 st = F_Post(MIC_CMD_FLUSH, 0, MSG_Word(reinterpret_cast<void*>(callback)), MSG_Word(status), 3, &m);
    if (st == 0) {
        MICUTIL_FlushStatusSet(status, MIC_FLUSH_ACTIVE, 16);
        st = MICUTIL_QueueSend(m);
        if (st != 0) MSG_Release(m);
    }
    if (st != 0) MICUTIL_FlushStatusSet(status, MIC_FLUSH_INACTIVE, 16);
    return st;
}

bool MIC_GroupInUse(u8 group) { return group < MIC.groups && MIC.group[group].count != 0; }

// A completed flush counts as not running, although task 0 keeps the flush command until
// MIC_FlushEnd is called.
bool MIC_FlushRunning(void) {
    const MIC_TaskParams* t0 = &MIC.task[0];
    if (t0->command != MIC_CMD_FLUSH || t0->flush_status == nullptr) return false;
    const u16 status = t0->flush_status->Status;
    return status == MIC_FLUSH_ACTIVE || status == MIC_FLUSH_SUSPENDED;
}

// Accepts only a completed flush. It then lets images start again, sets the flush callers' records
// to inactive and returns all tasks and groups to their defaults.
u16 MIC_FlushEnd(void) {
    MIC_TaskParams* t0 = &MIC.task[0];
    if (t0->command != MIC_CMD_FLUSH) return MIC_ERR_FLUSH_INACTIVE;
    if (t0->flush_status == nullptr) return MIC_ERR_FLUSH_STATUS;
    if (t0->flush_status->Status != MIC_FLUSH_COMPLETE) return MIC_ERR_FLUSH_NOT_COMPLETE;
    VBS_Printf(MIC_CUSTOMER, "Flush ended\n");
    MIC.flush_complete = 1;
    // The records are updated before the tasks are reset below, since the pointer to the first
    // caller's record is held in task 0.
    MICUTIL_FlushStatusSet(t0->flush_status, MIC_FLUSH_INACTIVE, 16);
    // Callers that joined the same flush have their own status records. A slot without a callback
    // is unused, so its status pointer is not followed; every slot is emptied for the next flush.
    for (MIC_FlushCaller& j : MIC.flush_joined) {
        if (j.callback != nullptr) MICUTIL_FlushStatusSet(j.status, MIC_FLUSH_INACTIVE, 16);
        j = {};
    }
    for (u8 n = 0; n < MIC.tasks; ++n) {
        const u16 st = MICUTIL_TaskParamsDefaultsSet(&MIC.task[n], n);
        if (st != 0) return st;
    }
    for (u8 g = 0; g < MIC.groups; ++g) MICUTIL_GroupReset(g);
    return 0;
}
