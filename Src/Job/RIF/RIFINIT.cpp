// Start-up of the workstation packets: error table, `rif` commands and the
// packet buffer pool.
#include <atomic>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/RIF/RIF.h"
#include "Prd/PRD.h"

namespace {

constexpr u32 F_PARTITION_ROOM = 264;  // 255 rounded up, plus the kernel's 8 bytes
constexpr UNSIGNED F_EMPTY_WAIT = 100;

NU_PARTITION_POOL F_Pool;
bool F_PoolCreated = false;
std::atomic<u16> F_Taken{0};
std::atomic<u16> F_HighWater{0};

const PRD_SubsystemInfo F_Info = {"RIF", RIF_SUBSYSTEM_ID, "03-Apr-2006 Recorder Interface Subsystem", 2, 96, 0};

constexpr ERR_ErrorClass F = ERR_CLASS_FATAL;
const ERR_ErrorListEntry F_Errors[] = {
    {RIF_ERR_PROPERTY_NOT_FOUND, "Image property parameter not found in list", F},
    {RIF_ERR_PROPERTY_LIST_INVALID, "Image property list is invalid", F},
    {RIF_ERR_PROPERTY_TYPE_INVALID, "Image property type is invalid", F},
    {RIF_ERR_MESSAGE_TYPE_INVALID, "Message type is invalid", F},
    {RIF_ERR_PROPERTY_MERGE, "Cannot merge image property lists", F},
    {RIF_ERR_INVALID_COMMAND_CODE, "Received invalid command code from workstation", F},
    {RIF_ERR_INVALID_PARAMETER, "Received invalid parameter from workstation", F},
    {RIF_ERR_NOT_SUPPORTED, "Command code received from workstation is not supported", F},
    {RIF_ERR_RESERVED_NONZERO, "Received non-zero value in reserved field from workstation", F},
    {RIF_ERR_NO_MORE_RESOLUTIONS, "No more resolutions supported", F},
    {RIF_ERR_RESOLUTION_MODE, "Resolution mode not defined", F},
    {RIF_ERR_RESOLUTION_INVALID, "Invalid resolution specified", F},
    {RIF_ERR_NO_MORE_MEDIA, "No more media supported", F},
    {RIF_ERR_TOO_MANY_TIMESTAMPS, "Too many timestamps in timing loop-back packet", ERR_CLASS_WARNING},
    {RIF_ERR_NOT_TIMING_LOOPBACK, "Cannot timestamp a non timing loop-back packet", ERR_CLASS_WARNING},
    {RIF_ERR_TIMING_LOOPBACK, "Signifies that the packet represents a timing loop-back", ERR_CLASS_INFORMATIONAL},
    {RIF_ERR_BAD_ARGUMENT, "The input function parameter is incorrect", F},
    {0, nullptr, 0},
};

int F_Version(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "%s [%d.%d]\n", F_Info.banner, F_Info.major, F_Info.minor);
    return MON_CmdEnd(context, 0);
}

int F_Resources(MON_CmdContext context) {
    u16 total = 0, in_use = 0, high = 0;
    if (RIF_BufferUsageGet(&total, &in_use, &high) != 0) {
        MON_CmdPrintf(context, 0, "Error: can't fetch RIF usage information...\n");
    } else {
        MON_CmdPrintf(context, 0, "RIF Buffer Usage information:\n");
        MON_CmdPrintf(context, 0, "  # Buffers: %10lu\n", static_cast<u32>(total));
        MON_CmdPrintf(context, 0, "     In Use: %10lu\n", static_cast<u32>(in_use));
        MON_CmdPrintf(context, 0, "   Max Used: %10lu\n", static_cast<u32>(high));
    }
    return MON_CmdEnd(context, 0);
}

constexpr u8 X = MOP_ACCESS_EXPERT;
const MOP_CmdRecord F_Cmds[] = {
    {"rif", MOP_AliasHandler, nullptr, "help rif", 1, X},
    {"ver", F_Version, nullptr, "Display version information", 2, X},
    {"res", F_Resources, nullptr, "Display resources", 2, X},
};

[[noreturn]] void F_Fatal(s32 status) { ERR_FatalError(status, ERR_RESTART_FIRMWARE, "Nucleus Kernel detected firmware error", "RIFINIT", __LINE__); }

}  // namespace

void RIF_Initialize(u16 buffer_count) {
    ERR_ErrorListAdd(RIF_SUBSYSTEM_ID, "ZEDA Interface", F_Errors);
    MOP_CMD_TABLE_REGISTER(F_Cmds);
    const u32 size = static_cast<u32>(buffer_count) * F_PARTITION_ROOM;
    void* memory = nullptr;
    if (UTL_BufferAlloc(&memory, size, NU_NO_SUSPEND) != 0 || memory == nullptr) F_Fatal(0);
    const STATUS status = NU_Create_Partition_Pool(&F_Pool, "RIF", memory, size, RIF_BUFFER_SIZE, NU_FIFO);
    if (status != NU_SUCCESS) F_Fatal(status);
    F_PoolCreated = true;
    F_Taken = 0;
    F_HighWater = 0;
    PRD_SubsystemInfoRegister(&F_Info);
}

u16 RIF_MsgMAlloc(void** buffer) {
    *buffer = nullptr;
    if (!F_PoolCreated) return UTL_BufferAlloc(buffer, RIF_BUFFER_SIZE, NU_NO_SUSPEND);
    STATUS status = NU_Allocate_Partition(&F_Pool, buffer, NU_NO_SUSPEND);
    if (status == NU_NO_PARTITION) {
        VBS_Printf(VBS_SERVICE | RIF_SUBSYSTEM_ID, "Warning: empty buffer condition detected in RIF_MsgMAlloc()\n");
        status = NU_Allocate_Partition(&F_Pool, buffer, F_EMPTY_WAIT);
    }
    if (status != NU_SUCCESS) F_Fatal(status);
    const u16 taken = ++F_Taken;
    u16 high = F_HighWater.load();
    while (taken > high && !F_HighWater.compare_exchange_weak(high, taken)) {
    }
    return 0;
}

u16 RIF_MsgMAllocTimed(void** buffer, UNSIGNED ticks) {
    *buffer = nullptr;
    if (!F_PoolCreated) return UTL_BufferAlloc(buffer, RIF_BUFFER_SIZE, NU_NO_SUSPEND);
    const STATUS status = NU_Allocate_Partition(&F_Pool, buffer, ticks);
    if (status == NU_TIMEOUT || status == NU_NO_PARTITION) return 1;
    if (status != NU_SUCCESS) F_Fatal(status);
    const u16 taken = ++F_Taken;
    u16 high = F_HighWater.load();
    while (taken > high && !F_HighWater.compare_exchange_weak(high, taken)) {
    }
    return 0;
}

u16 RIF_MsgMFree(void* buffer) {
    if (!F_PoolCreated) return UTL_BufferFree(buffer);
    const STATUS status = NU_Deallocate_Partition(buffer);
    if (status != NU_SUCCESS) F_Fatal(status);
    --F_Taken;
    return 0;
}

u16 RIF_BufferUsageGet(u16* total, u16* in_use, u16* high_water) {
    if (!F_PoolCreated) {
        *total = *in_use = *high_water = 0;
        return 0;
    }
    CHAR name[9];
    VOID* start = nullptr;
    UNSIGNED pool_size = 0, partition_size = 0, available = 0, allocated = 0, waiting = 0;
    OPTION suspend = 0;
    NU_TASK* first = nullptr;
    const STATUS status = NU_Partition_Pool_Information(&F_Pool, name, &start, &pool_size, &partition_size, &available,
                                                        &allocated, &suspend, &waiting, &first);
    if (status != NU_SUCCESS) return static_cast<u16>(status);
    *total = static_cast<u16>(available + allocated);
    *in_use = static_cast<u16>(allocated);
    *high_water = F_HighWater;
    return 0;
}
