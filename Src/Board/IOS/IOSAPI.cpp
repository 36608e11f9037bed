// The scanner's calls: lookups, reads and writes, bypass, change
// notification and the simulation forces.
#include "Board/IOS/IOSPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"

namespace {

// Lets callers turn names of the I/O map into handles and then read, write, bypass, watch or force
// the points. The constant tables describe the map; the changing state is in IOS_G, mainly one
// word set per group, where a point is one bit of its group's value. Reads answer from that stored
// value, and IOS_GroupRefresh fetches a local input group first. Digital input values go through
// IOSUTIL_InputStore, with polarity already removed. Most calls need the start-up to have created
// the group states; lookups by name and attaching a notification need only the map.
const UTL_LogFamily F_LogFamily = {"IOS", 0x00000100u};
const UTL_LogEventDef F_LogBypassOn = {"BYPASS ON", &F_LogFamily, 0x00000001u,
                                       {"group %lu", "point %lu", nullptr, "access %lu"}};
const UTL_LogEventDef F_LogBypassOff = {"BYPASS OFF", &F_LogFamily, 0x00000002u,
                                        {"group %lu", "point %lu", nullptr, "access %lu"}};
// 0xFFFF means no label yet; the first logged bypass change registers one.
u16 F_LogLabel = 0xFFFF;

bool F_Ready() { return IOS_G.groups != nullptr; }

// Checks the ranges and that the group states exist. It does not compare the handle's group with
// the point's row, so handles should come from a lookup.
bool F_ValidHandle(const IOS_PointHandle* handle) {
    return handle != nullptr && F_Ready() && handle->point < IOS_POINT_COUNT && handle->group < IOS_GROUP_COUNT;
}

bool F_ValidGroup(const u16* group) { return group != nullptr && F_Ready() && *group < IOS_GROUP_COUNT; }

// Point 0xFFFF stands for a whole group in the record. The access level at the time of the change
// is logged with it.
void F_LogBypass(u16 group, u16 point, u8 on) {
    if (F_LogLabel == 0xFFFF) UTL_LogLabelRegister("IOS", &F_LogLabel);
    UTL_LogEvent(on ? &F_LogBypassOn : &F_LogBypassOff, F_LogLabel, group, point, on, MOP_AccessLevelGet());
}

// Safety bypasses need the expert level (a smaller number is more access).
bool F_AccessAllows(u16 group, u16 point) {
    return IOS_SafetyPointCheck(group, point) == 0 || MOP_AccessLevelGet() <= MOP_ACCESS_EXPERT;
}

// Replaces a null name with an empty text, since lookups accept a null name and may end here with
// it.
void F_Fatal(u16 code, const char* name) {
    ERR_FatalError(code, ERR_RESTART_BOOT, name != nullptr ? name : "", "IOSAPI", __LINE__);
}

// Flags a satellite output for sending only when its value really changed, so writing the same
// state again sets no flag. The caller must pass the value from before its own change.
void F_RemoteOutputMark(u16 group, u32 before) {
    const IOS_GroupDescriptor& d = IOS_GroupTable[group];
    if (d.remote != nullptr && (d.kind == IOS_KIND_DO || d.kind == IOS_KIND_AO) && IOS_G.groups[group].value != before)
        IOS_G.groups[group].remote_output = 1;
}

// Every refusal comes before the first side effect, so a refused request is neither announced,
// logged nor saved. The point's mask alone is changed: with 0x01 bypassed, adding mask 0x04 gives
// 0x05.
u16 F_PointBypass(const IOS_PointHandle* handle, u8 on) {
    if (!F_ValidHandle(handle)) return IOS_ERR_POINT_NOT_FOUND;
    const IOS_PointDescriptor& d = IOS_PointTable[handle->point];
    if (d.bypassable == 0) return IOS_ERR_NO_BYPASS;
    if (!F_AccessAllows(d.group, handle->point)) return IOS_ERR_ACCESS;
    IOSUTIL_BypassNotify(d.name, on);
    if (on) IOS_G.groups[d.group].bypass |= d.mask;
    else IOS_G.groups[d.group].bypass &= ~d.mask;
    F_LogBypass(d.group, handle->point, on);
    // The answer is the status of the save alone; by now the flag has changed and the event is
    // logged.
    return IOSUTIL_BypassSave();
}

// An analog group has no point bits, so its bypass word is simply 1 or 0. Point 0xFFFF makes the
// safety check and the log refer to the group as a whole.
u16 F_GroupBypass(const u16* group, u8 on) {
    if (!F_ValidGroup(group)) return IOS_ERR_GROUP_NOT_FOUND;
    const IOS_GroupDescriptor& d = IOS_GroupTable[*group];
    if (!IOSUTIL_PrefixCompare("AI_", d.name) || d.group_bypassable == 0) return IOS_ERR_NO_BYPASS;
    if (!F_AccessAllows(*group, 0xFFFF)) return IOS_ERR_ACCESS;
    IOSUTIL_BypassNotify(d.name, on);
    IOS_G.groups[*group].bypass = on ? 1 : 0;
    F_LogBypass(*group, 0xFFFF, on);
    return IOSUTIL_BypassSave();
}

}  // namespace

// ---- Lookups ---------------------------------------------------------------------------

u16 IOS_PointFind(const char* name, IOS_PointHandle* handle, u8 fatal) {
    // A null name skips the loop and is treated like an unknown one, fatal flag included.
    for (u16 p = 0; name != nullptr && IOS_PointTable[p].name != nullptr; ++p) {
        if (!IOSUTIL_NameCompare(name, IOS_PointTable[p].name)) continue;
        // A null handle is allowed and turns the call into a test of whether the name exists.
        if (handle != nullptr) {
            handle->group = IOS_PointTable[p].group;
            handle->point = p;
            // The notification fields are reset as well. A handle that is still attached must be
            // detached before it is used for another lookup, or the list loses its links.
            handle->event_group = nullptr;
            handle->event_bits = 0;
            handle->next = nullptr;
            handle->previous = nullptr;
        }
        return 0;
    }
    if (fatal != 0) F_Fatal(IOS_ERR_POINT_NOT_FOUND, name);
    return IOS_ERR_POINT_NOT_FOUND;
}

u16 IOS_GroupFind(const char* name, u16* group, u8 fatal) {
    for (u16 g = 0; name != nullptr && IOS_GroupTable[g].name != nullptr; ++g) {
        if (!IOSUTIL_NameCompare(name, IOS_GroupTable[g].name)) continue;
        // The group's handle is simply its row number, which also indexes IOS_G.groups.
        if (group != nullptr) *group = g;
        return 0;
    }
    if (fatal != 0) F_Fatal(IOS_ERR_GROUP_NOT_FOUND, name);
    return IOS_ERR_GROUP_NOT_FOUND;
}

u16 IOS_PointFindByPrefix(const char* text, IOS_PointHandle* handle, u16 n) {
    for (u16 p = 0; text != nullptr && IOS_PointTable[p].name != nullptr; ++p) {
        if (!IOSUTIL_PrefixCompare(text, IOS_PointTable[p].name)) continue;
        // Counts matches down: with n = 2 the first two are passed over and the third is returned.
        // Raising n from 0 until 39503 comes back lists all matches.
        if (n-- != 0) continue;
        if (handle != nullptr) {
            handle->group = IOS_PointTable[p].group;
            handle->point = p;
            handle->event_group = nullptr;
            handle->event_bits = 0;
            handle->next = nullptr;
            handle->previous = nullptr;
        }
        return 0;
    }
    return IOS_ERR_POINT_NOT_FOUND;
}

u16 IOS_GroupFindByPrefix(const char* text, u16* group, u16 n) {
    for (u16 g = 0; text != nullptr && IOS_GroupTable[g].name != nullptr; ++g) {
        if (!IOSUTIL_PrefixCompare(text, IOS_GroupTable[g].name)) continue;
        // Only matching names use up n, so it is a position among the matches and not a row of the
        // table.
        if (n-- != 0) continue;
        if (group != nullptr) *group = g;
        return 0;
    }
    return IOS_ERR_GROUP_NOT_FOUND;
}

// Answers 0 in every case; a bad handle yields an empty text, so the result can be printed without
// a test.
u16 IOS_PointNameGet(const IOS_PointHandle* handle, const char** name) {
    if (name != nullptr)
        *name = handle != nullptr && handle->point < IOS_POINT_COUNT ? IOS_PointTable[handle->point].name : "";
    return 0;
}

u16 IOS_GroupNameGet(const u16* group, const char** name) {
    if (name != nullptr) *name = group != nullptr && *group < IOS_GROUP_COUNT ? IOS_GroupTable[*group].name : "";
    return 0;
}

// ---- Values ----------------------------------------------------------------------------

u8 IOS_PointRead(const IOS_PointHandle* handle) {
    // An invalid handle reads as 0, which the caller cannot tell from a cleared point.
    if (!F_ValidHandle(handle)) return 0;
    return (IOS_G.groups[handle->group].value & IOS_PointTable[handle->point].mask) != 0 ? 1 : 0;
}

void IOS_PointWrite(const IOS_PointHandle* handle, u8 on) {
    if (!F_ValidHandle(handle)) return;
    const u32 mask = IOS_PointTable[handle->point].mask;
    // Points of a group share one word, so changing one is a read, a change and a write back. An
    // interruption in between could lose a neighbour's change: if 0x01 and 0x02 were set at the
    // same time, only one might remain. The remote mark is made in the same stretch.
    const u32 previous = TARNX_InterruptsDisable();
    const u32 before = IOS_G.groups[handle->group].value;
    if (on != 0) IOS_G.groups[handle->group].value |= mask;
    else IOS_G.groups[handle->group].value &= ~mask;
    F_RemoteOutputMark(handle->group, before);
    TARNX_InterruptsRestore(previous);
}

u16 IOS_GroupRefresh(u16 group) {
    if (!F_Ready() || group >= IOS_GROUP_COUNT) return IOS_ERR_GROUP_NOT_FOUND;
    const IOS_GroupDescriptor& d = IOS_GroupTable[group];
    // Satellite groups have no accessor and outputs are not read back; both count as success and
    // keep their stored value.
    if (d.access == nullptr) return 0;
    if (d.kind != IOS_KIND_DI && d.kind != IOS_KIND_AI) return 0;
    // The semaphore can be used only once it has been created and when a task is running that
    // could be suspended, so early start-up calls go without it.
    const bool lock = IOS_G.objects_created != 0 && NU_Current_Task_Pointer() != nullptr;
    if (lock) ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&IOS_G.vrsema, NU_SUSPEND), "IOSAPI");
    IOS_GroupState& s = IOS_G.groups[group];
    if (d.kind == IOS_KIND_DI) {
        // The accessor works on board levels, the stored value on logical ones, and the XOR
        // converts both ways. With polarity 0x04, a board level of 0x04 is stored as 0. Starting
        // from the old value means that an accessor that writes nothing leaves the state as it
        // was.
        u32 raw = s.value ^ s.polarity;
        d.access(&raw);
        IOSUTIL_InputStore(group, raw ^ s.polarity);
    } else if (s.force_mask == 0) {
        // Reached only while nothing is forced, so a forced analog group keeps both the forced
        // value and the board value remembered for its release.
        d.access(&s.value);
        s.real = s.value;
    }
    if (lock) ERR_NUC_NOFAIL(NU_Release_Semaphore(&IOS_G.vrsema), "IOSAPI");
    return 0;
}

u16 IOS_PointReadNow(const IOS_PointHandle* handle, u8* state) {
    if (!F_ValidHandle(handle)) return IOS_ERR_POINT_NOT_FOUND;
    const u16 status = IOS_GroupRefresh(handle->group);
    // The state is answered even when the refresh reports an error; it is then the last stored
    // one.
    if (state != nullptr) *state = IOS_PointRead(handle);
    return status;
}

u32 IOS_GroupRead(const u16* group) { return F_ValidGroup(group) ? IOS_G.groups[*group].value : 0; }

u16 IOS_GroupWrite(const u16* group, u32 value) {
    if (!F_ValidGroup(group)) return IOS_ERR_GROUP_NOT_FOUND;
    const u32 before = IOS_G.groups[*group].value;
    // Replaces the whole word, so for a digital group the caller must include the bits of points
    // that are to stay as they are.
    IOS_G.groups[*group].value = value;
    F_RemoteOutputMark(*group, before);
    return 0;
}

u16 IOS_GroupValueConvert(const u16* group, double* value, u32* value_kind, const char** units) {
    if (!F_ValidGroup(group)) return IOS_ERR_GROUP_NOT_FOUND;
    const IOS_ConversionFn conversion = IOS_GroupTable[*group].conversion;
    if (conversion == nullptr) return IOS_ERR_NO_CONVERSION;
    // The kind is read as well as written, so the caller must set it before the call; its top bit
    // is always cleared here.
    if (value_kind != nullptr) *value_kind &= 0x7FFFFFFFu;
    // The conversion gets a copy, so it cannot change the stored value through its pointer.
    u32 raw = IOS_G.groups[*group].value;
    return conversion(&raw, value, value_kind, units);
}

u16 IOS_GroupScanEnable(const u16* group) {
    // Before the tables exist the start-up's presence test decides.
    if (group != nullptr && *group < IOS_GROUP_COUNT && !F_Ready()) return 0;
    if (!F_ValidGroup(group)) return IOS_ERR_GROUP_NOT_FOUND;
    IOS_G.groups[*group].scan_enabled = 1;
    return 0;
}

u16 IOS_GroupScanDisable(const u16* group) {
    // Before the tables exist the start-up's presence test decides.
    if (group != nullptr && *group < IOS_GROUP_COUNT && !F_Ready()) return 0;
    if (!F_ValidGroup(group)) return IOS_ERR_GROUP_NOT_FOUND;
    IOS_G.groups[*group].scan_enabled = 0;
    return 0;
}

u16 IOS_GroupRemoteAddressGet(const u16* group, u16* board, u16* reg) {
    // Uses the map alone, so it also works before start-up has created the group states.
    if (group == nullptr || *group >= IOS_GROUP_COUNT) return IOS_ERR_GROUP_NOT_FOUND;
    const IOS_RemoteAddress* remote = IOS_GroupTable[*group].remote;
    if (remote == nullptr) return IOS_ERR_GROUP_LOCAL;
    if (board != nullptr) *board = remote->board;
    if (reg != nullptr) *reg = remote->reg;
    return 0;
}

u16 IOS_ReadyCheck(void) { return IOS_G.ready != 0 ? 0 : IOS_ERR_NOT_READY; }

// ---- Bypass ------------------------------------------------------------------------------

u16 IOS_PointBypassOn(const IOS_PointHandle* handle) { return F_PointBypass(handle, 1); }
u16 IOS_PointBypassOff(const IOS_PointHandle* handle) { return F_PointBypass(handle, 0); }

u8 IOS_PointBypassGet(const IOS_PointHandle* handle) {
    if (!F_ValidHandle(handle)) return 0;
    return (IOS_G.groups[handle->group].bypass & IOS_PointTable[handle->point].mask) != 0 ? 1 : 0;
}

u16 IOS_GroupBypassOn(const u16* group) { return F_GroupBypass(group, 1); }
u16 IOS_GroupBypassOff(const u16* group) { return F_GroupBypass(group, 0); }

u8 IOS_GroupBypassGet(const u16* group) {
    if (!F_ValidGroup(group)) return 0;
    // The name test is needed because a digital group's bypass word holds the bits of its points;
    // without it, one bypassed point would look like a bypassed group.
    return IOSUTIL_PrefixCompare("AI_", IOS_GroupTable[*group].name) && IOS_G.groups[*group].bypass != 0 ? 1 : 0;
}

u8 IOS_AnyBypassActive(void) {
    if (!F_Ready()) return 0;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g)
        if (IOS_G.groups[g].bypass != 0) return 1;
    return 0;
}

u16 IOS_BypassClearAll(void) {
    if (!F_Ready()) return 0;
    // Below the expert level a safety bypass cannot be cleared: refuse the
    // whole request rather than clear half of it.
    if (MOP_AccessLevelGet() > MOP_ACCESS_EXPERT) {
        // This pass only looks, so a refusal here leaves every flag untouched.
        for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
            const IOS_PointDescriptor& d = IOS_PointTable[p];
            if ((IOS_G.groups[d.group].bypass & d.mask) != 0 && IOS_SafetyPointCheck(d.group, p) != 0)
                return IOS_ERR_ACCESS;
        }
    }
    // Logging has to come before the clearing, because the flags still set are what tells which
    // events to write.
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        const IOS_PointDescriptor& d = IOS_PointTable[p];
        if ((IOS_G.groups[d.group].bypass & d.mask) != 0) F_LogBypass(d.group, p, 0);
    }
    // Kinds from IOS_KIND_AO upwards are analog, where the word belongs to the group and is logged
    // as point 0xFFFF.
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g)
        if (IOS_GroupTable[g].kind >= IOS_KIND_AO && IOS_G.groups[g].bypass != 0) F_LogBypass(g, 0xFFFF, 0);
    return IOSUTIL_BypassClearAll();
}

u16 IOS_BypassCallbackRegister(IOS_BypassCallback routine) {
    // Takes the first empty slot. Duplicates are not looked for, so registering a routine twice
    // uses two slots.
    for (IOS_BypassCallback& slot : IOS_G.callbacks) {
        if (slot != nullptr) continue;
        slot = routine;
        return 0;
    }
    return IOS_ERR_CALLBACK_TABLE_FULL;
}

// ---- Change notification -------------------------------------------------------------

u16 IOS_PointNotifyAttachHandle(IOS_PointHandle* handle, NU_EVENT_GROUP* group, u32 bits) {
    if (group == nullptr) return IOS_ERR_NULL_EVENT_GROUP;
    // Only the map is needed: subsystems attach while they initialise, some
    // before the scanner's own start-up.
    if (handle == nullptr || handle->point >= IOS_POINT_COUNT || handle->group >= IOS_GROUP_COUNT)
        return IOS_ERR_POINT_NOT_FOUND;
    if (IOS_GroupTable[handle->group].kind != IOS_KIND_DI) return IOS_ERR_NOT_INPUT;
    // The handle has room for one event group and one place in the list, so it must be detached
    // before it is attached again.
    if (handle->event_group != nullptr) return IOS_ERR_EVENT_REGISTERED;
    // The caller's handle itself becomes the list node, put in at the head. It must stay valid and
    // at the same address until it is detached.
    handle->event_group = group;
    handle->event_bits = bits;
    handle->previous = nullptr;
    handle->next = IOS_G.notify_head;
    if (IOS_G.notify_head != nullptr) IOS_G.notify_head->previous = handle;
    IOS_G.notify_head = handle;
    return 0;
}

u16 IOS_PointNotifyAttach(const char* name, IOS_PointHandle* handle, NU_EVENT_GROUP* group, u32 bits, u8 fatal) {
    if (group == nullptr) return IOS_ERR_NULL_EVENT_GROUP;
    if (handle == nullptr) return IOS_ERR_POINT_NOT_FOUND;
    const u16 status = IOS_PointFind(name, handle, fatal);
    if (status != 0) return status;
    return IOS_PointNotifyAttachHandle(handle, group, bits);
}

u16 IOS_PointNotifyDetach(IOS_PointHandle* handle) {
    if (handle == nullptr) return IOS_ERR_POINT_NOT_FOUND;
    // The list is searched first because a handle that is not in it has null links: unlinking it
    // would set the head to its null next pointer and drop all the others.
    bool listed = false;
    for (IOS_PointHandle* h = IOS_G.notify_head; h != nullptr; h = h->next)
        if (h == handle) listed = true;
    if (listed) {
        if (handle->previous != nullptr) handle->previous->next = handle->next;
        else IOS_G.notify_head = handle->next;
        if (handle->next != nullptr) handle->next->previous = handle->previous;
    }
    // Cleared whether or not it was listed, so detaching twice does no harm and the handle can be
    // attached again.
    handle->event_group = nullptr;
    handle->event_bits = 0;
    handle->next = nullptr;
    handle->previous = nullptr;
    return 0;
}

// ---- Simulation and tests --------------------------------------------------------------

u16 IOS_SimPointForce(const char* name, u8 on) {
    IOS_PointHandle handle{};
    const u16 status = IOS_PointFind(name, &handle, 0);
    if (status != 0 || !F_Ready()) return IOS_ERR_POINT_NOT_FOUND;
    if (IOS_GroupTable[handle.group].kind != IOS_KIND_DI) return IOS_ERR_NOT_INPUT;
    IOS_GroupState& s = IOS_G.groups[handle.group];
    const u32 mask = IOS_PointTable[handle.point].mask;
    s.force_mask |= mask;
    if (on != 0) s.force_value |= mask;
    else s.force_value &= ~mask;
    // Storing the board's last value again applies the force at once instead of at the next scan
    // or bus report.
    IOSUTIL_InputStore(handle.group, s.real);
    return 0;
}

u16 IOS_SimGroupForce(const char* name, u32 value) {
    u16 group = 0;
    if (IOS_GroupFind(name, &group, 0) != 0 || !F_Ready()) return IOS_ERR_GROUP_NOT_FOUND;
    const u32 kind = IOS_GroupTable[group].kind;
    if (kind != IOS_KIND_DI && kind != IOS_KIND_AI) return IOS_ERR_NOT_INPUT;
    IOS_GroupState& s = IOS_G.groups[group];
    // The board value is saved only on the first force. If 500 is forced to 900 and then to 950,
    // the second call must not save 900, so that a release brings back 500.
    if (kind == IOS_KIND_AI && s.force_mask == 0) s.real = s.value;
    s.force_mask = 0xFFFFFFFFu;
    s.force_value = value;
    if (kind == IOS_KIND_DI) {
        IOSUTIL_InputStore(group, s.real);
    } else {
        s.value = value;
    }
    return 0;
}

u16 IOS_SimRelease(const char* name) {
    if (!F_Ready()) return IOS_ERR_POINT_NOT_FOUND;
    IOS_PointHandle handle{};
    // The board's own value comes back at once (satellite inputs are not
    // scanned, so waiting for a scan would keep the forced value).
    if (IOS_PointFind(name, &handle, 0) == 0) {
        IOS_GroupState& s = IOS_G.groups[handle.group];
        const u32 mask = IOS_PointTable[handle.point].mask;
        // Only this point's bit is released: with force_mask 0x06, releasing mask 0x02 leaves 0x04
        // forced.
        s.force_mask &= ~mask;
        s.force_value &= ~mask;
        if (IOS_GroupTable[handle.group].kind == IOS_KIND_DI) IOSUTIL_InputStore(handle.group, s.real);
        return 0;
    }
    // Point names are tried first, so a group is released only when no point bears the name.
    u16 group = 0;
    if (IOS_GroupFind(name, &group, 0) == 0) {
        IOS_GroupState& s = IOS_G.groups[group];
        s.force_mask = 0;
        s.force_value = 0;
        if (IOS_GroupTable[group].kind == IOS_KIND_DI) IOSUTIL_InputStore(group, s.real);
        else if (IOS_GroupTable[group].kind == IOS_KIND_AI) s.value = s.real;
        return 0;
    }
    return IOS_ERR_POINT_NOT_FOUND;
}

void IOS_SimReleaseAll(void) {
    if (!F_Ready()) return;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        if (IOS_G.groups[g].force_mask == 0) continue;
        // The force is cleared before the value is stored, so that the board's value is no longer
        // overridden.
        IOS_G.groups[g].force_mask = 0;
        IOS_G.groups[g].force_value = 0;
        if (IOS_GroupTable[g].kind == IOS_KIND_DI) IOSUTIL_InputStore(g, IOS_G.groups[g].real);
        else if (IOS_GroupTable[g].kind == IOS_KIND_AI) IOS_G.groups[g].value = IOS_G.groups[g].real;
    }
}

u16 IOS_PointValueGet(const char* name, u8* state) {
    IOS_PointHandle handle{};
    const u16 status = IOS_PointFind(name, &handle, 0);
    // An unknown name also gives state 0; only the returned status tells it from a cleared point.
    if (state != nullptr) *state = status == 0 ? IOS_PointRead(&handle) : 0;
    return status;
}

void IOS_ScanTimesGet(u32* last, u32* maximum, u32* average) {
    // Each pointer may be null when that figure is not wanted.
    if (last != nullptr) *last = IOS_G.last_us;
    if (maximum != nullptr) *maximum = IOS_G.max_us;
    if (average != nullptr) *average = IOS_G.average_us;
}
