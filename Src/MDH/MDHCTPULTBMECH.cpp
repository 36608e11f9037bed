// The unload table's mechanisms: the actuators of the table and the punch
// (one record each, run through the unload table's actuation), the tilt
// with its clear checks, the deflector and bridge-cover checks, and the
// "UnloadTable" stepper: home, jog, checked moves, the rotate search with
// fine microstepping, the tilt distance and the eject position.
#include <cmath>

#include "Core/ERR/ERR.h"
#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Moves the unload table and the punch mechanisms. Each actuator is a row of F_Acts, which
// MDHCTPUNLOADTB_Actuate announces, simulates, skips if already done, or runs through one shared
// actuation record; tilting and untilting branch off to functions with collision checks of their
// own. Stepper moves go through F_Request and share one motor and one move record. Positions count
// from the home sensor, so homing has to come before the absolute moves. Most step functions
// return 1 for done and 0 for failed.
u8 MDHCTPUNLOADTB_Homed = 0;

namespace {
constexpr u16 P = MDH_UNLOADTABLE;

IOS_PointHandle* F_Pt(const char* name) { return MDHCTP_Point(name); }
// A bypassed sensor satisfies both the on and the off question, so a bypass never holds up a step.
bool F_Reached(const char* name, bool on) { return MDHCTP_PointBypassed(name) || MDHCTP_PointOn(name) == on; }

// One row per actuator, describing the end state: outputs to switch on and off, sensors that must
// come on (arrive) or go off (leave). Names left out become null and are skipped.
struct F_Act {
    const char* text;
    const char* sim;
    const char* on[3];
    const char* off[3];
    const char* arrive[2];
    const char* leave[2];
    // Consulted only by F_Already and not waited for by F_Run. The vacuum rows without wait need
    // it: their output being on does not prove that the cups hold a plate.
    const char* ready[2];  // sensors that must be on as well for "already"
    // Zero stands for no code of its own; F_Run then fills in MDH_ERR_NO_CODE.
    u16 fault;
    u32 timeout, post;
    u8 option;    // 1: rotator option, else nothing happens
    u8 already;   // 0: never already there
    u8 analog;    // 1: punch cups vacuum rising to 200, 2: falling below 100
};

#define CC_VAC "UT_CenterCupsVacDrive"
#define CC_VS "UT_SensorCenterCupsVac"
// Left and right cups share these two drives, so a left row also moves and evacuates the right
// cups. The rows differ only in the vacuum sensors they look at.
#define LR_UP "UT_LRCupsUpDrive"
#define LR_VAC "UT_LRCupsVacDrive"
#define L_VS "UT_SensorLeftCupsVac"
#define R_VS "UT_SensorRightCupsVac"
#define BAR_ON "PNCH_PressRegBarHomeOnDrive", "PNCH_PressRegBarAwayOnDrive"
#define BAR_OFF "PNCH_PressRegBarHomeOffDrive", "PNCH_PressRegBarAwayOffDrive"
#define PINS "PNCH_RegPins34RotateDrive", "PNCH_RegPins25RotateDrive", "PNCH_RegPins16RotateDrive"
#define VACGEN "PNCH_VacGen1OnDrive", "PNCH_VacGen2OnDrive"
// The row's place is the actuator number, so the order must match the MDHCTPUNLOADTB_ constants.
// The left, right and left/right cups take five rows each, in the order up, down, vacuum on
// without wait, vacuum on, vacuum off, which MDHCTPUNLOADTB_CupStep relies on. Where no sensor
// shows the end position, the row watches the opposite one go off, as for the rotated center cups
// and the lowered deflector, or just waits out its post delay.
const F_Act F_Acts[MDHCTPUNLOADTB_ACTUATORS] = {
    {"Unload table tilt", "Unload table tilted ( simulation )\n", {"UT_UnloadTableTiltDrive"}, {"UT_UnloadTableUntiltDrive"},
     {"UT_SensorUnloadTableTilt"}, {"UT_SensorUnloadTableUntilt"}, {}, 40817, 200, 0, 0, 1, 0},
    {"Unload table tilt (no wait)", "Unload table tilted ( simulation )\n", {"UT_UnloadTableTiltDrive"},
     {"UT_UnloadTableUntiltDrive"}, {}, {}, {}, 0, 0, 0, 0, 1, 0},
    {"Unload table untilt", "Unload table untilted ( simulation )\n", {"UT_UnloadTableUntiltDrive"}, {"UT_UnloadTableTiltDrive"},
     {"UT_SensorUnloadTableUntilt"}, {"UT_SensorUnloadTableTilt"}, {}, 40817, 200, 0, 0, 1, 0},
    {"Unload table center cups rotate", "Unload table center cups rotated ( simulation )\n", {"UT_CenterCupsRotateDrive"}, {}, {},
     {"UT_SensorCenterCupsUnrotated"}, {}, 40818, 100, 100, 1, 1, 0},
    {"Unload table center cups unrotate", "Unload table center cups unrotated ( simulation )\n", {}, {"UT_CenterCupsRotateDrive"},
     {"UT_SensorCenterCupsUnrotated"}, {}, {}, 40818, 200, 10, 1, 1, 0},
    {"Unload table center cups up", "Unload table center cups up ( simulation )\n", {"UT_CenterCupsUpDrive"}, {}, {}, {}, {}, 0, 0, 30, 0, 1, 0},
    {"Unload table center cups down", "Unload table center cups down ( simulation )\n", {}, {"UT_CenterCupsUpDrive"}, {}, {}, {}, 0, 0, 30, 0, 1, 0},
    {"Unload table center cups vac on (no wait)", "Unload table center cups vac on ( simulation )\n", {CC_VAC}, {}, {}, {}, {CC_VS}, 0, 0, 0, 0, 1, 0},
    {"Unload table center cups vac on", "Unload table center cups vac on ( simulation )\n", {CC_VAC}, {}, {CC_VS}, {}, {}, 40819, 100, 0, 0, 1, 0},
    {"Unload table center cups vac off", "Unload table center cups vac off ( simulation )\n", {}, {CC_VAC}, {}, {CC_VS}, {}, 40819, 100, 0, 0, 1, 0},
    {"Unload table left cups up", "Unload table left cups up ( simulation )\n", {LR_UP}, {}, {}, {}, {}, 0, 0, 20, 0, 1, 0},
    {"Unload table left cups down", "Unload table left cups down ( simulation )\n", {}, {LR_UP}, {}, {}, {}, 0, 0, 20, 0, 1, 0},
    {"Unload table left cups vac on (no wait)", "Unload table left cups vac on ( simulation )\n", {LR_VAC}, {}, {}, {}, {L_VS, nullptr}, 0, 0, 0, 0,
     1, 0},
    {"Unload table left cups vac on", "Unload table left cups vac on ( simulation )\n", {LR_VAC}, {}, {L_VS, nullptr}, {}, {}, 40819, 100, 0, 0,
     1, 0},
    {"Unload table left cups vac off", "Unload table left cups vac off ( simulation )\n", {}, {LR_VAC}, {}, {L_VS, nullptr}, {}, 40819, 100, 0,
     0, 1, 0},
    {"Unload table right cups up", "Unload table right cups up ( simulation )\n", {LR_UP}, {}, {}, {}, {}, 0, 0, 20, 0, 1, 0},
    {"Unload table right cups down", "Unload table right cups down ( simulation )\n", {}, {LR_UP}, {}, {}, {}, 0, 0, 20, 0, 1, 0},
    {"Unload table right cups vac on (no wait)", "Unload table right cups vac on ( simulation )\n", {LR_VAC}, {}, {}, {}, {R_VS, nullptr}, 0, 0, 0, 0,
     1, 0},
    {"Unload table right cups vac on", "Unload table right cups vac on ( simulation )\n", {LR_VAC}, {}, {R_VS, nullptr}, {}, {}, 40819, 100, 0, 0,
     1, 0},
    {"Unload table right cups vac off", "Unload table right cups vac off ( simulation )\n", {}, {LR_VAC}, {}, {R_VS, nullptr}, {}, 40819, 100, 0,
     0, 1, 0},
    {"Unload table left/right cups up", "Unload table left/right cups up ( simulation )\n", {LR_UP}, {}, {}, {}, {}, 0, 0, 20, 0, 1, 0},
    {"Unload table left/right cups down", "Unload table left/right cups down ( simulation )\n", {}, {LR_UP}, {}, {}, {}, 0, 0, 20, 0, 1, 0},
    {"Unload table left/right cups vac on (no wait)", "Unload table left/right cups vac on ( simulation )\n", {LR_VAC}, {}, {}, {}, {L_VS, R_VS}, 0, 0, 0, 0,
     1, 0},
    {"Unload table left/right cups vac on", "Unload table left/right cups vac on ( simulation )\n", {LR_VAC}, {}, {L_VS, R_VS}, {}, {}, 40819, 60, 0, 0,
     1, 0},
    {"Unload table left/right cups vac off", "Unload table left/right cups vac off ( simulation )\n", {}, {LR_VAC}, {}, {L_VS, R_VS}, {}, 40819, 60, 0,
     0, 1, 0},
    {"Punch deflector up", "Punch deflector up ( simulation )\n", {"PNCH_DeflectorUpDrive"}, {"PNCH_DeflectorDownDrive"},
     {"PNCH_SensorDeflectorUp"}, {}, {}, 40870, 100, 10, 0, 1, 0},
    {"Punch deflector down", "Punch deflector down ( simulation )\n", {"PNCH_DeflectorDownDrive"}, {"PNCH_DeflectorUpDrive"}, {},
     {"PNCH_SensorDeflectorUp"}, {}, 40870, 40, 60, 0, 1, 0},
    {"Punch registration bar forward", "Punch registration bar forward ( simulation )\n", {BAR_ON}, {BAR_OFF}, {}, {}, {}, 0, 0, 140, 0, 1, 0},
    {"Punch registration bar off home", "Punch registration bar off home ( simulation )\n", {BAR_ON}, {BAR_OFF}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch registration bar back", "Punch registration bar back ( simulation )\n", {BAR_OFF}, {BAR_ON}, {}, {}, {}, 0, 100, 10, 0, 1, 0},
    {"Punch reg pins unrotate", "Punch reg pins unrotated ( simulation )\n", {}, {PINS}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch small plate reg pins rotate", "Punch small plate reg pins rotated ( simulation )\n", {"PNCH_RegPins34RotateDrive"}, {}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch small plate reg pins unrotate", "Punch small plate reg pins unrotated ( simulation )\n", {}, {"PNCH_RegPins34RotateDrive"}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch medium plate reg pins rotate", "Punch medium plate reg pins rotated ( simulation )\n", {"PNCH_RegPins25RotateDrive"}, {}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch medium plate reg pins unrotate", "Punch medium plate reg pins unrotated ( simulation )\n", {}, {"PNCH_RegPins25RotateDrive"}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch large plate reg pins rotate", "Punch large plate reg pins rotated ( simulation )\n", {"PNCH_RegPins16RotateDrive"}, {}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch large plate reg pins unrotate", "Punch large plate reg pins unrotated ( simulation )\n", {}, {"PNCH_RegPins16RotateDrive"}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch float on", "Punch float on ( simulation )\n", {"PNCH_RegBarFloatOnDrive"}, {"PNCH_RegBarFloatOffDrive"}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch float off", "Punch float off ( simulation )\n", {"PNCH_RegBarFloatOffDrive"}, {"PNCH_RegBarFloatOnDrive"}, {}, {}, {}, 0, 0, 40, 0, 1, 0},
    {"Punch reg bar cups up", "Punch reg bar cups up ( simulation )\n", {"PNCH_SuctionCupsUpDrive"}, {}, {}, {}, {}, 0, 0, 60, 0, 1, 0},
    {"Punch reg bar cups down", "Punch reg bar cups down ( simulation )\n", {}, {"PNCH_SuctionCupsUpDrive"}, {}, {}, {}, 0, 0, 60, 0, 1, 0},
    {"Punch reg bar cups vac on (no wait)", "Punch reg bar cups vac on ( simulation )\n", {VACGEN}, {}, {}, {}, {}, 0, 0, 40, 0, 0, 0},
    {"Punch reg bar cups vac on", "Punch reg bar cups vac on ( simulation )\n", {VACGEN}, {}, {}, {}, {}, 40872, 100, 0, 0, 0, 1},
    {"Punch reg bar cups vac off", "Punch reg bar cups vac off ( simulation )\n", {}, {VACGEN}, {}, {}, {}, 40872, 100, 0, 0, 0, 2},
};
#undef CC_VAC
#undef CC_VS
#undef LR_UP
#undef LR_VAC
#undef L_VS
#undef R_VS
#undef BAR_ON
#undef BAR_OFF
#undef PINS
#undef VACGEN

// True only if all outputs of the row already stand as wanted and all its sensors agree. For a row
// without sensors the outputs alone decide: with the lift drive on, left cups up returns at once
// and skips its delay of 20.
bool F_Already(const F_Act& a) {
    if (a.already == 0) return false;
    for (const char* n : a.on)
        if (n != nullptr && !MDHCTP_PointOn(n)) return false;
    for (const char* n : a.off)
        if (n != nullptr && MDHCTP_PointOn(n)) return false;
    for (const char* n : a.arrive)
        if (n != nullptr && !F_Reached(n, true)) return false;
    for (const char* n : a.leave)
        if (n != nullptr && !F_Reached(n, false)) return false;
    for (const char* n : a.ready)
        if (n != nullptr && !F_Reached(n, true)) return false;
    return true;
}

// The actuation itself, without announcement, simulation or "already".
u8 F_Run(const F_Act& a) {
    // Every row reuses this record, so it is cleared first; otherwise points of the previous
    // actuator would be switched or waited for again.
    MDH_Actuation& r = MDHCTP_Actuations[6];
    MDHCORE_ActuationClear(&r);
    for (u16 i = 0; i < 3; ++i) {
        if (a.on[i] != nullptr) r.on[i] = F_Pt(a.on[i]);
        if (a.off[i] != nullptr) r.off[i] = F_Pt(a.off[i]);
    }
    for (u16 i = 0; i < 2; ++i) {
        if (a.arrive[i] != nullptr) r.arrive[i] = F_Pt(a.arrive[i]);
        if (a.leave[i] != nullptr) r.leave[i] = F_Pt(a.leave[i]);
    }
    const u16 f = a.fault != 0 ? a.fault : MDH_ERR_NO_CODE;
    // All entries get the same code, so whichever sensor fails, the row's fault is reported.
    for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) r.faults[i] = MDH_ActuationFaults{f, f, f};
    // 40819 is the code of the cup vacuum rows; their sensors are worded as tripping and
    // untripping.
    if (a.fault == 40819) {
        r.arrive_word = "trip";
        r.leave_word = "untrip";
    }
    if (a.analog != 0) {
        // The punch cups have no on/off vacuum sensor in their rows, so the analog reading is
        // compared with a threshold. The 200 for on and 100 for off leave a gap between the two
        // states.
        r.analog = MDHCTP_Group("AI_PunchSuctionCupsVac");
        r.direction = a.analog == 1 ? 1 : 0;
        r.threshold = a.analog == 1 ? 200 : 100;
    }
    r.timeout = a.timeout;
    r.post_delay = a.post;
    return MDHCORE_ActuateAndWait(&r, P, 3);
}

bool F_AtRotate() { return F_Reached("UT_SensorRotate", true); }

}  // namespace

// Null for a number outside the table.
const char* MDHCTPUNLOADTB_ActuatorText(u16 which) { return which < MDHCTPUNLOADTB_ACTUATORS ? F_Acts[which].text : nullptr; }

// The order of the tests matters: a simulated device must not touch outputs, and a step already
// done must not fail an interlock it no longer needs. An unknown number returns 0 without setting
// a fault.
u8 MDHCTPUNLOADTB_Actuate(u16 which) {
    if (which >= MDHCTPUNLOADTB_ACTUATORS) return 0;
    const F_Act& a = F_Acts[which];
    // Without the rotator the step counts as done, so the same sequences run on machines with and
    // without it.
    if (a.option == 1 && MDHCTP_Opt.rotator == 0) return 1;
    // The three tilt rows leave before the announcement, because their functions announce
    // themselves and add the clear checks that a plain run lacks.
    if (which == MDHCTPUNLOADTB_TILT) return MDHCTPUNLOADTB_Tilt();
    if (which == MDHCTPUNLOADTB_TILT_NOWAIT) return MDHCTPUNLOADTB_TiltNoWait();
    if (which == MDHCTPUNLOADTB_UNTILT) return MDHCTPUNLOADTB_Untilt();
    if (MDHCTPUNLOADTB_StepAnnounce(a.text) == 0) return 0;
    if (MDHCTPUNLOADTB_Sim(a.sim)) return 1;
    if (F_Already(a)) return 1;
    // The center cups may turn only with the table at the rotate position; unrotating has no such
    // condition.
    if (which == MDHCTPUNLOADTB_CC_ROTATE && !F_AtRotate()) {
        MDHCORE_FaultSet(P, 40821, 15);
        return 0;
    }
    // Only an actuation that really ran reaches the timer restart below; a simulated or already
    // completed step leaves the idle time running.
    const u8 ok = F_Run(a);
    // The push bar's idle timer: the bar is exercised when it has not moved for a while.
    if (ok && (which == MDHCTPUNLOADTB_P_BAR_FWD || which == MDHCTPUNLOADTB_P_BAR_OFFHOME || which == MDHCTPUNLOADTB_P_BAR_BACK))
        MDHCTPUTIL_TimerStart(14, 36000);
    return ok;
}

// Group 0 is the center cups, 1 left, 2 right, 3 both sides. Action 0 is up, 1 down, 2 vacuum on
// without wait, 3 vacuum on, 4 vacuum off. Values outside these return 0 without a fault.
u8 MDHCTPUNLOADTB_CupStep(u8 group, u8 action) {
    if (action > 4) return 0;
    if (group == 0) {
        static const u16 centre[5] = {MDHCTPUNLOADTB_CC_UP, MDHCTPUNLOADTB_CC_DOWN, MDHCTPUNLOADTB_CC_VACON_NW,
                                      MDHCTPUNLOADTB_CC_VACON, MDHCTPUNLOADTB_CC_VACOFF};
        return MDHCTPUNLOADTB_Actuate(centre[action]);
    }
    if (group > 3) return 0;
    // Right cups with action 3 give (2 - 1) * 5 + 3 = 8, which is eight rows after left cups up:
    // right cups vac on.
    return MDHCTPUNLOADTB_Actuate(static_cast<u16>(MDHCTPUNLOADTB_L_BASE + (group - 1) * 5 + action));
}

// ---- Checks --------------------------------------------------------------------------------------

u8 MDHCTPUNLOADTB_DeflectorCheck(void) {
    // With this configuration bit set the check passes without looking at the sensor.
    if ((MDHCTP_Mh.hardware_config & 0x40000u) != 0) return 1;
    if (MDHCTPUNLOADTB_StepAnnounce("Ensure plate deflector on") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Plate deflector on ( simulation )\n")) return 1;
    if (F_Reached("UT_SensorPlateDeflector", true)) return 1;
    MDHCORE_FaultSet(P, 40823, 15);
    return 0;
}

u8 MDHCTPUNLOADTB_BridgeCoverCheck(void) {
    if (MDHCTP_Opt.newsafetyloop == 0) return 1;
    if (MDHCTPUNLOADTB_StepAnnounce("Ensure bridge cover closed") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Bridge cover is closed ( simulation )\n")) return 1;
    // Reads the sensor directly and not through F_Reached, so a bypass is not asked for here as it
    // is for the deflector.
    if (MDHCTP_PointOn("BC_SensorClosed")) return 1;
    MDHCORE_FaultSet(P, 40826, 15);
    return 0;
}

// ---- Tilt ----------------------------------------------------------------------------------------

namespace {
// Withdraws the tilt request and passes the result through, so that an exit cannot forget the
// flag.
u8 F_TiltEnd(u8 ok) {
    MDHCTPUNLOADTB_TiltRequested = 0;
    return ok;
}
// Stops at the first check that fails, so the later ones are then not run.
bool F_TiltClear() {
    return MDHCTPENGINE_UnloadTableClearCheck() != 0 && MDHCTPEJECTOR_UnloadTableClearCheck(P) != 0 &&
           MDHCTPUNLOADTB_BridgeCoverCheck() != 0;
}
}  // namespace

// The request flag is up for the whole attempt, including the wait for the fetcher, and each exit
// takes it down through F_TiltEnd.
u8 MDHCTPUNLOADTB_Tilt(void) {
    const F_Act& a = F_Acts[MDHCTPUNLOADTB_TILT];
    MDHCTPUNLOADTB_TiltRequested = 1;
    if (MDHCTPUNLOADTB_StepAnnounce(a.text) == 0) return F_TiltEnd(0);
    if (MDHCTPUNLOADTB_Sim(a.sim)) return F_TiltEnd(1);
    // An already tilted table still gets its B1 stamp, since MDHCTPUNLOADTB_TiltNoWait may have
    // done the move after stamping B0.
    if (F_Already(a)) {
        MDHCTPUNLOADTB_Stamp("B1");
        return F_TiltEnd(1);
    }
    if (!F_TiltClear()) return F_TiltEnd(0);
    // The fetcher's carriage may still be in the zone: wait for it, but not
    // for ever, and not through an abort.
    for (u32 waited = 0; MDHCTPFETCHER_UnloadTableClearCheck(P) == 0; waited += 2) {
        if (waited >= MDHCTPUNLOADTB_FETCHER_WAIT_TICKS) {
            MDHCORE_FaultSet(P, 45815, 15);
            return F_TiltEnd(0);
        }
        if (MDHCORE_AbortCheck(P) != 0) return F_TiltEnd(0);
        NU_Sleep(2);
    }
    if (F_Run(a) == 0) {
        // Looks at the cover once more, because one opened during the move can be the reason for
        // the failure. The result is ignored, as the tilt has failed either way.
        MDHCTPUNLOADTB_BridgeCoverCheck();
        return F_TiltEnd(0);
    }
    MDHCTPUNLOADTB_Stamp("B1");
    return F_TiltEnd(1);
}

u8 MDHCTPUNLOADTB_TiltNoWait(void) {
    const F_Act& a = F_Acts[MDHCTPUNLOADTB_TILT_NOWAIT];
    MDHCTPUNLOADTB_Stamp("B0");
    MDHCTPUNLOADTB_TiltRequested = 1;
    if (MDHCTPUNLOADTB_StepAnnounce(a.text) == 0) return F_TiltEnd(0);
    if (MDHCTPUNLOADTB_Sim(a.sim)) return F_TiltEnd(1);
    // Compares with the row of the tilt with wait, because this row names no sensors and would
    // take a table still on its way for a tilted one.
    if (F_Already(F_Acts[MDHCTPUNLOADTB_TILT])) return F_TiltEnd(1);
    if (!F_TiltClear()) return F_TiltEnd(0);
    // The fetcher holds the zone: leave the request standing; the tilt with
    // wait completes it.
    if (MDHCTPFETCHER_UnloadTableClearCheck(P) == 0) return 1;
    if (F_Run(a) == 0) {
        MDHCTPUNLOADTB_BridgeCoverCheck();
        return F_TiltEnd(0);
    }
    return F_TiltEnd(1);
}

// Unlike the tilts it raises no request and does not check the engine, ejector or fetcher. A
// failed untilt leaves a standing request as it is.
u8 MDHCTPUNLOADTB_Untilt(void) {
    const F_Act& a = F_Acts[MDHCTPUNLOADTB_UNTILT];
    MDHCTPUNLOADTB_Stamp("D0");
    if (MDHCTPUNLOADTB_StepAnnounce(a.text) == 0) return 0;
    // The table verified untilted answers any tilt still asked for.
    if (MDHCTPUNLOADTB_Sim(a.sim) || F_Already(a)) return F_TiltEnd(1);
    if (MDHCTPUNLOADTB_BridgeCoverCheck() == 0) return 0;
    if (F_Run(a) != 0) return F_TiltEnd(1);
    MDHCTPUNLOADTB_BridgeCoverCheck();
    return 0;
}

// ---- Stepper -------------------------------------------------------------------------------------

namespace {
// Shared by all moves of this motor, including those started without wait, so it has to outlive
// the function that requests the move.
MDH_StepperMove F_Move;
// Microstep rate to return to after the fine search; 0 means that none is saved.
u32 F_SavedRate = 0;
u16 F_Motor() { return MDHCTP_Motors[3]; }

// Callers select the kind of move by what they leave at zero: MDHCTPUNLOADTB_Home gives only a
// home velocity, MDHCTPUNLOADTB_Jog a distance, MDHCTPUNLOADTB_MoveTo a position. A stop point is
// optional.
u8 F_Request(double position, double distance, double home_velocity, double velocity, double acceleration, u8 end_current,
             u8 wait, const char* stop) {
    return MDHCTP_StepperRequest(&F_Move, P, "UnloadTable", F_Motor(), position, distance, home_velocity, velocity,
                                 acceleration, end_current, wait, 120000, stop != nullptr ? F_Pt(stop) : nullptr);
}
// The bare code of the stored fault, without its parameter, so that it can be compared with
// constants.
u16 F_Fault() { return ERR_ParamErrorCodeGet(MDH_Processors[P].fault); }
bool F_Position(double* pos) {
    const u16 m = F_Motor();
    const u16 st = SMC_MotorPositionGetReal(&m, pos);
    if (st == 0) return true;
    MDHCORE_FaultSet(P, st, 15);
    return false;
}
// Sets fault 40804 itself when the answer is no.
bool F_Initialised() {
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) return true;
    MDHCORE_FaultSet(P, 40804, 15);
    return false;
}
u8 F_JogOffHome(u8 wait) { return MDHCTPUNLOADTB_Jog("Unload table jog off the home sensor", 20, 400, 1000, wait, 1); }
// The resting place is 5 mm and not 0, which keeps the table a little away from the zero set by
// homing.
u8 F_MoveHome(void) { return MDHCTPUNLOADTB_MoveTo("Unload table move to home position", 5, 400, 1000, 1, 1); }
u8 F_MovePunch(void) { return MDHCTPUNLOADTB_MoveTo("Unload table move to punch position", 10, 200, 500, 1, 1); }
// A move that ran into the home sensor: the count slipped; home again and retry once.
u8 F_Recover(u8 (*move)(void)) {
    if (F_Fault() != 40272) return 0;
    ERR_UnsolicitedReport(MDH_Processors[P].fault, ERR_CLASS_WARNING);
    if (!F_JogOffHome(1)) return 0;
    NU_Sleep(20);
    if (!MDHCTPUNLOADTB_Home()) return 0;
    return move();
}
}  // namespace

u8 MDHCTPUNLOADTB_HwReset(void) {
    MDHCTPENGINE_StepTextPrint("Unloadtable direction mode set");
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    const u16 st = SMC_MotorHwReset(&m);
    if (st == 0) return 1;
    MDHCORE_FaultSet(P, st, 13);
    return 0;
}

u8 MDHCTPUNLOADTB_CurrentOff(void) {
    // Dropped before the current goes off and also in simulation: a table without holding current
    // can be shifted, so its count is no longer to be relied on.
    MDHCTPUNLOADTB_Homed = 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    const u16 st = SMC_MotorCurrentSet(&m, 0);
    if (st == 0) return 1;
    MDHCORE_FaultSet(P, st, 13);
    return 0;
}

// Runs to the home sensor and makes that place zero. Only a completed real run sets
// MDHCTPUNLOADTB_Homed; a simulated one returns before it.
u8 MDHCTPUNLOADTB_Home(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Unload table home") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    if (F_Request(0, 0, 50, 0, 1000, 1, 1, nullptr) == 0) {
        double pos = 0;
        // After fault 40288 a negative count is set to zero, but the homing still counts as
        // failed.
        if (F_Fault() == 40288 && SMC_MotorPositionGetReal(&m, &pos) == 0 && pos < 0) SMC_MotorPositionSetReal(&m, 0.0);
        return 0;
    }
    if (F_Initialised()) {
        double pos = 0;
        // The count should read about 0 on arrival, so more than 1 mm either way means that steps
        // were lost. It is reported as a warning only, since the count is set to zero next anyway.
        // The 1e-9 keeps rounding from reporting exactly 1 mm.
        if (SMC_MotorPositionGetReal(&m, &pos) == 0 && std::fabs(pos) > 1.0 + 1e-9)
            ERR_UnsolicitedReport(40255, ERR_CLASS_WARNING, SMC_MotorNameGet(&m), MDHCTP_Y(std::fabs(pos)));
    }
    const u16 st = SMC_MotorPositionSetReal(&m, 0.0);
    if (st != 0) {
        MDHCORE_FaultSet(P, st, 15);
        return 0;
    }
    MDHCTPUNLOADTB_Homed = 1;
    return 1;
}

u8 MDHCTPUNLOADTB_HomeStep(void) {
    // Hands over both ways to move, jogging off the sensor and homing; the jog waits for its end.
    return MDHCTP_HomeOffSensor(P, F_Motor(), [] { return F_JogOffHome(1); }, MDHCTPUNLOADTB_Home);
}

// A relative move from wherever the table stands, and requested only once: repeating it would add
// the distance again.
u8 MDHCTPUNLOADTB_Jog(const char* text, double distance, double velocity, double acceleration, u8 wait, u8 end_current) {
    if (MDHCTPUNLOADTB_StepAnnounce(text) == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    // F_Request takes a distance of 0 as not given, so a tiny one stands in for it.
    if (distance == 0.0) distance = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    return F_Request(0, distance, 0, velocity, acceleration, end_current, wait, nullptr);
}

// An absolute move. Its request can be repeated without adding up, which is what lets it run under
// MDHCTP_MoveRetried.
u8 MDHCTPUNLOADTB_MoveTo(const char* text, double target, double velocity, double acceleration, u8 wait, u8 end_current) {
    if (MDHCTPUNLOADTB_StepAnnounce(text) == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    // Zero would read as no position given, as with the distance in MDHCTPUNLOADTB_Jog.
    if (target == 0.0) target = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Unloadtable target position = %y mm\n", MDHCTP_Y(target));
    // The helper chooses the wait mode of each attempt through the lambda's argument. The lambda
    // captures locals by reference, so it must not be kept beyond this call.
    return MDHCTP_MoveRetried(P, "Unload table", F_Motor(), target, wait, wait == 1, 40827, MDH_VBS_EXPERT, [&](u8 w) {
        return F_Request(target, 0, 0, velocity, acceleration, end_current, w, nullptr);
    });
}

// Closes one table cycle and opens the next: F1 and A0 are stamped together, and timer 706 is
// stopped and restarted to time cycle after cycle. A1 is stamped only if the table arrives.
u8 MDHCTPUNLOADTB_MoveHomeStep(void) {
    MDHCTPUNLOADTB_Stamp("F1");
    MDHCTPUNLOADTB_Stamp("A0");
    STA_TimerStop(706);
    STA_TimerStart(706);
    STA_TimerStart(705);
    // A table that is not initialised has no dependable zero, so it is homed before the absolute
    // move.
    if (!F_Initialised() && !MDHCTPUNLOADTB_Home()) return 0;
    u8 ok = F_MoveHome();
    if (!ok) ok = F_Recover(F_MoveHome);
    if (ok) MDHCTPUNLOADTB_Stamp("A1");
    return ok;
}

u8 MDHCTPUNLOADTB_MoveToPunchStep(void) {
    if (F_MovePunch()) return 1;
    return F_Recover(F_MovePunch);
}

// Converts a count to 32 microsteps: 1000 steps at rate 8 become 1000 * 32 / 8 = 4000. The product
// is formed in 64 bits, so it does not overflow before the division.
s32 MDHCTPUNLOADTB_FinePosition(s32 steps, u32 saved_rate) {
    return saved_rate == 0 ? steps : static_cast<s32>(static_cast<s64>(steps) * 32 / static_cast<s64>(saved_rate));
}
s32 MDHCTPUNLOADTB_RestorePosition(s32 steps, u32 saved_rate) {
    if (saved_rate == 0) return steps;
    // The way back: 4003 fine steps at saved rate 8 give 32024, plus 16 is 32040, divided by 32 is
    // 1001. Negative counts are rounded on their absolute value, so -4003 gives -1001.
    const s64 v = static_cast<s64>(saved_rate) * steps;
    // Nearest whole step, both ways from zero.
    return static_cast<s32>(v >= 0 ? (v + 16) / 32 : -((-v + 16) / 32));
}

// Switches to rate 32 while keeping the physical position, so the count is read before the rate
// changes and rewritten in the new unit afterwards. Pair it with MDHCTPUNLOADTB_FineRestore.
u8 MDHCTPUNLOADTB_FineMicrostep(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    s32 steps = 0;
    u16 st = SMC_MotorPositionGet(&m, &steps);
    if (st == 0 && F_SavedRate == 0) {
        u32 rate = 0;
        st = SMC_MotorParamGet(&m, 2, &rate);
        // A rate read as 0 is kept as 1, because 0 would say that nothing is saved.
        F_SavedRate = rate != 0 ? rate : 1;
    }
    if (st == 0) {
        st = SMC_MotorMicrostepSet(&m, 32);
        if (st != 0) SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedRate));
    }
    if (st == 0) {
        st = SMC_MotorPositionSet(&m, MDHCTPUNLOADTB_FinePosition(steps, F_SavedRate));
        // With the new rate but the old count the table would believe it is somewhere else, so
        // both are put back.
        if (st != 0) {
            SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedRate));
            SMC_MotorPositionSet(&m, steps);
        }
    }
    if (st == 0) return 1;
    // The old rate is back in use or was never left, so no restore is pending.
    F_SavedRate = 0;
    MDHCORE_FaultSet(P, st, 15);
    return 0;
}

u8 MDHCTPUNLOADTB_FineRestore(void) {
    return MDHCTP_MicrostepRestore(P, F_Motor(), &F_SavedRate, MDHCTPUNLOADTB_RestorePosition);
}

namespace {
// Creeps at velocity 5 from the present position and stops at the rotate sensor. If the sensor is
// already on, no move is made.
u8 F_Search(double distance) {
    if (MDHCTPUNLOADTB_StepAnnounce("Unload table search for rotate") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    if (MDHCTP_PointOn("UT_SensorRotate")) return 1;
    double pos = 0;
    if (!F_Position(&pos)) return 0;
    return F_Request(pos + distance, 0, 0, 5, 1000, 1, 1, "UT_SensorRotate");
}
}  // namespace

// Moves to the nominal 337 mm, looks at the sensor twice with pauses for the table to settle, and
// only then starts the slow search.
u8 MDHCTPUNLOADTB_MoveRotateStep(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    if (!MDHCTPUNLOADTB_MoveTo("Unload table move to rotate position", 337, 400, 1000, 1, 1)) return 0;
    NU_Sleep(10);
    if (F_AtRotate()) return 1;
    NU_Sleep(10);
    if (F_AtRotate()) return 1;
    if (!MDHCTPUNLOADTB_FineMicrostep()) return 0;
    // Each leg starts where the last one ended, so full legs reach 25 below the start, 25 above,
    // 50 below and 50 above: a swing that widens to both sides.
    static const double tries[4] = {-25, 50, -75, 100};
    bool found = false;
    for (u16 i = 0; i < 4 && !found; ++i) {
        if (i != 0) NU_Sleep(20);
        if (F_Search(tries[i])) {
            // 40264 is the one fault after which the next leg is tried; any other ends the search.
            found = true;
        } else if (F_Fault() != 40264) {
            break;
        }
    }
    // Restored whether or not the sensor was found, since later moves expect the normal rate. A
    // found position still fails the step if the restore fails.
    const u8 restored = MDHCTPUNLOADTB_FineRestore();
    return found ? restored : 0;
}

// Bit 0x4000 takes precedence over 0x8000, and 0x2000 adds 30 to whichever applies: 0 gives 130,
// 0x6000 gives 40 + 30 = 70, 0xA000 gives 60 + 30 = 90.
double MDHCTPUNLOADTB_TiltDistance(u32 hw) {
    double d = 130;
    if ((hw & 0x4000u) != 0)
        d = 40;
    else if ((hw & 0x8000u) != 0)
        d = 60;
    if ((hw & 0x2000u) != 0) d += 30;
    return d;
}

// The distance is relative, so the end position depends on where the table stands when this
// starts.
u8 MDHCTPUNLOADTB_TiltDistanceJog(u8 wait) {
    return MDHCTPUNLOADTB_Jog("Unload table move to the table tilt position", MDHCTPUNLOADTB_TiltDistance(MDHCTP_Mh.hardware_config),
                              400, 500, wait, 1);
}

// Returns the nominal position plus the limited offset, in mm from plate sizes in micrometres. The
// three output pointers may be null.
double MDHCTPUNLOADTB_EjectPosition(u8 rotate, u32 mainscan_um, u32 subscan_um, u8 large_drum, double offset,
                                    double* adjusted, double* nominal, double* length) {
    double d = 0, n = 0;
    if (rotate == 1) {
        n = 647.3;
        d = subscan_um / 1000.0;
    } else {
        const double k = large_drum != 0 ? 448.4 : 433.6;
        d = mainscan_um / 1000.0;
        // For an 800 mm mainscan on the smaller drum: 5 - (400 - 433.6) + 647.3 = 685.9. A longer
        // plate gives a smaller position, by half the added length. A rotated plate uses the fixed
        // 647.3 instead, with the subscan size as its length.
        n = 5 - (d / 2 - k) + 647.3;
    }
    // The offset may use at most half the room a plate leaves in 1601 mm: at 800 mm that is 400.5,
    // so an offset of 500 becomes 400.5 and -500 becomes -400.5.
    const double m = (1601 - d) / 2;
    double h = offset;
    if (h > 0 && h > m) h = m;
    if (h < 0 && h < -m) h = -m;
    if (adjusted != nullptr) *adjusted = h;
    if (nominal != nullptr) *nominal = n;
    if (length != nullptr) *length = d;
    return n + h;
}

u8 MDHCTPUNLOADTB_MoveEject(u8 wait, u8 punched) {
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    double target = 0, h = 0, n = 0, d = 0;
    // The offset is the plate's own exit's. The exit group holds one exit,
    // number 1 (0 is the default placement, the same exit); a plate sent to
    // an exit the machine lacks is refused rather than pushed out by another
    // exit's offset.
    const u32 exit = a != nullptr && a->Exit > 1 ? a->Exit : 1;
    if (exit != 1) {
        MDHCORE_FaultSet(P, ERR_ParamErrorCreate(40813, exit), 13);
        return 0;
    }
    const double offset = MDHCTP_ExitSettings.eject_offset;
    if (a != nullptr) {
        target = MDHCTPUNLOADTB_EjectPosition(a->Rotate, a->MainScanUm, a->SubScanUm, MDHCTP_Opt.largedrum, offset, &h, &n, &d);
    } else {
        // Without media arguments the length counts as 0: the nominal position is then 5 + 433.6 +
        // 647.3 = 1085.9 on the smaller drum, and the offset limit 800.5.
        target = MDHCTPUNLOADTB_EjectPosition(0, 0, 0, MDHCTP_Opt.largedrum, offset, &h, &n, &d);
    }
    VBS_Printf(MDH_VBS_EXPERT, "Using EXIT eject offset of %y mm\n", MDHCTP_Y(offset));
    VBS_Printf(MDH_VBS_EXPERT, "Max eject offset of %y mm for plate of mainscan size %y mm\n", MDHCTP_Y((1601 - d) / 2), MDHCTP_Y(d));
    VBS_Printf(MDH_VBS_EXPERT, "Using adjusted eject offset of %y mm\n", MDHCTP_Y(h));
    VBS_Printf(MDH_VBS_EXPERT, "Using adjusted eject position of %y mm instead of %y mm\n", MDHCTP_Y(target), MDHCTP_Y(n));
    double acceleration = 1000;
    if (punched != 0) {
        // Added after the limit and after the messages, so the printed position does not contain
        // it and the limit does not cover it. A punched plate also moves with a quarter of the
        // usual acceleration.
        target += MDHCTP_Mh.punch_plate_mscan_adjust;
        acceleration = 250;
    }
    return MDHCTPUNLOADTB_MoveTo("Unload table move to eject position", target, 400, acceleration, wait, 1);
}
