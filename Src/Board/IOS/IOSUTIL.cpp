// Scanner utilities: bypass storage and notification, name comparison,
// satellite input reports, and which points feed safety decisions.
#include <cctype>
#include <cstring>

#include "Board/IOS/IOSPRIV.h"
#include "Board/SIF/SIF.h"
#include "Board/TARNX/TARNX.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/VBS/VBS.h"
#include "Prd/PRD.h"

// Load and save must build their key from the same number, or the bypasses saved before a restart
// would not be found after it.
#define IOS_BYPASS_KEY 901

// Case is ignored. The loop stops at the end of the shorter name, so the last line has to check
// that both ended: "abc" against "ABCD" answers 0. A null name matches nothing, not even another
// null.
u8 IOSUTIL_NameCompare(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
    return *a == '\0' && *b == '\0' ? 1 : 0;
}

// An empty prefix matches every text that is not null; a text shorter than the prefix never
// matches.
u8 IOSUTIL_PrefixCompare(const char* prefix, const char* text) {
    if (prefix == nullptr || text == nullptr) return 0;
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (*text == '\0') return 0;
        if (std::tolower(static_cast<unsigned char>(*prefix)) != std::tolower(static_cast<unsigned char>(*text)))
            return 0;
    }
    return 1;
}

// ---- Bypass ------------------------------------------------------------------------------

u16 IOSUTIL_BypassLoad(void) {
    const u32 size = sizeof(u32) * IOS_GROUP_COUNT;
    // Cleared first because a failed PRM_KeyMake skips the read, and the buffer is copied into the
    // groups all the same.
    std::memset(IOS_G.bypass_buffer, 0, size);
    STG_Key key{};
    u16 status = PRM_KeyMake(&key, IOS_BYPASS_KEY, STG_MEDIUM_BBRAM);
    if (status == 0) {
        status = STG_Read(key, IOS_G.bypass_buffer, size);
        // A missing or outdated record is replaced by one without bypasses;
        // only a failure to do so is worth a start-up warning.
        if (status == STG_ERR_KEY_NOT_FOUND) {
            std::memset(IOS_G.bypass_buffer, 0, size);
            status = STG_Write(key, IOS_G.bypass_buffer, size);
        } else if (status == STG_ERR_WRONG_SIZE) {
            // The old record is deleted before one of the present size is written. The bypasses it
            // held are dropped, and the result of the write becomes the status.
            std::memset(IOS_G.bypass_buffer, 0, size);
            STG_Delete(key);
            status = STG_Write(key, IOS_G.bypass_buffer, size);
        } else if (status != 0) {
            std::memset(IOS_G.bypass_buffer, 0, size);
        }
    }
    // Runs on every path, so after any failure the groups start without bypasses. Both arrays must
    // exist before this routine is called.
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) IOS_G.groups[g].bypass = IOS_G.bypass_buffer[g];
    return status;
}

u16 IOSUTIL_BypassSave(void) {
    STG_Key key{};
    if (PRM_KeyMake(&key, IOS_BYPASS_KEY, STG_MEDIUM_BBRAM) != 0) return 0;
    // The groups hold the valid bypass words. The buffer is refreshed from them here, so a caller
    // only has to change the group before saving.
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) IOS_G.bypass_buffer[g] = IOS_G.groups[g].bypass;
    return STG_Write(key, IOS_G.bypass_buffer, sizeof(u32) * IOS_GROUP_COUNT);
}

void IOSUTIL_BypassNotify(const char* name, u8 on) {
    for (IOS_BypassCallback routine : IOS_G.callbacks) {
        if (routine == nullptr) continue;
        // A callback that reports failure is only logged; the next one is still called and the
        // caller learns nothing of it.
        if (routine(name, on) != 0)
            VBS_Printf(VBS_SERVICE | IOS_SUBSYSTEM_ID,
                       "\nERROR: IO bypass event generation failure for callback at address %.8X\n",
                       static_cast<u32>(reinterpret_cast<uintptr_t>(routine)));
    }
}

// Bypassable points are announced as off whether or not they were bypassed, analog groups only
// when they were. The announcements must precede the clearing, since the analog test reads the
// bypass words.
u16 IOSUTIL_BypassClearAll(void) {
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p)
        if (IOS_PointTable[p].bypassable != 0) IOSUTIL_BypassNotify(IOS_PointTable[p].name, 0);
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        const IOS_GroupDescriptor& d = IOS_GroupTable[g];
        if ((d.kind == IOS_KIND_AI || d.kind == IOS_KIND_AO) && d.group_bypassable != 0 && IOS_G.groups[g].bypass != 0)
            IOSUTIL_BypassNotify(d.name, 0);
    }
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        IOS_G.groups[g].bypass = 0;
        IOS_G.bypass_buffer[g] = 0;
    }
    return IOSUTIL_BypassSave();
}

// ---- Safety decisions ------------------------------------------------------------------------

namespace {

// Points whose bypass would silence a safety decision: the safety loops and
// their panels, doors and hoods, flyoff, e-stop, drum power and brake.
bool F_SafetyName(const char* name) {
    // The three lists match differently, all with case: these at the start of the name, the next
    // anywhere in it, the last only as the whole name.
    static const char* const prefixes[] = {"SAF_", "MSAF_", "GSAF_", "MBSAF_", "DOOR_", "MDOOR_"};
    for (const char* p : prefixes)
        if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
    static const char* const parts[] = {"Flyoff", "Hood",      "Panel",     "AbortFuse", "AbortSwitch",
                                        "LoopFuse", "SafetyLoop", "LoopEnable", "DrumPower", "DrumBrake"};
    for (const char* p : parts)
        if (std::strstr(name, p) != nullptr) return true;
    static const char* const names[] = {"DA_Brake", "DA_Power", "DA_&Power", "SY_&BrakePower"};
    for (const char* n : names)
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

}  // namespace

// Rewrites the entry of every point, so marks set earlier by IOS_SafetyPointMark are lost; build
// the table before marking.
void IOSUTIL_SafetyTableBuild(void) {
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p)
        IOS_G.safety[p] = F_SafetyName(IOS_PointTable[p].name) ? 1 : 0;
}

// Point 0xFFFF asks about the whole group. For any other point the group number is ignored and the
// point indexes the table directly. Answers 0 until the table exists.
u8 IOS_SafetyPointCheck(u16 group, u16 point) {
    if (IOS_G.safety == nullptr) return 0;
    if (point == 0xFFFF) {
        // A group is a safety group when one of its points is.
        for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p)
            if (IOS_PointTable[p].group == group && IOS_G.safety[p] != 0) return 1;
        return 0;
    }
    return point < IOS_POINT_COUNT ? IOS_G.safety[point] : 0;
}

void IOS_SafetyPointMark(const IOS_PointHandle* handle) {
    if (handle == nullptr || IOS_G.safety == nullptr || handle->point >= IOS_POINT_COUNT) return;
    // Every name on the same bit feeds the decision as well.
    const IOS_PointDescriptor& d = IOS_PointTable[handle->point];
    // Masks must be equal, not merely overlap, for another name to be marked.
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p)
        if (IOS_PointTable[p].group == d.group && IOS_PointTable[p].mask == d.mask) IOS_G.safety[p] = 1;
}

// ---- Inputs --------------------------------------------------------------------------------

void IOSUTIL_InputStore(u16 group, u32 value) {
    // With value 5, force_mask 1 and force_value 0, real keeps 5 while the stored value becomes 4.
    // If the old value was 0, bit 4 is noted as changed.
    IOS_GroupState& s = IOS_G.groups[group];
    s.real = value;
    value = (value & ~s.force_mask) | (s.force_value & s.force_mask);
    // IOSSREM_Task copies and clears changes under the same lock; without it, a change noted
    // between its copy and its clear would be lost.
    const u32 previous = TARNX_InterruptsDisable();
    s.changes |= value ^ s.value;
    s.value = value;
    TARNX_InterruptsRestore(previous);
}

void IOSUTIL_RemoteInputReceive(u16 board, u16 reg, const void* data, u16 length) {
    if (data == nullptr) return;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        const IOS_GroupDescriptor& d = IOS_GroupTable[g];
        // Only the first digital input group with this board and register takes the report.
        if (d.remote == nullptr || d.kind != IOS_KIND_DI || d.remote->board != board || d.remote->reg != reg) continue;
        u32 word = 0;
        // Four bytes are copied whatever the length, so the buffer must hold that many.
        std::memcpy(&word, data, sizeof word);
        // Short data sits in the top bytes of the word: with length 1, 0xAB000000 is shifted by 24
        // to 0xAB. Lengths 0 and 4 stay unshifted.
        if (length >= 1 && length <= 3) word >>= 32u - 8u * length;
        if (IOS_G.groups == nullptr) return;
        IOSUTIL_InputStore(g, word ^ IOS_G.groups[g].polarity);
        return;
    }
}

u16 IOSUTIL_RemoteInputEnable(u16 board, u16 reg) {
    u32 all = 0xFFFFFFFFu;
    const SIF_Request mask = {board, static_cast<u16>(reg + 1), 4, &all};
    u16 status = SIF_RegisterWrite(&mask, 1);
    if (status != 0) return status;
    u16 mode = 12;
    const SIF_Request report = {board, static_cast<u16>(reg + 2), 2, &mode};
    return SIF_RegisterWrite(&report, 1);
}

void IOS_BoardResetNotify(u16 board) {
    if (IOS_G.groups == nullptr) return;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        const IOS_GroupDescriptor& d = IOS_GroupTable[g];
        if (d.remote == nullptr || d.remote->board != board) continue;
        // Outputs are flagged to be sent again; inputs that report by themselves get their report
        // registers written anew.
        if (d.kind == IOS_KIND_DO || d.kind == IOS_KIND_AO) IOS_G.groups[g].remote_output = 1;
        else if (d.kind == IOS_KIND_DI && (d.period & IOS_PERIOD_UNSOLICITED) != 0)
            IOSUTIL_RemoteInputEnable(d.remote->board, d.remote->reg);
    }
}

// ---- Serial-remote groups ("IOSSTSK") ----------------------------------------------------------

void IOSSREM_TimerExpire(UNSIGNED) { NU_Release_Semaphore(&IOS_G.smsr); }

// Opens the ports of the serial groups present, then makes one pass per release of smsr. Each pass
// arms the timer whose expiry releases the semaphore for the next.
void IOSSREM_Task(UNSIGNED, void*) {
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        if (!IOSUTIL_IsSerial(g) || !IOSUTIL_GroupPresent(g)) continue;
        IOS_RemoteRecord& r = IOS_G.remotes[IOS_G.groups[g].remote_slot];
        SIF_SerialOpen(IOS_GroupTable[g].remote->port, 9600, &r.port_handle);
    }
    u16 elapsed = 1;
    for (;;) {
        if (NU_Obtain_Semaphore(&IOS_G.smsr, NU_SUSPEND) != NU_SUCCESS) continue;
        u16 interval = 0xFFFF;
        for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
            if (!IOSUTIL_IsSerial(g)) continue;
            IOS_GroupState& s = IOS_G.groups[g];
            if (IOS_G.mode == 2 && s.remote_output == 1) {
                s.remote_output = 2;
                // A zero countdown makes the next line reload the full period.
                s.countdown = 0;
            }
            // With 4 ticks elapsed, a countdown of 10 becomes 6, while one of 4 or less starts
            // again from reload.
            s.countdown = s.countdown > elapsed ? static_cast<u16>(s.countdown - elapsed) : s.reload;
            if (s.countdown < interval) interval = s.countdown;
        }
        // A group with reload 0 would otherwise ask for a timer of zero ticks.
        if (interval == 0) interval = 1;
        NU_Control_Timer(&IOS_G.sprog, NU_DISABLE_TIMER);
        // Nucleus resets only a disabled timer. The reschedule time of 0 makes it fire once, so
        // each pass sets its own interval.
        NU_Reset_Timer(&IOS_G.sprog, IOSSREM_TimerExpire, interval, 0, NU_ENABLE_TIMER);
        const u32 previous = TARNX_InterruptsDisable();
        // Takes the changes of all groups, not just the serial ones, so the notifications below
        // work on a fixed copy and later changes wait for the next pass.
        for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
            IOS_G.groups[g].remote_latch = IOS_G.groups[g].changes;
            IOS_G.groups[g].changes = 0;
        }
        TARNX_InterruptsRestore(previous);
        for (IOS_PointHandle* h = IOS_G.notify_head; h != nullptr; h = h->next)
            if ((IOS_PointTable[h->point].mask & IOS_G.groups[h->group].remote_latch) != 0 && h->event_group != nullptr)
                NU_Set_Events(static_cast<NU_EVENT_GROUP*>(h->event_group), h->event_bits, NU_OR);
        elapsed = interval;
    }
}

// ---- Presence of optional boards ---------------------------------------------------------------

namespace {

u8 F_Option(u16 id) {
    u8 on = 0;
    // An option that cannot be read counts as off.
    return PRD_OptionGet(static_cast<PRD_OptionId>(id), &on) == 0 && on != 0 ? 1 : 0;
}

}  // namespace

u8 IOSMAP_PresenceP1(void) { return F_Option(276); }
u8 IOSMAP_PresenceP2(void) { return F_Option(274); }
u8 IOSMAP_PresenceP3(void) {
    if (F_Option(519) == 0) return 0;
    IOS_PointHandle sensor{};
    // The sensor point must be found and must read 0 for the board to count as present.
    return IOS_PointFind("MBP_SensorDetected", &sensor, 0) == 0 && IOS_PointRead(&sensor) == 0 ? 1 : 0;
}
u8 IOSMAP_PresenceP4(void) { return F_Option(519) | F_Option(520) | F_Option(514); }
u8 IOSMAP_PresenceP5(void) { return F_Option(519) & F_Option(531); }
u8 IOSMAP_PresenceP6(void) { return F_Option(265); }
u8 IOSMAP_PresenceNever(void) { return 0; }
