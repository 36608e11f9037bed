// Start-up of the product's engine components: registration, error texts,
// the status-light settings, the status-light commands and objects, and the
// exposure head's power supervision.
#include "Ctp/CTP.h"
#include "Ctp/CTPPRIV.h"

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Prd/PRD.h"

namespace {

const PRD_SubsystemInfo F_Info = {"CTP", CTP_SUBSYSTEM_ID, "03-Apr-2006 CTP Engine Components", 1, 38, 0};

constexpr ERR_ErrorClass R = ERR_CLASS_RECOVERABLE;
const ERR_ErrorListEntry F_Errors[] = {
    {43900, "CTP Engine Component is not present - internal firmware error", ERR_CLASS_FATAL},
    {43901, "CTP Processor Connected to Device", R},
    {43902, "CTP Processor Not Enabled", R},
    {43903, "Load or unload method not supported", R},
    {43904, "Lost communication with the slave board", R},
    {43905, "Read/write for RAROV property timed out", R},
    {CTP_ERR_LIGHTS_ERROR_STANDS, "An error is shown on the status lights; it must clear first", R},
    {0, nullptr, 0},
};

}  // namespace

void CTP_EngineInitialize(void) {
    const u16 status = PRD_SubsystemInfoRegister(&F_Info);
    if (status != 0) ERR_BootErrorAdd(status);
    ERR_ErrorListAdd(CTP_SUBSYSTEM_ID, "CTP", F_Errors);
    CTP_Initialize();
}

void CTP_Initialize(void) {
    CTPLIGHTS_Initialize();
    CTPHEAD_Initialize();
}
