// Product constants and configuration queries: everything that differs
// between machine models and that the generic subsystems ask the product for.
#include <cmath>
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Job/MDS/MDS.h"
#include "Machine/DRS/DRS.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// Plate limits of this model. The large drum takes longer plates around it.
constexpr u16 F_PLATE_MIN_SUBSCAN_MM = 300;
constexpr u16 F_PLATE_MIN_MAINSCAN_MM = 400;
constexpr u16 F_PLATE_MAX_SUBSCAN_MM = 1160;
constexpr u16 F_PLATE_MAX_MAINSCAN_MM = 1130;
constexpr u16 F_PLATE_MAX_MAINSCAN_LARGE_MM = 1350;
// Two plates of 570 mm side by side take 1140 mm, which stays inside the 1160 mm single-plate
// subscan limit.
constexpr u16 F_TWO_PLATE_MAX_SUBSCAN_MM = 570;
constexpr u32 F_PLATE_MIN_THICKNESS_UM = 150;
constexpr u32 F_PLATE_MAX_THICKNESS_UM = 300;

constexpr u32 F_LEADING_MARGIN_UM = 6096;
constexpr u32 F_TRAILING_MARGIN_UM = 7620;
constexpr u32 F_LEADING_SHADOW_EXTRA_UM = 2000;
constexpr u32 F_TRAILING_SHADOW_EXTRA_UM = 5000;
// The tach simulator in PRDCTPCORE.cpp keeps its own count of 5000, so a change here does not
// reach it.
constexpr u16 F_TACH_COUNTS_PER_REV = 5000;
constexpr u32 F_DRUM_DIAMETER_UM = 450000;
constexpr u32 F_LARGE_DRUM_DIAMETER_UM = 548000;
constexpr s32 F_SIMULATED_DRUM_MAX_RPM = 4000;
constexpr s32 F_DRUM_MAX_RPM = 800;
// Full scale for the analog groups whose scale is not asked of TARNX.
constexpr u32 F_THERMISTOR_FULL_SCALE_SLOW = 1023;
// Status code, not a reading: the conversion returns it and leaves the caller's temperature
// untouched.
constexpr u16 F_TEMPERATURE_CONVERSION_FAILED = 45238;

// Returns 0 both for an option that is off and for one that could not be read; only the status
// tells them apart.
u8 F_OptionOn(PRD_OptionId id, u16* status) {
    u8 on = 0;
    *status = PRD_OptionGet(id, &on);
    return *status == 0 ? on : 0;
}

// Reads an analog group's raw value through the scanner.
u16 F_AnalogRead(const char* group_name, u32* raw) {
    u16 group = 0;
    const u16 status = IOS_GroupFind(group_name, &group, 0);
    // On a failed lookup the raw value is left unwritten, so callers must check the status before
    // using it.
    if (status != 0) return status;
    *raw = IOS_GroupRead(&group);
    return 0;
}

}  // namespace

// ---- Plate configuration ---------------------------------------------------------

u16 PRD_PlateMinSizeGet(u16* subscan_mm, u16* mainscan_mm) {
    *subscan_mm = F_PLATE_MIN_SUBSCAN_MM;
    *mainscan_mm = F_PLATE_MIN_MAINSCAN_MM;
    return 0;
}

u16 PRD_PlateMaxSizeGet(u16* subscan_mm, u16* mainscan_mm) {
    *subscan_mm = F_PLATE_MAX_SUBSCAN_MM;
    *mainscan_mm = PRD_Cached.large_drum != 0 ? F_PLATE_MAX_MAINSCAN_LARGE_MM : F_PLATE_MAX_MAINSCAN_MM;
    return 0;
}

u16 PRD_PlateThicknessLimitsGet(u32* min_um, u32* max_um) {
    *min_um = F_PLATE_MIN_THICKNESS_UM;
    *max_um = F_PLATE_MAX_THICKNESS_UM;
    return 0;
}

u16 PRD_TwoPlateSubscanMaxGet(u16* subscan_mm) {
    *subscan_mm = F_TWO_PLATE_MAX_SUBSCAN_MM;
    return 0;
}

// Refuses without writing either limit, so callers must not read them afterwards.
u16 PRD_PlateDensityLimitsGet(u32*, u32*) { return PRD_ERR_NOT_APPLICABLE; }

// ---- Constants -------------------------------------------------------------------------

u16 PRD_EdgeMarginsGet(u32* leading_um, u32* trailing_um) {
    *leading_um = F_LEADING_MARGIN_UM;
    *trailing_um = F_TRAILING_MARGIN_UM;
    return 0;
}

// Each shadow is the edge margin plus a fixed extra: 6096 + 2000 = 8096 um leading and 7620 + 5000
// = 12620 um trailing. Changing a margin therefore moves its shadow too.
u16 PRD_ClampShadowsGet(u32* leading_um, u32* trailing_um) {
    u32 leading = 0;
    u32 trailing = 0;
    const u16 status = PRD_EdgeMarginsGet(&leading, &trailing);
    if (status != 0) return status;
    *leading_um = leading + F_LEADING_SHADOW_EXTRA_UM;
    *trailing_um = trailing + F_TRAILING_SHADOW_EXTRA_UM;
    return 0;
}

u16 PRD_MachineExitsMaxGet(u8* count) {
    *count = 1;
    return 0;
}

u16 PRD_OutputExitsMaxGet(u8* count) { return PRD_MachineExitsMaxGet(count); }

u16 PRD_PunchConfigsMaxGet(u8* count) {
    *count = 32;
    return 0;
}

// If the option cannot be read, the count is still set to 1 and the failure is returned with it.
u16 PRD_MediaStacksMaxGet(u8* count) {
    u16 status = 0;
    const u8 dual = F_OptionOn(PRD_OPT_DUAL_PLATE, &status);
    *count = dual != 0 ? 2 : 1;
    return status;
}

// The order of the tests matters: an MCU gives four bays even when an SCU flag is also set. An
// autoloader with neither succeeds with 0 bays, while a machine without an autoloader gets an
// error and no count.
u16 PRD_CassetteBaysMaxGet(u8* count) {
    if (PRD_Cached.autoloader == 0) return PRD_ERR_NOT_APPLICABLE;
    if (PRD_Cached.mcu != 0)
        *count = 4;
    else if (PRD_Cached.scu != 0 || PRD_Cached.front_scu != 0)
        *count = 1;
    else
        *count = 0;
    return 0;
}

u16 PRD_ImageGroupsMaxCountGet(u8* count) {
    *count = PRD_Cached.autoloader != 0 ? 3 : 1;
    return 0;
}

u16 PRD_ImagesPerGroupMaxCountGet(u8* count) {
    u16 status = 0;
    const u8 dual = F_OptionOn(PRD_OPT_DUAL_PLATE, &status);
    if (status != 0) return status;
    // Only the dual-plate read can fail the query. Option 277 counts as off when it cannot be
    // read.
    u16 ignored = 0;
    const u8 option_277 = F_OptionOn(PRD_OPT_277, &ignored);
    *count = (dual != 0 || option_277 != 0) ? 2 : 1;
    return 0;
}

// Multiplies groups by images per group: an autoloader with dual plate gives 3 * 2 = 6, a machine
// with neither option nor autoloader gives 1. The product is written only when both queries
// succeed.
u16 PRD_ImageTaskMaxCountGet(u8* count) {
    u8 groups = 0;
    u8 per_group = 0;
    u16 status = PRD_ImageGroupsMaxCountGet(&groups);
    if (status == 0) status = PRD_ImagesPerGroupMaxCountGet(&per_group);
    if (status != 0) return status;
    *count = static_cast<u8>(groups * per_group);
    return 0;
}

u16 PRD_TachCountsPerRevGet(u16* counts) {
    *counts = F_TACH_COUNTS_PER_REV;
    return 0;
}

u16 PRD_DrumDiameterGet(u32* diameter_um) {
    *diameter_um = PRD_Cached.large_drum != 0 ? F_LARGE_DRUM_DIAMETER_UM : F_DRUM_DIAMETER_UM;
    return 0;
}

// Starts from the simulated or real ceiling, then lowers it to PRD_DrumSpeedSafety while the
// service override input reads on. The safety speed can only reduce the limit: with a real drum, a
// value of 900 would leave 800 in force.
u16 PRD_DrumVelocityMaxGet(s32* rpm) {
    u8 simulated = 0;
    DRS_SimulationGet(&simulated);
    s32 limit = simulated != 0 ? F_SIMULATED_DRUM_MAX_RPM : F_DRUM_MAX_RPM;
    IOS_PointHandle key_switch{};
    // The find comes first because the read needs the handle it fills in.
    if (IOS_PointFind("SAF_ServiceOverride", &key_switch, 0) == 0 && IOS_PointRead(&key_switch) != 0 &&
        static_cast<s32>(PRD_DrumSpeedSafety) < limit) {
        limit = PRD_DrumSpeedSafety;
        // Sent on every call that lowers the limit, so a caller that polls repeats the warning.
        ERR_UnsolicitedReport(PRD_ERR_DRUM_SPEED_LIMITED, ERR_CLASS_WARNING, static_cast<u32>(limit));
    }
    *rpm = limit;
    return 0;
}

u16 PRD_TargetScsiIdGet(u16* id) {
    *id = 1;
    return 0;
}

u16 PRD_WmdDefaultsGet(u16* first, u16* second, u8* third) {
    *first = 1;
    *second = 0;
    *third = 0;
    return 0;
}

u16 PRD_MessageTraceSizesGet(u16* entries, u16* filters) {
    *entries = 20;
    *filters = 10;
    return 0;
}

u16 PRD_MediaKindGet(u8* kind) {
    *kind = PRD_MEDIA_KIND_PLATE;
    return 0;
}

u16 PRD_LoaderModelGet(u32* model) {
    *model = PRD_Cached.mcu != 0 ? 2 : 1;
    return 0;
}

u16 PRD_MediaReschedulingGet(u16* supported) {
    *supported = 0;
    return 0;
}

u16 PRD_PlotClampDirectionGet(u32* direction) {
    *direction = 1;
    return 0;
}

u16 PRD_PlotAuxFlagGet(u8* flag) {
    *flag = 0;
    return 0;
}

u16 PRD_NullHook(void) { return 0; }

u16 PRD_MediaStateGet(u16* state) {
    // The packed media-arguments record keeps its media-state word at byte 24.
    u8 arguments[68] = {};
    *state = 0;
    // Copying the bytes avoids reading a u16 through a byte array pointer. When the call returns 0
    // the state stays 0, and the status is still success.
    if (MDS_DrumMediaArgumentsGet(arguments) != 0) std::memcpy(state, &arguments[24], sizeof *state);
    return 0;
}

// ---- Temperatures -----------------------------------------------------------------------

u16 PRD_ThermistorTenthsGet(u32 raw, u32 full_scale, s16* tenths) {
    // A zero full scale becomes 0 V instead of a division by zero, and the resistance check below
    // then rejects it.
    const double volts = full_scale != 0 ? static_cast<double>(raw) * 5.0 / static_cast<double>(full_scale) : 0.0;
    // Reaches zero near 4.878 V, so with a full scale of 1023 raw values from 999 up are refused.
    const double divisor = 200.0 - 41.0 * volts;
    // An open or shorted thermistor gives a reading with no temperature: the
    // divider would need a resistance of zero, infinity or below zero.
    if (divisor <= 0.0) return F_TEMPERATURE_CONVERSION_FAILED;
    const double ohms = volts * 200000.0 / divisor;
    // Stops a zero resistance, as from a raw value of 0, before the logarithm; written negated so
    // that NaN fails too.
    if (!(ohms > 0.0)) return F_TEMPERATURE_CONVERSION_FAILED;
    const double x = std::log(ohms / 5000.0);
    // Cubic in the logarithm of the resistance relative to 5000 ohms, scaled to tenths. Raw 505 of
    // 1023 is about 2.468 V and 4996 ohms, giving 250.16, stored as 250.
    const double t = 10.0 * (24.999 - 22.764 * x + 1.5634 * x * x - 0.12896 * x * x * x);
    // The range is checked before the cast because converting an out-of-range double to s16 is
    // undefined.
    if (!std::isfinite(t) || t < -32768.0 || t >= 32768.0) return F_TEMPERATURE_CONVERSION_FAILED;
    *tenths = static_cast<s16>(std::trunc(t));
    return 0;
}

u16 PRD_TemperatureGet(u16 type, s16* tenths) {
    const char* group = nullptr;
    u32 full_scale = F_THERMISTOR_FULL_SCALE_SLOW;
    switch (type) {
        case 1:
            group = "AI_EngineTemp";
            TARNX_AdcFullScaleGet(&full_scale);
            break;
        case 2:
            group = "AI_BallScrewTemp";
            TARNX_AdcFullScaleGet(&full_scale);
            break;
        case 3:
            // This source delivers its temperature directly, so it skips the analog read and the
            // thermistor conversion.
            TARNX_MainBoardTemperatureGet(tenths);
            return 0;
        case 4:
            group = "AI_ChillerTemp";
            break;
        case 7:
            group = "AI_PunchExtrusionTemp";
            break;
        case 8:
            group = "AI_PunchLeadScrewTemp";
            break;
        // Types 5 and 6 also end here. Returning now guarantees that the group name is set before
        // the read below.
        default:
            return PRD_ERR_TEMPERATURE_INVALID;
    }
    u32 raw = 0;
    const u16 status = F_AnalogRead(group, &raw);
    if (status != 0) return status;
    return PRD_ThermistorTenthsGet(raw, full_scale, tenths);
}
