// The fetcher's plenum, mirror and compactor commands, its own slipsheet
// reading and classification, the picker check before homing, the engine's
// PF bar as the load table drives it, and the load table's single-move
// commands, inside the whole firmware on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MDHFETCHEVENTS.h"
#include "Prd/PRDPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

struct Final {
    u16 kind = 0, code = 0;
    bool seen = false;
};
Final g_final;
void Requester(MSG_Message* m, UNSIGNED) {
    Final f;
    MSG_TypeGet(m, &f.kind);
    MSG_StateCodeGet(m, &f.code);
    if (f.kind == MSG_KIND_ERROR) f.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    // Control messages come and go; only the final answer is kept.
    if (f.kind == MSG_KIND_STATE || f.kind == MSG_KIND_ERROR) {
        f.seen = true;
        g_final = f;
    }
    MSG_Release(m);
}

bool Out(const char* name) { return IOS_PointRead(MDHCTP_Point(name)) != 0; }
void Drive(const char* name, u8 on) { IOS_PointWrite(MDHCTP_Point(name), on); }

class FetchCmdTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    // The fetcher (and the engine) on real hardware; the cassette simulated,
    // so that it always stands where the fetcher may enter.
    static void Real() {
        MDH_Simulation = 0;
        // The bench machine's own aborts (an open hood) are not these devices' business here.
        for (u16 p : {MDH_FETCHER, MDH_PICKER, MDH_LOADTABLE, MDH_ENGINE}) {
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_SIMULATED, 0);
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        }
        MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 1);
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 1);
        IOS_SimPointForce("SSR_SensorBinDoorClosed", 1);
        NU_Sleep(2);
    }
    static u16 FaultOf(u16 p, u32* buttons = nullptr) { return fetch_test::FaultCode(p, buttons); }
    static Final Send(u16 p, u16 code, MDS_MediaArguments* a = nullptr) {
        g_final = Final{};
        EXPECT_EQ(MDHCORE_CommandSend(p, code, 0, Requester, a), 0) << code;
        for (u32 i = 0; i < 4000 && !g_final.seen; ++i) NU_Sleep(1);
        EXPECT_TRUE(g_final.seen) << code;
        return g_final;
    }
    static MDS_MediaArguments* Args(u32 subscan_um = 800000) {
        MDS_MediaArguments* a = nullptr;
        EXPECT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->SubScanUm = subscan_um;
        a->Bay = 1;
        a->Verified = 1;  // taken as given: the devices get exactly these arguments
        return a;
    }
};

// Simulated, every plenum/mirror/compactor command completes with its texts.
// The fetcher's and the load table's time commands announce themselves
// before the note on post delays.
TEST_F(FetchCmdTest, TimeCommandsAnnounceThemselves) {
    Run([&] {
        MDH_Simulation = 1;
        ASSERT_EQ(Send(MDH_LOADTABLE, 7502).kind, MSG_KIND_STATE);  // the table's commands need its init
        const struct {
            u16 processor, code;
            const char* line;
        } rows[] = {{MDH_FETCHER, 12848, ") Fetcher time\n"}, {MDH_LOADTABLE, 7541, ") Table time\n"}};
        for (const auto& r : rows) {
            console_.Fresh();
            EXPECT_EQ(Send(r.processor, r.code).kind, MSG_KIND_STATE) << r.code;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            const size_t said = out.find(r.line);
            const size_t note = out.find(" \nNOTE: The Post Delays are included in the reported times\n");
            ASSERT_NE(said, std::string::npos) << r.code << "\n" << out;
            ASSERT_NE(note, std::string::npos) << r.code << "\n" << out;
            EXPECT_LT(said, note) << r.code;
        }
    });
}

TEST_F(FetchCmdTest, PlenumCommandsInSimulation) {
    Run([&] {
        MDH_Simulation = 1;
        const struct {
            u16 code;
            const char* text;
        } cases[] = {
            {12830, "Plenum separator on ( simulation )"},  {12831, "Plenum separator off ( simulation )"},
            {12832, "Plenum float on ( simulation )"},      {12833, "Plenum float off ( simulation )"},
            {12834, "Plenum float high ( simulation )"},    {12835, "Plenum float mid ( simulation )"},
            {12836, "Plenum float low ( simulation )"},     {12837, "Plenum float zero ( simulation )"},
            {12838, "Plenum ss mirror extended ( simulation )"}, {12839, "Plenum ss mirror retracted ( simulation )"},
            {12846, "Slipsheet compactor on ( simulation )"}, {12847, "Slipsheet compactor off ( simulation )"},
        };
        for (const auto& c : cases) {
            console_.Fresh();
            const Final f = Send(MDH_FETCHER, c.code);
            EXPECT_EQ(f.kind, MSG_KIND_STATE) << c.code << " answered " << f.code;
            NU_Sleep(2);
            EXPECT_HAS(console_.Fresh(), c.text);
        }
        // The mirror commands take the cassette zone and give it back.
        u32 owner = 0;
        MDHCTPCASSETTE_InterferenceZoneOwnerGet(&owner);
        EXPECT_EQ(owner, MDHCTP_ZONE_FREE);
    });
}

// Simulated, each stepper command announces the named move or jog it makes.
TEST_F(FetchCmdTest, StepperCommandsAnnounceTheirNamedMoves) {
    Run([&] {
        MDH_Simulation = 1;
        const struct {
            u16 code;
            const char* label;
        } cases[] = {
            {12849, "Fetcher stepper current zero\n"},
            {12850, "Fetcher home"},
            {12852, "Fetcher jog the slipsheet grab 1 distance"},
            {12853, "Fetcher jog the slipsheet grab 2 distance"},
            {12854, "Fetcher jog the slipsheet pinch distance"},
            {12855, "Fetcher jog the slipsheet drop distance"},
            {12857, "Fetcher move to home position"},
            {12858, "Fetcher move to pick position"},
            {12859, "Fetcher move to plate handoff position (single plate)"},
            {12860, "Fetcher move to plate handoff position (home plate)"},
            {12861, "Fetcher move to plate handoff position (away plate)"},
            {12862, "Fetcher move to home park position"},
            {12863, "Fetcher move to away park position (release only)"},
            {12864, "Fetcher move to slipsheet grab position"},
            {12865, "Fetcher move to slipsheet dropoff 1 position"},
            {12866, "Fetcher move to measure position"},
        };
        MDS_MediaArguments* a = Args();
        for (const auto& c : cases) {
            console_.Fresh();
            const Final f = Send(MDH_FETCHER, c.code, a);
            EXPECT_EQ(f.kind, MSG_KIND_STATE) << c.code << " answered " << f.code;
            NU_Sleep(2);
            EXPECT_HAS(console_.Fresh(), c.label);
        }
    });
}

// On the hardware each command drives its outputs, charges its faults to the
// fetcher, and leaves the zone held only while the mirror is in the plenum.
TEST_F(FetchCmdTest, PlenumCommandsOnTheHardware) {
    Run([&] {
        Real();
        MDH_Processors[MDH_FETCHER].media_arguments = Args(1650000);
        const struct {
            const char* what;
            u16 code;
            u8 dm;
            u32 hwconfig;
            const char* force[2];  // inputs forced on ("-name": off) before the command
            u16 fault;             // 0: the command completes
            u32 buttons;
            const char* on[2];
            const char* off[2];
        } cases[] = {
            {"separator on", 12830, 0, 0, {}, 0, 0, {"PL_PlateSeparatorDrive"}, {}},
            {"separator off", 12831, 0, 0, {}, 0, 0, {}, {"PL_PlateSeparatorDrive"}},
            {"old float high", 12834, 0, 0, {}, 0, 0, {"PL_PlateFloatMotorOnDrive", "PL_PlateFloat1Drive"}, {}},
            {"old float zero", 12837, 0, 0, {}, 0, 0, {}, {"PL_PlateFloatMotorOnDrive", "PL_PlateFloat1Drive"}},
            // New float on the DM picker: 1650000 um is not above the high limit: mid.
            {"DM float on at 1650000", 12832, 1, 0x8, {}, 0, 0, {"PL_PlateFloatMotorOnDrive", "PL_PlateFloat1Drive"}, {"PL_PlateFloat2Drive"}},
            {"DM float off", 12833, 1, 0x8, {}, 0, 0, {"PL_PlateFloat1Drive", "PL_PlateFloat2Drive"}, {"PL_PlateFloatMotorOnDrive"}},
            {"compactor, bin door open", 12846, 0, 0, {"-SSR_SensorBinDoorClosed"}, 45813, 1, {}, {"SSR_CompactorOnDrive"}},
            {"compactor, rollers open", 12847, 0, 0, {"SSR_SensorRollerOpen", "-SSR_SensorRollerClosed"}, 45822, 15, {},
             {"SSR_CompactorOffDrive"}},
            {"mirror in", 12838, 0, 0, {"-PL_SensorSSMirrorIn"}, 0, 0, {"PL_SSMirrorOutDrive"}, {}},
            {"mirror out", 12839, 0, 0, {"PL_SensorSSMirrorIn"}, 0, 0, {}, {"PL_SSMirrorOutDrive"}},
            {"mirror stuck in", 12838, 0, 0, {"PL_SensorSSMirrorIn"}, 45810, 9, {}, {"PL_SSMirrorOutDrive"}},
        };
        for (const auto& c : cases) {
            MDHCTP_Opt.dmpicker = c.dm;
            MDHCTP_Mh.hardware_config = c.hwconfig;
            IOS_SimPointForce("SSR_SensorBinDoorClosed", 1);
            for (const char* f : c.force)
                if (f != nullptr) IOS_SimPointForce(f[0] == '-' ? f + 1 : f, f[0] == '-' ? 0 : 1);
            NU_Sleep(2);
            MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
            // The command's one step, run here so that a failure does not suspend the fetcher.
            const MDH_SequenceStep* t = MDHCTPFETCHER_PlenumCommandTable(c.code);
            ASSERT_NE(t, nullptr) << c.what;
            EXPECT_EQ(t[0].routine(), c.fault == 0 ? 1 : 0) << c.what;
            u32 buttons = 0;
            EXPECT_EQ(FaultOf(MDH_FETCHER, &buttons), c.fault) << c.what;
            EXPECT_EQ(buttons, c.buttons) << c.what;
            for (const char* o : c.on) {
                if (o == nullptr) continue;
                EXPECT_TRUE(Out(o)) << c.what << ": " << o;
            }
            for (const char* o : c.off) {
                if (o == nullptr) continue;
                EXPECT_FALSE(Out(o)) << c.what << ": " << o;
            }
            u32 owner = 0;
            MDHCTPCASSETTE_InterferenceZoneOwnerGet(&owner);
            EXPECT_EQ(owner, std::strcmp(c.what, "mirror in") == 0 ? MDHCTP_ZONE_PICKER_FETCHER : MDHCTP_ZONE_FREE) << c.what;
        }
    });
}

// The three classification steps against threshold 350 and the cassette bottom at 800.
TEST_F(FetchCmdTest, SlipsheetClassification) {
    Run([&] {
        Real();
        PRD_Cached.autoloader = 1;  // four bays, so that bay 1 can be marked empty
        PRD_Cached.mcu = 1;
        MDS_MediaArguments* a = Args();
        MDH_Processors[MDH_FETCHER].media_arguments = a;
        MDHCTP_Bays[0].ss_sensor_adaptive_thresh = 350;
        enum { EMPTY, SS, NOPLATE };
        const struct {
            int step;
            u32 reading;
            u8 fake;
            u8 result, held, repick;
            s32 picker_after;  // -2: not touched
            u8 bay_empty;
        } cases[] = {
            {EMPTY, 799, 0, 0, 1, 0, -2, 0},   {EMPTY, 800, 0, 1, 0, 0, -2, 1},
            {SS, 351, 0, 1, 1, 0, -2, 0},      {SS, 350, 0, 0, 0, 0, -2, 0},  {SS, 350, 1, 1, 1, 0, -2, 0},
            {SS, 800, 0, 0, 0, 0, -2, 1},
            {NOPLATE, 351, 0, 1, 9, 0, 351, 0}, {NOPLATE, 350, 0, 0, 9, 1, -1, 0}, {NOPLATE, 350, 1, 1, 9, 0, 350, 0},
            {NOPLATE, 900, 0, 1, 9, 0, 900, 1},
        };
        for (const auto& c : cases) {
            MDHCTPFETCHER_Reading = c.reading;
            MDHCTPFETCHER_FakeSlipsheet = c.fake;
            MDHCTPFETCHER_SlipsheetHeld = 9;
            MDHCTPPICKER_RepickRequired = 7;
            MDHCTPPICKER_Reading = -2;
            MDHCTPCASSETTE_BayMedia[0].empty = 0;
            const u8 r = c.step == EMPTY ? MDHCTPFETCHER_EmptyCassetteCheck()
                         : c.step == SS  ? MDHCTPFETCHER_SlipsheetInCassetteCheck()
                                         : MDHCTPFETCHER_NoPlateInCassetteCheck();
            const std::string what = std::to_string(c.step) + "/" + std::to_string(c.reading) + "/" + std::to_string(c.fake);
            EXPECT_EQ(r, c.result) << what;
            EXPECT_EQ(MDHCTPFETCHER_SlipsheetHeld, c.held) << what;
            if (c.step == NOPLATE) {
                EXPECT_EQ(MDHCTPPICKER_RepickRequired, c.repick) << what;
            }
            EXPECT_EQ(MDHCTPPICKER_Reading, c.picker_after) << what;
            EXPECT_EQ(MDHCTPCASSETTE_BayMedia[0].empty, c.bay_empty) << what;
        }
        MDHCTPFETCHER_FakeSlipsheet = 0;
    });
}

// The picker's reading is taken when there is one; otherwise the fetcher
// puts the mirror in, reads the sensor and takes the mirror out again.
TEST_F(FetchCmdTest, SlipsheetReadingThroughTheMirror) {
    Run([&] {
        Real();
        MDS_MediaArguments* a = Args();
        MDH_Processors[MDH_FETCHER].media_arguments = a;
        MDHCTP_Bays[0].ss_sensor_adaptive_thresh = 350;
        MDHCTPPICKER_Reading = 420;
        console_.Fresh();
        EXPECT_EQ(MDHCTPFETCHER_SlipsheetReadingStep(), 1);
        NU_Sleep(2);
        std::string out = console_.Fresh();
        EXPECT_HAS(out, "Using reading previously obtained from picker task");
        EXPECT_HAS(out, "Slipsheet sensor reading: 420 (0..plate..350..slipsheet..800..cassette)");
        EXPECT_EQ(MDHCTPFETCHER_Reading, 420u);

        MDHCTPPICKER_Reading = -1;
        IOS_SimGroupForce("AI_PL_SensorSlipsheet", 615);
        // The mirror: its in-sensor follows the drive a tick later.
        static volatile bool plant = true;
        static NU_TASK mirror;
        static char stack[8192];
        NU_Create_Task(&mirror, "MIRROR", [](UNSIGNED, VOID*) {
            while (plant) {
                IOS_SimPointForce("PL_SensorSSMirrorIn", Out("PL_SSMirrorOutDrive") ? 0 : 1);
                NU_Sleep(1);
            }
        }, 0, nullptr, stack, sizeof stack, 100, 0, NU_PREEMPT, NU_START);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPFETCHER_SlipsheetReadingStep(), 1);
        NU_Sleep(2);
        out = console_.Fresh();
        EXPECT_HAS(out, "Plenum ss mirror extend");
        EXPECT_HAS(out, "Plenum ss mirror retract");
        EXPECT_HAS(out, "Slipsheet sensor reading: 615 (");
        EXPECT_EQ(MDHCTPFETCHER_Reading, 615u);
        EXPECT_FALSE(Out("PL_SSMirrorOutDrive"));
        plant = false;
        NU_Sleep(2);
    });
}

// "Verify plate on fetcher": by the vacuum while the plate vacuum is on (the
// cups reseated once before giving up), else by the plate sensor.
TEST_F(FetchCmdTest, PlateOnFetcherChecks) {
    Run([&] {
        Real();
        const struct {
            u8 vac_drive, pvac, plate;
            u8 result;
            u16 fault;
            u32 buttons, min_ticks;
        } cases[] = {
            {0, 0, 1, 1, 0, 0, 0},       {0, 0, 0, 0, 45817, 8, 30},  // looked at twice, 30 ticks apart
            {1, 1, 0, 1, 0, 0, 0},       {1, 0, 0, 0, 45817, 8, 0},
            {1, 0, 1, 0, 45818, 9, 40},  // cups up, 20 ticks, down, 20 ticks, still no vacuum
        };
        for (const auto& c : cases) {
            Drive("FET_VacDrive", c.vac_drive);
            IOS_SimPointForce("FET_SensorPVAC", c.pvac);
            IOS_SimPointForce("FET_SensorPlate", c.plate);
            NU_Sleep(2);
            MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
            const UNSIGNED start = NU_Retrieve_Clock();
            EXPECT_EQ(MDHCTPFETCHER_PlateOnFetcherVerify(), c.result) << +c.vac_drive << +c.pvac << +c.plate;
            EXPECT_GE(NU_Retrieve_Clock() - start, c.min_ticks) << +c.vac_drive << +c.pvac << +c.plate;
            u32 buttons = 0;
            EXPECT_EQ(FaultOf(MDH_FETCHER, &buttons), c.fault) << +c.vac_drive << +c.pvac << +c.plate;
            EXPECT_EQ(buttons, c.buttons);
        }
        Drive("FET_VacDrive", 0);
    });
}

// Homing drives the carriage under the picker: a picker that stays down is
// asked three times, 100 ticks apart, and the home is refused.
TEST_F(FetchCmdTest, HomeWaitsForThePickerToBeUp) {
    Run([&] {
        Real();
        MDHCTP_Opt.dmpicker = 0;
        IOS_SimPointForce("PK_SensorPickerUp", 0);
        NU_Sleep(2);
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_Home(), 0);
        EXPECT_GE(NU_Retrieve_Clock() - start, 200u);
        u32 buttons = 0;
        EXPECT_EQ(FaultOf(MDH_FETCHER, &buttons), 40454);
        EXPECT_EQ(buttons, 15u);
        EXPECT_EQ(MDHCTPFETCHER_Homed, 0);
    });
}

// The PF bar as the load table runs it: absent, it does nothing; fitted, it
// drives its outputs and charges a stuck bar to the load table.
TEST_F(FetchCmdTest, PFBarLowerAndRaiseForTheLoadTable) {
    Run([&] {
        Real();
        MDHCTP_Opt.autoloader = 0;
        const char* const outs[] = {"PF_BarDownDrive", "PF_PcupsOnDrive", "PF_IPcupsRetractDrive", "PF_OPcupsRetractDrive"};
        const struct {
            const char* what;
            u32 hwconfig;
            u8 sim, lower, bar_up;  // bar_up: PF_SensorBarUp forced
            u8 result;
            u16 fault;
            u8 after[4];  // the four outputs afterwards (all start on for a raise, off for a lower)
        } cases[] = {
            {"absent lower", 0, 0, 1, 1, 1, 0, {0, 0, 0, 0}},
            {"absent raise", 0, 0, 0, 0, 1, 0, {1, 1, 1, 1}},
            {"lower", 0x2000, 0, 1, 0, 1, 0, {1, 1, 0, 0}},
            {"lower, bar stuck up", 0x2000, 0, 1, 1, 0, 40746, {1, 1, 0, 0}},
            {"raise", 0x2000, 0, 0, 1, 1, 0, {0, 0, 0, 0}},
            {"lower simulated", 0x2000, 1, 1, 1, 1, 0, {0, 0, 0, 0}},
        };
        for (const auto& c : cases) {
            MDHCTP_Mh.hardware_config = c.hwconfig;
            MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_SIMULATED, c.sim);
            IOS_SimPointForce("PF_SensorBarUp", c.bar_up);
            for (const char* o : outs) Drive(o, c.lower ? 0 : 1);
            NU_Sleep(2);
            MDHCORE_FaultSet(MDH_LOADTABLE, 0, 0);
            MDHCORE_FaultSet(MDH_ENGINE, 0, 0);
            const u8 r = c.lower ? MDHCTPENGINE_PFBarLower(MDH_LOADTABLE) : MDHCTPENGINE_PFBarRaise(MDH_LOADTABLE);
            EXPECT_EQ(r, c.result) << c.what;
            EXPECT_EQ(FaultOf(MDH_LOADTABLE), c.fault) << c.what;
            EXPECT_EQ(FaultOf(MDH_ENGINE), 0) << c.what;
            for (u16 i = 0; i < 4; ++i) EXPECT_EQ(Out(outs[i]) ? 1 : 0, c.after[i]) << c.what << ": " << outs[i];
        }
    });
}

// The load table's PF bar rows run the engine's routines; its single-move
// commands are gated by init and then run.
TEST_F(FetchCmdTest, LoadTableRowsAndMoveCommands) {
    Run([&] {
        MDH_Simulation = 1;
        MDS_MediaArguments* a = Args();
        const u16 moves[] = {7546, 7547, 7548, 7550, 7551};
        for (u16 code : moves) {
            const Final f = Send(MDH_LOADTABLE, code, a);
            EXPECT_EQ(f.kind, MSG_KIND_ERROR) << code;
            EXPECT_EQ(f.code, 40508) << code;
        }
        ASSERT_EQ(Send(MDH_LOADTABLE, 7502, a).kind, MSG_KIND_STATE);
        for (u16 code : moves) EXPECT_EQ(Send(MDH_LOADTABLE, code, a).kind, MSG_KIND_STATE) << code;

        MDHCTP_Mh.hardware_config = 0x2000;
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        int found = 0;
        for (const MDH_SequenceStep* s = MDHCTPLOADTB_TableFor(7509); s->routine != nullptr; ++s) {
            if (std::strstr(s->name, "PF bar") == nullptr) continue;
            console_.Fresh();
            EXPECT_EQ(s->routine(), 1) << s->name;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            const bool lower = std::strstr(s->name, "Lower") != nullptr;
            EXPECT_HAS(out, lower ? "Lower the PF bar (if present)" : "Raising the PF bar (if present)");
            EXPECT_HAS(out, lower ? "PF bar is down ( simulation )" : "PF bar is up ( simulation )");
            ++found;
        }
        EXPECT_EQ(found, 2);
    });
}

}  // namespace
