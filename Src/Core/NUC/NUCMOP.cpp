// Kernel-support monitor commands: "snapshot" and the "memory" reports.
#include <cstring>
#include <vector>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/NUC/NUCPRIV.h"
#include "Core/UTL/UTL.h"

namespace {

// Carries out the "snapshot" command and the "memory" reports. A command handler picks a report
// and passes it to NUC_MemoryReportPrint together with a print function and its context; that
// function wraps the two in a printer object and calls the report's routine. The list reports
// fetch the kernel's object pointers afresh on each run, ask for each object's details, print a
// row and add up the sizes. An object that cannot be read gets an error line and is left out of
// the total. The handlers end the monitor command themselves after the report has been printed.
int F_Snapshot(MON_CmdContext context);
int F_Memory(MON_CmdContext context);
int F_MemoryStacks(MON_CmdContext context);
int F_MemoryQueues(MON_CmdContext context);
int F_MemoryPools(MON_CmdContext context);
int F_MemoryPartitions(MON_CmdContext context);
int F_MemoryPipes(MON_CmdContext context);
int F_MemoryMap(MON_CmdContext context);

// The number after each help text is the depth of the word in the command: "memory" is 1, "stacks"
// 2 and "sorted" 3, so "sorted" has to follow "stacks" directly. Both words name the same handler,
// which looks for the argument to tell them apart.
const MOP_CmdRecord F_Commands[] = {
    {"snapshot", F_Snapshot, nullptr, "Display RTOS snapshot", 1, MOP_ACCESS_FIELD},
    {"memory", F_Memory, nullptr, "Display Memory Usage Info", 1, MOP_ACCESS_FIELD},
    {"stacks", F_MemoryStacks, nullptr, "Display Task/Hisr stack memory information", 2, MOP_ACCESS_FIELD},
    {"sorted", F_MemoryStacks, nullptr, "Sort Task/Hisr stack info before display", 3, MOP_ACCESS_FIELD},
    {"queues", F_MemoryQueues, nullptr, "Display message queue information", 2, MOP_ACCESS_FIELD},
    {"pools", F_MemoryPools, nullptr, "Display memory pool info (dynamic mem)", 2, MOP_ACCESS_FIELD},
    {"partitions", F_MemoryPartitions, nullptr, "Display info about partition pools", 2, MOP_ACCESS_FIELD},
    {"pipes", F_MemoryPipes, nullptr, "Display info about Nucleus pipes", 2, MOP_ACCESS_FIELD},
    {"map", F_MemoryMap, nullptr, "Display a memory map of all Nucleus objects", 2, MOP_ACCESS_FIELD},
};

// ---- Output ----------------------------------------------------------------------------

struct F_Printer {
    // Where the text goes. `print` is called without a null test, so a caller must supply one;
    // `context` is passed to it unread.
    NUC_PrintFn print;
    void* context;

    // Formats into a local buffer of 200 bytes, terminator included, so longer output has to be
    // split over several calls, as the reports do line by line.
    void operator()(const char* format, ...) const {
        char text[200];
        va_list args;
        va_start(args, format);
        UTL_Vsnprintf(text, sizeof text, format, args);
        va_end(args);
        print(context, text);
    }
};

// The finished text goes through "%s" so that a percent sign in it, for instance from an object
// name, is not taken as a format.
void F_MonitorPrint(void* context, const char* text) {
    MON_CmdPrintf(*static_cast<MON_CmdContext*>(context), 0, "%s", text);
}

// Passing the address of the local `context` works because the report is printed completely before
// this call returns. MON_CmdEnd comes last, since the report still prints to the command until
// then.
int F_Report(MON_CmdContext context, NUC_MemoryReport report, bool sorted) {
    NUC_MemoryReportPrint(report, sorted, F_MonitorPrint, &context);
    MON_CmdEnd(context, 0);
    return 0;
}

// Ends the command once the request is set, without waiting for the snapshot task, so the printout
// is not part of this command's output.
int F_Snapshot(MON_CmdContext context) {
    NUC_SnapshotTrigger();
    MON_CmdEnd(context, 0);
    return 0;
}
int F_Memory(MON_CmdContext context) { return F_Report(context, NUC_REPORT_USAGE, false); }
// Serves "memory stacks" and "memory stacks sorted"; the presence of the extra word is the only
// difference.
int F_MemoryStacks(MON_CmdContext context) { return F_Report(context, NUC_REPORT_STACKS, MOP_ArgPresent("sorted") != 0); }
int F_MemoryQueues(MON_CmdContext context) { return F_Report(context, NUC_REPORT_QUEUES, false); }
int F_MemoryPools(MON_CmdContext context) { return F_Report(context, NUC_REPORT_POOLS, false); }
int F_MemoryPartitions(MON_CmdContext context) { return F_Report(context, NUC_REPORT_PARTITIONS, false); }
int F_MemoryPipes(MON_CmdContext context) { return F_Report(context, NUC_REPORT_PIPES, false); }
int F_MemoryMap(MON_CmdContext context) { return F_Report(context, NUC_REPORT_MAP, false); }

// Fetches the pointers of all objects of one kind, sized by the kernel's own count.
template <typename Object>
std::vector<Object*> F_Objects(UNSIGNED (*established)(), UNSIGNED (*pointers)(Object**, UNSIGNED)) {
    std::vector<Object*> list(established());
    // Cuts the list to the number really delivered, so no null entries remain if objects went away
    // after the count was taken. With an established count of 12 and 11 pointers delivered, the
    // list ends at 11.
    list.resize(list.empty() ? 0 : pointers(list.data(), list.size()));
    return list;
}

// ---- memory ----------------------------------------------------------------------------

void F_Usage(const F_Printer& out) {
    out("\nUsage:\n");
    out("======");
    out("\n memory stacks      [display task/hisr stack memory information ]");
    out("\n memory queues      [display message queue information          ]");
    out("\n memory pools       [display memory pool info (dynamic mem)     ]");
    out("\n memory partitions  [display info about partition pools         ]");
    out("\n memory pipes       [display info about Nucleus pipes           ]");
    out("\n memory map         [display a memory map of all Nucleus objects]");
    out("\n");
}

// ---- memory stacks ---------------------------------------------------------------------

struct F_StackRow {
    // One byte more than a kernel name, for the terminator that the getters add.
    char name[NU_MAX_NAME + 1];
    UNSIGNED size;
};

// Lists one kind of stack; answers the sum of the stack sizes listed.
template <typename Object>
UNSIGNED F_StackList(const F_Printer& out, const std::vector<Object*>& list, bool sorted, const char* heading,
                     const char* none, const char* sort_label, const char* error_label,
                     STATUS (*info)(Object*, char*, UNSIGNED*, UNSIGNED*)) {
    // The caller adds up the results of both lists, so an empty list must still answer 0.
    if (list.empty()) {
        out("%s", none);
        return 0;
    }
    UNSIGNED total = 0;
    F_StackRow* rows = nullptr;
    // Sorting needs all rows before the first is printed, hence the temporary array from the
    // system pool. If the allocation fails, `rows` stays null and the list is printed unsorted
    // after the message.
    if (sorted) {
        void* memory = nullptr;
        if (NU_Allocate_Memory(NUC_SystemPoolGet(), &memory, static_cast<UNSIGNED>(list.size() * sizeof(F_StackRow)),
                               NU_NO_SUSPEND) == NU_SUCCESS)
            rows = static_cast<F_StackRow*>(memory);
        else
            out("Error allocating memory for %s stack sort routine\n", sort_label);
    }
    out("%s", heading);
    out("========  ==========\n");
    u32 row_count = 0;
    for (Object* object : list) {
        F_StackRow row{};
        UNSIGNED start = 0;
        // A failed object takes no row and adds nothing to the total. `row_count` therefore never
        // passes list.size(), the number of rows allocated.
        if (info(object, row.name, &start, &row.size) != NU_SUCCESS) {
            out("Error getting information for %s at addr %.8p\n", error_label, object);
            continue;
        }
        total += row.size;
        // Without a row array each line is printed at once, in the kernel's order.
        if (rows == nullptr) {
            out("%-8.8s  %10lu\n", row.name, static_cast<u32>(row.size));
            continue;
        }
        // Largest first.
        u32 at = row_count++;
        // Insertion from the end: sizes 2048, 4096, 1024 come out as 4096, 2048, 1024. The strict
        // comparison keeps stacks of equal size in the order the kernel listed them.
        while (at > 0 && rows[at - 1].size < row.size) {
            rows[at] = rows[at - 1];
            --at;
        }
        rows[at] = row;
    }
    if (rows != nullptr) {
        // Prints only the rows filled in; the rest of the allocation was never initialised.
        for (u32 i = 0; i < row_count; ++i) out("%-8.8s  %10lu\n", rows[i].name, static_cast<u32>(rows[i].size));
        NU_Deallocate_Memory(rows);
    }
    return total;
}

// Lists HISR stacks first and then task stacks, each sorted on its own, and prints one total for
// both. Only the allocated sizes are shown.
void F_Stacks(const F_Printer& out, bool sorted) {
    out("\n** Stack usage information is not available in NT builds.\n");
    UNSIGNED total = 0;
    total += F_StackList<NU_HISR>(out, F_Objects<NU_HISR>(NU_Established_HISRs, NU_HISR_Pointers), sorted,
                                  "\n HISR:       Size   \n", "No Nucleus HISRs have been registered\n", "Hisr", "HISR",
                                  NUC_HisrInfoGet);
    total += F_StackList<NU_TASK>(out, F_Objects<NU_TASK>(NU_Established_Tasks, NU_Task_Pointers), sorted,
                                  "\n Task:       Size   \n", "No Nucleus tasks have been registered\n", "Task", "task",
                                  NUC_TaskInfoGet);
    out("          ==========  \n");
    out("  Totals: %10lu  \n", static_cast<u32>(total));
}

// ---- memory queues / pipes ------------------------------------------------------------------

void F_Queues(const F_Printer& out) {
    const auto list = F_Objects<NU_QUEUE>(NU_Established_Queues, NU_Queue_Pointers);
    if (list.empty()) {
        out("No Nucleus queues have been registered\n");
        return;
    }
    out("\n Queue:   Queue Size    Available \n");
    out("========  ===========  ===========\n");
    UNSIGNED total = 0;
    for (NU_QUEUE* queue : list) {
        char name[NU_MAX_NAME + 1];
        UNSIGNED start, size, available;
        // Name and figures have no starting values; they are set only when this call succeeds, so
        // the row must not be printed after a failure.
        if (NUC_QueueInfoGet(queue, name, &start, &size, &available) != NU_SUCCESS) {
            out("Error getting information for queue at addr %.8p\n", queue);
            continue;
        }
        // Sizes are already in bytes here, as NUC_QueueInfoGet has multiplied the words by four.
        total += size;
        out("%8.8s  %10lu   %10lu\n", name, static_cast<u32>(size), static_cast<u32>(available));
    }
    out("========  ===========  ===========\n");
    out("\n Bytes allocated to queue entries:  %10lu\n", static_cast<u32>(total));
}

void F_Pipes(const F_Printer& out) {
    const auto list = F_Objects<NU_PIPE>(NU_Established_Pipes, NU_Pipe_Pointers);
    if (list.empty()) {
        out("No Nucleus pipes have been registered\n");
        return;
    }
    out("\n Pipe:     Pipe Size    Available \n");
    out("========  ===========  ===========\n");
    UNSIGNED total = 0;
    for (NU_PIPE* pipe : list) {
        CHAR name[NU_MAX_NAME + 1] = {};
        VOID* start;
        UNSIGNED size = 0, available = 0, messages, message_size, waiting;
        OPTION message_type, suspend_type;
        NU_TASK* first;
        // Asks the kernel directly because NUC_PipeInfoGet does not hand out the available space.
        // Size and available are printed as delivered, without the factor of four used for queues.
        if (NU_Pipe_Information(pipe, name, &start, &size, &available, &messages, &message_type, &message_size,
                                &suspend_type, &waiting, &first) != NU_SUCCESS) {
            out("Error getting information for pipe at addr %.8p\n", pipe);
            continue;
        }
        total += size;
        out("%8.8s  %10lu   %10lu\n", name, static_cast<u32>(size), static_cast<u32>(available));
    }
    out("========  ===========  ===========\n");
    out("\n Bytes allocated to pipe entries:  %10lu\n", static_cast<u32>(total));
}

// ---- memory pools ----------------------------------------------------------------------------

constexpr u32 F_MAX_POOLS_LISTED = 10;

// Unlike the other list reports this one has no message for an empty list: it would print the
// headings and a total of 0.
void F_Pools(const F_Printer& out) {
    auto list = F_Objects<NU_MEMORY_POOL>(NU_Established_Memory_Pools, NU_Memory_Pool_Pointers);
    if (list.size() > F_MAX_POOLS_LISTED) {
        out("\nWARNING: This function cannot report on all active dynamic memory pools.\n");
        out("         The NUC subsystem must be modified to accomodate more\n");
        // The number left out must be worked out before the list is shortened. With 13 pools it
        // says 3 and keeps the first 10; the total below then covers only those.
        out("         (%d memory pools will not be listed)\n", static_cast<s32>(list.size() - F_MAX_POOLS_LISTED));
        list.resize(F_MAX_POOLS_LISTED);
    }
    out("\nMem Pool:      Size     Alloc Unit    In Use    Available \n");
    out("=========   ==========  ==========  ==========  ==========\n");
    UNSIGNED total = 0;
    for (NU_MEMORY_POOL* pool : list) {
        CHAR name[NU_MAX_NAME + 1] = {};
        VOID* start;
        UNSIGNED size = 0, min_allocation = 0, available = 0, waiting;
        OPTION suspend_type;
        NU_TASK* first;
        if (NU_Memory_Pool_Information(pool, name, &start, &size, &min_allocation, &available, &suspend_type,
                                       &waiting, &first) != NU_SUCCESS) {
            out("Error getting information for memory pool at addr %.8p\n", pool);
            continue;
        }
        total += size;
        // In use is worked out, not asked for: a pool of 1000 bytes with 400 available shows 600.
        out("%8.8s    %10lu  %10lu  %10lu  %10lu\n", name, static_cast<u32>(size), static_cast<u32>(min_allocation),
            static_cast<u32>(size - available), static_cast<u32>(available));
    }
    out("\n   Bytes allocated to memory pools: %10lu\n", static_cast<u32>(total));
}

// ---- memory partitions -----------------------------------------------------------------------

void F_Partitions(const F_Printer& out) {
    const auto list = F_Objects<NU_PARTITION_POOL>(NU_Established_Partition_Pools, NU_Partition_Pool_Pointers);
    if (list.empty()) {
        out("No Nucleus partition pools have been registered\n");
        return;
    }
    out("\n Name:       Size     Bytes Each  #Available  # Allocated\n");
    out("========  ==========  ==========  ==========  ===========\n");
    UNSIGNED total = 0;
    for (NU_PARTITION_POOL* pool : list) {
        CHAR name[NU_MAX_NAME + 1] = {};
        VOID* start;
        UNSIGNED size = 0, each = 0, available = 0, allocated = 0, waiting;
        OPTION suspend_type;
        NU_TASK* first;
        // Uses the full kernel call because the report needs the partition size and both counts,
        // which NUC_PartitionPoolInfoGet drops.
        if (NU_Partition_Pool_Information(pool, name, &start, &size, &each, &available, &allocated, &suspend_type,
                                          &waiting, &first) != NU_SUCCESS) {
            out("Error getting information for partition pool at addr %.8p\n", pool);
            continue;
        }
        total += size;
        // Size and bytes each are in bytes, while the last two columns count partitions.
        out("%8.8s  %10lu  %10lu  %10lu   %10lu\n", name, static_cast<u32>(size), static_cast<u32>(each),
            static_cast<u32>(available), static_cast<u32>(allocated));
    }
    out("========  ==========  ==========  ==========  ===========\n");
    out("\n   Total bytes allocated to partition pools: %10lu\n", static_cast<u32>(total));
}

// ---- memory map --------------------------------------------------------------------------------

void F_Map(const F_Printer& out) {
    u32 objects = 0;
    NUC_ObjectCountGet(&objects);
    if (objects == 0) {
        out("No memory map entries can be displayed\n");
        return;
    }
    // Room for objects created meanwhile by other tasks.
    std::vector<NUC_MemoryMapRecord> records(objects + 16);
    u32 count = 0;
    // Fails if more than the 16 spare entries were needed: with 40 objects counted there is room
    // for 56, and a count of 57 by now is refused.
    if (NUC_MemoryMapGet(records.data(), static_cast<u32>(records.size()), &count) != 0) {
        out("ERROR: Cannot display memory map\n");
        return;
    }
    // Needed besides the test on `objects`, because objects may have been deleted since or their
    // information calls may have failed.
    if (count == 0) {
        out("No memory map entries can be displayed\n");
        return;
    }
    // Passed as a format string itself, so it must stay free of percent signs.
    const char rule[] = "==========  ==========  ==========  ==========  ==========\n";
    out("   Name        Type     Start Addr   End Addr      Size\n");
    out(rule);
    UNSIGNED total = 0;
    for (u32 i = 0; i < count; ++i) {
        const NUC_MemoryMapRecord& r = records[i];
        // The records arrive sorted by start address, whatever their kind. The end address printed
        // is start plus size, the first byte after the object.
        total += r.size;
        // Addresses are host pointers: "%p" shows them whole (upper-case hex).
        out("%-10s  %-10s  %9pH  %9pH  %10lu\n", r.name, NUC_MemoryKindName(r.kind), reinterpret_cast<void*>(r.start),
            reinterpret_cast<void*>(r.start + r.size), r.size);
    }
    out(rule);
    out("Total Memory used:                              %10lu\n", static_cast<u32>(total));
}

}  // namespace

// `sorted` has an effect on the stack report only. A report value outside the enumeration prints
// nothing. `context` needs to live only until this returns, since the printer is a local.
void NUC_MemoryReportPrint(NUC_MemoryReport report, bool sorted, NUC_PrintFn print, void* context) {
    const F_Printer out{print, context};
    switch (report) {
        case NUC_REPORT_USAGE: F_Usage(out); break;
        case NUC_REPORT_STACKS: F_Stacks(out, sorted); break;
        case NUC_REPORT_QUEUES: F_Queues(out); break;
        case NUC_REPORT_POOLS: F_Pools(out); break;
        case NUC_REPORT_PARTITIONS: F_Partitions(out); break;
        case NUC_REPORT_PIPES: F_Pipes(out); break;
        case NUC_REPORT_MAP: F_Map(out); break;
    }
}

// F_Commands is a constant with static storage, so the table stays valid after registration.
void NUC_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }
