// The punch beside the unload table: the pin pairs and the push-bar force,
// plate registration, the punch subsystem's commands and their answers on
// "MDHPNCH", the "Punch" carriage stepper, the Unloadtable Punch sequence and
// the debris-collection task.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/PUN/PUN.h"
#include "Media/MDH/MDHPRIV.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

// Takes a plate through registration, punching and ejection with a table of steps, and runs single
// punch actions by command number. A step returns 1 on success and 0 on failure, and a failure
// normally leaves its fault on the unload table's processor. Commands to the punch are started
// with a numeric context. The callback turns the answer into a queued message under that same
// number, and a later step collects it with F_Answer. Steps also share the force targets and the
// done flag, so FrontRegister has to compute the forces before the bar is pushed, and PunchStart
// has to clear the flag before Monitor polls it. Debris collection runs apart in its own task,
// which is driven by event bits.
u8 MDHCTPUNLOADTB_PunchHomed = 0;
// Set by the punch callback and polled by Monitor, hence volatile.
volatile u8 MDHCTPUNLOADTB_PunchDone = 0;
// The two force targets outlive the step that sets them: ForceSet writes whatever they hold, and
// FrontRegister raises them between attempts.
u32 MDHCTPUNLOADTB_ForceHome = 0;
u32 MDHCTPUNLOADTB_ForceAway = 0;

namespace {
constexpr u16 P = MDH_UNLOADTABLE;
const MDS_MediaArguments* Args() { return MDH_Processors[P].media_arguments; }
IOS_PointHandle* Pt(const char* name) { return MDHCTP_Point(name); }
// A point that cannot be found reads as off, so a missing sensor fails its check instead of
// dereferencing null.
bool On(const char* name) {
    IOS_PointHandle* h = Pt(name);
    return h != nullptr && IOS_PointRead(h) != 0;
}
void Write(const char* name, u8 on) {
    IOS_PointHandle* h = Pt(name);
    if (h != nullptr) IOS_PointWrite(h, on);
}
// Returns 0 so that a step can record its fault and report failure in one return statement.
u8 Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}
u16 Fault() { return ERR_ParamErrorCodeGet(MDH_Processors[P].fault); }
bool Sim() { return MDHCORE_SimulatedCheck(P) != 0; }
// Group numbers here start at 1 and 0 means no punching, also when there are no media arguments.
// Callers subtract 1 for the PUN calls, so 0 would wrap to 65535; in the sequence PunchRequired
// stops that case first.
u8 Group() {
    const MDS_MediaArguments* a = Args();
    return a != nullptr ? a->PunchGroup[0] : 0;
}
// Log counters only: consecutive side registration failures, split by whether the side contact was
// never made or the front contact was lost. A successful SideRegister clears both.
u8 SideFailures = 0, FrontLost = 0;
}  // namespace

// ---- Rules -------------------------------------------------------------------------------------

u16 MDHCTPUNLOADTB_PinPairLookup(u8 dual, u8 a, u8 b, u8* pins, u8* contact) {
    struct Row {
        u8 a, b, dual;  // dual: 2 either
        u8 pins, contact;
    };
    static const Row rows[] = {{2, 3, 2, 0, 2}, {1, 3, 2, 1, 1}, {4, 5, 1, 0, 2}, {4, 6, 1, 1, 1}, {3, 4, 1, 2, 0}, {1, 4, 0, 2, 0}};
    // A row marked 2 matches either setting; otherwise any non-zero dual counts as 1.
    for (const Row& r : rows)
        if (r.a == a && r.b == b && (r.dual == 2 || (r.dual == 1) == (dual != 0))) {
            *pins = r.pins;
            *contact = r.contact;
            return 0;
        }
    return 40679;
}

// The limits are exclusive: an offset of exactly 500000 um (500 mm) either way still selects 0,
// and 500001 selects 2.
u8 MDHCTPUNLOADTB_GroupCupsFor(s32 offset_um) {
    if (offset_um < -500000) return 1;
    if (offset_um > 500000) return 2;
    return 0;
}

// Splits the bar force between the two ends by the group's offset. With min 1000, max 3000, size
// ratio 0.5 and density ratio 1, base is 1000. At offset 0 both ends get 2000; at offset 260 home
// gets 1000 + 260 * 1000 / 520 = 1500 and away gets 2500. The increments are a tenth of each, here
// 150 and 250.
MDHCTPUNLOADTB_Forces MDHCTPUNLOADTB_ForceModel(u16 min_force, u16 max_force, double size_ratio, double density_ratio,
                                                s32 offset_mm) {
    MDHCTPUNLOADTB_Forces f{};
    f.ratio = density_ratio;
    // The density share is capped at 1, and the flag lets the caller log that it was.
    if (f.ratio > 1.0) {
        f.ratio = 1.0;
        f.clamped = true;
    }
    // A maximum at or below the minimum gives no span, so both ends fall back to the minimum force
    // instead of wrapping below zero.
    const double span = max_force > min_force ? static_cast<double>(max_force - min_force) : 0.0;
    f.base = static_cast<u32>(span * f.ratio * size_ratio);
    s32 e = offset_mm;
    // Keeping the offset within 520 mm either way means neither 520 - e nor e + 520 goes negative,
    // which the unsigned casts below depend on. At the limits one end gets the bare minimum and
    // the other twice the base on top of it.
    if (e > 520) e = 520;
    if (e < -520) e = -520;
    f.home = min_force + static_cast<u32>(520 - e) * f.base / 520u;
    f.away = min_force + f.base * static_cast<u32>(e + 520) / 520u;
    f.home_inc = f.home / 10;
    f.away_inc = f.away / 10;
    return f;
}

// ---- Punch subsystem answers -------------------------------------------------------------------

void MDHCTPUNLOADTB_PunchCallback(UNSIGNED context, u16 status) {
    VBS_Printf(MDH_VBS_DEBUG, "Punch Monitor callback: User Arg = %u\n", static_cast<unsigned>(context));
    switch (context) {
        // The flag ends Monitor's loop whatever the status is; the status itself still travels in
        // the message, for PunchWait to judge.
        case 7803: MDHCTPUNLOADTB_PunchDone = 1; [[fallthrough]];
        case 7801:
        case 7802: {
            MSG_Message* m = nullptr;
            MSG_Request(&m);
            MSG_StateSetup(m, 1, 0, 1, MSG_PARAM_INTEGER, static_cast<u32>(status));
            MSG_CmdCodeSet(m, static_cast<MSG_CmdCode>(context));
            MSG_Send(m, &MDHCTP_PunchQueue);
            break;
        }
        case 7200: VBS_Printf(MDH_VBS_CUSTOMER, "Software error F_PunchCallbackFn in unload table core!\n"); break;
        default: VBS_Printf(MDH_VBS_CUSTOMER, "%s unrecognized User Arg\n", "Error"); break;
    }
}

namespace {

// The answer to one punch command; a missing answer fails the step instead
// of holding the processor.
u8 F_Answer(u16 code, const char* bad) {
    MSG_Message* reply = nullptr;
    u16 st = MSG_ResponseWait(&reply, &MDHCTP_PunchQueue, static_cast<s32>(MDHCTPUNLOADTB_PUNCH_WAIT_TICKS), 1, code);
    u32 status = 0;
    // The status has to be copied out before the message is released on the next line.
    if (st == 0 && reply != nullptr) st = MSG_StateParamGet(reply, 0, &status);
    if (reply != nullptr) MSG_Release(reply);
    if (st != 0) return Fail(st, 13);
    if (status == 0) return 1;
    VBS_Printf(MDH_VBS_CUSTOMER, "%s", bad);
    return Fail(static_cast<u16>(status), 13);
}
// For a command the punch rejected at the call itself; the step fails at once rather than waiting
// for an answer.
u8 F_Refused(u16 st) {
    VBS_Printf(MDH_VBS_CUSTOMER, "Punch command failed, check error\n");
    return Fail(st, 13);
}

// Looks up the pins anew from the current media arguments on each call. With no arguments the
// initial status of 1 stands and becomes the fault code.
bool F_PinPair(u8* pins, u8* contact) {
    const MDS_MediaArguments* a = Args();
    u8 pa = 0, pb = 0;
    u16 st = 1;
    if (a != nullptr) st = MDHCTP_RegistrationPins(*a, 1, a->MediaStacks, &pa, &pb);
    if (st == 0) st = MDHCTPUNLOADTB_PinPairLookup(MDHCTP_Opt.dual_plate, pa, pb, pins, contact);
    if (st == 0) return true;
    if (st == 40679) VBS_Printf(MDH_VBS_CUSTOMER, "Invalid registration pin combination\n");
    MDHCORE_FaultSet(P, st, 13);
    return false;
}
// On failure the fault is already set, so callers just return 0.
bool F_GroupGet(PUN_Group* g) {
    const u16 st = PUN_GroupGet(static_cast<u16>(Group() - 1), g);
    if (st == 0) return true;
    MDHCORE_FaultSet(P, st, 15);
    return false;
}
// Action is a template argument so that each variant is a plain function the step table can hold.
// As the table's texts show, 0 raises the cups, 1 lowers them, 2 turns vacuum on, 3 verifies it
// and 4 turns it off. Which cups act depends on the punch group's offset.
template <u8 Action>
u8 GroupCups(void) {
    PUN_Group g{};
    if (!F_GroupGet(&g)) return 0;
    return MDHCTPUNLOADTB_CupStep(MDHCTPUNLOADTB_GroupCupsFor(g.offset), Action);
}
// The contact drives, the force set and the watches have no simulated path:
// a simulated punch drives its outputs and reads its sensors as they stand.
u8 ContactsOff(void) {
    for (const char* n : {"PNCH_Reg0Drive", "PNCH_Reg1Drive", "PNCH_Reg2Drive"}) Write(n, 0);
    return 1;
}
// Both arrays are indexed by the contact number from the pin pair, so a drive and the sensor that
// reads it must stay at the same index.
const char* const F_Contacts[3] = {"PNCH_Reg0Drive", "PNCH_Reg1Drive", "PNCH_Reg2Drive"};
const char* const F_Fronts[3] = {"PNCH_SensorReg0", "PNCH_SensorReg1", "PNCH_SensorReg2"};
// The pin set from the lookup selects small, medium or large. Pins 1 and 3 give set 1, so the
// medium pins are turned.
u8 PinsFor(bool rotate) {
    u8 pins = 0, contact = 0;
    if (!F_PinPair(&pins, &contact)) return 0;
    static const u16 rot[3] = {MDHCTPUNLOADTB_P_SMALL_ROT, MDHCTPUNLOADTB_P_MED_ROT, MDHCTPUNLOADTB_P_LARGE_ROT};
    static const u16 unrot[3] = {MDHCTPUNLOADTB_P_SMALL_UNROT, MDHCTPUNLOADTB_P_MED_UNROT, MDHCTPUNLOADTB_P_LARGE_UNROT};
    return MDHCTPUNLOADTB_Actuate(rotate ? rot[pins] : unrot[pins]);
}
u8 ContactOn(void) {
    u8 pins = 0, contact = 0;
    if (!F_PinPair(&pins, &contact)) return 0;
    Write(F_Contacts[contact], 1);
    return 1;
}
// Sets a fault whenever the contact is open or the pin pair is invalid. Monitor calls this in a
// loop and therefore has to put the earlier fault back each time.
bool F_FrontWatch(void) {
    u8 pins = 0, contact = 0;
    if (!F_PinPair(&pins, &contact)) return false;
    if (On(F_Fronts[contact])) return true;
    MDHCORE_FaultSet(P, 40873, 13);
    return false;
}
bool F_SideWatch(void) {
    if (On("PNCH_SensorReg3")) return true;
    MDHCORE_FaultSet(P, 40874, 13);
    return false;
}
u8 FrontVerify(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch verify front registration") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch front registration achieved ( simulation )\n")) return 1;
    return F_FrontWatch() ? 1 : 0;
}
u8 SideVerify(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch verify side registration") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch side registration achieved ( simulation )\n")) return 1;
    return F_SideWatch() ? 1 : 0;
}
// Both force outputs are written before the bar is sent forward, so that it pushes with the new
// values from the start.
u8 ForceSet(void) {
    const u16* home = MDHCTP_Group("AO_PunchPressRegBarHome");
    const u16* away = MDHCTP_Group("AO_PunchPressRegBarAway");
    if (home != nullptr) IOS_GroupWrite(home, MDHCTPUNLOADTB_ForceHome);
    if (away != nullptr) IOS_GroupWrite(away, MDHCTPUNLOADTB_ForceAway);
    return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_BAR_FWD);
}
u8 BarBack(void) { return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_BAR_BACK); }
u8 PinsUnrotate(void) { return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_PINS_UNROTATE); }

// ---- Punch stepper ------------------------------------------------------------------------------

MDH_StepperMove F_Move;
// The microstep setting to go back to after fine homing; 0 means that fine mode is not active.
u32 F_SavedRate = 0;
u16 Motor() { return MDHCTP_Motors[5]; }
// Callers leave at zero what they do not use: a jog gives only a distance, a move only a position,
// and a home only a home velocity.
u8 F_Request(double position, double distance, double home_velocity, double velocity, double acceleration, u8 end_current,
             u8 wait) {
    return MDHCTP_StepperRequest(&F_Move, P, "Punch", Motor(), position, distance, home_velocity, velocity, acceleration,
                                 end_current, wait, 120000, nullptr);
}
u8 F_JogOffHome(void) { return MDHCTPUNLOADTB_PunchJog("Punch jog off the home sensor", 2, 10, 10, 1, 1); }
u8 F_MoveHomePos(void) { return MDHCTPUNLOADTB_PunchMoveTo("Punch move to home position", 0.5, 10, 10, 1, 1); }
double F_Subscan() {
    const MDS_MediaArguments* a = Args();
    return a != nullptr ? a->SubScanUm / 1000.0 : 0;
}
// Stops 30 mm short of the punch position, clear of the plate edge. For a plate with a subscan of
// 800 mm and a group offset of 0 that is 1067.3 - 400 - 30 = 637.3 mm, against 667.3 mm for
// F_PunchPos.
u8 F_PrePunch(void) {
    PUN_Group g{};
    if (!F_GroupGet(&g)) return 0;
    return MDHCTPUNLOADTB_PunchMoveTo("Punch move to pre punch position", 1067.3 - F_Subscan() / 2 + g.offset / 1000.0 - 30, 10, 10, 1, 1);
}
u8 F_PunchPos(void) {
    PUN_Group g{};
    if (!F_GroupGet(&g)) return 0;
    s16 t[4] = {};
    static const u16 kinds[4] = {1, 2, 7, 8};
    bool all = true;
    // The temperatures are only logged. The first failed read stops further reads and drops all
    // four lines, but the move still goes ahead. Values are in tenths, so 234 prints as 23.4.
    for (u16 i = 0; i < 4; ++i) all = all && PRD_TemperatureGet(kinds[i], &t[i]) == 0;
    if (all) {
        static const char* const texts[4] = {"Frame Temp =       %3u.%1u C\n", "Screw Temp =       %3u.%1u C\n",
                                             "Punch Frame Temp = %3u.%1u C\n", "Punch Screw Temp = %3u.%1u C\n"};
        for (u16 i = 0; i < 4; ++i)
            VBS_Printf(MDH_VBS_DEBUG, texts[i], static_cast<unsigned>(std::abs(t[i]) / 10), static_cast<unsigned>(std::abs(t[i]) % 10));
    }
    // The last stretch runs at half the velocity of the pre punch move, since this one brings the
    // carriage up to the plate.
    return MDHCTPUNLOADTB_PunchMoveTo("Punch move to punch position", 1067.3 - F_Subscan() / 2 + g.offset / 1000.0, 5, 10, 1, 1);
}
// Switches the motor to 32 microsteps, or back to the saved setting. The step counter is rescaled
// along with it, because the same count would mean a different position at another microstep
// setting.
u8 F_FineRate(bool restore) {
    const u16 m = Motor();
    s32 steps = 0;
    u16 st = SMC_MotorPositionGet(&m, &steps);
    if (!restore) {
        // The setting is read only when none is saved, so a repeated entry cannot store the fine
        // setting as the one to go back to.
        if (st == 0 && F_SavedRate == 0) {
            u32 rate = 0;
            st = SMC_MotorParamGet(&m, 2, &rate);
            // A rate of 0 is stored as 1, because 0 in F_SavedRate stands for nothing saved.
            F_SavedRate = rate != 0 ? rate : 1;
        }
        if (st == 0) st = SMC_MotorMicrostepSet(&m, 32);
        if (st == 0) st = SMC_MotorPositionSet(&m, MDHCTPUNLOADTB_FinePosition(steps, F_SavedRate));
        // If the switch fails part way, the old microstep setting is put back and the saved rate
        // forgotten, so that a later restore does nothing.
        if (st != 0 && F_SavedRate != 0) SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedRate));
        if (st != 0) F_SavedRate = 0;
    } else if (F_SavedRate != 0) {
        if (st == 0) st = SMC_MotorMicrostepSet(&m, static_cast<u8>(F_SavedRate));
        if (st == 0) st = SMC_MotorPositionSet(&m, MDHCTPUNLOADTB_RestorePosition(steps, F_SavedRate));
        F_SavedRate = 0;
    }
    return st == 0 ? 1 : Fail(st, 15);
}
// Approaches home again at 0.2 instead of the coarse home's 1 for a finer zero. The normal
// microstep setting has to be back before the position is zeroed and the punch marked as homed.
u8 F_FineHome(void) {
    const u16 m = Motor();
    u16 st = SMC_MotorSensorMaskSet(&m, 0x10);
    if (st != 0) return Fail(st, 15);
    if (!F_FineRate(false)) return 0;
    if (!MDHCTPUNLOADTB_PunchJog("Punch fine home", 2, 0.2, 2.5, 1, 1)) {
        // Restoring the rate can set a fault of its own, so the jog's fault is kept aside and
        // reported as the cause.
        const u16 kept = MDH_Processors[P].fault;
        F_FineRate(true);
        SMC_MotorSensorMaskSet(&m, 0);
        return Fail(kept, MDH_Processors[P].buttons != 0 ? MDH_Processors[P].buttons : 8);
    }
    if (!F_FineRate(true)) return 0;
    st = SMC_MotorSensorMaskSet(&m, 0);
    if (st == 0) st = SMC_MotorPositionSetReal(&m, 0.0);
    if (st != 0) return Fail(st, 15);
    MDHCTPUNLOADTB_PunchHomed = 1;
    return 1;
}
// The order matters: the carriage leaves the sensor first so that the coarse home can approach it,
// and the fine home then replaces the coarse zero. It needs the carriage to be at the home sensor
// on entry.
u8 F_HomePart(void) {
    if (!F_JogOffHome()) return 0;
    NU_Sleep(10);
    if (!MDHCTPUNLOADTB_PunchHome()) return 0;
    NU_Sleep(10);
    return F_FineHome();
}

}  // namespace

u8 MDHCTPUNLOADTB_PunchHwReset(void) {
    MDHCTPENGINE_StepTextPrint("Punch direction mode set");
    if (Sim()) return 1;
    const u16 m = Motor();
    const u16 st = SMC_MotorHwReset(&m);
    return st == 0 ? 1 : Fail(st, 13);
}

u8 MDHCTPUNLOADTB_PunchJog(const char* text, double distance, double velocity, double acceleration, u8 wait, u8 end_current) {
    if (MDHCTPUNLOADTB_StepAnnounce(text) == 0) return 0;
    if (Sim()) return 1;
    // Zero marks an unused argument in F_Request, so a jog of zero is sent as 0.001 mm and remains
    // a jog.
    if (distance == 0.0) distance = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Distance = %y mm\n", MDHCTP_Y(distance));
    return F_Request(0, distance, 0, velocity, acceleration, end_current, wait);
}

u8 MDHCTPUNLOADTB_PunchMoveTo(const char* text, double target, double velocity, double acceleration, u8 wait, u8 end_current) {
    if (MDHCTPUNLOADTB_StepAnnounce(text) == 0) return 0;
    if (Sim()) return 1;
    // As in the jog, a target of exactly zero would look like no target at all.
    if (target == 0.0) target = 0.001;
    VBS_Printf(MDH_VBS_EXPERT, "Punch target position = %y mm\n", MDHCTP_Y(target));
    // The retry helper issues the request through the lambda and supplies the wait flag for each
    // try itself; 40875 is the error code handed to it for this axis.
    return MDHCTP_MoveRetried(P, "Punch", Motor(), target, wait, wait == 1, 40875, MDH_VBS_EXPERT, [&](u8 w) {
        return F_Request(target, 0, 0, velocity, acceleration, end_current, w);
    });
}

u8 MDHCTPUNLOADTB_PunchHome(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch home") == 0) return 0;
    if (Sim()) return 1;
    const u16 m = Motor();
    if (F_Request(0, 0, 1, 0, 1000, 1, 1) == 0) {
        double pos = 0;
        // When homing ends in fault 40288 with the carriage below zero, the position is reset to
        // zero, but the step still fails.
        if (Fault() == 40288 && SMC_MotorPositionGetReal(&m, &pos) == 0 && pos < 0) SMC_MotorPositionSetReal(&m, 0.0);
        return 0;
    }
    // The position still held at the home sensor shows how far the count had drifted, so it has to
    // be read before being zeroed below. Drift is only checked once the task is initialized, and
    // it gives a warning, not a failure. The 1e-9 keeps rounding from reporting an exact 1 mm.
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) {
        double pos = 0;
        if (SMC_MotorPositionGetReal(&m, &pos) == 0 && std::fabs(pos) > 1.0 + 1e-9)
            ERR_UnsolicitedReport(40255, ERR_CLASS_WARNING, SMC_MotorNameGet(&m), MDHCTP_Y(std::fabs(pos)));
    } else {
        MDHCORE_FaultSet(P, 40804, 15);
    }
    const u16 st = SMC_MotorPositionSetReal(&m, 0.0);
    if (st != 0) return Fail(st, 15);
    MDHCTPUNLOADTB_PunchHomed = 1;
    return 1;
}

// Finds the home sensor from an unknown position. If the status bit shows the carriage is there
// already, homing starts directly; otherwise it jogs toward home until the sensor stops it.
u8 MDHCTPUNLOADTB_PunchHomeStep(void) {
    if (Sim()) return 1;
    const u16 m = Motor();
    u32 status = 0;
    const u16 st = SMC_MotorStatusGet(&m, &status);
    if (st != 0) return Fail(st, 15);
    if ((status & 0x2000u) != 0) return F_HomePart();
    for (u16 i = 0; i < 3; ++i) {
        // A jog that runs its full 2000 mm has not met the sensor, so success here means trying
        // again. The wanted result is a jog ended by fault 40272; any other fault ends the step.
        if (MDHCTPUNLOADTB_PunchJog("Punch jog", -2000, 10, 10, 1, 1)) continue;
        if (Fault() != 40272) return 0;
        NU_Sleep(10);
        return F_HomePart();
    }
    // Three full jogs and still no home sensor: say so instead of failing silently.
    return Fail(ERR_ParamErrorCreate(40264, "Punch", "Punch home"), 8);
}

u8 MDHCTPUNLOADTB_PunchMechanismCheck(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Ensure punch mechanism in place") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch mechanism in place ( simulation )\n")) return 1;
    if (!On("PNCH_SensorMechInPlaceDown")) return Fail(40877, 15);
    if (!On("PNCH_SensorMechInPlaceForward")) return Fail(40878, 15);
    return 1;
}

// Cycles the bar three times between off home and back at a fixed force of 1500 on both ends, with
// the float on throughout. The force targets stay at 1500 afterwards, until FrontRegister or
// command 7862 sets new ones.
u8 MDHCTPUNLOADTB_PunchRegBarExercise(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch reg bar exercise") == 0) return 0;
    if (!MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_FLOAT_ON) || !BarBack()) return 0;
    MDHCTPUNLOADTB_ForceHome = 1500;
    MDHCTPUNLOADTB_ForceAway = 1500;
    if (!Sim()) {
        const u16* home = MDHCTP_Group("AO_PunchPressRegBarHome");
        const u16* away = MDHCTP_Group("AO_PunchPressRegBarAway");
        if (home != nullptr) IOS_GroupWrite(home, 1500);
        if (away != nullptr) IOS_GroupWrite(away, 1500);
    }
    for (u16 i = 0; i < 3; ++i)
        if (!MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_BAR_OFFHOME) || !BarBack()) return 0;
    return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_FLOAT_OFF);
}

// The bits are the debris task's event bits: 1 on, 2 off, 4 a timed run. This only posts the
// event, so a return of 1 does not mean that the drive has switched yet.
u8 MDHCTPUNLOADTB_PunchDebris(u8 bits) {
    static const char* const texts[3] = {"Punch debris collection on", "Punch debris collection off", "Punch debris collection run"};
    static const char* const sims[3] = {"Punch debris collection on ( simulation )\n", "Punch debris collection off ( simulation )\n",
                                        "Punch debris collection run ( simulation )\n"};
    const u16 k = bits == 1 ? 0 : bits == 2 ? 1 : 2;
    if (MDHCTPUNLOADTB_StepAnnounce(texts[k]) == 0) return 0;
    if (MDHCTPUNLOADTB_Sim(sims[k])) return 1;
    const bool on = On("PNCH_DebrisCollectionOnDrive");
    // Asking for the state the drive is already in posts nothing. A run is posted whatever the
    // state.
    if ((bits == 1 && on) || (bits == 2 && !on)) return 1;
    if (NU_Set_Events(&MDHCTP_PunchEvents, bits, NU_OR) != NU_SUCCESS)
        ERR_FatalError(0, 1, "Punch debris events set failed", "MDHCTPpunch", __LINE__);
    return 1;
}

// ---- Debris task --------------------------------------------------------------------------------

namespace {
// True while the debris task itself holds the semaphore. It spans loop passes, because an on
// request keeps the hold until a later off or run.
bool F_DebrisHeld = false;
void F_SemaFatal() { ERR_FatalError(0, 1, "Punch debris semaphore failed", "MDHCTPpunch", __LINE__); }
// Suspends without a time limit, so the debris task stands still until the other holder lets go.
void F_Obtain() {
    VBS_Printf(MDH_VBS_DEBUG, "Obtaining the punch debris semaphore...\n");
    if (NU_Obtain_Semaphore(&MDHCTP_PunchSema, NU_SUSPEND) != NU_SUCCESS) F_SemaFatal();
    VBS_Printf(MDH_VBS_DEBUG, "Punch debris semaphore obtained succesfully\n");
    F_DebrisHeld = true;
}
void F_Release() {
    VBS_Printf(MDH_VBS_DEBUG, "Releasing the punch debris semaphore\n");
    F_DebrisHeld = false;
    if (NU_Release_Semaphore(&MDHCTP_PunchSema) != NU_SUCCESS) F_SemaFatal();
}
}  // namespace

// Waits for an event, or for 72000 ticks, after which it makes a timed run unasked. At the 50 ms a
// tick that Monitor counts with, that is one hour, and the 60 tick run lasts 3 seconds. Events are
// consumed together and only one branch runs: run wins over off, and off over on. If 1 and 2
// arrive together, got is 3 and the on request is dropped.
void MDHCTPUNLOADTB_PunchDebrisTask(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED got = 0;
        const STATUS s = NU_Retrieve_Events(&MDHCTP_PunchEvents, 7, NU_OR_CONSUME, &got, 72000);
        if (s == NU_TIMEOUT || (s == NU_SUCCESS && (got & 4u) != 0)) {
            // An earlier on request may have left the semaphore with this task; obtaining it a
            // second time could block the task on itself.
            if (!F_DebrisHeld) F_Obtain();
            Write("PNCH_DebrisCollectionOnDrive", 1);
            NU_Sleep(60);
            Write("PNCH_DebrisCollectionOnDrive", 0);
            F_Release();
        } else if (s == NU_SUCCESS && (got & 2u) != 0) {
            if (On("PNCH_DebrisCollectionOnDrive")) {
                Write("PNCH_DebrisCollectionOnDrive", 0);
                // Only this task's own hold goes back: the picker's is the picker's.
                if (F_DebrisHeld) F_Release();
            }
        } else if (s == NU_SUCCESS && (got & 1u) != 0) {
            if (!F_DebrisHeld) F_Obtain();
            Write("PNCH_DebrisCollectionOnDrive", 1);
        } else if (s != NU_SUCCESS) {
            F_SemaFatal();
        }
    }
}

// ---- Sequence steps ------------------------------------------------------------------------------

namespace {

// Binds an actuator action to a function without arguments, the form the step table needs.
template <u16 W>
u8 A(void) {
    return MDHCTPUNLOADTB_Actuate(W);
}
// A 0 here means nothing to punch, not an error: no fault is set, and the table sends this result
// straight to its last row.
u8 PunchRequired(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Check if punching required") == 0) return 0;
    return MDHCTP_Opt.punch != 0 && Group() != 0 ? 1 : 0;
}
// Brings the mechanism to a known rest state before a plate arrives, stopping at the first action
// that fails. The bar exercise comes last because it needs the bar back, and it runs only when
// timer 14 has expired.
u8 Prepare(void) {
    if (!MDHCTPUNLOADTB_PunchMechanismCheck() || !PinsUnrotate() || !ContactsOff() ||
        !MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_DEFL_UP) || !BarBack() || !MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_FLOAT_OFF) ||
        !MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_CUPS_DOWN) || !MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_VACOFF) ||
        !MDHCTPUNLOADTB_PunchDebris(2))
        return 0;
    if (MDHCTPUTIL_TimerExpiredCheck(14)) return MDHCTPUNLOADTB_PunchRegBarExercise();
    return 1;
}
// Only starts the initialisation. The answer is collected by InitWait a dozen rows later, so the
// punch initialises while the plate is being moved.
u8 InitStart(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch init start") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch init start complete ( simulation )\n")) return 1;
    const u16 st = PUN_SystemInit(7801, MDHCTPUNLOADTB_PunchCallback);
    return st == 0 ? 1 : F_Refused(st);
}
u8 InitWait(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch init wait") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch init wait complete( simulation )\n")) return 1;
    return F_Answer(7801, "Punch did not init properly. Check punch error.\n");
}
u8 Position(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch position") == 0) return 0;
    // Simulated, the punch was never initialised (its init start and wait
    // are simulated): it would refuse the move at once with its
    // init-required error and fail every simulated punch, so the move is
    // simulated too.
    if (MDHCTPUNLOADTB_Sim("Punch heads positioned ( simulation )\n")) return 1;
    const u16 st = PUN_GroupMove(static_cast<u16>(Group() - 1), 7802, MDHCTPUNLOADTB_PunchCallback);
    if (st != 0) return F_Refused(st);
    return F_Answer(7802, "Punch did not position properly. Check punch error.\n");
}
// Lets go of the plate, jogs the table by the configured adjustment and grips again. Vacuum goes
// off and the cups go down before the jog so that the table moves without the plate; vacuum is
// verified only once the cups are up again.
u8 Regrab(void) {
    return GroupCups<4>() && GroupCups<1>() &&
           MDHCTPUNLOADTB_Jog("Unload table jog", MDHCTP_Mh.punch_plate_mscan_adjust, 400, 1000, 1, 1) && GroupCups<2>() &&
           GroupCups<0>() && GroupCups<3>();
}
// Pushes the plate against the front pins, with a force scaled to its size and density. A plate of
// 0.3 x 800 x 1000 mm is 240000 mm^3, a size ratio of about 0.176 on the smaller drum. With limits
// 1000 and 3000, density 2750 and offset 0, base is 351 and both ends start at 1351. On success
// the pins, bar and contact drive stay as they are for the side registration.
u8 FrontRegister(void) {
    PUN_Group g{};
    if (!F_GroupGet(&g)) return 0;
    // The offset is in micrometres, while the force model takes whole millimetres.
    const s32 e = g.offset / 1000;
    if (!PinsFor(true) || !ContactOn()) return 0;
    const MDS_MediaArguments* a = Args();
    const double thickness = a != nullptr ? a->Thickness / 1000.0 : 0, sub = F_Subscan(),
                 main = a != nullptr ? a->MainScanUm / 1000.0 : 0;
    const double volume = thickness * sub * main;
    VBS_Printf(MDH_VBS_DEBUG, "Plate volume:            %y mm^3\n", MDHCTP_Y(volume));
    const double size = volume / (MDHCTP_Opt.largedrum != 0 ? 1688254.5 : 1366632.0);
    VBS_Printf(MDH_VBS_DEBUG, "Plate size ratio:        %y\n", MDHCTP_Y(size));
    u16 density = 0;
    MPC_MediaDensityGet(a != nullptr ? a->MediaIndex : 0, &density);
    VBS_Printf(MDH_VBS_DEBUG, "Plate density:           %u kg/m^3\n", static_cast<unsigned>(density));
    VBS_Printf(MDH_VBS_DEBUG, "Plate density:           %y kg/m^3\n", MDHCTP_Y(density));
    const MDHCTPUNLOADTB_Forces f = MDHCTPUNLOADTB_ForceModel(MDHCTP_Mh.punch_min_reg_bar_force, MDHCTP_Mh.punch_max_reg_bar_force,
                                                              size, density / 2750.0, e);
    VBS_Printf(MDH_VBS_DEBUG, "Plate density ratio:     %y\n", MDHCTP_Y(density / 2750.0));
    if (f.clamped) VBS_Printf(MDH_VBS_DEBUG, "Plate density ratio being clamped to 1.0");
    VBS_Printf(MDH_VBS_DEBUG, "Push bar force (Base - Plate only):  %lu\n", static_cast<unsigned long>(f.base));
    VBS_Printf(MDH_VBS_DEBUG, "Push bar force (Home):               %lu\n", static_cast<unsigned long>(f.home));
    VBS_Printf(MDH_VBS_DEBUG, "Push bar force (Away):               %lu\n", static_cast<unsigned long>(f.away));
    VBS_Printf(MDH_VBS_DEBUG, "Push bar force increase (Home):      %lu\n", static_cast<unsigned long>(f.home_inc));
    VBS_Printf(MDH_VBS_DEBUG, "Push bar force increase (Away):      %lu\n", static_cast<unsigned long>(f.away_inc));
    MDHCTPUNLOADTB_ForceHome = f.home;
    MDHCTPUNLOADTB_ForceAway = f.away;
    // Up to three pushes, each a tenth of the first force stronger: 1351 is followed by 1486 and
    // 1621. The bar is drawn back before each new push, and the later ones get 40 and then 80
    // ticks to settle before the contact is read.
    for (u16 attempt = 0; attempt < 3; ++attempt) {
        if (attempt != 0) {
            if (!BarBack()) return ContactsOff(), 0;
            MDHCTPUNLOADTB_ForceHome += f.home_inc;
            MDHCTPUNLOADTB_ForceAway += f.away_inc;
        }
        // The comma expression switches the contact drives off and still returns 0.
        if (!ForceSet()) return ContactsOff(), 0;
        if (attempt != 0) NU_Sleep(attempt == 1 ? 40 : 80);
        if (FrontVerify()) return 1;
    }
    // The clean-up moves below can set faults of their own, so the registration fault is saved and
    // set again at the end.
    const u16 kept = MDH_Processors[P].fault;
    const u32 buttons = MDH_Processors[P].buttons;
    BarBack();
    PinsUnrotate();
    ContactsOff();
    return Fail(kept, buttons != 0 ? buttons : 13);
}
// Moves the carriage to the punch position and then checks both contacts, because that move can
// push the plate off the front pins it already touched.
u8 SideRegister(void) {
    if (!F_PunchPos()) return 0;
    NU_Sleep(10);
    const bool side = SideVerify() != 0;
    if (side && FrontVerify()) {
        SideFailures = 0;
        FrontLost = 0;
        return 1;
    }
    const u16 kept = MDH_Processors[P].fault;
    const u32 buttons = MDH_Processors[P].buttons;
    // Undoes the registration so that the table can start over with FrontRegister: the carriage
    // retreats, then the bar, pins and contacts are released. The original fault goes back last,
    // over anything these steps set.
    F_PrePunch();
    BarBack();
    PinsUnrotate();
    ContactsOff();
    MDHCORE_FaultSet(P, kept, buttons != 0 ? buttons : 13);
    if (!side)
        VBS_Printf(MDH_VBS_DEBUG, "Punch side registration failed [%u]\n", static_cast<unsigned>(++SideFailures));
    else
        VBS_Printf(MDH_VBS_DEBUG, "Punch side registration failed (front registration was lost) [%u]\n",
                   static_cast<unsigned>(++FrontLost));
    return 0;
}
u8 PunchStart(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch punch start") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch punch start complete ( simulation )\n")) {
        // No callback comes in simulation, so the flag is set here; otherwise Monitor would wait
        // until it timed out.
        MDHCTPUNLOADTB_PunchDone = 1;
        return 1;
    }
    // Cleared before the command so that an answer can never find it still set from before.
    MDHCTPUNLOADTB_PunchDone = 0;
    const u16 st = PUN_GroupActivate(static_cast<u16>(Group() - 1), 7803, MDHCTPUNLOADTB_PunchCallback);
    if (st != 0) {
        // A refused command gets no answer either, so nothing may be left waiting on the flag.
        MDHCTPUNLOADTB_PunchDone = 1;
        return F_Refused(st);
    }
    return 1;
}
// Watches both contacts while the punch works and leaves when the callback sets the done flag, or
// fails with 33511 after the wait limit. Losing a contact does not stop the punching; it is only
// timed and logged.
u8 Monitor(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Monitor registration") == 0) return 0;
    u32 front = 0, side = 0, ticks = 0;
    const u16 kept = MDH_Processors[P].fault;
    const u32 buttons = MDH_Processors[P].buttons;
    while (MDHCTPUNLOADTB_PunchDone == 0) {
        if (ticks++ >= MDHCTPUNLOADTB_PUNCH_WAIT_TICKS) return Fail(33511, 13);
        // The counter goes up on each pass without contact, but the message appears only the first
        // time. Each pass counts as 50 ms, so 12 passes are reported as 600 ms.
        if (!F_FrontWatch() && front++ == 0) VBS_Printf(MDH_VBS_DEBUG, "Punch front registration failed while punching\n");
        if (!F_SideWatch() && side++ == 0) VBS_Printf(MDH_VBS_DEBUG, "Punch side registration failed while punching\n");
        // A lost contact is counted, not kept as the processor's fault.
        MDHCORE_FaultSet(P, kept, buttons);
        NU_Sleep(1);
    }
    VBS_Printf(MDH_VBS_DEBUG, "Total front non-registered time: %u ms\n", static_cast<unsigned>(front * 50));
    VBS_Printf(MDH_VBS_DEBUG, "Total side non-registered time:  %u ms\n", static_cast<unsigned>(side * 50));
    return 1;
}
// The done flag says only that punching ended; the result comes from the queued 7803 answer, which
// has to be taken out here.
u8 PunchWait(void) {
    if (MDHCTPUNLOADTB_StepAnnounce("Punch punch wait") == 0) return 0;
    if (MDHCTPUNLOADTB_Sim("Punch punch wait complete ( simulation )\n")) return 1;
    return F_Answer(7803, "Punch did not punch properly. Check punch error.\n");
}
u8 MoveToPunch(void) { return MDHCTPUNLOADTB_MoveToPunchStep(); }
u8 EjectPunched(void) {
    MDHCTPUNLOADTB_Stamp("D1");
    MDHCTPUNLOADTB_Stamp("E0");
    return MDHCTPUNLOADTB_MoveEject(1, 1);
}
u8 MoveHome(void) { return MDHCTPUNLOADTB_MoveHomeStep(); }
u8 PrePunch(void) { return F_PrePunch(); }

constexpr s16 N = MDH_NEXT;
// The two columns after the function are the next row on success and on failure. They are absolute
// indexes counted from 0, so inserting or removing a row means renumbering 18, 20, 22 and 37.
// Registration has three front and side pairs at rows 16, 18 and 20: a failure in one pair goes to
// the front row of the next, the last pair goes back to 20, and a good side registration jumps to
// 22, the punch start. Row 37 is the end.
const MDH_SequenceStep F_Punch[] = {
    {"Unloadtable Punch: Check if punching required", PunchRequired, N, 37, 0},
    {"Unloadtable Punch: Prepare", Prepare, N, N, 3},
    {"Unloadtable Punch: Punch init start", InitStart, N, N, 1},
    {"Unloadtable Punch: Re-grab plate", Regrab, N, N, 1},
    {"Unloadtable Punch: Deflector down", A<MDHCTPUNLOADTB_P_DEFL_DOWN>, N, N, 3},
    {"Unloadtable Punch: Side pin init", PrePunch, N, N, 1},
    {"Unloadtable Punch: Unload table move to punch", MoveToPunch, N, N, 1},
    {"Unloadtable Punch: Unload table cups vac off", GroupCups<4>, N, N, 3},
    {"Unloadtable Punch: Punch cups vac on", A<MDHCTPUNLOADTB_P_VACON_NW>, N, N, 3},
    {"Unloadtable Punch: Punch cups up", A<MDHCTPUNLOADTB_P_CUPS_UP>, N, N, 3},
    {"Unloadtable Punch: Verify punch cups vac on", A<MDHCTPUNLOADTB_P_VACON>, N, N, 3},
    {"Unloadtable Punch: Punch Cups down", A<MDHCTPUNLOADTB_P_CUPS_DOWN>, N, N, 3},
    {"Unloadtable Punch: Unload table cups down", GroupCups<1>, N, N, 3},
    {"Unloadtable Punch: Float on", A<MDHCTPUNLOADTB_P_FLOAT_ON>, N, N, 3},
    {"Unloadtable Punch: Verify punch init", InitWait, N, N, 1},
    {"Unloadtable Punch: Position punch heads", Position, N, N, 1},
    {"Unloadtable Punch: Front register plate", FrontRegister, N, 18, 0},
    {"Unloadtable Punch: Side register plate", SideRegister, 22, 18, 0},
    {"Unloadtable Punch: Front register plate", FrontRegister, N, 20, 0},
    {"Unloadtable Punch: Side register plate", SideRegister, 22, 20, 0},
    {"Unloadtable Punch: Front register plate", FrontRegister, N, 20, 1},
    {"Unloadtable Punch: Side register plate", SideRegister, 22, 20, 1},
    {"Unloadtable Punch: Punch punch start", PunchStart, N, N, 1},
    {"Unloadtable Punch: Monitor registration", Monitor, N, N, 1},
    {"Unloadtable Punch: Verfiy punch punch", PunchWait, N, N, 1},
    {"Unloadtable Punch: Side pin retreat", PrePunch, N, N, 1},
    {"Unloadtable Punch: Reg bar back", A<MDHCTPUNLOADTB_P_BAR_BACK>, N, N, 3},
    {"Unloadtable Punch: Float off", A<MDHCTPUNLOADTB_P_FLOAT_OFF>, N, N, 3},
    {"Unloadtable Punch: Unload table cups vac on", GroupCups<2>, N, N, 3},
    {"Unloadtable Punch: Unload table cups up", GroupCups<0>, N, N, 3},
    {"Unloadtable Punch: Verify unload table cups vac on", GroupCups<3>, N, N, 3},
    {"Unloadtable Punch: Punch cups vac off", A<MDHCTPUNLOADTB_P_VACOFF>, N, N, 3},
    {"Unloadtable Punch: Unload table move to eject", EjectPunched, N, N, 1},
    {"Unloadtable Punch: Deflector up", A<MDHCTPUNLOADTB_P_DEFL_UP>, N, N, 3},
    {"Unloadtable Punch: Cups vac off", GroupCups<4>, N, N, 3},
    {"Unloadtable Punch: Cups down", GroupCups<1>, N, N, 3},
    {"Unloadtable Punch: Move to home position", MoveHome, N, N, 1},
    {"Unloadtable Punch: Continue", nullptr, N, N, 0},
};

// Sends the carriage to its 0.5 mm home position, homing first if the task is not initialized.
// That target lies close to the sensor, so a drifted count can make the move run into it and stop
// with 40272. This is reported as a warning, then the carriage is homed again and the move
// repeated once.
u8 F_PunchHomeRecover(void) {
    if (!MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) {
        MDHCORE_FaultSet(P, 40804, 15);
        if (!MDHCTPUNLOADTB_PunchHomeStep()) return 0;
    }
    if (F_MoveHomePos()) return 1;
    if (Fault() != 40272) return 0;
    ERR_UnsolicitedReport(MDH_Processors[P].fault, ERR_CLASS_WARNING);
    if (!F_JogOffHome()) return 0;
    NU_Sleep(20);
    if (!MDHCTPUNLOADTB_PunchHome()) return 0;
    return F_MoveHomePos();
}

}  // namespace

const MDH_SequenceStep* MDHCTPUNLOADTB_PunchTable(void) { return F_Punch; }

// Runs one action by command number, outside the sequence and therefore without its ordering. An
// unknown number sets a fault and returns 0.
u8 MDHCTPUNLOADTB_PunchCode(u16 code) {
    switch (code) {
        case 7848: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_DEFL_UP);
        case 7849: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_DEFL_DOWN);
        case 7850: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_FLOAT_ON);
        case 7851: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_FLOAT_OFF);
        case 7852: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_CUPS_UP);
        case 7853: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_CUPS_DOWN);
        case 7854: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_VACON);
        case 7855: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_VACOFF);
        case 7856: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_SMALL_ROT);
        case 7857: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_SMALL_UNROT);
        case 7858: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_MED_ROT);
        case 7859: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_MED_UNROT);
        case 7860: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_LARGE_ROT);
        case 7861: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_P_LARGE_UNROT);
        // The requester's value goes to both ends alike, without the force model or its limits;
        // with no media arguments it is 0.
        case 7862: {
            const MDS_MediaArguments* a = Args();
            const u32 force = a != nullptr ? a->RequesterData : 0;
            MDHCTPUNLOADTB_ForceHome = force;
            MDHCTPUNLOADTB_ForceAway = force;
            return ForceSet();
        }
        case 7863: return BarBack();
        case 7864: return MDHCTPUNLOADTB_PunchDebris(1);
        case 7865: return MDHCTPUNLOADTB_PunchDebris(2);
        case 7866: return MDHCTPUNLOADTB_PunchDebris(4);
        case 7867: {
            // Without current the motor no longer holds the carriage, so its known position is
            // given up before the current is cut, in simulation as well.
            MDHCTPUNLOADTB_PunchHomed = 0;
            if (Sim()) return 1;
            const u16 m = Motor();
            const u16 st = SMC_MotorCurrentSet(&m, 0);
            return st == 0 ? 1 : Fail(st, 13);
        }
        case 7868: return MDHCTPUNLOADTB_PunchHomeStep();
        case 7871: return F_PunchHomeRecover();
        default: break;
    }
    MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 0);
    VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized unload table command!\n", "Error");
    return 0;
}
