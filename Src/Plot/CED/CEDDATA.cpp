// The "edgecam" calibration and every conversion between pixels, carriage,
// tach and mainscan positions, and the expected-edge range of a search.
#include <cmath>
#include <cstdlib>

#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Plot/CED/CEDPRIV.h"
#include "Prd/PRD.h"

// Turns camera pixels, carriage positions and drum tach counts into micrometres and back, using
// calibration values kept in CED_P and the plate and drum data in CED_D. Scale and offset are
// picked for the current plate thickness, so CED_D.thickness has to be set before a conversion is
// asked for. Pixel conversions feed the plate origin, the origin feeds the tach and mainscan
// conversions, and the edges validated in CED_S feed the range in which the next edge is expected.
// Results come back through pointers, with a nonzero status when the calibration cannot supply a
// value.
CED_Params CED_P;
CED_Data CED_D;

namespace {

constexpr VBS_Code F_SERVICE = VBS_SERVICE | CED_SUBSYSTEM_ID;

const u8 F_False = 0;
const u32 U20 = 20, U0 = 0, U60 = 60, U4 = 4, U15 = 15;
const u16 H0 = 0, H1000 = 1000;
const double D0 = 0, D359 = 359.999, D50 = 50.0, DM1000 = -1000.0, D1000 = 1000.0;
constexpr u32 A = PRM_ACCESS_ALWAYS;
const u8* const S = &PRM_StorageDefault;
#define CB CEDDATA_ParamChange

// The keys must match the cases in CEDDATA_ParamChange and the reads in CEDDATA_ParamsLoad. FIXED
// limits are written in the displayed unit, while the stored s32 is in thousandths of it: a Scale
// of 10.3 microns per pixel is held as 10300.
const PRM_ParamDef F_Params[] = {
    {6701, S, PRM_TYPE_BOOL, 1, 1, &F_False, nullptr, nullptr, "Enable", nullptr, CB, A, 1, nullptr},
    {6702, S, PRM_TYPE_U32, 1, 1, &U20, &U60, &U0, "StrobeDuration", "us", CB, A, 1, nullptr},
    {6703, S, PRM_TYPE_U32, 1, 1, &U4, &U15, &U0, "StrobeIntensity", "counts", CB, A, 1, nullptr},
    {6704, S, PRM_TYPE_FIXED, 1, 1, &D0, &D359, &D0, "MsOffset", "degrees", CB, A, 1, nullptr},
    {6705, S, PRM_TYPE_U16, 2, 1, &H0, &H1000, &H0, "CalibMediaThick", "microns", CB, A, 1, nullptr},
    {6706, S, PRM_TYPE_FIXED, 2, 1, &D0, &D50, &D0, "Scale", "microns per pixel", CB, A, 1, nullptr},
    {6707, S, PRM_TYPE_FIXED, 2, 1, &D0, &D1000, &DM1000, "SsOffset", "mm", CB, A, 1, nullptr},
    {0},
};
#undef CB

s64 F_Abs(s64 v) { return v < 0 ? -v : v; }

// Picks a value of the calibration pair: equal thickness, else the
// straight line through both calibrations.
u16 F_Select(const s32* values, bool zero_check, s32* out) {
    const s64 t = CED_D.thickness;
    for (u32 i = 0; i < 2; ++i) {
        // An exact thickness match uses that calibration unchanged. With zero_check a stored 0
        // counts as not calibrated; offsets skip the check because 0 is a valid offset.
        if (t == CED_P.calib_thick[i]) {
            if (zero_check && values[i] == 0) return CED_ERR_NOT_CALIBRATED;
            *out = values[i];
            return 0;
        }
    }
    const double t0 = CED_P.calib_thick[0], t1 = CED_P.calib_thick[1];
    // A line needs two different, nonzero thicknesses; equal ones would divide by zero below.
    if (t0 == 0 || t1 == 0 || t0 == t1) return CED_ERR_NOT_CALIBRATED;
    // With 10000 at 150 um and 10600 at 300 um, a 200 um plate gets 10600 + 600 / 150 * (200 -
    // 300) = 10200. Thicknesses outside the pair are extrapolated along the same line.
    const double s0 = values[0], s1 = values[1];
    *out = static_cast<s32>(std::trunc(s1 + (s1 - s0) / (t1 - t0) * (static_cast<double>(t) - t1)));
    return 0;
}

s32 F_Pixels(s64 pixels, s64 scale) {
    // Scale is in nanometres per pixel and the result in micrometres, rounded half away from zero:
    // 3 pixels at 10300 give 31, and -3 give -31.
    return static_cast<s32>(pixels >= 1 ? (pixels * scale + 500) / 1000 : (pixels * scale - 500) / 1000);
}

struct F_Point {
    s32 position;
    s32 edge;
};

// Range expected from a single known edge: its position shifted by the pin rotation, widened by
// 4.5 um per mm of distance plus 2 um per mm capped at 800. For 300 mm and 1000 urad the shift is
// -300 um and the slack 1350 + 600 = 1950 um either way.
void F_FromOne(const F_Point& r, s32 a, s32* lowest, s32* highest) {
    const s64 delta = static_cast<s64>(a) - r.position;
    const s64 m = (F_Abs(delta) + 500) / 1000;
    const s64 slack1 = m * 4500 / 1000;
    s64 slack2 = m * 2000 / 1000;
    if (slack2 > 800) slack2 = 800;
    const s64 q = (delta >= 0 ? delta + 500 : delta - 500) / 1000;
    const s64 shift = q * (-static_cast<s64>(CED_Control.request.pin_rotation_urad)) / 1000;
    *lowest = static_cast<s32>(r.edge + shift - (slack1 + slack2));
    *highest = static_cast<s32>(r.edge + shift + (slack1 + slack2));
}

}  // namespace

// The camera's edge search converts every field it grabs with the scale and
// offsets: not under whoever holds the camera.
void CEDDATA_TableRegister(void) {
    if (PRM_RegisterTable(67, "edgecam", F_Params) == 0) PRM_TableReadersSet(67, PRD_HOLD_CAMERA);
}

u16 CEDDATA_ParamChange(u16 key, const void* value, u16, u16, u16 element, u32) {
    // Keeps the index inside the two-element arrays.
    const u16 e = element < 2 ? element : 1;
    switch (key) {
        case 6701: CED_P.enable = *static_cast<const u8*>(value); break;
        case 6702:
            CED_P.strobe_duration = *static_cast<const u32*>(value);
            // The camera holds its own strobe settings, so a change must be passed on as well as
            // stored.
            CAMapi_StrobeDurationSet(CED_P.strobe_duration);
            break;
        case 6703:
            CED_P.strobe_intensity = *static_cast<const u32*>(value);
            CAMapi_LedIntensitySet(CED_P.strobe_intensity);
            break;
        case 6704: CED_P.ms_offset_mdeg = *static_cast<const s32*>(value); break;
        case 6705: CED_P.calib_thick[e] = *static_cast<const u16*>(value); break;
        case 6706: CED_P.scale[e] = *static_cast<const s32*>(value); break;
        case 6707: CED_P.ss_offset[e] = *static_cast<const s32*>(value); break;
        default: VBS_Printf(F_SERVICE, "Warning: invalid parameter key %u specified", static_cast<u32>(key)); break;
    }
    return 0;
}

u16 CEDDATA_ParamsLoad(void) {
    u16 status = PRM_KeyRead(6701, 0, 0, &CED_P.enable);
    if (status == 0) status = PRM_KeyRead(6702, 0, 0, &CED_P.strobe_duration);
    if (status == 0) status = PRM_KeyRead(6703, 0, 0, &CED_P.strobe_intensity);
    if (status == 0) status = PRM_KeyRead(6704, 0, 0, &CED_P.ms_offset_mdeg);
    for (u16 i = 0; i < 2 && status == 0; ++i) {
        status = PRM_KeyRead(6705, 0, i, &CED_P.calib_thick[i]);
        // Until a request supplies a thickness, the first nonzero calibrated one stands in, so
        // conversions have something to work with.
        if (status == 0 && CED_D.thickness == 0) CED_D.thickness = CED_P.calib_thick[i];
        if (status == 0) status = PRM_KeyRead(6706, 0, i, &CED_P.scale[i]);
        if (status == 0) status = PRM_KeyRead(6707, 0, i, &CED_P.ss_offset[i]);
    }
    if (status == 0) {
        CAMapi_StrobeDurationSet(CED_P.strobe_duration);
        CAMapi_LedIntensitySet(CED_P.strobe_intensity);
    }
    return status;
}

u16 CEDDATA_SsScaleGet(s32* nm) { return F_Select(CED_P.scale, true, nm); }
u16 CEDDATA_SsOffsetGet(s32* um) { return F_Select(CED_P.ss_offset, false, um); }

// Mainscan pixels are 96/75 as large as subscan pixels: 10000 nm becomes 12800 nm.
u16 CEDDATA_MsScaleGet(s32* nm) {
    s32 ss = 0;
    const u16 status = CEDDATA_SsScaleGet(&ss);
    if (status != 0) return status;
    *nm = static_cast<s32>(static_cast<s64>(ss) * 96 / 75);
    return 0;
}

u16 CEDDATA_PixelsToSubscan(s32 pixels, s32* um) {
    s32 scale = 0;
    const u16 status = CEDDATA_SsScaleGet(&scale);
    if (status == 0) *um = F_Pixels(pixels, scale);
    return status;
}

u16 CEDDATA_PixelsToMainscan(s32 pixels, s32* um) {
    s32 scale = 0;
    const u16 status = CEDDATA_MsScaleGet(&scale);
    if (status == 0) *um = F_Pixels(pixels, scale);
    return status;
}

u16 CEDDATA_EdgePositionGet(s32 carriage_um, u16 column, s32* um) {
    // Column 0 stands for no edge, which is what a freshly taken result holds; column 360 is the
    // origin of the scale.
    if (column == 0) {
        *um = 0;
        return 0;
    }
    s32 scale = 0, offset = 0;
    u16 status = CEDDATA_SsScaleGet(&scale);
    if (status == 0) status = CEDDATA_SsOffsetGet(&offset);
    if (status != 0) return status;
    *um = static_cast<s32>(offset + ((static_cast<s64>(column) - 360) * scale + 500) / 1000 + carriage_um);
    return 0;
}

u16 CEDDATA_FieldOfViewGet(s32* um) {
    s32 right = 0, left = 0;
    // Carriage and offset cancel in the difference, so the 100000 has no effect on the width.
    // Columns 30 and 712 are the same limits the visibility test uses.
    u16 status = CEDDATA_EdgePositionGet(100000, 712, &right);
    if (status == 0) status = CEDDATA_EdgePositionGet(100000, 30, &left);
    if (status == 0) *um = right - left;
    return status;
}

u32 CEDDATA_StripTachGet(void) { return CAMUTIL_MdegToTach(CED_P.ms_offset_mdeg); }

u32 CEDDATA_CircumferenceGet(void) {
    // The extra 20 makes the later division by 40 round to nearest instead of truncating. A 300000
    // um drum with a 150 um plate gives 943440.
    return 20u + static_cast<u32>(std::trunc(3.1415925 * (static_cast<double>(CED_D.drum_diameter) + 2.0 * CED_D.thickness)));
}

u32 CEDDATA_TachAdvance(u32 tach, s32 distance_um) {
    const s64 T = CED_D.tach_total != 0 ? CED_D.tach_total : 20000;
    const s64 C = CEDDATA_CircumferenceGet();
    // Works in 40 um units, and C / 80 is half the divisor, for rounding. With T = 20000 and C =
    // 943440, 100000 um is 2500 units and (50000000 + 11793) / 23586 = 2120 tach counts.
    const s64 u = (F_Abs(distance_um) + 20) / 40;
    const s64 steps = (T * u + C / 80) / (C / 40);
    s64 a = static_cast<s64>(tach) + (distance_um < 0 ? -steps : steps);
    a %= T;
    // The remainder keeps the sign of a negative sum, so one revolution is added to stay within 0
    // to T - 1.
    if (a < 0) a += T;
    return static_cast<u32>(a);
}

u16 CEDDATA_PlateOriginTachGet(u32* tach) {
    s32 um = 0;
    const u16 status = CEDDATA_PixelsToMainscan(140, &um);
    // At a mainscan scale of 12800 nm, 140 pixels are 1792 um, so the origin lies 9508 um before
    // the strip tach.
    if (status != 0) return status;
    *tach = CEDDATA_TachAdvance(CEDDATA_StripTachGet(), um - 11300);
    return 0;
}

u16 CEDDATA_MainscanToTach(u32 mainscan_um, u32* tach) {
    u32 origin = 0;
    const u16 status = CEDDATA_PlateOriginTachGet(&origin);
    if (status == 0) *tach = CEDDATA_TachAdvance(origin, static_cast<s32>(mainscan_um));
    return status;
}

u16 CEDDATA_TachToMainscan(u32 tach, u32* mainscan_um) {
    u32 origin = 0;
    const u16 status = CEDDATA_PlateOriginTachGet(&origin);
    if (status != 0) return status;
    const s64 T = CED_D.tach_total != 0 ? CED_D.tach_total : 20000;
    const s64 C = CEDDATA_CircumferenceGet();
    s64 delta = static_cast<s64>(tach) - origin;
    // A tach below the origin belongs to the part of the revolution after the wrap. The result is
    // a multiple of 40 um, so a requested position and its converted one usually differ slightly.
    if (tach < origin) delta += T;
    *mainscan_um = static_cast<u32>(((C / 40) * delta + T / 2) / T * 40);
    return 0;
}

u16 CEDDATA_ValidatedResultsCount(void) { return CED_S.validated_count; }

u16 CEDDATA_EdgeRangeGet(s32 a, s32* lowest, s32* highest) {
    const u16 count = CEDDATA_ValidatedResultsCount();
    if (count == 0) {
        VBS_Printf(F_SERVICE, "*** Error EdgeRangeGet called when CEDDATA_ValidatedResultsCount = 0\n");
        return CED_ERR_INTERNAL;
    }
    // The validated list is sorted by mainscan, so these are its two outermost edges and apart is
    // not negative.
    const F_Point first = {CED_S.validated[0]->mainscan_um, CED_S.validated[0]->edge_um};
    const F_Point last = {CED_S.validated[count - 1]->mainscan_um, CED_S.validated[count - 1]->edge_um};
    const s64 apart = static_cast<s64>(last.position) - first.position;
    const s64 span = (apart + 500) / 1000;
    // Two results under half a millimetre apart give no usable line: their
    // span in millimetres is 0, so extrapolate from the first as for one.
    if (count == 1 || F_Abs(static_cast<s64>(a) - last.position) >= 3 * apart || span == 0) {
        F_FromOne(first, a, lowest, highest);
        return 0;
    }
    // Edges of 50000 at 0 mm and 50300 at 300 mm, asked for 600 mm, give slack_line 600, k 300 and
    // s 600: highest is 50300 + 600 + 900 = 51800, lowest 50300 - 600 - 300 = 49400.
    s64 slack_line = span * 2000 / 1000;
    if (slack_line > 800) slack_line = 800;
    const s64 k = (static_cast<s64>(a) - last.position + 500) / 1000;
    const s64 diff = static_cast<s64>(last.edge) - first.edge;
    s64 s = ((F_Abs(static_cast<s64>(a) - last.position) + 500) / 1000) * 2000 / 1000;
    if (s > 800) s = 800;
    *highest = static_cast<s32>(last.edge + s + k * (diff + slack_line) / span);
    *lowest = static_cast<s32>(last.edge - s + k * (diff - slack_line) / span);
    return 0;
}

u16 CEDDATA_IsEdgeGuaranteedVisible(s32 mainscan_um, s32 carriage_um, u8* visible) {
    *visible = 0;
    if (CEDDATA_ValidatedResultsCount() == 0) {
        VBS_Printf(F_SERVICE, "*** Error: IsEdgeGuaranteedVisible called when ValidatedResultsCount == 0\n");
        return CED_ERR_INTERNAL;
    }
    s32 lo = 0, hi = 0, left = 0, right = 0;
    u16 status = CEDDATA_EdgeRangeGet(mainscan_um, &lo, &hi);
    if (status == 0) status = CEDDATA_EdgePositionGet(carriage_um, 30, &left);
    if (status == 0) status = CEDDATA_EdgePositionGet(carriage_um, 712, &right);
    if (status != 0) return status;
    // The whole expected range must fit in view, not just its centre. Not fitting is a normal
    // answer with status 0, which callers use to skip a field or move the carriage.
    if (lo >= left && hi <= right) {
        *visible = 1;
        return 0;
    }
    VBS_Printf(F_SERVICE, "Not guaranteed visible.  Drum = %y mm Crg = %y mm\n", mainscan_um, carriage_um);
    VBS_Printf(F_SERVICE, "Visible %y to %y mm.  Extrap %y to %y mm\n", left, right, lo, hi);
    return 0;
}

void CEDDATA_CalibSummaryGet(s32 out[5]) {
    // A getter that fails leaves its value untouched, so an uncalibrated entry is reported as 0.
    s32 ss = 0, ms = 0, off = 0;
    CEDDATA_SsScaleGet(&ss);
    CEDDATA_MsScaleGet(&ms);
    CEDDATA_SsOffsetGet(&off);
    out[0] = ss;
    out[1] = ms;
    out[2] = off;
    out[3] = CED_P.ms_offset_mdeg;
    out[4] = 0;
}
