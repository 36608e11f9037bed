// The media handler's shared monitor handlers (used by the product's
// command tree).
#pragma once
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Media/MDH/MDH.h"

int MDHMOP_StepContinue(MON_CmdContext context, u16 processor);
int MDHMOP_SingleStepSet(MON_CmdContext context, u16 processor);
int MDHMOP_ForceFailShow(MON_CmdContext context, u16 processor);
int MDHMOP_ForceFailSet(MON_CmdContext context, u16 processor);
int MDHMOP_TaskCancelCommand(MON_CmdContext context, u16 processor);
void MDHMOP_TaskTablePrint(MON_CmdContext context, u16 processor, u8 heading);
// Sends a device command from the monitor with an argument record that
// carries the monitor context (as user argument, and as media arguments
// when with_arguments is set); the callback ends the monitor command.
u16 MDHMOP_CommandSend(MON_CmdContext context, u16 processor, u16 code, u8 with_arguments);
// The same for a record the caller has requested and filled: the record
// goes back to the pool when the send fails.
u16 MDHMOP_RecordSend(MON_CmdContext context, u16 processor, u16 code, MDS_MediaArguments* record, u8 with_arguments);
// For a device line that acts before it sends (arms a trigger, drives a
// motor): when a holder holds the devices or the plate, ends the line with
// the holder's refusal and answers true.
bool MDHMOP_HolderLineRefused(MON_CmdContext context);
void MDHMOP_CallbackFn(MSG_Message* message, UNSIGNED user_argument);
void MDHMOP_SuspendCallbackFn(u32 suspend_id, u32 button);

// A processor's step, fail, cancel and release records, bound to the
// processor at compile time so that one handler serves each record.
template <u16 P>
int MDHMOP_StepHandler(MON_CmdContext c) {
    if (MOP_ArgPresent("enable|disable")) return MDHMOP_SingleStepSet(c, P);
    return MDHMOP_StepContinue(c, P);
}
template <u16 P>
int MDHMOP_FailHandler(MON_CmdContext c) {
    if (MOP_ArgPresent("string")) return MDHMOP_ForceFailSet(c, P);
    return MDHMOP_ForceFailShow(c, P);
}
template <u16 P>
int MDHMOP_CancelHandler(MON_CmdContext c) {
    return MDHMOP_TaskCancelCommand(c, P);
}
template <u16 P>
int MDHMOP_ReleaseHandler(MON_CmdContext c) {
    return MDHMOP_CommandSend(c, P, MDH_CMD_RELEASE, 0);
}
