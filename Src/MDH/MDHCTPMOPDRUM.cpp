// The drum-side mechanisms on the monitor: availability tests of the media
// handler's command trees, the status displays of the engine's mechanisms,
// and the trees that drive them one by one through the engine (processor 4).
#include <initializer_list>
#include <utility>

#include "Board/IOS/IOS.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/MDS/MDS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/SMC/SMC.h"
#include "Media/MDH/MDHMOP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Plot/MPC/MPCAPI.h"

// ---- Availability ---------------------------------------------------------------------------------
namespace {
// Either option is enough. The two float tests share this, so with a feed option fitted exactly
// one of them is available, chosen by hardware bit 0x8, and with neither option both refuse.
bool F_Feed() { return MDHCTP_Opt.mcu != 0 || MDHCTP_Opt.o520 != 0; }
// The reason is stored whether or not the command is available, so a caller must go by the
// returned 1 or 0 and not by the presence of a text.
u32 F_Answer(UNSIGNED* word, bool available, const char* reason) {
    MOP_AvailabilityReasonSet(word, reason);
    return available ? 1 : 0;
}
// True when at least one bit of the mask is set. The callers here pass one bit each, for example
// 0x2000 for the PF bar.
bool F_Hw(u32 bit) { return (MDHCTP_Mh.hardware_config & bit) != 0; }
}  // namespace

u32 MDHCTPMOP_ZStageAvailable(UNSIGNED* word) {
    return F_Answer(word, MDHCTP_Opt.zstage != 0, "This command is only available with the Z-Stage option.");
}
u32 MDHCTPMOP_DrumVacAvailable(UNSIGNED* word) {
    return F_Answer(word, true, "This command is only available with the Drumvac option.");
}
u32 MDHCTPMOP_WithoutAutoloaderAvailable(UNSIGNED* word) {
    // The test is inverted: the command is available only while the autoloader option is zero. The
    // plate door tree is gated by it.
    return F_Answer(word, MDHCTP_Opt.autoloader == 0, "This command is not available with the Autoloader option.");
}
u32 MDHCTPMOP_OldFloatAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Feed() && !F_Hw(0x8), "Only available with MCU and without new float hardware config.");
}
u32 MDHCTPMOP_NewFloatAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Feed() && F_Hw(0x8), "Only available with MCU and with new float hardware config.");
}
u32 MDHCTPMOP_PunchAvailable(UNSIGNED* word) {
    return F_Answer(word, MDHCTP_Opt.punch != 0, "This command is only available with the Punch option.");
}
u32 MDHCTPMOP_PfBarAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Hw(0x2000), "This command is only available with the PF bar hardware configuration.");
}

// ---- Display rules --------------------------------------------------------------------------------
namespace {
// The lookup by name is repeated at each call and no handle is kept, so a point name must be spelt
// the same wherever it is shown, compared or written.
IOS_PointHandle* Pt(const char* name) { return MDHCTP_Point(name); }
}  // namespace

const char* MDHCTPMOP_SensorStateText(const char* point) {
    return MDHCTPUTIL_IoPointStateText(Pt(point), "Blocked", "Unblocked", "Bypassed");
}
const char* MDHCTPMOP_DriveStateText(const char* point) {
    return MDHCTPUTIL_IoPointStateText(Pt(point), "On", "Off", "Bypassed");
}
const char* MDHCTPMOP_DetectStateText(const char* point) {
    return MDHCTPUTIL_IoPointStateText(Pt(point), "Detected", "Not Detected", "Bypassed");
}

// Returns 1 for a disagreement, not for a match. With opposite 0 the two points must read alike,
// with opposite 1 they must differ. Drive on and sensor clear gives 1 for opposite 0, and 0 for
// opposite 1.
u8 MDHCTPMOP_DriveSensorMismatch(const char* drive, const char* sensor, u8 opposite) {
    IOS_PointHandle* d = Pt(drive);
    IOS_PointHandle* s = Pt(sensor);
    // A bypassed point tells nothing about the mechanism, so the pair counts as matching and
    // neither point is read.
    if (IOS_PointBypassGet(d) != 0 || IOS_PointBypassGet(s) != 0) return 0;
    // Both readings are reduced to zero or non-zero before the comparison, so two different
    // non-zero values still count as the same state.
    const bool same = (IOS_PointRead(d) != 0) == (IOS_PointRead(s) != 0);
    return (opposite == 0 ? !same : same) ? 1 : 0;
}

// Stops at the first pair that disagrees. Because bypassed pairs never disagree, "True" means that
// no contradiction was found, not that each sensor confirmed its drive; an empty list gives "True"
// as well.
const char* MDHCTPMOP_Verdict(std::initializer_list<MDHCTPMOP_Check> checks) {
    for (const MDHCTPMOP_Check& k : checks)
        if (MDHCTPMOP_DriveSensorMismatch(k.drive, k.sensor, k.opposite) != 0) return "False (!)";
    return "True";
}

void MDHCTPMOP_ItemPrint(MON_CmdContext c, const char* label, const char* state) {
    // The label is padded to 40 columns but not cut, so a longer label pushes its state out of
    // line. The three-sensor backbone display prints its own 50-column lines for that reason.
    MON_CmdPrintf(c, 2, "  %-40s %2s %-12s\n", label, "=", state);
}

void MDHCTPMOP_SensorLinePrint(MON_CmdContext c, const char* position, const char* side, const char* point) {
    char label[96];
    // A null side leaves the word out altogether, for mechanisms whose sensor is not tied to one
    // side of the drum, such as the TEC lock.
    if (side != nullptr)
        UTL_Snprintf(label, sizeof(label), "%s %s %s", position, side, "sensor");
    else
        UTL_Snprintf(label, sizeof(label), "%s %s", position, "sensor");
    MDHCTPMOP_ItemPrint(c, label, MDHCTPMOP_SensorStateText(point));
}

void MDHCTPMOP_HeadingPrint(MON_CmdContext c, const char* title) { MON_CmdPrintf(c, 2, "\n%s %s:\n", title, "status"); }
void MDHCTPMOP_ProcessorRowPrint(MON_CmdContext c, u16 processor) {
    MDHMOP_TaskTablePrint(c, processor, 1);
    MDHMOP_TaskTablePrint(c, processor, 0);
    MON_CmdPrintf(c, 2, "\n");
}

// ---- Drum-side displays --------------------------------------------------------------------------
namespace {
void Drive(MON_CmdContext c, const char* label, const char* point) {
    MDHCTPMOP_ItemPrint(c, label, MDHCTPMOP_DriveStateText(point));
}
// Prints one result line for the whole list, so a "False (!)" does not say which pair failed; the
// sensor and drive lines printed above it have to show that.
void Verdict(MON_CmdContext c, std::initializer_list<MDHCTPMOP_Check> checks) {
    MDHCTPMOP_ItemPrint(c, "Drive matches Sensors", MDHCTPMOP_Verdict(checks));
}
// An actuator moved on and off the drum by two drives, each end seen by a sensor.
void OnOffActuator(MON_CmdContext c, const char* off_sensor, const char* on_sensor, const char* on_drive,
                   const char* off_drive) {
    MDHCTPMOP_SensorLinePrint(c, "Off (drum)", "away side", off_sensor);
    MDHCTPMOP_SensorLinePrint(c, "On  (drum)", "away side", on_sensor);
    Drive(c, "On drive", on_drive);
    Drive(c, "Off drive", off_drive);
    // Each drive must agree with the sensor of its own end and differ from the other. On drive 1,
    // off drive 0, on sensor 1, off sensor 0 passes all four pairs. With no bypass, both drives
    // off can't pass: the on drive would need the on sensor clear while the off drive needs it
    // blocked.
    Verdict(c, {{on_drive, on_sensor, 0}, {on_drive, off_sensor, 1}, {off_drive, on_sensor, 1}, {off_drive, off_sensor, 0}});
}
// The clamp actuator shared by the leading-edge clamp and the trailing-edge clamp system.
void ClampActuator(MON_CmdContext c) { OnOffActuator(c, "LEC_SensorOff", "LEC_SensorOn", "LEC_OnDrive", "LEC_OffDrive"); }
}  // namespace

// Counts above the sensor's zero (210) in kPa, inches of water, inches of
// mercury and PSI, each in thousandths.
void MDHCTPMOP_DrumVacuumConvert(s32 counts, s32 out[4]) {
    // The factors come to about 0.15343 kPa per count, so 105 counts give about 16.110 kPa. A
    // negative count is not refused and gives negative results.
    const double kpa = counts * 5000.0 * 4.41883484162896e-6 * 6.9444444444444455;
    // Each further unit is derived from the one before it in unrounded double, so the truncation
    // below does not build up along the chain.
    const double h2o = kpa * 4.014741;
    const double hg = h2o * 0.07355411;
    const double psi = hg * 0.4911541;
    // The casts cut towards zero and do not round: 105 counts give 16110, 64678, 4757 and 2336.
    // The order of the four slots is relied on by the rows of the status display.
    out[0] = static_cast<s32>(kpa * 1000.0);
    out[1] = static_cast<s32>(h2o * 1000.0);
    out[2] = static_cast<s32>(hg * 1000.0);
    out[3] = static_cast<s32>(psi * 1000.0);
}

void MDHCTPMOP_DrumVacuumStatusPrint(MON_CmdContext c) {
    const u16* group = MDHCTP_Group("AI_DVP_Vac");
    // A group that can't be found reads as 0, which the next step turns into zero vacuum instead
    // of an error.
    const u32 raw = group != nullptr ? IOS_GroupRead(group) : 0;
    // raw is unsigned, so subtracting 210 from a smaller reading would wrap to a huge number. A
    // reading of 200 becomes 0 and one of 300 becomes 90.
    const s32 v = raw < 210 ? 0 : static_cast<s32>(raw - 210);
    MDHCTPMOP_HeadingPrint(c, "Drum Vacuum");
    MON_CmdPrintf(c, 2, "\n  %-40s %2s %-12s\n", "Pump1 drive", "=", MDHCTPMOP_DriveStateText("DVP_Pump1Drive"));
    // One output point serves two kinds of pump hardware. Bit 0x100 changes only the label; the
    // point read is the same in both cases.
    Drive(c, F_Hw(0x100) ? "Dump Valve drive" : "Pump2 drive", "DVP_Pump2OrDumpValveDrive");
    MON_CmdPrintf(c, 2, "\nAnalog Input        I/O Name         Value     Off Thresh    On Thresh     Units\n");
    MON_CmdPrintf(c, 2, "---------------------------------------------------------------------------------\n");
    const u32 off = MDHCTP_Mh.drum_vac_off_thresh;
    // Adding the zero back shows the raw count again, except that readings below 210, and a
    // missing group, appear as 210 because of the clamp above.
    MON_CmdPrintf(c, 2, "Drum Vacuum         AI_DPV_Vac     %7u       %7u      %7u       ADC\n", static_cast<u32>(v + 210), off,
                  315u);
    s32 value[4], offc[4];
    MDHCTPMOP_DrumVacuumConvert(v, value);
    // The threshold is made signed before the subtraction and is not clamped as the reading is, so
    // a threshold below 210 shows as a negative vacuum.
    MDHCTPMOP_DrumVacuumConvert(static_cast<s32>(off) - 210, offc);
    // These are the converted values of the on threshold of 315 counts, that is 105 above the
    // zero. They are fixed numbers, so a change of the 315 printed above or of the conversion
    // factors needs new values here.
    static const s32 on[4] = {16110, 64678, 4757, 2336};
    // The rows follow the slot order of MDHCTPMOP_DrumVacuumConvert, and the loop below uses one
    // index for text, reading and both thresholds. Reordering one table alone would print values
    // under the wrong unit.
    static const char* const lines[4] = {"                                   %7y       %7y      %7y       kPa\n",
                                         "                                   %7y       %7y      %7y       \"H20\n",
                                         "                                   %7y       %7y      %7y       \"HG\n",
                                         "                                   %7y       %7y      %7y       PSI\n \n"};
    for (int i = 0; i < 4; ++i) MON_CmdPrintf(c, 2, lines[i], value[i], offc[i], on[i]);
}

void MDHCTPMOP_HeadCleanStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Carriage Head Clean");
    // This is the output that the headclean command writes directly; the display shows the drive
    // alone, with no sensor to compare it against.
    MON_CmdPrintf(c, 2, "\n  %-40s %2s %-12s\n", "Head clean drive", "=", MDHCTPMOP_DriveStateText("CAR_HeadCleanEnable"));
}

void MDHCTPMOP_ZStageStatusPrint(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "\n%s %s:\n \n", "Head (Z) Stage", "status");
    const u16* motor = &MDHCTP_Motors[0];
    double position = 0;
    // A failed read leaves position at 0, but that 0 is never printed: a homed stage returns early
    // below, and an unhomed one is reported as UNKNOWN.
    const bool read = SMC_MotorPositionGetReal(motor, &position) == 0;
    // A homed stage whose position can't be read shows the unlock drive only. The position and the
    // two sensor lines are left out.
    if (MDHCTPENGINE_HeadStageHomed != 0 && !read) {
        MON_CmdPrintf(c, 2, "%-40s   %2s %-12s\n", "Unlock drive", "=", MDHCTPMOP_DriveStateText("HS_UnlockDrive"));
        return;
    }
    // Before homing the position is withheld even if the read succeeded.
    if (MDHCTPENGINE_HeadStageHomed != 0)
        MON_CmdPrintf(c, 2, "Z Stage stepper position: %y mm\n \n", MDHCTP_Y(position));
    else
        MON_CmdPrintf(c, 2, "Z Stage stepper position: UNKNOWN (Not Initialized)\n \n");
    u32 status = 0;
    // The sensor lines do not depend on homing, but they are dropped when the motor status can't
    // be read, so that a status of 0 is not shown as "NOT at" both sensors.
    if (SMC_MotorStatusGet(motor, &status) == 0) {
        // Bit 0x2000 reports the home sensor and bit 0x4000 the away sensor. They are tested
        // separately, so a stage between the two prints NOT on both lines.
        MON_CmdPrintf(c, 2, "Z Stage %sat HOME sensor\n", (status & 0x2000u) != 0 ? "" : "NOT ");
        MON_CmdPrintf(c, 2, "Z Stage %sat AWAY sensor\n \n", (status & 0x4000u) != 0 ? "" : "NOT ");
    }
    MON_CmdPrintf(c, 2, "%-40s   %2s %-12s\n", "Unlock drive", "=", MDHCTPMOP_DriveStateText("HS_UnlockDrive"));
}

void MDHCTPMOP_RollerStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Drum Roller Actuator");
    OnOffActuator(c, "RLR_SensorOff", "RLR_SensorOn", "RLR_OnDrive", "RLR_OffDrive");
}

void MDHCTPMOP_PlateDoorStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Plate Door Actuator");
    MDHCTPMOP_SensorLinePrint(c, "Open", "away side", "PD_SensorOpen");
    MDHCTPMOP_SensorLinePrint(c, "Closed", "away side", "PD_SensorClosed");
    Drive(c, "Drive", "PD_CloseDrive");
    // The single drive closes the door when on, so it must agree with the closed sensor and differ
    // from the open one. While the door travels and both sensors are clear, one of the pairs fails
    // and the verdict is "False (!)".
    Verdict(c, {{"PD_CloseDrive", "PD_SensorOpen", 1}, {"PD_CloseDrive", "PD_SensorClosed", 0}});
}

// Backbone verdict from the drives U, L, T, H and the position sensors
// (blocked 1); any bypassed sensor, or a drive pattern naming no position, is "True".
const char* MDHCTPMOP_BackboneVerdict(u8 u, u8 l, u8 t, u8 h, u8 four, const u8 blocked[4], u8 any_bypassed) {
    if (any_bypassed != 0) return "True";
    // blocked: 0 horizontal unload, 1 tilted unload (four-sensor only), 2 horizontal load, 3 tilted load.
    int expect = -1;
    // A position needs exactly one of unload and load and exactly one of tilt and horizontal. For
    // example load with tilt, 0 1 1 0, expects slot 3; both or neither of a pair leaves expect at
    // -1.
    if (u == 0 && l == 1 && t == 1 && h == 0) expect = 3;
    else if (u == 0 && l == 1 && t == 0 && h == 1) expect = 2;
    else if (u == 1 && l == 0 && t == 1 && h == 0 && four != 0) expect = 1;
    else if (u == 1 && l == 0 && t == 0 && h == 1) expect = 0;
    if (expect < 0) return "True";
    for (int i = 0; i < 4; ++i) {
        // With three sensors there is no separate tilted unload sensor. The caller leaves slot 1
        // at 0, and it is skipped here.
        if (four == 0 && i == 1) continue;
        // The expected sensor must be blocked and the others clear. With expect 2, the readings 0
        // 0 1 0 pass, while 1 0 1 0 fails at the first slot.
        if ((blocked[i] != 0) != (i == expect)) return "False (!)";
    }
    return "True";
}

void MDHCTPMOP_BackboneStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Backbone Mechanism");
    // The large drum option selects four separate position sensors; otherwise horizontal load and
    // tilted unload share one. Both branches fill the same blocked array for the common verdict.
    const bool four = MDHCTP_Opt.largedrum != 0;
    // The points are read again for the verdict, after the lines above it were printed, so on a
    // moving backbone the verdict may rest on newer readings than those displayed.
    auto on = [](const char* n) -> u8 { return IOS_PointRead(Pt(n)) != 0 ? 1 : 0; };
    auto byp = [](const char* n) -> u8 { return IOS_PointBypassGet(Pt(n)) != 0 ? 1 : 0; };
    u8 blocked[4] = {};
    u8 bypassed = 0;
    if (four) {
        MDHCTPMOP_SensorLinePrint(c, "Horizontal Unload", "away side", "BM_SensorHorizontalUnload");
        MDHCTPMOP_SensorLinePrint(c, "Tilted Unload", "away side", "BM_SensorTiltedUnload");
        MDHCTPMOP_SensorLinePrint(c, "Horizontal Load", "away side", "BM_SensorHorizontalLoad");
        MDHCTPMOP_SensorLinePrint(c, "Tilted Load", "away side", "BM_SensorTiltedLoad");
        // The order must be that of the slots in MDHCTPMOP_BackboneVerdict: horizontal unload,
        // tilted unload, horizontal load, tilted load.
        const char* const s[4] = {"BM_SensorHorizontalUnload", "BM_SensorTiltedUnload", "BM_SensorHorizontalLoad",
                                  "BM_SensorTiltedLoad"};
        for (int i = 0; i < 4; ++i) {
            blocked[i] = on(s[i]);
            // One bypassed sensor is enough to set the flag, and the verdict then gives up
            // comparing altogether.
            bypassed |= byp(s[i]);
        }
        Drive(c, "Unload drive", "BM_UnloadDrive");
        Drive(c, "Load drive", "BM_LoadDrive");
        Drive(c, "Horizontal drive", "BM_HorizontalDrive");
        Drive(c, "Tilt drive", "BM_TiltDrive");
    } else {
        char label[96];
        UTL_Snprintf(label, sizeof(label), "%s %s %s", "Horizontal Unload", "away side", "sensor");
        MON_CmdPrintf(c, 2, "  %-50s %2s %-12s\n", label, "=", MDHCTPMOP_SensorStateText("BM_SensorHorizontalUnload"));
        // The combined label is 48 characters long and would overrun the usual 40 columns, so the
        // lines of this branch are printed 50 wide.
        UTL_Snprintf(label, sizeof(label), "%s & %s %s %s", "Horizontal Load", "Tilted Unload", "away side", "sensor");
        MON_CmdPrintf(c, 2, "  %-50s %2s %-12s\n", label, "=", MDHCTPMOP_SensorStateText("BM_SensorHorizontalLoadTiltedUnload"));
        UTL_Snprintf(label, sizeof(label), "%s %s %s", "Tilted Load", "away side", "sensor");
        MON_CmdPrintf(c, 2, "  %-50s %2s %-12s\n", label, "=", MDHCTPMOP_SensorStateText("BM_SensorTiltedLoad"));
        blocked[0] = on("BM_SensorHorizontalUnload");
        // The shared sensor goes into the horizontal load slot. The drive pattern for tilted
        // unload is not judged on this machine and ends as "True".
        blocked[2] = on("BM_SensorHorizontalLoadTiltedUnload");
        blocked[3] = on("BM_SensorTiltedLoad");
        bypassed = byp("BM_SensorHorizontalUnload") | byp("BM_SensorHorizontalLoadTiltedUnload") | byp("BM_SensorTiltedLoad");
        for (const auto& d : {std::pair<const char*, const char*>{"Unload drive", "BM_UnloadDrive"},
                              {"Load drive", "BM_LoadDrive"},
                              {"Horizontal drive", "BM_HorizontalDrive"},
                              {"Tilt drive", "BM_TiltDrive"}})
            MON_CmdPrintf(c, 2, "  %-50s %2s %-12s\n", d.first, "=", MDHCTPMOP_DriveStateText(d.second));
    }
    // The order is unload, load, tilt, horizontal, which is not the order of the lines above. The
    // four are of one type, so a swap would compile and silently judge the wrong position.
    const char* verdict = MDHCTPMOP_BackboneVerdict(on("BM_UnloadDrive"), on("BM_LoadDrive"), on("BM_TiltDrive"),
                                                    on("BM_HorizontalDrive"), four ? 1 : 0, blocked, bypassed);
    if (four)
        MDHCTPMOP_ItemPrint(c, "Drive matches Sensors", verdict);
    else
        MON_CmdPrintf(c, 2, "  %-50s %2s %-12s\n", "Drive matches Sensors", "=", verdict);
}

void MDHCTPMOP_TecStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Trailing Edge Clamp System");
    // The TEC system and the leading-edge clamp use the same actuator, so its points appear in
    // both displays and must agree there.
    ClampActuator(c);
    MON_CmdPrintf(c, 2, "\n");
    MDHCTPMOP_SensorLinePrint(c, "Lock", nullptr, "TEC_SensorLock");
    MDHCTPMOP_SensorLinePrint(c, "Unlock", nullptr, "TEC_SensorUnlock");
    Drive(c, "Drive", "TEC_UnlockDrive");
    // The drive unlocks when on: it must agree with the unlock sensor and differ from the lock
    // sensor.
    Verdict(c, {{"TEC_UnlockDrive", "TEC_SensorUnlock", 0}, {"TEC_UnlockDrive", "TEC_SensorLock", 1}});
    MON_CmdPrintf(c, 2, "\n");
    MDHCTPMOP_ItemPrint(c, "TEC magnetic clamps", MDHCTPMOP_DetectStateText("TEC_SensorClamp"));
    IOS_PointHandle* clamp = Pt("TEC_SensorClamp");
    // With the sensor bypassed the location can't be told, so no location line follows; the state
    // line above already says Bypassed.
    if (IOS_PointBypassGet(clamp) != 0) return;
    // The sensor sees the clamps only on the backbone. When it is clear they are taken to be on
    // the drum, and the angle is the stored te_clamp_pos, not something measured here.
    if (IOS_PointRead(clamp) != 0)
        MDHCTPMOP_ItemPrint(c, "TEC magnetic clamps location", "On the backbone");
    else
        MON_CmdPrintf(c, 2, "  %-40s %2s %-12s %y degrees\n", "TEC magnetic clamps location", "=", "On the drum at",
                      MDHCTP_Mh.te_clamp_pos);
}

void MDHCTPMOP_LecStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Leading Edge Clamp Actuator");
    ClampActuator(c);
}

// The two sides have separate drives and separate verdicts, so each result line belongs to the
// drive printed just above it.
void MDHCTPMOP_BalancerStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Balance Weight System");
    MDHCTPMOP_SensorLinePrint(c, "Extended", "away side", "BAL_SensorAwaySideExtend");
    MDHCTPMOP_SensorLinePrint(c, "Retracted", "away side", "BAL_SensorAwaySideRetract");
    MDHCTPMOP_SensorLinePrint(c, "Extended", "home side", "BAL_SensorHomeSideExtend");
    MDHCTPMOP_SensorLinePrint(c, "Retracted", "home side", "BAL_SensorHomeSideRetract");
    char label[64];
    UTL_Snprintf(label, sizeof(label), "%s (%s)", "Extend drive", "away side");
    Drive(c, label, "BAL_AwaySideDrive");
    Verdict(c, {{"BAL_AwaySideDrive", "BAL_SensorAwaySideRetract", 1}, {"BAL_AwaySideDrive", "BAL_SensorAwaySideExtend", 1}});
    UTL_Snprintf(label, sizeof(label), "%s (%s)", "Extend drive", "home side");
    Drive(c, label, "BAL_HomeSideDrive");
    Verdict(c, {{"BAL_HomeSideDrive", "BAL_SensorHomeSideRetract", 1}, {"BAL_HomeSideDrive", "BAL_SensorHomeSideExtend", 1}});
}

void MDHCTPMOP_RegistrationStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Registration System");
    // The default also takes in values above 2, so a new mode needs its own case here or it would
    // be displayed as the LEC off failure.
    switch (MDHCTPENGINE_RegistrationFailMode) {
        case 0: MON_CmdPrintf(c, 2, "\nRegistration Test Mode: Disabled\n\n"); break;
        case 1: MON_CmdPrintf(c, 2, "\nRegistration Test Mode: Enabled [Fail on load table preload]\n\n"); break;
        case 2: MON_CmdPrintf(c, 2, "\nRegistration Test Mode: Enabled [Fail on hand off to engine]\n\n"); break;
        default: MON_CmdPrintf(c, 2, "\nRegistration Test Mode: Enabled [Fail on LEC off]\n\n"); break;
    }
    static const char* const drives[3] = {"REG_Drive0", "REG_Drive1", "REG_Drive2"};
    static const char* const sensors[3] = {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"};
    // Each text is a format whose %s is filled with "Drive" or "sensor" by the loops below. The
    // three tables are matched by index and must stay the same length.
    static const char* const labels[3] = {"Registration 0 %s", "Registration 1 %s", "Registration 2 %s"};
    char label[48];
    for (int i = 0; i < 3; ++i) {
        UTL_Snprintf(label, sizeof(label), labels[i], "Drive");
        Drive(c, label, drives[i]);
    }
    for (int i = 0; i < 3; ++i) {
        UTL_Snprintf(label, sizeof(label), labels[i], "sensor");
        MDHCTPMOP_ItemPrint(c, label, MDHCTPMOP_SensorStateText(sensors[i]));
    }
}

void MDHCTPMOP_PfBarStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_HeadingPrint(c, "Pcup-funnel bar");
    MDHCTPMOP_SensorLinePrint(c, "Bar up", nullptr, "PF_SensorBarUp");
    Drive(c, "Bar down drive", "PF_BarDownDrive");
    // The only sensor is at the upper end, so the check is that the down drive and the "up" sensor
    // differ. The three pcups drives below have no sensor here and get no verdict.
    Verdict(c, {{"PF_BarDownDrive", "PF_SensorBarUp", 1}});
    Drive(c, "Pcups drive", "PF_PcupsOnDrive");
    Drive(c, "Inner pcups retract drive", "PF_IPcupsRetractDrive");
    Drive(c, "Outer pcups retract drive", "PF_OPcupsRetractDrive");
}

void MDHCTPMOP_EngineStatusPrint(MON_CmdContext c) {
    MDHCTPMOP_ProcessorRowPrint(c, MDH_ENGINE);
    static const char* const formats[3] = {"Load table 1:              %s\n", "Load table 2:              %s\n",
                                           "Load table 3:              %s\n"};
    static const char* const sensors[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    // The load table points are read without looking at their bypass, so unlike the sensor lines
    // these never show "Bypassed".
    for (int i = 0; i < 3; ++i)
        MON_CmdPrintf(c, 2, formats[i], IOS_PointRead(Pt(sensors[i])) != 0 ? "media detected" : "no media detected");
    MDHCTPMOP_PlateDoorStatusPrint(c);
    MDHCTPMOP_RollerStatusPrint(c);
    // The clamp actuator is printed twice in this summary, once under each clamp system, since
    // both displays include it.
    MDHCTPMOP_LecStatusPrint(c);
    MDHCTPMOP_TecStatusPrint(c);
    MDHCTPMOP_BackboneStatusPrint(c);
    MDHCTPMOP_BalancerStatusPrint(c);
}
