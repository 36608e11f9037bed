// Partition pools and dynamic memory pools. The bookkeeping lives outside the
// caller's memory, so a stray write into a buffer cannot corrupt a pool and a
// bogus or repeated release is always recognised.
#include <map>

#include "Platform/Kernel/KRNPRIV.h"

namespace krn {

// Partition i lies at base + i * stride. An index is either in freeList or marked in inUse, never
// both, and the two must be changed together under the Guard.
struct PartitionPool : KRN_Object {
    // The address exactly as the caller gave it. It is the key in s_partRanges, while base may lie
    // a few bytes higher because of alignment.
    VOID* start = nullptr;
    UNSIGNED poolSize = 0;
    // The size asked for, kept for the information call; address arithmetic uses stride.
    UNSIGNED partSize = 0;
    std::uintptr_t base = 0;  // first partition
    UNSIGNED stride = 0;
    UNSIGNED count = 0;
    std::vector<bool> inUse;
    // Taken from the front and refilled at the back, so a released partition is reused only after
    // those already waiting in the list.
    std::deque<UNSIGNED> freeList;
    WaitQ wq;
};

// The blocks cover base up to end without gaps, and their sizes are multiples of kAlign. Two free
// blocks never lie side by side, because a release merges them.
struct MemoryPool : KRN_Object {
    VOID* start = nullptr;
    UNSIGNED poolSize = 0;
    UNSIGNED minAlloc = 0;
    std::uintptr_t base = 0;
    std::uintptr_t end = 0;
    // Sum of the sizes of all free blocks, which may be scattered; a request smaller than this can
    // still fail.
    UNSIGNED available = 0;
    struct Block {
        UNSIGNED size;
        bool free;
    };
    // Keyed by block address, so the neighbours in the map are also the neighbours in memory.
    std::map<std::uintptr_t, Block> blocks;
    WaitQ wq;
};

namespace {

// Never destroyed, like the kernel's state.
std::map<std::uintptr_t, PartitionPool*>& s_partRanges = *new std::map<std::uintptr_t, PartitionPool*>;
// Both range maps are keyed by the pool's start address. They let a release find its pool from the
// bare pointer, as the deallocation calls are given no pool.
std::map<std::uintptr_t, MemoryPool*>& s_memRanges = *new std::map<std::uintptr_t, MemoryPool*>;

constexpr UNSIGNED kAlign = 16;
// Rounds v up to a multiple of a, which must not be zero but need not be a power of two: F_Up(20,
// 16) is 35 / 16 * 16 = 32.
UNSIGNED F_Up(UNSIGNED v, UNSIGNED a) { return (v + a - 1) / a * a; }

// Finds the pool whose memory contains address a. upper_bound gives the first pool starting above
// a, so the one before it is the only candidate, and its length then decides.
template <class P>
P* F_FindRange(std::map<std::uintptr_t, P*>& ranges, std::uintptr_t a) {
    auto it = ranges.upper_bound(a);
    // The map is empty or every pool starts above a; stepping back from begin would be undefined.
    if (it == ranges.begin()) return nullptr;
    --it;
    P* p = it->second;
    std::uintptr_t s = reinterpret_cast<std::uintptr_t>(p->start);
    return a >= s && a < s + p->poolSize ? p : nullptr;
}

// Hands free partitions to waiting tasks until one of the two lists is empty. Wake has to take the
// task off the queue, as each round reads the front again.
void F_PartGive(PartitionPool* p) {
    while (!p->wq.list.empty() && !p->freeList.empty()) {
        UNSIGNED i = p->freeList.front();
        p->freeList.pop_front();
        p->inUse[i] = true;
        Task* t = p->wq.list.front();
        *t->req->ptr = reinterpret_cast<VOID*>(p->base + i * p->stride);
        // The pointer is stored before the wake-up because the request lives on the waiter's stack
        // and is gone once its call returns.
        Wake(t, NU_SUCCESS);
    }
}

// Size really taken for a request: at least the pool's minimum, then rounded up. With a minimum of
// 50, a request for 10 bytes takes 64.
UNSIGNED F_Need(const MemoryPool* m, UNSIGNED size) { return F_Up(size < m->minAlloc ? m->minAlloc : size, kAlign); }

// First fit from the lowest address. Returns null and leaves the pool unchanged when no single
// free block is large enough.
VOID* F_MemTake(MemoryPool* m, UNSIGNED size) {
    UNSIGNED need = F_Need(m, size);
    for (auto it = m->blocks.begin(); it != m->blocks.end(); ++it) {
        if (!it->second.free || it->second.size < need) continue;
        UNSIGNED rest = it->second.size - need;
        // Splits the block when something is left over: taking 64 from a free block of 256 leaves
        // a free block of 192 starting 64 bytes higher. Inserting into a std::map keeps the
        // iterator valid.
        if (rest >= kAlign) {
            m->blocks[it->first + need] = {rest, true};
            it->second.size = need;
        }
        it->second.free = false;
        // Uses the block's size, not the requested one, so that the release can add back exactly
        // the same amount.
        m->available -= it->second.size;
        return reinterpret_cast<VOID*>(it->first);
    }
    return nullptr;
}

// Serves waiters from the front of the queue after a release; one release may satisfy several
// small requests.
void F_MemGive(MemoryPool* m) {
    while (!m->wq.list.empty()) {
        Task* t = m->wq.list.front();
        VOID* p = F_MemTake(m, t->req->size);
        if (!p) break;  // first come first served: a big request holds the line
        *t->req->ptr = p;
        Wake(t, NU_SUCCESS);
    }
}

}  // namespace
}  // namespace krn

using namespace krn;

// ---- Partition pools ---------------------------------------------------------------

STATUS NU_Create_Partition_Pool(NU_PARTITION_POOL* pool, const CHAR* name, VOID* start_address, UNSIGNED pool_size,
                                UNSIGNED partition_size, OPTION suspend_type) {
    Guard g;
    // A control block that already holds a live pool is refused, since creating over it would lose
    // the first pool.
    if (!pool || Obj<PartitionPool>(pool, KIND_PPOOL)) return NU_INVALID_POOL;
    if (!start_address) return NU_INVALID_MEMORY;
    if (partition_size == 0 || pool_size < partition_size) return NU_INVALID_SIZE;
    if (!ValidSuspendType(suspend_type)) return NU_INVALID_SUSPEND;
    std::uintptr_t s = reinterpret_cast<std::uintptr_t>(start_address);
    // Callers size their pools for partitions rounded to four bytes plus an
    // eight-byte header each; the number of partitions follows that rule, and
    // the partitions themselves sit eight-byte aligned without headers.
    UNSIGNED count = pool_size / (F_Up(partition_size, 4) + 8);
    UNSIGNED stride = F_Up(partition_size, 8);
    std::uintptr_t base = F_Up(s, 8);
    while (count > 0 && base + count * stride > s + pool_size) count--;
    // Alignment can use up a tiny pool. With 20 bytes for partitions of 12 and a start one past a
    // multiple of eight, base moves up 7 bytes, 7 + 16 exceeds 20, and no partition remains.
    if (count == 0) return NU_INVALID_SIZE;
    if (F_FindRange(s_partRanges, s) || F_FindRange(s_partRanges, s + pool_size - 1)) return NU_INVALID_MEMORY;
    auto* p = new PartitionPool;
    p->start = start_address;
    p->poolSize = pool_size;
    p->partSize = partition_size;
    p->base = base;
    p->stride = stride;
    p->count = count;
    p->inUse.assign(count, false);
    for (UNSIGNED i = 0; i < count; ++i) p->freeList.push_back(i);
    p->wq.type = suspend_type;
    Register(p, KIND_PPOOL, name, pool);
    pool->impl = p;
    s_partRanges[s] = p;
    return NU_SUCCESS;
}

STATUS NU_Delete_Partition_Pool(NU_PARTITION_POOL* pool) {
    Guard g;
    PartitionPool* p = Obj<PartitionPool>(pool, KIND_PPOOL);
    if (!p) return NU_INVALID_POOL;
    // Waiters are woken with the deletion status first, because the queue they wait in is part of
    // the object deleted below.
    WakeAll(p->wq, NU_POOL_DELETED);
    s_partRanges.erase(reinterpret_cast<std::uintptr_t>(p->start));
    Unregister(p);
    pool->impl = nullptr;
    delete p;
    // Left to the end so that a woken task finds the pool completely gone.
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Allocate_Partition(NU_PARTITION_POOL* pool, VOID** return_pointer, UNSIGNED suspend) {
    Guard g;
    PartitionPool* p = Obj<PartitionPool>(pool, KIND_PPOOL);
    if (!p) return NU_INVALID_POOL;
    if (!return_pointer) return NU_INVALID_POINTER;
    // Only a task can wait. The test precedes the free list, so another caller asking to suspend
    // is refused even when a partition is free.
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    // A free partition means nobody is waiting, since every release runs F_PartGive until one list
    // is empty; taking it overtakes no one.
    if (!p->freeList.empty()) {
        UNSIGNED i = p->freeList.front();
        p->freeList.pop_front();
        p->inUse[i] = true;
        *return_pointer = reinterpret_cast<VOID*>(p->base + i * p->stride);
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return NU_NO_PARTITION;
    Request rq;
    rq.ptr = return_pointer;
    // rq may live on this stack because the call does not return before the wait is over. The
    // releasing side writes the address through rq.ptr.
    return Block(g, &p->wq, NU_PARTITION_SUSPEND, suspend, &rq);
}

STATUS NU_Deallocate_Partition(VOID* partition) {
    Guard g;
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(partition);
    PartitionPool* p = partition ? F_FindRange(s_partRanges, a) : nullptr;
    // Only the exact start of a partition is accepted: with a stride of 24, base + 24 is partition
    // 1 and base + 16 is refused. Testing against base first keeps the unsigned subtraction from
    // wrapping.
    if (!p || a < p->base || (a - p->base) % p->stride != 0) return NU_INVALID_POINTER;
    UNSIGNED i = (a - p->base) / p->stride;
    // The index can pass count for addresses in the unused tail of the pool, so it is checked
    // before inUse is read. A partition that is already free is refused here.
    if (i >= p->count || !p->inUse[i]) return NU_INVALID_POINTER;
    p->inUse[i] = false;
    p->freeList.push_back(i);
    if (!p->wq.list.empty()) {
        F_PartGive(p);
        Preempt(g);
    }
    return NU_SUCCESS;
}

STATUS NU_Partition_Pool_Information(NU_PARTITION_POOL* pool, CHAR* name, VOID** start_address,
                                     UNSIGNED* pool_size, UNSIGNED* partition_size, UNSIGNED* available,
                                     UNSIGNED* allocated, OPTION* suspend_type, UNSIGNED* tasks_waiting,
                                     NU_TASK** first_task) {
    Guard g;
    PartitionPool* p = Obj<PartitionPool>(pool, KIND_PPOOL);
    if (!p) return NU_INVALID_POOL;
    CopyName(name, p);
    if (start_address) *start_address = p->start;
    if (pool_size) *pool_size = p->poolSize;
    if (partition_size) *partition_size = p->partSize;
    if (available) *available = p->freeList.size();
    if (allocated) *allocated = p->count - p->freeList.size();
    if (suspend_type) *suspend_type = p->wq.type;
    if (tasks_waiting) *tasks_waiting = p->wq.list.size();
    if (first_task) *first_task = FirstWaiter(p->wq);
    return NU_SUCCESS;
}

// ---- Dynamic memory pools ----------------------------------------------------------

STATUS NU_Create_Memory_Pool(NU_MEMORY_POOL* pool, const CHAR* name, VOID* start_address, UNSIGNED pool_size,
                             UNSIGNED min_allocation, OPTION suspend_type) {
    Guard g;
    if (!pool || Obj<MemoryPool>(pool, KIND_MPOOL)) return NU_INVALID_POOL;
    if (!start_address) return NU_INVALID_MEMORY;
    // 32 bytes are the least that is sure to hold one aligned 16-byte block whatever the start
    // address is.
    if (min_allocation == 0 || pool_size < min_allocation || pool_size < 2 * kAlign) return NU_INVALID_SIZE;
    if (!ValidSuspendType(suspend_type)) return NU_INVALID_SUSPEND;
    std::uintptr_t s = reinterpret_cast<std::uintptr_t>(start_address);
    if (F_FindRange(s_memRanges, s) || F_FindRange(s_memRanges, s + pool_size - 1)) return NU_INVALID_MEMORY;
    auto* m = new MemoryPool;
    m->start = start_address;
    m->poolSize = pool_size;
    m->minAlloc = min_allocation;
    m->base = F_Up(s, kAlign);
    // The end is rounded down as base is rounded up: 100 bytes at 0x1008 give 0x1010 to 0x1060, so
    // 80 bytes are available.
    m->end = (s + pool_size) / kAlign * kAlign;
    m->available = m->end - m->base;
    m->blocks[m->base] = {m->available, true};
    m->wq.type = suspend_type;
    Register(m, KIND_MPOOL, name, pool);
    pool->impl = m;
    s_memRanges[s] = m;
    return NU_SUCCESS;
}

STATUS NU_Delete_Memory_Pool(NU_MEMORY_POOL* pool) {
    Guard g;
    MemoryPool* m = Obj<MemoryPool>(pool, KIND_MPOOL);
    if (!m) return NU_INVALID_POOL;
    // Same order as for partition pools: wake the waiters, forget the range, delete, and preempt
    // last.
    WakeAll(m->wq, NU_POOL_DELETED);
    s_memRanges.erase(reinterpret_cast<std::uintptr_t>(m->start));
    Unregister(m);
    pool->impl = nullptr;
    delete m;
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Allocate_Memory(NU_MEMORY_POOL* pool, VOID** return_pointer, UNSIGNED size, UNSIGNED suspend) {
    Guard g;
    MemoryPool* m = Obj<MemoryPool>(pool, KIND_MPOOL);
    if (!m) return NU_INVALID_POOL;
    if (!return_pointer) return NU_INVALID_POINTER;
    if (size == 0 || size > m->poolSize) return NU_INVALID_SIZE;
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    // While others wait, a new request is not tried even if it would fit; otherwise small requests
    // could keep overtaking a big one at the front.
    if (m->wq.list.empty()) {
        if (VOID* p = F_MemTake(m, size)) {
            *return_pointer = p;
            return NU_SUCCESS;
        }
    }
    if (suspend == NU_NO_SUSPEND) return NU_NO_MEMORY;
    Request rq;
    rq.ptr = return_pointer;
    rq.size = size;
    return Block(g, &m->wq, NU_MEMORY_SUSPEND, suspend, &rq);
}

STATUS NU_Deallocate_Memory(VOID* memory) {
    Guard g;
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(memory);
    MemoryPool* m = memory ? F_FindRange(s_memRanges, a) : nullptr;
    if (!m) return NU_INVALID_POINTER;
    // Looks for a block starting exactly at this address, so a pointer into the middle of a block
    // is refused, as is a block already free.
    auto it = m->blocks.find(a);
    if (it == m->blocks.end() || it->second.free) return NU_INVALID_POINTER;
    it->second.free = true;
    m->available += it->second.size;
    // Merges with the following block first, then with the preceding one. Releasing 64 bytes at
    // 0x1040 between a free 64 at 0x1000 and a free 128 at 0x1080 leaves one block of 256 at
    // 0x1000.
    auto next = std::next(it);
    if (next != m->blocks.end() && next->second.free) {
        it->second.size += next->second.size;
        m->blocks.erase(next);
    }
    if (it != m->blocks.begin()) {
        auto prev = std::prev(it);
        if (prev->second.free) {
            prev->second.size += it->second.size;
            // The preceding block has absorbed this one; the iterator is invalid from here on.
            m->blocks.erase(it);
        }
    }
    if (!m->wq.list.empty()) {
        // Runs after the merging, so waiters are tried against the largest block the release could
        // form.
        F_MemGive(m);
        Preempt(g);
    }
    return NU_SUCCESS;
}

STATUS NU_Memory_Pool_Information(NU_MEMORY_POOL* pool, CHAR* name, VOID** start_address, UNSIGNED* pool_size,
                                  UNSIGNED* min_allocation, UNSIGNED* available, OPTION* suspend_type,
                                  UNSIGNED* tasks_waiting, NU_TASK** first_task) {
    Guard g;
    MemoryPool* m = Obj<MemoryPool>(pool, KIND_MPOOL);
    if (!m) return NU_INVALID_POOL;
    CopyName(name, m);
    if (start_address) *start_address = m->start;
    if (pool_size) *pool_size = m->poolSize;
    if (min_allocation) *min_allocation = m->minAlloc;
    // A total over all free blocks, not the largest request that would succeed.
    if (available) *available = m->available;
    if (suspend_type) *suspend_type = m->wq.type;
    if (tasks_waiting) *tasks_waiting = m->wq.list.size();
    if (first_task) *first_task = FirstWaiter(m->wq);
    return NU_SUCCESS;
}
