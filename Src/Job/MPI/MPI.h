// Public interface of the MPI module.
#pragma once
#include "Platform/Types.h"

void MPI_Initialize(void);

// A media descriptor (the fields the media handler reads).
struct MPI_MediaDescriptor {
    u32 media_index;
    u16 media_id;
    char name[32];
    u32 type;
    u16 density;  // kg/m³
};
typedef void (*MPI_Completion)(u16 status, void* context);
// Fills the descriptor of a media index and calls the completion (status 0)
// once; a non-zero answer means the completion is not called.
u16 MPI_MediaDescriptorGet(u32 media_index, MPI_MediaDescriptor* descriptor, void* context,
                           MPI_Completion completion);
