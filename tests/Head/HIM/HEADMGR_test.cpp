// The head manager on the whole firmware with the fake head on line in
// binary mode (the README's steps), driven as a user meets it: the machine's
// inputs, the head's own messages and console lines; checked at the plant
// (the head's power relay), at the head (the requests it gets) and on the
// console.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Head/HEADBOOT.h"
#include "Head/HIM/HIMPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/HEALTHYINPUTS.h"
#include "support/MEDIASLOT.h"
#include "support/TASKRUNS.h"

namespace {

using fakehead::Bytes;

class HeadManagerTest : public FirmwareTest {
  protected:
    void SetUp() override {
        fakehead::Protocol0Head(head_, 3);
        HeadMore();
        // A machine with a chiller: its flow switch is one of the head's inputs.
        FwEarlierStart([] { ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_CHILLER, 1), 0); });
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
        {
            std::lock_guard<std::recursive_mutex> guard(g_head_lock);
            g_head = &head_;
        }
        URTSIM_FarEndHookSet(kHeadPort, HeadSink, nullptr);
        // The head's inputs as a connected, powered head with the chiller
        // flowing gives them; then the head is no longer simulated.
        for (const char* line : {"access dev", "scan EH_&Cable force 1", "scan EH_&PowerCable force 1",
                                 "scan EH_&LogicPower force 1", "scan WL_&Power force 1",
                                 "scan P_&SensorFlowSwitch force 1", "scan P_SensorFlowSwitch force 1",
                                 "scan EH_WriteLaserPower bon", "sim head disable"})
            ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        // The head's power-up: its break, then "initialisation complete".
        head_.LinkReset();
        FromHead({0xFF, 0x00, 0x00});
        FromHead(head_.Unsolicited({0xC0, 0x01, 0x00, 0x00}));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("CV2 version 1.95 Release is ready for plotting\n"); },
                                 20000));
        KRN_ClockStep(20);
    }
    void TearDown() override { HeadDetach(); }
    // What a fixture's head holds beyond the standing answers, before it comes on line.
    virtual void HeadMore() {}
    // Marked bytes from the head onto the line.
    void FromHead(const Bytes& marked) {
        fakehead::Head::Unmark(
            marked, [](const Bytes& b) { if (!b.empty()) URTSIM_Inject(kHeadPort, b.data(), static_cast<u32>(b.size())); },
            [] { URTSIM_LineWordInject(kHeadPort, URTSIM_DATA_BREAK); });
        KRN_ClockStep(2);
    }
    // Rows that answer before the head's standing ones.
    void Rows(std::initializer_list<fakehead::Row> rows) {
        std::lock_guard<std::recursive_mutex> guard(g_head_lock);
        head_.rows.insert(head_.rows.begin(), rows.begin(), rows.end());
    }
    // Channel-0 requests the head has had that begin with `start`.
    size_t Sent(const Bytes& start) {
        size_t n = 0;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= start.size() &&
                std::equal(start.begin(), start.end(), f.data.begin()))
                ++n;
        return n;
    }
    fakehead::Head head_;
};

// The write-laser relay as the head's power switch drives it.
u8 Relay() {
    IOS_PointHandle h{};
    if (IOS_PointFind("EH_WriteLaserPower", &h, 0) != 0) return 99;
    return IOS_PointRead(&h);
}

// The chiller's flow switch is a head input: low flow is a type-3 power
// fault, which stops the head's plot (plot command 5) and switches its power
// off; flow back clears it and switches the power on again.
TEST_F(HeadManagerTest, ChillerFlowFaultSwitchesTheHeadPowerOffAndBackOn) {
    struct Step {
        const char* line;
        u8 relay;
        size_t stops;  // plot command 5 sent so far
    };
    const Step steps[] = {
        {"scan P_SensorFlowSwitch force 0", 0, 1},
        {"scan P_SensorFlowSwitch force 1", 1, 1},
        {"scan P_SensorFlowSwitch force 0", 0, 2},
        {"scan P_SensorFlowSwitch force 1", 1, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        Command(s.line);
        KRN_RunUntil([&] { return Relay() == s.relay && Sent({0x00, 0x7D, 5}) == s.stops; }, 2000);
        KRN_ClockStep(20);
        EXPECT_EQ(Relay(), s.relay);
        EXPECT_EQ(Sent({0x00, 0x7D, 5}), s.stops);
    }
    EXPECT_TRUE(Has(console_.Text(), "*** Unsolicited Message 45242")) << console_.Text();
}

// A fault the head reports reaches the console and the head's fault line; it
// is not counted as dropped while the head manager keeps up.
TEST_F(HeadManagerTest, AHeadFaultIsReportedNotDropped) {
    FromHead(head_.Unsolicited({0xC0, 0x01, 149, 0x00}));  // head error 149: 44949
    KRN_ClockStep(10);
    EXPECT_TRUE(console_.Seen("*** Unsolicited Message 44949")) << console_.Text();
    const std::string out = Command("head");
    EXPECT_HAS(out, "Head faults dropped = 0\n");
}

// The head's safety-loop messages set the state that 'head' shows.
TEST_F(HeadManagerTest, SafetyLoopStateFollowsTheHead) {
    struct Step {
        u8 code;  // 7 open, 8 closed
        const char* printed;
        const char* shown;
    };
    const Step steps[] = {
        {7, "Thermal Head Safety Loop Fault!\n", "Safety loop state   = Fault\n"},
        {8, "Thermal Head Safety Loop OK!\n", "Safety loop state   = Normal\n"},
        {7, "Thermal Head Safety Loop Fault!\n", "Safety loop state   = Fault\n"},
    };
    Command("verbose level service all HIM");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        console_.Fresh();
        FromHead(head_.Unsolicited({0xC0, s.code}));
        KRN_ClockStep(10);
        EXPECT_TRUE(console_.Seen(s.printed)) << console_.Text();
        const std::string out = Command("head");
        EXPECT_HAS(out, s.shown);
    }
}

// 'media' selects the current media in the head; a media the head does not
// have fails the selection, and nothing more is asked of the head.
TEST_F(HeadManagerTest, AMediaTheHeadRefusesIsNotShownAsSelected) {
    Run([] {
        char name[20] = "Plate";
        ASSERT_EQ(PRM_KeyElementWrite(1301, 0, 0, name, sizeof name), 0);
    });
    const size_t reads = Sent({0x00, 0x79});
    Command("verbose level exp all HIM");
    const std::string out = Command("media");
    EXPECT_HAS(out, " \nCurrent media 1 is undefined\n \n");
    EXPECT_EQ(Sent({0x00, 0x79}), reads);
    // The head's answer is logged all the same.
    EXPECT_HAS(console_.Text(), "Head media found for 'Plate//'\n");
}

// 'laser on' waits for the write laser as long as the head's Write Laser
// Timeout (parameter 26) allows: 3 s here, then it ends with 44538.
TEST_F(HeadManagerTest, LaserOnEndsWhenTheWriteLaserTimeoutPasses) {
    Command("access field");
    struct Case {
        bool answered;
        const char* end;
        UNSIGNED at_least, at_most;  // ticks from typing to the result line
    };
    const Case cases[] = {
        {true, "*** Command Complete", 0, 20},
        {false, "*** Command Failed: 44538", 61, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Rows({{{0x00, 0x79, 0x00, 26}, {0x40, 0x00, 0x00, 0x03}},
              {{0x00, 0x29}, c.answered ? Bytes{0x40, 0x00, 1, 0, 0, 0} : Bytes{}}});
        console_.Fresh();
        const UNSIGNED start = NU_Retrieve_Clock();
        KRN_ConsoleInject("laser on\r", 9);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << console_.Text();
        const UNSIGNED took = NU_Retrieve_Clock() - start;
        EXPECT_TRUE(console_.Seen(c.end)) << console_.Text();
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
    }
}

// Console plots on the head on line: the head knows the medium of slot 1
// ("Plate", the first of its media slots) and answers the plot's write
// laser, focus and edge requests with their fields; the plate is loaded for
// real. Each plot fails on purpose right after its start (the forced
// failure 38146), while the carriage still travels to the edge search at
// the default speed, so that its abort winds the plot down through the
// head's steps.
class HeadOnLinePlotTest : public HeadManagerTest {
  protected:
    void HeadMore() override {
        const char name[] = "Plate";
        // Media names are one character a 16-bit word.
        for (size_t i = 0; name[i] != 0; ++i) head_.At(2, 0, 1, 2 * i, 2)[0] = static_cast<uint8_t>(name[i]);
        for (int i = 0; i < 64; ++i)
            head_.rows.insert(head_.rows.begin(), {{{0x00, 0x29}, {0x40, 0x00, 0, 0, 0, 0}},
                                                   {{0x00, 0x2B}, {0x40, 0x00, 0, 0, 0, 0}},
                                                   {{0x00, 0x85}, {0x40, 0x00, 0, 0, 0, 0, 0, 0, 0}}});
    }
    void SetUp() override {
        HeadManagerTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* line : kSlotOnePlateLines) ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        ASSERT_TRUE(Has(Command("plot fail plot: received image parameters"), "*** Command Complete"));
        console_.Fresh();
        KRN_ConsoleInject("load m 700\r", 11);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20000)) << console_.Text();
        ASSERT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    }
    void PlotStart() {
        console_.Fresh();
        KRN_ConsoleInject("plot pattern 12 10 100\r", 23);
    }
    // Runs until the plot command's result line; answers whether it came.
    bool PlotEnded() { return KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 3000); }
};

// A head request that fails while the aborted plot winds down (here the
// head refuses to turn the focus servo off) cannot abort it again: the plot
// still reaches its end and the command fails with the plot's own error.
TEST_F(HeadOnLinePlotTest, AHeadRequestFailingAsTheAbortedPlotWindsDownLetsItEnd) {
    Rows({{{0x00, 0x2B, 0x00}, {0x40, 105}}});  // focus mode 0: servo off
    PlotStart();
    ASSERT_TRUE(PlotEnded()) << console_.Text();
    const std::string out = console_.Text();
    // The head's "unsupported" (105) is 44517.
    EXPECT_HAS(out, "ABORT, status=44517");
    EXPECT_HAS(out, "Plot: Focus shutdown\n");
    EXPECT_HAS(out, "Plot: Completed\n");
    EXPECT_HAS(out, "*** Command Failed: 38146");
}

// A system fault in force when the failed plot reports is what the client
// is told, not the plot's own error: the away-side panel, opened at the
// plant as the plot aborts with 38146 (its carriage still braking from the
// default speed), ends the command with the panel's 35736.
TEST_F(HeadOnLinePlotTest, ASystemFaultInForceReplacesThePlotsError) {
    // The distribution board's inputs for real, as a healthy machine gives them.
    Run([] {
        StatusInputsHealthy();
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL & ~(PRD_SIM_DISTRIBUTION | PRD_SIM_HEAD)), 0);
        NU_Sleep(100);
    });
    EXPECT_HAS(Command("abort faults"), "System fault:           none\n");
    PlotStart();
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Plot: Aborted\n"); }, 3000)) << console_.Text();
    Run([] { IOS_SimPointForce("SAF_PanelAwaySideClosed", 0); });
    ASSERT_TRUE(PlotEnded()) << console_.Text();
    const std::string out = console_.Text();
    EXPECT_HAS(out, "System fault replacing sequence error 38146\n");
    EXPECT_HAS(out, "*** Command Failed: 35736");
    EXPECT_LACKS(out, "*** Command Failed: 38146");
}

// A head whose media slot 1 holds a surface reflectivity of 0 (below the
// value's range): the load stores it as the head gives it, and the plot that
// reads it stops with the value and its key named.
class HeadWithAZeroMediaValueTest : public HeadOnLinePlotTest {
  protected:
    void HeadMore() override {
        HeadOnLinePlotTest::HeadMore();
        std::memset(head_.At(2, 0, 1, 100, 2), 0, 2);  // slot 1's "sr"
    }
};

TEST_F(HeadWithAZeroMediaValueTest, ThePlotsAbortNamesTheValue) {
    // The fake-head tour's end: the head simulated again, the plate on the drum.
    for (const char* line : {"plot fail clear", "sim head enable", "set mh MediaInEngine 4", "set carriage Mspeed 250",
                             "set carriage Accel 5000"})
        ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    PlotStart();
    ASSERT_TRUE(PlotEnded()) << console_.Text();
    const std::string out = console_.Text();
    EXPECT_HAS(out, "ABORT, status=34013 (The parameter range is invalid (name=\"sr\" key=4718)), file=Src\\MPCMEDIA");
    EXPECT_HAS(out, "*** Command Failed: 34013");
}

}  // namespace

namespace {

// The head-interface lines typed while a console plot images on the head on
// line: the plot holds the head, so each line that would change what the
// head does is refused with the plot's own refusal, naming it (the head
// would answer it: the simulated head's refusal of every line cannot hide a
// line that does not ask); the lines that read get the head's answer; and
// the plot completes as it would alone. The head reports one edge where the
// plot's search sweep crosses the plate.
class HeadLinesUnderAPlotTest : public HeadOnLinePlotTest {};

TEST_F(HeadLinesUnderAPlotTest, ActingLinesAreRefusedNamingThePlotAndReadingLinesAnswer) {
    for (const char* line : {"plot fail clear", "set carriage Mspeed 250", "set carriage Accel 5000"})
        ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    Rows({{{0x00, 0x85}, {0x40, 0x00, 0, 0, 0, 0, 0, 0, 0}}, {{0x00, 0x85}, {0x40, 0x00, 1, 0, 1, 0, 0, 0, 0}}});
    const struct {
        const char* line;
        bool acts;
    } lines[] = {
        {"laser on", true},         {"laser off", true},          {"laser current 10", true},
        {"shutter open", true},     {"shutter close hw", true},   {"spot full", true},
        {"spot 100", true},         {"focus off", true},          {"focus cal", true},
        {"focus laser off", true},  {"focus lpos on 0", true},    {"head power", true},
        {"head nvs", true},         {"head reset lvd", true},     {"head edge on", true},
        {"head mask on 3", true},   {"stroke init", true},        {"stroke profile", true},
        {"scorr init", true},       {"scorr save", true},         {"yeh write laser mode off", true},
        {"yeh shutter control internal close", true},             {"yeh focus laser off", true},
        {"yeh focus cal reflect", true},                          {"yeh head command standby", true},
        {"head version", false},    {"yeh focus state", false},
        {"yeh write laser state", false},                         {"yeh head info", false},
    };
    std::string out;
    const auto until = [&](const std::string& text, size_t count) {
        return KRN_RunUntil(
            [&] {
                out += console_.Fresh();
                size_t n = 0;
                for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
                return n >= count;
            },
            3000);
    };
    PlotStart();
    ASSERT_TRUE(until("Plot: Write laser on\n", 1)) << out;
    size_t results = 0;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line);
        ASSERT_FALSE(Has(out, "Plot: Completed\n")) << "the plot ended before the line";
        const size_t from = out.size();
        const std::string typed = std::string(l.line) + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        ASSERT_TRUE(until("*** Command", ++results)) << out.substr(from);
        KRN_ClockStep(1);
        out += console_.Fresh();
        const std::string own = out.substr(from);
        if (l.acts) {
            EXPECT_HAS(own, "*** Command Failed: 38122");
            EXPECT_HAS(own, "[The 'Plot' sequence is currently being processed]");
        } else {
            EXPECT_HAS(own, "*** Command Complete");
        }
    }
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            const size_t at = out.find("Plot: Completed\n");
            return at != std::string::npos && out.find("*** Command", at) != std::string::npos;
        },
        3000))
        << out;
    const size_t done = out.find("Plot: Completed\n");
    EXPECT_EQ(out.compare(out.find("*** Command", done), 20, "*** Command Complete"), 0) << out.substr(done);
    EXPECT_LACKS(out, "Plot: Aborted");
}

}  // namespace

namespace {

// The whole firmware with its simulated head on line, as it starts.
class HeadLinesRunTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
        ASSERT_TRUE(Has(Command("access field"), "*** Command Complete"));
    }
    // The task that takes the head manager's messages (waiting on its queue).
    static NU_TASK* HeadManagerTask() {
        CHAR name[NU_MAX_NAME + 1] = {};
        VOID* start = nullptr;
        UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
        OPTION type = 0, suspend = 0;
        NU_TASK* first = nullptr;
        NU_Queue_Information(&HIM_MainQueue, name, &start, &size, &available, &messages, &type, &message_size,
                             &suspend, &waiting, &first);
        return first;
    }
};

// 90 `head power` and `head reset` pairs typed in one write while the head
// manager gets no time (a busy core): the monitor reads the whole write, the
// resets past the room kept for the head manager's own notices refused with
// 33525; once the head manager runs again every line ends, the head comes
// on line, nothing stays queued or held, and the monitor and the head
// manager answer the next lines.
TEST_F(HeadLinesRunTest, ResetsTypedInOneWriteBehindABusyHeadManagerAllEnd) {
    NU_TASK* manager = HeadManagerTask();
    ASSERT_NE(manager, nullptr);
    HoldTask(manager);
    console_.Fresh();
    TypeInOneWrite("head power\rhead reset", 90);
    std::string out;
    // The monitor goes through the whole write meanwhile: every line has its
    // result but the last reset taken (each reset taken ends the one before
    // it as preempted, 46704), which waits for the head.
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", 179, 2000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    KRN_ClockStep(20);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command "), 179u);
    EXPECT_HAS(out, "The head manager has too many requests waiting, line not taken\n"
                    "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n");
    ReleaseTask(manager);
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            return Occurrences(out, "*** Command ") >= 180 && Occurrences(out, "ready for plotting") > 0 &&
                   MSG_QueueRoomGet(&HIM_MainQueue) == 60 && HIM_MainHeld.count == 0;
        },
        4000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    EXPECT_EQ(Occurrences(out, "*** Command "), 180u) << out;
    EXPECT_HAS(Command("head"), "The exposure head is online (simulation mode)\n");
    const std::string again = Command("head reset");
    EXPECT_HAS(again, "*** Command Complete");
    EXPECT_LACKS(again, "33525");
}

// The head's simulation switched on and off again (`sim all enable`, `sim
// head disable`), 45 pairs typed in one write while the head manager gets no
// time: each switch posts the head's reset, and the monitor waited for room
// behind the head manager. Now the switches past the room kept for the head
// manager's own notices are refused with 33525 and change nothing: every
// line ends meanwhile, and once the head manager runs again the queue
// drains and the monitor answers, the switch as the last line taken left it.
TEST_F(HeadLinesRunTest, SimulationSwitchesTypedInOneWriteBehindABusyHeadManagerAllEnd) {
    ASSERT_TRUE(Has(Command("access expert"), "*** Command Complete"));
    NU_TASK* manager = HeadManagerTask();
    ASSERT_NE(manager, nullptr);
    HoldTask(manager);
    console_.Fresh();
    constexpr size_t kLines = 90;  // each posts a reset; the queue takes 60
    TypeInOneWrite("sim all enable\rsim head disable", kLines / 2);
    std::string out;
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 2000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    EXPECT_HAS(out, "The head manager has too many requests waiting, line not taken\n"
                    "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n");
    const size_t refused = Occurrences(out, "*** Command Failed: 33525");
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), kLines - refused) << out;
    // The first `sim all enable` finds the head simulated and posts nothing;
    // the next line's reset goes straight to the head manager waiting on its
    // queue, and the queue takes resets while 30 entries are free: the last
    // one taken, a `sim head disable`, leaves 29, and the `sim all enable`
    // after it would post again.
    EXPECT_EQ(MSG_QueueRoomGet(&HIM_MainQueue), 29u) << "the lines leave the kept room free";
    EXPECT_EQ(refused, kLines - 33) << out;
    ReleaseTask(manager);
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            return MSG_QueueRoomGet(&HIM_MainQueue) == 60 && HIM_MainHeld.count == 0;
        },
        4000))
        << out;
    // A refused line changed nothing: the switch stands as the last line
    // taken left it.
    const bool on = out.rfind("Head simulation disabled successfully") <
                    out.rfind("Head simulation enabled successfully");
    EXPECT_HAS(Command("sim head"), on ? "Head:          simulated\n" : "Head:          normal\n");
}

}  // namespace

namespace {

// Runs of head lines of alternating kinds typed in one write: resets,
// recoveries, the head's power reading and the simulation switch, while the
// head manager gets no time (a busy core) and while it runs beside the
// monitor. Behind a busy manager the resets it meets while the one before is
// still in progress, and the state notices of modes the head has left since,
// wait in its queue behind one another; beside a running one, the end of a
// waiting reset line meets the next line's reset. Every line ends once
// (its result, or the maintenance queue's refusal), and the head is where
// the last line taken put it: on line in simulation mode while the switch
// stands on, in binary mode (no head on the link) once it stands off;
// nothing is reported as a fault, the queue drains and the monitor and the
// head manager answer the next lines.
TEST_F(HeadLinesRunTest, HeadLinesOfAlternatingKindsTypedInOneWriteAllEndWhereTheLastPutTheHead) {
    ASSERT_TRUE(Has(Command("access expert"), "*** Command Complete"));
    const std::vector<std::vector<const char*>> orders = {
        {"head reset", "head recover"},
        {"head power", "head recover", "head power", "head reset"},
        {"head recover", "sim head disable", "head reset", "sim head enable"},
        {"sim head disable", "head reset", "sim head enable", "head recover"},
        {"head power", "sim head disable", "head power", "sim head enable"},
        {"sim head enable", "head reset", "sim head disable"},
    };
    // A line the head's maintenance queue has no room for ends with its
    // error line alone.
    const auto ended = [](const std::string& text) {
        return Occurrences(text, "*** Command ") + Occurrences(text, "Error: Too many commands in progress\n");
    };
    constexpr size_t kLines = 96;
    for (const bool busy : {true, false}) {
        for (const auto& order : orders) {
            std::string name = busy ? "busy: " : "running: ";
            for (const char* l : order) name += std::string(l) + "; ";
            SCOPED_TRACE(name);
            NU_TASK* manager = HeadManagerTask();
            ASSERT_NE(manager, nullptr);
            if (busy) Run([manager] { ASSERT_EQ(NU_Suspend_Task(manager), NU_SUCCESS); });
            console_.Fresh();
            std::string keys;
            for (size_t i = 0; i < kLines; ++i) keys += std::string(order[i % order.size()]) + "\r";
            KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
            std::string out;
            if (busy) {
                // All but the last reset line taken end meanwhile.
                KRN_RunUntil([&] { out += console_.Fresh(); return ended(out) >= kLines - 1; }, 2000);
                Run([manager] { ASSERT_EQ(NU_Resume_Task(manager), NU_SUCCESS); });
            }
            ASSERT_TRUE(KRN_RunUntil(
                [&] {
                    out += console_.Fresh();
                    return ended(out) >= kLines && MSG_QueueRoomGet(&HIM_MainQueue) == 60 &&
                           HIM_MainHeld.count == 0;
                },
                4000))
                << ended(out) << " results\n"
                << out;
            KRN_ClockStep(100);
            out += console_.Fresh();
            EXPECT_EQ(ended(out), kLines) << out;
            // A notice of a mode the head has left since asks no head for its
            // record: no "The exposure head is offline" (44500) is reported.
            EXPECT_LACKS(out, "*** Unsolicited Message 44500");
            const size_t off = out.rfind("Head simulation disabled successfully");
            const bool on = off == std::string::npos || off < out.rfind("Head simulation enabled successfully");
            const std::string head = Command("head");
            if (on) EXPECT_HAS(head, "The exposure head is online (simulation mode)\n");
            else EXPECT_HAS(head, "Head mode           = Binary\n");
            ASSERT_TRUE(Has(Command("sim head enable"), "*** Command Complete"));
            const std::string again = Command("head reset");
            EXPECT_HAS(again, "*** Command Complete");
            EXPECT_HAS(Command("head"), "The exposure head is online (simulation mode)\n");
        }
    }
}

}  // namespace

namespace {

// With the head's simulation off and no head on the link, a reset or
// recover line waits for a head that never answers. It fails as the head
// not detected on the serial link (46723) once the head has had its 60 s
// (1200 ticks) to come on line, not before; the head manager then takes the
// simulation switch and the next reset as before, and the line's time-out
// ends nothing more.
TEST_F(HeadLinesRunTest, AResetLineWithNoHeadOnTheLinkFailsOnceTheHeadHadItsTime) {
    ASSERT_TRUE(Has(Command("access expert"), "*** Command Complete"));
    for (const char* line : {"head reset", "head recover"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(Has(Command("sim head disable"), "*** Command Complete"));
        KRN_ClockStep(20);
        console_.Fresh();
        const std::string keys = std::string(line) + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        std::string out;
        KRN_ClockStep(1180);
        out += console_.Fresh();
        EXPECT_LACKS(out, "*** Command");
        ASSERT_TRUE(KRN_RunUntil([&] { out += console_.Fresh(); return Has(out, "*** Command"); }, 40)) << out;
        KRN_ClockStep(1300);
        out += console_.Fresh();
        EXPECT_HAS(out, "*** Command Failed: 46723\n   [No head detected on serial link - check cable]\n");
        EXPECT_EQ(Occurrences(out, "*** Command "), 1u) << out;
        ASSERT_TRUE(Has(Command("sim head enable"), "*** Command Complete"));
        EXPECT_HAS(Command(line), "*** Command Complete");
        EXPECT_HAS(Command("head"), "The exposure head is online (simulation mode)\n");
    }
}

}  // namespace

namespace {

// A `head reset` the head on the link does not answer fails after its
// 1200 ticks; the head then comes on line late, under that reset, while the
// head manager is off the processor and the next `head reset` is typed: that
// line waits for its own reset and ends once the head comes on line again.
TEST_F(HeadManagerTest, AHeadComingOnLineAfterAResetLinesTimeOutEndsNotTheNextLine) {
    console_.Fresh();
    KRN_ConsoleInject("head reset\r", 11);
    std::string out;
    ASSERT_TRUE(KRN_RunUntil([&] { out += console_.Fresh(); return Has(out, "*** Command"); }, 1300)) << out;
    EXPECT_HAS(out, "*** Command Failed: 46723\n");
    NU_TASK* manager = ReceiverOf(&HIM_MainQueue);
    ASSERT_NE(manager, nullptr);
    HoldTask(manager);
    const auto power_up = [&] {
        head_.LinkReset();
        FromHead({0xFF, 0x00, 0x00});
        FromHead(head_.Unsolicited({0xC0, 0x01, 0x00, 0x00}));
    };
    power_up();
    ASSERT_TRUE(KRN_RunUntil([] { return EHI_Core.state == EHI_STATE_ONLINE; }, 2000));
    console_.Fresh();
    KRN_ConsoleInject("head reset\r", 11);
    // The line is taken: it waits, its reset queued behind the head's notices.
    ASSERT_TRUE(KRN_RunUntil([] { return HIM_S.pending_context != -2; }, 400));
    ReleaseTask(manager);
    KRN_ClockStep(200);
    out = console_.Fresh();
    EXPECT_LACKS(out, "*** Command");
    power_up();
    EXPECT_TRUE(KRN_RunUntil([&] { out += console_.Fresh(); return Has(out, "*** Command"); }, 2000)) << out;
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_EQ(Occurrences(out, "*** Command "), 1u) << out;
}

}  // namespace
