// Public interface of main image control (MIC): image tasks and their
// image-parameter records, image groups, flushes, and the MIC task that runs
// one state machine per image or flush.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"
#include "Plot/MPC/MPC.h"
#include "Plot/MPC/MPCAPI.h"

#define MIC_SUBSYSTEM_ID 52

// Image status values of a caller's status record.
#define MIC_IMAGE_IDLE 1
#define MIC_IMAGE_STARTING 48
#define MIC_IMAGE_READY_FOR_DATA 64
#define MIC_IMAGE_IMAGING 80
#define MIC_IMAGE_EXPOSURE_COMPLETE 96
#define MIC_IMAGE_CANCEL_IN_PROGRESS 112
#define MIC_IMAGE_COMPLETE 128
#define MIC_IMAGE_SUSPENDED 4096
#define MIC_IMAGE_ERROR 4112
// Flush status values.
#define MIC_FLUSH_ACTIVE 1
#define MIC_FLUSH_COMPLETE 2
#define MIC_FLUSH_INACTIVE 3
#define MIC_FLUSH_SUSPENDED 4

// One seam rectangle of an image (fixed point offsets).
struct MIC_SeamRect {
    s32 OffsetX1;
    s32 OffsetY1;
    s32 OffsetX2;
    s32 OffsetY2;
    u8 Type;
};

// The description of one image job. It lives only in memory, so it keeps the
// fields and their order with natural alignment. Lengths are micrometres.
struct MIC_ImageParams {
    NU_SEMAPHORE Semaphore;
    u8 ImageTaskNum;
    u32 MediaLengthMscan;
    u32 MediaLengthSscan;
    u16 MediaThickness;
    u32 MediaIndex;
    u8 CassetteNumber;
    u8 ProofIndex;
    u8 TestPlot;
    u16 TestPatternNum;
    u8 RipByteOrder;
    u8 DataSource;
    u8 MediaPending;
    u8 DataPending;
    u8 Gapless;
    s32 MediaOffsetMscan;
    s32 MediaOffsetSscan;
    s32 UnloadDrumPos;
    u8 ImageSide;
    u8 MediaCount;
    u8 MediaType;
    u8 StackLocations;
    u8 ResolutionUnits;
    u16 MscanResolution;
    u32 MscanResolutionPflt;
    u16 SscanResolution;
    u32 ImageLengthMscan;
    u32 ScanLines;
    s32 MscanShift;
    s32 MscanScale;
    u8 StrokeShift;
    s32 SscanShift;
    s32 SscanScale;
    u8 Invert;
    u8 Mirror;
    u32 Exposure;
    u8 EdgeDetectMode;
    u8 RotatePlate;
    s32 EdgePos;
    u32 EdgeMscanPos;
    u32 EdgeMscanOffset;
    u8 Portrait;
    u8 StrokeCalMode;
    u8 Polarity;
    u8 LeaveCarriage;
    u8 LeaveDrumSpinning;
    u8 CheckImageCRC;
    u8 MediaLoadCount;
    u8 PlateID;
    u16 SeamCount;
    MIC_SeamRect* SeamTable;
    u32 SlOverImpression;
    u8 NoPlot;
    u32 UnloadMethod;
    u16 MediaInstance;
    u16 ImageId;
    u8 PunchID[2];
};

// A caller's image or flush status record. The plot controller writes the
// progress (percentage and retrace count) while it plots.
struct MIC_StatusRecord {
    NU_SEMAPHORE Semaphore;
    u16 Status;
    u16 GuiStatus;
    u8 Flags;  // bit 0: parameters pending
    MPC_Progress Progress;
};

// Called in the MIC task with (task, null) after a status change, or with an
// error message that the callback then owns.
typedef void (*MIC_Callback)(u8 task, MSG_Message* message);

// One image of a group: its task, the head that images it, its plate.
struct MIC_GroupEntry {
    u8 task;
    u8 head_id;
    u8 plate_id;
};

void MIC_Initialize(void);
// True while an image task runs a job (loading, imaging or unloading a plate).
u8 MIC_JobIsActive(void);
// Resets a record of the image-parameter layout to its defaults.
void MIC_ImageParamDefaultsSet(void* record);

u16 MIC_ImageParamPtrGet(u8 task, MIC_ImageParams** record);
u16 MIC_TaskIdGet(u8* task);
u16 MIC_TaskReserve(u8* task);
u16 MIC_TaskFree(u8 task);
// 38204 while an image job that takes its plate from `bay` is under way
// (its bay's record is what its pick counts down), else 0.
u16 MIC_BayHolderRefusal(u8 bay);
u16 MIC_MediaInstanceTaskIdGet(u16 media_instance, u8* task);
u16 MIC_ResolutionInfoGet(MPC_ResolutionInfo* info);
u16 MIC_ResolutionModeGet(u8 mode, u16* mscan_dpi, u16* sscan_dpi);

u16 MIC_ImageStart(u8 task, u16 image_id, MIC_Callback callback, MIC_StatusRecord* status);
u16 MIC_ImageParamsUpdate(u8 task);
u16 MIC_ImageCancel(u8 task);
// The same cancel for a caller that waits for its result (the console):
// the MIC task, which alone knows whether the task runs an image it can
// cancel, calls answer(0, tag) once the cancel runs, or answer(refusal, tag)
// when there is nothing to cancel, in place of reporting the refusal
// unsolicited. Called in the MIC task; a non-zero return (nothing posted)
// means answer is never called.
typedef void (*MIC_CancelAnswer)(u16 status, UNSIGNED tag);
u16 MIC_ImageCancelAnswered(u8 task, MIC_CancelAnswer answer, UNSIGNED tag);
// The same parameters update for a caller that waits for its result (the
// console, the workstation): in the MIC task, once it knows the task runs an
// image, apply(params, tag) writes the caller's changes into the image's
// parameters (0, or its refusal); they are verified and the image told, and
// answer(0, tag) is called, or answer(refusal, tag) with the parameters as
// they were before (nothing reported unsolicited). A non-zero return
// (nothing posted) means neither is called.
typedef u16 (*MIC_ParamsApply)(MIC_ImageParams* params, UNSIGNED tag);
u16 MIC_ImageParamsUpdateAnswered(u8 task, MIC_ParamsApply apply, MIC_CancelAnswer answer, UNSIGNED tag);
u16 MIC_ImageEnd(u8 task);
// The caller ends an image that told it its error and waits for its cancel:
// its cancel runs as "MIC_ImageCancel" starts it (a plate it holds is
// unloaded), and the task is freed once that cancel completes, with no end
// of the caller's to come. An image already complete is ended at once.
u16 MIC_ImageEndAtCancel(u8 task);
u16 MIC_GroupStart(u8 group, u16 image_id, u8 count, const MIC_GroupEntry* list);
u16 MIC_GroupEnd(u8 group);
// True while the group holds tasks: from MIC_GroupStart until it has ended
// (an end asked for while an image of it still completes its cancel ends
// it only then).
bool MIC_GroupInUse(u8 group);
u16 MIC_FlushStart(MIC_Callback callback, MIC_StatusRecord* status);
u16 MIC_FlushEnd(void);
// A flush, the console's or the workstation's, is under way (active or
// suspended): it has not yet cleared the drum and re-initialised the media.
bool MIC_FlushRunning(void);
