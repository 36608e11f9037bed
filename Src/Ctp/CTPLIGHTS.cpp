// The three operator status lights: requests from many tasks, the shown state
// resolved by priority, and the blink patterns handed to the blinking-output
// server. Also the plot-complete reminder setting and the light commands.
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/BOS/BOS.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "Ctp/CTPPRIV.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Turns the light requests of many callers into one shown state and its blink pattern.
// CTP_StatusLights_Control keeps a bit per request in F_Requests, resolves the highest-priority
// one and passes a changed result to F_Drive; CTP_StatusLights_Set and the monitor command put a
// state straight into F_Shown and leave the requests alone. These three hold F_Semaphore around
// the update and the drive, so two callers cannot interleave them. CTPLIGHTS_Initialize creates
// the semaphore and registers the outputs before it sets F_Ready; until then the two public calls
// do nothing.
NU_SEMAPHORE F_Semaphore;
u8 F_Ready = 0;
u32 F_Shown = 0;
u32 F_Requests = 0;
u16 F_Group = 0;
u8 F_GroupRegistered = 0;
u16 F_Steps = 1;
// Held in thousandths of a second, so 10000 matches the 10.0 default in F_Params.
s32 F_Reminder = 10000;

constexpr s16 E = BOS_PATTERN_END;
// Each entry is one step and each bit one output, in the order given to BOS_GroupRegister: 1 blue,
// 2 green, 4 the error light. Hence 0x0003 lights blue and green together, and a 0x0000 step after
// it makes them flash.
const s16 F_Off[] = {0x0000, E};
const s16 F_BlueSolid[] = {0x0001, E};
const s16 F_BlueFlashing[] = {0x0001, 0x0000, E};
const s16 F_GreenSolid[] = {0x0002, E};
const s16 F_GreenFlashing[] = {0x0002, 0x0000, E};
const s16 F_YellowFlashing[] = {0x0004, 0x0000, E};
const s16 F_BlueGreenFlashing[] = {0x0003, 0x0000, E};

// Highest priority first. A state bit missing from this table could be requested but would not be
// resolved.
const u32 F_Priority[] = {CTP_LIGHT_ERROR,        CTP_LIGHT_WAITING_FOR_REMOVAL, CTP_LIGHT_OPERATOR,
                          CTP_LIGHT_WAITING_FOR_MEDIA, CTP_LIGHT_ALMOST_DONE,    CTP_LIGHT_DONE_IMAGING,
                          CTP_LIGHT_MEDIA_UNLOADING,   CTP_LIGHT_MEDIA_EJECTING, CTP_LIGHT_MEDIA_LOADING,
                          CTP_LIGHT_IMAGING,           CTP_LIGHT_PROCESSING_JOBS};

void F_Obtain(u32 line) {
    const STATUS status = NU_Obtain_Semaphore(&F_Semaphore, NU_SUSPEND);
    if (status != NU_SUCCESS)
        ERR_FatalError(status, ERR_RESTART_FIRMWARE, "CTP_StatusLights_Control", "CTPstatuslights", line);
}

void F_Release(u32 line) {
    const STATUS status = NU_Release_Semaphore(&F_Semaphore);
    if (status != NU_SUCCESS)
        ERR_FatalError(status, ERR_RESTART_FIRMWARE, "CTP_StatusLights_Control", "CTPstatuslights", line);
}

const s16* F_Pattern(u32 state) {
    switch (state) {
        case CTP_LIGHT_WAITING_FOR_MEDIA:
            return F_BlueSolid;
        case CTP_LIGHT_MEDIA_LOADING:
        case CTP_LIGHT_IMAGING:
        case CTP_LIGHT_PROCESSING_JOBS:
            return F_GreenSolid;
        case CTP_LIGHT_ALMOST_DONE:
        case CTP_LIGHT_DONE_IMAGING:
        case CTP_LIGHT_MEDIA_UNLOADING:
        case CTP_LIGHT_MEDIA_EJECTING:
            return F_GreenFlashing;
        case CTP_LIGHT_WAITING_FOR_REMOVAL:
            return F_BlueFlashing;
        case CTP_LIGHT_ERROR:
            return F_YellowFlashing;
        case CTP_LIGHT_OPERATOR:
            return F_BlueGreenFlashing;
        default:
            return nullptr;
    }
}

// Drives the lights for the shown state.
u16 F_Drive(u32 state) {
    // Without a registered group this still reports success, so F_Shown goes on tracking the state
    // with no lights driven.
    if (F_GroupRegistered == 0) return 0;
    if (state == 0) return BOS_GroupModeSet(F_Group, BOS_MODE_OFF);
    const s16* pattern = F_Pattern(state);
    if (pattern == nullptr) return 0;
    // The pattern goes in before the mode is switched on; if it is refused, the mode is not
    // touched.
    const u16 status = BOS_GroupPatternSet(F_Group, pattern, F_Steps);
    if (status != 0) return status;
    return BOS_GroupModeSet(F_Group, BOS_MODE_ON);
}

// Accepts exactly one of bits 0 to 10. 0x40 & 0x3F is 0 and passes, 0x60 & 0x5F leaves 0x40 and
// fails, and 0x800 is stopped by the mask.
bool F_SingleBit(u32 state) { return state != 0 && (state & (state - 1)) == 0 && (state & ~0x7FFu) == 0; }

}  // namespace

// Imaging and error requested together give the error state; once the error bit is cleared the
// same word gives imaging again. No request gives 0, lights off.
u32 CTPLIGHTS_Resolve(u32 requests) {
    for (u32 bit : F_Priority)
        if ((requests & bit) != 0) return bit;
    return 0;
}

u16 CTP_StatusLights_Control(u32 state, u8 set) {
    if (F_Ready == 0) return 0;
    F_Obtain(233);
    // State 0 with set 1 withdraws all requests. A state with several bits, or another value of
    // set, changes no request, but the word is still resolved below.
    if (set == 1 && state == 0)
        F_Requests = 0;
    else if (set == 1 && F_SingleBit(state))
        F_Requests |= state;
    else if (set == 0 && F_SingleBit(state))
        F_Requests &= ~state;
    const u32 shown = CTPLIGHTS_Resolve(F_Requests);
    u16 status = 0;
    // Only a change is driven, so a repeated request does not touch the outputs. A state put up by
    // CTP_StatusLights_Set is replaced here as soon as the requests resolve to something else.
    if (shown != F_Shown) {
        F_Shown = shown;
        status = F_Drive(shown);
    }
    F_Release(327);
    return status;
}

u16 CTP_StatusLights_Set(u32 state) {
    if (F_Ready == 0) return 0;
    F_Obtain(163);
    u16 status = 0;
    // A shown error stays until CTP_StatusLights_Control or the monitor command changes it; this
    // call then returns 0 without effect.
    if (F_Shown != CTP_LIGHT_ERROR && F_Shown != state) {
        F_Shown = state;
        status = F_Drive(state);
    }
    F_Release(187);
    return status;
}

u32 CTP_StatusLightsShownGet(void) { return F_Shown; }
u32 CTP_StatusLightsRequestGet(void) { return F_Requests; }

// A negative stored value is answered as 0.
u16 CTP_PlotCompleteReminderGet(u32* thousandths) {
    *thousandths = F_Reminder > 0 ? static_cast<u32>(F_Reminder) : 0;
    return 0;
}

u16 CTP_StatusLights_NvsUpdate(u16 key, const void* value, u16, u16, u16, u32) {
    if (key == CTP_KEY_REMINDER)
        std::memcpy(&F_Reminder, value, sizeof F_Reminder);
    else
        VBS_Printf(VBS_DEBUG | CTP_HIM_SUBSYSTEM_ID, "Unknown key %lu passed to CTP_StatusLights_NvsUpdate\n",
                   static_cast<u32>(key));
    return 0;
}

// ---- Commands ------------------------------------------------------------------------------

namespace {

int F_Show(MON_CmdContext context) {
    // Several states share a pattern, so the text names the state as well as the colour.
    switch (F_Shown) {
        case 0:
            MON_CmdPrintf(context, 0, "Status Light State: OFF\n");
            break;
        case CTP_LIGHT_WAITING_FOR_MEDIA:
            MON_CmdPrintf(context, 0, "Status Light State: Blue Solid (WAITING FOR MEDIA)\n");
            break;
        case CTP_LIGHT_MEDIA_LOADING:
            MON_CmdPrintf(context, 0, "Status Light State: Green Solid (MEDIA LOADING)\n");
            break;
        case CTP_LIGHT_IMAGING:
            MON_CmdPrintf(context, 0, "Status Light State: Green Solid (IMAGING)\n");
            break;
        case CTP_LIGHT_ALMOST_DONE:
            MON_CmdPrintf(context, 0, "Status Light State: Green Flashing (ALMOST DONE IMAGING)\n");
            break;
        case CTP_LIGHT_DONE_IMAGING:
            MON_CmdPrintf(context, 0, "Status Light State: Green Flashing (DONE IMAGING)\n");
            break;
        case CTP_LIGHT_MEDIA_UNLOADING:
            MON_CmdPrintf(context, 0, "Status Light State: Green Flashing (MEDIA UNLOADING)\n");
            break;
        case CTP_LIGHT_WAITING_FOR_REMOVAL:
            MON_CmdPrintf(context, 0, "Status Light State: Blue Flashing (WAITING FOR MEDIA REMOVAL)\n");
            break;
        case CTP_LIGHT_MEDIA_EJECTING:
            MON_CmdPrintf(context, 0, "Status Light State: Green Flashing (MEDIA EJECTING)\n");
            break;
        case CTP_LIGHT_PROCESSING_JOBS:
            MON_CmdPrintf(context, 0, "Status Light State: Green Solid (DEVICE PROCESSING JOBS)\n");
            break;
        case CTP_LIGHT_ERROR:
            MON_CmdPrintf(context, 0, "Status Light State: Yellow Flashing (ERROR)\n");
            break;
        case CTP_LIGHT_OPERATOR:
            MON_CmdPrintf(context, 0,
                          "Status Light State: Blue/Green Flashing (OPERATOR INTERVENTION REQUIRED)\n");
            break;
        default:
            MON_CmdPrintf(context, 0, "Status Light State: Unknown!!\n");
            break;
    }
    return MON_CmdEnd(context, 0);
}

// Several states look alike, so each word stands for just one of them: after "green", F_Show
// reports IMAGING even if no imaging was requested.
const MOP_Keyword F_LightWords[] = {
    {"blue", "Blue solid", CTP_LIGHT_WAITING_FOR_MEDIA},
    {"bluef", "Blue flashing", CTP_LIGHT_WAITING_FOR_REMOVAL},
    {"green", "Green solid", CTP_LIGHT_IMAGING},
    {"greenf", "Green flashing", CTP_LIGHT_ALMOST_DONE},
    {"yellowf", "Yellow flashing", CTP_LIGHT_ERROR},
    {"bluegreenf", "Blue and green flashing", CTP_LIGHT_OPERATOR},
    {"off", "All lights off", 0},
};
const MOP_ArgType F_LightType = {"light", nullptr, MOP_KEYWORD_COUNT(F_LightWords), F_LightWords, 0, nullptr, 0,
                                 nullptr};

// A light asked for from the monitor takes effect, also after the command
// itself showed the error; while a fault requests the error light the
// command fails instead of claiming a change it did not make.
int F_Set(MON_CmdContext context) {
    u32 state = 0;
    MOP_ArgIntegerGet("blue|bluef|green|greenf|yellowf|bluegreenf|off", &state);
    F_Obtain(163);
    u16 status = 0;
    if ((F_Requests & CTP_LIGHT_ERROR) != 0 && state != CTP_LIGHT_ERROR) {
        status = CTP_ERR_LIGHTS_ERROR_STANDS;
    } else if (F_Shown != state) {
        // F_Requests is left alone, so the next CTP_StatusLights_Control call resolves the
        // standing requests and may replace this state.
        F_Shown = state;
        status = F_Drive(state);
    }
    F_Release(187);
    return MON_CmdEnd(context, status);
}

const MOP_CmdRecord F_Commands[] = {
    {"statuslights", F_Show, nullptr, "Display current status lights status", 1, MOP_ACCESS_FIELD},
    {"blue|bluef|green|greenf|yellowf|bluegreenf|off", F_Set, &F_LightType, "Set the status lights", 2,
     MOP_ACCESS_FIELD},
};

// Fixed-point settings take their default and limits as reals.
const double F_ReminderDefault = 10.0;
const double F_ReminderMax = 600.0;
const double F_ReminderMin = 0.0;
const PRM_ParamDef F_Params[] = {
    {CTP_KEY_REMINDER, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &F_ReminderDefault, &F_ReminderMax, &F_ReminderMin,
     "PlotCompleteReminder", "seconds", CTP_StatusLights_NvsUpdate, PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

void F_Check(u16 status, u32 line) {
    if (status != 0) ERR_FatalError(status, ERR_RESTART_FIRMWARE, "ERR_NOFAIL()", "CTPinit", line);
}

}  // namespace

void CTPLIGHTS_Initialize(void) {
    // The count of 1 makes the semaphore a mutex; waiting tasks are served in order of arrival.
    const STATUS created = NU_Create_Semaphore(&F_Semaphore, "PROGSEMA", 1, NU_FIFO);
    if (created != NU_SUCCESS) ERR_FatalError(created, ERR_RESTART_FIRMWARE, "ERR_NUC_NOFAIL()", "CTPinit", 121);
    PPC_WatchdogService();
    F_Check(PRM_RegisterTable(CTP_PARAM_TABLE, "statuslights", F_Params), 126);
    PPC_WatchdogService();
    MOP_CMD_TABLE_REGISTER(F_Commands);
    // Replaces the built-in reminder value with the stored one, after the table that defines the
    // key has been registered.
    F_Check(PRM_KeyReadAll(CTP_KEY_REMINDER, &F_Reminder, sizeof F_Reminder), 136);
    F_Shown = 0;
    F_Requests = 0;
    u32 period = 0;
    BOS_StepPeriodGet(&period);
    // Steps that fit into 500 units of the period: 50 gives 10 steps, 600 divides to 0 and is
    // raised to 1, and a period of 0 skips the division.
    F_Steps = static_cast<u16>(period != 0 && 500 / period > 0 ? 500 / period : 1);
    // Without the blinking-output server the lights are not driven.
    const u16 status = BOS_GroupRegister(&F_Group, F_Off, F_Steps, 3, "UI_LightStatusBlue", "UI_LightStatusGreen",
                                         "UI_LightError");
    // A server that is not initialized is the one failure tolerated here; other errors go to
    // F_Check as fatal.
    if (status == 0)
        F_GroupRegistered = 1;
    else if (status != BOS_ERR_NOT_INITIALIZED)
        F_Check(status, 160);
    // Set last, because CTP_StatusLights_Control and CTP_StatusLights_Set use the semaphore and
    // the group from then on.
    F_Ready = 1;
}
