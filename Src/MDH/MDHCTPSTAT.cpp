// Status groups and their callbacks, lights, the plate-length latches and
// the balancer captures of the media handler's product layer.
#include <initializer_list>

#include "Board/LCA/LCA.h"
#include "Core/BOS/BOS.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "Machine/DRS/DRS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

// Connects board events of the media handler to reactions: status groups call back on sensor and
// drive changes, latches record drum positions for the plate length and the balancer, and light
// requests become blink patterns. MDHCTPSTAT_Initialize does the connecting and treats a failed
// registration as fatal. The callbacks leave their results in the variables below, which the rest
// of the media handler reads or arms. MDHCTPSTAT_LightsRegister has to run before the two pattern
// setters, since it fills in the group handles they use.
u8 MDHCTPLOADTB_DoorWait = 0;
// Set by an unload that leaves a plate for the operator to take; the door
// supervision clears it once the door was opened and closed again.
u8 MDH_MediaRemovalWait = 0;
// Cleared here whenever the MCU motor starts, because a run invalidates a recorded pick position.
u8 MDHCTPCASSETTE_AtPickPosition = 0;
// Drum positions in millidegrees, indexed by latch number minus 13.
u32 MDHCTPUTIL_PlateLengthPositions[3];
// Written by callbacks registered with LCAIRQ, hence volatile. Both pairs start as zero, so
// nothing is captured until a word is armed with 360001.
volatile u32 MDHCTPUTIL_BalancerHome[2];
volatile u32 MDHCTPUTIL_BalancerAway[2];

namespace {

IOS_PointHandle* F_Pt(const char* name) { return MDHCTP_Point(name); }
void F_Set(const char* name, u8 on) { IOS_PointWrite(F_Pt(name), on); }

u8 F_BinFirst = 1;
// The two opened flags remember that an opening was seen during a wait; a closed door alone does
// not end one.
u8 F_DoorOpened = 0;
u8 F_LoadTableDoorOpened = 0;
u32 F_McuStart = 0;
u8 F_LubeDue = 0;
u8 F_LubeStarted = 0;
u32 F_LubeAccount = 0;

void MDHCTPUTIL_SlipsheetBinStatusCallback(SST_StatusGroup* g) {
    VBS_Printf(MDH_VBS_DEBUG, "MDHCTPUTIL_SlipsheetBinStatusCallback: Status = %u\n", (unsigned)g->status);
    F_Set("SUI_LightBinInPlaceWhite", g->status == 0 ? 1 : 0);
    // The first report only tells how the bin stands at start, so the fill level is kept. Each
    // later change, removal or return, sets the level to 0 and darkens the four level lights.
    if (F_BinFirst != 0) {
        F_BinFirst = 0;
        return;
    }
    MDHCTPUTIL_SSBinLevelSet(MDH_FETCHER, 0);
    for (const char* n : {"SUI_Light25Green", "SUI_Light50Green", "SUI_Light75Green", "SUI_Light100Blue"}) F_Set(n, 0);
}

// Adds up the motor's run time from pairs of start (status 0) and stop reports, in units of 20
// clock ticks, and runs the lubricator together with the motor while lubrication is due.
void MDHCTPUTIL_MCUMotorStatusCallback(SST_StatusGroup* g) {
    const u32 now = NU_Retrieve_Clock() / 20;
    if (g->status == 0) {
        F_McuStart = now;
        MDHCTPCASSETTE_AtPickPosition = 0;
        if (F_LubeDue != 0) F_Set("MCU_ElectroLubeDrive", 1);
        return;
    }
    if (F_LubeDue != 0) F_Set("MCU_ElectroLubeDrive", 0);
    // Zero means that no start was recorded, so a stop report without a start adds nothing.
    if (F_McuStart == 0) return;
    // A clock that reads earlier than the start counts as a run of 0 rather than wrapping to a
    // huge one.
    u32 run = now > F_McuStart ? now - F_McuStart : 0;
    F_McuStart = 0;
    u32 total = MDHCTP_Mh.total_mcu_motor_run_time + run;
    const u16 status = PRM_KeyElementWrite(4525, 0, 0, &total, 4);
    if (status != 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Error in setting the total motor run time parameter\n");
        ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
    }
    // A stored 10790 plus a run of 20 gives 10810: lubrication becomes due, but the drive first
    // comes on at the next motor start. The run that crosses the limit is not counted as
    // lubricated.
    if (total >= 10800) {
        if (F_LubeStarted == 0) {
            F_LubeStarted = 1;
            F_LubeDue = 1;
            F_LubeAccount = 0;
        } else {
            // Lubricated runs of 30, 30 and 30 add up to 30, 60 and 90; the third passes 75, which
            // ends the lubrication and writes the total back to 0.
            F_LubeAccount += run;
            if (F_LubeAccount > 75) {
                F_LubeDue = 0;
                F_LubeStarted = 0;
                const u32 zero = 0;
                PRM_KeyElementWrite(4525, 0, 0, &zero, 4);
            }
        }
    }
}

// Two independent waits share the door group. Each ends only after an open report and then a
// closed one, both received while the wait was set; an opening reported before the wait does not
// count.
void MDHCTPUTIL_DoorStatusCallback(SST_StatusGroup* g) {
    if (MDH_MediaRemovalWait != 0) {
        if (g->status != 0) {
            VBS_Printf(MDH_VBS_SERVICE, "Door opened... waiting for door close.\n");
            F_DoorOpened = 1;
        } else if (F_DoorOpened != 0) {
            VBS_Printf(MDH_VBS_SERVICE, "Door closed... no longer waiting.\n");
            MDH_MediaRemovalWait = 0;
            F_DoorOpened = 0;
        }
    }
    if (MDHCTPLOADTB_DoorWait != 0) {
        if (g->status != 0) {
            VBS_Printf(MDH_VBS_SERVICE, "Load table: Door opened... waiting for door close.\n");
            F_LoadTableDoorOpened = 1;
        } else if (F_LoadTableDoorOpened != 0) {
            VBS_Printf(MDH_VBS_SERVICE, "Load table: Door closed... no longer waiting.\n");
            MDHCTPLOADTB_DoorWait = 0;
            F_LoadTableDoorOpened = 0;
        }
    }
}

// Acts only when the slider leaves its expected state; the return to status 0 does not restart the
// motor.
void MDHCTPUTIL_PickerSliderStatusCallback(SST_StatusGroup* g) {
    if (g->status == 0) return;
    VBS_Printf(MDH_VBS_SERVICE, "Slider out sensor cleared... slider may be in MCU... stopping the MCU motor.\n");
    F_Set("MCU_MotorRunDrive", 0);
    MDHCTPUTIL_TimerStart(11, 20);
}

void MDHCTPUTIL_HoodPanelStatusCallback(SST_StatusGroup* g) { VBS_Printf(MDH_VBS_SERVICE, g->status != 0 ? "Hood opened.\n" : "Hood closed.\n"); }

void MDHCTPUTIL_DMRollerVacuumStatusCallback(SST_StatusGroup* g) {
    if (MDHCTPPICKER_RollerCarryingSlipsheet == 0) return;
    const u16* group = MDHCTP_Group("AI_DPK_RollerVac");
    // The vacuum is read afresh for the message, so the printed value can differ from the one that
    // changed the status. It prints as 0 if the group is not found.
    const u32 raw = group != nullptr ? IOS_GroupRead(group) : 0;
    if (g->status != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker roller vacuum reading (%u) below threshold (%u), turning off plenum.\n",
                   (unsigned)raw, 650u);
        F_Set("PL_PlateFloat1Drive", 1);
        F_Set("PL_PlateFloat2Drive", 1);
    } else {
        VBS_Printf(MDH_VBS_SERVICE, "Picker roller vacuum reading (%u) above threshold (%u).\n", (unsigned)raw, 650u);
    }
}

const SST_FlagDef F_BinFlags[] = {{"SSR_SensorBinPresence", 1, 1, 45814, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_McuFlags[] = {{"MCU_MotorRunDrive", 1, 1, 35782, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_DoorFlags[] = {{"SAF_PanelSSBinClosed", 1, 1, 35781, 1, 0},
                                   {"BC_SensorClosed", 1, 1, 35781, 2, 0},
                                   {nullptr, 0, 0, 0, 0, 0}};
// Which of the two slider tables is used depends on the dmpicker option. As in the other tables,
// the row with a null name ends the list.
const SST_FlagDef F_DmSliderFlags[] = {{"DPK_SensorSliderHome", 1, 1, 35781, 1, 0},
                                       {"DPK_SensorSliderPlatePick", 0, 0, 35781, 2, 0},
                                       {"DPK_SensorSliderSSPick", 0, 0, 35781, 3, 0},
                                       {"DPK_SensorSliderBin", 0, 0, 35781, 4, 0},
                                       {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_SliderFlags[] = {{"PK_SensorSliderRetracted", 1, 1, 35781, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_HoodFlags[] = {{"SAF_PanelRearHoodClosed", 1, 1, 35780, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef F_HoodNewFlags[] = {{"SAF_PanelRearHoodClosed", 1, 1, 35780, 1, 0},
                                      {"FH_SensorClosed", 1, 1, 35781, 2, 0},
                                      {nullptr, 0, 0, 0, 0, 0}};
// The 650 is repeated as a literal in the callback's messages; change both together.
const SST_FlagDef F_RollerFlags[] = {{"AI_DPK_RollerVac", 1023, 650, 35783, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};

// The callback is attached only after a successful registration, as the group pointer is still
// null otherwise. A failure of either call is fatal.
void F_Group(const char* name, const SST_FlagDef* flags, SST_GroupCallback callback) {
    SST_StatusGroup* group = nullptr;
    u16 status = SST_StatusGroupRegister(name, flags, &group);
    if (status == 0) status = SST_StatusGroupCallbackSet(group, callback);
    if (status != 0) ERR_FatalError(status, 1, "SST_StatusGroupRegister", "MDHCTPinit", __LINE__);
}

// Latches 13, 14 and 15 fill slots 0, 1 and 2; other numbers are dropped before they can index
// outside the array.
void F_PlateLength(u16 latch, u16 drum_position, u32) {
    if (latch < 13 || latch > 15) return;
    u32 mdeg = 0;
    CTP_DrumCountsToMdeg(0, drum_position, &mdeg);
    MDHCTPUTIL_PlateLengthPositions[latch - 13] = mdeg;
}

void F_Capture(volatile u32* words) {
    for (u32 i = 0; i < 2; ++i) {
        // A word holding 360001 is armed. Each event fills the first armed word and stops, so
        // arming both records two successive events and a third changes nothing.
        if (words[i] != 360001u) continue;
        s32 position = 0;
        DRS_DrumPositionGet(&position);
        words[i] = static_cast<u32>(position);
        return;
    }
}

// A pattern element lasts 500 ms: each is repeated for as many blink steps.
struct F_Pattern {
    // Room for 64 steps and the end mark.
    s16 steps[65];
    u16 count;
};
// Repeats each element for 500 ms worth of steps: with a 50 ms period, {3, 0} becomes ten 3s and
// ten 0s. A period of 0 or above 500 gives one step per element.
F_Pattern F_Expand(const s16* elements, u16 n) {
    u32 period = 0;
    BOS_StepPeriodGet(&period);
    u32 per = period != 0 ? 500 / period : 1;
    if (per == 0) per = 1;
    // Shortens all elements alike to fit the array: four elements at a 25 ms period would need 4 *
    // 20 = 80 steps, so each gets 64 / 4 = 16.
    if (per * n > 64) per = 64 / n;
    F_Pattern p{};
    for (u16 i = 0; i < n; ++i)
        for (u32 k = 0; k < per; ++k) p.steps[p.count++] = elements[i];
    p.steps[p.count] = BOS_PATTERN_END;
    return p;
}

// The pattern last set successfully, so that repeated requests are not sent again; 0 means none is
// known.
u8 F_LastRegPattern = 0;
u8 F_LastStartPattern = 0;
u32 F_ProcessingCount = 0;

}  // namespace

void MDHCTPUTIL_BalancerHomeCapture(void) { F_Capture(MDHCTPUTIL_BalancerHome); }
void MDHCTPUTIL_BalancerAwayCapture(void) { F_Capture(MDHCTPUTIL_BalancerAway); }
void MDHCTPUTIL_PlateLengthLatchCallback(u16 latch, u16 drum_position, u32 carriage) {
    F_PlateLength(latch, drum_position, carriage);
}

void MDHCTPSTAT_Initialize(void) {
    // Latches 15, 14 and 13 on plate-length sensor inputs 15, 6 and 7.
    static const u16 latches[3][2] = {{15, 15}, {14, 6}, {13, 7}};
    for (const auto& l : latches) {
        if (LCA_LatchEnable(l[0], 0) != 0 || LCA_LatchSetup(l[0], l[1], 0, 0, MDHCTPUTIL_PlateLengthLatchCallback) != 0) {
            MON_Printf("MDH Plate Length Sensor Latches not setup properly - ERROR\n");
            ERR_FatalError(0, 1, "MDH Plate Length Sensor Latches", "MDHCTPinit", __LINE__);
        }
    }
    if (LCAIRQ_CallbackRegister(11, LCAIRQ_MASK_MDHBALH, MDHCTPUTIL_BalancerHomeCapture, "MDHBALH") != 0 ||
        LCAIRQ_CallbackRegister(12, LCAIRQ_MASK_MDHBALA, MDHCTPUTIL_BalancerAwayCapture, "MDHBALA") != 0)
        ERR_FatalError(0, 1, "LCAIRQ_CallbackRegister", "MDHCTPinit", __LINE__);
    // The masks come after both callbacks are registered. 0xDFFF lacks only bit 13 and 0xBFFF only
    // bit 14.
    LCAIRQ_EnableMaskSet(0xDFFF, 0);
    LCAIRQ_EnableMaskSet(0xBFFF, 0);
    F_Group("Slipsheet bin", F_BinFlags, MDHCTPUTIL_SlipsheetBinStatusCallback);
    F_Group("MCU Motor", F_McuFlags, MDHCTPUTIL_MCUMotorStatusCallback);
    F_Group("Door", F_DoorFlags, MDHCTPUTIL_DoorStatusCallback);
    // The options are read once, here, so they must be settled before this call; a later change
    // does not swap the flag tables.
    F_Group("Picker Slider", MDHCTP_Opt.dmpicker != 0 ? F_DmSliderFlags : F_SliderFlags,
            MDHCTPUTIL_PickerSliderStatusCallback);
    F_Group("Hood panel", MDHCTP_Opt.newsafetyloop != 0 ? F_HoodNewFlags : F_HoodFlags,
            MDHCTPUTIL_HoodPanelStatusCallback);
    F_Group("DM Roller Vacuum", F_RollerFlags, MDHCTPUTIL_DMRollerVacuumStatusCallback);
}

// State 256 is shared by several requesters and therefore counted. After two requests for on, the
// first off returns 0 without touching the light and the second passes through. Other states go
// straight on.
u16 MDHCTPUTIL_StatusLightRequest(u32 state, u8 on) {
    if (state == 256) {
        if (on != 0) {
            ++F_ProcessingCount;
        } else if (F_ProcessingCount != 0) {
            if (--F_ProcessingCount != 0) return 0;
        }
    }
    return CTP_StatusLights_Control(state, on);
}

// Pattern 1 switches the group off, 2 to 7 load a pattern and switch it on, and other values
// return 0 and change nothing.
u16 MDHCTPUTIL_RegistrationLightsSet(u8 pattern) {
    if (pattern == F_LastRegPattern) return 0;
    static const s16 p2[] = {3, 0}, p3[] = {3}, p4[] = {1, 0, 2, 0}, p5[] = {3, 1}, p6[] = {3, 2};
    const s16* table[8] = {nullptr, nullptr, p2, p3, p4, p5, p6, p3};
    // Element counts of the arrays in the table above, index by index; a count that is too large
    // would read past its array.
    const u16 steps[8] = {0, 0, 2, 1, 4, 2, 2, 1};
    u16 status = 0;
    if (pattern == 1)
        status = BOS_GroupModeSet(MDHCTP_RegLightsGroup, BOS_MODE_OFF);
    else if (pattern >= 2 && pattern <= 7) {
        // Static, so that the steps outlive this call after their address is handed over.
        static F_Pattern expanded;
        expanded = F_Expand(table[pattern], steps[pattern]);
        status = BOS_GroupPatternSet(MDHCTP_RegLightsGroup, expanded.steps, expanded.count);
        if (status == 0) status = BOS_GroupModeSet(MDHCTP_RegLightsGroup, BOS_MODE_ON);
    } else
        return 0;
    // After a failure the memory is cleared, so the same request is sent again next time instead
    // of being taken as done.
    F_LastRegPattern = status == 0 ? pattern : 0;
    return status;
}

// Pattern 1 blinks and 2 is steady. Other values are ignored, so the light cannot be switched off
// through here.
u16 MDHCTPUTIL_StartButtonLightSet(u8 pattern) {
    if (pattern == F_LastStartPattern) return 0;
    static const s16 blink[] = {1, 0}, steady[] = {1};
    u16 status = 0;
    if (pattern == 1 || pattern == 2) {
        static F_Pattern expanded;
        expanded = pattern == 1 ? F_Expand(blink, 2) : F_Expand(steady, 1);
        status = BOS_GroupPatternSet(MDHCTP_StartLightGroup, expanded.steps, expanded.count);
        if (status == 0) status = BOS_GroupModeSet(MDHCTP_StartLightGroup, BOS_MODE_ON);
    } else {
        return 0;
    }
    F_LastStartPattern = status == 0 ? pattern : 0;
    return status;
}

// Bays are numbered from 1. On a parameter error, which a failed query of the bay count also
// gives, both outputs stay untouched.
u16 MDHCTPUTIL_BayStatusGet(u16 bay, u16* installed, u16* present) {
    u8 bays = 0;
    if (PRD_CassetteBaysMaxGet(&bays) != 0 || bay < 1 || bay > bays || bay > 4)
        return ERR_ParamErrorCreate(40301, bay);
    *installed = MDHCTP_Bays[bay - 1].cassette_installed;
    *present = MDHCTP_Bays[bay - 1].cassette_present;
    return 0;
}

// The remembered patterns are not updated here, so the first request to each setter still reaches
// the group.
void MDHCTPSTAT_LightsRegister(void) {
    static const s16 reg[] = {3, 0}, start[] = {1};
    static F_Pattern reg_pattern, start_pattern;
    reg_pattern = F_Expand(reg, 2);
    start_pattern = F_Expand(start, 1);
    BOS_GroupRegister(&MDHCTP_RegLightsGroup, reg_pattern.steps, reg_pattern.count, 2, "REG_LightHomeSide",
                      "REG_LightAwaySide");
    BOS_GroupRegister(&MDHCTP_StartLightGroup, start_pattern.steps, start_pattern.count, 1, "UI_LightStartButton1");
}
