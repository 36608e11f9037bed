// Drum servo utilities: running parameters, derived values, servo
// coefficients, unit conversions and the trajectory profiles.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Prd/PRD.h"

// Holds the drum's running parameters and turns them into what the servo needs: derived limits,
// register settings, coefficient sets and trajectory tables. Parameters are loaded first and the
// derived values after them, since conversions and profiles depend on counts per revolution and
// sample time. Spin, move and stop-at requests are converted to counts and samples, given
// whole-sample segment times, and written to DRS_Active as jerk segments. A spin also saves the
// matching stop table, which a later stop-at reuses. Start and end points go into the shared
// DRS_Task.
DRS_Parameters DRS_Params;
// The one table the profile builders write; building a new profile overwrites the last one.
DRS_Trajectory DRS_Active;
// Written when a velocity profile is built with save set, and copied to DRS_Active by
// DRSUTIL_StopAtProfile. It belongs to the latest commanded spin velocity.
DRS_Trajectory DRS_SavedStop;

namespace {

constexpr double F_PI = 3.14159265358979323846;
constexpr double F_TWO30 = 1073741824.0;
constexpr double F_TWO_MINUS30 = 1.0 / 1073741824.0;

// Names and segment counts are indexed by DRS_ProfileType, as are the rows of F_Signs in
// DRSUTIL_TableBuild; all must follow the order of the enum.
const char* const F_ProfileNames[] = {"PTP1", "PTP2", "PTP3", "PTP4", "VTV1", "VTV2", "VTP1", "VTP2"};
const u32 F_SegmentCounts[] = {3, 5, 5, 7, 2, 3, 2, 3};

// The parameter is in thousandths of a millisecond: 5000 gives 0.005 s.
double F_Tsamp(void) { return DRS_Params.tsamp * 0.001 * 0.001; }  // seconds
double F_Fixed(s32 thousandths) { return thousandths * 0.001; }

// The first failure sticks: later reads are skipped and their fields keep the old values. The
// watchdog is serviced before each read so that a long run of reads does not let it expire.
void F_ReadFixed(u16 key, s32* out, u16* first) {
    if (*first != 0) return;
    PPC_WatchdogService();
    const u16 status = PRM_KeyRead(key, 0, 0, out);
    if (status != 0) *first = status;
}
void F_ReadU16(u16 key, u16* out, u16* first) {
    if (*first != 0) return;
    PPC_WatchdogService();
    const u16 status = PRM_KeyRead(key, 0, 0, out);
    if (status != 0) *first = status;
}

// One coefficient set: computed whole, stored only when every value fits.
u16 F_StoreSet(const double* values, u32 count, DRS_Coefficient* set, const char* label) {
    // Sized for the larger set, the nine position coefficients; count must not exceed it.
    DRS_Coefficient fresh[9];
    for (u32 i = 0; i < count; ++i) {
        fresh[i] = set[i];
        const u16 status = DRSUTIL_CoefficientStore(values[i], &fresh[i]);
        if (status != 0) {
            // The error keeps a pointer to its text until it is printed.
            static char name[24];
            std::snprintf(name, sizeof name, "%s %u", label, static_cast<unsigned>(i));
            return ERR_ParamErrorCreate(DRS_ERR_COEFFICIENT, static_cast<const char*>(name));
        }
    }
    // Reached only when the whole set fits, so the servo's set never mixes new and old
    // coefficients. If the last value is refused, the earlier ones are dropped with it.
    for (u32 i = 0; i < count; ++i) {
        set[i] = fresh[i];
        char text[32];
        std::snprintf(text, sizeof text, "% 20.15f ", values[i]);
        VBS_Printf(VBS_DEBUG | DRS_SUBSYSTEM_ID, "%s %d = %s    RtMan:%08lX  RtExp:%08lX\n", label,
                   static_cast<int>(i), text, static_cast<unsigned long>(static_cast<u32>(set[i].mantissa)),
                   static_cast<unsigned long>(static_cast<u32>(set[i].exponent)));
    }
    return 0;
}

// K of the coefficient formulas.
double F_LoopGain(void) {
    // Full scale and inertia are divisors, so a zero is replaced by 1. The gain itself can still
    // be 0, for example with no counts per revolution; the sets divided by it then hold infinite
    // or NaN values and are refused by DRSUTIL_CoefficientStore.
    const double t = F_Tsamp();
    const double ufs = DRS_Params.ufs != 0 ? DRS_Params.ufs : 1;
    const double jl = DRS_Params.jl != 0 ? F_Fixed(DRS_Params.jl) : 1;
    return t * t * (F_Fixed(DRS_Params.ifs) / ufs) * (DRS_Task.counts_per_rev / (2 * F_PI)) *
           (F_Fixed(DRS_Params.kt) * F_Fixed(DRS_Params.np) / jl);
}

// The small allowance keeps rounding noise from costing a whole sample: 3.0000000001 gives 3
// rather than 4.
double F_Ceil(double x) { return std::ceil(x - 1e-9); }
// A segment lasts at least one sample, which also keeps the divisions by t1 away from zero.
double F_Max1(double x) { return x < 1 ? 1 : x; }

}  // namespace

const char* DRSUTIL_ProfileName(u32 type) { return type < 8 ? F_ProfileNames[type] : "????"; }
// Zero segments marks an unknown type; DRSUTIL_TableBuild relies on this to detect one.
u32 DRSUTIL_SegmentCount(u32 type) { return type < 8 ? F_SegmentCounts[type] : 0; }

// ---- Parameters -----------------------------------------------------------------------------

u16 DRSUTIL_ParametersLoad(void) {
    // Returns the first read error, or 0. It fills DRS_Params only; DRSUTIL_DerivedUpdate has to
    // run afterwards for limits, coefficients and registers to follow.
    u16 first = 0;
    DRS_Parameters& p = DRS_Params;
    F_ReadFixed(101, &p.max_jerk, &first);
    F_ReadFixed(102, &p.max_acc, &first);
    F_ReadFixed(130, &p.max_pacc, &first);
    F_ReadFixed(103, &p.max_vel, &first);
    F_ReadFixed(104, &p.tsamp, &first);
    F_ReadFixed(106, &p.bw_vel, &first);
    F_ReadFixed(107, &p.kvp, &first);
    F_ReadFixed(108, &p.kvi, &first);
    F_ReadFixed(109, &p.ifs, &first);
    F_ReadU16(110, &p.ufs, &first);
    F_ReadFixed(111, &p.kt, &first);
    F_ReadFixed(112, &p.np, &first);
    F_ReadFixed(113, &p.jl, &first);
    F_ReadFixed(114, &p.ipk, &first);
    F_ReadFixed(115, &p.icts, &first);
    F_ReadFixed(118, &p.bw_pos, &first);
    F_ReadFixed(119, &p.kpp, &first);
    F_ReadFixed(120, &p.kpi, &first);
    F_ReadFixed(121, &p.kpd, &first);
    F_ReadFixed(122, &p.kvf, &first);
    F_ReadFixed(123, &p.kpf, &first);
    F_ReadFixed(124, &p.tsettle, &first);
    F_ReadU16(125, &p.drv_dir, &first);
    F_ReadU16(128, &p.max_verr, &first);
    F_ReadFixed(129, &p.max_perr, &first);
    return first;
}

u16 DRSUTIL_ParameterChange(u16 key, const void* value, u16, u16, u16, u32) {
    // A null value changes nothing and counts as success.
    if (value == nullptr) return 0;
    s32 fixed = 0;
    u16 word = 0;
    // Among the keys handled below, 128 is the one held as a u16; the others are s32. Copying by
    // memcpy puts no alignment demand on the caller's pointer.
    if (key == 128)
        std::memcpy(&word, value, sizeof word);
    else
        std::memcpy(&fixed, value, sizeof fixed);
    DRS_Parameters& p = DRS_Params;
    switch (key) {
        case 101: p.max_jerk = fixed; break;
        case 102: p.max_acc = fixed; break;
        case 103: p.max_vel = fixed; break;
        case 106: p.bw_vel = fixed; break;
        case 107: p.kvp = fixed; break;
        case 108: p.kvi = fixed; break;
        case 118: p.bw_pos = fixed; break;
        case 119: p.kpp = fixed; break;
        case 120: p.kpi = fixed; break;
        case 121: p.kpd = fixed; break;
        case 122: p.kvf = fixed; break;
        case 123: p.kpf = fixed; break;
        case 124: p.tsettle = fixed; break;
        case 128: p.max_verr = word; break;
        case 129: p.max_perr = fixed; break;
        case 130: p.max_pacc = fixed; break;
        default: return 0;  // takes effect at the next start
    }
    u16 status = 0;
    // Each set is recomputed only for the parameters in its formulas. Limits such as jerk,
    // acceleration and velocity need nothing here, because the profile functions read them afresh
    // for each new table.
    if (key == 106 || key == 107 || key == 108 || key == 122) status = DRSUTIL_VelocityCoefficientsUpdate();
    if ((key >= 118 && key <= 121) || key == 123) status = DRSUTIL_PositionCoefficientsUpdate();
    // Thousandths of a degree become whole counts, then 24.8. With 20000 counts per revolution,
    // 360 gives 20 counts, stored as 5120. The product is formed in 64 bits because it can exceed
    // 32.
    if (key == 129)
        DRS_Task.max_perr_counts =
            static_cast<s32>(static_cast<s64>(p.max_perr) * DRS_Task.counts_per_rev / 360000) << 8;
    // The value is stored, but a coefficient set it would need cannot be
    // represented: the servo keeps the previous set, and says so.
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
    return status;
}

void DRSUTIL_DerivedUpdate(void) {
    DRS_State& s = DRS_Task;
    u16 tach = 0;
    // The tachometer count comes first: the values below, and the loop gain in both coefficient
    // updates, are built on it.
    ERR_NOFAIL(PRD_TachCountsPerRevGet(&tach), "DRSUTIL");
    s.tach = tach;
    // A tach of 5000 gives 20000 counts per revolution, 18 thousandths of a degree per count and a
    // rounding threshold of 8. With a tach of 0 the resolution is 0, which DRSUTIL_PositionRound
    // reports as an error.
    s.mdeg_per_count = tach != 0 ? 360000 / (4 * tach) : 0;
    s.rounding_threshold = tach != 0 ? s.mdeg_per_count / 2 - 1 : 0;
    s.counts_per_rev = 4 * tach;
    s.half_rev = 2 * tach;
    s.minus_half_rev = -2 * static_cast<s32>(tach);
    s.six_tach = 6 * tach;
    s.max_perr_counts = static_cast<s32>(static_cast<s64>(DRS_Params.max_perr) * s.counts_per_rev / 360000) << 8;
    // Both sets are tried before either error is reported, so a refused velocity set does not keep
    // the position set from being updated.
    const u16 vstatus = DRSUTIL_VelocityCoefficientsUpdate();
    const u16 pstatus = DRSUTIL_PositionCoefficientsUpdate();
    if (vstatus != 0) ERR_UnsolicitedReport(vstatus, ERR_CLASS_WARNING);
    if (pstatus != 0) ERR_UnsolicitedReport(pstatus, ERR_CLASS_WARNING);
    const double ifs = DRS_Params.ifs != 0 ? F_Fixed(DRS_Params.ifs) : 1;
    // The current limit as a share of full-scale current, capped at 1 so that the DAC value cannot
    // pass ufs. A limit of half the full-scale current gives half of ufs.
    s.peak_dac = static_cast<u16>(std::fmin(F_Fixed(DRS_Params.ipk) / ifs, 1.0) * DRS_Params.ufs);
    s.cont_dac = static_cast<u16>(std::fmin(F_Fixed(DRS_Params.icts) / ifs, 1.0) * DRS_Params.ufs);
    // The register counts 50 us steps less one: 5000 us gives 99. Bit 8 of the same register is
    // the drive direction, so it is set or cleared explicitly, whatever the division left there.
    u16 timer = static_cast<u16>(DRS_Params.tsamp / 50 - 1);
    if (DRS_Params.drv_dir != 0)
        timer = static_cast<u16>(timer | 0x0100u);
    else
        timer = static_cast<u16>(timer & ~0x0100u);
    DRS_Reg16Set(DRS_REG_SAMPLE_TIMER, timer);
    DRS_Reg16Set(DRS_REG_DAC_FULL, DRS_Params.ufs);
}

// ---- Coefficients ------------------------------------------------------------------------------

u16 DRSUTIL_CoefficientStore(double value, DRS_Coefficient* out) {
    const double magnitude = std::fabs(value);
    // Values below 2^-30 are stored as a plain zero pair, which also keeps log2 away from 0.
    if (magnitude < F_TWO_MINUS30) {
        out->mantissa = 0;
        out->exponent = 0;
        return 0;
    }
    if (!(magnitude <= F_TWO30)) return DRS_ERR_COEFFICIENT;  // NaN lands here too
    // Picks the scale that puts the mantissa's magnitude above 2^29 and at most at 2^30, so it
    // fits an s32 with nearly full precision. The value is mantissa / 2^exponent: 3 gives exponent
    // 28 and mantissa 805306368.
    const s32 exponent = static_cast<s32>(std::floor(30.0 - std::log2(magnitude)));
    out->exponent = exponent;
    out->mantissa = static_cast<s32>(std::trunc(value * std::ldexp(1.0, exponent)));
    return 0;
}

u16 DRSUTIL_VelocityCoefficientsUpdate(void) {
    const double k = F_LoopGain();
    const double a = 2 * F_PI * F_Fixed(DRS_Params.bw_vel) * F_Tsamp();
    double e[9];
    // e[i] is the decay over i samples at the chosen bandwidth; both sums below and the
    // coefficients are built from these powers.
    for (int i = 0; i < 9; ++i) e[i] = std::exp(-i * a);
    const double kvp = F_Fixed(DRS_Params.kvp), kvi = F_Fixed(DRS_Params.kvi), kvf = F_Fixed(DRS_Params.kvf);
    const double d1 = -2 * (e[1] + e[3]);
    const double d2 = -2 * (e[5] + e[7]);
    double c[7];
    // Order matters: c[3] and c[2] come first because the others use them, and c[6] needs c[0]. A
    // zero kvp or kvi makes c[0] zero and c[6] infinite, so the whole set is refused and the
    // previous one stays in use.
    c[3] = -(3 * d1 + e[2] + 4 * e[4] + e[6] - d2 + e[8] + 5) / 4;
    c[2] = -(d1 + 2);
    c[1] = (c[3] + e[8]) * (2 / k) * kvp;
    c[0] = -(2 * c[3] + d1 - d2 + 2) * kvi * (2 / k) * kvp;
    c[4] = -c[1] * kvf;
    c[5] = (1 - c[2] - c[3]) * kvf / k;
    c[6] = -1 / c[0];
    return F_StoreSet(c, 7, DRS_Task.cv, "Cv");
}

u16 DRSUTIL_PositionCoefficientsUpdate(void) {
    const double k = F_LoopGain();
    const double a = 2 * F_PI * F_Fixed(DRS_Params.bw_pos) * F_Tsamp();
    double e[12];
    for (int i = 0; i < 12; ++i) e[i] = std::exp(-i * a);
    const double kpp = F_Fixed(DRS_Params.kpp), kpi = F_Fixed(DRS_Params.kpi), kpd = F_Fixed(DRS_Params.kpd),
                 kpf = F_Fixed(DRS_Params.kpf);
    const double d1 = -2 * e[1] - 3 * e[3];
    const double d2 = -3 * e[5] - 6 * e[7] - e[9];
    const double d3 = 2 * e[10] + 3 * e[8];
    const double d4 = -e[11];
    double c[9];
    // As in the velocity set, c[4] and c[3] feed the rest, and c[8] inverts c[0]. A zero kpp, kpi
    // or kpd therefore has the set refused.
    c[4] = -(7 * d1 + e[2] + 6 * e[4] + 3 * e[6] - d2 + d3 - d4 + 17) / 8;
    c[3] = -(d1 + 3);
    c[2] = 2 * (c[4] - d4) * kpd / k;
    c[1] = 2 * (2 * c[4] + d4 + d3 + d1 + 3) * kpd * kpp / k;
    c[0] = -2 * (3 * d1 + 4 * c[4] - d2 - d4 + 8) * kpi * kpd * kpp / k;
    c[5] = -c[1] * kpf;
    c[6] = -c[2] * kpf;
    c[7] = (1 - c[3] - c[4]) * kpf / k;
    c[8] = -1 / c[0];
    return F_StoreSet(c, 9, DRS_Task.cp, "Cp");
}

// ---- Conversions ---------------------------------------------------------------------------------

void DRSUTIL_DoubleToFixed(double value, s64* out) {
    // Rounds the magnitude down and then restores the sign, so x and -x give exactly opposite
    // words and jerk segments of opposite sign cancel. 1.5 becomes 0x180000000.
    const double magnitude = std::fabs(value);
    const u64 bits = static_cast<u64>(std::floor(magnitude * 4294967296.0));
    *out = value < 0 ? -static_cast<s64>(bits) : static_cast<s64>(bits);
}

// Brings an angle into 0 up to but not including 360: 725 gives 5 and -90 gives 270. The last test
// is needed because a tiny negative angle plus 360 can round to exactly 360.
double DRSUTIL_Normalize360(double x) {
    if (x >= 360) x -= std::floor(x / 360) * 360;
    if (x <= -360) x -= std::ceil(x / 360) * 360;
    if (x < 0) x += 360;
    if (x >= 360) x -= 360;
    return x;
}

double DRSUTIL_DegreesToCounts(double degrees) { return DRS_Task.counts_per_rev * degrees / 360.0; }
s32 DRSUTIL_CountsToMdeg(double counts) {
    if (DRS_Task.counts_per_rev == 0) return 0;
    return static_cast<s32>(counts * 360000.0 / DRS_Task.counts_per_rev);
}
// Counts per sample, the velocity unit of the tables: 60 RPM with 20000 counts per revolution and
// 5 ms samples is 100.
double DRSUTIL_RpmToCps(double rpm) { return rpm / 60.0 * DRS_Task.counts_per_rev * F_Tsamp(); }
s32 DRSUTIL_Cps256ToMrpm(double value) {
    if (DRS_Task.counts_per_rev == 0 || DRS_Params.tsamp == 0) return 0;
    const double per_unit = 1.0 / 256.0 / DRS_Task.counts_per_rev * 60.0 / F_Tsamp() * 1000.0;
    const double exact = value * per_unit;
    // The register holds the velocity to 1/256 count per sample (about 2.3
    // mRPM): of the values that register value stands for, the roundest is
    // shown, so that a drum spun at 800 RPM reads 800.000, not 799.999.
    for (double grain : {1000.0, 100.0, 10.0}) {
        // Tries the coarsest grain first and accepts it within half a register step. With 20000
        // counts and 5 ms samples, 800 RPM is held as 341333, which converts to about 799999.2;
        // 800000 is 0.8 away, inside the allowed 1.17.
        const double rounded = std::round(exact / grain) * grain;
        if (std::fabs(rounded - exact) <= per_unit / 2) return static_cast<s32>(rounded);
    }
    return static_cast<s32>(std::llround(exact));
}
// Acceleration scales with the square of the sample time and jerk with its cube, so a changed
// tsamp alters the limits of each profile built afterwards.
double DRSUTIL_RadS2ToCps2(double value) {
    const double t = F_Tsamp();
    return t * t * DRS_Task.counts_per_rev * value / (2 * F_PI);
}
double DRSUTIL_RadS3ToCps3(double value) {
    const double t = F_Tsamp();
    return t * t * t * DRS_Task.counts_per_rev * value / (2 * F_PI);
}

// Rounds to the nearest whole count, the same way on both sides of zero: a
// remainder beyond the threshold goes away from zero (-17 -> -18 as 17 -> 18).
u16 DRSUTIL_PositionRound(s32* position) {
    if (position == nullptr) return DRS_ERR_INVALID_POINTER;
    const s32 m = DRS_Task.mdeg_per_count;
    if (m == 0) return DRS_ERR_ZERO_RESOLUTION;
    const s32 r = *position % m;  // sign of the position
    // With 18 per count and a threshold of 8, a remainder of 9 or more moves away from zero and 8
    // or less moves toward it: 26 becomes 18 and 27 becomes 36.
    if (r > DRS_Task.rounding_threshold)
        *position += m - r;
    else if (r < -DRS_Task.rounding_threshold)
        *position -= m + r;
    else
        *position -= r;
    return 0;
}

// ---- Trajectory tables ---------------------------------------------------------------------------

void DRSUTIL_TableBuild(DRS_Trajectory* table, u32 type, double psi, const double* ends) {
    // Needs one entry in ends for each segment of the type, as cumulative sample numbers. It does
    // not set the table's length; the caller does that afterwards.
    const u32 count = DRSUTIL_SegmentCount(type);
    if (count == 0) ERR_FatalError(DRS_ERR_SOFTWARE, 0, "Unhandled switch case", "DRSUTIL", __LINE__);
    // Sign of the jerk in each segment. Zero means constant acceleration, or steady velocity in
    // the middle of PTP2 and PTP4. Each row needs as many entries as F_SegmentCounts gives for its
    // type.
    static const int F_Signs[8][7] = {
        {1, -1, 1}, {1, -1, 0, -1, 1}, {1, 0, -1, 0, 1}, {1, 0, -1, 0, -1, 0, 1},
        {1, -1}, {1, 0, -1}, {1, -1}, {1, 0, -1},
    };
    std::memset(table->segments, 0, sizeof table->segments);
    table->type = type;
    table->psi = psi;
    VBS_Printf(VBS_DEBUG | DRS_SUBSYSTEM_ID, "%s Trajectory Table\n", DRSUTIL_ProfileName(type));
    VBS_Printf(VBS_DEBUG | DRS_SUBSYSTEM_ID, " Bp     Psi (float)     Psi (binary)\n");
    VBS_Printf(VBS_DEBUG | DRS_SUBSYSTEM_ID, "----- --------------  -----------------\n");
    for (u32 i = 0; i < count; ++i) {
        DRS_Segment& seg = table->segments[i];
        double jerk = F_Signs[type][i] * psi;
        if (jerk == 0) jerk = 0.0;  // no "-0.000000000" rows
        // The breakpoint is the first sample after the segment: ends of 5, 20 and 25 make the
        // second segment cover samples 5 to 19.
        seg.breakpoint = static_cast<u16>(static_cast<s64>(ends[i]));
        DRSUTIL_DoubleToFixed(jerk, &seg.psi);
        DRSUTIL_DoubleToFixed(jerk * (1.0 / 6.0), &seg.psi_sixth);
        char text[32];
        std::snprintf(text, sizeof text, "% 14.9f ", jerk);
        const u64 word = static_cast<u64>(seg.psi);
        VBS_Printf(VBS_DEBUG | DRS_SUBSYSTEM_ID, "%5d %s %08lX %08lX\n", static_cast<int>(seg.breakpoint), text,
                   static_cast<unsigned long>(word >> 32), static_cast<unsigned long>(word & 0xFFFFFFFFu));
    }
}

void DRSUTIL_VelocityChangeProfile(double dv, u8 save) {
    const double amax = DRSUTIL_RadS2ToCps2(F_Fixed(DRS_Params.max_acc));
    const double jmax = DRSUTIL_RadS3ToCps3(F_Fixed(DRS_Params.max_jerk));
    const double s = dv < 0 ? -1 : 1;
    const double d = std::fabs(dv);
    // Shortest time for jerk up and jerk down alone: the velocity gained is psi * t1 * t1 and the
    // peak acceleration d / t1. If that peak is above the limit, a constant-acceleration segment
    // is put between them.
    double t1 = jmax > 0 ? F_Max1(F_Ceil(std::sqrt(d / jmax))) : 1;
    DRS_Trajectory* table = &DRS_Active;
    if (amax > 0 && d / t1 > amax) {
        t1 = jmax > 0 ? F_Max1(F_Ceil(amax / jmax)) : 1;
        double t2 = F_Ceil(d / amax);
        // Keeps at least one sample of constant acceleration. For d = 100, jerk limit 1 and
        // acceleration limit 5, t1 is 5, t2 is 20 and the length 25.
        if (t2 < t1 + 1) t2 = t1 + 1;
        const double ends[] = {t1, t2, t1 + t2};
        // The jerk is worked out again from the whole-sample times, so rounding the times up
        // lowers the jerk and leaves the velocity change exact.
        const double psi = s * d / (t1 * t2);
        DRSUTIL_TableBuild(table, DRS_VTV2, psi, ends);
        table->length = static_cast<u16>(t1 + t2);
        if (save != 0) {
            // The same segments serve as a stop, but the type becomes a VTP one so that the motion
            // ends on a position. Here dv is minus the spin velocity; the average speed is half of
            // it over t1 + t2 samples, so dv = -100 over 25 samples gives 1250 counts.
            DRS_SavedStop = *table;
            DRS_SavedStop.type = DRS_VTP2;
            DRS_SavedStop.stopping_distance = -(t1 + t2) * dv / 2;
        }
    } else {
        const double ends[] = {t1, 2 * t1};
        const double psi = s * d / (t1 * t1);
        DRSUTIL_TableBuild(table, DRS_VTV1, psi, ends);
        table->length = static_cast<u16>(2 * t1);
        if (save != 0) {
            DRS_SavedStop = *table;
            DRS_SavedStop.type = DRS_VTP1;
            DRS_SavedStop.stopping_distance = -t1 * dv;
        }
    }
}

namespace {
void F_Print3232(const char* format, double a, double b) {
    s64 fa = 0, fb = 0;
    DRSUTIL_DoubleToFixed(a, &fa);
    DRSUTIL_DoubleToFixed(b, &fb);
    const u64 ua = static_cast<u64>(fa), ub = static_cast<u64>(fb);
    // Keeps the upper 8 fraction bits and shifts the whole part above them, giving 24.8: 1.5
    // prints as 384. The format must take two longs.
    const long la = static_cast<long>(static_cast<s32>(((ua >> 32) << 8) | ((ua & 0xFFFFFFFFu) >> 24)));
    const long lb = static_cast<long>(static_cast<s32>(((ub >> 32) << 8) | ((ub & 0xFFFFFFFFu) >> 24)));
    VBS_Printf(VBS_DEBUG | DRS_SUBSYSTEM_ID, format, la, lb);
}
}  // namespace

void DRSUTIL_SpinProfile(double target_rpm) {
    DRS_State& s = DRS_Task;
    const double vt = DRSUTIL_RpmToCps(target_rpm);
    double vi = s.commanded_velocity;
    // After an interrupted motion the commanded velocity no longer tells how fast the drum turns,
    // so the start is read from the live 24.8 register. The flag is cleared once it has been used.
    if (s.interrupted != 0) {
        DRS_IrqMask();
        vi = static_cast<s32>(DRS_Reg32(DRS_REG_VELOCITY)) / 256.0;
        DRS_IrqUnmask();
        s.interrupted = 0;
    }
    s.initial_velocity = vi;
    s.final_velocity = vt;
    s.commanded_velocity = vt;
    // The stop from the target back to standstill is kept for stop-at.
    DRSUTIL_VelocityChangeProfile(-vt, 1);
    // Must come after the stop profile: both calls build in DRS_Active, and this table is the one
    // that has to remain there.
    DRSUTIL_VelocityChangeProfile(vt - vi, 0);
    F_Print3232("initial = %ld  final = %ld (cps 24.8)\n", vi, vt);
}

void DRSUTIL_PointToPointProfile(double distance, double rpm) {
    // The sign of rpm is dropped; direction comes from the sign of distance alone. The speed is
    // held to max_vel.
    const double vmax = DRSUTIL_RpmToCps(std::fmin(F_Fixed(DRS_Params.max_vel), std::fabs(rpm)));
    const double amax = DRSUTIL_RadS2ToCps2(F_Fixed(DRS_Params.max_pacc));
    const double jmax = DRSUTIL_RadS3ToCps3(F_Fixed(DRS_Params.max_jerk));
    const double s = distance < 0 ? -1 : 1;
    const double d = std::fabs(distance);
    // With jerk alone the distance is 2 * psi * t1^3, which gives t1. Peak acceleration is then d
    // / (2 * t1^2) and peak velocity d / (2 * t1); the branches below test these against the
    // limits. A distance of 0 ends in a four-sample table with zero jerk.
    double t1 = jmax > 0 ? F_Max1(F_Ceil(std::cbrt(d / (2 * jmax)))) : 1;
    DRS_Trajectory* table = &DRS_Active;
    if (amax > 0 && d / (2 * t1 * t1) > amax) {
        t1 = jmax > 0 ? F_Max1(F_Ceil(amax / jmax)) : 1;
        // Solves t2 * (t1 + t2) = d / amax, the time needed at full acceleration. The peak
        // velocity is then d / (t1 + t2), and the next test decides whether a steady-velocity
        // segment is needed.
        double t2 = F_Ceil((std::sqrt(t1 * t1 + 4 * d / amax) - t1) / 2);
        if (t2 < t1 + 1) t2 = t1 + 1;
        if (vmax <= 0 || d / (t1 + t2) <= vmax) {
            const double ends[] = {t1, t2, 2 * t1 + t2, t1 + 2 * t2, 2 * t1 + 2 * t2};
            DRSUTIL_TableBuild(table, DRS_PTP3, s * d / (t1 * t2 * (t1 + t2)), ends);
            table->length = static_cast<u16>(2 * (t1 + t2));
        } else {
            // t1 * jmax is the acceleration reached, so t2 is the time to get up to vmax. t3 is
            // the sample where braking starts, held beyond t1 + t2 so that the steady segment
            // lasts at least one sample.
            t2 = F_Ceil(vmax / (t1 * jmax));
            if (t2 < t1 + 1) t2 = t1 + 1;
            double t3 = F_Ceil(d / vmax);
            if (t3 < t1 + t2 + 1) t3 = t1 + t2 + 1;
            // Cannot happen (t3 >= d / vmax), and the square root below would
            // be of a negative number when vmax < amax: guarded.
            if (d / t3 > vmax && vmax > amax) {
                t1 = F_Max1(F_Ceil(std::sqrt((vmax - amax) / jmax)));
                t2 = t1 + 1;
                t3 = F_Ceil(d / vmax);
                if (t3 < t1 + t2 + 1) t3 = t1 + t2 + 1;
            }
            const double ends[] = {t1, t2, t1 + t2, t3, t3 + t1, t3 + t2, t3 + t2 + t1};
            DRSUTIL_TableBuild(table, DRS_PTP4, s * d / (t1 * t2 * t3), ends);
            table->length = static_cast<u16>(t1 + t2 + t3);
        }
    } else if (vmax > 0 && d / (2 * t1) > vmax) {
        // Velocity is the limit here while acceleration is not. For d = 1000, vmax = 20 and jerk
        // limit 1, t1 is 5 and t3 is 50; the jerk becomes 0.8, the steady velocity 20 and the
        // length 60 samples.
        t1 = jmax > 0 ? F_Max1(F_Ceil(std::sqrt(vmax / jmax))) : 1;
        double t3 = F_Ceil(d / vmax);
        if (t3 < 2 * t1 + 1) t3 = 2 * t1 + 1;
        const double ends[] = {t1, 2 * t1, t3, t3 + t1, t3 + 2 * t1};
        DRSUTIL_TableBuild(table, DRS_PTP2, s * d / (t1 * t1 * t3), ends);
        table->length = static_cast<u16>(t3 + 2 * t1);
    } else {
        const double ends[] = {t1, 3 * t1, 4 * t1};
        DRSUTIL_TableBuild(table, DRS_PTP1, s * d / (2 * t1 * t1 * t1), ends);
        table->length = static_cast<u16>(4 * t1);
    }
}

void DRSUTIL_MoveProfile(double degrees, double rpm, u8 shortest) {
    DRS_State& s = DRS_Task;
    const double cpr = s.counts_per_rev;
    const double p = DRSUTIL_DegreesToCounts(DRSUTIL_Normalize360(degrees));
    double pi = 0;
    // In state 7 without an interruption the last target is taken as the start, so small errors of
    // the live position do not add up over successive moves. Otherwise the live position is cut to
    // whole counts and wrapped into one revolution.
    if (s.state == 7 && s.interrupted == 0) {
        pi = s.last_move_target;
    } else {
        DRS_IrqMask();
        const s32 live = static_cast<s32>(DRS_Reg32(DRS_REG_POSITION));
        DRS_IrqUnmask();
        pi = std::trunc(live / 256.0);
        if (cpr > 0) pi -= std::floor(pi / cpr) * cpr;
        s.interrupted = 0;
    }
    double d = p - pi;
    if (shortest != 0) {
        // Takes the shorter way round: from 350 to 10 degrees the difference of -340 becomes +20.
        // Exactly half a turn is left as it is.
        if (d > cpr / 2) d -= cpr;
        if (d < -cpr / 2) d += cpr;
    } else {
        // The sign of the velocity chooses the direction: from 350 to 10 degrees is +20 with a
        // positive velocity and stays -340 with a negative one.
        if (d < 0 && rpm >= 0) d += cpr;
        if (d > 0 && rpm < 0) d -= cpr;
    }
    DRSUTIL_PointToPointProfile(d, rpm);
    s.initial_position = pi;
    // May lie outside one revolution, as it is start plus signed distance. The wrapped target is
    // kept separately, as the start of the next move.
    s.final_position = pi + d;
    s.last_move_target = p;
    F_Print3232("initial = %ld  final = %ld (counts 24.8)\n", pi, s.final_position);
    // Settling time in samples: 100 with a 5000 us sample time gives 20. A zero sample time gives
    // 0 instead of a division by zero.
    s.settle_count = DRS_Params.tsamp != 0 ? static_cast<u32>(static_cast<s64>(DRS_Params.tsettle) * 1000 /
                                                             DRS_Params.tsamp)
                                           : 0;
}

void DRSUTIL_StopAtProfile(double degrees) {
    DRS_State& s = DRS_Task;
    const double cpr = s.counts_per_rev;
    const double p = DRSUTIL_DegreesToCounts(DRSUTIL_Normalize360(degrees));
    // The commanded velocity and the saved stopping distance must come from the same spin, since
    // together they fix where braking has to begin.
    const double v = s.commanded_velocity;
    const double dstop = DRS_SavedStop.stopping_distance;
    double low = 0, high = 0;
    if (v > 0) {
        // The window lies 1.5 to 3 samples of travel before the ideal braking point. It is wider
        // than one sample's travel, so the drum cannot step over it: target 5000, distance 1250
        // and velocity 100 give 3450 to 3600.
        low = std::floor(p - dstop - 3 * v);
        high = std::ceil(p - dstop - 1.5 * v);
    } else {
        // With a negative velocity the two factors change places so that low stays below high
        // before wrapping.
        low = std::floor(p - dstop - 1.5 * v);
        high = std::ceil(p - dstop - 3 * v);
    }
    if (cpr > 0) {
        // Each edge is wrapped by itself, so low can end up above high: with 20000 counts, 19900
        // to 20050 becomes 19900 and 50. The reader must treat that as a window passing through
        // zero.
        low -= std::floor(low / cpr) * cpr;
        high -= std::floor(high / cpr) * cpr;
    }
    s.trigger_low = static_cast<s32>(low);
    s.trigger_high = static_cast<s32>(high);
    // Copied rather than rebuilt, so the table fits the stopping distance used for the window; its
    // VTP type makes the motion end on final_position.
    DRS_Active = DRS_SavedStop;
    s.final_position = p;
    s.last_move_target = p;
    s.settle_count = DRS_Params.tsamp != 0 ? static_cast<u32>(static_cast<s64>(DRS_Params.tsettle) * 1000 /
                                                             DRS_Params.tsamp)
                                           : 0;
}
