// Operator prompts: six descriptors in a front list (conditions that hold the
// machine) and a normal list, their status and information answers, the
// workstation's prompt commands, and the service lockout.
#include <cstring>
#include <initializer_list>

#include "Core/MON/MON.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMDPRIV.h"

namespace {

// Keeps the operator prompts and answers the workstation's questions about them. A prompt is
// created, set up, given buttons and data, and then posted, which links its slot into one of two
// lists and sends the prompt ids to the workstation. The workstation refers to a prompt by id; a
// button press runs the button's routine and then removes the prompt, which sends the list again.
// Slots are reused while ids move on, so the id shows whether a slot still holds the same prompt.
// The service lockout pairs a device state with a front prompt.
constexpr u8 F_ALLOCATED = 0x01;
// Set while the slot is linked in a list. Setup and adding buttons are refused from then on.
constexpr u8 F_POSTED = 0x02;
// Chooses the list at posting time, so it has to be settled before WMD_PromptPost.
constexpr u8 F_FRONT = 0x04;

struct F_Button {
    u8 code;
    const char* label;
    WMD_PromptButtonRoutine routine;
};

// `next` is a slot number, with WMD_PROMPT_NONE ending the list. An entry of all zeros is free,
// because F_ALLOCATED is clear.
struct F_Prompt {
    u8 next;
    u8 flags;
    u8 id;
    u32 type;
    u32 data;
    u16 code;
    ERR_ParamBlock params;
    const char* text;
    u16 button_count;
    WMD_PromptButtonCallback callback;
    F_Button buttons[WMD_PROMPT_BUTTONS_MAX];
};

// A fresh process starts with an empty table, so prompts posted by
// subsystems that start before the link are kept.
F_Prompt F_Prompts[WMD_PROMPT_SLOTS] = {};
u8 F_FrontHead = WMD_PROMPT_NONE;
u8 F_NormalHead = WMD_PROMPT_NONE;
// Runs from 1 to 255. Zero is never given out, since WMD_PromptFindById rejects it.
u8 F_NextId = 1;
u16 F_Allocated = 0;
u16 F_HighWater = 0;
// Slot of the lockout prompt. WMD_PromptRemove resets it when that prompt goes, so a later prompt
// in the same slot is not mistaken for it.
u8 F_LockoutSlot = WMD_PROMPT_NONE;

// The range is tested first, so a slot number outside the table is never used as an index.
bool F_Valid(u8 slot) { return slot < WMD_PROMPT_SLOTS && (F_Prompts[slot].flags & F_ALLOCATED) != 0; }

// `ref` points at the byte that names the current slot, either a head or a `next` field, so the
// first entry and later ones are taken out the same way. In the list 2, 0, 5, removing 0 writes 5
// into the `next` of slot 2. A slot found in neither list changes nothing.
void F_Unlink(u8 slot) {
    for (u8* head : {&F_FrontHead, &F_NormalHead}) {
        for (u8* ref = head; *ref != WMD_PROMPT_NONE; ref = &F_Prompts[*ref].next) {
            if (*ref == slot) {
                *ref = F_Prompts[slot].next;
                return;
            }
        }
    }
}

// The length byte leaves itself out, so 7 of the bytes it counts belong to the header: a value of
// 9 means two payload bytes, and below 7 the length is 0. Returns null when the handle has no
// packet.
u8* F_HandlePayload(WMD_CommandHandle handle, u16* length) {
    RIF_Packet* packet = nullptr;
    if (WMD_CommandHandleInfoGet(handle, nullptr, nullptr, &packet) != 0 || packet == nullptr) return nullptr;
    *length = packet[0] >= 7 ? static_cast<u16>(packet[0] - 7) : 0;
    return packet + RIF_HEADER_SIZE;
}

// These are also the types for which WMD_PromptInfoBuild sends data bytes, so both places need the
// same list.
bool F_TypeHasFlag(u32 type) { return type == 256 || type == 258 || type == 260 || type == 263 || type == 267; }

}  // namespace

// Drops all prompts without running their callbacks or telling the workstation.
void WMD_PromptTableInit(void) {
    std::memset(F_Prompts, 0, sizeof F_Prompts);
    F_FrontHead = F_NormalHead = WMD_PROMPT_NONE;
    F_NextId = 1;
    F_Allocated = 0;
    F_HighWater = 0;
    F_LockoutSlot = WMD_PROMPT_NONE;
}

u16 WMD_PromptCountGet(u16* allocated, u16* high_water) {
    *allocated = F_Allocated;
    *high_water = F_HighWater;
    return 0;
}

// Takes the first free slot. The prompt appears in no list until it is posted, and `slot` is left
// alone when the table is full.
u16 WMD_PromptCreate(u8* slot) {
    for (u8 s = 0; s < WMD_PROMPT_SLOTS; ++s) {
        if (F_Prompts[s].flags & F_ALLOCATED) continue;
        F_Prompts[s] = F_Prompt{};
        F_Prompts[s].next = WMD_PROMPT_NONE;
        F_Prompts[s].flags = F_ALLOCATED;
        F_Prompts[s].id = F_NextId;
        // After 255 comes 1, which keeps 0 out of use.
        F_NextId = F_NextId == 255 ? 1 : static_cast<u8>(F_NextId + 1);
        if (++F_Allocated > F_HighWater) F_HighWater = F_Allocated;
        *slot = s;
        return 0;
    }
    return WMD_ERR_PROMPT_TABLE_FULL;
}

// Has to come before WMD_PromptButtonAdd, because it clears the buttons. The text and parameters
// are taken from the error list under `message_code`.
u16 WMD_PromptSetup(u8 slot, u8 front, u32 prompt_type, u16 message_code, const char*,
                    WMD_PromptButtonCallback callback) {
    if (!F_Valid(slot)) return WMD_ERR_INVALID_HANDLE;
    F_Prompt& p = F_Prompts[slot];
    if (p.flags & F_POSTED) return WMD_ERR_PROMPT_ACCESS;
    if (front)
        p.flags |= F_FRONT;
    else
        p.flags &= static_cast<u8>(~F_FRONT);
    p.type = prompt_type;
    p.callback = callback;
    ERR_ErrorInfo info = {};
    // A code without a text falls back to the internal error, so the prompt still has a message to
    // show.
    if (ERR_ErrorInfoGet(message_code, &info) != 0 || info.text == nullptr) {
        VBS_Printf(VBS_SERVICE | WMD_SUBSYSTEM_ID, "Could not get information for error code %lu\n",
                   static_cast<u32>(message_code));
        ERR_ErrorInfoGet(WMD_ERR_INTERNAL, &info);
        info.code = WMD_ERR_INTERNAL;
    }
    p.code = info.code;
    p.params = info.block;
    p.text = info.text;
    p.button_count = 0;
    std::memset(p.buttons, 0, sizeof p.buttons);
    return 0;
}

u16 WMD_PromptButtonAdd(u8 slot, u8 button_code, const char* label, WMD_PromptButtonRoutine routine) {
    if (!F_Valid(slot)) return WMD_ERR_INVALID_HANDLE;
    F_Prompt& p = F_Prompts[slot];
    if (p.flags & F_POSTED) return WMD_ERR_PROMPT_ACCESS;
    if (p.button_count >= WMD_PROMPT_BUTTONS_MAX) return WMD_ERR_TOO_MANY_BUTTONS;
    // The label is kept as a pointer, so the string must outlive the prompt. Null becomes an empty
    // string because WMD_PromptInfoBuild measures the label.
    p.buttons[p.button_count++] = F_Button{button_code, label != nullptr ? label : "", routine};
    return 0;
}

u16 WMD_PromptDataSet(u8 slot, const void* bytes, u16 length) {
    if (!F_Valid(slot)) return WMD_ERR_INVALID_HANDLE;
    // The bytes are a number as it travels on the link (most significant
    // first); the prompt information sends it back the same way. A copy in
    // host order would turn an image id or a media instance around.
    u32 value = 0;
    const u8* b = static_cast<const u8*>(bytes);
    // The bytes 12 34 give 1234h. Bytes after the fourth are ignored, and a null pointer gives 0.
    for (u16 i = 0; b != nullptr && i < length && i < 4; ++i) value = value << 8 | b[i];
    F_Prompts[slot].data = value;
    return 0;
}

u16 WMD_PromptPost(u8 slot) {
    if (!F_Valid(slot)) return WMD_ERR_INVALID_HANDLE;
    F_Prompt& p = F_Prompts[slot];
    // Linking a posted slot a second time could make the list point back at itself, so a repeat
    // only reports success.
    if (p.flags & F_POSTED) return 0;
    u8* head = (p.flags & F_FRONT) ? &F_FrontHead : &F_NormalHead;
    // The newest prompt goes to the head of its list.
    p.next = *head;
    *head = slot;
    p.flags |= F_POSTED;
    // The result is that of the send. The prompt is linked already and stays posted even if the
    // send fails.
    return WMD_PromptStatusSend();
}

u16 WMD_PromptRemove(u8* slot) {
    if (slot == nullptr || !F_Valid(*slot)) return WMD_ERR_INVALID_HANDLE;
    // Copied because WMD_LockoutSet may pass the address of F_LockoutSlot itself, which is reset
    // further down.
    const u8 s = *slot;
    // Remembered in case the callback frees the slot and a new prompt takes it: if slot 2 held id
    // 7 and now holds id 8, the newcomer must be left alone.
    const u8 id = F_Prompts[s].id;
    // Runs while the prompt is still whole, so the callback can read its contents.
    if (F_Prompts[s].callback != nullptr) F_Prompts[s].callback(s);
    // The callback may have removed the prompt itself.
    if (F_Valid(s) && F_Prompts[s].id == id) {
        if (F_Prompts[s].flags & F_POSTED) F_Unlink(s);
        F_Prompts[s] = F_Prompt{};
        --F_Allocated;
        if (F_LockoutSlot == s) F_LockoutSlot = WMD_PROMPT_NONE;
    }
    *slot = WMD_PROMPT_NONE;
    return WMD_PromptStatusSend();
}

// Also finds prompts that are created but not yet posted.
u16 WMD_PromptFindById(u8 prompt_id, u8* slot) {
    if (prompt_id == 0) return WMD_ERR_INVALID_PROMPT_ID;
    for (u8 s = 0; s < WMD_PROMPT_SLOTS; ++s) {
        if (F_Valid(s) && F_Prompts[s].id == prompt_id) {
            *slot = s;
            return 0;
        }
    }
    return WMD_ERR_INVALID_PROMPT_ID;
}

// Writes the number of prompts, a fixed byte and then the ids, front list first. Front id 5 with
// normal ids 3 and 2 gives 3, 10, 5, 3, 2. The payload needs room for WMD_PROMPT_SLOTS + 2 bytes.
u16 WMD_PromptStatusGet(u8* payload) {
    u8 n = 0;
    for (u8 head : {F_FrontHead, F_NormalHead}) {
        for (u8 s = head; s != WMD_PROMPT_NONE && n <= WMD_PROMPT_SLOTS; s = F_Prompts[s].next) {
            // Another entry after a full count means that the links run in a circle or are
            // damaged. The test comes before the write, so the payload is not overrun.
            if (n == WMD_PROMPT_SLOTS) {
                VBS_Printf(VBS_SERVICE | WMD_SUBSYSTEM_ID, "\nERROR! Prompt integrity failure in WMD_PromptStatusGet\n");
                // Pushes the count past the limit so that the loop for the second list does not
                // start; it is cut back below.
                ++n;
                break;
            }
            payload[2 + n++] = F_Prompts[s].id;
        }
    }
    if (n > WMD_PROMPT_SLOTS) n = WMD_PROMPT_SLOTS;
    payload[0] = n;
    payload[1] = 10;
    return 0;
}

u16 WMD_PromptStatusSend(void) {
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    u8* payload = static_cast<u8*>(buffer);
    WMD_PromptStatusGet(payload);
    return WMD_UnsolicitedStatusSend(WMD_STATUS_PROMPT, payload, static_cast<u16>(payload[0] + 2));
}

// Builds id, button count, type, flag byte, button offset and a zero byte, then the data and the
// buttons. `d` is where the data ends and the buttons begin.
u16 WMD_PromptInfoBuild(u8 slot, u8* payload, u16* length) {
    if (!F_Valid(slot)) return WMD_ERR_INVALID_HANDLE;
    const F_Prompt& p = F_Prompts[slot];
    payload[0] = p.id;
    payload[1] = static_cast<u8>(p.button_count);
    payload[2] = static_cast<u8>(p.type >> 8);
    payload[3] = static_cast<u8>(p.type);
    payload[4] = F_TypeHasFlag(p.type) ? 15 : 0;
    payload[6] = 0;
    u16 d = 7;
    // The type decides how much of the number is sent: two bytes here, one for 263, four for 267
    // and none for the rest. Data 12345678h goes out as 56 78, as 78, or whole.
    if (p.type == 256 || p.type == 258 || p.type == 260) {
        payload[7] = static_cast<u8>(p.data >> 8);
        payload[8] = static_cast<u8>(p.data);
        d = 9;
    } else if (p.type == 263) {
        payload[7] = static_cast<u8>(p.data);
        d = 8;
    } else if (p.type == 267) {
        payload[7] = static_cast<u8>(p.data >> 24);
        payload[8] = static_cast<u8>(p.data >> 16);
        payload[9] = static_cast<u8>(p.data >> 8);
        payload[10] = static_cast<u8>(p.data);
        d = 11;
    }
    // The offset counts from the start of the packet, hence the added header size; 0 says that
    // there are no buttons.
    payload[5] = p.button_count > 0 ? static_cast<u8>(d + RIF_HEADER_SIZE) : 0;
    u16 n = d;
    for (u16 i = 0; i < p.button_count; ++i) {
        const char* label = p.buttons[i].label;
        u32 size = static_cast<u32>(std::strlen(label));
        // The length goes out in a single byte.
        if (size > 255) size = 255;
        // A button takes three bytes besides its label. One that does not fit ends the list, so
        // the payload stays within RIF_PAYLOAD_MAX.
        if (n + 3 + size > RIF_PAYLOAD_MAX) break;
        payload[n++] = p.buttons[i].code;
        payload[n++] = 0;
        payload[n++] = static_cast<u8>(size);
        std::memcpy(payload + n, label, size);
        n = static_cast<u16>(n + size);
    }
    *length = n;
    return 0;
}

u16 WMD_PromptMessageGet(u8 slot, u16* code, ERR_ParamBlock* block) {
    if (!F_Valid(slot)) return WMD_ERR_INVALID_HANDLE;
    *code = F_Prompts[slot].code;
    *block = F_Prompts[slot].params;
    return 0;
}

void WMD_PromptInfoLinePrint(s32 context, u8 slot) {
    MON_CmdPrintf(context, 0, "%.2d", static_cast<s32>(slot));
    if (!F_Valid(slot)) {
        MON_CmdPrintf(context, 0, "  INACTIVE\n");
        return;
    }
    const F_Prompt& p = F_Prompts[slot];
    MON_CmdPrintf(context, 0, "%c ", (p.flags & F_FRONT) && (p.flags & F_POSTED) ? '*' : ' ');
    MON_CmdPrintf(context, 0, "0x%.2x  0x%.2x  0x%.2x  ", static_cast<u32>(p.next), static_cast<u32>(p.flags),
                  static_cast<u32>(p.id));
    MON_CmdPrintf(context, 0, "0x%.4x  0x%.4x   0x%.2x    0x%.4x", p.type, p.data, static_cast<u32>(p.button_count),
                  static_cast<u32>(p.code));
    char text[256] = "<No Description>";
    if (p.text != nullptr) UTL_SnprintfParamBlock(text, sizeof text, p.text, &p.params);
    // A long text is cut to 17 characters plus three dots, which keeps it at 20.
    if (std::strlen(text) > 20)
        MON_CmdPrintf(context, 0, "='%.17s...'\n", text);
    else
        MON_CmdPrintf(context, 0, "='%.20s'\n", text);
}

// ---- Lockout -----------------------------------------------------------------------------------

u16 WMD_LockoutSet(u8 enable) {
    u32 state = 0;
    WMD_DeviceStateGet(&state);
    if (!enable) {
        // Only a device that is in lockout goes back to ready; in other states the call succeeds
        // without changing anything.
        if (state == WMD_STATE_LOCKOUT) {
            WMD_DeviceStateSet(WMD_STATE_READY);
            if (F_LockoutSlot != WMD_PROMPT_NONE) WMD_PromptRemove(&F_LockoutSlot);
        }
        return 0;
    }
    if (state == WMD_STATE_LOCKOUT) return 0;
    // F_LockoutSet recognises this 1 as "device is not idle".
    if (state != WMD_STATE_READY) return 1;
    WMD_DeviceStateSet(WMD_STATE_LOCKOUT);
    // A lockout prompt left from before is removed first, so that only one exists.
    if (F_LockoutSlot != WMD_PROMPT_NONE) WMD_PromptRemove(&F_LockoutSlot);
    u8 slot = WMD_PROMPT_NONE;
    u16 status = WMD_PromptCreate(&slot);
    if (status == 0) status = WMD_PromptSetup(slot, 1, WMD_STATUS_PROMPT, WMD_ERR_SERVICE_LOCKOUT, nullptr, nullptr);
    if (status == 0) status = WMD_PromptPost(slot);
    // Undoes the whole attempt. The prompt may be linked already if only the send failed, so it is
    // removed before the device returns to ready.
    if (status != 0) {
        if (slot != WMD_PROMPT_NONE) WMD_PromptRemove(&slot);
        WMD_DeviceStateSet(WMD_STATE_READY);
        return status;
    }
    F_LockoutSlot = slot;
    return 0;
}

// ---- Workstation commands ------------------------------------------------------------------------

namespace {
// The payload of a prompt command (at least `need` bytes, the prompt ID
// first) and the prompt's slot; null once the error is answered.
const u8* F_CommandPrompt(WMD_CommandHandle handle, u16 need, u8* slot) {
    u16 length = 0;
    const u8* payload = F_HandlePayload(handle, &length);
    // The length is tested before the id is read from the first byte.
    if (payload == nullptr || length < need) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    if (WMD_PromptFindById(payload[0], slot) != 0) {
        WMD_ErrorResponseSend(handle, WMD_ERR_INVALID_PROMPT_ID);
        return nullptr;
    }
    return payload;
}
}  // namespace

void WMD_PromptInfoQuery(WMD_CommandHandle handle) {
    u8 slot = 0;
    if (F_CommandPrompt(handle, 1, &slot) == nullptr) return;
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    u16 n = 0;
    // The slot has just been found by id, so the status needs no check.
    WMD_PromptInfoBuild(slot, static_cast<u8*>(buffer), &n);
    WMD_ResponseSend(handle, buffer, n);
}

void WMD_PromptButtonPress(WMD_CommandHandle handle) {
    u8 slot = 0;
    const u8* payload = F_CommandPrompt(handle, 2, &slot);
    if (payload == nullptr) return;
    const u8 id = payload[0];
    const u8 code = payload[1];
    // Code 0 names no button: the prompt is removed without a routine being run.
    if (code != 0) {
        const F_Prompt& p = F_Prompts[slot];
        const F_Button* button = nullptr;
        for (u16 i = 0; i < p.button_count; ++i)
            if (p.buttons[i].code == code) button = &p.buttons[i];
        // An unknown button is answered with an error, and the prompt stays up.
        if (button == nullptr) {
            WMD_ErrorResponseSend(handle, WMD_ERR_INVALID_BUTTON);
            return;
        }
        VBS_Printf(VBS_EXPERT | WMD_SUBSYSTEM_ID, "Button Press: Ind=%.2X, Button=%.2X\n", static_cast<u32>(slot),
                   static_cast<u32>(code));
        const WMD_PromptButtonRoutine routine = button->routine;
        if (routine != nullptr) routine(slot, code);
    }
    // The button's routine may have removed the prompt already.
    if (F_Valid(slot) && F_Prompts[slot].id == id) WMD_PromptRemove(&slot);
    // Answered only after the routine and the removal are done.
    WMD_ResponseSend(handle, nullptr, 0);
}

void WMD_PromptErrorQuery(WMD_CommandHandle handle) {
    u8 slot = 0;
    if (F_CommandPrompt(handle, 1, &slot) == nullptr) return;
    u16 source = 0;
    u8 sequence = 0;
    // The sender's address becomes the destination of the answer, and its sequence number is
    // repeated.
    WMD_CommandHandleInfoGet(handle, &source, &sequence, nullptr);
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    RIF_Packet* packet = static_cast<RIF_Packet*>(buffer);
    // Built with an empty payload; the error data is then written in place behind the header and
    // the length corrected.
    RIF_ResponseBuildParams(packet, static_cast<u8>(source), WMD_DeviceAddressGet(), sequence, 0, nullptr);
    // Goes in as the room available and comes back as the length written.
    u16 n = RIF_PAYLOAD_MAX;
    RIF_ErrorPayloadBuild(packet + RIF_HEADER_SIZE, F_Prompts[slot].code, &F_Prompts[slot].params, &n);
    RIF_PayloadLengthSet(packet, n);
    // Frees the handle as well, so it must not be used after this.
    const u16 status = WMD_ResponsePacketSendNow(handle, packet);
    if (status != 0) VBS_Printf(VBS_EXPERT | WMD_SUBSYSTEM_ID, "WMD Error %u sending error query response\n",
                                static_cast<u32>(status));
}
