// The head's Z stage: the stepper "ZStage" that moves the exposure head
// towards or away from the drum and the brake output that holds it. Every
// routine is an engine step (processor 4). The stage stays locked except
// while it moves: the home procedure and the focus positioning unlock it,
// move and lock it again.
#include <cmath>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Drives the stage motor and its brake through small steps that report 1 to go on and 0 to stop,
// so a caller gives up at the first 0. Jogs and moves pass through one shared motion routine,
// which checks the engine and the brake before it asks for stepper motion. The home and focus
// sequences are built from the same steps as the single commands. Simulation is tested inside the
// steps, so a simulated sequence touches neither motor nor brake. The flag below is set by homing
// and cleared when the motor current is taken away.
u8 MDHCTPENGINE_HeadStageHomed = 0;

namespace {
constexpr u16 P = MDH_ENGINE;
constexpr const char* UNLOCK = "HS_UnlockDrive";
// Every stage motion may take this long (ms) before the board gives up.
constexpr u32 K_MOVE_TIMEOUT = 240000;
// Shared by the home, jog and move requests. Its static storage outlives a call that passes wait
// as 0.
MDH_StepperMove F_Move;

// Records the fault and returns 0, so that a step can fail in a single return statement.
u8 F_Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}
bool F_Unlocked() { return IOS_PointRead(MDHCTP_Point(UNLOCK)) != 0; }
u16 F_Motor() { return MDHCTP_Motors[0]; }

// The brake: switching the output and letting the brake settle (no sensor).
u8 F_Brake(bool unlock) {
    // The one output serves both directions: on releases the brake, off applies it.
    if (MDHCTPENGINE_StepAnnounce(unlock ? "Head (Z) stage unlock" : "Head (Z) stage lock") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, unlock ? "Head (Z) stage is unlocked ( simulation )\n" : "Head (Z) stage is locked ( simulation )\n");
        return 1;
    }
    // An output already in the wanted state returns at once, without the settling delay.
    if (F_Unlocked() == unlock) return 1;
    MDH_Actuation& a = MDHCTPENGINE_Record(P);
    MDHCORE_ActuationClear(&a);
    (unlock ? a.on : a.off)[0] = MDHCTP_Point(UNLOCK);
    a.post_delay = 80;
    return MDHCORE_ActuateAndWait(&a, P, 1);
}

// The caller's arguments choose the kind of motion: a position, a distance or a home velocity is
// given and the other two stay 0. Note that wait and end_current change places in the request.
u8 F_Stepper(double position, double distance, double home_velocity, double velocity, double acceleration, u8 wait,
             u8 end_current) {
    return MDHCTP_StepperRequest(&F_Move, P, "ZStage", F_Motor(), position, distance, home_velocity, velocity,
                                 acceleration, end_current, wait, K_MOVE_TIMEOUT, nullptr);
}

// With jog set, value is a distance; otherwise it is a target position. A move to exactly 0
// therefore ends at 0.001.
u8 F_Motion(const char* text, bool jog, bool init_check, double value, double velocity, double acceleration, u8 wait,
            u8 end_current) {
    if (MDHCTPENGINE_StepAnnounce(text) == 0) return 0;
    // Before the simulation test: an uninitialised engine refuses also when simulated.
    if (init_check && MDHCTPENGINE_EngineInitializedCheck() == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    // A zero would read as "no move" to the stepper request.
    if (value == 0.0) value = 0.001;
    // This only tests the brake. The caller must have unlocked the stage, or the motion ends with
    // fault 40732.
    if (MDHCTPENGINE_HeadStageEnsureUnlocked() == 0) return 0;
    return jog ? F_Stepper(0, value, 0, velocity, acceleration, wait, end_current)
               : F_Stepper(value, 0, 0, velocity, acceleration, wait, end_current);
}
}  // namespace

u8 MDHCTPENGINE_HeadStageHwReset(void) {
    // A machine without the stage option succeeds here without touching the motor.
    if (MDHCTP_Opt.zstage == 0) return 1;
    MDHCTPENGINE_StepTextPrint("ZStage hardware reset");
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    const u16 status = SMC_MotorHwReset(&m);
    return status != 0 ? F_Fail(status, 13) : 1;
}

u8 MDHCTPENGINE_HeadStageLock(void) { return F_Brake(false); }
u8 MDHCTPENGINE_HeadStageUnlock(void) { return F_Brake(true); }

// Reads the output and never switches it, so a locked stage is a fault here and not a request to
// unlock.
u8 MDHCTPENGINE_HeadStageEnsureUnlocked(void) {
    if (MDHCTPENGINE_StepAnnounce("Head (Z) stage ensure unlocked") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Head (Z) stage is unlocked ( simulation )\n");
        return 1;
    }
    return F_Unlocked() ? 1 : F_Fail(40732, 15);
}

// Without current the motor no longer holds the stage, so the homed flag goes too. If the current
// cannot be set, the flag keeps its value.
u8 MDHCTPENGINE_HeadStageIdle(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) {
        MDHCTPENGINE_HeadStageHomed = 0;
        return 1;
    }
    const u16 m = F_Motor();
    const u16 status = SMC_MotorCurrentSet(&m, 0);
    if (status != 0) return F_Fail(status, 13);
    MDHCTPENGINE_HeadStageHomed = 0;
    return 1;
}

// Records fault 40730 as a side effect when the engine is not initialised, even where the caller
// carries on.
u8 MDHCTPENGINE_EngineInitializedCheck(void) {
    return MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) != 0 ? 1 : F_Fail(40730, 15);
}

u8 MDHCTPENGINE_HeadStageHome(void) {
    if (MDHCTPENGINE_StepAnnounce("ZStage home") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    if (MDHCTPENGINE_HeadStageEnsureUnlocked() == 0) return 0;
    // Only the home velocity is nonzero, which makes this a home search. It waits for the end,
    // because the position read below must be the one at the sensor.
    if (F_Stepper(0, 0, 0.2, 0, 0, 1, 0) == 0) return 0;
    const u16 m = F_Motor();
    // Lost steps are only worth a warning once the engine knows where it is;
    // an uninitialised engine records its fault and the home goes on.
    if (MDHCTPENGINE_EngineInitializedCheck() != 0) {
        double pos = 0;
        // The counter still holds the old reference here, so at the sensor it shows the drift
        // since the last home. A reading of -0.008 exceeds 0.005 and is reported as 0.008. It must
        // be read before the counter is zeroed.
        const u16 status = SMC_MotorPositionGetReal(&m, &pos);
        if (status != 0) return F_Fail(status, 15);
        if (std::fabs(pos) > 0.005)
            ERR_UnsolicitedReport(40255, ERR_CLASS_WARNING, SMC_MotorNameGet(&m), MDHCTP_Y(std::fabs(pos)));
    }
    const u16 status = SMC_MotorPositionSetReal(&m, 0.0);
    if (status != 0) return F_Fail(status, 15);
    MDHCTPENGINE_HeadStageHomed = 1;
    return 1;
}

u8 MDHCTPENGINE_HeadStageJog(double distance, double velocity, double acceleration, u8 wait, u8 end_current) {
    return F_Motion("ZStage jog", true, true, distance, velocity, acceleration, wait, end_current);
}
u8 MDHCTPENGINE_HeadStageMove(double position, double velocity, double acceleration, u8 wait, u8 end_current) {
    return F_Motion("ZStage move to position", false, true, position, velocity, acceleration, wait, end_current);
}
// Leaves out the initialised check, since homing is itself part of the init and must be able to
// move the stage before that flag is set.
u8 MDHCTPENGINE_HeadStageJogInit(double distance, double velocity, double acceleration, u8 wait, u8 end_current) {
    return F_Motion("ZStage jog (during init)", true, false, distance, velocity, acceleration, wait, end_current);
}
u8 MDHCTPENGINE_HeadStageJogOffHome(u8 wait) {
    if (MDHCTPENGINE_StepAnnounce("ZStage jog off the home sensor") == 0) return 0;
    return MDHCTPENGINE_HeadStageJogInit(0.05, 0.4, 0.4, wait, 0);
}

// The home procedure (7620, and the stage's init 7615).
u8 MDHCTPENGINE_HeadStageHomeProcedure(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) {
        // The simulated home step does not set the flag, so it is set here.
        MDHCTPENGINE_HeadStageHomed = 1;
        return 1;
    }
    if (MDHCTPENGINE_HeadStageUnlock() == 0) return 0;
    const u16 m = F_Motor();
    u32 status_word = 0;
    const u16 status = SMC_MotorStatusGet(&m, &status_word);
    if (status != 0) return F_Fail(status, 15);
    // With this status bit set the stage is first jogged 0.05 off the home sensor, so that the
    // home search starts away from it.
    if ((status_word & 0x2000u) != 0 && MDHCTPENGINE_HeadStageJogOffHome(1) == 0) return 0;
    NU_Sleep(20);
    if (MDHCTPENGINE_HeadStageHome() == 0) return 0;
    return MDHCTPENGINE_HeadStageLock();
}

u8 MDHCTPENGINE_HeadStageInit(void) {
    if (MDHCTPENGINE_StepAnnounce("Head (Z) stage init") == 0) return 0;
    return MDHCTPENGINE_HeadStageHomeProcedure();
}

// Focus positioning (7616): the plate's thickness above the stage's zero.
u8 MDHCTPENGINE_HeadStageToPlate(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = F_Motor();
    double pos = 0;
    const u16 status = SMC_MotorPositionGetReal(&m, &pos);
    if (status != 0) return F_Fail(status, 15);
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    // Thickness is scaled by 0.001 to mm: 300 with a zero of 1.0 gives a target of 1.3 mm. Without
    // media arguments the thickness counts as 0 and the target is the zero itself.
    const double target = (a != nullptr ? a->Thickness : 0) * 0.001 + MDHCTP_Mh.zstage_zero;
    // At 1.297 mm the stage is 0.003 from a 1.3 mm target, so neither the brake nor the motor is
    // used.
    if (std::fabs(target - pos) <= 0.005) {
        VBS_Printf(MDH_VBS_EXPERT, "Not moving Z Stage, it is already at %y mm\n", MDHCTP_Y(pos));
        return 1;
    }
    if (MDHCTPENGINE_HeadStageUnlock() == 0) return 0;
    VBS_Printf(MDH_VBS_EXPERT, "Moving Z Stage to %y mm\n", MDHCTP_Y(target));
    // Waits for the motion to end, because the brake is applied right after it.
    if (MDHCTPENGINE_HeadStageMove(target, 0.2, 0.2, 1, 0) == 0) return 0;
    return MDHCTPENGINE_HeadStageLock();
}

u8 MDHCTPENGINE_ZStageStep(u16 code) {
    switch (code) {
        case 7615: return MDHCTPENGINE_HeadStageInit();
        case 7616: return MDHCTPENGINE_HeadStageToPlate();
        case 7617: return MDHCTPENGINE_HeadStageLock();
        case 7618: return MDHCTPENGINE_HeadStageUnlock();
        case 7619: return MDHCTPENGINE_HeadStageIdle();
        // Not only 7620 but each code outside 7615 to 7619 comes here and homes the stage.
        default: return MDHCTPENGINE_HeadStageHomeProcedure();
    }
}

// A direct motion leaves the brake alone: the stage must be unlocked beforehand and stays unlocked
// afterwards.
u8 MDHCTPENGINE_ZStageMotion(u8 jog, double mm, double velocity, double acceleration) {
    return jog != 0 ? MDHCTPENGINE_HeadStageJog(mm, velocity, acceleration, 1, 0)
                    : MDHCTPENGINE_HeadStageMove(mm, velocity, acceleration, 1, 0);
}
