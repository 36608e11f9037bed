// Debris removal in the started firmware: sensor conversions per descriptor
// and board kind, the nozzle flow at the defaults, the conflict rule of a
// request, the POC and PACC check tables, the usage formula, and the
// filter records refusing an iButton that was never found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Board/IBM/IBMPRIV.h"
#include "Core/PRM/PRM.h"
#include "Prd/PRD.h"
#include "Machine/DEB/DEBPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

class DebTest : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
};

TEST(DebBoard, KindFromTheBoardId) {
    EXPECT_EQ(DEBUTIL_BoardKind(0x30), DEB_BOARD_SOLMAR);
    EXPECT_EQ(DEBUTIL_BoardKind(0x3F), DEB_BOARD_SOLMAR);
    EXPECT_EQ(DEBUTIL_BoardKind(0x40), DEB_BOARD_HARVID);
    EXPECT_EQ(DEBUTIL_BoardKind(0x10), DEB_BOARD_ZUL);
    EXPECT_EQ(DEBUTIL_BoardKind(16), DEB_BOARD_ZUL);
}

TEST(DebBoard, CountScalePerOutputAndBoard) {
    struct Row {
        const DEB_SensorDescriptor* d;
        u32 kind;
        double scale;
    };
    const Row rows[] = {
        {&DEB_MPX5100, DEB_BOARD_SOLMAR, 5.0 / 1024},        {&DEB_MPX5100, DEB_BOARD_ZUL, 5.0 / 65536},
        {&DEB_MPX5100, DEB_BOARD_HARVID, 5.0 / 65536},       {&DEB_Setra25, DEB_BOARD_SOLMAR, 5000 * 3.90625e-6},
        {&DEB_Setra25, DEB_BOARD_HARVID, 5000 * 4.41883484162896e-6},
        {&DEB_Setra25, DEB_BOARD_ZUL, 5000 * 6.90442944004525e-8},
    };
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(DEBUTIL_CountScale(r.d, r.kind), r.scale) << r.d->name << " " << r.kind;
}

TEST_F(DebTest, ConversionsPerDescriptorOnALocalGroup) {
    Run([] {
        u16 group = 0;
        ASSERT_EQ(IOS_GroupFind("AI_UDRC_POCNozzPress", &group, 0), 0);  // a local (ZUL) group
        struct Row {
            const DEB_SensorDescriptor* d;
            u16 raw, offset;
            s32 kpa;
        };
        const double zv = 5.0 / 65536, zc = 5000 * 6.90442944004525e-8;
        auto kpa = [](double counts, double scale, double prange, double orange, bool inches) {
            double p = counts * scale * prange / orange;
            if (inches) p *= 0.24884;
            return static_cast<s32>(p * 1000);
        };
        const Row rows[] = {
            {&DEB_MPX5100, 5000, 5000, 0},
            {&DEB_MPX5100, 30000, 2000, kpa(28000, zv, 100, 4.5, false)},
            {&DEB_MPX5100, 1000, 2000, kpa(-1000, zv, 100, 4.5, false)},
            {&DEB_MPX5050Sat, 60000, 0, kpa(static_cast<s16>(60000), zc, 50, 14.4, false)},
            {&DEB_Setra100, 40000, 1000, kpa(static_cast<s16>(39000), zc, 100, 16, true)},  // the difference is 16 bits wide
            {&DEB_Setra100, 20000, 1000, kpa(19000, zc, 100, 16, true)},
            {&DEB_Setra10, 20000, 0, kpa(20000, zc, 10, 16, true)},
        };
        for (const Row& r : rows) {
            s32 out = -1;
            EXPECT_EQ(ConvertSensorTokPa(r.d, group, r.raw, r.offset, &out), 0);
            EXPECT_EQ(out, r.kpa) << r.d->name << " " << r.raw << "-" << r.offset;
        }
        s32 out = 0;
        EXPECT_EQ(ERR_ParamErrorCodeGet(ConvertSensorTokPa(nullptr, group, 1, 0, &out)), DEB_ERR_SOFTWARE);
        EXPECT_EQ(ERR_ParamErrorCodeGet(ConvertSensorTokPa(&DEB_Setra10, group, 1, 0, nullptr)), DEB_ERR_SOFTWARE);
    });
}

TEST_F(DebTest, ConversionOnASolmarGroupFollowsItsBoardId) {
    Run([] {
        // A count above the offset of a Setra 25 on a SOLMAR board.
        const double per_count = 5000 * 3.90625e-6 * 25 / 16 * 0.24884;
        EXPECT_NEAR(per_count, 0.00759399, 1e-8);
        u16 group = 0;
        ASSERT_EQ(IOS_GroupFind("AI_UDRC_PACCNozzPress", &group, 0), 0);
        u16 board = 0, reg = 0;
        ASSERT_EQ(IOS_GroupRemoteAddressGet(&group, &board, &reg), 0);
        const double scale = DEBUTIL_CountScale(&DEB_Setra25, DEBUTIL_BoardKind(board));
        s32 out = 0;
        EXPECT_EQ(ConvertSensorTokPa(&DEB_Setra25, group, 1100, 100, &out), 0);
        EXPECT_EQ(out, static_cast<s32>(1000 * scale * 25 / 16 * 0.24884 * 1000));
    });
}

TEST_F(DebTest, FlowsAtTheDefaults) {
    Run([] {
        EXPECT_EQ(DEBUTIL_NozzleFlowFromPressure(8500), 161961);
        EXPECT_EQ(DEBUTIL_NozzleFlowFromPressure(-8500), 161961);
        EXPECT_EQ(DEBUTIL_NozzleFlowFromPressure(0), 0);
        s32 flow = 0;
        EXPECT_EQ(DEBUTIL_CabinetFlowFromPressures(1000, 2000, &flow), 0);
        const double m = std::pow((101.325 - 2.0) / 101.325, 1.125);
        EXPECT_EQ(flow, static_cast<s32>(std::pow(m * 1.0 / (2789.703e-7), 1 / 1.839091) * 1000));
        EXPECT_NE(DEBUTIL_CabinetFlowFromPressures(-10, 0, &flow), 0) << "negative differential";
    });
}

TEST_F(DebTest, ConflictRuleOfARequest) {
    Run([] {
        struct Row {
            u32 mask, running, result_mask;
            u16 status;
        };
        const u32 A = DEB_DEBRIS_OPTION_AIR_JET, P = DEB_DEBRIS_OPTION_POC, O = DEB_DEBRIS_OPTION_PACC_OFFSET,
                  F = DEB_DEBRIS_OPTION_PACC_FLEXO;
        const Row rows[] = {
            {P, O, 0, 0},           {P | A, F, A, 0},     {O | F, 0, 0, DEB_ERR_PACC_TWICE},
            {O, F, 0, DEB_ERR_PACC_TWICE}, {F, O, 0, DEB_ERR_PACC_TWICE}, {F | P, 0, F, 0},
            {O | P | A, 0, O | A, 0}, {A | P, 0, A | P, 0},
        };
        for (const Row& r : rows) {
            u32 m = r.mask;
            EXPECT_EQ(DEBCORE_ConflictRule(&m, r.running), r.status) << r.mask << "/" << r.running;
            if (r.status == 0) {
                EXPECT_EQ(m, r.result_mask) << r.mask << "/" << r.running;
            }
        }
    });
}

TEST_F(DebTest, PocNozzleCheckTableAndTheLatch) {
    Run([] {
        struct Row {
            s32 pressure, flow;
            u16 status;
            u8 latch_after;
        };
        // Defaults: PressZero 125, PressMaxNozzle 8500, FlowZero 17000,
        // FlowLow 65000, FlowMin 71000, FlowMarginal 76000.
        const Row rows[] = {
            {-126, 100000, DEB_ERR_NOZZLE_SENSOR, 0}, {8501, 100000, DEB_ERR_NOZZLE_BLOCKED, 0},
            {4000, 16999, DEB_ERR_HOSE_POWER_LID, 0}, {4000, 64999, DEB_ERR_FLOW_LOW, 0},
            {4000, 90000, 0, 0},                       {4000, 70000, DEB_ERR_FILTER_FULL, 1},
            {4000, 75000, DEB_ERR_FILTER_FULL, 1},     {4000, 76000, DEB_ERR_FILTER_FULL, 1},
            {4000, 76001, 0, 0},
        };
        for (const Row& r : rows) {
            EXPECT_EQ(DEBCORE_PocNozzleCheck(r.pressure, r.flow), r.status) << r.pressure << "/" << r.flow;
            EXPECT_EQ(DEBDATA_Params.PartFilterLatch, r.latch_after) << r.pressure << "/" << r.flow;
        }
        // The latch is kept in storage.
        u8 stored = 9;
        EXPECT_EQ(PRM_KeyRead(2502, 0, 0, &stored), 0);
        EXPECT_EQ(stored, 0);
    });
}

TEST_F(DebTest, PaccCheckTable) {
    Run([] {
        struct Row {
            s32 p, qn, b, d, qc;
            u16 status;
        };
        const Row rows[] = {
            {1000, 90000, 1000, 2491, 90000, DEB_ERR_SENSORS},
            {1000, 90000, 1000, -126, 90000, DEB_ERR_SENSORS},
            {1000, 90000, 24881, 1000, 90000, DEB_ERR_SENSORS},
            {-126, 90000, 1000, 1000, 90000, DEB_ERR_NOZZLE_SENSOR},
            {8501, 90000, 1000, 1000, 70000, DEB_ERR_NOZZLE_BLOCKED},
            {1000, 10000, 1000, 1000, 90000, DEB_ERR_HOSE},
            {1000, 70000, 1000, 1000, 90000, DEB_ERR_BLOCKAGE_LOW_FLOW},
            {1000, 80000, 1000, 1000, 90000, 0},  // partial blockage: a warning only
            {1000, 16000, 1000, 1000, 16500, DEB_ERR_CABINET_POWER},
            {1000, 65000, 1000, 1000, 66000, DEB_ERR_FLOW_LOW},
            {1000, 71000, 1000, 1000, 72000, DEB_ERR_FILTER_FULL},
            {1000, 75000, 1000, 1000, 80000, DEB_ERR_FILTER_FULL},  // latched, nozzle at or below marginal
            {1000, 80000, 1000, 1000, 81000, 0},                     // clears the latch
            {1000, 75000, 1000, 1000, 80000, 0},                     // almost full: a warning
        };
        for (const Row& r : rows)
            EXPECT_EQ(DEBCORE_PaccCheck(r.p, r.qn, r.b, r.d, r.qc), r.status)
                << r.p << " " << r.qn << " " << r.b << " " << r.d << " " << r.qc;
        EXPECT_EQ(DEBDATA_Params.PartFilterLatch, 0);
    });
}

TEST_F(DebTest, UsageOfAPlotAndUnknownUsage) {
    Run([] {
        DEB_Globals& g = DEBDATA_Globals;
        g.PixelCountingArea = 2500000;
        g.EmissionsIntensity = 3000;
        s32 usage = 0;
        EXPECT_EQ(DEBUTIL_CalculateFilterUsage(&usage), 0);
        EXPECT_EQ(usage, 750000);  // intensity x area x 0.0001
        g.PixelCountingArea = 0;
        g.SubScanImageSizePixels = 2400;
        g.ImageDPISubScan = 2400;
        g.MainScanImageSizePixels = 4800;
        g.ImageDPIMainScan = 2400;
        g.PlotPercentageComplete = 100;
        g.EmissionsIntensity = 1000;
        EXPECT_EQ(DEBUTIL_CalculateFilterUsage(&usage), 0);
        EXPECT_EQ(usage, static_cast<s32>(1 * 0.0254 * 1.0 * 2 * 0.0254 * 1.0 * 1000 + 0.5));
        // No chemical filter here: the usage is unknown, never zero.
        u32 used = 12345;
        EXPECT_NE(DEBUTIL_FilterUsageRead(&used), 0);
        EXPECT_EQ(used, 12345u);
        EXPECT_EQ(DEBUTIL_UsageCrc(0), 0x0321);  // CRC-16/MCRF4XX of four zero bytes
    });
}

// The offset PACC's enable reads the chemical filter's usage and maximum
// usage from its iButton: a filter used up to exactly its maximum, or past
// it, has expired (43020); one unit short of it is in its last tenth, a
// warning (43019) and no refusal. This product's option mask keeps the
// chemical cabinet off, so the cabinet is taken as fitted and the filter's
// iButton items as found, with the contents a filter would hold.
TEST_F(DebTest, ChemicalFilterAtItsMaximumUsageHasExpired) {
    Run([] {
        u8 scanned = 0;
        for (int i = 0; i < 400 && scanned == 0; ++i) {
            NU_Sleep(1);
            IBM_StatusGet(&scanned);
        }
        ASSERT_EQ(scanned, 1);
        // The four read items: usage, its check word, maximum, its check word.
        const auto filter = [](u32 used, u32 max) {
            const u32 values[2] = {used, max};
            for (u32 v = 0; v < 2; ++v) {
                u16 value = 0, check = 0;
                const char* const names[2][2] = {{"FDH_FilterUsage", "FDH_FilterUsageCRC"},
                                                 {"FDH_MaxUsage", "FDH_MaxUsageCRC"}};
                ASSERT_EQ(IBM_ItemFind(names[v][0], &value), 0) << names[v][0];
                ASSERT_EQ(IBM_ItemFind(names[v][1], &check), 0) << names[v][1];
                u16 crc = 0xFFFF;
                for (int b = 0; b < 4; ++b) IBM_Crc16Step(&crc, static_cast<u8>(values[v] >> (8 * b)));
                for (u16 h : {value, check}) IBM_Table[h].flags |= IBM_F_FOUND | IBM_F_ENABLED;
                std::memcpy(IBM_Table[value].cache, &values[v], 4);
                std::memcpy(IBM_Table[check].cache, &crc, 2);
            }
        };
        DEB_HaveChem = 1;
        const struct {
            u32 used, max;
            bool expired;
        } rows[] = {{250000, 250000, true}, {250001, 250000, true}, {249999, 250000, false}};
        for (const auto& r : rows) {
            filter(r.used, r.max);
            const u16 status = DEB_DebrisOption[2].enable();
            if (r.expired) {
                EXPECT_EQ(status, 43020) << r.used << " of " << r.max;
            } else {
                EXPECT_NE(status, 43020) << r.used << " of " << r.max;
            }
        }
        DEB_HaveChem = 0;
    });
    // Only the filter short of its maximum came as far as its warning.
    EXPECT_HAS(console_.Text(), "*** Unsolicited Message 43019 Warning");
}

TEST_F(DebTest, FirstSampleIsNeverStable) {
    Run([] {
        DEB_Sampling st = {1, 1, 1, 0, -1};
        const s32 flows[] = {90000, 90000, 92000, 96000, 95000};
        const u8 stable[] = {0, 1, 1, 0, 1};  // FlowChangeRate 3000
        for (int i = 0; i < 5; ++i) {
            DEBUTIL_SampleStep(1000, &st, "Nozzle", flows[i]);
            EXPECT_EQ(st.stable, stable[i]) << i;
            EXPECT_EQ(st.previous, flows[i]);
        }
    });
}

struct Answer {
    int calls = 0;
    u16 kind = 0xFFFF, code = 0;
};
void Answered(MSG_Message* m, void* tag) {
    Answer* a = static_cast<Answer*>(tag);
    ++a->calls;
    MSG_TypeGet(m, &a->kind);
    MSG_StateCodeGet(m, &a->code);
    MSG_Release(m);
}

TEST_F(DebTest, RequestsThroughTheTaskAnswerTheirCallbacks) {
    Run([] {
        for (int i = 0; i < 40 && DEBDATA_Globals.DebrisTaskStatus != 0; ++i) NU_Sleep(5);
        ASSERT_EQ(DEBDATA_Globals.DebrisTaskStatus, 0u);
        struct Row {
            bool on;
            u32 mask;
            u16 kind, code;
            u32 current, status;
        };
        const Row rows[] = {
            {true, DEB_DEBRIS_OPTION_PACC_OFFSET | DEB_DEBRIS_OPTION_PACC_FLEXO, MSG_KIND_ERROR, DEB_ERR_PACC_TWICE, 0, 0},
            {true, DEB_DEBRIS_OPTION_POC, MSG_KIND_ERROR, DEB_ERR_NO_POC, 0, 0},  // no cabinet fitted
            {true, DEB_DEBRIS_OPTION_AIR_JET, MSG_KIND_STATE, 1, 1, 2},
            {true, DEB_DEBRIS_OPTION_AIR_JET, MSG_KIND_STATE, 1, 1, 2},  // already running: success
            {false, DEB_DEBRIS_OPTION_AIR_JET, MSG_KIND_STATE, 1, 0, 0},
            {true, 0, MSG_KIND_STATE, 1, 0, 0},
        };
        for (const Row& r : rows) {
            Answer a;
            const u16 sent = r.on ? DEB_OptionSet(&a, Answered, r.mask)
                                  : DEB_OptionStop(&a, Answered, r.mask, 0, 0, 0, 0, 0, 0);
            EXPECT_EQ(sent, 0);
            for (int i = 0; i < 40 && a.calls == 0; ++i) NU_Sleep(1);
            EXPECT_EQ(a.calls, 1) << r.mask;
            EXPECT_EQ(a.kind, r.kind) << r.mask;
            EXPECT_EQ(a.code, r.code) << r.mask;
            EXPECT_EQ(DEBDATA_Globals.CurrentOption, r.current) << r.mask;
            EXPECT_EQ(DEBDATA_Globals.DebrisTaskStatus, r.status) << r.mask;
        }
        u8 running = 9;
        EXPECT_EQ(DEB_StateGet(&running), 0);
        EXPECT_EQ(running, 0);
    });
}

// The text a status stands for, its parameters filled in.
std::string TextOf(u16 status) {
    u16 code = status;
    ERR_ParamBlock block{};
    ERR_ParamErrorResolve(&code, &block);
    char out[ERR_UNSOLICITED_TEXT_SIZE] = {};
    ERR_UnsolicitedTextBuild(code, ERR_CLASS_FATAL, &block, out, sizeof out);
    return std::to_string(code) + " " + out;
}

// Every software error names what went wrong in its parameter.
TEST_F(DebTest, SoftwareErrorsCarryTheirText) {
    Run([] {
        for (int i = 0; i < 40 && DEBDATA_Globals.DebrisTaskStatus != 0; ++i) NU_Sleep(5);
        ASSERT_EQ(DEBDATA_Globals.DebrisTaskStatus, 0u);
        Answer bad;
        ASSERT_EQ(MSG_CmdSend(&DEB_Queue, 10009, 0, 0, 3, MSG_PARAM_POINTER, &bad, MSG_PARAM_POINTER,
                              reinterpret_cast<void*>(Answered), MSG_PARAM_INTEGER, 0u),
                  0);
        for (int i = 0; i < 40 && bad.calls == 0; ++i) NU_Sleep(1);
        ASSERT_EQ(bad.calls, 1);
        const struct {
            u16 status;
            const char* text;
        } rows[] = {
            {DEBCORE_BlowerOn(), "Blower not available"},
            {DEBCORE_BlowerOff(), "Blower not available"},
            {bad.code, "Invalid command message sent to queue"},
        };
        for (const auto& r : rows) {
            const std::string text = TextOf(r.status);
            EXPECT_EQ(text.rfind("43001 ", 0), 0u) << text;
            EXPECT_NE(text.find(std::string("Debris removal software error: ") + r.text), std::string::npos) << text;
        }
    });
}

// On a machine without the blower, switching it from the monitor ends with
// the blower routines' own refusal; reading it says it is not there.
TEST_F(DebTest, BlowerCommandsOnAMachineWithoutTheBlower) {
    Command("access dev");
    const struct {
        const char* line;
        const char* end;
    } rows[] = {
        {"debris blower on", "*** Command Failed: 43001\n   [Debris removal software error: Blower not available]\n"},
        {"debris blower off", "*** Command Failed: 43001\n   [Debris removal software error: Blower not available]\n"},
        {"debris blower", "*** Command Failed: 33701\n   [Blower not available]\n"},
    };
    for (const auto& r : rows) EXPECT_HAS(Command(r.line), r.end) << r.line;
}

// A request without a callback that succeeds says so on the monitor.
TEST_F(DebTest, SuccessWithoutCallbackPrintsCommandComplete) {
    Run([] {
        for (int i = 0; i < 40 && DEBDATA_Globals.DebrisTaskStatus != 0; ++i) NU_Sleep(5);
    });
    console_.Fresh();
    Run([] { EXPECT_EQ(DEB_OptionSet(nullptr, nullptr, 0), 0); });
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("Command Complete\n"); }, 100)) << console_.Text();
}

}  // namespace

namespace {

class DebCabinetTest : public FirmwareTest {};

// With the base cabinet fitted, enabling POC calibrates its nozzle on the
// local group, whose board id is 16 (no satellite board).
TEST_F(DebCabinetTest, CalibrationLineNamesTheGroupsBoardId) {
    FwEarlierStart([] { ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DEBRIS_UDRCB, 1), 0); });
    FwBoot();
    Command("verbose user level debug");
    Command("verbose level debug all");
    console_.Fresh();
    KRN_ConsoleInject("debris poc on\r", 14);
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("BoardID:"); }, 2000)) << console_.Text();
    EXPECT_TRUE(console_.Seen("ZUL (filtered) Sensor: nozzle, BoardID: 10, ADC: ")) << console_.Text();
}

}  // namespace

namespace {

// Ten `debris airjet on` lines typed in one write while the debris task gets
// no time (a busy core): the lines past the room kept for a plot's own
// switches are refused with 33525, so the monitor reads the whole write;
// once the task runs again every line taken ends with its answer and the
// monitor answers after.
TEST_F(DebTest, SwitchesTypedInOneWriteBehindABusyDebrisTaskAllEnd) {
    Command("access field");
    NU_TASK* task = HoldReceiverOf(&DEB_Queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 10;  // the queue takes 5
    TypeInOneWrite("debris airjet on", kLines);
    std::string out;
    // The first request goes straight to the task waiting on its queue; the
    // queue then takes requests while 2 entries are free: 4 of them.
    constexpr size_t kTaken = 5;
    ASSERT_TRUE(GatherUntil(console_, out, "line not taken\n", kLines - kTaken, 500)) << out;
    EXPECT_HAS(out, "The debris removal has too many requests waiting, line not taken\n"
                    "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n");
    EXPECT_EQ(MSG_QueueRoomGet(&DEB_Queue), 1u) << "the lines leave the kept room free";
    ReleaseTask(task);
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 500)) << out;
    KRN_ClockStep(20);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), kTaken) << out;
    EXPECT_EQ(Occurrences(out, "*** Command Failed: 33525"), kLines - kTaken) << out;
    EXPECT_HAS(Command("debris airjet off"), "*** Command Complete");
}

}  // namespace
