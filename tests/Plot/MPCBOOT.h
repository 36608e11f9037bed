// The part of the firmware's start-up the plot controller needs, on the
// virtual clock, with the console captured.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Board/LCA/LCA.h"
#include "Board/URT/URT.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHI.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Board/PPC/PPC.h"
#include "Board/TDPC/TDPC.h"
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
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Job/MIC/MIC.h"
#include "Job/MPI/MPI.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Plot/MPC/MPC.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Prd/PRD.h"
#include "support/CONSOLECAPTURE.h"
#include "support/MEDIASLOT.h"
#include "support/TEMPDIR.h"

// image_path: also the image data path the Plot sequence drives.
inline void PlotBootStart(void* first_free, bool image_path) {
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
    PPC_Initialize();
    PRD_Start();
    STA_Initialize();
    if (image_path) TDPC_Initialize(0);
    HIM_Initialize();
    YEH_Initialize();
    EHI_Initialize();
    DTL_Initialize();
    CRG_Initialize();
    MPC_Initialize();
    DRS_Initialize();
    MPI_Initialize();
    MediaSlotOneName();
    VBS_Initialize();
    MOP_LateInitialize();
}
inline void PlotBootInit(void* first_free) { PlotBootStart(first_free, false); }
inline void SeqBootInit(void* first_free) { PlotBootStart(first_free, true); }

class PlotTest : public ::testing::Test {
  protected:
    void SetUp() override { Boot(PlotBootInit); }
    void Boot(void (*init)(void*)) {
        KRN_Boot(0, nullptr, init, KRN_CLOCK_VIRTUAL);
        LCASIM_Stop();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Machine Serial Number:"); }, 100));
        KRN_RunAsTask([] {
            MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
            VBS_SubsystemLevelSet(MPC_SUBSYSTEM_ID, VBS_LEVEL_EXPERT);
            // Machine time: the virtual clock's ticks.
            PPC_MillisecondSourceSet([]() -> u32 { return static_cast<u32>(NU_Retrieve_Clock() * 50u); });
        });
        KRN_ClockStep(5);
        console_.Fresh();
    }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    static bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

    TempDir dir_;
    ConsoleCapture console_;
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing:\n" << (part) << "\nin:\n" << (out)

// An image record as main image control hands it to a sequence: its
// defaults, the plot controller's start-up media and the image size given
// (input pixels by scan lines). Each call resets the same record.
inline MIC_ImageParams* PlotRecord(u32 mscan_pixels, u32 scanlines) {
    static MIC_ImageParams r;
    r = MIC_ImageParams{};
    MIC_ImageParamDefaultsSet(&r);
    const MPC_MediaRequest m{};
    r.ImageId = 1;
    r.MediaIndex = m.media_index;
    r.MediaType = m.media_type;
    r.MediaThickness = static_cast<u16>(m.thickness);
    r.MediaLengthMscan = m.mscan_len;
    r.MediaLengthSscan = m.sscan_len;
    r.ImageLengthMscan = mscan_pixels;
    r.ScanLines = scanlines;
    return &r;
}

// A plot client that keeps the state codes it hears.
inline std::vector<u16> g_heard_codes;
inline void CodeHearer(MSG_Message* msg, UNSIGNED) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    g_heard_codes.push_back(code);
    MSG_Release(msg);
}
