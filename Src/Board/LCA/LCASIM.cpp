// The FPGA interrupt simulator of this build: a lowest-priority host thread
// that raises vector 44 every 400 ms while enable bit 0x200 is set. It is no
// kernel task, so it only ever enters the kernel by raising the interrupt.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

std::mutex F_Lock;
std::condition_variable F_Wake;
u32 F_Generation = 0;  // guarded by F_Lock; a thread ends when it is no longer its own
std::atomic<bool> F_Running{false};
std::atomic<u32> F_Raised{0};

void* F_Thread(void* argument) {
    const u32 mine = static_cast<u32>(reinterpret_cast<UNSIGNED>(argument));
    std::unique_lock<std::mutex> lock(F_Lock);
    for (;;) {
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
    // The enable register is read as the FPGA would see it, from outside the
    // kernel; a relaxed atomic load keeps that read well defined.
    u16* enable = const_cast<u16*>(LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_ENABLE));
    if ((__atomic_load_n(enable, __ATOMIC_RELAXED) & LCAIRQ_ENABLE_SIMULATOR) == 0) return 0;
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
