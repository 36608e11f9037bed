// Start-up of the camera edge detection.
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/YFS/YFS.h"
#include "Plot/CED/CEDPRIV.h"
#include "Prd/PRD.h"

namespace {

// Brings the edge detection up once: it makes its name and errors known, creates the request queue
// and the task, registers the service commands and the holder check, then sets the working data to
// its starting values.
NU_TASK F_Task;

constexpr ERR_ErrorClass R = ERR_CLASS_RECOVERABLE;
const ERR_ErrorListEntry F_Errors[] = {
    {47201, "No results buffers left in pool", R},
    {47202, "Event not allowed in the current subsystem state", R},
    {47203, "Internal firmware error", R},
    {47204, "Camera strobe field was not expected", R},
    {47205, "Horizontal edge not found during calibration", R},
    {47206, "Requested edge detect point is not on plate (mainscan) (check calibration)", R},
    {47207, "Camera has not been calibrated for this media thickness", R},
    {47208, "Vertical edge not found", R},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"CED", CED_SUBSYSTEM_ID, "13-Apr-2006 Camera Edge Detect Subsystem", 1, 1, 0};

// Kernel calls made here have no caller to report to, so a failure goes to the fatal handler.
void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

}  // namespace

void CED_Initialize(void) {
    PRD_SubsystemInfoRegister(&F_Info);
    ERR_ErrorListAdd(CED_SUBSYSTEM_ID, "CED", F_Errors);
    CEDDATA_TableRegister();
    // The queue has to exist before the task below, which is created ready to run and takes its
    // requests from it.
    F_Kernel(MSG_QueueCreate("CEDQUEUE", 100, &CED_Queue));
    void* stack = nullptr;
    UTL_BufferFalloc(&stack, 4096, NU_NO_SUSPEND, 0);
    F_Kernel(NU_Create_Task(&F_Task, "CEDTASK ", CEDCORE_Task, 0, nullptr, stack, 4096, 100, 0, NU_PREEMPT,
                            NU_START));
    CEDMOP_Register();
    CEDGCMOP_Register();
    PRD_HolderRegister(CEDCORE_HolderCheck);
    CEDALG_Init();
    CEDEDGE_Reset();
    YFS_DirMake("/camera", 0, nullptr, nullptr);
    u16 counts = 0;
    PRD_TachCountsPerRevGet(&counts);
    // Four ticks per encoder count. With no count known, 5000 is assumed, giving 20000 ticks per
    // revolution.
    CED_D.tach_total = 4u * (counts != 0 ? counts : 5000u);
    PRD_DrumDiameterGet(&CED_D.drum_diameter);
    CED_D.calib_crg_um = 100000;
    CED_Control.edge_um[0] = CED_Control.edge_um[1] = -1;
}
