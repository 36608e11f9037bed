// The console's kernel side: keys arrive on vector 240, the LISR buffers them
// and the HISR "UART H" moves them into "UART QC" for the monitor.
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

// Written by the LISR and read by the HISR; both run only on the baton, so
// they never run at once. A full buffer drops the key, as a full queue would.
unsigned char s_keys[256];
unsigned s_keyHead;
unsigned s_keyCount;

VOID F_ConsoleLisr(INT) {
    if (s_keyCount < sizeof s_keys) {
        s_keys[(s_keyHead + s_keyCount) % sizeof s_keys] = static_cast<unsigned char>(KRN_InterruptData());
        s_keyCount++;
    }
    NU_Activate_HISR(&s_uartH);
}

VOID F_ConsoleHisr() {
    bool any = false;
    while (s_keyCount > 0) {
        UNSIGNED word = s_keys[s_keyHead];
        s_keyHead = (s_keyHead + 1) % sizeof s_keys;
        s_keyCount--;
        NU_Send_To_Queue(&s_uartQC, &word, 1, NU_NO_SUSPEND);  // a full queue drops the key
        any = true;
    }
    if (any) NU_Set_Events(&s_events, 1, NU_OR);
}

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
