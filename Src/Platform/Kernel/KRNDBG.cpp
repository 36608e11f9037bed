// The console's kernel side: keys arrive on vector 240, the LISR buffers them
// and the HISR "UART H" moves them into "UART QC" for the monitor.
#include <condition_variable>
#include <mutex>

#include "Platform/Kernel/KRNPRIV.h"

namespace {

NU_EVENT_GROUP s_events;
NU_QUEUE s_uartQ;
NU_QUEUE s_uartQC;
NU_HISR s_uartH;
UNSIGNED s_uartQMem[80];
UNSIGNED s_uartQCMem[80];
unsigned char s_hisrStack[2048];
bool s_started;

// Keys between the console's feeders and "UART QC". A key stays here while
// "UART QC" is full and moves on as soon as the reader takes one, so nothing
// a feeder handed over is lost. Host threads that feed (keyboard reader,
// named pipe) put keys in themselves, waiting while it is full, and raise
// the console interrupt only for the first key of a burst; keys raised one
// by one on vector 240 come in through the LISR, which drops a key that
// finds it full. The lock is a leaf: never held across a kernel call.
constexpr unsigned kKeys = 256;
constexpr UNSIGNED kKick = 0x100;  // interrupt data: keys are waiting, no key of its own
std::mutex s_keyLock;
std::condition_variable s_room;
unsigned char s_keys[kKeys];
unsigned s_keyHead;
unsigned s_keyCount;
bool s_moving;  // a move into "UART QC" is under way (only baton holders touch it)

VOID F_ConsoleLisr(INT) {
    const UNSIGNED data = KRN_InterruptData();
    bool first = true;
    if ((data & kKick) == 0) {
        std::lock_guard<std::mutex> lk(s_keyLock);
        first = s_keyCount == 0;
        if (s_keyCount < kKeys) {
            s_keys[(s_keyHead + s_keyCount) % kKeys] = static_cast<unsigned char>(data & 0xFF);
            s_keyCount++;
        }
    }
    // Keys already waiting are moved on by whoever will empty the buffer (the
    // HISR called for the first of them, which takes all it finds, or the
    // reader of a full "UART QC"): one HISR run per burst, not per key.
    if (first) NU_Activate_HISR(&s_uartH);
}

// Moves waiting keys into "UART QC" until it is full. A key leaves the buffer
// only once the queue took it; a call that comes in while one is under way
// (a HISR pre-empting the reader) leaves the work to it.
void F_MoveKeys() {
    if (s_moving) return;
    s_moving = true;
    bool any = false;
    for (;;) {
        UNSIGNED word;
        {
            std::lock_guard<std::mutex> lk(s_keyLock);
            if (s_keyCount == 0) break;
            word = s_keys[s_keyHead];
        }
        if (NU_Send_To_Queue(&s_uartQC, &word, 1, NU_NO_SUSPEND) != NU_SUCCESS) break;
        {
            std::lock_guard<std::mutex> lk(s_keyLock);
            s_keyHead = (s_keyHead + 1) % kKeys;
            s_keyCount--;
        }
        s_room.notify_all();
        any = true;
    }
    s_moving = false;
    if (any) NU_Set_Events(&s_events, 1, NU_OR);
}

VOID F_ConsoleHisr() { F_MoveKeys(); }

}  // namespace

STATUS NU_DBG_Start(VOID) {
    if (s_started) return NU_SUCCESS;
    STATUS st = NU_Create_Event_Group(&s_events, "UART E");
    if (st == NU_SUCCESS) st = NU_Create_Queue(&s_uartQ, "UART Q", s_uartQMem, 80, NU_FIXED_SIZE, 1, NU_FIFO);
    if (st == NU_SUCCESS) st = NU_Create_Queue(&s_uartQC, "UART QC", s_uartQCMem, 80, NU_FIXED_SIZE, 1, NU_FIFO);
    if (st == NU_SUCCESS) st = NU_Create_HISR(&s_uartH, "UART H", F_ConsoleHisr, 2, s_hisrStack, sizeof s_hisrStack);
    if (st == NU_SUCCESS) st = NU_Register_LISR(KRN_VECTOR_CONSOLE, F_ConsoleLisr, nullptr);
    if (st == NU_SUCCESS) s_started = true;
    return st;
}

NU_QUEUE* KRN_ConsoleInputQueue(VOID) { return &s_uartQC; }
NU_EVENT_GROUP* KRN_ConsoleEventGroup(VOID) { return &s_events; }

VOID KRN_ConsoleInputRefill(VOID) {
    if (s_started) F_MoveKeys();
}

UNSIGNED KRN_ConsoleInputBuffered(VOID) {
    std::lock_guard<std::mutex> lk(s_keyLock);
    return s_keyCount;
}

VOID KRN_ConsoleFeed(const CHAR* bytes, UNSIGNED length) {
    using namespace krn;
    if (bytes == nullptr) return;
    if (tl_self) {
        // Only the baton's holders make room: a task must never wait here.
        for (UNSIGNED i = 0; i < length; ++i)
            KRN_InterruptRaise(KRN_VECTOR_CONSOLE, static_cast<unsigned char>(bytes[i]));
        return;
    }
    UNSIGNED done = 0;
    while (done < length) {
        bool kick;
        {
            std::unique_lock<std::mutex> lk(s_keyLock);
            s_room.wait(lk, [] { return s_keyCount < kKeys; });
            kick = s_keyCount == 0;
            while (done < length && s_keyCount < kKeys) {
                s_keys[(s_keyHead + s_keyCount) % kKeys] = static_cast<unsigned char>(bytes[done++]);
                s_keyCount++;
            }
        }
        if (kick) KRN_InterruptRaise(KRN_VECTOR_CONSOLE, kKick);
    }
}

VOID KRN_ConsoleInject(const CHAR* bytes, UNSIGNED length) {
    using namespace krn;
    for (UNSIGNED i = 0; i < length; ++i) {
        KRN_InterruptRaise(KRN_VECTOR_CONSOLE, static_cast<unsigned char>(bytes[i]));
        if (!tl_self) {
            // A host caller waits until the key has gone all the way through.
            std::unique_lock<std::mutex> lk(K.m);
            while (K.runner != nullptr && K.started) K.idleCv.wait(lk);
        }
    }
}
