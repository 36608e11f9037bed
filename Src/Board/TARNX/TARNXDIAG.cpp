// The board's diagnostic console: where the monitor's characters go to and
// come from. Without a redirection everything uses the diagnostic port. A
// redirection (a telnet session that took the console over) gets the output
// through its two routines and puts its input into the injected ring; with the
// mirror on, the port keeps getting the output and its input is read once the
// ring is empty.
//
// The routing record and the ring are not locked: only one task or HISR runs
// at a time, and no routine here waits between reading and writing them.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXDIAGPORT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

struct F_Routing {
    // Output of the redirection; both null = no redirection.
    TARNXDIAG_CharOutput char_output;
    TARNXDIAG_StringOutput string_output;
    // Input taken from the injected ring (set with a redirection).
    u8 ring_input;
    // Receive callback while the ring is the input.
    TARNXDIAG_RxCallback callback;
    void* callback_buffer;
    void* callback_context;
    u32 callback_reload;
    u32 callback_countdown;
    // Injected input.
    u8 ring[TARNXDIAG_RING_SIZE];
    u32 ring_write;
    u32 ring_read;
    u32 ring_count;
    // Port output and input go on while redirected.
    u8 mirror;
};

// The mirror starts on: the board's console watch switches it on within its
// first period on every board this firmware runs on, and output to the host
// console must not stop while a telnet session holds the console.
F_Routing F_Route = {nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, {}, 0, 0, 0, 1};

u16 F_Port = TARNXDIAG_PORT_XILINX;
u32 F_Baud = 115200;

bool F_Redirected(void) { return F_Route.char_output != nullptr || F_Route.string_output != nullptr; }

// The port is in use unless a redirection without mirror has taken its place.
bool F_PortInUse(void) { return !F_Redirected() || F_Route.mirror != 0; }

// Runs the receive callback's countdown for `taken` newly arrived bytes.
void F_Countdown(u32 taken) {
    if (F_Route.callback == nullptr || taken == 0) return;
    F_Route.callback_countdown = (taken >= F_Route.callback_countdown) ? 0 : F_Route.callback_countdown - taken;
    if (F_Route.callback_countdown == 0) {
        F_Route.callback_countdown = F_Route.callback_reload;
        F_Route.callback(F_Route.callback_buffer, F_Route.callback_context);
    }
}

// Port input while mirroring counts towards the same receive callback.
void F_PortRxCallback(void*, void*) { F_Countdown(1); }

bool F_InTask(void) { return NU_Current_Task_Pointer() != nullptr && NU_Current_HISR_Pointer() == nullptr; }

// The console watch follows the board's USB console line (configuration
// register +8, bit 9), but only when the line changes: a mirror set by hand
// (tarn telnet_diag) stays as it was set.
NU_TIMER F_UsbTimer;
u8 F_UsbTimerCreated = 0;
u8 F_UsbSeen = 0xFF;  // nothing seen yet

void F_UsbTimerRoutine(UNSIGNED) { TARNXDIAG_UsbWatchRun(); }

}  // namespace

void TARNXDIAG_UsbWatchRun(void) {
    const u8 usb = (LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_CONFIG1)) & 0x200u) ? 1 : 0;
    if (usb == F_UsbSeen) return;
    F_UsbSeen = usb;
    if (usb && F_Route.mirror) TARNXDIAG_MirrorSet(0);
    if (!usb && !F_Route.mirror) TARNXDIAG_MirrorSet(1);
}

u16 TARNXDIAG_ConsoleOpen(u32 rx_buffer_size, u32 tx_buffer_size) {
    if (!F_PortInUse()) return 0;
    if (F_Port == TARNXDIAG_PORT_XILINX && !F_UsbTimerCreated && KRN_SchedulingStarted()) {
        ERR_NUC_NOFAIL(NU_Create_Timer(&F_UsbTimer, "USBTMR  ", F_UsbTimerRoutine, 0, 20, 20, NU_ENABLE_TIMER),
                       "TARNXDIAG");
        F_UsbTimerCreated = 1;
    }
    return TARNXDIAGPORT_Open(F_Port, F_Baud, 0, tx_buffer_size, rx_buffer_size);
}

u16 TARNXDIAG_ConsoleClose(void) {
    if (!F_PortInUse()) return 0;
    return TARNXDIAGPORT_Close(F_Port);
}

u16 TARNXDIAG_ConsolePutChar(char c) {
    if (!F_Redirected()) return TARNXDIAGPORT_PutChar(F_Port, c);
    u16 status = (F_Route.char_output != nullptr) ? F_Route.char_output(c) : 0;
    if (F_Route.mirror) {
        const u16 port_status = TARNXDIAGPORT_PutChar(F_Port, c);
        if (status == 0 && port_status != 0) status = port_status;
    }
    return status;
}

u16 TARNXDIAG_ConsolePutString(const char* text) {
    if (text == nullptr) return 0;
    if (!F_Redirected()) return TARNXDIAGPORT_PutString(F_Port, text);
    u16 status = (F_Route.string_output != nullptr) ? F_Route.string_output(text) : 0;
    if (F_Route.mirror) {
        const u16 port_status = TARNXDIAGPORT_PutString(F_Port, text);
        if (status == 0 && port_status != 0) status = port_status;
        // The session's text left with the call; tasks of the same
        // priority get their turn without waiting out a tick.
        if (F_InTask()) NU_Relinquish();
    }
    return status;
}

u16 TARNXDIAG_ConsoleWrite(const void* buffer, u32 length, u32* written) {
    if (written != nullptr) *written = 0;
    if (!F_Redirected()) return TARNXDIAGPORT_Write(F_Port, buffer, length, written);
    const char* bytes = static_cast<const char*>(buffer);
    u16 status = 0;
    u32 count = 0;
    if (F_Route.char_output != nullptr && bytes != nullptr) {
        for (; count < length; ++count) {
            status = F_Route.char_output(bytes[count]);
            if (status != 0) break;
        }
    }
    if (written != nullptr) *written = count;
    if (F_Route.mirror) {
        u32 port_written = 0;
        const u16 port_status = TARNXDIAGPORT_Write(F_Port, buffer, length, &port_written);
        if (status == 0 && port_status != 0) status = port_status;
    }
    return status;
}

namespace {
// Keys looked at ahead of their reader (TARNXDIAG_ConsoleKeyWaiting): they
// come first, in order, to whoever reads next.
char F_Ahead[512];
u32 F_AheadRead;
u32 F_AheadCount;

u16 F_InputGetChar(char* c) {
    // What a redirection fed before it ended is still read first (a session
    // that went away drops its half line with a key fed last).
    if (!F_Route.ring_input && F_Route.ring_count == 0) return TARNXDIAGPORT_GetChar(F_Port, c);
    if (F_Route.ring_count > 0) {
        if (c != nullptr) *c = static_cast<char>(F_Route.ring[F_Route.ring_read]);
        F_Route.ring_read = (F_Route.ring_read + 1) % TARNXDIAG_RING_SIZE;
        --F_Route.ring_count;
        return 0;
    }
    if (F_Route.mirror) return TARNXDIAGPORT_GetChar(F_Port, c);
    return TARNXDIAG_ERR_NOTHING_WAITING;
}
}  // namespace

u8 TARNXDIAG_ConsoleKeyWaiting(char key) {
    for (u32 i = 0; i < F_AheadCount; ++i)
        if (F_Ahead[(F_AheadRead + i) % sizeof F_Ahead] == key) return 1;
    char c;
    while (F_AheadCount < sizeof F_Ahead && F_InputGetChar(&c) == 0) {
        F_Ahead[(F_AheadRead + F_AheadCount++) % sizeof F_Ahead] = c;
        if (c == key) return 1;
    }
    return 0;
}

u16 TARNXDIAG_ConsoleGetChar(char* c) {
    if (F_AheadCount > 0) {
        if (c != nullptr) *c = F_Ahead[F_AheadRead];
        F_AheadRead = (F_AheadRead + 1) % sizeof F_Ahead;
        --F_AheadCount;
        return 0;
    }
    return F_InputGetChar(c);
}

u16 TARNXDIAG_ConsoleRxCount(u32* count) {
    if (!F_Route.ring_input) {
        const u16 status = TARNXDIAGPORT_RxCount(F_Port, count);
        if (count != nullptr) *count += F_AheadCount + F_Route.ring_count;
        return status;
    }
    u32 port_count = 0;
    if (F_Route.mirror) TARNXDIAGPORT_RxCount(F_Port, &port_count);
    if (count != nullptr) *count = F_AheadCount + F_Route.ring_count + port_count;
    return 0;
}

u16 TARNXDIAG_ConsoleRxCallbackSet(u16 kind, u32 count, void* buffer, void* context, TARNXDIAG_RxCallback routine) {
    if (!F_Route.ring_input)
        return TARNXDIAGPORT_CallbackRegister(F_Port, kind, count, buffer, context, routine);
    F_Route.callback = routine;
    F_Route.callback_buffer = buffer;
    F_Route.callback_context = context;
    F_Route.callback_reload = count;
    F_Route.callback_countdown = count;
    if (F_Route.mirror)
        return TARNXDIAGPORT_CallbackRegister(F_Port, kind, 1, nullptr, nullptr,
                                              routine != nullptr ? F_PortRxCallback : nullptr);
    return 0;
}

u16 TARNXDIAG_ConsoleRedirect(u8 on, TARNXDIAG_CharOutput char_output, TARNXDIAG_StringOutput string_output) {
    if (on) {
        F_Route.char_output = char_output;
        F_Route.string_output = string_output;
        F_Route.ring_input = 1;
    } else {
        F_Route.char_output = nullptr;
        F_Route.string_output = nullptr;
        F_Route.ring_input = 0;
    }
    MON_ConsolePortOpen(1);
    return 0;
}

u16 TARNXDIAG_ConsoleInputFeed(const void* bytes, u32 length, u32* accepted) {
    // Without a redirection nothing is fed: what comes is not input.
    if (!F_Route.ring_input) {
        if (accepted != nullptr) *accepted = length;
        return 0;
    }
    const u8* in = static_cast<const u8*>(bytes);
    u32 taken = 0;
    if (in != nullptr) {
        while (taken < length && F_Route.ring_count < TARNXDIAG_RING_SIZE) {
            F_Route.ring[F_Route.ring_write] = in[taken++];
            F_Route.ring_write = (F_Route.ring_write + 1) % TARNXDIAG_RING_SIZE;
            ++F_Route.ring_count;
        }
    }
    if (accepted != nullptr) *accepted = taken;
    F_Countdown(taken);
    return (taken == length) ? 0 : TARNXDIAG_FEED_PARTIAL;
}

void TARNXDIAG_MirrorSet(u8 on) {
    const u8 was = F_Route.mirror;
    F_Route.mirror = on ? 1 : 0;
    if (on && !was) TARNXDIAGPORT_RxFlush(F_Port);
}

u8 TARNXDIAG_MirrorGet(void) { return F_Route.mirror; }

u16 TARNXDIAG_DiagPortGet(void) { return F_Port; }

void TARNXDIAG_DiagPortSet(u16 port, u32 baud) {
    F_Port = port;
    F_Baud = baud;
}

u32 TARNXDIAG_DiagBaudGet(void) { return F_Baud; }
