// Public interface of the firmware directory (FWD): the table of firmware
// components kept in the board's flash, simulated by the host file
// "FWDrom.txt".
#pragma once
#include "Platform/Types.h"

#define FWD_SUBSYSTEM_ID 132

// Status codes.
#define FWD_ERR_EMPTY_SECTOR 46201
#define FWD_ERR_NOT_FOUND 46202
#define FWD_ERR_INVALID_HANDLE 46203
#define FWD_ERR_TABLE_INTEGRITY 46204
#define FWD_ERR_INVALID_ID 46205
#define FWD_ERR_INVALID_PARAMETER 46206
#define FWD_ERR_TABLE_FULL 46207
#define FWD_ERR_CHECKSUM 46208
#define FWD_ERR_SYNC 46209
#define FWD_ERR_DUPLICATES 46210
#define FWD_ERR_NOT_VALIDATED 46211
#define FWD_ERR_END_OF_TABLE 46212
#define FWD_ERR_LOCKED 46213
#define FWD_ERR_LOCK_FAILED 46214

// Flash geometry of the directory.
#define FWD_DIR_SECTOR_ADDRESS 0xA0000u
#define FWD_DIR_HEADER_OFFSET 1024u
#define FWD_DIR_HEADER_SIZE 6u
#define FWD_ENTRY_COUNT 56u
#define FWD_ENTRY_SIZE 200u
#define FWD_DIR_IMAGE_SIZE 12230u  // 1024 + 6 + 56 * 200
#define FWD_SLOT_COUNT 8u
#define FWD_SLOT_SIZE 512u
#define FWD_FILE_SIZE 16326u  // directory image + eight slots
#define FWD_SECTOR_SIZE 0x20000u
#define FWD_FILE_NAME "FWDrom.txt"

// A directory entry as it lies in flash (little-endian, 200 bytes).
#pragma pack(push, 1)
struct FWD_DirEntry {
    u32 next;  // flash address of the next entry, 0xFFFFFFFF for none
    u8 unused0;
    u8 check;      // the 200 bytes sum to 0 modulo 256
    u16 id;        // 0 deleted, 0xFFFF free
    u16 checksum;  // sum of the component's bytes modulo 65536
    u16 sectors;
    u32 start;  // 0xFFFFFFFF: no component
    u32 length;
    u8 unused1[4];
    u8 major;
    u8 minor;
    u16 year;
    u8 month;
    u8 day;
    u8 hour;
    u8 minute;
    u8 second;
    u8 zero;
    u8 text1[66];  // the component name starts at its third byte
    u8 text2[66];
    u8 version_length;
    u8 unused2;
    char version[32];
};

// What callers are handed of an entry: its bytes from the id to the end.
struct FWD_EntryInfo {
    u16 id;
    u16 checksum;
    u16 sectors;
    u32 start;
    u32 length;
    u8 unused1[4];
    u8 major;
    u8 minor;
    u16 year;
    u8 month;
    u8 day;
    u8 hour;
    u8 minute;
    u8 second;
    u8 zero;
    u8 text1[66];
    u8 text2[66];
    u8 version_length;
    u8 unused2;
    char version[32];
};

struct FWD_VersionInfo {
    u8 software_major;
    u8 software_minor;
    u16 structure_revision;
    u16 total_entries;
    u16 deleted_entries;
    u16 reserved_sectors;
    u32 start_address;
    u32 sector_size;
    u32 reserved;
};
#pragma pack(pop)
static_assert(sizeof(FWD_DirEntry) == FWD_ENTRY_SIZE, "flash entry layout");
static_assert(sizeof(FWD_EntryInfo) == FWD_ENTRY_SIZE - 6, "entry information layout");
static_assert(sizeof(FWD_VersionInfo) == 22, "version record layout");

// The component name of an entry (zero-terminated inside the first text block).
inline const char* FWD_EntryName(const FWD_EntryInfo* info) { return reinterpret_cast<const char*>(info->text1 + 2); }

void FWD_Initialize(void);
u16 FWD_VersionGet(FWD_VersionInfo* info, u16* size);
u16 FWD_EntryFirst(u32* address, FWD_EntryInfo* info);
u16 FWD_EntryNext(u32* address, FWD_EntryInfo* info);
u16 FWD_EntryFind(u16 id, u32* address, FWD_EntryInfo* info);
u16 FWD_StructRevisionGet(u16* major, u16* minor);
u16 FWD_Validate(void);
u16 FWD_Optimize(void);
// 1 when the directory passed its start-up check or was validated since.
u8 FWD_ValidatedGet(void);
