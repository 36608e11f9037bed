// Image jobs: the image commands, the image-parameter list and the status
// road from main image control to the workstation.
#include <cstring>

#include "Core/MON/MON.h"
#include "Job/GIM/GIMPRIV.h"

namespace {

void F_TimerStop(u8 task) {
    if (NU_Control_Timer(&GIM_Tasks[task].timer, NU_DISABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMCORE timer", "GIMCORE", __LINE__);
}

bool F_Ignored(u8 tag) {
    return (tag >= 10 && tag <= 14) || tag == 17 || (tag >= 23 && tag <= 29) || tag == 31 || (tag >= 33 && tag <= 35);
}

const char* F_YesNo(u32 v) { return v != 0 ? "YES" : "NO"; }

// One known tag into the record; false when the tag is not the core's.
bool F_Apply(u8 tag, u32 v, MIC_ImageParams* r, u16* result) {
    const s32 sv = static_cast<s32>(v);
    switch (tag) {
    case 1: r->Invert = v != 0; VBS_Printf(GIM_CUSTOMER, "PARAM: Invert = %s\n", F_YesNo(v)); break;
    case 2: r->Mirror = v != 0; VBS_Printf(GIM_CUSTOMER, "PARAM: Mirror = %s\n", F_YesNo(v)); break;
    case 3: r->Exposure = v; VBS_Printf(GIM_CUSTOMER, "PARAM: Exposure = %lu\n", v); break;
    case 4: r->ResolutionUnits = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Resolution Units = %u\n", v & 0xFF); break;
    case 5: r->MscanShift = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: MScan Offset = %ld\n", sv); break;
    case 6: r->MscanScale = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: MScan Scale = %ld\n", sv); break;
    case 7: r->ImageLengthMscan = v; VBS_Printf(GIM_CUSTOMER, "PARAM: MScan Length = %lu\n", v); break;
    case 8: r->SscanShift = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: SScan Offset = %ld\n", sv); break;
    case 9: r->SscanScale = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: SScan Scale = %ld\n", sv); break;
    case 15: r->StrokeShift = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Stroke Shift = %u\n", v & 0xFF); break;
    case 16: r->RipByteOrder = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Byte Order = %u\n", v & 0xFF); break;
    case 19:
        r->TestPlot = 1;
        r->TestPatternNum = static_cast<u16>(v);
        VBS_Printf(GIM_CUSTOMER, "PARAM: Test Pattern = %u\n", v & 0xFFFF);
        break;
    case 20: r->MediaIndex = v; VBS_Printf(GIM_CUSTOMER, "PARAM: Media Id = %lu\n", v); break;
    case 21: r->MscanResolution = static_cast<u16>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: MScan Resolution = %u\n", v & 0xFFFF); break;
    case 22: r->SscanResolution = static_cast<u16>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: SubScan Resolution = %u\n", v & 0xFFFF); break;
    case 30: r->MediaThickness = static_cast<u16>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Media Thickness = %u\n", v & 0xFFFF); break;
    case 32: r->MediaType = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Media Type = %lu\n", v & 0xFF); break;
    case 36: r->ScanLines = v; VBS_Printf(GIM_CUSTOMER, "PARAM: SScan Scanlines = %lu\n", v); break;
    case 38: r->RotatePlate = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Rotate Plate = %u\n", v & 0xFF); break;
    case 41: r->MediaLengthMscan = v * 1000; VBS_Printf(GIM_CUSTOMER, "PARAM: Media Len ( MScan ) = %lu\n", r->MediaLengthMscan); break;
    case 42: r->MediaLengthSscan = v * 1000; VBS_Printf(GIM_CUSTOMER, "PARAM: Subscan Size = %lu\n", r->MediaLengthSscan); break;
    case 48: VBS_Printf(GIM_CUSTOMER, "PARAM: Load Method = %u\n", v); break;
    case 49: r->CassetteNumber = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Bay # = %u\n", v & 0xFF); break;
    case 54: r->Gapless = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Seamless = %lu\n", v & 0xFF); break;
    case 56: r->MediaLengthMscan = v; VBS_Printf(GIM_CUSTOMER, "PARAM: Media Len ( MScan ) = %lu\n", v); break;
    case 57: r->MediaLengthSscan = v; VBS_Printf(GIM_CUSTOMER, "PARAM: Subscan Size = %lu\n", v); break;
    case 58: VBS_Printf(GIM_CUSTOMER, "PARAM: CylinderID = %lu\n", v); break;
    case 59: r->MediaOffsetMscan = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: Media GC MSOffset = %ld\n", sv); break;
    case 60: r->MediaOffsetSscan = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: Media GC SSOffset = %ld\n", sv); break;
    case 62: r->EdgeDetectMode = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Edge Detect Mode = %lu\n", v & 0xFF); break;
    case 63:
        // Proof type 0 would wrap to index 255, a proof that does not exist.
        if (v == 0) {
            VBS_Printf(GIM_CUSTOMER, "Invalid Proof Type 0 received from workstation\n");
            *result = GIM_ERR_INVALID_PARAMETER;
            break;
        }
        r->ProofIndex = static_cast<u8>(v - 1);
        VBS_Printf(GIM_CUSTOMER, "PARAM: Proof Type = %u\n", v);
        break;
    case 64: r->EdgePos = sv; VBS_Printf(GIM_CUSTOMER, "PARAM: Edge position = %ld\n", sv); break;
    case 65: r->MediaCount = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Media Stacks = %u\n", v & 0xFF); break;
    case 66: r->ImageSide = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Image Side = %lu\n", v & 0xFF); break;
    case 72: r->UnloadMethod = v; VBS_Printf(GIM_CUSTOMER, "PARAM: Unload Method = %lu\n", v); break;
    case 75: r->StackLocations = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Stack Locations = %lx\n", v & 0xFF); break;
    case 76: r->MscanResolutionPflt = v; VBS_Printf(GIM_CUSTOMER, "PARAM: MScan VMR Resolution = %y\n", v); break;
    case 77: r->SlOverImpression = v; VBS_Printf(GIM_CUSTOMER, "PARAM: Sleeve Overimpression = %lx\n", v); break;
    case 78: r->CheckImageCRC = v != 0; VBS_Printf(GIM_CUSTOMER, "PARAM: Check Image CRC = %s\n", F_YesNo(v)); break;
    default: return false;
    }
    return true;
}

void F_Unknown(u8 tag, u16* result) {
    VBS_Printf(GIM_CUSTOMER, "Unknown Image parameter %.2X received from workstation\n", static_cast<u32>(tag));
    *result = GIM_ERR_INVALID_PARAMETER;
}

u8 F_AnotherTaskFree(void) {
    u8 task = 0;
    return MIC_TaskIdGet(&task) == 0 ? 1 : 0;
}

// Logs the failure (format takes the code and its text) and answers it.
void F_Refuse(WMD_CommandHandle handle, const char* format, u16 code) {
    VBS_Printf(GIM_EXPERT, format, static_cast<u32>(code), GIM_ErrorText(code));
    WMD_ErrorResponseSend(handle, code);
}

// The list of a packet: count entries from `offset` bytes into the packet.
u16 F_PacketParams(const u8* packet, u16 payload_length, u8 count, u8 offset, MIC_ImageParams* record) {
    const u8* end = packet + RIF_HEADER_SIZE + payload_length;
    if (count == 0) return 0;
    return F_ProcessImageParams(count, packet + offset, end, record);
}

// The answer of an image command main image control decides (called in its
// task, or at once when nothing reached it).
constexpr char F_ParamsRefusal[] = "Image Params Failed! ( %u='%s' )\n";
constexpr char F_CancelRefusal[] = "Image Cancel Failed! ( %u='%s' )\n";
template <const char* Refusal>
void F_ImageAnswer(u16 status, UNSIGNED handle) {
    const auto h = static_cast<WMD_CommandHandle>(handle);
    if (status != 0) F_Refuse(h, Refusal, status);
    else WMD_ResponseSend(h, nullptr, 0);
}

// The parameter list of an "Img Params" packet, read from the command's
// packet (kept until its answer).
u16 F_ParamsApply(MIC_ImageParams* record, UNSIGNED handle) {
    const u8* payload = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    if (!GIM_Payload(static_cast<WMD_CommandHandle>(handle), &payload, &length, &packet)) return GIM_ERR_INTERNAL;
    return F_PacketParams(packet, length, payload[2], payload[3], record);
}

}  // namespace

bool GIM_TaskFree(void) { return F_AnotherTaskFree() != 0; }

void GIM_ActiveCheckStart(void) {
    if (GIM_ImagesActive == 0 && GIM_GroupsActive == 0) WMD_DeviceStateSet(WMD_STATE_ACTIVE);
}

void GIM_ActiveCheckEnd(void) {
    // A flush started and not ended yet keeps the machine initialising: its
    // end makes it ready.
    if (GIM_FlushRunning() || F_FlushIsComplete()) return;
    if (GIM_ImagesActive == 0 && GIM_GroupsActive == 0) WMD_DeviceStateSet(WMD_STATE_READY);
}

u16 F_ProcessImageParams(u8 count, const u8* first, const u8* end, MIC_ImageParams* record) {
    u16 result = 0;
    if (NU_Obtain_Semaphore(&record->Semaphore, NU_SUSPEND) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "F_ProcessImageParams", "GIMCORE", __LINE__);
    const u8* p = first;
    for (u16 i = 0; i < count; ++i) {
        // An entry that would run past the packet ends the list.
        if (p + 2 > end || p + 2 + p[1] > end) {
            VBS_Printf(GIM_CUSTOMER, "Image parameter list runs past the packet (entry %u of %u)\n",
                       static_cast<u32>(i + 1), static_cast<u32>(count));
            result = GIM_ERR_INVALID_PARAMETER;
            break;
        }
        const u8 tag = p[0];
        const u8 length = p[1];
        const u8* entry = p;
        p += 2 + length;
        if (F_Ignored(tag)) {
            VBS_Printf(GIM_EXPERT, "Image parameter %.2X IGNORED!\n", static_cast<u32>(tag));
            continue;
        }
        if (length == 0 || length > 4) {
            F_Unknown(tag, &result);
            continue;
        }
        u32 value = 0;
        for (u8 b = 0; b < length; ++b) value = value << 8 | entry[2 + b];
        if (F_Apply(tag, value, record, &result)) continue;
        if (GIMCTPCORE_ImageParamProcess(entry, record) != 0) F_Unknown(tag, &result);
    }
    if (NU_Release_Semaphore(&record->Semaphore) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "F_ProcessImageParams", "GIMCORE", __LINE__);
    return result;
}

u16 GIM_ImageTaskIndexFind(u16 image_id, u8* task) {
    if (image_id != 0)
        for (u8 t = 0; t < GIM_TaskCount; ++t)
            if (GIM_Tasks[t].image_id == image_id) {
                *task = t;
                return 0;
            }
    return GIM_ERR_INVALID_IMAGE_ID;
}

u16 GIM_ImageIdFreeCheck(u16 image_id, bool groups) {
    if (image_id == 0) return 0;
    for (u8 t = 0; t < GIM_TaskCount; ++t)
        if (GIM_Tasks[t].image_id == image_id && GIM_Tasks[t].kept == 0) return GIM_ERR_IMAGE_ID_HELD;
    if (groups)
        for (u8 i = 0; i < GIM_GroupMax; ++i)
            for (u8 k = 0; GIM_Groups[i].id != 0 && k < GIM_Groups[i].count && k < 2; ++k)
                if (GIM_Groups[i].image_ids[k] == image_id) return GIM_ERR_IMAGE_ID_HELD;
    return 0;
}

void GIM_ImageIdKeptForget(u16 image_id) {
    for (u8 t = 0; image_id != 0 && t < GIM_TaskCount; ++t)
        if (GIM_Tasks[t].image_id == image_id && GIM_Tasks[t].kept != 0) GIM_TaskTaken(t);
}

void GIM_TaskTaken(u8 task) {
    if (task >= GIM_TaskCount || GIM_Tasks[task].kept == 0) return;
    GIM_Tasks[task].image_id = 0;
    GIM_Tasks[task].kept = 0;
}

namespace {
// The task of an image job. A plot of "Plot Start" is no image job: main
// image control runs nothing on its task, so a parameter update, cancel or
// end there would be answered as done while the plot goes on untouched;
// its id is none of theirs ("Plot End" ends it).
u16 F_JobTaskFind(u16 image_id, u8* task) {
    const u16 status = GIM_ImageTaskIndexFind(image_id, task);
    if (status == 0 && GIM_Tasks[*task].image_job == 0) return GIM_ERR_INVALID_IMAGE_ID;
    return status;
}

// The image ID at the head of a command's payload and its image job's task.
u16 F_ImageTaskOf(WMD_CommandHandle handle, u16* image_id, u8* task) {
    const u8* payload = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &payload, &length);
    *image_id = length >= 2 ? GIM_Read16(payload) : 0;
    return F_JobTaskFind(*image_id, task);
}
}  // namespace

void GIMCORE_ResetMICTaskInfo(void) {
    for (u8 t = 0; t < GIM_TaskCount; ++t) {
        GIM_TaskInfo& info = GIM_Tasks[t];
        info.image_id = 0;
        info.status.Status = 0;
        info.status.GuiStatus = 0;
        info.status.Flags = 0;
        info.status.Progress = MPC_Progress{};
        info.params = nullptr;
        info.error = GIM_ErrorRecord{};
        info.image_job = 0;
        info.flushed = 0;
        info.ended = 0;
        info.kept = 0;
        NU_Control_Timer(&info.timer, NU_DISABLE_TIMER);
    }
    GIM_GroupsClear();
}

void GIMCORE_FlushTakesImages(void) {
    for (u8 t = 0; t < GIM_TaskCount; ++t)
        if (GIM_Tasks[t].image_job != 0) GIM_Tasks[t].flushed = 1;
}

namespace {
bool F_ImageComplete(u8 task) {
    GIM_StatusObtain(&GIM_Tasks[task].status);
    const bool complete = GIM_Tasks[task].status.Status == MIC_IMAGE_COMPLETE;
    GIM_StatusRelease(&GIM_Tasks[task].status);
    return complete;
}

// The image told the workstation its error (status 4112, the error recorded
// and reported) and waits for its cancel: it no longer runs.
bool F_ErrorAwaitsCancel(u8 task) {
    GIM_TaskInfo& info = GIM_Tasks[task];
    GIM_StatusObtain(&info.status);
    const bool error = info.status.Status == GIM_IMAGE_ERROR;
    GIM_StatusRelease(&info.status);
    return error && info.error.code != 0 && info.flushed == 0;
}
}  // namespace

void GIM_ImageStatusPack(u8 task, u8* out) {
    GIM_TaskInfo& info = GIM_Tasks[task];
    GIM_StatusObtain(&info.status);
    GIM_Big16(out, info.image_id);
    GIM_Big16(out + 2, info.status.Status);
    GIM_Big16(out + 4, info.status.GuiStatus);
    out[6] = info.status.Progress.percent;
    out[7] = info.status.Flags;
    GIM_Big32(out + 8, info.status.Progress.retraces);
    GIM_StatusRelease(&info.status);
}

u16 F_ImagingStatusSend(u8 task) {
    if (task >= GIM_TaskCount) {
        VBS_Printf(GIM_EXPERT, "**** F_ImagingStatusSend( ) called with invalid task id ( %u ) ****\n",
                   static_cast<u32>(task));
        return GIM_ERR_INVALID_TASK;
    }
    // A periodic status asked before its Img End names no image any more.
    if (GIM_Tasks[task].ended != 0) return 0;
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    GIM_ImageStatusPack(task, static_cast<u8*>(buffer));
    return WMD_UnsolicitedStatusSend(WMD_STATUS_IMAGE, buffer, GIM_IMAGE_STATUS_SIZE);
}

void GIMCORE_ImageStatusChangeCB(u8 task, MSG_Message* message) {
    if (task >= GIM_TaskCount) {
        VBS_Printf(GIM_EXPERT, "*** GIMCORE_ImageStatusChangeCB( ) called with invalid task ID ( %u ) ***\n",
                   static_cast<u32>(task));
        if (message != nullptr) MSG_Release(message);
        return;
    }
    GIM_TaskInfo& info = GIM_Tasks[task];
    if (info.ended != 0) {
        VBS_Printf(GIM_DEBUG, "Task %u: report of an image already ended not sent\n", static_cast<u32>(task));
        if (message != nullptr) MSG_Release(message);
        return;
    }
    if (message != nullptr) {
        VBS_Printf(GIM_DEBUG, "\n====> Img callback( %d ) MESSAGE received\n", static_cast<s32>(task));
        GIM_PostPointer(GIM_MSG_IMAGING_ERROR, task, message);
        return;
    }
    GIM_StatusObtain(&info.status);
    const u16 id = info.image_id, status = info.status.Status, gui = info.status.GuiStatus;
    const u8 flags = info.status.Flags, percent = info.status.Progress.percent;
    const u32 retraces = info.status.Progress.retraces;
    GIM_StatusRelease(&info.status);
    if (status == 1) VBS_Printf(GIM_EXPERT, "*** INACTIVE Image State detected in callback!!");
    GIM_Post(GIM_MSG_IMAGE_STATUS, true, id, status, gui, flags, percent, retraces);
    if (gui == 16)
        VBS_Printf(GIM_CUSTOMER, "Image ID%u: Image status='%s'\n", static_cast<u32>(id), GIM_ImageStatusName(status));
    else
        VBS_Printf(GIM_CUSTOMER, "Image ID%u: Image status='%s', GUI status='%s'\n", static_cast<u32>(id),
                   GIM_ImageStatusName(status), GIM_GuiStatusName(gui));
}

// ---- Image commands -------------------------------------------------------------------

void GIMCORE_CB_ImageStart(WMD_CommandHandle handle) {
    const u8* payload = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &payload, &length, &packet);
    if (GIM_LockedOut(handle)) return;
    if (length < 5) {
        WMD_ErrorResponseSend(handle, GIM_ERR_INVALID_PARAMETER);
        return;
    }
    const u16 image_id = GIM_Read16(payload);
    const u8 interval = payload[2], count = payload[3], offset = payload[4];
    u8 task = 0, in_group = 0;
    bool reserved = false, started = false;
    // An id whose image has its task already is refused before anything of
    // that image is touched; an image its group lists is this start's.
    u16 status = GIM_ImageIdFreeCheck(image_id, false);
    if (status == 0) GIM_GroupImageTaskFind(image_id, &in_group, &task);
    if (status == 0 && in_group == 0) {
        status = MIC_TaskReserve(&task);
        reserved = status == 0;
    }
    if (status == 0) {
        VBS_Printf(GIM_CUSTOMER, "******************************************************************\n");
        VBS_Printf(GIM_CUSTOMER, "Image Start: ImageID=%d, {Task=%d}, Interval=%d second%s\n", static_cast<s32>(image_id),
                   static_cast<s32>(task), static_cast<s32>(interval), interval > 1 ? "s" : "");
        if (GIM_BypassWarningShown()) {
            GIM_BypassWarningShow();
            MON_Printf("\n\n**** WARNING: one or more components have been bypassed! ****\n\n");
        }
        MIC_ImageParams* record = nullptr;
        status = MIC_ImageParamPtrGet(task, &record);
        if (status != 0 || record == nullptr) {
            if (status == 0) status = GIM_ERR_INTERNAL;
            VBS_Printf(GIM_EXPERT, "*** ERROR!!! Image Task %d param structure not found! ( Err %.4u )***",
                       static_cast<s32>(task), static_cast<u32>(status));
        } else {
            GIM_TaskInfo& info = GIM_Tasks[task];
            info.params = record;
            MIC_ImageParamDefaultsSet(record);
            info.image_id = image_id;
            info.image_job = 1;
            info.flushed = 0;
            info.ended = 0;
            info.kept = 0;
            info.error = GIM_ErrorRecord{};
            status = F_PacketParams(packet, length, count, offset, record);
            if (status != 0) {
                VBS_Printf(GIM_EXPERT, "*** Failed to process Image Params! ( Err %.4u )***", static_cast<u32>(status));
            } else {
                status = MIC_ImageStart(task, image_id, GIMCORE_ImageStatusChangeCB, &info.status);
                if (status != 0)
                    VBS_Printf(GIM_EXPERT, "*** Failed to start Image! ( Err %.4u )***", static_cast<u32>(status));
                else
                    started = true;
            }
            if (!started) info.image_id = 0;
        }
    }
    if (!started) {
        if (reserved) MIC_TaskFree(task);
        F_Refuse(handle, "*** Image Start Failed! ( %u='%s' )\n", status);
        return;
    }
    GIM_ImageIdKeptForget(image_id);
    F_TimerStop(task);
    if (interval > 0) {
        const UNSIGNED ticks = static_cast<UNSIGNED>(interval) * 20;
        if (NU_Reset_Timer(&GIM_Tasks[task].timer, GIM_StatusTimerExpired, ticks, ticks, NU_ENABLE_TIMER) != NU_SUCCESS)
            ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMCORE_CB_ImageStart", "GIMCORE", __LINE__);
    }
    const u8 answer = F_AnotherTaskFree();
    GIM_Answer(handle, &answer, 1);
    VBS_Printf(GIM_EXPERT, "Image Start was successful\n");
    GIM_ActiveCheckStart();
    ++GIM_ImagesActive;
}

void GIMCORE_CB_ImageParams(WMD_CommandHandle handle) {
    const u8* payload = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &payload, &length, &packet);
    u16 status = GIM_ERR_INVALID_PARAMETER;
    if (length >= 4) {
        const u16 image_id = GIM_Read16(payload);
        u8 task = 0;
        status = F_JobTaskFind(image_id, &task);
        if (status == 0) {
            GIM_StatusObtain(&GIM_Tasks[task].status);
            if (GIM_Tasks[task].status.Status == 0) status = GIM_ERR_INVALID_IMAGE_ID;
            GIM_StatusRelease(&GIM_Tasks[task].status);
        }
        if (status != 0) {
            VBS_Printf(GIM_CUSTOMER, "Image Params: ImageID=%d ( INVALID! )\n", static_cast<s32>(image_id));
        } else {
            VBS_Printf(GIM_CUSTOMER, "Image Params: ImageID=%d, {Task=%d}\n", static_cast<s32>(image_id),
                       static_cast<s32>(task));
            // A flush cancels the image, and may have taken its task (and the
            // parameter record) for itself: nothing of the list is applied.
            if (GIM_Tasks[task].flushed != 0) status = GIM_ERR_CANCELLED_BY_FLUSH;
            // Main image control alone knows whether the image still runs:
            // it takes the list (into the image's own parameters, untouched
            // when refused) and the command is answered with its result.
            if (status == 0)
                status = MIC_ImageParamsUpdateAnswered(task, F_ParamsApply, F_ImageAnswer<F_ParamsRefusal>, handle);
            if (status == 0) return;
        }
    }
    F_ImageAnswer<F_ParamsRefusal>(status, handle);
}

void GIMCORE_CB_ImageCancel(WMD_CommandHandle handle) {
    u16 image_id = 0;
    u8 task = 0;
    u16 status = F_ImageTaskOf(handle, &image_id, &task);
    if (status != 0) {
        VBS_Printf(GIM_CUSTOMER, "Image Cancel: ImageID=%d ( INVALID! )\n", static_cast<s32>(image_id));
    } else {
        VBS_Printf(GIM_CUSTOMER, "Image Cancel: ImageID=%d, {Task=%d}\n", static_cast<s32>(image_id),
                   static_cast<s32>(task));
        // The flush cancels the image already (its task may be the flush's
        // now): main image control is not asked again. Otherwise it answers:
        // an image that ended has nothing to cancel.
        if (GIM_Tasks[task].flushed == 0) {
            status = MIC_ImageCancelAnswered(task, F_ImageAnswer<F_CancelRefusal>, handle);
            if (status == 0) return;
        }
    }
    F_ImageAnswer<F_CancelRefusal>(status, handle);
}

void GIMCORE_CB_ImageEnd(WMD_CommandHandle handle) {
    u16 image_id = 0;
    u8 task = 0;
    u16 status = F_ImageTaskOf(handle, &image_id, &task);
    if (status == 0) {
        VBS_Printf(GIM_EXPERT, "Image End: ImageID=%d, {Task=%d}\n", static_cast<s32>(image_id), static_cast<s32>(task));
        status = MIC_ImageEnd(task);
        // A flush takes the task of an image it has cancelled once the image
        // is complete, and ends the image in main image control: the
        // workstation ends it as any complete image. So too an image that
        // failed before it ran (its start refused) whose task the flush
        // took: nothing of it is left to end, and it ends with its error.
        if (status != 0 && GIM_Tasks[task].flushed != 0 &&
            (F_ImageComplete(task) || status == GIM_ERR_TASK_NOT_IMAGE))
            status = 0;
        // An image that failed and waits for its cancel ends now with its
        // error: main image control runs the cancel (and unloads the plate
        // it holds) on its own and frees the task when the cancel completes;
        // the workstation hears nothing more of the image.
        if (status == GIM_ERR_IMAGE_RUNNING && F_ErrorAwaitsCancel(task)) {
            GIM_Tasks[task].ended = 1;
            status = MIC_ImageEndAtCancel(task);
            if (status != 0) GIM_Tasks[task].ended = 0;
        }
        // An image that main image control will not end yet (still running)
        // goes on: the workstation keeps its periodic status.
        if (status == 0) F_TimerStop(task);
    }
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "Image End: ImageID=%d ( INVALID! )\n", static_cast<s32>(image_id));
        WMD_ErrorResponseSend(handle, status);
        VBS_Printf(GIM_EXPERT, "ERROR: Image End Failed: 0x%.4X ( %u='%s' )\n", static_cast<u32>(status),
                   static_cast<u32>(status), GIM_ErrorText(status));
        return;
    }
    if (GIM_ImagesActive > 0) --GIM_ImagesActive;
    GIM_TaskInfo& info = GIM_Tasks[task];
    info.image_id = 0;
    info.image_job = 0;
    info.flushed = 0;
    GIM_GroupImageRemove(image_id);
    if (info.error.code != 0) {
        GIM_ErrorPayloadAnswer(handle, info.error.base, &info.error.block);
    } else {
        const u8 answer = F_AnotherTaskFree();
        GIM_Answer(handle, &answer, 1);
    }
    VBS_Printf(GIM_EXPERT, "IMAGE END WAS SUCCESSFUL\n");
    info.error.code = 0;
    info.error.base = 0;
    GIM_ActiveCheckEnd();
}
