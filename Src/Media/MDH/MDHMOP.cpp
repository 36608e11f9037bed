// The media handler's shared monitor handlers: step, single step, forced
// failure, cancel, the processor table, and the callback that reports a
// monitor-issued command and turns its suspends into operator prompts.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "Job/GIM/GIM.h"
#include "Media/MDH/MDHMOP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

namespace {
// Runs operator lines against one media processor and answers them on the monitor. Lines that only
// show or change the processor record end at once, while a device command leaves its line open:
// the monitor context travels in the argument record, and MDHMOP_CallbackFn finds it there, prints
// progress and ends the line when the command finishes. A suspend on the way becomes an operator
// prompt whose ID is kept in the processor record, and MDHMOP_SuspendCallbackFn uses that ID to
// take the operator's button to the right processor.
const char* F_Long(u16 processor) { return MDH_Devices[processor].long_name; }

// The processor counts as idle (or waiting for its step) until it takes a
// command: lines typed faster than it takes them are refused once its queue
// is down to the room kept for the scheduler's requests, the other devices'
// and the buttons, rather than leave the monitor waiting for room behind it.
constexpr u32 F_LINE_RESERVE = 10;
// Answers 0 when the line may go on, otherwise the status the caller must end the line with. A
// processor number out of range also answers 0, because there is no queue or device name to look
// up for it.
u16 F_Crowded(MON_CmdContext context, u16 processor) {
    if (processor >= MDH_ProcessorCount) return 0;
    return MON_CmdQueueRefusal(context, static_cast<u32>(MSG_QueueRoomGet(&MDH_Processors[processor].queue)),
                               F_LINE_RESERVE, F_Long(processor));
}
}  // namespace

int MDHMOP_StepContinue(MON_CmdContext context, u16 processor) {
    // A step message is sent only to a processor that waits for one, so a step typed at any other
    // time is answered here and does not sit in the queue to release a later wait.
    if (MDH_Processors[processor].state != MDH_STATE_STEP_WAIT) {
        MON_CmdPrintf(context, 2, "%s is not waiting for a step\n", F_Long(processor));
        return MON_CmdEnd(context, 0);
    }
    if (const u16 crowded = F_Crowded(context, processor); crowded != 0) return MON_CmdEnd(context, crowded);
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status == 0) status = MSG_CmdSetup(msg, MDHFRDEF_MSG_STEP, 0, 0, 0);
    if (status == 0) {
        // A message that was sent belongs to the receiving queue. One that could not be sent or
        // set up is still owned here and has to be released, or it would be lost to the pool.
        status = MSG_Send(msg, &MDH_Processors[processor].queue);
        if (status != 0) MSG_Release(msg);
    } else if (msg != nullptr) {
        MSG_Release(msg);
    }
    return MON_CmdEnd(context, status);
}

int MDHMOP_SingleStepSet(MON_CmdContext context, u16 processor) {
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // Stepping stops a running sequence at its next step until someone types
    // the step: not switched on under another's load, unload or plot, which
    // would wait on it unseen. Switching it off frees a wait.
    if (enable != 0 && MDHMOP_HolderLineRefused(context)) return 0;
    // Only the flag changes here. Switching it on for a running sequence therefore does not end
    // this line late: the line is answered at once, whatever the sequence does next.
    MDHCORE_FlagSet(processor, MDHFRDEF_TASK_SINGLE_STEP, enable != 0 ? 1 : 0);
    MON_CmdPrintf(context, 2, enable != 0 ? "%s single stepping on\n" : "%s single stepping off\n", F_Long(processor));
    return MON_CmdEnd(context, 0);
}

int MDHMOP_ForceFailShow(MON_CmdContext context, u16 processor) {
    MON_CmdPrintf(context, 2, "%s will fail on step '%s'\n", F_Long(processor), MDH_Processors[processor].forced_fail);
    return MON_CmdEnd(context, 0);
}

int MDHMOP_ForceFailSet(MON_CmdContext context, u16 processor) {
    char* name = MDH_Processors[processor].forced_fail;
    const char* text = MOP_ArgTextGet("string");
    if (text == nullptr) text = "";
    // strncpy writes no terminator when the text has 79 characters or more, so the last byte is
    // set by hand. A name of 100 characters is kept as its first 79. The field must hold at least
    // 80 bytes.
    std::strncpy(name, text, 79);
    name[79] = 0;
    // The word "clear" is taken as a request to empty the name, so a step that is itself called
    // "clear" cannot be chosen for a forced failure.
    if (std::strcmp(name, "clear") == 0) {
        name[0] = 0;
        MON_CmdPrintf(context, 2, "%s force fail cleared \n", F_Long(processor));
    } else {
        MON_CmdPrintf(context, 2, "%s will fail on step '%s'\n", F_Long(processor), name);
    }
    return MON_CmdEnd(context, 0);
}

// The media handler's devices clamp, hold and turn the plate on the drum: a
// console command to them (or a cancel of what they do) is refused while
// another holds the drum, the carriage, the head or the plate, whose plate
// would come loose under its plot or whose load would end half-done.
namespace {
u16 F_Held(void) { return PRD_HolderRefusal(PRD_HOLD_DEVICES | PRD_HOLD_PLATE); }
}  // namespace

bool MDHMOP_HolderLineRefused(MON_CmdContext context) {
    return PRD_HolderLineRefused(context, PRD_HOLD_DEVICES | PRD_HOLD_PLATE);
}

int MDHMOP_TaskCancelCommand(MON_CmdContext context, u16 processor) {
    // The holder is checked before MDH_TaskCancel is called, so a refused line leaves the running
    // command untouched.
    if (const u16 held = F_Held(); held != 0) return MON_CmdEnd(context, held);
    const u16 status = MDH_TaskCancel(processor);
    if (status != 0) return MON_CmdEnd(context, status);
    VBS_Printf(MDH_VBS_DEBUG, "%s\n", "Command sent properly");
    return 0;
}

void MDHMOP_TaskTablePrint(MON_CmdContext context, u16 processor, u8 heading) {
    // A call prints either the heading or one row, not both: call once with heading set, then once
    // for each processor with heading 0. The widths in the two heading and row formats have to
    // stay equal, or the columns drift apart.
    if (heading != 0) {
        MON_CmdPrintf(context, 2, "\n%-8s %-11s %-8s %-12s %-13s %-9s %-7s \n", "Task", "Initialized", "Sim mode",
                      "State", "Abort Fault", "Step mode", "Aborted");
        MON_CmdPrintf(context, 2, "%s\n", "---------------------------------------------------------------------------");
        return;
    }
    // The state number is the index into this list, so the order must follow the state codes. The
    // bound of 4 below belongs to the list's length; a state of 4 or more prints as "*Error*" and
    // does not read past the end.
    static const char* const states[] = {"Idle", "Running", "Waiting step", "Suspended"};
    const MDH_ProcessorRecord& p = MDH_Processors[processor];
    MON_CmdPrintf(context, 2, "%-8s %-11s %-8s %-12s %-13lu %-9s %-7s \n", MDH_Devices[processor].short_name,
                  (p.flags & MDHFRDEF_TASK_INITIALIZED) != 0 ? "True" : "False",
                  (p.flags & MDHFRDEF_TASK_SIMULATED) != 0 ? "Enabled" : "Disabled",
                  p.state < 4 ? states[p.state] : "*Error*", (unsigned long)p.abort_fault,
                  (p.flags & MDHFRDEF_TASK_SINGLE_STEP) != 0 ? "Enabled" : "Disabled",
                  (p.flags & MDHFRDEF_TASK_ABORTED) != 0 ? "True" : "False");
}

// Takes a fresh record from the pool and hands it to MDHMOP_RecordSend, which from then on is
// responsible for it. When no record can be had, the line ends here with that status.
u16 MDHMOP_CommandSend(MON_CmdContext context, u16 processor, u16 code, u8 with_arguments) {
    MDS_MediaArguments* record = nullptr;
    const u16 status = MDS_ArgumentsStructRequest(&record);
    if (status != 0) return MON_CmdEnd(context, status);
    return MDHMOP_RecordSend(context, processor, code, record, with_arguments);
}

// Takes over the record on every path: a refusal or a failed send releases it and ends the line,
// and after a successful send the callback does both. The caller must not use or release the
// record after this call, nor end the line again.
u16 MDHMOP_RecordSend(MON_CmdContext context, u16 processor, u16 code, MDS_MediaArguments* record, u8 with_arguments) {
    if (const u16 held = F_Held(); held != 0) {
        MDS_ArgumentsStructRelease(record);
        return MON_CmdEnd(context, held);
    }
    if (const u16 crowded = F_Crowded(context, processor); crowded != 0) {
        MDS_ArgumentsStructRelease(record);
        return MON_CmdEnd(context, crowded);
    }
    record->ConsoleContext = static_cast<u32>(context);
    // A device command from the monitor runs on the current arguments as
    // they stand; the request checks belong to the scheduler's requests.
    record->Verified = 1;
    // The record goes along as the callback's user argument in either case, since the callback
    // needs its context. It is passed a second time as media arguments only when with_arguments is
    // set. Context and Verified must be filled in before this point, because the processor may
    // take the command at once.
    const u16 status = MDHCORE_CommandSend(processor, code, reinterpret_cast<UNSIGNED>(record), MDHMOP_CallbackFn,
                                           with_arguments != 0 ? record : nullptr);
    if (status != 0) {
        MDS_ArgumentsStructRelease(record);
        return MON_CmdEnd(context, status);
    }
    VBS_Printf(MDH_VBS_DEBUG, "%s\n", "Command sent properly");
    return 0;
}

namespace {

struct F_Word {
    u16 id;
    const char* text;
    u8 monitor;  // 1: printed on the monitor; 0: debug level
};
// Progress codes that the callback only has to print. A state code that the callback's switch does
// not handle itself needs a row here, since a code without one is treated as fatal. For example
// 5303 is shown on the monitor, while 5306 appears only at debug level.
const F_Word F_Words[] = {
    {5303, "Waiting for media to be loaded\n", 1},
    {5304, "Waiting for media to be removed from load table\n", 1},
    {5305, "REMOVE_PROMPT\n", 0},
    {5306, "LOAD_STARTED\n", 0},
    {5307, "LOADED_ON_DRUM\n", 0},
    {5308, "UNLOADED_OFF_DRUM\n", 0},
    {5309, "LOADED_START_PLOT\n", 0},
    {5315, "Suspend cleared\n", 1},
    {5316, "START_NEXT_SEQUENCE\n", 0},
    {5317, "HANDOFF_COMPLETE\n", 0},
    {5318, "WAIT_FOR_TASK\n", 0},
    {5319, "Waiting for carrier to be loaded\n", 1},
    {5320, "Waiting for carrier to be removed from load table\n", 1},
    {5321, "Waiting for receiver to be loaded\n", 1},
    {5322, "Waiting for donor to be loaded\n", 1},
    {5323, "LOADING_CARRIER\n", 0},
    {5324, "LOADING_RECEIVER\n", 0},
    {5325, "LOADING_DONOR\n", 0},
    {5326, "UNLOADING_DONOR\n", 0},
    {5327, "UNLOADING_RECEIVER\n", 0},
    {5328, "UNLOADING_CARRIER\n", 0},
    {5329, "STARTED_PICK\n", 0},
    {5330, "GRABBED_PICK\n", 0},
    {5331, "UNLOADING\n", 0},
    {5332, "PLATE_ENTERING_PROCESSOR\n", 0},
    {5333, "PLATE_ON_CONVEYOR\n", 0},
    {5334, "STARTING_FETCH\n", 0},
    {5335, "HANDLING_SLIPSHEET\n", 0},
    {5336, "EJECTING\n", 0},
    {5339, "Waiting for media to be loaded on the home side\n", 1},
    {5340, "Waiting for media to be loaded on the away side\n", 1},
    {5341, "Waiting for media to be loaded in the center\n", 1},
    {5342, "Waiting for two plates to be loaded\n", 1},
};

}  // namespace

// Called for each message of a monitor-issued command, so it may run many times for one record.
// Progress messages leave done false and keep the record alive; a final state or an error sets
// done, and only then is the line ended and the record released. Without a record, the output of
// the ending goes to the console context.
void MDHMOP_CallbackFn(MSG_Message* message, UNSIGNED user_argument) {
    MDS_MediaArguments* record = reinterpret_cast<MDS_MediaArguments*>(user_argument);
    const MON_CmdContext context =
        record != nullptr ? static_cast<MON_CmdContext>(record->ConsoleContext) : MON_CONTEXT_CONSOLE;
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    bool done = false;
    u32 result = 0;
    if (kind == MSG_KIND_STATE) {
        u32 v0 = 0, v1 = 0, v2 = 0;
        switch (code) {
            // Both codes are a normal end, and the line finishes with result 0.
            case 1:
            case MDH_CTL_DONE: done = true; break;
            case MDH_CTL_CANCELLED:
            case MDH_CTL_ABORTED:
            case MDH_CTL_RELEASED:
                MON_Printf(code == MDH_CTL_CANCELLED ? "Task cancelled\n"
                                                     : code == MDH_CTL_ABORTED ? "Task aborted\n" : "Media released\n");
                // Parameter 0 of these endings carries the status, which becomes the result of the
                // monitor line.
                MSG_StateParamGet(message, 0, &v0);
                done = true;
                result = v0;
                break;
            case MDH_CTL_SUSPENDED: {
                MON_Printf("Task suspended\n");
                MSG_StateParamGet(message, 0, &v0);
                MSG_StateParamGet(message, 1, &v1);
                MSG_StateParamGet(message, 2, &v2);
                u8 id = 0;
                const u16 status = GIM_MediaSuspendAdd(&id, 0x8000, static_cast<u16>(v0), v1, MDHMOP_SuspendCallbackFn);
                // Parameter 2 is the processor's index. Its record remembers the prompt's ID,
                // which is how the button is matched to the processor later. An index out of range
                // is not stored, as it would write outside the table. The command is not done yet,
                // so the line stays open through the suspend.
                if (status == 0 && v2 < MDH_ProcessorCount) MDH_Processors[v2].monitor_suspend_id = id;
                break;
            }
            case MDH_CTL_ARGUMENT_UPDATE: {
                VBS_Printf(MDH_VBS_DEBUG, "Received MDS_SEQUENCE_ARGUMENT_UPDATE\n");
                // Without a record there is nothing to update; the break still leads to the common
                // release of the message.
                if (record == nullptr) break;
                MSG_StateParamGet(message, 0, &v0);
                MSG_StateParamGet(message, 1, &v1);
                // Parameter 0 selects the field and parameter 1 is its new value in microns. With
                // selector 2 and value 500000, SubScanUm becomes 500000. The old value is printed
                // first, because the assignment overwrites it.
                if (v0 == 1) {
                    MON_Printf("Updating mainscan length from %lu um to %lu um\n", (unsigned long)record->MainScanUm,
                               (unsigned long)v1);
                    record->MainScanUm = v1;
                } else if (v0 == 2) {
                    MON_Printf("Updating subscan length from %lu um to %lu um\n", (unsigned long)record->SubScanUm,
                               (unsigned long)v1);
                    record->SubScanUm = v1;
                } else if (v0 == 3) {
                    MON_Printf("Updating thickness from %lu um to %lu um\n", (unsigned long)record->Thickness,
                               (unsigned long)v1);
                    record->Thickness = v1;
                } else {
                    // A bad selector is reported, not fatal: the command goes on.
                    MON_Printf("Received invalid argument from MDS_SEQUENCE_ARGUMENT_UPDATE message\n");
                    ERR_UnsolicitedReport(MDH_ERR_BAD_ARGUMENT, ERR_CLASS_WARNING);
                }
                break;
            }
            default: {
                const F_Word* word = nullptr;
                for (const F_Word& w : F_Words)
                    if (w.id == code) word = &w;
                if (word == nullptr) {
                    MSG_Release(message);
                    ERR_FatalError(MDH_ERR_FATAL, 0, "no message found", "MDHMOP", __LINE__);
                }
                if (word->monitor != 0)
                    MON_Printf("%s", word->text);
                else
                    VBS_Printf(MDH_VBS_DEBUG, "%s", word->text);
            }
        }
    } else if (kind == MSG_KIND_ERROR) {
        done = true;
        // The error has to be taken out of the message before the release below.
        result = MSG_ErrorMessageToError(message);
    } else {
        MSG_Release(message);
        ERR_FatalError(MDH_ERR_FATAL, 0, "Default type in MDH callback - unexpected", "MDHMOP", __LINE__);
    }
    // The message is released once for each call, after its parameters have been read, whether or
    // not the command is finished.
    MSG_Release(message);
    if (done) {
        MON_CmdEnd(context, result);
        if (record != nullptr) MDS_ArgumentsStructRelease(record);
    }
}

void MDHMOP_SuspendCallbackFn(u32 suspend_id, u32 button) {
    VBS_Printf(MDH_VBS_DEBUG, "MDHMOP suspend callback - suspend ID %lu\n", (unsigned long)suspend_id);
    // The processor count serves as "not found", as it is no valid index.
    u16 processor = MDH_ProcessorCount;
    // An ID matches only while its processor is still suspended, so an answer that comes after the
    // suspend has ended finds nothing. ID 0 means that no prompt is open and must not match, since
    // several processors can hold it together.
    for (u16 i = 0; i < MDH_ProcessorCount; ++i)
        if (MDH_Processors[i].state == MDH_STATE_SUSPENDED && MDH_Processors[i].monitor_suspend_id == suspend_id &&
            suspend_id != 0)
            processor = i;
    if (processor == MDH_ProcessorCount) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Could not find task associated with suspend ID, ignoring\n");
        return;
    }
    u16 status = 0;
    switch (button) {
        case MDH_BUTTON_RESUME: status = MDH_SuspendResume(processor); break;
        case MDH_BUTTON_CANCEL: status = MDH_SuspendCancel(processor); break;
        case MDH_BUTTON_EJECT: status = MDHCORE_SuspendEject(processor); break;
        case MDH_BUTTON_RELEASE: status = MDH_SuspendRelease(processor); break;
        case MDH_BUTTON_MEDIA_REMOVED: status = MDH_SuspendMediaRemoved(processor); break;
        default:
            // No button (0) or an unknown one: reported, and the prompt stays
            // answerable.
            ERR_UnsolicitedReport(38322, ERR_CLASS_WARNING);
            return;
    }
    // The prompt is used up whether or not the action succeeded; a failure is reported below. A
    // second press on the same prompt then finds no processor and is ignored.
    MDH_Processors[processor].monitor_suspend_id = 0;
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
}
