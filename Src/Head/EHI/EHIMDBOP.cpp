// Media data block and workstation property operations of protocol-0 heads
// and the simulated head, over the head parameters kept in the stored
// parameters. Completions run in the simulated head's deferred call, never in
// the caller's.
#include <cstdint>
#include <cstring>
#include <new>

#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"

namespace {

u8 F_UpdateRequired[EHI_SLOTS];

const EHI_MdbLayout* F_Layout() { return EHI_MdbLayoutSelect(EHI_Core.fw_major * 100u + EHI_Core.fw_minor); }

u16 F_Kind(u16 key, u8* kind) {
    const PRM_ParamDef* def = nullptr;
    const u16 st = PRM_ParamDefGet(key, &def);
    if (st != 0) return st;
    if (def == nullptr) return EHI_ERR_PARAMETER;
    *kind = def->data_type;
    return 0;
}

bool F_Short(u8 kind) { return kind == PRM_TYPE_U16 || kind == PRM_TYPE_S16 || kind == PRM_TYPE_BOOL; }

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

u16 F_ValueWrite(u16 key, u8 per_slot, u16 slot, u32 value) {
    u8 kind = 0;
    const u16 st = F_Kind(key, &kind);
    if (st != 0) return st;
    const u16 v16 = static_cast<u16>(value);
    const void* p = F_Short(kind) ? static_cast<const void*>(&v16) : static_cast<const void*>(&value);
    const u16 n = F_Short(kind) ? 2 : 4;
    return per_slot ? PRM_KeyElementWriteSilent(key, slot, 0, p, n) : PRM_KeyWriteSilent(key, p, n);
}

// ---- Block read (simulated head) ---------------------------------------------------------
struct F_ReadJob {
    u32 slot;
    u8 block[512];
    char specifier[160];
    u16 status;
    u16 length;
};

void F_ReadAnswer(void* data, void* context, void* callback) {
    F_ReadJob* job = static_cast<F_ReadJob*>(data);
    reinterpret_cast<YEH_CbDataBlock>(callback)(job->status, context, job->specifier, job->block, job->length);
    UTL_BufferFree(job);
}

u16 F_ReadBuild(F_ReadJob* job, const EHI_MdbLayout* l) {
    const EHI_MdbItem* items;
    const u32 n = EHI_MdbItemsGet(l, &items);
    u32 values[16] = {};
    for (u32 i = 0; i < n; ++i) {
        const u16 st = F_ValueRead(items[i].key, static_cast<u16>(job->slot), &values[i]);
        if (st != 0) return st;
    }
    u16 entries[112];
    for (u32 i = 0; i < l->entries; ++i) entries[i] = static_cast<u16>(i);
    u32 length = 0;
    u16 st = EHI_MdbBlockBuild(l, values, entries, l->entries, job->block, &length);
    if (st != 0) return st;
    job->length = static_cast<u16>(length);
    char name[EHI_MEDIA_NAME_MAX + 12] = "", colour[EHI_MEDIA_COLOUR_MAX + 12] = "";
    u32 mode = 0;
    st = PRM_KeyRead(4701, static_cast<u16>(job->slot), 0, name);
    if (st == 0) st = PRM_KeyRead(4702, static_cast<u16>(job->slot), 0, colour);
    if (st == 0 && EHI_Core.image_mode_supported) {
        u16 m = 0;
        st = PRM_KeyRead(4725, static_cast<u16>(job->slot), 0, &m);
        mode = m;
    }
    if (st == 0) st = EHI_MediaSpecifierMake(job->specifier, name, colour, mode);
    return st;
}

// ---- Property read ------------------------------------------------------------------------
struct F_PropertyJob {
    u32 property;
    u32 slot;
    char* buffer;
    u32 size;
    u16 status;
};

void F_PropertyAnswer(void* data, void* context, void* callback) {
    F_PropertyJob* job = static_cast<F_PropertyJob*>(data);
    u16 key = 0;
    u8 per_slot = 0, kind = 0;
    u16 st = EHI_PropertyMapFind(job->property, EHI_Core.stroke_in_hdm, &key, &per_slot);
    if (st == 0) st = F_Kind(key, &kind);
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
    reinterpret_cast<YEH_CbProperty>(callback)(st, context, job->property, job->slot, st == 0 ? job->buffer : "");
    UTL_BufferFree(job);
}

}  // namespace

u16 EHIMDB_BlockRead(u32 slot, void* context, YEH_CbDataBlock callback) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    const EHI_MdbLayout* l = F_Layout();
    if (l == nullptr) return EHI_ERR_COMMAND_UNSUPPORTED;
    // Correction entries of a real head are read one by one from it; that
    // path is not part of this firmware yet.
    if (EHI_Core.mode != EHI_MODE_SIMULATE) return EHI_ERR_NOT_SUPPORTED;
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_ReadJob), NU_NO_SUSPEND) != 0) return EHI_ERR_OVERFLOW;
    F_ReadJob* job = new (area) F_ReadJob{};
    job->slot = slot;
    job->status = F_ReadBuild(job, l);
    return EHISIM_Defer(job, context, reinterpret_cast<void*>(callback), F_ReadAnswer);
}

u16 EHIMDB_BlockWrite(u32 slot, const char* specifier, const u8* data, u16 length, void* context,
                      YEH_CbStatus callback) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    const EHI_MdbLayout* l = F_Layout();
    u16 stroke_width = 0;
    if (l != nullptr) {
        const u16 st = EHI_Core.scorr_by_slot ? PRM_KeyRead(4721, static_cast<u16>(slot), 0, &stroke_width)
                                              : PRM_KeyRead(404, 0, 0, &stroke_width);
        if (st != 0) return st;
    }
    EHI_MdbWritePlan plan{};
    u16 st = EHI_MdbBlockCheck(l, data, length, stroke_width, &plan);
    if (st != 0) return st;
    if (EHI_Core.mode != EHI_MODE_SIMULATE) return EHI_ERR_NOT_SUPPORTED;
    char text[160];
    std::strncpy(text, specifier != nullptr ? specifier : "", sizeof text - 1);
    text[sizeof text - 1] = 0;
    char name[EHI_MEDIA_NAME_MAX + 12], colour[EHI_MEDIA_COLOUR_MAX + 12];
    u32 mode = 0;
    st = EHI_MediaSpecifierParse(text, name, colour, &mode);
    if (st != 0) return st;
    st = EHI_MediaSlotMatchOrAdd(name, colour, mode, slot);
    if (st != 0) return st;
    const EHI_MdbItem* items;
    for (u32 i = 0; i < plan.items && data != nullptr; ++i) {
        EHI_MdbItemsGet(l, &items);
        u32 value = EHI_MdbItemValueGet(data, &items[i]);
        u8 kind = 0;
        st = F_Kind(items[i].key, &kind);
        // A 2-byte field of a fixed-point parameter keeps its sign when widened.
        if (st == 0 && items[i].size == 2 && !F_Short(kind))
            value = static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
        if (st == 0) st = F_ValueWrite(items[i].key, 1, static_cast<u16>(slot), value);
        if (st != 0) return st;
    }
    F_UpdateRequired[slot] = 0;
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), nullptr);
}

u16 EHIMDB_UpdateRequired(u32 slot, void* context, YEH_CbFlag callback) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    return EHISIM_Defer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(F_UpdateRequired[slot])), context,
                        reinterpret_cast<void*>(callback), [](void* data, void* c, void* cb) {
                            reinterpret_cast<YEH_CbFlag>(cb)(0, c, static_cast<u8>(reinterpret_cast<std::uintptr_t>(data)));
                        });
}

void EHIMDB_SlotMark(u32 slot, u16 key) {
    if (slot > 15) EHI_Fatal(EHI_ERR_SOFTWARE, "The HDM index is invalid", "EHIMDB", __LINE__);
    (void)key;
    F_UpdateRequired[slot] = 1;
}

u16 EHIMDB_PropertyRead(u32 property, u32 slot, char* buffer, u32 size, void* context, YEH_CbProperty callback) {
    u16 key = 0;
    u8 per_slot = 0;
    if (EHI_PropertyMapFind(property, EHI_Core.stroke_in_hdm, &key, &per_slot) != 0) return EHI_ERR_PARAMETER;
    if (per_slot && slot > 15) return EHI_ERR_PARAMETER;
    if (buffer == nullptr || size == 0) return EHI_ERR_BUFFER_OVERRUN;
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_PropertyJob), NU_NO_SUSPEND) != 0) return EHI_ERR_OVERFLOW;
    F_PropertyJob* job = new (area) F_PropertyJob{property, slot, buffer, size, 0};
    return EHISIM_Defer(job, context, reinterpret_cast<void*>(callback), F_PropertyAnswer);
}

u16 EHIMDB_PropertyWrite(u32 property, u32 slot, const char* text, u32 length, void* context, YEH_CbStatus callback) {
    u16 key = 0;
    u8 per_slot = 0, kind = 0;
    if (EHI_PropertyMapFind(property, EHI_Core.stroke_in_hdm, &key, &per_slot) != 0) {
        VBS_Printf(VBS_CUSTOMER | EHI_SUBSYSTEM_ID, "Property Not found\n");
        return EHI_ERR_PARAMETER;
    }
    if (per_slot && slot > 15) return EHI_ERR_PARAMETER;
    u16 st = F_Kind(key, &kind);
    if (st != 0) return st;
    const u16 copy = per_slot ? static_cast<u16>(slot) : 0;
    if (kind == PRM_TYPE_STRING) {
        char value[PRM_STRING_MAX];
        if (text == nullptr || length >= sizeof value) return EHI_ERR_PARAMETER;
        std::memcpy(value, text, length);
        value[length] = 0;
        st = per_slot ? PRM_KeyElementWriteSilent(key, copy, 0, value, static_cast<u16>(length + 1))
                      : PRM_KeyWriteSilent(key, value, static_cast<u16>(length + 1));
    } else {
        u32 value = 0;
        u16 size = 0;
        st = EHI_PropertyTextParse(kind, text, length, &value, &size);
        if (st == 0) st = F_ValueWrite(key, per_slot, copy, value);
    }
    if (st != 0) return st;
    if (per_slot) F_UpdateRequired[slot] = 1;
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), nullptr);
}
