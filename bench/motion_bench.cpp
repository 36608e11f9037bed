// Drum and carriage task figures: the CPU one pass of the drum task costs
// per 50 ms tick with the drum at rest, while it ramps up (the simulated
// servo runs ten samples of its trajectory per tick) and while it spins at a
// steady 800 RPM; the same for the carriage task at rest and moving. Each
// task at rest is the floor of its moving figures; each figure is the median
// of its passes. Runs on the virtual clock in a scratch folder.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "BENCHUTIL.h"
#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

constexpr int kPasses = 2000;

void F_Init(void* first_free) {
    NUC_Initialize(first_free);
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
    LCA_Initialize();
    PRD_Start();
    CRG_Initialize();
    DRS_Initialize();
    VBS_Initialize();
    MOP_LateInitialize();
}

double F_ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Median CPU nanoseconds of one pass, one pass per tick.
double F_PerPass(const std::function<void()>& pass, int passes = kPasses) {
    std::vector<double> ns;
    for (int i = 0; i < passes; ++i) {
        NU_Sleep(1);
        const double t0 = F_ThreadSeconds();
        pass();
        ns.push_back((F_ThreadSeconds() - t0) * 1e9);
    }
    return bench::MedianOf(ns);
}

int g_done = 0;
void F_Done(MSG_Message* reply, void*) {
    ++g_done;
    MSG_Release(reply);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tarn-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    std::filesystem::current_path(pattern);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    std::freopen("/dev/null", "w", stdout);  // the firmware's console
    double idle = 0, ramp = 0, steady = 0, crg_idle = 0, crg_moving = 0;
    KRN_Boot(0, nullptr, F_Init, KRN_CLOCK_VIRTUAL);
    LCASIM_Stop();
    KRN_RunAsTask([&] {
        NU_Sleep(20);
        idle = F_PerPass(DRSCORE_Pass);
        DRS_DrumSpin(nullptr, F_Done, 800000);
        while (DRS_Task.state != 6 || DRS_Task.current != nullptr) NU_Sleep(1);
        ramp = F_PerPass(DRSCORE_Pass, 200);  // the 17 s ramp to 800 RPM
        while (g_done == 0) NU_Sleep(10);
        steady = F_PerPass(DRSCORE_Pass);
        crg_idle = F_PerPass(CRGCORE_Pass);
        CRG_CarriageInit(nullptr, nullptr);
        NU_Sleep(100);
        CRG_CarriageMoveVelocity(nullptr, nullptr, 5000);
        NU_Sleep(20);
        crg_moving = F_PerPass(CRGCORE_Pass);
    });
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    std::printf("median CPU of one task pass per tick:\n");
    std::printf("floor, drum task pass, drum at rest    : %8.0f ns per tick\n", idle);
    std::printf("drum task pass, ramping to 800 RPM    : %8.0f ns per tick\n", ramp);
    std::printf("drum task pass, spinning at 800 RPM   : %8.0f ns per tick\n", steady);
    std::printf("floor, carriage task pass, at rest     : %8.0f ns per tick\n", crg_idle);
    std::printf("carriage task pass, moving at 5 mm/s  : %8.0f ns per tick\n", crg_moving);
    std::printf("(one tick is 50,000,000 ns)\n");
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    return 0;
}
