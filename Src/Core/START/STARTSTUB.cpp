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

__attribute__((weak)) void RIF_Initialize(u16) {}
__attribute__((weak)) void WMD_Initialize(void) {}
__attribute__((weak)) void GIM_Initialize(void) {}
__attribute__((weak)) void MIC_Initialize(void) {}
__attribute__((weak)) void SMC_Initialize(void) {}
__attribute__((weak)) void MDH_Initialize(void) {}
__attribute__((weak)) void MPI_Initialize(void) {}
__attribute__((weak)) void MDS_Initialize(void) {}
__attribute__((weak)) void PUN_Initialize(void) {}
__attribute__((weak)) void CTP_EngineInitialize(void) {}
namespace { u8 F_StubMdhSim[8] = {}; }
__attribute__((weak)) u8 MDH_SimulationSet(u16* d, u8 on) { u16 i = d ? *d : 7; if (i > 7) return 255; F_StubMdhSim[i] = on != 0; return 0; }
__attribute__((weak)) u8 MDH_SimulationGet(u16* d, u8* on) { u16 i = d ? *d : 7; if (i > 7) return 255; *on = F_StubMdhSim[i]; return 0; }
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
__attribute__((weak)) u8 MDS_DrumMediaArgumentsGet(void*) { return 0; }
__attribute__((weak)) void GIM_ImagingLightSet(u8) {}
__attribute__((weak)) u16 WMD_StatusChangeCallbackRegister(WMD_StatusChangeCallback) { return 0; }
__attribute__((weak)) u8 MDH_MediaLoadingOnDrumCheck(void) { return 0; }
__attribute__((weak)) u8 MDH_MediaIsMoving(void) { return 0; }
__attribute__((weak)) u8 MIC_JobIsActive(void) { return 0; }
__attribute__((weak)) u8 MDH_ReturnTrue(void) { return 1; }
// No head manager yet: a head-state callback is kept nowhere and never called.
__attribute__((weak)) u16 HIM_HeadStateCallbackRegister(HIM_HeadStateCallback, u8) { return 0; }
__attribute__((weak)) u16 SIF_SerialRegisterWrite(const SIF_SerialRequest*, u8) { return SIF_ERR_FAILED; }
__attribute__((weak)) u16 SIF_SerialRegisterRead(SIF_SerialRequest*) { return SIF_ERR_FAILED; }
__attribute__((weak)) u16 WMD_PromptButtonAdd(u8, u8, const char*, u32) { return 0; }
// Plot actions not built yet: a branch test answers "no" ; any other action finishes at once and posts its event.
#define MPC_STUB_POST(name) __attribute__((weak)) u16 name(MSG_Message*, u32 a) { if (a != 0) MPCCORE_EventPost(a, 0); return 0; }
#define MPC_STUB_NO(name) __attribute__((weak)) u16 name(MSG_Message*, u32) { return MPC_FAILS; }
MPC_STUB_POST(MPCCAR_MshiftAdjustSet)
MPC_STUB_POST(MPCCAR_RetraceCountGet)
MPC_STUB_POST(MPCCTPCAR_EdgePositionGet)
MPC_STUB_POST(MPCCTPCAR_EdgeSearchRangeUpdate)
MPC_STUB_POST(MPCCTPCAR_MediaAwayEdgeCheck)
MPC_STUB_POST(MPCCTPCAR_MoveToOffset)
MPC_STUB_POST(MPCCTPCAR_StatusLightCheck)
// No portrait registration without the geometry module: every plate is landscape.
__attribute__((weak)) u16 MPCCTPGC_IsNotPortrait(MSG_Message*, u32) { return 0; }
MPC_STUB_NO(MPCCTPGC_IsPortrait)
MPC_STUB_POST(MPCCTPGC_MscanSizeAdjust)
MPC_STUB_POST(MPCCTPGC_NvsParameterSet)
MPC_STUB_POST(MPCCTPGC_RegistrationCheck)
MPC_STUB_POST(MPCCTPHEAD_MscanSizeAdjust)
MPC_STUB_POST(MPCGC_MshiftUpdate)
__attribute__((weak)) u16 MPCGC_RegistrationSet(MSG_Message* m, u32 a) { return MPCCTPGC_RegistrationSet(m, a); }
MPC_STUB_POST(MPCGC_SscanDataSet)
__attribute__((weak)) u16 MPCGC_StartscanDelayUpdate(MSG_Message* m, u32 a) { return MPCCTPGC_StartscanDelayUpdate(m, a); }
MPC_STUB_POST(MPCHEAD_DataCRCReset)
MPC_STUB_POST(MPCHEAD_DebrisRemovalStart)
MPC_STUB_POST(MPCHEAD_DebrisRemovalStop)
MPC_STUB_POST(MPCHEAD_DefaultParametersSet)
MPC_STUB_POST(MPCHEAD_EdgeDetectDisable)
MPC_STUB_POST(MPCHEAD_FocusLearnAdjust)
MPC_STUB_POST(MPCHEAD_FocusLearnCountSet)
MPC_STUB_POST(MPCHEAD_FocusOffsetSet)
MPC_STUB_POST(MPCHEAD_FocusReuse)
MPC_STUB_POST(MPCHEAD_ImageStartSet)
MPC_STUB_NO(MPCHEAD_IsDebrisRemoval)
MPC_STUB_NO(MPCHEAD_IsEdgeDetectRequired)
MPC_STUB_NO(MPCHEAD_IsEdgeStateValid)
// One focus learn, as the head parameters default to.
__attribute__((weak)) u16 MPCHEAD_IsFocusLearn1(MSG_Message*, u32) { return 0; }
MPC_STUB_NO(MPCHEAD_IsFocusLearn2)
MPC_STUB_NO(MPCHEAD_IsFocusRequired)
MPC_STUB_NO(MPCHEAD_IsStrokeBalance)
MPC_STUB_NO(MPCHEAD_IsWriteLaserEnabled)
MPC_STUB_POST(MPCHEAD_PlotAbort)
MPC_STUB_POST(MPCHEAD_ShutterOpen)
MPC_STUB_POST(MPCHEAD_StrokeBalanceForce)
MPC_STUB_POST(MPCHEAD_StrokeOffsetSet)
MPC_STUB_POST(MPCHEAD_StrokeShiftSet)
MPC_STUB_POST(MPCHEAD_WriteLaserCalibrate)
MPC_STUB_POST(MPCIMAGE_DimensionDataSet)
MPC_STUB_POST(MPCIMAGE_ParametersSet)
MPC_STUB_POST(MPCMEDIA_ParametersSet)
MPC_STUB_POST(MPCTDP_DataTransferAdjust)
MPC_STUB_POST(MPCTDP_ParametersSet)
// No media handler: no trailing-edge clamp position to offer.
__attribute__((weak)) u16 MDH_TECDrumPositionGet(MDS_MediaArguments*, u32*) { return 1; }
