// Product utilities: the named I/O points the product layer works through,
// the nine product timer slots, the stored-setting callback, the single-input
// status groups (rear panel, rear hood, key switches, MCU loop, slipsheet
// roller), the bypass notification and the utility task's commands.
#include <cstring>
#include <initializer_list>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/SST/SST.h"
#include "Core/VBS/VBS.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// ---- I/O points ---------------------------------------------------------------------------

const char* const F_PointNames[PRD_IO_COUNT] = {
    "SAF_DrumBrake",
    "SY_&BrakePower",
    "PS_Flyoff",
    "SY_FansPower",
    "SY_GCFansPower",
    "SAF_&24V+",
    "SAF_AbortSwitch",
    "SAF_PanelAwaySideClosed",
    "SAF_PanelRearHoodClosed",
    "SAF_LockSolenoidClosed",
    "SAF_PanelHomeSideClosed",
    "SAF_PanelCenterClosed",
    "SAF_TableCenterClosed",
    "SAF_PanelHomeHeadClosed",
    "SAF_PanelAwayHeadBridgeClosed",
    "SAF_PanelAwayHeadClosed",
    "SAF_PanelFrontHoodClosed",
    "SAF_PanelSSBinClosed",
    "SAF_HoodLock",
    "SAF_ServiceOverride",
    "SAF_WriteLaserSafeOK",
    "SAF_MechSafeOK",
    "GSAF_PanelSSBinRearDoorClosed",
    "GSAF_PanelSSBinCoverClosed",
    "MSAF_AbortSwitch",
    "MSAF_CassetteDoorCartClosed",
    "MSAF_RearLeftRightDoorClosed",
    "MSAF_SideAccessDoorClosed",
    "MSAF_RoofRightSideClosed",
    "MSAF_RoofLeftSideClosed",
    "MSAF_ServiceOverride",
    "MBSAF_PanelMCUBypassClosed",
    "MSAF_MechSafeOK",
    "EH_WriteLaserPower",
    "WL_&Power",
    "DA_Power",
    "DA_&Power",
    "PD_SensorClosed",
    "PD_SensorOpen",
    "PD_CloseDrive",
    "P_SensorFlowSwitch",
    "P_PumpOnDrive",
    "SY_MainPower",
    "SY_&MainPower",
    "MCU_MotorRunDrive",
    "SSR_RollerOpenDrive",
    "SSR_RollerCloseDrive",
    "SSR_SensorRollerOpen",
    "SSR_SensorRollerClosed",
    "PL_SensorSSMirrorIn",
    "PK_SensorSliderRetracted",
    "PK_SensorPickerUp",
    "MCU_SensorLockCylinder1",
    "MBP_SensorDetected",
};
// Handles for the points, filled by PRDCTP_IoLookup and indexed by PRD_IoPoint. The name table
// above has to keep the order of that enumeration, or a caller would read or drive a different
// signal than it asked for.
IOS_PointHandle F_Points[PRD_IO_COUNT];
// 1 where the look-up succeeded. The access functions test it before they touch a handle, so
// points that a machine lacks do no harm.
u8 F_Found[PRD_IO_COUNT];

const char* const F_AnalogNames[PRD_AI_COUNT] = {"AI_EngineTemp",      "AI_BallScrewTemp",      "AI_ChillerTemp",
                                                 "AI_SystemPressure",  "AI_PunchExtrusionTemp", "AI_PunchLeadScrewTemp"};
u16 F_Analog[PRD_AI_COUNT];
// Holds the look-up result for each group. It starts as "not found" because 0 means success: a
// read before PRDCTP_IoLookup then returns an error instead of using an empty handle.
u16 F_AnalogStatus[PRD_AI_COUNT] = {IOS_ERR_GROUP_NOT_FOUND, IOS_ERR_GROUP_NOT_FOUND, IOS_ERR_GROUP_NOT_FOUND,
                                    IOS_ERR_GROUP_NOT_FOUND, IOS_ERR_GROUP_NOT_FOUND, IOS_ERR_GROUP_NOT_FOUND};

// ---- Timer slots -----------------------------------------------------------------------------

const char* const F_SlotNames[PRD_TIMER_SLOTS] = {"PRDPWRTM", "PRDSSTMR", "PRDSATMR", "PRDSYTMR", "PRDSSTMR",
                                                  "PRDDRTMR", "PRDCATMR", "PRDCATMR", "PRDCATMR"};
NU_TIMER F_Slots[PRD_TIMER_SLOTS];
// 1 after a slot has run out, 0 while it runs or after it was stopped. It is volatile because the
// timer expiry writes it while other code polls it.
volatile u8 F_Settled[PRD_TIMER_SLOTS];
// Guards the slots in start-up: until it is 1, starting or stopping a slot does nothing.
u8 F_SlotsCreated = 0;
NU_SEMAPHORE* F_AbortSemaphore = nullptr;

void F_SlotExpire(UNSIGNED id);

// ---- Slipsheet roller ------------------------------------------------------------------------------
u32 F_RollerState = 0;

void F_VbsDebug(const char* text) { VBS_Printf(VBS_DEBUG | PRD_SUBSYSTEM_ID, "%s", text); }

}  // namespace

void PRDCTP_IoLookup(void) {
    for (u32 i = 0; i < PRD_IO_COUNT; ++i) {
        // The watchdog is served every few look-ups: the list is long.
        if (i % 8 == 7) PPC_WatchdogService();
        const u16 status = IOS_PointFind(F_PointNames[i], &F_Points[i], 0);
        F_Found[i] = status == 0 ? 1 : 0;
        // A missing point is recorded as a boot error and the loop goes on, so one absent signal
        // does not cost the others their handles.
        if (status != 0) ERR_BootErrorAdd(status);
    }
    // Analog groups that are not found add no boot error. Their status is kept, and
    // PRDCTP_AnalogRead returns it to whoever asks for the value.
    for (u32 i = 0; i < PRD_AI_COUNT; ++i) F_AnalogStatus[i] = IOS_GroupFind(F_AnalogNames[i], &F_Analog[i], 0);
}

// The scanner's notification list exists once the scanner has initialised,
// after the product start-up: the power task attaches when it starts.
void PRDCTP_SafetyLoopNotifyAttach(void* power_events) {
    NU_EVENT_GROUP* events = static_cast<NU_EVENT_GROUP*>(power_events);
    for (PRD_IoPoint point : {PRD_IO_SAF_MECH_SAFE_OK, PRD_IO_MSAF_MECH_SAFE_OK}) {
        // Points that were not found are skipped, and so are handles that already have an event
        // group, so a second call does not attach them twice.
        if (F_Found[point] == 0 || F_Points[point].event_group != nullptr) continue;
        // Both safety loops are attached with the same group and the same mask, 1u << 1 = 2, so
        // the event alone does not tell which loop changed; the receiver has to read the inputs.
        const u16 status = IOS_PointNotifyAttachHandle(&F_Points[point], events, 1u << 1);
        // A failed attach is only a warning, and the other loop still gets its turn.
        if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
    }
}

// The range test comes first, since F_Found may be indexed only with a valid point. The 0 returned
// for an unknown or missing point looks like a real 0; a caller to whom the difference matters
// asks PRDCTP_PointFound.
u8 PRDCTP_InputRead(PRD_IoPoint point) {
    return point < PRD_IO_COUNT && F_Found[point] != 0 ? IOS_PointRead(&F_Points[point]) : 0;
}

// Writing to a point that was not found is silently dropped, so the status callbacks can drive
// outputs without first asking which equipment is fitted.
void PRDCTP_OutputWrite(PRD_IoPoint point, u8 on) {
    if (point < PRD_IO_COUNT && F_Found[point] != 0) IOS_PointWrite(&F_Points[point], on);
}

u8 PRDCTP_PointBypassed(PRD_IoPoint point) {
    return point < PRD_IO_COUNT && F_Found[point] != 0 ? IOS_PointBypassGet(&F_Points[point]) : 0;
}

u8 PRDCTP_PointFound(PRD_IoPoint point) { return point < PRD_IO_COUNT ? F_Found[point] : 0; }

// The value is written only on success. Callers that ignore the status must set their variable
// beforehand, as F_Analog does with 0.
u16 PRDCTP_AnalogRead(PRD_AnalogGroup group, u32* raw) {
    if (group >= PRD_AI_COUNT) return PRD_ERR_INVALID_VALUE;
    if (F_AnalogStatus[group] != 0) return F_AnalogStatus[group];
    *raw = IOS_GroupRead(&F_Analog[group]);
    return 0;
}

// ---- Timer slots --------------------------------------------------------------------------------

namespace {

// Runs when a slot's time is up; the id is the slot number given at creation. Slot 0 only marks
// itself settled, slot 1 moves the slipsheet roller on, and slots from 2 up release the abort
// semaphore.
void F_SlotExpire(UNSIGNED id) {
    if (id >= PRD_TIMER_SLOTS) return;
    // Must come before the actions below. The roller step may start slot 1 again, which sets the
    // flag back to 0, and setting it afterwards would mark a running slot as settled. For the
    // higher slots, whoever waits on the semaphore finds the flag already set.
    F_Settled[id] = 1;
    if (id == 1) {
        PRDCTP_SlipsheetTimerStep();
    } else if (id >= 2 && F_AbortSemaphore != nullptr) {
        ERR_NUC_NOFAIL(NU_Release_Semaphore(F_AbortSemaphore), "PRDCTPutil");
    }
}

}  // namespace

void PRDCTP_TimerSlotsCreate(void) {
    for (u32 slot = 0; slot < PRD_TIMER_SLOTS; ++slot) {
        // Each timer is created disabled and with a reschedule time of 0, so it fires once per
        // start. The slot number is passed as the id that F_SlotExpire receives.
        const STATUS status = NU_Create_Timer(&F_Slots[slot], F_SlotNames[slot], F_SlotExpire, slot, 1, 0,
                                              NU_DISABLE_TIMER);
        if (status != NU_SUCCESS) NUC_StatusFatal(status);
        // Slot 0 starts out as not settled, so it has to run its time once before it counts; the
        // others start as settled.
        F_Settled[slot] = slot == 0 ? 0 : 1;
    }
    // Set last, so that no slot can be started before every timer has been created.
    F_SlotsCreated = 1;
}

// Until this is called the semaphore is null, and slots from 2 up only set their settled flag when
// they run out.
void PRDCTP_TimerSlotsSemaphoreSet(NU_SEMAPHORE* semaphore) { F_AbortSemaphore = semaphore; }

void PRD_TimerSlotStart(u8 slot, u32 ticks) {
    if (slot >= PRD_TIMER_SLOTS || F_SlotsCreated == 0) return;
    // Nucleus resets only a disabled timer, so a slot that is still running is stopped first.
    // Starting it again therefore begins the full time anew.
    NU_Control_Timer(&F_Slots[slot], NU_DISABLE_TIMER);
    // Cleared before the timer is enabled; the other way round, a very short run could expire
    // first and have its result wiped out.
    F_Settled[slot] = 0;
    // A time of 0 is raised to 1 tick, so even then the slot runs out and becomes settled.
    NU_Reset_Timer(&F_Slots[slot], F_SlotExpire, ticks == 0 ? 1 : ticks, 0, NU_ENABLE_TIMER);
}

void PRD_TimerSlotStop(u8 slot) {
    if (slot >= PRD_TIMER_SLOTS || F_SlotsCreated == 0) return;
    NU_Control_Timer(&F_Slots[slot], NU_DISABLE_TIMER);
    // A stopped slot counts as not settled and stays so, since no expiry will come; it has to be
    // started again and run its time to become settled.
    F_Settled[slot] = 0;
}

u8 PRD_TimerSlotSettled(u8 slot) {
    if (slot >= PRD_TIMER_SLOTS) return 0;
    // Before the slots exist (in start-up) nothing is being debounced.
    if (F_SlotsCreated == 0) return slot == 0 ? 0 : 1;
    // Only reads the flag and never waits, so it can be polled as often as needed.
    return F_Settled[slot];
}

// ---- Stored settings ---------------------------------------------------------------------------

u16 PRDCTPUTIL_NvsCallBackFn(u16 key, const void* value, u16, u16, u16, u32) {
    // Takes a stored setting over into the variable the product works with. The type behind the
    // value depends on the key: a single byte for the flyoff latch, a whole structure for the drum
    // safety speeds.
    if (key == PRD_KEY_FLYOFF) {
        PRD_FlyoffLatched = *static_cast<const u8*>(value);
    } else if (key == PRD_KEY_DRUM_SAFETY) {
        // The bytes are copied as they are, so the layout of PRD_DrumSpeedSafety is also the
        // layout of the stored value. Moving or resizing a member would change the meaning of
        // settings saved earlier.
        std::memcpy(&PRD_DrumSpeedSafety, value, sizeof PRD_DrumSpeedSafety);
    } else {
        // A key without a branch is a fatal error with a firmware restart, so another key routed
        // to this callback needs its own branch first.
        ERR_FatalError(PRD_ERR_NVS_KEY, ERR_RESTART_FIRMWARE, "PRDCTPUTIL_NvsCallBackFn", "PRDCTPutil", 194);
    }
    return 0;
}

// ---- Bypass notification ------------------------------------------------------------------------

u16 PRD_BypassNotify(const char* name, u8 set) {
    // A null name becomes an empty text, so that both the log line and the event can use it as a
    // string.
    const char* text = name != nullptr ? name : "";
    if (set != 0) {
        VBS_Printf(VBS_SERVICE | PRD_SUBSYSTEM_ID, "Bypass set: %s\n", text);
        // The change goes out twice, as a log line for service and as a reported event carrying
        // the same name.
        STA_EventReport(PRD_STAT_BYPASSED, text);
    } else {
        VBS_Printf(VBS_SERVICE | PRD_SUBSYSTEM_ID, "Bypass cleared: %s\n", text);
        STA_EventReport(PRD_STAT_UNBYPASSED, text);
    }
    return 0;
}

// ---- Single-input status groups -------------------------------------------------------------------

namespace {

// A flag list has no count: it ends at the entry with a null name, here and in the lists below.
const SST_FlagDef F_RearPanelFlags[] = {{"SAF_PanelAwaySideClosed", 1, 1, 35780, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_RearHoodFlags[] = {{"SAF_PanelRearHoodClosed", 1, 1, 35780, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
// For the two key switches "faulted" means that the override is turned on, so their callbacks read
// the state the opposite way from a door.
const SST_FlagDef F_OverrideFlags[] = {{"SAF_ServiceOverride", 0, 0, 35780, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_McuOverrideFlags[] = {{"MSAF_ServiceOverride", 0, 0, 35780, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_McuSafetyFlags[] = {{"MSAF_MechSafeOK", 1, 1, 45222, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
// Three inputs feed one group, so F_RollerCallback sees a single state for both safety loops and
// the bin door. Flags name their inputs directly, which is why the bin door needs no entry among
// the points above.
const SST_FlagDef F_RollerFlags[] = {{"MSAF_MechSafeOK", 1, 1, 45222, 1, 0},
                                     {"SAF_MechSafeOK", 1, 1, 35720, 1, 0},
                                     {"SSR_SensorBinDoorClosed", 1, 1, 35781, 1, 0},
                                     {nullptr, 0, 0, 0, 0, 0}};

// Any non-zero status counts as a fault; the null argument leaves the detail out, because the
// callbacks decide only between two cases.
bool F_Faulted(SST_StatusGroup* group) { return SST_StatusGet(group, nullptr) != 0; }

void F_Print(const char* text) { VBS_Printf(VBS_SERVICE | PRD_SUBSYSTEM_ID, "%s", text); }

void F_UtilityPost(u16 command);

void F_RearPanelCallback(SST_StatusGroup* group) {
    if (F_Faulted(group)) {
        F_Print("Rear away side panel opened.\n");
    } else {
        F_Print("Rear away side panel closed.\n");
        // One half of the locks only: refused, since the doors share one lock.
        PRD_DoorsLock(1);
    }
}

void F_RearHoodCallback(SST_StatusGroup* group) {
    if (F_Faulted(group)) {
        // The GC fans follow the hood in both directions, so nothing else has to turn them on
        // again after it is closed.
        F_Print("Rear hood opened.  Turning off GC fans.\n");
        PRDCTP_OutputWrite(PRD_IO_SY_GC_FANS_POWER, 0);
    } else {
        F_Print("Rear hood closed.  Turning on GC fans.\n");
        PRDCTP_OutputWrite(PRD_IO_SY_GC_FANS_POWER, 1);
    }
}

void F_OverrideCallback(SST_StatusGroup* group) {
    if (F_Faulted(group)) {
        F_Print("Service override on.\n");
        STA_EventReport(PRD_STAT_OVERRIDE_ON, nullptr);
    } else {
        F_Print("Service override off.\n");
        STA_EventReport(PRD_STAT_OVERRIDE_OFF, nullptr);
    }
}

void F_McuOverrideCallback(SST_StatusGroup* group) {
    if (F_Faulted(group)) {
        F_Print("MCU service override on.\n");
        // The status table is long, so it is left to the utility task and the callback returns
        // quickly. Only turning the override on shows it; turning it off just logs a line.
        F_UtilityPost(PRD_UTIL_MCU_OVERRIDE);
    } else {
        F_Print("MCU service override off.\n");
    }
}

void F_McuSafetyCallback(SST_StatusGroup* group) {
    if (F_Faulted(group)) {
        F_Print("MCU Safety Loop Broken.\n\n");
        F_UtilityPost(PRD_UTIL_MCU_LOOP_BROKEN);
    } else {
        F_Print("MCU Safety Loop Fixed.\n");
    }
    // Written for a broken loop and for a repaired one alike: closing the loop does not set the
    // motor running again by itself.
    PRDCTP_OutputWrite(PRD_IO_MCU_MOTOR_RUN_DRIVE, 0);
}

// Handles three cases: a fault takes all drive off the roller, a roller that is already closed is
// held closed, and any other position starts the timed sequence that PRDCTP_SlipsheetTimerStep
// carries on.
void F_RollerCallback(SST_StatusGroup* group) {
    if (F_Faulted(group)) {
        F_VbsDebug("SST Callback: Undriving slipsheet roller.\n");
        // The timer is stopped before the drives are cleared; otherwise a step due at this moment
        // could switch one of them on again after the fault.
        PRD_TimerSlotStop(1);
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_OPEN_DRIVE, 0);
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_CLOSE_DRIVE, 0);
    } else if (PRDCTP_InputRead(PRD_IO_SSR_ROLLER_CLOSED) != 0) {
        F_VbsDebug("SST Callback: Closing slipsheet roller.\n");
        PRD_TimerSlotStop(1);
        // The open drive goes off before the close drive goes on, so the roller is not driven both
        // ways at once.
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_OPEN_DRIVE, 0);
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_CLOSE_DRIVE, 1);
    } else {
        // Set before the slot is started, because the expiry looks at this state to choose its
        // step. It also begins the sequence afresh if a fault had cut an earlier one short.
        F_RollerState = 1;
        if (PRDCTP_InputRead(PRD_IO_SSR_ROLLER_OPEN) != 0) {
            F_VbsDebug("SST Callback: Starting slipsheet roller timer to start closing the rollers in 2 seconds.\n");
            // A roller that already reads open waits 40 ticks before the first step; in any other
            // position it waits 200.
            PRD_TimerSlotStart(1, 40);
        } else {
            F_VbsDebug(
                "SST Callback: Starting slipsheet roller timer to start closing the rollers in 15 seconds.\n");
            PRD_TimerSlotStart(1, 200);
        }
    }
}

// ---- Utility task ----------------------------------------------------------------------------------

NU_QUEUE* F_UtilityQueue = nullptr;

// Never blocks the caller. Before PRDCTP_UtilityStart has supplied the queue, commands are dropped
// as well.
void F_UtilityPost(u16 command) {
    // The queue has room for 50 commands; a full queue drops the display.
    if (F_UtilityQueue != nullptr) MSG_CmdTrySendNoWait(F_UtilityQueue, command, 0, 0, 0);
}

const char* F_OnOff(u8 on) { return on != 0 ? "On" : "Off"; }

// The format must hold exactly one %s, as only one argument is passed. F_Service keeps the same
// rule and has the signature that PRDCTP_McuLoopLinesPrint expects.
void F_Customer(const char* format, const char* state) {
    VBS_Printf(VBS_CUSTOMER | PRD_SUBSYSTEM_ID, format, state);
}

void F_Service(const char* format, const char* state) { VBS_Printf(VBS_SERVICE | PRD_SUBSYSTEM_ID, format, state); }

void F_McuOverride(void) {
    // All four inputs are read once, up front, so that the banner and the table below describe the
    // same moment.
    const u8 mirror_in = PRDCTP_InputRead(PRD_IO_PL_MIRROR_IN);
    const u8 slider_retracted = PRDCTP_InputRead(PRD_IO_PK_SLIDER_RETRACTED);
    const u8 picker_up = PRDCTP_InputRead(PRD_IO_PK_PICKER_UP);
    const u8 lock_in = PRDCTP_InputRead(PRD_IO_MCU_LOCK_CYLINDER1);
    // One unsafe device is enough for the banner. An input that was not found also reads 0 and so
    // counts as unsafe.
    if (mirror_in == 0 || slider_retracted == 0 || picker_up == 0 || lock_in == 0) {
        static const char* const banner[] = {
            "*************************************************************\n",
            "\n",
            "##     ##    ###    ########  ##    ## #### ##    ##  ######  \n",
            "##  #  ##   ## ##   ##     ## ###   ##  ##  ###   ## ##    ## \n",
            "##  #  ##  ##   ##  ##     ## ####  ##  ##  ####  ## ##       \n",
            "##  #  ## ##     ## ########  ## ## ##  ##  ## ## ## ##   ####\n",
            "##  #  ## ######### ##   ##   ##  ####  ##  ##  #### ##    ## \n",
            "##  #  ## ##     ## ##    ##  ##   ###  ##  ##   ### ##    ## \n",
            " ### ###  ##     ## ##     ## ##    ## #### ##    ##  ######  \n",
            "                                                    ##  ##    \n",
            "\n",
            "*************************************************************\n",
        };
        for (const char* line : banner) F_Customer("%s", line);
    }
    F_Customer("%s", "Interference Device        STATUS\n");
    F_Customer("%s", "*********************************************\n");
    F_Customer("Plenum Slipsheet Mirror:   %s\n", mirror_in != 0 ? "IN   (SAFE)" : "OUT  (UNSAFE)  ***");
    F_Customer("Picker Slider:             %s\n", slider_retracted != 0 ? "OUT  (SAFE)" : "IN   (UNSAFE)  ***");
    // The question is turned round here: a picker that reads up prints NO, meaning that the
    // fetcher is not in the way.
    F_Customer("Fetcher Possibly In:       %s\n", picker_up != 0 ? "NO   (SAFE)" : "YES  (UNSAFE)  ***");
    F_Customer("Cassette Lock\\Eject:       %s\n", lock_in != 0 ? "IN   (SAFE)" : "OUT  (UNSAFE)  ***");
}

// Serves the displays that the status callbacks post, so their many lines are printed here in the
// task. It never returns: each pass waits for a message, handles it and gives it back.
void F_UtilityTask(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* command = nullptr;
        MSG_Message* reply = nullptr;
        // Any failure simply leads back to waiting; both pointers are set to null again at the top
        // of each pass, so no old message is used twice.
        if (MSG_CheckForCmd(&command, &reply, F_UtilityQueue, PRD_SUBSYSTEM_ID, -1) != 0) continue;
        // One call can deliver a reply as well as a command, so the two are tested separately. A
        // reply is only logged.
        if (reply != nullptr) {
            MSG_CmdCode code = 0;
            u16 kind = 0;
            MSG_CmdCodeGet(reply, &code);
            MSG_TypeGet(reply, &kind);
            VBS_Printf(VBS_DEBUG | PRD_SUBSYSTEM_ID, "PRD utility response message received: %u, Message Type: %u\n",
                       static_cast<u32>(code), static_cast<u32>(kind));
            NU_Sleep(1);
            // Released only after its code and type have been read, since the message must not be
            // touched afterwards.
            MSG_Release(reply);
        }
        if (command == nullptr) continue;
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(command, &code);
        switch (code) {
            case PRD_UTIL_MCU_OVERRIDE:
                F_McuOverride();
                break;
            case PRD_UTIL_MCU_LOOP_BROKEN:
                F_Service("%s", "MCU Safety Loop Status\n");
                F_Service("%s", "----------------------\n\n");
                // The inputs are read now, not when the loop broke: a door closed again in the
                // meantime already shows On.
                PRDCTP_McuLoopLinesPrint(F_Service);
                break;
            default:
                VBS_Printf(VBS_SERVICE | PRD_SUBSYSTEM_ID, "%s: unrecognized PRD utility command!\n", "Error");
                break;
        }
        NU_Sleep(1);
        // Reached from every branch, the unknown command included, so each command received is
        // given back.
        MSG_Release(command);
    }
}

}  // namespace

// Keeps one wording for two readers: the "safety" command passes F_LoopLine to print on the
// monitor, the utility task passes F_Service to print in the log. Each input is read just before
// its own line, so the list is not a single snapshot. The print function gets a format with one %s
// and the text On or Off.
void PRDCTP_McuLoopLinesPrint(void (*print)(const char* format, const char* state)) {
    print("MCU Emergency Stop Switch:         %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_ABORT_SWITCH)));
    print("Slipsheet Bin Rear Door:           %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_GSAF_SS_BIN_REAR_DOOR)));
    print("Slipsheet Bin Cover:               %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_GSAF_SS_BIN_COVER)));
    print("MCU Cassette Door:                 %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_CASSETTE_DOOR)));
    print("MCU Rear Doors:                    %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_REAR_DOORS)));
    print("MCU Side Access Door:              %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_SIDE_ACCESS_DOOR)));
    print("MCU Right Roof                     %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_ROOF_RIGHT)));
    print("MCU Left Roof                      %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_ROOF_LEFT)));
    print("MCU Safety Loop Status             %s\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_MECH_SAFE_OK)));
    print("MCU Safety Override (Key Switch):  %s\n\n", F_OnOff(PRDCTP_InputRead(PRD_IO_MSAF_SERVICE_OVERRIDE)));
}

// Called by F_SlotExpire when slot 1 runs out, one step per expiry. State 1 drives the roller open
// and waits 20 ticks; state 2 then drives it closed and returns to 0. In state 0 nothing happens.
// A roller found between its ends therefore waits 200 ticks, opens for 20 and closes.
void PRDCTP_SlipsheetTimerStep(void) {
    if (F_RollerState == 1) {
        F_VbsDebug("Timer Callback: Opening slipsheet roller.\n");
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_OPEN_DRIVE, 1);
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_CLOSE_DRIVE, 0);
        // The next state is stored before the slot is started again, since the following expiry
        // reads it.
        F_RollerState = 2;
        PRD_TimerSlotStart(1, 20);
    } else if (F_RollerState == 2) {
        F_VbsDebug("Timer Callback: Closing slipsheet roller.\n");
        // Back to idle with no new start of the slot, which ends the sequence; the close drive
        // stays on and holds the roller.
        F_RollerState = 0;
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_OPEN_DRIVE, 0);
        PRDCTP_OutputWrite(PRD_IO_SSR_ROLLER_CLOSE_DRIVE, 1);
    }
}

void PRDCTP_UtilityStart(NU_QUEUE* queue, NU_TASK* task, void* stack, u32 stack_size) {
    // Stored before the task is created, because NU_START lets it run at once and it waits on this
    // queue straight away. The queue must already exist, and the queue, task block and stack must
    // last as long as the task, which never ends.
    F_UtilityQueue = queue;
    const STATUS status =
        NU_Create_Task(task, "PRDUTIL", F_UtilityTask, 0, nullptr, stack, stack_size, 100, 0, NU_PREEMPT, NU_START);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

u16 PRDCTP_SingleGroupsRegister(void) {
    struct Row {
        const char* name;
        const SST_FlagDef* flags;
        SST_GroupCallback callback;
        const char* group_text;
        const char* callback_text;
    };
    // One row per status group. The array itself lives only during this call, but the names, flag
    // lists and callbacks it points to are static and remain valid afterwards. A further group
    // needs a flag list, a callback and a row here.
    const Row rows[] = {
        {"Rear away side panel", F_RearPanelFlags, F_RearPanelCallback,
         "Cannot register rear away side panel loop status group",
         "Cannot register rear away side panel loop status group callback"},
        {"Rear hood", F_RearHoodFlags, F_RearHoodCallback, "Cannot register rear hood loop status group",
         "Cannot register rear hood loop status group callback"},
        {"Service override", F_OverrideFlags, F_OverrideCallback, "Cannot register service override status group",
         "Cannot register service override status group callback"},
        {"MCU Service override", F_McuOverrideFlags, F_McuOverrideCallback,
         "Cannot register MCU service override status group",
         "Cannot register service override status group callback"},
        {"MCU safety", F_McuSafetyFlags, F_McuSafetyCallback, "Cannot register MCU safety status group",
         "Cannot register MCU safety status group callback"},
        {"Slipsheet roller", F_RollerFlags, F_RollerCallback, "Cannot register slipsheet roller status group",
         "Cannot register slipsheet roller status group callback"},
    };
    for (const Row& row : rows) {
        SST_StatusGroup* group = nullptr;
        u16 status = SST_StatusGroupRegister(row.name, row.flags, &group);
        // Not treated as an error: the group is left out and the loop goes on to the next row.
        if (status == SST_ERR_NOT_REGISTERED) continue;  // no status scanner
        if (status != 0) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, row.group_text);
        // Comes second because the callback is tied to the group handle that the registration has
        // just filled in.
        status = SST_StatusGroupCallbackSet(group, row.callback);
        if (status != 0) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, row.callback_text);
    }
    // The result is 0 in every case; failures are reported through ERR_FirmwareErrorReport with
    // the text of the row, so the caller learns nothing from this value.
    return 0;
}
