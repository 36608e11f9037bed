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
#include "Job/GIM/GIM.h"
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
#include "Ctp/CTP.h"
#include "Job/MIC/MIC.h"
#include "Job/MPI/MPI.h"
#include "Plot/MPC/MPCMOPPRIV.h"
#include "Prd/PRD.h"

namespace {

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 X = MOP_ACCESS_EXPERT;
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 O = MOP_LEVEL_OPTIONAL;

// Command kinds (the callback's context).
enum : UNSIGNED {
    K_PLOT = 1, K_EDGE = 2, K_HEADTEST = 3, K_STROKE = 6, K_INIT = 10, K_EDGE_MSCAN = 11, K_POSITION = 13, K_STOP = 20
};

// Main image control's "Image cancelled by flush": what the workstation
// hears of an image a flush cut short.
constexpr u16 F_ERR_CUT_BY_FLUSH = 38213;
// How long `plot reset` waits for the shut-downs of the run it ends (10 s).
constexpr u32 F_RESET_WAIT_TICKS = 200;

struct MonitorState {
    alignas(8) u8 record[sizeof(MIC_ImageParams)];
    MPC_Progress progress;
    MON_CmdContext plot_cmd;
    u8 plot_open;
    MON_CmdContext stop_cmd;
    u8 stop_open;
    UNSIGNED kind;
    u8 imaged;
    u8 plot_ok;  // the open plot ended with success
    u16 last_id; // identifier of the last monitor run's start record
};
MonitorState S{};

MIC_ImageParams& F_Record(void) { return *reinterpret_cast<MIC_ImageParams*>(S.record); }

// The plot reads its run from the record in place: it gets what the monitor
// chose for the plate, media and image.
void F_RecordComplete(bool test_plot, u16 pattern) {
    MIC_ImageParams& p = F_Record();
    const MPC_MediaRequest& r = MPC_MediaStart;
    p.MediaIndex = r.media_index;
    p.MediaType = r.media_type;
    p.MediaCount = r.count;
    p.MediaInstance = r.instance;
    p.MediaThickness = static_cast<u16>(r.thickness);
    p.MediaLengthMscan = r.mscan_len;
    p.MediaLengthSscan = r.sscan_len;
    p.MediaOffsetMscan = r.mscan_offset;
    p.MediaOffsetSscan = r.sscan_offset;
    p.PlateID = MPC_Plot.plate;
    p.EdgeDetectMode = static_cast<u8>(MPC_Plot.edge_mode);
    p.EdgePos = MPC_Plot.ws_edge;
    p.Gapless = MPC_ImageStart.gapless;
    p.ImageSide = static_cast<u8>(MPC_ImageStart.mode);
    p.MscanResolution = static_cast<u16>(MPC_Image.mscan_dpi);
    p.SscanResolution = static_cast<u16>(MPC_Image.sscan_dpi);
    // A `mode vmr` setting is an output resolution no mode's duplicate
    // gives: the plot takes it as its variable mainscan resolution.
    const u32 from_mode = MPC_Image.mscan_dpi * (MPC_Image.mscan_dup == 0 ? 1u : MPC_Image.mscan_dup) * 1000u;
    p.MscanResolutionPflt = MPC_Image.mscan_out_mdpi != from_mode ? MPC_Image.mscan_out_mdpi : 0;
    p.ImageLengthMscan = MPC_Image.mscan_size;
    p.ScanLines = MPC_Image.sscan_size;
    p.MscanShift = MPC_Image.mscan_shift;
    p.SscanShift = MPC_Image.sscan_shift;
    p.MscanScale = MPC_Image.mscan_scale;
    p.SscanScale = MPC_Image.sscan_scale;
    p.TestPlot = test_plot ? 1 : 0;
    p.TestPatternNum = pattern;
    p.Polarity = MPC_Tdp.polarity;
}

// `reported`: the sequence reported the end (not a reset of the engine).
void F_EndPlot(u32 status, bool reported) {
    // The next series plot starts after this one and the gap.
    MPCMOP_Settings& set = MPCMOP_Set;
    if (reported && S.kind == K_PLOT && status == 0 && S.plot_open != 0 && set.series != 0)
        set.series_position += set.series_length + set.series_gap_mm * 1000;
    if (S.plot_open != 0) {
        S.plot_open = 0;
        MON_CmdEnd(S.plot_cmd, status);
    }
    MPC_Image.monitor_run = 0;
    MPCCORE_MonitorStartedSet(0);
    // The series belongs to monitor runs: a plot started from an image
    // record is neither shifted along it nor leaves the drum spinning for it
    // (each monitor run sets these again).
    MPC_Plot.series = 0;
    MPC_Plot.leave_spinning = 0;
    MPC_Plot.image_offset = 0;
    MPC_Plot.series_position = 0;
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
        F_EndPlot(code != 0 ? code : MON_ERR_CMD_FAILED, true);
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
            u16 status = MPC_EventProcess(0, 2, S.record);
            if (status == 0) status = MPC_EventProcess(0, 3, S.record);
            if (status != 0)
                VBS_Printf(MPC_CUSTOMER, "%s: could not continue monitor plot (error code = %lu)\n", "MPCMOP",
                           static_cast<unsigned long>(status));
        }
        if (code == 5106) S.imaged = 1;
    }
    // A plot reports its end without its exposure only when a cancel cut
    // it short (a flush shuts it down): its plate was not imaged, and the
    // console hears the failure the workstation hears for an image a flush
    // cuts, not a completion. Any other sequence so cancelled (a head test,
    // an edge test) did not do its work either: it fails the same way.
    if (code == 1) {
        const bool cut = kind == K_PLOT ? S.imaged == 0 : MPC_Engine.cancel_asked != 0;
        F_EndPlot(cut ? F_ERR_CUT_BY_FLUSH : 0, true);
    }
}

bool F_MediaOnDrum(void) { return MPCMEDIA_DrumMediaGet(nullptr) != 0; }

// The master head plots when it is enabled and can image the media on the drum.
bool F_MasterImages(void) {
    if (MPCMOP_Set.master_enabled == 0) return false;
    MPC_DrumMediaInfo info{};
    if (MPCMEDIA_DrumMediaGet(&info) == 0) return false;
    u8 supported = 0;
    if (MPI_MediaHeadSupportQuery(info.media_type, info.mscan_um, info.sscan_um, info.thickness, info.media_count,
                                  info.stack_locations, MPCMOP_Set.master_head, &supported) != 0)
        return false;
    return supported != 0;
}

// The running sequence reads the master record in place, answers the open
// command and plots with the settings a monitor run writes: a start it would
// refuse must touch none of them, so the engine is asked before anything of
// the new run is written. The sequence lines ask it before their own checks
// too: under a load the drum is empty only for now, and the load refuses.
bool F_EngineFree(MON_CmdContext c, u32 sequence) {
    if (!MPCCORE_EngineIdleProbe(sequence, true)) {
        MON_CmdEnd(c, ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, MPCCORE_BusyName()));
        return false;
    }
    // Every sequence drives the drum, the carriage and the head, which may
    // be held by someone other than this engine (the media handling's load).
    return !PRD_HolderLineRefused(c, PRD_HOLD_DEVICES);
}

u16 F_Open(MON_CmdContext c, UNSIGNED kind) {
    S.plot_cmd = c;
    S.plot_open = 1;
    S.kind = kind;
    S.imaged = 0;
    return 0;
}

// The run about to start is the monitor's: the plot controller reports its
// errors at once and sizes what the run leaves at 0 from the media.
void F_MonitorRun(void) {
    MPCCORE_MonitorStartedSet(1);
    MPC_Image.monitor_run = 1;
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

// The master record of a monitor run from the plate on the drum and the
// monitor's settings. Sizes are µm (0: fit the media); `sizes` prints them.
// Without `on_drum` (a stroke calibration) the media last selected stands in
// when the drum is empty.
u16 F_Fill(MON_CmdContext c, u8 plate, bool test_plot, u16 pattern, s32 sub_um, s32 main_um, bool sizes,
           bool on_drum = true) {
    std::memset(S.record, 0, sizeof S.record);
    MIC_ImageParamDefaultsSet(S.record);
    // Every monitor run carries its own identifier: the step lines name it.
    MIC_ImageParams& start = F_Record();
    S.last_id = static_cast<u16>(S.last_id + 1);
    if (S.last_id == 0) S.last_id = 1;
    start.ImageId = S.last_id;
    start.StrokeShift = MPCMOP_Set.stroke_shift;
    start.StrokeCalMode = 0;  // as the head asks
    if (MPCMOP_Set.seams_on != 0 && MPCMOP_Set.seams != nullptr && MPCMOP_Set.seam_count != 0) {
        start.SeamCount = MPCMOP_Set.seam_count;
        start.SeamTable = MPCMOP_Set.seams;
    }
    MPC_DrumMediaInfo info{};
    if (MPCMEDIA_DrumMediaGet(&info) == 0) {
        if (!on_drum) {
            MPCTDP_MonitorPatternSet(0, 0);
            MPC_Image.mscan_size = MPC_Image.sscan_size = 0;
            F_RecordComplete(false, 0);
            return 0;
        }
        MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum!");
        return 1;
    }
    if (info.media_type == 12) {
        u8 a = 0, b = 0;
        PRD_OptionGet(PRD_OPT_266, &a);
        PRD_OptionGet(PRD_OPT_267, &b);
        if (a == 0 && b == 0) {
            MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Proofing option not enabled!");
            return 1;
        }
    }
    // Bit 7 of the stack locations: the portrait plate sits on its portrait pins.
    start.Portrait = info.portrait;
    start.StackLocations = info.stack_locations;
    const MPCMOP_Settings& set = MPCMOP_Set;
    MPC_MediaRequest& r = MPC_MediaStart;
    if (info.media_index != 0) r.media_index = info.media_index;
    if (info.media_type != 0) r.media_type = static_cast<u8>(info.media_type);
    // The plate's slot lies within the load: the second plate alone on the
    // drum is slot 2 of a load counted as one plate.
    r.count = info.media_count != 0 ? info.media_count : 1;
    if (r.count < plate) r.count = plate;
    r.stack_id = 1;
    r.instance = info.instance;
    if (info.thickness != 0) r.thickness = info.thickness;
    if (info.mscan_um != 0) r.mscan_len = info.mscan_um;
    if (info.sscan_um != 0) r.sscan_len = info.sscan_um;
    r.mscan_offset = set.moffset_mscan;
    r.sscan_offset = set.moffset_sscan;
    MPC_ImageStart.gapless = set.gapless;
    MPC_ImageStart.mode = info.image_mode == 2 ? 2 : 1;
    MPC_Plot.plate = plate;
    MPC_Plot.media_count = r.count;
    MPC_Plot.series = set.series;
    MPC_Plot.leave_spinning = set.series != 0 ? set.series_spin : 0;
    MPC_Plot.series_position = set.series != 0 ? set.series_position : 0;
    // Only a test plot's polarity is the monitor's; other runs keep the head's own.
    MPC_Tdp.polarity = test_plot ? set.polarity : 0;
    MPC_Head.stroke_shift_percent = set.stroke_shift;
    MPCTDP_MonitorPatternSet(test_plot ? 1 : 0, pattern);
    if (sizes) {
        if (sub_um > 0) MON_CmdPrintf(c, 0, "Test image subscan size  = %lu %s\n", static_cast<unsigned long>(sub_um / 1000), "mm");
        else MON_CmdPrintf(c, 0, "Test image subscan size  = to fit media\n");
        if (main_um > 0) MON_CmdPrintf(c, 0, "Test image mainscan size = %lu %s\n", static_cast<unsigned long>(main_um / 1000), "mm");
        else MON_CmdPrintf(c, 0, "Test image mainscan size = to fit media\n");
    }
    MPC_Image.mscan_size =
        main_um > 0 ? static_cast<u32>(MPCUTIL_PixelsFromMicrons(main_um, MPC_Image.mscan_dpi, set.gapless == 0)) : 0;
    MPC_Image.sscan_size = sub_um > 0 ? static_cast<u32>(MPCUTIL_PixelsFromMicrons(sub_um, MPC_Image.sscan_dpi, false)) : 0;
    if (set.series != 0) MPCMOP_Set.series_length = sub_um > 0 ? sub_um : static_cast<s32>(r.sscan_len);
    F_RecordComplete(test_plot, pattern);
    return 0;
}

int F_Status(MON_CmdContext c) {
    MON_CmdBegin(c, "plot", 30, 0);
    MON_CmdPrintf(c, 0, "\nPlot Status\n===========\n");
    const bool running = MPC_Engine.table != nullptr;
    const char* step = running ? MPC_Engine.last_step : nullptr;
    MON_CmdPrintf(c, 0, "%s\n", step != nullptr ? step : "Idle");
    if (MPCMOP_Set.master_enabled == 0) MON_CmdPrintf(c, 0, "Master is disabled!\n");
    for (u32 i = 0; i < MPC_LATENCY_SLOTS; ++i) {
        const char* text = nullptr;
        u32 ms = 0;
        if (MPCCORE_LatencyGet(i, &text, &ms) == 0 && text != nullptr)
            MON_CmdPrintf(c, 0, "Waiting for %s (%y %s)\n", text, static_cast<s32>(ms), "seconds");
    }
    MPCMOP_ShiftBlockPrint(c, true);
    MPCMOP_ScaleBlockPrint(c, true);
    MPCMOP_MoffsetBlockPrint(c, true);
    if (running) {
        MON_CmdPrintf(c, 0, "Drum speed   = %lu %s\n", static_cast<unsigned long>(MPC_Drum.speed_mrpm / 1000), "RPM");
        MON_CmdPrintf(c, 0, "%% complete   = %lu\n", static_cast<unsigned long>(S.progress.percent));
        MON_CmdPrintf(c, 0, "Retraces     = %lu\n", static_cast<unsigned long>(MPC_Car.retraces));
        MON_CmdPrintf(c, 0, "Total swaths = %lu\n", static_cast<unsigned long>(MPC_Tdp.total_swaths));
        MON_CmdPrintf(c, 0, "Resolution   = %lu by %lu %s\n", static_cast<unsigned long>(MPC_Image.mscan_dpi),
                      static_cast<unsigned long>(MPC_Image.sscan_dpi), "DPI");
        const MPI_MediaDescriptor* d = MPCMEDIA_DescriptorGet(nullptr);
        MON_CmdPrintf(c, 0, "Media        = %lu (\"%s\")\n", static_cast<unsigned long>(MPC_MediaStart.media_index),
                      d != nullptr ? d->name : "");
    }
    MPC_DrumMediaInfo info{};
    const bool on_drum = MPCMEDIA_DrumMediaGet(&info) != 0;
    if (on_drum && MPC_Car.plates > 1 && (info.stack_locations & 0x3u) == 0x2u) {
        // The second plate alone on a two-plate drum (loaded-plate mask
        // bit 0x2 only): its mark is the second slot's.
        u8 plotted = 0;
        MPCMEDIA_PlottedGet(2, &plotted);
        MON_CmdPrintf(c, 0, "Loaded plate 2 has %sbeen exposed\n", plotted != 0 ? "" : "not ");
    } else if (on_drum) {
        const u8 count = info.media_count != 0 ? info.media_count : 1;
        for (u8 slot = 1; slot <= count && slot <= MPC_MEDIA_SLOTS; ++slot) {
            u8 plotted = 0;
            MPCMEDIA_PlottedGet(slot, &plotted);
            const char* nt = plotted != 0 ? "" : "not ";
            if (count == 1) MON_CmdPrintf(c, 0, "Loaded media has %sbeen exposed\n", nt);
            else MON_CmdPrintf(c, 0, "Loaded plate %lu has %sbeen exposed\n", static_cast<unsigned long>(slot), nt);
        }
    }
    return MON_CmdEnd(c, 0);
}

int F_Init(MON_CmdContext c) {
    MON_CmdBegin(c, "plot init", 30, 0);
    if (!F_EngineFree(c, MPC_SEQ_INIT)) return 0;
    F_Open(c, K_INIT);
    return F_Started(c, MPC_InitSequenceStart(K_INIT, F_Callback));
}

int F_Pattern(MON_CmdContext c) {
    MON_CmdBegin(c, "plot pattern", 30, 0);
    if (!F_EngineFree(c, MPC_SEQ_PLOT)) return 0;
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot plot!");
    u32 pattern = 0;
    MOP_ArgIntegerGet("id", &pattern);
    if (pattern > 0xFFFFu) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Test pattern ID must be <= 65535");
    s32 sub = 0, main = 0;
    if (MOP_ArgPresent("subscan")) {
        MOP_ArgIntegerGet("subscan", &sub);
        if (sub <= 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Subscan size must be > 0");
    }
    if (MOP_ArgPresent("mainscan")) {
        MOP_ArgIntegerGet("mainscan", &main);
        if (main <= 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Mainscan size must be > 0");
    }
    u8 plate = 1;
    if (!MPCMOP_PlateArg(c, &plate)) return 0;
    if (!F_MasterImages()) return MON_CmdEnd(c, 38173);
    if (F_Fill(c, plate, true, static_cast<u16>(pattern), sub, main, true) != 0) return 0;
    MPC_MultiPlotCountSet(1, nullptr);
    F_Open(c, K_PLOT);
    F_MonitorRun();
    const u16 status = MPC_PlotStart(0, S.record, &S.progress, K_PLOT, F_Callback);
    if (status == 0) MON_CmdPrintf(c, 0, "Monitor Plot started\n");
    return F_Started(c, status);
}

int F_StopWith(MON_CmdContext c, u32 sequence, const char* idle, const char* busy) {
    if (MPCCORE_EngineIdleProbe(sequence)) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, idle);
    if (S.stop_open != 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, busy);
    if (!MPCCORE_StopCallbackSet(K_STOP, F_Callback)) return MON_CmdEnd(c, MPC_ERR_NO_RESOURCE);
    S.stop_cmd = c;
    S.stop_open = 1;
    MPCCORE_CutSay();
    MPCCORE_AbortRequest(nullptr, MPC_ERR_ABORTED, "Src\\MPCMOP", __LINE__);
    return 0;
}

int F_PlotStop(MON_CmdContext c) {
    MON_CmdBegin(c, "plot stop", 30, 0);
    // A plot or a head test is this line's to stop; another sequence (a
    // flush's initialisation, an edge test) is its starter's.
    const u32 running = MPC_Engine.sequence_id;
    if (MPC_Engine.table != nullptr && running != MPC_SEQ_PLOT && running != MPC_SEQ_HEADTEST)
        return MON_CmdEnd(c, ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, MPC_Engine.sequence_name));
    return F_StopWith(c, MPC_SEQ_PLOT, "No plot sequence currently in progress", "Plot stop currently in progress");
}

int F_EdgeStop(MON_CmdContext c) {
    MON_CmdBegin(c, "edge stop", 30, 0);
    // Only an edge test is this line's to stop: any other sequence (a
    // workstation's plot, a flush's initialisation) is its starter's.
    if (MPC_Engine.table != nullptr && MPC_Engine.sequence_id != MPC_SEQ_EDGE_TEST)
        return MON_CmdEnd(c, ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, MPC_Engine.sequence_name));
    return F_StopWith(c, MPC_SEQ_EDGE_TEST, "No edge test sequence currently in progress",
                      "Edge stop currently in progress");
}

int F_EdgeTest(MON_CmdContext c) {
    MON_CmdBegin(c, "edge test", 30, 0);
    if (!F_EngineFree(c, MPC_SEQ_EDGE_TEST)) return 0;
    if (MPCMOP_Set.series != 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Cannot perform edge test while in series mode!");
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot detect edge!");
    u8 plate = 1;
    if (!MPCMOP_PlateArg(c, &plate)) return 0;
    if (F_Fill(c, plate, false, 0, 0, 0, false) != 0) return 0;
    F_Open(c, K_EDGE);
    return F_Started(c, MPC_EdgeTest(0, S.record, K_EDGE, F_Callback));
}

int F_EdgeTestMainscan(MON_CmdContext c) {
    MON_CmdBegin(c, "edge test mainscan", 30, 0);
    if (MPCMOP_Set.series != 0)
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Cannot perform mainscan edge test while in series mode!");
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot detect mainscan edge!");
    // The plot controller has no mainscan edge test: it refuses the start
    // (38129) before any selection, so a running sequence, its record and
    // its open command are left as they are.
    return MON_CmdEnd(c, MPC_EdgeTestMainscan(0, S.record, K_EDGE_MSCAN, F_Callback));
}

int F_StrokeCal(MON_CmdContext c) {
    MON_CmdBegin(c, "stroke cal", 30, 0);
    if (!F_EngineFree(c, MPC_SEQ_STROKE_BALANCE)) return 0;
    if (F_Fill(c, MPCMOP_DefaultPlate(), false, 0, 0, 0, false, false) != 0) return 0;
    F_Open(c, K_STROKE);
    return F_Started(c, MPC_SequenceStart(0, MPC_SEQ_STROKE_BALANCE, S.record, K_STROKE, F_Callback));
}

int F_Headtest(MON_CmdContext c) {
    MON_CmdBegin(c, "plot headtest", 30, 0);
    if (!F_EngineFree(c, MPC_SEQ_HEADTEST)) return 0;
    if (!F_MediaOnDrum()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot plot!");
    s32 main = 0;
    if (MOP_ArgPresent("mainscan")) {
        MOP_ArgIntegerGet("mainscan", &main);
        if (main <= 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Mainscan size must be > 0");
    }
    if (!F_MasterImages()) return MON_CmdEnd(c, 38173);
    if (F_Fill(c, MPCMOP_DefaultPlate(), false, 0, 0, main, false) != 0) return 0;
    F_Open(c, K_HEADTEST);
    // A monitor run: sizes it is not given come from the media, as a plot's.
    F_MonitorRun();
    return F_Started(c, MPC_PlotHeadtest(0, S.record, K_HEADTEST, F_Callback));
}

int F_HeadPosition(MON_CmdContext c) {
    MON_CmdBegin(c, "head position", 30, 0);
    if (!F_EngineFree(c, MPC_SEQ_POSITION_HEAD)) return 0;
    MON_CmdPrintf(c, 0, "Current head position\n");
    if (!F_MediaOnDrum())
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No media on drum, cannot position head relative to media edge!");
    s32 sub = 0, main = 0;
    MOP_ArgIntegerGet("subscan", &sub);
    if (MOP_ArgPresent("mainscan")) MOP_ArgIntegerGet("mainscan", &main);
    if (F_Fill(c, MPCMOP_DefaultPlate(), false, 0, 0, 0, false) != 0) return 0;
    MPC_Plot.position_offset = sub;
    MPC_DrumPlot.drum_offset_um = main;
    F_Open(c, K_POSITION);
    return F_Started(c, MPC_SequenceStart(0, MPC_SEQ_POSITION_HEAD, S.record, K_POSITION, F_Callback));
}

int F_Reset(MON_CmdContext c) {
    MON_CmdBegin(c, "plot reset", 30, 0);
    // The reset ends whatever sequence runs, but an init run for another
    // holder (a flush's) is that holder's to end: reset under it, the flush
    // would be left suspended. Refused naming that holder.
    if (MPC_Engine.table != nullptr && MPC_Engine.sequence_id == MPC_SEQ_INIT &&
        PRD_HolderLineRefused(c, PRD_HOLD_SEQUENCE))
        return 0;
    // A plot of the workstation's that the reset takes away never reports
    // its end: its image hears it now, cut short as a flush cuts it.
    GIMPLOT_PlotsCutShort();
    // The console's own plot fails as a stopped plot fails, its stop ends
    // with the reset; any other caller (an image job's plot) hears its plot
    // ended as a stopped plot ends.
    F_EndPlot(MPC_ERR_ABORTED, false);
    if (S.stop_open != 0) { S.stop_open = 0; MON_CmdEnd(S.stop_cmd, 0); }
    MPCCORE_SequenceForceEnd(MPC_ERR_ABORTED);
    // The line answers once what the ended run held is free: a line typed
    // after it (a plot in the same write) finds the head, the carriage, the
    // data path and the camera search free, not still stopping for this run.
    for (u32 waited = 0; !MPCCORE_LeftoversFree(); ++waited) {
        if (waited >= F_RESET_WAIT_TICKS) {
            // The plot is ended all the same; what failed is the wait for
            // the devices named. The engine stays taken until they answer:
            // a sequence started before would meet their late stops.
            char owed[120] = {};
            MPCCORE_LeftoversName(owed, sizeof owed);
            return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Plot ended; still stopping after 10 s: %s", owed);
        }
        NU_Sleep(1);
    }
    return MON_CmdEnd(c, 0);
}

int F_Stroke(MON_CmdContext c) {
    MON_CmdBegin(c, "plot stroke", 30, 0);
    if (MOP_ArgPresent("percent")) {
        u32 v = 0;
        MOP_ArgIntegerGet("percent", &v);
        if (v > 100) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Stroke shift must be <= 100%%");
        MPCMOP_Set.stroke_shift = static_cast<u8>(v);
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "Stroke shift = %lu%%\n", static_cast<unsigned long>(MPCMOP_Set.stroke_shift));
    return MON_CmdEnd(c, 0);
}

int F_Focus(MON_CmdContext c) {
    MON_CmdBegin(c, "plot focus", 30, 0);
    if (MOP_ArgPresent("count")) {
        // The running plot's focus learns read it.
        if (PRD_HolderLineRefused(c, PRD_HOLD_PATTERN)) return 0;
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

int F_Mode(MON_CmdContext c) {
    MON_CmdBegin(c, "mode", 30, 0);
    u16 status = 0;
    // The running plot reads the resolution in place.
    if ((MOP_ArgPresent("number") || MOP_ArgPresent("mainscan")) && PRD_HolderLineRefused(c, PRD_HOLD_PATTERN))
        return 0;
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
    u16 head_m = 0, head_s = 0;
    if (CTP_HeadResolutionDefaultGet(&head_m, &head_s) != 0) head_s = 0;
    for (u16 i = 0; i < n; ++i) {
        const MPC_ResolutionMode& m = MPC_Modes[i];
        MON_CmdPrintf(c, 0, "  %2d: %lu by %lu %s", i + 1, static_cast<unsigned long>(m.mscan_dpi),
                      static_cast<unsigned long>(m.sscan_dpi), "DPI");
        const u32 sub_out = static_cast<u32>(m.sscan_dpi) * (m.sscan_dup == 0 ? 1u : m.sscan_dup);
        if (head_s != 0 && sub_out != head_s)
            MON_CmdPrintf(c, 0, " (invalid -- subscan output %lu does not match head)", static_cast<unsigned long>(sub_out));
        else if (m.mscan_dup > 1)
            MON_CmdPrintf(c, 0, " (output resolution is %lu by %lu)", static_cast<unsigned long>(m.mscan_dpi * m.mscan_dup),
                          static_cast<unsigned long>(m.sscan_dpi * m.sscan_dup));
        MON_CmdPrintf(c, 0, "\n");
    }
    return MON_CmdEnd(c, status);
}

int F_Pll(MON_CmdContext c) {
    MON_CmdBegin(c, "pll", 30, 0);
    if (MOP_ArgPresent("on|off")) {
        // A running sequence switches the loop itself: turned off under a
        // plot, the plate would be imaged unlocked to the drum and reported
        // exposed.
        if (const u16 held = MPC_DeviceInUseCheck(); held != 0) return MON_CmdEnd(c, held);
        u32 on = 0;
        MOP_ArgIntegerGet("on|off", &on);
        if (on != 0) MPCDRUM_VelocityRefresh();
        const u16 status = MPCPLL_MonitorRequest(on != 0 ? 1 : 0, c);
        return status != 0 ? MON_CmdEnd(c, status) : 0;  // the PLL task ends the command
    }
    MON_CmdPrintf(c, 0, "The PLL is %s\n", MPC_Pll.enabled != 0 ? "ON" : "OFF");
    return MON_CmdEnd(c, 0);
}

int F_PllStats(MON_CmdContext c) {
    MON_CmdBegin(c, "pll stats", 30, 0);
    u32 want = 20;
    if (MOP_ArgPresent("samples")) MOP_ArgIntegerGet("samples", &want);
    MON_CmdPrintf(c, 0, "PLL Statistics\n");
    MPC_PllRow row{};
    if (MPCPLL_SampleRowGet(0, &row) == 0) {
        MON_CmdPrintf(c, 0, "No samples available\n");
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 0, "The following data is displayed most recent sample first\n");
    MON_CmdPrintf(c, 0, "Sample    Error     Phase     TachA     NTU Clk   Drum Speed     Sample Time\n");
    MON_CmdPrintf(c, 0, "        (microns)   Error     Pulses     Ticks      (RPM)       (milliseconds)\n");
    MON_CmdPrintf(c, 0, "-----------------------------------------------------------------------------\n");
    for (u32 n = 0; n < want && MPCPLL_SampleRowGet(n, &row) != 0; ++n)
        MON_CmdPrintf(c, 0, "%4lu %10y %8ld %9lu  %10lu  %10y     %10y\n", static_cast<unsigned long>(n), row.error_um,
                      static_cast<long>(row.error), static_cast<unsigned long>(row.pulses),
                      static_cast<unsigned long>(row.ticks), row.rpm, row.gap_us);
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
    u8 on = 0;
    if (PRD_OptionGet(PRD_OPT_DUAL_PLATE, &on) == 0 && on != 0) return 1;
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
    {"plate", nullptr, nullptr, "Plate number to plot on", 5 | O, F, F_DualPlate},
    {"plateid", F_Pattern, &MOP_ArgTypeUnsigned, "Plate number to plot on", 6, F, F_DualPlate},
    {"plate", nullptr, nullptr, "Plate number to plot on", 4 | O, F, F_DualPlate},
    {"plateid", F_Pattern, &MOP_ArgTypeUnsigned, "Plate number to plot on", 5, F, F_DualPlate},
    {"stop", F_PlotStop, nullptr, "Abort current plot", 2, F},
    {"shift", MPCMOP_Shift, nullptr, "Display plot shift status", 2, F},
    {"subscan", MPCMOP_Shift, &MOP_ArgTypePseudoFloat, "Subscan shift to use for plots (mm)", 3, F},
    {"mainscan", MPCMOP_Shift, &MOP_ArgTypePseudoFloat, "Mainscan shift to use for plots (mm)", 4 | O, F},
    {"scale", MPCMOP_Scale, nullptr, "Display plot scale status", 2, F},
    {"subscan", MPCMOP_Scale, &MOP_ArgTypeInteger, "Subscan scale to use for plots (ppm)", 3, F},
    {"mainscan", MPCMOP_Scale, &MOP_ArgTypeInteger, "Mainscan scale to use for plots (ppm)", 4 | O, F},
    {"ortho", MPCMOP_Ortho, nullptr, "Display orthogonal padding status", 2, X},
    {"enable|disable", MPCMOP_Ortho, &MOP_ArgTypeEnableDisable, "Orthogonal padding enable state", 3, X},
    {"gc", MPCMOP_Gc, nullptr, "Display geometric correction status", 2, X},
    {"tempcomp", nullptr, nullptr, "Temperature compensation enable state", 3, X},
    {"enable|disable", MPCMOP_GcTempcomp, &MOP_ArgTypeEnableDisable, "Temperature compensation enable state", 4, X},
    {"rotation", nullptr, nullptr, "Rotation and ortho adjustment enable state", 3, X},
    {"enable|disable", MPCMOP_GcRotation, &MOP_ArgTypeEnableDisable, "Rotation and ortho adjustment enable state", 4, X},
    {"scaling", nullptr, nullptr, "Scaling adjustment enable state", 3, X},
    {"enable|disable", MPCMOP_GcScaling, &MOP_ArgTypeEnableDisable, "Scaling adjustment enable state", 4, X},
    {"enable|disable", MPCMOP_Gc, &MOP_ArgTypeEnableDisable, "Geometric correction enable state", 3, X},
    {"gapless", MPCMOP_Gapless, nullptr, "Display gapless switch status", 2, X},
    {"enable|disable", MPCMOP_Gapless, &MOP_ArgTypeEnableDisable, "Gapless enable state", 3, X},
    {"series", MPCMOP_Series, nullptr, "Display plot series status", 2, X},
    {"gap", nullptr, nullptr, "Gap between successive series plots (mm)", 3, X},
    {"spacing", MPCMOP_SeriesGap, &MOP_ArgTypeUnsigned, "Gap between successive series plots (mm)", 4, X},
    {"drumspin", nullptr, nullptr, "Enable or disable status", 3, X},
    {"enable|disable", MPCMOP_SeriesSpin, &MOP_ArgTypeEnableDisable, "Enable or disable status", 4, X},
    {"enable|disable", MPCMOP_Series, &MOP_ArgTypeEnableDisable, "Series enable state", 3, X},
    {"stroke", F_Stroke, nullptr, "Display stroke shift status", 2, X},
    {"shift", nullptr, nullptr, "Stroke shift percentage", 3, X},
    {"percent", F_Stroke, &MOP_ArgTypeUnsigned, "Stroke shift percentage", 4, X},
    {"balance", F_Balance, nullptr, "Obsolete: use 'set ehi tstk'", 2, X},
    {"interval", F_Balance, &MOP_ArgTypeUnsigned, "Stroke balance interval", 3, X},
    {"debug", F_Debug, nullptr, "Display current debug level", 2, X},
    {"level", nullptr, nullptr, "Debug output level", 3, X},
    {"n_level", F_Debug, &MOP_ArgTypeInteger, "Debug output level", 4, X},
    {"edge", MPCMOP_Edge, nullptr, "Display current edge position", 2, F},
    {"position", nullptr, nullptr, "Effective edge position for next plot (mm)", 3, X},
    {"position", MPCMOP_EdgePosition, &MOP_ArgTypePseudoFloat, "Effective edge position for next plot (mm)", 4, X},
    {"plate", nullptr, nullptr, "Plate number to set edge for", 5 | O, F, F_DualPlate},
    {"plateid", MPCMOP_EdgePosition, &MOP_ArgTypeUnsigned, "Plate number to set edge for", 6, F, F_DualPlate},
    {"enable|disable", MPCMOP_Edge, &MOP_ArgTypeEnableDisable, "Edge detect enable state", 3, X},
    {"headtest", F_Headtest, nullptr, "Start plot headtest mode", 2, X},
    {"mainscan", F_Headtest, &MOP_ArgTypePseudoFloat, "Mainscan size to use for headtest (mm)", 3 | O, X},
    {"slave", F_Refused, nullptr, "Display current head ID settings", 2, F, F_DualHead},
    {"head", nullptr, nullptr, "Head ID for slave", 3, X, F_DualHead},
    {"headid", F_Refused, &MOP_ArgTypeUnsigned, "Head ID for slave", 4, X, F_DualHead},
    {"edge", nullptr, nullptr, "Effective slave edge position for next plot (um)", 3, X, F_DualHead},
    {"position", F_Refused, &MOP_ArgTypeInteger, "Effective slave edge position for next plot (um)", 4, X, F_DualHead},
    {"default", F_Refused, nullptr, "Set slave test pattern and plot size to default", 3, F, F_DualHead},
    {"pattern", F_Refused, &MOP_ArgTypeUnsigned, "ID of test pattern to plot on slave", 3, F, F_DualHead},
    {"subscan", F_Refused, &MOP_ArgTypePseudoFloat, "Subscan size to use for slave test plot (mm)", 4 | O, F, F_DualHead},
    {"mainscan", F_Refused, &MOP_ArgTypePseudoFloat, "Mainscan size to use for slave test plot (mm)", 5 | O, F, F_DualHead},
    {"shift", nullptr, nullptr, "Slave plot shift", 3, F, F_DualHead},
    {"default", F_Refused, nullptr, "Set slave plot shift settings to default", 4, F, F_DualHead},
    {"subscan", F_Refused, &MOP_ArgTypePseudoFloat, "Subscan shift to use for slave plots (mm)", 4, F, F_DualHead},
    {"mainscan", F_Refused, &MOP_ArgTypePseudoFloat, "Mainscan shift to use for slave plots (mm)", 5 | O, F, F_DualHead},
    {"enable|disable", F_Refused, &MOP_ArgTypeEnableDisable, "Slave plot enable state", 3, F, F_DualHead},
    {"focus", F_Focus, nullptr, "Display number of focus learns in a plot", 2, X},
    {"learns", nullptr, nullptr, "Number of focus learns per plot", 3, X},
    {"count", F_Focus, &MOP_ArgTypeUnsigned, "Number of focus learns per plot", 4, X},
    {"moffset", MPCMOP_Moffset, nullptr, "Display plot media offset status", 2, X},
    {"subscan", MPCMOP_Moffset, &MOP_ArgTypePseudoFloat, "Subscan media offset to use for plots (mm)", 3, X},
    {"mainscan", MPCMOP_Moffset, &MOP_ArgTypePseudoFloat, "Mainscan media offset to use for plots (mm)", 4 | O, X},
    {"polarity", MPCMOP_Polarity, nullptr, "Display current LVD polarity for test plots", 2, X},
    {"low|high|interleave", MPCMOP_Polarity, &MPCMOP_ArgTypePolarity, "Polarity type to use for next test plot", 3, X},
    {"label", MPCMOP_Label, nullptr, "Display the label for test plots", 2, X},
    {"default", MPCMOP_LabelDefault, nullptr, "Use a default label for the next plot", 3, X},
    {"text", MPCMOP_Label, &MOP_ArgTypeString, "Label to use for the next plot", 3 | MOP_LEVEL_REPEAT, X},
    {"time", F_Time, nullptr, "Display the image cycle time and non-image time", 2, F},
    {"reset", F_Time, nullptr, "Reset image cycle time and non-image time counters", 3, F},
    {"reset", F_Reset, nullptr, "Reset current plot sequence", 2, D},
    {"skip", F_Refused, nullptr, "Display current skip parameters", 2, D, F_Skip},
    {"swath", nullptr, nullptr, "Number of swaths to skip", 3, D, F_Skip},
    {"count", F_Refused, &MOP_ArgTypeUnsigned, "Number of swaths to skip", 4, D, F_Skip},
    {"update", nullptr, nullptr, "Number of swaths to skip", 3, D, F_Skip},
    {"count", F_Refused, &MOP_ArgTypeUnsigned, "Number of swaths to skip", 4, D, F_Skip},
    {"remove", F_Refused, nullptr, "Removes the current skip region", 3, D, F_Skip},
    {"seam", MPCMOP_Seam, nullptr, "Display current seam definitions", 2, D},
    {"clear", MPCMOP_SeamClear, nullptr, "Clear seam definitions", 3, D},
    {"enable|disable", MPCMOP_SeamSwitch, &MOP_ArgTypeEnableDisable, "Seam enable state", 3, D},
    {"number", nullptr, &MOP_ArgTypeUnsigned, "Seam number", 3, D},
    {"rect|lane", nullptr, &MPCMOP_ArgTypeSeamKind, "Seam type", 4, D},
    {"offsetX", nullptr, &MOP_ArgTypePseudoFloat, "Horizontal offset to seam start", 5, D},
    {"offsetY", MPCMOP_Seam, &MOP_ArgTypePseudoFloat, "Vertical offset to seam start", 6, D},
    {"endX", nullptr, &MOP_ArgTypePseudoFloat, "Horizontal offset to seam end", 7 | O, D},
    {"endY", MPCMOP_Seam, &MOP_ArgTypePseudoFloat, "Vertical offset to seam end", 8, D},
    {"fail", F_Fail, nullptr, "Plot fail on event status", 2, D},
    {"event", F_Fail, &MOP_ArgTypeString, "<fail event>", 3, D},
    {"w2", F_Fail, &MOP_ArgTypeString, "<fail event>", 4 | O, D},
    {"w3", F_Fail, &MOP_ArgTypeString, "<fail event>", 5 | O, D},
    {"w4", F_Fail, &MOP_ArgTypeString, "<fail event>", 6 | O, D},
    {"w5", F_Fail, &MOP_ArgTypeString, "<fail event>", 7 | O, D},
    {"w6", F_Fail, &MOP_ArgTypeString, "<fail event>", 8 | O, D},
    {"events", F_Events, nullptr, "Display list of available plot events", 2, D},
    {"crc", MPCMOP_Crc, nullptr, "Display simulated CRC checking switch status", 2, D},
    {"value", nullptr, nullptr, "Simulated raster image CRC value", 3, D},
    {"crc", MPCMOP_CrcValue, &MOP_ArgTypeHex, "Simulated raster image CRC value", 4, D},
    {"headid", F_Refused, &MOP_ArgTypeUnsigned, "Head ID for simulated CRC value", 5 | O, D, F_DualHead},
    {"enable|disable", MPCMOP_Crc, &MOP_ArgTypeEnableDisable, "Simulated CRC checking enable state", 3, D},
    {"master", F_Refused, nullptr, "Master plot enable state", 2, F, F_DualHead},
    {"enable|disable", F_Refused, &MOP_ArgTypeEnableDisable, "Master plot enable state", 3, F, F_DualHead},
    {"sequence", F_Sequence, nullptr, "Display status of sequence currently being processed", 2, D},
    {"mode", F_Mode, nullptr, "Display current plot resolution mode", 1, F},
    {"number", F_Mode, &MOP_ArgTypeUnsigned, "Plot resolution mode number", 2, F},
    {"dpi", nullptr, nullptr, "Select a mode by its resolution", 2, F},
    {"mainscan", F_Mode, &MOP_ArgTypeUnsigned, "Mainscan DPI of desired resolution mode", 3, F},
    {"subscan", F_Mode, &MOP_ArgTypeUnsigned, "Subscan DPI of desired resolution mode", 4 | O, F},
    {"vmr", nullptr, nullptr, "Select a variable mainscan resolution mode", 2, F},
    {"mainscan", nullptr, &MOP_ArgTypeUnsigned, "Mainscan DPI of VMR mode", 3, F},
    {"realmainscan", MPCMOP_ModeVmr, &MOP_ArgTypeUnsigned, "Output mainscan DPI of VMR mode", 4, F},
    {"pll", F_Pll, nullptr, "Display current PLL status", 1, X},
    {"on|off", F_Pll, &MOP_ArgTypeOnOff, "Desired PLL state", 2, X},
    {"stats", F_PllStats, nullptr, "Display PLL error statistics", 2, X},
    {"samples", F_PllStats, &MOP_ArgTypeUnsigned, "Number of samples to display", 3 | O, X},
    {"nl", nullptr, nullptr, "Newline window", 1, X},
    {"offset", nullptr, &MOP_ArgTypeUnsigned, "Newline offset (mm)", 2, X},
    {"width", MPCMOP_NewlineSet, &MOP_ArgTypeUnsigned, "Newline width (mm)", 3, X},
    {"list", nullptr, nullptr, "List commands", 1, F},
    {"pattern", F_ListPattern, nullptr, "Display available test plots", 2, F},
    {"number", F_ListPattern, &MOP_ArgTypeUnsigned, "Number of test plot to get details on", 3 | O, F},
    {"edge", nullptr, nullptr, "Edge detect commands", 1, F},
    {"test", F_EdgeTest, nullptr, "Start edge detect procedure", 2, F},
    {"mainscan", F_EdgeTestMainscan, nullptr, "Edge test in main scan direction", 3, F},
    {"plate", nullptr, nullptr, "Plate number to edge test on", 3, F, F_DualPlate},
    {"plateid", F_EdgeTest, &MOP_ArgTypeUnsigned, "Plate number to edge test on", 4, F, F_DualPlate},
    {"stop", F_EdgeStop, nullptr, "Abort edge detect procedure", 2, F},
    {"stroke", nullptr, nullptr, "Stroke commands", 1, F},
    {"cal", F_StrokeCal, nullptr, "Start stroke calibration procedure", 2, F},
    {"head", nullptr, nullptr, "Head commands", 1, F},
    {"position", nullptr, nullptr, "Position the head", 2, F},
    {"subscan", F_HeadPosition, &MOP_ArgTypePseudoFloat, "Subscan offset from media origin", 3, F},
    {"mainscan", F_HeadPosition, &MOP_ArgTypePseudoFloat, "Mainscan offset from media origin", 4 | O, F},
};

}  // namespace

void MPCMOP_Initialize(void) {
    // Monitor plots address the master head by its id; without one no plot
    // command could ever work.
    if (CTP_HeadIdGet(&MPCMOP_Set.master_head) != 0)
        ERR_FatalError(0, 1, "Cannot find head ID for master", "Src\\MPCMOP", __LINE__);
    MOP_CMD_TABLE_REGISTER(F_Cmds);
}
