// The plot commands that show and change settings: global shift, scale and
// media offsets, the geometry, ortho, gapless, CRC and edge switches, series
// mode, test-plot polarity and label, seams, the newline window and the VMR
// resolution mode.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/CRG/CRG.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCMOPPRIV.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"
#include "Prd/PRD.h"

// Turns monitor commands into changes of plot settings, or prints the current values when the
// arguments that would change them are absent. Settings kept here in MPCMOP_Set wait for a later
// monitor plot, so their handlers write at any time. Values living in MPC_Image, MPC_Tdp, MPC_Gc
// and MPC_Head are read by a plot as it runs, so their handlers first ask F_PlotReadsRefused and
// leave without writing when it refuses. Input is checked before a field is written, so a rejected
// command keeps the old setting, and the result goes back through MON_CmdEnd.
MPCMOP_Settings MPCMOP_Set;

namespace {

// The number of each keyword is what MPCMOP_Polarity stores in the settings, so it must stay in
// step with the cases of F_PolarityName.
const MOP_Keyword F_Polarities[] = {
    {"low", "Low polarity", 1}, {"high", "High polarity", 2}, {"interleave", "Interleaved polarity", 3}};
// The numbers are written unchanged into the Type of a seam entry, and the plot receives that
// record as it is. They are therefore part of the record's layout and cannot be renumbered here
// alone.
const MOP_Keyword F_SeamKinds[] = {{"lane", "Lane seam", 1}, {"rect", "Rectangle seam", 4}};

// The trailing blank belongs to the word: the formats join it directly as "%senabled", giving
// "enabled" or "NOT enabled".
const char* F_Not(u8 on) { return on != 0 ? "" : "NOT "; }

// Reduces the argument to exactly 0 or 1. The value starts at 0, so a missing argument can look
// like "disable"; handlers where a bare command means "show" test MOP_ArgPresent before calling
// this.
u8 F_Switch(const char* name) {
    u32 on = 0;
    MOP_ArgIntegerGet(name, &on);
    return on != 0 ? 1 : 0;
}

// Takes the numbers of F_Polarities; a value outside 1 to 3, such as 0, prints as "Default".
const char* F_PolarityName(u8 type) {
    switch (type) {
        case 1: return "Low";
        case 2: return "High";
        case 3: return "Interleave";
        default: return "Default";
    }
}

// The shift and media offset pairs: "subscan" alone sets the subscan value,
// with "mainscan" both; without arguments the block is shown.
bool F_PairGet(s32* sub, s32* main) {
    // The subscan argument alone decides between setting and showing. A mainscan given without it
    // is not read, and the caller's values stay as they were.
    if (!MOP_ArgPresent("subscan")) return false;
    MOP_ArgIntegerGet("subscan", sub);
    if (MOP_ArgPresent("mainscan")) MOP_ArgIntegerGet("mainscan", main);
    return true;
}

// A subscan/mainscan pair: given, it replaces both (mainscan keeps its value
// when only subscan is given); the block is shown either way.
// The settings every plot reads as it runs (not the console's own for its
// next plot): set under a running plot or head test they would change it
// midway, so they are refused naming it.
bool F_PlotReadsRefused(MON_CmdContext c) { return PRD_HolderLineRefused(c, PRD_HOLD_PATTERN); }

// Shared body of the shift, scale and media offset commands; the fields come in by reference, so
// the caller chooses which record is changed. It does no check for a running plot: callers whose
// fields a plot reads must do that first.
int F_PairCommand(MON_CmdContext c, const char* name, s32& sub_field, s32& main_field,
                  void (*print)(MON_CmdContext, bool)) {
    MON_CmdBegin(c, name, 30, 0);
    // Main starts from the stored value so that a lone subscan keeps it: with 500 and 200 stored,
    // "subscan 700" leaves 700 and 200. Sub needs no such start, as it is used only when the
    // argument was present.
    s32 sub = 0, main = main_field;
    if (F_PairGet(&sub, &main)) {
        sub_field = sub;
        main_field = main;
    }
    print(c, false);
    return MON_CmdEnd(c, 0);
}

}  // namespace

const MOP_ArgType MPCMOP_ArgTypePolarity = {"polarity", nullptr, MOP_KEYWORD_COUNT(F_Polarities), F_Polarities,
                                            0, nullptr, 0, nullptr};
const MOP_ArgType MPCMOP_ArgTypeSeamKind = {"seam type", nullptr, MOP_KEYWORD_COUNT(F_SeamKinds), F_SeamKinds,
                                            0, nullptr, 0, nullptr};

// ---- Shift, scale, media offsets ------------------------------------------------------------------

void MPCMOP_ShiftBlockPrint(MON_CmdContext c, bool only_set) {
    const MPC_ImageRecord& im = MPC_Image;
    // With only_set the block is dropped only if both values are zero; one non-zero value prints
    // both lines.
    if (only_set && im.mon_sscan_shift == 0 && im.mon_mscan_shift == 0) return;
    MON_CmdPrintf(c, 0, "Global plot shift\n");
    MON_CmdPrintf(c, 0, "Subscan     = %y %s\n", im.mon_sscan_shift, "mm");
    MON_CmdPrintf(c, 0, "Mainscan    = %y %s\n", im.mon_mscan_shift, "mm");
}

void MPCMOP_ScaleBlockPrint(MON_CmdContext c, bool only_set) {
    const MPC_ImageRecord& im = MPC_Image;
    if (only_set && im.mon_sscan_scale == 0 && im.mon_mscan_scale == 0) return;
    MON_CmdPrintf(c, 0, "Global plot scale\n");
    MON_CmdPrintf(c, 0, "Subscan     = %ld %s\n", static_cast<long>(im.mon_sscan_scale), "ppm");
    MON_CmdPrintf(c, 0, "Mainscan    = %ld %s\n", static_cast<long>(im.mon_mscan_scale), "ppm");
}

void MPCMOP_MoffsetBlockPrint(MON_CmdContext c, bool only_set) {
    const MPCMOP_Settings& s = MPCMOP_Set;
    if (only_set && s.moffset_sscan == 0 && s.moffset_mscan == 0) return;
    MON_CmdPrintf(c, 0, "Plot media offsets\n");
    // The offsets are held in µm and shown in whole mm by integer division, which cuts toward
    // zero: 1500 is shown as 1. The zero test above uses the µm values, so an offset below 1 mm
    // still prints its block.
    MON_CmdPrintf(c, 0, "Sub scan     = %ld %s\n", static_cast<long>(s.moffset_sscan / 1000), "mm");
    MON_CmdPrintf(c, 0, "Main scan    = %ld %s\n", static_cast<long>(s.moffset_mscan / 1000), "mm");
}

int MPCMOP_Shift(MON_CmdContext c) {
    // Only a change is refused; showing the values stays possible during a plot. The test uses the
    // same argument as F_PairGet, so whatever would be written has passed the check.
    if (MOP_ArgPresent("subscan") && F_PlotReadsRefused(c)) return 0;
    return F_PairCommand(c, "plot shift", MPC_Image.mon_sscan_shift, MPC_Image.mon_mscan_shift, MPCMOP_ShiftBlockPrint);
}

int MPCMOP_Scale(MON_CmdContext c) {
    if (MOP_ArgPresent("subscan") && F_PlotReadsRefused(c)) return 0;
    return F_PairCommand(c, "plot scale", MPC_Image.mon_sscan_scale, MPC_Image.mon_mscan_scale, MPCMOP_ScaleBlockPrint);
}

// Needs no check for a running plot, because the offsets belong to the console's settings for its
// next plot and not to a record the running plot reads.
int MPCMOP_Moffset(MON_CmdContext c) {
    return F_PairCommand(c, "plot moffset", MPCMOP_Set.moffset_sscan, MPCMOP_Set.moffset_mscan,
                         MPCMOP_MoffsetBlockPrint);
}

// ---- Switches ------------------------------------------------------------------------------------

int MPCMOP_Ortho(MON_CmdContext c) {
    MON_CmdBegin(c, "plot ortho", 30, 0);
    // The check must come before the write below: changing the switch under a running plot would
    // alter the plot midway. Without an argument both lines are passed over and the state is just
    // printed.
    if (MOP_ArgPresent("enable|disable") && F_PlotReadsRefused(c)) return 0;
    if (MOP_ArgPresent("enable|disable")) MPC_Tdp.ortho_switch = F_Switch("enable|disable");
    MON_CmdPrintf(c, 0, "Orthog adjust %senabled\n", F_Not(MPC_Tdp.ortho_switch));
    return MON_CmdEnd(c, 0);
}

namespace {
constexpr const char* kTempcomp = "Temperature compensation";
constexpr const char* kRotation = "Rotation and ortho adjust";
constexpr const char* kScaling = "Scaling adjustment";

void F_GcLine(MON_CmdContext c, const char* what, u8 on) { MON_CmdPrintf(c, 0, "%s is %senabled\n", what, F_Not(on)); }

// Reads the three switches separately, since the single commands can leave them different from
// each other.
void F_GcPrint(MON_CmdContext c) {
    F_GcLine(c, kTempcomp, MPC_Gc.temperature_comp);
    F_GcLine(c, kRotation, MPC_Gc.rotation_adjust[0]);
    F_GcLine(c, kScaling, MPC_Gc.scaling_adjust);
}

// One of the correction's switches, set from the command and shown.
int F_GcSwitch(MON_CmdContext c, const char* command, u8& on, const char* what) {
    MON_CmdBegin(c, command, 30, 0);
    if (F_PlotReadsRefused(c)) return 0;
    on = F_Switch("enable|disable");
    F_GcLine(c, what, on);
    return MON_CmdEnd(c, 0);
}
}  // namespace

int MPCMOP_Gc(MON_CmdContext c) {
    MON_CmdBegin(c, "plot gc", 30, 0);
    if (MOP_ArgPresent("enable|disable")) {
        if (F_PlotReadsRefused(c)) return 0;
        const u8 on = F_Switch("enable|disable");
        // One argument sets all three switches to the same value, overwriting whatever the single
        // commands had set before.
        MPC_Gc.temperature_comp = on;
        MPC_Gc.rotation_adjust[0] = on;
        MPC_Gc.scaling_adjust = on;
    }
    F_GcPrint(c);
    return MON_CmdEnd(c, 0);
}

int MPCMOP_GcTempcomp(MON_CmdContext c) {
    return F_GcSwitch(c, "plot gc tempcomp", MPC_Gc.temperature_comp, kTempcomp);
}

int MPCMOP_GcRotation(MON_CmdContext c) {
    return F_GcSwitch(c, "plot gc rotation", MPC_Gc.rotation_adjust[0], kRotation);
}

int MPCMOP_GcScaling(MON_CmdContext c) {
    return F_GcSwitch(c, "plot gc scaling", MPC_Gc.scaling_adjust, kScaling);
}

int MPCMOP_Gapless(MON_CmdContext c) {
    MON_CmdBegin(c, "plot gapless", 30, 0);
    // Changes the console's setting only. MPC_Image.gapless, which the newline window uses, is a
    // separate field and is not touched here.
    if (MOP_ArgPresent("enable|disable")) MPCMOP_Set.gapless = F_Switch("enable|disable");
    MON_CmdPrintf(c, 0, "Gapless plotting %senabled\n", F_Not(MPCMOP_Set.gapless));
    return MON_CmdEnd(c, 0);
}

int MPCMOP_Crc(MON_CmdContext c) {
    MON_CmdBegin(c, "plot crc", 30, 0);
    if (MOP_ArgPresent("enable|disable") && F_PlotReadsRefused(c)) return 0;
    if (MOP_ArgPresent("enable|disable")) MPC_Tdp.crc_check = F_Switch("enable|disable");
    MON_CmdPrintf(c, 0, "Simulated raster CRC checking is %senabled\n", F_Not(MPC_Tdp.crc_check));
    return MON_CmdEnd(c, 0);
}

int MPCMOP_CrcValue(MON_CmdContext c) {
    MON_CmdBegin(c, "plot crc value", 30, 0);
    if (F_PlotReadsRefused(c)) return 0;
    u32 value = 0;
    MOP_ArgIntegerGet("crc", &value);
    // The limit is tested on the full 32-bit value, before the cast to 16 bits; otherwise 0x10000
    // would be cut to 0 and accepted.
    if (value > 0xFFFFu) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "CRC value must be <= 0xFFFF");
    return MON_CmdEnd(c, MPC_RasterCrcSet(0, static_cast<u16>(value)));
}

// ---- Series mode ---------------------------------------------------------------------------------

namespace {
void F_SeriesPrint(MON_CmdContext c) {
    const MPCMOP_Settings& s = MPCMOP_Set;
    MON_CmdPrintf(c, 0, "Plot series %senabled\n", F_Not(s.series));
    MON_CmdPrintf(c, 0, "Inter-plot gap = %ld mm\n", static_cast<long>(s.series_gap_mm));
    MON_CmdPrintf(c, 0, "Drum %s between series plots\n", s.series_spin != 0 ? "left spinning" : "stopped");
}
}  // namespace

// Clears the series state in the three places that hold it: the console settings, the plot request
// and the carriage. The gap and the drum spin choice are kept, so a series switched on later uses
// them again.
void MPCMOP_SeriesOff(void) {
    MPCMOP_Settings& s = MPCMOP_Set;
    // Must be sampled before the clearing below, which sets leave_spinning to 0; read afterwards,
    // the test would always be false and the drum would be left turning.
    const bool left_spinning = MPC_Car.leave_spinning != 0 && MPC_Drum.spinning != 0;
    s.series = 0;
    s.series_position = 0;
    s.series_length = 0;
    MPC_Plot.series = 0;
    MPC_Plot.leave_spinning = 0;
    MPC_Plot.image_offset = 0;
    MPC_Plot.series_position = 0;
    MPC_Car.series = 0;
    MPC_Car.series_continue = 0;
    MPC_Car.leave_spinning = 0;
    // A running plot stops the drum itself at its end.
    if (left_spinning && MPCCORE_EngineIdleProbe()) MPCDRUM_Stop(nullptr, 0);
}

int MPCMOP_Series(MON_CmdContext c) {
    MON_CmdBegin(c, "plot series", 30, 0);
    if (MOP_ArgPresent("enable|disable")) {
        if (F_Switch("enable|disable") != 0) {
            // Position and length restart only on the change from off to on. Repeating "enable"
            // during a series keeps them, so the next plot still follows the last one instead of
            // starting again at 0.
            if (MPCMOP_Set.series == 0) {
                MPCMOP_Set.series_position = 0;
                MPCMOP_Set.series_length = 0;
            }
            MPCMOP_Set.series = 1;
        } else {
            MPCMOP_SeriesOff();
        }
    }
    F_SeriesPrint(c);
    return MON_CmdEnd(c, 0);
}

int MPCMOP_SeriesGap(MON_CmdContext c) {
    MON_CmdBegin(c, "plot series gap", 30, 0);
    u32 gap = 0;
    MOP_ArgIntegerGet("spacing", &gap);
    // The limit itself is accepted: 10000 passes and 10001 fails, keeping the former gap. The
    // bounded value also fits the signed field it is cast to.
    if (gap > 10000) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Series gap must be <= 10000 mm");
    MPCMOP_Set.series_gap_mm = static_cast<s32>(gap);
    F_SeriesPrint(c);
    return MON_CmdEnd(c, 0);
}

int MPCMOP_SeriesSpin(MON_CmdContext c) {
    MON_CmdBegin(c, "plot series drumspin", 30, 0);
    // Stores the choice for later series plots; it neither stops nor starts a drum that is turning
    // now.
    MPCMOP_Set.series_spin = F_Switch("enable|disable");
    F_SeriesPrint(c);
    return MON_CmdEnd(c, 0);
}

// ---- Test-plot polarity and label ----------------------------------------------------------------

int MPCMOP_Polarity(MON_CmdContext c) {
    MON_CmdBegin(c, "plot polarity", 30, 0);
    if (MOP_ArgPresent("low|high|interleave")) {
        u32 type = 0;
        MOP_ArgIntegerGet("low|high|interleave", &type);
        MPCMOP_Set.polarity = static_cast<u8>(type);
    }
    MON_CmdPrintf(c, 0, "Polarity = %s\n", F_PolarityName(MPCMOP_Set.polarity));
    return MON_CmdEnd(c, 0);
}

// With text it sets the label, without text it shows it. The words are first joined in a local
// buffer, so a text that is too long leaves the label in use unchanged.
int MPCMOP_Label(MON_CmdContext c) {
    MON_CmdBegin(c, "plot label", 30, 0);
    if (MOP_ArgPresent("text")) {
        if (F_PlotReadsRefused(c)) return 0;
        const u16 words = MOP_ArgCount("text");
        // Zero-filled and one byte longer than the limit, so a label of exactly 120 characters
        // still ends in a zero without writing one.
        char label[MPCMOP_LABEL_MAX + 1] = {};
        size_t used = 0;
        for (u16 i = 0; i < words; ++i) {
            const char* w = MOP_ArgTextGetNth("text", i);
            if (w == nullptr) break;
            // The length counts the blank before each word but the first, so the limit covers the
            // joined text. For "Test run", the first word gives 4, the second 3 + 1, and used ends
            // at 8.
            const size_t n = std::strlen(w) + (i > 0 ? 1 : 0);
            if (used + n > MPCMOP_LABEL_MAX)
                return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Plot label must be <= %lu characters",
                                  static_cast<unsigned long>(MPCMOP_LABEL_MAX));
            if (i > 0) label[used++] = ' ';
            std::memcpy(label + used, w, std::strlen(w));
            used += std::strlen(w);
        }
        // Copies the whole 121-byte buffer, not just the used part, which also wipes the tail of
        // an older, longer label. MPC_Head.label must be at least that large.
        std::memcpy(MPC_Head.label, label, sizeof label);
        // This flag, not the text, tells a set label from the default one; both the display and
        // MPCMOP_LabelDefault go by it.
        MPC_Head.label_set = 1;
        return MON_CmdEnd(c, 0);
    }
    if (MPC_Head.label_set != 0)
        MON_CmdPrintf(c, 0, "Plot label = \"%s\"\n", MPC_Head.label);
    else
        MON_CmdPrintf(c, 0, "Using default plot label\n");
    return MON_CmdEnd(c, 0);
}

int MPCMOP_LabelDefault(MON_CmdContext c) {
    MON_CmdBegin(c, "plot label default", 30, 0);
    if (F_PlotReadsRefused(c)) return 0;
    std::memset(MPC_Head.label, 0, sizeof MPC_Head.label);
    MPC_Head.label_set = 0;
    return MON_CmdEnd(c, 0);
}

// ---- Edge ----------------------------------------------------------------------------------------

namespace {
// An option that cannot be read counts as switched off.
bool F_EdgeOption(void) {
    u8 on = 0;
    return PRD_OptionGet(PRD_OPT_EDGE_DETECT, &on) == 0 && on != 0;
}

}  // namespace

u8 MPCMOP_DefaultPlate(void) {
    MPC_DrumMediaInfo info{};
    // Without media information, or on a machine with fewer than two plates, the answer is 1
    // whatever the mask holds.
    if (MPCMEDIA_DrumMediaGet(&info) == 0 || MPC_Car.plates < 2) return 1;
    // Only the two lowest bits count: 0x2 gives plate 2, while 0x1, 0x3 and 0x0 give plate 1. Both
    // plates loaded therefore means plate 1.
    return (info.stack_locations & 0x3u) == 0x2u ? 2 : 1;
}

// On refusal it ends the command itself and leaves *plate unwritten, so a caller must return at
// once and not call MON_CmdEnd again. The default plate is handed back without the load check that
// an explicit id goes through.
bool MPCMOP_PlateArg(MON_CmdContext c, u8* plate) {
    if (!MOP_ArgPresent("plateid")) {
        *plate = MPCMOP_DefaultPlate();
        return true;
    }
    u32 id = 0;
    MOP_ArgIntegerGet("plateid", &id);
    if (id == 0) {
        MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Plate ID 0 is invalid");
        return false;
    }
    // Plate n is loaded when its bit (1 << (n - 1)) is set in the
    // loaded-plate mask, or, with no mask, when n is within the plate count.
    // On a portrait plate bit 7 marks its portrait pins, not an eighth plate.
    MPC_DrumMediaInfo info{};
    const bool on_drum = MPCMEDIA_DrumMediaGet(&info) != 0;
    // On a portrait plate a mask of 0x81 becomes 0x01, so plate 1 is accepted and id 8 refused; on
    // other plates 0x80 does stand for plate 8.
    const u32 mask = on_drum ? info.stack_locations & (info.portrait != 0 ? 0x7Fu : 0xFFu) : 0;
    // With nothing known about the drum both mask and count are 0, and since id is at least 1
    // here, every explicit id is refused.
    const u32 count = on_drum ? info.media_count : 0;
    // The bound of 8 must be tested before the shift, as shifting a 32-bit value by 32 or more is
    // undefined. With mask 0x5, id 3 tests bit 0x4 and passes, while id 2 tests 0x2 and fails.
    const bool loaded = mask == 0 ? id <= count : id <= 8 && (mask & (1u << (id - 1))) != 0;
    if (!loaded) {
        MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Invalid plate ID, plate specified is not loaded");
        return false;
    }
    *plate = static_cast<u8>(id);
    return true;
}

int MPCMOP_Edge(MON_CmdContext c) {
    MON_CmdBegin(c, "plot edge", 30, 0);
    if (MOP_ArgPresent("enable|disable")) {
        if (F_PlotReadsRefused(c)) return 0;
        if (!F_EdgeOption())
            return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Command invalid when edge detect option disabled");
        // Reached only with the option present, so the switch cannot be changed, not even to off,
        // while the option is disabled.
        MPC_Head.edge_detect = F_Switch("enable|disable");
        MON_CmdPrintf(c, 0, "Edge detect %senabled\n", F_Not(MPC_Head.edge_detect));
        return MON_CmdEnd(c, 0);
    }
    // Shown as enabled only when option and switch are both on; a switch still set from before
    // reads "NOT enabled" once the option is off.
    MON_CmdPrintf(c, 0, "Edge detect %senabled\n", F_Not(F_EdgeOption() && MPC_Head.edge_detect != 0));
    MPC_DrumMediaInfo info{};
    const bool on_drum = MPCMEDIA_DrumMediaGet(&info) != 0;
    // The plate count of the media is capped at what the carriage has: 3 reported with 2 carriage
    // plates lists 2. Unknown media counts as a single plate and takes one of the branches below
    // the loop.
    const u8 loaded = on_drum && info.media_count > 1 ? std::min<u8>(info.media_count, MPC_Car.plates) : 1;
    s32 edge = 0;
    if (loaded > 1) {
        for (u8 p = 1; p <= loaded; ++p) {
            // Reset for each plate, so that a read which delivers nothing shows 0 and not the edge
            // of the plate before.
            edge = 0;
            MPCCAR_PlateEdgeGet(p, &edge);
            MON_CmdPrintf(c, 0, "Current edge position (plate %lu) = %y %s\n", static_cast<unsigned long>(p), edge, "mm");
        }
    } else if (MPCMOP_DefaultPlate() == 2) {
        // A lone plate in the second place has its edge stored under id 2, so reading plate 1 here
        // would show the wrong record.
        MPCCAR_PlateEdgeGet(2, &edge);
        MON_CmdPrintf(c, 0, "Current edge position (id=2)= %y %s\n", edge, "mm");
    } else {
        MPCCAR_PlateEdgeGet(1, &edge);
        MON_CmdPrintf(c, 0, "Current edge position       = %y %s\n", edge, "mm");
    }
    return MON_CmdEnd(c, 0);
}

int MPCMOP_EdgePosition(MON_CmdContext c) {
    MON_CmdBegin(c, "plot edge position", 30, 0);
    if (F_PlotReadsRefused(c)) return 0;
    s32 edge = 0;
    MOP_ArgIntegerGet("position", &edge);
    s32 travel = 0;
    CRG_MaxTravelGet(&travel);
    // A travel of 0 means no upper limit is known; then only negative positions are refused. The
    // maximum travel itself is still allowed.
    if (edge < 0 || (travel > 0 && edge > travel))
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Specified edge position is beyond maximum carriage position");
    u8 plate = 1;
    // MPCMOP_PlateArg has already ended the command when it returns false, hence the plain return.
    if (!MPCMOP_PlateArg(c, &plate)) return 0;
    const u16 status = MPCCAR_PlateEdgeSet(plate, edge);
    if (status != 0) return MON_CmdEnd(c, status);
    // Marked valid only after the edge was stored without error. Plates are numbered from 1 and
    // the array from 0, and the plate check has ruled out 0, so the index cannot go below the
    // array.
    MPC_Car.edge_valid[plate - 1] = 1;
    return MON_CmdEnd(c, 0);
}

// ---- Seams ---------------------------------------------------------------------------------------

int MPCMOP_Seam(MON_CmdContext c) {
    MON_CmdBegin(c, "plot seam", 30, 0);
    MPCMOP_Settings& s = MPCMOP_Set;
    if (MOP_ArgPresent("number")) {
        u32 n = 0;
        MOP_ArgIntegerGet("number", &n);
        // Numbers run from 1 to 20 and are used as index n - 1; this check is what keeps the write
        // below inside the list.
        if (n < 1 || n > MPCMOP_SEAMS_MAX) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Seam number out of range");
        // Lane is the kind when none is named.
        u32 kind = 1;
        MOP_ArgIntegerGet("rect|lane", &kind);
        if (kind == 4 && !MOP_ArgPresent("endX"))
            return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Rectangle seams need endX and endY");
        if (s.seams == nullptr) {
            // The full list of 20 is allocated at the first seam, so later seams never move it and
            // a start record pointing at it stays good. Calloc leaves Type 0 in entries not yet
            // defined.
            s.seams = static_cast<MPCMOP_SeamEntry*>(std::calloc(MPCMOP_SEAMS_MAX, sizeof(MPCMOP_SeamEntry)));
            if (s.seams == nullptr) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No memory for seam list");
        }
        // Starts zeroed and replaces the entry as a whole, so a rectangle redefined as a lane
        // keeps none of its old end values.
        MPCMOP_SeamEntry seam{};
        seam.Type = static_cast<u8>(kind);
        MOP_ArgIntegerGet("offsetX", &seam.OffsetX1);
        MOP_ArgIntegerGet("offsetY", &seam.OffsetY1);
        if (kind == 4) {
            MOP_ArgIntegerGet("endX", &seam.OffsetX2);
            MOP_ArgIntegerGet("endY", &seam.OffsetY2);
        }
        // Entries skipped over stay "N/A" (kind 0) until defined.
        s.seams[n - 1] = seam;
        // Holds the highest number defined, not how many seams there are. Defining seam 5 first
        // gives 5, and the list then shows 1 to 4 as "N/A".
        if (n > s.seam_count) s.seam_count = static_cast<u16>(n);
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Seams are %senabled\n", F_Not(s.seams_on));
    if (s.seam_count > 0 && s.seams != nullptr) {
        MON_CmdPrintf(c, 0, "Seam  Type   OffsetX   OffsetY     EndX      EndY\n");
        MON_CmdPrintf(c, 0, "----  ----   -------   -------     ----      ----\n");
        for (u16 i = 0; i < s.seam_count; ++i) {
            const MPCMOP_SeamEntry& e = s.seams[i];
            const char* kind = e.Type == 1 ? "Lane" : e.Type == 4 ? "Rect" : "N/A ";
            MON_CmdPrintf(c, 0, "%3lu   %s%10y%10y%10y%10y\n", static_cast<unsigned long>(i + 1), kind, e.OffsetX1, e.OffsetY1,
                          e.OffsetX2, e.OffsetY2);
        }
    }
    return MON_CmdEnd(c, 0);
}

int MPCMOP_SeamClear(MON_CmdContext c) {
    MON_CmdBegin(c, "plot seam clear", 30, 0);
    MPCMOP_Settings& s = MPCMOP_Set;
    // A running plot's start record points at the list: keep it (cleared)
    // until the run has ended.
    if (MPC_Engine.table != nullptr) {
        // Zeroing turns each entry into Type 0 while the memory stays in place; the next seam
        // defined reuses it, because the list is allocated only when the pointer is null.
        if (s.seams != nullptr) std::memset(s.seams, 0, MPCMOP_SEAMS_MAX * sizeof(MPCMOP_SeamEntry));
    } else {
        std::free(s.seams);
        s.seams = nullptr;
    }
    // Only the seams are forgotten: the on/off switch keeps its state and applies to seams defined
    // later.
    s.seam_count = 0;
    return MON_CmdEnd(c, 0);
}

int MPCMOP_SeamSwitch(MON_CmdContext c) {
    MON_CmdBegin(c, "plot seam", 30, 0);
    MPCMOP_Set.seams_on = F_Switch("enable|disable");
    MON_CmdPrintf(c, 0, "Seams are %senabled\n", F_Not(MPCMOP_Set.seams_on));
    return MON_CmdEnd(c, 0);
}

// ---- Newline window ------------------------------------------------------------------------------

int MPCMOP_NewlineSet(MON_CmdContext c) {
    MON_CmdBegin(c, "nl offset width", 30, 0);
    // The window is the running plot's start-scan registers.
    if (F_PlotReadsRefused(c)) return 0;
    u32 offset_mm = 0, width_mm = 0;
    MOP_ArgIntegerGet("offset", &offset_mm);
    MOP_ArgIntegerGet("width", &width_mm);
    // Both must fit the drum: beyond it the pixel counts overflow the registers.
    if (offset_mm > 10000) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Newline offset must be <= 10000 mm");
    // Zero is refused for the width but allowed for the offset, where it simply means no delay.
    if (width_mm == 0 || width_mm > 10000) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Newline width must be 1 to 10000 mm");
    MON_CmdPrintf(c, 0, "Newline offset = %lu %s, width = %ld %s\n", static_cast<unsigned long>(offset_mm), "mm",
                  static_cast<long>(width_mm), "mm");
    const double out_dpi = MPC_Image.mscan_out_mdpi / 1000.0;
    // A divisor that is not set, or is negative, is replaced by 4096, so the delay below is never
    // multiplied by 0.
    const s32 divisor = MPC_Gc.divisor > 0 ? MPC_Gc.divisor : 4096;
    // The delay is the offset in output pixels times the divisor. At 2400 DPI, 254 mm is 24000
    // pixels, and with 4096 that makes 98304000. The cast comes before the product because 10000
    // mm at 5080 DPI would give about 8.2 billion, too much for 32 bits; the next line then
    // refuses it.
    const s64 delay = static_cast<s64>(MPCUTIL_PixelsFromMicrons(offset_mm * 1000.0, out_dpi, false)) * divisor;
    if (delay < 0 || delay > 0xFFFFFFFFll) return MON_CmdEnd(c, MPC_ERR_STARTSCAN_TOO_LARGE);
    // The width is counted at the mainscan input resolution and without the divisor, whereas the
    // offset uses the output resolution. The two differ after "mode vmr" with unequal values.
    const s32 width = MPCUTIL_PixelsFromMicrons(width_mm * 1000.0, MPC_Image.mscan_dpi, MPC_Image.gapless == 0);
    return MON_CmdEnd(c, MPCGC_MainscanSet(MPC_Image.mscan_dup, static_cast<u32>(delay), static_cast<u32>(width)));
}

// ---- Variable mainscan resolution ----------------------------------------------------------------

int MPCMOP_ModeVmr(MON_CmdContext c) {
    MON_CmdBegin(c, "mode vmr", 30, 0);
    if (F_PlotReadsRefused(c)) return 0;
    u8 on = 0;
    if (PRD_OptionGet(PRD_OPT_VMR, &on) != 0 || on == 0) return MON_CmdEnd(c, 38165);
    u32 mscan = 0, real = 0;
    MOP_ArgIntegerGet("mainscan", &mscan);
    MOP_ArgIntegerGet("realmainscan", &real);
    // The upper bound also keeps the output value in range: 65535 * 1000 still fits 32 bits.
    if (mscan == 0 || real == 0 || mscan > 65535 || real > 65535)
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Resolution must be 1 to 65535 DPI");
    // Only the subscan resolution picks the slot; the mainscan is the VMR's own.
    const u32 sdpi = MPC_Image.sscan_dpi;
    const u16 n = MPCIMAGE_ModeCount(nullptr);
    // The first slot with the current subscan resolution wins. MPC_Image is written only after a
    // match, so a failed search leaves the former mode complete.
    for (u16 slot = 0; slot < n; ++slot) {
        const MPC_ResolutionMode& m = MPC_Modes[slot];
        if (m.sscan_dpi != sdpi) continue;
        MPC_Image.mscan_dpi = mscan;
        // The given mainscan is used without duplication; the separate real value goes to the
        // output resolution, in thousandths of a DPI.
        MPC_Image.mscan_dup = 1;
        MPC_Image.mscan_out_mdpi = real * 1000u;
        MPC_Image.sscan_dpi = m.sscan_dpi;
        MPC_Image.sscan_dup = m.sscan_dup;
        // Output resolution is input times duplication, in thousandths of a DPI: 1200 DPI
        // duplicated twice gives 2400000.
        MPC_Image.sscan_out_mdpi = static_cast<u32>(m.sscan_dpi) * m.sscan_dup * 1000u;
        VBS_Printf(MPC_SERVICE, "Plot subscan resolution mode set to %lu (%lu DPI)\n",
                   static_cast<unsigned long>(slot + 1), static_cast<unsigned long>(sdpi));
        VBS_Printf(MPC_SERVICE, "Using real mainscan resolution mode for VMR\n");
        return MON_CmdEnd(c, 0);
    }
    VBS_Printf(MPC_CUSTOMER, "\aWARNING! %lu DPI subscan resolution mode not found!\n", static_cast<unsigned long>(sdpi));
    // The error carries the subscan resolution that matched no slot, so the reply names the value
    // that was looked for.
    return MON_CmdEnd(c, ERR_ParamErrorCreate(38164, sdpi));
}
