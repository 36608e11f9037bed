// The plot controller's API: sequence starts, cancel and shutdown, external
// events and the workstation's settings for a running plot, a few queries.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Job/MPI/MPI.h"
#include "Machine/CRG/CRG.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"
#include "Prd/PRD.h"

namespace {

constexpr u32 EV_CANCEL = 7;
constexpr u32 EV_COLLISION = 43;
constexpr u32 EV_OUTPUT_PPS_SET = 143;
constexpr u16 SUSPEND_TEXT_MAX = 128;
constexpr u32 PADDING_UM = 2000;

struct ExternalEvent {
    u32 code;
    u32 event;
};
const ExternalEvent F_External[] = {{1, 2}, {2, 3}, {3, 4}, {0, 0}};

char F_SuspendText[SUSPEND_TEXT_MAX];
u8 F_MultiTotal = 0;

void F_Trace(const char* text) {
    if (MPC_Engine.debug >= 1) VBS_Printf(MPC_DEBUG, "%s", text);
}

// Another task waits for room, as the plot controller works the queue off;
// its own task (a client's callback it runs) never waits in the queue only
// it empties: the message is held beside a full queue.
u16 F_Send(MSG_Message* msg) {
    if (!MPCCORE_InTask()) return MSG_Send(msg, &MPC_Queue);
    const u16 status = MSG_SendNoWaitOrHold(msg, &MPC_Queue, &MPC_Held);
    if (status != 0) MSG_Release(msg);
    return status;
}

u16 F_SendStart(void* record) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, MPC_EVENT_SEQUENCE_START, 0, 1, MSG_PARAM_POINTER, record);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(MPC_EVENT_SEQUENCE_START));
    return F_Send(msg);
}

u16 F_Start(u32 id, void* record, UNSIGNED context, MPC_ClientCallback callback) {
    const u16 status = MPCCORE_SequenceSelect(id);
    if (status != 0) return status;
    MPC_Engine.client = callback;
    MPC_Engine.client_context = context;
    return F_SendStart(record);
}

}  // namespace

u16 MPC_PlotStart(u8, void* record, MPC_Progress* progress, UNSIGNED context, MPC_ClientCallback callback) {
    F_Trace("API Plot Start\n");
    // A home search none of this engine's sequences started (the console's
    // `carriage init`) would be cut by the plot's first carriage move, and
    // the plot's move refused under it: the plot is refused before either.
    if (MPC_Engine.table == nullptr && CRG_HomeSearchUnderWay() != 0) return CRG_ERR_INITIALIZING;
    const u16 status = MPCCORE_SequenceSelect(0);
    if (status != 0) return status;
    MPC_Engine.client = callback;
    MPC_Engine.client_context = context;
    for (u32 e : {2u, 3u, 4u}) MPCCORE_LatencyStart(e);
    if (progress != nullptr) *progress = MPC_Progress{};
    MPCCORE_ProgressRecordSet(progress);
    return F_SendStart(record);
}

u16 MPC_InitSequenceStart(UNSIGNED context, MPC_ClientCallback callback) {
    return F_Start(MPC_SEQ_INIT, nullptr, context, callback);
}

u16 MPC_PlotHeadtest(u8, void* record, UNSIGNED context, MPC_ClientCallback callback) {
    F_Trace("API Plot Headtest\n");
    return F_Start(MPC_SEQ_HEADTEST, record, context, callback);
}

u16 MPC_MediaDataSet(u8, void* record, UNSIGNED context, MPC_ClientCallback callback) {
    F_Trace("API Media Data Set\n");
    return F_Start(4, record, context, callback);
}

u16 MPC_EdgeTest(u8, void* record, UNSIGNED context, MPC_ClientCallback callback) {
    F_Trace("API Edge Test\n");
    return F_Start(MPC_SEQ_EDGE_TEST, record, context, callback);
}

u16 MPC_EdgeTestMainscan(u8, void*, UNSIGNED, MPC_ClientCallback) {
    F_Trace("API Edge Test\n");
    return MPC_ERR_SEQUENCE_UNKNOWN;
}

u16 MPC_SequenceStart(u8, u32 sequence, void* record, UNSIGNED context, MPC_ClientCallback callback) {
    F_Trace("API Sequence Start\n");
    return F_Start(sequence, record, context, callback);
}

u16 MPC_PlotCancel(u8) {
    F_Trace("API Plot Cancel\n");
    if (MPC_Engine.abort_in_progress != 0) {
        VBS_Printf(MPC_SERVICE, "Plot Cancel ignored - abort already in progress\n");
        return 0;
    }
    if (MPCCORE_EngineIdleProbe()) return 38139;
    MPCCORE_CutSay();
    MPC_Engine.cancel_asked = 1;
    MPCCORE_EventPost(EV_CANCEL, 0);
    return 0;
}

namespace {
// Every sequence but the init works on the drum's plate: a plot or a head
// test images it, an edge test (the console's, or an SR measurement's)
// finds its edge, a stroke balance and a head positioning measure on it.
// Taken off under any of them, the sequence would go on and report work
// done on an empty drum.
bool F_OnPlate(u32 id) { return id != MPC_SEQ_INIT; }
}  // namespace

u8 MPC_PlateInUse(void) {
    const MPC_EngineState& e = MPC_Engine;
    return e.table != nullptr && F_OnPlate(e.sequence_id) ? 1 : 0;
}

u16 MPC_DeviceInUseCheck(void) {
    const MPC_EngineState& e = MPC_Engine;
    if (e.table == nullptr) return 0;
    return ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, e.sequence_name);
}

u16 MPC_PlateInUseCheck(void) { return F_OnPlate(MPC_Engine.sequence_id) ? MPC_DeviceInUseCheck() : 0; }

namespace {
// Every running sequence drives the drum, the carriage and the head; all
// but the init work on the plate on the drum; a plot or a head test images
// it with the pattern generator and the data path. Stops a reset gave up
// waiting for still hold their devices: a late carriage stop drops the
// moves queued behind it, whoever queued them.
u16 F_HolderCheck(u32 resources) {
    if ((resources & PRD_HOLD_DEVICES) != 0) {
        if (const u16 held = MPC_DeviceInUseCheck(); held != 0) return held;
        if (!MPCCORE_LeftoversFree()) return ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, MPCCORE_BusyName());
    }
    if ((resources & PRD_HOLD_PLATE) != 0)
        if (const u16 held = MPC_PlateInUseCheck(); held != 0) return held;
    const u32 id = MPC_Engine.sequence_id;
    if ((resources & PRD_HOLD_PATTERN) != 0 && (id == MPC_SEQ_PLOT || id == MPC_SEQ_HEADTEST))
        return MPC_DeviceInUseCheck();
    return 0;
}
}  // namespace

u16 MPC_PlotShutdown(UNSIGNED context, MPC_ClientCallback callback) {
    if (MPC_Engine.abort_in_progress != 0) {
        VBS_Printf(MPC_SERVICE, "Plot Shutdown ignored - abort already in progress\n");
        // The abort winds the sequence down already; a caller that waits
        // for the shutdown (the flush right after a "Plot End") hears the
        // end of that wind-down, or it would wait for ever.
        return MPCCORE_StopCallbackSet(context, callback) ? 0 : MPC_ERR_NO_RESOURCE;
    }
    if (!MPCCORE_EngineIdleProbe()) {
        if (!MPCCORE_StopCallbackSet(context, callback)) return MPC_ERR_NO_RESOURCE;
        MPCCORE_CutSay();
        MPC_Engine.cancel_asked = 1;
        MPCCORE_EventPost(EV_CANCEL, 0);
        return 0;
    }
    // Nothing running: the stop callback hears "complete" at once.
    if (callback != nullptr) {
        MSG_Message* msg = nullptr;
        MSG_Request(&msg);
        MSG_StateSetup(msg, MPCCORE_ClientStatusMap(MPC_EVENT_COMMAND_COMPLETE), context, 0);
        callback(msg, context);
    }
    return 0;
}

u16 MPC_EventProcess(u8, u32 client_code, void* pointer) {
    F_Trace("API Event Process\n");
    for (const ExternalEvent* e = F_External; e->code != 0; ++e) {
        if (e->code != client_code) continue;
        MSG_Message* msg = nullptr;
        MSG_Request(&msg);
        MSG_StateSetup(msg, static_cast<u16>(e->event), 0, 1, MSG_PARAM_POINTER, pointer);
        MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(e->event));
        return F_Send(msg);
    }
    return 0;
}

u16 MPC_TotalSwathsSet(u8, u32 swaths) {
    return MPCTDP_TotalSwathsSet(swaths);
}

u16 MPC_LeadingScanlinesSet(u8, u16 scanlines) {
    return MPCTDP_LeadingScanlinesSet(scanlines);
}

u16 MPC_RasterCrcSet(u8, u16 crc) {
    return MPCTDP_RasterCrcSet(crc);
}

u16 MPC_OutputPixelsPerStrokeSet(u16 pixels) {
    if (const u16 full = MPCCORE_SettingRoom(); full != 0) return full;
    const u16 pps_before = MPC_Tdp.output_pps;
    const float channels_before = MPC_Gc.channels;
    MPC_Tdp.output_pps = pixels;
    // One stroke is one swath's channels: the swath width and carriage speed follow.
    if (pixels != 0) MPC_Gc.channels = static_cast<float>(pixels);
    if (const u16 status = MPCCORE_SettingPost(EV_OUTPUT_PPS_SET); status != 0) {
        MPC_Tdp.output_pps = pps_before;
        MPC_Gc.channels = channels_before;
        return status;
    }
    VBS_Printf(MPC_SERVICE, "Output pixels per stroke   = %y\n", static_cast<s32>(pixels) * 1000);
    return 0;
}

u32 MPC_SuspendFaultNumber(const char* text) {
    static const char marker[] = "(VEVO Error code";
    if (text == nullptr) return 0;
    const char* p = std::strstr(text, marker);
    if (p == nullptr) return 0;
    p += sizeof marker - 1;
    if (*p == '\0') return 0;
    ++p;  // the one character between the marker and the number
    u32 number = 0;
    bool digits = false;
    for (; *p != '\0' && *p != ','; ++p) {
        if (*p < '0' || *p > '9') return 0;
        const u32 d = static_cast<u32>(*p - '0');
        if (number > (0xFFFFFFFFu - d) / 10u) return 0;
        number = number * 10u + d;
        digits = true;
    }
    return (digits && *p == ',') ? number : 0;
}

u16 MPC_ImageSuspendErrorSet(u8, const char* text) {
    // The abort it asks of a running sequence is a post to the queue the
    // workstation's frames can fill: refused before the text is taken.
    if (MPC_Engine.table != nullptr)
        if (const u16 full = MPCCORE_SettingRoom(); full != 0) return full;
    if (text == nullptr) text = "";
    std::strncpy(F_SuspendText, text, sizeof F_SuspendText - 1);
    F_SuspendText[sizeof F_SuspendText - 1] = '\0';
    const u32 number = MPC_SuspendFaultNumber(F_SuspendText);
    const u16 error = ERR_ParamErrorCreate(38186, number, static_cast<const char*>(F_SuspendText));
    MPCCORE_AbortRequest(nullptr, error, "Src\\MPCAPI", __LINE__);
    return 0;
}

const char* MPC_ImageSuspendErrorGet(void) { return F_SuspendText; }

u16 MPC_MultiPlotCountSet(u8 count, const u8*) {
    const u8 further = count > 0 ? static_cast<u8>(count - 1) : 0;
    MPC_Engine.multi_plot = further;
    F_MultiTotal = further;
    return 0;
}

u8 MPC_MultiPlotTotalGet(void) { return F_MultiTotal; }

u16 MPC_DrumSpeedCalculate(u32, u32, u32 surface_velocity, u32 diameter_um, u32* out) {
    if (diameter_um == 0 || out == nullptr) return MPC_ERR_INVALID_PARAMETER;
    VBS_Printf(MPC_SERVICE, "Nominal Surface velocity   = %lu %s\n", static_cast<unsigned long>(surface_velocity), "mm/s");
    const double circumference = std::trunc(diameter_um * 3.1415925);
    const double speed = std::round(surface_velocity * 6e7 / circumference);
    VBS_Printf(MPC_SERVICE, "Calculated drum speed      = %y RPM\n", static_cast<s32>(speed));
    *out = static_cast<u32>(std::lround(speed * circumference * 1.6666666e-8));
    return 0;
}

u16 MPC_PlotDrumSpeedGet(u32* mrpm) {
    if (mrpm == nullptr) return MPC_ERR_INVALID_PARAMETER;
    *mrpm = static_cast<u32>(MPC_Drum.speed_mrpm);
    return 0;
}

u16 MPC_MscanShiftSet(u8, s32 shift) { return MPCGC_MshiftSet(-shift); }

u16 MPC_MscanSizeSet(u8, u32 pixels) { return MPCGC_MscanSizeSet(pixels); }

u16 MPC_FocusRampSet(s32 pedestal, s32 slope, s32 length, s32 start) {
    auto& r = MPC_Head.focus_ramp;
    r.pedestal = pedestal;
    r.slope = slope;
    r.length = length;
    r.start = start;
    r.requested = 1;
    return 0;
}

u16 MPC_VpcEnableSet(u8 enable) {
    MPC_Head.vpc_enable = enable;
    return 0;
}

u16 MPC_VpcEnableGet(u8* enable) {
    if (enable == nullptr) return MPC_ERR_INVALID_PARAMETER;
    *enable = MPC_Head.vpc_enable;
    return 0;
}

u16 MPC_RotationAdjustDisable(void) {
    MPC_Gc.rotation_adjust[1] = 0;
    return 0;
}

u16 MPC_OrthoAdjustDisable(void) {
    MPC_Tdp.ortho_adjust = 0;
    return 0;
}

u16 MPC_DualImageOffsetSet(s32) { return 0; }

u16 MPC_ResolutionInfoGet(MPC_ResolutionInfo* info) {
    if (info == nullptr) return MPC_ERR_INVALID_PARAMETER;
    if (MPC_Image.mscan_out_mdpi == 0 || MPC_Image.sscan_out_mdpi == 0) return 38113;
    u16 highest = 0;
    const u16 modes = MPCIMAGE_ModeCount(&highest);
    *info = MPC_ResolutionInfo{0, MPC_Media.stroke_width, modes, highest};
    return 0;
}

u16 MPC_ResolutionModeGet(u8 mode, u16* mscan_dpi, u16* sscan_dpi) {
    if (mscan_dpi == nullptr || sscan_dpi == nullptr) return MPC_ERR_INVALID_PARAMETER;
    *mscan_dpi = 0;
    *sscan_dpi = 0;
    if (mode < MPCIMAGE_ModeCount(nullptr)) {
        *mscan_dpi = MPC_Modes[mode].mscan_dpi;
        *sscan_dpi = MPC_Modes[mode].sscan_dpi;
    }
    return 0;
}

u16 MPC_MediaDensityGet(u32 media_id, u16* density) {
    if (density == nullptr) return MPC_ERR_INVALID_PARAMETER;
    // Only the stored descriptor is read: no head media selection, so the
    // media handler's callers never wait on the head for a density.
    MPI_MediaDescriptor* d = nullptr;
    u16 status = MPI_MediaDescriptorAlloc(&d);
    if (status != 0) return status;
    status = MPI_MediaDescriptorGet(media_id, d, nullptr, nullptr);
    if (status == 0) *density = d->density;
    MPI_MediaDescriptorFree(&d);
    return status;
}

u16 MPC_MediaImagedQuery(u8 slot, u8* imaged) {
    if (imaged == nullptr) return MPC_ERR_INVALID_PARAMETER;
    return MPCMEDIA_PlottedGet(slot, imaged);
}

u16 MPC_MediaLoaded(void) {
    MPCMEDIA_PlottedClear();
    return 0;
}

u16 MPC_ImagePaddingGet(u8, u32* home_um, u32* away_um) {
    if (home_um == nullptr || away_um == nullptr) return MPC_ERR_INVALID_PARAMETER;
    const s64 start = MPC_Image.total_sscan_shift;
    const s64 length = MPCUTIL_MicronsFromPixels(static_cast<double>(MPC_Image.sscan_size) + 1.0, MPC_Image.sscan_dpi);
    *home_um = start <= 0 ? PADDING_UM : 0;
    *away_um = start + length < static_cast<s64>(MPC_Media.sscan_len) ? 0 : PADDING_UM;
    return 0;
}

u16 MPC_PixelsAroundDrumGet(u32* pixels) {
    if (pixels == nullptr) return MPC_ERR_INVALID_PARAMETER;
    const double s = MPC_Gc.sscan_factor;
    if (s <= 0) return MPC_ERR_INVALID_PARAMETER;
    const double v = static_cast<double>(MPC_Gc.mscan_factor) * MPC_Pll.clocks_per_rev * 1000.0 / s;
    *pixels = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(v);
    return 0;
}

u16 MPC_GcRotationAdjustGet(u8, s32* rotation) {
    if (rotation == nullptr) return MPC_ERR_INVALID_PARAMETER;
    const MPC_GcRecord& g = MPC_Gc;
    if (!MPCGC_RotationAdjustOn()) {
        *rotation = 0;
        return 0;
    }
    const s32 r = static_cast<s32>(g.rotation) + g.ortho;
    *rotation = (g.reverse_clamp != 0) != (g.aux != 0) ? -r : r;
    return 0;
}

u16 MPC_GcStrokeShearGet(u8* stroke_shear) {
    if (stroke_shear == nullptr) return MPC_ERR_INVALID_PARAMETER;
    *stroke_shear = MPC_Gc.stroke_shear;
    return 0;
}

u16 MPC_EdgeDetectPositionGet(u8 plate, s32* position, u8* found) {
    if (position == nullptr || found == nullptr) return MPC_ERR_INVALID_PARAMETER;
    const u16 status = MPCCAR_PlateEdgeGet(plate, position);
    if (status != 0) return status;
    *found = MPC_Car.edge_valid[plate - 1];
    return 0;
}

void MPCAPI_HeadCollision(u32, u16 code) {
    if (code == 0 || MPC_Engine.running == 0) return;
    if (MPCCORE_SequenceSelect(5) == 0) {
        F_SendStart(nullptr);
        return;
    }
    MPCCORE_EventPost(EV_COLLISION, code);
}

void MPCAPI_Initialize(void) {
    PRD_AbortRegister("Head Collision", 18, MPCAPI_HeadCollision);
    // The console's lines ask before they drive what a running sequence holds.
    PRD_HolderRegister(F_HolderCheck);
}
