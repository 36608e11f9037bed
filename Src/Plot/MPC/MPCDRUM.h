// Drum module of the plot controller: the drum record, what a plot asks of
// the drum, and the product half's edge-strip positions.
#pragma once
#include "Plot/MPC/MPC.h"

constexpr s32 MPC_DRUM_DEFAULT_MRPM = 300000;

struct MPC_DrumRecord {
    u8 simulated;
    s32 speed_mrpm;          // this plot's drum speed
    s32 diameter_um;
    u16 ticks_per_rev;
    s32 strip_mdeg;          // DrumPos
    s32 strip2_mdeg;         // DrumPos2 (product)
    s32 pixels_around;       // output pixels around the drum
    u8 spinning;
    s32 default_stop_mdeg;
    s32 stop_mdeg;
    u8 strip_stop_pending;   // a stop at the strip is still under way (product)
};
extern MPC_DrumRecord MPC_Drum;

// What the plot's media and image give the drum actions: type, thickness,
// output resolution and the gapless size are taken from the media and image
// records when the parameters are set; the rest comes with the plot.
struct MPC_DrumMedia {
    u32 media_type;
    s32 drum_speed_mrpm;     // the media's drum speed; 0: from the surface velocity
    u32 surface_velocity;    // mm/s
    u32 thickness_um;
    u32 carrier_thickness_um;
    u32 output_mscan_mdpi;   // output mainscan resolution, thousandths of a dpi
    u8 gapless;
    u32 gapless_pixels;      // mainscan image size of a gapless image
    s32 default_stop_mdeg;
    u8 ws_edge_given;        // the workstation gave an edge-detect mainscan position and offset
    u32 ws_edge_mscan_um;
    u32 ws_edge_offset_um;
    s32 drum_offset_um;      // Position Head: the plot's drum offset
    s32 media_mscan_offset_um;
    s32 gc_mshift_um;
};
extern MPC_DrumMedia MPC_DrumPlot;

// Firmware start-up: record cleared, "edge" parameter group (table 14).
void MPCDRUM_Initialize(void);
// The diameter a carrier of `carrier_um` wraps on the drum (µm): the drum's
// plus the carrier on both sides.
u32 MPCDRUM_CarrierDiameterUm(u32 carrier_um);
// Output pixels once round the drum for a medium on its carrier at the
// output mainscan resolution (thousandths of a dpi).
u32 MPCDRUM_PixelsAround(u32 media_type, u32 thickness_um, u32 carrier_um, u32 mscan_out_mdpi);
// At the plot task's start: default speed, the drum's simulation switch,
// tach, diameter, output pixels around the drum at the start-up plate and
// resolution, and the strip positions read.
void MPCDRUM_DataInit(void);
// The task's initialiser form of MPCDRUM_DataInit.
u16 MPCDRUM_Start(void);
void MPCDRUM_VelocityRefresh(void);
s32 MPCCTPDRUM_EdgeStrip2PositionGet(void);
u16 MPCCTPDRUM_NvsUpdate(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);

u16 MPCDRUM_ParametersSet(MSG_Message* msg, u32 argument);
u16 MPCDRUM_EdgeStripMove(MSG_Message* msg, u32 argument);
u16 MPCDRUM_Spin(MSG_Message* msg, u32 argument);
u16 MPCDRUM_Stop(MSG_Message* msg, u32 argument);
// Forgets the stop event a run ended from outside was still owed: neither
// its drum's completion nor the fallback timer posts it to the next run.
void MPCDRUM_OwedDrop(void);
u16 MPCDRUM_IsDrumToStop(MSG_Message* msg, u32 argument);
u16 MPCDRUM_MonitorSpinStart(MSG_Message* msg, u32 argument);
u16 MPCDRUM_MonitorSpinEnd(MSG_Message* msg, u32 argument);
u16 MPCCTPDRUM_EdgeStripMove(MSG_Message* msg, u32 argument);
u16 MPCCTPDRUM_EdgeStrip2Move(MSG_Message* msg, u32 argument);
u16 MPCCTPDRUM_Stop(MSG_Message* msg, u32 argument);
u16 MPCCTPDRUM_IsDrumToStop(MSG_Message* msg, u32 argument);
u16 MPCCTPDRUM_IsWaitForStop(MSG_Message* msg, u32 argument);
u16 MPCCTPDRUM_MoveToOffset(MSG_Message* msg, u32 argument);
