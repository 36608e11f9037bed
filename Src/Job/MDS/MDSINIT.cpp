// Start-up of the media scheduler: subsystem record, the last-media
// parameter table, the error list, the queue, task and semaphores, the
// optional auto-calibration and the monitor commands.
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Job/MDS/MDSPRIV.h"
#include "MDH/MDHCTP.h"
#include "Prd/PRD.h"

// Brings the media scheduler up through MDS_Initialize and holds the constant tables which that
// call hands to other subsystems. The parameter table is registered before the last-media records
// are loaded, and the default arguments are then copied from the first of those records. The queue
// and both semaphores are created before the task, which is ready to run as soon as it exists. A
// step that reports failure goes to F_Fatal with the name of the call, so later steps take the
// earlier ones as done. The two option flags are filled last and steer the monitor commands.
u8 MDS_ProofingOption = 0;
u8 MDS_SleeveOption = 0;

NU_TASK MDS_Task;

namespace {

constexpr ERR_ErrorClass R = ERR_CLASS_RECOVERABLE;
constexpr ERR_ErrorClass F = ERR_CLASS_FATAL;
constexpr ERR_ErrorClass W = ERR_CLASS_WARNING;

const PRD_SubsystemInfo F_Info = {"MDS", MDS_SUBSYSTEM_ID, "13-Mar-2006 Media Scheduler Subsystem", 2, 48, 0};

// ---- Table 17 "mds": the three last-media records ----------------------------------------
const u16 U16_0 = 0, U16_1 = 1, U16_3 = 3, U16_5 = 5, U16_9 = 9, U16_20 = 20, U16_32 = 32, U16_255 = 255;
// The limits and defaults are named objects because the table rows hold pointers to them, not
// values. The object must have the type its row announces: u16 for PRM_TYPE_U16, u32 for
// PRM_TYPE_U32 and double for PRM_TYPE_FIXED.
const u16 U16_660 = 660, U16_762 = 762, U16_32768 = 32768, U16_MAX = 65535;
// U32_REPEAT_MAX is the 65535 mm length limit in microns: 65535 * 1000 = 65535000.
const u32 U32_0 = 0, U32_1 = 1, U32_305 = 305, U32_65535 = 65535, U32_REPEAT_MAX = 65535000;
const double D_0 = 0.0, D_660 = 660.0, D_762 = 762.0, D_MAX = 65535.0;
// The limits come in the order default, maximum, minimum. LastLoadMethod, for instance, starts at
// 1 and may run from 0 to 3. Storage, callback and access are the same for the whole table, so
// they are written once here.
#define ROW(key, type, elements, def, max, min, name, units) \
    {key, &PRM_StorageBbram, type, elements, 3, def, max, min, name, units, MDSUTIL_CallBackFnNVS, PRM_ACCESS_ALWAYS, 1, nullptr}
// Main scan and subscan have two rows each, a u16 in whole millimetres and a PRM_TYPE_FIXED row
// whose limits are doubles. LastPunchGroup is the one row with two elements, for the two punch
// groups of the arguments. Registration gets no count, so the {0} row ends the table and new rows
// belong above it.
const PRM_ParamDef F_Params[] = {
    ROW(1717, PRM_TYPE_U16, 1, &U16_1, &U16_3, &U16_0, "LastLoadMethod", nullptr),
    ROW(1718, PRM_TYPE_U16, 1, &U16_660, &U16_MAX, &U16_0, "LastMainScan", "mm"),
    ROW(1719, PRM_TYPE_U16, 1, &U16_762, &U16_MAX, &U16_0, "LastSubScan", "mm"),
    ROW(1720, PRM_TYPE_U32, 1, &U32_305, &U32_65535, &U32_0, "LastThickness", "microns"),
    ROW(1722, PRM_TYPE_U16, 1, &U16_0, &U16_255, &U16_0, "LastBay", nullptr),
    ROW(1723, PRM_TYPE_U16, 1, &U16_1, &U16_255, &U16_0, "LastExit", nullptr),
    ROW(1724, PRM_TYPE_U16, 1, &U16_1, &U16_255, &U16_1, "LastMediaStacks", nullptr),
    ROW(1726, PRM_TYPE_U16, 1, &U16_9, &U16_20, &U16_0, "LastMediaType", nullptr),
    ROW(1727, PRM_TYPE_U16, 1, &U16_1, &U16_255, &U16_1, "LastProofIndex", nullptr),
    ROW(1728, PRM_TYPE_U16, 1, &U16_0, &U16_255, &U16_0, "LastRotate", nullptr),
    ROW(1729, PRM_TYPE_U16, 1, &U16_0, &U16_5, &U16_0, "LastImageSide", nullptr),
    ROW(1730, PRM_TYPE_U16, 1, &U16_32768, &U16_MAX, &U16_0, "LastMediaInstance", nullptr),
    ROW(1731, PRM_TYPE_U32, 1, &U32_0, &U32_REPEAT_MAX, &U32_0, "LastRepeatLength", "microns"),
    ROW(1732, PRM_TYPE_FIXED, 1, &D_660, &D_MAX, &D_0, "LastMainScanUm", "mm"),
    ROW(1733, PRM_TYPE_FIXED, 1, &D_762, &D_MAX, &D_0, "LastSubScanUm", "mm"),
    ROW(1734, PRM_TYPE_U16, 1, &U16_0, &U16_255, &U16_0, "LastStackLocations", nullptr),
    ROW(1735, PRM_TYPE_U32, 1, &U32_1, &U32_65535, &U32_1, "LastMediaIndex", nullptr),
    ROW(1736, PRM_TYPE_U16, 1, &U16_0, &U16_3, &U16_0, "LastUnloadMethod", nullptr),
    ROW(1737, PRM_TYPE_U16, 1, &U16_0, &U16_1, &U16_0, "LastPortrait", nullptr),
    ROW(1738, PRM_TYPE_U16, 2, &U16_0, &U16_32, &U16_0, "LastPunchGroup", nullptr),
    {0},
};
#undef ROW

// Reports with error number 0, so the text alone tells which call failed and has to name it.
void F_Fatal(const char* text) { MDS_FATAL(0, text); }

}  // namespace

// The zero entry closes the list, since ERR_ErrorListAdd is given no count. The conversions in a
// text fix what its reporter must pass: 38318 takes two unsigned longs, 38323 takes a string.
// Change a text and its reporter together.
const ERR_ErrorListEntry MDS_ErrorList[] = {
    {38303, "Software error, the Scheduler is trying to use a NULL sequence data structure", F},
    {38304, "Software error, the Scheduler is trying to use a invalid sequence structure pool", F},
    {38305, "Software error, the Scheduler is trying to use a invalid sequence structure linked list", F},
    {38306, "Software error, the Scheduler could not remove the sequence structure from the linked list", R},
    {38308, "Software error, the Scheduler is trying to use a NULL media data structure", F},
    {38309, "Software error, the Scheduler is trying to use a invalid media structure pool", F},
    {38310, "Software error, the Scheduler is trying to use a invalid media structure linked list", F},
    {38311, "Software error, the Scheduler could not remove the media structure from the linked list", R},
    {38313, "Software error, the Scheduler is trying to use a NULL arguments data structure", F},
    {38314, "Software error, the Scheduler is trying to use a invalid arguments structure pool", F},
    {38315, "Cancel command failed, Scheduler not currently processing any commands with specified image task ID", R},
    {38316, "Scheduler could not schedule command since it did not have a proper arguments", R},
    {38317, "Image type specified is not supported by this machine", R},
    {38318, "Media being loaded has an invalid thickness, min=%lu microns, max=%lu microns", R},
    {38321, "Scheduler command cancelled", ERR_CLASS_INFORMATIONAL},
    {38322, "Software error, suspend button not defined", R},
    {38323, "No %s on the drum to unload", R},
    {38324, "Scheduler cannot cancel unload commands", R},
    {38325, "Cannot cancel initialization commands", R},
    {38328, "Scheduler sequence is in an unknown state", R},
    {38329, "The %s on the drum is already being unloaded", R},
    {38330, "Scheduler has no tasks currently suspended", R},
    {38331, "Software error, Scheduler received a bad Media Hander task ID in it callback", R},
    {38332, "Software error, Scheduler received an invalid action type when setting up its arrays", R},
    {38339, "Attempt to load proofing media without carrier or receiver on drum", F},
    {38340, "Media scheduler fatal error", F},
    {38341, "Media type argument is invalid, media type = %lu", R},
    {38342, "Media stacks argument is %lu, maximum = %lu", R},
    {38343, "Media stacks argument cannot be 0, must be 1 or greater", R},
    {38344, "Bay argument cannot be 0 for an automatic job", R},
    {38345, "Bay argument is %lu, maximum is %lu", R},
    {38346, "Bay argument is %lu, but it is a manual job so it should be 0", R},
    {38347, "Punch argument is %lu, maximum is %lu", R},
    {38349, "Rotate argument is %lu, rotator is not supported", R},
    {38350, "Image side argument is invalid, must be set to a defined value for this media", R},
    {38351, "Image side argument is not valid for this media, must be set to Side A", R},
    {38352, "Image side argument is greater than expected, set to a valid value", R},
    {38353, "Default load arguments have been reset to valid values", W},
    {38354, "Default unload arguments have been reset to valid values", W},
    {38355, "Invalid media instance, 0 is not a valid media instance", W},
    {38356, "Invalid media instance, does not match media on the drum", W},
    {38357, "Requested media is not loaded", R},
    {38358, "Stack locations specified for %lu stack(s), however %lu stack(s) are being loaded", R},
    {38359, "Cannot unload %s since it is still being loaded (possibly suspended)", R},
    // The media handler's size limits, which the argument checks report.
    {40625, "Media being loaded has an invalid mainscan length, min=%y mm, max=%y mm", R},
    {40626, "Media being loaded has an invalid subscan length, min=%y mm, max=%y mm", R},
    {0, nullptr, 0},
};

// Returns no status and undoes nothing: a failed step shows up through F_Fatal alone.
void MDS_Initialize(void) {
    if (PRD_SubsystemInfoRegister(&F_Info) != 0) F_Fatal("MDS -> PRD_SubsystemInfoRegister");
    if (PRM_RegisterTable(17, "mds", F_Params) != 0) F_Fatal("MDS -> PRM_RegisterTable");
    // Its first copy is the record of the plate on the drum, changed as it is
    // written, which whoever works on that plate reads at each step.
    if (PRM_TableReadersSet(17, PRD_HOLD_PLATE) != 0) F_Fatal("MDS -> PRM_TableReadersSet");
    // Has to come after the registration of table 17 and before the next line, which would
    // otherwise copy defaults from a record not yet loaded.
    MDSAPI_LastMediaLoad();
    MDS_DefaultArguments = MDS_LastMediaRecords[0].arguments;
    if (ERR_ErrorListAdd(MDS_SUBSYSTEM_ID, "MDS", MDS_ErrorList) != 0) F_Fatal("MDS -> ERR_ErrorListAdd");
    if (MSG_QueueCreate("MDSCMDQ", 20, &MDS_CmdQueue) != NU_SUCCESS) F_Fatal("MDS -> NU_Create_Queue");
    // A starting count of 1 makes each semaphore a lock with one holder at a time, and NU_FIFO
    // serves waiting tasks in the order they asked.
    if (NU_Create_Semaphore(&MDS_SeqSema, "SeqSema", 1, NU_FIFO) != NU_SUCCESS ||
        NU_Create_Semaphore(&MDS_ArgsSema, "ArgsSema", 1, NU_FIFO) != NU_SUCCESS)
        F_Fatal("MDS -> NU_Create_Semaphore");
    void* stack = nullptr;
    // This memory stays the task's stack, so it is not freed here. The size 3120 is repeated in
    // the task creation below and the two must agree: a larger number there would let the stack
    // run past the buffer. NU_NO_SUSPEND makes the allocation fail at once instead of waiting for
    // memory.
    if (UTL_BufferFalloc(&stack, 3120, NU_NO_SUSPEND, 0xAA) != 0) F_Fatal("MDS -> UTL_BufferFalloc");
    // NU_START makes the task ready inside this call, so its queue and semaphores must exist by
    // now. The task has priority 100 and a time slice of 0, which in Nucleus means no slicing, and
    // NU_PREEMPT lets more urgent tasks interrupt it.
    if (NU_Create_Task(&MDS_Task, "MDSTSK  ", MDSCORE_SchedulerTask, 0, nullptr, stack, 3120, 100, 0, NU_PREEMPT,
                       NU_START) != NU_SUCCESS)
        F_Fatal("MDS -> NU_Create_Task");
    u8 on = 0;
    // A read that fails is fatal and is not taken as option off. Calibration is set up for a
    // nonzero value alone.
    if (PRD_OptionGet(268, &on) != 0) F_Fatal("MDS -> PRD_OptionGet");
    if (on != 0) MDSCORE_AutoCalibrateSetup();
    MDSMOP_Register();
    PRD_HolderRegister(MDSCORE_HolderCheck);
    // A plate taken off the drum outside any request (`engine release`,
    // `loaded force none`) is told to its instance at once, not at a pass
    // of the scheduler that an idle machine may not make for good.
    MDH_DrumEmptiedListenerSet([] { MDSCORE_SchedulerMsgWakeUpSend(0); });
    // Both flags start at 0, which keeps the proofing and sleeve rows and keywords out of the
    // monitor commands until a nonzero option is read here.
    if (PRD_OptionGet(267, &MDS_ProofingOption) != 0 || PRD_OptionGet(283, &MDS_SleeveOption) != 0)
        F_Fatal("MDS -> PRD_OptionGet");
}
