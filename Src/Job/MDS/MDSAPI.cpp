// Media scheduler interface: the arguments pool, the checks and defaults of a
// media arguments record, the persisted last-media records, media instance
// numbers and the request calls that post to the scheduler task.
#include <bit>
#include <cstring>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MPI/MPI.h"
#include "MDH/MDHCTP.h"
#include "Prd/PRD.h"

// Takes media requests from callers and passes them to the scheduler task through MDS_CmdQueue. A
// caller draws a record from the pool, fills it and gives it to a request call; most of these
// calls check the record before they post its address. Questions about running or waiting work
// walk the list at MDS_ScheduleHead, and a cancel also marks its entries. MDS_LastMediaRecords
// mirrors parameters 1717 to 1738: a store writes parameters, MDSUTIL_CallBackFnNVS brings the
// mirror in step with a value, and MDSAPI_LastMediaLoad rebuilds it whole.
NU_QUEUE MDS_CmdQueue;
NU_SEMAPHORE MDS_SeqSema;
NU_SEMAPHORE MDS_ArgsSema;
MDS_MediaArguments MDS_DefaultArguments;
// Indexed by the copy number from MDSAPI_CopyOfType: 1 for media type 10, 2 for type 11, 0 for the
// rest. The drum queries read record 0.
MDS_LastMedia MDS_LastMediaRecords[3];
// The next number to try. Numbers handed out stay within 32768 to 65535.
u16 MDS_InstanceCounter = 32768;

namespace {

// A pool unit: the record and the link that chains it while it is free (the
// index + 1 of the next free unit, 0 at the tail).
#pragma pack(push, 1)
struct F_Unit {
    MDS_MediaArguments record;
    u32 link;
};
#pragma pack(pop)
static_assert(sizeof(F_Unit) == 72, "pool units are 72 bytes");

// Each unit is a separate block, so growth of the vector never moves a record that a caller holds.
// F_UnitFree runs parallel to it and must grow with it.
std::vector<F_Unit*> F_Units;   // every unit ever allocated; the pool never shrinks
std::vector<u8> F_UnitFree;     // 1 while the unit is in the free list
// Head and tail are stored one higher than the index so that 0 can mean an empty list; both are 0
// or neither is.
u32 F_FreeHead = 0, F_FreeTail = 0, F_FreeCount = 0;  // index + 1

// Before the scheduler's start-up only the start-up task runs: the pool
// needs no lock yet.
void F_Lock() {
    if (MDS_ArgsSema.impl != nullptr) ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&MDS_ArgsSema, NU_SUSPEND), "MDSAPI");
}
void F_Unlock() {
    if (MDS_ArgsSema.impl != nullptr) ERR_NUC_NOFAIL(NU_Release_Semaphore(&MDS_ArgsSema), "MDSAPI");
}

// One end set without the other means the chain is damaged, and following it could hand out a unit
// that is in use.
void F_PoolCheck() {
    if ((F_FreeHead == 0) != (F_FreeTail == 0)) MDS_FATAL(MDS_ERR_ARGS_POOL, "MDS -> arguments pool");
}

// Appends unit i (0-based) to the free list; the lock is held.
void F_Append(u32 i) {
    F_Units[i]->link = 0;
    // With an empty list, freeing unit 0 sets head and tail to 1. Freeing unit 1 next sets the
    // link of unit 0 to 2 and the tail to 2, while the head stays 1.
    if (F_FreeTail == 0)
        F_FreeHead = i + 1;
    else
        F_Units[F_FreeTail - 1]->link = i + 1;
    F_FreeTail = i + 1;
    F_UnitFree[i] = 1;
    ++F_FreeCount;
}

// A unit from the free list, or a new one; the lock is held.
F_Unit* F_Take() {
    F_PoolCheck();
    if (F_FreeHead == 0) {
        void* block = nullptr;
        // NU_NO_SUSPEND keeps the task from waiting for memory while it holds the pool lock.
        if (UTL_BufferAlloc(&block, sizeof(F_Unit), NU_NO_SUSPEND) != 0 || block == nullptr)
            MDS_FATAL(0, "Could not allocate arguments structure");
        // The link of a new unit is not set here; F_Append writes it before the list reads it.
        F_Units.push_back(static_cast<F_Unit*>(block));
        F_UnitFree.push_back(0);
        return F_Units.back();
    }
    const u32 i = F_FreeHead - 1;
    // Units leave at the head and return at the tail, so a released record is reused as late as
    // possible.
    F_FreeHead = F_Units[i]->link;
    // Taking the last unit must clear the tail too, or F_PoolCheck would find the ends in
    // disagreement and F_Append would chain onto a unit in use.
    if (F_FreeHead == 0) F_FreeTail = 0;
    F_UnitFree[i] = 0;
    --F_FreeCount;
    return F_Units[i];
}

// Clears what belongs to a single request rather than to the media. Verified matters most: left
// set, it would make MDS_ArgumentsVerify skip its checks.
void F_RequestOwnedClear(MDS_MediaArguments* a) {
    a->TaskCancelled = 0;
    a->ConsoleContext = 0;
    a->RequesterData = 0;
    a->ActionClass = 0;
    a->Verified = 0;
}

// ---- Media types ----------------------------------------------------------------------
struct F_Type {
    const char* name;
    u8 valid;
    // Only zero or non-zero matters to the checks here: zero skips the size and thickness limits,
    // and any other value applies the same plate limits.
    u8 size_set;  // 0 none, 1..4
    u8 blueline;
};
// The position in the table is the media type number, so entries must not be moved or removed.
const F_Type F_Types[20] = {
    {"Undefined", 0, 0, 0},       {"Aluminum", 1, 1, 0},        {"Polyester", 1, 2, 0},
    {"Film", 1, 2, 0},            {"Spray", 1, 0, 0},           {"Ribbon", 0, 0, 0},
    {"Flexo Plate", 1, 1, 0},     {"Proofing - not used", 0, 0, 0}, {"Gravure", 1, 0, 0},
    {"Plate", 1, 1, 0},           {"Proof Receiver", 1, 3, 0},  {"Proof Carrier", 1, 0, 0},
    {"Proof Donor", 1, 0, 0},     {"Undefined", 0, 0, 0},       {"Undefined", 0, 0, 0},
    {"Undefined", 0, 0, 0},       {"Undefined", 0, 0, 0},       {"Flexo Sleeves", 1, 4, 0},
    {"Blueline", 1, 0, 1},        {"Flexo Plate (Manual Load)", 1, 1, 0},
};
// Null covers both a number beyond the table and an entry marked as not valid, so callers need one
// test.
const F_Type* F_TypeGet(u32 type) { return type < 20 && F_Types[type].valid != 0 ? &F_Types[type] : nullptr; }

// The product handles plates only: every size-limit set is the plate's.
struct F_Limits {
    u32 max_main, min_main, max_sub, min_sub;  // mm
    u32 max_thick, min_thick;                  // um
};
F_Limits F_LimitsGet() {
    // A limit that cannot be read stays 0; with a maximum of 0, every size above 0 is refused.
    F_Limits l{};
    u16 sub = 0, main = 0;
    if (PRD_PlateMaxSizeGet(&sub, &main) == 0) { l.max_main = main; l.max_sub = sub; }
    if (PRD_PlateMinSizeGet(&sub, &main) == 0) { l.min_main = main; l.min_sub = sub; }
    u32 tmin = 0, tmax = 0;
    if (PRD_PlateThicknessLimitsGet(&tmin, &tmax) == 0) { l.min_thick = tmin; l.max_thick = tmax; }
    return l;
}

u16 F_SizeCheck(const MDS_MediaArguments* a) {
    const F_Limits l = F_LimitsGet();
    // The division drops the fraction, so 838900 um counts as 838 mm and agrees with a MainScan of
    // 838.
    const u32 main_um_mm = a->MainScanUm / 1000, sub_um_mm = a->SubScanUm / 1000;
    if (a->MainScan != main_um_mm)
        VBS_Printf(MDS_VBS_CUSTOMER, "WARNING - Mainscan %lu is not equal to Mainscan in microns %lu mm\n",
                   (unsigned long)a->MainScan, (unsigned long)main_um_mm);
    // A disagreement between the two lengths only warns, but both must lie within the limits. The
    // error carries the limits in micrometres, so a limit of 838 mm is given as 838000.
    if (a->MainScan > l.max_main || main_um_mm > l.max_main || a->MainScan < l.min_main || main_um_mm < l.min_main)
        return ERR_ParamErrorCreate(MDHCTP_ERR_MAINSCAN, l.min_main * 1000, l.max_main * 1000);
    if (a->SubScan != sub_um_mm)
        VBS_Printf(MDS_VBS_CUSTOMER, "WARNING - Subscan %lu is not equal to Subscan in microns %lu mm\n",
                   (unsigned long)a->SubScan, (unsigned long)sub_um_mm);
    if (a->SubScan > l.max_sub || sub_um_mm > l.max_sub || a->SubScan < l.min_sub || sub_um_mm < l.min_sub)
        return ERR_ParamErrorCreate(MDHCTP_ERR_SUBSCAN, l.min_sub * 1000, l.max_sub * 1000);
    if (a->Thickness > l.max_thick || a->Thickness < l.min_thick)
        return ERR_ParamErrorCreate(MDS_ERR_THICKNESS, l.min_thick, l.max_thick);
    return 0;
}

// The first check that fails decides the status. The type comes first because the size and image
// side checks depend on its table entry, and the media handler has the last word.
u16 F_Checks(MDS_MediaArguments* a) {
    const F_Type* type = F_TypeGet(a->MediaType);
    if (type == nullptr) return ERR_ParamErrorCreate(MDS_ERR_MEDIA_TYPE, a->MediaType);
    if (type->size_set != 0) {
        const u16 status = F_SizeCheck(a);
        if (status != 0) return status;
    }
    // If the product's maximum cannot be read, a single stack is still allowed.
    u8 stacks_max = 1;
    if (PRD_MediaStacksMaxGet(&stacks_max) != 0) stacks_max = 1;
    if (a->MediaStacks > stacks_max) return ERR_ParamErrorCreate(MDS_ERR_STACKS_MAX, a->MediaStacks, stacks_max);
    if (a->MediaStacks == 0) return MDS_ERR_STACKS_ZERO;
    // Counts the bits set in the low byte. A value of 5 has two bits set and so needs MediaStacks
    // to be 2; 0 means that no locations were given and passes with any stack count.
    const u32 locations = static_cast<u32>(std::popcount(a->StackLocations & 0xFFu));
    if (locations != 0 && locations != a->MediaStacks)
        return ERR_ParamErrorCreate(MDS_ERR_LOCATIONS, locations, static_cast<u32>(a->MediaStacks));
    // An unreadable bay count is taken as 0, which refuses every automatic load whose bay is not 0
    // with MDS_ERR_BAY_MAX.
    u8 bays = 0;
    if (PRD_CassetteBaysMaxGet(&bays) != 0) bays = 0;
    // An automatic load needs a bay from 1 to the bay count, while a manual load must name bay 0.
    if (a->LoadMethod == 2) {
        if (a->Bay == 0) return MDS_ERR_BAY_ZERO;
        if (a->Bay > bays) return ERR_ParamErrorCreate(MDS_ERR_BAY_MAX, static_cast<u32>(a->Bay), static_cast<u32>(bays));
    } else if (a->LoadMethod == 1 && a->Bay != 0) {
        return ERR_ParamErrorCreate(MDS_ERR_BAY_MANUAL, static_cast<u32>(a->Bay));
    }
    u8 punches = 0;
    if (PRD_PunchConfigsMaxGet(&punches) != 0) punches = 0;
    u16 punch_status = 0;
    // The loop looks at both groups without stopping, so when both are too high the error names
    // the second one.
    for (u8 group : a->PunchGroup)
        if (group > punches) punch_status = ERR_ParamErrorCreate(MDS_ERR_PUNCH, static_cast<u32>(group), static_cast<u32>(punches));
    if (punch_status != 0) return punch_status;
    u8 rotator = 0;
    // Rotation is accepted only when the autoloader query succeeds and reports one present; 0
    // skips the query.
    if (a->Rotate != 0 && (PRD_AutoloaderPresent(&rotator) != 0 || rotator == 0))
        return ERR_ParamErrorCreate(MDS_ERR_ROTATE, static_cast<u32>(a->Rotate));
    // Blueline media must name a side from 1 to 4. Other types accept 0 or 1.
    if (type->blueline != 0) {
        if (a->ImageSide == 0) return MDS_ERR_SIDE_UNDEFINED;
        if (a->ImageSide >= 5) return MDS_ERR_SIDE_HIGH;
    } else if (a->ImageSide > 1) {
        return MDS_ERR_SIDE_A;
    }
    return MDH_MediaRequestValidate(a);
}

}  // namespace

// ---- Pool ------------------------------------------------------------------------------

void MDSAPI_ArgsPoolSeed(u16 count) {
    // Fills the free list ahead of use, so the first requests need no allocation. F_Take still
    // allocates more when the list runs empty.
    F_Lock();
    for (u16 i = 0; i < count; ++i) {
        void* block = nullptr;
        if (UTL_BufferAlloc(&block, sizeof(F_Unit), NU_NO_SUSPEND) != 0 || block == nullptr) {
            // The lock is given back before the fatal report, so the report does not run with the
            // pool held.
            F_Unlock();
            MDS_FATAL(0, "MDS -> MDSCORE_ArgumentsStruct...");
        }
        std::memset(block, 0, sizeof(F_Unit));
        // Both vectors must have their new entry before F_Append, which indexes them by the same
        // number.
        F_Units.push_back(static_cast<F_Unit*>(block));
        F_UnitFree.push_back(0);
        F_Append(static_cast<u32>(F_Units.size() - 1));
    }
    F_Unlock();
}

// Counts the free units only, not those in callers' hands, and reads the count without taking the
// lock.
u16 MDSAPI_ArgsPoolLength(void) { return static_cast<u16>(F_FreeCount); }

u16 MDS_ArgumentsStructRequest(MDS_MediaArguments** out) {
    if (out == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    F_Lock();
    // The lock covers only the free list. Once taken, the unit belongs to this caller alone and
    // can be filled without it.
    F_Unit* unit = F_Take();
    F_Unlock();
    MDS_MediaArguments* a = &unit->record;
    *a = MDS_DefaultArguments;
    F_RequestOwnedClear(a);
    *out = a;
    // Mark 0 leaves the record unverified, so it is checked again when it is posted after the
    // caller's changes. The caller already has the record here, even if the reset to defaults
    // answers an error.
    if (MDS_ArgumentsVerify(a, 0) != 0) return MDS_ArgumentsDefaultsSet(a);
    return 0;
}

u16 MDS_ArgumentsStructRelease(MDS_MediaArguments* record) {
    if (record == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    F_Lock();
    F_PoolCheck();
    u32 found = 0;
    // Compares addresses and never reads through the pointer, so a pointer from outside the pool
    // can be refused without touching its memory.
    for (u32 i = 0; i < F_Units.size(); ++i)
        if (&F_Units[i]->record == record) found = i + 1;
    // A record that is not one of the pool's, or one already back, is refused
    // rather than chained twice.
    if (found == 0 || F_UnitFree[found - 1] != 0) {
        F_Unlock();
        return MDS_ERR_ARGS_POOL;
    }
    F_Append(found - 1);
    F_Unlock();
    return 0;
}

u16 MDS_ArgumentsStructRelease(MDS_MediaArguments** record) {
    if (record == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    const u16 status = MDS_ArgumentsStructRelease(*record);
    // The pointer is cleared only when the pool took the record back; after a refusal the caller
    // still has it.
    if (status == 0) *record = nullptr;
    return status;
}

// ---- Checks and defaults ------------------------------------------------------------------

u16 MDS_ArgumentsVerify(MDS_MediaArguments* arguments, u8 mark) {
    if (arguments == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    // A mark from an earlier check is trusted and the fields are not looked at again. Code that
    // changes a verified record must clear Verified first. Calling with mark 0 on such a record
    // only withdraws the mark.
    if (arguments->Verified != 0) {
        arguments->Verified = mark;
        return 0;
    }
    const u16 status = F_Checks(arguments);
    arguments->Verified = status == 0 ? mark : 0;
    return status;
}

u16 MDS_ArgumentsDefaultsSet(MDS_MediaArguments* a) {
    if (a == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    // Type 9 is Plate in F_Types, and the load method below starts at 1, manual. These values
    // stand if a read leaves its output alone.
    u8 kind = 9;
    u16 status = PRD_MediaKindGet(&kind);
    a->MediaType = kind;
    u32 model = 1;
    status = PRD_LoaderModelGet(&model);
    // The loader model is used directly as the load method, so a model of 2 gives automatic
    // loading and, further down, bay 1.
    a->LoadMethod = model;
    a->UnloadMethod = 0;
    const F_Type* type = F_TypeGet(a->MediaType);
    if (type == nullptr) return ERR_ParamErrorCreate(MDS_ERR_MEDIA_TYPE, a->MediaType);
    if (type->size_set != 0) {
        // Sized media get the largest size and thickness allowed. A maximum of 838 mm gives
        // MainScan 838 and MainScanUm 838000, so the two lengths agree in F_SizeCheck. Types
        // without a size set keep the values already in the record.
        const F_Limits l = F_LimitsGet();
        a->MainScan = static_cast<u16>(l.max_main);
        a->MainScanUm = l.max_main * 1000;
        a->SubScan = static_cast<u16>(l.max_sub);
        a->SubScanUm = l.max_sub * 1000;
        a->Thickness = l.max_thick;
    }
    a->Bay = a->LoadMethod == 2 ? 1 : 0;
    // One stack with no locations, rotation or punch groups passes those checks whatever the
    // product's maximums are, as long as at least one stack is allowed.
    a->MediaStacks = 1;
    a->StackLocations = 0;
    a->Rotate = 0;
    a->ImageSide = 0;
    a->RepeatLength = 0;
    a->Portrait = 0;
    a->MediaInstance = 0;
    a->PunchGroup[0] = a->PunchGroup[1] = 0;
    status = MDH_MediaArgumentsMark(a);
    return status;
}

u16 MDS_DefaultLoadArgumentsGet(MDS_MediaArguments* a) {
    if (a == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    *a = MDS_DefaultArguments;
    F_RequestOwnedClear(a);
    if (MDS_ArgumentsVerify(a, 0) == 0) return 0;
    // The warning is the only sign that the stored defaults were replaced, because the status
    // returned is that of the reset.
    ERR_UnsolicitedReport(MDS_ERR_LOAD_DEFAULTS, ERR_CLASS_WARNING);
    return MDS_ArgumentsDefaultsSet(a);
}

u16 MDS_DefaultUnloadArgumentsGet(MDS_MediaArguments* a) {
    if (a == nullptr) return MDS_ERR_NULL_ARGUMENTS;
    // The answer about media on the drum is not used: with an empty drum the record of the last
    // media still serves as the starting point.
    MDS_DrumMediaArgumentsGet(a);
    F_RequestOwnedClear(a);
    if (MDS_ArgumentsVerify(a, 0) == 0) return 0;
    ERR_UnsolicitedReport(MDS_ERR_UNLOAD_DEFAULTS, ERR_CLASS_WARNING);
    return MDS_ArgumentsDefaultsSet(a);
}

// Also names types that F_Types marks as not valid, such as 5, so a refused type can still be
// printed.
const char* MDSAPI_MediaTypeName(u32 type) { return type < 20 ? F_Types[type].name : "Undefined"; }

// Types 10 and 11 have parameter copies of their own; everything else shares copy 0.
u16 MDSAPI_CopyOfType(u32 media_type) { return media_type == 11 ? 2 : media_type == 10 ? 1 : 0; }

void MDSAPI_MediaTypeCrossCheck(const MDS_MediaArguments* record) {
    MPI_MediaDescriptor d{};
    // Without a descriptor for the index there is nothing to compare, so the check ends silently.
    // A mismatch only warns and never stops a request.
    if (MPI_MediaDescriptorGet(record->MediaIndex, &d, nullptr, nullptr) != 0) return;
    if (d.type != record->MediaType)
        VBS_Printf(MDS_VBS_CUSTOMER,
                   "WARNING - Media type loaded (%lu) does not match media type (%lu) specified by media index %lu\n",
                   (unsigned long)record->MediaType, (unsigned long)d.type, (unsigned long)record->MediaIndex);
}

// ---- The media on the drum ----------------------------------------------------------------

u8 MDS_DrumMediaArgumentsGet(void* media_arguments) {
    // The record is copied whether or not media is on the drum; only the return value tells the
    // two cases apart.
    if (media_arguments != nullptr)
        std::memcpy(media_arguments, &MDS_LastMediaRecords[0].arguments, sizeof(MDS_MediaArguments));
    return MDH_MediaOnDrumCheck() != 0 ? 1 : 0;
}

u16 MDS_DrumMediaInstanceGet(u16* instance) {
    if (MDH_MediaOnDrumCheck() != 0) {
        if (instance != nullptr) *instance = MDS_LastMediaRecords[0].instance;
        return 0;
    }
    // 0 can stand for no media because the checked request calls refuse an instance of 0.
    if (instance != nullptr) *instance = 0;
    return MDS_ERR_NOT_LOADED;
}

u16 MDS_DrumStatusArgumentsMediaQuery(u32 kind, MDS_MediaArguments* arguments, u16* instance) {
    // Proof media is never reported on the drum of this product.
    if (kind == 10 || kind == 11 || kind == 12) return MDS_ERR_NOT_LOADED;
    // On a refusal the outputs keep their old contents, unlike in MDS_DrumMediaInstanceGet, which
    // sets the instance to 0.
    if (MDH_MediaOnDrumCheck() == 0) return MDS_ERR_NOT_LOADED;
    if (arguments != nullptr) *arguments = MDS_LastMediaRecords[0].arguments;
    if (instance != nullptr) *instance = MDS_LastMediaRecords[0].instance;
    return 0;
}

u16 MDS_DrumMediaIndexSet(u32 media_index) {
    // Records requested from now on start with this index.
    MDS_DefaultArguments.MediaIndex = media_index;
    // A local copy, used for the type check and to choose the parameter copy. The record in
    // MDS_LastMediaRecords is not changed by this function itself.
    MDS_MediaArguments drum{};
    MDS_DrumMediaArgumentsGet(&drum);
    drum.MediaIndex = media_index;
    MDSAPI_MediaTypeCrossCheck(&drum);
    return PRM_KeyElementWrite(1735, MDSAPI_CopyOfType(drum.MediaType), 0, &media_index, sizeof media_index);
}

// ---- Numbers, bays, idle ------------------------------------------------------------------

u16 MDS_MediaInstanceNew(u16* instance) {
    // A number is taken while a scheduled request or any of the three last-media records holds it,
    // so new media cannot be confused with media still on record.
    auto in_use = [](u16 candidate) {
        for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
            if (m->instance == candidate) return true;
        for (const MDS_LastMedia& r : MDS_LastMediaRecords)
            if (r.instance == candidate) return true;
        return false;
    };
    // Wraps from 65535 to 32768 rather than to 0, which the checked requests refuse.
    auto advance = [](u16 c) -> u16 { return c == 65535 ? 32768 : static_cast<u16>(c + 1); };
    // Every number of the range cannot be held at once (the schedule is far
    // shorter), so the walk ends.
    u16 candidate = MDS_InstanceCounter < 32768 ? 32768 : MDS_InstanceCounter;
    while (in_use(candidate)) candidate = advance(candidate);
    // Moves past the number even when the caller passes null. After 65535 is handed out, the
    // counter is 32768.
    MDS_InstanceCounter = advance(candidate);
    if (instance != nullptr) *instance = candidate;
    return 0;
}

u16 MDS_BayMediaGet(u16 bay, void* bay_media) {
    // The untyped pointer must refer to an MDHCTP_BayMediaRecord; the cast does not check it.
    return MDH_BayMediaGet(bay, static_cast<MDHCTP_BayMediaRecord*>(bay_media));
}
u16 MDS_BayMediaSet(u16 bay, const void* bay_media) {
    return MDH_BayMediaSet(bay, static_cast<const MDHCTP_BayMediaRecord*>(bay_media));
}
u16 MDS_BayMediaCheck(u16 bay, const void* bay_media) {
    return MDH_BayMediaCheck(bay, static_cast<const MDHCTP_BayMediaRecord*>(bay_media));
}

// A request that is still waiting counts as work, so idle processors alone are not enough.
u8 MDS_SchedulerIdleCheck(void) { return MDH_ProcessorsIdleCheck() != 0 && MDS_ScheduleHead == nullptr ? 1 : 0; }

u8 MDS_OtherLoadScheduledCheck(MDS_Callback except) {
    // Action class 4 covers loads with and without calibration. The callback identifies the
    // requester, so two requests with the same callback count as one party.
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
        if (m->action_class == 4 && m->callback != except) return 1;
    return 0;
}

u8 MDS_OtherLoadStartedCheck(MDS_Callback except) {
    // A next_index other than 0 means the request has begun its actions;
    // MDS_OtherWaitingLoadsCancel uses the same test the other way round.
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
        if (m->action_class == 4 && m->next_index != 0 && m->callback != except) return 1;
    return 0;
}

// ---- Requests -------------------------------------------------------------------------------

u16 MDSAPI_RequestPost(u16 code, UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record) {
    // The scheduler's own requests (a cycle test queuing its next round)
    // never wait for room in the queue only it empties: a full queue
    // refuses them with 33525, the caller keeping its record.
    if (NU_Current_Task_Pointer() == &MDS_Task)
        return MSG_CmdTrySendNoWait(&MDS_CmdQueue, code, MSG_Word(), 0, 4, MSG_PARAM_POINTER, context,
                                    MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, static_cast<u32>(instance),
                                    MSG_PARAM_POINTER, record);
    // Both paths send the same four parameters in the same order, so the receiver does not depend
    // on which was taken. Only the address of the record travels, so it must stay allocated after
    // the post.
    return MSG_CmdSend(&MDS_CmdQueue, code, MSG_Word(), 0, 4, MSG_PARAM_POINTER, context, MSG_PARAM_POINTER,
                       callback, MSG_PARAM_INTEGER, static_cast<u32>(instance), MSG_PARAM_POINTER, record);
}

namespace {

u16 F_CheckedPost(u16 code, UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record) {
    // Runs first because it also refuses a null record, which the type check below would read.
    // With mark 1 the record stays marked as verified even if the instance is then refused.
    const u16 status = MDS_ArgumentsVerify(record, 1);
    if (status != 0) return status;
    MDSAPI_MediaTypeCrossCheck(record);
    if (instance == 0) return MDS_ERR_INSTANCE_ZERO;
    return MDSAPI_RequestPost(code, context, callback, instance, record);
}

}  // namespace

u16 MDS_MediaInit(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) { return F_CheckedPost(MDS_CMD_INIT, c, cb, i, a); }
u16 MDS_Load(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) { return F_CheckedPost(MDS_CMD_LOAD, c, cb, i, a); }
u16 MDS_BayOpen(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) { return F_CheckedPost(MDS_CMD_BAY_OPEN, c, cb, i, a); }
u16 MDS_Service(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) { return F_CheckedPost(MDS_CMD_SERVICE, c, cb, i, a); }
u16 MDS_BayLoad(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) { return F_CheckedPost(MDS_CMD_BAY_LOAD, c, cb, i, a); }
u16 MDS_BayUnload(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) { return F_CheckedPost(MDS_CMD_BAY_UNLOAD, c, cb, i, a); }
u16 MDS_LoadCalibrate(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) {
    // Posts without the checks of F_CheckedPost, so errors in the arguments or the instance are
    // not answered by this call. MDS_AutoCalibrate works the same way.
    return MDSAPI_RequestPost(MDS_CMD_LOAD_CALIBRATE, c, cb, i, a);
}
u16 MDS_AutoCalibrate(UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments* a) {
    return MDSAPI_RequestPost(MDS_CMD_AUTO_CALIBRATE, c, cb, i, a);
}

u16 MDS_Unload(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record) {
    const u16 status = MDS_ArgumentsVerify(record, 1);
    if (status != 0) return status;
    if (instance == 0) return MDS_ERR_INSTANCE_ZERO;
    u16 drum = 0;
    // With media 40000 on the drum, a request to unload 40001 is refused. An empty drum is no
    // obstacle here: the query fails, the comparison is skipped and the request is posted.
    if (MDS_DrumMediaInstanceGet(&drum) == 0 && drum != instance) return MDS_ERR_INSTANCE_MISMATCH;
    MDSAPI_MediaTypeCrossCheck(record);
    return MDSAPI_RequestPost(MDS_CMD_UNLOAD, context, callback, instance, record);
}

u16 MDS_Cancel(u16 instance) {
    if (instance == 0) return MDS_ERR_INSTANCE_ZERO;
    const MDSCORE_MediaStruct* first = nullptr;
    // Stops at the first request of the instance in schedule order; its action alone decides
    // whether the cancel is allowed.
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr && first == nullptr; m = m->next)
        if (m->instance == instance) first = m;
    if (first == nullptr) return MDS_ERR_CANCEL_NONE;
    // An initialisation (action 1) and an unload (action 3) cannot be cancelled; each has its own
    // status.
    if (first->action == 1) return MDS_ERR_CANCEL_INIT;
    if (first->action == 3) return MDS_ERR_CANCEL_UNLOAD;
    // Several parties may take back the same request (a flush cancels the
    // workstation's load and every load still waiting): one cancel takes
    // every request of the instance, and a second one, arriving when the
    // first has ended them, would find none and report that it failed.
    u8 asked = 1;
    // One request of the instance without the mark is enough to send a cancel again, for example
    // one scheduled after an earlier cancel.
    for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
        if (m->instance == instance && m->cancel_asked == 0) asked = 0;
    if (asked != 0) return 0;
    const u16 status =
        MSG_CmdSend(&MDS_CmdQueue, MDS_CMD_CANCEL, MSG_Word(), 0, 1, MSG_PARAM_INTEGER, static_cast<u32>(instance));
    // The marks are set only after the message is accepted. Set earlier, they would make a retry
    // after a failed send answer 0 without cancelling anything.
    if (status == 0)
        for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
            if (m->instance == instance) m->cancel_asked = 1;
    return status;
}

u16 MDS_WaitingLoadsCancel(void) { return MDS_OtherWaitingLoadsCancel(nullptr); }

u16 MDS_OtherWaitingLoadsCancel(MDS_Callback except) {
    u16 status = 0;
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next) {
        // Leaves out entries that are not loads, loads that have started and those of the excepted
        // requester. A null `except` excludes nobody.
        if (m->action_class != 4 || m->next_index != 0 || (except != nullptr && m->callback == except)) continue;
        const u16 cancel = MDS_Cancel(m->instance);
        // A refusal does not end the walk: the remaining loads are still cancelled and the first
        // refusal is kept for the answer.
        if (status == 0) status = cancel;
    }
    return status;
}

// ---- Last-media records ---------------------------------------------------------------------

namespace {

// Ties a parameter to its element and stored width. A new field needs an entry in F_StoreOrder and
// a case in both F_FieldValue and F_FieldSet.
struct F_Field {
    u16 key;
    u16 element;
    u8 width;  // 2 or 4 bytes in read form
};
// Write order of a store; 1730 (the instance) comes last, separately.
const F_Field F_StoreOrder[] = {
    {1726, 0, 2}, {1717, 0, 2}, {1718, 0, 2}, {1719, 0, 2}, {1732, 0, 4}, {1733, 0, 4}, {1720, 0, 4},
    {1724, 0, 2}, {1735, 0, 4}, {1727, 0, 2}, {1722, 0, 2}, {1738, 0, 2}, {1738, 1, 2}, {1723, 0, 2},
    {1728, 0, 2}, {1729, 0, 2}, {1731, 0, 4}, {1734, 0, 2}, {1736, 0, 2}, {1737, 0, 2},
};

// The value a parameter holds for a record (read form).
u32 F_FieldValue(const MDS_MediaArguments& a, u16 key, u16 element) {
    switch (key) {
        case 1717: return a.LoadMethod;
        case 1718: return a.MainScan;
        case 1719: return a.SubScan;
        case 1720: return a.Thickness;
        case 1722: return a.Bay;
        case 1723: return a.Exit;
        case 1724: return a.MediaStacks;
        case 1726: return static_cast<u16>(a.MediaType);
        // The parameter holds the index plus one: ProofIndex 0 is stored as 1, and F_FieldSet
        // subtracts it again.
        case 1727: return static_cast<u32>(a.ProofIndex) + 1;
        case 1728: return a.Rotate;
        case 1729: return a.ImageSide;
        case 1730: return a.MediaInstance;
        case 1731: return a.RepeatLength;
        case 1732: return a.MainScanUm;
        case 1733: return a.SubScanUm;
        case 1734: return a.StackLocations;
        case 1735: return a.MediaIndex;
        case 1736: return a.UnloadMethod;
        case 1737: return a.Portrait;
        // The mask keeps any element number within the two punch groups.
        case 1738: return a.PunchGroup[element & 1];
        default: return 0;
    }
}

// Brings a record's field in step with a parameter value; 0 for an unknown key.
u8 F_FieldSet(MDS_LastMedia& r, u16 key, u16 element, u32 v) {
    MDS_MediaArguments& a = r.arguments;
    switch (key) {
        case 1717: a.LoadMethod = v; break;
        case 1718: a.MainScan = static_cast<u16>(v); break;
        case 1719: a.SubScan = static_cast<u16>(v); break;
        case 1720: a.Thickness = v; break;
        case 1722: a.Bay = static_cast<u8>(v); break;
        case 1723: a.Exit = static_cast<u8>(v); break;
        case 1724: a.MediaStacks = static_cast<u8>(v); break;
        case 1726: a.MediaType = v; break;
        case 1727: a.ProofIndex = static_cast<u8>(v - 1); break;
        case 1728: a.Rotate = static_cast<u8>(v); break;
        case 1729: a.ImageSide = v; break;
        // The instance is held twice, in the arguments and beside them. Both are set here because
        // the drum queries answer from the outer one.
        case 1730: a.MediaInstance = static_cast<u16>(v); r.instance = static_cast<u16>(v); break;
        case 1731: a.RepeatLength = v; break;
        case 1732: a.MainScanUm = v; break;
        case 1733: a.SubScanUm = v; break;
        case 1734: a.StackLocations = v; break;
        case 1735: a.MediaIndex = v; break;
        case 1736: a.UnloadMethod = v; break;
        case 1737: a.Portrait = static_cast<u8>(v); break;
        case 1738: a.PunchGroup[element & 1] = static_cast<u8>(v); break;
        default: return 0;
    }
    return 1;
}

// Any size other than 2 reads four bytes, so the value must have that many. Copying by bytes puts
// no alignment demand on the pointer.
u32 F_ReadValue(const void* value, u16 size) {
    if (size == 2) {
        u16 v = 0;
        std::memcpy(&v, value, 2);
        return v;
    }
    u32 v = 0;
    std::memcpy(&v, value, 4);
    return v;
}

u16 F_WriteField(u16 key, u16 copy, u16 element, u8 width, u32 value) {
    if (width == 2) {
        // The value is narrowed into its own variable so that the address passed on points at
        // exactly the two bytes to write.
        const u16 v = static_cast<u16>(value);
        return PRM_KeyElementWrite(key, copy, element, &v, 2);
    }
    return PRM_KeyElementWrite(key, copy, element, &value, 4);
}

}  // namespace

u16 F_LastMediaStore(const MDS_MediaArguments* record, u16 copy, u16 instance) {
    if (record == nullptr || copy > 2) return MDS_ERR_NULL_ARGUMENTS;
    for (const F_Field& f : F_StoreOrder) {
        const u32 want = F_FieldValue(*record, f.key, f.element);
        // Fields that already match the record in memory are not written, which spares parameter
        // writes. This relies on the memory being in step with the parameters.
        if (want == F_FieldValue(MDS_LastMediaRecords[copy].arguments, f.key, f.element)) continue;
        const u16 status = F_WriteField(f.key, copy, f.element, f.width, want);
        // Stops at the first failure. Fields written before it stay written, but the instance
        // keeps its old number.
        if (status != 0) return status;
    }
    // Written even when unchanged, and only after every other field has succeeded, so a new
    // instance number never appears beside a half-finished store. The number comes from the
    // argument, not from the record's MediaInstance.
    return F_WriteField(1730, copy, 0, 2, instance);
}

u16 MDSUTIL_CallBackFnNVS(u16 key, const void* value, u16 size, u16 copy, u16 element, u32) {
    // A copy beyond the three records, or a missing value, is passed over and still answers 0.
    if (copy > 2 || value == nullptr) return 0;
    // A key that F_FieldSet does not know is fatal, so this callback may serve only the parameters
    // listed there.
    if (F_FieldSet(MDS_LastMediaRecords[copy], key, element, F_ReadValue(value, size)) == 0)
        MDS_FATAL(MDS_ERR_FATAL, "MDSUTIL_CallBackFnNVS Invalid case");
    return 0;
}

void MDSAPI_LastMediaLoad(void) {
    for (u16 copy = 0; copy < 3; ++copy) {
        MDS_LastMedia& r = MDS_LastMediaRecords[copy];
        // Starts from an empty record so that nothing from an earlier load survives.
        r = MDS_LastMedia{};
        for (const F_Field& f : F_StoreOrder) {
            u32 v = 0;
            // The read goes into a variable of the field's own width that starts at 0, so a read
            // that delivers nothing leaves the field at 0, except ProofIndex, which becomes 255.
            if (f.width == 2) {
                u16 w = 0;
                PRM_KeyRead(f.key, copy, f.element, &w);
                v = w;
            } else {
                PRM_KeyRead(f.key, copy, f.element, &v);
            }
            F_FieldSet(r, f.key, f.element, v);
        }
        u16 instance = 0;
        PRM_KeyRead(1730, copy, 0, &instance);
        // Goes through F_FieldSet so that both places holding the instance are filled.
        F_FieldSet(r, 1730, 0, instance);
        r.being_unloaded = 0;
        // The micrometre lengths follow the millimetre ones when they disagree.
        const u32 main_um = static_cast<u32>(r.arguments.MainScan) * 1000;
        const u32 sub_um = static_cast<u32>(r.arguments.SubScan) * 1000;
        // With a MainScan of 1030, a stored 1029500 um comes to 1029 and is replaced by 1030000. A
        // stored 1030400 comes to 1030 and keeps its fraction.
        if (r.arguments.MainScanUm / 1000 != r.arguments.MainScan) {
            // The correction goes to the parameter and to the record, so the next load finds the
            // two lengths in agreement.
            PRM_KeyElementWriteSilent(1732, copy, 0, &main_um, 4);
            r.arguments.MainScanUm = main_um;
        }
        if (r.arguments.SubScanUm / 1000 != r.arguments.SubScan) {
            PRM_KeyElementWriteSilent(1733, copy, 0, &sub_um, 4);
            r.arguments.SubScanUm = sub_um;
        }
    }
}
