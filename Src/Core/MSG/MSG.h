// Public interface of the messaging subsystem (MSG, subsystem id 5):
// fixed-size message buffers and string buffers from two partition pools,
// passed between tasks as one-word pointers through kernel queues, with
// reply waits, pool statistics and a message trace.
//
// Ownership: whoever requests a buffer owns it until it is sent; the task
// that ends its journey releases it. Every routine returns a u16 status
// (0 success) unless stated otherwise; misuse (double release, parameter
// index out of range, empty pool, queue failure) takes the fatal path.
//
// Time-outs are s32 ticks of 50 ms: -1 (any negative value) waits for ever,
// 0 does not wait, n waits at most n ticks.
//
// Word size. Message records live only in memory, so they keep their fields
// and field order, with every field that may carry a pointer (the context,
// the parameter values whose type is 3, the data attachment) widened to
// UNSIGNED (pointer size). Consequences:
//   - The 146-byte figure is the record's size with 32-bit words; in this
//     build the partition size of "MSG m" is sizeof(MSG_Message) (152 bytes).
//     The pool still has 150 buffers; the figures callers can see stay as
//     they were: 8 typed parameters per command or state reply, a 32-byte
//     error parameter block (eight 32-bit slots, kept as an ERR_ParamBlock
//     whose storage is widened so that a slot can hold a pointer) and 132
//     bytes of data (MSG_DATA_MAX), which fit in every layout.
//   - MSG_StringBuffer holds no pointer and keeps its 184 bytes.
//   - Command and state values are read back as UNSIGNED (a u32 overload is
//     there for plain integers).
//
// Argument lists. Setup, send and wait routines take their typed values as
// C++ arguments (variadic templates below) and pack exactly the values given:
// nothing is read beyond them. `count` must equal the number of values (pairs
// for commands and state replies) actually passed; a count above 8 or one
// that does not match the values given is the status 33502 "Invalid argument
// list" (fatal for the setup routines, returned by MSG_ResponseWait). The
// *Valist routines are the same operations over a prepared typed list.
#pragma once
#include <type_traits>

#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

// ---- Identity ----------------------------------------------------------------
#define MSG_SUBSYSTEM_ID 5

// ---- Status codes (error group "Messaging") ----------------------------------
#define MSG_ERR_NOT_RESERVED 33501         // fatal: message not reserved
#define MSG_ERR_INVALID_ARG_LIST 33502     // invalid argument list
#define MSG_ERR_WRONG_TYPE 33503           // incorrect message type
#define MSG_ERR_WRONG_GROUP 33504          // incorrect message group
#define MSG_ERR_CMD_QUEUE_EMPTY 33505      // nothing waiting, no wait asked
#define MSG_ERR_CMD_QUEUE_TIMEOUT 33506    // time-out on a command queue
#define MSG_ERR_STR_QUEUE_EMPTY 33507      // nothing waiting on a string queue
#define MSG_ERR_STR_QUEUE_TIMEOUT 33508    // time-out on a string queue
#define MSG_ERR_NOT_RELEASED 33509         // message not released
#define MSG_ERR_POOL_EMPTY 33510           // fatal: no messages left in the pool
#define MSG_ERR_RESPONSE_TIMEOUT 33511     // time-out waiting for replies
#define MSG_ERR_DATA_TOO_LONG 33512        // data above MSG_DATA_MAX bytes
#define MSG_ERR_STRING_QUEUE_FULL 33513    // string send without waiting failed
#define MSG_ERR_STRING_POOL_EMPTY 33514    // fatal: no string buffers left
#define MSG_ERR_INDEX_RANGE 33515          // fatal: parameter index out of range
#define MSG_ERR_TRACE_DISABLED 33516       // tracing off
#define MSG_ERR_TRACE_NO_BUFFERS 33517     // no trace buffer allocated
#define MSG_ERR_INTERNAL 33518             // internal firmware error
#define MSG_ERR_TRACE_FILTERED 33519       // command code filtered out of the trace
#define MSG_ERR_TRACE_NOT_DISABLED 33520   // trace must be off for this
#define MSG_ERR_TRACE_END 33521            // no more trace entries / filters
#define MSG_ERR_TRACE_FILTERS_FULL 33522   // filter list full
#define MSG_ERR_TRACE_FILTER_EXISTS 33523  // code already in the filter list
#define MSG_ERR_TRACE_FILTER_MISSING 33524 // code not in the filter list
#define MSG_ERR_QUEUE_FULL 33525           // a send that may not wait found no room

// ---- Message kinds (high nibble of the kind byte) ----------------------------
#define MSG_KIND_COMMAND 0
#define MSG_KIND_STATE 1
#define MSG_KIND_ABORT 2
#define MSG_KIND_FLUSH 3
#define MSG_KIND_REJECT 4
#define MSG_KIND_SUSPEND_ERR 5
#define MSG_KIND_PLATE_ERR 6
#define MSG_KIND_ERROR 7
#define MSG_KIND_DATA_LIST 8
#define MSG_KIND_DATA 9  // "Head": data messages built by MSG_DataSetup
#define MSG_KIND_INK_KEY 11
#define MSG_KIND_SUSPEND_REJ 12

// ---- Parameter types (4 bits per parameter in the type word) -----------------
#define MSG_PARAM_NONE 0
#define MSG_PARAM_INTEGER 1
#define MSG_PARAM_POINTER 3

// ---- Trace actions -----------------------------------------------------------
#define MSG_TRACE_SEND 1
#define MSG_TRACE_RECEIVE 2
#define MSG_TRACE_REQUEST 3
#define MSG_TRACE_RELEASE 4

// ---- Sizes ---------------------------------------------------------------------
#define MSG_PARAM_MAX 8         // typed values per command / state reply
#define MSG_ERROR_BLOCK_SIZE 32 // error parameter block: eight 32-bit slots
#define MSG_DATA_MAX 132        // data bytes of a data message
#define MSG_MESSAGE_COUNT 150   // buffers of "MSG m"
#define MSG_STRING_COUNT 100    // buffers of "MSG s"
#define MSG_STRING_TEXT_SIZE 180  // text area of a string buffer (179 chars + NUL)
#define MSG_RESERVED_TAG 0x10000000u

typedef u16 MSG_CmdCode;
typedef UNSIGNED MSG_Context;  // requester's context: a word or a pointer

// ---- Records -------------------------------------------------------------------
// A message buffer (one partition of "MSG m"). Reach the fields through the
// routines below; the layout is given for the record's sake.
struct MSG_Message {
    u32 tag;               // MSG_RESERVED_TAG while reserved (low 28 bits: its send's number), 0 when free
    MSG_CmdCode cmd_code;  // command code; in a reply, the command answered
    u8 kind;               // kind << 4
    u8 spare;              // always 0
    union {
        struct {
            MSG_Context context;
            u32 types;  // parameter i's type in bits 4i..4i+3
            UNSIGNED params[MSG_PARAM_MAX];
        } cmd;  // kind 0
        struct {
            u16 state_code;
            MSG_Context context;
            u32 types;
            UNSIGNED values[MSG_PARAM_MAX];
        } state;  // kind 1
        struct {
            u16 error_code;  // where a state reply keeps its state code
            u32 types;       // always 0
            ERR_ParamBlock block;  // slot i at block offset 4i
        } error;  // kind 7
        struct {
            u16 length;
            u8 data[MSG_DATA_MAX];
            void* attachment;  // malloc'ed; freed with free() on release
        } data;  // kind 9
    } body;
};
static_assert(sizeof(MSG_Message) <= 152, "message partition grew");
static_assert(sizeof(((MSG_Message*)nullptr)->body.data.data) == MSG_DATA_MAX, "data capacity");

// A string buffer (one partition of "MSG s").
struct MSG_StringBuffer {
    u32 tag;
    char text[MSG_STRING_TEXT_SIZE];
};
static_assert(sizeof(MSG_StringBuffer) == 184, "string buffer is 184 bytes");

// Pool figures of MSG_PoolInfoGet.
struct MSG_PoolInfo {
    u16 msg_total;  // available plus allocated
    u16 msg_free;
    u16 msg_low;    // lowest free count seen
    u16 str_total;
    u16 str_free;
    u16 str_low;
};

// One word of a typed argument list: an integer of up to 32 bits is taken as
// the 32-bit value it was (so -1 becomes 0xFFFFFFFF); a wider integer and any
// pointer (function pointers included) keep their full width.
struct MSG_Word {
    UNSIGNED value;
    constexpr MSG_Word() : value(0) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    constexpr MSG_Word(T v) : value(F_From(v)) {}
    template <typename T>
    MSG_Word(T* p) : value(reinterpret_cast<UNSIGNED>(p)) {}
    constexpr MSG_Word(std::nullptr_t) : value(0) {}

  private:
    template <typename T>
    static constexpr UNSIGNED F_From(T v) {
        if constexpr (std::is_enum_v<T>) {
            return F_From(static_cast<std::underlying_type_t<T>>(v));
        } else if constexpr (sizeof(T) <= 4) {
            return static_cast<UNSIGNED>(static_cast<u32>(v));
        } else {
            return static_cast<UNSIGNED>(v);
        }
    }
};

// A prepared list of words (for commands and state replies: type, value,
// type, value ...). `size` is the number of words.
struct MSG_ArgList {
    const MSG_Word* words;
    u16 size;
};

// ---- Set-up and pools ----------------------------------------------------------
void MSG_Initialize(void);
// entries one-word entries (pointer size) from the system memory pool; FIFO.
// Returns the kernel status of the allocation or of the creation.
STATUS MSG_QueueCreate(const char* name, UNSIGNED entries, NU_QUEUE* queue);
u16 MSG_PoolInfoGet(MSG_PoolInfo* out);
// Pool counts and the reserved list, straight to the console.
void MSG_PoolStatisticsPrint(void);
// Every reserved message with its index and command code; to the console
// when to_console is non-zero, else through the monitor.
void MSG_ReservedListPrint(u8 to_console);
// name: at least 9 bytes; "Unknown" when the kernel cannot name the queue.
// Returns the status of the information service.
STATUS MSG_QueueNameGet(NU_QUEUE* queue, char* name);
// Entries the queue can still take (0 when the kernel cannot tell).
UNSIGNED MSG_QueueRoomGet(NU_QUEUE* queue);

// ---- Request and release ------------------------------------------------------
// A message comes cleared whole (a command of code 0 without parameters).
// An empty pool prints the pool statistics and the reserved list and is
// fatal 33510.
u16 MSG_Request(MSG_Message** out);
u16 MSG_RequestString(MSG_StringBuffer** out);       // empty pool: fatal 33514
// A buffer that is not reserved, or not one of the pool's: fatal 33501.
u16 MSG_Release(MSG_Message* msg);
u16 MSG_ReleaseString(MSG_StringBuffer* buf);        // not reserved: fatal 33501

// ---- Sending ---------------------------------------------------------------------
u16 MSG_Send(MSG_Message* msg, NU_QUEUE* queue);        // waits for room; failure fatal
u16 MSG_SendNoWait(MSG_Message* msg, NU_QUEUE* queue);  // full queue fatal
// For a queue that lines or link frames can fill: a full queue answers 33525
// and the message stays with the caller; any other failure is fatal.
u16 MSG_TrySendNoWait(MSG_Message* msg, NU_QUEUE* queue);
u16 MSG_StringSend(MSG_StringBuffer* buf, NU_QUEUE* queue);
// 33513 when the string cannot be queued at once; the caller keeps the buffer.
u16 MSG_StringSendNoWait(MSG_StringBuffer* buf, NU_QUEUE* queue);
// Room beside a queue for messages sent by what may not wait (a timer, a
// HISR) while lines or link frames keep the queue full: such a message is
// held here, in order, and handed to the receiver in the order of sending
// among the queue's own messages, so it is neither lost nor a fatal error
// nor overtaken. Zero-initialised; one per queue.
#define MSG_HELD_MAX 48
struct MSG_Held {
    MSG_Message* slots[MSG_HELD_MAX];
    u32 first;
    u32 count;
    MSG_Message* next;  // taken from the queue, handed over after earlier held ones
};
// Sends without waiting; while the queue is full, or earlier messages are
// still held, the message is held instead; one equal to the last message
// held is released (it says nothing new). 33525 when the holding room is
// full as well (the message stays with the caller).
u16 MSG_SendNoWaitOrHold(MSG_Message* msg, NU_QUEUE* queue, MSG_Held* held);
// The receive of a task whose queue has holding room: the queue's and the
// held messages in the order they were sent (every send numbers its
// message); waits for ever when both are empty.
u16 MSG_ReceiveOrHeld(MSG_Message** out, NU_QUEUE* queue, MSG_Held* held);
// The same, waiting at most `timeout` ticks when both are empty (33505 for
// 0, 33506 when the wait ran out).
u16 MSG_ReceiveOrHeld(MSG_Message** out, NU_QUEUE* queue, MSG_Held* held, s32 timeout);
// MSG_CheckForCmd's sorting over MSG_ReceiveOrHeld: waits for ever, or at
// most `timeout` ticks.
u16 MSG_CheckForCmdOrHeld(MSG_Message** cmd_out, MSG_Message** reply_out, NU_QUEUE* queue, MSG_Held* held);
u16 MSG_CheckForCmdOrHeld(MSG_Message** cmd_out, MSG_Message** reply_out, NU_QUEUE* queue, MSG_Held* held,
                          s32 timeout);
// Request, set up as a command, send; on a failure after the request the
// message is released and the status returned.
u16 MSG_CmdSendValist(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                      MSG_ArgList pairs);
u16 MSG_CmdSendNoWaitValist(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                            MSG_ArgList pairs);
// With MSG_TrySendNoWait: a full queue releases the message and answers 33525.
u16 MSG_CmdTrySendNoWaitValist(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                               MSG_ArgList pairs);

// ---- Receiving -------------------------------------------------------------------
// A non-command is released and 33503 returned. owner_id is not used.
u16 MSG_CmdReceive(MSG_Message** out, NU_QUEUE* queue, u16 owner_id, s32 timeout);
// Server loop: a command comes back in cmd_out, a state or error reply in
// reply_out (both null otherwise); another kind is released, 33503.
u16 MSG_CheckForCmd(MSG_Message** cmd_out, MSG_Message** reply_out, NU_QUEUE* queue, u16 owner_id,
                    s32 timeout);
u16 MSG_Receive(MSG_Message** out, NU_QUEUE* queue, s32 timeout);
u16 MSG_Receive(MSG_Message** out, NU_QUEUE* queue, u16 owner_id, s32 timeout);  // owner_id unused
// A time-out of 0 waits one tick before answering 33507.
u16 MSG_StringReceive(MSG_StringBuffer** out, NU_QUEUE* queue, s32 timeout);
// Waits for the replies (state or error) to up to 8 commands named by their
// codes. Returns 0 with the reply that completed the set, the code of the
// first error reply with that error reply, 33511 on a time-out with a fresh
// error reply of code 33511, or 33502 (count above 8 or not matching the
// codes given) with *out left null. Messages that answer none of the codes
// still awaited are released. Replies already queued when the time runs out
// count (a reply of the last tick is kept). The caller owns and releases
// whatever comes back in *out.
u16 MSG_ResponseWaitValist(MSG_Message** out, NU_QUEUE* queue, s32 timeout, u16 count, const MSG_CmdCode* codes);

// ---- Command messages ----------------------------------------------------------
u16 MSG_CmdSetupValist(MSG_Message* msg, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                       MSG_ArgList pairs);
u16 MSG_CmdCodeGet(const MSG_Message* msg, MSG_CmdCode* code);
u16 MSG_CmdCodeSet(MSG_Message* msg, MSG_CmdCode code);
// The context of a command (or of a state reply).
u16 MSG_CmdContextGet(const MSG_Message* msg, MSG_Context* context);
u16 MSG_CmdContextGet(const MSG_Message* msg, u32* context);
u16 MSG_CmdGroupGet(const MSG_Message* msg, u16* group);  // high byte of the code
u16 MSG_CmdParamGet(const MSG_Message* msg, u16 index, UNSIGNED* value);  // index 8+: fatal 33515
u16 MSG_CmdParamGet(const MSG_Message* msg, u16 index, u32* value);
u16 MSG_TypeGet(const MSG_Message* msg, u16* kind);

// ---- State replies -------------------------------------------------------------
u16 MSG_StateSetupValist(MSG_Message* msg, u16 state_code, MSG_Word context, u16 count, MSG_ArgList pairs);
u16 MSG_StateCodeGet(const MSG_Message* msg, u16* code);  // or an error reply's code
u16 MSG_StateParamGet(const MSG_Message* msg, u16 index, UNSIGNED* value);
u16 MSG_StateParamGet(const MSG_Message* msg, u16 index, u32* value);
u16 MSG_StateParamSet(MSG_Message* msg, u16 index, u32 type, MSG_Word value);

// ---- Error replies -------------------------------------------------------------
// The arguments fill the block's 32-bit slots in the order given, whatever
// the code's text: an integer one slot (its low 32 bits), a pointer one slot
// (kept whole by the widened storage), a floating value two slots (a double).
// The rest of the block is zero. count above 8, not matching the arguments,
// or arguments needing more than 8 slots: fatal 33502.
u16 MSG_ErrorSetupValist(MSG_Message* msg, u16 error_code, u16 count, const ERR_ArgList* args);
u16 MSG_ErrorSetupArgs(MSG_Message* msg, u16 error_code, u16 count, const ERR_ArgList* args);  // MSG_ErrorSetup's
// block: a prepared parameter block (a parameterized error's); null message
// or block: fatal 33518.
u16 MSG_ParamErrorDataSetup(MSG_Message* msg, u16 error_code, const ERR_ParamBlock* block);
// Copies the block out; does nothing when either pointer is null.
u16 MSG_ErrorParamsCopy(const MSG_Message* msg, ERR_ParamBlock* block_out);
u16 MSG_ErrorParamGet(const MSG_Message* msg, u16 index, u32* value);  // 32-bit slot 0..7
u16 MSG_ErrorParamGet(const MSG_Message* msg, u16 index, UNSIGNED* value);  // a slot holding a pointer
// The code a receiver reports: a handle in use, a new parameterized error
// when the code's text has conversions, else the code itself.
u16 MSG_ErrorMessageToError(const MSG_Message* msg);

// ---- Data messages ---------------------------------------------------------------
// length above MSG_DATA_MAX: 33512, the message unchanged.
u16 MSG_DataSetup(MSG_Message* msg, u16 length, const void* data);
u16 MSG_DataSetup(MSG_Message* msg, const void* data, u16 length);
u16 MSG_DataGet(const MSG_Message* msg, const u8** data, u16* length);
// A heap block (malloc) that travels with a data message and is freed on
// its release.
u16 MSG_DataAttachmentSet(MSG_Message* msg, void* attachment);
u16 MSG_DataAttachmentGet(const MSG_Message* msg, void** attachment);

// ---- Message trace -------------------------------------------------------------
// Status 0 on, 33516 off, 33517 no trace buffer.
u16 MSG_TraceEnable(u8 on);
u16 MSG_TraceStatusGet(void);
u16 MSG_TraceRecord(u32 action, const MSG_Message* msg, NU_QUEUE* queue);
// Takes the oldest entry out (tracing must be off); names need 9 bytes.
u16 MSG_TraceEntryGet(u32* time_ms, u16* code, u16* kind, u32* action, char* task_name, char* queue_name);
u16 MSG_TraceFilterAdd(u16 code);
u16 MSG_TraceFilterRemove(u16 code);
u16 MSG_TraceFilterGet(u16 index, u16* code);
u16 MSG_TraceSizesGet(u16* entries, u16* filters);
// Names the trace prints: "Command", "State" ... "Unknown"; "Send" ... "Unknown".
const char* MSG_KindNameGet(u16 kind);
const char* MSG_TraceActionNameGet(u32 action);

// ---- Typed-argument forms --------------------------------------------------------
// MSG_CmdSetup(msg, code, context, 0, 2, MSG_PARAM_INTEGER, 42, MSG_PARAM_POINTER, &rec)
template <typename... A>
inline u16 MSG_CmdSetup(MSG_Message* msg, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count, A... pairs) {
    static_assert(sizeof...(A) % 2 == 0, "type/value pairs");
    const MSG_Word words[sizeof...(A) + 1] = {MSG_Word(pairs)...};
    return MSG_CmdSetupValist(msg, code, context, reserved, count, MSG_ArgList{words, sizeof...(A)});
}

template <typename... A>
inline u16 MSG_CmdSend(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count, A... pairs) {
    static_assert(sizeof...(A) % 2 == 0, "type/value pairs");
    const MSG_Word words[sizeof...(A) + 1] = {MSG_Word(pairs)...};
    return MSG_CmdSendValist(queue, code, context, reserved, count, MSG_ArgList{words, sizeof...(A)});
}

template <typename... A>
inline u16 MSG_CmdSendNoWait(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                             A... pairs) {
    static_assert(sizeof...(A) % 2 == 0, "type/value pairs");
    const MSG_Word words[sizeof...(A) + 1] = {MSG_Word(pairs)...};
    return MSG_CmdSendNoWaitValist(queue, code, context, reserved, count, MSG_ArgList{words, sizeof...(A)});
}

template <typename... A>
inline u16 MSG_CmdTrySendNoWait(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                                A... pairs) {
    static_assert(sizeof...(A) % 2 == 0, "type/value pairs");
    const MSG_Word words[sizeof...(A) + 1] = {MSG_Word(pairs)...};
    return MSG_CmdTrySendNoWaitValist(queue, code, context, reserved, count, MSG_ArgList{words, sizeof...(A)});
}

// MSG_StateSetup(msg, 1, context, 1, MSG_PARAM_INTEGER, status)
template <typename... A>
inline u16 MSG_StateSetup(MSG_Message* msg, u16 state_code, MSG_Word context, u16 count, A... pairs) {
    static_assert(sizeof...(A) % 2 == 0, "type/value pairs");
    const MSG_Word words[sizeof...(A) + 1] = {MSG_Word(pairs)...};
    return MSG_StateSetupValist(msg, state_code, context, count, MSG_ArgList{words, sizeof...(A)});
}

// MSG_ErrorSetup(msg, code, 2, axis, position): see MSG_ErrorSetupValist.
template <typename... A>
inline u16 MSG_ErrorSetup(MSG_Message* msg, u16 error_code, u16 count, const A&... args) {
    const ERR_Arg list[] = {ERR_Arg(args)..., ERR_Arg()};
    const ERR_ArgList arg_list{list, static_cast<u32>(sizeof...(A))};
    return MSG_ErrorSetupArgs(msg, error_code, count, &arg_list);
}

// MSG_ResponseWait(&reply, queue, 100, 2, 4701, 4702)
template <typename... A>
inline u16 MSG_ResponseWait(MSG_Message** out, NU_QUEUE* queue, s32 timeout, u16 count, A... codes) {
    static_assert((std::is_integral_v<A> && ...), "command codes");
    if (count != sizeof...(A)) {
        if (out != nullptr) *out = nullptr;
        return MSG_ERR_INVALID_ARG_LIST;
    }
    const MSG_CmdCode list[sizeof...(A) + 1] = {static_cast<MSG_CmdCode>(codes)...};
    return MSG_ResponseWaitValist(out, queue, timeout, count, list);
}
