// The controller board's four UARTs (ports 50-53): rings filled and drained by
// one interrupt service routine per port, registers reached through the
// register layer. Every wait on a status bit gives up after a time-out.
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Board/URT/URTPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr u32 F_PORTS = URT_BOARD_PORT_COUNT;
// Indexed by port minus 50, like F_INT_MASKS and F_Ports; F_Lisr searches it to get from a vector
// back to the port. The three must keep the same order.
const INT F_VECTORS[F_PORTS] = {33, 34, 35, 47};
const u32 F_INT_MASKS[F_PORTS] = {0x1u, 0x2u, 0x4u, 0x4000u};
constexpr u32 F_CLOCK = 100000000u;
// Low half of the control register at open; the baud divisor takes the upper 16 bits. Bit 0 is the
// one URTBRD_Write tests before it waits, and bits 13 and 14, which F_Service looks at for breaks,
// are clear.
constexpr u32 F_CONTROL_LOW = 0x0F03u;
constexpr u32 F_CONTROL_BREAK = 0x8u;
constexpr u32 F_PORT53_GATE = 0x3Cu;        // board control bits 2-5
constexpr u32 F_PORT53_TX_OFF = 0x201u;     // board control bits 9 and 0
constexpr u32 F_PASS_MAX = 16;              // characters per service pass
constexpr u32 F_SERVICE_LOOPS = 64;         // passes per interrupt at most
constexpr u32 F_SPIN_READS = 64;            // reads before a status wait sleeps
constexpr u32 F_WAIT_TICKS = 20;            // status waits give up after 1 s
// Both limits count ticks of 50 ms: 20 are 1 s, 40 are 2 s.
constexpr u32 F_TX_STALL_TICKS = 40;        // a full ring that does not drain for 2 s

// Shared between the calls and the interrupt service. The ring buffers belong to the record from
// open to close; callbacks and statistics outlast a close.
URT_PortRecord F_Ports[F_PORTS];

// Ports 54-99 are routed to this back end as well; they end here with -1, which the callers turn
// into 36200.
int F_Index(u32 port) {
    if (port < URT_BOARD_FIRST || port >= URT_BOARD_FIRST + F_PORTS) return -1;
    return static_cast<int>(port - URT_BOARD_FIRST);
}

volatile u32* F_Reg(int index, u32 offset) { return URTSIM_RegisterGet(URT_BOARD_FIRST + index, offset); }
u32 F_Read(int index, u32 offset) { return LCA_RegRead32(F_Reg(index, offset)); }
void F_Write(int index, u32 offset, u32 value) { LCA_RegWrite32(F_Reg(index, offset), value); }

// The register holds the divisor less one, rounded down. 9600 baud: 100000000 / 153600 is 651, so
// the field is 650. 115200 baud: 54, so 53, which really runs at 115740. Rates too high for the
// clock get 0, the fastest setting, and a baud of 0 counts as 1.
u32 F_Divisor(u32 baud) {
    if (baud == 0) baud = 1;
    const u32 per = 16u * baud;
    const u32 field = F_CLOCK / per;
    return field == 0 ? 0 : field - 1;
}

// Only port 53 has this switch: its transmitter is off while either of the two board control bits
// is set.
bool F_Port53Off(int index) {
    if (index != 3) return false;
    return (LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_CONTROL)) & F_PORT53_TX_OFF) != 0;
}

// Waits until the status test holds: a few quick reads, then one tick at a
// time (tasks only; elsewhere the quick reads are all there is).
template <typename Test>
bool F_WaitFor(Test test) {
    for (u32 tick = 0;; ++tick) {
        for (u32 i = 0; i < F_SPIN_READS; ++i)
            if (test()) return true;
        // Tested after the reads, so the status gets one more look after the last sleep: at most
        // 21 rounds of 64 reads with 20 sleeps between them.
        if (tick >= F_WAIT_TICKS || NU_Current_Task_Pointer() == nullptr) return false;
        NU_Sleep(1);
    }
}

void F_FreeRings(URT_PortRecord* r, u16* status) {
    for (URT_Ring* ring : {&r->rx, &r->tx}) {
        // The ring is cleared even when the free fails, so a buffer cannot be given back twice. A
        // failure is reported only where the caller passes a status; the failing open has its own.
        if (ring->buffer != nullptr && UTL_BufferFree(ring->buffer) != 0 && status != nullptr) *status = URT_ERR_PIPE;
        *ring = URT_Ring{};
    }
}

// One character straight to the data register.
void F_Send(int index, URT_PortRecord* r, u8 c) {
    F_Write(index, URTSIM_REG_DATA, c);
    ++r->stats.counter[URT_STAT_TX_CHARS];
    // From here on the ready interrupt fetches the next character, so writers leave theirs in the
    // ring.
    r->flags &= ~URT_F_TX_IDLE;
}

// Runs in interrupt context and works through line, receive and transmit in that order, then reads
// the status again for what came up meanwhile. The callbacks are called from here, so they must
// not wait.
void F_Service(int index) {
    URT_PortRecord* r = &F_Ports[index];
    const u32 control = F_Read(index, URTSIM_REG_CONTROL);
    u32 status = F_Read(index, URTSIM_REG_STATUS);
    // The limit on passes keeps a status bit that will not clear from holding the processor in the
    // interrupt.
    for (u32 loop = 0; loop < F_SERVICE_LOOPS &&
                       (status & (URTSIM_ST_TX_READY | URTSIM_ST_RX_DATA | URTSIM_ST_LINE)) != 0;
         ++loop) {
        bool line_event = false;
        if (status & URTSIM_ST_LINE) {
            ++r->stats.counter[URT_STAT_ERROR_INTS];
            // Writing the bit back acknowledges it. The line bit is only counted here; the type 4
            // routine is called for a break word found in the FIFO below.
            F_Write(index, URTSIM_REG_STATUS, URTSIM_ST_LINE);
        }
        if (status & URTSIM_ST_RX_DATA) {
            ++r->stats.counter[URT_STAT_RX_INTS];
            u32 handled = 0;
            u32 to_routine = 0;
            // Ends at the empty mark, or after 64 reads if the FIFO never shows one.
            for (u32 reads = 0; reads < URTSIM_FIFO_SIZE * 4; ++reads) {
                // A type 5 routine gets at most 16 characters per pass; the rest stay in the FIFO.
                if ((r->flags & URT_F_RX_CHAR) && to_routine >= F_PASS_MAX) break;
                const u32 word = F_Read(index, URTSIM_REG_DATA);
                if (word & URTSIM_DATA_EMPTY) break;
                const bool modes = (control & 0x6000u) != 0;
                // A break is the break bit with character 0, and with either mode bit set in the
                // control register bit 0x200 is needed too. So 0x800 is a break in the plain mode,
                // while 0x841 carries a character and counts as an ordinary receive error.
                if ((word & URTSIM_DATA_BREAK) && (word & 0xFFu) == 0 && (!modes || (word & 0x200u))) {
                    r->flags |= URT_F_BREAK_RECEIVED;
                    ++r->stats.counter[URT_STAT_RX_ERRORS];
                    line_event = true;
                } else if (word & URTSIM_DATA_ERRORS) {
                    ++r->stats.counter[URT_STAT_RX_ERRORS];
                } else {
                    const u8 c = static_cast<u8>(word & 0xFFu);
                    if ((r->flags & URT_F_RX_CHAR) && r->rx_char != nullptr) {
                        r->rx_char(r->rx_char_user, c);
                        ++to_routine;
                    } else if (!URT_RingPut(&r->rx, c)) {
                        ++r->stats.counter[URT_STAT_RX_OVERFLOWS];
                        // The new character is lost and the ring keeps the older ones. Skipping
                        // the lines below leaves it out of the received count and the callback
                        // countdown.
                        continue;
                    }
                    ++r->stats.counter[URT_STAT_RX_CHARS];
                    ++handled;
                }
            }
            URT_Countdown(&r->rx_count, handled);
            F_Write(index, URTSIM_REG_STATUS, URTSIM_ST_RX_DATA);
        }
        if (line_event && (r->flags & URT_F_LINE_EVENT) && r->line_event.routine != nullptr)
            r->line_event.routine(r->line_event.context, r->line_event.user_value);
        if (status & URTSIM_ST_TX_READY) {
            ++r->stats.counter[URT_STAT_TX_INTS];
            // Acknowledged first: a character that finishes while this pass
            // sends raises it again.
            F_Write(index, URTSIM_REG_STATUS, URTSIM_ST_TX_READY);
            if ((r->flags & URT_F_TX_PULL) && r->tx_pull != nullptr) {
                // Each call of the pull routine is expected to put one character through F_Put. A
                // value of 256 or more sets the idle flag there, which ends this loop; otherwise
                // it stops after 16 calls.
                r->flags &= ~URT_F_TX_IDLE;
                for (u32 i = 0; i < F_PASS_MAX && !(r->flags & URT_F_TX_IDLE); ++i) r->tx_pull(r->tx_pull_user);
            } else {
                u32 sent = 0;
                u8 c;
                while (sent < F_PASS_MAX && r->tx.count > 0) {
                    // Tested before the character is taken, so it stays in the ring while port 53
                    // is switched off.
                    if (F_Port53Off(index)) {
                        ++r->stats.counter[URT_STAT_TX_OVERFLOWS];
                        break;
                    }
                    URT_RingGet(&r->tx, &c);
                    F_Send(index, r, c);
                    ++sent;
                }
                // Nothing was sent, so no further ready interrupt will come by itself; the flag
                // tells URTBRD_Write to send the next character directly.
                if (sent == 0) r->flags |= URT_F_TX_IDLE;
                URT_Countdown(&r->tx_count, sent);
            }
        }
        status = F_Read(index, URTSIM_REG_STATUS);
    }
}

// One routine serves all four vectors. An interrupt of a port that is not open is ignored, since
// its rings have no buffers.
VOID F_Lisr(INT vector) {
    for (u32 i = 0; i < F_PORTS; ++i)
        if (F_VECTORS[i] == vector) {
            if (F_Ports[i].flags & URT_F_OPEN) F_Service(static_cast<int>(i));
            return;
        }
}

// The put routine handed to type 6 callers. It goes straight to the data register and past the
// ring; being shared by the four UARTs, it needs the port number each time.
void F_Put(u32 port, u32 character) {
    const int index = F_Index(port);
    if (index < 0) return;
    URT_PortRecord* r = &F_Ports[index];
    if (character >= 256) {
        r->flags |= URT_F_TX_IDLE;
        return;
    }
    if (!(r->flags & URT_F_OPEN) || F_Port53Off(index)) return;
    F_Send(index, r, static_cast<u8>(character));
}

}  // namespace

void URTBRD_Initialize(void) {
    // Cleared before the simulator starts, because its thread can raise the vectors.
    for (URT_PortRecord& r : F_Ports) r = URT_PortRecord{};
    URTSIM_Start();
}

URT_PutRoutine URTBRD_PutRoutineGet(void) { return F_Put; }

// The transmit mode is ignored: these ports always transmit by interrupt.
u16 URTBRD_Open(u32 port, u32 baud, s32, u32 tx_size, u32 rx_size) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    NU_LISR old = nullptr;
    NU_Register_LISR(F_VECTORS[index], F_Lisr, &old);
    // Opening a port that is already open keeps its rings with their contents and ignores the new
    // sizes; only the baud rate and the register setting are renewed.
    if (r->rx.buffer == nullptr && r->tx.buffer == nullptr) {
        void* rx = nullptr;
        void* tx = nullptr;
        if (UTL_BufferAlloc(&rx, rx_size, NU_NO_SUSPEND) != 0 || rx == nullptr) return URT_ERR_PIPE;
        if (UTL_BufferAlloc(&tx, tx_size, NU_NO_SUSPEND) != 0 || tx == nullptr) {
            UTL_BufferFree(rx);
            return URT_ERR_PIPE;
        }
        r->rx = URT_Ring{static_cast<u8*>(rx), 0, 0, 0, rx_size};
        r->tx = URT_Ring{static_cast<u8*>(tx), 0, 0, 0, tx_size};
    }
    ++r->stats.counter[URT_STAT_OPENS];
    // A fresh transmitter is idle, so the first write must start it.
    r->flags |= URT_F_OPEN | URT_F_TX_IDLE;
    r->baud = baud;
    // For 9600 baud this is 650 in the upper half, giving 0x028A0F03.
    F_Write(index, URTSIM_REG_CONTROL, (F_Divisor(baud) << 16) | F_CONTROL_LOW);
    // Whatever waits in the receive FIFO is read away; a UART whose FIFO never
    // empties is not there to use.
    if (!F_WaitFor([index] { return (F_Read(index, URTSIM_REG_DATA) & URTSIM_DATA_EMPTY) != 0; })) {
        // Undoes the open: UART off, rings freed, flags cleared. The open stays counted.
        F_Write(index, URTSIM_REG_CONTROL, 0);
        F_FreeRings(r, nullptr);
        r->flags &= ~(URT_F_OPEN | URT_F_TX_IDLE);
        return URT_ERR_DISABLED;
    }
    // The waiting characters are gone, so their status bit goes too before the interrupt is let
    // through.
    F_Write(index, URTSIM_REG_STATUS, URTSIM_ST_RX_DATA);
    TARNX_InterruptEnable(F_INT_MASKS[index]);
    if (index == 3) TARNX_ControlRegisterModify(~F_PORT53_GATE, 0);
    return 0;
}

u16 URTBRD_Close(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
    u16 status = 0;
    // What is still queued leaves first, for a while at most.
    for (u32 tick = 0; tick < F_WAIT_TICKS && NU_Current_Task_Pointer() != nullptr; ++tick) {
        // An empty ring is not enough: characters may still be in the transmit FIFO, and switching
        // the UART off would cut them short.
        if (r->tx.count == 0 && (F_Read(index, URTSIM_REG_STATUS) & URTSIM_ST_TX_EMPTY) != 0) break;
        NU_Sleep(1);
    }
    // The interrupt goes off before the rings are freed, so the service does not work on released
    // buffers.
    TARNX_InterruptDisable(F_INT_MASKS[index]);
    F_Write(index, URTSIM_REG_CONTROL, 0);
    // Characters still queued after the wait are dropped with the ring. A failed free makes the
    // answer 36202, but the port is closed all the same.
    F_FreeRings(r, &status);
    ++r->stats.counter[URT_STAT_CLOSES];
    r->flags &= ~(URT_F_OPEN | URT_F_TX_IDLE);
    if (index == 3) TARNX_ControlRegisterModify(0xFFu, F_PORT53_GATE);
    return status;
}

// Each character goes into the ring first, so order is kept even when the transmitter is idle and
// the oldest one is sent on directly. *written counts what was accepted and stays valid when an
// error ends the call early.
u16 URTBRD_Write(u32 port, const u8* bytes, u32 length, u32* written) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
    // Any kernel call below lets the interrupt service run and move the ring.
    const bool in_task = NU_Current_Task_Pointer() != nullptr;
    for (u32 i = 0; i < length; ++i) {
        // Answers 0 with the rest unsent; *written tells how far it got.
        if (F_Port53Off(index)) return 0;
        u32 stalled = 0;
        u32 last_count = r->tx.count;
        while (r->tx.count >= r->tx.size) {
            ++r->stats.counter[URT_STAT_TX_OVERFLOWS];
            // Waiting makes sense only if the UART is enabled and the caller is a task that can
            // sleep; otherwise a full ring is answered at once.
            if ((F_Read(index, URTSIM_REG_CONTROL) & 0x1u) == 0 || !in_task) return URT_ERR_PIPE;
            // An idle transmitter with a full ring lost its interrupt: restart it.
            u8 c;
            if ((r->flags & URT_F_TX_IDLE) && URT_RingGet(&r->tx, &c)) {
                F_Send(index, r, c);
                URT_Countdown(&r->tx_count, 1);
                continue;
            }
            NU_Sleep(1);
            // Any progress restarts the time-out, so a long write at a low rate goes on as long as
            // the ring drains. Only 40 ticks in a row without a character leaving give 36204.
            if (r->tx.count < last_count) {
                stalled = 0;
                last_count = r->tx.count;
            } else if (++stalled >= F_TX_STALL_TICKS) {
                return URT_ERR_DISABLED;
            }
            // Another task may have closed the port during the sleep, and its ring is then gone.
            if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
        }
        URT_RingPut(&r->tx, bytes[i]);
        ++*written;
        u8 c;
        // Starts an idle transmitter with the oldest character. Writing "ABC" to an idle port
        // sends A here, which clears the flag, and leaves B and C for the ready interrupt.
        if ((r->flags & URT_F_TX_IDLE) && URT_RingGet(&r->tx, &c)) {
            F_Send(index, r, c);
            URT_Countdown(&r->tx_count, 1);
        }
    }
    return 0;
}

u16 URTBRD_GetChar(u32 port, char* c) {
    const int index = F_Index(port);
    return index < 0 ? URT_ERR_INVALID_PORT : URT_RecordGetChar(&F_Ports[index], c);
}

u16 URTBRD_Read(u32 port, u8* buffer, u32 length, u32* read) {
    const int index = F_Index(port);
    return index < 0 ? URT_ERR_INVALID_PORT : URT_RecordRead(&F_Ports[index], buffer, length, read);
}

u16 URTBRD_RxCount(u32 port, u32* count) {
    const int index = F_Index(port);
    // No open check: closing clears the ring record, so a closed port simply counts 0.
    if (index < 0) return URT_ERR_INVALID_PORT;
    *count = F_Ports[index].rx.count;
    return 0;
}

u16 URTBRD_TxCount(u32 port, u32* count) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    *count = F_Ports[index].tx.count;
    return 0;
}

u16 URTBRD_RxFlush(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_RingFlush(&F_Ports[index].rx);
    return 0;
}

u16 URTBRD_TxFlush(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    // Drops only what is in the ring; characters already handed to the UART still go out.
    URT_RingFlush(&F_Ports[index].tx);
    return 0;
}

u16 URTBRD_Break(u32 port, u16 operation, u8* received) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URT_PortRecord* r = &F_Ports[index];
    switch (operation) {
        case URT_BREAK_SET: {
            if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
            // The break starts once the last character has left.
            if (!F_WaitFor([index] { return (F_Read(index, URTSIM_REG_STATUS) & URTSIM_ST_TX_EMPTY) != 0; }))
                return URT_ERR_DISABLED;
            // Only the break bit changes; the divisor in the upper half and the enable bits are
            // written back as read.
            F_Write(index, URTSIM_REG_CONTROL, F_Read(index, URTSIM_REG_CONTROL) | F_CONTROL_BREAK);
            return 0;
        }
        case URT_BREAK_CLEAR:
            if (!(r->flags & URT_F_OPEN)) return URT_ERR_NOT_OPEN;
            F_Write(index, URTSIM_REG_CONTROL, F_Read(index, URTSIM_REG_CONTROL) & ~F_CONTROL_BREAK);
            return 0;
        case URT_BREAK_READ_CLEAR:
            // F_Service sets the flag and only this read clears it, so several breaks between two
            // reads show as one.
            if (received != nullptr) *received = (r->flags & URT_F_BREAK_RECEIVED) ? 1 : 0;
            r->flags &= ~URT_F_BREAK_RECEIVED;
            return 0;
        default: return URT_ERR_OPTION;
    }
}

// The board UARTs have no handshake lines here, so valid ports answer 36200 as well.
u16 URTBRD_Handshake(u32, u32, u32, u16*) { return URT_ERR_INVALID_PORT; }

u16 URTBRD_CallbackSet(u32 port, u16 type, u32 count, void* context, void* user_value, URT_Callback routine) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    // Handed back for a null routine too, as this comes before the record is changed.
    if (type == URT_CB_TX_PULL && context != nullptr) *static_cast<URT_PutRoutine*>(context) = F_Put;
    return URT_RecordCallbackSet(&F_Ports[index], type, count, context, user_value, routine);
}

u16 URTBRD_StatisticsGet(u32 port, URT_Statistics* statistics) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    *statistics = F_Ports[index].stats;
    return 0;
}

u16 URTBRD_StatisticsClear(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    F_Ports[index].stats = URT_Statistics{};
    return 0;
}

u16 URTBRD_BaudSet(u32 port, u32 baud) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    const u32 control = F_Read(index, URTSIM_REG_CONTROL);
    // Keeps the low half, so an enabled UART stays enabled and a break in progress goes on. On a
    // closed port the rate lasts only until the next open, which writes its own.
    F_Write(index, URTSIM_REG_CONTROL, (control & 0xFFFFu) | (F_Divisor(baud) << 16));
    F_Ports[index].baud = baud;
    return 0;
}

u16 URTBRD_BaudGet(u32 port, u32* baud) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    // Worked out from the register and not from the stored baud, so it is the rate really in use:
    // 115200 reads back as 115740. A closed port has a control register of 0 and reads 6250000.
    const u32 field = F_Read(index, URTSIM_REG_CONTROL) >> 16;
    *baud = F_CLOCK / (16u * (field + 1u));
    return 0;
}
