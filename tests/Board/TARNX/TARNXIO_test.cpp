// Board I/O: the input block cache and its refresh rule, failures reported
// as failures, the output block sent on change, the analog conversion table,
// the main-board temperature, the nozzle-pressure filter and the LM83.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

// ---- The board's side: what the microcontroller answers -------------------------------------

u8 g_inputs[TARNXMBOX_INPUT_BLOCK_SIZE] = {};
// While set, the simulated board still answers, but with a reply type that does not match the
// request.
bool g_board_fails = false;
// Counts failed attempts as well as good ones. The fixture does not reset it, and the tests
// compare it with absolute numbers from 1, so they rely on each test starting with fresh globals.
u32 g_input_reads = 0;

void BoardReply(TARNXMBOX_Message* reply) {
    // Other message types pass through untouched, so output-block writes neither count as reads
    // nor fail through g_board_fails.
    if (reply->type != TARNXMBOX_TYPE_IO_DATA) return;
    ++g_input_reads;
    if (g_board_fails)
        reply->type = 0;  // an answer to something else
    else
        std::memcpy(reply->body, g_inputs, sizeof g_inputs);
}

void Put16(u32 offset, u16 v) {
    // The input block is little-endian: 1000, or 0x03E8, is stored as E8 at the offset and 03
    // after it.
    g_inputs[offset] = static_cast<u8>(v);
    g_inputs[offset + 1] = static_cast<u8>(v >> 8);
}

// The millisecond clock is separate from the kernel's ticks and stands still until a test moves
// it. This makes the 50 ms limit testable to the exact millisecond.
u32 g_ms = 1000;
u32 Milliseconds() { return g_ms; }

// Output-block writes counted by their doorbells (reads are counted above).
u32 Doorbells() { return TARNXMBOX_DoorbellCountGet(); }

// Starts only the parts the board I/O needs, in dependency order: storage gets its two index sizes
// before the parameter system starts, and the board's parameter table is registered after that.
// The LM83 set-up is not called here, so the tests can watch it from its first transaction.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    PPC_EarlyInitialize();
    TARNX_EarlyInitialize();
    TARNXMBOX_Initialize();
    ERR_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    STG_Initialize(4096);
    const STG_IndexConfig bbram = {STG_MEDIUM_BBRAM, 1200};
    const STG_IndexConfig flash = {STG_MEDIUM_FLASH, 2000};
    STG_Configure(STG_CONFIG_RAM_INDEX, &bbram);
    STG_Configure(STG_CONFIG_RAM_INDEX, &flash);
    PRM_Initialize();
    ERR_NOFAIL(TARNX_ParamTableRegister(), "TARNXTEST");
    MOP_LateInitialize();
}

class BoardIo : public ::testing::Test {
  protected:
    void SetUp() override {
        // The time source and the reply hook are installed before the boot, so the firmware's
        // start-up already runs against the simulated clock and board.
        PPC_MillisecondSourceSet(Milliseconds);
        TARNXMBOX_SimReplyHookSet(BoardReply);
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);  // past start-up: the mailbox and I/O locks are in use
    }
    // The accessors use kernel locks, so test bodies run as a task.
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }

    TempDir dir_;
    ConsoleCapture console_;
};

// ---- Input block refresh ------------------------------------------------------------------------

TEST_F(BoardIo, AtMostOneMailboxReadPer50ms) {
    struct Step {
        u32 advance_ms;
        u32 reads;  // input-block reads so far
    };
    // The age is counted from the last read. 10 + 39 gives 49 ms and no read, one more millisecond
    // reaches 50 and reads again. After the read at +60, 49 is still too young and 49 + 11 is not.
    const Step steps[] = {{0, 1}, {10, 1}, {39, 1}, {1, 2}, {60, 3}, {49, 3}, {11, 4}};
    Run([&] {
        u32 value = 0;
        for (const Step& s : steps) {
            g_ms += s.advance_ms;
            EXPECT_EQ(0, TARNX_AI_Check_24VGet(&value));
            EXPECT_EQ(0, TARNX_DiGroup0Get(&value));  // the same pass: no further read
            EXPECT_EQ(s.reads, g_input_reads) << "after +" << s.advance_ms << " ms";
        }
    });
}

TEST_F(BoardIo, FirstReadingComesFromTheBoardEvenRightAfterTheClockStarted) {
    Run([] {
        // With the clock at 0, a cache that compared its age against a zero time stamp would look
        // fresh and hand out an empty block. The first access must go to the board regardless.
        EXPECT_EQ(0u, PPC_MicrosecondsGet());  // the clock's epoch is now
        Put16(16, 1000);
        u32 value = 0;
        EXPECT_EQ(0, TARNX_AI_Check_24VGet(&value));
        EXPECT_EQ(1000u, value);
        EXPECT_EQ(1u, g_input_reads);
    });
}

TEST_F(BoardIo, FailedRefreshIsReportedNotAnsweredFromOldData) {
    Run([this] {
        // A recognisable pattern, so it shows that a failing accessor leaves the caller's variable
        // untouched.
        u32 value = 0xDEADBEEF;
        g_board_fails = true;
        // Nothing ever read: no value, a failure.
        EXPECT_EQ(TARNX_FAILED, TARNX_AI_Check_5VGet(&value));
        EXPECT_EQ(0xDEADBEEFu, value);
        g_ms += 10;  // within 50 ms the failure stands, without a new read
        EXPECT_EQ(TARNX_FAILED, TARNX_DiGroup1Get(&value));
        EXPECT_EQ(0xDEADBEEFu, value);
        EXPECT_EQ(1u, g_input_reads);

        g_board_fails = false;
        Put16(12, 512);
        // The failed attempt started its own 50 ms, so the clock has to move on before the good
        // data is fetched.
        g_ms += 50;
        EXPECT_EQ(0, TARNX_AI_Check_5VGet(&value));
        EXPECT_EQ(512u, value);

        // A later failure does not hand out the last good reading either.
        g_board_fails = true;
        g_ms += 50;
        value = 7;
        EXPECT_EQ(TARNX_FAILED, TARNX_AI_Check_5VGet(&value));
        EXPECT_EQ(7u, value);
        // These calls fall into the same 50 ms as the failed read, and show that the values
        // derived from the block fail the same way and keep their outputs as well.
        u16 type = 9, revision = 9;
        EXPECT_EQ(TARNX_FAILED, TARNX_HardwareIdGet(&type, &revision));
        EXPECT_EQ(9, type);
        s16 tenths = 9;
        EXPECT_EQ(TARNX_FAILED, TARNX_MainBoardTemperatureGet(&tenths));
        EXPECT_EQ(9, tenths);
        // The warning is printed by the monitor in its own time, not inside the accessor, so the
        // test has to wait for it.
        EXPECT_TRUE(KRN_RunUntil([this] { return console_.Seen("\nWARNING: Failure reading HCS12 input data \n"); },
                                 20));
    });
}

TEST_F(BoardIo, EveryGroupReadsItsOwnPartOfTheBlock) {
    // Every byte holds its own offset plus 1, so each value read tells which offset it came from.
    for (u32 i = 0; i < sizeof g_inputs; ++i) g_inputs[i] = static_cast<u8>(i + 1);
    Run([] {
        u32 count = 0;
        const TARNX_AnalogGroup* groups = TARNX_AnalogGroupsGet(&count);
        ASSERT_EQ(34u, count);
        for (u32 i = 0; i < count; ++i) {
            u32 value = 0;
            ASSERT_EQ(0, groups[i].accessor(&value)) << groups[i].name;
            const u32 o = groups[i].offset;
            // For offset 36 the bytes are 37 and 38, giving 0x2625. A group reading a neighbour's
            // offset or swapping the bytes would give another number.
            EXPECT_EQ(static_cast<u32>((o + 1) | ((o + 2) << 8)), value) << groups[i].name;
        }
        // Two group names share offset 36 and so report the same measurement.
        EXPECT_EQ(36, TARNX_AnalogGroupFind("AI_DrumVacuum")->offset);
        EXPECT_EQ(36, TARNX_AnalogGroupFind("AI_UDRC_POCNozzPressNF")->offset);
        EXPECT_EQ(64, TARNX_AnalogGroupFind("AI_N12V")->offset);
        EXPECT_EQ(nullptr, TARNX_AnalogGroupFind("AI_Nothing"));

        struct Digital {
            TARNX_IoAccessor accessor;
            u32 expected;
        };
        // Byte 78 holds 79, or 0x4F, so bytes 78 to 81 read as 0x5251504F, lowest byte first. The
        // middle group has only three bytes, and its top byte must be 0.
        const Digital digital[] = {
            {TARNX_DiGroup0Get, 0x5251504Fu},  // bytes 78..81
            {TARNX_DiGroup1Get, 0x00565554u},  // bytes 83..85
            {TARNX_DiGroup2Get, 0x5B5A5958u},  // bytes 87..90
        };
        for (const Digital& d : digital) {
            u32 value = 0;
            EXPECT_EQ(0, d.accessor(&value));
            EXPECT_EQ(d.expected, value);
        }
        // Hardware type and revision: bits 16-19 and 20-23 of DI_Group0.
        u16 type = 0, revision = 0;
        EXPECT_EQ(0, TARNX_HardwareIdGet(&type, &revision));
        // In 0x5251504F, byte 80 is 0x51: its low half, 1, is the type and its high half, 5, the
        // revision.
        EXPECT_EQ(0x1, type);
        EXPECT_EQ(0x5, revision);
    });
}

// ---- Board registers ------------------------------------------------------------------------------

TEST(BoardRegisters, DigitalRegistersUseTheirLow16Bits) {
    *TARNX_BoardRegister(TARNX_REG_DI_GROUP3) = 0xABCD1234u;
    *TARNX_BoardRegister(TARNX_REG_DI_GROUP5) = 0x00008001u;
    u32 v = 0;
    EXPECT_EQ(0, TARNX_DiGroup3Get(&v));
    EXPECT_EQ(0x1234u, v);
    EXPECT_EQ(0, TARNX_DiGroup5Get(&v));
    EXPECT_EQ(0x8001u, v);
    v = 0x12345678u;
    EXPECT_EQ(0, TARNX_DoGroup1Set(&v));
    // The upper half is dropped on writing too, so 0x12345678 leaves 0x5678 in the register.
    EXPECT_EQ(0x5678u, *TARNX_BoardRegister(TARNX_REG_DO_GROUP1));
    // The output register lies seven 32-bit registers after the input group; the offsets are in
    // bytes.
    EXPECT_EQ(TARNX_REG_DI_GROUP3 + 7 * 4, TARNX_REG_DO_GROUP1);
    v = 0xCAFEF00Du;
    EXPECT_EQ(0, TARNX_SpareIoSet(&v));
    v = 0;
    EXPECT_EQ(0, TARNX_SpareIoGet(&v));
    // Unlike the digital groups, the spare register keeps all 32 bits. v was cleared before
    // reading, so the value has to come from the register.
    EXPECT_EQ(0xCAFEF00Du, v);
    *TARNX_BoardRegister(TARNX_REG_CONTROL) = 0x20000080u;
    EXPECT_EQ(0, TARNX_GpioDataGet(&v));
    EXPECT_EQ(0x20000080u, v);
}

// ---- Output block -----------------------------------------------------------------------------------

TEST_F(BoardIo, OutputBlockGoesOutOnlyWhenItChanges) {
    Run([] {
        struct Step {
            const char* what;
            u32 value;
            bool sent;
            std::vector<u8> block;
        };
        // In the block, bytes 2 and 3 carry the low word, lowest byte first, and byte 4 carries
        // bits 16 to 23. The first step sends nothing because the remembered output state starts
        // at zero. The last differs from its predecessor only in bits above 23, which are masked
        // before the comparison.
        const Step steps[] = {
            {"unchanged zero", 0x00000000u, false, {0, 0, 0, 0, 0, 0}},
            {"low word", 0x00001234u, true, {0, 0, 0x34, 0x12, 0, 0}},
            {"same again", 0x00001234u, false, {0, 0, 0x34, 0x12, 0, 0}},
            {"only bit 16", 0x00011234u, true, {0, 0, 0x34, 0x12, 1, 0}},
            {"bits above 23 are not outputs", 0xFF011234u, false, {0, 0, 0x34, 0x12, 1, 0}},
        };
        for (const Step& s : steps) {
            const u32 before = Doorbells();
            u32 value = s.value;
            EXPECT_EQ(0, TARNX_DoGroup0Set(&value)) << s.what;
            EXPECT_EQ(s.sent ? before + 1 : before, Doorbells()) << s.what;
            if (s.sent) {
                // The request is inspected only when one was sent, since the area otherwise still
                // holds the previous one. The six output bytes begin at offset 8 of the message.
                const u8* request = TARNXMBOX_AreaGet(TARNXMBOX_AREA_REQUEST);
                EXPECT_EQ(8, request[4]) << s.what;
                EXPECT_EQ(2, request[6]) << s.what;
                EXPECT_EQ(s.block, std::vector<u8>(request + 8, request + 14)) << s.what;
            }
        }
    });
}

void BusyBoard(bool busy) {
    volatile u32* control = TARNX_BoardRegister(TARNX_REG_CONTROL);
    *control = busy ? (*control | TARNX_CTRL_MAILBOX_BUSY) : (*control & ~TARNX_CTRL_MAILBOX_BUSY);
}
// Each call moves time on by 100 ms. Code that polls the clock while waiting for the busy bit
// therefore reaches its time limit; with the standing clock of the other tests it would not.
u32 RunningMilliseconds() { return g_ms += 100; }

TEST_F(BoardIo, FailedOutputIsSentAgainNextTime) {
    Run([this] {
        PPC_MillisecondSourceSet(RunningMilliseconds);
        BusyBoard(true);  // the board never takes the request
        u32 value = 0x00000001u;
        // The new value must not be remembered as sent when this fails. If it were, the retry
        // below would see no change and the board would never receive it.
        EXPECT_EQ(TARNX_FAILED, TARNX_DoGroup0Set(&value));
        BusyBoard(false);
        const u32 before = Doorbells();
        EXPECT_EQ(0, TARNX_DoGroup0Set(&value));
        EXPECT_EQ(before + 1, Doorbells()) << "the value the board never got is sent";
        EXPECT_EQ(0, TARNX_DoGroup0Set(&value));
        EXPECT_EQ(before + 1, Doorbells());
        EXPECT_TRUE(KRN_RunUntil([this] { return console_.Seen("\nWARNING: Failure writing HCS12 output data\n"); },
                                 20));
    });
}

// ---- Conversions ------------------------------------------------------------------------------------

s32 Thousandths(const double& value) {
    // With format 3, a conversion leaves a 32-bit count of thousandths in the first bytes of the
    // caller's double, not a floating-point number. memcpy takes it out without breaking the
    // aliasing rules.
    s32 v;
    std::memcpy(&v, &value, sizeof v);
    return v;
}

TEST(BoardConversions, VoltageTable) {
    struct Case {
        const char* group;
        u32 count;
        s32 millivolts;
    };
    // Results are rounded, not cut: AI_GroundDetect has 5000 mV over 4096 counts, so 4095 counts
    // make 4998.8 and give 4999. The largest count, 4095, is tried on the widest range to show
    // that the integer arithmetic holds it.
    const Case cases[] = {
        {"AI_Check_24V", 1000, 24450},        // rounded to hundredths of a volt
        {"AI_Check_1_5V", 307, 1499},
        {"AI_Check_1_8V", 368, 1797},
        {"AI_Check_2_5VRocket", 512, 2500},
        {"AI_Check_2_5V", 0, 0},
        {"AI_Check_3_3V", 676, 3301},
        {"AI_Check_5V", 512, 5000},
        {"AI_Check_12V", 410, 12012},
        {"AI_Check_P24V_Safe", 982, 24010},
        {"AI_Check_P48V_Safe", 997, 47990},
        {"AI_Check_P48V_Safe", 4095, 197110},  // full scale does not overflow
        {"AI_Check_24V", 4095, 100140},
        {"AI_GroundDetect", 4095, 4999},
        {"AI_VRef", 2048, 2500},
        {"AI_Vtt", 1024, 1250},
        {"AI_5V_I", 2048, 5000},
        {"AI_5V_Ref", 1000, 2441},
        {"AI_12V_I", 1000, 7324},
        {"AI_P24V_I", 1000, 6420},
    };
    for (const Case& c : cases) {
        const TARNX_AnalogGroup* g = TARNX_AnalogGroupFind(c.group);
        ASSERT_NE(nullptr, g) << c.group;
        ASSERT_NE(nullptr, g->conversion) << c.group;
        u32 count = c.count;
        double value = -1;
        // Format 0 and null units leave the choice to the conversion, which must then write back
        // the 3 and "V" it used.
        u32 format = 0;
        const char* units = nullptr;
        EXPECT_EQ(0, g->conversion(&count, &value, &format, &units)) << c.group;
        EXPECT_EQ(c.millivolts, Thousandths(value)) << c.group << " " << c.count;
        EXPECT_EQ(3u, format);
        EXPECT_STREQ("V", units);
    }
}

TEST(BoardConversions, FormatAndUnitsRules) {
    struct Case {
        const char* what;
        u32 format;
        const char* units;
        u16 status;
        bool written;
    };
    const Case cases[] = {
        {"fixed, volts", 3, "V", 0, true},
        {"format 0 becomes 3", 0, "V", 0, true},
        {"empty units become V", 3, "", 0, true},
        {"double format", 4, "V", TARNX_ERR_FORMAT, false},
        {"millivolts", 3, "mV", TARNX_ERR_UNITS, false},
        {"kPa", 0, "kPa", TARNX_ERR_UNITS, false},
    };
    for (const Case& c : cases) {
        u32 count = 1000;
        double value = 0;
        // Placed in the bytes that a result would occupy, so a refused request can be seen to have
        // written nothing.
        s32 marker = -7;
        std::memcpy(&value, &marker, sizeof marker);
        u32 format = c.format;
        const char* units = c.units;
        EXPECT_EQ(c.status, TARNX_AI_Check_24VConvert(&count, &value, &format, &units)) << c.what;
        EXPECT_EQ(c.written ? 24450 : -7, Thousandths(value)) << c.what;
    }
    double value = -1;
    u32 format = 0;
    const char* units = nullptr;
    // A null count is not an error: the conversion returns success with the value 0.
    EXPECT_EQ(0, TARNX_AI_Check_24VConvert(nullptr, &value, &format, &units));
    EXPECT_EQ(0, Thousandths(value));
    u32 full_scale = 0;
    EXPECT_EQ(0, TARNX_AdcFullScaleGet(&full_scale));
    EXPECT_EQ(4096u, full_scale);
}

TEST_F(BoardIo, MinusTwelveVoltsIsMeasuredAgainstTheFiveVoltRail) {
    Put16(12, 512);  // AI_Check_5V: 5000 mV
    Run([] {
        struct Case {
            u32 count;
            s32 millivolts;
        };
        // (30 * count * 1000 + 2048) / 4096 - 5 * 5000
        const Case cases[] = {{2000, 14648 - 25000}, {4096, 30000 - 25000}, {0, -25000}};
        // For 2000 counts the first term is 60002048 / 4096 = 14648, and five times the 5000 mV of
        // the 5 V rail is taken off, leaving -10352 mV. The rail comes from the input block, which
        // is why this conversion can fail where the others cannot for lack of data.
        for (const Case& c : cases) {
            u32 count = c.count;
            double value = 0;
            u32 format = 0;
            const char* units = nullptr;
            EXPECT_EQ(0, TARNX_AI_N12VConvert(&count, &value, &format, &units));
            EXPECT_EQ(c.millivolts, Thousandths(value)) << c.count;
        }
        // The 5 V rail unreadable: value 0 and the failure.
        g_board_fails = true;
        // Without this step the 5 V reading would still come from the cached block and the failure
        // would not be noticed.
        g_ms += 50;
        u32 count = 2000;
        double value = 0;
        s32 marker = 99;
        std::memcpy(&value, &marker, sizeof marker);
        u32 format = 0;
        const char* units = nullptr;
        EXPECT_EQ(TARNX_FAILED, TARNX_AI_N12VConvert(&count, &value, &format, &units));
        // The 99 is overwritten with 0. This differs from a refusal over format or units, which
        // leaves the value as it was.
        EXPECT_EQ(0, Thousandths(value));
    });
}

TEST_F(BoardIo, MainBoardTemperature) {
    struct Case {
        u16 count;
        s16 tenths;
    };
    // The four points lie on a line of roughly 0.9 tenths of a degree per count starting at -99:
    // 512 counts add about 460 and give 361. Count 110 falls close to the zero crossing and must
    // give 0.
    const Case cases[] = {{0, -99}, {1024, 822}, {512, 361}, {110, 0}};
    Run([&] {
        for (const Case& c : cases) {
            Put16(18, c.count);
            // Moves past the refresh limit, so each case reads its own count and not the cached
            // one of the case before.
            g_ms += 50;
            s16 tenths = 1234;
            EXPECT_EQ(0, TARNX_MainBoardTemperatureGet(&tenths));
            EXPECT_EQ(c.tenths, tenths) << c.count;
        }
    });
}

TEST_F(BoardIo, NozzlePressureFilterSettlesAtSixteenTimesTheCount) {
    Run([] {
        Put16(36, 300);
        u32 value = 0;
        EXPECT_EQ(0, TARNX_NozzlePressureFilteredGet(&value));
        // 300 counts times 16 is 4800. Starting at the settled value avoids a slow climb from
        // zero.
        EXPECT_EQ(4800u, value);  // the first reading starts the filter
        Put16(36, 1000);
        g_ms += 50;
        u32 previous = value;
        // The clock stands still here, so all 400 calls see the same 1000 counts. The filter
        // advances per call, not per board read.
        for (int i = 0; i < 400; ++i) {
            EXPECT_EQ(0, TARNX_NozzlePressureFilteredGet(&value));
            // One unit of fall is tolerated between calls.
            EXPECT_GE(value + 1, previous) << "a rising input never makes the output fall";
            previous = value;
        }
        EXPECT_NEAR(16000.0, static_cast<double>(value), 2.0);
    });
}

// ---- LM83 ---------------------------------------------------------------------------------------------

std::vector<u32> g_i2c;
// Records every command word in order, so a test can compare the whole bus traffic, including the
// absence of further transactions.
void I2cObserver(u32 command) { g_i2c.push_back(command); }
// The register number sits in bits 16 to 23 and the data in the top byte, above a fixed lower
// half. Writing 60 to register 9 gives 0x3C090609.
u32 Lm83WriteWord(u32 reg, u32 data) { return (reg << 16) + (data << 24) + 0x0609; }
u32 Lm83ReadWord(u32 reg) { return (reg << 16) + 0x060B; }

bool HisrExists(const char* wanted) {
    // At most 32 entries are looked at. Names are compared whole, so a mere prefix does not match.
    NU_HISR* hisrs[32];
    const UNSIGNED n = NU_HISR_Pointers(hisrs, 32);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1];
        UNSIGNED scheduled, size, minimum;
        DATA_ELEMENT priority;
        VOID* base;
        if (NU_HISR_Information(hisrs[i], name, &scheduled, &priority, &base, &size, &minimum) == NU_SUCCESS &&
            std::strcmp(name, wanted) == 0)
            return true;
    }
    return false;
}

TEST_F(BoardIo, Lm83SetUpWritesConfigurationAndLimitsThenArmsTheAlarm) {
    Run([this] {
        u8 state = 0;
        s16 reading = 0;
        // Before the set-up has run, the health call reports a failure of its own instead of a
        // reading.
        EXPECT_EQ(TARNX_ERR_TEMP_SENSOR_INIT, TARNX_Lm83HealthInfoGet(&state, &reading));
        TARNX_I2cObserverSet(I2cObserver);
        EXPECT_EQ(0, TARNX_Lm83Initialize());
        // The order matters: the configuration register 9 comes first, then the four limits in the
        // order of their parameter elements, all at the default 127.
        EXPECT_EQ((std::vector<u32>{Lm83WriteWord(9, 60), Lm83WriteWord(11, 127), Lm83WriteWord(80, 127),
                                    Lm83WriteWord(13, 127), Lm83WriteWord(82, 127)}),
                  g_i2c);
        EXPECT_EQ(1, TARNX_Lm83AlarmReadyGet());
        EXPECT_TRUE(HisrExists("TEMPHISR"));
        EXPECT_EQ(TARNX_INT_LM83, *TARNX_BoardRegister(TARNX_REG_INT_ENABLE));
        EXPECT_EQ(8u, *TARNX_BoardRegister(TARNX_REG_I2C));
        EXPECT_EQ(0, TARNX_Lm83HealthInfoGet(&state, &reading));
        EXPECT_EQ(1, state);
        EXPECT_EQ(25, reading);  // fixed: the simulated controller reads every register as 0

        // The alarm: the status registers are read (which clears them) and
        // the monitor is told.
        g_i2c.clear();
        // Raises the alarm's vector as the hardware would. The sleep after it gives the TEMPHISR
        // work a chance to finish before the traffic is compared.
        KRN_InterruptRaise(TARNX_VECTOR_LM83, 0);
        NU_Sleep(1);
        EXPECT_EQ((std::vector<u32>{Lm83ReadWord(2), Lm83ReadWord(53)}), g_i2c);
        EXPECT_TRUE(
            KRN_RunUntil([this] { return console_.Seen("\n*** Attention: LM83 Temperatuers Are Too High!!!\n"); }, 20));
    });
}

TEST_F(BoardIo, Lm83SetUpStopsAtAFailedLimitRead) {
    Run([] {
        const u32 out_of_range = 200;
        // The unchecked write is needed to get 200 into the store at all. The range is then
        // checked when the set-up reads element 2, which is where it has to fail.
        ASSERT_EQ(0, PRM_KeyElementWriteNoCheck(TARNX_KEY_TEMP_THRESHOLD, 0, 2, &out_of_range, sizeof out_of_range));
        TARNX_I2cObserverSet(I2cObserver);
        const u16 status = TARNX_Lm83Initialize();
        EXPECT_NE(0, status);
        // The set-up's status wraps the parameter error, so the original code is unpacked before
        // it is compared.
        EXPECT_EQ(PRM_ERR_RANGE, ERR_ParamErrorCodeGet(status));
        // Elements 0 and 1 were already written when element 2 failed. Registers 13 and 82 are
        // never reached, and the alarm stays unarmed with no TEMPHISR created.
        EXPECT_EQ((std::vector<u32>{Lm83WriteWord(9, 60), Lm83WriteWord(11, 127), Lm83WriteWord(80, 127)}), g_i2c);
        EXPECT_EQ(0, TARNX_Lm83AlarmReadyGet());
        EXPECT_FALSE(HisrExists("TEMPHISR"));
        u8 state = 0;
        s16 reading = 0;
        EXPECT_EQ(0, TARNX_Lm83HealthInfoGet(&state, &reading)) << "the set-up ran";
    });
}

TEST(BoardLm83, TransactionWords) {
    TARNX_I2cObserverSet(I2cObserver);
    // Starts non-zero, so the zero expected after each read proves that the call stored something.
    u8 value = 0xAA;
    u32 temp = 0xAA;
    // A written limit does not come back: the controller reads every register as 0.
    EXPECT_EQ(0, TARNX_Lm83Write(11, 60));
    EXPECT_EQ(0, TARNX_Lm83Read(5, &value));
    EXPECT_EQ(0, value);
    value = 0xAA;
    EXPECT_EQ(0, TARNX_Lm83Read(48, &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(0, TARNX_I2cWrite(0x50, 3, 0x7F));
    EXPECT_EQ(0, TARNX_Lm83TempGet(&temp));
    EXPECT_EQ(0u, temp);
    EXPECT_EQ(0, TARNX_FpgaTempGet(&temp));
    EXPECT_EQ(0, TARNX_TempDiode1Get(&temp));
    EXPECT_EQ(0, TARNX_TempDiode2Get(&temp));
    // Ten words for eight calls, because the LM83 temperature call alone issues three. The others
    // issue one each, so an extra or missing transaction shifts the list and fails the comparison.
    const std::vector<u32> expected = {
        Lm83WriteWord(11, 60), Lm83ReadWord(5), Lm83ReadWord(48),
        (0x50u << 5) | (3u << 16) | (0x7Fu << 24) | 0x0601u,
        Lm83ReadWord(0), Lm83ReadWord(2), Lm83ReadWord(53),  // the temperature, then the alarm status cleared
        Lm83ReadWord(48), Lm83ReadWord(1), Lm83ReadWord(49),
    };
    EXPECT_EQ(expected, g_i2c);
    EXPECT_EQ(0x0408u, *TARNX_BoardRegister(TARNX_REG_I2C));
}

}  // namespace
