// Event log: the ring of time-stamped events in a caller-supplied area, its
// source labels, recording, the cursor walk for statistics, the listing texts
// of the "log" commands, and the small history table.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/UTL/UTLPRIV.h"

// Keeps a ring of fixed-size event entries in memory handed over by the caller, so that the
// contents can outlast a restart, and later turns them into text or statistics. UTL_LogInitialize
// must run first: it lays out the area and either keeps or wipes what it finds there. Recording
// goes through F_Record, which filters by masks and source label, reserves a slot number with
// interrupts off and then fills the slot. Readers begin at the next write position, the oldest
// place in the ring, and skip slots whose reference is 0. Filters, countdown and walk position are
// shared in F_State; the history table is independent of them.
const UTL_LogFamily UTL_LogFamilyLog = {"Log", 0xFFFFFFFFu};
// START and STOP carry all mask bits, so no mask set through UTL_LogMasksSet, which ignores 0, can
// filter them out. MARK has bit 0 alone and disappears when that bit of the event mask is off.
const UTL_LogEventDef UTL_LogEventStart = {"START", &UTL_LogFamilyLog, 0xFFFFFFFFu, {"EC=%lu", nullptr, nullptr, nullptr}};
// The formats pair by position with the four data words; a null format leaves its word out of the
// listing.
const UTL_LogEventDef UTL_LogEventStop = {"STOP", &UTL_LogFamilyLog, 0xFFFFFFFFu, {"EC=%lu", "N=%lu", nullptr, nullptr}};
const UTL_LogEventDef UTL_LogEventMark = {"MARK", &UTL_LogFamilyLog, 0x00000001u, {"ID=%lu", nullptr, nullptr, nullptr}};

namespace {

// Entry field offsets.
constexpr u32 F_E_TIME = 0;
constexpr u32 F_E_REF = 4;
constexpr u32 F_E_LABEL = 8;
// The four data words start right behind the two-byte label, so they are not aligned to four
// bytes; an entry's fields take 26 bytes in total.
constexpr u32 F_E_DATA = 10;

constexpr u32 F_DEFAULT_MASK = 0x0000FFFFu;
// 2^32 / 1000 is 4294967.296; the fraction is dropped, so a carried wrap comes out 0.296 ms short.
constexpr u32 F_WRAP_MS = 4294967u;  // 2^32 us in whole milliseconds

// Working state that UTL_LogInitialize rebuilds. What has to outlast a restart lives in the area
// instead, in this order: magic (4 bytes), write count (2 bytes), labels from offset 6, ring,
// build stamp, trailer magic.
struct F_Log {
    u8* area;
    u16 labels;
    u16 entries;
    // Equals entries - 1 and replaces a modulo, which works because entries is a power of two: 8
    // entries give mask 7.
    u32 slot_mask;
    u8* label_base;
    u8* ring;
    u8* stamp;
    u8* trailer;
    // Control state: starts afresh at every start-up.
    volatile u8 enabled;
    // Counted events left until logging switches itself off; 0 means no limit.
    volatile u32 countdown;
    u32 family_mask;
    u32 event_mask;
    // Labels up to and including this index (the blank one and "User") cannot be enabled or
    // disabled by the label calls.
    u16 user_index;
    // State of the cursor walk (UTL_LogEntryNext).
    u16 walk_start;
    u32 walk_base;
    u32 walk_offset;
    u32 walk_previous;
};

F_Log F_State = {};

// Assembles the value bytewise, low byte first, so the address needs no alignment; labels start at
// offset 6 and entries follow without padding.
u32 F_Get32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
u16 F_Get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
void F_Put32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
void F_Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// The 16-bit count of reserved slots runs freely and wraps at 65536. A power-of-two ring of at
// most 32768 slots divides that evenly, so the slot order continues unbroken: with 8 entries,
// count 65535 selects slot 7 and the next count, 0, selects slot 0.
u16 F_WriteCountGet(void) { return F_Get16(F_State.area + 4); }
void F_WriteCountSet(u16 count) { F_Put16(F_State.area + 4, count); }

u8* F_Slot(u32 n) { return F_State.ring + (n & F_State.slot_mask) * UTL_LOG_ENTRY_SIZE; }
u8* F_Label(u16 index) { return F_State.label_base + static_cast<u32>(index) * UTL_LOG_LABEL_SIZE; }

// Descriptors are referred to by their distance from an object of this file:
// the distance fits 32 bits for every object of the program image, does not
// depend on where the image was loaded, and is never 0 (the anchor is a family).
const u8* F_Anchor(void) { return reinterpret_cast<const u8*>(&UTL_LogFamilyLog); }

// Yields 0, the mark of an empty slot, for a null-distance or out-of-range descriptor; F_Record
// then drops the event. Descriptors must therefore be static objects of the program image, not
// heap or stack objects.
u32 F_RefOf(const UTL_LogEventDef* event) {
    const intptr_t distance = reinterpret_cast<intptr_t>(event) - reinterpret_cast<intptr_t>(F_Anchor());
    if (distance == 0 || distance < INT32_MIN || distance > INT32_MAX) return 0;
    return static_cast<u32>(static_cast<s32>(distance));
}

const UTL_LogEventDef* F_EventOf(u32 ref) {
    if (ref == 0) return nullptr;
    // The cast through s32 restores the sign, since a descriptor may lie below the anchor:
    // 0xFFFFFFF0 means 16 bytes before it.
    const uintptr_t address = reinterpret_cast<uintptr_t>(F_Anchor()) + static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<s32>(ref)));
    return reinterpret_cast<const UTL_LogEventDef*>(address);
}

// The caller's buffer needs UTL_LOG_LABEL_NAME + 1 bytes. A stored name may fill its field
// completely and then has no terminator, because the enable byte follows directly; the terminator
// is added here.
void F_LabelName(u16 index, char* name) {
    if (F_State.area == nullptr || index >= F_State.labels) {
        std::strcpy(name, "?");
        return;
    }
    std::memcpy(name, F_Label(index), UTL_LOG_LABEL_NAME);
    name[UTL_LOG_LABEL_NAME] = '\0';
}

// Compares at most UTL_LOG_LABEL_NAME characters, so a longer text still matches the shortened
// form that was stored for it.
bool F_LabelMatches(u16 index, const char* text) {
    char name[UTL_LOG_LABEL_NAME + 1];
    F_LabelName(index, name);
    return std::strncmp(name, text, UTL_LOG_LABEL_NAME) == 0;
}

// An event passes when logging is on, it shares a bit with the event mask, its family shares a bit
// with the family mask, and its source label is enabled. An event without a family has no family
// bits and is rejected.
bool F_Passes(const UTL_LogEventDef* event, u16 label) {
    if (!F_State.enabled || event == nullptr) return false;
    if ((event->bits & F_State.event_mask) == 0) return false;
    const u32 family_bits = event->family != nullptr ? event->family->bits : 0;
    if ((family_bits & F_State.family_mask) == 0) return false;
    if (label >= F_State.labels) return false;
    // The byte behind the name is the enable flag. It is 0 in a label slot that was never
    // registered, so such an index is rejected too.
    return F_Label(label)[UTL_LOG_LABEL_NAME] == 1;
}

// The time is taken here, when the slot is filled, not when its number was reserved.
void F_SlotWrite(u16 n, u32 ref, u16 label, u32 d0, u32 d1, u32 d2, u32 d3) {
    u8* slot = F_Slot(n);
    F_Put32(slot + F_E_TIME, PPC_MicrosecondsGet());
    F_Put32(slot + F_E_REF, ref);
    F_Put16(slot + F_E_LABEL, label);
    F_Put32(slot + F_E_DATA + 0, d0);
    F_Put32(slot + F_E_DATA + 4, d1);
    F_Put32(slot + F_E_DATA + 8, d2);
    F_Put32(slot + F_E_DATA + 12, d3);
}

// Records one event; `counted` events run the countdown down, and the one
// that ends it is followed by a STOP entry and logging off.
void F_Record(const UTL_LogEventDef* event, u16 label, u32 d0, u32 d1, u32 d2, u32 d3, bool counted) {
    if (F_State.area == nullptr || !F_Passes(event, label)) return;
    const u32 ref = F_RefOf(event);
    if (ref == 0) return;
    // Taking a slot number and running the countdown must not be interleaved with another
    // recorder, or two events could share a slot or both could end the countdown. Filling the slot
    // needs no such protection, as the number then belongs to this call, so interrupts stay off
    // for less time.
    const u32 held = TARNX_InterruptsDisable();
    const u16 n = F_WriteCountGet();
    F_WriteCountSet(static_cast<u16>(n + 1));
    if (counted && F_State.countdown != 0) {
        F_State.countdown = F_State.countdown - 1;
        if (F_State.countdown == 0) {
            // This count already includes the slot reserved above for the current event but not
            // the STOP entry. With an empty ring of 16, a START and five counted events give N=6.
            const u32 used = UTL_LogEntriesUsed();
            const u16 stop = F_WriteCountGet();
            F_WriteCountSet(static_cast<u16>(stop + 1));
            // Written directly, past F_Passes, under label 0, the blank source.
            F_SlotWrite(stop, F_RefOf(&UTL_LogEventStop), 0, 0, used, 0, 0);
            F_State.enabled = 0;
        }
    }
    TARNX_InterruptsRestore(held);
    F_SlotWrite(n, ref, label, d0, d1, d2, d3);
}

// Formats into a buffer of 200 bytes and passes one finished text on; a null print function makes
// the call do nothing.
void F_Line(UTL_LogPrintFn print, const char* format, ...) {
    if (print == nullptr) return;
    char text[200];
    va_list args;
    va_start(args, format);
    UTL_Vsnprintf(text, sizeof text, format, args);
    va_end(args);
    print(text);
}

// ---- History ------------------------------------------------------------------------------
struct F_HistoryRecord {
    const char* file_name;
    char task_name[9];
    char type[5];
    u32 line;
    u32 time_us;
};

F_HistoryRecord F_History[UTL_HISTORY_RECORDS];
// The write position is not stored: it is (F_HistoryRead + F_HistoryCount) % UTL_HISTORY_RECORDS.
u32 F_HistoryCount = 0;
u32 F_HistoryRead = 0;
u8 F_HistoryOn = 0;

}  // namespace

// ---- Set-up and labels ------------------------------------------------------------------------
void UTL_LogInitialize(void* area, u16 label_capacity, u16 entry_capacity, const char* build_stamp) {
    // Two labels are the minimum because the blank one and "User" are registered below. The entry
    // count must be a power of two for the slot mask to work.
    if (area == nullptr || label_capacity < 2 || entry_capacity == 0 ||
        (entry_capacity & (entry_capacity - 1)) != 0)
        ERR_FirmwareErrorReport(UTL_INVALID_PARAMETER, ERR_RESTART_BOOT, "UTL_LogInitialize(): invalid log area");
    F_State = F_Log{};
    F_State.area = static_cast<u8*>(area);
    F_State.labels = label_capacity;
    F_State.entries = entry_capacity;
    F_State.slot_mask = entry_capacity - 1u;
    F_State.label_base = F_State.area + 6;
    F_State.ring = F_State.label_base + UTL_LOG_LABEL_SIZE * static_cast<u32>(label_capacity);
    F_State.stamp = F_State.ring + UTL_LOG_ENTRY_SIZE * static_cast<u32>(entry_capacity);
    F_State.trailer = F_State.stamp + UTL_LOG_STAMP_SIZE;
    F_State.family_mask = F_DEFAULT_MASK;
    F_State.event_mask = F_DEFAULT_MASK;

    // The stamp is padded with zeros to its full size, so that the comparison and the copy below
    // can work on all its bytes.
    char stamp[UTL_LOG_STAMP_SIZE] = {};
    if (build_stamp != nullptr) std::memcpy(stamp, build_stamp, strnlen(build_stamp, sizeof stamp));
    const bool valid = F_Get32(F_State.area) == UTL_LOG_HEADER_MAGIC && F_Get32(F_State.trailer) == UTL_LOG_TRAILER_MAGIC;
    // Old contents are kept if both magics and the build stamp match. The stamp matters because
    // entries hold distances to descriptors, and in another build these would lead to different
    // objects. On any mismatch the whole area is zeroed, which leaves the slots empty and the
    // label slots free.
    if (!valid || std::memcmp(F_State.stamp, stamp, sizeof stamp) != 0) {
        std::memset(F_State.area, 0, UTL_LOG_AREA_SIZE(label_capacity, entry_capacity));
        std::memcpy(F_State.stamp, stamp, sizeof stamp);
        F_Put32(F_State.area, UTL_LOG_HEADER_MAGIC);
        F_Put32(F_State.trailer, UTL_LOG_TRAILER_MAGIC);
    }
    u16 blank = 0;
    // The blank label has to come first: in a zeroed area it takes index 0, the index used for
    // entries without a source of their own.
    UTL_LogLabelRegister(" ", &blank);
    UTL_LogLabelRegister("User", &F_State.user_index);
    UTL_LogStop(0, 0);
    UTL_LogCmdHooksSet(UTLLOGMOP_Hooks());
}

// Returns the index of an existing label or creates it, enabled. A label found again keeps its
// enable flag, so a source that was switched off stays off when it registers after a restart with
// kept contents. A null or empty label, or a log without an area, yields index 0.
u16 UTL_LogLabelRegister(const char* label, u16* index) {
    if (index == nullptr) return UTL_INVALID_PARAMETER;
    if (label == nullptr || label[0] == '\0' || F_State.area == nullptr) {
        *index = 0;
        return 0;
    }
    s32 free_slot = -1;
    for (u16 i = 0; i < F_State.labels; ++i) {
        if (F_Label(i)[0] == 0) {
            // The first gap is remembered but the search goes on, since the same label may still
            // be found behind it.
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (F_LabelMatches(i, label)) {
            *index = i;
            return 0;
        }
    }
    if (free_slot < 0)
        ERR_FirmwareErrorReport(UTL_INVALID_PARAMETER, ERR_RESTART_FIRMWARE, "UTL_LogLabelRegister(): Too many labels");
    u8* slot = F_Label(static_cast<u16>(free_slot));
    std::memset(slot, 0, UTL_LOG_LABEL_NAME);
    std::strncpy(reinterpret_cast<char*>(slot), label, UTL_LOG_LABEL_NAME);
    slot[UTL_LOG_LABEL_NAME] = 1;
    *index = static_cast<u16>(free_slot);
    return 0;
}

// Fails for an index that is out of range or not registered; name and enable may each be null if
// not wanted.
u16 UTL_LogLabelGet(u16 index, char* name, u8* enable) {
    if (F_State.area == nullptr || index >= F_State.labels || F_Label(index)[0] == 0) return UTL_INVALID_PARAMETER;
    if (name != nullptr) F_LabelName(index, name);
    if (enable != nullptr) *enable = F_Label(index)[UTL_LOG_LABEL_NAME];
    return 0;
}

// Returns 1 when the flag was written, even if it had that value before, and 0 when the index is
// protected, out of range or unregistered.
u16 UTL_LogLabelEnableByIndex(u16 index, u8 enable) {
    if (F_State.area == nullptr || index <= F_State.user_index || index >= F_State.labels) return 0;
    u8* slot = F_Label(index);
    if (slot[0] == 0) return 0;
    slot[UTL_LOG_LABEL_NAME] = enable ? 1 : 0;
    return 1;
}

// Starts behind the "User" label, so the names of the protected labels count as not found and give
// 0.
u16 UTL_LogLabelEnableByName(const char* label, u8 enable) {
    if (F_State.area == nullptr || label == nullptr || label[0] == '\0') return 0;
    for (u16 i = static_cast<u16>(F_State.user_index + 1); i < F_State.labels; ++i) {
        if (F_Label(i)[0] != 0 && F_LabelMatches(i, label)) return UTL_LogLabelEnableByIndex(i, enable);
    }
    return 0;
}

void UTL_LogLabelEnableAll(u8 enable) {
    if (F_State.area == nullptr) return;
    for (u16 i = static_cast<u16>(F_State.user_index + 1); i < F_State.labels; ++i) UTL_LogLabelEnableByIndex(i, enable);
}

// ---- Recording and control ------------------------------------------------------------------------
void UTL_LogEvent(const UTL_LogEventDef* event, u16 label, u32 data0, u32 data1, u32 data2, u32 data3) {
    F_Record(event, label, data0, data1, data2, data3, true);
}

// A count of 5 gives a START entry, five counted events and a STOP entry; 0 logs without limit.
// Logging must be on before the START entry is recorded, or F_Passes would reject it, and START
// itself is not counted.
u16 UTL_LogStart(u32 count, u16 label) {
    F_State.enabled = 1;
    F_Record(&UTL_LogEventStart, label, count, 0, 0, 0, false);
    F_State.countdown = count;
    return 0;
}

// With count 0 logging ends at once; otherwise count more events are accepted first. A running
// countdown is never lengthened: with 3 left, a request for 10 stays at 3, and a request for 2
// shortens it.
u16 UTL_LogStop(u32 count, u16 label) {
    if (F_State.countdown != 0 && F_State.countdown < count) count = F_State.countdown;
    // The fill level is read before the call, so N leaves out this STOP entry. Logging must still
    // be on here, which is why it is switched off afterwards.
    F_Record(&UTL_LogEventStop, label, count, UTL_LogEntriesUsed(), 0, 0, false);
    F_State.countdown = count;
    if (count == 0) F_State.enabled = 0;
    return 0;
}

u16 UTL_LogMark(u32 number, u16 label) {
    F_Record(&UTL_LogEventMark, label, number, 0, 0, 0, true);
    return 0;
}

// Empties the ring but leaves labels, masks, countdown and the on/off state as they are. Slots and
// write count change together with interrupts off, because UTL_LogEntriesUsed draws its result
// from both.
u16 UTL_LogClear(void) {
    if (F_State.area == nullptr) return 0;
    const u32 held = TARNX_InterruptsDisable();
    std::memset(F_State.ring, 0, UTL_LOG_ENTRY_SIZE * static_cast<u32>(F_State.entries));
    F_WriteCountSet(0);
    TARNX_InterruptsRestore(held);
    return 0;
}

// A mask of 0 means "leave unchanged", so neither mask can be set to 0 here.
u16 UTL_LogMasksSet(u32 family_mask, u32 event_mask) {
    if (family_mask != 0) F_State.family_mask = family_mask;
    if (event_mask != 0) F_State.event_mask = event_mask;
    return 0;
}

u16 UTL_LogMasksGet(u32* family_mask, u32* event_mask) {
    if (family_mask != nullptr) *family_mask = F_State.family_mask;
    if (event_mask != nullptr) *event_mask = F_State.event_mask;
    return 0;
}

u32 UTL_LogEntriesUsed(void) {
    if (F_State.area == nullptr) return 0;
    const u16 count = F_WriteCountGet();
    // A filled slot at the next write position means the ring has gone round. With 8 entries,
    // count 3 finds slot 3 empty and returns 3; count 8 finds slot 0 filled and returns 8, as does
    // any later count.
    if (F_Get32(F_Slot(count) + F_E_REF) != 0) return F_State.entries;
    return count;
}

u32 UTL_LogCapacityGet(void) { return F_State.entries; }

// Chooses a countdown that makes a capture end with the ring just full. With 8 entries and 3 used
// the result is 3: START takes slot 3, the events slots 4 to 6, STOP slot 7. With 6 used no event
// would fit, so the result is 6 and the capture replaces the whole ring.
u32 UTL_LogFullCountGet(void) {
    const u32 capacity = F_State.entries;
    const u32 used = UTL_LogEntriesUsed();
    // With the START and STOP entries there must be room for one event at
    // least; a log without it captures one whole ring of new entries instead
    // of running on for ever.
    if (capacity < 3) return 1;
    if (used + 2 < capacity) return capacity - used - 2;
    return capacity - 2;
}

u8 UTL_LogEnabledGet(void) { return F_State.enabled; }
u32 UTL_LogCountdownGet(void) { return F_State.countdown; }
u16 UTL_LogUserLabelGet(void) { return F_State.user_index; }

// ---- Reading -----------------------------------------------------------------------------------------
void UTL_LogEntryNext(u16 label, u32* cursor, const UTL_LogEventDef** event, u32* data0, u32* data1, u32* data2,
                      u32* data3, u32* time_ms) {
    if (cursor == nullptr) return;
    if (F_State.area == nullptr) {
        *cursor = 0;
        return;
    }
    if (*cursor == 0) {
        // The start position is frozen for the whole walk, so that the cursor keeps its meaning
        // between calls.
        F_State.walk_start = F_WriteCountGet();
        const u8* oldest = F_Slot(F_State.walk_start);
        // In a ring that has gone round, times count from the oldest entry; otherwise the base is
        // 0 and they are the clock's own milliseconds.
        F_State.walk_base = F_Get32(oldest + F_E_REF) != 0 ? F_Get32(oldest + F_E_TIME) : 0;
        F_State.walk_offset = 0;
        F_State.walk_previous = 0;
    }
    // Before the ring has gone round the walk meets the empty slots first: with 8 entries and 3
    // used, k = 0 to 4 are empty and k = 5 to 7 are slots 0 to 2.
    for (u32 k = *cursor; k < F_State.entries; ++k) {
        const u8* slot = F_Slot(F_State.walk_start + k);
        const u32 ref = F_Get32(slot + F_E_REF);
        if (ref == 0 || F_Get16(slot + F_E_LABEL) != label) continue;
        const u32 elapsed = (F_Get32(slot + F_E_TIME) - F_State.walk_base) / 1000u;
        u32 value = elapsed + F_State.walk_offset;
        // A smaller time than before means the microsecond clock wrapped. After 4294000 ms, an
        // elapsed time of 100 ms becomes 100 + 4294967 = 4295067 ms.
        if (value < F_State.walk_previous) {
            F_State.walk_offset += F_WRAP_MS;
            value = elapsed + F_State.walk_offset;
        }
        F_State.walk_previous = value;
        if (event != nullptr) *event = F_EventOf(ref);
        if (data0 != nullptr) *data0 = F_Get32(slot + F_E_DATA + 0);
        if (data1 != nullptr) *data1 = F_Get32(slot + F_E_DATA + 4);
        if (data2 != nullptr) *data2 = F_Get32(slot + F_E_DATA + 8);
        if (data3 != nullptr) *data3 = F_Get32(slot + F_E_DATA + 12);
        if (time_ms != nullptr) *time_ms = value;
        *cursor = k + 1;
        return;
    }
    *cursor = 0;
}

// ---- Command output -------------------------------------------------------------------------------------
void UTL_LogStatusPrint(UTL_LogPrintFn print) {
    F_Line(print, "UTL Log Status:\n");
    F_Line(print, "Enable:     %u\n", static_cast<u32>(F_State.enabled));
    F_Line(print, "Countdown:  %lu\n", static_cast<u32>(F_State.countdown));
    F_Line(print, "Mask(F/E):  %08lXH/%08lXH\n", F_State.family_mask, F_State.event_mask);
    F_Line(print, "Entries:    %u/%u\n", UTL_LogEntriesUsed(), UTL_LogCapacityGet());
}

void UTL_LogSourcesPrint(UTL_LogPrintFn print) {
    F_Line(print, "Source         Enabled\n");
    F_Line(print, "-------------- -------\n");
    if (F_State.area == nullptr) return;
    // Lists the sources that can be switched, leaving out the blank label and "User".
    for (u16 i = static_cast<u16>(F_State.user_index + 1); i < F_State.labels; ++i) {
        if (F_Label(i)[0] == 0) continue;
        char name[UTL_LOG_LABEL_NAME + 1];
        F_LabelName(i, name);
        F_Line(print, "%-14.14s %u\n", name, static_cast<u32>(F_Label(i)[UTL_LOG_LABEL_NAME]));
    }
}

// Prints the entries that pass the given masks, oldest first. These masks affect the listing
// alone, not what is recorded. An unknown unit falls back to microseconds and an unknown mode to
// relative time.
void UTL_LogListPrint(u32 family_mask, u32 event_mask, UTL_LogPrintFn print, u32 time_mode, u32 time_unit) {
    static const char* const unit_names[] = {"us", "ms", "s ", "m "};
    static const u32 divisors[] = {1u, 1000u, 1000000u, 60000000u};
    // Logging goes off first, so that new events do not overwrite the ring while it is printed.
    UTL_LogStop(0, 0);
    if (time_unit > UTL_LOG_UNIT_M) time_unit = UTL_LOG_UNIT_US;
    if (time_mode > UTL_LOG_TIME_DIFFERENTIAL) time_mode = UTL_LOG_TIME_RELATIVE;
    const char letter = time_mode == UTL_LOG_TIME_ABSOLUTE ? 'A' : time_mode == UTL_LOG_TIME_RELATIVE ? 'R' : 'D';
    F_Line(print, "Time(%s-%c) Source         Family Event Data\n", unit_names[time_unit], static_cast<int>(letter));
    F_Line(print, "---------- -------------- ------ ----- ------------------------------\n");
    if (F_State.area == nullptr || print == nullptr) return;

    const u64 divisor = divisors[time_unit];
    // Rounds to the nearest unit: in milliseconds, 1499 us gives 1 and 1500 us gives 2. The sum is
    // 64-bit because adding half a divisor could overflow 32 bits.
    const auto convert = [divisor](u32 us) { return (static_cast<u64>(us) + divisor / 2) / divisor; };
    // A relative time that comes out smaller than the one before has crossed a
    // wrap of the 32-bit microsecond clock: one wrap period is carried from
    // then on, so that the times keep growing.
    const u64 wrap_period = convert(0xFFFFFFFFu);
    const u16 start = F_WriteCountGet();
    const u8* oldest = F_Slot(start);
    u32 base = F_Get32(oldest + F_E_REF) != 0 ? F_Get32(oldest + F_E_TIME) : 0;
    u64 offset = 0;
    u64 previous = 0;
    for (u32 k = 0; k < F_State.entries; ++k) {
        const u8* slot = F_Slot(start + k);
        const u32 ref = F_Get32(slot + F_E_REF);
        if (ref == 0) continue;
        const UTL_LogEventDef* event = F_EventOf(ref);
        const u32 stamp = F_Get32(slot + F_E_TIME);
        // Relative times restart at a START entry. This comes before the mask test, so a START
        // hidden by the masks still sets the base.
        if (event == &UTL_LogEventStart) {
            base = stamp;
            offset = 0;
            previous = 0;
        }
        const u32 family_bits = event->family != nullptr ? event->family->bits : 0;
        if ((event->bits & event_mask) == 0 || (family_bits & family_mask) == 0) continue;

        u64 value;
        if (time_mode == UTL_LOG_TIME_ABSOLUTE) {
            value = convert(stamp);
        } else {
            // Unsigned subtraction stays correct across a clock wrap: 0x10 - 0xFFFFFFF0 gives
            // 0x20, 32 us.
            value = convert(stamp - base);
            if (time_mode == UTL_LOG_TIME_RELATIVE) {
                if (value + offset < previous) offset += wrap_period;
                value += offset;
                previous = value;
            }
        }
        char line[256];
        int length = std::snprintf(line, sizeof line, "%10llu", static_cast<unsigned long long>(value));
        char label[UTL_LOG_LABEL_NAME + 1];
        F_LabelName(F_Get16(slot + F_E_LABEL), label);
        length += UTL_Snprintf(line + length, sizeof line - static_cast<u32>(length), " %-14.14s %-6s %-5s", label,
                               event->family != nullptr ? event->family->name : "", event->name);
        for (u32 d = 0; d < 4; ++d) {
            const char* format = event->data_format[d];
            if (format == nullptr) continue;
            // From here on two bytes are held back for the newline and the terminator; data words
            // that no longer fit are left out.
            if (length >= static_cast<int>(sizeof line) - 2) break;
            line[length++] = ' ';
            length += UTL_Snprintf(line + length, sizeof line - static_cast<u32>(length), format,
                                   F_Get32(slot + F_E_DATA + 4 * d));
        }
        if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
        line[length++] = '\n';
        line[length] = '\0';
        print(line);
        // Moves the base for printed entries alone, so a difference spans from one printed line to
        // the next, whatever the masks hid between them.
        if (time_mode == UTL_LOG_TIME_DIFFERENTIAL) base = stamp;
    }
}

// ---- History ------------------------------------------------------------------------------------------------
void UTL_HistoryEnable(void) { F_HistoryOn = 1; }
void UTL_HistoryDisable(void) { F_HistoryOn = 0; }
void UTL_HistoryEnableGet(u8* enabled) {
    if (enabled != nullptr) *enabled = F_HistoryOn;
}

// Stores one record while the history is on. When the table is full the oldest record gives way:
// the read position moves on by one, and the write position falls on the slot just released.
void UTL_HistoryRecord(const char* file_name, const char* type, u32 line) {
    if (!F_HistoryOn) return;
    const u32 held = TARNX_InterruptsDisable();
    if (F_HistoryCount == UTL_HISTORY_RECORDS) {
        F_HistoryRead = (F_HistoryRead + 1) % UTL_HISTORY_RECORDS;
        --F_HistoryCount;
    }
    F_HistoryRecord& record = F_History[(F_HistoryRead + F_HistoryCount) % UTL_HISTORY_RECORDS];
    ++F_HistoryCount;
    TARNX_InterruptsRestore(held);
    record.file_name = file_name;
    char kind[NUC_CONTEXT_KIND_SIZE];
    char name[NUC_CONTEXT_NAME_SIZE];
    NUC_RunningContextGet(kind, name);
    std::memset(record.task_name, 0, sizeof record.task_name);
    // Copies at most 8 characters; the cleared last byte remains as the terminator. The type is
    // handled the same way with 4.
    std::memcpy(record.task_name, name, strnlen(name, sizeof record.task_name - 1));
    std::memset(record.type, 0, sizeof record.type);
    if (type != nullptr) std::memcpy(record.type, type, strnlen(type, sizeof record.type - 1));
    record.line = line;
    record.time_us = PPC_MicrosecondsGet();
}

// Hands out the oldest record and removes it, so repeated calls drain the table until
// UTL_NO_HISTORY. Unwanted outputs may be null; task_name needs room for 9 bytes and type for 5.
u16 UTL_HistoryNext(const char** file_name, char* task_name, char* type, u32* line, u32* time_us) {
    if (F_HistoryCount == 0) return UTL_NO_HISTORY;
    const F_HistoryRecord& record = F_History[F_HistoryRead];
    if (file_name != nullptr) *file_name = record.file_name;
    if (task_name != nullptr) std::memcpy(task_name, record.task_name, sizeof record.task_name);
    if (type != nullptr) std::memcpy(type, record.type, sizeof record.type);
    if (line != nullptr) *line = record.line;
    if (time_us != nullptr) *time_us = record.time_us;
    F_HistoryRead = (F_HistoryRead + 1) % UTL_HISTORY_RECORDS;
    --F_HistoryCount;
    return 0;
}
