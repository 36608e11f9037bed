// Head operations on a protocol-0 head. Head types 0 and 1 keep no imaging
// parameters, so the firmware holds them (the emulated parameter table) and
// sends them in the few commands those heads know; types 2, 3 and 5 take
// parameter reads and writes. Long operations (write laser on, stroke
// calibration, focus learn and adjust) complete to the caller at once and
// report their result later through the handlers.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"

namespace {

// Slot-indexed arrays in F_State have this many entries. Slot numbers coming from outside are
// either refused at this limit (F_MediaPost, EHIOP0_StrokeDirtySet) or reduced modulo it before
// they index anything.
constexpr u32 F_SLOTS = 16;

// Working state shared by the operations below. The member initialisers are the defaults:
// EHI_ProtocolZeroDefaults assigns a fresh F_State, so a new field needs an initialiser to be
// reset properly. F_Table holds pointers to some of these fields, so a field's width must stay in
// step with the kind of its row.
struct F_State {
    // In milliwatts: F_WriteLaserAnswer divides by 1000 to print watts, so the default 10000 means
    // 10.00 W.
    u32 laser_power = 10000;
    // The defaults of thickness, reflectivity and depth (305, 160, 0) are repeated in
    // F_ConfigSelectAnswer, which restores them after a refused selection; change both together.
    u16 thickness = 305;
    u16 invert = 0, overlap = 0, orthog = 0;
    u16 lens = 0;
    u16 duplicate = 1;
    u16 total_swaths = 300;
    u16 learn_swaths = 1;
    u16 reflectivity = 160;
    u16 depth = 0;
    u32 drum_diameter = 286000;
    u32 drum_speed = 150000;
    u32 sensitivity = 170000;
    // Result of the last run of each long operation: a busy status from the moment the head
    // command is accepted, then the final status from the answer. The state calls report these
    // values.
    u16 write_laser = 0, stroke_cal = 0, focus = 0;
    u16 wl_timeout = 120, focus_timeout = 120, stroke_timeout = 180;
    u16 stroke_width = 0, stroke_offset = 0;
    // Set by a parameter write that touches thickness, reflectivity or depth, and cleared once a
    // slot selection succeeds. While it is set, selecting the current media again is not skipped.
    u8 media_changed = 0;
    // Set by a write to one of the plot setup values; cleared when the head accepts the plot
    // setup, so a failed one is sent again by the next configuration.
    u8 plot_changed = 0;
    // Clock reading at the last successful stroke calibration of the slot. Zero means there is
    // none, which makes a calibration required unless the check is switched off.
    u32 cal_time[F_SLOTS] = {};
    u8 dirty[F_SLOTS] = {};
    // Laser power the slot was calibrated with; a different current power makes the calibration
    // out of date.
    u32 cal_power[F_SLOTS] = {};
    // Drum diameter, drum speed and sensitivity, in that order, of the slot's last successful
    // calibration that sent changed conditions to the head.
    u32 cond[F_SLOTS][3] = {};
    u8 update_required[F_SLOTS] = {};
};
F_State F_S;

// Returns zeroed memory, and callers rely on that: a stroke calibration leaves F_Ctx::b at 0
// unless it sends conditions. Failure goes to EHI_Fatal rather than to the caller, so no caller
// tests the result.
void* F_Alloc(u32 size) {
    void* p = nullptr;
    if (UTL_BufferAlloc(&p, size, NU_SUSPEND) != 0 || p == nullptr)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIAP0 memory", "EHIOP0", __LINE__);
    std::memset(p, 0, size);
    return p;
}
void F_Free(void* p) {
    if (UTL_BufferFree(p) != 0) EHI_Fatal(EHI_ERR_SOFTWARE, "EHIAP0 memory release", "EHIOP0", __LINE__);
}

// True for head types 0 and 1, the ones whose parameters are emulated here. Most operations branch
// on this.
bool F_Old() { return EHI_Core.type <= 1; }
// Slot of the media selected at the moment of the call. Deferred work that calls this sees a
// selection made in the meantime.
u8 F_Slot() {
    EHI_CurrentMedia m{};
    EHI_CurrentMediaGet(&m);
    return m.slot;
}
// Payload length without the packet's first two bytes. A null or too short packet counts as 0, so
// a parser's minimum length check also covers a missing packet. A 14-byte packet gives 12.
u16 F_P0Len(const EHI_HeadPacket* r) {
    const u16 n = r != nullptr ? EHI_PacketLengthGet(r) : 0;
    return n >= 2 ? static_cast<u16>(n - 2) : 0;
}
// Offsets for these three readers count from the payload start, two bytes into the packet. They
// check no length themselves, so callers compare F_P0Len first.
u8 F_B(const EHI_HeadPacket* r, u32 at) { return EHI_PacketByteGet(r, 2 + at); }
u16 F_W(const EHI_HeadPacket* r, u32 at) { return EHI_PacketU16Get(r, 2 + at); }
u32 F_L(const EHI_HeadPacket* r, u32 at) { return EHI_PacketU32Get(r, 2 + at); }

// A null callback is allowed here: the status is then dropped.
void F_Status(void* callback, u16 status, void* context) {
    if (callback != nullptr) reinterpret_cast<YEH_CbStatus>(callback)(status, context);
}
// Queues the immediate completion of a call that has been accepted, with no answer function of its
// own. The real result of a long operation travels separately.
u16 F_Local(void* context, void* callback) { return EHISIM_Defer(nullptr, context, callback, nullptr); }
// The data pointer is not an address here: it carries the status number itself, so nothing has to
// be allocated or freed.
void F_StatusAnswer(void* data, void* context, void* callback) {
    F_Status(callback, static_cast<u16>(reinterpret_cast<UNSIGNED>(data)), context);
}
// The status is taken when this is called, not when the callback runs. A state query therefore
// reports the state at the time of the question, even if an operation ends before the answer is
// delivered.
u16 F_LocalStatus(u16 status, void* context, void* callback) {
    return EHISIM_Defer(reinterpret_cast<void*>(static_cast<UNSIGNED>(status)), context, callback, F_StatusAnswer);
}

// ---- Emulated head parameters (head types 0 and 1) ----------------------------------------

enum F_Kind : u8 { K_U16 = 0, K_S16 = 1, K_U32 = 2, K_S32 = 3, K_W4 = 4, K_FIX = 5, K_W6 = 6 };
// Fetches a parameter value from where it is kept and returns the status of that fetch; the value
// is widened to 32 bits whatever its kind.
typedef u16 (*F_Reader)(u16 key, u32* value);

// Describes one parameter. A null target means it can't be written through the emulation. For
// reading, the reader comes first, then the source, which must point to a 16-bit variable; with
// neither, the read is refused. The changed flag, if given, is raised by an emulated write.
struct F_Row {
    u8 kind;
    u8* changed;
    void* target;
    F_Reader reader;
    u16 key;
    const void* source;
};

// Reads a key that is kept per media slot, for the slot selected now. The value starts at 0, so
// the caller gets a defined number even if the read leaves it untouched.
u16 F_ReadSlot(u16 key, u32* value) {
    u32 v = 0;
    const u16 st = PRM_KeyRead(key, F_Slot(), 0, &v);
    *value = v;
    return st;
}
// Reads with slot 0 whatever media is selected, for keys that don't depend on the media.
u16 F_ReadPlain(u16 key, u32* value) {
    u32 v = 0;
    const u16 st = PRM_KeyRead(key, 0, 0, &v);
    *value = v;
    return st;
}
// Stroke values have two homes. With stroke_in_hdm set they are read per slot, 404 becoming 4721
// and 405 becoming 4722; otherwise the head-wide key itself is read. F_EmulatedWrite stores to the
// head-wide keys only in the second case.
u16 F_ReadStroke(u16 key, u32* value) {
    if (EHI_Core.stroke_in_hdm) return F_ReadSlot(key == 404 ? 4721 : 4722, value);
    return F_ReadPlain(key, value);
}
u16 F_ReadWritePower(u16, u32* value) {
    s32 v = 0;
    const u16 st = EHI_WritePowerGet(&v);
    *value = static_cast<u32>(v);
    return st;
}
// Turns the stored focus mode into a flag: modes 0 and 4 give 1, another mode such as 3 gives 0. A
// failed read gives 0 together with its status.
u16 F_ReadFocusLearn(u16, u32* value) {
    u16 fmode = 0;
    const u16 st = PRM_KeyRead(4705, F_Slot(), 0, &fmode);
    *value = st == 0 && (fmode == 0 || fmode == 4) ? 1 : 0;
    return st;
}

// Indexed by parameter id, so the row order is the interface and rows can't be moved or dropped.
// Rows without target, reader and source still matter: their kind fixes the size accepted for that
// id on the other head types. Reading and writing may use different places: a write to id 5 lands
// in F_S.drum_speed, while an emulated read fetches key 4708.
const F_Row F_Table[41] = {
    {K_U16, nullptr, &F_S.stroke_width, F_ReadStroke, 404, nullptr},      // 0 Stroke Width
    {K_U16, nullptr, &F_S.stroke_offset, F_ReadStroke, 405, nullptr},     // 1 Stroke Offset
    {K_U16, nullptr, nullptr, F_ReadPlain, 4805, nullptr},                // 2 Image DPI
    {K_U16, &F_S.media_changed, &F_S.thickness, nullptr, 0, nullptr},     // 3 Media Thickness
    {K_FIX, nullptr, &F_S.drum_diameter, nullptr, 0, nullptr},            // 4 Drum Diameter
    {K_FIX, nullptr, &F_S.drum_speed, F_ReadSlot, 4708, nullptr},         // 5 Drum Speed
    {K_FIX, nullptr, &F_S.laser_power, F_ReadWritePower, 0, nullptr},     // 6 Laser Power
    {K_FIX, nullptr, nullptr, F_ReadSlot, 4706, nullptr},                 // 7 Surface Velocity
    {K_FIX, nullptr, &F_S.sensitivity, F_ReadSlot, 4714, nullptr},        // 8 Sensitivity
    {K_FIX, nullptr, nullptr, F_ReadSlot, 4715, nullptr},                 // 9 Sensitivity Adjust
    {K_U16, &F_S.media_changed, &F_S.reflectivity, F_ReadSlot, 4718, nullptr},  // 10
    {K_S16, &F_S.media_changed, &F_S.depth, F_ReadSlot, 4719, nullptr},   // 11 Surface Depth
    {K_U16, &F_S.plot_changed, &F_S.overlap, nullptr, 0, nullptr},        // 12
    {K_U16, &F_S.plot_changed, &F_S.orthog, nullptr, 0, nullptr},         // 13
    {K_U16, &F_S.plot_changed, &F_S.invert, nullptr, 0, nullptr},         // 14
    {K_U16, &F_S.plot_changed, &F_S.duplicate, nullptr, 0, nullptr},      // 15
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 16
    {K_U16, &F_S.plot_changed, &F_S.learn_swaths, nullptr, 0, nullptr},   // 17
    {K_U16, &F_S.plot_changed, &F_S.total_swaths, nullptr, 0, nullptr},   // 18
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 19
    {K_U32, nullptr, nullptr, nullptr, 0, nullptr},                       // 20
    {K_U32, nullptr, nullptr, nullptr, 0, nullptr},                       // 21
    {K_U32, nullptr, nullptr, nullptr, 0, nullptr},                       // 22
    {K_U32, nullptr, nullptr, nullptr, 0, nullptr},                       // 23
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 24
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 25
    {K_U16, nullptr, nullptr, nullptr, 0, &F_S.wl_timeout},               // 26
    {K_U16, nullptr, nullptr, nullptr, 0, &F_S.stroke_timeout},           // 27
    {K_U16, nullptr, nullptr, nullptr, 0, &F_S.focus_timeout},            // 28
    {K_U16, nullptr, nullptr, nullptr, 0, &F_S.lens},                     // 29
    {K_S32, nullptr, nullptr, F_ReadPlain, 4803, nullptr},                // 30
    {K_U16, nullptr, nullptr, F_ReadPlain, 4820, nullptr},                // 31
    {K_U16, nullptr, nullptr, F_ReadPlain, 4821, nullptr},                // 32
    {K_U16, nullptr, nullptr, F_ReadPlain, 464, nullptr},                 // 33
    {K_U16, nullptr, nullptr, F_ReadFocusLearn, 4705, nullptr},           // 34
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 35
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 36
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 37
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 38
    {K_U32, nullptr, nullptr, nullptr, 0, nullptr},                       // 39
    {K_U16, nullptr, nullptr, nullptr, 0, nullptr},                       // 40
};

// Size in bytes that a caller must give for the row: 4 for K_U32, K_S32 and K_FIX, 2 for the other
// kinds, K_W4 and K_W6 included. A kind beyond the enum is a broken table and goes to EHI_Fatal.
u32 F_Width(const F_Row& row) {
    if (row.kind > 6) EHI_Fatal(EHI_ERR_SOFTWARE, "The parameter type is invalid", "EHIOP0", __LINE__);
    return row.kind == K_U32 || row.kind == K_S32 || row.kind == K_FIX ? 4 : 2;
}

// The row must have a target, which callers check, and the variable behind it must be as wide as
// F_Width says, or the write would spill into the next field. Signed 16-bit values keep their bit
// pattern: -5 is stored as 0xFFFB.
void F_Store(const F_Row& row, u32 value) {
    if (F_Width(row) == 4) *static_cast<u32*>(row.target) = value;
    else *static_cast<u16*>(row.target) = static_cast<u16>(value);
}

// Writes a parameter for head types 0 and 1. The size must match exactly, so id 4 (K_FIX) with
// size 2 is refused, and so is id 26, which can only be read. For ids 0 and 1 the store may come
// first and can veto the change.
u16 F_EmulatedWrite(u32 id, u32 value, u32 size) {
    if (id > 40) return EHI_ERR_PARAMETER;
    const F_Row& row = F_Table[id];
    if (size != F_Width(row) || row.target == nullptr) return EHI_ERR_PARAMETER;
    if (id <= 1 && !EHI_Core.stroke_in_hdm) {
        // The head-wide stroke parameter is the store's: a value it refuses
        // is the answer, and the emulation keeps what it had.
        const u16 v = static_cast<u16>(value);
        const u16 st = PRM_KeyWriteSilent(id == 0 ? 404 : 405, &v, 2);
        if (st != 0) return st;
    }
    F_Store(row, value);
    // Raised even when the new value equals the old one; the next configuration then sends the
    // group again.
    if (row.changed != nullptr) *row.changed = 1;
    return 0;
}

// Looks up a value in the order reader, source, error. An id that has only a target, such as 3,
// can therefore be written but not read back here.
u16 F_EmulatedRead(u32 id, u32 size, u32* value) {
    if (id > 40) return EHI_ERR_PARAMETER;
    const F_Row& row = F_Table[id];
    if (size != F_Width(row)) return EHI_ERR_PARAMETER;
    if (row.reader != nullptr) return row.reader(row.key, value);
    if (row.source != nullptr) {
        *value = *static_cast<const u16*>(row.source);
        return 0;
    }
    return EHI_ERR_PARAMETER;
}

// One parameter read on its way to the caller. It lives from EHIOP0_ParameterRead until
// F_ParamDeliver frees it. The buffer belongs to the caller and must stay valid until the
// callback.
struct F_ParamBlock {
    u32 id;
    void* buffer;
    u32 size;
    u32 value;
    u16 status;
};

// Last step of a read, for emulated and real heads alike. The caller's buffer is written only on
// success, and on failure the callback gets a null pointer. Consumes b.
void F_ParamDeliver(F_ParamBlock* b, void* context, void* callback) {
    void* where = b->buffer;
    u32 value = b->value;
    if (b->status == 0 && where != nullptr) {
        if (b->size == 4) *static_cast<u32*>(where) = value;
        else *static_cast<u16*>(where) = static_cast<u16>(value);
    }
    // Without a buffer the callback is pointed at the local copy, which is gone once the callback
    // returns; the callback must copy what it wants to keep.
    if (where == nullptr) where = &value;
    const u16 status = b->status;
    const u32 id = b->id;
    const u32 size = b->size;
    // Released before the callback, with what is still needed held in locals, so the callback can
    // start another request without this block still being in use.
    F_Free(b);
    if (callback != nullptr)
        reinterpret_cast<YEH_CbParameter>(callback)(status, context, id, status == 0 ? where : nullptr, size);
}

// The value is looked up when the deferred work runs, not when the read was requested, so a write
// made in between is seen.
void F_EmulatedReadAnswer(void* data, void* context, void* callback) {
    F_ParamBlock* b = static_cast<F_ParamBlock*>(data);
    b->status = F_EmulatedRead(b->id, b->size, &b->value);
    F_ParamDeliver(b, context, callback);
}

// Carries a caller's context and callback through a head command. The meaning of a to d and data
// depends on the operation: mode and power for the write laser, id and value for a parameter
// write, slot and drum conditions for a stroke calibration. Once a send is accepted the answer
// function owns the record and frees it; if the send is refused, no answer will come and the
// sending side must free it.
struct F_Ctx {
    void* context;
    void* callback;
    u32 a, b, c, d;
    void* data;
    u32 power;  // the laser power a stroke calibration started with
};
// Fields other than context and callback start at zero, courtesy of F_Alloc.
F_Ctx* F_CtxNew(void* context, void* callback) {
    F_Ctx* x = static_cast<F_Ctx*>(F_Alloc(sizeof(F_Ctx)));
    x->context = context;
    x->callback = callback;
    return x;
}

// Completes a read that went to the head. The context record ends here, while the parameter block
// passes on to F_ParamDeliver.
void F_ParamReadAnswer(u16 status, void* c, u32 value) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    F_ParamBlock* b = static_cast<F_ParamBlock*>(x->data);
    void* context = x->context;
    void* callback = x->callback;
    F_Free(x);
    b->value = value;
    b->status = status;
    // For ids 33 and 34 a head answer with the text error code is not final: the value is taken
    // from the parameter store, and the store's status replaces the head's. Other ids pass the
    // head's error on.
    if (ERR_ParamErrorCodeGet(status) == EHI_ERR_CODE_TEXT && (b->id == 33 || b->id == 34)) {
        if (b->size != 2) b->status = EHI_ERR_PARAMETER;
        else if (b->id == 33) b->status = F_ReadPlain(464, &b->value);
        else {
            u16 fmode = 0;
            b->status = PRM_KeyRead(4705, F_Slot(), 0, &fmode);
            // Only mode 0 counts as 1 on this path, while F_ReadFocusLearn, used for emulated
            // reads, also accepts mode 4.
            b->value = fmode == 0 ? 1 : 0;
        }
    }
    F_ParamDeliver(b, context, callback);
}

// Completes a write that went to the head. The changed flags are not raised here, since the head
// already has the value. A text error for an id above 34, such as 35, is reported as not supported
// by the head; up to 34 the head's own status is kept.
void F_ParamWriteAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    void* context = x->context;
    void* callback = x->callback;
    const u32 id = x->a;
    const u32 value = x->b;
    F_Free(x);
    if (status == 0) {
        // The local copy follows the head only once the head took the value.
        if (id <= 40 && F_Table[id].target != nullptr) F_Store(F_Table[id], value);
    } else if (ERR_ParamErrorCodeGet(status) == EHI_ERR_CODE_TEXT && id > 34) {
        status = YEH_ERR_NOT_SUPPORTED_BY_HEAD;
    }
    F_Status(callback, status, context);
}

// ---- Media selection -------------------------------------------------------------------

struct F_MediaReq {
    // The request carries the caller's context and callback itself, because the select command is
    // given the whole request as its context.
    void* context;
    void* callback;
    char specifier[128];
    // Given by the caller for kind 2; for kind 1 it is filled in by the slot search.
    u32 slot;
    // What to do with the specifier: 0 only checks that a slot holds this media, 1 finds the slot
    // and selects it, 2 selects the caller's slot after checking that it matches.
    u8 kind;
    char name[EHI_MEDIA_NAME_MAX + 8];
    char colour[EHI_MEDIA_COLOUR_MAX + 8];
    u32 mode;
};

// Common end of the selecting requests, called by the head's answer or directly when nothing was
// sent. Only a success changes the current media and clears media_changed; after a failure the
// earlier selection stays on record. Frees the request before calling back.
void F_SelectAnswer(u16 status, void* c) {
    F_MediaReq* r = static_cast<F_MediaReq*>(c);
    if (status == 0) {
        EHI_CurrentMediaSet(static_cast<u8>(r->slot), r->name, r->colour, static_cast<u8>(r->mode));
        F_S.media_changed = 0;
    }
    void* context = r->context;
    void* callback = r->callback;
    F_Free(r);
    F_Status(callback, status, context);
}

// Sends the slot together with the surface values held now, so parameter writes made before this
// call take effect with it. Callers treat a nonzero return as a refusal after which the callback
// won't come, and finish the request themselves.
u16 F_Select(u32 slot, void* context, EHI_CbStatus callback) {
    return EHIAP0_MediaSlotSelect(static_cast<u8>(slot), F_S.thickness, F_S.reflectivity, F_S.depth, context, callback);
}

// Deferred part of the media calls. Errors found here reach the caller through the callback,
// because the original call has already returned.
void F_MediaWork(void* data, void*, void*) {
    F_MediaReq* r = static_cast<F_MediaReq*>(data);
    EHI_CurrentMedia cur{};
    EHI_CurrentMediaGet(&cur);
    u16 st = 0;
    // The head needs no command when the slot is already selected, no surface value changed since
    // then and a media name is on record. If one of these fails, the full path with parse, match
    // and select is taken.
    if (r->kind == 2 && r->slot == cur.slot && F_S.media_changed == 0 && cur.name[0] != 0) {
        // Nothing parsed: the selection is the current media, kept as it is.
        std::snprintf(r->name, sizeof r->name, "%s", cur.name);
        std::snprintf(r->colour, sizeof r->colour, "%s", cur.colour);
        r->mode = cur.image_mode;
        // F_SelectAnswer writes the request's name, colour and mode into the current media, which
        // is why they were filled in just above.
        return F_SelectAnswer(0, r);
    }
    char spec[128];
    // The parser gets a copy, which leaves the specifier in the request as the caller wrote it.
    std::memcpy(spec, r->specifier, sizeof spec);
    st = EHI_MediaSpecifierParse(spec, r->name, r->colour, &r->mode);
    if (st == 0) {
        // A query ends here without selecting anything. The slot number found is dropped; the
        // status alone tells whether the media exists.
        if (r->kind == 0) {
            u32 slot = 0;
            st = EHI_MediaSlotFind(r->name, r->colour, r->mode, &slot);
            void* context = r->context;
            void* callback = r->callback;
            F_Free(r);
            return F_Status(callback, st, context);
        }
        if (r->kind == 1) {
            // Once the slot is known, the same shortcut as above applies: if it is the unchanged
            // current selection, the request succeeds without a head command.
            st = EHI_MediaSlotFind(r->name, r->colour, r->mode, &r->slot);
            if (st == 0 && r->slot == cur.slot && F_S.media_changed == 0 && cur.name[0] != 0)
                return F_SelectAnswer(0, r);
        } else {
            st = EHI_MediaSlotMatch(r->name, r->colour, r->mode, r->slot);
            // Whatever the reason for the mismatch, the caller sees a single status for a slot
            // that doesn't hold the named media.
            if (st != 0) st = YEH_ERR_MEDIA_UNSUPPORTED;
        }
    }
    if (st == 0) st = F_Select(r->slot, r, F_SelectAnswer);
    // Reached with a parse, search or match error, or when the send was refused. No head answer
    // will come in these cases, so the request is finished and freed here.
    if (st != 0) F_SelectAnswer(st, r);
}

// Checks and queues a media request. The specifier must have 2 to 127 characters: 127 plus the
// terminator just fill the 128-byte field. A null specifier counts as length 0. Refusals come back
// as the return value, with no callback.
u16 F_MediaPost(u8 kind, u32 slot, const char* specifier, void* context, void* callback) {
    const size_t n = specifier != nullptr ? std::strlen(specifier) : 0;
    if (n < 2 || n > 127 || slot >= F_SLOTS) return EHI_ERR_PARAMETER;
    F_MediaReq* r = static_cast<F_MediaReq*>(F_Alloc(sizeof(F_MediaReq)));
    r->context = context;
    r->callback = callback;
    std::memcpy(r->specifier, specifier, n + 1);
    r->slot = slot;
    r->kind = kind;
    // Context and callback are left null because F_MediaWork takes them from the request.
    return EHISIM_DeferRecord(r, nullptr, nullptr, F_MediaWork);
}

// ---- Answers of the long operations -------------------------------------------------------

void F_WriteLaserAnswer(u16 status, void* c, const u32* fields, u16) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    const u32 mode = x->a;
    const u32 power = x->b;
    void* context = x->context;
    void* callback = x->callback;
    F_Free(x);
    // Console report for head types 0 and 1 only. The power is the one captured when the command
    // was sent; hundredths are cut, not rounded, so 10255 prints as 10.25 W.
    if (F_Old() && status == 0 && fields != nullptr) {
        if (fields[0] == 4) MON_Printf("WARNING: laser is disabled\n");
        if (fields[0] == 1)
            MON_Printf("   Laser set to %u.%02u W\n", static_cast<unsigned>(power / 1000),
                       static_cast<unsigned>((power % 1000) / 10));
    }
    // Switching on was already completed to the caller by EHIOP0_WriteLaserMode, so its result
    // goes to the state and the handler, and the callback is not called a second time. For the
    // other modes this answer is the completion.
    if (mode == YEH_LASER_ON) {
        STA_TimerStart(14);
        F_S.write_laser = status;
        if (EHI_Core.write_laser_handler != nullptr) EHI_Core.write_laser_handler(status);
    } else {
        STA_TimerStop(14);
        F_Status(callback, status, context);
    }
}

// Ends a stroke calibration. The value packs two 16-bit results: the setpoint in the high half and
// the signed peak error in the low half, so 0x0320FFFB prints as 800 and -5.
void F_StrokeAnswer(u16 status, void* c, u32 value) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    const u32 slot = x->a % F_SLOTS;
    if (F_Old() && status == 0) {
        MON_Printf("    Light setpoint: %u\n", static_cast<unsigned>(value >> 16));
        MON_Printf("  Light peak error: %d\n", static_cast<int>(static_cast<s16>(value & 0xFFFF)));
    }
    if (status != 0) {
        // A failed calibration also voids an earlier good one for the slot.
        F_S.cal_time[slot] = 0;
    } else {
        // Conditions are recorded only if they were sent and the calibration succeeded; after a
        // failure the comparison still differs and the next attempt sends them again.
        if (x->b) {
            F_S.cond[slot][0] = x->c;
            F_S.cond[slot][1] = x->d;
            F_S.cond[slot][2] = static_cast<u32>(reinterpret_cast<UNSIGNED>(x->data));
        }
        F_S.cal_time[slot] = NU_Retrieve_Clock();
        F_S.dirty[slot] = 0;
        // The power the calibration ran with, not one set while it ran.
        F_S.cal_power[slot] = x->power;
    }
    F_Free(x);
    // Set before the handler is called, so a handler that asks for the state gets the new status
    // and not the busy one.
    F_S.stroke_cal = status;
    if (EHI_Core.stroke_cal_handler != nullptr) EHI_Core.stroke_cal_handler(status);
}

// Packs the two answer fields into the form F_StrokeAnswer expects. The fields are looked at only
// on success.
void F_StrokeFields(u16 status, void* c, const u32* fields, u16) {
    F_StrokeAnswer(status, c, status == 0 ? (fields[0] << 16 | (fields[1] & 0xFFFF)) : 0);
}

// Ends a focus command. The high half of the value is the signed sum, which hold and adjust keep
// as the lens value that parameter 29 reads back; the low half is the signed difference. Learn and
// adjust report through the state and the handler, the other modes through the caller's callback.
void F_FocusAnswer(u16 status, void* c, u32 value) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    const u32 mode = x->a;
    void* context = x->context;
    void* callback = x->callback;
    F_Free(x);
    const s16 sum = static_cast<s16>(value >> 16);
    const s16 diff = static_cast<s16>(value & 0xFFFF);
    if (status == 0 && F_Old() && mode == YEH_FOCUS_INIT) {
        MON_Printf("       Sum Offset = %d\n", static_cast<int>(sum));
        MON_Printf("Difference Offset = %d\n", static_cast<int>(diff));
    }
    if (status == 0 && (mode == YEH_FOCUS_HOLD || mode == YEH_FOCUS_ADJUST)) F_S.lens = static_cast<u16>(sum);
    // For a learn on head types 0 and 1 this one error code is replaced by another status, before
    // it is stored and handed to the handler.
    if (mode == YEH_FOCUS_LEARN && F_Old() && ERR_ParamErrorCodeGet(status) == 44964) status = 44536;
    if (mode == YEH_FOCUS_LEARN || mode == YEH_FOCUS_ADJUST) {
        F_S.focus = status;
        if (EHI_Core.focus_handler != nullptr) EHI_Core.focus_handler(status);
    } else {
        F_Status(callback, status, context);
    }
}

void F_FocusFields(u16 status, void* c, const u32* fields, u16) {
    F_FocusAnswer(status, c, status == 0 ? (fields[0] << 16 | (fields[1] & 0xFFFF)) : 0);
}

// ---- Parsers of result records ---------------------------------------------------------------

void F_LaserInfoParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    // The record delivered if the answer fails or is too short: kind 3 with zero values.
    YEH_WriteLaserInfoRecord info{3, 0, 0};
    if (status == 0 && F_P0Len(r) < 12) status = EHI_ERR_PACKET_LENGTH;
    if (status == 0) {
        // The laser state byte sits at payload offset 10, which is why a shorter payload than 12
        // is refused before it is read.
        const u8 k = F_B(r, 10);
        s32 power = 0;
        // States 1, 3 and 7 share record kind 0 and differ in the nominal power: the write power,
        // a fixed 1000 or the standby power. State 2 gives the word at offset 0 twice. If a power
        // can't be read, that error becomes the status of the answer.
        switch (k) {
            case 1:
                status = EHI_WritePowerGet(&power);
                info = {0, static_cast<u32>(power), F_W(r, 2)};
                break;
            case 3: info = {0, 1000, F_W(r, 2)}; break;
            case 7:
                status = EHI_StandbyPowerGet(&power);
                info = {0, static_cast<u32>(power), F_W(r, 2)};
                break;
            case 2: info = {1, F_W(r, 0), F_W(r, 0)}; break;
            case 4: info = {2, 0, 0}; break;
            default: info = {3, 0, 0}; break;
        }
    }
    reinterpret_cast<YEH_CbLaserInfo>(callback)(status, context, &info);
}

// The head information answer (its parser checks the layout) as the API's record,
// with the extended values the last version answer left.
void F_HeadInfoAnswer(u16 status, void* c, const struct EHI_HeadInfo* in) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    void* context = x->context;
    void* callback = x->callback;
    F_Free(x);
    // Zeroed first, so a failed request delivers an empty record rather than leftovers.
    YEH_HeadInfoRecord info{};
    if (status == 0 && in != nullptr) {
        info.head_type = in->head_type;
        info.firmware_build = in->build;
        info.firmware_major = in->major;
        info.firmware_minor = in->minor;
        info.build_letter = in->letter;
        // Stops one short of the field, so the last byte keeps its zero and the serial number
        // stays terminated even if it is cut.
        for (u32 i = 0; i + 1 < sizeof info.serial_number && in->serial[i] != 0; ++i)
            info.serial_number[i] = in->serial[i];
        info.head_model = in->model;
        info.data_block_size = EHICORE_MediaBlockSizeGet();
        info.extended = in->extended;
        // Limited by both the count received and the room in the record; each value is cut to its
        // low 8 bits.
        for (u32 i = 0; i < in->value_count && i < sizeof info.extended_values; ++i)
            info.extended_values[i] = static_cast<u8>(in->values[i]);
    }
    reinterpret_cast<YEH_CbHeadInfo>(callback)(status, context, &info);
}

// Expects a byte, a word at 1 and a signed 32-bit value at 3, 7 bytes together. The record is a
// local, so the callback must not keep the pointer.
void F_EdgeParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    YEH_EdgeInfoRecord e{};
    if (status == 0) {
        if (F_P0Len(r) < 7) status = EHI_ERR_PACKET_LENGTH;
        else e = {F_B(r, 0), F_W(r, 1), static_cast<s32>(F_L(r, 3))};
    }
    reinterpret_cast<YEH_CbEdgeInfo>(callback)(status, context, &e);
}

void F_PositionParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 state = 1;
    s16 a = 0, b = 0, c = 0;
    if (status == 0) {
        const u16 n = F_P0Len(r);
        // The answer has two forms: 5 bytes with two positions, or at least 7 with a third. With
        // the short form b is 0; a length of 6 fits neither and is refused. The callback order
        // differs from the wire order: the first word is passed last.
        if (n == 5 || n >= 7) {
            state = F_B(r, 0);
            c = static_cast<s16>(F_W(r, 1));
            a = static_cast<s16>(F_W(r, 3));
            b = n >= 7 ? static_cast<s16>(F_W(r, 5)) : 0;
        } else {
            status = EHI_ERR_PACKET_LENGTH;
        }
    }
    reinterpret_cast<YEH_CbPosition>(callback)(status, context, status == 0 ? state : 1, a, b, c);
}

void F_TestDataParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 s = 0, f = 0;
    if (status == 0) {
        if (F_P0Len(r) < 7) status = EHI_ERR_PACKET_LENGTH;
        else {
            s = F_B(r, 0);
            f = F_W(r, 1);
        }
    }
    reinterpret_cast<YEH_CbTestData>(callback)(status, context, s, 0, f);
}

// Turns an answer carrying a 32-bit value into a word callback, cutting it to 16 bits. The context
// must be an F_Ctx, which is freed here.
void F_WordToCb(u16 status, void* context, u32 value) {
    F_Ctx* x = static_cast<F_Ctx*>(context);
    void* c = x->context;
    void* cb = x->callback;
    F_Free(x);
    reinterpret_cast<YEH_CbWord>(cb)(status, c, static_cast<u16>(value));
}

// The focus position answer: the caller gets its word at position 2.
void F_FocusCalAnswer(u16 status, void* c, const u32* fields, u16) {
    F_WordToCb(status, c, status == 0 ? fields[2] : 0);
}

// Edge information by sampling (0x3A then 0x5D 2). The sample answers a byte
// (on or off the plate) and a word; only the byte is kept.
void F_SampleSecond(u16 status, void* c, u32 value) {
    // Second half of the sampling. If it fails, the plate byte from the first half is still
    // delivered, along with the failing status.
    F_Ctx* x = static_cast<F_Ctx*>(c);
    YEH_EdgeInfoRecord e{static_cast<u8>(x->a), 0, 0};
    // Reduces the count to three cases: 0 stays 0, 1 and 2 give 1, and 3 or more give 2.
    if (status == 0) e.edges = value == 0 ? 0 : (value <= 2 ? 1 : 2);
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    reinterpret_cast<YEH_CbEdgeInfo>(cb)(status, context, &e);
}
// First half of the sampling: keeps the byte in the context and sends the second command with the
// same context. If that is accepted, F_SampleSecond owns x and it can't be touched here any more;
// otherwise the caller gets an empty record with the error.
void F_SampleFirst(u16 status, void* c, const u32* fields, u16) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    if (status == 0) {
        x->a = fields[0];
        status = EHIAP0_SendU8(0x5D, 2, x, reinterpret_cast<void*>(F_SampleSecond), EHIAP0_ParseByte);
        if (status == 0) return;
    }
    YEH_EdgeInfoRecord e{};
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    reinterpret_cast<YEH_CbEdgeInfo>(cb)(status, context, &e);
}
// Leaves x with the caller if the send is refused; both callers then free it.
u16 F_SampleStart(F_Ctx* x) { return EHIAP0_Send(0x3A, x, reinterpret_cast<void*>(F_SampleFirst), EHIAP0_ParseByteWord); }
// Answer to the direct edge request. A head that reports the command as unsupported is asked again
// by sampling, with the same context, so the caller only notices a later answer.
void F_EdgeInfoAnswer(u16 status, void* c, const YEH_EdgeInfoRecord* e) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    if (status == EHI_ERR_COMMAND_UNSUPPORTED) {
        status = F_SampleStart(x);
        if (status == 0) return;
        // The failure is now that of the sampling command, so an empty record goes with it instead
        // of the one from the first answer.
        const YEH_EdgeInfoRecord zero{};
        e = &zero;
        void* context = x->context;
        void* cb = x->callback;
        F_Free(x);
        return reinterpret_cast<YEH_CbEdgeInfo>(cb)(status, context, e);
    }
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    reinterpret_cast<YEH_CbEdgeInfo>(cb)(status, context, e);
}

// ---- Logs -------------------------------------------------------------------------------------

struct F_LogJob {
    void* context;
    void* callback;
};
// Completion called when a parameter write has reached the head. Also used by
// EHIOP0_ParameterWrite for stroke width and offset, not just for the counters.
void F_LogWritten(u16 status, void* c) {
    F_LogJob* j = static_cast<F_LogJob*>(c);
    void* context = j->context;
    void* callback = j->callback;
    F_Free(j);
    F_Status(callback, status, context);
}

// The counter goes to the head through the pending completion, and the caller
// gets the head's answer to that write.
u16 F_Log(u16 key, void* context, YEH_CbStatus callback) {
    if (!F_Old()) return EHI_ERR_NOT_SUPPORTED;
    const u8 slot = F_Slot();
    u16 count = 0;
    u16 st = PRM_KeyRead(key, slot, 0, &count);
    if (st != 0) return st;
    // The counter stays at 65535 instead of wrapping to 0.
    if (count != 0xFFFF) ++count;
    if (EHI_Core.mode == EHI_MODE_SIMULATE) {
        // The simulated head keeps the counters in the store only.
        st = PRM_KeyElementWrite(key, slot, 0, &count, 2);
        return F_LocalStatus(st, context, reinterpret_cast<void*>(callback));
    }
    F_LogJob* j = static_cast<F_LogJob*>(F_Alloc(sizeof(F_LogJob)));
    j->context = context;
    j->callback = reinterpret_cast<void*>(callback);
    // Has to be registered before the write below, because that write is what picks up the pending
    // completion.
    st = EHIPRM_CompletionRegister(F_LogWritten, j);
    if (st != 0) {
        F_Free(j);
        return st;
    }
    st = PRM_KeyElementWrite(key, slot, 0, &count, 2);
    // A zero return means the head write took the completion: j belongs to it and the status of
    // the store write isn't reported here. Otherwise j is still ours to free.
    if (EHIPRM_CompletionClear(j) == 0) return 0;  // the head write has it
    // No head write took the change (the head is not on line): the store is the answer.
    F_Free(j);
    return F_LocalStatus(st, context, reinterpret_cast<void*>(callback));
}

u16 F_Send(u8 code, void* context, void* callback) {
    return EHIAP0_Send(code, context, callback, EHIAP0_ParseStatus);
}
u16 F_SendU8(u8 code, u8 value, void* context, void* callback) {
    return EHIAP0_SendU8(code, value, context, callback, EHIAP0_ParseStatus);
}

// ParameterConfig on types 0 and 1: re-select the slot, then the plot setup.
void F_ConfigPlotAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    // Cleared only on success. Also reached with status 0 when there was nothing to send.
    if (status == 0) F_S.plot_changed = 0;
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    F_Status(cb, status, context);
}
// Second step of the configuration. With no plot value changed, the caller gets success without a
// head command.
void F_ConfigPlot(F_Ctx* x) {
    if (F_S.plot_changed == 0) return F_ConfigPlotAnswer(0, x);
    const u16 st = EHIAP0_PlotSetup(static_cast<u8>(F_S.overlap), static_cast<u8>(F_S.orthog),
                                    static_cast<u8>(F_S.duplicate), static_cast<u8>(F_S.invert),
                                    static_cast<u8>(F_S.learn_swaths), F_S.total_swaths, x, F_ConfigPlotAnswer);
    if (st != 0) F_ConfigPlotAnswer(st, x);
}
void F_ConfigSelectAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    // A refused selection puts the surface values back to their defaults and skips the plot setup.
    // media_changed stays set, so the next configuration selects again, now with the defaults.
    if (status != 0) {
        F_S.thickness = 305;
        F_S.reflectivity = 160;
        F_S.depth = 0;
        return F_ConfigPlotAnswer(status, x);
    }
    F_S.media_changed = 0;
    F_ConfigPlot(x);
}
// Runs the two steps in a fixed order: the plot setup is sent only after the slot selection has
// been accepted, or at once if no surface value changed. The context record passes through both
// and is freed in F_ConfigPlotAnswer.
void F_ConfigWork(void* data, void*, void*) {
    F_Ctx* x = static_cast<F_Ctx*>(data);
    if (F_S.media_changed) {
        const u16 st = F_Select(F_Slot(), x, F_ConfigSelectAnswer);
        if (st != 0) F_ConfigSelectAnswer(st, x);
        return;
    }
    F_ConfigPlot(x);
}

void F_HeadInfoLocal(void*, void* context, void* callback) {
    YEH_HeadInfoRecord info{};
    const u16 st = EHIOP0_LocalHeadInfo(&info);
    reinterpret_cast<YEH_CbHeadInfo>(callback)(st, context, &info);
}

void F_StrokeRequiredLocal(void*, void* context, void* callback) {
    u8 required = 0;
    const u16 st = EHIOP0_StrokeCalRequiredCompute(&required);
    reinterpret_cast<YEH_CbFlag>(callback)(st, context, required);
}

void F_DeferredZero(void*, void* context, void* callback) { F_Status(callback, 0, context); }

}  // namespace

// ---- Shared services ----------------------------------------------------------------------------

void EHI_ProtocolZeroDefaults(void) {
    // Besides the parameters, this forgets calibration times and the results of long operations,
    // so a busy status left by an unanswered command disappears too.
    F_S = F_State{};
    for (u8& u : F_S.update_required) u = 1;
}

// Every mode change starts the protocol-0 state from its defaults; the
// console scripts' objects are made at the first one.
void EHIOP_Reset(void) {
    EHI_ProtocolZeroDefaults();
    EHI_ConInitialize();
}

// Gives 0 when no block version is known. With layout[3] = 8, layout[0] = 64 and layout[1] = 32
// the result is 8 x 64 + 32 = 544.
u32 EHICORE_MediaBlockSizeGet(void) {
    const EHI_MediaBlockVersion* v = EHICORE_MediaBlockVersionGet();
    // Entry size x entries + table offset: the block's full length.
    return v != nullptr ? static_cast<u32>(v->layout[3]) * v->layout[0] + v->layout[1] : 0;
}

u16 EHIOP0_LocalHeadInfo(YEH_HeadInfoRecord* info) {
    *info = YEH_HeadInfoRecord{};
    u16 sn = 0;
    // Read before anything is filled in, so a failure leaves the record empty.
    const u16 st = PRM_KeyRead(401, 0, 0, &sn);
    if (st != 0) return st;  // an unreadable serial number is the answer's status
    info->head_type = EHI_Core.type;
    info->firmware_build = 3;
    info->firmware_major = EHI_Core.fw_major;
    info->firmware_minor = EHI_Core.fw_minor;
    std::snprintf(info->serial_number, sizeof info->serial_number, "%u", static_cast<unsigned>(sn));
    info->head_model = EHI_Core.mode == EHI_MODE_SIMULATE ? 0 : EHI_Core.model;
    info->data_block_size = EHICORE_MediaBlockSizeGet();
    return 0;
}

// Decides from the stored history of the current slot whether a stroke calibration is due. The
// answer is 0 if the interval can't be read; the status then tells why.
u16 EHIOP0_StrokeCalRequiredCompute(u8* required) {
    *required = 0;
    u16 tstk = 0;
    const u16 st = PRM_KeyRead(EHI_KEY_TSTK, 0, 0, &tstk);
    if (st != 0) return st;
    const u32 slot = F_Slot() % F_SLOTS;
    const u32 now = NU_Retrieve_Clock();
    // A time later than the clock can't be used for an age, since the unsigned subtraction below
    // would wrap; it is treated as no calibration.
    if (F_S.cal_time[slot] > now) F_S.cal_time[slot] = 0;
    // An interval of 0 switches the check off: nothing below can make a calibration required.
    if (tstk == 0) return 0;
    // The interval allows tstk x 1200 clock ticks. With tstk = 10 that is 12000: calibrated at
    // 5000, the slot is still good at 17000 and due at 17001. Apart from age, a slot marked dirty
    // or a changed laser power also makes it due.
    const u32 when = F_S.cal_time[slot];
    *required = (when == 0 || now - when > static_cast<u32>(tstk) * 1200u || F_S.dirty[slot] == 1 ||
                 F_S.cal_power[slot] != F_S.laser_power)
                    ? 1
                    : 0;
    return 0;
}

// Records a calibration time without running one. The current power is stored with it, as
// otherwise the power comparison could ask for a calibration at once. A dirty mark on the slot
// stays.
u16 EHIOP0_DelayedCalibrationSet(u32 slot, u32 when) {
    F_S.cal_time[slot % F_SLOTS] = when;
    F_S.cal_power[slot % F_SLOTS] = F_S.laser_power;
    return 0;
}

// ---- Protocol-0 forms ------------------------------------------------------------------------------

u16 EHIOP0_HeadCommand(u32 command, void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    return F_SendU8(0x7C, static_cast<u8>(command), context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_HeadEnvironment(void*, YEH_CbEnvironment) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP0_HeadInfo(void* context, YEH_CbHeadInfo callback) {
    if (F_Old()) return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_HeadInfoLocal);
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    // After an accepted send F_HeadInfoAnswer frees x; only a refused one is cleaned up here. The
    // same pattern is used by the calls below.
    const u16 st = EHIAP0_Send(0x7F, x, reinterpret_cast<void*>(F_HeadInfoAnswer), EHIAP0_ParseHeadInfo);
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP0_PlotCommand(u32 command, void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    return F_SendU8(0x7D, static_cast<u8>(command), context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_WriteLaserMode(u32 mode, void* context, YEH_CbStatus callback) {
    // Head code for each API mode; the mode check below keeps the index in range.
    static const u8 codes[4] = {1, 3, 7, 0};
    if (mode > 3) return EHI_ERR_PARAMETER;
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    x->a = mode;
    // Kept with the request so that the answer reports the power that was sent, even if the
    // parameter changes meanwhile.
    x->b = F_S.laser_power;
    const u16 st = EHIAP0_WriteLaserMode(codes[mode], mode == YEH_LASER_ON ? static_cast<u16>(F_S.laser_power & 0xFFFF) : 0,
                                         x, F_WriteLaserAnswer);
    if (st != 0) {
        F_Free(x);
        return st;
    }
    // Modes other than on are completed by the head's answer through F_WriteLaserAnswer. Switching
    // on completes the caller here, and its outcome shows in EHIOP0_WriteLaserState and the
    // handler.
    if (mode != YEH_LASER_ON) return 0;
    F_S.write_laser = YEH_ERR_WRITE_LASER_BUSY;
    return F_Local(context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_WriteLaserState(void* context, YEH_CbStatus callback) {
    return F_LocalStatus(F_S.write_laser, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_WriteLaserInfo(void* context, YEH_CbLaserInfo callback) {
    return EHIAP0_Send(0x48, context, reinterpret_cast<void*>(callback), F_LaserInfoParse);
}
// Starts a stroke calibration and completes the caller as soon as the head command is accepted.
// The slot, drum values and power are captured now, so F_StrokeAnswer records what the calibration
// started with even if they change while it runs.
u16 EHIOP0_StrokeCalInitiate(void* context, YEH_CbStatus callback) {
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    const u32 slot = F_Slot() % F_SLOTS;
    x->a = slot;
    x->c = F_S.drum_diameter;
    x->d = F_S.drum_speed;
    x->data = reinterpret_cast<void*>(static_cast<UNSIGNED>(F_S.sensitivity));
    x->power = F_S.laser_power;
    // Zeros are sent unless the conditions have to be passed on below.
    u32 d = 0, s = 0;
    if (F_Old()) {
        u16 lsrmode = 0;
        const u16 st = PRM_KeyRead(473, 0, 0, &lsrmode);
        if (st != 0) {
            F_Free(x);
            return st;
        }
        // In laser modes 1 and 2 the diameter and sensitivity go along when one of the three
        // conditions differs from the slot's last record. A changed speed triggers this too,
        // though it is not sent itself. The records start at zero, so the first calibration of a
        // slot with the default values sends them.
        if ((lsrmode == 1 || lsrmode == 2) &&
            (F_S.cond[slot][0] != F_S.drum_diameter || F_S.cond[slot][1] != F_S.drum_speed ||
             F_S.cond[slot][2] != F_S.sensitivity)) {
            x->b = 1;
            d = F_S.drum_diameter;
            s = F_S.sensitivity;
        }
    }
    const u16 st = EHIAP0_StrokeCal(d, s, x, F_StrokeFields);
    if (st != 0) {
        F_Free(x);
        return st;
    }
    F_S.stroke_cal = YEH_ERR_STROKE_CAL_BUSY;
    return F_Local(context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_StrokeCalState(void* context, YEH_CbStatus callback) {
    return F_LocalStatus(F_S.stroke_cal, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_StrokeCalRequired(void* context, YEH_CbFlag callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_StrokeRequiredLocal);
}
u16 EHIOP0_FocusCalReflect(void* context, YEH_CbWord callback) {
    if (EHI_Core.type == 3) return EHICON_FocusCalReflect(context, callback);  // the head's text mode
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    const u16 st = EHIAP0_FocusCal(12, x, F_FocusCalAnswer);
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP0_FocusMode(u32 mode, void* context, YEH_CbStatus callback) {
    // Has entries for modes 0 to 5 only. Modes 6 to 10 are answered as not supported by the head
    // before the table is used, and higher ones as a bad parameter.
    static const u8 codes[6] = {4, 3, 6, 2, 1, 0};
    if (mode > 10) return EHI_ERR_PARAMETER;
    if (mode >= 6) return YEH_ERR_NOT_SUPPORTED_BY_HEAD;
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    x->a = mode;
    // The drum speed is passed twice, divided by 1000 and in full: the default 150000 goes as 150
    // and 150000.
    const u16 st = EHIAP0_FocusMode(codes[mode], static_cast<u16>(F_S.drum_speed / 1000), F_S.drum_diameter,
                                    F_S.drum_speed, x, F_FocusFields);
    if (st != 0) {
        F_Free(x);
        return st;
    }
    if (mode != YEH_FOCUS_LEARN && mode != YEH_FOCUS_ADJUST) return 0;
    F_S.focus = YEH_ERR_FOCUS_BUSY;
    return F_Local(context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_FocusLaserMode(u32 mode, void* context, YEH_CbStatus callback) {
    // The other head types need no command here: the call is accepted without looking at the mode.
    if (!F_Old()) return F_Local(context, reinterpret_cast<void*>(callback));
    if (mode > 1) return EHI_ERR_PARAMETER;
    return F_SendU8(0x5F, mode == 0 ? 2 : 1, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_FocusState(void* context, YEH_CbStatus callback) {
    return F_LocalStatus(F_S.focus, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_EdgeMode(u32 mode, void* context, YEH_CbStatus callback) {
    static const u8 codes[3] = {2, 5, 1};
    if (mode > 2) return EHI_ERR_PARAMETER;
    return F_SendU8(0x38, codes[mode], context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_EdgeReset(void* context, YEH_CbStatus callback) {
    return F_SendU8(0x5D, 1, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_EdgeInfo(void* context, YEH_CbEdgeInfo callback) {
    // Types 0 and 1 go straight to sampling; the others try the direct request first and fall back
    // to sampling in F_EdgeInfoAnswer.
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    const u16 st = F_Old() ? F_SampleStart(x)
                           : EHIAP0_Send(0x85, x, reinterpret_cast<void*>(F_EdgeInfoAnswer), F_EdgeParse);
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP0_RegistrationMode(u8, u8, const u16*, void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP0_RedirectMode(u16 mode, void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_REDIRECT_UNSUPPORTED;
    if (mode > 2) return EHI_ERR_PARAMETER;
    // Modes 0 and 1 both send 0; mode 2 alone sends 1.
    return F_SendU8(0x69, mode == 2 ? 1 : 0, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_RedirectReceive(const u8* text, u16 length, void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_REDIRECT_UNSUPPORTED;
    return EHIAP0_RedirectText(text, length, context, callback);
}
u16 EHIOP0_ShutterControl(u32 shutter, u32 control, void* context, YEH_CbStatus callback) {
    if (shutter > 1 || control > 1) return EHI_ERR_PARAMETER;
    if (shutter == YEH_SHUTTER_EXTERNAL) return EHI_ERR_NOT_SUPPORTED;
    return F_SendU8(0x24, control == YEH_SHUTTER_OPEN ? 1 : 0, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_FaultState(void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP0_MediaQuery(const char* s, void* context, YEH_CbStatus callback) {
    // Slot 0 only satisfies the range check here: a query doesn't use it, and EHIOP0_MediaSet
    // replaces it with the slot it finds.
    return F_MediaPost(0, 0, s, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_MediaSet(const char* s, void* context, YEH_CbStatus callback) {
    return F_MediaPost(1, 0, s, context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_MediaSlotSet(u32 slot, const char* s, void* context, YEH_CbStatus callback) {
    return F_MediaPost(2, slot, s, context, reinterpret_cast<void*>(callback));
}
// Takes one of three routes: emulation for head types 0 and 1, the local copy alone in simulation,
// or a head command whose answer updates the local copy.
u16 EHIOP0_ParameterWrite(u32 id, u32 value, u32 size, void* context, YEH_CbStatus callback) {
    if (F_Old()) {
        // Stroke width and offset also go to the head's own parameters; the
        // caller then gets the head's answer to that write.
        F_LogJob* j = nullptr;
        // Only then does the write reach the head through the store, so only then is a completion
        // needed. It is registered before F_EmulatedWrite, which does the store write.
        if (id <= 1 && !EHI_Core.stroke_in_hdm && EHI_Core.mode != EHI_MODE_SIMULATE) {
            j = static_cast<F_LogJob*>(F_Alloc(sizeof(F_LogJob)));
            j->context = context;
            j->callback = reinterpret_cast<void*>(callback);
            const u16 st = EHIPRM_CompletionRegister(F_LogWritten, j);
            if (st != 0) {
                F_Free(j);
                return st;
            }
        }
        const u16 st = F_EmulatedWrite(id, value, size);
        if (j != nullptr) {
            // If the head write took the completion, the caller's answer comes from there and a
            // second one must not be queued. Otherwise the record is freed and the emulation's own
            // result decides.
            if (EHIPRM_CompletionClear(j) == 0) return 0;
            F_Free(j);
        }
        if (st != 0) return st;
        return F_Local(context, reinterpret_cast<void*>(callback));
    }
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    // Ids above 40 have no row to compare with, so they go to the head with just the 2 or 4 byte
    // check.
    if (id <= 40 && size != F_Width(F_Table[id])) return EHI_ERR_PARAMETER;
    if (EHI_Core.mode == EHI_MODE_SIMULATE) {
        // In simulation an id without a target is accepted and its value dropped.
        if (id <= 40 && F_Table[id].target != nullptr) F_Store(F_Table[id], value);
        return F_Local(context, reinterpret_cast<void*>(callback));
    }
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    x->a = id;
    x->b = value;
    const u16 st = EHIAP0_ParameterWrite(static_cast<u16>(id), size, value, x, F_ParamWriteAnswer);
    if (st != 0) F_Free(x);
    return st;
}
// In simulation and on types 0 and 1 the size is checked in the deferred lookup, so a wrong one is
// reported by the callback. For the other heads it is refused at once by the return value.
u16 EHIOP0_ParameterRead(u32 id, void* buffer, u32 size, void* context, YEH_CbParameter callback) {
    F_ParamBlock* b = static_cast<F_ParamBlock*>(F_Alloc(sizeof(F_ParamBlock)));
    b->id = id;
    b->buffer = buffer;
    b->size = size;
    if (EHI_Core.mode == EHI_MODE_SIMULATE || F_Old())
        return EHISIM_DeferRecord(b, context, reinterpret_cast<void*>(callback), F_EmulatedReadAnswer);
    if (size != 2 && size != 4) {
        F_Free(b);
        return EHI_ERR_PARAMETER;
    }
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    x->data = b;
    const u16 st = EHIAP0_ParameterRead(static_cast<u16>(id), size, x, F_ParamReadAnswer);
    // Neither record has been handed over at this point, so both are freed; F_ParamReadAnswer
    // would otherwise have released them.
    if (st != 0) {
        F_Free(x);
        F_Free(b);
    }
    return st;
}
u16 EHIOP0_ParameterConfig(void* context, YEH_CbStatus callback) {
    if (!F_Old()) return F_Send(0x7A, context, reinterpret_cast<void*>(callback));
    return EHISIM_DeferRecord(F_CtxNew(context, reinterpret_cast<void*>(callback)), nullptr, nullptr, F_ConfigWork);
}
u16 EHIOP0_TestDataMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    return F_SendU8(0x73, static_cast<u8>(mode), context, reinterpret_cast<void*>(callback));
}
u16 EHIOP0_TestDataState(void* context, YEH_CbTestData callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    return EHIAP0_Send(0x74, context, reinterpret_cast<void*>(callback), F_TestDataParse);
}
u16 EHIOP0_TestDataReset(void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    return F_Send(0x75, context, reinterpret_cast<void*>(callback));
}
// Protocol 0 has no such request; the caller still gets its answer.
u16 EHIOP0_IgnoreDataFaults(void* context, YEH_CbStatus callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_DeferredZero);
}
u16 EHIOP0_TestCRCState(void* context, YEH_CbWord callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
    const u16 st = EHIAP0_Send(0x76, x, reinterpret_cast<void*>(F_WordToCb), EHIAP0_ParseWord);
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP0_TestCRCReset(u8 mask, void* context, YEH_CbStatus callback) {
    if (F_Old()) return EHI_ERR_NOT_SUPPORTED;
    return F_SendU8(0x77, mask, context, reinterpret_cast<void*>(callback));
}
namespace {
// Adapts a plain status answer to the position callback, which install mode has to use although it
// returns no position: state and positions are 0.
void F_InstallAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    reinterpret_cast<YEH_CbPosition>(cb)(status, context, 0, 0, 0, 0);
}
}  // namespace
u16 EHIOP0_SetupHeadPosition(u32 mode, void* context, YEH_CbPosition callback) {
    if (mode == YEH_POSITION_INSTALL_ON || mode == YEH_POSITION_INSTALL_OFF) {
        F_Ctx* x = F_CtxNew(context, reinterpret_cast<void*>(callback));
        const u16 st = F_SendU8(0x59, mode == YEH_POSITION_INSTALL_ON ? 1 : 0, x, reinterpret_cast<void*>(F_InstallAnswer));
        if (st != 0) F_Free(x);
        return st;
    }
    // The automatic position exists only for the newer head types; types 0 and 1 fall through to
    // not supported.
    if (mode == YEH_POSITION_AUTOMATIC && !F_Old())
        return EHIAP0_Send(0x6D, context, reinterpret_cast<void*>(callback), F_PositionParse);
    return EHI_ERR_NOT_SUPPORTED;
}
// Media data blocks and properties over protocol 0: the data-block layer (EHIMDBOP).
u16 EHIOP0_MediaDataBlockRead(u32 s, void* c, YEH_CbDataBlock cb) { return EHIMDB_BlockRead(s, c, cb); }
u16 EHIOP0_MediaDataBlockWrite(u32 s, const char* sp, const u8* d, u16 n, void* c, YEH_CbStatus cb) {
    return EHIMDB_BlockWrite(s, sp, d, n, c, cb);
}
u16 EHIOP0_MediaDataBlockUpdateRequired(u32 s, void* c, YEH_CbFlag cb) { return EHIMDB_UpdateRequired(s, c, cb); }
// Marks the slot's calibration as out of date until the next successful one. A slot out of range
// is ignored, not wrapped onto another slot.
void EHIOP0_StrokeDirtySet(u32 slot) {
    if (slot < F_SLOTS) F_S.dirty[slot] = 1;
}
u16 EHIOP0_PropertyRead(u32 id, u32 s, const char* m, char* b, u32 n, void* c, YEH_CbProperty cb) {
    return EHIMDB_PropertyRead(id, s, m, b, n, c, cb);
}
u16 EHIOP0_PropertyWrite(u32 id, u32 s, const char* m, const char* t, u32 n, void* c, YEH_CbPropertyWrite cb) {
    return EHIMDB_PropertyWrite(id, s, m, t, n, c, cb);
}
// The five log calls differ only in the key of the counter they raise, which is kept for the
// current media slot.
u16 EHIOP0_LogPlot(void* c, YEH_CbStatus cb) { return F_Log(4901, c, cb); }
u16 EHIOP0_LogFailedPlot(void* c, YEH_CbStatus cb) { return F_Log(4902, c, cb); }
u16 EHIOP0_LogRetrace(void* c, YEH_CbStatus cb) { return F_Log(4903, c, cb); }
u16 EHIOP0_LogEdgeDetect(void* c, YEH_CbStatus cb) { return F_Log(4904, c, cb); }
u16 EHIOP0_LogFailedEdgeDetect(void* c, YEH_CbStatus cb) { return F_Log(4905, c, cb); }
u16 EHIOP0_PlotConfig(u32, u32, u32, const char*, void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP0_FocusRamp(s32, s32, s32, s32, void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }

// Selects a media slot on the head with the current media's surface values.
u16 EHIOP0_SlotSelect(u32 slot, void* context, EHI_CbStatus callback) { return F_Select(slot, context, callback); }
