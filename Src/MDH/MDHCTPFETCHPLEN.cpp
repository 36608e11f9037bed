// The fetcher's own steps over the plenum and slipsheet-remover mechanisms it
// shares with the picker (each charging its faults to the fetcher), the
// fetcher's slipsheet reading through the plenum mirror and the three
// classification steps that judge it, and the plenum/mirror/compactor
// commands of the fetcher's command set.
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Every plenum and compactor action goes through one numbered step, which announces itself, prints
// a line instead of moving anything in simulation, and otherwise calls the shared mechanism
// routine with the fetcher's processor number. The reading step stores its value here, and the
// classification checks judge that stored value without touching the sensor, so a reading has to
// come first. The checks return 1 or 0 to choose a branch and leave their finding in the
// slipsheet-held flag or in the picker's re-pick flag and reading. The command tables at the end
// wrap the same steps, adding zone handling around the mirror.
volatile u32 MDHCTPFETCHER_Reading = 0;

namespace {
constexpr u16 FP = MDH_FETCHER;

bool Sim() { return MDHCORE_SimulatedCheck(FP) != 0; }
bool Dm() { return MDHCTP_Opt.dmpicker != 0; }
// Null when the processor has no media arguments. Subscan and Bay then answer 0, and since bays
// run from 1 to 4, a bay of 0 fails the range tests below and never indexes the bay table.
const MDS_MediaArguments* Args() { return MDH_Processors[FP].media_arguments; }
u32 Subscan() { return Args() != nullptr ? Args()->SubScanUm : 0; }
u16 Bay() { return Args() != nullptr ? Args()->Bay : 0; }

struct Step {
    const char* label;
    const char* sim;
    // Selects the gate PlenumStep uses: the remover's own begin routine, or the plain command
    // announcement.
    bool remover;
};
// Indexed directly by the MDHCTPFETCHER_PL_ number, so the rows must stay in the order of those
// constants. A row missing at the end would still compile and leave null text pointers.
const Step K_Steps[MDHCTPFETCHER_PL_COUNT] = {
    {"Plenum separator on", "Plenum separator on ( simulation )\n", false},
    {"Plenum separator off", "Plenum separator off ( simulation )\n", false},
    {"Plenum float motor on", "Plenum float motor on ( simulation )\n", false},
    {"Plenum float motor on (no wait)", "Plenum float motor on ( simulation )\n", false},
    {"Plenum float motor off", "Plenum float motor off ( simulation )\n", false},
    {"Plenum float motor off (non DM)", "Plenum float motor off ( simulation )\n", false},
    {"Plenum float on", "Plenum float on ( simulation )\n", false},
    {"Plenum float off", "Plenum float off ( simulation )\n", false},
    {"Plenum float high", "Plenum float high ( simulation )\n", false},
    {"Plenum float mid", "Plenum float mid ( simulation )\n", false},
    {"Plenum float low", "Plenum float low ( simulation )\n", false},
    {"Plenum float zero", "Plenum float zero ( simulation )\n", false},
    {"Plenum ss mirror extend", "Plenum ss mirror extended ( simulation )\n", false},
    {"Plenum ss mirror retract", "Plenum ss mirror retracted ( simulation )\n", false},
    {"Slipsheet compactor on", "Slipsheet compactor on ( simulation )\n", true},
    {"Slipsheet compactor off", "Slipsheet compactor off ( simulation )\n", true},
    {"Slipsheet compactor on (no wait)", "Slipsheet compactor on ( simulation )\n", true},
    {"Slipsheet compactor off (no wait)", "Slipsheet compactor off ( simulation )\n", true},
    {"Slipsheet compactor off (DM picker)", "Slipsheet compactor off ( simulation )\n", true},
};

// Rewriting the fault changes only its buttons. The extend still reports failure, so callers retry
// or stop as they would for other faults.
u8 MirrorExtend() {
    if (MDHCTPFETCHER_SSMirrorExtend(FP)) return 1;
    // A cassette between positions is the operator's to settle: offer Release only.
    u16 code = 0;
    u32 buttons = 0;
    MDHCORE_FaultGet(FP, &code, &buttons);
    if (ERR_ParamErrorCodeGet(code) == 40306) MDHCORE_FaultSet(FP, code, 8);
    return 0;
}

// Answers 1 for success and 0 for failure or an unknown number. The two motor-on numbers run the
// same routine and differ only in their label, whereas the compactor's no-wait numbers pass 0
// instead of 1.
u8 Act(u16 which) {
    switch (which) {
        case MDHCTPFETCHER_PL_SEPARATOR_ON: return MDHCTPFETCHER_PlenumSeparatorOn(FP);
        case MDHCTPFETCHER_PL_SEPARATOR_OFF: return MDHCTPFETCHER_PlenumSeparatorOff(FP);
        case MDHCTPFETCHER_PL_FLOAT_MOTOR_ON:
        case MDHCTPFETCHER_PL_FLOAT_MOTOR_ON_NW: return MDHCTPFETCHER_PlenumFloatMotorOn(FP);
        case MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF: return MDHCTPFETCHER_PlenumFloatMotorOff(FP);
        // With a DM picker this succeeds without touching the motor, so a sequence can contain the
        // step for both kinds of machine. The DM compactor step below is the mirror case: it acts
        // only with a DM picker.
        case MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF_NON_DM: return Dm() ? 1 : MDHCTPFETCHER_PlenumFloatMotorOff(FP);
        case MDHCTPFETCHER_PL_FLOAT_ON:
            // The order matters: the float goes high before it is switched on, and a failed move
            // skips the switching. Float off likewise goes to zero first.
            return MDHCTPFETCHER_PlenumFloatHigh(FP, 1) && MDHCTPFETCHER_PlenumFloatOn(FP, Subscan(), 1) ? 1 : 0;
        case MDHCTPFETCHER_PL_FLOAT_OFF: return MDHCTPFETCHER_PlenumFloatZero(FP, 1) && MDHCTPFETCHER_PlenumFloatOff(FP) ? 1 : 0;
        case MDHCTPFETCHER_PL_FLOAT_HIGH: return MDHCTPFETCHER_PlenumFloatHigh(FP, 1);
        case MDHCTPFETCHER_PL_FLOAT_MID: return MDHCTPFETCHER_PlenumFloatMid(FP, 1);
        case MDHCTPFETCHER_PL_FLOAT_LOW: return MDHCTPFETCHER_PlenumFloatLow(FP, 1);
        case MDHCTPFETCHER_PL_FLOAT_ZERO: return MDHCTPFETCHER_PlenumFloatZero(FP, 1);
        case MDHCTPFETCHER_PL_MIRROR_EXTEND: return MirrorExtend();
        case MDHCTPFETCHER_PL_MIRROR_RETRACT: return MDHCTPFETCHER_SSMirrorRetract(FP);
        case MDHCTPFETCHER_PL_COMPACTOR_ON: return MDHCTPFETCHER_SSRCompactorOn(FP, 1);
        case MDHCTPFETCHER_PL_COMPACTOR_OFF: return MDHCTPFETCHER_SSRCompactorOff(FP, 1);
        case MDHCTPFETCHER_PL_COMPACTOR_ON_NW: return MDHCTPFETCHER_SSRCompactorOn(FP, 0);
        case MDHCTPFETCHER_PL_COMPACTOR_OFF_NW: return MDHCTPFETCHER_SSRCompactorOff(FP, 0);
        case MDHCTPFETCHER_PL_COMPACTOR_OFF_DM: return Dm() ? MDHCTPFETCHER_SSRCompactorOff(FP, 1) : 1;
        default: return 0;
    }
}
}  // namespace

// The range test protects the table index. The gate comes before the simulation test, so a refused
// command fails in simulation too.
u8 MDHCTPFETCHER_PlenumStep(u16 which) {
    if (which >= MDHCTPFETCHER_PL_COUNT) return 0;
    const Step& s = K_Steps[which];
    if (s.remover ? !MDHCTPFETCHER_RemoverBegin(s.label) : !MDHCTP_CommandAnnounce(FP, MDHCTP_FETCHER_ABORT, s.label)) return 0;
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "%s", s.sim);
        return 1;
    }
    return Act(which);
}

// Float the slipsheet off the plate beneath it: float up, a burst of
// separator air, float down. Whatever fails, the separator is left off.
u8 MDHCTPFETCHER_SeparateAndFloat(void) {
    if (!MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_ON)) return 0;
    // A failed switch-on still gets a switch-off after the float is lowered. The results of both
    // cleanup steps are ignored because the routine fails either way.
    if (!MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_SEPARATOR_ON)) {
        MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_OFF);
        MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_SEPARATOR_OFF);
        return 0;
    }
    // NU_Sleep counts scheduler ticks, so the real length of this pause and the one below follows
    // the tick rate. Both also run in simulation.
    NU_Sleep(60);
    // A failed lowering is tried once more, but 0 is returned even if the second try works, so the
    // caller always learns of the first failure. The separator switch-off below follows the same
    // pattern.
    if (!MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_OFF)) {
        MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_OFF);
        MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_SEPARATOR_OFF);
        return 0;
    }
    NU_Sleep(40);
    if (!MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_SEPARATOR_OFF)) {
        MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_SEPARATOR_OFF);
        return 0;
    }
    return 1;
}

// ---- Slipsheet reading and its classification ----------------------------------------------------

u8 MDHCTPFETCHER_SlipsheetReadingStep(void) {
    if (!MDHCTP_CommandAnnounce(FP, MDHCTP_FETCHER_ABORT, "Get slipsheet mirror sensor reading")) return 0;
    // The stored reading stays as it was in simulation. The checks have simulation branches of
    // their own that do not look at it.
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "Get slipsheet mirror sensor reading ( simulation )\n");
        return 1;
    }
    u32 r = 0;
    // Zero and above counts as a reading, -1 as none. Taking the picker's value spares the mirror
    // movement, and the value is not cleared here, so a later call uses it again until something
    // resets it.
    if (MDHCTPPICKER_Reading >= 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Using reading previously obtained from picker task\n");
        r = static_cast<u32>(MDHCTPPICKER_Reading);
    } else {
        u8 ok = 0;
        // Up to three tries, ending at the first success. After three failures the step stops with
        // the previous reading still stored.
        for (u16 i = 0; i < 3 && !ok; ++i) ok = MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_MIRROR_EXTEND);
        if (!ok) return 0;
        const u16* g = MDHCTP_Group("AI_PL_SensorSlipsheet");
        // Sampled while the mirror is extended, so this must stay between the two loops. Only the
        // low 16 bits are kept.
        r = g != nullptr ? (IOS_GroupRead(g) & 0xFFFFu) : 0;
        ok = 0;
        // The value is published only after the mirror is back. If all three retracts fail, the
        // new sample is dropped.
        for (u16 i = 0; i < 3 && !ok; ++i) ok = MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_MIRROR_RETRACT);
        if (!ok) return 0;
    }
    MDHCTPFETCHER_Reading = r;
    // The message shows the spans used to judge the value. With a threshold of 300, for example,
    // 250 lies in the plate span, 500 in the slipsheet span and 900 in the cassette span.
    VBS_Printf(MDH_VBS_EXPERT, "Slipsheet sensor reading: %lu (0..plate..%lu..slipsheet..%lu..cassette)\n", static_cast<unsigned long>(r),
               static_cast<unsigned long>(MDHCTPUTIL_PlenumSSThreshGet(FP)), 800ul);
    return 1;
}

namespace {
bool SimBayHasPlates() {
    // Bays are numbered from 1 and the table from 0, so bay 4 uses entry 3. The range test must
    // come before the lookup.
    const u16 b = Bay();
    return b >= 1 && b <= 4 && MDHCTP_Bays[b - 1].media_quantity != 0;
}
// The callers take 0 as a plate, 1 as a slipsheet and 2 as the bottom of the cassette.
u8 Classify() { return MDHCTPCASSETTE_SSClassify(MDHCTPFETCHER_Reading, MDHCTPUTIL_PlenumSSThreshGet(FP)); }
// The store answers 0 for success, which is turned into the 1 that sequence steps return. This
// lets the same routine serve as a table step and as a helper.
u8 BayEmptyBook() {
    const u16 st = MDHCTPCASSETTE_BayStatusUpdate(Bay(), 0);
    if (st == 0) return 1;
    MDHCORE_FaultSet(FP, st, 9);
    return 0;
}
// The Plate Check's bottom of the cassette: no plate is left under the one
// lifted, which the fetcher now looks for above it.
void NoPlateLeft() {
    MDHCTPPICKER_RepickRequired = 0;
    // Handing the reading to the picker makes the next reading step reuse it instead of extending
    // the mirror, unless it is set back to -1 first.
    MDHCTPPICKER_Reading = static_cast<s32>(MDHCTPFETCHER_Reading);
}
u8 PlateCheckBayEmptyBook() {
    // Nothing else changes until the booking is accepted, so the step can simply be run again.
    if (!BayEmptyBook()) return 0;
    NoPlateLeft();
    MDHCORE_PendingSequenceSet(FP, MDHCTPFETCHER_PlateCheckAboveTable());
    return 1;
}
// The checks that find the bay empty only choose a branch and cannot stop the
// fetcher: a booking the store refused hands the command over to one of these
// tables, which stops with the store's fault, books again at Resume and goes
// on where the booked branch goes: the end of the slipsheet grab, the rest of
// the plate check.
const MDH_SequenceStep K_BayEmptyRefused[] = {
    {"Fetcher: Mark the bay empty", BayEmptyBook, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};
const MDH_SequenceStep K_PlateCheckBayEmptyRefused[] = {
    {"Fetcher: Mark the bay empty", PlateCheckBayEmptyBook, MDH_NEXT, MDH_NEXT, 1},
    {"Fetcher: End", nullptr, MDH_NEXT, MDH_NEXT, 0},
};
bool BayEmpty(const MDH_SequenceStep* refused = K_BayEmptyRefused) {
    // A bay outside 1 to 4 has nothing to book and counts as done. False means the booking was
    // refused, its fault is set and the given table is pending.
    if (Bay() < 1 || Bay() > 4 || BayEmptyBook()) return true;
    MDHCORE_PendingSequenceSet(FP, refused);
    return false;
}
}  // namespace

u8 MDHCTPFETCHER_EmptyCassetteCheck(void) {
    if (Sim()) {
        MDHCTPFETCHER_SlipsheetHeld = SimBayHasPlates() ? 1 : 0;
        return SimBayHasPlates() ? 0 : 1;
    }
    // Anything lifted counts as held here, plate or slipsheet alike. Telling them apart is left to
    // the next check.
    if (Classify() != 2) {
        VBS_Printf(MDH_VBS_EXPERT, "Fetcher found a plate or slipsheet... bay is not empty\n");
        MDHCTPFETCHER_SlipsheetHeld = 1;
        return 0;
    }
    VBS_Printf(MDH_VBS_EXPERT, "Fetcher found the bottom of the cassette... bay is empty\n");
    MDHCTPFETCHER_SlipsheetHeld = 0;
    // A refused booking returns 0, the same as a bay that is not empty, but the held flag is
    // already 0 and the pending table takes over.
    return BayEmpty() ? 1 : 0;
}

u8 MDHCTPFETCHER_SlipsheetInCassetteCheck(void) {
    if (Sim()) {
        MDHCTPFETCHER_SlipsheetHeld = SimBayHasPlates() ? 1 : 0;
        return SimBayHasPlates() ? 1 : 0;
    }
    switch (Classify()) {
        case 1:
            VBS_Printf(MDH_VBS_EXPERT, "Fetcher found a slipsheet\n");
            MDHCTPFETCHER_SlipsheetHeld = 1;
            return 1;
        case 0:
            if (MDHCTPFETCHER_FakeSlipsheet != 0) {
                VBS_Printf(MDH_VBS_EXPERT, "Fetcher found a plate, but faking a slipsheet\n");
                MDHCTPFETCHER_SlipsheetHeld = 1;
                return 1;
            }
            VBS_Printf(MDH_VBS_EXPERT, "Fetcher found a plate\n");
            MDHCTPFETCHER_SlipsheetHeld = 0;
            return 0;
        default:
            VBS_Printf(MDH_VBS_EXPERT, "Fetcher expected slipsheet, found bottom of cassette... bay empty\n");
            MDHCTPFETCHER_SlipsheetHeld = 0;
            // The result is not needed: the branch is 0 either way, and a refusal has already set
            // its pending table.
            BayEmpty();
            return 0;
    }
}

u8 MDHCTPFETCHER_NoPlateInCassetteCheck(void) {
    if (Sim()) {
        MDHCTPPICKER_RepickRequired = 0;
        return 1;
    }
    // A slipsheet, a faked slipsheet and the cassette bottom all lead to 1. Only a real plate or a
    // refused booking gives 0.
    switch (Classify()) {
        case 1: VBS_Printf(MDH_VBS_EXPERT, "Fetcher expected no plate, found a slipsheet\n"); break;
        case 0:
            if (MDHCTPFETCHER_FakeSlipsheet == 0) {
                // A second plate came up with the first: the picker must pick again.
                VBS_Printf(MDH_VBS_EXPERT, "Fetcher expected no plate, found a plate... picker re-pick required\n");
                MDHCTPPICKER_RepickRequired = 1;
                // Without this reset the reading after the re-pick would be the old value, not a
                // fresh one from the mirror.
                MDHCTPPICKER_Reading = -1;
                return 0;
            }
            VBS_Printf(MDH_VBS_EXPERT, "Fetcher found a plate, but faking a slipsheet\n");
            break;
        default:
            VBS_Printf(MDH_VBS_EXPERT, "Fetcher expected no plate, found bottom of cassette\n");
            // Returning here skips NoPlateLeft. The pending table calls it once the booking
            // succeeds.
            if (!BayEmpty(K_PlateCheckBayEmptyRefused)) return 0;
            break;
    }
    NoPlateLeft();
    return 1;
}

// ---- Commands 12830..12839, 12846, 12847 ------------------------------------------------------------

namespace {
// Sequence tables hold routines without parameters, so the step number is fixed at compile time,
// one instance for each command.
template <u16 W>
u8 PlStep(void) {
    return MDHCTPFETCHER_PlenumStep(W);
}
u8 FloatMotorThenFloatOn(void) {
    return MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_MOTOR_ON) && MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_ON) ? 1 : 0;
}
u8 FloatMotorThenFloatOff(void) {
    // The motor is stopped first, and if that fails the float is left where it is.
    return MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF) && MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_FLOAT_OFF) ? 1 : 0;
}
void ZoneRelease() {
    u32 owner = 0;
    MDHCTPCASSETTE_InterferenceZoneOwnerGet(&owner);
    // Releases under whichever of the two fetcher owners was found, and leaves a zone held by
    // anyone else alone.
    if (owner == MDHCTP_ZONE_FETCHER || owner == MDHCTP_ZONE_PICKER_FETCHER) MDHCTPCASSETTE_InterferenceZoneRelease(owner);
}
// The mirror reaches into the cassette: it goes in only while the fetcher
// holds the zone, and a failed extend leaves the zone held only when the
// mirror could not be brought back out.
u8 MirrorInCommand(void) {
    u32 owner = 0;
    MDHCTPCASSETTE_InterferenceZoneOwnerGet(&owner);
    // Asking again for a zone the fetcher already holds would wait on itself.
    if (owner != MDHCTP_ZONE_PICKER_FETCHER) {
        const u16 st = MDHCTPCASSETTE_InterferenceZoneObtain(MDHCTP_ZONE_PICKER_FETCHER);
        if (st != 0) {
            MDHCORE_FaultSet(FP, st, 15);
            if (MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_MIRROR_RETRACT)) ZoneRelease();
            // Set a second time because the retract may have posted a fault of its own, and the
            // operator should see why the zone was refused.
            MDHCORE_FaultSet(FP, st, 15);
            return 0;
        }
    }
    if (MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_MIRROR_EXTEND)) return 1;
    // Keep the extend's fault for the operator, not the retract's answer.
    u16 code = 0;
    u32 buttons = 0;
    MDHCORE_FaultGet(FP, &code, &buttons);
    if (MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_MIRROR_RETRACT)) ZoneRelease();
    // A code of 0 means the extend left no fault to restore, so whatever the retract posted stays.
    if (code != 0) MDHCORE_FaultSet(FP, code, buttons);
    return 0;
}
u8 MirrorOutCommand(void) {
    // A failed retract keeps the zone, since the mirror may still be inside the cassette.
    if (!MDHCTPFETCHER_PlenumStep(MDHCTPFETCHER_PL_MIRROR_RETRACT)) return 0;
    ZoneRelease();
    return 1;
}
// The end row gives only a label. Its other members are zero-initialised, which leaves a null
// routine.
#define F_ONE(NAME, ROUTINE) \
    const MDH_SequenceStep NAME[] = {{"Fetcher: Run", ROUTINE, MDH_NEXT, MDH_NEXT, 1}, {"Fetcher: End"}};
F_ONE(T12830, PlStep<MDHCTPFETCHER_PL_SEPARATOR_ON>)
F_ONE(T12831, PlStep<MDHCTPFETCHER_PL_SEPARATOR_OFF>)
F_ONE(T12832, FloatMotorThenFloatOn)
F_ONE(T12833, FloatMotorThenFloatOff)
F_ONE(T12834, PlStep<MDHCTPFETCHER_PL_FLOAT_HIGH>)
F_ONE(T12835, PlStep<MDHCTPFETCHER_PL_FLOAT_MID>)
F_ONE(T12836, PlStep<MDHCTPFETCHER_PL_FLOAT_LOW>)
F_ONE(T12837, PlStep<MDHCTPFETCHER_PL_FLOAT_ZERO>)
F_ONE(T12838, MirrorInCommand)
F_ONE(T12839, MirrorOutCommand)
F_ONE(T12846, PlStep<MDHCTPFETCHER_PL_COMPACTOR_ON>)
F_ONE(T12847, PlStep<MDHCTPFETCHER_PL_COMPACTOR_OFF>)
#undef F_ONE
}  // namespace

// Codes 12840 to 12845 are not handled here and give null like any other unknown code, so the
// caller must test the result. The tables are static and must not be freed.
const MDH_SequenceStep* MDHCTPFETCHER_PlenumCommandTable(u16 code) {
    switch (code) {
        case 12830: return T12830;
        case 12831: return T12831;
        case 12832: return T12832;
        case 12833: return T12833;
        case 12834: return T12834;
        case 12835: return T12835;
        case 12836: return T12836;
        case 12837: return T12837;
        case 12838: return T12838;
        case 12839: return T12839;
        case 12846: return T12846;
        case 12847: return T12847;
        default: return nullptr;
    }
}
