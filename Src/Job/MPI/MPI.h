// Public interface of the media parameters (MPI, subsystem 116): sixteen
// stored media slots handed out as media descriptors, their most-recently-used
// order, the current medium, head media selection and media properties, the
// workstation's media data blocks and the proof parameters.
#pragma once
#include "Platform/Types.h"

#define MPI_SUBSYSTEM_ID 116
#define MPI_SLOTS 16
#define MPI_PROOF_TYPES 16
#define MPI_DESCRIPTORS 5
#define MPI_NAME_SIZE 20

enum : u16 {
    MPI_ERR_PROOF_INDEX = 44600,
    MPI_ERR_PROOF_TYPE = 44601,
    MPI_ERR_BORDER_TYPE = 44602,
    MPI_ERR_NO_MEDIA = 44603,
    MPI_ERR_MIMID_RANGE = 44604,
    MPI_ERR_MIMID_NOT_FOUND = 44605,
    MPI_ERR_CORRUPTED = 44606,
    MPI_ERR_INTERNAL = 44607,
    MPI_ERR_NOT_READY = 44608,
    MPI_ERR_HEAD_UNAVAILABLE = 44609,
    MPI_ERR_NAME_BLANK = 44610,
    MPI_ERR_HEAD_TIMEOUT = 44611,
    MPI_ERR_BLOCK_INVALID = 44612,
    MPI_ERR_INDEX_RANGE = 44613,
    MPI_ERR_OVERFLOW = 44614,
    MPI_ERR_MIMID_IN_USE = 44615,
};

void MPI_Initialize(void);
u16 MPI_VersionGet(u16* major, u16* minor);

// A media descriptor: the slot's parameters and, once a head selection has
// answered, the head's data for the medium.
struct MPI_MediaDescriptor {
    u32 media_index;
    u16 media_id;
    char name[32];
    // A descriptor that says nothing learns focus with the standard stroke;
    // one filled from a slot has the head's values (0 until the head answers).
    u8 focus_learn = 1;        // the head learns a focus profile for this media
    u16 pattern_id = 0;        // overwrite pattern, 0 = none
    u16 extra_scanlines = 0;   // taken from the overwrite pattern when there is one
    u16 stroke_width = 224;    // output pixels of one head stroke
    u16 stroke_offset = 0;     // output pixels
    u32 type;
    u16 density;  // kg/m³
    char name2[32] = {};       // colour: the second name, empty when the media has one name
    u16 mimid = 0;             // media id in the head's memory, 0 = none
    u8 invert = 0;
    s32 temp_coeff = 0;        // mainscan temperature coefficient
    u32 debris_flags = 0;      // bit 0 air jet; bits 2, 3 keep it on for the whole plot
    u32 debris_option = 0;
    u32 emissions = 0;         // emissions intensity, thousandths
    s32 mscan_scale = 0;       // ppm
    s32 sscan_scale = 0;       // ppm
    s32 airjet_home = 0;       // air-jet margins, µm
    s32 airjet_away = 0;
    u32 flags = 0;             // bit 0: sensitive to retraces
    // What the head is told of the media.
    u32 laser_power = 0;
    u32 sensitivity = 0;       // head value passed on unread
    u16 reflectivity = 0;      // surface reflectivity
    s16 depth = 0;             // surface depth
    u8 overlap = 0;
    u32 drum_speed = 0;        // thousandths of RPM, 0 = from the surface velocity
    u32 surface_velocity = 0;  // mm/s
    u8 image_mode = 0;         // 0 any screening, 1 FM only, 2 AM only
    u16 scaling_id = 0;
};
typedef void (*MPI_Completion)(u16 status, void* context);
// Fills the descriptor of a media index (or MIMID in MIMID mode) from its
// slot. Without a completion it returns then. With one it also selects the
// medium in the head and answers 0: the completion is called once, with the
// head's status, after the head fields are filled (on success).
u16 MPI_MediaDescriptorGet(u32 media_index, MPI_MediaDescriptor* descriptor, void* context,
                           MPI_Completion completion);
// Makes the media of an index the current one; 0 or the media parameter status.
u16 MPI_MediaSelect(u32 media_index);

// Descriptors from the pool of five; a sixth at once is refused with 44607.
u16 MPI_MediaDescriptorAlloc(MPI_MediaDescriptor** out);
u16 MPI_MediaDescriptorFree(MPI_MediaDescriptor** inout);

struct MPI_MediaDataInfo {
    u16 slots;
    u16 proof_types;
    u32 largest_block;
};
u16 MPI_MediaDataInfoGet(MPI_MediaDataInfo* info);
const char* MPI_MediaTypeNameGet(u32 type);
u16 MPI_PlotMediaQuery(u32* out);
u16 MPI_StitchingOptionGet(u8* out);
u16 MPI_StitchOverlapGet(u32* out);

// Whether the head `head_id` can image the media described (type, lengths
// and thickness in µm, stack count and loaded-plate mask): `supported` is 1
// or 0. The status of the head id query.
u16 MPI_MediaHeadSupportQuery(u32 media_type, u32 mscan_um, u32 sscan_um, u32 thickness_um, u8 stacks,
                              u32 stack_locations, u8 head_id, u8* supported);

// The first slot from media index start + 1 on (start 0: slot 1) that the
// head selects (search_head 1) or the first fillable one (search_head 0).
u16 MPI_MediaDescriptorFindInHead(u8 start, MPI_MediaDescriptor* out, u8 search_head);

// Workstation media properties: callback(status, context, property id, slot,
// text, text length). A slot property completes before the call returns.
typedef void (*MPI_PropertyCallback)(u16 status, void* context, u32 property, u8 slot, const char* text,
                                     u32 length);
u16 MPI_MediaPropertyRead(u32 property, u32 media_id, char* text, u32 length, void* context,
                          MPI_PropertyCallback callback);
u16 MPI_MediaPropertyWrite(u32 property, u32 media_id, char* text, u32 length, void* context,
                           MPI_PropertyCallback callback);
// Whether a media property is kept by the firmware (in group "media") rather
// than served by the head.
bool MPI_MediaPropertyKept(u32 property);

// Proof parameters (option 267), proof index 0 to 15.
struct MPI_ProofParameters {
    u32 DvacRecThres;
    u32 DvacDonThres;
    u32 DvacGenThres;
    u32 ReceiverOffset;  // 803000 - 1000 x ReceiverMSZ, micrometres
    u16 CarrierMSZ;      // mm
    u16 CarrierSSZ;      // mm
    u16 CarrierTHK;
    u16 ReceiverMSZ;
    u16 ReceiverSSZ;
    u16 ReceiverThk;
    s16 MshiftAdjust;
    u16 DonorMSZ;
    u16 DonorSSZ;
    u16 DonorThk;
    u16 UnloadOffset;
    u16 CarrierSR;
    u16 CarrierHPOS;
    u16 CarrierConstant;
    u16 LoadClean;
    u16 CleanMode;
    u16 MscanMargin1;
    u16 MscanMargin2;
    u16 SscanMargin1;
    u16 SscanMargin2;
    u8 RevMediaSeal;
    u8 RecDrumClean;
    u8 GentleUnload;
    char Name[MPI_NAME_SIZE];
};
u16 MPI_ProofIndexCheck(u8 proof_index);
u16 MPI_ProofParametersGet(u8 proof_index, MPI_ProofParameters* out);
