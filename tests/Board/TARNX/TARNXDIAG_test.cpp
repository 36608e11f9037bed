// The board's diagnostic console: routing of output and input between the
// port (the host console) and a redirection, the injected input ring and its
// receive-callback countdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board/TARNX/TARNX.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"

namespace {

// A redirection that records what it is given; `fail_after` characters are
// accepted before every further one is refused.
struct Session {
    std::string text;
    // The default is the largest u32, so in practice nothing is refused until a test lowers it.
    // Only SessionChar looks at this limit.
    u32 fail_after = ~0u;
    // What SessionString returns. The text is recorded even when this is a failure code.
    u16 string_status = 0;
};
// Global because the redirection callbacks are plain functions without a context argument. SetUp
// resets it, so nothing carries over between tests.
Session g_session;

u16 SessionChar(char c) {
    // The length of the recorded text serves as the count of accepted characters, so text that
    // came through SessionString uses up the limit too. The 9 is distinct from the other statuses
    // the tests expect, which shows where a result came from.
    if (g_session.text.size() >= g_session.fail_after) return 9;
    g_session.text.push_back(c);
    return 0;
}
u16 SessionString(const char* text) {
    g_session.text += text;
    return g_session.string_status;
}

struct CallbackLog {
    u32 calls = 0;
    void* buffer = nullptr;
    void* context = nullptr;
};
CallbackLog g_callbacks;
void Callback(void* buffer, void* context) {
    ++g_callbacks.calls;
    g_callbacks.buffer = buffer;
    g_callbacks.context = context;
}

std::vector<u8> Bytes(u32 count, u32 first = 0) {
    std::vector<u8> bytes(count);
    // Since 7 is odd, 256 consecutive bytes are all different before the pattern repeats, so a
    // lost or swapped neighbour shows. Zero bytes occur in it as well, which is why comparisons
    // use std::string lengths and not C strings.
    for (u32 i = 0; i < count; ++i) bytes[i] = static_cast<u8>((first + i) * 7 + 1);
    return bytes;
}

// Reads until the first non-zero status, so it takes everything that the present routing offers as
// input: the ring, the port or both. Tests also use it to empty the ring between steps.
std::string Drain() {
    std::string out;
    char c;
    while (TARNXDIAG_ConsoleGetChar(&c) == 0) out.push_back(c);
    return out;
}

class DiagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the kernel is started, with the debug channel as its whole initialisation; no
        // firmware task competes for console input or adds output.
        KRN_Boot(0, nullptr, [](void*) { NU_DBG_Start(); }, KRN_CLOCK_VIRTUAL);
        g_session = Session{};
        g_callbacks = CallbackLog{};
    }
    void RedirectWithoutMirror() {
        // The mirror goes off before the redirection starts, so there is no moment at which both
        // are active and the port takes part.
        TARNXDIAG_MirrorSet(0);
        ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(1, SessionChar, SessionString));
    }
    ConsoleCapture console;
};

TEST_F(DiagTest, StartsOnTheConsolePortWithMirrorOn) {
    EXPECT_EQ(TARNXDIAG_PORT_XILINX, TARNXDIAG_DiagPortGet());
    EXPECT_EQ(115200u, TARNXDIAG_DiagBaudGet());
    EXPECT_EQ(1, TARNXDIAG_MirrorGet());
    TARNXDIAG_DiagPortSet(TARNXDIAG_PORT_HCS12, 38400);
    EXPECT_EQ(TARNXDIAG_PORT_HCS12, TARNXDIAG_DiagPortGet());
    EXPECT_EQ(38400u, TARNXDIAG_DiagBaudGet());
}

TEST_F(DiagTest, FeedingAFullRingTakes2048AndReportsTheRest) {
    RedirectWithoutMirror();
    const std::vector<u8> bytes = Bytes(3000);
    u32 accepted = 0;
    // Of 3000 bytes 2048 fit, and the remaining 952 are left to the caller. A partial feed has its
    // own status, so the caller must look at the accepted count to know where to resume.
    EXPECT_EQ(TARNXDIAG_FEED_PARTIAL, TARNXDIAG_ConsoleInputFeed(bytes.data(), 3000, &accepted));
    EXPECT_EQ(2048u, accepted);
    u32 count = 0;
    EXPECT_EQ(0, TARNXDIAG_ConsoleRxCount(&count));
    EXPECT_EQ(2048u, count);
    // A completely full ring gives the same partial status with a count of 0, and the count is
    // written, replacing the 2048 from before.
    EXPECT_EQ(TARNXDIAG_FEED_PARTIAL, TARNXDIAG_ConsoleInputFeed(bytes.data(), 1, &accepted));
    EXPECT_EQ(0u, accepted);
    const std::string out = Drain();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2048), out);
    char c;
    EXPECT_EQ(TARNXDIAG_ERR_NOTHING_WAITING, TARNXDIAG_ConsoleGetChar(&c));
}

TEST_F(DiagTest, RingWrapsAt2048KeepingOrder) {
    RedirectWithoutMirror();
    const std::vector<u8> first = Bytes(2000);
    // The accepted count is optional; null is passed when the status alone is enough.
    ASSERT_EQ(0, TARNXDIAG_ConsoleInputFeed(first.data(), 2000, nullptr));
    std::string out;
    for (int i = 0; i < 1500; ++i) {
        char c;
        ASSERT_EQ(0, TARNXDIAG_ConsoleGetChar(&c));
        out.push_back(c);
    }
    EXPECT_EQ(std::string(first.begin(), first.begin() + 1500), out);
    // 2000 in and 1500 out leave 500. Counting positions from 0, writing goes on at 2000, so 48
    // bytes reach the end of the ring and 1500 continue at its start. The offset 5000 starts the
    // pattern at a different phase than where the first block stopped, so a wrong seam is visible.
    const std::vector<u8> second = Bytes(1548, 5000);
    u32 accepted = 0;
    EXPECT_EQ(0, TARNXDIAG_ConsoleInputFeed(second.data(), 1548, &accepted)) << "500 + 1548 fit exactly";
    EXPECT_EQ(1548u, accepted);
    EXPECT_EQ(std::string(first.begin() + 1500, first.end()) + std::string(second.begin(), second.end()), Drain());
}

TEST_F(DiagTest, ReceiveCallbackCountsDownOverFeeds) {
    RedirectWithoutMirror();
    // Only the addresses of the two tags matter: they must come back to the callback unchanged.
    int buffer_tag = 0;
    int context_tag = 0;
    ASSERT_EQ(0, TARNXDIAG_ConsoleRxCallbackSet(1, 10, &buffer_tag, &context_tag, Callback));
    const std::vector<u8> bytes = Bytes(20);
    struct Step {
        u32 feed;
        u32 calls;
    };
    // 4 + 7 passes 10 once (the surplus is not carried over); the reload is 10.
    const Step steps[] = {{4, 0}, {7, 1}, {9, 1}, {1, 2}, {0, 2}, {20, 3}};
    // The countdown runs 10, 6, then call 1 and back to 10. Feeding 9 leaves 1, the next single
    // byte reaches zero exactly for call 2, and an empty feed does nothing. The final 20 bytes
    // cover the count twice but give one call, as a feed calls back at most once.
    for (const Step& s : steps) {
        TARNXDIAG_ConsoleInputFeed(bytes.data(), s.feed, nullptr);
        EXPECT_EQ(s.calls, g_callbacks.calls) << "after feeding " << s.feed;
    }
    EXPECT_EQ(&buffer_tag, g_callbacks.buffer);
    EXPECT_EQ(&context_tag, g_callbacks.context);
    // Only what fitted counts.
    Drain();
    const std::vector<u8> many = Bytes(3000);
    TARNXDIAG_ConsoleInputFeed(many.data(), 2045, nullptr);  // one call, reloaded to 10
    const u32 before = g_callbacks.calls;
    TARNXDIAG_ConsoleInputFeed(many.data(), 100, nullptr);  // 3 fit: 7 to go
    EXPECT_EQ(before, g_callbacks.calls);
    Drain();
    // With 7 to go, 6 bytes leave 1 and stay silent; the single byte after them triggers the call.
    // Draining in between does not touch the countdown.
    TARNXDIAG_ConsoleInputFeed(many.data(), 6, nullptr);
    EXPECT_EQ(before, g_callbacks.calls);
    TARNXDIAG_ConsoleInputFeed(many.data(), 1, nullptr);
    EXPECT_EQ(before + 1, g_callbacks.calls);
    // Removed.
    ASSERT_EQ(0, TARNXDIAG_ConsoleRxCallbackSet(1, 0, nullptr, nullptr, nullptr));
    Drain();
    TARNXDIAG_ConsoleInputFeed(many.data(), 50, nullptr);
    EXPECT_EQ(before + 1, g_callbacks.calls);
}

TEST_F(DiagTest, OutputGoesToThePortTheRedirectionOrBoth) {
    EXPECT_EQ(0, TARNXDIAG_ConsolePutString("port only\n"));
    EXPECT_EQ(0, TARNXDIAG_ConsolePutChar('!'));
    EXPECT_EQ("port only\n!", console.Fresh());

    RedirectWithoutMirror();
    EXPECT_EQ(0, TARNXDIAG_ConsolePutString("session only\n"));
    EXPECT_EQ(0, TARNXDIAG_ConsolePutChar('?'));
    u32 written = 0;
    EXPECT_EQ(0, TARNXDIAG_ConsoleWrite("abc", 3, &written));
    EXPECT_EQ(3u, written);
    EXPECT_EQ("", console.Fresh());
    EXPECT_EQ("session only\n?abc", g_session.text);

    g_session.text.clear();
    TARNXDIAG_MirrorSet(1);
    KRN_RunAsTask([] { EXPECT_EQ(0, TARNXDIAG_ConsolePutString("both\n")); });
    EXPECT_EQ(0, TARNXDIAG_ConsoleWrite("xy", 2, &written));
    EXPECT_EQ("both\nxy", g_session.text);
    EXPECT_EQ("both\nxy", console.Fresh());

    // The mirror is still on here. Without a redirection it has no effect, and output goes to the
    // port once.
    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(0, nullptr, nullptr));
    g_session.text.clear();
    EXPECT_EQ(0, TARNXDIAG_ConsolePutString("port again\n"));
    EXPECT_EQ("", g_session.text);
    EXPECT_EQ("port again\n", console.Fresh());
}

// A mirrored text reaches the session at once: no tick is waited out per
// text, so a command's many lines do not take a tick each.
TEST_F(DiagTest, MirroredStringsTakeNoTick) {
    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(1, SessionChar, SessionString));
    TARNXDIAG_MirrorSet(1);
    // A value no correct run can leave, so a task body that never ran fails the check below.
    UNSIGNED took = 99;
    KRN_RunAsTask([&] {
        const UNSIGNED start = NU_Retrieve_Clock();
        for (int i = 0; i < 20; ++i) TARNXDIAG_ConsolePutString("one\n");
        took = NU_Retrieve_Clock() - start;
    });
    EXPECT_EQ(0u, took);
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "one\n";
    EXPECT_NE(std::string::npos, g_session.text.find(expected)) << "same texts, same order";
}

TEST_F(DiagTest, ResultFollowsTheRedirectionUnlessOnlyThePortFailed) {
    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(1, SessionChar, SessionString));
    TARNXDIAG_MirrorSet(1);
    TARNXDIAG_DiagPortSet(77, 9600);  // no such board UART: the port refuses (36200)
    EXPECT_EQ(36200, TARNXDIAG_ConsolePutChar('a')) << "session took it, port failed";
    g_session.string_status = 7;
    // Both sides fail now, the session with 7 and the port with 36200. The session's status wins.
    EXPECT_EQ(7, TARNXDIAG_ConsolePutString("b")) << "session failed: its status";
    // The session holds "ab" at this point, so the limit becomes 4: c and d are accepted, e is
    // refused with 9, and f is not tried. The written count is therefore 2.
    g_session.fail_after = g_session.text.size() + 2;
    u32 written = 0;
    EXPECT_EQ(9, TARNXDIAG_ConsoleWrite("cdef", 4, &written)) << "stops at the first refused character";
    EXPECT_EQ(2u, written);
}

// A session that ends mid-line feeds its cancel key last: what it fed before
// the redirection ended is still read, before the port.
TEST_F(DiagTest, WhatASessionFedIsReadAfterItsRedirectionEnds) {
    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(1, SessionChar, SessionString));
    TARNXDIAG_MirrorSet(0);
    // The length is given explicitly and covers the control character as the third byte.
    ASSERT_EQ(0, TARNXDIAG_ConsoleInputFeed("ab\x18", 3, nullptr));
    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(0, nullptr, nullptr));
    KRN_ConsoleInject("p", 1);
    u32 count = 0;
    TARNXDIAG_ConsoleRxCount(&count);
    // Three bytes left in the ring plus one waiting at the port. The port counts as input again as
    // soon as the redirection has ended, even with the mirror off.
    EXPECT_EQ(4u, count);
    EXPECT_EQ("ab\x18p", Drain());
}

// Looking for a key (Esc during a command's output) takes nothing from the
// reader: every key comes later in its order, the one looked for included.
TEST_F(DiagTest, LookingForAKeyKeepsEveryKeyInOrder) {
    KRN_ConsoleInject("xy", 2);
    EXPECT_EQ(0, TARNXDIAG_ConsoleKeyWaiting('\x1b'));
    // These keys arrive after the first look has already gone through x and y, so the order check
    // covers keys taken in at different times.
    KRN_ConsoleInject("z\x1bw", 3);
    EXPECT_EQ(1, TARNXDIAG_ConsoleKeyWaiting('\x1b'));
    EXPECT_EQ(1, TARNXDIAG_ConsoleKeyWaiting('\x1b'));
    u32 count = 0;
    TARNXDIAG_ConsoleRxCount(&count);
    // Keys that a look has already fetched from the port must still be included in the count.
    EXPECT_EQ(5u, count);
    EXPECT_EQ("xyz\x1bw", Drain());
    EXPECT_EQ(0, TARNXDIAG_ConsoleKeyWaiting('\x1b'));
}

TEST_F(DiagTest, InputFromTheRingThenThePortWhileMirroring) {
    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(1, SessionChar, SessionString));
    TARNXDIAG_MirrorSet(0);
    KRN_ConsoleInject("kb", 2);  // typed on the host console
    ASSERT_EQ(0, TARNXDIAG_ConsoleInputFeed("tn", 2, nullptr));
    u32 count = 0;
    TARNXDIAG_ConsoleRxCount(&count);
    // The typed "kb" stays at the port, neither counted nor returned by Drain.
    EXPECT_EQ(2u, count) << "the port is not read without mirror";
    EXPECT_EQ("tn", Drain());

    TARNXDIAG_MirrorSet(1);  // switching it on discards what waited at the port
    KRN_ConsoleInject("KB", 2);
    ASSERT_EQ(0, TARNXDIAG_ConsoleInputFeed("TN", 2, nullptr));
    TARNXDIAG_ConsoleRxCount(&count);
    EXPECT_EQ(4u, count);
    EXPECT_EQ("TNKB", Drain()) << "ring first, then the port";

    ASSERT_EQ(0, TARNXDIAG_ConsoleRedirect(0, nullptr, nullptr));
    KRN_ConsoleInject("p", 1);
    ASSERT_EQ(0, TARNXDIAG_ConsoleInputFeed("r", 1, nullptr));
    // The byte fed after the redirection ended is accepted but not read. This differs from bytes
    // fed while the session was still active, which stay readable after it ends.
    EXPECT_EQ("p", Drain()) << "without redirection only the port is input";
}

}  // namespace
