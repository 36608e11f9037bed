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

__attribute__((weak)) void URT_Initialize(void) {}
__attribute__((weak)) void URT_LateInitialize(void) {}
__attribute__((weak)) void SIF_Initialize(u16, u16) {}
__attribute__((weak)) void SIF_ConfigWordSet(u32) {}
__attribute__((weak)) void SIO_Initialize(void) {}
__attribute__((weak)) void DF1_Initialize(void) {}
__attribute__((weak)) void IOS_ModeSet(u16) {}
__attribute__((weak)) void IOS_Initialize(void) {}
__attribute__((weak)) void BOS_Initialize(u32) {}
__attribute__((weak)) void NET_StartUp(s32) {}
__attribute__((weak)) void SST_Initialize(void) {}
__attribute__((weak)) void STA_Initialize(void) {}
__attribute__((weak)) void HLT_Initialize(void) {}
__attribute__((weak)) void TDPC_Initialize(u16) {}
__attribute__((weak)) u16 HIM_Initialize(void) { return 0; }
__attribute__((weak)) void YEH_Initialize(void) {}
__attribute__((weak)) void EHI_Initialize(void) {}
__attribute__((weak)) void DTL_Initialize(void) {}
__attribute__((weak)) void CRG_Initialize(void) {}
__attribute__((weak)) void RIF_Initialize(u16) {}
__attribute__((weak)) void WMD_Initialize(void) {}
__attribute__((weak)) void GIM_Initialize(void) {}
__attribute__((weak)) void MIC_Initialize(void) {}
__attribute__((weak)) void MPC_Initialize(void) {}
__attribute__((weak)) void DRS_Initialize(void) {}
__attribute__((weak)) void SMC_Initialize(void) {}
__attribute__((weak)) void MDH_Initialize(void) {}
__attribute__((weak)) void MPI_Initialize(void) {}
__attribute__((weak)) void MDS_Initialize(void) {}
__attribute__((weak)) void OWB_Initialize(void) {}
__attribute__((weak)) void IBM_Initialize(void) {}
__attribute__((weak)) void DEB_Initialize(void) {}
__attribute__((weak)) u16 CAM_Initialize(void) { return 0; }
__attribute__((weak)) void CED_Initialize(void) {}
__attribute__((weak)) void PUN_Initialize(void) {}
__attribute__((weak)) void CTP_EngineInitialize(void) {}
namespace { u8 F_StubCrgSim = 0, F_StubDrsSim = 0, F_StubHeadSim = 0, F_StubMdhSim[8] = {}; }
__attribute__((weak)) u16 CRG_SimulationSet(void*, u8 on) { if (on) F_StubCrgSim = 1; return 0; }
__attribute__((weak)) u16 CRG_SimulationGet(void*, u8* on) { *on = F_StubCrgSim; return 0; }
__attribute__((weak)) u16 DRS_SimulationSet(void*, u8 on) { if (on) F_StubDrsSim = 1; return 0; }
__attribute__((weak)) u16 DRS_SimulationGet(u8* on) { *on = F_StubDrsSim; return 0; }
__attribute__((weak)) u16 HIM_HeadSimulationSet(u8 on) { F_StubHeadSim = on != 0; return 0; }
__attribute__((weak)) u16 HIM_HeadSimulationGet(u8* on) { *on = F_StubHeadSim; return 0; }
__attribute__((weak)) u8 MDH_SimulationSet(u16* d, u8 on) { u16 i = d ? *d : 7; if (i > 7) return 255; F_StubMdhSim[i] = on != 0; return 0; }
__attribute__((weak)) u8 MDH_SimulationGet(u16* d, u8* on) { u16 i = d ? *d : 7; if (i > 7) return 255; *on = F_StubMdhSim[i]; return 0; }
__attribute__((weak)) u16 IOS_PointFind(const char*, IOS_PointHandle*, u8) { return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) u16 IOS_GroupFind(const char*, u16*, u8) { return IOS_ERR_GROUP_NOT_FOUND; }
__attribute__((weak)) u16 IOS_GroupFindByPrefix(const char*, u16*, u16) { return IOS_ERR_GROUP_NOT_FOUND; }
__attribute__((weak)) u8 IOS_PointRead(const IOS_PointHandle*) { return 0; }
__attribute__((weak)) void IOS_PointWrite(const IOS_PointHandle*, u8) {}
__attribute__((weak)) u32 IOS_GroupRead(const u16*) { return 0; }
__attribute__((weak)) u16 IOS_GroupScanEnable(const u16*) { return 0; }
__attribute__((weak)) u16 IOS_GroupScanDisable(const u16*) { return 0; }
__attribute__((weak)) u16 IOS_GroupRemoteAddressGet(const u16*, u16*, u16*) { return IOS_ERR_GROUP_LOCAL; }
__attribute__((weak)) u16 IOS_PointFindByPrefix(const char*, IOS_PointHandle*, u16) { return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) u16 IOS_PointNameGet(const IOS_PointHandle*, const char** name) { *name = ""; return 0; }
__attribute__((weak)) u16 IOS_GroupNameGet(const u16*, const char** name) { *name = ""; return 0; }
__attribute__((weak)) u16 IOS_PointReadNow(const IOS_PointHandle*, u8* state) { *state = 0; return 0; }
__attribute__((weak)) u16 IOS_GroupWrite(const u16*, u32) { return 0; }
__attribute__((weak)) u16 IOS_GroupRefresh(u16) { return 0; }
__attribute__((weak)) u16 IOS_GroupValueConvert(const u16*, double*, u32*, const char**) { return IOS_ERR_NO_CONVERSION; }
__attribute__((weak)) u16 IOS_ReadyCheck(void) { return IOS_ERR_NOT_READY; }
__attribute__((weak)) u16 IOS_PointBypassOn(const IOS_PointHandle*) { return IOS_ERR_NO_BYPASS; }
__attribute__((weak)) u16 IOS_PointBypassOff(const IOS_PointHandle*) { return IOS_ERR_NO_BYPASS; }
__attribute__((weak)) u8 IOS_PointBypassGet(const IOS_PointHandle*) { return 0; }
__attribute__((weak)) u16 IOS_GroupBypassOn(const u16*) { return IOS_ERR_NO_BYPASS; }
__attribute__((weak)) u16 IOS_GroupBypassOff(const u16*) { return IOS_ERR_NO_BYPASS; }
__attribute__((weak)) u8 IOS_GroupBypassGet(const u16*) { return 0; }
__attribute__((weak)) u8 IOS_AnyBypassActive(void) { return 0; }
__attribute__((weak)) u16 IOS_BypassClearAll(void) { return 0; }
__attribute__((weak)) u16 IOS_BypassCallbackRegister(IOS_BypassCallback) { return 0; }
__attribute__((weak)) u8 IOS_SafetyPointCheck(u16, u16) { return 0; }
__attribute__((weak)) void IOS_SafetyPointMark(const IOS_PointHandle*) {}
__attribute__((weak)) u16 IOS_PointNotifyAttach(const char*, IOS_PointHandle*, NU_EVENT_GROUP*, u32, u8) { return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) u16 IOS_PointNotifyAttachHandle(IOS_PointHandle*, NU_EVENT_GROUP*, u32) { return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) u16 IOS_PointNotifyDetach(IOS_PointHandle*) { return 0; }
__attribute__((weak)) void IOSUTIL_RemoteInputReceive(u16, u16, const void*, u16) {}
__attribute__((weak)) void IOS_BoardResetNotify(u16) {}
__attribute__((weak)) u16 IOS_SimPointForce(const char*, u8) { return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) u16 IOS_SimGroupForce(const char*, u32) { return IOS_ERR_GROUP_NOT_FOUND; }
__attribute__((weak)) u16 IOS_SimRelease(const char*) { return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) void IOS_SimReleaseAll(void) {}
__attribute__((weak)) u16 IOS_PointValueGet(const char*, u8* state) { *state = 0; return IOS_ERR_POINT_NOT_FOUND; }
__attribute__((weak)) void IOS_ScanTimesGet(u32* last, u32* maximum, u32* average) { *last = *maximum = *average = 0; }
__attribute__((weak)) u16 SST_StatusGroupRegister(const char*, const SST_FlagDef*, SST_StatusGroup** group) { if (group) *group = nullptr; return SST_ERR_NOT_REGISTERED; }
__attribute__((weak)) u16 SST_StatusGroupCallbackSet(SST_StatusGroup* group, SST_GroupCallback) { return group ? 0 : SST_ERR_HANDLE; }
__attribute__((weak)) u16 SST_StatusGet(SST_StatusGroup* group, SST_StatusRecord*) { return group ? 0 : SST_ERR_HANDLE; }
__attribute__((weak)) u16 SST_FlagMonitorEnable(const char*, u8) { return 0; }
__attribute__((weak)) u16 SST_FlagMaskSet(const char*, u8) { return SST_ERR_IO_NOT_FOUND; }
__attribute__((weak)) void SST_ScanStartHold(void) {}
__attribute__((weak)) void SST_ScanStartRelease(void) {}
__attribute__((weak)) void SST_TaskSuspend(void) {}
__attribute__((weak)) u16 SST_BypassChanged(const char*, u8) { return 0; }
__attribute__((weak)) SST_StatusGroup* SST_GroupFirst(void) { return nullptr; }
__attribute__((weak)) SST_StatusGroup* SST_GroupByName(const char*) { return nullptr; }
__attribute__((weak)) u8 SST_StartedGet(void) { return 0; }
__attribute__((weak)) u16 SST_EntryStateGet(const char*, u8*, u8*, u32*) { return SST_ERR_IO_NOT_FOUND; }
__attribute__((weak)) u32 SST_ScanCountGet(void) { return 0; }
__attribute__((weak)) void SST_EvaluateAll(void) {}
__attribute__((weak)) void BOS_StepPeriodGet(u32* period_ms) { *period_ms = 250; }
__attribute__((weak)) u16 BOS_GroupRegister(u16*, const s16*, u16, u16, ...) { return BOS_ERR_NOT_INITIALIZED; }
__attribute__((weak)) u16 BOS_GroupPatternSet(u16, const s16*, u16) { return BOS_ERR_HANDLE; }
__attribute__((weak)) u16 BOS_GroupModeSet(u16, u16) { return BOS_ERR_HANDLE; }
__attribute__((weak)) u16 BOS_GroupModeGet(u16, u16*) { return BOS_ERR_HANDLE; }
__attribute__((weak)) u16 SIF_CommandSend(const SIF_Request*, u8) { return SIF_ERR_FAILED; }
__attribute__((weak)) u16 SIF_RegisterRead(SIF_Request*, u8) { return SIF_ERR_FAILED; }
__attribute__((weak)) void TARNXVERS_VersionsRegister(void) {}
__attribute__((weak)) void TARNXVERS_SatelliteVersionsRegister(void) {}
__attribute__((weak)) u16 TARNX_FpgaImageVersionGet(u16* major, u16* minor) { u32 a; FWD_EntryInfo e; if (FWD_EntryFind(259, &a, &e) != 0) return TARNX_ERR_NO_LCA_IMAGE; *major = e.major; *minor = e.minor; return 0; }
__attribute__((weak)) u16 WMD_PromptCreate(u8* slot) { *slot = 0; return 0; }
__attribute__((weak)) u16 WMD_PromptSetup(u8, u8, u32, u16, const char*, WMD_PromptButtonCallback) { return 0; }
__attribute__((weak)) u16 WMD_PromptPost(u8) { return 0; }
__attribute__((weak)) u16 WMD_PromptRemove(u8* slot) { *slot = 255; return 0; }
__attribute__((weak)) u8 MDS_DrumMediaArgumentsGet(void*) { return 0; }
__attribute__((weak)) u16 MPCCTPGC_SscanSizeMaxGet(u8, u16* size_mm) { *size_mm = 0xFFFF; return 0; }
__attribute__((weak)) void TARNX_CmdRegister(void) {}
__attribute__((weak)) void TARNX_TelnetBridgeInitialize(void) {}
__attribute__((weak)) u8 DRS_DrumIsSpinning(void) { return 0; }
__attribute__((weak)) u8 CRG_CarriageIsMoving(void) { return 0; }
__attribute__((weak)) u16 STA_EventReport(u32, const void*) { return 0; }
__attribute__((weak)) u16 STA_TimerStart(u32) { return 0; }
__attribute__((weak)) u16 HIM_PowerEventNotify(u8) { return 0; }
__attribute__((weak)) u16 HIM_HeadInfoGet(HIM_HeadInfo* info) { *info = HIM_HeadInfo{}; return 0; }
__attribute__((weak)) u8 MDH_MediaLoadingOnDrumCheck(void) { return 0; }
__attribute__((weak)) u8 MDH_MediaIsMoving(void) { return 0; }
__attribute__((weak)) u8 MIC_JobIsActive(void) { return 0; }
__attribute__((weak)) u8 MDH_ReturnTrue(void) { return 1; }
