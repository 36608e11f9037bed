// The ejector's stepper: its move, jog and home primitives, the set-up
// steps of Ejector Init, idle, fine stepping around the push into the
// processor, the named motions of the sequences with the geometry of every
// push position, and the sideways shift a plate needs before it is punched.
#include <cmath>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/PUN/PUN.h"
#include "Media/MDH/MDHPRIV.h"

// Named motions turn the media arguments, pin midpoints, measured edges and punch shift into a
// target in millimetres and pass it to MDHCTPEJECTOR_Move; Move, Jog and Home all end in
// F_Request, which works on one shared move record. Motor errors are recorded on the processor
// through F_Fail and come back as 0, so a sequence of steps stops there. Order matters:
// MDHCTPEJECTOR_DirectionModeSet must succeed before an absolute move,
// F_CmdPunchPlateShiftCalculate must run before the punch motions, and MDHCTPEJECTOR_FineStepSet
// is undone by MDHCTPEJECTOR_FineStepRestore. Under simulation the primitives announce themselves
// and report success without touching the motor.
u8 MDHCTPEJECTOR_Homed = 0;
// Guards absolute moves: MDHCTPEJECTOR_Move refuses with 45905 while this is 0. Jog and Home do
// not test it.
u8 MDHCTPEJECTOR_DirectionSet = 0;
// Signed shift in mm, index 0 for plate 1 and index 1 for plate 2. The punch motions and the punch
// jog back read index 0, and while it lies within 2.5 mm of zero the punch motions do nothing.
double F_PunchPlateShift[2] = {0.0, 0.0};

namespace {
constexpr u16 P = MDH_EJECTOR;
MDH_StepperMove F_Move;
// Microstep rate to go back to after fine stepping; 0 means that none is saved and there is
// nothing to restore.
u32 F_SavedRate = 0;

u16 F_Motor() { return MDHCTP_Motors[4]; }
bool F_Sim() { return MDHCORE_SimulatedCheck(P) != 0; }
u8 F_Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}
u16 F_FaultCode() { return ERR_ParamErrorCodeGet(MDH_Processors[P].fault); }

bool F_PositionGet(double* pos) {
    const u16 m = F_Motor();
    const u16 st = SMC_MotorPositionGetReal(&m, pos);
    if (st != 0) F_Fail(st, 15);
    return st == 0;
}

// Callers fill one of position, distance and home_velocity and leave the other two at 0, which is
// what tells the three kinds of request apart. Take care with the last two arguments: this
// function takes wait before end_current, while MDHCTP_StepperRequest takes them the other way
// round, and as both are u8 a swap would compile.
u8 F_Request(double position, double distance, double home_velocity, double speed, double acceleration, u8 wait,
             u8 end_current) {
    return MDHCTP_StepperRequest(&F_Move, P, "Ejector", F_Motor(), position, distance, home_velocity, speed, acceleration,
                                 end_current, wait, 480000, nullptr);
}

}  // namespace

// The same record serves every request made here, so what the pointer shows changes with the next
// move, jog or home.
MDH_StepperMove* MDHCTPEJECTOR_MoveRecord(void) { return &F_Move; }

// ---- Primitives -----------------------------------------------------------------------------

u8 MDHCTPEJECTOR_Move(double position, double speed, double acceleration, u8 wait, u8 end_current) {
    if (MDHCTPEJECTOR_StepAnnounce("Ejector move to position") == 0) return 0;
    if (F_Sim()) return 1;
    if (MDHCTPEJECTOR_DirectionSet == 0) return F_Fail(45905, 15);
    // With distance and home velocity also 0, a target of exactly 0 would leave the request with
    // nothing to ask for, so it becomes a micrometre.
    if (position == 0.0) position = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Ejector target position = %y mm\n", MDHCTP_Y(position));
    // The request is passed as a lambda so that it can be issued again with a wait flag chosen by
    // the retry helper; it captures the position after the substitution above.
    return MDHCTP_MoveRetried(P, "Ejector", F_Motor(), position, wait, wait != 0, 45907, MDH_VBS_EXPERT, [&](u8 w) {
        return F_Request(position, 0, 0, speed, acceleration, w, end_current);
    });
}

u8 MDHCTPEJECTOR_Jog(double distance, double speed, double acceleration, u8 wait, u8 end_current) {
    if (MDHCTPEJECTOR_StepAnnounce("Ejector jog") == 0) return 0;
    if (F_Sim()) return 1;
    // Same substitution as in Move: a zero distance would make the request empty.
    if (distance == 0.0) distance = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    return F_Request(0, distance, 0, speed, acceleration, wait, end_current);
}

u8 MDHCTPEJECTOR_Home(void) {
    if (MDHCTPEJECTOR_StepAnnounce("Ejector home") == 0) return 0;
    if (F_Sim()) return 1;
    const u16 m = F_Motor();
    if (F_Request(0, 0, 100.0, 0, 0, 1, 1) == 0) {
        // The counter is only repaired here. The home has still failed, so 0 is returned and
        // MDHCTPEJECTOR_Homed is left as it was.
        if (F_FaultCode() == 40289) {
            // A carriage that stopped answering may have counted past home.
            double pos = 0;
            const u16 st = SMC_MotorPositionGetReal(&m, &pos);
            if (st != 0)
                F_Fail(st, 15);
            else if (pos < 0)
                SMC_MotorPositionSetReal(&m, 0.0);
        }
        return 0;
    }
    // Once the processor is initialized the counter should read near 0 at home, so what it shows
    // is the drift since the last homing. More than 1 mm is reported in micrometres, 1.25 mm as
    // 1250, but does not fail the step. The reading has to come before the counter is zeroed
    // below.
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) != 0) {
        double pos = 0;
        if (!F_PositionGet(&pos)) return 0;
        if (std::fabs(pos) > 1.0)
            ERR_UnsolicitedReport(40255, ERR_CLASS_WARNING, SMC_MotorNameGet(&m),
                                  static_cast<s32>(std::fabs(pos) * 1000.0));
    }
    const u16 st = SMC_MotorPositionSetReal(&m, 0.0);
    if (st != 0) return F_Fail(st, 15);
    MDHCTPEJECTOR_Homed = 1;
    return 1;
}

namespace {
u8 F_JogOffHome(u8 wait) {
    if (MDHCTPEJECTOR_StepAnnounce("Ejector jog off the home sensor") == 0) return 0;
    return MDHCTPEJECTOR_Jog(20.0, 600.0, 1000.0, wait, 1);
}
u8 F_MoveHome(u8 release, u8 wait) {
    if (release != 0) {
        if (MDHCTPEJECTOR_StepAnnounce("Ejector move to home position (release)") == 0) return 0;
        return MDHCTPEJECTOR_Move(2.0, 150.0, 500.0, wait, 1);
    }
    if (MDHCTPEJECTOR_StepAnnounce("Ejector move to home position") == 0) return 0;
    return MDHCTPEJECTOR_Move(2.0, 600.0, 1000.0, wait, 1);
}
}  // namespace

// Homes up to three times in all, pausing 20 ms before a repeat so the carriage can settle. The A1
// stamp is made only after the last homing succeeds, and not under simulation.
u8 MDHCTPEJECTOR_HomeStep(void) {
    if (F_Sim()) return MDHCTPEJECTOR_Home();
    const u16 m = F_Motor();
    u32 status = 0;
    // The status must be read before the first homing, because afterwards the carriage is at the
    // sensor wherever it started.
    const u16 st = SMC_MotorStatusGet(&m, &status);
    if (st != 0) return F_Fail(st, 15);
    if (MDHCTPEJECTOR_Home() == 0) return 0;
    // Homed from on the sensor: come off it and find its edge again from outside.
    if ((status & 0x2000u) != 0) {
        if (F_JogOffHome(1) == 0) return 0;
        NU_Sleep(20);
    }
    if (MDHCTPEJECTOR_Home() == 0) return 0;
    NU_Sleep(20);
    if (MDHCTPEJECTOR_Home() == 0) return 0;
    MDHCTPEJECTOR_Stamp("A1");
    return 1;
}

// Moves to 2 mm, homing first if the processor is not initialized yet. Only fault 40273 leads to a
// recovery, and that is tried once; other faults end the step with 0.
u8 MDHCTPEJECTOR_MoveHomeStep(u8 release) {
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) == 0 && MDHCTPEJECTOR_Home() == 0) return 0;
    if (F_MoveHome(release, 1) != 0) return 1;
    if (F_FaultCode() != 40273) return 0;
    // The carriage met its home sensor early (it had lost steps): a warning;
    // re-home from off the sensor and go again.
    ERR_UnsolicitedReport(40273, ERR_CLASS_WARNING, MDH_Devices[P].long_name);
    // The fault has been reported as a warning, so it is cleared before the recovery; otherwise a
    // successful recovery would leave it standing.
    MDHCORE_FaultSet(P, 0, 0);
    if (F_JogOffHome(1) == 0) return 0;
    NU_Sleep(20);
    if (MDHCTPEJECTOR_HomeStep() == 0) return 0;
    // The second attempt uses the normal speed of 600 even if the caller asked for the slower
    // release move.
    return F_MoveHome(0, 1);
}

u8 MDHCTPEJECTOR_DirectionModeSet(void) {
    MDHCTPENGINE_StepTextPrint("Ejector direction mode set");
    if (F_Sim()) return 1;
    // The new mode is the opposite of what the status bit shows, so a repeat could turn the
    // direction back again. MDHCTPEJECTOR_DirectionSet prevents that by letting the change happen
    // once. Machines that do not run right to left keep their mode and just get the flag.
    if (MDHCTP_Opt.righttoleft != 0 && MDHCTPEJECTOR_DirectionSet == 0) {
        const u16 m = F_Motor();
        u32 status = 0;
        u16 st = SMC_MotorStatusGet(&m, &status);
        if (st == 0) st = SMC_MotorDirModeSet(&m, (status & 0x10000000u) != 0 ? 0u : 1u);
        if (st != 0) return F_Fail(st, 13);
    }
    MDHCTPEJECTOR_DirectionSet = 1;
    return 1;
}

u8 MDHCTPEJECTOR_HardwareReset(void) {
    MDHCTPENGINE_StepTextPrint("Ejector hardware reset");
    if (F_Sim()) return 1;
    const u16 m = F_Motor();
    const u16 st = SMC_MotorHwReset(&m);
    return st == 0 ? 1 : F_Fail(st, 13);
}

// Corrects the counter first, then sets the motor current to 0. An unpowered carriage can be moved
// by hand, so the homed flag is dropped as well.
u8 MDHCTPEJECTOR_Idle(void) {
    if (F_Sim()) return 1;
    const u16 m = F_Motor();
    double pos = 0;
    if (!F_PositionGet(&pos)) return 0;
    // A counter left at 0 would make the next move's target look like "no move".
    if (static_cast<s32>(pos * 1000.0) == 0) {
        const u16 st = SMC_MotorPositionSetReal(&m, 1.0);
        if (st != 0) return F_Fail(st, 15);
    }
    const u16 st = SMC_MotorCurrentSet(&m, 0);
    if (st != 0) return F_Fail(st, 13);
    MDHCTPEJECTOR_Homed = 0;
    return 1;
}

// ---- Fine stepping ----------------------------------------------------------------------------

s32 MDHCTPEJECTOR_FineSetPosition(s32 steps, u32 rate) {
    return rate == 0 ? steps : static_cast<s32>(static_cast<s64>(steps) * 16 / static_cast<s64>(rate));
}
// Reverse conversion. The added term is half a coarse step, so positive counts round to the
// nearest: at rate 8 it is 1, and 201 gives 202 * 8 / 16 = 101, while 200 gives 100. For rates
// above 8 the term is 0 by integer division.
s32 MDHCTPEJECTOR_FineRestorePosition(s32 steps, u32 rate) {
    if (rate == 0) return steps;
    const s64 m = rate;
    return static_cast<s32>((steps + 16 / (2 * m)) * m / 16);
}

// The counter counts microsteps, so a change of rate must be matched by a rescaled count or the
// same carriage position would read as another distance. The count is read before the rate
// changes.
u8 MDHCTPEJECTOR_FineStepSet(void) {
    const u16 m = F_Motor();
    s32 p = 0;
    u16 st = SMC_MotorPositionGet(&m, &p);
    if (st != 0) return F_Fail(st, 15);
    if (F_SavedRate == 0) {
        u32 rate = 0;
        st = SMC_MotorParamGet(&m, 2, &rate);
        // A rate of 0 is refused, since 0 stands for nothing saved and could not be used to scale
        // the count back.
        if (st != 0 || rate == 0) {
            F_SavedRate = 0;
            return F_Fail(st != 0 ? st : MDH_ERR_STEPPER_PARAM, 15);
        }
        F_SavedRate = rate;
    }
    st = SMC_MotorMicrostepSet(&m, 16);
    if (st != 0) {
        SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedRate));
        F_SavedRate = 0;
        return F_Fail(st, 15);
    }
    const s32 fine = MDHCTPEJECTOR_FineSetPosition(p, F_SavedRate);
    st = SMC_MotorPositionSet(&m, fine);
    // With the rate changed but the count not accepted, both are put back so that they agree
    // again, and the saved rate is dropped.
    if (st != 0) {
        SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedRate));
        SMC_MotorPositionSet(&m, static_cast<s32>(static_cast<s64>(fine) * F_SavedRate / 16));
        F_SavedRate = 0;
        return F_Fail(st, 15);
    }
    return 1;
}

// Returns success when no rate is saved, so it can be called without knowing whether fine stepping
// was entered. Later paths clear the saved rate even on failure, so a further call does nothing.
u8 MDHCTPEJECTOR_FineStepRestore(void) {
    if (F_SavedRate == 0) return 1;
    const u16 m = F_Motor();
    const u32 rate = F_SavedRate;
    s32 p = 0;
    u16 st = SMC_MotorPositionGet(&m, &p);
    // The old rate is put back even when the position cannot be read. A second reading is tried
    // for the count, but the step still fails with the first error.
    if (st != 0) {
        s32 again = 0;
        const u16 second = SMC_MotorPositionGet(&m, &again);
        SMC_MotorMicrostepSet(&m, static_cast<u8>(rate));
        if (second == 0) SMC_MotorPositionSet(&m, MDHCTPEJECTOR_FineRestorePosition(again, rate));
        F_SavedRate = 0;
        return F_Fail(st, 15);
    }
    st = SMC_MotorMicrostepSet(&m, static_cast<u8>(rate));
    if (st != 0) {
        SMC_MotorMicrostepSet(&m, static_cast<u8>(rate));
        SMC_MotorPositionSet(&m, MDHCTPEJECTOR_FineRestorePosition(p, rate));
        F_SavedRate = 0;
        return F_Fail(st, 15);
    }
    st = SMC_MotorPositionSet(&m, MDHCTPEJECTOR_FineRestorePosition(p, rate));
    F_SavedRate = 0;
    return st == 0 ? 1 : F_Fail(st, 15);
}

// ---- Push geometry --------------------------------------------------------------------------

u8 MDHCTPEJECTOR_PushFormula(u16 which, const MDHCTPEJECTOR_PushInputs& in, double* position, u8* gap, double* g) {
    const double C = in.centre, W = in.subscan_um / 1000.0, M = in.mainscan_um / 1000.0;
    // K is the clearance kept between the ejector and the plate edge before it pushes.
    const double K = in.load_method == 1 ? 75.0 : 50.0;
    const double D = in.drum_mid - in.media_mid, E = -D, O = in.punch_offset;
    const bool rtl = in.right_to_left != 0, wide = W > 900.0, edges = in.home_edge_um != 0 && in.away_edge_um != 0;
    // Distance from the middle of the gap between the two measured edges to the drum middle. Drum
    // middle 500, sub-scan 950000, away 24000 and home 20000 give 500 - 994000 / 2000 = 3 mm.
    const double G = in.drum_mid - (static_cast<double>(in.subscan_um) + in.away_edge_um + in.home_edge_um) / 2000.0;
    const double s = in.shift;
    if (gap != nullptr) *gap = 0;
    // For plates wider than 900 mm. With C = 1000 and G = 3 the home side gives 990.5 and the away
    // side 984.5; if either edge reading is 0, both give 987.5.
    auto wide_side = [&](double sign) {
        if (!edges) return C - 12.5;
        if (gap != nullptr) *gap = 1;
        if (g != nullptr) *g = G;
        return C + sign * G - 12.5;
    };
    switch (which) {
        // With C = 1000, W = 800, K = 50, D = 2 and O = 3 this gives 551, or 549 right to left,
        // where the signs of D and O turn round. A rotated plate uses only the centre and its
        // main-scan size.
        case MDHCTPEJECTOR_POS_PUSH:
            if (in.rotate != 0)
                *position = C - M / 2 - 50.0;
            else
                *position = rtl ? C + D - W / 2 - K - O : C - D - W / 2 - K + O;
            return 1;
        // The measured edges come into play for the home position only right to left, and for the
        // away position only left to right; the other direction uses the pin midpoints at any
        // width.
        case MDHCTPEJECTOR_POS_HOME:
            *position = !rtl ? C - D - W / 2 - K : !wide ? C + D - W / 2 - K : wide_side(1.0);
            return 1;
        case MDHCTPEJECTOR_POS_AWAY:
            *position = rtl ? C + D - W / 2 - K : !wide ? C - D - W / 2 - K : wide_side(-1.0);
            return 1;
        case MDHCTPEJECTOR_POS_CENTRE_PUSH: *position = rtl ? C + D - W / 2 - K : C - D - W / 2 - K; return 1;
        case MDHCTPEJECTOR_POS_CENTRE: *position = C - W / 2; return 1;
        case MDHCTPEJECTOR_POS_EJECT: *position = in.fast_distance - (in.rotate == 1 ? M : W) + 393.0; return 1;
        // The sign of the shift chooses the side to push from, and running right to left mirrors
        // it. With C = 1000, E = -4, W = 800, K = 50 and a shift of 7, left to right, the carriage
        // waits at 546.
        case MDHCTPEJECTOR_POS_PUNCH_PUSH:
            if (s > 2.5)
                *position = rtl ? C - E + W / 2 + K : C + E - W / 2 - K;
            else if (s < -2.5)
                *position = rtl ? C - E - W / 2 - K : C + E + W / 2 + K;
            else
                return 0;
            return 1;
        // Ends the stroke begun at the punch push position. Continuing that example with O = 3,
        // the target is 1000 - 400 + 3 = 603, so the carriage travels 57 mm: the clearance of 50
        // plus the shift of 7. Both cases must keep the same signs and band for this to hold.
        case MDHCTPEJECTOR_POS_PUNCH:
            if (s > 2.5)
                *position = rtl ? C + W / 2 - O : C - W / 2 + O;
            else if (s < -2.5)
                *position = rtl ? C - W / 2 - O : C + W / 2 + O;
            else
                return 0;
            return 1;
        default: return 0;
    }
}

namespace {

// A punch group's offset (mm); 0 for no group. A failed lookup is recorded (buttons 15).
bool F_PunchOffset(u8 group, double* offset) {
    *offset = 0.0;
    // Groups count from 1 and the lookup from 0, so group 0 must leave here before the subtraction
    // below.
    if (group == 0) return true;
    PUN_Group g{};
    const u16 st = PUN_GroupGet(static_cast<u16>(group - 1), &g);
    if (st != 0) {
        F_Fail(st, 15);
        return false;
    }
    *offset = g.offset / 1000.0;
    return true;
}

// Media midpoint (mm) of plate n's registration-pin pair and the drum midpoint (mm).
bool F_Midpoints(u8 plate, u8 rotate, u8 group, double* media_mid, double* drum_mid) {
    const MDS_MediaArguments& a = MDHCTPEJECTOR_Arguments();
    const u8 stack80 = MDHCTP_StackLocation(a, 8) ? 1 : 0;
    const u8 portrait = MDHCTP_RegistrationPortrait(a);
    u8 home = 0, away = 0;
    s32 mid_um = 0;
    u16 drum = 0;
    // Each lookup runs only if the one before it succeeded, so the recorded fault is the first
    // error. On failure the two outputs are not written.
    u16 st = MPCCTPGC_RegistrationPinsGet(plate, a.MediaStacks, a.SubScanUm, portrait, rotate, group, &home, &away);
    if (st == 0) st = MPCCTPGC_MediaMidpointGet(home, away, a.Portrait, stack80, a.MainScanUm, a.SubScanUm, &mid_um);
    if (st == 0) st = MPCCTPGC_DrumMidpointGet(&drum);
    if (st != 0) {
        F_Fail(st, 15);
        return false;
    }
    *media_mid = mid_um / 1000.0;
    *drum_mid = drum;
    return true;
}

struct F_Named {
    const char* text;
    double speed, acceleration;
    // Pin pair asked for: plate (0 none), rotate (2: the arguments' Rotate), punch group index.
    u8 plate, rotate, group;
    u8 printed;  // "PushPositionMm" before the move
};
// Indexed directly by the position number, so the rows must stay in the order of the
// MDHCTPEJECTOR_POS_ values. Plates count from 1, but the group column is an index into PunchGroup
// from 0. A row without text makes no announcement of its own before the move's.
const F_Named F_NamedMotions[MDHCTPEJECTOR_POS_COUNT] = {
    {"Ejector move to push position", 600.0, 500.0, 1, 0, 0, 1},
    {"Ejector move to home push position", 600.0, 500.0, 1, 2, 0, 1},
    {"Ejector move to away push position", 600.0, 500.0, 2, 2, 1, 1},
    {"Ejector move to home to center push position", 600.0, 500.0, 1, 2, 0, 0},
    {"Ejector move to plate eject position", 600.0, 500.0, 0, 0, 0, 0},
    {nullptr, 600.0, 500.0, 1, 2, 0, 0},
    {nullptr, 600.0, 500.0, 0, 0, 0, 0},
    {"Ejector move to center position", 600.0, 250.0, 0, 0, 0, 0},
};

}  // namespace

u8 MDHCTPEJECTOR_Motion(u16 which, u8 wait) {
    if (which >= MDHCTPEJECTOR_POS_COUNT) return F_Fail(MDH_ERR_STEPPER_PARAM, 15);
    const F_Named& n = F_NamedMotions[which];
    if (n.text != nullptr && MDHCTPEJECTOR_StepAnnounce(n.text) == 0) return 0;
    const MDS_MediaArguments& a = MDHCTPEJECTOR_Arguments();
    MDHCTPEJECTOR_PushInputs in{};
    in.centre = MDHCTP_Mh.ejector_engine_center_pos;
    in.subscan_um = a.SubScanUm;
    in.mainscan_um = a.MainScanUm;
    in.home_edge_um = MDHCTPENGINE_EdgeDetectPositions[0];
    in.away_edge_um = MDHCTPENGINE_EdgeDetectPositions[1];
    in.load_method = static_cast<u8>(a.LoadMethod);
    in.rotate = a.Rotate;
    in.right_to_left = MDHCTP_Opt.righttoleft;
    in.shift = F_PunchPlateShift[0];
    in.fast_distance = MDHCTP_ExitSettings.fast_distance;
    // Shifts inside the band need no punch positioning: no move at all.
    if ((which == MDHCTPEJECTOR_POS_PUNCH_PUSH || which == MDHCTPEJECTOR_POS_PUNCH) && !(in.shift > 2.5 || in.shift < -2.5))
        return 1;
    // Only these two formulas use the punch offset, so the group is not looked up for the others.
    const bool push_like = which == MDHCTPEJECTOR_POS_PUSH || which == MDHCTPEJECTOR_POS_PUNCH;
    if (push_like && !F_PunchOffset(a.PunchGroup[0], &in.punch_offset)) return 0;
    if (n.plate != 0) {
        const u8 rotate = n.rotate == 2 ? a.Rotate : n.rotate;
        if (!F_Midpoints(n.plate, rotate, a.PunchGroup[n.group], &in.media_mid, &in.drum_mid)) return 0;
    }
    double target = 0, g = 0;
    u8 gap = 0;
    // No target means no move is needed, which counts as success.
    if (MDHCTPEJECTOR_PushFormula(which, in, &target, &gap, &g) == 0) return 1;
    if (gap != 0) VBS_Printf(MDH_VBS_EXPERT, "PlateGapCenterToDrumCenterOffsetMm = %y mm\n", MDHCTP_Y(g));
    if (n.printed != 0) VBS_Printf(MDH_VBS_EXPERT, "PushPositionMm = %y mm\n", MDHCTP_Y(target));
    return MDHCTPEJECTOR_Move(target, n.speed, n.acceleration, wait, 1);
}

u8 MDHCTPEJECTOR_JogBack(u8 punch, u8 wait) {
    if (punch == 0) {
        if (MDHCTPEJECTOR_StepAnnounce("Ejector jog back from plate") == 0) return 0;
        return MDHCTPEJECTOR_Jog(-50.0, 600.0, 1000.0, wait, 1);
    }
    if (MDHCTPEJECTOR_StepAnnounce("Ejector jog back from plate (for punch)") == 0) return 0;
    const double s = F_PunchPlateShift[0];
    const double away = MDHCTP_Opt.righttoleft != 0 ? -1.0 : 1.0;
    // Backs off towards the side the push came from: left to right, a shift of 7 gives -50 and a
    // shift of -7 gives +50, and right to left the signs swap. Inside the band the distance is 0,
    // which Jog turns into a micrometre.
    const double d = s > 2.5 ? -50.0 * away : s < -2.5 ? 50.0 * away : 0.0;
    return MDHCTPEJECTOR_Jog(d, 600.0, 1000.0, wait, 1);
}

// ---- Punch plate shift -------------------------------------------------------------------

u8 F_CmdPunchPlateShiftCalculate(void) {
    const MDS_MediaArguments& a = MDHCTPEJECTOR_Arguments();
    double offset = 0, media_mid = 0, drum_mid = 0;
    if (!F_PunchOffset(a.PunchGroup[0], &offset)) return 0;
    VBS_Printf(MDH_VBS_EXPERT, "F_CmdPunchPlateShiftCalculate:  PunchGroupOffsetMm = %y mm\n", MDHCTP_Y(offset));
    if (!F_Midpoints(1, a.Rotate, a.PunchGroup[0], &media_mid, &drum_mid)) return 0;
    double e = media_mid - drum_mid;
    VBS_Printf(MDH_VBS_EXPERT, "F_CmdPunchPlateShiftCalculate:  PlateCenterToDrumCenterOffsetMm = %y mm\n", MDHCTP_Y(e));
    F_PunchPlateShift[0] = offset - e;
    VBS_Printf(MDH_VBS_EXPERT, "F_CmdPunchPlateShiftCalculate:  F_PunchPlateShift[%u] = %y mm\n", 1u,
               MDHCTP_Y(F_PunchPlateShift[0]));
    if (a.MediaStacks == 2) {
        // Only the first group given: its offset carries over to the second plate.
        if (a.PunchGroup[1] != 0 && !F_PunchOffset(a.PunchGroup[1], &offset)) return 0;
        if (!F_Midpoints(2, a.Rotate, a.PunchGroup[1], &media_mid, &drum_mid)) return 0;
        e = media_mid - drum_mid;
        VBS_Printf(MDH_VBS_EXPERT, "F_CmdPunchPlateShiftCalculate:  PlateCenterToDrumCenterOffsetMm = %y mm\n",
                   MDHCTP_Y(e));
        F_PunchPlateShift[1] = offset - e;
        VBS_Printf(MDH_VBS_EXPERT, "F_CmdPunchPlateShiftCalculate:  F_PunchPlateShift[%u] = %y mm\n", 2u,
                   MDHCTP_Y(F_PunchPlateShift[1]));
    }
    return 1;
}
