// Public interface of the non-volatile storage subsystem (STG): keyed records
// on the flash, the battery-backed RAM and the temporary RAM.
//
// Every call returns a u16 status: 0 on success, else one of STG_ERR_*.
// Persistent writes have reached their host file (saved and flushed to disk)
// when the call returns 0.
#pragma once
#include "Platform/Types.h"

// ---- Media -----------------------------------------------------------------
#define STG_MEDIUM_FLASH 1u  // "FLASH": two mirrored partitions, file "STGFLS.BIN"
#define STG_MEDIUM_BBRAM 2u  // "BBRam": two mirrored partitions, file "STGBBRAM.BIN"
#define STG_MEDIUM_TEMP 4u   // "Temp RAM": one partition, lost at restart

#define STG_SUBSYSTEM_ID 6u

// ---- Storage key -------------------------------------------------------------
// The medium in the low half, the record key (table * 100 + item) in the high
// half; in memory the medium comes first.
struct STG_Key {
    u16 medium;
    u16 key;  // record key: table * 100 + item (1 to 65534 can be stored)
};
static_assert(sizeof(STG_Key) == 4, "STG_Key is two u16 halves");

#define STG_KEY_MEDIUM(k) ((k).medium)
#define STG_KEY_RECORD(k) ((k).key)
#define STG_KEY_TABLE(k) (static_cast<u16>((k).key / 100u))
#define STG_KEY_ITEM(k) (static_cast<u16>((k).key % 100u))
// The u32 form of a key: medium | record key << 16.
#define STG_KEY_TO_U32(k) (static_cast<u32>((k).medium) | (static_cast<u32>((k).key) << 16))
inline STG_Key STG_KeyFromU32(u32 value) {
    return STG_Key{static_cast<u16>(value & 0xFFFFu), static_cast<u16>(value >> 16)};
}

#define STG_RECORD_KEY_END 0xFFFFu  // an erased header: never a stored key

// ---- Status codes (error table of subsystem 6, "STG") --------------------------
#define STG_OK 0u
#define STG_ERR_KEY_NOT_FOUND 33600u       // "Storage Key was not found"
#define STG_ERR_WRONG_SIZE 33601u          // "Storage Key data block is the wrong size"
#define STG_ERR_CORRUPT 33602u             // "Storage medium is corrupt"
#define STG_ERR_FULL 33603u                // "Storage medium is full"
#define STG_ERR_MULTIPLE_MEDIA 33604u      // registered, never returned
#define STG_ERR_BAD_TABLE 33605u           // "Invalid Subsystem Number specified for Key"
#define STG_ERR_BAD_ITEM 33606u            // "Invalid Private Key Number specified for Key"
#define STG_ERR_END 33607u                 // "End of NVS storage found"
// No call returns it: start-up reports it (a boot error) when it repaired a
// medium or its journal and lost nothing.
#define STG_ERR_RECOVERED 33608u           // "Storage Medium was recovered from backup"
#define STG_ERR_BLOCKED 33609u             // "Access to STG Subsystem was Blocked"
#define STG_ERR_BAD_PARAMETER 33610u       // "Invalid function parameter passed to an STG API function"
#define STG_ERR_DUPLICATE 33611u           // "Duplicate Key(s) present in NVS"
#define STG_ERR_NO_MEDIUM 33612u           // "The type of NVS specified does not exist in this product."
#define STG_ERR_INDEX_FULL 33613u          // "Attempted to write past the end of a STG RAM search table"
#define STG_ERR_BAD_CONFIG_CODE 33614u     // "The specified configuration code is invalid"
#define STG_ERR_NOT_SUPPORTED 33615u       // "The specified Nvs medium is not supported by the called function"
#define STG_ERR_CONFIG_FAILED 33616u       // "Configuration failed"
#define STG_ERR_NOT_INITIALIZED 33617u     // "Storage medium is not initialized, it cannot be used"
#define STG_ERR_UNUSABLE 33618u            // "Storage medium is corrupt, it cannot be used"
#define STG_ERR_DATA_CHECKSUM 33619u       // "Storage medium is corrupt - key data checksum failed"
#define STG_ERR_HEADER_CHECKSUM 33620u     // "Storage medium is corrupt - key storage control block checksum failed"
#define STG_ERR_NOT_ERASED 33621u          // "Storage medium is corrupt - initialized values not set"
#define STG_ERR_BAD_PARTITION 33622u       // "Invalid storage partition"
#define STG_ERR_BAD_GRANULARITY 33623u     // "Invalid storage granularity"
#define STG_ERR_SINGLE_PARTITION 33624u    // "Cannot recover NVS medium, only one partition available"
// The medium's host file could not be saved (written, flushed to disk and
// renamed into place): the change was undone and did not happen.
#define STG_ERR_SAVE_FAILED 33625u         // "Storage medium file could not be saved - change not stored"
// An existing medium file cannot be read, is no regular file (a directory,
// FIFO, socket, device or a link to nothing), is shorter than a record header
// or holds only zero bytes: start-up stops and leaves it untouched.
#define STG_ERR_FILE_UNUSABLE 33626u       // "Storage medium file cannot be used - left untouched"
// Start-up recovery had to leave records out; their keys are named on the console.
#define STG_ERR_KEYS_LOST 33627u           // "Storage keys lost in recovery - earlier saved values or defaults apply"

// ---- Status record ---------------------------------------------------------------
struct STG_Status {
    u32 size;              // partition size in bytes
    u32 used;              // bytes taken by records, active and deleted
    u32 free;              // bytes left for new records
    u32 active_keys;
    u32 deleted_keys;
    u16 index_capacity;    // "RAM Table Size"
    u16 index_entries;     // "RAM Table Entries"
    u16 primary_state;     // physical partition 1: 0 not initialised, 1 good, 2 corrupt, 3 recovered
    u16 secondary_state;   // physical partition 2
};

// Partition states.
#define STG_STATE_NOT_INITIALIZED 0u
#define STG_STATE_GOOD 1u
#define STG_STATE_CORRUPT 2u
#define STG_STATE_RECOVERED 3u

// ---- Configuration ---------------------------------------------------------------
#define STG_CONFIG_NONE 1u       // no effect
#define STG_CONFIG_RAM_INDEX 2u  // parameter block STG_IndexConfig: create a medium's RAM index
struct STG_IndexConfig {
    u16 medium;
    u16 entries;
};

// Build-time options word: bits 0 to 7 set, bit 8 clear.
#define STG_OPTIONS 0xFFu
#define STG_OPT_RESTART_ON_CORRUPTION 0x01u
#define STG_OPT_FLASH_FATAL 0x02u
#define STG_OPT_FLASH_VERIFY 0x04u
#define STG_OPT_FLASH_OPTIMIZE 0x08u
#define STG_OPT_BBRAM_FATAL 0x10u
#define STG_OPT_BBRAM_VERIFY 0x20u
#define STG_OPT_BBRAM_OPTIMIZE 0x40u
#define STG_OPT_TEMP_FATAL 0x80u
#define STG_OPT_BBRAM_NO_SAVE 0x100u

// Host files of the persistent media, in the working directory.
#define STG_FLASH_FILE "STGFLS.BIN"
#define STG_BBRAM_FILE "STGBBRAM.BIN"
#define STG_FLASH_FILE_SIZE 262160u
#define STG_BBRAM_FILE_SIZE 262148u
// Beside each, the journal of the saves made since it was last written whole.
#define STG_FLASH_JOURNAL STG_FLASH_FILE ".jnl"
#define STG_BBRAM_JOURNAL STG_BBRAM_FILE ".jnl"

// ---- API ---------------------------------------------------------------------------
// table < 256, item < 100, medium 1, 2 or 4 and present.
u16 STG_KeyMake(STG_Key* key, u16 table, u16 item, u16 medium);

// length: the record's exact data length (1 to 65535).
u16 STG_Read(STG_Key key, void* buffer, u32 length);
// Appends or rewrites the record on every usable partition. A record keeps the
// length it was first written with (33601 otherwise).
u16 STG_Write(STG_Key key, const void* buffer, u32 length);
// One record of a group write. `replace`: a record stored under the key at
// another length (which no write takes) is deleted within the group, so that
// the item is stored at its own length in the same change.
struct STG_GroupItem {
    STG_Key key;
    const void* data;
    u32 length;
    bool replace = false;
};
// Writes the records of a group as one change: every one is stored, or none
// is (in memory and in the host file alike), also when the disk fills in
// between; a change of several records reaches the disk in one save. Each
// item is checked as STG_Write checks it and the medium must be the same for
// all (33610 otherwise); the first item the store refuses gives the answer.
u16 STG_WriteGroup(const STG_GroupItem* items, u32 count);
u16 STG_Delete(STG_Key key);
u16 STG_SizeGet(STG_Key key, u16* length);

u16 STG_Erase(u16 medium);
// *restored is 1 when a partition had to be rewritten from the other one.
u16 STG_Verify(u16 medium, u8* restored);
u16 STG_Optimize(u16 medium);
u16 STG_StatusGet(u16 medium, STG_Status* status);
// Start with cursor->key = 0 (and cursor->medium set); each call gives the next
// active record in storage order; 33607 at the end.
u16 STG_DirectoryNext(STG_Key* cursor, u16* length);

// code STG_CONFIG_NONE or STG_CONFIG_RAM_INDEX (block: const STG_IndexConfig*).
u16 STG_Configure(u16 code, const void* block);

// While the firmware initialises, changes made between a hold and its release
// stay in memory and are saved together at the last release (holds nest).
// Start-up writes many defaults: one save instead of one per record. A crash
// before the release loses only what the next start writes again. Outside
// initialisation a hold has no effect: every change is saved at once.
void STG_SavesHold(void);
// Answers 0, or STG_ERR_SAVE_FAILED when the collected changes could not be
// saved (they are then undone).
u16 STG_SavesRelease(void);

// Two firmware processes in one folder would overwrite each other's saves.
// Takes exclusive locks on the working folder itself (flock of the open
// folder, which holds whatever becomes of STG_LOCK_FILE's name) and on
// STG_LOCK_FILE (an open-file-description lock); no other descriptor's close
// releases either; held for the life of the process, released by a restart's
// exec. Taken before anything is read or written; when another process holds
// them, prints the folder and the holder's process id (from the lock file)
// and ends the process with STG_FOLDER_IN_USE_EXIT_STATUS. A lock that cannot
// be taken at all (the path is a directory or other non-regular file, or
// cannot be opened) ends the process the same way, with the reason.
#define STG_LOCK_FILE "STGFILES.LCK"
#define STG_FOLDER_IN_USE_EXIT_STATUS 4
void STG_FolderLock(void);

// Start-up: discovers, verifies and repairs the media; temporary RAM of
// temp_ram_size bytes.
void STG_Initialize(u32 temp_ram_size);

// Partition size of a medium as its media driver reports it (0: the medium does
// not exist). Tells which persistent medium the product has.
u32 STG_MediumSizeGet(u16 medium);
// "FLASH", "BBRam", "Temp RAM" or "Unknown".
const char* STG_MediumName(u16 medium);
