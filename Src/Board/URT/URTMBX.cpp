// The board microcontroller's two serial ports (0 and 1), reached through the
// board mailbox: characters go out as UART data requests, arrive as
// unsolicited UART data messages handled in the mailbox's HISR.
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Board/URT/URTPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Serves two ports from one table of port records, F_Ports. Output from URTMBX_Write and F_Put
// meets in F_Send, which cuts it into parts and retries refused ones. Input enters at
// F_ReceiveHook, which hands each character to a registered callback or stores it in the port's
// ring for URTMBX_GetChar and URTMBX_Read. A port has to be opened first: URTMBX_Open installs the
// hook, creates the ring and sets the open flag that the hook and URTMBX_Write test.
constexpr u32 F_PORTS = URT_MAILBOX_PORT_COUNT;
constexpr u32 F_SEND_MAX = 1024;
constexpr u32 F_SEND_TRIES = 3;  // each refusal may be the mailbox's own 5 s time-out

// Port number and index are the same. A null rx.buffer means that the port has no ring yet;
// URTMBX_Open allocates one then.
URT_PortRecord F_Ports[F_PORTS];

int F_Index(u32 port) { return port < F_PORTS ? static_cast<int>(port) : -1; }

// One hook serves both ports, so the message's port number picks the record. Data for an unknown
// or closed port is dropped uncounted.
void F_ReceiveHook(u16 port, u16 count, const u8* data) {
    const int index = F_Index(port);
    if (index < 0) return;
    URT_PortRecord* r = &F_Ports[index];
    if (!(r->flags & URT_F_OPEN)) return;
    ++r->stats.counter[URT_STAT_RX_INTS];
    u32 handled = 0;
    for (u32 i = 0; i < count; ++i) {
        // Tested afresh for each character: if the callback cancels itself, the rest of the
        // message goes to the ring.
        if ((r->flags & URT_F_RX_CHAR) && r->rx_char != nullptr) {
            r->rx_char(r->rx_char_user, data[i]);
        } else if (!URT_RingPut(&r->rx, data[i])) {
            ++r->stats.counter[URT_STAT_RX_OVERFLOWS];
            // A refused character counts as an overflow alone. Of 10 characters with ring room for
            // 4, handled ends at 4 and the overflow counter grows by 6.
            continue;
        }
        ++r->stats.counter[URT_STAT_RX_CHARS];
        ++handled;
    }
    URT_Countdown(&r->rx_count, handled);
}

u16 F_Send(URT_PortRecord* r, u32 port, const u8* bytes, u32 length) {
    u32 done = 0;
    while (done < length) {
        // A write of 2500 bytes goes out as 1024, 1024 and 452.
        const u32 part = length - done > F_SEND_MAX ? F_SEND_MAX : length - done;
        u32 tries = 0;
        while (TARNXMBOX_UartDataSend(static_cast<u16>(port), part, bytes + done) != TARNXMBOX_OK) {
            ++r->stats.counter[URT_STAT_TX_OVERFLOWS];
            // Without a current task there is nothing to put to sleep, so the first refusal ends
            // the send. A task sleeps one tick after the first and second refusal and gives up at
            // the third; parts already accepted stay sent.
            if (++tries >= F_SEND_TRIES || NU_Current_Task_Pointer() == nullptr) return URT_ERR_PIPE;
            NU_Sleep(1);
        }
        done += part;
        r->stats.counter[URT_STAT_TX_CHARS] += part;
        URT_Countdown(&r->tx_count, part);
    }
    return 0;
}

void F_Put(u32 port, u32 character) {
    const int index = F_Index(port);
    if (index < 0) return;
    URT_PortRecord* r = &F_Ports[index];
    // A value of 256 or more is no character but the pull routine's sign that it has nothing to
    // send; the idle flag it sets ends the loop below.
    if (character >= 256) {
        r->flags |= URT_F_TX_IDLE;
        return;
    }
    r->flags &= ~URT_F_TX_IDLE;
    const u8 c = static_cast<u8>(character);
    F_Send(r, port, &c, 1);
    // A mailbox send is done when it returns: with no transmit interrupt to
    // come, the pull routine is asked for the next characters here, until it
    // has nothing more (the puts it makes meanwhile only send).
    static bool pulling[F_PORTS] = {};
    // The pull routine sends by calling F_Put again. Without the pulling flag each of those puts
    // would start a loop of its own and the calls would nest.
    if ((r->flags & URT_F_TX_PULL) && r->tx_pull != nullptr && !pulling[index]) {
        pulling[index] = true;
        while (!(r->flags & URT_F_TX_IDLE) && (r->flags & URT_F_OPEN)) r->tx_pull(r->tx_pull_user);
        pulling[index] = false;
    }
}

}  // namespace

URT_PutRoutine URTMBX_PutRoutineGet(void) { return F_Put; }

u16 URTMBX_Open(u32 port, u32 baud, s32, u32, u32 rx_size) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    TARNXMBOX_UartReceiveHookSet(F_ReceiveHook);
    // An open that finds a ring keeps it, with its size and waiting characters, and rx_size is not
    // used.
    if (r->rx.buffer == nullptr) {
        void* rx = nullptr;
        if (UTL_BufferAlloc(&rx, rx_size, NU_NO_SUSPEND) != 0 || rx == nullptr) return URT_ERR_PIPE;
        r->rx = URT_Ring{static_cast<u8*>(rx), 0, 0, 0, rx_size};
    }
    ++r->stats.counter[URT_STAT_OPENS];
    // Set after the ring exists, because the hook drops data until it sees the open flag and may
    // store into the ring from then on.
    r->flags |= URT_F_OPEN | URT_F_TX_IDLE;
    r->baud = baud;
    const u8 p = static_cast<u8>(port);
    if (TARNXMBOX_UartControl(p, 0, 8, 0, baud) != TARNXMBOX_OK) return URT_ERR_PIPE;
    if (TARNXMBOX_UartControl(p, 1, 0, 0, 32) != TARNXMBOX_OK) return URT_ERR_PIPE;
    if (TARNXMBOX_UartControl(p, 2, 0, 0, 50) != TARNXMBOX_OK) return URT_ERR_PIPE;
    return 0;
}

u16 URTMBX_Close(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
    if (r->rx.buffer != nullptr) UTL_BufferFree(r->rx.buffer);
    r->rx = URT_Ring{};
    TARNXMBOX_UartControl(static_cast<u8>(port), 6, 0, 0, 0);
    r->flags &= ~(URT_F_OPEN | URT_F_TX_IDLE);
    // The hook serves both ports: it stays while the other one is open.
    if (!(F_Ports[1 - index].flags & URT_F_OPEN)) TARNXMBOX_UartReceiveHookSet(nullptr);
    ++r->stats.counter[URT_STAT_CLOSES];
    return 0;
}

u16 URTMBX_Write(u32 port, const u8* bytes, u32 length, u32* written) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
    const u16 status = F_Send(r, port, bytes, length);
    // On failure *written is left as it was, even if some parts went out.
    if (status == 0) *written = length;
    return status;
}

u16 URTMBX_GetChar(u32 port, char* c) {
    const int index = F_Index(port);
    return index < 0 ? URT_ERR_INVALID_PORT : URT_RecordGetChar(&F_Ports[index], c);
}

u16 URTMBX_Read(u32 port, u8* buffer, u32 length, u32* read) {
    const int index = F_Index(port);
    return index < 0 ? URT_ERR_INVALID_PORT : URT_RecordRead(&F_Ports[index], buffer, length, read);
}

u16 URTMBX_RxCount(u32 port, u32* count) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    *count = F_Ports[index].rx.count;
    return 0;
}

u16 URTMBX_TxCount(u32 port, u32* count) {
    if (F_Index(port) < 0) return URT_ERR_INVALID_PORT;
    *count = 0;  // every write has gone to the board
    return 0;
}

u16 URTMBX_RxFlush(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_RingFlush(&F_Ports[index].rx);
    return 0;
}

u16 URTMBX_TxFlush(u32 port) { return F_Index(port) < 0 ? URT_ERR_INVALID_PORT : 0; }

u16 URTMBX_Break(u32, u16, u8*) { return URT_ERR_INVALID_PORT; }

u16 URTMBX_Handshake(u32, u32, u32, u16*) { return URT_ERR_INVALID_PORT; }

u16 URTMBX_CallbackSet(u32 port, u16 type, u32 count, void* context, void* user_value, URT_Callback routine) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    // For a pull callback, context points to where the caller wants the address of F_Put; it is
    // filled in before the routine is registered.
    if (type == URT_CB_TX_PULL && context != nullptr) *static_cast<URT_PutRoutine*>(context) = F_Put;
    return URT_RecordCallbackSet(&F_Ports[index], type, count, context, user_value, routine);
}

u16 URTMBX_StatisticsGet(u32 port, URT_Statistics* statistics) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    *statistics = F_Ports[index].stats;
    return 0;
}

u16 URTMBX_StatisticsClear(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    F_Ports[index].stats = URT_Statistics{};
    return 0;
}

u16 URTMBX_BaudSet(u32 port, u32 baud) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    F_Ports[index].baud = baud;
    return TARNXMBOX_UartControl(static_cast<u8>(port), 0, 8, 0, baud) == TARNXMBOX_OK ? 0 : URT_ERR_PIPE;
}

u16 URTMBX_BaudGet(u32 port, u32* baud) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    *baud = F_Ports[index].baud;
    return 0;
}
