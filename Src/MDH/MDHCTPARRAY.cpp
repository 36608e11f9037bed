// The action arrays: the ordered processor commands that carry out a media
// request for this machine's options, the other request hooks of the media
// scheduler, the request check against the machine, and the bay wrappers.
#include "Core/ERR/ERR.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"

namespace {

// Every action routine an array uses, by processor and command.
struct F_Known {
    // The table is read in both directions: F_Routine turns a processor and command into a routine
    // at compile time, and MDHCTP_ActionArrayCommands turns a routine back into its command at run
    // time. A new action must be listed here before an array can use it.
    MDH_CommandSendRoutine send;
    u8 processor;
    u16 command;
};
constexpr F_Known F_All[] = {
    {MDHCTPCASSETTE_InitSend, 0, 7301},
    {MDHCTPCASSETTE_PositionSend, 0, 7303},
    {MDHCTPCASSETTE_LoadSend, 0, 7305},
    {MDHCTPCASSETTE_UnloadSend, 0, 7306},
    {MDHCTPPICKER_DummySend, 1, 7401},
    {MDHCTPPICKER_InitSend, 1, 7402},
    {MDHCTPPICKER_PickSend, 1, 7403},
    {MDHCTPPICKER_PickCheckSend, 1, 7404},
    {MDHCTPPICKER_PickNextSend, 1, 7405},
    {MDHCTPPICKER_RegrabSend, 1, 7406},
    {MDHCTPPICKER_RegrabDMSend, 1, 7407},
    {MDHCTPPICKER_PCupsOffSend, 1, 7408},
    {MDHCTPPICKER_InitDMSend, 1, 7432},
    {MDHCTPPICKER_InitDMSliderPickSend, 1, 7433},
    {MDHCTPPICKER_InitDMSliderHomeSend, 1, 7434},
    {MDHCTPPICKER_SSDisposalSend, 1, 7435},
    {MDHCTPPICKER_PickDMSend, 1, 7436},
    {MDHCTPPICKER_PickDMCheckSend, 1, 7437},
    {MDHCTPPICKER_PickDMNextSend, 1, 7438},
    {MDHCTPPICKER_SliderHomeSend, 1, 7439},
    {MDHCTPFETCHER_InitSend, 2, 12801},
    {MDHCTPFETCHER_InitHomeSend, 2, 12802},
    {MDHCTPFETCHER_PrepareSend, 2, 12803},
    {MDHCTPFETCHER_PlateCheckSend, 2, 12804},
    {MDHCTPFETCHER_GrabSend, 2, 12805},
    {MDHCTPFETCHER_SSGrabSend, 2, 12806},
    {MDHCTPFETCHER_SSDisposalSend, 2, 12807},
    {MDHCTPFETCHER_FetchSend, 2, 12808},
    {MDHCTPFETCHER_FetchHomeSend, 2, 12809},
    {MDHCTPFETCHER_FetchAwaySend, 2, 12810},
    {MDHCTPFETCHER_VacuumOffSend, 2, 12811},
    {MDHCTPFETCHER_RetraceCheckSend, 2, 12812},
    {MDHCTPFETCHER_RetraceSend, 2, 12813},
    {MDHCTPFETCHER_GrabPlateSend, 2, 12868},
    {MDHCTPFETCHER_MeasureSend, 2, 12869},
    {MDHCTPLOADTB_DummySend, 3, 7501},
    {MDHCTPLOADTB_InitSend, 3, 7502},
    {MDHCTPLOADTB_HandoffSend, 3, 7503},
    {MDHCTPLOADTB_HoldDownSend, 3, 7504},
    {MDHCTPLOADTB_BackupCheckSend, 3, 7505},
    {MDHCTPLOADTB_GrabSend, 3, 7506},
    {MDHCTPLOADTB_ManualGrabSend, 3, 7507},
    {MDHCTPLOADTB_LoadPrepareSend, 3, 7508},
    {MDHCTPLOADTB_LoadSend, 3, 7509},
    {MDHCTPLOADTB_LetGoSend, 3, 7510},
    {MDHCTPLOADTB_RemoveSend, 3, 7511},
    {MDHCTPLOADTB_CalibrateSend, 3, 7512},
    {MDHCTPLOADTB_ReleaseSend, 3, 7671},
    {MDHCTPENGINE_CalibrateSend, 4, 7666},
    {MDHCTPENGINE_CalibrateAutoSend, 4, 7667},
    {MDHCTPENGINE_PlateLengthSensorCalibrateSend, 4, 7668},
    {MDHCTPENGINE_InitSend, 4, 7669},
    {MDHCTPENGINE_LoadSend, 4, 7670},
    {MDHCTPENGINE_ReleaseSend, 4, 7671},
    {MDHCTPENGINE_UnloadSend, 4, 7672},
    {MDHCTPENGINE_AInitSend, 4, 7673},
    {MDHCTPENGINE_ALoadStartSend, 4, 7674},
    {MDHCTPENGINE_ALoadMiddleSend, 4, 7675},
    {MDHCTPENGINE_ALoadEndSend, 4, 7676},
    {MDHCTPENGINE_AUnloadPrepareSend, 4, 7677},
    {MDHCTPENGINE_AUnloadStartSend, 4, 7678},
    {MDHCTPENGINE_AUnloadEndSend, 4, 7679},
    {MDHCTPUNLOADTB_InitSend, 5, 7804},
    {MDHCTPUNLOADTB_UnloadStartSend, 5, 7805},
    {MDHCTPUNLOADTB_MediaSetSend, 5, 7806},
    {MDHCTPUNLOADTB_HandoffCompleteSend, 5, 7807},
    {MDHCTPUNLOADTB_HandoffCompleteCenterSend, 5, 7809},
    {MDHCTPUNLOADTB_CenterCupsVacOnSend, 5, 7810},
    {MDHCTPUNLOADTB_PunchSend, 5, 7811},
    {MDHCTPEJECTOR_InitSend, 6, 12901},
    {MDHCTPEJECTOR_EjectPrepareSend, 6, 12902},
    {MDHCTPEJECTOR_EjectSend, 6, 12903},
    {MDHCTPEJECTOR_CenterPlateSend, 6, 12904},
    {MDHCTPEJECTOR_PositionPlatePunchSend, 6, 12905},
    {MDHCTPEJECTOR_EjectHomeSend, 6, 12906},
    {MDHCTPEJECTOR_EjectAwaySend, 6, 12907},
};

// The action routine of (processor, command); a pair without one does not compile.
consteval MDH_CommandSendRoutine F_Routine(u8 processor, u16 command) {
    // Both fields must match because command numbers are not unique across processors: 7671 is the
    // load table's release under processor 3 and the engine's release under processor 4.
    for (const F_Known& k : F_All)
        if (k.processor == processor && k.command == command) return k.send;
    // A throw cannot be evaluated in a constant expression, so reaching it stops the build instead
    // of raising anything at run time.
    throw "no action routine for this processor and command";
}

// The item keeps the routine and the processor but drops the command number, which is why reading
// an array back needs a search of F_All.
#define C(p, c) MDH_ActionItem{F_Routine(p, c), p}
#define CAS(c) C(0, c)
#define PCK(c) C(1, c)
#define FET(c) C(2, c)
#define LTB(c) C(3, c)
#define ENG(c) C(4, c)
#define ULT(c) C(5, c)
#define EJC(c) C(6, c)
// The null routine marks the end of an array. Arrays carry no length, so one without END would be
// read past its last item.
constexpr MDH_ActionItem END{nullptr, 0};

const MDH_ActionItem A_ManualInit[] = {ENG(7669), END};
const MDH_ActionItem A_ManualLoad[] = {ENG(7670), END};
const MDH_ActionItem A_ManualUnload[] = {ENG(7672), END};
const MDH_ActionItem A_CalibrateManual[] = {ENG(7666), END};
const MDH_ActionItem A_Release[] = {ENG(7671), END};
// The load table, unload table, engine and ejector are initialised before the fetcher, picker and
// cassette. The fetcher appears twice, with 12802 held back until the picker and cassette have had
// their commands.
const MDH_ActionItem A_AutoInit[] = {LTB(7502), ULT(7804), ENG(7673), EJC(12901), FET(12801), PCK(7402), CAS(7301),
                                     FET(12802), END};
// With the DM picker, its initialisation is split in three: 7432 before the cassette command, 7433
// after it, and 7434 only once the fetcher has had 12802.
const MDH_ActionItem A_AutoInitDm[] = {LTB(7502), ULT(7804), ENG(7673), EJC(12901), FET(12801), PCK(7432),
                                       CAS(7301), PCK(7433), FET(12802), PCK(7434), END};
const MDH_ActionItem A_TableInit[] = {LTB(7502), ULT(7804), ENG(7673), EJC(12901), END};
// Common ending of the two single-plate cassette loads, from the table handoff to the last table
// step. It already contains END, so it must stand last in an array.
#define TAIL_FROM_HANDOFF                                                                                   \
    LTB(7503), FET(12811), LTB(7504), FET(12812), LTB(7505), FET(12813), LTB(7506), LTB(7508), LTB(7501),    \
        ENG(7674), LTB(7509), ENG(7675), LTB(7510), ENG(7676), LTB(7511), END
// An array is a flat list without branches or loops, so a repeated step is written out: the plate
// check 12804 and the regrab 7406 appear twice in a row.
const MDH_ActionItem A_CassLoad[] = {CAS(7303),  PCK(7403),  PCK(7401),  FET(12803), FET(12804), PCK(7406),
                                     FET(12804), PCK(7406),  FET(12806), FET(12805), PCK(7408),  FET(12807),
                                     FET(12808), TAIL_FROM_HANDOFF};
const MDH_ActionItem A_CassLoadDm[] = {CAS(7303),  PCK(7435),  PCK(7436), PCK(7401),  FET(12803),
                                       FET(12868), FET(12869), PCK(7439), FET(12808), TAIL_FROM_HANDOFF};
// Same steps as the end of TAIL_FROM_HANDOFF from 7506 on, so a change to the engine loading
// sequence has to be made in both macros. It also supplies END.
#define LOAD_END                                                                                              \
    LTB(7506), LTB(7508), LTB(7501), ENG(7674), LTB(7509), ENG(7675), LTB(7510), ENG(7676), LTB(7511), END
// Loads two plates: each is picked, fetched and handed to the table in turn, and LOAD_END then
// runs the engine load once for both. The parameters are the two fetch commands, so DUAL(12809,
// 12810) fetches home first and away second, and swapping them reverses the sides. The first plate
// uses regrab 7407 and the second 7406.
#define DUAL(first, second)                                                                                   \
    CAS(7303), PCK(7404), PCK(7401), FET(12803), FET(12804), PCK(7407), FET(12804), PCK(7407), FET(12806),     \
        FET(12805), PCK(7408), PCK(7405), FET(12807), FET(first), LTB(7503), FET(12811), LTB(7504), FET(12812), \
        LTB(7505), FET(12803), FET(12804), PCK(7406), FET(12804), PCK(7406), FET(12806), FET(12805), PCK(7408), \
        FET(12807), FET(second), LTB(7503), FET(12811), LTB(7504), FET(12812), LTB(7505), LOAD_END
const MDH_ActionItem A_DualRtl[] = {DUAL(12809, 12810)};
const MDH_ActionItem A_DualLtr[] = {DUAL(12810, 12809)};
// DM picker form of the two-plate load. Command 7439 comes before each fetch, and the second pick,
// 7435 and 7438, is started after the first fetch but before the first handoff 7503.
#define DUAL_DM(first, second)                                                                                \
    CAS(7303), PCK(7435), PCK(7437), PCK(7401), FET(12803), FET(12868), FET(12869), PCK(7439), LTB(7501),      \
        FET(first), PCK(7435), PCK(7438), LTB(7503), FET(12811), LTB(7504), FET(12812), LTB(7505), FET(12803),  \
        FET(12868), FET(12869), PCK(7439), FET(second), LTB(7503), FET(12811), LTB(7504), FET(12812), LTB(7505), \
        LOAD_END
const MDH_ActionItem A_DualRtlDm[] = {DUAL_DM(12809, 12810)};
const MDH_ActionItem A_DualLtrDm[] = {DUAL_DM(12810, 12809)};
// Matches LOAD_END except that 7507 takes the place of 7506. No cassette, picker or fetcher
// command is needed because the plate does not come from a cassette.
const MDH_ActionItem A_ManualTableLoad[] = {LTB(7507), LTB(7508), LTB(7501), ENG(7674), LTB(7509),
                                            ENG(7675), LTB(7510), ENG(7676), LTB(7511), END};
// Opening shared by all the unload arrays. It has no END, so each array must add its own finishing
// steps and terminator.
#define UNLOAD_HEAD ENG(7677), EJC(12902), ULT(7805), ENG(7678), ULT(7806), ENG(7679)
const MDH_ActionItem A_Unload[] = {UNLOAD_HEAD, ULT(7807), EJC(12903), END};
const MDH_ActionItem A_UnloadPunch[] = {UNLOAD_HEAD, ULT(7807), EJC(12905), ULT(7811), EJC(12903), END};
const MDH_ActionItem A_UnloadCentred[] = {UNLOAD_HEAD, ULT(7809), EJC(12904), ULT(7810), EJC(12903), END};
const MDH_ActionItem A_UnloadDualRtl[] = {UNLOAD_HEAD, ULT(7807), EJC(12906), EJC(12907), END};
const MDH_ActionItem A_UnloadDualLtr[] = {UNLOAD_HEAD, ULT(7807), EJC(12907), EJC(12906), END};
const MDH_ActionItem A_BayLoad[] = {CAS(7305), END};
const MDH_ActionItem A_BayUnload[] = {CAS(7306), END};
// Follows the table load with calibration steps around it, and closes with processor 3's 7671, not
// the engine command of the same number used by A_Release.
const MDH_ActionItem A_CalibrateAuto[] = {ENG(7667), LTB(7507), LTB(7508), ENG(7674), LTB(7509),
                                          ENG(7675), LTB(7510), ENG(7668), LTB(7512), LTB(7671), END};

bool F_TypeOk(const MDS_MediaArguments* a) { return a->MediaType == 1 || a->MediaType == 9; }

u16 F_Unload(const MDS_MediaArguments* a, const MDH_ActionItem** unload) {
    const MDHCTP_Options& o = MDHCTP_Opt;
    // Two plates are decided first, so neither the punch group nor rotation affects the choice of
    // array for them.
    if (a->MediaStacks > 1) {
        *unload = o.righttoleft != 0 ? A_UnloadDualRtl : A_UnloadDualLtr;
        return 0;
    }
    const MDH_ActionItem* plain = a->PunchGroup[0] != 0 ? A_UnloadPunch : A_Unload;
    if (a->Rotate == 0) {
        *unload = plain;
        return 0;
    }
    u8 home = 0, away = 0;
    const u16 status = MDHCTP_RegistrationPins(*a, 1, a->MediaStacks, &home, &away);
    // Both pins below 4, or home exactly 4 with away above 4, select the centred unload. Home 2
    // with away 3 is centred, as is 4 with 5, but 4 with 4 falls back to the plain choice.
    // Centring takes precedence over the punch array.
    if (status != 0) return status;
    *unload = (home < 4 && away < 4) || (home == 4 && away > 4) ? A_UnloadCentred : plain;
    return 0;
}

}  // namespace

// Translates an array back into command numbers by searching F_All for each routine, and returns
// how many entries were written. A null array gives 0. A_ManualInit gives one entry, command 7669
// on processor 4. The result is cut at max without notice, so a return equal to max may mean that
// the array was longer.
u16 MDHCTP_ActionArrayCommands(const MDH_ActionItem* array, u16* commands, u8* processors, u16 max) {
    u16 n = 0;
    for (; array != nullptr && array[n].send != nullptr && n < max; ++n) {
        // Zero remains if the routine is not in F_All, so a caller can tell an unknown entry from
        // a real command.
        commands[n] = 0;
        processors[n] = array[n].processor;
        for (const F_Known& k : F_All)
            if (k.send == array[n].send) commands[n] = k.command;
    }
    return n;
}

// Chooses the init, load and unload arrays from the machine options first and the request second.
// The three outputs start as null, but a pin lookup that fails late returns its status with init
// and load already filled in, so the return value must be checked before any array is used.
u16 MDH_ActionArraysGet(MDS_MediaArguments* a, const MDH_ActionItem** init, const MDH_ActionItem** load,
                        const MDH_ActionItem** unload, u8* supported) {
    if (supported != nullptr) *supported = 1;
    *init = *load = *unload = nullptr;
    if (!F_TypeOk(a)) return MDH_ERR_UNSUPPORTED;
    const u32 L = a->LoadMethod, U = a->UnloadMethod;
    // Unload method 0 follows the load method. Load 1 with unload 0 counts as manual, load 2 with
    // unload 0 as automatic, and load 2 with unload 1 as manual.
    const bool manual = (U == 0 && L == 1) || U == 1;
    const bool automatic = (U == 0 && L == 2) || U == 2;
    const MDHCTP_Options& o = MDHCTP_Opt;
    // Without an autoloader both directions must be manual: load 1 with unload 2 is refused.
    if (o.autoloader == 0) {
        if (L != 1 || !manual) return MDH_ERR_UNSUPPORTED;
        *init = A_ManualInit;
        *load = A_ManualLoad;
        *unload = A_ManualUnload;
        return 0;
    }
    // An autoloader with none of these three options has no cassette path, so load methods 1 and 2
    // both get the manual table load. An unload method above 2 is refused here.
    if (o.mcu == 0 && o.o520 == 0 && o.o521 == 0) {
        if (L != 1 && L != 2) return MDH_ERR_UNSUPPORTED;
        if (!automatic && !manual) return MDH_ERR_UNSUPPORTED;
        *init = A_TableInit;
        *load = A_ManualTableLoad;
        return F_Unload(a, unload);
    }
    const bool dm = o.dmpicker != 0;
    if (L == 2) {
        *init = dm ? A_AutoInitDm : A_AutoInit;
        if (a->MediaStacks > 1) {
            // Load and unload take their side order from the same option. Right to left fetches
            // with 12809 then 12810 and ejects with 12906 then 12907.
            if (o.righttoleft != 0) {
                *load = dm ? A_DualRtlDm : A_DualRtl;
                *unload = A_UnloadDualRtl;
            } else {
                *load = dm ? A_DualLtrDm : A_DualLtr;
                *unload = A_UnloadDualLtr;
            }
            return 0;
        }
        *load = dm ? A_CassLoadDm : A_CassLoad;
        return F_Unload(a, unload);
    }
    // A manual load still initialises the cassette side, since this machine has one; only the load
    // array skips it.
    if (L == 1) {
        *init = dm ? A_AutoInitDm : A_AutoInit;
        *load = A_ManualTableLoad;
        return F_Unload(a, unload);
    }
    return MDH_ERR_UNSUPPORTED;
}

u16 MDH_CalibrateActionArrayGet(MDS_MediaArguments* a, const MDH_ActionItem** array, u8* supported) {
    if (supported != nullptr) *supported = 1;
    *array = nullptr;
    // The media type is checked before the machine option, so *array stays null for any type other
    // than 1 or 9.
    if (!F_TypeOk(a)) return MDH_ERR_CALIBRATE_TYPE;
    *array = MDHCTP_Opt.autoloader == 0 ? A_CalibrateManual : A_CalibrateAuto;
    return 0;
}

u16 MDH_BayOpenActionArrayGet(MDS_MediaArguments*, const MDH_ActionItem** array, u8* supported) {
    *array = nullptr;
    // This request has no array here, so the caller gets a null array, a cleared flag and an error
    // code together.
    if (supported != nullptr) *supported = 0;
    return MDH_ERR_BAY_OPEN;
}

u16 MDH_BayLoadActionArrayGet(MDS_MediaArguments*, const MDH_ActionItem** array, u8* supported) {
    if (supported != nullptr) *supported = 1;
    *array = A_BayLoad;
    return 0;
}

u16 MDH_BayUnloadActionArrayGet(MDS_MediaArguments*, const MDH_ActionItem** array, u8* supported) {
    if (supported != nullptr) *supported = 1;
    *array = A_BayUnload;
    return 0;
}

u16 MDH_ReleaseActionArrayGet(MDS_MediaArguments* a, const MDH_ActionItem** array, u8* supported) {
    if (supported != nullptr) *supported = 1;
    *array = nullptr;
    // Load method is tested before media type, so a request wrong in both returns
    // MDH_ERR_UNSUPPORTED. Both accepted methods lead to the same single engine command.
    if (a->LoadMethod != 1 && a->LoadMethod != 2) return MDH_ERR_UNSUPPORTED;
    if (!F_TypeOk(a)) return MDH_ERR_RELEASE_TYPE;
    *array = A_Release;
    return 0;
}

u16 MDH_AutoCalibrateActionArrayGet(MDS_MediaArguments*, const MDH_ActionItem** array, u8* supported) {
    *array = nullptr;
    if (supported != nullptr) *supported = 0;
    return MDH_ERR_AUTOCAL;
}

u16 MDH_ServiceActionArrayGet(MDS_MediaArguments*, const MDH_ActionItem** array, u8* supported) {
    *array = nullptr;
    if (supported != nullptr) *supported = 0;
    return MDH_ERR_SERVICE;
}

u16 MDH_PlotPrepareActionArrayGet(MDS_MediaArguments*, const MDH_ActionItem** array, u8* supported) {
    *array = nullptr;
    if (supported != nullptr) *supported = 0;
    return MDH_ERR_PLOT_PREPARE;
}

// Returns the first rule that fails, so the order of the checks decides which error the caller
// sees. The request itself is not changed.
u16 MDH_MediaRequestValidate(MDS_MediaArguments* a) {
    const MDHCTP_Options& o = MDHCTP_Opt;
    u8 exits = 0;
    // If the exit count cannot be read it is taken as 0, so only exit 0 still passes.
    if (PRD_MachineExitsMaxGet(&exits) != 0) exits = 0;
    if (a->Exit > exits) return ERR_ParamErrorCreate(40813, (u32)a->Exit);
    u8 home = 0, away = 0;
    if (a->MediaStacks > 1) {
        const u16 status = MDHCTP_RegistrationPins(*a, 1, a->MediaStacks, &home, &away);
        if (status != 0) return status;
        // Two-plate jobs need both pins in the range 0 to 3: home 3 with away 4 returns 40723.
        if (home > 3 || away > 3) return 40723;
    } else if (a->PunchGroup[0] != 0 && o.punch == 0) {
        return 40876;
    }
    // The limit is inclusive: 1524000 passes and 1524001 is refused. It applies only to automatic
    // loads of more than one stack on a machine with the mcu option.
    if (o.mcu != 0 && a->LoadMethod == 2 && a->MediaStacks > 1 && a->MainScanUm > 1524000u) return 40739;
    // Tested before the rotator option, so a rotated two-plate job returns 40725 whether or not a
    // rotator is fitted.
    if (a->MediaStacks > 1 && a->Rotate != 0) return 40725;
    if (a->Rotate != 0 && o.rotator == 0) return 40822;
    if (a->Rotate != 0 && a->SubScanUm > 1601000u) return 40728;
    // Only the status of the lookup matters here; the pin values are not used afterwards.
    if (a->Portrait != 0) {
        const u16 status = MDHCTP_RegistrationPins(*a, 1, a->MediaStacks, &home, &away);
        if (status != 0) return status;
    }
    if (o.mcu != 0) {
        u16 entry = 0;
        // Only whether the media index has an entry matters; the position found is dropped.
        if (MDHCTPUTIL_MediaEntryFind(a->MediaIndex, &entry) != 0) return 40738;
    }
    return 0;
}

u16 MDH_MediaArgumentsMark(MDS_MediaArguments* a) {
    // Overwrites whatever exit the request held, so a caller that needs the old value must save it
    // first.
    a->Exit = 1;
    return 0;
}

u16 MDH_BayMediaSet(u16 bay, const MDHCTP_BayMediaRecord* record) { return MDHCTPCASSETTE_BayMediaSet(bay, record); }
u16 MDH_BayMediaCheck(u16 bay, const MDHCTP_BayMediaRecord* record) { return MDHCTPCASSETTE_BayMediaCheck(bay, record); }
u16 MDH_BayMediaGet(u16 bay, MDHCTP_BayMediaRecord* record) { return MDHCTPCASSETTE_BayMediaGet(bay, record); }

u16 MDH_BayStatusCallbackSet(MDHCTP_BayStatusCallback callback) {
    // The loop variable is a reference, so the one callback is stored in every bay's slot and
    // replaces any callback set earlier.
    for (MDHCTP_BayStatusCallback& c : MDHCTPCASSETTE_BayCallbacks) c = callback;
    return 0;
}
