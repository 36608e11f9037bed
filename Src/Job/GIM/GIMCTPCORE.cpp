// The product's side of the job side: its command table, its own small
// commands (options, head, doors), the head status of "Query Status", its
// image parameters and its lights.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Board/IOS/IOS.h"
#include "Core/UTL/UTL.h"
#include "Ctp/CTP.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/GIM/GIMPRIV.h"
#include "Prd/PRD.h"

namespace {

// Slot of the "Door Unlocked" prompt, or WMD_PROMPT_NONE while there is none. F_UnlockPromptPost
// builds no second prompt while a slot is held here, so the paths that end the prompt must set it
// back.
u8 F_UnlockSlot = WMD_PROMPT_NONE;

// ---- Light group ------------------------------------------------------------------------
struct GIM_LightGroup {
    // Ticks left until the next phase change; it restarts from reload.
    u8 countdown;
    u8 reload;
    // Pattern of the previous tick. The next tick writes just the points whose bit differs from
    // it.
    u16 last;
    u8 phase;
    u16 lit;
    // In the u16 masks bit i stands for points[i]. A bit is set here when the point's name was
    // found; points without it are not written.
    u16 valid;
    u16 flashing;
    u8 count;
    u8 pattern_length;
    u8 pattern_index;
    // When set, with a pattern_length above 0, these masks replace lit and flashing, and one step
    // is taken at each phase change.
    const u16* patterns;
    IOS_PointHandle* points;
};
GIM_LightGroup F_Lights;
NU_TIMER F_LightTimer;

// The name list must end with nullptr. At most 16 names are used, one for each bit of the u16
// masks.
void GIM_LightGroupInit(GIM_LightGroup* group, u32 period, const char* const* names) {
    // The period is counted in ticks and must fit the u8 countdown, so 300 becomes 255.
    const u8 reload = static_cast<u8>(period > 255 ? 255 : period);
    *group = GIM_LightGroup{reload, reload, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
    u8 count = 0;
    while (names[count] != nullptr && count < 16) ++count;
    group->count = count;
    // With no names, points stays null, and count 0 keeps the tick from touching it.
    if (count == 0) return;
    void* memory = nullptr;
    if (UTL_BufferFalloc(&memory, count * sizeof(IOS_PointHandle), NU_NO_SUSPEND, 0) != 0 || memory == nullptr)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIM light group", "GIMCTPCORE", __LINE__);
    group->points = static_cast<IOS_PointHandle*>(memory);
    for (u8 i = 0; i < count; ++i) {
        group->points[i] = IOS_PointHandle{};
        // A missing point doesn't stop the group: its valid bit stays 0, the tick skips it, and
        // the other lights still work.
        if (IOS_PointFind(names[i], &group->points[i], 0) != 0) {
            VBS_Printf(GIM_EXPERT, "\nERROR: IO point \"%s\" not found\n", names[i]);
            continue;
        }
        group->valid = static_cast<u16>(group->valid | (1u << i));
        // Brings the output in line with last, which starts at 0. The tick writes changes alone,
        // so a light that was already on would otherwise stay on.
        IOS_PointWrite(&group->points[i], 0);
    }
}

// Advances the phase when the countdown runs out, works out the wanted pattern, then writes the
// differences. With reload 1 the phase flips on every tick.
void GIM_LightGroupTick(GIM_LightGroup* group) {
    if (group->countdown > 0) --group->countdown;
    if (group->countdown == 0) {
        group->phase = group->phase ? 0 : 1;
        group->countdown = group->reload;
        // Wraps at the end of the list: with three patterns the index runs 0, 1, 2, 0.
        if (group->patterns != nullptr && group->pattern_length > 0)
            group->pattern_index = static_cast<u8>((group->pattern_index + 1) % group->pattern_length);
    }
    u16 pattern = 0;
    // Without a pattern list, steady lights show in both phases and flashing ones in phase 1. With
    // lit 0b11 and flashing 0b10 the result is 0b01 in phase 0 and 0b11 in phase 1.
    if (group->patterns != nullptr && group->pattern_length > 0)
        pattern = group->patterns[group->pattern_index];
    else
        pattern = static_cast<u16>(group->lit & (~group->flashing | (group->phase ? group->flashing : 0)));
    for (u8 i = 0; i < group->count; ++i) {
        const u16 bit = static_cast<u16>(1u << i);
        if ((group->valid & bit) != 0 && ((pattern ^ group->last) & bit) != 0)
            IOS_PointWrite(&group->points[i], (pattern & bit) != 0 ? 1 : 0);
    }
    // Stored after the loop, because the loop compares against the old value.
    group->last = pattern;
}

// Nucleus calls this on timer expiry, outside any task, so nothing added to the tick may suspend.
void F_LightTimerExpired(UNSIGNED) { GIM_LightGroupTick(&F_Lights); }

// ---- Doors ------------------------------------------------------------------------------------
void F_UnlockPromptClosed(u8) {
    VBS_Printf(GIM_CUSTOMER, "Unlock prompt closed. Locking doors\n");
    // The doors are not left unlocked once the prompt that announces it has gone.
    PRD_DoorsLock(3);
    F_UnlockSlot = WMD_PROMPT_NONE;
}

void F_UnlockPromptPost(void) {
    VBS_Printf(GIM_CUSTOMER, "Creating \"Door Unlocked\" prompt \n");
    // A second unlock while the prompt is up keeps the existing prompt.
    if (F_UnlockSlot != WMD_PROMPT_NONE) return;
    u16 status = WMD_PromptCreate(&F_UnlockSlot);
    // Each step runs only if the one before it succeeded, so status holds the first failure. The
    // last argument is the routine that locks the doors when the prompt closes.
    if (status == 0) status = WMD_PromptSetup(F_UnlockSlot, 1, 260, GIM_ERR_DEVICE_UNLOCKED, nullptr, F_UnlockPromptClosed);
    if (status == 0) status = WMD_PromptButtonAdd(F_UnlockSlot, 128, "Lock", nullptr);
    if (status == 0) status = WMD_PromptPost(F_UnlockSlot);
    if (status != 0) {
        // The unlock command has already been answered by now, so the failure is reported
        // unsolicited, and the doors are locked again because no prompt would show that they are
        // open.
        WMD_UnsolicitedErrorReport(status);
        PRD_DoorsLock(3);
        if (F_UnlockSlot != WMD_PROMPT_NONE) WMD_PromptRemove(&F_UnlockSlot);
        F_UnlockSlot = WMD_PROMPT_NONE;
    }
}

// ---- Head -----------------------------------------------------------------------------------
void F_LaserInfoCallback(u16 status, void* context, const YEH_WriteLaserInfoRecord* info) {
    // The context is the command handle itself, cast to a pointer by GIMCTPCORE_HeadStatusQuery.
    // It must not be dereferenced or freed.
    const auto handle = static_cast<WMD_CommandHandle>(reinterpret_cast<std::uintptr_t>(context));
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    HIM_HeadInfo head{};
    HIM_HeadInfoGet(&head);
    // A missing record gets a value that matches no known state, so the second answer byte becomes
    // 0.
    const u32 state = info != nullptr ? info->state : 0xFFFFFFFFu;
    // The laser state is translated for the second byte: 0 and 1 give 7, 3 gives 1, and 2 or
    // anything higher than 3 gives 0.
    const u8 out[5] = {static_cast<u8>(head.head_type), static_cast<u8>(state <= 1 ? 7 : state == 3 ? 1 : 0), 0, 0, 0};
    GIM_Answer(handle, out, 5);
}

}  // namespace

// The number selects the handler. Registering a number again replaces the earlier handler, so a
// new command needs a number not yet in use.
void GIMCTPCORE_CommandsRegister(void) {
    // "Query Status" comes after the link's own registration and replaces it.
    WMD_CommandRegister(4, "Query Status", GIM_CB_QueryStatus);
    WMD_CommandRegister(1280, "Img Start", GIMCORE_CB_ImageStart);
    WMD_CommandRegister(1281, "Img End", GIMCORE_CB_ImageEnd);
    WMD_CommandRegister(1282, "Img Params", GIMCORE_CB_ImageParams);
    WMD_CommandRegister(1283, "Img Cancel", GIMCORE_CB_ImageCancel);
    WMD_CommandRegister(1300, "Query Img Err", GIM_CB_QueryImageError);
    WMD_CommandRegister(17, "Flush Start", GIMCORE_CB_FlushStart);
    WMD_CommandRegister(18, "Flush End", GIMCORE_CB_FlushEnd);
    WMD_CommandRegister(6, "Query Geometry", GIM_CB_QueryGeometry);
    WMD_CommandRegister(7, "Query Head", GIMCTPCORE_CB_QueryHead);
    WMD_CommandRegister(1298, "Query Options", GIMCTPCORE_CB_QueryOptions);
    WMD_CommandRegister(5, "Qry Media2", GIM_CB_QueryMedia2);
    WMD_CommandRegister(8, "Qry Resl.", GIM_CB_QueryResolution);
    WMD_CommandRegister(1336, "Query Group Avail", GIM_CB_QueryGroupAvail);
    WMD_CommandRegister(1334, "Query Multiple", GIM_CB_QueryMultiple);
    WMD_CommandRegister(1335, "Query Stacks", GIM_CB_QueryStacks);
    WMD_CommandRegister(1304, "Unlock", GIMCTPCORE_CB_Unlock);
    WMD_CommandRegister(1354, "Lock", GIMCTPCORE_CB_Lock);
    WMD_CommandRegister(1321, "Group Start", GIM_CB_GroupStart);
    WMD_CommandRegister(1322, "Group End", GIM_CB_GroupEnd);
    WMD_CommandRegister(1292, "Bay Open Start", GIMCTPCORE_CB_BayOpenStart);
    WMD_CommandRegister(1293, "Bay Open End", GIMCTPCORE_CB_BayOpenEnd);
    WMD_CommandRegister(1294, "Bay Online", GIMCTPCORE_CB_BayOnline);
    WMD_CommandRegister(1295, "Bay Offline", GIMCTPCORE_CB_BayOnline);
    WMD_CommandRegister(1297, "Bay Config Get", GIMCTPCORE_CB_BayConfigGet);
    WMD_CommandRegister(1296, "Bay Config Set", GIMCTPCORE_CB_BayConfigSet);
    WMD_CommandRegister(1309, "Drum Init", GIMDRUM_CB_Init);
    WMD_CommandRegister(1310, "Drum Move", GIMDRUM_CB_Move);
    WMD_CommandRegister(1311, "Drum Spin", GIMDRUM_CB_Spin);
    WMD_CommandRegister(1312, "Drum Stop", GIMDRUM_CB_Stop);
    WMD_CommandRegister(1313, "Drum Idle", GIMDRUM_CB_Idle);
    WMD_CommandRegister(1314, "Drum Cmd End", GIMDRUM_CB_CmdEnd);
    WMD_CommandRegister(20, "Car Move", GIMCAR_CB_Move);
    WMD_CommandRegister(1315, "Car Home", GIMCAR_CB_Home);
    WMD_CommandRegister(1316, "Car Away", GIMCAR_CB_Away);
    WMD_CommandRegister(21, "Car Move End", GIMCAR_CB_MoveEnd);
    WMD_CommandRegister(1317, "Latch Init.", GIM_CB_LatchInit);
    WMD_CommandRegister(1318, "Query Error.", GIM_CB_QueryError);
    WMD_CommandRegister(2, "Abort", GIM_CB_Abort);
    WMD_CommandRegister(1305, "Query Img Avail", GIM_CB_QueryImageAvail);
    WMD_CommandRegister(24, "Query Stat Data Types", GIM_CB_QueryStatDataTypes);
    WMD_CommandRegister(1337, "Property Set", GIMPROPERTY_CB_Set);
    WMD_CommandRegister(1338, "Property Get", GIMPROPERTY_CB_Get);
    WMD_CommandRegister(1339, "Media Load Start", GIMMEDIA_CB_LoadStart);
    WMD_CommandRegister(1340, "Media Load End", GIMMEDIA_CB_LoadEnd);
    WMD_CommandRegister(1341, "Media Unload Start", GIMMEDIA_CB_UnloadStart);
    WMD_CommandRegister(1342, "Media Unload End", GIMMEDIA_CB_UnloadEnd);
    WMD_CommandRegister(1343, "Plot Start", GIMPLOT_CB_PlotStart);
    WMD_CommandRegister(1344, "Plot End", GIMPLOT_CB_PlotEnd);
    WMD_CommandRegister(1368, "Focus Ramp", GIMPLOT_CB_FocusRamp);
    WMD_CommandRegister(1352, "SR Measure Start", GIMSR_CB_MeasureStart);
    WMD_CommandRegister(1353, "SR Measure End", GIMSR_CB_MeasureEnd);
    // The head status of "Query Status" (type 2).
    GIM_StatusDataHandlerRegister(2, GIMCTPCORE_HeadStatusQuery);
}

void GIMCTPCORE_LightsInit(void) {
    // The nullptr ends the list for GIM_LightGroupInit. A further light goes before it and takes
    // the next bit.
    static const char* const names[] = {"UI_LightError", nullptr};
    GIM_LightGroupInit(&F_Lights, 1, names);
    // The group is filled before the timer can run, since the expiry routine uses it. The timer is
    // created disabled and then enabled, and expires every 5 system ticks.
    ERR_NUC_NOFAIL(NU_Create_Timer(&F_LightTimer, "GIMTMR", F_LightTimerExpired, 0, 5, 5, NU_DISABLE_TIMER),
                   "GIMCTPCORE");
    ERR_NUC_NOFAIL(NU_Control_Timer(&F_LightTimer, NU_ENABLE_TIMER), "GIMCTPCORE");
}

// Writes the option codes to out and returns their number. The buffer must hold 12: eight
// conditional codes and four fixed ones. With just options 274 and 278 on, the result is 7, 6, 9,
// 16, 14, 254 and the count is 6.
u16 GIMCTPCORE_OptionCodesGet(u8* out) {
    // An option that can't be read counts as off.
    const auto on = [](PRD_OptionId id) {
        u8 v = 0;
        return PRD_OptionGet(id, &v) == 0 && v != 0;
    };
    u16 n = 0;
    if (on(274)) out[n++] = 7;
    // Two options share code 6, which is reported once even when both are on.
    if (on(277) || on(278)) out[n++] = 6;
    if (on(515)) out[n++] = 10;
    if (on(517)) out[n++] = 13;
    if (on(280)) out[n++] = 5;
    if (on(523)) out[n++] = 15;
    if (on(265)) out[n++] = 2;
    if (on(540)) out[n++] = 19;
    for (u8 code : {9, 16, 14, 254}) out[n++] = code;
    return n;
}

void GIMCTPCORE_CB_QueryOptions(WMD_CommandHandle handle) {
    u8 codes[12];
    // The codes are filled in while the arguments are evaluated, so they are ready before
    // GIM_Answer starts.
    GIM_Answer(handle, codes, GIMCTPCORE_OptionCodesGet(codes));
}

void GIMCTPCORE_CB_QueryHead(WMD_CommandHandle handle) {
    HIM_HeadInfo info{};
    const u16 status = HIM_HeadInfoGet(&info);
    if (status != 0 || info.online == 0) {
        // A failed read reports its own status; a head that was read but is offline reports
        // GIM_ERR_HEAD_NOT_READY.
        WMD_ErrorResponseSend(handle, status != 0 ? status : GIM_ERR_HEAD_NOT_READY);
        return;
    }
    const u8 out[5] = {static_cast<u8>(info.head_type), static_cast<u8>(info.firmware_major),
                       static_cast<u8>(info.firmware_minor), 1, 0};
    GIM_Answer(handle, out, 5);
}

// An offline head is answered at once with two bytes. Otherwise the answer comes later, as five
// bytes or an error, from F_LaserInfoCallback.
void GIMCTPCORE_HeadStatusQuery(WMD_CommandHandle handle) {
    HIM_HeadInfo info{};
    // The status is not checked; info starts zeroed, so if the call leaves it untouched the head
    // counts as offline.
    HIM_HeadInfoGet(&info);
    if (info.online == 0) {
        const u8 out[2] = {static_cast<u8>(info.head_type), 2};
        GIM_Answer(handle, out, 2);
        return;
    }
    const u16 status =
        EHI_WriteLaserInfo(reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)), F_LaserInfoCallback);
    // If the request could not be started, the error is sent here; otherwise the callback answers
    // the handle.
    if (status != 0) WMD_ErrorResponseSend(handle, status);
}

void GIMCTPCORE_CB_Lock(WMD_CommandHandle handle) {
    VBS_Printf(GIM_CUSTOMER, "Locking all doors\n");
    PRD_DoorsLock(3);
    // The prompt would be out of date once the doors are locked. Clearing the slot lets the next
    // unlock post a new one.
    if (F_UnlockSlot != WMD_PROMPT_NONE) WMD_PromptRemove(&F_UnlockSlot);
    F_UnlockSlot = WMD_PROMPT_NONE;
    WMD_ResponseSend(handle, nullptr, 0);
}

void GIMCTPCORE_CB_Unlock(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    VBS_Printf(GIM_CUSTOMER, "Unlocking all doors\n");
    const u16 status = PRD_DoorsUnlock(3);
    if (status != 0) {
        VBS_Printf(GIM_CUSTOMER, "Door unlock FAILED!\n");
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    VBS_Printf(GIM_CUSTOMER, "Doors Unlocked. Sending command response\n");
    // The response goes out before the prompt is built, so a prompt failure does not turn into a
    // second answer to this command.
    WMD_ResponseSend(handle, nullptr, 0);
    F_UnlockPromptPost();
}

u8 GIMCTPCORE_UnlockPromptSlotGet(void) { return F_UnlockSlot; }

// An entry is a tag byte, a length byte and then the data. image_params must point to a
// MIC_ImageParams, which is updated in place.
u16 GIMCTPCORE_ImageParamProcess(const u8* entry, void* image_params) {
    auto* r = static_cast<MIC_ImageParams*>(image_params);
    const u8 tag = entry[0], length = entry[1];
    if (tag == 0x27) {
        // Too many ids are refused before any is stored. A shorter list leaves the remaining
        // PunchID elements as they were.
        if (length > 2) {
            VBS_Printf(GIM_CUSTOMER, "ERROR: Punch Image Parameter contains too many punch id's (%d)\n",
                       static_cast<s32>(length));
            return GIM_ERR_INVALID_PARAMETER;
        }
        for (u8 i = 0; i < length; ++i) {
            r->PunchID[i] = entry[2 + i];
            VBS_Printf(GIM_CUSTOMER, "PARAM: PunchID[%d] = %u\n", static_cast<s32>(i + 1), static_cast<u32>(entry[2 + i]));
        }
        return 0;
    }
    if (tag != 0x34 && tag != 0x46 && tag != 0x49 && tag != 0x4A) return GIM_ERR_INVALID_PARAMETER;
    // A known tag whose length is 0 or doesn't fit 32 bits is skipped without an error, and its
    // field keeps its value.
    if (length == 0 || length > 4) return 0;
    u32 v = 0;
    // The value is big-endian: the bytes 01 2C give 0x012C, which is 300.
    for (u8 i = 0; i < length; ++i) v = v << 8 | entry[2 + i];
    switch (tag) {
    case 0x34: r->DataSource = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: DataSource = %d\n", static_cast<s32>(v & 0xFF)); break;
    case 0x46: r->Portrait = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Portrait = %u\n", v & 0xFF); break;
    case 0x49: r->EdgeMscanPos = v; VBS_Printf(GIM_CUSTOMER, "PARAM: EdgeDetectMscanPosition = %lu\n", v); break;
    // Only 0x4A gets here, because other tags were turned away above. A new tag has to be added to
    // that test as well as to the switch.
    default: r->EdgeMscanOffset = v; VBS_Printf(GIM_CUSTOMER, "PARAM: EdgeDetectMscanOffset = %lu\n", v); break;
    }
    return 0;
}

// State 2 turns the light on and state 0 turns it off. Any other state leaves it alone and returns
// 0.
u16 GIMCTPCORE_ErrorLightSet(u16, u8 state) {
    if (state == 2) return CTP_StatusLights_Control(0x200, 1);
    if (state == 0) return CTP_StatusLights_Control(0x200, 0);
    return 0;
}

// The product has no imaging light of its own.
u16 GIM_ImagingLightSet(u8) { return 0; }
