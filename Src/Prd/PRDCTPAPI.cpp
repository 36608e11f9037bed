// Product options, presence predicates, model texts, the monitor prompt and
// the simulation switches.
//
// Option changes reach the stored words at once but the running words only at
// the next start (the one exception, variable mainscan resolution, is set in
// the running word by its command); product decisions read the bytes cached
// at start-up.
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIM.h"
#include "Job/WMD/WMD.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DEB/DEB.h"
#include "Machine/DRS/DRS.h"
#include "Media/MDH/MDH.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

// All zero until PRDCTP_OptionCacheLoad fills it from the running words, so anything that reads it
// earlier sees every option as off.
PRD_OptionCache PRD_Cached = {};
u8 PRD_FlyoffLatched = 0;
u16 PRD_DrumSpeedSafety = 100;

namespace {

u32 F_Running[2] = {0, 0};
PRD_SimulationMask F_SimulationMask = 0;
u8 F_DistributionSimulated = 0;
// Holds the slot of the posted prompt, so 255 is reserved and cannot stand for a real one.
u8 F_SimulationPrompt = 255;  // no operator prompt posted

char F_ModelName[64];
char F_ModelCode[32];

constexpr u16 F_DISTRIBUTION_BOARD = 0x10;
constexpr u16 F_SATELLITE_BOARD = 0x40;
constexpr u16 F_MEDIA_HANDLER_DEVICE = 7;
constexpr u32 F_SIMULATION_PROMPT_TYPE = 260;

// Splits an option id; false when the word is not 1 or 2 or the bit is not
// 1 to 32 (such an option does not exist).
bool F_Split(PRD_OptionId id, u32* word_index, u32* bit_mask) {
    const u32 word = id >> 8;
    const u32 bit = id & 0xFFu;
    if ((word != 1 && word != 2) || bit < 1 || bit > 32) return false;
    *word_index = word - 1;
    *bit_mask = 1u << (bit - 1);
    return true;
}

u16 F_StoredKey(u32 word_index) { return word_index == 0 ? PRD_KEY_OPTION1 : PRD_KEY_OPTION2; }

u32 F_ValidMask(u32 word_index) { return word_index == 0 ? PRD_OPTION1_VALID_MASK : PRD_OPTION2_VALID_MASK; }

// Treats an option that does not exist as off, for callers with no use for the error.
u8 F_OptionOn(PRD_OptionId id) {
    u8 on = 0;
    return PRD_OptionGet(id, &on) == 0 ? on : 0;
}

// Enables or disables the scanning of every I/O group read from or written to
// one satellite board; answers the status of the last group handled.
u16 F_BoardScanSet(u16 board, bool disable) {
    u16 status = 0;
    for (u16 n = 0;; ++n) {
        u16 group = 0;
        // The loop has no other end: n counts up through the groups until the lookup fails. With
        // no group on the board the answer is 0.
        if (IOS_GroupFindByPrefix("", &group, n) != 0) break;
        u16 group_board = 0;
        u16 reg = 0;
        // Groups without a remote address are passed over, as are those of other boards.
        if (IOS_GroupRemoteAddressGet(&group, &group_board, &reg) != 0 || group_board != board) continue;
        status = disable ? IOS_GroupScanDisable(&group) : IOS_GroupScanEnable(&group);
    }
    return status;
}

}  // namespace

// ---- Options -------------------------------------------------------------------------

u16 PRD_OptionGet(PRD_OptionId id, u8* on) {
    u32 word = 0;
    u32 mask = 0;
    if (!F_Split(id, &word, &mask)) return PRD_ERR_OPTION_INVALID;
    *on = (F_Running[word] & F_ValidMask(word) & mask) != 0 ? 1 : 0;
    return 0;
}

u16 PRD_OptionRunningSet(PRD_OptionId id, u8 on) {
    u32 word = 0;
    u32 mask = 0;
    if (!F_Split(id, &word, &mask)) return PRD_ERR_OPTION_INVALID;
    if (on != 0)
        F_Running[word] |= mask;
    else
        F_Running[word] &= ~mask;
    return 0;
}

u16 PRD_OptionStoredGet(PRD_OptionId id, u8* on) {
    u32 word = 0;
    u32 mask = 0;
    if (!F_Split(id, &word, &mask)) return PRD_ERR_OPTION_INVALID;
    u32 stored = 0;
    if (PRM_KeyReadAll(F_StoredKey(word), &stored, sizeof stored) != 0) return PRD_ERR_OPTION_INVALID;
    *on = (stored & mask) != 0 ? 1 : 0;
    return 0;
}

// The word is read first so that the other 31 options keep their values. If the read fails nothing
// is written, since a guessed word would wipe them. The running word is not touched.
u16 PRD_OptionStoredSet(PRD_OptionId id, u8 on) {
    u32 word = 0;
    u32 mask = 0;
    if (!F_Split(id, &word, &mask)) return PRD_ERR_OPTION_INVALID;
    u32 stored = 0;
    if (PRM_KeyReadAll(F_StoredKey(word), &stored, sizeof stored) != 0) return PRD_ERR_OPTION_INVALID;
    if (on != 0)
        stored |= mask;
    else
        stored &= ~mask;
    if (PRM_KeyWrite(F_StoredKey(word), &stored, sizeof stored) != 0) return PRD_ERR_OPTION_SAVE;
    return 0;
}

// Takes the word number counted from 1, as in an option id, not the index used inside; any other
// number answers 0.
u32 PRD_OptionRunningWordGet(u8 word) { return (word == 1 || word == 2) ? F_Running[word - 1] : 0; }

void PRDCTP_RunningWordsSet(u32 word1, u32 word2) {
    F_Running[0] = word1;
    F_Running[1] = word2;
}

// Copies the running options into PRD_Cached, so PRDCTP_RunningWordsSet must come first. An error
// stops the load, leaving the bytes after that row as they were. The watchdog is serviced after
// each row.
u16 PRDCTP_OptionCacheLoad(void) {
    struct Row {
        PRD_OptionId id;
        u8* byte;
    };
    const Row rows[] = {
        {PRD_OPT_LARGE_DRUM, &PRD_Cached.large_drum}, {PRD_OPT_EDGE_DETECT, &PRD_Cached.edge_detect},
        {PRD_OPT_AUTOLOADER, &PRD_Cached.autoloader}, {PRD_OPT_MCU, &PRD_Cached.mcu},
        {PRD_OPT_SCU, &PRD_Cached.scu},               {PRD_OPT_FRONT_SCU, &PRD_Cached.front_scu},
        {PRD_OPT_CHILLER, &PRD_Cached.chiller},       {PRD_OPT_ZSTAGE, &PRD_Cached.zstage},
        {PRD_OPT_NEW_SAFETY_LOOP, &PRD_Cached.new_safety_loop},
        {PRD_OPT_DM_PICKER, &PRD_Cached.dm_picker},   {PRD_OPT_PUNCH, &PRD_Cached.punch},
    };
    for (const Row& row : rows) {
        const u16 status = PRD_OptionGet(row.id, row.byte);
        if (status != 0) return status;
        PPC_WatchdogService();
    }
    return 0;
}

// Reads the running word, not the cached byte, and passes the status on; *on is 0 whenever the
// option cannot be read.
u16 PRD_AutoloaderPresent(u8* on) {
    u8 value = 0;
    const u16 status = PRD_OptionGet(PRD_OPT_AUTOLOADER, &value);
    *on = (status == 0 && value != 0) ? 1 : 0;
    return status;
}

// ---- Presence predicates ---------------------------------------------------------------

u8 PRD_DebrisUdrclFitted(void) { return F_OptionOn(PRD_OPT_DEBRIS_UDRCL); }

u8 PRD_AutoloaderFitted(void) { return PRD_Cached.autoloader; }

// Needs both the option and the hardware: the detect input reads 0 when the board is there. If the
// point cannot be found, the board counts as absent.
u8 PRD_McuBoardFitted(void) {
    if (PRD_Cached.mcu == 0) return 0;
    IOS_PointHandle handle{};
    if (IOS_PointFind("MBP_SensorDetected", &handle, 0) != 0) return 0;
    return IOS_PointRead(&handle) == 0 ? 1 : 0;
}

u8 PRD_LoaderBoardsFitted(void) {
    return (PRD_Cached.mcu != 0 || PRD_Cached.scu != 0 || PRD_Cached.zstage != 0) ? 1 : 0;
}

u8 PRD_DmPickerFitted(void) { return (PRD_Cached.mcu != 0 && PRD_Cached.dm_picker != 0) ? 1 : 0; }

u8 PRD_PunchFitted(void) { return PRD_Cached.punch; }

// ---- Model and product texts ----------------------------------------------------------------

namespace {

// Builds both texts from the running options and answers the model number. Without the autoloader
// it is 39; with it, left eject gives 40 or 42 and right eject 41 or 43, the higher one with MCU.
// The longest name, "Vantor QXL Continuous Load Right Eject", takes 38 of the 64 characters.
u16 F_ModelBuild(void) {
    // The copies start both texts afresh on every call; without them the suffixes below would pile
    // up.
    std::strcpy(F_ModelCode, "VQXL");
    std::strcpy(F_ModelName, "Vantor QXL");
    if (F_OptionOn(PRD_OPT_AUTOLOADER) == 0) {
        std::strcat(F_ModelCode, "_SA");
        std::strcat(F_ModelName, " Semi Auto");
        return 39;
    }
    const bool mcu = F_OptionOn(PRD_OPT_MCU) != 0;
    std::strcat(F_ModelCode, mcu ? "_MCU" : "_CL");
    std::strcat(F_ModelName, mcu ? " MCU" : " Continuous Load");
    if (F_OptionOn(PRD_OPT_RIGHT_TO_LEFT) != 0) {
        std::strcat(F_ModelCode, "_LE");
        std::strcat(F_ModelName, " Left Eject");
        return mcu ? 42 : 40;
    }
    std::strcat(F_ModelCode, "_RE");
    std::strcat(F_ModelName, " Right Eject");
    return mcu ? 43 : 41;
}

}  // namespace

u16 PRD_ModelCodeGet(u8* valid, u16* number) {
    *valid = 1;
    *number = F_ModelBuild();
    return 0;
}

// The pointers lead to shared buffers that the next call of this function or of PRD_ModelCodeGet
// rewrites, so a caller that keeps a text must copy it.
u16 PRD_ModelNameGet(char** name, char** code) {
    F_ModelBuild();
    *name = F_ModelName;
    *code = F_ModelCode;
    return 0;
}

u16 PRD_ProductNameGet(char* out) {
    std::memcpy(out, "Vantor QXL", PRD_PRODUCT_NAME_SIZE);
    return 0;
}

void PRD_PromptSet(void) {
    if (PRD_Cached.autoloader != 0 && PRD_Cached.mcu != 0)
        MON_PromptSet("Vantor QXL AL>> ");
    else if (PRD_Cached.autoloader != 0)
        MON_PromptSet("Vantor QXL CL>> ");
    else
        MON_PromptSet("Vantor QXL>> ");
}

// ---- Simulation -------------------------------------------------------------------------------

void PRDCTP_SimulationMaskSet(PRD_SimulationMask mask) { F_SimulationMask = mask; }

PRD_SimulationMask PRD_SimulationMaskGet(void) { return F_SimulationMask; }

u8 PRD_DistributionSimulatedGet(void) { return F_DistributionSimulated; }

// Bits 0 to 3 switch carriage, drum, head and distribution, bit 4 the whole media handler, and
// bits 5 to 11 its processors 0 to 6. The first failure returns at once: switches already set stay
// set, and the abort groups are not judged again. The mask itself is not stored here;
// PRDCTP_SimulationMaskSet does that.
u16 PRD_SimulationApply(PRD_SimulationMask mask) {
    auto bit = [mask](u32 b) -> u8 { return (mask & (1u << b)) != 0 ? 1 : 0; };
    u16 status = CRG_SimulationSet(nullptr, bit(0));
    if (status != 0) return status;
    status = DRS_SimulationSet(nullptr, bit(1));
    if (status != 0) return status;
    status = HIM_HeadSimulationSet(bit(2));
    if (status != 0) return status;
    // This flag is what makes the Safety and System groups raise no abort while the distribution
    // board is simulated.
    F_DistributionSimulated = bit(3);
    status = F_BoardScanSet(F_DISTRIBUTION_BOARD, bit(3) != 0);
    if (status != 0) return status;
    u16 device = F_MEDIA_HANDLER_DEVICE;
    status = MDH_SimulationSet(&device, bit(4));
    if (status != 0) return status;
    // The satellite board stops being scanned for the whole media handler or for processor 4
    // alone, as 5 + 4 = 9. Mask 0x200 therefore simulates that processor and disables this board's
    // groups.
    status = F_BoardScanSet(F_SATELLITE_BOARD, bit(4) != 0 || bit(9) != 0);
    if (status != 0) return status;
    for (u16 processor = 0; processor < 7; ++processor) {
        device = processor;
        status = MDH_SimulationSet(&device, bit(5u + processor));
        if (status != 0) return status;
    }
    // Must come last, because the group callbacks ask every switch set above. Faults of newly
    // simulated groups are dropped here, and those of groups made real again are raised.
    PRDCTP_AbortGroupsJudge();
    return 0;
}

// Safe to call repeatedly with the same value: a prompt is created only when none is posted and
// removed only when one is.
void PRD_SimulationPromptUpdate(u8 simulated) {
    if (simulated != 0 && F_SimulationPrompt == 255) {
        u8 slot = 255;
        if (WMD_PromptCreate(&slot) != 0) {
            VBS_Printf(VBS_ALWAYS | PRD_SUBSYSTEM_ID, "Warning -- no operator prompt handles remaining");
            return;
        }
        const char* text = nullptr;
        ERR_DescriptionGet(PRD_ERR_SIMULATION_MODE, &text);
        // Stored only after a slot was obtained. When none is free the variable stays 255, so the
        // next call with simulation on tries again.
        F_SimulationPrompt = slot;
        WMD_PromptSetup(slot, 0, F_SIMULATION_PROMPT_TYPE, PRD_ERR_SIMULATION_MODE, text, nullptr);
        WMD_PromptPost(slot);
    } else if (simulated == 0 && F_SimulationPrompt != 255) {
        WMD_PromptRemove(&F_SimulationPrompt);
        F_SimulationPrompt = 255;
    }
}

u16 PRD_DebrisOptionSet(void* tag, PRD_DebrisCallback callback, u32 options) { return DEB_OptionSet(tag, callback, options); }
u16 PRD_DebrisOptionStop(void* tag, PRD_DebrisCallback callback, u32 options, u32 mainscan_pixels, u16 mainscan_dpi,
                         u32 subscan_pixels, u16 subscan_dpi, u16 percent_complete, u32 emissions) {
    return DEB_OptionStop(tag, callback, options, mainscan_pixels, mainscan_dpi, subscan_pixels, subscan_dpi, percent_complete,
                          emissions);
}
u16 PRD_DebrisStateGet(u8* running) { return DEB_StateGet(running); }

u16 PRD_DrumTargetVelocityGet(s32* velocity_mrpm) { return DRS_TargetVelocityGet(velocity_mrpm); }

u16 PRD_CarriagePositionGet(s32* position_um, const char** reference) {
    const u16 status = CRG_CarriagePositionGet(position_um);
    // The text is set only along with a valid position; on failure the caller's pointer keeps its
    // old value.
    if (status == 0 && reference != nullptr) *reference = "from HOME tab";
    return status;
}
