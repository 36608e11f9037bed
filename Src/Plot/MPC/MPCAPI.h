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
u16 MPC_EventProcess(u8 head, u32 client_code, void* pointer);
u16 MPC_TotalSwathsSet(u8 head, u32 swaths);
u16 MPC_LeadingScanlinesSet(u8 head, u16 scanlines);
u16 MPC_RasterCrcSet(u8 head, u16 crc);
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
// Registers the head-collision abort function.
void MPCAPI_Initialize(void);
void MPCAPI_HeadCollision(u32 type, u16 code);
// Registers the plot commands.
void MPCMOP_Initialize(void);
