// The "ntpipe status" command handler, installed into the UTL command block's
// hook slot when the first named-pipe link is opened.
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/UTL/UTLPRIV.h"

namespace {

// Lists the pipe links as a table by walking the link list from its head, reading each link's
// state code and names through the UTL_Pipe getters and printing one row per link.
const char F_Rule[] = "-----------------------------------------------------------------\n";

const char* F_StateText(UTL_PipeLink* link) {
    switch (UTL_PipeStateGet(link)) {
    case 0:
        return "Connected";
    case UTL_PIPE_CONNECTING:
        return "Connecting";
    case UTL_PIPE_NOT_CONNECTED:
        return "No Connect";
    default:
        return "Internal Err";
    }
}

}  // namespace

int UTLPIPE_StatusCmd(s32 context) {
    MON_CmdBegin(context, "ntpipe status", 0, 0);
    MON_CmdPrintf(context, 0, "List of registered NT pipes:\n");
    MON_CmdPrintf(context, 0, "%s", F_Rule);
    MON_CmdPrintf(context, 0, "%-8s%-18s%-15s%-15s%-15s\n", "Pipe #", "State", "Source", "Computer", "Destination");
    UTL_PipeLink* link = nullptr;
    u32 number = 0;
    // UTL_PipeOpen inserts at the head, so row 0 is the newest link and older ones move down by
    // one with each open. An empty list gives UTL_LIST_END at once, leaving the table without
    // rows.
    for (u16 status = UTL_PipeFirstGet(&link); status == 0; status = UTL_PipeNextGet(&link), ++number) {
        const char* state = F_StateText(link);
        const char* source = "N/A";
        const char* computer = "N/A";
        const char* destination = "N/A";
        // The names stay "N/A" only for a state code outside the three known ones.
        if (UTL_PipeStateGet(link) != UTL_PIPE_CONNECT_FAILED) UTL_PipeNamesGet(link, &source, &computer, &destination);
        // Two spaces plus %-6u fill the 8 columns of the "Pipe #" heading.
        MON_CmdPrintf(context, 0, "  %-6u%-18s%-15s%-15s%-15s\n", number, state, source, computer, destination);
    }
    MON_CmdPrintf(context, 0, "%s", F_Rule);
    MON_CmdPrintf(context, 0, "End of list\n");
    return MON_CmdEnd(context, 0);
}
