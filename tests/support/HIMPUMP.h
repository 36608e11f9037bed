// The head manager's queue and a task that hands the programming link's
// messages to it, for tests and benchmarks that run the link without the
// whole head manager.
#pragma once
#include "Core/MSG/MSG.h"
#include "Head/HIM/HIMPRIV.h"
#include "Platform/Kernel/KERNEL.h"

inline VOID HimPumpEntry(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* msg = nullptr;
        if (MSG_CmdReceive(&msg, &HIM_MainQueue, HIM_SUBSYSTEM_ID, -1) != 0 || msg == nullptr) continue;
        MSG_CmdCode code = 0;
        u32 p[4] = {};
        MSG_CmdCodeGet(msg, &code);
        for (u16 i = 0; i < 3; ++i) MSG_CmdParamGet(msg, i, &p[i]);
        MSG_Release(msg);
        HIMPROG_Message(code, p);
    }
}

// Call once after the kernel and MSG are up.
inline bool HimPumpStart() {
    static UNSIGNED area[60];
    static NU_TASK task;
    static u8 stack[16384];
    return NU_Create_Queue(&HIM_MainQueue, "HIMMAINQ", area, 60, NU_FIXED_SIZE, 1, NU_FIFO) == NU_SUCCESS &&
           NU_Create_Task(&task, "HIMPUMP", HimPumpEntry, 0, nullptr, stack, sizeof stack, 100, 0, NU_PREEMPT,
                          NU_START) == NU_SUCCESS;
}
