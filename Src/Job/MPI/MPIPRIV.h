// What the media parameters' files share: the slot store, the LRU table, the
// head information cache, the head requests and the module's start-up steps.
#pragma once
#include "Core/PRM/PRM.h"
#include "Job/MPI/MPI.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KERNEL.h"

#define MPI_VBS_CUSTOMER 0x8074u
#define MPI_VBS_SERVICE 0xC074u
#define MPI_VBS_EXPERT 0xE074u
#define MPI_VBS_DEBUG 0xF074u

// Table 13 "media".
enum : u16 {
    MPI_KEY_NAME = 1301,
    MPI_KEY_INVERT = 1302,
    MPI_KEY_EXTRA_SCANLINES = 1305,
    MPI_KEY_TEMP_COEFF = 1308,
    MPI_KEY_TYPE = 1309,
    MPI_KEY_COLOUR = 1310,
    MPI_KEY_DEBRIS = 1311,
    MPI_KEY_DENSITY = 1312,
    MPI_KEY_EMISSIONS = 1313,
    MPI_KEY_PATTERN = 1314,
    MPI_KEY_FLAGS = 1315,
    MPI_KEY_MSCALE = 1316,
    MPI_KEY_SSCALE = 1317,
    MPI_KEY_AIRJET_HOME = 1318,
    MPI_KEY_AIRJET_AWAY = 1319,
    MPI_KEY_MIMID = 1320,
    MPI_KEY_LRU = 1321,
    MPI_KEY_OLD_IMAGE_MODE = 1322,
    MPI_KEY_SCALING_ID = 1323,
    MPI_KEY_IMAGE_MODE = 1324,
};

struct MPI_MediaSlot {
    u32 MIMID;
    u32 EmissionsIntensity;
    u16 Type;
    u16 ExtraScanlines;
    s16 TempCoeff;
    u16 Density;
    u16 PatternId;
    u16 Flags;
    s16 Mscale;
    s16 Sscale;
    u16 AirjetMarginHome;
    u16 AirjetMarginAway;
    u32 DebrisOptions;
    u8 ImageMode;
    u8 Invert;
    char Name[MPI_NAME_SIZE];
    char Colour[MPI_NAME_SIZE];
    u16 ScalingId;
};

extern MPI_MediaSlot MPI_Slots[MPI_SLOTS];
extern u8 MPI_SlotChanged[MPI_SLOTS];
extern char MPI_MediaLru[MPI_SLOTS];
extern u8 MPI_Ready;
extern u8 MPI_MimidMode;   // option 517
extern u8 MPI_ProofOption; // option 267
extern NU_PARTITION_POOL MPI_DescriptorPool;

// Head information cache, refreshed each time the head comes on line.
struct MPI_HeadCache {
    char serial[10];
    u32 head_type;
    u32 block_size;
};
extern MPI_HeadCache MPI_Head;

// ---- Slots (MPIMEDIA) -----------------------------------------------------------------
extern const PRM_ParamDef MPI_MediaParams[];
u16 MPIMEDIA_Initialize(void);
u16 MPIMEDIA_MediaSlotFind(u32 media_id, u8* slot);
u16 MPIMEDIA_MediaSlotInfoGet(u8 slot, MPI_MediaDescriptor* out);
u16 MPIMEDIA_MediaSlotSummaryGet(u32 media_id, u32* mimid, u16 name_length, char* name, u16 colour_length,
                                 char* colour, u8* image_mode);
u16 MPIMEDIA_MediaSlotSave(u8 slot, const MPI_MediaDescriptor* d);
// colour_bytes: how much of the colour counts (a data block carries ten bytes).
u16 MPIMEDIA_MediaSlotMatch(const char* name, const char* colour, u8 image_mode, u8* slot,
                            u8 colour_bytes = MPI_NAME_SIZE);
u16 MPIMEDIA_MediaSlotForNewMedia(u8* slot);
u8 MPIMEDIA_SlotChangedGet(u8 slot);
u16 MPIMEDIA_CurrentMediaGet(u32* out);
u16 MPIMEDIA_MediaSelect(u32 media_id);
u16 MPIMEDIA_LruTouch(u8 slot);
u16 MPIMEDIA_LruInit(u8 first);
u16 MPIMEDIA_NvsUpdate(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
u16 MPIMEDIA_MediaItemTextGet(u32 property, u8 slot, char* text, u16* length);
u16 MPIMEDIA_MediaItemTextSet(u32 property, u8 slot, const char* text);
// 1 when the property is one the slot store serves, 2 the head, 0 unknown.
u8 MPIMEDIA_PropertyWhere(u32 property);
u8 MPIMEDIA_ScalingIdShown(void);
u16 MPIMEDIA_DescriptorsInUse(void);

// ---- Head (MPIHEAD) -------------------------------------------------------------------
// Every wait on the head ends after this many ticks with 44611.
constexpr u32 MPI_HEAD_WAIT_TICKS = 3000;
typedef void (*MPIHEAD_SelectDone)(u16 status, void* context, const void* head_media);
void MPIHEAD_Initialize(void);
u16 MPIHEAD_MediaSelect(u8 slot, const char* name, const char* colour, u8 image_mode, void* context,
                        MPIHEAD_SelectDone completion);
u16 MPIHEAD_DataBlockRead(u8 slot, u8* buffer, u32* size);
u16 MPIHEAD_DataBlockWrite(const MPI_MediaDescriptor* d, const u8* data, u32 length);
u8 MPIHEAD_DataBlockUpdateRequired(u8 slot);
u16 MPIHEAD_PropertyRead(u32 property, u8 slot, const char* name, const char* colour, u8 image_mode, char* text,
                         u32 length, void* context, MPI_PropertyCallback callback);
u16 MPIHEAD_PropertyWrite(u32 property, u8 slot, const char* name, const char* colour, u8 image_mode,
                          const char* text, u32 length, void* context, MPI_PropertyCallback callback);
void MPIHEAD_CacheRefresh(void);
// The head requests the media parameters make; tests put a head of their own
// in (null restores the head interface's).
struct MPIHEAD_Requests {
    u16 (*select)(u32 slot, const char* name, const char* colour, u32 image_mode, void* context,
                  void (*callback)(u16 status, void* context, const struct HIM_MediaResult* result));
    u16 (*block_read)(u32 slot, void* context,
                      void (*callback)(u16 status, void* context, const char* specifier, const u8* data, u16 length));
    u16 (*block_write)(u32 slot, const char* specifier, const u8* data, u16 length, void* context,
                       void (*callback)(u16 status, void* context));
    u16 (*update_required)(u32 slot, void* context, void (*callback)(u16 status, void* context, u8 required));
};
void MPIHEAD_RequestsSet(const MPIHEAD_Requests* requests);

// ---- Media data blocks (MPICORE) ------------------------------------------------------
constexpr u32 MPI_BLOCK_HEADER = 49;
constexpr u32 MPI_BLOCK_DEVICE = 21;
constexpr u32 MPI_BLOCK_HEAD_OFFSET = 70;
constexpr u32 MPI_PIECE_MAX = 235;
void MPICORE_Initialize(void);
void MPICORE_MediaDataReadCommand(WMD_CommandHandle handle);
void MPICORE_MediaDataWriteCommand(WMD_CommandHandle handle);
// The 70 bytes in front of the head section, from the slot and the head cache.
u16 MPICORE_BlockPrefixBuild(u32 mimid, u8* block);
// Stores a received block: slot choice, slot save and the head write.
u16 MPICORE_BlockDistribute(const u8* block, u32 length);
// One read or write request on its packet (header included): the response
// payload of a read, and whether a write completed the block (1) or expects
// more (0). 0 or the status to answer with.
u16 MPICORE_ReadPiece(const u8* packet, u8* payload, u16* length);
u16 MPICORE_WritePiece(const u8* packet, u8* complete);
// The read and write requests as the task runs them (handles of the link).
void MPICORE_Read(WMD_CommandHandle handle);
void MPICORE_Write(WMD_CommandHandle handle);

// ---- Proof (MPIPROOF) -----------------------------------------------------------------
u16 MPIPROOF_Initialize(void);
// Name of a proof index (empty when the type is not defined).
const char* MPIPROOF_NameGet(u8 proof_index);
u16 MPIPROOF_BorderMarginsSet(u16 border_type, u16* margins);

// ---- Monitor (MPIMOP) -----------------------------------------------------------------
void MPIMOP_Register(void);
