// Start-up of the processor layer, its console output and its small shared
// routines.
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

// Holds the processor layer's start-up steps, which record the tick length and register the
// subsystem with its errors, beside small routines other modules call.
u32 F_TickLength = 0;

const PRD_SubsystemInfo F_Info = {"405", PPC_SUBSYSTEM_ID, "17-Aug-2005 IBM405PPC Processor Subsystem", 1, 31, 0};

// ERR_ErrorListAdd is given no count, so the row with the null text has to stay last.
const ERR_ErrorListEntry F_Errors[] = {
    {PPC_ERR_GENERAL, "PPC 405 General Failure", ERR_CLASS_INFORMATIONAL},
    {PPC_ERR_WATCHDOG_RESET, "reset induced by software watchdog", ERR_CLASS_INFORMATIONAL},
    {0, nullptr, 0},
};

}  // namespace

void PPC_EarlyInitialize(void) { F_TickLength = PPC_TICK_MICROSECONDS; }

u32 PPC_TickLengthGet(void) { return F_TickLength; }

void PPC_Initialize(void) {
    const u16 status = PRD_SubsystemInfoRegister(&F_Info);
    // A failed registration is only noted as a boot error; the error list is still added.
    if (status != 0) ERR_BootErrorAdd(status);
    ERR_ErrorListAdd(PPC_SUBSYSTEM_ID, "405", F_Errors);
}

void PPC_ConsolePuts(const char* text) {
    if (text != nullptr) KRN_ConsolePuts(text);
}

void PPC_WatchdogService(void) { TARNX_EmptyHook(); }

u8 PPC_ConstantOne(void) { return 1; }
