// Geometry correction, the product's half: group "gc", registration pins,
// media midpoint, registration check, portrait rotation, per-swath update.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Job/MIC/MIC.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/CRG/CRG.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"

// Works out where a plate lies on the drum and turns that into the delay at which each swath
// starts. MPC_GcNvs mirrors the stored settings, filled at start-up and kept current by the
// parameter callback, while MPC_Gc holds the running plot. For a plot the registration step picks
// the pins and the media midpoint, and the stored corrections for that pin pair are then loaded. A
// measured rotation may replace the stored one. The mainscan shift step then sets the first delay,
// and the per-swath step adds to it. Later steps rely on the pins and rotation left in MPC_Gc, so
// their order matters.
MPC_GcRecord MPC_Gc;
MPC_GcValues MPC_GcNvs;

namespace {

// The parameter table refers to its defaults and limits by address, so these values need names and
// static storage.
const s16 S0 = 0, SM5000 = -5000, S2500 = 2500, S10000 = 10000, SM500 = -500, S500 = 500;
const s32 L0 = 0, LM1M = -1000000, L10M = 10000000, L1M = 1000000;
const u16 U0 = 0, U2000 = 2000, U3000 = 3000, U1060 = 1060, U2212 = 2212;
const double D2089 = 2089.1, D0 = 0.0, D10000 = 10000.0, D25_1 = 25.1, D25 = 25.0, D1000 = 1000.0;
const u8 B0 = 0;

u16 F_NvsUpdate(u16 key, const void* value, u16, u16, u16 element, u32);

constexpr u32 N = PRM_ACCESS_ALWAYS;
const u8* const B = &PRM_StorageBbram;
#define CB F_NvsUpdate
// The three pointers in a row are the default, the maximum and the minimum. The element counts
// must agree with the bounds in F_NvsUpdate and the arrays in MPC_GcValues. The zero row closes
// the list, as the registration passes no row count.
const PRM_ParamDef F_Params[] = {
    {1224, B, PRM_TYPE_S16, 2, 1, &S0, nullptr, nullptr, "Mscale", "ppm", CB, N, 1, nullptr},
    {1225, B, PRM_TYPE_S32, 4, 1, &L0, &L10M, &LM1M, "Mshift", "microns", CB, N, 1, nullptr},
    {1203, B, PRM_TYPE_S16, 1, 1, &S0, nullptr, nullptr, "Sscale", "ppm", CB, N, 1, nullptr},
    {1223, B, PRM_TYPE_S32, 2, 1, &L0, &L10M, &LM1M, "Sshift", "microns", CB, N, 1, nullptr},
    {1206, B, PRM_TYPE_S16, 1, 1, &S0, nullptr, nullptr, "OrthoAdjust", "uradians", CB, N, 1, nullptr},
    {1226, B, PRM_TYPE_S16, 5, 1, &S0, nullptr, &SM5000, "Rotation", "uradians", CB, N, 1, nullptr},
    {1208, B, PRM_TYPE_S32, MPC_GC_BINS, 1, &L0, &L1M, &LM1M, "TrackProfile", "microns", CB, N, 1, nullptr},
    {1227, B, PRM_TYPE_U16, 6, 1, &U0, &U2000, &U0, "PinLoc", "mm", CB, N, 1, nullptr},
    {1222, B, PRM_TYPE_U16, 2, 1, &U0, &U3000, &U0, "SscanSizeMax", "mm", CB, N, 1, nullptr},
    {1228, B, PRM_TYPE_U16, 1, 1, &U1060, &U2212, &U0, "DrumMidpoint", "mm", CB, N, 1, nullptr},
    {1229, B, PRM_TYPE_S16, 1, 1, &S2500, &S10000, &S0, "MaxPortraitRotation", "uradians", CB, N, 1, nullptr},
    {1230, B, PRM_TYPE_S16, 5, 1, &S0, &S500, &SM500, "PortraitRotationAdjust", "uradians", CB, N, 1, nullptr},
    {1232, B, PRM_TYPE_BOOL, 1, 1, &B0, nullptr, nullptr, "StrokeShear", nullptr, CB, N, 1, nullptr},
    {1233, B, PRM_TYPE_S16, 1, 1, &S0, &S2500, &S0, "MaxPortraitRotationDeviation", "uradians", CB, N, 1, nullptr},
    {1234, B, PRM_TYPE_FIXED, 1, 1, &D2089, &D10000, &D0, "SscanRangeMax", "mm", CB, N, 1, nullptr},
    {1235, B, PRM_TYPE_FIXED, 1, 1, &D25_1, &D1000, &D25, "SscanGapMin", "mm", CB, N, 1, nullptr},
    {0},
};
#undef CB

template <typename T>
void F_Store(T* field, const void* value) {
    // Copying bytes avoids any demand on the alignment of value, and the cast restores the sign:
    // the bytes of 0xFF9C become -100 in an s16 field. Any field that is not two bytes wide is
    // read as four bytes, so a one-byte field must not come here.
    if constexpr (sizeof(T) == 2) {
        u16 v = 0;
        std::memcpy(&v, value, 2);
        *field = static_cast<T>(v);
    } else {
        u32 v = 0;
        std::memcpy(&v, value, 4);
        *field = static_cast<T>(v);
    }
}

// Keeps the mirror in step with a changed setting. Element numbers beyond an array are ignored.
// Except for the subscan scale and the stroke shear, a change stays in MPC_GcNvs and reaches
// MPC_Gc when a later step or NvsRead copies it.
u16 F_NvsUpdate(u16 key, const void* value, u16, u16, u16 element, u32) {
    MPC_GcValues& g = MPC_GcNvs;
    switch (key) {
        case 1224: if (element < 2) F_Store(&g.mscale[element], value); break;
        case 1225: if (element < 4) F_Store(&g.mshift[element], value); break;
        case 1203:
            // The next plot's subscan scale follows a change made between plots.
            F_Store(&g.sscale, value);
            MPC_Gc.sscale = g.sscale;
            break;
        case 1223: if (element < 2) F_Store(&g.sshift[element], value); break;
        case 1206: F_Store(&g.ortho, value); break;
        case 1226: if (element < 5) F_Store(&g.rotation[element], value); break;
        case 1208: if (element < MPC_GC_BINS) F_Store(&g.track_profile[element], value); break;
        case 1227: if (element < 6) F_Store(&g.pin_loc[element], value); break;
        case 1222: if (element < 2) F_Store(&g.sscan_size_max[element], value); break;
        case 1228: F_Store(&g.drum_midpoint, value); break;
        case 1229: F_Store(&g.max_portrait_rotation, value); break;
        case 1230: if (element < 5) F_Store(&g.portrait_rotation_adjust[element], value); break;
        case 1232:
            // A boolean is one byte, too short for F_Store, and any nonzero value is normalised to
            // 1.
            g.stroke_shear = *static_cast<const u8*>(value) != 0 ? 1 : 0;
            MPC_Gc.stroke_shear = g.stroke_shear;
            break;
        case 1233: F_Store(&g.max_portrait_deviation, value); break;
        case 1234: F_Store(&g.sscan_range_max, value); break;
        case 1235: F_Store(&g.sscan_gap_min, value); break;
        default:
            VBS_Printf(MPC_CUSTOMER, "%s Unknown key %lu passed to MPCCTPGC_NvsUpdate\n", "Error",
                       static_cast<unsigned long>(key));
    }
    return 0;
}

// An option that cannot be read counts as off, which selects the single-plate layout.
bool F_Dual(void) {
    u8 on = 0;
    return PRD_OptionGet(PRD_OPT_DUAL_PLATE, &on) == 0 && on != 0;
}

bool F_SecondPinSet(void) {
    u8 on = 0;
    return PRD_OptionGet(PRD_OPT_RIGHT_TO_LEFT, &on) == 0 && on != 0;
}

// The length comes from the array itself, so the loop follows a change in the size of the field.
template <typename T, std::size_t K>
void F_ReadArray(u16 key, T (&out)[K]) {
    for (u16 i = 0; i < K; ++i) PRM_KeyRead(key, 0, i, &out[i]);
}

// Gives the pin's place in mm as a signed value, so that differences and the factor 1000 work
// without wrapping. Pin numbers outside 1 to 6 give 0.
s32 F_Pin(u8 pin) { return pin >= 1 && pin <= 6 ? MPC_GcNvs.pin_loc[pin - 1] : 0; }

// Returns 0 for success so that a choice of pins can stand beside error codes in one conditional
// expression.
u16 F_Pair(u8 h, u8 a, u8* home, u8* away) {
    *home = h;
    *away = a;
    return 0;
}

}  // namespace

// Reloads the mirror, fills in defaults for a store that was never set, and then copies what the
// plot uses into MPC_Gc. The keys must already be registered.
u16 MPCCTPGC_NvsRead(void) {
    MPC_GcValues& g = MPC_GcNvs;
    MPC_Gc.bins = MPC_GC_BINS;
    // With zeros here the delay calculations add nothing for a bin until shifts are filled in.
    std::memset(MPC_Gc.bin_shift, 0, sizeof MPC_Gc.bin_shift);
    std::memset(MPC_Gc.gapless_bin_shift, 0, sizeof MPC_Gc.gapless_bin_shift);
    F_ReadArray(1224, g.mscale);
    F_ReadArray(1225, g.mshift);
    PRM_KeyRead(1203, 0, 0, &g.sscale);
    F_ReadArray(1223, g.sshift);
    PRM_KeyRead(1206, 0, 0, &g.ortho);
    F_ReadArray(1226, g.rotation);
    F_ReadArray(1208, g.track_profile);
    F_ReadArray(1227, g.pin_loc);
    F_ReadArray(1222, g.sscan_size_max);
    PRM_KeyRead(1228, 0, 0, &g.drum_midpoint);
    PRM_KeyRead(1229, 0, 0, &g.max_portrait_rotation);
    F_ReadArray(1230, g.portrait_rotation_adjust);
    PRM_KeyRead(1232, 0, 0, &g.stroke_shear);
    PRM_KeyRead(1233, 0, 0, &g.max_portrait_deviation);
    PRM_KeyRead(1234, 0, 0, &g.sscan_range_max);
    PRM_KeyRead(1235, 0, 0, &g.sscan_gap_min);
    const bool dual = F_Dual();
    const s32 m = g.drum_midpoint;
    // Offsets in mm from the drum midpoint. With the default midpoint of 1060 the dual layout
    // gives pins at 207, 431, 711, 1409, 1689 and 1913, and the single layout starts with 711, 935
    // and 1216 before the same last three.
    const s32 dual_off[6] = {-853, -629, -349, 349, 629, 853};
    const s32 single_off[6] = {-349, -125, 156, 349, 629, 853};
    // The drum's two layouts place their pins apart: a store whose pins and
    // plate sizes are still the other layout's defaults (the start before
    // the dual-plate option was switched) has never been set for this
    // drum, and takes this layout's defaults as an empty one would. On a
    // two-plate drum the single layout's pins 2 and 3 straddle the midpoint,
    // so no first plate of a load could ever be imaged; set values stay.
    bool zero = false, other = true;
    // One pin at 0 is enough to replace the whole set, whereas the other layout is recognised only
    // when six out of six pins match it.
    for (int i = 0; i < 6; ++i) {
        zero |= g.pin_loc[i] == 0;
        other &= g.pin_loc[i] == static_cast<u16>(m + (dual ? single_off[i] : dual_off[i]));
    }
    if (zero || other) {
        for (int i = 0; i < 6; ++i) g.pin_loc[i] = static_cast<u16>(m + (dual ? dual_off[i] : single_off[i]));
        PRM_KeyWriteSilent(1227, g.pin_loc, sizeof g.pin_loc);
    }
    const u16 other_max[2] = {static_cast<u16>(dual ? 550 : 610), static_cast<u16>(dual ? 750 : 834)};
    // Uses the result found before the pins were overwritten; testing the pins again here would no
    // longer recognise the other layout. The two sizes are replaced together even if just one is
    // 0.
    if (g.sscan_size_max[0] == 0 || g.sscan_size_max[1] == 0 ||
        (other && g.sscan_size_max[0] == other_max[0] && g.sscan_size_max[1] == other_max[1])) {
        g.sscan_size_max[0] = dual ? 610 : 550;
        g.sscan_size_max[1] = dual ? 834 : 750;
        PRM_KeyWriteSilent(1222, g.sscan_size_max, sizeof g.sscan_size_max);
    }
    // Starts with the first plate's scale; MPCCTPGC_NvsParameterSet chooses again for the plate
    // being plotted.
    MPC_Gc.mscale = g.mscale[0];
    MPC_Gc.sscale = g.sscale;
    MPC_Gc.drum_midpoint = g.drum_midpoint;
    MPC_Gc.stroke_shear = g.stroke_shear;
    MPC_Gc.ortho = g.ortho;
    return 0;
}

void MPCGC_Initialize(void) {
    MPC_Gc = MPC_GcRecord{};
    u32 direction = 1;
    // The clamp counts as reversed only if the direction was read successfully and differs from 1.
    MPC_Gc.reverse_clamp = PRD_PlotClampDirectionGet(&direction) == 0 && direction != 1 ? 1 : 0;
    u8 aux = 0;
    if (PRD_PlotAuxFlagGet(&aux) == 0) MPC_Gc.aux = aux;
    // Registration has to come before MPCCTPGC_NvsRead, which reads these keys through PRM.
    const u16 status = PRM_RegisterTable(12, "gc", F_Params);
    if (status != 0) ERR_FatalError(status, 1, "Cannot register GC group with PRM", "Src\\MPCCTPGC", __LINE__);
    // A plot reads its scales, shifts, pins and midpoint swath by swath.
    PRM_TableReadersSet(12, PRD_HOLD_PATTERN);
    MPCCTPGC_NvsRead();
}

// Kept pins (set apart from the other layout's defaults, so not replaced)
// that leave plate 1 of two across the drum midpoint make every such plot
// end 38179: the operator is told which at the start, not first at a plot.
u16 MPCGC_InitHook(void) {
    // Home pin 0 asks for both pairs to be tested instead of one.
    if (F_Dual()) MPCCTPGC_StraddlingPinsSay(0, 0);
    return 0;
}

// Prints each tested pair whose pins lie on opposite sides of the midpoint and tells whether there
// was one. A home pin other than 0 limits the test to that exact pair, so a pair not in the list
// gives false.
bool MPCCTPGC_StraddlingPinsSay(u8 home, u8 away) {
    // The pairs plate 1 of a two-plate load registers on.
    static const u8 pairs[2][2] = {{2, 3}, {1, 3}};
    const s32 m = MPC_GcNvs.drum_midpoint;
    bool any = false;
    for (const auto& p : pairs) {
        if (home != 0 && (p[0] != home || p[1] != away)) continue;
        const s32 h = F_Pin(p[0]), a = F_Pin(p[1]);
        // Both comparisons are strict, so a pin exactly on the midpoint does not straddle it. Pins
        // at 935 and 1216 with a midpoint of 1060 do.
        if (!(std::min(h, a) < m && m < std::max(h, a))) continue;
        VBS_Printf(MPC_CUSTOMER, "gc PinLoc: pins %u and %u (%ld and %ld mm) straddle the drum midpoint (%ld mm)\n",
                   static_cast<unsigned>(p[0]), static_cast<unsigned>(p[1]), static_cast<long>(h),
                   static_cast<long>(a), static_cast<long>(m));
        any = true;
    }
    if (any)
        VBS_Printf(MPC_CUSTOMER, "Plate 1 of two on them fails 38179: 'set gc PinLoc <pin> value <mm>' or 'gc init'\n");
    return any;
}

// A nonzero selector gets a fixed answer that does not depend on the settings; selector 0 gets the
// second stored limit.
u16 MPCCTPGC_SscanSizeMaxGet(u8 selector, u16* size_mm) {
    // Before the settings are read (a start-up without the plot controller)
    // nothing limits the size, as with no plot controller at all.
    const u16 stored = MPC_GcNvs.sscan_size_max[1];
    *size_mm = selector != 0 ? 30568 : stored != 0 ? stored : 0xFFFF;
    return 0;
}

u16 MPCCTPGC_PinLocationGet(u8 pin, u16* mm) {
    // The output is left untouched for a pin number out of range.
    if (pin < 1 || pin > 6) return MPC_ERR_INVALID_PARAMETER;
    *mm = MPC_GcNvs.pin_loc[pin - 1];
    return 0;
}

u16 MPCCTPGC_DrumMidpointGet(u16* mm) {
    *mm = MPC_GcNvs.drum_midpoint;
    return 0;
}

// Chooses the home and away pin from the layout, the plate's position in the load and its subscan
// size s in microns. The outputs are written only on success. The portrait flag selects fixed size
// bands, while the other plates are compared with the stored size limits.
u16 MPCCTPGC_RegistrationPinsGet(u8 plate, u8 plates, u32 s, u8 portrait, u8 dual_flag, u8 plate_flag, u8* home,
                                 u8* away) {
    // The limits are stored in mm and s is in microns: 610 becomes 610000.
    const u32 t0 = MPC_GcNvs.sscan_size_max[0] * 1000u, t1 = MPC_GcNvs.sscan_size_max[1] * 1000u;
    const bool opt524 = F_SecondPinSet();
    const bool flags_clear = dual_flag == 0 && plate_flag == 0;
    // False only when the option is on, one of the two flags is set and the load is a single
    // plate. That plate then goes to pins 4 and 5 or 4 and 6, where a second plate would sit,
    // instead of 2 and 3 or 1 and 3.
    const bool x = !opt524 || flags_clear || plates != 1;
    const bool first_set = !opt524 || flags_clear;
    u16 status = 0;
    if (F_Dual()) {
        if (portrait != 0) {
            if (plate > 1) {
                // A second plate stays on the pins from 4 upwards. At 700000 microns it is past
                // 622000 and gets pins 4 and 6.
                status = s <= 489999 ? MPC_ERR_PORTRAIT_TOO_SMALL
                         : s < 622000 ? F_Pair(4, 5, home, away)
                         : s <= 818000 ? F_Pair(4, 6, home, away)
                                       : MPC_ERR_PORTRAIT_TOO_LARGE;
            } else if (plates == 2) {
                // The first of two plates must leave room for the second, so above 818000 it is
                // refused, while a plate alone may go on to pins 3 and 4.
                status = s <= 489999 ? MPC_ERR_PORTRAIT_TOO_SMALL
                         : s < 671000 ? F_Pair(2, 3, home, away)
                         : s <= 818000 ? F_Pair(1, 3, home, away)
                                       : MPC_ERR_PORTRAIT_TOO_LARGE;
            } else if (s <= 489999) {
                status = MPC_ERR_PORTRAIT_TOO_SMALL;
            } else if (s < 671000) {
                status = first_set ? F_Pair(2, 3, home, away) : F_Pair(4, 5, home, away);
            } else if (s > 818000) {
                status = s > 1200000 ? MPC_ERR_PORTRAIT_TOO_LARGE : F_Pair(3, 4, home, away);
            } else {
                status = first_set ? F_Pair(1, 3, home, away) : F_Pair(4, 6, home, away);
            }
        } else if (plate > 1) {
            status = s > t0 ? F_Pair(4, 6, home, away) : F_Pair(4, 5, home, away);
        } else if (s > t1) {
            status = F_Pair(3, 4, home, away);
        } else if (x) {
            status = s > t0 ? F_Pair(1, 3, home, away) : F_Pair(2, 3, home, away);
        } else {
            status = s > t0 ? F_Pair(4, 6, home, away) : F_Pair(4, 5, home, away);
        }
    } else if (portrait != 0) {
        // The single layout does not look at the plate number. A portrait size of 600000 falls in
        // the second band and gets pins 1 and 3.
        status = s < 435000    ? MPC_ERR_PORTRAIT_TOO_SMALL
                 : s <= 554999 ? F_Pair(2, 3, home, away)
                 : s <= 825999 ? F_Pair(1, 3, home, away)
                 : s <= 1200000 ? F_Pair(1, 4, home, away)
                                : MPC_ERR_PORTRAIT_TOO_LARGE;
    } else {
        // A size equal to a limit stays on the smaller pair. With the defaults of 550 and 750 mm,
        // 600000 microns gives pins 1 and 3, and 800000 gives 1 and 4.
        status = s > t1 ? F_Pair(1, 4, home, away) : s > t0 ? F_Pair(1, 3, home, away) : F_Pair(2, 3, home, away);
    }
    if (status == 0)
        VBS_Printf(MPC_SERVICE, "Registration pins          = %lu and %lu for plate %ld\n",
                   static_cast<unsigned long>(*home), static_cast<unsigned long>(*away), static_cast<long>(plate));
    return status;
}

// Translates a pin pair into the slot of the rotation arrays, counted from 1, so callers subtract
// 1. The pins are joined as decimal digits: 4 and 6 become 46. Slot 0 marks a pair the layout does
// not have, which is refused with the output untouched.
u16 MPCCTPGC_RotationIndexGet(u8 h, u8 a, u8* index) {
    const u16 pair = static_cast<u16>(h * 10 + a);
    u8 i = 0;
    if (F_Dual()) {
        i = pair == 23 ? 1 : pair == 13 ? 2 : pair == 34 ? 3 : pair == 45 ? 4 : pair == 46 ? 5 : 0;
    } else {
        i = pair == 23 ? 1 : pair == 13 ? 2 : pair == 14 ? 3 : 0;
    }
    if (i == 0) {
        VBS_Printf(MPC_CUSTOMER, "%s: Invalid registration pin combination! (Home pin = %lu, Away pin = %lu)\n",
                   "Error", static_cast<unsigned long>(h), static_cast<unsigned long>(a));
        return MPC_ERR_INVALID_PARAMETER;
    }
    *index = i;
    return 0;
}

// Works like the rotation lookup, but the stored shifts have fewer slots, so some pairs share one:
// 4/5 with 4/6 in the dual layout, and 1/3 with 1/4 in the single one.
u16 MPCCTPGC_MshiftIndexGet(u8 h, u8 a, u8* index) {
    const u16 pair = static_cast<u16>(h * 10 + a);
    u8 i = 0;
    if (F_Dual()) {
        i = pair == 23 ? 1 : pair == 13 ? 2 : pair == 34 ? 3 : (pair == 45 || pair == 46) ? 4 : 0;
    } else {
        i = pair == 23 ? 1 : (pair == 13 || pair == 14) ? 2 : 0;
    }
    if (i == 0) {
        VBS_Printf(MPC_CUSTOMER, "%s: Invalid registration pin combination! (Home pin = %lu, Away pin = %lu)\n",
                   "Error", static_cast<unsigned long>(h), static_cast<unsigned long>(a));
        return MPC_ERR_INVALID_PARAMETER;
    }
    *index = i;
    return 0;
}

// Finds the plate's centre along the subscan in microns, in one of three ways: from the drum
// straps for a plate on its portrait pins, from a fixed offset to the home pin for other portrait
// plates, and from the middle of the two pins otherwise. The midpoint is written only on success.
u16 MPCCTPGC_MediaMidpointGet(u8 h, u8 a, u8 portrait, u8 portrait_reg, u32 mscan_um, u32 s, s32* midpoint) {
    const s32 ph = F_Pin(h), pa = F_Pin(a), M = MPC_GcNvs.drum_midpoint;
    const s32 half = static_cast<s32>(s / 2);
    if (portrait_reg != 0) {
        const s32 m0 = (ph + (pa - ph) / 2) * 1000;
        const s32 e = m0 - half;
        VBS_Printf(MPC_SERVICE, "Theoretical media midpoint = %y mm\n", m0);
        VBS_Printf(MPC_SERVICE, "Theoretical media edge location = %y mm\n", e);
        s32 n = 1;
        // Straps repeat every 106 mm. The loop stops at the strap at or just below the edge, and
        // the following test moves on one strap if the edge is at least halfway to the next. With
        // a midpoint of 1060 and an edge at 500000, strap 5 lies at 477000 and the halfway point
        // is 530000, so n stays 5. An edge at or below the first strap keeps n at 1.
        if (e > M * 1000 - 1007000) {
            n = 1;
            while ((M + 106 * n) * 1000 - 1007000 < e) ++n;
            if (e >= M * 1000 + 106000 * n - 1060000) ++n;
        }
        // Home pins 2 and 4 have a fixed strap, which overrides the search above.
        if (h == 2) n = 3;
        if (h == 4) n = 12;
        VBS_Printf(MPC_SERVICE, "Nearest drum strap = %lu\n", static_cast<unsigned long>(n));
        // The plate's edge is put on the strap and half its size added. With a midpoint of 1060,
        // strap 5 and half a size of 300000, the result is 477000 + 300000 = 777000.
        s32 m = half + 106000 * n + M * 1000 - 1113000;
        VBS_Printf(MPC_SERVICE, "True portrait media midpoint = %y mm\n", m);
        VBS_Printf(MPC_SERVICE, "True portrait media edge location = %y mm\n", (106 * n + M) * 1000 - 1113000);
        u8 index = 0;
        s32 r = 0;
        // A pin pair without a rotation slot leaves the rotation at 0, so the midpoint is not
        // shifted.
        if (MPCCTPGC_RotationIndexGet(h, a, &index) == 0) r = MPC_GcNvs.rotation[index - 1];
        VBS_Printf(MPC_SERVICE, "NVS rotation for plate = %ld %s\n", static_cast<long>(r), "uradians");
        // A rotated plate is displaced at half its mainscan length: 2000 microradians on a length
        // of 1000000 microns shift it by 1000 microns.
        const s32 shift = static_cast<s32>(std::trunc(std::tan(r * 1e-6) * mscan_um / 2));
        VBS_Printf(MPC_SERVICE, "Shift due to rotation = %y mm\n", shift);
        m += shift;
        VBS_Printf(MPC_SERVICE, "True portrait media midpoint (with rotation shift) = %y mm\n", m);
        VBS_Printf(MPC_SERVICE, "True portrait media edge location (with rotation shift) = %y mm\n", m - half);
        *midpoint = m;
        return 0;
    }
    if (portrait != 0) {
        s32 off = 0;
        if (F_Dual()) {
            if (s < 490000) return MPC_ERR_PORTRAIT_TOO_SMALL;
            if (s > 1200000) return MPC_ERR_PORTRAIT_TOO_LARGE;
            // The offset runs from the home pin to the plate's edge. A 600000 plate with its home
            // pin at 431 mm has its edge at 431000 - 137000 = 294000 and its midpoint at 594000.
            off = s <= 621999 ? -137000 : s <= 817999 ? -113000 : -65000;
        } else {
            if (s < 435000) return MPC_ERR_PORTRAIT_TOO_SMALL;
            if (s > 1200000) return MPC_ERR_PORTRAIT_TOO_LARGE;
            off = s <= 554999 ? -101000 : -75000;
        }
        *midpoint = half + ph * 1000 + off;
        return 0;
    }
    s32 m = (ph * 1000 + pa * 1000) / 2;
    const bool p13 = h == 1 && a == 3, p46 = h == 4 && a == 6;
    // Only the pairs furthest from the drum midpoint can leave the imaging range, so only these
    // are corrected.
    if (p13 || p46) {
        // Both settings span the drum midpoint, so half of each applies per side. The defaults
        // give 1044550 and 12550 microns.
        const s32 R = MPC_GcNvs.sscan_range_max / 2, G = MPC_GcNvs.sscan_gap_min / 2;
        VBS_Printf(MPC_EXPERT, "Plate subscan range max    = %lu microns\n", static_cast<unsigned long>(R));
        VBS_Printf(MPC_EXPERT, "Plate subscan gap min      = %lu microns\n", static_cast<unsigned long>(G));
        // Pins 1 and 3 decide for either pair, so the second plate is adjusted under the same
        // condition as the first. The factor 500 halves the sum and turns mm into microns.
        const s32 t = (F_Pin(1) + F_Pin(3)) * 500;
        if (t - half < M * 1000 - R) {
            if (p13) {
                VBS_Printf(MPC_EXPERT, "Midpoint of pins 1 and 3   = %lu microns\n", static_cast<unsigned long>(t));
                // Puts the outer edge on the range limit. With half a size of 450000, a midpoint
                // of 1060 mm and the default range this is 450000 + 1060000 - 1044550 = 465450.
                s32 v = half + M * 1000 - R;
                // The gap at the drum midpoint takes precedence: if the inner edge would enter it,
                // the plate is set against the gap instead.
                if (M * 1000 - G < half + v) v = M * 1000 - half - G;
                // The plate is moved only towards the drum midpoint, never further out than its
                // pins put it.
                if (v > m) m = v;
            } else {
                VBS_Printf(MPC_EXPERT, "Midpoint of pins 4 and 6   = %lu microns\n",
                           static_cast<unsigned long>((F_Pin(4) + F_Pin(6)) * 500));
                // The mirror image for the second plate: the outer edge goes to the upper range
                // limit, unless that would bring the inner edge into the gap.
                s32 w = R + M * 1000 - half;
                if (w - half < M * 1000 + G) w = half + G + M * 1000;
                if (w < m) m = w;
            }
            VBS_Printf(MPC_EXPERT, "Adjusted media midpoint = %lu microns\n", static_cast<unsigned long>(m));
        }
    }
    *midpoint = m;
    return 0;
}

// Both pins must lie within the plate, from its found edge to that edge plus its size; a pin
// exactly on a border is accepted. The home pin is tested first, so it is the one named when
// neither pin is covered.
u16 MPCCTPGC_RegistrationCheckCompute(u8 h, u8 a, s32 edge, u32 s) {
    VBS_Printf(MPC_SERVICE, "Using pins %lu and %lu\n", static_cast<unsigned long>(h), static_cast<unsigned long>(a));
    VBS_Printf(MPC_SERVICE, "Sscansize = %lu, Edge pos = %ld %s\n", static_cast<unsigned long>(s),
               static_cast<long>(edge), "microns");
    const char* side = nullptr;
    if (F_Pin(h) * 1000 < edge)
        side = "home";
    else if (edge + static_cast<s32>(s) < F_Pin(a) * 1000)
        side = "away";
    if (side == nullptr) return 0;
    VBS_Printf(MPC_CUSTOMER, "%s: Media not on %s registration pin! (Home pin = %lu, Away pin = %lu)\n", "Error", side,
               static_cast<unsigned long>(h), static_cast<unsigned long>(a));
    return ERR_ParamErrorCreate(MPC_ERR_NOT_ON_PIN, side);
}

// Turns the difference between two edge positions into an angle in microradians. The rotation is
// written even when a limit is exceeded, so the caller has to look at the status before using it.
u16 MPCCTPGC_RotationCompute(s32 edge1, s32 edge2, double distance, s16 adjust, s16 r0, u8 home, u8 away,
                             s32* rotation) {
    // The distance is a divisor below, so 0 is refused first.
    if (distance == 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "EdgeDistance");
    const double difference = static_cast<double>(edge1 - edge2);
    VBS_Printf(MPC_SERVICE, "Linear distance betweeen the edge detect positions is %y mm\n",
               static_cast<s32>(difference));
    // Edges 500 microns apart over a distance of 256000 give 1953.125, cut to 1953. An adjust of
    // -100 then makes it 1853.
    s32 r = static_cast<s32>(std::trunc(difference / distance * 1000000.0));
    VBS_Printf(MPC_SERVICE, "Calculated media rotation is %d urad\n", static_cast<int>(r));
    r += adjust;
    VBS_Printf(MPC_SERVICE, "Calculated rotation for media on pins %u and %u (after portrait adjust) is %d urad\n",
               static_cast<unsigned>(home), static_cast<unsigned>(away), static_cast<int>(r));
    *rotation = r;
    u16 status = 0;
    if (std::abs(r) > MPC_GcNvs.max_portrait_rotation) status = ERR_ParamErrorCreate(MPC_ERR_PORTRAIT_ROTATION, r);
    const s32 deviation = std::abs(r - r0);
    VBS_Printf(MPC_SERVICE, "Media rotation deviation is %d urad\n", static_cast<int>(deviation));
    // A limit of 0 switches this test off. Otherwise the measured angle may differ from the stored
    // rotation r0 by at most the limit, even if it is within the absolute limit.
    if (MPC_GcNvs.max_portrait_deviation != 0 && deviation > MPC_GcNvs.max_portrait_deviation) {
        VBS_Printf(MPC_SERVICE, "GC media rotation is %d urad\n", static_cast<int>(r0));
        status = ERR_ParamErrorCreate(MPC_ERR_PORTRAIT_ROTATION, r);
    }
    return status;
}

// A branch test: the status tells which way to go, and the event is posted only when stroke shear
// is on.
u16 MPCCTPGC_IsStrokeShear(MSG_Message*, u32 argument) {
    if (MPC_Gc.stroke_shear == 0) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Advances the delay by one swath. The result is stored back in startscan and is the base of the
// next call, so this must run once per swath and after MPCCTPGC_MshiftUpdate has set the first
// value.
u16 MPCCTPGC_StartscanDelayUpdate(MSG_Message*, u32) {
    MPC_GcRecord& g = MPC_Gc;
    const s32 position = static_cast<s32>(std::trunc(g.swath_width)) * static_cast<s32>(g.swath_count) + g.image_start;
    g.carriage_position = position;
    const s32 a = g.rotation_shift;
    s32 step = a;
    if (g.stroke_shear != 0) {
        // With a media shear offset and a rotation step that is not negative, the update at swath
        // count 1 adds no rotation step. Otherwise MPCGC_ShearStep provides it, with the remainder
        // kept in MPC_Gc between swaths.
        if (g.media_shear_offset != 0 && a >= 0 && g.swath_count == 1)
            step = 0;
        else
            step = MPCGC_ShearStep(a, &g.shear_remainder);
    }
    // Bins are 50800 microns wide: position 120000 is in bin 2. Positions before 0 use the first
    // bin and those past the end use the last, so the index stays within the table.
    s32 bin = position < 0 ? 0 : position / 50800;
    if (bin > g.bins - 1) bin = g.bins - 1;
    // The sum is formed in 64 bits, so it cannot overflow before it is tested.
    const s64 delay = static_cast<s64>(g.startscan) + step + g.bin_shift[bin];
    if (MPC_Engine.debug >= 1) {
        VBS_Printf(MPC_DEBUG, "Carriage position = %lu (Bin %lu)\n", static_cast<unsigned long>(position),
                   static_cast<unsigned long>(bin));
        // The delay is held in units of 1/4096 sub-pixel, and adding 2048 rounds to the nearest:
        // 10240 is printed as 3.
        VBS_Printf(MPC_DEBUG, "Startscan delay = %lu sub-pixels\n", static_cast<unsigned long>((delay + 2048) / 4096));
    }
    // The register takes an unsigned value, so a negative delay would turn into a huge one. It is
    // refused before the register or startscan changes.
    if (delay < 0) return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_NEGATIVE, static_cast<s32>((delay + 2048) / 4096));
    LCA_StartscanDelaySet(static_cast<u32>(delay));
    g.startscan = static_cast<s32>(delay);
    return 0;
}

// Presents the settings as one column per pin pair of the present layout. The single layout fills
// three columns and leaves the rest as initialised.
u16 MPCCTPGC_SettingsGet(MPC_GcSettings* out) {
    *out = MPC_GcSettings{};
    const MPC_GcValues& g = MPC_GcNvs;
    const bool dual = F_Dual();
    out->dual_plate = dual ? 1 : 0;
    // The order matches the slots of MPCCTPGC_RotationIndexGet, so column 0 holds slot 1 and so
    // on.
    static const u8 pairs_dual[MPC_GC_COLUMNS][2] = {{2, 3}, {1, 3}, {3, 4}, {4, 5}, {4, 6}};
    static const u8 pairs_single[3][2] = {{2, 3}, {1, 3}, {1, 4}};
    const u16 columns = dual ? MPC_GC_COLUMNS : 3;
    for (u16 i = 0; i < columns; ++i) {
        const u8 h = dual ? pairs_dual[i][0] : pairs_single[i][0];
        const u8 a = dual ? pairs_dual[i][1] : pairs_single[i][1];
        u8 r = 0, m = 0;
        MPCCTPGC_RotationIndexGet(h, a, &r);
        MPCCTPGC_MshiftIndexGet(h, a, &m);
        out->rotation_map[i] = r;
        out->mshift_map[i] = m;
        // Home pin 4 means a second plate, which has its own mainscan scale.
        out->mscale[i] = g.mscale[h >= 4 ? 1 : 0] * 1000;
        out->mshift[i] = m != 0 ? g.mshift[m - 1] : 0;
        out->sscale[i] = g.sscale * 1000;
        out->sshift[i] = g.sshift[0];
        out->orthoadjust[i] = g.ortho * 1000;
        out->rotation[i] = r != 0 ? g.rotation[r - 1] : 0;
        out->rotation_adjust[i] = r != 0 ? g.portrait_rotation_adjust[r - 1] : 0;
        // Columns 1 and 4 are the pairs 1/3 and 4/6, which take plates up to the second limit.
        out->sscansizemax_mm[i] = (i == 1 || i == 4) ? g.sscan_size_max[1] : g.sscan_size_max[0];
    }
    for (u16 p = 0; p < MPC_GC_PINS; ++p) out->pinloc_um[p] = g.pin_loc[p] * 1000;
    out->drum_midpoint_mm = g.drum_midpoint;
    out->max_subscan_range_um = g.sscan_range_max;
    out->min_subscan_gap_um = g.sscan_gap_min;
    out->max_portrait_rotation_urad = g.max_portrait_rotation;
    out->max_portrait_rotation_dev_urad = g.max_portrait_deviation;
    out->track_count = MPC_GC_BINS;
    for (u16 i = 0; i < MPC_GC_BINS; ++i) out->track[i] = g.track_profile[i];
    return 0;
}

// Writes zeros, which MPCCTPGC_NvsRead takes as never set and replaces with the defaults of the
// present layout around the stored drum midpoint. A failed write ends the sequence before the
// reload.
u16 MPCCTPGC_PinLocScanSizeDefaultsSet(void) {
    const u16 zeros[6] = {};
    u16 status = PRM_KeyWrite(1227, zeros, sizeof zeros);
    if (status == 0) status = PRM_KeyWrite(1222, zeros, 2 * sizeof(u16));
    if (status == 0) status = MPCCTPGC_NvsRead();
    return status;
}

// Compares the distance between the pins with the smallest plate meant for the pair. With the
// single defaults, pins 1 and 3 are 505 mm apart against 550, and pins 1 and 4 are 698 against
// 750, so both pass.
u16 MPCCTPGC_PinConfigurationCheck(u8 home, u8 away) {
    // The plates each pair serves must reach over both of its pins.
    if (F_Dual()) return 0;
    u16 size_mm = 0;
    if (home == 2 && away == 3) {
        u16 mainscan = 0;
        // Without a known minimum plate size there is nothing to compare with, and the pins are
        // accepted.
        if (PRD_PlateMinSizeGet(&size_mm, &mainscan) != 0) return 0;
    } else if (home == 1 && away == 3) {
        // Landscape plates up to this limit go on pins 2 and 3, so it is the lower bound for those
        // on 1 and 3.
        size_mm = MPC_GcNvs.sscan_size_max[0];
    } else if (home == 1 && away == 4) {
        size_mm = MPC_GcNvs.sscan_size_max[1];
    } else {
        return 0;
    }
    const s32 first = MPC_GcNvs.pin_loc[home - 1], second = MPC_GcNvs.pin_loc[away - 1];
    // The home pin must also lie below the away pin; a distance equal to the plate size is already
    // refused.
    if (first < second && second - first < size_mm) return 0;
    return ERR_ParamErrorCreate(MPC_ERR_PINS_CONFIG, static_cast<u32>(home), static_cast<u32>(away));
}

// Comes first in a plot: it clears the swath state and fixes the pins and the midpoint that the
// later steps read from MPC_Gc. The event is posted only when the whole choice succeeded.
u16 MPCCTPGC_RegistrationSet(MSG_Message*, u32 argument) {
    const MPC_PlotSetup& p = MPC_Plot;
    // A new plot: its image start on the carriage is not known yet.
    MPC_Gc.image_start = 0;
    MPC_Gc.swath_count = 0;
    MPC_Gc.shear_remainder = 0;
    VBS_Printf(MPC_SERVICE, "PlateId = %lu, MediaCount = %lu\n", static_cast<unsigned long>(p.plate),
               static_cast<unsigned long>(p.media_count));
    if (p.plate > p.media_count) return ERR_ParamErrorCreate(MPC_ERR_PLOT_PARAMETER, "PlateId", static_cast<s32>(p.plate));
    // This media type does not use the pins and is centred on the drum midpoint.
    if (p.media_type == 12) {
        MPC_Gc.media_midpoint = MPC_GcNvs.drum_midpoint * 1000;
    } else {
        u8 h = 0, a = 0;
        // Bit 7 of the stack locations: the portrait plate sits on its portrait pins.
        const MIC_ImageParams* r = MPCCORE_StartRecordGet();
        // Without a start record the plate is treated as not portrait.
        const u8 portrait = r != nullptr && r->Portrait != 0 ? 1 : 0;
        const u8 portrait_reg = portrait != 0 && (r->StackLocations & 0x80u) != 0 ? 1 : 0;
        MPC_Gc.portrait = portrait;
        MPC_Gc.portrait_reg = portrait_reg;
        // The pin choice's portrait flag means a portrait plate off its portrait pins.
        u16 status = MPCCTPGC_RegistrationPinsGet(p.plate, p.media_count, p.sscan_um, portrait != 0 && portrait_reg == 0,
                                                  0, 0, &h, &a);
        if (status != 0) return status;
        MPC_Gc.home = h;
        MPC_Gc.away = a;
        status = MPCCTPGC_PinConfigurationCheck(h, a);
        if (status != 0) return status;
        status = MPCCTPGC_MediaMidpointGet(h, a, portrait, portrait_reg, p.mscan_um, p.sscan_um, &MPC_Gc.media_midpoint);
        if (status != 0) return status;
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Calculates the starting delay from the nominal value, the rotation, the track profile and the
// bin shifts. It replaces startscan instead of adding to it, so running it again does not
// accumulate.
u16 MPCCTPGC_MshiftUpdate(MSG_Message*, u32 argument) {
    VBS_Printf(MPC_SERVICE, "MPCCTPGC_MshiftUpdate\n");
    MPC_GcRecord& g = MPC_Gc;
    s32 position = g.image_start;
    // An image start of 0 means not known yet, and the carriage's present position stands in for
    // it.
    if (position == 0)
        CRG_CarriagePositionGet(&position);
    else if (g.stroke_shear != 0)
        position += MPCUTIL_MicronsFromPixels(g.media_shear_offset, MPC_Image.sscan_dpi);
    u16 home = 0;
    // Before a home pin has been chosen, pin 1 is the reference.
    MPCCTPGC_PinLocationGet(g.home == 0 ? 1 : g.home, &home);
    // The rotation acts over the distance from the home pin: 1000 microradians at 500000 microns
    // from it give 500 microns.
    const double adjust_um = static_cast<double>(g.rotation) * (position - home * 1000) / 1000000.0;
    VBS_Printf(MPC_SERVICE, "Mainscan rotation adjust   = %ld %s\n", static_cast<long>(std::lround(adjust_um)), "microns");
    const u32 res = MPC_Image.mscan_out_mdpi;
    s32 bin = position < 0 ? 0 : position / 50800;
    if (bin > g.bins - 1) bin = g.bins - 1;
    const s32 swath = static_cast<s32>(std::trunc(g.swath_width));
    // The bin shift is counted once for each swath begun in the bin, matching what the per-swath
    // update adds. At position 120000 with swaths of 5000, the bin began at 101600, so 18400 /
    // 5000 + 1 = 4 shifts apply. A swath width of 0 counts one shift and avoids the division.
    const s64 delay = static_cast<s64>(g.nominal) + static_cast<s64>(MPCGC_SubPixels(adjust_um, res)) * g.divisor +
                      static_cast<s64>(MPCGC_SubPixels(MPC_GcNvs.track_profile[bin], res)) * g.divisor +
                      static_cast<s64>(g.bin_shift[bin]) * (swath == 0 ? 1 : (position % 50800) / swath + 1);
    if (delay < 0) return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_NEGATIVE, static_cast<s32>((delay + 2048) / 4096));
    VBS_Printf(MPC_SERVICE, "Updated startscan delay    = %lu sub pixels at %ld %s\n",
               static_cast<unsigned long>((delay + 2048) / 4096), static_cast<long>(position), "microns");
    g.startscan = static_cast<s32>(delay);
    LCA_StartscanDelaySet(static_cast<u32>(delay));
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Replaces the stored rotation with the one measured from two edge positions. It needs the pins of
// MPCCTPGC_RegistrationSet, and on an error it leaves the plot's rotation and edge as they were.
u16 MPCCTPGC_RotationCalculate(MSG_Message*, u32 argument) {
    u8 index = 0;
    // A pair without a slot falls back to the first one, so the index below stays valid.
    if (MPCCTPGC_RotationIndexGet(MPC_Gc.home, MPC_Gc.away, &index) != 0) index = 1;
    const s16 adjust = MPC_GcNvs.portrait_rotation_adjust[index - 1];
    const s16 r0 = MPC_GcNvs.rotation[index - 1];
    VBS_Printf(MPC_SERVICE, "NVS portrait rotation adjust for plate %ld = %ld %s\n", static_cast<long>(MPC_Plot.plate),
               static_cast<long>(adjust), "uradians");
    // The drum the plate is wrapped on and the two strips it was searched at.
    if (MPC_Drum.diameter_um != 0) MPC_GcDrumDiameterUm = MPC_Drum.diameter_um;
    MPC_GcStripAngleMdeg = std::abs(MPC_Drum.strip2_mdeg - MPC_Drum.strip_mdeg);
    const MIC_ImageParams* record = MPCCORE_StartRecordGet();
    double distance = 0;
    if (MPC_Gc.portrait_reg != 0) {
        // On its portrait pins the plate was searched where the workstation said,
        // its second edge the workstation's offset further round.
        distance = record != nullptr ? record->EdgeMscanOffset : 0;
        VBS_Printf(MPC_SERVICE, "Linear distance betweeen the edge detect locations is %y um\n",
                   static_cast<s32>(std::lround(distance * 1000.0)));
    } else {
        VBS_Printf(MPC_SERVICE, "Radial distance betweeen the edge detect strips is %y degrees\n", MPC_GcStripAngleMdeg);
        // The constant is 1/360000, the part of a turn in one millidegree. Strips 90000 apart on a
        // diameter of 286000 microns are a quarter of the circumference, about 224624 microns.
        distance = MPC_GcStripAngleMdeg * 2.777777777777778e-6 * MPC_GcDrumDiameterUm * 3.1415925;
        VBS_Printf(MPC_SERVICE, "Linear distance betweeen the edge detect strips is %y mm\n",
                   static_cast<s32>(std::lround(distance)));
    }
    // Name what the user sets: the second strip's angle (`set edge DrumPos2`,
    // 0 with the first on a fresh machine) or the workstation's offset.
    if (distance == 0)
        return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, MPC_Gc.portrait_reg != 0 ? "EdgeDetectMscanOffset" : "DrumPos2");
    s32 rotation = 0;
    const u16 status = MPCCTPGC_RotationCompute(MPC_Car.edge, MPC_GcSecondEdge, distance, adjust, r0, MPC_Gc.home,
                                                MPC_Gc.away, &rotation);
    if (status != 0) return status;
    if (MPC_Gc.portrait_reg != 0 && record != nullptr) {
        // The edge was found at the search position; the image starts at the
        // leading clamp, 10 mm into the mainscan, where the rotated edge lies elsewhere.
        const double moved = std::trunc((static_cast<double>(record->EdgeMscanPos) - 10000.0) * 0.001 * rotation * 1e-6 *
                                        1000.0);
        // Follows the rotated edge from the search position to 10000 microns: at a position of
        // 510000 and 2000 microradians the edge moves by about 1000 microns.
        MPC_Car.edge += static_cast<s32>(moved);
        VBS_Printf(MPC_SERVICE, "Theoretical edge position at LEC (10 mm) is %y mm\n", MPC_Car.edge);
    }
    // The limit tested in MPCCTPGC_RotationCompute is itself a 16-bit setting, so an accepted
    // rotation fits.
    MPC_Gc.rotation = static_cast<s16>(rotation);
    // This is the step that MPCCTPGC_StartscanDelayUpdate applies from swath to swath.
    MPC_Gc.rotation_shift = MPCGC_PlotRotationShift(rotation);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// In microns; this value serves until the drum record supplies a diameter.
double MPC_GcDrumDiameterUm = 286000;
s32 MPC_GcStripAngleMdeg = 0;
// The position subtracted from MPC_Car.edge in the rotation calculation. That step only reads it,
// so it must already hold the second search of the same plate.
s32 MPC_GcSecondEdge = 0;

// ---- Portrait branch tests and the registration check ---------------------------------------------

namespace {
// Tells the caller that the plate is of the other kind, so that the other branch can be taken.
constexpr u16 F_OTHER_KIND = 38100;
// Posts the event only on a match, so of the two opposite tests below just one can post for a
// given plate.
u16 F_KindIs(bool match, u32 argument) {
    if (!match) return F_OTHER_KIND;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}
}  // namespace

u16 MPCCTPGC_IsPortrait(MSG_Message*, u32 argument) { return F_KindIs(MPC_Gc.portrait != 0, argument); }
u16 MPCCTPGC_IsNotPortrait(MSG_Message*, u32 argument) { return F_KindIs(MPC_Gc.portrait == 0, argument); }

u16 MPCCTPGC_RegistrationCheck(MSG_Message*, u32 argument) {
    // Without an edge search there is no position to compare, and media type 12 has no pins to lie
    // on.
    if (MPC_Car.edge_searched != 0 && MPC_Plot.media_type != 12) {
        const u16 status = MPCCTPGC_RegistrationCheckCompute(MPC_Gc.home, MPC_Gc.away, MPC_Car.edge, MPC_Plot.sscan_um);
        if (status != 0) {
            // Plates are numbered from 1 and the array from 0; plate 0 is taken as the first. The
            // edge is marked invalid because the plate was not found on its pins.
            const u8 plate = MPC_Plot.plate == 0 ? 0 : static_cast<u8>(MPC_Plot.plate - 1);
            if (plate < MPC_CAR_PLATES_MAX) MPC_Car.edge_valid[plate] = 0;
            return status;
        }
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Loads the stored corrections for the pins chosen by MPCCTPGC_RegistrationSet. It has to run
// before MPCCTPGC_RotationCalculate, whose measured rotation it would otherwise overwrite.
u16 MPCCTPGC_NvsParameterSet(MSG_Message*, u32 argument) {
    MPC_GcRecord& g = MPC_Gc;
    const long plate = MPC_Plot.plate;
    if (MPC_Plot.media_type == 12) {
        g.rotation = 0;
    } else {
        u8 r = 0, m = 0;
        u16 status = MPCCTPGC_RotationIndexGet(g.home, g.away, &r);
        if (status != 0) return status;
        status = MPCCTPGC_MshiftIndexGet(g.home, g.away, &m);
        if (status != 0) return status;
        g.rotation = MPC_GcNvs.rotation[r - 1];
        VBS_Printf(MPC_SERVICE, "NVS rotation for plate %ld = %ld %s\n", plate, static_cast<long>(g.rotation), "urad");
        g.mshift = MPC_GcNvs.mshift[m - 1];
        VBS_Printf(MPC_SERVICE, "NVS mainscan shift for plate %ld = %ld %s\n", plate, static_cast<long>(g.mshift),
                   "microns");
    }
    // The first plate uses the first mainscan scale and later ones the second, whereas the subscan
    // shift is shared.
    const u8 p = MPC_Plot.plate >= 2 ? 1 : 0;
    g.mscale = MPC_GcNvs.mscale[p];
    VBS_Printf(MPC_SERVICE, "NVS mainscan scale for plate %ld = %ld %s\n", plate, static_cast<long>(g.mscale), "ppm");
    g.sshift = MPC_GcNvs.sshift[0];
    VBS_Printf(MPC_SERVICE, "NVS subscan shift value = %ld %s\n", static_cast<long>(g.sshift), "microns");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// The stroke-shear adjust changed the image's mainscan size and offset: the mainscan registers follow.
u16 MPCCTPGC_MscanSizeAdjust(MSG_Message* msg, u32 argument) { return MPCGC_MscanDataSet(msg, argument); }
