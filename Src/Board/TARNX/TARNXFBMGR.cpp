// The flash-burn manager: the states of the files a download queues for
// burning, updated by the burner's progress reports.
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"

namespace {

// Keeps one slot of state and percentage per file id. Accepting a file resets its slot, progress
// reports update it, and finishing it moves a cursor to the next slot, wrapping after the last.
// Ids count from 1, slots and cursor from 0. Slot and cursor changes are made while a scoped lock
// holds the one semaphore.
const char F_File[] = "TARNXFBMGR";

struct F_Slot {
    u16 state;
    u16 percent;
};

F_Slot F_Files[TARNXFBMGR_FILES];
u16 F_Current = 0;
u8 F_Busy = 0;
NU_SEMAPHORE F_Sem;
bool F_Created = false;

// Construction creates the semaphore on first use, then waits for it without a timeout;
// destruction releases it on whichever return path the holder takes.
class F_Lock {
  public:
    F_Lock() {
        TARNXFBMGR_Initialize();
        if (NU_Obtain_Semaphore(&F_Sem, NU_SUSPEND) != NU_SUCCESS)
            ERR_FatalError(TARNXFBMGR_ERR_FILE_ID, 1, "Failure obtaining flash burn semaphore", F_File, __LINE__);
    }
    ~F_Lock() {
        if (NU_Release_Semaphore(&F_Sem) != NU_SUCCESS)
            ERR_FatalError(TARNXFBMGR_ERR_FILE_ID, 1, "Failure releasing flash burn semaphore", F_File, __LINE__);
    }
    F_Lock(const F_Lock&) = delete;
    F_Lock& operator=(const F_Lock&) = delete;
};

}  // namespace

void TARNXFBMGR_Initialize(void) {
    if (F_Created) return;
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_Sem, "FBMGRSEM", 1, NU_FIFO), F_File);
    F_Created = true;
}

u8 TARNXFBMGR_FileIdValid(u16 file_id) { return file_id >= 1 && file_id <= TARNXFBMGR_FILES ? 1 : 0; }

u16 TARNXFBMGR_StatusUpdate(u16 file_id, u16 state, u16 percent) {
    if (TARNXFBMGR_FileIdValid(file_id) == 0) {
        MON_Printf("\n*** Flash Burn Manager: Status Update With Invlid File ID\n");
        return TARNXFBMGR_ERR_FILE_ID;
    }
    F_Lock lock;
    F_Slot& s = F_Files[file_id - 1];
    // A report counts only while the file is accepted or in progress. Once done or failed, the
    // slot keeps its state until the file is accepted again, and a late report is dropped but
    // still answers 0.
    if (s.state == TARNXFBMGR_STATE_IN_PROGRESS || s.state == TARNXFBMGR_STATE_ACCEPTED) {
        s.percent = percent;
        s.state = state;
    }
    return 0;
}

void TARNXFBMGR_FileFinish(u16 file_id) {
    if (TARNXFBMGR_FileIdValid(file_id) == 0) return;
    F_Lock lock;
    // Only the file at the cursor can finish: with F_Current at 2 that is id 3, and another id
    // changes nothing.
    if (file_id != F_Current + 1) return;
    const u16 state = F_Files[F_Current].state;
    if (state == TARNXFBMGR_STATE_FAILED || state == TARNXFBMGR_STATE_DONE || state == TARNXFBMGR_STATE_ACCEPTED) {
        F_Current = static_cast<u16>((F_Current + 1) % TARNXFBMGR_FILES);
        F_Busy = 0;
    }
}

u16 TARNXFBMGR_FileAccept(u16 file_id) {
    if (TARNXFBMGR_FileIdValid(file_id) == 0) return TARNXFBMGR_ERR_FILE_ID;
    F_Lock lock;
    F_Files[file_id - 1] = F_Slot{TARNXFBMGR_STATE_ACCEPTED, 0};
    F_Busy = 1;
    return 0;
}

u16 TARNXFBMGR_FileStatusGet(u16 file_id, u16* state, u16* percent) {
    if (TARNXFBMGR_FileIdValid(file_id) == 0) return TARNXFBMGR_ERR_FILE_ID;
    F_Lock lock;
    if (state != nullptr) *state = F_Files[file_id - 1].state;
    if (percent != nullptr) *percent = F_Files[file_id - 1].percent;
    return 0;
}

void TARNXFBMGR_CurrentGet(u16* index, u8* busy) {
    if (index != nullptr) *index = F_Current;
    if (busy != nullptr) *busy = F_Busy;
}
