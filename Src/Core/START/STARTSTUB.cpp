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

__attribute__((weak)) void RIF_Initialize(u16) {}
__attribute__((weak)) void WMD_Initialize(void) {}
__attribute__((weak)) void GIM_Initialize(void) {}
__attribute__((weak)) void MIC_Initialize(void) {}
__attribute__((weak)) void MPI_Initialize(void) {}
__attribute__((weak)) void MDS_Initialize(void) {}
__attribute__((weak)) void CTP_EngineInitialize(void) {}
// Workstation packet buffers until the link's own pool lands: plain 255-byte
// blocks from the system pool; no pool to report on.
__attribute__((weak)) u16 RIF_MsgMAlloc(void** buffer) { *buffer = nullptr; return UTL_BufferAlloc(buffer, RIF_BUFFER_SIZE, NU_NO_SUSPEND); }
__attribute__((weak)) u16 RIF_MsgMFree(void* buffer) { return UTL_BufferFree(buffer); }
__attribute__((weak)) u16 RIF_BufferUsageGet(u16* total, u16* in_use, u16* high_water) { *total = 0; *in_use = 0; *high_water = 0; return 0; }
// No workstation link: nothing is connected, so unsolicited status is
// dropped and its buffer given back, as the link does while disconnected.
__attribute__((weak)) u16 WMD_UnsolicitedStatusSend(u16, void* payload, u16) { if (payload != nullptr) RIF_MsgMFree(payload); return 0; }
__attribute__((weak)) u16 WMD_PromptCreate(u8* slot) { *slot = 0; return 0; }
__attribute__((weak)) u16 WMD_PromptSetup(u8, u8, u32, u16, const char*, WMD_PromptButtonCallback) { return 0; }
__attribute__((weak)) u16 WMD_PromptPost(u8) { return 0; }
__attribute__((weak)) u16 WMD_PromptRemove(u8* slot) { *slot = 255; return 0; }
__attribute__((weak)) u8 MIC_JobIsActive(void) { return 0; }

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

// Media scheduler absent: a pool of eight argument records, each a copy of
// the default arguments (one automatic plate of media 1); a plate is on the
// drum while the engine says it is loading or loaded.
namespace {
MDS_MediaArguments F_StubMdsPool[8];
u8 F_StubMdsUsed[8];
MDS_MediaArguments F_StubMdsDefault() {
    MDS_MediaArguments a{};
    a.MediaType = 1; a.LoadMethod = 1; a.MainScan = 1030; a.SubScan = 800; a.MainScanUm = 1030000; a.SubScanUm = 800000;
    a.Thickness = 300; a.MediaStacks = 1; a.MediaIndex = 1;
    return a;
}
}  // namespace
__attribute__((weak)) u8 MDS_DrumMediaArgumentsGet(void* record) {
    if (MDH_MediaLoadingOnDrumCheck() == 0 && MDH_MediaOnDrumCheck() == 0) return 0;
    const MDS_MediaArguments a = F_StubMdsDefault();
    std::memcpy(record, &a, sizeof a);
    return 1;
}
__attribute__((weak)) u16 MDS_ArgumentsStructRequest(MDS_MediaArguments** out) {
    for (u16 i = 0; i < 8; ++i) if (F_StubMdsUsed[i] == 0) { F_StubMdsUsed[i] = 1; F_StubMdsPool[i] = F_StubMdsDefault(); *out = &F_StubMdsPool[i]; return 0; }
    *out = nullptr;
    return 38701;
}
__attribute__((weak)) u16 MDS_ArgumentsStructRelease(MDS_MediaArguments* r) {
    for (u16 i = 0; i < 8; ++i) if (r == &F_StubMdsPool[i]) { F_StubMdsUsed[i] = 0; return 0; }
    return 38702;
}
__attribute__((weak)) u16 MDS_ArgumentsVerify(MDS_MediaArguments*, u8) { return 0; }
__attribute__((weak)) u16 MDS_DrumMediaInstanceGet(u16* instance) { *instance = 0; return 0; }
// Job side absent: suspends are recorded (ids from 1) for a test to answer.
namespace { GIM_SuspendRecord F_StubSuspend{}; u8 F_StubSuspendId = 0; }
__attribute__((weak)) u16 GIM_MediaSuspendAdd(u8* id, u16 instance, u16 fault, u32 buttons, GIM_SuspendCallback cb) {
    F_StubSuspendId = static_cast<u8>(F_StubSuspendId == 255 ? 1 : F_StubSuspendId + 1);
    F_StubSuspend = GIM_SuspendRecord{F_StubSuspendId, instance, fault, buttons, cb};
    *id = F_StubSuspendId;
    return 0;
}
__attribute__((weak)) u16 GIM_SuspendLastGet(GIM_SuspendRecord* out) { *out = F_StubSuspend; return F_StubSuspend.id == 0 ? 1 : 0; }
__attribute__((weak)) u16 GIM_ImagingLightSet(u8) { return 0; }
// Media descriptors absent: media 1 is "Default" (type 1, an aluminium plate); no other index exists.
__attribute__((weak)) u16 MPI_MediaDescriptorGet(u32 index, MPI_MediaDescriptor* d, void* context, MPI_Completion done) {
    if (index != 1) return 38901;
    *d = MPI_MediaDescriptor{};
    d->media_index = 1; d->media_id = 1; std::strcpy(d->name, "Default"); d->type = 1; d->density = 2700;
    if (done != nullptr) done(0, context);
    return 0;
}
__attribute__((weak)) u16 MPI_MediaSelect(u32 index) { return index == 1 ? 0 : 38901; }
// The one head images every media it is asked about.
__attribute__((weak)) u16 MPI_MediaHeadSupportQuery(u32, u32, u32, u32, u8, u32, u8 head_id, u8* supported) {
    u8 id = 0;
    const u16 status = CTP_HeadIdGet(&id);
    if (supported != nullptr) *supported = status == 0 && id == head_id ? 1 : 0;
    return status;
}
__attribute__((weak)) void MIC_ImageParamDefaultsSet(void*) {}
namespace { WMD_StatusChangeCallback F_StubWmdCallback = nullptr; }
__attribute__((weak)) u16 WMD_StatusChangeCallbackRegister(WMD_StatusChangeCallback r) { F_StubWmdCallback = r; return 0; }
__attribute__((weak)) WMD_StatusChangeCallback WMD_StatusChangeCallbackGet(void) { return F_StubWmdCallback; }
__attribute__((weak)) u16 WMD_PromptButtonAdd(u8, u8, const char*, u32) { return 0; }
