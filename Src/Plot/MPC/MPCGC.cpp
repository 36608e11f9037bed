// Geometry correction, the generic arithmetic: sub-pixels, the nominal
// start-scan delay and its register limit, rotation shift, track bins and
// the stroke-shear quantisation.
#include <cmath>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCPRIV.h"

s32 MPCGC_SubPixels(double um, u32 resolution_mdpi) {
    return static_cast<s32>(std::round(um * resolution_mdpi * 8.0 / 25400000.0));
}

s32 MPCGC_DivisorFor(u32 mscan_mdpi) { return mscan_mdpi / 1000u < 12800u ? 4096 : 1024; }

u16 MPCGC_StartscanNominal(s32 d_um, u32 mscan_mdpi, s32* delay) {
    const s32 D = MPCGC_DivisorFor(mscan_mdpi);
    LCA_SubpixelDivisorSet(static_cast<u32>(D));
    VBS_Printf(MPC_SERVICE, "Nominal startscan delay = %ld %s\n", static_cast<long>(d_um), "microns");
    const s64 n = MPCGC_SubPixels(d_um, mscan_mdpi);
    u16 major = 0, minor = 0;
    LCA_VersionGet(&major, &minor);
    s64 limit = 0xfffff;
    if ((major > 1 && minor > 27) || major > 2) {
        limit = 0xffffff;
        VBS_Printf(MPC_EXPERT, "Allowing for larger mainscan shifts\n");
    }
    if (n <= limit && n < static_cast<s64>(0xffffffffu / static_cast<u32>(D))) {
        if (n < 0) return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_NEGATIVE, static_cast<s32>(n));
        *delay = static_cast<s32>(n * D);
        return 0;
    }
    return ERR_ParamErrorCreate(MPC_ERR_STARTSCAN_TOO_LARGE, static_cast<s32>(n));
}

s32 MPCGC_RotationShift(u32 mscan_mdpi, u32 sscan_mdpi, s32 divisor, s32 rotation) {
    if (sscan_mdpi == 0) return 0;
    return static_cast<s32>(std::round(static_cast<double>(mscan_mdpi) * 224.0 / sscan_mdpi * divisor * 8e-6 * rotation));
}

u16 MPCGC_TrackBinsCompute(const s32* profile, u16 bins, u32 mscan_mdpi, u32 sscan_mdpi, s32 mshift_um, s32 D,
                           u8 reverse, s32* shift) {
    const s32 f = static_cast<s32>(static_cast<double>(sscan_mdpi) * 50800.0 / (224.0 * 25400000.0));
    if (f == 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "SwathsPerZone");
    const s32 e = MPCGC_SubPixels(mshift_um, mscan_mdpi);
    s64 d0 = static_cast<s64>(MPCGC_SubPixels(profile[0], mscan_mdpi)) * D;
    for (u16 i = 0; i + 1 < bins; ++i) {
        const s32 l0 = MPCGC_SubPixels(profile[i + 1], mscan_mdpi);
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
