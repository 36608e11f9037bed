// The engine (processor 4) inside the whole firmware on the virtual clock:
// its command table, suspend hook, drum positions, guarded moves and
// bounded drum waits, the balancer arithmetic and mass model, the
// actuators' pulse and already-there rules, the backbone on a three-sensor machine, the clamp
// transfer across 0, the drum vacuum, the load-table checks and the timing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Prd/PRD.h"
#include "Core/PRM/PRM.h"
#include "Core/MSG/MSG.h"
#include "Core/STG/STGPRIV.h"
#include "MDH/MDHCTP.h"
#include "Machine/DRS/DRS.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"
#include "Prd/PRDPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

constexpr u16 E = MDH_ENGINE;

struct Final {
    u16 kind = 0, code = 0;
    bool seen = false;
};
Final g_final;
// The control messages a command sent on its way (prompts, load started, ...).
std::vector<u16> g_controls;
void Requester(MSG_Message* m, UNSIGNED) {
    Final f;
    MSG_TypeGet(m, &f.kind);
    MSG_StateCodeGet(m, &f.code);
    if (f.kind == MSG_KIND_ERROR) f.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    const bool final_state = f.kind == MSG_KIND_STATE && (f.code < 5303 || f.code > 5342 || (f.code >= 5310 && f.code <= 5313));
    if (f.kind == MSG_KIND_STATE && !final_state) g_controls.push_back(f.code);
    if (final_state || f.kind == MSG_KIND_ERROR) {
        f.seen = true;
        g_final = f;
    }
    MSG_Release(m);
}

u16 Fault(u32* buttons = nullptr) { return fetch_test::FaultCode(E, buttons); }
void Force(const char* name, u8 on) { IOS_SimPointForce(name, on); }
void Drive(const char* name, u8 on) { IOS_PointWrite(MDHCTP_Point(name), on); }
bool Out(const char* name) { return IOS_PointRead(MDHCTP_Point(name)) != 0; }

class EngineTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    // The engine on real hardware, the bench's own aborts (an open hood) set aside.
    static void Real() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCORE_FaultSet(E, 0, 0);
        NU_Sleep(2);
    }
    // Door closed and load table empty, then the drum initialised; the result of the drum step.
    static u8 DrumInitReady() {
        Force("PD_SensorOpen", 0);
        Force("PD_SensorClosed", 1);
        Drive("PD_CloseDrive", 1);
        for (const char* s : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Force(s, 0);
        NU_Sleep(2);
        return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_INIT);
    }
    // The supplies on (relays that follow their drives, the safety loop
    // made): only then does the safety task take a flyoff as real.
    static void SuppliesOn() {
        for (const char* s : {"SY_&MainPower", "DA_&Power", "WL_&Power", "SAF_MechSafeOK"}) Force(s, 1);
        u8 on = 0;
        for (u32 i = 0; i < 600 && on == 0; ++i) {
            NU_Sleep(1);
            PRD_PowerSuppliesStateGet(nullptr, &on);
        }
        ASSERT_EQ(on, 1) << "supplies did not come on";
    }
    static bool FlyoffStored(u16 value) {
        u16 stored = 0;
        return PRM_KeyReadAll(PRD_KEY_FLYOFF, &stored, sizeof stored) == 0 && (stored & 0xFFu) == value;
    }
    // The flyoff sensor fires: the safety task brakes the drum, latches the
    // flyoff, raises its abort and, the supplies staying on, stores it (a
    // tenth of a second on) unless the store refuses.
    static void Flyoff() {
        PRDCTP_FlyoffInterrupt();
        for (u32 i = 0; i < 150 && !FlyoffStored(1); ++i) NU_Sleep(1);
        ASSERT_NE(PRD_FlyoffLatchedGet(), 0);
    }
    // Cleared as "prd flyoff clear" does; the safety task then lowers the
    // flyoff abort.
    static void FlyoffClear() {
        ASSERT_EQ(PRD_FlyoffClear(), 0);
        NU_Sleep(60);
        ASSERT_EQ(PRD_FlyoffLatchedGet(), 0);
        ASSERT_TRUE(FlyoffStored(0));
    }
    static Final Send(u16 code) {
        g_final = Final{};
        EXPECT_EQ(MDHCORE_CommandSend(E, code, 0, Requester, nullptr), 0) << code;
        for (u32 i = 0; i < 4000 && !g_final.seen; ++i) NU_Sleep(1);
        EXPECT_TRUE(g_final.seen) << code;
        return g_final;
    }
    std::string Printed() {
        NU_Sleep(3);
        return console_.Fresh();
    }
};

TEST_F(EngineTest, CommandTableRefusesCodesOutsideItAndRunsItsSteps) {
    Run([&] {
        // The release after a media's command does nothing and ends FALSE,
        // without calling the code unknown.
        {
            console_.Fresh();
            const Final f = Send(7203);
            EXPECT_EQ(f.kind, MSG_KIND_ERROR);
            EXPECT_NE(f.code, MDH_ERR_UNKNOWN_COMMAND);
            EXPECT_LACKS(Printed(), "unrecognized engine command");
        }
        for (u16 code : {7601, 7610, 7611, 7639, 7640, 7641, 7642, 7681, 7695}) {
            console_.Fresh();
            const Final f = Send(code);
            EXPECT_EQ(f.kind, MSG_KIND_ERROR) << code;
            EXPECT_EQ(f.code, MDH_ERR_UNKNOWN_COMMAND) << code;
            const std::string out = Printed();
            EXPECT_TRUE(Has(out, "Engine command received " + std::to_string(code) + "\n")) << out;
            EXPECT_TRUE(Has(out, "Error: unrecognized engine command!\n")) << out;
        }
        // Simulated, every single-step code completes.
        for (u16 code : {7602, 7603, 7604, 7605, 7606, 7607, 7608, 7609, 7612, 7613, 7614, 7623, 7624, 7625, 7626, 7627,
                         7628, 7629, 7630, 7631, 7632, 7633, 7634, 7635, 7636, 7637, 7638, 7643, 7644, 7645, 7646, 7647,
                         7648, 7649, 7650, 7651, 7652, 7654, 7655, 7656, 7657, 7658, 7659, 7660, 7661, 7662, 7663, 7664,
                         7680, 7686, 7687, 7688, 7689, 7690, 7691, 7692, 7693, 7694}) {
            const Final f = Send(code);
            EXPECT_EQ(f.kind, MSG_KIND_STATE) << code << " answered " << f.code;
        }
        // Head stage jog and move refuse an uninitialised engine, simulated too.
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_INITIALIZED, 0);
        MDHCTPMOP_ZStageJog = MDHCTPMOP_MotionRecord{1000, 0};
        const Final refused = Send(7621);
        EXPECT_EQ(refused.kind, MSG_KIND_ERROR);
        EXPECT_EQ(refused.code, 40730);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_INITIALIZED, 1);
        // Head stage jog and move: the long form only with a velocity.
        struct {
            u16 code;
            s32 value, velocity;
            const char* line;
        } zs[] = {{7621, 1500, 0, "ZStage jog 1.500 mm\n"},
                  {7621, -250, 2000, "ZStage jog -0.250 mm at 2.000 mm/s\n"},
                  {7622, 12000, 0, "ZStage move to 12.000 mm\n"},
                  {7622, 12000, 500, "ZStage move to 12.000 mm at 0.500 mm/s\n"}};
        for (const auto& z : zs) {
            (z.code == 7621 ? MDHCTPMOP_ZStageJog : MDHCTPMOP_ZStageMove) = MDHCTPMOP_MotionRecord{z.value, z.velocity};
            console_.Fresh();
            EXPECT_EQ(Send(z.code).kind, MSG_KIND_STATE) << z.code;
            const std::string out = Printed();
            EXPECT_TRUE(Has(out, z.line)) << z.line << out;
        }
        // The automatic calibration has nothing but its end row.
        console_.Fresh();
        EXPECT_EQ(Send(7665).kind, MSG_KIND_STATE);
        const std::string out = Printed();
        EXPECT_TRUE(Has(out, ") Engine Auto Calibrate: End\n")) << out;
        // Simulated clamp transfers keep the clamp state: on the drum at its angle, back on the backbone.
        EXPECT_EQ(Send(7648).kind, MSG_KIND_STATE);
        EXPECT_EQ(MDHCTP_Mh.te_clamps_on_drum, 1);
        EXPECT_EQ(Send(7643).kind, MSG_KIND_STATE);
        EXPECT_EQ(MDHCTP_Mh.te_clamps_on_drum, 0);
        EXPECT_EQ(MDHCTP_Mh.te_clamp_pos, -1000);
    });
}

TEST_F(EngineTest, SuspendHookTrimsButtonsByActionClass) {
    Run([&] {
        MDS_MediaArguments a{};
        MDH_ProcessorRecord& r = MDH_Processors[E];
        MDS_MediaArguments* saved = r.media_arguments;
        r.media_arguments = &a;
        struct {
            u32 cls, buttons, media, initialised, expect;
            bool warning;
        } cases[] = {
            {1, 13, 0, 0, 9, false},  {2, 15, 0, 0, 11, false}, {5, 13, 4, 1, 1, false}, {5, 12, 4, 1, 8, true},
            {3, 15, 0, 0, 3, false},  {3, 12, 0, 0, 8, true},   {4, 13, 4, 1, 13, false}, {4, 13, 3, 0, 9, false},
            {4, 13, 0, 1, 9, false},  {4, 4, 0, 1, 8, true},    {6, 13, 0, 0, 13, false}, {0, 0, 0, 0, 8, true},
        };
        for (const auto& c : cases) {
            a.ActionClass = c.cls;
            r.buttons = c.buttons;
            MDHCTP_Mh.media_in_engine = static_cast<u16>(c.media);
            MDHCORE_FlagSet(E, MDHFRDEF_TASK_INITIALIZED, static_cast<u8>(c.initialised));
            console_.Fresh();
            EXPECT_EQ(MDHCTPENGINE_SuspendCheck(), 1);
            EXPECT_EQ(r.buttons, c.expect) << "class " << c.cls << " buttons " << c.buttons;
            EXPECT_EQ(Has(Printed(), "WARNING: All suspend buttons removed, forcing release\n"), c.warning) << c.cls;
        }
        MDHCTP_Mh.media_in_engine = 0;
        r.media_arguments = saved;
    });
}

// The backbone at horizontal unload on a three-sensor machine.
void BackboneHorizontalUnload() {
    MDHCTP_Opt.largedrum = 0;
    Drive("BM_TiltDrive", 0);
    Drive("BM_HorizontalDrive", 1);
    Drive("BM_LoadDrive", 0);
    Drive("BM_UnloadDrive", 1);
    Force("BM_SensorHorizontalUnload", 1);
    Force("BM_SensorTiltedLoad", 0);
    Force("BM_SensorHorizontalLoadTiltedUnload", 0);
    NU_Sleep(2);
}

TEST_F(EngineTest, DrumPositionsWrapAndFollowTheBackbone) {
    Run([&] {
        Real();
        MDHCTP_Settings& m = MDHCTP_Mh;
        m.load_pos = 10000;
        m.bm_horizontal_unload_offset = -18000;
        m.bm_tilted_load_offset = 20200;
        m.hardware_config = 0;
        // No backbone sensor reads: unknown position, 40682 with Release.
        u32 position = 0;
        EXPECT_EQ(MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_LEC, &position), 0);
        u32 buttons = 0;
        EXPECT_EQ(Fault(&buttons), 40682);
        EXPECT_EQ(buttons, 8u);
        // Horizontal unload on a three-sensor machine: LoadPos - 18 degrees wraps below 0.
        BackboneHorizontalUnload();
        EXPECT_EQ(MDHCTPENGINE_BackbonePositionGet(), 1);
        ASSERT_EQ(MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_LEC, &position), 1);
        EXPECT_EQ(position, 352000u);
        ASSERT_EQ(MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_ROLLER, &position), 1);
        EXPECT_EQ(position, MDHCTPENGINE_Wrap(-8000 + static_cast<s64>(MDHUTIL_CalculatePositionFromOffset(0, 127000))));
        // The roller load position always takes the horizontal unload offset.
        ASSERT_EQ(MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_ROLLER_LOAD, &position), 1);
        EXPECT_EQ(position, MDHCTPENGINE_Wrap(-8000 + static_cast<s64>(MDHUTIL_CalculatePositionFromOffset(0, 127000))));
        // A plate's TEC angle past a full turn comes back below 360000.
        const u32 tec = MDHCTPENGINE_PlateTecPosition(1030000, 0);
        EXPECT_LT(tec, 360000u);
        EXPECT_EQ(tec, MDHCTPENGINE_Wrap(-8000 + static_cast<s64>(MDHUTIL_CalculatePositionFromOffset(0, 60150)) +
                                         MDHUTIL_CalculatePositionFromOffset(0, 1030000)));
        EXPECT_EQ(MDHCTPENGINE_Wrap(-1), 359999u);
        EXPECT_EQ(MDHCTPENGINE_Wrap(720500), 500u);
    });
}

// A drum move the drum refuses to take fails its step with the drum's answer
// and buttons 13: a guarded move says its message was not sent, a plain move
// that its command failed. The drum refuses while a flyoff is latched and
// not cleared, and while its own abort (the operator's) stands. With the
// flyoff latched a guarded move never gets as far as the drum: its position
// check's flyoff guard books the drum empty and asks for the plate to be
// taken out (40724, Media Removed).
TEST_F(EngineTest, RefusedDrumMovesSayWhatWasNotSent) {
    Run([&] {
        Real();
        SuppliesOn();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        BackboneHorizontalUnload();
        ASSERT_EQ(MDHCTPENGINE_DrumMove(200000, 30000, 1), 1) << Fault();  // away from every target below
        constexpr u16 kOperatorAbort = 35724;
        const struct {
            u16 step;
            bool flyoff;  // else the drum's own abort
            u16 fault;
            u32 buttons;
            const char* said;  // nullptr: nothing of the drum
        } rows[] = {{MDHCTPENGINE_DRUM_LEC, false, kOperatorAbort, 13, "Drum message not sent, check drum error.\n"},
                    {MDHCTPENGINE_DRUM_PARK, false, kOperatorAbort, 13, "Drum message not sent, check drum error.\n"},
                    {MDHCTPENGINE_DRUM_LEC, true, 40724, MDH_BUTTON_MEDIA_REMOVED, nullptr},
                    {MDHCTPENGINE_DRUM_PARK, true, 40724, MDH_BUTTON_MEDIA_REMOVED, nullptr},
                    {MDHCTPENGINE_DRUM_LEC_LOAD, true, PRD_ERR_FLYOFF_OCCURRED, 13, "Drum move command failed, check drum error.\n"},
                    {MDHCTPENGINE_DRUM_ROLLER_LOAD, true, PRD_ERR_FLYOFF_OCCURRED, 13,
                     "Drum move command failed, check drum error.\n"}};
        for (const auto& r : rows) {
            // A flyoff latched and not yet cleared, or the drum's own abort:
            // the operator's abort as the drum takes it (the engine takes a
            // real one itself and would never reach the drum).
            if (r.flyoff) {
                Flyoff();
            } else {
                DRS_AbortHandler(19, kOperatorAbort);
            }
            MDHCORE_FaultSet(E, 0, 0);
            console_.Fresh();
            EXPECT_EQ(MDHCTPENGINE_DrumStep(r.step), 0) << r.step;
            if (r.flyoff) {
                FlyoffClear();
            } else {
                DRS_AbortHandler(19, 0);
            }
            u32 buttons = 0;
            EXPECT_EQ(Fault(&buttons), r.fault) << r.step << " " << r.flyoff;
            EXPECT_EQ(buttons, r.buttons) << r.step << " " << r.flyoff;
            const std::string out = Printed();
            for (const char* text : {"Drum message not sent", "Drum move command failed"})
                if (r.said == nullptr || std::string(r.said).rfind(text, 0) != 0) {
                    EXPECT_LACKS(out, text);
                }
            if (r.said != nullptr) {
                EXPECT_HAS(out, r.said);
            }
            EXPECT_NEAR(static_cast<double>(MDHCTPENGINE_DrumAngle()), 200000.0, 500.0) << "the drum never moved";
        }
    });
}

// The guarded moves on the real path with the default geometry and the
// backbone at horizontal unload ("Drum to LEC position": LoadPos 100 plus
// BMHorizontalUnloadOffset -18 degrees, 82 degrees). Away from the target
// the load table must be empty (40693) and the plate not partly on the drum
// (40629), else the drum stays where it was; at the target
// (within half a degree) neither is asked and the step succeeds without a
// move, unless a flyoff is latched: the position check's guard stops it.
TEST_F(EngineTest, GuardedDrumMovesRefuseAPlateOnTheTableOrHalfOnTheDrum) {
    Run([&] {
        Real();
        SuppliesOn();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        BackboneHorizontalUnload();
        constexpr u32 kLec = 82000;
        const struct {
            const char* what;
            u32 start;
            u16 in_engine;
            u8 on_table, flyoff;
            u16 fault;
            u32 end;
        } rows[] = {
            {"plate partly on the drum", 200000, 3, 0, 0, 40629, 200000},
            {"plate on the load table", 200000, 0, 1, 0, 40693, 200000},
            {"nothing in the way", 200000, 0, 0, 0, 0, kLec},
            {"already there, plate partly on the drum", kLec + 400, 3, 1, 0, 0, kLec + 400},
            {"already there, flyoff latched", kLec + 400, 4, 0, 1, 40724, kLec + 400},
        };
        for (const auto& r : rows) {
            Force("PS_LoadTable2", 0);
            ASSERT_EQ(MDHCTPENGINE_DrumMove(r.start, 30000, 1), 1) << r.what << " " << Fault();
            ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, r.in_engine));
            Force("PS_LoadTable2", r.on_table);
            if (r.flyoff != 0) Flyoff();
            MDHCORE_FaultSet(E, 0, 0);
            NU_Sleep(2);
            const Final f = Send(7602);
            if (r.flyoff != 0) FlyoffClear();
            EXPECT_EQ(f.kind, r.fault != 0 ? MSG_KIND_ERROR : MSG_KIND_STATE) << r.what;
            if (r.fault != 0) {
                EXPECT_EQ(f.code, r.fault) << r.what;
            }
            EXPECT_NEAR(static_cast<double>(MDHCTPENGINE_DrumAngle()), static_cast<double>(r.end), 100.0) << r.what;
        }
        Force("PS_LoadTable2", 0);
        ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 0));
    });
}

// "Drum to LEC unload position" turns the drum backwards to LoadPos (100
// degrees) the long way round: from 90 degrees it passes through the far
// side of the drum. "Drum to LEC load position" from the same place takes
// the short way forwards.
TEST_F(EngineTest, LecUnloadPositionIsReachedTurningBackwards) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        BackboneHorizontalUnload();
        const struct {
            u16 code;
            bool far_side;
        } rows[] = {{7608, true}, {7607, false}};
        for (const auto& r : rows) {
            ASSERT_EQ(MDHCTPENGINE_DrumMove(90000, 30000, 1), 1) << r.code << " " << Fault();
            bool far = false;
            u32 lowest = 360000;
            g_final = Final{};
            ASSERT_EQ(MDHCORE_CommandSend(E, r.code, 0, Requester, nullptr), 0) << r.code;
            for (u32 i = 0; i < 4000 && !g_final.seen; ++i) {
                NU_Sleep(1);
                const u32 a = MDHCTPENGINE_DrumAngle();
                if (a > 150000 && a < 300000) far = true;
                if (a < lowest) lowest = a;
            }
            ASSERT_TRUE(g_final.seen) << r.code;
            EXPECT_EQ(g_final.kind, MSG_KIND_STATE) << r.code << " " << g_final.code;
            EXPECT_EQ(far, r.far_side) << r.code;
            if (!r.far_side) {
                EXPECT_GE(lowest, 89500u) << r.code;
            }
            EXPECT_NEAR(static_cast<double>(MDHCTPENGINE_DrumAngle()), 100000.0, 500.0) << r.code;
        }
    });
}

// The clamp steps check the drum before the clamp actuator moves, on the
// real path with the default geometry (LoadPos 100, BMHorizontalUnloadOffset
// -18, TECParkPos 85.2 degrees) and the backbone at horizontal unload: the
// drum must stand ("Ensuring drum stopped", 40635), LEC on wants the drum at
// the LEC unload position, 82 degrees (40686), and TEC on refuses a drum
// between the park actuation position (just below 67.2 degrees) and the TEC
// base position plus the shortest plate (beyond 82 degrees): 40687 at 75
// degrees. Each ends its command with its fault before the actuator is
// driven; the drum stays where it was and the store's MediaInEngine as it was.
TEST_F(EngineTest, DrumChecksStopTheClampSteps) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        BackboneHorizontalUnload();
        struct Row {
            const char* what;
            u16 code;
            bool turning;
            u32 angle;
            u16 fault;
        } const rows[] = {
            {"LEC on, the drum still turning", 7654, true, 200000, 40635},
            {"TEC on, the drum still turning", 7636, true, 200000, 40635},
            {"LEC on, the drum off the LEC unload position", 7654, false, 200000, 40686},
            {"TEC on, the drum in the invalid zone", 7636, false, 75000, 40687},
        };
        const DRS_CommandCallback release = [](MSG_Message* m, void*) { MSG_Release(m); };
        for (const Row& r : rows) {
            ASSERT_EQ(MDHCTPENGINE_DrumMove(r.angle, 30000, 1), 1) << r.what << " " << Fault();
            // The clamp actuator open, as every step leaves it between plates.
            Drive("LEC_OnDrive", 0);
            Drive("LEC_OffDrive", 1);
            Force("LEC_SensorOn", 0);
            Force("LEC_SensorOff", 1);
            if (r.turning) {
                ASSERT_EQ(DRS_DrumSpin(nullptr, release, 30000), 0) << r.what;
                ASSERT_TRUE(KRN_RunUntil([] { return DRS_DrumIsSpinning() != 0; }, 400)) << r.what;
            }
            u16 in_engine = 0;
            PRM_KeyRead(505, 0, 0, &in_engine);
            const u32 before = MDHCTPENGINE_DrumAngle();
            MDHCORE_FaultSet(E, 0, 0);
            console_.Fresh();
            const Final f = Send(r.code);
            EXPECT_EQ(f.kind, MSG_KIND_ERROR) << r.what;
            EXPECT_EQ(f.code, r.fault) << r.what;
            EXPECT_FALSE(Out("LEC_OnDrive")) << r.what << ": the actuator was driven";
            EXPECT_TRUE(Out("LEC_OffDrive")) << r.what;
            u16 after = 0xFFFF;
            PRM_KeyRead(505, 0, 0, &after);
            EXPECT_EQ(after, in_engine) << r.what;
            if (r.turning) {
                EXPECT_NE(DRS_DrumIsSpinning(), 0) << r.what;
                DRS_DrumStop(nullptr, release);
                ASSERT_TRUE(KRN_RunUntil([] { return DRS_DrumIsSpinning() == 0; }, 2000)) << r.what;
            } else {
                EXPECT_NEAR(static_cast<double>(MDHCTPENGINE_DrumAngle()), static_cast<double>(before), 50.0) << r.what;
            }
        }
    });
}

// The offset setters (engine set bmforwardoff, bmcenterforwardoff and
// bmbackoff) store the drum angle less LoadPos, the turn taken the short way
// round: with LoadPos near 0 degrees the backbone's offset angle lies on the
// far side of 0, and the plain difference would be a whole turn out of the
// offset's range. LoadPos is set as the operator sets it (engine set lecpos)
// with the drum at that angle.
TEST_F(EngineTest, OffsetSettersTakeTheShortTurnFromLoadPos) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        struct Row {
            s32 load_pos, angle;
            const char* command;
            u16 key;
            s32 offset;  // millidegrees
        } const rows[] = {
            {100000, 82000, "engine set bmforwardoff", 510, -18000},
            {10000, 352000, "engine set bmforwardoff", 510, -18000},
            {359000, 4000, "engine set bmforwardoff", 510, 5000},
            {350000, 10200, "engine set bmbackoff", 512, 20200},
            {5000, 1060, "engine set bmcenterforwardoff", 511, -3940},
            {2000, 357000, "engine set bmcenterforwardoff", 511, -5000},
        };
        for (const Row& r : rows) {
            ASSERT_EQ(MDHCTPENGINE_DrumMove(static_cast<u32>(r.load_pos), 30000, 1), 1) << Fault();
            EXPECT_HAS(FirmwareTest::Command("engine set lecpos"), "*** Command Complete");
            s32 stored = 0;
            PRM_KeyRead(501, 0, 0, &stored);
            ASSERT_NEAR(stored, r.load_pos, 50) << r.load_pos;
            ASSERT_EQ(MDHCTPENGINE_DrumMove(static_cast<u32>(r.angle), 30000, 1), 1) << Fault();
            const std::string out = FirmwareTest::Command(r.command);
            EXPECT_HAS(out, "*** Command Complete");
            PRM_KeyRead(r.key, 0, 0, &stored);
            EXPECT_NEAR(stored, r.offset, 100) << r.command << " LoadPos " << r.load_pos << " angle " << r.angle;
        }
    });
}

TEST_F(EngineTest, BalancerArithmeticForDefaultAndChangedCalibrations) {
    Run([&] {
        console_.Fresh();
        EXPECT_EQ(MDHCTPENGINE_BalancerArithmeticTest(), 1);
        std::string out = Printed();
        for (const char* line : {"(BC) HOME side, first arm's pos is 40140, the second's is 194832\n",
                                 "(BC) AWAY side, first arm's pos is 1476, the second's is 230814\n\n",
                                 "(1) HOME side, first arm's pos is 398660, the second's is 553352\n",
                                 "(1) AWAY side, first arm's pos is 359865, the second's is 589203\n",
                                 "(2) HOME side, first arm's pos is 408660, the second's is 563352\n",
                                 "(2) AWAY side, first arm's pos is 349865, the second's is 579203\n",
                                 "(3) HOME side, first arm's pos is 413792, the second's is 568484\n",
                                 "(3) AWAY side, first arm's pos is 354997, the second's is 584335\n",
                                 "(AC) HOME side, first arm's pos is 53792, the second's is 208484\n",
                                 "(AC) AWAY side, first arm's pos is 354997, the second's is 224335\n"})
            EXPECT_TRUE(Has(out, line)) << line << out;
        EXPECT_EQ(MDHCTPUTIL_BalancerHome[0], 53792u);
        // Calibrations of 0 leave only the fixed offsets.
        MDHCTP_Mh.bal_home_calib = 0;
        MDHCTP_Mh.bal_away_calib = 0;
        console_.Fresh();
        MDHCTPENGINE_BalancerArithmeticTest();
        out = Printed();
        EXPECT_TRUE(Has(out, "(AC) HOME side, first arm's pos is 55272, the second's is 209964\n")) << out;
        EXPECT_TRUE(Has(out, "(AC) AWAY side, first arm's pos is 356608, the second's is 225946\n")) << out;
    });
}

TEST_F(EngineTest, MassModelPlacesArmsAndRefusesWhatTheyCannotBalance) {
    Run([&] {
        u32 t1 = 0, t2 = 0;
        // A reference aluminium plate (2700 kg/m3): two arms either side of the fix angle.
        ASSERT_EQ(MDHCTPENGINE_MassModel(1, 1030000, 800000, 300, 2700, &t1, &t2), 1);
        // Fix angle 81.48 degrees, 64.18 either side, both moved by the arm offset.
        EXPECT_EQ(t1, 347861u);
        EXPECT_EQ(t2, 219499u);
        // Heavy plates need a fix the arms cannot give (beyond 4 x RMBalancer), or one that needs them closer than 55 degrees.
        MDHCORE_FaultSet(E, 0, 0);
        EXPECT_EQ(MDHCTPENGINE_MassModel(2, 1030000, 800000, 3000, 8000, &t1, &t2), 0);
        EXPECT_EQ(Fault(), 40640);
        // A 1.08 mm steel pair: the fix is within reach but the arms would need a 52.7 degree spread.
        MDHCORE_FaultSet(E, 0, 0);
        console_.Fresh();
        EXPECT_EQ(MDHCTPENGINE_MassModel(2, 1030000, 800000, 1080, 8000, &t1, &t2), 0);
        EXPECT_EQ(Fault(), 40640);
        const std::string out = Printed();
        EXPECT_TRUE(Has(out, "The Angle From Fix is 26.35")) << out;
        // 1.06 mm still fits.
        EXPECT_EQ(MDHCTPENGINE_MassModel(2, 1030000, 800000, 1060, 8000, &t1, &t2), 1);
    });
}

// Balancing weighs the plate on the drum: with none fully wrapped it stops
// before the mass model and moves nothing.
TEST_F(EngineTest, BalancingNeedsThePlateFullyOnTheDrum) {
    Run([&] {
        Real();
        for (u16 media : {0, 3}) {
            MDHCTP_Mh.media_in_engine = media;
            MDHCORE_FaultSet(E, 0, 0);
            console_.Fresh();
            const Final f = Send(7661);
            EXPECT_EQ(f.kind, MSG_KIND_ERROR) << media;
            EXPECT_EQ(f.code, 40634) << media;
            const std::string out = Printed();
            EXPECT_TRUE(Has(out, "Media on drum full check\n")) << out;
            EXPECT_FALSE(Has(out, "Clamp mass")) << out;
        }
        MDHCTP_Mh.media_in_engine = 0;
    });
}

TEST_F(EngineTest, RollerPulsesOnFirstUseOnlyAndAlreadyThereDoesNothing) {
    Run([&] {
        Real();
        MDHCTPENGINE_FirstActuationFlags[0] = 0;
        // The roller's way is clear: drum still, LEC closed; its sensors already show "on".
        Drive("LEC_OffDrive", 1);
        Drive("LEC_OnDrive", 0);
        Force("LEC_SensorOff", 1);
        Force("LEC_SensorOn", 0);
        Force("RLR_SensorOn", 1);
        Force("RLR_SensorOff", 0);
        Drive("RLR_OnDrive", 0);
        Drive("RLR_OffDrive", 1);
        NU_Sleep(2);
        UNSIGNED start = NU_Retrieve_Clock();
        ASSERT_EQ(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_ON), 1);
        const UNSIGNED first = NU_Retrieve_Clock() - start;
        EXPECT_EQ(MDHCTPENGINE_FirstActuationFlags[0], 1);
        EXPECT_TRUE(Out("RLR_OnDrive"));
        EXPECT_FALSE(Out("RLR_OffDrive"));
        // Already there: no pulse, no actuation, no time.
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_ON), 1);
        EXPECT_EQ(NU_Retrieve_Clock() - start, 0u);
        // Back off by hand: the second actuation runs without the 12-tick pulse.
        Drive("RLR_OnDrive", 0);
        Drive("RLR_OffDrive", 1);
        NU_Sleep(2);
        start = NU_Retrieve_Clock();
        ASSERT_EQ(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_ON), 1);
        const UNSIGNED second = NU_Retrieve_Clock() - start;
        EXPECT_EQ(first - second, 12u) << first << " " << second;
    });
}

TEST_F(EngineTest, ThreeSensorTiltedUnloadDrivesHorizontalLoadAndWaitsForItsSensor) {
    Run([&] {
        Real();
        MDHCTP_Opt.largedrum = 0;
        MDHCTPENGINE_FirstActuationFlags[2] = 1;
        Force("BM_SensorHorizontalLoadTiltedUnload", 0);
        Force("BM_SensorTiltedLoad", 0);
        Force("BM_SensorHorizontalUnload", 1);
        NU_Sleep(2);
        // The sensor never comes: 40681 after the move's time-out.
        EXPECT_EQ(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_TU, 1), 0);
        EXPECT_EQ(Fault(), 40681);
        EXPECT_FALSE(Out("BM_TiltDrive"));
        EXPECT_TRUE(Out("BM_HorizontalDrive"));
        EXPECT_TRUE(Out("BM_LoadDrive"));
        EXPECT_FALSE(Out("BM_UnloadDrive"));
        // With the sensor there the position reads as horizontal load and tilted unload.
        Force("BM_SensorHorizontalLoadTiltedUnload", 1);
        Force("BM_SensorHorizontalUnload", 0);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_TU, 1), 1);
        EXPECT_EQ(MDHCTPENGINE_BackbonePositionGet(), 6);
        EXPECT_EQ(MDHCTPENGINE_UnloadTableClearCheck(), 1);
    });
}

// With the autoloader the backbone turns to the horizontal unload position
// only under an untilted unload table: with the table tilted it looks again
// 50 times, 2 ticks apart, then fails with the table's 40820 without having
// switched a backbone drive; untilted, it turns at once.
TEST_F(EngineTest, BackboneToHorizontalUnloadWaitsForTheUnloadTableUntilted) {
    Run([&] {
        Real();
        MDHCTP_Opt.autoloader = 1;
        MDHCTP_Mh.hardware_config &= ~0x40000u;  // no plate deflector to wait for
        MDHCORE_FlagSet(MDH_UNLOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        static const char* const drives[4] = {"BM_TiltDrive", "BM_HorizontalDrive", "BM_LoadDrive", "BM_UnloadDrive"};
        auto pattern = [] {
            std::string p;
            for (const char* d : drives) p += Out(d) ? '1' : '0';
            return p;
        };
        // The backbone stands at the tilted load position.
        Force("BM_SensorTiltedLoad", 1);
        for (const char* s : {"BM_SensorHorizontalLoadTiltedUnload", "BM_SensorHorizontalLoad", "BM_SensorTiltedUnload",
                              "BM_SensorHorizontalUnload"})
            Force(s, 0);
        Force("UT_SensorUnloadTableTilt", 1);
        Force("UT_SensorUnloadTableUntilt", 0);
        NU_Sleep(2);
        const std::string before = pattern();
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1), 0);
        const UNSIGNED waited = NU_Retrieve_Clock() - start;
        EXPECT_GE(waited, 100u);
        EXPECT_LE(waited, 110u);
        EXPECT_EQ(Fault(), 40820);
        EXPECT_EQ(pattern(), before);
        // Untilted, and the backbone's sensor there as soon as it is asked.
        Force("UT_SensorUnloadTableTilt", 0);
        Force("UT_SensorUnloadTableUntilt", 1);
        Drive("UT_UnloadTableTiltDrive", 0);
        Drive("UT_UnloadTableUntiltDrive", 1);
        Force("BM_SensorTiltedLoad", 0);
        Force("BM_SensorHorizontalUnload", 1);
        MDHCORE_FaultSet(E, 0, 0);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1), 1) << Fault();
        EXPECT_NE(pattern(), before);
        EXPECT_TRUE(Out("BM_UnloadDrive"));
    });
}

// With the new plate deflector the backbone turns to horizontal unload
// (engine command 7630) only once the deflector's sensor reads on: a
// deflector in place lets it turn at once, one that comes late is waited
// for, one that never comes fails with 40828 after 50 looks 2 ticks apart
// without a backbone drive switched.
TEST_F(EngineTest, HorizontalUnloadWaitsForThePlateDeflector) {
    Run([&] {
        Real();
        MDHCTP_Opt.autoloader = 1;
        MDHCTP_Opt.largedrum = 0;
        MDHCTP_Mh.hardware_config |= 0x40000u;
        MDHCORE_FlagSet(MDH_UNLOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        Force("UT_SensorUnloadTableTilt", 0);
        Force("UT_SensorUnloadTableUntilt", 1);
        Drive("UT_UnloadTableTiltDrive", 0);
        Drive("UT_UnloadTableUntiltDrive", 1);
        struct Row {
            s32 deflector_from;  // ticks after the command; -1 never
            bool turns;
            UNSIGNED min_ticks, max_ticks;
        } rows[] = {{0, true, 0, 30}, {40, true, 40, 70}, {-1, false, 100, 110}};
        for (const Row& r : rows) {
            // The backbone at tilted load, its horizontal unload sensor already made.
            Drive("BM_TiltDrive", 1);
            Drive("BM_HorizontalDrive", 0);
            Drive("BM_LoadDrive", 1);
            Drive("BM_UnloadDrive", 0);
            Force("BM_SensorTiltedLoad", 0);
            Force("BM_SensorHorizontalLoadTiltedUnload", 0);
            Force("BM_SensorHorizontalUnload", 1);
            Force("UT_SensorPlateDeflector", r.deflector_from == 0 ? 1 : 0);
            MDHCORE_FaultSet(E, 0, 0);
            NU_Sleep(2);
            g_final = Final{};
            const UNSIGNED start = NU_Retrieve_Clock();
            ASSERT_EQ(MDHCORE_CommandSend(E, 7630, 0, Requester, nullptr), 0);
            for (u32 i = 0; i < 4000 && !g_final.seen; ++i) {
                if (r.deflector_from > 0 && NU_Retrieve_Clock() - start >= static_cast<UNSIGNED>(r.deflector_from))
                    Force("UT_SensorPlateDeflector", 1);
                NU_Sleep(1);
            }
            const UNSIGNED took = NU_Retrieve_Clock() - start;
            ASSERT_TRUE(g_final.seen) << r.deflector_from;
            EXPECT_GE(took, r.min_ticks) << r.deflector_from;
            EXPECT_LE(took, r.max_ticks) << r.deflector_from;
            if (r.turns) {
                EXPECT_EQ(g_final.kind, MSG_KIND_STATE) << r.deflector_from << " fault " << g_final.code;
                EXPECT_TRUE(Out("BM_UnloadDrive")) << r.deflector_from;
                EXPECT_TRUE(Out("BM_HorizontalDrive")) << r.deflector_from;
                EXPECT_FALSE(Out("BM_TiltDrive")) << r.deflector_from;
            } else {
                EXPECT_EQ(g_final.kind, MSG_KIND_ERROR);
                EXPECT_EQ(g_final.code, 40828);
                EXPECT_FALSE(Out("BM_UnloadDrive"));
                EXPECT_TRUE(Out("BM_TiltDrive"));
                EXPECT_TRUE(Out("BM_LoadDrive"));
            }
        }
    });
}

TEST_F(EngineTest, ClampsOnTheDrumAreCheckedAcrossZero) {
    Run([&] {
        Real();
        s32 angle = 0;
        DRS_DrumPositionGet(&angle);
        const u32 here = MDHCTPENGINE_Wrap(angle);
        // The clamps sit on the drum (clamp sensor off) 200 behind the drum's angle.
        Force("TEC_SensorClamp", 0);
        NU_Sleep(2);
        MDHCTPUTIL_TEClampsOnDrumSet(1);
        MDHCTPUTIL_TEClampPosSet(static_cast<s32>(MDHCTPENGINE_Wrap(static_cast<s64>(here) - 200)));
        EXPECT_EQ(MDHCTPENGINE_TecTransfer(7648), 1);
        MDHCTPUTIL_TEClampPosSet(static_cast<s32>(MDHCTPENGINE_Wrap(static_cast<s64>(here) - 1000)));
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_TecTransfer(7648), 0);
        EXPECT_EQ(Fault(&buttons), 40685);
        EXPECT_EQ(buttons, 8u);
        // Clamps found on the backbone while believed on the drum: the state follows the sensor.
        Force("TEC_SensorClamp", 1);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_TecLocationCheck(), 0);
        EXPECT_EQ(MDHCTP_Mh.te_clamps_on_drum, 0);
        EXPECT_EQ(MDHCTP_Mh.te_clamp_pos, -1000);
    });
}

// Every step that books where the trailing-edge clamps are stops with the
// store's fault when the store refuses the booking, instead of going on as
// if the store held it: the transfers on the simulated machine, and on the
// real one when the clamp sensor contradicts the booking (the put and the
// get answered at once, the clamp actuator already where it would go), and
// the clamps' init. A booking the store refuses half way (where the clamps
// are taken, their angle refused) changes neither.
TEST_F(EngineTest, RefusedSavesStopTheClampSteps) {
    Run([&] {
        s32 angle = 0;
        DRS_DrumPositionGet(&angle);
        const s32 here = static_cast<s32>(MDHCTPENGINE_Wrap(angle));
        const struct {
            const char* name;
            u16 code;
            bool simulated;
            u8 believed_on_drum;
            u8 sensor_on_backbone;
            bool half;  // the medium takes the first key, refuses the second
        } rows[] = {
            {"get, simulated", 7643, true, 1, 0, false},
            {"put, simulated", 7648, true, 0, 1, false},
            {"get, found on the backbone", 7643, false, 1, 1, false},
            {"put, found on the drum", 7648, false, 0, 0, false},
            {"init, found on the drum", 7634, false, 0, 0, false},
            {"init, found on the backbone", 7634, false, 1, 1, false},
            {"get, simulated, half taken", 7643, true, 1, 0, true},
            {"put, simulated, half taken", 7648, true, 0, 1, true},
            {"get, found on the backbone, half taken", 7643, false, 1, 1, true},
        };
        for (const auto& r : rows) {
            if (r.simulated) {
                MDH_Simulation = 1;
                MDHCORE_FlagSet(E, MDHFRDEF_TASK_SIMULATED, 1);
            } else {
                Real();
            }
            // The clamp actuator closed and the clamps locked on their backbone.
            Drive("LEC_OffDrive", 1);
            Drive("LEC_OnDrive", 0);
            Force("LEC_SensorOff", 1);
            Force("LEC_SensorOn", 0);
            Drive("TEC_UnlockDrive", 0);
            Force("TEC_SensorLock", 1);
            Force("TEC_SensorUnlock", 0);
            Force("TEC_SensorClamp", r.sensor_on_backbone);
            ASSERT_TRUE(MDHCTPUTIL_TEClampsOnDrumSet(r.believed_on_drum));
            ASSERT_TRUE(MDHCTPUTIL_TEClampPosSet(r.believed_on_drum != 0 ? here : -1000));
            MDHCORE_FaultSet(E, 0, 0);
            NU_Sleep(2);
            if (r.half)
                STGAPI_WriteRefusalsInject(STG_ERR_FULL, 1000, 1);
            else
                STGMEDIA_SaveFailuresInject(1000);
            const Final f = Send(r.code);
            STGMEDIA_SaveFailuresInject(0);
            STGAPI_WriteRefusalsInject(0, 0);
            EXPECT_EQ(f.kind, MSG_KIND_ERROR) << r.name;
            EXPECT_EQ(f.code, r.half ? u16{PRM_ERR_MEDIUM_FULL} : u16{STG_ERR_SAVE_FAILED}) << r.name;
            EXPECT_EQ(MDHCTP_Mh.te_clamps_on_drum, r.believed_on_drum) << r.name;
            u8 stored_on_drum = 9;
            s32 stored_pos = 0;
            PRM_KeyRead(509, 0, 0, &stored_on_drum);
            PRM_KeyRead(503, 0, 0, &stored_pos);
            EXPECT_EQ(stored_on_drum, r.believed_on_drum) << r.name;
            EXPECT_EQ(stored_pos, r.believed_on_drum != 0 ? here : -1000) << r.name;
            // Nothing moved on the strength of the refused booking.
            EXPECT_TRUE(Out("LEC_OffDrive") && !Out("LEC_OnDrive") && !Out("TEC_UnlockDrive")) << r.name;
        }
    });
}

// "LEC on" holds the clamp actuator on the drum for 36000 ticks (slot 3);
// then it lets go, but never of a plate lying on the load table (the home or
// centre plate sensor on, or bypassed), and not while the service override
// is on, when it looks again 36000 ticks later.
TEST_F(EngineTest, LockHoldReleaseTimerLetsGoOnlyOfAnEmptyTable) {
    Run([&] {
        struct Row {
            const char* what;
            const char* on;        // an input on, nullptr: none
            const char* bypassed;  // a sensor bypassed, nullptr: none
            const char* line;
            bool released, restarted;
        } const rows[] = {
            {"plate at home", "PS_LoadTable1", nullptr, "Unable to release LEC hold on drum, media on table\n", false, false},
            {"plate at centre", "PS_LoadTable2", nullptr, "Unable to release LEC hold on drum, media on table\n", false, false},
            {"centre bypassed", nullptr, "PS_LoadTable2", "Unable to release LEC hold on drum, media on table\n", false, false},
            {"service override", "SAF_ServiceOverride", nullptr,
             "Service override is on... not releasing LEC hold on drum\n", false, true},
            {"table empty", nullptr, nullptr, "Timeout: Releasing LEC hold on drum\n", true, false},
        };
        for (const Row& r : rows) {
            for (const char* s : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3", "SAF_ServiceOverride"}) Force(s, 0);
            if (r.on != nullptr) Force(r.on, 1);
            if (r.bypassed != nullptr) {
                ASSERT_EQ(IOS_PointBypassOn(MDHCTP_Point(r.bypassed)), 0);
            }
            Drive("LEC_OnDrive", 1);
            Drive("LEC_OffDrive", 0);
            NU_Sleep(2);
            console_.Fresh();
            MDHCTPUTIL_TimerStart(3, 36000);
            NU_Sleep(35990);
            EXPECT_TRUE(Out("LEC_OnDrive") && !Out("LEC_OffDrive")) << r.what << ": held until the time is up";
            EXPECT_LACKS(console_.Fresh(), "LEC hold");
            NU_Sleep(20);
            EXPECT_HAS(Printed(), r.line) << r.what;
            EXPECT_EQ(Out("LEC_OffDrive") && !Out("LEC_OnDrive"), r.released) << r.what;
            if (r.bypassed != nullptr) IOS_PointBypassOff(MDHCTP_Point(r.bypassed));
            if (r.on != nullptr) Force(r.on, 0);
            // Looked at again 36000 ticks on only under the override.
            NU_Sleep(36000);
            const std::string later = Printed();
            if (r.restarted) {
                EXPECT_HAS(later, "Timeout: Releasing LEC hold on drum\n") << r.what;
                EXPECT_TRUE(Out("LEC_OffDrive") && !Out("LEC_OnDrive")) << r.what;
            } else {
                EXPECT_LACKS(later, "LEC hold");
            }
        }
    });
}

TEST_F(EngineTest, DrumVacuumStagesThePumpsAndTheDumpValveIsSilentWithoutIt) {
    Run([&] {
        Real();
        MDHCTP_Mh.hardware_config &= ~0x100u;
        Drive("DVP_Pump1Drive", 0);
        Drive("DVP_Pump2OrDumpValveDrive", 0);
        NU_Sleep(2);
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_Act(MDHCTPENGINE_DVP_ON_NW), 1);
        EXPECT_GE(NU_Retrieve_Clock() - start, 60u);
        EXPECT_TRUE(Out("DVP_Pump1Drive"));
        EXPECT_TRUE(Out("DVP_Pump2OrDumpValveDrive"));
        console_.Fresh();
        for (u16 s : {MDHCTPENGINE_DUMP_ON, MDHCTPENGINE_DUMP_ON_NW, MDHCTPENGINE_DUMP_OFF, MDHCTPENGINE_DUMP_OFF_NW})
            EXPECT_EQ(MDHCTPENGINE_Act(s), 1);
        EXPECT_TRUE(Out("DVP_Pump2OrDumpValveDrive"));
        EXPECT_FALSE(Has(Printed(), "dump valve")) << "no valve, no line";
        // The vacuum never builds: 40729.
        Drive("DVP_Pump2OrDumpValveDrive", 0);
        IOS_SimGroupForce("AI_DVP_Vac", 10);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_Act(MDHCTPENGINE_DVP_ON), 0);
        EXPECT_EQ(Fault(), 40729);
    });
}

// The drum init's plate door check and, on a machine without the
// autoloader, the drop table check: each fails with its own code while the
// plant shows it open and passes once it is closed.
TEST_F(EngineTest, PlateDoorAndDropTableChecksFailWhileOpen) {
    Run([&] {
        Real();
        const u8 autoloader = MDHCTP_Opt.autoloader;
        MDHCTP_Opt.autoloader = 0;
        struct Row {
            const char* name;
            u16 which;
            std::vector<std::pair<const char*, u8>> open, closed;
            u16 code;
        };
        const Row rows[] = {
            {"plate door", MDHCTPENGINE_DOOR_CLOSED, {{"PD_SensorOpen", 1}, {"PD_SensorClosed", 0}},
             {{"PD_SensorOpen", 0}, {"PD_SensorClosed", 1}}, 40689},
            {"drop table", MDHCTPENGINE_DROP_TABLE, {{"SAF_DropTableClosed", 0}}, {{"SAF_DropTableClosed", 1}}, 40691},
        };
        Drive("PD_CloseDrive", 1);
        for (const Row& r : rows) {
            MDHCORE_FaultSet(E, 0, 0);
            for (const auto& [point, on] : r.open) Force(point, on);
            NU_Sleep(2);
            EXPECT_EQ(MDHCTPENGINE_Check(r.which), 0) << r.name;
            EXPECT_EQ(Fault(), r.code) << r.name;
            MDHCORE_FaultSet(E, 0, 0);
            for (const auto& [point, on] : r.closed) Force(point, on);
            NU_Sleep(2);
            EXPECT_EQ(MDHCTPENGINE_Check(r.which), 1) << r.name;
            EXPECT_EQ(Fault(), 0) << r.name;
        }
        MDHCTP_Opt.autoloader = autoloader;
    });
    // As the operator meets it: a manual load of a plate longer than 1000 mm
    // typed on the console of the default machine (no autoloader) stops at
    // the drop table check while the table is open.
    Run([] {
        MDHCORE_FaultSet(E, 0, 0);
        for (u16 p = 0; p < MDH_ProcessorCount; ++p) MDHCORE_FlagSet(p, MDHFRDEF_TASK_INITIALIZED, 1);
        Force("SAF_DropTableClosed", 0);
    });
    std::string out = Typed("load m 1030 s 800 t 300");
    EXPECT_TRUE(KRN_RunUntil([] { return Fault() == 40691; }, 4000)) << out;
    KRN_ClockStep(100);
    out += console_.Fresh();
    EXPECT_HAS(out, "Drop table closed check");
    EXPECT_HAS(out, "**** Suspended: 40691");
}

TEST_F(EngineTest, LoadTableChecksAndTheRemovalWaitEndsOnCancel) {
    Run([&] {
        Real();
        MDHCTP_Opt.dual_plate = 0;
        Force("PS_LoadTable1", 0);
        Force("PS_LoadTable2", 0);
        Force("PS_LoadTable3", 0);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE), 1);
        EXPECT_EQ(MDHCTPENGINE_Check(MDHCTPENGINE_MEDIA_ON_LOADTABLE), 0);
        EXPECT_EQ(Fault(), 40628);
        // Two stacks on a dual-plate machine: either outer sensor will do.
        MDHCTP_Opt.dual_plate = 1;
        MDS_MediaArguments a{};
        a.MediaStacks = 2;
        MDS_MediaArguments* saved = MDH_Processors[E].media_arguments;
        MDH_Processors[E].media_arguments = &a;
        Force("PS_LoadTable3", 1);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_Check(MDHCTPENGINE_MEDIA_ON_LOADTABLE), 1);
        EXPECT_EQ(MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE), 0);
        u32 buttons = 0;
        EXPECT_EQ(Fault(&buttons), 40693);
        EXPECT_EQ(buttons, 13u);
        MDH_Processors[E].media_arguments = saved;
        // The plate stays: a cancel ends the wait.
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_CANCELLED, 1);
        EXPECT_EQ(MDHCTPENGINE_Check(MDHCTPENGINE_REMOVAL_WAIT), 0);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_CANCELLED, 0);
        MDHCTP_Opt.dual_plate = 0;
    });
}

TEST_F(EngineTest, EngineTimeRowsFollowTheBackbonePositions) {
    Run([&] {
        auto rows = [&](u32 hw, u8 autoloader) {
            MDHCTP_Mh.hardware_config = hw;
            MDHCTP_Opt.autoloader = autoloader;
            console_.Fresh();
            EXPECT_EQ(MDHCTPENGINE_EngineTime(), 1);
            const std::string out = Printed();
            const int backbone = static_cast<int>(Occurrences(out, "ms ( Timeout: 7000 ms, Post Delay:  250 ms )\n"));
            int door = 0;
            for (const char* d : {"Plate door open time", "Plate door close time"}) door += Has(out, d) ? 1 : 0;
            EXPECT_TRUE(Has(out, "\nNOTE: The Post Delays are included in the reported times\n")) << out;
            EXPECT_TRUE(Has(out, "LEC on time                   : ")) << out;
            EXPECT_TRUE(Has(out, " ms ( Timeout: 5000 ms, Post Delay: 1000 ms )\n")) << out;
            return std::pair<int, int>(backbone, door);
        };
        EXPECT_EQ(rows(0, 0), std::make_pair(12, 2));           // four positions
        EXPECT_EQ(rows(0x8000, 0), std::make_pair(6, 2));       // three positions
        EXPECT_EQ(rows(0x4000, 0), std::make_pair(2, 2));       // two positions
        EXPECT_EQ(rows(0xC000, 1), std::make_pair(6, 0));       // with the autoloader: no plate door
        MDHCTP_Opt.autoloader = 0;
        MDHCTP_Mh.hardware_config = 0;
        // A plate on the drum: refused at once.
        MDHCTP_Mh.media_in_engine = 4;
        EXPECT_EQ(MDHCTPENGINE_EngineTime(), 0);
        EXPECT_EQ(Fault(), 40630);
        MDHCTP_Mh.media_in_engine = 0;
    });
}

TEST_F(EngineTest, DrumWaitsAreBoundedAndBalancingSearchIsOneTurn) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        // A crawl across half a turn outlasts the wait: 37702 with buttons 13.
        console_.Fresh();
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_DrumMove(180000, 10, 1), 0);
        EXPECT_EQ(Fault(&buttons), 37702);
        EXPECT_EQ(buttons, 13u);
        EXPECT_TRUE(Has(Printed(), "Drum did not move properly. Check drum error.\n"));
        DRS_DrumStop(nullptr, [](MSG_Message* m, void*) { MSG_Release(m); });
        NU_Sleep(200);
        // A weight sensor that never clears: one turn of +5000 steps, then 40639.
        Force("BAL_SensorHomeSideWeight", 1);
        Force("BAL_SensorHomeSideRetract", 1);
        Force("BAL_SensorAwaySideRetract", 1);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_BalanceWeightFind(), 0);
        EXPECT_EQ(Fault(), 40639);
    });
}

TEST_F(EngineTest, FlyoffFailsTheStepAndEmptiesTheDrumAndSequencesStillComplete) {
    Run([&] {
        Real();
        SuppliesOn();
        MDHCTPUTIL_MediaInEngineSet(E, 4);
        Flyoff();
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_FlyoffGuard(), 0);
        EXPECT_EQ(Fault(&buttons), 40724);
        EXPECT_EQ(buttons, MDH_BUTTON_MEDIA_REMOVED);
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 0);
        // Also when the drum was already empty: still refused.
        MDHCORE_FaultSet(E, 0, 0);
        EXPECT_EQ(MDHCTPENGINE_FlyoffGuard(), 0);
        EXPECT_EQ(Fault(), 40724);
        // The guard and the LEC unload-position check alike: when the store
        // refuses to book the drum empty the step still stops for the
        // flyoff, never carrying on with the plate booked, but with the
        // store's fault: Media Removed is not offered for a plate the store
        // still holds on the drum.
        const struct {
            const char* name;
            u8 (*check)();
        } guards[] = {{"flyoff guard", MDHCTPENGINE_FlyoffGuard},
                      {"LEC unload position check", MDHCTPENGINE_LecUnloadPositionCheck}};
        for (const auto& g : guards)
            for (const bool refused : {true, false}) {
                ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 4));
                MDHCORE_FaultSet(E, 0, 0);
                console_.Fresh();
                if (refused) STGMEDIA_SaveFailuresInject(1000);
                EXPECT_EQ(g.check(), 0) << g.name;
                STGMEDIA_SaveFailuresInject(0);
                EXPECT_EQ(Fault(&buttons), refused ? STG_ERR_SAVE_FAILED : 40724u) << g.name << " " << refused;
                EXPECT_EQ(buttons, refused ? 13u : MDH_BUTTON_MEDIA_REMOVED) << g.name << " " << refused;
                EXPECT_EQ(MDHCTP_Mh.media_in_engine, refused ? 4 : 0) << g.name << " " << refused;
                NU_Sleep(2);
                EXPECT_EQ(Has(console_.Fresh(), "Error in setting the media in engine parameter\n"), refused) << g.name;
            }
        // Through a command: a guarded move with the store refusing ends
        // with the store's fault.
        BackboneHorizontalUnload();
        ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 4));
        MDHCORE_FaultSet(E, 0, 0);
        STGMEDIA_SaveFailuresInject(1000);
        const Final moved = Send(7602);
        STGMEDIA_SaveFailuresInject(0);
        EXPECT_EQ(moved.kind, MSG_KIND_ERROR);
        EXPECT_EQ(moved.code, STG_ERR_SAVE_FAILED);
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 4);
        ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 0));
        FlyoffClear();
        EXPECT_EQ(MDHCTPENGINE_FlyoffGuard(), 1);
        // The sequence codes the scheduler sends complete on the simulated
        // machine, in a plate's order (the unload table empties the drum
        // between the unload start and end).
        MDH_Simulation = 1;
        for (u16 code : {7669, 7670, 7672, 7673, 7674, 7675, 7676, 7677, 7678, 0, 7679, 7666, 7667, 7671, 7668}) {
            if (code == 0) {
                MDHCTPUTIL_MediaInEngineSet(E, 0);
                continue;
            }
            EXPECT_EQ(Send(code).kind, MSG_KIND_STATE) << code;
        }
        EXPECT_NE(MDHCORE_FlagCheck(E, MDHFRDEF_TASK_INITIALIZED), 0);
    });
}

// A flyoff during a drum move: the drum stops the move short and the step
// fails for the flyoff, not for the drum's answer: 40724 with Media Removed
// once the drum is booked empty, the store's own fault when it refused that.
TEST_F(EngineTest, FlyoffDuringAMoveFailsTheStepForTheFlyoff) {
    Run([&] {
        Real();
        SuppliesOn();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        BackboneHorizontalUnload();
        for (const bool refused : {true, false}) {
            ASSERT_EQ(MDHCTPENGINE_DrumMove(200000, 30000, 1), 1) << Fault();
            ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 4));
            MDHCORE_FaultSet(E, 0, 0);
            g_final = Final{};
            ASSERT_EQ(MDHCORE_CommandSend(E, 7607, 0, Requester, nullptr), 0);  // Drum to LEC load position
            ASSERT_TRUE(KRN_RunUntil([] { return DRS_DrumIsSpinning() != 0; }, 400));
            // The flyoff sensor fires: its abort stops the drum.
            if (refused) STGMEDIA_SaveFailuresInject(1000);
            Flyoff();
            for (u32 i = 0; i < 4000 && !g_final.seen; ++i) NU_Sleep(1);
            STGMEDIA_SaveFailuresInject(0);
            FlyoffClear();
            ASSERT_TRUE(g_final.seen) << refused;
            EXPECT_EQ(g_final.kind, MSG_KIND_ERROR) << refused;
            EXPECT_EQ(g_final.code, refused ? STG_ERR_SAVE_FAILED : 40724u) << refused;
            EXPECT_EQ(MDHCTP_Mh.media_in_engine, refused ? 4 : 0) << refused;
            EXPECT_HAS(Printed(), "Drum did not move properly. Check drum error.\n");
            ASSERT_TRUE(KRN_RunUntil([] { return DRS_DrumIsSpinning() == 0; }, 2000));
        }
        ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 0));
    });
}

TEST_F(EngineTest, LecOnThatFailsPutsTheSavedCurrentBack) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        // Backbone at horizontal load (three sensors): the LEC faces LoadPos.
        MDHCTP_Opt.largedrum = 0;
        Drive("BM_TiltDrive", 0);
        Drive("BM_HorizontalDrive", 1);
        Drive("BM_LoadDrive", 1);
        Drive("BM_UnloadDrive", 0);
        Force("BM_SensorHorizontalLoadTiltedUnload", 1);
        Force("BM_SensorTiltedLoad", 0);
        Force("BM_SensorHorizontalUnload", 0);
        MDHCTP_Mh.load_pos = 100000;
        ASSERT_EQ(MDHCTPENGINE_DrumMove(100000, 30000, 1), 1);
        // Roller off, the lock engages, but the clamp actuator never opens.
        Force("RLR_SensorOff", 1);
        Force("RLR_SensorOn", 0);
        Drive("RLR_OnDrive", 0);
        Drive("RLR_OffDrive", 1);
        Force("LEC_SensorLock", 1);
        Force("LEC_SensorUnlock", 0);
        Force("LEC_SensorOn", 0);
        Force("LEC_SensorOff", 1);
        NU_Sleep(2);
        ASSERT_EQ(DRS_ParametersRead(&MDHCTPENGINE_DrumPatchRecord), 0);
        const s32 saved = MDHCTPENGINE_DrumPatchRecord.icts;
        MDHCTPENGINE_SavedDrumCurrent = saved;
        console_.Fresh();
        EXPECT_EQ(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON), 0);
        EXPECT_EQ(Fault(), 40663);
        const std::string out = Printed();
        EXPECT_TRUE(Has(out, "Setting drum current to 5.000 A\n")) << out;
        DRS_PatchRecord now{};
        ASSERT_EQ(DRS_ParametersRead(&now), 0);
        EXPECT_EQ(now.icts, saved);
        MDHCTPENGINE_SavedDrumCurrent = -1;
    });
}

// The trailing edge passing the centre sensor: the latch word written a
// few ticks into the wrap, as the position latch would.
u32 g_latch_value = 0;
NU_TIMER g_latch_timer;
void LatchFires(UNSIGNED) { MDHCTPUTIL_PlateLengthPositions[1] = g_latch_value; }

TEST_F(EngineTest, TrailingEdgeMeasurementJudgesTheLength) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Mh.hardware_config = 0;
        MDHCTP_Mh.load_pos = 100000;
        MDS_MediaArguments a{};
        a.MediaStacks = 1;
        a.MainScanUm = 1030000;
        MDS_MediaArguments* saved = MDH_Processors[E].media_arguments;
        MDH_Processors[E].media_arguments = &a;
        const u32 li = 100000 + MDHUTIL_CalculatePositionFromOffset(0, 1030000 - static_cast<u32>(MDHCTP_Mh.dist_sensor_to_lec[1]));
        ASSERT_LT(li, 360000u);
        // The smallest angle whose length reaches the tolerance (2 mm).
        u32 acc = 0;
        while (MDHUTIL_CalculateLengthFromPositionDelta(acc) < static_cast<u32>(MDHCTP_Mh.sensor_acc)) ++acc;
        ASSERT_EQ(NU_Create_Timer(&g_latch_timer, "ENGLATCH", LatchFires, 0, 10, 0, NU_DISABLE_TIMER), NU_SUCCESS);
        u32 roller = 0;
        MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_ROLLER_LOAD, &roller);
        auto wrap = [&](s64 latch, bool fire) {
            MDHCORE_FaultSet(E, 0, 0);
            EXPECT_EQ(MDHCTPENGINE_DrumMove(roller, 30000, 1), 1);
            g_latch_value = static_cast<u32>(latch);
            if (fire) {
                NU_Reset_Timer(&g_latch_timer, LatchFires, 10, 0, NU_ENABLE_TIMER);
            }
            const UNSIGNED start = NU_Retrieve_Clock();
            const u8 ok = MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_TE_MEASURE);
            return std::make_pair(ok, NU_Retrieve_Clock() - start);
        };
        // Exactly the tolerance late: too long.
        auto r = wrap(li + acc, true);
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(Fault(), 40659);
        // Just under it: accepted.
        r = wrap(li + acc - 1, true);
        EXPECT_EQ(r.first, 1) << Fault();
        // Between the tolerance and 25 mm short: 40658, the wrap completes.
        r = wrap(li - acc * 5, true);
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(Fault(), 40658);
        // More than 25 mm short: the drum stops and the step fails 60 ticks later.
        u32 far = 0;
        while (MDHUTIL_CalculateLengthFromPositionDelta(far) <= 25000) ++far;
        console_.Fresh();
        r = wrap(li - far, true);
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(Fault(), 40658);
        EXPECT_GE(r.second, 70u);
        EXPECT_TRUE(Has(Printed(), "microns (smaller)\n"));
        // The edge never passes: too long; unless the sensor is bypassed.
        r = wrap(0, false);
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(Fault(), 40659);
        ASSERT_EQ(IOS_PointBypassOn(MDHCTP_Point("PS_LoadTable2")), 0);
        r = wrap(li + acc, true);
        EXPECT_EQ(r.first, 1) << Fault();
        IOS_PointBypassOff(MDHCTP_Point("PS_LoadTable2"));
        // Taking the plate off to the load table: backwards to LoadPos, the roller
        // lifted on the way and the backbone sent from horizontal unload to
        // horizontal load to take the plate, once; already there, nothing moves.
        MDHCTPENGINE_FirstActuationFlags[2] = 1;
        Drive("RLR_OnDrive", 1);
        Drive("RLR_OffDrive", 0);
        for (const auto& d : {std::pair<const char*, u8>{"BM_TiltDrive", 0}, {"BM_HorizontalDrive", 1}, {"BM_LoadDrive", 0},
                              {"BM_UnloadDrive", 1}})
            Drive(d.first, d.second);
        EXPECT_EQ(MDHCTPENGINE_DrumMove(190000, 30000, 1), 1);
        ASSERT_EQ(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_UNLOAD_TO_LOADTABLE), 1) << Fault();
        s32 angle = 0;
        DRS_DrumPositionGet(&angle);
        EXPECT_TRUE(MDHCTPUTIL_CircularRangeCheck(500, 100000, MDHCTPENGINE_Wrap(angle), 360000));
        EXPECT_TRUE(Out("RLR_OffDrive"));
        EXPECT_FALSE(Out("RLR_OnDrive"));
        EXPECT_TRUE(Out("BM_HorizontalDrive") && Out("BM_LoadDrive")) << "backbone to horizontal load";
        EXPECT_FALSE(Out("BM_TiltDrive") || Out("BM_UnloadDrive")) << "backbone to horizontal load";
        Drive("RLR_OnDrive", 1);
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_UNLOAD_TO_LOADTABLE), 1);
        EXPECT_EQ(NU_Retrieve_Clock() - start, 0u);
        EXPECT_TRUE(Out("RLR_OnDrive"));
        MDH_Processors[E].media_arguments = saved;
        NU_Delete_Timer(&g_latch_timer);
    });
}

// A plate measured short while it is wrapped on is taken back towards the
// load table before the step fails; the length fault (40658) is what the
// operator sees, whatever stopped the way back.
TEST_F(EngineTest, ShortPlateIsPutBackOnTheLoadTable) {
    Run([&] {
        Real();
        ASSERT_EQ(DrumInitReady(), 1) << Fault();
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Opt.autoloader = 0;
        MDHCTP_Mh.hardware_config = 0;
        MDHCTP_Mh.load_pos = 100000;
        MDS_MediaArguments a{};
        a.MediaStacks = 1;
        a.MainScanUm = 1030000;
        MDS_MediaArguments* saved = MDH_Processors[E].media_arguments;
        MDH_Processors[E].media_arguments = &a;
        const u32 li = 100000 + MDHUTIL_CalculatePositionFromOffset(0, 1030000 - static_cast<u32>(MDHCTP_Mh.dist_sensor_to_lec[1]));
        u32 acc = 0;
        while (MDHUTIL_CalculateLengthFromPositionDelta(acc) < static_cast<u32>(MDHCTP_Mh.sensor_acc)) ++acc;
        ASSERT_EQ(NU_Create_Timer(&g_latch_timer, "ENGLATCH", LatchFires, 0, 10, 0, NU_DISABLE_TIMER), NU_SUCCESS);
        u32 roller = 0;
        MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_ROLLER_LOAD, &roller);
        EXPECT_EQ(MDHCTPENGINE_DrumMove(roller, 30000, 1), 1);
        g_latch_value = li - acc * 5;
        NU_Reset_Timer(&g_latch_timer, LatchFires, 10, 0, NU_ENABLE_TIMER);
        MDHCORE_FaultSet(E, 0, 0);
        console_.Fresh();
        EXPECT_EQ(MDHCTPENGSEQ_LoadMediaPutBack(true), 0);
        const std::string out = Printed();
        u32 buttons = 0;
        EXPECT_EQ(Fault(&buttons), 40658);
        // The roller never reports off here: that failure is reported on its
        // own and the length fault offers Release alone.
        EXPECT_EQ(buttons, MDH_BUTTON_RELEASE);
        EXPECT_TRUE(Has(out, "*** Unsolicited Message 40616")) << out;
        EXPECT_TRUE(Has(out, ") Drum static\n")) << out;
        EXPECT_TRUE(Has(out, ") Ensuring drum stopped\n")) << out;
        EXPECT_TRUE(Has(out, ") Drum to roller unload position\n")) << out;
        MDH_Processors[E].media_arguments = saved;
        NU_Delete_Timer(&g_latch_timer);
    });
}

}  // namespace


namespace {

// Thirty `engine time` lines typed in one write while the engine's processor
// gets no time (a busy core): it counts as idle until it takes a command,
// so every line passes the busy check; the lines past the room kept for the
// scheduler's requests are refused with 33525, so the monitor reads the
// whole write; once the processor runs again every line taken ends with its
// answer and the monitor answers after.
TEST_F(EngineTest, DeviceLinesTypedInOneWriteBehindABusyProcessorAllEnd) {
    Command("access dev");
    NU_QUEUE* queue = &MDH_Processors[E].queue;
    NU_TASK* task = HoldReceiverOf(queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 30;  // the queue takes 20
    TypeInOneWrite("engine time", kLines);
    // The first command goes straight to the processor waiting on its queue;
    // the queue then takes commands while 10 entries are free: 11 of them.
    constexpr size_t kTaken = 12;
    std::string out;
    ASSERT_TRUE(GatherUntil(console_, out, "line not taken\n", kLines - kTaken, 1000)) << out;
    KRN_ClockStep(5);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "The Engine has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    EXPECT_EQ(MSG_QueueRoomGet(queue), 9u) << "the lines leave the kept room free";
    ReleaseTask(task);
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 8000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    KRN_ClockStep(20);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command "), kLines) << out;
    EXPECT_HAS(Command("engine"), "*** Command Complete");
}

}  // namespace
