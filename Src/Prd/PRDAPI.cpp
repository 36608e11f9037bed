// The subsystem registry, the identity records, the machine strings and the
// version-manager forwarders.
//
// The registry only grows, and only while the firmware initialises (one thread
// of control), so lookups from any task later need no lock.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// Keeps the subsystem registry, the firmware and board identity records and the machine strings,
// and forwards version entries to PRDVER. Registration appends a node to a linked list, so list
// order is registration order, and lookups walk it from the head and copy the record out. Each
// identity record accepts its first non-zero value and refuses later ones. The machine strings
// change through the parameter callback, which also replaces the matching version entry.
struct F_Node {
    F_Node* next;
    // Copied by value, but its strings are only pointers: the registering subsystem must keep the
    // texts alive for good.
    PRD_SubsystemInfo info;
};

// Zero before anything runs: subsystems initialised ahead of PRD register too.
F_Node* F_Head = nullptr;
u16 F_Count = 0;

PRD_FirmwareVersion F_Firmware = {};
PRD_BoardVersion F_Board = {};

char F_Serial[PRD_MACHINE_STRING_SIZE] = {};
char F_Customer[PRD_MACHINE_STRING_SIZE] = {};

// Tests each field, so one non-zero field makes the record count as set, and storing an all-zero
// record leaves it unset.
bool F_FirmwareSet() {
    const PRD_FirmwareVersion& r = F_Firmware;
    return r.title != nullptr || r.reserved0 != 0 || r.build_date_time != nullptr || r.major != 0 || r.minor != 0 ||
           r.reserved1 != 0 || r.revision != 0;
}

bool F_BoardSet() {
    const PRD_BoardVersion& r = F_Board;
    return r.name != nullptr || r.board_type != 0 || r.description != nullptr || r.major != 0 || r.minor != 0 ||
           r.extra != 0;
}

// Copies a parameter's text into a machine string, always terminated.
void F_StringCopy(char* buffer, const void* value) {
    // Clearing the whole buffer first removes the tail of a longer old text and leaves the string
    // empty for a null value. At most 32 characters are then copied, so the last byte stays zero.
    std::memset(buffer, 0, PRD_MACHINE_STRING_SIZE);
    if (value != nullptr) std::strncpy(buffer, static_cast<const char*>(value), PRD_MACHINE_STRING_SIZE - 1);
}

}  // namespace

// ---- Registry -------------------------------------------------------------------

u16 PRD_SubsystemInfoRegister(const PRD_SubsystemInfo* info) {
    if (info == nullptr) return PRD_ERR_INVALID_VALUE;
    void* memory = nullptr;
    // Does not wait for memory: a shortage comes back as a status at once.
    const u16 status = UTL_BufferAlloc(&memory, sizeof(F_Node), NU_NO_SUSPEND);
    // A null pointer with a good status is reported as PRD_ERR_NO_MEMORY, so the node is never
    // written through null.
    if (status != 0 || memory == nullptr) return status != 0 ? status : PRD_ERR_NO_MEMORY;
    F_Node* node = static_cast<F_Node*>(memory);
    node->next = nullptr;
    node->info = *info;
    // Walks the links rather than the nodes, so the first record needs no special case: with an
    // empty list, tail still points at F_Head.
    F_Node** tail = &F_Head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    // Counted only once the node is linked, so a failed registration does not change the count.
    ++F_Count;
    return 0;
}

u16 PRD_SubsystemCountGet(u16* count) {
    *count = F_Count;
    return 0;
}

u16 PRD_SubsystemInfoGetByIndex(u16 index, PRD_SubsystemInfo* out) {
    // Positions start at 1 and 0 is taken as 1. With three records, 0 and 1 both give the first,
    // and 4 ends in PRD_ERR_RECORD_NOT_FOUND.
    if (index == 0) index = 1;
    u16 position = 1;
    for (const F_Node* node = F_Head; node != nullptr; node = node->next, ++position) {
        if (position == index) {
            *out = node->info;
            return 0;
        }
    }
    return PRD_ERR_RECORD_NOT_FOUND;
}

u16 PRD_SubsystemInfoGetByName(const char* name, PRD_SubsystemInfo* out) {
    if (name == nullptr) return PRD_ERR_NAME_NOT_FOUND;
    u16 position = 0;
    for (const F_Node* node = F_Head; node != nullptr; node = node->next, ++position) {
        // A record may lack a short name, and strncmp must not be given null.
        const char* short_name = node->info.short_name != nullptr ? node->info.short_name : "";
        // Only three characters count, so "MPCX" finds "MPC", but "MP" does not, as its terminator
        // differs from the "C". The position here starts at 0, hence the 1 added for the lookup by
        // index.
        if (std::strncmp(short_name, name, 3) == 0)
            return PRD_SubsystemInfoGetByIndex(static_cast<u16>(position + 1), out);
    }
    return PRD_ERR_NAME_NOT_FOUND;
}

u16 PRD_SubsystemInfoGetById(u16 id, PRD_SubsystemInfo* out) {
    for (const F_Node* node = F_Head; node != nullptr; node = node->next) {
        if (node->info.id == id) {
            *out = node->info;
            return 0;
        }
    }
    return PRD_ERR_ID_NOT_FOUND;
}

// ---- Identity records ---------------------------------------------------------------

u16 PRD_FirmwareVersionSet(const PRD_FirmwareVersion* record) {
    // This test comes before the null check, so once a record is set even a null argument answers
    // PRD_ERR_VERSION_REGISTERED.
    if (F_FirmwareSet()) return PRD_ERR_VERSION_REGISTERED;
    if (record == nullptr) return PRD_ERR_INVALID_VALUE;
    F_Firmware = *record;
    return 0;
}

u16 PRD_FirmwareVersionGet(PRD_FirmwareVersion* out) {
    // Returns before touching the output, so the caller's record keeps its contents on failure.
    if (!F_FirmwareSet()) return PRD_ERR_VERSION_NOT_REGISTERED;
    *out = F_Firmware;
    return 0;
}

u16 PRD_BoardVersionSet(const PRD_BoardVersion* record) {
    if (F_BoardSet()) return PRD_ERR_VERSION_REGISTERED;
    if (record == nullptr) return PRD_ERR_INVALID_VALUE;
    F_Board = *record;
    return 0;
}

u16 PRD_BoardVersionGet(PRD_BoardVersion* out) {
    if (!F_BoardSet()) return PRD_ERR_VERSION_NOT_REGISTERED;
    *out = F_Board;
    return 0;
}

// ---- Machine strings ---------------------------------------------------------------------

void PRDAPI_MachineStringsClear(void) {
    std::memset(F_Serial, 0, sizeof F_Serial);
    std::memset(F_Customer, 0, sizeof F_Customer);
}

// Hands out the live buffer for writing; a writer must stay within PRD_MACHINE_STRING_SIZE,
// terminating zero included.
char* PRDAPI_SerialBuffer(void) { return F_Serial; }
char* PRDAPI_CustomerBuffer(void) { return F_Customer; }

// Gives the address of the buffer, not a copy: the text a caller holds changes when the parameter
// callback runs.
u16 PRD_SerialNumberGet(char** out) {
    *out = F_Serial;
    return 0;
}

u16 PRD_CustomerNameGet(char** out) {
    *out = F_Customer;
    return 0;
}

u16 PRD_IdentityNvsCallback(u16 key, const void* value, u16, u16, u16, u32) {
    // The old text is not compared, so the warning is printed even when the same number is written
    // again.
    if (key == PRD_KEY_SERIAL) {
        MON_Printf("\nWARNING: The Machine's Serial Number has been changed!\n");
        // The buffer is filled before the version entry is added, because the entry's text is
        // taken from the buffer and not from the raw value.
        F_StringCopy(F_Serial, value);
        PRD_VersionEntryAdd(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_SERIAL_NUMBER, F_Serial);
    } else if (key == PRD_KEY_CUSTOMER) {
        MON_Printf("\nWARNING: The Customer Name has been changed!\n");
        F_StringCopy(F_Customer, value);
        PRD_VersionEntryAdd(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_CUSTOMER_NAME, F_Customer);
    }
    return 0;
}

// ---- Version manager forwarders ------------------------------------------------------------

u16 PRD_VersionEntryAdd(u32 version_class, u16 id, u32 key, const char* text) {
    return PRDVER_EntryAdd(version_class, id, key, text);
}

u16 PRD_VersionEntryGet(u32 version_class, u16 id, u32 key, char** text) {
    return PRDVER_EntryGet(version_class, id, key, text);
}

u16 PRD_VersionTargetsRequire(u32 bits) { return PRDVER_TargetsRequire(bits); }

u16 PRD_VersionTargetSet(u32 bits) { return PRDVER_TargetSet(bits); }
