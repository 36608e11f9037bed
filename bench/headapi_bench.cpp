// Head API requests per second answered by the simulated head (one request
// at a time and four outstanding), next to a bare kernel queue round trip
// between two tasks in the same run.
//
// Usage: bench_headapi_bench [requests] (default 20000).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHI.h"
#include "Head/YEH/YEH.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

using Clock = std::chrono::steady_clock;

NU_EVENT_GROUP s_done;
NU_QUEUE s_request, s_reply;
UNSIGNED s_request_area[8], s_reply_area[8];
NU_TASK s_echo;
u8 s_echo_stack[4096];
std::atomic<u32> s_answers{0};

void StartUp(void* memory) {
    NUC_Initialize(memory);
    TARNX_EarlyInitialize();
    ERR_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    PRD_Initialize();
    MSG_Initialize();
    UTL_Initialize();
    STG_Initialize(4096);
    const STG_IndexConfig bbram = {STG_MEDIUM_BBRAM, 1200};
    const STG_IndexConfig flash = {STG_MEDIUM_FLASH, 2000};
    STG_Configure(STG_CONFIG_RAM_INDEX, &bbram);
    STG_Configure(STG_CONFIG_RAM_INDEX, &flash);
    PRM_Initialize();
    YEH_Initialize();
    EHI_Initialize();
    DTL_Initialize();
    MOP_LateInitialize();
    NU_Create_Event_Group(&s_done, "BENCH");
    NU_Create_Queue(&s_request, "BREQ", s_request_area, 8, NU_FIXED_SIZE, 1, NU_FIFO);
    NU_Create_Queue(&s_reply, "BREP", s_reply_area, 8, NU_FIXED_SIZE, 1, NU_FIFO);
    NU_Create_Task(&s_echo, "BECHO",
                   [](UNSIGNED, VOID*) {
                       for (;;) {
                           UNSIGNED m = 0, n = 0;
                           NU_Receive_From_Queue(&s_request, &m, 1, &n, NU_SUSPEND);
                           NU_Send_To_Queue(&s_reply, &m, 1, NU_SUSPEND);
                       }
                   },
                   0, nullptr, s_echo_stack, sizeof s_echo_stack, 100, 0, NU_PREEMPT, NU_START);
}

void Answered(u16, void*) {
    ++s_answers;
    NU_Set_Events(&s_done, 1, NU_OR);
}

double PerSecond(u32 n, Clock::duration d) {
    return n / std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const u32 n = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    char dir[] = "/tmp/tarn-headapi-XXXXXX";  // storage files stay out of the caller's folder
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
    KRN_Boot(0, nullptr, StartUp, KRN_CLOCK_REAL);
    KRN_RunAsTask([] {
        YEH_CommunicationPort(50);
        YEH_HeadMode(YEH_MODE_SIMULATE, YEH_TYPE_CORVID_2);
    });
    double queue_rate = 0, one_rate = 0, four_rate = 0;
    KRN_RunAsTask([&] {
        const Clock::time_point t0 = Clock::now();
        for (u32 i = 0; i < n; ++i) {
            UNSIGNED m = i, back = 0, size = 0;
            NU_Send_To_Queue(&s_request, &m, 1, NU_SUSPEND);
            NU_Receive_From_Queue(&s_reply, &back, 1, &size, NU_SUSPEND);
        }
        queue_rate = PerSecond(n, Clock::now() - t0);

        s_answers = 0;
        const Clock::time_point t1 = Clock::now();
        for (u32 i = 0; i < n; ++i) {
            YEH_FaultState(nullptr, Answered);
            UNSIGNED bits = 0;
            NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
        }
        one_rate = PerSecond(n, Clock::now() - t1);

        s_answers = 0;
        const Clock::time_point t2 = Clock::now();
        u32 issued = 0;
        while (s_answers < n) {
            while (issued < n && issued - s_answers < 4) {
                YEH_FaultState(nullptr, Answered);
                ++issued;
            }
            UNSIGNED bits = 0;
            NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
        }
        four_rate = PerSecond(n, Clock::now() - t2);
    });
    std::printf("bare kernel queue round trip      : %10.0f per second (baseline)\n", queue_rate);
    std::printf("simulated head, one outstanding   : %10.0f requests per second (%.2f x baseline)\n", one_rate,
                one_rate / queue_rate);
    std::printf("simulated head, four outstanding  : %10.0f requests per second (%.2f x baseline)\n", four_rate,
                four_rate / queue_rate);
    std::fflush(stdout);
    std::_Exit(0);
}
