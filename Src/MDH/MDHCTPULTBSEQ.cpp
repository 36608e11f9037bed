// The unload table's sequences: Init, Release, Media Removed and the unload
// sequences (start, set media, hand-off, hand-off to the centre, centre
// cups), with the steps only they use and the choice of the cups that hold
// a plate.
#include <cstring>

#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Media/MDH/MDHPRIV.h"

namespace {
// Builds the unload table's motion from small step routines that take no arguments and return
// nonzero for success, strung together in constant tables. A command code selects a table, and the
// sequencer walks its rows, choosing the next row from each routine's result. The tables share the
// job's media arguments, which decide the cups, the punching and the rotation, and the flags that
// record where the plate is. An unload is split over several commands: start, set media, then a
// hand-off, with the centre variant needing the centre cups sequence after it.
constexpr u16 P = MDH_UNLOADTABLE;
// Read afresh on each call and possibly null, so callers test the pointer before using the job's
// data.
const MDS_MediaArguments* Args() { return MDH_Processors[P].media_arguments; }
}  // namespace

// ---- Cups ------------------------------------------------------------------------------------

u8 MDHCTPUNLOADTB_CupGroupFor(u8 stacks, u8 dual_option, u8 pins_ok, u8 a, u8 b) {
    // More than one stack takes group 3, left and right together, without looking at the pins. A
    // single stack leaves group 0 only with the dual plate option and a valid pin pair.
    if (stacks != 1) return 3;
    if (dual_option == 0 || pins_ok == 0) return 0;
    // Pair order matters: a=1, b=4 gives the left group 1, while a=4, b=1 matches nothing and
    // falls through to 0.
    if ((a == 1 && b == 3) || (a == 2 && b == 3) || (a == 1 && b == 4)) return 1;
    if (a == 4 && (b == 5 || b == 6)) return 2;
    return 0;
}

// The group is worked out anew at each cup step and not stored, so the media arguments must stay
// the same from gripping a plate to letting it go, or different cups would be released than were
// gripped.
u8 MDHCTPUNLOADTB_PlateCupGroup(void) {
    const MDS_MediaArguments* a = Args();
    if (a == nullptr) return 0;
    u8 pa = 0, pb = 0, ok = 0;
    if (a->MediaStacks == 1 && MDHCTP_Opt.dual_plate != 0) {
        // The pin lookup reports success as 0, hence the inversion. It is skipped when the stack
        // count or the missing option already settles the group.
        ok = MDHCTP_RegistrationPins(*a, 1, 1, &pa, &pb) == 0 ? 1 : 0;
    }
    return MDHCTPUNLOADTB_CupGroupFor(a->MediaStacks, MDHCTP_Opt.dual_plate, ok, pa, pb);
}

namespace {

// Turns a fixed actuator code into a plain function, since a table row holds a function pointer
// and has no place for an argument.
template <u16 W>
u8 A(void) {
    return MDHCTPUNLOADTB_Actuate(W);
}
// Actions: 0 up, 1 down, 2 start vacuum without waiting, 3 vacuum on and verified, 4 vacuum off.
// They act on the plate's own group, unlike the fixed cup codes given to A.
template <u8 Action>
u8 Cups(void) {
    return MDHCTPUNLOADTB_CupStep(MDHCTPUNLOADTB_PlateCupGroup(), Action);
}
// Makes up to three tries itself and succeeds at the first that works. Both stamps are written
// once per call, before the tries, so a hand-off that reacquires the plate records them more than
// once.
u8 CupsVacOff(void) {
    MDHCTPUNLOADTB_Stamp("E1");
    MDHCTPUNLOADTB_Stamp("F0");
    const u8 g = MDHCTPUNLOADTB_PlateCupGroup();
    for (u16 i = 0; i < 3; ++i)
        if (MDHCTPUNLOADTB_CupStep(g, 4)) return 1;
    return 0;
}
// Retries a single actuator inside a larger step, so that a failed valve does not repeat the
// homing done before it.
u8 Tries3(u16 which) {
    for (u16 i = 0; i < 3; ++i)
        if (MDHCTPUNLOADTB_Actuate(which)) return 1;
    return 0;
}
// A full regrip: release, lower, start the vacuum, raise, verify. The vacuum is started before the
// cups rise so that they can seal on contact; the first failure ends the attempt.
u8 RetryVacOn(void) {
    return CupsVacOff() && Cups<1>() && Cups<2>() && Cups<0>() && Cups<3>();
}

u8 HwReset(void) { return MDHCTPUNLOADTB_HwReset(); }
u8 HomeStep(void) { return MDHCTPUNLOADTB_HomeStep(); }
u8 MoveHome(void) { return MDHCTPUNLOADTB_MoveHomeStep(); }
u8 MoveRotate(void) { return MDHCTPUNLOADTB_MoveRotateStep(); }
u8 Deflector(void) { return MDHCTPUNLOADTB_DeflectorCheck(); }
u8 Untilt(void) { return MDHCTPUNLOADTB_Untilt(); }
// Only starts the tilt, so other steps can run meanwhile. A later row must call Tilt to verify
// that the table has arrived.
u8 TiltNoWait(void) { return MDHCTPUNLOADTB_TiltNoWait(); }
u8 Tilt(void) { return MDHCTPUNLOADTB_Tilt(); }
// Init sends this once the table is untilted but before cups and homing, so its receiver need not
// wait for the rest of Init.
u8 StartNext(void) { return MDHCORE_ControlMessageSend(P, 5316); }
u8 HandoffComplete(void) { return MDHCORE_ControlMessageSend(P, 5317); }
// Set before the in-engine flag is cleared: a stop between the two rows leaves the plate recorded
// in both places rather than in neither.
u8 MediaOn(void) { return MDHCTPUTIL_MediaOnUnloadTableSet(P, 1); }
u8 NotInEngine(void) { return MDHCTPUTIL_MediaInEngineSet(P, 0); }

// Relies on the recorded flag, not on a sensor. Simulation passes at once and leaves the flags
// untouched.
u8 PlateCheck(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    if (MDHCTP_Mh.media_on_unload_table == 1) {
        // The wait mark and the ignore flag are set before the fault is raised, so both already
        // stand when the fault takes effect. DoorOpened reads the mark later.
        MDH_MediaRemovalWait = 1;
        MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCORE_FaultSet(P, 40824, 16);
        return 0;
    }
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    return 1;
}
// A wait mark still at 1 after the sleep means the door was not opened, and the result 0 leads to
// the plate check. Otherwise the plate counts as taken out and its record is cleared.
u8 DoorOpened(void) {
    if (MDH_MediaRemovalWait == 1) {
        NU_Sleep(100);
        if (MDH_MediaRemovalWait == 1) return 0;
    }
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    return MDHCTPUTIL_MediaOnUnloadTableSet(P, 0);
}
u8 TriggerCleanup(void);
u8 PrepareRelease(void) {
    STA_TimerCancel(705);
    STA_TimerCancel(706);
    return 1;
}
u8 PunchOption(void) { return MDHCTP_Opt.punch != 0 ? 1 : 0; }
u8 PunchingRequired(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Check if punching required") == 0) return 0;
    // The punch must be fitted and the job must name a punch group; an empty group name or missing
    // arguments mean no punching.
    const MDS_MediaArguments* a = Args();
    return MDHCTP_Opt.punch != 0 && a != nullptr && a->PunchGroup[0] != 0 ? 1 : 0;
}
u8 RotateRequired(void) {
    MDHCTPENGINE_StepTextPrint("Check if rotation required");
    const MDS_MediaArguments* a = Args();
    return a != nullptr && a->Rotate == 1 ? 1 : 0;
}
// Vacuum goes off before the cups are lowered, and they are lowered before unrotating. Centre,
// left and right cups are all reset, whichever group the coming plate will use.
u8 PrepareUnload(void) {
    return MDHCTPUNLOADTB_HomeStep() && MDHCTPUNLOADTB_DeflectorCheck() && Tries3(MDHCTPUNLOADTB_CC_VACOFF) &&
           Tries3(MDHCTPUNLOADTB_LR_BASE + 4) && MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_DOWN) &&
           MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_LR_BASE + 1) && MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_UNROTATE);
}
// Lets go of the plate, moves the table beneath it and grips it again nearer its middle. The table
// must stand at the rough rotate position with the plate carried there from the grab position,
// because the target is computed from that travel.
u8 Reacquire(void) {
    if (!CupsVacOff() || !Cups<1>()) return 0;
    const MDS_MediaArguments* a = Args();
    const double mainscan = a != nullptr ? a->MainScanUm / 1000.0 : 0;
    // The 5 and 337 are the grab and rough rotate positions, so 332 mm of travel is added to half
    // the plate width less the drum constant. A plate of 800000 um without the large drum gives
    // 400 - 433.6 - 5 + 337 = 298.4 mm; with it, 283.6 mm.
    const double k = MDHCTP_Opt.largedrum != 0 ? 448.4 : 433.6;
    if (!MDHCTPUNLOADTB_MoveTo("Unload table move to position", mainscan / 2 - k - 5 + 337, 400, 1000, 1, 1)) return 0;
    if (!Cups<2>() || !Cups<0>()) return 0;
    // Only a failed vacuum check earns the two full regrips; a failure to start the vacuum or
    // raise the cups has already ended the step.
    if (Cups<3>()) return 1;
    for (u16 i = 0; i < 2; ++i)
        if (RetryVacOn()) return 1;
    return 0;
}
u8 TiltJog(void) {
    MDHCTPUNLOADTB_Stamp("C0");
    // The result is kept so that the closing stamp is written even when the jog fails.
    const u8 ok = MDHCTPUNLOADTB_TiltDistanceJog(1);
    MDHCTPUNLOADTB_Stamp("C1");
    return ok;
}
// This 5 and the 337 of RotateRough also appear in Reacquire's formula; change them together.
u8 GrabMove(void) { return MDHCTPUNLOADTB_MoveTo("Unload table move to plate grab position", 5, 400, 1000, 1, 1); }
u8 RotateRough(void) { return MDHCTPUNLOADTB_MoveTo("Unload table move to rotate position", 337, 400, 1000, 1, 1); }
u8 PunchClear(void) { return MDHCTPUNLOADTB_MoveTo("Unload table move to punch clear position", 320, 400, 1000, 1, 1); }
u8 EjectMove(void) {
    MDHCTPUNLOADTB_Stamp("D1");
    MDHCTPUNLOADTB_Stamp("E0");
    return MDHCTPUNLOADTB_MoveEject(1, 0);
}
u8 PHwReset(void) { return MDHCTPUNLOADTB_PunchHwReset(); }
u8 PMech(void) { return MDHCTPUNLOADTB_PunchMechanismCheck(); }
u8 PHome(void) { return MDHCTPUNLOADTB_PunchHomeStep(); }
u8 PExercise(void) { return MDHCTPUNLOADTB_PunchRegBarExercise(); }
u8 PDebrisRun(void) { return MDHCTPUNLOADTB_PunchDebris(4); }

// A row holds text, routine, next row on success, next row on failure, and a count that is 0 where
// failure selects a branch. Row numbers start at 0, so inserting or removing a row means
// correcting the fixed targets that point past it.
constexpr s16 N = MDH_NEXT;
using U = u16;

// The plate check comes before the cup rows, so vacuum is not dropped under a recorded plate.
// Without a punch, row 13 jumps to 24, the end.
const MDH_SequenceStep F_Init[] = {
    {"Unloadtable Init: Stepper hardware Reset", HwReset, N, N, 3},
    {"Unloadtable Init: Check for plate on unload table", PlateCheck, N, N, 1},
    {"Unloadtable Init: Check for plate deflector on (if required)", Deflector, N, N, 1},
    {"Unloadtable Init: Untilt table", Untilt, N, N, 3},
    {"Unloadtable Init: Start next sequence", StartNext, N, N, 1},
    {"Unloadtable Init: Center cups vac off", A<MDHCTPUNLOADTB_CC_VACOFF>, N, N, 3},
    {"Unloadtable Init: Left cups vac off", A<MDHCTPUNLOADTB_L_BASE + 4>, N, N, 3},
    {"Unloadtable Init: Right cups vac off", A<MDHCTPUNLOADTB_R_BASE + 4>, N, N, 3},
    {"Unloadtable Init: Center cups down", A<MDHCTPUNLOADTB_CC_DOWN>, N, N, 3},
    {"Unloadtable Init: Left cups down", A<MDHCTPUNLOADTB_L_BASE + 1>, N, N, 3},
    {"Unloadtable Init: Right cups down", A<MDHCTPUNLOADTB_R_BASE + 1>, N, N, 3},
    {"Unloadtable Init: Unrotate center cups (if installed)", A<MDHCTPUNLOADTB_CC_UNROTATE>, N, N, 3},
    {"Unloadtable Init: Unload table home", HomeStep, N, N, 1},
    {"Unloadtable Init: Check For punch", PunchOption, N, 24, 0},
    {"Unloadtable Init: Punch stepper hardware Reset", PHwReset, N, N, 3},
    {"Unloadtable Init: Ensure that the punch mechanism is in place", PMech, N, N, 1},
    {"Unloadtable Init: Punch home", PHome, N, N, 1},
    {"Unloadtable Init: Punch deflector up", A<MDHCTPUNLOADTB_P_DEFL_UP>, N, N, 3},
    {"Unloadtable Init: Punch reg bar exercise", PExercise, N, N, 3},
    {"Unloadtable Init: Punch reg pins unrotate", A<MDHCTPUNLOADTB_P_PINS_UNROTATE>, N, N, 3},
    {"Unloadtable Init: Punch debris collection run", PDebrisRun, N, N, 3},
    {"Unloadtable Init: Punch float off", A<MDHCTPUNLOADTB_P_FLOAT_OFF>, N, N, 3},
    {"Unloadtable Init: Punch cups down", A<MDHCTPUNLOADTB_P_CUPS_DOWN>, N, N, 3},
    {"Unloadtable Init: Punch cups vac off", A<MDHCTPUNLOADTB_P_VACOFF>, N, N, 3},
    {"Unloadtable Init: End", nullptr, N, N, 0},
};

// The tilt runs while the table homes and moves to the grab position; the last working row waits
// for it, so the sequence does not finish with the tilt unverified.
const MDH_SequenceStep F_UnloadStart[] = {
    {"Unloadtable Unload: Start tilt table", TiltNoWait, N, N, 1},
    {"Unloadtable Unload: Prepare for unload", PrepareUnload, N, N, 1},
    {"Unloadtable Unload: Move to plate grab position", GrabMove, N, N, 1},
    {"Unloadtable Unload: Verify table tilted", Tilt, N, N, 3},
    {"Unloadtable Unload: Continue", nullptr, N, N, 0},
};

// A good vacuum at row 4 skips the regrip and goes to 6; a bad one passes through 5 first.
const MDH_SequenceStep F_SetMedia[] = {
    {"Unloadtable Unload: Set media on unloadtable", MediaOn, N, N, 1},
    {"Unloadtable Unload: Set media not in engine", NotInEngine, N, N, 1},
    {"Unloadtable Unload: Start cups vac on", Cups<2>, N, N, 1},
    {"Unloadtable Unload: Cups up", Cups<0>, N, N, 3},
    {"Unloadtable Unload: Verify cups vac on", Cups<3>, 6, 5, 0},
    {"Unloadtable Unload: Retry cups vac on", RetryVacOn, N, N, 3},
    {"Unloadtable Unload: Jog the table tilt distance", TiltJog, N, N, 1},
    {"Unloadtable Unload: Continue", nullptr, N, N, 0},
};

// Three ways through: punching runs rows 3 to 5 and jumps to 21, leaving the plate released at the
// punch clear position; rotation runs from 7; neither goes from 6 straight to the eject move at
// 17. After turning, the centre cups let go, unrotate and grip again before ejecting.
const MDH_SequenceStep F_Handoff[] = {
    {"Unloadtable Unload: Handoff complete", HandoffComplete, N, N, 1},
    {"Unloadtable Unload: Untilt table", Untilt, N, N, 3},
    {"Unloadtable Unload: Check if punching required", PunchingRequired, N, 6, 0},
    {"Unloadtable Unload: Move to punch clear", PunchClear, N, N, 1},
    {"Unloadtable Unload: CUps vac off", CupsVacOff, N, N, 1},
    {"Unloadtable Unload: Cups down", Cups<1>, 21, N, 1},
    {"Unloadtable Unload: Check if rotate required", RotateRequired, 7, 17, 0},
    {"Unloadtable Unload: Move to rotate position (rough)", RotateRough, N, N, 1},
    {"Unloadtable Unload: Reacquire plate center (if required)", Reacquire, N, N, 1},
    {"Unloadtable Unload: Move to rotate position", MoveRotate, N, N, 1},
    {"Unloadtable Unload: Rotate plate", A<MDHCTPUNLOADTB_CC_ROTATE>, N, N, 3},
    {"Unloadtable Unload: Cups vac off", A<MDHCTPUNLOADTB_CC_VACOFF>, N, N, 3},
    {"Unloadtable Unload: Cups down", A<MDHCTPUNLOADTB_CC_DOWN>, N, N, 3},
    {"Unloadtable Unload: Cups unrotate", A<MDHCTPUNLOADTB_CC_UNROTATE>, N, N, 3},
    {"Unloadtable Unload: Start cups vac on", A<MDHCTPUNLOADTB_CC_VACON_NW>, N, N, 1},
    {"Unloadtable Unload: Cups up", A<MDHCTPUNLOADTB_CC_UP>, N, N, 3},
    {"Unloadtable Unload: Verify cups vac on", A<MDHCTPUNLOADTB_CC_VACON>, N, N, 3},
    {"Unloadtable Unload: Move to eject position", EjectMove, N, N, 1},
    {"Unloadtable Unload: Cups vac off", CupsVacOff, N, N, 1},
    {"Unloadtable Unload: Cups down", Cups<1>, N, N, 1},
    {"Unloadtable Unload: Move to home position", MoveHome, N, N, 1},
    {"Unloadtable Unload: End", nullptr, N, N, 0},
};

// Ends with the plate released at the rotate position and the cups down, ready for the centre cups
// to take it over.
const MDH_SequenceStep F_HandoffCentre[] = {
    {"Unloadtable Unload: Handoff complete", HandoffComplete, N, N, 1},
    {"Unloadtable Unload: Untilt table", Untilt, N, N, 3},
    {"Unloadtable Unload: Move to rotate position (rough)", RotateRough, N, N, 1},
    {"Unloadtable Unload: Reacquire plate center (if required)", Reacquire, N, N, 1},
    {"Unloadtable Unload: Move to rotate position", MoveRotate, N, N, 1},
    {"Unloadtable Unload: Cups vac off", CupsVacOff, N, N, 1},
    {"Unloadtable Unload: Cups down", Cups<1>, N, N, 1},
    {"Unloadtable Unload: Continue", nullptr, N, N, 0},
};

// Expects the table where the centre hand-off left it. The plate is rotated without consulting the
// job's Rotate setting.
const MDH_SequenceStep F_CentreCups[] = {
    {"Unloadtable Unload: Start center cups vac on", A<MDHCTPUNLOADTB_CC_VACON_NW>, N, N, 1},
    {"Unloadtable Unload: Center cups up", A<MDHCTPUNLOADTB_CC_UP>, N, N, 3},
    {"Unloadtable Unload: Verify center cups vac on", A<MDHCTPUNLOADTB_CC_VACON>, N, N, 3},
    {"Unloadtable Unload: Rotate plate", A<MDHCTPUNLOADTB_CC_ROTATE>, N, N, 3},
    {"Unloadtable Unload: Cups vac off", A<MDHCTPUNLOADTB_CC_VACOFF>, N, N, 3},
    {"Unloadtable Unload: Cups down", A<MDHCTPUNLOADTB_CC_DOWN>, N, N, 3},
    {"Unloadtable Unload: Cups unrotate", A<MDHCTPUNLOADTB_CC_UNROTATE>, N, N, 3},
    {"Unloadtable Unload: Start cups vac on", A<MDHCTPUNLOADTB_CC_VACON_NW>, N, N, 1},
    {"Unloadtable Unload: Cups up", A<MDHCTPUNLOADTB_CC_UP>, N, N, 3},
    {"Unloadtable Unload: Verify cups vac on", A<MDHCTPUNLOADTB_CC_VACON>, N, N, 3},
    {"Unloadtable Unload: Move to eject position", EjectMove, N, N, 1},
    {"Unloadtable Unload: Center cups vac off", A<MDHCTPUNLOADTB_CC_VACOFF>, N, N, 3},
    {"Unloadtable Unload: Center cups down", A<MDHCTPUNLOADTB_CC_DOWN>, N, N, 3},
    {"Unloadtable Unload: Move to home position", MoveHome, N, N, 1},
    {"Unloadtable Unload: End", nullptr, N, N, 0},
};

// Unlike Init, this neither resets the stepper hardware nor homes the punch. Row 12 skips the
// punch rows by jumping to 20.
const MDH_SequenceStep F_Release[] = {
    {"Unloadtable Release: Prepare for release", PrepareRelease, N, N, 1},
    {"Unloadtable Release: Check for plate on unload table", PlateCheck, N, N, 1},
    {"Unloadtable Release: Check for plate deflector on (if required)", Deflector, N, N, 1},
    {"Unloadtable Release: Untilt table", Untilt, N, N, 3},
    {"Unloadtable Release: Center cups vac off", A<MDHCTPUNLOADTB_CC_VACOFF>, N, N, 3},
    {"Unloadtable Release: Left cups vac off", A<MDHCTPUNLOADTB_L_BASE + 4>, N, N, 3},
    {"Unloadtable Release: Right cups vac off", A<MDHCTPUNLOADTB_R_BASE + 4>, N, N, 3},
    {"Unloadtable Release: Center cups down", A<MDHCTPUNLOADTB_CC_DOWN>, N, N, 3},
    {"Unloadtable Release: Left cups down", A<MDHCTPUNLOADTB_L_BASE + 1>, N, N, 3},
    {"Unloadtable Release: Right cups down", A<MDHCTPUNLOADTB_R_BASE + 1>, N, N, 3},
    {"Unloadtable Release: Unrotate center cups", A<MDHCTPUNLOADTB_CC_UNROTATE>, N, N, 3},
    {"Unloadtable Release: Unload table Home", HomeStep, N, N, 1},
    {"Unloadtable Release: Check For punch", PunchOption, N, 20, 0},
    {"Unloadtable Release: Ensure that the punch mechanism is in place", PMech, N, N, 1},
    {"Unloadtable Release: Punch deflector up", A<MDHCTPUNLOADTB_P_DEFL_UP>, N, N, 3},
    {"Unloadtable Release: Punch reg bar back", A<MDHCTPUNLOADTB_P_BAR_BACK>, N, N, 3},
    {"Unloadtable Release: Punch reg pins unrotate", A<MDHCTPUNLOADTB_P_PINS_UNROTATE>, N, N, 3},
    {"Unloadtable Release: Punch float off", A<MDHCTPUNLOADTB_P_FLOAT_OFF>, N, N, 3},
    {"Unloadtable Release: Punch cups down", A<MDHCTPUNLOADTB_P_CUPS_DOWN>, N, N, 3},
    {"Unloadtable Release: Punch cups vac off", A<MDHCTPUNLOADTB_P_VACOFF>, N, N, 3},
    {"Unloadtable Release: End", nullptr, N, N, 0},
};

// An opened door goes straight to cleanup at row 2. Otherwise the plate check must pass first, and
// a plate still on record raises the fault again.
const MDH_SequenceStep F_MediaRemoved[] = {
    {"Unloadtable Media Removed: Verify door(s) opened", DoorOpened, 2, 1, 0},
    {"Unloadtable Media Removed: Check for plate on unload table", PlateCheck, N, N, 1},
    {"Unloadtable Media Removed: Trigger cleanup", TriggerCleanup, N, N, 1},
    {"Unloadtable Media Removed: End", nullptr, N, N, 0},
};

u8 TriggerCleanup(void) {
    // The button's release mark gives way: the command ends as cancelled.
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_RELEASED, 0);
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_CANCELLED, 1);
    // An initialized table needs only a release; one that is not must go through the whole Init.
    MDHCORE_PendingSequenceSet(P, MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) ? F_Release : F_Init);
    // The zero is deliberate: this sequence stops here and the pending one takes over.
    return 0;
}

}  // namespace

const MDH_SequenceStep* MDHCTPUNLOADTB_ReleaseTable(void) { return F_Release; }
const MDH_SequenceStep* MDHCTPUNLOADTB_InitTable(void) { return F_Init; }
const MDH_SequenceStep* MDHCTPUNLOADTB_MediaRemovedTable(void) { return F_MediaRemoved; }

const MDH_SequenceStep* MDHCTPUNLOADTB_Table(u16 code) {
    switch (code) {
        case MDHFRDEF_MSG_MEDIA_RELEASE: case MDH_CMD_RELEASE: return F_Release;
        case 7804: return F_Init;
        case 7805: return F_UnloadStart;
        case 7806: return F_SetMedia;
        case 7807: return F_Handoff;
        case 7809: return F_HandoffCentre;
        case 7810: return F_CentreCups;
        case 7811: return MDHCTPUNLOADTB_PunchTable();
        // Null is not an error here: the command handler then tries the code as a single action.
        default: return nullptr;
    }
}

// The Media Removed table has no command code and is reached through the recovery setup, yet it is
// registered with the others.
void MDHCTPUNLOADTB_TablesRegister(void) {
    MDHCORE_TableRegister("Unloadtable Init", F_Init);
    MDHCORE_TableRegister("Unloadtable Unload start", F_UnloadStart);
    MDHCORE_TableRegister("Unloadtable Unload set media", F_SetMedia);
    MDHCORE_TableRegister("Unloadtable Unload handoff", F_Handoff);
    MDHCORE_TableRegister("Unloadtable Unload handoff center", F_HandoffCentre);
    MDHCORE_TableRegister("Unloadtable Unload center cups", F_CentreCups);
    MDHCORE_TableRegister("Unloadtable Release", F_Release);
    MDHCORE_TableRegister("Unloadtable Media Removed", F_MediaRemoved);
    MDHCORE_TableRegister("Unloadtable Punch", MDHCTPUNLOADTB_PunchTable());
}
