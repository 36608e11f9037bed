// The edge-finding image algorithm: brightness profiles of a field, a
// multi-level integer Haar decomposition of a sliding 64-sample window
// matched against a prototype edge, refined by a Coiflet smoothing of the
// match curve. Static arrays, not re-entrant: it runs in the edge-detection
// task only.
#include <cmath>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "Plot/CED/CEDPRIV.h"

namespace {

constexpr VBS_Code F_TRACE = VBS_EXPERT | CED_SUBSYSTEM_ID;
// Applied to energy and correlation alike. The limits 3.5 and 1.5 in CEDALG_CoifletRefine hold for
// values scaled this way.
constexpr double F_SCALE = 4.665075564894e-7;
constexpr u32 F_NONZERO_MAX = 19;
constexpr bool F_SHADOW_ELIMINATION = true;

// Magnitudes of the six-tap Coiflet filter, one of them used twice. The signs are written out in
// the forward and inverse formulas.
constexpr double K1 = 0.015655728135, K2 = 0.072732619513, K3 = 0.384864846864, K4 = 0.337897662458,
                 K5 = 0.852572020212;

// The profile being analysed, shared by the steps: a profile function fills it,
// CEDALG_HaarEstimate reads it, and shadow elimination overwrites its left part.
s32 P[CEDALG_PROFILE];
s32 F_Sums[CEDALG_PROFILE - 1];
s32 F_Diffs[CEDALG_PROFILE - 1];
s32 F_Window[64];
s32 F_Prototype[64];
u16 F_NonZero[F_NONZERO_MAX];
u32 F_NonZeroCount = 0;
bool F_NonZeroBuilt = false;
double E[CEDALG_COIF_N];
double R[CEDALG_COIF_N];
double F_Coef[CEDALG_COIF_SIZE];
double F_Work[CEDALG_COIF_SIZE + 3];
u8 F_Valley[CEDALG_COIF_N];
double F_LargestCorrelation = 0;

struct F_Timing {
    const char* label;
    u32 us;
};
F_Timing F_Times[CEDALG_TIMING_MAX];
u16 F_TimeCount = 0;

// Level sizes and detail offsets of the 720-point Coiflet transform.
constexpr u32 F_LEVELS = 10;
// Each level halves the samples, an odd count being padded first: 45 becomes 46 and gives 23.
// Level k keeps F_Y[k] details from F_X[k] on, ending where the details of the level before begin:
// 183 + 180 = 363. Entry 0 is unused.
constexpr u32 F_Y[F_LEVELS + 1] = {0, 360, 180, 90, 45, 23, 12, 6, 3, 2, 1};
constexpr u32 F_X[F_LEVELS + 1] = {0, 363, 183, 93, 48, 25, 13, 7, 4, 2, 1};

// Pairs overlap, one for each neighbouring couple, so a window can start at an odd or even
// position and still find its first transform level ready made.
void F_PairsCompute(const s32* p, u32 count) {
    for (u32 j = 0; j + 1 < count; ++j) {
        F_Sums[j] = CEDALG_PairSum(p[j], p[j + 1]);
        F_Diffs[j] = CEDALG_PairDiff(p[j], p[j + 1]);
    }
}

// Lists the prototype's non-zero coefficients so that the correlation can skip the rest. Runs on
// the first estimate after CEDALG_Init.
void F_NonZeroBuild(void) {
    F_NonZeroCount = 0;
    for (u16 k = 0; k < 64; ++k) {
        if (F_Prototype[k] == 0) continue;
        if (F_NonZeroCount >= F_NONZERO_MAX)
            ERR_FatalError(CED_ERR_INTERNAL, 0, "Too many non-zero terms in prototype edge", "CEDALG", __LINE__);
        F_NonZero[F_NonZeroCount++] = k;
    }
    F_NonZeroBuilt = true;
}

// Stretches the curve over 0 to 140; a flat curve gives zeros instead of a division by zero.
// out[0] is left as the caller had it.
void F_Plot(const double* v, u8* out) {
    double lo = v[0], hi = v[0];
    for (u32 i = 0; i < CEDALG_COIF_N; ++i) {
        if (v[i] < lo) lo = v[i];
        if (v[i] > hi) hi = v[i];
    }
    for (u32 i = 1; i < CEDALG_COIF_N; ++i)
        out[i] = hi == lo ? 0 : static_cast<u8>(static_cast<s32>((v[i] - lo) * 140.0 / (hi - lo)));
}

u32 F_Lines(u32 field_type) { return field_type == 2 ? 480u : CAM_FIELD_HEIGHT; }

}  // namespace

// ---- Pieces -----------------------------------------------------------------------------------------

s32 CEDALG_PairSum(s32 u, s32 v) { return static_cast<s32>((static_cast<s64>(u + v) * 55 + 50) / 100); }
// 0.55 times the difference. The 50 rounds positive values to nearest, but division truncates
// toward zero, so 1 gives 1 and -1 gives 0. Prototype and windows pass through the same function
// and must keep doing so to stay comparable.
s32 CEDALG_PairDiff(s32 u, s32 v) { return static_cast<s32>((static_cast<s64>(u - v) * 55 + 50) / 100); }

// Transforms the 64 samples from i on, taking every second precomputed pair as the first level.
// Reads up to sums[i + 62], so the arrays must reach that far.
void CEDALG_WindowTransform(const s32* sums, const s32* diffs, u32 i, s32* coef) {
    s32 w[32];
    for (u32 k = 0; k < 32; ++k) {
        w[k] = sums[i + 2 * k];
        coef[32 + k] = diffs[i + 2 * k];
    }
    u32 n = 32;
    u32 half = 0;
    // Halves 32 sums down to 1. Differences go to coef[16..31], then coef[8..15], down to coef[1];
    // w can be reused because w[j] is written only after it was read.
    do {
        half = n / 2;
        for (u32 j = 0; j < half; ++j) {
            const s32 a = w[2 * j], b = w[2 * j + 1];
            coef[half + j] = CEDALG_PairDiff(a, b);
            w[j] = CEDALG_PairSum(b, a);
        }
        n = half;
    } while (half != 1);
    // The overall sum is dropped, so the absolute brightness of a window does not count in energy
    // or correlation.
    coef[0] = 0;
}

const s32* CEDALG_PrototypeGet(void) { return F_Prototype; }
s32* CEDALG_ProfileGet(void) { return P; }
const double* CEDALG_EnergyGet(void) { return E; }
const double* CEDALG_CorrelationGet(void) { return R; }

// Builds the prototype from a dark-to-bright step whose ramp lies at samples 5 and 6. Must run
// before the first search: an all-zero prototype would correlate to nothing.
void CEDALG_Init(void) {
    s32 edge[70];
    const s32 head[7] = {2000, 2000, 2000, 2000, 2000, 5333, 8667};
    for (u32 k = 0; k < 70; ++k) edge[k] = k < 7 ? head[k] : 12000;
    s32 sums[69], diffs[69];
    for (u32 j = 0; j < 69; ++j) {
        sums[j] = CEDALG_PairSum(edge[j], edge[j + 1]);
        diffs[j] = CEDALG_PairDiff(edge[j], edge[j + 1]);
    }
    CEDALG_WindowTransform(sums, diffs, 0, F_Prototype);
    // Forces the index list to be rebuilt from the new prototype.
    F_NonZeroBuilt = false;
}

void CEDALG_CoifletForward(const double* in, double* coef) {
    u32 length = CEDALG_COIF_N;
    for (u32 j = 0; j < length; ++j) F_Work[j] = in[j];
    std::memset(coef, 0, sizeof(double) * CEDALG_COIF_SIZE);
    for (u32 k = 1; k <= F_LEVELS; ++k) {
        // Treats the signal as periodic. The filter reads up to 2 * i + 5, past the end for the
        // last outputs, and the modulo serves levels shorter than six samples.
        for (u32 j = 0; j < 6; ++j) F_Work[length + j] = F_Work[j % length];
        const u32 y = F_Y[k], x = F_X[k];
        for (u32 i = 0; i < y; ++i) {
            const double* w = F_Work + 2 * i;
            coef[i] = K5 * w[2] - K2 * (w[0] + w[4]) + K3 * w[3] - K1 * w[5] + K4 * w[1];
            coef[x + i] = K5 * w[3] - K2 * (w[1] + w[5]) - K3 * w[2] - K4 * w[4] + K1 * w[0];
        }
        // Also supplies the padding of odd levels: for y = 45, coef[45] is zero and becomes sample
        // 46 of the next level.
        for (u32 g = y; g < x; ++g) coef[g] = 0;
        length = (y % 2 == 0) ? y : y + 1;
        for (u32 j = 0; j < length; ++j) F_Work[j] = coef[j];
    }
}

void CEDALG_CoifletInverse(double* coef) {
    // Works in place from the coarsest level up. An odd size yields one value too many, 46 where
    // the next level uses 45, but that level's details only start at 48, so none is overwritten.
    for (u32 k = F_LEVELS; k >= 1; --k) {
        const s32 y = static_cast<s32>(F_Y[k]);
        const u32 x = F_X[k];
        // The double modulo turns the negative indexes of i - 1 and i - 2 into positions at the
        // end of the period.
        auto A = [&](s32 j) { return coef[((j % y) + y) % y]; };
        auto Dd = [&](s32 j) { return coef[x + static_cast<u32>(((j % y) + y) % y)]; };
        for (s32 i = 0; i < y; ++i) {
            F_Work[2 * i] = K5 * A(i - 1) - K2 * (A(i - 2) + A(i)) + K1 * Dd(i) - K3 * Dd(i - 1) - K4 * Dd(i - 2);
            F_Work[2 * i + 1] = K3 * A(i - 1) - K1 * A(i - 2) + K4 * A(i) + K5 * Dd(i - 1) - K2 * (Dd(i - 2) + Dd(i));
        }
        for (s32 j = 0; j < 2 * y; ++j) coef[j] = F_Work[j];
    }
}

// ---- Profiles ----------------------------------------------------------------------------------------

void CEDALG_VerticalProfile(const u8* image, u32 field_type, u32 belt) {
    const u32 h = F_Lines(field_type);
    const u32 first = belt == CEDALG_WHOLE_FIELD ? 0 : belt * h / 3;
    const u32 last = belt == CEDALG_WHOLE_FIELD ? h : (belt + 1) * h / 3;
    std::memset(P, 0, sizeof P);
    for (u32 col = 20; col <= 714; ++col) {
        s32 sum = 0;
        for (u32 line = first; line < last; ++line) sum += image[line * CAM_FIELD_WIDTH + col];
        P[col] = sum;
    }
    // Continues the profile at a flat level, so that windows reaching past the right side see no
    // artificial step.
    const s32 tail = (P[711] + P[712] + P[714]) / 3;
    for (u32 col = 715; col < CEDALG_PROFILE; ++col) P[col] = tail;
}

void CEDALG_HorizontalProfile(const u8* image, u32 field_type) {
    const u32 h = F_Lines(field_type);
    std::memset(P, 0, sizeof P);
    for (u32 line = 0; line < h; ++line) {
        s32 sum = 0;
        for (u32 col = 0; col < CAM_FIELD_WIDTH; ++col) sum += image[line * CAM_FIELD_WIDTH + col];
        P[line] = sum;
    }
    const s32 tail = (P[h - 3] + P[h - 2] + P[h - 1]) / 3;
    for (u32 line = h; line < CEDALG_PROFILE; ++line) P[line] = tail;
}

// ---- Estimates ---------------------------------------------------------------------------------------

u16 CEDALG_HaarEstimate(CED_EdgeAnalysis* ws) {
    if (!F_NonZeroBuilt) F_NonZeroBuild();
    // Positions outside 20 to 715 are not computed and stay zero.
    for (u32 i = 0; i < CEDALG_COIF_N; ++i) E[i] = R[i] = 0;
    F_PairsCompute(P, CEDALG_PROFILE);
    for (u32 i = 20; i <= 715; ++i) {
        CEDALG_WindowTransform(F_Sums, F_Diffs, i, F_Window);
        s64 energy = 0;
        for (u32 k = 0; k < 64; ++k) energy += static_cast<s64>(F_Window[k]) * F_Window[k];
        double corr = 0;
        for (u32 n = 0; n < F_NonZeroCount; ++n)
            corr += static_cast<double>(F_Window[F_NonZero[n]]) * F_Prototype[F_NonZero[n]];
        E[i] = static_cast<double>(energy) * F_SCALE;
        R[i] = corr * F_SCALE;
    }
    u32 m = 0;
    for (u32 i = 1; i < CEDALG_COIF_N; ++i)
        if (E[i] > E[m]) m = i;
    ws->max_energy_column = static_cast<u16>(m);
    // Finds the rightmost position with at least half the peak energy. Starting the search 11
    // before it, but not below 20, prefers the last strong edge to earlier ones: h = 300 starts at
    // 289.
    u32 h = 20;
    for (u32 i = 715; i >= 20; --i) {
        if (E[i] >= E[m] / 2) {
            h = i;
            break;
        }
    }
    ws->half_energy_column = static_cast<u16>(h);
    const u32 c = h < 31 ? 20 : h - 11;
    ws->search_start = static_cast<u16>(c);
    // The strict comparison keeps the leftmost of equal matches.
    u32 r = c;
    for (u32 i = c + 1; i <= 714; ++i)
        if (R[i] > R[r]) r = i;
    if (R[r] > F_LargestCorrelation) F_LargestCorrelation = R[r];
    // Turns the window start into a column, since the prototype's ramp sits about six samples into
    // its window.
    return static_cast<u16>(r + 6);
}

// Splits the match curve R at its valleys and marks the highest point between two valleys as a
// candidate. Needs R from a preceding CEDALG_HaarEstimate.
void CEDALG_CoifletRefine(CED_EdgeAnalysis* ws) {
    std::memset(ws->candidates, 0, sizeof ws->candidates);
    std::memset(F_Valley, 0, sizeof F_Valley);
    CEDALG_CoifletForward(R, F_Coef);
    // Removes the details of the two finest levels, then small remaining coefficients, so the
    // inverse gives a smoothed match curve.
    for (u32 i = 183; i < CEDALG_COIF_SIZE; ++i) F_Coef[i] = 0;
    for (u32 i = 0; i < 183; ++i)
        if (std::fabs(F_Coef[i]) < 3.5) F_Coef[i] = 0;
    CEDALG_CoifletInverse(F_Coef);
    double* S = F_Coef;
    // Runs in place: S[k - 1] has already been replaced when it is used, so the order of the loop
    // is part of the result.
    for (u32 k = 1; k <= 718; ++k) S[k] = S[k] - 0.5 * S[k - 1] - 0.5 * S[k + 1];
    const double* L = S;
    // Both ends count as valleys, so the first and last stretches are closed too.
    F_Valley[0] = F_Valley[719] = 1;
    for (u32 k = 2; k <= 717; ++k)
        if (L[k] < L[k - 1] && L[k] < L[k + 1] && L[k] < -1.5) F_Valley[k] = 1;
    // A local peak of R must not act as a divider, or it could not become a candidate.
    for (u32 k = 2; k <= 717; ++k)
        if (R[k] > R[k - 1] && R[k] > R[k + 1]) F_Valley[k] = 0;
    double best = -1e300, prev = 0;
    u32 best_index = 0;
    for (u32 k = 0; k < CEDALG_COIF_N; ++k) {
        if (F_Valley[k] != 0) {
            // A peak counts only if it stands above the valleys on both sides. The start value
            // -1e300 keeps adjacent valleys from marking anything.
            if (best > R[k] && prev < best) ws->candidates[best_index] = 1;
            prev = R[k];
            best = -1e300;
        } else if (R[k] > best) {
            best = R[k];
            best_index = k;
        }
    }
}

// Takes a column, goes back to window starts by subtracting 6, and walks left to the nearest
// candidate. With none it returns 6, which CEDALG_PixelShiftGet rejects as below 30.
u16 CEDALG_CandidateFind(const CED_EdgeAnalysis* ws, u16 p) {
    s32 k = static_cast<s32>(p) - 6;
    if (k >= CEDALG_COIF_N) k = CEDALG_COIF_N - 1;
    while (k > 0 && ws->candidates[k] == 0) --k;
    if (k < 0) k = 0;
    return static_cast<u16>(k + 6);
}

// Runs the whole chain for one profile and returns the edge position, 0 meaning no edge. Leaves P,
// E and R as the last estimate used them.
u16 CEDALG_PixelShiftGet(CED_EdgeAnalysis* ws, const u8* image, u32 field_type, u32 belt, u8 horizontal) {
    if (horizontal != 0)
        CEDALG_HorizontalProfile(image, field_type);
    else
        CEDALG_VerticalProfile(image, field_type, belt);
    CEDALG_TimeMark("V or H Integration");
    s32 d = CEDALG_HaarEstimate(ws);
    ws->pixel_shift_1st = static_cast<u16>(d);
    CEDALG_TimeMark("Haar");
    CEDALG_CoifletRefine(ws);
    CEDALG_TimeMark("Coiflet");
    if (F_SHADOW_ELIMINATION && horizontal == 0 && d > 30 && d < 710 &&
        d - static_cast<s32>(ws->max_energy_column) > 60) {
        VBS_Printf(F_TRACE, "Eliminating left of shadow, pED->PixelShift1st = %i\n", d);
        // The match lies over 60 columns right of the strongest energy, as with 300 against 200.
        // Walks left from it to a low point whose three left neighbours are no darker, then levels
        // everything before that.
        s32 a = d;
        while (a > 20 && !(P[a - 1] >= P[a] && P[a - 2] >= P[a] && P[a - 3] >= P[a])) --a;
        for (s32 j = 0; j < a; ++j) P[j] = P[a];
        CEDALG_TimeMark("Eliminate Left Of Edge Shadow");
        const s32 d2 = CEDALG_HaarEstimate(ws);
        ws->pixel_shift_2nd = static_cast<u16>(d2);
        CEDALG_TimeMark("Second HAAR");
        // The second estimate counts only if it falls on a candidate; these still come from the
        // curve before levelling, as the refinement is not repeated.
        if (d2 - 6 >= 0 && d2 - 6 < CEDALG_COIF_N && ws->candidates[d2 - 6] != 0) d = d2;
    }
    s32 p = CEDALG_CandidateFind(ws, static_cast<u16>(d));
    CEDALG_TimeMark("Find Closest Coiflet");
    // The candidate must lie within 5 of the estimate: for d = 300, 295 passes and 294 becomes 0.
    if (d - p > 5 || p > 711 || p < 30) p = 0;
    // Scales lines of the other field types to a 480-line field; 238 becomes 476 and is rejected
    // as too near the bottom.
    if (horizontal != 0 && field_type != 2) {
        p *= 2;
        if (p >= 476) p = 0;
    }
    VBS_Printf(F_TRACE, "PixelShift = %i\n", p);
    return static_cast<u16>(p);
}

// ---- Passes ------------------------------------------------------------------------------------------

u16 CEDALG_EdgeFind(CED_EdgeAnalysis* ws, const u8* image, u32 field_type, u8 focus_groove, u8 horizontal,
                    u8 vertical) {
    // The found flags are only set here, not cleared, so the caller must zero the workspace before
    // the call.
    F_TimeCount = 0;
    CEDALG_TimeMark("Start");
    if (focus_groove != 0) {
        // A belt is tried only if the one before gave an edge, and neighbours may differ by 7
        // columns at most: 300, 305 and 311 agree, though top and bottom are 11 apart.
        u16 p0 = CEDALG_PixelShiftGet(ws, image, field_type, 0, 0), p1 = 0, p2 = 0;
        if (p0 != 0) p1 = CEDALG_PixelShiftGet(ws, image, field_type, 1, 0);
        if (p1 != 0 && std::abs(p1 - p0) <= 7) p2 = CEDALG_PixelShiftGet(ws, image, field_type, 2, 0);
        if (p2 != 0 && std::abs(p2 - p1) <= 7) {
            ws->belts_same_edge = 1;
            VBS_Printf(F_TRACE, "Belts are on the same edge: Top = %3d Mid = %3d Bot = %3d\n", p0, p1, p2);
        } else {
            VBS_Printf(F_TRACE, "Belts NOT on the same edge Top = %3d Mid = %3d Bot = %3d\n", p0, p1, p2);
        }
        ws->belt_column[0] = p0;
        ws->belt_column[1] = p1;
        ws->belt_column[2] = p2;
    }
    if (horizontal != 0) {
        const u16 p = CEDALG_PixelShiftGet(ws, image, field_type, CEDALG_WHOLE_FIELD, 1);
        if (p != 0) {
            ws->horizontal_found = 1;
            ws->horizontal_line = p;
            VBS_Printf(F_TRACE, "Horizontal edge found at %i pixels\n", p);
        } else {
            VBS_Printf(F_TRACE, "Horizontal edge NOT found\n");
        }
    }
    if (vertical != 0) {
        if (focus_groove == 0 && horizontal == 0) ws->field_type = static_cast<u16>(field_type);
        const u16 p = CEDALG_PixelShiftGet(ws, image, field_type, CEDALG_WHOLE_FIELD, 0);
        if (p != 0) {
            ws->vertical_found = 1;
            ws->vertical_column = p;
            VBS_Printf(F_TRACE, "Vertical edge found at %i pixels\n", p);
        } else {
            VBS_Printf(F_TRACE, "Vertical edge NOT found!\n");
        }
        // Static to keep the array off the task stack. The plots show P, R and E after any shadow
        // elimination.
        static double profile[CEDALG_COIF_N];
        for (u32 i = 0; i < CEDALG_COIF_N; ++i) profile[i] = P[i];
        F_Plot(profile, ws->profile_plot);
        F_Plot(R, ws->correlation_plot);
        F_Plot(E, ws->energy_plot);
    }
    return 0;
}

// Slides a 40-line sum down the field and returns 1 when the darkest band has less than half the
// brightness of the brightest: 400 against 1000 does, 500 does not. Overwrites the shared profile
// P.
u8 CEDALG_DrumCheck(const u8* image, u32 field_type) {
    CEDALG_HorizontalProfile(image, field_type);
    s64 s = 0;
    for (u32 line = 0; line < 40; ++line) s += P[line];
    s64 lo = s, hi = s;
    for (u32 line = 40; line < CAM_FIELD_HEIGHT; ++line) {
        s += P[line] - P[line - 40];
        if (s > hi) hi = s;
        if (s < lo) lo = s;
    }
    return 2 * lo < hi ? 1 : 0;
}

// ---- Timing ------------------------------------------------------------------------------------------

void CEDALG_TimeMark(const char* label) {
    // Marks beyond the table are dropped. Only the pointer is kept, so a label must outlive the
    // table, as a string literal does.
    if (F_TimeCount < CEDALG_TIMING_MAX) F_Times[F_TimeCount++] = {label, PPC_MicrosecondsGet()};
}
u16 CEDALG_TimingCount(void) { return F_TimeCount; }
void CEDALG_TimingGet(u16 index, const char** label, u32* microseconds) {
    *label = index < F_TimeCount ? F_Times[index].label : "";
    *microseconds = index < F_TimeCount ? F_Times[index].us : 0;
}
