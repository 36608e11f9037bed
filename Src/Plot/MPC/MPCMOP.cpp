// The plot controller's monitor commands: plot status, monitor plots of a
// test pattern on the plate already on the drum (the monitor plays main image
// control for them), edge test, stroke calibration, head test, head
// positioning, and the engine's service tools.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Job/MDS/MDS.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCPLL.h"
#include "Board/TDPC/TDPC.h"

namespace {

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 X = MOP_ACCESS_EXPERT;
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 O = MOP_LEVEL_OPTIONAL;

// Command kinds (the callback's context).
enum : UNSIGNED { K_PLOT = 1, K_EDGE = 2, K_HEADTEST = 3, K_STROKE = 6, K_INIT = 10, K_POSITION = 13, K_STOP = 20 };

constexpr u16 SEAMS_MAX = 20;
struct Seam {
    s32 x, y, end_x, end_y;
    u8 kind;  // 1 lane, 4 rectangle
};

struct MonitorState {
    alignas(8) u8 record[168];
    MPC_Progress progress;
    MON_CmdContext plot_cmd;
    u8 plot_open;
    MON_CmdContext stop_cmd;
    u8 stop_open;
    UNSIGNED kind;
    u8 imaged;
    u8 stroke_shift;
    u8 polarity;
    u8 seams_on;
    u16 seam_count;
    Seam seams[SEAMS_MAX];
    u8 series;
};
MonitorState S{};

void F_EndPlot(u32 status) {
    if (S.plot_open != 0) {
        S.plot_open = 0;
        MON_CmdEnd(S.plot_cmd, status);
    }
    MPC_Image.monitor_run = 0;
    MPCCORE_MonitorStartedSet(0);
}

// The monitor's client callback: plays main image control for monitor
// plots and ends the open command when the sequence reports its end.
void F_Callback(MSG_Message* msg, UNSIGNED kind) {
    u16 type = 0, code = 0;
    MSG_TypeGet(msg, &type);
    if (type == MSG_KIND_ERROR) {
        code = MSG_ErrorMessageToError(msg);
        MSG_Release(msg);
        if (MPC_Engine.debug >= 1) VBS_Printf(MPC_DEBUG, "MOP Callback error code = %u, arg = %lu\n", code, kind);
        if (kind == K_STOP) {
            if (S.stop_open != 0) { S.stop_open = 0; MON_CmdEnd(S.stop_cmd, 0); }
            return;
        }
        F_EndPlot(code);
        return;
    }
    if (type != MSG_KIND_STATE) {
        VBS_Printf(MPC_DEBUG, "%s: unrecognized MOP callback message type\n", "MPCMOP");
        MSG_Release(msg);
        return;
    }
    MSG_StateCodeGet(msg, &code);
    MSG_Release(msg);
    if (MPC_Engine.debug >= 1) VBS_Printf(MPC_DEBUG, "MOP Callback state code = %u, arg = %lu\n", code, kind);
    if (kind == K_STOP) {
        if (code == 1 && S.stop_open != 0) { S.stop_open = 0; MON_CmdEnd(S.stop_cmd, 0); }
        return;
    }
    if (kind == K_PLOT) {
        if (code == 5101) MPC_EventProcess(0, 1, S.record);
        if (code == 5102) {
            MPC_EventProcess(0, 2, S.record);
            MPC_EventProcess(0, 3, S.record);
        }
        if (code == 5106) S.imaged = 1;
    }
    if (code == 1) F_EndPlot(0);
}

bool F_MediaOnDrum(void) {
    alignas(8) static u8 arguments[128];
    return MDS_DrumMediaArgumentsGet(arguments) != 0;
}

u16 F_Open(MON_CmdContext c, UNSIGNED kind) {
    S.plot_cmd = c;
    S.plot_open = 1;
    S.kind = kind;
    S.imaged = 0;
    return 0;
}

int F_Started(MON_CmdContext c, u16 status) {
    if (status != 0) {
        S.plot_open = 0;
        MPC_Image.monitor_run = 0;
        MPCCORE_MonitorStartedSet(0);
        return MON_CmdEnd(c, status);
    }
    return 0;  // the callback ends the command
}

int F_Status(MON_CmdContext c) {
    MON_CmdBegin(c, "plot", 30, 0);
    MON_CmdPrintf(c, 0, "\nPlot Status\n===========\n");
    const char* step = MPC_Engine.table != nullptr ? MPC_Engine.last_step : nullptr;
    MON_CmdPrintf(c, 0, "%s\n", step != nullptr ? step : "Idle");
    for (u32 i = 0; i < MPC_LATENCY_SLOTS; ++i) {
        const char* text = nullptr;
        u32 ms = 0;
        if (MPCCORE_LatencyGet(i, &text, &ms) == 0 && text != nullptr)
            MON_CmdPrintf(c, 0, "Waiting for %s (%y %s)\n", text, static_cast<s32>(ms), "seconds");
    }
    if (MPC_Engine.table != nullptr) {
        MON_CmdPrintf(c, 0, "Drum speed   = %lu %s\n", static_cast<unsigned long>(MPC_Drum.speed_mrpm / 1000), "RPM");
        MON_CmdPrintf(c, 0, "%% complete   = %lu\n", static_cast<unsigned long>(S.progress.percent));
        MON_CmdPrintf(c, 0, "Retraces     = %lu\n", static_cast<unsigned long>(MPC_Car.retraces));
        MON_CmdPrintf(c, 0, "Total swaths = %lu\n", static_cast<unsigned long>(MPC_Tdp.total_swaths));
    }
    return MON_CmdEnd(c, 0);
}

int F_Init(MON_CmdContext c) {
    MON_CmdBegin(c, "plot init", 30, 0);
    F_Open(c, K_INIT);
    return F_Started(c, MPC_InitSequenceStart(K_INIT, F_Callback));
}

int F_Pattern(MON_CmdContext c) {
    MON_CmdBegin(c, "plot pattern", 30, 0);
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot plot!");
    u32 pattern = 0;
    MOP_ArgIntegerGet("id", &pattern);
    s32 sub = 0, main = 0;
    if (MOP_ArgPresent("subscan")) {
        MOP_ArgIntegerGet("subscan", &sub);
        if (sub <= 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Subscan size must be > 0");
    }
    if (MOP_ArgPresent("mainscan")) {
        MOP_ArgIntegerGet("mainscan", &main);
        if (main <= 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Mainscan size must be > 0");
    }
    std::memset(S.record, 0, sizeof S.record);
    MPC_Tdp.test_plot = 1;
    MPC_Tdp.pattern = static_cast<u16>(pattern);
    MPCTDP_MonitorPatternSet(1, static_cast<u16>(pattern));
    if (sub > 0) MON_CmdPrintf(c, 0, "Test image subscan size  = %lu %s\n", static_cast<unsigned long>(sub / 1000), "mm");
    else MON_CmdPrintf(c, 0, "Test image subscan size  = to fit media\n");
    if (main > 0) MON_CmdPrintf(c, 0, "Test image mainscan size = %lu %s\n", static_cast<unsigned long>(main / 1000), "mm");
    else MON_CmdPrintf(c, 0, "Test image mainscan size = to fit media\n");
    // Sizes in pixels at the plot's resolution; zero fills the plate.
    MPC_Image.mscan_size = main > 0 ? static_cast<u32>(MPCUTIL_PixelsFromMicrons(main, MPC_Image.mscan_dpi, MPC_Image.gapless == 0)) : 0;
    MPC_Image.sscan_size = sub > 0 ? static_cast<u32>(MPCUTIL_PixelsFromMicrons(sub, MPC_Image.sscan_dpi, false)) : 0;
    MPC_MultiPlotCountSet(1, nullptr);
    F_Open(c, K_PLOT);
    MPCCORE_MonitorStartedSet(1);
    MPC_Image.monitor_run = 1;
    const u16 status = MPC_PlotStart(0, S.record, &S.progress, K_PLOT, F_Callback);
    if (status == 0) MON_CmdPrintf(c, 0, "Monitor Plot started\n");
    return F_Started(c, status);
}

int F_StopWith(MON_CmdContext c, u32 sequence, const char* idle, const char* busy) {
    const char* name = MPC_Engine.sequence_name;
    if (MPCCORE_SequenceSelect(sequence) == 0) {
        // Nothing runs: give the selection back as it was.
        MPC_Engine.table = nullptr;
        MPC_Engine.sequence_name = name;
        NU_Release_Semaphore(&MPC_Semaphore);
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, idle);
    }
    if (S.stop_open != 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, busy);
    S.stop_cmd = c;
    S.stop_open = 1;
    MPCCORE_StopCallbackSet(K_STOP, F_Callback);
    MPCCORE_AbortRequest(nullptr, MPC_ERR_ABORTED, "Src\\MPCMOP", __LINE__);
    return 0;
}

int F_PlotStop(MON_CmdContext c) {
    MON_CmdBegin(c, "plot stop", 30, 0);
    return F_StopWith(c, 0, "No plot sequence currently in progress", "Plot stop currently in progress");
}

int F_EdgeStop(MON_CmdContext c) {
    MON_CmdBegin(c, "edge stop", 30, 0);
    return F_StopWith(c, 1, "No edge test sequence currently in progress", "Edge stop currently in progress");
}

int F_EdgeTest(MON_CmdContext c) {
    MON_CmdBegin(c, "edge test", 30, 0);
    if (S.series != 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Cannot perform edge test while in series mode!");
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot detect edge!");
    std::memset(S.record, 0, sizeof S.record);
    F_Open(c, K_EDGE);
    return F_Started(c, MPC_EdgeTest(0, S.record, K_EDGE, F_Callback));
}

int F_StrokeCal(MON_CmdContext c) {
    MON_CmdBegin(c, "stroke cal", 30, 0);
    std::memset(S.record, 0, sizeof S.record);
    F_Open(c, K_STROKE);
    return F_Started(c, MPC_SequenceStart(0, 2, S.record, K_STROKE, F_Callback));
}

int F_Headtest(MON_CmdContext c) {
    MON_CmdBegin(c, "plot headtest", 30, 0);
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot plot!");
    std::memset(S.record, 0, sizeof S.record);
    F_Open(c, K_HEADTEST);
    return F_Started(c, MPC_PlotHeadtest(0, S.record, K_HEADTEST, F_Callback));
}

int F_HeadPosition(MON_CmdContext c) {
    MON_CmdBegin(c, "head position", 30, 0);
    MON_CmdPrintf(c, 0, "Current head position\n");
    if (!F_MediaOnDrum())
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot position head relative to media edge!");
    s32 sub = 0, main = 0;
    MOP_ArgIntegerGet("subscan", &sub);
    if (MOP_ArgPresent("mainscan")) MOP_ArgIntegerGet("mainscan", &main);
    MPC_DrumPlot.drum_offset_um = main;
    std::memset(S.record, 0, sizeof S.record);
    F_Open(c, K_POSITION);
    return F_Started(c, MPC_SequenceStart(0, 14, S.record, K_POSITION, F_Callback));
}

int F_Reset(MON_CmdContext c) {
    MON_CmdBegin(c, "plot reset", 30, 0);
    MPCCORE_SequenceReset(nullptr, 0);
    F_EndPlot(0);
    if (S.stop_open != 0) { S.stop_open = 0; MON_CmdEnd(S.stop_cmd, 0); }
    return MON_CmdEnd(c, 0);
}

int F_Stroke(MON_CmdContext c) {
    MON_CmdBegin(c, "plot stroke", 30, 0);
    if (MOP_ArgPresent("percent")) {
        u32 v = 0;
        MOP_ArgIntegerGet("percent", &v);
        if (v > 100) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Stroke shift must be <= 100%%");
        S.stroke_shift = static_cast<u8>(v);
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Stroke shift = %lu%%\n", static_cast<unsigned long>(S.stroke_shift));
    return MON_CmdEnd(c, 0);
}

int F_Focus(MON_CmdContext c) {
    MON_CmdBegin(c, "plot focus", 30, 0);
    if (MOP_ArgPresent("count")) {
        u32 v = 0;
        MOP_ArgIntegerGet("count", &v);
        if (v > 2) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Focus learn count must be <= 2");
        MPC_Head.max_learns = static_cast<u8>(v);
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Focus is learned at most %lu times during a plot\n", static_cast<unsigned long>(MPC_Head.max_learns));
    return MON_CmdEnd(c, 0);
}

int F_Debug(MON_CmdContext c) {
    MON_CmdBegin(c, "plot debug", 30, 0);
    if (MOP_ArgPresent("n_level")) {
        s32 v = 0;
        MOP_ArgIntegerGet("n_level", &v);
        MPCCORE_DebugLevelSet(static_cast<s16>(v));
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Current debug level = %ld\n", static_cast<long>(MPCCORE_DebugLevelGet()));
    return MON_CmdEnd(c, 0);
}

int F_Balance(MON_CmdContext c) {
    MON_CmdBegin(c, "plot balance", 30, 0);
    MON_CmdPrintf(c, 0, "Obsolete: use 'set ehi tstk'\n");
    return MON_CmdEnd(c, 0);
}

// "Sequence: Step" against every named step of the product's list.
bool F_FindStep(const char* text, const MPC_Sequence** seq, const char** step) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    const size_t n = static_cast<size_t>(colon - text);
    const char* rest = colon + 1;
    while (*rest == ' ') ++rest;
    for (const MPC_Sequence* s = MPCSEQ_ListGet(); s->steps != nullptr; ++s) {
        if (std::strlen(s->name) != n || strncasecmp(s->name, text, n) != 0) continue;
        for (const MPC_Step* st = s->steps; st->actions != nullptr; ++st) {
            if (st->text != nullptr && strcasecmp(st->text, rest) == 0) {
                *seq = s;
                *step = st->text;
                return true;
            }
        }
    }
    return false;
}

int F_Fail(MON_CmdContext c) {
    MON_CmdBegin(c, "plot fail", 30, 0);
    if (MOP_ArgPresent("event")) {
        // "Sequence: Step text" may come as several words or one quoted.
        static char text_buf[128];
        std::snprintf(text_buf, sizeof text_buf, "%s", MOP_ArgTextGet("event") ? MOP_ArgTextGet("event") : "");
        for (const char* w : {"w2", "w3", "w4", "w5", "w6"}) {
            if (!MOP_ArgPresent(w) || MOP_ArgTextGet(w) == nullptr) break;
            const size_t used = std::strlen(text_buf);
            std::snprintf(text_buf + used, sizeof text_buf - used, " %s", MOP_ArgTextGet(w));
        }
        const char* text = text_buf;
        if (text != nullptr && strcasecmp(text, "clear") == 0) {
            MPCCORE_ForcedFailureSet("", "");
            MON_CmdPrintf(c, 0, "Forced failure event cleared\n");
            return MON_CmdEnd(c, 0);
        }
        const MPC_Sequence* seq = nullptr;
        const char* step = nullptr;
        if (text == nullptr || !F_FindStep(text, &seq, &step))
            return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Invalid event specified");
        MPCCORE_ForcedFailureSet(seq->name, step);
        return MON_CmdEnd(c, 0);
    }
    if (MPC_Engine.trap_sequence[0] != '\0')
        MON_CmdPrintf(c, 0, "%s will fail on event '%s: %s'\n", MPC_Engine.trap_sequence, MPC_Engine.trap_sequence,
                      MPC_Engine.trap_step);
    else
        MON_CmdPrintf(c, 0, "No forced failure event set\n");
    return MON_CmdEnd(c, 0);
}

int F_Events(MON_CmdContext c) {
    MON_CmdBegin(c, "plot events", 30, 0);
    for (const MPC_Sequence* s = MPCSEQ_ListGet(); s->steps != nullptr; ++s)
        for (const MPC_Step* st = s->steps; st->actions != nullptr; ++st)
            if (st->text != nullptr) MON_CmdPrintf(c, 0, "%s: %s\n", s->name, st->text);
    return MON_CmdEnd(c, 0);
}

void F_Codes(u32 word, char* out, size_t size) {
    out[0] = '\0';
    for (int i = 0; i < 4; ++i) {
        const u32 code = (word >> (8 * i)) & 0xFFu;
        if (code == 0) continue;
        const size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, "%s%lu", used > 0 ? ", " : "", static_cast<unsigned long>(code));
    }
}

int F_Sequence(MON_CmdContext c) {
    MON_CmdBegin(c, "plot sequence", 30, 0);
    const MPC_Step* steps = MPC_Engine.table;
    if (steps == nullptr) {
        MON_CmdPrintf(c, 0, "No plot sequence currently being processed\n");
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Currently processing \"%s\" sequence:\n", MPC_Engine.sequence_name);
    MON_CmdPrintf(c, 0, "Index    Description                     Target           Current\n");
    MON_CmdPrintf(c, 0, "-----    -----------                     ------           -------\n");
    for (u32 i = 0; steps[i].actions != nullptr; ++i) {
        char target[32], current[32];
        F_Codes(steps[i].awaited, target, sizeof target);
        F_Codes(steps[i].mask, current, sizeof current);
        MON_CmdPrintf(c, 0, "%4lu     %-30s  %-15s  %-15s\n", static_cast<unsigned long>(i),
                      steps[i].text != nullptr ? steps[i].text : "<null>", target, current);
    }
    return MON_CmdEnd(c, 0);
}

int F_Time(MON_CmdContext c) {
    MON_CmdBegin(c, "plot time", 30, 0);
    MPC_EngineState& e = MPC_Engine;
    if (MOP_ArgPresent("reset")) {
        e.cycle_ms = e.cycle_count = e.imaging_ms = e.imaging_count = 0;
        e.imaging_start_us = 0;
        return MON_CmdEnd(c, 0);
    }
    if (e.cycle_count == 0 || e.imaging_count == 0 || e.cycle_ms == 0) {
        MON_CmdPrintf(c, 0, "No plot time information has been collected\n");
        return MON_CmdEnd(c, 0);
    }
    const u64 cycle = e.cycle_ms / e.cycle_count;
    const u64 image = e.imaging_ms / e.imaging_count;
    MON_CmdPrintf(c, 0, "Average image throughput = %y per hour\n", static_cast<s32>(3600000000ull / (cycle ? cycle : 1)));
    MON_CmdPrintf(c, 0, "Average image time       = %y seconds per plot\n", static_cast<s32>(image));
    MON_CmdPrintf(c, 0, "Average non-image time   = %y seconds per cycle\n",
                  static_cast<s32>(cycle > image ? cycle - image : 0));
    return MON_CmdEnd(c, 0);
}

int F_Seam(MON_CmdContext c) {
    MON_CmdBegin(c, "plot seam", 30, 0);
    if (MOP_ArgPresent("number")) {
        u32 n = 0;
        MOP_ArgIntegerGet("number", &n);
        if (n < 1 || n > SEAMS_MAX) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Seam number out of range");
        const char* kind = MOP_ArgTextGet("rect|lane");
        Seam& s = S.seams[n - 1];
        s = Seam{};
        s.kind = (kind != nullptr && strcasecmp(kind, "rect") == 0) ? 4 : 1;
        MOP_ArgIntegerGet("offsetX", &s.x);
        MOP_ArgIntegerGet("offsetY", &s.y);
        if (MOP_ArgPresent("endX")) MOP_ArgIntegerGet("endX", &s.end_x);
        if (MOP_ArgPresent("endY")) MOP_ArgIntegerGet("endY", &s.end_y);
        if (n > S.seam_count) S.seam_count = static_cast<u16>(n);
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Seams are %senabled\n", S.seams_on != 0 ? "" : "NOT ");
    if (S.seam_count > 0) {
        MON_CmdPrintf(c, 0, "Seam  Type   OffsetX   OffsetY     EndX      EndY\n");
        MON_CmdPrintf(c, 0, "----  ----   -------   -------     ----      ----\n");
        for (u16 i = 0; i < S.seam_count; ++i) {
            const Seam& s = S.seams[i];
            const char* kind = s.kind == 1 ? "Lane" : s.kind == 4 ? "Rect" : "N/A ";
            MON_CmdPrintf(c, 0, "%3lu   %s%10y%10y%10y%10y\n", static_cast<unsigned long>(i + 1), kind, s.x, s.y, s.end_x,
                          s.end_y);
        }
    }
    return MON_CmdEnd(c, 0);
}

int F_SeamClear(MON_CmdContext c) {
    MON_CmdBegin(c, "plot seam clear", 30, 0);
    S.seam_count = 0;
    return MON_CmdEnd(c, 0);
}

int F_SeamSwitch(MON_CmdContext c) {
    MON_CmdBegin(c, "plot seam", 30, 0);
    u32 on = 0;
    MOP_ArgIntegerGet("enable|disable", &on);
    S.seams_on = on != 0;
    return MON_CmdEnd(c, 0);
}


int F_Mode(MON_CmdContext c) {
    MON_CmdBegin(c, "mode", 30, 0);
    u16 status = 0;
    if (MOP_ArgPresent("number")) {
        u32 n = 0;
        MOP_ArgIntegerGet("number", &n);
        if (n < 1 || n > MPCIMAGE_ModeCount(nullptr)) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Mode number out of range");
        status = MPCIMAGE_ResolutionSelect(MPC_Modes[n - 1].mscan_dpi, MPC_Modes[n - 1].sscan_dpi, 0);
        return MON_CmdEnd(c, status);
    }
    if (MOP_ArgPresent("mainscan")) {
        u32 m = 0, sub = 2400;
        MOP_ArgIntegerGet("mainscan", &m);
        if (MOP_ArgPresent("subscan")) MOP_ArgIntegerGet("subscan", &sub);
        return MON_CmdEnd(c, MPCIMAGE_ResolutionSelect(m, sub, 0));
    }
    MON_CmdPrintf(c, 0, "Current Mode (mainscan by subscan) = %lu by %lu DPI\n", static_cast<unsigned long>(MPC_Image.mscan_dpi),
                  static_cast<unsigned long>(MPC_Image.sscan_dpi));
    MON_CmdPrintf(c, 0, "                 output resolution = %y by %y DPI\n", static_cast<s32>(MPC_Image.mscan_out_mdpi),
                  static_cast<s32>(MPC_Image.sscan_out_mdpi));
    MON_CmdPrintf(c, 0, "Available Modes\n");
    const u16 n = MPCIMAGE_ModeCount(nullptr);
    for (u16 i = 0; i < n; ++i) {
        const MPC_ResolutionMode& m = MPC_Modes[i];
        MON_CmdPrintf(c, 0, "  %2d: %lu by %lu %s", i + 1, static_cast<unsigned long>(m.mscan_dpi),
                      static_cast<unsigned long>(m.sscan_dpi), "DPI");
        if (m.mscan_dup > 1)
            MON_CmdPrintf(c, 0, " (output resolution is %lu by %lu)", static_cast<unsigned long>(m.mscan_dpi * m.mscan_dup),
                          static_cast<unsigned long>(m.sscan_dpi * m.sscan_dup));
        MON_CmdPrintf(c, 0, "\n");
    }
    return MON_CmdEnd(c, status);
}

int F_Pll(MON_CmdContext c) {
    MON_CmdBegin(c, "pll", 30, 0);
    if (MOP_ArgPresent("on|off")) {
        u32 on = 0;
        MOP_ArgIntegerGet("on|off", &on);
        if (on != 0) {
            MPCDRUM_VelocityRefresh();
            return MON_CmdEnd(c, MPCPLL_Enable(nullptr, 0));
        }
        return MON_CmdEnd(c, MPCPLL_Disable(nullptr, 0));
    }
    MON_CmdPrintf(c, 0, "The PLL is %s\n", MPC_Pll.enabled != 0 ? "ON" : "OFF");
    return MON_CmdEnd(c, 0);
}

int F_PllStats(MON_CmdContext c) {
    MON_CmdBegin(c, "pll stats", 30, 0);
    u32 want = 20;
    if (MOP_ArgPresent("samples")) MOP_ArgIntegerGet("samples", &want);
    MON_CmdPrintf(c, 0, "PLL Statistics\n");
    const MPC_PllRecord& p = MPC_Pll;
    u32 shown = 0;
    for (u32 i = p.tail; i != p.head && shown < want; i = (i + 1) % MPC_PLL_SAMPLES, ++shown)
        MON_CmdPrintf(c, 0, "%4lu  error %ld  pulses %lu\n", static_cast<unsigned long>(shown),
                      static_cast<long>(p.samples[i].error), static_cast<unsigned long>(p.samples[i].pulses));
    if (shown == 0) MON_CmdPrintf(c, 0, "No samples available\n");
    return MON_CmdEnd(c, 0);
}

int F_ListPattern(MON_CmdContext c) {
    MON_CmdBegin(c, "list pattern", 30, 0);
    if (!MOP_ArgPresent("number")) {
        MON_CmdPrintf(c, 0, "Available Test patterns:\n");
        TDPC_TestPatternsList();
    }
    return MON_CmdEnd(c, 0);
}

int F_Refused(MON_CmdContext c) {
    MON_CmdBegin(c, "plot", 30, 0);
    return MON_CmdEnd(c, 0);
}

u32 F_DualHead(UNSIGNED* word) {
    MOP_AvailabilityReasonSet(word, "Requires dual-head option");
    return 0;
}
u32 F_Skip(UNSIGNED* word) {
    MOP_AvailabilityReasonSet(word, "Blank skipping not support on this device");
    return 0;
}
u32 F_DualPlate(UNSIGNED* word) {
    MOP_AvailabilityReasonSet(word, "Requires dual-plate option");
    return 0;
}

const MOP_CmdRecord F_Cmds[] = {
    {"plot", F_Status, nullptr, "Display current plot status", 1, F},
    {"init", F_Init, nullptr, "Initialize plot engine hardware", 2, F},
    {"pattern", nullptr, nullptr, "ID of test pattern to plot", 2, F},
    {"id", F_Pattern, &MOP_ArgTypeUnsigned, "ID of test pattern to plot", 3, F},
    {"subscan", F_Pattern, &MOP_ArgTypePseudoFloat, "Subscan size to use for test plot (mm)", 4 | O, F},
    {"mainscan", F_Pattern, &MOP_ArgTypePseudoFloat, "Mainscan size to use for test plot (mm)", 5 | O, F},
    {"plate", F_Refused, nullptr, "Plate number to plot on", 4 | O, F, F_DualPlate},
    {"plateid", F_Refused, &MOP_ArgTypeUnsigned, "Plate number to plot on", 5, F, F_DualPlate},
    {"stop", F_PlotStop, nullptr, "Abort current plot", 2, F},
    {"stroke", F_Stroke, nullptr, "Display stroke shift status", 2, X},
    {"shift", nullptr, nullptr, "Stroke shift percentage", 3, X},
    {"percent", F_Stroke, &MOP_ArgTypeUnsigned, "Stroke shift percentage", 4, X},
    {"balance", F_Balance, nullptr, "Obsolete: use 'set ehi tstk'", 2, X},
    {"debug", F_Debug, nullptr, "Display current debug level", 2, X},
    {"level", nullptr, nullptr, "Debug output level", 3, X},
    {"n_level", F_Debug, &MOP_ArgTypeInteger, "Debug output level", 4, X},
    {"headtest", F_Headtest, nullptr, "Start plot headtest mode", 2, X},
    {"mainscan", F_Headtest, &MOP_ArgTypePseudoFloat, "Mainscan size to use for headtest (mm)", 3 | O, X},
    {"slave", F_Refused, nullptr, "Display current head ID settings", 2, F, F_DualHead},
    {"focus", F_Focus, nullptr, "Display number of focus learns in a plot", 2, X},
    {"learns", nullptr, nullptr, "Number of focus learns per plot", 3, X},
    {"count", F_Focus, &MOP_ArgTypeUnsigned, "Number of focus learns per plot", 4, X},
    {"time", F_Time, nullptr, "Display the image cycle time and non-image time", 2, F},
    {"reset", F_Time, nullptr, "Reset image cycle time and non-image time counters", 3, F},
    {"reset", F_Reset, nullptr, "Reset current plot sequence", 2, D},
    {"skip", F_Refused, nullptr, "Display current skip parameters", 2, D, F_Skip},
    {"seam", F_Seam, nullptr, "Display current seam definitions", 2, D},
    {"clear", F_SeamClear, nullptr, "Clear seam definitions", 3, D},
    {"enable|disable", F_SeamSwitch, &MOP_ArgTypeEnableDisable, "Seam enable state", 3, D},
    {"number", F_Seam, &MOP_ArgTypeUnsigned, "Seam number", 3, D},
    {"rect|lane", F_Seam, &MOP_ArgTypeToken, "Seam type", 4, D},
    {"offsetX", F_Seam, &MOP_ArgTypePseudoFloat, "Horizontal offset to seam start", 5, D},
    {"offsetY", F_Seam, &MOP_ArgTypePseudoFloat, "Vertical offset to seam start", 6, D},
    {"endX", F_Seam, &MOP_ArgTypePseudoFloat, "Horizontal offset to seam end", 7 | O, D},
    {"endY", F_Seam, &MOP_ArgTypePseudoFloat, "Vertical offset to seam end", 8, D},
    {"fail", F_Fail, nullptr, "Plot fail on event status", 2, D},
    {"event", F_Fail, &MOP_ArgTypeString, "<fail event>", 3, D},
    {"w2", F_Fail, &MOP_ArgTypeString, "<fail event>", 4 | O, D},
    {"w3", F_Fail, &MOP_ArgTypeString, "<fail event>", 5 | O, D},
    {"w4", F_Fail, &MOP_ArgTypeString, "<fail event>", 6 | O, D},
    {"w5", F_Fail, &MOP_ArgTypeString, "<fail event>", 7 | O, D},
    {"w6", F_Fail, &MOP_ArgTypeString, "<fail event>", 8 | O, D},
    {"events", F_Events, nullptr, "Display list of available plot events", 2, D},
    {"master", F_Refused, nullptr, "Master plot enable state", 2, F, F_DualHead},
    {"sequence", F_Sequence, nullptr, "Display status of sequence currently being processed", 2, D},
    {"mode", F_Mode, nullptr, "Display current plot resolution mode", 1, F},
    {"number", F_Mode, &MOP_ArgTypeUnsigned, "Plot resolution mode number", 2, F},
    {"dpi", nullptr, nullptr, "Select a mode by its resolution", 2, F},
    {"mainscan", F_Mode, &MOP_ArgTypeUnsigned, "Mainscan DPI of desired resolution mode", 3, F},
    {"subscan", F_Mode, &MOP_ArgTypeUnsigned, "Subscan DPI of desired resolution mode", 4 | O, F},
    {"pll", F_Pll, nullptr, "Display current PLL status", 1, X},
    {"on|off", F_Pll, &MOP_ArgTypeOnOff, "Desired PLL state", 2, X},
    {"stats", F_PllStats, nullptr, "Display PLL error statistics", 2, X},
    {"samples", F_PllStats, &MOP_ArgTypeUnsigned, "Number of samples to display", 3 | O, X},
    {"list", nullptr, nullptr, "List commands", 1, F},
    {"pattern", F_ListPattern, nullptr, "Display available test plots", 2, F},
    {"number", F_ListPattern, &MOP_ArgTypeUnsigned, "Number of test plot to get details on", 3 | O, F},
    {"edge", nullptr, nullptr, "Edge detect commands", 1, F},
    {"test", F_EdgeTest, nullptr, "Start edge detect procedure", 2, F},
    {"stop", F_EdgeStop, nullptr, "Abort edge detect procedure", 2, F},
    {"stroke", nullptr, nullptr, "Stroke commands", 1, F},
    {"cal", F_StrokeCal, nullptr, "Start stroke calibration procedure", 2, F},
    {"head", nullptr, nullptr, "Head commands", 1, F},
    {"position", nullptr, nullptr, "Position the head", 2, F},
    {"subscan", F_HeadPosition, &MOP_ArgTypePseudoFloat, "Subscan offset from media origin", 3, F},
    {"mainscan", F_HeadPosition, &MOP_ArgTypePseudoFloat, "Mainscan offset from media origin", 4 | O, F},
};

}  // namespace

void MPCMOP_Initialize(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
