// The statistics task "STATSK": report packets, the one-second timer of the
// Time statistics, and sensor sampling and flushes.
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/STA/STAPRIV.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/RIF/RIF.h"
#include "Job/WMD/WMD.h"

namespace {

// Runs the task that turns queued commands and sampled sensors into report packets. Each pass
// waits for a message: a report command is packed and handed to the sender, a flush closes the
// open sampling rounds, and a wait that ends empty gives sampling its turn. The timer routine runs
// beside the task and only posts elapsed times to the same queue, so Time statistics follow the
// same path as events. Sampling rounds skip the queue and call STACORE_Report directly.
constexpr u32 F_SAMPLE_MS = 1000;
constexpr u32 F_FLUSH_MS = 5000;
constexpr s32 F_SAMPLING_WAIT = 2;   // ticks, while a sensor is sampled
constexpr s32 F_IDLE_WAIT = 20;      // ticks, with nothing to sample

STA_ReportSender F_Sender = nullptr;
u32 F_LastSample = 0;
u32 F_LastFlush = 0;
bool F_Flushed = false;

// Looked up for each report, so a change of sender takes effect with the next one.
STA_ReportSender F_SenderGet(void) { return F_Sender != nullptr ? F_Sender : WMD_UnsolicitedStatusSend; }

bool F_AnySampling(void) {
    for (const STA_SamplingSlot& slot : STA_Sampling)
        if (slot.record != nullptr) return true;
    return false;
}

// Ticks to wait for a message: while sensors are sampled, until the next
// sampling is due (the task need not look sooner), else the idle wait.
s32 F_Wait(void) {
    if (!F_AnySampling()) return F_IDLE_WAIT;
    const u32 elapsed = PPC_MillisecondsGet() - F_LastSample;
    if (elapsed >= F_SAMPLE_MS) return F_SAMPLING_WAIT;
    // One tick is 50 ms, and the extra tick covers the remainder lost in the division: after 730
    // ms, 270 / 50 + 1 = 6 ticks, or 300 ms.
    return static_cast<s32>((F_SAMPLE_MS - elapsed) / 50u) + 1;
}

// Reports a sampling round {average, minimum, maximum} and starts a new one.
void F_RoundReport(STA_SamplingSlot& slot) {
    // The average is a whole number: samples 10, 20 and 25 give 55 / 3 = 18, minimum 10, maximum
    // 25. Packing reads one value per data type, so an ASens row must name no more than these
    // three.
    const u32 values[3] = {slot.count != 0 ? slot.sum / slot.count : 0, slot.minimum, slot.maximum};
    slot.count = 0;
    STACORE_Report(slot.record, values);
}

void F_Sample(void) {
    for (STA_SamplingSlot& slot : STA_Sampling) {
        if (slot.record == nullptr) continue;
        const u32 raw = IOS_GroupRead(&slot.group);
        // The first sample of a round seeds all three figures, so F_RoundReport only has to clear
        // the count to begin a new one.
        if (slot.count == 0) {
            slot.sum = raw;
            slot.minimum = raw;
            slot.maximum = raw;
        } else {
            slot.sum += raw;
            if (raw < slot.minimum) slot.minimum = raw;
            if (raw > slot.maximum) slot.maximum = raw;
        }
        // With a period of 60 a round closes on its 60th sample, about once a minute. A flush in
        // between closes it early and the count starts over.
        if (++slot.count >= slot.record->definition->period) F_RoundReport(slot);
    }
}

void F_Flush(void) {
    const u32 now = PPC_MillisecondsGet();
    // The first flush always passes; later ones within five seconds of the last accepted flush are
    // ignored. F_Flushed is needed because F_LastFlush starts at 0, which would otherwise look
    // like a recent flush just after start-up.
    if (F_Flushed && now - F_LastFlush < F_FLUSH_MS) return;
    F_Flushed = true;
    F_LastFlush = now;
    for (STA_SamplingSlot& slot : STA_Sampling)
        if (slot.record != nullptr && slot.count != 0) F_RoundReport(slot);
}

// One item's text into out (at least 256 bytes); answers its length.
u32 F_ItemText(u32 type, const char* units, const void* values, u16 index, char* out, u32 size) {
    if (type == STA_TYPE_STRING) {
        // A String statistic has a single text, so items after the first come out empty.
        const char* text = index == 0 && values != nullptr ? static_cast<const char*>(values) : "";
        const std::size_t n = strnlen(text, size - 1);
        std::memcpy(out, text, n);
        out[n] = '\0';
        return static_cast<u32>(n);
    }
    u32 value = 0;
    // The values may lie in a character buffer, so each is copied out rather than read through a
    // u32 pointer.
    if (values != nullptr) std::memcpy(&value, static_cast<const u8*>(values) + index * sizeof(u32), sizeof value);
    int n = 0;
    if (type == STA_TYPE_TIME) {
        // For 3725004 ms this gives 1 hour, 3725004 / 60000 = 62 and so 2 minutes, and 5004 ms
        // left for the seconds field.
        const u32 hours = value / 3600000u;
        const u32 minutes = value / 60000u % 60u;
        n = UTL_Snprintf(out, size, "%lu:%02lu:%02y", hours, minutes, value % 60000u);
    } else if (type == STA_TYPE_VALUE && units != nullptr) {
        n = UTL_Snprintf(out, size, "%ld %s", static_cast<s32>(value), units);
    } else {
        n = UTL_Snprintf(out, size, "%ld", static_cast<s32>(value));
    }
    if (n < 0) n = 0;
    // A result of size or more means the text was cut, so the length answered is what fits before
    // the NUL.
    return static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1;
}

}  // namespace

void STA_ReportSenderSet(STA_ReportSender routine) { F_Sender = routine; }

u16 STA_PacketBuild(u32 id, u32 type, const char* units, u16 item_count, const u16* type_indices,
                    const void* values, u8* packet, u16* length) {
    if (packet == nullptr || length == nullptr || (item_count != 0 && type_indices == nullptr) || item_count > 255)
        return STA_ERR_BAD_PARAMETER;
    // Two-byte numbers go high byte first: id 300 is sent as 1, 44. The type indices below follow
    // the same order.
    packet[0] = static_cast<u8>(id >> 8);
    packet[1] = static_cast<u8>(id);
    packet[2] = static_cast<u8>(item_count);
    u32 used = 3;
    for (u16 i = 0; i < item_count; ++i) {
        char text[256];
        u32 n = F_ItemText(type, units, values, i, text, sizeof text);
        // The three packet header bytes do not count against the item room, so 3 + 244 gives the
        // 247 bytes of STA_PACKET_MAX.
        const u32 room = STA_ITEMS_MAX - (used - 3);
        // An item needs its three header bytes and room for some of its text.
        if (room < 3 + (n != 0 ? 1u : 0u)) return STA_ERR_BAD_PARAMETER;
        // A first text of 255 bytes is cut to 244 - 3 = 241 and fills the packet, so a second item
        // would fail the whole report.
        if (n > room - 3) n = room - 3;
        packet[used++] = static_cast<u8>(type_indices[i] >> 8);
        packet[used++] = static_cast<u8>(type_indices[i]);
        packet[used++] = static_cast<u8>(n);
        std::memcpy(packet + used, text, n);
        used += n;
    }
    *length = static_cast<u16>(used);
    return 0;
}

void STACORE_Report(const STA_Record* record, const void* values) {
    if (STA_ReportsOn == 0) return;
    const STA_StatisticDef* d = record->definition;
    void* buffer = nullptr;
    u16 status = RIF_MsgMAlloc(&buffer);
    u16 length = 0;
    if (status == 0 && buffer == nullptr) status = STA_ERR_NO_RESOURCE;
    if (status == 0)
        status = STA_PacketBuild(d->id, d->type, d->units, record->type_count, record->type_indices, values,
                                 static_cast<u8*>(buffer), &length);
    if (status != 0) {
        VBS_Printf(VBS_EXPERT | STA_SUBSYSTEM_ID, "Statistic ID=%lu report FAILED with status=%lu\n", d->id,
                   static_cast<u32>(status));
        // Nothing has been handed over yet, so the buffer is still this function's to free.
        if (buffer != nullptr) RIF_MsgMFree(buffer);
        return;
    }
    VBS_Printf(VBS_DEBUG | STA_SUBSYSTEM_ID, "Statistic event report, ID=%lu\n", d->id);
    // The sender owns the buffer from here on, whatever it answers.
    status = F_SenderGet()(STA_REPORT_STATUS_TYPE, buffer, length);
    if (status != 0)
        VBS_Printf(VBS_EXPERT | STA_SUBSYSTEM_ID, "Statistic ID=%lu report FAILED with status=%lu\n", d->id,
                   static_cast<u32>(status));
}

// Runs once a second from the kernel timer, where suspending is not allowed, so it posts without
// waiting.
VOID STACORE_TimerExpire(UNSIGNED) {
    for (STA_TimingSlot& slot : STA_Timing) {
        if (slot.record == nullptr || slot.countdown == 0) continue;
        if (--slot.countdown != 0) continue;
        STA_Record* record = slot.record;
        const u32 now = PPC_MillisecondsGet();
        const u32 elapsed = now - record->start_ms;
        // The next span starts exactly where this one ends, so interim reports neither overlap nor
        // leave gaps. The time is measured, not taken from the period, as the first tick can come
        // less than a second after the start.
        record->start_ms = now;
        slot.countdown = record->definition->period;
        STACORE_ElapsedPost(record, elapsed, false);
    }
}

VOID STACORE_Task(UNSIGNED, VOID*) {
    STA_Started = true;
    NU_Control_Timer(&STA_Timer, NU_ENABLE_TIMER);
    // Puts the first sample a full second after the task starts instead of at once.
    F_LastSample = PPC_MillisecondsGet();
    for (;;) {
        MSG_Message* msg = nullptr;
        const u16 status = MSG_CmdReceive(&msg, &STA_Queue, STA_SUBSYSTEM_ID, F_Wait());
        if (status == MSG_ERR_CMD_QUEUE_TIMEOUT || status == MSG_ERR_CMD_QUEUE_EMPTY) {
            const u32 now = PPC_MillisecondsGet();
            if (now - F_LastSample > F_SAMPLE_MS) {
                // Set to the present time, not advanced by 1000, so a late round is not followed
                // by a burst of catch-up samples.
                F_LastSample = now;
                F_Sample();
            }
            continue;
        }
        if (status != 0 || msg == nullptr) {
            VBS_Printf(VBS_SERVICE | STA_SUBSYSTEM_ID, "%s: waiting for message! Error code = %lu\n", "Error",
                       static_cast<u32>(status));
            continue;
        }
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(msg, &code);
        if (code == STA_CMD_REPORT) {
            UNSIGNED record = 0, buffer = 0;
            // The parameter order must match F_Post: the record first, then the string buffer.
            MSG_CmdParamGet(msg, 0, &record);
            MSG_CmdParamGet(msg, 1, &buffer);
            MSG_StringBuffer* values = reinterpret_cast<MSG_StringBuffer*>(buffer);
            if (record != 0)
                STACORE_Report(reinterpret_cast<const STA_Record*>(record), values != nullptr ? values->text : nullptr);
            // Released only after the report, because the values passed to it point into this
            // buffer.
            if (values != nullptr) MSG_ReleaseString(values);
        } else if (code == STA_CMD_FLUSH) {
            F_Flush();
        }
        MSG_Release(msg);
    }
}
