// Proof parameters (with the proofing option): table 19 "proof", one record
// per proof index kept current by the change callback, the border margins
// and the parameters as the job side takes them.
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Job/MPI/MPIPRIV.h"

namespace {

// Working copy of one proof type's parameters. The border type itself is not kept, only the four
// margins that follow from it.
struct ProofRecord {
    u32 DvacRecThres, DvacDonThres, DvacGenThres;
    u16 CarrierTHK, ReceiverMSZ, ReceiverSSZ, ReceiverThk;
    s16 MshiftAdjust;
    u16 UnloadOffset, CarrierSR, CarrierHPOS, LoadClean, CleanMode;
    // In the order main scan 1 and 2, then subscan 1 and 2, as MPI_ProofParametersGet hands them
    // out.
    u16 margins[4];
    u8 RevMediaSeal, RecDrumClean, GentleUnload;
    char Name[MPI_NAME_SIZE];
};
// Indexed by proof index, which is also the copy number of the parameters in table 19.
ProofRecord F_Records[MPI_PROOF_TYPES];

// Declared ahead because the rows of F_Params point to it, while its body walks F_Params.
u16 F_Update(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);

const char F_Empty[] = "";
// The table takes defaults and limits by address, so each number needs an object. Rows share them:
// F_559 is both the ReceiverSSZ default and the CarrierHPOS maximum, so changing one here would
// change both.
const u16 F_762 = 762, F_800 = 800, F_559 = 559, F_1200 = 1200, F_102 = 102, F_1000 = 1000, F_8 = 8, F_100 = 100,
          F_381 = 381, F_6500 = 6500, F_320 = 320, F_0 = 0, F_1 = 1, F_2 = 2, F_3 = 3, F_4 = 4, F_6 = 6;
const s16 F_S0 = 0, F_SM20 = -20, F_S20 = 20;
const double F_SR = 0.1, F_SRMin = 0.001, F_SRMax = 10.0, F_Rec = 26.0, F_Don = 60.0, F_Gen = 56.0, F_Zero = 0.0,
             F_Max = 200.0;
const u8 F_False = 0;
// The maximum comes before the minimum in the arguments. Each row has one copy per proof type and
// reports its changes to F_Update.
#define ROW(key, type, el, def, max, min, name, units)                                                             \
    PRM_ParamDef {                                                                                                  \
        key, &PRM_StorageBbram, type, el, MPI_PROOF_TYPES, def, max, min, name, units, F_Update, PRM_ACCESS_ALWAYS, \
            1, nullptr                                                                                              \
    }
// The last row's key of 0 ends the search in F_Update. A new key also needs a case in F_Apply and
// a place in F_LoadOrder.
const PRM_ParamDef F_Params[] = {
    ROW(1901, PRM_TYPE_STRING, MPI_NAME_SIZE, F_Empty, nullptr, nullptr, "Name", nullptr),
    ROW(1903, PRM_TYPE_U16, 1, &F_762, &F_800, &F_0, "ReceiverMSZ", "mm"),
    ROW(1904, PRM_TYPE_U16, 1, &F_559, &F_1200, &F_0, "ReceiverSSZ", "mm"),
    ROW(1907, PRM_TYPE_U16, 1, &F_102, &F_1000, &F_0, "ReceiverThk", "microns"),
    ROW(1905, PRM_TYPE_S16, 1, &F_S0, &F_S20, &F_SM20, "MshiftAdjust", "mm"),
    ROW(1909, PRM_TYPE_U16, 1, &F_8, &F_100, &F_0, "UnloadOffset", "mm"),
    ROW(1911, PRM_TYPE_FIXED, 1, &F_SR, &F_SRMax, &F_SRMin, "CarrierSR", nullptr),
    ROW(1910, PRM_TYPE_U16, 1, &F_381, &F_6500, &F_0, "CarrierTHK", "microns"),
    ROW(1912, PRM_TYPE_U16, 1, &F_320, &F_559, &F_0, "CarrierHPOS", "mm"),
    ROW(1926, PRM_TYPE_FIXED, 1, &F_Rec, &F_Max, &F_Zero, "DvacRecThres", "kPa"),
    ROW(1927, PRM_TYPE_FIXED, 1, &F_Don, &F_Max, &F_Zero, "DvacDonThres", "kPa"),
    ROW(1928, PRM_TYPE_FIXED, 1, &F_Gen, &F_Max, &F_Zero, "DvacGenThres", "kPa"),
    ROW(1919, PRM_TYPE_BOOL, 1, &F_False, nullptr, nullptr, "RecDrumClean", nullptr),
    ROW(1920, PRM_TYPE_U16, 1, &F_3, &F_4, &F_0, "LoadClean", nullptr),
    ROW(1921, PRM_TYPE_BOOL, 1, &F_False, nullptr, nullptr, "RevMediaSeal", nullptr),
    ROW(1922, PRM_TYPE_U16, 1, &F_1, &F_2, &F_0, "BorderType", nullptr),
    ROW(1923, PRM_TYPE_BOOL, 1, &F_False, nullptr, nullptr, "GentleUnload", nullptr),
    ROW(1925, PRM_TYPE_U16, 1, &F_1, &F_6, &F_0, "CleanMode", nullptr),
    PRM_ParamDef{0},
};
#undef ROW

// Copies one key's value (read form) into a record; 44602 for a bad border type.
u16 F_Apply(ProofRecord& r, u16 key, const void* value) {
    // Copied bytewise because the value need not be aligned; in F_Load it is a plain byte array.
    u16 h = 0;
    u32 w = 0;
    std::memcpy(&h, value, 2);
    std::memcpy(&w, value, 4);
    const u8 b = *static_cast<const u8*>(value);
    switch (key) {
        // Cuts a name that is too long and still ends it with a zero, so the record's name is
        // always a proper string.
        case 1901: std::snprintf(r.Name, sizeof r.Name, "%s", static_cast<const char*>(value)); break;
        case 1903: r.ReceiverMSZ = h; break;
        case 1904: r.ReceiverSSZ = h; break;
        case 1907: r.ReceiverThk = h; break;
        // The cast brings the sign back: -20 is read as 65516 and becomes -20 again.
        case 1905: r.MshiftAdjust = static_cast<s16>(h); break;
        case 1909: r.UnloadOffset = h; break;
        // Only the low 16 bits of the 32-bit value are kept, so the largest scaled value has to
        // stay below 65536.
        case 1911: r.CarrierSR = static_cast<u16>(w); break;
        case 1910: r.CarrierTHK = h; break;
        case 1912: r.CarrierHPOS = h; break;
        case 1926: r.DvacRecThres = w; break;
        case 1927: r.DvacDonThres = w; break;
        case 1928: r.DvacGenThres = w; break;
        case 1919: r.RecDrumClean = b; break;
        case 1920: r.LoadClean = h; break;
        case 1921: r.RevMediaSeal = b; break;
        case 1922: return MPIPROOF_BorderMarginsSet(h, r.margins);
        case 1923: r.GentleUnload = b; break;
        case 1925: r.CleanMode = h; break;
        default: return MPI_ERR_CORRUPTED;
    }
    return 0;
}

// Keeps the record in step when a parameter changes. It returns 0 in each case, so nothing is
// refused here: unknown keys, copies out of range and null values are logged and dropped, and a
// bad border type just leaves the default margins.
u16 F_Update(u16 key, const void* value, u16, u16 copy, u16, u32) {
    bool known = false;
    for (const PRM_ParamDef* p = F_Params; p->key != 0; ++p) known = known || p->key == key;
    if (!known || copy >= MPI_PROOF_TYPES || value == nullptr) {
        VBS_Printf(MPI_VBS_SERVICE, "Unknown key %lu passed to MPIPROOF_ProofPrmUpdate\n",
                   static_cast<unsigned long>(key));
        return 0;
    }
    F_Apply(F_Records[copy], key, value);
    return 0;
}

// Names each key of F_Params once; a key left out would not reach the record at start-up, only at
// its next change.
const u16 F_LoadOrder[] = {1901, 1903, 1904, 1907, 1905, 1909, 1911, 1910, 1912,
                           1926, 1927, 1928, 1919, 1920, 1921, 1922, 1923, 1925};

u16 F_Load(u8 copy) {
    for (u16 key : F_LoadOrder) {
        u8 value[MPI_NAME_SIZE] = {};
        u16 st = PRM_KeyRead(key, copy, 0, value);
        // A value out of range does not stop the start-up: whatever the read left in the zeroed
        // buffer is applied. Other read errors end the load.
        if (st != 0 && ERR_ParamErrorCodeGet(st) == PRM_ERR_RANGE) st = 0;
        if (st != 0) return st;
        st = F_Apply(F_Records[copy], key, value);
        if (st == MPI_ERR_BORDER_TYPE) {
            u16 h = 0;
            std::memcpy(&h, value, 2);
            VBS_Printf(MPI_VBS_SERVICE, "BorderType %d is invalid! Setting margins to default.\n", static_cast<int>(h));
        }
        if (st != 0) return st;
    }
    return 0;
}

}  // namespace

// Fills all four margins whatever the type, so the caller needs room for four. An unknown type
// gets the 12699 of type 1 along with the error, which leaves usable margins even when the status
// is ignored.
u16 MPIPROOF_BorderMarginsSet(u16 border_type, u16* m) {
    switch (border_type) {
        case 0: m[0] = m[1] = m[2] = m[3] = 0; return 0;
        case 1: m[0] = m[1] = m[2] = m[3] = 12699; return 0;
        case 2:
            m[0] = 15239;
            m[1] = 10159;
            m[2] = m[3] = 12699;
            return 0;
        default: m[0] = m[1] = m[2] = m[3] = 12699; return MPI_ERR_BORDER_TYPE;
    }
}

// The table is registered before its keys are read. The first failure ends the loop, and the proof
// types after it stay unloaded.
u16 MPIPROOF_Initialize(void) {
    u16 st = PRM_RegisterTable(19, "proof", F_Params);
    for (u8 c = 0; c < MPI_PROOF_TYPES && st == 0; ++c) st = F_Load(c);
    return st;
}

// Never null: an index out of range gives an empty string, just like an undefined type. The
// pointer leads into the live record, so a later name change shows through it.
const char* MPIPROOF_NameGet(u8 proof_index) { return proof_index < MPI_PROOF_TYPES ? F_Records[proof_index].Name : ""; }

// The range is tested before the record is touched, and an empty name is what marks a type as
// undefined.
u16 MPI_ProofIndexCheck(u8 proof_index) {
    if (MPI_Ready == 0) return MPI_ERR_NOT_READY;
    if (proof_index >= MPI_PROOF_TYPES) return MPI_ERR_PROOF_INDEX;
    if (F_Records[proof_index].Name[0] == '\0') return MPI_ERR_PROOF_TYPE;
    return 0;
}

// Nothing is written to out unless the index check passes; then the structure is cleared first, so
// a field not set below reads as zero.
u16 MPI_ProofParametersGet(u8 proof_index, MPI_ProofParameters* out) {
    const u16 st = MPI_ProofIndexCheck(proof_index);
    if (st != 0) return st;
    if (out == nullptr) return MPI_ERR_CORRUPTED;
    const ProofRecord& r = F_Records[proof_index];
    MPI_ProofParameters& p = *out;
    p = MPI_ProofParameters{};
    p.DvacRecThres = r.DvacRecThres;
    p.DvacDonThres = r.DvacDonThres;
    p.DvacGenThres = r.DvacGenThres;
    // The receiver size is in millimetres and the offset in thousandths of that: 762 gives 803000
    // - 762000 = 41000. At the table's maximum of 800 it is still 3000, so the signed result does
    // not go negative before the cast.
    p.ReceiverOffset = static_cast<u32>(803000 - 1000 * static_cast<s32>(r.ReceiverMSZ));
    p.CarrierMSZ = 851;
    p.CarrierSSZ = 1082;
    p.CarrierTHK = r.CarrierTHK;
    p.ReceiverMSZ = r.ReceiverMSZ;
    p.ReceiverSSZ = r.ReceiverSSZ;
    p.ReceiverThk = r.ReceiverThk;
    p.MshiftAdjust = r.MshiftAdjust;
    // The donor is 32 mm larger than the receiver in both directions, 794 by 591 for the default
    // 762 by 559, and takes the receiver's thickness.
    p.DonorMSZ = static_cast<u16>(r.ReceiverMSZ + 32);
    p.DonorSSZ = static_cast<u16>(r.ReceiverSSZ + 32);
    p.DonorThk = r.ReceiverThk;
    p.UnloadOffset = r.UnloadOffset;
    p.CarrierSR = r.CarrierSR;
    p.CarrierHPOS = r.CarrierHPOS;
    p.CarrierConstant = 9530;
    p.LoadClean = r.LoadClean;
    p.CleanMode = r.CleanMode;
    p.MscanMargin1 = r.margins[0];
    p.MscanMargin2 = r.margins[1];
    p.SscanMargin1 = r.margins[2];
    p.SscanMargin2 = r.margins[3];
    p.RevMediaSeal = r.RevMediaSeal;
    p.RecDrumClean = r.RecDrumClean;
    p.GentleUnload = r.GentleUnload;
    // The length comes from the destination, so its name field must not be longer than the
    // record's.
    std::memcpy(p.Name, r.Name, sizeof p.Name);
    return 0;
}
