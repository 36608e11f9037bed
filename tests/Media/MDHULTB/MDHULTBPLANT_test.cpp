// The unload table on its real paths inside the whole firmware on the
// virtual clock: the stepper service drives a simulated stepper board, and a
// small actuator plant lets the tilt and untilt sensors follow their drives.
// The tilt waits for the fetcher's carriage (bounded), the checked move and
// the home's lost-step warning, and a plate left on the table ending the
// command as cancelled through the Media Removed button.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/STG/STGPRIV.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"
#include "support/ACTUATIONPLANT.h"

namespace {

using stepper_test::StepperBoard;
using fetch_test::Event;
using fetch_test::g_events;
using fetch_test::Requester;
constexpr u16 U = MDH_UNLOADTABLE;

void ActuatorTick(UNSIGNED) {
    u8 tilt = 0, untilt = 0;
    IOS_PointValueGet("UT_UnloadTableTiltDrive", &tilt);
    IOS_PointValueGet("UT_UnloadTableUntiltDrive", &untilt);
    IOS_SimPointForce("UT_SensorUnloadTableTilt", tilt);
    IOS_SimPointForce("UT_SensorUnloadTableUntilt", untilt);
}

class UnloadPlantTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_events.clear();
        stepper_test::StoreOptions({PRD_OPT_AUTOLOADER});
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
    }
    static StepperBoard& Board() { return StepperBoard::Get(); }
    static u16 Motor() { return MDHCTP_Motors[3]; }
    // The table on its real path, `tick` running the plant every tick.
    void Real(void (*tick)(UNSIGNED) = ActuatorTick) {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        StepperBoard::MotionStart();
        NU_Create_Timer(&actuators_, "ULTPLANT", tick, 0, 1, 1, NU_ENABLE_TIMER);
        NU_Sleep(2);
    }
    static u16 Fault(u16 p, u32* buttons = nullptr) { return fetch_test::FaultCode(p, buttons); }
    static bool Out(const char* name) {
        u8 v = 0;
        IOS_PointValueGet(name, &v);
        return v != 0;
    }
    static void Post(u16 code) {
        g_events.clear();
        EXPECT_EQ(MDHCORE_CommandSend(U, code, 0, Requester, nullptr), 0) << code;
    }
    static bool Answered(u32 ticks) {
        for (u32 i = 0; i < ticks && g_events.empty(); ++i) NU_Sleep(1);
        return !g_events.empty();
    }
    // The command ended cancelled or failed within the ticks.
    static bool Ended(u32 ticks) {
        for (u32 i = 0; i < ticks; ++i) {
            for (const Event& e : g_events)
                if (e.code == MDH_CTL_CANCELLED || e.kind == MSG_KIND_ERROR) return true;
            NU_Sleep(1);
        }
        return false;
    }
    static bool SuspendedWithin(u32 ticks) {
        for (u32 i = 0; i < ticks; ++i) {
            if (MDHCORE_SuspendedCheck(U)) return true;
            NU_Sleep(1);
        }
        return false;
    }
    NU_TIMER actuators_;
};

TEST_F(UnloadPlantTest, TiltWaitsForTheFetcherButNotForEver) {
    Run([&] {
        Real();
        MDHCTPFETCHER_UnloadInterference = 1;
        // Without waiting the tilt stays requested and the table untilted.
        EXPECT_EQ(MDHCTPUNLOADTB_TiltNoWait(), 1);
        EXPECT_EQ(MDHCTPUNLOADTB_TiltRequested, 1);
        EXPECT_FALSE(Out("UT_UnloadTableTiltDrive"));
        MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
        EXPECT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_FETCHER), 0);
        EXPECT_EQ(Fault(MDH_FETCHER), 40820);
        // The tilt with wait completes once the zone frees.
        Post(7812);
        EXPECT_FALSE(Answered(200));
        MDHCTPFETCHER_UnloadInterference = 0;
        ASSERT_TRUE(Answered(400));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_EQ(MDHCTPUNLOADTB_TiltRequested, 0);
        EXPECT_TRUE(Out("UT_UnloadTableTiltDrive"));
        EXPECT_FALSE(Out("UT_UnloadTableUntiltDrive"));
        // Untilted again, the fetcher's answer clears.
        Post(7813);
        ASSERT_TRUE(Answered(400));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_FETCHER), 1);
        // A fetcher that never leaves: 45815 after the bounded wait, the request withdrawn.
        MDHCTPFETCHER_UnloadInterference = 1;
        Post(7812);
        EXPECT_FALSE(Answered(MDHCTPUNLOADTB_FETCHER_WAIT_TICKS - 100));
        ASSERT_TRUE(Answered(400));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_ERROR);
        EXPECT_EQ(g_events.back().code, 45815);
        EXPECT_EQ(MDHCTPUNLOADTB_TiltRequested, 0);
        EXPECT_FALSE(Out("UT_UnloadTableTiltDrive"));
        MDHCTPFETCHER_UnloadInterference = 0;
    });
}

TEST_F(UnloadPlantTest, CheckedMoveAndHomeWarning) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_INITIALIZED, 1);
        const u16 m = Motor();
        for (double lost : {0.5, 3.0}) {
            Board().Place(m, 60.0);
            Board().Of(m).mm -= lost;
            console_.Fresh();
            EXPECT_EQ(MDHCTPUNLOADTB_Home(), 1) << lost << " fault " << Fault(U);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            if (lost > 1.0) {
                EXPECT_HAS(out, "The UnloadTable stepper motor is losing steps (");
            } else {
                EXPECT_LACKS(out, "losing steps");
            }
            EXPECT_EQ(MDHCTPUNLOADTB_Homed, 1);
        }
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 250.0), 0);
        struct Row {
            double short_mm;
            u8 ok;
            u32 goes;
        } rows[] = {{0.0, 1, 1}, {1.0, 1, 1}, {1.01, 0, 3}};
        for (const Row& r : rows) {
            Board().Place(m, 98.0);
            Board().Of(m).short_mm = r.short_mm;
            MDHCORE_FaultSet(U, 0, 0);
            const u32 before = Board().Of(m).moves;
            console_.Fresh();
            EXPECT_EQ(MDHCTPUNLOADTB_MoveTo("Unload table move to position", 100.0, 2.0, 300, 1, 1), r.ok) << r.short_mm;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_EQ(Board().Of(m).moves - before, r.goes) << r.short_mm;
            if (r.ok) {
                EXPECT_LACKS(out, "Unload table move failed");
            } else {
                u32 buttons = 0;
                EXPECT_HAS(out, "Unload table move failed... retrying\n");
                EXPECT_HAS(out, "Unload table move failed again... retrying again\n");
                EXPECT_EQ(Fault(U, &buttons), 40827);
                EXPECT_EQ(buttons, 9u);
            }
        }
    });
}

// A plate recorded on the table stops Init and Release with only Media
// An unload whose tilt waits for the fetcher to leave the zone ("Start tilt
// table" leaves the request standing for "Verify table tilted") stops in
// between: the plate deflector is found off. While it is stopped the request
// stands and the engine's and fetcher's untilted check refuses (40820). Ended
// there by an abort, the request goes with the sequence; released, the
// Release's Untilt verifies the table untilted and answers the request, and
// the check passes from then on while the table reads untilted.
TEST_F(UnloadPlantTest, TiltRequestEndsWithTheSequenceThatRaisedIt) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_INITIALIZED, 1);
        MDHCTP_Mh.hardware_config &= ~0x40000u;  // the table has a plate deflector
        for (const bool aborted : {true, false}) {
            const char* what = aborted ? "aborted" : "released";
            Post(7813);  // the table untilted to start with
            ASSERT_TRUE(Answered(400)) << what;
            ASSERT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_ENGINE), 1) << what;
            IOS_SimPointForce("UT_SensorPlateDeflector", 0);
            MDHCTPFETCHER_UnloadInterference = 1;
            MDHCORE_FaultSet(U, 0, 0);
            Post(7805);
            ASSERT_TRUE(SuspendedWithin(4000)) << what;
            EXPECT_EQ(Fault(U), 40823) << what;
            EXPECT_EQ(MDHCTPUNLOADTB_TiltRequested, 1) << what;
            EXPECT_FALSE(Out("UT_UnloadTableTiltDrive")) << what;
            MDHCORE_FaultSet(MDH_ENGINE, 0, 0);
            EXPECT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_ENGINE), 0) << what;
            EXPECT_EQ(Fault(MDH_ENGINE), 40820) << what;
            MDHCTPFETCHER_UnloadInterference = 0;
            console_.Fresh();
            if (aborted) {
                ASSERT_TRUE(actuation_plant::AbortedToIdle(U)) << what;
            } else {
                IOS_SimPointForce("UT_SensorPlateDeflector", 1);
                ASSERT_EQ(MDHCORE_SuspendRelease(U), 0) << what;
                // Past the Release's Untilt, whatever its cups do next.
                ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Unloadtable Release: Center cups vac off"); }, 4000))
                    << what;
            }
            MDHCORE_FaultSet(MDH_ENGINE, 0, 0);
            EXPECT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_ENGINE), 1) << what << " " << Fault(MDH_ENGINE);
            EXPECT_FALSE(Out("UT_UnloadTableTiltDrive")) << what;
            if (!aborted) {
                ASSERT_TRUE(actuation_plant::AbortedToIdle(U)) << what;
            }
        }
    });
}

// Removed offered; once a door has been cycled the button ends the command
// as cancelled through Init (never initialised) or Release (initialised).
TEST_F(UnloadPlantTest, MediaRemovedEndsTheCommandCancelled) {
    Run([&] {
        Real();
        for (const bool initialised : {false, true}) {
            MDHCORE_FlagSet(U, MDHFRDEF_TASK_INITIALIZED, initialised ? 1 : 0);
            MDHCTPUTIL_MediaOnUnloadTableSet(U, 1);
            MDH_Simulation = 0;
            MDHCORE_FlagSet(U, MDHFRDEF_TASK_SIMULATED, 0);
            console_.Fresh();
            Post(initialised ? 7671 : 7804);
            ASSERT_TRUE(SuspendedWithin(2000)) << initialised;
            u32 buttons = 0;
            EXPECT_EQ(Fault(U, &buttons), 40824);
            EXPECT_EQ(MDH_Processors[U].buttons, 16u);
            EXPECT_EQ(MDH_MediaRemovalWait, 1);
            // The door was opened and closed; the rest runs on the simulated table.
            MDH_MediaRemovalWait = 0;
            MDH_Simulation = 1;
            EXPECT_EQ(MDHCORE_SuspendMediaRemoved(U), 0);
            const bool ended = Ended(4000);
            std::string codes;
            for (const Event& e : g_events) codes += std::to_string(e.kind) + ":" + std::to_string(e.code) + " ";
            ASSERT_TRUE(ended) << initialised << " " << codes;
            const Event e = g_events.back();
            EXPECT_EQ(e.code, MDH_CTL_CANCELLED) << e.kind;
            EXPECT_EQ(MDHCTP_Mh.media_on_unload_table, 0);
            NU_Sleep(3);
            const std::string out = console_.Fresh();
            EXPECT_HAS(out, "Unloadtable Media Removed: Trigger cleanup");
            EXPECT_HAS(out, initialised ? "Unloadtable Release: End" : "Unloadtable Init: End");
        }
    });
}

// Media Removed books the table empty once a door was cycled: a store that
// refuses it keeps the plate booked, so the step goes back to the plate check
// and asks for the plate again (40824) instead of cleaning up; with the store
// back the button ends the command cancelled and the table booked empty.
TEST_F(UnloadPlantTest, RefusedMediaRemovedKeepsThePlateBooked) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_INITIALIZED, 0);
        MDHCTPUTIL_MediaOnUnloadTableSet(U, 1);
        Post(7804);
        ASSERT_TRUE(SuspendedWithin(2000));
        ASSERT_EQ(Fault(U), 40824);
        MDH_MediaRemovalWait = 0;
        console_.Fresh();
        STGMEDIA_SaveFailuresInject(1000);
        EXPECT_EQ(MDHCORE_SuspendMediaRemoved(U), 0);
        std::string out;
        for (u32 i = 0; i < 2000 && out.find("Media Removed: Check for plate") == std::string::npos &&
                        out.find("Media Removed: Trigger") == std::string::npos;
             ++i) {
            NU_Sleep(1);
            out += console_.Fresh();
        }
        ASSERT_TRUE(SuspendedWithin(2000));
        STGMEDIA_SaveFailuresInject(0);
        NU_Sleep(2);
        out += console_.Fresh();
        EXPECT_EQ(Fault(U), 40824);
        EXPECT_HAS(out, "Error in setting the media on unload table parameter\n");
        EXPECT_HAS(out, ") Unloadtable Media Removed: Check for plate on unload table\n");
        EXPECT_LACKS(out, "Unloadtable Media Removed: Trigger cleanup");
        EXPECT_EQ(MDHCTP_Mh.media_on_unload_table, 1);
        for (const Event& e : g_events) EXPECT_NE(e.code, MDH_CTL_CANCELLED);
        // The store back: the button cleans up (the rest on the simulated table).
        MDH_MediaRemovalWait = 0;
        MDH_Simulation = 1;
        EXPECT_EQ(MDHCORE_SuspendMediaRemoved(U), 0);
        ASSERT_TRUE(Ended(4000));
        EXPECT_EQ(g_events.back().code, MDH_CTL_CANCELLED);
        EXPECT_EQ(MDHCTP_Mh.media_on_unload_table, 0);
    });
}

}  // namespace

namespace {

// The punch subsystem's answers: one that never comes fails the step with
// 33511 after the bounded wait instead of holding the processor; a late
// answer of a punch ends the registration watch.
TEST_F(UnloadPlantTest, PunchAnswersAreAwaitedBounded) {
    Run([&] {
        Real();
        const MDH_SequenceStep* t = MDHCTPUNLOADTB_PunchTable();
        const MDH_StepRoutine verify_init = t[14].routine;
        const MDH_StepRoutine monitor = t[23].routine;
        ASSERT_STREQ(t[14].name, "Unloadtable Punch: Verify punch init");
        ASSERT_STREQ(t[23].name, "Unloadtable Punch: Monitor registration");
        MDHCORE_FaultSet(U, 0, 0);
        u32 buttons = 0;
        EXPECT_EQ(verify_init(), 0);
        EXPECT_EQ(Fault(U, &buttons), 33511);
        EXPECT_EQ(buttons, 13u);
        // An answer that came is read; a failing status is the fault.
        MDHCTPUNLOADTB_PunchCallback(7801, 0);
        EXPECT_EQ(verify_init(), 1);
        MDHCTPUNLOADTB_PunchCallback(7801, 47008);
        console_.Fresh();
        EXPECT_EQ(verify_init(), 0);
        EXPECT_EQ(Fault(U), 47008);
        NU_Sleep(3);
        EXPECT_HAS(console_.Fresh(), "Punch did not init properly. Check punch error.\n");
        // The watch ends with the punch's answer, or fails when it never comes.
        MDHCTPUNLOADTB_PunchDone = 0;
        EXPECT_EQ(monitor(), 0);
        EXPECT_EQ(Fault(U), 33511);
        MDHCTPUNLOADTB_PunchDone = 0;
        NU_TIMER answer;
        NU_Create_Timer(&answer, "PUNANS", [](UNSIGNED) { MDHCTPUNLOADTB_PunchDone = 1; }, 0, 30, 0, NU_ENABLE_TIMER);
        EXPECT_EQ(monitor(), 1);
        NU_Delete_Timer(&answer);
        // The punch's answer for a punch also lands on the queue: take it off.
        MSG_Message* m = nullptr;
        while (MSG_Receive(&m, &MDHCTP_PunchQueue, 0) == 0 && m != nullptr) MSG_Release(m);
    });
}

}  // namespace

namespace {

class PunchPlantTest : public UnloadPlantTest {
  protected:
    // One 660 x 500 mm plate to be punched with group 1.
    static MDS_MediaArguments PunchedPlate() {
        MDS_MediaArguments a{};
        a.MainScanUm = 660000;
        a.SubScanUm = 500000;
        a.MediaStacks = 1;
        a.PunchGroup[0] = 1;
        a.Verified = 1;
        return a;
    }
    void SetUp() override {
        g_events.clear();
        stepper_test::StoreOptions({PRD_OPT_AUTOLOADER, PRD_OPT_PUNCH});
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
    }
};

// The punch's home: a carriage that meets the home sensor on its way is
// homed; one so far away that the jog times out ends the step with the
// jog's own fault, without further jogs.
TEST_F(PunchPlantTest, PunchHomeFromAnywhere) {
    Run([&] {
        Real();
        const u16 m = MDHCTP_Motors[5];
        Board().Place(m, 100.0);
        MDHCORE_FaultSet(U, 0, 0);
        EXPECT_EQ(MDHCTPUNLOADTB_PunchHomeStep(), 1) << Fault(U);
        EXPECT_EQ(MDHCTPUNLOADTB_PunchHomed, 1);
        Board().Place(m, 10000.0);
        MDHCORE_FaultSet(U, 0, 0);
        const u32 before = Board().Of(m).moves;
        EXPECT_EQ(MDHCTPUNLOADTB_PunchHomeStep(), 0);
        EXPECT_EQ(Board().Of(m).moves - before, 1u);
        EXPECT_EQ(Fault(U), 40288);
    });
}

}  // namespace

namespace {
// With the new safety loop the tilt and the untilt ask for the bridge cover
// as a step of their own; an open cover refuses the move with 40826.
TEST_F(UnloadPlantTest, BridgeCoverCheckAnnouncesItsStep) {
    Run([&] {
        Real();
        const u8 loop = MDHCTP_Opt.newsafetyloop;
        MDHCTP_Opt.newsafetyloop = 1;
        IOS_SimPointForce("BC_SensorClosed", 1);
        console_.Fresh();
        Post(7812);
        ASSERT_TRUE(Answered(400));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), ") Ensure bridge cover closed\n");
        IOS_SimPointForce("BC_SensorClosed", 0);
        Post(7813);
        ASSERT_TRUE(Answered(400));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_ERROR);
        EXPECT_EQ(g_events.back().code, 40826);
        EXPECT_TRUE(Out("UT_UnloadTableTiltDrive"));
        MDHCTP_Opt.newsafetyloop = loop;
    });
}
// The table tilts into the backbone's swing: it asks the engine first, and
// only a backbone standing where the tilted table clears it (its sensor and
// its drives agreeing) lets it tilt; at horizontal unload, or anywhere the
// backbone cannot be placed, the tilt is refused with 40726 and the tilt
// drive stays off.
TEST_F(UnloadPlantTest, TiltWaitsForTheBackboneClear) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCTP_Opt.largedrum = 0;
        struct Row {
            const char* sensor;  // the backbone's only sensor on, nullptr: none
            u8 tilt, horizontal, load, unload;
            u16 fault;
        } rows[] = {
            {"BM_SensorHorizontalUnload", 0, 1, 0, 1, 40726},
            {"BM_SensorHorizontalLoadTiltedUnload", 0, 1, 1, 0, 0},
            {"BM_SensorTiltedLoad", 1, 0, 1, 0, 0},
            {nullptr, 0, 1, 0, 1, 40726},
        };
        for (const Row& r : rows) {
            for (const char* s : {"BM_SensorHorizontalUnload", "BM_SensorHorizontalLoadTiltedUnload", "BM_SensorTiltedLoad"})
                IOS_SimPointForce(s, r.sensor != nullptr && std::string(s) == r.sensor ? 1 : 0);
            const std::pair<const char*, u8> drives[] = {
                {"BM_TiltDrive", r.tilt}, {"BM_HorizontalDrive", r.horizontal}, {"BM_LoadDrive", r.load}, {"BM_UnloadDrive", r.unload}};
            for (const auto& d : drives) IOS_PointWrite(MDHCTP_Point(d.first), d.second);
            IOS_PointWrite(MDHCTP_Point("UT_UnloadTableTiltDrive"), 0);
            IOS_PointWrite(MDHCTP_Point("UT_UnloadTableUntiltDrive"), 1);
            MDHCORE_FaultSet(U, 0, 0);
            NU_Sleep(2);
            const std::string where = r.sensor != nullptr ? r.sensor : "nowhere";
            Post(7812);
            ASSERT_TRUE(Answered(400)) << where;
            if (r.fault == 0) {
                EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE) << where;
                EXPECT_TRUE(Out("UT_UnloadTableTiltDrive")) << where;
                EXPECT_FALSE(Out("UT_UnloadTableUntiltDrive")) << where;
            } else {
                EXPECT_EQ(g_events.back().kind, MSG_KIND_ERROR) << where;
                EXPECT_EQ(g_events.back().code, r.fault) << where;
                EXPECT_FALSE(Out("UT_UnloadTableTiltDrive")) << where;
                EXPECT_TRUE(Out("UT_UnloadTableUntiltDrive")) << where;
            }
        }
    });
}

// The punch's contact drives have no simulated path: a simulated punch's
// Prepare switches off a contact drive left on, as a real one does.
TEST_F(PunchPlantTest, SimulatedPunchSwitchesItsContactDrives) {
    Run([&] {
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_SIMULATED, 1);
        MDHCTP_Opt.punch = 1;
        IOS_PointWrite(MDHCTP_Point("PNCH_Reg1Drive"), 1);
        ASSERT_TRUE(Out("PNCH_Reg1Drive"));
        MDS_MediaArguments a = PunchedPlate();
        console_.Fresh();
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(U, 7811, 0, Requester, &a), 0);
        ASSERT_TRUE(Answered(4000));
        NU_Sleep(3);
        EXPECT_HAS(console_.Fresh(), ") Unloadtable Punch: Prepare\n");
        EXPECT_FALSE(Out("PNCH_Reg1Drive"));
    });
}

}  // namespace

namespace {

// The whole punch cycle on the real path, the punch heads positioned by the
// punch itself: the actuations' sensors follow their drives, the punch's
// registration contacts read the plate only while their contact drive
// powers them, and the side pin always feels the plate.
void PunchTick(UNSIGNED) {
    ActuatorTick(0);
    actuation_plant::Serve([](const char* name, u8 on) {
        if (name != nullptr) IOS_SimPointForce(name, on);
    });
    static const char* const contacts[3][2] = {
        {"PNCH_Reg0Drive", "PNCH_SensorReg0"}, {"PNCH_Reg1Drive", "PNCH_SensorReg1"}, {"PNCH_Reg2Drive", "PNCH_SensorReg2"}};
    for (const auto& c : contacts) {
        u8 on = 0;
        IOS_PointValueGet(c[0], &on);
        IOS_SimPointForce(c[1], on);
    }
    IOS_SimPointForce("PNCH_SensorReg3", 1);
}

TEST_F(PunchPlantTest, PunchRegistersThePlateOnTheRealPath) {
    Run([&] {
        Real(PunchTick);
        MDHCTP_Opt.punch = 1;
        // The punch mechanism in place.
        for (const char* s : {"PNCH_SensorMechInPlaceDown", "PNCH_SensorMechInPlaceForward"}) IOS_SimPointForce(s, 1);
        MDS_MediaArguments a = PunchedPlate();
        console_.Fresh();
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(U, 7811, 0, Requester, &a), 0);
        ASSERT_TRUE(KRN_RunUntil([] { return !g_events.empty() || MDHCORE_SuspendedCheck(U) != 0; }, 40000))
            << MDHCORE_CurrentStepGet(U);
        NU_Sleep(3);
        const std::string out = console_.Fresh();
        ASSERT_EQ(MDHCORE_SuspendedCheck(U), 0) << Fault(U) << " " << MDHCORE_CurrentStepGet(U);
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_LACKS(out, "( simulation )");
        for (const char* step : {") Punch position\n", ") Punch registration bar forward\n", ") Punch verify front registration\n",
                                 ") Punch verify side registration\n", ") Unloadtable Punch: Move to home position\n"})
            EXPECT_HAS(out, step);
        // A 500 mm plate lies on pins 2 and 3: the small plate's rotated
        // pins, felt through contact set 2, which stays powered until the
        // next punch's Prepare.
        EXPECT_HAS(out, ") Punch small plate reg pins rotate\n");
        EXPECT_TRUE(Out("PNCH_Reg2Drive"));
        EXPECT_FALSE(Out("PNCH_Reg0Drive"));
        EXPECT_FALSE(Out("PNCH_Reg1Drive"));
    });
}

// The unload's steps on the real path, each made to fail by the plant or the
// store: the bookings of the plate taken off the drum ("Set media on
// unloadtable", then "Set media not in engine") refused by the store, and
// the move to the punch-clear position (320 mm) ending 5 mm short. Each
// stops its command suspended at its step with its fault; the store holds
// what was booked before it and nothing after, and nothing after the step
// moves.
TEST_F(PunchPlantTest, UnloadStepsStopOnTheirFaults) {
    Run([&] {
        Real(PunchTick);
        MDHCTP_Opt.punch = 1;
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_INITIALIZED, 1);
        const u16 m = Motor();
        struct Row {
            const char* step;
            u16 code;
            u32 saves_before;  // saves the store takes before it refuses (none: it refuses none)
            double short_mm;
            u16 fault;
            u16 on_table, in_engine;  // what the store holds after
        } const rows[] = {
            {"Set media on unloadtable", 7806, 0, 0, STG_ERR_SAVE_FAILED, 0, 3},
            {"Set media not in engine", 7806, 1, 0, STG_ERR_SAVE_FAILED, 1, 3},
            {"Move to punch clear", 7807, 1000, 5.0, 40827, 1, 0},
        };
        for (const Row& r : rows) {
            ASSERT_TRUE(MDHCTPUTIL_MediaOnUnloadTableSet(U, r.code == 7807 ? 1 : 0));
            ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(MDH_ENGINE, r.code == 7807 ? 0 : 3));
            Board().Place(m, 5.0);  // at the plate grab position
            Board().Of(m).short_mm = r.short_mm;
            MDHCORE_FaultSet(U, 0, 0);
            MDS_MediaArguments a = PunchedPlate();
            g_events.clear();
            console_.Fresh();
            if (r.saves_before < 1000) STGMEDIA_SaveFailuresInject(1000, r.saves_before);
            ASSERT_EQ(MDHCORE_CommandSend(U, r.code, 0, Requester, &a), 0) << r.step;
            const bool stopped = SuspendedWithin(20000);
            STGMEDIA_SaveFailuresInject(0);
            ASSERT_TRUE(stopped) << r.step << " " << MDHCORE_CurrentStepGet(U) << " " << Fault(U);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_TRUE(actuation_plant::At(U, r.step)) << r.step << ": " << MDHCORE_CurrentStepGet(U);
            EXPECT_EQ(ERR_ParamErrorCodeGet(Fault(U)), r.fault) << r.step;
            EXPECT_EQ(MDHCTP_Mh.media_on_unload_table, r.on_table) << r.step;
            EXPECT_EQ(MDHCTP_Mh.media_in_engine, r.in_engine) << r.step;
            if (r.short_mm > 0) {
                // Short of the punch-clear position, and the plate still held.
                EXPECT_NEAR(Board().Of(m).mm, 320.0 - r.short_mm, 0.5) << r.step;
                EXPECT_LACKS(out, ") Unloadtable Unload: CUps vac off\n");
            } else {
                EXPECT_NEAR(Board().Of(m).mm, 5.0, 0.01) << r.step;
                EXPECT_LACKS(out, ") Unloadtable Unload: Start cups vac on\n");
            }
            Board().Of(m).short_mm = 0;
            ASSERT_TRUE(actuation_plant::AbortedToIdle(U));
        }
    });
}

}  // namespace
