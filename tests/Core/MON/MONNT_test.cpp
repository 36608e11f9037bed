// The monitor's host glue: command files typed in by "MONRUN", the named pipe
// as a second console, and the monitor's own commands (reset, history, opt,
// run, pb/pw/pl).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

// KRN_Boot gets this as its start-up routine. NUC_Initialize comes first and is the one that takes
// the memory block.
void BootInit(void* memory) {
    NUC_Initialize(memory);
    ERR_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    UTL_Initialize();
    MOP_LateInitialize();
}

// The arguments are writable arrays because argv holds plain char pointers, which cannot point at
// string literals. The value 9876 is what "opt port" is expected to print later.
char g_arg0[] = "tarn";
char g_port[] = "-port=9876";
char g_flag[] = "-flag";
char g_run[] = "-run=boot.cmd";
char* g_argv[] = {g_arg0, g_port, g_flag, nullptr, nullptr};

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next call. No line end is added.
void WriteFile(const char* name, const std::string& text) { std::ofstream(name) << text; }

class MonNt : public ::testing::Test {
  protected:
    // Slot 3 of the arguments holds either the run option or the terminating null, and the count
    // passed on is 4 or 3 to match. The five extra ticks let the rest of the start-up text come
    // out, and Fresh then discards it. A failed assertion leaves only this method, not the test
    // that called it.
    void Boot(bool with_run_option = false) {
        g_argv[3] = with_run_option ? g_run : nullptr;
        KRN_Boot(with_run_option ? 4 : 3, g_argv, BootInit, KRN_CLOCK_VIRTUAL);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Machine Serial Number:"); }, 100));
        KRN_ClockStep(5);
        console_.Fresh();
    }
    // Types one line and returns what it printed. The default text to wait for is the common start
    // of "*** Command Complete" and "*** Command Failed", so either outcome ends the wait.
    std::string Command(const std::string& line, const char* until = "*** Command") {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen(until); }, 400)) << line;
        // Lines can follow the one waited for, such as the bracketed reason after a failed
        // command, and these ticks let them arrive.
        KRN_ClockStep(5);
        const std::string out = console_.Fresh();
        // The echo of the typed line ends with the first "\n\r". For "opt port\n\rOption token
        // found..." the result starts at "Option"; without that mark the whole text is returned.
        const size_t at = out.find("\n\r");
        return at == std::string::npos ? out : out.substr(at + 2);
    }
    bool WaitFor(const std::string& text, UNSIGNED ticks = 400) {
        return KRN_RunUntil([&] { return console_.Seen(text); }, ticks);
    }

    TempDir dir_;
    ConsoleCapture console_;
};

const char kComplete[] = "*** Command Complete\n";

// ---- Command files ---------------------------------------------------------------------------------

// A path typed on the console keeps its slashes in the refusal.
TEST_F(MonNt, RunOfAPathOutsideNamesItAsTyped) {
    Boot();
    const std::string refusal = "Command files must lie in the working directory or below it: /etc/passwd\n";
    const std::string out = Command("run /etc/passwd");
    // The run command only queues the file, so the refusal can appear within the command's own
    // output or some ticks after it.
    EXPECT_TRUE(out.find(refusal) != std::string::npos || WaitFor(refusal)) << out;
}

TEST_F(MonNt, RunTypesEachLineOfTheFileIntoTheMonitor) {
    WriteFile("three.cmd", "opt port\nopt flag\nopt none\n");
    Boot();
    console_.Fresh();
    // The length 14 is the 13 characters of "run three.cmd" plus the carriage return.
    KRN_ConsoleInject("run three.cmd\r", 14);
    ASSERT_TRUE(WaitFor("Keyboard input is re-enabled....\n", 1000));
    KRN_ClockStep(20);
    const std::string out = console_.Fresh();
    // A text that is missing gives npos, the largest size_t, so the comparison that has it on the
    // left fails. Only the last position could slip through, and the wait above has already seen
    // that line.
    const size_t disabled = out.find("Keyboard input is disabled....\n");
    const size_t first = out.find("opt port\n\rOption token found, Value:'9876'\n*** Command Complete\n");
    const size_t second = out.find("opt flag\n\rOption token found, but no parameter value specified\n");
    const size_t third = out.find("opt none\n\rOption token not found.\n*** Command Complete\n");
    const size_t enabled = out.find("Keyboard input is re-enabled....\n");
    ASSERT_NE(std::string::npos, disabled) << out;
    EXPECT_LT(disabled, first) << out;
    EXPECT_LT(first, second) << out;
    EXPECT_LT(second, third) << out;
    EXPECT_LT(third, enabled) << out;
    EXPECT_EQ(4u, Occurrences(out, "*** Command Complete\n")) << out;  // run, then the three lines
    // The keyboard works again afterwards.
    EXPECT_EQ(std::string("Option token found, Value:'9876'\n") + kComplete, Command("opt port"));
}

TEST_F(MonNt, RunOptionRunsAFileAtStartUp) {
    // The file must exist before the boot, because the option has it run during start-up.
    WriteFile("boot.cmd", "opt port");  // the last line needs no line end
    Boot(true);
    ASSERT_TRUE(WaitFor("Keyboard input is re-enabled....\n", 1000));
    // The whole text is searched, since part of the file's output may already have been taken by
    // the Fresh at the end of Boot.
    EXPECT_NE(std::string::npos, console_.Text().find("Option token found, Value:'9876'\n*** Command Complete\n"));
}

TEST_F(MonNt, RunRefusalsAndMissingFiles) {
    Boot();
    struct Case {
        const char* line;
        const char* printed;
    };
    // The 26 letters with five digits make 31 characters, one too many; with four digits they make
    // exactly 30 and pass the length check.
    const Case cases[] = {
        {"run nosuch.cmd", "Error opening file : nosuch.cmd\n"},
        {"run abcdefghijklmnopqrstuvwxyz12345", "Filename is longer than 30 characters, rename file and try again.\n"},
        {"run abcdefghijklmnopqrstuvwxyz1234", ""},  // 30 characters: queued, then not found
    };
    for (const Case& c : cases) {
        // Even a refused name ends in "Command Complete": the error is shown as text only and is
        // not the command's result.
        EXPECT_NE(std::string::npos, Command(c.line).find(kComplete)) << c.line;
        // A queued file is opened after the command has ended, so its error needs some more ticks
        // to appear.
        KRN_ClockStep(20);
        const std::string out = console_.Text();
        if (c.printed[0] != '\0') {
            EXPECT_NE(std::string::npos, out.find(c.printed)) << c.line;
        }
    }
    EXPECT_NE(std::string::npos, console_.Text().find("Error opening file : abcdefghijklmnopqrstuvwxyz1234\n"));
    // Names that leave the working directory, handed over by programs.
    for (const char* name : {"/etc/passwd", "../outside.cmd", "a/../../b"}) {
        // Queueing directly skips the run command and its own checks. The last name starts inside
        // the directory and climbs out only with its second "..".
        KRN_RunAsTask([&] { MON_RunFileQueue(name); });
        ASSERT_TRUE(WaitFor(std::string("Command files must lie in the working directory or below it: ") + name));
    }
    // Links are followed before the check: one leading out is refused, even
    // to a file that exists; a folder is no command file.
    const std::string outside = dir_.path() + "-outside.cmd";
    // This file lies beside the temporary directory, not in it, so the test has to unlink it
    // itself.
    WriteFile(outside.c_str(), "opt port\n");
    ASSERT_EQ(0, symlink(outside.c_str(), "link.cmd"));
    ASSERT_EQ(0, symlink("/etc", "etclink"));
    mkdir("folder", 0700);
    // The link to /etc leads to a folder too, yet it is refused for its place: that check comes
    // before the one for folders.
    const Case refused[] = {
        {"link.cmd", "Command files must lie in the working directory or below it: link.cmd\n"},
        {"etclink", "Command files must lie in the working directory or below it: etclink\n"},
        {"folder", "Error opening file : folder is a folder, not a command file\n"},
    };
    for (const Case& c : refused) {
        KRN_RunAsTask([&] { MON_RunFileQueue(c.line); });
        EXPECT_TRUE(WaitFor(c.printed)) << c.line;
    }
    unlink(outside.c_str());
    // The monitor prints this line when it begins to type a file, so its absence from the whole
    // text shows that no file has been run so far.
    EXPECT_EQ(std::string::npos, console_.Text().find("Keyboard input is disabled"));
    // A file in a directory below is fine, through a link inside too.
    mkdir("sub", 0700);
    WriteFile("sub/one.cmd", "opt port\n");
    ASSERT_EQ(0, symlink("sub/one.cmd", "inside.cmd"));
    KRN_RunAsTask([] { MON_RunFileQueue("inside.cmd"); });
    EXPECT_TRUE(WaitFor("Keyboard input is re-enabled....\n", 1000));
}

// ---- Options -----------------------------------------------------------------------------------------

TEST_F(MonNt, OptShowsCommandLineOptions) {
    Boot();
    struct Case {
        const char* line;
        const char* printed;
    };
    // The complete output is compared, so an extra line would fail too. An unknown option and the
    // 27-character name also end with "Command Complete".
    const Case cases[] = {
        {"opt port", "Option token found, Value:'9876'\n"},
        {"opt flag", "Option token found, but no parameter value specified\n"},
        {"opt nothere", "Option token not found.\n"},
        {"opt averyveryverylongoptionname", "Firmware error detected.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.printed) + kComplete, Command(c.line)) << c.line;
}

// ---- Reset -----------------------------------------------------------------------------------------------

void ShowReason(u32 restart_type) {
    // The reason goes to stderr because that is the stream EXPECT_EXIT matches its pattern
    // against.
    std::fprintf(stderr, "reason=%u type=%u\n", TARNX_ResetReasonGet(), restart_type);
}

TEST_F(MonNt, ResetEndsTheProcess) {
    struct Case {
        const char* line;
        const char* seen;
    };
    const Case cases[] = {
        {"reset", "reason=4 type=0"},
        {"reset boot", "reason=4 type=1"},
        {"reset bbr", "reason=4 type=2"},
        {"reset cold", "reason=4 type=0"},
    };
    // Each case boots inside the child process that EXPECT_EXIT starts, so the reset ends that
    // child and the test process carries on. If the reset does not come within 50 ticks, the child
    // leaves with 7 instead of the expected 0. A bare "reset" gives the same restart type as
    // "reset cold".
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                Boot();
                TARNX_PreResetHookSet(ShowReason);
                const std::string keys = std::string(c.line) + "\r";
                KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
                KRN_ClockStep(50);
                std::fprintf(stderr, "still running\n");
                std::_Exit(7);
            },
            ::testing::ExitedWithCode(0), c.seen)
            << c.line;
    }
}

// Unlike the other resets this one returns, as a failed command, and the process lives on. The
// reason is recorded all the same, with the same value 4.
TEST_F(MonNt, PartialResetSaysThatNothingWasReset) {
    Boot();
    const std::string out = Command("reset partial");
    EXPECT_EQ("Reset reason recorded; a partial (warm) reset is not available on this host.\n"
              "*** Command Failed: 33701\n"
              "   [Partial (warm) reset not performed]\n",
              out);
    EXPECT_EQ(4u, TARNX_ResetReasonGet());
}

// ---- History ---------------------------------------------------------------------------------------------

TEST_F(MonNt, HistoryCommands) {
    Boot();
    Command("access dev");
    EXPECT_EQ(std::string("History logging is disabled\n\n") + kComplete, Command("history"));
    EXPECT_EQ(std::string("History logging is enabled\n\n") + kComplete, Command("history enable"));
    // The records are made from within a kernel task, whose name TEST then shows up in the task
    // column.
    KRN_RunAsTask([] {
        UTL_HistoryRecord("MDHCORE", "SEQ", 812);
        UTL_HistoryRecord("DRSAPI", "CMDS", 77);
    });
    const std::string out = Command("history display");
    const std::string head =
        "\nEntry Time         File Name         Task     Type  Line\n"
        "      ssss:mmm:uuu                                  Number\n"
        "----- ------------ ----------------- -------- ----- ------\n";
    ASSERT_EQ(0u, out.find(head)) << out;
    // With the heading cut off, a match at position 0 means the first row. The time differs from
    // run to run, so the row is compared only from the file name onwards.
    const std::string rows = out.substr(head.size());
    // Entry, time (seconds:ms:us), file, task, type, line.
    EXPECT_NE(std::string::npos, rows.find(" MDHCORE           TEST     SEQ   812   \n")) << rows;
    EXPECT_EQ(0u, rows.find("1     ")) << rows;
    EXPECT_NE(std::string::npos, rows.find("\n2     ")) << rows;
    EXPECT_NE(std::string::npos, rows.find("End of History List\n\n*** Command Complete\n")) << rows;
    // Listed entries are taken out; logging is on again as before.
    EXPECT_EQ(0u, Command("history display").find(head + "End of History List\n\n"));
    EXPECT_EQ(std::string("History logging is enabled\n\n") + kComplete, Command("history"));
    EXPECT_EQ(std::string("History logging is disabled\n\n") + kComplete, Command("history disable"));
}

// ---- Peripherals -------------------------------------------------------------------------------------------

TEST_F(MonNt, PeripheralCommands) {
    Boot();
    Command("access dev");
    // Without a map all three widths are refused, for reads and for a write alike, before the
    // peripheral's name matters.
    for (const char* line : {"pb uart 10", "pw uart 10 1234", "pl fpga 0"})
        EXPECT_EQ(std::string("Error: memory map has not been defined\n") + kComplete, Command(line)) << line;

    // Two peripherals inside a block the firmware owns.
    alignas(8) static u8 ram[0x200];
    // The peripheral commands reach only memory that is registered as the firmware's, so the block
    // is registered before the map refers to it.
    ASSERT_EQ(0, MOP_MemoryRegionRegister(ram, sizeof ram, "PERIPH"));
    const uintptr_t base = reinterpret_cast<uintptr_t>(ram);
    static const char* const names[] = {"none", "uart", "fpga"};
    // The second field picks the name by its index in names: 1 is uart and 2 is fpga. The bases
    // are filled in below, as the block's address is known only at run time.
    static MONNT_PeripheralEntry map[] = {{0, 1, 0}, {0, 2, 0}};
    map[0].base = base;
    map[1].base = base + 0x100;
    MONNT_PeripheralMapSet(map, 2, names, 3);
    // Read from the same offset, these bytes show the little-endian order: 11h as a byte, 2211h as
    // a word and 44332211h as a long word.
    const u8 bytes[] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(ram + 0x10, bytes, 4);
    // Gives the address as the commands print it, which is the low 32 bits of the host address in
    // eight hex digits.
    auto at = [&](u32 offset) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<u32>(base + offset));
        return std::string(text);
    };
    struct Case {
        const char* line;
        std::string printed;
    };
    // Offsets and values are typed in hex. Names match in either case and are printed as typed. In
    // the last case fpga starts at 100h, so offset FE is 1FEh in the block; a long word there
    // would need the bytes up to 201h, but the block ends at 1FFh.
    const Case cases[] = {
        {"pb uart 10", "Display byte <uart> offset 10: " + at(0x10) + " - 11h\n"},
        {"pw uart 10", "Display word <uart> offset 10: " + at(0x10) + " - 2211h\n"},
        {"pl uart 10", "Display long word <uart> offset 10: " + at(0x10) + " - 44332211h\n"},
        {"pb UART 11 ab", "Write byte <UART> offset 11: address = " + at(0x11) + "h, byte = ABh\n"},
        {"pw fpga 4 beef", "Write word <fpga> offset 4: address = " + at(0x104) + "h, word = BEEFh\n"},
        {"pl fpga 8 12345678",
         "Write long word <fpga> offset 8: address = " + at(0x108) + "h, long word = 12345678h\n"},
        {"pb disk 0", "Error: unknown peripheral name: disk\n"},
        {"pl fpga FE", "Error: address " + at(0x1FE) + " is not firmware memory\n"},  // runs past the block
    };
    for (const Case& c : cases) EXPECT_EQ(c.printed + kComplete, Command(c.line)) << c.line;
    // The printed text alone would not prove a write, so the memory is checked too. BEEFh is
    // stored low byte first, as EFh and then BEh.
    EXPECT_EQ(0xAB, ram[0x11]);
    EXPECT_EQ(0xEF, ram[0x104]);
    EXPECT_EQ(0xBE, ram[0x105]);
    EXPECT_EQ(0x78, ram[0x108]);
    // The map is taken out again so that a later test in the same process does not find these
    // peripherals.
    MONNT_PeripheralMapSet(nullptr, 0, nullptr, 0);
}

// ---- Named pipe ---------------------------------------------------------------------------------------------

int PeerConnect(const char* path) {
    // Returns a connected socket that the caller must close, or -1 when nobody listens at the
    // path.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final zero from the initialisation,
    // even for a path that is too long.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // A read gives up after 20 ms, because the caller has to keep stepping the virtual clock for
    // the monitor to produce any output.
    timeval limit = {0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

TEST_F(MonNt, APeerOnThePipeTypesCommandsAndReadsTheOutput) {
    Boot();
    ASSERT_EQ(1, MON_PipeIsOpen());
    ASSERT_NE(nullptr, MONNT_PipeLinkGet());
    EXPECT_STREQ("\\\\.\\pipe\\ZUL_WS-ASCII", UTL_PipeNameGet(MONNT_PipeLinkGet()));
    const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(peer, 0);
    // The link's receive thread takes the peer; then the peer types a line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The receive thread works in real time while the kernel runs on the virtual clock, so the
    // limit is real time. Both loops share the same ten seconds.
    while (UTL_PipeStateGet(MONNT_PipeLinkGet()) != 0 && std::chrono::steady_clock::now() < deadline)
        KRN_ClockStep(1);
    ASSERT_EQ(0, UTL_PipeStateGet(MONNT_PipeLinkGet()));
    ASSERT_EQ(9, write(peer, "opt port\r", 9));
    std::string received;
    // The output can arrive in pieces, so it is collected until the closing line is there. A read
    // that times out adds nothing and the loop goes on.
    while (received.find("*** Command Complete\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        KRN_ClockStep(1);
        char buffer[512];
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
    }
    // The line's echo and its output reach the peer and the console alike.
    EXPECT_NE(std::string::npos,
              received.find("opt port\n\rOption token found, Value:'9876'\n*** Command Complete\n"))
        << received;
    EXPECT_NE(std::string::npos, console_.Text().find("Option token found, Value:'9876'\n")) << console_.Text();
    close(peer);
}

// Hands the bytes over one by one from a kernel task, as the pipe would, so no peer is needed. The
// carriage return ends the line and starts the command.
TEST_F(MonNt, PipeReceiveFeedsTheConsoleInput) {
    Boot();
    KRN_RunAsTask([] {
        for (const char c : std::string("opt flag\r")) MON_PipeReceive(static_cast<u8>(c));
    });
    EXPECT_TRUE(WaitFor("Option token found, but no parameter value specified\n"));
}

}  // namespace
