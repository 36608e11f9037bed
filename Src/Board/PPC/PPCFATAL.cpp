// The fatal halt that ends every fatal-error report. With no operator screen
// on the host, the report goes to standard error (kept apart from the console
// output on standard output), then the board is reset or, for "Hanging", the
// processor stops servicing anything for good.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"

namespace {
std::atomic<u32> F_HangPasses{0};
}

u32 PPC_FatalHangPassesGet(void) { return F_HangPasses.load(); }

void PPC_FatalErrorHalt(s32, u32 restart_type, const char* text) {
    PPC_WatchdogService();
    if (text != nullptr) std::fputs(text, stderr);
    std::fflush(stderr);
    if (restart_type == ERR_RESTART_HANG) {
        // Holds the processor (and so the kernel) for ever; only the
        // watchdog service point is visited, as on the board.
        for (;;) {
            PPC_WatchdogService();
            F_HangPasses.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    TARNX_BoardResetWithStatus(restart_type, ERR_FATAL_EXIT_STATUS);
}
