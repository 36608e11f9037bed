// Geometry correction, the generic arithmetic: sub-pixels, the nominal
// start-scan delay and its register limit, rotation shift, track bins and
// the stroke-shear quantisation.
#include <cmath>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCTDP.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"

// Computes the mainscan and subscan geometry of a plot and loads the mainscan figures into the
// LCA. Distances become eighths of a pixel, so 25400 µm at 2400000 mdpi is 19200, and delays and
// shifts are further multiplied by a divisor chosen from the resolution. MPC_Gc carries results
// between the steps: the mainscan step sets divisor, start delay, rotation shift and bin shifts in
// that order. Gapless images have their own bin arithmetic and leave out the machine's scaling and
// temperature corrections. The setters at the end change MPC_Image and undo the change if its
// event cannot be posted.
s32 MPCGC_SubPixels(double um, u32 resolution_mdpi) {
    return static_cast<s32>(std::round(um * resolution_mdpi * 8.0 / 25400000.0));
}

s32 MPCGC_DivisorFor(u32 mscan_mdpi) { return mscan_mdpi / 1000u < 12800u ? 4096 : 1024; }

// Also sets the divisor in the LCA, even when the delay is then refused. The delay is written only
// on success: 25400 µm at 2400000 mdpi is 19200 sub-pixels, and times 4096 that makes 78643200.
u16 MPCGC_StartscanNominal(s32 d_um, u32 mscan_mdpi, s32* delay) {
    const s32 D = MPCGC_DivisorFor(mscan_mdpi);
    LCA_SubpixelDivisorSet(static_cast<u32>(D));
    VBS_Printf(MPC_SERVICE, "Nominal startscan delay = %ld %s\n", static_cast<long>(d_um), "microns");
    const s64 n = MPCGC_SubPixels(d_um, mscan_mdpi);
    u16 major = 0, minor = 0;
    LCA_VersionGet(&major, &minor);
    s64 limit = 0xfffff;
    // Version 2.28 gets the larger limit, 2.27 does not, and a major above 2 does whatever its
    // minor.
    if ((major > 1 && minor > 27) || major > 2) {
        limit = 0xffffff;
        VBS_Printf(MPC_EXPERT, "Allowing for larger mainscan shifts\n");
    }
    // The second bound keeps n times the divisor within 32 bits: it is 1048575 at 4096 and 4194303
    // at 1024. A negative n passes both bounds, so it gets its own test and error inside.
    if (n <= limit && n < static_cast<s64>(0xffffffffu / static_cast<u32>(D))) {
        if (n < 0) return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_NEGATIVE, static_cast<s32>(n));
        *delay = static_cast<s32>(n * D);
        return 0;
    }
    return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_TOO_LARGE, static_cast<s32>(n));
}

// The rotation is in microradians, and the 8 in 8e-6 counts sub-pixels. With equal resolutions,
// 240 channels, divisor 4096 and 100 µrad the shift is 240 * 4096 * 8e-6 * 100 = 786. A zero
// subscan resolution gives no shift.
s32 MPCGC_RotationShift(u32 mscan_mdpi, u32 sscan_mdpi, double channels, s32 divisor, s32 rotation) {
    if (sscan_mdpi == 0) return 0;
    // One swath is the head's channels of scanlines: the plate's skew over
    // that many scanlines is the mainscan shift per swath.
    return static_cast<s32>(std::round(static_cast<double>(mscan_mdpi) * channels / sscan_mdpi * divisor * 8e-6 * rotation));
}

namespace {
// Whole swaths per 50.8-mm zone of the track profile: the divisor of the bin shifts.
u16 F_SwathsPerZone(u32 sscan_mdpi, double channels, s32* f) {
    if (channels <= 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "Channels");
    *f = static_cast<s32>(static_cast<double>(sscan_mdpi) * 50800.0 / (channels * 25400000.0));
    // The count is cut to whole swaths: 2400000 mdpi and 240 channels give 20. A swath wider than
    // the zone gives 0, which is refused here because the callers divide by it.
    if (*f == 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "SwathsPerZone");
    return 0;
}
}  // namespace

// Turns a profile of several points into one shift fewer: each is the step between neighbours
// spread over the swaths of a zone. At 2400000 mdpi a step from 0 to 10 µm is 8 sub-pixels, times
// 4096 is 32768, and over 20 swaths 1638 per swath. The profile needs at least one point, as the
// first is read before the loop.
u16 MPCGC_TrackBinsCompute(const s32* profile, u16 bins, u32 mscan_mdpi, u32 sscan_mdpi, double channels, s32 mshift_um,
                           s32 D, u8 reverse, s32* shift) {
    s32 f = 0;
    if (const u16 status = F_SwathsPerZone(sscan_mdpi, channels, &f); status != 0) return status;
    const s32 e = MPCGC_SubPixels(mshift_um, mscan_mdpi);
    s64 d0 = static_cast<s64>(MPCGC_SubPixels(profile[0], mscan_mdpi)) * D;
    for (u16 i = 0; i + 1 < bins; ++i) {
        const s32 l0 = MPCGC_SubPixels(profile[i + 1], mscan_mdpi);
        // Offset and profile point together must not be negative: 10 and -12 give -2 and end the
        // work. Shifts already written stay in the caller's array.
        if (e + l0 < 0) {
            VBS_Printf(MPC_CUSTOMER, "%s: Track profile correction %lu results in negative startscan delay\n", "Error",
                       static_cast<unsigned long>(i + 2));
            return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_NEGATIVE, e + l0);
        }
        const s64 l = static_cast<s64>(l0) * D;
        s32 v = static_cast<s32>((l - d0) / f);
        if (reverse != 0) v = -v;
        shift[i] = v;
        VBS_Printf(MPC_EXPERT, "Track bin %lu shift = %ld scaled sub-pixels per swath\n", static_cast<unsigned long>(i),
                   static_cast<long>(v));
        d0 = l;
    }
    return 0;
}

// Takes the same differences as MPCGC_TrackBinsCompute, but without the divisor and without the
// check for a negative delay. A step of 10 µm at 2400000 mdpi is 945 thousandths of a clock, and
// over 20 swaths 47 per swath.
u16 MPCGC_GaplessTrackBinsCompute(const s32* profile, u16 bins, u32 mscan_mdpi, u32 sscan_mdpi, double channels,
                                  u8 reverse, s32* shift) {
    s32 f = 0;
    if (const u16 status = F_SwathsPerZone(sscan_mdpi, channels, &f); status != 0) return status;
    // A gapless image has no start-scan delay to move: its zones are
    // corrected in the sample clock, kept in thousandths of a clock.
    const auto clocks = [mscan_mdpi](s32 um) {
        return static_cast<s64>(std::llround(static_cast<double>(um) * mscan_mdpi / 25400.0));
    };
    s64 d0 = clocks(profile[0]);
    for (u16 i = 0; i + 1 < bins; ++i) {
        const s64 l = clocks(profile[i + 1]);
        s32 v = static_cast<s32>((l - d0) / f);
        if (reverse != 0) v = -v;
        shift[i] = v;
        VBS_Printf(MPC_EXPERT, "Track bin %lu shift = %y SClkFastPRs per swath\n", static_cast<unsigned long>(i), v);
        d0 = l;
    }
    return 0;
}

// Rounds to multiples of 32768 and carries the rest over, so rounding errors do not add up. Three
// calls with 20000, starting from a remainder of 0, return 32768, 0 and 32768 and leave -12768,
// 7232 and -5536. The division cuts toward zero, so g gives the half step the sign of the input.
s32 MPCGC_ShearStep(s32 a, s32* remainder) {
    const s32 g = a >= 0 ? 1 : -1;
    const s32 step = (*remainder + a + 16384 * g) / 32768 * 32768;
    *remainder += a - step;
    return step;
}

u16 MPCGC_SscanDataUpdate(MSG_Message*, u32) {
    VBS_Printf(MPC_EXPERT, "MPCGC_SscanDataUpdate\n");
    return 0;
}

// ---- Scaling factors and the mainscan data of a plot ------------------------------------------

namespace {
s16 F_Temperature(u16 type, const char* nominal, const char* valid) {
    s16 t = 0;
    // A failed read or a value outside 100 to 500 is replaced by the nominal 250, at which the
    // temperature terms below vanish.
    if (PRD_TemperatureGet(type, &t) != 0 || t < 100 || t > 500) {
        VBS_Printf(MPC_SERVICE, nominal, 250, "degrees");
        return 250;
    }
    VBS_Printf(MPC_SERVICE, valid, static_cast<s32>(t), "degrees");
    return t;
}
}  // namespace

u16 MPCGC_MscanScaleSet(MSG_Message*, u32 argument) {
    MPC_GcRecord& g = MPC_Gc;
    const bool gapless = MPC_Image.gapless != 0;
    if (!gapless) {
        VBS_Printf(MPC_SERVICE, "Temperature compensation %sabled\n", g.temperature_comp != 0 ? "en" : "dis");
        VBS_Printf(MPC_SERVICE, "Scaling adjustment %sabled\n", g.scaling_adjust != 0 ? "en" : "dis");
    }
    s64 p = MPC_Media.mscan_adjust + MPC_Image.mscan_scale + MPC_Image.mon_mscan_scale;
    if (g.scaling_adjust != 0 && !gapless) p += g.mscale;
    s64 q = 10000000 + 10 * p;
    if (g.temperature_comp != 0 && MPC_Media.temp_coeff != 0 && !gapless) {
        const s16 t = F_Temperature(1, "Warning: Using nominal frame temperature = %y %s\n",
                                    "Frame temperature          = %y %s\n");
        // A coefficient of 24 or a reading of 250 adds nothing. With 34 and 270 the term is 10 *
        // 20 = 200 in units of 1e-7, or 20 ppm.
        q += static_cast<s64>(MPC_Media.temp_coeff - 24) * (t - 250);
    }
    g.mscan_factor = static_cast<float>(q * 1e-7);
    VBS_Printf(MPC_SERVICE, "Mainscan scaling factor    = %ld %s\n",
               static_cast<long>(std::lround(g.mscan_factor * 1e6 - 1000000)), "ppm");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCGC_SscanScaleSet(MSG_Message*, u32 argument) {
    MPC_GcRecord& g = MPC_Gc;
    const bool gapless = MPC_Image.gapless != 0;
    s64 c = MPC_Media.sscan_adjust + MPC_Image.sscan_scale + MPC_Image.mon_sscan_scale;
    if (g.scaling_adjust != 0 && !gapless) c += g.sscale;
    const double base = (c + 1000000) * 1e-6;
    double factor = base;
    if (g.temperature_comp != 0 && !gapless) {
        const s16 t1 = F_Temperature(1, "Warning: Using nominal frame temperature = %y %s\n",
                                     "Frame temperature          = %y %s\n");
        const s16 t2 = F_Temperature(2, "Warning: Using nominal leadscrew temperature = %y %s\n",
                                     "Leadscrew temperature      = %y %s\n");
        // Both temperatures at 250 cancel: 6000 - 3000 - 3000 = 0. A frame at 260 alone adds 240,
        // or 24 ppm; a leadscrew at 260 alone takes off 120, or 12 ppm.
        factor = (24.0 * t1 - 12.0 * t2 - 3000) * 1e-7 + base;
    }
    g.sscan_factor = static_cast<float>(factor);
    VBS_Printf(MPC_SERVICE, "Subscan scaling factor     = %ld %s\n", static_cast<long>(std::lround(factor * 1e6 - 1000000)),
               "ppm");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Both switches must be on: the monitor's (`plot gc rotation`) and the
// workstation's for this plot (property 2007), which a workstation clears
// when it rotates the raster itself.
bool MPCGC_RotationAdjustOn(void) { return MPC_Gc.rotation_adjust[0] != 0 && MPC_Gc.rotation_adjust[1] != 0; }

s32 MPCGC_PlotRotationShift(s32 rotation) {
    const MPC_GcRecord& g = MPC_Gc;
    if (!MPCGC_RotationAdjustOn()) return 0;
    if (g.reverse_clamp != g.aux) rotation = -rotation;
    return MPCGC_RotationShift(MPC_Image.mscan_out_mdpi, MPC_Image.sscan_out_mdpi, g.channels, g.divisor, rotation);
}

u16 MPCGC_MscanDataSet(MSG_Message*, u32 argument) {
    MPC_GcRecord& g = MPC_Gc;
    // The switches gate the rotation shift per swath only: the mainscan
    // rotation adjust at the image start applies whatever they say, so the
    // line names what is off and who turned it off.
    if (MPCGC_RotationAdjustOn())
        VBS_Printf(MPC_SERVICE, "Rotation and ortho adjustment enabled\n");
    else if (g.rotation_adjust[0] == 0)
        VBS_Printf(MPC_SERVICE, "Rotation shift per swath disabled by 'plot gc rotation'\n");
    else
        VBS_Printf(MPC_SERVICE, "Rotation shift per swath disabled by the workstation for this plot\n");
    const u32 mres = MPC_Image.mscan_out_mdpi, sres = MPC_Image.sscan_out_mdpi;
    // Must come before the rotation shift and the bins, which work with g.divisor.
    g.divisor = MPCGC_DivisorFor(mres);
    const s32 d = MPC_Media.mscan_offset + MPC_Image.total_mscan_shift + g.mshift;
    u16 status = MPCGC_StartscanNominal(d, mres, &g.startscan);
    if (status != 0) return status;
    g.nominal = g.startscan;
    s32 rot = g.rotation;
    if (g.reverse_clamp != g.aux) rot = -rot;
    g.rotation_shift = MPCGC_PlotRotationShift(g.rotation);
    VBS_Printf(MPC_SERVICE, "Media rotation             = %ld urads\n", static_cast<long>(rot));
    VBS_Printf(MPC_SERVICE, "Rotation shift per swath   = %ld sub pixels\n", static_cast<long>(g.rotation_shift));
    // Each plot has its own bins: a gapless plot after another must not
    // step its start-scan delay by the other's shifts.
    std::memset(g.bin_shift, 0, sizeof g.bin_shift);
    std::memset(g.gapless_bin_shift, 0, sizeof g.gapless_bin_shift);
    if (MPC_Image.gapless == 0)
        status = MPCGC_TrackBinsCompute(MPC_GcNvs.track_profile, g.bins, mres, sres, g.channels, d, g.divisor,
                                        g.reverse_clamp, g.bin_shift);
    else
        status = MPCGC_GaplessTrackBinsCompute(MPC_GcNvs.track_profile, g.bins, mres, sres, g.channels,
                                               g.reverse_clamp, g.gapless_bin_shift);
    if (status != 0) return status;
    if (MPC_Image.mscan_size != 0) {
        // Clamped the other way round, the image is laid down from the far
        // end of the drum's circumference.
        s64 delay = g.startscan;
        // For 90000 pixels around, a size of 80000 without duplication, divisor 4096 and a start
        // delay of 78643200, 10000 * 4096 * 8 = 327680000 less the delay leaves 249036800. An
        // image too long for the turn makes the result negative, and 0 is set instead.
        if (g.reverse_clamp != 0)
            delay = (static_cast<s64>(MPC_Drum.pixels_around) -
                     static_cast<s64>(MPC_Image.mscan_size) * (MPC_Image.mscan_dup == 0 ? 1 : MPC_Image.mscan_dup)) *
                        g.divisor * 8 - g.startscan;
        MPCGC_MainscanSet(MPC_Image.mscan_dup, static_cast<u32>(delay < 0 ? 0 : delay), MPC_Image.mscan_size);
    }
    // A gapless image gets the offset plus ten percent, in whole microns: 1000 becomes 1100.
    g.index_distance = MPC_Image.gapless != 0 ? d * 110 / 100 : 0;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCGC_MainscanSet(u32 replication, u32 start_delay, u32 size) {
    u32 pixels = size * (replication == 0 ? 1u : replication);
    // A gapless image is set one pixel short, and the test keeps a zero size from wrapping round.
    // A size of 80000 replicated twice is 160000 pixels, or 159999 when gapless.
    if (MPC_Image.gapless != 0 && pixels > 0) --pixels;
    LCA_MainscanSet(start_delay, pixels, MPC_Image.gapless == 0 ? 1 : 0);
    return 0;
}

// The carriage advances one swath of the head's channels per drum turn: its
// plot speed per swath and the number of swaths come from here.
u16 MPCGC_SscanDataSet(MSG_Message*, u32 argument) {
    MPC_GcRecord& g = MPC_Gc;
    const double dpi = MPC_Image.sscan_out_mdpi / 1000.0;
    if (dpi <= 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "SscanResolution");
    // Sets sscan_factor, which the next line needs. The argument 0 keeps it from posting an event,
    // so the caller's event comes once, at the end.
    MPCGC_SscanScaleSet(nullptr, 0);
    g.swath_width = g.sscan_factor * g.channels * 25399.999618530273 / dpi;
    VBS_Printf(MPC_SERVICE, "Effective swath width      = %y %s\n", static_cast<s32>(std::lround(g.swath_width * 1000.0)),
               "microns");
    // In microns per second: 318 RPM times a swath of 2540 µm over 60 is 13462. The value is only
    // logged.
    const double speed = MPC_Plot.drum_rpm * 1000.0 * g.swath_width / 60000.0;
    VBS_Printf(MPC_SERVICE, "Carriage plotting speed    = %y %s per second\n", static_cast<s32>(std::lround(speed)), "mm");
    MPC_Plot.swath_width = g.swath_width;
    MPC_Plot.swaths = MPC_Tdp.total_swaths;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// The generic geometry actions are the product's.
u16 MPCGC_RegistrationSet(MSG_Message* msg, u32 argument) { return MPCCTPGC_RegistrationSet(msg, argument); }
u16 MPCGC_StartscanDelayUpdate(MSG_Message* msg, u32 argument) { return MPCCTPGC_StartscanDelayUpdate(msg, argument); }
u16 MPCGC_MshiftUpdate(MSG_Message* msg, u32 argument) { return MPCCTPGC_MshiftUpdate(msg, argument); }

// ---- The workstation's stroke-shear adjustment ----------------------------------------

u16 MPCGC_MscanSizeSet(u32 pixels) {
    // Room is checked before anything changes, so a refusal here leaves the image as it was.
    if (const u16 full = MPCCORE_SettingRoom(); full != 0) return full;
    const u32 before = MPC_Image.mscan_size;
    MPC_Image.mscan_size = pixels;
    VBS_Printf(MPC_SERVICE, "Net image mainscan size    = %lu pixels\n", static_cast<unsigned long>(pixels));
    const u16 status = MPCCORE_SettingPost(MPC_EVENT_MSCAN_SIZE_SET);
    if (status != 0) MPC_Image.mscan_size = before;
    return status;
}

u16 MPCGC_MshiftSet(s32 pixels) {
    if (const u16 full = MPCCORE_SettingRoom(); full != 0) return full;
    const s32 um = MPC_Image.mscan_dpi == 0 ? 0 : MPCUTIL_MicronsFromPixels(pixels, MPC_Image.mscan_dpi);
    // The shift adds to the total instead of replacing it: two calls worth 10 µm each leave 20
    // more. With no resolution the step is 0, but the event is still posted.
    MPC_Image.total_mscan_shift += um;
    VBS_Printf(MPC_SERVICE, "Net image mainscan shift   = %ld %s\n", static_cast<long>(MPC_Image.total_mscan_shift),
               "microns");
    const u16 status = MPCCORE_SettingPost(MPC_EVENT_MSCAN_SHIFT_SET);
    if (status != 0) MPC_Image.total_mscan_shift -= um;
    return status;
}
