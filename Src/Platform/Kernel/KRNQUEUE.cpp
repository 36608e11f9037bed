// Queues (UNSIGNED words) and pipes (bytes).
#include <algorithm>
#include <cstring>

#include "Platform/Kernel/KRNPRIV.h"

namespace krn {

// A ring of elements holding messages back to back; variable-size messages
// carry their length in a leading word (queues) or four bytes (pipes).
template <class E>
struct Ring {
    // Sized once when the queue or pipe is created and never resized; the size must not be zero,
    // because every index is taken modulo it.
    std::vector<E> buf;
    // Index of the oldest element; the next free one is (head + used) % size.
    UNSIGNED head = 0;
    // Elements occupied, kept as a count because an empty and a full ring would both have their
    // write position at head.
    UNSIGNED used = 0;

    UNSIGNED Cap() const { return buf.size(); }
    E& At(UNSIGNED i) { return buf[(head + i) % buf.size()]; }
    // Does not check for room: the caller must have seen that n elements are free, or the oldest
    // ones are overwritten.
    void PushBack(const E* p, UNSIGNED n) {
        for (UNSIGNED i = 0; i < n; ++i) buf[(head + used + i) % buf.size()] = p[i];
        used += n;
    }
    void PushFront(const E* p, UNSIGNED n) {
        // The size is added before n is taken off so the unsigned sum cannot drop below zero: with
        // size 8, head 1 and n 3 the new head is 6, and elements 6, 7 and 0 are written.
        head = (head + buf.size() - n) % buf.size();
        for (UNSIGNED i = 0; i < n; ++i) buf[(head + i) % buf.size()] = p[i];
        used += n;
    }
    // Removes n elements but copies only the first keep of them to p, so a message too long for
    // its reader still leaves the ring whole and head lands on the next message.
    void PopFront(E* p, UNSIGNED n, UNSIGNED keep) {
        for (UNSIGNED i = 0; i < n; ++i) {
            E e = At(i);
            if (i < keep) p[i] = e;
        }
        head = (head + n) % buf.size();
        used -= n;
    }
};

struct Queue : KRN_Object {
    // The caller's memory is only remembered for NU_Queue_Information; messages are kept in
    // ring.buf.
    VOID* start = nullptr;
    UNSIGNED size = 0;
    bool fixed = true;
    UNSIGNED msgSize = 0;
    UNSIGNED messages = 0;
    Ring<UNSIGNED> ring;
    // Holds waiting receivers while the queue is empty, or waiting senders while it lacks room;
    // the request's send flag tells which.
    WaitQ wq;
};

struct Pipe : KRN_Object {
    VOID* start = nullptr;
    UNSIGNED size = 0;
    bool fixed = true;
    UNSIGNED msgSize = 0;
    UNSIGNED messages = 0;
    Ring<unsigned char> ring;
    WaitQ wq;
};

namespace {

// Words a message takes in the ring: a 3-word message takes 4 in a variable-size queue because of
// its length word.
UNSIGNED F_QWords(const Queue* q, UNSIGNED size) { return q->fixed ? q->msgSize : size + 1; }

// Stores a message in the ring; answers false when there is no room.
bool F_QPut(Queue* q, const UNSIGNED* msg, UNSIGNED size, bool front) {
    UNSIGNED need = F_QWords(q, size);
    // Tested before anything is written, so a refused message leaves the ring untouched.
    if (q->ring.Cap() - q->ring.used < need) return false;
    if (front) {
        // Pushing to the front builds the record backwards: the length goes in last so that it
        // ends up ahead of its message, where F_QGet reads it first.
        q->ring.PushFront(msg, size);
        if (!q->fixed) q->ring.PushFront(&size, 1);
    } else {
        if (!q->fixed) q->ring.PushBack(&size, 1);
        q->ring.PushBack(msg, size);
    }
    q->messages++;
    return true;
}

// The caller must have checked that a message is there. Answers the message's full length even if
// it exceeds room: a 5-word message read with room for 3 copies 3 words, drops 2 and answers 5.
UNSIGNED F_QGet(Queue* q, UNSIGNED* dst, UNSIGNED room) {
    UNSIGNED len = q->msgSize;
    if (!q->fixed) {
        q->ring.PopFront(&len, 1, 1);
    }
    q->ring.PopFront(dst, len, std::min(len, room));
    q->messages--;
    return len;
}

// Waiting senders move into the room a receive made, first come first.
void F_QFillFromSenders(Queue* q) {
    while (!q->wq.list.empty()) {
        Task* s = q->wq.list.front();
        if (!s->req || !s->req->send) break;
        // Stops at the first message that does not fit, so a shorter one further back cannot
        // overtake it.
        if (!F_QPut(q, static_cast<UNSIGNED*>(s->req->buf), s->req->size, s->req->front)) break;
        // Wake also takes the sender off the list, which is what moves this loop on.
        Wake(s, NU_SUCCESS);
    }
}

// Tries three ways in turn: hand the message to a waiting receiver, store it in the ring, or wait
// for room.
STATUS F_QSend(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED suspend, bool front) {
    // Comes before the handle is looked up: the guard may serve interrupts and switch to another
    // task, which could delete the queue meanwhile.
    Guard g;
    Queue* q = Obj<Queue>(queue, KIND_QUEUE);
    if (!q) return NU_INVALID_QUEUE;
    if (!message) return NU_INVALID_POINTER;
    if (size == 0 || (q->fixed && size != q->msgSize) || (!q->fixed && size > q->msgSize)) return NU_INVALID_SIZE;
    // Refused even if the send would succeed at once: a LISR, a HISR or a host thread has to pass
    // NU_NO_SUSPEND.
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    auto* msg = static_cast<UNSIGNED*>(message);
    if (q->messages == 0 && !q->wq.list.empty() && q->wq.list.front()->req && !q->wq.list.front()->req->send) {
        // A receiver waits: the message goes straight into its buffer.
        Task* r = q->wq.list.front();
        std::memcpy(r->req->buf, msg, std::min(size, r->req->size) * sizeof(UNSIGNED));
        // The full length is reported even when the copy above was cut to the receiver's buffer,
        // as F_QGet does.
        r->req->actual = size;
        // Wake only makes the receiver ready; Preempt then switches to it if it should run before
        // the caller.
        Wake(r, NU_SUCCESS);
        Preempt(g);
        return NU_SUCCESS;
    }
    // While others wait to send, a newcomer lines up with them even if its message would fit, and
    // so does a send to the front. Without this, short messages could keep a long one waiting.
    bool sendersWaiting = !q->wq.list.empty();
    if (!sendersWaiting && F_QPut(q, msg, size, front)) return NU_SUCCESS;
    if (suspend == NU_NO_SUSPEND) return NU_QUEUE_FULL;
    // Lives on this stack, and the message is not copied: the task that makes room reads both
    // while this one is blocked. Block returns only after the task has left the wait list.
    Request rq;
    rq.buf = msg;
    rq.size = size;
    rq.send = true;
    rq.front = front;
    // The queue may be gone when Block returns, so its status is passed on without touching q
    // again.
    return Block(g, &q->wq, NU_QUEUE_SUSPEND, suspend, &rq);
}

}  // namespace
}  // namespace krn

using namespace krn;

STATUS NU_Create_Queue(NU_QUEUE* queue, const CHAR* name, VOID* start_address, UNSIGNED queue_size,
                       OPTION message_type, UNSIGNED message_size, OPTION suspend_type) {
    Guard g;
    // A control block that still carries a live queue is refused, as creating over it would lose
    // that queue.
    if (!queue || Obj<Queue>(queue, KIND_QUEUE)) return NU_INVALID_QUEUE;
    if (!start_address) return NU_INVALID_MEMORY;
    if (message_type != NU_FIXED_SIZE && message_type != NU_VARIABLE_SIZE) return NU_INVALID_MESSAGE;
    // The largest message must fit an empty ring, or its sender could wait for room that never
    // comes. A variable-size queue of 4 words therefore allows messages of at most 3.
    if (queue_size == 0 || message_size == 0 || message_size > queue_size ||
        (message_type == NU_VARIABLE_SIZE && message_size + 1 > queue_size))
        return NU_INVALID_SIZE;
    if (!ValidSuspendType(suspend_type)) return NU_INVALID_SUSPEND;
    auto* q = new Queue;
    q->start = start_address;
    q->size = queue_size;
    q->fixed = message_type == NU_FIXED_SIZE;
    q->msgSize = message_size;
    // A fixed-size ring is cut to whole messages: 10 words with 4-word messages give 8. Any
    // leftover words could never hold a message.
    q->ring.buf.assign(q->fixed ? queue_size / message_size * message_size : queue_size, 0);
    q->wq.type = suspend_type;
    Register(q, KIND_QUEUE, name, queue);
    queue->impl = q;
    return NU_SUCCESS;
}

STATUS NU_Delete_Queue(NU_QUEUE* queue) {
    Guard g;
    Queue* q = Obj<Queue>(queue, KIND_QUEUE);
    if (!q) return NU_INVALID_QUEUE;
    // Must come before the delete, since waking a task unlinks it from the list inside q. The
    // woken tasks are only made ready here; they run at Preempt or later and get NU_QUEUE_DELETED
    // from Block.
    WakeAll(q->wq, NU_QUEUE_DELETED);
    Unregister(q);
    queue->impl = nullptr;
    delete q;
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Reset_Queue(NU_QUEUE* queue) {
    Guard g;
    Queue* q = Obj<Queue>(queue, KIND_QUEUE);
    if (!q) return NU_INVALID_QUEUE;
    // Stored messages are dropped by resetting the counters; the old words stay in the buffer
    // until overwritten.
    q->ring.head = q->ring.used = 0;
    q->messages = 0;
    // Waiting senders are turned away too: their messages are not stored, and they get
    // NU_QUEUE_RESET.
    WakeAll(q->wq, NU_QUEUE_RESET);
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Send_To_Queue(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED suspend) {
    return F_QSend(queue, message, size, suspend, false);
}

STATUS NU_Send_To_Front_Of_Queue(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED suspend) {
    return F_QSend(queue, message, size, suspend, true);
}

STATUS NU_Receive_From_Queue(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED* actual_size,
                             UNSIGNED suspend) {
    Guard g;
    Queue* q = Obj<Queue>(queue, KIND_QUEUE);
    if (!q) return NU_INVALID_QUEUE;
    if (!message || !actual_size) return NU_INVALID_POINTER;
    // For variable-size queues, size is the room in the caller's buffer and may be less than the
    // message that arrives.
    if (size == 0 || (q->fixed && size != q->msgSize) || (!q->fixed && size > q->msgSize)) return NU_INVALID_SIZE;
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    if (q->messages > 0) {
        *actual_size = F_QGet(q, static_cast<UNSIGNED*>(message), size);
        // Refills before Preempt, so a woken sender finds its message already stored when it runs.
        F_QFillFromSenders(q);
        Preempt(g);
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return NU_QUEUE_EMPTY;
    Request rq;
    // The send flag stays false, which is how F_QSend recognises a receiver and writes straight
    // into this buffer.
    rq.buf = message;
    rq.size = size;
    STATUS st = Block(g, &q->wq, NU_QUEUE_SUSPEND, suspend, &rq);
    // After a timeout, reset or delete no message came, and the caller's count is left as it was.
    if (st == NU_SUCCESS) *actual_size = rq.actual;
    return st;
}

// ---- Pipes --------------------------------------------------------------------

namespace krn {
namespace {

// A variable-size message takes a 4-byte length plus its bytes rounded up to a multiple of 4: 5
// bytes take 4 + 8 = 12.
UNSIGNED F_PBytes(const Pipe* p, UNSIGNED size) { return p->fixed ? p->msgSize : 4 + ((size + 3) & ~UNSIGNED(3)); }

bool F_PPut(Pipe* p, const unsigned char* msg, UNSIGNED size) {
    UNSIGNED need = F_PBytes(p, size);
    if (p->ring.Cap() - p->ring.used < need) return false;
    if (!p->fixed) {
        std::uint32_t len = static_cast<std::uint32_t>(size);
        p->ring.PushBack(reinterpret_cast<const unsigned char*>(&len), 4);
    }
    p->ring.PushBack(msg, size);
    static const unsigned char pad[4] = {};
    // Fills up to the size F_PBytes counted: for 5 bytes, 12 - 5 - 4 = 3 bytes of padding. A
    // fixed-size message needs exactly its own size and gets none.
    if (need > size + (p->fixed ? 0 : 4)) p->ring.PushBack(pad, need - size - 4);
    p->messages++;
    return true;
}

// Mirrors F_PPut and must undo the same layout; like F_QGet it needs a stored message and answers
// the uncut length.
UNSIGNED F_PGet(Pipe* p, unsigned char* dst, UNSIGNED room) {
    UNSIGNED len = p->msgSize;
    if (!p->fixed) {
        std::uint32_t l = 0;
        p->ring.PopFront(reinterpret_cast<unsigned char*>(&l), 4, 4);
        len = l;
    }
    p->ring.PopFront(dst, len, std::min(len, room));
    if (!p->fixed) {
        // The padding has to leave with the message, or the next length would be read from the
        // wrong place. After 5 bytes, 3 more are removed; keep is 0, so scratch is never written.
        UNSIGNED padded = (len + 3) & ~UNSIGNED(3);
        unsigned char scratch[4];
        p->ring.PopFront(scratch, padded - len, 0);
    }
    p->messages--;
    return len;
}

}  // namespace
}  // namespace krn

STATUS NU_Create_Pipe(NU_PIPE* pipe, const CHAR* name, VOID* start_address, UNSIGNED pipe_size, OPTION message_type,
                      UNSIGNED message_size, OPTION suspend_type) {
    Guard g;
    if (!pipe || Obj<Pipe>(pipe, KIND_PIPE)) return NU_INVALID_PIPE;
    if (!start_address) return NU_INVALID_MEMORY;
    if (message_type != NU_FIXED_SIZE && message_type != NU_VARIABLE_SIZE) return NU_INVALID_MESSAGE;
    // The same rule as for queues, with length and padding counted: a 12-byte variable-size pipe
    // allows 8-byte messages (4 + 8), but 9 would need 16.
    if (pipe_size == 0 || message_size == 0 || message_size > pipe_size ||
        (message_type == NU_VARIABLE_SIZE && 4 + ((message_size + 3) & ~UNSIGNED(3)) > pipe_size))
        return NU_INVALID_SIZE;
    if (!ValidSuspendType(suspend_type)) return NU_INVALID_SUSPEND;
    auto* p = new Pipe;
    p->start = start_address;
    p->size = pipe_size;
    p->fixed = message_type == NU_FIXED_SIZE;
    p->msgSize = message_size;
    p->ring.buf.assign(p->fixed ? pipe_size / message_size * message_size : pipe_size, 0);
    p->wq.type = suspend_type;
    Register(p, KIND_PIPE, name, pipe);
    pipe->impl = p;
    return NU_SUCCESS;
}

STATUS NU_Delete_Pipe(NU_PIPE* pipe) {
    Guard g;
    Pipe* p = Obj<Pipe>(pipe, KIND_PIPE);
    if (!p) return NU_INVALID_PIPE;
    // Same order as in NU_Delete_Queue: waiters leave the list before the pipe that holds it is
    // freed.
    WakeAll(p->wq, NU_PIPE_DELETED);
    Unregister(p);
    pipe->impl = nullptr;
    delete p;
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Send_To_Pipe(NU_PIPE* pipe, VOID* message, UNSIGNED size, UNSIGNED suspend) {
    Guard g;
    Pipe* p = Obj<Pipe>(pipe, KIND_PIPE);
    if (!p) return NU_INVALID_PIPE;
    if (!message) return NU_INVALID_POINTER;
    if (size == 0 || (p->fixed && size != p->msgSize) || (!p->fixed && size > p->msgSize)) return NU_INVALID_SIZE;
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    auto* msg = static_cast<unsigned char*>(message);
    // A receiver at the head of the list means the pipe is empty, so handing the message over
    // directly overtakes nothing.
    if (p->messages == 0 && !p->wq.list.empty() && p->wq.list.front()->req && !p->wq.list.front()->req->send) {
        Task* r = p->wq.list.front();
        std::memcpy(r->req->buf, msg, std::min(size, r->req->size));
        r->req->actual = size;
        Wake(r, NU_SUCCESS);
        Preempt(g);
        return NU_SUCCESS;
    }
    // Stores only when nobody waits, so a new message cannot pass those of blocked senders.
    if (p->wq.list.empty() && F_PPut(p, msg, size)) return NU_SUCCESS;
    if (suspend == NU_NO_SUSPEND) return NU_PIPE_FULL;
    Request rq;
    rq.buf = msg;
    rq.size = size;
    rq.send = true;
    return Block(g, &p->wq, NU_PIPE_SUSPEND, suspend, &rq);
}

STATUS NU_Receive_From_Pipe(NU_PIPE* pipe, VOID* message, UNSIGNED size, UNSIGNED* actual_size, UNSIGNED suspend) {
    Guard g;
    Pipe* p = Obj<Pipe>(pipe, KIND_PIPE);
    if (!p) return NU_INVALID_PIPE;
    if (!message || !actual_size) return NU_INVALID_POINTER;
    if (size == 0 || (p->fixed && size != p->msgSize) || (!p->fixed && size > p->msgSize)) return NU_INVALID_SIZE;
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    if (p->messages > 0) {
        *actual_size = F_PGet(p, static_cast<unsigned char*>(message), size);
        // Moves waiting senders' messages into the freed room, in list order, until one does not
        // fit.
        while (!p->wq.list.empty()) {
            Task* s = p->wq.list.front();
            if (!s->req || !s->req->send) break;
            if (!F_PPut(p, static_cast<unsigned char*>(s->req->buf), s->req->size)) break;
            Wake(s, NU_SUCCESS);
        }
        Preempt(g);
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return NU_PIPE_EMPTY;
    Request rq;
    rq.buf = message;
    rq.size = size;
    STATUS st = Block(g, &p->wq, NU_PIPE_SUSPEND, suspend, &rq);
    // The sender has already filled the buffer and recorded the length in rq.
    if (st == NU_SUCCESS) *actual_size = rq.actual;
    return st;
}

// ---- Information ------------------------------------------------------------

STATUS NU_Queue_Information(NU_QUEUE* queue, CHAR* name, VOID** start_address, UNSIGNED* queue_size,
                            UNSIGNED* available, UNSIGNED* messages, OPTION* message_type,
                            UNSIGNED* message_size, OPTION* suspend_type, UNSIGNED* tasks_waiting,
                            NU_TASK** first_task) {
    // All values are read under one hold of the mutex, so they belong to the same moment. Outputs
    // the caller passes as null are skipped.
    Guard g;
    Queue* q = Obj<Queue>(queue, KIND_QUEUE);
    if (!q) return NU_INVALID_QUEUE;
    CopyName(name, q);
    if (start_address) *start_address = q->start;
    if (queue_size) *queue_size = q->size;
    if (available) *available = q->size - q->ring.used;
    if (messages) *messages = q->messages;
    if (message_type) *message_type = q->fixed ? NU_FIXED_SIZE : NU_VARIABLE_SIZE;
    if (message_size) *message_size = q->msgSize;
    if (suspend_type) *suspend_type = q->wq.type;
    // Counts senders and receivers alike; a message count of zero tells that they are receivers.
    if (tasks_waiting) *tasks_waiting = q->wq.list.size();
    if (first_task) *first_task = FirstWaiter(q->wq);
    return NU_SUCCESS;
}

// Answers false and leaves the count alone when the handle is not a live queue.
bool KRN_QueueMessages(NU_QUEUE* queue, UNSIGNED* messages) {
    Guard g;
    Queue* q = Obj<Queue>(queue, KIND_QUEUE);
    if (!q) return false;
    *messages = q->messages;
    return true;
}

STATUS NU_Pipe_Information(NU_PIPE* pipe, CHAR* name, VOID** start_address, UNSIGNED* pipe_size,
                           UNSIGNED* available, UNSIGNED* messages, OPTION* message_type, UNSIGNED* message_size,
                           OPTION* suspend_type, UNSIGNED* tasks_waiting, NU_TASK** first_task) {
    Guard g;
    Pipe* p = Obj<Pipe>(pipe, KIND_PIPE);
    if (!p) return NU_INVALID_PIPE;
    CopyName(name, p);
    if (start_address) *start_address = p->start;
    if (pipe_size) *pipe_size = p->size;
    // Lengths and padding count as used: a 5-byte message in a variable-size pipe lowers this by
    // 12.
    if (available) *available = p->size - p->ring.used;
    if (messages) *messages = p->messages;
    if (message_type) *message_type = p->fixed ? NU_FIXED_SIZE : NU_VARIABLE_SIZE;
    if (message_size) *message_size = p->msgSize;
    if (suspend_type) *suspend_type = p->wq.type;
    if (tasks_waiting) *tasks_waiting = p->wq.list.size();
    // The task at the head of the list, next to be served, or null when nobody waits.
    if (first_task) *first_task = FirstWaiter(p->wq);
    return NU_SUCCESS;
}
