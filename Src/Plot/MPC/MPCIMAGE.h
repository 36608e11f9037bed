// Image module of the plot controller: resolution modes and the plot's image record.
#pragma once
#include "Platform/Types.h"

constexpr u16 MPC_MODE_SLOTS = 10;

struct MPC_ResolutionMode {
    u16 mscan_dpi;
    u16 sscan_dpi;
    u8 mscan_dup;
    u8 sscan_dup;
};

struct MPC_ImageRecord {
    u8 monitor_run;
    u8 gapless;
    u32 mode;
    u8 mscan_dup;
    u8 sscan_dup;
    u32 mscan_dpi;
    u32 sscan_dpi;
    u32 mscan_out_mdpi;
    u32 sscan_out_mdpi;
};

extern MPC_ResolutionMode MPC_Modes[MPC_MODE_SLOTS];
extern MPC_ImageRecord MPC_Image;

u16 MPCIMAGE_ModesLoad(void);
// Configured modes: slots up to the first that repeats an earlier pair.
u16 MPCIMAGE_ModeCount(u16* highest_mscan_dpi);
// head_dpi 0: no head resolution check. 0, parameterized 38104 or 38136.
u16 MPCIMAGE_ResolutionSelect(u32 mscan_dpi, u32 sscan_dpi, u32 head_dpi);
#include "Core/MSG/MSG.h"
// Selects the resolution mode of the image's input resolutions.
u16 MPCIMAGE_ResolutionDataSet(MSG_Message* msg, u32 argument);
