// Message and string buffers: request, release, send, receive, reply waits
// and the set-up and get/set routines of the four message kinds.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/MSG/MSGPRIV.h"
#include "Core/UTL/UTL.h"

namespace {

const char F_FILE[] = "MSGAPI";

// Compares only the top four bits, because F_Stamp rewrites the lower 28 on every send. Release
// sets the whole tag to 0.
bool F_Reserved(u32 tag) { return (tag >> 28) == (MSG_RESERVED_TAG >> 28); }

// The set-up routines store the kind shifted left by four, so the shift back gives the plain
// MSG_KIND value.
u16 F_Kind(const MSG_Message* msg) { return static_cast<u16>(msg->kind >> 4); }

// Any negative timeout waits without limit. Zero and positive values pass through as ticks, and
// zero makes Nucleus return at once.
UNSIGNED F_Suspend(s32 timeout) { return timeout < 0 ? NU_SUSPEND : static_cast<UNSIGNED>(timeout); }

// A failure on a queue: the pool figures, then the fatal report naming the queue.
[[noreturn]] void F_QueueFatal(STATUS status, NU_QUEUE* queue, u32 line) {
    char name[NU_MAX_NAME + 1];
    MSG_QueueNameGet(queue, name);
    // Printed first because ERR_FatalError does not come back.
    MSG_PoolStatisticsPrint();
    ERR_FatalError(status, 0, name, F_FILE, line);
}

// The queue carries the buffer's address as a single word, not its contents. Sender and receiver
// therefore share one buffer, and a successful send hands it over.
STATUS F_QueueSend(NU_QUEUE* queue, const void* buffer, UNSIGNED suspend) {
    UNSIGNED word = reinterpret_cast<UNSIGNED>(buffer);
    return NU_Send_To_Queue(queue, &word, 1, suspend);
}

// On any failure the buffer pointer is set to null, so a caller never sees a stale address beside
// an error status.
STATUS F_QueueReceive(NU_QUEUE* queue, void** buffer, UNSIGNED suspend) {
    UNSIGNED word = 0, actual = 0;
    const STATUS status = NU_Receive_From_Queue(queue, &word, 1, &actual, suspend);
    *buffer = status == NU_SUCCESS ? reinterpret_cast<void*>(word) : nullptr;
    return status;
}

// Receives one message for the command-queue routines: 0, 33505 (nothing
// waiting without a wait), 33506 (time-out); anything else is fatal.
u16 F_CmdQueueReceive(NU_QUEUE* queue, MSG_Message** msg, s32 timeout, u32 line) {
    void* p = nullptr;
    const STATUS status = F_QueueReceive(queue, &p, F_Suspend(timeout));
    if (status == NU_SUCCESS) {
        *msg = static_cast<MSG_Message*>(p);
        return 0;
    }
    if (status == NU_QUEUE_EMPTY) return MSG_ERR_CMD_QUEUE_EMPTY;
    // A poll that ends as a time-out is reported as an empty queue, so callers with timeout 0 have
    // one code to test for.
    if (status == NU_TIMEOUT) return timeout == 0 ? MSG_ERR_CMD_QUEUE_EMPTY : MSG_ERR_CMD_QUEUE_TIMEOUT;
    F_QueueFatal(status, queue, line);
}

// Every send stamps the message with the next number of a 28-bit count kept
// in the tag's low bits (the high nibble still marks it reserved): a queue's
// receiver with held messages hands over whichever of the queue's next and
// the first held was sent first.
u32 F_Sent = 0;
// The count and the tag are written under one lock, so two tasks cannot take the same number.
// After 0x0FFFFFFF the count goes on at 0, and the mask keeps it out of the reserved nibble.
void F_Stamp(MSG_Message* msg) {
    const INT level = MSG_Lock();
    F_Sent = (F_Sent + 1) & 0x0FFFFFFFu;
    msg->tag = MSG_RESERVED_TAG | F_Sent;
    MSG_Unlock(level);
}
// Whether a was sent before b (the count wraps: within half its range).
bool F_SentBefore(const MSG_Message* a, const MSG_Message* b) {
    // Bit 27 of the 28-bit difference serves as its sign. For a = 5 and b = 7 the difference is
    // 0x0FFFFFFE, the bit is set and a is earlier; the other way round it is 2 and the bit is
    // clear. Across the wrap, a = 0x0FFFFFFF and b = 1 also give 0x0FFFFFFE.
    return (((a->tag - b->tag) & 0x0FFFFFFFu) & 0x08000000u) != 0;
}

// Returns 0 or not at all: every queue error is fatal, including a full queue when suspend is
// NU_NO_SUSPEND. Callers that must survive a full queue use MSG_TrySendNoWait.
u16 F_Send(MSG_Message* msg, NU_QUEUE* queue, UNSIGNED suspend, u32 line) {
    F_Stamp(msg);
    // Traced before the send: once sent, the buffer belongs to the receiver,
    // which may run (and release it) before this call returns.
    MSG_TraceRecord(MSG_TRACE_SEND, msg, queue);
    const STATUS status = F_QueueSend(queue, msg, suspend);
    if (status != NU_SUCCESS) F_QueueFatal(status, queue, line);
    return 0;
}

// Stores count (type, value) pairs into a type word and a value array.
void F_PairsStore(u16 count, MSG_ArgList pairs, u32* types, UNSIGNED* values) {
    *types = 0;
    // Cleared up to the maximum, not just up to count, so a parameter that was not passed reads as
    // 0.
    for (u16 i = 0; i < MSG_PARAM_MAX; ++i) values[i] = 0;
    // Each type takes four bits, the first pair in the lowest. The pairs (1, 50) and (2, 60) give
    // the type word 0x21 and the values 50 and 60.
    for (u16 i = 0; i < count; ++i) {
        *types |= static_cast<u32>(pairs.words[2 * i].value & 0xF) << (4 * i);
        values[i] = pairs.words[2 * i + 1].value;
    }
}

// The size counts words, two to a pair, so count 3 needs size 6. A null word pointer is accepted
// only with count 0.
bool F_PairsValid(u16 count, MSG_ArgList pairs) {
    return count <= MSG_PARAM_MAX && pairs.size == 2 * count && (count == 0 || pairs.words != nullptr);
}

// Packs the arguments into 4-byte slots of a parameter block, a floating one taking two. An
// integer, a double and an integer land at offsets 0, 4 and 12. The command code is left as it
// was, so a command buffer turned into an error reply still carries the code that
// MSG_ResponseWaitValist matches.
u16 F_ErrorSetup(MSG_Message* msg, u16 error_code, u16 count, const ERR_ArgList* args, const char* text) {
    if (count > MSG_PARAM_MAX || args == nullptr || args->count != count)
        ERR_FatalError(MSG_ERR_INVALID_ARG_LIST, 0, text, F_FILE, __LINE__);
    ERR_ParamBlock block;
    // Slots that no argument fills read back as 0.
    std::memset(&block, 0, sizeof block);
    u32 slot = 0;
    for (u32 i = 0; i < args->count; ++i) {
        const ERR_Arg& arg = args->args[i];
        const u32 slots = arg.kind == ERR_Arg::FLOATING ? 2 : 1;
        // Checked before the write and with the full width, so a double cannot start in the last
        // slot and run past the block.
        if (slot + slots > MSG_ERROR_BLOCK_SIZE / 4)
            ERR_FatalError(MSG_ERR_INVALID_ARG_LIST, 0, text, F_FILE, __LINE__);
        switch (arg.kind) {
            case ERR_Arg::FLOATING:
                UTL_ParamBlockPutDouble(&block, 4 * slot, arg.floating);
                break;
            case ERR_Arg::POINTER:
                UTL_ParamBlockPutPointer(&block, 4 * slot, arg.pointer);
                break;
            default:
                UTL_ParamBlockPutWord(&block, 4 * slot, static_cast<u32>(arg.integer));
                break;
        }
        slot += slots;
    }
    msg->kind = MSG_KIND_ERROR << 4;
    msg->body.error.error_code = error_code;
    // The argument kinds are not recorded in the message. A reader has to know the layout to
    // choose the right slot and getter.
    msg->body.error.types = 0;
    msg->body.error.block = block;
    return 0;
}

}  // namespace

// ---- Request and release -----------------------------------------------------------

u16 MSG_Request(MSG_Message** out) {
    void* p = nullptr;
    // Never waits for a partition: an empty pool ends in the fatal report below, so a return from
    // this routine means a message was obtained.
    const STATUS status = NU_Allocate_Partition(&MSG_MessagePool.pool, &p, NU_NO_SUSPEND);
    if (status == NU_NO_PARTITION) {
        MSG_PoolStatisticsPrint();
        ERR_FatalError(MSG_ERR_POOL_EMPTY, 0, "MSG_Request", F_FILE, __LINE__);
    }
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, "MSG_Request", F_FILE, __LINE__);
    MSG_Message* msg = static_cast<MSG_Message*>(p);
    // Cleared whole, so no parameter of an earlier use can be read back.
    std::memset(msg, 0, sizeof *msg);
    // Marked reserved with sequence number 0; the real number comes with the send.
    msg->tag = MSG_RESERVED_TAG;
    // Tasks share the pool figures, so the decrement and the low-water test form one step. With
    // free_count and low_water both at 5, this request leaves both at 4.
    const INT level = MSG_Lock();
    --MSG_MessagePool.free_count;
    if (MSG_MessagePool.free_count < MSG_MessagePool.low_water) MSG_MessagePool.low_water = MSG_MessagePool.free_count;
    MSG_Unlock(level);
    MSG_TraceRecord(MSG_TRACE_REQUEST, msg, nullptr);
    *out = msg;
    return 0;
}

// Only an empty pool is fatal here. Any other status of the try routine goes back to the caller.
u16 MSG_RequestString(MSG_StringBuffer** out) {
    const u16 status = MSGUTIL_StringTryRequest(out);
    if (status == MSG_ERR_STRING_POOL_EMPTY) {
        MSG_PoolStatisticsPrint();
        ERR_FatalError(MSG_ERR_STRING_POOL_EMPTY, 0, "MSG_RequestString", F_FILE, __LINE__);
    }
    return status;
}

// Accepts only an address that is a slot of the message pool and whose tag is still reserved. The
// slot test comes first, so the tag of a foreign pointer is not read. As the tag is cleared below,
// releasing a message a second time while it lies in the pool is fatal.
u16 MSG_Release(MSG_Message* msg) {
    if (MSGUTIL_SlotIndex(&MSG_MessagePool, msg) < 0 || !F_Reserved(msg->tag))
        ERR_FatalError(MSG_ERR_NOT_RESERVED, 0, "MSG_Release", F_FILE, __LINE__);
    MSG_TraceRecord(MSG_TRACE_RELEASE, msg, nullptr);
    // Cleared while the buffer is still ours. After the deallocation another task may already have
    // requested it, and a late write would wipe out that task's tag.
    msg->tag = 0;
    // The message owns its attachment, which goes with it through std::free and so must come from
    // malloc or its relatives.
    if (F_Kind(msg) == MSG_KIND_DATA && msg->body.data.attachment != nullptr) {
        std::free(msg->body.data.attachment);
        msg->body.data.attachment = nullptr;
    }
    const STATUS status = NU_Deallocate_Partition(msg);
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, "NU_Deallocate_Partition", F_FILE, __LINE__);
    const INT level = MSG_Lock();
    ++MSG_MessagePool.free_count;
    MSG_Unlock(level);
    return 0;
}

// The same checks and order as MSG_Release, against the string pool; string buffers have no
// attachment and are not traced here.
u16 MSG_ReleaseString(MSG_StringBuffer* buf) {
    if (MSGUTIL_SlotIndex(&MSG_StringPool, buf) < 0 || !F_Reserved(buf->tag))
        ERR_FatalError(MSG_ERR_NOT_RESERVED, 0, "MSG_ReleaseString", F_FILE, __LINE__);
    buf->tag = 0;
    const STATUS status = NU_Deallocate_Partition(buf);
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, "NU_Deallocate_Partition", F_FILE, __LINE__);
    const INT level = MSG_Lock();
    ++MSG_StringPool.free_count;
    MSG_Unlock(level);
    return 0;
}

// ---- Sending -----------------------------------------------------------------------------

u16 MSG_Send(MSG_Message* msg, NU_QUEUE* queue) { return F_Send(msg, queue, NU_SUSPEND, __LINE__); }

// A full queue is fatal here, unlike in MSG_TrySendNoWait.
u16 MSG_SendNoWait(MSG_Message* msg, NU_QUEUE* queue) { return F_Send(msg, queue, NU_NO_SUSPEND, __LINE__); }

// On MSG_ERR_QUEUE_FULL the message still belongs to the caller, who must release it, hold it or
// try again.
u16 MSG_TrySendNoWait(MSG_Message* msg, NU_QUEUE* queue) {
    // Looked at first so that a refused message leaves no send in the trace.
    if (MSG_QueueRoomGet(queue) == 0) return MSG_ERR_QUEUE_FULL;
    F_Stamp(msg);
    MSG_TraceRecord(MSG_TRACE_SEND, msg, queue);
    const STATUS status = F_QueueSend(queue, msg, NU_NO_SUSPEND);
    // Another sender can take the last place after the look above, so a full queue remains an
    // ordinary result at this point.
    if (status == NU_QUEUE_FULL) return MSG_ERR_QUEUE_FULL;
    if (status != NU_SUCCESS) F_QueueFatal(status, queue, __LINE__);
    return 0;
}

// String buffers are neither stamped nor traced, so they take no part in the ordering between
// queued and held messages.
u16 MSG_StringSend(MSG_StringBuffer* buf, NU_QUEUE* queue) {
    const STATUS status = F_QueueSend(queue, buf, NU_SUSPEND);
    if (status != NU_SUCCESS) F_QueueFatal(status, queue, __LINE__);
    return 0;
}

// Nothing is fatal here: any failed send is reported as a full string queue, and the buffer stays
// with the caller.
u16 MSG_StringSendNoWait(MSG_StringBuffer* buf, NU_QUEUE* queue) {
    return F_QueueSend(queue, buf, NU_NO_SUSPEND) == NU_SUCCESS ? 0 : MSG_ERR_STRING_QUEUE_FULL;
}

namespace {
// Request, set up as a command and send it the way `send` does; the message
// goes back to the pool on any failure after the request.
u16 F_CmdSend(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count, MSG_ArgList pairs,
              u16 (*send)(MSG_Message*, NU_QUEUE*)) {
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status != 0) return status;
    status = MSG_CmdSetupValist(msg, code, context, reserved, count, pairs);
    if (status == 0) status = send(msg, queue);
    // Of the three send routines passed in, only MSG_TrySendNoWait can return an error, and it
    // then leaves the message with us.
    if (status != 0) MSG_Release(msg);
    return status;
}
}  // namespace

u16 MSG_CmdSendValist(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                      MSG_ArgList pairs) {
    return F_CmdSend(queue, code, context, reserved, count, pairs, MSG_Send);
}

// A full queue is fatal; the variant below returns it as an error instead.
u16 MSG_CmdSendNoWaitValist(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                            MSG_ArgList pairs) {
    return F_CmdSend(queue, code, context, reserved, count, pairs, MSG_SendNoWait);
}

// On a full queue the message has already gone back to the pool, so the caller has nothing to
// clean up.
u16 MSG_CmdTrySendNoWaitValist(NU_QUEUE* queue, MSG_CmdCode code, MSG_Word context, u32 reserved, u16 count,
                               MSG_ArgList pairs) {
    return F_CmdSend(queue, code, context, reserved, count, pairs, MSG_TrySendNoWait);
}

// A return of 0 means the message has been taken over: sent, held, or released as a repeat.
// MSG_ERR_QUEUE_FULL means queue and ring are both full and the caller still owns it. The lock
// spans the whole routine so that MSG_ReceiveOrHeld cannot change the ring between the count test
// and the insertion. The calls inside lock again, which is why each one restores the level it was
// given.
u16 MSG_SendNoWaitOrHold(MSG_Message* msg, NU_QUEUE* queue, MSG_Held* held) {
    const INT level = MSG_Lock();
    // Behind held messages a new one waits its turn too: their order is kept.
    u16 status = held->count == 0 ? MSG_TrySendNoWait(msg, queue) : MSG_ERR_QUEUE_FULL;
    // A notice equal to the last one held says nothing new (a timer that ran
    // out again meanwhile): it goes back to the pool. One equal to an earlier
    // held notice is held again: a run 3, 4, 3 arrives as sent.
    if (status == MSG_ERR_QUEUE_FULL && held->count != 0) {
        // The held messages form a ring. With 8 slots, first 6 and count 3, the last one sits in
        // slot (6 + 3 - 1) % 8 = 0.
        const MSG_Message* last = held->slots[(held->first + held->count - 1) % MSG_HELD_MAX];
        // Compares the bytes from cmd_code to the end, leaving out whatever lies before it. Unused
        // parameters and padding can match because MSG_Request clears the whole buffer.
        if (std::memcmp(&last->cmd_code, &msg->cmd_code, sizeof(MSG_Message) - offsetof(MSG_Message, cmd_code)) == 0) {
            MSG_Release(msg);
            status = 0;
        }
    }
    if (status == MSG_ERR_QUEUE_FULL && held->count < MSG_HELD_MAX) {
        // Stamped when it is held, so that MSG_ReceiveOrHeld can place it against messages that
        // enter the queue later.
        F_Stamp(msg);
        // Recorded as a send now, since a held message reaches its receiver without passing
        // through the queue.
        MSG_TraceRecord(MSG_TRACE_SEND, msg, queue);
        held->slots[(held->first + held->count) % MSG_HELD_MAX] = msg;
        ++held->count;
        status = 0;
    }
    MSG_Unlock(level);
    return status;
}

// ---- Receiving -----------------------------------------------------------------------------

namespace {
// A command to cmd_out, a state or error reply to reply_out; another kind
// is released, 33503.
u16 F_Sort(MSG_Message* msg, MSG_Message** cmd_out, MSG_Message** reply_out) {
    switch (F_Kind(msg)) {
        case MSG_KIND_COMMAND:
            *cmd_out = msg;
            return 0;
        case MSG_KIND_STATE:
        case MSG_KIND_ERROR:
            *reply_out = msg;
            return 0;
        default:
            // Both outputs stay null, as the callers cleared them beforehand.
            MSG_Release(msg);
            return MSG_ERR_WRONG_TYPE;
    }
}
}  // namespace

// For queues that take commands only: state and error replies are released too, with
// MSG_ERR_WRONG_TYPE. On success the caller owns the message and must release it.
u16 MSG_CmdReceive(MSG_Message** out, NU_QUEUE* queue, u16 /*owner_id*/, s32 timeout) {
    MSG_Message* msg = nullptr;
    *out = nullptr;
    const u16 status = F_CmdQueueReceive(queue, &msg, timeout, __LINE__);
    if (status != 0) return status;
    MSG_TraceRecord(MSG_TRACE_RECEIVE, msg, queue);
    if (F_Kind(msg) != MSG_KIND_COMMAND) {
        MSG_Release(msg);
        return MSG_ERR_WRONG_TYPE;
    }
    *out = msg;
    return 0;
}

// On success exactly one of the two outputs is set, which tells the caller whether a command or a
// reply arrived.
u16 MSG_CheckForCmd(MSG_Message** cmd_out, MSG_Message** reply_out, NU_QUEUE* queue, u16 /*owner_id*/,
                    s32 timeout) {
    MSG_Message* msg = nullptr;
    *cmd_out = nullptr;
    *reply_out = nullptr;
    const u16 status = F_CmdQueueReceive(queue, &msg, timeout, __LINE__);
    if (status != 0) return status;
    MSG_TraceRecord(MSG_TRACE_RECEIVE, msg, queue);
    return F_Sort(msg, cmd_out, reply_out);
}

u16 MSG_CheckForCmdOrHeld(MSG_Message** cmd_out, MSG_Message** reply_out, NU_QUEUE* queue, MSG_Held* held) {
    return MSG_CheckForCmdOrHeld(cmd_out, reply_out, queue, held, -1);
}

u16 MSG_CheckForCmdOrHeld(MSG_Message** cmd_out, MSG_Message** reply_out, NU_QUEUE* queue, MSG_Held* held,
                          s32 timeout) {
    MSG_Message* msg = nullptr;
    *cmd_out = nullptr;
    *reply_out = nullptr;
    // Already traced in there, so no receive is recorded here.
    const u16 status = MSG_ReceiveOrHeld(&msg, queue, held, timeout);
    if (status != 0) return status;
    return F_Sort(msg, cmd_out, reply_out);
}

u16 MSG_Receive(MSG_Message** out, NU_QUEUE* queue, s32 timeout) {
    *out = nullptr;
    // The output is written only on success and otherwise stays null. Neither the kind is checked
    // nor a trace recorded.
    return F_CmdQueueReceive(queue, out, timeout, __LINE__);
}

u16 MSG_ReceiveOrHeld(MSG_Message** out, NU_QUEUE* queue, MSG_Held* held) {
    return MSG_ReceiveOrHeld(out, queue, held, -1);
}

u16 MSG_ReceiveOrHeld(MSG_Message** out, NU_QUEUE* queue, MSG_Held* held, s32 timeout) {
    *out = nullptr;
    // The queue's next message waits beside the held ones until it is the
    // earlier sent: a waiting send that found room after a message was held
    // does not overtake it, nor a held one what was queued before it.
    const INT level = MSG_Lock();
    // Polls the queue without waiting, as the lock is held. The message taken stays in held->next
    // across calls if a held one goes first, so the same MSG_Held must be passed for this queue
    // each time.
    if (held->next == nullptr && F_CmdQueueReceive(queue, &held->next, 0, __LINE__) != 0) held->next = nullptr;
    // With 8 held first and 5 next from the queue, 5 is handed over. If the queue then brings 9,
    // the held 8 goes out and 9 stays in held->next for a later call.
    if (held->count != 0 && (held->next == nullptr || F_SentBefore(held->slots[held->first], held->next))) {
        *out = held->slots[held->first];
        held->first = (held->first + 1) % MSG_HELD_MAX;
        --held->count;
    } else {
        *out = held->next;
        held->next = nullptr;
    }
    MSG_Unlock(level);
    // Nothing was held or queued, so wait on the queue itself. This happens after the unlock
    // because senders need the lock to stamp their messages. Holding begins only when the queue
    // has refused a message, so a message held meanwhile implies a queue with something to
    // deliver.
    if (*out == nullptr) {
        const u16 status = F_CmdQueueReceive(queue, out, timeout, __LINE__);
        if (status != 0) return status;
    }
    MSG_TraceRecord(MSG_TRACE_RECEIVE, *out, queue);
    return 0;
}

u16 MSG_Receive(MSG_Message** out, NU_QUEUE* queue, u16 /*owner_id*/, s32 timeout) {
    return MSG_Receive(out, queue, timeout);
}

u16 MSG_StringReceive(MSG_StringBuffer** out, NU_QUEUE* queue, s32 timeout) {
    void* p = nullptr;
    *out = nullptr;
    // A poll still gives the sender one tick.
    const STATUS status = F_QueueReceive(queue, &p, timeout == 0 ? 1 : F_Suspend(timeout));
    if (status == NU_SUCCESS) {
        *out = static_cast<MSG_StringBuffer*>(p);
        return 0;
    }
    if (status == NU_QUEUE_EMPTY) return MSG_ERR_STR_QUEUE_EMPTY;
    // Since a poll runs as a one-tick wait, its time-out is turned back into an empty queue.
    if (status == NU_TIMEOUT) return timeout == 0 ? MSG_ERR_STR_QUEUE_EMPTY : MSG_ERR_STR_QUEUE_TIMEOUT;
    F_QueueFatal(status, queue, __LINE__);
}

// Waits until each listed command code has been answered by a state or error reply. Returns 0 with
// the reply that completed the list, the code of the first error reply together with that reply,
// or MSG_ERR_RESPONSE_TIMEOUT with a newly made error message. The caller must release the message
// handed over in any of these cases.
u16 MSG_ResponseWaitValist(MSG_Message** out, NU_QUEUE* queue, s32 timeout, u16 count, const MSG_CmdCode* codes) {
    if (out != nullptr) *out = nullptr;
    // The limit on count keeps the copy below within listed.
    if (count > MSG_PARAM_MAX || out == nullptr || (count > 0 && codes == nullptr)) return MSG_ERR_INVALID_ARG_LIST;

    MSG_CmdCode listed[MSG_PARAM_MAX];
    // One bit for each code still awaited: three codes start as binary 111.
    u32 pending = 0;
    for (u16 i = 0; i < count; ++i) {
        listed[i] = codes[i];
        pending |= 1u << i;
    }

    u16 result = 0;
    MSG_Message* held_error = nullptr;  // the first error reply
    MSG_Message* last = nullptr;        // the reply that cleared the last code
    UNSIGNED remaining = timeout > 0 ? static_cast<UNSIGNED>(timeout) : 0;
    bool timed_out = false;

    while (pending != 0) {
        // Once the time is used up, what already waits in the queue is still
        // taken (it came in time); only an empty queue ends the wait.
        const UNSIGNED start = NU_Retrieve_Clock();
        void* p = nullptr;
        const STATUS status = F_QueueReceive(queue, &p, timeout < 0 ? NU_SUSPEND : remaining);
        if (status == NU_TIMEOUT || status == NU_QUEUE_EMPTY) {
            timed_out = true;
            break;
        }
        if (status != NU_SUCCESS) F_QueueFatal(status, queue, __LINE__);
        // The timeout covers the whole wait, not each reply. Of 100 ticks, a reply after 30 leaves
        // 70; if the next takes 80, the rest is set to 0, because the unsigned subtraction would
        // wrap. The elapsed time itself comes out right even when the clock wraps.
        if (timeout > 0) {
            const UNSIGNED elapsed = NU_Retrieve_Clock() - start;
            remaining = elapsed >= remaining ? 0 : remaining - elapsed;
        }
        MSG_Message* msg = static_cast<MSG_Message*>(p);

        const u16 kind = F_Kind(msg);
        // One reply clears every pending entry with its code. For the codes 7, 9, 7 a reply to 7
        // matches binary 101 and leaves 010.
        u32 matched = 0;
        if (kind == MSG_KIND_STATE || kind == MSG_KIND_ERROR)
            for (u16 i = 0; i < count; ++i)
                if ((pending & (1u << i)) != 0 && listed[i] == msg->cmd_code) matched |= 1u << i;

        // This also drops commands and data messages, so a queue waited on here should carry
        // nothing that must be kept.
        if (matched == 0) {
            // Not an answer to any code still awaited: back to the pool.
            MSG_Release(msg);
            continue;
        }
        // Only the first error is kept for the caller, and the wait goes on, so that the remaining
        // replies are taken off the queue as well.
        if (kind == MSG_KIND_ERROR && held_error == nullptr) {
            held_error = msg;
            result = msg->body.error.error_code;
        }
        pending &= ~matched;
        // The completing reply is kept even after an error; which of the two is handed over is
        // decided after the loop.
        if (pending == 0)
            last = msg;
        else if (msg != held_error)
            MSG_Release(msg);
    }

    // A time-out outranks an error reply already received: that one is released and the caller
    // gets the time-out message. No completing reply exists here, since codes are still pending.
    if (timed_out) {
        if (held_error != nullptr) MSG_Release(held_error);
        MSG_Message* reply = nullptr;
        MSG_Request(&reply);
        MSG_ErrorSetup(reply, MSG_ERR_RESPONSE_TIMEOUT, 0);
        *out = reply;
        return MSG_ERR_RESPONSE_TIMEOUT;
    }
    if (held_error == nullptr) {
        MSG_TraceRecord(MSG_TRACE_RECEIVE, last, queue);
        *out = last;
        return 0;
    }
    // If the first error was also the completing reply, both pointers name the same buffer, and
    // releasing it would give away the message being returned.
    if (last != held_error) MSG_Release(last);
    *out = held_error;
    return result;
}

// ---- Command messages ---------------------------------------------------------------------

u16 MSG_CmdSetupValist(MSG_Message* msg, MSG_CmdCode code, MSG_Word context, u32 /*reserved*/, u16 count,
                       MSG_ArgList pairs) {
    // A pair list that does not fit its count is fatal, so a return means the message is ready to
    // send.
    if (!F_PairsValid(count, pairs))
        ERR_FatalError(MSG_ERR_INVALID_ARG_LIST, 0, "MSG_CmdSetup() failed", F_FILE, __LINE__);
    msg->cmd_code = code;
    msg->kind = MSG_KIND_COMMAND << 4;
    msg->body.cmd.context = context.value;
    F_PairsStore(count, pairs, &msg->body.cmd.types, msg->body.cmd.params);
    return 0;
}

u16 MSG_CmdCodeGet(const MSG_Message* msg, MSG_CmdCode* code) {
    *code = msg->cmd_code;
    return 0;
}

// Replies are matched by this code in MSG_ResponseWaitValist, so one built in a fresh buffer needs
// the code of the command it answers.
u16 MSG_CmdCodeSet(MSG_Message* msg, MSG_CmdCode code) {
    msg->cmd_code = code;
    return 0;
}

// State replies keep their context in a place of their own; every other kind is read as a command.
u16 MSG_CmdContextGet(const MSG_Message* msg, MSG_Context* context) {
    *context = F_Kind(msg) == MSG_KIND_STATE ? msg->body.state.context : msg->body.cmd.context;
    return 0;
}

// Keeps only the low 32 bits of the context.
u16 MSG_CmdContextGet(const MSG_Message* msg, u32* context) {
    MSG_Context word = 0;
    MSG_CmdContextGet(msg, &word);
    *context = static_cast<u32>(word);
    return 0;
}

// The group is the part of the code above its low byte: 0x1234 belongs to group 0x12.
u16 MSG_CmdGroupGet(const MSG_Message* msg, u16* group) {
    *group = static_cast<u16>(msg->cmd_code >> 8);
    return 0;
}

// The limit is the array size, not the number of parameters passed; those left out read as 0. The
// kind is not checked, so the caller must know that this is a command.
u16 MSG_CmdParamGet(const MSG_Message* msg, u16 index, UNSIGNED* value) {
    if (index >= MSG_PARAM_MAX)
        ERR_FatalError(MSG_ERR_INDEX_RANGE, 0, "MSG_CmdParamGet() failed", F_FILE, __LINE__);
    *value = msg->body.cmd.params[index];
    return 0;
}

u16 MSG_CmdParamGet(const MSG_Message* msg, u16 index, u32* value) {
    UNSIGNED word = 0;
    MSG_CmdParamGet(msg, index, &word);
    *value = static_cast<u32>(word);
    return 0;
}

u16 MSG_TypeGet(const MSG_Message* msg, u16* kind) {
    *kind = F_Kind(msg);
    return 0;
}

// ---- State replies -------------------------------------------------------------------------

u16 MSG_StateSetupValist(MSG_Message* msg, u16 state_code, MSG_Word context, u16 count, MSG_ArgList pairs) {
    if (!F_PairsValid(count, pairs))
        ERR_FatalError(MSG_ERR_INVALID_ARG_LIST, 0, "MSG_StateSetup() failed", F_FILE, __LINE__);
    // The command code is not touched, so a command buffer reused for its own reply still matches
    // the waiting sender.
    msg->kind = MSG_KIND_STATE << 4;
    msg->body.state.state_code = state_code;
    msg->body.state.context = context.value;
    F_PairsStore(count, pairs, &msg->body.state.types, msg->body.state.values);
    return 0;
}

u16 MSG_StateCodeGet(const MSG_Message* msg, u16* code) {
    // The error code of an error reply sits where a state reply keeps its state.
    *code = F_Kind(msg) == MSG_KIND_ERROR ? msg->body.error.error_code : msg->body.state.state_code;
    return 0;
}

u16 MSG_StateParamGet(const MSG_Message* msg, u16 index, UNSIGNED* value) {
    if (index >= MSG_PARAM_MAX)
        ERR_FatalError(MSG_ERR_INDEX_RANGE, 0, "MSG_StateParamGet() failed", F_FILE, __LINE__);
    *value = msg->body.state.values[index];
    return 0;
}

u16 MSG_StateParamGet(const MSG_Message* msg, u16 index, u32* value) {
    UNSIGNED word = 0;
    MSG_StateParamGet(msg, index, &word);
    *value = static_cast<u32>(word);
    return 0;
}

// Index 2 with type 3 puts 0x300 into the type word, the same layout that F_PairsStore writes.
u16 MSG_StateParamSet(MSG_Message* msg, u16 index, u32 type, MSG_Word value) {
    if (index >= MSG_PARAM_MAX)
        ERR_FatalError(MSG_ERR_INDEX_RANGE, 0, "MSG_StateParamSet() failed", F_FILE, __LINE__);
    msg->body.state.types |= (type & 0xF) << (4 * index);
    msg->body.state.values[index] = value.value;
    return 0;
}

// ---- Error replies -------------------------------------------------------------------------

u16 MSG_ErrorSetupArgs(MSG_Message* msg, u16 error_code, u16 count, const ERR_ArgList* args) {
    return F_ErrorSetup(msg, error_code, count, args, "MSG_ErrorSetup() failed");
}

// Differs from MSG_ErrorSetupArgs only in the text of the fatal report.
u16 MSG_ErrorSetupValist(MSG_Message* msg, u16 error_code, u16 count, const ERR_ArgList* args) {
    return F_ErrorSetup(msg, error_code, count, args, "MSG_ErrorSetupValist() failed");
}

// Takes a block that is already packed and copies it whole, so the caller's block need not outlive
// the call.
u16 MSG_ParamErrorDataSetup(MSG_Message* msg, u16 error_code, const ERR_ParamBlock* block) {
    if (msg == nullptr || block == nullptr)
        ERR_FatalError(MSG_ERR_INTERNAL, 0, "MSG_ParamErrorDataSetup() failed", F_FILE, __LINE__);
    msg->kind = MSG_KIND_ERROR << 4;
    msg->body.error.error_code = error_code;
    msg->body.error.types = 0;
    msg->body.error.block = *block;
    return 0;
}

// With either pointer null nothing is copied, yet the result is still 0; the caller's block then
// keeps its old contents.
u16 MSG_ErrorParamsCopy(const MSG_Message* msg, ERR_ParamBlock* block_out) {
    if (msg != nullptr && block_out != nullptr) *block_out = msg->body.error.block;
    return 0;
}

// The index counts 4-byte slots, not arguments. After an integer and a double, the third argument
// is at index 3.
u16 MSG_ErrorParamGet(const MSG_Message* msg, u16 index, u32* value) {
    if (index >= MSG_ERROR_BLOCK_SIZE / 4)
        ERR_FatalError(MSG_ERR_INDEX_RANGE, 0, "MSG_ErrorParamGet() failed", F_FILE, __LINE__);
    *value = UTL_ParamBlockGetWord(&msg->body.error.block, 4u * index);
    return 0;
}

// For a slot that was filled from a pointer argument; it reads with the pointer getter that
// matches the put in F_ErrorSetup.
u16 MSG_ErrorParamGet(const MSG_Message* msg, u16 index, UNSIGNED* value) {
    if (index >= MSG_ERROR_BLOCK_SIZE / 4)
        ERR_FatalError(MSG_ERR_INDEX_RANGE, 0, "MSG_ErrorParamGet() failed", F_FILE, __LINE__);
    *value = reinterpret_cast<UNSIGNED>(UTL_ParamBlockGetPointer(&msg->body.error.block, 4u * index));
    return 0;
}

u16 MSG_ErrorMessageToError(const MSG_Message* msg) {
    if (msg == nullptr || F_Kind(msg) != MSG_KIND_ERROR)
        ERR_FatalError(MSG_ERR_INDEX_RANGE, 0, "MSG_ErrorMessageToError() failed", F_FILE, __LINE__);
    const u16 code = msg->body.error.error_code;
    // A code within the parameter entries that already has an error code behind it is returned
    // unchanged, without creating another entry.
    if (code >= 1 && code < ERR_PARAM_ENTRIES && ERR_ParamErrorCodeGet(code) != 0) return code;
    const char* text = nullptr;
    // Only a description with format conversions needs the parameters, so only then is an entry
    // made from the block and its code returned. The text is looked at only after a successful
    // lookup.
    if (ERR_DescriptionGet(code, &text) == 0 && UTL_FormatConversionCount(text) > 0)
        return ERR_ParamErrorCreateBlock(code, &msg->body.error.block);
    return code;
}

// ---- Data messages -------------------------------------------------------------------------

u16 MSG_DataSetup(MSG_Message* msg, u16 length, const void* data) {
    // Refused before anything is written, so the message keeps its former contents and kind.
    if (length > MSG_DATA_MAX) return MSG_ERR_DATA_TOO_LONG;
    // With length 0 the data pointer is not used and may be null. The source may overlap the
    // message's own data, which memmove allows.
    if (length > 0) std::memmove(msg->body.data.data, data, length);
    msg->body.data.length = length;
    msg->kind = MSG_KIND_DATA << 4;
    return 0;
}

u16 MSG_DataSetup(MSG_Message* msg, const void* data, u16 length) { return MSG_DataSetup(msg, length, data); }

// Hands out a pointer into the message, not a copy, so it is valid only until the message is
// released. Either output may be null if it is not wanted.
u16 MSG_DataGet(const MSG_Message* msg, const u8** data, u16* length) {
    if (data != nullptr) *data = msg->body.data.data;
    if (length != nullptr) *length = msg->body.data.length;
    return 0;
}

// Passes ownership to the message: MSG_Release frees the attachment, provided the kind is then a
// data message. MSG_DataSetup does not write this field.
u16 MSG_DataAttachmentSet(MSG_Message* msg, void* attachment) {
    msg->body.data.attachment = attachment;
    return 0;
}

// The message still owns the attachment. A receiver that wants to keep it must set the field to
// null with MSG_DataAttachmentSet before releasing the message.
u16 MSG_DataAttachmentGet(const MSG_Message* msg, void** attachment) {
    *attachment = msg->body.data.attachment;
    return 0;
}
