// Status displays of the feed and exit-side devices: cassette handling unit,
// picker, fetcher, plenum, slipsheet remover, load table, unload table, punch
// and ejector. They only read points, steppers and the media handler's words.
#include <initializer_list>

#include "Board/IOS/IOS.h"
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Machine/SMC/SMC.h"
#include "MDH/MDHCTPPRIV.h"

namespace {
// Looks the point up by name at each use and keeps no handle here, so the names in this file are
// the only link to the points; a mistyped name still compiles.
IOS_PointHandle* Pt(const char* name) { return MDHCTP_Point(name); }
// Folds any nonzero reading to true, so the result can be passed on where a u8 flag of 0 or 1 is
// expected.
bool On(const char* name) { return IOS_PointRead(Pt(name)) != 0; }
// Fills the %s in texts such as "Punch %sat HOME   sensor". The trailing space belongs to the
// word: a clear bit gives "Punch NOT at HOME", a set bit gives "Punch at HOME" without a double
// space.
const char* Not(bool set) { return set ? "" : "NOT "; }

void Drive(MON_CmdContext c, const char* label, const char* point) {
    MDHCTPMOP_ItemPrint(c, label, MDHCTPMOP_DriveStateText(point));
}
// The unindented item line, with its own line ending.
void Flat(MON_CmdContext c, const char* label, const char* state, const char* end = "\n") {
    // The label is padded to 40 columns and the state to 12, which keeps the equals signs of
    // successive lines under each other. A longer label is not cut; it pushes its own line out of
    // column.
    MON_CmdPrintf(c, 2, "%-40s   %2s %-12s%s", label, "=", state, end);
}
void FlatDrive(MON_CmdContext c, const char* label, const char* point, const char* end = "\n") {
    Flat(c, label, MDHCTPMOP_DriveStateText(point), end);
}
void FlatSensor(MON_CmdContext c, const char* position, const char* point, const char* end = "\n") {
    char label[96];
    // The size argument bounds the copy, so a long position text is cut to fit the 96 bytes.
    // "Locked To Cart 1" becomes "Locked To Cart 1 sensor".
    UTL_Snprintf(label, sizeof(label), "%s %s", position, "sensor");
    Flat(c, label, MDHCTPMOP_SensorStateText(point), end);
}
// A sensor line shown with the drive texts (a sensor that reports a running state).
void SensorAsDrive(MON_CmdContext c, const char* position, const char* point) {
    char label[96];
    UTL_Snprintf(label, sizeof(label), "%s %s", position, "sensor");
    MDHCTPMOP_ItemPrint(c, label, MDHCTPMOP_DriveStateText(point));
}
// Each check names a drive, a sensor and a flag. In the lists of this file the flag is 0 where
// drive and sensor are named for the same state (close drive, closed sensor) and 1 where they are
// named for opposite states (up drive, down sensor). Keep to that when adding a pair.
void Verdict(MON_CmdContext c, std::initializer_list<MDHCTPMOP_Check> checks, const char* end = "\n") {
    MON_CmdPrintf(c, 2, "  %-40s %2s %-12s%s", "Drive matches Sensors", "=", MDHCTPMOP_Verdict(checks), end);
}
// The format must hold exactly two %s, the first for the title and the second for the fixed word
// "status". Callers pass their own format because the blank lines around the heading differ
// between displays.
void Heading(MON_CmdContext c, const char* format, const char* title) { MON_CmdPrintf(c, 2, format, title, "status"); }
// Tests bit 0 of the configuration word afresh on each call. When it is set, the plate stop
// sensors of the load table and the cup down sensors of the unload table are left out, together
// with the verdicts that would need them.
bool Beta() { return (MDHCTP_Mh.hardware_config & 0x1u) != 0; }

// The stepper lines of a device: its position (or UNKNOWN while it is not
// homed) and the home and away limit lines; a failed position read skips
// the limit lines. True when the limit lines were printed.
struct StepperTexts {
    // Used as a format itself, so it must hold exactly one %y, which takes the position wrapped in
    // MDHCTP_Y.
    const char* position;
    // Printed through "%s", so it is plain text and takes no argument.
    const char* unknown;
    // A format with one %s, which receives "" or "NOT " from the home bit of the motor status; the
    // away text works the same way with its own bit.
    const char* home;
    const char* away;
};
const StepperTexts K_LoadTableLines = {"Load table stepper position: %y mm\n \n",
                                       "Load table stepper position: UNKNOWN (Not Initialized)\n \n",
                                       "Load table %sat HOME sensor\n", "Load table %sat AWAY sensor\n \n"};
// The initializers follow the field order position, unknown, home, away. All four are strings, so
// the compiler would accept a swapped pair.
const StepperTexts K_UnloadTableLines = {"Unload table stepper position: %y mm\n \n",
                                         "Unload table stepper position: UNKNOWN (Not Initialized)\n \n",
                                         "Unload table %sat HOME   sensor\n", "Unload table %sat AWAY   sensor\n \n"};
const StepperTexts K_PunchLines = {"Punch stepper position: %y mm\n \n", "Punch stepper position: UNKNOWN (Not Initialized)\n \n",
                                   "Punch %sat HOME   sensor\n", "Punch %sat AWAY   sensor\n \n"};
const StepperTexts K_EjectorLines = {"Ejector stepper position: %y mm\n \n",
                                     "Ejector stepper position: UNKNOWN (Not Initialized)\n \n", "Ejector %sat HOME sensor\n",
                                     "Ejector %sat AWAY sensor\n \n"};
bool StepperLines(MON_CmdContext c, u16 index, u8 homed, const StepperTexts& text) {
    // The index is not checked here. The callers pass 2 for the load table, 3 for the unload
    // table, 4 for the ejector and 5 for the punch; the fetcher reads entry 1 on its own.
    const u16* motor = &MDHCTP_Motors[index];
    double position = 0;
    // The position is read even for a device that is not homed, because the outcome of the read
    // also decides whether the limit lines follow.
    const bool read = SMC_MotorPositionGetReal(motor, &position) == 0;
    // The homed flag wins over a good read: before homing the position is shown as UNKNOWN
    // whatever number came back. A homed device whose read fails gets no position line at all.
    if (homed == 0)
        MON_CmdPrintf(c, 2, "%s", text.unknown);
    else if (read)
        MON_CmdPrintf(c, 2, text.position, MDHCTP_Y(position));
    if (!read) return false;
    u32 status = 0;
    // A failed status read also returns false, so the position line may have been printed although
    // the result says no limit lines were.
    if (SMC_MotorStatusGet(motor, &status) != 0) return false;
    // Bit 0x2000 of the motor status stands for the home limit and bit 0x4000 for the away limit;
    // the fetcher display tests the same two.
    MON_CmdPrintf(c, 2, text.home, Not((status & 0x2000u) != 0));
    MON_CmdPrintf(c, 2, text.away, Not((status & 0x4000u) != 0));
    return true;
}
}  // namespace

// ---- Rules of the displays ----------------------------------------------------------------------
s32 MDHCTPMOP_McuPositionIndex(u8 pos1, u8 pos2, u8 pos3, u8 pos4) {
    // Packs the four sensors into one number with pos1 in bit 0 and pos4 in bit 3. Any nonzero
    // input counts as set.
    const u8 bits = static_cast<u8>((pos1 != 0 ? 1 : 0) | (pos2 != 0 ? 2 : 0) | (pos3 != 0 ? 4 : 0) | (pos4 != 0 ? 8 : 0));
    // The sensors must be set without a gap from pos1 upwards, and the index is how many are set.
    // Pos1 and pos2 give 0x3 and index 2, while pos2 alone gives 0x2, which has no case and
    // returns -1. None set is the valid index 0, not an error.
    switch (bits) {
        case 0x0: return 0;
        case 0x1: return 1;
        case 0x3: return 2;
        case 0x7: return 3;
        case 0xF: return 4;
        default: return -1;
    }
}

// Each text returned is a format with one %u, so the caller must print it with the cassette number
// as argument.
const char* MDHCTPMOP_CassettePositionFormat(u8 pick, u8 load_unload, u8 lock_eject) {
    // Counting the set flags first means the tests further down may assume exactly one is set.
    // Pick and load/unload together give 2 and are reported as invalid instead of as the pick
    // position.
    const int count = (pick != 0) + (load_unload != 0) + (lock_eject != 0);
    if (count == 0) return "Cassette %u is in an unknown position\n\n";
    if (count > 1) return "Cassette %u is in multiple positions (invalid)\n\n";
    if (pick != 0) return "Cassette %u is in the pick position\n\n";
    if (load_unload != 0) return "Cassette %u is in the load/unload position\n\n";
    return "Cassette %u is in the lock/eject position\n\n";
}

// A full level that leaves nothing to divide by reads as a full bin, as the
// fetcher's bin lights already treat it.
s32 MDHCTPMOP_BinLevelPercent(u32 level, u32 full_level, u8 bin_present) {
    // Without a bin the full level is halved in whole numbers, so a level of 50 against a full
    // level of 200 is a quarter with the bin and half without it.
    const u32 full = bin_present != 0 ? full_level : full_level / 2;
    // Catches a full level of 0, and also a full level of 1 without a bin, since 1 / 2 is 0. The
    // value 100000 is 100 percent, as results are in thousandths of a percent.
    if (full == 0) return 100000;
    // Dividing as doubles keeps the fraction that whole numbers would lose: 30 of 120 gives 25000,
    // or 25 percent, and 1 of 3 is cut to 33333. The result is not limited, so a level above full
    // reads as more than 100 percent.
    return static_cast<s32>(static_cast<double>(level) / static_cast<double>(full) * 100000.0);
}

// With both sensors in use, s1 tells the IN side from the OUT side and s2 tells MOSTLY from FULLY.
// For example s1 set and s2 clear is FULLY IN, and both set is MOSTLY IN. A bypassed sensor's
// reading is ignored and the text names the two positions the other one still allows. The bypass
// tests must therefore come before the plain readings.
const char* MDHCTPMOP_PullOutText(u8 s1, u8 s1_bypassed, u8 s2, u8 s2_bypassed) {
    if (s1_bypassed != 0 && s2_bypassed != 0) return "Pull-out load table position: UNDETERMINED (bypassed)\n \n";
    if (s1_bypassed != 0)
        return s2 != 0 ? "Pull-out load table position: not FULLY IN or FULLY OUT\n \n"
                       : "Pull-out load table position: either FULLY IN or FULLY OUT\n \n";
    if (s2_bypassed != 0)
        return s1 != 0 ? "Pull-out load table position: either FULLY IN or MOSTLY IN\n \n"
                       : "Pull-out load table position: either FULLY OUT or MOSTLY OUT\n \n";
    if (s1 != 0)
        return s2 != 0 ? "Pull-out load table position: MOSTLY IN\n \n" : "Pull-out load table position: FULLY IN\n \n";
    return s2 != 0 ? "Pull-out load table position: MOSTLY OUT\n \n" : "Pull-out load table position: FULLY OUT\n \n";
}

const char* MDHCTPMOP_TiltVerdict(u8 tilt_drive, u8 untilt_drive, u8 tilt_sensor, u8 untilt_sensor, u8 any_bypassed) {
    // A bypassed sensor cannot contradict the drives, so the answer is "True" before any reading
    // is compared.
    if (any_bypassed != 0) return "True";
    // Only the tilt drive alone counts as tilted. Both drives off, or both on, expect the untilted
    // table.
    const bool tilted = tilt_drive != 0 && untilt_drive == 0;
    // Both sensors must fit, not just one. With both drives off, tilt 0 and untilt 1 gives "True";
    // if neither sensor is set, or both are, the verdict is "False (!)" for either expectation.
    const bool agrees = tilted ? (tilt_sensor != 0 && untilt_sensor == 0) : (tilt_sensor == 0 && untilt_sensor != 0);
    return agrees ? "True" : "False (!)";
}

// ---- Displays -----------------------------------------------------------------------------------
void MDHCTPMOP_CassetteStatusPrint(MON_CmdContext c) {
    Heading(c, "\n%s %s:\n\n", "Cassette");
    // Bays are indexed from 0 but shown from 1, so bay 0 appears as cassette 1.
    for (u16 bay = 0; bay < 4; ++bay)
        MON_CmdPrintf(c, 2, "Cassette %u: %s\n", static_cast<u32>(bay + 1),
                      MDHCTP_Bays[bay].cassette_present != 0 ? "Present" : "NOT Present");
    // Direction and speed are shown only while the run drive is on. A clear down drive is worded
    // as up, and a clear slow drive as fast.
    if (On("MCU_MotorRunDrive"))
        MON_CmdPrintf(c, 2, "\nMCU motor is moving %s %s\n\n", On("MCU_MotorDownDrive") ? "down" : "up",
                      On("MCU_MotorSlowDrive") ? "slow" : "fast");
    else
        MON_CmdPrintf(c, 2, "\nMCU motor is not moving\n\n");
    // Indexed by the owner value, so the order of the texts must follow it. The last entry is the
    // fallback and not an owner of its own.
    static const char* const owners[6] = {"No one has ownership of the cassette interference zone\n\n",
                                          "The cassette has ownership of the cassette interference zone\n\n",
                                          "The picker has ownership of the cassette interference zone\n\n",
                                          "The fetcher has ownership of the cassette interference zone\n\n",
                                          "The picker/fetcher has ownership of the cassette interference zone\n\n",
                                          "The ????? has ownership of the cassette interference zone\n\n"};
    // Starts at 0, the "No one" text, in case the call leaves it unwritten.
    u32 owner = 0;
    MDHCTPCASSETTE_InterferenceZoneOwnerGet(&owner);
    // Any value of 5 or more is sent to the last text, which keeps the index within the array.
    MON_CmdPrintf(c, 2, "%s", owners[owner < 5 ? owner : 5]);
    s32 index = MDHCTPMOP_McuPositionIndex(On("MCU_SensorCassettePos1"), On("MCU_SensorCassettePos2"),
                                           On("MCU_SensorCassettePos3"), On("MCU_SensorCassettePos4"));
    // Index 0 gets this line of its own, and the general position line below is still printed,
    // naming cassette 0.
    if (index == 0) MON_CmdPrintf(c, 2, "MCU above cassette 1 (cassette 0)\n\n");
    if (index < 0) {
        MON_CmdPrintf(c, 2, "MCU in unknown (invalid) position\n\n");
        // Without this reset the -1 would be cast to unsigned and shown as a cassette number of
        // 4294967295. After it, the position line names cassette 0.
        index = 0;
    }
    // The chosen text is itself the format, and the index fills its %u.
    MON_CmdPrintf(c, 2,
                  MDHCTPMOP_CassettePositionFormat(On("MCU_SensorCassettePickPos"), On("MCU_SensorLoadUnloadPos"),
                                                   On("MCU_SensorLockEjectPos")),
                  static_cast<u32>(index));
    FlatSensor(c, "In", "MCU_SensorCassetteIn");
    FlatSensor(c, "Out", "MCU_SensorCassetteOut", "\n\n");
    FlatSensor(c, "Locked To Cart 1", "MCU_SensorCassetteLockedCart1");
    FlatSensor(c, "Locked To Cart 2", "MCU_SensorCassetteLockedCart2");
    MDHCTPMOP_HeadingPrint(c, "Cart Pin");
    MDHCTPMOP_SensorLinePrint(c, "Up", nullptr, "MCU_SensorCartLockingPinUp");
    MDHCTPMOP_SensorLinePrint(c, "Down", nullptr, "MCU_SensorCartLockingPinDown");
    Drive(c, "Up drive", "MCU_CartPinUpDrive");
    Verdict(c, {{"MCU_CartPinUpDrive", "MCU_SensorCartLockingPinUp", 0}, {"MCU_CartPinUpDrive", "MCU_SensorCartLockingPinDown", 1}});
    MDHCTPMOP_HeadingPrint(c, "Cart");
    MDHCTPMOP_SensorLinePrint(c, "home", nullptr, "MCU_SensorCartHome");
    MDHCTPMOP_SensorLinePrint(c, "park", nullptr, "MCU_SensorCartPark");
    MDHCTPMOP_HeadingPrint(c, "Door");
    MDHCTPMOP_SensorLinePrint(c, "Open", nullptr, "MCU_SensorCassetteDoorOpen");
    Drive(c, "Open drive", "MCU_CassetteDoorOpenDrive");
    Verdict(c, {{"MCU_CassetteDoorOpenDrive", "MCU_SensorCassetteDoorOpen", 0}});
    MDHCTPMOP_HeadingPrint(c, "Lock/Eject");
    Drive(c, "Lock drive", "MCU_CassetteLockDrive");
    Drive(c, "Eject drive", "MCU_CassetteEjectDrive");
}

// Lists drives only. No sensor is read here, so there is no verdict line.
void MDHCTPMOP_PickerStatusPrint(MON_CmdContext c) {
    Heading(c, "%s %s:\n \n", "Picker");
    FlatDrive(c, "Arm down drive", "PK_DownDrive");
    FlatDrive(c, "Slider drive", "PK_SliderExtendPlatePickOnDrive");
    FlatDrive(c, "PCup Air 1 drive", "PK_PCupsAirjet1Drive");
    FlatDrive(c, "PCup Air 2 drive", "PK_PCupsAirjet2Drive");
}

void MDHCTPMOP_SlipsheetVacuumPrint(MON_CmdContext c, u32 raw) {
    // Tested before the subtraction because raw is unsigned and a smaller value would wrap to a
    // huge number. A raw 236 is reported as negative, 237 prints 0 and 300 prints 63.
    if (raw < 237)
        MON_CmdPrintf(c, 2, "SS Vac Reading: Less than the offset (NEGATIVE)\n \n");
    else
        MON_CmdPrintf(c, 2, "SS Vac Reading: %lu\n \n", static_cast<unsigned long>(raw - 237));
}

void MDHCTPMOP_FetcherStatusPrint(MON_CmdContext c) {
    Heading(c, "\n%s %s:\n \n", "Fetcher");
    const u16* motor = &MDHCTP_Motors[1];
    double position = 0;
    // Follows the same steps as StepperLines but differs in two ways: the plate line stands
    // between position and limits, and a failed position read does not suppress the limit lines.
    const bool read = SMC_MotorPositionGetReal(motor, &position) == 0;
    if (MDHCTPFETCHER_Homed == 0)
        MON_CmdPrintf(c, 2, "Fetcher stepper position: UNKNOWN (Not Initialized)\n \n");
    else if (read)
        MON_CmdPrintf(c, 2, "Fetcher stepper position: %y mm\n \n", MDHCTP_Y(position));
    MON_CmdPrintf(c, 2, "Plate on fetcher: %s\n \n", On("FET_SensorPlate") ? "TRUE" : "FALSE");
    u32 status = 0;
    // The two park lines come from points, not from the motor status, yet they are skipped along
    // with the limit lines when the status read fails.
    if (SMC_MotorStatusGet(motor, &status) == 0) {
        MON_CmdPrintf(c, 2, "Fetcher %sat HOME sensor\n", Not((status & 0x2000u) != 0));
        MON_CmdPrintf(c, 2, "Fetcher %sat AWAY sensor\n", Not((status & 0x4000u) != 0));
        MON_CmdPrintf(c, 2, "Fetcher %sat HOME Park sensor\n", Not(On("FET_SensorSafeHome")));
        MON_CmdPrintf(c, 2, "Fetcher %sat AWAY Park sensor\n \n", Not(On("FET_SensorSafeAway")));
    }
    const u16* vac = MDHCTP_Group("AI_FET_SensorSlipsheetVacuum");
    // A group that is not found counts as a raw 0, which lies below the offset, so the line then
    // shows the NEGATIVE text.
    MDHCTPMOP_SlipsheetVacuumPrint(c, vac != nullptr ? IOS_GroupRead(vac) : 0);
    FlatDrive(c, "Vac drive", "FET_VacDrive");
    FlatDrive(c, "Inner cup drive", "FET_ICupUpDrive");
    FlatDrive(c, "Outer cup up drive", "FET_OCupUpDrive");
    FlatDrive(c, "Outer cup down drive", "FET_OCupDownDrive");
    FlatDrive(c, "Slipsheet vac drive", "FET_SlipsheetVacDrive");
    FlatDrive(c, "Slipsheet eject drive", "FET_SlipsheetEjectDrive");
    FlatDrive(c, "Plate reject drive", "FET_PlateRejectDrive");
    MDHCTPMOP_HeadingPrint(c, "Wedgemaster");
    MDHCTPMOP_SensorLinePrint(c, "Up", nullptr, "FET_SensorWedgeMasterUp");
    Drive(c, "Drive", "FET_WedgeMasterDownDrive");
    // The drive moves down and the sensor reports up, hence the flag 1.
    Verdict(c, {{"FET_WedgeMasterDownDrive", "FET_SensorWedgeMasterUp", 1}});
    MDHCTPMOP_HeadingPrint(c, "PVac");
    MDHCTPMOP_SensorLinePrint(c, "On", nullptr, "FET_SensorPVAC");
    Drive(c, "Drive", "FET_PVacDrive");
    Verdict(c, {{"FET_PVacDrive", "FET_SensorPVAC", 0}}, "\n \n");
}

void MDHCTPMOP_PlenumStatusPrint(MON_CmdContext c) {
    Heading(c, "%s %s:\n \n", "Plenum");
    FlatDrive(c, "Separator drive", "PL_PlateSeparatorDrive");
    FlatDrive(c, "Motor on drive", "PL_PlateFloatMotorOnDrive");
    FlatDrive(c, "Slipsheet mirror out drive", "PL_SSMirrorOutDrive");
    // The reading is shown only while the sensor's power drive is on; otherwise the line says OFF
    // and the group is not read.
    if (On("PL_SlipsheetPowerDrive")) {
        // This raw value is printed as it is, with no offset taken off, unlike the fetcher's
        // vacuum reading. A group that is not found shows as 0.
        const u16* group = MDHCTP_Group("AI_PL_SensorSlipsheet");
        MON_CmdPrintf(c, 2, "Slipsheet sensor is ON and reading %lu\n",
                      static_cast<unsigned long>(group != nullptr ? IOS_GroupRead(group) : 0));
    } else {
        MON_CmdPrintf(c, 2, "Slipsheet sensor is OFF\n");
    }
}

void MDHCTPMOP_SlipsheetRemoverStatusPrint(MON_CmdContext c) {
    Heading(c, "\n%s %s:\n \n", "Slipsheet remover");
    // Read once and used twice, so the percentage and the presence line below rest on the same
    // reading.
    const bool present = On("SSR_SensorBinPresence");
    MON_CmdPrintf(c, 2, "Bin level:    %y percent full\n\n",
                  MDHCTPMOP_BinLevelPercent(MDHCTP_Mh.ss_bin_level, MDHCTP_Mh.ss_bin_full_level, present ? 1 : 0));
    MON_CmdPrintf(c, 2, "Bin door:     %s\n", On("SSR_SensorBinDoorClosed") ? "Closed" : "Open");
    MON_CmdPrintf(c, 2, "Bin presence: %s\n", present ? "Present" : "NOT Present");
    // This line comes from the bin's full sensor, while the percentage above is computed from the
    // media handler's words, so the two can disagree.
    MON_CmdPrintf(c, 2, "Bin level:    %s\n", On("SSR_SensorBinFull") ? "Full" : "NOT Full");
    MDHCTPMOP_HeadingPrint(c, "Rollers");
    SensorAsDrive(c, "Closed", "SSR_SensorRollerClosed");
    SensorAsDrive(c, "Open", "SSR_SensorRollerOpen");
    Drive(c, "Close drive", "SSR_RollerCloseDrive");
    Drive(c, "Open drive", "SSR_RollerOpenDrive");
    // Each of the two drives is checked against both sensors, so a roller whose sensors report
    // neither or both ends is compared as well as one at the wrong end.
    Verdict(c,
            {{"SSR_RollerCloseDrive", "SSR_SensorRollerClosed", 0},
             {"SSR_RollerOpenDrive", "SSR_SensorRollerClosed", 1},
             {"SSR_RollerCloseDrive", "SSR_SensorRollerOpen", 1},
             {"SSR_RollerOpenDrive", "SSR_SensorRollerOpen", 0}},
            "\n\n");
    SensorAsDrive(c, "On", "SSR_SensorMotorOn");
    Drive(c, "On drive", "SSR_SlipsheetMotorOnDrive");
    Verdict(c, {{"SSR_SlipsheetMotorOnDrive", "SSR_SensorMotorOn", 0}}, "\n\n");
    Heading(c, "%s %s:\n", "Compactor");
    SensorAsDrive(c, "On", "SSR_SensorCompactorOn");
    SensorAsDrive(c, "Off", "SSR_SensorCompactorOff");
    Drive(c, "On drive", "SSR_CompactorOnDrive");
    Drive(c, "Off drive", "SSR_CompactorOffDrive");
    Verdict(c, {{"SSR_CompactorOffDrive", "SSR_SensorCompactorOff", 0},
                {"SSR_CompactorOffDrive", "SSR_SensorCompactorOn", 1},
                {"SSR_CompactorOnDrive", "SSR_SensorCompactorOn", 0},
                {"SSR_CompactorOnDrive", "SSR_SensorCompactorOff", 1}});
}

namespace {
// Sensor and drive are passed by name because each is used twice: once for its own line and once
// as a pair in the verdict. The caller's end text sets the spacing after the section.
void Vacuum(MON_CmdContext c, const char* title, const char* sensor, const char* label, const char* drive, const char* end) {
    MDHCTPMOP_HeadingPrint(c, title);
    SensorAsDrive(c, "On", sensor);
    Drive(c, label, drive);
    Verdict(c, {{drive, sensor, 0}}, end);
}
}  // namespace

void MDHCTPMOP_LoadTableStatusPrint(MON_CmdContext c) {
    Heading(c, "\n%s %s:\n \n", "Loadtable");
    // The result is ignored because nothing further here depends on the limit lines; the unload
    // table does use it.
    StepperLines(c, 2, MDHCTPLOADTB_Homed, K_LoadTableLines);
    // The handles are kept because each sensor is asked for two things, its reading and its bypass
    // state, and PullOutText needs both.
    IOS_PointHandle* s1 = Pt("LT_Sensor1TableClosed");
    IOS_PointHandle* s2 = Pt("LT_Sensor2TableClosed");
    MON_CmdPrintf(c, 2, "%s",
                  MDHCTPMOP_PullOutText(IOS_PointRead(s1), IOS_PointBypassGet(s1), IOS_PointRead(s2), IOS_PointBypassGet(s2)));
    FlatDrive(c, "Wiffle lock drive", "LT_WiffleLockDrive");
    FlatDrive(c, "Plate centering unlock drive", "LT_CenteringUnlockDrive");
    MDHCTPMOP_HeadingPrint(c, "Plate Stop");
    // The up drive is shown on both kinds of machine; the sensor lines and the verdict that relies
    // on them go together.
    if (!Beta()) {
        MDHCTPMOP_SensorLinePrint(c, "Up", nullptr, "LT_SensorPlateStopUp");
        MDHCTPMOP_SensorLinePrint(c, "Down", nullptr, "LT_SensorPlateStopDown");
    }
    Drive(c, "Up drive", "LT_PlateStopUpDrive");
    if (!Beta()) Verdict(c, {{"LT_PlateStopUpDrive", "LT_SensorPlateStopUp", 0}, {"LT_PlateStopUpDrive", "LT_SensorPlateStopDown", 1}});
    MDHCTPMOP_HeadingPrint(c, "Left Cups");
    Drive(c, "Up drive", "LT_LRCupsUpDrive");
    Drive(c, "Down drive", "LT_LRCupsDownDrive");
    Vacuum(c, "Left Vacuum", "LT_SensorLeftCupsVac", "On drive", "LT_LeftCupsVacDrive", "\n");
    MDHCTPMOP_HeadingPrint(c, "Right Cups");
    // Left and right cups share their up and down drives, so these two lines repeat the left
    // section's states. The vacuum drives and sensors are separate for each side.
    Drive(c, "Up drive", "LT_LRCupsUpDrive");
    Drive(c, "Down drive", "LT_LRCupsDownDrive");
    Vacuum(c, "Right Vacuum", "LT_SensorRightCupsVac", "On drive", "LT_RightCupsVacDrive", "\n");
    MDHCTPMOP_HeadingPrint(c, "Center Cups");
    Drive(c, "Up drive", "LT_CenterCupsUpDrive");
    Drive(c, "Down drive", "LT_CenterCupsDownDrive");
    Vacuum(c, "Center Vacuum", "LT_SensorCenterCupsVac", "On drive", "LT_CenterCupsVacDrive", "\n \n");
    MON_CmdPrintf(c, 2, "Plate sensor 1: %s\n", On("PS_LoadTable1") ? "On" : "Off");
    MON_CmdPrintf(c, 2, "Plate sensor 2: %s\n", On("PS_LoadTable2") ? "On" : "Off");
    MON_CmdPrintf(c, 2, "Plate sensor 3: %s\n\n", On("PS_LoadTable3") ? "On" : "Off");
}

namespace {
// The drive raises the cups while the sensor reports them down, so the verdict pair carries flag
// 1. Sensor line and verdict are both left out when Beta is true.
void UtCups(MON_CmdContext c, const char* title, const char* sensor, const char* drive) {
    MDHCTPMOP_HeadingPrint(c, title);
    if (!Beta()) MDHCTPMOP_SensorLinePrint(c, "Down", nullptr, sensor);
    Drive(c, "Up drive", drive);
    if (!Beta()) Verdict(c, {{drive, sensor, 1}});
}
}  // namespace

void MDHCTPMOP_UnloadTableStatusPrint(MON_CmdContext c) {
    Heading(c, "\n%s %s:\n \n", "Unloadtable");
    // The rotate line belongs to the limit lines, so it is printed only if those were.
    if (StepperLines(c, 3, MDHCTPUNLOADTB_Homed, K_UnloadTableLines))
        MON_CmdPrintf(c, 2, "Unload table %sat ROTATE sensor\n \n", Not(On("UT_SensorRotate")));
    FlatDrive(c, "Center cups lock drive", "UT_CenterCupsLockDrive");
    MDHCTPMOP_HeadingPrint(c, "Table");
    MDHCTPMOP_SensorLinePrint(c, "Tilt", nullptr, "UT_SensorUnloadTableTilt");
    MDHCTPMOP_SensorLinePrint(c, "Untilt", nullptr, "UT_SensorUnloadTableUntilt");
    Drive(c, "Tilt drive", "UT_UnloadTableTiltDrive");
    Drive(c, "Untilt drive", "UT_UnloadTableUntiltDrive");
    IOS_PointHandle* tilt = Pt("UT_SensorUnloadTableTilt");
    IOS_PointHandle* untilt = Pt("UT_SensorUnloadTableUntilt");
    // Does not go through Verdict, because the expected sensors depend on both drives together: no
    // drive on still demands the untilted position. A bypass on either sensor is enough to pass 1
    // as the last argument.
    MDHCTPMOP_ItemPrint(c, "Drive matches Sensors",
                        MDHCTPMOP_TiltVerdict(On("UT_UnloadTableTiltDrive"), On("UT_UnloadTableUntiltDrive"), IOS_PointRead(tilt),
                                              IOS_PointRead(untilt),
                                              (IOS_PointBypassGet(tilt) != 0 || IOS_PointBypassGet(untilt) != 0) ? 1 : 0));
    UtCups(c, "Left Cups", "UT_SensorLeftCupsDown", "UT_LRCupsUpDrive");
    Vacuum(c, "Left Vacuum", "UT_SensorLeftCupsVac", "Drive", "UT_LRCupsVacDrive", "\n");
    // Left and right name the same up drive and, below, the same vacuum drive; only their sensors
    // differ. One switched drive therefore changes both sections.
    UtCups(c, "Right Cups", "UT_SensorRightCupsDown", "UT_LRCupsUpDrive");
    Vacuum(c, "Right Vacuum", "UT_SensorRightCupsVac", "Drive", "UT_LRCupsVacDrive", "\n");
    UtCups(c, "Center Cups", "UT_SensorCenterCupsDown", "UT_CenterCupsUpDrive");
    Vacuum(c, "Center Vacuum", "UT_SensorCenterCupsVac", "Drive", "UT_CenterCupsVacDrive", "\n \n");
}

void MDHCTPMOP_PunchStatusPrint(MON_CmdContext c) {
    // The punch belongs to the unload table and keeps its heading.
    Heading(c, "\n%s %s:\n \n", "Unloadtable");
    // The punch has its own motor entry and its own homed flag, apart from those of the table it
    // belongs to.
    StepperLines(c, 5, MDHCTPUNLOADTB_PunchHomed, K_PunchLines);
    FlatDrive(c, "Registration bar cups up drive", "PNCH_SuctionCupsUpDrive");
}

void MDHCTPMOP_EjectorStatusPrint(MON_CmdContext c) {
    Heading(c, "\n%s %s:\n \n", "Ejector");
    StepperLines(c, 4, MDHCTPEJECTOR_Homed, K_EjectorLines);
    FlatDrive(c, "Pusher 1 drive", "SE_Pusher1DownDrive");
    FlatDrive(c, "Pusher 2 drive", "SE_Pusher2DownDrive", "\n \n");
    // Without the processor interface option the display ends after the pushers, and the three
    // interface points are not read.
    if (MDHCTP_Opt.processorinterface == 0) return;
    Heading(c, "%s %s:\n \n", "Processor Interface");
    MON_CmdPrintf(c, 2, "Fault: %s\n", On("SPI_Fault") ? "TRUE" : "FALSE ");
    MON_CmdPrintf(c, 2, "Busy:  %s\n", On("SPI_Busy") ? "TRUE" : "FALSE ");
    MON_CmdPrintf(c, 2, "Ready: %s\n \n", On("SPI_Ready") ? "TRUE" : "FALSE ");
}
