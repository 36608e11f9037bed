// The yfs monitor commands, working in the monitor's own working directory.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"

namespace {

// Offers a small directory shell on the monitor: show the version, change, make, remove and list
// directories. A handler fetches its typed argument if it has one, calls the public YFS functions
// and passes their status to MON_CmdEnd. The handlers share one working directory, which only the
// change command rewrites.
constexpr u32 F_TYPED_NAME_SIZE = 32;  // names typed are at most 31 characters
// Kept as text and resolved again by each command, so if the directory is removed or renamed,
// later commands return an error until another is chosen.
char F_working_dir[YFS_PATH_MAX] = "/";

int F_Version(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "YFS Ver %u.%u\n", 1u, 6u);
    return MON_CmdEnd(context, 0);
}

// Builds a full path because YFS_DirChange resolves from the root; ".." goes through unchanged, as
// that function handles it itself.
int F_Cd(MON_CmdContext context) {
    char name[F_TYPED_NAME_SIZE];
    MOP_ArgStringGet("dirname", name, sizeof name);
    char path[YFS_PATH_MAX];
    if (std::strcmp(name, "..") == 0 || name[0] == '/') {
        std::strcpy(path, name);
    } else {
        // The working directory may already fill the path: the slash needs room too.
        const bool root = std::strcmp(F_working_dir, "/") == 0;
        const std::size_t dir = std::strlen(F_working_dir), typed = std::strlen(name);
        if (dir + (root ? 0 : 1) + typed >= sizeof path) return MON_CmdEnd(context, YFS_ERR_INVALID_PATH);
        std::memcpy(path, F_working_dir, dir);
        std::size_t at = dir;
        if (!root) path[at++] = '/';
        // The extra byte copies the terminator: "/a" and "b" give "/a/b".
        std::memcpy(path + at, name, typed + 1);
    }
    // F_working_dir is both input, for "..", and output; it keeps its old value on failure.
    u16 status = YFS_DirChange(path, F_working_dir);
    if (status == 0) MON_CmdPrintf(context, 0, "Current working directory: %s\n", F_working_dir);
    return MON_CmdEnd(context, status);
}

int F_Md(MON_CmdContext context) {
    char name[F_TYPED_NAME_SIZE];
    MOP_ArgStringGet("newdirname", name, sizeof name);
    // The 1 makes the name relative to the working directory; the null template gives an ordinary
    // directory stamped with the current time.
    return MON_CmdEnd(context, YFS_DirMake(name, 1, F_working_dir, nullptr));
}

int F_Rd(MON_CmdContext context) {
    char name[F_TYPED_NAME_SIZE];
    MOP_ArgStringGet("rdname", name, sizeof name);
    return MON_CmdEnd(context, YFS_DirRemove(name, 1, F_working_dir));
}

int F_Dir(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Direcotry of: %s\n", F_working_dir);
    MON_CmdPrintf(context, 0, "-------------------\n");
    YFS_DirHandle* handle = nullptr;
    u16 status = YFS_DirOpen(&handle, F_working_dir);
    if (status == 0) {
        YFS_DirListing l;
        while ((status = YFS_DirRead(handle, &l)) == 0) {
            // Turns the hour into twelve-hour form: 15 shows as 03 pm, and 12 stays 12 pm.
            u32 hour = l.hour > 12 ? l.hour - 12u : l.hour;
            const char* half = l.hour < 12 ? "am" : "pm";
            if (l.kind == YFS_KIND_DIR || l.kind == YFS_KIND_FIXED_DIR)
                MON_CmdPrintf(context, 0, "%02u/%02u/%04u  %02u:%02u%s           <DIR> %s\n", static_cast<u32>(l.day),
                              static_cast<u32>(l.month), static_cast<u32>(l.year), hour, static_cast<u32>(l.minute),
                              half, l.name);
            else
                MON_CmdPrintf(context, 0, "%02u/%02u/%04u  %02u:%02u%s  %14lu %s\n", static_cast<u32>(l.day),
                              static_cast<u32>(l.month), static_cast<u32>(l.year), hour, static_cast<u32>(l.minute),
                              half, l.size, l.name);
        }
        // Running out of entries is how a full listing ends, so it is not reported as an error.
        if (status == YFS_ERR_NO_MORE_ENTRIES) status = 0;
        // Frees the handle, which would otherwise keep the directory from being removed or
        // renamed.
        YFS_DirClose(handle);
    }
    u32 free_entries;
    u32 total_entries;
    u32 free_bytes;
    u32 total_bytes;
    YFS_SpaceInfoGet(&free_entries, &total_entries, &free_bytes, &total_bytes);
    MON_CmdPrintf(context, 0, "\nFree directory entries: %lu (total %lu)\n", free_entries, total_entries);
    MON_CmdPrintf(context, 0, "Free  file  data space: %lu bytes (total %lu bytes)\n", free_bytes, total_bytes);
    return MON_CmdEnd(context, status);
}

// The number gives the level: "yfs" at 1, its commands at 2, their arguments at 3. A command with
// an argument has its handler on the argument's row, whose name must match the one given to
// MOP_ArgStringGet.
const MOP_CmdRecord F_Cmds[] = {
    {"yfs", nullptr, nullptr, "YFS Subsystem Commands", 1, MOP_ACCESS_FIELD},
    {"version", F_Version, nullptr, "YFS Version Information", 2, MOP_ACCESS_FIELD},
    {"cd", nullptr, nullptr, "YFS Change Directory", 2, MOP_ACCESS_FIELD},
    {"dirname", F_Cd, &MOP_ArgTypeString, "YFS Directory Name", 3, MOP_ACCESS_FIELD},
    {"md", nullptr, nullptr, "YFS Make Directory", 2, MOP_ACCESS_FIELD},
    {"newdirname", F_Md, &MOP_ArgTypeString, "YFS New Directory Name", 3, MOP_ACCESS_FIELD},
    {"dir", F_Dir, nullptr, "YFS Display Directory", 2, MOP_ACCESS_FIELD},
    {"rd", nullptr, nullptr, "YFS Remove a subdirectory", 2, MOP_ACCESS_FIELD},
    {"rdname", F_Rd, &MOP_ArgTypeString, "YFS Name of Subdirectory To Be Removed", 3, MOP_ACCESS_FIELD},
};

}  // namespace

void YFSMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
