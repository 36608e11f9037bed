// The feed devices (cassette, picker, fetcher, plenum) and the load table on
// their real paths inside the whole firmware on the virtual clock, each
// initialised by its own Init on a healthy machine: the stepper board plant
// moves the axes, and an actuator plant lets every sensor an actuation waits
// for follow its drives once they stand as asked (an analog input passes its
// threshold). Sensors named stuck never move.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "MDHFETCHEVENTS.h"
#include "Prd/PRD.h"
#include "support/ACTUATIONPLANT.h"
#include "support/HEALTHYINPUTS.h"
#include "support/MEDIASLOT.h"

namespace {

using fetch_test::Event;
using fetch_test::g_events;
using fetch_test::Requester;
using stepper_test::StepperBoard;

using actuation_plant::At;
using actuation_plant::Name;
using actuation_plant::PromptPosted;
using actuation_plant::Reads;
using actuation_plant::Stuck;

// Called every tick before the actuations are served.
std::function<void()>& Hook() {
    static std::function<void()> h;
    return h;
}
void Put(const char* name, u8 on) {
    if (name != nullptr && Stuck().count(name) == 0) IOS_SimPointForce(name, on);
}
void ActuatorTick(UNSIGNED) {
    if (Hook()) Hook()();
    actuation_plant::Serve(Put);
}


class FeedRealTest : public FirmwareTest {
  protected:
    virtual std::vector<PRD_OptionId> Options() { return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}; }
    void SetUp() override {
        g_events.clear();
        Stuck().clear();
        Hook() = nullptr;
        stepper_test::StoreOptions(Options());
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
        // The media handler knows the plate medium of slot 1 by its name.
        Run([] {
            MediaSlotOneName();
            std::strcpy(MDHCTP_MediaEntries[0].name, "Default");
        });
    }
    void TearDown() override {
        Hook() = nullptr;
        FirmwareTest::TearDown();
    }
    static StepperBoard& Board() { return StepperBoard::Get(); }
    // These processors on their real paths, with the plant running, each
    // initialised by its own Init command unless told not to.
    void Real(std::initializer_list<u16> processors, bool init = true) {
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 1);
        IOS_SimPointForce("SSR_SensorBinDoorClosed", 1);
        IOS_SimPointForce("MCU_SensorCartHome", 1);
        IOS_SimPointForce("MCU_SensorCartPark", 0);
        // Nothing of the machine's supervision aborts the devices' moves.
        StatusInputsHealthy();
        PRD_SimulationMask mask = PRD_SIM_ALL & ~PRD_SIM_MEDIA_HANDLER;
        for (u16 p : processors) mask = static_cast<PRD_SimulationMask>(mask & ~(PRD_SIM_PROCESSOR0 << p));
        ASSERT_EQ(PRD_SimulationApply(mask), 0);
        // The fetcher's carriage: its home park flag, and the away sensor
        // just beyond away park.
        const u16 fetcher = MDHCTP_Motors[1];
        Board().SensorAdd(fetcher, "FET_SensorSafeHome", 262.0, 290.0);
        Board().Of(fetcher).away_mm = MDHCTP_Mh.fetcher_away_park_pos + 10.0;
        Board().Place(fetcher, 400.0);
        StepperBoard::MotionStart();
        NU_Create_Timer(&actuators_, "ACTPLANT", ActuatorTick, 0, 1, 1, NU_ENABLE_TIMER);
        NU_Sleep(2);
        static const struct {
            u16 processor;
            u16 codes[2];
        } inits[] = {{MDH_CASSETTE, {7301}}, {MDH_PICKER, {7402}}, {MDH_FETCHER, {12801, 12802}}, {MDH_LOADTABLE, {7502}}};
        for (u16 p : processors)
            for (const auto& i : inits) {
                if (!init || i.processor != p) continue;
                for (u16 code : i.codes) {
                    if (code == 0) continue;
                    ASSERT_TRUE(KRN_RunUntil([p] { return MDH_Processors[p].state == MDH_STATE_IDLE; }, 40000)) << p;
                    ASSERT_EQ(MDHCORE_CommandSend(p, code, 0, Requester, Args()), 0) << code;
                    NU_Sleep(2);
                    ASSERT_TRUE(KRN_RunUntil([p] { return MDH_Processors[p].state == MDH_STATE_IDLE || MDHCORE_SuspendedCheck(p) != 0; },
                                             40000))
                        << code << " " << MDHCORE_CurrentStepGet(p);
                    ASSERT_EQ(MDHCORE_SuspendedCheck(p), 0) << code << " " << MDHCORE_CurrentStepGet(p) << " "
                                                            << fetch_test::FaultCode(p) << "\n" << console_.Fresh();
                }
                ASSERT_TRUE(MDHCORE_FlagCheck(p, MDHFRDEF_TASK_INITIALIZED)) << p << "\n" << console_.Fresh();
            }
        g_events.clear();
        console_.Fresh();
    }
    static MDS_MediaArguments* Args(u8 bay = 1) {
        MDS_MediaArguments* a = nullptr;
        EXPECT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = 1;
        a->MainScanUm = 1030000;
        a->SubScanUm = 800000;
        a->Thickness = 300;
        a->Bay = bay;
        a->LoadMethod = bay != 0 ? 2 : 1;  // no bay: a manual load's arguments
        a->MediaIndex = 1;
        return a;
    }
    // A suspended processor told to abort and released runs to idle.
    static void AbortedToIdle(u16 p) { ASSERT_TRUE(actuation_plant::AbortedToIdle(p)); }
    // The door status group reports a door opened, then closed.
    static void DoorCycle(SST_StatusGroup* door) {
        door->status = 35781;
        door->callback(door);
        door->status = 0;
        door->callback(door);
    }
    static bool WaitEvents(size_t n, u32 ticks) {
        for (u32 i = 0; i < ticks && g_events.size() < n; ++i) NU_Sleep(1);
        return g_events.size() >= n;
    }
    struct BayRow {
        u16 processor, code;
        const char* step;  // where a refused booking stops
        bool refused, resumed;
        u16 bay = 1;
    };
    void BayFoundEmptyRows(std::initializer_list<BayRow> rows) {
        for (const BayRow& r : rows) {
            const std::string what = std::string(r.processor == MDH_PICKER ? "picker " : "fetcher ") + std::to_string(r.code) +
                                     (r.refused ? " refused" : "") + (r.resumed ? " then resumed" : "") + " bay " +
                                     std::to_string(r.bay);
            // Bay 1 is the one found empty; a pick of bay 0 leaves it booked full.
            const bool booked = r.bay == 1 && (!r.refused || r.resumed);
            Run([&] {
                ASSERT_EQ(MDHCTPCASSETTE_BayStatusUpdate(1, 3), 0);
                ASSERT_EQ(MDHCTPCASSETTE_BayStatusUpdate(1, 2), 0);
                MDHCORE_FaultSet(r.processor, 0, 0);
                MDHCORE_FlagSet(r.processor, MDHFRDEF_TASK_NO_MEDIA, 0);
                if (r.processor == MDH_PICKER) {
                    MDHCTPCASSETTE_LastSSReading = 900;  // the cassette's own look found the bottom
                    MDHCTPPICKER_Trigger = 5;
                } else {
                    MDHCTPPICKER_RepickRequired = 0;
                    MDHCTPPICKER_Reading = -1;  // the fetcher reads the mirror itself
                    MDHCTPPICKER_PlateLifted = 1;  // the picker lifted a plate: the plate check runs
                    IOS_SimPointForce("FET_SensorPlate", 1);
                }
                NU_Sleep(2);
                console_.Fresh();
                g_events.clear();
                if (r.refused) STGMEDIA_SaveFailuresInject(1000);
                ASSERT_EQ(MDHCORE_CommandSend(r.processor, r.code, 0, Requester, Args(static_cast<u8>(r.bay))), 0) << what;
                const u16 p = r.processor;
                NU_Sleep(2);
                const bool stopped =
                    KRN_RunUntil([p] { return MDHCORE_SuspendedCheck(p) != 0 || MDH_Processors[p].state == MDH_STATE_IDLE; }, 40000);
                STGMEDIA_SaveFailuresInject(0);
                ASSERT_TRUE(stopped) << what << " " << MDHCORE_CurrentStepGet(p);
                NU_Sleep(2);
                std::string out = console_.Fresh();
                u16 stored = 0;
                PRM_KeyRead(2102, 0, 0, &stored);
                MDHCTP_BayMediaRecord bay{};
                ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &bay), 0);
                if (r.refused) {
                    ASSERT_NE(MDHCORE_SuspendedCheck(p), 0) << what << "\n" << out;
                    EXPECT_EQ(fetch_test::FaultCode(p), STG_ERR_SAVE_FAILED) << what;
                    EXPECT_TRUE(At(p, r.step)) << what << ": " << MDHCORE_CurrentStepGet(p);
                    EXPECT_EQ(stored, 2) << what;
                    EXPECT_EQ(bay.media_quantity, 2) << what;
                    EXPECT_EQ(bay.empty, 0) << what;
                    EXPECT_FALSE(MDHCORE_FlagCheck(p, MDHFRDEF_TASK_NO_MEDIA)) << what;
                    EXPECT_LACKS(out, "Bay Status Change(1)");
                    if (!r.resumed) {
                        ASSERT_NO_FATAL_FAILURE(AbortedToIdle(p));
                        return;
                    }
                    // The store takes bookings again; the operator presses Resume.
                    g_events.clear();
                    ASSERT_EQ(MDHCORE_SuspendResume(p), 0) << what;
                    NU_Sleep(2);
                    ASSERT_TRUE(KRN_RunUntil([p] { return MDHCORE_SuspendedCheck(p) != 0 || MDH_Processors[p].state == MDH_STATE_IDLE; },
                                             40000))
                        << what;
                    NU_Sleep(2);
                    out = console_.Fresh();
                    PRM_KeyRead(2102, 0, 0, &stored);
                    ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &bay), 0);
                }
                EXPECT_EQ(MDHCORE_SuspendedCheck(p), 0) << what << "\n" << out;
                EXPECT_NE(fetch_test::FaultCode(p), STG_ERR_SAVE_FAILED) << what;
                EXPECT_EQ(stored, booked ? 0 : 2) << what;
                EXPECT_EQ(bay.media_quantity, booked ? 0 : 2) << what;
                if (booked)
                    EXPECT_HAS(out, "Bay Status Change(1), Count=0, Empty='True'\n");
                else
                    EXPECT_LACKS(out, "Bay Status Change(");
                if (r.code == 12804) {
                    // No plate left under the lifted one: the fetcher looks
                    // for it above itself, the picker's reading its own.
                    EXPECT_HAS(out, ") Fetcher Plate Check: Move to the slider engage position\n");
                    EXPECT_HAS(out, ") Fetcher Plate Check: Verify plate above fetcher\n");
                    EXPECT_EQ(MDHCTPPICKER_Reading, 900) << what;
                    EXPECT_EQ(MDHCTPPICKER_RepickRequired, 0) << what;
                }
                if (r.processor == MDH_PICKER) {
                    EXPECT_LACKS(out, "Trigger cassette slipsheet disposal");
                    ASSERT_FALSE(g_events.empty()) << what;
                    EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE) << what;
                    EXPECT_EQ(g_events.back().code, MDH_CTL_ABORTED) << what;
                    EXPECT_EQ(g_events.back().reason, 40302u) << what;
                    EXPECT_LACKS(out, ") Picker Pick: Lift plate\n");
                }
            });
            // What the operator and the workstation see of the bay.
            const std::string shown = Command("bay 1");
            EXPECT_HAS(shown, booked ? "Quantity: 0\n" : "Quantity: 2\n") << what;
            EXPECT_HAS(shown, booked ? "Bay Empty: True\n" : "Bay Empty: False\n") << what;
            Run([&] {
                u8 status[7] = {};
                ASSERT_EQ(GIMCTPCORE_BayStatusBuild(1, status), 0);
                EXPECT_EQ(status[0], 1) << what;
                EXPECT_EQ(status[4] << 8 | status[5], booked ? 0 : 2) << what;
                EXPECT_EQ(status[6], booked ? 1 : 0) << what;
            });
        }
    }
    NU_TIMER actuators_;
};

// A load cancelled at a cancel check lets go of the plate through a Release:
// the long one from the load rows, the short one from the manual grab. The
// check's FALSE target alone would end the command at End.
TEST_F(FeedRealTest, CancelledLoadRunsTheRelease) {
    Run([&] {
        MDH_Simulation = 1;
        const struct {
            u16 code;
            const char* first;  // the first Release row after the check
            const char* absent;  // a row the other Release has and this one not
        } cases[] = {
            {7508, ") Loadtable Release: Raise PF bar (if required)\n", nullptr},
            {7509, ") Loadtable Release: Raise PF bar (if required)\n", nullptr},
            {7507, ") Loadtable Release: Set registration failed to allow the engine to cleanup (if required)\n",
             ") Loadtable Release: Check for plate on load table\n"},
        };
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7502, 0, Requester, Args()), 0);
        ASSERT_TRUE(WaitEvents(1, 4000));
        for (const auto& c : cases) {
            MDS_MediaArguments* a = Args();
            a->TaskCancelled = 1;
            g_events.clear();
            console_.Fresh();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, c.code, 0, Requester, a), 0) << c.code;
            ASSERT_TRUE(WaitEvents(1, 6000)) << c.code;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            const size_t cancelled = out.find("Load table task cancelled\n");
            ASSERT_NE(cancelled, std::string::npos) << c.code << out;
            const size_t next = out.find("(ID:", cancelled);
            ASSERT_NE(next, std::string::npos) << c.code;
            EXPECT_EQ(out.find(c.first, next), out.find(')', next)) << c.code << out.substr(cancelled);
            EXPECT_HAS(out.substr(cancelled), ") Loadtable Release: End\n");
            if (c.absent != nullptr) {
                EXPECT_LACKS(out.substr(cancelled), c.absent);
            }
        }
    });
}

// The removal after a failed load: the table still in, the operator is asked
// to pull it out (40505) and the table waits for that; once out, 40506.
TEST_F(FeedRealTest, RemovalWithTheTableInAsksToPullItOut) {
    Run([&] {
        Real({MDH_LOADTABLE});
        IOS_SimPointForce("LT_Sensor1TableClosed", 1);
        IOS_SimPointForce("LT_Sensor2TableClosed", 0);
        Board().Place(MDHCTP_Motors[2], 300.0);
        MDHCTPENGINE_AutoLoadStatusSet(2);
        MDS_MediaArguments* a = Args();
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7511, 0, Requester, a), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return PromptPosted(40505); }, 20000))
            << MDHCORE_CurrentStepGet(MDH_LOADTABLE) << "\n" << console_.Fresh();
        EXPECT_TRUE(At(MDH_LOADTABLE, "Loadtable Remove: Prompt user to start removal process"));
        // It waits for the operator, not spinning through the check.
        NU_Sleep(200);
        EXPECT_TRUE(At(MDH_LOADTABLE, "Loadtable Remove: Prompt user to start removal process"));
        IOS_SimPointForce("LT_Sensor1TableClosed", 0);
        IOS_SimPointForce("LT_Sensor2TableClosed", 1);
        ASSERT_TRUE(KRN_RunUntil([] { return PromptPosted(40506); }, 2000)) << console_.Fresh();
        EXPECT_FALSE(PromptPosted(40505));
        EXPECT_HAS(console_.Text(), "Pull-out load table position: FULLY IN\n");
        // Let it end: the table is taken out of the job.
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_ABORTED, 1);
        ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0 || !g_events.empty(); }, 4000));
        if (MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0) {
            MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_ABORTED, 0);
            MDHCORE_SuspendRelease(MDH_LOADTABLE);
        }
        MDHCTPENGINE_AutoLoadStatusSet(0);
    });
}

// The fetcher's moves refuse with the access panel open (45812), its jog and
// move with the slipsheet bin door open too (45813, Resume alone), and
// nothing moves. Before the fetcher's first Init has gone through, Release
// is not offered for the panel; after it, it is.
TEST_F(FeedRealTest, FetcherJogAndMoveNeedTheBinDoorAndThePanelClosed) {
    Run([&] {
        Real({MDH_FETCHER}, false);
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 0);
        NU_Sleep(2);
        ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, 12801, 0, Requester, Args()), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0; }, 40000)) << console_.Fresh();
        u32 offered = 0;
        EXPECT_EQ(fetch_test::FaultCode(MDH_FETCHER, &offered), 45812);
        EXPECT_EQ(offered, MDH_BUTTON_RESUME);
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 1);
        NU_Sleep(2);
        ASSERT_EQ(MDHCORE_SuspendResume(MDH_FETCHER), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_FETCHER].state == MDH_STATE_IDLE; }, 40000))
            << MDHCORE_CurrentStepGet(MDH_FETCHER) << "\n" << console_.Fresh();
        ASSERT_EQ(MDHCTPFETCHER_InitPart1Done, 1);
        const u16 m = MDHCTP_Motors[1];
        Board().Place(m, 100.0);
        const struct {
            const char* point;
            u16 fault;
            u32 buttons;
        } cases[] = {{"SSR_SensorBinDoorClosed", 45813, MDH_BUTTON_RESUME},
                     {"FET_SensorAccessPanelClosed", 45812, MDH_BUTTON_RESUME | MDH_BUTTON_RELEASE}};
        for (const auto& c : cases) {
            for (u16 code : {12851, 12856}) {
                IOS_SimPointForce(c.point, 0);
                NU_Sleep(2);
                MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
                MDS_MediaArguments* a = Args();
                // A 5 mm jog, a move to 120 mm, at 100 mm/s.
                MDHCTPMOP_MotionPack(a, MDHCTPMOP_MotionRecord{code == 12851 ? 5000 : 120000, 100000});
                const u32 before = Board().Of(m).moves;
                g_events.clear();
                ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, code, 0, Requester, a), 0);
                ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0; }, 4000));
                u32 buttons = 0;
                EXPECT_EQ(fetch_test::FaultCode(MDH_FETCHER, &buttons), c.fault) << c.point << " " << code;
                EXPECT_EQ(buttons, c.buttons) << c.point << " " << code;
                EXPECT_EQ(Board().Of(m).moves, before) << "nothing moved";
                IOS_SimPointForce(c.point, 1);
                NU_Sleep(2);
                if (MDHCORE_SuspendedCheck(MDH_FETCHER) != 0) MDHCORE_SuspendResume(MDH_FETCHER);
                KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) == 0 && MDH_Processors[MDH_FETCHER].state == MDH_STATE_IDLE; },
                             20000);
            }
        }
    });
}

// Positioning on the real cassette: the cart may stand at home or at park
// (but at one end only); the elevator climbs to bay 1's pick position with
// the plenum separator pulsed through the plenum steps, and the slipsheet
// look runs the mirror through them too.
TEST_F(FeedRealTest, PositionRunsWithTheCartAtEitherEnd) {
    Run([&] {
        Real({MDH_CASSETTE});
        MDHCTP_Mh.hardware_config &= ~0x80u;
        MDHCTP_Bays[0].cassette_installed = 1;
        MDHCTP_Bays[0].cassette_present = 1;
        for (const char* s : {"MCU_SensorCassetteLockedCart1", "MCU_SensorCassetteLockedCart2"}) IOS_SimPointForce(s, 0);
        // Bay 1 holds the medium of mhmedia slot 1, whose threshold the
        // reading is judged by: a plate on top.
        MDHCTP_Bays[0].media_index = 1;
        MDHCTP_Bays[0].ss_sensor_adaptive_thresh = 0;
        MDHCTP_MediaEntries[0].plenum_ss_sensor_thresh = 600;
        IOS_SimGroupForce("AI_PL_SensorSlipsheet", 500);
        // The elevator: a move between levels leaves the pick height; the
        // slow climb to the pick height from below a bay reaches that bay's level.
        Hook() = [] {
            const MDH_Actuation& r = MDHCTP_Actuations[0];
            u8 run = 0, down = 0;
            IOS_PointValueGet("MCU_MotorRunDrive", &run);
            IOS_PointValueGet("MCU_MotorDownDrive", &down);
            const char* arrive = Name(r.arrive[0]);
            const char* leave = Name(r.leave[0]);
            if (run == 0 || (arrive == nullptr && leave == nullptr)) return;
            static const char* const ladder[4] = {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                                                  "MCU_SensorCassettePos4"};
            const bool pick = arrive != nullptr && std::strcmp(arrive, "MCU_SensorCassettePickPos") == 0;
            if (!pick) {
                IOS_SimPointForce("MCU_SensorCassettePickPos", 0);
                return;
            }
            if (down != 0 || Reads(r.arrive[0])) return;
            int level = 0;
            while (level < 4 && Reads(MDHCTP_Point(ladder[level]))) ++level;
            if (level < 4) IOS_SimPointForce(ladder[level], 1);
        };
        const struct {
            u8 home, park;
            u16 fault;
        } cases[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 40316}, {0, 0, 40315}};
        for (const auto& c : cases) {
            IOS_SimPointForce("MCU_SensorCartHome", c.home);
            IOS_SimPointForce("MCU_SensorCartPark", c.park);
            for (const char* s : {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                                  "MCU_SensorCassettePos4", "MCU_SensorCassettePickPos"})
                IOS_SimPointForce(s, 0);
            MDHCTPCASSETTE_AtPickPosition = 0;
            MDHCORE_FaultSet(MDH_CASSETTE, 0, 0);
            NU_Sleep(2);
            console_.Fresh();
            g_events.clear();
            MDS_MediaArguments* a = Args();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_CASSETTE, 7303, 0, Requester, a), 0);
            const bool moved = KRN_RunUntil([] { return At(MDH_CASSETTE, "Wait for trigger"); }, 20000);
            const std::string out = console_.Fresh();
            if (c.fault == 0) {
                ASSERT_TRUE(moved) << +c.home << +c.park << " " << MDHCORE_CurrentStepGet(MDH_CASSETTE) << "\n" << out;
                EXPECT_EQ(fetch_test::FaultCode(MDH_CASSETTE), 0) << out;
                EXPECT_HAS(out, "MCU at cassette 1 pick position\n");
                // The plenum steps print their bare label.
                for (const char* line : {":   Plenum separator on\n", ":   Plenum separator off\n", ":   Plenum ss mirror extend\n",
                                          ":   Plenum ss mirror retract\n"})
                    EXPECT_HAS(out, line);
                EXPECT_HAS(out, "Slipsheet sensor reading: 500 (0..plate..600..slipsheet..800..cassette)\n");
                EXPECT_HAS(out, "Cassette expected no slipsheet, found a plate... removal not required\n");
            } else {
                EXPECT_FALSE(moved);
                EXPECT_TRUE(At(MDH_CASSETTE, "Prepare for position")) << MDHCORE_CurrentStepGet(MDH_CASSETTE);
                EXPECT_EQ(fetch_test::FaultCode(MDH_CASSETTE), c.fault);
            }
            if (c.fault != 0) {
                // The operator puts the cart right and resumes.
                IOS_SimPointForce("MCU_SensorCartHome", 0);
                IOS_SimPointForce("MCU_SensorCartPark", 1);
                NU_Sleep(2);
                MDHCORE_SuspendResume(MDH_CASSETTE);
                EXPECT_TRUE(KRN_RunUntil([] { return At(MDH_CASSETTE, "Wait for trigger"); }, 20000));
            }
            // The picker took its plate: the position ends.
            MDHCTPCASSETTE_CassetteTriggerSet(1);
            EXPECT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_CASSETTE].state == MDH_STATE_IDLE; }, 20000))
                << MDHCORE_CurrentStepGet(MDH_CASSETTE);
            MDHCTPCASSETTE_ControlRelease();
        }
    });
}

// A mechanism already where it is asked to go, its sensor bypassed, is not
// actuated at all: no wait for a sensor that can never report. The cassette's
// lock and the load table's centre cups vacuum and plate stop alike.
TEST_F(FeedRealTest, BypassedSensorInPlaceCostsNoTimeOut) {
    Run([&] {
        Real({MDH_CASSETTE, MDH_LOADTABLE});
        const struct {
            u16 processor, code;
            const char* sensor;     // stuck off, bypassed
            const char* drive;      // already switched as asked
            u8 drive_on;
            const char* other_drive;  // off, as asked
            const char* leave;        // off, as asked
        } cases[] = {
            {MDH_CASSETTE, 7311, "MCU_SensorLockCylinder1", "MCU_CassetteLockDrive", 1, "MCU_CassetteEjectDrive", nullptr},
            {MDH_LOADTABLE, 7524, "LT_SensorCenterCupsVac", "LT_CenterCupsVacDrive", 1, nullptr, nullptr},
            {MDH_LOADTABLE, 7519, "LT_SensorPlateStopUp", "LT_PlateStopUpDrive", 1, nullptr, "LT_SensorPlateStopDown"},
        };
        for (const auto& c : cases) {
            Stuck().insert(c.sensor);
            IOS_SimPointForce(c.sensor, 0);
            ASSERT_EQ(IOS_PointBypassOn(MDHCTP_Point(c.sensor)), 0) << c.sensor;
            IOS_PointWrite(MDHCTP_Point(c.drive), c.drive_on);
            if (c.other_drive != nullptr) IOS_PointWrite(MDHCTP_Point(c.other_drive), 0);
            if (c.leave != nullptr) IOS_SimPointForce(c.leave, 0);
            NU_Sleep(2);
            MDHCORE_FaultSet(c.processor, 0, 0);
            g_events.clear();
            const UNSIGNED start = NU_Retrieve_Clock();
            ASSERT_EQ(MDHCORE_CommandSend(c.processor, c.code, 0, Requester, Args()), 0);
            ASSERT_TRUE(WaitEvents(1, 400)) << c.code;
            EXPECT_LT(NU_Retrieve_Clock() - start, 20u) << c.code;
            EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE) << c.code;
            IOS_PointBypassOff(MDHCTP_Point(c.sensor));
        }
    });
}

// The plain picker's slider-in logs the picker's B0 and B1 around the move,
// and the performance display shows the interval.
TEST_F(FeedRealTest, PerformanceShowsThePickersSliderInterval) {
    PPC_MillisecondSourceSet([]() -> u32 { return static_cast<u32>(NU_Retrieve_Clock() * 50); });
    Run([&] {
        Real({MDH_PICKER});
        UTL_LogClear();
        ASSERT_EQ(UTL_LogStart(0, MDHCTP_LogLabel), 0);
        MDS_MediaArguments* a = Args();
        a->MediaInstance = 9;
        for (u16 code : {7415, 7416}) {
            g_events.clear();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_PICKER, code, 0, Requester, a), 0) << code;
            ASSERT_TRUE(WaitEvents(1, 2000)) << code;
            EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE) << code << " " << g_events.back().code;
        }
    });
    Command("access dev");
    const std::string out = Command("performance");
    PPC_MillisecondSourceSet(nullptr);
    const size_t at = out.find("\nStage averages: Picker\n");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string picker = out.substr(at, out.find("\nStage averages: ", at + 1) - at);
    // The slider leaves its retracted sensor a tick after its drive, and the
    // post delay of 20 ticks is part of the move.
    EXPECT_HAS(picker, "\tB0 to B1   = 1050\n");
}

// A cassette reading that shows a slipsheet under the cups: the arm goes
// back up empty and the grab ends as one with no motion: both its lines,
// then the separator's on time (no separator count is set) before the pick
// goes on.
TEST_F(FeedRealTest, GrabOverASlipsheetEndsWithItsLinesAndTheSeparatorTime) {
    Run([&] {
        Real({MDH_PICKER});
        MDHCTP_Bays[0].cassette_installed = 1;
        MDHCTP_Bays[0].cassette_present = 1;
        MDHCTPCASSETTE_LastSSReading = 500;  // the cassette saw a slipsheet (threshold 350)
        MDHCTPPICKER_Trigger = 5;
        console_.Fresh();
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_PICKER, 7403, 0, Requester, Args()), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return At(MDH_PICKER, "Picker Pick: Grab plate"); }, 4000)) << console_.Fresh();
        const UNSIGNED start = NU_Retrieve_Clock();
        ASSERT_TRUE(KRN_RunUntil([] { return !At(MDH_PICKER, "Picker Pick: Grab plate"); }, 4000));
        const UNSIGNED took = NU_Retrieve_Clock() - start;
        EXPECT_GE(took, 40u);  // the separator's 2000 ms
        EXPECT_LE(took, 60u);
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        const size_t grab = out.find(") Picker Pick: Grab plate\n");
        ASSERT_NE(grab, std::string::npos) << out;
        const std::string after = out.substr(grab);
        const size_t none = after.find("No pcups motion sensor transition after 2500 ms\n");
        const size_t done = after.find("PCups DOWN complete in cassette 1, 0 transitions, maximum time = 0 ms\n");
        const size_t wait = after.find("Waiting the separator on time = 2000 ms\n");
        ASSERT_NE(none, std::string::npos) << after;
        ASSERT_NE(done, std::string::npos) << after;
        ASSERT_NE(wait, std::string::npos) << after;
        EXPECT_LT(none, done);
        EXPECT_LT(done, wait);
        EXPECT_LACKS(after, "PCups motion detected");
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_ABORTED, 1);
        KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_PICKER) != 0 || !g_events.empty(); }, 20000);
    });
}

// The fetcher's steps on the real path, each fault made by the plant: a
// slipsheet the underside sensor sees under the plate (45821), the pull-out
// load table not fully in before the hand-off (40510), something on the
// slipsheet rollers that the bin-full sensor still sees after their run,
// with the bin not full (45819) or full (45820), and a slipsheet grab whose
// wedge master never reports up (45805) after the slipsheet was floated off
// the plate. Each stops its command at its step with its code; what the
// fetcher and the store hold after shows that nothing after the step ran,
// and the slipsheet's float air, on through the separator's burst, is off
// again once the float step is done.
TEST_F(FeedRealTest, FetcherFaultsStopTheirSteps) {
    Run([&] {
        Real({MDH_FETCHER});
        const u16 m = MDHCTP_Motors[1];
        const double sensor_position = 800.0 + 1045.0;  // the slipsheet sensor position for an 800 mm plate
        struct Row {
            const char* what;
            u16 code;
            u8 underside, table_in;
            u32 bin_level;  // the bin's booked level, mm (0: the rollers are blocked, not the bin full)
            const char* step;
            u16 fault;
        } const rows[] = {
            {"slipsheet under the plate", 12808, 1, 1, 0, "Fetcher Fetch: Check for slipsheet under plate", 45821},
            {"load table pulled out", 12808, 0, 0, 0, "Fetcher Fetch: Verify load table fully in", 40510},
            {"rollers blocked", 12803, 0, 1, 0, "Fetcher Prepare: Prepare for fetch", 45819},
            {"bin full", 12803, 0, 1, 210820, "Fetcher Prepare: Prepare for fetch", 45820},
            {"wedge master not up", 12806, 0, 1, 0, "Fetcher SS Grab: Slipsheet wedgemaster up", 45805},
        };
        // Whether the float air was on during the separator's burst.
        static volatile bool floated = false;
        Hook() = [] {
            if (Reads(MDHCTP_Point("PL_PlateSeparatorDrive")) && Reads(MDHCTP_Point("PL_PlateFloat1Drive"))) floated = true;
        };
        for (const Row& r : rows) {
            const bool fetch = r.code == 12808, grab = r.code == 12806;
            Board().Place(m, fetch ? 5.0 : 268.0);
            // A slipsheet on top of the stack; the wedge master's up sensor dead for the grab.
            IOS_SimGroupForce("AI_PL_SensorSlipsheet", 500);
            MDHCTPPICKER_RepickRequired = 0;
            MDHCTPPICKER_Reading = -1;
            if (grab) {
                Stuck().insert("FET_SensorWedgeMasterUp");
                IOS_SimPointForce("FET_SensorWedgeMasterUp", 0);
            }
            floated = false;
            ASSERT_TRUE(MDHCTPUTIL_MediaOnFetcherSet(MDH_FETCHER, 0));
            ASSERT_TRUE(MDHCTPUTIL_SSBinLevelSet(MDH_FETCHER, r.bin_level));
            IOS_SimPointForce("FET_SensorPlate", fetch || grab ? 1 : 0);
            IOS_SimPointForce("LT_SensorSSUnderside", r.underside);
            IOS_SimPointForce("LT_Sensor1TableClosed", r.table_in);
            IOS_SimPointForce("LT_Sensor2TableClosed", r.table_in != 0 ? 0 : 1);
            Stuck().insert("SSR_SensorBinFull");
            IOS_SimPointForce("SSR_SensorBinFull", fetch ? 0 : 1);
            MDHCTPFETCHER_Trigger = 6;  // the picker's "fetch prepare"
            MDHCTPFETCHER_SlipsheetHeld = 0;
            MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
            NU_Sleep(2);
            g_events.clear();
            console_.Fresh();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, r.code, 0, Requester, Args()), 0) << r.what;
            NU_Sleep(2);
            ASSERT_TRUE(KRN_RunUntil(
                [] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0 || MDH_Processors[MDH_FETCHER].state == MDH_STATE_IDLE; }, 40000))
                << r.what;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            ASSERT_NE(MDHCORE_SuspendedCheck(MDH_FETCHER), 0) << r.what << " " << MDHCORE_CurrentStepGet(MDH_FETCHER) << "\n" << out;
            EXPECT_STREQ(MDHCORE_CurrentStepGet(MDH_FETCHER), r.step) << r.what;
            EXPECT_EQ(fetch_test::FaultCode(MDH_FETCHER), r.fault) << r.what;
            if (fetch) {
                // The plate booked on the fetcher, which stands at the sensor position, not at the hand-off.
                EXPECT_EQ(MDHCTP_Mh.media_on_fetcher, 1) << r.what;
                EXPECT_NEAR(Board().Of(m).mm, sensor_position, 0.5) << r.what;
                EXPECT_LACKS(out, "handoff position");
                EXPECT_FALSE(Reads(MDHCTP_Point("LT_PulloutLockDrive"))) << r.what << ": the table locked in";
            } else if (grab) {
                EXPECT_TRUE(floated) << r.what;
                EXPECT_FALSE(Reads(MDHCTP_Point("PL_PlateFloat1Drive"))) << r.what << ": the float left on";
                EXPECT_FALSE(Reads(MDHCTP_Point("PL_PlateSeparatorDrive"))) << r.what;
                EXPECT_HAS(out, ") Fetcher SS Grab: Separate and float slipsheet\n");
                EXPECT_LACKS(out, "Jog the slipsheet grab 1 distance");
            } else {
                // The rollers ran and stopped; the compactor was not put back on.
                EXPECT_HAS(out, "Slipsheet bin level: ");
                EXPECT_FALSE(Reads(MDHCTP_Point("SSR_SlipsheetMotorOnDrive"))) << r.what;
                EXPECT_EQ(MDHCTP_Mh.media_on_fetcher, 0) << r.what;
                EXPECT_LACKS(out, ") Fetcher Prepare: End\n");
            }
            Stuck().erase("SSR_SensorBinFull");
            Stuck().erase("FET_SensorWedgeMasterUp");
            ASSERT_NO_FATAL_FAILURE(AbortedToIdle(MDH_FETCHER));
        }
        Hook() = nullptr;
    });
}

// The picker and the fetcher find bay 1 empty (a reading of the bottom of the
// cassette) while the store still books two plates in it. The bay is booked
// empty before the job side hears of it: with the store refusing, the step
// stops with the store's fault, the store still holds the two plates, the
// bay's record is as it was (the console's bay display and the workstation's
// bay status say two plates, not empty) and the job side's bay callback
// never ran; with the store taking it, the bay is booked empty and the job
// side told so. The picker then ends its pick with "no plates" (40302)
// before lifting anything. The fetcher finds the bottom in its slipsheet
// grab and in its plate check; a fetcher or delicate-media picker stopped by
// a refused booking books the bay again when Resume is pressed and goes on
// where the booked branch goes: the plate check on to its look for the plate
// above the fetcher, the picker to its end without disposing of a slipsheet
// that is not there. A pick without a bay (bay 0) books none.
TEST_F(FeedRealTest, BayFoundEmptyIsBookedBeforeTheJobSideHears) {
    Run([&] {
        Real({MDH_PICKER, MDH_FETCHER});
        MDHCTP_Bays[0].cassette_installed = 1;
        MDHCTP_Bays[0].cassette_present = 1;
        IOS_SimGroupForce("AI_PL_SensorSlipsheet", 900);  // the mirror sees the cassette's bottom
    });
    BayFoundEmptyRows({
        {MDH_PICKER, 7403, "Picker Pick: Verify plate in cassette", true, false},
        {MDH_PICKER, 7403, nullptr, false, false},
        {MDH_PICKER, 7403, nullptr, false, false, 0},
        {MDH_FETCHER, 12806, "Fetcher: Mark the bay empty", true, false},
        {MDH_FETCHER, 12806, nullptr, false, false},
        {MDH_FETCHER, 12806, "Fetcher: Mark the bay empty", true, true},
        {MDH_FETCHER, 12804, "Fetcher: Mark the bay empty", true, false},
        {MDH_FETCHER, 12804, nullptr, false, false},
        {MDH_FETCHER, 12804, "Fetcher: Mark the bay empty", true, true},
    });
}

// The delicate-media picker's roller carrying a slipsheet up loses its
// vacuum: the roller-vacuum supervision sees it and lets the plate float
// drives go, telling the reading.
class FeedRealDmTest : public FeedRealTest {
  protected:
    std::vector<PRD_OptionId> Options() override { return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU, PRD_OPT_DM_PICKER}; }
    // Bay 1's cassette in, the picker's arm and slider at rest, and a plant in
    // which the arm travels 12 ticks after each switch of its down drive, the
    // cups' motion sensor changing every other tick as their springs give.
    // Lifted with its cups on, the arm takes the top plate, and the slipsheet
    // mirror then sees the slipsheet under it.
    static void DmPickPlant() {
        MDHCTP_Bays[0].cassette_installed = 1;
        MDHCTP_Bays[0].cassette_present = 1;
        for (const char* on : {"DPK_SensorRollerUp", "DPK_SensorSliderHome", "DPK_SensorRollerHome"}) IOS_SimPointForce(on, 1);
        IOS_SimGroupForce("AI_PL_SensorSlipsheet", 100);
        Hook() = [] {
            static u8 last = 0;
            static int travel = 0;
            u8 down = 0, cups = 0;
            IOS_PointValueGet("PK_DownDrive", &down);
            IOS_PointValueGet("PK_PCupsAirjet1Drive", &cups);
            if (down != last) travel = 12;
            if (last != 0 && down == 0 && cups != 0) IOS_SimGroupForce("AI_PL_SensorSlipsheet", 500);
            last = down;
            if (travel > 0 && --travel % 2 == 0) {
                u8 motion = 0;
                IOS_PointValueGet("DPK_SensorPickerMotion", &motion);
                IOS_SimPointForce("DPK_SensorPickerMotion", motion != 0 ? 0 : 1);
            }
        };
    }
    // The picker's command run to its end or its stop.
    std::string PickerRun(u16 code) {
        if (code == 7436) MDHCTPPICKER_Trigger = 5;  // the cassette has positioned the plate
        g_events.clear();
        console_.Fresh();
        EXPECT_EQ(MDHCORE_CommandSend(MDH_PICKER, code, 0, Requester, Args()), 0) << code;
        NU_Sleep(2);
        EXPECT_TRUE(KRN_RunUntil(
            [] { return MDH_Processors[MDH_PICKER].state == MDH_STATE_IDLE || MDHCORE_SuspendedCheck(MDH_PICKER) != 0; }, 40000))
            << code << " " << MDHCORE_CurrentStepGet(MDH_PICKER);
        NU_Sleep(2);
        return console_.Fresh();
    }
};

TEST_F(FeedRealDmTest, RollerVacuumLostWhileCarryingASlipsheet) {
    Run([&] {
        ASSERT_NE(MDHCTP_Opt.dmpicker, 0);
        Real({MDH_PICKER});
        MDHCTP_Bays[0].cassette_installed = 1;
        MDHCTP_Bays[0].cassette_present = 1;
        static bool dropped = false;
        static u8 float_seen = 0;
        dropped = false;
        float_seen = 0;
        // The slipsheet drops off the roller on its way up: the vacuum falls
        // and the roller stops short of its up sensor.
        Hook() = [] {
            const MDH_Actuation& r = MDHCTP_Actuations[1];
            const char* arrive = Name(r.arrive[0]);
            if (!dropped && MDHCTPPICKER_RollerCarryingSlipsheet != 0 && arrive != nullptr &&
                std::strcmp(arrive, "DPK_SensorRollerUp") == 0) {
                dropped = true;
                Stuck().insert("DPK_SensorRollerUp");
                Stuck().insert("AI_DPK_RollerVac");
                IOS_SimGroupForce("AI_DPK_RollerVac", 100);
            }
            u8 f1 = 0, f2 = 0;
            IOS_PointValueGet("PL_PlateFloat1Drive", &f1);
            IOS_PointValueGet("PL_PlateFloat2Drive", &f2);
            if (dropped && MDHCTPPICKER_RollerCarryingSlipsheet != 0 && f1 != 0 && f2 != 0) float_seen = 1;
        };
        // At rest: the roller up, the slider home.
        for (const char* on : {"DPK_SensorRollerUp", "DPK_SensorSliderHome", "DPK_SensorRollerHome"}) IOS_SimPointForce(on, 1);
        MDHCTPCASSETTE_LastSSReading = 500;  // the cassette saw a slipsheet
        MDHCTPPICKER_Trigger = 5;
        MDS_MediaArguments* a = Args();
        g_events.clear();
        console_.Fresh();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_PICKER, 7435, 0, Requester, a), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return dropped && MDHCTPPICKER_RollerCarryingSlipsheet == 0; }, 20000))
            << MDHCORE_CurrentStepGet(MDH_PICKER) << "\n" << console_.Fresh();
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "(ID:0) Roller up (with slipsheet)\n");
        EXPECT_HAS(out, "Picker roller vacuum reading (100) below threshold (650), turning off plenum.\n");
        EXPECT_EQ(float_seen, 1);
        Hook() = nullptr;
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_ABORTED, 1);
        KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_PICKER) != 0 || !g_events.empty(); }, 20000);
    });
}

// The delicate-media picker on its real path: its three-part Init, a pick
// from bay 1 (the cassette's trigger given) and the slider home, each
// running to its end with no simulated step. The slider stands out at the
// plate pick after the Init's second part and the pick, home otherwise; the
// pick ends with the plate held up on the cups, the slider home keeps it.
// The delicate-media picker's plate check finds the bottom of the cassette:
// its FALSE branch disposes of a slipsheet, so a refused booking must not go
// there at Resume.
TEST_F(FeedRealDmTest, BayFoundEmptyIsBookedBeforeTheJobSideHears) {
    Run([&] {
        Real({MDH_PICKER}, false);
        MDHCTP_Bays[0].cassette_installed = 1;
        MDHCTP_Bays[0].cassette_present = 1;
        for (const char* on : {"DPK_SensorRollerUp", "DPK_SensorSliderHome", "DPK_SensorRollerHome"}) IOS_SimPointForce(on, 1);
        for (u16 code : {7432, 7433, 7434}) {
            ASSERT_EQ(MDHCORE_CommandSend(MDH_PICKER, code, 0, Requester, Args()), 0) << code;
            NU_Sleep(2);
            ASSERT_TRUE(KRN_RunUntil(
                [] { return MDH_Processors[MDH_PICKER].state == MDH_STATE_IDLE || MDHCORE_SuspendedCheck(MDH_PICKER) != 0; }, 40000));
            ASSERT_EQ(MDHCORE_SuspendedCheck(MDH_PICKER), 0) << code << " " << MDHCORE_CurrentStepGet(MDH_PICKER);
        }
        IOS_SimGroupForce("AI_PL_SensorSlipsheet", 900);  // the mirror sees the cassette's bottom
    });
    BayFoundEmptyRows({
        {MDH_PICKER, 7436, "Picker Pick: Mark the bay empty", true, true},
        {MDH_PICKER, 7436, nullptr, false, false},
    });
}

// The cassette at a bay's level but not at its pick position (the pick
// position sensor off, the positioning latch clear) when the picker would
// hand its plate to the fetcher: the picker stops with 40326 naming the bay,
// offering Resume and Cancel (buttons 8), and the fetcher is not triggered;
// once the cassette reads at its pick position, Resume triggers the fetcher.
TEST_F(FeedRealDmTest, PickerStopsWithTheCassetteOutOfItsPickPosition) {
    Run([&] {
        Real({MDH_PICKER, MDH_CASSETTE}, false);
        DmPickPlant();
        for (u16 code : {7432, 7433, 7434}) {
            const std::string out = PickerRun(code);
            ASSERT_EQ(MDHCORE_SuspendedCheck(MDH_PICKER), 0) << code << "\n" << out;
        }
        // At its pick position when the picker goes in; moved off it once
        // the plate is lifted.
        IOS_SimPointForce("MCU_SensorCassettePos1", 1);
        IOS_SimPointForce("MCU_SensorCassettePickPos", 1);
        MDHCTPCASSETTE_AtPickPosition = 0;
        MDHCTPFETCHER_Trigger = 0;
        const std::function<void()> plant = Hook();
        // The lift's last look at the stack: its mirror out and back in.
        static int mirror;
        mirror = 0;
        Hook() = [plant] {
            plant();
            u8 out = 0;
            IOS_PointValueGet("PL_SSMirrorOutDrive", &out);
            if (out != 0 && At(MDH_PICKER, "Lift plate")) mirror = 1;
            if (mirror == 1 && out == 0) {
                mirror = 2;
                IOS_SimPointForce("MCU_SensorCassettePickPos", 0);
            }
        };
        const std::string out = PickerRun(7436);
        ASSERT_NE(MDHCORE_SuspendedCheck(MDH_PICKER), 0) << out;
        EXPECT_TRUE(At(MDH_PICKER, "Trigger fetcher to begin fetch")) << MDHCORE_CurrentStepGet(MDH_PICKER);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_PICKER, &code, &buttons);
        EXPECT_EQ(ERR_ParamErrorCodeGet(code), 40326);
        EXPECT_EQ(buttons, 8u);
        // The fault's text names the bay.
        console_.Fresh();
        ERR_ErrorPrint(code);
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Cassette 1 is not being detected in the pick position");
        EXPECT_NE(MDHCTPFETCHER_Trigger, 6u);
        IOS_SimPointForce("MCU_SensorCassettePickPos", 1);
        NU_Sleep(2);
        g_events.clear();
        ASSERT_EQ(MDHCORE_SuspendResume(MDH_PICKER), 0);
        NU_Sleep(2);
        ASSERT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_PICKER].state == MDH_STATE_IDLE; }, 40000))
            << MDHCORE_CurrentStepGet(MDH_PICKER);
        EXPECT_EQ(MDHCTPFETCHER_Trigger, 6u);
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        Hook() = nullptr;
    });
}

TEST_F(FeedRealDmTest, InitPickAndSliderHomeRunReal) {
    Run([&] {
        ASSERT_NE(MDHCTP_Opt.dmpicker, 0);
        Real({MDH_PICKER}, false);
        DmPickPlant();
        struct Step {
            u16 code;
            const char* last;  // the command's last step
            u8 slider_out;     // the slider's plate-pick drive after it
            u8 holding;        // the cups on, the arm up
        } const steps[] = {{7432, ") Picker Init: Continue\n", 0, 0},
                           {7433, ") Picker Init: Continue\n", 1, 0},
                           {7434, ") Picker Init: End\n", 0, 0},
                           {7436, ") Picker Pick: Continue\n", 1, 1},
                           {7439, ") Picker Pick: End\n", 0, 1}};
        for (const Step& c : steps) {
            if (c.code == 7436) MDHCTPPICKER_Trigger = 5;  // the cassette has positioned the plate
            g_events.clear();
            console_.Fresh();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_PICKER, c.code, 0, Requester, Args()), 0) << c.code;
            NU_Sleep(2);
            ASSERT_TRUE(KRN_RunUntil(
                [] { return MDH_Processors[MDH_PICKER].state == MDH_STATE_IDLE || MDHCORE_SuspendedCheck(MDH_PICKER) != 0; }, 40000))
                << c.code << " " << MDHCORE_CurrentStepGet(MDH_PICKER);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            ASSERT_EQ(MDHCORE_SuspendedCheck(MDH_PICKER), 0)
                << c.code << " " << MDHCORE_CurrentStepGet(MDH_PICKER) << " " << fetch_test::FaultCode(MDH_PICKER) << "\n" << out;
            ASSERT_FALSE(g_events.empty()) << c.code;
            EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE) << c.code;
            EXPECT_HAS(out, c.last);
            EXPECT_LACKS(out, "( simulation )");
            u8 slider = 0, cups = 0, down = 0;
            IOS_PointValueGet("PK_SliderExtendPlatePickOnDrive", &slider);
            IOS_PointValueGet("PK_PCupsAirjet1Drive", &cups);
            IOS_PointValueGet("PK_DownDrive", &down);
            EXPECT_EQ(slider, c.slider_out) << c.code;
            EXPECT_EQ(cups != 0 && down == 0, c.holding != 0) << c.code;
        }
        Hook() = nullptr;
    });
}

// The delicate-media fetcher on its real path: it grabs the plate the picker
// holds over it at the pick position and measures it on its way to the home
// park, each with no simulated step and the plate held throughout.
TEST_F(FeedRealDmTest, FetcherGrabAndMeasureRunReal) {
    Run([&] {
        Real({MDH_FETCHER});
        IOS_SimPointForce("FET_SensorPlate", 1);
        for (u16 code : {12868, 12869}) {
            g_events.clear();
            console_.Fresh();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, code, 0, Requester, Args()), 0) << code;
            NU_Sleep(2);
            ASSERT_TRUE(KRN_RunUntil(
                [] { return MDH_Processors[MDH_FETCHER].state == MDH_STATE_IDLE || MDHCORE_SuspendedCheck(MDH_FETCHER) != 0; }, 40000));
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            ASSERT_EQ(MDHCORE_SuspendedCheck(MDH_FETCHER), 0)
                << code << " " << MDHCORE_CurrentStepGet(MDH_FETCHER) << " " << fetch_test::FaultCode(MDH_FETCHER) << "\n" << out;
            EXPECT_LACKS(out, "( simulation )");
            u8 vacuum = 0;
            IOS_PointValueGet("FET_VacDrive", &vacuum);
            EXPECT_NE(vacuum, 0) << code << ": the plate held";
            // The grab at the pick position (5 mm); the measure ends at the
            // delicate-media picker's home park (378 mm).
            EXPECT_NEAR(Board().Of(MDHCTP_Motors[1]).mm, code == 12868 ? 5.0 : 378.0, 1.0) << code;
        }
    });
}

// A delayed airjet-off still pending does not undo a later "Fetcher airjet on".
TEST_F(FeedRealTest, AirjetOnCancelsAPendingDelayedOff) {
    Run([&] {
        Real({MDH_FETCHER});
        IOS_PointWrite(MDHCTP_Point("FET_PlateRejectDrive"), 1);
        MDHCTPUTIL_TimerStart(6, 60);  // a disposal's "Fetcher airjet off (delayed)"
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, 12818, 0, Requester, Args()), 0);
        ASSERT_TRUE(WaitEvents(1, 400));
        NU_Sleep(100);
        u8 on = 0;
        IOS_PointValueGet("FET_PlateRejectDrive", &on);
        EXPECT_EQ(on, 1);
    });
}

// A fetcher stopped by a machine abort (an open panel) after its first Init
// offers Release alone: the abort's latched fault is still known to the
// suspend check.
TEST_F(FeedRealTest, AbortedFetcherOffersReleaseAlone) {
    Run([&] {
        Real({MDH_FETCHER});
        ASSERT_EQ(MDHCTPFETCHER_InitPart1Done, 1);
        // The machine's abort service reports an open panel.
        MDHCORE_AbortCallback(0, 35736);
        MDHCORE_AbortCallback(1, 35736);
        MDS_MediaArguments* a = Args();
        MDHCTPMOP_MotionPack(a, MDHCTPMOP_MotionRecord{5000, 100000});
        ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, 12851, 0, Requester, a), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0; }, 4000)) << console_.Fresh();
        EXPECT_NE(fetch_test::FaultCode(MDH_FETCHER), 0);
        EXPECT_EQ(MDH_Processors[MDH_FETCHER].buttons, MDH_BUTTON_RELEASE);
        MDHCORE_AbortCallback(0, 0);
        MDHCORE_AbortCallback(1, 0);
    });
}

// A plate left on the fetcher: the operator is asked to remove it, opens and
// closes a door, and presses Media Removed; the door wait the door callback
// ended lets the fetcher go on to its cleanup. When the store refuses "media
// not on fetcher" the door wait fails: the plate is still booked on the
// fetcher, which asks for it to be removed again instead of cleaning up.
TEST_F(FeedRealTest, MediaRemovedAfterTheDoorWasOpenedGoesOnToCleanup) {
    Run([&] {
        Real({MDH_FETCHER});
        Board().Place(MDHCTP_Motors[1], 100.0);
        MDHCTPUTIL_MediaOnFetcherSet(MDH_FETCHER, 1);
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, MDH_CMD_RELEASE, 0, Requester, Args()), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0; }, 20000)) << console_.Fresh();
        EXPECT_EQ(fetch_test::FaultCode(MDH_FETCHER), 45823);
        // The door status group reports the bin door opened, then closed.
        SST_StatusGroup* door = SST_GroupByName("Door");
        ASSERT_NE(door, nullptr);
        for (const bool refused : {true, false}) {
            EXPECT_NE(MDH_MediaRemovalWait, 0);
            DoorCycle(door);
            EXPECT_EQ(MDH_MediaRemovalWait, 0);
            console_.Fresh();
            // The store refuses every save until the door wait is over.
            if (refused) STGMEDIA_SaveFailuresInject(1000);
            ASSERT_EQ(MDHCORE_SuspendMediaRemoved(MDH_FETCHER), 0);
            if (refused) {
                KRN_RunUntil([] { return At(MDH_FETCHER, "Media Removed: Check for plate") || At(MDH_FETCHER, "Media Removed: Trigger"); },
                             2000);
                STGMEDIA_SaveFailuresInject(0);
                ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0; }, 2000));
                EXPECT_EQ(fetch_test::FaultCode(MDH_FETCHER), 45823);
                NU_Sleep(2);
                const std::string out = console_.Fresh();
                EXPECT_HAS(out, "Error in setting the media on fetcher parameter\n");
                EXPECT_HAS(out, ") Fetcher Media Removed: Check for plate on fetcher\n");
                EXPECT_LACKS(out, ") Fetcher Media Removed: Trigger cleanup\n");
            } else {
                KRN_RunUntil([] { return At(MDH_FETCHER, "Trigger cleanup") || At(MDH_FETCHER, "Check for plate on fetcher"); }, 2000);
                NU_Sleep(2);
                EXPECT_HAS(console_.Fresh(), ") Fetcher Media Removed: Trigger cleanup\n");
            }
        }
        MDHCTPUTIL_MediaOnFetcherSet(MDH_FETCHER, 0);
    });
}

// The hand-off's in-check tells where the pull-out table stands (or its
// simulation text); a table not in stops the hand-off with 40510 until it is
// pushed in.
TEST_F(FeedRealTest, HandoffInCheckTellsThePullOutPosition) {
    Command("verbose user level debug");  // where simulation texts print
    Command("verbose level debug all");
    Run([&] {
        Real({MDH_LOADTABLE});
        Board().Place(MDHCTP_Motors[2], 300.0);
        IOS_SimPointForce("LT_Sensor1TableClosed", 0);
        IOS_SimPointForce("LT_Sensor2TableClosed", 1);
        NU_Sleep(2);
        g_events.clear();
        console_.Fresh();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7503, 0, Requester, Args()), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0; }, 4000));
        EXPECT_EQ(fetch_test::FaultCode(MDH_LOADTABLE), 40510);
        EXPECT_HAS(console_.Fresh(), "Pull-out load table position: MOSTLY OUT\n");
        IOS_SimPointForce("LT_Sensor1TableClosed", 1);
        IOS_SimPointForce("LT_Sensor2TableClosed", 0);
        NU_Sleep(2);
        ASSERT_EQ(MDHCORE_SuspendResume(MDH_LOADTABLE), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_LOADTABLE].state == MDH_STATE_IDLE; }, 20000))
            << MDHCORE_CurrentStepGet(MDH_LOADTABLE);
        std::string out = console_.Fresh();
        EXPECT_HAS(out, "Pull-out load table position: FULLY IN\n");
        EXPECT_HAS(out, ") Loadtable Handoff: Continue\n");
        // Simulated, the check names its simulation.
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL), 0);
        g_events.clear();
        console_.Fresh();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7503, 0, Requester, Args()), 0);
        ASSERT_TRUE(WaitEvents(1, 4000));
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Load table in ( simulation )\n");
    });
}

// The load table books a plate held (or let go of) in the store. A refused
// save stops the step with the store's fault: the removal does not go on as
// if the plate were booked, and a door wait whose save was refused finds the
// plate still booked rather than going on to the cleanup.
TEST_F(FeedRealTest, RefusedMediaOnLoadTableStopsTheStep) {
    Run([&] {
        Real({MDH_LOADTABLE});
        MDHCTPENGINE_AutoLoadStatusSet(2);
        MDS_MediaArguments* a = Args();
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        g_events.clear();
        console_.Fresh();
        STGMEDIA_SaveFailuresInject(1);
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7511, 0, Requester, a), 0);
        const bool stopped = KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0 || !g_events.empty(); }, 4000);
        STGMEDIA_SaveFailuresInject(0);
        MDHCTPENGINE_AutoLoadStatusSet(0);
        ASSERT_TRUE(stopped);
        EXPECT_NE(MDHCORE_SuspendedCheck(MDH_LOADTABLE), 0);
        EXPECT_EQ(fetch_test::FaultCode(MDH_LOADTABLE), STG_ERR_SAVE_FAILED);
        NU_Sleep(2);
        std::string out = console_.Fresh();
        EXPECT_HAS(out, "Error in setting the media on load table parameter\n");
        EXPECT_LACKS(out, ") Loadtable Remove: Check if remove possible\n");
        ASSERT_NO_FATAL_FAILURE(AbortedToIdle(MDH_LOADTABLE));

        // A plate booked on the table stops the Init with 40511 until the
        // doors have been opened and closed and Media Removed answered.
        MDHCTPUTIL_MediaOnLoadTableSet(MDH_LOADTABLE, 1);
        SST_StatusGroup* door = SST_GroupByName("Door");
        ASSERT_NE(door, nullptr);
        for (const bool refused : {true, false}) {
            g_events.clear();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7502, 0, Requester, Args()), 0);
            ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0; }, 20000)) << console_.Fresh();
            ASSERT_EQ(fetch_test::FaultCode(MDH_LOADTABLE), 40511);
            EXPECT_NE(MDHCTPLOADTB_DoorWait, 0);
            DoorCycle(door);
            EXPECT_EQ(MDHCTPLOADTB_DoorWait, 0);
            console_.Fresh();
            if (refused) STGMEDIA_SaveFailuresInject(1000);
            ASSERT_EQ(MDHCORE_SuspendMediaRemoved(MDH_LOADTABLE), 0);
            KRN_RunUntil([] { return At(MDH_LOADTABLE, "Media Removed: Check for plate") || At(MDH_LOADTABLE, "Media Removed: Trigger"); },
                         2000);
            STGMEDIA_SaveFailuresInject(0);
            NU_Sleep(2);
            if (refused) {
                ASSERT_TRUE(KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_LOADTABLE) != 0; }, 2000));
                EXPECT_EQ(fetch_test::FaultCode(MDH_LOADTABLE), 40511);
                out = console_.Fresh();
                EXPECT_HAS(out, "Error in setting the media on load table parameter\n");
                EXPECT_HAS(out, ") Loadtable Media Removed: Check for plate on load table\n");
                EXPECT_LACKS(out, ") Loadtable Media Removed: Trigger cleanup\n");
                ASSERT_NO_FATAL_FAILURE(AbortedToIdle(MDH_LOADTABLE));
            } else {
                ASSERT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_LOADTABLE].state == MDH_STATE_IDLE; }, 40000))
                    << MDHCORE_CurrentStepGet(MDH_LOADTABLE);
                EXPECT_HAS(console_.Fresh(), ") Loadtable Media Removed: Trigger cleanup\n");
                EXPECT_EQ(MDHCTP_Mh.media_on_load_table, 0);
            }
        }

        // The engine's fetch of a plate left on the table ends in booking it
        // held: refused, the fetch fails with the store's fault.
        MDH_Processors[MDH_LOADTABLE].media_arguments = Args();
        MDHCORE_FaultSet(MDH_LOADTABLE, 0, 0);
        console_.Fresh();
        STGMEDIA_SaveFailuresInject(1);
        const u8 fetched = MDHCTPLOADTB_MediaOnTableCheck();
        STGMEDIA_SaveFailuresInject(0);
        EXPECT_EQ(fetched, 0);
        EXPECT_EQ(fetch_test::FaultCode(MDH_LOADTABLE), STG_ERR_SAVE_FAILED);
        EXPECT_EQ(MDHCTP_Mh.media_on_load_table, 0);
        NU_Sleep(2);
        out = console_.Fresh();
        EXPECT_HAS(out, "Load table left/right cups up\n");
        EXPECT_HAS(out, "Error in setting the media on load table parameter\n");
        MDH_Processors[MDH_LOADTABLE].media_arguments = nullptr;
    });
}

}  // namespace
