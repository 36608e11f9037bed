// The firmware directory over the simulated flash: the directory sector image
// and the first bytes of each flash region, kept in "FWDrom.txt".
#include <cstdio>
#include <cstring>

#include "Core/FWD/FWD.h"
#include "Core/FWD/FWDPRIV.h"
#include "Core/NUC/NUC.h"
#include "Board/PPC/PPC.h"
#include "Platform/Host/HOSTFILE.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Simulates the board's flash in one static image, F_flash, and serves the firmware directory from
// it. FWDCORE_Load fills the image and runs the start-up check; FWD_Validate and FWD_Optimize
// later change it through copies that are saved first. F_validated is the gate: until the check
// passes or FWD_Validate succeeds, the entry lookups, FWD_VersionGet and FWD_Optimize return
// FWD_ERR_NOT_VALIDATED. Callers know an entry by its flash address, which FWD_EntryFirst or
// FWD_EntryFind hands out and FWD_EntryNext takes to move on.
constexpr u32 F_FLASH_END = 0x400000u;
// Address of entry 0: 0xA0000 + 0x400 + 6 = 0xA0406.
constexpr u32 F_TABLE_ADDRESS = FWD_DIR_SECTOR_ADDRESS + FWD_DIR_HEADER_OFFSET + FWD_DIR_HEADER_SIZE;
// Bytes per read in the component check; it must not exceed FWD_SLOT_SIZE, or F_Read refuses the
// block.
constexpr u32 F_CHECK_BLOCK = 128u;

// The members follow the file's order, 12230 + 8 * 512 = 16326 bytes. Several functions hold a
// whole copy in a local variable, so the calling task needs stack for it.
struct F_Flash {
    u8 directory[FWD_DIR_IMAGE_SIZE];
    u8 slots[FWD_SLOT_COUNT][FWD_SLOT_SIZE];
};

F_Flash F_flash;
// Starts as an error so that calls made before FWDCORE_Load find no usable directory.
u16 F_startup_status = FWD_ERR_NOT_VALIDATED;
u8 F_validated = 0;
NU_SEMAPHORE F_lock;
bool F_lock_created = false;

// Slot of the flash region holding `address`; -1 when the address does not exist.
int F_SlotOf(u32 address) {
    // The limits must stay in ascending order, as the first match wins: 0x80000 gives slot 2.
    // Addresses reach slots 0 to 5 only.
    if (address < 0x20000u) return 0;
    if (address < 0x60000u) return 1;
    if (address < 0xC0000u) return 2;
    if (address < 0x360000u) return 3;
    if (address < 0x3A0000u) return 4;
    if (address < F_FLASH_END) return 5;
    return -1;
}

bool F_InDirectorySector(u32 address) {
    return address >= FWD_DIR_SECTOR_ADDRESS && address < FWD_DIR_SECTOR_ADDRESS + FWD_SECTOR_SIZE;
}

// Leaves F_flash alone; the caller takes the new image over when this returns 0. The pieces must
// keep the order in which FWDCORE_Load reads them.
u16 F_Save(const F_Flash& flash) {
    const HOST_FilePiece pieces[] = {{flash.directory, sizeof flash.directory}, {flash.slots, sizeof flash.slots}};
    if (!HOST_FileReplace(FWD_FILE_NAME, pieces, 2)) {
        PPC_ConsolePuts("*** Open FWDrom.txt for saving failed ***\n");
        return FWD_ERR_SYNC;
    }
    PPC_ConsolePuts("*** FWD ROM Data Saved ***\n");
    return 0;
}

// Outside the directory sector only the region counts, not the offset in it: 0x360000 and 0x360010
// both read from the start of slot 4.
u16 F_Read(u32 address, void* buffer, u32 length) {
    if (F_InDirectorySector(address)) {
        u32 offset = address - FWD_DIR_SECTOR_ADDRESS;
        // The image covers just the first 12230 bytes of the 128 KB sector.
        if (offset + length > FWD_DIR_IMAGE_SIZE) return FWD_ERR_INVALID_PARAMETER;
        std::memcpy(buffer, F_flash.directory + offset, length);
        return 0;
    }
    int slot = F_SlotOf(address);
    if (slot < 0 || length > FWD_SLOT_SIZE) return FWD_ERR_INVALID_PARAMETER;
    std::memcpy(buffer, F_flash.slots[slot], length);
    return 0;
}

// Writes into the image and saves the file; the image changes only when the
// file took the new content, so memory and file never disagree.
u16 F_Write(u32 address, const void* data, u32 length) {
    F_Flash next = F_flash;
    if (F_InDirectorySector(address)) {
        u32 offset = address - FWD_DIR_SECTOR_ADDRESS;
        if (offset + length > FWD_DIR_IMAGE_SIZE) return 0;
        std::memcpy(next.directory + offset, data, length);
    } else {
        int slot = F_SlotOf(address);
        if (slot < 0 || length >= FWD_SLOT_SIZE) return FWD_ERR_INVALID_PARAMETER;
        std::memcpy(next.slots[slot], data, length);
    }
    u16 status = F_Save(next);
    if (status == 0) F_flash = next;
    return status;
}

u16 F_Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, because 0x80 or more shifted by 24 would not fit a
// signed int.
u32 F_Get32(const u8* p) { return static_cast<u32>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24)); }

// An erased image fails here, since its revision reads 0xFFFF. A valid header has revision 0 and
// holds the sector's own address.
bool F_HeaderValid(const F_Flash& flash) {
    const u8* header = flash.directory + FWD_DIR_HEADER_OFFSET;
    return F_Get16(header) == 0 && F_Get32(header + 2) == FWD_DIR_SECTOR_ADDRESS;
}

FWD_DirEntry F_EntryAt(u32 index) {
    FWD_DirEntry entry;
    // The bytes are copied straight into the packed structure, which needs a little-endian host to
    // match the flash layout.
    std::memcpy(&entry, F_flash.directory + FWD_DIR_HEADER_OFFSET + FWD_DIR_HEADER_SIZE + index * FWD_ENTRY_SIZE,
                sizeof entry);
    return entry;
}

u32 F_AddressOf(u32 index) { return F_TABLE_ADDRESS + index * FWD_ENTRY_SIZE; }

bool F_IdValid(u16 id) { return id != 0 && id != 0xFFFF; }
// An entry can have a usable id and still name no component; F_IdValid alone accepts it, this does
// not.
bool F_EntryValid(const FWD_DirEntry& e) { return F_IdValid(e.id) && e.start != 0xFFFFFFFFu; }

void F_InfoOf(const FWD_DirEntry& entry, FWD_EntryInfo* info) {
    // Skips next, unused0 and check, 4 + 1 + 1 bytes, so the copy starts at the id.
    std::memcpy(info, reinterpret_cast<const u8*>(&entry) + 6, sizeof *info);
}

struct F_Found {
    // Position in the table, kept because skipped entries make it differ from the position in the
    // result.
    u32 index;
    FWD_DirEntry entry;
};

// The valid entries in table order, scanning up to the first free entry.
u32 F_ValidEntries(F_Found* out) {
    // `out` needs room for FWD_ENTRY_COUNT items. Deleted entries are passed over, but a free one
    // ends the scan.
    u32 count = 0;
    for (u32 i = 0; i < FWD_ENTRY_COUNT; ++i) {
        FWD_DirEntry e = F_EntryAt(i);
        if (e.id == 0xFFFF) break;
        if (F_EntryValid(e)) out[count++] = {i, e};
    }
    return count;
}

// Looks at the header and at duplicate ids only; the check sums are left to FWD_Validate.
u16 F_StartupCheck() {
    if (!F_HeaderValid(F_flash)) return FWD_ERR_NOT_VALIDATED;
    F_Found found[FWD_ENTRY_COUNT];
    u32 count = F_ValidEntries(found);
    for (u32 i = 0; i < count; ++i)
        for (u32 j = 0; j < i; ++j)
            if (found[i].entry.id == found[j].entry.id) return FWD_ERR_DUPLICATES;
    return 0;
}

// Takes the entry by value, so clearing the check byte for the sum does not touch the caller's
// entry.
bool F_EntryCheckOk(FWD_DirEntry entry) {
    u8 check = entry.check;
    entry.check = 0;
    const u8* bytes = reinterpret_cast<const u8*>(&entry);
    u32 sum = 0;
    for (u32 i = 0; i < sizeof entry; ++i) sum += bytes[i];
    return static_cast<u8>(sum + check) == 0;
}

// Sums the component in blocks, 300 bytes as 128, 128 and 44, and compares the low 16 bits. A
// block that cannot be read counts as a failed check. The pause comes after 512 blocks, or 64 KB.
bool F_ComponentCheckOk(const FWD_DirEntry& entry) {
    const bool initialising = NUC_InitializingGet() != 0;
    u32 sum = 0;
    u8 block[F_CHECK_BLOCK];
    u32 done = 0;
    for (u32 n = 0; done < entry.length; ++n) {
        u32 size = entry.length - done < F_CHECK_BLOCK ? entry.length - done : F_CHECK_BLOCK;
        if (F_Read(entry.start + done, block, size) != 0) return false;
        for (u32 i = 0; i < size; ++i) sum += block[i];
        done += size;
        // A long check must not hold the processor once tasks run.
        if (!initialising && (n + 1) % 512 == 0) NU_Sleep(1);
    }
    return static_cast<u16>(sum) == entry.checksum;
}

// Runs under the caller's F_Guard. Kept entries move up over the deleted ones, so addresses handed
// out earlier may name another entry afterwards. The slots are carried over unchanged.
u16 F_OptimizeLocked() {
    F_Found found[FWD_ENTRY_COUNT];
    u32 count = F_ValidEntries(found);
    // The new directory is built whole and saved in one step, so a failure
    // part-way never leaves an erased directory behind.
    F_Flash next = F_flash;
    // Filling with 0xFF gives unused entries the id 0xFFFF, the mark at which the scans stop.
    std::memset(next.directory, 0xFF, sizeof next.directory);
    u8* header = next.directory + FWD_DIR_HEADER_OFFSET;
    header[0] = header[1] = 0;
    const u32 start = FWD_DIR_SECTOR_ADDRESS;
    std::memcpy(header + 2, &start, 4);
    for (u32 i = 0; i < count; ++i) {
        FWD_DirEntry e = found[i].entry;
        // With three entries the third links to the free fourth one, whose id ends the walk in
        // FWD_EntryNext.
        e.next = F_AddressOf(i + 1);
        e.check = 0;
        const u8* bytes = reinterpret_cast<const u8*>(&e);
        u32 sum = 0;
        for (u32 b = 0; b < sizeof e; ++b) sum += bytes[b];
        // Needs the new link in place and a zero check byte while summing. A sum of 0x1234 gives
        // 0xCC, as 0x34 + 0xCC = 0x100.
        e.check = static_cast<u8>(0u - sum);
        std::memcpy(next.directory + FWD_DIR_HEADER_OFFSET + FWD_DIR_HEADER_SIZE + i * FWD_ENTRY_SIZE, &e, sizeof e);
    }
    u16 status = F_Save(next);
    if (status == 0) F_flash = next;
    return status;
}

// Every public call is serialised by the module's semaphore.
struct F_Guard : NUC_ScopedLock {
    F_Guard() : NUC_ScopedLock(&F_lock, F_lock_created) {}
};

}  // namespace

// A missing file counts as erased flash. A file of the wrong size, or one that reads short, leaves
// the image as it was; the check below then decides what the directory is worth.
void FWDCORE_Load(void) {
    std::FILE* f = std::fopen(FWD_FILE_NAME, "rb");
    if (f == nullptr) {
        std::memset(&F_flash, 0xFF, sizeof F_flash);
    } else {
        if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == static_cast<long>(FWD_FILE_SIZE)) {
            std::rewind(f);
            // Read into a local first, so a short read cannot leave half a file in F_flash.
            F_Flash loaded;
            if (std::fread(loaded.directory, 1, sizeof loaded.directory, f) == sizeof loaded.directory &&
                std::fread(loaded.slots, 1, sizeof loaded.slots, f) == sizeof loaded.slots)
                F_flash = loaded;
        }
        std::fclose(f);
    }
    F_startup_status = F_StartupCheck();
    F_validated = F_startup_status == 0;
}

u16 FWDCORE_StartupStatusGet(void) { return F_startup_status; }

STATUS FWDCORE_LockCreate(void) {
    STATUS status = NU_Create_Semaphore(&F_lock, "FWDQUE", 1, NU_FIFO);
    F_lock_created = status == NU_SUCCESS;
    return status;
}

u8 FWD_ValidatedGet(void) { return F_validated; }

// Either pointer may be null, but not both; with `info` null the call only reports the record
// size.
u16 FWD_VersionGet(FWD_VersionInfo* info, u16* size) {
    F_Guard guard;
    if (!F_validated) return FWD_ERR_NOT_VALIDATED;
    if (info == nullptr && size == nullptr) return FWD_ERR_INVALID_PARAMETER;
    if (size != nullptr) *size = sizeof(FWD_VersionInfo);
    if (info != nullptr) {
        u16 total = 0;
        u16 deleted = 0;
        for (u32 i = 0; i < FWD_ENTRY_COUNT; ++i) {
            FWD_DirEntry e = F_EntryAt(i);
            if (e.id == 0xFFFF) break;
            // An entry with an id but no component is counted in neither total.
            if (e.id == 0)
                ++deleted;
            else if (F_EntryValid(e))
                ++total;
        }
        const u8* header = F_flash.directory + FWD_DIR_HEADER_OFFSET;
        *info = FWD_VersionInfo{1, 40, F_Get16(header), total, deleted, 1, F_Get32(header + 2), FWD_SECTOR_SIZE, 0};
    }
    return 0;
}

// Accepts any entry with a usable id, even one without a component, so a walk can show more
// entries than FWD_VersionGet counts. The outputs are written only on success.
u16 FWD_EntryFirst(u32* address, FWD_EntryInfo* info) {
    F_Guard guard;
    if (!F_validated) return FWD_ERR_NOT_VALIDATED;
    if (address == nullptr || info == nullptr) return FWD_ERR_INVALID_PARAMETER;
    for (u32 i = 0; i < FWD_ENTRY_COUNT; ++i) {
        FWD_DirEntry e = F_EntryAt(i);
        if (e.id == 0xFFFF) break;
        if (F_IdValid(e.id)) {
            *address = F_AddressOf(i);
            F_InfoOf(e, info);
            return 0;
        }
    }
    return FWD_ERR_EMPTY_SECTOR;
}

u16 FWD_EntryNext(u32* address, FWD_EntryInfo* info) {
    F_Guard guard;
    if (!F_validated) return FWD_ERR_NOT_VALIDATED;
    if (address == nullptr || info == nullptr) return FWD_ERR_INVALID_PARAMETER;
    u32 at = *address;
    // The lower limit is tested first, since the subtraction would wrap below it. 0xA04CE is 200
    // past the table start and gives index 1.
    if (at < F_TABLE_ADDRESS || (at - F_TABLE_ADDRESS) % FWD_ENTRY_SIZE != 0 ||
        (at - F_TABLE_ADDRESS) / FWD_ENTRY_SIZE >= FWD_ENTRY_COUNT)
        return FWD_ERR_INVALID_HANDLE;
    FWD_DirEntry e = F_EntryAt((at - F_TABLE_ADDRESS) / FWD_ENTRY_SIZE);
    if (!F_IdValid(e.id)) return FWD_ERR_INVALID_HANDLE;
    // The chain is bounded by the table size, so a corrupt loop of next
    // addresses cannot hang the caller.
    for (u32 hops = 0; hops < FWD_ENTRY_COUNT; ++hops) {
        u32 next = e.next;
        if (next == 0xFFFFFFFFu) return FWD_ERR_END_OF_TABLE;
        if (next < F_TABLE_ADDRESS || (next - F_TABLE_ADDRESS) % FWD_ENTRY_SIZE != 0 ||
            (next - F_TABLE_ADDRESS) / FWD_ENTRY_SIZE >= FWD_ENTRY_COUNT)
            return FWD_ERR_TABLE_INTEGRITY;
        e = F_EntryAt((next - F_TABLE_ADDRESS) / FWD_ENTRY_SIZE);
        if (e.id == 0xFFFF) return FWD_ERR_END_OF_TABLE;
        // Deleted entries are stepped over through their own link, which is still there because
        // FWD_Validate clears only the id.
        if (e.id != 0) {
            *address = next;
            F_InfoOf(e, info);
            return 0;
        }
    }
    return FWD_ERR_TABLE_INTEGRITY;
}

u16 FWD_EntryFind(u16 id, u32* address, FWD_EntryInfo* info) {
    F_Guard guard;
    if (!F_validated) return FWD_ERR_NOT_VALIDATED;
    if (address == nullptr || info == nullptr) return FWD_ERR_INVALID_PARAMETER;
    for (u32 i = 0; i < FWD_ENTRY_COUNT; ++i) {
        FWD_DirEntry e = F_EntryAt(i);
        if (e.id == 0xFFFF) break;
        if (e.id == id) {
            *address = F_AddressOf(i);
            F_InfoOf(e, info);
            return 0;
        }
    }
    return FWD_ERR_NOT_FOUND;
}

u16 FWD_StructRevisionGet(u16* major, u16* minor) {
    F_Guard guard;
    if (major == nullptr || minor == nullptr) return FWD_ERR_INVALID_PARAMETER;
    // Revision 205 would split into 3 and 5, and revision 0 into 1 and 0. The directory need not
    // be validated for this.
    u16 revision = F_Get16(F_flash.directory + FWD_DIR_HEADER_OFFSET);
    *major = static_cast<u16>(revision / 100 + 1);
    *minor = static_cast<u16>(revision % 100);
    return 0;
}

// Rebuilds the table if the header is bad, then deletes entries that are duplicates or fail a
// check. Each deletion is saved by itself, so an error part-way keeps the earlier ones and leaves
// F_validated as it was.
u16 FWD_Validate(void) {
    F_Guard guard;
    if (!F_HeaderValid(F_flash)) {
        u16 status = F_OptimizeLocked();
        if (status != 0) return status;
    }
    F_Found found[FWD_ENTRY_COUNT];
    u32 count = F_ValidEntries(found);
    for (u32 i = 0; i < count; ++i) {
        bool duplicate = false;
        for (u32 j = 0; j < i && !duplicate; ++j) duplicate = found[j].entry.id == found[i].entry.id;
        // The component check comes last because it can be long and may sleep.
        if (duplicate || !F_EntryCheckOk(found[i].entry) || !F_ComponentCheckOk(found[i].entry)) {
            const u16 deleted = 0;
            // Offset 6 is the id. The entry's check byte is not adjusted, as deleted entries are
            // no longer checked.
            u16 status = F_Write(F_AddressOf(found[i].index) + 6, &deleted, sizeof deleted);
            if (status != 0) return status;
            // Clears the local copy too, so a later entry with the same id is not taken for a
            // duplicate of a deleted one.
            found[i].entry.id = 0;
        }
    }
    F_startup_status = 0;
    F_validated = 1;
    return 0;
}

u16 FWD_Optimize(void) {
    F_Guard guard;
    if (!F_validated) return FWD_ERR_NOT_VALIDATED;
    return F_OptimizeLocked();
}

// Works on a directory that is not validated. `revision` stays unset when the result is false.
bool FWDCORE_HeaderReadable(u16* revision) {
    if (!F_HeaderValid(F_flash)) return false;
    *revision = F_Get16(F_flash.directory + FWD_DIR_HEADER_OFFSET);
    return true;
}
