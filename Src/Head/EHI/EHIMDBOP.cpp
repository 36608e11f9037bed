// Media data block and workstation property operations of protocol-0 heads
// and the simulated head, over the head parameters kept in the stored
// parameters. The simulated head completes in its deferred call, never in the
// caller's; a real head's transfers run request by request in the answers'
// context and complete there.
#include <cstdint>
#include <cstring>
#include <new>

#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"

namespace {

// One flag per slot, set when a per-slot parameter changes and cleared by a successful block
// write. EHIMDB_UpdateRequired reports it.
u8 F_UpdateRequired[EHI_SLOTS];

// Firmware 1.90 is looked up as 190. The result is null for firmware older than the oldest layout.
const EHI_MdbLayout* F_Layout() { return EHI_MdbLayoutSelect(EHI_Core.fw_major * 100u + EHI_Core.fw_minor); }

// Looks up the parameter's data type. A missing definition is an error even if the lookup reports
// success, and kind is then left unset.
u16 F_Kind(u16 key, u8* kind) {
    const PRM_ParamDef* def = nullptr;
    const u16 st = PRM_ParamDefGet(key, &def);
    if (st != 0) return st;
    if (def == nullptr) return EHI_ERR_PARAMETER;
    *kind = def->data_type;
    return 0;
}

// Kinds stored in two bytes. The reads and writes below rely on this to hand over storage of the
// right width.
bool F_Short(u8 kind) { return kind == PRM_TYPE_U16 || kind == PRM_TYPE_S16 || kind == PRM_TYPE_BOOL; }

// Reads a numeric parameter into 32 bits. A signed 16-bit value is extended, so 0xFFFE becomes
// 0xFFFFFFFE and prints as -2. String keys must not come here, because value has room for four
// bytes only.
u16 F_ValueRead(u16 key, u16 copy, u32* value) {
    u8 kind = 0;
    u16 st = F_Kind(key, &kind);
    if (st != 0) return st;
    if (F_Short(kind)) {
        u16 v = 0;
        st = PRM_KeyRead(key, copy, 0, &v);
        *value = kind == PRM_TYPE_S16 ? static_cast<u32>(static_cast<s32>(static_cast<s16>(v))) : v;
        return st;
    }
    return PRM_KeyRead(key, copy, 0, value);
}

// ---- Block read ---------------------------------------------------------------------------
// A real head's correction entries are fetched one request at a time; the
// chain runs in the answers' context and ends in F_ReadFinish.
struct F_ReadJob {
    u32 slot;
    // Larger than the longest layout, which takes 497 bytes.
    u8 block[512];
    char specifier[160];
    u16 status;
    u16 length;
    const EHI_MdbLayout* layout;
    // Matches the table size of both layouts; EHI_MdbEntryCount keeps count within it.
    u16 entries[112];
    u32 count;
    u32 index;
    u8 previous;
    // Starts as the head's addressing mode. F_ReadStep also sets it once a slot-selected table is
    // complete, to mark that only the reselection remains.
    u8 by_slot;
    void* context;
    YEH_CbDataBlock callback;
};

// Delivers a read that needed no head requests. The specifier and block lie inside the job, so it
// is freed only after the callback returns, and the callback must copy whatever it keeps.
void F_ReadAnswer(void* data, void* context, void* callback) {
    F_ReadJob* job = static_cast<F_ReadJob*>(data);
    reinterpret_cast<YEH_CbDataBlock>(callback)(job->status, context, job->specifier, job->block, job->length);
    UTL_BufferFree(job);
}

// Assembles the answer from the stored parameters and the given entries: item values first, then
// the block, then the specifier from name, colour and image mode. The first failure ends it and is
// returned.
u16 F_ReadBuild(F_ReadJob* job, const EHI_MdbLayout* l, const u16* entries, u32 count) {
    const EHI_MdbItem* items;
    const u32 n = EHI_MdbItemsGet(l, &items);
    // Room for the 15 items of the longest list.
    u32 values[16] = {};
    for (u32 i = 0; i < n; ++i) {
        const u16 st = F_ValueRead(items[i].key, static_cast<u16>(job->slot), &values[i]);
        if (st != 0) return st;
    }
    u32 length = 0;
    u16 st = EHI_MdbBlockBuild(l, values, entries, count, job->block, &length);
    if (st != 0) return st;
    job->length = static_cast<u16>(length);
    char name[EHI_MEDIA_NAME_MAX + 12] = "", colour[EHI_MEDIA_COLOUR_MAX + 12] = "";
    u32 mode = 0;
    st = PRM_KeyRead(4701, static_cast<u16>(job->slot), 0, name);
    if (st == 0) st = PRM_KeyRead(4702, static_cast<u16>(job->slot), 0, colour);
    // Without image mode support key 4725 is not read and the specifier is made with mode 0.
    if (st == 0 && EHI_Core.image_mode_supported) {
        u16 m = 0;
        st = PRM_KeyRead(4725, static_cast<u16>(job->slot), 0, &m);
        mode = m;
    }
    if (st == 0) st = EHI_MediaSpecifierMake(job->specifier, name, colour, mode);
    return st;
}

// Uses the slot's own width when corrections are kept by slot, otherwise the single width of the
// whole head.
u16 F_StrokeWidth(u32 slot, u16* width) {
    return EHI_Core.scorr_by_slot ? PRM_KeyRead(4721, static_cast<u16>(slot), 0, width) : PRM_KeyRead(404, 0, 0, width);
}

// End of a real read, good or bad. The block is built only if the requests succeeded; a failure is
// reported with length 0. As in F_ReadAnswer, the job outlives the callback because the callback
// is given pointers into it.
void F_ReadFinish(F_ReadJob* job, u16 status) {
    if (status == 0) status = F_ReadBuild(job, job->layout, job->entries, job->count);
    job->status = status;
    YEH_CbDataBlock cb = job->callback;
    void* context = job->context;
    cb(status, context, job->specifier, job->block, status == 0 ? job->length : 0);
    UTL_BufferFree(job);
}

void F_ReadStep(u16 status, void* c);
// Stores one answered entry and goes on. After a failure the index stays put and F_ReadStep ends
// the read with that status.
void F_ReadEntry(u16 status, void* c, u32 value) {
    F_ReadJob* job = static_cast<F_ReadJob*>(c);
    if (status == 0) job->entries[job->index++] = static_cast<u16>(value);
    F_ReadStep(status, c);
}
// The reselection is part of the read: its status decides whether the block is built.
void F_ReadReselected(u16 status, void* c) { F_ReadFinish(static_cast<F_ReadJob*>(c), status); }

// Next request of a real read: the next entry, then the slot selected before.
void F_ReadStep(u16 status, void* c) {
    F_ReadJob* job = static_cast<F_ReadJob*>(c);
    if (status != 0) return F_ReadFinish(job, status);
    u16 st = 0;
    if (job->index < job->count) {
        const u8 entry = static_cast<u8>(job->index);
        // Heads that address corrections by slot need no selection; the others read from the slot
        // EHIMDB_BlockRead selected beforehand.
        st = job->by_slot ? EHIAP0_CorrectionReadBySlot(static_cast<u8>(job->slot), entry, job, F_ReadEntry)
                          : EHIAP0_CorrectionRead(entry, job, F_ReadEntry);
    } else if (!job->by_slot) {
        job->by_slot = 1;  // the table is complete: only the reselection is left
        st = EHIOP0_SlotSelect(job->previous, job, F_ReadReselected);
    } else {
        // Reached only with by-slot addressing, where no slot was selected and so none has to be
        // restored.
        return F_ReadFinish(job, 0);
    }
    // A refused request is treated as one that brings no answer, so the job ends here.
    if (st != 0) F_ReadFinish(job, st);
}

// ---- Block write to a real head ---------------------------------------------------------
// Name, colour and image mode, then the layout's items, each stored and
// written to the head before the next; then the correction entries and the
// closing write at entry W mod 256.
struct F_WriteJob {
    u32 slot;
    const EHI_MdbLayout* layout;
    EHI_MdbWritePlan plan;
    // A copy of the caller's block, so the caller's data is not needed once the operation has
    // started.
    u8 block[512];
    u16 length;
    u8 has_block;
    char name[EHI_MEDIA_NAME_MAX + 12];
    char colour[EHI_MEDIA_COLOUR_MAX + 12];
    u32 mode;
    u32 step;      // parameters written so far
    u32 entry;     // correction entries written so far
    u16 width;
    u8 phase;      // 0 parameters, 1 select, 2 entries, 3 closing write, 4 reselect, 5 done
    u8 previous;
    void* context;
    YEH_CbStatus callback;
};

// The callback and context are taken out before the job is freed. Unlike a read, the callback gets
// nothing that lies inside the job, so the buffer is already back in the pool when it runs.
void F_WriteFinish(F_WriteJob* job, u16 status) {
    if (status == 0) F_UpdateRequired[job->slot] = 0;
    YEH_CbStatus cb = job->callback;
    void* context = job->context;
    UTL_BufferFree(job);
    cb(status, context);
}

void F_WriteStep(u16 status, void* c);

// Whether step k is the last parameter written: the head stores its block then.
u8 F_Last(const F_WriteJob* job, u32 k) {
    // Steps 0 and 1 are name and colour, step 2 the image mode, and items start at step 3. With 15
    // items the last step is 2 + 15 = 17; without a block it is 2 or 1, depending on image mode
    // support.
    const u32 last = job->has_block && job->plan.items != 0 ? 2 + job->plan.items
                                                              : (EHI_Core.image_mode_supported ? 2u : 1u);
    return k == last ? 1 : 0;
}

// One parameter of the slot through the pending completion: a real head has
// it written to its memory (and its block stored with the last one); the
// simulated head completes in its deferred call.
u16 F_Put(F_WriteJob* job, u32 k, u16 key, const void* value, u16 size) {
    const u16 slot = static_cast<u16>(job->slot);
    if (EHI_Core.mode == EHI_MODE_SIMULATE) return EHIPRM_SimWriteNotify(key, 1, slot, value, size, F_WriteStep, job);
    // The value is stored first; if that fails, nothing is sent to the head.
    const u16 st = PRM_KeyElementWriteNoCheck(key, slot, 0, value, size);
    return st != 0 ? st : EHIPRM_HeadWriteNotify(key, value, size, slot, F_Last(job, k), F_WriteStep, job);
}

// The next parameter of the list, stored and sent to the head; false when none is left.
bool F_WriteParameter(F_WriteJob* job, u16* status) {
    const u32 fixed = EHI_Core.image_mode_supported ? 3 : 2;
    for (;;) {
        // The step advances before the write goes out, so the completion finds the next parameter
        // when it enters here again.
        const u32 k = job->step++;
        if (k < 2) {
            const char* text = k == 0 ? job->name : job->colour;
            const u16 key = k == 0 ? 4701 : 4702;
            *status = F_Put(job, k, key, text, static_cast<u16>(std::strlen(text) + 1));
            return true;
        }
        if (k == 2 && fixed == 3) {
            const u16 m = static_cast<u16>(job->mode);
            *status = F_Put(job, k, 4725, &m, 2);
            return true;
        }
        // Without image mode support step 2 is passed over rather than renumbered, which keeps
        // items at step 3 and F_Last correct.
        if (k == 2) continue;
        const u32 i = k - 3;
        if (!job->has_block || i >= job->plan.items) return false;
        const EHI_MdbItem* items;
        EHI_MdbItemsGet(job->layout, &items);
        u32 value = EHI_MdbItemValueGet(job->block, &items[i]);
        u8 kind = 0;
        *status = F_Kind(items[i].key, &kind);
        // True with an error status: false is kept for the end of the list, and the caller looks
        // at the status.
        if (*status != 0) return true;
        // A two-byte field meant for a four-byte parameter is sign-extended here, so FF FE is
        // written as -2 and not 65534. Two-byte parameters need no such step, as only their low 16
        // bits are used.
        if (items[i].size == 2 && !F_Short(kind)) value = static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
        const u16 v16 = static_cast<u16>(value);
        // A short parameter is passed through its own 16-bit variable, since the first two bytes
        // of the 32-bit one would depend on the processor's byte order.
        const void* p = F_Short(kind) ? static_cast<const void*>(&v16) : static_cast<const void*>(&value);
        const u16 n = F_Short(kind) ? 2 : 4;
        *status = F_Put(job, k, items[i].key, p, n);
        return true;
    }
}

// Completion of every request in a block write, and the step that starts the next one. With
// by-slot addressing the phases run 0, 2, 3, 5; otherwise 0, 1, 2, 3, 4, 5. The phase is advanced
// before a request is made, so its completion lands in the following phase.
void F_WriteStep(u16 status, void* c) {
    F_WriteJob* job = static_cast<F_WriteJob*>(c);
    if (status != 0) return F_WriteFinish(job, status);
    u16 st = 0;
    const u8 slot = static_cast<u8>(job->slot);
    switch (job->phase) {
        case 0:
            if (F_WriteParameter(job, &st)) break;
            // Without a block the name, colour and image mode were all there was to write.
            if (!job->has_block) return F_WriteFinish(job, 0);
            F_UpdateRequired[job->slot] = 0;
            if (EHI_Core.mode == EHI_MODE_SIMULATE) return F_WriteFinish(job, 0);  // no correction table to write
            // By-slot correction writes carry the slot number, so the selection is skipped.
            job->phase = EHI_Core.scorr_by_slot ? 2 : 1;
            return F_WriteStep(0, job);
        case 1:
            job->phase = 2;
            st = EHIOP0_SlotSelect(slot, job, F_WriteStep);
            break;
        case 2:
            if (job->entry < job->plan.entries) {
                const u8 e = static_cast<u8>(job->entry);
                // Yields 0 when the block had no table, which overwrites the head's entries with
                // zeros.
                const u16 v = EHI_MdbEntryValueGet(job->layout, job->block, &job->plan, job->entry);
                ++job->entry;
                st = EHI_Core.scorr_by_slot ? EHIAP0_CorrectionWriteBySlot(slot, e, v, job, F_WriteStep)
                                            : EHIAP0_CorrectionWrite(e, v, job, F_WriteStep);
                break;
            }
            job->phase = 3;
            [[fallthrough]];
        case 3: {
            job->phase = EHI_Core.scorr_by_slot ? 5 : 4;
            // The entry number is a single byte: width 100 closes at entry 100, width 300 at entry
            // 44.
            const u8 e = static_cast<u8>(job->width % 256u);
            st = EHI_Core.scorr_by_slot ? EHIAP0_CorrectionWriteBySlot(slot, e, 0, job, F_WriteStep)
                                        : EHIAP0_CorrectionWrite(e, 0, job, F_WriteStep);
            break;
        }
        case 4:
            job->phase = 5;
            // Returns the head to the slot that was current when the write began.
            st = EHIOP0_SlotSelect(job->previous, job, F_WriteStep);
            break;
        default: return F_WriteFinish(job, 0);
    }
    // This frees the job, so nothing may use it afterwards.
    if (st != 0) F_WriteFinish(job, st);
}

// ---- Property read ------------------------------------------------------------------------
struct F_PropertyJob {
    u32 property;
    u32 slot;
    // The caller's own buffer, filled in the deferred call; it must stay valid until the callback
    // has run.
    char* buffer;
    u32 size;
    u16 status;
};

// Does the actual read in the deferred call, so the text shows the parameter as it is then, not as
// it was when the read was requested. The map is searched again because the job holds only the
// property number.
void F_PropertyAnswer(void* data, void* context, void* callback) {
    F_PropertyJob* job = static_cast<F_PropertyJob*>(data);
    u16 key = 0;
    u8 per_slot = 0, kind = 0;
    u16 st = EHI_PropertyMapFind(job->property, EHI_Core.stroke_in_hdm, &key, &per_slot);
    if (st == 0) st = F_Kind(key, &kind);
    // Parameters of the whole head have a single copy, number 0.
    const u16 copy = per_slot ? static_cast<u16>(job->slot) : 0;
    if (st == 0 && kind == PRM_TYPE_STRING) {
        char text[PRM_STRING_MAX + 1] = "";
        st = PRM_KeyRead(key, copy, 0, text);
        // Never more than the caller's buffer holds.
        if (st == 0 && std::strlen(text) + 1 > job->size) st = EHI_ERR_BUFFER_OVERRUN;
        if (st == 0) std::strcpy(job->buffer, text);
    } else if (st == 0) {
        u32 value = 0;
        st = F_ValueRead(key, copy, &value);
        if (st == 0) st = EHI_PropertyTextFormat(kind, value, job->buffer, job->size);
    }
    // On failure the callback gets an empty text with length 0 instead of the buffer, whose
    // contents may not be set.
    reinterpret_cast<YEH_CbProperty>(callback)(st, context, job->property, job->slot, st == 0 ? job->buffer : "",
                                               st == 0 ? static_cast<u32>(std::strlen(job->buffer)) : 0);
    UTL_BufferFree(job);
}

// Starts a write, with or without a block. Everything needed later is copied into the job, and the
// rest runs from F_WriteStep. A nonzero return means that the callback will not be called for this
// write.
u16 F_ChainWrite(u32 slot, const EHI_MdbLayout* l, const EHI_MdbWritePlan& plan, u16 width, const char* specifier,
                 const u8* data, u16 length, void* context, YEH_CbStatus callback) {
    // The simulated head has no link, so the online check applies to real heads only.
    u16 st = EHI_Core.mode == EHI_MODE_SIMULATE ? 0 : EHI_OnlineProtocol0Check();
    if (st != 0) return st;
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_WriteJob), NU_NO_SUSPEND) != 0) return EHI_ERR_OVERFLOW;
    // The braces clear the job, which starts step, entry and phase at 0.
    F_WriteJob* job = new (area) F_WriteJob{};
    char text[160];
    // A null specifier is parsed as an empty text, and a longer one is cut at 159 characters.
    // strncpy does not terminate a cut text, hence the next line.
    std::strncpy(text, specifier != nullptr ? specifier : "", sizeof text - 1);
    text[sizeof text - 1] = 0;
    st = EHI_MediaSpecifierParse(text, job->name, job->colour, &job->mode);
    // The length has to be checked before the block is copied into its fixed array.
    if (st != 0 || (data != nullptr && length > sizeof job->block)) {
        UTL_BufferFree(job);
        return st != 0 ? st : static_cast<u16>(EHI_ERR_PARAMETER);
    }
    job->slot = slot;
    job->layout = l;
    job->plan = plan;
    job->width = width;
    job->has_block = data != nullptr;
    if (data != nullptr) std::memcpy(job->block, data, length);
    job->length = length;
    EHI_CurrentMedia current;
    EHI_CurrentMediaGet(&current);
    // Noted before anything is sent, for the reselection in phase 4.
    job->previous = current.slot;
    job->context = context;
    job->callback = callback;
    // The first write goes out from the caller; a refusal there is returned, not called back.
    st = 0;
    // Step 0 is the name, so there is a first parameter to write; false here would mean a broken
    // step count.
    if (!F_WriteParameter(job, &st)) st = EHI_ERR_SOFTWARE;
    if (st != 0) UTL_BufferFree(job);
    return st;
}

struct F_PropertyWriteJob {
    void* context;
    YEH_CbPropertyWrite callback;
    u32 property, slot;
    // Only the pointer is kept, and it is handed back to the callback, so the caller's text must
    // last until then.
    const char* text;
    u32 length;
};
// Works from a copy so that the job is already released when the callback runs. The callback may
// be null.
void F_PropertyWritten(u16 status, void* c) {
    F_PropertyWriteJob* job = static_cast<F_PropertyWriteJob*>(c);
    const F_PropertyWriteJob copy = *job;
    UTL_BufferFree(job);
    if (copy.callback != nullptr) copy.callback(status, copy.context, copy.property, copy.slot, copy.text, copy.length);
}

}  // namespace

// Takes one of three routes: a simulated head, a by-slot head with no entries to fetch, or a chain
// of requests to a real head. The first two build the block at once and deliver it in the deferred
// call. Errors found before that are returned.
u16 EHIMDB_BlockRead(u32 slot, void* context, YEH_CbDataBlock callback) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    const EHI_MdbLayout* l = F_Layout();
    if (l == nullptr) return EHI_ERR_COMMAND_UNSUPPORTED;
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_ReadJob), NU_NO_SUSPEND) != 0) return EHI_ERR_OVERFLOW;
    F_ReadJob* job = new (area) F_ReadJob{};
    job->slot = slot;
    job->layout = l;
    if (EHI_Core.mode == EHI_MODE_SIMULATE) {
        // The simulated table counts 0, 1, 2 up to 111 and is full whatever the stroke width, so a
        // layout 6 block is 487 bytes long.
        for (u32 i = 0; i < l->entries; ++i) job->entries[i] = static_cast<u16>(i);
        // A failed build is not returned but kept in the job and reported to the callback.
        job->status = F_ReadBuild(job, l, job->entries, l->entries);
        return EHISIM_DeferRecord(job, context, reinterpret_cast<void*>(callback), F_ReadAnswer);
    }
    u16 width = 0;
    u16 st = EHI_OnlineProtocol0Check();
    if (st == 0) st = F_StrokeWidth(slot, &width);
    if (st != 0) {
        UTL_BufferFree(job);
        return st;
    }
    job->count = EHI_MdbEntryCount(l, width);
    job->by_slot = EHI_Core.scorr_by_slot;
    EHI_CurrentMedia current;
    EHI_CurrentMediaGet(&current);
    job->previous = current.slot;
    job->context = context;
    job->callback = callback;
    // A by-slot chain opens by asking for entry 0, which must not happen when there are none.
    // Without by-slot addressing a count of 0 still goes through selection and reselection.
    if (job->count == 0 && job->by_slot) {
        // No entries to fetch: the block is made of the stored parameters alone.
        job->status = F_ReadBuild(job, l, job->entries, 0);
        return EHISIM_DeferRecord(job, context, reinterpret_cast<void*>(callback), F_ReadAnswer);
    }
    // The first request goes out from the caller, so that a refusal is returned.
    st = job->by_slot ? EHIAP0_CorrectionReadBySlot(static_cast<u8>(slot), 0, job, F_ReadEntry)
                      : EHIOP0_SlotSelect(slot, job, F_ReadStep);
    // After a refusal no answer will use the job, so it is released here and the callback is not
    // called.
    if (st != 0) UTL_BufferFree(job);
    return st;
}

// The block is checked against the layout and the stroke width stored now, before any parameter is
// touched, so a malformed block changes nothing.
u16 EHIMDB_BlockWrite(u32 slot, const char* specifier, const u8* data, u16 length, void* context,
                      YEH_CbStatus callback) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    const EHI_MdbLayout* l = F_Layout();
    u16 stroke_width = 0;
    // Without a layout the width is not needed: EHI_MdbBlockCheck then refuses the write.
    if (l != nullptr) {
        const u16 st = EHI_Core.scorr_by_slot ? PRM_KeyRead(4721, static_cast<u16>(slot), 0, &stroke_width)
                                              : PRM_KeyRead(404, 0, 0, &stroke_width);
        if (st != 0) return st;
    }
    EHI_MdbWritePlan plan{};
    u16 st = EHI_MdbBlockCheck(l, data, length, stroke_width, &plan);
    if (st != 0) return st;
    return F_ChainWrite(slot, l, plan, stroke_width, specifier, data, length, context, callback);
}

u16 EHIMDB_UpdateRequired(u32 slot, void* context, YEH_CbFlag callback) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    // The flag travels in the data pointer itself, so no buffer is needed, and the callback sees
    // its value at the time of this call.
    return EHISIM_Defer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(F_UpdateRequired[slot])), context,
                        reinterpret_cast<void*>(callback), [](void* data, void* c, void* cb) {
                            reinterpret_cast<YEH_CbFlag>(cb)(0, c, static_cast<u8>(reinterpret_cast<std::uintptr_t>(data)));
                        });
}

void EHIMDB_SlotMark(u32 slot, u16 key) {
    // A bad slot is fatal here rather than returned, as the function has no status and the slot
    // indexes the array below.
    if (slot > 15) EHI_Fatal(EHI_ERR_SOFTWARE, "The HDM index is invalid", "EHIMDB", __LINE__);
    F_UpdateRequired[slot] = 1;
    // A change of one of these three keys also makes the slot's stroke calibration stale.
    if (key == 4703 || key == 4704 || key == 4709) EHIOP0_StrokeDirtySet(slot);
}

u16 EHIMDB_PropertyRead(u32 property, u32 slot, const char* specifier, char* buffer, u32 size, void* context,
                        YEH_CbProperty callback) {
    u16 key = 0;
    u8 per_slot = 0;
    // Checked now so that an unknown property is returned at once; per_slot also decides whether
    // the slot matters.
    if (EHI_PropertyMapFind(property, EHI_Core.stroke_in_hdm, &key, &per_slot) != 0) return EHI_ERR_PARAMETER;
    // The specifier can decide the slot, so the range check has to follow this line.
    slot = EHI_PropertySlotResolve(specifier, slot);
    if (per_slot && slot > 15) return EHI_ERR_PARAMETER;
    if (buffer == nullptr || size == 0) return EHI_ERR_BUFFER_OVERRUN;
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_PropertyJob), NU_NO_SUSPEND) != 0) return EHI_ERR_OVERFLOW;
    F_PropertyJob* job = new (area) F_PropertyJob{property, slot, buffer, size, 0};
    // From here the job belongs to the deferral, which releases it if it refuses; freeing it here
    // as well would release it twice.
    return EHISIM_DeferRecord(job, context, reinterpret_cast<void*>(callback), F_PropertyAnswer);
}

// Converts the text to the parameter's own type, stores it and lets the head's completion report
// through F_PropertyWritten. Errors found up to the posting are returned, and the callback is then
// not called.
u16 EHIMDB_PropertyWrite(u32 property, u32 slot, const char* specifier, const char* text, u32 length, void* context,
                         YEH_CbPropertyWrite callback) {
    u16 key = 0;
    u8 per_slot = 0, kind = 0;
    if (EHI_PropertyMapFind(property, EHI_Core.stroke_in_hdm, &key, &per_slot) != 0) {
        VBS_Printf(VBS_CUSTOMER | EHI_SUBSYSTEM_ID, "Property Not found\n");
        return EHI_ERR_PARAMETER;
    }
    slot = EHI_PropertySlotResolve(specifier, slot);
    if (per_slot && slot > 15) return EHI_ERR_PARAMETER;
    u16 st = F_Kind(key, &kind);
    if (st != 0) return st;
    const u16 copy = per_slot ? static_cast<u16>(slot) : 0;
    const bool real = EHI_Core.mode != EHI_MODE_SIMULATE;
    char textual[PRM_STRING_MAX];
    u32 value = 0;
    u16 size = 0;
    if (kind == PRM_TYPE_STRING) {
        // The length must stay below the array size to leave room for the terminator added below.
        if (text == nullptr || length >= sizeof textual) return EHI_ERR_PARAMETER;
        std::memcpy(textual, text, length);
        textual[length] = 0;
        size = static_cast<u16>(length + 1);
    } else {
        // All conversion is done before the buffer is taken, so these early returns have nothing
        // to release.
        st = EHI_PropertyTextParse(kind, text, length, &value, &size);
        if (st != 0) return st;
    }
    // The callback waits for the change to have been handled (a real head: stored).
    if (real) {
        st = EHI_OnlineProtocol0Check();
        if (st != 0) return st;
    }
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_PropertyWriteJob), NU_NO_SUSPEND) != 0) return EHI_ERR_OVERFLOW;
    F_PropertyWriteJob* job = new (area) F_PropertyWriteJob{context, callback, property, slot, text, length};
    const u16 v16 = static_cast<u16>(value);
    // Picks storage whose width matches the kind, as n does below: the text, the 16-bit copy or
    // the full value.
    const void* p = kind == PRM_TYPE_STRING ? static_cast<const void*>(textual)
                    : F_Short(kind)        ? static_cast<const void*>(&v16)
                                           : static_cast<const void*>(&value);
    const u16 n = kind == PRM_TYPE_STRING ? size : (F_Short(kind) ? 2 : 4);
    if (real) {
        // For a real head the value is stored first and then sent, with the last flag set because
        // this single parameter is the whole change.
        st = per_slot ? PRM_KeyElementWriteNoCheck(key, copy, 0, p, n) : PRM_KeyWriteNoCheck(key, p, n);
        if (st == 0) st = EHIPRM_HeadWriteNotify(key, p, n, copy, 1, F_PropertyWritten, job);
    } else {
        st = EHIPRM_SimWriteNotify(key, per_slot, copy, p, n, F_PropertyWritten, job);
    }
    if (st != 0) {
        UTL_BufferFree(job);
        return st;
    }
    // Set only once the write is accepted. A property of the whole head, such as 36 mapped to key
    // 404, marks no slot.
    if (per_slot) F_UpdateRequired[slot] = 1;
    return 0;
}
