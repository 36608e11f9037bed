// The statistics manager's calls: registration, the data-type name table,
// events, Time statistics and flushes. Callers only post messages; STATSK
// does the reporting.
#include <strings.h>

#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/STA/STAPRIV.h"
#include "Core/UTL/UTL.h"

// Keeps the registered statistics and turns callers' reports into messages for the statistics
// task. Registration builds a record for each table row, links it into a list sorted by id and
// resolves its data-type names to indices in one shared table. A reporting call finds the record
// by id and posts it with a string buffer that carries the values. Running Time statistics also
// hold a slot in STA_Timing, shared with the one-second timer routine. Reporting calls answer 0
// without acting until the task sets STA_Started; registration works before that.
bool STA_Started = false;
u8 STA_ReportsOn = 1;
STA_Record* STA_Records = nullptr;
STA_TimingSlot STA_Timing[STA_TIMING_SLOTS] = {};
STA_SamplingSlot STA_Sampling[STA_SAMPLING_SLOTS] = {};

namespace {

constexpr u16 F_NAMES_STEP = 20;
const char** F_Names = nullptr;
u16 F_NameCount = 0;
u16 F_NameCapacity = 0;

u16 F_NotRegistered(u32 id) { return ERR_ParamErrorCreate(STA_ERR_NOT_REGISTERED, static_cast<s32>(id)); }

// The new array is filled before the old one is freed, so a failed allocation leaves the current
// names and indices intact. Only pointers are copied, so a name's text must outlive the table.
bool F_NamesGrow(void) {
    void* memory = nullptr;
    const u16 capacity = static_cast<u16>(F_NameCapacity + F_NAMES_STEP);
    if (UTL_BufferAlloc(&memory, capacity * static_cast<u32>(sizeof(const char*)), NU_NO_SUSPEND) != 0 ||
        memory == nullptr)
        return false;
    const char** names = static_cast<const char**>(memory);
    for (u16 i = 0; i < F_NameCount; ++i) names[i] = F_Names[i];
    if (F_Names != nullptr) UTL_BufferFree(F_Names);
    F_Names = names;
    F_NameCapacity = capacity;
    return true;
}

// The name table starts with "Raw".
bool F_NamesReady(void) {
    // The table is still null after a failed allocation, so a later call tries again. "Raw" gets
    // index 0, which STAAPI_DataTypeIndex also answers when it cannot store a name.
    if (F_Names != nullptr) return true;
    if (!F_NamesGrow()) return false;
    F_Names[F_NameCount++] = "Raw";
    return true;
}

// Checks and lookups come before the record is allocated and linked, so a failing row leaves no
// record behind. The row is kept by pointer and must stay in memory after the call.
u16 F_Register(const STA_StatisticDef* row) {
    if (STAAPI_RecordFind(row->id) != nullptr)
        return ERR_ParamErrorCreate(STA_ERR_ALREADY_REGISTERED, static_cast<s32>(row->id));
    u16 types = 0;
    if (row->data_types != nullptr)
        while (row->data_types[types] != nullptr && types < STA_VALUES_MAX) ++types;

    STA_SamplingSlot* sampling = nullptr;
    if (row->type == STA_TYPE_ASENS && row->group != nullptr && row->period != 0) {
        for (STA_SamplingSlot& slot : STA_Sampling)
            if (slot.record == nullptr) {
                sampling = &slot;
                break;
            }
        if (sampling == nullptr) return STA_ERR_NO_RESOURCE;
        u16 group = 0;
        const u16 found = IOS_GroupFind(row->group, &group, 1);
        if (found != 0) return found;
        // The slot still counts as free here because its record is null; if the allocation below
        // fails, another registration can take it.
        sampling->group = group;
    }

    void* memory = nullptr;
    // The record itself has room for one index, so only further types add bytes: three types add 2
    // * 2 = 4, one or none adds nothing.
    const u32 size = static_cast<u32>(sizeof(STA_Record) + (types > 0 ? types - 1 : 0) * sizeof(u16));
    if (UTL_BufferFalloc(&memory, size, NU_NO_SUSPEND, 0xAA) != 0 || memory == nullptr) return STA_ERR_NO_RESOURCE;
    STA_Record* record = static_cast<STA_Record*>(memory);
    record->next = nullptr;
    record->definition = row;
    record->start_ms = 0;
    record->timing_slot = STA_NOT_TIMING;
    record->type_count = types;
    for (u16 i = 0; i < types; ++i) record->type_indices[i] = STAAPI_DataTypeIndex(row->data_types[i]);

    // Stops at the first id not below the new one: with 1 and 5 listed, 3 goes between them.
    // STAAPI_RecordFind needs this order to end its search early.
    STA_Record** link = &STA_Records;
    while (*link != nullptr && (*link)->definition->id < row->id) link = &(*link)->next;
    record->next = *link;
    *link = record;

    // The record is set last because a non-null record is what makes the task sample the slot.
    if (sampling != nullptr) {
        sampling->count = 0;
        sampling->record = record;
    }
    return 0;
}

// Posts 12100 with a string buffer filled by `fill`.
template <typename Fill>
u16 F_Post(STA_Record* record, bool wait, Fill fill) {
    MSG_StringBuffer* buffer = nullptr;
    MSG_RequestString(&buffer);
    // Cleared first so that a fill that writes nothing, as for null values, reports 0 or an empty
    // text.
    std::memset(buffer->text, 0, sizeof buffer->text);
    fill(buffer->text);
    const u16 status = wait ? MSG_CmdSend(&STA_Queue, STA_CMD_REPORT, 0, 0, 2, MSG_PARAM_POINTER, record,
                                          MSG_PARAM_POINTER, buffer)
                            : MSG_CmdTrySendNoWait(&STA_Queue, STA_CMD_REPORT, 0, 0, 2, MSG_PARAM_POINTER, record,
                                                   MSG_PARAM_POINTER, buffer);
    // A message that was not queued has no receiver, so the buffer is given back here; otherwise
    // the task releases it after the report.
    if (status != 0) MSG_ReleaseString(buffer);
    return status;
}

}  // namespace

STA_Record* STAAPI_RecordFind(u32 id) {
    for (STA_Record* r = STA_Records; r != nullptr && r->definition->id <= id; r = r->next)
        if (r->definition->id == id) return r;
    return nullptr;
}

u16 STAAPI_DataTypeIndex(const char* name) {
    if (!F_NamesReady() || name == nullptr) return 0;
    for (u16 i = 0; i < F_NameCount; ++i)
        if (strcasecmp(F_Names[i], name) == 0) return i;
    // Names are only appended, so an index stored in a record keeps its meaning when the table
    // grows.
    if (F_NameCount == F_NameCapacity && !F_NamesGrow()) return 0;
    F_Names[F_NameCount] = name;
    return F_NameCount++;
}

u16 STAAPI_DataTypeAt(u16 index, const char** name) {
    if (index >= F_NameCount) return STA_ERR_DATA_TYPE_RANGE;
    *name = F_Names[index];
    return 0;
}

u16 STACORE_ElapsedPost(STA_Record* record, u32 elapsed_ms, bool wait) {
    return F_Post(record, wait, [elapsed_ms](char* text) { std::memcpy(text, &elapsed_ms, sizeof elapsed_ms); });
}

u16 STA_StatisticsRegister(const STA_StatisticDef* table) {
    if (table == nullptr) return STA_ERR_BAD_PARAMETER;
    F_NamesReady();
    // Rows before a failing one stay registered, so passing the same table again would then stop
    // at its first row with 45102.
    for (const STA_StatisticDef* row = table; row->type < STA_TYPE_END; ++row) {
        const u16 status = F_Register(row);
        if (status != 0) return status;
    }
    return 0;
}

const STA_StatisticDef* STA_StatisticFind(u32 id) {
    const STA_Record* r = STAAPI_RecordFind(id);
    return r != nullptr ? r->definition : nullptr;
}

u16 STA_EventReport(u32 id, const void* values) {
    if (!STA_Started) return 0;
    STA_Record* record = STAAPI_RecordFind(id);
    if (record == nullptr) return F_NotRegistered(id);
    const bool text = record->definition->type == STA_TYPE_STRING;
    const u16 types = record->type_count;
    // The fill runs before F_Post returns, so the captured locals are still alive. The caller's
    // values are copied here and need not outlive the call.
    return F_Post(record, true, [&](char* area) {
        if (text) {
            // The buffer bounds the text: a longer one is cut, never overrun.
            UTL_Snprintf(area, MSG_STRING_TEXT_SIZE, "%s", values != nullptr ? static_cast<const char*>(values) : "");
        } else if (values != nullptr) {
            std::memcpy(area, values, types * sizeof(u32));
        }
    });
}

u16 STA_TimerStart(u32 id) {
    if (!STA_Started) return 0;
    STA_Record* record = STAAPI_RecordFind(id);
    if (record == nullptr) return F_NotRegistered(id);
    if (record->definition->type != STA_TYPE_TIME) return STA_ERR_WRONG_TYPE;
    // Starting a running statistic again succeeds and keeps the first start time.
    if (record->timing_slot != STA_NOT_TIMING) return 0;
    // Probing starts at id % 50 and wraps, so 50 probes visit each slot once: id 149 tries slot
    // 49, then 0, then 1.
    for (u32 probe = 0; probe < STA_TIMING_SLOTS; ++probe) {
        const u16 slot = static_cast<u16>((id % STA_TIMING_SLOTS + probe) % STA_TIMING_SLOTS);
        if (STA_Timing[slot].record != nullptr) continue;
        record->start_ms = PPC_MillisecondsGet();
        record->timing_slot = slot;
        const u16 period = record->definition->period;
        STA_Timing[slot].countdown = period != 0 ? period : STA_DEFAULT_TIME_PERIOD;
        // The timer routine skips slots without a record, so the record goes in only after the
        // start time and countdown are ready.
        STA_Timing[slot].record = record;
        return 0;
    }
    return STA_ERR_NO_RESOURCE;
}

// Reports the time since the last interim report, not since the start, because the timer routine
// moves start_ms forward. With a period of 60, a span of 150 seconds yields about 60, 60 and 30
// seconds. The unsigned difference stays right when the tick wraps once: from 0xFFFFFFF0 to 0x10
// is 32 ms.
u16 STA_TimerStop(u32 id) {
    if (!STA_Started) return 0;
    STA_Record* record = STAAPI_RecordFind(id);
    if (record == nullptr) return F_NotRegistered(id);
    if (record->timing_slot == STA_NOT_TIMING) return 0;
    // Measured on the board's millisecond tick whatever the period, so that
    // long spans keep their milliseconds too.
    const u32 elapsed = PPC_MillisecondsGet() - record->start_ms;
    STA_Timing[record->timing_slot] = {0, nullptr};
    record->timing_slot = STA_NOT_TIMING;
    return STACORE_ElapsedPost(record, elapsed, true);
}

u16 STA_TimerCancel(u32 id) {
    if (!STA_Started) return 0;
    STA_Record* record = STAAPI_RecordFind(id);
    if (record == nullptr) return F_NotRegistered(id);
    if (record->timing_slot == STA_NOT_TIMING) return 0;
    // Drops only the time since the last interim report; reports already posted still go out.
    STA_Timing[record->timing_slot] = {0, nullptr};
    record->timing_slot = STA_NOT_TIMING;
    return 0;
}

u16 STA_Flush(void) {
    if (!STA_Started) return 0;
    return MSG_CmdSend(&STA_Queue, STA_CMD_FLUSH, 0, 0, 0);
}

u16 STA_DataTypeNameGet(u16 index, u8* length, char* buffer) {
    const char* name = nullptr;
    const u16 status = STAAPI_DataTypeAt(index, &name);
    if (status != 0) return status;
    const std::size_t n = std::strlen(name);
    if (length != nullptr) *length = static_cast<u8>(n > 255 ? 255 : n);
    // Copies the whole name and its NUL whatever the reported length, so the buffer must hold
    // strlen + 1 bytes.
    if (buffer != nullptr) std::memcpy(buffer, name, n + 1);
    return 0;
}

u16 STA_DataTypeCountGet(void) { return F_NameCount; }
// Switching reports off drops them in STACORE_Report; events are still queued and Time statistics
// keep running.
void STA_ReportsEnable(u8 on) { STA_ReportsOn = on != 0 ? 1 : 0; }
u8 STA_ReportsEnabledGet(void) { return STA_ReportsOn; }
