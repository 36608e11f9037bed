// The firmware-wide microsecond clocks over the host's millisecond tick, and
// the heartbeat LED.
#include <atomic>
#include <chrono>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// The host's free-running millisecond count, 32 bits wide like the tick
// count the firmware was written against.
u32 F_HostMilliseconds(void) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::atomic<PPC_MillisecondSource> F_Source{nullptr};

// One clock: its epoch is the tick of its first reading. A separate flag
// tells whether it was taken, so that a tick of 0 is a valid epoch.
struct F_Clock {
    u32 epoch = 0;
    bool taken = false;
};
F_Clock F_Main;
F_Clock F_Aux;

u32 F_ClockRead(F_Clock* clock) {
    const u32 now = PPC_MillisecondsGet();
    if (!clock->taken) {
        clock->epoch = now;
        clock->taken = true;
    }
    return (now - clock->epoch) * 1000u;
}

NU_TIMER F_HeartbeatTimer;
bool F_HeartbeatCreated = false;
std::atomic<u8> F_Phase{0};

VOID F_HeartbeatToggle(UNSIGNED) {
    const u8 phase = static_cast<u8>(F_Phase.load() ^ 1u);
    F_Phase.store(phase);
    if (phase != 0)
        TARNX_ControlRegisterModify(0xFF, TARNX_CTRL_HEARTBEAT);
    else
        TARNX_ControlRegisterModify(0xFF & ~TARNX_CTRL_HEARTBEAT, 0);
}

}  // namespace

void PPC_MillisecondSourceSet(PPC_MillisecondSource source) { F_Source.store(source); }

u32 PPC_MillisecondsGet(void) {
    const PPC_MillisecondSource source = F_Source.load();
    return source != nullptr ? source() : F_HostMilliseconds();
}

u32 PPC_MicrosecondsGet(void) { return F_ClockRead(&F_Main); }

u32 PPC_AuxMicrosecondsGet(void) { return F_ClockRead(&F_Aux); }

u32 PPC_ElapsedTime(u32 start, u32 end, u8 in_milliseconds) {
    const u32 elapsed = end - start;
    return in_milliseconds != 0 ? elapsed / 1000u : elapsed;
}

u16 PPC_HeartbeatStart(u32 period_ticks) {
    if (!F_HeartbeatCreated) {
        if (NU_Create_Timer(&F_HeartbeatTimer, "HeartBeat", F_HeartbeatToggle, 0, period_ticks, period_ticks,
                            NU_ENABLE_TIMER) != NU_SUCCESS)
            return TARNX_ERR_TIMER_CREATE;
        F_HeartbeatCreated = true;
        return 0;
    }
    if (NU_Control_Timer(&F_HeartbeatTimer, NU_DISABLE_TIMER) != NU_SUCCESS) return TARNX_ERR_TIMER_CONTROL;
    if (NU_Reset_Timer(&F_HeartbeatTimer, F_HeartbeatToggle, period_ticks, period_ticks, NU_ENABLE_TIMER) != NU_SUCCESS)
        return TARNX_ERR_TIMER_RESET;
    return 0;
}

u8 PPC_HeartbeatPhaseGet(void) { return F_Phase.load(); }
