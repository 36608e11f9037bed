// The fwd monitor commands.
#include "Core/FWD/FWD.h"
#include "Core/FWD/FWDPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

// Turns the public directory calls into monitor text. F_Version shows a refused directory as a
// status line and still ends with 0, while the other handlers pass the directory's status to
// MON_CmdEnd. F_List walks the entries, carrying the address from FWD_EntryFirst into each
// FWD_EntryNext. The handlers keep nothing between commands, and FWDMOP_Register hands their table
// to the monitor.
int F_Version(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "\nFWD Revision Information\n");
    MON_CmdPrintf(context, 0, "------------------------------------------\n");
    MON_CmdPrintf(context, 0, "Revision        : v%2d.%02d\n", 1, 40);
    FWD_VersionInfo info;
    u16 major = 0;
    u16 minor = 0;
    if (FWD_VersionGet(&info, nullptr) != 0) {
        MON_CmdPrintf(context, 0, "Directory Status: Needs Validation\n");
    } else {
        FWD_StructRevisionGet(&major, &minor);
        MON_CmdPrintf(context, 0, "FWD Struct Rev  : %d.%02d\n", static_cast<u32>(major), static_cast<u32>(minor));
        MON_CmdPrintf(context, 0, "Total entries   : %d\n", static_cast<u32>(info.total_entries));
        MON_CmdPrintf(context, 0, "Deleted entries : %d\n", static_cast<u32>(info.deleted_entries));
        MON_CmdPrintf(context, 0, "Reserved sectors: %d\n", static_cast<u32>(info.reserved_sectors));
        MON_CmdPrintf(context, 0, "Start address   : 0x%lX\n", info.start_address);
        MON_CmdPrintf(context, 0, "Sector size     : %ld KB\n\n", info.sector_size / 1024);
    }
    return MON_CmdEnd(context, 0);
}

int F_List(MON_CmdContext context) {
    u16 startup = FWDCORE_StartupStatusGet();
    // Ends with the start-up result itself, so duplicates found at load show as 46210 and not as a
    // general refusal.
    if (!FWD_ValidatedGet() && startup != 0) return MON_CmdEnd(context, startup);
    MON_CmdPrintf(context, 0, "Name            Start       Sectors  Length    CheckSum  Version\n");
    MON_CmdPrintf(context, 0, "--------------  ----------  -------  --------  --------  ------------\n");
    // The first row stands for the directory's own sector, which has no entry in the table.
    MON_CmdPrintf(context, 0, "FWD  Dir Table  ");
    MON_CmdPrintf(context, 0, "0x%08lX", static_cast<u32>(FWD_DIR_SECTOR_ADDRESS));
    MON_CmdPrintf(context, 0, "  %7d", 1u);
    MON_CmdPrintf(context, 0, "  %08ld", static_cast<u32>(FWD_SECTOR_SIZE));
    MON_CmdPrintf(context, 0, "         -");
    u16 revision;
    // `revision` is set only when this returns true, so it must not be read in the other branch.
    if (FWDCORE_HeaderReadable(&revision))
        MON_CmdPrintf(context, 0, "  %d.%02d\n", static_cast<u32>(revision / 100 + 1), static_cast<u32>(revision % 100));
    else
        MON_CmdPrintf(context, 0, "\n");

    u32 address;
    FWD_EntryInfo info;
    // The lock is taken anew for each step and not held while printing, so the walk relies on
    // `address` alone to find its place.
    u16 status = FWD_EntryFirst(&address, &info);
    while (status == 0) {
        MON_CmdPrintf(context, 0, "%-16s", FWD_EntryName(&info));
        MON_CmdPrintf(context, 0, "0x%08lX", info.start);
        MON_CmdPrintf(context, 0, "  %7d", static_cast<u32>(info.sectors));
        MON_CmdPrintf(context, 0, "  %08ld", info.length);
        MON_CmdPrintf(context, 0, "     %5u", static_cast<u32>(info.checksum));
        if (info.version_length != 0) {
            // The stored version need not end in a zero. The extra byte ends a full 32-character
            // one, and the loop stops at 32 even if version_length says more.
            char version[sizeof info.version + 1] = {};
            for (u32 i = 0; i < info.version_length && i < sizeof info.version; ++i) version[i] = info.version[i];
            MON_CmdPrintf(context, 0, "  %d.%02d.%s\n", static_cast<u32>(info.major), static_cast<u32>(info.minor),
                          version);
        } else {
            MON_CmdPrintf(context, 0, "  %d.%02d\n", static_cast<u32>(info.major), static_cast<u32>(info.minor));
        }
        // `address` moves forward only on success; any other status ends the loop and is judged
        // below.
        status = FWD_EntryNext(&address, &info);
    }
    // Only the end of the walk is success: a directory without entries ends
    // the listing with 46201.
    if (status == FWD_ERR_END_OF_TABLE) status = 0;
    return MON_CmdEnd(context, status);
}

// Success can still mean that entries were deleted, since FWD_Validate removes bad ones and
// carries on. The first lines are printed before the call because it can take long.
int F_Validate(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Validating In Progress\n");
    MON_CmdPrintf(context, 0, "\n");
    u16 status = FWD_Validate();
    MON_CmdPrintf(context, 0, status == 0 ? "Directory Table is successfully validated\n"
                                          : "Directory Table Validation Failure !\n");
    return MON_CmdEnd(context, status);
}

int F_Optimize(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Optimizing FWD In Progress\n");
    // A directory that is not validated is refused with 46211 and shown as a failure.
    u16 status = FWD_Optimize();
    MON_CmdPrintf(context, 0, status == 0 ? "\nFWD Optimization Is Completed\n" : "\nFWD Optimization Failure!\n");
    return MON_CmdEnd(context, status);
}

// "fwd" has no handler of its own; the level 2 rows below it are its subcommands.
const MOP_CmdRecord F_Cmds[] = {
    {"fwd", nullptr, nullptr, "FWD Subsystem Commands", 1, MOP_ACCESS_FIELD},
    {"version", F_Version, nullptr, "FWD Version Information", 2, MOP_ACCESS_FIELD},
    {"list", F_List, nullptr, "FWD Entry List", 2, MOP_ACCESS_FIELD},
    {"validate", F_Validate, nullptr, "Validate All FWD Entries", 2, MOP_ACCESS_FIELD},
    {"optimize", F_Optimize, nullptr, "Optimize FWD Entry Table On Flash ROM", 2, MOP_ACCESS_FIELD},
};

}  // namespace

void FWDMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
