// The named I/O points and groups the media-handler devices use, and the
// stepper steps they share.
#include <cstring>

#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Turns names of I/O points and groups into handles once at start-up and lets the devices reach
// them by name afterwards; it also holds the stepper helpers for requesting a move, homing,
// checking arrival and restoring the microstep rate. The first ten names are groups and the rest
// are points, a split that binding and both lookups rely on. MDHCTPIO_Bind must run before any
// lookup is used. The stepper helpers return 0 on failure, and faults they find themselves go to
// MDHCORE_FaultSet.
const char* const MDHCTP_PointNames[MDHCTP_POINT_COUNT] = {
    "AI_SystemPressure",
    "AI_DVP_Vac",
    "AI_DPK_RollerVac",
    "AI_PL_SensorSlipsheet",
    "AI_FET_SensorPressure",
    "AI_FET_SensorSlipsheetVacuum",
    "AI_LT_SensorSSUnderside",
    "AI_PunchSuctionCupsVac",
    "AO_PunchPressRegBarHome",
    "AO_PunchPressRegBarAway",
    "PD_CloseDrive",
    "PD_SensorClosed",
    "PD_SensorOpen",
    "RLR_OnDrive",
    "RLR_OffDrive",
    "RLR_SensorOn",
    "RLR_SensorOff",
    "LEC_OnDrive",
    "LEC_OffDrive",
    "LEC_SensorOn",
    "LEC_SensorOff",
    "LEC_LockDrive",
    "LEC_SensorUnlock",
    "LEC_SensorLock",
    "TEC_SensorClamp",
    "TEC_UnlockDrive",
    "TEC_SensorUnlock",
    "TEC_SensorLock",
    "BAL_AwaySideDrive",
    "BAL_HomeSideDrive",
    "BAL_SensorAwaySideExtend",
    "BAL_SensorAwaySideRetract",
    "BAL_SensorAwaySideWeight",
    "BAL_SensorHomeSideExtend",
    "BAL_SensorHomeSideRetract",
    "BAL_SensorHomeSideWeight",
    "BM_LoadDrive",
    "BM_UnloadDrive",
    "BM_HorizontalDrive",
    "BM_TiltDrive",
    "BM_SensorHorizontalUnload",
    "BM_SensorHorizontalLoad",
    "BM_SensorHorizontalLoadTiltedUnload",
    "BM_SensorTiltedUnload",
    "BM_SensorTiltedLoad",
    "UI_CustomOutput",
    "UI_StartButton1",
    "UI_StartButton2",
    "PS_LoadTable1",
    "PS_LoadTable2",
    "PS_LoadTable3",
    "PS_Flyoff",
    "REG_Sensor0",
    "REG_Sensor1",
    "REG_Sensor2",
    "REG_Drive0",
    "REG_Drive1",
    "REG_Drive2",
    "REG_&Monitor",
    "DVP_Pump1Drive",
    "DVP_Pump2OrDumpValveDrive",
    "CAR_HeadCleanEnable",
    "HS_UnlockDrive",
    "SAF_DropTableClosed",
    "SAF_PanelSSBinClosed",
    "SAF_ServiceOverride",
    "SAF_AbortSwitch",
    "SAF_&24V+",
    "MCU_&24V+",
    "MCU_MotorRunDrive",
    "MCU_MotorDownDrive",
    "MCU_MotorSlowDrive",
    "MCU_SensorCassettePos1",
    "MCU_SensorCassettePos2",
    "MCU_SensorCassettePos3",
    "MCU_SensorCassettePos4",
    "MCU_SensorCassettePickPos",
    "MCU_SensorLoadUnloadPos",
    "MCU_SensorLockEjectPos",
    "MCU_CassetteDoorOpenDrive",
    "MCU_CassetteEjectDrive",
    "MCU_CassetteLockDrive",
    "MCU_CartPinUpDrive",
    "MCU_ElectroLubeDrive",
    "MCU_SensorCassetteDoorOpen",
    "MCU_SensorCassetteIn",
    "MCU_SensorCassetteOut",
    "MCU_SensorCassetteLockedCart1",
    "MCU_SensorCassetteLockedCart2",
    "MCU_SensorContactorsSense",
    "MCU_SensorMotorRunSense",
    "MCU_SensorSafetyLoopOk",
    "MCU_SensorCassetteDoorClosed",
    "MCU_SensorCassetteDoorClosedPartial",
    "MCU_SensorCartHome",
    "MCU_SensorCartPark",
    "MCU_SensorCartLockingPinUp",
    "MCU_SensorCartLockingPinDown",
    "MCU_SensorLockCylinder1",
    "MUI_LightCloseBlue",
    "MUI_LightLockedWhite",
    "MUI_LightCartOutBlue",
    "MUI_LightCartInBlue",
    "MUI_LightCartWhite",
    "MUI_LightUnlockedWhite",
    "MUI_UnlockButton",
    "PK_PCupsAirjet1Drive",
    "PK_PCupsAirjet2Drive",
    "PK_DownDrive",
    "PK_SensorPickerUp",
    "PK_SliderExtendPlatePickOnDrive",
    "PK_SliderPlatePickOffDrive",
    "PK_SensorSliderRetracted",
    "PK_PcupsMotionDownSensor",
    "PK_PCupsRotateUpDrive",
    "PK_SensorPCupsPlateDetect1",
    "PK_SensorPCupsPlateDetect2",
    "DPK_SensorPickerUp",
    "DPK_SliderSSPickOnDrive",
    "DPK_SliderSSPickOffDrive",
    "DPK_SliderBinOnDrive",
    "DPK_SliderBinOffDrive",
    "DPK_SSAirjetDrive",
    "DPK_RollerUpFastDrive",
    "DPK_RollerDownPickDrive",
    "DPK_RollerDownBinDrive",
    "DPK_RollerVac1Drive",
    "DPK_RollerMotorPower",
    "DPK_RollerMotorDirection",
    "DPK_PlatePushDrive",
    "DPK_SensorSliderHome",
    "DPK_SensorSliderPlatePick",
    "DPK_SensorSliderSSPick",
    "DPK_SensorSliderBin",
    "DPK_SensorRollerUp",
    "DPK_SensorRollerPick",
    "DPK_SensorRollerBin",
    "DPK_SensorRollerHome",
    "DPK_SensorRollerAway",
    "DPK_SensorPickerMotion",
    "PL_SSMirrorOutDrive",
    "PL_SensorSSMirrorIn",
    "PL_SlipsheetPowerDrive",
    "PL_PlateSeparatorDrive",
    "PL_PlateFloat1Drive",
    "PL_PlateFloat2Drive",
    "PL_PlateFloatMotorOnDrive",
    "FET_PVacDrive",
    "FET_VacDrive",
    "FET_WedgeMasterDownDrive",
    "FET_SensorWedgeMasterUp",
    "FET_SensorPlate",
    "FET_SensorPVAC",
    "FET_ICupUpDrive",
    "FET_OCupUpDrive",
    "FET_OCupDownDrive",
    "FET_SlipsheetVacDrive",
    "FET_SlipsheetEjectDrive",
    "FET_PlateRejectDrive",
    "FET_SensorSafeHome",
    "FET_SensorSafeAway",
    "FET_SensorPlateWidth",
    "FET_SensorPlenumSlipsheet",
    "FET_SensorAccessPanelClosed",
    "SSR_SlipsheetMotorOnDrive",
    "SSR_RollerCloseDrive",
    "SSR_RollerOpenDrive",
    "SSR_CompactorOnDrive",
    "SSR_CompactorOffDrive",
    "SSR_SensorBinDoorClosed",
    "SSR_SensorCompactorOn",
    "SSR_SensorCompactorOff",
    "SSR_SensorRollerClosed",
    "SSR_SensorBinPresence",
    "SSR_SensorBinFull",
    "SSR_SensorMotorOn",
    "SSR_SensorRollerOpen",
    "SUI_LightOkOpenGreen",
    "SUI_LightBinInPlaceWhite",
    "SUI_Light100Blue",
    "SUI_Light75Green",
    "SUI_Light50Green",
    "SUI_Light25Green",
    "SUI_LightDoNotOpenYellow",
    "LT_SSUndersidePowerDrive",
    "LT_CenterCupsUpDrive",
    "LT_CenterCupsDownDrive",
    "LT_CenterCupsVacDrive",
    "LT_LRCupsUpDrive",
    "LT_LRCupsDownDrive",
    "LT_LeftCupsVacDrive",
    "LT_RightCupsVacDrive",
    "LT_CenteringUnlockDrive",
    "LT_WiffleLockDrive",
    "LT_PlateStopUpDrive",
    "LT_PulloutLockDrive",
    "LT_SensorPlateStopUp",
    "LT_SensorPlateStopDown",
    "LT_SensorCenterCupsVac",
    "LT_SensorLeftCupsVac",
    "LT_SensorRightCupsVac",
    "LT_Sensor1TableClosed",
    "LT_Sensor2TableClosed",
    "LT_SensorSSUnderside",
    "SE_Pusher1DownDrive",
    "SE_Pusher2DownDrive",
    "SPI_SensorSidePlateProcessor",
    "SPI_SensorBridgePosition",
    "SPI_Busy",
    "SPI_Ready",
    "SPI_Fault",
    "UT_UnloadTableTiltDrive",
    "UT_UnloadTableUntiltDrive",
    "UT_SensorUnloadTableTilt",
    "UT_SensorUnloadTableUntilt",
    "UT_CenterCupsRotateDrive",
    "UT_CenterCupsUpDrive",
    "UT_CenterCupsVacDrive",
    "UT_SensorCenterCupsUnrotated",
    "UT_SensorCenterCupsDown",
    "UT_SensorCenterCupsVac",
    "UT_SensorRotate",
    "UT_SensorPlateDeflector",
    "UT_LRCupsUpDrive",
    "UT_LRCupsVacDrive",
    "UT_CenterCupsLockDrive",
    "UT_SensorLeftCupsVac",
    "UT_SensorLeftCupsDown",
    "UT_SensorRightCupsVac",
    "UT_SensorRightCupsDown",
    "UT_SensorManualBypass1",
    "UT_SensorManualBypass2",
    "UT_SensorManualBypass3",
    "PNCH_Reg0Drive",
    "PNCH_Reg1Drive",
    "PNCH_Reg2Drive",
    "PNCH_DeflectorUpDrive",
    "PNCH_DeflectorDownDrive",
    "PNCH_PressRegBarHomeOnDrive",
    "PNCH_PressRegBarHomeOffDrive",
    "PNCH_PressRegBarAwayOnDrive",
    "PNCH_PressRegBarAwayOffDrive",
    "PNCH_SuctionCupsUpDrive",
    "PNCH_RegBarFloatOnDrive",
    "PNCH_RegBarFloatOffDrive",
    "PNCH_VacGen1OnDrive",
    "PNCH_VacGen2OnDrive",
    "PNCH_DebrisCollectionOnDrive",
    "PNCH_RegPins34RotateDrive",
    "PNCH_RegPins25RotateDrive",
    "PNCH_RegPins16RotateDrive",
    "PNCH_SensorReg0",
    "PNCH_SensorReg1",
    "PNCH_SensorReg2",
    "PNCH_SensorReg3",
    "PNCH_SensorFineHome",
    "PNCH_SensorPlatePosition",
    "PNCH_SensorDeflectorUp",
    "PNCH_SensorMechInPlaceDown",
    "PNCH_SensorMechInPlaceForward",
    "FH_SensorClosed",
    "BC_SensorClosed",
    "MBP_SensorDetected",
    "PF_SensorUp",
    "PF_BarDownDrive",
    "PF_PcupsOnDrive",
    "PF_IPcupsRetractDrive",
    "PF_OPcupsRetractDrive",
    "PF_SensorBarUp",
};

// Runs parallel to the name table. Slots 0 to 9 stay unused, because those names are groups and
// live in MDHCTP_Groups.
IOS_PointHandle MDHCTP_Points[MDHCTP_POINT_COUNT];
u16 MDHCTP_Groups[10];

namespace {
// A handle no lookup produced: the scanner reads it as 0 and ignores writes.
constexpr u16 F_INVALID = 0xFFFF;
}

// A name the lookup cannot find is no error here: its handle is marked invalid and the loop goes
// on, so a machine may lack some of the points.
void MDHCTPIO_Bind(void) {
    for (u16 i = 0; i < MDHCTP_POINT_COUNT; ++i) {
        // Index 9, AO_PunchPressRegBarAway, is the last group and index 10, PD_CloseDrive, the
        // first point. A new group name must go among the first ten, with this bound, the array
        // size and both lookups raised to match.
        if (i < 10) {
            MDHCTP_Groups[i] = F_INVALID;
            // Set again after a failure, so that nothing a failed lookup may have written remains.
            if (IOS_GroupFind(MDHCTP_PointNames[i], &MDHCTP_Groups[i], 0) != 0) MDHCTP_Groups[i] = F_INVALID;
            continue;
        }
        IOS_PointHandle& h = MDHCTP_Points[i];
        std::memset(&h, 0, sizeof h);
        if (IOS_PointFind(MDHCTP_PointNames[i], &h, 0) != 0) {
            // Clears whatever the failed lookup left before the handle is marked invalid.
            std::memset(&h, 0, sizeof h);
            h.group = F_INVALID;
            h.point = F_INVALID;
        }
    }
}

// Compares strings from index 10 on, so a group name gives null. Null means the name is not in the
// table; a listed point that was not found at binding still gives a pointer, to an invalid handle.
// The pointer is into static storage and stays valid.
IOS_PointHandle* MDHCTP_Point(const char* name) {
    for (u16 i = 10; i < MDHCTP_POINT_COUNT; ++i)
        if (std::strcmp(MDHCTP_PointNames[i], name) == 0) return &MDHCTP_Points[i];
    return nullptr;
}

// False has several causes: the point is off, it was not found at binding, or the name is misspelt
// or a group's. A caller for whom these differ has to look at the handle itself.
bool MDHCTP_PointOn(const char* name) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    return h != nullptr && IOS_PointRead(h) != 0;
}

// A name not in the table counts as not bypassed.
bool MDHCTP_PointBypassed(const char* name) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    return h != nullptr && IOS_PointBypassGet(h) != 0;
}

// Fills the caller's record from scratch and hands it to MDHCORE_StepperActuate, whose result it
// returns. Five doubles stand side by side in the parameters, so two that are swapped still
// compile; check their order at each call.
u8 MDHCTP_StepperRequest(MDH_StepperMove* move, u16 processor, const char* mechanism, u16 motor, double position,
                         double distance, double home_velocity, double velocity, double acceleration, u8 end_current,
                         u8 wait, u32 timeout, IOS_PointHandle* stop) {
    *move = MDH_StepperMove{};
    // The record was reset just before, so fields not set below hold their defaults and nothing
    // carries over from an earlier move.
    move->motor = motor;
    move->acceleration = acceleration;
    move->velocity = velocity;
    move->position = position;
    move->distance = distance;
    move->home_velocity = home_velocity;
    // The start current is the same for all moves made through here; only the end current is the
    // caller's choice.
    move->start_current = 2;
    move->end_current = end_current;
    move->move_timeout = timeout;
    move->stop_sensor = stop;
    move->wait = wait;
    move->mechanism = mechanism;
    move->processor = processor;
    return MDHCORE_StepperActuate(move);
}

// Runs home directly when simulated, without asking the motor for its status. Otherwise it first
// runs jog_off if the status calls for it. A failed status read raises a fault here, while a
// failed jog just returns 0 and leaves any report to jog_off.
u8 MDHCTP_HomeOffSensor(u16 processor, u16 motor, u8 (*jog_off)(void), u8 (*home)(void)) {
    if (MDHCORE_SimulatedCheck(processor) != 0) return home();
    u32 status = 0;
    const u16 st = SMC_MotorStatusGet(&motor, &status);
    if (st != 0) {
        MDHCORE_FaultSet(processor, st, 15);
        return 0;
    }
    // A status of 0x2400 has the bit and jogs first; 0x0400 lacks it and goes straight to homing.
    if ((status & 0x2000u) != 0) {
        if (!jog_off()) return 0;
        // Counted in kernel timer ticks, not milliseconds, so the real pause between jog and
        // homing depends on the tick rate.
        NU_Sleep(20);
    }
    return home();
}

namespace {
// Each stepper's own position and retry lines.
struct F_MoveTexts {
    // The key of the lookup, compared exactly.
    const char* device;
    // Used as the format string itself, so it must take exactly the one value that MDHCTP_Y
    // supplies.
    const char* position;
    // Printed through %s, as is the line for the second retry, so a percent sign in either would
    // come out as it stands.
    const char* retry;
    const char* retry_again;
};
// The ZStage has no row; a device without one is still checked, only without these messages.
const F_MoveTexts F_MoveLines[] = {
    {"Ejector", "Ejector stepper position: %y mm\n", "Ejector move failed... retrying\n",
     "Ejector move failed again... retrying again\n"},
    {"Fetcher", "Fetcher stepper position: %y mm\n", "Fetcher move failed... retrying\n",
     "Fetcher move failed again... retrying again\n"},
    {"Load table", "Load table stepper position: %y mm\n", "Load table move failed... retrying\n",
     "Load table move failed again... retrying again\n"},
    {"Unload table", "Unload table stepper position: %y mm\n", "Unload table move failed... retrying\n",
     "Unload table move failed again... retrying again\n"},
    {"Punch", "Punch stepper position: %y mm\n", "Punch move failed... retrying\n",
     "Punch move failed again... retrying again\n"},
};
// Case and spaces count: "Load table" is found, the motor name "LoadTable" is not.
const F_MoveTexts* F_MoveTextsOf(const char* device) {
    for (const F_MoveTexts& t : F_MoveLines)
        if (std::strcmp(t.device, device) == 0) return &t;
    return nullptr;
}
}  // namespace

// Returns 1 when the motor is at the target, 2 when the caller should move again, and 0 once a
// fault is raised. The caller counts attempts from 0: misses at 0 and 1 ask for a retry and a miss
// at 2 raises the given fault, so there are three moves at most.
u8 MDHCTP_MoveArrivalCheck(u16 processor, const char* device, u16 motor, double target, u16 attempt, u16 fault,
                           u32 retry_level) {
    const F_MoveTexts* texts = F_MoveTextsOf(device);
    double pos = 0;
    const u16 st = SMC_MotorPositionGetReal(&motor, &pos);
    if (st != 0) {
        // A position that cannot be read is a fault at once, with no retry.
        MDHCORE_FaultSet(processor, st, 15);
        return 0;
    }
    if (texts != nullptr) VBS_Printf(MDH_VBS_DEBUG, texts->position, MDHCTP_Y(pos));
    // The fetcher's tolerance serves every device checked here, so changing it there changes
    // arrival for all of them.
    if (MDHCTPFETCHER_PositionWithin(target, pos)) return 1;
    if (attempt >= 2) {
        MDHCORE_FaultSet(processor, fault, 9);
        return 0;
    }
    // Attempt 0 prints the first retry line and attempt 1 the second, at the level the caller
    // chose.
    if (texts != nullptr) VBS_Printf(retry_level, "%s", attempt == 0 ? texts->retry : texts->retry_again);
    return 2;
}

// Puts back a microstep rate that was changed for a move and rewrites the position count to suit
// it. The callback gets the count read under the current rate and the saved rate, and returns the
// count to store.
u8 MDHCTP_MicrostepRestore(u16 processor, u16 motor, u32* saved, s32 (*position)(s32 steps, u32 saved_rate)) {
    // Zero means no rate is saved, so a repeated call does nothing and succeeds.
    if (*saved == 0) return 1;
    s32 steps = 0;
    // Has to be read before the rate changes, because the callback converts this older count.
    u16 st = SMC_MotorPositionGet(&motor, &steps);
    if (st == 0) st = SMC_MotorMicrostepSet(&motor, static_cast<u8>(*saved));
    // Needs the saved rate, so it must stay ahead of the line that clears it. That clearing also
    // happens after a failure: the next call then returns 1 without trying again.
    if (st == 0) st = SMC_MotorPositionSet(&motor, position(steps, *saved));
    *saved = 0;
    if (st == 0) return 1;
    MDHCORE_FaultSet(processor, st, 15);
    return 0;
}

// Searches only the first ten names, so a point name gives null. A listed group that was not found
// at binding gives a pointer to 0xFFFF, not null.
const u16* MDHCTP_Group(const char* name) {
    for (u16 i = 0; i < 10; ++i)
        if (std::strcmp(MDHCTP_PointNames[i], name) == 0) return &MDHCTP_Groups[i];
    return nullptr;
}
