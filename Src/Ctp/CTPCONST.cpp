// The engine's product constants: head defaults, drum tach geometry and the
// media size limits the media handler and the workstation side ask for.
#include "Ctp/CTP.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"

namespace {

// Answers capability questions about head, drum and plates, some with fixed values and the rest by
// asking the PRD and MPC modules. The two size queries collect their answers in locals and write
// the outputs once every lookup has succeeded, so an error leaves the caller's values alone.
constexpr u8 F_TWO_PLATES_PER_LOAD = 2;
constexpr double F_QUADRATURE = 4.0;

u8 F_DualPlate(u16* status) {
    u8 on = 0;
    *status = PRD_OptionGet(PRD_OPT_DUAL_PLATE, &on);
    return *status == 0 ? on : 0;
}

}  // namespace

u16 CTP_TachCountsPerRevGet(u16* counts) { return PRD_TachCountsPerRevGet(counts); }

u16 CTP_HeadIdGet(u8* id) {
    *id = 1;
    return 0;
}

u16 CTP_HeadResolutionDefaultGet(u16* mainscan_dpi, u16* subscan_dpi) {
    *mainscan_dpi = 2400;
    *subscan_dpi = 2400;
    return 0;
}

u16 CTP_HeadTypeGet(u8* type) {
    *type = 2;
    return 0;
}

u16 CTP_WriteLaserTimeoutGet(u32* seconds) {
    *seconds = 240;
    return 0;
}

u16 CTP_PlatesPerLoadGet(u8* plates) {
    // A failed option lookup counts as no dual-plate option, so the answer falls back to one
    // plate.
    u16 status = 0;
    *plates = F_DualPlate(&status) != 0 ? 2 : 1;
    return 0;
}

u16 CTP_MediaMinSizeGet(u32, const void*, u32, u32, u32, u32, u16* subscan_mm, u16* mainscan_mm) {
    u16 subscan = 0;
    u16 mainscan = 0;
    const u16 status = PRD_PlateMinSizeGet(&subscan, &mainscan);
    if (status != 0) return status;
    *subscan_mm = subscan;
    *mainscan_mm = mainscan;
    return 0;
}

u16 CTP_MediaMaxSizeGet(u32, const void* request, u32, u32, u32, u32, u16* subscan_mm, u16* mainscan_mm) {
    u16 subscan = 0;
    u16 mainscan = 0;
    u16 status = PRD_PlateMaxSizeGet(&subscan, &mainscan);
    if (status != 0) return status;
    // The request's first byte selects the two-plate case; a null request gets the plain plate
    // limits.
    if (request != nullptr && *static_cast<const u8*>(request) == F_TWO_PLATES_PER_LOAD) {
        u16 plot_max = 0;
        u16 two_plate_max = 0;
        status = MPCCTPGC_SscanSizeMaxGet(0, &plot_max);
        if (status == 0) status = PRD_TwoPlateSubscanMaxGet(&two_plate_max);
        if (status != 0) return status;
        // The smaller limit wins, so 900 and 800 give 800; mainscan keeps the plate maximum.
        subscan = plot_max < two_plate_max ? plot_max : two_plate_max;
    }
    *subscan_mm = subscan;
    *mainscan_mm = mainscan;
    return 0;
}

// With 1000 tach counts per revolution, quadrature makes 4000 per turn, so 1000 counts become
// 90000 mdeg.
u16 CTP_DrumCountsToMdeg(u32, u32 counts, u32* mdeg) {
    u16 per_rev = 0;
    PRD_TachCountsPerRevGet(&per_rev);
    *mdeg = static_cast<u32>(static_cast<double>(counts) * 360000.0 / (F_QUADRATURE * per_rev));
    return 0;
}
