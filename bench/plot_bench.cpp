// Plot engine figures: the CPU of one swath event on "MPCTSK" whose step runs
// the per-swath action list (swath count, air jet, PLL lock check, progress,
// start-scan update) next to a bare event round trip through "MPCCMRPQ"
// (a step with no work), both measured in the same run on the virtual clock.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "BENCHUTIL.h"
#include "Board/LCA/LCA.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHI.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"

namespace {

// Must stay a multiple of kBatches: each batch runs 20000 / 10 = 2000 events, and a remainder
// would be dropped by the integer division.
constexpr int kEvents = 20000;
// Hands each event's completion back to the poster: the step's last action releases it and
// F_PerEvent obtains it before posting again, so one event at a time is under way.
NU_SEMAPHORE g_done;

void F_Init(void* first_free) {
    NUC_Initialize(first_free);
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
    LCA_Initialize();
    PRD_Start();
    STA_Initialize();
    HIM_Initialize();
    YEH_Initialize();
    EHI_Initialize();
    DTL_Initialize();
    CRG_Initialize();
    MPC_Initialize();
    DRS_Initialize();
    VBS_Initialize();
    MOP_LateInitialize();
}

// Closes both action lists. F_ListDirect also compares against its address to find the end of the
// work.
u16 F_Signal(MSG_Message*, u32) {
    NU_Release_Semaphore(&g_done);
    return 0;
}

// F_Signal must stay after the measured actions and before the null entry: F_ListDirect stops
// there, and without it the walk would call the null routine.
const MPC_Action L_Swath[] = {{MPCCAR_SwathCountIncrement, 0, 0, nullptr},
                              {MPCHEAD_AirJetUpdate, 0, 0, nullptr},
                              {MPCPLL_LockCheck, 0, 0, nullptr},
                              {MPCCORE_PlotProgressUpdate, 0, 0, nullptr},
                              {MPCCTPGC_StartscanDelayUpdate, 0, 0, nullptr},
                              {F_Signal, 0, 0, nullptr},
                              {nullptr, 0, 0, nullptr}};
// The same signal without the work, so the difference between the two event figures is the cost of
// the list.
const MPC_Action L_Bare[] = {{F_Signal, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
// The awaited numbers must match those main gives F_PerEvent; an event that runs no F_Signal would
// leave the poster suspended for good.
MPC_Step g_steps[] = {
    {nullptr, L_Swath, 0, MPC_AWAIT(51)},
    {nullptr, L_Bare, 0, MPC_AWAIT(20)},
    {nullptr, nullptr, 0, 0},
};
// This 20 is the sequence number main selects, separate from event 20 awaited in g_steps.
MPC_Sequence g_list[] = {{20, "Bench", g_steps}, {0, nullptr, nullptr}};
MPC_Progress g_progress{};

// CPU of all threads of the process, so work done in another task counts too, while time spent
// blocked does not.
double F_ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU of the calling thread alone, which keeps other tasks' work out of the direct figure.
double F_ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

constexpr int kBatches = 10;

// CPU nanoseconds per event: the median of kBatches batches.
double F_PerEvent(u32 event) {
    std::vector<double> per;
    for (int batch = 0; batch < kBatches; ++batch) {
        // The clock is read once around a whole batch, which spreads its own cost over 2000
        // events.
        const double t0 = F_ProcessSeconds();
        for (int i = 0; i < kEvents / kBatches; ++i) {
            MPCCORE_EventPost(event, 0);
            NU_Obtain_Semaphore(&g_done, NU_SUSPEND);
        }
        // Seconds per batch to nanoseconds per event: 0.01 s / 2000 * 1e9 = 5000 ns.
        per.push_back((F_ProcessSeconds() - t0) / (kEvents / kBatches) * 1e9);
    }
    return bench::MedianOf(per);
}

// The action list called directly in this task: its own CPU only.
double F_ListDirect(void) {
    std::vector<double> per;
    for (int batch = 0; batch < kBatches; ++batch) {
        const double t0 = F_ThreadSeconds();
        for (int i = 0; i < kEvents / kBatches; ++i)
            for (const MPC_Action* a = L_Swath; a->routine != &F_Signal; ++a) a->routine(nullptr, a->argument);
        per.push_back((F_ThreadSeconds() - t0) / (kEvents / kBatches) * 1e9);
    }
    return bench::MedianOf(per);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tarn-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    std::filesystem::current_path(pattern);
    std::fflush(stdout);
    // Keeps the real standard output so the report can be printed after the firmware's console
    // output has gone to /dev/null.
    const int saved = dup(STDOUT_FILENO);
    std::freopen("/dev/null", "w", stdout);  // the firmware's console
    double bare = 0, swath = 0, direct = 0;
    KRN_Boot(0, nullptr, F_Init, KRN_CLOCK_VIRTUAL);
    LCASIM_Stop();
    // The body makes calls that suspend their caller, so it runs as a kernel task; it leaves its
    // results in the captured locals.
    KRN_RunAsTask([&] {
        NU_Sleep(20);
        // Starts at zero, so the first obtain waits for the first event to finish.
        NU_Create_Semaphore(&g_done, "BENCH", 0, NU_FIFO);
        MPCCORE_SequenceListSet(g_list);
        MPCCORE_SequenceSelect(20);
        MPCCORE_ProgressRecordSet(&g_progress);
        // A hardware-paced swath: no simulated swath is scheduled; the air
        // jet and the PLL check take their full paths.
        MPC_Car.simulated = 0;
        // Far above the 40,000 runs of the swath list made here (20,000 by event, 20,000 direct),
        // so the count stays short of the last swath.
        MPC_Car.last_swath = 1000000;
        MPC_Plot.swaths = 1000000;
        MPC_Head.airjet_on_by_swath = 1;
        MPC_Head.airjet_on_swath = 5;
        MPC_Gc.swath_width = 2370.6;
        MPC_Gc.rotation_shift = 1000;
        MPC_Gc.startscan = 756 * 4096;
        bare = F_PerEvent(20);
        swath = F_PerEvent(51);
        direct = F_ListDirect();
    });
    // Flushed before the descriptor is restored; otherwise buffered console text would land in the
    // report.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    std::printf("floor, event round trip through MPCCMRPQ, bare step : %8.0f ns CPU per event\n", bare);
    std::printf("swath event with the per-swath action list   : %8.0f ns CPU per event\n", swath);
    std::printf("per-swath action list called directly       : %8.0f ns CPU per swath\n", direct);
    // The revolution time is 60 s / 450 = 0.133333333 s.
    std::printf("(medians of %d batches, %d events in all; one drum revolution at 450 RPM is 133,333,333 ns)\n",
                kBatches, kEvents);
    // Steps out of the folder before it is deleted.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    return 0;
}
