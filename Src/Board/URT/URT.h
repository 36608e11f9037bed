// Public interface of the UART layer (URT, subsystem 32): every serial channel
// of the firmware behind one set of calls addressed by a port number.
//
// Port numbers (URT_PortNumber):
//   bit 15 set   the firmware console (the kernel port's console); the rest of
//                the number is ignored
//   0-1          serial ports of the board microcontroller, through the mailbox
//                (0-49 reach that back end; others there answer 36200)
//   50-53        the controller board's UARTs (50-99 reach that back end)
//   100-109      host serial ports (100 and above reach that back end)
//
// Host serial ports are Linux serial devices. By default each one is a
// pseudo-terminal the firmware creates at start-up; its path is shown by the
// `urt` command and written, one "<port> <path>" line per port, to
// URT_HOST_PORT_FILE in the working directory. The command-line option
// "-urt<port>=<device>" (e.g. -urt100=/dev/ttyUSB0) maps a host port to a
// device instead; "-urt<board UART>=<device>" (-urt50=/dev/ttyUSB1) attaches a
// device as the far end of a simulated board UART, and "-urt<board UART>=pty"
// a pseudo-terminal the firmware creates (its path goes to the same file).
//
// Every call answers a u16 status (0 success) unless noted.
#pragma once
#include "Platform/Types.h"

#define URT_SUBSYSTEM_ID 32

// ---- Status codes (group 32 "URT", fatal class) ------------------------------------
#define URT_ERR_INVALID_PORT 36200   // "invalid serial port ID specified"
#define URT_ERR_NOT_OPEN 36201       // "serial port not opened yet"
#define URT_ERR_PIPE 36202           // "pipe access failed; pipe may be full (TX) or empty (RX)"
#define URT_ERR_OPTION 36203         // "illegal option specified"
#define URT_ERR_DISABLED 36204       // "UART disabled": a board UART that never got ready
#define URT_ERR_DEVICE 36205         // "serial device could not be opened"

typedef u32 URT_PortNumber;
#define URT_CONSOLE_FLAG 0x8000u
#define URT_MAILBOX_PORT_COUNT 2
#define URT_BOARD_FIRST 50u
#define URT_BOARD_PORT_COUNT 4
#define URT_HOST_FIRST 100u
#define URT_HOST_PORT_COUNT 10
#define URT_DEFAULT_BUFFER 1024u
#define URT_HOST_PORT_FILE "URTports.txt"

// Kernel vectors: board UARTs 50-53 use 33, 34, 35 and 47; the host ports'
// I/O thread raises URT_VECTOR_HOST.
#define URT_VECTOR_HOST 232

// Statistics record (11 counters; the console fills the first 9).
#define URT_STAT_TX_CHARS 0
#define URT_STAT_RX_CHARS 1
#define URT_STAT_TX_INTS 2
#define URT_STAT_RX_INTS 3
#define URT_STAT_HANDSHAKE 4
#define URT_STAT_ERROR_INTS 5
#define URT_STAT_RX_ERRORS 6
#define URT_STAT_OPENS 7
#define URT_STAT_CLOSES 8
#define URT_STAT_TX_OVERFLOWS 9
#define URT_STAT_RX_OVERFLOWS 10
#define URT_STAT_COUNT 11
struct URT_Statistics {
    u32 counter[URT_STAT_COUNT];
};

// Callback types of URT_CallbackRegister.
#define URT_CB_RX_COUNT 1    // (context, user value) every `count` received characters
#define URT_CB_TX_COUNT 2    // the same for transmitted characters
#define URT_CB_THIRD 3       // stored only
#define URT_CB_LINE_EVENT 4  // break or line error
#define URT_CB_RX_CHAR 5     // every received character goes to the routine, not the ring
#define URT_CB_TX_PULL 6     // the interrupt service asks the routine for characters

// Types 1-4. Routines run in interrupt context: they must not wait.
typedef void (*URT_Callback)(void* context, void* user_value);
// Type 5: one received character.
typedef void (*URT_RxCharRoutine)(void* user_value, u8 character);
// Type 6: called whenever the port may take characters; it answers by calling
// the put routine the layer handed back, once per character, and with a value
// of 256 or more when nothing more is to be sent (the transmitter then idles
// until the next put of a character).
typedef void (*URT_TxPullRoutine)(void* user_value);
typedef void (*URT_PutRoutine)(u32 port, u32 character);

// Break operations.
#define URT_BREAK_SET 1
#define URT_BREAK_CLEAR 2
#define URT_BREAK_READ_CLEAR 3

// ---- Start-up --------------------------------------------------------------------------
// Console counters cleared, the three back ends set up (host ports' devices
// or pseudo-terminals and their I/O thread, board UART simulator), error list
// and subsystem record ("URT", id 32, 1.29).
void URT_Initialize(void);
// Registers the `urt` command block.
void URT_LateInitialize(void);

// ---- Calls -----------------------------------------------------------------------------
// transmit_mode < 0 asks host ports for polled transmit; buffer sizes of 0 are 1024.
u16 URT_Open(URT_PortNumber port, u32 baud, s32 transmit_mode, u32 tx_size, u32 rx_size);
u16 URT_Close(URT_PortNumber port);
u16 URT_PutChar(URT_PortNumber port, char c);
u16 URT_PutString(URT_PortNumber port, const char* text);
u16 URT_Write(URT_PortNumber port, const void* buffer, u32 length, u32* written);
// 36202 when nothing is waiting.
u16 URT_GetChar(URT_PortNumber port, char* c);
// Board and mailbox ports: 36202 when fewer than `length` characters wait
// (nothing taken). Host ports and the console: what is waiting, up to length.
u16 URT_Read(URT_PortNumber port, void* buffer, u32 length, u32* read);
u16 URT_RxCount(URT_PortNumber port, u32* count);
u16 URT_TxCount(URT_PortNumber port, u32* count);
u16 URT_RxFlush(URT_PortNumber port);
u16 URT_TxFlush(URT_PortNumber port);
// operation URT_BREAK_*; *received (may be null) for URT_BREAK_READ_CLEAR.
u16 URT_Break(URT_PortNumber port, u16 operation, u8* received);
// state may be null.
u16 URT_HandshakeLines(URT_PortNumber port, u32 set_mask, u32 clear_mask, u16* state);
// routine null removes the callback. For types 5 and 6 pass the routine
// through URT_RxCharRegister / URT_TxPullRegister below.
u16 URT_CallbackRegister(URT_PortNumber port, u16 type, u32 count, void* context, void* user_value,
                         URT_Callback routine);
u16 URT_RxCharRegister(URT_PortNumber port, URT_RxCharRoutine routine, void* user_value);
// *put (may be null) receives the put routine of the port.
u16 URT_TxPullRegister(URT_PortNumber port, URT_TxPullRoutine routine, void* user_value, URT_PutRoutine* put);
u16 URT_StatisticsGet(URT_PortNumber port, URT_Statistics* statistics);
u16 URT_StatisticsClear(URT_PortNumber port);
// Sets / reads the baud rate (no console branch: bit 15 is only removed).
u16 URT_Control(URT_PortNumber port, u32 baud);
u16 URT_BaudGet(URT_PortNumber port, u32* baud);

// ---- Host ports ------------------------------------------------------------------------
// Path of a host port's device or pseudo-terminal (channel 0-9), "" when it
// has none.
const char* URT_HostPortPathGet(u32 channel);
// Path of a board UART's far-end pseudo-terminal or device (port 50-53), ""
// when none is attached.
const char* URT_BoardFarEndPathGet(u32 port);

// ---- Board UART simulator (URTSIM) -----------------------------------------------------
// The four board UARTs of this build: register blocks that act like the
// board's UART (status bits change as characters leave and arrive, the data
// register pops the receive FIFO), FIFOs each way, and a line
// whose far end is nothing (characters leave unseen), a host device or
// pseudo-terminal, another board UART (null modem) or a test's routine. A host
// thread moves characters between the line and the FIFOs and raises the
// port's vector; it never runs firmware code.
#define URTSIM_REG_CONTROL 0x0u
#define URTSIM_REG_STATUS 0x4u
#define URTSIM_REG_DATA 0x8u
#define URTSIM_REG_SPARE 0xCu
#define URTSIM_PORT_STRIDE 0x100u
#define URTSIM_FIFO_SIZE 16u       // receive FIFO the service reads per pass
#define URTSIM_TX_FIFO_SIZE 64u    // transmit FIFO: a pass writes 16, a put may add one between passes
// Interrupt status bits.
#define URTSIM_ST_TX_READY 0x1u
#define URTSIM_ST_RX_DATA 0x2u
#define URTSIM_ST_LINE 0x100u
#define URTSIM_ST_TX_EMPTY 0x20000u   // nothing left to shift out
// Data register bits.
#define URTSIM_DATA_EMPTY 0x100u
#define URTSIM_DATA_ERRORS 0xE00u
#define URTSIM_DATA_BREAK 0x800u

// Host address of a board UART register (port 50-53, offset URTSIM_REG_*);
// nullptr for another port.
volatile u32* URTSIM_RegisterGet(u32 port, u32 offset);
// Starts the simulator (window and host thread); called by URT_Initialize,
// and again harmlessly.
void URTSIM_Start(void);
// Far ends (one per port; attaching replaces the previous one). The sink runs
// on the simulator's host thread with the characters the UART sent: it may
// call URTSIM_Inject but must not call the kernel otherwise.
typedef void (*URTSIM_Sink)(u32 port, const u8* bytes, u32 count, void* user);
u16 URTSIM_FarEndHookSet(u32 port, URTSIM_Sink sink, void* user);
// A host device path, or "pty" for a pseudo-terminal made here. 0, 36200 for
// a port outside 50-53, 36205 when the device cannot be opened.
u16 URTSIM_FarEndDeviceAttach(u32 port, const char* path);
u16 URTSIM_NullModemConnect(u32 port_a, u32 port_b);
u16 URTSIM_FarEndDetach(u32 port);
// A device far end whose peer runs in this process may count its bytes:
// `taken`, the bytes it read and has answered (its answer already counted),
// and `written`, every byte it wrote. The hold on virtual time after a
// transfer then lasts until the peer has taken all that was sent and all it
// wrote has arrived here (within a generous limit), so that a loaded host,
// slow to run the peer or to move bytes across the device, cannot let a
// time-out pass first. Runs on the simulator's host thread and must not call
// the kernel or URTSIM. Detaching the far end forgets it.
typedef void (*URTSIM_PeerCounts)(void* user, u64* taken, u64* written);
u16 URTSIM_FarEndPeerCountsSet(u32 port, URTSIM_PeerCounts counts, void* user);
// Characters arriving on the port's line (callable from any host thread).
// Dropped while the UART is disabled (control register 0).
u16 URTSIM_Inject(u32 port, const u8* bytes, u32 count);
// One raw receive-FIFO word (a character with error bits, or a break:
// URTSIM_DATA_BREAK with character 0); raises the line event.
u16 URTSIM_LineWordInject(u32 port, u16 word);
// Faults for tests: a receive FIFO that never reads empty, a transmitter
// that never finishes a character.
u16 URTSIM_FaultSet(u32 port, u8 rx_never_empty, u8 tx_stalled);
// Characters sent by the UART that no far end took, and characters written
// to a full transmit FIFO (lost).
u32 URTSIM_LostGet(u32 port);
