// Generic linked lists (linear or circular, singly or doubly linked) with a
// lock chosen by the creator.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"

// The list keeps a position as well as its ends: current, before and index describe the same place
// and must change together. last is kept up for linear lists too, though only circular ones read
// it to find the node before the first. Nodes belong to the caller.
struct UTL_List {
    u32 type;
    UTL_ListNode* first;
    UTL_ListNode* before;   // node before the current one (null before the first of a linear list)
    UTL_ListNode* current;
    UTL_ListNode* last;     // circular types
    u32 index;              // of the current node, 0-based
    u32 count;
    u32 lock_mode;
    pthread_mutex_t critical_section;
    NU_SEMAPHORE semaphore;
    char semaphore_name[NU_MAX_NAME + 1];
    u8 walking;             // set while an index search walks the list
};

namespace {

// Numbers the semaphores so that successive lists get different names, "UTL0000", then "UTL0001";
// it wraps after 65536.
u16 F_SemaphoreCounter = 0;

bool F_IsDouble(const UTL_List* list) {
    return list->type == UTL_LIST_DOUBLE_LINEAR || list->type == UTL_LIST_DOUBLE_CIRCULAR;
}
bool F_IsCircular(const UTL_List* list) {
    return list->type == UTL_LIST_SINGLE_CIRCULAR || list->type == UTL_LIST_DOUBLE_CIRCULAR;
}

// The lock of one operation. Mode 2 is skipped during the single-threaded
// start-up; the release matches whatever was really taken.
class F_Lock {
public:
    explicit F_Lock(UTL_List* list) : list_(list) {
        switch (list_->lock_mode) {
            // The mutex has default attributes and the semaphore a count of 1, so a thread must
            // not lock the same list twice. That is why work inside a lock uses F_Next and
            // F_Previous, not the public calls.
            case UTL_LOCK_CRITICAL_SECTION: pthread_mutex_lock(&list_->critical_section); break;
            case UTL_LOCK_SEMAPHORE:
                if (!NUC_InitializingGet()) {
                    const STATUS status = NU_Obtain_Semaphore(&list_->semaphore, NU_SUSPEND);
                    if (status != NU_SUCCESS) NUC_StatusFatal(status);
                    // Start-up may end between construction and destruction, so the destructor
                    // goes by this flag instead of asking again; otherwise it could release a
                    // semaphore it never obtained.
                    obtained_ = true;
                }
                break;
            // The previous level is kept and put back on release, so an operation begun with
            // interrupts already disabled leaves them disabled.
            case UTL_LOCK_INTERRUPT: level_ = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS); break;
            default: break;
        }
    }
    ~F_Lock() {
        switch (list_->lock_mode) {
            case UTL_LOCK_CRITICAL_SECTION: pthread_mutex_unlock(&list_->critical_section); break;
            case UTL_LOCK_SEMAPHORE:
                if (obtained_) {
                    const STATUS status = NU_Release_Semaphore(&list_->semaphore);
                    if (status != NU_SUCCESS) NUC_StatusFatal(status);
                }
                break;
            case UTL_LOCK_INTERRUPT: NU_Control_Interrupts(level_); break;
            default: break;
        }
    }
    F_Lock(const F_Lock&) = delete;
    F_Lock& operator=(const F_Lock&) = delete;

private:
    UTL_List* list_;
    bool obtained_ = false;
    INT level_ = 0;
};

// Lets every caller pass null when it wants only the status or the move.
void F_Result(void** node, UTL_ListNode* value) {
    if (node != nullptr) *node = value;
}

// The unlocked steps; the public calls wrap them in the list's lock.
u16 F_Next(UTL_List* list, void** node) {
    if (list->count == 0) {
        F_Result(node, nullptr);
        return UTL_LIST_END;
    }
    // At the end of a linear list the position does not move, so the last node stays current and a
    // later insert after it still appends.
    UTL_ListNode* next = list->current->next;
    if (!F_IsCircular(list) && next == nullptr) {
        F_Result(node, nullptr);
        return UTL_LIST_END;
    }
    list->before = list->current;
    list->current = next;
    // Arriving at the first node means a circular list has wrapped, so the index restarts. A
    // linear list never gets back to its first node this way.
    list->index = next == list->first ? 0 : list->index + 1;
    F_Result(node, next);
    return 0;
}

u16 F_Previous(UTL_List* list, void** node) {
    // A singly linked list has no backward links to follow, and this is refused even when the list
    // is empty.
    if (!F_IsDouble(list)) {
        F_Result(node, nullptr);
        return UTL_INVALID_PARAMETER;
    }
    if (list->count == 0 || (!F_IsCircular(list) && list->current == list->first)) {
        F_Result(node, nullptr);
        return UTL_LIST_END;
    }
    // Must be worked out before current moves. In a circular list of 5, stepping back from index 0
    // leads to index 4; without this the unsigned index would drop below zero.
    const bool wraps = list->current == list->first;
    list->current = list->current->previous;
    list->before = list->current->previous;
    list->index = wraps ? list->count - 1 : list->index - 1;
    F_Result(node, list->current);
    return 0;
}

void F_InsertIntoEmpty(UTL_List* list, UTL_ListNode* node) {
    const bool circular = F_IsCircular(list);
    // In a circular list a lone node is its own neighbour on both sides, so later inserts and
    // steps need no special case. The caller raises count.
    node->next = circular ? node : nullptr;
    if (F_IsDouble(list)) node->previous = circular ? node : nullptr;
    list->first = node;
    list->current = node;
    list->last = node;
    list->before = circular ? node : nullptr;
    list->index = 0;
}

}  // namespace

u16 UTL_ListCreate(u32 type, u32 lock_mode, UTL_List** result) {
    if (result == nullptr || type > UTL_LIST_DOUBLE_CIRCULAR || lock_mode > UTL_LOCK_INTERRUPT)
        return UTL_INVALID_PARAMETER;
    // Only type, lock_mode and the chosen lock are set up here. The list starts out empty because
    // count, index and the node pointers are expected to come zeroed from the allocation.
    void* memory = nullptr;
    UTL_BufferFalloc(&memory, sizeof(UTL_List), NU_NO_SUSPEND, 0);
    UTL_List* list = static_cast<UTL_List*>(memory);
    list->type = type;
    list->lock_mode = lock_mode;
    if (lock_mode == UTL_LOCK_CRITICAL_SECTION) {
        pthread_mutex_init(&list->critical_section, nullptr);
    } else if (lock_mode == UTL_LOCK_SEMAPHORE) {
        std::snprintf(list->semaphore_name, sizeof list->semaphore_name, "UTL%04u",
                      static_cast<unsigned>(F_SemaphoreCounter++));
        const STATUS status = NU_Create_Semaphore(&list->semaphore, list->semaphore_name, 1, NU_FIFO);
        if (status != NU_SUCCESS) NUC_StatusFatal(status);
    }
    *result = list;
    return 0;
}

u16 UTL_ListInsert(UTL_List* list, void* node_memory, u32 where) {
    if (list == nullptr || node_memory == nullptr || where > UTL_INSERT_AFTER) return UTL_INVALID_PARAMETER;
    // The links live at the start of the caller's memory and nothing is copied, so that memory
    // must stay valid while it is in the list and must not be inserted a second time.
    UTL_ListNode* node = static_cast<UTL_ListNode*>(node_memory);
    F_Lock lock(list);
    const bool circular = F_IsCircular(list);
    const bool doubly = F_IsDouble(list);
    if (list->count == 0) {
        F_InsertIntoEmpty(list, node);
    } else if (where == UTL_INSERT_BEFORE) {
        UTL_ListNode* current = list->current;
        // The first node of a circular list is preceded by last, whose next link must be turned to
        // the new node to keep the ring closed. In a linear list nothing precedes it.
        UTL_ListNode* before = current == list->first ? (circular ? list->last : nullptr) : list->before;
        node->next = current;
        if (before != nullptr) before->next = node;
        if (doubly) {
            node->previous = before;
            current->previous = node;
        }
        // In a circular list too, inserting before the first node makes the new node first, not
        // last. Elsewhere the index stays the same, because the new node takes over the current
        // one's place: X put before B in A B C has index 1, as B had.
        if (current == list->first) {
            list->first = node;
            list->index = 0;
        }
        list->before = before;
        list->current = node;
    } else {
        UTL_ListNode* current = list->current;
        node->next = current->next;
        if (doubly) {
            node->previous = current;
            // Must run while current->next still names the old successor. In a circular list that
            // may be the first node, whose backward link then points to the new last one.
            if (current->next != nullptr) current->next->previous = node;
        }
        current->next = node;
        if (current == list->last) list->last = node;
        list->before = current;
        list->current = node;
        list->index += 1;
    }
    list->count += 1;
    return 0;
}

u16 UTL_ListNext(UTL_List* list, void** node) {
    if (list == nullptr) return UTL_INVALID_PARAMETER;
    F_Lock lock(list);
    return F_Next(list, node);
}

u16 UTL_ListPrevious(UTL_List* list, void** node) {
    if (list == nullptr) return UTL_INVALID_PARAMETER;
    F_Lock lock(list);
    return F_Previous(list, node);
}

u16 UTL_ListCurrentGet(UTL_List* list, void** node) {
    if (list == nullptr) return UTL_INVALID_PARAMETER;
    F_Lock lock(list);
    // The status, not the pointer, tells whether the list is empty.
    F_Result(node, list->current);
    return list->count == 0 ? UTL_LIST_END : 0;
}

u16 UTL_ListIndexSet(UTL_List* list, u32 index, void** node) {
    if (list == nullptr) return UTL_INVALID_PARAMETER;
    // lock_mode is fixed at creation, so it can be read before the lock is taken.
    if (list->lock_mode == UTL_LOCK_INTERRUPT) {
        // Walking with interrupts held off is not allowed; only a return to the start.
        if (index != 0) {
            F_Result(node, nullptr);
            return UTL_LIST_NO_INDEX_SEARCH;
        }
        F_Lock lock(list);
        if (list->count == 0) {
            F_Result(node, nullptr);
            return UTL_LIST_END;
        }
        list->current = list->first;
        list->before = F_IsCircular(list) ? list->last : nullptr;
        list->index = 0;
        F_Result(node, list->current);
        return 0;
    }
    F_Lock lock(list);
    if (list->count == 0) {
        F_Result(node, nullptr);
        return UTL_LIST_END;
    }
    const bool circular = F_IsCircular(list);
    // The empty check above must come first, as this would divide by zero. In a circular list of
    // 5, index 7 means node 2; a linear list rejects it.
    if (circular) index %= list->count;
    else if (index >= list->count) {
        F_Result(node, nullptr);
        return UTL_LIST_END;
    }
    const u32 n = list->count;
    const u32 here = list->index;
    // Candidate walks: from the first node forward, from here forward, from here back.
    u32 from_first = index;
    // UINT32_MAX marks a walk that is impossible. here is below n, so adding n first keeps the
    // subtraction from going negative. With n 10, here 8 and index 1 in a double circular list,
    // the costs are 1 from the first node, 3 forward and 7 back.
    u32 forward = circular ? (index + n - here) % n : (index >= here ? index - here : UINT32_MAX);
    u32 backward = UINT32_MAX;
    if (F_IsDouble(list)) backward = circular ? (here + n - index) % n : (here >= index ? here - index : UINT32_MAX);

    list->walking = 1;
    // The restart must be strictly shorter than both others. If the wanted node is already
    // current, forward is 0 and the next branch makes no step. A singly linked linear list can go
    // back only through this restart.
    if (from_first < forward && from_first < backward) {
        list->current = list->first;
        list->before = circular ? list->last : nullptr;
        list->index = 0;
        for (u32 k = 0; k < from_first; ++k) F_Next(list, nullptr);
    } else if (forward <= backward) {
        for (u32 k = 0; k < forward; ++k) F_Next(list, nullptr);
    } else {
        // Reached only when backward is the smaller count, which needs a doubly linked list, so
        // F_Previous does not refuse the steps.
        for (u32 k = 0; k < backward; ++k) F_Previous(list, nullptr);
    }
    list->walking = 0;
    F_Result(node, list->current);
    return 0;
}

u16 UTL_ListInfoGet(UTL_List* list, u32* type, u32* count, u32* index) {
    if (list == nullptr) return UTL_INVALID_PARAMETER;
    // One lock covers all three values, so they belong to the same moment. Null pointers skip the
    // values that are not wanted.
    F_Lock lock(list);
    if (type != nullptr) *type = list->type;
    if (count != nullptr) *count = list->count;
    if (index != nullptr) *index = list->index;
    return 0;
}

// Reads the pointer without taking the list's lock and does not move the current position.
void* UTL_ListFirstGet(UTL_List* list) { return list != nullptr ? list->first : nullptr; }

// A name is written only for lists created with UTL_LOCK_SEMAPHORE. The pointer leads into the
// list itself and is valid only as long as the list is.
const char* UTL_ListLockNameGet(UTL_List* list) { return list != nullptr ? list->semaphore_name : ""; }
