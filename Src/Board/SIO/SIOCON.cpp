// The bridge to a satellite board's own service console: its output arrives
// as unsolicited messages on register 2039 and is shown on the firmware
// console or a telnet stream; typed characters go to register 2040 one at a
// time, each followed by reads of 2040 until the board has taken it (or the
// board is given up on after a time-out).
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/SIO/SIOPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/NET/NET.h"
#include "Core/UTL/UTL.h"

namespace {

// Runs interactive console sessions with satellite boards, at most one per board and eight at a
// time. The caller's task stays in SIO_UnSolicitedReceive for the whole session, showing output
// and sending typed characters. Output arrives separately: an unsolicited handler finds the
// session's slot by board id, discards repeats and puts the characters into a ring that the loop
// empties. The slot must have its ring before the handler is registered, and the handler must be
// gone before the ring is freed.
constexpr u32 F_SLOTS = 8;
constexpr u16 F_RING = 256;
// Compared with the whole 32-bit version word: 0x0110FFFF still selects the older message format,
// 0x01110000 is the first value that selects the newer one.
constexpr u32 F_NEWER_PROTOCOL = 0x0110FFFFu;
constexpr u32 F_TAKE_TICKS = 40;   // a board that has not taken a character in 2 s is given up on
constexpr char F_CTRL_Z = 26;
constexpr char F_ESC = 27;

struct F_Console {
    u8 ring[F_RING];
    u16 read;
    u16 write;
    u16 count;
    u8 first;
    u8 last_sequence;
    u8 newer;
    u32 dropped;
};

// One session. A nonzero board claims the slot, while console stays null until the board has
// answered the version read. The handler is linked into the SIO list from here, so it must be
// unregistered before the slot is reused.
struct F_Slot {
    u16 board;   // 0: free
    F_Console* console;
    UNSIGNED stream;
    volatile u8 closed;
    SIF_SerialPort* port;
    SIO_UnsolicitedHandler handler;
};

F_Slot F_Slots[F_SLOTS];
bool F_FirstUse = true;

void F_StreamClosed(NET_TelnetSession session) {
    for (F_Slot& s : F_Slots)
        if (s.board != 0 && s.stream == session) s.closed = 1;
}

F_Slot* F_SlotOf(u16 board) {
    for (F_Slot& s : F_Slots)
        if (s.board == board && s.console != nullptr) return &s;
    return nullptr;
}

void F_Put(F_Console* c, u8 character) {
    if (c->count >= F_RING) {
        ++c->dropped;
        ++SIO_G.drops.console_characters;
        return;
    }
    c->ring[c->write] = character;
    c->write = static_cast<u16>((c->write + 1) % F_RING);
    ++c->count;
}

// A repeat carries the last sequence again; anything else is taken.
bool F_Repeat(F_Console* c, u8 sequence, u8 mask) {
    // The first message has no predecessor, so one is made up that differs from it: sequence 0
    // with mask 0x1F sets last_sequence to 31, and the message is accepted.
    if (c->first != 0) {
        c->first = 0;
        c->last_sequence = static_cast<u8>((sequence - 1) & mask);
    }
    if (sequence == c->last_sequence) return true;
    c->last_sequence = sequence;
    return false;
}

void F_OlderOutput(u16 board, u16, const void* data, u16 length) {
    F_Slot* s = F_SlotOf(board);
    if (s == nullptr || data == nullptr || length < 2) return;
    const u8* b = static_cast<const u8*>(data);
    if (F_Repeat(s->console, b[0], 0xFF)) return;
    F_Put(s->console, b[1]);
}

void F_NewerOutput(u16 board, u16, const void* data, u16 length) {
    F_Slot* s = F_SlotOf(board);
    if (s == nullptr || data == nullptr || length < 1) return;
    const u8* b = static_cast<const u8*>(data);
    // The top three bits hold the character count, the low five the sequence: 0x65 means 3
    // characters with sequence 5.
    const u8 count = static_cast<u8>(b[0] >> 5);
    // A repeat adds no characters but is still acknowledged below. The loop also stops at the end
    // of the message if count promises more.
    if (!F_Repeat(s->console, static_cast<u8>(b[0] & 0x1F), 0x1F)) {
        for (u8 i = 0; i < count && 1u + i < length; ++i) F_Put(s->console, b[1 + i]);
    }
    // The acknowledgement cannot wait here: over CAN it goes out on a free
    // slot, to a serial board through SIOTASK.
    if (s->port != nullptr) {
        SIO_SerialAckQueue(s->port, board, SIO_REG_CONSOLE_OUT, SIO_ACK_CONSOLE);
    } else {
        static u16 ack = SIO_ACK_CONSOLE;
        SIF_Request request{board, SIO_REG_CONSOLE_OUT, 2, &ack};
        SIF_RegisterWrite(&request, 0);
    }
}

// Register access on the board's transport (its serial port, or CAN).
u16 F_Write(F_Slot* s, u16 reg, u16 value) {
    if (s->port != nullptr) {
        SIF_SerialRequest request{s->board, reg, 2, &value, s->port};
        return SIF_SerialRegisterWrite(&request, 1);
    }
    SIF_Request request{s->board, reg, 2, &value};
    return SIF_RegisterWrite(&request, 1);
}

u16 F_Read(F_Slot* s, u16 reg, void* data, u16 length) {
    if (s->port != nullptr) {
        SIF_SerialRequest request{s->board, reg, length, data, s->port};
        return SIF_SerialRegisterRead(&request);
    }
    SIF_Request request{s->board, reg, length, data};
    return SIF_RegisterRead(&request, 1);
}

void F_Output(F_Slot* s, const char* text) {
    if (s->stream != 0) NET_TelnetSend(static_cast<NET_TelnetSession>(s->stream), text);
    else TARNXDIAG_ConsolePutString(text);
}

bool F_Typed(SIO_ConsoleInput* input, char* c) {
    if (input == nullptr) return TARNXDIAG_ConsoleGetChar(c) == 0;
    if (input->count == 0 || input->buffer == nullptr || input->size == 0) return false;
    *c = static_cast<char>(input->buffer[input->read_index]);
    input->read_index = static_cast<u16>((input->read_index + 1) % input->size);
    --input->count;
    return true;
}

// Clears board last, because a board of 0 is what marks the slot as free for another session.
void F_Free(F_Slot* s) {
    if (s->console != nullptr) UTL_BufferFree(s->console);
    s->console = nullptr;
    s->port = nullptr;
    s->stream = 0;
    s->closed = 0;
    s->board = 0;
}

}  // namespace

// Blocks the calling task until Ctrl-Z or ESC is typed or the telnet stream closes. A board that
// already has a session gets 39301, and one that does not answer the version read or refuses the
// console gets 39303.
u16 SIO_UnSolicitedReceive(u32 board_id, SIO_ConsoleInput* input, UNSIGNED stream) {
    if (F_FirstUse) {
        F_FirstUse = false;
        std::memset(static_cast<void*>(F_Slots), 0, sizeof F_Slots);
        NET_TelnetCloseCallbackRegister(F_StreamClosed);
    }
    const u16 board = static_cast<u16>(board_id);
    F_Slot* slot = nullptr;
    // The search goes on after a free slot is found, since a later slot may already belong to this
    // board.
    for (F_Slot& s : F_Slots) {
        if (s.board == board && board != 0) return SIO_ERR_GENERAL;
        if (s.board == 0 && slot == nullptr) slot = &s;
    }
    if (slot == nullptr) return SIO_ERR_TOO_MANY;
    if (board == 0) return SIO_ERR_NODE_MISSING;
    slot->board = board;
    slot->stream = stream;
    slot->closed = 0;
    slot->console = nullptr;
    // A board that announced itself on a serial port is reached there.
    slot->port = nullptr;
    // The first entry with this id decides the transport. Without a match the port stays null and
    // the board is addressed over CAN. Entries fill from the front, so the first error ends the
    // list.
    for (u32 i = 0; i < SIO_NODE_COUNT; ++i) {
        SIO_NodeRecord n{};
        if (SIO_NodeGet(i, &n) != 0) break;
        if (n.board == board) {
            slot->port = n.port;
            break;
        }
    }

    u8 version_bytes[4] = {};
    if (F_Read(slot, SIO_REG_VERSION, version_bytes, sizeof version_bytes) != 0) {
        F_Free(slot);
        return SIO_ERR_NODE_MISSING;
    }
    u32 version = 0;
    std::memcpy(&version, version_bytes, sizeof version);

    void* memory = nullptr;
    if (UTL_BufferAlloc(&memory, sizeof(F_Console), NU_NO_SUSPEND) != 0 || memory == nullptr) {
        F_Free(slot);
        return SIO_ERR_GENERAL;
    }
    F_Console* console = static_cast<F_Console*>(memory);
    std::memset(static_cast<void*>(console), 0, sizeof *console);
    console->first = 1;
    console->newer = version > F_NEWER_PROTOCOL ? 1 : 0;
    slot->console = console;
    const u16 registered = SIO_UnsolicitedHandlerRegister(&slot->handler, console->newer ? F_NewerOutput : F_OlderOutput,
                                                          board, SIO_REG_CONSOLE_OUT);
    if (registered != 0) {
        F_Free(slot);
        return registered;
    }
    // Registration sets user to null, so the port can only be stored afterwards. For a serial
    // board, frames from its port match this handler from here on.
    slot->handler.user = slot->port;

    u16 status = 0;
    // The console is opened after the handler and ring are in place, so the board's first output
    // already has somewhere to go.
    if (F_Write(slot, SIO_REG_CONTROL, SIO_CONTROL_CONSOLE_OPEN) != 0) {
        status = SIO_ERR_NODE_MISSING;
    } else {
        u8 sequence = 0;
        bool ended = false;
        // Each pass shows what has arrived, then handles at most one typed character, and sleeps a
        // tick only if there was neither. While a character waits to be taken, output collects in
        // the ring.
        while (!ended && slot->closed == 0) {
            bool busy = false;
            char text[F_RING + 1];
            u32 n = 0;
            while (console->count > 0) {
                text[n++] = static_cast<char>(console->ring[console->read]);
                console->read = static_cast<u16>((console->read + 1) % F_RING);
                --console->count;
            }
            if (n > 0) {
                text[n] = '\0';
                F_Output(slot, text);
                busy = true;
            }
            char c = 0;
            if (F_Typed(input, &c)) {
                busy = true;
                if (c == F_CTRL_Z || c == F_ESC) {
                    ended = true;
                    break;
                }
                // Sequence in the high byte, character in the low one: 'A' (0x41) with sequence 3
                // is sent as 0x0341. The sequence wraps from 255 to 0 and advances even if the
                // write fails.
                const u16 word = static_cast<u16>((sequence << 8) | static_cast<u8>(c));
                ++sequence;
                if (F_Write(slot, SIO_REG_CONSOLE_IN, word) == 0) {
                    bool taken = false;
                    for (u32 t = 0; t < F_TAKE_TICKS && !taken; ++t) {
                        // Preset to nonzero, so a successful read that returns fewer than two
                        // bytes is not mistaken for the two zeros that mean taken.
                        u8 back[2] = {0xFF, 0xFF};
                        if (F_Read(slot, SIO_REG_CONSOLE_IN, back, sizeof back) == 0 && back[0] == 0 &&
                            back[1] == 0)
                            taken = true;
                        else
                            NU_Sleep(1);
                    }
                    if (!taken) F_Output(slot, "\r\n*** SCON board did not take the character\r\n");
                } else {
                    F_Output(slot, "\r\n*** SCON board did not accept the character\r\n");
                }
            }
            if (!busy) NU_Sleep(1);
        }
        F_Write(slot, SIO_REG_CONTROL, SIO_CONTROL_CONSOLE_CLOSE);
    }
    // Unlinked before F_Free, so that no further output is dispatched to a ring whose memory has
    // been given back.
    SIO_UnsolicitedHandlerUnregister(&slot->handler);
    if (console->dropped > 0) {
        char text[96];
        UTL_Snprintf(text, sizeof text, "\r\n*** %lu console characters lost (console ring full)\r\n",
                     console->dropped);
        F_Output(slot, text);
    }
    F_Free(slot);
    return status;
}
