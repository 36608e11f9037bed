// Start-up of the camera: registry, errors, task, strobes, commands, hardware.
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Plot/CAM/CAMPRIV.h"
#include "Prd/PRD.h"

// Brings the camera up in one pass: identity and error texts are registered, the shared CAM_S
// state is reset, and the queue and task are created before strobes, commands and hardware are set
// up. The order matters, because later steps read the defaults placed in CAM_S.
NU_TASK CAM_Task;

namespace {

constexpr ERR_ErrorClass R = ERR_CLASS_RECOVERABLE;
// The entry with the null text ends the list, so new errors go above it.
const ERR_ErrorListEntry F_Errors[] = {
    {47101, "No results buffers left in pool", R},
    {47102, "Event not allowed in the current subsystem state", R},
    {47103, "Event not allowed in the current subsystem state", R},
    {47104, "Camera strobe field was not expected", R},
    {47105, "Strobe collision", R},
    {47106, "Strobe split", R},
    {47107, "Drum failed to reach strobe position", R},
    {47108, "Timed out waiting for strobe field from camera", R},
    {47109, "Field capture is pending", R},
    {47110, "Field was not captured", R},
    {47111, "No space to save file to firmware FTP folder", R},
    {47112, "Video signal from edge detect camera not detected", R},
    {47113, "LED driver board(s) not detected", R},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"CAM", CAM_SUBSYSTEM_ID, "17-Apr-2006 CAM Subsystem", 1, 2, 0};

void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

}  // namespace

u16 CAM_Initialize(void) {
    PRD_SubsystemInfoRegister(&F_Info);
    ERR_ErrorListAdd(CAM_SUBSYSTEM_ID, "CAM", F_Errors);
    CAM_S = CAM_State{};
    CAM_S.cursor = -1;
    CAM_S.simulation = 1;
    CAM_S.sim_edge = 360;
    // Four bits per LED: 0x4400 gives 4 to both LEDs of board 2 and 0 to those of board 1.
    CAM_S.led_intensity = 0x4400;
    u16 type = 0;
    (void)TARNX_HardwareIdGet(&type, nullptr);
    CAM_S.hw_type = type;
    CAM_Held = {};
    F_Kernel(MSG_QueueCreate("CAMQUEUE", 50, &CAM_Queue));
    void* stack = nullptr;
    UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0);
    // NU_START lets the task run at once, so the queue, CAM_S and CAM_Held must be ready by now.
    // The stack size must match the buffer taken above.
    F_Kernel(NU_Create_Task(&CAM_Task, "CAMTASK ", CAMCORE_Task, 0, nullptr, stack, 2048, 100, 0, NU_PREEMPT,
                            NU_START));
    CAM_S.buffer_busy = 0;
    CAMSTROBE_Init();
    CAMMOP_Register();
    CAMHW_Init();
    CAMCAMERA_ListClear();
    return 0;
}
