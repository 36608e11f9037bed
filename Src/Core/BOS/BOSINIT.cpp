// Start-up of the blinking output server and its "bos" command.
#include "Core/BOS/BOSPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/NUC/NUC.h"
#include "Prd/PRD.h"

// Starts the server and reports its state through a monitor command. BOS_Initialize registers the
// subsystem and its error texts, creates the stepping timer disabled, adds the command, empties
// the slots and only then marks BOS_G initialized, which BOS_GroupRegister tests first. The
// command reads the same BOS_G that the group calls and the timer change.
BOS_Globals BOS_G;

namespace {

// Codes are 33000 + 100 * 114 + n, so n = 1 gives 44401; the row with code 0 ends the table.
const ERR_ErrorListEntry F_Errors[] = {
    {BOS_ERR_NOT_INITIALIZED, "BOS subsystem not initialized - cannot proceed.", ERR_CLASS_FATAL},
    {BOS_ERR_RATE, "The requested update rate for the BOS subsystem is less than 50 ms", ERR_CLASS_FATAL},
    {BOS_ERR_OUTPUT_USED, "Error creating BOS group: Output bit already used elsewhere", ERR_CLASS_FATAL},
    {BOS_ERR_TOO_MANY_OUTPUTS, "Error creating BOS group: Too many outputs in group, max is 15", ERR_CLASS_FATAL},
    {BOS_ERR_HANDLE, "BOS Handle specified is invalid, cannot process action", ERR_CLASS_FATAL},
    {BOS_ERR_MODE, "New state for BOS group is invalid, cannot update group state.", ERR_CLASS_FATAL},
    {BOS_ERR_NO_GROUP, "BOS has run out of empty groups and so cannot create a new one.", ERR_CLASS_FATAL},
    {BOS_ERR_NO_HANDLE, "BOS timed out trying to find a handle for a new group.", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"BOS", BOS_SUBSYSTEM_ID, "15-Aug-2005 Blinking Output Server Subsystem", 1, 9, 0};

const char* F_ModeName(u16 mode) {
    switch (mode) {
    case BOS_MODE_ON: return "ON";
    case BOS_MODE_OFF: return "OFF";
    default: return "HOLD";
    }
}

int F_Bos(MON_CmdContext context) {
    MON_CmdBegin(context, "bos", 30, 0);
    MON_CmdPrintf(context, 0, "BOS Subsystem Status\n");
    MON_CmdPrintf(context, 0, "--------------------\n");
    MON_CmdPrintf(context, 0, "Update Timer Rate              : %lu ms\n", BOS_G.period_ms);
    MON_CmdPrintf(context, 0, "Total output groups registered : %u\n", static_cast<u32>(BOS_G.count));
    for (u16 i = 0; i < BOS_G.count; ++i) {
        const BOS_GroupRecord* r = BOS_G.slots[i].record;
        if (r == nullptr) continue;
        // The number printed is the slot index, not the handle. The two drift apart once a
        // registration is refused for its outputs, since that uses up a handle but no slot.
        MON_CmdPrintf(context, 0, "  Group %u is currently %4s and has %2u output(s)\n", static_cast<u32>(i),
                      F_ModeName(r->mode), static_cast<u32>(r->outputs));
    }
    return MON_CmdEnd(context, 0);
}

const MOP_CmdRecord F_Cmds[] = {
    {"bos", F_Bos, nullptr, "BOS Info Query", 1, MOP_ACCESS_EXPERT},
};

}  // namespace

void BOSMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

void BOS_Initialize(u32 blink_step_ms) {
    if (PRD_SubsystemInfoRegister(&F_Info) != 0)
        ERR_FatalError(BOS_ERR_NOT_INITIALIZED, ERR_RESTART_BOOT, "BOS PRD_SubsystemInfoRegister ", "BOSINIT",
                       __LINE__);
    // Comes before the rate check, so 44402 already has its text when it is reported.
    if (ERR_ErrorListAdd(BOS_SUBSYSTEM_ID, "Blinking Output Server", F_Errors) != 0)
        ERR_FatalError(BOS_ERR_NOT_INITIALIZED, ERR_RESTART_BOOT, "BOS ERR_ErrorListAdd ", "BOSINIT", __LINE__);
    if (blink_step_ms < 50) ERR_FatalError(BOS_ERR_RATE, ERR_RESTART_BOOT, "BOS Rate ", "BOSINIT", __LINE__);
    BOS_G.period_ms = blink_step_ms;
    // 250 ms gives 5 ticks and 50 ms gives 1; the division drops the remainder, so 120 ms gives 2.
    // Anything below 50 would give 0, which the rate check rules out.
    const UNSIGNED ticks = blink_step_ms * 1000u / 50000u;
    const STATUS status = NU_Create_Timer(&BOS_G.timer, "BOSMAIN", BOS_TimerExpire, 0, ticks, ticks, NU_DISABLE_TIMER);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    BOS_G.timer_created = 1;
    BOS_G.timer_enabled = 0;
    BOSMOP_Register();
    for (BOS_Slot& slot : BOS_G.slots) slot = BOS_Slot{0, nullptr};
    BOS_G.count = 0;
    BOS_G.initialized = 1;
}

// Before BOS_Initialize has run, this yields the default of 250 ms.
void BOS_StepPeriodGet(u32* period_ms) {
    if (period_ms != nullptr) *period_ms = BOS_G.period_ms;
}
