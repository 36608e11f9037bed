// Image module of the plot controller: resolution modes and the plot's image record.
#pragma once
#include "Core/MSG/MSG.h"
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
    u32 mscan_size;     // input pixels
    u32 sscan_size;     // input scanlines
    s32 mscan_shift;    // record's, µm
    s32 sscan_shift;
    s32 mscan_scale;    // ppm
    s32 sscan_scale;
    s32 mon_mscan_shift;
    s32 mon_sscan_shift;
    s32 mon_mscan_scale;
    s32 mon_sscan_scale;
    s32 total_mscan_shift;
    s32 total_sscan_shift;
    u32 max_mscan;
    u32 max_sscan;
    const void* vmr_table = nullptr;  // the workstation's variable mainscan resolution table, if any
    u32 vmr_mdpi = 0;                 // the table: output mainscan resolution, thousandths of DPI
};

// The media of the plot (the selected descriptor's geometry and the
// plotted marks of the load's slots).
constexpr u8 MPC_MEDIA_SLOTS = 8;
struct MPC_MediaRecord {
    u32 thickness = 305;
    u32 mscan_len = 660000;
    u32 sscan_len = 762000;
    u32 measured_sscan = 762000;
    s32 clamp_margins = 0;   // the product's clamp margins together, µm
    u8 media_type = 1;
    u8 count = 1;
    u8 stack_id = 1;
    u32 flags = 0;           // bit 0: sensitive to retraces
    s32 side_a_end = 0;      // image end offset of the side-A plot
    s32 mscan_adjust = 0;    // ppm
    s32 sscan_adjust = 0;    // ppm
    s32 temp_coeff = 0;      // mainscan temperature coefficient
    s32 mscan_offset = 0;    // total mainscan offset, µm
    u16 stroke_width = 224;
    u16 stroke_offset = 0;   // output pixels
    u8 focus_learn = 1;      // the selected media learns a focus profile (its descriptor says)
    u16 pattern_id = 0;      // the media's overwrite pattern, 0 = none
    u16 extra_scanlines = 0; // of the overwrite pattern
    u8 entry_model = 0;
    u8 plotted[MPC_MEDIA_SLOTS] = {};
    u16 instance = 0;
    u16 previous_instance = 0;
    s32 sscan_offset = 0;    // total subscan offset, µm
    u8 changed = 0;
    u32 debris_flags = 0;    // bit 0 air jet; bits 2, 3 keep it on for the whole plot
    u32 debris_option = 0;
    s32 airjet_home = 0;     // air-jet margins, µm
    s32 airjet_away = 0;
    u16 carrier_thickness = 0;  // µm
    u8 invert = 0;
    u16 density = 0;            // kg/m³
    u32 emissions = 0;          // thousandths
    u16 mimid = 0;
    // The product's edge margins and clamp shadows (µm), leading edge first
    // in the plot's clamp direction.
    u32 lec_margin = 0, tec_margin = 0, lec_shadow = 0, tec_shadow = 0;
};
extern MPC_MediaRecord MPC_Media;

// Image dimensions of the plot; 38107 / 38142 (parameterized) when too large.
u16 MPCCTPIMAGE_DimensionCompute(void);
u16 MPCMEDIA_MarkAsPlotted(MSG_Message* msg, u32 argument);
u16 MPCMEDIA_PlottedGet(u8 slot, u8* plotted);
void MPCMEDIA_PlottedClear(void);
u16 MPCMEDIA_IsMeasurementRequired(MSG_Message* msg, u32 argument);
u16 MPCMEDIA_MeasurementSet(MSG_Message* msg, u32 argument);
u16 MPCCTPMEDIA_RetraceAversionCheck(MSG_Message* msg, u32 argument);
u16 MPCIMAGE_ModeSlotGet(u16 slot, MPC_ResolutionMode* mode);

// What the plot's start record says of its media; filled by whoever starts
// the plot before MPCMEDIA_ParametersSet runs.
struct MPC_MediaRequest {
    u32 media_index = 1;
    u8 media_type = 1;
    u8 stack_id = 1;
    u8 count = 1;
    u16 instance = 0;
    u32 thickness = 305;
    u32 mscan_len = 660000;
    u32 sscan_len = 762000;
    s32 mscan_offset = 0;
    s32 sscan_offset = 0;
    u16 carrier_thickness = 0;
};
extern MPC_MediaRequest MPC_MediaStart;
// Selection of the plot's media: asks the media descriptor of the request's
// index and, once it answers, dumps the media settings and posts `argument`
// (MEDIA_SELECTED); a descriptor failure aborts the sequence.
u16 MPCMEDIA_ParametersSet(MSG_Message* msg, u32 argument);
// Descriptor of the selected media and whether the last selection changed it.
const struct MPI_MediaDescriptor* MPCMEDIA_DescriptorGet(u8* changed);
// At the plot task's start: the selected descriptor begins as media 1's.
u16 MPCMEDIA_Start(void);
// The plate on the drum: each out-pointer is optional. Answers 1 when media is
// on the drum (fields filled), 0 when there is none or no record was free.
struct MPC_DrumMediaInfo {
    u32 media_type, media_index, mscan_um, sscan_um, thickness, image_mode, stack_locations;
    u8 media_count;
    u16 instance;
    u8 portrait;  // the plate lies portrait on the drum
};
u8 MPCMEDIA_DrumMediaGet(MPC_DrumMediaInfo* out);

extern MPC_ResolutionMode MPC_Modes[MPC_MODE_SLOTS];
extern MPC_ImageRecord MPC_Image;

// What the plot's start record says of its image (filled with the media request).
struct MPC_ImageRequest {
    u8 gapless = 0;
    u32 mode = 1;  // 1 side A, 2 side B
};
extern MPC_ImageRequest MPC_ImageStart;
// Takes the gapless flag and image mode of the plot.
u16 MPCIMAGE_ParametersSet(MSG_Message* msg, u32 argument);

u16 MPCIMAGE_ModesLoad(void);
// Configured modes: slots up to the first that repeats an earlier pair.
u16 MPCIMAGE_ModeCount(u16* highest_mscan_dpi);
// head_dpi 0: no head resolution check. 0, parameterized 38104 or 38136.
u16 MPCIMAGE_ResolutionSelect(u32 mscan_dpi, u32 sscan_dpi, u32 head_dpi);
// Variable mainscan resolution: only the subscan DPI picks the slot; the
// output mainscan stays the workstation table's, the mainscan duplicate 1.
// 38165 without the product option; parameterized 38164 or 38136.
u16 MPCIMAGE_SubscanResolutionSelect(u32 sscan_dpi, u32 head_dpi);
// Selects the resolution mode of the image's input resolutions (the
// subscan only with the workstation's resolution table), checked against
// the head's image DPI once the head has told it.
u16 MPCIMAGE_ResolutionDataSet(MSG_Message* msg, u32 argument);
