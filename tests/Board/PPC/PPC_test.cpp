// Processor and board support: the microsecond clocks over the host's
// millisecond tick, the heartbeat on the virtual clock, the control register,
// the exception vectors, the board clock and the start-up records.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

// The host tick as the tests see it. It moves only when a test assigns it, so each reading is
// exact.
u32 g_ms = 0;
u32 FakeMilliseconds() { return g_ms; }

// The pointer is to volatile memory, so each use reads the register again and picks up changes
// made by timers.
volatile u32* Control() { return TARNX_BoardRegister(TARNX_REG_CONTROL); }

// ---- Clocks -------------------------------------------------------------------------------

struct ClockStep {
    const char* what;
    // An absolute tick value, not a distance from the row before.
    u32 host_ms;      // the host's tick at this reading
    u32 expected_us;  // PPC_MicrosecondsGet
};

// Setting the source starts the clock over, and the first reading fixes the epoch and returns 0.
// Each expected value is therefore the time since epoch_ms, not since the previous step.
void RunClockTable(u32 epoch_ms, const std::vector<ClockStep>& steps) {
    PPC_MillisecondSourceSet(FakeMilliseconds);
    g_ms = epoch_ms;
    EXPECT_EQ(0u, PPC_MicrosecondsGet()) << "first call";
    for (const ClockStep& s : steps) {
        g_ms = s.host_ms;
        EXPECT_EQ(s.expected_us, PPC_MicrosecondsGet()) << s.what;
    }
}

TEST(PpcClock, FirstCallIsZeroAndCountsMillisecondsAsMicroseconds) {
    // The last row is 4260 s, or 4260000000 us, still below the 2^32 = 4294967296 at which the
    // result wraps.
    RunClockTable(123456, {
                              {"same tick", 123456, 0},
                              {"1 ms later", 123457, 1000},
                              {"1.5 s later", 124956, 1500000},
                              {"71 minutes later", 123456 + 4260000, 4260000000u},
                          });
}

// Unsigned subtraction carries the count over the wrap: 0x00000100 - 0xFFFFFF00 is 0x200, which is
// 512 ms or 512000 us.
TEST(PpcClock, HostTickWrapDoesNotDisturbTheCount) {
    // The 32-bit millisecond tick wraps after 49.7 days.
    RunClockTable(0xFFFFFF00u, {
                                   {"before the tick wraps", 0xFFFFFFFFu, 255000},
                                   {"after the tick wraps", 0x00000100u, 512000},
                               });
}

TEST(PpcClock, MicrosecondsWrapAt2Pow32) {
    RunClockTable(1000, {
                            // 2^29 ms = 2^32 * 125 us: the reading comes round to 0.
                            {"2^29 ms later", 1000 + (1u << 29), 0},
                            {"one more ms", 1001 + (1u << 29), 1000},
                        });
}

TEST(PpcClock, ElapsedTimeAcrossOneWrap) {
    PPC_MillisecondSourceSet(FakeMilliseconds);
    g_ms = 50;
    EXPECT_EQ(0u, PPC_MicrosecondsGet());
    g_ms = 50 + 4294000;  // 4294000000 us, just below the wrap
    const u32 start = PPC_MicrosecondsGet();
    // 4294000000 + 2000000 is 4296000000; less 2^32, the second reading is 1032704, smaller than
    // the first.
    g_ms += 2000;  // past the wrap
    const u32 end = PPC_MicrosecondsGet();
    // Makes sure the wrap really lies between the readings, as otherwise the checks below would
    // prove nothing about it.
    EXPECT_LT(end, start);
    EXPECT_EQ(2000000u, PPC_ElapsedTime(start, end, 0));
    EXPECT_EQ(2000u, PPC_ElapsedTime(start, end, 1));
}

TEST(PpcClock, ElapsedTimeTable) {
    // The ms flag selects milliseconds instead of microseconds: 499000 us become 499. 0xFFFFFC18
    // is 1000 below the wrap, so from there to 1000 is 2000 us.
    struct Case {
        u32 start, end;
        u8 ms;
        u32 expected;
    };
    const Case cases[] = {
        {1000, 500000, 1, 499},
        {1000, 500000, 0, 499000},
        {0xFFFFFC18u, 1000, 0, 2000},  // across the wrap
        {0xFFFFFC18u, 1000, 1, 2},
        {7, 7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, PPC_ElapsedTime(c.start, c.end, c.ms)) << c.start << " " << c.end << " " << int(c.ms);
}

TEST(PpcClock, AuxiliaryClockHasItsOwnEpoch) {
    PPC_MillisecondSourceSet(FakeMilliseconds);
    g_ms = 10;
    EXPECT_EQ(0u, PPC_MicrosecondsGet());
    g_ms = 510;
    // The first auxiliary reading sets that clock's epoch at 510 ms, while the main clock keeps
    // its epoch of 10. At 530 ms they read 20 ms and 520 ms.
    EXPECT_EQ(0u, PPC_AuxMicrosecondsGet());
    g_ms = 530;
    EXPECT_EQ(520000u, PPC_MicrosecondsGet());
    EXPECT_EQ(20000u, PPC_AuxMicrosecondsGet());
}

TEST(PpcClock, HostSourceIsMonotonic) {
    // Null selects the host's own millisecond source and starts the clock over, so the first
    // reading is 0 again.
    PPC_MillisecondSourceSet(nullptr);
    const u32 a = PPC_MicrosecondsGet();
    const u32 b = PPC_MicrosecondsGet();
    EXPECT_EQ(0u, a);
    // The source counts whole milliseconds, so a reading is a multiple of 1000 us.
    EXPECT_EQ(0u, b % 1000);
    EXPECT_LT(b, 1000000u);  // the two readings are not seconds apart
}

// ---- Control register ------------------------------------------------------------------------

TEST(TarnxControl, ModifyChangesOnlyTheLowByte) {
    // The result is the old value with its low byte masked by keep and then merged with the low
    // byte of set; the upper 24 bits pass through. For 0xA0000085 with keep 0x7F, 0x85 becomes
    // 0x05 and the 0xA at the top survives.
    struct Case {
        u32 before, keep, set, after;
    };
    const Case cases[] = {
        {0x00000000u, 0xFF, 0x80, 0x00000080u},       // heartbeat on
        {0xA0000085u, 0x7F, 0x00, 0xA0000005u},       // heartbeat off keeps the board number
        {0x30000004u, 0xFF, 0x80, 0x30000084u},
        {0xFFFFFFFFu, 0x00, 0x00, 0xFFFFFF00u},       // an empty keep mask clears the low byte only
        {0x12345600u, 0xFFFFFFFFu, 0xFFFFFF81u, 0x12345681u},  // set bits above the low byte ignored
    };
    for (const Case& c : cases) {
        *Control() = c.before;
        TARNX_ControlRegisterModify(c.keep, c.set);
        EXPECT_EQ(c.after, *Control()) << std::hex << c.before << " " << c.keep << " " << c.set;
    }
}

TEST(TarnxControl, LinesAndBoardNumber) {
    *Control() = 0xB0000000u;
    // The board number is the top four bits of the control register: 0xB is 11.
    EXPECT_EQ(11, TARNX_BoardNumberGet());
    TARNX_DoorbellLineSet(1);
    TARNX_UnsolicitedBusySet(1);
    // Doorbell is bit 2 and unsolicited busy is bit 0, so both together add 5. Dropping the
    // doorbell must leave the 1 standing.
    EXPECT_EQ(0xB0000005u, *Control());
    TARNX_DoorbellLineSet(0);
    EXPECT_EQ(0xB0000001u, *Control());
    TARNX_UnsolicitedBusySet(0);
    EXPECT_EQ(0xB0000000u, *Control());
    EXPECT_EQ(0, TARNX_MailboxBusyGet());
    *Control() = *Control() | TARNX_CTRL_MAILBOX_BUSY;
    // The test set the busy bit in the register itself, in place of the hardware; the function
    // just reports it.
    EXPECT_EQ(1, TARNX_MailboxBusyGet());
}

TEST(TarnxControl, InterruptRegistersTakeOneWordEach) {
    TARNX_InterruptEnable(0x8);
    TARNX_InterruptDisable(0x400);
    TARNX_InterruptClear(0x800);
    EXPECT_EQ(0x8u, *TARNX_BoardRegister(TARNX_REG_INT_ENABLE));
    EXPECT_EQ(0x400u, *TARNX_BoardRegister(TARNX_REG_INT_DISABLE));
    EXPECT_EQ(0x800u, *TARNX_BoardRegister(TARNX_REG_INT_CLEAR));
}

TEST(TarnxControl, RegisterAccessReachesTheBoardWindow) {
    volatile u32* reg = TARNX_BoardRegister(TARNX_REG_SPARE_IO);
    LCA_RegWrite32(reg, 0x11223344u);
    EXPECT_EQ(0x11223344u, LCA_RegRead32(reg));
    // A 16-bit access works on the low half of the 32-bit value. The write below must leave the
    // upper 0x1122 alone.
    EXPECT_EQ(0x3344u, LCA_RegRead16(reg));
    LCA_RegWrite16(reg, 0xBEEF);
    EXPECT_EQ(0x1122BEEFu, LCA_RegRead32(reg));
    // The window sits where the board's registers are expected when the
    // host allows it, so that the memory commands can show it.
    EXPECT_EQ(static_cast<std::uintptr_t>(TARNX_BOARD_WINDOW_ADDRESS),
              reinterpret_cast<std::uintptr_t>(TARNX_BoardRegister(TARNX_REG_CONTROL)));
}

// ---- Heartbeat and board clock on the virtual clock --------------------------------------------

class BoardKernel : public ::testing::Test {
  protected:
    // Boots with the kernel services and the early processor and board set-up alone. On the
    // virtual clock time moves by KRN_ClockStep, so the tests can count ticks exactly.
    void SetUp() override {
        KRN_Boot(0, nullptr, [](void* memory) {
            NUC_Initialize(memory);
            PPC_EarlyInitialize();
            TARNX_EarlyInitialize();
        }, KRN_CLOCK_VIRTUAL);
    }
};

u8 Led() { return (*Control() & TARNX_CTRL_HEARTBEAT) != 0 ? 1 : 0; }

// Walks the kernel's list of timers, at most 64 of them, and asks each for its name. Comparing
// NU_MAX_NAME characters lets the nine-letter "HeartBeat" match the shortened name the kernel
// keeps.
u32 TimersNamed(const char* wanted) {
    NU_TIMER* timers[64];
    const UNSIGNED n = NU_Timer_Pointers(timers, 64);
    u32 count = 0;
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1];
        OPTION enable;
        UNSIGNED expirations, id, initial, reschedule;
        if (NU_Timer_Information(timers[i], name, &enable, &expirations, &id, &initial, &reschedule) == NU_SUCCESS &&
            std::strncmp(name, wanted, NU_MAX_NAME) == 0)  // names keep 8 characters
            ++count;
    }
    return count;
}

TEST_F(BoardKernel, HeartbeatTogglesEverySecondAndKeepsTheBoardNumber) {
    // 50000 us a tick makes 20 ticks a second, the figure behind the heartbeat period and the
    // clock steps in these tests.
    EXPECT_EQ(50000u, PPC_TickLengthGet());
    *Control() = 0x30000000u;  // board number 3
    KRN_RunAsTask([] { EXPECT_EQ(0, PPC_HeartbeatStart(20)); });
    struct Step {
        UNSIGNED ticks;
        u8 led;
    };
    // Ticks are added to the time already passed, so the rows look at ticks 19, 20, 39, 40, 60, 80
    // and 100. The light must change exactly at each multiple of 20 and not one tick earlier.
    const Step steps[] = {{19, 0}, {1, 1}, {19, 1}, {1, 0}, {20, 1}, {20, 0}, {20, 1}};
    for (const Step& s : steps) {
        KRN_ClockStep(s.ticks);
        EXPECT_EQ(s.led, Led()) << "at tick " << NU_Retrieve_Clock();
        EXPECT_EQ(s.led, PPC_HeartbeatPhaseGet());
        EXPECT_EQ(3, TARNX_BoardNumberGet());
        // Apart from the heartbeat bit the register must stay as planted, since the timer writes
        // to the same low byte that other lines use.
        EXPECT_EQ(0x30000000u, *Control() & ~TARNX_CTRL_HEARTBEAT);
    }
}

TEST_F(BoardKernel, SecondHeartbeatStartReprogramsTheOneTimer) {
    KRN_RunAsTask([] {
        EXPECT_EQ(0, PPC_HeartbeatStart(20));
        // The new period replaces the old one: the light goes on at tick 5 and off at tick 10.
        // With the first period still in force it would be dark until tick 20.
        EXPECT_EQ(0, PPC_HeartbeatStart(5));
        EXPECT_EQ(1u, TimersNamed("HeartBeat"));
    });
    KRN_ClockStep(5);
    EXPECT_EQ(1, Led());
    KRN_ClockStep(5);
    EXPECT_EQ(0, Led());
}

TEST_F(BoardKernel, BoardClockCountsSeconds) {
    EXPECT_EQ(1u, TimersNamed("TARNTMER"));
    // 65 ticks are 3.25 seconds. The extra five keep the check away from the moment the counter
    // changes.
    KRN_ClockStep(20 * 3 + 5);
    EXPECT_EQ(3u, TARNX_SecondsCounterGet());
}

TEST_F(BoardKernel, DateAndTimeAreTheBoardSecondsSince1970) {
    // The board's counter, not the host's calendar: three seconds after the
    // start it is the host's local-time reading of second 3 of 1970.
    KRN_ClockStep(20 * 3 + 5);
    const std::time_t counter = static_cast<std::time_t>(TARNX_SecondsCounterGet());
    std::tm expected{};
    // The conversion depends on the host's time zone, so the expected date comes from the same
    // local-time rule instead of fixed numbers.
    ASSERT_NE(localtime_r(&counter, &expected), nullptr);
    u8 day = 0, month = 0, hour = 0, minute = 0, second = 0;
    u16 year = 0;
    TARNX_DateGet(&day, &month, &year);
    TARNX_TimeGet(&hour, &minute, &second);
    EXPECT_EQ(year, expected.tm_year + 1900);
    // West of Greenwich, second 3 still falls on the last day of 1969, so the year may be below
    // 1970 but not above it.
    EXPECT_LE(year, 1970);
    EXPECT_EQ(month, expected.tm_mon + 1);
    EXPECT_EQ(day, expected.tm_mday);
    // Comparing seconds of the day checks hour, minute and second in one number.
    EXPECT_EQ(hour * 3600 + minute * 60 + second, expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec);
}

// ---- Exception vectors ------------------------------------------------------------------------

TEST(TarnxExceptions, EveryVectorHasItsText) {
    // A null text marks a vector without a message, and the lookup must then return null. The
    // number in the message is not always the vector times 0x100: 7 gives 0x0700, but 17 gives
    // 0x1010 and 18 gives 0x1020.
    struct Case {
        INT vector;
        const char* text;
    };
    const Case cases[] = {
        {1, "\r\nFATAL ERROR - Critical External Interrupt 0x0100"},
        {2, "\r\nFATAL ERROR - PowerPC Machine Check Interrupt 0x0200"},
        {3, "\r\nFATAL ERROR - Data Storage Interrupt 0x0300"},
        {4, "\r\nFATAL ERROR - Instruction Fetch Interrupt 0x0400"},
        {5, nullptr},
        {6, "\r\nFATAL ERROR - Alignment Interrupt 0x0600"},
        {7, "\r\nFATAL ERROR - Program Interrupt 0x0700"},
        {12, "\r\nFATAL ERROR - System Call Interrupt 0x0C00"},
        {17, "\r\nFATAL ERROR - Fixed Interval Timer Interrupt 0x1010"},
        {18, "\r\nFATAL ERROR - Watchdog Timer Interrupt 0x1020"},
        {32, "\r\nFATAL ERROR - Debug Interrupt 0x2000"},
        {36, nullptr},
    };
    for (const Case& c : cases) {
        const char* text = TARNX_ExceptionTextGet(c.vector);
        if (c.text == nullptr)
            EXPECT_EQ(nullptr, text) << c.vector;
        else
            EXPECT_STREQ(c.text, text) << c.vector;
    }
}

// Boots a small kernel and raises the vector from a task. The sleep gives up the processor, so
// work that the handler hands on gets its chance to run; the tests expect the process to end
// before this returns.
void RaiseException(INT vector) {
    KRN_Boot(0, nullptr, [](void* memory) {
        NUC_Initialize(memory);
        TARNX_EarlyInitialize();
    }, KRN_CLOCK_VIRTUAL);
    KRN_RunAsTask([vector] {
        KRN_InterruptRaise(vector, 0);
        NU_Sleep(1);
    });
}

TEST(TarnxExceptionsDeathTest, ProgramInterruptRestartsTheFirmware) {
    // The death test runs the call in a child process, so the exit does not end the test program.
    // Both the exit status and the message on the error output have to match.
    EXPECT_EXIT(RaiseException(7), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "RESTARTING FIRMWARE");
}

TEST(TarnxExceptionsDeathTest, DebugInterruptRestartsTheFirmware) {
    EXPECT_EXIT(RaiseException(32), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "RESTARTING FIRMWARE");
}

// ---- Records registered at start-up ----------------------------------------------------------

TEST_F(BoardKernel, ProcessorSubsystemAndErrors) {
    // The fixture stops at the early set-up, so the subsystem record and the error texts are
    // registered here, before they are looked up.
    PPC_Initialize();
    PRD_SubsystemInfo info{};
    ASSERT_EQ(0, PRD_SubsystemInfoGetByName("405", &info));
    EXPECT_EQ(PPC_SUBSYSTEM_ID, info.id);
    EXPECT_STREQ("17-Aug-2005 IBM405PPC Processor Subsystem", info.banner);
    EXPECT_EQ(1, info.major);
    EXPECT_EQ(31, info.minor);
    const char* text = nullptr;
    // The lookup hands back a pointer to the text, and a zero status is required before that
    // pointer is read.
    ASSERT_EQ(0, ERR_DescriptionGet(PPC_ERR_WATCHDOG_RESET, &text));
    EXPECT_STREQ("reset induced by software watchdog", text);
    EXPECT_EQ(1, PPC_ConstantOne());
}

}  // namespace
