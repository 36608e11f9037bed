// Services the head, plot and media subsystems use of their neighbours, as
// their owners declare them: the build fails when one is missing.
#include <gtest/gtest.h>

#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TDPC/TDPC.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Ctp/CTP.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DEB/DEB.h"
#include "Machine/DRS/DRS.h"
#include "Machine/SMC/SMC.h"
#include "Prd/PRD.h"

// The size of an address is greater than zero, so the condition itself holds; what does the
// checking is that the name has to be declared for the line to compile. It works for functions and
// objects alike. sizeof doesn't evaluate its operand, so a declaration is enough and nothing is
// called. An overloaded name has no single address to take and needs TARN_CALL instead.
#define TARN_SERVICE(name) static_assert(sizeof(&name) > 0, #name)
// Overloaded or templated services: a call with the arguments the users pass.
#define TARN_CALL(expression) static_assert(sizeof(decltype(expression)) > 0, #expression)
// sizeof needs a complete type, so a mere forward declaration in the owner's header fails here.
// That suits types whose users create them or reach into their members.
#define TARN_TYPE(name) static_assert(sizeof(name) > 0, #name)

// This first block is kept in plain character order, which puts LCAIRQ_ before LCA_ and TARNXDIAG_
// before TARNX_. Add new names in their place to make duplicates easy to spot.
TARN_SERVICE(CRG_SimulationGet);
TARN_SERVICE(CTP_HeadIdGet);
TARN_SERVICE(CTP_HeadResolutionDefaultGet);
TARN_SERVICE(CTP_HeadTypeGet);
TARN_SERVICE(CTP_MediaMaxSizeGet);
TARN_SERVICE(CTP_MediaMinSizeGet);
TARN_SERVICE(CTP_PlatesPerLoadGet);
TARN_SERVICE(CTP_WriteLaserTimeoutGet);
TARN_SERVICE(DRS_SimulationGet);
TARN_SERVICE(ERR_DescriptionGet);
TARN_SERVICE(ERR_ErrorListAdd);
TARN_SERVICE(ERR_ErrorMonitorPrint);
TARN_SERVICE(ERR_FatalError);
TARN_SERVICE(ERR_FirmwareErrorReport);
// The casts give each argument the exact type that overload resolution or template deduction sees.
// A bare nullptr has a type of its own and carries no pointee type, so it could pick another
// overload or fail to deduce one. The call sits inside decltype and is not executed, so its values
// have no effect.
TARN_CALL(ERR_ParamErrorCreate(u16(44300), u16(1), static_cast<const char*>(nullptr)));
TARN_SERVICE(LCAIRQ_CallbackRegister);
TARN_SERVICE(LCAIRQ_EnableMaskSet);
TARN_SERVICE(LCAIRQ_StatusAcknowledge);
TARN_SERVICE(LCA_AuxRegistersGet);
TARN_SERVICE(LCA_DpcControlRegisterGet);
TARN_SERVICE(LCA_HeadTestDataSet);
TARN_SERVICE(LCA_MainscanSet);
TARN_SERVICE(LCA_OvwrPatternInfoGet);
TARN_SERVICE(LCA_PlotClockNotReady);
TARN_SERVICE(LCA_PlotClockRegistersGet);
TARN_SERVICE(LCA_RegRead16);
TARN_SERVICE(LCA_RegRead32);
TARN_SERVICE(LCA_RegWrite16);
TARN_SERVICE(LCA_RegWrite32);
TARN_SERVICE(LCA_SclkDivisorForce);
TARN_SERVICE(LCA_SclkDivisorGet);
TARN_SERVICE(LCA_ShutterSet);
TARN_SERVICE(LCA_StartscanDelaySet);
TARN_SERVICE(LCA_SubpixelDivisorSet);
TARN_SERVICE(LCA_VersionGet);
TARN_SERVICE(MON_CallbackSet);
TARN_SERVICE(MON_CmdBegin);
// Besides the call, this requires that a MON_CmdContext can be made from 0. If the context became
// a type without such a conversion, this line would stop compiling even with MON_CmdEnd unchanged.
TARN_CALL(MON_CmdEnd(MON_CmdContext(0), u16(0)));
TARN_SERVICE(MON_CmdErrorPrint);
TARN_SERVICE(MON_CmdPrintf);
TARN_SERVICE(MON_ConsoleRxEnable);
TARN_SERVICE(MON_InputHookSet);
TARN_SERVICE(MON_Printf);
TARN_SERVICE(MON_StringPrint);
TARN_SERVICE(MON_YesNoAsk);
TARN_SERVICE(MOP_ArgCount);
// The check passes if any declaration accepts these arguments, implicit conversions included. It
// catches a removed overload or an incompatible parameter, but not one that was merely widened,
// such as an index going from u16 to u32.
TARN_CALL(MOP_ArgIntegerGet("name", static_cast<u32*>(nullptr)));
TARN_CALL(MOP_ArgIntegerGetNth("name", static_cast<u32*>(nullptr), u16(0)));
TARN_SERVICE(MOP_ArgPresent);
TARN_SERVICE(MOP_ArgStringGet);
TARN_SERVICE(MOP_CmdTableRegister);
TARN_SERVICE(MSG_CmdCodeGet);
TARN_SERVICE(MSG_CmdCodeSet);
TARN_CALL(MSG_CmdParamGet(static_cast<const MSG_Message*>(nullptr), u16(0), static_cast<u32*>(nullptr)));
// The commas are inside the call's own parentheses, so the preprocessor sees one macro argument.
// An expression with a comma outside parentheses, as in a template argument list, would be split
// and has to be wrapped in parentheses of its own.
TARN_CALL(MSG_CmdSend(static_cast<NU_QUEUE*>(nullptr), MSG_CmdCode(1), MSG_Word(0), 0u, u16(0)));
TARN_CALL(MSG_CmdSendNoWait(static_cast<NU_QUEUE*>(nullptr), MSG_CmdCode(1), MSG_Word(0), 0u, u16(0)));
// Takes the same command arguments as the two send calls above, but fills a message the caller
// supplies instead of naming a queue. A change to the shared arguments therefore has to be made in
// all three lines.
TARN_CALL(MSG_CmdSetup(static_cast<MSG_Message*>(nullptr), MSG_CmdCode(1), MSG_Word(0), 0u, u16(0)));
// The source pointer is const void, so this also holds the owner to accepting read-only data of
// any type.
TARN_CALL(MSG_DataSetup(static_cast<MSG_Message*>(nullptr), static_cast<const void*>(nullptr), u16(0)));
TARN_SERVICE(MSG_ErrorMessageToError);
TARN_CALL(MSG_ErrorSetup(static_cast<MSG_Message*>(nullptr), u16(40203), u16(0)));
TARN_TYPE(MSG_Message);
TARN_SERVICE(MSG_QueueCreate);
// The first argument is a pointer to a message pointer: the caller gets back the address of a
// message and does not pass in storage for one.
TARN_CALL(MSG_Receive(static_cast<MSG_Message**>(nullptr), static_cast<NU_QUEUE*>(nullptr), u16(0), s32(0)));
TARN_SERVICE(MSG_Release);
TARN_SERVICE(MSG_ReleaseString);
TARN_SERVICE(MSG_Request);
TARN_SERVICE(MSG_RequestString);
TARN_SERVICE(MSG_Send);
TARN_SERVICE(MSG_SendNoWait);
TARN_SERVICE(NUC_StatusFatal);
TARN_SERVICE(PPC_ElapsedTime);
TARN_SERVICE(PPC_MicrosecondsGet);
TARN_SERVICE(PRD_AbortCodeGet);
TARN_SERVICE(PRD_AbortRegister);
TARN_SERVICE(PRD_ClampShadowsGet);
TARN_SERVICE(PRD_DrumDiameterGet);
TARN_SERVICE(PRD_EdgeMarginsGet);
TARN_SERVICE(PRD_MediaStateGet);
TARN_SERVICE(PRD_NullHook);
TARN_SERVICE(PRD_OptionGet);
TARN_SERVICE(PRD_PlateMinSizeGet);
TARN_SERVICE(PRD_PlotAuxFlagGet);
TARN_SERVICE(PRD_PlotClampDirectionGet);
TARN_SERVICE(PRD_SubsystemInfoRegister);
TARN_SERVICE(PRD_TachCountsPerRevGet);
TARN_SERVICE(PRD_TemperatureGet);
TARN_SERVICE(PRD_VersionEntryAdd);
TARN_SERVICE(PRD_VersionTargetSet);
TARN_SERVICE(PRM_KeyElementWrite);
TARN_SERVICE(PRM_KeyElementWriteNoCheck);
TARN_SERVICE(PRM_KeyElementWriteSilent);
TARN_SERVICE(PRM_KeyRead);
TARN_SERVICE(PRM_KeyReadAll);
TARN_SERVICE(PRM_KeyWrite);
TARN_SERVICE(PRM_KeyWriteNoCheck);
TARN_SERVICE(PRM_KeyWriteSilent);
// Checked as a type as well as through PRM_ParamDefGet below, because a function can be declared
// with a pointer to a type that is still incomplete.
TARN_TYPE(PRM_ParamDef);
TARN_SERVICE(PRM_ParamDefGet);
TARN_SERVICE(PRM_RegisterTable);
TARN_SERVICE(PRM_UnregisterTable);
TARN_SERVICE(STA_EventReport);
TARN_SERVICE(STA_StatisticsRegister);
TARN_SERVICE(STA_TimerCancel);
TARN_SERVICE(STA_TimerStart);
TARN_SERVICE(STA_TimerStop);
TARN_SERVICE(TARNXDIAG_ConsoleGetChar);
TARN_SERVICE(TARNXDIAG_ConsolePutChar);
TARN_SERVICE(TARNXDIAG_ConsoleRxCallbackSet);
TARN_SERVICE(TARNXDIAG_ConsoleRxCount);
TARN_SERVICE(TARNXDIAG_ConsoleWrite);
TARN_SERVICE(TARNX_EmptyHook);
TARN_SERVICE(TARNX_HardwareIdGet);
TARN_SERVICE(TARNX_HeadProgramLineSet);
TARN_SERVICE(TARNX_HeadResetLineSet);
TARN_SERVICE(TARNX_I2cWrite);
TARN_SERVICE(TARNX_InterruptEnable);
TARN_SERVICE(URT_Break);
TARN_SERVICE(URT_CallbackRegister);
TARN_SERVICE(URT_Close);
TARN_SERVICE(URT_Control);
TARN_SERVICE(URT_GetChar);
TARN_SERVICE(URT_Open);
TARN_SERVICE(URT_PutChar);
TARN_SERVICE(URT_RxCount);
TARN_SERVICE(URT_RxFlush);
TARN_SERVICE(URT_TxFlush);
TARN_SERVICE(URT_Write);
TARN_SERVICE(UTL_BufferAlloc);
TARN_SERVICE(UTL_BufferFalloc);
TARN_SERVICE(UTL_BufferFree);
TARN_SERVICE(UTL_Sprintf);
TARN_SERVICE(VBS_MessageCheck);
TARN_SERVICE(VBS_Printf);
TARN_SERVICE(YFS_DirMake);
TARN_SERVICE(YFS_FileClose);
TARN_SERVICE(YFS_FileDelete);
TARN_SERVICE(YFS_FileHandleSize);
TARN_SERVICE(YFS_FileOpen);
TARN_SERVICE(YFS_FileRead);
TARN_SERVICE(YFS_FileSeek);
TARN_SERVICE(YFS_FileSizeGet);
TARN_SERVICE(YFS_NameCompare);
TARN_SERVICE(YFS_SpaceInfoGet);

// This second block is only loosely grouped by prefix and its last third mixes owners, so search
// the whole list before adding a name. A repeated line does no harm, since a static_assert may
// appear any number of times.
TARN_SERVICE(CRG_AccelGet);
TARN_SERVICE(CRG_CarriageInit);
TARN_SERVICE(CRG_CarriageMoveTo);
TARN_SERVICE(CRG_CarriagePlot);
TARN_SERVICE(CRG_CarriagePositionGet);
TARN_SERVICE(CRG_CarriageStop);
TARN_SERVICE(CRG_CountsToMicrons);
TARN_SERVICE(CRG_EdgeCaptureEnable);
TARN_SERVICE(CRG_EdgePositionGet);
TARN_SERVICE(CRG_EdgeSpeedGet);
TARN_SERVICE(CRG_LostPositionCheck);
TARN_SERVICE(CRG_MaxSpeedGet);
TARN_SERVICE(CRG_MaxTravelGet);
TARN_SERVICE(CRG_PlotFlagGet);
TARN_SERVICE(CRG_PlotRotationUpdate);
TARN_SERVICE(CRG_PlotSetup);
TARN_SERVICE(CRG_RetraceCountGet);
TARN_SERVICE(CTP_HeadPowerSet);
TARN_SERVICE(CTP_PlotCompleteReminderGet);
TARN_SERVICE(CTP_StatusLights_Control);
TARN_SERVICE(DEB_PixelCountingAreaSet);
TARN_SERVICE(DRS_CallbackRegister);
TARN_SERVICE(DRS_CallbackUnregister);
TARN_SERVICE(DRS_DrumDiameterGet);
TARN_SERVICE(DRS_DrumMoveWaitStable);
TARN_SERVICE(DRS_DrumPositionGet);
TARN_SERVICE(DRS_DrumSpin);
TARN_SERVICE(DRS_DrumStop);
TARN_SERVICE(DRS_DrumStopAt);
TARN_SERVICE(DRS_DrumStopAtWaitStable);
TARN_SERVICE(DRS_TargetVelocityGet);
TARN_SERVICE(DRS_TicksPerRevGet);
TARN_SERVICE(PRD_DebrisOptionSet);
TARN_SERVICE(PRD_DebrisStateGet);
TARN_SERVICE(PRD_DebrisOptionStop);
TARN_SERVICE(PRD_CarriagePositionGet);
TARN_SERVICE(TARNX_FiberLinkStatus);
TARN_SERVICE(MOP_AliasHandler);
TARN_SERVICE(PRD_PowerSuppliesStateGet);
TARN_SERVICE(PRD_TachSimulatorIsOn);
TARN_SERVICE(SMC_MotorIsBusy);
TARN_SERVICE(SMC_MotorStatusGet);
TARN_SERVICE(SST_FlagMonitorEnable);
TARN_SERVICE(TARNXTELNET_HeadDownloadProgress);
TARN_SERVICE(TARNXTELNET_HeadDownloadStart);
TARN_SERVICE(TARNXTELNET_HeadInfoSet);
TARN_SERVICE(TARNXTELNET_HeadLineHookSet);
TARN_SERVICE(TARNXTELNET_HeadOutputHookSet);
TARN_SERVICE(TARNXTELNET_HeadStateHookSet);
TARN_SERVICE(TDPC_DataTransferAdjust);
TARN_SERVICE(TDPC_DataTransferStart);
TARN_SERVICE(TDPC_DataTransferStop);
TARN_SERVICE(TDPC_TestPatternsList);
TARN_SERVICE(TDPC_TestPlotGenerate);

// The real checking is over once the file compiles. This case only gives the test run something to
// report, so it has no run-time condition.
TEST(ServiceContract, NeighbourServicesAreDeclared) { SUCCEED(); }

// Analog inputs the media devices read by group name.
TEST(ServiceContract, AnalogGroupsTheMediaDevicesReadAreInTheMap) {
    // These groups are found by their text at run time, so a renamed or dropped entry would still
    // compile. That is why they are looked up in the table here and not listed with the static
    // checks above.
    for (const char* name : {"AI_DPK_RollerVac", "AI_FET_SensorSlipsheetVacuum", "AI_PL_SensorSlipsheet"}) {
        bool found = false;
        // Stopping on found is needed for the result as well as for speed: each pass assigns found
        // afresh, so going on after a match would overwrite it with false. Entries without a name
        // are skipped before strcmp, which must not be given a null pointer.
        for (u32 g = 0; g < IOS_GROUP_COUNT && !found; ++g)
            found = IOS_GroupTable[g].name != nullptr && std::strcmp(IOS_GroupTable[g].name, name) == 0;
        // EXPECT lets the loop continue after a failure, so one run names each group that is
        // missing.
        EXPECT_TRUE(found) << name;
    }
}
