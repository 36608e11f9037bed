// Public interface of the media scheduler (MDS).
#pragma once
#include "Platform/Types.h"

void MDS_Initialize(void);

// A media operation's arguments: a packed little-endian 68-byte record that
// travels with every media-handler command.
#pragma pack(push, 1)
struct MDS_MediaArguments {
    u32 MediaType;
    u32 LoadMethod;    // 1 manual, 2 automatic
    u32 UnloadMethod;  // 0 as loaded, 1 manual, 2 automatic
    u16 MainScan;      // mm
    u16 SubScan;       // mm
    u32 MainScanUm;
    u32 SubScanUm;
    u32 Thickness;  // um
    u32 RepeatLength;
    u8 Bay;
    u8 MediaStacks;
    u32 MediaIndex;
    u8 ProofIndex;
    u8 Exit;
    u8 Rotate;
    u8 Portrait;
    u32 ImageSide;
    u32 StackLocations;
    u8 TaskCancelled;
    u32 ConsoleContext;  // monitor context of a monitor-issued command
    u32 RequesterData;   // request code (7303 = positioning from the monitor)
    u32 ActionClass;
    u8 Verified;
    u16 MediaInstance;
    u8 PunchGroup[2];
};
#pragma pack(pop)
static_assert(sizeof(MDS_MediaArguments) == 68, "media arguments are 68 bytes");

// Copies the media arguments (68-byte packed record) of a plate on the drum
// and answers 1; answers 0 and leaves the record alone when there is none.
u8 MDS_DrumMediaArgumentsGet(void* media_arguments);
// A record of the scheduler's pool (a copy of the default arguments); 0 or
// an error when the pool is empty.
u16 MDS_ArgumentsStructRequest(MDS_MediaArguments** out);
u16 MDS_ArgumentsStructRelease(MDS_MediaArguments* record);
// 0 when the record is valid.
u16 MDS_ArgumentsVerify(MDS_MediaArguments* arguments, u8 mark);
u16 MDS_DrumMediaInstanceGet(u16* instance);

// ---- Requests (answered later through the requester's callback) -----------------
// The callback gets (message, context): progress states, a final state 1 on
// success or an error message; it owns the message.
struct MSG_Message;
typedef void (*MDS_Callback)(MSG_Message* message, void* context);
u16 MDS_MediaInit(void* context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
u16 MDS_Load(void* context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
u16 MDS_Unload(void* context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
u16 MDS_Cancel(u16 instance);
// The next free media instance number; always 0.
u16 MDS_MediaInstanceNew(u16* instance);
u16 MDS_ArgumentsDefaultsSet(MDS_MediaArguments* record);
u16 MDS_DefaultUnloadArgumentsGet(MDS_MediaArguments* record);
u16 MDS_DrumMediaIndexSet(u32 media_index);
struct MDHCTP_BayMediaRecord;
u16 MDS_BayMediaGet(u16 bay, MDHCTP_BayMediaRecord* record);
