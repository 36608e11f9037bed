// The media parameters' side of the exposure head: the head information
// cache, media selection in the head (and its reselection each time the head
// comes on line), the search of the slots for a medium the head knows, the
// media properties and the head requests of the media data blocks.
//
// Every wait on the head is bounded: a head that never answers ends the wait
// with 44611, and its late answer is recognised by a request number and
// dropped, so it can neither release a semaphore that is gone nor copy into
// a buffer that was given back.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHI.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/MPI/MPIPRIV.h"

// Written by MPIHEAD_CacheRefresh when the head comes on line and read by the data block code:
// block_size sets the room for the head's section, while serial and head_type identify the head in
// a block's header.
MPI_HeadCache MPI_Head;

namespace {

// The entries are positional and must keep the order of MPIHEAD_Requests. Selection and the data
// block requests go through this table, whereas property requests call EHI directly.
const MPIHEAD_Requests F_HeadInterface = {HIM_MediaSelect, EHI_MediaDataBlockRead, EHI_MediaDataBlockWrite,
                                          EHI_MediaDataBlockUpdateRequired};
const MPIHEAD_Requests* F_Head = &F_HeadInterface;

// Released for each on-line report and obtained by the head task, so a report that arrives during
// a selection is counted and handled afterwards.
NU_SEMAPHORE F_HeadSem;
NU_TASK F_HeadTask;
// Static because the selection's answer writes into it after MPI_MediaDescriptorGet has returned.
MPI_MediaDescriptor F_TaskDescriptor;

void F_Nofail(STATUS status, const char* what) {
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, "ERR_NUC_NOFAIL()", what, 0);
}

// Callers use the result without a test: a failed allocation ends in ERR_FatalError and not in a
// null pointer.
void* F_Alloc(u32 size) {
    void* p = nullptr;
    if (UTL_BufferAlloc(&p, size, NU_NO_SUSPEND) != 0 || p == nullptr)
        ERR_FatalError(MPI_ERR_INTERNAL, 0, "ERR_NOFAIL()", "MPIHEAD", __LINE__);
    return p;
}
void F_Free(void* p) { ERR_NOFAIL(UTL_BufferFree(p), "MPIHEAD"); }

// The request number itself travels as the context pointer. Nothing is allocated for it, so an
// answer that comes too late has no freed memory to look into.
void* F_SeqContext(u32 seq) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(seq)); }
u32 F_SeqOf(void* context) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(context)); }

// ---- Selection ------------------------------------------------------------------------
struct SelectContext {
    void* user;
    MPI_Completion callback;
    // Belongs to the caller of MPI_MediaDescriptorGet and must stay valid until the callback has
    // run.
    MPI_MediaDescriptor* descriptor;
};

// Adds the head's values to the descriptor before calling back, so the callback sees it complete.
// On an error the descriptor keeps what the slot supplied. The context is freed here, once the
// request has been answered.
void F_HeadMediaSelectDone(u16 status, void* context, const void* data) {
    SelectContext* c = static_cast<SelectContext*>(context);
    const HIM_MediaResult* r = static_cast<const HIM_MediaResult*>(data);
    if (status == 0 && r != nullptr && c->descriptor != nullptr) {
        MPI_MediaDescriptor& d = *c->descriptor;
        d.drum_speed = r->drum_speed;
        d.sensitivity = r->sensitivity;
        d.laser_power = r->laser_power;
        d.surface_velocity = r->surface_velocity;
        d.focus_learn = static_cast<u8>(r->focus_learn_enable);
        d.reflectivity = r->surface_reflectivity;
        d.depth = static_cast<s16>(r->surface_depth);
        d.stroke_width = r->stroke_width;
        d.stroke_offset = r->stroke_offset;
    }
    if (c->callback != nullptr) c->callback(status, c->user);
    F_Free(c);
}

// Carries the caller's completion through HIM, whose callback has a typed result where
// MPIHEAD_SelectDone takes an untyped pointer.
struct HimBridge {
    void* context;
    MPIHEAD_SelectDone done;
};
void F_HimAnswered(u16 status, void* context, const HIM_MediaResult* result) {
    HimBridge* b = static_cast<HimBridge*>(context);
    // Copied so that the bridge can be freed before the completion runs; the completion may then
    // start another selection without this memory still being held.
    const HimBridge copy = *b;
    F_Free(b);
    if (copy.done != nullptr) copy.done(status, copy.context, result);
}

void F_TaskSelectDone(u16 status, void*) {
    if (status != 0)
        VBS_Printf(MPI_VBS_DEBUG, "Could not select media, error code = %lu\n", static_cast<unsigned long>(status));
}

void F_HeadTaskBody(UNSIGNED, VOID*) {
    for (;;) {
        F_Nofail(NU_Obtain_Semaphore(&F_HeadSem, NU_SUSPEND), "MPIHEAD");
        // The cache is renewed before the selection, so that block building and checking work with
        // the head that has just come on line.
        MPIHEAD_CacheRefresh();
        // Media 1 is the starting value in case the call below does not supply one.
        u32 current = 1;
        MPIMEDIA_CurrentMediaGet(&current);
        VBS_Printf(MPI_VBS_EXPERT, "Selecting media %lu\n", static_cast<unsigned long>(current));
        // Passing a completion is what turns this read into a selection. A request that cannot be
        // started is reported here; a failure in the head's answer is only logged by
        // F_TaskSelectDone.
        const u16 st = MPI_MediaDescriptorGet(current, &F_TaskDescriptor, nullptr, F_TaskSelectDone);
        if (st != 0) ERR_UnsolicitedReport(st, ERR_CLASS_FROM_TABLE);
    }
}

// Does no more than wake the task, so the selection does not run inside the caller of this
// callback. Reports of a head that is not on line are ignored.
void MPIHEAD_HeadStateCallback(const HIM_HeadInfo* info) {
    if (info != nullptr && info->online != 0) F_Nofail(NU_Release_Semaphore(&F_HeadSem), "MPIHEAD");
}

// ---- Search ---------------------------------------------------------------------------
NU_SEMAPHORE F_SearchSem;
// Raised for each search request, after a time-out and at the end of the search, so an answer
// counts only while its own request is being waited for.
u32 F_SearchSeq = 0;
u16 F_SearchStatus = 0;
void F_HeadMediaSearchDone(u16 status, void* context, const void*) {
    if (F_SeqOf(context) != F_SearchSeq) return;
    // Must be stored before the release, since the waiting search reads it as soon as it wakes.
    F_SearchStatus = status;
    F_Nofail(NU_Release_Semaphore(&F_SearchSem), "MPIHEAD");
}

// ---- Data block waits -----------------------------------------------------------------
constexpr UNSIGNED FLAG_FAILED = 1, FLAG_READ = 2, FLAG_WRITTEN = 4, FLAG_ANSWER = 8;
// The state shared by a waiting task and the head's answer. Each waiter serves one request at a
// time: starting a second one changes seq, and the first answer would then be dropped.
struct Waiter {
    NU_EVENT_GROUP group;
    u8 created;
    u32 seq;
    u16 status;
    // Points into the caller's buffer and is set only while a read is under way.
    u8* destination;
    u32 capacity;
    u32 length;
    u8 answer;
};
// Static storage starts as zeros, so created is 0 until the first use and the first request gets
// number 1.
Waiter F_Read, F_Write, F_Update;

// Creates the group at its first use, else clears it; a new request number
// makes any answer still on its way to an earlier request stale.
void F_WaiterStart(Waiter& w, const char* name) {
    if (w.created == 0) {
        F_Nofail(NU_Create_Event_Group(&w.group, name), "MPIHEAD");
        w.created = 1;
    } else {
        // ANDing with 0 clears every flag. A flag left by an earlier request would otherwise end
        // the new wait at once.
        F_Nofail(NU_Set_Events(&w.group, 0, NU_AND), "MPIHEAD");
    }
    ++w.seq;
    w.status = 0;
}

// 0 with the flags that ended the wait, or 44611 after the time-out.
u16 F_WaiterWait(Waiter& w, UNSIGNED wanted, UNSIGNED* got) {
    *got = 0;
    // Any one of the wanted flags ends the wait, and the flags returned are cleared in the same
    // step.
    const STATUS s = NU_Retrieve_Events(&w.group, wanted, NU_OR_CONSUME, got, MPI_HEAD_WAIT_TICKS);
    if (s == NU_TIMEOUT) {
        // Makes the unanswered request stale: if number 7 times out, seq becomes 8 and the next
        // request uses 9, so an answer carrying 7 matches neither.
        ++w.seq;
        return MPI_ERR_HEAD_TIMEOUT;
    }
    F_Nofail(s, "MPIHEAD");
    return 0;
}

// Copies the section into the waiting caller's buffer. Data, length and status are all in place
// before the flag is set, because the waiter may run as soon as it sees the flag.
void F_BlockReadDone(u16 status, void* context, const char*, const u8* data, u16 length) {
    Waiter& w = F_Read;
    if (F_SeqOf(context) != w.seq) return;
    if (status == 0) {
        if (w.destination == nullptr || data == nullptr)
            ERR_FatalError(MPI_ERR_CORRUPTED, 0, "NULL pointer detected.", "MPIHEAD", __LINE__);
        // Nothing is copied when the section is too long: 301 bytes for a capacity of 300 turn a
        // good status into an overflow error and set the failed flag.
        if (length > w.capacity) {
            status = MPI_ERR_OVERFLOW;
        } else {
            std::memcpy(w.destination, data, length);
            w.length = length;
        }
    }
    w.status = status;
    NU_Set_Events(&w.group, status == 0 ? FLAG_READ : FLAG_FAILED, NU_OR);
}

void F_BlockWriteDone(u16 status, void* context) {
    Waiter& w = F_Write;
    if (F_SeqOf(context) != w.seq) return;
    w.status = status;
    NU_Set_Events(&w.group, status == 0 ? FLAG_WRITTEN : FLAG_FAILED, NU_OR);
}

void F_UpdateDone(u16 status, void* context, u8 required) {
    Waiter& w = F_Update;
    if (F_SeqOf(context) != w.seq) return;
    w.status = status;
    // Stored with the status before the flag goes up; the waiter looks at it only when FLAG_ANSWER
    // is set.
    w.answer = required;
    NU_Set_Events(&w.group, status == 0 ? FLAG_ANSWER : FLAG_FAILED, NU_OR);
}

// ---- Properties -----------------------------------------------------------------------
struct PropertyContext {
    void* context;
    MPI_PropertyCallback callback;
    // Kept in the context and not on the stack, so the text passed to the head request exists
    // until the answer frees the context.
    char specifier[129];
};
// Reports the length up to the terminator, not the count that EHI delivers, and 0 when the read
// failed or gave no value. The context is freed after the callback returns.
void F_PropertyReadDone(u16 status, void* context, u32 id, u32 index, const char* value, u32) {
    PropertyContext* c = static_cast<PropertyContext*>(context);
    const u32 length = status == 0 && value != nullptr ? static_cast<u32>(std::strlen(value)) : 0;
    if (c->callback != nullptr) c->callback(status, c->context, id, static_cast<u8>(index), value, length);
    F_Free(c);
}
void F_PropertyWriteDone(u16 status, void* context, u32 id, u32 index, const char* value, u32) {
    PropertyContext* c = static_cast<PropertyContext*>(context);
    // Unlike a read, a failed write still reports the length of the value it was given.
    const u32 length = value != nullptr ? static_cast<u32>(std::strlen(value)) : 0;
    if (c->callback != nullptr) c->callback(status, c->context, id, static_cast<u8>(index), value, length);
    F_Free(c);
}

}  // namespace

// Replaces the functions used for selection and data blocks from the next request on; null brings
// back the standard table.
void MPIHEAD_RequestsSet(const MPIHEAD_Requests* requests) {
    F_Head = requests != nullptr ? requests : &F_HeadInterface;
}

void MPIHEAD_CacheRefresh(void) {
    HIM_HeadInfo info{};
    // If the head information cannot be had, the cache keeps its previous contents.
    if (HIM_HeadInfoGet(&info) != 0) return;
    // Nine characters and the terminator: a longer serial number is cut.
    std::memset(MPI_Head.serial, 0, sizeof MPI_Head.serial);
    // The tenth byte stays 0 from the memset: the serial number ABCDEFGHIJKL is kept as ABCDEFGHI.
    std::memcpy(MPI_Head.serial, info.serial_number, sizeof MPI_Head.serial - 1);
    MPI_Head.head_type = info.head_type;
    MPI_Head.block_size = info.data_block_size;
}

void MPIHEAD_Initialize(void) {
    // The semaphore must exist before the task that waits on it starts, and the callback that
    // releases it is registered last.
    F_Nofail(NU_Create_Semaphore(&F_HeadSem, "MPIHDSEM", 0, NU_FIFO), "MPIHEAD");
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(NU_NO_MEMORY, 0, "ERR_NUC_NOFAIL()", "MPIHEAD", 0);
    F_Nofail(NU_Create_Task(&F_HeadTask, "MPIHDTSK", F_HeadTaskBody, 0, nullptr, stack, 2048, 100, 0, NU_PREEMPT,
                            NU_START),
             "MPIHEAD");
    ERR_NOFAIL(HIM_HeadStateCallbackRegister(MPIHEAD_HeadStateCallback, 1), "MPIHEAD");
}

// With the head off line it returns 0 and reports the error through the completion, which then
// runs before this function returns. After a non-zero return the completion is not called from
// here, so the caller still owns its context and must free it.
u16 MPIHEAD_MediaSelect(u8 slot, const char* name, const char* colour, u8 image_mode, void* context,
                        MPIHEAD_SelectDone completion) {
    // Starts as zeros, so a failed information request counts as a head that is off line.
    HIM_HeadInfo info{};
    HIM_HeadInfoGet(&info);
    if (info.online == 0) {
        if (completion != nullptr) completion(MPI_ERR_HEAD_UNAVAILABLE, context, nullptr);
        return 0;
    }
    HimBridge* b = static_cast<HimBridge*>(F_Alloc(sizeof(HimBridge)));
    b->context = context;
    b->done = completion;
    // The slot number is passed on only while MPI_MimidMode is not 0; otherwise the request
    // carries 255 in its place.
    const u32 where = MPI_MimidMode != 0 ? slot : 255;
    const u16 st = F_Head->select(where, name, colour, image_mode, b, F_HimAnswered);
    // Freed here only if the request was refused; once it is accepted, F_HimAnswered frees the
    // bridge.
    if (st != 0) F_Free(b);
    return st;
}

// Without a completion this only copies the slot's data into d. With one it also selects the
// medium, and d is completed later by the head's answer, so d must outlive the request.
u16 MPI_MediaDescriptorGet(u32 media_id, MPI_MediaDescriptor* d, void* context, MPI_Completion completion) {
    if (MPI_Ready == 0) return MPI_ERR_NOT_READY;
    u8 slot = 0;
    u16 st = MPIMEDIA_MediaSlotFind(media_id, &slot);
    if (st == 0) st = MPIMEDIA_MediaSlotInfoGet(slot, d);
    // A slot error is reported by the return value alone; the completion is not called for it.
    if (st != 0 || completion == nullptr) return st;
    SelectContext* c = static_cast<SelectContext*>(F_Alloc(sizeof(SelectContext)));
    *c = SelectContext{context, completion, d};
    st = MPIHEAD_MediaSelect(slot, d->name, d->name2, d->image_mode, c, F_HeadMediaSelectDone);
    if (st != 0) F_Free(c);
    return st;
}

// Offers the named slots to the head one by one until it accepts a selection, and leaves that
// slot's data in out. With search_head 0 it just reads the first slot and returns that status. The
// semaphore and search state are shared, so searches must not overlap.
u16 MPI_MediaDescriptorFindInHead(u8 start, MPI_MediaDescriptor* out, u8 search_head) {
    if (MPI_Ready == 0) return MPI_ERR_NOT_READY;
    if (out == nullptr) return MPI_ERR_CORRUPTED;
    u8 first = 0;
    // 0 begins at slot index 0. Any other start is raised by one and looked up as a media id: 4
    // looks for media 5.
    if (start != 0) {
        const u16 st = MPIMEDIA_MediaSlotFind(static_cast<u32>(start) + 1, &first);
        if (st != 0) return st;
    }
    F_Nofail(NU_Create_Semaphore(&F_SearchSem, "MPIHDSM1", 0, NU_FIFO), "MPIHEAD");
    u16 last = 0;
    bool found = false;
    for (u8 s = first; s < MPI_SLOTS && !found; ++s) {
        const u16 filled = MPIMEDIA_MediaSlotInfoGet(s, out);
        if (search_head == 0) {
            VBS_Printf(MPI_VBS_EXPERT, "Not searching for matching media slots in head\n");
            last = filled;
            found = true;
            break;
        }
        // A blank name is not treated as a failure; the name test below skips such a slot without
        // changing last.
        if (filled != 0 && filled != MPI_ERR_NAME_BLANK) {
            VBS_Printf(MPI_VBS_EXPERT, "MediaSlotInfoGet failed for reason: %u\n", static_cast<unsigned>(filled));
            last = filled;
            continue;
        }
        if (MPI_Slots[s].Name[0] == '\0') {
            VBS_Printf(MPI_VBS_EXPERT, "Ignoring invalid media slot %d\n", static_cast<int>(s));
            continue;
        }
        // Numbered before the request goes out, because the completion can run inside
        // MPIHEAD_MediaSelect when the head is off line. The semaphore is then already released,
        // and the wait below ends at once with that error.
        ++F_SearchSeq;
        F_SearchStatus = 0;
        last = MPIHEAD_MediaSelect(s, out->name, out->name2, out->image_mode, F_SeqContext(F_SearchSeq),
                                   F_HeadMediaSearchDone);
        if (last != 0) continue;
        if (NU_Obtain_Semaphore(&F_SearchSem, MPI_HEAD_WAIT_TICKS) != NU_SUCCESS) {
            ++F_SearchSeq;  // a late answer must not touch the semaphore
            last = MPI_ERR_HEAD_TIMEOUT;
            continue;
        }
        last = F_SearchStatus;
        if (last == 0) found = true;
    }
    // An earlier error outlives skipped slots: if one slot times out and the rest are blank, the
    // time-out is returned. Only when no error is left over, as with all slots blank, does the
    // result become MPI_ERR_NO_MEDIA.
    if (!found && last == 0) last = MPI_ERR_NO_MEDIA;
    // Raised before the deletion, so an answer arriving from now on is dropped without touching
    // the semaphore.
    ++F_SearchSeq;
    F_Nofail(NU_Delete_Semaphore(&F_SearchSem), "MPIHEAD");
    return last;
}

// ---- Properties -----------------------------------------------------------------------

namespace {
// Where a property lives (1: the media record, else the head) and the media's slot.
u16 F_PropertySlot(u32 property, u32 media_id, u8* where, u8* slot) {
    if (MPI_Ready == 0) return MPI_ERR_NOT_READY;
    *where = MPIMEDIA_PropertyWhere(property);
    // A property with no known place is refused before the media is looked up.
    if (*where == 0) return 39451;
    return MPIMEDIA_MediaSlotFind(media_id, slot);
}

// The name, colour and image mode of a media, both texts terminated.
u16 F_MediaSummary(u32 media_id, char (&name)[MPI_NAME_SIZE], char (&colour)[MPI_NAME_SIZE], u8* mode) {
    const u16 st = MPIMEDIA_MediaSlotSummaryGet(media_id, nullptr, sizeof name, name, sizeof colour, colour, mode);
    if (st != 0) return st;
    name[MPI_NAME_SIZE - 1] = colour[MPI_NAME_SIZE - 1] = '\0';
    return 0;
}

// The context of a head property request, its media specifier made; the
// caller frees it when the request does not go out.
u16 F_PropertyContext(const char* name, const char* colour, u8 image_mode, void* context,
                      MPI_PropertyCallback callback, PropertyContext** out) {
    PropertyContext* c = static_cast<PropertyContext*>(F_Alloc(sizeof(PropertyContext)));
    c->context = context;
    c->callback = callback;
    std::memset(c->specifier, 0, sizeof c->specifier);
    *out = c;
    // The context has already been handed out at this point, so the caller can free it even if
    // making the specifier fails.
    return EHI_MediaSpecifierMake(c->specifier, name, colour, image_mode);
}
}  // namespace

// For a property in the media record the callback runs before this function returns, with the same
// status, even when reading the item failed. For the head's properties it runs with the answer.
// Errors in finding the property or the media come back by return value only.
u16 MPI_MediaPropertyRead(u32 property, u32 media_id, char* text, u32 length, void* context,
                          MPI_PropertyCallback callback) {
    u8 where = 0, slot = 0;
    u16 st = F_PropertySlot(property, media_id, &where, &slot);
    if (st != 0) return st;
    if (where == 1) {
        u16 n = 0;
        char value[32] = {};
        st = MPIMEDIA_MediaItemTextGet(property, slot, value, &n);
        // Cuts the value to the caller's buffer: 12345 with a length of 4 becomes 123, and the
        // length reported below is then 3.
        if (text != nullptr && length > 0) std::snprintf(text, length, "%s", value);
        const u32 out = text != nullptr && length > 0 ? static_cast<u32>(std::strlen(text)) : 0;
        if (callback != nullptr) callback(st, context, property, slot, text, out);
        return st;
    }
    char name[MPI_NAME_SIZE] = {}, colour[MPI_NAME_SIZE] = {};
    u8 mode = 0;
    st = F_MediaSummary(media_id, name, colour, &mode);
    if (st != 0) return st;
    return MPIHEAD_PropertyRead(property, slot, name, colour, mode, text, length, context, callback);
}

bool MPI_MediaPropertyKept(u32 property) { return MPIMEDIA_PropertyWhere(property) == 1; }

u16 MPI_MediaPropertyWrite(u32 property, u32 media_id, char* text, u32 length, void* context,
                           MPI_PropertyCallback callback) {
    u8 where = 0, slot = 0;
    u16 st = F_PropertySlot(property, media_id, &where, &slot);
    if (st != 0) return st;
    if (where == 1) {
        char value[64] = {};
        // Takes at most length characters, so the text needs no terminator within them: ABCDEF
        // with length 3 is stored as ABC. Anything beyond 63 characters is cut, and a null text
        // becomes an empty value.
        if (text != nullptr) std::snprintf(value, sizeof value, "%.*s", static_cast<int>(length), text);
        st = MPIMEDIA_MediaItemTextSet(property, slot, value);
        // Passes back the caller's own text, but with the length of the value that was actually
        // handed to the record.
        if (callback != nullptr) callback(st, context, property, slot, text, static_cast<u32>(std::strlen(value)));
        return st;
    }
    char name[MPI_NAME_SIZE] = {}, colour[MPI_NAME_SIZE] = {};
    u8 mode = 0;
    st = F_MediaSummary(media_id, name, colour, &mode);
    if (st != 0) return st;
    return MPIHEAD_PropertyWrite(property, slot, name, colour, mode, text, length, context, callback);
}

u16 MPIHEAD_PropertyRead(u32 property, u8 slot, const char* name, const char* colour, u8 image_mode, char* text,
                         u32 length, void* context, MPI_PropertyCallback callback) {
    if (slot >= MPI_SLOTS) return ERR_ParamErrorCreate(MPI_ERR_MIMID_RANGE, static_cast<u32>(slot));
    PropertyContext* c = nullptr;
    u16 st = F_PropertyContext(name, colour, image_mode, context, callback, &c);
    if (st == 0) st = EHI_PropertyRead(property, slot, c->specifier, text, length, c, F_PropertyReadDone);
    // Covers both a specifier that could not be made and a request that was refused. After an
    // accepted request F_PropertyReadDone frees the context.
    if (st != 0) F_Free(c);
    return st;
}

u16 MPIHEAD_PropertyWrite(u32 property, u8 slot, const char* name, const char* colour, u8 image_mode,
                          const char* text, u32 length, void* context, MPI_PropertyCallback callback) {
    if (slot >= MPI_SLOTS) return ERR_ParamErrorCreate(MPI_ERR_MIMID_RANGE, static_cast<u32>(slot));
    PropertyContext* c = nullptr;
    u16 st = F_PropertyContext(name, colour, image_mode, context, callback, &c);
    if (st == 0) st = EHI_PropertyWrite(property, slot, c->specifier, text, length, c, F_PropertyWriteDone);
    // As with a read, the context is freed here only if the request did not go out; otherwise
    // F_PropertyWriteDone does it.
    if (st != 0) F_Free(c);
    return st;
}

// ---- Data block requests --------------------------------------------------------------

u16 MPIHEAD_DataBlockRead(u8 slot, u8* buffer, u32* size) {
    VBS_Printf(MPI_VBS_EXPERT, "Creating Head media data block section\n");
    Waiter& w = F_Read;
    F_WaiterStart(w, "MPIBLKRD");
    // Destination, capacity and length are set before the request is sent, since the answer can
    // arrive before block_read returns.
    w.destination = buffer;
    w.capacity = size != nullptr ? *size : 0;
    w.length = 0;
    u16 st = F_Head->block_read(slot, F_SeqContext(w.seq), F_BlockReadDone);
    if (st != 0) return st;
    VBS_Printf(MPI_VBS_DEBUG, "Waiting for head data block read to complete\n");
    UNSIGNED got = 0;
    st = F_WaiterWait(w, FLAG_FAILED | FLAG_READ, &got);
    // Cleared whichever way the wait ended, because the buffer belongs to the caller again.
    w.destination = nullptr;
    if (st != 0) return st;
    VBS_Printf(MPI_VBS_DEBUG, "Head data block read completed\n");
    // A failed flag must not come back as success, so a status of 0 is replaced by an error.
    if ((got & FLAG_FAILED) != 0) return w.status != 0 ? w.status : static_cast<u16>(MPI_ERR_HEAD_UNAVAILABLE);
    if ((got & FLAG_READ) != 0) {
        if (size != nullptr) *size = w.length;
        return 0;
    }
    ERR_FatalError(MPI_ERR_INTERNAL, 0, "Unknown event flag detected", "MPIHEAD", __LINE__);
}

// Names the medium to the head by its specifier, sends the section and waits for the result. The
// descriptor needs name, colour, image mode and media_index filled in.
u16 MPIHEAD_DataBlockWrite(const MPI_MediaDescriptor* d, const u8* data, u32 length) {
    Waiter& w = F_Write;
    F_WaiterStart(w, "MPIBLKWR");
    char specifier[129] = {};
    u16 st = EHI_MediaSpecifierMake(specifier, d->name, d->name2, d->image_mode);
    if (st != 0) return st;
    // The request carries a 16-bit length; without this test 65536 would be sent as 0.
    if (length > 0xFFFF) return MPI_ERR_BLOCK_INVALID;
    // Turns the index counted from 1 back into a slot: 1 gives slot 0, and an unset index of 0
    // also gives slot 0 instead of wrapping.
    const u8 slot = static_cast<u8>(d->media_index > 0 ? d->media_index - 1 : 0);
    st = F_Head->block_write(slot, specifier, data, static_cast<u16>(length), F_SeqContext(w.seq),
                                 F_BlockWriteDone);
    if (st != 0) return st;
    VBS_Printf(MPI_VBS_DEBUG, "Waiting for head data block write to complete\n");
    UNSIGNED got = 0;
    st = F_WaiterWait(w, FLAG_FAILED | FLAG_WRITTEN, &got);
    if (st != 0) return st;
    VBS_Printf(MPI_VBS_DEBUG, "Head data block write completed\n");
    if ((got & FLAG_FAILED) != 0) {
        if (w.status != 0) return w.status;
        VBS_Printf(MPI_VBS_EXPERT, "Error waiting for head data block write to complete\n");
        return MPI_ERR_HEAD_UNAVAILABLE;
    }
    if ((got & FLAG_WRITTEN) != 0) return 0;
    ERR_FatalError(MPI_ERR_INTERNAL, 0, "Unknown event flag detected", "MPIHEAD", __LINE__);
}

// Returns the head's answer, and 1 whenever there is none: request refused, failure reported or
// time-out. In doubt MPICORE_WritePiece therefore collects the whole block instead of skipping a
// write that may be needed.
u8 MPIHEAD_DataBlockUpdateRequired(u8 slot) {
    Waiter& w = F_Update;
    F_WaiterStart(w, "MPIBLKUP");
    w.answer = 1;
    const u16 st = F_Head->update_required(slot, F_SeqContext(w.seq), F_UpdateDone);
    if (st != 0) {
        VBS_Printf(MPI_VBS_SERVICE, "Could not query for slot update, Status = %lu\n", static_cast<unsigned long>(st));
        return 1;
    }
    UNSIGNED got = 0;
    if (F_WaiterWait(w, FLAG_FAILED | FLAG_ANSWER, &got) != 0) return 1;
    if ((got & FLAG_ANSWER) != 0) return w.answer;
    return 1;
}
