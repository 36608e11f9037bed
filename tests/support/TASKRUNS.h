// How often a kernel task has been scheduled, by the start of its name.
#pragma once
#include <cstring>

#include "Platform/Kernel/KERNEL.h"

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
