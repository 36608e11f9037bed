// The load table's step tables after the handoff: hold-down, backup check,
// grabs, load prepare, registration load, let go and remove, with the
// registration words shared with the engine and the bounded operator and
// engine waits.
#include <cmath>

#include "Core/VBS/VBS.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPC.h"

// Takes a plate from the fetcher handoff or a manual grab through measuring and registering it on
// the drum to letting go, and after a failure guides the operator in removing it. Small step
// functions return 1 or 0, and rows of constant tables name a step together with the row to run
// after a 1 and after a 0, counted from row 0. MDHCTPLOADTB_TableFor maps sequence codes to these
// tables. The steps share the processor's fault record, the prompt slot, the door flag and the two
// registration words, through which the engine is told of a registration and answers it.
volatile u32 MDHCTPLOADTB_RegState = 0;
// The other half of the handshake: MDHCTPLOADTB_VerifyRegistration writes 1 (no answer yet), then
// MDHCTPLOADTB_RegConfirmWait polls for 2 (registered) or 3 (register again). The state word is 1
// while a load is being prepared or registered again, 2 once the sensors confirm the plate, and 3
// when a release gives the load up.
volatile u32 MDHCTPLOADTB_RegConfirm = 0;
// The value 1 makes SideLost report a lost side whatever the sensor reads; other values have no
// effect.
u32 MDHCTPLOADTB_RegFaultInject = 0;

namespace {
constexpr u16 LP = MDH_LOADTABLE;
// Engine waits end at the latest after this many ticks.
constexpr u32 K_WAIT_TICKS = 6000;

bool Sim() { return MDHCORE_SimulatedCheck(LP) != 0; }
// Returns 0 so that "return Fail(...)" both records the fault and ends the step as failed. The
// buttons argument goes to the fault record unchanged.
u8 Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(LP, code, buttons);
    return 0;
}
// Can be null when no media is assigned, so callers test the pointer before they read through it.
const MDS_MediaArguments* Args() { return MDH_Processors[LP].media_arguments; }
// The engine's PF bar, run here with the load table's own records and faults.
u8 PFBarLower(void) {
    if (!MDHCTPLOADTB_Announce("Lower the PF bar (if present)")) return 0;
    return MDHCTPENGINE_PFBarLower(LP);
}
u8 PFBarRaise(void) {
    if (!MDHCTPLOADTB_Announce("Raising the PF bar (if present)")) return 0;
    return MDHCTPENGINE_PFBarRaise(LP);
}
u8 True(void) { return 1; }
u8 CupsVacOn(void) { return MDHCTPLOADTB_ChosenStep(3); }
u8 CupsUp(void) { return MDHCTPLOADTB_ChosenStep(0); }
u8 CupsNeutral(void) { return MDHCTPLOADTB_ChosenStep(2); }
u8 CupsVacOff(void) {
    // Up to three tries, ending at the first that succeeds. A cup holding on to the plate would
    // drag it during the next move, so callers chain on this result.
    for (u16 i = 0; i < 3; ++i)
        if (MDHCTPLOADTB_ChosenStep(5)) return 1;
    return 0;
}
u8 CupsDown(void) { return MDHCTPLOADTB_ChosenStep(1); }
u8 VerifyVacOn(void) { return MDHCTPLOADTB_ChosenStep(4); }
// A full cycle: release, lower, vacuum, raise, verify. The && chain stops at the first failure, so
// the cups are not raised unless the vacuum step succeeded, and a 1 means that the vacuum was
// verified as well.
u8 RetryVacOn(void) { return CupsVacOff() && CupsDown() && CupsVacOn() && CupsUp() && VerifyVacOn(); }
u8 CentLock(void) { return MDHCTPLOADTB_FixedStep(6); }
u8 WiffleLock(void) { return MDHCTPLOADTB_FixedStep(8); }
u8 PullLock(void) { return MDHCTPLOADTB_FixedStep(0); }
u8 PullUnlock(void) { return MDHCTPLOADTB_FixedStep(1); }
u8 StopDown(void) { return MDHCTPLOADTB_FixedStep(11); }
u8 StopUp(void) { return MDHCTPLOADTB_FixedStep(10); }
u8 StartNext(void) { return MDHCORE_ControlMessageSend(LP, 5316); }
u8 HandoffComplete(void) { return MDHCORE_ControlMessageSend(LP, 5317); }
u8 MediaOn(void) { return MDHCTPLOADTB_MediaOnSet(1); }
u8 MediaOff(void) { return MDHCTPLOADTB_MediaOnSet(0); }
// A step that only records its performance stamp.
u8 Stamped(const char* name) {
    MDHCTPLOADTB_Stamp(name);
    return True();
}
u8 HoldDownStamp(void) { return Stamped("HoldDown"); }
u8 RetraceStamp(void) { return Stamped("Retrace"); }
u8 LetGoStamp(void) { return Stamped("LetGo"); }
u8 PrepareStamp(void) { return Stamped("Prepare"); }
u8 ReadyStamp(void) { return Stamped("Ready"); }
u8 Centre(void) { return MDHCTPLOADTB_Move("Load table move to center position", MDHCTPLOADTB_CentrePosition(), 225, 1000, 1); }
u8 Home(void) { return MDHCTPLOADTB_HomeJogOff(); }
u8 MoveHome(void) { return MDHCTPLOADTB_MoveHome(); }
// Bit 0 of the hardware configuration selects the larger table, which moves the edge position from
// 210.0 to 265.0 and the end of travel from 1505.0 to 1580.0.
bool Large() { return (MDHCTP_Mh.hardware_config & 1u) != 0; }
// Stamps before and after the move so that its duration can be read from the two records. A failed
// move returns early and leaves no second stamp.
u8 TableEdge(void) {
    MDHCTPLOADTB_Stamp("Edge0");
    if (!MDHCTPLOADTB_Move("Load table move to the table edge", Large() ? 265.0 : 210.0, 225, 1000, 1)) return 0;
    return Stamped("Edge1");
}
u8 MeasurePos(void) { return MDHCTPLOADTB_Move("Load table move to the plate measure position", Large() ? 265.0 : 210.0, 225, 1000, 1); }
u8 RegPos(void) {
    MDHCTPLOADTB_Stamp("RegPos0");
    if (!MDHCTPLOADTB_Move("Load table move to registration position", 27.0, 225, 1000, 1)) return 0;
    return Stamped("RegPos1");
}
// The position is computed elsewhere and may fail; the table does not move unless a position was
// obtained.
u8 GrabPos(void) {
    double pos = 0;
    if (!MDHCTPLOADTB_GrabPositionGet(&pos)) return 0;
    return MDHCTPLOADTB_Move("Load table move to plate grab position", pos, 225, 1000, 1);
}
u8 ManualGrabPos(void) {
    return MDHCTPLOADTB_Move("Load table move to manual bypass plate grab position", Large() ? 1580.0 : 1505.0, 225, 1000, 1);
}
// The vacuum is released first, so that centring and wiffle are not locked against a plate that
// the cups still hold.
u8 PrepareGrab(void) { return CupsVacOff() && MDHCTPLOADTB_FixedStep(3) && CentLock() && WiffleLock(); }
// For a manual load the table is also unlocked so that it can be pulled out, and the plate stop is
// raised. F_ManualGrab locks the table again and lowers the stop once the button has been pressed.
u8 PrepareGrabManual(void) { return PullUnlock() && StopUp() && PrepareGrab(); }
// A backup needs the mcu option, load method 2, not two stacks, and a plate longer than 1524.0 mm:
// SubScanUm 1524000 gives 0 and 1524001 gives 1. BackupDone asks the same question again after the
// handoff instead of remembering the answer, so the inputs must stay the same between the two
// sequences.
u8 BackupRequired(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_SERVICE, "Backup not required\n"), 0;
    const MDS_MediaArguments* a = Args();
    return MDHCTP_Opt.mcu != 0 && a != nullptr && a->LoadMethod == 2 && a->MediaStacks != 2 && a->SubScanUm > 1524000u ? 1 : 0;
}
u8 Backup(void) { return MDHCTPLOADTB_Move("Load table move to backup position", 780.0, 225, 1000, 1); }
// Declared ahead because CancelledShort needs the short release table, which can only be defined
// after the steps it lists.
const MDH_SequenceStep* ReleaseShortTable();
// A cancelled load lets go of the plate through a Release, not at the End row.
u8 CancelledTo(const MDH_SequenceStep* release) {
    if (MDHCORE_TaskCancelledCheck(LP)) {
        VBS_Printf(MDH_VBS_SERVICE, "Load table task cancelled\n");
        // The flag and the pending sequence are both set before the 0 is returned. That 0 sends
        // the running table to its last row, and the pending Release takes over from there.
        MDHCORE_FlagSet(LP, MDHFRDEF_TASK_CANCELLED, 1);
        MDHCORE_PendingSequenceSet(LP, release);
        return 0;
    }
    VBS_Printf(MDH_VBS_SERVICE, "Load table task not cancelled\n");
    return 1;
}
u8 Cancelled(void) { return CancelledTo(MDHCTPLOADTB_ReleaseTable()); }
u8 CancelledShort(void) { return CancelledTo(ReleaseShortTable()); }
// Puts the state word back to 1 so that a 2 or 3 left by the previous plate is not taken for this
// one.
u8 PrepareLoad(void) { return MDHCTPLOADTB_RegState = 1, 1; }
// Only load method 2 measures. With both bits of 0x30000 set the plate is measured each time;
// otherwise it is measured only while its bay, 1 to 4, still has a stack shift of 0, which stands
// for not measured yet. MDHCTPLOADTB_StackShiftFor therefore avoids storing a 0.
u8 MeasureRequired(void) {
    const MDS_MediaArguments* a = Args();
    if (a == nullptr || a->LoadMethod != 2) return 0;
    if ((MDHCTP_Mh.hardware_config & 0x30000u) == 0x30000u) return 1;
    return a->Bay >= 1 && a->Bay <= 4 && MDHCTP_Bays[a->Bay - 1].stack_shift == 0 ? 1 : 0;
}
u8 Light(const char* label, u32 state, u8 on) {
    if (!MDHCTPLOADTB_Announce(label)) return 0;
    const u16 status = MDHCTPUTIL_StatusLightRequest(state, on);
    return status != 0 ? Fail(status, 15) : 1;
}
u8 LightsOff(void) { return Light("Turning off 'operator intervention required' status lights", 1024, 0); }
u8 WaitingOn(void) { return Light("Turning on 'waiting for media' status lights", 1, 1); }
u8 WaitingOff(void) { return Light("Turning off 'waiting for media' status lights", 1, 0); }
u8 ProcessingOn(void) { return Light("Turning on 'device processing jobs' status lights", 256, 1); }
// At the far end of its travel: the away sensor seen, or the table's length reached.
u8 AwayCheck(void) {
    if (Sim()) return 1;
    double pos = 0;
    if (!MDHCTPLOADTB_PositionGet(&pos)) return 0;
    u32 status = 0;
    const u16 m = MDHCTP_Motors[2];
    const u16 st = SMC_MotorStatusGet(&m, &status);
    if (st != 0) return Fail(st, 15);
    const double length = (MDHCTP_Mh.hardware_config & 1u) != 0 ? 1580.0 : 1505.0;
    // The 1.0 allows for a table that stops just short: with a length of 1505.0, a position of
    // 1504.0 already counts as away. RemovePossible uses the same status bit and margin with the
    // opposite sense, so the two must change together.
    return (status & 0x4000u) != 0 || pos + 1.0 >= length ? 1 : 0;
}

// A point that is not found is skipped without a fault.
void PtWrite(const char* name, u8 on) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    if (h != nullptr) IOS_PointWrite(h, on);
}
const char* const K_Drives[3] = {"REG_Drive0", "REG_Drive1", "REG_Drive2"};
const char* const K_Sensors[3] = {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"};
// Plates count from 1. A missing argument block or a refused pin pair records its fault here, so
// callers can simply return 0.
bool Pins(u8 plate, u8 plates, u8* a, u8* b) {
    const MDS_MediaArguments* m = Args();
    if (m == nullptr) return Fail(MDH_ERR_BAD_ARGUMENT, 15), false;
    // The table must drive the pair the engine then checks.
    const u16 st = MDHCTP_RegistrationPins(*m, plate, plates, a, b);
    if (st != 0) return Fail(st, 15), false;
    return true;
}
// Two only when the job has two media stacks. Missing arguments count as one plate, so a caller
// that reads the arguments still needs its own null test.
u8 Plates() { return Args() != nullptr && Args()->MediaStacks == 2 ? 2 : 1; }
// One side's check: lost when its sensor reads off or the injection word says so.
bool SideLost(u8 drive_on, u8 other_drive, u8 sensor) {
    PtWrite(K_Drives[drive_on], 1);
    if (other_drive < 3) PtWrite(K_Drives[other_drive], 0);
    return !(MDHCTP_PointOn(K_Sensors[sensor]) || MDHCTP_PointBypassed(K_Sensors[sensor])) || MDHCTPLOADTB_RegFaultInject == 1;
}
// side: 0 the one plate, 1 home, 2 away.
u8 Lost(u16 side) {
    static const char* const lost[3] = {"Registration lost due to preload\n", "Home side registration lost due to preload\n",
                                        "Away side registration lost due to preload\n"};
    static const char* const ignored[3] = {"Registration lost due to preload, but it is being ignored\n",
                                           "Home side registration lost due to preload, but it is being ignored\n",
                                           "Away side registration lost due to preload, but it is being ignored\n"};
    if ((MDHCTP_Mh.enable_reg_check & 0x4u) != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "%s", lost[side]);
        return Fail(40514, 9);
    }
    VBS_Printf(MDH_VBS_SERVICE, "%s", ignored[side]);
    return 1;
}
}  // namespace
// Reads the registration sensors again after the preload jog, since that push can move the plate
// off its pins. On success it publishes the result to the engine; on failure both words keep their
// old values, and F_Load turns to another registration attempt.
u8 MDHCTPLOADTB_VerifyRegistration(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Load table verify registration");
    if (Sim() || MDH_CycleTest != 0) {
        // The confirm word is reset before the state word changes. The other way round, an answer
        // given as soon as the engine sees state 2 could be overwritten, and the wait would run to
        // its limit.
        MDHCTPLOADTB_RegConfirm = 1;
        MDHCTPLOADTB_RegState = 2;
        return 1;
    }
    u8 a = 0, b = 0, drive = 0, sensor = 0;
    if (!Pins(1, Plates(), &a, &b)) return 0;
    u8 ok = 1;
    if (Plates() == 2) {
        u8 c = 0, d = 0;
        if (!Pins(2, 2, &c, &d)) return 0;
        // Plate 1 on pins (2, 3) uses drive 1 and on (1, 3) drive 0, while its sensor is number 0
        // in both cases. Plate 2 is on drive 2, with sensor 1 for pins (4, 5) and sensor 2
        // otherwise.
        const u8 home_drive = a == 2 ? 1 : 0;
        const u8 away_sensor = c == 4 && d == 5 ? 1 : 2;
        if (SideLost(home_drive, 2, 0)) ok = Lost(1) && ok;
        // The away side is tested only if the home side passed or its loss was ignored, so the
        // fault names the first side lost.
        if (ok && SideLost(2, home_drive, away_sensor)) ok = Lost(2) && ok;
        // The side tests leave one drive off, so both are switched on again, even after a loss,
        // before the result is judged.
        PtWrite(K_Drives[home_drive], 1);
        PtWrite(K_Drives[2], 1);
    } else {
        const u16 st = MDHCTPLOADTB_PinDriveSensor(MDHCTP_Opt.dual_plate, a, b, &drive, &sensor);
        if (st != 0) return Fail(st, 13);
        if (SideLost(drive, 3, sensor)) ok = Lost(0);
    }
    if (!ok) return 0;
    MDHCTPLOADTB_RegConfirm = 1;
    MDHCTPLOADTB_RegState = 2;
    return 1;
}
namespace {
u8 MediaOnLoadtable(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Media on loadtable check");
    if (Sim()) return 1;
    u8 a = 0, b = 0;
    // The pin pair matters only for one plate on a machine with the dual-plate option. In the
    // other cases a and b stay 0, and MDHCTPLOADTB_MediaOnTableExpect returns before it looks at
    // them.
    if (Plates() == 1 && MDHCTP_Opt.dual_plate != 0 && !Pins(1, 1, &a, &b)) return 0;
    static const char* const ps[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    u8 on = 0, byp = 0;
    for (u16 i = 0; i < 3; ++i) {
        // Bit i stands for sensor i + 1: plates over sensors 1 and 3 give on = 5.
        if (MDHCTP_PointOn(ps[i])) on |= static_cast<u8>(1u << i);
        if (MDHCTP_PointBypassed(ps[i])) byp |= static_cast<u8>(1u << i);
    }
    const u16 st = MDHCTPLOADTB_MediaOnTableExpect(Plates(), MDHCTP_Opt.dual_plate, a, b, on, byp);
    return st != 0 ? Fail(st, st == 40515 ? 8 : 15) : 1;
}

// The 12.0 is also the reference that MDHCTPLOADTB_StackShiftFor and MDHCTPLOADTB_SensorsCalibrate
// subtract, and MDHCTPLOADTB_MediaOnTableCheck moves to the same position. Change them together,
// or the stored distances and shifts no longer fit the place where the cups take hold.
u8 IdealReg(void) { return MDHCTPLOADTB_Move("Load table move to the ideal registration position", 12.0, 225, 1000, 1); }
// Faults may carry parameters, so the plain code is extracted before it is compared.
u16 FaultCode() { return ERR_ParamErrorCodeGet(MDH_Processors[LP].fault); }
bool Reads(u8 sensor) { return MDHCTP_PointOn(K_Sensors[sensor]) || MDHCTP_PointBypassed(K_Sensors[sensor]); }
u8 ReRegJog(void) { return MDHCTPLOADTB_Jog("Load table jog the re-registration distance", -0.5, 3, 1000, 2, 1); }
// The distance is stored in thousandths of a millimetre: 1500 gives a jog of 1.5. A 0 means that
// no preload is wanted and counts as success. MDHCTPLOADTB_PreloadJogBack undoes this jog with the
// opposite sign.
u8 PreloadJog(void) {
    const double d = MDHCTP_Mh.load_table_preload_distance / 1000.0;
    if (d == 0.0) return 1;
    VBS_Printf(MDH_VBS_EXPERT, "Preload distance = %y\n", MDHCTP_Y(d));
    return MDHCTPLOADTB_Jog("Load table jog the preload distance", d, 3, 1000, 2, 1);
}
// The two-plate pin layout: plate 1 on (1 or 2, 3), plate 2 on (4, 5 or 6).
u16 DualSides(u8 a, u8 b, u8 c, u8 d, u8* home_drive, u8* away_sensor) {
    if (!((a == 1 || a == 2) && b == 3 && c == 4 && (d == 5 || d == 6))) return 40679;
    *home_drive = a == 2 ? 1 : 0;
    *away_sensor = d == 5 ? 1 : 2;
    return 0;
}
u8 Invalid(void) {
    VBS_Printf(MDH_VBS_SERVICE, "Invalid registration pin combination\n");
    return Fail(40679, 13);
}
void RegStatesPrint(void) {
    VBS_Printf(MDH_VBS_EXPERT, "REG_Drive0: %u\n", static_cast<unsigned>(MDHCTP_PointOn(K_Drives[0])));
    VBS_Printf(MDH_VBS_EXPERT, "REG_Drive1: %u\n", static_cast<unsigned>(MDHCTP_PointOn(K_Drives[1])));
    VBS_Printf(MDH_VBS_EXPERT, "REG_Drive2: %u\n\n", static_cast<unsigned>(MDHCTP_PointOn(K_Drives[2])));
    VBS_Printf(MDH_VBS_EXPERT, "REG_Sensor0: %u\n", static_cast<unsigned>(MDHCTP_PointOn(K_Sensors[0])));
    VBS_Printf(MDH_VBS_EXPERT, "REG_Sensor1: %u\n", static_cast<unsigned>(MDHCTP_PointOn(K_Sensors[1])));
    VBS_Printf(MDH_VBS_EXPERT, "REG_Sensor2: %u\n\n", static_cast<unsigned>(MDHCTP_PointOn(K_Sensors[2])));
}
}  // namespace

// Switches on the pin drives, moves the table until the sensors see the plate or plates, then
// checks that the contact holds. by_jog is set for a thin plate pushed by its edge and hands the
// search a jog of -60.0 instead of 0. The drives stay on afterwards, for
// MDHCTPLOADTB_VerifyRegistration to use.
u8 MDHCTPLOADTB_RegistrationSearch(u8 by_jog) {
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Cycle testing.... no registration needed\n");
        return 1;
    }
    if (Sim()) return MDHCORE_SimulatedStep(LP, "Load table search for registration ( simulation )\n"), 1;
    const u8 plates = Plates();
    u8 a = 0, b = 0, c = 0, d = 0, drive = 0, sensor = 0;
    if (!Pins(1, plates, &a, &b)) return 0;
    if (plates == 2) {
        if (!Pins(2, 2, &c, &d)) return 0;
        if (DualSides(a, b, c, d, &drive, &sensor) != 0) return Invalid();
    } else if (MDHCTPLOADTB_PinDriveSensor(MDHCTP_Opt.dual_plate, a, b, &drive, &sensor) != 0) {
        return Invalid();
    }
    PtWrite(K_Drives[drive], 1);
    if (plates == 2) PtWrite(K_Drives[2], 1);
    // With two plates the search watches both sensors, home sensor 0 and the away one. With one
    // plate the count passed is 1, so just the first entry is used.
    const char* watch[2] = {K_Sensors[plates == 2 ? 0 : sensor], K_Sensors[sensor]};
    const double target = plates == 2 ? 2.0 : 7.0;
    const double jog = by_jog != 0 ? -60.0 : 0.0;
    u8 ok = MDHCTPLOADTB_Search("Load table search for registration", target, jog, watch, plates);
    if (ok && plates == 1) {
        // The plate may spring back when the table stops. After 10 ticks to settle, a sensor that
        // has dropped out is answered by a jog of -0.5, at most twice, so the correction stays
        // within 1.0 in total. A failed jog ends the loop and becomes the result.
        for (u16 i = 0; ok && i < 2; ++i) {
            NU_Sleep(10);
            if (Reads(sensor)) break;
            ok = ReRegJog();
        }
    } else if (ok) {
        // Each side is held by its own drive: check them one at a time and chase
        // a side that slipped off its sensor back to the recorded target.
        const u8 drives[2] = {drive, 2};
        const u8 sensors[2] = {0, sensor};
        static const char* const again[2] = {"Moving to re-acquire home side registration\n",
                                             "Moving to re-acquire away side registration\n"};
        for (u16 side = 0; ok && side < 2; ++side) {
            // With only this side's drive on, the reading after the 10-tick pause belongs to this
            // side alone. With both drives on, one plate touching its pins could hide the other's
            // loss.
            PtWrite(K_Drives[drives[side]], 1);
            PtWrite(K_Drives[drives[1 - side]], 0);
            NU_Sleep(10);
            if (Reads(sensors[side])) continue;
            VBS_Printf(MDH_VBS_SERVICE, "%s", again[side]);
            const char* one[1] = {K_Sensors[sensors[side]]};
            ok = MDHCTPLOADTB_Search("Load table search for registration", target, 0.0, one, 1);
        }
        // Both drives go back on whether or not the sides were recovered, because the loop ends
        // with one of them off.
        PtWrite(K_Drives[drive], 1);
        PtWrite(K_Drives[2], 1);
    }
    // Code 40262 is how a search reports that it ended without its sensor. It is replaced by
    // 40520, which carries the outer pins: 1 and 3 for one plate on (1, 3), or 1 and 5 for two
    // plates on (1, 3) and (4, 5). Other faults, such as a motor fault, pass through unchanged.
    if (!ok && FaultCode() == 40262) {
        MDH_Processors[LP].buttons |= MDH_BUTTON_RELEASE;
        MDHCORE_FaultSet(LP, ERR_ParamErrorCreate(40520, static_cast<unsigned long>(a), static_cast<unsigned long>(plates == 2 ? d : b)),
                         MDH_Processors[LP].buttons);
    }
    RegStatesPrint();
    return ok;
}

namespace {
// One check first, then up to two full release-and-retake cycles. Each cycle lets go of the plate,
// so this must not run where the plate has to keep its place.
u8 VacOnWithRetries(void) {
    if (VerifyVacOn()) return 1;
    for (u16 i = 0; i < 2; ++i)
        if (RetryVacOn()) return 1;
    return 0;
}
// The plate did not reach the pins: let go of it, back off and take hold
// again so that the operator's Release finds it held and centred.
u8 RegisterFallBack(u16 code) {
    VBS_Printf(MDH_VBS_CUSTOMER, "Could not register plate(s)!\n");
    // Saved before recovery starts, because the steps below may record faults of their own. Their
    // results are ignored for the same reason: recovery goes as far as it can, and the original
    // fault is put back at the end.
    const u16 fault = MDH_Processors[LP].fault;
    const u32 buttons = MDH_Processors[LP].buttons;
    CupsVacOff();
    CupsDown();
    // After 40270 the table is homed again and sent to 2.0 first, so that the jog below starts
    // from a known position.
    if (code == 40270) {
        Home();
        MDHCTPLOADTB_Move("Load table move to home position", 2.0, 225, 1000, 1);
    }
    const u8 plates = Plates();
    // The cups are down and the vacuum is off here, so the table moves away beneath the plate. The
    // centring and wiffle locks can then square the plate before the cups take it again.
    MDHCTPLOADTB_Jog("Load table jog the away from plate distance", plates == 2 ? 20.0 : 10.0, 50, 1000, 1, 1);
    WiffleLock();
    CentLock();
    CupsVacOn();
    CupsUp();
    VacOnWithRetries();
    CupsNeutral();
    if (plates == 2 && MDHCTP_Opt.dual_plate != 0) MDHCTPLOADTB_FixedStep(9);
    MDHCTPLOADTB_FixedStep(7);
    // The registration fault is what the operator must see, not a later step's.
    MDHCORE_FaultSet(LP, fault, buttons | MDH_BUTTON_RESUME);
    return 0;
}
}  // namespace

// Brings the plate to the pins in one of two ways and finishes with the preload jog. A thin plate
// is pushed by its edge with the raised cups and no vacuum; other plates are carried by the cups
// under vacuum. Only the codes 40520 and 40270 lead to RegisterFallBack; after other failures the
// step returns 0 with the fault as it stands.
u8 MDHCTPLOADTB_RegisterOnDrum(void) {
    if (Sim() || MDH_CycleTest != 0) return 1;
    const MDS_MediaArguments* m = Args();
    if (m == nullptr) return Fail(MDH_ERR_BAD_ARGUMENT, 15);
    u8 a = 0, b = 0;
    if (!Pins(1, Plates(), &a, &b)) return 0;
    // Thin means a thickness of 250 or less, with configuration bit 0x800 and the dual-plate
    // option, except for a single plate whose first pin is 3. ThinAtEdge repeats this test for the
    // steps before and after; if the two differed, centring would be unlocked for a plate that
    // needs it, or the step back would be left out.
    const bool thin = (MDHCTP_Mh.hardware_config & 0x800u) != 0 && MDHCTP_Opt.dual_plate != 0 && m->Thickness < 251 &&
                      !(Plates() == 1 && a == 3);
    u8 ok = 0;
    if (thin) {
        // The constants add up to -192.0, so a plate of 800.0 mm gives a push position of 608.0.
        const double push = m->SubScanUm / 1000.0 - 274.0 + 55.0 + 27.0;
        // The cups must be down with no vacuum before the move so that they pass beneath the
        // plate. They come up only at the push position, where they can bear on its edge.
        if (!CupsVacOff() || !CupsDown()) return 0;
        VBS_Printf(MDH_VBS_EXPERT, "Push position: %y\n", MDHCTP_Y(push));
        if (!MDHCTPLOADTB_Move("Load table move to the push position", push, 225, 1000, 1) || !CupsUp() || !CentLock()) return 0;
        ok = MDHCTPLOADTB_RegistrationSearch(1);
    } else {
        if (!VacOnWithRetries()) return 0;
        ok = MDHCTPLOADTB_RegistrationSearch(0);
    }
    if (ok) return PreloadJog();
    const u16 code = FaultCode();
    if (code == 40520 || code == 40270) return RegisterFallBack(code);
    return 0;
}

// Gets the plate ready for another attempt: the cups let go, wiffle and centring square the plate,
// the table is homed and moved to 12.0, and the cups take hold again. The locks close only after
// the cups are down, since a held plate could not be squared.
u8 MDHCTPLOADTB_ReRegistrationPrepare(void) {
    if (Sim() || MDH_CycleTest != 0) return 1;
    return CupsVacOff() && CupsDown() && WiffleLock() && CentLock() && Home() && IdealReg() && CupsVacOn() && CupsUp() &&
           VacOnWithRetries();
}

// Gives how far the plate lies from where it should be. With the sensor tripping at 120.0 and a
// distance of 100.0, the shift is 8.0. At 112.0 the shift would be 0, which MeasureRequired reads
// as not measured, so 0.001 is returned instead. The test is on the converted value because that
// is what gets stored.
double MDHCTPLOADTB_StackShiftFor(double s_mm, double dist_mm) {
    const double shift = s_mm - dist_mm - 12.0;
    return MDHCTP_Y(shift) == 0 ? 0.001 : shift;
}

// Finds the plate's offset in its stack by moving until a length sensor trips, and stores it for
// the bay. Regrab then uses the stored value to take the plate at the right place. It has to start
// with the sensor uncovered, at the measure position that F_LoadPrepare moves to beforehand.
u8 MDHCTPLOADTB_PlateMeasure(void) {
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Cycle testing.... no measure needed\n");
        return 1;
    }
    if (Sim()) return MDHCORE_SimulatedStep(LP, "Load table search for the plate length sensor (Measure plate) ( simulation )\n"), 1;
    const MDS_MediaArguments* m = Args();
    if (m == nullptr || m->Bay < 1 || m->Bay > 4) return Fail(MDH_ERR_BAD_ARGUMENT, 15);
    const s32* dist = MDHCTP_Mh.lt_dist_sensor_to_lec;
    const char* watch[2] = {"PS_LoadTable2", nullptr};
    u16 count = 1;
    s32 lec = dist[1];
    // Two plates are watched by the two outer sensors, and whichever trips first ends the search.
    // The smaller of their two distances is used, since the code does not record which one
    // tripped.
    if (Plates() == 2) {
        watch[0] = "PS_LoadTable1";
        watch[1] = "PS_LoadTable3";
        count = 2;
        lec = dist[0] < dist[2] ? dist[0] : dist[2];
    } else if (MDHCTP_Opt.dual_plate != 0) {
        u8 a = 0, b = 0;
        if (!Pins(1, 1, &a, &b)) return 0;
        if (b == 3) {
            watch[0] = "PS_LoadTable1";
            lec = dist[0];
        } else if (a == 4) {
            watch[0] = "PS_LoadTable3";
        }
    }
    const unsigned bay = m->Bay;
    bool tripped = false;
    for (u16 i = 0; i < count; ++i) tripped = tripped || MDHCTP_PointOn(watch[i]);
    // A search that starts on a covered sensor has no edge to find, so the measurement is refused
    // with 40516 and the bay number.
    if (tripped) {
        // The position is only for the operator's text; the fault below is what counts.
        double start = 0;
        MDHCTPLOADTB_PositionGet(&start);
        VBS_Printf(MDH_VBS_SERVICE, "Load Table: Plate is already tripping the sensor at the measure start position %y, unable to measure plate\n",
                   MDHCTP_Y(start));
        return Fail(ERR_ParamErrorCreate(40516, bay), 8);
    }
    if (!MDHCTPLOADTB_Search("Load table search for the plate length sensor (Measure plate)", 2.0, 0.0, watch, count)) {
        // Only a search that ended without its sensor becomes 40517 for the bay. Other faults are
        // left for the operator as they were recorded.
        if (FaultCode() != 40262) return 0;
        VBS_Printf(MDH_VBS_SERVICE, "Load Table: Plate is not tripping the sensor at the measure end position %y, unable to measure plate\n",
                   MDHCTP_Y(2.0));
        return Fail(ERR_ParamErrorCreate(40517, bay), 8 | MDH_BUTTON_RELEASE);
    }
    double s = 0;
    if (!MDHCTPLOADTB_PositionGet(&s)) return 0;
    VBS_Printf(MDH_VBS_EXPERT, "Plate length sensor tripped at %y mm\n", MDHCTP_Y(s));
    const double shift = MDHCTPLOADTB_StackShiftFor(s, lec / 1000.0);
    VBS_Printf(MDH_VBS_EXPERT, "Stack shift for bay %u: %y\n", bay, MDHCTP_Y(shift));
    // Bays count from 1 in the media arguments but from 0 in the store.
    return MDHCTPUTIL_StackShiftSet(static_cast<u16>(bay - 1), MDHCTP_Y(shift));
}

// Measures how far each covered plate sensor lies from the reference and stores the result for
// MDHCTPLOADTB_PlateMeasure. A plate must already be on the cups at a position that covers the
// sensors; F_Calibrate sees to that. A sensor not covered at the start keeps its old distance and
// is not a failure.
u8 MDHCTPLOADTB_SensorsCalibrate(void) {
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "Plate Length Sensor Calibration Complete\n");
        return 1;
    }
    static const char* const ps[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    static const char* const label[3] = {"Load table search for home plate sensor", "Load table search for center plate sensor",
                                         "Load table search for away plate sensor"};
    const double off = MDHCTPLOADTB_CentrePosition();
    // The sensors the plate covers now: once the table has searched for one,
    // where it stands says nothing about the others.
    bool covered[3];
    for (u16 i = 0; i < 3; ++i) covered[i] = MDHCTP_PointOn(ps[i]);
    for (u16 i = 0; i < 3; ++i) {
        if (!covered[i]) continue;
        // The move off is not checked for its arrival, but it must be over
        // before the search can have the motor.
        if (!MDHCTPLOADTB_Move("Load table move off plate sensor", off, 50, 500, 0)) return 0;
        if (!MDHCORE_StepperWait(MDHCTPLOADTB_MoveRecord())) return 0;
        const char* one[1] = {ps[i]};
        if (!MDHCTPLOADTB_Search(label[i], 2.0, 0.0, one, 1)) return 0;
        double s = 0;
        if (!MDHCTPLOADTB_PositionGet(&s)) return 0;
        // A sensor that trips at 112.5 is stored as 100.5. A later plate that trips it at the same
        // 112.5 would then have no stack shift.
        if (!MDHCTPUTIL_LTDistSensorToLECSet(MDHCTP_Y(s - 12.0), i)) return 0;
    }
    return 1;
}

namespace {
u8 RegisterStep(void) { return MDHCTPLOADTB_RegisterOnDrum(); }
u8 ReRegStep(void) { return MDHCTPLOADTB_ReRegistrationPrepare(); }
u8 MeasureStep(void) { return MDHCTPLOADTB_PlateMeasure(); }
u8 CalibrateStep(void) { return MDHCTPLOADTB_SensorsCalibrate(); }

// ---- Operator waits ---------------------------------------------------------------------------
u8 F_PromptSlot = 255;
void PromptRemove() {
    if (F_PromptSlot == 255) return;
    WMD_PromptRemove(&F_PromptSlot);
    F_PromptSlot = 255;
}
u8 ButtonPressed() { return MDHCTP_PointOn("UI_StartButton1") || MDHCTP_PointOn("UI_StartButton2"); }
// The load prompt tells the operator where the plate(s) go.
u8 LoadPromptSend(void) {
    const u8 plates = Plates();
    u16 id = 5303;
    u8 a = 0, b = 0;
    if (!Pins(1, plates, &a, &b)) return 0;
    // Without the dual-plate option the general message 5303 is kept. With it, two plates get
    // 5342, pins up to 3 get 5339, a first pin 4 gets 5340, and a pair such as (3, 4) gets 5341.
    // MDHCTPLOADTB_MediaOnTableExpect splits single plates the same way, so the prompt and the
    // later sensor check agree on where the plate lies.
    if (MDHCTP_Opt.dual_plate != 0) {
        if (plates == 2)
            id = 5342;
        else if (a <= 3 && b <= 3)
            id = 5339;
        else if (a == 4 && a < b)
            id = 5340;
        else
            id = 5341;
    }
    MDHCORE_ControlMessageSend(LP, id);
    VBS_Printf(MDH_VBS_CUSTOMER, "Using registration pins %u and %u for plate %u\n", static_cast<unsigned>(a), static_cast<unsigned>(b), 1u);
    if (plates == 2 && Pins(2, 2, &a, &b))
        VBS_Printf(MDH_VBS_CUSTOMER, "Using registration pins %u and %u for plate %u\n", static_cast<unsigned>(a), static_cast<unsigned>(b), 2u);
    return 1;
}
// Waits for either start button. grab adds the load prompt at the start and message 5305 after a
// press. A cancel also returns 1, with the cancelled flag set, so that the cancel row after it in
// F_ManualGrab can choose the Release; a 1 is therefore no proof of a press.
u8 ButtonWait(bool grab) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Waiting for start button press");
    if (Sim()) {
        VBS_Printf(MDH_VBS_SERVICE, "No need for a button in simulation ( simulation )\n");
        return 1;
    }
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Cycle testing.... no button press needed\n");
        return 1;
    }
    // With both buttons bypassed no press could arrive, so the step fails at once instead of
    // waiting for the timeout.
    if (MDHCTP_PointBypassed("UI_StartButton1") && MDHCTP_PointBypassed("UI_StartButton2")) return Fail(40660, 13);
    // A negative timeout counts as 0. The product is formed in 64 bits because a large timeout
    // times 1000 would wrap in 32; 60000 becomes 1200 ticks.
    const u32 ticks = static_cast<u32>(static_cast<u64>(MDHCTP_Mh.load_button_timeout > 0 ? MDHCTP_Mh.load_button_timeout : 0) * 1000u / 50000u);
    MDHCORE_CountdownStart(LP, ticks);
    MDHCTPUTIL_StartButtonLightSet(2);
    if (grab && !LoadPromptSend()) {
        MDHCTPUTIL_StartButtonLightSet(1);
        return 0;
    }
    for (;;) {
        // The order sets the priority: an abort wins over a cancel, a cancel over the timeout, and
        // the timeout over a press seen in the same pass. The abort adds no fault here, while the
        // timeout records 40690.
        if (MDHCORE_AbortCheck(LP)) break;
        if (MDHCORE_TaskCancelledCheck(LP)) {
            MDHCTPUTIL_StartButtonLightSet(1);
            MDHCORE_FlagSet(LP, MDHFRDEF_TASK_CANCELLED, 1);
            MDHCORE_ControlMessageSend(LP, 5305);
            return 1;
        }
        if (MDHCORE_CountdownExpiredCheck(LP)) {
            MDHCORE_FaultSet(LP, 40690, 9);
            break;
        }
        if (ButtonPressed()) {
            MDHCTPUTIL_StartButtonLightSet(1);
            if (grab) MDHCORE_ControlMessageSend(LP, 5305);
            return 1;
        }
        NU_Sleep(2);
    }
    MDHCTPUTIL_StartButtonLightSet(1);
    MDHCORE_ControlMessageSend(LP, 5305);
    return 0;
}
u8 GrabButtonWait(void) { return ButtonWait(true); }
u8 PromptPost(u16 code) {
    PromptRemove();
    u8 slot = 255;
    u16 status = WMD_PromptCreate(&slot);
    if (status == 0) status = WMD_PromptSetup(slot, 0, 260, code, nullptr, nullptr);
    if (status == 0) {
        // The slot is remembered only once it is set up. If posting then fails, the slot is
        // removed and forgotten below, so no stale number is kept for PromptRemove.
        F_PromptSlot = slot;
        status = WMD_PromptPost(slot);
    }
    if (status != 0) {
        if (slot != 255) WMD_PromptRemove(&slot);
        F_PromptSlot = 255;
        return Fail(status, 13);
    }
    ERR_UnsolicitedReport(code, ERR_CLASS_INFORMATIONAL);
    return 1;
}
// 0 fully in, 1 mostly in, 2 mostly out, 3 fully out.
u16 PullOutPosition(bool print) {
    const bool s1 = MDHCTP_PointOn("LT_Sensor1TableClosed"), s2 = MDHCTP_PointOn("LT_Sensor2TableClosed");
    // The two sensors overlap in the middle of the travel: sensor 1 alone is 0, both are 1, sensor
    // 2 alone is 2, and neither is 3.
    const u16 pos = s1 && !s2 ? 0 : (s1 && s2 ? 1 : (s2 ? 2 : 3));
    static const char* const text[4] = {
        "Pull-out load table position: FULLY IN\n", "Pull-out load table position: MOSTLY IN\n",
        "Pull-out load table position: MOSTLY OUT\n", "Pull-out load table position: FULLY OUT\n"};
    if (print) VBS_Printf(MDH_VBS_SERVICE, "%s", text[pos]);
    return pos;
}
u8 TableOutVerify(void) {
    if (!MDHCTPLOADTB_Announce("Verify load table out")) return 0;
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Load table not in ( simulation )\n"), 1;
    // Anything but fully in passes, so a table that has only just been pulled out is accepted.
    if (PullOutPosition(true) != 0) return 1;
    // The lock drive is switched off before the fault is raised, so that the operator can pull the
    // table out in answer to it.
    PtWrite("LT_PulloutLockDrive", 0);
    return Fail(40509, 15);
}
void PositionPrint() {
    double pos = 0;
    if (MDHCTPLOADTB_PositionGet(&pos)) VBS_Printf(MDH_VBS_SERVICE, "Loadtable position is %y mm\n", MDHCTP_Y(pos));
}
// First form: the table is still in; the operator pulls it out (40505), then holds the button (40506).
u8 RemovalPromptIn(void) {
    if (!MDHCTPLOADTB_Announce("Prompt user to start removal process")) return 0;
    if (Sim()) return 1;
    // The table is unlocked before the prompt asks the operator to pull it.
    if (!MDHCTPLOADTB_FixedStep(1)) return 0;
    MDHCTPUTIL_StatusLightRequest(1024, 1);
    if (!PromptPost(40505)) return 0;
    // There is no time limit, since the pace is the operator's; leaving the fully-in position or
    // an abort ends the loop. The second prompt replaces the first.
    while (PullOutPosition(false) == 0) {
        if (MDHCORE_AbortCheck(LP)) return 0;
        NU_Sleep(16);
    }
    PositionPrint();
    return PromptPost(40506);
}
u8 RemovalPromptOut(void) {
    if (!MDHCTPLOADTB_Announce("Prompt user to start removal process")) return 0;
    if (Sim()) return 1;
    MDHCTPUTIL_StatusLightRequest(1024, 1);
    if (!MDHCTPLOADTB_FixedStep(1)) return 0;
    PositionPrint();
    return PromptPost(40506);
}
// The table follows the operator's held button out and stops when it is let go.
u8 EjectPlate(void) {
    if (!MDHCTPLOADTB_Announce("Eject Plate")) return 0;
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Plate Eject Complete\n"), 1;
    if (!MDHCTPLOADTB_FixedStep(4) || !MDHCTPLOADTB_FixedStep(2) || !ButtonWait(false)) return 0;
    // The last argument is 0 so that the call returns while the table is still moving. The loop
    // below can then watch the button and the move record together.
    if (!MDHCTPLOADTB_Move("Load table move to manual bypass plate grab position", Large() ? 1580.0 : 1505.0, 50, 1000, 0)) return 0;
    MDH_StepperMove* m = MDHCTPLOADTB_MoveRecord();
    while (ButtonPressed() && m->complete == 0 && m->error == 0) {
        if (MDHCORE_AbortCheck(LP)) break;
        NU_Sleep(4);
    }
    // The stop is sent however the loop ended, including after arrival. If it is refused, the
    // immediate stop is tried before the fault is recorded.
    u16 st = SMC_MotorStop(&m->motor, 0, nullptr);
    if (st != 0) {
        SMC_MotorStopNow(&m->motor, 0, nullptr);
        return Fail(st, 15);
    }
    // Bounded: the stop takes the table to rest within its deceleration.
    for (u32 i = 0; i < 3000 && m->complete == 0 && m->error == 0; ++i) NU_Sleep(2);
    // Letting go early is not a failure. After the removal prompt AwayCheck looks at the position,
    // and a table short of its end is sent round for another eject.
    return 1;
}
}  // namespace
u8 MDHCTPLOADTB_StartButtonWait(u8 grab) { return ButtonWait(grab != 0); }
namespace {
// Ends in a fault on purpose, because that is what stops the sequence and shows the operator the
// request. Where both targets of the row are the same, the table goes on to AwayCheck regardless
// of the 0. The door flag is cleared so that an earlier request does not stay pending.
u8 RemovePrompt(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Prompt user to remove plate");
    PromptRemove();
    MDHCTPLOADTB_DoorWait = 0;
    return Fail(40507, 17);
}
u8 ReacquirePos(void) {
    const MDS_MediaArguments* a = Args();
    if (a == nullptr) return Fail(MDH_ERR_BAD_ARGUMENT, 15);
    if (MDHCTPLOADTB_LargePlateAdjusted(a->SubScanUm / 1000.0, Large() ? 1 : 0, a->LoadMethod == 1 ? 1 : 0))
        VBS_Printf(MDH_VBS_EXPERT, "Adjusting the position by 50 mm for large plates\n");
    const double pos = MDHCTPLOADTB_ReacquireFormula(a->SubScanUm / 1000.0, Large() ? 1 : 0, a->LoadMethod == 1 ? 1 : 0);
    VBS_Printf(MDH_VBS_EXPERT, "Grab position = %y mm\n", MDHCTP_Y(pos));
    return MDHCTPLOADTB_Move("Load table move to manual bypass reacquire position", pos, 225, 1000, 1);
}

bool ThinAtEdge() {
    const MDS_MediaArguments* m = Args();
    if (m == nullptr || (MDHCTP_Mh.hardware_config & 0x800u) == 0 || MDHCTP_Opt.dual_plate == 0 || m->Thickness >= 251) return false;
    u8 a = 0, b = 0;
    if (Plates() == 1 && Pins(1, 1, &a, &b) && a == 3) return false;
    return true;
}
// A thin plate pushed at its edge is still under the cups' lip: step back off it.
u8 JogAwayIfRequired(void) {
    if (Sim() || !ThinAtEdge()) return 1;
    return MDHCTPLOADTB_Jog("Load table jog the away from plate distance", 20.0, 225, 1000, 1, 1);
}
// A thin plate is pushed to the pins by its edge and stays centred until then.
u8 CentUnlockIfRequired(void) { return ThinAtEdge() ? 1 : MDHCTPLOADTB_FixedStep(7); }
u8 WiffleUnlockIfDual(void) { return Plates() == 2 && MDHCTP_Opt.dual_plate != 0 ? MDHCTPLOADTB_FixedStep(9) : 1; }
// Moves the hold on the plate by the measured stack shift: the cups let go, travel beneath the
// resting plate by the negative shift and take it again. A stored 8000 gives a jog of -8.0. With a
// missing block or a bay outside 1 to 4, simulation passes and a real run fails, which also keeps
// the array index in range.
u8 Regrab(void) {
    const MDS_MediaArguments* m = Args();
    if (m == nullptr || m->Bay < 1 || m->Bay > 4) return Sim() ? 1 : Fail(MDH_ERR_BAD_ARGUMENT, 15);
    const double shift = MDHCTP_Bays[m->Bay - 1].stack_shift / 1000.0;
    return CupsVacOff() && CupsDown() && MDHCTPLOADTB_Jog("Load table jog by the stack shift", -shift, 225, 1000, 1, 1) && CupsVacOn() &&
           CupsUp() && (VerifyVacOn() || RetryVacOn() || RetryVacOn());
}
// Fixed steps 4 and 2 get up to three tries each, and the second starts only after the first has
// succeeded.
u8 RegrabCups(void) {
    u8 ok = 0;
    for (u16 i = 0; i < 3 && !ok; ++i) ok = MDHCTPLOADTB_FixedStep(4);
    if (!ok) return 0;
    ok = 0;
    for (u16 i = 0; i < 3 && !ok; ++i) ok = MDHCTPLOADTB_FixedStep(2);
    return ok;
}
u8 EjectJog(void) { return MDHCTPLOADTB_Jog("Load table jog the re-grab eject distance", -75.0, 225, 1000, 1, 1); }
u8 RegrabForEject(void) {
    if (!Sim()) {
        double pos = 0;
        if (!MDHCTPLOADTB_PositionGet(&pos)) return 0;
        // Only a table within 1.0 of the centre position is jogged by -75.0 first; elsewhere the
        // cups take hold where they are. The retry rows use JogRegrabForEject instead, which jogs
        // from any position.
        if (std::fabs(pos - MDHCTPLOADTB_CentrePosition()) <= 1.0 && !EjectJog()) return 0;
    }
    return RegrabCups();
}
u8 JogRegrabForEject(void) { return EjectJog() && RegrabCups(); }
// The table can still carry the plate out only when its motor is fine and it
// is short of the end of its travel (the manual bypass position).
u8 RemovePossible(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_SERVICE, "Remove possible\n"), 1;
    double pos = 0;
    u32 status = 0;
    // Before the first move the record has no motor yet, so the configured one is used. A position
    // or status that cannot be read counts as not possible.
    const u16 m = MDHCTPLOADTB_MoveRecord()->motor != 0 ? MDHCTPLOADTB_MoveRecord()->motor : MDHCTP_Motors[2];
    const bool read = MDHCTPLOADTB_PositionGet(&pos) && SMC_MotorStatusGet(&m, &status) == 0;
    if (read && (status & 0x4000u) == 0 && pos + 1.0 < (Large() ? 1580.0 : 1505.0)) return 1;
    PromptRemove();
    // The plate is let go of so that it can be lifted off by hand. The door flag then makes
    // DoorWait hold the cleanup back, and abort faults are ignored meanwhile because opening a
    // door is part of this removal. DoorWait clears that flag again.
    CupsVacOff();
    CupsDown();
    MDHCTPLOADTB_DoorWait = 1;
    MDHCORE_FlagSet(LP, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    return Fail(40512, 16);
}
}  // namespace
u8 MDHCTPLOADTB_RemovePossibleCheck(void) { return RemovePossible(); }
u8 MDHCTPLOADTB_TableOutVerify(void) { return TableOutVerify(); }
namespace {

// Hold-down.
const MDH_SequenceStep F_HoldDown[] = {
    {"Loadtable Handoff: Hold plate down", HoldDownStamp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Cups neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
// After a backup, row 1 jumps straight to the end. The next sequence has then not been started and
// the cups have not been released, as the plate has only been moved out of the way;
// F_GrabAfterBackup brings it back to the centre.
const MDH_SequenceStep F_BackupCheck[] = {
    {"Loadtable Handoff: Check if backup required", BackupRequired, 1, 2, 0},
    {"Loadtable Handoff: Backup plate", Backup, 6, MDH_NEXT, 1},
    {"Loadtable Handoff: Start next sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Clear for fetcher retrace", RetraceStamp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
u8 BackupDone(void) { return BackupRequired(); }
const MDH_SequenceStep F_GrabAfterBackup[] = {
    {"Loadtable Grab: Check if backup was done", BackupDone, 1, 2, 0},
    {"Loadtable Grab: Move back to fetcher center position", Centre, 2, MDH_NEXT, 1},
    {"Loadtable Grab: Prepare for grab", PrepareGrab, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Handoff complete", HandoffComplete, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Checking for cancel", Cancelled, MDH_NEXT, 6, 0},
    {"Loadtable Grab: Move to plate grab position", GrabPos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
// If raising the cups or the vacuum retry fails, rows 9 and 11 name row 1, so the operator places
// the plate again from the start. Media is booked on the table only after the vacuum has been
// verified. The cancel check stands right behind the button wait because that wait returns 1 for a
// cancel too.
const MDH_SequenceStep F_ManualGrab[] = {
    {"Loadtable Grab: Start next Sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Prepare for grab", PrepareGrabManual, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Move to manual bypass plate grab position", ManualGrabPos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Turning on \"waiting for media\" status lights", WaitingOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Waiting for button", GrabButtonWait, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Checking for cancel", CancelledShort, MDH_NEXT, 19, 0},
    {"Loadtable Grab: Lock the pullout table", PullLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Turning off \"waiting for media\" status lights", WaitingOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups up", CupsUp, MDH_NEXT, 1, 1},
    {"Loadtable Grab: Verify cups vac on", VerifyVacOn, 12, 11, 0},
    {"Loadtable Grab: Retry cups vac on", RetryVacOn, MDH_NEXT, 1, 1},
    {"Loadtable Grab: Turning on \"processing jobs\" status lights", ProcessingOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Set media on load table", MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Plate stop down", StopDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Move to reacquire position", ReacquirePos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Move to plate grab position", GrabPos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
// Row 7 skips to row 11 when no measurement is needed, passing over the regrab as well, since the
// cups then already hold the plate where they should. Targets are plain row numbers, so an
// inserted row means renumbering those behind it.
const MDH_SequenceStep F_LoadPrepare[] = {
    {"Loadtable Load: Prepare for load", PrepareLoad, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Checking for cancel", Cancelled, MDH_NEXT, 12, 0},
    {"Loadtable Load: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Cups up", CupsUp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Verify cups vac on", VerifyVacOn, 6, 5, 0},
    {"Loadtable Load: Retry cups vac on", RetryVacOn, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Cups Neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Check if plate measure required", MeasureRequired, MDH_NEXT, 11, 0},
    {"Loadtable Load: Move to the plate measure position", MeasurePos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Measure plate", MeasureStep, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Regrab plate", Regrab, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Move to the table edge", TableEdge, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#define F_REG(BASE, FALSE_TARGET, LAST_TYPE)                                                             \
    {"Loadtable Load: Cups Neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},                                \
        {"Loadtable Load: Move to registration position", RegPos, MDH_NEXT, MDH_NEXT, 1},               \
        {"Loadtable Load: Verify media is on loadtable", MediaOnLoadtable, MDH_NEXT, MDH_NEXT, 1},              \
        {"Loadtable Load: Plate centering unlock (if required)", CentUnlockIfRequired, MDH_NEXT, MDH_NEXT, 1},      \
        {"Loadtable Load: Wiffle unlock (if dual plate)", WiffleUnlockIfDual, MDH_NEXT, MDH_NEXT, 1}
// Allows three attempts. Row 8 goes on to row 9 for the second and row 16 to row 17 for the third,
// while a success in any of them goes to row 25. There the engine's sequence is started and its
// answer awaited; a 0 from that wait leads back to row 9. F_REG expands to five rows, which the
// targets count one by one.
const MDH_SequenceStep F_Load[] = {
    {"Loadtable Load: Checking for cancel", Cancelled, MDH_NEXT, 28, 0},
    F_REG(1, 0, 0),
    {"Loadtable Load: Lower PF bar (if present)", PFBarLower, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Register the plate on the drum", RegisterStep, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Verify Registration", MDHCTPLOADTB_VerifyRegistration, 25, 9, 0},
    {"Loadtable Load: Prepare For re-registration", ReRegStep, MDH_NEXT, MDH_NEXT, 1},
    F_REG(10, 0, 0),
    {"Loadtable Load: Register the plate on the drum", RegisterStep, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Verify Registration", MDHCTPLOADTB_VerifyRegistration, 25, 17, 0},
    {"Loadtable Load: Prepare For re-registration", ReRegStep, MDH_NEXT, MDH_NEXT, 1},
    F_REG(18, 0, 0),
    {"Loadtable Load: Register the plate on the drum", RegisterStep, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Verify Registration", MDHCTPLOADTB_VerifyRegistration, 25, 17, 1},
    {"Loadtable Load: Start next sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Wait for registration confirmation", MDHCTPLOADTB_RegConfirmWait, MDH_NEXT, 9, 0},
    {"Loadtable Load: Raise PF bar (if present)", PFBarRaise, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#undef F_REG
// The vacuum goes off before the step back, so that a thin plate, already held at the drum, is not
// pulled along. The next sequence is started only when the cups are down and the plate is booked
// off the table; what follows prepares for the next plate.
const MDH_SequenceStep F_LetGo[] = {
    {"Loadtable Load: Let go of plate", LetGoStamp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Jog away from plate edge (if required)", JogAwayIfRequired, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Set media NOT on load table", MediaOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Start next Sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Prepare for next plate", PrepareStamp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Plate centering lock", CentLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Wiffle lock", WiffleLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Load table home", Home, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Move to fetcher center position", Centre, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Ready for next plate", ReadyStamp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
// BACK is the row number at which these nine rows start, and their jumps are worked out from it.
// With 11, the check in row 12 goes to row 14 if the table is out and to row 13 if it is in, and
// row 13 then skips to row 15. A wrong BACK would send the operator to the wrong prompt.
#define F_REMOVE(P, BACK)                                                                                          \
    {P "Jog to re-grab for eject", JogRegrabForEject, MDH_NEXT, MDH_NEXT, 1},                                             \
        {P "Verify load table out", TableOutVerify, BACK + 3, BACK + 2, 0},                                       \
        {P "Prompt user to start removal process", RemovalPromptIn, BACK + 4, MDH_NEXT, 1},                              \
        {P "Prompt user to start removal process", RemovalPromptOut, MDH_NEXT, MDH_NEXT, 1},                              \
        {P "Re-verify load table out", TableOutVerify, MDH_NEXT, MDH_NEXT, 1},                                          \
        {P "Eject Plate", EjectPlate, MDH_NEXT, MDH_NEXT, 1},                                                       \
        {P "Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},                     \
        {P "Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3}, {P "Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3}
// When no recovery is required, row 0 goes straight to row 32, which unlocks the pull-out table.
// After the first removal prompt, row 21 checks the position: at the far end the retry begins at
// row 22 with a fresh jog, otherwise row 12 repeats the first round without one.
const MDH_SequenceStep F_Remove[] = {
    {"Loadtable Remove: Check if recovery (plate remove) is required", MDHCTPLOADTB_RecoveryRequired, MDH_NEXT, 32, 0},
    {"Loadtable Remove: Set media on load table", MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Check if remove possible", RemovePossible, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Load table move home", MoveHome, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups up", CupsUp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Verify cups vac on", VerifyVacOn, 8, 7, 0},
    {"Loadtable Remove: Retry cups vac on", RetryVacOn, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Remove: Load table move to table edge", TableEdge, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    F_REMOVE("Loadtable Remove: ", 11),
    {"Loadtable Remove: Prompt user to remove plate", RemovePrompt, 21, 21, 1},
    {"Loadtable Remove: Check if the load table is at the away position", AwayCheck, 22, 12, 0},
    F_REMOVE("Loadtable Remove (Retry): ", 22),
    {"Loadtable Remove (Retry): Prompt user to remove plate", RemovePrompt, MDH_NEXT, 1, 1},
    {"Loadtable Remove: Unlock the pullout table", PullUnlock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#undef F_REMOVE

// Tells the engine that this plate will not be registered, so that it does not keep waiting for
// it.
u8 RegFailed(void) { return MDHCTPLOADTB_RegState = 3, 1; }
u8 PlateOnTable(void) { return MDHCTPLOADTB_PlateOnTableCheck(); }
// The operator has opened and closed a door since the removal was asked for.
u8 DoorWait(void) {
    if (!Sim() && MDHCTPLOADTB_DoorWait != 0) {
        NU_Sleep(100);
        if (MDHCTPLOADTB_DoorWait != 0) return 0;
    }
    MDHCORE_FlagSet(LP, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    return MediaOff();
}
u8 TriggerCleanup(void);

// Has no removal prompts, so it is for when no plate is to be carried out: after a cancel before
// the manual grab, or after the operator has taken the plate. The cups are down before the locks
// close and the table moves home.
const MDH_SequenceStep F_ReleaseShort[] = {
    {"Loadtable Release: Set registration failed to allow the engine to cleanup (if required)", RegFailed, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Turn off waiting for media lights", WaitingOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Raise PF bar (if required)", PFBarRaise, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Plate centering lock", CentLock, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Wiffle lock", WiffleLock, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Load table move home", MoveHome, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Load table home", Home, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Move to fetcher center position", Centre, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Unlock the pullout table", PullUnlock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Plate stop down", StopDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
// The same nine rows as in F_REMOVE, for the release table. With BACK 16 the check in row 17 goes
// to row 19 or 18, and row 18 skips to row 20.
#define F_REMOVE2(P, BACK)                                                                                         \
    {P "Jog to re-grab for eject", JogRegrabForEject, MDH_NEXT, MDH_NEXT, 1},                                             \
        {P "Verify load table out", TableOutVerify, BACK + 3, BACK + 2, 0},                                       \
        {P "Prompt user to start removal process", RemovalPromptIn, BACK + 4, MDH_NEXT, 1},                              \
        {P "Prompt user to start removal process", RemovalPromptOut, MDH_NEXT, MDH_NEXT, 1},                              \
        {P "Re-verify load table out", TableOutVerify, MDH_NEXT, MDH_NEXT, 1},                                          \
        {P "Eject Plate", EjectPlate, MDH_NEXT, MDH_NEXT, 1},                                                       \
        {P "Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},                     \
        {P "Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3}, {P "Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3}
// A 1 from row 1 skips the whole removal and goes to row 26, while a 0 starts it at row 2. The
// state word is set to failed only in row 26, so the engine is told after the plate has been dealt
// with. If row 25 ends with a 0, its target is row 2 and the removal starts again.
const MDH_SequenceStep F_ReleaseLong[] = {
    {"Loadtable Release: Raise PF bar (if required)", PFBarRaise, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Check for plate on load table", PlateOnTable, 26, 2, 0},
    {"Loadtable Release: Check if remove possible", RemovePossible, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Re-grab for eject", RegrabForEject, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Verify load table out", TableOutVerify, 8, 7, 0},
    {"Loadtable Release: Prompt user to start removal process", RemovalPromptIn, 9, MDH_NEXT, 1},
    {"Loadtable Release: Prompt user to start removal process", RemovalPromptOut, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Re-verify load table out", TableOutVerify, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Eject Plate", EjectPlate, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Prompt user to remove plate", RemovePrompt, 15, 15, 1},
    {"Loadtable Release: Check if the load table is at the away position", AwayCheck, 16, 6, 0},
    F_REMOVE2("Loadtable Release (Retry): ", 16),
    {"Loadtable Release (Retry): Prompt user to remove plate", RemovePrompt, MDH_NEXT, 2, 1},
    {"Loadtable Release: Set registration failed to allow the engine to cleanup (if required)", RegFailed, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Plate centering lock", CentLock, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Wiffle lock", WiffleLock, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Load table move home", MoveHome, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Load table home", Home, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Move to fetcher center position", Centre, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Unlock the pullout table", PullUnlock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Plate stop down", StopDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#undef F_REMOVE2
// Squares the plate before the cups take it at 12.0, so the distances are measured from the same
// hold that a load uses. A vacuum that verifies at once skips the retry in row 6.
const MDH_SequenceStep F_Calibrate[] = {
    {"Loadtable Calibrate: Plate centering lock", CentLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Wiffle lock", WiffleLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Move to the ideal registration position", IdealReg, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Cups up", CupsUp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Verify cups vac on", VerifyVacOn, 7, 6, 0},
    {"Loadtable Calibrate: Retry cups vac on", RetryVacOn, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Calibrate: Cups neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Calibrate loadtable sensors", CalibrateStep, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
const MDH_SequenceStep F_MediaRemoved[] = {
    {"Loadtable Media Removed: Verify door(s) opened", DoorWait, 2, 1, 0},
    {"Loadtable Media Removed: Check for plate on load table", PlateOnTable, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Media Removed: Trigger cleanup", TriggerCleanup, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Media Removed: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
u8 TriggerCleanup(void) {
    MDHCORE_FlagSet(LP, MDHFRDEF_TASK_CANCELLED, 1);
    // A table that has been initialised needs only the short release; otherwise its position is
    // unknown and the full initialisation runs instead. The 0 hands over to the pending sequence,
    // as in CancelledTo.
    MDHCORE_PendingSequenceSet(LP, MDHCORE_FlagCheck(LP, MDHFRDEF_TASK_INITIALIZED) ? F_ReleaseShort : MDHCTPLOADTB_InitTable());
    return 0;
}
}  // namespace

const MDH_SequenceStep* MDHCTPLOADTB_ReleaseTable(void) { return F_ReleaseLong; }
namespace {
const MDH_SequenceStep* ReleaseShortTable() { return F_ReleaseShort; }
}  // namespace
const MDH_SequenceStep* MDHCTPLOADTB_MediaRemovedTable(void) { return F_MediaRemoved; }

// The pin pair chooses the pin drive and the sensor that feels the plate.
u16 MDHCTPLOADTB_PinDriveSensor(u8 dual_option, u8 a, u8 b, u8* drive, u8* sensor) {
    struct Row {
        u8 a, b, drive, sensor;
    };
    static const Row without[] = {{2, 3, 1, 1}, {1, 3, 0, 1}, {1, 4, 0, 2}};
    static const Row with[] = {{2, 3, 1, 0}, {1, 3, 0, 0}, {3, 4, 2, 0}, {4, 5, 2, 1}, {4, 6, 2, 2}};
    const Row* rows = dual_option != 0 ? with : without;
    const u16 n = dual_option != 0 ? 5 : 3;
    for (u16 i = 0; i < n; ++i)
        if (rows[i].a == a && rows[i].b == b) {
            *drive = rows[i].drive;
            *sensor = rows[i].sensor;
            return 0;
        }
    VBS_Printf(MDH_VBS_SERVICE, "Invalid registration pin combination\n");
    return 40679;
}

// The engine answers 2 (registered) or 3 (register again); an abort or an
// engine that never answers ends the wait as a lost registration.
u8 MDHCTPLOADTB_RegConfirmWait(void) {
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "Registration confirmed ( simulation )\n");
        return 1;
    }
    // The count goes up by 2 because each pass sleeps 2 ticks, which keeps the limit in ticks.
    for (u32 waited = 0; waited < K_WAIT_TICKS; waited += 2) {
        const u32 word = MDHCTPLOADTB_RegConfirm;
        if (word == 2) return 1;
        if (word == 3) {
            // The state goes back to 1 before the table returns to registering, so that the engine
            // does not go on seeing the old 2. No fault is recorded on this path, unlike for an
            // abort or a timeout.
            MDHCTPLOADTB_RegState = 1;
            return 0;
        }
        if (MDHCORE_AbortCheck(LP)) return Fail(MDH_ERR_ABORTED, 9);
        NU_Sleep(2);
    }
    return Fail(40514, 9);
}

// The engine's automatic-load verdict: 2 failed (remove the plate), 1
// complete. An engine that never answers is taken as a failed load, so the
// operator-guided removal runs rather than a plate being left unnoticed.
u8 MDHCTPLOADTB_RecoveryRequired(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Check if plate recovery required");
    for (u32 waited = 0; waited < K_WAIT_TICKS; ++waited) {
        u32 status = 0;
        MDHCTPENGINE_AutoLoadStatusGet(&status);
        if (status == 2) return 1;
        if (status == 1) return 0;
        // An abort also returns 0, but with a fault recorded, which tells it apart from a
        // completed load.
        if (MDHCORE_AbortCheck(LP)) return Fail(MDH_ERR_ABORTED, 9);
        NU_Sleep(1);
    }
    return 1;
}

const MDH_SequenceStep* MDHCTPLOADTB_TableFor(u16 code) {
    switch (code) {
        case 7504: return F_HoldDown;
        case 7505: return F_BackupCheck;
        case 7506: return F_GrabAfterBackup;
        case 7507: return F_ManualGrab;
        case 7508: return F_LoadPrepare;
        case 7509: return F_Load;
        case 7510: return F_LetGo;
        case 7511: return F_Remove;
        case 7512: return F_Calibrate;
        default: return nullptr;
    }
}

void MDHCTPLOADTB_SeqTablesRegister(void) {
    // The range has to match the cases in MDHCTPLOADTB_TableFor: a code beyond them would register
    // a null table, and a new case outside the range would not be registered.
    for (u16 code = 7504; code <= 7512; ++code) MDHCORE_TableRegister("Loadtable", MDHCTPLOADTB_TableFor(code));
    MDHCORE_TableRegister("Loadtable Release", F_ReleaseLong);
    MDHCORE_TableRegister("Loadtable Release short", F_ReleaseShort);
    MDHCORE_TableRegister("Loadtable Media Removed", F_MediaRemoved);
}

// Which plate-length sensors must see a plate (and which must not) for the load.
u16 MDHCTPLOADTB_MediaOnTableExpect(u8 plates, u8 dual_option, u8 a, u8 b, u8 on, u8 bypassed) {
    auto req = [&](u16 i) { return ((on | bypassed) >> i & 1u) != 0; };    // on, or bypassed: counts as on
    // A bypassed sensor passes both tests, counting as on where a plate is needed and as clear
    // where none may be.
    auto clear = [&](u16 i) { return (on >> i & 1u) == 0 || (bypassed >> i & 1u) != 0; };
    if (dual_option == 0) return req(1) ? 0 : 40628;
    // One of the outer sensors is enough for two plates.
    if (plates == 2) return req(0) || req(2) ? 0 : 40628;
    // Pins (1, 3) need sensor 1 on and sensor 3 clear: on = 1 passes, on = 5 gives 40515 because
    // something lies on the other side, and on = 4 gives 40628 because the plate is missing. Pins
    // (4, 5) are the mirror image, and a pair such as (3, 4) needs only the middle sensor.
    if (a <= 3 && b <= 3) {
        if (!req(0)) return 40628;
        return clear(2) ? 0 : 40515;
    }
    if (a == 4 && a < b) {
        if (!req(2)) return 40628;
        return clear(0) ? 0 : 40515;
    }
    return req(1) ? 0 : 40628;
}

// Engine services (run in the engine's task with the load table's records).
u8 MDHCTPLOADTB_MediaOnTableCheck(void) {
    auto tries = [](u16 set) {
        for (u16 i = 0; i < 3; ++i)
            if (MDHCTPLOADTB_SetStep(set, 5)) return true;
        return false;
    };
    if (!tries(0) || !tries(3)) return 0;
    if (!MDHCTPLOADTB_SetStep(0, 1) || !MDHCTPLOADTB_SetStep(3, 1)) return 0;
    if (!MDHCTPLOADTB_Move("Load table move to the ideal registration position", 12.0, 225, 1000, 1)) return 0;
    if (!MDHCTPLOADTB_SetStep(0, 3) || !MDHCTPLOADTB_SetStep(3, 3)) return 0;
    if (!MDHCTPLOADTB_SetStep(0, 0) || !MDHCTPLOADTB_SetStep(3, 0)) return 0;
    if (!MDHCTPLOADTB_Jog("Load table jog", (MDHCTP_Mh.hardware_config & 1u) != 0 ? 250.0 : 210.0, 50, 1000, 1, 1)) return 0;
    return MediaOn();
}

// A plate the store could not book as held (or let go of) must stop the
// step: the next Init would otherwise trust a stale MediaOnLoadTable.
u8 MDHCTPLOADTB_MediaOnSet(u16 on) {
    MDHCTPLOADTB_Stamp(on != 0 ? "MediaOn" : "MediaOff");
    return MDHCTPUTIL_MediaOnLoadTableSet(LP, on);
}

u8 MDHCTPLOADTB_PreloadJogBack(void) {
    const double d = MDHCTP_Mh.load_table_preload_distance / 1000.0;
    VBS_Printf(MDH_VBS_EXPERT, "Preload distance = %y\n", MDHCTP_Y(d));
    return MDHCTPLOADTB_Jog("Load table jog back the preload distance", -d, 3, 1000, 1, 1);
}
