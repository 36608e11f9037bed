// Start-up of the media parameters: subsystem record and errors, options,
// the descriptor pool, the monitor commands, the proof and media tables, the
// media data block task, the slot start-up, the head media task and, in
// MIMID mode, the two workstation media data commands.
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Job/MPI/MPIPRIV.h"
#include "Job/WMD/WMD.h"
#include "Prd/PRD.h"

namespace {

const ERR_ErrorListEntry F_Errors[] = {
    {44600, "Carrier not loaded or specified Proof Index is out of range", ERR_CLASS_RECOVERABLE},
    {44601, "Invalid proof type", ERR_CLASS_RECOVERABLE},
    {44602, "Invalid proof border types", ERR_CLASS_RECOVERABLE},
    {44603, "No more media supported", ERR_CLASS_RECOVERABLE},
    {44604, "Media Image Mode ID out of range: %lu", ERR_CLASS_RECOVERABLE},
    {44605, "Media matching MIMID not found", ERR_CLASS_RECOVERABLE},
    {44606, "Corrupted internal value detected", ERR_CLASS_FATAL},
    {44607, "Internal firmware failure", ERR_CLASS_FATAL},
    {44608, "MPI subsystem not initialized.", ERR_CLASS_FATAL},
    {44609, "Exposure head not available.", ERR_CLASS_RECOVERABLE},
    {44610, "Media name is blank or invalid", ERR_CLASS_RECOVERABLE},
    {44611, "Head operation timed out", ERR_CLASS_RECOVERABLE},
    {44612, "Invalid or unrecognized Media Data Block", ERR_CLASS_RECOVERABLE},
    {44613, "Media index out of range: %lu", ERR_CLASS_RECOVERABLE},
    {44614, "Buffer overflow", ERR_CLASS_FATAL},
    {44615, "MIMID %lu already in use by slot %lu", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"MPI", MPI_SUBSYSTEM_ID, "09-Feb-2006 MPI Subsystem", 1, 46, 0};

void F_Stop(u16 status) {
    if (status != 0) ERR_FatalError(status, 1, "MPI_Initialize", "MPIINIT", __LINE__);
}

}  // namespace

u16 MPI_VersionGet(u16* major, u16* minor) {
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 46;
    return 0;
}

void MPI_Initialize(void) {
    ERR_NOFAIL(PRD_SubsystemInfoRegister(&F_Info), "MPIINIT");
    ERR_NOFAIL(ERR_ErrorListAdd(MPI_SUBSYSTEM_ID, "MPI", F_Errors), "MPIINIT");
    PRD_OptionGet(PRD_OPT_267, &MPI_ProofOption);
    PRD_OptionGet(PRD_OPT_517, &MPI_MimidMode);
    // Room for exactly five descriptors at once.
    const UNSIGNED partition = (sizeof(MPI_MediaDescriptor) + 3) & ~static_cast<UNSIGNED>(3);
    const UNSIGNED size = MPI_DESCRIPTORS * (partition + 8);
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, static_cast<u32>(size), NU_NO_SUSPEND) != 0 || area == nullptr)
        ERR_FatalError(NU_NO_MEMORY, 0, "MPI Initialize - Allocate memory for partitions", "MPIINIT", __LINE__);
    if (NU_Create_Partition_Pool(&MPI_DescriptorPool, "MPIMEDIA", area, size, sizeof(MPI_MediaDescriptor), NU_FIFO) !=
        NU_SUCCESS)
        ERR_FatalError(NU_NO_MEMORY, 0, "MPI Initialize - can't create partition pool", "MPIINIT", __LINE__);
    MPIMOP_Register();
    if (MPI_ProofOption != 0) F_Stop(MPIPROOF_Initialize());
    F_Stop(PRM_RegisterTable(13, "media", MPI_MediaParams));
    // The media handler finds a bay's medium by its slot's name again at
    // each step of a load that needs it (the slipsheet's threshold): not
    // under whoever holds the plate.
    F_Stop(PRM_TableReadersSet(13, PRD_HOLD_PLATE));
    MPICORE_Initialize();
    F_Stop(MPIMEDIA_Initialize());
    MPIHEAD_Initialize();
    if (MPI_MimidMode != 0) {
        F_Stop(WMD_CommandRegister(1347, "Media Data Write", MPICORE_MediaDataWriteCommand));
        F_Stop(WMD_CommandRegister(1346, "Media Data Read", MPICORE_MediaDataReadCommand));
    }
    MPI_Ready = 1;
}
