// Public interface of the MPI module.
#pragma once
#include "Platform/Types.h"

void MPI_Initialize(void);

// A media descriptor (the fields the media handler reads).
struct MPI_MediaDescriptor {
    u32 media_index;
    u16 media_id;
    char name[32];
    // A descriptor that says nothing learns focus with the standard stroke.
    u8 focus_learn = 1;        // the head learns a focus profile for this media
    u16 pattern_id = 0;        // overwrite pattern, 0 = none
    u16 extra_scanlines = 0;   // taken from the overwrite pattern when there is one
    u16 stroke_width = 224;    // output pixels of one head stroke
    u16 stroke_offset = 0;     // output pixels
    u32 type;
    u16 density;  // kg/m³
    char name2[32] = {};       // second name, empty when the media has one name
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
    u32 sensitivity = 0;
    u16 reflectivity = 0;      // surface reflectivity
    s16 depth = 0;             // surface depth
    u8 overlap = 0;
    u32 drum_speed = 0;        // thousandths of RPM, 0 = from the surface velocity
    u32 surface_velocity = 0;  // mm/s
};
typedef void (*MPI_Completion)(u16 status, void* context);
// Fills the descriptor of a media index and calls the completion (status 0)
// once; a non-zero answer means the completion is not called.
u16 MPI_MediaDescriptorGet(u32 media_index, MPI_MediaDescriptor* descriptor, void* context,
                           MPI_Completion completion);
// Makes the media of an index the selected one for the head; 0 or the
// media parameter status.
u16 MPI_MediaSelect(u32 media_index);

// Whether the head `head_id` can image the media described (type, lengths
// and thickness in µm, stack count and loaded-plate mask): `supported` is 1
// or 0. The status of the head id query.
u16 MPI_MediaHeadSupportQuery(u32 media_type, u32 mscan_um, u32 sscan_um, u32 thickness_um, u8 stacks,
                              u32 stack_locations, u8 head_id, u8* supported);

// The proof parameters of one proof index (sizes in mm, thicknesses in µm).
struct MPI_ProofParameters {
    u32 DvacRecThres;
    u32 DvacDonThres;
    u32 DvacGenThres;
    u32 ReceiverOffset;  // µm
    u16 CarrierMsz;
    u16 CarrierSsz;
    u16 CarrierThk;
    u16 ReceiverMsz;
    u16 ReceiverSsz;
    u16 ReceiverThk;
    s16 MshiftAdjust;
    u16 DonorMsz;
    u16 DonorSsz;
    u16 DonorThk;
    u16 UnloadOffset;
    u16 CarrierSR;
    u16 CarrierHPOS;
    u16 Reserved9530;
    u16 LoadClean;
    u16 CleanMode;
};
u16 MPI_ProofParametersGet(u8 proof_index, MPI_ProofParameters* out);
