// The `dtl` commands.
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Head/DTL/DTLPRIV.h"

namespace {

int F_Diag(MON_CmdContext context) {
    MON_CmdBegin(context, "dtl diag", 5, 0);
    MON_CmdPrintf(context, 1, "RxState = %u\n", DTL_RxStateGet());
    MON_CmdPrintf(context, 1, "TxState = %u\n\n", DTL_TxStateGet());
    // Each label is the format for the counter at the same index, so counter[3] prints as
    // RxPackets. Keep the order in step with the counters; if DTL_STAT_COUNT grows without a new
    // label, the last formats are null.
    static const char* const labels[DTL_STAT_COUNT] = {
        "TxPackets     = %lu\n", "TxFailed      = %lu\n", "TxTimeout     = %lu\n",
        "RxPackets     = %lu\n", "RxOverFlow    = %lu\n", "RxMissedAcks  = %lu\n",
        "RxCsumInvalid = %lu\n", "RxTimeouts    = %lu\n\n", "RxBuffersFull = %lu\n",
    };
    for (u32 ch = 0; ch < DTL_CHANNELS; ++ch) {
        DTL_ChannelStatistics s{};
        DTL_StatisticsGet(ch, &s);
        MON_CmdPrintf(context, 1, "DTL Channel %u statistics:\n", ch);
        for (u32 i = 0; i < DTL_STAT_COUNT; ++i) MON_CmdPrintf(context, 1, labels[i], s.counter[i]);
    }
    return MON_CmdEnd(context, 0);
}

// The "dtl" row has no handler; the work hangs on "diag". The table has static storage, so it
// stays valid after DTLMOP_Register returns.
const MOP_CmdRecord F_Cmds[] = {
    {"dtl", nullptr, nullptr, "DTL Protocol Driver Commands", 1, MOP_ACCESS_EXPERT},
    {"diag", F_Diag, nullptr, "Displays DTL driver status information", 2, MOP_ACCESS_EXPERT},
};

}  // namespace

void DTLMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
