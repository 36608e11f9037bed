// Image-parameter records (defaults, overrides, start check and completion,
// flush parameters, media arguments), task and group resets, status records,
// statistics, the groups' holding queues and the state messages.
#include <cstdio>
#include <cstring>

#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Ctp/CTP.h"
#include "Job/MIC/MICPRIV.h"
#include "Job/MPI/MPI.h"
#include "MDH/MDHCTP.h"
#include "Media/MDH/MDH.h"

// Keeps the shared working state of image and flush tasks and the helpers that act on it. An image
// record begins with defaults, can take the operator's overrides, is completed from a bay, the
// proof parameters or a media descriptor, and is then turned into the argument form used for drum
// positions and plate comparisons. Outcomes are written to the caller's status record first and
// announced through its callback second, because the callback carries no status value. Parameter
// and status records are guarded by their own semaphores, while task, group and joined-caller
// tables in MIC are used here without one.
MIC_Override MIC_Overrides[MIC_OVERRIDES];

// A row's position equals its id here, so an id can index this table directly. The ids are those
// switched on in MICUTIL_OverridesApply: a new one needs a row here, a place in F_Order, a case in
// that switch and a higher limit than 43 there.
const MIC_OverrideName MIC_OverrideNames[MIC_OVERRIDES] = {
    {0, "mediatype", "Media Type"},
    {1, "medialengthmscan", "Media Length Mscan"},
    {2, "medialengthsscan", "Media Length Sscan"},
    {3, "mediathickness", "Media Thickness"},
    {4, "mediaindex", "Media Index"},
    {5, "cassettenumber", "Cassette Number"},
    {6, "proofindex", "Proof Index"},
    {7, "testplot", "Test Plot"},
    {8, "testpatternnum", "Test Pattern Num"},
    {9, "ripbyteorder", "Rip Byte Order"},
    {10, "datasource", "Data Source"},
    {11, "imageside", "Image Side"},
    {12, "resolutionunits", "Resolution Units"},
    {13, "mscanresolution", "Mscan Resolution"},
    {14, "mscanresolutionpflt", "Mscan VMR Resolution"},
    {15, "sscanresolution", "Sscan Resolution"},
    {16, "imagelengthmscan", "Image Length Mscan"},
    {17, "scanlines", "Scan Lines"},
    {18, "mscanshift", "Mscan Shift"},
    {19, "mscanscale", "Mscan Scale"},
    {20, "strokeshift", "Stroke Shift"},
    {21, "sscanshift", "Sscan Shift"},
    {22, "sscanscale", "Sscan Scale"},
    {23, "invert", "Invert"},
    {24, "mirror", "Mirror"},
    {25, "gapless", "Gapless"},
    {26, "mediaoffsetmscan", "Media Offset Mscan"},
    {27, "mediaoffsetsscan", "Media Offset Sscan"},
    {28, "mediacount", "Media Count"},
    {29, "medialoadcount", "Media Load Count"},
    {30, "plateid", "Plate ID"},
    {31, "strokecalmode", "Stroke Cal Mode"},
    {32, "leavecarriage", "Leave Carriage"},
    {33, "leavedrumspinning", "Leave Drum Spinning"},
    {34, "edgedetectmode", "Edge Detect Mode"},
    {35, "unloaddrumpos", "Unload Drum Pos"},
    {36, "edgepos", "Edge Position"},
    {37, "edgemscanpos", "Edge Mscan Position"},
    {38, "edgemscanoffset", "Edge Mscan Offset"},
    {39, "portrait", "Portrait Loading"},
    {40, "noplot", "No Plot Flag"},
    {41, "unloadmethod", "Unload Method"},
    {42, "stacklocations", "Stack Locations"},
    {43, "mediainstance", "Media Instance"},
};

namespace {

// The stored order of the override rows.
const u8 F_Order[MIC_OVERRIDES] = {0,  1,  2,  3,  4,  5,  6,  11, 7,  8,  9,  10, 12, 13, 14,
                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 31, 32, 33, 26,
                                   27, 35, 28, 29, 30, 34, 36, 37, 38, 39, 40, 41, 42, 43};

// Runs during static initialisation, so the rows have their ids before main starts. A constructor
// in another source file that runs earlier would still see zeroed rows.
struct F_OrderInit {
    F_OrderInit() {
        // Position and id differ in this table: row 7 holds id 11 and row 8 holds id 7. A row
        // therefore has to be found by its id, not by indexing with it. The two zeros leave each
        // override switched off with no value.
        for (u32 i = 0; i < MIC_OVERRIDES; ++i) MIC_Overrides[i] = MIC_Override{F_Order[i], 0, 0};
    }
} F_OrderInitOnce;

// The functions that obtain the lock collect their status in a variable and release at one place
// before returning. A return added between the two calls would leave the record locked.
void F_Lock(MIC_ImageParams* p, bool obtain, const char* who) {
    // Records of other owners (the plot commands' test record) may carry no
    // semaphore: those are only ever touched by their owner's task.
    if (p->Semaphore.impl == nullptr) return;
    MIC_Sem(&p->Semaphore, obtain, who);
}

void F_PrintSizes(const MIC_ImageParams* p, bool with_proof) {
    VBS_Printf(MIC_SERVICE, "CassetteNumber  = %lu\n", static_cast<unsigned long>(p->CassetteNumber));
    VBS_Printf(MIC_SERVICE, "MediaLengthMscan= %lu\n", static_cast<unsigned long>(p->MediaLengthMscan));
    VBS_Printf(MIC_SERVICE, "MediaLengthSscan= %lu\n", static_cast<unsigned long>(p->MediaLengthSscan));
    VBS_Printf(MIC_SERVICE, "MediaThickness  = %lu\n", static_cast<unsigned long>(p->MediaThickness));
    VBS_Printf(MIC_SERVICE, "MediaType       = %ld\n", static_cast<long>(p->MediaType));
    if (with_proof) VBS_Printf(MIC_SERVICE, "ProofIndex      = %d\n", static_cast<int>(p->ProofIndex));
}

// Completes a record from one of three sources: the proof parameters for type 12, the bay when a
// cassette is named, otherwise the descriptor of the media index if the type is still 0. It runs
// with the record already locked by MICUTIL_ImageStartParamsGet. A failure returns at once and
// keeps the fields changed so far.
u16 F_StartParams(MIC_TaskParams* t) {
    MIC_ImageParams* p = &t->params;
    if (p->MediaType == 12) {
        MDS_MediaArguments a{};
        // Form 10 selects the receiver sheet, so a proof image gets its size from the receiver: a
        // ReceiverMSZ of 700 mm arrives as 700000 micrometres. Bay, index, stack count and side
        // are copied into the arguments from this same record, so only the sizes bring new
        // information.
        const u16 st = MICUTIL_MediaArgumentsFill(p, &a, 10);
        if (st != 0) return st;
        p->CassetteNumber = a.Bay;
        p->MediaIndex = a.MediaIndex;
        p->MediaCount = a.MediaStacks;
        p->ImageSide = static_cast<u8>(a.ImageSide);
        // With MediaPending set, the sizes already in the record are kept in place of the
        // receiver's.
        if (p->MediaPending == 0) {
            p->MediaLengthMscan = a.MainScanUm;
            p->MediaLengthSscan = a.SubScanUm;
            p->MediaThickness = static_cast<u16>(a.Thickness);
        }
    } else if (p->CassetteNumber != 0) {
        MDHCTP_BayMediaRecord bay{};
        const u16 st = MDS_BayMediaGet(p->CassetteNumber, &bay);
        if (st != 0) return st;
        // A type given by the caller wins over the bay's. If the lookup fails here the type simply
        // stays 0, and the completeness check at the end then refuses the record with
        // MIC_ERR_PARAM_MISSING.
        if (p->MediaType == 0) {
            MPI_MediaDescriptor d{};
            if (MPI_MediaDescriptorGet(bay.media_index, &d, nullptr, nullptr) == 0) p->MediaType = static_cast<u8>(d.type);
        }
        // Both lengths in micrometres: the record's short mainscan word holds
        // millimetres, its subscan word micrometres already.
        p->MediaLengthMscan = bay.main_scan_um != 0 ? bay.main_scan_um : bay.main_scan * 1000u;
        p->MediaLengthSscan = bay.sub_scan_um != 0 ? bay.sub_scan_um : bay.sub_scan;
        p->MediaThickness = static_cast<u16>(bay.thickness);
        p->MediaIndex = bay.media_index;
        p->MediaLoadCount = bay.load_counter;
        // The bay's stack count lives with the media handler's bay settings.
        const u8 stacks = static_cast<u8>(p->CassetteNumber <= 4 ? MDHCTP_Bays[p->CassetteNumber - 1].media_stacks : 0);
        // A request for one stack from a two-stack bay stays at 1 only if the low two bits of
        // StackLocations name a location. With StackLocations 2 the count remains 1; with 0 it
        // becomes 2. In other cases a non-zero bay count replaces the request, and a count of 0,
        // as for bays above 4, leaves it alone.
        if (p->MediaCount == 1 && stacks == 2) p->MediaCount = (p->StackLocations & 0x3u) != 0 ? 1 : 2;
        else if (stacks != 0) p->MediaCount = stacks;
    } else if (p->MediaType == 0) {
        // Without a bay only the type is looked up, and here a failed lookup ends the call. The
        // lengths and the thickness are not taken from the descriptor, so the caller must have
        // supplied them.
        MPI_MediaDescriptor d{};
        const u16 st = MPI_MediaDescriptorGet(p->MediaIndex, &d, nullptr, nullptr);
        if (st != 0) return st;
        p->MediaType = static_cast<u8>(d.type);
    }
    // Type 17 is complete only with a thickness of exactly 0, so both lengths with a thickness of
    // 300 are refused. Every other type needs both lengths, a thickness and a known type.
    const bool complete = p->MediaType == 17
                              ? p->MediaLengthMscan != 0 && p->MediaLengthSscan != 0 && p->MediaThickness == 0
                              : p->MediaLengthMscan != 0 && p->MediaLengthSscan != 0 && p->MediaThickness != 0 &&
                                    p->MediaType != 0;
    return complete ? 0 : MIC_ERR_PARAM_MISSING;
}

}  // namespace

// Builds a fresh record on the stack and copies it over the old one in a single assignment. Fields
// not named below get their initial values, so nothing from an earlier image survives except the
// semaphore and the task number.
void MIC_ImageParamDefaultsSet(void* record) {
    if (record == nullptr) MIC_Fatal(MIC_ERR_FATAL, "MIC_ImageParamDefaultsSet");
    MIC_ImageParams* p = static_cast<MIC_ImageParams*>(record);
    F_Lock(p, true, "MICUTIL_ImageParamDefaultsSet");
    // The semaphore is held while the record is overwritten. Without carrying it across, the
    // release at the end would act on an empty semaphore and the record would lose its lock.
    const NU_SEMAPHORE sem = p->Semaphore;
    const u8 task = p->ImageTaskNum;
    u16 mdpi = 2400, sdpi = 2400;
    // On failure both values are set again, since the call may have changed one of them before it
    // failed.
    if (CTP_HeadResolutionDefaultGet(&mdpi, &sdpi) != 0) mdpi = sdpi = 2400;
    MIC_ImageParams d{};
    d.Semaphore = sem;
    d.ImageTaskNum = task;
    d.MediaIndex = 1;
    d.RipByteOrder = 2;
    d.MediaCount = 1;
    d.MscanResolution = mdpi;
    d.SscanResolution = sdpi;
    // Size defaults are fixed dot and line counts, not scaled to the head: at a default resolution
    // of 1200 the same 48000 dots cover twice the length they cover at 2400.
    d.ImageLengthMscan = 48000;
    d.ScanLines = 28800;
    d.EdgeDetectMode = 1;
    // Each reset uses up one number from the running count, so successive records differ. The
    // counter is a byte and goes from 255 back to 0.
    d.MediaLoadCount = MIC.load_count;
    MIC.load_count = static_cast<u8>(MIC.load_count + 1);
    d.PlateID = 1;
    *p = d;
    F_Lock(p, false, "MICUTIL_ImageParamDefaultsSet");
}

// Copies each switched-on override into the field its id selects. Since each id writes a different
// field, the order of the rows has no effect. No semaphore is taken here, so a caller that shares
// the record has to hold it.
void MICUTIL_OverridesApply(MIC_ImageParams* p) {
    for (const MIC_Override& o : MIC_Overrides) {
        if (o.set == 0 || o.id > 43) continue;
        const u32 v = o.value;
        // Values are stored as 32 bits and cut to the width of their field without a range check:
        // 300 for a byte field becomes 44. Signed fields reread the same bits, so 0xFFFFFFF6
        // becomes -10.
        const u8 b = static_cast<u8>(v);
        const u16 h = static_cast<u16>(v);
        const s32 s = static_cast<s32>(v);
        switch (o.id) {
            case 0: p->MediaType = b; break;
            case 1: p->MediaLengthMscan = v; break;
            case 2: p->MediaLengthSscan = v; break;
            case 3: p->MediaThickness = h; break;
            case 4: p->MediaIndex = b; break;
            case 5: p->CassetteNumber = b; break;
            case 6: p->ProofIndex = b; break;
            case 7: p->TestPlot = b; break;
            case 8: p->TestPatternNum = h; break;
            case 9: p->RipByteOrder = b; break;
            case 10: p->DataSource = b; break;
            case 11: p->ImageSide = b; break;
            case 12: p->ResolutionUnits = b; break;
            case 13: p->MscanResolution = h; break;
            case 14: p->MscanResolutionPflt = v; break;
            case 15: p->SscanResolution = h; break;
            case 16: p->ImageLengthMscan = v; break;
            case 17: p->ScanLines = v; break;
            case 18: p->MscanShift = s; break;
            case 19: p->MscanScale = s; break;
            case 20: p->StrokeShift = b; break;
            case 21: p->SscanShift = s; break;
            case 22: p->SscanScale = s; break;
            case 23: p->Invert = b; break;
            case 24: p->Mirror = b; break;
            case 25: p->Gapless = b; break;
            case 26: p->MediaOffsetMscan = s; break;
            case 27: p->MediaOffsetSscan = s; break;
            case 28: p->MediaCount = b; break;
            case 29: p->MediaLoadCount = b; break;
            case 30: p->PlateID = b; break;
            case 31: p->StrokeCalMode = b; break;
            case 32: p->LeaveCarriage = b; break;
            case 33: p->LeaveDrumSpinning = b; break;
            case 34: p->EdgeDetectMode = b; break;
            case 35: p->UnloadDrumPos = s; break;
            case 36: p->EdgePos = s; break;
            case 37: p->EdgeMscanPos = v; break;
            case 38: p->EdgeMscanOffset = v; break;
            case 39: p->Portrait = b; break;
            case 40: p->NoPlot = b; break;
            case 41: p->UnloadMethod = v; break;
            case 42: p->StackLocations = b; break;
            case 43: p->MediaInstance = h; break;
            default: break;
        }
    }
}

// Checks only whether the record holds enough for MICUTIL_ImageStartParamsGet to complete it
// later, and changes nothing in it. It can therefore pass a record whose bay or descriptor lookup
// fails afterwards.
u16 MICUTIL_ImageParamImageUpdateVerify(MIC_ImageParams* p) {
    if (p == nullptr) return MIC_ERR_IMAGE_PARAMS;
    F_Lock(p, true, "MICUTIL_ImageParamImageUpdateVerify");
    VBS_Printf(MIC_DEBUG, "Verifying image start params\n");
    u16 st = 0;
    switch (p->MediaType) {
        // A proof needs no sizes here, because they come from the proof parameters at the start;
        // only a stack count of exactly 1 is accepted.
        case 12: st = p->MediaCount == 1 ? 0 : MIC_ERR_PARAM_INVALID; break;
        case 10:
        case 11: st = MIC_ERR_PARAM_INVALID; break;
        case 17:
            st = p->MediaLengthMscan != 0 && p->MediaLengthSscan != 0 && p->MediaThickness == 0 ? 0
                                                                                                 : MIC_ERR_PARAM_MISSING;
            break;
        default:
            // A cassette number is enough by itself, as the bay supplies the sizes later. Without
            // one, all three sizes are required. The type may still be 0, since the start looks it
            // up from the media index.
            st = p->CassetteNumber != 0 ||
                         (p->MediaLengthMscan != 0 && p->MediaLengthSscan != 0 && p->MediaThickness != 0)
                     ? 0
                     : MIC_ERR_PARAM_MISSING;
            break;
    }
    if (st != 0) {
        VBS_Printf(MIC_SERVICE, "CassetteNumber     = %lu\n", static_cast<unsigned long>(p->CassetteNumber));
        VBS_Printf(MIC_SERVICE, "MediaLengthMscan   = %lu\n", static_cast<unsigned long>(p->MediaLengthMscan));
        VBS_Printf(MIC_SERVICE, "MediaLengthSscan   = %lu\n", static_cast<unsigned long>(p->MediaLengthSscan));
        VBS_Printf(MIC_SERVICE, "MediaThickness     = %lu\n", static_cast<unsigned long>(p->MediaThickness));
        VBS_Printf(MIC_SERVICE, "MediaCount(Stacks) = %ld\n", static_cast<long>(p->MediaCount));
    }
    F_Lock(p, false, "MICUTIL_ImageParamImageUpdateVerify");
    return st;
}

// Completes the record under its lock, then adds the values that depend on the finished sizes. On
// failure the partly filled record is printed and left as it is, and the status tells the caller
// not to rely on it.
u16 MICUTIL_ImageStartParamsGet(MIC_TaskParams* t) {
    MIC_ImageParams* p = &t->params;
    F_Lock(p, true, "MICUTIL_ImageStartParamsGet");
    VBS_Printf(MIC_DEBUG, "Getting image start parameters\n");
    const u16 st = F_StartParams(t);
    if (st != 0) {
        F_PrintSizes(p, true);
    } else {
        MDS_MediaArguments a{};
        // Form 0 copies from the record alone and returns 0 in every case, so the result needs no
        // test.
        MICUTIL_MediaArgumentsFill(p, &a, 0);
        u32 pos = 0;
        // If no position can be given, UnloadDrumPos keeps its previous value, which may be an
        // override or the default, and the start still succeeds.
        if (MDH_TECDrumPositionGet(&a, &pos) == 0) p->UnloadDrumPos = static_cast<s32>(pos);
        p->MediaInstance = t->machine != nullptr ? t->machine->flags->media_instance : 0;
    }
    F_Lock(p, false, "MICUTIL_ImageStartParamsGet");
    return st;
}

u16 MICUTIL_FlushParamsVerify(MIC_ImageParams* p) {
    VBS_Printf(MIC_DEBUG, "Verifying flush parameters\n");
    MDS_MediaArguments a{};
    // A record filled from arguments that were never read would send the
    // flush's unloads off with a zeroed plate.
    const u16 st = MIC_Server.default_unload(&a);
    // The arguments are read before the semaphore is obtained, so this return has nothing to
    // release and the record is untouched.
    if (st != 0) return st;
    F_Lock(p, true, "MICUTIL_FlushParamsVerify");
    p->MediaType = static_cast<u8>(a.MediaType);
    p->MediaLengthMscan = a.MainScanUm;
    p->MediaLengthSscan = a.SubScanUm;
    p->MediaThickness = static_cast<u16>(a.Thickness);
    p->MediaIndex = a.MediaIndex;
    p->CassetteNumber = a.Bay;
    p->MediaCount = a.MediaStacks;
    p->ImageSide = static_cast<u8>(a.ImageSide);
    p->RotatePlate = a.Rotate;
    p->StackLocations = static_cast<u8>(a.StackLocations);
    p->Portrait = a.Portrait;
    p->PunchID[0] = a.PunchGroup[0];
    p->PunchID[1] = a.PunchGroup[1];
    F_PrintSizes(p, false);
    F_Lock(p, false, "MICUTIL_FlushParamsVerify");
    return 0;
}

// Translates a record into media arguments. Form 0 describes the record's own plate; any other
// form takes one sheet of a proof and becomes the media type of the result. Fields outside the
// chosen form are not written, so the caller has to pass a zeroed structure, and on failure the
// common fields are already filled.
u16 MICUTIL_MediaArgumentsFill(const MIC_ImageParams* p, MDS_MediaArguments* a, u8 form) {
    a->LoadMethod = p->CassetteNumber != 0 ? 2 : 1;
    a->UnloadMethod = p->UnloadMethod;
    a->Bay = p->CassetteNumber;
    a->MediaStacks = p->MediaCount;
    a->MediaIndex = p->MediaIndex;
    a->ImageSide = p->ImageSide;
    a->PunchGroup[0] = p->PunchID[0];
    a->PunchGroup[1] = p->PunchID[1];
    if (form == 0) {
        a->MediaType = p->MediaType;
        // The millimetre words drop the remainder, so 724900 micrometres becomes 724. The
        // micrometre fields below keep the exact size and are the ones compared between plates.
        a->MainScan = static_cast<u16>(p->MediaLengthMscan / 1000);
        a->SubScan = static_cast<u16>(p->MediaLengthSscan / 1000);
        a->MainScanUm = p->MediaLengthMscan;
        a->SubScanUm = p->MediaLengthSscan;
        a->Thickness = p->MediaThickness;
        // The sleeve's over-impression goes round the drum once: single
        // precision 2 pi, cut toward zero.
        const float two_pi = 6.283185f;
        // With a mainscan length of 800000 and an over-impression of 100, 628.3 is cut to 628 and
        // the repeat length is 800628.
        a->RepeatLength = p->MediaLengthMscan + static_cast<u32>(two_pi * static_cast<float>(p->SlOverImpression));
        a->Rotate = p->RotatePlate;
        a->Portrait = p->Portrait;
        a->StackLocations = p->StackLocations;
        return 0;
    }
    MPI_ProofParameters pp{};
    const u16 st = MIC_Server.proof_params(p->ProofIndex, &pp);
    if (st != 0) return st;
    u16 ms = 0, ss = 0, th = 0;
    // Form 12 takes the donor and form 10 the receiver; any other non-zero form falls through to
    // the carrier.
    if (form == 12) { ms = pp.DonorMSZ; ss = pp.DonorSSZ; th = pp.DonorThk; }
    else if (form == 10) { ms = pp.ReceiverMSZ; ss = pp.ReceiverSSZ; th = pp.ReceiverThk; }
    else { ms = pp.CarrierMSZ; ss = pp.CarrierSSZ; th = pp.CarrierTHK; }
    a->MediaType = form;
    a->ProofIndex = p->ProofIndex;
    a->MainScan = ms;
    a->SubScan = ss;
    // The sheet sizes are 16-bit millimetres. The unsigned factor makes the product 32 bits wide,
    // so even the largest word, 65535, gives 65535000 without overflow.
    a->MainScanUm = ms * 1000u;
    a->SubScanUm = ss * 1000u;
    a->Thickness = th;
    return 0;
}

void MICUTIL_MediaFlagsReset(MIC_MediaFlags* f) {
    if (f != nullptr) *f = MIC_MediaFlags{};
}

// Returns a task slot to idle. The machine pointer and list links are just dropped: nothing is
// released and the neighbours are not relinked, so the task must already be out of its list and
// finished with its machine.
u16 MICUTIL_TaskParamsDefaultsSet(MIC_TaskParams* t, u8 index) {
    if (t == nullptr) return MIC_ERR_TASK_PARAMS;
    if (index >= MIC.tasks) return MIC_ERR_TASK_ID;
    VBS_Printf(MIC_EXPERT, "(Index=%u) Reseting task parameters to default\n", static_cast<unsigned>(index));
    t->index = index;
    t->command = MIC_CMD_IDLE;
    t->reserved = 0;
    t->callback = nullptr;
    t->image_status = nullptr;
    t->flush_status = nullptr;
    t->saved_status = t->saved_gui = 0;
    t->drum_wait_gui = 0;
    t->group_member = 0;
    t->group = 0;
    t->image_id = 0;
    t->head_id = MIC.master_head;
    t->params_handed = 0;
    t->media_ready_handed = 0;
    t->datapath_pending = 1;
    t->end_at_finish = 0;
    t->machine = nullptr;
    t->next = t->prev = nullptr;
    MIC_ImageParamDefaultsSet(&t->params);
    // MIC_ImageParamDefaultsSet carries the old task number over, so the right one has to be
    // written here for a slot being set up for the first time.
    t->params.ImageTaskNum = index;
    return 0;
}

// Empties a group for reuse. The index is not checked here, so it must be below MIC.groups.
void MICUTIL_GroupReset(u8 g) {
    VBS_Printf(MIC_EXPERT, "(Group index=%lu) Reseting group params to default\n", static_cast<unsigned long>(g));
    MIC_Group& gr = MIC.group[g];
    // Valid task indexes lie below MIC.tasks, so the count itself stands for no task.
    gr.loading_task = MIC.tasks;
    gr.unloading_task = MIC.tasks;
    // The list and done entries are left as they are; with a count of 0 the loops of
    // MICUTIL_GroupImageDone and MICUTIL_GroupOthersDone no longer reach them.
    gr.count = 0;
    gr.simultaneous = 0;
    gr.cancelled = 0;
    gr.end_pending = 0;
    gr.image_id = 0;
    MICUTIL_MediaFlagsReset(gr.flags);
    MICUTIL_GroupHoldingQueueClear(g);
}

// Both values change under one hold of the semaphore, so a reader that takes it too cannot see a
// new status with an old GUI status.
static u16 F_StatusSet(MIC_StatusRecord* r, u16 status, u16 gui, const char* line, const char* who) {
    VBS_Printf(MIC_DEBUG, line, static_cast<unsigned long>(status), static_cast<unsigned long>(gui),
               static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(r) & 0xFFFFFFFFu));
    MIC_Sem(&r->Semaphore, true, who);
    r->Status = status;
    r->GuiStatus = gui;
    MIC_Sem(&r->Semaphore, false, who);
    return 0;
}

u16 MICUTIL_ImageStatusSet(MIC_StatusRecord* r, u16 status, u16 gui) {
    if (r == nullptr) return MIC_ERR_IMAGE_STATUS;
    return F_StatusSet(r, status, gui, "Setting image status to 0x%04lX and GUI 0x%04lX [Ptr:0x%08lX]\n",
                       "MICUTIL_ImageStatusSet");
}

u16 MICUTIL_FlushStatusSet(MIC_StatusRecord* r, u16 status, u16 gui) {
    if (r == nullptr) return MIC_ERR_FLUSH_STATUS;
    return F_StatusSet(r, status, gui, "Setting flush status to 0x%04lX and GUI 0x%04lX [Ptr:0x%08lX]\n",
                       "MICUTIL_FlushStatusSet");
}

// Tells the owner that its status record has changed, so the record must be set before this call.
// For a flush, the joined callers then get the same news.
void MICUTIL_TaskStateUpdateSend(MIC_TaskParams* t) {
    if (t == nullptr || t->index >= MIC.tasks) MIC_Fatal(MIC_ERR_TASK_ID, "MICUTIL_TaskStateUpdateSend");
    if (t->callback == nullptr) MIC_Fatal(MIC_ERR_CALLBACK, "MICUTIL_TaskStateUpdateSend");
    const bool flush = t->command == MIC_CMD_FLUSH;
    const MIC_StatusRecord* r = flush ? t->flush_status : t->image_status;
    if (r != nullptr)
        VBS_Printf(MIC_EXPERT,
                   flush ? "(Index=%lu) Updating flush status to 0x%04lX and GUI to 0x%04lX\n"
                         : "(Index=%lu) Updating image status to 0x%04lX and GUI to 0x%04lX\n",
                   static_cast<unsigned long>(t->index), static_cast<unsigned long>(r->Status),
                   static_cast<unsigned long>(r->GuiStatus));
    // The null message marks a plain status change; errors come with a message through the same
    // callback.
    t->callback(t->index, nullptr);
    if (!flush || r == nullptr) return;
    for (MIC_FlushCaller& j : MIC.flush_joined) {
        if (j.callback == nullptr) continue;
        // Each joined caller watches its own record, so the flush status is copied there before
        // its callback runs. The entry stays in the table and can hear further changes.
        MICUTIL_FlushStatusSet(j.status, r->Status, r->GuiStatus);
        j.callback(t->index, nullptr);
    }
}

// Adds a caller to those who hear of the running flush. False means only that the table is full; a
// missing callback or record counts as done, as there is nobody to tell.
bool MICUTIL_FlushCallerJoin(MIC_Callback callback, MIC_StatusRecord* status) {
    if (callback == nullptr || status == nullptr) return true;
    MIC_FlushCaller* free = nullptr;
    for (MIC_FlushCaller& j : MIC.flush_joined) {
        // The status record identifies a caller, so joining again replaces the callback and does
        // not add a second entry. The free slot is used only after the whole table has been
        // searched, or a later match would be missed.
        if (j.status == status) {
            j.callback = callback;
            return true;
        }
        if (j.callback == nullptr && free == nullptr) free = &j;
    }
    if (free == nullptr) return false;
    VBS_Printf(MIC_EXPERT, "Flush caller [FlushInfo:0x%08lX] hears the end of the newer caller's flush\n",
               static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(status) & 0xFFFFFFFFu));
    *free = {callback, status};
    return true;
}

void MICUTIL_FlushCallerLeave(const MIC_StatusRecord* status) {
    for (MIC_FlushCaller& j : MIC.flush_joined)
        if (j.status == status) j = {};
}

// Ends every joined caller's wait with an error: inactive status first, then a message of its own
// for each. The callbacks get task index 0, since these callers have no task here.
void MICUTIL_FlushCallersFail(u16 code) {
    for (MIC_FlushCaller& j : MIC.flush_joined) {
        if (j.callback == nullptr) continue;
        // The entry is copied and cleared before the callback, so a callback that joins again
        // finds a free place and its new entry is not wiped afterwards.
        const MIC_FlushCaller caller = j;
        j = {};
        MICUTIL_FlushStatusSet(caller.status, MIC_FLUSH_INACTIVE, 16);
        MSG_Message* m = nullptr;
        if (MSG_Request(&m) != 0) MIC_Fatal(MIC_ERR_FATAL, "MICUTIL_FlushCallersFail");
        MSG_ErrorSetup(m, code, 0);
        caller.callback(0, m);
    }
}

void MICUTIL_FlushCallersEndedForget(void) {
    // The callback test has to come first: an empty entry has a null status pointer, which the
    // following tests would dereference. Active and suspended flushes keep their entries.
    for (MIC_FlushCaller& j : MIC.flush_joined)
        if (j.callback != nullptr && j.status->Status != MIC_FLUSH_ACTIVE && j.status->Status != MIC_FLUSH_SUSPENDED)
            j = {};
}

const char* MICUTIL_StatsName(u8 type) {
    switch (type) {
        case 0: return "Success";
        case 1: return "Error";
        case 2: return "Cancelled";
        case 3: return "Test";
        case 4: return "False Edge";
        case 5: return "Failed Edge";
        default: return "Error";
    }
}

void MICUTIL_ImageStatsUpdate(u8 type) {
    static const u16 keys[] = {1601, 1602, 1603, 1604, 1605, 1606};
    // An unknown type counts as an error, in step with the name MICUTIL_StatsName gives it.
    const u16 key = type <= 5 ? keys[type] : 1602;
    VBS_Printf(MIC_DEBUG, "Updating image stats, with '%s'(%lu)\n", MICUTIL_StatsName(type),
               static_cast<unsigned long>(type));
    u32 v = 0;
    // The image has ended whatever the store says: a counter whose record
    // cannot be read (one rewritten at another size by hand) counts again
    // from 0, and a count the store refuses (a full disk) is lost; each is
    // said so, the image is not.
    const u16 read = PRM_KeyReadAll(key, &v, sizeof v);
    if (read != 0) {
        ERR_UnsolicitedReport(read, ERR_CLASS_WARNING);
        v = 0;
    }
    ++v;
    // A record of another size takes no write: it goes first, so that the
    // counter is stored whole at its own size again.
    u16 status = read != 0 ? PRM_KeyDefault(key) : 0;
    // After a good read of 41 this stores 42. After a failed read the record is first put back to
    // its default and then stores 1; if that reset fails, no write is tried and its status is the
    // one reported.
    if (status == 0) status = PRM_KeyWrite(key, &v, sizeof v);
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
}

// The queue owns the message from here until it is sent or released. Filling the lowest free slot
// keeps the order of arrival, because the clear and the check both go through all the slots from
// the first.
void MICUTIL_GroupHoldingQueueAdd(u8 g, MSG_Message* m) {
    if (g >= MIC.groups) MIC_Fatal(MIC_ERR_GROUP_INDEX, "MICUTIL_GroupHoldingQueueAdd");
    VBS_Printf(MIC_DEBUG, "(Group index=%lu) Adding msg to group holding queue\n", static_cast<unsigned long>(g));
    for (MSG_Message*& slot : MIC.group[g].holding) {
        if (slot == nullptr) {
            slot = m;
            return;
        }
    }
    MIC_Fatal(MIC_ERR_FATAL, "Ran out of holding queue elements");
}

void MICUTIL_GroupHoldingQueueClear(u8 g) {
    VBS_Printf(MIC_EXPERT, "(Group index=%lu) Clearing holding queue for group\n", static_cast<unsigned long>(g));
    // A message no image will ever take goes back to the pool.
    for (MSG_Message*& slot : MIC.group[g].holding) {
        if (slot != nullptr) MSG_Release(slot);
        slot = nullptr;
    }
}

void MICUTIL_GroupHoldingQueueCheck(u8 g) {
    VBS_Printf(MIC_EXPERT, "(Group index=%lu) Checking holding queue for group\n", static_cast<unsigned long>(g));
    for (MSG_Message*& slot : MIC.group[g].holding) {
        if (slot == nullptr) continue;
        // The slot is emptied only after the send has succeeded, when the message belongs to the
        // receiving queue. Emptying it matters, since a later clear would otherwise release a
        // message already passed on.
        if (MICUTIL_QueueSend(slot) != 0) MIC_Fatal(MIC_ERR_FATAL, "MICUTIL_GroupHoldingQueueCheck");
        slot = nullptr;
    }
}

// A task waiting for room in a queue that it empties itself would wait for ever, so the MIC task
// sends without waiting and passes MIC.held for what has to be held back. Other tasks use the
// ordinary send.
u16 MICUTIL_QueueSend(MSG_Message* m) {
    if (NU_Current_Task_Pointer() == MIC.mic_task) return MSG_SendNoWaitOrHold(m, &MIC.queue, &MIC.held);
    return MSG_Send(m, &MIC.queue);
}

// Gives all state messages one shape, a code and three integers, so a receiver can read them
// alike; unused places are 0. On success the caller owns the message.
static u16 F_StateBuild(MSG_Message** m, u16 code, u32 p0, u32 p1, u32 p2) {
    *m = nullptr;
    const u16 st = MSG_Request(m);
    if (st != 0) return st;
    MSG_StateSetup(*m, code, static_cast<MSG_Word>(0xFFFFFFFFu), 3, MSG_PARAM_INTEGER, p0, MSG_PARAM_INTEGER, p1,
                   MSG_PARAM_INTEGER, p2);
    return 0;
}

u16 MICUTIL_MsgEventBuild(MSG_Message** m, u8 magic, u32 events) {
    return F_StateBuild(m, MIC_MSG_EVENT, magic, events, 0);
}
u16 MICUTIL_MsgErrorBuild(MSG_Message** m, u8 magic, u16 code) {
    return F_StateBuild(m, MIC_MSG_ERROR, magic, code, 0);
}
u16 MICUTIL_MsgGroupBuild(MSG_Message** m, u8 group, u32 events, u8 action) {
    return F_StateBuild(m, MIC_MSG_GROUP, group, events, action);
}

u16 MICUTIL_EventPost(u8 magic, u32 events) {
    MSG_Message* m = nullptr;
    u16 st = MICUTIL_MsgEventBuild(&m, magic, events);
    if (st != 0) return st;
    st = MICUTIL_QueueSend(m);
    // A refused message still belongs to this function and goes back to the pool; after a
    // successful send it must not be touched here.
    if (st != 0) MSG_Release(m);
    return st;
}

u16 MICUTIL_GroupPost(u8 group, u32 events, u8 action) {
    MSG_Message* m = nullptr;
    u16 st = MICUTIL_MsgGroupBuild(&m, group, events, action);
    if (st != 0) return st;
    st = MICUTIL_QueueSend(m);
    if (st != 0) MSG_Release(m);
    return st;
}

void MICUTIL_MsgTaskWakeupSend(void) {
    MSG_Message* m = nullptr;
    // The build is tested first, so a failed request never sends a null message. There is no
    // status to return, and either failure is fatal.
    if (F_StateBuild(&m, MIC_MSG_WAKEUP, 0, 0, 0) != 0 || MICUTIL_QueueSend(m) != 0)
        MIC_Fatal(MIC_ERR_FATAL, "MICUTIL_MsgTaskWakeupSend");
}

// Reports a task's failure in a fixed order: the status record, the status change for an image not
// cancelled, the error message, then the joined flush callers. It needs a valid index and a
// callback.
void MICUTIL_MsgErrorSendToCaller(MIC_TaskParams* t) {
    if (t == nullptr || t->index >= MIC.tasks || t->callback == nullptr)
        MIC_Fatal(MIC_ERR_FATAL, "MICUTIL_MsgErrorSendToCaller");
    // A task without a machine, or whose machine recorded no result, still reports a non-zero
    // code, so that the error cannot be read as success.
    const u16 code = t->machine != nullptr && t->machine->final_result != 0 ? t->machine->final_result : MIC_ERR_NO_CODE;
    if (t->command == MIC_CMD_FLUSH) {
        MICUTIL_FlushStatusSet(t->flush_status, MIC_FLUSH_INACTIVE, 16);
    } else if (!MICUTIL_TaskIsCancelled(t)) {
        MICUTIL_ImageStatusSet(t->image_status, MIC_IMAGE_ERROR, 16);
        // The caller hears of the error status as of every other change: the
        // report of the error message reads the status later, when the
        // machine may have finished the image already.
        MICUTIL_TaskStateUpdateSend(t);
    }
    // A cancelled image was told its cancel is in progress, and the cancel's
    // completion is its one end: it does not end in error before that as
    // well. The caller still hears the error itself (and keeps it for the
    // image's end).
    MSG_Message* m = nullptr;
    if (MSG_Request(&m) != 0) MIC_Fatal(MIC_ERR_FATAL, "MICUTIL_MsgErrorSendToCaller");
    MSG_ErrorSetup(m, code, 0);
    t->callback(t->index, m);
    // The joined callers fail with the same code after the owner has been told. Their entries are
    // cleared as well, so no later flush reports to them.
    if (t->command == MIC_CMD_FLUSH) MICUTIL_FlushCallersFail(code);
    char label[48];
    std::snprintf(label, sizeof label, "(Index=%lu) *** Error occurred", static_cast<unsigned long>(t->index));
    ERR_ErrorMonitorPrint(code, label);
}

u8 MICUTIL_TaskIsIdle(const MIC_TaskParams* t) { return t->command == MIC_CMD_IDLE; }
// The idle test matters because the record can still hold the type of an earlier image; an idle
// task is neither a proof nor a blueline.
u8 MICUTIL_TaskIsProof(const MIC_TaskParams* t) { return t->command != MIC_CMD_IDLE && t->params.MediaType == 12; }
u8 MICUTIL_TaskIsBlueline(const MIC_TaskParams* t) {
    return t->command != MIC_CMD_IDLE && t->params.MediaType == 18;
}
u8 MICUTIL_TaskIsCancelled(const MIC_TaskParams* t) {
    return t->machine != nullptr && (t->machine->events & MIC_EV_CANCEL) != 0;
}

// Members of a group share the group's flags, so what one records the others see. A blueline uses
// its own machine's flags even inside a group. The result is null for a task on its own without a
// machine.
MIC_MediaFlags* MICUTIL_ImageFlags(MIC_TaskParams* t) {
    if (t->group_member != 0 && !MICUTIL_TaskIsBlueline(t)) return MIC.group[t->group].flags;
    return t->machine != nullptr ? t->machine->flags : nullptr;
}

// Answers 1 when a plate lies on the drum that no task, no group and no earlier load accounts for.
// Each test below rules out one possible owner.
u8 MICUTIL_DrumMediaUnclaimedQuery(MIC_TaskParams* t) {
    MDS_MediaArguments a{};
    // This query answers non-zero when there is media, unlike the status calls, where 0 means
    // success.
    if (MIC_Server.drum_media_get(&a) == 0) return 0;
    if (a.MediaType == 10 || a.MediaType == 11 || a.MediaType == 12) return 0;
    for (u8 n = 0; n < MIC.tasks; ++n)
        if (MIC.task[n].machine != nullptr && MIC.task[n].machine->flags->media_loaded != 0) return 0;
    for (u8 g = 0; g < MIC.groups; ++g)
        if (MIC.group[g].flags->media_loaded != 0) return 0;
    // Only tasks ahead of this one in the list are asked about a running load: theirs may be what
    // put the plate there. Loads of later tasks, and this task's own, do not count.
    for (MIC_TaskParams* p = t->prev; p != nullptr; p = p->prev) {
        const MIC_MediaFlags* f = MICUTIL_ImageFlags(p);
        if (f != nullptr && f->media_load_running != 0) return 0;
    }
    return 1;
}

// The fields that make two plates interchangeable for an image.
u8 MICUTIL_MediaArgumentsSame(const MDS_MediaArguments* a, const MDS_MediaArguments* b) {
    // Sizes are compared in micrometres, so plates of 724100 and 724900 differ although both are
    // 724 mm. Bay, punches, rotation and unload method are left out, so equal plates from
    // different bays match.
    return a->MediaType == b->MediaType && a->MainScanUm == b->MainScanUm && a->SubScanUm == b->SubScanUm &&
                   a->Thickness == b->Thickness && a->MediaIndex == b->MediaIndex &&
                   a->MediaStacks == b->MediaStacks && a->ImageSide == b->ImageSide &&
                   a->StackLocations == b->StackLocations
               ? 1
               : 0;
}

u8 MICUTIL_TaskMediaCompare(MIC_TaskParams* a, MIC_TaskParams* b) {
    MDS_MediaArguments ma{}, mb{};
    if (MICUTIL_MediaArgumentsFill(&a->params, &ma, 0) != 0 || MICUTIL_MediaArgumentsFill(&b->params, &mb, 0) != 0)
        return 0;
    // Equal plates are not enough: tasks set for different heads do not match.
    return MICUTIL_MediaArgumentsSame(&ma, &mb) != 0 && a->head_id == b->head_id ? 1 : 0;
}

// One imaged stack is enough for a yes. Stacks are numbered from 1, and a stack whose query fails
// counts as not imaged.
u8 MICUTIL_MediaOnDrumImagedQuery(void) {
    MDS_MediaArguments a{};
    if (MIC_Server.drum_media_get(&a) == 0) return 0;
    for (u8 s = 1; s <= a.MediaStacks; ++s) {
        u8 imaged = 0;
        if (MIC_Server.media_imaged_query(s, &imaged) == 0 && imaged != 0) return 1;
    }
    return 0;
}

void MICUTIL_GroupImageDone(MIC_TaskParams* t) {
    if (t->group_member == 0) return;
    MIC_Group& g = MIC.group[t->group];
    // The list and done arrays run in parallel, so the position found in one is marked in the
    // other. A task that is not in the list changes nothing.
    for (u8 i = 0; i < g.count; ++i)
        if (g.list[i].task == t->index) g.done[i] = 1;
}

// The task's own entry is skipped, so the answer is the same before and after
// MICUTIL_GroupImageDone. With tasks 2, 5 and 7 and only 2 done, asking for 5 gives 0 because of
// 7; a group of one gives 1. Membership is not tested here, so the caller has to know it.
u8 MICUTIL_GroupOthersDone(MIC_TaskParams* t) {
    MIC_Group& g = MIC.group[t->group];
    for (u8 i = 0; i < g.count; ++i)
        if (g.list[i].task != t->index && g.done[i] == 0) return 0;
    return 1;
}
