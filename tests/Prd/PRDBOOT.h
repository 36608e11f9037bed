// The part of the firmware's start-up the product layer needs, on the virtual
// clock, and a monitor driver for its commands.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

inline const PRD_FirmwareVersion kPrdFirmware = {"Vantor QXL TARN Firmware", 0, "Apr 17 2006 10:08:26", 1, 20, 0, 2};
inline const PRD_BoardVersion kPrdBoard = {"TARN", PRD_BOARD_TYPE_TARN, "TARN controller board", 1, 2, 0};

// Runs before PRD_Start when set (e.g. to store option words first).
inline std::function<void()> g_prd_before_start;

inline void PrdBootInit(void* first_free) {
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
    PRD_BoardVersionSet(&kPrdBoard);
    if (g_prd_before_start) g_prd_before_start();
    PRD_Start();
    VBS_Initialize();
    MOP_LateInitialize();
    PRD_FirmwareVersionSet(&kPrdFirmware);
}

// A firmware start in a child process, in the same working directory: what
// the machine did before its reset. `body` runs as a task after the start.
inline void PrdEarlierStart(const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        KRN_Boot(0, nullptr, PrdBootInit, KRN_CLOCK_VIRTUAL);
        KRN_RunAsTask(body);
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "earlier start failed";
}

class PrdTest : public ::testing::Test {
  protected:
    void Boot() {
        KRN_Boot(0, nullptr, PrdBootInit, KRN_CLOCK_VIRTUAL);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Machine Serial Number:"); }, 100));
        KRN_ClockStep(10);
        console_.Fresh();
    }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    void Type(const std::string& keys) {
        KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
        KRN_ClockStep(2);
    }
    // Runs a typed line and answers what it printed up to its result line.
    std::string Command(const std::string& line) {
        console_.Fresh();
        Type(line + "\r");
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(5);
        return console_.Fresh();
    }
    static bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

    TempDir dir_;
    ConsoleCapture console_;
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing:\n" << (part) << "\nin:\n" << (out)
#define EXPECT_LACKS(out, part) EXPECT_FALSE(Has(out, part)) << "unexpected:\n" << (part) << "\nin:\n" << (out)
