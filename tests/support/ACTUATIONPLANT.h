// The actuator side of the media-handler plant: once an actuation's drives
// stand as asked, its arrive sensors come on and its leave sensors go off,
// and its analog input passes its threshold. Shared by the tests that run
// the feed devices on their real paths.
#pragma once

#include <cstring>
#include <set>
#include <string>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace actuation_plant {

// The processor's current step names these words.
inline bool At(u16 processor, const char* words) {
    const char* step = MDHCORE_CurrentStepGet(processor);
    return step != nullptr && std::strstr(step, words) != nullptr;
}

// A prompt of that message code is posted.
inline bool PromptPosted(u16 code) {
    for (u16 slot = 0; slot < 64; ++slot) {
        u16 c = 0;
        ERR_ParamBlock block{};
        if (WMD_PromptMessageGet(static_cast<u8>(slot), &c, &block) == 0 && ERR_ParamErrorCodeGet(c) == code) return true;
    }
    return false;
}

// A suspended processor told to abort and released runs to idle (false when
// it does not within the ticks); the abort is taken back after.
inline bool AbortedToIdle(u16 processor, u32 ticks = 20000) {
    MDHCORE_FlagSet(processor, MDHFRDEF_TASK_ABORTED, 1);
    MDHCORE_SuspendRelease(processor);
    const bool idle = KRN_RunUntil([processor] { return MDH_Processors[processor].state == MDH_STATE_IDLE; }, ticks);
    MDHCORE_FlagSet(processor, MDHFRDEF_TASK_ABORTED, 0);
    return idle;
}

// Sensors the plant never moves (a sensor that never arrives).
inline std::set<std::string>& Stuck() {
    static std::set<std::string> s;
    return s;
}

inline const char* Name(const IOS_PointHandle* h) {
    const char* n = nullptr;
    return h != nullptr && IOS_PointNameGet(h, &n) == 0 ? n : nullptr;
}

inline bool Reads(const IOS_PointHandle* h) { return IOS_PointRead(const_cast<IOS_PointHandle*>(h)) != 0; }

// One pass over every actuation; `put` forces a digital sensor (and may
// leave alone one the caller's own mechanisms drive).
template <class Put>
void Serve(Put put) {
    for (MDH_Actuation& r : MDHCTP_Actuations) {
        bool configured = r.analog != nullptr, driven = true;
        for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) {
            configured = configured || r.arrive[i] != nullptr || r.leave[i] != nullptr;
            if (r.on[i] != nullptr && !Reads(r.on[i])) driven = false;
            if (r.off[i] != nullptr && Reads(r.off[i])) driven = false;
        }
        if (!configured || !driven) continue;
        for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) {
            put(Name(r.arrive[i]), 1);
            put(Name(r.leave[i]), 0);
        }
        const char* group = nullptr;
        if (r.analog != nullptr && IOS_GroupNameGet(r.analog, &group) == 0 && Stuck().count(group) == 0)
            IOS_SimGroupForce(group, r.direction != 0 ? r.threshold + 1 : (r.threshold > 0 ? r.threshold - 1 : 0));
    }
}

}  // namespace actuation_plant
