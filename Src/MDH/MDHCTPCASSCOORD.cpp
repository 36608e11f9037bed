// Cassette coordination: the interference zone that keeps the elevator still
// while the picker or fetcher reaches into the cassette, the trigger words of
// the plate-by-plate handshake and the cassette's trigger steps, the
// pick-position check, and the four bay media records.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

// Guards the elevator against the picker and fetcher with one semaphore plus an owner word, passes
// plate-by-plate signals through shared trigger words, and keeps the media record of each of four
// bays. The trigger steps run as rows of the cassette sequences: a wait step polls the cassette
// trigger and leaves its value standing, then check steps consume it and pick the branch. Bay
// changes take the booking semaphore first and hold it across the store write; the bay semaphore
// covers just the fields in memory. Bays count from 1, their arrays from 0.
extern u16 MDHCTP_LogLabel;

// InterferenceZoneObtain writes the owner after it has the semaphore and InterferenceZoneRelease
// clears it before giving the semaphore back, so a set value names the task that holds the zone.
volatile u32 MDHCTPCASSETTE_ZoneOwner = MDHCTP_ZONE_FREE;
// Values 1 and 2 end either wait, 3 ends just the delicate-media wait, and 4 counts only while the
// cassette task is cancelled. The check steps put it back to 0 once it has been used.
volatile u32 MDHCTPCASSETTE_Trigger = 0;
volatile u32 MDHCTPPICKER_Trigger = 0;
volatile u32 MDHCTPFETCHER_Trigger = 0;
volatile s32 MDHCTPCASSETTE_LastSSReading = -1;
MDHCTP_BayMediaRecord MDHCTPCASSETTE_BayMedia[4];
MDHCTP_BayStatusCallback MDHCTPCASSETTE_BayCallbacks[4];

namespace {

[[noreturn]] void F_Fatal(const char* text) { ERR_FatalError(0, 0, text, "MDHCTPcassette", __LINE__); }

u16 F_BayCheck(u16 bay) {
    u8 bays = 0;
    // Two limits apply: the product's bay count and the four entries of the arrays. With a count
    // of 2, bay 3 is refused; with a count of 6, bay 5 still is. A count that cannot be read
    // refuses every bay.
    if (PRD_CassetteBaysMaxGet(&bays) != 0 || bay < 1 || bay > bays || bay > 4)
        return ERR_ParamErrorCreate(MDHCTP_ERR_BAD_BAY, bay);
    return 0;
}

// Covers the fields in memory for a short copy. Where both semaphores of a bay are needed, the
// booking one comes first; taking them the other way round in one place could deadlock two tasks.
void F_BayLock(u16 bay) {
    VBS_Printf(MDH_VBS_DEBUG, "Obtaining bay semaphore %u\n", (unsigned)bay);
    if (NU_Obtain_Semaphore(&MDHCTP_BaySema[bay - 1], NU_SUSPEND) != NU_SUCCESS) F_Fatal("Could not access Bay semaphore");
}
void F_BayUnlock(u16 bay) {
    if (NU_Release_Semaphore(&MDHCTP_BaySema[bay - 1]) != NU_SUCCESS) F_Fatal("Could not access Bay semaphore");
}
void F_BookLock(u16 bay) {
    if (NU_Obtain_Semaphore(&MDHCTP_BayBookSema[bay - 1], NU_SUSPEND) != NU_SUCCESS) F_Fatal("Could not access Bay semaphore");
}
void F_BookUnlock(u16 bay) {
    if (NU_Release_Semaphore(&MDHCTP_BayBookSema[bay - 1]) != NU_SUCCESS) F_Fatal("Could not access Bay semaphore");
}

// Polls the cassette trigger every `period` ticks until one of the ending
// values comes (4 only while the task is cancelled) or an abort is seen.
// `done` and `aborted_text` are the wait's own lines.
u8 F_TriggerWait(u32 period, u8 disposal, const char* done, const char* aborted_text) {
    u8 aborted = 0;
    for (;;) {
        // One read per round, so the tests on t see the same value even if another task writes the
        // word meanwhile. The trigger is tested before the abort: a value that has already come
        // wins.
        const u32 t = MDHCTPCASSETTE_Trigger;
        if (t == 2 || t == 1 || (disposal && t == 3)) break;
        if (t == 4 && MDHCORE_TaskCancelledCheck(MDH_CASSETTE)) break;
        if (MDHCORE_AbortCheck(MDH_CASSETTE)) {
            aborted = 1;
            break;
        }
        NU_Sleep(period);
    }
    VBS_Printf(MDH_VBS_DEBUG, "%s", done);
    if (aborted) {
        VBS_Printf(MDH_VBS_DEBUG, "%s", aborted_text);
        return 0;
    }
    return 1;
}

void F_CancelToRelease(void) {
    MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_CANCELLED, 1);
    MDHCORE_PendingSequenceSet(MDH_CASSETTE, MDH_Processors[MDH_CASSETTE].release_sequence);
}

}  // namespace

void MDHCTPCASSETTE_Stamp(const char* name, u16 processor) {
    MDHCTP_PerformanceStamp(processor, name);
}

// ---- Interference zone -------------------------------------------------------------------------
u16 MDHCTPCASSETTE_InterferenceZoneObtain(u32 owner) {
    // The first try does not suspend, so that a busy zone can be logged with its owner before the
    // bounded wait. Only the time-out comes back as an error code; other failures are fatal. A
    // caller that may already hold the zone has to test that first, as ControlObtain does.
    STATUS s = NU_Obtain_Semaphore(&MDHCTP_CassSema, NU_NO_SUSPEND);
    if (s == NU_UNAVAILABLE) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Cassette interference zone unexpectedly owned by %lu\n",
                   (unsigned long)MDHCTPCASSETTE_ZoneOwner);
        s = NU_Obtain_Semaphore(&MDHCTP_CassSema, MDHCTP_ZONE_WAIT_TICKS);
        if (s == NU_TIMEOUT) return MDHCTP_ERR_ZONE_TIMEOUT;
    }
    if (s != NU_SUCCESS) F_Fatal("Cassette semaphore obtain failed");
    MDHCTPCASSETTE_ZoneOwner = owner;
    return 0;
}

u16 MDHCTPCASSETTE_InterferenceZoneRelease(u32 owner) {
    // Releasing a free zone succeeds, so clean-up paths may call it twice; releasing a zone held
    // by another owner is refused and changes nothing.
    if (owner != MDHCTPCASSETTE_ZoneOwner)
        return MDHCTPCASSETTE_ZoneOwner == MDHCTP_ZONE_FREE ? 0 : MDHCTP_ERR_ZONE_NOT_OWNER;
    // Cleared before the semaphore goes back: a waiter may run at once and write its own name,
    // which a later clear would wipe out.
    MDHCTPCASSETTE_ZoneOwner = MDHCTP_ZONE_FREE;
    if (NU_Release_Semaphore(&MDHCTP_CassSema) != NU_SUCCESS) F_Fatal("Cassette semaphore release failed");
    return 0;
}

u16 MDHCTPCASSETTE_InterferenceZoneOwnerGet(u32* owner) {
    *owner = MDHCTPCASSETTE_ZoneOwner;
    return 0;
}

u16 MDHCTPCASSETTE_CassetteTriggerSet(u32 value) {
    MDHCTPCASSETTE_Trigger = value;
    return 0;
}

// ---- Pick position -------------------------------------------------------------------------------
u16 MDHCTPCASSETTE_PickPositionCheck(void) {
    if (MDHCORE_SimulatedCheck(MDH_CASSETTE) || MDHCTPCASSETTE_AtPickPosition != 0) return 0;
    u16 level = 0;
    u8 at_pick = 0;
    const u16 status = MDHCTPCASSETTE_PositionRead(&level, &at_pick);
    if (status != 0) return status;
    if (at_pick != 0 || level == 0) return 0;
    // Only a level with a present cassette counts: level 2 off the pick position is an error if
    // bay 2 is present and accepted if it is not.
    if (level <= 4 && MDHCTP_Bays[level - 1].cassette_present != 0) return MDHCTP_ERR_NOT_AT_PICK;
    return 0;
}

// ---- Bay media records -----------------------------------------------------------------------------
u16 MDHCTPCASSETTE_BayMediaCheck(u16 bay, const MDHCTP_BayMediaRecord* record) {
    u16 status = F_BayCheck(bay);
    if (status != 0) return status;
    u16 min_sub = 0, min_main = 0, max_sub = 0, max_main = 0;
    // The limits are in whole millimetres, the sub-scan output ahead of the main-scan one, and are
    // compared in micrometres: a 300 mm minimum becomes 300,000. Both ends of the range are
    // allowed.
    status = CTP_MediaMinSizeGet(0, nullptr, 0, 0, 0, 0, &min_sub, &min_main);
    if (status == 0) status = CTP_MediaMaxSizeGet(0, nullptr, 0, 0, 0, 0, &max_sub, &max_main);
    if (status != 0) return status;
    if (record->main_scan_um < min_main * 1000u || record->main_scan_um > max_main * 1000u)
        return ERR_ParamErrorCreate(MDHCTP_ERR_MAINSCAN, (s32)(min_main * 1000), (s32)(max_main * 1000));
    if (record->sub_scan_um < min_sub * 1000u || record->sub_scan_um > max_sub * 1000u)
        return ERR_ParamErrorCreate(MDHCTP_ERR_SUBSCAN, (s32)(min_sub * 1000), (s32)(max_sub * 1000));
    return 0;
}

u16 MDHCTPCASSETTE_BayMediaSet(u16 bay, const MDHCTP_BayMediaRecord* record) {
    // A plate the machine cannot take is refused before anything of the bay
    // changes: record, load counter and parameters stay as they were.
    u16 status = MDHCTPCASSETTE_BayMediaCheck(bay, record);
    if (status != 0) return status;
    MDHCTP_BayMediaRecord& b = MDHCTPCASSETTE_BayMedia[bay - 1];
    const u16 copy = bay - 1;
    const u32 index = record->media_index;
    const u16 quantity = record->media_quantity;
    const u32 thickness = record->thickness;
    // Whole millimetres, fraction dropped: 745,600 becomes 745. The cast loses nothing more,
    // because the check above held the length to a limit that itself fits a u16.
    const u16 main_mm = static_cast<u16>(record->main_scan_um / 1000u);
    const u16 sub_mm = static_cast<u16>(record->sub_scan_um / 1000u);
    const u16 stacks = 0;
    const MDHCTP_KeyValue keys[] = {{2101, copy, 0, &index, 4},     {2102, copy, 0, &quantity, 2},
                                    {2103, copy, 0, &thickness, 4}, {2104, copy, 0, &main_mm, 2},
                                    {2105, copy, 0, &sub_mm, 2},    {2106, copy, 0, &stacks, 2}};
    // The bay takes the new media whole once the store holds all of it: a
    // refused key leaves store, record and load counter as they were, and
    // no plate count booked meanwhile is lost.
    F_BookLock(bay);
    status = MDHCTPUTIL_KeysWrite(keys, sizeof keys / sizeof keys[0]);
    if (status != 0) {
        F_BookUnlock(bay);
        return status;
    }
    F_BayLock(bay);
    ++b.load_counter;
    b.empty = 0;
    b.further = record->further;
    b.first = record->first;
    b.media_index = index;
    b.media_quantity = quantity;
    // The lengths as the store holds them, in whole millimetres: what the
    // bay shows and hands to a load now is what it has after a restart.
    b.main_scan = main_mm;
    b.sub_scan = sub_mm * 1000u;
    b.thickness = thickness;
    // Built from the millimetres, not copied from the record, so 745,600 comes back as 745,000
    // here as it does after a restart.
    b.main_scan_um = main_mm * 1000u;
    b.sub_scan_um = sub_mm * 1000u;
    b.media_type = record->media_type;
    b.load_method = record->load_method;
    b.exit = record->exit;
    b.rotate = record->rotate;
    b.stack_locations = record->stack_locations;
    b.punch_group[0] = record->punch_group[0];
    b.punch_group[1] = record->punch_group[1];
    b.media_stacks = record->media_stacks;
    b.use_preloader = record->use_preloader;
    F_BayUnlock(bay);
    F_BookUnlock(bay);
    return 0;
}

u16 MDHCTPCASSETTE_BayMediaGet(u16 bay, MDHCTP_BayMediaRecord* out) {
    const u16 status = F_BayCheck(bay);
    if (status != 0) return status;
    F_BayLock(bay);
    *out = MDHCTPCASSETTE_BayMedia[bay - 1];
    out->media_quantity = MDHCTP_Bays[bay - 1].media_quantity;
    F_BayUnlock(bay);
    return 0;
}

u16 MDHCTPCASSETTE_BayStatusCallbackSet(u16 bay, MDHCTP_BayStatusCallback callback) {
    const u16 status = F_BayCheck(bay);
    if (status == 0) MDHCTPCASSETTE_BayCallbacks[bay - 1] = callback;
    return status;
}

u16 MDHCTPCASSETTE_BayStatusUpdate(u16 bay, u16 kind) {
    u16 status = F_BayCheck(bay);
    if (status != 0) return status;
    MDHCTP_BayMediaRecord& b = MDHCTPCASSETTE_BayMedia[bay - 1];
    // Held until the record has the stored count: a second booking of the
    // bay meanwhile counts from this one's result, not from the same start.
    F_BookLock(bay);
    F_BayLock(bay);
    u16 q = MDHCTP_Bays[bay - 1].media_quantity;
    u8 empty = b.empty;
    // Works on local copies. Kind 0 marks the bay empty, while kind 1 leaves no plates but clears
    // the mark; 4 takes one plate and stops at 0, so 12 becomes 11 and 0 stays 0. An unlisted kind
    // changes neither value yet still goes through the store write and the callback.
    switch (kind) {
        case 0: q = 0; empty = 1; break;
        case 1: q = 0; empty = 0; break;
        case 2: ++q; empty = 0; break;
        case 3: q = 1; empty = 0; break;
        case 4:
            if (q > 0) --q;
            empty = MDHCORE_SimulatedCheck(MDH_CASSETTE) && q == 0 ? 1 : 0;
            break;
        case 5: empty = 0; break;
        default: break;
    }
    F_BayUnlock(bay);
    // The record takes the change only once the store holds the count: a
    // refused booking leaves the bay as everyone saw it before.
    status = PRM_KeyElementWrite(2102, bay - 1, 0, &q, 2);
    if (status != 0) {
        F_BookUnlock(bay);
        return status;
    }
    F_BayLock(bay);
    b.empty = empty;
    b.media_quantity = q;
    MDHCTP_Bays[bay - 1].media_quantity = q;
    F_BayUnlock(bay);
    F_BookUnlock(bay);
    VBS_Printf(MDH_VBS_DEBUG, "Updating bay status %u\n", (unsigned)bay);
    // Called with both semaphores released, so the callback can read the bay through BayMediaGet
    // without blocking on itself.
    if (MDHCTPCASSETTE_BayCallbacks[bay - 1] != nullptr) MDHCTPCASSETTE_BayCallbacks[bay - 1](bay);
    return 0;
}

// ---- Trigger steps ---------------------------------------------------------------------------------
u8 MDHCTPCASSETTE_TriggersInitialize(void) {
    const MDS_MediaArguments* a = MDH_Processors[MDH_CASSETTE].media_arguments;
    if (a != nullptr && a->RequesterData == 7303) return 1;
    VBS_Printf(MDH_VBS_EXPERT, "(ID:%lu) %s\n", (unsigned long)MDHCORE_JobIdGet(MDH_CASSETTE),
               "Initialize inter-task triggers");
    MDHCTPCASSETTE_Trigger = 0;
    MDHCTPPICKER_Trigger = 0;
    MDHCTPFETCHER_Trigger = 0;
    return 1;
}

u8 MDHCTPCASSETTE_NextSequenceStart(void) {
    MDHCORE_ControlMessageSend(MDH_CASSETTE, 5316);
    return 1;
}

u8 MDHCTPCASSETTE_PickerPickTrigger(void) {
    MDHCTPPICKER_Trigger = 5;
    return 1;
}

u8 MDHCTPCASSETTE_PositionTriggerWait(void) {
    return F_TriggerWait(2, 0, "F_CmdWaitForCassettePositionTrigger: Out of while loop\n",
                         "F_CmdWaitForCassettePositionTrigger: Cassette task aborted\n");
}

u8 MDHCTPCASSETTE_DelicateTriggersWait(void) {
    return F_TriggerWait(16, 1, "F_CmdWaitForDelicateMediaTriggers: Out of while loop\n",
                         "F_CmdWaitForDelicateMediaTriggers: Cassette task aborted\n");
}

u8 MDHCTPCASSETTE_PositionTriggerCheck(void) {
    // Follows PositionTriggerWait. 2 returns 1 and leads to the next plate; 1 returns 0 and ends
    // the sequence; 4 while cancelled queues the release. The word is cleared on each path, or the
    // next wait would end at once on the old value.
    const u32 t = MDHCTPCASSETTE_Trigger;
    if (t == 2) {
        MDHCTPCASSETTE_Stamp("F0", MDH_CASSETTE);
        MDHCTPCASSETTE_Stamp("F1", MDH_CASSETTE);
        MDHCTPCASSETTE_Trigger = 0;
        return 1;
    }
    if (t == 4 && MDHCORE_TaskCancelledCheck(MDH_CASSETTE)) {
        F_CancelToRelease();
    } else {
        MDHCTPCASSETTE_Stamp("F0", MDH_CASSETTE);
        MDHCTPCASSETTE_Stamp("F1", MDH_CASSETTE);
    }
    MDHCTPCASSETTE_Trigger = 0;
    return 0;
}

u8 MDHCTPCASSETTE_PositionOrDisposalCheck(void) {
    const u32 t = MDHCTPCASSETTE_Trigger;
    if (t == 2) {
        MDHCTPCASSETTE_Trigger = 0;
        return 1;
    }
    // 3 is left standing for DisposalTriggerCheck, the next row, which tells a disposal from a new
    // plate by it.
    if (t == 3) return 1;
    MDHCTPCASSETTE_Trigger = 0;
    if (t == 4 && MDHCORE_TaskCancelledCheck(MDH_CASSETTE)) F_CancelToRelease();
    return 0;
}

u8 MDHCTPCASSETTE_DisposalTriggerCheck(void) {
    if (MDHCTPCASSETTE_Trigger != 3) return 0;
    MDHCTPCASSETTE_Trigger = 0;
    return 1;
}

u8 MDHCTPCASSETTE_SSDisposalSkip(void) {
    // 0 lies in the plate range of MDHCTPCASSETTE_SSClassify, whereas -1 would mean no reading.
    MDHCTPCASSETTE_LastSSReading = 0;
    return 1;
}

u8 MDHCTPCASSETTE_ControlObtain(void) {
    const MDS_MediaArguments* a = MDH_Processors[MDH_CASSETTE].media_arguments;
    VBS_Printf(MDH_VBS_EXPERT, "Obtaining cassette control for cassette %u\n", (unsigned)(a != nullptr ? a->Bay : 0));
    // Already held: taking the semaphore again would make the task wait for itself. Repeated
    // obtains therefore need one release in all.
    if (MDHCTPCASSETTE_ZoneOwner == MDHCTP_ZONE_CASSETTE) return 1;
    const u16 status = MDHCTPCASSETTE_InterferenceZoneObtain(MDHCTP_ZONE_CASSETTE);
    if (status == 0) return 1;
    MDHCORE_FaultSet(MDH_CASSETTE, status, 15);
    return 0;
}

u8 MDHCTPCASSETTE_ControlRelease(void) {
    MDHCTPCASSETTE_Stamp("E0", MDH_CASSETTE);
    MDHCTPCASSETTE_Stamp("E1", MDH_CASSETTE);
    if (MDHCTPCASSETTE_ZoneOwner != MDHCTP_ZONE_CASSETTE) return 1;
    const u16 status = MDHCTPCASSETTE_InterferenceZoneRelease(MDHCTP_ZONE_CASSETTE);
    if (status == 0) return 1;
    MDHCORE_FaultSet(MDH_CASSETTE, status, 15);
    return 0;
}

u8 MDHCTPCASSETTE_NoSlipsheetVerify(void) {
    const u16 status = MDHCTPCASSETTE_PickPositionCheck();
    if (status == 0) return 1;
    MDHCORE_FaultSet(MDH_CASSETTE, status, 15);
    return 0;
}
