// The plot controller's API calls (main image control, the workstation
// handlers, the media scheduler and the plot commands use them).
#pragma once
#include "Plot/MPC/MPC.h"

u16 MPC_PlotStart(u8 head, void* record, MPC_Progress* progress, UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_InitSequenceStart(UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_PlotHeadtest(u8 head, void* record, UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_MediaDataSet(u8 head, void* record, UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_EdgeTest(u8 head, void* record, UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_EdgeTestMainscan(u8 head, void* record, UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_SequenceStart(u8 head, u32 sequence, void* record, UNSIGNED context, MPC_ClientCallback callback);
u16 MPC_PlotCancel(u8 head);
u16 MPC_PlotShutdown(UNSIGNED context, MPC_ClientCallback callback);
// 0 unless a sequence that works on the plate on the drum (any but the
// init: a plot, a head test, an edge test, a stroke balance, a head
// positioning) holds the engine; then 38122 naming it: that plate must not
// leave the drum before the sequence has ended.
u16 MPC_PlateInUseCheck(void);
// The same question without an error: 1 while such a sequence holds the
// engine. For a caller that asks again and again while it waits its turn.
u8 MPC_PlateInUse(void);
// 0 unless a sequence holds the engine; then 38122 naming it, as the plot
// commands are refused: the sequences drive the drum, the carriage and the
// head from their own steps, and the console's and the workstation's drum,
// carriage and head commands must not move, stop or re-initialise them
// under one.
u16 MPC_DeviceInUseCheck(void);
u16 MPC_EventProcess(u8 head, u32 client_code, void* pointer);
u16 MPC_TotalSwathsSet(u8 head, u32 swaths);
u16 MPC_LeadingScanlinesSet(u8 head, u16 scanlines);
u16 MPC_RasterCrcSet(u8 head, u16 crc);
// These settings post to the plot controller's queue without waiting: from
// another task a full queue refuses them with 33525, the setting unchanged
// (the suspend text only while a sequence runs, whose abort it asks).
u16 MPC_OutputPixelsPerStrokeSet(u16 pixels);
u16 MPC_ImageSuspendErrorSet(u8 head, const char* text);
// The workstation's fault number in a suspend text: the decimal after
// "(VEVO Error code" and one further character, up to ","; 0 when absent,
// malformed or too large.
u32 MPC_SuspendFaultNumber(const char* text);
const char* MPC_ImageSuspendErrorGet(void);
u16 MPC_MultiPlotCountSet(u8 count, const u8* entries);
u8 MPC_MultiPlotTotalGet(void);
u16 MPC_DrumSpeedCalculate(u32 media_type, u32 dpi, u32 surface_velocity, u32 diameter_um, u32* out);
u16 MPC_PlotDrumSpeedGet(u32* mrpm);

// The workstation's stroke-shear adjustment of a running Plot: the mainscan
// shift (input pixels, negated for the geometry) and the net mainscan size;
// a full queue refuses them as above.
u16 MPC_MscanShiftSet(u8 head, s32 shift);
u16 MPC_MscanSizeSet(u8 head, u32 pixels);
// Focus ramp for the next plot (kept until the head's plot init takes it).
u16 MPC_FocusRampSet(s32 pedestal, s32 slope, s32 length, s32 start);
u16 MPC_VpcEnableSet(u8 enable);
u16 MPC_VpcEnableGet(u8* enable);
// For the current plot only: every sequence reset enables both again.
u16 MPC_RotationAdjustDisable(void);
u16 MPC_OrthoAdjustDisable(void);
// Accepted and ignored: this machine images one head.
u16 MPC_DualImageOffsetSet(s32 offset);

// ---- Queries ----------------------------------------------------------------------
struct MPC_ResolutionInfo {
    u32 reserved;        // always 0
    u16 stroke_width;    // head stroke width in output pixels (selected media)
    u16 modes;           // configured resolution modes
    u16 max_mscan_dpi;   // highest mainscan DPI among them
};
// 38113 while no resolution is loaded for the current image.
u16 MPC_ResolutionInfoGet(MPC_ResolutionInfo* info);
// DPIs of configured mode slot `mode`; 0 and 0 beyond the configured modes.
u16 MPC_ResolutionModeGet(u8 mode, u16* mscan_dpi, u16* sscan_dpi);
// Density (kg/m³) of a media's descriptor; the lookup's error otherwise.
u16 MPC_MediaDensityGet(u32 media_id, u16* density);
// The plotted mark of a media slot (38138 outside the load) and the clearing
// of every mark when new media is loaded.
u16 MPC_MediaImagedQuery(u8 slot, u8* imaged);
u16 MPC_MediaLoaded(void);
// Padding (µm) the image needs at the home and away ends of the plate: 2000
// where the image reaches or passes the plate's end, else 0.
u16 MPC_ImagePaddingGet(u8 head, u32* home_um, u32* away_um);
// Output pixels around the drum for the geometry's scale factors, in thousandths.
u16 MPC_PixelsAroundDrumGet(u32* pixels);
// The plot's rotation correction (µrad); 0 while rotation adjustment is off.
u16 MPC_GcRotationAdjustGet(u8 head, s32* rotation);
u16 MPC_GcStrokeShearGet(u8* stroke_shear);
// The edge position (µm) of plate 1.. and whether it was found; 38138 outside the load.
u16 MPC_EdgeDetectPositionGet(u8 plate, s32* position, u8* found);
// Registers the head-collision abort function.
void MPCAPI_Initialize(void);
void MPCAPI_HeadCollision(u32 type, u16 code);
// Registers the plot commands.
void MPCMOP_Initialize(void);
