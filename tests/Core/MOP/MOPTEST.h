// Shared helpers of the monitor parser tests: output capture through the
// parser's hook, a kernel boot on the virtual clock with the parser built from
// fixture blocks, and running lines as a kernel task (no monitor task needed).
#pragma once
#include <functional>
#include <string>

#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"

namespace moptest {

inline std::string& Out() {
    static std::string out;
    return out;
}

inline void Capture(const char* text) { Out() += text; }

using Registration = void (*)();

enum Mode {
    BARE,    // kernel support and the caller's blocks only
    PARSER,  // + MOP_Initialize: own block, lock, timed-update objects
    FULL,    // + errors and messaging (string buffers for macros and updates)
};

struct BootPlan {
    Registration registration = nullptr;
    Mode mode = FULL;
};

inline BootPlan& Plan() {
    static BootPlan plan;
    return plan;
}

inline void Init(void* first_free) {
    NUC_Initialize(first_free);
    if (Plan().mode == FULL) {
        ERR_Initialize();
        MSG_Initialize();
    }
    if (Plan().mode != BARE) MOP_Initialize();
    if (Plan().registration) Plan().registration();
    MOP_LateInitialize();
}

// Boots the kernel; the parser's output goes to Out().
inline void Boot(Registration registration, Mode mode = PARSER) {
    static char arg0[] = "mop_test";
    static char* argv[] = {arg0, nullptr};
    Plan().registration = registration;
    Plan().mode = mode;
    Out().clear();
    MOP_OutputHookSet(Capture);
    KRN_Boot(1, argv, Init, KRN_CLOCK_VIRTUAL);
}

inline void InTask(const std::function<void()>& body) { KRN_RunAsTask(body); }

// Runs a line in a task and answers what the parser printed.
inline std::string Exec(const char* line, u8* taken = nullptr) {
    Out().clear();
    u8 t = 0;
    KRN_RunAsTask([&] { t = MOP_LineExecute(line); });
    if (taken) *taken = t;
    return Out();
}

}  // namespace moptest
