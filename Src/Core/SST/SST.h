// Public interface of the system-status scanner (SST, subsystem 68): a fixed
// master list of machine I/O points whose states are turned into the faults
// of named status groups. Subsystems register groups while the firmware
// initialises (a list of flag definitions: point, correct state or range,
// error code, rank); the scanner task "SSTTSK" keeps each group's deciding
// fault (the most important deviating flag) up to date and calls the group's
// change callback whenever the decision is recomputed.
#pragma once
#include "Platform/Types.h"

#define SST_SUBSYSTEM_ID 68

// ---- Status codes (group 68 "System Status") ------------------------------------------
#define SST_ERR_PARAMETER 39800        // Fatal "Invalid API Function Parameter Detected"
#define SST_ERR_INTERNAL 39801         // Fatal "Internal SST error"
#define SST_ERR_HANDLE 39802           // Fatal "Invalid SST handle"
#define SST_ERR_NOT_REGISTERED 39803   // Warning "Status group not registered"
#define SST_ERR_IO_TYPE 39804          // Fatal "Invalid SST I/O type"
#define SST_ERR_IO_NOT_FOUND 39805     // Warning "Specified I/O not found"
#define SST_ERR_ANALOG_RANGE 39806     // Fatal "Invalid upper and lower thresholds for analog I/O"
#define SST_ERR_DIGITAL_VALUE 39807    // Fatal "Invalid digital target value"
#define SST_ERR_PRIORITY 39808         // Fatal "Invalid I/O failure priority level"
#define SST_ERR_NOT_INIT_MODE 39809    // Fatal "System is not in initialization mode"

// Kinds of a master row.
#define SST_KIND_DIGITAL_INPUT 1
#define SST_KIND_DIGITAL_OUTPUT 2
#define SST_KIND_ANALOG_INPUT 3

#define SST_MASTER_ROWS 134
#define SST_NONE 0xFFFFu

// One flag of a status group (the caller's static array, ended by a row whose
// name is null).
struct SST_FlagDef {
    const char* name;    // the I/O point's name in the master list
    u32 high;            // digital: expected value (0 or 1); analog: high limit
    u32 low;             // digital: expected value too; analog: low limit
    u16 error;           // reported while the flag deviates
    u16 rank;            // 1 is the most important; 0 is refused
    u8 option;           // carried to SST_StatusGet
};

// One row of the master list (static, ended by a row of zeros).
struct SST_MasterRow {
    const char* name;
    u32 kind;            // SST_KIND_*
    u16 option;          // product option id (carried, not evaluated)
    const char* description;
    u32 period;          // poll period in ticks (0 for digital inputs)
};
extern const SST_MasterRow SST_MasterRows[];

struct SST_StatusGroup;
// Change callback: runs in the context of whoever caused the change (mostly
// the scanner task); must not block for long.
typedef void (*SST_GroupCallback)(SST_StatusGroup* group);

struct SST_FlagRef {
    u16 entry;
    u16 item;
};
// Allocated at registration, owned by SST.
struct SST_StatusGroup {
    const char* name;
    const SST_FlagDef* flags;
    u16 status;          // the deciding flag's error code, 0 none
    u16 rank;            // SST_NONE while no decision
    u16 entry;           // deciding master entry, SST_NONE
    u16 item;            // deciding item of that entry, SST_NONE
    SST_GroupCallback callback;
    u16 flag_count;
    SST_FlagRef* refs;   // per flag
    SST_StatusGroup* next;
};

// Filled by SST_StatusGet from the deciding flag.
struct SST_StatusRecord {
    u32 kind;                 // SST_KIND_*
    const char* description;
    const char* name;         // point name
    u32 low;                  // analog: low limit (digital: option in its first byte)
    u32 high;                 // analog: high limit
    u32 reading;              // analog: the last value
    u8 option;
};

// ---- Interfaces ---------------------------------------------------------------------------
void SST_Initialize(void);
// Only while the firmware initialises (39809 afterwards). 39800 for null
// arguments; 39805, 39807, 39806, 39804 or 39808 for the first definition
// that fails its check: the group is then returned but not registered, and
// the master list is left as it was.
u16 SST_StatusGroupRegister(const char* name, const SST_FlagDef* flags, SST_StatusGroup** group);
u16 SST_StatusGroupCallbackSet(SST_StatusGroup* group, SST_GroupCallback callback);
// The group's status (0 none, 39802 null group); fills the record from the
// deciding flag when the status is not 0 and a record is given.
u16 SST_StatusGet(SST_StatusGroup* group, SST_StatusRecord* record);
// Switches monitoring of one master entry on or off (unknown names ignored).
u16 SST_FlagMonitorEnable(const char* name, u8 on);
// Masks or unmasks a flag through its point's bypass (39805 unknown name).
u16 SST_FlagMaskSet(const char* name, u8 on);
void SST_ScanStartHold(void);
void SST_ScanStartRelease(void);
void SST_TaskSuspend(void);
// The bypass-change routine registered with the I/O scanner.
u16 SST_BypassChanged(const char* name, u8 on);

// ---- Inspection (commands, tests) ----------------------------------------------------------
// Registered groups in registration order.
SST_StatusGroup* SST_GroupFirst(void);
SST_StatusGroup* SST_GroupByName(const char* name);
// 1 when the scanner has started (SST_Initialize ran).
u8 SST_StartedGet(void);
// State of a master entry by point name: 0 or 39805.
u16 SST_EntryStateGet(const char* name, u8* enabled, u8* masked, u32* last_value);
// Completed scans since start.
u32 SST_ScanCountGet(void);
// Holds an evaluation pass over every enabled entry now (bench, tests).
void SST_EvaluateAll(void);
