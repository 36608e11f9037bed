// The workstation's media commands for in-process tests: Media Load Start of
// media slot 1's plate under an instance, the instance's tag alone (Media
// Load End, Media Unload Start and End), the job side's record of it, and a
// plate loaded to the drum for a plot.
#pragma once
#include <gtest/gtest.h>

#include "Job/GIM/GIMPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/WSLINK.h"

namespace linkmedia {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

// Media Load Start of the slot's plate (type 9, 1030000 x 800000 um, 300 um)
// under an instance.
inline Bytes MediaLoad(u16 instance) {
    Bytes load = Hex("0001 02");
    load.insert(load.end(), {static_cast<u8>(instance >> 8), static_cast<u8>(instance)});
    const Bytes rest = Hex("0003 01 09 0005 01 01 0006 04 000FB770 0007 04 000C3500 000A 02 012C 0000");
    load.insert(load.end(), rest.begin(), rest.end());
    return load;
}

// A tag list of the media instance alone.
inline Bytes InstanceTag(u16 instance) {
    return {0, 1, 2, static_cast<u8>(instance >> 8), static_cast<u8>(instance), 0, 0};
}

// The state of the instance's media record; -1 when the workstation has none.
inline s32 MediaState(u16 instance) {
    GIMMEDIA_Record* r = nullptr;
    return GIMMEDIA_RecordFind(instance, &r) == 0 ? r->state : -1;
}

// Media Load Start of the instance's plate, run until it is on the drum, and
// its Media Load End: the plate a plot images.
inline ::testing::AssertionResult PlateLoaded(Workstation& ws, u16 instance, UNSIGNED ticks) {
    if (const u16 code = ws.Code(1339, MediaLoad(instance)); code != 0)
        return ::testing::AssertionFailure() << "Media Load Start answered " << code;
    if (!KRN_RunUntil([instance] { return MediaState(instance) == GIMMEDIA_LOADED; }, ticks))
        return ::testing::AssertionFailure() << "the media never loaded";
    if (const u16 code = ws.Code(1340, InstanceTag(instance)); code != 0)
        return ::testing::AssertionFailure() << "Media Load End answered " << code;
    return ::testing::AssertionSuccess();
}

}  // namespace linkmedia
