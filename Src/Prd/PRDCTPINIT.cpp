// Product-specific start-up: the product's parameter table, the option words
// and their cached bytes, the stored settings the product layer keeps copies
// of, the simulation mask (always fully on in this product), the version
// targets the product requires, and the start task.
#include "Board/PPC/PPC.h"
#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

const u16 F_Zero16 = 0;
const u32 F_Zero32 = 0;
const u8 F_False = 0;
const u16 F_VersionMax = 99;
const u16 F_CanBaudDefault = 500;
const u16 F_SimulationMax = 0xFFFF;
const u16 F_DrumSafetyDefault = 100;
const u16 F_DrumSafetyMax = 800;

constexpr u32 A = PRM_ACCESS_ALWAYS;

const PRM_ParamDef F_Params[] = {
    {PRD_KEY_FW_MAJOR, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &F_Zero16, &F_VersionMax, &F_Zero16, "FwVersMajor",
     nullptr, nullptr, A, 1, nullptr},
    {PRD_KEY_FW_MINOR, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &F_Zero16, &F_VersionMax, &F_Zero16, "FwVersMinor",
     nullptr, nullptr, A, 1, nullptr},
    {PRD_KEY_OPTION1, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero32, nullptr, nullptr, "PRDOPT1", nullptr, nullptr,
     A, 1, nullptr},
    {PRD_KEY_SERIAL, &PRM_StorageBbram, PRM_TYPE_STRING, 32, 1, nullptr, nullptr, nullptr, "SerialNumber", nullptr,
     PRD_IdentityNvsCallback, A, 1, nullptr},
    {PRD_KEY_CUSTOMER, &PRM_StorageBbram, PRM_TYPE_STRING, 32, 1, nullptr, nullptr, nullptr, "CustomerName", nullptr,
     PRD_IdentityNvsCallback, A, 1, nullptr},
    {PRD_KEY_FLYOFF, &PRM_StorageBbram, PRM_TYPE_BOOL, 1, 1, &F_False, nullptr, nullptr, "Flyoff", nullptr,
     PRDCTPUTIL_NvsCallBackFn, A, 1, nullptr},
    {PRD_KEY_CAN_BAUD, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &F_CanBaudDefault, nullptr, nullptr, "CanBaud", "KHz",
     nullptr, A, 1, nullptr},
    {PRD_KEY_OPTION2, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero32, nullptr, nullptr, "PRDOPT2", nullptr, nullptr,
     A, 1, nullptr},
    {PRD_KEY_SIMULATION, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &F_Zero16, &F_SimulationMax, &F_Zero16,
     "SimulationState", nullptr, nullptr, PRM_ACCESS_READONLY, 1, nullptr},
    {PRD_KEY_DRUM_SAFETY, &PRM_StorageTempRam, PRM_TYPE_U16, 1, 1, &F_DrumSafetyDefault, &F_DrumSafetyMax,
     &F_DrumSafetyDefault, "DrumSpeedSafety", "RPM", PRDCTPUTIL_NvsCallBackFn, A, 1, nullptr},
    {0},
};

// A failed step of the product start-up restarts in boot mode.
void F_Check(u16 status, const char* text) {
    if (status != 0) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, text);
}

}  // namespace

// The drum servo takes its speed limit at every spin it is asked for, the
// media handler looks at the flyoff latch at its drum steps: not under
// whoever holds the drum or the plate.
u16 PRDCTP_ParamTableRegister(void) {
    const u16 status = PRM_RegisterTable(PRD_PARAM_TABLE, "prd", F_Params);
    return status != 0 ? status : PRM_TableReadersSet(PRD_PARAM_TABLE, PRD_HOLD_DRUM | PRD_HOLD_PLATE);
}

void PRDCTP_Initialize(void) {
    PRDCTP_ObjectsCreate();
    const u16 bypass = IOS_BypassCallbackRegister(PRD_BypassNotify);
    if (bypass != 0) ERR_BootErrorAdd(bypass);
    PRDCTPMOP_Register();
    F_Check(PRDCTP_ParamTableRegister(), "");

    PPC_WatchdogService();
    u32 word1 = 0;
    u32 word2 = 0;
    F_Check(PRM_KeyReadAll(PRD_KEY_OPTION1, &word1, sizeof word1), "Cannot read product option 1 key");
    F_Check(PRM_KeyReadAll(PRD_KEY_OPTION2, &word2, sizeof word2), "Cannot read product option 2 key");
    PRDCTP_RunningWordsSet(word1, word2);
    F_Check(PRDCTP_OptionCacheLoad(), "");
    PPC_WatchdogService();

    SST_ScanStartHold();
    const u16 groups = PRDCTP_AbortGroupsRegister();
    if (groups != 0)
        ERR_FatalError(groups, ERR_RESTART_BOOT, "Cannot register SST groups/callbacks", "PRDCTPinit", 784);
    PRDCTP_SingleGroupsRegister();

    u16 status = LCAIRQ_CallbackRegister(LCAIRQ_SLOT_FLYOFF, LCAIRQ_MASK_FLYOFF, PRDCTP_FlyoffInterrupt, "FLYOFF");
    // The flyoff task enables its interrupt once it runs.
    LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_FLYOFF), 0);
    if (status == 0) {
        u16 flyoff = 0;
        status = PRM_KeyReadAll(PRD_KEY_FLYOFF, &flyoff, sizeof flyoff);
        if (status == 0) PRD_FlyoffLatched = static_cast<u8>(flyoff & 0xFFu);
        if (status == 0)
            status = PRM_KeyReadAll(PRD_KEY_DRUM_SAFETY, &PRD_DrumSpeedSafety, sizeof PRD_DrumSpeedSafety);
    }
    F_Check(status, "");

    u16 can_baud = 0;
    if (PRM_KeyReadAll(PRD_KEY_CAN_BAUD, &can_baud, sizeof can_baud) == 0)
        MON_Printf("CAN Bus Baud Rate is %uKHz\n", static_cast<u32>(can_baud));

    // Every mechanism runs simulated in this product, whatever is stored.
    u16 stored_mask = 0;
    const u16 mask_status = PRM_KeyReadAll(PRD_KEY_SIMULATION, &stored_mask, sizeof stored_mask);
    PRDCTP_SimulationMaskSet(static_cast<PRD_SimulationMask>(stored_mask | PRD_SIM_ALL));
    F_Check(mask_status, "");

    PPC_WatchdogService();
    PRDCTP_IoLookup();
    PPC_WatchdogService();
    PRD_VersionTargetsRequire(11);
    PRDCTP_TachSimulatorInit();
    PPC_WatchdogService();
    PRDSTRT_TaskCreate();
}
