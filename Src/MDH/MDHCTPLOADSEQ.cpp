// The load table's step tables after the handoff: hold-down, backup check,
// grabs, load prepare, registration load, let go and remove, with the
// registration words shared with the engine and the bounded operator and
// engine waits.
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPC.h"

volatile u32 MDHCTPLOADTB_RegState = 0;
volatile u32 MDHCTPLOADTB_RegConfirm = 0;
u32 MDHCTPLOADTB_RegFaultInject = 0;

namespace {
constexpr u16 LP = MDH_LOADTABLE;
// Engine waits end at the latest after this many ticks.
constexpr u32 K_WAIT_TICKS = 6000;

bool Sim() { return MDHCORE_SimulatedCheck(LP) != 0; }
u8 Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(LP, code, buttons);
    return 0;
}
const MDS_MediaArguments* Args() { return MDH_Processors[LP].media_arguments; }
// Steps whose hardware path this module does not drive: simulated they
// succeed with their text, otherwise the step is refused rather than
// reported done.
u8 NotBuilt(void) {
    if (MDHCORE_SimulatedStep(LP, MDHCORE_CurrentStepGet(LP)) != 0) return 1;
    return Fail(MDH_ERR_UNSUPPORTED, 9);
}
u8 True(void) { return 1; }
u8 CupsVacOn(void) { return MDHCTPLOADTB_ChosenStep(3); }
u8 CupsUp(void) { return MDHCTPLOADTB_ChosenStep(0); }
u8 CupsNeutral(void) { return MDHCTPLOADTB_ChosenStep(2); }
u8 CupsVacOff(void) {
    for (u16 i = 0; i < 3; ++i)
        if (MDHCTPLOADTB_ChosenStep(5)) return 1;
    return 0;
}
u8 CupsDown(void) { return MDHCTPLOADTB_ChosenStep(1); }
u8 VerifyVacOn(void) { return MDHCTPLOADTB_ChosenStep(4); }
u8 RetryVacOn(void) { return CupsVacOff() && CupsDown() && CupsVacOn() && CupsUp() && VerifyVacOn(); }
u8 CentLock(void) { return MDHCTPLOADTB_FixedStep(6); }
u8 WiffleLock(void) { return MDHCTPLOADTB_FixedStep(8); }
u8 PullLock(void) { return MDHCTPLOADTB_FixedStep(0); }
u8 PullUnlock(void) { return MDHCTPLOADTB_FixedStep(1); }
u8 StopDown(void) { return MDHCTPLOADTB_FixedStep(11); }
u8 StopUp(void) { return MDHCTPLOADTB_FixedStep(10); }
u8 StartNext(void) { return MDHCORE_ControlMessageSend(LP, 5316); }
u8 HandoffComplete(void) { return MDHCORE_ControlMessageSend(LP, 5317); }
u8 MediaOn(void) { return MDHCTPUTIL_MediaOnLoadTableSet(LP, 1), 1; }
u8 MediaOff(void) { return MDHCTPUTIL_MediaOnLoadTableSet(LP, 0), 1; }
u8 Centre(void) { return MDHCTPLOADTB_Move("Load table move to center position", MDHCTPLOADTB_CentrePosition(), 225, 1000, 1); }
u8 Home(void) { return MDHCTPLOADTB_Home(); }
u8 MoveHome(void) {
    if (!MDHCORE_FlagCheck(LP, MDHFRDEF_TASK_INITIALIZED) && !MDHCTPLOADTB_Home()) return 0;
    return MDHCTPLOADTB_Move("Load table move to home position", 2.0, 225, 1000, 1);
}
bool Large() { return (MDHCTP_Mh.hardware_config & 1u) != 0; }
u8 TableEdge(void) { return MDHCTPLOADTB_Move("Load table move to the table edge", Large() ? 265.0 : 210.0, 225, 1000, 1); }
u8 MeasurePos(void) { return MDHCTPLOADTB_Move("Load table move to the plate measure position", Large() ? 265.0 : 210.0, 225, 1000, 1); }
u8 RegPos(void) { return MDHCTPLOADTB_Move("Load table move to registration position", 27.0, 225, 1000, 1); }
u8 GrabPos(void) {
    double pos = 0;
    if (!MDHCTPLOADTB_GrabPositionGet(&pos)) return 0;
    return MDHCTPLOADTB_Move("Load table move to plate grab position", pos, 225, 1000, 1);
}
u8 ManualGrabPos(void) {
    return MDHCTPLOADTB_Move("Load table move to manual bypass plate grab position", Large() ? 1580.0 : 1505.0, 225, 1000, 1);
}
u8 PrepareGrab(void) { return CupsVacOff() && MDHCTPLOADTB_FixedStep(3) && CentLock() && WiffleLock(); }
u8 PrepareGrabManual(void) { return PullUnlock() && StopUp() && PrepareGrab(); }
u8 BackupRequired(void) {
    if (Sim()) return VBS_Printf(MDH_VBS_SERVICE, "Backup not required\n"), 0;
    const MDS_MediaArguments* a = Args();
    return MDHCTP_Opt.mcu != 0 && a != nullptr && a->LoadMethod == 2 && a->MediaStacks != 2 && a->SubScanUm > 1524000u ? 1 : 0;
}
u8 Backup(void) { return MDHCTPLOADTB_Move("Load table move to backup position", 780.0, 225, 1000, 1); }
u8 Cancelled(void) {
    if (MDHCORE_TaskCancelledCheck(LP)) {
        VBS_Printf(MDH_VBS_SERVICE, "Load table task cancelled\n");
        MDHCORE_FlagSet(LP, MDHFRDEF_TASK_CANCELLED, 1);
        return 0;
    }
    VBS_Printf(MDH_VBS_SERVICE, "Load table task not cancelled\n");
    return 1;
}
u8 PrepareLoad(void) { return MDHCTPLOADTB_RegState = 1, 1; }
u8 MeasureRequired(void) {
    const MDS_MediaArguments* a = Args();
    return (MDHCTP_Mh.hardware_config & 0x30000u) == 0x30000u && a != nullptr && a->LoadMethod == 2 ? 1 : 0;
}
u8 LightsOff(void) { return MDHCTPUTIL_StatusLightRequest(1024, 0), 1; }
u8 WaitingOn(void) { return MDHCTPUTIL_StatusLightRequest(1, 1), 1; }
u8 WaitingOff(void) { return MDHCTPUTIL_StatusLightRequest(1, 0), 1; }
u8 ProcessingOn(void) { return MDHCTPUTIL_StatusLightRequest(256, 1), 1; }
u8 TableOutVerify(void) { return NotBuilt(); }
u8 AwayCheck(void) { return Sim() ? 1 : 0; }

bool PtOn(const char* name) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    return h != nullptr && IOS_PointRead(h) != 0;
}
bool PtByp(const char* name) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    return h != nullptr && IOS_PointBypassGet(h) != 0;
}
void PtWrite(const char* name, u8 on) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    if (h != nullptr) IOS_PointWrite(h, on);
}
const char* const K_Drives[3] = {"REG_Drive0", "REG_Drive1", "REG_Drive2"};
const char* const K_Sensors[3] = {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"};
bool Pins(u8 plate, u8 plates, u8* a, u8* b) {
    const MDS_MediaArguments* m = Args();
    if (m == nullptr) return Fail(MDH_ERR_BAD_ARGUMENT, 15), false;
    const u16 st = MPCCTPGC_RegistrationPinsGet(plate, plates, m->MainScanUm, m->Portrait, m->Rotate,
                                                static_cast<u8>(m->StackLocations), a, b);
    if (st != 0) return Fail(st, 15), false;
    return true;
}
u8 Plates() { return Args() != nullptr && Args()->MediaStacks == 2 ? 2 : 1; }
// One side's check: lost when its sensor reads off or the injection word says so.
bool SideLost(u8 drive_on, u8 other_drive, u8 sensor) {
    PtWrite(K_Drives[drive_on], 1);
    if (other_drive < 3) PtWrite(K_Drives[other_drive], 0);
    return !(PtOn(K_Sensors[sensor]) || PtByp(K_Sensors[sensor])) || MDHCTPLOADTB_RegFaultInject == 1;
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
u8 MDHCTPLOADTB_VerifyRegistration(void) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", "Load table verify registration");
    if (Sim() || MDH_CycleTest != 0) {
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
        const u8 home_drive = a == 2 ? 1 : 0;
        const u8 away_sensor = c == 4 && d == 5 ? 1 : 2;
        if (SideLost(home_drive, 2, 0)) ok = Lost(1) && ok;
        if (ok && SideLost(2, home_drive, away_sensor)) ok = Lost(2) && ok;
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
    if (Plates() == 1 && MDHCTP_Opt.dual_plate != 0 && !Pins(1, 1, &a, &b)) return 0;
    static const char* const ps[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    u8 on = 0, byp = 0;
    for (u16 i = 0; i < 3; ++i) {
        if (PtOn(ps[i])) on |= static_cast<u8>(1u << i);
        if (PtByp(ps[i])) byp |= static_cast<u8>(1u << i);
    }
    const u16 st = MDHCTPLOADTB_MediaOnTableExpect(Plates(), MDHCTP_Opt.dual_plate, a, b, on, byp);
    return st != 0 ? Fail(st, st == 40515 ? 8 : 15) : 1;
}

// Hold-down.
const MDH_SequenceStep F_HoldDown[] = {
    {"Loadtable Handoff: Hold plate down", True, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Cups neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
const MDH_SequenceStep F_BackupCheck[] = {
    {"Loadtable Handoff: Check if backup required", BackupRequired, 1, 2, 0},
    {"Loadtable Handoff: Backup plate", Backup, 6, MDH_NEXT, 1},
    {"Loadtable Handoff: Start next sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Handoff: Clear for fetcher retrace", True, MDH_NEXT, MDH_NEXT, 1},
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
const MDH_SequenceStep F_ManualGrab[] = {
    {"Loadtable Grab: Start next Sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Prepare for grab", PrepareGrabManual, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Move to manual bypass plate grab position", ManualGrabPos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Turning on \"waiting for media\" status lights", WaitingOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Waiting for button", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Checking for cancel", Cancelled, MDH_NEXT, 19, 0},
    {"Loadtable Grab: Lock the pullout table", PullLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Turning off \"waiting for media\" status lights", WaitingOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups up", CupsUp, MDH_NEXT, 1, 1},
    {"Loadtable Grab: Verify cups vac on", VerifyVacOn, 12, 11, 0},
    {"Loadtable Grab: Retry cups vac on", RetryVacOn, MDH_NEXT, 1, 1},
    {"Loadtable Grab: Turning on \"processing jobs\" status lights", ProcessingOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Set media on load table", MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Plate stop down", StopDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Move to reacquire position", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: Move to plate grab position", GrabPos, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Grab: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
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
    {"Loadtable Load: Measure plate", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Regrab plate", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Move to the table edge", TableEdge, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#define F_REG(BASE, FALSE_TARGET, LAST_TYPE)                                                             \
    {"Loadtable Load: Cups Neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},                                \
        {"Loadtable Load: Move to registration position", RegPos, MDH_NEXT, MDH_NEXT, 1},               \
        {"Loadtable Load: Verify media is on loadtable", MediaOnLoadtable, MDH_NEXT, MDH_NEXT, 1},              \
        {"Loadtable Load: Plate centering unlock (if required)", NotBuilt, MDH_NEXT, MDH_NEXT, 1},      \
        {"Loadtable Load: Wiffle unlock (if dual plate)", NotBuilt, MDH_NEXT, MDH_NEXT, 1}
const MDH_SequenceStep F_Load[] = {
    {"Loadtable Load: Checking for cancel", Cancelled, MDH_NEXT, 28, 0},
    F_REG(1, 0, 0),
    {"Loadtable Load: Lower PF bar (if present)", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Register the plate on the drum", NotBuilt, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Verify Registration", MDHCTPLOADTB_VerifyRegistration, 25, 9, 0},
    {"Loadtable Load: Prepare For re-registration", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    F_REG(10, 0, 0),
    {"Loadtable Load: Register the plate on the drum", NotBuilt, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Verify Registration", MDHCTPLOADTB_VerifyRegistration, 25, 17, 0},
    {"Loadtable Load: Prepare For re-registration", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    F_REG(18, 0, 0),
    {"Loadtable Load: Register the plate on the drum", NotBuilt, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Load: Verify Registration", MDHCTPLOADTB_VerifyRegistration, 25, 17, 1},
    {"Loadtable Load: Start next sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Wait for registration confirmation", MDHCTPLOADTB_RegConfirmWait, MDH_NEXT, 9, 0},
    {"Loadtable Load: Raise PF bar (if present)", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Continue", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#undef F_REG
const MDH_SequenceStep F_LetGo[] = {
    {"Loadtable Load: Let go of plate", True, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Jog away from plate edge (if required)", True, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Set media NOT on load table", MediaOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Start next Sequence", StartNext, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Prepare for next plate", True, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Plate centering lock", CentLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Wiffle lock", WiffleLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Load table home", Home, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Move to fetcher center position", Centre, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: Ready for next plate", True, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Load: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#define F_REMOVE(P, BACK)                                                                                          \
    {P "Jog to re-grab for eject", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                                             \
        {P "Verify load table out", TableOutVerify, BACK + 2, BACK + 1, 0},                                       \
        {P "Prompt user to start removal process", NotBuilt, BACK + 3, MDH_NEXT, 1},                              \
        {P "Prompt user to start removal process", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                              \
        {P "Re-verify load table out", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                                          \
        {P "Eject Plate", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                                                       \
        {P "Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},                     \
        {P "Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3}, {P "Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3}
const MDH_SequenceStep F_Remove[] = {
    {"Loadtable Remove: Check if recovery (plate remove) is required", MDHCTPLOADTB_RecoveryRequired, MDH_NEXT, 32, 0},
    {"Loadtable Remove: Set media on load table", MediaOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Check if remove possible", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Load table move home", MoveHome, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups up", CupsUp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Verify cups vac on", VerifyVacOn, 8, 7, 0},
    {"Loadtable Remove: Retry cups vac on", RetryVacOn, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Remove: Load table move to table edge", TableEdge, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    F_REMOVE("Loadtable Remove: ", 11),
    {"Loadtable Remove: Prompt user to remove plate", NotBuilt, 21, 21, 1},
    {"Loadtable Remove: Check if the load table is at the away position", AwayCheck, 22, 12, 0},
    F_REMOVE("Loadtable Remove (Retry): ", 22),
    {"Loadtable Remove (Retry): Prompt user to remove plate", NotBuilt, MDH_NEXT, 1, 1},
    {"Loadtable Remove: Unlock the pullout table", PullUnlock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Remove: End", nullptr, MDH_NEXT, MDH_NEXT, 1},
};
#undef F_REMOVE

u8 RegFailed(void) { return MDHCTPLOADTB_RegState = 3, 1; }
u8 IdealReg(void) { return MDHCTPLOADTB_Move("Load table move to the ideal registration position", 12.0, 225, 1000, 1); }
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

const MDH_SequenceStep F_ReleaseShort[] = {
    {"Loadtable Release: Set registration failed to allow the engine to cleanup (if required)", RegFailed, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Turn off waiting for media lights", WaitingOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Raise PF bar (if required)", NotBuilt, MDH_NEXT, MDH_NEXT, 3},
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
#define F_REMOVE2(P, BACK)                                                                                         \
    {P "Jog to re-grab for eject", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                                             \
        {P "Verify load table out", TableOutVerify, BACK + 2, BACK + 1, 0},                                       \
        {P "Prompt user to start removal process", NotBuilt, BACK + 3, MDH_NEXT, 1},                              \
        {P "Prompt user to start removal process", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                              \
        {P "Re-verify load table out", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                                          \
        {P "Eject Plate", NotBuilt, MDH_NEXT, MDH_NEXT, 1},                                                       \
        {P "Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},                     \
        {P "Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3}, {P "Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3}
const MDH_SequenceStep F_ReleaseLong[] = {
    {"Loadtable Release: Raise PF bar (if required)", NotBuilt, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Check for plate on load table", PlateOnTable, 26, 2, 0},
    {"Loadtable Release: Check if remove possible", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Re-grab for eject", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Verify load table out", TableOutVerify, 8, 7, 0},
    {"Loadtable Release: Prompt user to start removal process", NotBuilt, 9, MDH_NEXT, 1},
    {"Loadtable Release: Prompt user to start removal process", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Re-verify load table out", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Eject Plate", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Turn off operator intervention status lights", LightsOff, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Release: Cups vac off", CupsVacOff, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Cups down", CupsDown, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Release: Prompt user to remove plate", NotBuilt, 15, 15, 1},
    {"Loadtable Release: Check if the load table is at the away position", AwayCheck, 16, 6, 0},
    F_REMOVE2("Loadtable Release (Retry): ", 16),
    {"Loadtable Release (Retry): Prompt user to remove plate", NotBuilt, MDH_NEXT, 2, 1},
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
const MDH_SequenceStep F_Calibrate[] = {
    {"Loadtable Calibrate: Plate centering lock", CentLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Wiffle lock", WiffleLock, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Move to the ideal registration position", IdealReg, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Cups vac on", CupsVacOn, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Cups up", CupsUp, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Verify cups vac on", VerifyVacOn, 7, 6, 0},
    {"Loadtable Calibrate: Retry cups vac on", RetryVacOn, MDH_NEXT, MDH_NEXT, 3},
    {"Loadtable Calibrate: Cups neutral", CupsNeutral, MDH_NEXT, MDH_NEXT, 1},
    {"Loadtable Calibrate: Calibrate loadtable sensors", NotBuilt, MDH_NEXT, MDH_NEXT, 1},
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
    MDHCORE_PendingSequenceSet(LP, MDHCORE_FlagCheck(LP, MDHFRDEF_TASK_INITIALIZED) ? F_ReleaseShort : MDHCTPLOADTB_InitTable());
    return 0;
}
}  // namespace

const MDH_SequenceStep* MDHCTPLOADTB_ReleaseTable(void) { return F_ReleaseLong; }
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
    for (u32 waited = 0; waited < K_WAIT_TICKS; waited += 2) {
        const u32 word = MDHCTPLOADTB_RegConfirm;
        if (word == 2) return 1;
        if (word == 3) {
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
    for (u16 code = 7504; code <= 7512; ++code) MDHCORE_TableRegister("Loadtable", MDHCTPLOADTB_TableFor(code));
    MDHCORE_TableRegister("Loadtable Release", F_ReleaseLong);
    MDHCORE_TableRegister("Loadtable Release short", F_ReleaseShort);
    MDHCORE_TableRegister("Loadtable Media Removed", F_MediaRemoved);
}

// Which plate-length sensors must see a plate (and which must not) for the load.
u16 MDHCTPLOADTB_MediaOnTableExpect(u8 plates, u8 dual_option, u8 a, u8 b, u8 on, u8 bypassed) {
    auto req = [&](u16 i) { return ((on | bypassed) >> i & 1u) != 0; };    // on, or bypassed: counts as on
    auto clear = [&](u16 i) { return (on >> i & 1u) == 0 || (bypassed >> i & 1u) != 0; };
    if (dual_option == 0) return req(1) ? 0 : 40628;
    if (plates == 2) return req(0) || req(2) ? 0 : 40628;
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
    MDHCTPUTIL_MediaOnLoadTableSet(MDH_LOADTABLE, 1);
    return 1;
}

u8 MDHCTPLOADTB_PreloadJogBack(void) {
    const double d = MDHCTP_Mh.load_table_preload_distance / 1000.0;
    VBS_Printf(MDH_VBS_EXPERT, "Preload distance = %y\n", MDHCTP_Y(d));
    return MDHCTPLOADTB_Jog("Load table jog back the preload distance", -d, 3, 1000, 1, 1);
}
