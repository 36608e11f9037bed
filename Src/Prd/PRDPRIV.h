// Private interface shared by the files of the product support layer.
#pragma once
#include "Core/MOP/MOP.h"
#include "Prd/PRD.h"

// ---- Error lists (PRDERR) -----------------------------------------------------
struct ERR_ErrorListEntry;
extern const ERR_ErrorListEntry PRD_ErrorList[];
extern const ERR_ErrorListEntry PRD_ErrorList1[];

// ---- Registry (PRDAPI) ----------------------------------------------------------
// Clears both machine strings.
void PRDAPI_MachineStringsClear(void);
// The machine string buffers themselves (PRD_MACHINE_STRING_SIZE bytes).
char* PRDAPI_SerialBuffer(void);
char* PRDAPI_CustomerBuffer(void);

// ---- Product state (PRDCTPAPI) ------------------------------------------------------
// Options as read once at start-up, in the order the initialisation caches them.
struct PRD_OptionCache {
    u8 large_drum;
    u8 edge_detect;
    u8 autoloader;
    u8 mcu;
    u8 scu;
    u8 front_scu;
    u8 chiller;
    u8 zstage;
    u8 new_safety_loop;
    u8 dm_picker;
    u8 punch;
};
extern PRD_OptionCache PRD_Cached;

// Running option words, read from 1103 and 1115 by the initialisation.
void PRDCTP_RunningWordsSet(u32 word1, u32 word2);
// Fills PRD_Cached from PRD_OptionGet; answers the first failing read (the
// bytes read before it stay set).
u16 PRDCTP_OptionCacheLoad(void);
// The running simulation mask (stored | PRD_SIM_ALL).
void PRDCTP_SimulationMaskSet(PRD_SimulationMask mask);
// Copies of 1104 (flyoff latch) and 1113 (drum speed safety).
extern u8 PRD_FlyoffLatched;
extern u16 PRD_DrumSpeedSafety;
// Option rows of the monitor commands.
struct PRD_OptionRow {
    PRD_OptionId id;
    const char* words;       // command words, e.g. "debris udrcb"
    const char* show_name;   // name printed by the show line
    const char* set_name;    // name printed by enable and disable
    PRD_OptionId conflicts[2];  // options that refuse an enable (0 = none)
    u8 needs_autoloader;     // refused without option 274
    const char* needs_text;  // the refusal text when option 274 is off
    u8 immediate;            // applies to the running word at once
};

// ---- Parameter table (PRDCTPINIT) ------------------------------------------------------
u16 PRDCTP_ParamTableRegister(void);

// ---- Start task (PRDSTRT) ----------------------------------------------------------------
void PRDSTRT_TaskCreate(void);
// Start-table routines, in table order.
void PRD_StartSatelliteProbe(void);
void PRD_StartOutputsOn(void);
void PRD_StartSafetyApply(void);
void PRD_StartFinish(void);
// 1 once the last start routine has run.
u8 PRD_ProductStartedGet(void);
// 1 while task "PRDSTRT " exists.
u8 PRDSTRT_TaskExists(void);

// ---- Version manager (PRDVER) ---------------------------------------------------------------
void PRDVER_Initialize(void);
u16 PRDVER_EntryAdd(u32 version_class, u16 id, u32 key, const char* text);
u16 PRDVER_EntryGet(u32 version_class, u16 id, u32 key, char** text);
u16 PRDVER_TargetsRequire(u32 bits);
u16 PRDVER_TargetSet(u32 bits);
u16 PRDVER_MainVersionsRegister(void);
void PRDVER_ListPrint(void);
void PRDVER_OutputSet(u8 on);
u8 PRDVER_OutputGet(void);
// Initial targets the task waits for (0x003 plus the required ones).
u32 PRDVER_InitialTargetsGet(void);
// Class of the main component entries: TARN with a TARN board record, else ZUL.
u32 PRDVER_MainClassGet(void);
const char* PRDVER_ClassName(u32 version_class);
const char* PRDVER_KeyName(u32 key);
// The entry at a 0-based position of the list, its text copied (size bytes
// with the terminating zero); false past the end. Walkers go by position so
// that no pointer into the list is kept across a print.
bool PRDVER_EntryAt(u32 index, u32* version_class, u16* id, u32* key, char* text, u32 size);

// ---- Monitor command blocks -----------------------------------------------------------------
// Generic PRD block (PRDMOP) and product block (PRDCTPMOP).
void PRDMOP_Register(void);
void PRDCTPMOP_Register(void);
// Registry indexes 1..count in the order of `list version version` with
// `d` (sort 'd'), `s` (sort 's') or no word (sort 0); count entries written.
u16 PRDMOP_SubsystemOrder(char sort, u16* indexes, u16 capacity);
// Sort key of a banner for the date order: year, month number, day.
void PRDMOP_DateKey(const char* banner, char* key, u32 size);
