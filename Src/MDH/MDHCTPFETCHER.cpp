// The fetcher (processor 2): the carriage that takes the lifted plate on its
// cups, strips the slipsheet into the remover and carries the plate to the
// load table. Its mechanism primitives, the slipsheet-bin bookkeeping, its
// stepper moves and its command set live here.
#include <cmath>
#include <cstdio>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"

// Motion values for the monitor's jog and move commands. The command handler unpacks one of them
// together with the processor's media arguments when 12851 or 12856 arrives.
MDHCTPMOP_MotionRecord MDHCTPMOP_FetcherJog = {};
MDHCTPMOP_MotionRecord MDHCTPMOP_FetcherMove = {};

// The remover sits under the cassette: its steps print only their label and
// stop for the cassette's abort as well as the fetcher's.
bool MDHCTPFETCHER_RemoverBegin(const char* label) {
    // Two aborts are looked at, the fetcher's first, and each prints its own text so that the log
    // shows which unit stopped the step. A false return comes before any output is switched, so
    // the caller can simply give up.
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", label);
    if (MDHCORE_AbortCheck(MDH_FETCHER) != 0) {
        VBS_Printf(MDH_VBS_SERVICE, MDHCTP_FETCHER_ABORT, label);
        return false;
    }
    if (MDHCORE_AbortCheckFor(MDH_CASSETTE, MDH_FETCHER) != 0) {
        VBS_Printf(MDH_VBS_SERVICE, MDHCTP_CASSETTE_ABORT, label);
        return false;
    }
    return true;
}

namespace {
constexpr u16 P = MDH_FETCHER;
// One record serves all the fetcher's moves, so a move started without waiting occupies it until
// it has ended.
MDH_StepperMove F_Move;
// Zero means that no boost is in force. Otherwise it holds the microstep rate to go back to.
u32 F_SavedMicrosteps = 0;

IOS_PointHandle* F_Pt(const char* name) { return MDHCTP_Point(name); }
void F_Write(const char* name, u8 on) {
    // A point that is not configured is skipped, so optional outputs need no test at the call.
    IOS_PointHandle* h = F_Pt(name);
    if (h != nullptr) IOS_PointWrite(h, on);
}
// A single record shared by all primitives; it has to be cleared before each use, or outputs of
// the previous primitive would be switched again.
MDH_Actuation& F_Rec() { return MDHCTP_Actuations[3]; }

// The step line and abort check every fetcher primitive begins with.
bool F_Begin(const char* label) { return MDHCTP_CommandAnnounce(P, MDHCTP_FETCHER_ABORT, label); }
// Returns true when the fetcher is simulated, and the caller then reports success without touching
// hardware. The text goes through "%s", so a percent sign in it is not taken as a format.
bool F_Sim(const char* text) {
    if (MDHCORE_SimulatedCheck(P) == 0) return false;
    VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return true;
}

// One row of the primitive table. Up to two outputs are switched on and two off; then arrive must
// come on and leave must go off. Null names are unused slots. With both sensors null there is
// nothing to confirm, and post is the time given to the mechanism to finish.
struct F_Prim {
    const char* label;
    const char* on[2];
    const char* off[2];
    const char* arrive;
    const char* leave;
    u32 timeout, post;
    u16 fault;
    const char* sim;
    // 0 a plain mechanism; remover steps: 1 roller motor, 2 roller open, 3 roller close;
    // 4 a plain mechanism that needs a plate sensed on the fetcher first.
    u8 remover = 0;
};

// F_Actuate compares this name by address, not by its characters. Table rows must use the constant
// itself; the same text typed again as a literal may have another address, and the pending timer
// would not be stopped.
constexpr const char* F_AIRJET = "FET_PlateRejectDrive";
// Drives as asked and sensors in place (a bypassed sensor counts as there):
// nothing to switch and nothing to wait for.
bool F_AlreadyThere(const F_Prim& p) {
    // Without a sensor there is no proof of the position, so such a row is driven again and gets
    // its post delay. "Plate vacuum on" returns at once when FET_VacDrive is on and FET_SensorPVAC
    // is on or bypassed.
    if (p.arrive == nullptr && p.leave == nullptr) return false;
    for (const char* o : p.on)
        if (o != nullptr && !MDHCTP_PointOn(o)) return false;
    for (const char* o : p.off)
        if (o != nullptr && MDHCTP_PointOn(o)) return false;
    if (p.arrive != nullptr && !MDHCTP_PointOn(p.arrive) && !MDHCTP_PointBypassed(p.arrive)) return false;
    if (p.leave != nullptr && MDHCTP_PointOn(p.leave) && !MDHCTP_PointBypassed(p.leave)) return false;
    return true;
}
u8 F_ActuateRecord(const F_Prim& p);
u8 F_Actuate(const F_Prim& p) {
    // Plain mechanisms leave through this branch; the code after it is for the slipsheet remover.
    if (p.remover == 0 || p.remover == 4) {
        if (!F_Begin(p.label)) return 0;
        // A delayed airjet-off still pending would undo this switch later.
        if (p.on[0] == F_AIRJET || p.off[0] == F_AIRJET) MDHCTPUTIL_TimerStop(6);
        // Simulation is answered after the abort check but before the sensors are read, so a
        // simulated fetcher still stops on an abort.
        if (F_Sim(p.sim)) return 1;
        // The plate must be sensed before the vacuum is switched; without it the sensor wait would
        // run to its time-out with nothing on the cups.
        if (p.remover == 4 && !MDHCTPFETCHER_PlatePresentCheck()) return 0;
        if (F_AlreadyThere(p)) return 1;
        return F_ActuateRecord(p);
    }
    if (!MDHCTPFETCHER_RemoverBegin(p.label)) return 0;
    if (F_Sim(p.sim)) return 1;
    // The bin door is looked at before the rollers or their motor are switched.
    if (!MDHCTPFETCHER_SSBinDoorClosedCheck(P)) return 0;
    // The rollers' linkage moves only from the opposite drive's end: pulse it first.
    const bool closed = MDHCTP_PointOn("SSR_SensorRollerClosed");
    // Opening from closed first pulses the close drive, and closing from not closed first pulses
    // the open drive. Opening rollers that are not sensed closed needs no pulse, nor does the
    // motor.
    const char* pulse = p.remover == 2 && closed ? "SSR_RollerCloseDrive" : p.remover == 3 && !closed ? "SSR_RollerOpenDrive" : nullptr;
    // Unlike F_AlreadyThere, this counts a row without sensors as done when its drives already
    // stand as asked. The no-wait roller open therefore returns at once on a repeat.
    bool there = true;
    for (const char* o : p.on) there = there && (o == nullptr || MDHCTP_PointOn(o));
    for (const char* o : p.off) there = there && (o == nullptr || !MDHCTP_PointOn(o));
    if (p.arrive != nullptr) there = there && (MDHCTP_PointOn(p.arrive) || MDHCTP_PointBypassed(p.arrive));
    if (p.leave != nullptr) there = there && (!MDHCTP_PointOn(p.leave) || MDHCTP_PointBypassed(p.leave));
    if (there) return 1;
    // The pulse comes after the test above, so rollers already in place do not twitch. The pulsed
    // drive is in the row's off list, and the actuation that follows releases it.
    if (pulse != nullptr) {
        F_Write(pulse, 1);
        NU_Sleep(10);
    }
    const u8 ok = F_ActuateRecord(p);
    // A door opened during the move is reported as such rather than as a time-out.
    if (!ok) MDHCTPFETCHER_SSBinDoorClosedCheck(P);
    return ok;
}

// Translates names into point handles and runs the row through the common actuation. Unused slots
// stay as the clear left them.
u8 F_ActuateRecord(const F_Prim& p) {
    MDH_Actuation& r = F_Rec();
    MDHCORE_ActuationClear(&r);
    for (u16 i = 0; i < 2; ++i) {
        if (p.on[i] != nullptr) r.on[i] = F_Pt(p.on[i]);
        if (p.off[i] != nullptr) r.off[i] = F_Pt(p.off[i]);
    }
    if (p.arrive != nullptr) r.arrive[0] = F_Pt(p.arrive);
    if (p.leave != nullptr) r.leave[0] = F_Pt(p.leave);
    r.timeout = p.timeout;
    r.post_delay = p.post;
    // Rows without a fault code get the general one, so a failure never goes out as code 0. The
    // same code fills all the fault slots, whichever output or sensor is at fault.
    const u16 fault = p.fault != 0 ? p.fault : MDH_ERR_NO_CODE;
    for (auto& f : r.faults) f = MDH_ActuationFaults{fault, fault, fault};
    return MDHCORE_ActuateAndWait(&r, P, 2);
}

// Primitive table (order matches the F_PRIM_* indexes below).
const F_Prim F_Prims[] = {
    {"Plate vacuum cups up", {"FET_PVacDrive"}, {}, nullptr, nullptr, 0, 15, 0, "Plate vacuum cups up ( simulation )\n"},
    {"Plate vacuum cups down", {}, {"FET_PVacDrive"}, nullptr, nullptr, 0, 15, 0, "Plate vacuum cups down ( simulation )\n"},
    {"Plate vacuum on", {"FET_VacDrive"}, {}, "FET_SensorPVAC", nullptr, 100, 0, 45804, "Plate vacuum on ( simulation )\n", 4},
    {"Plate vacuum off", {}, {"FET_VacDrive"}, nullptr, "FET_SensorPVAC", 100, 0, 45804, "Plate vacuum off ( simulation )\n"},
    {"Plate push on", {"DPK_PlatePushDrive"}, {}, nullptr, nullptr, 0, 0, 0, "Plate push on ( simulation )\n"},
    {"Plate push off", {}, {"DPK_PlatePushDrive"}, nullptr, nullptr, 0, 0, 0, "Plate push off ( simulation )\n"},
    {"Fetcher airjet on", {F_AIRJET}, {}, nullptr, nullptr, 0, 25, 0, "Fetcher airjet on ( simulation )\n"},
    {"Fetcher airjet off", {}, {F_AIRJET}, nullptr, nullptr, 0, 5, 0, "Fetcher airjet off ( simulation )\n"},
    {"Slipsheet wedge master up", {}, {"FET_WedgeMasterDownDrive"}, "FET_SensorWedgeMasterUp", nullptr, 100, 0, 45805,
     "Slipsheet wedge master up ( simulation )\n"},
    {"Slipsheet wedge master down", {"FET_WedgeMasterDownDrive"}, {}, nullptr, "FET_SensorWedgeMasterUp", 60, 20, 45805,
     "Slipsheet wedge master down ( simulation )\n"},
    {"Slipsheet inner cup up", {"FET_ICupUpDrive"}, {}, nullptr, nullptr, 0, 5, 0, "Slipsheet inner cup up ( simulation )\n"},
    {"Slipsheet inner cup down", {}, {"FET_ICupUpDrive"}, nullptr, nullptr, 0, 5, 0, "Slipsheet inner cup down ( simulation )\n"},
    {"Slipsheet outer cup up", {"FET_OCupUpDrive"}, {"FET_OCupDownDrive"}, nullptr, nullptr, 0, 10, 0,
     "Slipsheet outer cup up ( simulation )\n"},
    {"Slipsheet outer cup down", {"FET_OCupDownDrive"}, {"FET_OCupUpDrive"}, nullptr, nullptr, 0, 5, 0,
     "Slipsheet outer cup down ( simulation )\n"},
    {"Slipsheet ejector on", {"FET_SlipsheetEjectDrive"}, {}, nullptr, nullptr, 0, 0, 0, "Slipsheet ejector  on ( simulation )\n"},
    {"Slipsheet ejector off", {}, {"FET_SlipsheetEjectDrive"}, nullptr, nullptr, 0, 0, 0, "Slipsheet ejector  off ( simulation )\n"},
    {"Plenum airjet on", {"PK_PCupsRotateUpDrive"}, {}, nullptr, nullptr, 0, 25, 0, "Plenum airjet on ( simulation )\n"},
    {"Plenum airjet off", {}, {"PK_PCupsRotateUpDrive"}, nullptr, nullptr, 0, 5, 0, "Plenum airjet off ( simulation )\n"},
    {"Slipsheet roller on", {"SSR_SlipsheetMotorOnDrive"}, {}, "SSR_SensorMotorOn", nullptr, 100, 0, 45807,
     "Slipsheet roller on ( simulation )\n", 1},
    {"Slipsheet roller off", {}, {"SSR_SlipsheetMotorOnDrive"}, nullptr, "SSR_SensorMotorOn", 100, 0, 45807,
     "Slipsheet roller off ( simulation )\n", 1},
    {"Slipsheet roller open", {"SSR_RollerOpenDrive"}, {"SSR_RollerCloseDrive"}, "SSR_SensorRollerOpen", "SSR_SensorRollerClosed",
     200, 0, 45807, "Slipsheet roller open ( simulation )\n", 2},
    {"Slipsheet roller close", {"SSR_RollerCloseDrive"}, {"SSR_RollerOpenDrive"}, "SSR_SensorRollerClosed", "SSR_SensorRollerOpen",
     200, 0, 45807, "Slipsheet roller close ( simulation )\n", 3},
    {"Plate vacuum on (no wait)", {"FET_VacDrive"}, {}, nullptr, nullptr, 0, 20, 0, "Plate vacuum on ( simulation )\n"},
    {"Slipsheet wedge master up (no wait)", {}, {"FET_WedgeMasterDownDrive"}, nullptr, nullptr, 100, 0, 0,
     "Slipsheet wedge master up ( simulation )\n"},
    {"Slipsheet vacuum on (no wait)", {"FET_SlipsheetVacDrive"}, {}, nullptr, nullptr, 0, 0, 0, "Slipsheet vacuum on ( simulation )\n"},
    {"Slipsheet roller open (no wait)", {"SSR_RollerOpenDrive"}, {"SSR_RollerCloseDrive"}, nullptr, nullptr, 0, 0, 0,
     "Slipsheet roller open ( simulation )\n", 2},
    {"Plate push on and pcups off", {"DPK_PlatePushDrive"}, {"PK_PCupsAirjet1Drive", "PK_PCupsAirjet2Drive"}, nullptr, nullptr, 0, 0, 0,
     "Plate push on and pcups off ( simulation )\n"},
};

}  // namespace

// An index past the table returns 0 without recording a fault, so the caller sees a failed step
// with no code behind it.
u8 MDHCTPFETCHER_Primitive(u16 index) {
    if (index >= sizeof F_Prims / sizeof F_Prims[0]) return 0;
    // The stamp is taken before the vacuum is switched off. The single vacuum-off command runs
    // F_PrimStep<3> instead and leaves no stamp.
    if (index == 3) MDHCTPFETCHER_Stamp("F0");  // the plate is let go
    return F_Actuate(F_Prims[index]);
}

namespace {
// Step tables take routines without arguments, so the index becomes a template parameter. It is
// not tested against the table, unlike the public entry.
template <u16 I>
u8 F_PrimStep(void) {
    return F_Actuate(F_Prims[I]);
}

// One-step sequences for the single-mechanism commands.
#define F_ONE(NAME, ROUTINE) \
    const MDH_SequenceStep NAME[] = {{"Fetcher: Run", ROUTINE, MDH_NEXT, MDH_NEXT, 1}, {"Fetcher: End"}};
// The numbers are positions in F_Prims: a row inserted in the middle would silently shift all the
// later ones, so new rows belong at the end. Rows 16, 17 and 22 to 26 have no table here and are
// reached through MDHCTPFETCHER_Primitive.
F_ONE(F_TCupsUp, F_PrimStep<0>)
F_ONE(F_TCupsDown, F_PrimStep<1>)
F_ONE(F_TVacOn, F_PrimStep<2>)
F_ONE(F_TVacOff, F_PrimStep<3>)
F_ONE(F_TPushOn, F_PrimStep<4>)
F_ONE(F_TPushOff, F_PrimStep<5>)
F_ONE(F_TAirOn, F_PrimStep<6>)
F_ONE(F_TAirOff, F_PrimStep<7>)
F_ONE(F_TWedgeUp, F_PrimStep<8>)
F_ONE(F_TWedgeDown, F_PrimStep<9>)
F_ONE(F_TICupUp, F_PrimStep<10>)
F_ONE(F_TICupDown, F_PrimStep<11>)
F_ONE(F_TOCupUp, F_PrimStep<12>)
F_ONE(F_TOCupDown, F_PrimStep<13>)
F_ONE(F_TEjOn, F_PrimStep<14>)
F_ONE(F_TEjOff, F_PrimStep<15>)
F_ONE(F_TRollOn, F_PrimStep<18>)
F_ONE(F_TRollOff, F_PrimStep<19>)
F_ONE(F_TRollOpen, F_PrimStep<20>)
F_ONE(F_TRollClose, F_PrimStep<21>)
F_ONE(F_THome, MDHCTPFETCHER_Home)
F_ONE(F_TSsVacOn, MDHCTPFETCHER_SlipsheetVacuumOn)
F_ONE(F_TSsVacOff, MDHCTPFETCHER_SlipsheetVacuumOff)

u8 F_MonitorJogStep(void);
u8 F_MonitorMoveStep(void);
F_ONE(F_TMonJog, F_MonitorJogStep)
F_ONE(F_TMonMove, F_MonitorMoveStep)
u8 F_MeasureMoveWait(void) { return MDHCTPFETCHER_MeasurePositionMove(1); }
// The wrapper before this line exists because a step routine takes no argument; it fixes the
// parameter at 1.
F_ONE(F_TMeasureMove, F_MeasureMoveWait)
F_ONE(F_TMeasure, MDHCTPFETCHER_PlateWidthMeasure)
#undef F_ONE

s32 F_MonParam[2];

// The values come in thousandths, so 12500 is a jog of 12.5 mm. The command handler stores them
// before it starts the sequence. A velocity of 0 means none was given: the line leaves it out and
// the jog runs at 600.
u8 F_MonitorJogStep(void) {
    const double d = F_MonParam[0] / 1000.0, v = F_MonParam[1] / 1000.0;
    if (F_MonParam[1] != 0)
        VBS_Printf(MDH_VBS_SERVICE, "Fetcher jog %y mm at %y mm/s\n", MDHCTP_Y(d), MDHCTP_Y(v));
    else
        VBS_Printf(MDH_VBS_SERVICE, "Fetcher jog %y mm\n", MDHCTP_Y(d));
    return MDHCTPFETCHER_Jog(d, F_MonParam[1] != 0 ? v : 600.0, 300.0, 1);
}
// Same scaling and default as the jog, but the distance is an absolute position. It goes through
// MDHCTPFETCHER_MoveTo and so fails until the stepper has been set up.
u8 F_MonitorMoveStep(void) {
    const double d = F_MonParam[0] / 1000.0, v = F_MonParam[1] / 1000.0;
    if (F_MonParam[1] != 0)
        VBS_Printf(MDH_VBS_SERVICE, "Fetcher move to %y mm at %y mm/s\n", MDHCTP_Y(d), MDHCTP_Y(v));
    else
        VBS_Printf(MDH_VBS_SERVICE, "Fetcher move to %y mm\n", MDHCTP_Y(d));
    return MDHCTPFETCHER_MoveTo(d, F_MonParam[1] != 0 ? v : 600.0, 300.0, 1);
}

u16 F_Motor() { return MDHCTP_Motors[1]; }

// Every stepper request of this file passes here. Home velocity, distance and position select
// homing, a relative or an absolute move, and the caller passes 0 for those it does not want. That
// is why callers turn a wanted 0.0 into 0.001.
u8 F_MoveRaw(double position, double distance, double home_velocity, double velocity, double acceleration, u8 wait,
             IOS_PointHandle* stop) {
    return MDHCTP_StepperRequest(&F_Move, P, "Fetcher", F_Motor(), position, distance, home_velocity, velocity,
                                 acceleration, 1, wait, 120000, stop);
}

}  // namespace

MDH_StepperMove* MDHCTPFETCHER_MoveRecord(void) { return &F_Move; }
// Goes straight to the request: no step line, abort, simulation, panel or bin door check. A
// sequence that uses it has to make those checks itself.
u8 MDHCTPFETCHER_SensorMove(double target, double distance, double velocity, double acceleration, IOS_PointHandle* stop) {
    return F_MoveRaw(target, distance, 0, velocity, acceleration, 1, stop);
}

namespace {
// Common end of the absolute moves. The set-up test comes first because its fault, 45801, tells
// the operator to initialize, whatever the panel or the door would say.
u8 F_MoveChecked(double target, double velocity, double acceleration, u8 wait, bool need_setup) {
    if (need_setup && MDHCTPFETCHER_StepperSetUp == 0) {
        MDHCORE_FaultSet(P, 45801, 15);
        return 0;
    }
    if (!MDHCTPFETCHER_AccessPanelCheck() || !MDHCTPFETCHER_SSBinDoorClosedCheck(P)) return 0;
    // Keeps a move to the origin an absolute move, one micrometre off.
    if (target == 0.0) target = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Fetcher target position = %y mm\n", MDHCTP_Y(target));
    // Each attempt calls the lambda with the wait mode the retry helper wants for that attempt,
    // which need not be the caller's. 45833 is the fault for a target that was not reached.
    return MDHCTP_MoveRetried(P, "Fetcher", F_Motor(), target, wait, wait != 0, 45833, MDH_VBS_SERVICE,
                              [&](u8 w) { return F_MoveRaw(target, 0, 0, velocity, acceleration, w, nullptr); });
}

}  // namespace

// Takes the result of command 12801, so a failed repeat clears it again. The suspend check hides
// Release while it is 0.
u8 MDHCTPFETCHER_InitPart1Done = 0;
// Must be nonzero before the ordinary moves run; the Init variants pass over it.
u8 MDHCTPFETCHER_StepperSetUp = 0;
// Set at the end of a good homing and cleared when the motor current is taken away, since an
// unpowered carriage can be pushed without the counter following.
u8 MDHCTPFETCHER_Homed = 0;
// While nonzero, the unload table check refuses whichever processor asks.
u8 MDHCTPFETCHER_UnloadInterference = 0;
u8 MDHCTPFETCHER_SlipsheetHeld = 0;
u8 MDHCTPFETCHER_CompactorAfterRollers = 0;
// Millimetres added to the handoff position.
double MDHCTPFETCHER_DropOffset = 0.0;
double MDHCTPFETCHER_WindowTop = 0.0;

// ---- Pure rules --------------------------------------------------------------------------

u32 MDHCTPFETCHER_RollerTimeMs(u32 subscan_um) { return subscan_um > 1199999u ? (subscan_um - 800000u) / 200u : 2000u; }

// The limit is 914.4 mm and belongs to the wide side: 914400 gives 1 and 914399 gives 0.
u8 MDHCTPFETCHER_InterferenceFor(u32 mainscan_um) { return mainscan_um >= 914400u ? 1 : 0; }

// An unset full level (0) counts the bin as full rather than dividing by it.
u8 MDHCTPFETCHER_BinLights(u32 level, u32 full, u8 presence) {
    if (full == 0) return 0xF;
    // Each light has its own threshold, and they halve when the presence sensor is off. With a
    // full level of 800 they are 200, 400, 600 and 800, so a level of 450 gives lights 0 and 1,
    // the value 3. With the sensor off they are 100 to 400, and the same level lights all four.
    const u32 t[4] = {presence ? full / 4 : full / 8, presence ? full / 2 : full / 4,
                      presence ? 3 * full / 4 : 3 * full / 8, presence ? full : full / 2};
    u8 lights = 0;
    for (u16 i = 0; i < 4; ++i)
        if (level >= t[i]) lights |= static_cast<u8>(1u << i);
    return lights;
}

// The level is made a double before the division, since whole numbers would give 0 for any bin
// short of full. With the sensor on, 450 of 800 is 56.25. There is no cap: 1000 of 800 reads 125.
double MDHCTPFETCHER_BinPercent(u32 level, u32 full, u8 presence) {
    if (full == 0) return 100.0;
    double p = static_cast<double>(level) / full * 100.0;
    if (presence == 0) p /= 2.0;
    return p;
}

// The tolerance is 1 mm to either side with the limit included: for a target of 100, a position of
// 99 or 101 passes and 101.1 does not.
u8 MDHCTPFETCHER_PositionWithin(double target, double position) {
    // A few ulps of slack so that exactly 1.0 mm off (as the reading rounds) still passes.
    return std::fabs(position - target) <= 1.0 + 1e-9 ? 1 : 0;
}

double MDHCTPFETCHER_HandoffFormula(double centre, double drum_mid_mm, s32 media_mid_um, u32 subscan_um, double drop_offset,
                                    u8 right_to_left, u8 away_portrait, double away_adjust) {
    // The distance between the drum and media midpoints, in mm. Dividing the subscan by 2000 turns
    // micrometres into mm and halves it in one step. With centre 1000, drum 500, media 450000,
    // subscan 800000 and no offsets, d is 50 and the result is 1350, or 1450 from right to left.
    const double d = drum_mid_mm - media_mid_um / 1000.0;
    double pos = (right_to_left ? centre + d : centre - d) + subscan_um / 2000.0 + drop_offset;
    if (away_portrait) pos += away_adjust;
    return pos;
}

// Rescales the counter to 32 microsteps so that it still names the same place: 100 steps at a rate
// of 8 become 400. A rate of 0 returns the steps unchanged, which also avoids the division.
s32 MDHCTPFETCHER_BoostPosition(s32 steps, u32 saved_rate) { return saved_rate == 0 ? steps : steps * 32 / static_cast<s32>(saved_rate); }
s32 MDHCTPFETCHER_RestorePosition(s32 steps, u32 saved_rate) {
    if (saved_rate == 0) return steps;
    const s32 r = static_cast<s32>(saved_rate);
    // The inverse, with rounding: 16 / r counts half an old step, so 402 boosted steps at rate 8
    // give (2 + 402) * 8 / 32 = 101, while 400 give 100.
    return ((16 / r + steps) * r) / 32;
}

// ---- Bin and lights --------------------------------------------------------------------

u8 MDHCTPFETCHER_BinLightsUpdate(void) {
    const u8 lights = MDHCTPFETCHER_BinLights(MDHCTP_Mh.ss_bin_level, MDHCTP_Mh.ss_bin_full_level,
                                              MDHCTP_PointOn("SSR_SensorBinPresence") ? 1 : 0);
    static const char* const names[4] = {"SUI_Light25Green", "SUI_Light50Green", "SUI_Light75Green", "SUI_Light100Blue"};
    // All four lights are written each time, the dark ones too, so they go out after the bin has
    // been emptied. The order of the names follows the bits.
    for (u16 i = 0; i < 4; ++i) F_Write(names[i], (lights >> i) & 1u);
    return 1;
}

// ---- Checks for other processors --------------------------------------------------------

u16 MDHCTPFETCHER_FetcherTriggerSet(u32 value) {
    MDHCTPFETCHER_Trigger = value;
    return 0;
}

// The fault is recorded on the processor that asked, since it is that one which cannot go on.
u8 MDHCTPFETCHER_UnloadTableClearCheck(u16 processor) {
    if (MDHCTPFETCHER_UnloadInterference != 0) {
        MDHCORE_FaultSet(processor, 45815, 15);
        return 0;
    }
    return 1;
}

// A bypassed sensor counts as closed. On failure the fault is already recorded, so callers just
// return 0.
u8 MDHCTPFETCHER_AccessPanelCheck(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Access panel closed ( simulation )\n");
        return 1;
    }
    if (MDHCTP_PointOn("FET_SensorAccessPanelClosed") || MDHCTP_PointBypassed("FET_SensorAccessPanelClosed")) return 1;
    MDHCORE_FaultSet(P, 45812, 15);
    return 0;
}

// Waits for the unload table to be untilted; bounded so that a stuck unload
// table or an abort cannot hold the fetcher for ever. On the time-out the
// fault is the one the unload table's last answer recorded: the operator is
// told what is in the way, not that the fetcher is.
u8 MDHCTPFETCHER_UnloadTableClearWait(u32 mainscan_um) {
    // Plates below the interference width do not reach into the unload table's space and need no
    // wait.
    if (MDHCTPFETCHER_InterferenceFor(mainscan_um) == 0) return 1;
    // The table is asked before the limit is tested, so an answer at the very last moment still
    // counts. The poll runs every 2 ticks for up to 6000.
    for (u32 waited = 0;; waited += 2) {
        if (MDHCTPUNLOADTB_UntiltedCheck(P) != 0) return 1;
        if (waited >= 6000 || MDHCORE_AbortCheck(P)) return 0;
        NU_Sleep(2);
    }
}

// ---- Slipsheet vacuum with a baseline -------------------------------------------------------

namespace {
// The sensor reading with the drive off. The on step takes it, and both thresholds and the printed
// values build on it.
u32 F_Baseline = 0;
u32 F_SsVac() {
    // A group that is not configured reads as 0.
    const u16* g = MDHCTP_Group("AI_FET_SensorSlipsheetVacuum");
    return g != nullptr ? IOS_GroupRead(g) : 0;
}
}  // namespace

namespace {
// Waits up to 100 ticks (every 2 ticks) for the vacuum value to pass the
// threshold; an abort of the fetcher ends the wait at once (its fault is
// recorded by the check). While slipsheets are faked there is no sheet to
// hold the vacuum, and a switch with nothing to watch is done once switched.
enum F_VacWait : u8 { F_VAC_REACHED, F_VAC_TIMEOUT, F_VAC_ABORTED };
// A rising wait ends at or above the threshold, a falling one strictly below it. The value is read
// before the time is tested, which gives 51 readings in the 100 ticks, the first without any
// delay.
F_VacWait F_SsVacWait(const char* label, bool rising, u32 threshold) {
    if (MDHCTPFETCHER_FakeSlipsheet != 0) return F_VAC_REACHED;
    for (u32 t = 0;; t += 2) {
        if (rising ? F_SsVac() >= threshold : F_SsVac() < threshold) return F_VAC_REACHED;
        if (t >= 100) return F_VAC_TIMEOUT;
        NU_Sleep(2);
        if (MDHCORE_AbortCheck(P) != 0) {
            VBS_Printf(MDH_VBS_SERVICE, MDHCTP_FETCHER_ABORT, label);
            return F_VAC_ABORTED;
        }
    }
}

u8 F_SsVacReport(F_VacWait w, u32 threshold, const char* done, const char* failed) {
    // An abort has been printed and recorded by the wait already; a vacuum fault on top of it
    // would hide the cause.
    if (w == F_VAC_ABORTED) return 0;
    const u32 v = F_SsVac();
    // Clamped because the values are unsigned: a reading of 90 against a baseline of 120 would
    // otherwise print as a huge number.
    const unsigned long above = v > F_Baseline ? v - F_Baseline : 0;
    VBS_Printf(MDH_VBS_SERVICE, w == F_VAC_REACHED ? done : failed, above);
    if (w != F_VAC_REACHED)
        MDHCORE_FaultSet(P, ERR_ParamErrorCreate(45806, threshold, static_cast<u32>(100 * 50), v, "AI_FET_SensorSlipsheetVacuum"), 9);
    return w == F_VAC_REACHED ? 1 : 0;
}
}  // namespace

u8 MDHCTPFETCHER_SlipsheetVacuumOn(void) {
    static const char* const label = "Slipsheet vacuum on";
    if (!F_Begin(label)) return 0;
    if (F_Sim("Slipsheet vacuum on ( simulation )\n")) return 1;
    // The drive is still untouched during this delay. The abort is looked at again after it,
    // because the first check is 40 ticks old by then.
    NU_Sleep(40);
    if (MDHCORE_AbortCheck(P) != 0) {
        VBS_Printf(MDH_VBS_SERVICE, MDHCTP_FETCHER_ABORT, label);
        return 0;
    }
    // With the drive already on, the reading would include the vacuum itself and push the
    // threshold out of reach, so the earlier baseline stays. A baseline of 120 and a setting of
    // 300 wait for 420.
    if (!MDHCTP_PointOn("FET_SlipsheetVacDrive")) F_Baseline = F_SsVac();
    F_Write("FET_SlipsheetVacDrive", 1);
    const u32 threshold = F_Baseline + MDHCTPUTIL_FetcherSSVacOnThreshGet(P);
    const F_VacWait w = F_SsVacWait(label, true, threshold);
    return F_SsVacReport(w, threshold, "Slipsheet vacuum is ON (Value: %lu)\n", "Slipsheet vacuum ON failed (Value: %lu)\n");
}

u8 MDHCTPFETCHER_SlipsheetVacuumOff(void) {
    static const char* const label = "Slipsheet vacuum off";
    if (!F_Begin(label)) return 0;
    if (F_Sim("Slipsheet vacuum off ( simulation )\n")) return 1;
    F_Write("FET_SlipsheetVacDrive", 0);
    // Uses the baseline of the last on step and takes no new one, because vacuum is still present
    // here. With 120 and a setting of 50 the step is done below 170.
    const u32 threshold = F_Baseline + MDHCTPUTIL_FetcherSSVacOffThreshGet(P);
    const F_VacWait w = F_SsVacWait(label, false, threshold);
    return F_SsVacReport(w, threshold, "Slipsheet vacuum is OFF (Value: %lu)\n", "Slipsheet vacuum OFF failed (Value: %lu)\n");
}

// ---- Stepper moves ---------------------------------------------------------------------

u8 MDHCTPFETCHER_Home(void) {
    if (!F_Begin("Fetcher home")) return 0;
    if (F_Sim("Fetcher home ( simulation )\n")) return 1;
    if (!MDHCTPFETCHER_AccessPanelCheck()) return 0;
    // The carriage runs under the picker on its way home: the picker must be up
    // (and the DM roller clear) first; it may still be finishing its own move.
    u8 safe = 0;
    // Three tries with 100 ticks between them give a picker that is still moving up to 200 ticks
    // to clear. The delay comes before a retry, so the first answer is immediate.
    for (u16 i = 0; i < 3 && !safe; ++i) {
        if (i != 0) NU_Sleep(100);
        safe = MDHCTPPICKER_SafeForFetcher(P);
    }
    if (!safe) return 0;
    // Zero position and distance with a home velocity of 50 make this a homing request.
    if (F_MoveRaw(0, 0, 50.0, 0, 0, 1, nullptr) == 0) {
        // After this one fault a negative counter is put back to 0. The homing still counts as
        // failed, and Homed is not set.
        if (ERR_ParamErrorCodeGet(MDH_Processors[P].fault) == 40285) {
            double pos = 0;
            const u16 m = F_Motor();
            if (SMC_MotorPositionGetReal(&m, &pos) == 0 && pos < 0) SMC_MotorPositionSetReal(&m, 0.0);
        }
        return 0;
    }
    const u16 m = F_Motor();
    // A fetcher that was initialized should read near 0 when it reaches home. More than 1 mm off
    // is reported as a warning but does not fail the step. The counter must be read before the
    // reset below, which wipes out the difference.
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) {
        double pos = 0;
        if (SMC_MotorPositionGetReal(&m, &pos) == 0 && std::fabs(pos) > 1.0)
            ERR_UnsolicitedReport(40255, ERR_CLASS_WARNING, SMC_MotorNameGet(&m), MDHCTP_Y(std::fabs(pos)));
    }
    SMC_MotorPositionSetReal(&m, 0.0);
    MDHCTPFETCHER_Homed = 1;
    return 1;
}

u8 MDHCTPFETCHER_Jog(double distance, double velocity, double acceleration, u8 wait) {
    return MDHCTPFETCHER_JogAs("Fetcher jog", distance, velocity, acceleration, wait);
}

// Works from wherever the carriage stands, so it asks for neither homing nor stepper set-up, only
// for panel and door.
u8 MDHCTPFETCHER_JogAs(const char* label, double distance, double velocity, double acceleration, u8 wait) {
    if (!F_Begin(label)) return 0;
    if (F_Sim("Fetcher jog ( simulation )\n")) return 1;
    if (!MDHCTPFETCHER_AccessPanelCheck() || !MDHCTPFETCHER_SSBinDoorClosedCheck(P)) return 0;
    if (distance == 0.0) distance = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    return F_MoveRaw(0, distance, 0, velocity, acceleration, wait, nullptr);
}

u8 MDHCTPFETCHER_MoveTo(double position, double velocity, double acceleration, u8 wait) {
    return MDHCTPFETCHER_MoveToAs("Fetcher move to position", position, velocity, acceleration, wait);
}

// For moves made during initialization, when MDHCTPFETCHER_MoveTo would still refuse with 45801.
// The other checks are the same.
u8 MDHCTPFETCHER_MoveToInit(double position, double velocity, double acceleration, u8 wait) {
    return MDHCTPFETCHER_MoveToInitAs("Fetcher move to position", position, velocity, acceleration, wait);
}

u8 MDHCTPFETCHER_MoveToAs(const char* label, double position, double velocity, double acceleration, u8 wait) {
    // A null label leaves out both the step line and its abort check, for a caller that has
    // announced the step already.
    if (label != nullptr && !F_Begin(label)) return 0;
    if (F_Sim("Fetcher move to position ( simulation )\n")) return 1;
    return F_MoveChecked(position, velocity, acceleration, wait, true);
}

u8 MDHCTPFETCHER_MoveToInitAs(const char* label, double position, double velocity, double acceleration, u8 wait) {
    if (!F_Begin(label)) return 0;
    if (F_Sim("Fetcher move to position ( simulation )\n")) return 1;
    return F_MoveChecked(position, velocity, acceleration, wait, false);
}

namespace {
// Creeps from the present position by the offset and stops early at the sensor: from 300 with an
// offset of -20 the limit is 280. The sign of the offset therefore gives the direction. A carriage
// already on the sensor succeeds without moving.
u8 F_ParkSearch(const char* label, const char* sensor, double offset) {
    if (!F_Begin(label)) return 0;
    if (F_Sim("Fetcher search ( simulation )\n")) return 1;
    if (!MDHCTPFETCHER_AccessPanelCheck()) return 0;
    IOS_PointHandle* stop = MDHCTP_Point(sensor);
    if (stop != nullptr && IOS_PointRead(stop) != 0) return 1;
    const u16 m = F_Motor();
    double pos = 0;
    const u16 st = SMC_MotorPositionGetReal(&m, &pos);
    if (st != 0) {
        MDHCORE_FaultSet(P, st, 15);
        return 0;
    }
    double target = pos + offset;
    if (target == 0.0) target = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Fetcher target position = %y mm\n", MDHCTP_Y(target));
    return F_MoveRaw(target, 0, 0, 5, 600, 1, stop);
}
}  // namespace

u8 MDHCTPFETCHER_HomeParkSearch(double offset) {
    return F_ParkSearch("Fetcher search for home park", "FET_SensorSafeHome", offset);
}
u8 MDHCTPFETCHER_AwayParkSearch(double offset) {
    return F_ParkSearch("Fetcher search for away park", "FET_SensorSafeAway", offset);
}

u8 MDHCTPFETCHER_MicrostepBoost(void) {
    const u16 m = F_Motor();
    s32 steps = 0;
    u16 st = SMC_MotorPositionGet(&m, &steps);
    if (st != 0) { MDHCORE_FaultSet(P, st, 15); return 0; }
    // Kept only when nothing is saved, so a second boost does not replace the original rate. A
    // configured rate of 0 is stored as 1, because 0 means that nothing is saved.
    if (F_SavedMicrosteps == 0) F_SavedMicrosteps = MDHCTP_Mh.msr[0] != 0 ? MDHCTP_Mh.msr[0] : 1;
    // Rate and counter have to change together, or the same count would name another place. If
    // either call fails, both are put back, the saved rate is cleared and the fault is recorded.
    st = SMC_MotorMicrostepSet(&m, 32);
    if (st == 0) st = SMC_MotorPositionSet(&m, MDHCTPFETCHER_BoostPosition(steps, F_SavedMicrosteps));
    if (st != 0) {
        SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedMicrosteps));
        SMC_MotorPositionSet(&m, steps);
        F_SavedMicrosteps = 0;
        MDHCORE_FaultSet(P, st, 15);
        return 0;
    }
    return 1;
}

u8 MDHCTPFETCHER_MicrostepRestore(void) {
    // Passes the address of the saved rate along with the rounding rule, so the helper works on
    // the value the boost kept.
    return MDHCTP_MicrostepRestore(P, F_Motor(), &F_SavedMicrosteps, MDHCTPFETCHER_RestorePosition);
}

u8 MDHCTPFETCHER_HandoffPositionGet(u8 which, const MDS_MediaArguments* a, double* position) {
    u8 home_pin = 0, away_pin = 0;
    // Zero asks for one plate at the home side, 1 for the home side of two plates, and 2 for the
    // away side of two.
    const bool away = which == 2;
    const u8 plates = which == 0 ? 1 : 2;
    u16 st = MDHCTP_RegistrationPins(*a, away ? 2 : 1, plates, &home_pin, &away_pin);
    s32 media_mid = 0;
    u16 drum_mid = 0;
    const u8 stack80 = MDHCTP_StackLocation(*a, 8) ? 1 : 0;
    // Each lookup runs only if the ones before it succeeded, so the fault shows the first failure.
    // On failure the caller's position is left unwritten.
    if (st == 0) st = MPCCTPGC_MediaMidpointGet(home_pin, away_pin, a->Portrait, stack80, a->MainScanUm, a->SubScanUm, &media_mid);
    if (st == 0) st = MPCCTPGC_DrumMidpointGet(&drum_mid);
    if (st != 0) { MDHCORE_FaultSet(P, st, 15); return 0; }
    *position = MDHCTPFETCHER_HandoffFormula(MDHCTP_Mh.fetcher_engine_center_pos, drum_mid, media_mid, a->SubScanUm,
                                             MDHCTPFETCHER_DropOffset, MDHCTP_Opt.righttoleft, away && a->Portrait,
                                             MDHCTP_Mh.away_portrait_plate_adjust);
    return 1;
}

// ---- Task, suspend check, commands ---------------------------------------------------------

void MDHCTPFETCHER_TaskEntry(UNSIGNED index, VOID* unused) {
    // The recovery tables are set before the processor's task routine starts, so a fault in its
    // first command already finds them. The release table fills two of the slots.
    const MDH_SequenceStep* release = MDHCTPFETCHER_ReleaseTable();
    MDHCORE_RecoverySet(P, nullptr, release, MDHCTPFETCHER_MediaRemovedTable(), release);
    MDHCORE_ProcessorTask(index, unused);
}

u8 MDHCTPFETCHER_SuspendCheck(void) {
    MDH_ProcessorRecord& r = MDH_Processors[P];
    // Release stays hidden until the fetcher has been reset; after a fault
    // without Media Removed it is the only way out. Neither touches the
    // buttons the shared trim removes. A user's abort is no fault of the
    // fetcher's: once cleared, Resume starts the cut step again.
    if (MDHCTPFETCHER_InitPart1Done == 0)
        r.buttons &= ~MDH_BUTTON_RELEASE;
    else if ((r.buttons & MDH_BUTTON_MEDIA_REMOVED) == 0 && r.suspend_latched_fault != 0 &&
             r.suspend_latched_fault != PRD_ERR_USER_ABORT)
        r.buttons = MDH_BUTTON_RELEASE;
    // The shared trim comes last, so it works on the button set chosen above.
    return MDHCTP_SuspendButtonsTrim(P, MDH_VBS_SERVICE);
}

namespace {
// The flag comes from command 12802 and holds the result of its last run.
bool F_InitGate() {
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) return true;
    MDHCORE_FaultSet(P, 45801, 15);
    return false;
}
}  // namespace

u8 MDHCTPFETCHER_CommandHandler(MSG_Message* message) {
    // Most codes pick a step table and share the run at the end. The branches that return by
    // themselves need the result, check a condition first or run no sequence.
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "Fetcher command received %d\n", static_cast<int>(code));
    const MDH_SequenceStep* t = nullptr;
    switch (code) {
        // Release has no initialization gate, because it must work after a failed start as well.
        case MDHFRDEF_MSG_MEDIA_RELEASE:
        case MDH_CMD_RELEASE: return MDHCORE_CommandSequence(P, MDHCTPFETCHER_ReleaseTable());
        case 7413: t = F_TPushOn; break;
        case 7414: t = F_TPushOff; break;
        case 12801: {
            const u8 ok = MDHCORE_CommandSequence(P, MDHCTPFETCHER_TableFor(code));
            MDHCTPFETCHER_InitPart1Done = ok;
            return ok;
        }
        case 12802: {
            const u8 ok = MDHCORE_CommandSequence(P, MDHCTPFETCHER_TableFor(code));
            MDHCORE_FlagSet(P, MDHFRDEF_TASK_INITIALIZED, ok);
            return ok;
        }
        // These need an initialized fetcher; the single-mechanism commands below do not, so they
        // can be used to free or test a part.
        case 12803: case 12804: case 12805: case 12868: case 12869: case 12806: case 12807: case 12808:
        case 12809: case 12810: case 12811: case 12812: case 12813:
            if (!F_InitGate()) return 0;
            return MDHCORE_CommandSequence(P, MDHCTPFETCHER_TableFor(code));
        case 12814: t = F_TCupsUp; break;
        case 12815: t = F_TCupsDown; break;
        case 12816: t = F_TVacOn; break;
        case 12817: t = F_TVacOff; break;
        case 12818: t = F_TAirOn; break;
        case 12819: t = F_TAirOff; break;
        case 12820: t = F_TWedgeUp; break;
        case 12821: t = F_TWedgeDown; break;
        case 12822: t = F_TICupUp; break;
        case 12823: t = F_TICupDown; break;
        case 12824: t = F_TOCupUp; break;
        case 12825: t = F_TOCupDown; break;
        case 12826: t = F_TSsVacOn; break;
        case 12827: t = F_TSsVacOff; break;
        case 12828: t = F_TEjOn; break;
        case 12829: t = F_TEjOff; break;
        case 12842: t = F_TRollOn; break;
        case 12843: t = F_TRollOff; break;
        case 12844: t = F_TRollOpen; break;
        case 12845: t = F_TRollClose; break;
        case 12848:
            if (!F_Begin("Fetcher time")) return 0;
            VBS_Printf(MDH_VBS_CUSTOMER, " \nNOTE: The Post Delays are included in the reported times\n");
            VBS_Printf(MDH_VBS_CUSTOMER, "      Post Delays are required by some actuators in order to fully complete\n");
            VBS_Printf(MDH_VBS_CUSTOMER, "      their tasks\n \n");
            return 1;
        case 12849: {
            VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Fetcher stepper current zero");
            // Cleared before the simulation test, so a simulated fetcher has to be homed again
            // too.
            MDHCTPFETCHER_Homed = 0;
            if (MDHCORE_SimulatedCheck(P) != 0) return 1;
            const u16 m = F_Motor();
            const u16 st = SMC_MotorCurrentSet(&m, 0);
            if (st != 0) { MDHCORE_FaultSet(P, st, 13); return 0; }
            return 1;
        }
        case 12850: t = F_THome; break;
        case 12866: t = F_TMeasureMove; break;
        case 12867: t = F_TMeasure; break;
        case 12851:
        // Step routines take no arguments, so the values are copied into F_MonParam before the
        // sequence starts.
        case 12856: {
            const MDHCTPMOP_MotionRecord r = MDHCTPMOP_MotionUnpack(
                MDH_Processors[MDH_FETCHER].media_arguments, code == 12851 ? MDHCTPMOP_FetcherJog : MDHCTPMOP_FetcherMove);
            F_MonParam[0] = r.value;
            F_MonParam[1] = r.velocity;
            t = code == 12851 ? F_TMonJog : F_TMonMove;
            break;
        }
        default:
            // A code in the range without a table is not an error yet: the plenum commands are
            // asked next, and only then is it reported as unknown.
            if (code >= 12852 && code <= 12865 && MDHCTPFETCHER_TableFor(code) != nullptr) {
                t = MDHCTPFETCHER_TableFor(code);
                break;
            }
            if (MDHCTPFETCHER_PlenumCommandTable(code) != nullptr) {
                t = MDHCTPFETCHER_PlenumCommandTable(code);
                break;
            }
            MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 0);
            VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized fetcher command!\n", "Error");
            return 0;
    }
    return MDHCORE_CommandSequence(P, t);
}

// ---- Media-scheduler action routines ----------------------------------------------------------------
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_InitSend, MDH_FETCHER, 12801)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_InitHomeSend, MDH_FETCHER, 12802)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_PrepareSend, MDH_FETCHER, 12803)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_PlateCheckSend, MDH_FETCHER, 12804)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_GrabSend, MDH_FETCHER, 12805)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_GrabPlateSend, MDH_FETCHER, 12868)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_MeasureSend, MDH_FETCHER, 12869)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_SSGrabSend, MDH_FETCHER, 12806)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_SSDisposalSend, MDH_FETCHER, 12807)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_FetchSend, MDH_FETCHER, 12808)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_FetchHomeSend, MDH_FETCHER, 12809)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_FetchAwaySend, MDH_FETCHER, 12810)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_VacuumOffSend, MDH_FETCHER, 12811)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_RetraceCheckSend, MDH_FETCHER, 12812)
MDHCTP_SEND_ROUTINE(MDHCTPFETCHER_RetraceSend, MDH_FETCHER, 12813)
