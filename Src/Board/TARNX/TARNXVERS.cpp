// The versions of the board's programmable parts and of the satellite boards,
// entered into the product's version manager.
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/FWD/FWD.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

namespace {

// Gathers version numbers from stored image entries, an FPGA register and the satellite boards,
// formats them as text and enters them with PRD_VersionEntryAdd under a class, a board id and a
// key. The main board's entries use class 2 and board 0, while a satellite's use its scanned id
// and the class F_Class derives from it. One text buffer is refilled from entry to entry, so a
// string has to be entered before the next is formatted. A satellite that cannot be read does not
// end the loop over the others.
const char F_File[] = "TARNXVERS";
constexpr u32 F_BOARD_CLASS = 2;
constexpr u32 F_KEY_BOOTLOADER = 9;
constexpr u32 F_KEY_BOOT = 10;
constexpr u32 F_KEY_XILINX = 12;
constexpr u32 F_KEY_HCS12 = 13;
constexpr u16 F_ENTRY_BOOT = 577;
constexpr u16 F_ENTRY_FPGA = 259;
constexpr u32 F_DIRECTORY_ADDRESS = 0xE0000u;
// Exactly F_RECORDS_MAX records of F_RECORD_SIZE bytes: 56 * 18 = 1008. Change the three together,
// or the record loop no longer matches the buffer.
constexpr u32 F_DIRECTORY_SIZE = 1008;
constexpr u32 F_RECORD_SIZE = 18;
constexpr u32 F_RECORDS_MAX = 56;
constexpr u16 F_REG_MAIN_VERSION = 2032;
constexpr u32 F_TEXT = 96;

// Version class of a satellite board by its type (bits 4-7 of the id); 0
// for type 0, which has no slot.
u32 F_Class(u16 board) {
    // Types 1 to 5 map to classes 3 to 7, and types 6 to 15 share class 8. Id 0x35 has type 3 and
    // so gets class 5.
    const u32 type = (board >> 4) & 0xFu;
    if (type == 0) return 0;
    return type <= 5 ? type + 2 : 8;
}

}  // namespace

u16 TARNX_FpgaImageVersionGet(u16* major, u16* minor) {
    u32 address = 0;
    FWD_EntryInfo entry{};
    // On this path neither output is written, so a caller must check the status before using them.
    if (FWD_EntryFind(F_ENTRY_FPGA, &address, &entry) != 0) return TARNX_ERR_NO_LCA_IMAGE;
    if (major != nullptr) *major = entry.major;
    if (minor != nullptr) *minor = entry.minor;
    return 0;
}

void TARNX_FpgaLogicVersionGet(u16* major, u16* minor, u16* patch) {
    // One byte per part, with bits 24-31 ignored: 0x00020301 gives major 2, minor 3, patch 1.
    const u32 word = *TARNX_BoardRegister(TARNX_REG_FPGA_VERSION);
    if (major != nullptr) *major = static_cast<u16>((word >> 16) & 0xFFu);
    if (minor != nullptr) *minor = static_cast<u16>((word >> 8) & 0xFFu);
    if (patch != nullptr) *patch = static_cast<u16>(word & 0xFFu);
}

void TARNXVERS_VersionsRegister(void) {
    // Also remains the text of the boot entry when F_ENTRY_BOOT is not found.
    char text[F_TEXT] = "Unknown";
    PRD_VersionEntryAdd(F_BOARD_CLASS, 0, F_KEY_BOOTLOADER, text);

    u32 address = 0;
    FWD_EntryInfo entry{};
    if (FWD_EntryFind(F_ENTRY_BOOT, &address, &entry) == 0)
        UTL_Snprintf(text, sizeof text, "%lu.%02lu", static_cast<u32>(entry.major), static_cast<u32>(entry.minor));
    PRD_VersionEntryAdd(F_BOARD_CLASS, 0, F_KEY_BOOT, text);

    if (FWD_EntryFind(F_ENTRY_FPGA, &address, &entry) == 0)
        UTL_Snprintf(text, sizeof text, "%lu.%02lu", static_cast<u32>(entry.major), static_cast<u32>(entry.minor));
    u16 major = 0;
    u16 minor = 0;
    u16 patch = 0;
    TARNX_FpgaLogicVersionGet(&major, &minor, &patch);
    // The logic version is appended to the text already there, within what is left of the buffer:
    // after "1.05" that is 92 of 96 bytes.
    const u32 used = static_cast<u32>(std::strlen(text));
    UTL_Snprintf(text + used, sizeof text - used, " Logic %02lu.%02lu.%02lu", static_cast<u32>(major),
                 static_cast<u32>(minor), static_cast<u32>(patch));
    PRD_VersionEntryAdd(F_BOARD_CLASS, 0, F_KEY_XILINX, text);

    // The microcontroller's version reply is not used in this build: the
    // board's own figures stand in for it.
    const char* mask = "4L40K";
    UTL_Snprintf(text, sizeof text, "%lu.%02lu.%02lu Mask %s FlashUpdates %lu", 1u, 0u, 0u, mask, 0u);
    PRD_VersionEntryAdd(F_BOARD_CLASS, 0, F_KEY_HCS12, text);
}

void TARNXVERS_SatelliteVersionsRegister(void) {
    u16 ids[SIO_NODE_COUNT] = {};
    u32 count = 0;
    if (SIO_BoardScan(ids, &count) != 0 || count == 0) return;
    void* memory = nullptr;
    // Allocated once, after the early return, and reused for every board. Inside the loop a board
    // is given up with continue, since a return would skip the free at the end.
    ERR_NOFAIL(UTL_BufferAlloc(&memory, F_DIRECTORY_SIZE, NU_NO_SUSPEND), F_File);
    u8* directory = static_cast<u8*>(memory);
    char text[F_TEXT];
    for (u32 i = 0; i < count; ++i) {
        const u16 board = ids[i];
        const u32 version_class = F_Class(board);
        u32 value = 0;
        if (TARNXSAT_VersionRead(board, &value) == 0)
            UTL_Snprintf(text, sizeof text, "%lu.%02lu", (value >> 4) & 0xFu, value & 0xFu);
        else
            UTL_Snprintf(text, sizeof text, "Unknown");
        if (version_class == 0) continue;
        PRD_VersionEntryAdd(version_class, board, 3, text);
        const u32 type = (board >> 4) & 0xFu;
        if (type == 1 || type == 3) {
            // The board keeps the entry already made under key 3 and gets no others.
            if (TARNXSAT_MemoryAccess(board, F_DIRECTORY_ADDRESS, directory, F_DIRECTORY_SIZE, 1) != 0) continue;
            for (u32 r = 0; r < F_RECORDS_MAX; ++r) {
                const u8* record = directory + r * F_RECORD_SIZE;
                u16 id = 0;
                std::memcpy(&id, record, sizeof id);
                // An id of 0xFFFF marks the end of the directory.
                if (id == 0xFFFFu) break;
                u32 sum = 0;
                // A valid record's 18 bytes add up to a multiple of 256: a sum of 0x300 passes,
                // 0x301 skips the record.
                for (u32 b = 0; b < F_RECORD_SIZE; ++b) sum += record[b];
                if ((sum & 0xFFu) != 0) continue;
                u32 key = 0;
                switch (id) {
                case 560: key = 8; break;
                case 561: key = 10; break;
                case 562: key = 4; break;
                case 563: key = 11; break;
                // Acts on the record loop, not the switch, so an unlisted id moves on to the next
                // record and nothing is entered with key 0.
                default: continue;
                }
                UTL_Snprintf(text, sizeof text, "%lu.%02lu", static_cast<u32>(record[2]), static_cast<u32>(record[3]));
                PRD_VersionEntryAdd(version_class, board, key, text);
            }
        } else {
            u8 bytes[4] = {};
            if (TARNXSAT_RegisterAccess(board, F_REG_MAIN_VERSION, bytes, sizeof bytes, 1) == 0) {
                // Only the upper half of the word is shown: 0x01050000 reads "1.05".
                u32 word = 0;
                std::memcpy(&word, bytes, sizeof word);
                UTL_Snprintf(text, sizeof text, "%lu.%02lu", (word >> 24) & 0xFFu, (word >> 16) & 0xFFu);
            } else {
                UTL_Snprintf(text, sizeof text, "Unknown");
            }
            PRD_VersionEntryAdd(version_class, board, 4, text);
        }
    }
    UTL_BufferFree(directory);
}
