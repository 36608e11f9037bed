// Monitor parser start-up: subsystem record, error table, record blocks and
// the command tree built from them at the end of the start-up.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/NUC/NUC.h"
#include "Prd/PRD.h"

// Gathers the command blocks registered during start-up and turns them into one linked tree.
// MOP_CmdTableRegister only notes where a block lies; MOP_TreeBuild later walks the blocks in
// registration order, gives every record it takes a node, and links the nodes by 16-bit index.
// Node 0 is the root, so index 0 can also mean "no node". Registrations, including the parser's
// own from MOP_Initialize, must come before MOP_LateInitialize, which builds the tree and sets
// ready. Nodes point into the registered records, so those records must stay in place while the
// tree is in use.
MOP_Tree MOP_TreeData;

namespace {

const PRD_SubsystemInfo F_Info = {"MOP", MOP_SUBSYSTEM_ID, "28-Jan-2006 Monitor Parser Subsystem", 2, 41, 0};

// The all-zero entry ends the list: ERR_ErrorListAdd is handed the array without a count.
const ERR_ErrorListEntry F_Errors[] = {
    {MOP_INIT_FAILED, "MOP Initialization failed", ERR_CLASS_FATAL},
    {MOP_ARG_NOT_FOUND, "Argument name not found or used token in place of argument", ERR_CLASS_FATAL},
    {MOP_API_OPTIONAL_ONLY, "MOP API() function can only be used with optional tokens", ERR_CLASS_FATAL},
    {MOP_INTERNAL_ERROR, "Internal MOP firmware error", ERR_CLASS_FATAL},
    {MOP_REGISTRATION_ERROR, "Unregistered MOP commands or MOP commands registered twice", ERR_CLASS_FATAL},
    {MOP_INVALID_ACCESS_LEVEL, "An invalid MOP access level was selected", ERR_CLASS_FATAL},
    {MOP_REGION_TABLE_FULL, "No room to register another monitor memory region", ERR_CLASS_WARNING},
    {MOP_REGION_INVALID, "Invalid monitor memory region", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

// Blocks in registration order. Registration runs during the single-threaded
// start-up, before the tree exists.
MOP_Block F_Blocks[MOP_MAX_BLOCKS];
u32 F_BlockCount;
// Counts every record registered, overlapping blocks included, so MOP_TreeBuild can compare it
// with the number it really builds.
u32 F_RegisteredRecords;

// Callers have no recovery path after this call; F_TreeMemoryGet, for one, would go on to clear a
// null pointer if it returned.
[[noreturn]] void F_InitFatal(const char* text) { ERR_FirmwareErrorReport(MOP_INIT_FAILED, ERR_RESTART_BOOT, text); }

void* F_TreeMemoryGet(UNSIGNED size) {
    void* memory = nullptr;
    NU_MEMORY_POOL* pool = NUC_SystemPoolGet();
    if (pool != nullptr && pool->impl != nullptr) {
        if (NU_Allocate_Memory(pool, &memory, size, NU_NO_SUSPEND) != NU_SUCCESS) memory = nullptr;
    } else {
        // No system pool (a parser run without the kernel support, as in
        // tests): the host heap stands in.
        memory = std::malloc(size);
    }
    if (memory == nullptr) F_InitFatal("failed to allocate command node memory");
    // The tree code relies on zeroed nodes: a child, next or parent of 0 means that the link is
    // not set.
    std::memset(memory, 0, size);
    return memory;
}

// Index of the first top-level entry whose text is not below `text`.
u32 F_TopLowerBound(const u16* tops, u32 count, const char* text) {
    // Binary search over the sorted index list. With "access", "db", "help" and the text "dl", mid
    // 1 ("db") is below, so low becomes 2; mid 2 ("help") is not, so high becomes 2 and the result
    // is 2. The caller must still compare the entry found, and the result equals count when all
    // entries are below.
    u32 low = 0;
    u32 high = count;
    while (low < high) {
        const u32 mid = (low + high) / 2;
        if (std::strcmp(MOP_TreeData.nodes[tops[mid]].rec->token, text) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void F_ChildAppend(u16 parent, u16 node) {
    MOP_Node* nodes = MOP_TreeData.nodes;
    nodes[node].parent = parent;
    // The root is never a child, so 0 safely stands for an empty child list. last_child lets a
    // node be appended without walking the siblings.
    if (nodes[parent].child == 0)
        nodes[parent].child = node;
    else
        nodes[nodes[parent].last_child].next = node;
    nodes[parent].last_child = node;
}

}  // namespace

void MOP_CmdTableRegister(const MOP_CmdRecord* records, u32 size_in_bytes) {
    if (records == nullptr || size_in_bytes == 0) return;
    if (MOP_TreeData.ready) {
        // The tree is built once; a block arriving later would never be found.
        MOP_MonPrintf("ERROR!!!!! MOP command block registered after start-up is ignored: '%s'\n",
                      records->token ? records->token : "");
        return;
    }
    // The size is in bytes; a remainder would mean that the array holds something other than whole
    // records.
    if (size_in_bytes % sizeof(MOP_CmdRecord) != 0)
        ERR_FirmwareErrorReport(MOP_REGISTRATION_ERROR, ERR_RESTART_BOOT,
                                "command block size is not a whole number of records");
    if (F_BlockCount >= MOP_MAX_BLOCKS)
        ERR_FirmwareErrorReport(MOP_REGISTRATION_ERROR, ERR_RESTART_BOOT, "too many command blocks");
    const u32 count = size_in_bytes / static_cast<u32>(sizeof(MOP_CmdRecord));
    // Only the pointer is kept, and the tree nodes later refer to the same records.
    F_Blocks[F_BlockCount].records = records;
    F_Blocks[F_BlockCount].count = count;
    ++F_BlockCount;
    F_RegisteredRecords += count;
}

u32 MOP_BlockCountGet(void) { return F_BlockCount; }

const MOP_Block* MOP_BlockGet(u32 index) { return index < F_BlockCount ? &F_Blocks[index] : nullptr; }

void MOP_Initialize(void) {
    const u16 status = PRD_SubsystemInfoRegister(&F_Info);
    // A failed registration is noted as a boot error and the start-up carries on.
    if (status != 0) ERR_BootErrorAdd(status);
    ERR_ErrorListAdd(MOP_SUBSYSTEM_ID, "MOP", F_Errors);
    MOP_LockCreate();
    MOP_TudObjectsCreate();
    MOP_OwnCommandsRegister();
}

void MOP_TreeBuild(void) {
    // A block that overlaps one taken already (registered twice) is counted
    // but built only once.
    std::vector<u8> skip(F_BlockCount, 0);
    u32 total = 0;
    for (u32 b = 0; b < F_BlockCount; ++b) {
        const MOP_CmdRecord* start = F_Blocks[b].records;
        const MOP_CmdRecord* end = start + F_Blocks[b].count;
        for (u32 a = 0; a < b && !skip[b]; ++a) {
            if (skip[a]) continue;
            const MOP_CmdRecord* other = F_Blocks[a].records;
            // Two half-open ranges overlap when each starts before the other ends. Even a partial
            // overlap drops the whole later block, and a dropped block is not compared with later
            // ones. A 48-record block registered twice gives 96 registered records but a total of
            // 48, which triggers the message below.
            if (start < other + F_Blocks[a].count && other < end) skip[b] = 1;
        }
        if (!skip[b]) total += F_Blocks[b].count;
    }
    // Node indices are u16 and start at 1, so 65535 is the highest total that can be numbered.
    if (total > 65535) F_InitFatal("command node out of range");

    MOP_TreeData.registered = F_RegisteredRecords;
    MOP_TreeData.count = total;
    if (F_RegisteredRecords != total)
        MOP_MonPrintf("ERROR!!!!! MOPDATA_NumRegisteredNodes=%u MOPDATA_TotalCmdNodes=%u\n",
                      static_cast<unsigned>(F_RegisteredRecords), static_cast<unsigned>(total));

    // The extra node is the root at index 0, which has no record of its own.
    MOP_TreeData.nodes = static_cast<MOP_Node*>(F_TreeMemoryGet(sizeof(MOP_Node) * (total + 1)));
    // Top-level words kept sorted while building; linked at the end.
    std::vector<u16> top_list(total + 1, 0);
    u16* tops = top_list.data();
    MOP_Node* nodes = MOP_TreeData.nodes;

    u32 top_count = 0;
    u16 last_seen[MOP_MAX_DEPTH + 2] = {};
    u32 current_depth = 0;
    u32 previous_depth = 0;
    u16 index = 0;

    for (u32 b = 0; b < F_BlockCount; ++b) {
        if (skip[b]) continue;
        for (u32 r = 0; r < F_Blocks[b].count; ++r) {
            const MOP_CmdRecord* rec = &F_Blocks[b].records[r];
            ++index;
            nodes[index].rec = rec;
            const u32 depth = rec->level & MOP_LEVEL_DEPTH_MASK;
            // Depth may rise by one step at most. As previous_depth starts at 0, the very first
            // record must be at depth 1.
            if (depth < 1 || depth > MOP_MAX_DEPTH || depth > previous_depth + 1 || rec->token == nullptr)
                F_InitFatal("command node out of range");
            // Kept apart from current_depth, which jumps to 2 when a top-level word already has
            // children. The check above needs the depth of the record just read, or a depth 3
            // record could directly follow a depth 1 record.
            previous_depth = depth;

            if (depth == 1) {
                const u32 pos = F_TopLowerBound(tops, top_count, rec->token);
                u16 target = index;
                if (pos < top_count && std::strcmp(nodes[tops[pos]].rec->token, rec->token) == 0) {
                    const u16 existing = tops[pos];
                    if (nodes[existing].rec->handler != nullptr && rec->handler != nullptr)
                        F_InitFatal("duplicate top-level commands with callbacks");
                    if (rec->handler == nullptr) {
                        // Group word declared again: its children join the first one's.
                        target = existing;
                    } else {
                        // The word gains its handler: the new record takes the
                        // place and the children.
                        tops[pos] = index;
                        nodes[index].child = nodes[existing].child;
                        nodes[index].last_child = nodes[existing].last_child;
                        // The children still name the displaced node as their parent; sibling
                        // insertion below copies that field, so it has to be corrected.
                        for (u16 c = nodes[index].child; c != 0; c = nodes[c].next) nodes[c].parent = index;
                        nodes[existing].child = 0;
                        nodes[existing].last_child = 0;
                    }
                } else {
                    // Shifts the higher entries up by one to keep the list sorted; memmove is
                    // needed because the two ranges overlap.
                    std::memmove(&tops[pos + 1], &tops[pos], sizeof(u16) * (top_count - pos));
                    tops[pos] = index;
                    ++top_count;
                }
                last_seen[1] = target;
                current_depth = 1;
                // Preparing last_seen[2] makes the next depth 2 record go in after the existing
                // last child instead of starting a new list.
                if (nodes[target].child != 0) {
                    last_seen[2] = nodes[target].last_child;
                    current_depth = 2;
                }
            } else if (depth == current_depth + 1) {
                F_ChildAppend(last_seen[depth - 1], index);
                last_seen[depth] = index;
                current_depth = depth;
            } else {
                // Same depth or back up: the node becomes the next sibling of the last one seen at
                // that depth. For "help", "-all", "token", "-brief" with depths 1, 2, 3, 2,
                // "-brief" follows "-all" under "help".
                const u16 previous = last_seen[depth];
                const u16 parent = nodes[previous].parent;
                nodes[index].parent = parent;
                nodes[index].next = nodes[previous].next;
                nodes[previous].next = index;
                if (nodes[parent].last_child == previous) nodes[parent].last_child = index;
                last_seen[depth] = index;
                current_depth = depth;
            }
            PPC_WatchdogService();
        }
    }

    // Sibling links between top-level words can only be set now, since later blocks may insert or
    // replace entries. Nodes merged into or displaced by another are not in tops, so the root does
    // not reach them.
    for (u32 t = 0; t < top_count; ++t) {
        nodes[tops[t]].parent = 0;
        nodes[tops[t]].next = (t + 1 < top_count) ? tops[t + 1] : 0;
    }
    nodes[0].child = top_count ? tops[0] : 0;
    nodes[0].last_child = top_count ? tops[top_count - 1] : 0;
}

void MOP_LateInitialize(void) {
    MOP_TreeBuild();
    MOP_MacroTableClear();
    std::memset(&MOP_Parse, 0, sizeof(MOP_Parse));
    MOP_Parse.context = MOP_CONTEXT_MONITOR;
    // Set last, because from here on MOP_CmdTableRegister ignores new blocks.
    MOP_TreeData.ready = 1;
}
