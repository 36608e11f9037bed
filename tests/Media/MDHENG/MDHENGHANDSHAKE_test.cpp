// The engine's load middle and the load table's load sequence running
// together on their real paths: the table on the stepper board plant, the
// engine on forced inputs, the two meeting only through the trigger words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Plot/MPC/MPCCAR.h"

namespace {

using stepper_test::StepperBoard;
constexpr u16 E = MDH_ENGINE;
constexpr u16 LT = MDH_LOADTABLE;

struct Answer {
    u16 kind = 0, code = 0;
    bool seen = false;
};
Answer g_answer[2];
std::vector<u16> g_engine_controls;
// User argument 0: the load table's requester, 1: the engine's.
void Requester(MSG_Message* m, UNSIGNED which) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(m, &kind);
    MSG_StateCodeGet(m, &code);
    if (kind == MSG_KIND_ERROR) code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    if (which == 1 && kind == MSG_KIND_STATE) g_engine_controls.push_back(code);
    if (kind == MSG_KIND_ERROR || (kind == MSG_KIND_STATE && (code < 5303 || code > 5342 || (code >= 5310 && code <= 5313))))
        g_answer[which] = Answer{kind, code, true};
    MSG_Release(m);
}

// The cup vacuum sensors follow their drives; the registration circuit's
// block contact holds until the engine closes the clamp.
const char* const kFollow[][2] = {{"LT_CenterCupsVacDrive", "LT_SensorCenterCupsVac"},
                                  {"LT_LeftCupsVacDrive", "LT_SensorLeftCupsVac"},
                                  {"LT_RightCupsVacDrive", "LT_SensorRightCupsVac"}};
// While set, the block contact is never made (a registration fault).
volatile bool g_monitor_dead = false;
void PlantTick(UNSIGNED) {
    for (const auto& f : kFollow) {
        u8 on = 0;
        IOS_PointValueGet(f[0], &on);
        IOS_SimPointForce(f[1], on);
    }
    u8 closing = 0;
    IOS_PointValueGet("LEC_OffDrive", &closing);
    IOS_SimPointForce("REG_&Monitor", closing != 0 || g_monitor_dead ? 0 : 1);
}

class HandshakeTest : public FirmwareTest {
  protected:
    void SetUp() override {
        stepper_test::StoreOptions({PRD_OPT_AUTOLOADER, PRD_OPT_MCU});
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
    }
    static StepperBoard& Board() { return StepperBoard::Get(); }
    void Real() {
        MDH_Simulation = 0;
        for (u16 p : {LT, E}) {
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_SIMULATED, 0);
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_INITIALIZED, 1);
            MDHCORE_FaultSet(p, 0, 0);
        }
        StepperBoard::MotionStart();
        NU_Create_Timer(&plant_, "HSPLANT", PlantTick, 0, 1, 1, NU_ENABLE_TIMER);
        NU_Sleep(2);
    }
    NU_TIMER plant_;
    // Runs the table's load and the engine's load middle together; with a
    // dead block contact until the engine first asks to register again.
    std::string LoadTogether(bool reregister) {
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Mh.enable_reg_check = 6;
        MDHCTP_Mh.load_table_preload_distance = 0;
        MDHCTPUTIL_MediaInEngineSet(E, 0);
        const u32 t0 = MPC_GcNvs.sscan_size_max[0] * 1000u;
        MDS_MediaArguments* a = nullptr;
        EXPECT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = 1;
        a->MainScanUm = t0;  // the table and the engine both choose pins 2 and 3
        a->SubScanUm = t0;
        a->Thickness = 300;
        a->Bay = 1;
        a->Verified = 1;  // taken as given: both devices get exactly these arguments
        const u16 m = MDHCTP_Motors[2];
        Board().SensorAdd(m, "REG_Sensor1", 0.0, 20.0);
        Board().Place(m, 300.0);
        IOS_SimPointForce("PS_LoadTable2", 1);
        // The engine's clamp reads closed and unlocked; the unload table stands untilted.
        for (const char* on : {"LEC_SensorOff", "LEC_SensorUnlock", "UT_SensorUnloadTableUntilt"}) IOS_SimPointForce(on, 1);
        for (const char* off : {"LEC_SensorOn", "LEC_SensorLock", "UT_SensorUnloadTableTilt"}) IOS_SimPointForce(off, 0);
        IOS_PointWrite(MDHCTP_Point("UT_UnloadTableUntiltDrive"), 1);
        IOS_PointWrite(MDHCTP_Point("UT_UnloadTableTiltDrive"), 0);
        MDHCTPENGINE_LoadStartedSent = 0;
        g_monitor_dead = reregister;
        g_answer[0] = g_answer[1] = Answer{};
        g_engine_controls.clear();
        console_.Fresh();
        EXPECT_EQ(MDHCORE_CommandSend(LT, 7509, 0, Requester, a), 0);
        EXPECT_EQ(MDHCORE_CommandSend(E, 7675, 1, Requester, a), 0);
        for (u32 i = 0; i < 30000 && !(g_answer[0].seen && g_answer[1].seen); ++i) {
            if (g_monitor_dead && MDHCTPENGINE_LoadTableTrigger == 3) g_monitor_dead = false;
            NU_Sleep(1);
        }
        NU_Sleep(2);
        NU_Control_Timer(&plant_, NU_DISABLE_TIMER);
        return console_.Fresh();
    }
};

// The table registers the plate and hands it over; the engine confirms it,
// closes the clamp and records the plate partly on the drum; the table's
// wait for the confirmation ends and its load sequence completes.
TEST_F(HandshakeTest, LoadMiddleAndTheLoadTableAgree) {
    Run([&] {
        Real();
        const std::string out = LoadTogether(false);
        EXPECT_EQ(g_answer[1].kind, MSG_KIND_STATE) << "engine " << g_answer[1].code << out;
        EXPECT_EQ(g_answer[0].kind, MSG_KIND_STATE) << "load table " << g_answer[0].code;
        EXPECT_HAS(out, "Registration block contact lost at ");
        EXPECT_HAS(out, ") Loadtable Load: Raise PF bar (if present)\n");
        EXPECT_LACKS(out, "Prepare For re-registration");
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 3);
        EXPECT_EQ(std::count(g_engine_controls.begin(), g_engine_controls.end(), MDH_CTL_LOAD_STARTED), 1);
        EXPECT_EQ(MDHCTPENGINE_LoadTableTrigger, 2u);
    });
}

// Three registration faults: the engine asks once; the table lets go,
// registers the plate again and presents it; the first re-registration pass
// confirms it and both sequences complete.
TEST_F(HandshakeTest, RegistrationFaultsMakeTheTableRegisterAgain) {
    Run([&] {
        Real();
        const std::string out = LoadTogether(true);
        EXPECT_EQ(g_answer[1].kind, MSG_KIND_STATE) << "engine " << g_answer[1].code << out;
        EXPECT_EQ(g_answer[0].kind, MSG_KIND_STATE) << "load table " << g_answer[0].code;
        size_t prepares = 0;
        for (size_t at = out.find(") Loadtable Load: Prepare For re-registration\n"); at != std::string::npos;
             at = out.find(") Loadtable Load: Prepare For re-registration\n", at + 1))
            ++prepares;
        EXPECT_EQ(prepares, 1u);
        EXPECT_HAS(out, ") Engine Load: Trigger the load table to attempt a re-registration\n");
        EXPECT_HAS(out, ") Engine Load: ReReg 1: Verify LEC closed\n");
        EXPECT_LACKS(out, "ReReg 1: Trigger the load table");
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 3);
        // LOAD_STARTED goes out once, from the check that closed the clamp.
        EXPECT_EQ(std::count(g_engine_controls.begin(), g_engine_controls.end(), MDH_CTL_LOAD_STARTED), 1);
    });
}


}  // namespace
