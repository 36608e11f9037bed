// Public interface of the I/O scanner (IOS, subsystem 65): every sensor,
// switch, lamp, valve and analog value of the machine by name. Callers look a
// point or group up once, keep the handle or index, and then read, write and
// test bypass through it. The scanner task "IOSTSK" refreshes the controller
// board's own groups once per tick; satellite-board input groups change only
// through unsolicited bus reports. Bypass flags survive restarts in
// battery-backed storage.
//
// Simulation and tests: IOS_SimPointForce / IOS_SimGroupForce (below) force
// any named input to a value, whatever the simulated board reads, until it is
// released; outputs read back with IOS_PointRead / IOS_PointValueGet. The
// developer-level monitor commands "scan <name> force <value>" and
// "scan <name> release" do the same from the console.
#pragma once
#include "Platform/Types.h"

struct NU_EVENT_GROUP;

#define IOS_SUBSYSTEM_ID 65

void IOS_ModeSet(u16 mode);
void IOS_Initialize(void);

// Caller-owned handle of a named I/O point, filled by IOS_PointFind.
struct IOS_PointHandle {
    u16 group;
    u16 point;
    void* event_group;  // null while no change notification is attached
    u32 event_bits;
    IOS_PointHandle* next;
    IOS_PointHandle* previous;
};

// ---- Status codes (group 65) ----------------------------------------------------------
#define IOS_ERR_SOFTWARE 39501           // Fatal "software error"
#define IOS_ERR_NO_MEMORY 39502          // Fatal "Insufficient memory to create IO scanner tables"
#define IOS_ERR_POINT_NOT_FOUND 39503    // "I/O Bit not found in product table"
#define IOS_ERR_GROUP_NOT_FOUND 39504    // "I/O Group not found in product table"
#define IOS_ERR_NULL_EVENT_GROUP 39505   // "Event group pointer is null"
#define IOS_ERR_NOT_INPUT 39506          // "Can't assign non-input bit to event group"
#define IOS_ERR_NOT_READY 39507          // "IO values are not initialized"
#define IOS_ERR_NO_BYPASS 39508          // "Bypass not allowed on this I/O"
#define IOS_ERR_NO_REMOTE_BIT 39509      // "No remote address for requested bit"
#define IOS_ERR_GROUP_LOCAL 39510        // "No remote address for requested bit"
#define IOS_ERR_MODE 39511               // Fatal "Invalid IOS mode"
#define IOS_ERR_NAME_TOO_LONG 39512
#define IOS_ERR_DATA_BYTES 39513
#define IOS_ERR_LOCKED_OUT 39514
#define IOS_ERR_NO_CONVERSION 39515      // "Conversion function not available"
#define IOS_ERR_CALLBACK_TABLE_FULL 39516
#define IOS_ERR_EVENT_REGISTERED 39517   // "Bit handle already has an event registered"
#define IOS_ERR_BOARD_NOT_RESPONDING 39518
// Bypass of a point or group that feeds a safety decision, asked below the
// expert access level.
#define IOS_ERR_ACCESS 39519             // "Bypass of a safety I/O needs expert access"

// ---- The I/O map -------------------------------------------------------------------
// Group kinds.
#define IOS_KIND_DO 1
#define IOS_KIND_DI 2
#define IOS_KIND_AO 3
#define IOS_KIND_AI 4
// Bit 15 of a group's period: a remote input group whose board reports changes.
#define IOS_PERIOD_UNSOLICITED 0x8000u

struct IOS_GroupState;
struct IOS_RemoteAddress {
    u32 port;        // 0: the satellite-board bus; else a satellite serial port
    u16 board;
    u16 reg;
    u16 length;      // bytes: 1, 2 or 4
};
// Conversion of a group's raw value (see TARNX_Conversion).
typedef u16 (*IOS_ConversionFn)(void* raw, double* value, u32* value_kind, const char** units);
typedef u8 (*IOS_PresenceFn)(void);
struct IOS_GroupDescriptor {
    const char* name;            // null ends the table
    u16 index;                   // the row's position
    u32 kind;                    // IOS_KIND_*
    // Digital groups: u16 (*)(u32*) (board accessor); analog: u16 (*)(u32*)
    // on the group state's value word. Null for satellite groups.
    u16 (*access)(u32* value);
    const IOS_RemoteAddress* remote;  // null for local groups
    u16 period;                  // ms in bits 0-14, IOS_PERIOD_UNSOLICITED
    u8 group_bypassable;
    IOS_PresenceFn presence;     // null: always present
    IOS_ConversionFn conversion; // null: none
};
struct IOS_PointDescriptor {
    const char* name;            // null ends the table
    u16 group;
    u32 mask;                    // exactly one bit
    u8 initial;                  // 1: the bit starts set
    u8 inverted;                 // 1: active low
    u8 bypassable;               // 0: bypass refused (39508)
};
// The product's map (155 groups, 566 points), each ended by a null name.
extern const IOS_GroupDescriptor IOS_GroupTable[];
extern const IOS_PointDescriptor IOS_PointTable[];
#define IOS_GROUP_COUNT 155
#define IOS_POINT_COUNT 566

// ---- Lookups ---------------------------------------------------------------------------
// Lookups by exact name (case ignored); a set fatal flag makes a missing name
// a fatal error. The n-th (from 0) group whose name begins with the text.
u16 IOS_PointFind(const char* name, IOS_PointHandle* handle, u8 fatal);
u16 IOS_GroupFind(const char* name, u16* group, u8 fatal);
u16 IOS_GroupFindByPrefix(const char* text, u16* group, u16 n);
u16 IOS_PointFindByPrefix(const char* text, IOS_PointHandle* handle, u16 n);
u16 IOS_PointNameGet(const IOS_PointHandle* handle, const char** name);
u16 IOS_GroupNameGet(const u16* group, const char** name);

// ---- Values ----------------------------------------------------------------------------
// The point's bit in its group's current value; the point is set or cleared.
u8 IOS_PointRead(const IOS_PointHandle* handle);
void IOS_PointWrite(const IOS_PointHandle* handle, u8 on);
// Refreshes a local group first, then answers the point's state.
u16 IOS_PointReadNow(const IOS_PointHandle* handle, u8* state);
// The group's current value.
u32 IOS_GroupRead(const u16* group);
u16 IOS_GroupWrite(const u16* group, u32 value);
u16 IOS_GroupRefresh(u16 group);
// 39515 when the group has no conversion.
u16 IOS_GroupValueConvert(const u16* group, double* value, u32* value_kind, const char** units);
u16 IOS_GroupScanEnable(const u16* group);
u16 IOS_GroupScanDisable(const u16* group);
// Satellite board and first register of a remote group; 39510 for a local one.
u16 IOS_GroupRemoteAddressGet(const u16* group, u16* board, u16* reg);
// 39507 until the scanner has completed its first pass, then 0.
u16 IOS_ReadyCheck(void);

// ---- Bypass ------------------------------------------------------------------------------
// Bypass of a point that feeds a safety decision needs the expert access
// level (39519 below it); every change goes to the event log (family "IOS").
u16 IOS_PointBypassOn(const IOS_PointHandle* handle);
u16 IOS_PointBypassOff(const IOS_PointHandle* handle);
u8 IOS_PointBypassGet(const IOS_PointHandle* handle);
// Only analog groups named "AI_..." that are group-bypassable (else 39508).
u16 IOS_GroupBypassOn(const u16* group);
u16 IOS_GroupBypassOff(const u16* group);
u8 IOS_GroupBypassGet(const u16* group);
u8 IOS_AnyBypassActive(void);
// Clears every bypass (notifying the routines) and saves.
u16 IOS_BypassClearAll(void);
// Bypass-change routine (point or group name, on), called before the change;
// two slots (39516 when both are taken).
typedef u16 (*IOS_BypassCallback)(const char* name, u8 on);
u16 IOS_BypassCallbackRegister(IOS_BypassCallback routine);
// 1 when the point (or group, point 0xFFFF) feeds a safety decision.
u8 IOS_SafetyPointCheck(u16 group, u16 point);
// Names that feed safety decisions besides the built-in ones (the status
// groups of class safety add theirs at registration).
void IOS_SafetyPointMark(const IOS_PointHandle* handle);

// ---- Change notification -------------------------------------------------------------
// Input points only (39506); the handle's event bits are set in the event
// group after a scan pass that saw the point's bit change.
u16 IOS_PointNotifyAttach(const char* name, IOS_PointHandle* handle, NU_EVENT_GROUP* group, u32 bits, u8 fatal);
u16 IOS_PointNotifyAttachHandle(IOS_PointHandle* handle, NU_EVENT_GROUP* group, u32 bits);
u16 IOS_PointNotifyDetach(IOS_PointHandle* handle);

// ---- Satellite boards ----------------------------------------------------------------
// Unsolicited input report of a board register (the bus master's dispatcher).
void IOSUTIL_RemoteInputReceive(u16 board, u16 reg, const void* data, u16 length);
// A board was reset or powered up.
void IOS_BoardResetNotify(u16 board);

// ---- Simulation and tests --------------------------------------------------------------
// Forces an input point (DI group) to a logical value until released: the
// scan keeps it whatever the board reads, and the change is notified as a
// real one. 39503 unknown name, 39506 not an input.
u16 IOS_SimPointForce(const char* name, u8 on);
// Forces an input group's whole value (analog inputs: the raw value).
// 39504 unknown name, 39506 not an input group.
u16 IOS_SimGroupForce(const char* name, u32 value);
// Hands a point or group (by name) back to the board; 39503 when neither.
u16 IOS_SimRelease(const char* name);
void IOS_SimReleaseAll(void);
// The current state of any point by name (inputs and outputs alike).
u16 IOS_PointValueGet(const char* name, u8* state);
// Pass statistics in microseconds (scan time).
void IOS_ScanTimesGet(u32* last, u32* maximum, u32* average);
