// Board reset: the one pre-reset routine slot, then the end of the process
// (the host's stand-in for the board restarting).
#include <atomic>

#include "Board/TARNX/TARNX.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {
std::atomic<TARNX_PreResetHook> F_PreResetHook{nullptr};
}

void TARNX_PreResetHookSet(TARNX_PreResetHook routine) { F_PreResetHook.store(routine); }

void TARNX_BoardResetWithStatus(u32 restart_type, int exit_status) {
    // Taken out of the slot first, so that a hook failing into another reset
    // does not run again.
    const TARNX_PreResetHook hook = F_PreResetHook.exchange(nullptr);
    if (hook != nullptr) hook(restart_type);
    KRN_Exit(exit_status);
}

void TARNX_BoardReset(u32 restart_type) { TARNX_BoardResetWithStatus(restart_type, 0); }

void TARNX_BoardRestart(u32 restart_type) {
    const TARNX_PreResetHook hook = F_PreResetHook.exchange(nullptr);
    if (hook != nullptr) hook(restart_type);
    KRN_Restart();
}
