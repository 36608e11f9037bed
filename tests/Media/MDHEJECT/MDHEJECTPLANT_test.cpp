// The ejector on its real stepper path inside the whole firmware on the
// virtual clock: a simulated stepper board moves the carriage tick by tick
// and drives the processor's side sensor over scripted stretches of the
// travel. The verified move's band, homing's lost-step warning, idle, fine
// stepping, the push into the processor, and a plate left on the bridge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Machine/PUN/PUN.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"
#include "support/ACTUATIONPLANT.h"

namespace {

using stepper_test::StepperBoard;
using fetch_test::Event;
using fetch_test::g_events;
constexpr u16 J = MDH_EJECTOR;
const char* const kSide = "SPI_SensorSidePlateProcessor";

class EjectorPlantTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_events.clear();
        stepper_test::StoreOptions({PRD_OPT_AUTOLOADER});
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    static StepperBoard& Board() { return StepperBoard::Get(); }
    static u16 Motor() { return MDHCTP_Motors[4]; }
    static void Real() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(J, MDHFRDEF_TASK_SIMULATED, 0);
        // The bench machine's open hood would abort the moves.
        MDHCORE_FlagSet(J, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCTPEJECTOR_DirectionSet = 1;
        StepperBoard::MotionStart();
        NU_Sleep(2);
    }
    static u16 Fault(u32* buttons = nullptr) { return fetch_test::FaultCode(J, buttons); }
    static double Counter() {
        const u16 m = Motor();
        double pos = 0;
        EXPECT_EQ(SMC_MotorPositionGetReal(&m, &pos), 0);
        return pos;
    }
    // A finer scale (1000 microsteps per mm) so that the counter tells 1.0 from 1.001 mm.
    static void FineScale() {
        const u16 m = Motor();
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 250.0), 0);
        ASSERT_DOUBLE_EQ(StepperBoard::Scale(m), 1000.0);
    }
    std::string Printed() {
        NU_Sleep(2);
        return console_.Fresh();
    }
};

TEST_F(EjectorPlantTest, VerifiedMoveBandRetriesAndTheDirectionGate) {
    Run([&] {
        Real();
        FineScale();
        const u16 m = Motor();
        struct Row {
            double short_mm;
            u8 ok;
            u32 goes;
        } rows[] = {{0.0, 1, 1}, {1.0, 1, 1}, {1.001, 0, 3}};
        for (const Row& r : rows) {
            Board().Place(m, 98.0);
            Board().Of(m).short_mm = r.short_mm;
            MDHCORE_FaultSet(J, 0, 0);
            const u32 before = Board().Of(m).moves;
            console_.Fresh();
            EXPECT_EQ(MDHCTPEJECTOR_Move(100.0, 2.0, 500.0, 1, 1), r.ok) << r.short_mm;
            const std::string out = Printed();
            EXPECT_EQ(Board().Of(m).moves - before, r.goes) << r.short_mm;
            EXPECT_HAS(out, "Ejector target position = 100.000 mm\n");
            if (r.ok) {
                EXPECT_LACKS(out, "Ejector move failed");
                EXPECT_EQ(Fault(), 0);
            } else {
                u32 buttons = 0;
                EXPECT_HAS(out, "Ejector move failed... retrying\n");
                EXPECT_HAS(out, "Ejector move failed again... retrying again\n");
                EXPECT_EQ(Fault(&buttons), 45907);
                EXPECT_EQ(buttons, 9u);
            }
        }
        Board().Of(m).short_mm = 0;
        // Before the direction is set a move refuses; a jog does not.
        MDHCTPEJECTOR_DirectionSet = 0;
        const u32 before = Board().Of(m).moves;
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPEJECTOR_Move(10.0, 2.0, 500.0, 1, 1), 0);
        EXPECT_EQ(Fault(&buttons), 45905);
        EXPECT_EQ(buttons, 15u);
        EXPECT_EQ(Board().Of(m).moves, before);
        EXPECT_EQ(MDHCTPEJECTOR_Jog(0.0, 2.0, 500.0, 1, 1), 1);
        EXPECT_HAS(Printed(), "Distance = 0.001 mm\n");
        EXPECT_EQ(Board().Of(m).moves, before + 1);
        MDHCTPEJECTOR_DirectionSet = 1;
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 1.25), 0);  // back to a scale the 600 mm/s jogs can run at
        // The jog back from the plate goes 50 mm back; the punch's, inside
        // the band, is the 0.001 mm stand-in, beyond it 50 mm against the
        // shift. The carriage ends where each says.
        const struct {
            u8 punch;
            double shift;
            const char* distance;
            double moved;  // mm, on the carriage
        } jogs[] = {{0, 0.0, "Distance = -50.000 mm\n", -50.0},
                    {1, 2.5, "Distance = 0.001 mm\n", 0.001},
                    {1, 2.6, "Distance = -50.000 mm\n", -50.0},
                    {1, -2.6, "Distance = 50.000 mm\n", 50.0}};
        for (const auto& c : jogs) {
            Board().Place(m, 200.0);
            F_PunchPlateShift[0] = c.shift;
            console_.Fresh();
            EXPECT_EQ(MDHCTPEJECTOR_JogBack(c.punch, 1), 1);
            EXPECT_HAS(Printed(), c.distance);
            EXPECT_NEAR(Board().Of(m).mm - 200.0, c.moved, 1.0) << +c.punch << " " << c.shift;
        }
        F_PunchPlateShift[0] = 0;
    });
}

TEST_F(EjectorPlantTest, HomeWarnsOfLostStepsIdleAndFineStepping) {
    Run([&] {
        Real();
        const u16 m = Motor();
        // 20 microsteps per mm: fine enough for 1.5 mm, coarse enough for the 100 mm/s search.
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 5.0), 0);
        MDHCORE_FlagSet(J, MDHFRDEF_TASK_INITIALIZED, 1);
        for (double lost : {1.0, 1.5}) {
            Board().Place(m, 60.0);
            Board().Of(m).mm -= lost;
            MDHCTPEJECTOR_Homed = 0;
            console_.Fresh();
            EXPECT_EQ(MDHCTPEJECTOR_Home(), 1) << lost;
            const std::string out = Printed();
            EXPECT_NEAR(Counter(), 0.0, 1e-9);
            EXPECT_EQ(MDHCTPEJECTOR_Homed, 1);
            if (lost > 1.0) {
                EXPECT_HAS(out, "The Ejector stepper motor is losing steps (1.500 mm)");
            } else {
                EXPECT_LACKS(out, "losing steps");
            }
        }
        // Idle: a counter at (truncated) 0 is moved to 1.0 mm; elsewhere it stays.
        for (const auto& c : {std::pair<double, double>{0.0004, 1.0}, std::pair<double, double>{0.5, 0.5}}) {
            ASSERT_EQ(SMC_MotorPositionSetReal(&m, c.first), 0);
            MDHCTPEJECTOR_Homed = 1;
            EXPECT_EQ(MDHCTPEJECTOR_Idle(), 1);
            EXPECT_NEAR(Counter(), c.second, 1e-9) << c.first;
            EXPECT_EQ(MDHCTPEJECTOR_Homed, 0);
        }
        // Fine stepping from 4 microsteps and back.
        ASSERT_EQ(SMC_MotorMicrostepSet(&m, 4), 0);
        ASSERT_EQ(SMC_MotorPositionSet(&m, 1000), 0);
        ASSERT_EQ(MDHCTPEJECTOR_FineStepSet(), 1);
        s32 steps = 0;
        u32 rate = 0;
        ASSERT_EQ(SMC_MotorPositionGet(&m, &steps), 0);
        EXPECT_EQ(steps, 4000);
        ASSERT_EQ(SMC_MotorParamGet(&m, 2, &rate), 0);
        EXPECT_EQ(rate, 16u);
        ASSERT_EQ(SMC_MotorPositionSet(&m, 4001), 0);
        ASSERT_EQ(MDHCTPEJECTOR_FineStepRestore(), 1);
        ASSERT_EQ(SMC_MotorPositionGet(&m, &steps), 0);
        EXPECT_EQ(steps, 1000);
        ASSERT_EQ(SMC_MotorParamGet(&m, 2, &rate), 0);
        EXPECT_EQ(rate, 4u);
    });
}

// The push runs at the exit's velocity towards TravelLimit. A plate that
// clears the side sensor first gets 50 ticks (2.5 s) more push, then the
// carriage stops; otherwise the push ends at TravelLimit. Meeting the away
// sensor is a warning and the step still succeeds.
TEST_F(EjectorPlantTest, EjectPushStopsAfterTheSideSensorClearsOrAtTheLimit) {
    Run([&] {
        Real();
        const u16 m = Motor();
        MDHCTP_ExitSettings.velocity = 40.0;
        MDHCTP_ExitSettings.travel_limit = 3680.0;
        struct Row {
            double sensor_to;  // the side sensor reads on while the carriage is below this
            double away_mm;
            double end_mm;
            bool cleared;
        } rows[] = {{3300.0, 1e9, 3400.0, true}, {5000.0, 1e9, 3680.0, false}, {5000.0, 3500.0, 3500.0, false}};
        for (const Row& r : rows) {
            Board().sensors.clear();
            Board().SensorAdd(m, kSide, -10.0, r.sensor_to);
            Board().Of(m).away_mm = r.away_mm;
            Board().Place(m, 3200.0);
            MDHCORE_FaultSet(J, 0, 0);
            console_.Fresh();
            EXPECT_EQ(MDHCTPEJECTOR_EjectIntoProcessor(), 1) << r.sensor_to << " " << r.away_mm;
            const std::string out = Printed();
            EXPECT_NEAR(Board().Of(m).mm, r.end_mm, 4.0) << r.sensor_to << " " << r.away_mm;
            EXPECT_EQ(Has(out, "Side plate processor sensor clear... starting 2.5 seconds of extra push\n"), r.cleared);
            EXPECT_EQ(Has(out, "unexpectedly hit the away sensor"), r.away_mm < 1e8) << out;
            EXPECT_EQ(Fault(), 0);
            // The stepping is back at its own rate and the counter agrees with the carriage.
            u32 rate = 0;
            ASSERT_EQ(SMC_MotorParamGet(&m, 2, &rate), 0);
            EXPECT_EQ(rate, MDHCTP_Mh.msr[3]);
            EXPECT_NEAR(Counter(), Board().Of(m).mm, 1.0);
        }
        Board().Of(m).away_mm = 1e9;
    });
}

// A plate left on the way into the processor: Ejector Init suspends with
// 45904 offering only media removed; once a door has been opened and closed,
// media removed clears MediaOnEjector and the command ends cancelled after
// the ejector's own Init has run.
TEST_F(EjectorPlantTest, PlateLeftOnTheBridgeStopsInitUntilMediaRemoved) {
    Run([&] {
        Real();
        const u16 m = Motor();
        Board().Place(m, 30.0);
        ASSERT_EQ(MDHCTPUTIL_MediaOnEjectorSet(J, 1), 1);
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(J, 12901, 0, fetch_test::Requester, nullptr), 0);
        for (u32 i = 0; i < 4000 && MDHCORE_SuspendedCheck(J) == 0; ++i) NU_Sleep(1);
        ASSERT_NE(MDHCORE_SuspendedCheck(J), 0);
        u32 buttons = 0;
        EXPECT_EQ(Fault(&buttons), 45904);
        EXPECT_EQ(buttons, MDH_BUTTON_MEDIA_REMOVED);
        EXPECT_EQ(MDH_MediaRemovalWait, 1);
        // Media removed with no door opened: the plate is still reported.
        ASSERT_EQ(MDHCORE_SuspendMediaRemoved(J), 0);
        for (u32 i = 0; i < 1000 && MDHCORE_SuspendedCheck(J) != 0; ++i) NU_Sleep(1);
        for (u32 i = 0; i < 1000 && MDHCORE_SuspendedCheck(J) == 0; ++i) NU_Sleep(1);
        ASSERT_NE(MDHCORE_SuspendedCheck(J), 0);
        EXPECT_EQ(Fault(&buttons), 45904);
        EXPECT_EQ(MDHCTP_Mh.media_on_ejector, 1);
        EXPECT_HAS(Printed(), "Ejector Media Removed: Check for plate on ejector\n");
        // The door cycle ends the wait (as the media handler's door watch does).
        MDH_MediaRemovalWait = 0;
        ASSERT_EQ(MDHCORE_SuspendMediaRemoved(J), 0);
        auto ended = [] {
            for (const Event& e : g_events)
                if (e.code == MDH_CTL_CANCELLED || e.code == MDH_CTL_RELEASED || e.kind == MSG_KIND_ERROR) return true;
            return false;
        };
        for (u32 i = 0; i < 20000 && !ended(); ++i) NU_Sleep(1);
        const std::string out = Printed();
        ASSERT_FALSE(g_events.empty());
        // Cancelled (40212), after the pending Init ran to its end.
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_EQ(g_events.back().code, MDH_CTL_CANCELLED);
        EXPECT_HAS(out, "Ejector Media Removed: Trigger cleanup\n");
        EXPECT_HAS(out, "Ejector Init: End\n");
        EXPECT_EQ(MDHCTP_Mh.media_on_ejector, 0);
        EXPECT_NEAR(Board().Of(m).mm, 0.0, 1e-6) << "the pending Init homed the carriage";
    });
}

// The processor's side sensor as a plate pushed by pusher 1 meets it: on
// once the carriage has carried the lowered pusher 50 mm on.
volatile double g_pusher_down_at = -1.0;
void SideSensorTick(UNSIGNED) {
    u8 down = 0;
    IOS_PointValueGet("SE_Pusher1DownDrive", &down);
    const double at = StepperBoard::Get().Of(MDHCTP_Motors[4]).mm;
    if (down == 0) {
        g_pusher_down_at = -1.0;
    } else if (g_pusher_down_at < 0) {
        g_pusher_down_at = at;
    }
    IOS_SimPointForce(kSide, down != 0 && at > g_pusher_down_at + 50.0 ? 1 : 0);
}

// The eject books the plate off the unload table and then on the ejector
// before it pushes the plate into the processor. The store refusing either
// booking stops the eject at that step with the store's fault, the carriage
// at the eject position and the plate not pushed in: the store still holds
// the plate where it was.
TEST_F(EjectorPlantTest, RefusedBookingsStopTheEject) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(J, MDHFRDEF_TASK_INITIALIZED, 1);
        NU_TIMER side;
        NU_Create_Timer(&side, "SIDEPL", SideSensorTick, 0, 1, 1, NU_ENABLE_TIMER);
        struct Row {
            const char* step;
            u32 saves_before;
            u16 on_table, on_ejector;  // what the store holds after
        } const rows[] = {
            {"Ejector Eject: Set media not on unload table", 0, 1, 0},
            {"Ejector Eject: Set media on ejector", 1, 0, 0},
        };
        for (const Row& r : rows) {
            ASSERT_EQ(MDHCTPUTIL_MediaOnUnloadTableSet(J, 1), 1);
            ASSERT_EQ(MDHCTPUTIL_MediaOnEjectorSet(J, 0), 1);
            Board().Place(Motor(), 0.0);
            IOS_PointWrite(MDHCTP_Point("SE_Pusher1DownDrive"), 0);
            NU_Sleep(2);  // the processor clear again
            MDHCORE_FaultSet(J, 0, 0);
            MDS_MediaArguments a{};
            a.MainScanUm = 1030000;
            a.SubScanUm = 800000;
            a.MediaStacks = 1;
            a.Verified = 1;
            g_events.clear();
            console_.Fresh();
            STGMEDIA_SaveFailuresInject(1000, r.saves_before);
            ASSERT_EQ(MDHCORE_CommandSend(J, 12903, 0, fetch_test::Requester, &a), 0);
            for (u32 i = 0; i < 40000 && MDHCORE_SuspendedCheck(J) == 0 && g_events.empty(); ++i) NU_Sleep(1);
            STGMEDIA_SaveFailuresInject(0);
            const std::string out = Printed();
            ASSERT_NE(MDHCORE_SuspendedCheck(J), 0) << r.step << " " << MDHCORE_CurrentStepGet(J) << " " << Fault() << "\n" << out;
            EXPECT_STREQ(MDHCORE_CurrentStepGet(J), r.step);
            EXPECT_EQ(ERR_ParamErrorCodeGet(Fault()), STG_ERR_SAVE_FAILED) << r.step;
            EXPECT_EQ(MDHCTP_Mh.media_on_unload_table, r.on_table) << r.step;
            EXPECT_EQ(MDHCTP_Mh.media_on_ejector, r.on_ejector) << r.step;
            EXPECT_HAS(out, ") Ejector Eject: Check that the plate reached the processor\n");
            EXPECT_LACKS(out, "Ejector eject plate into processor");
            ASSERT_TRUE(actuation_plant::AbortedToIdle(J));
            MDHCORE_FlagSet(J, MDHFRDEF_TASK_INITIALIZED, 1);
        }
        NU_Control_Timer(&side, NU_DISABLE_TIMER);
        NU_Delete_Timer(&side);
    });
}

// Ticks the Init spent in its "Pusher 1 up" with both pushers lifted, and
// in its "Pusher 2 up" at all.
u32 g_lifted_in_first = 0, g_ticks_in_second = 0;
void PusherWatch(UNSIGNED) {
    const char* step = MDHCORE_CurrentStepGet(J);
    if (step == nullptr) return;
    u8 one = 0, two = 0;
    IOS_PointValueGet("SE_Pusher1DownDrive", &one);
    IOS_PointValueGet("SE_Pusher2DownDrive", &two);
    if (std::string(step) == "Ejector Init: Pusher 1 up" && one == 0 && two == 0) ++g_lifted_in_first;
    if (std::string(step) == "Ejector Init: Pusher 2 up") ++g_ticks_in_second;
}

// An eject stopped with its pusher down leaves it down; the next Init's
// "Pusher 1 up" lifts both pushers itself (its settling runs with both up),
// stamping A0 as it starts, and leaves "Pusher 2 up" nothing to do.
TEST_F(EjectorPlantTest, InitLiftsAPusherLeftDown) {
    Run([&] {
        Real();
        Board().Place(Motor(), 30.0);
        IOS_PointWrite(MDHCTP_Point("SE_Pusher1DownDrive"), 1);
        NU_TIMER watch;
        NU_Create_Timer(&watch, "PUSHWAT", PusherWatch, 0, 1, 1, NU_ENABLE_TIMER);
        UTL_LogClear();
        ASSERT_EQ(UTL_LogStart(0, MDHCTP_LogLabel), 0);
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(J, 12901, 0, fetch_test::Requester, nullptr), 0);
        for (u32 i = 0; i < 20000 && g_events.empty() && MDHCORE_SuspendedCheck(J) == 0; ++i) NU_Sleep(1);
        NU_Control_Timer(&watch, NU_DISABLE_TIMER);
        ASSERT_EQ(MDHCORE_SuspendedCheck(J), 0) << Fault();
        EXPECT_GE(g_lifted_in_first, 1u);
        EXPECT_EQ(g_ticks_in_second, 0u);
        EXPECT_FALSE(MDHCTP_PointOn("SE_Pusher1DownDrive"));
        u32 cursor = 0, a0 = 0;
        do {
            const UTL_LogEventDef* e = nullptr;
            UTL_LogEntryNext(MDHCTP_LogLabel, &cursor, &e, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (cursor != 0 && e == MDHCTP_PerformanceDescriptor(J, "A0")) ++a0;
        } while (cursor != 0);
        EXPECT_EQ(a0, 1u);
        NU_Delete_Timer(&watch);
    });
}

// Before the unload table tilts, the ejector must stand at its home sensor,
// or at 0 once initialised; the fault goes to the asking processor.
TEST_F(EjectorPlantTest, UnloadTableClearanceByHomeSensorOrPosition) {
    Run([&] {
        Real();
        const u16 m = Motor();
        struct Row {
            u32 status;
            double at;
            u8 initialised, ok;
            u16 fault;
        } rows[] = {{SMC_ST_ENABLED | SMC_ST_HOME, 5.0, 0, 1, 0},
                    {SMC_ST_ENABLED, 0.0, 1, 1, 0},
                    {SMC_ST_ENABLED, 0.0, 0, 0, 45905},
                    {SMC_ST_ENABLED, 0.4, 1, 0, 45903}};
        for (const Row& r : rows) {
            StepperBoard::Report(m, r.status);
            ASSERT_EQ(SMC_MotorPositionSetReal(&m, r.at), 0);
            MDHCORE_FlagSet(J, MDHFRDEF_TASK_INITIALIZED, r.initialised);
            MDHCORE_FaultSet(MDH_UNLOADTABLE, 0, 0);
            MDHCORE_FaultSet(J, 0, 0);
            NU_Sleep(1);
            EXPECT_EQ(MDHCTPEJECTOR_UnloadTableClearCheck(MDH_UNLOADTABLE), r.ok) << r.at;
            u32 buttons = 0;
            EXPECT_EQ(fetch_test::FaultCode(MDH_UNLOADTABLE, &buttons), r.fault) << r.at;
            if (r.fault != 0) {
                EXPECT_EQ(buttons, 15u);
            }
            EXPECT_EQ(Fault(), 0) << "nothing charged to the ejector";
        }
    });
}

// A carriage that has lost steps meets its home sensor on the way to the
// home position: a warning, then off the sensor, homed again and moved on.
TEST_F(EjectorPlantTest, MoveHomeRecoversFromAnEarlyHomeSensor) {
    Run([&] {
        Real();
        const u16 m = Motor();
        MDHCORE_FlagSet(J, MDHFRDEF_TASK_INITIALIZED, 1);
        Board().Place(m, 100.0);
        Board().Of(m).mm -= 60.0;  // the counter says 100, the carriage stands at 40
        const u32 before = Board().Of(m).moves;
        console_.Fresh();
        EXPECT_EQ(MDHCTPEJECTOR_MoveHomeStep(0), 1);
        const std::string out = Printed();
        EXPECT_HAS(out, "unexpectedly hit the home sensor");
        EXPECT_HAS(out, "(ID:0) Ejector jog off the home sensor\n");
        EXPECT_EQ(Fault(), 0);
        EXPECT_NEAR(Board().Of(m).mm, 2.0, 0.5);
        EXPECT_NEAR(Counter(), 2.0, 0.5);
        // Move, jog off, three homes, move again.
        EXPECT_EQ(Board().Of(m).moves - before, 6u);
    });
}

// A punched plate on a right-to-left machine: Eject Prepare (12902) works
// out the plate's punch shift from its punch group, and Position Plate
// Punch (12905) moves behind the plate, pushes it to the punch, then jogs
// 50 mm back off it, away from the plate whichever side it pushed from.
class PunchEjectorPlantTest : public EjectorPlantTest {
  protected:
    void SetUp() override {
        g_events.clear();
        stepper_test::StoreOptions({PRD_OPT_AUTOLOADER, PRD_OPT_PUNCH, PRD_OPT_RIGHT_TO_LEFT});
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
};

TEST_F(PunchEjectorPlantTest, PunchJogBacksOffThePlateOnARightToLeftMachine) {
    Run([&] {
        Real();
        ASSERT_EQ(MDHCTP_Opt.righttoleft, 1);
        const u16 m = Motor();
        // Where the carriage stood at the end of each of its moves, by step.
        std::vector<std::pair<std::string, double>> ends;
        Board().on_end = [&ends, m](StepperBoard::Axis& a) {
            const char* step = MDHCORE_CurrentStepGet(J);
            if (a.motor == m) ends.emplace_back(step != nullptr ? step : "", a.mm);
        };
        auto send = [](u16 code, MDS_MediaArguments* a) {
            g_events.clear();
            EXPECT_EQ(MDHCORE_CommandSend(J, code, 0, fetch_test::Requester, a), 0) << code;
            // The command's end: an error, or a state that is no progress report.
            auto final = [] {
                return !g_events.empty() &&
                       (g_events.back().kind == MSG_KIND_ERROR || g_events.back().code < 5303 || g_events.back().code > 5342);
            };
            for (u32 i = 0; i < 20000 && !final() && MDHCORE_SuspendedCheck(J) == 0; ++i) NU_Sleep(1);
            return final() && g_events.back().kind == MSG_KIND_STATE;
        };
        ASSERT_TRUE(send(12901, nullptr)) << Fault();
        // The punch task takes up its option once it has started.
        PUN_Group none{};
        for (u32 i = 0; i < 400 && PUN_GroupGet(0, &none) != 0; ++i) NU_Sleep(1);
        for (s32 offset_um : {200000, -200000}) {
            PUN_Group g{};
            ASSERT_EQ(PUN_GroupGet(0, &g), 0);
            g.offset = offset_um;
            ASSERT_EQ(PUN_GroupSet(0, &g), 0);
            MDS_MediaArguments* a = nullptr;
            ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
            a->MediaStacks = 1;
            a->MainScanUm = 1030000;
            a->SubScanUm = 800000;
            a->Thickness = 300;
            a->LoadMethod = 1;
            a->PunchGroup[0] = 1;
            ASSERT_TRUE(send(12902, a)) << offset_um << " " << Fault();
            ends.clear();
            console_.Fresh();
            ASSERT_TRUE(send(12905, a)) << offset_um << " " << Fault();
            const std::string out = Printed();
            auto at = [&](const char* step) {
                for (const auto& e : ends)
                    if (e.first.find(step) != std::string::npos) return e.second;
                ADD_FAILURE() << "no move in " << step << " for " << offset_um << "\n" << out;
                return 0.0;
            };
            const double behind = at("Move to punch push position");
            const double punched = at("Move to punch position");
            const double backed = at("Jog away from plate");
            EXPECT_GT(std::fabs(punched - behind), 50.0) << offset_um;
            EXPECT_NEAR(std::fabs(backed - punched), 50.0, 1.0) << offset_um;
            EXPECT_EQ(backed - punched < 0, behind - punched < 0) << "the jog goes back the way the push came, " << offset_um;
            EXPECT_LACKS(out, "( simulation )");
        }
        Board().on_end = nullptr;
    });
}

}  // namespace
