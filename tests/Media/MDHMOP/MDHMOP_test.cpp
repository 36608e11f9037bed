// The media handler's console inside the whole firmware on the virtual clock:
// availability texts, the drum-side trees reaching the engine's codes, the
// status displays' verdicts, hwconfig and the performance report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/UTL/UTL.h"
#include "Core/STG/STGPRIV.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"

namespace {

class MopTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
        Command("access dev");
    }
};

// Each command line reaches the engine with its own code: the engine's debug
// line names the code it received.
TEST_F(MopTest, DrumSideLinesSendTheirEngineCodes) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_SIMULATED, 1);
    Command("hwconfig pfbar enable");
    const struct {
        const char* line;
        int code;
    } rows[] = {
        {"drum vac init", 7612},         {"drum vac on", 7613},          {"drum vac off", 7614},
        {"roller init", 7626},           {"roller on", 7628},            {"roller off", 7627},
        {"backbone init", 7629},         {"backbone horizontalunload", 7630}, {"backbone tiltedload", 7633},
        {"tec init", 7634},              {"tec on", 7636},               {"tec off", 7635},
        {"tec lock", 7637},              {"tec unlock", 7638},           {"tec getclamp", 7643},
        {"tec getclamp servicepark", 7646}, {"tec getclamp park", 7645}, {"tec getclamp saved", 7644},
        {"tec getclamp force", 7647},    {"tec putclamp", 7648},         {"tec putclamp servicepark", 7649},
        {"tec putclamp force", 7650},    {"lec init", 7651},             {"lec offcont", 7653},
        {"lec on", 7654},                {"lec on force", 7655},         {"lec off", 7652},
        {"lec off force", 7652},         {"balancer init", 7656},        {"balancer retractAway", 7657},
        {"balancer extendAway", 7658},   {"balancer retractHome", 7659}, {"balancer extendHome", 7660},
        {"balancer find", 7662},         {"pfbar up", 7688},             {"pfbar down", 7687},
        {"pfbar dn", 7687},              {"pfbar pcups on", 7689},       {"pfbar pcups off", 7690},
        {"pfbar pcups inner ext", 7691}, {"pfbar pcups inner retract", 7692}, {"pfbar pcups outer extend", 7693},
        {"pfbar pcups outer ret", 7694}, {"engine moveto lec", 7602},    {"engine set lecpos", 7682},
        {"platedoor open", 7624},        {"platedoor close", 7625},
    };
    for (const auto& r : rows) {
        const std::string out = Command(r.line);
        EXPECT_HAS(out, "Engine command received " + std::to_string(r.code) + "\n") << r.line;
    }
    // The init steps announce themselves like every other step.
    const struct {
        const char* line;
        const char* step;
    } inits[] = {{"roller init", ") Roller init\n"},     {"lec init", ") LEC init\n"},
                 {"tec init", ") TEC init\n"},           {"backbone init", ") Backbone init\n"},
                 {"drum vac init", ") Drum vacuum init\n"}, {"balancer init", ") Balance weight init\n"},
                 {"platedoor init", ") Plate door init\n"},  {"engine time", "No media on drum full check\n"}};
    for (const auto& i : inits) EXPECT_HAS(Command(i.line), i.step) << i.line;
}

// Every keyword set gives each word its value; short forms their own value.
TEST(KeywordSets, EachWordHasItsValue) {
    const char* const expected[MDHCTPMOP_KEYWORD_SETS] = {
        "on 1 off 0", "enable 1 disable 0", "up 0 down 2 dn 5", "up 0 down 2 dn 5 neutral 10 n 11", "in 6 out 7",
        "lock 0 unlock 1", "rotate 0 unrotate 1", "tilt 0 untilt 1", "open 8 close 9", "home 0 away 1",
        "extend 14 ext 16 retract 15 ret 17", "pick 2 lock 0 eject 23 load 21 unload 22",
        "home 0 pick 2 handoff 3 homehandoff 4 awayhandoff 5 homepark 7 awaypark 8 ssgrab 9 ssdropoff 13 measure 14",
        "ssgrab1 10 ssgrab2 11 sspinch 12 ssdropoff 13", "home 0 grab 18 reg 19 park 6", "home 0 grab 18 rotate 20 eject 23",
        "home 0 push 15 homepush 16 awaypush 17 eject 23", "tilt 24", "fast 0 slow 1", "high 0 low 2 zero 3",
        "high 0 mid 1 low 2", "off 0 preload 1 handoff 2 lecoff 3", "home 0 platepick 25 sspick 26 bin 27",
        "up 0 upfast 1 downbin 3 downpick 4"};
    for (u32 i = 0; i < MDHCTPMOP_KEYWORD_SETS; ++i) {
        const MDHCTPMOP_KeywordSet& set = MDHCTPMOP_KeywordSets[i];
        std::string words, values;
        for (u32 k = 0; k < set.type->keyword_count; ++k) {
            const MOP_Keyword& w = set.type->keywords[k];
            words += (k != 0 ? "|" : "") + std::string(w.keyword);
            values += (k != 0 ? " " : "") + std::string(w.keyword) + " " + std::to_string(w.value);
            const bool boolean = i < 2;
            EXPECT_EQ(std::string(w.description),
                      boolean ? (w.value != 0 ? "boolean TRUE" : "boolean FALSE") : "enum " + std::string(w.keyword));
        }
        EXPECT_EQ(words, set.words);
        EXPECT_EQ(values, expected[i]) << set.words;
    }
}

// One word, one value: every keyword argument of the command block that
// names a shared keyword set takes that set, so no tree gives a word a
// value of its own. Records with two help texts carry both.
TEST(KeywordSets, TheCommandBlockUsesTheSharedSets) {
    u32 count = 0;
    const MOP_CmdRecord* records = MDHCTPMOP_CommandRecordsGet(&count);
    ASSERT_GT(count, 0u);
    u32 keyword_records = 0;
    for (u32 i = 0; i < count; ++i) {
        const MOP_CmdRecord& r = records[i];
        if (r.arg_type == nullptr || r.arg_type->keyword_count == 0) continue;
        for (const MDHCTPMOP_KeywordSet& set : MDHCTPMOP_KeywordSets)
            if (std::string(set.words) == r.token) {
                ++keyword_records;
                EXPECT_EQ(r.arg_type, set.type) << "record " << i << " \"" << r.token << "\"";
            }
    }
    EXPECT_GT(keyword_records, 20u);
    // `mh cycletest enable|disable`: the short text and the description.
    bool found = false;
    for (u32 i = 1; i < count; ++i) {
        if (std::string(records[i - 1].token) != "cycletest") continue;
        found = true;
        const MOP_CmdRecord& r = records[i];
        ASSERT_NE(r.level & MOP_LEVEL_TWO_HELP, 0) << "one help text only";
        EXPECT_STREQ(r.help, "<enable|disable>");
        EXPECT_STREQ(r.help + std::strlen(r.help) + 1, "Enable or disable cycletesting");
    }
    EXPECT_TRUE(found);
}

// The head stage's records: the alias runs the zstage line; a jog carries
// its own distance; the move to the unload position ends at once.
// "fail clear" empties a processor's forced failure; the word is matched with
// its case, so "CLEAR" or "Clear" arm a failure on a step of that name.
TEST_F(MopTest, ForcedFailClearIsMatchedWithItsCase) {
    const struct {
        const char* line;
        const char* said;
        const char* shown;  // what "<processor> fail" shows after it
    } rows[] = {
        {"engine fail CLEAR", "Engine will fail on step 'CLEAR'\n", "Engine will fail on step 'CLEAR'\n"},
        {"engine fail clear", "Engine force fail cleared \n", "Engine will fail on step ''\n"},
        {"engine fail Clear", "Engine will fail on step 'Clear'\n", "Engine will fail on step 'Clear'\n"},
        {"engine fail clear", "Engine force fail cleared \n", "Engine will fail on step ''\n"},
    };
    for (const auto& r : rows) {
        EXPECT_HAS(Command(r.line), r.said) << r.line;
        const std::string line(r.line);
        EXPECT_HAS(Command(line.substr(0, line.find(" fail") + 5)), r.shown) << r.line;
    }
}

TEST_F(MopTest, HeadStageAliasJogAndUnloadMove) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_SIMULATED, 1);
    MDHCTP_Opt.zstage = 1;
    std::string out = Command("headstage home");
    EXPECT_HAS(out, "Engine command received 7620\n");
    EXPECT_EQ(MDHCTPENGINE_HeadStageHomed, 1);
    out = Command("zstage jog -2.5");
    EXPECT_HAS(out, "Engine command received 7621\n");
    EXPECT_HAS(out, "ZStage jog -2.500 mm\n");
    out = Command("zstage move 3 1.25");
    EXPECT_HAS(out, "ZStage move to 3.000 mm at 1.250 mm/s\n");
    Command("zstage idle");
    EXPECT_EQ(MDHCTPENGINE_HeadStageHomed, 0);
    // Ends with the send's status; the engine's own line follows on its own.
    out = Command("engine moveto unload mi 3 m 610.5");
    EXPECT_HAS(out, "*** Command Complete");
    KRN_RunUntil([&] { return console_.Seen("Engine move to unload position"); }, 400);
    out += console_.Fresh();
    EXPECT_HAS(out, "Engine command received 7608\n");
    EXPECT_HAS(out, "Engine move to unload position complete\n");
    EXPECT_HAS(Command("engine moveto unload args"), "Current Engine Arguments\n");
}

// The balancer's arguments and calculation act in the monitor alone: nothing
// reaches the engine and the engine's fault record stays as it was.
TEST_F(MopTest, BalancerArgumentsAndCalculation) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_SIMULATED, 1);
    std::string out = Command("balancer balance args");
    EXPECT_HAS(out, "Current Balance Arguments\n");
    EXPECT_LACKS(out, "Engine command received");
    Run([] { MediaSlotOneName(); });
    MDHCORE_FaultSet(MDH_ENGINE, 0, 0);
    out = Command("balancer calculate ms 1 m 600 s 400 t 300");
    EXPECT_LACKS(out, "Engine command received");
    EXPECT_HAS(out, "Balancer calculated positions ");
    // A plate the arms cannot balance fails with the calculation's own code.
    out = Command("balancer calculate ms 9 m 700 s 1600 t 1000");
    EXPECT_HAS(out, "*** Command Failed: 40640");
    u16 fault = 0;
    MDHCORE_FaultGet(MDH_ENGINE, &fault, nullptr);
    EXPECT_EQ(fault, 0);
}

// The typed values reach the record the engine runs the move with, the
// image type included.
TEST_F(MopTest, UnloadMoveCarriesTheTypedValues) {
    // On the real drum the move takes ticks, long enough to look at its record.
    MDH_Simulation = 0;
    MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_SIMULATED, 0);
    MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    static MDS_MediaArguments seen{};
    static bool caught = false;
    caught = false;
    // Checked at every tick while the engine holds the record.
    const std::string keys = "engine moveto unload i 7 mi 3 t 250 m 610.5 s 400\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    KRN_RunUntil([] {
        const MDS_MediaArguments* a = MDH_Processors[MDH_ENGINE].media_arguments;
        if (a != nullptr && !caught) {
            seen = *a;
            caught = true;
        }
        return caught;
    }, 400);
    ASSERT_TRUE(caught);
    // The record is packed: its fields are read by value.
    const u32 values[5] = {seen.MediaType, seen.MediaIndex, seen.Thickness, seen.MainScanUm, seen.SubScanUm};
    const u32 expected[5] = {7, 3, 250, 610500, 400000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

TEST_F(MopTest, AvailabilityTestsQuoteTheirText) {
    MDHCTP_Opt.zstage = 0;
    MDHCTP_Mh.hardware_config = 0;
    EXPECT_HAS(Typed("zstage init"), "Command not supported. This command is only available with the Z-Stage option.");
    EXPECT_HAS(Typed("headstage init"), "Command not supported. This command is only available with the Z-Stage option.");
    EXPECT_HAS(Typed("pfbar up"), "This command is only available with the PF bar hardware configuration.");
    MDHCTP_Opt.autoloader = 1;
    EXPECT_HAS(Typed("platedoor init"), "This command is not available with the Autoloader option.");
    UNSIGNED word = 0;
    const struct {
        MOP_AvailabilityFn fn;
        const char* text;
    } rows[] = {
        {MDHCTPMOP_DrumVacAvailable, "This command is only available with the Drumvac option."},
        {MDHCTPMOP_OldFloatAvailable, "Only available with MCU and without new float hardware config."},
        {MDHCTPMOP_NewFloatAvailable, "Only available with MCU and with new float hardware config."},
        {MDHCTPMOP_PunchAvailable, "This command is only available with the Punch option."},
    };
    for (const auto& r : rows) {
        r.fn(&word);
        EXPECT_STREQ(reinterpret_cast<const char*>(word), r.text);
    }
    MDHCTP_Opt.mcu = 1;
    MDHCTP_Mh.hardware_config = 0x8;
    EXPECT_EQ(MDHCTPMOP_NewFloatAvailable(&word), 1u);
    EXPECT_EQ(MDHCTPMOP_OldFloatAvailable(&word), 0u);
}

TEST_F(MopTest, VerdictsOfTheRollerAndBackbone) {
    auto set = [](const char* n, u8 v) { IOS_PointWrite(MDHCTP_Point(n), v); };
    set("RLR_OnDrive", 1);
    set("RLR_OffDrive", 0);
    IOS_SimPointForce("RLR_SensorOn", 1);
    IOS_SimPointForce("RLR_SensorOff", 0);
    NU_Sleep(2);
    EXPECT_STREQ(MDHCTPMOP_Verdict({{"RLR_OnDrive", "RLR_SensorOn", 0}, {"RLR_OnDrive", "RLR_SensorOff", 1},
                                    {"RLR_OffDrive", "RLR_SensorOn", 1}, {"RLR_OffDrive", "RLR_SensorOff", 0}}),
                 "True");
    IOS_SimPointForce("RLR_SensorOff", 1);
    NU_Sleep(2);
    EXPECT_STREQ(MDHCTPMOP_Verdict({{"RLR_OnDrive", "RLR_SensorOn", 0}, {"RLR_OnDrive", "RLR_SensorOff", 1}}), "False (!)");
    // Backbone: (U, L, T, H), blocked sensors (HU, TU, HL, TL), four-sensor variant, bypass.
    const struct {
        u8 u, l, t, h, four;
        u8 blocked[4];
        u8 bypassed;
        const char* verdict;
    } rows[] = {
        {0, 1, 1, 0, 1, {0, 0, 0, 1}, 0, "True"},      {0, 1, 1, 0, 1, {0, 0, 1, 0}, 0, "False (!)"},
        {0, 1, 0, 1, 1, {0, 0, 1, 0}, 0, "True"},      {1, 0, 1, 0, 1, {0, 1, 0, 0}, 0, "True"},
        {1, 0, 0, 1, 1, {1, 0, 0, 0}, 0, "True"},      {1, 0, 0, 1, 1, {1, 0, 1, 0}, 0, "False (!)"},
        {0, 0, 0, 0, 1, {1, 1, 1, 1}, 0, "True"},      {0, 1, 0, 1, 0, {0, 0, 1, 0}, 0, "True"},
        {0, 1, 1, 0, 0, {0, 1, 0, 0}, 0, "False (!)"}, {0, 1, 1, 0, 1, {1, 1, 1, 1}, 1, "True"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(MDHCTPMOP_BackboneVerdict(r.u, r.l, r.t, r.h, r.four, r.blocked, r.bypassed), r.verdict)
            << int(r.u) << int(r.l) << int(r.t) << int(r.h);
}

TEST_F(MopTest, DrumVacuumConversions) {
    s32 out[4];
    MDHCTPMOP_DrumVacuumConvert(0, out);
    for (s32 v : out) EXPECT_EQ(v, 0);
    MDHCTPMOP_DrumVacuumConvert(105, out);  // the on threshold 315 less the zero
    EXPECT_EQ(out[0], 16110);
    EXPECT_EQ(out[1], 64678);
    EXPECT_EQ(out[2], 4757);
    EXPECT_EQ(out[3], 2336);
    // A raw value below the sensor's zero shows as the zero and converts to nothing.
    IOS_SimGroupForce("AI_DVP_Vac", 100);
    NU_Sleep(2);
    std::string text = Command("drum vac");
    EXPECT_HAS(text, "Drum Vacuum         AI_DPV_Vac         210");
    EXPECT_HAS(text, "                                     0.000    ");
    EXPECT_HAS(text, "Pump2 drive");
    MDHCTP_Mh.hardware_config = 0x100;
    text = Command("drum vac");
    EXPECT_HAS(text, "Dump Valve drive");
}

TEST_F(MopTest, DisplaysAndDirectCommands) {
    std::string out = Command("engine");
    // The processor table: its heading, the engine's row, then the load table's plates.
    const std::string row = std::string("\n") + MDH_Devices[MDH_ENGINE].short_name;
    EXPECT_HAS(out, "Task     Initialized Sim mode");
    EXPECT_LT(out.find("Task     Initialized"), out.find(row));
    EXPECT_LT(out.find(row), out.find("Load table 1:"));
    EXPECT_HAS(Command("help mhmedia"), "Configured Media Handler medias");
    EXPECT_HAS(Command("help mh"), "General Media Handler commands");
    size_t n = 0;
    for (size_t p = out.find("no media detected"); p != std::string::npos; p = out.find("no media detected", p + 1)) ++n;
    EXPECT_EQ(n, 3u);
    for (const char* title : {"Plate Door Actuator status:", "Drum Roller Actuator status:",
                              "Leading Edge Clamp Actuator status:", "Trailing Edge Clamp System status:",
                              "Backbone Mechanism status:", "Balance Weight System status:"})
        EXPECT_HAS(out, title);
    Command("registration fail handoff");
    EXPECT_EQ(MDHCTPENGINE_RegistrationFailMode, 2u);
    EXPECT_HAS(Command("registration"), "Registration Test Mode: Enabled [Fail on hand off to engine]");
    Command("registration fail lecoff");
    EXPECT_HAS(Command("registration"), "[Fail on LEC off]");
    Command("registration drive1 on");
    EXPECT_EQ(IOS_PointRead(MDHCTP_Point("REG_Drive1")), 1);
    MDHCTP_Opt.zstage = 1;
    out = Command("zstage");
    EXPECT_HAS(out, "Z Stage stepper position: UNKNOWN (Not Initialized)");
    EXPECT_HAS(out, "Unlock drive");
    out = Command("carriage headclean enable");
    EXPECT_HAS(out, " ######## ##   ## ##   ## ##   ## #### ##   ## ####### ## ## \n");
    EXPECT_HAS(out, "stalling of the carriage against the hard home limit.\n");
    EXPECT_EQ(IOS_PointRead(MDHCTP_Point("CAR_HeadCleanEnable")), 1);
    out = Command("carriage headclean disable");
    EXPECT_HAS(out, "initializing it.\n");
    EXPECT_EQ(IOS_PointRead(MDHCTP_Point("CAR_HeadCleanEnable")), 0);
}

TEST_F(MopTest, HwconfigListsAndSetsBits) {
    MDHCTP_Opt.mcu = 0;
    MDHCTP_Opt.o520 = 0;
    MDHCTP_Opt.o521 = 0;
    std::string out = Command("hwconfig");
    EXPECT_HAS(out, "hwconfig betahardware          enable|disable\n");
    EXPECT_LACKS(out, "platefunnel");
    EXPECT_LACKS(out, "Plate Detect Sensor");
    EXPECT_HAS(out, "Current Hardware Configuration\n");
    EXPECT_HAS(out, "Pcup-Funnel Bar                      Disabled\n");
    EXPECT_HAS(Typed("hwconfig platedetectsensor"), "This command is only available with the MCU option.");
    out = Command("hwconfig pfbar enable");
    EXPECT_HAS(out, "Hardware config set to 8192");
    NU_Sleep(2);
    EXPECT_EQ(MDHCTP_Mh.hardware_config, 8192u);
    EXPECT_HAS(Command("hwconfig pfbar"), "Pcup-Funnel Bar                      Enabled\n");
    EXPECT_HAS(Command("hwconfig drumvacdumpvalve disable"),
               "*** The machine must be reset for the hardware config changes to take effect ***");
    // A store that refuses the word leaves the configuration as it was.
    const u32 before = MDHCTP_Mh.hardware_config;
    STGMEDIA_SaveFailuresInject(1);
    out = Command("hwconfig pfbar disable");
    STGMEDIA_SaveFailuresInject(0);
    EXPECT_HAS(out, "Error in setting the hardware config parameter\n");
    EXPECT_HAS(out, "*** Command Failed: 33625");
    EXPECT_EQ(MDHCTP_Mh.hardware_config, before);
    EXPECT_HAS(Command("hwconfig pfbar"), "Pcup-Funnel Bar                      Enabled\n");
}

// Stamps written straight into the log, as the processors write them.
struct Stamp {
    u16 processor;
    const char* code;
    u32 job;
    u32 at_ms;
};

std::vector<Stamp> g_stamps;
// Walks g_stamps as the event log's iterator walks the log (cursor 0: no further entry).
void FakeLog(u16, u32* cursor, const UTL_LogEventDef** event, u32* data0, u32* data1, u32*, u32*, u32* time_ms) {
    if (*cursor >= g_stamps.size()) {
        *cursor = 0;
        return;
    }
    const Stamp& s = g_stamps[(*cursor)++];
    *event = MDHCTP_PerformanceDescriptor(s.processor, s.code);
    *data0 = s.job;
    *data1 = s.processor;
    *time_ms = s.at_ms;
}

class PerfTest : public MopTest {
  protected:
    std::string Report(std::initializer_list<Stamp> stamps) {
        g_stamps.assign(stamps.begin(), stamps.end());
        console_.Fresh();
        Run([] { MDHCTPMOP_PerformanceReport(MOP_CONTEXT_MONITOR, FakeLog); });
        KRN_ClockStep(2);
        return console_.Fresh();
    }
};

// The one writer stores the job id and the processor index.
TEST_F(MopTest, StampsCarryJobAndProcessor) {
    UTL_LogClear();
    ASSERT_EQ(UTL_LogStart(0, MDHCTP_LogLabel), 0);
    MDS_MediaArguments args{};
    args.MediaInstance = 12;
    MDH_Processors[MDH_FETCHER].media_arguments = &args;
    MDHCTP_PerformanceStamp(MDH_FETCHER, "C1");
    MDH_Processors[MDH_FETCHER].media_arguments = nullptr;
    MDHCTP_PerformanceStamp(MDH_FETCHER, "Z9");  // no such code: nothing logged
    u32 cursor = 0, job = 0, stage = 0;
    const UTL_LogEventDef* e = nullptr;
    std::string seen;
    do {
        UTL_LogEntryNext(MDHCTP_LogLabel, &cursor, &e, &job, &stage, nullptr, nullptr, nullptr);
        if (cursor != 0 && e == MDHCTP_PerformanceDescriptor(MDH_FETCHER, "C1"))
            seen += std::string(e->family->name) + " " + e->name + " " + std::to_string(job) + " " + std::to_string(stage);
    } while (cursor != 0);
    EXPECT_EQ(seen, "Fet C1 12 2");
    EXPECT_EQ(MDHCTP_PerformanceDescriptor(MDH_FETCHER, "C1")->bits, 0x20u);
    EXPECT_EQ(MDHCTP_PerformanceDescriptor(MDH_EJECTOR, "F1")->family->bits, 0x400u);
}

// The devices' own stamp routines write what the report pairs: the unload
// table's D1 to E0, the load table's F1 to A0 and the ejector's cycle come
// out of the real log.
TEST_F(MopTest, DeviceStampsReachThePerformanceReport) {
    PPC_MillisecondSourceSet([]() -> u32 { return static_cast<u32>(NU_Retrieve_Clock() * 50); });
    UTL_LogClear();
    ASSERT_EQ(UTL_LogStart(0, MDHCTP_LogLabel), 0);
    MDS_MediaArguments args{};
    args.MediaInstance = 9;
    for (u16 p : {MDH_LOADTABLE, MDH_UNLOADTABLE, MDH_EJECTOR}) MDH_Processors[p].media_arguments = &args;
    Run([] {
        MDHCTPEJECTOR_Stamp("B0");
        MDHCTPUNLOADTB_Stamp("D1");
        MDHCTPLOADTB_Stamp("MediaOff");
        NU_Sleep(20);  // one second
        MDHCTPUNLOADTB_Stamp("E0");
        MDHCTPLOADTB_Stamp("Prepare");
        NU_Sleep(40);
        MDHCTPLOADTB_Stamp("Clamp");
        NU_Sleep(1140);
        MDHCTPEJECTOR_Stamp("B0");
    });
    for (u16 p : {MDH_LOADTABLE, MDH_UNLOADTABLE, MDH_EJECTOR}) MDH_Processors[p].media_arguments = nullptr;
    const std::string out = Command("performance");
    PPC_MillisecondSourceSet(nullptr);
    const auto stage = [&](const char* name) {
        const size_t at = out.find(std::string("\nStage averages: ") + name + "\n");
        const size_t end = out.find("\nStage averages: ", at + 1);
        return at == std::string::npos ? std::string() : out.substr(at, end == std::string::npos ? end : end - at);
    };
    EXPECT_HAS(stage("Load table"), "\tF1 to A0   = 1000\n");
    EXPECT_HAS(stage("Unload table"), "\tD1 to E0   = 1000\n");
    EXPECT_HAS(stage("Ejector"), "\tCycle time = 60000 milliseconds\n");
    EXPECT_HAS(out, "Total machine throughput = 60.000 plates per hour\n");
}

TEST_F(PerfTest, EmptyLogPrintsHeadingsOnly) {
    const std::string out = Report({});
    EXPECT_HAS(out, "Added 0 jobs\n");
    for (const char* s : {"Cassette", "Picker", "Fetcher", "Load table", "Engine", "Unload table", "Ejector"})
        EXPECT_HAS(out, std::string("\nStage averages: ") + s + "\n");
    EXPECT_LACKS(out, "throughput");
}

TEST_F(PerfTest, EngineAndEjectorCycles) {
    std::string out = Report({{4, "E0", 5, 1000}, {4, "E0", 6, 91000}, {4, "E0", 0, 95000}});
    EXPECT_HAS(out, "Adding job 6\n");
    EXPECT_HAS(out, "Added 1 jobs\n");
    EXPECT_LACKS(out, "Adding job 5");
    EXPECT_HAS(out, "\tCycle time = 90000 milliseconds\n");
    EXPECT_HAS(out, "Total engine throughput  = 40.000 groups per hour\n");
    out = Report({{6, "B0", 7, 1000}, {6, "B0", 8, 61000}});
    EXPECT_HAS(out, "\tCycle time = 60000 milliseconds\n");
    EXPECT_HAS(out, "Total machine throughput = 60.000 plates per hour\n");
}

// The load table's F1 to A0 as long as the engine's cycle leaves no divisor.
TEST_F(PerfTest, WrappedDivisorLeavesTheLineOut) {
    const std::string out = Report({{3, "F1", 9, 1000}, {3, "A0", 9, 101000}, {4, "E0", 5, 102000}, {4, "E0", 6, 192000}});
    EXPECT_HAS(out, "\tCycle time = 90000 milliseconds\n");
    EXPECT_HAS(out, "\tF1 to A0   = 100000\n");
    EXPECT_LACKS(out, "Total engine throughput");
}

}  // namespace
