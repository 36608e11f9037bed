// Debris removal internals shared between its files (and its tests).
#pragma once
#include "Board/IOS/IOS.h"
#include "Machine/DEB/DEB.h"
#include "Platform/Kernel/KERNEL.h"

struct DEB_Params {
    u16 BlowerOffDelay;
    s32 BlowerOnPostDelay;  // ms
    u8 PartFilterLatch;
    s32 NozzleFlowConst, NozzleFlowExp, BellmouthFlowConst, BellmouthFlowExp;
    s16 SiteElevation;
    s32 PressZero, PressMaxNozzle, PressMaxBellmouth, PressMaxDiffBell;
    s32 FlowZero, FlowLow, FlowMin, FlowMarginal, FlowMaxDiff, FlowChangeRate;
    s32 PressureCorrectionExp;
    u16 NozzleSensorType, Nozzle2SensorType;
};
extern DEB_Params DEBDATA_Params;

#define DEB_UNIT_KPA 0u
#define DEB_UNIT_INH2O 4u
#define DEB_OUT_VOLTAGE 0u
#define DEB_OUT_CURRENT 1u

struct DEB_SensorDescriptor {
    double pressure_min, pressure_max, output_min, output_max;
    u32 unit, output;
    const char* name;
};
extern const DEB_SensorDescriptor DEB_MPX5100, DEB_MPX5100Sat, DEB_MPX5050Sat, DEB_Setra10, DEB_Setra25,
    DEB_Setra50, DEB_Setra100;

struct DEB_Sensor {
    char name[16];
    u16 group;
    u16 Offset;
    u16 AnalogValue;
    u16 AnalogSimulationValue;
    const DEB_SensorDescriptor* Sensor;
};
extern DEB_Sensor DEBDATA_Nozzle, DEBDATA_Nozzle2, DEBDATA_Bellmouth, DEBDATA_Differential;

// Board kinds of an analog group.
#define DEB_BOARD_ZUL 0u
#define DEB_BOARD_SOLMAR 3u
#define DEB_BOARD_HARVID 4u
// The board kind from a group's satellite board id (16 when not remote).
u32 DEBUTIL_BoardKind(u16 board_id);
// The group's satellite board id; 16 for a group that is not remote.
u16 DEBUTIL_GroupBoardId(u16 group);
u32 DEBUTIL_GroupBoardKind(u16 group);
// 43001 carrying its text as the parameter.
u16 DEBUTIL_SoftwareError(const char* text);
double DEBUTIL_CountScale(const DEB_SensorDescriptor* d, u32 board_kind);

struct DEB_Globals {
    u32 CurrentOption;
    u16 MonitorErrorCode;
    u32 DebrisTaskStatus;
    u32 MainScanImageSizePixels;
    u16 ImageDPIMainScan;
    u32 SubScanImageSizePixels;
    u16 ImageDPISubScan;
    u16 PlotPercentageComplete;
    u32 EmissionsIntensity;
    u32 PixelCountingArea;
    u8 blower_available, blower_on_stable, blower_off_stable;
    u8 base_filter_warned, chem_filter_warned, emissions_warned, partial_blockage_warned;
    u8 waiting_nozzle, waiting_cabinet, nozzle2_in_use;
    double P0;
};
extern DEB_Globals DEBDATA_Globals;
extern u8 DEBDATA_POCNozzleAvailable;
extern u8 DEBDATA_RunningNTSimulator;
extern u32 DEBDATA_ChemicalFilterType;
// The filter's eight iButton items in the order FilterUsage, FilterUsageCRC,
// MaxUsage, MaxUsageCRC and the four write items; found with the type.
#define DEB_CHEM_ITEMS 8
extern u16 DEBDATA_ChemicalFilterItems[DEB_CHEM_ITEMS];
// The item names of a filter type (1 offset, 2 flexo).
const char* DEBUTIL_ChemicalItemName(u32 type, u32 which);
extern u8 DEB_HaveBase, DEB_HaveChem, DEB_HaveNozzle2;
extern IOS_PointHandle DEB_BlowerPoint, DEB_LidPoint, DEB_AirJetPoint, DEB_FilterFullPoint;
extern u8 DEB_AirJetFound, DEB_LidFound, DEB_FilterFullFound;

struct DEB_Sampling {
    u8 active, stable, printed, print_pending;
    s32 previous;
};
extern DEB_Sampling DEB_NozzleSampling, DEB_Nozzle2Sampling, DEB_CabinetSampling;

// ---- DEBUTIL ----------------------------------------------------------------------------
u16 DEBUTIL_ParamChanged(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
u16 DEBUTIL_ParamsLoad(void);
u16 ConvertSensorTokPa(const DEB_SensorDescriptor* d, u16 group, u16 raw, u16 offset, s32* kpa);
u16 DEBUTIL_NozzleRead(DEB_Sensor* s, u16* raw);
u16 DEBUTIL_NozzlePressureGet(DEB_Sensor* s, s32* kpa);
u16 DEBUTIL_NozzleFlowGet(DEB_Sensor* s, s32* flow);
s32 DEBUTIL_NozzleFlowFromPressure(s32 kpa);
u16 DEBUTIL_BellmouthRead(u16* raw);
u16 DEBUTIL_DifferentialRead(u16* raw);
u16 DEBUTIL_BellmouthPressureGet(s32* kpa);
u16 DEBUTIL_DifferentialPressureGet(s32* kpa);
u16 DEBUTIL_CabinetFlowGet(s32* flow);
u16 DEBUTIL_CabinetFlowFromPressures(s32 diff, s32 bell, s32* flow);
void DEBUTIL_NozzleSamplingStart(void);
void DEBUTIL_NozzleSamplingStop(void);
void DEBUTIL_Nozzle2SamplingStart(void);
void DEBUTIL_Nozzle2SamplingStop(void);
void DEBUTIL_CabinetSamplingStart(void);
void DEBUTIL_CabinetSamplingStop(void);
// One stability sample: stable when the flow moved by at most FlowChangeRate
// (never on the first sample); prints when the state changes.
void DEBUTIL_SampleStep(s32 pressure, DEB_Sampling* st, const char* label, s32 flow);
u16 DEBUTIL_SensorCalibrate(DEB_Sensor* s);
void DEBUTIL_StabilityTimerStart(u32 ms);
void DEBUTIL_StabilityTimerStop(void);
u8 DEBUTIL_StabilityTimerExpired(void);
u16 DEBUTIL_FilterUsageRead(u32* usage);
u16 DEBUTIL_MaxUsageRead(u32* usage);
u16 DEBUTIL_FilterUsageWrite(u32 usage);
u16 DEBUTIL_CalculateFilterUsage(s32* usage);
u16 DEBUTIL_UsageCrc(u32 value);
void DEBUTIL_TimersCreate(void);
u8 DEBUTIL_BlowerReadsOn(void);

// ---- DEBCORE ----------------------------------------------------------------------------
struct DEB_Option {
    u32 mask;
    const char* name;
    u16* init_status;
    u16 (*init)(void);
    u16 (*enable)(void);
    u16 (*disable)(void);
    u16 (*monitor)(void);
    void (*display)(void (*print)(void* ctx, const char* fmt, ...), void* ctx);
};
extern const DEB_Option DEB_DebrisOption[];
extern u16 DEB_InitStatus[4];
extern NU_TIMER DEB_TimerNozzle, DEB_TimerNozzle2, DEB_TimerBell, DEB_TimerBlower, DEB_TimerTo, DEB_TimerOnSettle,
    DEB_TimerOffSettle;
u16 DEBCORE_BlowerOn(void);
u16 DEBCORE_BlowerOff(void);
void DEBCORE_BlowerInit(void);
u16 DEBCORE_NozzleSetup(void);
u16 DEBCORE_Nozzle2Setup(void);
u16 DEBCORE_BellmouthSetup(void);
u16 DEBCORE_DifferentialSetup(void);
void DEBCORE_OperatorPrompt(u16 code);
u16 DEBCORE_ChemicalFilterSetup(void);
// The conflict rule of a request: the mask to act on, or 43029.
u16 DEBCORE_ConflictRule(u32* mask, u32 running);
u16 DEBCORE_PocNozzleCheck(s32 pressure, s32 flow);
u16 DEBCORE_PaccCheck(s32 p, s32 qn, s32 b, s32 d, s32 qc);
void DEBCORE_Task(UNSIGNED argc, VOID* argv);
extern NU_QUEUE DEB_Queue;

void DEBMOP_CommandsRegister(void);
