/*
 * Brings the firmware up in one fixed sequence before any task runs. The command line is read
 * first, because a help request ends the process there; the adapter index it leaves is used much
 * later by the network start. Then the working folder is locked, the console and monitor come up,
 * and the other subsystems follow one by one, announced by short tags. Storage saves are held
 * across that stretch and released together near the end.
 */
#include "Core/START/START.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Board/DF1/DF1.h"
#include "Board/IBM/IBM.h"
#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Board/OWB/OWB.h"
#include "Board/PPC/PPC.h"
#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TDPC/TDPC.h"
#include "Board/URT/URT.h"
#include "Core/BOS/BOS.h"
#include "Core/ERR/ERR.h"
#include "Core/FWD/FWD.h"
#include "Core/HLT/HLT.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NET/NET.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Core/STA/STA.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Ctp/CTP.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHI.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/GIM/GIM.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Job/MPI/MPI.h"
#include "Job/RIF/RIF.h"
#include "Job/WMD/WMD.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DEB/DEB.h"
#include "Machine/DRS/DRS.h"
#include "Machine/PUN/PUN.h"
#include "Machine/SMC/SMC.h"
#include "Media/MDH/MDH.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Plot/CAM/CAM.h"
#include "Plot/CED/CED.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"

// The build stamp is fixed so that every build reports the same identity.
const char START_BuildDate[] = "Apr 17 2006";
const char START_BuildTime[] = "10:08:26";
// Nothing derives this from the two texts above, so all three must be changed together: date, one
// blank, time. The monitor gets the separate texts, the event log and the version record this one.
const char START_BuildDateTime[] = "Apr 17 2006 10:08:26";

namespace {

s32 F_NicIndex = 0;

// The event log's area: labels, ring and build stamp.
alignas(8) u8 F_LogArea[UTL_LOG_AREA_SIZE(UTL_LOG_LABELS, UTL_LOG_ENTRIES)];

const PRD_FirmwareVersion F_FirmwareVersion = {
    "Vantor QXL TARN Firmware", 0, START_BuildDateTime, 1, 20, 0, 2,
};

// Printed ahead of a subsystem's call, so if start-up stops, the last tag on the console tells how
// far it got.
void F_Tag(const char* tag) { PPC_ConsolePuts(tag); }

// Whether a command-line word is one of the options some subsystem reads:
// -netaddr= -ftpport= -telnetport= -urt<n>= -sifport= -run= -server= -port= nic= /?.
bool F_OptionKnown(const char* arg) {
    // These tests match START_CommandLineParse: "NIC=2" passes in any letter case, and a word need
    // only begin with "/?". The dash options below are case-sensitive, so "-Port=1" counts as
    // unknown.
    if (std::strncmp(arg, "/?", 2) == 0 || strncasecmp(arg, "nic=", 4) == 0) return true;
    if (arg[0] != '-') return false;
    // The equals sign is part of each name, so "-port" alone is unknown. An option added to a
    // subsystem must be added here too, or it is reported as ignored although it works.
    static const char* const named[] = {"netaddr=", "ftpport=", "telnetport=", "sifport=", "run=", "server=", "port="};
    for (const char* n : named)
        if (std::strncmp(arg + 1, n, std::strlen(n)) == 0) return true;
    if (std::strncmp(arg + 1, "urt", 3) == 0) {
        // At least one digit and then "=" must follow: "-urt100=x" walks over 1, 0, 0 and stops at
        // "=", while "-urt=x" fails at once. The number's range is not checked here.
        const char* p = arg + 4;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
        return *p == '=';
    }
    return false;
}

// A mistyped option would otherwise be ignored in silence (the monitor's
// 'opt' command still shows every word as typed).
void F_UnknownOptionsReport() {
    const int argc = KRN_Argc();
    char** argv = KRN_Argv();
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr || F_OptionKnown(argv[i])) continue;
        // 37 characters of fixed text, at most 256 of the word, the line feed and the final zero
        // make 295, so even a cut word keeps its line feed.
        char line[300];
        std::snprintf(line, sizeof line, "Unknown command-line option ignored: %.256s\n", argv[i]);
        PPC_ConsolePuts(line);
    }
}

// The options a user can give, for --help; nothing is started to print them,
// so asking for help in a folder leaves no store files behind.
void F_UsagePrint(const char* program) {
    std::printf(
        "Usage: %s [option ...]\n"
        "  -server=<name or address>  where the workstation link listens (default localhost)\n"
        "  -port=N                    workstation link port (default 9876; 0 takes a free one)\n"
        "  -netaddr=A.B.C.D           address of the FTP and telnet servers (default 127.0.0.1)\n"
        "  -ftpport=N                 FTP port (default 2121; 0 takes a free one)\n"
        "  -telnetport=N              telnet port (default 2323; 0 takes a free one)\n"
        "  -urt<100-109>=<device>     maps a host serial port to a device (default: a pseudo-terminal)\n"
        "  -urt<50-53>=<device>|pty   gives a board UART a far end (50: the exposure head)\n"
        "  -sifport=<n>               attaches a satellite board on host serial port n\n"
        "  -run=<file>                types a command file at start (in the working folder or below)\n"
        "  nic=<n>                    network adapter index\n"
        "  /?                         prints only the syntax line and exits\n"
        "  --help, -h                 prints this and exits\n"
        "The firmware keeps its storage files and its pipe in the working folder.\n",
        program);
}

}  // namespace

s32 START_NicIndexGet(void) { return F_NicIndex; }

void START_CommandLineParse(void) {
    int argc = KRN_Argc();
    char** argv = KRN_Argv();
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) continue;
        if (std::strncmp(arg, "/?", 2) == 0) {
            std::printf("\nSyntax:");
            std::printf("\n%s /? nic=x ", argv[0] != nullptr ? argv[0] : "");
            std::printf("\n ");
            KRN_Exit(0);
        }
        if (i > 0 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            F_UsagePrint(argv[0] != nullptr ? argv[0] : "tarn");
            KRN_Exit(0);
        }
        // The last nic= word wins, and text that is no number gives 0, the same as no option.
        if (strncasecmp(arg, "nic=", 4) == 0) F_NicIndex = static_cast<s32>(std::atol(arg + 4));
    }
}

void Application_Initialize(void* first_free_memory) {
    // Must come before the folder lock: help then works while another process holds the folder,
    // where the lock would end this one.
    START_CommandLineParse();
    STG_FolderLock();
    NUC_Initialize(first_free_memory);
    PPC_EarlyInitialize();
    TARNX_EarlyInitialize();
    TARNXMBOX_Initialize();
    ERR_Initialize();
    // The two counts must be those that sized F_LogArea, because the call is not told the area's
    // length in bytes.
    UTL_LogInitialize(F_LogArea, UTL_LOG_LABELS, UTL_LOG_ENTRIES, START_BuildDateTime);
    URT_Initialize();
    MON_Initialize(START_BuildDate, START_BuildTime);
    MON_OutputPacingEnable(1);

    PPC_ConsolePuts("\n*** Initializing Firmware Subsystems ***\n");
    PPC_ConsolePuts("NUC 405 TARNX MBOX ERR URT MON ");

    F_Tag("MOP ");
    MOP_Initialize();
    F_Tag("PRD ");
    PRD_Initialize();
    F_Tag("MSG ");
    MSG_Initialize();
    F_Tag("UTL ");
    UTL_Initialize();
    F_Tag("STG ");
    // The store files (made on a cold start) and the defaults written by the
    // subsystems below reach the disk in one save per file.
    STG_SavesHold();
    STG_Initialize(4096);
    {
        // Sets how many entries the RAM index of each persistent medium can hold; temporary RAM
        // gets none here. An index that cannot be rebuilt after an undone change is a fatal error,
        // so the counts need headroom.
        const STG_IndexConfig bbram = {STG_MEDIUM_BBRAM, 1200};
        const STG_IndexConfig flash = {STG_MEDIUM_FLASH, 2000};
        STG_Configure(STG_CONFIG_RAM_INDEX, &bbram);
        STG_Configure(STG_CONFIG_RAM_INDEX, &flash);
    }
    F_Tag("FWD ");
    FWD_Initialize();
    F_Tag("YFS ");
    YFS_Initialize();
    F_Tag("PRM ");
    PRM_Initialize();
    F_Tag("LCA\n");
    LCA_Initialize();
    F_Tag("405s ");
    // PPC, TARNX, URT and NUC had a first step before the storage was up; their second one follows
    // from here.
    PPC_Initialize();
    F_Tag("TARNXs ");
    TARNX_Initialize();
    F_Tag("ERRs ");
    F_Tag("URTs ");
    URT_LateInitialize();
    F_Tag("NUCs ");
    NUC_LateInitialize();
    F_Tag("PRDs ");
    PRD_Start();
    SIF_ConfigWordSet(0);
    F_Tag("SIF ");
    SIF_Initialize(10, 2);
    F_Tag("SIO ");
    SIO_Initialize();
    F_Tag("DF1 ");
    DF1_Initialize();
    F_Tag("IOS ");
    IOS_ModeSet(2);
    IOS_Initialize();
    F_Tag("BOS ");
    BOS_Initialize(250);
    F_Tag("NET ");
    NET_StartUp(F_NicIndex);
    F_Tag("SST ");
    SST_Initialize();
    F_Tag("STA ");
    STA_Initialize();
    F_Tag("HLT\n");
    HLT_Initialize();
    F_Tag("TDPC ");
    TDPC_Initialize(0);
    F_Tag("HIM ");
    HIM_Initialize();
    F_Tag("YEH ");
    YEH_Initialize();
    F_Tag("EHI ");
    EHI_Initialize();
    F_Tag("DTL ");
    DTL_Initialize();
    F_Tag("CRG ");
    CRG_Initialize();
    F_Tag("RIF ");
    RIF_Initialize(40);
    F_Tag("WMD ");
    WMD_Initialize();
    F_Tag("GIM ");
    GIM_Initialize();
    F_Tag("MIC ");
    MIC_Initialize();
    F_Tag("MPC ");
    MPC_Initialize();
    F_Tag("DRS ");
    DRS_Initialize();
    F_Tag("SMC ");
    SMC_Initialize();
    F_Tag("MDH ");
    MDH_Initialize();
    F_Tag("MPI ");
    MPI_Initialize();
    F_Tag("MDS\n");
    MDS_Initialize();
    F_Tag("OWB ");
    OWB_Initialize();
    F_Tag("IBM ");
    IBM_Initialize();
    F_Tag("DEB ");
    DEB_Initialize();
    F_Tag("CAM ");
    CAM_Initialize();
    F_Tag("CED ");
    CED_Initialize();
    F_Tag("PUN ");
    PUN_Initialize();
    F_Tag("CTP ");
    // The empty weak routine in STARTSTUB.cpp answers this call unless a real definition is
    // linked.
    CTP_EngineInitialize();
    F_Tag("VBS ");
    VBS_Initialize();
    F_Tag("MOPs");
    MOP_LateInitialize();

    // Must stay behind the last subsystem that writes defaults. With no nested hold left, it runs
    // an empty transaction whose end saves the images changed since STG_SavesHold.
    STG_SavesRelease();
    PRD_FirmwareVersionSet(&F_FirmwareVersion);
    PPC_HeartbeatStart(20);
    PPC_ConsolePuts("\n*** Firmware Subsystems Init Complete ***\n");
    // Comes last so that its lines follow the completion banner and do not break up the rows of
    // tags.
    F_UnknownOptionsReport();
}
