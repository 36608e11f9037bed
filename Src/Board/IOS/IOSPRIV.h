// Private state of the I/O scanner, shared by its source files.
#pragma once
#include "Board/IOS/IOS.h"
#include "Board/SIO/SIO.h"
#include "Platform/Kernel/KERNEL.h"

// Runtime record of a group, indexed by group index.
struct IOS_GroupState {
    u32 value;            // logical value (after polarity); analog: the raw value
    u32 polarity;         // OR of the masks of inverted points
    u32 changes;          // bits changed since the last latch
    u32 bypass;           // OR of bypassed masks; 1 for a bypassed analog group
    u16 countdown;        // passes left before the next scan
    u16 reload;           // period in ticks minus one
    u16 remote_slot;      // 0xFFFF for local groups
    u8 scan_enabled;
    u32 local_latch;
    u32 remote_latch;
    u32 remote_output;    // 3 start, 1 to send, 2 taken up by a pass
    u32 failed;
    // Simulation: forced bits (digital) or a forced whole value (mask all ones).
    u32 force_mask;
    u32 force_value;
    u32 real;             // the last value the board (or its report) gave
};

// One record per satellite group (bus or serial).
struct IOS_RemoteRecord {
    u16 board;
    u16 reg;
    u16 length;
    u32* data;
    void* port_handle;      // serial groups: filled by SIF_SerialOpen
    SIO_UnsolicitedHandler handler;  // bus input groups
    u32 word;               // the data word itself
};

struct IOS_Globals {
    u16 mode = 2;
    u8 initialized = 0;
    volatile u8 ready = 0;
    IOS_GroupState* groups = nullptr;
    IOS_RemoteRecord* remotes = nullptr;   // indexed by remote slot (bus, then serial)
    u16 remote_count = 0;
    u16 serial_count = 0;
    u32* bypass_buffer = nullptr;
    u8* safety = nullptr;                  // per point: feeds a safety decision
    IOS_PointHandle* notify_head = nullptr;
    u32 last_us = 0;
    u32 max_us = 0;
    u32 average_us = 0;
    u16 remote_accesses = 0;
    IOS_BypassCallback callbacks[2] = {nullptr, nullptr};
    NU_SEMAPHORE vrsema{};
    NU_SEMAPHORE smsr{};
    NU_TIMER sprog{};
    NU_TASK task{};
    NU_TASK serial_task{};
    u8 objects_created = 0;
    u32 passes = 0;
};
extern IOS_Globals IOS_G;

// Presence routines of the map.
u8 IOSMAP_PresenceP1(void);
u8 IOSMAP_PresenceP2(void);
u8 IOSMAP_PresenceP3(void);
u8 IOSMAP_PresenceP4(void);
u8 IOSMAP_PresenceP5(void);
u8 IOSMAP_PresenceP6(void);
u8 IOSMAP_PresenceNever(void);

// Internal routines.
void IOSINIT_TablesBuild(void);
void IOSCORE_Task(UNSIGNED argc, void* argv);
void IOSCORE_Pass(void);
void IOSSREM_Task(UNSIGNED argc, void* argv);
void IOSSREM_TimerExpire(UNSIGNED id);
u16 IOSUTIL_BypassLoad(void);
u16 IOSUTIL_BypassSave(void);
void IOSUTIL_BypassNotify(const char* name, u8 on);
u16 IOSUTIL_BypassClearAll(void);
u8 IOSUTIL_NameCompare(const char* a, const char* b);
u8 IOSUTIL_PrefixCompare(const char* prefix, const char* text);
u16 IOSUTIL_RemoteInputEnable(u16 board, u16 reg);
void IOSUTIL_SafetyTableBuild(void);
// Applies a digital input's new logical value (forced bits kept), notes changes.
void IOSUTIL_InputStore(u16 group, u32 value);
void IOSMOP_Register(void);
u8 IOSUTIL_GroupPresent(u16 group);
inline bool IOSUTIL_IsRemote(u16 group) { return IOS_GroupTable[group].remote != nullptr; }
inline bool IOSUTIL_IsSerial(u16 group) {
    return IOS_GroupTable[group].remote != nullptr && IOS_GroupTable[group].remote->port != 0;
}
