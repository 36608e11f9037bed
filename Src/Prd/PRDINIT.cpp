// Start-up of the product support layer: "PRD " registers the layer's own
// record and error texts, "PRDs " runs the product initialisation and starts
// the version manager once every subsystem before it has registered.
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

const PRD_SubsystemInfo F_Info = {"PRD", PRD_SUBSYSTEM_ID, "03-Apr-2006 Product Support Subsystem", 6, 10, 0};

// Loads a machine string from its parameter; an unreadable one stays empty.
void F_MachineStringLoad(u16 key, char* buffer) {
    char text[32] = {};
    if (PRM_KeyReadAll(key, text, sizeof text) != 0) return;
    for (u32 i = 0; i < sizeof text && i < PRD_MACHINE_STRING_SIZE - 1; ++i) buffer[i] = text[i];
    buffer[PRD_MACHINE_STRING_SIZE - 1] = '\0';
}

}  // namespace

void PRD_Initialize(void) {
    const u16 status = PRD_SubsystemInfoRegister(&F_Info);
    if (status != 0) ERR_BootErrorAdd(status);
    ERR_ErrorListAdd(PRD_SUBSYSTEM_ID, "Product", PRD_ErrorList);
    ERR_ErrorListAdd(PRD1_SUBSYSTEM_ID, "Product1", PRD_ErrorList1);
    PRDAPI_MachineStringsClear();
}

void PRD_Start(void) {
    PRDCTP_Initialize();
    PRD_PromptSet();
    PPC_WatchdogService();
    F_MachineStringLoad(PRD_KEY_SERIAL, PRDAPI_SerialBuffer());
    PPC_WatchdogService();
    F_MachineStringLoad(PRD_KEY_CUSTOMER, PRDAPI_CustomerBuffer());
    PRDVER_Initialize();
    PRDMOP_Register();
}
