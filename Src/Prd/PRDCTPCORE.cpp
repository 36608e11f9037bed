// Machine-safety actions that are not mechanism motion: flyoff detection and
// its stored latch, power sequencing with relay feedback, the door locks, the
// drum brake, the drum's safety checks and the FPGA's drum tach simulator.
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIM.h"
#include "Job/MIC/MIC.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Media/MDH/MDH.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

constexpr u32 F_STACK = 1500;
constexpr u32 F_UTIL_STACK = 2048;
constexpr u32 F_HISR_STACK = 512;
constexpr UNSIGNED F_POWER_EVENT = 1u << 1;

NU_SEMAPHORE F_FlyoffSemaphore;
NU_SEMAPHORE F_AbortSemaphore;
NU_EVENT_GROUP F_PowerEvents;
NU_QUEUE F_UtilityQueue;
NU_TASK F_FlyoffTask;
NU_TASK F_AbortTask;
NU_TASK F_UtilityTask;
NU_TASK F_PowerTask;
NU_HISR F_FlyoffHisr;
u8 F_ObjectsCreated = 0;

volatile u8 F_PowerSuppliesOn = 0;
volatile u8 F_PowerUpFinished = 0;  // the last power-up attempt has ended
u8 F_LastPowerState = 0;
u8 F_PowerHandled = 0;

volatile u8* F_Aux = nullptr;
u16 F_TachRpm = 100;

void* F_Stack(u32 size, const char* text) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, size, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FirmwareErrorReport(PRD_ERR_NO_MEMORY, ERR_RESTART_BOOT, text);
    return stack;
}

void F_Nuc(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

void F_Debug(const char* text) { VBS_Printf(VBS_DEBUG | PRD_SUBSYSTEM_ID, "%s", text); }
void F_Customer(const char* text) { VBS_Printf(VBS_CUSTOMER | PRD_SUBSYSTEM_ID, "%s", text); }

bool F_InTask(void) { return NU_Current_HISR_Pointer() == nullptr && NU_Current_Task_Pointer() != nullptr; }

// ---- Flyoff -----------------------------------------------------------------------------------

u16 F_FlyoffStore(u8 latched) {
    const u16 value = latched;
    return PRM_KeyWrite(PRD_KEY_FLYOFF, &value, sizeof value);
}

// `flyoff clear` commands whose store has not yet returned. The flyoff task
// may wake while one waits for the store: it waits for that clear's outcome
// before it stores the latch.
u32 F_FlyoffClearing = 0;

void F_Report(u16 status, ERR_ErrorClass err_class) {
    if (status != 0) ERR_UnsolicitedReport(status, err_class);
}

// Stores the latch after the flyoff's settling sleep, unless a clear made
// during that sleep (typed, from a command file run at start, or a write of
// the key) has cleared it: a clear holds whenever it is made. A clear the
// store refused leaves the latch set, and it is stored.
void F_FlyoffLatchStore(void) {
    while (F_FlyoffClearing != 0) NU_Sleep(1);
    if (PRD_FlyoffLatched == 0) return;
    F_Report(F_FlyoffStore(1), ERR_CLASS_FROM_TABLE);
    F_Debug("Set 'prd flyoff' NVS to TRUE\n");
}

// A panel must be opened and every panel closed again with 24 V back before a
// stored flyoff clears; clearing the latch from elsewhere ends every wait.
void F_FlyoffWaitForClear(void) {
    F_Debug("In PRDCTPCORE_FlyoffWaitForClear waiting for flyoff to be cleared\n");
    auto closed = [] {
        return PRDCTP_InputRead(PRD_IO_SAF_PANEL_REAR_HOOD) != 0 && PRDCTP_InputRead(PRD_IO_SAF_PANEL_AWAY_SIDE) != 0;
    };
    // A clear the store refuses leaves the latch set, in memory as on disk,
    // and the operator is still told to open the back panel: the next
    // opening and closing of a panel (or `flyoff clear`) clears it again.
    for (;;) {
        while (closed() && PRD_FlyoffLatched != 0) NU_Sleep(3);
        while (!closed() && PRD_FlyoffLatched != 0) NU_Sleep(3);
        while (PRDCTP_InputRead(PRD_IO_SAF_24V) == 0 && PRD_FlyoffLatched != 0) NU_Sleep(3);
        NU_Sleep(40);
        const u16 status = F_FlyoffStore(0);
        F_Report(status, ERR_CLASS_FROM_TABLE);
        // A `flyoff clear` stored meanwhile has ended the wait already.
        if (status == 0 || PRD_FlyoffLatched == 0) return;
    }
}

void F_FlyoffHandle(bool monitoring) {
    if (!monitoring) {
        PRD_FlyoffLatched = 1;
        F_Customer("***Flyoff detected!***\n");
        F_Debug("PRDCTPDATA_PowerSuppliesOn and MonitorPowerSupplies = FALSE\n");
        F_Report(PRD_AbortRaise(PRD_ABORT_FLYOFF, PRD_ERR_FLYOFF_OCCURRED), ERR_CLASS_FROM_TABLE);
        NU_Sleep(40);
        F_FlyoffLatchStore();
        F_FlyoffWaitForClear();
        F_Report(PRD_AbortRaise(PRD_ABORT_FLYOFF, 0), ERR_CLASS_FROM_TABLE);
        F_Debug("Cleared FLYOFF_DETECTED Abort\n");
        return;
    }
    if (F_PowerSuppliesOn == 0) {
        F_Debug("PRDCTPDATA_PowerSuppliesOn = FALSE and MonitorPowerSupplies = TRUE\n");
        F_Debug("Invalid flyoff, power has not stabilized\n");
        return;
    }
    PRD_FlyoffLatched = 1;
    F_Customer("***Flyoff detected!***\n");
    F_Debug("PRDCTPDATA_PowerSuppliesOn and MonitorPowerSupplies = TRUE\n");
    F_Report(PRD_AbortRaise(PRD_ABORT_FLYOFF, PRD_ERR_FLYOFF_OCCURRED), ERR_CLASS_FROM_TABLE);
    F_Debug("Triggered FLYOFF_DETECTED Abort\n");
    NU_Sleep(100);
    if (F_PowerSuppliesOn != 0) {
        F_Debug("Valid flyoff\n");
        F_FlyoffLatchStore();
        F_FlyoffWaitForClear();
    } else {
        PRD_FlyoffLatched = 0;
        F_Debug("Invalid flyoff caused by loss of power\n");
    }
    F_Report(PRD_AbortRaise(PRD_ABORT_FLYOFF, 0), ERR_CLASS_FROM_TABLE);
    F_Debug("Cleared FLYOFF_DETECTED Abort\n");
}

void F_FlyoffTaskEntry(UNSIGNED, VOID*) {
    LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_FLYOFF);
    LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_FLYOFF);
    if (PRD_FlyoffLatched != 0) F_FlyoffHandle(false);
    for (;;) {
        const STATUS status = NU_Obtain_Semaphore(&F_FlyoffSemaphore, NU_SUSPEND);
        if (status != NU_SUCCESS)
            ERR_FatalError(status, ERR_RESTART_FIRMWARE, "Flyoff semaphore failed", "PRDCTPcore", 348);
        F_FlyoffHandle(true);
    }
}

void F_FlyoffHisrEntry(void) { PRDCTP_FlyoffHisrBody(); }

// ---- Power sequencing ---------------------------------------------------------------------------

// Waits in slot 0's window for a feedback input to reach the state.
u16 F_FeedbackWait(PRD_IoPoint feedback, u8 state, u32 ticks, u16 error) {
    PRD_TimerSlotStart(0, ticks);
    for (;;) {
        if (PRDCTP_InputRead(feedback) == state) {
            PRD_TimerSlotStop(0);
            return 0;
        }
        if (PRD_TimerSlotSettled(0) != 0) return error;
        NU_Sleep(1);
    }
}

void F_StepReport(u16 status) {
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
}

void F_PowerUp(void) {
    F_PowerUpFinished = 0;
    // A relay that does not follow stops the power-up: the supplies are not
    // declared on, and the head is not told that they are.
    PRDCTP_OutputWrite(PRD_IO_SY_MAIN_POWER, 1);
    u16 status = F_FeedbackWait(PRD_IO_SY_MAIN_POWER_FEEDBACK, 1, 100, PRD_ERR_MAIN_RELAY);
    NU_Sleep(16);
    if (status == 0) {
        PRDCTP_OutputWrite(PRD_IO_DA_POWER, 1);
        NU_Sleep(20);
        status = F_FeedbackWait(PRD_IO_DA_POWER_FEEDBACK, 1, 20, PRD_ERR_DRUM_AMP_RELAY);
        NU_Sleep(16);
    }
    if (status != 0) {
        F_StepReport(status);
        F_Customer("Power supplies did not come on!\n");
    } else {
        F_StepReport(HIM_PowerEventNotify(1));
        NU_Sleep(16);
        F_Customer("Power supplies are on!\n");
        F_PowerSuppliesOn = 1;
    }
    F_PowerUpFinished = 1;
    F_LastPowerState = 1;
}

void F_PowerDown(void) {
    F_Customer("Power supplies going off!\n");
    F_PowerSuppliesOn = 0;
    F_Debug("Turning Drum Amp off\n");
    PRDCTP_OutputWrite(PRD_IO_DA_POWER, 0);
    PRDCTP_OutputWrite(PRD_IO_SY_MAIN_POWER, 0);
    F_StepReport(HIM_PowerEventNotify(0));
    F_StepReport(F_FeedbackWait(PRD_IO_DA_POWER_FEEDBACK, 0, 20, PRD_ERR_DRUM_AMP_RELAY));
    F_StepReport(F_FeedbackWait(PRD_IO_SY_MAIN_POWER_FEEDBACK, 0, 20, PRD_ERR_MAIN_RELAY));
    NU_Sleep(100);
    F_LastPowerState = 0;
    F_PowerUpFinished = 1;
}

void F_PowerTaskEntry(UNSIGNED, VOID*) {
    PRDCTP_SafetyLoopNotifyAttach(&F_PowerEvents);
    while (PRD_ProductStartedGet() == 0) NU_Sleep(2);
    NU_Sleep(100);
    PRDCTP_PowerEventHandle();
    for (;;) {
        UNSIGNED events = 0;
        if (NU_Retrieve_Events(&F_PowerEvents, F_POWER_EVENT, NU_OR_CONSUME, &events, NU_SUSPEND) != NU_SUCCESS)
            continue;
        PRDCTP_PowerEventHandle();
    }
}

// ---- Drum safety ----------------------------------------------------------------------------------

// Current value of a table row: a point that cannot be found reads as faulted.
u8 F_RowValue(const PRD_SafetyRow& row) {
    if (row.check != nullptr) return row.check();
    IOS_PointHandle point{};
    if (IOS_PointFind(row.name, &point, 0) != 0) return row.fault_value;
    // A bypassed sensor is one the service engineer has declared faulty.
    if (IOS_PointBypassGet(&point) != 0) return row.fault_value != 0 ? 0 : 1;
    return IOS_PointRead(&point);
}

u8 F_FlyoffLatchCheck(void) { return PRD_FlyoffLatched; }

// Doors and loop as the drum needs them: the loop closed, the panels closed
// and the hood lock on; a bypassed input counts as safe.
u16 F_DoorsCheck(void) {
    // A simulated distribution board has no doors: its inputs are not read.
    if (PRD_DistributionSimulatedGet() != 0) return 0;
    auto bad = [](PRD_IoPoint point, u8 safe) {
        return PRDCTP_PointBypassed(point) == 0 && PRDCTP_InputRead(point) != safe;
    };
    if (bad(PRD_IO_SAF_ABORT_SWITCH, 0)) return 35724;
    if (bad(PRD_IO_SAF_PANEL_AWAY_SIDE, 1)) return 35736;
    if (bad(PRD_IO_SAF_PANEL_REAR_HOOD, 1)) return 35799;
    if (bad(PRD_IO_SAF_PANEL_HOME_SIDE, 1)) return 35734;
    if (PRD_Cached.autoloader != 0) {
        if (bad(PRD_IO_SAF_PANEL_HOME_HEAD, 1)) return 45228;
        if (bad(PRD_IO_SAF_PANEL_AWAY_HEAD_BRIDGE, 1)) return 45241;
        if (bad(PRD_IO_SAF_PANEL_FRONT_HOOD, 1)) return 45217;
        if (bad(PRD_IO_SAF_PANEL_SS_BIN, 1)) return 45220;
    } else {
        if (bad(PRD_IO_SAF_PANEL_CENTER, 1)) return 45202;
        if (bad(PRD_IO_SAF_TABLE_CENTER, 1)) return 45203;
    }
    if (PRDCTP_InputRead(PRD_IO_SAF_HOOD_LOCK) == 0 || bad(PRD_IO_SAF_LOCK_SOLENOID, 1)) return 45201;
    if (bad(PRD_IO_SAF_MECH_SAFE_OK, 1)) return PRD_ERR_SAFETY_SENSE;
    return 0;
}

// What makes the drum safe to turn: no abort stands (user, safety, system or
// flyoff), the doors are closed and locked, and the brake is off.
// The abort that keeps the drum still. The safety and system groups judge
// inputs of the distribution board; while that board is simulated its inputs
// say nothing about the machine.
u16 F_AbortStanding(void) {
    u16 user = 0;
    u16 safety = 0;
    u16 system = 0;
    PRDCTP_AbortCodesGet(&user, &safety, &system);
    if (user != 0) return user;
    if (PRD_FlyoffLatched != 0) return PRD_ERR_FLYOFF_OCCURRED;
    if (PRD_DistributionSimulatedGet() != 0) return 0;
    return safety != 0 ? safety : system;
}

u16 F_DrumCheck(void) {
    const u16 abort = F_AbortStanding();
    if (abort != 0) return abort;
    const u16 doors = F_DoorsCheck();
    if (doors != 0) return doors;
    return PRD_DrumBrakeReleasedCheck() != 0 ? 0 : PRD_ERR_BRAKE_NOT_OFF;
}

}  // namespace

const PRD_SafetyRow PRD_DrumSpinTable[] = {
    {"PS_Flyoff", nullptr, 1, 35713, 1},
    {nullptr, F_FlyoffLatchCheck, 1, 45231, 1},
    {"RLR_SensorOn", nullptr, 1, 35714, 1},
    {"RLR_SensorOff", nullptr, 0, 35714, 1},
    {"RLR_OnDrive", nullptr, 1, 35714, 1},
    {"RLR_OffDrive", nullptr, 0, 35714, 1},
    {"LEC_SensorOn", nullptr, 1, 35758, 1},
    {"LEC_SensorOff", nullptr, 0, 35758, 1},
    {"LEC_OnDrive", nullptr, 1, 35758, 1},
    {"LEC_OffDrive", nullptr, 0, 35758, 1},
    {"BAL_SensorAwaySideExtend", nullptr, 0, 35787, 1},
    {"BAL_SensorAwaySideRetract", nullptr, 0, 35787, 1},
    {"BAL_AwaySideDrive", nullptr, 1, 35787, 1},
    {"BAL_SensorHomeSideExtend", nullptr, 0, 35788, 1},
    {"BAL_SensorHomeSideRetract", nullptr, 0, 35788, 1},
    {"BAL_HomeSideDrive", nullptr, 1, 35788, 1},
    {nullptr, MDH_MediaLoadingOnDrumCheck, 1, 35722, 1},
    {nullptr, PRD_PlateDoorClosedCheck, 0, 35759, 0},
    {nullptr, PRD_DrumBrakeReleasedCheck, 0, 35729, 0},
    {nullptr, nullptr, 0, 0, 0},
};

const PRD_SafetyRow PRD_DrumMoveTable[] = {
    {"PS_Flyoff", nullptr, 1, 35713, 1},
    {nullptr, F_FlyoffLatchCheck, 1, 45231, 1},
    {"LEC_SensorOn", nullptr, 1, 35758, 1},
    {"LEC_SensorOff", nullptr, 0, 35758, 1},
    {"LEC_OnDrive", nullptr, 1, 35758, 1},
    {"LEC_OffDrive", nullptr, 0, 35758, 1},
    {nullptr, PRD_DrumBrakeReleasedCheck, 0, 35729, 0},
    {nullptr, nullptr, 0, 0, 0},
};

u8 PRD_SafetyRowValue(const PRD_SafetyRow* row) { return F_RowValue(*row); }

u16 PRD_DrumSafeToSpinCheck(void) {
    F_Debug("Ensuring that the drum is safe to spin\n");
    return F_DrumCheck();
}
u16 PRD_DrumSafeToMoveCheck(void) {
    F_Debug("Ensuring that the drum is safe to move\n");
    return F_DrumCheck();
}
u16 PRD_DrumSafeToTorqueCheck(void) {
    F_Debug("Ensuring that the drum is safe to torque\n");
    return F_DrumCheck();
}

// ---- Objects ---------------------------------------------------------------------------------------

void PRDCTP_ObjectsCreate(void) {
    F_Nuc(NU_Create_Semaphore(&F_FlyoffSemaphore, "PRDSEMA", 0, NU_FIFO));
    F_Nuc(NU_Create_Task(&F_FlyoffTask, "PRDFLYOF", F_FlyoffTaskEntry, 0, nullptr,
                         F_Stack(F_STACK, "Cannot allocate memory for flyoff task"), F_STACK, 100, 0, NU_PREEMPT,
                         NU_START));
    F_Nuc(NU_Create_Semaphore(&F_AbortSemaphore, "ABTSSEMA", 0, NU_FIFO));
    PRDCTP_AbortStatusSemaphoreSet(&F_AbortSemaphore);
    PRDCTP_TimerSlotsSemaphoreSet(&F_AbortSemaphore);
    void* abort_stack = nullptr;
    if (UTL_BufferFalloc(&abort_stack, F_STACK, NU_NO_SUSPEND, 0xAA) != 0 || abort_stack == nullptr)
        ERR_FatalError(PRD_ERR_NO_MEMORY, ERR_RESTART_BOOT, "AbortStatus", "PRDCTPinit", 230);
    F_Nuc(NU_Create_Task(&F_AbortTask, "PRDABTS", PRDCTP_AbortStatusTask, 0, nullptr, abort_stack, F_STACK, 100, 0,
                         NU_PREEMPT, NU_START));
    void* queue_area = F_Stack(50 * sizeof(UNSIGNED), "Cannot allocate memory for PRD utility queue");
    F_Nuc(NU_Create_Queue(&F_UtilityQueue, "PRDUTIL", queue_area, 50, NU_FIXED_SIZE, 1, NU_FIFO));
    PRDCTP_UtilityStart(&F_UtilityQueue, &F_UtilityTask, F_Stack(F_UTIL_STACK, "Cannot allocate memory for PRD utility task"),
                        F_UTIL_STACK);
    F_Nuc(NU_Create_Event_Group(&F_PowerEvents, "PRDPEVNT"));
    F_Nuc(NU_Create_Task(&F_PowerTask, "PRDPOWR", F_PowerTaskEntry, 0, nullptr,
                         F_Stack(F_STACK, "Cannot allocate memory for power task"), F_STACK, 100, 0, NU_PREEMPT,
                         NU_START));
    PRDCTP_TimerSlotsCreate();
    F_Nuc(NU_Create_HISR(&F_FlyoffHisr, "HISRFLY", F_FlyoffHisrEntry, 0,
                         F_Stack(F_HISR_STACK, "Cannot allocate memory for flyoff HISR"), F_HISR_STACK));
    F_ObjectsCreated = 1;
}

void* PRDCTP_PowerEventsGet(void) { return F_ObjectsCreated != 0 ? &F_PowerEvents : nullptr; }

// ---- Flyoff ----------------------------------------------------------------------------------------

void PRDCTP_FlyoffInterrupt(void) {
    if (F_ObjectsCreated != 0) NU_Activate_HISR(&F_FlyoffHisr);
}

void PRDCTP_FlyoffHisrBody(void) {
    if (PRD_FlyoffLatched != 0 || PRDCTP_PointBypassed(PRD_IO_PS_FLYOFF) != 0) return;
    PRD_DrumBrakeOn();
    ERR_NUC_NOFAIL(NU_Release_Semaphore(&F_FlyoffSemaphore), "PRDCTPisr");
}

u8 PRD_FlyoffLatchedGet(void) { return PRD_FlyoffLatched; }

u16 PRD_FlyoffClear(void) {
    ++F_FlyoffClearing;
    const u16 status = F_FlyoffStore(0);
    --F_FlyoffClearing;
    return status;
}

// ---- Power -------------------------------------------------------------------------------------------

void PRDCTP_PowerEventHandle(void) {
    F_Debug("Received power event\n");
    const u8 state = PRDCTP_InputRead(PRD_IO_SAF_MECH_SAFE_OK);
    if (F_PowerHandled != 0 && state == F_LastPowerState) {
        F_Debug("Power event did not change\n");
        return;
    }
    F_PowerHandled = 1;
    if (state != 0)
        F_PowerUp();
    else if (F_LastPowerState != 0 || F_PowerSuppliesOn != 0)
        F_PowerDown();
    else
        F_PowerUpFinished = 1;
}

u8 PRDCTP_PowerSuppliesOnGet(void) { return F_PowerSuppliesOn; }

u16 PRD_PowerSuppliesStateGet(u8* settled, u8* on) {
    if (settled != nullptr)
        *settled = (PRDCTP_InputRead(PRD_IO_SAF_MECH_SAFE_OK) != 0 && F_PowerUpFinished == 0) ? 0 : 1;
    if (on != nullptr) *on = F_PowerSuppliesOn;
    return 0;
}

// Waits for the power-up to end, whether the supplies came on or a relay
// failed (a failed relay is reported; waiting for it would never end).
void PRD_PowerSuppliesWait(void) {
    if (PRDCTP_InputRead(PRD_IO_SAF_MECH_SAFE_OK) == 0 || F_PowerSuppliesOn != 0) return;
    F_Customer("Waiting for power supplies to finish turning on\n");
    while (PRDCTP_InputRead(PRD_IO_SAF_MECH_SAFE_OK) != 0 && F_PowerSuppliesOn == 0 &&
           (F_PowerUpFinished == 0 || F_LastPowerState == 0))
        NU_Sleep(1);
}

// ---- Brake and doors --------------------------------------------------------------------------------------

namespace {

u16 F_Brake(u8 on) {
    if (PRDCTP_InputRead(PRD_IO_SAF_DRUM_BRAKE) == on) return 0;
    PRDCTP_OutputWrite(PRD_IO_SAF_DRUM_BRAKE, on);
    if (F_InTask()) NU_Sleep(3);
    return 0;
}

}  // namespace

u16 PRD_DrumBrakeOn(void) { return F_Brake(1); }
u16 PRD_DrumBrakeOff(void) { return F_Brake(0); }

// The brake may be released only while nothing calls for the drum to stand.
u8 PRD_DrumBrakeReleasedCheck(void) {
    if (PRDCTP_InputRead(PRD_IO_SAF_DRUM_BRAKE) == 0) return 1;
    if (F_AbortStanding() != 0) return 0;
    PRD_DrumBrakeOff();
    return PRDCTP_InputRead(PRD_IO_SAF_DRUM_BRAKE) == 0 ? 1 : 0;
}

u16 PRD_DoorsLock(u32 mask) {
    F_Debug("PRD_DoorsLock( )\n");
    // Only every door together is locked; any other mask leaves the lock alone.
    if (mask != PRD_DOORS_ALL) return 0;
    PRDCTP_OutputWrite(PRD_IO_SAF_HOOD_LOCK, 1);
    F_Debug("Set PRDCTPDATA_SAF_HoodLock to TRUE\n");
    return 0;
}

namespace {

u8 F_MediaHandlerBusy(void) { return MDH_ReturnTrue() == 0 || MDH_MediaIsMoving() != 0 ? 1 : 0; }

PRD_IdleQueries F_Idle = {DRS_DrumIsSpinning, CRG_CarriageIsMoving, F_MediaHandlerBusy, MIC_JobIsActive};

}  // namespace

void PRDCTP_IdleQueriesSet(const PRD_IdleQueries* queries) {
    F_Idle = queries != nullptr
                 ? *queries
                 : PRD_IdleQueries{DRS_DrumIsSpinning, CRG_CarriageIsMoving, F_MediaHandlerBusy, MIC_JobIsActive};
}

// The doors stay locked while anything in the machine may move: the drum,
// the carriage, a media-handler mechanism, or a job that drives them.
u16 PRD_DoorsUnlock(u32 mask) {
    F_Debug("PRD_DoorsUnlock( )\n");
    if (F_Idle.drum_spinning() != 0) return PRD_ERR_DOORS_SPINNING;
    if (F_Idle.carriage_moving() != 0 || F_Idle.media_moving() != 0 || F_Idle.job_active() != 0)
        return PRD_ERR_DOORS_NOT_IDLE;
    if (mask != PRD_DOORS_ALL) return 0;
    PRDCTP_OutputWrite(PRD_IO_SAF_HOOD_LOCK, 0);
    F_Debug("Set PRDCTPDATA_SAF_HoodLock to FALSE\n");
    if (PRD_Cached.autoloader == 0) PRDCTP_OutputWrite(PRD_IO_PD_CLOSE_DRIVE, 0);
    return 0;
}

u8 PRD_PlateDoorClosedCheck(void) {
    if (PRD_Cached.autoloader != 0) return 1;
    if (PRDCTP_PointBypassed(PRD_IO_PD_SENSOR_OPEN) == 0 && PRDCTP_InputRead(PRD_IO_PD_SENSOR_OPEN) != 0) return 0;
    if (PRDCTP_PointBypassed(PRD_IO_PD_SENSOR_CLOSED) == 0 && PRDCTP_InputRead(PRD_IO_PD_SENSOR_CLOSED) == 0) return 0;
    if (PRDCTP_PointBypassed(PRD_IO_PD_CLOSE_DRIVE) != 0) return 1;
    return PRDCTP_InputRead(PRD_IO_PD_CLOSE_DRIVE);
}

// ---- Tach simulator -------------------------------------------------------------------------------------

namespace {

constexpr u32 F_TACH_COUNTS = 5000;

u16 F_Aux16(u32 offset) { return LCA_RegRead16(F_Aux + offset); }
void F_Aux16Set(u32 offset, u16 value) { LCA_RegWrite16(F_Aux + offset, value); }

}  // namespace

void PRDCTP_TachSimulatorInit(void) {
    F_Aux = LCA_AuxRegistersGet();
    if (F_Aux == nullptr) return;
    const u32 counts = 4 * F_TACH_COUNTS - 1;
    F_Aux16Set(0x10, static_cast<u16>(counts & 0xFFFFu));
    F_Aux16Set(0x12, static_cast<u16>(counts >> 16));
    F_Aux16Set(0x04, static_cast<u16>(F_Aux16(0x04) & ~0x0004u));
}

u8 PRD_TachSimulatorIsOn(void) { return F_Aux != nullptr && (F_Aux16(0x1C) & 0x0010u) != 0 ? 1 : 0; }

u16 PRD_TachSimulatorEnable(u16 rpm) {
    if (PRD_TachSimulatorIsOn() == 0 && DRS_DrumIsSpinning() != 0) return PRD_ERR_DRUM_SPINNING;
    if (rpm == 0 || F_Aux == nullptr) return PRD_ERR_TACH_VELOCITY;
    // The counts per second are a single-precision product; the quotient keeps
    // its fraction until it is truncated (1 RPM gives 14999).
    const float counts = static_cast<float>(F_TACH_COUNTS) * static_cast<float>(rpm) * 0.26666668f;
    const double divider = 20000000.0 / static_cast<double>(counts);
    // A quotient below 1 would be written as a divider of 0, which makes no
    // tach at all: the speed is as far out of reach as one too slow.
    if (!(divider >= 1.0 && divider < 65536.0)) return PRD_ERR_TACH_VELOCITY;
    // The tach input is about to be faked: the drum amplifier must not act
    // on it. A speed refused above leaves the drum as it was.
    const u16 idle = DRS_DrumIdle(nullptr, nullptr);
    if (idle != 0) return idle;
    F_Aux16Set(0x20, static_cast<u16>(divider));
    u16 control = F_Aux16(0x1C);
    control = static_cast<u16>((control & ~0x0002u) | ((F_Aux16(0x04) & 0x0004u) != 0 ? 0x0002u : 0));
    F_Aux16Set(0x1C, control);
    F_Aux16Set(0x24, 0);
    F_Aux16Set(0x28, 15);
    F_Aux16Set(0x1C, static_cast<u16>(F_Aux16(0x1C) | 0x0010u));
    return 0;
}

u16 PRD_TachSimulatorDisable(void) {
    if (F_Aux != nullptr) F_Aux16Set(0x1C, static_cast<u16>(F_Aux16(0x1C) & ~0x0010u));
    return 0;
}

u16 PRDCTP_TachSpeedGet(void) { return F_TachRpm; }
void PRDCTP_TachSpeedSet(u16 rpm) { F_TachRpm = rpm; }
