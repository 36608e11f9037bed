// Start-up of the image data path: subsystem record, errors, commands,
// parameter table 59, the tasks, queue, timers, events, HISRs and the
// pattern table.
#include "Board/TDPC/TDPCPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Defines the kernel objects and constant tables of the data path and brings them to life in
// TDPC_Initialize. Registration comes first, then the operating mode is read from parameter 5901,
// then the queue, tasks, timers, events and HISRs are created, and the interrupt handlers are
// connected after the HISRs they activate. A failure along the way that is checked ends in a fatal
// error, so there is no partial start to undo. The pattern table is served by index once its
// entries have been counted.
NU_EVENT_GROUP TDPC_Events;
NU_TIMER TDPC_TickTimer;
NU_TIMER TDPC_PlotTimer;
NU_QUEUE TDPC_Queue;
NU_TASK TDPC_EventTask;
NU_TASK TDPC_UnpackTask;
u32 TDPC_PatternCount = 0;

// Declared here because TDPCPRIV.h does not; the signature must stay the one NU_Create_Timer
// expects.
void TDPCCORE_PlotTimerRoutine(UNSIGNED id);

namespace {

// ---- Test patterns ---------------------------------------------------------------
const u8 F_P5[] = {0x00, 0x00, 0x00, 0x00};
const u8 F_P12[] = {0xFF, 0xFF, 0xFF, 0xFF};
// Six lines of 12 bytes. The array must hold bytes_per_line times lines, here 72, as its entry in
// TDPC_Patterns states.
const u8 F_P18[] = {
    0xE3, 0x38, 0x8E, 0xE3, 0x8E, 0xE3, 0x38, 0x8E, 0x38, 0x8E, 0xE3, 0x38,
    0xC7, 0x71, 0x1C, 0xC7, 0x1C, 0xC7, 0x71, 0x1C, 0x71, 0x1C, 0xC7, 0x71,
    0x8E, 0xE3, 0x38, 0x8E, 0x38, 0x8E, 0xE3, 0x38, 0xE3, 0x38, 0x8E, 0xE3,
    0x1C, 0xC7, 0x71, 0x1C, 0x71, 0x1C, 0xC7, 0x71, 0xC7, 0x71, 0x1C, 0xC7,
    0x38, 0x8E, 0xE3, 0x38, 0xE3, 0x38, 0x8E, 0xE3, 0x8E, 0xE3, 0x38, 0x8E,
    0x71, 0x1C, 0xC7, 0x71, 0xC7, 0x71, 0x1C, 0xC7, 0x1C, 0xC7, 0x71, 0x1C,
};
const u8 F_P22[] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};

// 1, 2, 4, 8 and 16 pixel checkerboards side by side, 28 bytes by 32 lines.
struct F_Checker {
    // One line is 4 + 4 + 4 + 8 + 8 bytes for the five boards. 32 lines are one full period of the
    // largest board, 16 lines of each phase, so the block repeats without a seam.
    u8 b[28 * 32];
    constexpr F_Checker() : b{} {
        for (int r = 0; r < 32; ++r) {
            u8* row = b + r * 28;
            for (int i = 0; i < 4; ++i) row[i] = (r % 2 == 0) ? 0xAA : 0x55;
            // Dividing the line by 2 holds each phase for two lines: 0 and 1 give 0xCC, 2 and 3
            // give 0x33.
            for (int i = 4; i < 8; ++i) row[i] = ((r / 2) % 2 == 0) ? 0xCC : 0x33;
            for (int i = 8; i < 12; ++i) row[i] = ((r / 4) % 2 == 0) ? 0xF0 : 0x0F;
            const bool e8 = (r / 8) % 2 == 0;
            for (int i = 0; i < 8; ++i) row[12 + i] = ((i % 2 == 0) == e8) ? 0x00 : 0xFF;
            const bool e16 = (r / 16) % 2 == 0;
            for (int i = 0; i < 8; ++i) row[20 + i] = (((i / 2) % 2 == 0) == e16) ? 0x00 : 0xFF;
        }
    }
};
// Built at compile time, so the table costs no start-up work.
constexpr F_Checker F_P27{};
const u8 F_P33[] = {
    0xE3, 0x38, 0x8E, 0xE3, 0x8E, 0xE3, 0x38, 0x8E, 0x38, 0x8E, 0xE3, 0x38,
    0xE3, 0x38, 0x8E, 0xE3, 0x8E, 0xE3, 0x38, 0x8E, 0x38, 0x8E, 0xE3, 0x38,
    0xE3, 0x38, 0x8E, 0xE3, 0x8E, 0xE3, 0x38, 0x8E, 0x38, 0x8E, 0xE3, 0x38,
    0x1C, 0xC7, 0x71, 0x1C, 0x71, 0x1C, 0xC7, 0x71, 0xC7, 0x71, 0x1C, 0xC7,
    0x1C, 0xC7, 0x71, 0x1C, 0x71, 0x1C, 0xC7, 0x71, 0xC7, 0x71, 0x1C, 0xC7,
    0x1C, 0xC7, 0x71, 0x1C, 0x71, 0x1C, 0xC7, 0x71, 0xC7, 0x71, 0x1C, 0xC7,
};
const u8 F_P50[] = {
    0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
    0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
};
// One line of 28 bytes is the 224 pixel stroke; bytes without an initialiser are zero.
const u8 F_P140[28] = {0xFF, 0xFF, 0xFF, 0xFF};
const u8 F_P141[28] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
// The same for the 192 pixel stroke, 24 bytes.
const u8 F_P142[24] = {0xFF, 0xFF, 0xFF, 0xFF};
const u8 F_P143[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// The columns are name, data, bytes per line, lines and id. The position in the table is not the
// id: index 4 is pattern 27. The null name ends the list and must stay last, as the count stops
// there.
const TDPC_Pattern TDPC_Patterns[] = {
    {"Blank pattern - all zeros", F_P5, 4, 1, 5},
    {"Solid pattern - all ones", F_P12, 4, 1, 12},
    {"3 pixel diagonal bars", F_P18, 12, 6, 18},
    {"2 pixel checkerboard", F_P22, 4, 4, 22},
    {"1,2,4,8,16 Pixel Checkerboards", F_P27.b, 28, 32, 27},
    {"3 pixel checkerboard", F_P33, 12, 6, 33},
    {"50 percent screen, 45 degrees", F_P50, 4, 16, 50},
    {"Vertical stripe using first 32 pixels for 224 pixel stroke", F_P140, 28, 1, 140},
    {"Vertical stripe using last 32 pixels for 224 pixel stroke", F_P141, 28, 1, 141},
    {"Vertical stripe using first 32 pixels for 192 pixel stroke", F_P142, 24, 1, 142},
    {"Vertical stripe using last 32 pixels for 192 pixel stroke", F_P143, 24, 1, 143},
    {nullptr, nullptr, 0, 0, 0},
};

namespace {

constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
// The zero code ends the list. Only the module version error is recoverable; the others are fatal.
const ERR_ErrorListEntry F_Errors[] = {
    {46601, "socket() call failed: %s", F7},
    {46602, "bind() call failed: %s", F7},
    {46603, "recvfrom() call failed: %s", F7},
    {46604, "sendto() call failed: %s", F7},
    {46605, "tfGetArpEntryByIpAddr() call failed: %s", F7},
    {46606, "Hotlink FIFO is full, too much data to write!", F7},
    {46607, "The stroke width is not a multiple of 8 or is too large", F7},
    {46608, "The swath is too large to fit in the hotlink FIFO", F7},
    {46609, "The test pattern specified is not defined", F7},
    {46610, "Test pattern generation is already in progress", F7},
    {46611, "Invalid packet received from VEVO", F7},
    {46612, "Invalid protocol version in packet received from VEVO", F7},
    {46613, "Client IP address changed during job", F7},
    {46614, "Invalid sequence number in VEVO open request", F7},
    {46615, "Xilinx CV2DP module version %lu.%02lu is invalid, must be at least %lu.%02lu", ERR_CLASS_RECOVERABLE},
    {46616, "A data overflow occured in the input FIFO, image is corrupt", F7},
    {46617, "A data underrun occured in the input FIFO, image is corrupt", F7},
    {46618, "A data overflow occured in the output FIFO, image is corrupt", F7},
    {46619, "A data underrun occured in the output FIFO, image is corrupt", F7},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"TDP", TDPC_SUBSYSTEM_ID, "13-Mar-2006 TARN Data Path Control", TDPC_VERSION_MAJOR,
                                  TDPC_VERSION_MINOR, 0};

// The parameter record takes these by address in the order default, maximum, minimum, so swapping
// two of them would still compile.
const u16 F_ModeDef = 0, F_ModeMin = 0, F_ModeMax = 2;
const PRM_ParamDef F_Params[] = {
    {5901, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &F_ModeDef, &F_ModeMax, &F_ModeMin, "Datalink", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 0, nullptr},
    {0},
};

NU_TASK F_Task;
NU_SEMAPHORE F_Semaphore;
NU_HISR F_HisrDp;
NU_HISR F_HisrIdr;
u32 F_Argument = 0;

// Never returns, so callers need no error path behind it.
[[noreturn]] void F_Fatal(u16 code, u32 line) { ERR_FatalError(code, 1, "Data path initialization failed", "TDPCINIT", line); }
void F_Kernel(STATUS s) {
    if (s != NU_SUCCESS) NUC_StatusFatal(s);
}
// Either returns a usable block or stops the system. The pointer is kept only by the kernel object
// it is passed to, so the size given there must match.
void* F_Stack(u32 size) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, size, NU_NO_SUSPEND, 0) != 0 || stack == nullptr) F_Fatal(46601, __LINE__);
    return stack;
}

// Only posts an event, so the work for a tick is done outside the timer routine.
void F_TickRoutine(UNSIGNED) { NU_Set_Events(&TDPC_Events, TDPC_EV_TICK, NU_OR); }
// The interrupt handler does no more than wake its HISR, since Nucleus allows very few services at
// LISR level.
void F_LisrDp(INT) { NU_Activate_HISR(&F_HisrDp); }
void F_LisrIdr(INT) { NU_Activate_HISR(&F_HisrIdr); }

}  // namespace

void TDPC_Initialize(u16 argument) {
    F_Argument = argument;
    if (const u16 s = PRD_SubsystemInfoRegister(&F_Info); s != 0) F_Fatal(s, __LINE__);
    ERR_ErrorListAdd(TDPC_SUBSYSTEM_ID, "TDP", F_Errors);
    TDPCMOP_Register();
    // The table has to be registered before parameter 5901 can be read from it below.
    if (const u16 s = PRM_RegisterTable(59, "tdpc", F_Params); s != 0) F_Fatal(s, __LINE__);
    u16 mode = 0;
    if (const u16 s = PRM_KeyRead(5901, 0, 0, &mode); s != 0) F_Fatal(s, __LINE__);
    TDPC_Mode = mode;

    void* qbuf = nullptr;
    // Room for 10 messages of one UNSIGNED each, matching the queue length and message size in the
    // next call. `tdpc tpg` keeps its reserve against this length.
    if (UTL_BufferFalloc(&qbuf, 10 * sizeof(UNSIGNED), NU_NO_SUSPEND, 0) != 0) F_Fatal(46601, __LINE__);
    F_Kernel(NU_Create_Queue(&TDPC_Queue, "TDPCMNQ ", qbuf, 10, NU_FIXED_SIZE, 1, NU_FIFO));
    // The only task here that starts by itself; the queue is created before it.
    F_Kernel(NU_Create_Task(&F_Task, "TDPCTASK", TDPCCORE_Task, 0, nullptr, F_Stack(2048), 2048, 100, 0, NU_PREEMPT,
                            NU_START));
    // Created disabled: once enabled it expires after 1 tick, then every 20.
    F_Kernel(NU_Create_Timer(&TDPC_PlotTimer, "TDPCPTMR", TDPCCORE_PlotTimerRoutine, 1, 1, 20, NU_DISABLE_TIMER));

    // This task and the unpacker task are created stopped and have to be resumed explicitly.
    F_Kernel(NU_Create_Task(&TDPC_EventTask, "TDPCHTSK", TDPCCORE_EventTask, 0, nullptr, F_Stack(2048), 2048, 100, 0,
                            NU_PREEMPT, NU_NO_START));
    F_Kernel(NU_Create_Task(&TDPC_UnpackTask, "TDPCUNPK", TDPCCORE_UnpackTask, 0, nullptr, F_Stack(16384), 16384, 100, 0,
                            NU_PREEMPT, NU_NO_START));
    // First expiry after 1 tick, then every 2. It stays off until a network client opens a job,
    // and each receiver reset turns it off again.
    F_Kernel(NU_Create_Timer(&TDPC_TickTimer, "TDPCTTMR", F_TickRoutine, 1, 1, 2, NU_DISABLE_TIMER));
    F_Kernel(NU_Create_Event_Group(&TDPC_Events, "TDPCTEVT"));
    F_Kernel(NU_Create_Semaphore(&F_Semaphore, "TDPCHSEM", 1, NU_FIFO));
    F_Kernel(NU_Create_HISR(&F_HisrDp, "TDPCDPH ", TDPCCORE_HisrDataPath, 0, F_Stack(512), 512));
    F_Kernel(NU_Create_HISR(&F_HisrIdr, "TDPCIDRH", TDPCCORE_HisrImageReady, 0, F_Stack(512), 512));
    NU_LISR old = nullptr;
    // Connected after both HISRs exist, as an interrupt could otherwise activate one not yet
    // created. The previous handlers returned in old are not used.
    F_Kernel(NU_Register_LISR(45, F_LisrDp, &old));
    F_Kernel(NU_Register_LISR(46, F_LisrIdr, &old));
    // Counts up to the null name, which gives 11; until then the count is 0 and lookups by index
    // are refused.
    TDPC_PatternCount = 0;
    while (TDPC_Patterns[TDPC_PatternCount].name != nullptr) ++TDPC_PatternCount;
}

// Takes a table index from 0 to 10, not a pattern id, and answers only in hotlink mode. On refusal
// id and name are left unwritten; otherwise both pointers must be valid.
u16 TDPC_TestPatternNameGet(u16 index, u16* id, const char** name) {
    if (index >= TDPC_PatternCount || TDPC_Mode != TDPC_MODE_HOTLINK) return TDPC_ERR_NO_PATTERN;
    *id = TDPC_Patterns[index].id;
    *name = TDPC_Patterns[index].name;
    return 0;
}
