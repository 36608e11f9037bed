// Public interface of the media handler (MDH).
#pragma once
#include "Platform/Types.h"

void MDH_Initialize(void);
// Machine-idle test used before unlocking doors: always 1.
u8 MDH_ReturnTrue(void);
// device 0..6 one processor (cassette, picker, fetcher, load table, engine,
// unload table, ejector); 7 or nullptr the whole media handler; else 255.
u8 MDH_SimulationSet(u16* device, u8 simulate);
u8 MDH_SimulationGet(u16* device, u8* simulate);
// True while the engine's media state says a plate is partly loaded on the drum.
u8 MDH_MediaLoadingOnDrumCheck(void);
// True while a media-handler processor runs a sequence (a mechanism may move).
u8 MDH_MediaIsMoving(void);
// Drum position (millidegrees) that brings the trailing-edge clamp of the
// plate described by the media arguments to its unload place; 0 or a status.
struct MDS_MediaArguments;
u16 MDH_TECDrumPositionGet(MDS_MediaArguments* arguments, u32* position);
