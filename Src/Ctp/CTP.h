// Public interface of the CTP module.
#pragma once
#include "Platform/Types.h"

void CTP_EngineInitialize(void);

// ---- Product constants of the engine (head, drum and media defaults) ----------
u16 CTP_TachCountsPerRevGet(u16* counts);          // 5000 drum tach counts
u16 CTP_HeadIdGet(u8* id);                         // 1
u16 CTP_HeadResolutionDefaultGet(u16* mainscan_dpi, u16* subscan_dpi);  // 2400, 2400
u16 CTP_HeadTypeGet(u8* type);                     // 2
u16 CTP_WriteLaserTimeoutGet(u32* seconds);        // 240
u16 CTP_PlatesPerLoadGet(u8* plates);              // 2 with dual plate, else 1
// Media size hooks of the media handler and the workstation side: a context
// word, the request (its first byte 2 means two plates per load), four ignored
// words, then the limits in millimetres. A failing read writes nothing.
u16 CTP_MediaMinSizeGet(u32 context, const void* request, u32, u32, u32, u32, u16* subscan_mm, u16* mainscan_mm);
u16 CTP_MediaMaxSizeGet(u32 context, const void* request, u32, u32, u32, u32, u16* subscan_mm, u16* mainscan_mm);
// Drum tach counts to millidegrees (18 per count), truncated.
u16 CTP_DrumCountsToMdeg(u32 context, u32 counts, u32* mdeg);

#define CTP_SUBSYSTEM_ID 109
// Shown while an error (0x200) is requested and a monitor command asks for
// another light.
#define CTP_ERR_LIGHTS_ERROR_STANDS 43906

void CTP_Initialize(void);

// ---- Status lights ------------------------------------------------------------------
// Request bits (each also a shown state); 0 is all lights off.
#define CTP_LIGHT_WAITING_FOR_MEDIA 0x001u
#define CTP_LIGHT_MEDIA_LOADING 0x002u
#define CTP_LIGHT_IMAGING 0x004u
#define CTP_LIGHT_ALMOST_DONE 0x008u
#define CTP_LIGHT_DONE_IMAGING 0x010u
#define CTP_LIGHT_MEDIA_UNLOADING 0x020u
#define CTP_LIGHT_WAITING_FOR_REMOVAL 0x040u
#define CTP_LIGHT_MEDIA_EJECTING 0x080u
#define CTP_LIGHT_PROCESSING_JOBS 0x100u
#define CTP_LIGHT_ERROR 0x200u
#define CTP_LIGHT_OPERATOR 0x400u
// set 1: state 0 clears every request, a single bit is added; set 0: the bit
// is removed. The highest-priority request is shown. The driving status.
u16 CTP_StatusLights_Control(u32 state, u8 set);
// Shows a state directly (requests untouched), unless the error is shown.
u16 CTP_StatusLights_Set(u32 state);
// The shown state and the request word (displays, tests).
u32 CTP_StatusLightsShownGet(void);
u32 CTP_StatusLightsRequestGet(void);
// Plot-complete reminder in thousandths of a second (parameter 5101).
u16 CTP_PlotCompleteReminderGet(u32* thousandths);
u16 CTP_StatusLights_NvsUpdate(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);

// ---- Exposure-head power ------------------------------------------------------------
// Switches the write-laser power relay (head manager); 45243 when a type-4
// head's power-module senses are on before power-up.
u16 CTP_HeadPowerSet(u8 on);
// 0 powering on, 1 off or powering off, 2 crowbar test power-up, 3 off for
// the crowbar test.
u32 CTP_HeadPowerStateGet(void);
