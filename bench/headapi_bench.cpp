// Head API requests answered by the simulated head (one request at a time:
// round trips, median with p10 / p99; four outstanding: requests per second,
// median of batches) and by the fake protocol-1 head on a pseudo-terminal
// (four outstanding), next to a bare kernel queue round trip between two
// tasks (the floor) in the same run.
//
// Usage: bench_headapi_bench [requests] (default 20000).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../tests/support/FAKEHEADPTY.h"
#include "BENCHUTIL.h"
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

// Bit 0 of this group means that at least one answer has come in. It is a flag and not a count, so
// two answers between two waits wake the waiter once; the exact number is kept in s_answers.
NU_EVENT_GROUP s_done;
NU_QUEUE s_request, s_reply;
UNSIGNED s_request_area[8], s_reply_area[8];
NU_TASK s_echo;
u8 s_echo_stack[4096];
// Answers since the last reset. It is atomic because the callback adds to it while the issuing
// loop reads it.
std::atomic<u32> s_answers{0};

// Runs inside KRN_Boot, so the event group, both queues and the echo task exist before the first
// KRN_RunAsTask body uses them.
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
                           // The echo task sleeps here until a word comes and then sends the same
                           // word back, so one round trip costs two queue transfers and the task
                           // switches between them.
                           NU_Receive_From_Queue(&s_request, &m, 1, &n, NU_SUSPEND);
                           NU_Send_To_Queue(&s_reply, &m, 1, NU_SUSPEND);
                       }
                   },
                   0, nullptr, s_echo_stack, sizeof s_echo_stack, 100, 0, NU_PREEMPT, NU_START);
}

// Counts first and signals second: a waiter woken by the event must already see the new count, or
// it would go back to sleep on the last answer.
void Answered(u16, void*) {
    ++s_answers;
    NU_Set_Events(&s_done, 1, NU_OR);
}

void LinkError(u16) {}

// Requests with `outstanding` of them in flight at a time.
double Outstanding(u32 n, u32 outstanding) {
    // Resetting is sound because a completed run leaves nothing in flight: the loop ends only when
    // all n answers are in, and it never issues more than n.
    s_answers = 0;
    const Clock::time_point t = Clock::now();
    u32 issued = 0;
    while (s_answers < n) {
        // Tops the window up. With n = 10 and outstanding = 4, four requests go out at once; after
        // the first answer 4 - 1 = 3 is below 4, so the fifth follows.
        while (issued < n && issued - s_answers < outstanding) {
            // A refused request gives up the whole batch, and its rate of 0 still takes part in
            // the median.
            if (YEH_FaultState(nullptr, Answered) != 0) return 0;
            ++issued;
        }
        UNSIGNED bits = 0;
        // An answer that lands between the count check and this call leaves the bit set, so the
        // wait returns at once. A bit left from an answer already counted only costs one extra
        // turn of the loop.
        NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
    }
    return n / std::chrono::duration<double>(Clock::now() - t).count();
}

constexpr int kBatches = 10;

// Requests per second with four in flight, one figure per batch of n / kBatches.
std::vector<double> OutstandingBatches(u32 n) {
    std::vector<double> out;
    // The remainder is dropped and a batch has at least one request: 20000 gives ten batches of
    // 2000, 25 gives ten of 2, and 7 gives ten of 1.
    const u32 each = n / kBatches > 0 ? n / kBatches : 1;
    for (int b = 0; b < kBatches; ++b) out.push_back(Outstanding(each, 4));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const u32 n = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    char dir[] = "/tmp/tarn-headapi-XXXXXX";  // storage files stay out of the caller's folder
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;
    KRN_Boot(0, nullptr, StartUp, KRN_CLOCK_REAL);
    KRN_RunAsTask([] {
        YEH_CommunicationPort(50);
        YEH_HeadMode(YEH_MODE_SIMULATE, YEH_TYPE_CORVID_2);
    });
    bench::Spread queue{}, one{};
    double four_rate = 0;
    // The body writes its results through references, and the report reads them after the call, so
    // this relies on KRN_RunAsTask returning only when the body has finished.
    KRN_RunAsTask([&] {
        // One word is in flight at a time, so the eight-word queues never fill and neither send
        // has to wait for room.
        queue = bench::SpreadOf(bench::Timed(static_cast<int>(n), [](int i) {
            UNSIGNED m = static_cast<UNSIGNED>(i), back = 0, size = 0;
            NU_Send_To_Queue(&s_request, &m, 1, NU_SUSPEND);
            NU_Receive_From_Queue(&s_reply, &back, 1, &size, NU_SUSPEND);
        }));
        s_answers = 0;
        // This run comes before the batches with four outstanding. Those may end with the event
        // bit still set, which would let the first wait here return before its answer.
        one = bench::SpreadOf(bench::Timed(static_cast<int>(n), [](int) {
            YEH_FaultState(nullptr, Answered);
            UNSIGNED bits = 0;
            NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
        }));
        four_rate = bench::MedianOf(OutstandingBatches(n));
    });
    // The fake protocol-1 head on a pseudo-terminal as board UART 50's far end.
    fakehead::Head head;
    head.protocol1 = true;
    head.default_answer = {0x00, 0x00, 0xFF, 0xFF};
    // The pseudo-terminal side works on this head through its address, so head is declared first
    // and stays in scope for the whole link run.
    fakehead::PtyHead pty(&head);
    double link_rate = 0;
    // The link gets a tenth of the requests, at least one: 20000 gives 2000, which
    // OutstandingBatches splits into batches of 200.
    const u32 link_n = n / 10 > 0 ? n / 10 : 1;
    if (URTSIM_FarEndDeviceAttach(50, pty.Path().c_str()) == 0) {
        KRN_RunAsTask([&] {
            YEH_HeadMode(YEH_MODE_DISABLE, 255);
            // A protocol-1 head that has come online.
            EHI_Core.mode = EHI_MODE_BINARY;
            EHI_Core.state = EHI_STATE_ONLINE;
            EHI_Core.type = 3;
            EHI_Core.protocol = 9;
            // A failed open leaves only this task body; the far end is still detached and the
            // report shows a link rate of 0.
            if (EHITRAN_PortOpen(50, 115200, 9, 1, nullptr, LinkError, EHIAP1_UnsolicitedReceive,
                                 EHIRSP1_ResponseCheck) != 0)
                return;
            Outstanding(10, 4);  // warm-up
            link_rate = bench::MedianOf(OutstandingBatches(link_n));
            EHITRAN_PortClose(50, 0, 1);
        });
        URTSIM_FarEndDetach(50);
    }
    std::fprintf(report, "round trips, median (p10 / p99) of %u each:\n", static_cast<unsigned>(n));
    std::fprintf(report, "  floor, bare kernel queue round trip: %8.2f us (%.2f / %.2f)\n", queue.median, queue.p10,
                 queue.p99);
    std::fprintf(report, "  simulated head, one outstanding:     %8.2f us (%.2f / %.2f), %.2f x the floor\n",
                 one.median, one.p10, one.p99, one.median / queue.median);
    std::fprintf(report, "four outstanding, requests per second (median of %d batches):\n", kBatches);
    // The floor's rate is 1e6 / queue.median, so multiplying by the median and dividing by 1e6
    // gives the ratio. A 5 us floor is 200000 trips per second, and 100000 requests per second
    // then print as 0.50.
    std::fprintf(report, "  simulated head:       %10.0f (%.2f x the floor's rate)\n", four_rate,
                 four_rate * queue.median / 1e6);
    std::fprintf(report, "  fake protocol-1 head: %10.0f (%.4f x the floor's rate, %u requests)\n", link_rate,
                 link_rate * queue.median / 1e6, static_cast<unsigned>(link_n));
    std::fflush(report);
    // Steps out of the temporary folder before it is deleted, so the process isn't left in a
    // directory that no longer exists.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    // Ends without running destructors or flushing streams, while the echo task is still in its
    // endless loop. That is why the report is flushed beforehand.
    std::_Exit(0);
}
