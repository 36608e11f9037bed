// The fetcher and the load table on their real stepper paths, inside the
// whole firmware on the virtual clock: the stepper service drives a simulated
// stepper board whose channels move tick by tick, and the sensors the moves
// look for read on over scripted stretches of the travel. A small actuator
// plant lets the cup vacuum sensors follow their drives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/STEPPERBOARD.h"
#include "MPC/MPCCTPGC.h"
#include "Media/MDH/MDHPRIV.h"
#include "MDHFETCHEVENTS.h"
#include "Plot/MPC/MPCCAR.h"
#include "support/CODEFORMS.h"

namespace {

using stepper_test::StepperBoard;

using fetch_test::Event;
using fetch_test::g_events;
using fetch_test::Requester;

// Vacuum sensors follow their drives, as the cups take hold at once.
const char* const kFollow[][2] = {{"LT_CenterCupsVacDrive", "LT_SensorCenterCupsVac"},
                                  {"LT_LeftCupsVacDrive", "LT_SensorLeftCupsVac"},
                                  {"LT_RightCupsVacDrive", "LT_SensorRightCupsVac"}};
// A vacuum sensor that stays off whatever its drive does (a cup that leaks).
const char* g_leaking = nullptr;
void ActuatorTick(UNSIGNED) {
    for (const auto& f : kFollow) {
        if (g_leaking != nullptr && std::string(g_leaking) == f[1]) continue;
        u8 on = 0;
        IOS_PointValueGet(f[0], &on);
        IOS_SimPointForce(f[1], on);
    }
}

class PlantTest : public FirmwareTest {
  protected:
    virtual std::vector<PRD_OptionId> Options() { return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}; }
    void SetUp() override {
        g_events.clear();
        stepper_test::StoreOptions(Options());
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
    }
    static StepperBoard& Board() { return StepperBoard::Get(); }
    static u16 FetcherMotor() { return MDHCTP_Motors[1]; }
    static u16 TableMotor() { return MDHCTP_Motors[2]; }
    // Both devices on their real paths with the plant running.
    void Real() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        // The simulated machine's open hood would abort the moves.
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 1);
        IOS_SimPointForce("SSR_SensorBinDoorClosed", 1);
        MDHCTPFETCHER_StepperSetUp = 1;
        StepperBoard::MotionStart();
        NU_Create_Timer(&actuators_, "ACTPLANT", ActuatorTick, 0, 1, 1, NU_ENABLE_TIMER);
        NU_Sleep(2);
    }
    static u16 Fault(u16 processor, u32* buttons = nullptr) { return fetch_test::FaultCode(processor, buttons); }
    static void FaultClear(u16 processor) { MDHCORE_FaultSet(processor, 0, 0); }
    // Sends a command and answers its last answer once it ended.
    static Event Send(u16 processor, u16 code, MDS_MediaArguments* a = nullptr, u32 ticks = 20000) {
        g_events.clear();
        EXPECT_EQ(MDHCORE_CommandSend(processor, code, 0, Requester, a), 0) << code;
        for (u32 i = 0; i < ticks && g_events.empty(); ++i) NU_Sleep(1);
        EXPECT_FALSE(g_events.empty()) << code << " never answered";
        return g_events.empty() ? Event{} : g_events.back();
    }
    static double Counter(u16 motor) {
        double pos = 0;
        EXPECT_EQ(SMC_MotorPositionGetReal(&motor, &pos), 0);
        return pos;
    }
    NU_TIMER actuators_;
};

// A move that ends 1.0 mm short is accepted; 1.001 mm short is tried twice
// more and then fails. The motors get a fine scale (1000 microsteps per mm)
// so that the board's counter can tell the two apart.
TEST_F(PlantTest, CheckedMoveAcceptsOneMillimetreAndRetriesTwiceBeyond) {
    Run([&] {
        Real();
        struct Row {
            bool fetcher;
            double short_mm;
            u8 ok;
            u16 fault;
            u32 goes;
        } rows[] = {{true, 0.0, 1, 0, 1},  {true, 1.0, 1, 0, 1},  {true, 1.001, 0, 45833, 3},
                    {false, 0.0, 1, 0, 1}, {false, 1.0, 1, 0, 1}, {false, 1.001, 0, 40518, 3}};
        for (const Row& r : rows) {
            const u16 m = r.fetcher ? FetcherMotor() : TableMotor();
            const u16 p = r.fetcher ? MDH_FETCHER : MDH_LOADTABLE;
            ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 250.0), 0);
            ASSERT_DOUBLE_EQ(StepperBoard::Scale(m), 1000.0) << "microsteps per mm";
            Board().Place(m, 98.0);
            Board().Of(m).short_mm = r.short_mm;
            FaultClear(p);
            const u32 before = Board().Of(m).moves;
            console_.Fresh();
            const u8 ok = r.fetcher ? MDHCTPFETCHER_MoveTo(100.0, 2.0, 300, 1)
                                    : MDHCTPLOADTB_Move("Load table move to position", 100.0, 2.0, 300, 1);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            const char* word = r.fetcher ? "Fetcher" : "Load table";
            EXPECT_EQ(ok, r.ok) << word << " " << r.short_mm;
            EXPECT_EQ(Board().Of(m).moves - before, r.goes) << word << " " << r.short_mm;
            EXPECT_NEAR(Counter(m), 100.0 - r.short_mm, 1e-9);
            if (r.ok) {
                EXPECT_LACKS(out, std::string(word) + " move failed");
                EXPECT_EQ(Fault(p), 0);
            } else {
                u32 buttons = 0;
                EXPECT_HAS(out, std::string(word) + " move failed... retrying\n");
                EXPECT_HAS(out, std::string(word) + " move failed again... retrying again\n");
                EXPECT_EQ(Fault(p, &buttons), r.fault);
                EXPECT_EQ(buttons, 9u);
            }
        }
        // Without the stepper set up the fetcher refuses before anything moves.
        MDHCTPFETCHER_StepperSetUp = 0;
        const u32 before = Board().Of(FetcherMotor()).moves;
        EXPECT_EQ(MDHCTPFETCHER_MoveTo(10.0, 2.0, 300, 1), 0);
        EXPECT_EQ(Fault(MDH_FETCHER), 45801);
        EXPECT_EQ(Board().Of(FetcherMotor()).moves, before);
    });
}

// The home park search: a move to the park position, then searches at the
// finest microstep rate -25, +50, -75 and +100 mm from where each ended,
// stopping on the safe-home sensor; not found after the fourth: 40261. The
// microstep rate and the counter come back as they were.
TEST_F(PlantTest, HomeParkSearchWidensUntilItFindsTheSensor) {
    Run([&] {
        Real();
        const u16 m = FetcherMotor();
        const double park = 268.0;
        const double scale = StepperBoard::Scale(m);
        struct Row {
            double from, to;  // where the sensor reads on, from the park position
            u32 searches;
            u16 fault;
        } rows[] = {{-1.0, 1.0, 0, 0},     {-20.0, -15.0, 1, 0}, {10.0, 20.0, 2, 0},
                    {-40.0, -35.0, 3, 0}, {40.0, 45.0, 4, 0},   {60.0, 70.0, 4, 40261}};
        for (const Row& r : rows) {
            Board().sensors.clear();
            Board().SensorAdd(m, "FET_SensorSafeHome", park + r.from, park + r.to);
            Board().Place(m, 100.0);
            FaultClear(MDH_FETCHER);
            const u32 before = Board().Of(m).moves;
            const Event e = Send(MDH_FETCHER, 12862);
            EXPECT_EQ(Board().Of(m).moves - before, 1 + r.searches) << r.from;
            EXPECT_EQ(Fault(MDH_FETCHER), r.fault) << r.from;
            if (r.fault == 0) {
                EXPECT_EQ(e.kind, MSG_KIND_STATE) << r.from;
                const double at = Board().Of(m).mm;
                EXPECT_TRUE(at >= park + r.from - 0.5 && at <= park + r.to + 0.5) << r.from << ": stopped at " << at;
            }
            EXPECT_DOUBLE_EQ(StepperBoard::Scale(m), scale) << "microstep rate restored";
            EXPECT_NEAR(Counter(m), Board().Of(m).mm, 1.0 / scale + 1e-9) << "counter rescaled with the rate";
        }
    });
}

// Homing runs until the home sensor; an initialised device whose counter
// then reads more than 1 mm off zero is losing steps (40255, a warning).
TEST_F(PlantTest, HomingFindsLostSteps) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_INITIALIZED, 1);
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_INITIALIZED, 1);
        struct Row {
            bool fetcher;
            double lost;  // the mechanism stands this far nearer home than its counter says
            bool warned;
        } rows[] = {{true, 0.0, false}, {true, 1.0, false}, {true, 3.0, true}, {false, 0.6, false}, {false, 2.5, true}};
        for (const Row& r : rows) {
            const u16 m = r.fetcher ? FetcherMotor() : TableMotor();
            Board().Place(m, 60.0);
            Board().Of(m).mm -= r.lost;
            console_.Fresh();
            EXPECT_EQ(r.fetcher ? MDHCTPFETCHER_Home() : MDHCTPLOADTB_Home(), 1) << r.lost;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_NEAR(Board().Of(m).mm, 0.0, 1e-9);
            EXPECT_NEAR(Counter(m), 0.0, 1e-9) << "the counter is zeroed at home";
            const std::string warning = std::string("The ") + (r.fetcher ? "Fetcher" : "LoadTable") + " stepper motor is losing steps";
            if (r.warned) {
                EXPECT_HAS(out, warning);
            } else {
                EXPECT_LACKS(out, warning);
            }
        }
    });
}

// The away park: a move to the park position (an away sensor met first, as
// after lost steps, ends it with 40277; the counter is then declared 10 mm
// beyond the park and the move repeated), then, without the safe-away sensor,
// searches -25 and +100 mm at the finest microstep rate.
TEST_F(PlantTest, AwayParkSearchesAndRecoversFromTheAwaySensor) {
    Run([&] {
        Real();
        const u16 m = FetcherMotor();
        const double park = MDHCTP_Mh.fetcher_away_park_pos;
        ASSERT_GT(park, 100.0);
        struct Row {
            double from, to;  // safe-away sensor, from the park position
            double lost;      // the mechanism stands this far beyond its counter
            u32 goes;
            u16 fault;
        } rows[] = {{-1.0, 1.0, 0, 1, 0},  {-20.0, -10.0, 0, 2, 0},  {40.0, 50.0, 0, 3, 0},
                    {-1.0, 1.0, 30.0, 3, 0}, {80.0, 90.0, 0, 3, 40261}};
        for (const Row& r : rows) {
            Board().sensors.clear();
            Board().SensorAdd(m, "FET_SensorSafeAway", park + r.from, park + r.to);
            Board().Place(m, 100.0);
            Board().Of(m).mm += r.lost;
            Board().Of(m).away_mm = r.lost != 0 ? park + 20.0 : 1e9;
            FaultClear(MDH_FETCHER);
            const u32 before = Board().Of(m).moves;
            Send(MDH_FETCHER, 12863);
            EXPECT_EQ(Board().Of(m).moves - before, r.goes) << r.from << " lost " << r.lost;
            EXPECT_EQ(Fault(MDH_FETCHER), r.fault) << r.from << " lost " << r.lost;
            if (r.fault == 0) {
                EXPECT_NEAR(Counter(m), park, 1e-6) << "declared at the park position";
                EXPECT_TRUE(Board().Of(m).mm >= park + r.from - 0.5 && Board().Of(m).mm <= park + r.to + 0.5)
                    << r.from << " lost " << r.lost << ": stopped at " << Board().Of(m).mm;
            }
        }
    });
}

// The move to the home position (5 mm) meets the home sensor when the
// fetcher lost steps (40269): it warns, jogs 20 mm off the sensor, homes and
// moves again. On time it moves once.
// The home-position move (12857) and the pick-position move (12858) both end
// at 5 mm; a mechanism that lost steps reaches the home sensor first (40269,
// parameterized) and is homed and moved again.
TEST_F(PlantTest, HomeAndPickMovesRecoverFromTheHomeSensor) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_INITIALIZED, 1);  // else it homes first
        const u16 m = FetcherMotor();
        struct Row {
            u16 code;
            double lost;  // the mechanism stands this far nearer home than its counter says
            u32 goes;
        } rows[] = {{12857, 0.0, 1}, {12857, 10.0, 4}, {12858, 0.0, 1}, {12858, 10.0, 4}};
        for (const Row& r : rows) {
            Board().Place(m, 100.0);
            Board().Of(m).mm -= r.lost;
            FaultClear(MDH_FETCHER);
            const u32 before = Board().Of(m).moves;
            console_.Fresh();
            const Event e = Send(MDH_FETCHER, r.code);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_EQ(e.kind, MSG_KIND_STATE) << r.code << " " << r.lost;
            EXPECT_EQ(Board().Of(m).moves - before, r.goes) << r.code << " " << r.lost;
            EXPECT_NEAR(Board().Of(m).mm, 5.0, 0.25) << r.code << " " << r.lost;
            EXPECT_NEAR(Counter(m), 5.0, 0.25) << r.code << " " << r.lost;
            if (r.lost != 0) {
                EXPECT_TRUE(NamesCode(out, 40269)) << out;
            }
        }
    });
}

// After a restart the carriage runs away until the home park sensor meets
// it (home park, 268 mm) or the away sensor stops it (away park + 10 mm);
// standing on the home park sensor already, it does not move.
TEST_F(PlantTest, AwayOrHomeParkStopsAtTheFirstSensor) {
    Run([&] {
        Real();
        const u16 m = FetcherMotor();
        const double park = MDHCTP_Mh.fetcher_away_park_pos;
        ASSERT_GT(park, 400.0);
        Board().sensors.clear();
        // The flag is wider than the 7.5 mm the carriage runs in one tick.
        Board().SensorAdd(m, "FET_SensorSafeHome", 262.0, 290.0);
        Board().Of(m).away_mm = park + 10.0;
        struct Row {
            double from;  // where the carriage really is; its counter reads 0
            double ends;  // where it comes to rest (a stop on the sensor runs a little on)
            double declared;
            u32 goes;
        } rows[] = {{100.0, 276.0, 268.0, 1}, {268.0, 268.0, 268.0, 0}, {400.0, park + 10.0, park + 10.0, 1}};
        for (const Row& r : rows) {
            Board().Place(m, r.from);
            const u16 mm = m;
            ASSERT_EQ(SMC_MotorPositionSetReal(&mm, 0.0), 0);
            FaultClear(MDH_FETCHER);
            const u32 before = Board().Of(m).moves;
            EXPECT_EQ(MDHCTPFETCHER_AwayOrHomePark(), 1) << r.from << " " << Fault(MDH_FETCHER);
            EXPECT_EQ(Board().Of(m).moves - before, r.goes) << r.from;
            EXPECT_NEAR(Board().Of(m).mm, r.ends, 14.0) << r.from;
            EXPECT_NEAR(Counter(m), r.declared, 1e-6) << r.from;
        }
    });
}

// Plate width: the window calibration finds the empty deck's two edges with
// -50 and +50 mm jogs at the finest rate; the verify wants the window at
// least 40 mm wide around the ideal measure position (152 mm here). The
// measurement then moves from the measure position toward the far edge until
// the plate's edge trips the sensor; the drop offset is where that happened
// less the ideal position. A plate that never trips it fails with 45831.
TEST_F(PlantTest, PlateWidthWindowAndMeasurement) {
    Run([&] {
        Real();
        const u16 m = FetcherMotor();
        MDHCTP_Mh.hardware_config = 0x4;  // the width sensor, measured in the fetcher's own task
        ASSERT_DOUBLE_EQ(MDHCTPFETCHER_IdealMeasurePosition(), 152.0);
        const double scale = StepperBoard::Scale(m);
        struct Window {
            double top, bottom;
            u8 ok;
        } windows[] = {{140.0, 170.0, 0}, {130.0, 175.0, 1}};
        for (const Window& w : windows) {
            Board().sensors.clear();
            Board().SensorAdd(m, "FET_SensorPlateWidth", -1000.0, w.top);
            Board().SensorAdd(m, "FET_SensorPlateWidth", w.bottom, 5000.0);
            Board().Place(m, 300.0);
            FaultClear(MDH_FETCHER);
            console_.Fresh();
            EXPECT_EQ(MDHCTPFETCHER_WidthWindowCalibrate(), 1) << w.top;
            EXPECT_NEAR(MDHCTPFETCHER_WindowTop, w.top, 0.3);
            EXPECT_NEAR(MDHCTPFETCHER_WindowBottom, w.bottom, 0.3);
            EXPECT_DOUBLE_EQ(StepperBoard::Scale(m), scale) << "microstep rate restored";
            EXPECT_EQ(MDHCTPFETCHER_WidthWindowVerify(), w.ok) << w.top;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            if (w.ok) {
                EXPECT_EQ(Fault(MDH_FETCHER), 0);
            } else {
                EXPECT_EQ(Fault(MDH_FETCHER), 45832);
                EXPECT_HAS(out, "Plate width measure window calibration failed: Invalid window size\n");
            }
        }
        // A plate whose edge lies 8 mm beyond the ideal position, then none.
        for (const bool plate : {true, false}) {
            Board().sensors.resize(2);
            if (plate) Board().SensorAdd(m, "FET_SensorPlateWidth", 160.0, 162.0);
            MDHCTPFETCHER_DropOffset = 99.0;
            FaultClear(MDH_FETCHER);
            EXPECT_EQ(MDHCTPFETCHER_MeasureMove(), 1);
            EXPECT_NEAR(Board().Of(m).mm, 135.0, 0.5) << "the window's top edge + 5 mm";
            console_.Fresh();
            EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasure(), plate ? 1 : 0);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            if (plate) {
                EXPECT_NEAR(MDHCTPFETCHER_DropOffset, 8.0, 0.3);
                EXPECT_HAS(out, "Plate drop offset: ");
            } else {
                EXPECT_EQ(MDHCTPFETCHER_DropOffset, 0.0);
                EXPECT_EQ(Fault(MDH_FETCHER), 45831);
                EXPECT_HAS(out, "Fetcher: Plate is not tripping the sensor at the measure end position 170.");
            }
        }
    });
}

// With HardwareConfig 0x10000 at start-up the measurement runs in the
// background task "MDHFM" while the slipsheet drops: the start step hands it
// over and the wait step (slot 13, 200 ticks) takes its result. The ideal
// position is then 485 mm; the window is 460-510 mm, so the task searches
// from 465 to 505 mm at 5 mm/s.
class WidthTaskPlantTest : public PlantTest {
  protected:
    void SetUp() override {
        g_events.clear();
        FwEarlierStart([&] {
            for (PRD_OptionId id : Options()) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
            const u32 config = 0x10000u | 0x4u;
            ASSERT_EQ(PRM_KeyElementWrite(4537, 0, 0, &config, 4), 0);
        });
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
    }
};

TEST_F(WidthTaskPlantTest, BackgroundMeasurementGivesTheDropOffset) {
    Run([&] {
        Real();
        ASSERT_EQ(MDHCTP_Mh.hardware_config, 0x10004u);
        ASSERT_DOUBLE_EQ(MDHCTPFETCHER_IdealMeasurePosition(), 485.0);
        const u16 m = FetcherMotor();
        MDHCTPFETCHER_WindowTop = 460.0;
        MDHCTPFETCHER_WindowBottom = 510.0;
        IOS_SimPointForce("FET_SensorPlate", 1);
        const double scale = StepperBoard::Scale(m);
        struct Row {
            double edge;  // where the plate's edge trips the sensor; 0: nowhere
            u8 ok;
            double offset;
            u16 fault;
        } rows[] = {{493.0, 1, 8.0, 0}, {481.5, 1, -3.5, 0}, {0.0, 0, 0.0, 45831}};
        for (const Row& r : rows) {
            Board().sensors.clear();
            if (r.edge != 0)
                Board().SensorAdd(m, "FET_SensorPlateWidth", r.edge, r.edge + 2.0);
            else
                Board().SensorAdd(m, "FET_SensorPlateWidth", -1000.0, -999.0);
            Board().Place(m, 465.0);
            MDHCTPFETCHER_DropOffset = 99.0;
            FaultClear(MDH_FETCHER);
            console_.Fresh();
            ASSERT_EQ(MDHCTPFETCHER_PlateWidthMeasureStart(), 1);
            EXPECT_EQ(MDHCTPFETCHER_DropOffset, 0.0) << "the start step clears the last result";
            const UNSIGNED start = NU_Retrieve_Clock();
            EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasureWait(), r.ok) << r.edge;
            EXPECT_LE(NU_Retrieve_Clock() - start, 200u) << "within slot 13";
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_DOUBLE_EQ(StepperBoard::Scale(m), scale) << "microstep rate restored";
            if (r.ok) {
                EXPECT_NEAR(MDHCTPFETCHER_DropOffset, r.offset, 0.5) << r.edge;
                EXPECT_NEAR(Board().Of(m).mm, r.edge, 0.5) << "stopped on the edge";
                EXPECT_HAS(out, "Plate drop offset: ");
            } else {
                EXPECT_EQ(Fault(MDH_FETCHER), r.fault);
                EXPECT_NEAR(Board().Of(m).mm, 505.0, 0.3) << "searched to the window's end";
                EXPECT_HAS(out, "Fetcher: Plate is not tripping the sensor at the measure end position 505.");
            }
        }
        // A plate lying over the sensor before the search starts is refused at once.
        Board().sensors.clear();
        Board().SensorAdd(m, "FET_SensorPlateWidth", 0.0, 1000.0);
        FaultClear(MDH_FETCHER);
        EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasureStart(), 0);
        EXPECT_EQ(Fault(MDH_FETCHER), 45830);
        EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasureWait(), 1) << "nothing was started";
    });
}

// ---- Load table: registration, measuring and calibration ----------------------------------

class TablePlantTest : public PlantTest {
  protected:
    // One plate of `subscan_um` along the drum on the load table (the table
    // chooses its pins by that size, as the engine does).
    MDS_MediaArguments* Load(u32 subscan_um, u8 bay = 1) {
        MDS_MediaArguments* a = nullptr;
        EXPECT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = 1;
        a->MainScanUm = 1030000;
        a->SubScanUm = subscan_um;
        a->Thickness = 300;
        a->Bay = bay;
        a->LoadMethod = 2;
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        return a;
    }
    static u32 T0() { return MPC_GcNvs.sscan_size_max[0] * 1000u; }
    static u32 T1() { return MPC_GcNvs.sscan_size_max[1] * 1000u; }
    static bool On(const char* name) {
        u8 v = 0;
        IOS_PointValueGet(name, &v);
        return v != 0;
    }
};

// Verify: the pair's drive is switched on and its sensor read; a lost
// registration is ignored unless EnableRegCheck has bit 0x4 (40514); a
// registered plate hands the table's own check to the engine.
TEST_F(TablePlantTest, RegistrationCheckFollowsEnableRegCheck) {
    Run([&] {
        Real();
        MDHCTP_Opt.dual_plate = 0;
        ASSERT_LT(T0(), T1());
        struct Row {
            u32 width;
            const char* drive;
            const char* sensor;
        } rows[] = {{T0(), "REG_Drive1", "REG_Sensor1"}, {T0() + 1, "REG_Drive0", "REG_Sensor1"}, {T1() + 1, "REG_Drive0", "REG_Sensor2"}};
        for (const Row& r : rows) {
            Load(r.width);
            for (const char* s : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) IOS_SimPointForce(s, 1);
            IOS_SimPointForce(r.sensor, 0);
            NU_Sleep(2);
            // Lost, and ignored without bit 0x4.
            MDHCTP_Mh.enable_reg_check = 0;
            FaultClear(MDH_LOADTABLE);
            console_.Fresh();
            EXPECT_EQ(MDHCTPLOADTB_VerifyRegistration(), 1) << r.width;
            NU_Sleep(2);
            EXPECT_HAS(console_.Fresh(), "Registration lost due to preload, but it is being ignored\n");
            EXPECT_TRUE(On(r.drive)) << r.drive;
            // With it the registration fails with 40514.
            MDHCTP_Mh.enable_reg_check = 0x4;
            EXPECT_EQ(MDHCTPLOADTB_VerifyRegistration(), 0) << r.width;
            u32 buttons = 0;
            EXPECT_EQ(Fault(MDH_LOADTABLE, &buttons), 40514) << r.width;
            EXPECT_EQ(buttons, 9u);
            // The pair's own sensor on: registered.
            IOS_SimPointForce(r.sensor, 1);
            NU_Sleep(2);
            MDHCTPLOADTB_RegConfirm = 0;
            EXPECT_EQ(MDHCTPLOADTB_VerifyRegistration(), 1) << r.width;
            EXPECT_EQ(MDHCTPLOADTB_RegState, 2u);
            EXPECT_EQ(MDHCTPLOADTB_RegConfirm, 1u);
        }
    });
}

// Registration on the drum: the table searches toward the pins at 3 mm/s
// until the pair's sensor reads on; a plate that springs back off the pins
// is chased with up to two -0.5 mm jogs; a plate that never reaches them
// fails with 40520 naming the pins, and a table that runs into its home
// sensor first (lost steps) with 40270. Both failures let go of the plate,
// back off and take hold again, keeping the registration fault. A thin plate
// is first pushed to its push position and searched for by a -60 mm jog.
TEST_F(TablePlantTest, RegisterOnDrumSearchJogsAndFallsBack) {
    Run([&] {
        Real();
        const u16 m = TableMotor();
        enum Kind { CLEAN, SPRING_ONCE, SPRING_ALWAYS, NEVER, LOST_STEPS, THIN, THIN_NEVER };
        struct Row {
            Kind kind;
            u32 goes;       // moves the board ran (0: not counted, the homing may step off its sensor first)
            u8 ok;
            u16 fault;
            double at;      // where the table ends (mm), within a tick's travel; a thin plate's for a 608 mm push position
        } rows[] = {
            {CLEAN, 2, 1, 0, 22.0},        {SPRING_ONCE, 3, 1, 0, 21.5}, {SPRING_ALWAYS, 4, 1, 0, 21.0},
            {NEVER, 2, 0, 40520, 17.0},   {LOST_STEPS, 0, 0, 40270, 12.0},
            {THIN, 3, 1, 0, 562.0},       {THIN_NEVER, 3, 0, 40520, 558.0},
        };
        for (const Row& r : rows) {
            const bool thin = r.kind == THIN || r.kind == THIN_NEVER;
            MDHCTP_Opt.dual_plate = thin ? 1 : 0;
            MDHCTP_Mh.hardware_config = thin ? 0x800u : 0u;
            MDHCTP_Mh.load_table_preload_distance = 2000;  // 2 mm toward the pins' spring
            Load(T0())->Thickness = thin ? 200 : 300;  // pins 2 and 3
            // A thin plate is pushed to its length less 192 mm.
            const double push = T0() / 1000.0 - 192.0, shift = thin ? push - 608.0 : 0.0;
            const char* sensor = thin ? "REG_Sensor0" : "REG_Sensor1";
            Board().sensors.clear();
            Board().on_end = nullptr;
            if (r.kind != NEVER && r.kind != LOST_STEPS && r.kind != THIN_NEVER)
                Board().SensorAdd(m, sensor, 0.0, thin ? 560.0 + shift : 20.0);
            else
                Board().SensorAdd(m, sensor, -1000.0, -999.0);
            Board().Place(m, 300.0);
            if (r.kind == LOST_STEPS) Board().Of(m).mm = 90.0;  // the counter still says 300
            u32 springs = r.kind == SPRING_ONCE ? 1 : r.kind == SPRING_ALWAYS ? 3 : 0;
            if (springs != 0)
                Board().on_end = [&springs](StepperBoard::Axis& a) {
                    if (springs == 0) return;
                    --springs;
                    // Off the pins by 0.3 mm (once) or by more than a jog (always).
                    StepperBoard::Get().sensors[0].to_mm = a.mm - (springs == 0 ? 0.3 : 0.6);
                };
            FaultClear(MDH_LOADTABLE);
            MDH_Processors[MDH_LOADTABLE].buttons = 0;
            const u32 before = Board().Of(m).moves;
            console_.Fresh();
            EXPECT_EQ(MDHCTPLOADTB_RegisterOnDrum(), r.ok) << r.kind;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            if (r.goes != 0) {
                EXPECT_EQ(Board().Of(m).moves - before, r.goes) << r.kind;
            }
            EXPECT_NEAR(Board().Of(m).mm, r.at + shift, 0.65) << r.kind;
            u32 buttons = 0;
            EXPECT_EQ(Fault(MDH_LOADTABLE, &buttons), r.fault) << r.kind;
            if (r.fault != 0) {
                EXPECT_HAS(out, "Could not register plate(s)!\n");
                EXPECT_EQ(buttons & (MDH_BUTTON_RESUME | MDH_BUTTON_RELEASE), MDH_BUTTON_RESUME | MDH_BUTTON_RELEASE) << r.kind;
                EXPECT_TRUE(On("LT_CenteringUnlockDrive")) << "taken hold of again";
            }
            if (thin) {
                char line[40];
                std::snprintf(line, sizeof line, "Push position: %.3f\n", push);
                EXPECT_HAS(out, line);
            }
        }
        Board().on_end = nullptr;
    });
}

// Measuring: the table searches toward 2 mm until the plate-length sensor
// trips; the stack shift is where it tripped less LTDistSensorToLEC and
// 12 mm. A sensor that never trips fails with 40517 for the bay.
TEST_F(TablePlantTest, PlateMeasureSetsTheStackShift) {
    Run([&] {
        Real();
        MDHCTP_Opt.dual_plate = 0;
        const u16 m = TableMotor();
        MDHCTP_Mh.lt_dist_sensor_to_lec[1] = 100000;
        struct Row {
            u8 bay;
            double trips;  // the sensor reads on below this (mm); 0: never
            u16 fault;
            double shift;
        } rows[] = {{1, 115.0, 0, 3.0}, {2, 110.5, 0, -1.5}, {3, 0.0, 40517, 0}};
        for (const Row& r : rows) {
            Load(T0(), r.bay);
            MDHCTP_Bays[r.bay - 1].stack_shift = 0;
            Board().sensors.clear();
            Board().SensorAdd(m, "PS_LoadTable2", r.trips > 0 ? 0.0 : -1000.0, r.trips > 0 ? r.trips : -999.0);
            Board().Place(m, 210.0);
            FaultClear(MDH_LOADTABLE);
            const u8 ok = MDHCTPLOADTB_PlateMeasure();
            u32 buttons = 0;
            EXPECT_EQ(Fault(MDH_LOADTABLE, &buttons), r.fault) << +r.bay;
            if (r.fault == 0) {
                EXPECT_EQ(ok, 1);
                EXPECT_NEAR(MDHCTP_Bays[r.bay - 1].stack_shift / 1000.0, r.shift, 0.35) << +r.bay;
                EXPECT_NE(MDHCTP_Bays[r.bay - 1].stack_shift, 0);
            } else {
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(buttons, 8u | MDH_BUTTON_RELEASE);
                EXPECT_EQ(MDHCTP_Bays[r.bay - 1].stack_shift, 0);
                EXPECT_NEAR(Board().Of(m).mm, 2.0, 0.2) << "searched to the end";
            }
        }
    });
}

// The grab move of an automatic load goes to the grab position less the
// stack shift booked for the load's own bay; a load of another kind takes
// none. Default geometry (LoadPos 100 degrees: no arc; centre 740 mm), an
// 800 mm plate: 740 - 400 + 274 = 614 mm before the shift.
TEST_F(TablePlantTest, GrabMoveTakesTheBaysStackShift) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_INITIALIZED, 1);
        const u16 m = TableMotor();
        ASSERT_EQ(MDHCTP_Mh.load_pos, 100000) << "default geometry";
        ASSERT_TRUE(MDHCTPUTIL_StackShiftSet(0, 3000));
        ASSERT_TRUE(MDHCTPUTIL_StackShiftSet(1, -1500));
        struct Row {
            u8 bay, method;
            double at;
            const char* line;
        } const rows[] = {
            {1, 2, 611.0, "Adjusting the position by the stack shift amount, 3.000, for bay 1\n"},
            {2, 2, 615.5, "Adjusting the position by the stack shift amount, -1.500, for bay 2\n"},
            {1, 1, 614.0, nullptr},
        };
        for (const Row& r : rows) {
            MDS_MediaArguments* a = Load(800000, r.bay);
            a->LoadMethod = r.method;
            a->Verified = 1;  // taken as given: the table gets exactly these arguments
            Board().Place(m, 300.0);
            FaultClear(MDH_LOADTABLE);
            console_.Fresh();
            const Event e = Send(MDH_LOADTABLE, 7547, a);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_EQ(e.kind, MSG_KIND_STATE) << +r.bay << " " << e.code;
            EXPECT_NEAR(Board().Of(m).mm, r.at, 0.35) << "bay " << +r.bay << " method " << +r.method;
            if (r.line != nullptr) {
                EXPECT_HAS(out, r.line);
            } else {
                EXPECT_LACKS(out, "Adjusting the position by the stack shift amount");
            }
        }
    });
}

// The vacuum check after "Cups vac on" waits for the chosen set's sensors:
// one that never trips fails the step with that set's code (centre 40502,
// left 40503, right 40504); with every sensor following its drive it passes.
TEST_F(TablePlantTest, CupsVacuumCheckNamesTheCupsThatLeak) {
    Run([&] {
        Real();
        MDHCTP_Opt.dual_plate = 0;
        struct Row {
            u8 plates;
            const char* leaking;
            u16 fault;
            const char* drives[2];
        } rows[] = {
            {1, nullptr, 0, {"LT_CenterCupsVacDrive", nullptr}},
            {1, "LT_SensorCenterCupsVac", 40502, {"LT_CenterCupsVacDrive", nullptr}},
            {2, nullptr, 0, {"LT_LeftCupsVacDrive", "LT_RightCupsVacDrive"}},
            {2, "LT_SensorLeftCupsVac", 40503, {"LT_LeftCupsVacDrive", "LT_RightCupsVacDrive"}},
            {2, "LT_SensorRightCupsVac", 40504, {"LT_LeftCupsVacDrive", "LT_RightCupsVacDrive"}},
        };
        for (const Row& r : rows) {
            const char* what = r.leaking != nullptr ? r.leaking : "none leaking";
            Load(T0())->MediaStacks = r.plates;
            ASSERT_EQ(MDHCTPLOADTB_ChosenStep(5), 1) << what;  // vacuum off: every sensor off
            g_leaking = r.leaking;
            FaultClear(MDH_LOADTABLE);
            NU_Sleep(2);
            const u8 ok = MDHCTPLOADTB_ChosenStep(4);
            g_leaking = nullptr;
            EXPECT_EQ(ok, r.fault == 0 ? 1 : 0) << what;
            EXPECT_EQ(ERR_ParamErrorCodeGet(Fault(MDH_LOADTABLE)), r.fault) << what;
            for (const char* d : r.drives) {
                if (d != nullptr) {
                    EXPECT_TRUE(On(d)) << d << " " << what;
                }
            }
        }
    });
}

// The engine's jog back after the preload: LoadTablePreloadDistance lies
// between -10 and 0 mm (the preload pushes the plate towards home), and the
// jog back moves the table by minus that distance, away from home, at 3 mm/s.
TEST_F(TablePlantTest, PreloadJogBackMovesByMinusThePreload) {
    Run([&] {
        Real();
        const u16 m = TableMotor();
        const s32 preload = -2500;  // -2.5 mm
        ASSERT_EQ(PRM_KeyElementWrite(4520, 0, 0, &preload, 4), 0);
        Board().Place(m, 27.0);
        FaultClear(MDH_LOADTABLE);
        console_.Fresh();
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPLOADTB_PreloadJogBack(), 1) << Fault(MDH_LOADTABLE);
        const double seconds = (NU_Retrieve_Clock() - start) / 20.0;
        EXPECT_NEAR(Board().Of(m).mm, 29.5, 0.35);
        EXPECT_GE(seconds, 2.5 / 3.0 - 0.1) << "at 3 mm/s";
        EXPECT_LT(seconds, 3.0);
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "Preload distance = -2.500\n");
        EXPECT_HAS(out, ") Load table jog back the preload distance\n");
    });
}

// Calibration on a machine of the default geometry: every plate-length
// sensor lies LTDistSensorToLEC (216.838 mm) + 12 mm from the home end, so a
// plate covers it below 228.838 mm, nearly 170 s of search at 3 mm/s from the
// centre position (740 mm). Each sensor covered when calibration starts is
// found again from the centre, the move off running to its end before the
// search; its trip point less 12 mm becomes its LTDistSensorToLEC. A sensor a
// narrow plate leaves uncovered is left as it was.
TEST_F(TablePlantTest, SensorCalibrationFindsEachCoveredSensor) {
    Run([&] {
        Real();
        const u16 m = TableMotor();
        const double kDefault = 216.838;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(MDHCTP_Mh.lt_dist_sensor_to_lec[i], 216838) << "default geometry";
        const double trip = kDefault + 12.0;
        struct Row {
            bool covered[3];  // a narrow plate reaches the centre sensor only
            u32 moves;
        } rows[] = {{{true, true, true}, 6}, {{false, true, false}, 2}};
        // The stored distances unknown; the sensors where the machine has them.
        auto lay = [&](const Row& r) {
            for (s32& v : MDHCTP_Mh.lt_dist_sensor_to_lec) v = 77000;
            Board().sensors.clear();
            static const char* const ps[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
            for (int i = 0; i < 3; ++i) Board().SensorAdd(m, ps[i], r.covered[i] ? 0.0 : -1000.0, r.covered[i] ? trip : -999.0);
            Board().Place(m, 100.0);
            FaultClear(MDH_LOADTABLE);
            console_.Fresh();
        };
        auto found = [&](const Row& r) {
            for (int i = 0; i < 3; ++i)
                if (!r.covered[i])
                    EXPECT_EQ(MDHCTP_Mh.lt_dist_sensor_to_lec[i], 77000) << i;
                else
                    EXPECT_NEAR(MDHCTP_Mh.lt_dist_sensor_to_lec[i] / 1000.0, kDefault, 0.35) << i;
        };
        for (const Row& r : rows) {
            lay(r);
            const u32 before = Board().Of(m).moves;
            EXPECT_EQ(MDHCTPLOADTB_SensorsCalibrate(), 1) << Fault(MDH_LOADTABLE);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_EQ(Board().Of(m).moves - before, r.moves) << "off and back for each covered sensor";
            EXPECT_LACKS(out, "Load table move failed");
            EXPECT_LACKS(out, "failed to respond");
            found(r);
        }
        // The operator's Calibrate: the table holds the plate at the ideal
        // registration position (12 mm), under every sensor a wide plate
        // covers, and calibrates from there, as above.
        const Row& r = rows[0];
        lay(r);
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7512, 0, Requester, nullptr), 0);
        NU_Sleep(2);
        ASSERT_TRUE(KRN_RunUntil(
            [] { return MDH_Processors[MDH_LOADTABLE].state == MDH_STATE_IDLE || MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0; }, 40000));
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        ASSERT_EQ(MDHCORE_SuspendedCheck(MDH_LOADTABLE), 0) << Fault(MDH_LOADTABLE) << "\n" << out;
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_HAS(out, ") Loadtable Calibrate: Move to the ideal registration position\n");
        EXPECT_HAS(out, ") Loadtable Calibrate: Calibrate loadtable sensors\n");
        EXPECT_LACKS(out, "( simulation )");
        found(r);
    });
}

// ---- Pin choice: one load, four callers ------------------------------------------------------

// The plot, the fetcher, the load table and the request check each ask the
// geometry for the registration pins: the plot with (plate, plates, subscan,
// portrait unless portrait registration, 0, 0); the three media-handler
// callers all with the pair the engine checks (plate, plates, subscan,
// portrait unless portrait registration, rotate, punch group), the request
// check only for two plates or a portrait load. The same loads go to all four
// and the pairs each one gets are compared. A portrait plate with stack
// location 8 set registers as a landscape one, on the pins every caller then
// chooses alike (asked with the raw portrait flag, the table and the fetcher
// would take the portrait pair while the engine checks the landscape one).
// On a dual-plate machine the plot's registration set-up chooses a portrait
// plate's pins as for a landscape one (it reads the portrait flag from the
// plot's start record, which these loads have none of) while the others
// choose the portrait pair. The printed line is the geometry's; what the load
// table does with the pair it was handed shows on the plant, in the pin drive
// it energises.
class PinCrossCheck : public TablePlantTest {
  protected:
    // The pair the last geometry call printed, "-" when there was none.
    std::string LastPins(const std::string& out) {
        const std::string key = "Registration pins          = ";
        const size_t at = out.rfind(key);
        if (at == std::string::npos) return "-";
        unsigned h = 0, a = 0;
        if (std::sscanf(out.c_str() + at + key.size(), "%u and %u", &h, &a) != 2) return "?";
        return std::to_string(h) + "-" + std::to_string(a);
    }
    struct Load {
        u32 mscan, sscan;
        u8 portrait, rotate, locations;
        const char* plot;
        const char* fetcher;
        const char* table;
        const char* check;
        const char* drive;  // the pin drive the load table energises for its pair
    };
    void CrossCheck(const Load* loads, size_t n) {
        Real();
        MDHCTPLOADTB_RegConfirm = 0;
        for (size_t i = 0; i < n; ++i) {
            const Load& l = loads[i];
            MDS_MediaArguments* a = TablePlantTest::Load(l.sscan);
            a->MainScanUm = l.mscan;
            a->Portrait = l.portrait;
            a->Rotate = l.rotate;
            a->StackLocations = l.locations;
            std::string got[4];
            // The plot's registration set-up.
            MPC_Plot.plate = 1;
            MPC_Plot.media_count = 1;
            MPC_Plot.media_type = 1;
            MPC_Plot.sscan_um = l.sscan;
            MPC_Plot.mscan_um = l.mscan;
            MPC_Gc.home = MPC_Gc.away = 0;
            console_.Fresh();
            MPCCTPGC_RegistrationSet(nullptr, 0);
            got[0] = std::to_string(MPC_Gc.home) + "-" + std::to_string(MPC_Gc.away);
            if (MPC_Gc.home == 0) got[0] = "-";
            // The fetcher's handoff position.
            double pos = 0;
            console_.Fresh();
            MDHCTPFETCHER_HandoffPositionGet(0, a, &pos);
            NU_Sleep(1);
            got[1] = LastPins(console_.Fresh());
            // The load table's registration check, and the pin drive it
            // energised for the pair it was given.
            static const char* const drives[3] = {"REG_Drive0", "REG_Drive1", "REG_Drive2"};
            for (const char* d : drives) IOS_PointWrite(MDHCTP_Point(d), 0);
            MDHCTPLOADTB_VerifyRegistration();
            NU_Sleep(1);
            got[2] = LastPins(console_.Fresh());
            std::string drive;
            for (int k = 0; k < 3; ++k)
                if (IOS_PointRead(MDHCTP_Point(drives[k])) != 0) drive += std::to_string(k);
            EXPECT_EQ(drive.empty() ? "-" : drive, l.drive)
                << "load table's drive for " << l.mscan << " x " << l.sscan << " portrait " << +l.portrait;
            // The request check.
            MDH_MediaRequestValidate(a);
            NU_Sleep(1);
            got[3] = LastPins(console_.Fresh());
            const char* want[4] = {l.plot, l.fetcher, l.table, l.check};
            static const char* const who[4] = {"plot", "fetcher", "load table", "request check"};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], want[k]) << who[k] << " for " << l.mscan << " x " << l.sscan << " portrait " << +l.portrait
                                           << " rotate " << +l.rotate << " locations " << +l.locations;
        }
    }
};

class PinCrossCheckDual : public PinCrossCheck {
  protected:
    std::vector<PRD_OptionId> Options() override { return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU, PRD_OPT_DUAL_PLATE}; }
};

TEST_F(PinCrossCheck, SinglePlateMachine) {
    Run([&] {
        // Subscan bands: up to 550 mm pins 2-3, to 750 mm 1-3, above 1-4;
        // portrait: up to 825 mm 1-3.
        const Load loads[] = {
            {1030000, 800000, 0, 0, 0, "1-4", "1-4", "1-4", "-", "0"},
            {600000, 1030000, 0, 0, 0, "1-4", "1-4", "1-4", "-", "0"},
            {800000, 600000, 1, 0, 0, "1-3", "1-3", "1-3", "1-3", "0"},
            {1100000, 700000, 0, 1, 0, "1-3", "1-3", "1-3", "-", "0"},
            {1030000, 800000, 1, 0, 0x80, "1-4", "1-4", "1-4", "1-4", "0"},  // portrait registration: landscape pins
        };
        CrossCheck(loads, sizeof loads / sizeof loads[0]);
    });
}

TEST_F(PinCrossCheckDual, DualPlateMachine) {
    Run([&] {
        // Subscan bands: up to 610 mm pins 2-3, to 834 mm 1-3, above 3-4;
        // portrait: below 671 mm 2-3, to 818 mm 1-3.
        const Load loads[] = {
            {1030000, 800000, 0, 0, 0, "1-3", "1-3", "1-3", "-", "0"},
            {600000, 1030000, 0, 0, 0, "3-4", "3-4", "3-4", "-", "2"},
            {800000, 640000, 1, 0, 0, "1-3", "2-3", "2-3", "2-3", "1"},  // the plot asks as for landscape
            {1100000, 700000, 0, 1, 0, "1-3", "1-3", "1-3", "-", "0"},
            {800000, 650000, 1, 0, 0x80, "1-3", "1-3", "1-3", "1-3", "0"},  // portrait registration: landscape pins
        };
        CrossCheck(loads, sizeof loads / sizeof loads[0]);
    });
}

}  // namespace
