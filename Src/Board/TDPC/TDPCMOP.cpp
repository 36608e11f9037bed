// The `tdpc` commands: the packet log, diagnostic counters, the unpacker
// choice and the receiver's state.
#include "Board/TDPC/TDPCPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "Prd/PRD.h"

namespace {

int F_LogDisplay(MON_CmdContext c);
int F_LogClear(MON_CmdContext c);
int F_Diag(MON_CmdContext c);
int F_DiagClear(MON_CmdContext c);
int F_Unpacker(MON_CmdContext c);
int F_Cv2(MON_CmdContext c);
int F_Cv2Window(MON_CmdContext c);
int F_Cv2Reset(MON_CmdContext c);
int F_Patterns(MON_CmdContext c);
int F_Tpg(MON_CmdContext c);

const MOP_Keyword F_EnableWords[] = {
    {"enable", "Unpack image data in firmware", 1},
    {"disable", "Unpack image data in the FPGA", 0},
};
const MOP_ArgType F_ArgEnable = {"enable_disable", nullptr, MOP_KEYWORD_COUNT(F_EnableWords), F_EnableWords,
                                 0, nullptr, 0, nullptr};

constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;

const MOP_CmdRecord F_Cmds[] = {
    {"tdpc", nullptr, nullptr, "TDPC Subsystem Commands", 1, E},
    {"log", nullptr, nullptr, "Control UDP logging", 2, E},
    {"display", F_LogDisplay, nullptr, "Display the UDP log", 3, E},
    {"clear", F_LogClear, nullptr, "Clear the UDP log", 3, E},
    {"diag", F_Diag, nullptr, "Display hotlink diagnostic counters", 2, E},
    {"clear", F_DiagClear, nullptr, "Clear hotlink diagnostic counters", 3, E},
    {"fwunpacker", F_Unpacker, nullptr, "Firmware unpacking of image data", 2, E},
    {"enable|disable", F_Unpacker, &F_ArgEnable, "Enable or disable firmware unpacking", 3 | OPT, E},
    {"cv2", F_Cv2, nullptr, "Display the datapath state", 2, E},
    {"window", F_Cv2Window, &MOP_ArgTypeUnsigned, "Maxium datapath window size", 3, E},
    {"reset", F_Cv2Reset, nullptr, "Reset datapath engine", 3, E},
    // Developer tools while no plot controller drives the data path: the
    // pattern list and a test plot as the plot controller would ask for it.
    {"patterns", F_Patterns, nullptr, "List the test patterns", 2, D},
    {"tpg", nullptr, nullptr, "Run a test plot of a test pattern", 2, D},
    {"pattern", nullptr, &MOP_ArgTypeUnsigned, "Test pattern id", 3, D},
    {"mainscan", nullptr, &MOP_ArgTypeUnsigned, "Mainscan strokes", 4, D},
    {"subscan", nullptr, &MOP_ArgTypeUnsigned, "Subscan bits", 5, D},
    {"width", F_Tpg, &MOP_ArgTypeUnsigned, "Stroke width in bits", 6, D},
};

int F_LogDisplay(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc log display", 5, 0);
    // The UDP layer is empty in this build: nothing is captured.
    return MON_CmdEnd(c, 0);
}

int F_LogClear(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc log clear", 5, 0);
    return MON_CmdEnd(c, 0);
}

int F_Diag(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc diag", 5, 0);
    MON_CmdPrintf(c, 1, "Total number of packets:   %ld\n", TDPC_Diag.total_packets);
    MON_CmdPrintf(c, 1, "Wrong sequence numbers:    %ld\n", TDPC_Diag.wrong_sequence);
    MON_CmdPrintf(c, 1, "Number of acknowledges:    %ld\n", TDPC_Diag.acknowledges);
    MON_CmdPrintf(c, 1, "Number of resend requests: %ld\n", TDPC_Diag.resend_requests);
    return MON_CmdEnd(c, 0);
}

int F_DiagClear(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc diag clear", 5, 0);
    TDPC_Diag = TDPC_Counters{};
    return MON_CmdEnd(c, 0);
}

int F_Unpacker(MON_CmdContext c) {
    const bool set = MOP_ArgPresent("enable|disable") != 0;
    u32 value = 0;
    if (set) MOP_ArgIntegerGet("enable|disable", &value);
    MON_CmdBegin(c, "tdpc fwunpacker", 5, 0);
    if (set && PRD_HolderLineRefused(c, PRD_HOLD_PATTERN)) return 0;
    if (set) TDPC_Rx.firmware_unpacker = value != 0 ? 1 : 0;
    MON_CmdPrintf(c, 1, "Firmware unpacking of image data is %sabled\n", TDPC_Rx.firmware_unpacker ? "en" : "dis");
    return MON_CmdEnd(c, 0);
}

int F_Cv2(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc cv2", 5, 0);
    const TDPC_Receiver& r = TDPC_Rx;
    MON_CmdPrintf(c, 1, "State machine state       = %lu\n", r.state);
    MON_CmdPrintf(c, 1, "Data transfer ready       = %lu\n", static_cast<u32>(r.transfer_ready));
    MON_CmdPrintf(c, 1, "Client IP address         = 0x%08x\n", r.client);
    MON_CmdPrintf(c, 1, "Current window size       = %lu\n", TDPCHOTLINK_WindowSize(TDPC_Regs.fifo_write));
    MON_CmdPrintf(c, 1, "Current sequence received = 0x%08x%08x\n", static_cast<u32>(r.received >> 32),
                  static_cast<u32>(r.received));
    MON_CmdPrintf(c, 1, "Current sequence imaged   = 0x%08x%08x\n", static_cast<u32>(r.imaged >> 32),
                  static_cast<u32>(r.imaged));
    MON_CmdPrintf(c, 1, "Swath size                = 0x%08x%08x\n", static_cast<u32>(r.swath_size >> 32),
                  static_cast<u32>(r.swath_size));
    MON_CmdPrintf(c, 1, "Unpacker method           = %s\n", r.firmware_unpacker ? "Firmware" : "Xilinx");
    return MON_CmdEnd(c, 0);
}

int F_Cv2Window(MON_CmdContext c) {
    u32 size = 0;
    MOP_ArgIntegerGet("window", &size);
    MON_CmdBegin(c, "tdpc cv2 window", 5, 0);
    if (PRD_HolderLineRefused(c, PRD_HOLD_PATTERN)) return 0;
    if (TDPC_Rx.firmware_unpacker) TDPC_Rx.max_window_fw = size;
    else TDPC_Rx.max_window_fpga = size;
    TDPC_Rx.max_window = size;
    return MON_CmdEnd(c, 0);
}

int F_Cv2Reset(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc cv2 reset", 5, 0);
    // Not under a plot whose data the receiver carries.
    if (PRD_HolderLineRefused(c, PRD_HOLD_PATTERN)) return 0;
    TDPCHOTLINK_ReceiverReset();
    return MON_CmdEnd(c, 0);
}

int F_Patterns(MON_CmdContext c) {
    MON_CmdBegin(c, "tdpc patterns", 5, 0);
    for (u32 i = 0; i < TDPC_PatternCount; ++i)
        MON_CmdPrintf(c, 1, "Test Pattern %u: '%s'\n", static_cast<u32>(TDPC_Patterns[i].id), TDPC_Patterns[i].name);
    return MON_CmdEnd(c, 0);
}

// The test plot answers when the carriage reports the plot done (or fails):
// the answer is printed, the command itself ends once the request is sent.
void F_TpgDone(MSG_Message* m, void*) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(m, &kind);
    MSG_StateCodeGet(m, &code);
    MSG_Release(m);
    if (kind == MSG_KIND_STATE) VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "Test plot complete\n");
    else VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "Test plot failed, error [%05u]\n", static_cast<u32>(code));
}

int F_Tpg(MON_CmdContext c) {
    u32 p = 0, m = 0, b = 0, w = 0;
    MOP_ArgIntegerGet("pattern", &p);
    MOP_ArgIntegerGet("mainscan", &m);
    MOP_ArgIntegerGet("subscan", &b);
    MOP_ArgIntegerGet("width", &w);
    MON_CmdBegin(c, "tdpc tpg", 5, 0);
    // The generator a plot runs is its own until the plot ends: taken, it
    // would image another pattern and refuse the plot's next start.
    if (PRD_HolderLineRefused(c, PRD_HOLD_PATTERN)) return 0;
    if (p > 0xFFFF || w > 0xFFFF) return MON_CmdEnd(c, TDPC_ERR_NO_PATTERN);
    // Lines typed faster than the data-path task takes their requests are
    // refused once its queue (10 entries) is down to the room kept for the
    // plot sequences' requests and the task's own polling timer: waiting
    // for room on the monitor task left the monitor silent.
    constexpr u32 kLineReserve = 4;
    const u16 crowded =
        MON_CmdQueueRefusal(c, static_cast<u32>(MSG_QueueRoomGet(&TDPC_Queue)), kLineReserve, "data path");
    if (crowded != 0) return MON_CmdEnd(c, crowded);
    const u16 s = TDPC_TestPlotGenerate(static_cast<u16>(p), m, b, static_cast<u16>(w), nullptr, F_TpgDone);
    if (s == 0) MON_CmdPrintf(c, 1, "Test plot of pattern %u requested\n", p);
    return MON_CmdEnd(c, s);
}

}  // namespace

void TDPCMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

void TDPC_TestPatternsList(void) {
    for (u32 i = 0; i < TDPC_PatternCount; ++i)
        VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "Test Pattern %u: '%s'\n", static_cast<u32>(TDPC_Patterns[i].id),
                   TDPC_Patterns[i].name);
}
