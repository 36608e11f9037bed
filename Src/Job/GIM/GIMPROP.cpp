// Device properties: the workstation's "Property Get" and "Property Set", the
// monitor's access to the same table, and the routines behind each row.
// Values travel as length-prefixed texts; rows served by the head or the
// media parameters answer from their completion callbacks.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TDPC/TDPC.h"
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/MPI/MPI.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

namespace {

// F_RequestRead looks these four tags up in the command's payload. A row's flags decide whether
// the index tag must be present or absent, the second index is optional, and the value tag is
// demanded by the Set command alone.
constexpr u16 F_TAG_ID = 16, F_TAG_INDEX = 17, F_TAG_VALUE = 18, F_TAG_INDEX2 = 39;
// Size handed to the read routines as the room for an answer. With the length byte in front,
// F_Prefix can keep at most 254 characters in such a buffer, fewer if the packet payload is
// smaller.
constexpr u32 F_BUFFER_SIZE = 255;
// A write the serving subsystem has already answered through its callback.
constexpr u16 F_ANSWERED = 0xFFFF;
// The answer's payload holds the length byte and at most this many characters.
constexpr u32 F_ANSWER_TEXT_MAX = RIF_PAYLOAD_MAX - 1;

// ---- Answers-later bookkeeping ----------------------------------------------------------
// One outstanding serving-subsystem request per command handle, and one per
// open monitor command: its buffer, and whether it is still waiting. Monitor
// commands that answer later stay open while the monitor takes the next line,
// so each has a request of its own (a handle from F_MONITOR_FIRST up) and a
// second one typed while the first waits gets its own answer. The callback's
// context carries the request's number as well as its handle, so that an
// answer to a request that has already ended lands nowhere.
// A serving subsystem may call back before its request call returns; the
// requester keeps the request until it has looked (`calling`).
struct F_Pending {
    // Belongs to the request while `waiting` is set. Whoever clears that flag receives a copy of
    // the whole entry and with it the duty to send or release the buffer, so it is given back
    // once.
    u8* buffer;
    u32 number;              // the request's number, in its callback context
    bool waiting;            // the answer is not taken yet
    // Set by F_PendingStart and cleared by F_PendingReturn. While it is set, a callback may finish
    // the request but must not free a monitor slot for another command.
    bool calling;            // the requester is still in its request call
    bool pooled;             // the buffer is from the system memory pool (else a packet buffer)
    // Set by F_MonitorHold before the request starts, so there is a short time in which an entry
    // is held but not yet waiting.
    bool held;               // monitor requests: a command holds it
    MON_CmdContext monitor;  // monitor requests: the command that the answer ends
};
// Also the number of monitor commands that can wait for a late answer together. A larger number
// moves F_MONITOR_FIRST down, towards the workstation's handles.
constexpr u32 F_MONITOR_REQUESTS = 8;
// The monitor requests take the eight handles just below GIM_PROPERTY_MONITOR. That value itself
// lies outside the range and stands for monitor commands whose rows answer at once and need no
// request.
constexpr u8 F_MONITOR_FIRST = GIM_PROPERTY_MONITOR - F_MONITOR_REQUESTS;
// An overlap would let F_PendingOf choose a monitor entry for a workstation command. It also keeps
// the monitor handles above 0, which F_MonitorHold and F_MonitorRequest need because they return 0
// for "none".
static_assert(F_MONITOR_FIRST >= WMD_COMMAND_HANDLES, "monitor requests have handles of their own");
// Indexed directly by the command handle, so a new request on a handle overwrites the entry of the
// one before it. The request number is what tells a late answer to the old one apart.
F_Pending F_Workstation[WMD_COMMAND_HANDLES];
F_Pending F_Monitor[F_MONITOR_REQUESTS];
// Shared by workstation and monitor requests and stepped with interrupts disabled in
// F_PendingStart, so that two tasks starting requests together do not draw the same number.
u32 F_Numbers = 0;

bool F_IsMonitor(u8 handle) { return handle >= F_MONITOR_FIRST && handle < F_MONITOR_FIRST + F_MONITOR_REQUESTS; }

// Maps a handle to its entry, or to null when it has none, as for GIM_PROPERTY_MONITOR. The
// monitor range is tested first and its handles are rebased: F_MONITOR_FIRST + 2 is F_Monitor[2].
F_Pending* F_PendingOf(u8 handle) {
    if (F_IsMonitor(handle)) return &F_Monitor[handle - F_MONITOR_FIRST];
    return handle < WMD_COMMAND_HANDLES ? &F_Workstation[handle] : nullptr;
}

// The callback context of a handle's request: its handle and its number.
void* F_Context(WMD_CommandHandle handle) {
    // Must run after F_PendingStart, which gives the entry its number; a context built earlier
    // would carry the old number and its answer would be dropped. The handle fills the low 8 bits
    // and the number the bits above: handle 5 with number 3 gives 0x305.
    const F_Pending* p = F_PendingOf(handle);
    const std::uintptr_t number = p != nullptr ? p->number : 0;
    return reinterpret_cast<void*>(number << 8 | static_cast<std::uintptr_t>(handle & 0xFF));
}
// Undoes the low part of F_Context: 0x305 gives handle 5. The callbacks use it to choose between a
// monitor line and a workstation reply.
u8 F_HandleOf(void* context) { return static_cast<u8>(reinterpret_cast<std::uintptr_t>(context) & 0xFF); }

// Opens a request before the subsystem is called. For late reads this happens twice: the command
// starts one so that a routine refusing early, such as R_SurfaceVelocity with an empty drum, still
// leaves a waiting request for F_PendingReturn, and the read routine starts it again just before
// building its context.
void F_PendingStart(WMD_CommandHandle handle, u8* buffer, bool pooled) {
    F_Pending* p = F_PendingOf(handle);
    if (p == nullptr) return;
    // The entry's fields have to change together. A callback running between two of these stores
    // could match the new number with the old buffer.
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    p->buffer = buffer;
    p->pooled = pooled;
    // Kept to 24 bits so that number and handle fit together in a 32-bit pointer. An unmasked
    // number would lose its top bits in F_Context and then fail the comparison in F_PendingTake.
    // Numbers repeat after 16,777,216 requests.
    p->number = ++F_Numbers & 0x00FFFFFFu;
    p->waiting = true;
    p->calling = true;
    NU_Control_Interrupts(level);
}

// A callback's answer: true when its request was still waiting (the caller
// now owns the answer). A monitor request the requester has left is free again.
bool F_PendingTake(void* context, F_Pending* out) {
    // Splits the context as F_Context packed it. For 0x305 the entry of handle 5 is looked up, and
    // it has to be waiting under number 3 for the answer to count.
    const std::uintptr_t c = reinterpret_cast<std::uintptr_t>(context);
    F_Pending* p = F_PendingOf(static_cast<u8>(c & 0xFF));
    if (p == nullptr) return false;
    bool taken = false;
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    // Test and clear happen under one interrupt lock, so of a callback and a requester that both
    // want the request, one gets it. A second callback with the same context finds `waiting`
    // cleared and returns false.
    if (p->waiting && p->number == static_cast<u32>(c >> 8)) {
        *out = *p;
        p->waiting = false;
        // If the requester is still inside its call, the slot stays held and F_PendingReturn frees
        // it later. Freeing it here would let another command take the slot, and the returning
        // requester would then clear the flags of that new request.
        if (!p->calling) p->held = false;
        taken = true;
    }
    NU_Control_Interrupts(level);
    return taken;
}

// The requester back from its request call with its status: true when the
// request had failed and was still waiting (the requester now owns the
// answer: the buffer and the reply). A request that succeeded stays with its
// callback; a monitor request whose answer is done is free again.
bool F_PendingReturn(u8 handle, u16 status, F_Pending* out) {
    // The counterpart of F_PendingTake on the requester's side; it runs once after the request
    // call. Three outcomes are possible: the callback has answered (false), the answer is still to
    // come (false), or the call failed without a callback (true, and the caller cleans up).
    F_Pending* p = F_PendingOf(handle);
    if (p == nullptr) return false;
    bool taken = false;
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    p->calling = false;
    // A failed status alone is not enough: the subsystem may have called back with the error and
    // then returned it as well. With `waiting` already cleared, the reply and the buffer have been
    // dealt with, and doing it again would answer twice.
    if (p->waiting && status != 0) {
        *out = *p;
        p->waiting = false;
        taken = true;
    }
    // Reached with `waiting` cleared either by the callback during the call or just above. If the
    // answer is still to come, the slot stays held and F_PendingTake frees it, since `calling` is
    // now off.
    if (!p->waiting) p->held = false;
    NU_Control_Interrupts(level);
    return taken;
}

// A free monitor request for a command, or 0 when every one is held.
u8 F_MonitorHold(MON_CmdContext context) {
    // Finds and marks the slot under one lock, so two monitor commands cannot take the same one.
    // The context is stored with it because the callback needs it to print to and end the right
    // command.
    u8 handle = 0;
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    for (u32 i = 0; i < F_MONITOR_REQUESTS; ++i)
        if (!F_Monitor[i].held) {
            F_Monitor[i].held = true;
            F_Monitor[i].monitor = context;
            handle = static_cast<u8>(F_MONITOR_FIRST + i);
            break;
        }
    NU_Control_Interrupts(level);
    return handle;
}

// A monitor request for a command that answers later: as many commands as
// there are requests wait at once; one more waits its turn for the first
// to end (Esc stops the wait: 0).
u8 F_MonitorRequest(MON_CmdContext context) {
    // Polls instead of waiting on a signal. The stop is tested after a failed attempt, so a
    // command that finds a slot free goes ahead without looking at the stop at all.
    for (;;) {
        const u8 handle = F_MonitorHold(context);
        if (handle != 0) return handle;
        if (MON_CmdStopped(context)) return 0;
        // Gives up the processor for one tick between attempts, so that the tasks whose callbacks
        // free the slots can run.
        NU_Sleep(1);
    }
}

// Null is accepted and ignored. A failed release is treated as fatal, because it means that the
// pool or the pointer is damaged.
void F_PoolFree(void* buffer) {
    if (buffer != nullptr && UTL_BufferFree(buffer) != 0)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM property buffer release", "GIMPROP", __LINE__);
}

// Waits for memory when the pool is empty (NU_SUSPEND), so it belongs in task context. Callers
// need no null check: a failure ends in the fatal error.
void* F_PoolTake(u32 size) {
    void* buffer = nullptr;
    if (UTL_BufferFalloc(&buffer, size, NU_SUSPEND, 0) != 0 || buffer == nullptr)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM property buffer", "GIMPROP", __LINE__);
    return buffer;
}

// Packet buffers and pool buffers go back to different owners, and `pooled` records which.
// Workstation reads use packet buffers; monitor reads and the value copies of late writes come
// from the pool.
void F_BufferReturn(const F_Pending& p) {
    if (p.pooled)
        F_PoolFree(p.buffer);
    else if (p.buffer != nullptr)
        RIF_MsgMFree(p.buffer);
}

// Turns a value text into a length-prefixed text in place (the characters
// move up by one); the number of characters kept.
u32 F_Prefix(u8* buffer, const char* value, u32 length, u32 room) {
    // Two limits apply, and the smaller one wins: what the packet's payload can carry, and what
    // the buffer holds beside its length byte. Longer texts are cut without an error.
    if (length > F_ANSWER_TEXT_MAX) length = F_ANSWER_TEXT_MAX;
    if (room > 0 && length > room - 1) length = room - 1;
    // The value may already lie at the start of this same buffer, so the ranges can overlap and
    // memcpy would not do. The length byte is written last for the same reason: it replaces the
    // value's first character. "12" becomes the bytes 2, '1', '2'.
    std::memmove(buffer + 1, value, length);
    buffer[0] = static_cast<u8>(length);
    return length;
}

// The end of a read the serving subsystem answered.
void F_ReadDone(u16 status, void* context, u32 id, u32 index, const char* value, u32 length, const char* kind) {
    // Taking the request comes before anything else. If it fails, the request has ended, its
    // buffer may be gone or in use elsewhere, and nothing here may touch it.
    F_Pending p{};
    if (!F_PendingTake(context, &p)) return;
    const u8 handle = F_HandleOf(context);
    // A null value counts as an empty text, whatever length came with it. The error path of
    // F_SurfaceVelocityCB relies on this.
    if (value == nullptr) length = 0;
    // A monitor command gets its value as a printed line and is then ended with the status; no
    // packet is sent. On an error nothing is printed here, and the status goes to MON_CmdEnd.
    if (F_IsMonitor(handle)) {
        if (status == 0) {
            MON_CmdPrintf(p.monitor, 2, "Property %lu (%lu) value = '%.*s'\n", static_cast<unsigned long>(id),
                          static_cast<unsigned long>(index), static_cast<int>(length), value);
        }
        // Released after the print, since `value` may point into this buffer.
        F_BufferReturn(p);
        MON_CmdEnd(p.monitor, status);
        return;
    }
    if (status != 0) {
        // The error reply does not use the packet buffer, so it is given back first. On success it
        // travels as the answer instead and is not released here.
        F_BufferReturn(p);
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    // Logged before F_Prefix moves the characters: if the value lies in the buffer, it is no
    // longer intact at its old place afterwards.
    VBS_Printf(GIM_SERVICE, "%s property %lu (%lu) value is '%.*s'\n", kind, static_cast<unsigned long>(id),
               static_cast<unsigned long>(index), static_cast<int>(length), value);
    const u32 kept = F_Prefix(p.buffer, value, length, F_BUFFER_SIZE);
    // The length sent includes the prefix byte: three characters make a payload of four bytes.
    WMD_ResponseSend(handle, p.buffer, static_cast<u16>(kept + 1));
}

// The write counterpart of F_ReadDone. There is no value to deliver, so a workstation gets either
// an error or an empty response, and a monitor command is ended with the status.
void F_WriteDone(u16 status, void* context) {
    F_Pending p{};
    if (!F_PendingTake(context, &p)) return;
    const u8 handle = F_HandleOf(context);
    // Late writes get their buffer from F_RowWrite, which takes it from the pool for workstation
    // and monitor alike, so no choice between pool and packet is needed.
    F_PoolFree(p.buffer);
    if (F_IsMonitor(handle)) {
        MON_CmdEnd(p.monitor, status);
    } else if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
    } else {
        WMD_ResponseSend(handle, nullptr, 0);
    }
}

// These four adapters exist because head and media callbacks differ in the type of their index (a
// 32-bit index against an 8-bit slot). They bring both to the shared ends above; the write ones
// drop id, index and value.
void F_HeadReadCB(u16 status, void* context, u32 id, u32 index, const char* value, u32 length) {
    F_ReadDone(status, context, id, index, value, length, "Head");
}
void F_MediaReadCB(u16 status, void* context, u32 id, u8 slot, const char* value, u32 length) {
    F_ReadDone(status, context, id, slot, value, length, "Media");
}
void F_HeadWriteCB(u16 status, void* context, u32, u32, const char*, u32) { F_WriteDone(status, context); }
void F_MediaWriteCB(u16 status, void* context, u32, u8, const char*, u32) { F_WriteDone(status, context); }

// ---- Small helpers -----------------------------------------------------------------------

u16 F_Text(u8* out, const char* text) { return GIM_PropertyPrintf(out, "%s", text != nullptr ? text : ""); }

// The value text cut to 50 characters, read as a decimal number.
long F_Number(const char* value, u32 length) {
    // The value in a command has a length but no closing zero, and strtol needs one; the zeroed
    // copy supplies it. Parsing stops at the first character that is not a digit: "12abc" gives
    // 12, "0x10" gives 0, and an empty text gives 0.
    char text[51] = {};
    const u32 n = length < 50 ? length : 50;
    std::memcpy(text, value, n);
    return std::strtol(text, nullptr, 10);
}

u8 F_Option(PRD_OptionId id) {
    u8 on = 0;
    // An option that cannot be read counts as switched off, so rows built on it still answer.
    // Other nonzero settings are reduced to 1.
    if (PRD_OptionGet(id, &on) != 0) return 0;
    return on != 0 ? 1 : 0;
}

// ---- Read routines ------------------------------------------------------------------------

u16 R_Resolution(WMD_CommandHandle, u32, u32 index, u32, u8* out, u32) {
    // Indexes on the wire start at 1, while the plot controller's modes start at 0: index 1 asks
    // for mode 0.
    u16 mscan = 0, sscan = 0;
    const u16 status = MPC_ResolutionModeGet(static_cast<u8>(index - 1), &mscan, &sscan);
    if (status != 0) return status;
    // A mode with no mainscan resolution is answered with an empty text and success, not with an
    // error. A filled mode gives both numbers in one text, such as "2400,2400".
    if (mscan == 0) return F_Text(out, "");
    return GIM_PropertyPrintf(out, "%u,%u", static_cast<u32>(mscan), static_cast<u32>(sscan));
}

u16 R_HeadFirmware(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    HIM_HeadInfo info{};
    const u16 status = HIM_HeadInfoGet(&info);
    if (status != 0) return status;
    // Minor and letter are padded to two digits: 2, 3 and 1 read as "2.03.01".
    return GIM_PropertyPrintf(out, "%u.%02u.%02u", static_cast<u32>(info.firmware_major),
                              static_cast<u32>(info.firmware_minor), static_cast<u32>(info.firmware_letter));
}

u16 R_DeviceFirmware(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    PRD_FirmwareVersion v{};
    const u16 status = PRD_FirmwareVersionGet(&v);
    if (status != 0) return status;
    return GIM_PropertyPrintf(out, "%u.%02u.%02u", static_cast<u32>(v.major), static_cast<u32>(v.minor),
                              static_cast<u32>(v.revision));
}

u16 R_Constant(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    // Fixed answers for the five ids the table routes here. The default stands for 9900, so a new
    // row using this routine needs a case of its own or it will report 45.
    switch (id) {
    case 4: return GIM_PropertyPrintf(out, "%d", 2013);
    case 41: return GIM_PropertyPrintf(out, "%lu", 100ul);
    case 100: return GIM_PropertyPrintf(out, "%d", 16);
    case 101: return GIM_PropertyPrintf(out, "%d", 32);
    default: return GIM_PropertyPrintf(out, "%lu", 45ul);  // 9900
    }
}

u16 R_Serial(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    char* serial = nullptr;
    const u16 status = PRD_SerialNumberGet(&serial);
    return status != 0 ? status : F_Text(out, serial);
}

u16 R_CustomerName(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    char* name = nullptr;
    const u16 status = PRD_CustomerNameGet(&name);
    return status != 0 ? status : F_Text(out, name);
}

u16 R_BoardType(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    PRD_BoardVersion v{};
    const u16 status = PRD_BoardVersionGet(&v);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(v.board_type));
}

u16 R_FpgaVersion(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u16 major = 0, minor = 0;
    // A version that cannot be read is reported as "0.00" and the command still succeeds. Version
    // 1 and 5 reads as "1.05".
    if (TARNX_FpgaImageVersionGet(&major, &minor) != 0) major = minor = 0;
    return GIM_PropertyPrintf(out, "%d.%02d", static_cast<s32>(major), static_cast<s32>(minor));
}

u16 R_ModelName(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    char *name = nullptr, *code = nullptr;
    const u16 status = PRD_ModelNameGet(&name, &code);
    // One query delivers both texts; row 7 takes the code and row 8 the name.
    return status != 0 ? status : F_Text(out, id == 7 ? code : name);
}

u16 R_HeadNumber(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    HIM_HeadInfo info{};
    const u16 status = HIM_HeadInfoGet(&info);
    if (status != 0) return status;
    // Row 9 reports the head type as a number, the other row (3001) the head model. R_HeadName and
    // R_HeadModelName give the same two facts as text.
    return GIM_PropertyPrintf(out, "%d", static_cast<s32>(id == 9 ? info.head_type : info.model));
}

u16 R_HeadName(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    HIM_HeadInfo info{};
    const u16 status = HIM_HeadInfoGet(&info);
    if (status != 0) return status;
    return F_Text(out, GIM_HeadNameGet(info.head_type));
}

u16 R_HeadModelName(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    HIM_HeadInfo info{};
    const u16 status = HIM_HeadInfoGet(&info);
    if (status != 0) return status;
    // Covers models 0 and 1; a new model reads as "INVALID" until it is added here.
    return F_Text(out, info.model == 0 ? "Standard" : info.model == 1 ? "K7X" : "INVALID");
}

u16 R_HeadSimulation(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u8 simulate = 0;
    const u16 status = HIM_HeadSimulationGet(&simulate);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(simulate));
}

// Rows served by the head, answered from its callback.
u16 R_Head(WMD_CommandHandle handle, u32 id, u32 index, u32, u8* out, u32 size) {
    // Restarted here so that the context below carries the current number. The buffer type follows
    // from the handle: a monitor request brings a pool buffer, a workstation command a packet
    // buffer.
    F_PendingStart(handle, out, F_IsMonitor(handle));
    // A status of 0 means just that the request was accepted; the value comes through
    // F_HeadReadCB, perhaps before this call returns. The head counts its indexes from 0, so an
    // index of 1 is passed on as 0.
    return EHI_PropertyRead(id, index - 1, nullptr, reinterpret_cast<char*>(out), size, F_Context(handle),
                            F_HeadReadCB);
}

// Rows served by the media parameters, answered from their callback.
u16 R_Media(WMD_CommandHandle handle, u32 id, u32 index, u32, u8* out, u32 size) {
    // Same sequence as R_Head, but the index goes on unchanged: no 1 is taken off for the media
    // parameters.
    F_PendingStart(handle, out, F_IsMonitor(handle));
    return MPI_MediaPropertyRead(id, index, reinterpret_cast<char*>(out), size, F_Context(handle), F_MediaReadCB);
}

u16 R_DrumMedia(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    MDS_MediaArguments a{};
    const bool loaded = MDS_DrumMediaArgumentsGet(&a) != 0;
    // With an empty drum the arguments are zeroed, so type, sizes and thickness read as 0 with
    // success. Rows 32 and 110 look at `loaded` themselves.
    if (!loaded) std::memset(&a, 0, sizeof a);
    unsigned long value = 0;
    switch (id) {
    case 11: value = a.MediaType; break;
    // The sizes are kept in thousandths of the reported unit and the fraction is dropped: 1030500
    // reads as 1030.
    case 29: value = a.MainScanUm / 1000u; break;
    case 30: value = a.SubScanUm / 1000u; break;
    case 31: value = a.Thickness; break;
    case 32:
        // A media index of 0 could be mistaken for a real answer, so an empty drum is refused here
        // instead of being reported as 0.
        if (!loaded) return GIM_ERR_NO_MEDIA;
        // Carriers and receivers are counted as proofs, from 0 inside and from 1 on the wire:
        // ProofIndex 0 reads as 1. Other media report their media index as it is.
        value = (a.MediaType == GIM_MEDIA_CARRIER || a.MediaType == GIM_MEDIA_RECEIVER) ? a.ProofIndex + 1u
                                                                                          : a.MediaIndex;
        break;
    default:  // 110
        // Position as a code: 0 for an empty drum, 3 for two stacks, 2 when bit 1 of the locations
        // is set and bit 0 is clear, else 1. Locations 2 with one stack gives 2; locations 1 or 3
        // with one stack gives 1.
        if (!loaded) value = 0;
        else if (a.MediaStacks == 2) value = 3;
        else if ((a.StackLocations & 1u) == 0 && (a.StackLocations & 2u) != 0) value = 2;
        else value = 1;
        break;
    }
    return GIM_PropertyPrintf(out, "%lu", value);
}

u16 R_Carrier(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    MDS_MediaArguments a{};
    u16 instance = 0;
    const u16 status = MDS_DrumStatusArgumentsMediaQuery(GIM_MEDIA_CARRIER, &a, &instance);
    if (status != 0) return status;
    // One query serves two rows: row 12 gives the proof index counted from 1, row 13 the instance.
    // If the query fails, its status is the answer.
    return GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(id == 12 ? a.ProofIndex + 1u : instance));
}

u16 R_DrumInstance(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u16 instance = 0;
    const u16 status = MDS_DrumMediaInstanceGet(&instance);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%u", static_cast<u32>(instance));
}

u16 R_MediaDataInfo(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    // Row 43 is answered with 0 before the media data is asked, so it succeeds even when that
    // query would fail.
    if (id == 43) return GIM_PropertyPrintf(out, "%d", 0);
    MPI_MediaDataInfo info{};
    const u16 status = MPI_MediaDataInfoGet(&info);
    if (status != 0) return status;
    const unsigned long value = id == 34 ? info.largest_block : id == 35 ? info.slots : info.proof_types;
    return GIM_PropertyPrintf(out, "%lu", value);
}

// There is no count to ask for, so the names are probed from 0 up until one is refused; that
// position is the count. The limit of 0xFFFF keeps the 16-bit counter from wrapping round and
// probing for ever.
u16 R_PatternCount(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u16 count = 0, id = 0;
    const char* name = nullptr;
    while (count < 0xFFFF && TDPC_TestPatternNameGet(count, &id, &name) == 0) ++count;
    return GIM_PropertyPrintf(out, "%d", static_cast<s32>(count));
}

u16 R_Pattern(WMD_CommandHandle, u32 id, u32 index, u32, u8* out, u32) {
    // Has to come before the subtraction below: index 0 would wrap to 65535 after the cast and ask
    // for a pattern nobody meant.
    if (index < 1) return ERR_ParamErrorCreate(GIM_ERR_PROPERTY_INDEX, "Pattern Index");
    u16 pattern = 0;
    const char* name = nullptr;
    const u16 status = TDPC_TestPatternNameGet(static_cast<u16>(index - 1), &pattern, &name);
    if (status != 0) return status;
    // Index 1 is the pattern at position 0. Row 39 reports the id stored there, which need not
    // equal the index, and row 40 its name.
    return id == 39 ? GIM_PropertyPrintf(out, "%d", static_cast<s32>(pattern)) : F_Text(out, name);
}

u16 R_RasterCrc(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    // Starts at 0 so that a defined number is reported even if the board leaves the variable
    // alone; the results of the calls are not looked at.
    u16 crc = 0;
    if (id == 45) LCA_InputRasterCrcGet(&crc);
    else if (id == 46) LCA_InternalRasterCrcGet(&crc);
    else LCA_HotlinkRasterCrcGet(&crc);
    return GIM_PropertyPrintf(out, "%u", static_cast<u32>(crc));
}

// With media ids taken as MIMIDs (the media data block option) the media
// parameters find the media by its MIMID.
u16 R_MediaIdByMimid(WMD_CommandHandle, u32, u32 index, u32, u8* out, u32) {
    MPI_MediaDescriptor d{};
    // The index of this row is not a position but the id to look up; the answer is the media index
    // found for it.
    const u16 status = MPI_MediaDescriptorGet(index, &d, nullptr, nullptr);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%d", static_cast<s32>(d.media_index));
}

u16 R_ReadStub(WMD_CommandHandle handle, u32 id, u32, u32, u8*, u32) {
    // For rows that are listed but not served. The command is logged and refused, and
    // GIM_PropertyInfoGet recognises the row by this function's address.
    VBS_Printf(GIM_EXPERT, "ReadStub: %lu, %d...\n", static_cast<unsigned long>(id), static_cast<s32>(handle));
    return GIM_ERR_PROPERTY_NOT_SUPPORTED;
}

u16 R_Proof(WMD_CommandHandle, u32 id, u32 index, u32, u8* out, u32) {
    // Checked first because index - 1 would wrap and, cut to 8 bits, ask for proof 255.
    if (index < 1) {
        VBS_Printf(GIM_EXPERT, "ProofParameterRead: index (%d) for property id %d cannot be less than 1\n",
                   static_cast<s32>(index), static_cast<s32>(id));
        return ERR_ParamErrorCreate(GIM_ERR_PROPERTY_INDEX, "VA_PROPERTY_INDEX");
    }
    MPI_ProofParameters p{};
    const u16 status = MPI_ProofParametersGet(static_cast<u8>(index - 1), &p);
    // A missing proof type has an empty name, so the workstation can walk the names without
    // meeting an error. The other proof rows still return the status.
    if (status == MPI_ERR_PROOF_TYPE && id == 9700) return F_Text(out, "");
    if (status != 0) return status;
    unsigned long value = 0;
    switch (id) {
    // The precision limits the text to the size of the name field, so a name that fills it without
    // a closing zero is not read past its end.
    case 9700: return GIM_PropertyPrintf(out, "%-.*s", static_cast<s32>(MPI_NAME_SIZE), p.Name);
    case 9701: value = p.ReceiverMSZ; break;
    case 9702: value = p.ReceiverSSZ; break;
    case 9703: value = p.ReceiverThk; break;
    case 9704: value = p.CarrierMSZ; break;
    case 9705: value = p.CarrierSSZ; break;
    case 9706: value = p.CarrierTHK; break;
    // Sizes are scaled up to the unit of the margins, reduced by both margins and scaled back,
    // rounding down. A size of 500 with margins 3000 and 2500 gives 494500 / 1000 = 494.
    case 9707: value = (p.ReceiverMSZ * 1000ul - p.MscanMargin1 - p.MscanMargin2) / 1000ul; break;
    case 9708: value = (p.ReceiverSSZ * 1000ul - p.SscanMargin1 - p.SscanMargin2) / 1000ul; break;
    default: return GIM_ERR_PROPERTY_NOT_SUPPORTED;
    }
    return GIM_PropertyPrintf(out, "%lu", value);
}

// The largest resolution the plot controller's modes offer.
u16 R_ResolutionMax(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    long best = 0;
    // The counter is 16 bits wide because an 8-bit one could not reach 256 and the loop would lack
    // its upper end. The search stops at the first mode that is refused or empty, so modes after a
    // gap do not count.
    for (u16 mode = 0; mode < 256; ++mode) {
        u16 mscan = 0, sscan = 0;
        if (MPC_ResolutionModeGet(static_cast<u8>(mode), &mscan, &sscan) != 0 || mscan == 0) break;
        // Row 48 takes the mainscan and row 49 the subscan resolution. The two maxima are found
        // independently and may come from different modes.
        const long v = id == 48 ? mscan : sscan;
        if (v > best) best = v;
    }
    return GIM_PropertyPrintf(out, "%ld", best);
}

u16 R_Stitching(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u8 on = 0;
    const u16 status = MPI_StitchingOptionGet(&on);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(on));
}

u16 R_StitchOverlap(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u32 overlap = 0;
    const u16 status = MPI_StitchOverlapGet(&overlap);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(overlap));
}

u16 R_PixelScrub(WMD_CommandHandle, u32, u32, u32, u8* out, u32) { return GIM_PropertyPrintf(out, "%lu", 0ul); }

u16 R_StrokeShear(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u8 shear = 0;
    const u16 status = MPC_GcStrokeShearGet(&shear);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(shear));
}

// The plot controller accepts the offset and ignores it (one head).
u16 R_DualImageOffset(WMD_CommandHandle, u32, u32, u32, u8* out, u32) { return GIM_PropertyPrintf(out, "%ld", 0l); }

u16 R_ImagePadding(WMD_CommandHandle, u32 id, u32 index, u32, u8* out, u32) {
    u32 home = 0, away = 0;
    // The index names an image, which is first turned into the head id the plot controller uses.
    // One query gives both sides; row 89 reports home and row 90 away.
    const u16 status = MPC_ImagePaddingGet(GIM_ImageHeadIdGet(static_cast<u16>(index)), &home, &away);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(id == 89 ? home : away));
}

u16 R_PixelsAroundDrum(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u32 pixels = 0;
    const u16 status = MPC_PixelsAroundDrumGet(&pixels);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%y", pixels);
}

u16 R_RotationAdjust(WMD_CommandHandle, u32, u32 index, u32, u8* out, u32) {
    s32 rotation = 0;
    const u16 status = MPC_GcRotationAdjustGet(GIM_ImageHeadIdGet(static_cast<u16>(index)), &rotation);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%ld", static_cast<long>(rotation));
}

u16 R_ImagedArea(WMD_CommandHandle, u32 id, u32 index, u32, u8* out, u32) {
    if (id != 51) return GIM_ERR_PROPERTY_NOT_SUPPORTED;
    u8 task = 0;
    // The lookup works on 16 bits, so a larger index could match by its low half: 65537 would be
    // taken for image 1. The second test refuses those.
    if (GIM_ImageTaskIndexFind(static_cast<u16>(index), &task) != 0 || index > 0xFFFF) {
        VBS_Printf(GIM_EXPERT, "PlotImagedAreaRead: ImageID=%d ( INVALID! )\n", static_cast<s32>(index));
        return GIM_ERR_INVALID_IMAGE_ID;
    }
    GIM_TaskInfo& info = GIM_Tasks[task];
    // The status is copied out under the task's own lock and the lock is released before the
    // logging below, so that slow output does not hold up the imaging task.
    GIM_StatusObtain(&info.status);
    const u16 status = info.status.Status;
    GIM_StatusRelease(&info.status);
    if (status == GIM_IMAGE_UNDEFINED || status == GIM_IMAGE_STARTING) {
        VBS_Printf(GIM_EXPERT, "PlotImagedAreaRead: ImageID=%d - zero area, not imaged\n", static_cast<s32>(index));
    } else {
        // The plot controller's status area of this build carries no imaged
        // area (and so no semaphore guarding one).
        VBS_Printf(GIM_EXPERT, "PlotImagedAreaRead: ImageID=%d - zero area, ImagedAreaSemaphore is null\n",
                   static_cast<s32>(index));
    }
    // Both branches above differ in their log line alone. The answer is the formatted zero area, "
    // 0.00000000", for a valid image in whatever state.
    char text[24];
    GIM_ImagedAreaFormat(0.0, text, sizeof text);
    return F_Text(out, text);
}

u16 R_Bays(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    // Without the autoloader the product has no bays.
    u8 bays = 0;
    // A refused query is taken as no bays and answered with 0, so the row still succeeds.
    if (PRD_CassetteBaysMaxGet(&bays) != 0) bays = 0;
    return GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(bays));
}

u16 R_EdgeMargin(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    u32 leading = 0, trailing = 0;
    const u16 status = PRD_EdgeMarginsGet(&leading, &trailing);
    return status != 0 ? status
                       : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(id == 63 ? leading : trailing));
}

u16 R_Option(WMD_CommandHandle, u32 id, u32, u32, u8* out, u32) {
    unsigned long v = 0;
    // Each case turns option settings into a row's value. Rows 60 and 61 report a count, 1 or 2;
    // the others report 0 or 1. Rows 44 and 82 read the same option.
    switch (id) {
    case 44: return GIM_PropertyPrintf(out, "%d", static_cast<s32>(F_Option(517)));
    case 60: v = F_Option(277) ? 2 : 1; break;
    case 61: v = F_Option(278) || F_Option(533) ? 2 : 1; break;
    case 69: v = F_Option(267); break;
    case 70: v = F_Option(265); break;
    case 71: v = F_Option(519); break;
    // Either option makes this row 1; the second one is looked at when the first is off.
    case 72: v = F_Option(272) ? 1 : F_Option(276); break;
    case 73: v = F_Option(280); break;
    case 74: v = F_Option(277) || F_Option(278) ? 1 : F_Option(533); break;
    case 76: v = F_Option(286); break;
    case 79: v = F_Option(515); break;
    case 80: v = F_Option(282); break;
    case 81: v = F_Option(283); break;
    case 82: v = F_Option(517); break;
    case 84: v = F_Option(523); break;
    default: return GIM_ERR_PROPERTY_NOT_SUPPORTED;  // 75, 77, 78, 83
    }
    return GIM_PropertyPrintf(out, "%lu", v);
}

u16 R_VpcEnabled(WMD_CommandHandle, u32, u32, u32, u8* out, u32) {
    u8 on = 0;
    const u16 status = MPC_VpcEnableGet(&on);
    return status != 0 ? status : GIM_PropertyPrintf(out, "%lu", static_cast<unsigned long>(on));
}

// Surface velocity of the drum media: the head's surface velocity of the
// media, turned into the drum speed that gives it.
void F_SurfaceVelocityCB(u16 status, void* context, u32 id, u32 index, const char* value, u32 length) {
    // The request is not taken yet at this point; F_ReadDone does that on each way out. If the
    // request has ended meanwhile, the work below is done for nothing and its answer is dropped
    // there.
    if (status != 0) {
        F_ReadDone(status, context, id, index, value, length, "Head");
        return;
    }
    // A private copy with a closing zero, since atof needs one and the callback's value has just a
    // length. The same array later holds the answer.
    char text[52] = {};
    const u32 n = value == nullptr ? 0 : (length < 51 ? length : 51);
    if (n > 0) std::memcpy(text, value, n);
    VBS_Printf(GIM_SERVICE, "Head property %lu (%lu) value is '%s'\n", static_cast<unsigned long>(id),
               static_cast<unsigned long>(index), text);
    MDS_MediaArguments* a = nullptr;
    // The structure is borrowed and has to be given back on both paths below, loaded or not.
    u16 result = MDS_ArgumentsStructRequest(&a);
    if (result == 0 && a != nullptr) {
        if (MDS_DrumMediaArgumentsGet(a) == 0) {
            // The plate left the drum while the head answered.
            VBS_Printf(GIM_EXPERT, "Drum not currently loaded, cannot retrieve media information\n");
            result = GIM_ERR_NO_MEDIA;
        } else {
            // Velocities are computed as whole thousandths: "2.5" becomes 2500. Rounding matters
            // because a decimal such as 1.001 times 1000 may fall just below the whole number, and
            // a plain cast would lose one.
            const u32 velocity = static_cast<u32>(std::lround(std::atof(text) * 1000.0));
            VBS_Printf(GIM_SERVICE, "SurfaceVelocity = %y\n", velocity);
            u32 diameter = 0, speed = 0;
            result = PRD_DrumDiameterGet(&diameter);
            // These steps form a chain: each runs if the one before succeeded, and the first
            // failure becomes the status of the answer.
            if (result == 0) result = MPC_DrumSpeedCalculate(a->MediaType, 64, velocity, diameter, &speed);
            if (result == 0) {
                // Turns thousandths back into a decimal text. The padding to three digits is
                // needed: 2005 has to read as "2.005", not "2.5".
                UTL_Snprintf(text, sizeof text, "%lu.%03lu", static_cast<unsigned long>(speed / 1000),
                             static_cast<unsigned long>(speed % 1000));
                VBS_Printf(GIM_SERVICE, "Actual Surface Velocity = %y\n", speed);
            }
        }
        MDS_ArgumentsStructRelease(a);
    }
    if (result != 0) {
        F_ReadDone(result, context, id, index, nullptr, 0, "Head");
        return;
    }
    // Ends the request with the calculated text in place of the head's. The text is on this
    // function's stack, so it has to be used before F_ReadDone returns; F_ReadDone prints it or
    // copies it into the request's buffer.
    F_ReadDone(0, context, id, index, text, static_cast<u32>(std::strlen(text)), "Head");
}

u16 R_SurfaceVelocity(WMD_CommandHandle handle, u32, u32, u32, u8* out, u32 size) {
    MDS_MediaArguments* a = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&a);
    if (status != 0 || a == nullptr) return status != 0 ? status : MDS_ERR_NULL_ARGUMENTS;
    const bool loaded = MDS_DrumMediaArgumentsGet(a) != 0;
    // Type and index are copied out because the structure is given back on the next line, before
    // the drum state is even tested.
    const u32 type = a->MediaType, index = a->MediaIndex;
    MDS_ArgumentsStructRelease(a);
    // This refusal comes before a request was started here. It still reaches the caller properly,
    // because the command started one before calling this routine.
    if (!loaded) {
        VBS_Printf(GIM_EXPERT, "Drum not currently loaded, cannot retrieve media information\n");
        return GIM_ERR_NO_MEDIA;
    }
    VBS_Printf(GIM_SERVICE, "MediaType[%lu] = %u\n", static_cast<unsigned long>(index), static_cast<u32>(type));
    // Started after the checks, right before the head is asked. The row has no index of its own:
    // the index sent is that of the medium on the drum, counted from 0 as the head expects.
    F_PendingStart(handle, out, F_IsMonitor(handle));
    return EHI_PropertyRead(1012, index - 1, nullptr, reinterpret_cast<char*>(out), size, F_Context(handle),
                            F_SurfaceVelocityCB);
}

// ---- Write routines ------------------------------------------------------------------------

u16 W_WriteStub(WMD_CommandHandle handle, u32 id, u32, u32, u32 length, const char* value) {
    // The value has no closing zero on this path, so width and precision are both set to its
    // length.
    VBS_Printf(GIM_EXPERT, "WriteStub: %lu, %d, \"%-*.*s\"...\n", static_cast<unsigned long>(id),
               static_cast<s32>(handle), static_cast<s32>(length), static_cast<s32>(length), value);
    return GIM_ERR_PROPERTY_NOT_SUPPORTED;
}

u16 W_Head(WMD_CommandHandle handle, u32 id, u32 index, u32, u32 length, const char* value) {
    // Does not start a request itself: F_RowWrite has done so with the pool copy, and F_Context
    // picks up its number. F_HeadWriteCB returns that copy.
    return EHI_PropertyWrite(id, index - 1, nullptr, value, length, F_Context(handle), F_HeadWriteCB);
}

// "all " and the value cut to 25 characters: the copy has room for the prefix.
u16 W_StrokePower(WMD_CommandHandle handle, u32 id, u32 index, u32, u32 length, const char* value) {
    // Casting the const away is allowed because a late write gets F_RowWrite's private copy, not
    // the received command. That copy has 8 bytes more than the value, and this routine needs at
    // most 5 of them.
    char* text = const_cast<char*>(value);
    u32 n = length > 0 ? length - 1 : 0;  // the copy's closing zero is not part of the value
    if (n > 25) n = 25;
    // The value moves up by four within the same memory, so the ranges overlap. With "100" the
    // length given is 4, n is 3, the text becomes "all 100" and 8 bytes are written, closing zero
    // included.
    std::memmove(text + 4, text, n);
    std::memcpy(text, "all ", 4);
    text[n + 4] = '\0';
    VBS_Printf(GIM_SERVICE, "Setting OBX stroke using arguments: %s (%d)\n", text, static_cast<s32>(n + 4));
    return EHI_PropertyWrite(id, index - 1, nullptr, text, n + 5, F_Context(handle), F_HeadWriteCB);
}

u16 W_Media(WMD_CommandHandle handle, u32 id, u32 index, u32, u32 length, const char* value) {
    // The value handed on is the private copy made by F_RowWrite, and its length counts the
    // closing zero. The index goes unchanged, as in R_Media.
    return MPI_MediaPropertyWrite(id, index, const_cast<char*>(value), length, F_Context(handle), F_MediaWriteCB);
}

u16 W_RasterCrc(WMD_CommandHandle, u32, u32 index, u32, u32 length, const char* value) {
    // Parsed as decimal and then cut to the 16 bits of a CRC; a hexadecimal text would not be
    // understood.
    const int v = static_cast<int>(F_Number(value, length));
    VBS_Printf(GIM_EXPERT, "InputRasterCRC16Write: Ind=%d, Val=%d, buf='%-*.*s'\n", static_cast<s32>(index),
               static_cast<s32>(v), static_cast<s32>(length), static_cast<s32>(length), value);
    return MPC_RasterCrcSet(GIM_ImageHeadIdGet(static_cast<u16>(index)), static_cast<u16>(v));
}

u16 W_VpcEnable(WMD_CommandHandle, u32, u32, u32, u32 length, const char* value) {
    return MPC_VpcEnableSet(static_cast<u8>(F_Number(value, length)));
}

u16 W_AdjustDisable(WMD_CommandHandle, u32 id, u32, u32, u32, const char*) {
    // The value plays no part; writing the row is what switches the adjustment off. The Set
    // command still insists on a value tag.
    return id == 2007 ? MPC_RotationAdjustDisable() : MPC_OrthoAdjustDisable();
}

u16 W_TotalSwaths(WMD_CommandHandle, u32, u32 index, u32, u32 length, const char* value) {
    return MPC_TotalSwathsSet(GIM_ImageHeadIdGet(static_cast<u16>(index)), static_cast<u32>(F_Number(value, length)));
}

u16 W_LeadingScanlines(WMD_CommandHandle, u32, u32 index, u32, u32 length, const char* value) {
    return MPC_LeadingScanlinesSet(GIM_ImageHeadIdGet(static_cast<u16>(index)), static_cast<u16>(F_Number(value, length)));
}

u16 W_PixelsPerStroke(WMD_CommandHandle, u32, u32, u32, u32 length, const char* value) {
    return MPC_OutputPixelsPerStrokeSet(static_cast<u16>(static_cast<int>(F_Number(value, length))));
}

u16 W_MscanSize(WMD_CommandHandle, u32, u32 index, u32, u32 length, const char* value) {
    return MPC_MscanSizeSet(GIM_ImageHeadIdGet(static_cast<u16>(index)), static_cast<u32>(F_Number(value, length)));
}

u16 W_MscanShift(WMD_CommandHandle, u32, u32 index, u32, u32 length, const char* value) {
    return MPC_MscanShiftSet(GIM_ImageHeadIdGet(static_cast<u16>(index)), static_cast<s32>(F_Number(value, length)));
}

u16 W_SuspendText(WMD_CommandHandle, u32, u32 index, u32, u32 length, const char* value) {
    // The received text has no closing zero, so it is copied and ended here. Texts longer than 179
    // characters are cut to leave room for that zero in the 180 bytes.
    char* text = static_cast<char*>(F_PoolTake(180));
    const u32 n = length < 179 ? length : 179;
    std::memcpy(text, value, n);
    text[n] = '\0';
    const u16 status = MPC_ImageSuspendErrorSet(GIM_ImageHeadIdGet(static_cast<u16>(index)), text);
    F_PoolFree(text);
    return status;
}

u16 W_Heartbeat(WMD_CommandHandle, u32, u32, u32, u32 length, const char* value) {
    const u16 seconds = static_cast<u16>(static_cast<int>(F_Number(value, length)));
    // The value is the watchdog's time in seconds. The new time is set before the restart, so that
    // the restarted watchdog runs with it; 0 turns the supervision off.
    if (seconds != 0) {
        GIM_WatchdogTimeoutSet(seconds);
        GIM_WatchdogRestart();
    } else {
        GIM_WatchdogStop();
    }
    return 0;
}

constexpr u8 I = 1, L = 1, N = 0;

}  // namespace

// ---- The table ---------------------------------------------------------------------------------

const GIM_PropertyEntry GIM_Properties[] = {
    {1, "RAROV_PropertySupportedResolutions", I, N, R_Resolution, nullptr},
    {2, "RAROV_PropertyHeadFmwVersion", N, N, R_HeadFirmware, nullptr},
    {3, "RAROV_PropertyDeviceFmwVersion", N, N, R_DeviceFirmware, nullptr},
    {4, "RAROV_PropertyPropertyDefsVersion", N, N, R_Constant, nullptr},
    {5, "RAROV_PropertyDeviceSerialNumber", N, N, R_Serial, nullptr},
    {17, "RAROV_PropertyBoardType", N, N, R_BoardType, nullptr},
    {20, "RAROV_PropertyXilinxVersion", N, N, R_FpgaVersion, nullptr},
    {6, "RAROV_PropertyHeadSerialNumber", N, L, R_Head, nullptr},
    {7, "RAROV_PropertyDeviceType", N, N, R_ModelName, nullptr},
    {8, "RAROV_PropertyDeviceName", N, N, R_ModelName, nullptr},
    {9, "RAROV_PropertyHeadType", N, N, R_HeadNumber, nullptr},
    {10, "RAROV_PropertyHeadName", N, N, R_HeadName, nullptr},
    {11, "RAROV_PropertyMediaLoadedState", N, N, R_DrumMedia, nullptr},
    {12, "RAROV_PropertyCurrentCarrierIndex", N, N, R_Carrier, W_WriteStub},
    {13, "RAROV_PropertyCurrentCarrierInstance", N, N, R_Carrier, nullptr},
    {14, "RAROV_PropertyLaserReadyTime", N, L, R_Head, nullptr},
    {15, "RAROV_PropertyHeadReadyTime", N, L, R_Head, nullptr},
    {16, "RAROV_PropertyHeadResolution", N, L, R_Head, nullptr},
    {29, "RAROV_PropertyMediaLoadedMainscanSize", N, N, R_DrumMedia, nullptr},
    {30, "RAROV_PropertyMediaLoadedSubscanSize", N, N, R_DrumMedia, nullptr},
    {31, "RAROV_PropertyMediaLoadedThickness", N, N, R_DrumMedia, nullptr},
    {32, "RAROV_PropertyMediaLoadedIndex", N, N, R_DrumMedia, nullptr},
    {33, "RAROV_PropertyMediaLoadedInstance", N, N, R_DrumInstance, nullptr},
    {34, "RAROV_PropertySlotMaxBlockSize", N, N, R_MediaDataInfo, nullptr},
    {35, "RAROV_PropertyNumberOfSlots", N, N, R_MediaDataInfo, nullptr},
    {36, "RAROV_PropertyStrokeWidth", I, L, R_Media, nullptr},
    {37, "RAROV_PropertyStrokeOffset", I, L, R_Media, nullptr},
    {38, "RAROV_PropertyNumberOfTestPatterns", N, N, R_PatternCount, nullptr},
    {39, "RAROV_PropertyTestPatternID", I, N, R_Pattern, nullptr},
    {40, "RAROV_PropertyTestPatternName", I, N, R_Pattern, nullptr},
    {41, "RAROV_PropertyMaxSeamRectangles", N, N, R_Constant, nullptr},
    {43, "RAROV_PropertyMaxNumberOfMedia", N, N, R_MediaDataInfo, nullptr},
    {44, "RAROV_PropertyOptionMediaManager", N, N, R_Option, nullptr},
    {45, "RAROV_PropertyInputRasterCRC16", I, N, R_RasterCrc, W_RasterCrc},
    {46, "RAROV_PropertyInternalRasterCRC16", I, N, R_RasterCrc, nullptr},
    {47, "RAROV_PropertyHotlinkRasterCRC16", I, N, R_RasterCrc, nullptr},
    {1000, "RAROV_PropertyMediaIdByMIMId", I, N, R_MediaIdByMimid, nullptr},
    {1001, "RAROV_PropertyMediaName", I, L, R_Media, W_Media},
    {1002, "RAROV_PropertyLaserPower", I, L, R_Media, W_Media},
    {1003, "RAROV_PropertyBeamSlope", I, L, R_Media, W_Media},
    {1027, "RAROV_PropertyBeamSlopeLowPolarity", I, L, R_Media, W_Media},
    {1028, "RAROV_PropertyBeamSlopeHighPolarity", I, L, R_Media, W_Media},
    {1004, "RAROV_PropertyBeamCurve", I, L, R_Media, W_Media},
    {1029, "RAROV_PropertyBeamCurveLowPolarity", I, L, R_Media, W_Media},
    {1030, "RAROV_PropertyBeamCurveHighPolarity", I, L, R_Media, W_Media},
    {1005, "RAROV_PropertySurfaceDepth", I, L, R_Media, W_Media},
    {1006, "RAROV_PropertyMediaColor", I, L, R_Media, W_Media},
    {1007, "RAROV_PropertySurfaceReflectivity", I, L, R_Media, W_Media},
    {1008, "RAROV_PropertyMediaInvert", I, L, R_Media, W_Media},
    {1009, "RAROV_PropertyDrumSpeed", I, L, R_Media, W_Media},
    {1011, "RAROV_PropertyMIMId", I, L, R_Media, nullptr},
    {1012, "RAROV_PropertySurfaceVelocity", I, L, R_Media, W_Media},
    {1013, "RAROV_PropertyMediaType", I, L, R_Media, W_Media},
    {1017, "RAROV_PropertyMediaImageMode", I, L, R_Media, W_Media},
    {1020, "RAROV_PropertyMediaSubscanScaling", I, L, R_Media, W_Media},
    {1021, "RAROV_PropertyMediaMainscanScaling", I, L, R_Media, W_Media},
    {1022, "RAROV_PropertyMediaOWPattern", I, L, R_Media, W_Media},
    {1023, "RAROV_PropertyMediaEscan", I, L, R_Media, W_Media},
    {2001, "RAROV_PropertyGCRotationPin1toPin2", N, N, R_ReadStub, W_WriteStub},
    {2002, "RAROV_PropertyGCRotationPin1toPin3", N, N, R_ReadStub, W_WriteStub},
    {2003, "RAROV_PropertyGCRotationPin1toPin4", N, N, R_ReadStub, W_WriteStub},
    {2004, "RAROV_PropertyGCRotationPin3toPin4", N, N, R_ReadStub, W_WriteStub},
    {3000, "RAROV_PropertyHeadFocusOffset", N, L, R_Head, W_Head},
    {3001, "RAROV_PropertyHeadModel", N, N, R_HeadNumber, nullptr},
    {3002, "RAROV_PropertyHeadModelName", N, N, R_HeadModelName, nullptr},
    {9700, "RAROV_PropertyProofName", I, N, R_Proof, W_WriteStub},
    {9701, "RAROV_PropertyProofReceiverMainscanSize", I, N, R_Proof, W_WriteStub},
    {9702, "RAROV_PropertyProofReceiverSubscanSize", I, N, R_Proof, W_WriteStub},
    {9703, "RAROV_PropertyProofReceiverThickness", I, N, R_Proof, W_WriteStub},
    {9704, "RAROV_PropertyProofCarrierMainscanSize", I, N, R_Proof, W_WriteStub},
    {9705, "RAROV_PropertyProofCarrierSubscanSize", I, N, R_Proof, W_WriteStub},
    {9706, "RAROV_PropertyProofCarrierThickness", I, N, R_Proof, W_WriteStub},
    {9707, "RAROV_PropertyProofImageableMainscanSize", I, N, R_Proof, nullptr},
    {9708, "RAROV_PropertyProofImageableSubscanSize", I, N, R_Proof, nullptr},
    {9900, "RAROV_PropertyProtocolTimeout", N, N, R_Constant, nullptr},
    {9901, "RAROV_PropertyMaxNumberOfProof", N, N, R_MediaDataInfo, nullptr},
    {48, "RAROV_PropertyMscanResolutionMax", N, N, R_ResolutionMax, nullptr},
    {49, "RAROV_PropertySscanResolutionMax", N, N, R_ResolutionMax, nullptr},
    {50, "RAROV_PropertyOptionStitching", N, N, R_Stitching, nullptr},
    {52, "RAROV_PropertyStitchScanlinesOverlap", N, N, R_StitchOverlap, nullptr},
    {54, "RAROV_PropertyPixelScrub", N, N, R_PixelScrub, nullptr},
    {2006, "RAROV_PropertyGCStrokeShear", N, N, R_StrokeShear, nullptr},
    {111, "RAROV_PropertyDualImageOffset", N, N, R_DualImageOffset, nullptr},
    {89, "RAROV_PropertyImagePaddingSubscanHome", I, N, R_ImagePadding, nullptr},
    {90, "RAROV_PropertyImagePaddingSubscanAway", I, N, R_ImagePadding, nullptr},
    {56, "RAROV_PropertyPixelsAroundDrum", I, N, R_PixelsAroundDrum, nullptr},
    {2005, "RAROV_PropertyGCRotationAdjust", I, N, R_RotationAdjust, nullptr},
    {57, "RAROV_PropertyTotalSwaths", I, N, nullptr, W_TotalSwaths},
    {58, "RAROV_PropertyTotalPrepadding", I, N, nullptr, W_LeadingScanlines},
    {59, "RAROV_PropertyOutputPixelsPerStroke", N, N, nullptr, W_PixelsPerStroke},
    {91, "RAROV_PropertyImageSuspendErrorText", I, N, nullptr, W_SuspendText},
    {51, "RAROV_PropertyPlotImagedArea", I, N, R_ImagedArea, nullptr},
    {53, "RAROV_PropertyNumberOfBays", N, N, R_Bays, nullptr},
    {1024, "RAROV_PropertyOBXStrokePower", I, L, R_Head, W_StrokePower},
    {63, "RAROV_PropertyLeadingEdgeMargin", N, N, R_EdgeMargin, nullptr},
    {64, "RAROV_PropertyTrailingEdgeMargin", N, N, R_EdgeMargin, nullptr},
    {97, "RAROV_PropertyOutputMainScanSize", I, N, nullptr, W_MscanSize},
    {98, "RAROV_PropertyMainScanShearShift", I, N, nullptr, W_MscanShift},
    {99, "RAROV_PropertyHeadSimulation", N, N, R_HeadSimulation, nullptr},
    {60, "RAROV_PropertyMaxNumberOfHeads", N, N, R_Option, nullptr},
    {61, "RAROV_PropertyMaxNumberOfStacks", N, N, R_Option, nullptr},
    {69, "RAROV_PropertyOptionZephral", N, N, R_Option, nullptr},
    {70, "RAROV_PropertyOptionPunch", N, N, R_Option, nullptr},
    {71, "RAROV_PropertyOptionSlipSheetRemoval", N, N, R_Option, nullptr},
    {72, "RAROV_PropertyOptionDebrisRemoval", N, N, R_Option, nullptr},
    {73, "RAROV_PropertyOptionRotatorInstalled", N, N, R_Option, nullptr},
    {74, "RAROV_PropertyOptionQueryMultiple", N, N, R_Option, nullptr},
    {75, "RAROV_PropertyOptionManualBypass", N, N, R_Option, nullptr},
    {76, "RAROV_PropertyOptionPreloaderInstalled", N, N, R_Option, nullptr},
    {77, "RAROV_PropertyOptionUnlockableDoors", N, N, R_Option, nullptr},
    {78, "RAROV_PropertyOptionLockableDoors", N, N, R_Option, nullptr},
    {79, "RAROV_PropertyOptionPortraitLoading", N, N, R_Option, nullptr},
    {80, "RAROV_PropertyOptionSheetMode", N, N, R_Option, nullptr},
    {81, "RAROV_PropertyOptionSleeveMode", N, N, R_Option, nullptr},
    {82, "RAROV_PropertyOptionMediaDataBlock", N, N, R_Option, nullptr},
    {83, "RAROV_PropertyOptionFeaturelessEdgeDetect", N, N, R_Option, nullptr},
    {84, "RAROV_PropertyOptionVariableMscanResolution", N, N, R_Option, nullptr},
    {86, "RAROV_PropertyMediaLoadedSurfaceVelocity", N, L, R_SurfaceVelocity, nullptr},
    {87, "RAROV_PropertyOBXVpcEnabled", N, N, R_VpcEnabled, W_VpcEnable},
    {1025, "RAROV_PropertyOBXVpcVelocity", I, L, R_Head, W_Head},
    {1026, "RAROV_PropertyOBXVpcPower", I, L, R_Head, W_Head},
    {100, "RAROV_PropertyMaxNumberOfPunchMotors", N, N, R_Constant, nullptr},
    {101, "RAROV_PropertyMaxNumberOfPunchGroups", N, N, R_Constant, nullptr},
    {2007, "RAROV_PropertyDisableRotationAdjust", N, N, nullptr, W_AdjustDisable},
    {2008, "RAROV_PropertyDisableOrthoAdjust", N, N, nullptr, W_AdjustDisable},
    {103, "RAROV_PropertyCustomerName", N, N, R_CustomerName, nullptr},
    {110, "RAROV_PropertyMediaPositionOnDrum", N, N, R_DrumMedia, nullptr},
    {104, "RAROV_PropertyWorkstationHeartbeat", N, N, nullptr, W_Heartbeat},
    {0, nullptr, N, N, nullptr, nullptr},
};

namespace {

// The closing row with id 0 is not counted. GIM_PropertyFind stops at that row, while the
// position-based functions stop at this count.
constexpr u16 F_ROWS = sizeof GIM_Properties / sizeof GIM_Properties[0] - 1;
// Fails the build when a row is added or lost by accident; a deliberate change has to adjust the
// number here.
static_assert(F_ROWS == 128, "the property table has 128 rows");

// A tag's value as a number (0 when the entry is missing).
u32 F_TagNumber(const u8* entry) {
    // A missing tag and a tag holding 0 look the same in the result. Where that matters,
    // F_RequestRead tests the entry pointer instead.
    u32 v = 0;
    if (entry != nullptr) GIM_TlvValueGet(entry, &v);
    return v;
}

void F_IndexText(const u8* entry, char* out, u32 size) {
    // For the log lines: a missing index shows as "--", which keeps it apart from an index of 0.
    if (entry == nullptr)
        UTL_Snprintf(out, size, "--");
    else
        UTL_Snprintf(out, size, "%ld", static_cast<long>(F_TagNumber(entry)));
}

// The checks shared by both commands: the row, or the refusal.
struct F_Request {
    const GIM_PropertyEntry* row;
    u32 id, index, index2;
    // Points into the received payload, not to a copy. Null when the tag is missing; the Set
    // command tests for that itself.
    const u8* value;  // tag 18's entry (Set only)
    char index_text[16], index2_text[16];
};

u16 F_RequestRead(WMD_CommandHandle handle, bool set, F_Request* r) {
    const u8* p = nullptr;
    u16 length = 0;
    // A command without a payload behind its handle is an internal error, not a user's mistake, so
    // the firmware restarts instead of refusing.
    if (!GIM_Payload(handle, &p, &length))
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM: Property - invalid handle", "GIMPROP", __LINE__);
    const u8 *id_tag = nullptr, *index_tag = nullptr, *index2_tag = nullptr, *value_tag = nullptr;
    GIM_TlvQuery q[] = {{F_TAG_ID, &id_tag}, {F_TAG_INDEX, &index_tag}, {F_TAG_INDEX2, &index2_tag},
                        {F_TAG_VALUE, &value_tag}};
    // Fills the four pointers in one pass over the payload. A tag that is not there leaves its
    // pointer null, and the checks below rest on that.
    GIM_TlvTagsGet(p, length, 4, q);
    if (id_tag == nullptr) {
        VBS_Printf(GIM_CUSTOMER, set ? "ZEDA Set Property command is missing the Property ID\n"
                                     : "ZEDA Get Property command is missing the Property ID\n");
        return ERR_ParamErrorCreate(GIM_ERR_MISSING_ARGUMENT, "VA_PROPERTY_ID");
    }
    r->id = F_TagNumber(id_tag);
    u16 position = 0;
    // The checks go from the id to the row, then the direction, then the index, because each later
    // one needs the row found earlier. The first that fails decides the error.
    if (!GIM_PropertyFind(r->id, &position)) {
        VBS_Printf(set ? GIM_SERVICE : GIM_CUSTOMER,
                   set ? "ZEDA Set Property command with invalid property ID %ld\n"
                       : "ZEDA Get Property command with invalid property ID %ld\n",
                   static_cast<long>(r->id));
        return GIM_ERR_PROPERTY_ID;
    }
    r->row = &GIM_Properties[position];
    // A missing routine is what makes a row read-only or write-only. Stub rows have a routine,
    // pass this test and are refused later by the stub.
    if ((set ? r->row->write == nullptr : r->row->read == nullptr)) {
        VBS_Printf(GIM_CUSTOMER, set ? "ZEDA Set Property command attempted on Read Only property: %s\n"
                                     : "ZEDA Get Property command attempted on Write Only property: %s\n",
                   r->row->name);
        return ERR_ParamErrorCreate(GIM_ERR_PROPERTY_OPERATION, r->row->name);
    }
    if (r->row->indexed && index_tag == nullptr) {
        VBS_Printf(GIM_CUSTOMER, set ? "ZEDA Set Property command missing index for property: %s\n"
                                     : "ZEDA Get Property command missing index for property: %s\n",
                   r->row->name);
        return ERR_ParamErrorCreate(GIM_ERR_MISSING_ARGUMENT, "VA_PROPERTY_INDEX");
    }
    // An index on a row without one is refused too, not ignored, so a sender that mistakes the row
    // learns of it.
    if (!r->row->indexed && index_tag != nullptr) {
        VBS_Printf(GIM_CUSTOMER, set ? "ZEDA Set Property received unnecessary index for property: %s\n"
                                     : "ZEDA Get Property received unnecessary index for property: %s\n",
                   r->row->name);
        return ERR_ParamErrorCreate(GIM_ERR_PROPERTY_INDEX, "VA_PROPERTY_INDEX");
    }
    r->index = F_TagNumber(index_tag);
    r->index2 = F_TagNumber(index2_tag);
    F_IndexText(index_tag, r->index_text, sizeof r->index_text);
    F_IndexText(index2_tag, r->index2_text, sizeof r->index2_text);
    r->value = value_tag;
    return 0;
}

// Reads a row into a buffer of 255 bytes (length-prefixed text).
u16 F_RowRead(const GIM_PropertyEntry& row, WMD_CommandHandle handle, u32 index, u32 index2, u8* buffer) {
    // An empty text to begin with, so a routine that leaves the buffer alone does not expose what
    // was in it before.
    buffer[0] = 0;
    return row.read(handle, row.id, index, index2, buffer, F_BUFFER_SIZE);
}

// What a running holder reads of a row's value: the plot takes its swath
// count, leading scanlines, stroke width, mainscan size and shift, raster
// CRC and adjustment switches swath by swath; the head its focus offset,
// stroke and velocity power settings and its media settings as it images.
u32 F_Readers(const GIM_PropertyEntry& row) {
    // The write routine stands for what the row affects. A new write routine that changes a value
    // used during imaging has to be added here; without an entry the result is 0 and the row can
    // be written at any time.
    if (row.write == W_TotalSwaths || row.write == W_LeadingScanlines || row.write == W_PixelsPerStroke ||
        row.write == W_MscanSize || row.write == W_MscanShift || row.write == W_RasterCrc ||
        row.write == W_AdjustDisable)
        return PRD_HOLD_PATTERN;
    if (row.write == W_Head || row.write == W_StrokePower) return PRD_HOLD_HEAD;
    // A medium's own settings: those the firmware keeps name the medium the
    // media handler looks for again at each step of a load; the head's it
    // reads by the medium in use at each request as it images.
    if (row.write == W_Media) return MPI_MediaPropertyKept(row.id) ? PRD_HOLD_PLATE : PRD_HOLD_HEAD;
    return 0;
}

// Writes a row, refused with the holder's own refusal while one holds what
// reads it. Answers-later rows get a copy of the value (with its closing
// zero and room for a prefix) that their callback returns.
u16 F_RowWrite(const GIM_PropertyEntry& row, WMD_CommandHandle handle, u32 index, u32 index2, u32 length,
               const char* value) {
    // Asked before anything is allocated or started, so a refusal leaves no copy to release.
    if (const u32 readers = F_Readers(row); readers != 0)
        if (const u16 held = PRD_HolderRefusal(readers); held != 0) {
            // Nothing was asked: a monitor request taken for the answer is free again.
            F_Pending p{};
            if (row.later) F_PendingReturn(handle, held, &p);
            return held;
        }
    // Rows that answer at once are given the caller's text directly: it has no closing zero and
    // its length is the bare number of characters. Late rows below get a length one larger that
    // includes the zero.
    if (!row.later) return row.write(handle, row.id, index, index2, length, value);
    // The copy must outlive this function, because the subsystem may read it until the callback.
    // The 8 extra bytes hold the closing zero and the prefix that W_StrokePower puts in front.
    char* copy = static_cast<char*>(F_PoolTake(length + 8));
    std::memcpy(copy, value, length);
    copy[length] = '\0';
    // Must come before the routine is called: the routine builds its context from this entry, and
    // the callback may run before the call returns.
    F_PendingStart(handle, reinterpret_cast<u8*>(copy), true);
    const u16 status = row.write(handle, row.id, index, index2, length + 1, copy);
    F_Pending p{};
    // Settles who owns the copy. After a success this function must not touch it, for the callback
    // may have released it already; after a failure, the result tells whether the copy is still
    // ours.
    const bool refused = F_PendingReturn(handle, status, &p);
    if (status == 0) return 0;
    // A serving subsystem that already answered through the callback
    // returned the copy itself.
    if (!refused) return F_ANSWERED;
    // The call failed without a callback, so the copy is released here and the caller sends the
    // error.
    F_PoolFree(p.buffer);
    return status;
}

}  // namespace

// ---- Interfaces ----------------------------------------------------------------------------------

bool GIM_PropertyFind(u32 id, u16* position) {
    // Id 0 marks the end of the table and is therefore no property.
    if (id == 0) return false;
    for (u16 i = 0; GIM_Properties[i].id != 0; ++i)
        if (GIM_Properties[i].id == id) {
            // Search in table order, which is not sorted by id, so the whole table may be walked.
            // The position may be left out when just the existence matters.
            if (position != nullptr) *position = i;
            return true;
        }
    return false;
}

u16 GIM_PropertyCount(void) { return F_ROWS; }

bool GIM_PropertyInfoGet(u16 position, GIM_PropertyInfo* info) {
    // Positions run from 0 to GIM_PropertyCount() - 1; beyond that, `info` stays untouched.
    if (position >= F_ROWS || info == nullptr) return false;
    const GIM_PropertyEntry& r = GIM_Properties[position];
    info->id = r.id;
    info->name = r.name;
    info->indexed = r.indexed;
    info->later = r.later;
    // Access as a code: 0 for no routine, 1 for a routine, 2 for a stub that refuses. The stub is
    // recognised by its address.
    info->read = r.read == nullptr ? 0 : r.read == R_ReadStub ? 2 : 1;
    info->write = r.write == nullptr ? 0 : r.write == W_WriteStub ? 2 : 1;
    return true;
}

u16 GIM_PropertyPrintf(u8* out, const char* format, ...) {
    // Formats into a text of its own first, because the length byte must be known before the
    // characters can be placed behind it. Longer output is cut to GIM_PROPERTY_TEXT_MAX.
    char text[GIM_PROPERTY_TEXT_MAX + 1] = {};
    va_list args;
    va_start(args, format);
    UTL_Vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const u32 n = static_cast<u32>(std::strlen(text));
    out[0] = static_cast<u8>(n);
    std::memcpy(out + 1, text, n);
    // Constant success, so that a read routine can end with a return of this call.
    return 0;
}

void GIM_ImagedAreaFormat(double area, char* out, u32 size) {
    // Written as a negated comparison so that a value that is not a number is caught along with
    // the negative ones; both are shown as zero.
    if (!(area >= 0.0)) area = 0.0;
    // Whole part and the first 8 digits of the fraction of the true area,
    // in integers so that a fraction just below 1 does not wrap.
    const double scaled = std::floor(area * 1e8 + 1e-6);
    // Values near the upper end of 64 bits are replaced by 0, since converting a double beyond the
    // range is undefined. For 12.5 the total is 1250000000, which splits into 12 and 50000000 and
    // prints as " 12.50000000".
    const unsigned long long total = scaled >= 1.8e19 ? 0ull : static_cast<unsigned long long>(scaled);
    std::snprintf(out, size, "%3lu.%.8lu", static_cast<unsigned long>(total / 100000000ull),
                 static_cast<unsigned long>(total % 100000000ull));
}

const char* GIM_HeadNameGet(u32 head_type) {
    // Types without an entry, such as 5, read as "INVALID".
    switch (head_type) {
    case 0: return "Corvid 1";
    case 1: return "Corvid 1.7x";
    case 2: return "OBX";
    case 3: return "Corvid 2";
    case 4: return "Corvid 3";
    case 6: return "???";
    case 254: return "Unknown";
    case 255: return "N/A";
    default: return "INVALID";
    }
}

void GIMPROPERTY_CB_Get(WMD_CommandHandle handle) {
    F_Request r{};
    // Until this succeeds no buffer exists, so a refusal is just an error reply.
    u16 status = F_RequestRead(handle, false, &r);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    u8* out = static_cast<u8*>(buffer);
    const GIM_PropertyEntry& row = *r.row;
    // Started before the read routine runs, so that a refusal before the subsystem is asked is
    // also found by F_PendingReturn. The buffer comes from the packet pool, hence the false.
    if (row.later) F_PendingStart(handle, out, false);
    status = F_RowRead(row, handle, r.index, r.index2, out);
    if (status == 0 && !row.later) {
        // One byte longer than the largest possible length byte, and zeroed, so the copy is ended
        // for the log whatever its length.
        char text[F_BUFFER_SIZE + 1] = {};
        std::memcpy(text, out + 1, out[0]);
        VBS_Printf(GIM_SERVICE, "Reading %s (%ld), index %s,%s, data '%s'\n", row.name, static_cast<long>(row.id),
                   r.index_text, r.index2_text, text);
        // From here the buffer belongs to the reply and is not released here.
        WMD_ResponseSend(handle, out, static_cast<u16>(out[0] + 1));
        return;
    }
    // Prints no value, and must not: for a late row the callback may already have sent or released
    // the buffer.
    VBS_Printf(GIM_SERVICE, "Reading %s (%ld), index %s,%s\n", row.name, static_cast<long>(row.id), r.index_text,
               r.index2_text);
    if (row.later) {
        F_Pending p{};
        // Answered (or to be answered) by its callback.
        if (!F_PendingReturn(handle, status, &p)) return;
    }
    if (status == 0) return;
    // Reached after a failure that no callback has answered, so the packet buffer is still ours to
    // give back before the error goes out.
    RIF_MsgMFree(buffer);
    WMD_ErrorResponseSend(handle, status);
}

void GIMPROPERTY_CB_Set(WMD_CommandHandle handle) {
    // A locked-out workstation still reads, but changes nothing.
    if (GIM_LockedOut(handle)) return;
    F_Request r{};
    u16 status = F_RequestRead(handle, true, &r);
    // The value is checked here because F_RequestRead serves Get as well, where it may be missing.
    // An id, direction or index error takes precedence over this one.
    if (status == 0 && r.value == nullptr) status = ERR_ParamErrorCreate(GIM_ERR_MISSING_ARGUMENT, "VA_PROPERTY_VALUE");
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    // In the entry the length is in the third byte and the characters follow it. A single byte
    // limits a value to 255 characters, and there is no closing zero.
    const u32 length = r.value[2];
    const char* value = reinterpret_cast<const char*>(r.value + 3);
    VBS_Printf(GIM_SERVICE, "Writing %s (%ld), index %s,%s, data '%.*s'\n", r.row->name, static_cast<long>(r.row->id),
               r.index_text, r.index2_text, static_cast<s32>(length), value);
    // Four results are possible: F_ANSWERED (the callback has replied), another error (reply
    // here), 0 on a late row (the callback replies) and 0 on an immediate row (empty response
    // here). Each leads to one reply.
    status = F_RowWrite(*r.row, handle, r.index, r.index2, length, value);
    if (status == F_ANSWERED) return;  // answered by the callback
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else if (!r.row->later)
        WMD_ResponseSend(handle, nullptr, 0);
}

u16 GIM_PropertyMonitorRead(MON_CmdContext context, u32 id, u32 index, u32 index2, char* out, u32 size, u8* ended) {
    // Tells the caller who ends the monitor command: 1 means the caller, with the returned status;
    // 0 means the callback has done it or will. It starts at 1 so that the early refusals need no
    // care.
    if (ended != nullptr) *ended = 1;
    if (out != nullptr && size > 0) out[0] = '\0';
    u16 position = 0;
    if (!GIM_PropertyFind(id, &position)) return GIM_ERR_PROPERTY_ID;
    const GIM_PropertyEntry& row = GIM_Properties[position];
    if (row.read == nullptr) return ERR_ParamErrorCreate(GIM_ERR_PROPERTY_OPERATION, row.name);
    u8 handle = GIM_PROPERTY_MONITOR;
    if (row.later) {
        // May wait for a free request, so it comes before the buffer is taken: a command stopped
        // while waiting has nothing to release.
        handle = F_MonitorRequest(context);
        if (handle == 0) return MON_ERR_CMD_FAILED;
    }
    u8* buffer = static_cast<u8*>(F_PoolTake(F_BUFFER_SIZE + 1));
    // Marked as pooled, so that the callback gives the buffer back to the memory pool and not to
    // the packet buffers.
    if (row.later) F_PendingStart(handle, buffer, true);
    const u16 status = F_RowRead(row, handle, index, index2, buffer);
    if (row.later) {
        F_Pending p{};
        // Whether answered or still to be answered, buffer and command now belong to the callback.
        // A late row leaves `out` empty, because its value is printed by F_ReadDone.
        if (!F_PendingReturn(handle, status, &p)) {
            // The callback ends the command (or already has).
            if (ended != nullptr) *ended = 0;
            return 0;
        }
    } else if (status == 0 && out != nullptr && size > 0) {
        // Cuts the value to the caller's room less the closing zero: with a size of 10, at most 9
        // characters are copied.
        const u32 n = buffer[0] < size - 1 ? buffer[0] : size - 1;
        std::memcpy(out, buffer + 1, n);
        out[n] = '\0';
    }
    // Reached by rows that answer at once and by late ones that failed without a callback; in both
    // cases the buffer is still ours.
    F_PoolFree(buffer);
    return status;
}

u16 GIM_PropertyMonitorWrite(MON_CmdContext context, u32 id, u32 index, u32 index2, u32 length, const char* value,
                             u8* ended) {
    if (ended != nullptr) *ended = 1;
    u16 position = 0;
    if (!GIM_PropertyFind(id, &position)) return GIM_ERR_PROPERTY_ID;
    const GIM_PropertyEntry& row = GIM_Properties[position];
    if (row.write == nullptr) return ERR_ParamErrorCreate(GIM_ERR_PROPERTY_OPERATION, row.name);
    u8 handle = GIM_PROPERTY_MONITOR;
    if (row.later) {
        handle = F_MonitorRequest(context);
        if (handle == 0) return MON_ERR_CMD_FAILED;
    }
    // F_RowWrite does the rest for late rows: it copies the value, starts the request and frees it
    // again on a refusal. A null value is replaced by an empty text because the write routines
    // copy from the pointer.
    const u16 status = F_RowWrite(row, handle, index, index2, length, value != nullptr ? value : "");
    // F_ANSWERED must not reach the monitor as a status: the callback has already ended the
    // command with the real error, so it is reported like a pending one.
    if (row.later && (status == 0 || status == F_ANSWERED)) {
        if (ended != nullptr) *ended = 0;
        return 0;
    }
    return status;
}

void GIM_PropertyListPrint(MON_CmdContext context) {
    MON_CmdPrintf(context, 2, "   ID    Property Name                            Index?  Read? Write?\n");
    MON_CmdPrintf(context, 2, "-------- ---------------------------------------- ------- ----- ------\n");
    for (u16 i = 0; i < F_ROWS; ++i) {
        const GIM_PropertyEntry& r = GIM_Properties[i];
        // The same three states as in GIM_PropertyInfoGet, shown as words: empty for no routine,
        // "Stub" for a refusing one. The column widths below match the heading, and names are cut
        // at 40 characters.
        const char* read = r.read == nullptr ? "" : r.read == R_ReadStub ? "Stub" : "Read";
        const char* write = r.write == nullptr ? "" : r.write == W_WriteStub ? "Stub" : "Write";
        MON_CmdPrintf(context, 2, "%7lu: %-40.40s %-7.7s %-5.5s %-5.5s\n", static_cast<unsigned long>(r.id), r.name,
                      r.indexed ? "Indexed" : "", read, write);
    }
}
