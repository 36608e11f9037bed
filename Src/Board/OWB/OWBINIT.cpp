// Start-up of the 1-Wire bus driver: subsystem record, error list, commands.
#include "Board/OWB/OWBPRIV.h"
#include "Core/ERR/ERR.h"
#include "Prd/PRD.h"

namespace {

const ERR_ErrorListEntry F_Errors[] = {
    {41500, "Internal Error - 1-Wire-Bus response buffer became full", ERR_CLASS_FATAL},
    {41501, "OWB General Failure", ERR_CLASS_FATAL},
    {41502, "The 1-Wire-Bus appears to be shorted.", ERR_CLASS_FATAL},
    {41503, "An Alarm presence pulse was found on the 1-Wire-Bus.", ERR_CLASS_FATAL},
    {41504, "No node presence pulse was found on the 1-Wire-Bus.", ERR_CLASS_FATAL},
    {41505, "The 1-Wire-Bus adapter (DS1411) is not responding.", ERR_CLASS_FATAL},
    {41506, "Bad CRC received from a Node ID on the 1-Wire-Bus.", ERR_CLASS_WARNING},
    {41507, "Write Data failed to verify from a Node on the 1-Wire-Bus.", ERR_CLASS_WARNING},
    {41514, "No more Nodes on the 1-Wire-Bus.", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"OWB", OWB_SUBSYSTEM_ID, "21-Jun-2005 1-Wire-Bus Driver Subsystem", 1, 18, 0};

}  // namespace

void OWB_Initialize(void) {
    if (const u16 s = PRD_SubsystemInfoRegister(&F_Info); s != 0) ERR_BootErrorAdd(s);
    ERR_ErrorListAdd(OWB_SUBSYSTEM_ID, "OWB", F_Errors);
    OWBMOP_Register();
}
