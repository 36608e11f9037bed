// The workstation's own media loads and unloads: one record per media
// instance, a small state machine per record fed by the four media commands
// and by the scheduler's completions, and unsolicited status 267 for every
// change of a record's state.
//
// The records are not locked: the link's handlers and the scheduler's
// callbacks run at the same priority without time slicing.

#include "Job/GIM/GIMPRIV.h"
#include "Job/MPI/MPI.h"
#include "Machine/CRG/CRG.h"
#include "MDH/MDHCTP.h"
#include "Prd/PRD.h"

GIM_Servers GIM_Server = {MDS_Load,         MDS_Unload,      MDS_DrumMediaInstanceGet, MDS_DrumMediaArgumentsGet,
                          MPC_PlotStart,    MPC_PlotShutdown, MPC_EventProcess,        MPC_MultiPlotCountSet,
                          MPC_FocusRampSet, MDS_Cancel,     MIC_FlushStart};

GIMMEDIA_Record GIMMEDIA_Records[GIMMEDIA_RECORDS];

namespace {

GIM_ErrorRecord F_MediaError;
const char* const F_LOAD = "Media Load";

using F_Routine = u16 (*)(u16 event, GIMMEDIA_Record* record);

void F_Reset(GIMMEDIA_Record& r) { r = GIMMEDIA_Record{0, -1, 0, nullptr, 0, 0, 0}; }

// A request's context for the scheduler: the record's place and the
// request's number, never 0.
u16 F_LastRequest = 0;
UNSIGNED F_RequestContext(GIMMEDIA_Record* r) {
    if (++F_LastRequest == 0) F_LastRequest = 1;
    r->request = F_LastRequest;
    return static_cast<UNSIGNED>(r->request) << 4 | static_cast<UNSIGNED>(r - GIMMEDIA_Records);
}
static_assert(GIMMEDIA_RECORDS <= 16, "a record's place takes 4 bits of a request's context");

// The record a report of the scheduler is for: the one that still waits for
// that very request, or none (it ended, was freed or was taken anew).
GIMMEDIA_Record* F_RequestRecord(UNSIGNED context) {
    const UNSIGNED place = context & 0xF;
    if (place >= GIMMEDIA_RECORDS) return nullptr;
    GIMMEDIA_Record* r = &GIMMEDIA_Records[place];
    if (r->in_use == 0 || r->scheduled == 0 || r->request != static_cast<u16>(context >> 4)) return nullptr;
    return r;
}

u16 F_LoadStart(u16, GIMMEDIA_Record* r);
u16 F_LoadDone(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_LoadDone\n");
    GIMMEDIA_StateSet(r, GIMMEDIA_LOADED);
    return 0;
}
u16 F_LoadEnd(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_LoadEnd\n");
    GIMMEDIA_StateSet(r, GIMMEDIA_LOAD_ENDED);
    return 0;
}
u16 F_UnloadStart(u16, GIMMEDIA_Record* r);
u16 F_UnloadDone(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_UnloadDone\n");
    if (r->arguments != nullptr) MDS_ArgumentsStructRelease(&r->arguments);
    GIMMEDIA_StateSet(r, GIMMEDIA_UNLOADED);
    return 0;
}
u16 F_UnloadEnd(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_UnloadEnd\n");
    GIMMEDIA_Record* record = r;
    return GIMMEDIA_RecordFree(&record);
}
u16 F_ResetState(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_ResetState\n");
    GIMMEDIA_Record* record = r;
    const u16 status = GIMMEDIA_RecordFree(&record);
    F_MediaError.code = 0;
    return status;
}
u16 F_Error(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_Error\n");
    GIMMEDIA_StateSet(r, GIMMEDIA_ERROR);
    return 0;
}
// An event the state does not take: refused, nothing changes.
u16 F_Invalid(u16, GIMMEDIA_Record*) {
    VBS_Printf(GIM_DEBUG, "F_Invalid\n");
    return GIM_ERR_UNEXPECTED_COMMAND;
}

#define INV F_Invalid
#define ERR F_Error
const F_Routine F_Table[GIMMEDIA_STATES][GIMMEDIA_EVENTS] = {
    {F_LoadStart, INV, INV, INV, ERR, ERR, ERR, ERR, ERR},
    {INV, INV, INV, INV, F_LoadDone, ERR, ERR, ERR, ERR},
    {INV, F_LoadEnd, INV, INV, ERR, ERR, ERR, ERR, ERR},
    {INV, INV, F_UnloadStart, INV, ERR, ERR, ERR, F_UnloadDone, ERR},
    {INV, INV, INV, INV, ERR, ERR, ERR, F_UnloadDone, ERR},
    {INV, INV, INV, F_UnloadEnd, ERR, ERR, ERR, ERR, ERR},
    {INV, F_ResetState, INV, F_ResetState, ERR, ERR, ERR, ERR, ERR},
};
#undef INV
#undef ERR

void F_ErrorStore(MSG_Message* message) {
    GIM_ErrorRecordStore(&F_MediaError, message);
    if (F_MediaError.code != 0) ERR_ErrorMonitorPrint(F_MediaError.code, "GIMMEDIA");
}

// One completion road for both directions: started codes set `started_state`,
// completion raises `done`, an error raises `failed`.
struct F_Road {
    const char* null_text;
    const char* started_text;
    const char* done_text;
    const char* error_text;
    const char* unknown_text;
    u16 started[5];
    u32 started_state;
    u16 done;
    u16 failed;
};

const F_Road F_LoadRoad = {"GIMMedia MDS Load callback called with NULL message!\n",
                           "MDS Load operation has started\n",
                           "Load is complete\n",
                           "MDS Load callback called with error message\n",
                           "Unknown message type (%.4xh) received in MDS Load callback \n",
                           {0, 5306, 5323, 5324, 5325},
                           GIMMEDIA_LOADING,
                           GIMMEDIA_EV_LOAD_COMPLETE,
                           GIMMEDIA_EV_LOAD_FAILED};
const F_Road F_UnloadRoad = {"GIMMedia MDS Unload callback called with NULL message!\n",
                             "MDS Unload operation has started\n",
                             "Unload is complete\n",
                             "MDS Unload callback called with error message\n",
                             "Unknown message type (%.4xh)received in MDS Unload callback \n",
                             {0, 5326, 5327, 5328, 5331},
                             GIMMEDIA_UNLOADING,
                             GIMMEDIA_EV_UNLOAD_COMPLETE,
                             GIMMEDIA_EV_UNLOAD_FAILED};

void F_Callback(const F_Road& road, MSG_Message* message, UNSIGNED context) {
    if (message == nullptr) {
        VBS_Printf(GIM_EXPERT, "%s", road.null_text);
        return;
    }
    GIMMEDIA_Record* record = F_RequestRecord(context);
    u16 kind = 0;
    MSG_TypeGet(message, &kind);
    if (record == nullptr) {
        VBS_Printf(GIM_DEBUG, "Media record of a completed request is no longer in use\n");
        MSG_Release(message);
        return;
    }
    if (record->flushed != 0) {
        // The workstation let the instance go: only the arguments come back.
        u16 code = 0;
        if (kind == MSG_KIND_STATE) MSG_StateCodeGet(message, &code);
        const bool ended = kind == MSG_KIND_ERROR || (kind == MSG_KIND_STATE && (code == 1 || code == 5310));
        MSG_Release(message);
        if (ended) {
            VBS_Printf(GIM_DEBUG, "Media request of a flushed instance %d ended\n", record->instance);
            GIMMEDIA_RecordFree(&record);
        }
        return;
    }
    if (kind == MSG_KIND_STATE) {
        u16 code = 0;
        MSG_StateCodeGet(message, &code);
        MSG_Release(message);
        for (u16 started : road.started)
            if (code == started) {
                VBS_Printf(GIM_EXPERT, "%s", road.started_text);
                GIMMEDIA_StateSet(record, road.started_state);
                return;
            }
        if (code == 1 || code == 5310) {
            VBS_Printf(GIM_EXPERT, "%s", road.done_text);
            record->scheduled = 0;
            GIMMEDIA_EventProcess(road.done, record);
        }
        return;
    }
    if (kind == MSG_KIND_ERROR) {
        VBS_Printf(GIM_EXPERT, "%s", road.error_text);
        F_ErrorStore(message);
        MSG_Release(message);
        record->scheduled = 0;
        GIMMEDIA_EventProcess(road.failed, record);
        return;
    }
    VBS_Printf(GIM_EXPERT, road.unknown_text, static_cast<u32>(kind));
    MSG_Release(message);
}

void F_MdsLoadCallback(MSG_Message* message, UNSIGNED context) { F_Callback(F_LoadRoad, message, context); }
void F_MdsUnloadCallback(MSG_Message* message, UNSIGNED context) { F_Callback(F_UnloadRoad, message, context); }

u16 F_LoadStart(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_LoadStart\n");
    const u16 status =
        GIM_Server.load(F_RequestContext(r), F_MdsLoadCallback, static_cast<u16>(r->instance), r->arguments);
    if (status == 0) {
        r->scheduled = 1;
        GIMMEDIA_StateSet(r, GIMMEDIA_LOADING);
    }
    return status;
}

u16 F_UnloadStart(u16, GIMMEDIA_Record* r) {
    VBS_Printf(GIM_DEBUG, "F_UnloadStart\n");
    if (r->arguments == nullptr)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMMEDIA_CB_UnloadStart", "GIMMEDIA", __LINE__);
    if (GIM_Server.drum_arguments_get(r->arguments) == 0) return GIM_ERR_NO_MEDIA;
    u16 instance = 0;
    const u16 status = GIM_Server.drum_instance_get(&instance);
    if (status != 0) return status;
    const u16 result = GIM_Server.unload(F_RequestContext(r), F_MdsUnloadCallback, instance, r->arguments);
    if (result == 0) r->scheduled = 1;
    return result;
}

u16 F_ErrorRecordGet(u16* code, ERR_ParamBlock* block) {
    *code = F_MediaError.code != 0 ? F_MediaError.base : 0;
    *block = F_MediaError.block;
    return 0;
}

u16 F_FlushReset(void) { return GIMMEDIA_FlushAll(); }

// The media instance (tag 1) of a command; 39442 naming it when absent.
u16 F_InstanceTag(WMD_CommandHandle handle, u16* instance) {
    const u8* payload = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &payload, &length)) return GIM_ERR_INTERNAL;
    const u8* entry = GIM_TlvFind(payload, length, 1);
    if (entry == nullptr) return ERR_ParamErrorCreate(GIM_ERR_MISSING_ARGUMENT, "VA_MEDIA_INSTANCE_ID");
    u32 value = 0;
    GIM_TlvValueGet(entry, &value);
    *instance = static_cast<u16>(value);
    return 0;
}

void F_Answer(WMD_CommandHandle handle, u16 status) {
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}

void F_EndCommand(WMD_CommandHandle handle, u16 event) {
    u16 instance = 0;
    u16 status = F_InstanceTag(handle, &instance);
    GIMMEDIA_Record* record = nullptr;
    if (status == 0) status = GIMMEDIA_RecordFind(instance, &record);
    if (status == 0) status = GIMMEDIA_EventProcess(event, record);
    F_Answer(handle, status);
}

// The bay's stored media: what the bay record holds is copied in, as a
// console load from the bay takes it. A bay whose type was never set takes
// the type of its medium's descriptor, one never given a load method loads
// automatically, and the plate leaves as it came (unload method 0).
void F_BayCopy(u16 bay, MDS_MediaArguments* a) {
    MDHCTP_BayMediaRecord r{};
    if (MDS_BayMediaGet(bay, &r) != 0) return;
    if (r.media_type != 0) {
        a->MediaType = r.media_type;
    } else {
        MPI_MediaDescriptor d{};
        if (MPI_MediaDescriptorGet(r.media_index, &d, nullptr, nullptr) == 0) a->MediaType = d.type;
    }
    a->LoadMethod = r.load_method != 0 ? r.load_method : 2;
    a->UnloadMethod = 0;
    a->MainScan = r.main_scan;
    a->MainScanUm = r.main_scan_um;
    a->SubScanUm = r.sub_scan_um;
    a->SubScan = static_cast<u16>(r.sub_scan_um / 1000);
    a->Thickness = r.thickness;
    a->MediaIndex = r.media_index;
    a->PunchGroup[0] = r.punch_group[0];
    a->PunchGroup[1] = r.punch_group[1];
    a->Exit = r.exit;
    a->Rotate = r.rotate;
    a->StackLocations = r.stack_locations;
    u8 stacks = r.media_stacks;
    if (stacks == 0) {
        VBS_Printf(GIM_EXPERT, "Bay MediaStacks of 0 is invalid... parameter set to 1\n");
        stacks = 1;
    }
    a->MediaStacks = stacks;
}

// This product has no proofing stacks for a receiver or donor.
bool F_ProofingStackCheck(void) { return false; }

}  // namespace

// ---- Records and the state machine ------------------------------------------------------

void GIMMEDIA_Initialize(void) {
    for (GIMMEDIA_Record& r : GIMMEDIA_Records) F_Reset(r);
    F_MediaError = GIM_ErrorRecord{};
    GIM_ErrorRecordHandlerRegister(WMD_STATUS_MEDIA_INSTANCE, F_ErrorRecordGet);
    GIM_FlushResetRegister(F_FlushReset);
}

u16 GIMMEDIA_FlushAll(void) {
    for (GIMMEDIA_Record& r : GIMMEDIA_Records) {
        if (r.scheduled != 0) {
            // The scheduler still reads the record's arguments: the record
            // stays, out of sight, until the scheduler ends the request. A
            // load that has not started yet is cancelled, so that it does
            // not wait behind the plate the flush takes off.
            if (r.flushed == 0) {
                r.flushed = 1;
                const u16 cancel = GIM_Server.cancel(static_cast<u16>(r.instance));
                VBS_Printf(GIM_DEBUG, "Flush: media instance %d kept until the scheduler ends it (cancel %u)\n",
                           r.instance, static_cast<u32>(cancel));
            }
            continue;
        }
        GIMMEDIA_Record* record = &r;
        const u16 status = GIMMEDIA_RecordFree(&record);
        if (status != 0) return status;
    }
    return 0;
}

void GIM_MediaLeftDrum(u16 instance) {
    for (GIMMEDIA_Record& r : GIMMEDIA_Records) {
        // Only an instance whose plate was on the drum and that waits for no
        // request of its own: its own unload ends it by its callback.
        if (r.in_use == 0 || r.flushed != 0 || r.scheduled != 0 || static_cast<u16>(r.instance) != instance) continue;
        if (r.state != GIMMEDIA_LOADED && r.state != GIMMEDIA_LOAD_ENDED) continue;
        // Told as its own unload would end it; nothing is left to end, so the
        // record goes at once and the instance is unknown from here on.
        VBS_Printf(GIM_EXPERT, "Media %d left the drum by another road\n", r.instance);
        GIMMEDIA_StateSet(&r, GIMMEDIA_UNLOADED);
        GIMMEDIA_Record* record = &r;
        GIMMEDIA_RecordFree(&record);
    }
}

u16 GIMMEDIA_RecordFind(s32 instance, GIMMEDIA_Record** out) {
    for (GIMMEDIA_Record& r : GIMMEDIA_Records)
        if (r.in_use != 0 && r.flushed == 0 && r.instance == instance) {
            *out = &r;
            return 0;
        }
    return GIM_ERR_MEDIA_INSTANCE;
}

u16 GIMMEDIA_RecordAlloc(s32 instance, GIMMEDIA_Record** out) {
    for (GIMMEDIA_Record& r : GIMMEDIA_Records)
        if (r.in_use == 0) {
            F_Reset(r);
            r.in_use = 1;
            r.instance = instance;
            *out = &r;
            return 0;
        }
    return GIM_ERR_TOO_MANY_INSTANCES;
}

u16 GIMMEDIA_RecordFree(GIMMEDIA_Record** record) {
    GIMMEDIA_Record* r = *record;
    u16 status = 0;
    if (r->arguments != nullptr) status = MDS_ArgumentsStructRelease(r->arguments);
    F_Reset(*r);
    *record = nullptr;
    return status;
}

u16 GIMMEDIA_EventProcess(u16 event, GIMMEDIA_Record* record) {
    if (record == nullptr) return GIM_ERR_INTERNAL;
    if (record->state < 0 || record->state >= GIMMEDIA_STATES || event >= GIMMEDIA_EVENTS) return 0;
    return F_Table[record->state][event](event, record);
}

void GIMMEDIA_StateSet(GIMMEDIA_Record* record, u32 state) {
    if (record->state == static_cast<s32>(state)) return;
    VBS_Printf(GIM_EXPERT, "Changing state of media %d from %d to %d\n", record->instance, record->state,
               static_cast<s32>(state));
    record->state = static_cast<s32>(state);
    void* buffer = nullptr;
    const u16 status = RIF_MsgMAlloc(&buffer);
    if (status != 0 || buffer == nullptr) {
        VBS_Printf(GIM_EXPERT, "Unsolicited message allocation failure in GIMMedia.c!\n");
        ERR_ErrorMonitorPrint(status, "GIMMEDIA");
        return;
    }
    u8* p = static_cast<u8*>(buffer);
    GIM_Big16(p, static_cast<u16>(record->instance));
    GIM_Big16(p + 2, static_cast<u16>(state));
    WMD_UnsolicitedStatusSend(WMD_STATUS_MEDIA_INSTANCE, buffer, 4);
}

u16 GIMMEDIA_ClassBit(u32 media_type) {
    switch (media_type) {
    case 3: case 8: case 9: return 0x0800;
    case 10: return 0x0200;
    case 11: return 0x0100;
    case 12: return 0x0400;
    default: return 0x1000;
    }
}

bool GIMMEDIA_FlagsAccepted(u16 flags) {
    static const u16 accepted[] = {0x0005, 0x0181, 0x0189, 0x0281, 0x0289, 0x0481, 0x04F3,
                                   0x0881, 0x08F3, 0x1081, 0x10F3, 0x2005, 0x28F3};
    for (u16 a : accepted)
        if (a == flags) return true;
    return false;
}

// ---- Commands --------------------------------------------------------------------------------

namespace {

// Everything of "Media Load Start" up to the record: the arguments filled
// and checked. The arguments stay the caller's on failure.
u16 F_LoadArguments(const u8* list, u16 length, MDS_MediaArguments* a, s32* instance) {
    const u8 *t_instance = nullptr, *t_type = nullptr, *t_proof = nullptr, *t_index = nullptr, *t_main = nullptr,
             *t_sub = nullptr, *t_thick = nullptr, *t_bay = nullptr, *t_position = nullptr, *t_rotate = nullptr;
    GIM_TlvQuery q[] = {{1, &t_instance}, {3, &t_type},  {4, &t_proof},  {5, &t_index},     {6, &t_main},
                        {7, &t_sub},      {10, &t_thick}, {21, &t_bay},  {22, &t_position}, {48, &t_rotate}};
    u16 status = GIM_TlvTagsGet(list, length, static_cast<u16>(sizeof q / sizeof q[0]), q);
    if (status != 0) return status;
    auto value = [](const u8* entry) {
        u32 v = 0;
        GIM_TlvValueGet(entry, &v);
        return v;
    };
    u16 flags = 0;
    *instance = -1;
    if (t_instance != nullptr) {
        *instance = static_cast<s32>(value(t_instance) & 0xFFFF);
        flags |= 0x0001;
        VBS_Printf(GIM_EXPERT, "%s: Media Instance = %d\n", F_LOAD, *instance);
    }
    a->Bay = 0;
    a->LoadMethod = 1;
    a->UnloadMethod = 1;
    a->RepeatLength = 0;
    a->MediaStacks = 1;
    a->StackLocations = 0;
    a->PunchGroup[0] = a->PunchGroup[1] = 0;
    u8 exits = 0;
    PRD_MachineExitsMaxGet(&exits);
    a->Exit = exits >= 1 ? 1 : 0;
    a->Rotate = 0;
    if (t_bay != nullptr) {
        const u32 bay = value(t_bay);
        a->Bay = static_cast<u8>(bay);
        VBS_Printf(GIM_EXPERT, "%s: Bay ID = %d\n", F_LOAD, static_cast<s32>(bay));
        F_BayCopy(static_cast<u16>(bay), a);
        flags |= 0x0004;
    }
    if (t_type != nullptr) {
        a->MediaType = value(t_type);
        VBS_Printf(GIM_EXPERT, "%s: Media Type = %d\n", F_LOAD, static_cast<s32>(a->MediaType));
        flags = static_cast<u16>(flags | 0x0080 | GIMMEDIA_ClassBit(a->MediaType));
    }
    if (t_proof != nullptr) {
        const u32 v = value(t_proof);
        a->ProofIndex = static_cast<u8>(v - 1);
        VBS_Printf(GIM_EXPERT, "%s: Proof Index = %d\n", F_LOAD, static_cast<s32>(v));
        flags |= 0x0008;
    }
    if (t_index != nullptr) {
        a->MediaIndex = value(t_index);
        VBS_Printf(GIM_EXPERT, "%s: Media Index = %d\n", F_LOAD, static_cast<s32>(a->MediaIndex));
        // An index naming no slot (nor a MIMID where the workstation names
        // media by MIMID) would load a plate of no known media and be stored
        // as the last media index.
        u8 mimid = 0;
        PRD_OptionGet(PRD_OPT_517, &mimid);
        const bool slot = a->MediaIndex >= 1 && a->MediaIndex <= MPI_SLOTS;
        if (!slot && !(mimid != 0 && a->MediaIndex >= 33 && a->MediaIndex <= 65535))
            return ERR_ParamErrorCreate(GIM_ERR_ARGUMENT_INVALID, "VA_MEDIA_INDEX");
        flags |= 0x0002;
    }
    if (t_main != nullptr) {
        a->MainScanUm = value(t_main);
        a->MainScan = static_cast<u16>(a->MainScanUm / 1000);
        VBS_Printf(GIM_EXPERT, "%s: Mainscan Length = %lu um\n", F_LOAD, a->MainScanUm);
        flags |= 0x0010;
    }
    if (t_sub != nullptr) {
        a->SubScanUm = value(t_sub);
        a->SubScan = static_cast<u16>(a->SubScanUm / 1000);
        VBS_Printf(GIM_EXPERT, "%s: Subscan Length = %lu um\n", F_LOAD, a->SubScanUm);
        flags |= 0x0020;
    }
    if (t_thick != nullptr) {
        a->Thickness = value(t_thick);
        VBS_Printf(GIM_EXPERT, "%s: Media Thickness = %lu um\n", F_LOAD, a->Thickness);
        flags |= 0x0040;
    }
    if (t_position != nullptr) {
        const u32 v = value(t_position);
        a->MediaStacks = v == 2 || v == 3 ? 2 : 1;
        VBS_Printf(GIM_EXPERT, "%s: Media Position = %lu\n", F_LOAD, v);
        flags |= 0x2000;
    }
    if (t_rotate != nullptr) {
        const u32 v = value(t_rotate);
        a->Rotate = static_cast<u8>(v);
        VBS_Printf(GIM_EXPERT, "%s: Rotate Plate = %lu\n", F_LOAD, v);
    }
    if (!GIMMEDIA_FlagsAccepted(flags)) return GIM_ERR_ARGUMENTS;
    VBS_Printf(GIM_EXPERT, "%s: Command Parameter Flags = %.4X\n", F_LOAD, static_cast<u32>(flags));
    switch (a->MediaType) {
    case 10:
    case 12:
        if (!F_ProofingStackCheck()) return MDS_ERR_PROOF_LOAD;
        [[fallthrough]];
    case 11: {
        MPI_ProofParameters proof{};
        status = MPI_ProofParametersGet(a->ProofIndex, &proof);
        if (status != 0) return status;
        if (a->MediaType == 11) {
            a->MainScan = proof.CarrierMSZ;
            a->SubScan = proof.CarrierSSZ;
            a->Thickness = proof.CarrierTHK;
        } else if (a->MediaType == 10) {
            a->MainScan = proof.ReceiverMSZ;
            a->SubScan = proof.ReceiverSSZ;
            a->Thickness = proof.ReceiverThk;
        } else {
            a->MainScan = proof.DonorMSZ;
            a->SubScan = proof.DonorSSZ;
            a->Thickness = proof.DonorThk;
        }
        a->MainScanUm = static_cast<u32>(a->MainScan) * 1000;
        a->SubScanUm = static_cast<u32>(a->SubScan) * 1000;
        a->LoadMethod = 1;
        a->RepeatLength = 0;
        break;
    }
    case 17:
        a->RepeatLength = a->MainScanUm;
        VBS_Printf(GIM_EXPERT, "%s: Setting RepeatLength to %lu\n", F_LOAD, a->RepeatLength);
        break;
    default: break;
    }
    return 0;
}

}  // namespace

void GIMMEDIA_CB_LoadStart(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    // The flush takes the plate off the drum and lets every instance go: a
    // load queued behind it would wait for a drum the flush has not yet
    // cleared, and hold the scheduler from the flush's own requests. The
    // console's `image flush` clears it as the workstation's does.
    if (GIM_FlushRunning() || MIC_FlushRunning()) {
        WMD_ErrorResponseSend(handle, GIM_ERR_UNEXPECTED_COMMAND);
        return;
    }
    MDS_MediaArguments* arguments = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&arguments);
    if (status == 0 && arguments == nullptr)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMMEDIA_CB_LoadStart", "GIMMEDIA", __LINE__);
    const u8* payload = nullptr;
    u16 length = 0;
    if (status == 0 && !GIM_Payload(handle, &payload, &length)) status = GIM_ERR_INTERNAL;
    s32 instance = -1;
    if (status == 0) status = F_LoadArguments(payload, length, arguments, &instance);
    // A drum or carriage command of the workstation's still running keeps
    // its device: the load would spin the drum and move the carriage under
    // it. Refused with that command's own code, before any record changes;
    // so too during a home search (43313, as a Car Move or a Plot Start).
    if (status == 0) status = GIM_LinkDeviceRefusal();
    if (status == 0 && CRG_HomeSearchUnderWay() != 0) status = CRG_ERR_INITIALIZING;
    if (status == 0) {
        u16 on_drum = 0;
        const u16 drum = GIM_Server.drum_instance_get(&on_drum);
        if (drum == MDS_ERR_NOT_LOADED) {
            // Records of media said to be on the drum describe media gone.
            for (GIMMEDIA_Record& r : GIMMEDIA_Records) {
                if (r.in_use == 0 || r.state != GIMMEDIA_LOAD_ENDED || r.scheduled != 0) continue;
                GIMMEDIA_Record* record = &r;
                status = GIMMEDIA_RecordFree(&record);
                if (status != 0) break;
            }
        }
        // The old record of the instance gives way (one instance never has
        // two records), unless the drum holds that instance, or a load or
        // unload of it is still with the scheduler, which reads the record's
        // arguments: a workstation repeating a start would have the request
        // run twice or its arguments freed under the scheduler.
        GIMMEDIA_Record* old = nullptr;
        if (status == 0 && GIMMEDIA_RecordFind(instance, &old) == 0) {
            if (drum == 0 && static_cast<s32>(on_drum) == instance)
                status = GIM_ERR_MEDIA_INSTANCE;
            else if (old->scheduled != 0)
                status = GIM_ERR_UNEXPECTED_COMMAND;
            else
                status = GIMMEDIA_RecordFree(&old);
        }
    }
    GIMMEDIA_Record* record = nullptr;
    if (status == 0) status = GIMMEDIA_RecordAlloc(instance, &record);
    if (status == 0) {
        record->arguments = arguments;
        arguments->MediaInstance = static_cast<u16>(instance);
        arguments = nullptr;
        status = GIMMEDIA_EventProcess(GIMMEDIA_EV_LOAD_START, record);
        if (status != 0) GIMMEDIA_RecordFree(&record);
    }
    if (arguments != nullptr) MDS_ArgumentsStructRelease(arguments);
    F_Answer(handle, status);
}

void GIMMEDIA_CB_LoadEnd(WMD_CommandHandle handle) { F_EndCommand(handle, GIMMEDIA_EV_LOAD_END); }

void GIMMEDIA_CB_UnloadStart(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    u16 instance = 0;
    u16 status = F_InstanceTag(handle, &instance);
    // The drum's plate stays while anyone holds it, whichever road started
    // the holder (a plot or an edge test of the console's as of the link's,
    // an image job): taken off, the holder would go on to report work done
    // on an empty drum. Refused with the holder's own code, before anything
    // changes; so too while a drum or carriage command of the workstation's
    // runs, whose device the unload would move, and during a home search
    // (43313, as for a load).
    if (status == 0) status = PRD_HolderRefusal(PRD_HOLD_PLATE);
    if (status == 0) status = GIM_LinkDeviceRefusal();
    if (status == 0) status = PRD_HolderRefusal(PRD_HOLD_CARRIAGE);
    GIMMEDIA_Record* record = nullptr;
    if (status == 0 && GIMMEDIA_RecordFind(instance, &record) != 0) {
        // Media on the drum that no record describes (loaded before a
        // restart, or by an image job) is unloaded under its own instance.
        u16 on_drum = 0;
        status = GIM_Server.drum_instance_get(&on_drum);
        if (status == 0 && on_drum != instance) status = GIM_ERR_MEDIA_INSTANCE;
        if (status == 0) status = GIMMEDIA_RecordAlloc(instance, &record);
        if (status == 0) {
            status = MDS_ArgumentsStructRequest(&record->arguments);
            if (status == 0 && GIM_Server.drum_arguments_get(record->arguments) == 0) status = GIM_ERR_MEDIA_INSTANCE;
            if (status == 0)
                record->state = GIMMEDIA_LOAD_ENDED;
            else
                GIMMEDIA_RecordFree(&record);
        }
    }
    if (status == 0) status = GIMMEDIA_EventProcess(GIMMEDIA_EV_UNLOAD_START, record);
    F_Answer(handle, status);
}

void GIMMEDIA_CB_UnloadEnd(WMD_CommandHandle handle) { F_EndCommand(handle, GIMMEDIA_EV_UNLOAD_END); }
