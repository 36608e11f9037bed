// Public interface of the statistics manager (STA, subsystem id 121).
//
// Subsystems register tables of statistic definitions at start-up and then
// report events (counts, values, texts), time spans (start and stop of a Time
// statistic), or let the manager sample an analog input group every second.
// Every report is packed into a small packet and handed to the report sender
// (the workstation link) as an unsolicited status of type 8. All reporting
// work happens in the task "STATSK"; callers only post a message.
#pragma once
#include "Platform/Types.h"

#define STA_SUBSYSTEM_ID 121

// ---- Status codes (group "Statistics Management") ---------------------------
#define STA_ERR_BAD_PARAMETER 45100
#define STA_ERR_NOT_REGISTERED 45101      // parameterized: the id
#define STA_ERR_ALREADY_REGISTERED 45102  // parameterized: the id
#define STA_ERR_NO_RESOURCE 45103
#define STA_ERR_WRONG_TYPE 45104
#define STA_ERR_DATA_TYPE_RANGE 45105

// ---- Commands on "STACMRPQ" -----------------------------------------------------
#define STA_CMD_REPORT 12100
#define STA_CMD_FLUSH 12101

// Statistic types.
#define STA_TYPE_COUNT 0
#define STA_TYPE_TIME 1
#define STA_TYPE_VALUE 2
#define STA_TYPE_ASENS 3   // analog input group sampled every second
#define STA_TYPE_STRING 4
#define STA_TYPE_END 5     // any type above 4 ends a table

#define STA_REPORT_STATUS_TYPE 8  // unsolicited status type of a report
#define STA_PACKET_MAX 247        // a report packet's bytes at most
#define STA_ITEMS_MAX 244         // room of the data items
#define STA_TIMING_SLOTS 50
#define STA_SAMPLING_SLOTS 10
#define STA_DEFAULT_TIME_PERIOD 60  // seconds, for a Time statistic of period 0

// One row of a statistic table; a row whose type is above 4 ends the table.
// Lives only in memory (pointer fields are pointer-sized).
struct STA_StatisticDef {
    u32 id;
    u32 type;                          // STA_TYPE_*
    const char* units;                 // Value type; nullptr when none
    const char* description;
    u16 period;                        // Time: seconds between reports; ASens: samples per report
    const char* group;                 // ASens: the I/O group's name
    const char* const* data_types;     // null-terminated names, one per reported value
};

// Sends a finished report packet; it owns the packet buffer (a workstation
// packet buffer) from the call on.
typedef u16 (*STA_ReportSender)(u16 status_type, void* packet, u16 length);

void STA_Initialize(void);
// 45100 for a null table; stops at the first failing row (45102 for an id
// registered before, 45103 without a free sampling slot, or the I/O group
// lookup's status).
u16 STA_StatisticsRegister(const STA_StatisticDef* table);
// values: for a String statistic its text, else one u32 per data type;
// nullptr reports a single 0. Does nothing before the manager has started.
u16 STA_EventReport(u32 id, const void* values);
u16 STA_TimerStart(u32 id);
u16 STA_TimerStop(u32 id);
u16 STA_TimerCancel(u32 id);
u16 STA_Flush(void);
// nullptr restores the default sender, the workstation link's
// WMD_UnsolicitedStatusSend.
void STA_ReportSenderSet(STA_ReportSender routine);
// Copies the name (NUL-terminated) and its length; 45105 beyond the table.
u16 STA_DataTypeNameGet(u16 index, u8* length, char* buffer);
u16 STA_DataTypeCountGet(void);
// The reports flag ("stats enable|disable"); on at start.
void STA_ReportsEnable(u8 on);
u8 STA_ReportsEnabledGet(void);
// The definition of a registered statistic (nullptr when unknown).
const STA_StatisticDef* STA_StatisticFind(u32 id);

// Packs one report: id, item count, then per item its data-type index and
// text (Time "h:mm:ss.mmm" of milliseconds, Value with units "%ld units",
// Count, ASens and Value "%ld", String the text unchanged). Items share
// STA_ITEMS_MAX bytes: a text that does not fit is cut; an item with no room
// left fails the report with 45100. packet holds STA_PACKET_MAX bytes.
u16 STA_PacketBuild(u32 id, u32 type, const char* units, u16 item_count, const u16* type_indices,
                    const void* values, u8* packet, u16* length);
