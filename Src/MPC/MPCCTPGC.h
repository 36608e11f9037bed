// Geometry correction of the plot controller: registration pins, media
// midpoint, scaling, start-scan delay with track bins and stroke shear, and
// the portrait media rotation. Generic half in Src/Plot/MPC/MPCGC.cpp, the
// product half (group "gc", table 12) in Src/MPC/MPCCTPGC.cpp.
#pragma once
#include "Plot/MPC/MPC.h"

constexpr u16 MPC_GC_BINS = 42;

struct MPC_GcRecord {
    u8 temperature_comp = 1;
    u8 rotation_adjust[2] = {1, 1};
    u8 scaling_adjust = 1;
    float channels = 224.0f;
    s16 mscale = 0;
    s32 mshift = 0;
    s16 ortho = 0;
    s16 rotation = 0;
    s32 index_distance = 0;
    float mscan_factor = 1.0f;
    s32 startscan = 0;  // scaled sub-pixels
    s32 nominal = 0;    // nominal start-scan delay, scaled sub-pixels
    s32 bin_shift[MPC_GC_BINS] = {};          // scaled sub-pixels per swath
    s32 gapless_bin_shift[MPC_GC_BINS] = {};  // thousandths of a sample clock per swath
    s32 rotation_shift = 0;
    s32 shear_remainder = 0;
    u16 bins = MPC_GC_BINS;
    u8 reverse_clamp = 0;
    u8 aux = 0;
    u8 stroke_shear = 0;
    u8 portrait = 0;  // the plate lies portrait on the drum
    u8 portrait_reg = 0;  // and is registered on its portrait pins
    s32 divisor = 4096;
    s32 media_midpoint = 0;
    s16 sscale = 0;
    s32 sshift = 0;
    u16 drum_midpoint = 1060;
    float sscan_factor = 1.0f;
    double swath_width = 0;
    s32 carriage_position = 0;
    u8 home = 0;
    u8 away = 0;
    // Inputs of the per-swath update, set by the carriage and media modules.
    u32 swath_count = 0;
    s32 image_start = 0;
    s32 media_shear_offset = 0;
};
extern MPC_GcRecord MPC_Gc;

// Settings of group "gc" as last read.
struct MPC_GcValues {
    s16 mscale[2];
    s32 mshift[4];
    s16 sscale;
    s32 sshift[2];
    s16 ortho;
    s16 rotation[5];
    s32 track_profile[MPC_GC_BINS];
    u16 pin_loc[6];
    u16 sscan_size_max[2];
    u16 drum_midpoint;
    s16 max_portrait_rotation;
    s16 portrait_rotation_adjust[5];
    u8 stroke_shear;
    s16 max_portrait_deviation;
    s32 sscan_range_max;  // thousandths of a mm
    s32 sscan_gap_min;    // thousandths of a mm
};
extern MPC_GcValues MPC_GcNvs;

u16 MPCCTPGC_NvsRead(void);
u16 MPCCTPGC_PinLocationGet(u8 pin, u16* mm);
u16 MPCCTPGC_DrumMidpointGet(u16* mm);
// portrait: a portrait plate not in portrait registration.
u16 MPCCTPGC_RegistrationPinsGet(u8 plate, u8 plates, u32 sscan_um, u8 portrait, u8 dual_flag, u8 plate_flag,
                                 u8* home, u8* away);
u16 MPCCTPGC_MediaMidpointGet(u8 home, u8 away, u8 portrait, u8 portrait_reg, u32 mscan_um, u32 sscan_um,
                              s32* midpoint);
// Element (1-based) of Rotation / PortraitRotationAdjust and of Mshift for a pin pair; 38117 otherwise.
u16 MPCCTPGC_RotationIndexGet(u8 home, u8 away, u8* index);
u16 MPCCTPGC_MshiftIndexGet(u8 home, u8 away, u8* index);
// The found edge (µm) on the pins for a plate of the subscan size; 38132 "home"/"away".
u16 MPCCTPGC_RegistrationCheckCompute(u8 home, u8 away, s32 edge_um, u32 sscan_um);
// Portrait media rotation from two edge detections (µm apart along the
// mainscan when distance_um is given); 38178 too large; 38182 for a zero distance.
u16 MPCCTPGC_RotationCompute(s32 edge1_um, s32 edge2_um, double distance_um, s16 portrait_adjust, s16 nvs_rotation,
                             u8 home, u8 away, s32* rotation);

// Generic arithmetic.
s32 MPCGC_SubPixels(double um, u32 resolution_mdpi);
s32 MPCGC_DivisorFor(u32 mscan_mdpi);
// Nominal start-scan delay for d µm; 0, 38105 or 38106 (parameterized).
u16 MPCGC_StartscanNominal(s32 d_um, u32 mscan_mdpi, s32* delay);
// Mainscan shift per swath (sub-pixels × divisor) of a rotated plate; a
// swath is `channels` output scanlines (the output pixels per stroke).
s32 MPCGC_RotationShift(u32 mscan_mdpi, u32 sscan_mdpi, double channels, s32 divisor, s32 rotation_urad);
// Whether this plot shifts its swaths for the plate's rotation: the
// monitor's switch and the workstation's per-plot one both on.
bool MPCGC_RotationAdjustOn(void);
// This plot's rotation shift per swath for `rotation_urad` at its image's
// resolutions: signed by the clamp direction, 0 with adjustment off.
s32 MPCGC_PlotRotationShift(s32 rotation_urad);
// Track-bin shifts from TrackProfile; 38105 for a negative delay, 38182 for
// a swaths-per-zone divisor of 0.
u16 MPCGC_TrackBinsCompute(const s32* profile, u16 bins, u32 mscan_mdpi, u32 sscan_mdpi, double channels,
                           s32 mshift_um, s32 divisor, u8 reverse, s32* shift);
// The bins of a gapless image, in thousandths of a sample clock per swath;
// 38182 for a swaths-per-zone divisor of 0.
u16 MPCGC_GaplessTrackBinsCompute(const s32* profile, u16 bins, u32 mscan_mdpi, u32 sscan_mdpi, double channels,
                                  u8 reverse, s32* shift);
// Per-swath start-scan delay step (stroke shear quantisation).
s32 MPCGC_ShearStep(s32 rotation_shift, s32* remainder);
u16 MPCCTPGC_StartscanDelayUpdate(MSG_Message* msg, u32 argument);
u16 MPCGC_SscanDataUpdate(MSG_Message* msg, u32 argument);
// The workstation's net image mainscan size (pixels) after the stroke-shear
// adjustment; posts MSCAN_SIZE_SET. A full queue refuses it (33525) unchanged.
u16 MPCGC_MscanSizeSet(u32 pixels);
// Adds a mainscan shift (input pixels) to the image's net mainscan shift;
// posts MSCAN_SHIFT_SET. A full queue refuses it (33525) unchanged.
u16 MPCGC_MshiftSet(s32 pixels);
u16 MPCCTPGC_IsStrokeShear(MSG_Message* msg, u32 argument);
// Pins and media midpoint of this plot's plate (MPC_Plot); 38115 "PlateId".
u16 MPCCTPGC_RegistrationSet(MSG_Message* msg, u32 argument);
// Two-plate drum: names on the console each pin pair plate 1 of two
// registers on (2-3 and 1-3; home 0) or the pair home-away, whose pins lie
// on both sides of the drum midpoint, and how to mend them; whether any did.
bool MPCCTPGC_StraddlingPinsSay(u8 home, u8 away);
// Single-plate machines: the pins of a pair lie in order and closer than the
// plates the pair registers (the smallest plate for 2-3, SscanSizeMax for
// 1-3 and 1-4); parameterized 38131 with the pins otherwise.
u16 MPCCTPGC_PinConfigurationCheck(u8 home, u8 away);
u16 MPCGC_MscanScaleSet(MSG_Message* msg, u32 argument);
u16 MPCGC_SscanScaleSet(MSG_Message* msg, u32 argument);
// Nominal start-scan delay, rotation shift per swath, track bins, mainscan registers.
u16 MPCGC_MscanDataSet(MSG_Message* msg, u32 argument);
// Start-scan delay at the image start (or the carriage position before it is known).
u16 MPCCTPGC_MshiftUpdate(MSG_Message* msg, u32 argument);
// Portrait media rotation from the two edge detections (MPC_GcSecondEdge on the
// strip MPC_GcStripAngleMdeg round a drum of MPC_GcDrumDiameterUm).
u16 MPCCTPGC_RotationCalculate(MSG_Message* msg, u32 argument);
extern double MPC_GcDrumDiameterUm;
extern s32 MPC_GcStripAngleMdeg;
extern s32 MPC_GcSecondEdge;
