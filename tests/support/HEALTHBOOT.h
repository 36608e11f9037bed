// The part of the start-up that the health monitor and the statistics
// manager stand on, on the virtual clock, with a monitor driver, and a way to
// run a start in a child process that may end the firmware.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/HLT/HLT.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/RIF/RIF.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

// The board's millisecond tick follows the virtual clock.
inline u32 HealthMilliseconds() { return static_cast<u32>(NU_Retrieve_Clock() * KRN_TICK_MS); }

inline void HealthBootInit(void* first_free) {
    NUC_Initialize(first_free);
    PPC_EarlyInitialize();
    TARNX_EarlyInitialize();
    TARNXMBOX_Initialize();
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
    ERR_NOFAIL(TARNX_ParamTableRegister(), "HEALTHTEST");
    ERR_NOFAIL(TARNX_Lm83Initialize(), "HEALTHTEST");
    STA_Initialize();
    HLT_Initialize();
    RIF_Initialize(40);
    VBS_Initialize();
    MOP_LateInitialize();
}

// Boots (once per process) and opens every verbose level.
inline void HealthBoot() {
    PPC_MillisecondSourceSet(HealthMilliseconds);
    KRN_Boot(0, nullptr, HealthBootInit, KRN_CLOCK_VIRTUAL);
    KRN_RunAsTask([] {
        VBS_UserLevelSet(VBS_DEBUG);
        VBS_SubsystemLevelSet(0, VBS_LEVEL_DEBUG);
    });
    KRN_ClockStep(1);
}

// Runs the clock until the virtual tick count reaches `tick` (from a task
// or from the test's own thread).
inline void RunTo(UNSIGNED tick) {
    const UNSIGNED now = NU_Retrieve_Clock();
    if (tick > now) KRN_ClockStep(tick - now);
}
inline bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

class HealthTest : public ::testing::Test {
  protected:
    void Boot() {
        HealthBoot();
        console_.Fresh();
    }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    void Type(const std::string& keys) {
        KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
        KRN_ClockStep(2);
    }
    // Runs a typed line; answers what it printed up to its result line.
    std::string Command(const std::string& line) {
        console_.Fresh();
        Type(line + "\r");
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(3);
        return console_.Fresh();
    }

    TempDir dir_;
    ConsoleCapture console_;
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing:\n" << (part) << "\nin:\n" << (out)
#define EXPECT_LACKS(out, part) EXPECT_FALSE(Has(out, part)) << "unexpected:\n" << (part) << "\nin:\n" << (out)

// A firmware start in a child process whose end is what is tested: `body`
// runs as a task after the start and may end the process. Answers the exit
// status (-1 when killed) and what the child wrote to standard output and
// error.
struct HealthChildResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};
inline HealthChildResult HealthChildRun(const std::function<void()>& body) {
    HealthChildResult result;
    char out_name[] = "/tmp/tarn-health-out-XXXXXX";
    char err_name[] = "/tmp/tarn-health-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        HealthBoot();
        KRN_RunAsTask(body);
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 100 : 0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    auto slurp = [](const char* name) {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return result;
}
