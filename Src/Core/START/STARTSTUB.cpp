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

__attribute__((weak)) void NUC_Initialize(void*) {}
__attribute__((weak)) void NUC_LateInitialize(void) {}
__attribute__((weak)) void PPC_EarlyInitialize(void) {}
__attribute__((weak)) void PPC_Initialize(void) {}
__attribute__((weak)) void PPC_HeartbeatStart(u32) {}
__attribute__((weak)) void PPC_ConsolePuts(const char* text) { KRN_ConsolePuts(text); }
__attribute__((weak)) void TARNX_EarlyInitialize(void) {}
__attribute__((weak)) void TARNX_Initialize(void) {}
__attribute__((weak)) void TARNXMBOX_Initialize(void) {}
__attribute__((weak)) void ERR_Initialize(void) {}
__attribute__((weak)) void UTL_Initialize(void) {}
__attribute__((weak)) void UTL_LogInitialize(const char*) {}
__attribute__((weak)) void URT_Initialize(void) {}
__attribute__((weak)) void URT_LateInitialize(void) {}
__attribute__((weak)) void MON_Initialize(const char*, const char*) {}
__attribute__((weak)) void MON_OutputPacingEnable(u8) {}
__attribute__((weak)) void MOP_Initialize(void) {}
__attribute__((weak)) void MOP_LateInitialize(void) {}
__attribute__((weak)) void PRD_Initialize(void) {}
__attribute__((weak)) void PRD_Start(void) {}
__attribute__((weak)) u16 PRD_FirmwareVersionSet(const PRD_FirmwareVersion*) { return 0; }
__attribute__((weak)) void MSG_Initialize(void) {}
__attribute__((weak)) void STG_Initialize(u32) {}
__attribute__((weak)) void STG_Configure(u16, const STG_IndexConfig*) {}
__attribute__((weak)) void FWD_Initialize(void) {}
__attribute__((weak)) void YFS_Initialize(void) {}
__attribute__((weak)) void PRM_Initialize(void) {}
__attribute__((weak)) void LCA_Initialize(void) {}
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
__attribute__((weak)) void VBS_Initialize(void) {}
__attribute__((weak)) u16 PRD_SubsystemInfoRegister(const PRD_SubsystemInfo*) { return 0; }
