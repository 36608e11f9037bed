// Start-up of the head port driver: subsystem record, errors, commands and
#include <cstring>
// kernel objects.
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Head/DTL/DTLPRIV.h"
#include "Prd/PRD.h"

DTL_State DTL_S;
NU_HISR DTL_Hisr;
NU_TIMER DTL_Timer;
NU_QUEUE DTL_RxQueue[DTL_CHANNELS];
NU_QUEUE DTL_TxQueue[DTL_CHANNELS];
NU_SEMAPHORE DTL_Semaphore;

namespace {

constexpr u32 F_HISR_STACK = 2000;
constexpr UNSIGNED F_RX_ENTRIES = 100;
constexpr UNSIGNED F_TX_ENTRIES = 10;

// The entry with a null text ends the list, since no count is passed to ERR_ErrorListAdd; add new
// errors above it.
const ERR_ErrorListEntry F_Errors[] = {
    {DTL_ERR_NOT_HEAD_MESSAGE, "Non-head type message sent to DTL Driver", ERR_CLASS_FATAL},
    {DTL_ERR_MESSAGE_TYPE, "DTL Driver unable to determine message type", ERR_CLASS_FATAL},
    {DTL_ERR_CHANNEL, "DTL Driver: invalid logical channel number", ERR_CLASS_FATAL},
    {DTL_ERR_SYNC_LOST, "DTL head communication sync lost", ERR_CLASS_FATAL},
    {DTL_ERR_NOT_OPEN, "DTL communication port not open", ERR_CLASS_FATAL},
    {DTL_ERR_TOO_BIG, "DTL Server received a packet bigger than allowed", ERR_CLASS_FATAL},
    {DTL_ERR_ILLEGAL, "DTL Server received a packet containing an illegal command", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"DTL", DTL_SUBSYSTEM_ID, "02-Jan-2006 Head Communication Port Driver",
                                  DTL_VERSION_MAJOR, DTL_VERSION_MINOR, 0};

// Asks without suspending, so an exhausted pool fails at once instead of blocking start-up.
// DTL_Fatal does not return, so callers get a non-null block and need no check.
void* F_SystemMemory(UNSIGNED size) {
    void* p = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &p, size, NU_NO_SUSPEND) != NU_SUCCESS || p == nullptr)
        DTL_Fatal(NU_NO_MEMORY, "DTL memory allocation", __LINE__);
    return p;
}

void F_Check(STATUS status, u32 line) {
    if (status != NU_SUCCESS) DTL_Fatal(status, "DTL kernel object creation", line);
}

}  // namespace

void DTL_Fatal(s32 code, const char* text, u32 line) { ERR_FatalError(code, 0, text, "DTLINIT", line); }

void DTL_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    // A failed registration is only recorded as a boot error and start-up goes on, while a failed
    // error list is fatal.
    if (registered != 0) ERR_BootErrorAdd(registered);
    if (ERR_ErrorListAdd(DTL_SUBSYSTEM_ID, "DTL", F_Errors) != 0) DTL_Fatal(ERR_GROUP_INVALID, "DTL errors", __LINE__);
    DTLMOP_Register();

    // Cleared before the HISR and timer exist, because a later clear could wipe state they had
    // already changed.
    DTL_S = DTL_State{};
    void* stack = F_SystemMemory(F_HISR_STACK);
    // Must come before NU_Create_HISR, which may build its first frame on this stack. Bytes still
    // 0xAA later show stack that was not reached.
    std::memset(stack, 0xAA, F_HISR_STACK);
    F_Check(NU_Create_HISR(&DTL_Hisr, "DTLHISR", DTL_HisrEntry, 2, stack, F_HISR_STACK), __LINE__);
    // Initial and repeat times are both 1, so DTL_TimerTick runs once per kernel tick.
    F_Check(NU_Create_Timer(&DTL_Timer, "DTL_TX", DTL_TimerTick, 0, 1, 1, NU_ENABLE_TIMER), __LINE__);
    for (u32 ch = 0; ch < DTL_CHANNELS; ++ch) {
        // Queue size counts UNSIGNED elements, not bytes: 100 one-element messages, or 400 bytes
        // where UNSIGNED has 4.
        F_Check(NU_Create_Queue(&DTL_RxQueue[ch], "DTLRXQ", F_SystemMemory(F_RX_ENTRIES * sizeof(UNSIGNED)),
                                F_RX_ENTRIES, NU_FIXED_SIZE, 1, NU_FIFO),
                __LINE__);
        F_Check(NU_Create_Queue(&DTL_TxQueue[ch], "DTLTXQ", F_SystemMemory(F_TX_ENTRIES * sizeof(UNSIGNED)),
                                F_TX_ENTRIES, NU_FIXED_SIZE, 1, NU_FIFO),
                __LINE__);
    }
    F_Check(NU_Create_Semaphore(&DTL_Semaphore, "DTLSEM", 1, NU_FIFO), __LINE__);
}
