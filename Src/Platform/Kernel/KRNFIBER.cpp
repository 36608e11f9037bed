// Stackful contexts for tasks and HISRs: a stack of their own below a guard
// region, switched in user space on the runner thread (callee-saved registers
// only, no signal mask, no system call).
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Kernel/KRNPRIV.h"

#if defined(__SANITIZE_ADDRESS__)
#define KRN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRN_ASAN 1
#endif
#endif
#ifdef KRN_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" {
// Saves the caller's callee-saved registers on its stack, stores its stack
// pointer in *save and resumes the context whose stack pointer is `to`.
void krn_ctx_switch(void** save, void* to);
// First frame of a fresh context: calls fn(arg) from the two registers the
// initial frame loads.
void krn_ctx_start();
}

#if defined(__x86_64__)
asm(R"(
    .text
    .globl krn_ctx_switch
    .hidden krn_ctx_switch
    .type krn_ctx_switch,@function
    .p2align 4
krn_ctx_switch:
    .cfi_startproc
    endbr64
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size krn_ctx_switch, .-krn_ctx_switch

    .globl krn_ctx_start
    .hidden krn_ctx_start
    .type krn_ctx_start,@function
    .p2align 4
krn_ctx_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    andq $-16, %rsp
    xorl %ebp, %ebp
    callq *%r13
    ud2
    .cfi_endproc
    .size krn_ctx_start, .-krn_ctx_start
)");
#elif defined(__aarch64__)
asm(R"(
    .text
    .globl krn_ctx_switch
    .hidden krn_ctx_switch
    .type krn_ctx_switch,%function
    .p2align 4
krn_ctx_switch:
    sub sp, sp, #160
    stp x19, x20, [sp, #0]
    stp x21, x22, [sp, #16]
    stp x23, x24, [sp, #32]
    stp x25, x26, [sp, #48]
    stp x27, x28, [sp, #64]
    stp x29, x30, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    mov x9, sp
    str x9, [x0]
    mov sp, x1
    ldp x19, x20, [sp, #0]
    ldp x21, x22, [sp, #16]
    ldp x23, x24, [sp, #32]
    ldp x25, x26, [sp, #48]
    ldp x27, x28, [sp, #64]
    ldp x29, x30, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    add sp, sp, #160
    ret
    .size krn_ctx_switch, .-krn_ctx_switch

    .globl krn_ctx_start
    .hidden krn_ctx_start
    .type krn_ctx_start,%function
    .p2align 4
krn_ctx_start:
    mov x0, x19
    blr x20
    brk #0
    .size krn_ctx_start, .-krn_ctx_start
)");
#else
#error "the kernel's context switch is written for x86-64 and AArch64 only"
#endif

namespace krn {

namespace {

// Tasks are created with the stack sizes of the original target (1 to 16 KiB),
// but run C++ and the C library on the host: every context gets at least this
// much (reserved, committed only as it is touched).
#ifdef KRN_ASAN
constexpr std::size_t kMinHostStack = 2u << 20;
#else
constexpr std::size_t kMinHostStack = 512u << 10;
#endif
// Large enough that a frame with a few kilobytes of locals still lands in it.
constexpr std::size_t kGuard = 64u << 10;

std::size_t F_Page() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

struct sigaction s_oldSegv, s_oldBus;
char* s_altStack = nullptr;

void F_Write(const char* s) {
    ssize_t r = write(STDERR_FILENO, s, std::strlen(s));
    (void)r;
}

// A fault inside the running context's guard region is that task's stack
// overflow: reported with its name, then the process ends like any fatal
// error. Other faults go on to whoever handled them before.
void F_OnFault(int sig, siginfo_t* info, void* uctx) {
    Thread* th = K.onCpu;
    auto* addr = static_cast<char*>(info->si_addr);
    if (th && th->fib.map && addr >= th->fib.map && addr < th->fib.lo + F_Page()) {
        F_Write("\nKRN: fatal error: ");
        F_Write(th->isTask ? "task \"" : "HISR \"");
        F_Write(th->owner ? th->owner->name : "?");
        F_Write("\" overflowed its stack (hit the guard page)\n");
        signal(SIGABRT, SIG_DFL);
        abort();
    }
    const struct sigaction& old = sig == SIGBUS ? s_oldBus : s_oldSegv;
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) {
            old.sa_sigaction(sig, info, uctx);
            return;
        }
    } else if (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL) {
        old.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);  // the fault repeats and ends the process as usual
}

}  // namespace

bool FiberCreate(Fiber& f, std::size_t size, void (*fn)(void*), void* arg) {
    const std::size_t page = F_Page();
    if (size < kMinHostStack) size = kMinHostStack;
    size = (size + page - 1) / page * page;
    void* m = mmap(nullptr, kGuard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    if (mprotect(m, kGuard, PROT_NONE) != 0) {
        munmap(m, kGuard + size);
        return false;
    }
    f.map = static_cast<char*>(m);
    f.mapSize = kGuard + size;
    f.lo = f.map + kGuard;
    f.size = size;
    f.deepest = size;
    FiberRestart(f, fn, arg);
    return true;
}

void FiberRestart(Fiber& f, void (*fn)(void*), void* arg) {
#ifdef KRN_ASAN
    // Frames a finished context left behind keep their red zones poisoned.
    ASAN_UNPOISON_MEMORY_REGION(f.lo, f.size);
#endif
    auto top = reinterpret_cast<std::uintptr_t>(f.lo + f.size) & ~static_cast<std::uintptr_t>(15);
    auto* w = reinterpret_cast<std::uint64_t*>(top);
#if defined(__x86_64__)
    // Return address, then rbp rbx r12 r13 r14 r15 and the MXCSR/x87 control
    // words, as krn_ctx_switch pops them.
    w[-1] = 0;
    w[-2] = reinterpret_cast<std::uint64_t>(&krn_ctx_start);
    w[-3] = 0;                                      // rbp
    w[-4] = 0;                                      // rbx
    w[-5] = reinterpret_cast<std::uint64_t>(arg);   // r12
    w[-6] = reinterpret_cast<std::uint64_t>(fn);    // r13
    w[-7] = 0;                                      // r14
    w[-8] = 0;                                      // r15
    w[-9] = 0x1F80u | (static_cast<std::uint64_t>(0x037Fu) << 32);
    f.sp = &w[-9];
#elif defined(__aarch64__)
    std::uint64_t* frame = w - 20;
    std::memset(frame, 0, 160);
    frame[0] = reinterpret_cast<std::uint64_t>(arg);   // x19
    frame[1] = reinterpret_cast<std::uint64_t>(fn);    // x20
    frame[11] = reinterpret_cast<std::uint64_t>(&krn_ctx_start);  // x30
    f.sp = frame;
#endif
}

void FiberFree(Fiber& f) {
    if (!f.map) return;
#ifdef KRN_ASAN
    // Frames left on the stack keep their red zones poisoned; memory mapped
    // here later must not inherit them.
    ASAN_UNPOISON_MEMORY_REGION(f.lo, f.size);
#endif
    munmap(f.map, f.mapSize);
    f = Fiber{};
}

// Fresh mappings read as zero: the lowest byte that is not zero marks the
// deepest the stack went. The scan goes down from the deepest point seen so
// far and stops after a run of untouched pages, so that a check costs a few
// pages, not the whole reserve. Not instrumented: it crosses red zones.
#ifdef KRN_ASAN
__attribute__((no_sanitize("address")))
#endif
std::size_t FiberUsed(Fiber& f) {
    if (!f.lo) return 0;
    const std::size_t page = F_Page();
    constexpr int kUntouchedRun = 4;
    std::size_t pageStart = f.deepest / page * page;
    if (pageStart == f.deepest && pageStart > 0) pageStart -= page;
    int zeroRun = 0;
    for (;;) {
        const std::size_t end = std::min(pageStart + page, f.size);
        std::size_t low = end;
        // Word by word: the health check looks at every stack twice a second.
        std::size_t i = pageStart;
        using Word = std::uint64_t __attribute__((may_alias));
        for (; i + sizeof(Word) <= end; i += sizeof(Word))
            if (*reinterpret_cast<const Word*>(f.lo + i) != 0) break;
        for (; i < end; ++i)
            if (f.lo[i]) {
                low = i;
                break;
            }
        if (low < end) {
            if (low < f.deepest) f.deepest = low;
            zeroRun = 0;
        } else if (++zeroRun >= kUntouchedRun) {
            break;
        }
        if (pageStart == 0) break;
        pageStart -= page;
    }
    return f.size - f.deepest;
}

void FiberSwitch(Thread* from, Thread* to) {
    K.onCpu = to;
    tl_self = to == &K.sched ? nullptr : to;
#ifdef KRN_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(from->dead ? nullptr : &fake, to->fib.lo, to->fib.size);
    krn_ctx_switch(&from->fib.sp, to->fib.sp);
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
    krn_ctx_switch(&from->fib.sp, to->fib.sp);
#endif
}

void FiberEntered() {
#ifdef KRN_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
}

// The runner thread's own stack is the scheduler's context; its bounds are
// what the sanitizer is told when a switch returns to it.
void FiberAdoptRunner(Fiber& f) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* lo = nullptr;
        std::size_t size = 0;
        pthread_attr_getstack(&attr, &lo, &size);
        f.lo = static_cast<char*>(lo);
        f.size = size;
        pthread_attr_destroy(&attr);
    }
    // Overflow reports run on a stack of their own.
    const std::size_t alt = 64u << 10;
    s_altStack = static_cast<char*>(std::malloc(alt));
    stack_t ss{};
    ss.ss_sp = s_altStack;
    ss.ss_size = alt;
    sigaltstack(&ss, nullptr);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = F_OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &s_oldSegv);
    sigaction(SIGBUS, &sa, &s_oldBus);
}

}  // namespace krn
