// Exposure-head power: the write-laser relay switched for the head manager,
// the relay feedback watched by task "HEADPOWR", and the power-module crowbar
// circuit test of type-4 heads.
#include <cstdarg>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/SST/SST.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "Ctp/CTPPRIV.h"
#include "Head/HIM/HIM.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"

namespace {

// Switches the write-laser relay and checks that the head's power status follows. CTP_HeadPowerSet
// writes the relay, starts a one-shot window timer and records the expected state in F_State; the
// task wakes on a status change or on the window's expiry and compares the real level with that
// state. Type-4 heads go through an extra cycle first: on, both senses checked, off, drop times
// checked, on again. No window is started by CTP_HeadPowerSet until CTPHEAD_Initialize has set
// F_Ready.
constexpr u32 F_STACK = 1500;
constexpr UNSIGNED F_STATUS_CHANGED = 1u << 1;
constexpr UNSIGNED F_WINDOW_EXPIRED = 1u << 2;
constexpr UNSIGNED F_WINDOW_TICKS = 20;
constexpr u16 F_HIM_SUBSYSTEM = CTP_HIM_SUBSYSTEM_ID;
constexpr u8 F_CROWBAR_HEAD = 4;

// A type-4 head passes through F_CROWBAR_ON, F_CROWBAR_OFF and F_POWERING_ON; other heads go
// straight to F_POWERING_ON. That state also stays in force while the head is on, since a normal
// power-up does not change it.
enum F_State : u32 { F_POWERING_ON = 0, F_OFF = 1, F_CROWBAR_ON = 2, F_CROWBAR_OFF = 3 };

NU_EVENT_GROUP F_Events;
NU_TASK F_Task;
NU_TIMER F_Timer;
volatile u32 F_State = F_OFF;
u8 F_HeadType = 0;
u8 F_Ready = 0;

IOS_PointHandle F_Relay{};
IOS_PointHandle F_Sense1{};
IOS_PointHandle F_Sense2{};
IOS_PointHandle F_KeySwitch{};
IOS_PointHandle F_SafeOk{};
IOS_PointHandle F_Status{};
// Index order is relay, sense 1, sense 2, key switch, safe-OK, power status; zero marks a point
// that was not found.
u8 F_Found[6] = {};

void F_Customer(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VBS_PrintfValist(VBS_CUSTOMER | F_HIM_SUBSYSTEM, format, args);
    va_end(args);
}

void F_Debug(const char* text) { VBS_Printf(VBS_DEBUG | F_HIM_SUBSYSTEM, "%s", text); }

// A point that was not found reads as 0, so a missing relay looks open and a missing key switch
// looks off.
u8 F_Read(const IOS_PointHandle& point, u8 found) { return found != 0 ? IOS_PointRead(&point) : 0; }
u8 F_RelayOn(void) { return F_Read(F_Relay, F_Found[0]); }
u8 F_KeyOn(void) { return F_Read(F_KeySwitch, F_Found[3]); }
u8 F_PowerOn(void) { return F_Read(F_Status, F_Found[5]); }
void F_RelayWrite(u8 on) {
    if (F_Found[0] != 0) IOS_PointWrite(&F_Relay, on);
}

// Unlike F_Read this passes on a read error. A missing sense gives 0 with success, so it meets the
// both-off check before power-on but fails the both-on check of the crowbar test.
u16 F_ReadNow(const IOS_PointHandle& point, u8 found, u8* state) {
    if (found == 0) {
        *state = 0;
        return 0;
    }
    return IOS_PointReadNow(&point, state);
}

void F_WindowStart(void) {
    // Nucleus resets a timer only while it is disabled, so a running window is stopped first. The
    // zero reschedule time makes it fire once.
    NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER);
    NU_Reset_Timer(&F_Timer, [](UNSIGNED) { NU_Set_Events(&F_Events, F_WINDOW_EXPIRED, NU_OR); }, F_WINDOW_TICKS, 0,
                   NU_ENABLE_TIMER);
}

void F_WindowStop(void) { NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER); }

void F_Monitoring(u8 on) {
    SST_FlagMonitorEnable("EH_WriteLaserPower", on);
    SST_FlagMonitorEnable("WL_&Power", on);
}

const char* F_OnOffText(u8 on) { return on != 0 ? "ON" : "OFF"; }

// Both senses must drop within a second of the relay opening, and within
// 46 ms of each other.
u16 F_SenseDropTest(void) {
    const u32 start = PPC_MicrosecondsGet();
    u32 dropped[2] = {0, 0};
    bool down[2] = {false, false};
    for (;;) {
        const IOS_PointHandle* senses[2] = {&F_Sense1, &F_Sense2};
        for (u32 i = 0; i < 2; ++i) {
            if (down[i]) continue;
            u8 state = 0;
            const u16 status = F_ReadNow(*senses[i], F_Found[1 + i], &state);
            if (status != 0) return status;
            if (state == 0) {
                down[i] = true;
                dropped[i] = PPC_ElapsedTime(start, PPC_MicrosecondsGet(), 1);
            }
        }
        if ((down[0] && down[1]) || PPC_ElapsedTime(start, PPC_MicrosecondsGet(), 1) >= 1000) break;
        NU_Relinquish();
    }
    for (u32 i = 0; i < 2; ++i) {
        if (down[i])
            F_Customer("Head power module sense %lu dropped after %lu ms\n", i + 1, dropped[i]);
        else
            F_Customer("Head power module sense %lu did NOT drop after one second\n", i + 1);
    }
    if (!down[0] || !down[1]) return PRD_ERR_HEAD_POWER_MODULE;
    // Larger minus smaller keeps the unsigned difference from wrapping: 12 and 57 give 45 and
    // pass, 12 and 58 give 46 and fail.
    const u32 difference = dropped[0] > dropped[1] ? dropped[0] - dropped[1] : dropped[1] - dropped[0];
    if (difference > 45) {
        F_Customer("Head power module senses did not both come on within 46 ms\n");
        return PRD_ERR_HEAD_POWER_MODULE;
    }
    return 0;
}

// The event carries no level, so the status point is read here; the pair of level and F_State then
// selects the action.
void F_PowerChanged(void) {
    const u8 on = F_PowerOn();
    if (on == 0) {
        switch (F_State) {
            case F_OFF:
                F_Debug("Head powered off normally\n");
                F_WindowStop();
                break;
            case F_CROWBAR_OFF:
                F_Debug("Head powered off for crowbar circuit test\n");
                // The off half of the test is over, so the relay closes again for the normal
                // power-up, under a new window.
                F_RelayWrite(1);
                if (F_KeyOn() == 0) F_WindowStart();
                F_State = F_POWERING_ON;
                break;
            case F_POWERING_ON:
            case F_CROWBAR_ON:
                // Power dropped unexpectedly: the status groups report it
                // while the loop is closed and the key switch is off.
                if (!(F_Read(F_SafeOk, F_Found[4]) != 0 && F_KeyOn() == 0)) SST_FlagMonitorEnable("WL_&Power", 0);
                break;
            default:
                F_Customer("Head power event task in weird state!\n");
                F_State = F_OFF;
                break;
        }
        return;
    }
    switch (F_State) {
        case F_POWERING_ON:
            F_Debug("Head powered on normally\n");
            F_WindowStop();
            F_Monitoring(1);
            break;
        case F_CROWBAR_ON: {
            F_Debug("Head powered on for crowbar circuit test\n");
            F_WindowStop();
            u8 sense1 = 0;
            u8 sense2 = 0;
            bool failed = F_ReadNow(F_Sense1, F_Found[1], &sense1) != 0 || F_ReadNow(F_Sense2, F_Found[2], &sense2) != 0;
            if (!failed && (sense1 == 0 || sense2 == 0)) {
                F_Customer("Head power=ON, sense 1=%s, sense 2=%s\n", F_OnOffText(sense1), F_OnOffText(sense2));
                F_Customer("Power module senses should both be ON!\n");
                failed = true;
            }
            // The relay opens whatever the senses showed: a good result still needs the drop test,
            // and a bad one must leave the head off.
            F_RelayWrite(0);
            // F_SenseDropTest can hold the task for about a second. A status change raised
            // meanwhile waits in the event group and is handled with F_State already updated.
            if (failed || F_SenseDropTest() != 0) {
                F_State = F_OFF;
                F_Monitoring(1);
            } else {
                F_State = F_CROWBAR_OFF;
            }
            break;
        }
        case F_OFF:
        case F_CROWBAR_OFF:
            break;
        default:
            F_Customer("Head power event task in weird state!\n");
            F_State = F_POWERING_ON;
            break;
    }
}

// Reports a relay error when the level still disagrees with F_State. F_CROWBAR_OFF has no branch,
// because the window is stopped before that state is entered.
void F_WindowExpired(void) {
    F_Debug("Head power change timeout occurred\n");
    const u8 on = F_PowerOn();
    if (F_State == F_POWERING_ON) {
        F_Monitoring(1);
        if (on == 0) ERR_UnsolicitedReport(PRD_ERR_HEAD_RELAY, ERR_CLASS_FROM_TABLE);
    } else if (F_State == F_OFF) {
        if (on != 0) ERR_UnsolicitedReport(PRD_ERR_HEAD_RELAY, ERR_CLASS_FROM_TABLE);
    } else if (F_State == F_CROWBAR_ON) {
        if (on == 0) ERR_UnsolicitedReport(PRD_ERR_HEAD_RELAY, ERR_CLASS_FROM_TABLE);
    }
}

void F_TaskEntry(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED events = 0;
        const STATUS status =
            NU_Retrieve_Events(&F_Events, F_STATUS_CHANGED | F_WINDOW_EXPIRED, NU_OR_CONSUME, &events, NU_SUSPEND);
        if (status != NU_SUCCESS) ERR_FatalError(status, ERR_RESTART_FIRMWARE, "ERR_NUC_NOFAIL()", "CTPhead", 821);
        // The level is read only after this two-tick delay, so the handlers see the status point
        // as it stands then.
        NU_Sleep(2);
        VBS_Printf(VBS_DEBUG | F_HIM_SUBSYSTEM, "Head power is %s\n", F_PowerOn() != 0 ? "on" : "off");
        // With both bits set the change goes first: if power came on just as the window ran out,
        // the expiry finds it on and reports nothing.
        if ((events & F_STATUS_CHANGED) != 0) F_PowerChanged();
        if ((events & F_WINDOW_EXPIRED) != 0) F_WindowExpired();
    }
}

void F_Nofail(STATUS status, u32 line) {
    if (status != NU_SUCCESS) ERR_FatalError(status, ERR_RESTART_FIRMWARE, "ERR_NUC_NOFAIL()", "CTPinit", line);
}

}  // namespace

// Order matters: the event group exists before the task, the timer and the status notification
// that use it, and F_Ready is set last.
void CTPHEAD_Initialize(void) {
    const char* names[6] = {"EH_WriteLaserPower", "EH_SensorPowerSense1", "EH_SensorPowerSense2",
                            "SAF_ServiceOverride", "SAF_MechSafeOK", nullptr};
    IOS_PointHandle* handles[5] = {&F_Relay, &F_Sense1, &F_Sense2, &F_KeySwitch, &F_SafeOk};
    for (u32 i = 0; i < 5; ++i) F_Found[i] = IOS_PointFind(names[i], handles[i], 0) == 0 ? 1 : 0;
    F_Nofail(NU_Create_Event_Group(&F_Events, "HDPWREVT"), 170);
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(PRD_ERR_NO_MEMORY, ERR_RESTART_FIRMWARE, "ERR_NOFAIL()", "CTPinit", 176);
    F_Nofail(NU_Create_Task(&F_Task, "HEADPOWR", F_TaskEntry, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START),
             189);
    F_Nofail(NU_Create_Timer(&F_Timer, "HDPWRTMR", [](UNSIGNED) { NU_Set_Events(&F_Events, F_WINDOW_EXPIRED, NU_OR); },
                             0, F_WINDOW_TICKS, 0, NU_DISABLE_TIMER),
             198);
    HIM_HeadInfo info{};
    HIM_HeadInfoGet(&info);
    F_HeadType = info.head_type;
    const char* status_name = F_HeadType == F_CROWBAR_HEAD ? "EH_SensorPowerStatus" : "WL_&Power";
    F_Found[5] = IOS_PointNotifyAttach(status_name, &F_Status, &F_Events, F_STATUS_CHANGED, 0) == 0 ? 1 : 0;
    F_Ready = 1;
}

u16 CTP_HeadPowerSet(u8 on) {
    if (on != 0) {
        // A head already on is left alone, so a repeated request restarts neither the test nor the
        // window.
        if (F_RelayOn() != 0) return 0;
        if (F_HeadType == F_CROWBAR_HEAD) {
            u8 sense1 = 0;
            u8 sense2 = 0;
            u16 status = F_ReadNow(F_Sense1, F_Found[1], &sense1);
            if (status == 0) status = F_ReadNow(F_Sense2, F_Found[2], &sense2);
            if (status != 0) return status;
            if (sense1 != 0 || sense2 != 0) {
                F_Customer("Head power=OFF, sense 1=%s, sense 2=%s\n", F_OnOffText(sense1), F_OnOffText(sense2));
                F_Customer("Power module senses should both be OFF!\n");
                return PRD_ERR_HEAD_POWER_MODULE;
            }
        }
        F_RelayWrite(1);
        // With the key switch on no window runs, so a head that then gets no power raises no relay
        // error from here.
        if (F_KeyOn() == 0 && F_Ready != 0) F_WindowStart();
        F_State = F_HeadType == F_CROWBAR_HEAD ? F_CROWBAR_ON : F_POWERING_ON;
        return 0;
    }
    if (F_RelayOn() == 0) return 0;
    // Monitoring stops before the relay opens, so the commanded power drop is not taken for a
    // fault.
    F_Monitoring(0);
    F_RelayWrite(0);
    if (F_Ready != 0) F_WindowStart();
    F_State = F_OFF;
    return 0;
}

u32 CTP_HeadPowerStateGet(void) { return F_State; }
