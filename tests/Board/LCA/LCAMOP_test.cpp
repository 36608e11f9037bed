// The FPGA monitor commands typed on the console of a booted firmware core.
#include <gtest/gtest.h>

#include <string>

#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"

namespace {

// Boots a small firmware core with the LCA layer on the virtual clock, types monitor commands and
// checks both the printed text and the registers behind it. The fixture passes this start routine
// to KRN_Boot, waits for the monitor to come up and raises the access level, after which Run feeds
// one line at a time and returns its output. The order here matters: the kernel comes first and
// MOP_LateInitialize last, once LCA_Initialize has run. Code that needs task context goes through
// KRN_RunAsTask. Commands within a test build on each other, since registers, traces and settings
// persist until the next boot.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    LCA_Initialize();
    MOP_LateInitialize();
}

u16 Reg16(u32 block, u32 offset) { return LCA_RegRead16(LCA_Reg16(block, offset)); }
u32 Reg32(u32 block, u32 offset) { return LCA_RegRead32(LCA_Reg32(block, offset)); }

// Does nothing, because the registrations below need just a valid function and the counts are read
// from the listing.
void Mpc() {}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The console capture is a member and so exists before SetUp boots, which lets it catch the
// startup text that SetUp waits for.
class LcaMopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        LCASIM_Stop();
        // The serial number line shows that startup has got far enough to go on. A failed ASSERT
        // in SetUp keeps the test body from running.
        ASSERT_TRUE(KRN_RunUntil([&] { return console.Seen("Machine Serial Number:"); }, 100));
        KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
        KRN_ClockStep(5);
        // Drops the startup text so that a test sees the answers to its own commands.
        console.Fresh();
    }
    // Types a command line and answers what it printed up to its result line.
    std::string Run(const std::string& line, UNSIGNED max_ticks = 100) {
        console.Fresh();
        // The carriage return stands for the Enter key that ends a command line.
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), keys.size());
        // Ends on a result line of either kind or on an error text. A timeout is not reported
        // here: the caller gets what was printed so far and its own check fails.
        KRN_RunUntil([&] { return console.Seen("*** Command ") || console.Seen("Error: "); }, max_ticks);
        // The wait ends at the prefix "*** Command ", so a few more ticks let the word after it
        // and the rest of the output arrive.
        KRN_ClockStep(3);
        return console.Fresh();
    }
    ConsoleCapture console;
};

}  // namespace

TEST_F(LcaMopTest, StatusLoadAndInterruptSlotListing) {
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"lca", "\nLCAZUL Xilinx Status:\n=====================\nLCA Configured\nLCA Version 0.00\n*** Command Complete"},
        {"lca load", "\r\nProgramming the LCA does not work under MS Simulation.\r\n*** Command Complete"},
        {"lca irq",
         "\nRegistered LCA CallBack Functions:\n==================================\n"
         "01 registration(s) successful.\n00 registration(s) failed.\n"
         "\nPri Mask  Ena     Count  Description\n=======================================\n"
         "10  0001   on         0  Latch\n*** Command Complete"},
    };
    for (const Case& c : cases) {
        const std::string out = Run(c.line);
        EXPECT_TRUE(Has(out, c.expected)) << c.line << "\n" << out;
    }

    // An owner that has not enabled its source shows "off"; counts and refusals show.
    KRN_RunAsTask([] {
        LCAIRQ_CallbackRegister(LCAIRQ_SLOT_MPC, LCAIRQ_MASK_MPC, Mpc, "MPC");
        // The latch slot is already taken, as the first listing shows, so this attempt is refused
        // and counted as the one failed registration.
        LCAIRQ_CallbackRegister(LCAIRQ_SLOT_LATCH, LCAIRQ_MASK_LATCH, Mpc, "again");
        LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_LATCH);
        // Two raises of the shared vector bring Latch, which is on, to 2, while MPC, registered
        // but not enabled, stays at 0.
        KRN_InterruptRaise(LCAIRQ_VECTOR, 0);
        KRN_InterruptRaise(LCAIRQ_VECTOR, 0);
    });
    std::string out = Run("lca irq");
    EXPECT_TRUE(Has(out, "02 registration(s) successful.\n01 registration(s) failed.\n")) << out;
    EXPECT_TRUE(Has(out, "02  0020  off         0  MPC\n10  0001   on         2  Latch\n*** Command Complete")) << out;
    out = Run("lca irq reset");
    EXPECT_TRUE(Has(out, "\nAll LCA IRQ counters reset to 0.\n*** Command Complete")) << out;
    // The reset clears the counters and nothing else: Latch is still registered and on.
    EXPECT_TRUE(Has(Run("lca irq"), "10  0001   on         0  Latch\n"));
}

TEST_F(LcaMopTest, DebugRegisterAndTraces) {
    EXPECT_TRUE(Has(Run("lca fwdbg"), "Firmware Debug Register:  0000H\n*** Command Complete"));
    // The argument is read as hexadecimal, with or without capitals.
    EXPECT_TRUE(Has(Run("lca fwdbg 12ab"), "Firmware Debug Register:  12ABH\n*** Command Complete"));
    EXPECT_EQ(0x12AB, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG));
    // 10000 is 0x10000, one more than the 16-bit register can hold. It is refused while the line
    // is parsed, so the register keeps 12AB.
    const std::string big = Run("lca fwdbg 10000");
    EXPECT_TRUE(Has(big, "Argument out of range: '10000'. Valid range is 0 to FFFF")) << big;
    EXPECT_EQ(0x12AB, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG));

    EXPECT_TRUE(Has(Run("lca trace dump"), "Datapath register trace: 0 entries\n*** Command Complete"));
    EXPECT_TRUE(Has(Run("lca trace enable"), "Datapath tracing is now enabled\n"));
    KRN_RunAsTask([] {
        // The fields stand in the order of the printed columns. The registers come out in
        // hexadecimal and the time at the end in decimal.
        const LCA_DatapathTraceEntry e{0x12, 0x3456, 0x7, 0xABCD, 0x1, 0x2, 0x3, 123456};
        LCA_DatapathTraceRecord(&e);
    });
    std::string out = Run("lca trace dump");
    EXPECT_TRUE(Has(out, "Datapath register trace: 1 entries\n"
                         "SwthCnt MaskLoc MaskSSS SScanSt FBufRdyT BufRdyT GrowLim Time(us)\n"
                         "======= ======= ======= ======= ======== ======= ======= =========\n"
                         "  0012    3456    0007    ABCD     0001    0002    0003  123456\n"))
        << out;
    EXPECT_TRUE(Has(Run("lca trace disable"), "Datapath tracing is now disabled\n"));
    KRN_RunAsTask([] {
        const LCA_DatapathTraceEntry e{};
        LCA_DatapathTraceRecord(&e);  // not recorded while off
    });
    // Disabling stops recording but keeps what is there, so the earlier entry can still be listed
    // and the second record is not added.
    EXPECT_TRUE(Has(Run("lca trace dump"), "Datapath register trace: 1 entries\n"));
    EXPECT_TRUE(Has(Run("lca trace enable"), "enabled"));
    EXPECT_TRUE(Has(Run("lca trace dump"), "Datapath register trace: 0 entries\n"));  // enabling empties

    EXPECT_TRUE(Has(Run("lca bstrace enable"), "Blank Skipping tracing is now enabled\n"));
    KRN_RunAsTask([] {
        const LCA_BlankSkipLatchTraceEntry e{1, 2, 3, 4};
        LCA_BlankSkipLatchTraceRecord(&e);
    });
    out = Run("lca bstrace dump");
    // Blank skipping keeps two traces, and a latch record goes into the second one without
    // touching the first.
    EXPECT_TRUE(Has(out, "Blank skipping trace: 0 entries\nBlank skipping latch trace: 1 entries\n"
                         "SwthCnt SScanSt GrowLim Time(us)\n======= ======= ======= ========\n"
                         "  0001    0002     0003   4\n*** Command Complete"))
        << out;
}

TEST_F(LcaMopTest, SpdDumpReportsTheMissingEepromAtEveryAddress) {
    const UNSIGNED before = NU_Retrieve_Clock();
    // 128 addresses at one tick each take longer than the default limit of 100 ticks, hence the
    // 400.
    const std::string out = Run("lca spddump", 400);
    EXPECT_TRUE(Has(out, "Addr Value\n---- -----\n   0  Error 37808 - couldn't read eeprom\n"
                         "   1  Error 37808 - couldn't read eeprom\n"))
        << out;
    EXPECT_TRUE(Has(out, " 127  Error 37808 - couldn't read eeprom\n*** Command Complete")) << out;
    // Addresses run from 0 to 127, so a line for 128 would mean one read too many.
    EXPECT_FALSE(Has(out, " 128 "));
    EXPECT_GE(NU_Retrieve_Clock() - before, 128u);  // one tick after each address
}

TEST_F(LcaMopTest, TspStatusSettingsAndRefusals) {
    EXPECT_TRUE(Has(Run("tsp scanlines 1"), "*** Command Complete"));
    // The register holds the number of scanlines less one, so 1 is stored as 0 and the status
    // below prints it as 1 again.
    EXPECT_EQ(0u, Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES));
    EXPECT_TRUE(Has(Run("tsp 0 enable"), "*** Command Complete"));
    EXPECT_TRUE(Has(Run("tsp pesel enable"), "*** Command Complete"));
    std::string out = Run("tsp");
    // "Enabled" follows the command just typed, while "Detected" is separate and stays NO! for
    // both processors.
    EXPECT_TRUE(Has(out, "\n  Version:           0.0\n  Max Scanlines:     1\n  Current Scanlines: 0\n"
                         "  PE_Sel:            Enabled\n      TSP        TSP       Pckt-Errors?\n"
                         "    Enabled ?  Detected ?  Long  Short\n    =========  ==========  ===== =====\n"
                         "  0:  Yes        NO!       No     No \n  1:  No         NO!       No     No \n"
                         "*** Command Complete"))
        << out;
    out = Run("tsp 1");
    EXPECT_TRUE(Has(out, "=====\n  1:  No         NO!       No     No \n*** Command Complete")) << out;
    EXPECT_FALSE(Has(out, "  0:  ")) << out;

    // Processor numbers end at 1. A scanline count of 0 has no value less one to store, and
    // 16777217 is one above 2^24.
    struct Refusal {
        const char* line;
        const char* expected;
    } refusals[] = {
        {"tsp 2", "*** Command Failed: 37805"},
        {"tsp 2 enable", "*** Command Failed: 37805"},
        {"tsp 5 clear", "*** Command Failed: 37805"},
        {"tsp scanlines 0", "*** Command Failed: 37805"},
        {"tsp scanlines 16777217", "*** Command Failed: 37805"},
    };
    for (const Refusal& r : refusals) {
        out = Run(r.line);
        EXPECT_TRUE(Has(out, r.expected)) << r.line << "\n" << out;
        // A refused command must stop at its result line and not go on to print the status table.
        EXPECT_FALSE(Has(out, "Max Scanlines")) << r.line;
    }
    EXPECT_EQ(0u, Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES));
    EXPECT_TRUE(Has(Run("tsp start"), "*** Command Complete"));
}

TEST_F(LcaMopTest, TspTestPlotWithStoredAndGivenSettings) {
    std::string out = Run("tsp test");
    EXPECT_TRUE(Has(out, "Initializing Mainscan length to 62400\nSetting TSP scanlines to 72000:  OK\n"
                         "Enabling TSP Processor 0:  OK\nEnabling TSP Processor 1:  OK\n"
                         "Resetting DPC Control Register\nResetting DPC OCCT Register (Plot Reset)\n"
                         "Plot command Setting IMAGE, RUNE, RUNF\nStarting TSP Plot:  OK\n*** Command Complete"))
        << out;
    // Mainscan length is stored in units of 16, less one: 62400 / 16 - 1 = 3899. In the same way
    // 320 gives 19 further down.
    EXPECT_EQ(3899, Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH));
    EXPECT_EQ(71999u, Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES));
    EXPECT_EQ(LCA_OCCT_PLOT_RESET, Reg16(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL));
    // Masked to the three lowest bits, so other bits of the control register do not matter here.
    EXPECT_EQ(0x0007, Reg16(LCA_BLOCK_DPC, LCA_DPC_CONTROL) & 0x0007);
    EXPECT_EQ(LCA_TSP_ST_ENABLE, Reg16(LCA_BLOCK_TSP, LCA_TSP_STATUS1));

    // The arguments are scanlines, processor mask and mainscan length. Mask 1 has bit 0 alone, so
    // processor 0 is enabled and processor 1 is actively switched off, while 3 would enable both.
    out = Run("tsp test 100 1 320");
    EXPECT_TRUE(Has(out, "Initializing Mainscan length to 320\nSetting TSP scanlines to 100:  OK\n"
                         "Enabling TSP Processor 0:  OK\nDISabling TSP Processor 1:  OK\n"))
        << out;
    EXPECT_EQ(19, Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH));
    EXPECT_EQ(0, Reg16(LCA_BLOCK_TSP, LCA_TSP_STATUS1));
    // The values given are kept for the next plain "tsp test".
    EXPECT_TRUE(Has(Run("tsp test"), "Initializing Mainscan length to 320\nSetting TSP scanlines to 100:  OK\n"));
    // A scanline count of 0 gets past the parser and fails in the step that sets it, so the
    // failure is part of the plot's own output. A mainscan length of 0 is already refused as an
    // argument.
    EXPECT_TRUE(Has(Run("tsp test 0 3 320"), "Setting TSP scanlines to 0:  FAILED: 37805\n"));
    EXPECT_TRUE(Has(Run("tsp test 100 3 0"), "Argument out of range: '0'. Valid range is 1 to 1048576"));
}

TEST_F(LcaMopTest, LatchListingSetupAndRefusals) {
    EXPECT_TRUE(Has(Run("latch 3 setup 17 rise"), "*** Command Complete"));
    std::string out = Run("latch 3");
    // Setup also enables the latch, which is why it shows Yes without a separate enable.
    EXPECT_TRUE(Has(out, "\n     Sensor#   Edge  Enabled  Notify  Drum Pos  Car Pos\n"
                         "     ========  ====  =======  ======  ========  ========\n"
                         "  3:       17  Rise  Yes      No             0         0\n*** Command Complete"))
        << out;
    EXPECT_TRUE(Has(Run("latch 3 disable"), "*** Command Complete"));
    KRN_RunAsTask([] {
        // Each latch has a block of 16 bytes, so latch 15 starts at offset 240. Its status word is
        // there, the 16-bit drum position at 246 and the 32-bit carriage position at 248.
        LCA_RegWrite32(LCA_Reg32(LCA_BLOCK_LATCH, 15 * 16u), LCA_LATCH_TRIGGERED);
        LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_LATCH, 15 * 16u + 6), 1234);
        LCA_RegWrite32(LCA_Reg32(LCA_BLOCK_LATCH, 15 * 16u + 8), 98765432);
    });
    out = Run("latch");
    EXPECT_TRUE(Has(out, "  0:        0  Fall  No       No             0         0\n")) << out;
    // Disabling leaves sensor and edge as they were set up.
    EXPECT_TRUE(Has(out, "  3:       17  Rise  No       No             0         0\n")) << out;
    EXPECT_TRUE(Has(out, " 15:        0  Fall  No       Yes         1234  98765432\n*** Command Complete")) << out;

    EXPECT_TRUE(Has(Run("latch 16"), "*** Command Failed: 37806"));
    EXPECT_TRUE(Has(Run("latch 16 enable"), "*** Command Failed: 37806"));
    EXPECT_TRUE(Has(Run("latch 16 setup 1 fall"), "*** Command Failed: 37806"));
    // Here the sensor number is what is wrong, and the parser refuses it with a range message,
    // unlike the bad latch number above, which fails inside the command.
    out = Run("latch 2 setup 32 rise");
    EXPECT_TRUE(Has(out, "Argument out of range: '32'. Valid range is 0 to 31")) << out;
    // Starts at 9 so that reading 0 shows both that the call filled it in and that the refused
    // setup changed nothing.
    u16 sensor = 9;
    LCA_LatchSensorGet(2, &sensor);
    EXPECT_EQ(0, sensor);
}

TEST_F(LcaMopTest, OverwritingPatternsAndMaskRegisters) {
    for (const char* line : {"ovwr", "list ovwr", "ovwr list", "ovwr load 3", "ovwr verify", "ovwr dump 1",
                             "ovwr enable", "ovwr disable"}) {
        const std::string out = Run(line);
        EXPECT_TRUE(Has(out, "Error: Overwriting patterns are not supported in Win32 builds.\n")) << line << "\n"
                                                                                                 << out;
    }
    // The rows run in order and share the registers: the last one gives no value and must print
    // the 1234 written by the first.
    struct Mask {
        const char* line;
        const char* expected;
        u32 offset;
        u16 value;
    } masks[] = {
        {"ovwr mask start 1234", "OVWR Mask Start register set to 1234\n", LCA_DP_OVWR_MASK_START, 0x1234},
        {"ovwr mask end beef", "OVWR Mask End register set to BEEF\n", LCA_DP_OVWR_MASK_END, 0xBEEF},
        {"ovwr mask loc 7", "OVWR Mask Location register set to 0007\n", LCA_DP_OVWR_MASK_LOC, 0x0007},
        {"ovwr mask start", "OVWR Mask Start register set to 1234\n", LCA_DP_OVWR_MASK_START, 0x1234},
    };
    for (const Mask& m : masks) {
        const std::string out = Run(m.line);
        EXPECT_TRUE(Has(out, std::string(m.expected) + "*** Command Complete")) << m.line << "\n" << out;
        EXPECT_EQ(m.value, Reg16(LCA_BLOCK_DATAPATH, m.offset)) << m.line;
    }
}

TEST_F(LcaMopTest, ScanlineReadAndWrite) {
    // Without a start word and a count, a read covers the first 16 words of the scanline.
    std::string out = Run("scanline read 0");
    EXPECT_TRUE(Has(out, "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 \n"
                         "*** Command Complete"))
        << out;
    EXPECT_EQ(LCA_DP_CTRL_SDRAM_SELECT, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL));  // access selected
    // The last word addressed: word 15 of scanline 0, doubled.
    EXPECT_EQ(15, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_LOW));

    EXPECT_TRUE(Has(Run("scanline write 1 4 abcd"), "*** Command Complete"));
    EXPECT_EQ(0xABCD, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_DATA));
    // A scanline takes 32 addresses, so word 4 of scanline 1 is at 1 * 32 + 4 = 36.
    EXPECT_EQ(32 + 4, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_LOW));
    // Memory registers give back the last data word for every address.
    out = Run("scanline read 2 5 3");
    EXPECT_TRUE(Has(out, "ABCD ABCD ABCD \n*** Command Complete")) << out;
    // Three words from word 5 of scanline 2 end at 2 * 32 + 5 + 2 = 71, and the address register
    // stays on that last word.
    EXPECT_EQ(64 + 7, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_LOW));
}

TEST_F(LcaMopTest, FieldLevelCannotReachTheRegisterCommands) {
    // SetUp has raised the level to developer, so it is lowered again before anything is typed.
    KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_FIELD); });
    KRN_ClockStep(3);
    // One command from each family, with arguments that would be accepted at a higher level, so
    // access is the one reason left for a refusal.
    for (const char* line : {"lca", "tsp scanlines 5", "latch 1 enable", "scanline write 1 1 1", "ovwr mask end 1"}) {
        const std::string out = Run(line);
        EXPECT_TRUE(Has(out, "Access denied.")) << line << "\n" << out;
    }
    // An accepted "tsp scanlines 5" would have left 4 in the register.
    EXPECT_EQ(0u, Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES));
}
