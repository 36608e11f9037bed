// The FTP server's view of the RAM file system: six sessions, each with its
// own working directory and open directory listing. Every client path is
// bounded (a working directory holds 61 characters, a built path 63) and
// resolved by the RAM file system alone, so nothing outside it is reached.
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/NET/NETPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/YFS/YFS.h"

namespace {

// Turns FTP requests into calls on the RAM file system. NETTRFS_Initialize must come first;
// NETTRFS_Login then claims a slot, and its number, counted from 1, is what later calls pass to
// F_Get to find the working directory and listing. Names are joined to that directory to check
// their length, and go on either as the full path or as name and directory. File handles are not
// kept in the slot: NETTRFS_FileOpen allocates one, and the caller must return it through
// NETTRFS_FileClose.
constexpr u32 F_PATH_BUFFER = 64;

// One login's state. The directory pointer is null whenever no listing is open, and the closing
// code relies on that.
struct F_Session {
    u8 in_use;
    YFS_DirHandle* directory;
    u32 listing_word;
    char cwd[YFS_PATH_MAX];  // holds at most NETTRFS_CWD_MAX characters
};

F_Session* F_Sessions = nullptr;
// Null when nobody wants to hear of stored files.
NET_FtpStoredHook F_StoredHook = nullptr;

const char* const F_Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

F_Session* F_Get(s32 session) {
    // Valid numbers run from 1 to NETTRFS_SESSIONS, which leaves 0 free to mean a refused login;
    // session 1 is element 0.
    if (F_Sessions == nullptr || session < 1 || session > NETTRFS_SESSIONS) return nullptr;
    return &F_Sessions[session - 1];
}

// cwd + "/" (unless cwd is "/") + name into a 64-byte buffer; false when it does not fit.
bool F_Join(const F_Session* s, const char* name, char* out) {
    const bool root = std::strcmp(s->cwd, "/") == 0;
    const std::size_t cwd = std::strlen(s->cwd);
    // The root already ends in a slash, so none is added: "/" and "a" make 2 characters, "/LOGS"
    // and "a.txt" make 5 + 1 + 5 = 11.
    const std::size_t total = cwd + (root ? 0 : 1) + std::strlen(name);
    // A total of 63 still fits with its terminator, 64 does not. The longest working directory, 61
    // characters, thus leaves room for a slash and a one-character name.
    if (total >= F_PATH_BUFFER) return false;
    std::memcpy(out, s->cwd, cwd);
    std::size_t at = cwd;
    if (!root) out[at++] = '/';
    std::memcpy(out + at, name, std::strlen(name) + 1);
    return true;
}

// A name relative to the working directory must fit the same bound.
bool F_NameFits(const F_Session* s, const char* name) {
    // Built only to test the length and then thrown away; the callers pass the name and the
    // working directory on separately.
    char path[F_PATH_BUFFER];
    return name != nullptr && name[0] != '\0' && F_Join(s, name, path);
}

// Gives back the memory only; a file that is open must be closed in the file system first.
void F_HandleFree(void* handle) {
    if (handle != nullptr) NU_Deallocate_Memory(handle);
}

}  // namespace

// Needs a buffer of NETTRFS_LINE_MAX bytes and returns the line's length. Another kind of entry
// returns -1 with the buffer untouched, which NETTRFS_DirLineGet uses to skip it.
s32 NETTRFS_ListingLineFormat(const YFS_DirListing* d, char* line) {
    // The range test protects the table index: month 3 reads element 2, "Mar", while 0 or 13
    // prints "eee".
    const char* month = (d->month >= 1 && d->month <= 12) ? F_Months[d->month - 1] : "eee";
    switch (d->kind) {
        case YFS_KIND_DIR:
        case YFS_KIND_FIXED_DIR:
            return std::snprintf(line, NETTRFS_LINE_MAX, "drwxrwxrwx    2 0        0             512 %s %02u  %04u %s",
                                 month, static_cast<unsigned>(d->day), static_cast<unsigned>(d->year), d->name);
        case YFS_KIND_FILE:
        case YFS_KIND_FIRMWARE:
            // A plain file's type letter: clients take "l" for a symbolic link
            // and try to follow it.
            return std::snprintf(line, NETTRFS_LINE_MAX, "-rwxrwxrwx    1 0        0 %15lu %s %02u  %04u %s",
                                 static_cast<unsigned long>(d->size), month, static_cast<unsigned>(d->day),
                                 static_cast<unsigned>(d->year), d->name);
        default:
            return -1;
    }
}

s32 NETTRFS_Initialize(void) {
    // The block is taken once; a repeated call reuses it and sets each slot back to free, at the
    // root, with no listing.
    if (F_Sessions == nullptr) {
        void* block = nullptr;
        ERR_NOFAIL(UTL_BufferFalloc(&block, sizeof(F_Session) * NETTRFS_SESSIONS, NU_NO_SUSPEND, 0xAA), "NETTRFS");
        F_Sessions = static_cast<F_Session*>(block);
    }
    for (u32 i = 0; i < NETTRFS_SESSIONS; ++i) {
        F_Sessions[i].in_use = 0;
        F_Sessions[i].directory = nullptr;
        F_Sessions[i].listing_word = 1;
        std::memset(F_Sessions[i].cwd, 0, sizeof F_Sessions[i].cwd);
        std::strcpy(F_Sessions[i].cwd, "/");
    }
    return 0;
}

s32 NETTRFS_Login(const char* user, const char* password) {
    if (F_Sessions == nullptr) return 0;
    s32 session = 0;
    // A free slot is looked for before the account is checked, but marked only after the check
    // passes, so a refused login uses up none. A full table and a wrong password both return 0.
    for (u32 i = 0; i < NETTRFS_SESSIONS; ++i) {
        if (!F_Sessions[i].in_use) {
            session = static_cast<s32>(i + 1);
            break;
        }
    }
    if (session == 0) return 0;
    // The stored account is consulted at every login: a changed password counts at once.
    if (!NET_AccountCheck(user, password)) return 0;
    F_Session* s = F_Get(session);
    s->in_use = 1;
    // The slot may still hold the directory of its last user.
    std::strcpy(s->cwd, "/");
    return session;
}

s32 NETTRFS_UserCheck(const char* user) { return NET_AccountUserCheck(user) ? 0 : -1; }

void NETTRFS_Logout(s32 session) {
    F_Session* s = F_Get(session);
    if (s == nullptr) return;
    // The listing is closed while the slot is still taken, so a new login cannot get a slot with
    // an old listing in it.
    if (s->directory != nullptr) YFS_DirClose(s->directory);
    s->directory = nullptr;
    s->in_use = 0;
}

s32 NETTRFS_SystemType(char* text) {
    // The caller's buffer needs 5 bytes; the returned 4 leaves out the terminator.
    std::strcpy(text, "UNIX");
    return 4;
}

s32 NETTRFS_CwdGet(s32 session, char* text, s32 size) {
    F_Session* s = F_Get(session);
    if (s == nullptr || text == nullptr || size <= 0) return -1;
    const s32 length = static_cast<s32>(std::strlen(s->cwd));
    // The path is given whole or not at all: "/LOGS" has 5 characters and needs a size of at least
    // 6.
    if (length + 1 > size) return -1;
    std::memcpy(text, s->cwd, static_cast<std::size_t>(length) + 1);
    return length;
}

s32 NETTRFS_DirChange(s32 session, const char* path) {
    F_Session* s = F_Get(session);
    if (s == nullptr || path == nullptr || path[0] == '\0') return -1;
    char target[F_PATH_BUFFER];
    // Three forms are told apart: ".." goes to the file system as it is, a leading slash marks a
    // full path, and anything else is joined to the working directory.
    if (std::strcmp(path, "..") == 0) {
        std::strcpy(target, "..");
    } else if (path[0] == '/') {
        if (std::strlen(path) >= F_PATH_BUFFER) return -1;
        std::strcpy(target, path);
    } else if (!F_Join(s, path, target)) {
        return -1;
    }
    const std::size_t length = std::strlen(target);
    // One trailing slash is dropped, so "/LOGS/" becomes "/LOGS"; the length test keeps "/" itself
    // whole.
    if (length > 1 && target[length - 1] == '/') target[length - 1] = '\0';
    char cwd[YFS_PATH_MAX];
    // The change is tried on a copy, so a missing folder or a result that is too long leaves the
    // session where it was.
    std::memcpy(cwd, s->cwd, sizeof cwd);
    if (YFS_DirChange(target, cwd) != 0) return -1;
    if (std::strlen(cwd) > NETTRFS_CWD_MAX) return -1;
    std::memcpy(s->cwd, cwd, sizeof cwd);
    return 0;
}

s32 NETTRFS_DirUp(s32 session) {
    F_Session* s = F_Get(session);
    if (s == nullptr) return -1;
    // Works on the session's directory itself, without the length check, since a parent's path is
    // no longer than its child's.
    return YFS_DirChange("..", s->cwd) == 0 ? 0 : -1;
}

s32 NETTRFS_DirMake(s32 session, const char* name, char* path, s32 size) {
    F_Session* s = F_Get(session);
    if (s == nullptr || !F_NameFits(s, name) || path == nullptr || size <= 0) return -1;
    // Here and in the calls below, a 1 goes with a name relative to the working directory, while a
    // 0 goes with a full path and a null directory.
    if (YFS_DirMake(name, 1, s->cwd, nullptr) != 0) return -1;
    char full[F_PATH_BUFFER];
    // The result needs no test: F_NameFits has already made the same join. For "/LOGS" and "NEW"
    // the full path has 9 characters, so a size of 10 reports it and a size of 9 reports just
    // "NEW".
    F_Join(s, name, full);
    // The folder exists now: report it even when its whole path does not fit the caller's text.
    const char* shown = (static_cast<s32>(std::strlen(full)) < size) ? full : name;
    std::snprintf(path, static_cast<std::size_t>(size), "%s", shown);
    return static_cast<s32>(std::strlen(path));
}

s32 NETTRFS_DirRemove(s32 session, const char* name) {
    F_Session* s = F_Get(session);
    if (s == nullptr || !F_NameFits(s, name)) return -1;
    return YFS_DirRemove(name, 1, s->cwd) == 0 ? 0 : -1;
}

// A session has one listing at a time, so opening another closes the first. The slot keeps the
// returned handle, and it is to be closed through NETTRFS_DirClose or NETTRFS_Logout.
void* NETTRFS_DirOpen(s32 session, u32 listing_word) {
    F_Session* s = F_Get(session);
    if (s == nullptr) return nullptr;
    if (s->directory != nullptr) YFS_DirClose(s->directory);
    s->directory = nullptr;
    if (YFS_DirOpen(&s->directory, s->cwd) != 0) {
        // Cleared again so that a failed open leaves nothing for a later close to act on.
        s->directory = nullptr;
        return nullptr;
    }
    s->listing_word = listing_word;
    return s->directory;
}

// Returns the line's length, 0 after the last entry and -1 on an error. A formatted line is never
// empty, so 0 is unambiguous. The listing stays open at the end.
s32 NETTRFS_DirLineGet(s32 session, char* line) {
    F_Session* s = F_Get(session);
    if (s == nullptr || s->directory == nullptr) return -1;
    for (;;) {
        YFS_DirListing listing;
        const u16 status = YFS_DirRead(s->directory, &listing);
        if (status == YFS_ERR_NO_MORE_ENTRIES) return 0;
        if (status != 0) return -1;
        const s32 length = NETTRFS_ListingLineFormat(&listing, line);
        if (length >= 0) return length;
        // An entry of another kind has no line: go on with the next one.
    }
}

void NETTRFS_DirClose(s32 session) {
    F_Session* s = F_Get(session);
    if (s == nullptr) return;
    if (s->directory != nullptr) YFS_DirClose(s->directory);
    s->directory = nullptr;
}

// Mode 0 reads, 1 replaces and 4 appends; other modes are refused. On success the caller owns the
// handle.
void* NETTRFS_FileOpen(s32 session, const char* name, s32 mode) {
    F_Session* s = F_Get(session);
    if (s == nullptr || name == nullptr || name[0] == '\0') return nullptr;
    if (mode != 0 && mode != 1 && mode != 4) return nullptr;
    char path[F_PATH_BUFFER];
    if (!F_Join(s, name, path)) return nullptr;
    void* handle = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &handle, YFS_FileHandleSize(), NU_NO_SUSPEND) != NU_SUCCESS)
        return nullptr;
    std::memset(handle, 0, YFS_FileHandleSize());
    YFS_FileHandle* h = static_cast<YFS_FileHandle*>(handle);
    u16 status;
    if (mode == 0) {
        status = YFS_FileOpen(h, path, 0, nullptr, YFS_MODE_READ);
    } else {
        // A stored file replaces the old one whole; an appended one keeps it and grows.
        if (mode == 1) {
            const u16 deleted = YFS_FileDelete(path, 0, nullptr);
            // Having no old file to delete is the normal case for a new name; any other failure
            // stops before something is written.
            if (deleted != 0 && deleted != YFS_ERR_NOT_FOUND) {
                F_HandleFree(handle);
                return nullptr;
            }
        }
        status = YFS_FileOpen(h, path, 0, nullptr, YFS_MODE_WRITE);
        // Reached after the delete of mode 1, or when an append names a new file: the file is
        // created and then opened again.
        if (status == YFS_ERR_NOT_FOUND) {
            status = YFS_FileCreate(path, 0, nullptr, nullptr);
            if (status == 0) status = YFS_FileOpen(h, path, 0, nullptr, YFS_MODE_WRITE);
        }
        // Appending starts at the end of the file. If the seek fails the file is closed here,
        // because the common exit below only frees the handle; the status set there merely has to
        // be nonzero.
        if (status == 0 && mode == 4 && YFS_FileSeek(h, 0, YFS_SEEK_END) < 0) {
            YFS_FileClose(h);
            status = YFS_ERR_INVALID_HANDLE;
        }
    }
    if (status != 0) {
        F_HandleFree(handle);
        return nullptr;
    }
    return handle;
}

s32 NETTRFS_FileRead(s32 session, void* handle, void* buffer, s32 size) {
    // A negative size is refused before the cast, which would turn -1 into 4294967295.
    if (F_Get(session) == nullptr || handle == nullptr || size < 0) return -1;
    u32 count = 0;
    const u16 status = YFS_FileRead(static_cast<YFS_FileHandle*>(handle), buffer, static_cast<u32>(size), &count);
    if (status == YFS_ERR_END_OF_FILE) return 0;
    if (status != 0) return -1;
    return static_cast<s32>(count);
}

s32 NETTRFS_FileRecordRead(s32 session, void* handle, void* buffer, s32 size, s32* more) {
    if (F_Get(session) == nullptr || handle == nullptr || size < 0) return -1;
    u32 count = 0;
    // Unlike NETTRFS_FileRead, every nonzero status gives -1, the end-of-file one included, and
    // the flag is then left unwritten.
    if (YFS_FileRead(static_cast<YFS_FileHandle*>(handle), buffer, static_cast<u32>(size), &count) != 0) return -1;
    if (more != nullptr) *more = count != 0 ? 1 : 0;
    return static_cast<s32>(count);
}

s32 NETTRFS_FileWrite(s32 session, void* handle, const void* buffer, s32 length) {
    if (F_Get(session) == nullptr || handle == nullptr || length < 0) return -1;
    u32 count = 0;
    const u16 status = YFS_FileWrite(static_cast<YFS_FileHandle*>(handle), buffer, static_cast<u32>(length), &count);
    // Returns 0, not a count; a write that stores fewer bytes than asked for is a failure.
    return (status == 0 && count == static_cast<u32>(length)) ? 0 : -1;
}

s32 NETTRFS_FileClose(s32 session, void* handle) {
    if (F_Get(session) == nullptr || handle == nullptr) return -1;
    YFS_DirListing listing;
    YFS_FileInfoGet(static_cast<YFS_FileHandle*>(handle), &listing);
    if (YFS_FileClose(static_cast<YFS_FileHandle*>(handle)) != 0) return -1;
    // Freed only once the file system has let go of the handle.
    F_HandleFree(handle);
    return 0;
}

s32 NETTRFS_FileDelete(s32 session, const char* name) {
    F_Session* s = F_Get(session);
    if (s == nullptr || !F_NameFits(s, name)) return -1;
    return YFS_FileDelete(name, 1, s->cwd) == 0 ? 0 : -1;
}

s32 NETTRFS_Rename(s32 session, const char* old_name, const char* new_name) {
    F_Session* s = F_Get(session);
    // Both names are relative to the same working directory, and both must fit with it.
    if (s == nullptr || !F_NameFits(s, old_name) || !F_NameFits(s, new_name)) return -1;
    return YFS_Rename(old_name, 1, s->cwd, new_name) == 0 ? 0 : -1;
}

// Unique names are not offered; every request is refused.
s32 NETTRFS_UniqueNameGet(s32, char*) { return -1; }

s32 NETTRFS_FileSizeGet(s32 session, const char* name, u32* size) {
    // The size is read through an open handle, which is closed again on success and failure alike.
    void* handle = NETTRFS_FileOpen(session, name, 0);
    if (handle == nullptr) return -1;
    const u16 status = YFS_FileSizeGet(static_cast<YFS_FileHandle*>(handle), size);
    NETTRFS_FileClose(session, handle);
    return status == 0 ? 0 : -1;
}

// There is one hook: a new routine replaces the last, and null turns the report off.
void NET_FtpStoredHookSet(NET_FtpStoredHook routine) { F_StoredHook = routine; }

void NETTRFS_FileStored(s32 session, const char* name) {
    const F_Session* s = F_Get(session);
    // Copied once, so the pointer tested is also the one called.
    const NET_FtpStoredHook hook = F_StoredHook;
    char path[F_PATH_BUFFER];
    // The path the file was opened with.
    if (s == nullptr || hook == nullptr || name == nullptr || name[0] == '\0' || !F_Join(s, name, path)) return;
    // The path is built from the current working directory, so report the file before the session
    // changes it. It lives on this function's stack, and a hook that needs it later must copy it.
    hook(path);
}
