// Public interface of the plot controller (MPC).
#pragma once
#include "Platform/Types.h"

void MPC_Initialize(void);
// selector 0: the maximum subscan size in millimetres from the "gc" settings;
// any other selector writes 30568. Returns 0.
u16 MPCCTPGC_SscanSizeMaxGet(u8 selector, u16* size_mm);

// ---- Geometry correction settings (the "gc" commands) ------------------------------------------
// Columns: pin pairs 2-3, 1-3, 3-4 (or 1-4 single plate), 4-5, 4-6.
#define MPC_GC_COLUMNS 5
#define MPC_GC_PINS 6
#define MPC_GC_TRACK_MAX 64
struct MPC_GcSettings {
    u8 dual_plate;                        // 1: dual-plate configuration
    s32 mscale[MPC_GC_COLUMNS];           // thousandths
    s32 mshift[MPC_GC_COLUMNS];
    s32 sscale[MPC_GC_COLUMNS];
    s32 sshift[MPC_GC_COLUMNS];
    s32 orthoadjust[MPC_GC_COLUMNS];
    s32 rotation[MPC_GC_COLUMNS];
    s32 rotation_adjust[MPC_GC_COLUMNS];
    u32 sscansizemax_mm[MPC_GC_COLUMNS];
    s32 pinloc_um[MPC_GC_PINS];
    u32 drum_midpoint_mm;
    s32 max_subscan_range_um;
    s32 min_subscan_gap_um;
    s32 max_portrait_rotation_urad;
    s32 max_portrait_rotation_dev_urad;
    u16 rotation_map[MPC_GC_COLUMNS];     // index used for each pin pair
    u16 mshift_map[MPC_GC_COLUMNS];
    u16 track_count;                      // track profile values (zone 50.8 mm)
    s32 track[MPC_GC_TRACK_MAX];
};
// The geometry module's current "gc" settings; 0.
u16 MPCCTPGC_SettingsGet(MPC_GcSettings* out);
// Sets "gc PinLoc" and "gc ScanSizeMax" to their defaults; 0 or a parameter status.
u16 MPCCTPGC_PinLocScanSizeDefaultsSet(void);

// Registration pins and midpoints of the geometry correction.
u16 MPCCTPGC_DrumMidpointGet(u16* mm);
u16 MPCCTPGC_RegistrationPinsGet(u8 plate, u8 plates, u32 sscan_um, u8 portrait, u8 dual_flag, u8 plate_flag,
                                 u8* home, u8* away);
u16 MPCCTPGC_MediaMidpointGet(u8 home, u8 away, u8 portrait, u8 portrait_reg, u32 mscan_um, u32 sscan_um,
                              s32* midpoint);
