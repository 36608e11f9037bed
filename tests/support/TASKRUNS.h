// Kernel tasks seen from a test: how often one has been scheduled, and the
// scaffolding for a run of console lines typed in one write while the task
// that takes them is held off the processor (a busy core).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Kernel/KERNEL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"

// How often a kernel task has been scheduled, by the start of its name.
inline UNSIGNED TaskRuns(const char* wanted) {
    NU_TASK* tasks[128];
    const UNSIGNED n = NU_Task_Pointers(tasks, 128);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        DATA_ELEMENT status = 0;
        UNSIGNED scheduled = 0, time_slice = 0, stack_size = 0, minimum = 0;
        OPTION priority = 0, preempt = 0;
        VOID* stack_base = nullptr;
        NU_Task_Information(tasks[i], name, &status, &scheduled, &priority, &preempt, &time_slice, &stack_base,
                            &stack_size, &minimum);
        if (std::strncmp(name, wanted, std::strlen(wanted)) == 0) return scheduled;
    }
    return 0;
}

// The task that takes `queue`'s messages (waiting on it).
inline NU_TASK* ReceiverOf(NU_QUEUE* queue) {
    CHAR name[NU_MAX_NAME + 1] = {};
    VOID* start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
    OPTION type = 0, suspend = 0;
    NU_TASK* first = nullptr;
    NU_Queue_Information(queue, name, &start, &size, &available, &messages, &type, &message_size, &suspend,
                         &waiting, &first);
    return first;
}

// Keeps `task` off the processor, as a busy core would, until ReleaseTask().
inline void HoldTask(NU_TASK* task) {
    KRN_RunAsTask([task] { ASSERT_EQ(NU_Suspend_Task(task), NU_SUCCESS); });
}

inline void ReleaseTask(NU_TASK* task) {
    KRN_RunAsTask([task] { ASSERT_EQ(NU_Resume_Task(task), NU_SUCCESS); });
}

// Holds the task that takes `queue`'s messages once it waits on the queue;
// null when no task came to wait within 200 ticks.
inline NU_TASK* HoldReceiverOf(NU_QUEUE* queue) {
    NU_TASK* task = nullptr;
    if (!KRN_RunUntil([&] { return (task = ReceiverOf(queue)) != nullptr; }, 200)) return nullptr;
    HoldTask(task);
    return task;
}

// `line` typed `times` over in a single console write.
inline void TypeInOneWrite(const std::string& line, size_t times) {
    std::string keys;
    for (size_t i = 0; i < times; ++i) keys += line + "\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
}

// Adds what the console prints to `out` until `marker` stands in it `count`
// times; false when it did not within `ticks`.
inline bool GatherUntil(ConsoleCapture& console, std::string& out, const std::string& marker, size_t count,
                        UNSIGNED ticks) {
    return KRN_RunUntil(
        [&] {
            out += console.Fresh();
            return Occurrences(out, marker) >= count;
        },
        ticks);
}
