// Data-path module of the plot controller: test plots, data transfer start
// and stop on the image data path, and the workstation's swath count,
// leading scanlines and raster CRC.
#include <cstdint>

#include "Board/TDPC/TDPC.h"
#include "Core/ERR/ERR.h"
#include "Job/MIC/MIC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"

// Prepares and runs the image data path of a plot, keeping its state in this shared record.
// MPCTDP_ParametersReset has to run before MPCTDP_ParametersSet, which raises the test plot flag
// but does not lower it. MPCTDP_IsTestPlot then tells a test plot from a data plot, and the
// generate, start and stop steps hand their work to TDPC. Those steps complete through F_Callback
// with the step's event number as tag, while the setters post events of their own.
MPC_TdpRecord MPC_Tdp;

namespace {
// The monitor's test plot: the sequence's reset clears the record, so the
// command's choice is kept apart until the plot's parameters are taken.
u8 F_MonitorTestPlot = 0;
u16 F_MonitorPattern = 0;
// The event number itself becomes the pointer value, so no storage has to outlive the request;
// F_Callback casts it back.
void* F_Tag(u32 event) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)); }
void F_Callback(MSG_Message* reply, void* context) {
    MPCUTIL_CompletionCallback(reply, reinterpret_cast<UNSIGNED>(context));
}
void F_Name(const char* name) { VBS_Printf(MPC_DEBUG, "%s\n", name); }
}  // namespace

// Leaves crc_check alone, so the monitor's switch carries over from plot to plot.
u16 MPCTDP_ParametersReset(MSG_Message*, u32) {
    F_Name("MPCTDP_ParametersReset");
    MPC_Tdp.test_plot = 0;
    MPC_Tdp.pattern = 0;
    MPC_Tdp.extra_scanlines = 0;
    MPC_Tdp.crc = 1;
    MPC_Tdp.crc_record = 0;
    return 0;
}

u16 MPCTDP_IsTestPlot(MSG_Message*, u32 argument) {
    F_Name("MPCTDP_IsTestPlot");
    // The failing status is the answer "no"; the event is posted for a test plot only.
    if (MPC_Tdp.test_plot == 0) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCTDP_TestPlotGenerate(MSG_Message*, u32 argument) {
    F_Name("MPCTDP_TestPlotGenerate");
    u32 width = MPC_Media.stroke_width;
    if (MPC_Head.head_type == 4) width -= MPC_Tdp.extra_scanlines;
    // Starting value that the pattern's own swath may replace. It later divides the subscan
    // length: 1000 lines in swaths of 300 count as 3, while 100 lines still count as 1.
    u32 swath = width;
    double factor = 1.0;
    const u16 status = MPCTDP_TestPatternSwath(MPC_Tdp.pattern, MPC_Media.stroke_width, MPC_Tdp.extra_scanlines,
                                               &swath, &factor);
    if (status != 0) return status;
    // The cast drops the fraction: a size of 1001 with factor 0.5 gives 500.
    const u32 subscan = static_cast<u32>(MPC_Image.sscan_size * factor);
    if (argument != 0) MPCCORE_LatencyStart(argument);
    const u16 sent = TDPC_TestPlotGenerate(MPC_Tdp.pattern, MPC_Image.mscan_size, subscan, static_cast<u16>(width),
                                           F_Tag(argument), F_Callback);
    if (sent != 0) return sent;
    // Through the setters the workstation uses: the sequence awaits their events.
    MPCTDP_TotalSwathsSet(swath == 0 ? 1 : (subscan / swath == 0 ? 1 : subscan / swath));
    MPCTDP_LeadingScanlinesSet(0);
    return MPC_OutputPixelsPerStrokeSet(static_cast<u16>(swath));
}

u16 MPCTDP_DataTransferStart(MSG_Message*, u32 argument) {
    F_Name("MPCTDP_DataTransferStart");
    // Checked first, so a refusal leaves no latency running and no transfer started.
    u16 status = MPCTDP_HeadModelCheck(MPC_Media.entry_model, MPC_Head.simulated);
    if (status != 0) return status;
    MPCCORE_LatencyStart(143);
    // Events 142 and 50 are the ones MPCTDP_LeadingScanlinesSet and MPCTDP_TotalSwathsSet post.
    MPCCORE_LatencyStart(142);
    MPCCORE_LatencyStart(50);
    status = TDPC_DataTransferStart(MPC_Image.mscan_size * MPC_Image.mscan_dup, MPC_Media.stroke_width,
                                    F_Tag(argument), F_Callback);
    return status;
}

u16 MPCTDP_DataTransferAdjust(MSG_Message*, u32 argument) {
    F_Name("MPCTDP_DataTransferAdjust");
    // This call takes no callback, so the step posts its own completion event below.
    const u16 status = TDPC_DataTransferAdjust(MPC_Image.mscan_size * MPC_Image.mscan_dup, MPC_Media.stroke_width);
    if (status != 0) return status;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCTDP_DataTransferStop(MSG_Message*, u32 argument) {
    F_Name("MPCTDP_DataTransferStop");
    return TDPC_DataTransferStop(F_Tag(argument), F_Callback);
}

// These are set from the workstation's frames too: a full queue refuses the
// value and leaves the one the plot task was told.
u16 MPCTDP_TotalSwathsSet(u32 swaths) {
    // The new value is stored before the event goes out, so whoever handles the event finds it in
    // place; the old one is kept for a refused post.
    const u32 before = MPC_Tdp.total_swaths;
    MPC_Tdp.total_swaths = swaths;
    if (const u16 status = MPCCORE_SettingPost(50); status != 0) {
        MPC_Tdp.total_swaths = before;
        return status;
    }
    VBS_Printf(MPC_SERVICE, "Total swaths in plot       = %lu\n", static_cast<unsigned long>(swaths));
    return 0;
}

u16 MPCTDP_LeadingScanlinesSet(u16 lines) {
    const u16 before = MPC_Tdp.leading_scanlines;
    MPC_Tdp.leading_scanlines = lines;
    if (const u16 status = MPCCORE_SettingPost(142); status != 0) {
        MPC_Tdp.leading_scanlines = before;
        return status;
    }
    VBS_Printf(MPC_SERVICE, "Leading scanlines in plot  = %lu\n", static_cast<unsigned long>(lines));
    return 0;
}

u16 MPCTDP_RasterCrcSet(u16 crc) {
    const u16 before = MPC_Tdp.crc;
    MPC_Tdp.crc = crc;
    // With checking off the value is stored silently; MPCTDP_ParametersSet has already posted
    // event 139 for such a plot.
    if (MPC_Tdp.crc_check == 0 && MPC_Tdp.crc_record == 0) return 0;
    if (const u16 status = MPCCORE_SettingPost(139); status != 0) {
        MPC_Tdp.crc = before;
        return status;
    }
    return 0;
}

// Takes effect at the next MPCTDP_ParametersSet of a monitor run and stays armed for later ones
// until it is called with 0.
void MPCTDP_MonitorPatternSet(u8 test_plot, u16 pattern) {
    F_MonitorTestPlot = test_plot;
    F_MonitorPattern = pattern;
}

u16 MPCTDP_ParametersSet(MSG_Message*, u32) {
    F_Name("MPCTDP_ParametersSet");
    // A monitor run never reads the start record. With no pattern armed, neither branch is taken
    // and the values from the reset stand.
    if (MPC_Image.monitor_run != 0 && F_MonitorTestPlot != 0) {
        MPC_Tdp.test_plot = 1;
        MPC_Tdp.pattern = F_MonitorPattern;
        VBS_Printf(MPC_SERVICE, "Generating test plot using pattern %lu\n", static_cast<unsigned long>(MPC_Tdp.pattern));
    } else if (const MIC_ImageParams* p = MPCCORE_StartRecordGet(); p != nullptr && MPC_Image.monitor_run == 0) {
        MPC_Tdp.polarity = p->Polarity;
        MPC_Tdp.crc_record = p->CheckImageCRC != 0 ? 1 : 0;
        if (p->TestPlot != 0) {
            MPC_Tdp.test_plot = 1;
            MPC_Tdp.pattern = p->TestPatternNum;
            VBS_Printf(MPC_SERVICE, "Generating test plot using pattern %lu\n", static_cast<unsigned long>(MPC_Tdp.pattern));
        }
    }
    // With checking on, event 139 is left to MPCTDP_RasterCrcSet, which posts it when the CRC
    // arrives.
    if (MPC_Tdp.crc_check != 0 || MPC_Tdp.crc_record != 0)
        VBS_Printf(MPC_SERVICE, "Raster image CRC checking will be performed\n");
    else MPCCORE_EventPost(139, 0);
    return 0;
}
