// Plenum and slipsheet-remover primitives shared by the picker and the
// fetcher (and the cassette's slipsheet look): one actuation record guarded
// by "MDHFP", each primitive charging its faults to the calling processor.
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Moves the plenum and slipsheet-remover outputs and waits for their sensors. Each public
// primitive describes its wanted end state as a Prim; Act returns at once when the points already
// show that state, otherwise it takes the semaphore, has Run fill the shared record and actuate,
// and releases. Remover puts bin-door checks around the same path, and Compactor adds a roller
// check before that. The float functions choose their outputs from two machine settings, NewFloat
// and Dm, and return 1 without acting where a setting makes them not apply.
u8 MDHCTPFETCHER_FakeSlipsheet = 0;

namespace {

constexpr u16 F_ERR_SSR_ROLLER = 45807, F_ERR_COMPACTOR = 45808, F_ERR_MIRROR = 45810, F_ERR_BIN_DOOR = 45813,
              F_ERR_ROLLER_OPEN = 45822, F_ERR_FP_TIMEOUT = 45834;

IOS_PointHandle* Pt(const char* n) { return MDHCTP_Point(n); }
bool On(const char* n) { return IOS_PointRead(Pt(n)) != 0; }
// A bypassed point satisfies either wanted state, so with its sensor bypassed a primitive is
// judged already done by its outputs alone.
bool InPlace(const char* n, bool want) { return IOS_PointBypassGet(Pt(n)) != 0 || On(n) == want; }
// Returns 0 so that a caller can set the fault and fail in a single return statement.
u8 Fault(u16 processor, u16 code, u32 buttons) {
    MDHCORE_FaultSet(processor, code, buttons);
    return 0;
}

// One wanted end state: outputs to be on, outputs to be off, a sensor that must come on (arrive)
// and one that must go off (leave). Unused slots stay null and are skipped; fault serves both
// sensors and is ignored when neither is given.
struct Prim {
    const char* on[3];
    const char* off[3];
    const char* arrive;
    const char* leave;
    u16 fault;
    u32 timeout, post;
};

// Needs every listed output and sensor to agree, so a sensor in place with its drive in the wrong
// state still leads to an actuation.
bool Already(const Prim& p) {
    for (const char* o : p.on)
        if (o && !On(o)) return false;
    for (const char* o : p.off)
        if (o && On(o)) return false;
    if (p.arrive && !InPlace(p.arrive, true)) return false;
    if (p.leave && !InPlace(p.leave, false)) return false;
    return true;
}

bool Lock(u16 processor) {
    // A wait that runs out after 6000 ticks is an ordinary fault for the caller, which must then
    // return without Unlock; any other failure is fatal.
    const STATUS s = NU_Obtain_Semaphore(&MDHCTP_FpSema, 6000);
    if (s == NU_TIMEOUT) return Fault(processor, F_ERR_FP_TIMEOUT, 15), false;
    if (s != NU_SUCCESS) ERR_FatalError(s, 0, "MDHFP obtain", "MDHCTPfetcher", __LINE__);
    return true;
}
void Unlock() {
    if (NU_Release_Semaphore(&MDHCTP_FpSema) != NU_SUCCESS) ERR_FatalError(0, 0, "MDHFP release", "MDHCTPfetcher", __LINE__);
}

// Call only between Lock and Unlock, because the record is shared. It is cleared first so that
// nothing from the previous primitive carries over.
u8 Run(u16 processor, const Prim& p) {
    MDH_Actuation& r = MDHCTP_Actuations[2];
    MDHCORE_ActuationClear(&r);
    for (u16 i = 0; i < 3; ++i) {
        r.on[i] = p.on[i] ? Pt(p.on[i]) : nullptr;
        r.off[i] = p.off[i] ? Pt(p.off[i]) : nullptr;
        r.faults[i] = MDH_ActuationFaults{MDH_ERR_NO_CODE, MDH_ERR_NO_CODE, MDH_ERR_NO_CODE};
    }
    r.arrive[0] = p.arrive ? Pt(p.arrive) : nullptr;
    r.leave[0] = p.leave ? Pt(p.leave) : nullptr;
    // A fault code is attached only where a sensor was named; a primitive of outputs alone, such
    // as the separator, keeps MDH_ERR_NO_CODE in both places.
    r.faults[0].arrive = p.arrive ? p.fault : MDH_ERR_NO_CODE;
    r.faults[0].leave = p.leave ? p.fault : MDH_ERR_NO_CODE;
    r.timeout = p.timeout;
    r.post_delay = p.post;
    return MDHCORE_ActuateAndWait(&r, processor, 3);
}

u8 Act(u16 processor, const Prim& p) {
    if (Already(p)) return 1;
    if (!Lock(processor)) return 0;
    const u8 ok = Run(processor, p);
    Unlock();
    return ok;
}

bool NewFloat() { return (MDHCTP_Mh.hardware_config & 0x8u) != 0; }
bool Dm() { return MDHCTP_Opt.dmpicker != 0; }

}  // namespace

u8 MDHCTPFETCHER_PlenumSeparatorOn(u16 p) { return Act(p, {{"PL_PlateSeparatorDrive"}, {}, nullptr, nullptr, 0, 0, 0}); }
u8 MDHCTPFETCHER_PlenumSeparatorOff(u16 p) { return Act(p, {{}, {"PL_PlateSeparatorDrive"}, nullptr, nullptr, 0, 0, 0}); }
u8 MDHCTPFETCHER_PlenumFloatMotorOn(u16 p) {
    return !NewFloat() ? 1 : Act(p, {{"PL_PlateFloatMotorOnDrive"}, {}, nullptr, nullptr, 0, 0, 0});
}
u8 MDHCTPFETCHER_PlenumFloatMotorOff(u16 p) {
    return !NewFloat() ? 1 : Act(p, {{}, {"PL_PlateFloatMotorOnDrive"}, nullptr, nullptr, 0, 0, 0});
}

// Does not go through Act, because the cassette position has to be checked after the semaphore is
// obtained and before the mirror drive comes on. Each return after Lock therefore needs its own
// Unlock.
u8 MDHCTPFETCHER_SSMirrorExtend(u16 p) {
    const Prim prim{{"PL_SSMirrorOutDrive"}, {}, nullptr, "PL_SensorSSMirrorIn", F_ERR_MIRROR, 60, 40};
    if (InPlace("PL_SensorSSMirrorIn", false) && On("PL_SSMirrorOutDrive")) return 1;
    if (!Lock(p)) return 0;
    // Zero means the mirror may move; any other value is itself the fault code to set.
    const u16 safe = MDHCTPCASSETTE_PickPositionCheck();
    if (safe != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Cassette not safe for picker slipsheet mirror\n");
        MDHCORE_FaultSet(p, safe, 9);
        Unlock();
        return 0;
    }
    const u8 ok = Run(p, prim);
    Unlock();
    return ok;
}
u8 MDHCTPFETCHER_SSMirrorRetract(u16 p) {
    return Act(p, {{}, {"PL_SSMirrorOutDrive"}, "PL_SensorSSMirrorIn", nullptr, F_ERR_MIRROR, 100, 0});
}

// Reads the door point directly rather than through InPlace, so a bypass does not satisfy this
// check; only fetcher simulation skips it.
u8 MDHCTPFETCHER_SSBinDoorClosedCheck(u16 p) {
    if (MDHCORE_SimulatedCheck(MDH_FETCHER)) {
        VBS_Printf(MDH_VBS_DEBUG, "Slipsheet bin door closed ( simulation )\n");
        return 1;
    }
    return On("SSR_SensorBinDoorClosed") ? 1 : Fault(p, F_ERR_BIN_DOOR, 1);
}
u8 MDHCTPFETCHER_SSRRollerClosedCheck(u16 p) {
    if (MDHCORE_SimulatedCheck(MDH_FETCHER)) {
        VBS_Printf(MDH_VBS_DEBUG, "Slipsheet roller closed ( simulation )\n");
        return 1;
    }
    // Both sensors and both drives must agree, so rollers that merely rest closed without the
    // close drive on do not pass.
    if (On("SSR_SensorRollerClosed") && !On("SSR_SensorRollerOpen") && On("SSR_RollerCloseDrive") && !On("SSR_RollerOpenDrive"))
        return 1;
    return Fault(p, F_ERR_ROLLER_OPEN, 15);
}

namespace {
// A remover primitive: the bin door first (before any output moves), and a
// second look at the door after a failure so an opened door is reported as such.
u8 Remover(u16 p, const Prim& prim, const char* pre_on) {
    if (!MDHCTPFETCHER_SSBinDoorClosedCheck(p)) return 0;
    if (Already(prim)) return 1;
    if (!Lock(p)) return 0;
    // The preliminary output gets 10 ticks on before Run switches it off again, as it is in the
    // primitive's off list. It is written under the semaphore and only when Already found work to
    // do.
    if (pre_on != nullptr) {
        IOS_PointWrite(Pt(pre_on), 1);
        NU_Sleep(10);
    }
    const u8 ok = Run(p, prim);
    Unlock();
    // The result is dropped on purpose: the call is made for the fault it sets, and the primitive
    // still returns its own failure.
    if (!ok) MDHCTPFETCHER_SSBinDoorClosedCheck(p);
    return ok;
}
u8 Compactor(u16 p, bool on, u8 wait) {
    if (!MDHCTPFETCHER_SSBinDoorClosedCheck(p)) return 0;
    u8 closed = 0;
    // Up to three looks, 50 ticks apart, so rollers that close within about 100 ticks are still
    // accepted.
    for (u16 i = 0; i < 3 && !closed; ++i) {
        if (i != 0) NU_Sleep(50);
        closed = MDHCTPFETCHER_SSRRollerClosedCheck(p);
    }
    if (!closed) return 0;
    const char* a = on ? "SSR_SensorCompactorOn" : "SSR_SensorCompactorOff";
    const char* l = on ? "SSR_SensorCompactorOff" : "SSR_SensorCompactorOn";
    // With wait 0 the sensors are left null and the timeout is 0, so the outputs alone decide
    // whether the compactor is already there; otherwise one sensor must come on and the other go
    // off within 300.
    const Prim prim{{on ? "SSR_CompactorOnDrive" : "SSR_CompactorOffDrive"},
                    {on ? "SSR_CompactorOffDrive" : "SSR_CompactorOnDrive"},
                    wait ? a : nullptr,
                    wait ? l : nullptr,
                    F_ERR_COMPACTOR,
                    wait ? 300u : 0u,
                    0};
    return Remover(p, prim, nullptr);
}
}  // namespace

// Rollers that read closed first get the close drive switched on, then the swap to the open drive;
// closing does the reverse from any position that does not read closed.
u8 MDHCTPFETCHER_SSRRollerOpen(u16 p) {
    const bool closed = On("SSR_SensorRollerClosed");
    return Remover(p, {{"SSR_RollerOpenDrive"}, {"SSR_RollerCloseDrive"}, "SSR_SensorRollerOpen", "SSR_SensorRollerClosed", F_ERR_SSR_ROLLER, 200, 0},
                   closed ? "SSR_RollerCloseDrive" : nullptr);
}
u8 MDHCTPFETCHER_SSRRollerClose(u16 p) {
    const bool closed = On("SSR_SensorRollerClosed");
    return Remover(p, {{"SSR_RollerCloseDrive"}, {"SSR_RollerOpenDrive"}, "SSR_SensorRollerClosed", "SSR_SensorRollerOpen", F_ERR_SSR_ROLLER, 200, 0},
                   closed ? nullptr : "SSR_RollerOpenDrive");
}
u8 MDHCTPFETCHER_SSRRollersOn(u16 p) {
    return Remover(p, {{"SSR_SlipsheetMotorOnDrive"}, {}, "SSR_SensorMotorOn", nullptr, F_ERR_SSR_ROLLER, 100, 0}, nullptr);
}
u8 MDHCTPFETCHER_SSRRollersOff(u16 p) {
    return Remover(p, {{}, {"SSR_SlipsheetMotorOnDrive"}, nullptr, "SSR_SensorMotorOn", F_ERR_SSR_ROLLER, 100, 0}, nullptr);
}
u8 MDHCTPFETCHER_SSRCompactorOn(u16 p, u8 wait) { return Compactor(p, true, wait); }
u8 MDHCTPFETCHER_SSRCompactorOff(u16 p, u8 wait) { return Compactor(p, false, wait); }

// ---- Float ----------------------------------------------------------------------------------------
u8 MDHCTPFETCHER_PlenumFloatHigh(u16 p, u8 wait) {
    const u32 post = wait ? 100 : 0;
    // On a Dm machine the two float outputs form a code: both off is high, only 1 on is mid, only
    // 2 on is low, both on is off. Clearing both therefore raises the float here rather than
    // stopping it.
    if (Dm()) return Act(p, {{}, {"PL_PlateFloat1Drive", "PL_PlateFloat2Drive"}, nullptr, nullptr, 0, 0, post});
    if (NewFloat()) return 1;
    return Act(p, {{"PL_PlateFloatMotorOnDrive", "PL_PlateFloat1Drive"}, {}, nullptr, nullptr, 0, 0, post});
}
u8 MDHCTPFETCHER_PlenumFloatMid(u16 p, u8 wait) {
    if (!Dm()) return 1;
    return Act(p, {{"PL_PlateFloat1Drive"}, {"PL_PlateFloat2Drive"}, nullptr, nullptr, 0, 0, wait ? 100u : 0u});
}
u8 MDHCTPFETCHER_PlenumFloatLow(u16 p, u8 wait) {
    const u32 post = wait ? 100 : 0;
    if (Dm()) return Act(p, {{"PL_PlateFloat2Drive"}, {"PL_PlateFloat1Drive"}, nullptr, nullptr, 0, 0, post});
    if (NewFloat()) return 1;
    return Act(p, {{"PL_PlateFloatMotorOnDrive"}, {"PL_PlateFloat1Drive"}, nullptr, nullptr, 0, 0, post});
}
u8 MDHCTPFETCHER_PlenumFloatZero(u16 p, u8 wait) {
    if (NewFloat()) return 1;
    return Act(p, {{}, {"PL_PlateFloat1Drive", "PL_PlateFloatMotorOnDrive"}, nullptr, nullptr, 0, 0, wait ? 100u : 0u});
}
u8 MDHCTPFETCHER_PlenumFloatOn(u16 p, u32 length_um, u8 wait) {
    if (!NewFloat()) return 1;
    if (!Dm()) return Act(p, {{"PL_PlateFloat1Drive"}, {}, nullptr, nullptr, 0, 0, 0});
    // The limits are exclusive: 1650001 gives high, 1650000 gives mid and 670000 gives low.
    if (length_um > 1650000u) {
        VBS_Printf(MDH_VBS_EXPERT, "Turning Float on HIGH\n");
        return MDHCTPFETCHER_PlenumFloatHigh(p, wait);
    }
    if (length_um > 670000u) {
        VBS_Printf(MDH_VBS_EXPERT, "Turning Float on MID\n");
        return MDHCTPFETCHER_PlenumFloatMid(p, wait);
    }
    VBS_Printf(MDH_VBS_EXPERT, "Turning Float on LOW\n");
    return MDHCTPFETCHER_PlenumFloatLow(p, wait);
}
u8 MDHCTPFETCHER_PlenumFloatOff(u16 p) {
    if (!NewFloat()) return 1;
    if (Dm()) return Act(p, {{"PL_PlateFloat1Drive", "PL_PlateFloat2Drive"}, {}, nullptr, nullptr, 0, 0, 0});
    return Act(p, {{}, {"PL_PlateFloat1Drive", "PL_PlateFloat2Drive"}, nullptr, nullptr, 0, 0, 0});
}

// ---- The fetcher's mirror check before the elevator moves ---------------------------------------
u8 MDHCTPFETCHER_MirrorRetractedEnsure(u16 p) {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", (unsigned long)MDHCORE_JobIdGet(MDH_FETCHER), "Ensure plenum ss mirror retracted");
    if (MDHCORE_AbortCheckFor(MDH_FETCHER, p)) return 0;
    if (MDHCORE_SimulatedCheck(MDH_FETCHER)) {
        VBS_Printf(MDH_VBS_DEBUG, "Plenum ss mirror retracted ( simulation )\n");
        return 1;
    }
    // Only looks and never retracts the mirror. The drive is checked too, so a bypassed sensor
    // cannot hide an extended command.
    if (InPlace("PL_SensorSSMirrorIn", true) && !On("PL_SSMirrorOutDrive")) return 1;
    return Fault(p, 45809, 15);
}
