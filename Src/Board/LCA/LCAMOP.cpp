// Monitor commands of the FPGA layer: lca, tsp, latch, list ovwr, ovwr and
// scanline.
#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"

namespace {

// Lets an operator inspect and drive the FPGA layer from the monitor. F_Cmds describes the command
// words, their arguments and handlers; the handlers fetch arguments by the names in that table,
// call the register routines and print the outcome. Handlers that would disturb a running plot or
// another holder ask PRD_HolderLineRefused first and give up if it refuses. The converters check
// argument ranges before a handler sees the value. LCAMOP_Register hands the table over at
// start-up.
int F_LcaStatus(MON_CmdContext context);
int F_LcaIrq(MON_CmdContext context);
int F_LcaIrqReset(MON_CmdContext context);
int F_LcaLoad(MON_CmdContext context);
int F_LcaFwdbg(MON_CmdContext context);
int F_LcaTrace(MON_CmdContext context);
int F_LcaTraceDump(MON_CmdContext context);
int F_LcaBsTrace(MON_CmdContext context);
int F_LcaBsTraceDump(MON_CmdContext context);
int F_LcaSpdDump(MON_CmdContext context);
int F_Tsp(MON_CmdContext context);
int F_TspEnable(MON_CmdContext context);
int F_TspClear(MON_CmdContext context);
int F_TspScanlines(MON_CmdContext context);
int F_TspStart(MON_CmdContext context);
int F_TspPeSel(MON_CmdContext context);
int F_TspTest(MON_CmdContext context);
int F_Latch(MON_CmdContext context);
int F_LatchEnable(MON_CmdContext context);
int F_LatchSetup(MON_CmdContext context);
int F_OvwrUnsupported(MON_CmdContext context);
int F_OvwrMask(MON_CmdContext context);
int F_ScanlineRead(MON_CmdContext context);
int F_ScanlineWrite(MON_CmdContext context);

u16 F_ConvertHex16(const char* token, u32* value);
u16 F_ConvertSensor(const char* token, u32* value);
u16 F_ConvertMainscan(const char* token, u32* value);

// The converter enforces the range and the text only describes it, so the two must be changed
// together. The same goes for the sensor and mainscan types below.
const MOP_ArgType F_ArgHex16 = {"hexadecimal", F_ConvertHex16, 0, nullptr, MOP_CONV_RANGE, "Valid range is 0 to FFFF",
                                0, nullptr};
const MOP_ArgType F_ArgSensor = {"unsigned integer", F_ConvertSensor, 0, nullptr, MOP_CONV_RANGE,
                                 "Valid range is 0 to 31", 0, nullptr};
const MOP_ArgType F_ArgMainscan = {"unsigned integer", F_ConvertMainscan, 0, nullptr, MOP_CONV_RANGE,
                                   "Valid range is 1 to 1048576", 0, nullptr};
// The number beside each word is what F_LatchSetup receives and passes on as the edge.
const MOP_Keyword F_Edges[] = {
    {"rise", "Rising edge", LCA_EDGE_RISING},
    {"fall", "Falling edge", LCA_EDGE_FALLING},
};
const MOP_ArgType F_ArgEdge = {"rise_fall", nullptr, MOP_KEYWORD_COUNT(F_Edges), F_Edges, 0, nullptr, 0, nullptr};

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 F = MOP_ACCESS_FIELD;
// Combined with the level number in a row, as in 4 | OPT, to mark an argument that may be left
// out.
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;

// Rows form a tree through their level number: a row belongs to the nearest row above it with a
// level one lower, so moving a row can change its parent. A row with a null handler only leads to
// deeper ones. The first field of an argument row is also the key used by F_Arg and
// MOP_ArgPresent, so renaming it means changing the handler too. For example, "latch 3 enable"
// passes through latch, number and enable|disable to reach F_LatchEnable.
const MOP_CmdRecord F_Cmds[] = {
    {"lca", F_LcaStatus, nullptr, "Display the Xilinx (LCA) status", 1, E},
    {"irq", F_LcaIrq, nullptr, "Display the registered LCA interrupt callbacks", 2, E},
    {"reset", F_LcaIrqReset, nullptr, "Reset the LCA interrupt counters", 3, E},
    {"load", F_LcaLoad, nullptr, "Program the LCA", 2, D},
    {"fwdbg", F_LcaFwdbg, nullptr, "Display the firmware debug register", 2, D},
    {"value", F_LcaFwdbg, &F_ArgHex16, "New register value (hex)", 3, D},
    {"trace", nullptr, nullptr, "Datapath register trace", 2, D},
    {"enable|disable", F_LcaTrace, &MOP_ArgTypeEnableDisable, "Enable or disable the trace", 3, D},
    {"dump", F_LcaTraceDump, nullptr, "Display the trace", 3, D},
    {"bstrace", nullptr, nullptr, "Blank skipping trace", 2, D},
    {"enable|disable", F_LcaBsTrace, &MOP_ArgTypeEnableDisable, "Enable or disable the trace", 3, D},
    {"dump", F_LcaBsTraceDump, nullptr, "Display the traces", 3, D},
    {"spddump", F_LcaSpdDump, nullptr, "Display the SDRAM serial presence detect EEPROM", 2, D},

    {"tsp", F_Tsp, nullptr, "Display the TSP status", 1, E},
    {"channel", F_Tsp, &MOP_ArgTypeUnsigned, "TSP processor (0 or 1)", 2, E},
    {"enable|disable", F_TspEnable, &MOP_ArgTypeEnableDisable, "Enable or disable the processor", 3, E},
    {"clear", F_TspClear, nullptr, "Clear the packet error flags", 3, E},
    {"scanlines", nullptr, nullptr, "Set the number of TSP scanlines", 2, E},
    {"number", F_TspScanlines, &MOP_ArgTypeUnsigned, "Number of scanlines", 3, E},
    {"start", F_TspStart, nullptr, "Start a TSP plot", 2, E},
    {"pesel", nullptr, nullptr, "Set the PE_Sel line", 2, E},
    {"enable|disable", F_TspPeSel, &MOP_ArgTypeEnableDisable, "Enable or disable PE_Sel", 3, E},
    {"test", F_TspTest, nullptr, "Run a TSP test plot", 2, E},
    {"subscan", nullptr, &MOP_ArgTypeUnsigned, "Number of scanlines", 3, E},
    {"tsps", nullptr, &MOP_ArgTypeUnsigned, "Processor mask (bit 0 TSP 0, bit 1 TSP 1)", 4, E},
    {"mainscan", F_TspTest, &F_ArgMainscan, "Mainscan length in pixels", 5, E},

    {"latch", F_Latch, nullptr, "Display the position latches", 1, E},
    {"number", F_Latch, &MOP_ArgTypeUnsigned, "Latch number (0 to 15)", 2, E},
    {"enable|disable", F_LatchEnable, &MOP_ArgTypeEnableDisable, "Enable or disable the latch", 3, E},
    {"setup", nullptr, nullptr, "Set up the latch", 3, E},
    {"sensor", nullptr, &F_ArgSensor, "Sensor number (0 to 31)", 4, E},
    {"rise|fall", F_LatchSetup, &F_ArgEdge, "Edge that fires the latch", 5, E},

    {"list", nullptr, nullptr, "Display lists", 1, F},
    {"ovwr", F_OvwrUnsupported, nullptr, "List the overwriting patterns", 2, E},

    {"ovwr", F_OvwrUnsupported, nullptr, "Overwriting pattern commands", 1, E},
    {"list", F_OvwrUnsupported, nullptr, "List the overwriting patterns", 2, E},
    {"load", nullptr, nullptr, "Load an overwriting pattern", 2, E},
    {"pattern", F_OvwrUnsupported, &MOP_ArgTypeUnsigned, "Pattern number", 3, E},
    {"verify", F_OvwrUnsupported, nullptr, "Verify the loaded overwriting pattern", 2, E},
    {"dump", nullptr, nullptr, "Display an overwriting pattern", 2, E},
    {"pattern", F_OvwrUnsupported, &MOP_ArgTypeUnsigned, "Pattern number", 3, E},
    {"enable|disable", F_OvwrUnsupported, &MOP_ArgTypeEnableDisable, "Overwriting pattern mode", 2, E},
    {"mask", nullptr, nullptr, "Overwriting mask registers", 2, E},
    {"start", F_OvwrMask, nullptr, "Mask start register", 3, E},
    {"value", F_OvwrMask, &F_ArgHex16, "New register value (hex)", 4, E},
    {"end", F_OvwrMask, nullptr, "Mask end register", 3, E},
    {"value", F_OvwrMask, &F_ArgHex16, "New register value (hex)", 4, E},
    {"loc", F_OvwrMask, nullptr, "Mask location register", 3, E},
    {"value", F_OvwrMask, &F_ArgHex16, "New register value (hex)", 4, E},

    {"scanline", nullptr, nullptr, "Scanline memory access", 1, D},
    {"read", nullptr, nullptr, "Read scanline memory", 2, D},
    {"scanlinenum", F_ScanlineRead, &MOP_ArgTypeUnsigned, "Scanline number", 3, D},
    {"offset", F_ScanlineRead, &MOP_ArgTypeUnsigned, "Word offset (default 0)", 4 | OPT, D},
    {"numwords", F_ScanlineRead, &MOP_ArgTypeUnsigned, "Number of words (default 16)", 5 | OPT, D},
    {"write", nullptr, nullptr, "Write one word of scanline memory", 2, D},
    {"scanlinenum", nullptr, &MOP_ArgTypeUnsigned, "Scanline number", 3, D},
    {"offset", nullptr, &MOP_ArgTypeUnsigned, "Word offset", 4, D},
    {"data", F_ScanlineWrite, &F_ArgHex16, "Data word (hex)", 5, D},
};
// Fails the build when a row is added or removed without updating the count.
static_assert(sizeof F_Cmds / sizeof F_Cmds[0] == 58, "the FPGA command block");

}  // namespace

// Called from LCA_Initialize.
void LCAMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

namespace {

const char* F_YesNo(u8 on) { return on != 0 ? "Yes" : "No"; }

// The value starts at 0, so the result is defined even if the lookup leaves it untouched. Where 0
// and absent must differ, handlers ask MOP_ArgPresent first.
u32 F_Arg(const char* name) {
    u32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

// A conversion failure is passed on unchanged, and only a converted value is compared with the
// limits, both of which are allowed. Hex 10000 converts well but lies above FFFF, so it yields
// MOP_CONV_RANGE.
u16 F_ConvertRange(const char* token, u32* value, u32 low, u32 high, MOP_ConvertFn convert) {
    const u16 result = convert(token, value);
    if (result != MOP_CONV_OK) return result;
    return *value < low || *value > high ? MOP_CONV_RANGE : MOP_CONV_OK;
}

u16 F_ConvertHex16(const char* token, u32* value) { return F_ConvertRange(token, value, 0, 0xFFFFu, MOP_ConvertHex); }
u16 F_ConvertSensor(const char* token, u32* value) {
    return F_ConvertRange(token, value, 0, LCA_LATCH_SENSOR_MAX, MOP_ConvertUnsigned);
}
// The scanline length code ((mainscan + 15) / 16 - 1) must fit its 16 bits.
u16 F_ConvertMainscan(const char* token, u32* value) {
    // At the upper limit the code is (1048576 + 15) / 16 - 1 = 65535, the largest 16-bit value; at
    // 1 it is 0. A mainscan of 0 would go below zero, hence the lower limit.
    return F_ConvertRange(token, value, 1, 1048576u, MOP_ConvertUnsigned);
}

// ---- lca ----------------------------------------------------------------------------------

int F_LcaStatus(MON_CmdContext context) {
    u16 major = 0;
    u16 minor = 0;
    LCA_VersionGet(&major, &minor);
    MON_CmdPrintf(context, 0, "\nLCAZUL Xilinx Status:\n");
    MON_CmdPrintf(context, 0, "=====================\n");
    MON_CmdPrintf(context, 0, "LCA Configured\n");
    // The minor number is padded to two digits, so version 2 with minor 7 prints as 2.07.
    MON_CmdPrintf(context, 0, "LCA Version %i.%02i\n", static_cast<s32>(major), static_cast<s32>(minor));
    return MON_CmdEnd(context, 0);
}

int F_LcaIrq(MON_CmdContext context) {
    u16 made = 0;
    u16 refused = 0;
    LCAIRQ_CountersGet(&made, &refused);
    MON_CmdPrintf(context, 0, "\nRegistered LCA CallBack Functions:\n");
    MON_CmdPrintf(context, 0, "==================================\n");
    MON_CmdPrintf(context, 0, "%02i registration(s) successful.\n", static_cast<s32>(made));
    MON_CmdPrintf(context, 0, "%02i registration(s) failed.\n", static_cast<s32>(refused));
    MON_CmdPrintf(context, 0, "\nPri Mask  Ena     Count  Description\n");
    MON_CmdPrintf(context, 0, "=======================================\n");
    // Read once before the loop, so all rows are judged against the same enable mask.
    const u16 enabled = LCAIRQ_EnableMaskGet();
    for (u16 n = 0; n < LCAIRQ_SLOT_COUNT; ++n) {
        // A copy of the slot, so that the row is printed from one set of values.
        LCAIRQ_Slot slot;
        LCAIRQ_SlotGet(n, &slot);
        // Unused slots are left out; the number printed is the slot's own index, which is also its
        // priority, as the dispatcher searches upwards from 0.
        if (slot.callback == nullptr) continue;
        // A slot with several bits shows "on" as soon as one of them is enabled.
        MON_CmdPrintf(context, 0, "%02i  %04X  %s  %8lu  %s\n", static_cast<s32>(n), static_cast<u32>(slot.mask),
                      (enabled & slot.mask) != 0 ? " on" : "off", slot.count, slot.name);
    }
    return MON_CmdEnd(context, 0);
}

int F_LcaIrqReset(MON_CmdContext context) {
    // Clears the per-slot counts only; the totals of successful and failed registrations stay.
    LCAIRQ_CountsReset();
    MON_CmdPrintf(context, 0, "\nAll LCA IRQ counters reset to 0.\n");
    return MON_CmdEnd(context, 0);
}

// Prints a notice and leaves the registers alone.
int F_LcaLoad(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "\r\nProgramming the LCA does not work under MS Simulation.\r\n");
    return MON_CmdEnd(context, 0);
}

// Serves both the plain command and the one with a value: without a value it only reads the
// register.
int F_LcaFwdbg(MON_CmdContext context) {
    volatile u16* debug = LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG);
    if (MOP_ArgPresent("value")) {
        // Asked only when there is something to write, so reading stays possible during a plot. On
        // refusal the handler leaves before the write.
        if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
        LCA_RegWrite16(debug, static_cast<u16>(F_Arg("value")));
    }
    // Read back from the register, not echoed from the argument. LCAIRQ_Lisr writes the same
    // register at each interrupt and clears its upper byte when it serves a slot, so the value
    // shown may differ from the one entered.
    MON_CmdPrintf(context, 0, "Firmware Debug Register:  %04XH\n", static_cast<u32>(LCA_RegRead16(debug)));
    return MON_CmdEnd(context, 0);
}

int F_LcaTrace(MON_CmdContext context) {
    // The pair of words is one argument, found under its joint name; any non-zero value counts as
    // on.
    const u8 on = F_Arg("enable|disable") != 0 ? 1 : 0;
    LCA_DatapathTraceEnable(on);
    MON_CmdPrintf(context, 0, "Datapath tracing is now %sabled\n", on != 0 ? "en" : "dis");
    return MON_CmdEnd(context, 0);
}

int F_LcaTraceDump(MON_CmdContext context) {
    // Taken once, so the number of rows printed matches the count announced even if the trace
    // grows meanwhile.
    const u32 count = LCA_DatapathTraceCount();
    MON_CmdPrintf(context, 0, "Datapath register trace: %lu entries\n", count);
    // An empty trace prints its zero count without column headings.
    if (count != 0) {
        MON_CmdPrintf(context, 0, "SwthCnt MaskLoc MaskSSS SScanSt FBufRdyT BufRdyT GrowLim Time(us)\n");
        MON_CmdPrintf(context, 0, "======= ======= ======= ======= ======== ======= ======= =========\n");
    }
    for (u32 i = 0; i < count; ++i) {
        const LCA_DatapathTraceEntry* e = LCA_DatapathTraceEntryGet(i);
        MON_CmdPrintf(context, 0, "  %.4lX    %.4lX    %.4lX    %.4lX     %.4lX    %.4lX    %.4lX  %lu\n", e->swath_count,
                      e->mask_location, e->mask_start, e->subscan_start, e->full_buffer_ready_time,
                      e->buffer_ready_time, e->grow_limit, e->time_us);
    }
    return MON_CmdEnd(context, 0);
}

int F_LcaBsTrace(MON_CmdContext context) {
    const u8 on = F_Arg("enable|disable") != 0 ? 1 : 0;
    LCA_BlankSkipTraceEnable(on);
    MON_CmdPrintf(context, 0, "Blank Skipping tracing is now %sabled\n", on != 0 ? "en" : "dis");
    return MON_CmdEnd(context, 0);
}

// Prints two separate traces one after the other, each with its own count and headings, since they
// hold different fields.
int F_LcaBsTraceDump(MON_CmdContext context) {
    const u32 count = LCA_BlankSkipTraceCount();
    MON_CmdPrintf(context, 0, "Blank skipping trace: %lu entries\n", count);
    if (count != 0) {
        MON_CmdPrintf(context, 0, "SwthCnt SScanSt InputPtr GrowLim ZeroCnt SwthInst Time(us)\n");
        MON_CmdPrintf(context, 0, "======= ======= ======== ======= ======= ======== ========\n");
    }
    for (u32 i = 0; i < count; ++i) {
        const LCA_BlankSkipTraceEntry* e = LCA_BlankSkipTraceEntryGet(i);
        MON_CmdPrintf(context, 0, "  %.4lX    %.4lX     %.4lX    %.4lX    %.4lX     %.4lu  %lu\n", e->swath_count,
                      e->subscan_start, e->input_pointer, e->grow_limit, e->zero_count, e->swath_instance,
                      e->time_us);
    }
    // Counted on its own: the latch trace may have entries while the first one is empty, and the
    // reverse.
    const u32 latches = LCA_BlankSkipLatchTraceCount();
    MON_CmdPrintf(context, 0, "Blank skipping latch trace: %lu entries\n", latches);
    if (latches != 0) {
        MON_CmdPrintf(context, 0, "SwthCnt SScanSt GrowLim Time(us)\n");
        MON_CmdPrintf(context, 0, "======= ======= ======= ========\n");
    }
    for (u32 i = 0; i < latches; ++i) {
        const LCA_BlankSkipLatchTraceEntry* e = LCA_BlankSkipLatchTraceEntryGet(i);
        MON_CmdPrintf(context, 0, "  %.4lX    %.4lX     %.4lX   %lu\n", e->swath_count, e->subscan_start,
                      e->grow_limit, e->time_us);
    }
    return MON_CmdEnd(context, 0);
}

int F_LcaSpdDump(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Addr Value\n");
    MON_CmdPrintf(context, 0, "---- -----\n");
    // Covers addresses 0 to 127. A failed read prints its error in place of the value and the dump
    // goes on with the next address.
    for (u32 address = 0; address < 128; ++address) {
        u8 value = 0;
        const u16 status = LCA_SpdByteRead(static_cast<u8>(address), &value);
        if (status == 0)
            MON_CmdPrintf(context, 0, " %3u  %.2X\n", address, static_cast<u32>(value));
        else
            MON_CmdPrintf(context, 0, " %3u  Error %u - couldn't read eeprom\n", address, static_cast<u32>(status));
        // Sleeps one tick after each byte, so the long dump gives way to other tasks.
        NU_Sleep(1);
    }
    return MON_CmdEnd(context, 0);
}

// ---- tsp ------------------------------------------------------------------------------------

int F_Tsp(MON_CmdContext context) {
    u16 first = 0;
    // Without a channel the rows run from processor 0 to the last one.
    u16 last = TSP_PROCESSOR_COUNT - 1;
    if (MOP_ArgPresent("channel")) {
        const u32 channel = F_Arg("channel");
        // Numbers above 16 bits become FFFF instead of being cut: 65536 cut to 16 bits would be 0
        // and would select processor 0.
        first = last = channel > 0xFFFFu ? 0xFFFFu : static_cast<u16>(channel);
        u8 on;
        // Called for its status alone, to reject a channel that does not exist before anything is
        // printed; the flag it returns is not used.
        const u16 status = TSP_ProcessorEnableGet(first, &on);
        if (status != 0) return MON_CmdEnd(context, status);
    }
    u16 major = 0;
    u16 minor = 0;
    u32 scanlines = 0;
    u32 current = 0;
    u8 pesel = 0;
    // These values belong to the whole unit, so they are printed once above the table whichever
    // channel was asked for.
    TSP_VersionGet(&major, &minor);
    TSP_ScanlinesGet(&scanlines);
    TSP_CurrentScanlineGet(&current);
    TSP_PeSelGet(&pesel);
    MON_CmdPrintf(context, 0, "\n  Version:           %u.%u", static_cast<u32>(major), static_cast<u32>(minor));
    MON_CmdPrintf(context, 0, "\n  Max Scanlines:     %lu", scanlines);
    MON_CmdPrintf(context, 0, "\n  Current Scanlines: %lu", current);
    MON_CmdPrintf(context, 0, "\n  PE_Sel:            %s", pesel != 0 ? "Enabled" : "Disabled");
    MON_CmdPrintf(context, 0, "\n      TSP        TSP       Pckt-Errors?");
    MON_CmdPrintf(context, 0, "\n    Enabled ?  Detected ?  Long  Short\n");
    MON_CmdPrintf(context, 0, "    =========  ==========  ===== =====\n");
    // Both bounds are inclusive, which lets a single channel run the body once with first equal to
    // last.
    for (u16 p = first; p <= last; ++p) {
        u8 enabled = 0;
        u8 detected = 0;
        u16 errors = 0;
        TSP_ProcessorEnableGet(p, &enabled);
        // Detection is asked for apart from the enable flag, so a processor that is enabled but
        // not found shows up as "Yes" beside "NO!".
        TSP_ProcessorDetect(p, &detected);
        TSP_ProcessorErrorFlagGet(p, &errors);
        // Long and short packet errors are separate bits of one flag word, tested one by one.
        MON_CmdPrintf(context, 0, " %2d:  %-3.3s        %-3.3s       %-3.3s    %-3.3s\n", static_cast<s32>(p),
                      F_YesNo(enabled), detected != 0 ? "Yes" : "NO!", F_YesNo((errors & LCA_TSP_ST_LONG) != 0),
                      F_YesNo((errors & LCA_TSP_ST_SHORT) != 0));
    }
    return MON_CmdEnd(context, 0);
}

// Same limit as in F_Tsp: an oversized number turns into FFFF instead of wrapping onto a real
// processor.
u16 F_Channel() {
    const u32 channel = F_Arg("channel");
    return channel > 0xFFFFu ? 0xFFFFu : static_cast<u16>(channel);
}

// The screening processors carry a plot's data: a line that switches,
// starts or sets them up is refused while a plot holds the data path.
int F_TspEnable(MON_CmdContext context) {
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    // The status of the call goes to MON_CmdEnd, which is how a bad channel reaches the operator.
    return MON_CmdEnd(context, TSP_ProcessorEnableSet(F_Channel(), F_Arg("enable|disable") != 0 ? 1 : 0));
}

// The flags are the running plot's to read at its end.
int F_TspClear(MON_CmdContext context) {
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    return MON_CmdEnd(context, TSP_ProcessorErrorFlagClear(F_Channel()));
}

int F_TspScanlines(MON_CmdContext context) {
    // Refused while a plot holds the data path, because the running plot depends on the count
    // already set.
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    return MON_CmdEnd(context, TSP_ScanlinesSet(F_Arg("number")));
}

int F_TspStart(MON_CmdContext context) {
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    const u16 status = TSP_PlotStart();
    // Prints the code as well as ending the command with it, so the failure is visible in the
    // command's own output.
    if (status != 0) MON_CmdPrintf(context, 0, "\nCommand FAILED! Error Code %.4u\n", static_cast<u32>(status));
    return MON_CmdEnd(context, status);
}

int F_TspPeSel(MON_CmdContext context) {
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    TSP_PeSelSet(F_Arg("enable|disable") != 0 ? 1 : 0);
    return MON_CmdEnd(context, 0);
}

// Completes a line that the caller has begun without a newline, such as "Enabling TSP Processor 0:
// ".
void F_OkOrFailed(MON_CmdContext context, u16 status) {
    if (status == 0)
        MON_CmdPrintf(context, 0, " OK\n");
    else
        MON_CmdPrintf(context, 0, " FAILED: %.4u\n", static_cast<u32>(status));
}

// Runs a whole test plot by hand: length, scanline count and processors first, then the control
// registers are cleared, the plot reset is cycled, the plot command bits are set and the plot is
// started. The sequence is built step by step, so the start has to stay last.
int F_TspTest(MON_CmdContext context) {
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    // mainscan is the last argument in the table and cannot be reached without subscan and tsps,
    // so testing it covers all three. A plain "tsp test" runs with the values kept in LCA_TspTest
    // from before.
    if (MOP_ArgPresent("mainscan")) {
        LCA_TspTest.scanlines = F_Arg("subscan");
        LCA_TspTest.processor_mask = F_Arg("tsps");
        LCA_TspTest.mainscan = F_Arg("mainscan");
    }
    MON_CmdPrintf(context, 0, "Initializing Mainscan length to %lu\n", LCA_TspTest.mainscan);
    LCA_ScanlineLengthSet(LCA_TspTest.mainscan);

    MON_CmdPrintf(context, 0, "Setting TSP scanlines to %lu: ", LCA_TspTest.scanlines);
    // The result is printed but does not end the test; the following steps run either way.
    F_OkOrFailed(context, TSP_ScanlinesSet(LCA_TspTest.scanlines));

    static const char* const enabling[TSP_PROCESSOR_COUNT] = {"Enabling TSP Processor 0: ",
                                                              "Enabling TSP Processor 1: "};
    static const char* const disabling[TSP_PROCESSOR_COUNT] = {"DISabling TSP Processor 0: ",
                                                               "DISabling TSP Processor 1: "};
    for (u16 p = 0; p < TSP_PROCESSOR_COUNT; ++p) {
        // Bit p of the mask belongs to processor p: a mask of 2 gives 0 for processor 0, which is
        // disabled, and 1 for processor 1, which is enabled.
        const u8 on = (LCA_TspTest.processor_mask >> p) & 1u;
        MON_CmdPrintf(context, 0, "%s", on != 0 ? enabling[p] : disabling[p]);
        F_OkOrFailed(context, TSP_ProcessorEnableSet(p, on));
    }

    MON_CmdPrintf(context, 0, "Resetting DPC Control Register\n");
    // Both control registers are written whole, so modes left over from earlier work, overwriting
    // mode among them, are dropped. In the options register only bit 0 is cleared.
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL), 0);
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL), 0);
    LCA_Reg16Modify(LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0001u, 0);

    MON_CmdPrintf(context, 0, "Resetting DPC OCCT Register (Plot Reset)\n");
    // Clears the reset bit and then sets it in a second write, so the line makes a change of level
    // even if it was already set.
    LCA_Reg16Modify(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL, LCA_OCCT_PLOT_RESET, 0);
    LCA_Reg16Modify(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL, 0, LCA_OCCT_PLOT_RESET);
    // Gives the reset two ticks before the plot command bits are written.
    NU_Sleep(2);

    MON_CmdPrintf(context, 0, "Plot command Setting IMAGE, RUNE, RUNF\n");
    // Adds the command bits and leaves the others, the clock divisor field included, as they are.
    LCA_Reg16Modify(LCA_BLOCK_DPC, LCA_DPC_CONTROL, 0, LCA_DPC_PLOT_COMMAND);

    MON_CmdPrintf(context, 0, "Starting TSP Plot: ");
    TSP_PlotStart();
    MON_CmdPrintf(context, 0, " OK\n");
    return MON_CmdEnd(context, 0);
}

// ---- latch ------------------------------------------------------------------------------------

u16 F_LatchNumber() {
    const u32 latch = F_Arg("number");
    return latch > 0xFFFFu ? 0xFFFFu : static_cast<u16>(latch);
}

int F_Latch(MON_CmdContext context) {
    u16 first = 0;
    u16 last = LCA_LATCH_COUNT - 1;
    if (MOP_ArgPresent("number")) {
        first = last = F_LatchNumber();
        // Checked here because the getters in the loop have their return values ignored; a bad
        // number would otherwise print a row of zeros.
        if (first >= LCA_LATCH_COUNT) return MON_CmdEnd(context, LCA_ERR_INVALID_LATCH);
    }
    MON_CmdPrintf(context, 0, "\n     Sensor#   Edge  Enabled  Notify  Drum Pos  Car Pos\n");
    MON_CmdPrintf(context, 0, "     ========  ====  =======  ======  ========  ========\n");
    for (u16 latch = first; latch <= last; ++latch) {
        // Set to zero for each row, so no value can carry over from the latch before.
        u16 sensor = 0;
        u8 edge = 0;
        u8 enabled = 0;
        u8 triggered = 0;
        u16 drum = 0;
        u32 carriage = 0;
        LCA_LatchSensorGet(latch, &sensor);
        LCA_LatchEdgeGet(latch, &edge);
        LCA_LatchEnableGet(latch, &enabled);
        // Shown under "Notify". It is normally brief for an armed latch, since LCA_LatchInterrupt
        // clears the flag when it handles the firing.
        LCA_LatchTriggeredGet(latch, &triggered);
        LCA_LatchPositionsGet(latch, &drum, &carriage);
        MON_CmdPrintf(context, 0, " %2d: %8u  %-4.4s  %-7.7s  %-6.6s  %8lu  %8lu\n", static_cast<s32>(latch),
                      static_cast<u32>(sensor), edge != 0 ? "Rise" : "Fall", F_YesNo(enabled), F_YesNo(triggered),
                      static_cast<u32>(drum), carriage);
    }
    return MON_CmdEnd(context, 0);
}

// The latches are the engine's (the plate's length and its load), the
// plot's and a started group's: changed while none of them holds its own.
bool F_LatchHeld(MON_CmdContext context) {
    // Any one of the three holders is enough to refuse. Reading the latches with F_Latch does not
    // ask.
    return PRD_HolderLineRefused(context, PRD_HOLD_PLATE | PRD_HOLD_PATTERN | PRD_HOLD_IMAGE_TASK);
}

int F_LatchEnable(MON_CmdContext context) {
    if (F_LatchHeld(context)) return 0;
    // Changes the enable bit only, so a callback registered by another subsystem remains in place.
    return MON_CmdEnd(context, LCA_LatchEnable(F_LatchNumber(), F_Arg("enable|disable") != 0 ? 1 : 0));
}

int F_LatchSetup(MON_CmdContext context) {
    if (F_LatchHeld(context)) return 0;
    // Arms the latch at once and without a callback, replacing one that was registered before.
    // When it fires, the interrupt routine clears the trigger and disarms it, so the operator sees
    // the captured positions and "No" under Enabled.
    return MON_CmdEnd(context, LCA_LatchSetup(F_LatchNumber(), static_cast<u16>(F_Arg("sensor")),
                                              static_cast<u8>(F_Arg("rise|fall")), 1, nullptr));
}

// ---- ovwr ---------------------------------------------------------------------------------------

int F_OvwrUnsupported(MON_CmdContext context) {
    // All the pattern commands end here, except the mask registers, which F_OvwrMask handles.
    MON_CmdErrorPrint(context, "Overwriting patterns are not supported in Win32 builds.");
    return MON_CmdEnd(context, 0);
}

int F_OvwrMask(MON_CmdContext context) {
    // The location register is the default; "start" or "end" on the line selects another. Offset
    // and message are chosen together so that the text names the register used.
    u32 offset = LCA_DP_OVWR_MASK_LOC;
    const char* format = "OVWR Mask Location register set to %.4X\n";
    if (MOP_ArgPresent("start")) {
        offset = LCA_DP_OVWR_MASK_START;
        format = "OVWR Mask Start register set to %.4X\n";
    } else if (MOP_ArgPresent("end")) {
        offset = LCA_DP_OVWR_MASK_END;
        format = "OVWR Mask End register set to %.4X\n";
    }
    volatile u16* reg = LCA_Reg16(LCA_BLOCK_DATAPATH, offset);
    // Without a value the register is only read, and no holder is asked.
    if (MOP_ArgPresent("value")) {
        if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
        LCA_RegWrite16(reg, static_cast<u16>(F_Arg("value")));
    }
    // Reads the register again, so a write is confirmed by what the register holds.
    MON_CmdPrintf(context, 0, format, static_cast<u32>(LCA_RegRead16(reg)));
    return MON_CmdEnd(context, 0);
}

// ---- scanline ---------------------------------------------------------------------------------------

constexpr u16 F_DIAG_SDRAM_ACCESS = 5;
// Used when numwords is left out; an explicit 0 reads no words and prints an empty line.
constexpr u32 F_DEFAULT_WORDS = 16;

// Scanline memory is reached through the data path's diagnostic mode, which
// a plot's data would then not pass.
int F_ScanlineRead(MON_CmdContext context) {
    // Asked even for a read, because reaching the memory means switching the data path to
    // diagnostic mode.
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    const u32 scanline = F_Arg("scanlinenum");
    // Presence is tested for both optional arguments, so a 0 typed by the operator is told apart
    // from one left out.
    const u32 offset = MOP_ArgPresent("offset") ? F_Arg("offset") : 0;
    const u32 words = MOP_ArgPresent("numwords") ? F_Arg("numwords") : F_DEFAULT_WORDS;
    // Must come before the first word is read, as the memory is reached through this mode.
    LCA_DatapathDiagSet(F_DIAG_SDRAM_ACCESS, 1);
    // Checks for a stop request before every word, so that a very large count can be broken off.
    for (u32 w = 0; w < words && !MON_CmdStopped(context); ++w) {
        u16 data = 0;
        // The start offset and the running index are passed separately; the index begins at 0 for
        // each command.
        LCA_ScanlineWordRead(scanline, offset, w, &data);
        MON_CmdPrintf(context, 0, "%.4X ", static_cast<u32>(data));
    }
    MON_CmdPrintf(context, 0, "\n");
    return MON_CmdEnd(context, 0);
}

int F_ScanlineWrite(MON_CmdContext context) {
    if (PRD_HolderLineRefused(context, PRD_HOLD_PATTERN)) return 0;
    LCA_DatapathDiagSet(F_DIAG_SDRAM_ACCESS, 1);
    // Writes a single word, so the index after the offset is fixed at 0. The data argument was
    // limited to FFFF by its converter, and the cast loses nothing.
    LCA_ScanlineWordWrite(F_Arg("scanlinenum"), F_Arg("offset"), 0, static_cast<u16>(F_Arg("data")));
    return MON_CmdEnd(context, 0);
}

}  // namespace
