// Suspends (only the oldest is shown, as a front prompt with buttons), the
// prompt list and the media prompts keyed by media instance.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Job/GIM/GIMPRIV.h"

// A prompt the firmware takes down itself: its slot is forgotten before the
// remove, so the prompt-gone routine does not take the removal for the
// workstation's.
void GIM_PromptDrop(u8* held) {
    u8 slot = *held;
    *held = WMD_PROMPT_NONE;
    if (slot != WMD_PROMPT_NONE) WMD_PromptRemove(&slot);
}

namespace {

// One past the last queue index, used both as the end of the list and as "no entry".
constexpr u8 F_NONE = GIM_SUSPEND_QUEUE_SIZE;

// An entry of a fixed array that is linked by index into a queue. A null callback marks an entry
// as free, so whoever adds a suspend must supply a callback.
struct F_Suspend {
    u8 next;
    u8 id;
    u32 type;
    u16 code;
    // Mask of GIM_BUTTON_ bits; F_Buttons turns each set bit into a button.
    u32 buttons;
    // For type 267 the media instance is in the high 16 bits and the image id in the low 16; for
    // type 260 it is the image id.
    u32 data;
    GIM_SuspendCallback callback;
};

struct F_Button {
    u32 bit;
    u8 code;
    const char* label;
};
// The table order is also the order in which the buttons are added to the prompt and named in the
// console line.
const F_Button F_Buttons[] = {
    {GIM_BUTTON_RESUME, 133, "Resume"},       {GIM_BUTTON_CANCEL, 134, "Cancel"},
    {GIM_BUTTON_RELEASE, 129, "Release"},     {GIM_BUTTON_EJECT, 130, "Eject"},
    {GIM_BUTTON_MEDIA_REMOVED, 131, "Media Removed"}, {GIM_BUTTON_LEAVE_ON, 132, "Leave On"},
};

// Guards the queue, its indices and the display state that follows from them.
NU_SEMAPHORE F_QueueSem;
F_Suspend F_Queue[GIM_SUSPEND_QUEUE_SIZE];
// Head is the oldest suspend, tail the newest, and shown the one whose prompt is up, or F_NONE.
u8 F_Head = F_NONE, F_Tail = F_NONE, F_Shown = F_NONE;
u8 F_SuspendSlot = WMD_PROMPT_NONE;
// The display holds the machine (device state 5, suspend light on).
bool F_Holding = false;
u8 F_NextId = 0;
// Device state from before the first suspend, put back when the queue runs empty.
u32 F_SavedState = WMD_STATE_READY;
u16 F_ShownCode = 0;
char F_ButtonLine[256];
// Copy of the suspend added last. It outlives the queue entry, with removed set once that entry is
// gone.
GIM_SuspendRecord F_Last{};
bool F_AnyQueued = false;

// Kind 0 marks a free entry; kind and key together identify a prompt.
struct F_PromptEntry {
    u32 kind;
    u32 key;
    u8 slot;
};
NU_SEMAPHORE F_PromptSem;
F_PromptEntry F_Prompts[4 * GIM_IMAGE_TASKS_MAX];
u16 F_PromptCount = 0;
u8 F_MediaSlot = WMD_PROMPT_NONE;

// Waits without a time limit and treats a failure as fatal. The semaphores are created with a
// count of 1, so a task that obtains one it already holds would wait forever.
void F_Obtain(NU_SEMAPHORE* s, const char* name) {
    if (NU_Obtain_Semaphore(s, NU_SUSPEND) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, name, "GIMDATA", __LINE__);
}
void F_Release(NU_SEMAPHORE* s, const char* name) {
    if (NU_Release_Semaphore(s) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, name, "GIMDATA", __LINE__);
}

void F_SuspendPromptDrop(void) { GIM_PromptDrop(&F_SuspendSlot); }

// The workstation may remove the suspend prompt without answering it
// (button code 0). The suspend still holds its owner, which waits for an
// answer: the slot is forgotten (it may go to another prompt) and GIMTSK
// shows the suspend again once this prompt is gone.
void F_SuspendPromptGone(u8 slot) {
    // Ignores prompts other than the current one. A prompt dropped by the firmware has been
    // forgotten already and doesn't match either.
    if (slot != F_SuspendSlot) return;
    F_SuspendSlot = WMD_PROMPT_NONE;
    F_Shown = F_NONE;
    GIM_Post(GIM_MSG_SUSPEND_SHOW, false);
}

// Shows the suspend at `index` as a front prompt; 0 or the failure.
u16 F_SuspendShow(u8 index) {
    const F_Suspend& s = F_Queue[index];
    // The new prompt is built in a local slot, so the old one stays up until the new one has been
    // posted.
    u8 slot = WMD_PROMPT_NONE;
    u16 status = WMD_PromptCreate(&slot);
    if (status != 0) return status;
    VBS_Printf(GIM_DEBUG, "New Prompt Handle = %lu\n", static_cast<u32>(slot));
    u16 code = s.code;
    // The description is looked up through this copy, while the prompt itself is given code.
    u16 base = code;
    ERR_ParamBlock block{};
    const bool parameterized = ERR_ParamErrorResolve(&base, &block);
    const char* text = nullptr;
    ERR_DescriptionGet(base, &text);
    // A text with a placeholder but no stored parameters can't be filled in, so the prompt shows
    // the internal error instead.
    if (!parameterized && text != nullptr && std::strchr(text, '%') != nullptr) {
        VBS_Printf(GIM_CUSTOMER, "Expected parameterized error, but none given (%lu)!\n", static_cast<u32>(code));
        code = GIM_ERR_INTERNAL;
    }
    status = WMD_PromptSetup(slot, 1, s.type, code, nullptr, F_SuspendPromptGone);
    if (status == 0) {
        u8 data[4];
        // Type 267 sends all four bytes, so instance 3 with image 7 goes out as 00 03 00 07. Other
        // types send the low 16 bits.
        if (s.type == 267) {
            GIM_Big32(data, s.data);
            status = WMD_PromptDataSet(slot, data, 4);
        } else {
            GIM_Big16(data, static_cast<u16>(s.data));
            status = WMD_PromptDataSet(slot, data, 2);
        }
    }
    // Console line built alongside the buttons. With resume and cancel it reads: Use 'Resume'
    // 'Cancel' to continue!
    char line[256] = "Use ";
    u8 added = 0;
    for (const F_Button& b : F_Buttons) {
        if (status != 0) break;
        if ((s.buttons & b.bit) == 0) continue;
        // Asking for more buttons than a prompt can hold fails the whole prompt rather than
        // leaving some out.
        if (++added > WMD_PROMPT_BUTTONS_MAX) {
            status = WMD_ERR_TOO_MANY_BUTTONS;
            break;
        }
        status = WMD_PromptButtonAdd(slot, b.code, b.label, GIM_SuspendButtonPress);
        // Labels are short and at most four: the line always fits.
        std::strncat(line, "'", sizeof line - std::strlen(line) - 1);
        std::strncat(line, b.label, sizeof line - std::strlen(line) - 1);
        std::strncat(line, "' ", sizeof line - std::strlen(line) - 1);
    }
    std::strncat(line, "to continue!\n", sizeof line - std::strlen(line) - 1);
    if (status == 0) status = WMD_PromptPost(slot);
    // Only the new prompt is taken down here; the shown code, the button line and the old slot are
    // unchanged.
    if (status != 0) {
        WMD_PromptRemove(&slot);
        return status;
    }
    F_ShownCode = code;
    std::memcpy(F_ButtonLine, line, sizeof line);
    ERR_ErrorMonitorPrint(code, "**** Suspended");
    MON_Printf("%s", line);
    GIMCTPCORE_ErrorLightSet(0xFFFF, 2);
    // The old prompt must go before the new slot is stored, or the drop would remove the new
    // prompt.
    F_SuspendPromptDrop();
    F_SuspendSlot = slot;
    return 0;
}

// Brings the prompt, the error light and the device state in line with the head of the queue. The
// caller must hold F_QueueSem. It can be called at any time, since it does nothing when the head
// is already on display.
void F_DisplayUpdateLocked(void) {
    if (F_Head == F_NONE) {
        VBS_Printf(GIM_DEBUG, "Updating suspends: queue is empty no more suspends\n");
        // A suspend prompt the workstation removed leaves no slot, but the
        // machine is still held: it is let go all the same.
        if (F_SuspendSlot != WMD_PROMPT_NONE || F_Holding) {
            F_SuspendPromptDrop();
            GIMCTPCORE_ErrorLightSet(0xFFFF, 0);
            WMD_DeviceStateSet(F_SavedState);
        }
        F_Holding = false;
        F_Shown = F_NONE;
        return;
    }
    if (F_Head == F_Shown && F_SuspendSlot != WMD_PROMPT_NONE) return;
    VBS_Printf(GIM_EXPERT, "Updating suspend: new suspend (index:%lu, ID:%lu)\n", static_cast<u32>(F_Head),
               static_cast<u32>(F_Queue[F_Head].id));
    // F_SuspendShow turns the light on again once the prompt is posted, so it stays off if that
    // fails.
    GIMCTPCORE_ErrorLightSet(0xFFFF, 0);
    u32 state = WMD_STATE_READY;
    WMD_DeviceStateGet(&state);
    // When one suspend follows another the device is already suspended. Saving that state would
    // leave the machine suspended after the last one is removed.
    if (state != WMD_STATE_SUSPENDED) F_SavedState = state;
    WMD_DeviceStateSet(WMD_STATE_SUSPENDED);
    F_Holding = true;
    const u16 status = F_SuspendShow(F_Head);
    if (status != 0) {
        // The suspend holds the machine though no prompt shows it: the
        // operator at the console hears why, as the workstation does.
        ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
        // F_NONE can't equal a queued index, so the next update tries to show the same suspend
        // again.
        F_Shown = F_NONE;
    } else {
        F_Shown = F_Head;
    }
}

// Takes a free entry, appends it to the tail and updates the display, which shows it at once if
// nothing older is queued. A full queue returns GIM_ERR_SUSPEND_FULL and changes nothing.
u16 F_SuspendAdd(u8* suspend_id, u32 type, u16 code, u32 buttons, u32 data, GIM_SuspendCallback callback,
                 u16 instance, u8 image_task = 0) {
    VBS_Printf(GIM_EXPERT, "Added new suspend: Type:%lu, StringCode:%lu, Buttons:0x%04lx, Data:%lu\n", type,
               static_cast<u32>(code), buttons, data);
    F_Obtain(&F_QueueSem, "GIMSUSSM");
    u8 free_index = F_NONE;
    for (u8 i = 0; i < GIM_SUSPEND_QUEUE_SIZE; ++i)
        if (F_Queue[i].callback == nullptr) {
            free_index = i;
            break;
        }
    if (free_index == F_NONE) {
        F_Release(&F_QueueSem, "GIMSUSSM");
        return GIM_ERR_SUSPEND_FULL;
    }
    F_Suspend& s = F_Queue[free_index];
    // Owners keep 0 for "no suspend": ids run 1 to 255.
    if (F_NextId == 0) F_NextId = 1;
    // After id 255 the u8 counter wraps to 0, and the test above makes the next id 1.
    s = F_Suspend{F_NONE, F_NextId++, type, code, buttons, data, callback};
    VBS_Printf(GIM_EXPERT, "Adding suspend ID:%lu\n", static_cast<u32>(s.id));
    // An empty queue has no tail to link from, so the new entry becomes the head as well.
    if (F_Tail == F_NONE)
        F_Head = free_index;
    else
        F_Queue[F_Tail].next = free_index;
    F_Tail = free_index;
    // Paired with ERR_ParamErrorUnreserve in GIM_MediaSuspendRemove, which must be given the same
    // code.
    ERR_ParamErrorReserve(code);
    // The owner gets the id before the prompt can appear, so it already knows the id when a button
    // press reaches its callback.
    if (suspend_id != nullptr) *suspend_id = s.id;
    F_Last = GIM_SuspendRecord{s.id, instance, code, buttons, callback};
    F_Last.type = static_cast<u16>(type);
    F_Last.image_task = image_task;
    F_AnyQueued = true;
    F_DisplayUpdateLocked();
    F_Release(&F_QueueSem, "GIMSUSSM");
    return 0;
}

// A media prompt the operator answered is gone: its slot may be reused by
// another prompt, which a later removal must not hit.
void F_MediaPromptGone(u8 slot) {
    if (F_MediaSlot == slot) F_MediaSlot = WMD_PROMPT_NONE;
}

// Replaces any prompt listed for this instance, then creates, fills, lists and posts a new one. A
// failure at any step is undone and returned.
u16 GIM_MediaPromptShow(u16 instance, u16 code, bool cancel) {
    GIM_MediaPromptsRemove(instance);
    u16 status = WMD_PromptCreate(&F_MediaSlot);
    if (status != 0) return status;
    u8 owner = 0;
    u16 image_id = 0;
    // The task number is checked before it is used as an index. Media without a known owner is
    // shown with image id 0.
    if (MIC_MediaInstanceTaskIdGet(instance, &owner) == 0 && owner < GIM_TaskCount) image_id = GIM_Tasks[owner].image_id;
    u8 data[4];
    GIM_Big32(data, static_cast<u32>(instance) << 16 | image_id);
    status = WMD_PromptSetup(F_MediaSlot, 1, 267, code, nullptr, F_MediaPromptGone);
    if (status == 0) status = WMD_PromptDataSet(F_MediaSlot, data, 4);
    if (status == 0 && cancel) status = WMD_PromptButtonAdd(F_MediaSlot, 1, "Cancel", nullptr);
    // Listed under kind 1 before it is posted, so a visible prompt can already be found by its
    // instance.
    if (status == 0) status = GIMCORE_PromptInfoAdd(1, instance, F_MediaSlot);
    if (status == 0) status = WMD_PromptPost(F_MediaSlot);
    if (status != 0) {
        // Runs whichever step failed. If the prompt was not listed yet, the "not found" result is
        // simply ignored.
        GIMCORE_PromptInfoRemove(1, instance);
        WMD_PromptRemove(&F_MediaSlot);
    }
    return status;
}

}  // namespace

// ---- Suspend queue -----------------------------------------------------------------------

void GIMDATA_SuspendQueueInit(void) {
    static bool created = false;
    // The semaphore is created on the first call only; later calls just reset the queue.
    if (!created) ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_QueueSem, "GIMSUSSM", 1, NU_FIFO), "GIMDATA");
    created = true;
    for (F_Suspend& s : F_Queue) s = F_Suspend{F_NONE, 0, 0, 0, 0, 0, nullptr};
    F_Head = F_Tail = F_Shown = F_NONE;
    F_SuspendSlot = WMD_PROMPT_NONE;
    F_Holding = false;
    F_NextId = 0;
    F_ButtonLine[0] = '\0';
    F_AnyQueued = false;
}

u16 GIM_ImageSuspendAdd(u8* suspend_id, u8 image_task, u16 message_code, u32 buttons, GIM_SuspendCallback callback) {
    // An image task outside the table gives image id 0 rather than reading past its end.
    const u32 data = image_task < GIM_TaskCount ? GIM_Tasks[image_task].image_id : 0;
    return F_SuspendAdd(suspend_id, 260, message_code, buttons, data, callback, 0, image_task);
}

u16 GIM_MediaSuspendAdd(u8* suspend_id, u16 media_instance, u16 message_code, u32 buttons,
                        GIM_SuspendCallback callback) {
    u8 owner = 0;
    u16 image_id = 0;
    if (MIC_MediaInstanceTaskIdGet(media_instance, &owner) == 0 && owner < GIM_TaskCount)
        image_id = GIM_Tasks[owner].image_id;
    // Instance 3 with image 7 is packed as 0x00030007.
    return F_SuspendAdd(suspend_id, 267, message_code, buttons, static_cast<u32>(media_instance) << 16 | image_id,
                        callback, media_instance);
}

// Removes image suspends as well as media ones, since their ids come from the same counter. An
// unknown id returns GIM_ERR_SUSPEND_NOT_FOUND.
u16 GIM_MediaSuspendRemove(u8 suspend_id) {
    VBS_Printf(GIM_EXPERT, "Removing suspend ID:%lu\n", static_cast<u32>(suspend_id));
    F_Obtain(&F_QueueSem, "GIMSUSSM");
    u8 previous = F_NONE;
    u8 at = F_Head;
    // The list is linked one way, so the walk remembers the entry before the match for unlinking.
    while (at != F_NONE && F_Queue[at].id != suspend_id) {
        previous = at;
        at = F_Queue[at].next;
    }
    if (at == F_NONE) {
        F_Release(&F_QueueSem, "GIMSUSSM");
        return GIM_ERR_SUSPEND_NOT_FOUND;
    }
    // The code must be read before the entry is cleared below.
    ERR_ParamErrorUnreserve(F_Queue[at].code);
    if (previous == F_NONE)
        F_Head = F_Queue[at].next;
    else
        F_Queue[previous].next = F_Queue[at].next;
    // With the queue 2, 0, 5, removing 5 makes 0 the tail. Removing a sole entry sets both head
    // and tail to F_NONE.
    if (F_Tail == at) F_Tail = previous;
    F_Queue[at] = F_Suspend{F_NONE, 0, 0, 0, 0, 0, nullptr};
    if (F_Last.id == suspend_id) F_Last.removed = 1;
    // The freed index may be reused by a later suspend, which must not pass for the one already
    // shown.
    if (F_Shown == at) F_Shown = F_NONE;
    // Shows the next suspend, or restores the device state if none is left.
    F_DisplayUpdateLocked();
    F_Release(&F_QueueSem, "GIMSUSSM");
    return 0;
}

void GIM_SuspendDisplayUpdate(void) {
    F_Obtain(&F_QueueSem, "GIMSUSSM");
    F_DisplayUpdateLocked();
    F_Release(&F_QueueSem, "GIMSUSSM");
}

// Reads one index without the semaphore, so the answer can be out of date as soon as it is
// returned.
bool GIM_SuspendQueueEmpty(void) { return F_Head == F_NONE; }

// True while a suspend prompt is up and offers that button.
bool GIM_SuspendButtonAllowed(u32 bit) {
    return F_Shown != F_NONE && F_SuspendSlot != WMD_PROMPT_NONE && (F_Queue[F_Shown].buttons & bit) != 0;
}

// Finds the button, tells the suspend's owner and then removes the suspend, which brings up the
// next one.
void GIM_SuspendButtonPress(u8 slot, u8 button_code) {
    VBS_Printf(GIM_EXPERT, "SUSPEND PROMPT BUTTON PRESS (handle = %lu, RIFButtonID = %lu)\n", static_cast<u32>(slot),
               static_cast<u32>(button_code));
    const F_Button* button = nullptr;
    for (const F_Button& b : F_Buttons)
        if (b.code == button_code) button = &b;
    if (button == nullptr) {
        VBS_Printf(GIM_EXPERT, "WARNING: unknown RIFButtonID %lu !\n", static_cast<u32>(button_code));
        return;
    }
    F_Obtain(&F_QueueSem, "GIMSUSSM");
    // A press may arrive for a prompt that has since been replaced; it must not answer the suspend
    // shown now.
    if (slot != F_SuspendSlot || F_Shown == F_NONE) {
        F_Release(&F_QueueSem, "GIMSUSSM");
        VBS_Printf(GIM_EXPERT, "Received GIM button callback for unknown prompt handle");
        return;
    }
    // Copied under the semaphore, which is released before the callback runs. The callback may
    // therefore add or remove suspends, which obtains the same semaphore.
    const u8 id = F_Queue[F_Shown].id;
    const GIM_SuspendCallback callback = F_Queue[F_Shown].callback;
    F_Release(&F_QueueSem, "GIMSUSSM");
    VBS_Printf(GIM_EXPERT, "%s button pressed in response to a SUSPEND\n", button->label);
    if (callback != nullptr) callback(id, button->bit);
    // If the callback has already removed the suspend, the id is not found and the result is
    // ignored.
    GIM_MediaSuspendRemove(id);
}

u16 GIM_SuspendLastGet(GIM_SuspendRecord* out) {
    *out = F_Last;
    // Returns 0 only while the suspend added last is still queued. The record is copied out in
    // either case.
    return F_AnyQueued && F_Last.removed == 0 ? 0 : 1;
}

// Code and line are those of the last prompt shown successfully, and are filled in even when
// nothing is shown and the call returns an error.
u16 GIM_SuspendShownInfoGet(u16* code, const char** line) {
    if (code != nullptr) *code = F_ShownCode;
    if (line != nullptr) *line = F_ButtonLine;
    return F_Shown == F_NONE ? GIM_ERR_SUSPEND_NOT_FOUND : 0;
}

// Reports the oldest queued suspend, whether or not its prompt could be shown. With an empty queue
// the outputs are left untouched.
u16 GIM_SuspendQueuedInfoGet(u8* id, u16* code) {
    F_Obtain(&F_QueueSem, "GIMSUSSM");
    const u8 head = F_Head;
    if (head != F_NONE) {
        *id = F_Queue[head].id;
        *code = F_Queue[head].code;
    }
    F_Release(&F_QueueSem, "GIMSUSSM");
    return head == F_NONE ? GIM_ERR_SUSPEND_NOT_FOUND : 0;
}

// ---- Prompt list -------------------------------------------------------------------------

void GIMCORE_PromptInfoInit(void) {
    static bool created = false;
    if (!created) ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_PromptSem, "GIMPIASM", 1, NU_FIFO), "GIMDATA");
    created = true;
    // Four entries for each image task, and four when there are no tasks: 3 tasks give 12. The
    // task count must be set before this runs.
    F_PromptCount = static_cast<u16>(4 * (GIM_TaskCount == 0 ? 1 : GIM_TaskCount));
    for (F_PromptEntry& e : F_Prompts) e = F_PromptEntry{0, 0, WMD_PROMPT_NONE};
    F_MediaSlot = WMD_PROMPT_NONE;
}

// Doesn't look for an existing entry with the same kind and key. Find and remove stop at the first
// match, so callers remove the old entry first, as GIM_MediaPromptShow does.
u16 GIMCORE_PromptInfoAdd(u32 kind, u32 key, u8 slot) {
    F_Obtain(&F_PromptSem, "GIMCORE_PromptInfoAdd");
    u16 status = GIM_ERR_PROMPT_FULL;
    for (u16 i = 0; i < F_PromptCount; ++i)
        if (F_Prompts[i].kind == 0) {
            F_Prompts[i] = F_PromptEntry{kind, key, slot};
            VBS_Printf(GIM_EXPERT, "Adding prompt handle %li 0x%lx 0x%lx\n", static_cast<s32>(i), static_cast<u32>(slot),
                       key);
            status = 0;
            break;
        }
    F_Release(&F_PromptSem, "GIMCORE_PromptInfoAdd");
    return status;
}

u16 GIMCORE_PromptInfoRemove(u32 kind, u32 key) {
    F_Obtain(&F_PromptSem, "GIMCORE_PromptInfoRemove");
    u16 status = GIM_ERR_PROMPT_NOT_FOUND;
    for (u16 i = 0; i < F_PromptCount; ++i)
        if (F_Prompts[i].kind == kind && F_Prompts[i].key == key) {
            VBS_Printf(GIM_EXPERT, "Removing prompt handle %li 0x%lx 0x%lx\n", static_cast<s32>(i),
                       static_cast<u32>(F_Prompts[i].slot), key);
            F_Prompts[i] = F_PromptEntry{0, 0, WMD_PROMPT_NONE};
            status = 0;
            break;
        }
    F_Release(&F_PromptSem, "GIMCORE_PromptInfoRemove");
    return status;
}

// The slot is written only when an entry is found.
u16 GIMCORE_PromptInfoFind(u32 kind, u32 key, u8* slot) {
    F_Obtain(&F_PromptSem, "GIMCORE_PromptInfoFind");
    u16 status = GIM_ERR_PROMPT_NOT_FOUND;
    for (u16 i = 0; i < F_PromptCount; ++i)
        if (F_Prompts[i].kind == kind && F_Prompts[i].key == key) {
            *slot = F_Prompts[i].slot;
            status = 0;
            break;
        }
    F_Release(&F_PromptSem, "GIMCORE_PromptInfoFind");
    return status;
}

// ---- Media prompts -------------------------------------------------------------------------

u16 GIM_MediaPromptsRemove(u16 instance) {
    u8 slot = WMD_PROMPT_NONE;
    // Having nothing to remove counts as success.
    if (GIMCORE_PromptInfoFind(1, instance, &slot) != 0) return 0;
    if (slot != WMD_PROMPT_NONE) {
        // A listed slot that isn't the current media prompt is removed as well. If F_MediaSlot is
        // empty, the prompt has already gone, and the listed slot is left alone because another
        // prompt may be using it.
        if (F_MediaSlot != WMD_PROMPT_NONE && F_MediaSlot != slot) {
            VBS_Printf(GIM_EXPERT, "Load/unload prompt handle mismatch, deleting unexpected prompt handle %u\n",
                       static_cast<u32>(slot));
            WMD_PromptRemove(&slot);
        }
        if (F_MediaSlot != WMD_PROMPT_NONE) WMD_PromptRemove(&F_MediaSlot);
    }
    return GIMCORE_PromptInfoRemove(1, instance);
}

// The load prompts offer a Cancel button; the two unload prompts pass false and have none. The
// number is the message code.
u16 GIM_LoadPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39404, true); }
u16 GIM_LoadHomePromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39461, true); }
u16 GIM_LoadAwayPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39462, true); }
u16 GIM_LoadCenterPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39463, true); }
u16 GIM_DualLoadPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39464, true); }
u16 GIM_LoadCarrierPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39437, true); }
u16 GIM_LoadReceiverPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39440, true); }
u16 GIM_LoadDonorPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39441, true); }
u16 GIM_UnloadPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39405, false); }
u16 GIM_UnloadCarrierPromptShow(u16 instance) { return GIM_MediaPromptShow(instance, 39438, false); }

// ---- Monitor ---------------------------------------------------------------------------------

u8 GIMDATA_SuspendSlotGet(void) { return F_SuspendSlot; }

void GIMDATA_SuspendDebugPrint(s32 c) {
    for (u16 i = 0; i < F_PromptCount; ++i) {
        const F_PromptEntry& e = F_Prompts[i];
        MON_CmdPrintf(c, 0, "GIMDATA_PromptInfo.PromptType     = %lu\n", e.kind);
        MON_CmdPrintf(c, 0, "GIMDATA_PromptInfo.PromptHandle   = %lu\n", static_cast<u32>(e.slot));
        MON_CmdPrintf(c, 0, "GIMDATA_PromptInfo.Data           = %lu\n\n", e.key);
    }
    MON_CmdPrintf(c, 0, "-------------\n");
    MON_CmdPrintf(c, 0, "Suspend Debug\n");
    MON_CmdPrintf(c, 0, "-------------\n\n");
    // Tested before the semaphore is obtained, so this early return has nothing to release.
    if (GIM_SuspendQueueEmpty()) {
        MON_CmdPrintf(c, 0, "Device is not current suspended\n");
        return;
    }
    F_Obtain(&F_QueueSem, "GIMSUSSM");
    MON_CmdPrintf(c, 0, "GIMDATA_SuspendQueueCurrentIndex = %lu\n", static_cast<u32>(F_Shown));
    MON_CmdPrintf(c, 0, "GIMDATA_SuspendQueueHeadIndex    = %lu\n", static_cast<u32>(F_Head));
    MON_CmdPrintf(c, 0, "GIMDATA_SuspendQueueTailIndex    = %lu\n\n", static_cast<u32>(F_Tail));
    MON_CmdPrintf(c, 0, "-------------\n");
    MON_CmdPrintf(c, 0, "Suspend Queue\n");
    MON_CmdPrintf(c, 0, "-------------\n\n");
    // Prints the array by index, free entries included. The queue order follows from the head
    // index and each NextIndex.
    for (u8 i = 0; i < GIM_SUSPEND_QUEUE_SIZE; ++i) {
        const F_Suspend& s = F_Queue[i];
        MON_CmdPrintf(c, 0, "%lu, Type:%lu, StringCode:%lu, Flags:0x%04lX, Data:%lu, NextIndex %lu\n",
                      static_cast<u32>(i), s.type, static_cast<u32>(s.code), s.buttons, s.data,
                      static_cast<u32>(s.next));
    }
    MON_CmdPrintf(c, 0, "%s", F_ButtonLine);
    F_Release(&F_QueueSem, "GIMSUSSM");
}
