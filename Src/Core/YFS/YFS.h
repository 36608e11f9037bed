// Public interface of the firmware file system (YFS): a small RAM file system
// with a directory tree, rebuilt at every start, that shows each firmware
// directory component as a read-only file in "/".
#pragma once
#include "Platform/Types.h"

#define YFS_SUBSYSTEM_ID 135

#define YFS_ERR_INVALID_PATH 46501
#define YFS_ERR_NO_MORE_ENTRIES 46502
#define YFS_ERR_NOT_SUPPORTED 46503
#define YFS_ERR_EXISTS 46504
#define YFS_ERR_NOT_FOUND 46505
#define YFS_ERR_PATH_NOT_FOUND 46506
#define YFS_ERR_INVALID_ATTRIBUTE 46507
#define YFS_ERR_INVALID_HANDLE 46508
#define YFS_ERR_INVALID_TREE 46509
#define YFS_ERR_DELETE_NOT_ALLOWED 46510
#define YFS_ERR_NO_FREE_ENTRY 46511
#define YFS_ERR_END_OF_FILE 46512
#define YFS_ERR_WRITE_NOT_ALLOWED 46513
#define YFS_ERR_MEDIA_FULL 46514
#define YFS_ERR_FAT_INTEGRITY 46515
#define YFS_ERR_SUBDIR_NOT_DELETED 46516
#define YFS_ERR_EXCLUSIVE_OPEN 46517
#define YFS_ERR_RENAME 46518
#define YFS_ERR_FIRMWARE_DELETE 46519

#define YFS_ENTRY_COUNT 12
#define YFS_CLUSTER_COUNT 10
#define YFS_CLUSTER_SIZE 512
#define YFS_NAME_MAX 64  // bytes of a name, the terminating zero included
#define YFS_PATH_MAX 256

// Entry kinds and the masks that find them.
#define YFS_KIND_FREE 0
#define YFS_KIND_FILE 1
#define YFS_KIND_DIR 2
#define YFS_KIND_FIRMWARE 257
#define YFS_KIND_FIXED_DIR 258
#define YFS_MASK_FILE 1
#define YFS_MASK_DIR 2
#define YFS_MASK_ANY 0x7FFF

// Open modes.
#define YFS_MODE_READ 0x001
#define YFS_MODE_WRITE 0x002
#define YFS_MODE_EXCLUSIVE 0x100

// Seek origins.
#define YFS_SEEK_SET 0
#define YFS_SEEK_CUR 1
#define YFS_SEEK_END 2

// An entry without its tree links: what listings and templates carry.
struct YFS_DirListing {
    u16 component_id;  // 0xFFFF for ordinary files
    u8 major;
    u8 minor;
    u16 sectors;
    u32 start;  // 0xFFFFFFFF for ordinary files
    u8 text1[66];
    u8 text2[66];
    u8 text3[34];
    u16 kind;
    u32 first_cluster;  // 0xFFFFFFFF: none
    u32 size;
    u8 hour;
    u8 minute;
    u8 second;
    u8 zero;
    u16 year;
    u8 month;
    u8 day;
    char name[YFS_NAME_MAX];
};

struct YFS_DirEntry;

// Open file handle, owned by the caller; valid while it is in the open list.
struct YFS_FileHandle {
    YFS_FileHandle* previous;
    YFS_FileHandle* next;
    u16 mode;
    u32 position;
    YFS_DirEntry* entry;
};

struct YFS_DirHandle;

void YFS_Initialize(void);
// Bytes a caller allocates for a YFS_FileHandle.
u32 YFS_FileHandleSize(void);

u16 YFS_DirOpen(YFS_DirHandle** handle, const char* path);
u16 YFS_DirRead(YFS_DirHandle* handle, YFS_DirListing* listing);
u16 YFS_DirClose(YFS_DirHandle* handle);
u16 YFS_DirMake(const char* name, u8 relative, const char* working_dir, const YFS_DirListing* templ);
u16 YFS_DirRemove(const char* name, u8 relative, const char* working_dir);
// For the firmware part that made a fixed folder (YFS_KIND_FIXED_DIR) and no
// one else: removes that folder, or an ordinary one, when empty. A folder
// still holding a file stays, as with YFS_DirRemove: the file is a user's,
// and removing its folder would drop it unseen while its user can still
// fetch or delete it over FTP.
u16 YFS_FixedDirRemove(const char* name, u8 relative, const char* working_dir);
// working_dir holds at least YFS_PATH_MAX bytes.
u16 YFS_DirChange(const char* path, char* working_dir);

u16 YFS_FileCreate(const char* name, u8 relative, const char* working_dir, const YFS_DirListing* templ);
u16 YFS_FileOpen(YFS_FileHandle* handle, const char* name, u8 relative, const char* working_dir, u16 mode);
u16 YFS_FileRead(YFS_FileHandle* handle, void* buffer, u32 length, u32* count);
u16 YFS_FileWrite(YFS_FileHandle* handle, const void* buffer, u32 length, u32* count);
// The new position, or -1 for an invalid handle.
s32 YFS_FileSeek(YFS_FileHandle* handle, s32 offset, u16 origin);
u16 YFS_FileClose(YFS_FileHandle* handle);
u16 YFS_FileDelete(const char* name, u8 relative, const char* working_dir);
u16 YFS_FileSizeGet(YFS_FileHandle* handle, u32* size);
u16 YFS_Rename(const char* old_name, u8 relative, const char* working_dir, const char* new_name);
u16 YFS_FileInfoGet(YFS_FileHandle* handle, YFS_DirListing* listing);
void YFS_SpaceInfoGet(u32* free_entries, u32* total_entries, u32* free_bytes, u32* total_bytes);

// Case-insensitive order: 0 equal, 1 when a sorts after b, -1 before.
int YFS_NameCompare(const char* a, const char* b);
// 0 when both have the same length and are equal ignoring case, else 1.
int YFS_NameEqual(const char* a, const char* b);
