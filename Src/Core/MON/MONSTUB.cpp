// Host glue of the monitor that is not built yet: the command-file runner, the
// named-pipe link and the monitor's own command block. Each routine is weak, so
// the real one replaces it; delete a line here once it is built. Until then
// the monitor runs without a pipe and without command files.
#include "Core/MON/MON.h"

__attribute__((weak)) void MONNT_Initialize(void) {}
__attribute__((weak)) void MON_CmdRegister(void) {}
__attribute__((weak)) void MON_RunFileQueue(const char*) {}
__attribute__((weak)) u16 MON_PipeOpen(void) { return MON_ERR_PIPE_NOT_CREATED; }
__attribute__((weak)) void MON_PipeWrite(const char*, u32) {}
__attribute__((weak)) void MON_PipeReceive(u8) {}
__attribute__((weak)) void MON_OptionTokenShow(const char*) {}
