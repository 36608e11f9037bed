// Verbose output start-up: registration, the name table and the stored levels.
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBSPRIV.h"
#include "Prd/PRD.h"

namespace {

// Brings up verbose output at start-up: it registers the module and its error texts, copies the
// short names of the subsystems registered so far into the name table, then loads the stored
// levels and registers the monitor commands.
const PRD_SubsystemInfo F_SubsystemInfo = {
    "VBS", VBS_SUBSYSTEM_ID, "12-Jul-2005 Verbose Message Filtering (Diagnostic Output)", 1, 27, 0,
};

const ERR_ErrorListEntry F_Errors[] = {
    {VBS_SUBSYSTEM_NOT_REGISTERED, "specified subsystem number is not registered", ERR_CLASS_RECOVERABLE},
    {VBS_DEVICE_NOT_APPLICABLE, "specified output device is not applicable for this product", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

}  // namespace

void VBS_Initialize(void) {
    const u16 status = PRD_SubsystemInfoRegister(&F_SubsystemInfo);
    if (status != 0) ERR_BootErrorAdd(status);
    ERR_ErrorListAdd(VBS_SUBSYSTEM_ID, "VBS", F_Errors);

    // Every subsystem registered so far, in registration order.
    u16 count = 0;
    PRD_SubsystemCountGet(&count);
    // Registry positions start at 1, so the loop runs up to and including count; this order
    // becomes the order of the listings.
    for (u16 index = 1; index <= count; ++index) {
        PRD_SubsystemInfo info{};
        if (PRD_SubsystemInfoGetByIndex(index, &info) == 0) VBS_SubsystemNameSet(info.id, info.short_name);
    }

    VBS_LevelsLoad();
    VBS_CmdRegister();
}
