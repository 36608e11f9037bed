// Position latches, image groups and the bypassed-functionality warning.
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Core/MON/MON.h"
#include "Job/GIM/GIMPRIV.h"

namespace {

// One position latch. The trigger callback writes position and state and may interrupt task code,
// so tasks touch an entry with interrupts off. The reported field is the state last told to the
// workstation or set up by its own command; while it differs from state, GIM_LatchProcess has a
// change to send.
struct F_Latch {
    s32 position;
    u8 type;  // 1 carriage, 2 drum
    u16 state;
    u16 reported;
};
F_Latch F_Latches[GIM_LATCH_COUNT];

// These values are sent in the latch status and index the names below, so they must not be
// renumbered.
constexpr u16 F_TRIGGERED = 1, F_DISABLED = 2, F_WAITING = 3;

const char* F_LatchStateName(u16 s) {
    static const char* const names[] = {"UNDEFINED", "TRIGGERED", "DISABLED", "WAITING"};
    return s < 4 ? names[s] : "<invalid>";
}

// Copies the entry in one piece, so that a trigger cannot pair an old position with a new state.
// The former level is restored, not simply enabled, which keeps interrupts off for a caller that
// had them off.
F_Latch F_LatchCopy(u16 latch) {
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    const F_Latch copy = F_Latches[latch];
    NU_Control_Interrupts(level);
    return copy;
}

// Six bytes: latch number, state and big-endian position. The unsolicited status and the answer to
// a query share this layout.
void F_LatchPayload(u8 latch, const F_Latch& l, u8* out) {
    out[0] = latch;
    out[1] = static_cast<u8>(l.state);
    GIM_Big32(out + 2, static_cast<u32>(l.position));
}

void F_LatchTriggerCallback(u16 latch, u16 drum_position, u32 carriage_position) {
    if (latch >= GIM_LATCH_COUNT) return;
    F_Latch& l = F_Latches[latch];
    // Both positions come with each trigger; the type chosen at setup decides which one is kept.
    l.position = l.type == 2 ? static_cast<s32>(drum_position) : static_cast<s32>(carriage_position);
    l.state = F_TRIGGERED;
    // The callback sends nothing itself. It leaves state different from reported and activates the
    // HISR, so that the message is built outside the callback.
    if (NU_Activate_HISR(&GIM_LatchHisr) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMCORE_LatchHisr", "GIMGROUP", __LINE__);
}

// Bypass warning.
u8 F_WarningSlot = WMD_PROMPT_NONE;
// Clock value when the warning was last posted. The 12000 ticks it is compared with are ten
// minutes at the 20 ticks per second the watchdog timer counts with.
UNSIGNED F_WarningTick = 0;
// Once set it stays set, as nothing here clears it.
u8 F_WarningDisabled = 0;
// The workstation removed the warning (button code 0) while bypasses remain.
bool F_WarningDismissed = false;

void F_WarningDrop(void) { GIM_PromptDrop(&F_WarningSlot); }

// The workstation removed the warning: its slot may go to another prompt
// (the service lockout's), which a later removal of the warning must not
// hit. The warning comes again when a shown one would be posted anew.
void F_WarningGone(u8 slot) {
    // A removal reported for some other slot must not make this warning count as dismissed.
    if (slot != F_WarningSlot) return;
    F_WarningSlot = WMD_PROMPT_NONE;
    F_WarningDismissed = true;
}

// Frees as many tasks as count says. GIM_CB_GroupStart raises count as soon as a task is reserved,
// so a half-built group gives back exactly what it took.
void F_GroupFree(GIM_Group& g) {
    for (u8 i = 0; i < g.count; ++i) MIC_TaskFree(g.images[i].task);
    g = GIM_Group{};
}

// An id of 0 marks a free record.
u8 F_GroupsFree(void) {
    u8 free_groups = 0;
    for (u8 i = 0; i < GIM_GroupMax; ++i)
        if (GIM_Groups[i].id == 0) ++free_groups;
    return free_groups;
}

}  // namespace

// ---- Latches ------------------------------------------------------------------------------

void GIM_LatchTableInit(void) {
    // State and reported start out equal, so the first GIM_LatchProcess has nothing to send.
    for (F_Latch& l : F_Latches) l = F_Latch{0, 0, F_DISABLED, F_DISABLED};
}

void GIM_LatchProcess(void) {
    for (u8 i = 0; i < GIM_LATCH_COUNT; ++i) {
        const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        const bool changed = F_Latches[i].state != F_Latches[i].reported;
        const F_Latch copy = F_Latches[i];
        // Marked in the same interrupts-off section as the copy. Marked later, a change arriving
        // in between could be taken as sent without having been.
        if (changed) F_Latches[i].reported = copy.state;
        // Allocating and sending happen with interrupts back on, working from the copy.
        NU_Control_Interrupts(level);
        if (!changed) continue;
        void* buffer = nullptr;
        RIF_MsgMAlloc(&buffer);
        F_LatchPayload(i, copy, static_cast<u8*>(buffer));
        WMD_UnsolicitedStatusSend(WMD_STATUS_LATCH, buffer, 6);
    }
}

// Leaves reported alone, so a query does not swallow the unsolicited status of a change still to
// be sent.
void GIM_LatchStatusAnswer(WMD_CommandHandle handle, u8 latch) {
    if (latch >= GIM_LATCH_COUNT) {
        WMD_ErrorResponseSend(handle, GIM_ERR_LATCH_NUMBER);
        return;
    }
    u8 out[6];
    F_LatchPayload(latch, F_LatchCopy(latch), out);
    GIM_Answer(handle, out, 6);
}

void GIM_LatchTableShow(void) {
    MON_Printf("Latch  Type  Position  Prev State  Curr State\n");
    MON_Printf("=====  ====  ========  ==========  ==========\n");
    for (u16 i = 0; i < GIM_LATCH_COUNT; ++i) {
        const F_Latch l = F_LatchCopy(i);
        MON_Printf("%5d  %-4.4s  %8ld  %-10.10s  %-10.10s\n", static_cast<s32>(i), l.type == 2 ? "Drum" : "Car",
                   l.position, F_LatchStateName(l.reported), F_LatchStateName(l.state));
    }
}

void GIM_LatchTriggerSimulate(u16 latch) {
    // The callback is run with interrupts off, so that nothing reads the entry half written. A
    // drum latch then holds 61680, another type 986895.
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    F_LatchTriggerCallback(latch, 61680, 986895);
    NU_Control_Interrupts(level);
}

// The payload is latch, two bytes of sensor number, type and a flag byte. The checks come first
// because the latch number indexes the table.
void GIM_CB_LatchInit(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    u16 status = 0;
    if (length < 5)
        status = GIM_ERR_INVALID_PARAMETER;
    else if (p[0] >= GIM_LATCH_COUNT)
        status = GIM_ERR_LATCH_NUMBER;
    else if (GIM_Read16(p + 1) > 31)
        status = GIM_ERR_SENSOR_NUMBER;
    else if (p[3] != 1 && p[3] != 2)
        status = GIM_ERR_LATCH_CODE;
    if (status == 0) {
        // Bit 0 enables and bit 1 selects the edge: a flag byte of 3 gives enable 1 and edge 1, a
        // 1 gives enable 1 and edge 0.
        const u8 latch = p[0], enable = p[4] & 1, edge = (p[4] >> 1) & 1;
        // The latch is switched off before its entry is rewritten, so that a trigger of the old
        // setup does not land in the new entry.
        status = LCA_LatchEnable(latch, 0);
        const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        // State and reported get the same value, since the workstation learns the result from the
        // response and needs no status for it. The entry is written before the latch is set up;
        // the other way round it could wipe out an early trigger.
        F_Latches[latch] = F_Latch{0, p[3], enable ? F_WAITING : F_DISABLED, enable ? F_WAITING : F_DISABLED};
        NU_Control_Interrupts(level);
        if (status == 0) status = LCA_LatchSetup(latch, GIM_Read16(p + 1), edge, enable, F_LatchTriggerCallback);
    }
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}

// ---- Groups -------------------------------------------------------------------------------

void GIM_GroupsClear(void) {
    // Clears the records without freeing their tasks, unlike F_GroupFree.
    for (GIM_Group& g : GIM_Groups) g = GIM_Group{};
}

// Looks for the task a group holds for this image. The task output is written just when found is
// 1, so callers have to test found first.
void GIM_GroupImageTaskFind(u16 image_id, u8* found, u8* task) {
    *found = 0;
    // 0 is what GIM_GroupImageRemove leaves in an emptied place, so it must not match as an id.
    if (image_id == 0) return;
    for (u8 i = 0; i < GIM_GroupMax; ++i) {
        const GIM_Group& g = GIM_Groups[i];
        if (g.id == 0) continue;
        for (u8 k = 0; k < g.count; ++k)
            if (g.image_ids[k] == image_id) {
                *found = 1;
                *task = g.images[k].task;
                VBS_Printf(GIM_DEBUG, "Image ID already reserved by group command ( task %u )\n",
                           static_cast<u32>(*task));
                return;
            }
    }
}

void GIM_GroupImageRemove(u16 image_id) {
    if (image_id == 0) return;
    for (u8 i = 0; i < GIM_GroupMax; ++i)
        for (u8 k = 0; k < GIM_Groups[i].count; ++k)
            if (GIM_Groups[i].id != 0 && GIM_Groups[i].image_ids[k] == image_id) {
                // Just the id goes. The count and the task stay, so the group keeps the same
                // places for its other images.
                GIM_Groups[i].image_ids[k] = 0;
                VBS_Printf(GIM_DEBUG, "Image ID ( %u ) removed from group ( %u )\n", static_cast<u32>(image_id),
                           static_cast<u32>(GIM_Groups[i].id));
            }
}

void GIM_CB_GroupStart(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length, &packet);
    if (GIM_LockedOut(handle)) return;
    if (length < 5) {
        WMD_ErrorResponseSend(handle, GIM_ERR_GROUP_PARAMETER);
        return;
    }
    const u16 group_id = GIM_Read16(p);
    const u8 n = p[2], size = p[3], offset = p[4];
    // End of the packet, header included, because the entry offset counts from the start of the
    // packet and not from the payload.
    const u8* end = packet + RIF_HEADER_SIZE + length;
    GIM_Group* g = nullptr;
    u8 index = 0;
    u16 status = GIM_ERR_NO_GROUP;
    // A group ended while an image of it still completes its cancel holds
    // its tasks in main image control until then.
    for (u8 i = 0; i < GIM_GroupMax && g == nullptr; ++i)
        if (GIM_Groups[i].id == 0 && !MIC_GroupInUse(i)) {
            g = &GIM_Groups[i];
            index = i;
            *g = GIM_Group{};
            // A group id of 0 would mark the record free while it holds tasks.
            g->id = group_id == 0 ? 0xFFFE : group_id;
            status = 0;
        }
    // Checked before the first reservation, since the record has room for a limited number of
    // images.
    if (status == 0 && n > GIM_ImagesPerGroup) status = GIM_ERR_GROUP_TOO_MANY;
    if (status == 0) {
        VBS_Printf(GIM_CUSTOMER, "Group Start with %u Images ( GroupID %d ):\n", static_cast<u32>(n),
                   static_cast<s32>(group_id));
        for (u8 i = 0; i < n && status == 0; ++i) {
            const u8* entry = packet + offset + static_cast<u32>(i) * size;
            // Entries are read only inside the packet.
            if (size < 4 || entry + 4 > end) {
                status = GIM_ERR_GROUP_PARAMETER;
                break;
            }
            // An id names one image: one another image holds, or an
            // earlier entry of this group names, is refused.
            const u16 image_id = GIM_Read16(entry);
            status = GIM_ImageIdFreeCheck(image_id, true);
            if (status != 0) break;
            u8 task = 0;
            status = MIC_TaskReserve(&task);
            if (status != 0) break;
            g->images[g->count].task = task;
            g->image_ids[g->count] = image_id;
            // Counted before head and plate are checked, so that F_GroupFree also returns the task
            // of an entry refused below.
            ++g->count;
            const u8 head = entry[2], plate = entry[3];
            if (head == 0 || plate == 0) {
                VBS_Printf(GIM_CUSTOMER, "Invalid group parameter: Head %u, Plate %u\n", static_cast<u32>(head),
                           static_cast<u32>(plate));
                status = GIM_ERR_GROUP_PARAMETER;
                break;
            }
            g->images[g->count - 1].head = head;
            g->images[g->count - 1].plate = plate;
            VBS_Printf(GIM_CUSTOMER, "  Image %u: Index %u, Head %u, Plate %u, ID %u\n", static_cast<u32>(i),
                       static_cast<u32>(task), static_cast<u32>(head), static_cast<u32>(plate),
                       static_cast<u32>(g->image_ids[g->count - 1]));
        }
    }
    if (status == 0) {
        MIC_GroupEntry entries[2] = {};
        for (u8 i = 0; i < g->count; ++i)
            entries[i] = MIC_GroupEntry{g->images[i].task, g->images[i].head, g->images[i].plate};
        // Main image control gets the id as the workstation sent it, even 0, while the record
        // holds 0xFFFE in that case.
        status = MIC_GroupStart(index, group_id, g->count, entries);
    }
    if (status != 0) {
        VBS_Printf(GIM_CUSTOMER, "*** Group Start Failed! ( %u='%s' )\n", static_cast<u32>(status), GIM_ErrorText(status));
        WMD_ErrorResponseSend(handle, status);
        // Returns the reserved tasks and clears the id, which makes the record free again. With no
        // free record there is nothing to undo.
        if (g != nullptr) F_GroupFree(*g);
        return;
    }
    // The group's ids and tasks are its own now: ids kept after a "Plot End"
    // under either name nothing any more.
    for (u8 i = 0; i < g->count; ++i) {
        GIM_TaskTaken(g->images[i].task);
        GIM_ImageIdKeptForget(g->image_ids[i]);
    }
    GIM_ActiveCheckStart();
    // Counted after the new group has its record, so the answer is what remains for further
    // groups.
    const u8 answer = F_GroupsFree();
    GIM_Answer(handle, &answer, 1);
    ++GIM_GroupsActive;
    VBS_Printf(GIM_EXPERT, "Group Start was successful\n");
}

void GIM_CB_GroupEnd(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    // A payload too short for an id gives 0, which the search below refuses as an invalid group.
    const u16 group_id = length >= 2 ? GIM_Read16(p) : 0;
    VBS_Printf(GIM_CUSTOMER, "Group End: GroupID=%d\n", static_cast<s32>(group_id));
    u16 status = GIM_ERR_INVALID_GROUP;
    u8 index = 0;
    for (u8 i = 0; i < GIM_GroupMax; ++i)
        if (group_id != 0 && GIM_Groups[i].id == group_id) {
            index = i;
            status = 0;
            break;
        }
    // If main image control refuses, the record stays as it is and the workstation can send the
    // end again.
    if (status == 0) status = MIC_GroupEnd(index);
    if (status != 0) {
        VBS_Printf(GIM_CUSTOMER, "*** Group End Failed! ( %u='%s' )\n", static_cast<u32>(status), GIM_ErrorText(status));
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    // Ending a flush sets this counter to 0 while a group record may still exist; the test keeps
    // it from running below 0.
    if (GIM_GroupsActive > 0) --GIM_GroupsActive;
    GIM_Groups[index] = GIM_Group{};
    const u8 answer = F_GroupsFree();
    GIM_Answer(handle, &answer, 1);
    VBS_Printf(GIM_CUSTOMER, "Group End was successful\n");
    GIM_ActiveCheckEnd();
}

// Answers from the counter of started groups, whereas the start and end answers count free
// records.
void GIM_CB_QueryGroupAvail(WMD_CommandHandle handle) {
    const u8 answer = GIM_GroupsActive < GIM_GroupMax ? 1 : 0;
    GIM_Answer(handle, &answer, 1);
}

// ---- Bypass warning -----------------------------------------------------------------------

void GIM_BypassTimerExpired(UNSIGNED) {
    // The timer routine just posts messages; the prompt itself is created and removed by the
    // routines further down.
    if (IOS_AnyBypassActive() && !F_WarningDisabled) {
        // A warning not dismissed is posted at once. One dismissed waits out the interval from its
        // posting: posted at tick 5000 and removed at 6000, it is due again from tick 17000. The
        // unsigned difference stays right when the clock wraps.
        if (F_WarningSlot == WMD_PROMPT_NONE &&
            (!F_WarningDismissed || NU_Retrieve_Clock() - F_WarningTick >= 12000))
            GIM_Post(GIM_MSG_BYPASS_SHOW, false);
    } else {
        // A later bypass is news again, shown at once.
        F_WarningDismissed = false;
        if (F_WarningSlot != WMD_PROMPT_NONE) GIM_Post(GIM_MSG_BYPASS_REMOVE, false);
    }
}

void GIM_BypassWarningShow(void) {
    const UNSIGNED now = NU_Retrieve_Clock();
    // Checked again here, because a request posted earlier may arrive after the warning was
    // already shown. A warning still up after the interval is dropped and posted anew.
    if ((F_WarningSlot != WMD_PROMPT_NONE || F_WarningDismissed) && now - F_WarningTick < 12000) return;
    F_WarningDrop();
    F_WarningDismissed = false;
    u8 slot = WMD_PROMPT_NONE;
    // Without a slot F_WarningSlot stays empty and the next timer expiry asks again.
    if (WMD_PromptCreate(&slot) != 0) {
        VBS_Printf(GIM_EXPERT, "Warning -- no operator prompt handles remaining");
        return;
    }
    WMD_PromptSetup(slot, 0, 260, GIM_ERR_BYPASS, nullptr, F_WarningGone);
    // Stored before posting, so that F_WarningGone recognises the slot if the removal comes
    // quickly.
    F_WarningSlot = slot;
    WMD_PromptPost(slot);
    F_WarningTick = now;
}

void GIM_BypassWarningRemove(void) { F_WarningDrop(); }

bool GIM_BypassWarningShown(void) { return F_WarningSlot != WMD_PROMPT_NONE; }

// A warning on display is not taken down here: the next expiry of the bypass timer sees the flag
// and posts its removal.
void GIM_BypassPromptIgnore(void) { F_WarningDisabled = 1; }
