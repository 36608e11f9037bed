// Start-up placeholders for subsystems not built yet. Each is weak, so the
// real routine replaces it as soon as its module defines it; remove a line
// here once its module is built.
#include "Platform/Kernel/KRNPORT.h"

#include "Core/NUC/NUC.h"
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Board/URT/URT.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Prd/PRD.h"
#include "Core/MSG/MSG.h"
#include "Core/STG/STG.h"
#include "Core/FWD/FWD.h"
#include "Core/YFS/YFS.h"
#include "Core/PRM/PRM.h"
#include "Board/LCA/LCA.h"
#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/DF1/DF1.h"
#include "Board/IOS/IOS.h"
#include "Core/BOS/BOS.h"
#include "Core/NET/NET.h"
#include "Core/SST/SST.h"
#include <initializer_list>

#include "Core/STA/STA.h"
#include "Core/HLT/HLT.h"
#include "Board/TDPC/TDPC.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Head/EHI/EHI.h"
#include "Head/DTL/DTL.h"
#include "Machine/CRG/CRG.h"
#include "Job/RIF/RIF.h"
#include "Job/WMD/WMD.h"
#include "Job/GIM/GIM.h"
#include "Job/MIC/MIC.h"
#include "Plot/MPC/MPC.h"
#include "Plot/MPC/MPCSEQ.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/DRS/DRS.h"
#include "Machine/SMC/SMC.h"
#include "Media/MDH/MDH.h"
#include "Job/MPI/MPI.h"
#include "Job/MDS/MDS.h"
#include "Board/OWB/OWB.h"
#include "Board/IBM/IBM.h"
#include "Machine/DEB/DEB.h"
#include "Plot/CAM/CAM.h"
#include "Plot/CED/CED.h"
#include "Machine/PUN/PUN.h"
#include "Ctp/CTP.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTP.h"
#include "Plot/MPC/MPCCAR.h"
#include <cstring>

__attribute__((weak)) void GIM_Initialize(void) {}
__attribute__((weak)) void CTP_EngineInitialize(void) {}

// Media-handler devices not built yet run as stand-ins: simulated sequences
// for their action-array commands, 40203 for anything else.
#define STUB_MDH_DEVICE(P, I)                                                                    \
    __attribute__((weak)) void P##_Task(UNSIGNED, VOID*) { MDHCTPUTIL_StandInTask(I); MDHCORE_ProcessorTask(I, nullptr); } \
    __attribute__((weak)) u8 P##_CommandHandler(MSG_Message* m) { return MDHCTPUTIL_StandInCommand(I, m); } \
    __attribute__((weak)) u8 P##_SuspendCheck(void) { return 1; }
STUB_MDH_DEVICE(MDHCTPCASSETTE, 0)
STUB_MDH_DEVICE(MDHCTPPICKER, 1)
STUB_MDH_DEVICE(MDHCTPUNLOADTB, 5)
#undef STUB_MDH_DEVICE
// No geometry correction: pins 1 and 2, both midpoints 0.
__attribute__((weak)) u8 MDH_MediaRemovalWait = 0;
// No punch debris drive: the task has nothing to collect.
__attribute__((weak)) void MDHCTPUNLOADTB_PunchDebrisTask(UNSIGNED, VOID*) {}

// Job side absent: suspends are recorded (ids from 1) for a test to answer.
namespace { GIM_SuspendRecord F_StubSuspend{}; u8 F_StubSuspendId = 0; }
__attribute__((weak)) u16 GIM_MediaSuspendAdd(u8* id, u16 instance, u16 fault, u32 buttons, GIM_SuspendCallback cb) {
    F_StubSuspendId = static_cast<u8>(F_StubSuspendId == 255 ? 1 : F_StubSuspendId + 1);
    F_StubSuspend = GIM_SuspendRecord{F_StubSuspendId, instance, fault, buttons, cb};
    *id = F_StubSuspendId;
    return 0;
}
__attribute__((weak)) u16 GIM_ImageSuspendAdd(u8* id, u8 task, u16 code, u32 buttons, GIM_SuspendCallback cb) {
    F_StubSuspendId = static_cast<u8>(F_StubSuspendId == 255 ? 1 : F_StubSuspendId + 1);
    F_StubSuspend = GIM_SuspendRecord{F_StubSuspendId, 0, code, buttons, cb};
    F_StubSuspend.type = 260;
    F_StubSuspend.image_task = task;
    *id = F_StubSuspendId;
    return 0;
}
__attribute__((weak)) u16 GIM_MediaSuspendRemove(u8 id) {
    if (id != 0 && id == F_StubSuspend.id) F_StubSuspend = GIM_SuspendRecord{};
    return 0;
}
// Job-side media prompts absent: nothing is shown.
__attribute__((weak)) u16 GIM_LoadPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_UnloadPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_MediaPromptsRemove(u16) { return 0; }
__attribute__((weak)) u16 GIM_LoadCarrierPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_UnloadCarrierPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_LoadReceiverPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_LoadDonorPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_LoadHomePromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_LoadAwayPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_LoadCenterPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_DualLoadPromptShow(u16) { return 0; }
__attribute__((weak)) u16 GIM_SuspendLastGet(GIM_SuspendRecord* out) { *out = F_StubSuspend; return F_StubSuspend.id == 0 ? 1 : 0; }
__attribute__((weak)) u16 GIM_ImagingLightSet(u8) { return 0; }
