// The media slot store: table 13 "media" mirrored in RAM, the slot-changed
// flags, the most-recently-used order, the current medium, media id lookup,
// the descriptor pool and the slot side of the media properties.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "Job/MPI/MPIPRIV.h"
#include "Prd/PRD.h"

// RAM copy of table 13, indexed by the zero-based slot. Readers here take values from this array,
// while changes go through the parameter writes and reach it by MPIMEDIA_NvsUpdate. An empty Name
// marks a slot without a medium.
MPI_MediaSlot MPI_Slots[MPI_SLOTS];
// Set to 1 for each slot loaded at start-up and by MPIMEDIA_NvsUpdate; cleared once a descriptor
// save or a text set has finished its writes.
u8 MPI_SlotChanged[MPI_SLOTS];
// One letter per slot, 'A' for slot 0, with the most recently used first. It fills exactly
// MPI_SLOTS bytes with no terminator, so it must not be handled as a C string.
char MPI_MediaLru[MPI_SLOTS];
// Raised as the last step of MPI_Initialize; until then MPI_MediaDescriptorAlloc and
// MPI_MediaSelect answer MPI_ERR_NOT_READY.
u8 MPI_Ready = 0;
// Has to be read from the options before MPIMEDIA_Initialize runs, because the MIMID correction
// there depends on it.
u8 MPI_MimidMode = 0;
u8 MPI_ProofOption = 0;
NU_PARTITION_POOL MPI_DescriptorPool;

namespace {

// One-based slot number of the selected medium, not its MIMID. It lives in RAM, so each start
// begins with slot 1 whether or not that slot holds a medium.
u32 F_Current = 1;
// While the slots are loaded at start-up, the image modes moved from the old
// record and a corrected MIMID must not reorder the LRU table, which is read
// afterwards.
u8 F_Loading = 0;
// Descriptors handed out and not yet returned; kept in step by MPI_MediaDescriptorAlloc and
// MPI_MediaDescriptorFree.
u16 F_InUse = 0;

// Access hook of the ScalingId row: the parameter is hidden unless MPIMEDIA_ScalingIdShown allows
// it on this model.
u16 F_ScalingAccess(u16, u8* hidden, u32) {
    *hidden = MPIMEDIA_ScalingIdShown() != 0 ? 0 : 1;
    return 0;
}

const char F_Empty[] = "";
// The table rows keep the addresses of these constants, so defaults and limits have to be objects
// that live as long as the table.
const u16 F_U16_0 = 0, F_U16_1 = 1, F_U16_2 = 2, F_U16_9 = 9, F_U16_10 = 10, F_U16_2750 = 2750;
const s16 F_S16_0 = 0, F_S16_M100 = -100, F_S16_100 = 100;
const u32 F_U32_0 = 0, F_U32_65535 = 65535;
const double F_Emissions = 1.0, F_EmissionsMin = 0.001, F_EmissionsMax = 5000.0;
constexpr u32 ALWAYS = PRM_ACCESS_ALWAYS, HAZ = PRM_ACCESS_HAZARDOUS;
// Takes the maximum before the minimum, as in 100 then -100 for TempCoeff; swapping them would
// still compile. Each row gets one copy per slot in battery-backed RAM and MPIMEDIA_NvsUpdate as
// its update hook.
#define ROW(key, type, el, def, max, min, name, units, access, accessible)                                         \
    PRM_ParamDef {                                                                                                  \
        key, &PRM_StorageBbram, type, el, MPI_SLOTS, def, max, min, name, units, MPIMEDIA_NvsUpdate, access, 1,    \
            accessible                                                                                              \
    }

// Where each key's value lands in the slot record and how wide it is there.
struct FieldMap {
    u16 key;
    // Byte offset from the start of MPI_MediaSlot; F_Store adds it to the slot's address.
    u16 offset;
    u8 width;  // 1, 2 or 4; 0 for a text
};
// Start-up loads the keys in this order, and a key without a row here never reaches the slot
// record. The width is that of the record's field, which can differ from the parameter's:
// DebrisOptions is read as 2 bytes but kept in 4, Invert is read as 2 and kept in 1.
const FieldMap F_Fields[] = {
    {MPI_KEY_NAME, offsetof(MPI_MediaSlot, Name), 0},
    {MPI_KEY_INVERT, offsetof(MPI_MediaSlot, Invert), 1},
    {MPI_KEY_EXTRA_SCANLINES, offsetof(MPI_MediaSlot, ExtraScanlines), 2},
    {MPI_KEY_TEMP_COEFF, offsetof(MPI_MediaSlot, TempCoeff), 2},
    {MPI_KEY_TYPE, offsetof(MPI_MediaSlot, Type), 2},
    {MPI_KEY_COLOUR, offsetof(MPI_MediaSlot, Colour), 0},
    {MPI_KEY_DEBRIS, offsetof(MPI_MediaSlot, DebrisOptions), 4},
    {MPI_KEY_DENSITY, offsetof(MPI_MediaSlot, Density), 2},
    {MPI_KEY_EMISSIONS, offsetof(MPI_MediaSlot, EmissionsIntensity), 4},
    {MPI_KEY_PATTERN, offsetof(MPI_MediaSlot, PatternId), 2},
    {MPI_KEY_FLAGS, offsetof(MPI_MediaSlot, Flags), 2},
    {MPI_KEY_MSCALE, offsetof(MPI_MediaSlot, Mscale), 2},
    {MPI_KEY_SSCALE, offsetof(MPI_MediaSlot, Sscale), 2},
    {MPI_KEY_AIRJET_HOME, offsetof(MPI_MediaSlot, AirjetMarginHome), 2},
    {MPI_KEY_AIRJET_AWAY, offsetof(MPI_MediaSlot, AirjetMarginAway), 2},
    {MPI_KEY_MIMID, offsetof(MPI_MediaSlot, MIMID), 4},
    {MPI_KEY_IMAGE_MODE, offsetof(MPI_MediaSlot, ImageMode), 1},
    {MPI_KEY_SCALING_ID, offsetof(MPI_MediaSlot, ScalingId), 2},
};

// Returns nullptr for a key that has no field in the slot record; MPIMEDIA_NvsUpdate relies on
// that to spot unknown keys.
const FieldMap* F_Field(u16 key) {
    for (const FieldMap& f : F_Fields)
        if (f.key == key) return &f;
    return nullptr;
}

// The parameter's own element width in its read form (u16/s16 2, u32/fixed 4).
u16 F_ParamWidth(u16 key) {
    // Meant for numbers only: F_Store and MPIMEDIA_MediaItemTextSet both deal with the text keys
    // before they ask for a width.
    return (key == MPI_KEY_MIMID || key == MPI_KEY_EMISSIONS) ? 4 : 2;
}

// Copies a value in the parameter's read form into the slot record.
void F_Store(u8 slot, const FieldMap& f, const void* value) {
    u8* base = reinterpret_cast<u8*>(&MPI_Slots[slot]) + f.offset;
    if (f.width == 0) {
        // Cuts the text to MPI_NAME_SIZE - 1 characters and terminates it, so later strcmp and
        // first-character tests on the record hold.
        std::snprintf(reinterpret_cast<char*>(base), MPI_NAME_SIZE, "%s", static_cast<const char*>(value));
        return;
    }
    // Reads by the parameter's width and writes by the record's, through a 32-bit value. A signed
    // 2-byte value keeps its bits: -100 arrives as 0xFF9C, passes through v as 0x0000FF9C and is
    // written back as 0xFF9C. The memcpy calls spare both sides any alignment demand.
    u32 v = 0;
    if (F_ParamWidth(f.key) == 4) std::memcpy(&v, value, 4);
    else {
        u16 h = 0;
        std::memcpy(&h, value, 2);
        v = h;
    }
    // Keeps the low byte, which is enough for the limits in the table: Invert goes up to 1 and
    // ImageMode up to 2.
    if (f.width == 1) *base = static_cast<u8>(v);
    else if (f.width == 2) {
        const u16 h = static_cast<u16>(v);
        std::memcpy(base, &h, 2);
    } else std::memcpy(base, &v, 4);
}

// Writes the whole order straight to battery-backed storage under its own key, outside table 13.
// Callers change MPI_MediaLru first, so after a failed write the RAM order is already the new one.
u16 F_LruStore(void) {
    STG_Key key{};
    u16 st = PRM_KeyMake(&key, MPI_KEY_LRU, PRM_MEDIUM_BBRAM);
    if (st == 0) st = STG_Write(key, MPI_MediaLru, MPI_SLOTS);
    return st;
}

// Lets the start-up load go on when a stored value is merely outside its limits; other errors
// still end it.
bool F_IsRangeOnly(u16 status) { return status != 0 && ERR_ParamErrorCodeGet(status) == PRM_ERR_RANGE; }

// The error carries the zero-based slot number, unlike the one-based numbers in the log texts.
u16 F_SlotError(u8 slot) { return ERR_ParamErrorCreate(MPI_ERR_MIMID_RANGE, static_cast<u32>(slot)); }

// Moves the stored image modes of the old record into parameter 1324.
u16 F_OldImageModeMove(void) {
    STG_Key key{};
    u16 st = PRM_KeyMake(&key, MPI_KEY_OLD_IMAGE_MODE, PRM_MEDIUM_BBRAM);
    if (st != 0) return st;
    u16 size = 0;
    st = STG_SizeGet(key, &size);
    // The normal case once the move has been done: no old record, nothing to do.
    if (st == STG_ERR_KEY_NOT_FOUND) return 0;
    if (st != 0) {
        // A record whose size can't be read is dropped, so that it doesn't stop the next start in
        // the same way.
        STG_Delete(key);
        return st;
    }
    const u16 whole = MPI_SLOTS * sizeof(u16);
    // The buffer serves both the read of size bytes and the write of whole bytes, so it takes the
    // larger of the two.
    const u16 length = size > whole ? size : whole;
    void* buffer = nullptr;
    if (UTL_BufferAlloc(&buffer, length, NU_NO_SUSPEND) != 0 || buffer == nullptr)
        ERR_FatalError(MPI_ERR_INTERNAL, 0, "MPI Initialize - image mode buffer", "MPIMEDIA", __LINE__);
    // A record shorter than the full table leaves the remaining slots at image mode 0 instead of
    // leftover memory.
    std::memset(buffer, 0, length);
    st = STG_Read(key, buffer, size);
    // Writes the modes of all slots in one go, and only after a good read. The update hook may run
    // during this write, which is one reason F_Loading is set.
    if (st == 0) st = PRM_KeyWrite(MPI_KEY_IMAGE_MODE, buffer, whole);
    // Goes whether or not the write worked, so the move is not repeated at each start.
    STG_Delete(key);
    ERR_NOFAIL(UTL_BufferFree(buffer), "MPIMEDIA");
    return st;
}

}  // namespace

// Registered as table 13 before MPIMEDIA_Initialize, which reads the slots through these keys. A
// new key also needs a row in F_Fields to be mirrored in RAM. The zero row closes the table.
const PRM_ParamDef MPI_MediaParams[] = {
    ROW(MPI_KEY_NAME, PRM_TYPE_STRING, MPI_NAME_SIZE, F_Empty, nullptr, nullptr, "Name", nullptr, HAZ, nullptr),
    ROW(MPI_KEY_INVERT, PRM_TYPE_U16, 1, &F_U16_0, &F_U16_1, nullptr, "Invert", nullptr, HAZ, nullptr),
    ROW(MPI_KEY_EXTRA_SCANLINES, PRM_TYPE_U16, 1, &F_U16_1, nullptr, nullptr, "ExtraScanlines", nullptr, ALWAYS,
        nullptr),
    ROW(MPI_KEY_TEMP_COEFF, PRM_TYPE_S16, 1, &F_S16_0, &F_S16_100, &F_S16_M100, "TempCoeff", "ppm/C", ALWAYS, nullptr),
    ROW(MPI_KEY_TYPE, PRM_TYPE_S16, 1, &F_U16_9, nullptr, nullptr, "Type", nullptr, ALWAYS, nullptr),
    ROW(MPI_KEY_COLOUR, PRM_TYPE_STRING, MPI_NAME_SIZE, F_Empty, nullptr, nullptr, "Colour", nullptr, ALWAYS, nullptr),
    ROW(MPI_KEY_DEBRIS, PRM_TYPE_U16, 1, &F_U16_1, nullptr, nullptr, "DebrisOptions", nullptr, HAZ, nullptr),
    ROW(MPI_KEY_DENSITY, PRM_TYPE_U16, 1, &F_U16_2750, nullptr, nullptr, "Density", "kg/m^3", ALWAYS, nullptr),
    ROW(MPI_KEY_EMISSIONS, PRM_TYPE_FIXED, 1, &F_Emissions, &F_EmissionsMax, &F_EmissionsMin, "EmissionsIntensity",
        nullptr, HAZ, nullptr),
    ROW(MPI_KEY_PATTERN, PRM_TYPE_U16, 1, &F_U16_0, nullptr, nullptr, "PatternId", nullptr, ALWAYS, nullptr),
    ROW(MPI_KEY_FLAGS, PRM_TYPE_U16, 1, &F_U16_0, nullptr, nullptr, "Flags", nullptr, ALWAYS, nullptr),
    ROW(MPI_KEY_MSCALE, PRM_TYPE_S16, 1, &F_S16_0, nullptr, nullptr, "Mscale", "ppm", ALWAYS, nullptr),
    ROW(MPI_KEY_SSCALE, PRM_TYPE_S16, 1, &F_S16_0, nullptr, nullptr, "Sscale", "ppm", ALWAYS, nullptr),
    ROW(MPI_KEY_AIRJET_HOME, PRM_TYPE_U16, 1, &F_U16_0, nullptr, nullptr, "AirjetMarginHome", "microns", ALWAYS,
        nullptr),
    ROW(MPI_KEY_AIRJET_AWAY, PRM_TYPE_U16, 1, &F_U16_0, nullptr, nullptr, "AirjetMarginAway", "microns", ALWAYS,
        nullptr),
    ROW(MPI_KEY_MIMID, PRM_TYPE_U32, 1, &F_U32_0, &F_U32_65535, &F_U32_0, "MIMID", nullptr, HAZ, nullptr),
    ROW(MPI_KEY_IMAGE_MODE, PRM_TYPE_U16, 1, &F_U16_0, &F_U16_2, &F_U16_0, "ImageMode", nullptr, ALWAYS, nullptr),
    ROW(MPI_KEY_SCALING_ID, PRM_TYPE_U16, 1, &F_U16_0, &F_U16_10, &F_U16_0, "ScalingId", nullptr, ALWAYS,
        F_ScalingAccess),
    PRM_ParamDef{0},
};
#undef ROW

// A failed query or an invalid model code counts as not shown; just a valid model number 15 gives
// 1.
u8 MPIMEDIA_ScalingIdShown(void) {
    u8 valid = 0;
    u16 number = 0;
    return PRD_ModelCodeGet(&valid, &number) == 0 && valid != 0 && number == 15 ? 1 : 0;
}

// Update hook of the table 13 rows; copy is the zero-based slot. It changes RAM and the LRU order
// but writes no table 13 parameter, so it can't set itself off again. It returns 0 even if storing
// the LRU order fails.
u16 MPIMEDIA_NvsUpdate(u16 key, const void* value, u16, u16 copy, u16, u32) {
    const FieldMap* f = F_Field(key);
    if (f == nullptr || copy >= MPI_SLOTS || value == nullptr) {
        VBS_Printf(MPI_VBS_EXPERT, "Unknown key %lu passed to MPIMEDIA_NvsUpdate\n", static_cast<unsigned long>(key));
        // Even an unknown key or a missing value counts as use of the slot, as long as the slot
        // number is in range.
        if (copy < MPI_SLOTS && F_Loading == 0) MPIMEDIA_LruTouch(static_cast<u8>(copy));
        return 0;
    }
    F_Store(static_cast<u8>(copy), *f, value);
    // MPIMEDIA_MediaSlotSave and MPIMEDIA_MediaItemTextSet clear this flag after their own writes,
    // so it stays up for changes made by other routes.
    MPI_SlotChanged[copy] = 1;
    if (F_Loading == 0) MPIMEDIA_LruTouch(static_cast<u8>(copy));
    return 0;
}

// Rebuilds the order with the given slot in front and the others in slot order behind it: first =
// 2 gives C, A, B, D and so on. A slot out of range is refused before the table is touched.
u16 MPIMEDIA_LruInit(u8 first) {
    VBS_Printf(MPI_VBS_EXPERT, "Initialing LRU table: first entry is %d\n", static_cast<int>(first) + 1);
    if (first >= MPI_SLOTS) return F_SlotError(first);
    u8 n = 0;
    MPI_MediaLru[n++] = static_cast<char>('A' + first);
    for (u8 s = 0; s < MPI_SLOTS; ++s)
        if (s != first) MPI_MediaLru[n++] = static_cast<char>('A' + s);
    return F_LruStore();
}

// Moves the slot's letter to the front and keeps the order of the others. With C, A, B, D and slot
// 1, B is found at 2, C and A move up one place, and the result is B, C, A, D.
u16 MPIMEDIA_LruTouch(u8 slot) {
    if (slot >= MPI_SLOTS) return F_SlotError(slot);
    const char letter = static_cast<char>('A' + slot);
    // A slot already in front costs no storage write, so a run of parameter writes to one slot
    // stores the order once at most.
    if (MPI_MediaLru[0] == letter) return 0;
    VBS_Printf(MPI_VBS_EXPERT, "Updating LRU for slot %d\n", static_cast<int>(slot) + 1);
    u8 at = MPI_SLOTS;
    for (u8 i = 0; i < MPI_SLOTS; ++i)
        if (MPI_MediaLru[i] == letter) {
            at = i;
            break;
        }
    // The letter is missing, so the table is not a full list of slots; it is rebuilt with this
    // slot in front.
    if (at == MPI_SLOTS) return MPIMEDIA_LruInit(slot);
    // Only the entries ahead of the found letter move, and the last of them overwrites it. The
    // ranges overlap, hence memmove.
    std::memmove(&MPI_MediaLru[1], &MPI_MediaLru[0], at);
    MPI_MediaLru[0] = letter;
    return F_LruStore();
}

// Fills the RAM slots from the parameters, then reads the LRU order. It needs table 13 registered
// and MPI_MimidMode set beforehand. The first error other than a range error ends the load.
u16 MPIMEDIA_Initialize(void) {
    F_Loading = 1;
    u16 st = F_OldImageModeMove();
    for (u8 s = 0; s < MPI_SLOTS && st == 0; ++s) {
        MPI_SlotChanged[s] = 1;
        for (const FieldMap& f : F_Fields) {
            // Fresh zeros for each field, large enough for the longest form, a text of
            // MPI_NAME_SIZE.
            char value[MPI_NAME_SIZE] = {};
            st = PRM_KeyRead(f.key, s, 0, value);
            // The slot then takes whatever the read left in the zeroed buffer, and start-up goes
            // on.
            if (F_IsRangeOnly(st)) st = 0;
            if (st != 0) break;
            F_Store(s, f, value);
            if (f.key != MPI_KEY_MIMID) continue;
            u32 mimid = MPI_Slots[s].MIMID;
            // A MIMID of 0 is replaced in both modes; outside MIMID mode, so is one that differs
            // from the slot number. Slot index 4 holding 40 becomes 5 with the mode off and stays
            // 40 with it on.
            if (mimid == 0 || (mimid != static_cast<u32>(s) + 1 && MPI_MimidMode == 0)) {
                mimid = static_cast<u32>(s) + 1;
                MPI_Slots[s].MIMID = mimid;
                // Written back so that the stored parameter agrees with the corrected RAM value.
                st = PRM_KeyElementWrite(MPI_KEY_MIMID, s, 0, &mimid, 4);
                if (st != 0) break;
            }
        }
    }
    // Cleared before the status is checked, so a failed load doesn't leave the LRU updates
    // switched off.
    F_Loading = 0;
    if (st != 0) return st;
    STG_Key key{};
    st = PRM_KeyMake(&key, MPI_KEY_LRU, PRM_MEDIUM_BBRAM);
    if (st != 0) return st;
    st = STG_Read(key, MPI_MediaLru, MPI_SLOTS);
    // No stored order yet: begin with plain slot order, A first.
    if (st == STG_ERR_KEY_NOT_FOUND) return MPIMEDIA_LruInit(0);
    return st;
}

// Turns an id into a zero-based slot. From 1 to MPI_SLOTS it is a slot number in both modes; from
// 33 to 65535 it is a MIMID, in MIMID mode only. With the mode on, id 5 gives slot 4 directly,
// while id 40 is searched for.
u16 MPIMEDIA_MediaSlotFind(u32 id, u8* slot) {
    if (slot == nullptr) return MPI_ERR_CORRUPTED;
    if (MPI_MimidMode != 0 && id >= 33 && id <= 65535) {
        // Blank slots are passed over because they carry a MIMID too. If two named slots share
        // one, the lower slot wins.
        for (u8 s = 0; s < MPI_SLOTS; ++s)
            if (MPI_Slots[s].MIMID == id && MPI_Slots[s].Name[0] != '\0') {
                *slot = s;
                return 0;
            }
        return MPI_ERR_MIMID_NOT_FOUND;
    }
    // The slot may be blank here; callers that need a medium check its Name themselves.
    if (id >= 1 && id <= MPI_SLOTS) {
        *slot = static_cast<u8>(id - 1);
        return 0;
    }
    return ERR_ParamErrorCreate(MPI_MimidMode != 0 ? MPI_ERR_MIMID_RANGE : MPI_ERR_INDEX_RANGE, id);
}

// Builds a descriptor from the RAM slot alone. All checks come before the descriptor is reset, so
// on an error the caller's descriptor is unchanged.
u16 MPIMEDIA_MediaSlotInfoGet(u8 slot, MPI_MediaDescriptor* d) {
    if (slot >= MPI_SLOTS) return F_SlotError(slot);
    if (d == nullptr) return MPI_ERR_CORRUPTED;
    const MPI_MediaSlot& s = MPI_Slots[slot];
    if (s.Name[0] == '\0') return MPI_ERR_NAME_BLANK;
    *d = MPI_MediaDescriptor{};
    // The head's fields stay 0 until a head selection fills them.
    d->focus_learn = 0;
    d->stroke_width = 0;
    d->media_index = static_cast<u32>(slot) + 1;
    // The table limits MIMID to 65535, so it fits the 16-bit fields.
    d->media_id = static_cast<u16>(s.MIMID);
    d->mimid = static_cast<u16>(s.MIMID);
    std::snprintf(d->name, sizeof d->name, "%s", s.Name);
    std::snprintf(d->name2, sizeof d->name2, "%s", s.Colour);
    d->image_mode = s.ImageMode;
    d->type = s.Type;
    d->invert = s.Invert;
    d->extra_scanlines = s.ExtraScanlines;
    d->temp_coeff = s.TempCoeff;
    // Both debris fields get the same value, but MPIMEDIA_MediaSlotSave reads back debris_option
    // alone; a change to debris_flags is not stored.
    d->debris_flags = s.DebrisOptions;
    d->debris_option = s.DebrisOptions;
    d->density = s.Density;
    d->emissions = s.EmissionsIntensity;
    d->pattern_id = s.PatternId;
    d->flags = s.Flags;
    d->mscan_scale = s.Mscale;
    d->sscan_scale = s.Sscale;
    d->airjet_home = s.AirjetMarginHome;
    d->airjet_away = s.AirjetMarginAway;
    d->scaling_id = s.ScalingId;
    return 0;
}

// Accepts a slot number or, in MIMID mode, a MIMID. Each output is optional: a null pointer or a
// zero text length skips it.
u16 MPIMEDIA_MediaSlotSummaryGet(u32 id, u32* mimid, u16 name_length, char* name, u16 colour_length, char* colour,
                                 u8* image_mode) {
    u8 slot = 0;
    const u16 st = MPIMEDIA_MediaSlotFind(id, &slot);
    if (st != 0) return st;
    const MPI_MediaSlot& s = MPI_Slots[slot];
    // Needed because the lookup by slot number also succeeds for a blank slot.
    if (s.Name[0] == '\0') return MPI_ERR_NO_MEDIA;
    if (mimid != nullptr) *mimid = s.MIMID;
    if (name != nullptr && name_length > 0) std::strncpy(name, s.Name, name_length);
    if (colour != nullptr && colour_length > 0) std::strncpy(colour, s.Colour, colour_length);
    if (image_mode != nullptr) *image_mode = s.ImageMode;
    return 0;
}

// Writes the descriptor to table 13 one parameter at a time and stops at the first error. Fields
// written before the error stay written, and the changed flag is not cleared.
u16 MPIMEDIA_MediaSlotSave(u8 slot, const MPI_MediaDescriptor* d) {
    if (slot >= MPI_SLOTS) return F_SlotError(slot);
    if (d == nullptr) return MPI_ERR_CORRUPTED;
    VBS_Printf(MPI_VBS_DEBUG, "Saving media descriptor to media slot\n");
    // Zeroed because the full MPI_NAME_SIZE bytes are written to the parameter, including those
    // behind the text.
    char name[MPI_NAME_SIZE] = {}, colour[MPI_NAME_SIZE] = {};
    std::snprintf(name, sizeof name, "%.*s", MPI_NAME_SIZE - 1, d->name);
    std::snprintf(colour, sizeof colour, "%.*s", MPI_NAME_SIZE - 1, d->name2);
    // Keeps the low 16 bits, which preserves small negative numbers: -100 becomes 0xFF9C, the same
    // bits the signed parameters use.
    auto u16v = [](s64 v) { return static_cast<u16>(v); };
    // Paired by position with keys16a; a change to the order of one needs the same change in the
    // other.
    const u16 values16[] = {u16v(d->invert), u16v(d->extra_scanlines), u16v(d->temp_coeff), u16v(d->type)};
    u16 st = PRM_KeyElementWriteSilent(MPI_KEY_NAME, slot, 0, name, sizeof name);
    const u16 keys16a[] = {MPI_KEY_INVERT, MPI_KEY_EXTRA_SCANLINES, MPI_KEY_TEMP_COEFF, MPI_KEY_TYPE};
    for (u8 i = 0; i < 4 && st == 0; ++i) st = PRM_KeyElementWriteSilent(keys16a[i], slot, 0, &values16[i], 2);
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_COLOUR, slot, 0, colour, sizeof colour);
    const u16 debris = u16v(d->debris_option), density = d->density;
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_DEBRIS, slot, 0, &debris, 2);
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_DENSITY, slot, 0, &density, 2);
    const s32 emissions = static_cast<s32>(d->emissions);
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_EMISSIONS, slot, 0, &emissions, 4);
    // Paired by position with keys_rest, like the first group.
    const u16 rest[] = {d->pattern_id,           u16v(d->flags),        u16v(d->mscan_scale),
                        u16v(d->sscan_scale),    u16v(d->airjet_home),  u16v(d->airjet_away)};
    const u16 keys_rest[] = {MPI_KEY_PATTERN, MPI_KEY_FLAGS,       MPI_KEY_MSCALE,
                             MPI_KEY_SSCALE,  MPI_KEY_AIRJET_HOME, MPI_KEY_AIRJET_AWAY};
    for (u8 i = 0; i < 6 && st == 0; ++i) st = PRM_KeyElementWriteSilent(keys_rest[i], slot, 0, &rest[i], 2);
    const u32 mimid = d->mimid;
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_MIMID, slot, 0, &mimid, 4);
    const u16 mode = d->image_mode, scaling = d->scaling_id;
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_IMAGE_MODE, slot, 0, &mode, 2);
    if (st == 0) st = PRM_KeyElementWriteSilent(MPI_KEY_SCALING_ID, slot, 0, &scaling, 2);
    if (st != 0) return st;
    // Has to follow the last write, since MPIMEDIA_NvsUpdate raises the flag for a changed
    // parameter.
    MPI_SlotChanged[slot] = 0;
    return MPIMEDIA_LruTouch(slot);
}

// Finds the first slot with the same name, image mode and leading colour_bytes of the colour. With
// colour_bytes at 0 the colour plays no part. A null name or colour counts as empty text, and slot
// may be null if only the answer matters.
u16 MPIMEDIA_MediaSlotMatch(const char* name, const char* colour, u8 image_mode, u8* slot, u8 colour_bytes) {
    for (u8 s = 0; s < MPI_SLOTS; ++s) {
        const MPI_MediaSlot& r = MPI_Slots[s];
        if (std::strcmp(r.Name, name != nullptr ? name : "") == 0 &&
            std::strncmp(r.Colour, colour != nullptr ? colour : "", colour_bytes) == 0 && r.ImageMode == image_mode) {
            if (slot != nullptr) *slot = s;
            return 0;
        }
    }
    return MPI_ERR_MIMID_NOT_FOUND;
}

// Picks a slot without clearing or touching it: the first with both name and colour empty,
// otherwise the least recently used one, whose medium the caller would then replace.
u16 MPIMEDIA_MediaSlotForNewMedia(u8* slot) {
    for (u8 s = 0; s < MPI_SLOTS; ++s)
        if (MPI_Slots[s].Name[0] == '\0' && MPI_Slots[s].Colour[0] == '\0') {
            *slot = s;
            return 0;
        }
    const char last = MPI_MediaLru[MPI_SLOTS - 1];
    // Checks the letter before it becomes an index, as the table comes from storage: 'A' gives 0
    // and 'P' gives 15.
    if (last >= 'A' && last <= 'P') {
        *slot = static_cast<u8>(last - 'A');
        return 0;
    }
    *slot = MPI_SLOTS - 1;
    // With the order rebuilt from slot 0, the last slot stands at the end of the table, which
    // agrees with the slot just chosen.
    return MPIMEDIA_LruInit(0);
}

// A slot out of range reads as unchanged instead of giving an error.
u8 MPIMEDIA_SlotChangedGet(u8 slot) { return slot < MPI_SLOTS ? MPI_SlotChanged[slot] : 0; }

u16 MPIMEDIA_CurrentMediaGet(u32* out) {
    if (out == nullptr) return MPI_ERR_CORRUPTED;
    *out = F_Current;
    return 0;
}

// Selects by slot number or, in MIMID mode, by MIMID, and refuses a blank slot with the current
// medium left as it was.
u16 MPIMEDIA_MediaSelect(u32 id) {
    VBS_Printf(MPI_VBS_DEBUG, "MPIMEDIA_MediaSelect: selecting %ld\n", static_cast<long>(id));
    u8 slot = 0;
    const u16 st = MPIMEDIA_MediaSlotFind(id, &slot);
    if (st != 0) return st;
    if (MPI_Slots[slot].Name[0] == '\0') return MPI_ERR_NO_MEDIA;
    // Stored as a slot number whichever kind of id came in: MIMID 40 found in slot index 4 gives
    // 5. It is set before the LRU write, so an error from that write doesn't undo the selection.
    F_Current = static_cast<u32>(slot) + 1;
    return MPIMEDIA_LruTouch(slot);
}

// ---- Media properties, slot side --------------------------------------------------------

namespace {
struct PropertyRow {
    u32 id;
    u16 key;  // 0: served by the head
};
// Divides the property ids between the slot record and the head. A slot property also needs a case
// in MPIMEDIA_MediaItemTextGet to be readable as text.
const PropertyRow F_Properties[] = {
    {1011, MPI_KEY_MIMID},     {1001, MPI_KEY_NAME},   {1006, MPI_KEY_COLOUR},          {1017, MPI_KEY_IMAGE_MODE},
    {1013, MPI_KEY_TYPE},      {1020, MPI_KEY_SSCALE}, {1021, MPI_KEY_MSCALE},          {1008, MPI_KEY_INVERT},
    {1022, MPI_KEY_PATTERN},   {1023, MPI_KEY_EXTRA_SCANLINES},
    {36, 0},   {37, 0},   {1002, 0}, {1003, 0}, {1027, 0}, {1028, 0}, {1004, 0},
    {1029, 0}, {1030, 0}, {1005, 0}, {1007, 0}, {1009, 0}, {1012, 0},
};
const PropertyRow* F_Property(u32 id) {
    for (const PropertyRow& r : F_Properties)
        if (r.id == id) return &r;
    return nullptr;
}
}  // namespace

// Returns 0 for an unknown property, 1 for one kept in the slot and 2 for one served by the head.
u8 MPIMEDIA_PropertyWhere(u32 property) {
    const PropertyRow* r = F_Property(property);
    if (r == nullptr) return 0;
    return r->key != 0 ? 1 : 2;
}

// Formats one slot property from RAM. A property without a case here, such as one served by the
// head, gives an empty text, length 0 and status 0, so ask MPIMEDIA_PropertyWhere first. The
// length leaves out the terminator.
u16 MPIMEDIA_MediaItemTextGet(u32 property, u8 slot, char* text, u16* length) {
    if (slot >= MPI_SLOTS) return F_SlotError(slot);
    const MPI_MediaSlot& s = MPI_Slots[slot];
    char out[32] = {};
    switch (property) {
        case 1001: std::snprintf(out, sizeof out, "%s", s.Name); break;
        case 1006: std::snprintf(out, sizeof out, "%s", s.Colour); break;
        case 1008: std::snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(s.Invert)); break;
        case 1011: std::snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(s.MIMID)); break;
        case 1013: std::snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(s.Type)); break;
        case 1017: std::snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(s.ImageMode)); break;
        case 1022: std::snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(s.PatternId)); break;
        case 1023: std::snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(s.ExtraScanlines)); break;
        // The two scales are signed ppm values, so they are printed with %ld: -50 reads as "-50".
        case 1020: std::snprintf(out, sizeof out, "%ld", static_cast<long>(s.Sscale)); break;
        case 1021: std::snprintf(out, sizeof out, "%ld", static_cast<long>(s.Mscale)); break;
        default: break;
    }
    if (text != nullptr) std::strcpy(text, out);
    if (length != nullptr) *length = static_cast<u16>(std::strlen(out));
    return 0;
}

// Writes one slot property through its parameter, so the table's own limits and the update hook
// stay in play. A null text counts as empty, which blanks a name but is a syntax error for a
// number.
u16 MPIMEDIA_MediaItemTextSet(u32 property, u8 slot, const char* text) {
    if (slot >= MPI_SLOTS) return F_SlotError(slot);
    const PropertyRow* r = F_Property(property);
    u16 st = 0;
    if (r != nullptr && r->key != 0) {
        const char* t = text != nullptr ? text : "";
        if (r->key == MPI_KEY_NAME || r->key == MPI_KEY_COLOUR) {
            // Too long a text is refused, not cut; one byte has to remain for the terminator.
            if (std::strlen(t) >= MPI_NAME_SIZE) return PRM_ERR_STRING_LENGTH;
            char value[MPI_NAME_SIZE] = {};
            std::snprintf(value, sizeof value, "%s", t);
            st = PRM_KeyElementWriteSilent(r->key, slot, 0, value, sizeof value);
        } else {
            // Decimal text only: anything else would silently store a wrong value.
            char* end = nullptr;
            // Parsed in 64 bits so that both the negative values and the full unsigned 32-bit
            // range can be checked before narrowing.
            const long long v = std::strtoll(t, &end, 10);
            // No digits at all, or something after them as in "12a", is a syntax error.
            if (end == t || *end != '\0' || v < -0x80000000LL || v > 0xFFFFFFFFLL) return PRM_ERR_SYNTAX;
            if (F_ParamWidth(r->key) == 4) {
                const u32 w = static_cast<u32>(v);
                st = PRM_KeyElementWriteSilent(r->key, slot, 0, &w, 4);
            } else {
                const bool is_signed = r->key == MPI_KEY_MSCALE || r->key == MPI_KEY_SSCALE || r->key == MPI_KEY_TYPE;
                // Checked before the cast, which would otherwise wrap: 65537 would be stored as 1.
                if (is_signed ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return PRM_ERR_SYNTAX;
                // A negative value keeps its 16-bit pattern: -50 becomes 0xFFCE, which the signed
                // parameter reads as -50 again.
                const u16 h = static_cast<u16>(v);
                st = PRM_KeyElementWriteSilent(r->key, slot, 0, &h, 2);
            }
        }
    }
    if (st != 0) return st;
    MPI_SlotChanged[slot] = 0;
    return MPIMEDIA_LruTouch(slot);
}

// ---- Descriptors and the public calls ---------------------------------------------------

u16 MPIMEDIA_DescriptorsInUse(void) { return F_InUse; }

// Hands out one cleared descriptor from the pool without waiting. The caller owns it until it goes
// back through MPI_MediaDescriptorFree; one that is kept lowers the number available to everyone
// else.
u16 MPI_MediaDescriptorAlloc(MPI_MediaDescriptor** out) {
    if (MPI_Ready == 0) return MPI_ERR_NOT_READY;
    if (out == nullptr) return MPI_ERR_CORRUPTED;
    void* p = nullptr;
    // Five at once at most: a sixth is refused to its caller, which ends its
    // command or request with the error instead of restarting the machine.
    if (NU_Allocate_Partition(&MPI_DescriptorPool, &p, NU_NO_SUSPEND) != NU_SUCCESS || p == nullptr) {
        *out = nullptr;
        return MPI_ERR_INTERNAL;
    }
    // A partition may still hold the data of its last user, so the whole descriptor is reset
    // before it is handed out.
    MPI_MediaDescriptor* d = static_cast<MPI_MediaDescriptor*>(p);
    *d = MPI_MediaDescriptor{};
    d->focus_learn = 0;
    d->stroke_width = 0;
    d->media_index = 1;
    ++F_InUse;
    *out = d;
    return 0;
}

// Takes the address of the caller's pointer so that it can be nulled. A second call with the same
// variable then gets MPI_ERR_CORRUPTED and the partition is not returned twice.
u16 MPI_MediaDescriptorFree(MPI_MediaDescriptor** inout) {
    if (inout == nullptr || *inout == nullptr) return MPI_ERR_CORRUPTED;
    if (NU_Deallocate_Partition(*inout) != NU_SUCCESS)
        ERR_FatalError(MPI_ERR_INTERNAL, 0, "Failed to deallocate media descriptor", "MPIMEDIA", __LINE__);
    // Keeps the unsigned counter from wrapping to 65535.
    if (F_InUse > 0) --F_InUse;
    *inout = nullptr;
    return 0;
}

u16 MPI_MediaSelect(u32 media_index) {
    if (MPI_Ready == 0) return MPI_ERR_NOT_READY;
    return MPIMEDIA_MediaSelect(media_index);
}

// A null info is accepted and does nothing. The largest block follows the head's present
// block_size, so the answer can change when that does.
u16 MPI_MediaDataInfoGet(MPI_MediaDataInfo* info) {
    if (info == nullptr) return 0;
    info->slots = MPI_SLOTS;
    info->proof_types = MPI_PROOF_TYPES;
    info->largest_block = MPI_BLOCK_HEAD_OFFSET + MPI_Head.block_size;
    return 0;
}

// Returns a constant string that the caller must not free, and not a null pointer: a number
// missing from the table, such as 13 to 16, gives "Unknown", while 0 has its own text "Undefined".
const char* MPI_MediaTypeNameGet(u32 type) {
    static const struct {
        u32 type;
        const char* text;
    } table[] = {{0, "Undefined"},
                 {1, "Aluminum - use Plate"},
                 {2, "Polyester - use Film"},
                 {3, "Film"},
                 {4, "Spray"},
                 {5, "Ribbon"},
                 {6, "Flexo Plate"},
                 {7, "Proofing - not used"},
                 {8, "Gravure"},
                 {9, "Plate"},
                 {10, "Proof Receiver"},
                 {11, "Proof Carrier"},
                 {12, "Proof Donor"},
                 {17, "Flexo Sleeve"},
                 {18, "Blueline"},
                 {19, "Flexo Manual Load"}};
    for (const auto& r : table)
        if (r.type == type) return r.text;
    return "Unknown";
}

// This query and the two stitching queries after it answer a constant 0 with status 0, and accept
// a null pointer.
u16 MPI_PlotMediaQuery(u32* out) {
    if (out != nullptr) *out = 0;
    return 0;
}
u16 MPI_StitchingOptionGet(u8* out) {
    if (out != nullptr) *out = 0;
    return 0;
}
u16 MPI_StitchOverlapGet(u32* out) {
    if (out != nullptr) *out = 0;
    return 0;
}

// The answer depends on head_id alone; the unnamed arguments are ignored. If the installed head's
// id can't be read, supported is 0 and the caller gets that status.
u16 MPI_MediaHeadSupportQuery(u32, u32, u32, u32, u8, u32, u8 head_id, u8* supported) {
    u8 id = 0;
    const u16 status = CTP_HeadIdGet(&id);
    if (supported != nullptr) *supported = status == 0 && id == head_id ? 1 : 0;
    return status;
}
