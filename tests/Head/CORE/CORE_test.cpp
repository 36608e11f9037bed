// Head core (modes, gate), simulated head, protocol-0 emulation on the
// simulated head, and the head manager (tables, aborts, interface failures,
// request chains), on the virtual clock.
#include <cstring>
#include <string>

#include "Board/PPC/PPC.h"
#include "Core/STA/STA.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Head/EHI/EHICORE.h"
#include "Head/HEADBOOT.h"
#include "Head/HIM/HIMPRIV.h"
#include "Head/YEH/YEH.h"
#include "support/CODEFORMS.h"

namespace {

void CoreBootInit(void* first_free) {
    NUC_Initialize(first_free);
    TARNX_EarlyInitialize();
    ERR_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    PRD_Initialize();
    MSG_Initialize();
    UTL_Initialize();
    URT_Initialize();
    STG_Initialize(4096);
    const STG_IndexConfig bbram = {STG_MEDIUM_BBRAM, 1200};
    const STG_IndexConfig flash = {STG_MEDIUM_FLASH, 2000};
    STG_Configure(STG_CONFIG_RAM_INDEX, &bbram);
    STG_Configure(STG_CONFIG_RAM_INDEX, &flash);
    PRM_Initialize();
    HIM_Initialize();
    YEH_Initialize();
    EHI_Initialize();
    DTL_Initialize();
    VBS_Initialize();
    MOP_LateInitialize();
}

struct Answers {
    std::vector<u16> statuses;
    std::vector<u32> values;
};
Answers g_a;
std::vector<u16> g_reports;

void OnStatus(u16 status, void*) { g_a.statuses.push_back(status); }
void OnFlag(u16 status, void*, u8 flag) {
    g_a.statuses.push_back(status);
    g_a.values.push_back(flag);
}
void OnParam(u16 status, void*, u32, void* value, u32 size) {
    g_a.statuses.push_back(status);
    g_a.values.push_back(value == nullptr ? 0xDEAD : (size == 4 ? *static_cast<u32*>(value) : *static_cast<u16*>(value)));
}
void OnLaser(u16 status, void*, const YEH_WriteLaserInfoRecord* r) {
    g_a.statuses.push_back(status);
    g_a.values.insert(g_a.values.end(), {r->state, r->setpoint, r->measured});
}
void OnInfo(u16 status, void*, const YEH_HeadInfoRecord* r) {
    g_a.statuses.push_back(status);
    g_a.values.push_back(r->firmware_major * 100u + r->firmware_minor);
}
u16 Capture(u16 code, ERR_ErrorClass, const ERR_ParamBlock*) {
    g_reports.push_back(code);
    return 0;
}

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, CoreBootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        g_head = &head_;
        URTSIM_FarEndHookSet(kHeadPort, HeadSink, nullptr);
        g_a = Answers{};
        g_reports.clear();
        ERR_UnsolicitedHookSet(Capture);
    }
    void TearDown() override {
        HeadDetach();
        ERR_UnsolicitedHookSet(nullptr);
    }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    // A console line, as typed; waits for its command's end when `end` is given.
    void Type(const std::string& line, const char* end = nullptr) {
        const std::string typed = line + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        if (end == nullptr) return;
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, 400)) << line << "\n" << console_.Text();
    }
    // The head manager's reset into Simulate with the given type.
    void Simulate(u32 type) {
        const u16 t = static_cast<u16>(type);
        Run([t] {
            ASSERT_EQ(PRM_KeyWrite(5301, &t, 2), 0);
            HIM_HeadSimulationSet(1);
        });
        KRN_ClockStep(5);
        ASSERT_EQ(EHI_Core.mode, EHI_MODE_SIMULATE);
        ASSERT_EQ(EHI_Core.type, type);
    }
    // Marked bytes from the head onto the line.
    void Inject(const fakehead::Bytes& marked) {
        fakehead::Head::Unmark(
            marked, [](const fakehead::Bytes& b) { if (!b.empty()) URTSIM_Inject(kHeadPort, b.data(), static_cast<u32>(b.size())); },
            [] { URTSIM_LineWordInject(kHeadPort, URTSIM_DATA_BREAK); });
        KRN_ClockStep(2);
    }
    // A protocol-0 type-3 head through the head manager: reset into Binary,
    // the head's break and its "initialisation complete", bring-up, online.
    // With `protocol` 9 the head offers application protocol 9 and speaks
    // protocol 1 from the break that follows the negotiation.
    void BringOnline(u8 protocol = 0) {
        VBS_UserLevelSet(VBS_DEBUG);
        head_.memory = true;
        head_.At(0, 1, 1, 94, 2)[0] = 3;
        head_.rows.push_back({{0x00, 0x21}, {0x40, 0x00, 1, 95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
        head_.rows.push_back({{0x00, 0x84}, {0x40, 0x00}});
        head_.rows.push_back({{0x00, 0x7F}, {0x40, 0x00, 3, 3, 0, 1, 0, 95, 0, 0, '4', '2', 0, 0, 0}});
        if (protocol != 0) {
            head_.rows.push_back({{0x00, 0x80, 0xFF, 0xFF}, {0x40, 123, 0x00, protocol}});
            head_.rows.push_back({{0x00, 0x80, 0x00, protocol}, {0x40, 0x00, 0x00, protocol}});
            head_.rows.push_back({{0x00, 0xC0}, {0x00, 0x00, 0xFF, 0xFF}});  // protocol-1 host initialisation
        }
        Run([protocol] {
            const u32 baud = 9600;
            ASSERT_EQ(PRM_KeyWrite(EHI_KEY_BAUD, &baud, 4), 0);
            ASSERT_EQ(PRM_KeyWrite(EHI_KEY_PROTOCOL, &protocol, 1), 0);
            HIM_HeadSimulationSet(0);
        });
        KRN_ClockStep(10);
        ASSERT_EQ(EHI_Core.mode, EHI_MODE_BINARY);
        ASSERT_EQ(EHI_Core.state, EHI_STATE_OFFLINE);
        Inject({0xFF, 0x00, 0x00});
        Inject(head_.Unsolicited({0xC0, 0x01, 0x00, 0x00}));
        if (protocol != 0) {
            ASSERT_TRUE(KRN_RunUntil([] { return EHI_Core.init_step == 14; }, 2000));
            head_.protocol1 = true;
            head_.default_answer = {0x00, 0x00, 0x00, 0x00};
            // Head information: type 3, build Release, 1.95, serial "FH1", model 1
            // and its type's capability values.
            head_.rows.push_back({{0x00, 18},
                                  {0, 0, 0, 0, 0, 3, 0, 3, 0, 1, 0, 95, 0, 0, 'F', 'H', '1', 0, 0, 1, 0, 7, 'B', 'c',
                                   0, 12, 0, 1, 0, 0}});
            Inject({0xFF, 0x00, 0x00});
        }
        ASSERT_TRUE(KRN_RunUntil([] { return HIM_S.online != 0; }, 20000));
        EXPECT_TRUE(console_.Seen("Head initialized successfully\n"));
        EXPECT_TRUE(console_.Seen("Datalink: exposure head coming online (binary mode)\n"));
        EXPECT_TRUE(console_.Seen("CV2 version 1.95 Release is ready for plotting\n"));
        EXPECT_EQ(HIM_S.link_type, 1u);  // resolved to RS422 by the head's initialisation
    }
    TempDir dir_;
    ConsoleCapture console_;
    fakehead::Head head_;
};

// ---- Mode transitions -------------------------------------------------------------------------

struct Transition {
    u32 from_mode, from_type;  // reached through Simulate/Program first (4 = stay Disable)
    u32 mode, type;
    u16 status;
    u32 state_after;
};

TEST_F(CoreTest, ModeTransitions) {
    const Transition rows[] = {
        {4, 255, 3, 3, 0, EHI_STATE_SIMULATE},
        {4, 255, 3, 255, EHI_ERR_TYPE_INVALID, EHI_STATE_DISABLE},
        {4, 255, 5, 255, EHI_ERR_MODE_INVALID, EHI_STATE_DISABLE},
        {4, 255, 3, 6, EHI_ERR_TYPE_INVALID, EHI_STATE_DISABLE},
        {3, 3, 0, 3, EHI_ERR_TRANSITION_INVALID, EHI_STATE_SIMULATE},
        {3, 3, 1, 255, EHI_ERR_TYPE_INVALID, EHI_STATE_SIMULATE},
        {3, 3, 2, 2, 0, EHI_STATE_PROGRAM},
        {3, 3, 4, 255, 0, EHI_STATE_DISABLE},
        {3, 3, 4, 3, 0, EHI_STATE_DISABLE},
        {2, 1, 3, 1, 0, EHI_STATE_SIMULATE},
        {4, 255, 0, 255, 0, EHI_STATE_OFFLINE},
        {4, 255, 1, 2, 0, EHI_STATE_OFFLINE},
    };
    for (const Transition& r : rows) {
        Run([&r] {
            YEH_CommunicationPort(kHeadPort);
            YEH_HeadMode(4, 255);
            if (r.from_mode != 4) {
                ASSERT_EQ(YEH_HeadMode(r.from_mode, r.from_type), 0);
            }
            EXPECT_EQ(YEH_HeadMode(r.mode, r.type), r.status) << r.mode << "/" << r.type;
            EXPECT_EQ(EHI_Core.state, r.state_after) << r.mode << "/" << r.type;
            YEH_HeadMode(4, 255);
        });
    }
}

TEST_F(CoreTest, SimulatedFirmwareByType) {
    // Types 0/1 simulate 1.95, type 2 1.11, 3 and 5 1.04; only from 1.83 on is
    // there a media data block version.
    const u32 expected[6] = {195, 195, 111, 104, 100, 104};
    for (u32 type = 0; type <= 5; ++type) {
        Run([type] {
            YEH_CommunicationPort(kHeadPort);
            YEH_HeadMode(4, 255);
            ASSERT_EQ(YEH_HeadMode(3, type), 0);
        });
        EXPECT_EQ(EHI_Core.fw_major * 100u + EHI_Core.fw_minor, expected[type]) << type;
        EXPECT_EQ(EHICORE_MediaBlockVersionGet() == nullptr, expected[type] < 183) << type;
        // The head information's block size is the whole block of layout 6:
        // 112 entries of 4 bytes after a 39-byte table offset.
        EXPECT_EQ(EHICORE_MediaBlockSizeGet(), expected[type] < 183 ? 0u : 487u) << type;
    }
}

// ---- Gate -------------------------------------------------------------------------------------

struct Gate {
    u32 mode, state;
    u16 abort;
    u16 result;
};

TEST_F(CoreTest, GateByModeStateAndAbortCode) {
    const Gate rows[] = {
        {0, 2, 0, 0},     {0, 0, 0, 44500}, {0, 1, 0, 44501}, {0, 3, 0, 44502}, {0, 6, 0, 0},
        {0, 6, 45000, 45000}, {0, 0, 45000, 45000}, {1, 2, 0, 0}, {1, 0, 0, 44500}, {1, 3, 0, 44502},
        {2, 4, 0, 44503}, {3, 5, 0, 0},     {4, 6, 0, 44504}, {4, 6, 45000, 45000},
        // Pairs the table lacks: the abort code when one is set, else disabled.
        {1, 6, 0, 44504}, {2, 6, 0, 44504}, {3, 6, 0, 44504}, {3, 6, 45001, 45001},
    };
    for (const Gate& g : rows) {
        EHI_Core.mode = g.mode;
        EHI_Core.state = g.state;
        EHI_Core.abort_code = g.abort;
        EXPECT_EQ(EHI_HeadStateCheck(), g.result) << g.mode << "/" << g.state << "/" << g.abort;
    }
}

// ---- Simulated head ----------------------------------------------------------------------------

TEST_F(CoreTest, SimulatedRefusalsAreImmediateAndCallNothing) {
    Simulate(3);
    Run([] {
        const u8 text[2] = {'a', 'b'};
        EXPECT_EQ(YEH_HeadCommand(1, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_PlotCommand(6, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_WriteLaserMode(5, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_FocusMode(11, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_FocusLaserMode(4, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_EdgeMode(3, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_RedirectMode(0, nullptr, OnStatus), 44524);
        EXPECT_EQ(YEH_RedirectMode(3, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_RedirectReceive(text, 1, nullptr, OnStatus), 44524);
        EXPECT_EQ(YEH_RedirectReceive(text, 0, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_ShutterControl(1, 0, nullptr, OnStatus), 44523);
        EXPECT_EQ(YEH_ShutterControl(2, 0, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_MediaQuery("a", nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_MediaSlotSet(16, "Plate/blue/1", nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_TestDataMode(2, nullptr, OnStatus), 44525);
        EXPECT_EQ(YEH_LogPlot(nullptr, OnStatus), 44523);  // type 3 keeps no log counters here
    });
    KRN_ClockStep(400);
    EXPECT_TRUE(g_a.statuses.empty());
}

TEST_F(CoreTest, SimulatedAnswersRunInOrderWithTheirTimes) {
    Simulate(3);
    Run([] {
        ASSERT_EQ(YEH_WriteLaserMode(0, nullptr, OnStatus), 0);
        ASSERT_EQ(YEH_WriteLaserState(nullptr, OnStatus), 0);
        ASSERT_EQ(YEH_WriteLaserInfo(nullptr, OnLaser), 0);
        ASSERT_EQ(YEH_IgnoreDataFaults(nullptr, OnStatus), 0);
    });
    KRN_ClockStep(50);
    ASSERT_EQ(g_a.statuses.size(), 1u);  // the on-answer is still in its 100 ticks
    KRN_ClockStep(100);
    // Write laser on, state (already cleared by the answer before it), info,
    // and the ignore-data-faults answer that every caller gets.
    EXPECT_EQ(g_a.statuses, (std::vector<u16>{0, 0, 0, 0}));
    EXPECT_EQ(g_a.values, (std::vector<u32>{0, 10000, 9999}));
}

// A stroke calibration holds the simulated head's task for 160 ticks; the
// requests typed meanwhile fill its eight-answer queue. The ninth, a second
// calibration two ticks after the eighth, finds no room within its 100
// ticks: a busy head, which the console reports, while every request taken
// is answered. The refused calibration never runs, so it must not leave the
// calibration state busy behind it.
TEST_F(CoreTest, AFullAnswerQueueRefusesTheConsoleRequest) {
    Simulate(3);
    Type("access dev", "*** Command");
    Type("yeh stroke cal initiate", "*** Command Complete");
    console_.Fresh();
    for (int i = 0; i < 8; ++i) {
        Type("yeh test crc state");
        KRN_ClockStep(2);
    }
    Type("yeh stroke cal initiate");
    KRN_ClockStep(300);
    const std::string out = console_.Text();
    EXPECT_EQ(Occurrences(out, "Data CRC = 65535\n"), 8u) << out;
    EXPECT_EQ(Occurrences(out, "Failed: 44541"), 1u) << out;
    // The head still answers, and the refused request left no pending state behind.
    console_.Fresh();
    Type("yeh stroke cal state", "*** Command");
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    EXPECT_FALSE(NamesCode(console_.Text(), 44304)) << console_.Text();
}

// Entering Simulate again starts a fresh simulated head: the calibration
// made before is forgotten, so one is required again (the default "tstk" is
// not 0).
TEST_F(CoreTest, EnteringSimulateForgetsTheSimulatedCalibrations) {
    Simulate(3);
    Run([] { ASSERT_EQ(YEH_StrokeCalInitiate(nullptr, OnStatus), 0); });
    KRN_ClockStep(200);
    Run([] { ASSERT_EQ(YEH_StrokeCalRequired(nullptr, OnFlag), 0); });
    KRN_ClockStep(2);
    Run([] { ASSERT_EQ(YEH_HeadMode(EHI_MODE_SIMULATE, 3), 0); });
    Run([] { ASSERT_EQ(YEH_StrokeCalRequired(nullptr, OnFlag), 0); });
    KRN_ClockStep(2);
    EXPECT_EQ(g_a.values, (std::vector<u32>{0, 1}));
}

// The head manager keeps one stroke balance and one focus learn or adjust at
// a time. A second request while one is pending is refused as the head
// refuses it ("in progress"), and the pending one still hears its end, once;
// once it has, the next is taken.
std::vector<std::pair<std::uintptr_t, u16>> g_ends;
void OnEnd(u16 status, void* context) { g_ends.push_back({reinterpret_cast<std::uintptr_t>(context), status}); }
void OnLensEnd(u16 status, void* context, u16) { OnEnd(status, context); }
void* Tag(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST_F(CoreTest, ASecondStrokeBalanceOrFocusRequestWhileOnePendsIsRefused) {
    Simulate(3);
    g_ends.clear();
    Run([] {
        EXPECT_EQ(HIM_StrokeBalanceStart(Tag(1), OnEnd), 0);
        EXPECT_EQ(HIM_StrokeBalanceStart(Tag(2), OnEnd), EHI_ERR_STROKE_CAL_BUSY);
        EXPECT_EQ(HIM_FocusModeRequest(1, Tag(3), OnLensEnd), 0);
        EXPECT_EQ(HIM_FocusModeRequest(2, Tag(4), OnLensEnd), EHI_ERR_FOCUS_BUSY);
    });
    KRN_ClockStep(400);
    using Ends = std::vector<std::pair<std::uintptr_t, u16>>;
    EXPECT_EQ(g_ends, (Ends{{1, 0}, {3, 0}}));
    Run([] {
        EXPECT_EQ(HIM_StrokeBalanceStart(Tag(5), OnEnd), 0);
        EXPECT_EQ(HIM_FocusModeRequest(2, Tag(6), OnLensEnd), 0);
    });
    KRN_ClockStep(400);
    EXPECT_EQ(g_ends, (Ends{{1, 0}, {3, 0}, {5, 0}, {6, 0}}));
}

TEST_F(CoreTest, StrokeCalRequiredFollowsTstkInVirtualTime) {
    Simulate(3);
    u16 tstk = 10;
    Run([&] {
        ASSERT_EQ(PRM_KeyWrite(EHI_KEY_TSTK, &tstk, 2), 0);
        ASSERT_EQ(YEH_StrokeCalRequired(nullptr, OnFlag), 0);
        ASSERT_EQ(YEH_StrokeCalInitiate(nullptr, OnStatus), 0);
        ASSERT_EQ(YEH_StrokeCalRequired(nullptr, OnFlag), 0);
    });
    KRN_ClockStep(200);
    EXPECT_EQ(g_a.values, (std::vector<u32>{1, 0}));
    KRN_ClockStep(12001);
    Run([] { ASSERT_EQ(YEH_StrokeCalRequired(nullptr, OnFlag), 0); });
    KRN_ClockStep(2);
    EXPECT_EQ(g_a.values.back(), 1u);
    tstk = 0;
    Run([&] {
        ASSERT_EQ(PRM_KeyWrite(EHI_KEY_TSTK, &tstk, 2), 0);
        ASSERT_EQ(YEH_StrokeCalRequired(nullptr, OnFlag), 0);
    });
    KRN_ClockStep(2);
    EXPECT_EQ(g_a.values.back(), 0u);
}

// The simulated head requires a stroke calibration once more than tstk x
// 1200 ticks (tstk minutes) have passed since the last one: with tstk 10 not
// at 12000 ticks, at 12001. Each answer's time is taken as it comes, and the
// calibration's when its answer comes (the head takes the time then).
struct StrokeAnswer {
    UNSIGNED at;
    u8 required;
};
std::vector<StrokeAnswer> g_stroke;
UNSIGNED g_calibrated = 0;

TEST_F(CoreTest, StrokeCalRequiredJustAfterTstkTimes1200Ticks) {
    Simulate(3);
    const u16 tstk = 10;
    g_stroke.clear();
    Run([&] {
        ASSERT_EQ(PRM_KeyWrite(EHI_KEY_TSTK, &tstk, 2), 0);
        ASSERT_EQ(YEH_StrokeCalInitiate(nullptr, [](u16 status, void*) {
                      EXPECT_EQ(status, 0);
                      g_calibrated = NU_Retrieve_Clock();
                  }), 0);
    });
    KRN_ClockStep(200);  // the calibration's own 160 ticks
    ASSERT_NE(g_calibrated, 0u);
    const UNSIGNED period = 10 * 1200;
    KRN_ClockStep(g_calibrated + period - 3 - NU_Retrieve_Clock());
    for (int i = 0; i < 6; ++i) {
        Run([] {
            ASSERT_EQ(YEH_StrokeCalRequired(nullptr, [](u16 status, void*, u8 required) {
                          EXPECT_EQ(status, 0);
                          g_stroke.push_back({NU_Retrieve_Clock(), required});
                      }), 0);
        });
        KRN_ClockStep(1);
    }
    KRN_ClockStep(2);
    bool at_period = false, just_after = false;
    for (const StrokeAnswer& a : g_stroke) {
        const UNSIGNED since = a.at - g_calibrated;
        EXPECT_EQ(a.required, since > period ? 1 : 0) << since << " ticks after the calibration";
        at_period = at_period || since == period;
        just_after = just_after || since == period + 1;
    }
    EXPECT_TRUE(at_period && just_after) << g_stroke.size() << " answers";
}

TEST_F(CoreTest, HeadInfoWithAnUnreadableSerialNumberIsAFailure) {
    Simulate(3);
    Run([] { ASSERT_EQ(YEH_HeadInfo(nullptr, OnInfo), 0); });
    KRN_ClockStep(2);
    ASSERT_EQ(g_a.statuses.size(), 1u);
    EXPECT_EQ(g_a.statuses[0], 0);
    EXPECT_EQ(g_a.values[0], 104u);
    EHIPRM_TablesUnregister();  // 401 no longer readable
    Run([] { ASSERT_EQ(YEH_HeadInfo(nullptr, OnInfo), 0); });
    KRN_ClockStep(2);
    ASSERT_EQ(g_a.statuses.size(), 2u);
    EXPECT_NE(g_a.statuses[1], 0);
    EXPECT_EQ(g_a.values[1], 0u);
}

// ---- Emulated parameters (types 0 and 1) -----------------------------------------------------------

struct Emulated {
    u32 id, size;
    bool write;
    u32 value;
    u16 status;
};

TEST_F(CoreTest, EmulatedParameterRows) {
    Simulate(1);
    const Emulated rows[] = {
        {3, 2, true, 300, 0},   {3, 2, false, 0, 44525},  // written but not readable
        {4, 4, true, 290000, 0}, {4, 2, true, 1, 44525},  // 4-byte kind
        {41, 2, true, 1, 44525}, {41, 2, false, 0, 44525},
        {26, 2, false, 0, 0},   {16, 2, true, 0, 44525},  // no write target
        {29, 2, false, 0, 0},
    };
    for (const Emulated& r : rows) {
        g_a = Answers{};
        Run([&r] {
            const u16 st = r.write ? YEH_ParameterWrite(r.id, r.value, r.size, nullptr, OnStatus)
                                   : YEH_ParameterRead(r.id, nullptr, r.size, nullptr, OnParam);
            if (r.write) {
                EXPECT_EQ(st, r.status) << r.id;
            }
        });
        KRN_ClockStep(2);
        if (!r.write) {
            ASSERT_EQ(g_a.statuses.size(), 1u) << r.id;
            EXPECT_EQ(g_a.statuses[0], r.status) << r.id;
        }
    }
    g_a = Answers{};
    Run([] { YEH_ParameterRead(26, nullptr, 2, nullptr, OnParam); });
    KRN_ClockStep(2);
    EXPECT_EQ(g_a.values, (std::vector<u32>{120}));
}

TEST_F(CoreTest, FocusLearnEnableFollowsFmode) {
    Simulate(1);
    for (u16 fmode : {0, 1, 4, 2}) {
        g_a = Answers{};
        Run([fmode] {
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4705, 0, 0, &fmode, 2), 0);
            YEH_ParameterRead(34, nullptr, 2, nullptr, OnParam);
        });
        KRN_ClockStep(2);
        EXPECT_EQ(g_a.values, (std::vector<u32>{fmode == 0 || fmode == 4 ? 1u : 0u})) << fmode;
    }
}

TEST_F(CoreTest, PlotCountersStopAt65535) {
    Simulate(1);
    const u16 almost = 65534;
    Run([&] { ASSERT_EQ(PRM_KeyElementWriteNoCheck(4901, 0, 0, &almost, 2), 0); });
    for (int i = 0; i < 2; ++i) {
        Run([] { ASSERT_EQ(YEH_LogPlot(nullptr, OnStatus), 0); });
        KRN_ClockStep(2);
    }
    u16 count = 0;
    PRM_KeyRead(4901, 0, 0, &count);
    EXPECT_EQ(count, 65535);
}

// ---- Head manager ------------------------------------------------------------------------------------

void Cb1(u16) {}
void Cb2(u16) {}

TEST_F(CoreTest, CallbackTables) {
    using R = u16 (*)(HIM_StatusCallback, u8);
    for (R reg : {HIM_WriteLaserCallbackRegister, HIM_StrokeBalanceCallbackRegister, HIM_FocusCallbackRegister}) {
        EXPECT_EQ(reg(Cb1, 1), 0);
        EXPECT_EQ(reg(Cb1, 1), 0);  // the same callback takes one slot
        EXPECT_EQ(reg(Cb1, 0), 0);
        EXPECT_EQ(reg(Cb1, 0), HIM_ERR_CALLBACK_UNKNOWN);
        EXPECT_EQ(reg(Cb2, 0), HIM_ERR_CALLBACK_UNKNOWN);
    }
    // Ten distinct callbacks fill the table; the eleventh is refused.
    static std::vector<HIM_HeadStateCallback> many;
    auto add = [](int n) -> u16 {
        static void (*const fns[])(const HIM_HeadInfo*) = {
            [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {},
            [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {},
            [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {},
            [](const HIM_HeadInfo*) {}, [](const HIM_HeadInfo*) {}};
        return HIM_HeadStateCallbackRegister(fns[n], 1);
    };
    for (int i = 0; i < 10; ++i) EXPECT_EQ(add(i), 0) << i;
    EXPECT_EQ(add(10), HIM_ERR_TOO_MANY_CALLBACKS);
}

TEST_F(CoreTest, SimulatedStartComesOnlineWithVersions) {
    VBS_UserLevelSet(VBS_DEBUG);
    Simulate(3);
    KRN_ClockStep(10);
    EXPECT_TRUE(console_.Seen("Datalink: exposure head coming online (simulation mode)\n"));
    EXPECT_TRUE(console_.Seen("CV2 version 1.04 Release is ready for plotting\n"));
    HIM_HeadInfo info{};
    HIM_HeadInfoGet(&info);
    EXPECT_EQ(info.online, 1);
    EXPECT_EQ(info.head_type, 3u);
    EXPECT_EQ(info.safety_loop, 1u);  // a reset into Simulate sets Normal
    char* text = nullptr;
    ASSERT_EQ(PRD_VersionEntryGet(9, 0, 4, &text), 0);
    EXPECT_STREQ(text, "1.04 Release");
}

// The head manager's start-up wiring: the bridge's FTP download start is
// there only while a head that takes downloads is on line, so a file landed
// for a type-1 head starts nothing, while one for a (simulated) type-3 head
// reaches the manager, which refuses it.
class DownloadWiringTest : public CoreTest {
  protected:
    // A file landed in the head's folder with the head of `type` on line.
    std::vector<u16> Land(u32 type, const char* folder) {
        YFSCORE_TreeBuild();
        Simulate(type);
        KRN_ClockStep(10);
        const std::string path = std::string(folder) + "/head.bin";
        Run([&] {
            EXPECT_EQ(YFS_FileCreate(path.c_str(), 0, nullptr, nullptr), 0);
            TARNXTELNET_FtpFileStored(path.c_str());
        });
        KRN_RunUntil([] { return !g_reports.empty(); }, 50);
        return g_reports;
    }
};

TEST_F(DownloadWiringTest, AHeadWithoutDownloadsGetsNoDownloadStart) {
    EXPECT_TRUE(Land(1, "/Download/CV1").empty());
}

TEST_F(DownloadWiringTest, AHeadWithDownloadsHasItsDropsReachTheManager) {
    EXPECT_EQ(Land(3, "/Download/CV2"), std::vector<u16>{46705});  // refused: the head is simulated
}

// Abort codes by priority 19 > 0 > 25 > 3: the code in force reaches the head,
// an online binary head is disabled, and 20 ticks after the last clears it
// returns to Binary.
TEST_F(CoreTest, AbortSequences) {
    Run([] {
        YEH_CommunicationPort(kHeadPort);
        YEH_HeadMode(4, 255);
    });
    // An online binary head, as the bring-up leaves it.
    EHI_Core.mode = EHI_MODE_BINARY;
    EHI_Core.state = EHI_STATE_ONLINE;
    EHI_Core.type = 3;
    HIM_S.mode = 0;
    HIM_S.state = 2;
    struct Step {
        u32 type;
        u16 code;
        u16 in_force;
        u32 state;
    };
    const Step steps[] = {
        {3, 45001, 45001, EHI_STATE_DISABLE}, {19, 45002, 45002, EHI_STATE_DISABLE},
        {0, 45003, 45002, EHI_STATE_DISABLE}, {19, 0, 45003, EHI_STATE_DISABLE},
        {0, 0, 45001, EHI_STATE_DISABLE},     {25, 45004, 45004, EHI_STATE_DISABLE},
        {25, 0, 45001, EHI_STATE_DISABLE},    {3, 0, 0, EHI_STATE_DISABLE},
    };
    for (const Step& s : steps) {
        Run([&s] { HIMCORE_AbortFunction(s.type, s.code); });
        KRN_ClockStep(2);
        EXPECT_EQ(HIM_S.fault, s.in_force) << s.type << "/" << s.code;
        EXPECT_EQ(EHI_Core.abort_code, s.in_force) << s.type << "/" << s.code;
        EXPECT_EQ(EHI_Core.state, s.state) << s.type << "/" << s.code;
    }
    KRN_ClockStep(17);
    EXPECT_EQ(EHI_Core.state, EHI_STATE_DISABLE);
    KRN_ClockStep(5);
    EXPECT_EQ(EHI_Core.mode, EHI_MODE_BINARY);
    EXPECT_EQ(EHI_Core.state, EHI_STATE_ONLINE);
}

// Eleven interface failures (a head that falls off line), `apart` ticks apart.
void InterfaceFailures(UNSIGNED apart) {
    for (int i = 0; i < 11; ++i) {
        HIM_S.reset_in_progress = 0;
        KRN_RunAsTask([] { HIMCORE_HeadStateNotify(0, 3, 3); });
        KRN_ClockStep(apart);
    }
}

TEST_F(CoreTest, EleventhInterfaceFailureWithin12sReports46721) {
    InterfaceFailures(20);  // one second apart
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), HIM_ERR_INTERFACE_FAILURES), 1);
    EXPECT_TRUE(console_.Seen("WARNING! Head interface failure - resetting head\n"));
}

// The automatic resets stop after ten failures less than 12000 ms apart
// (240 ticks of 50 ms): failures 239 ticks apart still count, 240 apart
// each one starts the count again.
struct FailureWindowCase {
    UNSIGNED apart;  // ticks between consecutive failures
    int reports;     // 46721 reports after the eleventh
};
class InterfaceFailureWindow : public CoreTest, public ::testing::WithParamInterface<FailureWindowCase> {};

TEST_P(InterfaceFailureWindow, OnlyFailuresLessThan12sApartStopTheResets) {
    // The board's millisecond clock runs on the virtual ticks.
    PPC_MillisecondSourceSet([]() -> u32 { return static_cast<u32>(NU_Retrieve_Clock() * 50); });
    InterfaceFailures(GetParam().apart);
    PPC_MillisecondSourceSet(nullptr);
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), HIM_ERR_INTERFACE_FAILURES), GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(Head, InterfaceFailureWindow,
                         ::testing::Values(FailureWindowCase{239, 1}, FailureWindowCase{240, 0},
                                           FailureWindowCase{260, 0}),
                         [](const auto& info) { return std::to_string(info.param.apart) + "TicksApart"; });

TEST_F(CoreTest, NoHeadReports46723OnceAfter1200Ticks) {
    KRN_ClockStep(1190);
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), HIM_ERR_NO_SERIAL_HEAD), 0);
    KRN_ClockStep(20);
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), HIM_ERR_NO_SERIAL_HEAD), 1);
    EXPECT_EQ(HIM_S.link_type, 1u);
    KRN_ClockStep(2400);
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), HIM_ERR_NO_SERIAL_HEAD), 1);
}

TEST_F(CoreTest, FiberDetectionPrintsTheAddress) {
    VBS_UserLevelSet(VBS_DEBUG);
    Simulate(3);
    HIM_FiberLinkDetectedSet(1, 0xC0A80105);
    KRN_ClockStep(45);
    EXPECT_TRUE(console_.Seen("Head fiber link detected using IP address 192.168.1.5\n"));
    EXPECT_EQ(HIM_S.link_type, 2u);
    EXPECT_EQ(EHI_Core.mode, EHI_MODE_SIMULATE);  // a simulated head stays simulated
    // The link watch reads the board's fiber-link status: bits 0x30 mean lost.
    EXPECT_FALSE(console_.Seen("Head fiber link lost\n"));
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_FIBER_LINK), 0x10u);
    KRN_ClockStep(45);
    EXPECT_TRUE(console_.Seen("Head fiber link lost\n"));
    EXPECT_EQ(EHI_Core.mode, EHI_MODE_SIMULATE);
}

// ---- Request chains ------------------------------------------------------------------------------------

std::vector<u32> WrittenIds(const std::string& text) {
    std::vector<u32> ids;
    const std::string key = "YEH_ParameterWrite( ): Parameter = ";
    static const char* const names[] = {
        "Stroke Width", "Stroke Offset", "Image DPI", "Media Thickness", "Drum Diameter", "Drum Speed", "Laser Power",
        "Surface Velocity", "Sensitivity", "Sensitivity Adjust", "Surface Reflectivity", "Surface Depth",
        "Overlap Flag", "Orthog Flag", "Invert Flag", "Subscan Duplicate", "Trailing Flag", "Swaths To Learn",
        "Total Swaths", "Swaths To Hold", "SCLK Revolution", "SCLK Start", "SCLK Length", "SCLK Image", "LEC Shadow",
        "TEC Shadow", "Write Laser Timeout", "Stroke Cal Timeout", "Focus Timeout", "Lens Position",
        "Subscan Shift Adjust", "Laser Ready Time", "Balance Ready Time", "Write Laser Enable", "Focus Learn Enable",
        "Bidirectional Flag", "Seam Offset", "Seam Width", "Velocity Power Curve", "Carriage Speed"};
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t start = at + key.size();
        const std::string name = text.substr(start, text.find(',', start) - start);
        for (u32 i = 0; i < 40; ++i)
            if (name == names[i]) ids.push_back(i);
    }
    return ids;
}

TEST_F(CoreTest, PlotParametersWrittenByHeadType) {
    struct Row {
        u32 type;
        std::vector<u32> ids;
    };
    const Row rows[] = {
        {5, {3, 4, 5, 10, 11, 12, 13, 14, 15, 17, 18}},
        {3, {2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 35, 36, 37, 39}},
    };
    for (const Row& r : rows) {
        Simulate(r.type);
        KRN_ClockStep(5);
        VBS_SubsystemLevelSet(YEH_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
        VBS_UserLevelSet(VBS_DEBUG);
        console_.Fresh();
        g_a = Answers{};
        HIM_PlotParameters p{};
        Run([&p] { ASSERT_EQ(HIM_PlotParametersWrite(&p, nullptr, OnStatus), 0); });
        KRN_ClockStep(20);
        EXPECT_EQ(g_a.statuses, (std::vector<u16>{0})) << r.type;
        const std::string text = console_.Fresh();
        EXPECT_EQ(WrittenIds(text), r.ids) << r.type;
        EXPECT_NE(text.find("YEH_ParameterConfig( )"), std::string::npos) << r.type;
        Run([] { HIM_HeadSimulationSet(0); });
        KRN_ClockStep(20);
        HIM_S.reset_in_progress = 0;
        HIM_S.reset_made = 0;
        HIM_S.simulated = 0;
    }
}

void OnEdge(u16 status, void*, const HIM_EdgeRecord* e) {
    g_a.statuses.push_back(status);
    g_a.values.push_back(e->over_media);
}

TEST_F(CoreTest, ShortcutsAndParameterRefusals) {
    Simulate(3);
    KRN_ClockStep(5);
    Run([] {
        EXPECT_EQ(HIM_WriteLaserModeRequest(4, nullptr, nullptr), HIM_ERR_PARAMETER);
        EXPECT_EQ(HIM_FocusModeRequest(11, nullptr, nullptr), HIM_ERR_PARAMETER);
        EXPECT_EQ(HIM_EdgeDetectModeSet(3, nullptr, OnEdge, 0), HIM_ERR_PARAMETER);
        EXPECT_EQ(HIM_EdgeDetectModeSet(2, nullptr, OnEdge, 1), 0);
    });
    KRN_ClockStep(5);
    EXPECT_EQ(g_a.statuses, (std::vector<u16>{0}));
    EXPECT_EQ(g_a.values, (std::vector<u32>{0}));
}

}  // namespace

namespace {

// A real head through the head manager: reset into Binary, bring-up, online;
// a break while online fails the link and the manager resets the head.
TEST_F(CoreTest, BreakWhileOnlineMakesTheManagerResetTheHead) {
    BringOnline();
    if (HasFatalFailure()) return;
    Inject({0xFF, 0x00, 0x00});
    KRN_ClockStep(10);
    EXPECT_TRUE(console_.Seen("WARNING! Head interface failure - resetting head\n"));
    EXPECT_TRUE(NamesCode(console_.Fresh(), 44514)) << console_.Text();
    EXPECT_EQ(EHI_Core.mode, EHI_MODE_BINARY);
    EXPECT_EQ(EHI_Core.state, EHI_STATE_OFFLINE);  // reset again, waiting for the head
    KRN_ClockStep(1300);
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), HIM_ERR_NO_SERIAL_HEAD), 0);
}

}  // namespace

namespace {

// The plot controller's requests on a head on line, each answer or fault
// made by the fake head: the plot parameters reach the head with the
// carriage speed of 10000, a refused parameter write ends the request with
// its error and writes nothing more, and a stroke balance calls back when
// the head ends the calibration (its answer to the request), not when it
// starts.
TEST_F(CoreTest, RequestsAnsweredByAHeadOnLine) {
    BringOnline();
    if (HasFatalFailure()) return;
    head_.default_answer = {0x40, 0x00};  // every other request taken
    auto requests = [this](u8 code) {
        std::vector<fakehead::Bytes> out;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0x00 && f.data[1] == code) out.push_back(f.data);
        return out;
    };
    struct Case {
        const char* what;
        u8 write_refusal;
        std::vector<fakehead::Row> rows;
        std::function<u16()> request;
        std::vector<u16> statuses;
        size_t writes;  // parameter writes (0x78) the request sent
    };
    static HIM_PlotParameters plot{};
    const Case cases[] = {
        {"plot parameters", 0, {}, [] { return HIM_PlotParametersWrite(&plot, nullptr, OnStatus); }, {0}, 25},
        {"plot parameters, first write refused", 105, {},
         [] { return HIM_PlotParametersWrite(&plot, nullptr, OnStatus); }, {EHI_ERR_COMMAND_UNSUPPORTED}, 1},
        {"stroke balance the head fails", 0, {{{0x00, 0x40}, {0x40, 39}}},
         [] { return HIM_StrokeBalanceStart(nullptr, OnStatus); }, {EHI_ERR_STROKE_CAL_BUSY}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        head_.write_refusal = c.write_refusal;
        head_.rows.insert(head_.rows.begin(), c.rows.begin(), c.rows.end());
        const size_t writes = requests(0x78).size();
        g_a = Answers{};
        u16 issued = 1;
        Run([&] { issued = c.request(); });
        EXPECT_EQ(issued, 0);
        KRN_RunUntil([] { return !g_a.statuses.empty(); }, 400);
        KRN_ClockStep(40);
        EXPECT_EQ(g_a.statuses, c.statuses);
        const auto all = requests(0x78);
        EXPECT_EQ(all.size() - writes, c.writes);
        if (c.writes == 25) {
            // Parameter 39, Carriage Speed, 4 bytes: 10000.
            EXPECT_NE(std::find(all.begin() + static_cast<long>(writes), all.end(),
                                fakehead::Bytes{0x00, 0x78, 0x00, 39, 0x00, 0x00, 0x27, 0x10}),
                      all.end());
        }
    }
}

// The data test's count in megabytes is the interrupt count x 511 / 16384:
// 163840 interrupts are 5110 MB, in both the head API's and the head
// manager's display.
TEST_F(CoreTest, DataTestCountShownInMegabytes) {
    BringOnline(9);
    if (HasFatalFailure()) return;
    // State 0 (Active), 163840 interrupts, 2 faults.
    const fakehead::Row answer{{0x00, 145}, {0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x80, 0x00, 0, 2}};
    head_.rows.insert(head_.rows.begin(), {answer, answer});
    Type("access dev", "*** Command");
    console_.Fresh();
    Type("yeh test data state", "*** Command");
    EXPECT_TRUE(console_.Seen("Data Count = 163840 IRQs, 5110 MB\n")) << console_.Text();
    console_.Fresh();
    Type("hotlink status", "*** Command");
    EXPECT_TRUE(console_.Seen("Data Count  = 163840 IRQs, 5110 MB\n")) << console_.Text();
}

// A protocol-1 head's power-down request (unsolicited 98) is a power-off
// fault: the head's plot is stopped and its power switched off, not
// handed to the head-fault callbacks as any other fault.
TEST_F(CoreTest, APowerDownRequestSwitchesTheHeadOff) {
    BringOnline(9);
    if (HasFatalFailure()) return;
    ASSERT_EQ(EHI_Core.protocol, 9u);
    console_.Fresh();
    Inject(head_.Unsolicited({0x00, 98, 0x00, 0x00}));
    KRN_ClockStep(20);
    EXPECT_TRUE(console_.Seen("Fatal head fault occurred: 44547\n")) << console_.Text();
    EXPECT_TRUE(console_.Seen("Power off fault occurred\n")) << console_.Text();
    EXPECT_EQ(HIM_S.power_off_fault, 1);
}

TEST_F(CoreTest, SimulationSwitchResetsOnceAndResetsDoNotOverlap) {
    VBS_UserLevelSet(VBS_DEBUG);
    Simulate(3);
    Run([] { EXPECT_EQ(HIM_HeadSimulationSet(1), 0); });  // already on after a reset: nothing
    KRN_ClockStep(10);
    EXPECT_EQ(Occurrences(console_.Text(), "Initiating a head reset\n"), 1u);
    // A second reset into Binary two ticks into the first's 5-tick pulse is
    // refused and changes nothing: no second reset is begun and the first
    // pulse ends when it would have, not five ticks after the second.
    console_.Fresh();
    Run([] { HIM_Post(HIM_MSG_RESET_BINARY); });
    KRN_ClockStep(2);
    ASSERT_EQ(HIM_S.reset_in_progress, 1);
    Run([] { HIM_Post(HIM_MSG_RESET_BINARY); });
    KRN_ClockStep(1);
    std::string seen = console_.Fresh();
    EXPECT_NE(seen.find("Head reset already in progress\n"), std::string::npos) << seen;
    KRN_ClockStep(3);
    EXPECT_EQ(HIM_S.reset_in_progress, 0);
    KRN_ClockStep(10);
    seen += console_.Fresh();
    EXPECT_EQ(Occurrences(seen, "Initiating a head reset\n"), 1u) << seen;
    EXPECT_EQ(Occurrences(seen, "Finishing a head reset\n"), 1u) << seen;
}

TEST_F(CoreTest, OverrideKeyswitchOnACorvid17xIsNoFault) {
    const u16 type = 1;
    Run([&] { ASSERT_EQ(PRM_KeyWrite(5301, &type, 2), 0); });
    Run([] { HIMCORE_AbortFunction(3, 45244); });
    KRN_ClockStep(2);
    EXPECT_EQ(HIM_S.override_keyswitch, 1);
    EXPECT_EQ(HIM_S.fault, 0);
    Run([] { HIMCORE_AbortFunction(3, 0); });
    KRN_ClockStep(2);
    EXPECT_EQ(HIM_S.override_keyswitch, 0);
}

}  // namespace
