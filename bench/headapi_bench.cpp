// Head API requests per second answered by the simulated head (one request
// at a time and four outstanding) and by the fake protocol-1 head on a
// pseudo-terminal (four outstanding), next to a bare kernel queue round trip
// between two tasks in the same run.
//
// Usage: bench_headapi_bench [requests] (default 20000).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../tests/support/FAKEHEADPTY.h"
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHICORE.h"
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
    URT_Initialize();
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

void LinkError(u16) {}

// Requests with `outstanding` of them in flight at a time.
double Outstanding(u32 n, u32 outstanding) {
    s_answers = 0;
    const Clock::time_point t = Clock::now();
    u32 issued = 0;
    while (s_answers < n) {
        while (issued < n && issued - s_answers < outstanding) {
            if (YEH_FaultState(nullptr, Answered) != 0) return 0;
            ++issued;
        }
        UNSIGNED bits = 0;
        NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
    }
    return n / std::chrono::duration<double>(Clock::now() - t).count();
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

        four_rate = Outstanding(n, 4);
    });
    // The fake protocol-1 head on a pseudo-terminal as board UART 50's far end.
    fakehead::Head head;
    head.protocol1 = true;
    head.default_answer = {0x00, 0x00, 0xFF, 0xFF};
    fakehead::PtyHead pty(&head);
    double link_rate = 0;
    const u32 link_n = n / 10 > 0 ? n / 10 : 1;
    if (URTSIM_FarEndDeviceAttach(50, pty.Path().c_str()) == 0) {
        KRN_RunAsTask([&] {
            YEH_HeadMode(YEH_MODE_DISABLE, 255);
            // A protocol-1 head that has come online.
            EHI_Core.mode = EHI_MODE_BINARY;
            EHI_Core.state = EHI_STATE_ONLINE;
            EHI_Core.type = 3;
            EHI_Core.protocol = 9;
            if (EHITRAN_PortOpen(50, 115200, 9, 1, nullptr, LinkError, EHIAP1_UnsolicitedReceive,
                                 EHIRSP1_ResponseCheck) != 0)
                return;
            Outstanding(10, 4);  // warm-up
            link_rate = Outstanding(link_n, 4);
            EHITRAN_PortClose(50, 0, 1);
        });
        URTSIM_FarEndDetach(50);
    }
    std::printf("bare kernel queue round trip      : %10.0f per second (baseline)\n", queue_rate);
    std::printf("simulated head, one outstanding   : %10.0f requests per second (%.2f x baseline)\n", one_rate,
                one_rate / queue_rate);
    std::printf("simulated head, four outstanding  : %10.0f requests per second (%.2f x baseline)\n", four_rate,
                four_rate / queue_rate);
    std::printf("fake protocol-1 head, four out    : %10.0f requests per second (%.4f x baseline, %u requests)\n",
                link_rate, link_rate / queue_rate, static_cast<unsigned>(link_n));
    std::fflush(stdout);
    std::_Exit(0);
}
