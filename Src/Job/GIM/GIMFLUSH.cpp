// The flush, its status and its unrecoverable errors, and the workstation
// watchdog.
#include "Job/GIM/GIMPRIV.h"
#include "Prd/PRD.h"

namespace {

GIM_FlushReset F_Resets[6];
u16 F_WatchdogSeconds = 0;
u8 F_ResetSlot = WMD_PROMPT_NONE;
// After an expiry the next command lifts the suppression of unsolicited
// status once (the watchdog itself stays off).
bool F_LiftSuppression = false;

void F_ResetPromptButton(u8, u8) { GIM_Post(GIM_MSG_DEVICE_RESET, true); }
void F_ResetPromptClosed(u8) { GIM_Post(GIM_MSG_DEVICE_RESET, true); }

u16 F_FlushStatusGet(void) {
    GIM_StatusObtain(&GIM_FlushStatus);
    const u16 status = GIM_FlushStatus.Status;
    GIM_StatusRelease(&GIM_FlushStatus);
    return status;
}

void F_FlushCallback(u8, MSG_Message* message) {
    if (message != nullptr) {
        VBS_Printf(GIM_EXPERT, "====> Flush Callback MESSAGE received.\n");
        GIMCORE_FlushErrorPost(message);
        return;
    }
    GIM_StatusObtain(&GIM_FlushStatus);
    const u16 status = GIM_FlushStatus.Status, gui = GIM_FlushStatus.GuiStatus;
    GIM_StatusRelease(&GIM_FlushStatus);
    VBS_Printf(GIM_EXPERT, "Flush Status updated: 0x%.4X='%s', GUI: 0x%.4X='%s'\n", static_cast<u32>(status),
               GIM_FlushStatusName(status), static_cast<u32>(gui), GIM_GuiStatusName(gui));
    GIM_Post(GIM_MSG_FLUSH_STATUS, true, status, gui);
}

}  // namespace

u16 GIM_FlushResetRegister(GIM_FlushReset routine) {
    for (GIM_FlushReset& r : F_Resets)
        if (r == nullptr || r == routine) {
            r = routine;
            return 0;
        }
    return GIM_ERR_STATUS_TABLE_FULL;
}

// Without a snapshot: GIMTSK sends the status as it is when it gets there.
void GIMCORE_FlushStatusUpdatePost(void) { GIM_Post(GIM_MSG_FLUSH_STATUS, true, 0xFFFF); }

void GIMCORE_FlushErrorPost(MSG_Message* message) { GIM_PostPointer(GIM_MSG_FLUSH_ERROR, 0, message); }

bool F_FlushIsComplete(void) { return F_FlushStatusGet() == MIC_FLUSH_COMPLETE; }

bool GIM_FlushRunning(void) {
    const u16 status = F_FlushStatusGet();
    return status == MIC_FLUSH_ACTIVE || status == MIC_FLUSH_SUSPENDED;
}

u8 GIMCTPCORE_FlushRequiredGet(void) { return GIM_FlushRequired; }

namespace {
// A flush clears every image task from its start to its end (the plate,
// the drum and the carriage it works on are answered for by the modules
// that move them): a console line that took a task meanwhile would have it
// cleared under it, or keep the flush from ending. The init sequence it
// runs, and the data path that sequence resets, are the flush's too: a
// `plot reset` or a data-path reset would abort the init and leave the
// flush suspended (refused 38209, "Flush is not complete").
u16 F_HolderCheck(u32 resources) {
    const bool link = GIM_FlushStatus.Status == MIC_FLUSH_ACTIVE;
    if (link && (resources & PRD_HOLD_IMAGE_TASK) != 0) return GIM_ERR_UNEXPECTED_COMMAND;
    // The console's `image flush` runs the same init on the same data path
    // as the link's, with a status record of its own.
    if ((link || MIC_FlushRunning()) && (resources & (PRD_HOLD_SEQUENCE | PRD_HOLD_PATTERN)) != 0)
        return GIM_ERR_FLUSH_NOT_COMPLETE;
    return 0;
}
}  // namespace

void GIMFLUSH_Initialize(void) { PRD_HolderRegister(F_HolderCheck); }

u16 GIMCTPCORE_FlushStart(u8 from_monitor) {
    // The flush runs on task 0 with its parameter record. Whatever refuses
    // the flush does so before anything changes: a flush that does not
    // start leaves the loads, plots and images as they were.
    MIC_ImageParams* params = nullptr;
    u16 status = GIM_TaskCount > 0 ? MIC_ImageParamPtrGet(0, &params) : 0;
    if (status == 0) status = GIM_Server.flush_start(F_FlushCallback, &GIM_FlushStatus);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "Flush Start Failed! (%d='%s')\n", static_cast<s32>(status), GIM_ErrorText(status));
        return status;
    }
    if (GIM_TaskCount > 0) GIM_Tasks[0].params = params;
    // Every flush, the workstation's and the console's, resets the media
    // records (a load not started yet is taken back from the scheduler, so
    // that it does not wait behind the plate the flush takes off), the plot
    // records, the SR measurement and the drum state. The flush runs
    // whatever a reset answers: the failure is reported on its own.
    for (GIM_FlushReset r : F_Resets) {
        const u16 reset = r != nullptr ? r() : 0;
        if (reset != 0) {
            VBS_Printf(GIM_EXPERT, "Flush reset failed! (%d='%s')\n", static_cast<s32>(reset), GIM_ErrorText(reset));
            WMD_UnsolicitedErrorReport(reset);
        }
    }
    GIMCORE_FlushTakesImages();
    // The flush stops any plot of the workstation's: it is not imaged.
    GIMPLOT_PlotsCutShort();
    VBS_Printf(GIM_EXPERT, "Flush has started\n");
    WMD_DeviceStateSet(WMD_STATE_INITIALIZING);
    GIM_FlushFromMonitor = from_monitor;
    return 0;
}

u16 GIMCTPCORE_FlushEnd(void) {
    u16 status = 0;
    switch (F_FlushStatusGet()) {
    case MIC_FLUSH_ACTIVE: status = GIM_ERR_FLUSH_NOT_READY; break;
    case MIC_FLUSH_COMPLETE:
        status = MIC_FlushEnd();
        if (status == 0) {
            GIMCORE_ResetMICTaskInfo();
            GIM_FlushRequired = 0;
            WMD_DeviceStateSet(WMD_STATE_READY);
            VBS_Printf(GIM_EXPERT, "FLUSH COMPLETED SUCCESSFULLY\n");
        }
        break;
    case MIC_FLUSH_INACTIVE: status = GIM_ERR_NO_FLUSH; break;
    default: status = GIM_ERR_FLUSH_STATE; break;
    }
    if (status != 0)
        VBS_Printf(GIM_EXPERT, "Flush End Failed! (%d='%s')\n", static_cast<s32>(status), GIM_ErrorText(status));
    return status;
}

void GIMCORE_CB_FlushStart(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    const u16 status = GIMCTPCORE_FlushStart(0);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    const u8 answer = static_cast<u8>(F_FlushStatusGet());
    GIM_Answer(handle, &answer, 1);
}

void GIMCORE_CB_FlushEnd(WMD_CommandHandle handle) {
    const u16 status = GIMCTPCORE_FlushEnd();
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    GIM_ImagesActive = 0;
    GIM_GroupsActive = 0;
    WMD_ResponseSend(handle, nullptr, 0);
}

// The status taken when the change was posted, so that every change reaches
// the workstation in order even when the flush moves on quickly.
void GIM_FlushStatusSend(u32 status_snapshot, u32 gui_snapshot) {
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    u8* p = static_cast<u8*>(buffer);
    u16 status = static_cast<u16>(status_snapshot), gui = static_cast<u16>(gui_snapshot);
    if (status_snapshot == 0xFFFF) {
        GIM_StatusObtain(&GIM_FlushStatus);
        status = GIM_FlushStatus.Status;
        gui = GIM_FlushStatus.GuiStatus;
        GIM_StatusRelease(&GIM_FlushStatus);
    }
    p[0] = static_cast<u8>(status);
    GIM_Big16(p + 1, gui);
    WMD_UnsolicitedStatusSend(WMD_STATUS_FLUSH, buffer, 3);
    if (status == MIC_FLUSH_COMPLETE && GIM_FlushFromMonitor) {
        if (GIMCTPCORE_FlushEnd() == 0) {
            GIM_ImagesActive = 0;
            GIM_GroupsActive = 0;
        }
    }
}

void GIM_FlushErrorProcess(MSG_Message* message) {
    u16 kind = 0;
    if (message != nullptr) MSG_TypeGet(message, &kind);
    if (message != nullptr && kind == MSG_KIND_ERROR) {
        u16 code = 0;
        MSG_StateCodeGet(message, &code);
        ERR_ParamBlock block{};
        MSG_ErrorParamsCopy(message, &block);
        u16 base = code;
        ERR_ParamErrorResolve(&base, nullptr);
        const char* text = nullptr;
        ERR_ErrorClass err_class = ERR_CLASS_RECOVERABLE;
        if (ERR_DescriptionLookup(base, &text, &err_class) != 0 || text == nullptr) text = "*** Error ***";
        VBS_Printf(GIM_EXPERT, "**** FLUSH ERROR: %.4u: %s\n", static_cast<u32>(base), text);
        WMD_UnsolicitedErrorSend(base, err_class, &block);
    } else {
        VBS_Printf(GIM_EXPERT, "*** Unknown FLUSH Message received!\n");
    }
    if (message != nullptr) MSG_Release(message);
    GIM_DeviceResetPrompt();
}

void GIM_DeviceResetPrompt(void) {
    u16 status = WMD_PromptCreate(&F_ResetSlot);
    if (status == 0) status = WMD_PromptSetup(F_ResetSlot, 1, 260, GIM_ERR_FLUSH_FAILURE, nullptr, F_ResetPromptClosed);
    if (status == 0) status = WMD_PromptButtonAdd(F_ResetSlot, 129, "Reset", F_ResetPromptButton);
    if (status == 0) status = WMD_PromptPost(F_ResetSlot);
    if (status != 0) {
        if (F_ResetSlot != WMD_PROMPT_NONE) WMD_PromptRemove(&F_ResetSlot);
        VBS_Printf(GIM_EXPERT, "***** ERROR: Unable to create RESET prompt. Device MUST be RESET!\n");
    }
}

// ---- Watchdog ---------------------------------------------------------------------

void GIM_WatchdogTimeoutSet(u16 seconds) { F_WatchdogSeconds = static_cast<u16>(seconds + 1); }

bool GIM_WatchdogEnabled(void) { return F_WatchdogSeconds != 0; }

void GIM_WatchdogRestart(void) {
    F_LiftSuppression = false;
    WMD_UnsolicitedStatusSuppress(0);
    if (NU_Control_Timer(&GIM_WatchdogTimer, NU_DISABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM_WatchdogRestart", "GIMFLUSH", __LINE__);
    if (F_WatchdogSeconds != 0 &&
        NU_Reset_Timer(&GIM_WatchdogTimer, GIM_WatchdogTimerExpired, static_cast<UNSIGNED>(F_WatchdogSeconds) * 20, 0,
                       NU_ENABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM_WatchdogRestart", "GIMFLUSH", __LINE__);
}

void GIM_WatchdogStop(void) {
    F_WatchdogSeconds = 0;
    F_LiftSuppression = false;
    WMD_UnsolicitedStatusSuppress(0);
    NU_Control_Timer(&GIM_WatchdogTimer, NU_DISABLE_TIMER);
}

void GIM_CommandReceived(u16) {
    if (F_WatchdogSeconds != 0) {
        GIM_WatchdogRestart();
    } else if (F_LiftSuppression) {
        F_LiftSuppression = false;
        WMD_UnsolicitedStatusSuppress(0);
    }
}

void GIM_WatchdogTimerExpired(UNSIGNED) {
    F_WatchdogSeconds = 0;
    NU_Control_Timer(&GIM_WatchdogTimer, NU_DISABLE_TIMER);
    NU_Control_Timer(&GIM_AbortTimer, NU_DISABLE_TIMER);
    NU_Reset_Timer(&GIM_AbortTimer, GIM_AbortTimerExpired, 200, 0, NU_ENABLE_TIMER);
    WMD_UnsolicitedStatusSuppress(1);
    F_LiftSuppression = true;
    GIM_Post(GIM_MSG_WATCHDOG_EXPIRED, false);
}

void GIM_AbortTimerExpired(UNSIGNED) {
    NU_Control_Timer(&GIM_AbortTimer, NU_DISABLE_TIMER);
    GIM_Post(GIM_MSG_WATCHDOG_CLEARED, false);
}

void GIM_WatchdogExpiredProcess(void) {
    VBS_Printf(GIM_CUSTOMER, "*** WS Watchdog Timer Expired, Aborting subsystems\n");
    PRD_AbortRaise(25, GIM_ERR_WATCHDOG);
}

void GIM_WatchdogClearedProcess(void) {
    VBS_Printf(GIM_CUSTOMER, "*** WS Watchdog Timer Abort Complete\n");
    PRD_AbortRaise(25, 0);
}
