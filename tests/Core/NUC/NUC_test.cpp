// Kernel support: the system pool, the initialising flag, the running
// context, command-line options, the memory map and the memory reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/NUC/NUCPRIV.h"
#include "Core/START/START.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Filled by the boot callback in BootWith while start-up is still running, and read afterwards by
// the InitialisingFlagAndRunningContext test. The callback captures nothing, so it can only leave
// its results in objects with static storage.
char F_Kind[NUC_CONTEXT_KIND_SIZE];
char F_Name[NUC_CONTEXT_NAME_SIZE];

// Boots the kernel on the virtual clock with the given strings as the program's arguments. The
// first string takes the place of the program name, so options meant to be found must start at the
// second.
void BootWith(std::vector<const char*> args) {
    static std::vector<char*> argv;
    // Owns the characters that argv points to. Both are static because option lookups come after
    // this function has returned, when the caller's vector and any locals would be gone.
    static std::vector<std::string> storage;
    storage.assign(args.begin(), args.end());
    argv.clear();
    // The pointers are taken once storage holds its final contents. Adding strings later could
    // move them, and a short string keeps its characters inside the moved object.
    for (auto& s : storage) argv.push_back(s.data());
    // The closing null follows the usual argv layout and is not part of the count: {"tarn"} gives
    // a count of 1 and two entries in argv.
    argv.push_back(nullptr);
    KRN_Boot(static_cast<int>(storage.size()), argv.data(),
             [](void* memory) {
                 NUC_Initialize(memory);
                 // Read straight after NUC_Initialize and still inside the start-up callback,
                 // where both texts are expected to be "Init".
                 NUC_RunningContextGet(F_Kind, F_Name);
             },
             KRN_CLOCK_VIRTUAL);
}

void Boot() { BootWith({"tarn"}); }

// Collects a memory report as one string. The printer delivers text in pieces, and joining them in
// order lets the tests compare exact layouts.
std::string Report(NUC_MemoryReport report, bool sorted = false) {
    std::string out;
    // The address of out travels as the callback's context pointer, so the lambda needs no capture
    // and the cast gives back the same string.
    NUC_MemoryReportPrint(report, sorted, [](void* c, const char* t) { *static_cast<std::string*>(c) += t; }, &out);
    return out;
}

// ---- Command-line options ------------------------------------------------------------------

TEST(NucOption, StatusesOfTheParser) {
    // "-port=1" stands at argument 0, so finding "9876" proves that the search starts behind it.
    // "-servers=x" comes before "-server" to show that a longer name with the same beginning does
    // not count as a match.
    BootWith({"-port=1", "-servers=x", "-server", "-port=9876", "-empty=", "-a=b=c"});
    struct Row {
        const char* name;
        // Buffer size handed to the lookup, with the terminating zero included: "9876" needs 5,
        // while 4 leaves room for "987" and the cut status.
        u32 size;
        u16 status;
        // Expected buffer contents after the call. "unchanged" marks the statuses that must leave
        // the caller's buffer alone.
        const char* value;
    };
    // Names must match in full: "serve" is the beginning of two arguments and still is not found.
    // The value starts behind the first equals sign, so "-a=b=c" gives "b=c", and "-empty=" is a
    // present option with an empty value.
    const Row rows[] = {
        {"port", 8, 0, "9876"},                  // argument 0 (the program) is skipped
        {"port", 4, NUC_OPTION_VALUE_CUT, "987"},
        {"port", 5, 0, "9876"},
        {"server", 8, NUC_OPTION_NO_VALUE, ""},  // "-servers=x" does not match and the search goes on
        {"servers", 8, 0, "x"},
        {"empty", 8, 0, ""},
        {"a", 8, 0, "b=c"},
        {"missing", 8, NUC_OPTION_NOT_FOUND, "unchanged"},
        {"serve", 8, NUC_OPTION_NOT_FOUND, "unchanged"},
        {"Port", 8, NUC_OPTION_NOT_FOUND, "unchanged"},  // case-sensitive
        {"abcdefghijklmnopqrs", 8, NUC_OPTION_NOT_FOUND, "unchanged"},           // 19 characters
        {"abcdefghijklmnopqrst", 8, NUC_OPTION_NAME_TOO_LONG, "unchanged"},      // 20 characters
        {"port", 0, NUC_INVALID_ARGUMENT, "unchanged"},
    };
    for (const Row& row : rows) {
        // Set afresh for each row, otherwise a value left by an earlier row could hide a write
        // that should not have happened. Sixteen bytes exceed the largest size passed, which is 8.
        char buffer[16] = "unchanged";
        EXPECT_EQ(row.status, NUC_CmdLineOptionGet(row.name, buffer, row.size)) << row.name << " " << row.size;
        EXPECT_STREQ(row.value, buffer) << row.name << " " << row.size;
    }
    char buffer[8];
    // A null name and a null buffer are refused with the same status as a buffer size of 0.
    EXPECT_EQ(NUC_INVALID_ARGUMENT, NUC_CmdLineOptionGet(nullptr, buffer, 8));
    EXPECT_EQ(NUC_INVALID_ARGUMENT, NUC_CmdLineOptionGet("port", nullptr, 8));
}

TEST(NucOption, ProgramNameIsNeverAnOption) {
    // The single argument has the form of an option but sits in the program name's position, which
    // leaves the lookup nothing to search.
    BootWith({"-prog=1"});
    char buffer[8];
    EXPECT_EQ(NUC_OPTION_NOT_FOUND, NUC_CmdLineOptionGet("prog", buffer, sizeof buffer));
}

// ---- Start-up ----------------------------------------------------------------------------------

TEST(NucInit, SystemPoolAndKernelObjects) {
    Boot();
    // The system pool is expected to begin exactly at the first free address that the kernel
    // reports and to cover NUC_SYSMEM_SIZE bytes from there.
    u8* base = static_cast<u8*>(KRN_FirstFreeMemory());
    CHAR name[9];
    VOID* start;
    UNSIGNED size, min_allocation, available, waiting;
    OPTION suspend;
    NU_TASK* first;
    ASSERT_EQ(NU_SUCCESS, NU_Memory_Pool_Information(NUC_SystemPoolGet(), name, &start, &size, &min_allocation,
                                                     &available, &suspend, &waiting, &first));
    EXPECT_STREQ("SYSMEM", name);
    EXPECT_EQ(static_cast<void*>(base), start);
    EXPECT_EQ(NUC_SYSMEM_SIZE, size);
    EXPECT_EQ(64u, min_allocation);
    EXPECT_EQ(NU_FIFO, suspend);
    EXPECT_EQ(0xAA, base[NUC_SYSMEM_SIZE - 1]);  // the whole area was filled

    // The snapshot task runs on a 2048-byte stack taken from the pool, filled with 0xAA.
    NU_TASK* tasks[32];
    // At most 32 pointers are written, and n tells how many of them are valid, so the loop must
    // stop at n and not at the array size.
    const UNSIGNED n = NU_Task_Pointers(tasks, 32);
    bool found = false;
    for (UNSIGNED i = 0; i < n; ++i) {
        char task_name[9];
        UNSIGNED stack_start = 0, stack_size = 0;
        // The stack address comes back as an UNSIGNED number, which is why the checks below cast
        // it to a byte pointer before comparing it with the pool.
        ASSERT_EQ(NU_SUCCESS, NUC_TaskInfoGet(tasks[i], task_name, &stack_start, &stack_size));
        if (std::strcmp(task_name, "SNAPTSK") != 0) continue;
        found = true;
        EXPECT_EQ(NUC_SNAPSHOT_STACK_SIZE, stack_size);
        EXPECT_GE(reinterpret_cast<u8*>(stack_start), base);
        // Together with the line before, this places the start of the stack inside the system
        // pool: at or above base and below its end.
        EXPECT_LT(reinterpret_cast<u8*>(stack_start), base + NUC_SYSMEM_SIZE);
        EXPECT_EQ(0xAA, reinterpret_cast<u8*>(stack_start)[NUC_SNAPSHOT_STACK_SIZE - 1]);
    }
    // The checks in the loop run just for SNAPTSK. Without this flag the test would pass silently
    // if that task did not exist.
    EXPECT_TRUE(found);
    // The kernel port's console is started: its input queue exists.
    EXPECT_NE(nullptr, KRN_ConsoleInputQueue());
}

TEST(NucInit, InitialisingFlagAndRunningContext) {
    Boot();
    EXPECT_STREQ("Init", F_Kind);  // read during the start-up
    EXPECT_STREQ("Init", F_Name);
    // Still 1 after the boot call has returned, because no clock tick has passed yet.
    EXPECT_EQ(1, NUC_InitializingGet());
    // The body runs as a kernel task, which lets it sleep and makes the reported context kind
    // "Task".
    KRN_RunAsTask([] {
        NU_Sleep(1);  // the first tick clears the flag
        EXPECT_EQ(0, NUC_InitializingGet());
        char kind[NUC_CONTEXT_KIND_SIZE], name[NUC_CONTEXT_NAME_SIZE];
        NUC_RunningContextGet(kind, name);
        EXPECT_STREQ("Task", kind);
        char own[9];
        UNSIGNED start, size;
        // The expected name is asked from the kernel for the current task, so the test does not
        // depend on what KRN_RunAsTask calls its task.
        NUC_TaskInfoGet(NU_Current_Task_Pointer(), own, &start, &size);
        EXPECT_STREQ(own, name);
        EXPECT_EQ(0, NUC_InLisrGet());
    });
}

TEST(NucInit, RunningContextInAHisr) {
    Boot();
    // The control block must outlive the call that creates the HISR, and the entry lambda captures
    // nothing, so the block and the two result buffers are static.
    static NU_HISR hisr;
    static char kind[NUC_CONTEXT_KIND_SIZE], name[NUC_CONTEXT_NAME_SIZE];
    void* stack = nullptr;
    UTL_BufferFalloc(&stack, 1024, NU_NO_SUSPEND, 0xAA);
    ASSERT_EQ(NU_SUCCESS, NU_Create_HISR(&hisr, "TESTHISR", [] { NUC_RunningContextGet(kind, name); }, 2, stack, 1024));
    KRN_RunAsTask([] {
        // Passes the tick that clears the initialising flag, so the context is read in the normal
        // running state. The sleep after the activation leaves time for the HISR to run before its
        // results are checked.
        NU_Sleep(1);
        NU_Activate_HISR(&hisr);
        NU_Sleep(1);
    });
    EXPECT_STREQ("HISR", kind);
    EXPECT_STREQ("TESTHISR", name);
}

// ---- Memory map --------------------------------------------------------------------------------

TEST(NucMemoryMap, InsertKeepsAscendingStartAddresses) {
    // The order covers each kind of insertion: 100 goes before 500, 900 to the end, 300 into the
    // middle, the second 100 beside its equal, and 0 to the very front.
    const UNSIGNED starts[] = {500, 100, 900, 300, 100, 0};
    NUC_MemoryMapRecord records[8];
    u32 count = 0;
    for (UNSIGNED s : starts) {
        NUC_MemoryMapRecord r{};
        r.start = s;
        // The count is both input and output. It tells how many of the 8 slots are in use and
        // grows by one with each record, up to 6 here.
        NUC_MemoryMapInsert(records, &count, &r);
    }
    ASSERT_EQ(6u, count);
    const UNSIGNED expected[] = {0, 100, 100, 300, 500, 900};
    for (u32 i = 0; i < count; ++i) EXPECT_EQ(expected[i], records[i].start);
}

TEST(NucMemoryMap, MapOfLiveObjects) {
    Boot();
    static NU_QUEUE queue;
    static UNSIGNED queue_area[10];
    static NU_PARTITION_POOL pool;
    static u8 pool_area[256];
    // Ten one-word entries occupy 40 bytes, the size that the record and the printed map line must
    // show.
    ASSERT_EQ(NU_SUCCESS, NU_Create_Queue(&queue, "TESTQ", queue_area, 10, NU_FIXED_SIZE, 1, NU_FIFO));
    ASSERT_EQ(NU_SUCCESS, NU_Create_Partition_Pool(&pool, "TESTP", pool_area, sizeof pool_area, 32, NU_FIFO));
    u32 objects = 0;
    // Counted after both test objects exist, so the vector below has exactly one record for each
    // object.
    NUC_ObjectCountGet(&objects);
    std::vector<NUC_MemoryMapRecord> records(objects);
    u32 count = 0;
    // One slot too few is answered with an error status. The next call, with the exact number,
    // must succeed and fill every slot.
    EXPECT_EQ(NUC_ARRAY_TOO_SMALL, NUC_MemoryMapGet(records.data(), objects - 1, &count));
    ASSERT_EQ(0, NUC_MemoryMapGet(records.data(), objects, &count));
    EXPECT_EQ(objects, count);
    bool queue_seen = false, pool_seen = false;
    for (u32 i = 0; i < count; ++i) {
        if (i > 0) {
            // Equal start addresses are allowed, as in the insertion test, so the check is not a
            // strict one.
            EXPECT_LE(records[i - 1].start, records[i].start);
        }
        if (std::strcmp(records[i].name, "TESTQ") == 0) {
            queue_seen = true;
            EXPECT_EQ(NUC_KIND_QUEUE, records[i].kind);
            EXPECT_EQ(40u, records[i].size);  // four bytes per entry
            EXPECT_EQ(reinterpret_cast<UNSIGNED>(queue_area), records[i].start);
        }
        if (std::strcmp(records[i].name, "TESTP") == 0) {
            pool_seen = true;
            EXPECT_EQ(NUC_KIND_PARTITION_POOL, records[i].kind);
            EXPECT_EQ(sizeof pool_area, records[i].size);
        }
    }
    EXPECT_TRUE(queue_seen);
    EXPECT_TRUE(pool_seen);

    const std::string map = Report(NUC_REPORT_MAP);
    // Position 0 means that the heading opens the report, with nothing printed in front of it.
    EXPECT_EQ(0u, map.find("   Name        Type     Start Addr   End Addr      Size\n"
                           "==========  ==========  ==========  ==========  ==========\n"));
    char line[200];
    // The addresses differ from run to run, so the expected line is built from the real ones. The
    // end address is the start plus the size, 40 bytes on, and not the address of the last byte.
    UTL_Sprintf(line, "TESTQ       Queue       %9pH  %9pH          40\n", static_cast<void*>(queue_area),
                static_cast<void*>(reinterpret_cast<u8*>(queue_area) + 40));
    EXPECT_NE(std::string::npos, map.find(line)) << map;
    EXPECT_NE(std::string::npos, map.find("Total Memory used:                              "));
    // A kind number without a name of its own gives the text "Unknown".
    EXPECT_EQ("Unknown", std::string(NUC_MemoryKindName(9)));
    EXPECT_EQ("SYS Stack", std::string(NUC_MemoryKindName(1)));
}

// ---- Memory reports ------------------------------------------------------------------------------

TEST(NucReport, UsageText) {
    EXPECT_EQ(
        "\nUsage:\n======"
        "\n memory stacks      [display task/hisr stack memory information ]"
        "\n memory queues      [display message queue information          ]"
        "\n memory pools       [display memory pool info (dynamic mem)     ]"
        "\n memory partitions  [display info about partition pools         ]"
        "\n memory pipes       [display info about Nucleus pipes           ]"
        "\n memory map         [display a memory map of all Nucleus objects]"
        "\n",
        Report(NUC_REPORT_USAGE));
}

// Entry routine for the tasks of the next test. They are created with NU_NO_START, so they merely
// lend their stack sizes to the report.
void Idle(UNSIGNED, void*) {
    for (;;) NU_Sleep(1000);
}

TEST(NucReport, StacksSortedLargestFirst) {
    Boot();
    static NU_TASK tasks[3];
    // Neither this order nor its reverse is sorted, so the creation order cannot pass for a report
    // sorted by size.
    const UNSIGNED sizes[] = {3000, 9000, 5000};
    const char* names[] = {"SMALL", "LARGE", "MIDDLE"};
    for (int i = 0; i < 3; ++i) {
        void* stack = nullptr;
        UTL_BufferFalloc(&stack, static_cast<u32>(sizes[i]), NU_NO_SUSPEND, 0xAA);
        ASSERT_EQ(NU_SUCCESS, NU_Create_Task(&tasks[i], names[i], Idle, 0, nullptr, stack, sizes[i], 100, 0,
                                             NU_PREEMPT, NU_NO_START));
    }
    const std::string sorted = Report(NUC_REPORT_STACKS, true);
    const std::string plain = Report(NUC_REPORT_STACKS, false);
    EXPECT_EQ(0u, sorted.find("\n** Stack usage information is not available in NT builds.\n"));
    const auto large = sorted.find("LARGE           9000\n");
    const auto middle = sorted.find("MIDDLE          5000\n");
    const auto small = sorted.find("SMALL           3000\n");
    const auto snap = sorted.find("SNAPTSK         2048\n");
    ASSERT_NE(std::string::npos, large) << sorted;
    // Positions in the text stand for the order of the rows: 9000, 5000, 3000 and then the
    // snapshot task's 2048.
    EXPECT_LT(large, middle);
    EXPECT_LT(middle, small);
    EXPECT_LT(small, snap);
    EXPECT_NE(std::string::npos, sorted.find("\n Task:       Size   \n========  ==========\n"));
    // Both forms end with the same total.
    const auto totals = sorted.rfind("          ==========  \n  Totals: ");
    ASSERT_NE(std::string::npos, totals);
    // Compares everything from the closing rule to the end of the text. Sorting may move rows but
    // must not change the sum.
    EXPECT_EQ(sorted.substr(totals), plain.substr(plain.rfind("          ==========  \n  Totals: ")));
}

TEST(NucReport, PoolsListTenAndWarnAboutTheRest) {
    Boot();
    static NU_MEMORY_POOL pools[11];
    static u8 areas[11][512];
    for (int i = 0; i < 11; ++i) {
        char name[9];
        // Gives the names POOL00 to POOL10. With SYSMEM that makes twelve pools, of which ten are
        // listed and two are counted in the warning.
        UTL_Sprintf(name, "POOL%02d", i);
        ASSERT_EQ(NU_SUCCESS, NU_Create_Memory_Pool(&pools[i], name, areas[i], sizeof areas[i], 16, NU_FIFO));
    }
    const std::string out = Report(NUC_REPORT_POOLS);  // SYSMEM and eleven more: twelve pools
    EXPECT_EQ(0u, out.find("\nWARNING: This function cannot report on all active dynamic memory pools.\n"
                           "         The NUC subsystem must be modified to accomodate more\n"
                           "         (2 memory pools will not be listed)\n"
                           "\nMem Pool:      Size     Alloc Unit    In Use    Available \n"
                           "=========   ==========  ==========  ==========  ==========\n"))
        << out;
    int rows = 0;
    // Counts line ends, so blank lines count as well. Each search starts one character behind the
    // last hit, otherwise it would find the same line end again.
    for (std::size_t p = out.find("\n"); p != std::string::npos; p = out.find("\n", p + 1)) ++rows;
    // The system pool is among the ten listed: 1048576 bytes, handed out in units of 64.
    EXPECT_NE(std::string::npos, out.find("  SYSMEM       1048576          64  "));
    EXPECT_NE(std::string::npos, out.find("\n   Bytes allocated to memory pools: "));
    // Warning (4 line ends), heading (2), rule, ten pools, total (2).
    EXPECT_EQ(4 + 2 + 1 + 10 + 2, rows) << out;
}

TEST(NucReport, QueuesPipesAndPartitions) {
    Boot();
    // These two checks must come before the objects below are created, since they expect the text
    // for an empty list.
    EXPECT_EQ("No Nucleus pipes have been registered\n", Report(NUC_REPORT_PIPES));
    EXPECT_EQ("No Nucleus partition pools have been registered\n", Report(NUC_REPORT_PARTITIONS));
    static NU_PIPE pipe;
    static u8 pipe_area[64];
    // Nothing is sent to this pipe, so its available space stays equal to its size of 64.
    ASSERT_EQ(NU_SUCCESS, NU_Create_Pipe(&pipe, "PIPE1", pipe_area, sizeof pipe_area, NU_VARIABLE_SIZE, 16, NU_FIFO));
    static NU_PARTITION_POOL pool;
    static u8 pool_area[256];
    ASSERT_EQ(NU_SUCCESS, NU_Create_Partition_Pool(&pool, "PART1", pool_area, sizeof pool_area, 64, NU_FIFO));
    static NU_QUEUE queue;
    static UNSIGNED queue_area[5];
    ASSERT_EQ(NU_SUCCESS, NU_Create_Queue(&queue, "QUEUE1", queue_area, 5, NU_FIXED_SIZE, 1, NU_FIFO));
    UNSIGNED one = 1;
    // Five one-word entries make 20 bytes. This message takes 4 of them, and the report must show
    // 16 as available.
    NU_Send_To_Queue(&queue, &one, 1, NU_NO_SUSPEND);

    const std::string pipes = Report(NUC_REPORT_PIPES);
    EXPECT_NE(std::string::npos, pipes.find("\n Pipe:     Pipe Size    Available \n"
                                            "========  ===========  ===========\n"
                                            "   PIPE1          64           64\n"
                                            "========  ===========  ===========\n"
                                            "\n Bytes allocated to pipe entries:          64\n"))
        << pipes;
    const std::string queues = Report(NUC_REPORT_QUEUES);
    EXPECT_NE(std::string::npos, queues.find("  QUEUE1          20           16\n")) << queues;
    const std::string parts = Report(NUC_REPORT_PARTITIONS);
    EXPECT_EQ(0u, parts.find("\n Name:       Size     Bytes Each  #Available  # Allocated\n"
                             "========  ==========  ==========  ==========  ===========\n"))
        << parts;
    // The match covers the name, the pool size and the partition size. The total below is that of
    // this one pool, 256 bytes.
    EXPECT_NE(std::string::npos, parts.find("   PART1         256          64")) << parts;
    EXPECT_NE(std::string::npos, parts.find("\n   Total bytes allocated to partition pools:        256\n"));
}

// ---- Snapshot ----------------------------------------------------------------------------------

TEST(NucSnapshot, TriggerPrintsKernelObjects) {
    Boot();
    testing::internal::CaptureStdout();
    KRN_RunAsTask([] {
        NUC_SnapshotTrigger();
        // The trigger leaves the printing to the snapshot task. The sleep gives that task time to
        // finish before the body ends and the output is collected.
        NU_Sleep(3);
    });
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(" Queues in total...\n[Name]     [Tasks waiting]  [Next task to run]\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find(" Semaphores in total...\n"));
    EXPECT_NE(std::string::npos, out.find(" Events in total...\n"));
    EXPECT_NE(std::string::npos, out.find(" SNPEVNT         0                   \n")) << out;
    EXPECT_NE(std::string::npos, out.find(" Tasks in total...\n[Name]  [Sheduled count]  [Status]\n"));
    EXPECT_NE(std::string::npos, out.find(" SNAPTSK ")) << out;
    // A number outside the table gives this text with its trailing blank. Wrapping the expected
    // text in a string makes the check compare characters and not pointers.
    EXPECT_EQ(std::string("Unknown task status "), NUC_TaskStatusName(13));
    EXPECT_EQ(std::string("Event group suspend"), NUC_TaskStatusName(7));
}

// The boot happens inside the death statement, so it takes place in the child process that is
// meant to end. The pattern allows line ends between its two parts because the message spans
// several lines.
TEST(NucDeath, StatusFatalNamesTheKernelStatus) {
    EXPECT_EXIT(
        {
            Boot();
            NUC_StatusFatal(NU_NO_PARTITION);
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "Error Code = -34 \\(NU_NO_PARTITION\\)(.|\n)*Nucleus Kernal detected firmware error");
}

}  // namespace

namespace {

// The commands through the whole firmware: typed lines on the console.
TEST(NucCommands, MemoryAndSnapshotFromTheConsole) {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array. The
    // directory becomes the working directory before the firmware starts and is removed after the
    // run.
    char dir[] = "/tmp/nuc_cmd_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chdir(dir));
    static char arg0[] = "tarn";
    static char* argv[] = {arg0, nullptr};
    testing::internal::CaptureStdout();
    KRN_Boot(1, argv, Application_Initialize, KRN_CLOCK_VIRTUAL);
    // Types one line with its carriage return and lets 40 ticks pass, so that a command finishes
    // before the next one is typed.
    auto type = [](const char* line) {
        const std::string keys = std::string(line) + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        KRN_RunAsTask([] { NU_Sleep(40); });
    };
    // Lets the firmware finish coming up before the first key arrives.
    KRN_RunAsTask([] { NU_Sleep(20); });
    type("memory stacks sorted");
    type("snapshot");
    type("memory pipes");
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::remove_all(dir);
    const auto stacks = out.find("memory stacks sorted");
    ASSERT_NE(std::string::npos, stacks) << out;
    // Largest task stack first: no smaller stack comes before a larger one.
    const auto tasks = out.find("\n Task:       Size   \n========  ==========\n", stacks);
    ASSERT_NE(std::string::npos, tasks) << out;
    // Cuts the block off at the rule above the totals, so the totals line is not read as a task.
    const auto end = out.find("          ==========  \n  Totals: ", tasks);
    std::string block = out.substr(tasks, end - tasks);
    // The largest unsigned long, which lets the first row pass whatever its size is.
    unsigned long previous = ~0ul;
    int rows = 0;
    // The heading and its rule take 43 characters, with the last line end at index 42. Starting at
    // 40 finds that one, and p + 1 is then the start of the first row.
    for (std::size_t p = block.find("\n", 40); p != std::string::npos && p + 1 < block.size(); p = block.find("\n", p + 1)) {
        // A row has an 8-character name and 2 blanks before the size, hence the 10. strtoul skips
        // the padding and stops at the line end.
        const unsigned long size = std::strtoul(block.c_str() + p + 1 + 10, nullptr, 10);
        EXPECT_LE(size, previous) << block;
        previous = size;
        ++rows;
    }
    // Makes sure that the loop really compared rows and did not pass on an empty block.
    EXPECT_GE(rows, 3);
    EXPECT_NE(std::string::npos, out.find(" Tasks in total...\n[Name]  [Sheduled count]  [Status]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("No Nucleus pipes have been registered\n*** Command Complete")) << out;
}

}  // namespace
