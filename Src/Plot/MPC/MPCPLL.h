// Drum phase-lock loop of the plot controller.
#pragma once
#include "Plot/MPC/MPC.h"

constexpr u32 MPC_PLL_SAMPLES = 201;

struct MPC_PllSample {
    s32 error;
    u32 time_us;
    u32 pulses;
    u32 ticks;
};

struct MPC_PllRecord {
    u8 divisor = 16;
    u32 speed_mrpm = 450000;
    u32 pulses = 5000;
    u32 clocks_per_rev = 84897;
    u32 media_type = 1;
    u32 thickness_um = 305;
    u32 drum_diameter_um = 286000;
    double mscan_scale = 1.0;
    u32 sclk_fast_pr = 0;
    u32 gain = 0;
    u32 seed = 0;
    double microns_per_clock = 1.0;
    s32 warn = 2000;
    s32 lost = 5000;
    s32 largest = 0;
    u8 enabled = 0;
    u8 gapless = 0;         // the loop's gapless bit is set
    u8 sampling = 0;
    u8 checking = 0;
    MPC_PllSample samples[MPC_PLL_SAMPLES] = {};
    u32 head = 0;
    u32 tail = 0;
    u8 real_path = 0;       // enabled against a real or tach-simulated drum
    u8 ntu_on = 0;          // FPGA interrupt 16 enabled
    u32 ntu_period = 0;     // tach pulses per NTU sample
    u32 last_ntu_us = 0;
    u8 ntu_seen = 0;        // a sample was taken since sampling started
    u16 status = 0;         // of the last enable or disable
    u32 done = 0;           // enables and disables finished
};
extern MPC_PllRecord MPC_Pll;

void MPCPLL_Initialize(void);
// At the plot task's start: SCLK divisor forced to SCLK16, the tach pulses
// per revolution kept and the loop's registers programmed with the loop
// disabled. 38123 without the plot-clock block, 38126 when the control
// register does not read back as written.
u16 MPCPLL_Startup(void);
void MPCPLL_ThresholdsSet(void);
u16 MPCPLL_Enable(MSG_Message* msg, u32 argument);
u16 MPCPLL_Disable(MSG_Message* msg, u32 argument);
// The console's `pll on|off`: the PLL task ends the command `context` (never
// 0) with the enable's or disable's status. Non-zero when the request could
// not be queued.
u16 MPCPLL_MonitorRequest(u8 on, s32 context);
// One phase-error sample, as the NTU interrupt takes it.
void MPCPLL_SampleAdd(s32 error, u32 pulses, u32 ticks);
// The n-th phase sample counting from the newest, as the sample tables show
// it: error in thousandths of a micron and in clocks, tach pulses, NTU clock
// ticks, drum speed (thousandths of RPM) and the time since the sample
// before (µs). 0 when there are not that many samples.
struct MPC_PllRow {
    s32 error_um;
    s32 error;
    u32 pulses;
    u32 ticks;
    s32 rpm;
    s32 gap_us;
};
u8 MPCPLL_SampleRowGet(u32 n, MPC_PllRow* row);
// Per swath: 38120 when the largest error since the last check passed the lost threshold.
u16 MPCPLL_LockCheck(MSG_Message* msg, u32 argument);
// FPGA slot 3 "MPCNTU": takes one phase sample while sampling is on.
void MPCPLL_NtuInterrupt(void);
