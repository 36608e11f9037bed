// Private to UTL: how the event log and the named-pipe link reach their
// command handlers.
#pragma once
#include "Core/UTL/UTL.h"

// The 18 "log" handlers, in the order of the UTL_LOG_HOOK_* slots.
const UTL_CmdHook* UTLLOGMOP_Hooks(void);
// The "ntpipe status" handler.
int UTLPIPE_StatusCmd(s32 context);
