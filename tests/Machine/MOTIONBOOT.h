// The part of the firmware's start-up the drum and the carriage need, on the
// virtual clock, with the console captured.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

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
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

// Brings up the kernel, storage, parameters and motion modules in one fixed order, then gives
// tests two ways in: a body run as a kernel task, or a line typed at the console with its output
// returned. SetUp boots on the virtual clock, waits for the monitor's start-up text, raises the
// access level and discards what was printed. Output is read through one capture that Fresh
// empties, so each Command returns only its own text.
inline void MotionBootInit(void* first_free) {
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

class MotionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, MotionBootInit, KRN_CLOCK_VIRTUAL);
        LCASIM_Stop();
        // Waits up to 100 ticks; past that the boot counts as failed and the test body does not
        // run.
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Machine Serial Number:"); }, 100));
        KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
        KRN_ClockStep(5);
        console_.Fresh();
    }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    std::string Command(const std::string& line, UNSIGNED max_ticks = 2000) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, max_ticks)) << line;
        // The wait ends as soon as the marker shows, so a few more ticks let the rest of the
        // result line come out.
        KRN_ClockStep(3);
        return console_.Fresh();
    }
    static bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

    TempDir dir_;
    ConsoleCapture console_;
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing:\n" << (part) << "\nin:\n" << (out)
