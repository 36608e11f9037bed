// Head core, simulated head and the operation forms of both protocols: the
// declarations the head API and the forms share.
#pragma once
#include "Head/EHI/EHIPRIV.h"
#include "Head/YEH/YEH.h"

#define EHI_ERR_FIRMWARE_UNSUPPORTED 44539

extern NU_SEMAPHORE EHI_ParameterSemaphore;
extern NU_QUEUE EHI_SimQueue;
extern NU_TASK EHI_InitTask;
extern NU_TASK EHI_SimTask;

struct EHI_MediaBlockVersion {
    u8 version;
    u16 lowest_firmware;
    u16 layout[5];
};

typedef void (*EHI_HeadStateHandler)(u32 mode, u32 state, u32 type);

void EHICORE_Initialize(void);
void EHICORE_BreakHandler(void);
void EHICORE_TransportFailure(u16 status);
u16 EHICORE_HeadModeSet(u32 mode, u32 type);
void EHICORE_CommunicationPortSet(u32 port);
void EHICORE_AbortCodeSet(u16 code);
u16 EHI_HeadStateCheck(void);
u16 EHICORE_Compatible(void);
void EHICORE_HeadHandlerSet(EHI_HeadStateHandler handler);
const EHI_MediaBlockVersion* EHICORE_MediaBlockVersionGet(void);
u32 EHICORE_MediaBlockSizeGet(void);
u16 EHICORE_ParameterLock(void);
void EHICORE_ParameterUnlock(void);
u32 EHICORE_CommandedBaudGet(void);

// Simulated head.
typedef void (*EHISIM_Answer)(void* data, void* context, void* callback);
// 0 once posted; 44541 when the queue stays full (nothing posted).
u16 EHISIM_Defer(void* data, void* context, void* callback, EHISIM_Answer answer);
// As EHISIM_Defer for a record taken from the buffer pool: a refusal releases it.
u16 EHISIM_DeferRecord(void* record, void* context, void* callback, EHISIM_Answer answer);
u16 EHISIM_DeferNoWait(void* data, void* context, void* callback, EHISIM_Answer answer);
void EHISIM_Reset(void);
VOID EHISIM_Task(UNSIGNED argc, VOID* argv);
u32 EHISIM_CalibrationTimeGet(u32 slot);

// Protocol-0 state defaults and per-slot caches (head link opened).
void EHI_ProtocolZeroDefaults(void);
// Protocol layers reset when the head mode changes.
void EHIOP_Reset(void);
// Protocol-1 head information answer.
void EHIOP1_ParseHeadInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Fills a head information record from the locally known values (types 0, 1, simulate).
u16 EHIOP0_LocalHeadInfo(YEH_HeadInfoRecord* info);
u16 EHIOP0_StrokeCalRequiredCompute(u8* required);
u16 EHIOP0_DelayedCalibrationSet(u32 slot, u32 when);
u16 EHIOP0_SlotSelect(u32 slot, void* context, EHI_CbStatus callback);
// A write power or beam setting of the slot changed: its stroke calibration is stale.
void EHIOP0_StrokeDirtySet(u32 slot);
// The simulated head's form of a head parameter write through the pending
// completion: stored with its limit check, and done(status, context) runs in
// the simulated head's deferred call once the change routine has had it.
u16 EHIPRM_SimWriteNotify(u16 key, u8 per_slot, u16 copy, const void* value, u16 size, EHI_CbStatusFwd done,
                          void* context);

#define EHI_FORM_DECLARE(name, params, args, ...) \
    u16 EHISIM_##name params;                     \
    u16 EHIOP0_##name params;                     \
    u16 EHIOP1_##name params;
YEH_GATED_OPERATIONS(EHI_FORM_DECLARE)
YEH_SPECIAL_OPERATIONS(EHI_FORM_DECLARE)
#undef EHI_FORM_DECLARE

// Media data blocks and properties of protocol-0 heads and the simulated head (EHIMDBOP).
u16 EHIMDB_BlockRead(u32 slot, void* context, YEH_CbDataBlock callback);
u16 EHIMDB_BlockWrite(u32 slot, const char* specifier, const u8* data, u16 length, void* context,
                      YEH_CbStatus callback);
u16 EHIMDB_UpdateRequired(u32 slot, void* context, YEH_CbFlag callback);
// A per-slot head parameter changed: the slot's block must be fetched again.
void EHIMDB_SlotMark(u32 slot, u16 key);
u16 EHIMDB_PropertyRead(u32 property, u32 slot, const char* specifier, char* buffer, u32 size, void* context,
                        YEH_CbProperty callback);
u16 EHIMDB_PropertyWrite(u32 property, u32 slot, const char* specifier, const char* text, u32 length, void* context,
                         YEH_CbPropertyWrite callback);
// Head diagnostic commands: their task "EHIMNT", queue and records.
void EHIMNT_Initialize(void);
// Console scripts of heads with a text console (EHISCR): one at a time.
void EHI_ConInitialize(void);
u16 EHICON_FocusCalReflect(void* context, YEH_CbWord callback);
u16 EHICON_FocusLaserMode(u32 mode, void* context, YEH_CbStatus callback);
u16 EHICON_PropertyRead(u32 property, u32 slot, char* buffer, u32 size, void* context, YEH_CbProperty callback);
u16 EHICON_PropertyWrite(u32 property, u32 slot, const char* text, u32 length, void* context,
                         YEH_CbPropertyWrite callback);
