// The load table (processor 3): the pull-out table that takes the plate from
// the fetcher on its cups, centres it and carries it to the drum's pins. Its
// actuators, the cup-set choice, the checked stepper moves, the grab position
// and the Init, Dummy and Handoff sequences and the command set live here.
#include <cmath>
#include <utility>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"

// Turns load table command codes into step sequences. The command handler picks a table, whose
// rows call argument-free steps that end in a shared actuation, move, jog or home routine. These
// routines first pass a gate that announces the step and deals with an earlier abort, and in
// simulation they report success without driving anything. The steps read the processor's current
// media arguments and share one move record and one actuation record, so they have to run one
// after another. Init must have succeeded before the gated commands are accepted.
MDHCTPMOP_MotionRecord MDHCTPMOP_LoadTableJog = {};
MDHCTPMOP_MotionRecord MDHCTPMOP_LoadTableMove = {};
// Set when a real home completes and cleared when command 7542 sets the motor current to 0. A
// simulated home returns before setting it.
u8 MDHCTPLOADTB_Homed = 0;

namespace {
constexpr u16 P = MDH_LOADTABLE;
// The single move record for this motor. Moves, jogs, homes and searches all reuse it, so a move
// started without waiting shares it with whatever is started next.
MDH_StepperMove F_Move;

IOS_PointHandle* F_Pt(const char* name) { return MDHCTP_Point(name); }

// The gate that the actuating and moving steps go through first. It fails when the announcement is
// refused, or when an abort happened and a plate is still recorded on the table. The abort flag is
// cleared on both paths, so the first step after an abort is the one that deals with it.
bool F_Begin(const char* label) {
    if (!MDHCTP_CommandAnnounce(P, MDHCTP_LOADTABLE_ABORT, label)) return false;
    if (MDHCTPLOADTB_AbortHappened == 0) return true;
    VBS_Printf(MDH_VBS_SERVICE, "Previous fault detected - clearing fault status\n");
    MDHCTPLOADTB_AbortHappened = 0;
    if (MDHCTP_Mh.media_on_load_table == 0) return true;
    // A plate left on the table by the abort must be cleaned up before anything moves.
    VBS_Printf(MDH_VBS_SERVICE, "Media on load table - forcing cleanup\n");
    MDHCORE_FaultSet(P, 40519, 8);
    return false;
}
// True tells the caller to report success and leave the hardware alone. Callers ask after F_Begin,
// so the announcement and the abort handling also run in simulation.
bool F_Sim(const char* text) {
    if (MDHCORE_SimulatedCheck(P) == 0) return false;
    VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return true;
}

// A recipe for one actuation: points to switch on and off, sensors that must come on (arrive) or
// go off (leave), and the limits. Null slots are skipped. The names are only looked up as points
// when the actuation runs.
struct F_Prim {
    const char* label;
    const char* on[3];
    const char* off[3];
    const char* arrive[3];
    const char* leave[3];
    // Slot i holds the fault code for both arrive[i] and leave[i], so sensors and codes must be
    // listed in the same order. Zero means that the slot has no code of its own.
    u16 faults[3];
    u32 timeout, post;
    const char* sim;
};

// Drives as asked and sensors in place (a bypassed sensor counts as there):
// nothing to switch and nothing to wait for. A mechanism without sensors is
// always driven, its post delay giving it time to get there.
bool F_AlreadyThere(const F_Prim& p) {
    bool sensed = false;
    for (u16 i = 0; i < 3; ++i) {
        // The drives are compared as well as the sensors: a mechanism that sits in place while its
        // drive is set the other way must still be switched, or it could move off again.
        if (p.on[i] != nullptr && !MDHCTP_PointOn(p.on[i])) return false;
        if (p.off[i] != nullptr && MDHCTP_PointOn(p.off[i])) return false;
        if (p.arrive[i] != nullptr && !MDHCTP_PointOn(p.arrive[i]) && !MDHCTP_PointBypassed(p.arrive[i])) return false;
        if (p.leave[i] != nullptr && MDHCTP_PointOn(p.leave[i]) && !MDHCTP_PointBypassed(p.leave[i])) return false;
        sensed = sensed || p.arrive[i] != nullptr || p.leave[i] != nullptr;
    }
    return sensed;
}

// Runs a recipe: gate, simulation, the already-there test, then the real actuation. A mechanism
// with sensors that is already in place returns 1 at once, without its post delay.
u8 F_Actuate(const F_Prim& p) {
    if (!F_Begin(p.label)) return 0;
    if (F_Sim(p.sim)) return 1;
    if (F_AlreadyThere(p)) {
        VBS_Printf(MDH_VBS_DEBUG, "Already there\n");
        return 1;
    }
    // Load table actuations all use this one record. It is cleared first because the loop fills
    // only the slots the recipe names; points left from the previous recipe would otherwise be
    // switched or waited for again.
    MDH_Actuation& r = MDHCTP_Actuations[4];
    MDHCORE_ActuationClear(&r);
    for (u16 i = 0; i < 3; ++i) {
        if (p.on[i] != nullptr) r.on[i] = F_Pt(p.on[i]);
        if (p.off[i] != nullptr) r.off[i] = F_Pt(p.off[i]);
        if (p.arrive[i] != nullptr) r.arrive[i] = F_Pt(p.arrive[i]);
        if (p.leave[i] != nullptr) r.leave[i] = F_Pt(p.leave[i]);
        // A slot without a code gets MDH_ERR_NO_CODE instead of a bare 0, and the same code then
        // fills all three members of the slot's fault set.
        const u16 f = p.faults[i] != 0 ? p.faults[i] : MDH_ERR_NO_CODE;
        r.faults[i] = MDH_ActuationFaults{f, f, f};
    }
    r.arrive_word = "trip";
    r.leave_word = "untrip";
    r.timeout = p.timeout;
    r.post_delay = p.post;
    return MDHCORE_ActuateAndWait(&r, P, 3);
}

// The left and right cups share one pair of up and down drives, so raising or lowering either set
// moves both. Only their vacuum drives are separate.
#define LR_UP "LT_LRCupsUpDrive"
#define LR_DN "LT_LRCupsDownDrive"
#define C_UP "LT_CenterCupsUpDrive"
#define C_DN "LT_CenterCupsDownDrive"
// These values index F_Fixed directly, so names and rows must stay in the same order. K_SET_BASE
// comes last and gives the number of rows, 12; a new fixed actuation goes before it and needs its
// row at the same place.
enum : u16 {
    K_PULL_LOCK, K_PULL_UNLOCK, K_ALL_UP, K_CUPS_DOWN, K_VAC_ON_NW, K_VAC_OFF, K_CENT_LOCK, K_CENT_UNLOCK, K_WIFFLE_LOCK,
    K_WIFFLE_UNLOCK, K_STOP_UP, K_STOP_DOWN,
    // Per set (centre 0, left 1, right 2, left/right 3): up, down, neutral, vac on (no wait), vac on, vac off.
    K_SET_BASE
};
// The columns are label, on, off, arrive, leave, faults, timeout, post delay and simulation text.
// Mind the sense of the lock drives: the pullout and the wiffle lock when their drive is on, but
// the centring mechanism locks when its unlock drive is off. Rows without sensors are driven every
// time and rely on the post delay, if they have one.
const F_Prim F_Fixed[K_SET_BASE] = {
    {"Load table pullout lock", {"LT_PulloutLockDrive"}, {}, {}, {}, {}, 0, 20, "Load table pullout locked ( simulation )\n"},
    {"Load table pullout unlock", {}, {"LT_PulloutLockDrive"}, {}, {}, {}, 0, 20, "Load table pullout unlocked ( simulation )\n"},
    {"Load table all cups up", {LR_UP, C_UP}, {LR_DN, C_DN}, {}, {}, {}, 0, 20, "Load table cups up ( simulation )\n"},
    {"Load table cups down", {LR_DN, C_DN}, {LR_UP, C_UP}, {}, {}, {}, 0, 20, "Load table cups down ( simulation )\n"},
    {"Load table cups vac on (no wait)", {"LT_RightCupsVacDrive", "LT_LeftCupsVacDrive", "LT_CenterCupsVacDrive"}, {}, {}, {}, {}, 0, 0,
     "Load table cups vac on ( simulation )\n"},
    {"Load table cups vac off", {}, {"LT_RightCupsVacDrive", "LT_LeftCupsVacDrive", "LT_CenterCupsVacDrive"}, {},
     {"LT_SensorRightCupsVac", "LT_SensorLeftCupsVac", "LT_SensorCenterCupsVac"}, {40504, 40503, 40502}, 100, 0,
     "Load table cups vac off ( simulation )\n"},
    {"Plate centering mechanism lock", {}, {"LT_CenteringUnlockDrive"}, {}, {}, {}, 0, 0, "Plate centering mechanism lock ( simulation )\n"},
    {"Plate centering mechanism unlock", {"LT_CenteringUnlockDrive"}, {}, {}, {}, {}, 0, 0,
     "Plate centering mechanism unlocked ( simulation )\n"},
    {"Wiffle lock", {"LT_WiffleLockDrive"}, {}, {}, {}, {}, 0, 0, "Wiffle lock ( simulation )\n"},
    {"Wiffle unlock", {}, {"LT_WiffleLockDrive"}, {}, {}, {}, 0, 0, "Wiffle unlock ( simulation )\n"},
    {"Plate stop up", {"LT_PlateStopUpDrive"}, {}, {"LT_SensorPlateStopUp"}, {"LT_SensorPlateStopDown"}, {40513}, 60, 0,
     "Plate stop up ( simulation )\n"},
    {"Plate stop down", {}, {"LT_PlateStopUpDrive"}, {"LT_SensorPlateStopDown"}, {"LT_SensorPlateStopUp"}, {40513}, 60, 0,
     "Plate stop down ( simulation )\n"},
};

// The four cup sets' six actuators (up, down, neutral, vac on without and
// with the wait, vac off), built once from their drives.
const char* const F_SetLabels[4][6] = {
    {"Load table center cups up",
     "Load table center cups down",
     "Load table center cups neutral",
     "Load table center cups vac on (no wait)",
     "Load table center cups vac on",
     "Load table center cups vac off"},
    {"Load table left cups up",
     "Load table left cups down",
     "Load table left cups neutral",
     "Load table left cups vac on (no wait)",
     "Load table left cups vac on",
     "Load table left cups vac off"},
    {"Load table right cups up",
     "Load table right cups down",
     "Load table right cups neutral",
     "Load table right cups vac on (no wait)",
     "Load table right cups vac on",
     "Load table right cups vac off"},
    {"Load table left/right cups up",
     "Load table left/right cups down",
     "Load table left/right cups neutral",
     "Load table left/right cups vac on (no wait)",
     "Load table left/right cups vac on",
     "Load table left/right cups vac off"},
};
// Indexed by set and action exactly like F_SetLabels. Actions 3 and 4 print the same text, since a
// simulated vacuum has nothing to wait for.
const char* const F_SetSims[4][6] = {
    {"Load table center cups up ( simulation )\n",
     "Load table center cups down ( simulation )\n",
     "Load table center cups neutral ( simulation )\n",
     "Load table center cups vac on ( simulation )\n",
     "Load table center cups vac on ( simulation )\n",
     "Load table center cups vac off ( simulation )\n"},
    {"Load table left cups up ( simulation )\n",
     "Load table left cups down ( simulation )\n",
     "Load table left cups neutral ( simulation )\n",
     "Load table left cups vac on ( simulation )\n",
     "Load table left cups vac on ( simulation )\n",
     "Load table left cups vac off ( simulation )\n"},
    {"Load table right cups up ( simulation )\n",
     "Load table right cups down ( simulation )\n",
     "Load table right cups neutral ( simulation )\n",
     "Load table right cups vac on ( simulation )\n",
     "Load table right cups vac on ( simulation )\n",
     "Load table right cups vac off ( simulation )\n"},
    {"Load table left/right cups up ( simulation )\n",
     "Load table left/right cups down ( simulation )\n",
     "Load table left/right cups neutral ( simulation )\n",
     "Load table left/right cups vac on ( simulation )\n",
     "Load table left/right cups vac on ( simulation )\n",
     "Load table left/right cups vac off ( simulation )\n"},
};
// Starts zeroed, being static, so a null label marks an entry that has not been built yet.
F_Prim F_SetPrims[4][6];
// Returns the recipe for one set and action, building it on first use. Both arguments index the
// tables unchecked, so set must be 0 to 3 and action 0 to 5.
const F_Prim& F_SetPrim(u16 set, u16 action) {
    F_Prim& p = F_SetPrims[set][action];
    if (p.label != nullptr) return p;
    p.label = F_SetLabels[set][action];
    p.sim = F_SetSims[set][action];
    const bool centre = set == 0;
    const char* up = centre ? C_UP : LR_UP;
    const char* dn = centre ? C_DN : LR_DN;
    const char* vac[2] = {};
    const char* sens[2] = {};
    u16 fault[2] = {};
    switch (set) {
        case 0: vac[0] = "LT_CenterCupsVacDrive"; sens[0] = "LT_SensorCenterCupsVac"; fault[0] = 40502; break;
        case 1: vac[0] = "LT_LeftCupsVacDrive"; sens[0] = "LT_SensorLeftCupsVac"; fault[0] = 40503; break;
        case 2: vac[0] = "LT_RightCupsVacDrive"; sens[0] = "LT_SensorRightCupsVac"; fault[0] = 40504; break;
        // Set 3 puts right in slot 0 and left in slot 1 for the drives, sensors and faults alike,
        // so a vacuum fault names the side that failed.
        default:
            vac[0] = "LT_RightCupsVacDrive"; vac[1] = "LT_LeftCupsVacDrive";
            sens[0] = "LT_SensorRightCupsVac"; sens[1] = "LT_SensorLeftCupsVac";
            fault[0] = 40504; fault[1] = 40503;
            break;
    }
    switch (action) {
        case 0: p.on[0] = up; p.off[0] = dn; p.post = 20; break;
        case 1: p.on[0] = dn; p.off[0] = up; p.post = 20; break;
        // Neutral switches both drives off, so the cups are driven neither up nor down.
        case 2: p.off[0] = up; p.off[1] = dn; p.post = 5; break;
        // No sensors are listed, so F_AlreadyThere never holds and the drive is written each time,
        // with no wait for vacuum.
        case 3: p.on[0] = vac[0]; p.on[1] = vac[1]; break;
        // The waiting form needs the vacuum sensor of each set involved. For set 3 both sides must
        // arrive within the timeout, and 40504 or 40503 tells which did not.
        case 4:
            p.on[0] = vac[0]; p.on[1] = vac[1];
            p.arrive[0] = sens[0]; p.arrive[1] = sens[1];
            p.faults[0] = fault[0]; p.faults[1] = fault[1];
            p.timeout = 100;
            break;
        // Vacuum off is complete only when the vacuum sensors have gone off, not as soon as the
        // drives are off.
        default:
            p.off[0] = vac[0]; p.off[1] = vac[1];
            p.leave[0] = sens[0]; p.leave[1] = sens[1];
            p.faults[0] = fault[0]; p.faults[1] = fault[1];
            p.timeout = 100;
            break;
    }
    return p;
}

bool F_Large() { return (MDHCTP_Mh.hardware_config & 1u) != 0; }
// Centre position in mm. The rule functions below repeat 738 and 740, chosen by their own
// large_table argument, so a change here has to be made there too.
double F_CentrePos() { return F_Large() ? 738.0 : 740.0; }
u16 F_Motor() { return MDHCTP_Motors[2]; }

// The common path for moves, jogs and homing. Callers fill in just one of position, distance and
// home_velocity and leave the others 0, which is how the three kinds of motion are told apart. The
// time limit is 120000 ms whatever the length of the travel.
u8 F_MoveRaw(double position, double distance, double home_velocity, double velocity, double acceleration, u8 end_current,
             u8 wait) {
    return MDHCTP_StepperRequest(&F_Move, P, "LoadTable", F_Motor(), position, distance, home_velocity, velocity,
                                 acceleration, end_current, wait, 120000, nullptr);
}

}  // namespace

// ---- Rules ----------------------------------------------------------------------------------

u8 MDHCTPLOADTB_CupSetFor(u8 plates, u8 dual_option, u8 pin_a, u8 pin_b) {
    // The order of the tests matters: two plates take the left/right set whatever the pins, and
    // without the dual plate option a single plate takes the centre set, so the pins count only
    // for one plate on a machine with the option.
    if (plates == 2) return 3;
    if (dual_option == 0) return 0;
    // Pins 1 and 3 give the left set, pins 4 and 6 the right set, and a pair that spans both
    // sides, such as 2 and 5, falls through to the centre set. Pins left at 0 also satisfy this
    // test and give the left set.
    if (pin_a <= 3 && pin_b <= 3) return 1;
    if (pin_a == 4 && pin_a < pin_b) return 2;
    return 0;
}

// Tells whether the reacquire position would fall below 1 mm, too close to the home end. On the
// large table that is 209 + 738 - half the subscan, so it applies above 1892 mm; on the other it
// is 148 + 740 - half, above 1774 mm. It holds only when kind1 is set, which the grab position
// does for load method 1.
u8 MDHCTPLOADTB_LargePlateAdjusted(double subscan_mm, u8 large_table, u8 kind1) {
    const double centre = large_table ? 738.0 : 740.0;
    return kind1 && (large_table ? 209.0 : 148.0) + centre - subscan_mm / 2.0 < 1.0 ? 1 : 0;
}

double MDHCTPLOADTB_GrabFormula(double drum_diameter_mm, double load_pos_deg, double subscan_mm, u8 large_table,
                                u8 automatic, double stack_shift_mm, u8 kind1) {
    const double centre = large_table ? 738.0 : 740.0;
    // Arc length along the drum for the load angle measured from 100 degrees: pi times the
    // diameter times degrees over 360. A diameter of 300 mm at 112 degrees gives about 31.4 mm; an
    // angle below 100 gives a negative arc.
    const double arc = (load_pos_deg - 100.0) * drum_diameter_mm * M_PI / 360.0;
    // Half the subscan is taken off because the plate is centred, so a wider plate has its edge
    // further out. With the 31.4 mm arc, centre 740 and an 800 mm plate, this is 31.4 + 740 - 400
    // + 274 = 645.4 mm. A stack shift of 5 mm in automatic mode lowers it to 640.4.
    double pos = arc + centre - subscan_mm / 2.0 + 274.0;
    if (automatic) pos -= stack_shift_mm;
    if (MDHCTPLOADTB_LargePlateAdjusted(subscan_mm, large_table, kind1)) pos += 50.0;
    return pos;
}

// Uses the same 50 mm correction as the grab formula, so both positions shift together for one
// plate. On the smaller table, 1780 mm gives 148 + 740 - 890 = -2, which is below 1 and becomes 48
// when kind1 is set.
double MDHCTPLOADTB_ReacquireFormula(double subscan_mm, u8 large_table, u8 kind1) {
    const double centre = large_table ? 738.0 : 740.0;
    double pos = (large_table ? 209.0 : 148.0) + centre - subscan_mm / 2.0;
    if (MDHCTPLOADTB_LargePlateAdjusted(subscan_mm, large_table, kind1)) pos += 50.0;
    return pos;
}

// ---- Steps ----------------------------------------------------------------------------------

u8 MDHCTPLOADTB_CupSetChoose(u8* set) {
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    // Missing arguments count as one plate. The pins then stay 0, because they are looked up only
    // when there are arguments to read.
    const u8 plates = a != nullptr && a->MediaStacks == 2 ? 2 : 1;
    u8 pa = 0, pb = 0;
    if (plates == 1 && MDHCTP_Opt.dual_plate != 0 && a != nullptr) {
        // The cups under the plate's pins.
        const u16 st = MDHCTP_RegistrationPins(*a, 1, 1, &pa, &pb);
        // On failure the fault is set and the caller's set is left unwritten, so callers must test
        // the result before using it.
        if (st != 0) {
            MDHCORE_FaultSet(P, st, 13);
            return 0;
        }
    }
    *set = MDHCTPLOADTB_CupSetFor(plates, MDHCTP_Opt.dual_plate, pa, pb);
    return 1;
}

namespace {
// Sequence rows hold plain functions without arguments, so the table index is bound as a template
// parameter. The same is done below for the set and the action.
template <u16 K>
u8 F_FixedStep(void) {
    return F_Actuate(F_Fixed[K]);
}
template <u16 Action>
u8 F_ChosenStep(void) {
    // The set is worked out again at every step. Vacuum and lift steps of one sequence therefore
    // address the same cups only while the media arguments stay the same.
    u8 set = 0;
    if (MDHCTPLOADTB_CupSetChoose(&set) == 0) return 0;
    return F_Actuate(F_SetPrim(set, Action));
}
template <u16 Set, u16 Action>
u8 F_SetStep(void) {
    return F_Actuate(F_SetPrim(Set, Action));
}

// Moves to an absolute position in mm. The motion is handed to MDHCTP_MoveRetried as a callable
// that takes the wait flag, so the request can be issued again with the same target.
u8 F_Moved(const char* label, double target, double velocity, double acceleration, u8 wait) {
    if (!F_Begin(label)) return 0;
    if (F_Sim("Load table move ( simulation )\n")) return 1;
    // Zero is what the motion request gets when no position is given, so a real target of 0 is
    // replaced by a micrometre.
    if (target == 0.0) target = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Loadtable target position = %y mm\n", MDHCTP_Y(target));
    return MDHCTP_MoveRetried(P, "Load table", F_Motor(), target, wait, wait != 0, 40518, MDH_VBS_SERVICE,
                              [&](u8 w) { return F_MoveRaw(target, 0, 0, velocity, acceleration, 1, w); });
}

// Moves by a distance from the present position, and zero is replaced as in F_Moved. It goes
// straight to F_MoveRaw without retries: a repeated relative move would start from wherever the
// first one stopped and could overshoot.
u8 F_Jogged(const char* label, double distance, double velocity, double acceleration, u8 end_current, u8 wait) {
    if (!F_Begin(label)) return 0;
    if (F_Sim("Load table jog ( simulation )\n")) return 1;
    if (distance == 0.0) distance = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    return F_MoveRaw(0, distance, 0, velocity, acceleration, end_current, wait);
}

// Homes at 50 mm/s and makes the home point zero. Unlike F_HomeStep it does not deal with the home
// sensor first.
u8 F_HomeRaw(void) {
    if (!F_Begin("Load table home")) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    if (F_MoveRaw(0, 0, 50.0, 0, 1000.0, 1, 1) == 0) {
        double pos = 0;
        // For fault 40286 a count that went negative is put back to 0, yet the home still counts
        // as failed and Homed is not set.
        if (ERR_ParamErrorCodeGet(MDH_Processors[P].fault) == 40286 && SMC_MotorPositionGetReal(&m, &pos) == 0 && pos < 0)
            SMC_MotorPositionSetReal(&m, 0.0);
        return 0;
    }
    // Once the task is initialized the count should read close to 0 at home, so any difference is
    // drift. With 1.4 mm a warning carries the amount, with 0.6 nothing is said, and the home
    // succeeds either way. Before initialization the count has no reference to compare with.
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) {
        double pos = 0;
        if (SMC_MotorPositionGetReal(&m, &pos) == 0 && std::fabs(pos) > 1.0)
            ERR_UnsolicitedReport(40255, ERR_CLASS_WARNING, SMC_MotorNameGet(&m), MDHCTP_Y(std::fabs(pos)));
    }
    // The count is zeroed only after the drift check, which needs the old value.
    SMC_MotorPositionSetReal(&m, 0.0);
    MDHCTPLOADTB_Homed = 1;
    return 1;
}

u8 F_JogOffHome(void) { return F_Jogged("Load table jog off the home sensor", 20.0, 225, 1000, 1, 1); }
// Passes both the jog and the home to MDHCTP_HomeOffSensor, so a table that stands on its home
// sensor can be moved off before homing.
u8 F_HomeStep(void) { return MDHCTP_HomeOffSensor(P, F_Motor(), F_JogOffHome, F_HomeRaw); }
// Goes to 2 mm, just clear of home. A task that is not initialized is homed first, since its count
// cannot be relied on for an absolute move.
u8 F_MoveHomeStep(void) {
    if (!MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) && !F_HomeRaw()) return 0;
    if (F_Moved("Load table move to home position", 2.0, 225, 1000, 1)) return 1;
    // Ran into the home sensor on the way: the count slipped; home again and retry once.
    if (ERR_ParamErrorCodeGet(MDH_Processors[P].fault) != 40270) return 0;
    // The recovered slip is still reported, as a warning. The table then jogs 20 mm clear, pauses,
    // homes to correct the count and moves again; the result of that second move is final.
    ERR_UnsolicitedReport(40270, ERR_CLASS_WARNING);
    if (!F_JogOffHome()) return 0;
    NU_Sleep(20);
    if (!F_HomeRaw()) return 0;
    return F_Moved("Load table move to home position", 2.0, 225, 1000, 1);
}
u8 F_CentreInit(void) { return F_Moved("Load table move to center position (initialization)", F_CentrePos(), 225, 1000, 1); }
u8 F_CentreStep(void) { return F_Moved("Load table move to center position", F_CentrePos(), 225, 1000, 1); }
// Resets the stepper hardware without passing F_Begin, so a pending abort is left for the next
// step that does.
u8 F_HwReset(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Loadtable direction mode set");
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    const u16 st = SMC_MotorHwReset(&m);
    if (st != 0) {
        MDHCORE_FaultSet(P, st, 13);
        return 0;
    }
    return 1;
}
u8 F_LightsOff(void) {
    if (!F_Begin("Turning off 'operator intervention required' status lights")) return 0;
    const u16 status = MDHCTPUTIL_StatusLightRequest(1024, 0);
    if (status == 0) return 1;
    MDHCORE_FaultSet(P, status, 15);
    return 0;
}
// Sent from the middle of Init, before the cups and the motor have moved, so the message does not
// mean that the table is ready.
u8 F_StartNext(void) { return MDHCORE_ControlMessageSend(P, 5316); }

// Tries up to three times and stops at the first success. Each attempt chooses the cup set again.
u8 F_VacOffTries(void) {
    for (u16 i = 0; i < 3; ++i)
        if (F_ChosenStep<5>()) return 1;
    return 0;
}

u8 F_PrepareHandoff(void) {
    if (!MDHCTPLOADTB_TableInCheck()) return 0;
    // The chain stops at the first failure. Vacuum goes off before the cups go down, so they do
    // not pull on a plate. The vacuum step covers only the chosen set, while the cups-down step
    // lowers both groups.
    return F_VacOffTries() && F_FixedStep<K_CUPS_DOWN>() && F_FixedStep<K_CENT_LOCK>() && F_FixedStep<K_WIFFLE_LOCK>();
}
// The comma discards whatever the stamp gives back, so this step cannot fail the sequence.
u8 F_GrabStamp(void) { return MDHCTPLOADTB_Stamp("Grab"), 1; }
u8 F_MediaOn(void) { return MDHCTPLOADTB_MediaOnSet(1); }

}  // namespace

// An index outside the fixed rows returns 0 without setting a fault, so the caller has no code to
// report.
u8 MDHCTPLOADTB_FixedStep(u16 k) { return k < K_SET_BASE ? F_Actuate(F_Fixed[k]) : 0; }
u8 MDHCTPLOADTB_ChosenStep(u16 action) {
    u8 set = 0;
    if (MDHCTPLOADTB_CupSetChoose(&set) == 0) return 0;
    return F_Actuate(F_SetPrim(set, action));
}
u8 MDHCTPLOADTB_SetStep(u16 set, u16 action) { return F_Actuate(F_SetPrim(set, action)); }
u8 MDHCTPLOADTB_Move(const char* label, double target, double velocity, double acceleration, u8 wait) {
    return F_Moved(label, target, velocity, acceleration, wait);
}
u8 MDHCTPLOADTB_Jog(const char* label, double distance, double velocity, double acceleration, u8 end_current, u8 wait) {
    return F_Jogged(label, distance, velocity, acceleration, end_current, wait);
}
// The three homing entries differ: this one homes directly, the next goes by way of the home
// sensor handling, and MoveHome ends at 2 mm with one recovery.
u8 MDHCTPLOADTB_Home(void) { return F_HomeRaw(); }
u8 MDHCTPLOADTB_HomeJogOff(void) { return F_HomeStep(); }
u8 MDHCTPLOADTB_MoveHome(void) { return F_MoveHomeStep(); }
MDH_StepperMove* MDHCTPLOADTB_MoveRecord(void) { return &F_Move; }
u8 MDHCTPLOADTB_Announce(const char* label) { return F_Begin(label) ? 1 : 0; }
namespace {
u32 F_SearchTimeoutMs(double travel_mm, double velocity, double acceleration) {
    // Twice the time the travel takes, ramps included, so that a slow motor
    // is still waited for while one that never ends is still caught.
    const double ms = 2.0 * (travel_mm / velocity + velocity / acceleration) * 1000.0;
    // At 3 mm/s and 500 mm/s², a travel of 500 mm gives 2 * (166.667 + 0.006) s, rounded up to
    // 333346 ms. For 100 mm the result is about 66679 ms, so the floor of 120000 applies.
    return ms > 120000.0 ? static_cast<u32>(std::ceil(ms)) : 120000u;
}
}  // namespace
// Moves slowly until the sensors trip. A distance other than 0 makes the search relative and the
// target is ignored; with distance 0 it runs towards the absolute target.
u8 MDHCTPLOADTB_Search(const char* label, double target, double distance, const char* const* sensors, u16 count) {
    if (!F_Begin(label)) return 0;
    if (distance != 0.0)
        VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    else
        VBS_Printf(MDH_VBS_EXPERT, "Loadtable target position = %y mm\n", MDHCTP_Y(target));
    // A search crawls at 3 mm/s: from the centre position a sensor near the
    // home end is nearly three minutes away, past the 120 s every other move
    // is given. The time-out follows the travel, never below those 120 s.
    double travel = std::fabs(distance);
    // An absolute search has to read the present position to know its travel. If that read fails,
    // the search ends before the motor starts, with the fault already set.
    if (distance == 0.0) {
        double now = 0;
        if (!MDHCTPLOADTB_PositionGet(&now)) return 0;
        travel = std::fabs(target - now);
    }
    // The whole shared record is reset, so that sensors and stop masks of an earlier search cannot
    // stop this one.
    F_Move = MDH_StepperMove{};
    F_Move.motor = F_Motor();
    F_Move.acceleration = 500;
    F_Move.velocity = 3;
    F_Move.position = distance != 0.0 ? 0.0 : target;
    F_Move.distance = distance;
    F_Move.start_current = 2;
    F_Move.end_current = 1;
    F_Move.move_timeout = F_SearchTimeoutMs(travel, F_Move.velocity, F_Move.acceleration);
    F_Move.wait = 1;
    F_Move.mechanism = "LoadTable";
    F_Move.processor = P;
    u8 all = 0;
    // The record is given at most 8 sensors and further ones are ignored. Bit i stands for sensor
    // i, so two sensors give a mask of 3.
    for (u16 i = 0; i < count && i < 8; ++i) {
        F_Move.sensors[i] = F_Pt(sensors[i]);
        all = static_cast<u8>(all | (1u << i));
    }
    // Every watched sensor must trip: two plates stop only when both sides arrived.
    F_Move.stop_masks[0] = all;
    return MDHCORE_StepperActuateMulti(&F_Move);
}
u8 MDHCTPLOADTB_PositionGet(double* position) {
    const u16 m = F_Motor();
    const u16 st = SMC_MotorPositionGetReal(&m, position);
    if (st != 0) {
        MDHCORE_FaultSet(P, st, 15);
        return 0;
    }
    return 1;
}
double MDHCTPLOADTB_CentrePosition(void) { return F_CentrePos(); }

namespace {
const MDH_SequenceStep F_Dummy[] = {{"Loadtable Dummy: End", nullptr, MDH_NEXT, MDH_NEXT, 1}};
// The order matters. The plate check comes before anything moves, vacuum is off before the cups go
// down, and homing sets the zero that the centre move depends on. The pullout is unlocked only
// after the table has reached the centre.
const MDH_SequenceStep F_Init[] = {
    {"Loadtable Init: Stepper hardware Reset", F_HwReset, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Turn off operator intervention status lights", F_LightsOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Check for plate on load table", MDHCTPLOADTB_PlateOnTableCheck, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Start next Sequence", F_StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Center cups vac off", F_SetStep<0, 5>, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Init: Left and right cups vac off", F_SetStep<3, 5>, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Init: Center cups down", F_SetStep<0, 1>, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Init: Left and right cups down", F_SetStep<3, 1>, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Init: Plate centering lock", F_FixedStep<K_CENT_LOCK>, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Init: Wiffle lock", F_FixedStep<K_WIFFLE_LOCK>, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Init: Load table Home", F_HomeStep, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Move to fetcher center position", F_CentreInit, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Unlock the pullout table", F_FixedStep<K_PULL_UNLOCK>, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: Plate stop down", F_FixedStep<K_STOP_DOWN>, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Init: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
// Vacuum is switched on without waiting while the cups are still down, and then they rise to the
// plate. Neither step waits for a vacuum sensor. The plate is recorded on the table only once the
// cups-up step has succeeded.
const MDH_SequenceStep F_Handoff[] = {
    {"Loadtable Handoff: Prepare for handoff", F_PrepareHandoff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Move to fetcher center position", F_CentreStep, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Grab plate", F_GrabStamp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Cups vac on", F_ChosenStep<3>, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Cups up", F_ChosenStep<0>, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Set media on load table", F_MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};

// Wraps a single step in a two-row table, so that a lone command runs through the same sequence
// runner as Init and Handoff. The end row has no routine.
#define F_ONE(NAME, ROUTINE) \
    const MDH_SequenceStep NAME[] = {{"Load table: Run", ROUTINE, MDH_NEXT, MDH_NEXT, 1}, {"Load table: End"}};
F_ONE(F_TPullLock, F_FixedStep<K_PULL_LOCK>)
F_ONE(F_TPullUnlock, F_FixedStep<K_PULL_UNLOCK>)
F_ONE(F_TCentLock, F_FixedStep<K_CENT_LOCK>)
F_ONE(F_TCentUnlock, F_FixedStep<K_CENT_UNLOCK>)
F_ONE(F_TWifLock, F_FixedStep<K_WIFFLE_LOCK>)
F_ONE(F_TWifUnlock, F_FixedStep<K_WIFFLE_UNLOCK>)
F_ONE(F_TStopUp, F_FixedStep<K_STOP_UP>)
F_ONE(F_TStopDown, F_FixedStep<K_STOP_DOWN>)
F_ONE(F_THome, F_HomeStep)
F_ONE(F_TCentre, F_CentreStep)
F_ONE(F_TMoveHome, F_MoveHomeStep)
u8 F_GrabMoveStep(void) {
    double pos = 0;
    // The position is worked out when the step runs, so it follows the media arguments of the
    // moment.
    if (!MDHCTPLOADTB_GrabPositionGet(&pos)) return 0;
    return F_Moved("Load table move to plate grab position", pos, 225, 1000, 1);
}
u8 F_RegMoveStep(void) { return F_Moved("Load table move to registration position", 27.0, 225, 1000, 1); }
u8 F_RegSearchStep(void) { return MDHCTPLOADTB_RegistrationSearch(0); }
F_ONE(F_TGrabMove, F_GrabMoveStep)
F_ONE(F_TRegMove, F_RegMoveStep)
F_ONE(F_TRegSearch, F_RegSearchStep)
F_ONE(F_TMeasure, MDHCTPLOADTB_PlateMeasure)
#undef F_ONE

// Cup commands 7521..7540: four sets (centre, left, right, left/right) of five actions.
template <u16 I>
u8 F_CupCmd(void) {
    static const u16 action[5] = {0, 1, 2, 4, 5};
    return F_Actuate(F_SetPrim(I / 5, action[I % 5]));
}
// Each command number gets its own step and its own table at compile time; the templates below
// gather their addresses into one array.
template <u16 I>
constexpr MDH_SequenceStep F_CupRow[2] = {{"Load table: Run", F_CupCmd<I>, MDH_NEXT, MDH_NEXT, 1}, {"Load table: End"}};
template <u16... I>
constexpr const MDH_SequenceStep* F_CupTables[sizeof...(I)] = {F_CupRow<I>...};
template <u16... I>
const MDH_SequenceStep* const* F_CupTablesOf(std::integer_sequence<u16, I...>) {
    return F_CupTables<I...>;
}
// The 20 entries match the range 7521 to 7540 that the command handler tests before indexing.
// Change both together.
const MDH_SequenceStep* const* F_Cups = F_CupTablesOf(std::make_integer_sequence<u16, 20>{});

u8 F_MonitorMotion(bool jog) {
    const MDHCTPMOP_MotionRecord r = MDHCTPMOP_MotionUnpack(MDH_Processors[MDH_LOADTABLE].media_arguments,
                                                            jog ? MDHCTPMOP_LoadTableJog : MDHCTPMOP_LoadTableMove);
    // The record holds thousandths, so a value of 12500 is 12.5 mm. A velocity of 0 means none was
    // given: it is left out of the message and 125 mm/s is used.
    const double d = r.value / 1000.0, v = r.velocity / 1000.0;
    if (r.velocity != 0)
        VBS_Printf(MDH_VBS_CUSTOMER, jog ? "Load table jog %y mm at %y mm/s\n" : "Load table move to %y mm at %y mm/s\n", MDHCTP_Y(d), MDHCTP_Y(v));
    else
        VBS_Printf(MDH_VBS_CUSTOMER, jog ? "Load table jog %y mm\n" : "Load table move to %y mm\n", MDHCTP_Y(d));
    const double speed = r.velocity != 0 ? v : 125.0;
    return jog ? F_Jogged("Load table jog", d, speed, 500, 1, 1) : F_Moved("Load table move to position", d, speed, 500, 1);
}
u8 F_MonJog(void) { return F_MonitorMotion(true); }
u8 F_MonMove(void) { return F_MonitorMotion(false); }
const MDH_SequenceStep F_TMonJog[] = {{"Load table: Run", F_MonJog, MDH_NEXT, MDH_NEXT, 1}, {"Load table: End"}};
const MDH_SequenceStep F_TMonMove[] = {{"Load table: Run", F_MonMove, MDH_NEXT, MDH_NEXT, 1}, {"Load table: End"}};

}  // namespace

// The table counts as in when sensor 1 is on and sensor 2 is off. Success also engages the pullout
// lock, while failure releases it and sets fault 40510, so this is more than a query.
u8 MDHCTPLOADTB_TableInCheck(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Load table in ( simulation )\n");
        return 1;
    }
    const bool on1 = MDHCTP_PointOn("LT_Sensor1TableClosed"), on2 = MDHCTP_PointOn("LT_Sensor2TableClosed");
    static const char* const text[4] = {
        "Pull-out load table position: FULLY IN\n", "Pull-out load table position: MOSTLY IN\n",
        "Pull-out load table position: MOSTLY OUT\n", "Pull-out load table position: FULLY OUT\n"};
    // The text follows the raw readings, while the decision below allows for bypasses. With both
    // sensors off and sensor 1 bypassed, it prints FULLY OUT and still passes.
    VBS_Printf(MDH_VBS_SERVICE, "%s", text[on1 && !on2 ? 0 : (on1 && on2 ? 1 : (on2 ? 2 : 3))]);
    // A bypassed sensor takes the value that lets the check pass: sensor 1 counts as on, sensor 2
    // as off.
    const bool s1 = on1 || MDHCTP_PointBypassed("LT_Sensor1TableClosed");
    const bool s2 = on2 && !MDHCTP_PointBypassed("LT_Sensor2TableClosed");
    if (s1 && !s2) {
        IOS_PointHandle* lock = F_Pt("LT_PulloutLockDrive");
        if (lock != nullptr) IOS_PointWrite(lock, 1);
        return 1;
    }
    IOS_PointHandle* lock = F_Pt("LT_PulloutLockDrive");
    if (lock != nullptr) IOS_PointWrite(lock, 0);
    MDHCORE_FaultSet(P, 40510, 15);
    return 0;
}

// Looks for a plate in two ways, the sensors and the remembered media flag, and either one is
// enough to fail. A bypassed sensor is ignored here, and in simulation only the flag counts.
u8 MDHCTPLOADTB_PlateOnTableCheck(void) {
    bool sensed = false;
    if (MDHCORE_SimulatedCheck(P) == 0) {
        static const char* const ps[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
        for (const char* s : ps) sensed = sensed || (MDHCTP_PointOn(s) && !MDHCTP_PointBypassed(s));
    }
    if (!sensed && MDHCTP_Mh.media_on_load_table == 0) {
        MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
        return 1;
    }
    // The door wait and the ignore-abort flag are set before the fault is raised, so they are
    // already in place when the fault takes effect. A later check that finds the table empty
    // clears the ignore flag again.
    MDHCTPLOADTB_DoorWait = 1;
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    MDHCORE_FaultSet(P, 40511, 16);
    return 0;
}

// Gathers the inputs of the grab formula and converts them from thousandths to mm and degrees.
// Without media arguments it sets a fault and leaves the position unwritten.
u8 MDHCTPLOADTB_GrabPositionGet(double* position) {
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    if (a == nullptr) {
        MDHCORE_FaultSet(P, MDH_ERR_BAD_ARGUMENT, 15);
        return 0;
    }
    u32 diameter_um = 0;
    PRD_DrumDiameterGet(&diameter_um);
    const bool automatic = a->LoadMethod == 2;
    double shift = 0;
    // Bays are numbered from 1 and the array from 0. The range test protects the index, and any
    // other bay number simply leaves the shift at 0.
    if (automatic && a->Bay >= 1 && a->Bay <= 4) {
        shift = MDHCTP_Bays[a->Bay - 1].stack_shift / 1000.0;
        VBS_Printf(MDH_VBS_EXPERT, "Adjusting the position by the stack shift amount, %y, for bay %u\n", MDHCTP_Y(shift), static_cast<unsigned>(a->Bay));
    }
    // Only announces the correction; the 50 mm are added inside MDHCTPLOADTB_GrabFormula, so they
    // must not be added here as well.
    if (MDHCTPLOADTB_LargePlateAdjusted(a->SubScanUm / 1000.0, F_Large(), a->LoadMethod == 1))
        VBS_Printf(MDH_VBS_EXPERT, "Adjusting the position by 50 mm for large plates\n");
    *position = MDHCTPLOADTB_GrabFormula(diameter_um / 1000.0, MDHCTP_Mh.load_pos / 1000.0, a->SubScanUm / 1000.0, F_Large(),
                                         automatic, shift, a->LoadMethod == 1);
    VBS_Printf(MDH_VBS_EXPERT, "Grab position = %y mm\n", MDHCTP_Y(*position));
    return 1;
}

// ---- Task, suspend check, commands ----------------------------------------------------------

const MDH_SequenceStep* MDHCTPLOADTB_InitTable(void) { return F_Init; }

void MDHCTPLOADTB_TaskEntry(UNSIGNED index, VOID* unused) {
    // The release and media-removed tables are registered before the processor task is entered, so
    // recovery is set up by the time commands arrive.
    MDHCORE_RecoverySet(P, nullptr, MDHCTPLOADTB_ReleaseTable(), MDHCTPLOADTB_MediaRemovedTable(), nullptr);
    MDHCORE_ProcessorTask(index, unused);
}

u8 MDHCTPLOADTB_SuspendCheck(void) { return MDHCTP_SuspendButtonsTrim(P, MDH_VBS_SERVICE); }

// Maps a command code to its table and runs it; a few codes act directly and return. The result is
// 1 for success and 0 for failure.
u8 MDHCTPLOADTB_CommandHandler(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "LoadTable command received %d\n", static_cast<int>(code));
    // Codes 7501 to 7551 need an initialized task, apart from 7502, which initializes it, and
    // 7512. The others are refused with fault 40508 before a table is chosen.
    const bool gated = code >= 7501 && code <= 7551 && code != 7502 && code != 7512;
    if (gated && !MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) {
        MDHCORE_FaultSet(P, 40508, 15);
        return 0;
    }
    const MDH_SequenceStep* t = nullptr;
    switch (code) {
        case MDHFRDEF_MSG_MEDIA_RELEASE:
        case MDH_CMD_RELEASE: return MDHCORE_CommandSequence(P, MDHCTPLOADTB_ReleaseTable());
        case 7501: t = F_Dummy; break;
        case 7502: {
            const u8 ok = MDHCORE_CommandSequence(P, F_Init);
            // The flag takes the result of this run, so an Init that fails on a task already
            // initialized closes the gate again.
            MDHCORE_FlagSet(P, MDHFRDEF_TASK_INITIALIZED, ok);
            return ok;
        }
        case 7503: t = F_Handoff; break;
        case 7504: case 7505: case 7506: case 7507: case 7508: case 7509: case 7510: case 7511: case 7512:
            t = MDHCTPLOADTB_TableFor(code);
            break;
        case 7513: t = F_TPullLock; break;
        case 7514: t = F_TPullUnlock; break;
        case 7515: t = F_TCentLock; break;
        case 7516: t = F_TCentUnlock; break;
        case 7517: t = F_TWifLock; break;
        case 7518: t = F_TWifUnlock; break;
        case 7519: t = F_TStopUp; break;
        case 7520: t = F_TStopDown; break;
        // Runs no sequence: it checks that the table is empty and prints the notes on post delays.
        case 7541:
            if (!F_Begin("Table time")) return 0;
            if (!MDHCTPLOADTB_PlateOnTableCheck()) return 0;
            VBS_Printf(MDH_VBS_CUSTOMER, " \nNOTE: The Post Delays are included in the reported times\n");
            VBS_Printf(MDH_VBS_CUSTOMER, "      Post Delays are required by some actuators in order to fully complete\n");
            VBS_Printf(MDH_VBS_CUSTOMER, "      their tasks\n \n");
            return 1;
        case 7542: {
            const u16 m = F_Motor();
            const u16 st = SMC_MotorCurrentSet(&m, 0);
            // Cleared even if the current could not be set, so the table is not taken as homed
            // after this command either way.
            MDHCTPLOADTB_Homed = 0;
            if (st != 0) { MDHCORE_FaultSet(P, st, 13); return 0; }
            return 1;
        }
        case 7543: t = F_THome; break;
        case 7544: t = F_TMonJog; break;
        case 7545: t = F_TMonMove; break;
        case 7546: t = F_TMoveHome; break;
        case 7547: t = F_TGrabMove; break;
        case 7548: t = F_TRegMove; break;
        case 7549: t = F_TCentre; break;
        case 7550: t = F_TRegSearch; break;
        case 7551: t = F_TMeasure; break;
        default:
            // The cup commands are picked by index instead of by 20 separate cases, so this range
            // test is what keeps the index within F_Cups.
            if (code >= 7521 && code <= 7540) {
                t = F_Cups[code - 7521];
                break;
            }
            MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 0);
            VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized load table command!\n", "Error");
            return 0;
    }
    return MDHCORE_CommandSequence(P, t);
}

void MDHCTPLOADTB_TablesRegister(void) {
    MDHCORE_TableRegister("Loadtable Init", F_Init);
    MDHCORE_TableRegister("Loadtable Handoff", F_Handoff);
}

// ---- Media-scheduler action routines ----------------------------------------------------------------
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_InitSend, MDH_LOADTABLE, 7502)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_DummySend, MDH_LOADTABLE, 7501)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_GrabSend, MDH_LOADTABLE, 7506)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_HandoffSend, MDH_LOADTABLE, 7503)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_HoldDownSend, MDH_LOADTABLE, 7504)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_BackupCheckSend, MDH_LOADTABLE, 7505)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_ManualGrabSend, MDH_LOADTABLE, 7507)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_LoadPrepareSend, MDH_LOADTABLE, 7508)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_LoadSend, MDH_LOADTABLE, 7509)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_LetGoSend, MDH_LOADTABLE, 7510)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_RemoveSend, MDH_LOADTABLE, 7511)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_ReleaseSend, MDH_LOADTABLE, 7671)
MDHCTP_SEND_ROUTINE(MDHCTPLOADTB_CalibrateSend, MDH_LOADTABLE, 7512)
