// The SCON master: start-up, node table, announcements and their
// acknowledgements, reset callbacks, unsolicited dispatch and the bus scan.
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/SIO/SIOPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Keeps a table of satellite boards from their announcements, and acknowledges those
// announcements. The frame handlers run in the receive context, where they update the table, queue
// serial acknowledgements and call the matching unsolicited handler. What may wait is left to
// SIOTASK, which they wake through a semaphore: it writes the queued acknowledgements and runs the
// reset callbacks. SIO_G holds the state both sides share. SIO_Initialize must come first, because
// it marks the table entries free and starts the task.
SIO_Globals SIO_G{};

namespace {

const char F_File[] = "SIOCORE";
constexpr u32 F_STACK = 1024;
constexpr UNSIGNED F_SCAN_TICKS = 10;
constexpr u32 F_SCAN_BAUD = 9600;

const ERR_ErrorListEntry F_Errors[] = {
    {SIO_ERR_GENERAL, "SIO General Failure", ERR_CLASS_FATAL},
    {SIO_ERR_SIF_REGISTER, "Failure to Register with SIF", ERR_CLASS_FATAL},
    {SIO_ERR_NODE_MISSING, "SAT I/O Node does not exist", ERR_CLASS_FATAL},
    {SIO_ERR_CORRUPTED, "The Unsolicited Callback Information Block has Become Corrupted", ERR_CLASS_FATAL},
    {SIO_ERR_CALLBACK, "The Call Back Function Specified is Invalid", ERR_CLASS_FATAL},
    {SIO_ERR_TOO_MANY_CALLBACKS, "Attempt to register too many callbacks with the SIO subsystem", ERR_CLASS_FATAL},
    {SIO_ERR_TOO_MANY, "All SCON Connection resources are in use - no more left", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"SIO", SIO_SUBSYSTEM_ID, "29-Mar-2006 SCON Master Support Subsystem", 1, 36, 0};

// The board's entry (same id, same port), or the first free one; null when
// the table is full.
SIO_NodeRecord* F_Node(u16 board, SIF_SerialPort* port) {
    for (SIO_NodeRecord& n : SIO_G.nodes) {
        // Entries are not removed, so the used ones lie in front of the free ones, and the first
        // free entry proves the board is new. The lookup then claims it. A board heard both on CAN
        // and on a serial port gets two entries.
        if (n.board == SIO_BOARD_FREE) {
            n.board = board;
            n.port = port;
            n.powerups = 0;
            n.resets = 0;
            n.restart_pending = 0;
            return &n;
        }
        if (n.board == board && n.port == port) return &n;
    }
    return nullptr;
}

// Board 0 and other registers are ignored before the table is touched. A presence report enters
// the board without counting or restarting anything. If the table is full the board is still
// acknowledged, but it has no counts and no reset callbacks.
void F_Announce(const SIF_Frame* frame, SIF_SerialPort* port) {
    if (frame->board == 0) return;
    u16 ack = 0;
    switch (frame->reg) {
    case SIO_REG_POWERUP:
        ack = SIO_ACK_POWERUP;
        break;
    case SIO_REG_RESET:
        ack = SIO_ACK_RESET;
        break;
    case SIO_REG_PRESENT:
        ack = SIO_ACK_PRESENT;
        break;
    default:
        return;
    }
    SIO_NodeRecord* n = F_Node(frame->board, port);
    if (n != nullptr && frame->reg != SIO_REG_PRESENT) {
        if (frame->reg == SIO_REG_POWERUP) ++n->powerups;
        else ++n->resets;
        // The entry is marked first, then the global flag, then the semaphore is released, so the
        // woken task finds both marks.
        n->restart_pending = 1;
        SIO_G.restart = 1;
        NU_Release_Semaphore(&SIO_G.sem);
    }
    if (port == nullptr) {
        // Static, one element per acknowledgement: the pointer in the request stays valid after
        // return, and a different announcement does not overwrite the value.
        static u16 values[3] = {SIO_ACK_POWERUP, SIO_ACK_RESET, SIO_ACK_PRESENT};
        u16* value = ack == SIO_ACK_POWERUP ? &values[0] : ack == SIO_ACK_RESET ? &values[1] : &values[2];
        SIF_Request request{frame->board, SIO_REG_CONTROL, 2, value};
        SIF_RegisterWrite(&request, 0);
    } else {
        SIO_SerialAckQueue(port, frame->board, SIO_REG_CONTROL, ack);
    }
}

// The first handler of the list for that port whose board and register
// match the frame.
void F_Unsolicited(const SIF_Frame* frame, SIF_SerialPort* port) {
    // The port must match exactly, with null standing for CAN. Registration order decides between
    // several matches: a 0xFFFF wildcard registered first hides a later handler for a specific
    // register. Callbacks run in the receive context and must copy data they want to keep.
    for (SIO_UnsolicitedHandler* h = SIO_G.head; h != nullptr; h = h->next) {
        if (h->user != static_cast<void*>(port)) continue;
        if (h->board != 0xFFFFu && h->board != frame->board) continue;
        if (h->reg != 0xFFFFu && h->reg != frame->reg) continue;
        h->callback(frame->board, frame->reg, frame->data, frame->length);
        return;
    }
}

[[noreturn]] void F_Fatal(u16 code, const char* text, u32 line) { ERR_FatalError(code, 1, text, F_File, line); }

}  // namespace

void SIO_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    // Needed before the handlers are installed: the zeroed table would read as 32 entries for
    // board 0 with none free.
    for (SIO_NodeRecord& n : SIO_G.nodes) n = SIO_NodeRecord{nullptr, SIO_BOARD_FREE, 0, 0, 0};
    if (SIF_BroadcastHandlerSet(SIO_CommandReceive) != 0)
        F_Fatal(SIO_ERR_SIF_REGISTER, "Can't register with SIF for Broadcast SCON Messages", __LINE__);
    if (SIF_UnsolicitedHandlerSet(SIO_CanUnsolicitedDispatch) != 0)
        F_Fatal(SIO_ERR_SIF_REGISTER, "Can't register with SIF for UnSolicited SCON Messages", __LINE__);
    if (SIF_SerialCommandHandlerSet(SIO_SerialCommandReceive) != 0)
        F_Fatal(SIO_ERR_SIF_REGISTER, "Can't register with SIF for Serial Broadcast SCON Messages", __LINE__);
    if (SIF_SerialUnsolicitedHandlerSet(SIO_SerialUnsolicitedDispatch) != 0)
        F_Fatal(SIO_ERR_SIF_REGISTER, "Can't register with SIF for Serial UnSolicited SCON Messages", __LINE__);
    if (NU_Create_Semaphore(&SIO_G.sem, "SIOSEM", 0, NU_FIFO) != NU_SUCCESS)
        F_Fatal(SIO_ERR_GENERAL, "Can't create Nucleus PLUS Semaphore - SIO", __LINE__);
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        F_Fatal(SIO_ERR_GENERAL, "Can't allocate memory for task stack - SIO", __LINE__);
    if (NU_Create_Task(&SIO_G.task, "SIOTASK", SIO_Task, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START) !=
        NU_SUCCESS)
        F_Fatal(SIO_ERR_GENERAL, "Can't create Nucleus PLUS Task - SIO", __LINE__);
    SIO_G.started = 1;
    ERR_ErrorListAdd(SIO_SUBSYSTEM_ID, "SIO", F_Errors);
    SIOMOP_Register();
}

// Sends a power-up command to board 0 once, then serves the semaphore. Each queued acknowledgement
// releases one token and each pass writes at most one, so a burst is worked off over several
// passes.
void SIO_Task(UNSIGNED, VOID*) {
    u8 none = 0;
    SIF_Request hello{0, SIO_REG_POWERUP, 0, &none};
    SIF_CommandSend(&hello, 1);
    for (;;) {
        if (NU_Obtain_Semaphore(&SIO_G.sem, NU_SUSPEND) != NU_SUCCESS)
            F_Fatal(SIO_ERR_GENERAL, "Failure obtaining SIOSEM", __LINE__);
        if (SIO_G.ack_count > 0) {
            // The copied request still points into ack_values, so the ring entry is released only
            // after the write has returned. Advancing ack_read earlier would let a new
            // acknowledgement overwrite the value being sent.
            const SIF_SerialRequest request = SIO_G.acks[SIO_G.ack_read];
            SIF_SerialRegisterWrite(&request, 1);
            const u32 previous = TARNX_InterruptsDisable();
            SIO_G.ack_read = static_cast<u8>((SIO_G.ack_read + 1) % SIO_ACK_RING);
            --SIO_G.ack_count;
            TARNX_InterruptsRestore(previous);
        }
        if (SIO_G.restart != 0) {
            // Cleared before the table is walked, so a board that announces itself during the
            // callbacks sets it again and gets another pass.
            SIO_G.restart = 0;
            for (SIO_NodeRecord& n : SIO_G.nodes) {
                if (n.board == SIO_BOARD_FREE) break;
                if (n.restart_pending == 0) continue;
                // Several announcements before this point lead to a single round of callbacks,
                // although the counters record each of them.
                n.restart_pending = 0;
                for (SIO_ResetCallback cb : SIO_G.callbacks)
                    if (cb != nullptr) cb(n.board);
            }
            PRD_VersionTargetSet(PRD_VTARGET_SATELLITES);
        }
    }
}

// Does not wait, so it can be used from the receive context. The value is kept in the ring beside
// its request, because the request holds just a pointer.
u16 SIO_SerialAckQueue(SIF_SerialPort* port, u16 board, u16 reg, u16 value) {
    const u32 previous = TARNX_InterruptsDisable();
    if (SIO_G.ack_count >= SIO_ACK_RING) {
        ++SIO_G.drops.acknowledgements;
        TARNX_InterruptsRestore(previous);
        return SIO_ERR_GENERAL;
    }
    const u8 i = SIO_G.ack_write;
    SIO_G.ack_values[i] = value;
    SIO_G.acks[i] = SIF_SerialRequest{board, reg, 2, &SIO_G.ack_values[i], port};
    SIO_G.ack_write = static_cast<u8>((i + 1) % SIO_ACK_RING);
    ++SIO_G.ack_count;
    TARNX_InterruptsRestore(previous);
    NU_Release_Semaphore(&SIO_G.sem);
    return 0;
}

void SIO_CommandReceive(const SIF_Frame* frame, u16) { F_Announce(frame, nullptr); }
void SIO_SerialCommandReceive(const SIF_Frame* frame, u16) { F_Announce(frame, frame->port); }
void SIO_CanUnsolicitedDispatch(const SIF_Frame* frame, u16 code) {
    if (code == 6) F_Unsolicited(frame, nullptr);
}
// A null port is refused here, since F_Unsolicited would take it to mean the CAN handlers.
void SIO_SerialUnsolicitedDispatch(const SIF_Frame* frame, u16) {
    if (frame->port != nullptr) F_Unsolicited(frame, frame->port);
}

// Takes the first empty place and does not look for duplicates: a routine registered twice is
// called twice per reset.
u16 SIO_ResetCallbackRegister(SIO_ResetCallback routine) {
    if (routine == nullptr) return SIO_ERR_CALLBACK;
    for (SIO_ResetCallback& cb : SIO_G.callbacks) {
        if (cb == nullptr) {
            cb = routine;
            return 0;
        }
    }
    return SIO_ERR_TOO_MANY_CALLBACKS;
}

// Links the caller's own record, which must stay valid until it is unregistered. The handler
// starts out as one for CAN; for a serial board the caller sets user to the port record
// afterwards.
u16 SIO_UnsolicitedHandlerRegister(SIO_UnsolicitedHandler* handler, SIO_UnsolicitedCallback callback, u16 board,
                                   u16 reg) {
    if (handler == nullptr || callback == nullptr) return SIO_ERR_CALLBACK;
    handler->next = nullptr;
    handler->board = board;
    handler->reg = reg;
    handler->callback = callback;
    handler->user = nullptr;
    const u32 previous = TARNX_InterruptsDisable();
    if (SIO_G.tail == nullptr) SIO_G.head = handler;
    else SIO_G.tail->next = handler;
    SIO_G.tail = handler;
    TARNX_InterruptsRestore(previous);
    return 0;
}

u16 SIO_UnsolicitedHandlerUnregister(SIO_UnsolicitedHandler* handler) {
    const u32 previous = TARNX_InterruptsDisable();
    SIO_UnsolicitedHandler* before = nullptr;
    for (SIO_UnsolicitedHandler* h = SIO_G.head; h != nullptr; before = h, h = h->next) {
        if (h != handler) continue;
        if (before == nullptr) SIO_G.head = h->next;
        else before->next = h->next;
        // Removing the sole entry leaves tail null, which is how registration recognizes an empty
        // list.
        if (SIO_G.tail == h) SIO_G.tail = before;
        h->next = nullptr;
        TARNX_InterruptsRestore(previous);
        return 0;
    }
    TARNX_InterruptsRestore(previous);
    return SIO_ERR_GENERAL;
}

u16 SIO_UnsolicitedHandlerListGet(SIO_UnsolicitedHandler** head) {
    if (head != nullptr) *head = SIO_G.head;
    return 0;
}

// Asks the boards to report, sleeps while the receive context enters them, then lists the table.
// Call it from a task. Boards that announced themselves earlier are listed even if they are silent
// now, and an id known on two transports appears twice.
u16 SIO_BoardScan(u16* ids, u32* count) {
    u8 none = 0;
    SIF_Request scan{SCON_BOARD_ALL, SIO_REG_SCAN, 0, &none};
    SIF_CommandSend(&scan, 1);
    u32 ports[SIO_SCAN_PORTS] = {};
    u32 listed = 0;
    SIF_SerialPortList(ports, &listed, SIO_SCAN_PORTS - 1);
    for (u32 i = 0; i < listed; ++i) {
        void* record = nullptr;
        // Opening leaves a port open: an unused one then runs at 9600, one already open keeps its
        // rate. A port that fails is skipped.
        if (SIF_SerialOpen(ports[i], F_SCAN_BAUD, &record) != 0 || record == nullptr) continue;
        SIF_SerialRequest serial{SCON_BOARD_ALL, SIO_REG_SCAN, 0, &none, static_cast<SIF_SerialPort*>(record)};
        SIF_SerialCommandSend(&serial);
    }
    NU_Sleep(F_SCAN_TICKS);
    u32 n = 0;
    for (const SIO_NodeRecord& node : SIO_G.nodes) {
        if (node.board == SIO_BOARD_FREE) break;
        if (ids != nullptr) ids[n] = node.board;
        ++n;
    }
    if (count != nullptr) *count = n;
    return 0;
}

// Reports the first entry with this id; counts of the same id on another port are not added.
u16 SIO_NodeCountsGet(u16 board, u32* resets, u32* powerups) {
    for (const SIO_NodeRecord& n : SIO_G.nodes) {
        if (n.board == SIO_BOARD_FREE) break;
        if (n.board != board) continue;
        if (resets != nullptr) *resets = n.resets;
        if (powerups != nullptr) *powerups = n.powerups;
        return 0;
    }
    return SIO_ERR_NODE_MISSING;
}

u16 SIO_NodeGet(u32 index, SIO_NodeRecord* out) {
    if (index >= SIO_NODE_COUNT || SIO_G.nodes[index].board == SIO_BOARD_FREE) return SIO_ERR_NODE_MISSING;
    if (out != nullptr) *out = SIO_G.nodes[index];
    return 0;
}

// The id without its low four bits is the type: board 0x23 gives 2, the third name. From 0x60 on
// the type is unknown. All texts are six characters wide.
const char* SIO_NodeTypeName(u16 board) {
    static const char* const names[] = {"xZUL  ", "KRV   ", "MORVEN", "SOLMAR", "HARVID", "VESKOR"};
    const u16 type = static_cast<u16>(board >> 4);
    return type < 6 ? names[type] : "????? ";
}

void SIO_DropsGet(SIO_Drops* out) {
    if (out != nullptr) *out = SIO_G.drops;
}
