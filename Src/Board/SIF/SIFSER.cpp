// The SCON interface over serial ports: one DF1 link per satellite serial
// port (BCC check), the port records, the HISR that takes the DF1 link's
// callbacks to task level, and register accesses that wait for the reply.
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/SIF/SIFPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include <cstdlib>
#include <new>

namespace {

// Carries register traffic with satellite boards over serial links, with one record per port in a
// linked list. A sender works in its own task: it takes the port's block semaphore, starts a frame
// on the DF1 link and sleeps until the transmission and, for a register access, the reply are
// signalled. In the other direction the link's callbacks store frames and status in the record and
// activate the HISR, which releases the semaphores and routes the frames. A port must be
// registered and then opened before it can be used.
const char F_File[] = "SIFSER";
constexpr u32 F_HISR_STACK = 500;

SIF_SerialPort* F_Find(u32 port) {
    for (SIF_SerialPort* p = SIF_G.ports; p != nullptr; p = p->next)
        if (p->port == port) return p;
    return nullptr;
}

SIF_SerialPort* F_FindByHandle(const DF1_Handle* handle) {
    for (SIF_SerialPort* p = SIF_G.ports; p != nullptr; p = p->next)
        if (&p->df1 == handle) return p;
    return nullptr;
}

// Compares addresses without touching the record, so a pointer that is not in the list can be
// refused before it is dereferenced.
bool F_Listed(const SIF_SerialPort* record) {
    for (SIF_SerialPort* p = SIF_G.ports; p != nullptr; p = p->next)
        if (p == record) return true;
    return false;
}

bool F_InTask() { return NU_Current_Task_Pointer() != nullptr && NU_Current_HISR_Pointer() == nullptr; }

// Takes tokens without waiting until none is left. A token left over from a timed-out wait would
// let the next wait end before its own event.
void F_Drain(NU_SEMAPHORE* semaphore) {
    while (NU_Obtain_Semaphore(semaphore, NU_NO_SUSPEND) == NU_SUCCESS) {
    }
}

// DF1 callbacks (serial interrupt context): note and hand to the HISR.
void F_FrameReceived(const u8* data, u16 length, DF1_Handle* handle) {
    SIF_SerialPort* p = F_FindByHandle(handle);
    if (p != nullptr) {
        if (p->rx_count < SIF_RX_FRAMES) {
            SIF_RxFrame& f = p->rx[p->rx_write];
            f.length = length > SIF_FRAME_MAX ? SIF_FRAME_MAX : length;
            std::memcpy(f.bytes, data, f.length);
            p->rx_write = static_cast<u8>((p->rx_write + 1) % SIF_RX_FRAMES);
            ++p->rx_count;
            p->events |= SIF_EVENT_RECEIVED;
        } else {
            ++SIF_G.serial_dropped;
        }
        NU_Activate_HISR(&SIF_G.hisr);
    }
    // Reached on each path, also for a dropped frame or an unknown handle; a frame that was kept
    // has been copied by now.
    DF1_ReceiveRelease(handle);
}

void F_TransmitDone(DF1_Handle* handle, u16 status) {
    SIF_SerialPort* p = F_FindByHandle(handle);
    if (p == nullptr) return;
    p->tx_status = status;
    p->events |= SIF_EVENT_TRANSMITTED;
    NU_Activate_HISR(&SIF_G.hisr);
}

// Splits a frame into its 4-byte id and the data behind it, so 12 bytes give 8 of data, and routes
// it by kind. It runs in the HISR: handlers must not suspend, and must copy what they keep,
// because frame.data points into the HISR's local copy.
void F_Dispatch(SIF_SerialPort* p, const SIF_RxFrame& f) {
    if (f.length < 4) {
        ++SIF_G.stats.tossed;
        return;
    }
    SCON_FrameId id = 0;
    std::memcpy(&id, f.bytes, 4);
    const u32 kind = SCON_FrameIdKind(id);
    SIF_Frame frame{SCON_FrameIdBoard(id), SCON_FrameIdRegister(id), static_cast<u16>(f.length - 4), f.bytes + 4, p};
    SIF_FrameHandler handler = nullptr;
    u16 code = 0;
    switch (kind) {
    case SCON_KIND_COMMAND:
        handler = SIF_G.serial_command_handler;
        code = 5;
        break;
    case SCON_KIND_UNSOLICITED:
        handler = SIF_G.serial_unsolicited_handler;
        code = 6;
        break;
    case SCON_KIND_WRITE:
    case SCON_KIND_READ:
        handler = SIF_G.request_handler;
        code = kind == SCON_KIND_WRITE ? 2 : 1;
        break;
    case SCON_KIND_ACK:
    case SCON_KIND_NAK: {
        SIF_Slot& s = p->reply;
        // Only the access that waits on this port takes a reply.
        if ((s.flags & SIF_SLOT_PENDING) == 0 || s.board != frame.board || s.reg != frame.reg) {
            ++SIF_G.stats.tossed;
            return;
        }
        const u16 n = frame.length > SCON_DATA_MAX ? SCON_DATA_MAX : frame.length;
        std::memcpy(s.data, frame.data, n);
        s.length = n;
        s.flags = static_cast<u16>((s.flags & ~SIF_SLOT_PENDING) | (kind == SCON_KIND_ACK ? SIF_SLOT_ACK : SIF_SLOT_NAK));
        NU_Release_Semaphore(&p->rx_done);
        return;
    }
    default:
        return;
    }
    if (handler != nullptr) handler(&frame, code);
    else ++SIF_G.stats.tossed;
}

// Sends one frame and waits until the link has it acknowledged (or gave it
// up). SIFSRBLK is held by the caller.
u16 F_FrameSend(SIF_SerialPort* p, SCON_FrameId id, u16 length, const void* data) {
    if (length > SCON_DATA_MAX) return SIF_ERR_FAILED;
    std::memcpy(p->tx_frame, &id, 4);
    if (length > 0 && data != nullptr) std::memcpy(p->tx_frame + 4, data, length);
    // The leftover token and the old event bit are cleared before the send starts; cleared later,
    // they could take the completion of this very frame with them.
    F_Drain(&p->tx_done);
    p->events &= ~SIF_EVENT_TRANSMITTED;
    p->tx_status = 0;
    if (DF1_FrameSend(&p->df1, static_cast<u16>(4 + length), p->tx_frame) != 0) {
        ++SIF_G.stats.transmit_failures;
        return SIF_ERR_FAILED;
    }
    if (NU_Obtain_Semaphore(&p->tx_done, SIF_MsToTicks(SIF_TX_DONE_MS)) != NU_SUCCESS) {
        ++SIF_G.stats.transmit_timeouts;
        return SIF_ERR_TIMEOUT;
    }
    if (p->tx_status != 0) {
        ++SIF_G.stats.transmit_failures;
        return SIF_ERR_FAILED;
    }
    return 0;
}

// Waits without limit while another task uses the port. Outside a task it refuses instead, so a
// handler running in the HISR cannot make register accesses itself.
u16 F_Obtain(SIF_SerialPort* p) {
    if (!F_InTask()) return SIF_ERR_REENTRY;
    return NU_Obtain_Semaphore(&p->block, NU_SUSPEND) == NU_SUCCESS ? 0 : SIF_ERR_REENTRY;
}

// The list is checked before baud is read. A baud of 0 means SIF_SerialOpen has not completed, so
// the semaphores cannot be relied on yet.
u16 F_Check(const SIF_SerialPort* p) {
    if (p == nullptr || !F_Listed(p)) return SIF_ERR_FAILED;
    if (p->baud == 0) return SIF_ERR_NOT_SERIAL;
    return 0;
}

// Sends a request and waits for the ACK or NAK that F_Dispatch matches by board and register. Only
// a missing reply is tried again; a send failure or a NAK ends the access. Three missing replies
// add 2 to retries and 1 to reply_timeouts. After an ACK, read_into->length becomes the number of
// bytes delivered.
u16 F_Access(u32 kind, const SIF_SerialRequest* request, u16 length, const void* data, SIF_SerialRequest* read_into) {
    SIF_SerialPort* p = request->port;
    u16 status = F_Check(p);
    if (status != 0) return status;
    status = F_Obtain(p);
    if (status != 0) return status;
    const SCON_FrameId id = SCON_FrameIdMake(request->board, request->reg, kind, SIF_G.flag);
    status = SIF_ERR_TIMEOUT;
    for (u32 attempt = 0; attempt < 3; ++attempt) {
        F_Drain(&p->rx_done);
        SIF_Slot& s = p->reply;
        // The slot is armed before the frame goes out, because the reply can arrive while
        // F_FrameSend still waits for the transmit status; rx_done then holds the token. With
        // interrupts off, F_Dispatch cannot meet a half-filled slot.
        const u32 previous = TARNX_InterruptsDisable();
        s.board = request->board;
        s.reg = request->reg;
        s.length = 0;
        s.flags = SIF_SLOT_PENDING;
        TARNX_InterruptsRestore(previous);
        status = F_FrameSend(p, id, length, data);
        if (status != 0) break;
        if (NU_Obtain_Semaphore(&p->rx_done, SIF_MsToTicks(p->timeout_ms)) != NU_SUCCESS) {
            // A reply that comes after the time-out finds nothing pending and is tossed, unless
            // the next attempt has armed the slot again.
            s.flags = 0;
            status = SIF_ERR_TIMEOUT;
            if (attempt < 2) ++SIF_G.stats.retries;
            else ++SIF_G.stats.reply_timeouts;
            continue;
        }
        if ((s.flags & SIF_SLOT_ACK) != 0) {
            status = 0;
            if (read_into != nullptr) {
                u16 n = s.length;
                if (n > read_into->length) n = read_into->length;
                if (read_into->data != nullptr) std::memcpy(read_into->data, s.data, n);
                read_into->length = n;
            }
        } else {
            ++SIF_G.stats.naks;
            status = SIF_ERR_NAK;
        }
        break;
    }
    p->reply.flags = 0;
    NU_Release_Semaphore(&p->block);
    return status;
}

}  // namespace

// Computes in microseconds, goes up to the next 25 ms step and applies a floor of 100 ms. 9600
// baud: 1041 * 31 = 32271, then 50000, so the floor gives 100 ms. 1200 baud: 8333 * 31 = 258323,
// then 275000, so 275 ms. The minimum of 110 also prevents a division by zero.
u32 SIF_SerialTimeoutMs(u32 baud) {
    const u32 b = baud < 110 ? 110 : baud;
    u32 t = (10000000u / b) * 31u;
    t = t / 25000u * 25000u + 25000u;
    if (t < 100000u) t = 100000u;
    return t / 1000u;
}

void SIF_SerialHisr(void) {
    for (SIF_SerialPort* p = SIF_G.ports; p != nullptr; p = p->next) {
        if ((p->events & SIF_EVENT_TRANSMITTED) != 0) {
            p->events &= ~SIF_EVENT_TRANSMITTED;
            NU_Release_Semaphore(&p->tx_done);
        }
        while (p->rx_count > 0) {
            // Copied before the entry is given up: once rx_count drops, F_FrameReceived may fill
            // that entry again while F_Dispatch is still at work.
            const SIF_RxFrame f = p->rx[p->rx_read];
            // F_FrameReceived changes rx_count and events from interrupt context, so these updates
            // must not be interleaved with it.
            const u32 previous = TARNX_InterruptsDisable();
            p->rx_read = static_cast<u8>((p->rx_read + 1) % SIF_RX_FRAMES);
            --p->rx_count;
            if (p->rx_count == 0) p->events &= ~SIF_EVENT_RECEIVED;
            TARNX_InterruptsRestore(previous);
            F_Dispatch(p, f);
        }
    }
}

u16 SIF_SerialPortRegister(u32 port) {
    if (!SIF_G.hisr_created) {
        void* stack = nullptr;
        const u16 status = UTL_BufferFalloc(&stack, F_HISR_STACK, NU_NO_SUSPEND, 0xAA);
        if (status != 0) return status;
        if (NU_Create_HISR(&SIF_G.hisr, "SIFHISR", SIF_SerialHisr, 1, stack, F_HISR_STACK) != NU_SUCCESS)
            ERR_FatalError(SIF_ERR_NOT_INIT, 1, "Failure creating Nucleus HISR - SIF", F_File, __LINE__);
        SIF_G.hisr_created = 1;
    }
    if (F_Find(port) != nullptr) return 0;
    void* memory = nullptr;
    const u16 status = UTL_BufferAlloc(&memory, sizeof(SIF_SerialPort), NU_NO_SUSPEND);
    if (status != 0) return status;
    std::memset(memory, 0, sizeof(SIF_SerialPort));
    SIF_SerialPort* record = new (memory) SIF_SerialPort{};
    record->port = port;
    // The callbacks walk this list in interrupt context, so the record is complete before it is
    // linked. Appending at the tail keeps registration order.
    const u32 previous = TARNX_InterruptsDisable();
    SIF_SerialPort** tail = &SIF_G.ports;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;
    TARNX_InterruptsRestore(previous);
    return 0;
}

u16 SIF_SerialOpen(u32 port, u32 baud, void** record) {
    SIF_SerialPort* p = F_Find(port);
    if (p == nullptr) {
        if (record != nullptr) *record = nullptr;
        return SIF_ERR_NOT_SERIAL;
    }
    // An open port keeps its rate: asking for 9600 on a port opened at 19200 succeeds and returns
    // the record still at 19200.
    if (p->baud != 0) {
        if (record != nullptr) *record = p;
        return 0;
    }
    if (record != nullptr) *record = nullptr;
    // The port is tried first: a port that cannot open is this caller's
    // error, where the link's own open would end the firmware.
    URT_Close(port);
    const u16 tried = URT_Open(port, baud, 0, 1, 1);
    if (tried != 0) return tried;
    const u16 status = DF1_HandleOpen(port, baud, F_FrameReceived, F_TransmitDone, &p->df1);
    if (status != 0) return status;
    DF1_CheckModeSet(&p->df1, DF1_MODE_BCC);
    p->timeout_ms = SIF_SerialTimeoutMs(baud);
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&p->block, "SIFSRBLK", 1, NU_FIFO), F_File);
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&p->tx_done, "SIFTXSEM", 0, NU_FIFO), F_File);
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&p->rx_done, "SIFRXSEM", 0, NU_FIFO), F_File);
    // Set last, because F_Check takes a nonzero baud as leave to use the semaphores. After an
    // earlier failure it is still 0, and the caller can try again.
    p->baud = baud;
    if (record != nullptr) *record = p;
    return 0;
}

u16 SIF_SerialPortInfo(u32 port, u32* baud, SIF_SerialPort** record) {
    SIF_SerialPort* p = F_Find(port);
    if (p == nullptr) return SIF_ERR_FAILED;
    if (baud != nullptr) *baud = p->baud;
    if (record != nullptr) *record = p;
    return 0;
}

// last_index is inclusive: 15 lists up to 16 ports, so the array needs last_index + 1 places.
// count is the number listed, not the number registered.
u16 SIF_SerialPortList(u32* ports, u32* count, u32 last_index) {
    u32 n = 0;
    for (SIF_SerialPort* p = SIF_G.ports; p != nullptr && n <= last_index; p = p->next) {
        if (ports != nullptr) ports[n] = p->port;
        ++n;
    }
    if (count != nullptr) *count = n;
    return 0;
}

u16 SIF_SerialRecordInfo(const SIF_SerialPort* record, u32* port, u32* baud) {
    if (record == nullptr || !F_Listed(record)) return SIF_ERR_FAILED;
    if (port != nullptr) *port = record->port;
    if (baud != nullptr) *baud = record->baud;
    return 0;
}

// No reply slot is armed here, so 0 means that the link finished the transmission, not that a
// board acted on the command.
u16 SIF_SerialCommandSend(const SIF_SerialRequest* request) {
    if (request == nullptr) return SIF_ERR_FAILED;
    SIF_SerialPort* p = request->port;
    u16 status = F_Check(p);
    if (status != 0) return status;
    status = F_Obtain(p);
    if (status != 0) return status;
    status = F_FrameSend(p, SCON_FrameIdMake(request->board, request->reg, SCON_KIND_COMMAND, SIF_G.flag),
                         request->length, request->data);
    NU_Release_Semaphore(&p->block);
    return status;
}

u16 SIF_SerialRegisterWrite(const SIF_SerialRequest* request, u8) {
    if (request == nullptr || request->length > SCON_DATA_MAX) return SIF_ERR_FAILED;
    return F_Access(SCON_KIND_WRITE, request, request->length, request->data, nullptr);
}

u16 SIF_SerialRegisterRead(SIF_SerialRequest* request) {
    if (request == nullptr) return SIF_ERR_FAILED;
    return F_Access(SCON_KIND_READ, request, 0, nullptr, request);
}

u32 SIF_SerialDroppedGet(void) { return SIF_G.serial_dropped; }

void SIF_CommandLinePortsRegister(void) {
    const int argc = KRN_Argc();
    char** argv = KRN_Argv();
    static const char option[] = "-sifport=";
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        const char* a = argv[i];
        if (a == nullptr || std::strncmp(a, option, sizeof option - 1) != 0) continue;
        char* end = nullptr;
        // The number must fill the rest of the argument: "-sifport=2" registers port 2, while
        // "-sifport=", "-sifport=2x" and "-sifport=65536" are skipped.
        const unsigned long port = std::strtoul(a + sizeof option - 1, &end, 10);
        if (end == a + sizeof option - 1 || *end != '\0' || port > 0xFFFFu) continue;
        SIF_SerialPortRegister(static_cast<u32>(port));
    }
}
