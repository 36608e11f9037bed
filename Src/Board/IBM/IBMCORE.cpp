// The iButton manager's item API, the scan task that finds, refreshes and
// writes back the items, and device access on a local bus or a satellite
// board.
#include <cstring>
#include <strings.h>

#include "Board/IBM/IBMPRIV.h"
#include "Prd/PRD.h"

namespace {

// Serves item reads and writes from a RAM cache while a scan task moves the bytes between that
// cache and the iButtons. The task enables the rows whose option is on, searches for a matching
// iButton for each, then refreshes read rows and sends pending writable rows at every pace signal.
// Item data is shared with the task under IBM_RwSemaphore; bus traffic runs under
// IBM_BlockSemaphore. The task takes the first before the second, so code needing both must keep
// that order.
u8 F_Option276(void) {
    u8 on = 0;
    return PRD_OptionGet(PRD_OPT_DEBRIS_UDRCL, &on) == 0 && on != 0 ? 1 : 0;
}

// Registers of a satellite board that carry a request: ROM, address and length go in, a command
// starts the work, and the bytes pass through REG_DATA.
constexpr u16 REG_ROM = 2025, REG_ADDRESS = 2026, REG_LENGTH = 2027, REG_DATA = 2028;

// Built on the first call and then kept, one entry for each byte value. Entry 1 runs through
// 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624 and 0x2312 to 0x1189.
const u16* F_CrcTable() {
    static const struct Table {
        u16 v[256];
        Table() {
            for (u32 i = 0; i < 256; ++i) {
                u16 crc = static_cast<u16>(i);
                for (int b = 0; b < 8; ++b)
                    crc = (crc & 1u) ? static_cast<u16>((crc >> 1) ^ 0x8408u) : static_cast<u16>(crc >> 1);
                v[i] = crc;
            }
        }
    } table;
    return table.v;
}

// The ROM in register 2025: a big-endian 64-bit number, CRC-8 first, the
// serial number from its most significant byte, family code last.
void F_RomToRegister(const OWB_Device* d, u8 out[8]) {
    out[0] = d->crc;
    for (int i = 0; i < 6; ++i) out[1 + i] = d->serial[i];
    out[7] = d->family;
}
void F_RomFromRegister(const u8 in[8], OWB_Device* d) {
    d->crc = in[0];
    for (int i = 0; i < 6; ++i) d->serial[i] = in[1 + i];
    d->family = in[7];
}

// Holds the bus semaphore for one device call and gives it back on every return path. Its count is
// 1, so a device function must not call another one while holding it.
struct Block {
    Block() { NU_Obtain_Semaphore(&IBM_BlockSemaphore, NU_SUSPEND); }
    ~Block() { NU_Release_Semaphore(&IBM_BlockSemaphore); }
};
struct Rw {
    Rw() { NU_Obtain_Semaphore(&IBM_RwSemaphore, NU_SUSPEND); }
    ~Rw() { NU_Release_Semaphore(&IBM_RwSemaphore); }
};

u16 F_Remote(OWB_Device* d, u16 board, u16 command) {
    const u16 s = OWB_RemoteCommand(d->port, board, command);
    return s == 1 ? IBM_ERR_GENERAL : s;
}

// Gate of the calls that take a handle. The initialised test comes first because IBM_Table is null
// until start-up has allocated it.
u16 F_Check(u16 handle) {
    if (!IBM_Initialised) return IBM_ERR_NOT_INITIALIZED;
    if (handle >= IBM_LastItem) return IBM_ERR_HANDLE;
    if ((IBM_Table[handle].flags & IBM_F_ENABLED) == 0) return IBM_ERR_NOT_AVAILABLE;
    return 0;
}

}  // namespace

// A row's position is its handle and its index in IBM_Table. A filter's four values lie end to
// end: 4 bytes at 0x100, 2 at 0x104, 4 at 0x106 and 2 at 0x10A. Each has a read row and a Wr row
// with separate caches. Lengths must stay within IBM_ITEM_BYTES, and the null name ends the table.
const IBM_DataItem IBM_Items[] = {
    {"FDH_FilterUsage", 0x40, 1, 0x04, 1, 0, 0x100, 4, 0, F_Option276},
    {"FDH_FilterUsageCRC", 0x40, 1, 0x04, 1, 0, 0x104, 2, 0, F_Option276},
    {"FDH_MaxUsage", 0x40, 1, 0x04, 1, 0, 0x106, 4, 0, F_Option276},
    {"FDH_MaxUsageCRC", 0x40, 1, 0x04, 1, 0, 0x10A, 2, 0, F_Option276},
    {"FDH_FilterUsageWr", 0x40, 1, 0x04, 1, 0, 0x100, 4, 1, F_Option276},
    {"FDH_FilterUsageCRCWr", 0x40, 1, 0x04, 1, 0, 0x104, 2, 1, F_Option276},
    {"FDH_MaxUsageWr", 0x40, 1, 0x04, 1, 0, 0x106, 4, 1, F_Option276},
    {"FDH_MaxUsageCRCWr", 0x40, 1, 0x04, 1, 0, 0x10A, 2, 1, F_Option276},
    {"Flexo_FilterUsage", 0x40, 1, 0x04, 2, 0, 0x100, 4, 0, F_Option276},
    {"Flexo_FilterUsageCRC", 0x40, 1, 0x04, 2, 0, 0x104, 2, 0, F_Option276},
    {"Flexo_MaxUsage", 0x40, 1, 0x04, 2, 0, 0x106, 4, 0, F_Option276},
    {"Flexo_MaxUsageCRC", 0x40, 1, 0x04, 2, 0, 0x10A, 2, 0, F_Option276},
    {"Flexo_FilterUsageWr", 0x40, 1, 0x04, 2, 0, 0x100, 4, 1, F_Option276},
    {"Flexo_FilterUsageCRCWr", 0x40, 1, 0x04, 2, 0, 0x104, 2, 1, F_Option276},
    {"Flexo_MaxUsageWr", 0x40, 1, 0x04, 2, 0, 0x106, 4, 1, F_Option276},
    {"Flexo_MaxUsageCRCWr", 0x40, 1, 0x04, 2, 0, 0x10A, 2, 1, F_Option276},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// The low byte of the word, mixed with the new byte, picks the table entry, and the high byte
// moves down. From 0xFFFF, byte 0xFE picks entry 1, giving 0x1189 ^ 0x00FF = 0x1176.
u16 IBM_Crc16Step(u16* crc, u8 byte) {
    *crc = static_cast<u16>(F_CrcTable()[(*crc ^ byte) & 0xFFu] ^ (*crc >> 8));
    return *crc;
}

// ---- Items --------------------------------------------------------------------------------
u16 IBM_ItemFind(const char* name, u16* handle) {
    if (!IBM_Initialised) return IBM_ERR_NOT_INITIALIZED;
    for (u16 i = 0; IBM_Items[i].name != nullptr; ++i)
        if (strcasecmp(IBM_Items[i].name, name) == 0) {
            *handle = i;
            return 0;
        }
    return IBM_ERR_NOT_FOUND;
}

u16 IBM_ItemRead(u16 handle, void* buffer) {
    if (const u16 s = F_Check(handle); s != 0) return s;
    // Keeps the scan task from replacing the cache halfway through the copy; the call may have to
    // wait for a bus transfer to end.
    Rw lock;
    // Zeros of an iButton that was never found are no reading: a caller
    // would take them for a fresh filter.
    if ((IBM_Table[handle].flags & IBM_F_FOUND) == 0) return IBM_ERR_NOT_PRESENT;
    const u16 n = IBM_Items[handle].length < IBM_ITEM_BYTES ? IBM_Items[handle].length : IBM_ITEM_BYTES;
    std::memcpy(buffer, IBM_Table[handle].cache, n);
    return 0;
}

u16 IBM_ItemWrite(u16 handle, const void* data) {
    if (const u16 s = F_Check(handle); s != 0) return s;
    if (IBM_Items[handle].writable == 0) return IBM_ERR_READ_ONLY;
    Rw lock;
    const u16 n = IBM_Items[handle].length < IBM_ITEM_BYTES ? IBM_Items[handle].length : IBM_ITEM_BYTES;
    // Only this row's cache changes here; the scan task sends it later. The read row follows a
    // pass behind: FDH_FilterUsage is row 0 and is read before row 4, FDH_FilterUsageWr, is
    // written in the same pass.
    std::memcpy(IBM_Table[handle].cache, data, n);
    IBM_Table[handle].flags |= IBM_F_WRITE_PENDING;
    return 0;
}

u16 IBM_ItemPresent(u16 handle, u8* present) {
    if (const u16 s = F_Check(handle); s != 0) return s;
    *present = (IBM_Table[handle].flags & IBM_F_FOUND) != 0 ? 1 : 0;
    return 0;
}

u16 IBM_StatusGet(u8* state) {
    *state = IBM_ScanDone;
    return 0;
}

// ---- Device access ---------------------------------------------------------------------------
u16 IBM_DeviceSearchFirst(OWB_Device* d, u16 board) {
    Block lock;
    if (board == 0) {
        if (const u16 s = OWB_Open(d->port); s != 0) return s;
        return OWB_SearchFirst(d);
    }
    if (const u16 s = F_Remote(d, board, 39); s != 0) return s;
    u8 rom[8];
    if (const u16 s = OWB_RemoteRead(d->port, board, REG_ROM, 8, rom); s != 0) return s;
    F_RomFromRegister(rom, d);
    return 0;
}

u16 IBM_DeviceSearchNext(OWB_Device* d, u16 board) {
    Block lock;
    if (board == 0) return OWB_SearchNext(d);
    u8 rom[8];
    // The ROM found last goes back to the board before command 40, so the device record must still
    // hold the result of the previous step.
    F_RomToRegister(d, rom);
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_ROM, 8, rom); s != 0) return s;
    if (const u16 s = F_Remote(d, board, 40); s != 0) return s;
    if (const u16 s = OWB_RemoteRead(d->port, board, REG_ROM, 8, rom); s != 0) return s;
    F_RomFromRegister(rom, d);
    return 0;
}

u16 IBM_DeviceRead(OWB_Device* d, u16 board, u16 address, u16 length, u8* buffer) {
    Block lock;
    if (board == 0) {
        if (const u16 s = OWB_Open(d->port); s != 0) return s;
        return OWB_MemoryRead(d, address, length, buffer);
    }
    u8 rom[8];
    F_RomToRegister(d, rom);
    // ROM, address and length must be in place before command 41, and the data is fetched only
    // once that command has succeeded.
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_ROM, 8, rom); s != 0) return s;
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_ADDRESS, 2, &address); s != 0) return s;
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_LENGTH, 2, &length); s != 0) return s;
    if (const u16 s = F_Remote(d, board, 41); s != 0) return s;
    return OWB_RemoteRead(d->port, board, REG_DATA, length, buffer);
}

u16 IBM_DeviceWrite(OWB_Device* d, u16 board, u16 address, u16 length, const u8* data) {
    Block lock;
    if (board == 0) {
        if (const u16 s = OWB_Open(d->port); s != 0) return s;
        return OWB_MemoryWrite(d, address, length, data);
    }
    u8 rom[8];
    F_RomToRegister(d, rom);
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_ROM, 8, rom); s != 0) return s;
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_ADDRESS, 2, &address); s != 0) return s;
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_LENGTH, 2, &length); s != 0) return s;
    if (const u16 s = OWB_RemoteWrite(d->port, board, REG_DATA, length, data); s != 0) return s;
    return F_Remote(d, board, 42);
}

// ---- Scan task -------------------------------------------------------------------------------
u8 IBM_ItemDeviceMatch(u16 handle, OWB_Device* d) {
    const IBM_DataItem& item = IBM_Items[handle];
    if (d->family != item.dallas_family) return 0;
    u8 header[6] = {};
    if (IBM_DeviceRead(d, item.board, 0, 6, header) != 0) return 0;
    // The header words are stored low byte first: 00 00 02 00 00 00 gives own family 2 and number
    // 0, which matches the Flexo rows.
    const u16 family = static_cast<u16>(header[2] | (header[3] << 8));
    const u16 number = static_cast<u16>(header[4] | (header[5] << 8));
    return header[0] == 0 && header[1] == 0 && family == item.own_family && number == item.number ? 1 : 0;
}

NU_SEMAPHORE IBM_PaceSemaphore;

void IBM_ScanTask(UNSIGNED, VOID*) {
    for (u16 i = 0; i < IBM_LastItem; ++i)
        if (IBM_Items[i].present == nullptr || IBM_Items[i].present()) IBM_Table[i].flags |= IBM_F_ENABLED;
    for (u16 i = 0; i < IBM_LastItem; ++i) {
        if ((IBM_Table[i].flags & IBM_F_ENABLED) == 0) continue;
        OWB_Device d{};
        d.port = IBM_Items[i].port;
        for (u16 s = IBM_DeviceSearchFirst(&d, IBM_Items[i].board); s == 0;
             s = IBM_DeviceSearchNext(&d, IBM_Items[i].board)) {
            if (IBM_ItemDeviceMatch(i, &d)) {
                // The first match ends the search. The whole device record is kept because later
                // transfers need its port and ROM.
                IBM_Table[i].device = d;
                IBM_Table[i].flags |= IBM_F_FOUND;
                break;
            }
        }
    }
    IBM_ScanDone = 1;
    for (;;) {
        // Releases add up in the semaphore, so a pass that outlasts the timer period is followed
        // at once by the next.
        NU_Obtain_Semaphore(&IBM_PaceSemaphore, NU_SUSPEND);
        for (u16 i = 0; i < IBM_LastItem; ++i) {
            IBM_Runtime& r = IBM_Table[i];
            const IBM_DataItem& item = IBM_Items[i];
            const u8 live = IBM_F_FOUND | IBM_F_ENABLED;
            if ((r.flags & live) != live) continue;
            Rw lock;
            if (item.writable && (r.flags & IBM_F_WRITE_PENDING)) {
                // The pending flag is cleared only on success, so a failed write is tried again on
                // the next pass.
                if (IBM_DeviceWrite(&r.device, item.board, item.address, item.length, r.cache) == 0)
                    r.flags &= static_cast<u8>(~IBM_F_WRITE_PENDING);
            } else if (!item.writable) {
                // Reading into a spare buffer first means that a failed read leaves the last good
                // value in the cache.
                u8 fresh[IBM_ITEM_BYTES] = {};
                const u16 n = item.length < IBM_ITEM_BYTES ? item.length : IBM_ITEM_BYTES;
                if (IBM_DeviceRead(&r.device, item.board, item.address, n, fresh) == 0) std::memcpy(r.cache, fresh, n);
            }
        }
    }
}
