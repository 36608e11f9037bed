// Shared state of the plot commands: the settings the monitor keeps between
// commands and copies into each monitor plot, and the setting handlers that
// the command table in MPCMOP.cpp names.
#pragma once
#include "Core/MOP/MOP.h"
#include "Job/MIC/MIC.h"
#include "Platform/Types.h"
#include "Plot/MPC/MPC.h"

constexpr u16 MPCMOP_SEAMS_MAX = 20;
constexpr u32 MPCMOP_LABEL_MAX = 120;

// The seams go to the plot in its record as they are: a lane (Type 1) from
// its offset, or a rectangle (Type 4) from its offset to its end; µm.
using MPCMOP_SeamEntry = MIC_SeamRect;

struct MPCMOP_Settings {
    u8 master_head = 0;      // head id of the master head
    u8 master_enabled = 1;
    u8 gapless = 0;
    u8 stroke_shift = 0;     // percent
    u8 polarity = 2;         // 1 Low, 2 High, 3 Interleave
    s32 moffset_sscan = 0;   // µm
    s32 moffset_mscan = 0;
    // Series mode: plots follow each other along the subscan.
    u8 series = 0;
    u8 series_spin = 0;      // the drum keeps spinning between series plots
    s32 series_gap_mm = 0;
    s32 series_position = 0; // µm: subscan start of the next series plot
    s32 series_length = 0;   // µm: length of the last series plot
    u8 seams_on = 0;
    u16 seam_count = 0;
    MPCMOP_SeamEntry* seams = nullptr;  // grown on demand to MPCMOP_SEAMS_MAX
};
extern MPCMOP_Settings MPCMOP_Set;

// Switches a series off: the carriage forgets the series and a drum left
// spinning for it is stopped when no sequence runs. The probe of the engine
// leaves the multi-plot count and the callbacks as they were.
void MPCMOP_SeriesOff(void);

// The plate a command means without a plate id: plate 2 when the drum holds
// the second plate alone (loaded-plate mask: plate 1 bit 0x1, plate 2 bit
// 0x2), else 1.
u8 MPCMOP_DefaultPlate(void);
// The plate of a command's optional `plateid`, checked against the load on
// the drum, or the default plate. False when refused: the command has ended.
bool MPCMOP_PlateArg(MON_CmdContext c, u8* plate);


int MPCMOP_Shift(MON_CmdContext c);
int MPCMOP_Scale(MON_CmdContext c);
int MPCMOP_Moffset(MON_CmdContext c);
int MPCMOP_Ortho(MON_CmdContext c);
int MPCMOP_Gc(MON_CmdContext c);
int MPCMOP_GcTempcomp(MON_CmdContext c);
int MPCMOP_GcRotation(MON_CmdContext c);
int MPCMOP_GcScaling(MON_CmdContext c);
int MPCMOP_Gapless(MON_CmdContext c);
int MPCMOP_Series(MON_CmdContext c);
int MPCMOP_SeriesGap(MON_CmdContext c);
int MPCMOP_SeriesSpin(MON_CmdContext c);
int MPCMOP_Polarity(MON_CmdContext c);
int MPCMOP_Label(MON_CmdContext c);
int MPCMOP_LabelDefault(MON_CmdContext c);
int MPCMOP_Crc(MON_CmdContext c);
int MPCMOP_CrcValue(MON_CmdContext c);
int MPCMOP_Edge(MON_CmdContext c);
int MPCMOP_EdgePosition(MON_CmdContext c);
int MPCMOP_NewlineSet(MON_CmdContext c);
int MPCMOP_ModeVmr(MON_CmdContext c);
int MPCMOP_Seam(MON_CmdContext c);
int MPCMOP_SeamClear(MON_CmdContext c);
int MPCMOP_SeamSwitch(MON_CmdContext c);

// Prints the global shift, scale and media offset blocks; `only_set` leaves
// out the blocks whose values are all zero (the status display).
void MPCMOP_ShiftBlockPrint(MON_CmdContext c, bool only_set);
void MPCMOP_ScaleBlockPrint(MON_CmdContext c, bool only_set);
void MPCMOP_MoffsetBlockPrint(MON_CmdContext c, bool only_set);

extern const MOP_ArgType MPCMOP_ArgTypePolarity;
extern const MOP_ArgType MPCMOP_ArgTypeSeamKind;
