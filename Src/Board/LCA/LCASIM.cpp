// The FPGA interrupt simulator of this build: a lowest-priority host thread
// that raises vector 44 every 400 ms while enable bit 0x200 is set. It is no
// kernel task, so it only ever enters the kernel by raising the interrupt.
// While the bit is clear it has nothing to raise, so it sleeps until a write
// to the enable register sets the bit instead of waking every period to look:
// an idle firmware (where nothing sets the bit) is not woken by it at all.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

std::mutex F_Lock;
std::condition_variable F_Wake;
u32 F_Generation = 0;  // guarded by F_Lock; a thread ends when it is no longer its own
std::atomic<bool> F_Running{false};
std::atomic<u32> F_Raised{0};
bool F_Watched = false;  // guarded by F_Lock; false: no write reaches us, look every period

volatile u16* F_EnableRegister() { return LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_ENABLE); }

bool F_SimulatorEnabled() {
    // The enable register is read as the FPGA would see it, from outside the
    // kernel; a relaxed atomic load keeps that read well defined.
    u16* enable = const_cast<u16*>(F_EnableRegister());
    return (__atomic_load_n(enable, __ATOMIC_RELAXED) & LCAIRQ_ENABLE_SIMULATOR) != 0;
}

// Every register write to the enable register comes here (a device window of
// its own): the write lands as before, and a set simulator bit wakes the
// thread.
void F_EnableWrite(void*, u32, u32 value, u32 width_bytes) {
    volatile u16* enable = F_EnableRegister();
    if (width_bytes == 2)
        *enable = static_cast<u16>(value);
    else
        *reinterpret_cast<volatile u32*>(enable) = value;
    if ((value & LCAIRQ_ENABLE_SIMULATOR) == 0) return;
    { std::lock_guard<std::mutex> lock(F_Lock); }  // the thread is either waiting or will see the bit
    F_Wake.notify_all();
}

void* F_Thread(void* argument) {
    const u32 mine = static_cast<u32>(reinterpret_cast<UNSIGNED>(argument));
    std::unique_lock<std::mutex> lock(F_Lock);
    for (;;) {
        F_Wake.wait(lock, [mine] { return F_Generation != mine || !F_Watched || F_SimulatorEnabled(); });
        if (F_Generation != mine) break;
        // Sleeps the whole period unless told to stop: no faster polling.
        F_Wake.wait_for(lock, std::chrono::milliseconds(LCASIM_PERIOD_MS), [mine] { return F_Generation != mine; });
        if (F_Generation != mine) break;
        lock.unlock();
        LCASIM_Step();
        lock.lock();
    }
    return nullptr;
}

}  // namespace

u8 LCASIM_Step(void) {
    if (!F_SimulatorEnabled()) return 0;
    F_Raised.fetch_add(1);
    KRN_InterruptRaise(LCAIRQ_VECTOR, 0);
    return 1;
}

void LCASIM_SourceRaise(u16 bits) {
    volatile u16* status = LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_STATUS);
    LCA_RegWrite16(status, static_cast<u16>(LCA_RegRead16(status) | bits));
    if ((LCAIRQ_EnableMaskGet() & bits) == 0) return;
    KRN_InterruptRaise(LCAIRQ_VECTOR, 0);
    // Raised from interrupt context the LISR runs later and must still find the bits.
    if (KRN_InLisr() == 0) LCA_RegWrite16(status, static_cast<u16>(LCA_RegRead16(status) & ~bits));
}

void LCASIM_Start(void) {
    // The LISR of vector 44 is registered by the slot initialisation that
    // follows; an interrupt raised before it finds no LISR and is dropped.
    std::unique_lock<std::mutex> lock(F_Lock);
    if (F_Running.load()) return;
    // Windows stay for the process's life: attached once however often the
    // simulator is started.
    static const bool watched =
        TARNX_DeviceWindowAttach(F_EnableRegister(), sizeof(u16), nullptr, F_EnableWrite, nullptr) == 0;
    F_Watched = watched;
    const u32 generation = ++F_Generation;
    pthread_t thread;
    const int created = pthread_create(&thread, nullptr, F_Thread, reinterpret_cast<void*>(UNSIGNED{generation}));
    if (created != 0) {
        lock.unlock();
        std::fputs("Warning: Unable to create LCASIM thread.\n", stderr);
        std::fflush(stderr);
        return;
    }
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(thread, SCHED_IDLE, &param);  // lowest priority; a refusal changes nothing
    pthread_detach(thread);
    F_Running.store(true);
}

void LCASIM_Stop(void) {
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        if (!F_Running.load()) return;
        ++F_Generation;
        F_Running.store(false);
    }
    F_Wake.notify_all();
}

u8 LCASIM_Running(void) { return F_Running.load() ? 1 : 0; }

u32 LCASIM_RaisedCountGet(void) { return F_Raised.load(); }
