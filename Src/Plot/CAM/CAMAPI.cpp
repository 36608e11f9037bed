// Requests to the camera task and the direct calls.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Plot/CAM/CAMPRIV.h"

namespace {

// Another task waits for room; the camera task itself (a client's callback
// it calls may disable the camera, a field it drops is freed) never waits
// in the queue only it empties: its request is held beside a full queue.
u16 F_Send(MSG_CmdCode code, u16 count, MSG_Word value0 = 0u, MSG_Word value1 = 0u) {
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status != 0) return status;
    switch (count) {
        case 0: status = MSG_CmdSetup(msg, code, 0, 0, 0); break;
        case 1: status = MSG_CmdSetup(msg, code, 0, 0, 1, MSG_PARAM_POINTER, value0); break;
        default:
            status = MSG_CmdSetup(msg, code, 0, 0, 2, MSG_PARAM_INTEGER, value0, MSG_PARAM_POINTER, value1);
            break;
    }
    if (status == 0)
        status = NU_Current_Task_Pointer() == &CAM_Task ? MSG_SendNoWaitOrHold(msg, &CAM_Queue, &CAM_Held)
                                                         : MSG_Send(msg, &CAM_Queue);
    if (status != 0) MSG_Release(msg);
    return status;
}

}  // namespace

u16 CAMapi_Disable(void) { return F_Send(CAM_CMD_DISABLE, 0); }
u16 CAMapi_Activate(CAM_Callback callback) {
    return F_Send(CAM_CMD_ACTIVATE, 1, reinterpret_cast<void*>(callback));
}
u16 CAMapi_FieldGet(u32 options) { return F_Send(CAM_CMD_FIELD_GET, 1, options); }
u16 CAMapi_BufferFree(CAM_FieldRecord* record) { return F_Send(CAM_CMD_BUFF_FREE, 1, record); }

u16 CAMapi_StrobeSet(u16 count, const u32* positions) {
    if (count == 0 || count > CAM_STROBES_MAX) return CAM_ERR_INTERNAL;
    MSG_StringBuffer* buffer = nullptr;
    MSG_RequestString(&buffer);
    std::memset(buffer->text, 0, 4);
    std::memcpy(buffer->text + 4, positions, sizeof(u32) * count);
    return F_Send(CAM_CMD_STROBE_SET, 2, static_cast<u32>(count), buffer);
}

u16 CAMapi_LedIntensitySet(u32 intensity) {
    if (intensity > 15) intensity = 15;
    u32 word = intensity | (intensity << 4);
    for (u16 b = 1; b < CAM_S.led_boards; ++b) word <<= 8;
    CAM_S.led_intensity = word;
    return CAMHW_LedIntensityWrite();
}

u16 CAMapi_StrobeDurationSet(u32 microseconds) {
    CAMHW_Write32(&CAM_Regs.strobe_duration, microseconds == 0 ? 0 : microseconds * 100 - 1);
    return 0;
}

u32 CAMapi_StrobeDurationGet(void) { return (CAM_Regs.strobe_duration + 1) / 100; }

void CAM_SimulationSet(u8 on) { CAM_S.simulation = on != 0 ? 1 : 0; }
u8 CAM_SimulationGet(void) { return CAM_S.simulation; }
void CAM_BenchModeSet(u8 on) { CAM_S.bench_mode = on != 0 ? 1 : 0; }
u8 CAM_BenchModeGet(void) { return CAM_S.bench_mode; }
void CAM_SimEdgeSet(u16 pixels) { CAM_S.sim_edge = pixels; }
u16 CAM_SimEdgeGet(void) { return CAM_S.sim_edge; }
