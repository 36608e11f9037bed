// Parameter change callback of the product's flyoff latch and drum speed
// safety copies.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

u16 PRDCTPUTIL_NvsCallBackFn(u16 key, const void* value, u16, u16, u16, u32) {
    if (key == PRD_KEY_FLYOFF) {
        PRD_FlyoffLatched = *static_cast<const u8*>(value);
    } else if (key == PRD_KEY_DRUM_SAFETY) {
        std::memcpy(&PRD_DrumSpeedSafety, value, sizeof PRD_DrumSpeedSafety);
    } else {
        ERR_FatalError(PRD_ERR_NVS_KEY, ERR_RESTART_FIRMWARE, "PRDCTPUTIL_NvsCallBackFn", "PRDCTPutil", __LINE__);
    }
    return 0;
}
