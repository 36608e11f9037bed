// Start-up of the file system: error table, subsystem record, commands, lock
// and the tree with the firmware components.
#include "Core/ERR/ERR.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Prd/PRD.h"

namespace {

// Brings the file system up in a fixed order: error texts, subsystem record, monitor commands,
// lock, and last the tree. A failed registration of the record is only noted as a boot error,
// while a missing lock is fatal. ERR_ErrorListAdd gets no count, so the zero entry has to stay
// last in this table.
const ERR_ErrorListEntry F_Errors[] = {
    {46501, "Invalid Path", ERR_CLASS_WARNING},
    {46502, "No More File/Dir Entry In Subdirectory", ERR_CLASS_WARNING},
    {46503, "API Function Not Supported", ERR_CLASS_WARNING},
    {46504, "File or Directory Already Exist", ERR_CLASS_WARNING},
    {46505, "File Or Directory Not Found", ERR_CLASS_WARNING},
    {46506, "Path Not Found", ERR_CLASS_WARNING},
    {46507, "Invalid File Attribute", ERR_CLASS_WARNING},
    {46508, "Invalid Handle", ERR_CLASS_WARNING},
    {46509, "Invalid Directory Tree", ERR_CLASS_WARNING},
    {46510, "File or Subdirectory Deletion Is Not Allowed", ERR_CLASS_WARNING},
    {46511, "No More Directory_Entry Is Available", ERR_CLASS_WARNING},
    {46512, "End Of File Reached", ERR_CLASS_WARNING},
    {46513, "File Write Is Not Allowed", ERR_CLASS_WARNING},
    {46514, "Media Is Full", ERR_CLASS_WARNING},
    {46515, "File Allocation Table Integrity Error", ERR_CLASS_WARNING},
    {46516, "Subdirectory Can Not Be Deleted", ERR_CLASS_WARNING},
    {46517, "Exclusive File Open Failure", ERR_CLASS_WARNING},
    {46518, "File/Dir Rename Failure", ERR_CLASS_WARNING},
    {46519, "Firmware Binary File Deletion Refused", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"YFS", YFS_SUBSYSTEM_ID, "26-Jan-2006 Yarro File System", 1, 6, 0};

}  // namespace

void YFS_Initialize(void) {
    ERR_ErrorListAdd(YFS_SUBSYSTEM_ID, "YFS", F_Errors);
    u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    // Start-up goes on after this, as the file system itself does not use the record.
    if (registered != 0) ERR_BootErrorAdd(registered);
    YFSMOP_Register();
    STATUS status = YFSCORE_LockCreate();
    if (status != NU_SUCCESS)
        ERR_FatalError(status, ERR_RESTART_FIRMWARE, "YFS Error: Failed to Create Queue Semaphore", "YFSINIT",
                       __LINE__);
    // Must follow the lock's creation, because adding the firmware files goes through
    // YFS_FileCreate, which takes the lock.
    YFSCORE_TreeBuild();
}
