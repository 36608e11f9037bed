// Start-up of the I/O scanner: kernel objects, registrations and the runtime
// tables built from the map.
#include <cstring>

#include "Board/IOS/IOSPRIV.h"
#include "Board/SIF/SIF.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Brings the scanner into being: it creates the kernel objects, registers error texts, monitor
// commands and callbacks, then turns the constant group and point tables into the run-time state
// held in IOS_G. IOS_ModeSet has to come before IOS_Initialize, because the mode is frozen once
// initialized is set and decides whether board resets are listened for. IOS_Initialize calls
// IOSINIT_TablesBuild last and sets initialized only after it returns. Lack of memory or a failed
// subsystem registration is fatal, while a failed bypass load or input handler is only noted as a
// boot error.
IOS_Globals IOS_G;

namespace {

// ERR_ErrorListAdd is given no length, so the zero entry has to stay last. The two %X in the
// not-responding text stand for the board and register that IOSCORE_Task passes, in that order.
const ERR_ErrorListEntry F_Errors[] = {
    {IOS_ERR_SOFTWARE, "software error", ERR_CLASS_FATAL},
    {IOS_ERR_NO_MEMORY, "Insufficient memory to create IO scanner tables", ERR_CLASS_FATAL},
    {IOS_ERR_POINT_NOT_FOUND, "I/O Bit not found in product table", ERR_CLASS_FATAL},
    {IOS_ERR_GROUP_NOT_FOUND, "I/O Group not found in product table", ERR_CLASS_FATAL},
    {IOS_ERR_NULL_EVENT_GROUP, "Event group pointer is null", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_NOT_INPUT, "Can't assign non-input bit to event group", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_NOT_READY, "IO values are not initialized", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_NO_BYPASS, "Bypass not allowed on this I/O", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_NO_REMOTE_BIT, "No remote address for requested bit", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_GROUP_LOCAL, "No remote address for requested bit", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_MODE, "Invalid IOS mode", ERR_CLASS_FATAL},
    {IOS_ERR_NAME_TOO_LONG, "IO Name Identifier too long", ERR_CLASS_WARNING},
    {IOS_ERR_DATA_BYTES, "Incorrect number of IO Data bytes", ERR_CLASS_WARNING},
    {IOS_ERR_LOCKED_OUT, "Workstation command locked out", ERR_CLASS_RECOVERABLE},
    {IOS_ERR_NO_CONVERSION, "Conversion function not available", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_CALLBACK_TABLE_FULL, "Callback table full", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_EVENT_REGISTERED, "Bit handle already has an event registered", ERR_CLASS_INFORMATIONAL},
    {IOS_ERR_BOARD_NOT_RESPONDING, "Satellite board address %X register %X not responding", ERR_CLASS_WARNING},
    {IOS_ERR_ACCESS, "Bypass of a safety I/O needs expert access", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"IOS", IOS_SUBSYSTEM_ID, "27-Mar-2006 I/O Scanner Subsystem", 1, 82, 0};

void* F_Stack(u32 size) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, size, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(IOS_ERR_NO_MEMORY, ERR_RESTART_BOOT, "UTL_BufferFalloc", "IOSINIT", __LINE__);
    return stack;
}

void* F_Table(u32 size) {
    void* table = nullptr;
    if (UTL_BufferAlloc(&table, size, NU_NO_SUSPEND) != 0 || table == nullptr)
        ERR_FatalError(IOS_ERR_NO_MEMORY, ERR_RESTART_BOOT, "Insufficient memory to create IO scanner tables",
                       "IOSINIT", __LINE__);
    // The table builder relies on zeroed memory: it only ORs bits into value and polarity, and
    // does not set counters such as changes at all.
    std::memset(table, 0, size);
    return table;
}

}  // namespace

void IOS_ModeSet(u16 mode) {
    // A bad mode is fatal even after start-up, whereas a valid one arriving then is silently
    // ignored.
    if (mode != 1 && mode != 2) {
        ERR_FatalError(IOS_ERR_MODE, ERR_RESTART_BOOT, "Invalid IOS mode", "IOSINIT", __LINE__);
    }
    if (IOS_G.initialized == 0) IOS_G.mode = mode;
}

u8 IOSUTIL_GroupPresent(u16 group) {
    const IOS_PresenceFn presence = IOS_GroupTable[group].presence;
    // The condition reads as (no function, or the function returned 1). A group without a presence
    // function therefore counts as present, and any return other than 1 means absent.
    return presence == nullptr || presence() == 1 ? 1 : 0;
}

void IOSINIT_TablesBuild(void) {
    // Serial ports of present serial groups.
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g)
        if (IOSUTIL_IsSerial(g) && IOSUTIL_GroupPresent(g)) SIF_SerialPortRegister(IOS_GroupTable[g].remote->port);

    u16 bus = 0;
    u16 serial = 0;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        // These counts size the remotes table and must agree with the slot loop further down,
        // which sorts groups by a non-zero port. A group counted on one side but placed on the
        // other would push slots out of their range.
        if (IOSUTIL_IsSerial(g)) ++serial;
        else if (IOSUTIL_IsRemote(g)) ++bus;
    }
    IOS_G.groups = static_cast<IOS_GroupState*>(F_Table(sizeof(IOS_GroupState) * IOS_GROUP_COUNT));
    IOS_G.remotes = static_cast<IOS_RemoteRecord*>(F_Table(sizeof(IOS_RemoteRecord) * (bus + serial)));
    IOS_G.bypass_buffer = static_cast<u32*>(F_Table(sizeof(u32) * IOS_GROUP_COUNT));
    IOS_G.safety = static_cast<u8*>(F_Table(IOS_POINT_COUNT));
    IOS_G.remote_count = bus;
    IOS_G.serial_count = serial;

    const u16 loaded = IOSUTIL_BypassLoad();
    if (loaded != 0) ERR_BootErrorAdd(loaded);

    u16 bus_slot = 0;
    // Bus records fill the front of remotes and serial records follow them. With bus 3 and serial
    // 2, bus groups take slots 0 to 2 and serial groups slots 3 and 4.
    u16 serial_slot = bus;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        const IOS_GroupDescriptor& d = IOS_GroupTable[g];
        IOS_GroupState& s = IOS_G.groups[g];
        // The period word also carries flag bits, so the top bit is masked off before dividing. A
        // period of 200 gives 4 ticks and reload 3: IOSCORE_Pass scans, counts 3, 2, 1 down over
        // three passes, then scans again on the fourth. Periods below 50 give reload 0, which
        // means every pass.
        const u16 ticks = static_cast<u16>((d.period & 0x7FFFu) / 50u);
        s.reload = ticks != 0 ? static_cast<u16>(ticks - 1) : 0;
        s.countdown = 0;
        s.scan_enabled = IOSUTIL_GroupPresent(g);
        s.remote_output = 3;
        s.remote_slot = 0xFFFF;
        if (d.remote == nullptr) continue;
        // Staggers the first due pass of remote groups by their index. Outputs start in state 1,
        // and in mode 2 the first pass moves that to 2 and clears this countdown.
        s.countdown = static_cast<u16>(g + 1);
        if (d.kind == IOS_KIND_DO || d.kind == IOS_KIND_AO) s.remote_output = 1;
        const u16 slot = d.remote->port != 0 ? serial_slot++ : bus_slot++;
        s.remote_slot = slot;
        IOS_RemoteRecord& r = IOS_G.remotes[slot];
        r.board = d.remote->board;
        r.reg = d.remote->reg;
        r.length = d.remote->length;
        // The record points into itself, so remotes must not be moved or copied once built.
        r.data = &r.word;
        if (d.remote->port == 0 && d.kind == IOS_KIND_DI) {
            const u16 status = SIO_UnsolicitedHandlerRegister(&r.handler, IOSUTIL_RemoteInputReceive, r.board, r.reg);
            if (status != 0) ERR_BootErrorAdd(status);
        }
    }
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        const IOS_PointDescriptor& d = IOS_PointTable[p];
        // value holds the logical state, and the scanner sends value ^ polarity to the board. A
        // point with mask 0x4 that is both initially on and inverted sets 0x4 in both words, so
        // its raw bit goes out as 0.
        if (d.initial != 0) IOS_G.groups[d.group].value |= d.mask;
        if (d.inverted != 0) IOS_G.groups[d.group].polarity |= d.mask;
    }
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) IOS_G.groups[g].real = IOS_G.groups[g].value;
    IOSUTIL_SafetyTableBuild();
}

void IOS_Initialize(void) {
    u16 serial = 0;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g)
        if (IOSUTIL_IsSerial(g)) ++serial;
    // The timer, semaphore and task for serial groups exist only when the map has such a group.
    // smsr starts at 0, so the first obtain waits for a release.
    if (serial != 0) {
        ERR_NUC_NOFAIL(NU_Create_Timer(&IOS_G.sprog, "IOSSPROG", IOSSREM_TimerExpire, 0, 1, 0, NU_ENABLE_TIMER),
                       "IOSINIT");
        ERR_NUC_NOFAIL(NU_Create_Semaphore(&IOS_G.smsr, "IOSSMSR", 0, NU_FIFO), "IOSINIT");
        ERR_NUC_NOFAIL(NU_Create_Task(&IOS_G.serial_task, "IOSSTSK ", IOSSREM_Task, 0, nullptr, F_Stack(1024), 1024,
                                      100, 0, NU_PREEMPT, NU_START),
                       "IOSINIT");
    }
    // Starting at 1 makes this a mutual exclusion lock, free until IOSCORE_Pass first takes it.
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&IOS_G.vrsema, "VRSEMA", 1, NU_FIFO), "IOSINIT");
    ERR_NUC_NOFAIL(NU_Create_Task(&IOS_G.task, "IOSTSK  ", IOSCORE_Task, 0, nullptr, F_Stack(1024), 1024, 5, 0,
                                  NU_PREEMPT, NU_START),
                   "IOSINIT");
    IOS_G.objects_created = 1;

    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_FatalError(registered, ERR_RESTART_BOOT, "ERR_NOFAIL()", "IOSINIT", __LINE__);
    IOSMOP_Register();
    const u16 listed = ERR_ErrorListAdd(IOS_SUBSYSTEM_ID, "IOS", F_Errors);
    if (listed != 0) ERR_FatalError(listed, ERR_RESTART_BOOT, "ERR_NOFAIL()", "IOSINIT", __LINE__);

    if (IOS_G.mode == 2) {
        const u16 status = SIO_ResetCallbackRegister(IOS_BoardResetNotify);
        if (status != 0) ERR_FatalError(status, ERR_RESTART_BOOT, "ERR_NOFAIL()", "IOSINIT", __LINE__);
    }
    IOSINIT_TablesBuild();
    IOS_G.initialized = 1;
}
