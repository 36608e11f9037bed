// The diagnostic console's serial-port calls, served by the kernel port's host
// console: every received byte waits in "UART QC", output goes to standard
// output. These stand where the serial layer's console back end will be; they
// behave as it is meant to (no receive callbacks on the console: the monitor
// notices console input by polling).
#include "Board/TARNX/TARNXDIAGPORT.h"

#include <cstring>

#include "Platform/Kernel/KRNPORT.h"

namespace {

bool F_IsConsole(u32 port) { return (port & TARNXDIAGPORT_CONSOLE_FLAG) != 0; }

}  // namespace

u16 TARNXDIAGPORT_Open(u32 port, u32, s32, u32, u32) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    return 0;
}

u16 TARNXDIAGPORT_Close(u32 port) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    return 0;
}

u16 TARNXDIAGPORT_PutChar(u32 port, char c) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    KRN_ConsoleWrite(&c, 1);
    return 0;
}

u16 TARNXDIAGPORT_PutString(u32 port, const char* text) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    if (text != nullptr) KRN_ConsoleWrite(text, std::strlen(text));
    return 0;
}

u16 TARNXDIAGPORT_Write(u32 port, const void* buffer, u32 length, u32* written) {
    if (written != nullptr) *written = 0;
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    if (buffer != nullptr && length > 0) KRN_ConsoleWrite(static_cast<const CHAR*>(buffer), length);
    if (written != nullptr) *written = length;
    return 0;
}

u16 TARNXDIAGPORT_GetChar(u32 port, char* c) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    NU_QUEUE* queue = KRN_ConsoleInputQueue();
    if (queue == nullptr) return TARNXDIAGPORT_NOTHING_WAITING;
    UNSIGNED word = 0;
    UNSIGNED actual = 0;
    if (NU_Receive_From_Queue(queue, &word, 1, &actual, NU_NO_SUSPEND) != NU_SUCCESS) {
        // Keys still waiting behind a full queue come on now.
        if (KRN_ConsoleInputBuffered() == 0) return TARNXDIAGPORT_NOTHING_WAITING;
        KRN_ConsoleInputRefill();
        if (NU_Receive_From_Queue(queue, &word, 1, &actual, NU_NO_SUSPEND) != NU_SUCCESS)
            return TARNXDIAGPORT_NOTHING_WAITING;
    }
    KRN_ConsoleInputRefill();
    if (c != nullptr) *c = static_cast<char>(word & 0xFF);
    return 0;
}

u16 TARNXDIAGPORT_RxCount(u32 port, u32* count) {
    if (count != nullptr) *count = 0;
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    NU_QUEUE* queue = KRN_ConsoleInputQueue();
    if (queue == nullptr) return 0;
    CHAR name[NU_MAX_NAME + 1];
    VOID* start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
    OPTION type = 0, suspend = 0;
    NU_TASK* first = nullptr;
    if (NU_Queue_Information(queue, name, &start, &size, &available, &messages, &type, &message_size, &suspend,
                             &waiting, &first) != NU_SUCCESS)
        return 0;
    if (count != nullptr) *count = static_cast<u32>(messages + KRN_ConsoleInputBuffered());
    return 0;
}

u16 TARNXDIAGPORT_RxFlush(u32 port) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    char c;
    while (TARNXDIAGPORT_GetChar(port, &c) == 0) {
    }
    return 0;
}

u16 TARNXDIAGPORT_CallbackRegister(u32 port, u16 type, u32, void*, void*, TARNXDIAGPORT_Callback) {
    if (!F_IsConsole(port)) return TARNXDIAGPORT_INVALID_PORT;
    if (type < 1 || type > 6) return TARNXDIAGPORT_ILLEGAL_OPTION;
    return 0;
}
