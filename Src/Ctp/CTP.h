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
