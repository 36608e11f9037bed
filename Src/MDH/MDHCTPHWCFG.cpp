// The hwconfig command: lists the media handler's hardware variant bits and
// sets or clears each of them in the persisted HardwareConfig word.
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

namespace {

// Lets an operator read and change single bits of MDHCTP_Mh.hardware_config from the monitor. One
// row table gives each bit its keyword, mask, label and availability test; the bare command walks
// it twice, first for the commands and then for the current states, skipping rows whose test says
// no. The command tree refers to the same rows by index, so a templated handler knows its bit at
// compile time and either prints it or stores the changed word through
// MDHCTPUTIL_HardwareConfigSet.
struct Bit {
    const char* keyword;
    u32 bit;
    const char* label;
};
// Listing order; the availability test (null: always) is asked before each line.
struct Row {
    Bit bit;
    MOP_AvailabilityFn available;
};
// The HW entries of the command tree address these rows by position. A row inserted in the middle
// shifts the index of those after it, while one added at the end leaves them alone.
const Row K_Rows[] = {
    {{"betahardware", 0x1, "Beta Hardware"}, nullptr},
    {{"pfbar", 0x2000, "Pcup-Funnel Bar"}, nullptr},
    {{"twopositionloading", 0x4000, "Two-position Loading"}, nullptr},
    {{"threepositionloading", 0x8000, "Three-position Loading"}, nullptr},
    {{"newplatedeflector", 0x40000, "New Plate Deflector"}, nullptr},
    {{"platewidthsensor", 0x4, "Plate Width Sensor"}, MDHCTPMOP_McuFeedAvailable},
    {{"newplatewidthmeasure", 0x10000, "New Plate Width Measure Location"}, MDHCTPMOP_McuFeedAvailable},
    {{"newfloat", 0x8, "New Float"}, MDHCTPMOP_McuFeedAvailable},
    {{"zstagecycle", 0x10, "ZStage Cycle"}, nullptr},
    {{"platedetectsensor", 0x400, "Plate Detect Sensor"}, MDHCTPMOP_McuAvailable},
    {{"mcuflushplateloading", 0x40, "MCU Flush Plate Loading"}, MDHCTPMOP_McuAvailable},
    {{"platestackmeasure", 0x80, "Plate Stack Measure"}, MDHCTPMOP_McuAvailable},
    {{"newslipsheetmirror", 0x20000, "New Slipsheet Mirror"}, MDHCTPMOP_McuAvailable},
    {{"drumvacdumpvalve", 0x100, "Drum Vac Dump Valve"}, nullptr},
    {{"newejector", 0x200, "New Ejector"}, MDHCTPMOP_AutoloaderAvailable},
    {{"tepushregistration", 0x800, "TE Push Registration"}, MDHCTPMOP_AutoloaderAvailable},
    {{"backroll", 0x1000, "Back Roll"}, nullptr},
};

// The test needs a word to write to, but only its return value counts here.
bool Offered(const Row& r) {
    UNSIGNED word = 0;
    return r.available == nullptr || r.available(&word) != 0;
}

int MDHCTPMOP_HardwareConfigLinePrint(MON_CmdContext c, u32 bit, const char* label) {
    MON_CmdPrintf(c, 2, "%-35s  %s\n", label, (MDHCTP_Mh.hardware_config & bit) != 0 ? "Enabled" : "Disabled");
    return 0;
}

int F_Listing(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "Media Handling Hardware Configuration\n");
    MON_CmdPrintf(c, 2, "-------------------------------------\n");
    // No command carries the funnel bar under another word than pfbar: the
    // listing names only the words that exist.
    for (const Row& r : K_Rows)
        if (Offered(r)) MON_CmdPrintf(c, 2, "hwconfig %-22senable|disable\n", r.bit.keyword);
    VBS_Printf(MDH_VBS_DEBUG, "\nHardware Config: %ld\n", static_cast<long>(MDHCTP_Mh.hardware_config));
    MON_CmdPrintf(c, 2, "\nCurrent Hardware Configuration\n");
    MON_CmdPrintf(c, 2, "------------------------------\n");
    for (const Row& r : K_Rows)
        if (Offered(r)) MDHCTPMOP_HardwareConfigLinePrint(c, r.bit.bit, r.bit.label);
    return MON_CmdEnd(c, 0);
}

// Each instance is a plain function that fits the handler slot of the command table and needs no
// argument to learn its bit. Without the enable or disable argument it only prints the state; with
// it, one bit of the word changes.
template <u32 Index>
int F_Bit(MON_CmdContext c) {
    const Bit& b = K_Rows[Index].bit;
    if (!MOP_ArgPresent("enable|disable")) {
        MDHCTPMOP_HardwareConfigLinePrint(c, b.bit, b.label);
        return MON_CmdEnd(c, 0);
    }
    // The word is the running one: the load, the unload and the feed read
    // it at each step, so it changes while no holder has the plate.
    if (PRD_HolderLineRefused(c, PRD_HOLD_PLATE)) return 0;
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // Only this bit moves: from 0x2100, disabling pfbar (0x2000) gives 0x100, and enabling
    // tepushregistration (0x800) gives 0x2900.
    const u32 word = enable != 0 ? (MDHCTP_Mh.hardware_config | b.bit) : (MDHCTP_Mh.hardware_config & ~b.bit);
    const u16 status = MDHCTPUTIL_HardwareConfigSet(word);
    // This is the drum vac dump valve bit; the notice comes for enable and disable alike.
    if (b.bit == 0x100)
        MON_CmdPrintf(c, 2, "*** The machine must be reset for the hardware config changes to take effect ***\n");
    return MON_CmdEnd(c, status);
}

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
constexpr u8 H2 = MOP_LEVEL_TWO_HELP;
const MOP_ArgType* const ED = &MDHCTPMOP_ArgEnableDisable;

// A bit takes two records, the keyword at level 2 and its optional argument at level 3. Both run
// the same handler and share one availability test, so they are offered or withheld together.
#define HW(I, HELP)                                                                              \
    {K_Rows[I].bit.keyword, F_Bit<I>, nullptr, HELP, 2, E, K_Rows[I].available},                 \
        {"enable|disable", F_Bit<I>, ED, "<enable|disable>", 3 | O, E, K_Rows[I].available}

// This order is independent of the listing's, as each entry picks its row by index: HW(9, ...) is
// platedetectsensor, the tenth row.
const MOP_CmdRecord F_HwTree[] = {
    {"hwconfig", F_Listing, nullptr, "\0Hardware config", 1 | H2, F},
    HW(0, "Beta hardware status"),
    HW(9, "Plate detect sensor status"),
    HW(5, "Plate width sensor status"),
    HW(7, "New float status"),
    HW(8, "ZStage cycle status"),
    HW(10, "MCU flush plate loading status"),
    HW(11, "Plate stack measure status"),
    HW(13, "Drum vac dump valve status"),
    HW(14, "New ejector status"),
    HW(15, "TE push registration status"),
    HW(16, "Back roll status"),
    HW(1, "Picker-funnel bar status"),
    HW(2, "Two-position loading status"),
    HW(3, "Three-position loading status"),
    HW(6, "New plate width measure status"),
    HW(12, "New slipsheet mirror status"),
    HW(4, "New plate deflector mirror status"),
};
#undef HW

}  // namespace

void MDHCTPMOP_HardwareConfigRegister(void) { MOP_CMD_TABLE_REGISTER(F_HwTree); }
