// Head, data-path and PLL pieces of the plot controller that other files
// and the tests reach.
#pragma once
#include "Head/HIM/HIM.h"
#include "Plot/MPC/MPC.h"

struct MPC_HeadRecord {
    u8 max_learns = 2;
    u8 simulated = 0;
    u8 laser_on = 0;
    u8 laser_timer_armed = 0;
    u32 laser_power = 0;
    u8 head_type = 3;
    // The workstation's focus ramp for the next plot (sent after plot init).
    struct {
        u8 requested;
        s32 pedestal, slope, length, start;
    } focus_ramp = {};
    u8 vpc_enable = 0;
    s32 image_start = 0;  // offset to start of image (µm), a carriage position
    s32 image_end = 0;
    s32 plate_start = 0;  // the image start measured from the found plate edge (µm)
    s32 focus_start = 0;  // offset to start of focus from the plate edge (µm)
    u8 learn_count = 2;
    u8 hold_at_start = 0;
    u16 hold_after = 0;
    u16 hold_at_end = 0;
    u32 airjet_on_swath = 0;
    u32 airjet_off_swath = 0;
    u8 airjet_on_by_swath = 0;
    u8 airjet_off_by_swath = 0;
    u8 stroke_mode = 0;      // the plot's stroke-balance mode: 1 forced, 2 skipped
    u8 stroke_forced = 0;
    u8 stroke_required = 0;
    u8 edge_setup_changed = 0;
    u8 edge_detect = 1;           // the head's edge-detect switch (`plot edge enable|disable`)
    u8 edge_not_required = 0;
    u8 stroke_shift_percent = 0;  // from the plot's start record
    u16 stroke_shift = 0;         // input pixels
    s32 stroke_offset = 0;        // µm
    char label[121] = {};         // the monitor's label for test plots
    u8 label_set = 0;
};
extern MPC_HeadRecord MPC_Head;

// Clamp deadband and shadows of the plot parameters.
struct MPC_PlotParamInput {
    u8 gapless;
    u8 media_type;
    u8 head_type;
    u32 out_mscan_mdpi;
    u32 clocks_per_rev;
    s32 deadband_offset_um;
    s32 deadband_range_um;
    s32 lec_shadow_um;
    s32 tec_shadow_um;
    u8 swap_shadows;
    s32 image_mscan_um;
    u32 drum_speed_mrpm;
};
// Fills deadband start/length and shadows; 38152 shadows too large, 38183
// drum speed too fast for a type-1 head (parameterized).
u16 MPCHEAD_PlotParametersCompute(const MPC_PlotParamInput& in, HIM_PlotParameters* out);
// Offset to start of focus; 38182 for a carriage advance of 0.
// Rotation part of the focus learn margin (µm): rotation × media mainscan length / 1e6,
// its sign turned when the clamp direction and the auxiliary flag differ.
s32 MPCCTPHEAD_FocusRotationTerm(s32 rotation_urad, u8 reverse_clamp, u8 aux, u32 mscan_um);
// Both starts are measured from the found plate edge, not the carriage's zero.
u16 MPCCTPHEAD_FocusStartCompute(s32 plate_image_start_um, s32 advance_um, s32 margin_adjust_um, u8 learn_count,
                                 s32 rotation_term_um, s32* plate_focus_start_um);
// Hold swaths at start, after and at end from the plate-relative starts, a
// swath being `channels` output scanlines at `sscan_dpi`; 38182 for a zero
// advance or channel count, 38115 when more swaths at start than the head's
// byte holds would be needed.
u16 MPCHEAD_FocusHoldSwathsCompute(s32 plate_focus_start_um, s32 plate_image_start_um, s32 advance_um, u32 sscan_um,
                                   double channels, u32 sscan_dpi);
// Air-jet on and off swaths from the margins; 38182 for a zero advance.
u16 MPCHEAD_AirJetSwathsCompute(u32 flags, s32 home_margin, s32 away_margin, s32 start_offset, u32 sscan_um,
                                s32 advance, u32* remaining_flags);
u16 MPCHEAD_StrokeShiftCompute(u32 shift_percent, u32 stroke_width, u32 duplicate, u16* shift);
// Stroke offset in µm of `offset_px` output pixels at `image_dpi` (0 without a resolution).
s32 MPCHEAD_StrokeOffsetCompute(u16 offset_px, u16 image_dpi);
// Why the head's edge state at enable does not fit the search (nullptr when it does);
// an away-edge search starts over the media, a home one beside it.
const char* MPCHEAD_EdgeStateText(u8 over_media, u16 edges, u8 away);
// Whether this plot must search the media edge; prints why.
struct MPC_EdgeNeed {
    u8 switch_on, series, instance_changed, new_plate, setup_changed, media_type;
    s32 edge_mode;
};
bool MPCCTPHEAD_EdgeDetectDecide(const MPC_EdgeNeed& n);
// Offsets (µm) to the start and end of the image on the carriage.
struct MPC_ImageStartInput {
    s32 sscan_start, edge, gc_sscan_offset;
    u32 shift_adjust;  // head's subscan shift adjust, 1/1000 mil
    u8 media_type;
    u32 image_mode;
    s32 image_length, extra_scanlines_um, stroke_offset;
    double sscan_scale;
};
void MPCHEAD_ImageStartCompute(const MPC_ImageStartInput& in, s32* start, s32* end);
// Length (µm) of the overwrite pattern's extra scanlines at the head's image DPI,
// or at the output subscan resolution (thousandths of DPI) while the head has none.
s32 MPCHEAD_ExtraScanlinesLength(u16 extra_scanlines, u16 head_dpi, u32 sscan_out_mdpi);
// Clamp shadows (sclk) left once the stroke shear moved the image: 0 when none remains, 65535 at most.
// Head plot parameters without a plot record (drum figures 0 take the drum's defaults).
// The media's part of the plot parameters (`d` may be null: no descriptor).
// Plot parameters take the descriptor as it is (overlap and invert only for
// head type 4); the defaults fill what it leaves 0 and derive the drum speed.
void MPCHEAD_MediaParametersApply(const struct MPI_MediaDescriptor* d, u8 head_type, u32 thickness_um,
                                  u32 carrier_um, HIM_PlotParameters* p);
void MPCHEAD_DefaultMediaParametersApply(const struct MPI_MediaDescriptor* d, u32 thickness_um, u32 carrier_um,
                                         HIM_PlotParameters* p);
void MPCHEAD_DefaultParametersCompute(u32 out_mscan_mdpi, u32 clocks, u32 drum_um, s32 offset_um, s32 range_um,
                                      HIM_PlotParameters* p);
void MPCCTPHEAD_ShadowsAdjustCompute(s32 lec_um, s32 tec_um, s32 shift_um, s32 media_mscan_um, s32 image_um,
                                     u32 out_mscan_mdpi, u16* lec, u16* tec);

u16 MPCHEAD_WriteLaserOn(MSG_Message* msg, u32 argument);
u16 MPCHEAD_WriteLaserOff(MSG_Message* msg, u32 argument);
u16 MPCHEAD_WriteLaserTimedOff(MSG_Message* msg, u32 argument);

// PLL register arithmetic.
u32 MPCPLL_Gain(u32 speed_mrpm, u32 pulses);
u32 MPCPLL_SclkFastPR(u32 divisor_code, u32 pixels, double mscan_scale);
u32 MPCPLL_Seed(u32 speed_mrpm);
u32 MPCPLL_NtuPeriod(u32 speed_mrpm, u32 pulses);
// Stroke width and swath of a test pattern; 38189 for a yaw pattern that does not fit.
u16 MPCTDP_TestPatternSwath(u16 pattern, u32 stroke_width, u32 extra_scanlines, u32* swath, double* subscan_factor);
// Standard model or simulated: 0 ("Brevion head detected"); else 38149.
u16 MPCTDP_HeadModelCheck(u8 entry_model, u8 simulated);
void MPCHEAD_TimerInitialize(void);
// Per swath: the air jet's on and off swaths.
u16 MPCHEAD_AirJetUpdate(MSG_Message* msg, u32 argument);
// Debris removal of the plot: fails when the media needs none; start sends
// the flags not handled per swath; stop reports the imaged area.
u16 MPCHEAD_IsDebrisRemoval(MSG_Message* msg, u32 argument);
u16 MPCHEAD_DebrisRemovalStart(MSG_Message* msg, u32 argument);
u16 MPCHEAD_DebrisRemovalStop(MSG_Message* msg, u32 argument);
// "MPCEDGE " on FPGA slot 5.
void MPCHEAD_EdgeInitialize(void);
// Head-state and head-fault callbacks with the head manager (start-up).
void MPCHEAD_CallbacksRegister(void);
// The head's image DPI, 0 until the head has told it.
u16 MPCHEAD_ImageDpiGet(void);
u16 MPCHEAD_IsCorvid17(MSG_Message* msg, u32 argument);
u16 MPCHEAD_IsCorvid2(MSG_Message* msg, u32 argument);
u16 MPCHEAD_IsCorvid3(MSG_Message* msg, u32 argument);
// 38147 before the first head information (unless the head is simulated).
u16 MPCHEAD_HeadParametersUpdate(MSG_Message* msg, u32 argument);
u16 MPCHEAD_EdgeDetectEventSet(MSG_Message* msg, u32 argument);
u16 MPCHEAD_EdgeDetectEnable(MSG_Message* msg, u32 argument);
u16 MPCHEAD_IsEdgeFound(MSG_Message* msg, u32 argument);
// One edge valid; two valid with a warning (statistic 211); more or none fail.
u16 MPCHEAD_IsEdgeValid(MSG_Message* msg, u32 argument);
void MPCHEAD_EdgeCountSet(u16 count);
u16 MPCHEAD_WriteLaserStandby(MSG_Message* msg, u32 argument);
u16 MPCHEAD_WriteLaserSettle(MSG_Message* msg, u32 argument);
u16 MPCHEAD_StrokeBalanceCheck(MSG_Message* msg, u32 argument);
u16 MPCHEAD_StrokeBalanceStart(MSG_Message* msg, u32 argument);
u16 MPCHEAD_StrokeBalanceForce(MSG_Message* msg, u32 argument);
u16 MPCHEAD_IsStrokeBalance(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusLearnAdjust(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusReuse(MSG_Message* msg, u32 argument);
// Learn count: 0 (reuse the previous focus) only when learning may be skipped
// and nothing under the head changed; otherwise the maximum.
u8 MPCCTPHEAD_FocusLearnCountCompute(u8 learn_skip, u8 laser_on, u8 media_changed, u16 image_dpi, u8 new_plate,
                                     u8 max_learns);
u16 MPCCTPHEAD_FocusLearnCountSet(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusLearnCountSet(MSG_Message* msg, u32 argument);
u16 MPCHEAD_IsFocusLearn1(MSG_Message* msg, u32 argument);
u16 MPCHEAD_IsFocusLearn2(MSG_Message* msg, u32 argument);
u32 MPCHEAD_LearnSkipGet(void);
u32 MPCHEAD_BaseThicknessGet(void);
u16 MPCHEAD_ShutterClose(MSG_Message* msg, u32 argument);
u16 MPCHEAD_PlotInitNotify(MSG_Message* msg, u32 argument);
u16 MPCHEAD_PlotStartNotify(MSG_Message* msg, u32 argument);
u16 MPCHEAD_PlotStopNotify(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusControlInit(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusServoOn(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusServoOff(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusLearnOn(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusHold(MSG_Message* msg, u32 argument);
// Sends the hold swaths computed by MPCHEAD_FocusHoldSwathsCompute.
u16 MPCHEAD_FocusHoldSwathsSet(MSG_Message* msg, u32 argument);
// Configuration text of a type-4 head's plot (the label when one is set);
// MPC_FAILS when nothing is to be configured.
u16 MPCHEAD_PlotConfigText(u32 pattern, u8 test_plot, u32 polarity_type, u32 drum_mrpm, u32 power, u32 width,
                           u32 extra, const char* label, char* text, u32 size, u32* polarity_code);
// 38171 when the head's raster CRC differs from the workstation's.
u16 MPCHEAD_CrcCompare(u16 workstation, u16 head);
// 38134 when the measured thickness exceeds the media's by more than 60 %.
u16 MPCHEAD_MultiplePlatesCheck(u8 media_type, u32 base_thickness, s32 lens_position, u32 media_thickness);
u16 MPCHEAD_PlotParametersSet(MSG_Message* msg, u32 argument);
u16 MPCHEAD_FocusStartSet(MSG_Message* msg, u32 argument);
u16 MPCHEAD_DataCRCCheck(MSG_Message* msg, u32 argument);
u16 MPCHEAD_PlotConfig(MSG_Message* msg, u32 argument);
// The "focus" group's LearnMarginAdjust (µm).
s32 MPCHEAD_LearnMarginAdjustGet(void);
