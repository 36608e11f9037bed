// Data-path module of the plot controller.
#pragma once
#include "Plot/MPC/MPC.h"

struct MPC_TdpRecord {
    u32 total_swaths;
    u8 test_plot;
    u16 pattern;
    u16 extra_scanlines;
    u16 leading_scanlines;
    u32 output_pps;
    u8 ortho_switch;
    u8 ortho_adjust;
    u16 crc;
    u8 crc_check;   // the monitor's switch
    u8 crc_record;  // the running plot's record asks for the check too
    u32 polarity;  // 1 Low, 2 High, 3 Interleave; 0 none
};
extern MPC_TdpRecord MPC_Tdp;

u16 MPCTDP_ParametersReset(MSG_Message* msg, u32 argument);
// Test plot flag and pattern of the plot being started (a monitor run takes
// the pattern `MPCTDP_MonitorPatternSet` armed; 0 plots the workstation's data).
u16 MPCTDP_ParametersSet(MSG_Message* msg, u32 argument);
void MPCTDP_MonitorPatternSet(u8 test_plot, u16 pattern);
u16 MPCTDP_IsTestPlot(MSG_Message* msg, u32 argument);
u16 MPCTDP_TestPlotGenerate(MSG_Message* msg, u32 argument);
u16 MPCTDP_DataTransferStart(MSG_Message* msg, u32 argument);
u16 MPCTDP_DataTransferStop(MSG_Message* msg, u32 argument);
// Setters of the workstation's values: post SWATH_COUNT_SET, LEADING_SCANLINES_SET,
// and DATA_CRC_CHECK (only while CRC checking is on).
u16 MPCTDP_TotalSwathsSet(u32 swaths);
u16 MPCTDP_LeadingScanlinesSet(u16 lines);
u16 MPCTDP_RasterCrcSet(u16 crc);
