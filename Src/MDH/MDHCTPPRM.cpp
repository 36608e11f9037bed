// The media handler's five parameter groups (generated from their tables).
#include "Core/PRM/PRM.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"

namespace {
// Holds the limits and starting values of five parameter groups and the tables that describe each
// parameter. Each row carries an id, storage, type and two counts, then three pointers into the
// constants below: a starting value, an upper bound and a lower bound. The constants are pooled by
// type and value, so one constant often serves unrelated rows, and editing it changes them all; to
// change one row, point it at another constant. An id is the group number times 100 plus a member
// number, so group 45, member 44 is 4544. Each table closes with a row whose id is 0.
const double K0 = 100.0;
const double K1 = 360.0;
const double K2 = 0.0;
const double K3 = 85.2;
const double K4 = -1.0;
const double K5 = 2.0;
const double K6 = 30.0;
// Zero exists once per type: K2 for FIXED rows, K7 for U16, K11 for U32 and K14 for BOOL. The
// row's type tag has to match the constant it points at, since the pointer itself does not carry
// the width.
const u16 K7 = 0u;
const u16 K8 = 12u;
// Starting value of RegWaitDelay, 1000 ms or one second, and also the upper bound of
// MediaThickness, 1000 microns or one millimetre.
const u32 K9 = 1000u;
const u32 K10 = 10000u;
const u32 K11 = 0u;
// Starting value for both sensor-distance parameters, DistSensorToLEC and LTDistSensorToLEC; a new
// figure here moves the two together.
const double K12 = 216.838;
const double K13 = 1000.0;
const u8 K14 = 0;
const double K15 = -18.0;
const double K16 = -60.0;
const double K17 = 3.94;
const double K18 = 45.0;
const double K19 = -45.0;
const double K20 = 20.2;
const double K21 = 60.0;
const double K22 = -30.0;
const double K23 = 18.0;
const double K24 = 1.0;
const double K25 = -1.48;
// With K27 this allows 1000 full turns either way (360000 / 360), so the bounds hardly restrict
// the two balancer calibrations, which start near -1.5 degrees.
const double K26 = 360000.0;
const double K27 = -360000.0;
const double K28 = -1.611;
// Upper bound of TECAdjust in millimetres, but also the ceiling of the load and unload table gains
// and both start and ceiling of PunchGain. Widening the adjustment here would raise the gains too.
const double K29 = 3.0;
const double K30 = -3.0;
const double K31 = 10.0;
const double K32 = 600.0;
// Used by four rows in different roles: the shortest LoadButtonTimeout, the lowest
// SSHandlingVelocity, and both start and ceiling of FetcherGain and EjectorGain.
const double K33 = 5.0;
const u16 K34 = 275u;
const u16 K35 = 1023u;
const u16 K36 = 210u;
// Both start and ceiling of ZStageGain, so that gain can be lowered but not raised above its
// starting value.
const double K37 = 0.4;
const double K38 = 1127.559;
// Ceiling of ZStageSPM and, in other units, floor of FetcherEngineCenterPos.
const double K39 = 1500.0;
const double K40 = 850.0;
// Starting microstep rate of all six motors that have one. The bounds 1 to 32 do not insist on a
// power of two: 3 would pass them.
const u16 K41 = 4u;
const u16 K42 = 32u;
// Doubles as the ceiling of the 0-or-1 flags, which are stored as U16 rather than BOOL, and as the
// floor of the microstep rates and lift cycles.
const u16 K43 = 1u;
const double K44 = 0.15;
const double K45 = -0.15;
// Both start and floor of RollerActuationPosOffset, leaving 42 to 52 degrees, so it can only be
// moved upwards.
const double K46 = 42.0;
const double K47 = 52.0;
// Starts EnableRegCheck and also both PickerMotionCountSeparatorOff rows; a new registration
// setting needs a constant of its own.
const u16 K48 = 6u;
const u16 K49 = 7u;
const double K50 = 2.8;
// At 1.25 steps/mm and the starting rate of 4 microsteps per step, one millimetre is 5 microsteps.
const double K51 = 1.25;
const double K52 = 1.667;
const double K53 = 142857.142;
const double K54 = 200000.0;
const u32 K55 = 1000000u;
const double K56 = -10.0;
const double K57 = 1350.0;
const double K58 = 2500.0;
const double K59 = 500.0;
const double K60 = 2613.0;
const double K61 = 3500.0;
const double K62 = 3822.0;
const double K63 = 4800.0;
const double K64 = 2800.0;
// The largest U32 value, so TotalMCUMotorRunTime and HardwareConfig have no practical ceiling and
// HardwareConfig may use every bit.
const u32 K65 = 4294967295u;
const double K66 = 370.0;
const double K67 = 700.0;
const double K68 = 460.0;
// SSGrabDistance1 and SSGrabDistance2 are mirror images: 14 within 0 to 50, and -14 within -50 to
// 0. Neither can cross to the other's sign.
const double K69 = 14.0;
const double K70 = 50.0;
const double K71 = -14.0;
const double K72 = -50.0;
const double K73 = 12.0;
const double K74 = -12.0;
const double K75 = 6.0;
const u32 K76 = 210820u;
const u16 K77 = 800u;
// Shared on purpose or not, this is the ceiling of PunchMinRegBarForce and the floor of
// PunchMaxRegBarForce, so within bounds the minimum can never exceed the maximum. Changing only
// one side's limit would lose that.
const u16 K78 = 1400u;
const u16 K79 = 2333u;
const u16 K80 = 2800u;
const u16 K81 = 50u;
// Ceiling of several counts and of PunchPlateMScanAdjust, but the starting value of
// FetcherSSVacOnThresh.
const u16 K82 = 100u;
const u32 K83 = 1u;
const u32 K84 = 65535u;
const u16 K85 = 500u;
const u16 K86 = 1601u;
const u16 K87 = 2109u;
const u16 K88 = 2u;
const double K89 = -100.0;
const double K90 = 40.0;
const double K91 = 150.0;
const double K92 = 3680.0;
const double K93 = 4000.0;
// Starting FastDistance, 200 mm short of the starting TravelLimit of 3680. Both rows share the
// ceiling 4000, so the bounds alone do not keep the fast part shorter than the whole travel.
const double K94 = 3480.0;
const double K95 = 20.0;
const u16 K96 = 600u;
const u16 K97 = 350u;
const u32 K98 = 2000u;
const u32 K99 = 60000u;
const u16 K100 = 10u;
const u16 K101 = 60u;
const u16 K102 = 20u;
const u16 K103 = 30u;
// With K105 the starting values of SSSensorK1 and SSSensorK2 add up to 1.0; each row is bounded to
// 0 to 1 separately, so the bounds do not hold the sum.
const double K104 = 0.75;
const double K105 = 0.25;
const u16 K106 = 120u;
constexpr u32 A = PRM_ACCESS_ALWAYS;
// A macro ignores the namespace around it, so it stays defined through all five tables until the
// #undef after the last one.
#define CB MDHCTPUTIL_NvsCallback
}  // namespace
// Group 5. The extern declaration in MDHCTPPRIV.h is what gives this const array, like the four
// below, external linkage; without that include it would be private to this source. Ids 506 and
// 525 are absent, so an id cannot be turned into a row index by subtraction.
const PRM_ParamDef MDHCTP_MhParams[] = {
    {501, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K0, &K1, &K2, "LoadPos", "degrees", CB, A, 1, nullptr},
    {502, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K3, &K1, &K2, "TECParkPos", "degrees", CB, A, 1, nullptr},
    {503, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K4, &K1, &K4, "TEClampPos", "degrees", CB, A, 1, nullptr},
    {504, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K5, &K6, &K2, "SensorAcc", "mm", CB, A, 1, nullptr},
    {505, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K7, &K8, &K7, "MediaInEngine", nullptr, CB, A, 1, nullptr},
    {507, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &K9, &K10, &K11, "RegWaitDelay", "ms", CB, A, 1, nullptr},
    {508, &PRM_StorageBbram, PRM_TYPE_FIXED, 3, 1, &K12, &K13, &K2, "DistSensorToLEC", "mm", CB, A, 1, nullptr},
    {509, &PRM_StorageBbram, PRM_TYPE_BOOL, 1, 1, &K14, nullptr, nullptr, "TEClampsOnDrum", nullptr, CB, A, 1, nullptr},
    {510, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K15, &K6, &K16, "BMHorizontalUnloadOffset", "degrees", CB, A, 1, nullptr},
    {511, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K17, &K18, &K19, "BMTiltedUnloadOffset", "degrees", CB, A, 1, nullptr},
    {512, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K20, &K21, &K22, "BMTiltedLoadOffset", "degrees", CB, A, 1, nullptr},
    {513, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K23, &K6, &K24, "LoadVel", "RPM", CB, A, 1, nullptr},
    {514, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K23, &K6, &K24, "UnloadVel", "RPM", CB, A, 1, nullptr},
    {515, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K25, &K26, &K27, "BalHomeCalib", "degrees", CB, A, 1, nullptr},
    {516, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K28, &K26, &K27, "BalAwayCalib", "degrees", CB, A, 1, nullptr},
    {517, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K2, &K29, &K30, "TECAdjust", "mm", CB, A, 1, nullptr},
    {518, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K31, &K32, &K33, "LoadButtonTimeout", "seconds", CB, A, 1, nullptr},
    {519, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K34, &K35, &K36, "DrumVacOffThresh", nullptr, CB, A, 1, nullptr},
    {520, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K37, &K37, &K2, "ZStageGain", nullptr, CB, A, 1, nullptr},
    {521, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K38, &K39, &K40, "ZStageSPM", "steps/mm", CB, A, 1, nullptr},
    {522, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K41, &K42, &K43, "ZStageMSR", "uteps/step", CB, A, 1, nullptr},
    {523, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K2, &K44, &K45, "ZStageZero", "mm", CB, A, 1, nullptr},
    {524, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K46, &K47, &K46, "RollerActuationPosOffset", "degrees", CB, A, 1, nullptr},
    {526, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K48, &K49, &K7, "EnableRegCheck", nullptr, CB, A, 1, nullptr},
    {0},
};
// Group 45. Rows are arranged by kind (gains, then steps per unit, then microstep rates) and not
// by id: 4544 comes before 4502. A lookup has to compare ids and may not assume ascending order.
const PRM_ParamDef MDHCTP_MhAutoParams[] = {
    {4501, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K33, &K33, &K2, "FetcherGain", nullptr, CB, A, 1, nullptr},
    {4504, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K50, &K29, &K2, "LoadTableGain", nullptr, CB, A, 1, nullptr},
    {4507, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K50, &K29, &K2, "UnloadTableGain", nullptr, CB, A, 1, nullptr},
    {4510, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K33, &K33, &K2, "EjectorGain", nullptr, CB, A, 1, nullptr},
    {4544, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K29, &K29, &K2, "PunchGain", nullptr, CB, A, 1, nullptr},
    {4502, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K51, &K31, &K2, "FetcherSPM", "steps/mm", CB, A, 1, nullptr},
    {4505, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K52, &K31, &K2, "LoadTableSPM", "steps/mm", CB, A, 1, nullptr},
    {4508, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K52, &K31, &K2, "UnloadTableSPM", "steps/mm", CB, A, 1, nullptr},
    {4511, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K51, &K31, &K2, "EjectorSPM", "steps/mm", CB, A, 1, nullptr},
    {4545, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K53, &K54, &K2, "PunchSPM", "steps/m", CB, A, 1, nullptr},
    {4503, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K41, &K42, &K43, "FetcherMSR", "uteps/step", CB, A, 1, nullptr},
    {4506, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K41, &K42, &K43, "LoadTableMSR", "uteps/step", CB, A, 1, nullptr},
    {4509, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K41, &K42, &K43, "UnloadTableMSR", "uteps/step", CB, A, 1, nullptr},
    {4512, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K41, &K42, &K43, "EjectorMSR", "uteps/step", CB, A, 1, nullptr},
    {4546, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K41, &K42, &K43, "PunchMSR", "uteps/step", CB, A, 1, nullptr},
    {4515, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &K11, &K55, &K11, "SSBinLevel", "mm", CB, A, 1, nullptr},
    {4516, &PRM_StorageBbram, PRM_TYPE_FIXED, 3, 1, &K12, &K13, &K2, "LTDistSensorToLEC", "mm", CB, A, 1, nullptr},
    {4520, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K2, &K2, &K56, "LoadTablePreloadDistance", "mm", CB, A, 1, nullptr},
    {4521, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K57, &K58, &K59, "EjectorEngineCenterPos", "mm", CB, A, 1, nullptr},
    {4522, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K60, &K61, &K39, "FetcherEngineCenterPos", "mm", CB, A, 1, nullptr},
    {4524, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K62, &K63, &K64, "FetcherAwayParkPos", "mm", CB, A, 1, nullptr},
    {4525, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &K11, &K65, &K11, "TotalMCUMotorRunTime", "seconds", CB, A, 1, nullptr},
    {4526, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K7, &K43, &K7, "MediaOnFetcher", nullptr, CB, A, 1, nullptr},
    {4527, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K7, &K43, &K7, "MediaOnLoadTable", nullptr, CB, A, 1, nullptr},
    {4528, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K7, &K43, &K7, "MediaOnUnloadTable", nullptr, CB, A, 1, nullptr},
    {4529, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K7, &K43, &K7, "MediaOnEjector", nullptr, CB, A, 1, nullptr},
    {4533, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K66, &K67, &K2, "SSDropOffPosition1", "mm/s", CB, A, 1, nullptr},
    {4534, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K68, &K67, &K2, "SSDropOffPosition2", "mm/s", CB, A, 1, nullptr},
    {4537, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &K11, &K65, &K11, "HardwareConfig", nullptr, CB, A, 1, nullptr},
    {4539, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K69, &K70, &K2, "SSGrabDistance1", "mm/s", CB, A, 1, nullptr},
    {4540, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K71, &K2, &K72, "SSGrabDistance2", "mm/s", CB, A, 1, nullptr},
    {4541, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K2, &K73, &K74, "AwayPortraitPlateAdjust", "mm", CB, A, 1, nullptr},
    {4542, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K5, &K75, &K2, "DMPlenumFloatDelay", "seconds", CB, A, 1, nullptr},
    {4543, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &K76, &K76, &K11, "SSBinFullLevel", "mm", CB, A, 1, nullptr},
    {4547, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K77, &K78, &K7, "PunchMinRegBarForce", nullptr, CB, A, 1, nullptr},
    {4548, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K79, &K80, &K78, "PunchMaxRegBarForce", nullptr, CB, A, 1, nullptr},
    {4549, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K81, &K82, &K7, "PunchPlateMScanAdjust", "mm", CB, A, 1, nullptr},
    {0},
};
// Group 21. The fifth number is 4 in every row except SSSensorAdaptiveThresh, which has 16, so one
// loop bound does not fit the whole table.
const PRM_ParamDef MDHCTP_BayParams[] = {
    {2101, &PRM_StorageBbram, PRM_TYPE_U32, 1, 4, &K83, &K84, &K83, "MediaIndex", nullptr, CB, A, 1, nullptr},
    {2102, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &K7, &K85, &K7, "MediaQuantity", nullptr, CB, A, 1, nullptr},
    {2103, &PRM_StorageBbram, PRM_TYPE_U32, 1, 4, &K11, &K9, &K11, "MediaThickness", "microns", CB, A, 1, nullptr},
    {2104, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &K7, &K86, &K7, "MediaMainScan", "mm", CB, A, 1, nullptr},
    {2105, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &K7, &K87, &K7, "MediaSubScan", "mm", CB, A, 1, nullptr},
    {2106, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &K7, &K88, &K7, "MediaStacks", nullptr, CB, A, 1, nullptr},
    {2107, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &K7, &K43, &K7, "CassettePresent", nullptr, CB, A, 1, nullptr},
    {2108, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 4, &K2, &K0, &K89, "StackShift", "mm", CB, A, 1, nullptr},
    {2109, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &K7, &K43, &K7, "CassetteInstalled", nullptr, CB, A, 1, nullptr},
    {2110, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K7, &K35, &K7, "SSSensorAdaptiveThresh", nullptr, CB, A, 1, nullptr},
    {0},
};
// Group 23, with a fifth number of 1 throughout. Location starts at 1 with both bounds at 1, so no
// other value is in range; the string row has no value or bounds at all.
const PRM_ParamDef MDHCTP_ExitParams[] = {
    {2301, &PRM_StorageBbram, PRM_TYPE_STRING, 21, 1, nullptr, nullptr, nullptr, "Name", nullptr, CB, A, 1, nullptr},
    {2302, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K43, &K43, &K43, "Location", nullptr, CB, A, 1, nullptr},
    {2303, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K90, &K91, &K2, "Velocity", "mm/s", CB, A, 1, nullptr},
    {2304, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K92, &K93, &K2, "TravelLimit", "mm", CB, A, 1, nullptr},
    {2305, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K94, &K93, &K2, "FastDistance", "mm", CB, A, 1, nullptr},
    {2306, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K95, &K13, &K2, "SlowPush", "mm", CB, A, 1, nullptr},
    {2307, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &K7, &K96, &K7, "DualPlateEjectDelay", "seconds", CB, A, 1, nullptr},
    {2308, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &K2, &K70, &K72, "EjectOffset", "mm", CB, A, 1, nullptr},
    {0},
};
// Group 62, with a fifth number of 16 in every row. Each row whose name ends in P has the same
// start and bounds as its partner, through the same constants, so giving one of the pair a
// different value needs a different constant. Lift cycles run from 1 to 10, so zero cycles is out
// of range, while the drop delays may be 0. Id 6216 is absent.
const PRM_ParamDef MDHCTP_MediaParams[] = {
    {6201, &PRM_StorageBbram, PRM_TYPE_STRING, 21, 16, nullptr, nullptr, nullptr, "Name", nullptr, CB, A, 1, nullptr},
    {6202, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K97, &K35, &K7, "PlenumSSSensorThresh", "mm", CB, A, 1, nullptr},
    {6203, &PRM_StorageBbram, PRM_TYPE_U32, 1, 16, &K98, &K99, &K11, "SeparatorOnTime", "ms", CB, A, 1, nullptr},
    {6204, &PRM_StorageBbram, PRM_TYPE_U32, 1, 16, &K98, &K99, &K11, "SeparatorOnTimeP", "ms", CB, A, 1, nullptr},
    {6205, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K48, &K82, &K7, "PickerMotionCountSeparatorOff", nullptr, CB, A, 1, nullptr},
    {6206, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K48, &K82, &K7, "PickerMotionCountSeparatorOffP", nullptr, CB, A, 1, nullptr},
    {6207, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K43, &K100, &K43, "PickerLiftCycles", nullptr, CB, A, 1, nullptr},
    {6208, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K43, &K100, &K43, "PickerLiftCyclesP", nullptr, CB, A, 1, nullptr},
    {6209, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K7, &K101, &K7, "SSDropDelay", "seconds", CB, A, 1, nullptr},
    {6210, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K7, &K101, &K7, "SSDropDelayP", "seconds", CB, A, 1, nullptr},
    {6211, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K82, &K35, &K7, "FetcherSSVacOnThresh", nullptr, CB, A, 1, nullptr},
    {6212, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K102, &K35, &K7, "FetcherSSVacOffThresh", nullptr, CB, A, 1, nullptr},
    {6213, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 16, &K0, &K67, &K33, "SSHandlingVelocity", "mm/s", CB, A, 1, nullptr},
    {6214, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K7, &K82, &K7, "PickerMotionCountSeparatorOn", nullptr, CB, A, 1, nullptr},
    {6215, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K7, &K82, &K7, "PickerMotionCountSeparatorOnP", nullptr, CB, A, 1, nullptr},
    {6217, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K103, &K35, &K7, "SSSensorOffset", nullptr, CB, A, 1, nullptr},
    {6218, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 16, &K104, &K24, &K2, "SSSensorK1", nullptr, CB, A, 1, nullptr},
    {6219, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 16, &K105, &K24, &K2, "SSSensorK2", nullptr, CB, A, 1, nullptr},
    {6220, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K102, &K106, &K7, "SSDropTimeout", "seconds", CB, A, 1, nullptr},
    {6221, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K102, &K106, &K7, "SSDropTimeoutP", "seconds", CB, A, 1, nullptr},
    {6222, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K43, &K101, &K7, "SSDropRetryDelay", "seconds", CB, A, 1, nullptr},
    {6223, &PRM_StorageBbram, PRM_TYPE_U16, 1, 16, &K43, &K101, &K7, "SSDropRetryDelayP", "seconds", CB, A, 1, nullptr},
    {6224, &PRM_StorageBbram, PRM_TYPE_U32, 1, 16, &K11, &K10, &K11, "SeparatorPulseInterval", "ms", CB, A, 1, nullptr},
    {6225, &PRM_StorageBbram, PRM_TYPE_U32, 1, 16, &K11, &K10, &K11, "SeparatorPulseDutyCycle", "ms", CB, A, 1, nullptr},
    {0},
};
#undef CB
