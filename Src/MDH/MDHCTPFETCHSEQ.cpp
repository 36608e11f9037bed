// The fetcher's step tables and the step routines that exist only for them:
// init, prepare, plate check, grabs, slipsheet grab and disposal, the three
// fetches, vacuum off, retrace, release and media removed.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Runs the plate fetcher as tables of steps: each step is a small routine that returns 1 when done
// or 0 when not, and the routines that meet a hardware error record a fault before returning 0.
// The tables string these routines together and branch on their results, and
// MDHCTPFETCHER_TableFor hands a table out by its sequence code. Steps in different sequences talk
// through shared flags such as the held slipsheet, the repick request, the unload table
// interference and the media removal wait. Initialisation sets the stepper up and establishes the
// carriage position, which the later absolute moves depend on. A plate that may be lost in the
// machine leads to the media removed table, which cancels the task and queues a release or a new
// init.
extern u16 MDHCTP_LogLabel;

void MDHCTPFETCHER_Stamp(const char* name) {
    MDHCTP_PerformanceStamp(MDH_FETCHER, name);
}

namespace {
constexpr u16 FP = MDH_FETCHER;

// A table row holds a plain function pointer without arguments, so the primitive's number is baked
// in as a template argument. P<3> and P<1> are thus two distinct functions that the step tables
// can name directly.
template <u16 I>
u8 P(void) {
    return MDHCTPFETCHER_Primitive(I);
}
// A point that is not found is skipped without a fault, so callers get no sign that nothing was
// written.
void Wr(const char* name, u8 on) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    if (h != nullptr) IOS_PointWrite(h, on);
}
bool Sim() { return MDHCORE_SimulatedCheck(FP) != 0; }
// A false result means that the command must not go on; the callers then return 0 before they
// touch any hardware.
bool Line(const char* label) { return MDHCTP_CommandAnnounce(FP, MDHCTP_FETCHER_ABORT, label); }
// Returns 0 so that a step can record its fault and fail in one statement, as in "return Fail(st,
// 15)". The second argument selects the buttons that go with the fault.
u8 Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(FP, code, buttons);
    return 0;
}
// The media arguments can be missing. Subscan and Mainscan then read as 0, and the routines that
// need real arguments test for null themselves.
const MDS_MediaArguments* Args() { return MDH_Processors[FP].media_arguments; }
// The size is in micrometres while carriage positions are in millimetres, so it is divided by 1000
// before it is used in a move.
u32 Subscan() { return Args() != nullptr ? Args()->SubScanUm : 0; }
u32 Mainscan() { return Args() != nullptr ? Args()->MainScanUm : 0; }
// Returned by value: the SMC calls take a pointer to the motor number, so each caller keeps its
// own local copy and passes the address of that.
u16 Motor() { return MDHCTP_Motors[1]; }
bool DmPicker() { return MDHCTP_Opt.dmpicker != 0; }
// The park position in mm depends on the picker type, so it is looked up on every use rather than
// stored. Moves to home park and the position declared at the home park sensor must use this same
// value.
double HomePark() { return DmPicker() ? 378.0 : 268.0; }
double SsVelocity() { return MDHCTPUTIL_SSHandlingVelocityGet(FP); }
// On failure the fault is already recorded and *pos must not be used; callers just return 0.
bool Position(double* pos) {
    const u16 m = Motor();
    const u16 st = SMC_MotorPositionGetReal(&m, pos);
    if (st != 0) return Fail(st, 15), false;
    return true;
}
// Tells the stepper controller that the carriage now stands at pos, without moving it. Use it only
// where a sensor has just shown the true place, since later absolute moves are measured from it.
u8 Declare(double pos) {
    const u16 m = Motor();
    const u16 st = SMC_MotorPositionSetReal(&m, pos);
    return st != 0 ? Fail(st, 15) : 1;
}
// Stops at the first success and makes at most n calls with no pause between them; n = 0 would
// fail without calling f at all.
u8 Tries(u8 (*f)(void), u16 n) {
    for (u16 i = 0; i < n; ++i)
        if (f()) return 1;
    return 0;
}

// Does for plenum steps what P does for primitives: gives each step value its own argument-free
// function for the tables.
template <u16 W>
u8 PL(void) {
    return MDHCTPFETCHER_PlenumStep(W);
}
u8 F_CompactorOn(void) { return PL<MDHCTPFETCHER_PL_COMPACTOR_ON>(); }
u8 F_CompactorOff(void) { return PL<MDHCTPFETCHER_PL_COMPACTOR_OFF>(); }

u8 F_DirSet(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Fetcher direction mode set");
    // The latch lets the direction be set up only once, because the new mode is worked out by
    // inverting a status bit and is not a fixed value. Simulation returns without setting the
    // latch.
    if (Sim() || MDHCTPFETCHER_StepperSetUp != 0) return 1;
    if (MDHCTP_Opt.righttoleft != 0) {
        // Mirrored machines run the carriage the other way round from how the board came up.
        const u16 m = Motor();
        // Bit 12 of the status decides: when it is set mode 0 is chosen, when it is clear mode 1
        // is chosen.
        u32 status = 0;
        u16 st = SMC_MotorStatusGet(&m, &status);
        if (st == 0) st = SMC_MotorDirModeSet(&m, (status & (1u << 12)) != 0 ? 0u : 1u);
        if (st != 0) return Fail(st, 13);
    }
    // Reached only when the calls above succeeded, or when the machine is not mirrored. A failed
    // attempt leaves the latch at 0, so the next init tries again.
    MDHCTPFETCHER_StepperSetUp = 1;
    return 1;
}
u8 F_HwReset(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Fetcher hardware reset");
    if (Sim()) return 1;
    const u16 m = Motor();
    const u16 st = SMC_MotorHwReset(&m);
    return st != 0 ? Fail(st, 13) : 1;
}
// The order matters: the picker lets go of the punch hold only after the push and cups-off
// primitive has succeeded. If that fails, PunchHeld and the hold stay as they were.
u8 F_PushPcupsOff(void) {
    if (!MDHCTPFETCHER_Primitive(26)) return 0;
    // The punch-debris hold goes back only when the picker holds it.
    if (MDHCTPPICKER_PunchHeld != 0) MDHCTPPICKER_PunchRelease();
    return 1;
}
// Only starts timer 6 and returns, so the sequence goes on while the jet still blows. Timer counts
// are 50 ms each (see F_DisposalRollers), so 60 counts are about 3 seconds.
u8 F_AirOffDelayed(void) {
    if (!Line("Fetcher airjet off (delayed)")) return 0;
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Fetcher airjet off ( simulation )\n"), 1;
    MDHCTPUTIL_TimerStart(6, 60);
    return 1;
}
u8 F_InterClear(void) { return MDHCTPFETCHER_UnloadInterference = 0, 1; }
// Works the interference out from the plate's mainscan size and keeps it until F_InterClear. The
// fetch tables set it before the carriage moves towards the unload table.
u8 F_InterSet(void) { return MDHCTPFETCHER_UnloadInterference = MDHCTPFETCHER_InterferenceFor(Mainscan()), 1; }
u8 F_RollerOn(void) { return MDHCTPFETCHER_Primitive(18); }
u8 F_RollerOff(void) { return MDHCTPFETCHER_Primitive(19); }
// Starts the rollers and leaves it to timer 4 to stop them, after 160 counts of 50 ms, or 8
// seconds. CompactorAfterRollers is set to 1 here, while the disposal variant sets it to 0, so
// each start states anew what applies once the rollers stop.
u8 F_RollerTimer(void) {
    if (!Tries(F_RollerOn, 3)) return 0;
    MDHCTPFETCHER_CompactorAfterRollers = 1;
    if (!Sim()) MDHCTPUTIL_TimerStart(4, 160);
    return 1;
}
// The running time follows the length of the slipsheet, which is taken to be the plate's subscan
// size.
u8 F_DisposalRollers(void) {
    if (!Tries(F_RollerOn, 3)) return 0;
    const u32 ms = MDHCTPFETCHER_RollerTimeMs(Subscan());
    VBS_Printf(MDH_VBS_SERVICE, "Initial roller on time %lu milliseconds\n", static_cast<unsigned long>(ms));
    MDHCTPFETCHER_CompactorAfterRollers = 0;
    // Converts milliseconds to timer counts of 50 ms, rounding down: 2500 ms gives 2500000 / 50000
    // = 50 counts, and less than 50 ms gives 0. Simulation starts no timer.
    if (!Sim()) MDHCTPUTIL_TimerStart(4, ms * 1000 / 50000);
    return 1;
}
// Waits for the roller timer to stop the rollers (the timer ends the wait);
// a bin-full reading then fails with the variant's fault.
u8 F_RollerWait(u16 fault_full, u16 fault_blocked, u32 buttons, bool release) {
    if (!Line(release ? "Turn off slipsheet rollers when obstruction gone or timeout occurs (for release only)"
                      : "Turn off slipsheet rollers when obstruction gone or timeout occurs"))
        return 0;
    if (Sim()) return 1;
    // Watches the motor drive output and not a sensor, so it ends when the timer has switched the
    // rollers off. On an abort it returns at once and leaves the rollers to the timer.
    while (MDHCTP_PointOn("SSR_SlipsheetMotorOnDrive")) {
        if (MDHCORE_AbortCheck(FP)) return 0;
        NU_Sleep(4);
    }
    // With the rollers stopped, an active and not bypassed bin-full sensor means that material is
    // still in the way.
    if (MDHCTP_PointOn("SSR_SensorBinFull") && !MDHCTP_PointBypassed("SSR_SensorBinFull")) {
        const u32 full = MDHCTP_Mh.ss_bin_full_level;
        const double pct = MDHCTPFETCHER_BinPercent(MDHCTP_Mh.ss_bin_level, full, MDHCTP_PointOn("SSR_SensorBinPresence") ? 1 : 0);
        VBS_Printf(release ? MDH_VBS_EXPERT : MDH_VBS_SERVICE, "Slipsheet bin level: %y percent full\n", MDHCTP_Y(pct));
        if (release) return Fail(45827, 16);
        // Tells a full bin from a blocked one by the counted level. With a full level of 1000, a
        // level of 1000 or more gives fault_full and a level of 400 gives fault_blocked; a full
        // level of 0 counts as full. The release variant has already returned its own fault above.
        return Fail(full == 0 || MDHCTP_Mh.ss_bin_level >= full ? fault_full : fault_blocked, buttons);
    }
    // The way is clear: stop the timer so that it cannot act on the rollers later, then switch
    // them off explicitly.
    MDHCTPUTIL_TimerStop(4);
    return Tries(F_RollerOff, 3);
}
// The three variants share the wait and differ in fault codes, buttons and wording. Passing
// release = true also fixes the fault at 45827 whatever the bin level is.
u8 F_RollerWaitInit(void) { return F_RollerWait(45820, 45828, 1, false); }
u8 F_RollerWaitRelease(void) { return F_RollerWait(45827, 45827, 16, true); }
u8 F_RollerWaitPrepare(void) { return F_RollerWait(45820, 45819, 15, false); }
// Claims the zone in the name of picker and fetcher together, which is why F_ZoneRelease has to
// accept that owner as well as the fetcher alone.
u8 F_ZoneObtain(void) {
    const u16 st = MDHCTPCASSETTE_InterferenceZoneObtain(MDHCTP_ZONE_PICKER_FETCHER);
    return st != 0 ? Fail(st, 15) : 1;
}
// Asks for the owner first and releases only when the fetcher has a share in the zone, so a zone
// held by someone else is left alone. This makes it harmless to call when nothing was obtained, as
// F_TriggerWait may do on an abort. It always returns 1.
u8 F_ZoneRelease(void) {
    u32 owner = 0;
    MDHCTPCASSETTE_InterferenceZoneOwnerGet(&owner);
    if (owner == MDHCTP_ZONE_FETCHER || owner == MDHCTP_ZONE_PICKER_FETCHER) MDHCTPCASSETTE_InterferenceZoneRelease(owner);
    return 1;
}
// With the dmpicker option the zone obtained at the start of Fetcher Init 2 is kept when that
// sequence ends.
u8 F_ZoneReleaseInit(void) { return DmPicker() ? 1 : F_ZoneRelease(); }
u8 MDHCTPFETCHER_CassetteSafeVerify(void) {
    const u16 st = MDHCTPCASSETTE_PickPositionCheck();
    return st != 0 ? Fail(st, 9) : 1;
}
u8 F_HomeParkInit(void) { return MDHCTPFETCHER_MoveToInitAs("Fetcher move to home park position (initialization)", HomePark(), 600, 600, 1); }
// Same target as F_HomeParkInit but at 75 instead of 600; Init 2 and the plain release use it for
// the last move after homing.
u8 F_HomeParkSlowInit(void) { return MDHCTPFETCHER_MoveToInitAs("Fetcher move to home park position slowly (initialization)", HomePark(), 75, 600, 1); }
u8 F_HomeParkMove(void) { return MDHCTPFETCHER_MoveToAs("Fetcher move to home park position", HomePark(), 600, 300, 1); }
// Runs at the slipsheet handling velocity instead of the fixed 600, because a slipsheet may be
// hanging from the fetcher.
u8 F_HomeParkSs(void) { return MDHCTPFETCHER_MoveToAs("Fetcher move to home park position (with a slipsheet)", HomePark(), SsVelocity(), 300, 1); }
u8 F_HomeStep(void) { return MDHCTPFETCHER_Home(); }
u8 F_JogOffHome(void) { return MDHCTPFETCHER_JogAs("Fetcher jog off the home sensor", 20.0, 600, 600, 1); }
// Homing must not start with the carriage already on the home sensor. If status bit 0x2000 is set,
// the carriage first jogs 20 mm off it and settles. When the status cannot be read the jog is
// skipped and homing goes ahead.
u8 F_HomeJogOff(void) {
    u32 status = 0;
    const u16 m = Motor();
    if (!Sim() && SMC_MotorStatusGet(&m, &status) == 0 && (status & 0x2000u) != 0) {
        if (!F_JogOffHome()) return 0;
        NU_Sleep(20);
    }
    return MDHCTPFETCHER_Home();
}
// A recorded fault can carry a parameter, as F_PlateAbove's does with its bay, so the bare code is
// taken out before it is compared.
u16 F_FaultCode() { return ERR_ParamErrorCodeGet(MDH_Processors[FP].fault); }
// Recovery for a move that failed with 40269: it is reported as a warning, then the carriage jogs
// off the sensor and homes again to get a valid zero. The position is read back at the end, partly
// for the log, but a failed read fails the recovery as well.
u8 F_HomeRecover(void) {
    const u16 m = Motor();
    ERR_UnsolicitedReport(40269, ERR_CLASS_WARNING, SMC_MotorNameGet(&m));
    NU_Sleep(10);
    if (!F_JogOffHome()) return 0;
    NU_Sleep(20);
    if (!MDHCTPFETCHER_Home()) return 0;
    NU_Sleep(10);
    double pos = 0;
    if (!Position(&pos)) return 0;
    VBS_Printf(MDH_VBS_DEBUG, "Fetcher stepper position: %y mm\n", MDHCTP_Y(pos));
    return 1;
}
// A task that is not yet initialised has no valid zero, so it homes before any absolute move. The
// move itself gets one second chance, and only for fault 40269; any other fault goes straight to
// the caller.
u8 F_MoveHomeRecover(void) {
    if (!MDHCORE_FlagCheck(FP, MDHFRDEF_TASK_INITIALIZED) && !MDHCTPFETCHER_Home()) return 0;
    if (MDHCTPFETCHER_MoveToAs("Fetcher move to home position", 5.0, 150, 150, 1)) return 1;
    if (F_FaultCode() != 40269 || !F_HomeRecover()) return 0;
    return MDHCTPFETCHER_MoveToAs("Fetcher move to home position", 5.0, 150, 150, 1);
}
// The same single recovery as in F_MoveHomeRecover, but without homing first: the tables reach it
// after a sequence that has already set the zero.
u8 F_MovePickRecover(void) {
    if (MDHCTPFETCHER_MoveToAs("Fetcher move to pick position", 5.0, 150, 300, 1)) return MDHCTPFETCHER_Stamp("B1"), 1;
    if (F_FaultCode() != 40269 || !F_HomeRecover()) return 0;
    return MDHCTPFETCHER_MoveToAs("Fetcher move to pick position", 5.0, 150, 300, 1);
}
u8 F_MoveSlider(void) {
    MDHCTPFETCHER_Stamp("B0");
    return MDHCTPFETCHER_MoveToAs("Fetcher move to slider engage position", 168.0, 600, 600, 1);
}
u8 F_MoveSsGrab(void) { return MDHCTPFETCHER_MoveToAs("Fetcher move to slipsheet grab position", 5.0, 150, 300, 1); }
u8 F_JogGrab1(void) { return MDHCTPFETCHER_JogAs("Fetcher jog the slipsheet grab 1 distance", MDHCTP_Mh.ss_grab_distance[0], 75, 300, 1); }
u8 F_JogGrab2(void) { return MDHCTPFETCHER_JogAs("Fetcher jog the slipsheet grab 2 distance", MDHCTP_Mh.ss_grab_distance[1], 75, 300, 1); }
// The second drop position. With bit 0x10000 of hardware_config clear it is the configured one.
// With the bit set it is 25 mm short of 350 or 485, but at least 5 mm past the top of the width
// window. With the dmpicker option that is 325, unless the window top is, say, 330, which gives
// 335.
double DropTwo() {
    if ((MDHCTP_Mh.hardware_config & 0x10000u) == 0) return MDHCTP_Mh.ss_drop_off_position[1];
    const double p = DmPicker() ? 350.0 : 485.0;
    return std::fmax(p - 25.0, MDHCTPFETCHER_WindowTop + 5.0);
}
// The distance is the gap between the two drop positions, so the jog ends at drop position 2 only
// when it starts at position 1. Table rows must therefore keep F_DropOff1 ahead of it.
u8 F_JogDrop(void) { return MDHCTPFETCHER_JogAs("Fetcher jog the slipsheet drop distance", DropTwo() - MDHCTP_Mh.ss_drop_off_position[0], SsVelocity(), 300, 1); }
// Backs out from under the plate by 200 mm, but never past away park. With away park at 3000 and
// the carriage at 2850, 3050 would be too far, so it moves to 3000 instead. At 2700 it simply jogs
// to 2900.
u8 F_JogAway(void) {
    double pos = 0;
    if (!Sim() && !Position(&pos)) return 0;
    if (!Sim() && pos + 200.0 > MDHCTP_Mh.fetcher_away_park_pos) return MDHCTPFETCHER_MoveToAs("Fetcher move to away park position", MDHCTP_Mh.fetcher_away_park_pos, 600, 600, 1);
    return MDHCTPFETCHER_JogAs("Fetcher jog the away from plate distance", 200.0, 600, 600, 1);
}
u8 F_AwayOrHomePark(void) { return MDHCTPFETCHER_AwayOrHomePark(); }
u8 F_HomeParkSearch(void) {
    // Read before the move, because afterwards the carriage should be on the sensor anyway. F1 is
    // stamped only when the carriage really had to travel here.
    const bool was_home = MDHCTP_PointOn("FET_SensorSafeHome");
    if (!MDHCTPFETCHER_MoveToAs("Fetcher move to home park position", HomePark(), 600, 300, 1)) return 0;
    if (!was_home) MDHCTPFETCHER_Stamp("F1");
    NU_Sleep(10);
    if (Sim() || MDHCTP_PointOn("FET_SensorSafeHome")) return 1;
    // Missed the sensor: look for it either side, widening each time, at the
    // finest step so the park position is found where it really is.
    if (!MDHCTPFETCHER_MicrostepBoost()) return 0;
    static const double offsets[4] = {-25.0, 50.0, -75.0, 100.0};
    u8 ok = 0;
    for (u16 i = 0; i < 4; ++i) {
        if (i != 0) NU_Sleep(20);
        ok = MDHCTPFETCHER_HomeParkSearch(offsets[i]);
        // Only fault 40261 lets the next offset be tried. Success or any other fault ends the
        // search.
        if (ok || F_FaultCode() != 40261) break;
    }
    // Runs after every outcome of the search, so the finer microstep setting never stays on for
    // normal moves. If restoring fails, the step fails even though the sensor was found.
    if (!MDHCTPFETCHER_MicrostepRestore()) ok = 0;
    return ok;
}
// Green on and yellow off; F_LightsNotOk is the exact opposite. Both always return 1, so a missing
// lamp point cannot stop a sequence.
u8 F_LightsOk(void) {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(FP)),
               "Setting SSR bin lights to the 'ok to open' state");
    Wr("SUI_LightOkOpenGreen", 1);
    Wr("SUI_LightDoNotOpenYellow", 0);
    return 1;
}
u8 F_LightsNotOk(void) {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(FP)),
               "Setting SSR bin lights to the 'not ok to open' state");
    Wr("SUI_LightOkOpenGreen", 0);
    Wr("SUI_LightDoNotOpenYellow", 1);
    return 1;
}
// Polls until the trigger reads 6. On an abort the cassette zone is given back first, so that a
// cancelled wait does not keep it from the others.
u8 F_TriggerWait(void) {
    while (MDHCTPFETCHER_Trigger != 6) {
        if (MDHCORE_AbortCheck(FP)) {
            F_ZoneRelease();
            return 0;
        }
        NU_Sleep(2);
    }
    return 1;
}
// Reads and clears the trigger in one go, so that one trigger starts one preparation. The prepare
// table skips the work and ends when the value was not 6.
u8 F_TriggerCheck(void) {
    const bool six = MDHCTPFETCHER_Trigger == 6;
    MDHCTPFETCHER_Trigger = 0;
    return six ? 1 : 0;
}
// Puts the outputs in their starting state, and any failure ends it at once. As the tables label
// them, the numbers are wedgemaster up, vacuum cups down, plate vacuum off, airjet off and
// slipsheet inner and outer cups down, followed by the ejector off.
u8 F_PrepareForFetch(void) {
    static const u16 order[] = {8, 1, 3, 7, 11, 13};
    for (u16 i : order)
        if (!MDHCTPFETCHER_Primitive(i)) return 0;
    if (!MDHCTPFETCHER_SlipsheetVacuumOff() || !MDHCTPFETCHER_Primitive(15)) return 0;
    if (!PL<MDHCTPFETCHER_PL_FLOAT_OFF>()) return 0;
    // Tries wants a plain function pointer. This lambda captures nothing, so it converts to one.
    static u8 (*const close)(void) = [] { return MDHCTPFETCHER_Primitive(21); };
    if (!Tries(close, 3)) return 0;
    if (Sim() || !MDHCTP_PointOn("SSR_SensorBinFull")) return 1;
    // Something lies on the rollers: compact it away and run them until it is gone.
    if (!Tries(F_CompactorOff, 3)) return 0;
    // When the start fails, the rollers are still told to stop, in case they did turn. The comma
    // expression returns 0 whatever that stop reports.
    if (!F_RollerTimer()) return F_RollerOff(), 0;
    if (!F_RollerWaitPrepare()) return 0;
    // The compactor was switched off for the roller run and is only switched on again once the
    // wait has succeeded.
    return Tries(F_CompactorOn, 3);
}
// Reads and clears the picker's flag, so one lifted plate gets one plate check. When nothing was
// lifted, the table jumps to its end.
u8 F_PlateLiftedTest(void) {
    const u8 lifted = MDHCTPPICKER_PlateLifted;
    MDHCTPPICKER_PlateLifted = 0;
    return lifted;
}
// Looks twice with a pause between, so a single missed reading does not condemn the pick. Either
// result updates RepickRequired, which steers the slipsheet grab later: 0 when the plate is there,
// 1 when it is not. Simulation leaves the flag alone.
u8 F_PlateAbove(void) {
    if (Sim()) return 1;
    for (u16 i = 0; i < 2; ++i) {
        if (MDHCTP_PointOn("FET_SensorPlate") || MDHCTP_PointBypassed("FET_SensorPlate")) return MDHCTPPICKER_RepickRequired = 0, 1;
        if (i == 0) NU_Sleep(30);
    }
    MDHCTPPICKER_RepickRequired = 1;
    // Drops the stored reading along with the failed pick; the fault raised below carries the bay
    // number, or 0 when there are no media arguments.
    MDHCTPPICKER_Reading = -1;
    const u8 bay = Args() != nullptr ? Args()->Bay : 0;
    MDHCORE_FaultSet(FP, ERR_ParamErrorCreate(45826, static_cast<unsigned>(bay)), 8);
    return 0;
}
u8 F_PlateOnFetcher(void) { return MDHCTPFETCHER_PlateOnFetcherVerify(); }
u8 F_PlatePresent(void) { return MDHCTPFETCHER_PlatePresentCheck(); }
// Disposal applies only when the fetcher holds a slipsheet and the machine has no dmpicker option.
// Several tables ask this again, so SlipsheetHeld has to keep its value until the last of them has
// run.
u8 F_DisposalRequired(void) { return MDHCTPFETCHER_SlipsheetHeld == 1 && !DmPicker() ? 1 : 0; }
// Chooses between two ways of working. With bit 0x10000 clear, the plate width is measured in a
// move of its own before the slipsheet is dropped; with it set, the measurement runs alongside the
// drop.
u8 F_MeasureBefore(void) { return (MDHCTP_Mh.hardware_config & 0x10000u) == 0 ? 1 : 0; }
// Raises the cups and checks that they hold the plate. If they do not, they are lowered again, so
// that a repeat of the row starts with a full stroke. The step fails whatever the lowering
// reports.
u8 F_GrabWithCups(void) {
    if (!MDHCTPFETCHER_Primitive(0)) return 0;
    if (MDHCTPFETCHER_Primitive(2)) return 1;
    MDHCTPFETCHER_Primitive(1);
    return 0;
}
// A store that refuses the word has recorded its fault: the step fails with it.
u8 F_MediaOn(void) { return MDHCTPUTIL_MediaOnFetcherSet(FP, 1); }
u8 F_MediaOff(void) { return MDHCTPUTIL_MediaOnFetcherSet(FP, 0); }
// Without media arguments, or with bay 0, there is no cassette bay to count down, and that is
// treated as success.
u8 F_PlateCountDec(void) {
    if (Args() == nullptr || Args()->Bay == 0) return 1;
    const u16 st = MDHCTPCASSETTE_BayStatusUpdate(Args()->Bay, 4);
    return st != 0 ? Fail(st, 9) : 1;
}
u8 F_RepickTest(void) { return MDHCTPPICKER_RepickRequired; }
// Sets the down drive and gives the vacuum drive a short pulse, up to twice, until primitive 9
// confirms that the wedge is down. Simulation goes straight to the primitive.
u8 F_WedgeDownPulse(void) {
    if (Sim()) return MDHCTPFETCHER_Primitive(9);
    Wr("FET_WedgeMasterDownDrive", 1);
    for (u16 attempt = 0; attempt < 2; ++attempt) {
        Wr("FET_VacDrive", 1);
        NU_Sleep(20);
        Wr("FET_VacDrive", 0);
        if (MDHCTPFETCHER_Primitive(9)) return 1;
    }
    return 0;
}
// Clears the held flag first, so it is 1 only if the vacuum really came up within three tries. On
// failure the vacuum is switched off and the flag stays 0, which makes later disposal checks skip
// the slipsheet work.
u8 F_SsHeld(void) {
    MDHCTPFETCHER_SlipsheetHeld = 0;
    if (Tries(MDHCTPFETCHER_SlipsheetVacuumOn, 3)) return MDHCTPFETCHER_SlipsheetHeld = 1, 1;
    MDHCTPFETCHER_SlipsheetVacuumOff();
    return 0;
}
u8 F_EjectorOn(void) { return MDHCTPFETCHER_Primitive(14); }
// Starts the ejector and lets timer 8 end it after 20 counts, about 1 second, while the sequence
// moves on.
u8 F_EjectorTimer(void) {
    if (!Tries(F_EjectorOn, 3)) return 0;
    if (!Sim()) MDHCTPUTIL_TimerStart(8, 20);
    return 1;
}
// Makes sure the plate is still on the fetcher before the carriage leaves with it. C0 is stamped
// after that check, so it marks the start of the move itself.
u8 F_DropOff1(void) {
    if (!F_PlateOnFetcher()) return 0;
    MDHCTPFETCHER_Stamp("C0");
    return MDHCTPFETCHER_MoveToAs("Fetcher move to slipsheet dropoff 1 position", MDHCTP_Mh.ss_drop_off_position[0], SsVelocity(), 300, 1);
}
u8 F_DropOff2(void) {
    if (!F_PlateOnFetcher()) return 0;
    MDHCTPFETCHER_Stamp("C0");
    return MDHCTPFETCHER_MoveToAs("Fetcher move to slipsheet dropoff 2 position", DropTwo(), SsVelocity(), 300, 1);
}
u8 F_StampA0(void) { return MDHCTPFETCHER_Stamp("A0"), 1; }
u8 F_StampA1(void) { return MDHCTPFETCHER_Stamp("A1"), 1; }
u8 F_StampD1(void) { return MDHCTPFETCHER_Stamp("D1"), 1; }
u8 F_UnloadClear(void) { return MDHCTPFETCHER_UnloadTableClearWait(Mainscan()); }
// A plate lost on the way is somewhere in the machine: the operator must take
// it out before anything moves again.
u8 F_PlateBefore(u16 fault) {
    if (Sim() || MDHCTPFETCHER_PlateOnFetcherVerify()) return 1;
    MDH_MediaRemovalWait = 1;
    MDHCORE_FlagSet(FP, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    return Fail(fault, 16);
}
u8 F_MoveSsSensor(void) {
    MDHCTPFETCHER_Stamp("E0");
    if (!F_PlateBefore(45824)) return 0;
    // The target depends on the plate length: a subscan of 800000 micrometres gives 800 + 1045 =
    // 1845 mm. MDHCTPFETCHER_PlateOnFetcherCheck uses the same sum to judge how far a plate had
    // got, so the two must stay equal.
    if (!MDHCTPFETCHER_MoveToAs("Fetcher move to slipsheet sensor position", Subscan() / 1000.0 + 1045.0, 600, 600, 1)) return 0;
    MDHCTPFETCHER_Stamp("C1");
    MDHCTPFETCHER_Stamp("D0");
    return 1;
}
// The plate must be confirmed first, for only then does the underside sensor say anything about a
// slipsheet beneath it. An active sensor that is not bypassed means one came along.
u8 F_NoSsUnder(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "No slipsheet under plate ( simulation )\n"), 1;
    if (!F_PlateOnFetcher()) return 0;
    if (MDHCTP_PointOn("LT_SensorSSUnderside") && !MDHCTP_PointBypassed("LT_SensorSSUnderside")) return Fail(45821, 8);
    return 1;
}
u8 F_TriggerCassDone(void) { return MDHCTPCASSETTE_CassetteTriggerSet(1), 1; }
u8 F_TrigCass(u32 value) {
    const u16 st = MDHCTPCASSETTE_CassetteTriggerSet(value);
    return st != 0 ? Fail(st, 15) : 1;
}
// On a normal machine the home plate sends trigger 1 and the away plate 2; on a mirrored machine
// they swap. Trigger 1 is also what the single fetch sends.
u8 F_TrigCassHome(void) { return F_TrigCass(MDHCTP_Opt.righttoleft ? 2 : 1); }
u8 F_TrigCassAway(void) { return F_TrigCass(MDHCTP_Opt.righttoleft ? 1 : 2); }
u8 F_HandoffComplete(void) { return MDHCORE_ControlMessageSend(FP, 5317); }
// Of a home and away pair only one fetch sends the handoff message: the home one normally, the
// away one on a mirrored machine. It is the same fetch that sends cassette trigger 1, so keep the
// four conditions in step.
u8 F_HandoffIfHome(void) { return MDHCTP_Opt.righttoleft ? 1 : F_HandoffComplete(); }
u8 F_HandoffIfAway(void) { return MDHCTP_Opt.righttoleft ? F_HandoffComplete() : 1; }
u8 F_StartNext(void) { return MDHCORE_ControlMessageSend(FP, 5316); }
u8 F_LoadTableIn(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Load table in ( simulation )\n"), 1;
    const bool s1 = MDHCTP_PointOn("LT_Sensor1TableClosed") || MDHCTP_PointBypassed("LT_Sensor1TableClosed");
    // The second sensor works the other way round from the first: it must be off when the table is
    // in. A bypassed sensor counts as good.
    const bool s2 = !MDHCTP_PointOn("LT_Sensor2TableClosed") || MDHCTP_PointBypassed("LT_Sensor2TableClosed");
    // The pullout lock follows the result, so it is also released when the table is not fully in.
    Wr("LT_PulloutLockDrive", s1 && s2 ? 1 : 0);
    return s1 && s2 ? 1 : Fail(40510, 15);
}
// Here, which is 0 for a single plate, 1 for home and 2 for away, and it indexes the text arrays
// unchecked, so no other value may be passed. The plate is verified before and after the move,
// with fault 45824 for a loss before it and 45825 for one during it.
u8 F_Handoff(u8 which) {
    if (!F_PlateBefore(45824)) return 0;
    double pos = 0;
    if (Args() == nullptr) return Fail(MDH_ERR_BAD_ARGUMENT, 15);
    if (!MDHCTPFETCHER_HandoffPositionGet(which, Args(), &pos)) return 0;
    static const char* const text[3] = {"Single handoff position %y\n", "Home handoff position %y\n", "Away handoff position %y\n"};
    VBS_Printf(MDH_VBS_EXPERT, text[which], MDHCTP_Y(pos));
    static const char* const label[3] = {"Fetcher move to plate handoff position (single plate)",
                                         "Fetcher move to plate handoff position (home plate)",
                                         "Fetcher move to plate handoff position (away plate)"};
    if (!MDHCTPFETCHER_MoveToAs(label[which], pos, 600, 600, 1)) return 0;
    MDHCTPFETCHER_Stamp("E1");
    return F_PlateBefore(45825);
}
u8 F_HandoffSingle(void) { return F_Handoff(0); }
u8 F_HandoffHome(void) { return F_Handoff(1); }
u8 F_HandoffAway(void) { return F_Handoff(2); }
// The opposite of the presence checks: one reading without a plate is enough, and the fault comes
// only after three readings that still see it. The last reading has no pause after it.
u8 F_NoPlateLeft(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "No plate on fetcher ( simulation )\n"), 1;
    for (u16 i = 0; i < 3; ++i) {
        if (!MDHCTP_PointOn("FET_SensorPlate")) return 1;
        if (i < 2) NU_Sleep(30);
    }
    return Fail(45816, 15);
}
// The limit is 1524 mm of mainscan. A wider plate makes the table skip the way back to home park
// and the start of the next sequence.
u8 F_RetracePossible(void) { return Mainscan() <= 1524000u ? 1 : 0; }
u8 F_BinLevelUpdate(void) {
    if (Sim()) return 1;
    // The bin level grows by the plate length in mm, so an 800000 micrometre plate adds 800.
    // F_RollerWait compares this level with the full level, so both are in the same unit.
    return MDHCTPUTIL_SSBinLevelSet(FP, MDHCTP_Mh.ss_bin_level + Subscan() / 1000);
}
// The wait is the one the door callback clears.
u8 F_DoorWait(void) {
    // Gives the wait one more chance after a short sleep and then returns 0 without a fault, which
    // sends the table to its plate check. Once the wait is cleared, abort faults count again and
    // the media is booked off the fetcher.
    if (MDH_MediaRemovalWait != 0) {
        NU_Sleep(100);
        if (MDH_MediaRemovalWait != 0) return 0;
    }
    MDHCORE_FlagSet(FP, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    return F_MediaOff();
}
// Declared early because the media removed table names it, while its body needs F_Init1 and the
// release tables, which come in between.
u8 F_TriggerCleanup(void);

// A row holds a label, a routine, the row to go to on 1, the row to go to on 0, and a count that
// is 0 on end rows and plain branches. Targets are counted from 0 within the table, so adding a
// row means renumbering them. Here everything is switched off and lowered before the carriage
// moves. Row 22, the roller wait, names row 21 on failure, so the rollers are started again before
// the next wait.
const MDH_SequenceStep F_Init1[] = {
    {"Fetcher Init: Stepper direction set", F_DirSet, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Stepper hardware Reset", F_HwReset, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Plate vacuum off", P<3>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Check for plate on fetcher", MDHCTPFETCHER_PlateOnFetcherCheck, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Slipsheet inner cup down", P<11>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Slipsheet outer cup down", P<13>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Slipsheet ejector off", P<15>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Fetcher airjet off", P<7>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Plenum airjet off", P<17>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Plate separator off", PL<MDHCTPFETCHER_PL_SEPARATOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Plate float off", PL<MDHCTPFETCHER_PL_FLOAT_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Plate float motor off", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Slipsheet mirror in", PL<MDHCTPFETCHER_PL_MIRROR_RETRACT>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: SSR roller off", P<19>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: SSR roller close", P<21>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Update SSR user interface lights", MDHCTPFETCHER_BinLightsUpdate, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Fetcher away", F_AwayOrHomePark, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Clear the unloadtable interference flag", F_InterClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Turn the slipsheet roller on (if required)", F_RollerTimer, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Wait for slipsheet to be removed and then turn the roller off", F_RollerWaitInit, MDH_NEXT, 21, 1},
    {"Fetcher Init: SSR compactor on", PL<MDHCTPFETCHER_PL_COMPACTOR_ON>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: SSR compactor off", PL<MDHCTPFETCHER_PL_COMPACTOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Init: Continue", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The zone and the cassette check come before the first move, since the carriage goes to home park
// from here. A good width window at row 5 jumps to row 9; otherwise rows 6 to 8 home and calibrate
// once more and verify again. The last move to home park comes after the final homing, so it uses
// the fresh zero.
const MDH_SequenceStep F_Init2[] = {
    {"Fetcher Init: Obtain control over the cassette interference zone", F_ZoneObtain, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Verify cassette safe", MDHCTPFETCHER_CassetteSafeVerify, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Move to home position", F_HomeParkInit, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Home", F_HomeJogOff, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Calibrate plate width measure window", MDHCTPFETCHER_WidthWindowCalibrate, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Verify calibration", MDHCTPFETCHER_WidthWindowVerify, 9, 6, 0},
    {"Fetcher Init: Home", F_HomeJogOff, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Calibrate plate width measure window", MDHCTPFETCHER_WidthWindowCalibrate, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Verify calibration", MDHCTPFETCHER_WidthWindowVerify, 9, 6, 1},
    {"Fetcher Init: Move to home park position", F_HomeParkSlowInit, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Set the SSR lights to the \"ok to open\" state", F_LightsOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: Release control over the cassette interference zone", F_ZoneReleaseInit, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Init: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// Row 1 goes to the preparation in row 2 when the trigger was right and to the end in row 3 when
// it was not.
const MDH_SequenceStep F_Prepare[] = {
    {"Fetcher Prepare: Wait for 'fetch prepare' trigger from picker", F_TriggerWait, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Prepare: Check for 'fetch prepare' trigger", F_TriggerCheck, 2, 3, 0},
    {"Fetcher Prepare: Prepare for fetch", F_PrepareForFetch, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Prepare: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The Plate Check from its slider engage move on, its rows counted from
// `at`: the check itself and the bay booking a refused store held up at
// Resume both go on with it.
#define PLATE_CHECK_ABOVE(at)                                                                                           \
    {"Fetcher Plate Check: Move to the slider engage position", F_MoveSlider, MDH_NEXT, MDH_NEXT, 1},                 \
        {"Fetcher Plate Check: Move to the home position", F_MoveHomeRecover, MDH_NEXT, MDH_NEXT, 1},                  \
        {"Fetcher Plate Check: Home (re-zero) the stepper", F_HomeStep, MDH_NEXT, MDH_NEXT, 1},                        \
        {"Fetcher Plate Check: Verify plate above fetcher", F_PlateAbove, (at) + 5, (at) + 4, 0},                      \
        {"Fetcher Plate Check: No Plate detected by fetcher, move back to the home park position", F_HomeParkMove,    \
         MDH_NEXT, MDH_NEXT, 1},                                                                                       \
        {"Fetcher Plate Check: End", nullptr, MDH_NEXT, MDH_NEXT, 0}
// Rows 0 and 2 jump to row 8, the end, when no plate was lifted or when the cassette check returns
// 0. The shared rows start at 3, so a plate seen in row 6 goes to 3 + 5 = 8, and a missing one to
// 3 + 4 = 7, which drives back to home park.
const MDH_SequenceStep F_PlateCheck[] = {
    {"Fetcher Plate Check: Check if required", F_PlateLiftedTest, MDH_NEXT, 8, 0},
    {"Fetcher Plate Check: Get slipsheet mirror sensor reading", MDHCTPFETCHER_SlipsheetReadingStep, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Plate Check: Check for no plate in cassette", MDHCTPFETCHER_NoPlateInCassetteCheck, MDH_NEXT, 8, 0},
    PLATE_CHECK_ABOVE(3),
};
// The two jumps to row 8 above are plain numbers; this stops the build when the table changes
// length and they would point elsewhere.
static_assert(sizeof(F_PlateCheck) / sizeof(F_PlateCheck[0]) == 9, "Plate Check has 9 rows");
// With the rows counted from 0, the plate test in row 3 goes to row 5 when the plate is seen and
// to row 4 when it is not.
const MDH_SequenceStep F_PlateCheckAbove[] = {PLATE_CHECK_ABOVE(0)};
#undef PLATE_CHECK_ABOVE

// Without a slipsheet to dispose of, row 0 skips the compactor and roller rows and goes straight
// to the pick move in row 3.
const MDH_SequenceStep F_Grab[] = {
    {"Fetcher Grab: Check if slipsheet disposal required", F_DisposalRequired, MDH_NEXT, 3, 0},
    {"Fetcher Grab: Verify SSR compactor off", PL<MDHCTPFETCHER_PL_COMPACTOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Grab: Start slipsheet rollers open", P<25>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Move to pick position", F_MovePickRecover, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The carriage is homed again before the pick move, so the grab starts from a fresh zero. The
// picker lets go only after the plate has been seen above the fetcher, and the plate push stays on
// until the fetcher's own cups hold it. The airjet comes on last, with the cups lowered.
const MDH_SequenceStep F_GrabPlate[] = {
    {"Fetcher Grab: Start compactor on", PL<MDHCTPFETCHER_PL_COMPACTOR_ON_NW>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Move to the home position", F_MoveHomeRecover, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Home (re-zero) the stepper", F_HomeStep, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Move to the pick position", F_MovePickRecover, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Verify plate above fetcher", F_PlateAbove, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Grab: Picker plate push on and pcups off", F_PushPcupsOff, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Turn on plate vacuum cups", P<22>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Grab plate with vacuum cups", F_GrabWithCups, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Grab: Plate push off", P<5>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Grab: Plate vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Grab: Fetcher airjet on", P<6>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Grab: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The media is booked on the fetcher and the bay counted down before the move, so the records are
// already right if the move fails. The airjet goes off while the carriage is still under way, as
// the wait for the position is a row of its own. The width is measured only after that wait.
const MDH_SequenceStep F_Measure[] = {
    {"Fetcher Measure: Verify plate on fetcher", F_PlateOnFetcher, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Measure: Set media on fetcher", F_MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Decrement cassette plate count", F_PlateCountDec, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Move to measure position", MDHCTPFETCHER_MeasureStart, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Measure: Fetcher airjet off", P<7>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Wait until measure position reached", MDHCTPFETCHER_MeasurePositionWait, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Measure plate width", MDHCTPFETCHER_PlateWidthMeasure, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Move to home park position", F_HomeParkSs, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Verify compactor on", PL<MDHCTPFETCHER_PL_COMPACTOR_ON>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: Start compactor off", PL<MDHCTPFETCHER_PL_COMPACTOR_OFF_NW>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Measure: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// Rows 3 to 6 run only after a failed pick and check for the plate again. Rows 8 and 9 end the
// table at row 47 for an empty cassette or one without a slipsheet. Then come four attempts, at
// rows 10, 20, 29 and 38: a good vacuum jumps to row 46, and a bad one switches the vacuum off and
// starts the next attempt. The fourth ends with F_SsHeld, which clears up by itself and goes to
// row 47 on failure. The targets must follow if an attempt is added or removed.
const MDH_SequenceStep F_SsGrab[] = {
    {"Fetcher SS Grab: Set the SSR lights to the \"not ok to open\" state", F_LightsNotOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Turn plenum float motor on", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_ON_NW>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Check for picker re-grab", F_RepickTest, MDH_NEXT, 7, 0},
    {"Fetcher SS Grab: Move to the slider engage position", F_MoveSlider, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Move to the home position", F_MoveHomeRecover, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Home (re-zero) the stepper", F_HomeStep, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Verify plate above fetcher", F_PlateAbove, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Get slipsheet mirror sensor reading", MDHCTPFETCHER_SlipsheetReadingStep, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Check for empty cassette", MDHCTPFETCHER_EmptyCassetteCheck, 47, 9, 0},
    {"Fetcher SS Grab: Check for a slipsheet in the cassette", MDHCTPFETCHER_SlipsheetInCassetteCheck, 10, 47, 0},
    {"Fetcher SS Grab: Move to the slipsheet grab position", F_MoveSsGrab, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Start compactor off", PL<MDHCTPFETCHER_PL_COMPACTOR_OFF_NW>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Turn slipsheet vacuum on", P<24>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster down", F_WedgeDownPulse, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Separate and float slipsheet", MDHCTPFETCHER_SeparateAndFloat, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Jog the slipsheet grab 1 distance", F_JogGrab1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Jog the slipsheet grab 2 distance", F_JogGrab2, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Verify slipsheet vacuum achieved", MDHCTPFETCHER_SlipsheetVacuumOn, 46, 19, 0},
    {"Fetcher SS Grab: Turn slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Move to the slipsheet grab position", F_MoveSsGrab, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Turn slipsheet vacuum on", P<24>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster down", F_WedgeDownPulse, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Separate and float slipsheet", MDHCTPFETCHER_SeparateAndFloat, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Jog the slipsheet grab 1 distance", F_JogGrab1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Jog the slipsheet grab 2 distance", F_JogGrab2, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Verify slipsheet vacuum achieved", MDHCTPFETCHER_SlipsheetVacuumOn, 46, 28, 0},
    {"Fetcher SS Grab: Turn slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Move to the slipsheet grab position", F_MoveSsGrab, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Turn slipsheet vacuum on", P<24>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster down", F_WedgeDownPulse, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Separate and float slipsheet", MDHCTPFETCHER_SeparateAndFloat, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Jog the slipsheet grab 1 distance", F_JogGrab1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Jog the slipsheet grab 2 distance", F_JogGrab2, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Verify slipsheet vacuum achieved", MDHCTPFETCHER_SlipsheetVacuumOn, 46, 37, 0},
    {"Fetcher SS Grab: Turn slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Move to the slipsheet grab position", F_MoveSsGrab, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Turn slipsheet vacuum on", P<24>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster down", F_WedgeDownPulse, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Separate and float slipsheet", MDHCTPFETCHER_SeparateAndFloat, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: Jog the slipsheet grab 1 distance", F_JogGrab1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Jog the slipsheet grab 2 distance", F_JogGrab2, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Grab: Verify slipsheet vacuum achieved", F_SsHeld, MDH_NEXT, 47, 0},
    {"Fetcher SS Grab: Slipsheet inner cup up", P<10>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Grab: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// Rows 3 to 7 seat the plate on the cups, with a second stroke if the first finds no vacuum. The
// plate is booked on the fetcher before the first carriage move. Without a slipsheet, rows 21 to
// 23 only drive to drop position 2 and measure if that was not done before. With one, row 24
// onwards lowers the wedge, jogs the drop distance and then releases the slipsheet. The rollers
// close and start only after vacuum off and ejector. Row 38 waits for a measurement started in row
// 23 or 28.
const MDH_SequenceStep F_SsDisposal[] = {
    {"Fetcher SS Disposal: Verify plate above fetcher", F_PlatePresent, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Plenum float on", PL<MDHCTPFETCHER_PL_FLOAT_ON>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Turn plate vacuum on", P<22>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Plate vacuum cups up", P<0>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Verify plate vacuum achieved", P<2>, 8, 5, 0},
    {"Fetcher SS Disposal: Plate vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Plate vacuum cups up", P<0>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Verify plate vacuum achieved", P<2>, MDH_NEXT, 5, 1},
    {"Fetcher SS Disposal: Plate vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Decrement cassette plate count", F_PlateCountDec, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Check if slipsheet disposal required", F_DisposalRequired, MDH_NEXT, 16, 0},
    {"Fetcher SS Disposal: Fetcher airjet on", P<6>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Plenum airjet on", P<16>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Fetcher airjet off (delayed)", F_AirOffDelayed, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Verify SSR rollers open", P<20>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Set media on fetcher", F_MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Check for measure before disposal", F_MeasureBefore, MDH_NEXT, 20, 0},
    {"Fetcher SS Disposal: Move to measure position", MDHCTPFETCHER_MeasureMove, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Measure plate width", MDHCTPFETCHER_PlateWidthMeasure, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Check if slipsheet disposal required", F_DisposalRequired, 24, 21, 0},
    {"Fetcher SS Disposal: Move to slipsheet drop off position", F_DropOff2, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Check for measure before disposal", F_MeasureBefore, 39, 23, 0},
    {"Fetcher SS Disposal: Measure plate width", MDHCTPFETCHER_PlateWidthMeasureStart, 38, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Move to slipsheet drop off position", F_DropOff1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Slipsheet wedgemaster down", P<9>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Jog the slipsheet drop distance", F_JogDrop, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Check for measure before disposal", F_MeasureBefore, 29, 28, 0},
    {"Fetcher SS Disposal: Measure plate width while disposing", MDHCTPFETCHER_PlateWidthMeasureStart, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Plenum airjet off", P<17>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Slipsheet inner cup down", P<11>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Slipsheet outer cup down", P<13>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Slipsheet ejector on", F_EjectorTimer, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: SSR roller closed", P<21>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: SSR rollers on", F_DisposalRollers, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Slipsheet wedgemaster up", P<8>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher SS Disposal: Check for measure before disposal", F_MeasureBefore, 39, 38, 0},
    {"Fetcher SS Disposal: Wait for plate width measure to complete", MDHCTPFETCHER_PlateWidthMeasureWait, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: Disposed", F_StampD1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher SS Disposal: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The unload table must be clear and the interference flag set before the carriage sets off. The
// slipsheet check sits at the sensor position, ahead of the load table. The cassette zone is
// released only after that check, when the carriage has left the cassette, and the cassette
// trigger follows the release. The load table is verified just before the handoff move. Vacuum
// stays on here; F_VacuumOff lets the plate go.
const MDH_SequenceStep F_FetchSingle[] = {
    {"Fetcher Fetch: Verify unload table clear", F_UnloadClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set the unload table interference flag", F_InterSet, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set media on fetcher", F_MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Move to slipsheet sensor position", F_MoveSsSensor, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Check for slipsheet under plate", F_NoSsUnder, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Plate float off", PL<MDHCTPFETCHER_PL_FLOAT_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Check if slipsheet disposal required", F_DisposalRequired, MDH_NEXT, 8, 0},
    {"Fetcher Fetch: SSR rollers on", F_RollerTimer, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Release control over the cassette interference zone", F_ZoneRelease, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Trigger cassette done", F_TriggerCassDone, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Handoff complete", F_HandoffComplete, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Verify load table fully in", F_LoadTableIn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Move to handoff position", F_HandoffSingle, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set the SSR lights to the \"ok to open\" state", F_LightsOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Plate float motor off", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF_NON_DM>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Inner cup up", P<10>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Outer cup up", P<12>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Continue", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// Differs from the single fetch only in rows 9, 10 and 12: the cassette trigger, the handoff
// message and the handoff position are those of the home plate. Changes to the common rows belong
// in all three fetch tables.
const MDH_SequenceStep F_FetchHome[] = {
    {"Fetcher Fetch: Verify unload table clear", F_UnloadClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set the unload table interference flag", F_InterSet, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set media on fetcher", F_MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Move to slipsheet sensor position", F_MoveSsSensor, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Check for slipsheet under plate", F_NoSsUnder, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Plate float off", PL<MDHCTPFETCHER_PL_FLOAT_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Check if slipsheet disposal required", F_DisposalRequired, MDH_NEXT, 8, 0},
    {"Fetcher Fetch: SSR rollers on", F_RollerTimer, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Release control over the cassette interference zone", F_ZoneRelease, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Trigger cassette", F_TrigCassHome, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Handoff complete (if appropriate)", F_HandoffIfHome, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Verify load table fully in", F_LoadTableIn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Move to handoff position", F_HandoffHome, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set the SSR lights to the \"ok to open\" state", F_LightsOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Plate float motor off", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF_NON_DM>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Inner cup up", P<10>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Outer cup up", P<12>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Continue", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The away counterpart of F_FetchHome, with the same row order and the same jump from row 6 to row
// 8 when there is no slipsheet to dispose of.
const MDH_SequenceStep F_FetchAway[] = {
    {"Fetcher Fetch: Verify unload table clear", F_UnloadClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set the unload table interference flag", F_InterSet, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set media on fetcher", F_MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Move to slipsheet sensor position", F_MoveSsSensor, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Check for slipsheet under plate", F_NoSsUnder, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Plate float off", PL<MDHCTPFETCHER_PL_FLOAT_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Check if slipsheet disposal required", F_DisposalRequired, MDH_NEXT, 8, 0},
    {"Fetcher Fetch: SSR rollers on", F_RollerTimer, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Release control over the cassette interference zone", F_ZoneRelease, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Trigger cassette", F_TrigCassAway, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Handoff complete (if appropriate)", F_HandoffIfAway, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Verify load table fully in", F_LoadTableIn, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Move to handoff position", F_HandoffAway, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set the SSR lights to the \"ok to open\" state", F_LightsOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Plate float motor off", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF_NON_DM>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Inner cup up", P<10>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Outer cup up", P<12>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Continue", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The plate is let go and the cups lowered before the carriage jogs away, or it would drag the
// plate along. Only after the sensor shows the fetcher empty are the interference flag cleared and
// the media booked off.
const MDH_SequenceStep F_VacuumOff[] = {
    {"Fetcher Fetch: Plate vacuum off", P<3>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Plate vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Jog out from under the plate", F_JogAway, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Verify the plate is no longer on the fetcher", F_NoPlateLeft, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Clear the unload table interference flag", F_InterClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Set media NOT on fetcher", F_MediaOff, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Continue", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// A plate over the mainscan limit goes from row 0 to row 4, so the carriage stays where it is and
// the next sequence is not started here. Without a slipsheet, row 6 goes to row 10 and leaves the
// bin level and lights as they are.
const MDH_SequenceStep F_RetraceCheck[] = {
    {"Fetcher Fetch: Check if it is possible to retrace the fetcher", F_RetracePossible, 1, 4, 0},
    {"Fetcher Fetch: Move to the home park position", F_HomeParkSearch, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Start next sequence", F_StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Prepare for next plate", F_StampA0, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Slipsheet Inner cup down", P<11>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Slipsheet Outer cup down", P<13>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Fetch: Check if slipsheet disposal required", F_DisposalRequired, MDH_NEXT, 10, 0},
    {"Fetcher Fetch: Update SSR bin level", F_BinLevelUpdate, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Update SSR user interface lights", MDHCTPFETCHER_BinLightsUpdate, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Compactor off (if required)", PL<MDHCTPFETCHER_PL_COMPACTOR_OFF_DM>, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: Ready for next plate", F_StampA1, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Fetch: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The interference flag is cleared only once the carriage has reached home park; until then it may
// still be in the way of the unload table.
const MDH_SequenceStep F_Retrace[] = {
    {"Fetcher Retrace: Move to the home park position", F_HomeParkSearch, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Retrace: Clear the unload table interference flag", F_InterClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Retrace: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// The plate check comes first and, if media is still booked on the fetcher, fails before anything
// lets go. All outputs are then switched off before the zone is obtained and the carriage moves.
// As in F_Init1, the roller wait in row 23 names the roller start in row 22 as its failure target.
const MDH_SequenceStep F_ReleasePlain[] = {
    {"Fetcher Release: Check for plate on fetcher", MDHCTPFETCHER_PlateOnFetcherCheck, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Separator off", PL<MDHCTPFETCHER_PL_SEPARATOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate float off", PL<MDHCTPFETCHER_PL_FLOAT_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate float motor off", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet mirror in", PL<MDHCTPFETCHER_PL_MIRROR_RETRACT>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate vacuum off", P<3>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Start slipsheet wedgemaster up", P<23>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet inner cup down", P<11>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet outer cup down", P<13>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet ejector Off", P<15>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Fetcher airjet off", P<7>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plenum airjet off", P<17>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: SSR roller off", P<19>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: SSR roller close", P<21>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Obtain control over the cassette interference zone", F_ZoneObtain, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Verify cassette safe", MDHCTPFETCHER_CassetteSafeVerify, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Fetcher move to home park position", F_HomeParkInit, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Fetcher home", F_HomeJogOff, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Fetcher move to home park position", F_HomeParkSlowInit, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Release control over the cassette interference zone", F_ZoneRelease, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Turn the slipsheet roller on (if required)", F_RollerTimer, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Wait for slipsheet to be removed and then turn the roller off", F_RollerWaitRelease, MDH_NEXT, 22, 1},
    {"Fetcher Release: SSR compactor on", PL<MDHCTPFETCHER_PL_COMPACTOR_ON>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: SSR compactor off", PL<MDHCTPFETCHER_PL_COMPACTOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Set the SSR lights to the \"ok to open\" state", F_LightsOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Clear the unloadtable interference flag", F_InterClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// Used with the dmpicker option. It adds the plate push off and replaces the zone, homing, roller
// and compactor rows by one run to away or home park, which sets the position from whichever
// sensor it meets.
const MDH_SequenceStep F_ReleaseDm[] = {
    {"Fetcher Release: Check for plate on fetcher", MDHCTPFETCHER_PlateOnFetcherCheck, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Separator off", PL<MDHCTPFETCHER_PL_SEPARATOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate push off", P<5>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate float off", PL<MDHCTPFETCHER_PL_FLOAT_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate float motor off", PL<MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet mirror in", PL<MDHCTPFETCHER_PL_MIRROR_RETRACT>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plate vacuum off", P<3>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Vacuum cups down", P<1>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Start slipsheet wedgemaster up", P<23>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet inner cup down", P<11>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet outer cup down", P<13>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet vacuum off", MDHCTPFETCHER_SlipsheetVacuumOff, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Slipsheet ejector Off", P<15>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Fetcher airjet off", P<7>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Plenum airjet off", P<17>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: SSR roller off", P<19>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: SSR roller close", P<21>, MDH_NEXT, MDH_NEXT, 3},
    {"Fetcher Release: Fetcher away", F_AwayOrHomePark, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Set the SSR lights to the \"ok to open\" state", F_LightsOk, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: Clear the unloadtable interference flag", F_InterClear, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Release: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};

// With the wait cleared, row 0 goes straight to the cleanup in row 2. If it still stands, row 1
// looks at the media booked on the fetcher: when there is some it raises the fault and the wait
// again, and when there is none the cleanup follows.
const MDH_SequenceStep F_MediaRemoved[] = {
    {"Fetcher Media Removed: Verify door(s) opened", F_DoorWait, 2, 1, 0},
    {"Fetcher Media Removed: Check for plate on fetcher", MDHCTPFETCHER_PlateOnFetcherCheck, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Media Removed: Trigger cleanup", F_TriggerCleanup, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher Media Removed: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};


// The negative distance moves the carriage 2 mm back towards home.
u8 F_JogPinch(void) { return MDHCTPFETCHER_JogAs("Fetcher jog the slipsheet pinch distance", -2.0, 75, 300, 1); }
u8 F_AwayPark(void) {
    const double park = MDHCTP_Mh.fetcher_away_park_pos;
    if (!MDHCTPFETCHER_MoveToAs("Fetcher move to away park position (release only)", park, 300, 600, 1)) {
        // Fault 40277 means that the away sensor stopped the carriage just beyond the park
        // position. It is declared to stand 10 mm past park, and the move is repeated once from
        // there. Any other fault ends the step.
        if (F_FaultCode() != 40277) return 0;
        NU_Sleep(50);
        if (!Declare(park + 10.0) || !MDHCTPFETCHER_MoveToAs("Fetcher move to away park position (release only)", park, 300, 600, 1)) return 0;
    }
    NU_Sleep(10);
    if (Sim() || MDHCTP_PointOn("FET_SensorSafeAway")) return 1;
    if (!MDHCTPFETCHER_MicrostepBoost()) return 0;
    // Searches 25 mm towards home first and then 100 mm the other way, the second only when the
    // first ended with 40261. The microstep setting is restored after either result.
    u8 ok = MDHCTPFETCHER_AwayParkSearch(-25.0);
    if (!ok && F_FaultCode() == 40261) {
        NU_Sleep(20);
        ok = MDHCTPFETCHER_AwayParkSearch(100.0);
    }
    if (!MDHCTPFETCHER_MicrostepRestore()) ok = 0;
    // The sensor has now shown where away park really is, so the stepper position is set to match
    // it.
    return ok && Declare(park);
}
u8 F_DropOff1Move(void) { return MDHCTPFETCHER_MoveToAs("Fetcher move to slipsheet dropoff 1 position", MDHCTP_Mh.ss_drop_off_position[0], SsVelocity(), 300, 1); }
// Builds a table that runs one routine and ends. The end row gives only its label; the other
// members are zeroed by the initialiser, so its routine is null as in the other end rows.
#define F_ONE(NAME, ROUTINE) \
    const MDH_SequenceStep NAME[] = {{"Fetcher: Run", ROUTINE, MDH_NEXT, MDH_NEXT, 1}, {"Fetcher: End"}};
// The number in each name is the sequence code under which MDHCTPFETCHER_TableFor returns the
// table.
F_ONE(F_M12852, F_JogGrab1)
F_ONE(F_M12853, F_JogGrab2)
F_ONE(F_M12854, F_JogPinch)
F_ONE(F_M12855, F_JogDrop)
F_ONE(F_M12857, F_MoveHomeRecover)
F_ONE(F_M12858, F_MovePickRecover)
F_ONE(F_M12859, F_HandoffSingle)
F_ONE(F_M12860, F_HandoffHome)
F_ONE(F_M12861, F_HandoffAway)
F_ONE(F_M12862, F_HomeParkSearch)
F_ONE(F_M12863, F_AwayPark)
F_ONE(F_M12864, F_MoveSsGrab)
F_ONE(F_M12865, F_DropOff1Move)
#undef F_ONE

u8 F_TriggerCleanup(void) {
    // Cancels the running task and queues what comes next: the release table when the fetcher was
    // initialised, the first init table when it was not. It returns 0 without recording a fault,
    // so the sequence it was called from does not count this step as done.
    MDHCORE_FlagSet(FP, MDHFRDEF_TASK_CANCELLED, 1);
    MDHCORE_PendingSequenceSet(FP, MDHCORE_FlagCheck(FP, MDHFRDEF_TASK_INITIALIZED) ? MDHCTPFETCHER_ReleaseTable() : F_Init1);
    return 0;
}

}  // namespace

// Looks at the plate sensor twice with a pause between, and one good reading is enough. Unlike
// F_PlateAbove it leaves the repick flag alone.
u8 MDHCTPFETCHER_PlatePresentCheck(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Plate on fetcher ( simulation )\n"), 1;
    for (u16 i = 0; i < 2; ++i) {
        if (MDHCTP_PointOn("FET_SensorPlate") || MDHCTP_PointBypassed("FET_SensorPlate")) return 1;
        if (i == 0) NU_Sleep(30);
    }
    return Fail(45817, 8);
}

u8 MDHCTPFETCHER_PlateOnFetcherVerify(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Plate on fetcher ( simulation )\n"), 1;
    // With the plate vacuum off there is no seal to test, so only the plate sensor can answer.
    // With it on, the vacuum sensor decides, and the plate sensor is asked only when the seal is
    // missing.
    if (!MDHCTP_PointOn("FET_VacDrive")) return MDHCTPFETCHER_PlatePresentCheck();
    if (MDHCTP_PointOn("FET_SensorPVAC") || MDHCTP_PointBypassed("FET_SensorPVAC")) return 1;
    if (!MDHCTP_PointOn("FET_SensorPlate") && !MDHCTP_PointBypassed("FET_SensorPlate")) return Fail(45817, 8);
    // The plate is there but the cups lost their seal: seat them again and look once more.
    Wr("FET_PVacDrive", 1);
    NU_Sleep(20);
    Wr("FET_PVacDrive", 0);
    NU_Sleep(20);
    // Fault 45818 means that the plate is there but does not hold, while 45817 above means that no
    // plate was seen.
    return MDHCTP_PointOn("FET_SensorPVAC") || MDHCTP_PointBypassed("FET_SensorPVAC") ? 1 : Fail(45818, 9);
}

u8 MDHCTPFETCHER_PlateOnFetcherCheck(void) {
    if (Sim()) return 1;
    // Goes by the stored record and not by the sensor, so it still knows of a plate after a
    // restart. With nothing on record, abort faults are allowed again and the step passes.
    if (MDHCTP_Mh.media_on_fetcher == 0) {
        MDHCORE_FlagSet(FP, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
        return 1;
    }
    double pos = 0;
    if (!Position(&pos)) return 0;
    // A plate seen beyond the slipsheet sensor position counts as stuck: for a subscan of 800000
    // micrometres that is any position above 1845 mm. It only selects the fault; both cases need
    // the media to be taken out. A position that cannot be read has already failed the step.
    const bool stuck = MDHCTP_PointOn("FET_SensorPlate") && pos > Subscan() / 1000.0 + 1045.0;
    MDH_MediaRemovalWait = 1;
    MDHCORE_FlagSet(FP, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    return Fail(stuck ? 45829 : 45823, 16);
}

// Picks the release for the picker type; F_TriggerCleanup queues the result. It has no sequence
// code in MDHCTPFETCHER_TableFor, and neither have the two tables below.
const MDH_SequenceStep* MDHCTPFETCHER_ReleaseTable(void) { return MDHCTP_Opt.dmpicker != 0 ? F_ReleaseDm : F_ReleasePlain; }
const MDH_SequenceStep* MDHCTPFETCHER_MediaRemovedTable(void) { return F_MediaRemoved; }
const MDH_SequenceStep* MDHCTPFETCHER_PlateCheckAboveTable(void) { return F_PlateCheckAbove; }

// Returns null for an unknown code, so the caller has to test the result. A new sequence needs its
// case here, or it cannot be reached by code.
const MDH_SequenceStep* MDHCTPFETCHER_TableFor(u16 code) {
    switch (code) {
        case 12801: return F_Init1;
        case 12802: return F_Init2;
        case 12803: return F_Prepare;
        case 12804: return F_PlateCheck;
        case 12805: return F_Grab;
        case 12868: return F_GrabPlate;
        case 12869: return F_Measure;
        case 12806: return F_SsGrab;
        case 12807: return F_SsDisposal;
        case 12808: return F_FetchSingle;
        case 12809: return F_FetchHome;
        case 12810: return F_FetchAway;
        case 12811: return F_VacuumOff;
        case 12812: return F_RetraceCheck;
        case 12813: return F_Retrace;
        case 12852: return F_M12852;
        case 12853: return F_M12853;
        case 12854: return F_M12854;
        case 12855: return F_M12855;
        case 12857: return F_M12857;
        case 12858: return F_M12858;
        case 12859: return F_M12859;
        case 12860: return F_M12860;
        case 12861: return F_M12861;
        case 12862: return F_M12862;
        case 12863: return F_M12863;
        case 12864: return F_M12864;
        case 12865: return F_M12865;
        default: return nullptr;
    }
}

// Registers the multi-step tables under readable names, among them the ones that have no sequence
// code. The one-step F_M tables are not registered.
void MDHCTPFETCHER_TablesRegister(void) {
    static const struct {
        const char* name;
        const MDH_SequenceStep* table;
    } tables[] = {
        {"Fetcher Init 1", F_Init1},        {"Fetcher Init 2", F_Init2},          {"Fetcher Prepare", F_Prepare},
        {"Fetcher Plate Check", F_PlateCheck}, {"Fetcher Plate Check (above)", F_PlateCheckAbove}, {"Fetcher Grab", F_Grab},          {"Fetcher Grab plate", F_GrabPlate},
        {"Fetcher Measure", F_Measure},     {"Fetcher SS Grab", F_SsGrab},        {"Fetcher SS Disposal", F_SsDisposal},
        {"Fetcher Fetch", F_FetchSingle},   {"Fetcher Fetch home", F_FetchHome},  {"Fetcher Fetch away", F_FetchAway},
        {"Fetcher Vacuum Off", F_VacuumOff}, {"Fetcher Retrace Check", F_RetraceCheck}, {"Fetcher Retrace", F_Retrace},
        {"Fetcher Release", F_ReleasePlain}, {"Fetcher Release DM", F_ReleaseDm}, {"Fetcher Media Removed", F_MediaRemoved},
    };
    for (const auto& t : tables) MDHCORE_TableRegister(t.name, t.table);
}

// Where the carriage stands after a restart is unknown: run away until the
// home park sensor is met (then it is at home park) or the away sensor stops
// it (then it is just beyond away park).
u8 MDHCTPFETCHER_AwayOrHomePark(void) {
    if (!Line("Fetcher away or home park")) return 0;
    if (Sim()) return VBS_Printf(MDH_VBS_DEBUG, "Fetcher away or home park ( simulation )\n"), 1;
    if (!MDHCTPFETCHER_AccessPanelCheck()) return 0;
    // Already on the home park sensor: the position is declared without any move.
    if (MDHCTP_PointOn("FET_SensorSafeHome")) return Declare(HomePark());
    // Goes 1000 mm further than the away park position, so that one of the sensors ends the run
    // wherever it started. With away park at 3000 the distance is 4000.
    const double distance = MDHCTP_Mh.fetcher_away_park_pos + 1000.0;
    VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    if (MDHCTPFETCHER_SensorMove(0, distance, 150, 300, MDHCTP_Point("FET_SensorSafeHome"))) return Declare(HomePark());
    // Here fault 40277 is an expected way to end: the away sensor stopped the run, so the carriage
    // is declared 10 mm beyond away park, as in F_AwayPark. Any other fault leaves the position
    // unknown and fails the step.
    if (F_FaultCode() == 40277) return Declare(MDHCTP_Mh.fetcher_away_park_pos + 10.0);
    return 0;
}
