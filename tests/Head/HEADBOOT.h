// The part of the start-up the head link needs, on the virtual clock, with
// the fake head attached as the far end of board UART 50.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
#include "Core/VBS/VBS.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHI.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "support/CONSOLECAPTURE.h"
#include "support/FAKEHEAD.h"
#include "support/FAKEHEADCON.h"
#include "support/TEMPDIR.h"

constexpr u32 kHeadPort = 50;

// Called before the monitor closes its command table (command records).
inline void (*g_head_boot_extra)() = nullptr;

inline void HeadBootInit(void* first_free) {
    NUC_Initialize(first_free);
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
    EHI_Initialize();
    DTL_Initialize();
    VBS_Initialize();
    if (g_head_boot_extra) g_head_boot_extra();
    MOP_LateInitialize();
}

inline fakehead::Head* g_head = nullptr;
inline std::vector<u8> g_wire;  // everything the firmware sent
inline std::mutex g_wire_lock;
// Held by the line thread while it feeds the head (and its console), and by
// whoever takes them away: a test that ends while the firmware still sends
// would otherwise have the line thread feed a head already destroyed.
inline std::recursive_mutex g_head_lock;

// Takes the head and its console off the line, once no byte is being fed to them.
inline void HeadDetach() {
    std::lock_guard<std::recursive_mutex> guard(g_head_lock);
    g_head = nullptr;
}

// Runs on the simulator's line thread: the head's answer is on the line
// before the firmware's characters have finished, so time cannot jump past it.
inline void HeadSink(u32 port, const u8* bytes, u32 count, void*) {
    {
        std::lock_guard<std::mutex> guard(g_wire_lock);
        g_wire.insert(g_wire.end(), bytes, bytes + count);
    }
    std::lock_guard<std::recursive_mutex> guard(g_head_lock);
    if (g_head == nullptr) return;
    const fakehead::Bytes reply = g_head->Feed(bytes, count);
    fakehead::Head::Unmark(
        reply, [port](const fakehead::Bytes& b) { if (!b.empty()) URTSIM_Inject(port, b.data(), static_cast<u32>(b.size())); },
        [port] { URTSIM_LineWordInject(port, URTSIM_DATA_BREAK); });
}

// The head's text console, for the tests that serve one.
inline fakehead::Console* g_console = nullptr;

inline void ConsoleDetach() {
    std::lock_guard<std::recursive_mutex> guard(g_head_lock);
    g_console = nullptr;
}

// HeadSink, then whatever the head's text console has to say back.
inline void ConsoleSink(u32 port, const u8* bytes, u32 count, void* user) {
    std::lock_guard<std::recursive_mutex> guard(g_head_lock);
    HeadSink(port, bytes, count, user);
    if (g_console == nullptr || g_head == nullptr) return;
    const fakehead::Bytes more = g_console->Serve(*g_head);
    fakehead::Head::Unmark(
        more, [port](const fakehead::Bytes& b) { if (!b.empty()) URTSIM_Inject(port, b.data(), static_cast<u32>(b.size())); },
        [] {});
}

class HeadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, HeadBootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        g_head = &head_;
        URTSIM_FarEndHookSet(kHeadPort, HeadSink, nullptr);
        VBS_SubsystemLevelSet(EHI_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
        VBS_UserLevelSet(VBS_DEBUG);
    }
    void TearDown() override { HeadDetach(); }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    // The head on line in binary mode, its port open speaking wire protocol
    // `link` (0 or 1).
    void LinkOpen(u16 link) {
        if (link != 0) head_.wire_check = false;  // protocol-1 requests have layouts of their own
        EHI_Core.mode = EHI_MODE_BINARY;
        EHI_Core.state = EHI_STATE_ONLINE;
        Run([link] {
            ASSERT_EQ(EHITRAN_PortOpen(kHeadPort, 115200, link, 1, nullptr, nullptr,
                                       link == 0 ? EHIUNS0_UnsolicitedReceive : EHIAP1_UnsolicitedReceive,
                                       link == 0 ? EHIRSP0_ResponseCheck : EHIRSP1_ResponseCheck),
                      0);
        });
    }
    std::vector<u8> Wire() {
        std::lock_guard<std::mutex> guard(g_wire_lock);
        return g_wire;
    }
    void WireClear() {
        std::lock_guard<std::mutex> guard(g_wire_lock);
        g_wire.clear();
    }
    // Bytes from the head's side straight onto the line.
    void Inject(const fakehead::Bytes& marked, u32 ticks = 2) {
        fakehead::Head::Unmark(
            marked, [](const fakehead::Bytes& b) { if (!b.empty()) URTSIM_Inject(kHeadPort, b.data(), static_cast<u32>(b.size())); },
            [] { URTSIM_LineWordInject(kHeadPort, URTSIM_DATA_BREAK); });
        KRN_ClockStep(ticks);
    }
    DTL_ChannelStatistics Stats(u32 ch) {
        DTL_ChannelStatistics s{};
        DTL_StatisticsGet(ch, &s);
        return s;
    }
    TempDir dir_;
    ConsoleCapture console_;
    fakehead::Head head_;
};
