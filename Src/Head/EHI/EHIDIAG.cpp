// Head diagnostic command helpers shared by the command records and tests.
#include "Head/EHI/EHI.h"

void EHI_ScorrInitSeries(s32 start, s32 slope, u32 count, s16* out) {
    s32 value = start;
    for (u32 i = 0; i < count; ++i) {
        if (i > 0) {
            const s32 next = value + slope;
            // The table saturates at the ends of what the head holds and walks back.
            if (next < -3276) {
                value = -3276;
                slope = -slope;
            } else if (next >= 3277) {
                value = 3276;
                slope = -slope;
            } else {
                value = next;
            }
        }
        out[i] = static_cast<s16>(value);
    }
}

u16 EHI_ArgumentRangeCheck(s32 value, s32 low, s32 high) {
    return value < low || value > high ? EHI_ERR_PARAMETER : 0;
}
