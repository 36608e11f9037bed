// Console scripts against the fake head's text console on the head link:
// property reads and writes, the focus scripts, a failing command and a head
// that stays silent.
#include <cstring>
#include <string>
#include <utility>

#include "Head/EHI/EHICORE.h"
#include "Head/HEADBOOT.h"
#include "HEADRESULT.h"
#include "support/FAKEHEADCON.h"

namespace {

using head_result::Result;
using head_result::g_r;
using head_result::OnProperty;
using head_result::OnWritten;
using head_result::OnStatus;
using head_result::OnWord;

// The operations here are started inside Run and finish later, when a callback fills the shared
// g_r, so a test calls Await before it reads the result. Before a second operation g_r must be
// reset; a done flag left from the first would end the wait at once and the old result would be
// checked.
class ConsoleTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        g_console = &console_head_;
        URTSIM_FarEndHookSet(kHeadPort, ConsoleSink, nullptr);
        head_.protocol1 = true;
        head_.default_answer = {0, 0, 0, 0};
        EHI_Core.type = 3;
        EHI_Core.protocol = 1;
        LinkOpen(1);
        g_r = Result{};
    }
    void TearDown() override {
        // The global g_console points at a member of this fixture, so the console is detached
        // before the base teardown and before the fixture itself is destroyed.
        ConsoleDetach();
        HeadTest::TearDown();
    }
    // Runs the operation and waits (virtual time) for its completion.
    void Await(u32 ticks = 2000) { ASSERT_TRUE(KRN_RunUntil([] { return g_r.done; }, ticks)); }
    fakehead::Console console_head_;
    // A read fills this buffer after the starting call has returned, so it belongs to the fixture
    // and not to the lambda that starts the read. Tests of the size limit pass a smaller size than
    // the 16 bytes it really has.
    char buffer_[16] = {};
};

TEST_F(ConsoleTest, PropertyReadsTheHeadsSetting) {
    // ASSERT_EQ inside the lambda leaves just the lambda. If the start is refused, the test goes
    // on and the failure shows a second time as a wait that runs out in Await.
    Run([this] { ASSERT_EQ(YEH_PropertyRead(14, 0, nullptr, buffer_, sizeof buffer_, nullptr, OnProperty), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    EXPECT_EQ(g_r.text, "300");
    ASSERT_GE(console_head_.lines.size(), 2u);
    // The script first sends 'eng' and then the set command. A read is the set command with
    // nothing in the place of the value, which is why the second line ends in a space.
    EXPECT_EQ(console_head_.lines[0], "eng");
    EXPECT_EQ(console_head_.lines[1], "set h1c lrt ");
    // The handlers are back as they were.
    EXPECT_EQ(EHI_Core.redirect_handler, nullptr);
}

TEST_F(ConsoleTest, PropertyWriteThenReadPerSlot) {
    Run([] { ASSERT_EQ(YEH_PropertyWrite(1002, 3, nullptr, "11.5", 4, nullptr, OnWritten), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    // The slot goes into the command before the property's console word, and the text is sent as
    // given, without being reformatted: "11.5" does not become "11.500".
    EXPECT_EQ(console_head_.lines.back(), "set med 3 laserpower 11.5");
    EXPECT_EQ(g_r.text, "11.5");
    EXPECT_EQ(g_r.where, std::make_pair(1002u, 3u));
    g_r = Result{};
    Run([this] { ASSERT_EQ(YEH_PropertyRead(1002, 3, nullptr, buffer_, sizeof buffer_, nullptr, OnProperty), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    EXPECT_EQ(g_r.text, "11.5");
    EXPECT_EQ(g_r.length, 4u);
    EXPECT_EQ(g_r.where, std::make_pair(1002u, 3u));
}

TEST_F(ConsoleTest, RefusedValuesNeverReachTheConsole) {
    u16 st = 0;
    // The length 13 covers the whole text, carriage return included. Sent as it is, the return
    // would end the set command and the head would read 'foc laser 1' as a command of its own.
    Run([&st] { st = YEH_PropertyWrite(1002, 3, nullptr, "1\rfoc laser 1", 13, nullptr, OnWritten); });
    EXPECT_EQ(st, EHI_ERR_PARAMETER);
    Run([&st] { st = YEH_PropertyWrite(77, 3, nullptr, "1", 1, nullptr, OnWritten); });
    EXPECT_EQ(st, EHI_ERR_PARAMETER);
    // Some ticks must pass before the console is checked, since a line wrongly sent would need
    // time to cross the link and would be missed by an immediate check.
    KRN_ClockStep(20);
    EXPECT_TRUE(console_head_.lines.empty());
}

TEST_F(ConsoleTest, FailingCommandAndSilence) {
    // The failure hits the next command, which is the opening 'eng' and not the set command, as
    // the error text below shows. A failure in that first step becomes the status of the whole
    // write.
    console_head_.fail_next = true;
    Run([] { ASSERT_EQ(YEH_PropertyWrite(14, 0, nullptr, "250", 3, nullptr, OnWritten), 0); });
    Await();
    EXPECT_EQ(g_r.status, EHI_ERR_REDIRECT_FAILED);
    EXPECT_TRUE(console_.Seen("Error: Bad argument 'eng'\n"));

    // A head that prints nothing: the first step gives up after its 30 s.
    console_head_.silent = true;
    g_r = Result{};
    Run([] { ASSERT_EQ(YEH_FocusLaserMode(0, nullptr, OnStatus), 0); });
    const UNSIGNED start = NU_Retrieve_Clock();
    Await(3000);
    EXPECT_EQ(g_r.status, EHI_ERR_RESPONSE_TIMEOUT);
    EXPECT_GE(NU_Retrieve_Clock() - start, 100u);  // the 5 s of 'eng'
    // The redirect handler must be given back on a timeout as well as on success, or later console
    // output would still go to the abandoned script.
    EXPECT_EQ(EHI_Core.redirect_handler, nullptr);
}

TEST_F(ConsoleTest, ReflectivityCalibrationAndBufferBound) {
    Run([] { ASSERT_EQ(YEH_FocusCalReflect(nullptr, OnWord), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    // The reading is delivered in thousandths, so a reply of 0.342 gives 342.
    EXPECT_EQ(g_r.word, 342u);
    g_r = Result{};
    // Thirteen digits would fit the 16-byte array but not the size of 8 passed below. The bound is
    // the size given by the caller.
    console_head_.values["dpi"] = "1234567890123";
    Run([this] { ASSERT_EQ(YEH_PropertyRead(16, 0, nullptr, buffer_, 8, nullptr, OnProperty), 0); });
    Await();
    EXPECT_EQ(g_r.status, EHI_ERR_BUFFER_OVERRUN);
}

}  // namespace

namespace {

// Walks all frames received so far and keeps the last non-empty one on channel 0; the result is
// empty if there was none. It is a copy, so it can be compared with a later call to show that
// nothing more was sent.
fakehead::Bytes LastRequest() {
    fakehead::Bytes out;
    for (const auto& f : g_head->Frames())
        if (f.channel == 0 && !f.data.empty()) out = f.data;
    return out;
}

// The serial number comes from the head information on any head type; a type-4
// head answers its properties through requests instead of its console.
TEST_F(ConsoleTest, SerialNumberAndTheRequestPropertiesOfAType4Head) {
    using fakehead::Bytes;
    // The serial text starts at offset 14, after the four leading status bytes and five 16-bit
    // fields, and ends at the first zero.
    const Bytes info = {0, 0, 0, 0, 0, 3, 0, 3, 0, 2, 0, 10, 0, 0, 'S', 'N', '4', '2', 0, 0, 0};
    head_.rows.push_back({{0, 18}, info});
    Run([this] { ASSERT_EQ(YEH_PropertyRead(6, 0, nullptr, buffer_, sizeof buffer_, nullptr, OnProperty), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    EXPECT_EQ(g_r.text, "SN42");
    EXPECT_TRUE(console_head_.lines.empty());
    g_r = Result{};
    head_.rows.push_back({{0, 18}, info});
    // "SN42" needs five bytes with its terminator, so a size of 4 is one too small.
    Run([this] { ASSERT_EQ(YEH_PropertyRead(6, 0, nullptr, buffer_, 4, nullptr, OnProperty), 0); });
    Await();
    EXPECT_EQ(g_r.status, EHI_ERR_BUFFER_OVERRUN);

    EHI_Core.type = 4;
    struct Read {
        u32 property;
        Bytes request;  // id and payload
        Bytes value;
        const char* text;
    };
    // The last two payload bytes of a request equal the width of the value in the answer. Values
    // come most significant byte first: 0x01F4 is 500 and reads as "0.500", 0x3039 is 12345 and
    // reads as "12.345", while 14 and 1005 are plain integers.
    const Read reads[] = {
        {14, {0, 129, 0xFF, 0xFF, 0, 31, 0, 2}, {0, 120}, "120"},
        {1007, {0, 129, 0xFF, 0xFF, 0, 10, 0, 2}, {0x01, 0xF4}, "0.500"},
        {1002, {0, 132, 0xFF, 0xFF, 0, 0, 0, 4}, {0, 0, 0x30, 0x39}, "12.345"},
        {1005, {0, 132, 0xFF, 0xFF, 0, 7, 0, 2}, {0, 25}, "25"},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.property);
        g_r = Result{};
        Bytes answer = {0, 0, 0, 0};
        answer.insert(answer.end(), r.value.begin(), r.value.end());
        head_.rows.push_back({{r.request[0], r.request[1]}, answer});
        Run([this, &r] {
            ASSERT_EQ(YEH_PropertyRead(r.property, 2, nullptr, buffer_, sizeof buffer_, nullptr, OnProperty), 0);
        });
        Await();
        EXPECT_EQ(g_r.status, 0);
        EXPECT_EQ(g_r.text, r.text);
        const Bytes sent = LastRequest();
        ASSERT_EQ(sent.size(), r.request.size());
        // Bytes 2 and 3 vary and are skipped, which is why the table holds 0xFF there. The id is
        // checked through the answer: the row is keyed by it, and the default answer carries no
        // value.
        EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()), Bytes(r.request.begin() + 4, r.request.end()));
    }
    g_r = Result{};
    Run([] { ASSERT_EQ(YEH_PropertyWrite(1002, 2, nullptr, "12.5", 4, nullptr, OnWritten), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    const Bytes sent = LastRequest();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 2), (Bytes{0, 131}));
    // "12.5" is sent in thousandths: 12500 is 0x30D4, in the last four bytes.
    EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()), (Bytes{0, 0, 0, 0, 0x30, 0xD4}));
    // Head parameters are not written as properties; unknown properties and
    // other head types are refused before anything is sent.
    const fakehead::Bytes last = LastRequest();
    u16 st = 0;
    Run([&st] { st = YEH_PropertyWrite(14, 0, nullptr, "100", 3, nullptr, OnWritten); });
    EXPECT_EQ(st, EHI_ERR_NOT_SUPPORTED);
    Run([&st] { st = YEH_PropertyWrite(1002, 0, nullptr, "1\r", 2, nullptr, OnWritten); });
    EXPECT_EQ(st, EHI_ERR_PARAMETER);
    Run([&st, this] { st = YEH_PropertyRead(1024, 0, nullptr, buffer_, sizeof buffer_, nullptr, OnProperty); });
    EXPECT_EQ(st, EHI_ERR_PARAMETER);
    EHI_Core.type = 5;
    Run([&st, this] { st = YEH_PropertyRead(14, 0, nullptr, buffer_, sizeof buffer_, nullptr, OnProperty); });
    EXPECT_EQ(st, EHI_ERR_NOT_SUPPORTED);
    KRN_ClockStep(5);
    EXPECT_EQ(LastRequest(), last);
}

// A type-4 head selects the named media (113) before the property request,
// and that media becomes the current one at the given slot.
TEST_F(ConsoleTest, AType4PropertyWithAMediaSelectsItFirst) {
    using fakehead::Bytes;
    EHI_Core.type = 4;
    head_.rows.push_back({{0, 113}, {0, 0, 0, 0}});
    head_.rows.push_back({{0, 132}, {0, 0, 0, 0, 0, 0, 0x30, 0x39}});
    Run([this] {
        ASSERT_EQ(YEH_PropertyRead(1002, 2, "Film/Blue/", buffer_, sizeof buffer_, nullptr, OnProperty), 0);
    });
    Await();
    EXPECT_EQ(g_r.status, 0);
    EXPECT_EQ(g_r.text, "12.345");
    std::vector<Bytes> sent;
    for (const auto& f : g_head->Frames())
        if (f.channel == 0 && f.data.size() >= 2) sent.push_back(f.data);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 2), (Bytes{0, 113}));
    // The full media path goes out with its terminating zero, although the current media kept
    // below has just the first part, "Film", as its name.
    EXPECT_EQ(std::string(sent[0].begin() + 4, sent[0].end()), std::string("Film/Blue/") + '\0');
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 2), (Bytes{0, 132}));
    EHI_CurrentMedia current{};
    EHI_CurrentMediaGet(&current);
    EXPECT_EQ(current.slot, 2);
    EXPECT_STREQ(current.name, "Film");
    EXPECT_FALSE(console_.Seen("Using currently selected media"));
    // Without one the current media is used, and said so.
    g_r = Result{};
    head_.rows.push_back({{0, 131}, {0, 0, 0, 0}});
    Run([] { ASSERT_EQ(YEH_PropertyWrite(1002, 2, nullptr, "1.5", 3, nullptr, OnWritten), 0); });
    Await();
    EXPECT_EQ(g_r.status, 0);
    EXPECT_TRUE(console_.Seen("Using currently selected media\n"));
}

}  // namespace
