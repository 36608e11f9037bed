// The board mailbox: one request at a time through the dual-port RAM to the
// board microcontroller, its reply, and the unsolicited messages it sends.
#include <bit>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"

// The areas are copied to and from host records as they are.
static_assert(std::endian::native == std::endian::little, "the mailbox layouts are little-endian");

namespace {

// Carries requests to the board microcontroller and messages back through areas of a dual-port
// RAM. A public request function builds a payload and calls F_Exchange, which holds the semaphore
// while F_Write fills the request area and rings the doorbell and, where an answer is wanted,
// while F_ReplyRead checks and copies it. Messages the board sends unasked take another path: the
// interrupt activates a HISR, which passes them to the registered hooks. TARNXMBOX_Initialize has
// to run before tasks make requests, because it creates the semaphore and connects the interrupt.
constexpr u32 F_HISR_STACK_SIZE = 1024;
constexpr u32 F_HEADER_SIZE = 8;
// The microcontroller answers with its own counter, which the request has
// already advanced: a reply carries the request's number plus one.
constexpr u16 F_REPLY_SEQUENCE_OFFSET = 1;

NU_SEMAPHORE F_Semaphore;
NU_HISR F_Hisr;
// F_Sequence numbers the next request and F_LastRequestSequence the one last written. F_ReplyRead
// needs the second to recognise its answer, so both must stay unchanged by others between write
// and reply; the lock sees to that.
u16 F_Sequence = 0;
u16 F_LastRequestSequence = 0;
u32 F_Doorbells = 0;

// Null until set, and a message whose hook is null is dropped. The hooks run in the HISR, so they
// must not suspend.
TARNXMBOX_CanReceiveHook F_CanHook = nullptr;
TARNXMBOX_UartReceiveHook F_UartHook = nullptr;
TARNXMBOX_MonitorTextHook F_MonitorHook = nullptr;

TARNXMBOX_Message* F_Area(u32 area) {
    return reinterpret_cast<TARNXMBOX_Message*>(TARNX_DprBase() + area * TARNXMBOX_AREA_SIZE);
}

// Fixed payload length of a type's operation; false when the board does not
// know that request (type 0, types above 11, operations a type does not have).
bool F_PayloadLength(u16 type, u16 operation, u32* length) {
    // *length may be set even when the result is false, so the result has to be tested first.
    const bool read = operation == TARNXMBOX_OP_READ;
    const bool write = operation == TARNXMBOX_OP_WRITE;
    switch (type) {
        case TARNXMBOX_TYPE_FLASH:
        case TARNXMBOX_TYPE_EEPROM:
            *length = sizeof(TARNXMBOX_MemoryPayload);
            return read || write || operation == TARNXMBOX_OP_ERASE;
        case TARNXMBOX_TYPE_CAN_FRAME:
            *length = 18;
            return read || write;
        case TARNXMBOX_TYPE_CAN_CONTROL:
            *length = sizeof(TARNXMBOX_CanControlPayload);
            return write;
        case TARNXMBOX_TYPE_UART_DATA:
            *length = sizeof(TARNXMBOX_UartDataPayload);
            return write;
        case TARNXMBOX_TYPE_UART_CONTROL:
            *length = sizeof(TARNXMBOX_UartControlPayload);
            return write;
        case TARNXMBOX_TYPE_RESET:
            *length = sizeof(TARNXMBOX_ResetPayload);
            return write;
        // A write carries the output block as its payload; a read sends nothing and gets the input
        // block in the reply.
        case TARNXMBOX_TYPE_IO_DATA:
            *length = write ? TARNXMBOX_OUTPUT_BLOCK_SIZE : 0;
            return read || write;
        case TARNXMBOX_TYPE_VERSION:
            *length = 0;
            return read;
        case TARNXMBOX_TYPE_MONITOR:
            *length = sizeof(TARNXMBOX_MonitorPayload);
            return read || write;
        case TARNXMBOX_TYPE_LAST:
            *length = 4;
            return read || write;
        default:
            return false;
    }
}

// __LINE__ expands here, so these reports share one line number and the text has to tell them
// apart.
void F_Fatal(STATUS status, const char* text) { ERR_FatalError(status, 0, text, "TARNXMBOX", __LINE__); }

// While the firmware initialises no task runs, and nothing else can hold the
// mailbox. A timer or HISR (a serial send from a protocol timer) may not wait:
// when a task holds the mailbox its request is refused and the caller's retry
// logic takes over. False: not taken.
bool F_Lock(void) {
    // F_Unlock makes the same test, so start-up neither obtains nor releases the semaphore.
    if (NUC_InitializingGet() != 0) return true;
    const bool in_task = NU_Current_Task_Pointer() != nullptr;
    const STATUS status = NU_Obtain_Semaphore(&F_Semaphore, in_task ? NU_SUSPEND : NU_NO_SUSPEND);
    // Unavailable is an expected answer outside a task, which asks without waiting. Other failures
    // mean that the semaphore itself is unusable, and are reported as fatal.
    if (status == NU_UNAVAILABLE && !in_task) return false;
    if (status != NU_SUCCESS) F_Fatal(status, "Failure obtaining outgoing mailbox semaphore");
    return true;
}

void F_Unlock(void) {
    if (NUC_InitializingGet() != 0) return;
    const STATUS status = NU_Release_Semaphore(&F_Semaphore);
    if (status != NU_SUCCESS) F_Fatal(status, "Failure releasing outgoing mailbox semaphore");
}

// Busy poll until the busy bit reads `wanted`, for at most timeout_ms. No task
// switch may come between the busy test and the write that follows it.
u16 F_WaitReady(u32 timeout_ms, u8 wanted) {
    // The common case returns here without touching the preemption setting.
    if (TARNX_MailboxBusyGet() == wanted) return 0;
    const bool in_task = NU_Current_Task_Pointer() != nullptr;
    OPTION previous = NU_PREEMPT;
    // Just tasks have a preemption setting to change. The old one is put back afterwards, also on
    // a timeout, so a caller that already ran without preemption keeps it that way.
    if (in_task) previous = NU_Change_Preemption(NU_NO_PREEMPT);
    const u32 start = PPC_MicrosecondsGet();
    u16 status = 0;
    while (TARNX_MailboxBusyGet() != wanted) {
        // The last argument selects the unit of the result: 1 is compared with milliseconds here,
        // while TARNXIO passes 0 and compares with microseconds.
        if (PPC_ElapsedTime(start, PPC_MicrosecondsGet(), 1) >= timeout_ms) {
            status = TARNXMBOX_FAILED;
            break;
        }
    }
    if (in_task) NU_Change_Preemption(previous);
    return status;
}

void F_Doorbell(void) {
    ++F_Doorbells;
    TARNX_DoorbellLineSet(1);
    (void)TARNX_MailboxBusyGet();  // the read completes the doorbell pulse on the bus
    TARNX_DoorbellLineSet(0);
}

// Checks and writes one request (the caller holds the lock).
u16 F_Write(u16 type, u16 operation, const void* payload, const void* data, u32 data_length) {
    u32 payload_length = 0;
    // These checks come before the shared area and the sequence number are touched, so a refused
    // request leaves no trace.
    if (!F_PayloadLength(type, operation, &payload_length)) return TARNXMBOX_UNKNOWN;
    if (F_HEADER_SIZE + payload_length + data_length > TARNXMBOX_AREA_SIZE) return TARNXMBOX_UNKNOWN;
    // The board may still be reading the previous request; writing before the busy bit is 0 would
    // change it under the reader.
    if (F_WaitReady(TARNXMBOX_TIMEOUT_MS, 0) != 0) return TARNXMBOX_FAILED;

    TARNXMBOX_Message* request = F_Area(TARNXMBOX_AREA_REQUEST);
    request->status = 0;
    request->sequence = F_Sequence;
    F_LastRequestSequence = F_Sequence;
    // With F_Sequence at 7 the request carries 7 and the next one 8. The number wraps from 65535
    // to 0.
    F_Sequence = static_cast<u16>(F_Sequence + 1);
    request->type = type;
    request->operation = operation;
    if (payload_length != 0) {
        // A null payload is sent as zeros; otherwise bytes of the previous request would still
        // stand in the area.
        if (payload != nullptr)
            std::memcpy(request->body, payload, payload_length);
        else
            std::memset(request->body, 0, payload_length);
    }
    if (data_length != 0) {
        if (data != nullptr)
            std::memcpy(request->body + payload_length, data, data_length);
        else
            std::memset(request->body + payload_length, 0, data_length);
    }
    // Rung after the whole request is in place, since it tells the board to look at the area.
    F_Doorbell();
    TARNXMBOXSIM_Request(request);
    return 0;
}

// Reads the reply to the request just written (the caller still holds the
// lock): `count` bytes from `offset` of the reply's body into buffer.
u16 F_ReplyRead(u16 type, u32 offset, u32 count, void* buffer) {
    // The busy bit has to be 0 again before the reply area is read.
    if (F_WaitReady(TARNXMBOX_TIMEOUT_MS, 0) != 0) return TARNXMBOX_FAILED;
    TARNXMBOX_Message* reply = F_Area(TARNXMBOX_AREA_REPLY);
    TARNXMBOXSIM_Reply(reply, F_Area(TARNXMBOX_AREA_REQUEST), F_Sequence);
    // A reply of another request (a stale one included) is not ours to use.
    if (reply->type != type || reply->operation != TARNXMBOX_OP_READ ||
        reply->sequence != static_cast<u16>(F_LastRequestSequence + F_REPLY_SEQUENCE_OFFSET))
        return TARNXMBOX_FAILED;
    // Keeps the copy inside the reply's body; a range that does not fit is a failure, not a
    // shortened copy.
    if (offset + count > sizeof(reply->body)) return TARNXMBOX_FAILED;
    if (count != 0 && buffer != nullptr) std::memcpy(buffer, reply->body + offset, count);
    return 0;
}

// A whole exchange under the lock; reply_count 0 means no reply is read.
u16 F_Exchange(u16 type, u16 operation, const void* payload, const void* data, u32 data_length, u32 reply_offset,
               u32 reply_count, void* reply_buffer) {
    // Not taken means that a non-task caller found the mailbox in use. It gets the same status as
    // a timeout and should try again later.
    if (!F_Lock()) return TARNXMBOX_FAILED;
    u16 status = F_Write(type, operation, payload, data, data_length);
    if (status == 0 && reply_count != 0) status = F_ReplyRead(type, reply_offset, reply_count, reply_buffer);
    F_Unlock();
    return status;
}

u16 F_MemoryRequest(u16 type, u16 operation, u32 address, u32 count, u8* buffer) {
    // This range test relies on read, write and erase having consecutive values in that order; the
    // default branch below then stands for erase.
    if (operation < TARNXMBOX_OP_READ || operation > TARNXMBOX_OP_ERASE) return TARNXMBOX_UNKNOWN;
    // A larger count is cut without an error, so a caller with more bytes has to split the
    // transfer itself.
    if (count > TARNXMBOX_MEMORY_MAX) count = TARNXMBOX_MEMORY_MAX;
    const TARNXMBOX_MemoryPayload payload = {address, static_cast<u16>(count)};
    switch (operation) {
        case TARNXMBOX_OP_READ:
            if (buffer == nullptr && count != 0) return TARNXMBOX_UNKNOWN;
            // The bytes read follow a memory payload in the reply's body, hence the offset.
            return F_Exchange(type, operation, &payload, nullptr, 0, sizeof(TARNXMBOX_MemoryPayload), count, buffer);
        case TARNXMBOX_OP_WRITE:
            if (buffer == nullptr && count != 0) return TARNXMBOX_UNKNOWN;
            return F_Exchange(type, operation, &payload, buffer, count, 0, 0, nullptr);
        default:
            return F_Exchange(type, operation, &payload, nullptr, 0, 0, 0, nullptr);
    }
}

// Does no more than wake the HISR, so the copying and the hooks run outside the interrupt routine.
VOID F_MailboxLisr(INT) { NU_Activate_HISR(&F_Hisr); }

// Largest variable part an unsolicited message can carry after its fields.
u32 F_Room(u32 fields) { return static_cast<u32>(sizeof(TARNXMBOX_Message::body)) - fields; }

VOID F_MailboxHisr(VOID) {
    // Marks the unsolicited area as in use until the hooks have returned, so that the board does
    // not write the next message over this one.
    TARNX_UnsolicitedBusySet(1);
    const TARNXMBOX_Message* message = F_Area(TARNXMBOX_AREA_UNSOLICITED);
    // Messages with another operation are skipped, but the busy mark is still taken back at the
    // end.
    if (message->operation == TARNXMBOX_OP_READ) {
        switch (message->type) {
            case TARNXMBOX_TYPE_CAN_FRAME:
                if (F_CanHook != nullptr) {
                    TARNXMBOX_CanFrame frame;
                    std::memcpy(&frame, message->body, sizeof frame);
                    // The length comes from the message and is cut to what frame.data can hold
                    // before the hook uses it. The data pointer refers to a local copy, so a hook
                    // has to take the bytes before it returns.
                    const u8 length = frame.length > TARNXMBOX_CAN_DATA_MAX ? TARNXMBOX_CAN_DATA_MAX : frame.length;
                    F_CanHook(frame.word, frame.channel, frame.flags, frame.identifier, length, frame.data);
                }
                break;
            case TARNXMBOX_TYPE_UART_DATA:
                if (F_UartHook != nullptr) {
                    TARNXMBOX_UartReceive head;
                    std::memcpy(&head, message->body, sizeof head);
                    const u32 room = F_Room(sizeof head);
                    const u16 count = static_cast<u16>(head.count > room ? room : head.count);
                    // The bytes are passed straight from the shared area and may change once the
                    // busy mark is cleared, so the hook must copy what it wants to keep. The
                    // monitor text is passed the same way.
                    F_UartHook(head.port, count, message->body + sizeof head);
                }
                break;
            case TARNXMBOX_TYPE_MONITOR:
                if (F_MonitorHook != nullptr) {
                    TARNXMBOX_MonitorText head;
                    std::memcpy(&head, message->body, sizeof head);
                    const u32 room = F_Room(sizeof head);
                    const u16 length = static_cast<u16>(head.length > room ? room : head.length);
                    F_MonitorHook(length, reinterpret_cast<const char*>(message->body + sizeof head));
                }
                break;
            default:
                break;
        }
    }
    TARNX_UnsolicitedBusySet(0);
}

}  // namespace

// The order matters: the LISR activates the HISR, so the HISR must exist before the LISR is
// registered, and the interrupt is enabled after both are in place.
void TARNXMBOX_Initialize(void) {
    STATUS status = NU_Create_Semaphore(&F_Semaphore, "MboxOSem", 1, NU_FIFO);
    if (status != NU_SUCCESS) F_Fatal(status, "DPR Outgoing MailBox Semaphore Create failure");

    void* stack = nullptr;
    UTL_BufferFalloc(&stack, F_HISR_STACK_SIZE, NU_NO_SUSPEND, 0xAA);
    status = NU_Create_HISR(&F_Hisr, "MBOXHISR", F_MailboxHisr, 1, stack, F_HISR_STACK_SIZE);
    if (status != NU_SUCCESS) F_Fatal(status, "MailBox HISR Create failure");

    NU_LISR old = nullptr;
    status = NU_Register_LISR(TARNX_VECTOR_MAILBOX, F_MailboxLisr, &old);
    if (status != NU_SUCCESS) F_Fatal(status, "MailBox LISR Register failure");

    // Clearing comes first so that an interrupt left over from before start-up does not fire as
    // soon as it is enabled.
    TARNX_InterruptClear(TARNX_INT_MAILBOX);
    TARNX_InterruptEnable(TARNX_INT_MAILBOX);
    TARNX_UnsolicitedBusySet(0);
}

// There is no payload length to pass: F_PayloadLength sets it from type and operation, and the
// payload must hold that many bytes. Success means the request was handed over, not that the board
// has carried it out.
u16 TARNXMBOX_RequestSend(u16 type, u16 operation, const void* payload, const void* data, u32 data_length) {
    return F_Exchange(type, operation, payload, data, data_length, 0, 0, nullptr);
}

u16 TARNXMBOX_FlashRequest(u16 operation, u32 address, u32 count, u8* buffer) {
    return F_MemoryRequest(TARNXMBOX_TYPE_FLASH, operation, address, count, buffer);
}

u16 TARNXMBOX_EepromRequest(u16 operation, u32 address, u32 count, u8* buffer) {
    return F_MemoryRequest(TARNXMBOX_TYPE_EEPROM, operation, address, count, buffer);
}

u16 TARNXMBOX_CanControl(u16 reserved0, u8 command, u8 id_width, u16 channel, u32 acceptance_id, u32 receive_id,
                         u16 reserved1) {
    const TARNXMBOX_CanControlPayload payload = {reserved0, command, id_width, channel, acceptance_id, receive_id,
                                                 reserved1};
    return F_Exchange(TARNXMBOX_TYPE_CAN_CONTROL, TARNXMBOX_OP_WRITE, &payload, nullptr, 0, 0, 0, nullptr);
}

u16 TARNXMBOX_UartDataSend(u16 port, u32 length, const u8* bytes) {
    // A longer buffer is cut and still reports success, so callers have to send long data in
    // pieces.
    if (length > TARNXMBOX_UART_MAX) length = TARNXMBOX_UART_MAX;
    if (bytes == nullptr && length != 0) return TARNXMBOX_UNKNOWN;
    const TARNXMBOX_UartDataPayload payload = {port, static_cast<u16>(length)};
    return F_Exchange(TARNXMBOX_TYPE_UART_DATA, TARNXMBOX_OP_WRITE, &payload, bytes, length, 0, 0, nullptr);
}

u16 TARNXMBOX_UartControl(u8 port, u8 operation, u8 setting1, u8 setting2, u32 value) {
    // The payload's order differs from the argument order: operation comes first and port after
    // the two settings.
    const TARNXMBOX_UartControlPayload payload = {operation, setting1, setting2, port, value};
    return F_Exchange(TARNXMBOX_TYPE_UART_CONTROL, TARNXMBOX_OP_WRITE, &payload, nullptr, 0, 0, 0, nullptr);
}

u16 TARNXMBOX_BoardResetRequest(u16 argument) {
    const TARNXMBOX_ResetPayload payload = {argument};
    return F_Exchange(TARNXMBOX_TYPE_RESET, TARNXMBOX_OP_WRITE, &payload, nullptr, 0, 0, 0, nullptr);
}

// The buffer size depends on the operation: TARNXMBOX_INPUT_BLOCK_SIZE bytes are written to it for
// a read, TARNXMBOX_OUTPUT_BLOCK_SIZE bytes are taken from it for a write.
u16 TARNXMBOX_IoDataRequest(u16 operation, u8* block) {
    if (block == nullptr) return TARNXMBOX_UNKNOWN;
    if (operation == TARNXMBOX_OP_READ)
        return F_Exchange(TARNXMBOX_TYPE_IO_DATA, operation, nullptr, nullptr, 0, 0, TARNXMBOX_INPUT_BLOCK_SIZE, block);
    if (operation == TARNXMBOX_OP_WRITE)
        return F_Exchange(TARNXMBOX_TYPE_IO_DATA, operation, block, nullptr, 0, 0, 0, nullptr);
    return TARNXMBOX_UNKNOWN;
}

u16 TARNXMBOX_VersionInfoGet(u16* major, u16* minor, u16* patch, u16* spare1, u16* spare2, u8* mac, u16* mask_set,
                             u16* flash_updates) {
    // The reply is read into a local record first, so on failure none of the caller's variables
    // change. Null pointers skip their field.
    TARNXMBOX_VersionReply reply;
    const u16 status =
        F_Exchange(TARNXMBOX_TYPE_VERSION, TARNXMBOX_OP_READ, nullptr, nullptr, 0, 0, sizeof reply, &reply);
    if (status != 0) return status;
    if (major != nullptr) *major = reply.major;
    if (minor != nullptr) *minor = reply.minor;
    if (patch != nullptr) *patch = reply.patch;
    if (spare1 != nullptr) *spare1 = reply.spare1;
    if (spare2 != nullptr) *spare2 = reply.spare2;
    if (mac != nullptr) std::memcpy(mac, reply.mac, sizeof reply.mac);
    if (mask_set != nullptr) *mask_set = reply.mask_set;
    if (flash_updates != nullptr) *flash_updates = reply.flash_updates;
    return 0;
}

u16 TARNXMBOX_MonitorTextSend(u32 length, const char* text) {
    if (text == nullptr && length != 0) return TARNXMBOX_UNKNOWN;
    if (length > TARNXMBOX_MONITOR_TEXT_MAX) length = TARNXMBOX_MONITOR_TEXT_MAX;
    // The board takes whole words: an odd text gets a pad byte of 0, never a
    // byte from beyond the caller's text.
    u8 data[TARNXMBOX_MONITOR_TEXT_MAX] = {};
    if (length != 0) std::memcpy(data, text, length);
    // Rounds up to an even count: 5 becomes 6 and 4 stays 4. TARNXMBOX_MONITOR_TEXT_MAX has to be
    // even, or rounding a full text up would reach one byte past data.
    const u32 sent = (length + 1u) & ~1u;
    const TARNXMBOX_MonitorPayload payload = {static_cast<u16>(sent)};
    return F_Exchange(TARNXMBOX_TYPE_MONITOR, TARNXMBOX_OP_WRITE, &payload, data, sent, 0, 0, nullptr);
}

// Reads no reply, so success just means that the request went out. Monitor text from the board
// reaches the firmware through the monitor hook.
u16 TARNXMBOX_MonitorPoll(void) {
    const TARNXMBOX_MonitorPayload payload = {0};
    return F_Exchange(TARNXMBOX_TYPE_MONITOR, TARNXMBOX_OP_READ, &payload, nullptr, 0, 0, 0, nullptr);
}

void TARNXMBOX_CanReceiveHookSet(TARNXMBOX_CanReceiveHook routine) { F_CanHook = routine; }
void TARNXMBOX_UartReceiveHookSet(TARNXMBOX_UartReceiveHook routine) { F_UartHook = routine; }
void TARNXMBOX_MonitorTextHookSet(TARNXMBOX_MonitorTextHook routine) { F_MonitorHook = routine; }

// An unlisted code, such as 6, gives "Unknown" together with a failure status, so *text can be
// printed either way. The names are static and must not be freed.
u16 TARNX_MaskSetNameGet(u16 code, const char** text) {
    static const struct {
        u16 code;
        const char* name;
    } names[] = {{1, "0L85D"}, {2, "1L85D"}, {3, "1L40K"}, {4, "3L40K"}, {5, "4L40K"}, {7, "1L59W"}};
    for (const auto& n : names) {
        if (n.code == code) {
            if (text != nullptr) *text = n.name;
            return 0;
        }
    }
    if (text != nullptr) *text = "Unknown";
    return TARNXMBOX_FAILED;
}

u16 TARNXMBOX_SequenceGet(void) { return F_Sequence; }
// Sets the number of the next request and is not locked, so it must not be called while an
// exchange is under way.
void TARNXMBOX_SequenceSet(u16 next) { F_Sequence = next; }
u32 TARNXMBOX_DoorbellCountGet(void) { return F_Doorbells; }

// The request area has the highest index accepted here; a larger one gives null. The pointer leads
// into the live shared RAM, whose content changes with later messages.
const u8* TARNXMBOX_AreaGet(u32 area) {
    if (area > TARNXMBOX_AREA_REQUEST) return nullptr;
    return TARNX_DprBase() + area * TARNXMBOX_AREA_SIZE;
}
