// The UART layer's dispatcher: every call goes by its port number to the
// console, the microcontroller ports, the board UARTs or the host ports. Also
// the console back end, the rings and callback countdowns the back ends
// share, and the start-up.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Board/URT/URTPRIV.h"
#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

// The callback word holds every routine kind; each is cast back to its own
// type before it is called.
typedef void (*F_AnyRoutine)(void);
// Types 5 and 6 travel through URT_CallbackRegister as a plain URT_Callback and get their own type
// back in URT_RecordCallbackSet. A null routine stays null on the way, which is how a removal is
// recognised at the far end.
template <typename To, typename From>
To F_RoutineCast(From routine) {
    return reinterpret_cast<To>(reinterpret_cast<F_AnyRoutine>(routine));
}

// The switches below give F_HOST no case of its own: it lands in their default branch, and so
// would a kind added here without a case.
enum F_Kind { F_CONSOLE, F_MAILBOX, F_BOARD, F_HOST };

// Console counters: transmitted, received, opens, closes, the rest 0.
u32 F_ConsoleCounters[9];

// The entry with code 0 and no text closes the list, because ERR_ErrorListAdd is given no length;
// new codes go before it.
const ERR_ErrorListEntry F_Errors[] = {
    {URT_ERR_INVALID_PORT, "invalid serial port ID specified", ERR_CLASS_FATAL},
    {URT_ERR_NOT_OPEN, "serial port not opened yet", ERR_CLASS_FATAL},
    {URT_ERR_PIPE, "pipe access failed; pipe may be full (TX) or empty (RX)", ERR_CLASS_FATAL},
    {URT_ERR_OPTION, "illegal option specified", ERR_CLASS_FATAL},
    {URT_ERR_DISABLED, "UART disabled", ERR_CLASS_FATAL},
    {URT_ERR_DEVICE, "serial device could not be opened", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"URT", URT_SUBSYSTEM_ID, "15-Sep-2003 Uart Subsystem", 1, 29, 0};

// Only picks the back end; whether the port exists is for that back end to say. Port 51 gives
// F_BOARD with number 51 (the full port number, not an index), 54 also gives F_BOARD and is
// refused there, and 0x8064 is the console although its remaining number is 100.
F_Kind F_Route(URT_PortNumber port, u32* number) {
    *number = port & ~URT_CONSOLE_FLAG;
    if (port & URT_CONSOLE_FLAG) return F_CONSOLE;
    if (*number < URT_BOARD_FIRST) return F_MAILBOX;
    if (*number < URT_HOST_FIRST) return F_BOARD;
    return F_HOST;
}

void F_ConsoleOut(const u8* bytes, u32 length) {
    // Also covers URT_Write with a null buffer, which arrives here with length 0.
    if (length == 0) return;
    KRN_ConsoleWrite(reinterpret_cast<const CHAR*>(bytes), length);
    F_ConsoleCounters[URT_STAT_TX_CHARS] += length;
}

// Never waits. Keys come as one-word messages whose low byte is the character; those that found
// the queue full sit in a second buffer, so an empty queue is refilled from it once before the
// answer is 36202.
u16 F_ConsoleGetChar(char* c) {
    NU_QUEUE* queue = KRN_ConsoleInputQueue();
    if (queue == nullptr) return URT_ERR_PIPE;
    UNSIGNED word = 0;
    UNSIGNED actual = 0;
    if (NU_Receive_From_Queue(queue, &word, 1, &actual, NU_NO_SUSPEND) != NU_SUCCESS) {
        // Keys still waiting behind a full queue come on now.
        if (KRN_ConsoleInputBuffered() == 0) return URT_ERR_PIPE;
        KRN_ConsoleInputRefill();
        if (NU_Receive_From_Queue(queue, &word, 1, &actual, NU_NO_SUSPEND) != NU_SUCCESS) return URT_ERR_PIPE;
    }
    // The receive freed a place in the queue, so a key held back can move up now.
    KRN_ConsoleInputRefill();
    // A null c still takes the key and counts it.
    if (c != nullptr) *c = static_cast<char>(word & 0xFFu);
    ++F_ConsoleCounters[URT_STAT_RX_CHARS];
    return 0;
}

u32 F_ConsoleWaiting() {
    NU_QUEUE* queue = KRN_ConsoleInputQueue();
    if (queue == nullptr) return 0;
    UNSIGNED messages = 0;
    if (!KRN_QueueMessages(queue, &messages)) return 0;
    // Keys in the queue and keys held back behind it both count: 3 queued and 2 buffered give 5.
    return static_cast<u32>(messages + KRN_ConsoleInputBuffered());
}

// Put routine for a console that has no pull routine to serve: writes at once.
void F_ConsolePut(u32, u32 character) {
    // 256 and above means "nothing more to send" to a put routine. The console has no transmitter
    // to idle, so the value is dropped.
    if (character >= 256) return;
    const u8 c = static_cast<u8>(character);
    F_ConsoleOut(&c, 1);
}

}  // namespace

// ---- Shared helpers --------------------------------------------------------------------------

bool URT_RingPut(URT_Ring* ring, u8 c) {
    // The count tells a full ring from an empty one, since the read and write positions are equal
    // in both. A full ring refuses the new character instead of overwriting the oldest. The test
    // also stops a ring without a buffer or with size 0 before the modulo below.
    if (ring->buffer == nullptr || ring->count >= ring->size) return false;
    ring->buffer[ring->write] = c;
    // Wraps at the end: in a ring of 1024, position 1023 is followed by 0.
    ring->write = (ring->write + 1) % ring->size;
    ++ring->count;
    return true;
}

// Hands out the oldest character. On false *c is left as it was, so callers must test the result
// before using it.
bool URT_RingGet(URT_Ring* ring, u8* c) {
    if (ring->buffer == nullptr || ring->count == 0) return false;
    *c = ring->buffer[ring->read];
    ring->read = (ring->read + 1) % ring->size;
    --ring->count;
    return true;
}

u16 URT_RecordGetChar(URT_PortRecord* r, char* c) {
    // Tested before the ring, so that a closed port answers 36201 and not the 36202 of an empty
    // one.
    if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
    u8 byte;
    if (!URT_RingGet(&r->rx, &byte)) return URT_ERR_PIPE;
    if (c != nullptr) *c = static_cast<char>(byte);
    return 0;
}

u16 URT_RecordRead(URT_PortRecord* r, u8* buffer, u32 length, u32* read) {
    if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
    // All or nothing: with 5 characters waiting and a length of 8, none is taken and *read keeps
    // the 0 that URT_Read put there. A length of 0 succeeds on an open port.
    if (r->rx.count < length) return URT_ERR_PIPE;
    for (u32 i = 0; i < length; ++i) URT_RingGet(&r->rx, &buffer[i]);
    *read = length;
    return 0;
}

// Drops the contents only; buffer and size stay, so the ring can be used again at once.
void URT_RingFlush(URT_Ring* ring) {
    ring->write = 0;
    ring->read = 0;
    ring->count = 0;
}

// Makes at most one call per pass, and what goes beyond the count is not carried over. With a
// count of 10 and passes of 4 characters it runs 10, 6, 2, then calls the routine and starts again
// at 10. A count of 0 calls the routine on each pass that handled something.
void URT_Countdown(URT_CallbackWords* words, u32 handled) {
    if (words->routine == nullptr || handled == 0) return;
    words->count = handled >= words->count ? 0 : words->count - handled;
    if (words->count != 0) return;
    // Reloaded before the call, so a routine that registers a new count from inside the callback
    // does not have it overwritten afterwards.
    words->count = words->reload;
    words->routine(words->context, words->user_value);
}

u16 URT_RecordCallbackSet(URT_PortRecord* r, u16 type, u32 count, void* context, void* user_value,
                          URT_Callback routine) {
    // The count goes in twice: as the running countdown and as the value URT_Countdown reloads.
    URT_CallbackWords words{count, count, context, user_value, routine};
    // All ones with a routine, 0 without. Each case clears its flag and sets it again only through
    // this mask, so a null routine removes the callback.
    const u32 on = routine != nullptr ? ~0u : 0u;
    switch (type) {
        case URT_CB_RX_COUNT:
            r->rx_count = words;
            r->flags = (r->flags & ~URT_F_RX_COUNT) | (URT_F_RX_COUNT & on);
            return 0;
        case URT_CB_TX_COUNT:
            r->tx_count = words;
            r->flags = (r->flags & ~URT_F_TX_COUNT) | (URT_F_TX_COUNT & on);
            return 0;
        case URT_CB_THIRD:
            r->third = words;
            r->flags = (r->flags & ~URT_F_THIRD) | (URT_F_THIRD & on);
            return 0;
        case URT_CB_LINE_EVENT:
            r->line_event = words;
            r->flags = (r->flags & ~URT_F_LINE_EVENT) | (URT_F_LINE_EVENT & on);
            return 0;
        // Types 5 and 6 keep the routine and the user value only; count and context are not
        // stored.
        case URT_CB_RX_CHAR:
            r->rx_char = F_RoutineCast<URT_RxCharRoutine>(routine);
            r->rx_char_user = user_value;
            r->flags = (r->flags & ~URT_F_RX_CHAR) | (URT_F_RX_CHAR & on);
            return 0;
        case URT_CB_TX_PULL:
            r->tx_pull = F_RoutineCast<URT_TxPullRoutine>(routine);
            r->tx_pull_user = user_value;
            r->flags = (r->flags & ~URT_F_TX_PULL) | (URT_F_TX_PULL & on);
            return 0;
        default: return URT_ERR_OPTION;
    }
}

// The diagnostic port as a plain number: 0x8032 becomes 50.
u32 URT_ConsolePortGet(void) { return TARNXDIAG_DiagPortGet() & ~URT_CONSOLE_FLAG; }

// ---- Start-up ----------------------------------------------------------------------------------

void URT_Initialize(void) {
    std::memset(F_ConsoleCounters, 0, sizeof F_ConsoleCounters);
    URTBRD_Initialize();
    URTNT_Initialize();
    ERR_ErrorListAdd(URT_SUBSYSTEM_ID, "URT", F_Errors);
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    // There is no status to return, so a failed registration goes to the boot error list and
    // start-up goes on.
    if (registered != 0) ERR_BootErrorAdd(registered);
}

void URT_LateInitialize(void) { URTMOP_Register(); }

// ---- Dispatcher ----------------------------------------------------------------------------------

#define URT_DISPATCH(call, console_branch, ...) \
    do {                                        \
        u32 number = 0;                         \
        switch (F_Route(port, &number)) {       \
            case F_CONSOLE: console_branch;     \
            case F_MAILBOX: return URTMBX_##call(number, ##__VA_ARGS__); \
            case F_BOARD: return URTBRD_##call(number, ##__VA_ARGS__);  \
            default: return URTNT_##call(number, ##__VA_ARGS__);        \
        }                                       \
    } while (0)

u16 URT_Open(URT_PortNumber port, u32 baud, s32 transmit_mode, u32 tx_size, u32 rx_size) {
    // Filled in before the dispatch, so the back ends are handed a real size.
    if (tx_size == 0) tx_size = URT_DEFAULT_BUFFER;
    if (rx_size == 0) rx_size = URT_DEFAULT_BUFFER;
    // The second argument of URT_DISPATCH is pasted in as the console case and must end in a
    // return, or control would run on into the mailbox case. A comma in it needs round parentheses
    // about it; braces do not protect it.
    URT_DISPATCH(Open, ++F_ConsoleCounters[URT_STAT_OPENS]; return 0, baud, transmit_mode, tx_size, rx_size);
}

// On the console, open and close only count: the console reads and writes above ask for no open
// port.
u16 URT_Close(URT_PortNumber port) { URT_DISPATCH(Close, ++F_ConsoleCounters[URT_STAT_CLOSES]; return 0); }

u16 URT_PutChar(URT_PortNumber port, char c) {
    const u8 byte = static_cast<u8>(c);
    // The back end counts through this pointer, so it needs a target even though the number is not
    // passed on.
    u32 written = 0;
    URT_DISPATCH(Write, F_ConsoleOut(&byte, 1); return 0, &byte, 1, &written);
}

u16 URT_PutString(URT_PortNumber port, const char* text) {
    // Answered before the port is looked at, so a null text succeeds on an invalid port too.
    if (text == nullptr) return 0;
    const u32 length = static_cast<u32>(std::strlen(text));
    u32 written = 0;
    URT_DISPATCH(Write, F_ConsoleOut(reinterpret_cast<const u8*>(text), length); return 0,
                 reinterpret_cast<const u8*>(text), length, &written);
}

u16 URT_Write(URT_PortNumber port, const void* buffer, u32 length, u32* written) {
    u32 local = 0;
    if (written == nullptr) written = &local;
    *written = 0;
    // A null buffer becomes an empty write that is still dispatched, so a bad or closed port is
    // reported as usual.
    if (buffer == nullptr) length = 0;
    const u8* bytes = static_cast<const u8*>(buffer);
    URT_DISPATCH(Write, F_ConsoleOut(bytes, length); *written = length; return 0, bytes, length, written);
}

u16 URT_GetChar(URT_PortNumber port, char* c) { URT_DISPATCH(GetChar, return F_ConsoleGetChar(c), c); }

u16 URT_Read(URT_PortNumber port, void* buffer, u32 length, u32* read) {
    u32 local = 0;
    if (read == nullptr) read = &local;
    *read = 0;
    if (buffer == nullptr) length = 0;
    u8* bytes = static_cast<u8*>(buffer);
    URT_DISPATCH(Read,
                 while (*read < length) {
                     // Stops at the first empty answer, and a short read still answers 0: 3 keys
                     // waiting and a length of 10 give *read = 3. A null buffer is not reached, as
                     // its length was set to 0.
                     char c;
                     if (F_ConsoleGetChar(&c) != 0) break;
                     bytes[(*read)++] = static_cast<u8>(c);
                 } return 0,
                 bytes, length, read);
}

u16 URT_RxCount(URT_PortNumber port, u32* count) {
    u32 local = 0;
    if (count == nullptr) count = &local;
    *count = 0;
    URT_DISPATCH(RxCount, *count = F_ConsoleWaiting(); return 0, count);
}

u16 URT_TxCount(URT_PortNumber port, u32* count) {
    u32 local = 0;
    if (count == nullptr) count = &local;
    *count = 0;
    // Console output is written at once and nothing is queued, so the 0 set above stands.
    URT_DISPATCH(TxCount, return 0, count);
}

u16 URT_RxFlush(URT_PortNumber port) {
    // The console is emptied by reading it, which also brings up the keys held back behind the
    // queue; the dropped keys count as received.
    URT_DISPATCH(RxFlush, {
        char c;
        while (F_ConsoleGetChar(&c) == 0) {
        }
        return 0;
    });
}

u16 URT_TxFlush(URT_PortNumber port) { URT_DISPATCH(TxFlush, return 0); }

u16 URT_Break(URT_PortNumber port, u16 operation, u8* received) {
    // Cleared first, so the caller finds a defined value on the console and after an error.
    if (received != nullptr) *received = 0;
    URT_DISPATCH(Break, return 0, operation, received);
}

u16 URT_HandshakeLines(URT_PortNumber port, u32 set_mask, u32 clear_mask, u16* state) {
    if (state != nullptr) *state = 0;
    URT_DISPATCH(Handshake, return 0, set_mask, clear_mask, state);
}

u16 URT_CallbackRegister(URT_PortNumber port, u16 type, u32 count, void* context, void* user_value,
                         URT_Callback routine) {
    // Comes before the routing, so a bad type answers 36203 whatever the port.
    if (type < URT_CB_RX_COUNT || type > URT_CB_TX_PULL) return URT_ERR_OPTION;
    // The console keeps no routine; a type 6 caller gets back a put routine that writes at once.
    URT_DISPATCH(CallbackSet,
                 if (type == URT_CB_TX_PULL && context != nullptr) *static_cast<URT_PutRoutine*>(context) =
                     F_ConsolePut;
                 return 0, type, count, context, user_value, routine);
}

u16 URT_RxCharRegister(URT_PortNumber port, URT_RxCharRoutine routine, void* user_value) {
    return URT_CallbackRegister(port, URT_CB_RX_CHAR, 0, nullptr, user_value, F_RoutineCast<URT_Callback>(routine));
}

u16 URT_TxPullRegister(URT_PortNumber port, URT_TxPullRoutine routine, void* user_value, URT_PutRoutine* put) {
    URT_PutRoutine local = nullptr;
    // The put routine comes back through the context argument, and a local takes it when the
    // caller wants none.
    return URT_CallbackRegister(port, URT_CB_TX_PULL, 0, put != nullptr ? put : &local, user_value,
                                F_RoutineCast<URT_Callback>(routine));
}

u16 URT_StatisticsGet(URT_PortNumber port, URT_Statistics* statistics) {
    if (statistics == nullptr) return URT_ERR_OPTION;
    // The console has 9 counters and the record 11, so the record is cleared first to give the
    // last two a value.
    URT_DISPATCH(StatisticsGet,
                 std::memset(statistics, 0, sizeof *statistics);
                 std::memcpy(statistics->counter, F_ConsoleCounters, sizeof F_ConsoleCounters); return 0,
                 statistics);
}

u16 URT_StatisticsClear(URT_PortNumber port) {
    URT_DISPATCH(StatisticsClear, std::memset(F_ConsoleCounters, 0, sizeof F_ConsoleCounters); return 0);
}

// No console branch: the number without bit 15 picks the back end.
u16 URT_Control(URT_PortNumber port, u32 baud) {
    u32 number = 0;
    // With bit 15 removed F_CONSOLE cannot come back, so the default branch is the host ports
    // alone; 0x8032 sets the rate of board UART 50.
    switch (F_Route(port & ~URT_CONSOLE_FLAG, &number)) {
        case F_MAILBOX: return URTMBX_BaudSet(number, baud);
        case F_BOARD: return URTBRD_BaudSet(number, baud);
        default: return URTNT_BaudSet(number, baud);
    }
}

u16 URT_BaudGet(URT_PortNumber port, u32* baud) {
    u32 local = 0;
    if (baud == nullptr) baud = &local;
    *baud = 0;
    u32 number = 0;
    switch (F_Route(port & ~URT_CONSOLE_FLAG, &number)) {
        case F_MAILBOX: return URTMBX_BaudGet(number, baud);
        case F_BOARD: return URTBRD_BaudGet(number, baud);
        default: return URTNT_BaudGet(number, baud);
    }
}
