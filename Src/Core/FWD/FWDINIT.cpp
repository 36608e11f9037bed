// Start-up of the firmware directory: lock, error table, subsystem record,
// commands, then the flash images and their check.
#include "Core/ERR/ERR.h"
#include "Core/FWD/FWD.h"
#include "Core/FWD/FWDPRIV.h"
#include "Prd/PRD.h"

namespace {

// Starts the directory in an order that matters: the semaphore is created before the commands that
// can use it are registered, and the flash image is loaded last. Until that load, the gated calls
// find the directory not validated.
const ERR_ErrorListEntry F_Errors[] = {
    {46201, "Empty firmware directory sector", ERR_CLASS_WARNING},
    {46202, "FWD Entry Not Found", ERR_CLASS_WARNING},
    {46206, "Invalid function parameter", ERR_CLASS_WARNING},
    {46203, "FWD handle is invalid", ERR_CLASS_WARNING},
    {46204, "FWD entry table integrity error", ERR_CLASS_WARNING},
    {46205, "Component ID is invalid", ERR_CLASS_WARNING},
    {46207, "Firmware directory entry table is full", ERR_CLASS_WARNING},
    {46208, "Invalid firmware directory entry or component check sum", ERR_CLASS_WARNING},
    {46209, "Directory table synchronization failure", ERR_CLASS_WARNING},
    {46210, "Directory table contains duplicated entries", ERR_CLASS_WARNING},
    {46211, "Directory table need to be validated", ERR_CLASS_WARNING},
    {46212, "End of directory table reached", ERR_CLASS_WARNING},
    {46213, "Firmware directory system is locked", ERR_CLASS_WARNING},
    {46214, "Failed to lock firmware directory system", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

// Version 1.40 also stands in FWD_VersionGet and in the version command, so the three must change
// together.
const PRD_SubsystemInfo F_Info = {"FWD", FWD_SUBSYSTEM_ID, "21-Jan-2005 Firmware Directory Subsystem", 1, 40, 0};

}  // namespace

void FWD_Initialize(void) {
    STATUS status = FWDCORE_LockCreate();
    // Without the semaphore the public calls could not be serialised, so start-up ends here.
    if (status != NU_SUCCESS)
        ERR_FatalError(status, ERR_RESTART_FIRMWARE, "FWD Error: Failed to Create Queue Semaphore", "FWDINIT",
                       __LINE__);
    ERR_ErrorListAdd(FWD_SUBSYSTEM_ID, "FWD", F_Errors);
    u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    // A failed registration is only noted as a boot error; the directory still comes up.
    if (registered != 0) ERR_BootErrorAdd(registered);
    FWDMOP_Register();
    FWDCORE_Load();
}
