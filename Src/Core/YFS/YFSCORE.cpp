// The RAM file system: twelve directory entries, ten 512-byte clusters with
// chains, open-file and directory handles, path resolution.
#include <strings.h>

#include <cstring>
#include <ctime>
#include <new>

#include "Core/FWD/FWD.h"
#include "Core/NUC/NUC.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Platform/Kernel/KERNEL.h"

// Keeps a small file tree in static memory. Calls that take a name resolve it to a directory entry
// under the module's guard; calls that take a handle first look that handle up in a list of open
// ones. File contents lie in fixed clusters chained through F_fat, while the entry holds the first
// cluster and the size. The two handle lists also let deletion and renaming refuse entries that
// are in use. YFSCORE_LockCreate has to run first, then YFSCORE_TreeBuild, before the tree is
// used.
struct YFS_DirEntry {
    YFS_DirEntry* previous;
    YFS_DirEntry* next;
    YFS_DirEntry* parent;
    // Head of the child list, whose members are joined by previous and next; null for a file or an
    // empty directory.
    YFS_DirEntry* first_child;
    YFS_DirListing data;
};

// Heap object made by YFS_DirOpen and deleted by YFS_DirClose; membership in F_open_dirs is what
// makes it valid.
struct YFS_DirHandle {
    YFS_DirHandle* previous;
    YFS_DirHandle* next;
    YFS_DirEntry* directory;
    // The entry the next read returns; null means the listing has reached its end.
    YFS_DirEntry* cursor;
    char path[YFS_PATH_MAX];
};

namespace {

// Marks an unused slot in F_fat. F_NO_CLUSTER has the same value but stands in first_cluster for
// an empty chain; all three markers lie above the valid cluster indexes, so F_ClusterValid rejects
// them.
constexpr u32 F_FREE_CLUSTER = 0xFFFFFFFFu;
constexpr u32 F_LAST_CLUSTER = 0xFFFFFFFEu;
constexpr u32 F_NO_CLUSTER = 0xFFFFFFFFu;

// Fixed pool that the tree is built from: slot 0 is the root, the rest are handed out by
// F_FreeEntry and returned by F_Unlink.
YFS_DirEntry F_entries[YFS_ENTRY_COUNT];
// One slot per cluster of F_data, holding the index of the next cluster in the chain,
// F_LAST_CLUSTER or F_FREE_CLUSTER.
u32 F_fat[YFS_CLUSTER_COUNT];
u8 F_data[YFS_CLUSTER_COUNT][YFS_CLUSTER_SIZE];
// Links run through the handles themselves, so a listed handle's memory must stay in place until
// YFS_FileClose.
YFS_FileHandle* F_open_files = nullptr;
YFS_DirHandle* F_open_dirs = nullptr;
NU_SEMAPHORE F_lock;
bool F_lock_created = false;

YFS_DirEntry* F_Root() { return &F_entries[0]; }

// F_Unlink and YFSCORE_TreeBuild release entries by zeroing them, so a zeroed kind has to count as
// free here.
bool F_IsFree(const YFS_DirEntry& e) { return e.data.kind == YFS_KIND_FREE || e.data.kind == 0xFFFF; }

// Firmware files answer to the file mask and fixed directories to the directory mask; a free entry
// matches no mask.
bool F_Matches(const YFS_DirEntry& e, u16 mask) {
    switch (e.data.kind) {
        case YFS_KIND_FILE:
        case YFS_KIND_FIRMWARE:
            return (mask & YFS_MASK_FILE) != 0;
        case YFS_KIND_DIR:
        case YFS_KIND_FIXED_DIR:
            return (mask & YFS_MASK_DIR) != 0;
        default:
            return false;
    }
}

// Every public call is serialised by the module's semaphore.
struct F_Guard : NUC_ScopedLock {
    // The semaphore has a single count, so code holding the guard must use the F_ helpers and not
    // call another guarded public function, which would wait for it.
    F_Guard() : NUC_ScopedLock(&F_lock, F_lock_created) {}
};

// Searches one directory level, ignoring case. The name is copied because a component in mid-path
// ends at a slash, not at a terminator; a name too long for the buffer is reported as not found.
YFS_DirEntry* F_FindChild(YFS_DirEntry* dir, const char* name, size_t length, u16 mask) {
    char wanted[YFS_NAME_MAX];
    if (length >= sizeof wanted) return nullptr;
    std::memcpy(wanted, name, length);
    wanted[length] = 0;
    for (YFS_DirEntry* c = dir->first_child; c != nullptr; c = c->next)
        if (F_Matches(*c, mask) && YFS_NameEqual(c->data.name, wanted) == 0) return c;
    return nullptr;
}

// Splits `path` into its parent directory and its last component.
u16 F_ResolveParent(const char* path, YFS_DirEntry** parent, const char** last) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return YFS_ERR_INVALID_PATH;
    // A trailing slash leaves no last component, so "/a/" is refused, and so is "/" itself.
    if (slash[1] == 0) return YFS_ERR_INVALID_PATH;
    *last = slash + 1;
    if (std::strlen(*last) >= YFS_NAME_MAX) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* dir = F_Root();
    if (slash != path) {
        // A path without a leading slash also starts at the root. For "/a/b/c" the loop looks up
        // "a", then "b", and stops once p passes the last slash, leaving "c" for the caller.
        const char* p = path[0] == '/' ? path + 1 : path;
        while (p <= slash) {
            const char* end = std::strchr(p, '/');
            // Two slashes in a row give an empty component.
            if (end == p) return YFS_ERR_INVALID_PATH;
            YFS_DirEntry* child = F_FindChild(dir, p, static_cast<size_t>(end - p), YFS_MASK_DIR);
            if (child == nullptr) return YFS_ERR_PATH_NOT_FOUND;
            dir = child;
            p = end + 1;
        }
    }
    *parent = dir;
    return 0;
}

u16 F_Resolve(const char* path, u16 mask, YFS_DirEntry** out) {
    if (path == nullptr) return YFS_ERR_INVALID_PATH;
    // The root has no last component for F_ResolveParent to split off, so it is answered here.
    if (std::strcmp(path, "/") == 0) {
        *out = F_Root();
        return 0;
    }
    YFS_DirEntry* parent;
    const char* last;
    u16 status = F_ResolveParent(path, &parent, &last);
    if (status != 0) return status;
    YFS_DirEntry* found = F_FindChild(parent, last, std::strlen(last), mask);
    // Only the last component is missing here; a missing directory on the way gives
    // YFS_ERR_PATH_NOT_FOUND instead. YFS_DirMake and YFS_FileDelete depend on that difference.
    if (found == nullptr) return YFS_ERR_NOT_FOUND;
    *out = found;
    return 0;
}

// The path a (name, relative, working directory) triple stands for.
bool F_Join(const char* name, u8 relative, const char* working_dir, char* out) {
    if (name == nullptr) return false;
    // With any other relative value, or without a working directory, the name is taken as the
    // whole path.
    if (relative == 1 && working_dir != nullptr) {
        size_t wd = std::strlen(working_dir);
        bool root = std::strcmp(working_dir, "/") == 0;
        // Leaves room for the slash and the terminator before anything is copied; the slash is
        // counted even when the working directory is the root and none is added.
        if (wd + 1 + std::strlen(name) >= YFS_PATH_MAX) return false;
        std::strcpy(out, working_dir);
        if (!root) std::strcat(out, "/");
        std::strcat(out, name);
        return true;
    }
    if (std::strlen(name) >= YFS_PATH_MAX) return false;
    std::strcpy(out, name);
    return true;
}

// Starts at 1 because slot 0 is the root. The entry stays free until F_MakeEntry sets its kind, so
// the caller must hold the guard throughout.
YFS_DirEntry* F_FreeEntry() {
    for (int i = 1; i < YFS_ENTRY_COUNT; ++i)
        if (F_IsFree(F_entries[i])) return &F_entries[i];
    return nullptr;
}

// Appends at the tail, so a directory lists its entries in the order they were created.
void F_Link(YFS_DirEntry* parent, YFS_DirEntry* e) {
    e->parent = parent;
    e->next = nullptr;
    e->first_child = nullptr;
    if (parent->first_child == nullptr) {
        e->previous = nullptr;
        parent->first_child = e;
        return;
    }
    YFS_DirEntry* tail = parent->first_child;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = e;
    e->previous = tail;
}

// Takes the entry out of the tree and frees its slot. Clusters, children and open handles must be
// dealt with by the caller beforehand, since clearing the entry loses the first cluster and the
// links.
void F_Unlink(YFS_DirEntry* e) {
    if (e->previous != nullptr)
        e->previous->next = e->next;
    else if (e->parent != nullptr)
        e->parent->first_child = e->next;
    if (e->next != nullptr) e->next->previous = e->previous;
    std::memset(e, 0, sizeof *e);
}

void F_StampNow(YFS_DirListing* d) {
    std::time_t now = std::time(nullptr);
    std::tm tm_now;
    // Without a local time the date fields keep the values they had.
    if (localtime_r(&now, &tm_now) == nullptr) return;
    d->hour = static_cast<u8>(tm_now.tm_hour);
    d->minute = static_cast<u8>(tm_now.tm_min);
    d->second = static_cast<u8>(tm_now.tm_sec);
    // The C library counts years from 1900 and months from 0, so 106 and 0 become 2006 and 1.
    d->year = static_cast<u16>(tm_now.tm_year + 1900);
    d->month = static_cast<u8>(tm_now.tm_mon + 1);
    d->day = static_cast<u8>(tm_now.tm_mday);
}

// Fills a free entry from a template, or with defaults and the current time. It must run before
// F_Link, because it clears the links too.
void F_MakeEntry(YFS_DirEntry* e, const char* name, const YFS_DirListing* templ, u16 default_kind) {
    std::memset(e, 0, sizeof *e);
    if (templ != nullptr) {
        e->data = *templ;
        // A template copied from an existing file would carry that file's chain; resetting it
        // keeps two entries from sharing clusters.
        e->data.first_cluster = F_NO_CLUSTER;
    } else {
        e->data.kind = default_kind;
        e->data.first_cluster = F_NO_CLUSTER;
        e->data.component_id = 0xFFFF;
        e->data.start = 0xFFFFFFFFu;
        F_StampNow(&e->data);
    }
    std::memset(e->data.name, 0, sizeof e->data.name);
    // The cleared last byte keeps a shortened name terminated.
    std::strncpy(e->data.name, name, sizeof e->data.name - 1);
}

bool F_FileOpen(const YFS_DirEntry* e) {
    for (YFS_FileHandle* h = F_open_files; h != nullptr; h = h->next)
        if (h->entry == e) return true;
    return false;
}

bool F_DirOpen(const YFS_DirEntry* e) {
    for (YFS_DirHandle* h = F_open_dirs; h != nullptr; h = h->next)
        if (h->directory == e) return true;
    return false;
}

// Compares addresses only and never reads through the argument, so null or a closed handle can be
// tested; callers do this before touching any field.
bool F_HandleValid(const YFS_FileHandle* handle) {
    for (YFS_FileHandle* h = F_open_files; h != nullptr; h = h->next)
        if (h == handle) return true;
    return false;
}

bool F_DirHandleValid(const YFS_DirHandle* handle) {
    for (YFS_DirHandle* h = F_open_dirs; h != nullptr; h = h->next)
        if (h == handle) return true;
    return false;
}

bool F_ClusterValid(u32 c) { return c < YFS_CLUSTER_COUNT; }

// The cluster holding chain position `n`, or F_NO_CLUSTER when the chain is
// shorter (or broken).
u32 F_ChainAt(u32 first, u32 n) {
    // Follows n links. With the chain 3, 7, end: n = 0 gives 3, n = 1 gives 7, and n = 2 reaches
    // the end marker and gives F_NO_CLUSTER.
    u32 c = first;
    for (u32 i = 0; i < n; ++i) {
        if (!F_ClusterValid(c)) return F_NO_CLUSTER;
        c = F_fat[c];
    }
    return F_ClusterValid(c) ? c : F_NO_CLUSTER;
}

// Number of clusters in a chain; false when the chain is broken.
bool F_ChainLength(u32 first, u32* length, u32* last) {
    *length = 0;
    *last = F_NO_CLUSTER;
    u32 c = first;
    while (c != F_NO_CLUSTER && c != F_LAST_CLUSTER) {
        // A chain cannot hold more clusters than exist, so the count also stops a chain that loops
        // back on itself.
        if (!F_ClusterValid(c) || F_fat[c] == F_FREE_CLUSTER || *length >= YFS_CLUSTER_COUNT) return false;
        ++*length;
        *last = c;
        c = F_fat[c];
    }
    return true;
}

void F_ChainFree(u32 first) {
    u32 c = first;
    for (u32 i = 0; i < YFS_CLUSTER_COUNT && F_ClusterValid(c); ++i) {
        // The link must be read before the slot is overwritten; the loop bound ends the walk even
        // on a looping chain.
        u32 next = F_fat[c];
        F_fat[c] = F_FREE_CLUSTER;
        c = next;
    }
}

// Extends the file's chain to `needed` clusters. Takes exactly what is
// missing, and gives everything back when there is not enough room.
u16 F_ChainExtend(YFS_DirEntry* e, u32 needed) {
    u32 length;
    u32 last;
    if (!F_ChainLength(e->data.first_cluster, &length, &last)) return YFS_ERR_FAT_INTEGRITY;
    if (length >= needed) return 0;
    // Counting first means a shortage is found before the table changes: growing from 1 cluster to
    // 3 with only 1 free returns YFS_ERR_MEDIA_FULL and takes nothing.
    u32 free_count = 0;
    for (u32 c = 0; c < YFS_CLUSTER_COUNT; ++c)
        if (F_fat[c] == F_FREE_CLUSTER) ++free_count;
    if (free_count < needed - length) return YFS_ERR_MEDIA_FULL;
    for (u32 c = 0; c < YFS_CLUSTER_COUNT && length < needed; ++c) {
        if (F_fat[c] != F_FREE_CLUSTER) continue;
        // Marked as the end before being linked, so the chain is terminated after each step.
        F_fat[c] = F_LAST_CLUSTER;
        // No last cluster means the file was empty, so the new one becomes its first.
        if (last == F_NO_CLUSTER)
            e->data.first_cluster = c;
        else
            F_fat[last] = c;
        last = c;
        ++length;
    }
    return 0;
}

}  // namespace

STATUS YFSCORE_LockCreate(void) {
    // An initial count of one lets a single task in at a time; waiting tasks are served in order
    // of arrival.
    STATUS status = NU_Create_Semaphore(&F_lock, "YFSQUE", 1, NU_FIFO);
    F_lock_created = status == NU_SUCCESS;
    return status;
}

// Resets the tables and both handle lists, sets up the root, then adds one file per firmware
// component. Call it without holding the guard, because YFS_FileCreate takes it.
void YFSCORE_TreeBuild(void) {
    for (u32& c : F_fat) c = F_FREE_CLUSTER;
    std::memset(F_entries, 0, sizeof F_entries);
    F_open_files = nullptr;
    F_open_dirs = nullptr;
    YFS_DirEntry* root = F_Root();
    // The fixed kind makes YFS_Rename refuse the root.
    root->data.kind = YFS_KIND_FIXED_DIR;
    root->data.first_cluster = F_NO_CLUSTER;
    root->data.component_id = 0xFFFF;
    root->data.start = 0xFFFFFFFFu;
    std::strcpy(root->data.name, "/");

    u32 address;
    FWD_EntryInfo info;
    for (u16 status = FWD_EntryFirst(&address, &info); status == 0; status = FWD_EntryNext(&address, &info)) {
        YFS_DirListing t;
        std::memset(&t, 0, sizeof t);
        t.kind = YFS_KIND_FIRMWARE;
        t.component_id = info.id;
        t.major = info.major;
        t.minor = info.minor;
        t.sectors = info.sectors;
        t.start = info.start;
        std::memcpy(t.text1, info.text1, sizeof t.text1);
        std::memcpy(t.text2, info.text2, sizeof t.text2);
        std::memcpy(t.text3, &info.version_length, sizeof t.text3);
        t.size = info.length;
        t.year = info.year;
        t.month = info.month;
        t.day = info.day;
        t.hour = info.hour;
        t.minute = info.minute;
        t.second = info.second;
        char name[YFS_NAME_MAX + 2];
        name[0] = '/';
        // Copies at most YFS_NAME_MAX - 1 characters after the slash, the longest component
        // F_ResolveParent accepts.
        std::strncpy(name + 1, FWD_EntryName(&info), YFS_NAME_MAX - 1);
        name[YFS_NAME_MAX] = 0;
        // The first failure, such as a full entry table or a repeated name, ends the walk, and
        // later components get no entry.
        if (YFS_FileCreate(name, 0, nullptr, &t) != 0) break;
    }
}

// Lets callers, who supply the memory for file handles, reserve the right amount.
u32 YFS_FileHandleSize(void) { return sizeof(YFS_FileHandle); }

// Reduces the result of strcasecmp to -1, 0 or 1.
int YFS_NameCompare(const char* a, const char* b) {
    int r = strcasecmp(a, b);
    return r == 0 ? 0 : (r > 0 ? 1 : -1);
}

// Returns 0 for equal names and 1 otherwise, so callers test for 0 as with strcmp.
int YFS_NameEqual(const char* a, const char* b) {
    return std::strlen(a) == std::strlen(b) && strcasecmp(a, b) == 0 ? 0 : 1;
}

// On success the caller owns an open handle and must give it to YFS_DirClose; until then the
// directory can be neither removed nor renamed.
u16 YFS_DirOpen(YFS_DirHandle** handle, const char* path) {
    F_Guard guard;
    if (handle == nullptr) return YFS_ERR_INVALID_HANDLE;
    YFS_DirEntry* dir;
    u16 status = F_Resolve(path, YFS_MASK_DIR, &dir);
    if (status != 0) return status;
    // Value initialisation clears the links and the path, which keeps the path terminated after
    // the strncpy below.
    YFS_DirHandle* h = new (std::nothrow) YFS_DirHandle{};
    if (h == nullptr) return YFS_ERR_INVALID_HANDLE;
    h->directory = dir;
    h->cursor = dir->first_child;
    std::strncpy(h->path, path, sizeof h->path - 1);
    h->next = F_open_dirs;
    if (F_open_dirs != nullptr) F_open_dirs->previous = h;
    F_open_dirs = h;
    *handle = h;
    return 0;
}

u16 YFS_DirRead(YFS_DirHandle* handle, YFS_DirListing* listing) {
    F_Guard guard;
    if (!F_DirHandleValid(handle) || listing == nullptr) return YFS_ERR_INVALID_HANDLE;
    // The end is reported once and the cursor rewinds, so a further read starts the listing again.
    if (handle->cursor == nullptr) {
        handle->cursor = handle->directory->first_child;
        return YFS_ERR_NO_MORE_ENTRIES;
    }
    *listing = handle->cursor->data;
    handle->cursor = handle->cursor->next;
    return 0;
}

u16 YFS_DirClose(YFS_DirHandle* handle) {
    F_Guard guard;
    // A handle that is not in the list counts as already closed and gives success, unlike in
    // YFS_FileClose.
    if (!F_DirHandleValid(handle)) return 0;
    if (handle->previous != nullptr)
        handle->previous->next = handle->next;
    else
        F_open_dirs = handle->next;
    if (handle->next != nullptr) handle->next->previous = handle->previous;
    delete handle;
    return 0;
}

u16 YFS_DirMake(const char* name, u8 relative, const char* working_dir, const YFS_DirListing* templ) {
    F_Guard guard;
    char path[YFS_PATH_MAX];
    if (!F_Join(name, relative, working_dir, path)) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* found;
    u16 status = F_Resolve(path, YFS_MASK_ANY, &found);
    // An entry that already has this name, file or directory, counts as success and is left
    // unchanged.
    if (status == 0) return 0;
    // Only a missing last component lets the call go on; missing directories along the path are
    // not created.
    if (status != YFS_ERR_NOT_FOUND) return status;
    YFS_DirEntry* parent;
    const char* last;
    status = F_ResolveParent(path, &parent, &last);
    if (status != 0) return status;
    YFS_DirEntry* e = F_FreeEntry();
    if (e == nullptr) return YFS_ERR_NO_FREE_ENTRY;
    F_MakeEntry(e, last, templ, YFS_KIND_DIR);
    F_Link(parent, e);
    return 0;
}

namespace {

// A fixed folder belongs to the firmware part that made it, so only that
// part's own call (fixed_too) may remove it; users' removals refuse it.
u16 F_DirRemove(const char* name, u8 relative, const char* working_dir, bool fixed_too) {
    F_Guard guard;
    char path[YFS_PATH_MAX];
    if (!F_Join(name, relative, working_dir, path)) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* dir;
    u16 status = F_Resolve(path, YFS_MASK_DIR, &dir);
    if (status != 0) return status;
    if (dir == F_Root()) return YFS_ERR_DELETE_NOT_ALLOWED;
    // Children would be left pointing at a cleared parent, and open handles at a cleared
    // directory, so both block the removal.
    if (dir->first_child != nullptr || F_DirOpen(dir) || (!fixed_too && dir->data.kind == YFS_KIND_FIXED_DIR))
        return YFS_ERR_SUBDIR_NOT_DELETED;
    // Directories are given no clusters, so there is no chain to free first.
    F_Unlink(dir);
    return 0;
}

}  // namespace

u16 YFS_DirRemove(const char* name, u8 relative, const char* working_dir) {
    return F_DirRemove(name, relative, working_dir, false);
}

u16 YFS_FixedDirRemove(const char* name, u8 relative, const char* working_dir) {
    return F_DirRemove(name, relative, working_dir, true);
}

// Apart from "..", the path is resolved from the root, not from working_dir. The buffer behind
// working_dir must hold YFS_PATH_MAX characters.
u16 YFS_DirChange(const char* path, char* working_dir) {
    F_Guard guard;
    if (path == nullptr || working_dir == nullptr) return YFS_ERR_INVALID_PATH;
    char target[YFS_PATH_MAX];
    if (std::strcmp(path, "..") == 0) {
        std::strncpy(target, working_dir, sizeof target - 1);
        target[sizeof target - 1] = 0;
        // Going up cuts the last component: "/a/b" becomes "/a", while "/a" and "/" both end as
        // "/".
        char* slash = std::strrchr(target, '/');
        if (slash == nullptr || slash == target)
            std::strcpy(target, "/");
        else
            *slash = 0;
    } else {
        if (std::strlen(path) >= sizeof target) return YFS_ERR_INVALID_PATH;
        std::strcpy(target, path);
    }
    YFS_DirEntry* dir;
    u16 status = F_Resolve(target, YFS_MASK_DIR, &dir);
    if (status != 0) return status;
    // Written only after the target has been found, so a failed change leaves the caller's
    // directory as it was.
    std::strcpy(working_dir, target);
    return 0;
}

// Adds an entry without clusters and opens no handle; the chain grows with the first write.
u16 YFS_FileCreate(const char* name, u8 relative, const char* working_dir, const YFS_DirListing* templ) {
    F_Guard guard;
    char path[YFS_PATH_MAX];
    if (!F_Join(name, relative, working_dir, path)) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* parent;
    const char* last;
    u16 status = F_ResolveParent(path, &parent, &last);
    if (status != 0) return status;
    // Files and directories share one set of names within a directory, and case does not tell them
    // apart.
    if (F_FindChild(parent, last, std::strlen(last), YFS_MASK_ANY) != nullptr) return YFS_ERR_EXISTS;
    YFS_DirEntry* e = F_FreeEntry();
    if (e == nullptr) return YFS_ERR_NO_FREE_ENTRY;
    F_MakeEntry(e, last, templ, YFS_KIND_FILE);
    F_Link(parent, e);
    return 0;
}

// Links the caller's handle into the open list with its position at 0. The mode is not checked
// against the file's kind here; YFS_FileWrite does that.
u16 YFS_FileOpen(YFS_FileHandle* handle, const char* name, u8 relative, const char* working_dir, u16 mode) {
    F_Guard guard;
    // Linking a handle that is already listed would damage the list.
    if (handle == nullptr || F_HandleValid(handle)) return YFS_ERR_INVALID_HANDLE;
    char path[YFS_PATH_MAX];
    if (!F_Join(name, relative, working_dir, path)) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* e;
    u16 status = F_Resolve(path, YFS_MASK_FILE, &e);
    if (status != 0) return status;
    // Exclusive use holds in both directions: an exclusive request fails if the file is open, and
    // a request of any mode fails while an exclusive handle exists. Firmware files are exempt.
    if (e->data.kind != YFS_KIND_FIRMWARE) {
        for (YFS_FileHandle* h = F_open_files; h != nullptr; h = h->next) {
            if (h->entry != e) continue;
            if ((mode & YFS_MODE_EXCLUSIVE) != 0 || (h->mode & YFS_MODE_EXCLUSIVE) != 0)
                return YFS_ERR_EXCLUSIVE_OPEN;
        }
    }
    handle->mode = mode;
    handle->position = 0;
    handle->entry = e;
    handle->previous = nullptr;
    handle->next = nullptr;
    if (F_open_files == nullptr) {
        F_open_files = handle;
    } else {
        YFS_FileHandle* tail = F_open_files;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = handle;
        handle->previous = tail;
    }
    return 0;
}

// Copies cluster by cluster up to the end of the file. With size 700, position 500 and length
// 1000, it takes 12 bytes from the first cluster and 188 from the second, and returns 0 with a
// count of 200.
u16 YFS_FileRead(YFS_FileHandle* handle, void* buffer, u32 length, u32* count) {
    F_Guard guard;
    if (!F_HandleValid(handle)) return YFS_ERR_INVALID_HANDLE;
    u32 done = 0;
    if (count != nullptr) *count = 0;
    const YFS_DirListing& d = handle->entry->data;
    // YFS_ERR_END_OF_FILE comes only when nothing is left to read; a read that merely runs into
    // the end succeeds with a smaller count.
    if (handle->position >= d.size) return YFS_ERR_END_OF_FILE;
    u32 position = handle->position;
    u8* out = static_cast<u8*>(buffer);
    while (done < length && position < d.size) {
        u32 cluster = F_ChainAt(d.first_cluster, position / YFS_CLUSTER_SIZE);
        if (cluster == F_NO_CLUSTER) return YFS_ERR_FAT_INTEGRITY;
        u32 offset = position % YFS_CLUSTER_SIZE;
        u32 piece = YFS_CLUSTER_SIZE - offset;
        if (piece > length - done) piece = length - done;
        if (piece > d.size - position) piece = d.size - position;
        std::memcpy(out + done, F_data[cluster] + offset, piece);
        done += piece;
        position += piece;
    }
    // Stored only after the whole copy, so a broken chain leaves the position unmoved and the
    // count at 0.
    handle->position = position;
    if (count != nullptr) *count = done;
    return 0;
}

// Reserves all the clusters before copying, so a write that does not fit is refused whole and not
// cut short.
u16 YFS_FileWrite(YFS_FileHandle* handle, const void* buffer, u32 length, u32* count) {
    F_Guard guard;
    if (count != nullptr) *count = 0;
    if (!F_HandleValid(handle)) return YFS_ERR_INVALID_HANDLE;
    if ((handle->mode & YFS_MODE_WRITE) == 0 || handle->entry->data.kind == YFS_KIND_FIRMWARE)
        return YFS_ERR_WRITE_NOT_ALLOWED;
    YFS_DirEntry* e = handle->entry;
    // Added in 64 bits so that a large length cannot wrap round and pass the capacity check.
    u64 end = static_cast<u64>(handle->position) + length;
    if (end > static_cast<u64>(YFS_CLUSTER_COUNT) * YFS_CLUSTER_SIZE) return YFS_ERR_MEDIA_FULL;
    // Rounds up to whole clusters: an end at 1024 needs 2, an end at 1025 needs 3.
    u32 needed = static_cast<u32>((end + YFS_CLUSTER_SIZE - 1) / YFS_CLUSTER_SIZE);
    u16 status = F_ChainExtend(e, needed);
    if (status != 0) return status;
    const u8* in = static_cast<const u8*>(buffer);
    u32 position = handle->position;
    u32 done = 0;
    while (done < length) {
        u32 cluster = F_ChainAt(e->data.first_cluster, position / YFS_CLUSTER_SIZE);
        if (cluster == F_NO_CLUSTER) return YFS_ERR_FAT_INTEGRITY;
        u32 offset = position % YFS_CLUSTER_SIZE;
        u32 piece = YFS_CLUSTER_SIZE - offset;
        if (piece > length - done) piece = length - done;
        std::memcpy(F_data[cluster] + offset, in + done, piece);
        done += piece;
        position += piece;
    }
    // Overwriting inside the file keeps its size; only writing past the end raises it.
    if (position > e->data.size) e->data.size = position;
    handle->position = position;
    if (count != nullptr) *count = done;
    return 0;
}

// Keeps the position between 0 and the file size and returns it, or -1 for an unknown handle. A
// seek cannot lengthen a file.
s32 YFS_FileSeek(YFS_FileHandle* handle, s32 offset, u16 origin) {
    F_Guard guard;
    if (!F_HandleValid(handle)) return -1;
    const s64 size = handle->entry->data.size;
    s64 position;
    if (origin == YFS_SEEK_SET) {
        position = offset < 0 ? 0 : (offset < size ? offset : size);
    } else if (origin == YFS_SEEK_CUR) {
        position = static_cast<s64>(handle->position) + offset;
        if (position < 0) position = 0;
        if (position > size) position = size;
    } else {
        // Any other origin counts from the end: with size 100, an offset of -10 gives 90, -200
        // gives 0 and a positive one gives 100. Widening before the negation keeps the lowest s32
        // value from overflowing.
        position = offset < 0 ? (-static_cast<s64>(offset) > size ? 0 : size + offset) : size;
    }
    handle->position = static_cast<u32>(position);
    return static_cast<s32>(position);
}

// Only unlinks the handle; its memory stays with the caller, who may open it again.
u16 YFS_FileClose(YFS_FileHandle* handle) {
    F_Guard guard;
    if (!F_HandleValid(handle)) return YFS_ERR_INVALID_HANDLE;
    if (handle->previous != nullptr)
        handle->previous->next = handle->next;
    else
        F_open_files = handle->next;
    if (handle->next != nullptr) handle->next->previous = handle->previous;
    handle->previous = handle->next = nullptr;
    return 0;
}

u16 YFS_FileDelete(const char* name, u8 relative, const char* working_dir) {
    F_Guard guard;
    char path[YFS_PATH_MAX];
    if (!F_Join(name, relative, working_dir, path)) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* e;
    u16 status = F_Resolve(path, YFS_MASK_FILE, &e);
    // A file that is already gone counts as deleted, but a missing directory on the path is still
    // an error.
    if (status == YFS_ERR_NOT_FOUND) return 0;
    if (status != 0) return status;
    if (e->data.kind == YFS_KIND_FIRMWARE) return YFS_ERR_FIRMWARE_DELETE;
    if (F_FileOpen(e)) return YFS_ERR_DELETE_NOT_ALLOWED;
    // The chain has to go first, because F_Unlink clears the entry that holds its first cluster.
    F_ChainFree(e->data.first_cluster);
    F_Unlink(e);
    return 0;
}

u16 YFS_FileSizeGet(YFS_FileHandle* handle, u32* size) {
    F_Guard guard;
    if (!F_HandleValid(handle) || size == nullptr) return YFS_ERR_INVALID_HANDLE;
    *size = handle->entry->data.size;
    return 0;
}

// Changes the name within the same directory; it cannot move an entry, since the new name may not
// contain a slash.
u16 YFS_Rename(const char* old_name, u8 relative, const char* working_dir, const char* new_name) {
    F_Guard guard;
    char path[YFS_PATH_MAX];
    if (!F_Join(old_name, relative, working_dir, path)) return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* e;
    u16 status = F_Resolve(path, YFS_MASK_ANY, &e);
    if (status != 0) return status;
    if (F_FileOpen(e) || F_DirOpen(e)) return YFS_ERR_RENAME;
    // Refuses firmware files and fixed directories, the root among them, whose null parent would
    // otherwise be followed below.
    if (e->data.kind != YFS_KIND_FILE && e->data.kind != YFS_KIND_DIR) return YFS_ERR_INVALID_ATTRIBUTE;
    // A name is one path component; a second entry of the same name would
    // leave one of the two unreachable.
    if (new_name == nullptr || new_name[0] == 0 || std::strchr(new_name, '/') != nullptr ||
        std::strlen(new_name) >= YFS_NAME_MAX)
        return YFS_ERR_INVALID_PATH;
    YFS_DirEntry* clash = F_FindChild(e->parent, new_name, std::strlen(new_name), YFS_MASK_ANY);
    // Finding the entry itself is no clash, which allows a change of case alone, such as "log" to
    // "LOG".
    if (clash != nullptr && clash != e) return YFS_ERR_EXISTS;
    std::memset(e->data.name, 0, sizeof e->data.name);
    std::strcpy(e->data.name, new_name);
    return 0;
}

u16 YFS_FileInfoGet(YFS_FileHandle* handle, YFS_DirListing* listing) {
    F_Guard guard;
    if (!F_HandleValid(handle) || listing == nullptr) return YFS_ERR_INVALID_HANDLE;
    *listing = handle->entry->data;
    return 0;
}

// Counts afresh from the tables at each call; null pointers are skipped.
void YFS_SpaceInfoGet(u32* free_entries, u32* total_entries, u32* free_bytes, u32* total_bytes) {
    F_Guard guard;
    u32 entries = 0;
    for (int i = 1; i < YFS_ENTRY_COUNT; ++i)
        if (F_IsFree(F_entries[i])) ++entries;
    u32 clusters = 0;
    for (u32 c : F_fat)
        if (c == F_FREE_CLUSTER) ++clusters;
    if (free_entries != nullptr) *free_entries = entries;
    // The total includes the root while the free count leaves it out, so even an empty tree shows
    // one free entry fewer than the total.
    if (total_entries != nullptr) *total_entries = YFS_ENTRY_COUNT;
    if (free_bytes != nullptr) *free_bytes = clusters * YFS_CLUSTER_SIZE;
    if (total_bytes != nullptr) *total_bytes = YFS_CLUSTER_COUNT * YFS_CLUSTER_SIZE;
}
