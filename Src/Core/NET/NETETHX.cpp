// The virtual Ethernet device behind "EthNetV": every frame the stack sends
// is queued in the device's ring and handed straight back to the stack as a
// received frame, through the device's driver task XDRIVER. Below it, the
// kernel adapter the stack uses (memory, critical section, semaphores,
// warnings).
#include <cstring>
#include <new>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NET/NETPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"

namespace {

// NETETHX_DeviceClose sets F_STOP and the driver task tests it. The task itself clears F_LEFT on
// every pass and sets it once it is out of its loop.
constexpr u32 F_STOP = 0x1u;
constexpr u32 F_LEFT = 0x2u;
constexpr u32 F_TASK_CREATED = 0x4u;

struct F_Device {
    IPSTK_If interface;
    u8 physical[6];
    u32 flags;
    // Points at this device's row of F_Rings. A slot holds a 2-byte length in host byte order,
    // then up to 1518 frame bytes.
    u8 (*ring)[NETETHX_SLOT_SIZE];
    u32 write_index;
    // Occupied slots, 0 to 8. The two indexes are equal both when the ring is empty and when it is
    // full, so this count tells the cases apart.
    u32 queued;
    u32 read_index;
    // Frames the stack may already collect. It trails queued during a send, because a slot is
    // filled and counted before its frame is announced.
    u32 waiting;
    NU_TASK task;
};

const u8 F_Addresses[NETETHX_DEVICES][6] = {{0x00, 0x80, 0x29, 0xE5, 0x0B, 0x11}, {0x00, 0x80, 0x29, 0xE3, 0xD1, 0x8A}};
F_Device F_Devices[NETETHX_DEVICES];
u8 F_Rings[NETETHX_DEVICES][NETETHX_RING_SLOTS][NETETHX_SLOT_SIZE];
// Closing does not lower this count, so an entry is not reused and F_Find still finds a closed
// device.
u32 F_DeviceCount = 0;

// The adapter's critical section: the board's interrupt lock, entered once
// for any depth of nesting.
u32 F_CriticalDepth = 0;
// Interrupt state from before the outermost enter; nested enters must not overwrite it.
u32 F_CriticalSaved = 0;

F_Device* F_Find(void* interface) {
    for (u32 i = 0; i < F_DeviceCount; ++i)
        if (F_Devices[i].interface == interface) return &F_Devices[i];
    return nullptr;
}

int F_Nothing(IPSTK_If, void*) { return 0; }
int F_Control(IPSTK_If, int, void*) { return 0; }

int F_Open(IPSTK_If in) { return NETETHX_DeviceOpen(in); }
int F_Close(IPSTK_If in) { return NETETHX_DeviceClose(in); }
int F_Send(IPSTK_If in, const u8* data, u32 length, u32 flag) { return NETETHX_Send(in, data, length, flag); }
int F_Receive(IPSTK_If in, u8** data, u32* length, void** handle) { return NETETHX_Receive(in, data, length, handle); }
int F_Physical(IPSTK_If in, u8* address) { return NETETHX_PhysicalAddressGet(in, address); }

// The initialisers are positional, so their order must follow the members of IPSTK_Driver.
const IPSTK_Driver F_Driver = {F_Open, F_Close, F_Send, F_Receive, F_Nothing, F_Control, F_Physical};

// argc is the device index that NETETHX_DeviceOpen gave at task creation.
void F_DriverTask(UNSIGNED argc, VOID*) {
    F_Device& d = F_Devices[argc];
    for (;;) {
        d.flags &= ~F_LEFT;
        IPSTK_ReceiveWait(d.interface);
        // A close also ends the wait, so the flag is tested before any frame is processed.
        if (d.flags & F_STOP) break;
        IPSTK_ReceiveProcess(d.interface);
        // Catches a close made during processing, before the task goes back to waiting.
        if (d.flags & F_STOP) break;
    }
    d.flags |= F_LEFT;
}

}  // namespace

const void* NETETHX_DriverGet(void) { return &F_Driver; }

int NETETHX_DeviceOpen(void* interface) {
    IPSTK_If in = static_cast<IPSTK_If>(interface);
    // NETETHX_Send takes one contiguous block, so an interface that may split a frame over several
    // buffers is turned down before a device entry is used.
    if (IPSTK_InterfaceBuffersPerFrame(in) > 1) {
        NET_KernelWarning("NETETHX_DeviceOpen()", "Scatter send not supported on this device");
        return -1;
    }
    if (F_DeviceCount >= NETETHX_DEVICES) return -1;
    const u32 index = F_DeviceCount++;
    F_Device& d = F_Devices[index];
    d.interface = in;
    d.flags = 0;
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FirmwareErrorReport(NET_ERR_MEMORY, 1, "Can't allocate memory for Ethernet-X TASK stack - NET");
    const STATUS status =
        NU_Create_Task(&d.task, "XDRIVER", F_DriverTask, index, nullptr, stack, 2048, 5, 0, NU_PREEMPT, NU_START);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    d.flags |= F_TASK_CREATED;
    std::memcpy(d.physical, F_Addresses[index], 6);
    d.ring = F_Rings[index];
    d.write_index = d.read_index = 0;
    d.queued = d.waiting = 0;
    return 0;
}

int NETETHX_DeviceClose(void* interface) {
    F_Device* d = F_Find(interface);
    if (d == nullptr) return 0;
    // The flag must be set before the wake; otherwise the task could wake, find no stop request
    // and wait again.
    d->flags |= F_STOP;
    IPSTK_DriverWake(d->interface);
    return 0;
}

// Returns -1 for an unknown interface, a full ring or a frame over 1518 bytes (1520 less the
// length field): 1518 is accepted, 1519 is not.
int NETETHX_Send(void* interface, const u8* data, u32 length, u32 flag) {
    F_Device* d = F_Find(interface);
    // A frame larger than a slot is refused rather than cut.
    if (d == nullptr || d->queued >= NETETHX_RING_SLOTS || length > NETETHX_SLOT_SIZE - 2) return -1;
    u8* slot = d->ring[d->write_index];
    const u16 n = static_cast<u16>(length);
    std::memcpy(slot, &n, 2);
    std::memcpy(slot + 2, data, length);
    ++d->queued;
    // Wraps after the last slot: 7 becomes 0.
    d->write_index = (d->write_index + 1) % NETETHX_RING_SLOTS;
    // The frame has been copied into the slot by now, so the ring no longer depends on the
    // caller's data.
    if (flag == 1) IPSTK_SendComplete(d->interface);
    // Raised before the notification, because NETETHX_Receive reports nothing while this count is
    // 0.
    ++d->waiting;
    IPSTK_ReceiveNotify(d->interface);
    return 0;
}

int NETETHX_Receive(void* interface, u8** data, u32* length, void** buffer_handle) {
    F_Device* d = F_Find(interface);
    if (d == nullptr) return -1;
    if (d->waiting == 0) {
        *length = 0;
        return -1;
    }
    // Without a buffer the frame stays queued: counts and read index are still unchanged, so a
    // later call can fetch it.
    u8* buffer = IPSTK_DriverBufferGet(d->interface, buffer_handle);
    if (buffer == nullptr) return -1;
    const u8* slot = d->ring[d->read_index];
    u16 n = 0;
    std::memcpy(&n, slot, 2);
    // NETETHX_Send has limited n to 1518, so the copy stays within the slot.
    std::memcpy(buffer, slot + 2, n);
    *data = buffer;
    *length = n;
    --d->queued;
    --d->waiting;
    d->read_index = (d->read_index + 1) % NETETHX_RING_SLOTS;
    return 0;
}

int NETETHX_PhysicalAddressGet(void* interface, u8* address) {
    F_Device* d = F_Find(interface);
    if (d == nullptr) return -1;
    std::memcpy(address, d->physical, 6);
    return 0;
}

// ---- Kernel adapter -------------------------------------------------------------------------
void* NET_KernelMalloc(u32 size) {
    void* block = nullptr;
    // NU_NO_SUSPEND makes an exhausted pool fail at once instead of blocking the caller; the
    // failure comes back as null.
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &block, size, NU_NO_SUSPEND) != NU_SUCCESS) return nullptr;
    return block;
}

void NET_KernelFree(void* block) {
    const STATUS status = NU_Deallocate_Memory(block);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

void NET_KernelCriticalEnter(void) {
    // Interrupts go off before the depth is touched. With two nested enters, the first saves the
    // state at depth 0 and the second discards its own; the leaves go 2 to 1, then 1 to 0, and
    // only the last restores.
    const u32 previous = TARNX_InterruptsDisable();
    if (F_CriticalDepth++ == 0) F_CriticalSaved = previous;
}

void NET_KernelCriticalLeave(void) {
    // An unmatched leave is ignored, which keeps the unsigned depth from wrapping below 0.
    if (F_CriticalDepth == 0) return;
    if (--F_CriticalDepth == 0) TARNX_InterruptsRestore(F_CriticalSaved);
}

void NET_KernelWarning(const char* function, const char* text) {
    const NET_InterfaceEntry* first = NET_InterfaceEntryGet(0);
    // The first interface's running flag picks the route: an unsolicited error report once it is
    // up, a console message before that.
    if (first != nullptr && (first->flags & NET_FLAG_RUNNING) != 0) {
        ERR_UnsolicitedReport(ERR_ParamErrorCreate(NET_ERR_WARNING, function, text), ERR_CLASS_FROM_TABLE);
    } else {
        VBS_Printf(VBS_EXPERT | NET_SUBSYSTEM_ID, "Warning in TRECK function %s: %s\n", function, text);
    }
}

namespace {
int F_SemCreate(void** handle, const char* name) {
    void* block = NET_KernelMalloc(sizeof(NU_SEMAPHORE));
    if (block == nullptr) ERR_FirmwareErrorReport(NET_ERR_MEMORY, 1, "Can't allocate memory for a semaphore - NET");
    // The pool returns raw memory, so the semaphore object is constructed in place before the
    // kernel initialises it.
    NU_SEMAPHORE* semaphore = new (block) NU_SEMAPHORE();
    // The count starts at 0, so a pend blocks until the first post.
    const STATUS status = NU_Create_Semaphore(semaphore, name, 0, NU_FIFO);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    *handle = semaphore;
    return 0;
}
int F_SemPend(void* handle) {
    // Waits without a time limit. Any failure goes to NUC_StatusFatal, so the stack is only ever
    // handed 0.
    const STATUS status = NU_Obtain_Semaphore(static_cast<NU_SEMAPHORE*>(handle), NU_SUSPEND);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    return 0;
}
int F_SemPost(void* handle) {
    const STATUS status = NU_Release_Semaphore(static_cast<NU_SEMAPHORE*>(handle));
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    return 0;
}
}  // namespace

int NET_KernelCountSemCreate(void** handle) { return F_SemCreate(handle, "trsem"); }
int NET_KernelCountSemPend(void* handle) { return F_SemPend(handle); }
int NET_KernelCountSemPost(void* handle) { return F_SemPost(handle); }
// Events are the same counting semaphores under another name, so posts add up: two posts before
// any pend let two pends through.
int NET_KernelEventCreate(void** handle) { return F_SemCreate(handle, "trsemev"); }
int NET_KernelEventPend(void* handle) { return F_SemPend(handle); }
int NET_KernelEventPost(void* handle) { return F_SemPost(handle); }
