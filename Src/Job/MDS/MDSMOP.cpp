// Media scheduler monitor commands: the argument print and help shared with
// the media handler's commands, the request commands (init, load, unload,
// service, autocalibrate), the drum status and the scheduler displays.
#include <cstring>
#include <new>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MPI/MPI.h"
#include "MDH/MDHCTP.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

namespace {

// Lets an operator at the monitor drive and inspect the media scheduler. F_Records maps typed
// words to handlers and to availability checks. A request handler takes an arguments record from
// the pool, lays keywords over the values already there, and posts it, mostly through F_Post. Once
// posted, the record belongs to the request: F_MonitorCompletion releases it and ends the command
// when the final message arrives. Before that point the handler's own way out must release it,
// which F_Fail does. The display commands print and end at once.
struct F_Product {
    u32 min_main, max_main, min_sub, max_sub;
    u32 min_thick, max_thick;
    u8 thick_known;
    u8 bays, punches, exits, stacks;
    u8 rotator, portrait;
};

// Asks the product configuration again on each call, so callers hold no cached limits. A query
// that fails still leaves a usable value: sizes stay 0, counts and options become 0 and so hide
// their rows, and stacks becomes 1. A failed thickness query is kept apart in thick_known, which
// lets the printers write "range undefined" instead of a range of zeros.
F_Product F_ProductRead() {
    F_Product p{};
    u16 sub = 0, main = 0;
    // The getter fills subscan first and main scan second. Both are u16 pointers, so swapping them
    // would compile and silently exchange the two limits.
    if (PRD_PlateMaxSizeGet(&sub, &main) == 0) { p.max_main = main; p.max_sub = sub; }
    sub = main = 0;
    if (PRD_PlateMinSizeGet(&sub, &main) == 0) { p.min_main = main; p.min_sub = sub; }
    p.thick_known = PRD_PlateThicknessLimitsGet(&p.min_thick, &p.max_thick) == 0 ? 1 : 0;
    if (PRD_CassetteBaysMaxGet(&p.bays) != 0) p.bays = 0;
    if (PRD_PunchConfigsMaxGet(&p.punches) != 0) p.punches = 0;
    if (PRD_MachineExitsMaxGet(&p.exits) != 0) p.exits = 0;
    if (PRD_MediaStacksMaxGet(&p.stacks) != 0) p.stacks = 1;
    if (PRD_AutoloaderPresent(&p.rotator) != 0) p.rotator = 0;
    if (PRD_OptionGet(515, &p.portrait) != 0) p.portrait = 0;
    return p;
}

// Pads the left text to 35 columns so that the ranges line up below each other. A longer text is
// not cut; it just pushes its range to the right.
void F_Ranged(s32 c, const char* left, const char* range) { MON_CmdPrintf(c, 2, "%-35s %s\n", left, range); }

}  // namespace

// Prints the rows the product can use, so stacks, punches, exits, bays, rotator, portrait and
// repeat length appear or not by configuration. `kind` changes two rows: the cassette bay needs 4,
// and the rotate row is left out for 6, which the bay display passes. A null record prints
// nothing. The command is left open, so the caller has to end it.
void MDSMOP_ArgumentsPrint(s32 c, const MDS_MediaArguments* a, u32 kind) {
    if (a == nullptr) return;
    const F_Product p = F_ProductRead();
    char left[80], range[64];
    static const char* const load[] = {"Undefined", "Manual", "Auto"};
    static const char* const unload[] = {"Default - same as load", "Manual", "Auto"};
    MON_CmdPrintf(c, 2, "Media Type          : %s (%u)\n", MDSAPI_MediaTypeName(a->MediaType), (unsigned)a->MediaType);
    // Values 1 and 2 mean manual and auto in both name tables, but 0 differs: undefined for a
    // load, same as the load for an unload. The test against 3 keeps a bad value from reading past
    // the three names.
    MON_CmdPrintf(c, 2, "Load Method         : %s\n", a->LoadMethod < 3 ? load[a->LoadMethod] : "Error");
    MON_CmdPrintf(c, 2, "Unload Method       : %s\n", a->UnloadMethod < 3 ? unload[a->UnloadMethod] : "Error");
    // The record keeps the length in microns and %y writes it as millimetres, while the limits
    // beside it are whole millimetres from the product.
    UTL_Snprintf(left, sizeof left, "MainScan length     : %y mm", a->MainScanUm);
    UTL_Snprintf(range, sizeof range, "[%u mm ... %u mm]", p.min_main, p.max_main);
    F_Ranged(c, left, range);
    UTL_Snprintf(left, sizeof left, "SubScan length      : %y mm", a->SubScanUm);
    UTL_Snprintf(range, sizeof range, "[%u mm ... %u mm]", p.min_sub, p.max_sub);
    F_Ranged(c, left, range);
    UTL_Snprintf(left, sizeof left, "Thickness           : %lu microns", (unsigned long)a->Thickness);
    if (p.thick_known != 0)
        UTL_Snprintf(range, sizeof range, "[%lu microns ... %lu microns]", (unsigned long)p.min_thick, (unsigned long)p.max_thick);
    else
        UTL_Snprintf(range, sizeof range, "[microns - range undefined]");
    F_Ranged(c, left, range);
    // Types 10 and 11 get no media index row. The proof rows below cover 10 to 12 when the
    // proofing option is on, so a record of type 12 can show both a media index and a proof index.
    if (a->MediaType != 10 && a->MediaType != 11) {
        MPI_MediaDescriptor d{};
        if (MPI_MediaDescriptorGet(a->MediaIndex, &d, nullptr, nullptr) == 0)
            MON_CmdPrintf(c, 2, "Media Index         : %lu (%s)\n", (unsigned long)a->MediaIndex, d.name);
        else
            MON_CmdPrintf(c, 2, "Media Index         : %lu (Unknown Media)\n", (unsigned long)a->MediaIndex);
    }
    if (MDS_ProofingOption != 0 && a->MediaType >= 10 && a->MediaType <= 12) {
        // The record counts proof indices from 0 and the operator from 1, so a stored 0 prints as
        // 1. The lookup that follows takes the stored number unchanged.
        MON_CmdPrintf(c, 2, "Proof Index         : %u\n", (unsigned)a->ProofIndex + 1);
        MPI_ProofParameters proof{};
        if (MPI_ProofParametersGet(static_cast<u8>(a->ProofIndex), &proof) == 0)
            MON_CmdPrintf(c, 2, "Proof Name          : %s\n", proof.Name);
    }
    if (p.stacks > 1) {
        UTL_Snprintf(left, sizeof left, "Media Stacks        : %u", (unsigned)a->MediaStacks);
        UTL_Snprintf(range, sizeof range, "[1 ... %u]", (unsigned)p.stacks);
        F_Ranged(c, left, range);
        // The low eight bits hold the stack locations. None of them set stands for the default
        // placement, not for nowhere.
        if ((a->StackLocations & 0xFF) == 0) {
            MON_CmdPrintf(c, 2, "Stack Locations     : default\n");
        } else {
            static const char* const locs[] = {"Loc1 ", "Loc2 ", "Loc3 ", "Loc4 ", "Loc5 ", "Loc6 ", "Loc7 ", "Loc8"};
            const char* at[8];
            // Bit i stands for location i + 1: a mask of 5 has bits 0 and 2 set and prints "Loc1
            // Loc3 ". A clear bit supplies an empty string, so the eight conversions in the print
            // below still get their eight arguments.
            for (u32 i = 0; i < 8; ++i) at[i] = (a->StackLocations & (1u << i)) != 0 ? locs[i] : "";
            MON_CmdPrintf(c, 2, "Stack Locations     : %s%s%s%s%s%s%s%s", at[0], at[1], at[2], at[3], at[4], at[5],
                          at[6], at[7]);
            MON_CmdPrintf(c, 2, "\n");
        }
    }
    if (p.punches != 0)
        for (u32 g = 0; g < 2; ++g) {
            UTL_Snprintf(left, sizeof left, "Punch Group %u       : %u", (unsigned)g, (unsigned)a->PunchGroup[g]);
            UTL_Snprintf(range, sizeof range, "[1 ... %u]", (unsigned)p.punches);
            F_Ranged(c, left, range);
        }
    if (p.exits != 0) {
        UTL_Snprintf(left, sizeof left, "Exit                : %u", (unsigned)a->Exit);
        UTL_Snprintf(range, sizeof range, "[0 ... %u]", (unsigned)p.exits);
        F_Ranged(c, left, range);
    }
    if (kind == 4 && p.bays != 0) {
        UTL_Snprintf(left, sizeof left, "Cassette Bay        : %u", (unsigned)a->Bay);
        UTL_Snprintf(range, sizeof range, "[1 ... %u]", (unsigned)p.bays);
        F_Ranged(c, left, range);
    }
    if (kind != 6 && p.rotator != 0) MON_CmdPrintf(c, 2, "Rotate              : %u\n", (unsigned)a->Rotate);
    if (a->ImageSide != 0) MON_CmdPrintf(c, 2, "Image side          : %lu\n", (unsigned long)a->ImageSide);
    if (p.portrait != 0) MON_CmdPrintf(c, 2, "Portrait            : %s\n", a->Portrait != 0 ? "TRUE" : "FALSE");
    if (MDS_SleeveOption != 0) MON_CmdPrintf(c, 2, "Repeat Length       : %lu\n", (unsigned long)a->RepeatLength);
}

// Uses the same product limits as the arguments print. `kind` follows the command numbers of
// F_KeywordsApply: 4 adds the punch and bay rows, 1 drops the rotate row, and the examples at the
// end are chosen by it. Rows for hardware or options that are not there are left out.
void MDSMOP_ArgumentsHelpPrint(s32 c, u32 kind) {
    const F_Product p = F_ProductRead();
    MON_CmdPrintf(c, 2, "Options for can be entered in the following ways:\n");
    MON_CmdPrintf(c, 2, "  o Following the order shown below\n");
    MON_CmdPrintf(c, 2, "  o Specifying keywords followed by appropriate values\n\n");
    MON_CmdPrintf(c, 2, "Parameter         Keywords      Allowable Range\n");
    MON_CmdPrintf(c, 2, "----------------------------------------------------------\n");
    u32 n = 0;
    char line[120];
    // Numbers the rows as they are printed, not by a fixed position, so a row left out leaves no
    // gap. The first five rows take 0 to 4; with no proofing, one stack and no punches or exits,
    // the load method row gets 5.
    auto row = [&](const char* text) { MON_CmdPrintf(c, 2, "%-2u%s", (unsigned)n++, text); };
    UTL_Snprintf(line, sizeof line, "<mlength>       m             [%u mm ... %u mm]\n", p.min_main, p.max_main);
    row(line);
    UTL_Snprintf(line, sizeof line, "<slength>       s             [%u mm ... %u mm]\n", p.min_sub, p.max_sub);
    row(line);
    if (p.thick_known != 0)
        UTL_Snprintf(line, sizeof line, "<thickness>     t             [%lu microns ... %lu microns]\n",
                     (unsigned long)p.min_thick, (unsigned long)p.max_thick);
    else
        UTL_Snprintf(line, sizeof line, "<thickness>     t             [microns - range undefined]\n");
    row(line);
    row("<media_type>    i             [media type number]\n");
    row("<media_index>   mi            [1 ... 16]\n");
    if (MDS_ProofingOption != 0) row("<proof_index>   pi            [1 ... 16]\n");
    if (p.stacks > 1) {
        UTL_Snprintf(line, sizeof line, "<media_stacks>  ms            [1 ... %u]\n", (unsigned)p.stacks);
        row(line);
        UTL_Snprintf(line, sizeof line, "<stack_loc>     loc'n'        [1 ... %u]\n", (unsigned)p.stacks);
        row(line);
    }
    if (kind == 4 && p.punches != 0) {
        UTL_Snprintf(line, sizeof line, "<punch>         p             [1 ... %u]\n", (unsigned)p.punches);
        row(line);
    }
    if (p.exits != 0) {
        UTL_Snprintf(line, sizeof line, "<exit_number>   e             [0 ... %u]\n", (unsigned)p.exits);
        row(line);
    }
    row("<load method>   manual\n");
    if (kind != 1 && p.rotator != 0) row("<rotate>        r             [0 ... 255]\n");
    UTL_Snprintf(line, sizeof line, "<image_side>    is            [%lu ... %lu]\n", 0ul, 5ul);
    row(line);
    if (MDS_SleeveOption != 0) {
        // The repeat length is typed in microns, but its limits come from the main scan limits in
        // millimetres, hence the factor: a limit of 500 mm prints as 500000.
        UTL_Snprintf(line, sizeof line, "<repeat_length>    rl            [%lu ... %lu]\n", (unsigned long)p.min_main * 1000,
                     (unsigned long)p.max_main * 1000);
        row(line);
    }
    if (kind == 4 && p.bays != 0) {
        UTL_Snprintf(line, sizeof line, "<bay_number>    bay           [1 ... %u]\n", (unsigned)p.bays);
        row(line);
    }
    MON_CmdPrintf(c, 2, "\nFor example:\n");
    switch (kind) {
        case 1:
            MON_CmdPrintf(c, 2, "<<init>>        Initialize using default arguments\n");
            MON_CmdPrintf(c, 2, "<<init args>>   Displays the current default arguments\n");
            MON_CmdPrintf(c, 2, "<<init s 500>>  Specifies any media on the drum having subscan of 500 mm\n\n");
            break;
        case 2:
            MON_CmdPrintf(c, 2, "<<cmd>>             Unloads using all default parameters\n");
            MON_CmdPrintf(c, 2, "<<cmd args>>        Displays the current default arguments\n");
            break;
        case 4:
            MON_CmdPrintf(c, 2, "<<load>>             Loads using all default arguments\n");
            MON_CmdPrintf(c, 2, "<<load args>>        Displays the current default arguments\n");
            MON_CmdPrintf(c, 2, "<<load 500 400 305>> Uses default parameters but ensures that the media has\n");
            MON_CmdPrintf(c, 2, "                       mscan of 500, sscan of 400 and thickness of 305 microns\n");
            MON_CmdPrintf(c, 2, "<<load t 205 mi 3>>  Specifies that the media being loaded has thickness 205 \n");
            MON_CmdPrintf(c, 2, "                       microns and the media index is 3\n\n");
            break;
        case 5:
            MON_CmdPrintf(c, 2, "<<unload>>             Unloads using all default parameters\n");
            MON_CmdPrintf(c, 2, "<<unload args>>        Displays the current default arguments\n");
            MON_CmdPrintf(c, 2, "<<unload 500 400 305>> Uses default parameters but ensures that the media has\n");
            MON_CmdPrintf(c, 2, "                         mscan of 500, sscan of 400 and thickness of 305 microns\n");
            MON_CmdPrintf(c, 2, "<<unload t 205 >>      Specifies that the media being unloaded has thickness 205\n\n");
            break;
        default: break;
    }
}

// ---- Completion of monitor-issued requests -----------------------------------------------------

namespace {
// A monitor bay load in flight: the bay contents it stores once its request
// completes, kept with the request (bay loads typed one after another each
// store their own bay). Taken when the request is posted, freed when it ends.
struct F_BayLoadRequest {
    // The record the load works with. The completion callback reaches it through this pointer and
    // releases it separately from the block that holds the pointer.
    MDS_MediaArguments* arguments;
    u16 bay;
    // The new bay contents by value. They are stored after the load has succeeded, so a load that
    // ends in an error leaves the bay's stored contents alone.
    MDHCTP_BayMediaRecord copy;
};

// Handles the messages a monitor request sends back. State 1 or 5310 ends the request as done, and
// an error message ends it with that error. State 5338 stores the updated arguments and the listed
// progress states change nothing; after those the request goes on. An ending message gives the
// records back, so a request may get just one: a second would release the same record again.
void F_MonitorCompletion(MSG_Message* message, MDS_MediaArguments* a, F_BayLoadRequest* bay_load) {
    VBS_Printf(MDS_VBS_DEBUG, "MDS Monitor callback being called\n");
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    u8 end = 0;
    u32 status = 0;
    if (kind == MSG_KIND_STATE) {
        if (code == 1 || code == 5310) {
            end = 1;
            // A bay the store or the media handler refuses stays as it was:
            // the command fails with the refusal.
            if (bay_load != nullptr) status = MDS_BayMediaSet(bay_load->bay, &bay_load->copy);
        } else if (code == 5338) {
            u16 instance = 0;
            // Arguments are stored under the instance of the plate on the drum, and 0 is not a
            // valid instance, so an empty drum has nothing to store under. A store that fails is
            // reported as a warning and does not end the request.
            if (MDS_DrumMediaInstanceGet(&instance) == 0 && instance != 0) {
                const u16 s = F_LastMediaStore(a, 0, instance);
                if (s != 0) F_SchedulerWarningReport(s);
            } else {
                VBS_Printf(MDS_VBS_DEBUG, "MDS Monitor callback MDS_SEQUENCE_ARGUMENT_UPDATE on empty drum\n");
            }
        } else if (!((code >= 5303 && code <= 5309) || code == 5314 || code == 5315 || (code >= 5319 && code <= 5336) ||
                     (code >= 5339 && code <= 5342))) {
            // Reached by a state code outside the ranges above, for example 5311 (Cancelled) or
            // 5316 (Start next). Such a code has no meaning for a monitor request and is treated
            // as fatal. A new progress code has to be added to the ranges, or it will end up here.
            MSG_Release(message);
            MDS_FATAL(MDS_ERR_FATAL, "No state message found in F_CallBackFnMonitor");
        }
    } else if (kind == MSG_KIND_ERROR) {
        end = 1;
        // The error is taken out while the message is still held. After the release further down,
        // nothing may read the message again.
        status = MSG_ErrorMessageToError(message);
    } else {
        MSG_Release(message);
        MDS_FATAL(MDS_ERR_FATAL, "Unrecognized message type in F_CallBackFnMonitor");
    }
    MSG_Release(message);
    if (end != 0 && a != nullptr) {
        // The console is copied out first, because the record that holds it is released two lines
        // on. The command is ended last, when the block and the record have already been given
        // back.
        const MON_CmdContext c = static_cast<MON_CmdContext>(a->ConsoleContext);
        if (bay_load != nullptr) UTL_BufferFree(bay_load);
        MDS_ArgumentsStructRelease(a);
        MON_CmdEnd(c, status);
    }
}

// The completion of a monitor bay load (context: its F_BayLoadRequest).
void F_CallBackFnMonitorBay(MSG_Message* message, UNSIGNED context) {
    F_BayLoadRequest* r = reinterpret_cast<F_BayLoadRequest*>(context);
    F_MonitorCompletion(message, r != nullptr ? r->arguments : nullptr, r);
}
}  // namespace

// Here the context is the arguments record itself, as F_Post passes it. A bay load uses
// F_CallBackFnMonitorBay, whose context is an F_BayLoadRequest. The context is a bare number that
// gets cast, so pairing a callback with the other one's context would compile and then read the
// wrong structure.
void F_CallBackFnMonitor(MSG_Message* message, UNSIGNED context) {
    F_MonitorCompletion(message, reinterpret_cast<MDS_MediaArguments*>(context), nullptr);
}

namespace {

// ---- Availability ----------------------------------------------------------------------------------
u32 F_ArraySupported(u32 which) {
    // The question is asked with an all-zero record, so the answer does not depend on a particular
    // plate. Cases 0, 1 and 2 share one query that returns the init, load and unload arrays with a
    // single flag, which makes these three commands available or unavailable together. The arrays
    // themselves are dropped. A number without a case leaves the flag at 0, meaning not supported.
    MDS_MediaArguments a{};
    const MDH_ActionItem *i = nullptr, *l = nullptr, *u = nullptr, *x = nullptr;
    u8 supported = 0;
    switch (which) {
        case 0: case 1: case 2: MDH_ActionArraysGet(&a, &i, &l, &u, &supported); break;
        case 3: MDH_ServiceActionArrayGet(&a, &x, &supported); break;
        case 4: MDH_AutoCalibrateActionArrayGet(&a, &x, &supported); break;
        case 5: MDH_CalibrateActionArrayGet(&a, &x, &supported); break;
        default: break;
    }
    return supported;
}
// The availability checks share one contract: return 1 and leave `w` alone if the command can be
// used, or set a reason and return 0. F_Records holds pointers to them as the last field of a
// record.
u32 A_Init(UNSIGNED* w) { if (F_ArraySupported(0)) return 1; MOP_AvailabilityReasonSet(w, "Init is not available on this device"); return 0; }
u32 A_Load(UNSIGNED* w) { if (F_ArraySupported(1)) return 1; MOP_AvailabilityReasonSet(w, "Load is not available on this device"); return 0; }
u32 A_Unload(UNSIGNED* w) { if (F_ArraySupported(2)) return 1; MOP_AvailabilityReasonSet(w, "Unload is not available on this device"); return 0; }
u32 A_Service(UNSIGNED* w) { if (F_ArraySupported(3)) return 1; MOP_AvailabilityReasonSet(w, "The service command is not available on this device"); return 0; }
u32 A_AutoCal(UNSIGNED* w) { if (F_ArraySupported(4)) return 1; MOP_AvailabilityReasonSet(w, "Autocalibrate is not available on this device"); return 0; }
u32 A_LoadCal(UNSIGNED* w) { if (F_ArraySupported(5)) return 1; MOP_AvailabilityReasonSet(w, "Load calibrate is not available on this device"); return 0; }
// One stack leaves the operator nothing to choose, so this asks for more than one. Bays, punches
// and exits below are usable from the first one on.
u32 A_Stacks(UNSIGNED* w) { if (F_ProductRead().stacks > 1) return 1; MOP_AvailabilityReasonSet(w, "Only one media stack is available on the device"); return 0; }
u32 A_Bays(UNSIGNED* w) { if (F_ProductRead().bays != 0) return 1; MOP_AvailabilityReasonSet(w, "No bays are available on this device"); return 0; }
u32 A_Punches(UNSIGNED* w) { if (F_ProductRead().punches != 0) return 1; MOP_AvailabilityReasonSet(w, "No punches are available on this device"); return 0; }
u32 A_Exits(UNSIGNED* w) { if (F_ProductRead().exits != 0) return 1; MOP_AvailabilityReasonSet(w, "Exits not available on this device"); return 0; }
u32 A_Rotator(UNSIGNED* w) { if (F_ProductRead().rotator != 0) return 1; MOP_AvailabilityReasonSet(w, "This command requires a rotator to be installed"); return 0; }
// This check and A_Proof test the flags that MDS_Initialize fills, while the checks around them
// read the product again.
u32 A_Sleeve(UNSIGNED* w) { if (MDS_SleeveOption != 0) return 1; MOP_AvailabilityReasonSet(w, "This command requires the Sleeve option"); return 0; }
u32 A_Portrait(UNSIGNED* w) { if (F_ProductRead().portrait != 0) return 1; MOP_AvailabilityReasonSet(w, "Portrait loading is not available on this device"); return 0; }
u32 A_Proof(UNSIGNED* w) { if (MDS_ProofingOption != 0) return 1; MOP_AvailabilityReasonSet(w, "This command requires the proofing option"); return 0; }
u32 A_Loc1(UNSIGNED* w) { if (F_ProductRead().stacks > 1) return 1; MOP_AvailabilityReasonSet(w, "Only 1 media stack available, cannot specify locations"); return 0; }
// Location N needs at least N stacks. With 3 stacks, location 3 passes because 3 > 2, and location
// 4 is refused because 3 > 3 is false.
template <u8 N>
u32 A_LocN(UNSIGNED* w) { if (F_ProductRead().stacks > N - 1) return 1; MOP_AvailabilityReasonSet(w, "Not enough stacks supported, this location cannot be used"); return 0; }
// Location 8 hangs on the portrait option and not on the stack count, so a device with one stack
// may offer it while locations 2 to 7 are refused.
u32 A_Loc8(UNSIGNED* w) { if (F_ProductRead().portrait != 0) return 1; MOP_AvailabilityReasonSet(w, "Portrait option not enabled, this location cannot be used"); return 0; }

// ---- Keywords ---------------------------------------------------------------------------------------
// Applies the keywords given; `cmd`: 1 init, 2 service, 3 autocalibrate, 4 load, 5 unload, 7 loaded force.
void F_KeywordsApply(s32 c, MDS_MediaArguments* a, u32 cmd) {
    // Changes just the fields whose keywords were typed, so whatever the caller put in the record
    // beforehand stands for the rest. Callers must therefore lay down defaults, bay values or
    // carrier values first and call this last. Limits are not checked at this point;
    // H_LoadedForce, for one, verifies the record afterwards.
    u32 v = 0;
    // The operator types millimetres, but the argument arrives in microns. Typing 500.5 gives
    // 500500, stored whole in MainScanUm, and MainScan becomes 500. The fraction survives in the
    // micron field alone, and the two fields must be set together.
    if (MOP_ArgPresent("mlength")) { MOP_ArgIntegerGet("mlength", &v); a->MainScanUm = v; a->MainScan = static_cast<u16>(v / 1000); }
    if (MOP_ArgPresent("slength")) { MOP_ArgIntegerGet("slength", &v); a->SubScanUm = v; a->SubScan = static_cast<u16>(v / 1000); }
    if (MOP_ArgPresent("thickness")) { MOP_ArgIntegerGet("thickness", &v); a->Thickness = v; }
    // Remembered because a typed media type has to win over the type that a media index would
    // bring along below.
    const u8 type_given = MOP_ArgPresent("media_type");
    if (type_given) { MOP_ArgIntegerGet("media_type", &v); a->MediaType = v; }
    if (MOP_ArgPresent("media_index")) {
        MOP_ArgIntegerGet("media_index", &v);
        // For a load or a forced plate, a new index also brings the media type of its descriptor.
        // With index 3 in the record, typing 3 keeps the record's type, while typing 4 looks up
        // descriptor 4. Type 11, the one a proof carrier gets, is looked up even for the same
        // index. If the lookup fails, the old type stays and the index is still taken.
        if ((cmd == 4 || cmd == 7) && type_given == 0 && (v != a->MediaIndex || a->MediaType == 11)) {
            MPI_MediaDescriptor d{};
            if (MPI_MediaDescriptorGet(v, &d, nullptr, nullptr) == 0) a->MediaType = d.type;
        }
        a->MediaIndex = v;
    }
    // Typed from 1 and kept from 0, so a typed 3 is stored as 2. The arguments print adds the 1
    // again.
    if (MOP_ArgPresent("proof_index")) { MOP_ArgIntegerGet("proof_index", &v); a->ProofIndex = static_cast<u8>(v - 1); }
    if (MOP_ArgPresent("media_stacks")) {
        MOP_ArgIntegerGet("media_stacks", &v);
        a->MediaStacks = static_cast<u8>(v);
        // Locations belong to the stack count they were chosen for, so a new count clears them,
        // except for service (2). This has to stay ahead of the location keywords further down:
        // typing two stacks with loc1 and loc2 first clears the mask and then ends at 3.
        if (cmd != 2 && F_ProductRead().stacks > 1) {
            MON_CmdPrintf(c, 2, "Media stacks changed, stack locations reset to default\n");
            a->StackLocations = 0;
        }
    }
    // One typed number goes to both punch groups; the keywords offer no way to set them apart.
    if (MOP_ArgPresent("punch_group")) { MOP_ArgIntegerGet("punch_group", &v); a->PunchGroup[0] = a->PunchGroup[1] = static_cast<u8>(v); }
    if (MOP_ArgPresent("exit_number")) { MOP_ArgIntegerGet("exit_number", &v); a->Exit = static_cast<u8>(v); }
    if (MOP_ArgPresent("rotate")) { MOP_ArgIntegerGet("rotate", &v); a->Rotate = static_cast<u8>(v); }
    if (MOP_ArgPresent("image_side")) { MOP_ArgIntegerGet("image_side", &v); a->ImageSide = v; }
    if (MOP_ArgPresent("repeat_length")) { MOP_ArgIntegerGet("repeat_length", &v); a->RepeatLength = v; }
    static const char* const locs[] = {"loc1", "loc2", "loc3", "loc4", "loc5", "loc6", "loc7", "loc8"};
    u8 any = 0;
    for (u32 i = 0; i < 8; ++i)
        if (MOP_ArgPresent(locs[i])) any = 1;
    // The typed locations replace the old mask as a set and are not added to it, which is why a
    // first pass looks for at least one before the mask is cleared. Typing loc1 and loc3 gives 1 |
    // 4 = 5, whatever was set before. With no location typed, the mask is left as it was.
    if (any != 0) {
        a->StackLocations = 0;
        for (u32 i = 0; i < 8; ++i)
            if (MOP_ArgPresent(locs[i])) a->StackLocations |= 1u << i;
    }
    // For an unload (5) these words touch the unload method alone. For the other commands they set
    // the load method and the bay together, because the scheduler's error list wants bay 0 for a
    // manual job and a nonzero bay for an automatic one. Typing both words changes nothing beyond
    // the notice.
    const u8 manual = MOP_ArgPresent("manual"), automatic = MOP_ArgPresent("auto");
    if (manual != 0 && automatic != 0) {
        MON_CmdPrintf(c, 2, "Both Auto and Manual keywords supplied, using default load method\n");
    } else if (manual != 0) {
        if (cmd == 5) {
            a->UnloadMethod = 1;
        } else {
            a->LoadMethod = 1;
            a->Bay = 0;
            // A plate put on by hand is also taken off by hand, unless the uauto keyword just
            // below says otherwise.
            if (cmd == 4) a->UnloadMethod = 1;
        }
    } else if (automatic != 0) {
        if (cmd == 5) {
            a->UnloadMethod = 2;
        } else {
            a->LoadMethod = 2;
            a->Bay = 1;
        }
    }
    // These follow the block above so that they win over it: a load with manual and uauto ends up
    // with load method 1 and unload method 2.
    if (MOP_ArgPresent("umanual")) a->UnloadMethod = 1;
    if (MOP_ArgPresent("uauto")) a->UnloadMethod = 2;
    if (MOP_ArgPresent("portrait")) a->Portrait = 1;
    if (MOP_ArgPresent("nonportrait")) a->Portrait = 0;
}

// `n` has to stay below 100, because the buffer holds 100 bytes and the terminator is written at
// line[n]. The widest fixed rule drawn here is 86. F_Heading passes the length of its text, so
// headings are bound by the same limit.
void F_Dashes(s32 c, u32 n) {
    char line[100];
    std::memset(line, '-', n);
    line[n] = 0;
    MON_CmdPrintf(c, 2, "%s\n", line);
}

void F_Heading(s32 c, const char* text) {
    F_Dashes(c, static_cast<u32>(std::strlen(text)));
    MON_CmdPrintf(c, 2, "%s\n", text);
    F_Dashes(c, static_cast<u32>(std::strlen(text)));
    MON_CmdPrintf(c, 2, "\n");
}

// Posts a monitor request with a record from the pool; the command stays
// open until the completion arrives.
int F_Fail(s32 c, MDS_MediaArguments* a, u16 status);

// Takes over the record whatever the outcome. If the request is refused, the record is released
// and the command ended here; if it is accepted, the completion does both later. Callers must
// return the result straight away and not touch `a` again. A return of 0 with the request accepted
// means posted, not finished. `quiet` drops the debug line and nothing else.
int F_Post(s32 c, MDS_MediaArguments* a, u16 instance,
           u16 (*request)(UNSIGNED, MDS_Callback, u16, MDS_MediaArguments*), u8 quiet = 0) {
    // A request takes the drum, the carriage and the plate when its turn
    // comes: not posted while another holds them (a plot imaging, a job's
    // load), whose plate it would clamp over or take off, queued or not.
    // Behind its own requests the scheduler names why an unload must wait
    // (a load still on its way, an unload under way): its busy is left to it.
    const u16 held = PRD_HolderRefusal(PRD_HOLD_DRUM | PRD_HOLD_CARRIAGE | PRD_HOLD_PLATE);
    // The exception compares the function pointer, so an unload has to be posted with MDS_Unload
    // itself. Behind a wrapper function it would be refused as busy like other requests.
    if (held != 0 && !(held == MDH_ERR_BUSY && request == MDS_Unload)) return F_Fail(c, a, held);
    // Lines typed faster than the scheduler takes their requests are refused
    // once its queue is down to the room kept for the image jobs', the
    // workstation's and its own: waiting for room on the monitor task left
    // the monitor silent behind the scheduler.
    constexpr u32 kLineReserve = 10;
    const u16 crowded =
        MON_CmdQueueRefusal(c, static_cast<u32>(MSG_QueueRoomGet(&MDS_CmdQueue)), kLineReserve, "media scheduler");
    if (crowded != 0) return F_Fail(c, a, crowded);
    // Written before the request goes out, because the completion may arrive before this function
    // returns and finds the console through the record.
    a->ConsoleContext = static_cast<u32>(c);
    // The record is passed twice on purpose: as the user argument, which F_CallBackFnMonitor gets
    // back as its context, and as the arguments of the request.
    const u16 status = request(reinterpret_cast<UNSIGNED>(a), F_CallBackFnMonitor, instance, a);
    if (status != 0) {
        MDS_ArgumentsStructRelease(a);
        return MON_CmdEnd(c, status);
    }
    if (quiet == 0) VBS_Printf(MDS_VBS_DEBUG, "%s\n", "Command sent properly");
    return 0;
}

// Posts the record under a new media instance, which the record carries.
int F_PostNew(s32 c, MDS_MediaArguments* a, u16 (*request)(UNSIGNED, MDS_Callback, u16, MDS_MediaArguments*),
              u8 quiet = 0) {
    u16 instance = 0;
    MDS_MediaInstanceNew(&instance);
    a->MediaInstance = instance;
    return F_Post(c, a, instance, request, quiet);
}

// Also the ordinary way out for commands that took a record but post nothing: with status 0 it
// ends the command as done, as the info and args branches do. It may be used just while the
// handler still owns the record. After an accepted post the completion releases it, and a second
// release here would hit a record already given back.
int F_Fail(s32 c, MDS_MediaArguments* a, u16 status) {
    if (a != nullptr) MDS_ArgumentsStructRelease(a);
    return MON_CmdEnd(c, status);
}

// Starts from 0, so the result is defined even if the read leaves the variable alone. Where 0 and
// "not typed" must be told apart, ask MOP_ArgPresent first, as H_Bay does.
u32 F_Arg(const char* name) {
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

// The bay's media arguments over a record: what a load from the bay, a
// forced bay plate and the bay display take. A bay whose type was never set
// from here takes the type of its medium's descriptor.
void F_BayArgumentsCopy(const MDHCTP_BayMediaRecord& r, MDS_MediaArguments* a) {
    // Overwrites the fields a bay describes and leaves the others, such as Bay, ProofIndex,
    // ImageSide and Portrait, as the caller prepared them. The record must therefore already hold
    // sensible values, and keywords have to be applied afterwards or they would be lost.
    a->MainScan = r.main_scan;
    a->MainScanUm = r.main_scan_um;
    a->SubScanUm = r.sub_scan_um;
    // Derived from the micron length so that both subscan fields of the record agree: 762000 gives
    // 762.
    a->SubScan = static_cast<u16>(r.sub_scan_um / 1000);
    a->Thickness = r.thickness;
    a->MediaIndex = r.media_index;
    // A stored 0 means no method was set, and a bay then counts as automatic (2).
    a->LoadMethod = r.load_method != 0 ? r.load_method : 2;
    if (r.media_type != 0) {
        a->MediaType = r.media_type;
    } else {
        MPI_MediaDescriptor d{};
        if (MPI_MediaDescriptorGet(r.media_index, &d, nullptr, nullptr) == 0) a->MediaType = d.type;
    }
    a->Exit = r.exit;
    a->Rotate = r.rotate;
    a->StackLocations = r.stack_locations;
    a->PunchGroup[0] = r.punch_group[0];
    a->PunchGroup[1] = r.punch_group[1];
    // 0 stands for "same as load", so a plate from this bay leaves the drum the way it came unless
    // a keyword changes that.
    a->UnloadMethod = 0;
    const u8 stacks = r.media_stacks != 0 ? r.media_stacks : 1;
    // A stored 0 counts as one stack. The bay's number normally replaces the record's, with one
    // exception: if the bay holds two stacks and the record asks for one, the record keeps its 1.
    // A record with 0 and a bay with 2 therefore gives 2, while a record with 1 and the same bay
    // stays at 1.
    if (!(stacks == 2 && a->MediaStacks == 1)) a->MediaStacks = stacks;
}

// "Using bay n arguments": the bay's arguments over the record; the bay
// read's status.
u16 F_BayArgumentsTake(s32 c, MDS_MediaArguments* a) {
    u32 bay = 0;
    MOP_ArgIntegerGet("bay_number", &bay);
    MON_CmdPrintf(c, 2, "Using bay %lu arguments\n", (unsigned long)bay);
    // Set before the bay is read, so the record names the bay even if the read fails and the other
    // fields keep their earlier values.
    a->Bay = static_cast<u8>(bay);
    MDHCTP_BayMediaRecord r{};
    const u16 status = MDS_BayMediaGet(static_cast<u16>(bay), &r);
    if (status == 0) F_BayArgumentsCopy(r, a);
    return status;
}

// A proof carrier of the given proof index (counted from 1) over the record.
u16 F_CarrierArgumentsTake(MDS_MediaArguments* a, u32 proof) {
    // The carrier's sizes come in whole millimetres, so the micron fields are multiplied: 700
    // becomes 700000. It is marked as loaded by hand (1) and as type 11. If the lookup fails, the
    // record has not been changed. Bay and unload method are left to the caller.
    MPI_ProofParameters p{};
    const u16 status = MPI_ProofParametersGet(static_cast<u8>(proof - 1), &p);
    if (status != 0) return status;
    a->MainScan = p.CarrierMSZ;
    a->MainScanUm = p.CarrierMSZ * 1000u;
    a->SubScan = p.CarrierSSZ;
    a->SubScanUm = p.CarrierSSZ * 1000u;
    a->Thickness = p.CarrierTHK;
    a->LoadMethod = 1;
    a->MediaType = 11;
    a->ProofIndex = static_cast<u8>(proof - 1);
    return 0;
}

// ---- Request commands ---------------------------------------------------------------------------------
// Init and service: the defaults under the typed keywords, posted under a new
// instance (info and args only print). `kind` picks the help and keywords.
int F_DefaultsPost(s32 c, u32 kind, const char* heading,
                   u16 (*request)(UNSIGNED, MDS_Callback, u16, MDS_MediaArguments*)) {
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    // With no record there is nothing to release, so the command is ended directly. The same
    // pattern follows each request for a record in the handlers below.
    if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
    MDS_ArgumentsDefaultsSet(a);
    // Both printing words are handled before the keywords are applied. They post nothing, and the
    // args display shows the plain defaults even if other keywords were typed with it.
    if (MOP_ArgPresent("info")) { MDSMOP_ArgumentsHelpPrint(c, kind); return F_Fail(c, a, 0); }
    if (MOP_ArgPresent("args")) { F_Heading(c, heading); MDSMOP_ArgumentsPrint(c, a, 1); return F_Fail(c, a, 0); }
    F_KeywordsApply(c, a, kind);
    u16 instance = 0;
    MDS_MediaInstanceNew(&instance);
    return F_Post(c, a, instance, request);
}

// The number serves twice, as the help variant and as the command number for F_KeywordsApply. For
// service, 2 also means that a typed stack count leaves the stack locations alone.
int H_Init(MON_CmdContext c) { return F_DefaultsPost(c, 1, "Current Init Arguments", MDS_MediaInit); }
int H_Service(MON_CmdContext c) { return F_DefaultsPost(c, 2, "Current Service Arguments", MDS_Service); }

int H_AutoCal(MON_CmdContext c) {
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
    if (MOP_ArgPresent("info")) {
        MON_CmdPrintf(c, 2, "Autocalibration is used to calibrate specific parts of a device without\n");
        MON_CmdPrintf(c, 2, "requiring the use of media. Autocalibration should only be used to test\n");
        MON_CmdPrintf(c, 2, "a specific part of the system.\n\n");
        MON_CmdPrintf(c, 2, "Only media_type, and punch (if available) will be looked as arguments\n");
        MON_CmdPrintf(c, 2, "during autocalibration, although default media parameters will be \n");
        MON_CmdPrintf(c, 2, "included during the command. The following ranges are allowed on this\n");
        MON_CmdPrintf(c, 2, "device:\n");
        MON_CmdPrintf(c, 2, "<media type>  i    [media type number]\n");
        const F_Product p = F_ProductRead();
        if (p.punches != 0) MON_CmdPrintf(c, 2, "<punch>       p    [1 ... %u]\n", (unsigned)p.punches);
        return F_Fail(c, a, 0);
    }
    if (MOP_ArgPresent("args")) {
        F_Heading(c, "Current Auto Calibration Arguments");
        // Prints the shared defaults with kind 4, so the cassette bay row appears where the
        // product has bays. The record from the pool is not used for the display and goes straight
        // back.
        MDSMOP_ArgumentsPrint(c, &MDS_DefaultArguments, 4);
        return F_Fail(c, a, 0);
    }
    F_KeywordsApply(c, a, 3);
    u16 instance = 0;
    MDS_MediaInstanceNew(&instance);
    return F_Post(c, a, instance, MDS_AutoCalibrate);
}

// Builds the arguments in layers, weakest first: the default load arguments, then the values of a
// named bay, then the typed keywords. A load from bay 2 with t 305 takes its sizes from the bay
// and the thickness 305 from the keyword. Applying the keywords earlier would let the bay values
// overwrite them.
int H_Load(MON_CmdContext c) {
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
    MDS_DefaultLoadArgumentsGet(a);
    if (MOP_ArgPresent("info")) { MDSMOP_ArgumentsHelpPrint(c, 4); return F_Fail(c, a, 0); }
    if (MOP_ArgPresent("args")) { F_Heading(c, "Current Load Arguments"); MDSMOP_ArgumentsPrint(c, a, 4); return F_Fail(c, a, 0); }
    if (MOP_ArgPresent("bay_number")) F_BayArgumentsTake(c, a);
    F_KeywordsApply(c, a, 4);
    // A calibrating load uses the same arguments and differs just in the request function it is
    // posted with.
    return F_PostNew(c, a, MOP_ArgPresent("calibrate") ? MDS_LoadCalibrate : MDS_Load);
}

// Works on a plate that is already on the drum, so it is posted under that plate's instance and
// not under a new one. That is why it calls F_Post directly where a load goes through F_PostNew.
int H_Unload(MON_CmdContext c) {
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
    MDS_DefaultUnloadArgumentsGet(a);
    if (MOP_ArgPresent("info")) { MDSMOP_ArgumentsHelpPrint(c, 5); return F_Fail(c, a, 0); }
    if (MOP_ArgPresent("args")) { MDSMOP_ArgumentsPrint(c, a, 5); return F_Fail(c, a, 0); }
    F_KeywordsApply(c, a, 5);
    u16 instance = 0;
    u16 status = MDS_DrumMediaInstanceGet(&instance);
    // Not from under a plot: it would report the plate imaged once it is off.
    if (status == 0) status = MPC_PlateInUseCheck();
    // Covers both checks above. The plate-in-use check runs only after the instance was read, so
    // the operator sees the first reason that applies. Nothing has been posted yet, and the record
    // goes back to the pool.
    if (status != 0) return F_Fail(c, a, status);
    a->MediaInstance = instance;
    return F_Post(c, a, instance, MDS_Unload);
}

// ---- Drum --------------------------------------------------------------------------------------------
int H_Loaded(MON_CmdContext c) {
    F_Heading(c, "Media on Drum Status");
    // The complete plate is tested first, then one still being loaded, and what remains is an
    // empty drum. Record 0 describes the plate on the drum, so it is printed in the first case
    // alone.
    if (MDH_MediaOnDrumCheck() != 0) {
        MON_CmdPrintf(c, 2, "Drum is LOADED with the following:\n");
        MON_CmdPrintf(c, 2, "----------------------------------\n");
        MDSMOP_ArgumentsPrint(c, &MDS_LastMediaRecords[0].arguments, 4);
        MON_CmdPrintf(c, 2, "\n%-17s %s\n", "Unload Scheduled:", MDS_LastMediaRecords[0].being_unloaded != 0 ? "True" : "False");
        MON_CmdPrintf(c, 2, "%-17s %lu\n\n", "Media Instance:", (unsigned long)MDS_LastMediaRecords[0].instance);
    } else if (MDH_MediaLoadingOnDrumCheck() != 0) {
        MON_CmdPrintf(c, 2, "Drum is partially LOADED\n\n");
    } else {
        MON_CmdPrintf(c, 2, "Drum is NOT LOADED\n\n");
    }
    return MON_CmdEnd(c, 0);
}

// Posts no request: it changes the records of what is on the drum instead of running a loading
// sequence. The values are layered as for a load, starting from the drum's current arguments, then
// a bay or a carrier, then the keywords, and are verified before they take effect.
int H_LoadedForce(MON_CmdContext c) {
    // Nothing is forced on or off under the plate's holder: it would go on
    // to report a plate imaged or unloaded that the drum no longer has.
    const bool shown = MOP_ArgPresent("info") || MOP_ArgPresent("args");
    // The two display words change nothing and stay usable while the plate is held. On a refusal
    // no record has been taken yet, so there is none to release.
    if (!shown && PRD_HolderLineRefused(c, PRD_HOLD_PLATE)) return 0;
    // Taking the plate off needs no arguments, so the command ends before a record is requested
    // from the pool.
    if (MOP_ArgPresent("none")) return MON_CmdEnd(c, MDH_MediaOnDrumSet(0));
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
    MDS_DrumMediaArgumentsGet(a);
    if (MOP_ArgPresent("info")) { MDSMOP_ArgumentsHelpPrint(c, 4); return F_Fail(c, a, 0); }
    if (MOP_ArgPresent("args")) {
        F_Heading(c, "Current Drum Arguments");
        MDSMOP_ArgumentsPrint(c, &MDS_LastMediaRecords[0].arguments, 4);
        return F_Fail(c, a, 0);
    }
    // This product never reports proof media on the drum, which a forced
    // receiver or donor would sit on.
    if (MOP_ArgPresent("receiver")) {
        MON_CmdPrintf(c, 2, "Carrier is not loaded. Can't load receiver!\n");
        return F_Fail(c, a, MDS_ERR_PROOF_LOAD);
    }
    if (MOP_ArgPresent("donor")) {
        MON_CmdPrintf(c, 2, "Receiver is not loaded. Can't load donor!\n");
        return F_Fail(c, a, MDS_ERR_PROOF_LOAD);
    }
    if (MOP_ArgPresent("bay_number")) {
        const u16 status = F_BayArgumentsTake(c, a);
        // A bay that cannot be read stops the command before the drum state or its record is
        // touched.
        if (status != 0) return F_Fail(c, a, status);
    }
    if (MOP_ArgPresent("carrier")) {
        const u16 status = F_CarrierArgumentsTake(a, F_Arg("proof_index"));
        if (status != 0) return F_Fail(c, a, status);
    }
    F_KeywordsApply(c, a, 7);
    // The flag came along with the drum's current arguments and speaks for the values before the
    // bay, carrier and keywords were laid over them. It is cleared so that it cannot vouch for the
    // new ones.
    a->Verified = 0;
    u16 status = MDS_ArgumentsVerify(a, 1);
    // The steps depend on each other: the drum state changes once the arguments pass, and the
    // defaults and the last-media record change once the drum state was accepted. A refusal at
    // either step leaves the later ones undone.
    if (status == 0) status = MDH_MediaOnDrumSet(static_cast<u16>(a->MediaType));
    if (status == 0) {
        u16 instance = 0;
        // A plate that already has an instance keeps it and gets new arguments. A new instance is
        // made when the drum has none, which covers both a failed read and the invalid value 0.
        if (MDS_DrumMediaInstanceGet(&instance) != 0 || instance == 0) MDS_MediaInstanceNew(&instance);
        MDSAPI_MediaTypeCrossCheck(a);
        // Forcing a plate also makes its arguments the defaults for later commands. They are
        // copied by value because the record itself is released at the end of this function.
        MDS_DefaultArguments = *a;
        status = F_LastMediaStore(a, MDSAPI_CopyOfType(a->MediaType), instance);
    }
    // Reached on success too: status 0 releases the record and ends the command as done.
    return F_Fail(c, a, status);
}

// ---- Scheduler displays ------------------------------------------------------------------------------
void F_ScheduleRows(s32 c) {
    // The heading takes two lines and the rows one per scheduled media. The optional columns are
    // tested by the same conditions, in the same order and with the same widths in both places. A
    // change to one without the other would shift the columns.
    const F_Product p = F_ProductRead();
    const char* const heads[2][5] = {{"Media", "Location", "Bay", "Punch Groups", "Exit"}, {"Stacks", "", "", "", ""}};
    for (u32 line = 0; line < 2; ++line) {
        if (line == 0)
            MON_CmdPrintf(c, 2, "%-5s %-10s %-5s %-8s %-8s %-9s %-5s %-6s", "Media", "Action", "Media", "Main", "Sub",
                          "Thickness", "Media", "Method");
        else
            MON_CmdPrintf(c, 2, "%-5s %-10s %-5s %-8s %-8s %-9s %-5s %-6s", "Inst", "", "Type", "Scan", "Scan", "", "Index",
                          "");
        if (p.stacks > 1) MON_CmdPrintf(c, 2, " %-6s %-8s", heads[line][0], heads[line][1]);
        if (p.bays != 0) MON_CmdPrintf(c, 2, " %-3s", heads[line][2]);
        if (p.punches != 0) MON_CmdPrintf(c, 2, " %-13s", heads[line][3]);
        if (p.exits != 0) MON_CmdPrintf(c, 2, " %-4s", heads[line][4]);
        MON_CmdPrintf(c, 2, "\n");
    }
    F_Dashes(c, 86);
    static const char* const load[] = {"Undef", "Manual", "Auto"};
    for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next) {
        const MDS_MediaArguments* a = m->arguments;
        // The columns after the instance and action come from the arguments, so an entry that has
        // none is skipped.
        if (a == nullptr) continue;
        MON_CmdPrintf(c, 2, "%-5u %-10s %-5lu %-8y %-8y %-9lu %-5lu %-6s", (unsigned)m->instance, MDSCORE_ActionName(m->action),
                      (unsigned long)a->MediaType, a->MainScanUm, a->SubScanUm, (unsigned long)a->Thickness,
                      (unsigned long)a->MediaIndex, a->LoadMethod < 3 ? load[a->LoadMethod] : "Error");
        if (p.stacks > 1) {
            MON_CmdPrintf(c, 2, " %-6u", (unsigned)a->MediaStacks);
            // The set locations as one decimal number, ascending (1, 2 and 8 give 128).
            u32 number = 0;
            for (u32 i = 0; i < 8; ++i)
                if ((a->StackLocations & (1u << i)) != 0) number = number * 10 + (i + 1);
            if (number != 0)
                MON_CmdPrintf(c, 2, " %-8lu", (unsigned long)number);
            else
                MON_CmdPrintf(c, 2, " %-8s", "default");
        }
        if (p.bays != 0) MON_CmdPrintf(c, 2, " %-3u", (unsigned)a->Bay);
        // Two numbers of six columns and the space between them fill the 13 columns of the "Punch
        // Groups" heading.
        if (p.punches != 0) MON_CmdPrintf(c, 2, " %-6u %-6u", (unsigned)a->PunchGroup[0], (unsigned)a->PunchGroup[1]);
        if (p.exits != 0) MON_CmdPrintf(c, 2, " %-4u", (unsigned)a->Exit);
        MON_CmdPrintf(c, 2, "\n");
    }
}

// Names states 0 to 3. The bound keeps a damaged or new state from reading past the table, and
// such a state prints as "Error".
const char* F_SeqStateName(u32 s) {
    static const char* const names[] = {"None", "Running", "Waiting for Handoff", "Waiting for Release"};
    return s < 4 ? names[s] : "Error";
}

// A sequence can be linked in two lists, the one of its media and the one of started sequences.
// `of_media` picks the link to follow and has to match the list that `first` belongs to, otherwise
// the walk would stray into the other list. H_Scheduler passes 1 with a media's sequences, and
// H_SchedulerDebug passes 0 with the started list.
void F_SequenceRows(s32 c, const MDSCORE_SequenceStruct* first, u8 of_media) {
    MON_CmdPrintf(c, 2, "%-7s %-5s %-16s %-8s %-5s %-8s %-5s %s\n", "MDHTask", "Index", "LastControlMsg", "Handoff", "Start",
                  "Sequence", "Result", "State");
    MON_CmdPrintf(c, 2, "%-7s %-5s %-16s %-8s %-5s %-8s %-5s %s\n", "ID", "", "", "Complete", "Next", "Finished", "", "");
    F_Dashes(c, 74);
    for (const MDSCORE_SequenceStruct* s = first; s != nullptr; s = of_media != 0 ? s->next_of_media : s->next_started)
        MON_CmdPrintf(c, 2, "%-7u %-5u %-16s %-8s %-5s %-8s %-5u %s\n", (unsigned)s->processor, (unsigned)s->index,
                      MDSCORE_ControlName(s->last_control), s->handoff_complete ? "True" : "False",
                      s->start_next ? "True" : "False", s->finished ? "True" : "False", (unsigned)s->result,
                      F_SeqStateName(s->state));
}

int H_Scheduler(MON_CmdContext c) {
    if (MOP_ArgPresent("media_instance")) {
        u32 n = 0;
        MOP_ArgIntegerGet("media_instance", &n);
        // Cancelling ends the command with the status of MDS_Cancel, before the display below is
        // reached.
        if (MOP_ArgPresent("cancel")) return MON_CmdEnd(c, MDS_Cancel(static_cast<u16>(n)));
        F_Heading(c, "Scheduled Media Information");
        for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next) {
            // The walk goes on after a match, because several entries may share an instance: an
            // unload is posted under the instance of the plate on the drum. An instance with no
            // entry prints the heading alone.
            if (m->instance != n) continue;
            // The action class of the entry serves as the print kind, so the cassette bay row
            // shows up for class 4.
            MDSMOP_ArgumentsPrint(c, m->arguments, m->action_class);
            MON_CmdPrintf(c, 2, "Media Instance      : %lu\n", (unsigned long)m->instance);
            MON_CmdPrintf(c, 2, "Action              : %s\n", MDSCORE_ActionName(m->action));
            MON_CmdPrintf(c, 2, "State               : %s\n", m->state == 0 ? "None" : m->state == 1 ? "Running" : "Error");
            MON_CmdPrintf(c, 2, "Result              : %u\n\n", (unsigned)m->result);
            MON_CmdPrintf(c, 2, "UserArg             : %08lx\n", (unsigned long)m->user_argument);
            MON_CmdPrintf(c, 2, "CallbackFn          : %08lx\n", (unsigned long)reinterpret_cast<UNSIGNED>(m->callback));
            MON_CmdPrintf(c, 2, "Next Index          : %u\n", (unsigned)m->next_index);
            MON_CmdPrintf(c, 2, "Action Array        : %08lx\n", (unsigned long)reinterpret_cast<UNSIGNED>(m->action_array));
            MON_CmdPrintf(c, 2, "\nSequences:\n\n");
            if (m->sequences != nullptr)
                F_SequenceRows(c, m->sequences, 1);
            else
                MON_CmdPrintf(c, 2, "! No currently running sequences !\n");
            F_Dashes(c, 80);
        }
        return MON_CmdEnd(c, 0);
    }
    F_Heading(c, "Scheduled Tasks");
    if (MDS_ScheduleHead != nullptr)
        F_ScheduleRows(c);
    else
        MON_CmdPrintf(c, 2, "! No Scheduled Media !\n");
    MON_CmdPrintf(c, 2, "\n\nDrum is %s\n\n", MDH_MediaOnDrumCheck() != 0 ? "loaded" : "not loaded");
    MON_CmdPrintf(c, 2, "Number of plates loaded (since last reset) %lu\n", (unsigned long)MDS_LoadedCount);
    // There are 20 ticks in a second, so 300 ticks print as 15 seconds. The division drops the
    // remainder (319 ticks also give 15), and the exact tick count stands beside it.
    MON_CmdPrintf(c, 2, "Last 'unload' to 'load' time %lu seconds (%lu ticks)\n", (unsigned long)(MDS_Statistics.last / 20),
                  (unsigned long)MDS_Statistics.last);
    MON_CmdPrintf(c, 2, "Media scheduler is currently %s\n\n", MDS_SchedulerIdleCheck() != 0 ? "idle" : "not idle");
    return MON_CmdEnd(c, 0);
}

int H_SchedulerDebug(MON_CmdContext c) {
    F_Heading(c, "Scheduled Sequences");
    // Goes through the started sequences across media, in contrast to the scheduler command, which
    // lists those of one instance. The pool lengths below come from the three pools that requests
    // draw on.
    if (MDS_StartedHead != nullptr)
        F_SequenceRows(c, MDS_StartedHead, 0);
    else
        MON_CmdPrintf(c, 2, "! No Scheduled Sequences !\n");
    MON_CmdPrintf(c, 2, "\n\n");
    F_Heading(c, "Scheduler Pools");
    MON_CmdPrintf(c, 2, "Media Pool:     %u\n", (unsigned)MDSCORE_MediaPoolLength());
    MON_CmdPrintf(c, 2, "Sequences Pool: %u\n", (unsigned)MDSCORE_SequencePoolLength());
    MON_CmdPrintf(c, 2, "Arguments Pool: %u\n\n", (unsigned)MDSAPI_ArgsPoolLength());
    return MON_CmdEnd(c, 0);
}

int H_MediaTypes(MON_CmdContext c) {
    F_Heading(c, "Media Types");
    for (u32 t = 0; t < 20; ++t) MON_CmdPrintf(c, 2, "%s (%u)\n", MDSAPI_MediaTypeName(t), (unsigned)t);
    MON_CmdPrintf(c, 2, "\n\n");
    MON_CmdPrintf(c, 2, "Media Types and Operations available on this device:\n");
    F_Dashes(c, 52);
    for (u32 t = 0; t < 20; ++t) {
        // Each of the 20 type numbers is tried twice, with load method 1 and with 2, in records
        // that are otherwise zero.
        MDS_MediaArguments manual{}, automatic{};
        manual.MediaType = automatic.MediaType = t;
        manual.LoadMethod = 1;
        automatic.LoadMethod = 2;
        const MDH_ActionItem *i = nullptr, *l = nullptr, *u = nullptr;
        u8 supported = 0;
        // Support takes both a successful call and a set flag. The two calls share one flag, so
        // the status test keeps a failed second call from passing on the answer of the first. A
        // type that supports neither way prints no line.
        const u8 m = MDH_ActionArraysGet(&manual, &i, &l, &u, &supported) == 0 && supported != 0 ? 1 : 0;
        const u8 a = MDH_ActionArraysGet(&automatic, &i, &l, &u, &supported) == 0 && supported != 0 ? 1 : 0;
        const char* name = MDSAPI_MediaTypeName(t);
        if (m != 0 && a != 0)
            MON_CmdPrintf(c, 2, "Media type %s (%u) supports both MANUAL and AUTO operation\n", name, (unsigned)t);
        else if (m != 0)
            MON_CmdPrintf(c, 2, "Media type %s (%u) supports MANUAL operation\n", name, (unsigned)t);
        else if (a != 0)
            MON_CmdPrintf(c, 2, "Media type %s (%u) supports AUTO operation\n", name, (unsigned)t);
    }
    return MON_CmdEnd(c, 0);
}

int H_CycleTest(MON_CmdContext c) {
    // Without the argument the command just reports the current mode.
    if (MOP_ArgPresent("enable|disable")) {
        u32 on = 0;
        MOP_ArgIntegerGet("enable|disable", &on);
        // Turned on under a request, the cycle would unload and reload a
        // plate its requester is still waiting for; turning it off is
        // always safe (it stops a cycle).
        if (on != 0 && MDS_SchedulerIdleCheck() == 0) return MON_CmdEnd(c, MDH_ERR_CYCLETEST);
        // Reduced to 0 or 1, whatever nonzero number the argument delivered.
        MDS_CycleTest = on != 0 ? 1 : 0;
        MON_CmdPrintf(c, 2, on != 0 ? "Scheduler cycle testing mode now enabled\n" : "Scheduler cycle testing mode now disabled\n");
    } else {
        MON_CmdPrintf(c, 2, "Scheduler cycletesting is %s\n", MDS_CycleTest != 0 ? "enabled" : "disabled");
    }
    return MON_CmdEnd(c, 0);
}

int H_Stats(MON_CmdContext c) {
    if (MOP_ArgPresent("clear")) {
        // The five figures are cleared together, so that an average or an extreme does not outlive
        // the count it belongs to.
        MDS_Statistics.count = MDS_Statistics.last = MDS_Statistics.maximum = MDS_Statistics.minimum = MDS_Statistics.average = 0;
        return MON_CmdEnd(c, 0);
    }
    const MDS_Stats& s = MDS_Statistics;
    MON_CmdPrintf(c, 2, "Name                Pass   Average  Maximum  Minimum    Last\n");
    F_Dashes(c, 60);
    // The figures are kept in ticks of 50 ms, 20 to the second, and are printed in milliseconds:
    // 300 ticks show as 15000. The scheduler command shows the same last value in seconds.
    MON_CmdPrintf(c, 2, "Unload to Load    %6lu   %6lu   %6lu   %6lu  %6lu \n", (unsigned long)s.count, (unsigned long)s.average * 50,
                  (unsigned long)s.maximum * 50, (unsigned long)s.minimum * 50, (unsigned long)s.last * 50);
    return MON_CmdEnd(c, 0);
}

// Sends the same message, with the same argument 0, as the drum-emptied listener set up in
// MDS_Initialize. The command ends at once and does not wait for the scheduler to act on it.
int H_WakeUp(MON_CmdContext c) {
    MDSCORE_SchedulerMsgWakeUpSend(0);
    MON_CmdPrintf(c, 2, "Wake up message sent\n");
    return MON_CmdEnd(c, 0);
}

// ---- Bays and proof loads ----------------------------------------------------------------------------
u32 A_BayOpen(UNSIGNED* w) {
    // Opening a bay takes two things: a sequence for it on the device and at least one bay in the
    // product. If the sequence exists, the answer is left to A_Bays, which then supplies its own
    // reason. The load and unload checks below are built the same way.
    MDS_MediaArguments a{};
    const MDH_ActionItem* x = nullptr;
    u8 supported = 0;
    MDH_BayOpenActionArrayGet(&a, &x, &supported);
    if (supported != 0) return A_Bays(w);
    MOP_AvailabilityReasonSet(w, "Bay open is not available on this device");
    return 0;
}
u32 A_BayLoad(UNSIGNED* w) {
    MDS_MediaArguments a{};
    const MDH_ActionItem* x = nullptr;
    u8 supported = 0;
    MDH_BayLoadActionArrayGet(&a, &x, &supported);
    if (supported != 0) return A_Bays(w);
    MOP_AvailabilityReasonSet(w, "Bay load is not available on this device");
    return 0;
}
u32 A_BayUnload(UNSIGNED* w) {
    MDS_MediaArguments a{};
    const MDH_ActionItem* x = nullptr;
    u8 supported = 0;
    MDH_BayUnloadActionArrayGet(&a, &x, &supported);
    if (supported != 0) return A_Bays(w);
    MOP_AvailabilityReasonSet(w, "Bay unload is not available on this device");
    return 0;
}

// Serves the whole bay command, and the words typed decide what it does: help, open or unload,
// load, or a display of the contents when none of these applies. The word load itself is not
// tested. What marks a load is the quantity, which the command table places after it.
int H_Bay(MON_CmdContext c) {
    if (MOP_ArgPresent("info")) {
        MDSMOP_ArgumentsHelpPrint(c, 4);
        MON_CmdPrintf(c, 2, "For <<bay <bay_number> load>> quantity, specifying the number of media in the bay\n");
        MON_CmdPrintf(c, 2, "must be specified first, prior to the arguments. In the following manner:\n");
        MON_CmdPrintf(c, 2, "<<bay 1 load 25 t 304 p 3>> where 25 is the quantity\n\n");
        return MON_CmdEnd(c, 0);
    }
    // Without a bay number there is nothing to act on, and the command ends with status 0.
    if (!MOP_ArgPresent("bay_number")) return MON_CmdEnd(c, 0);
    const u16 bay = static_cast<u16>(F_Arg("bay_number"));
    if (MOP_ArgPresent("open") || MOP_ArgPresent("unload")) {
        MDS_MediaArguments* a = nullptr;
        MDS_ArgumentsStructRequest(&a);
        if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
        a->Bay = static_cast<u8>(bay);
        // Method 2 is automatic, which goes with the nonzero bay number an automatic job needs.
        a->LoadMethod = 2;
        return F_PostNew(c, a, MOP_ArgPresent("open") ? MDS_BayOpen : MDS_BayUnload);
    }
    MDHCTP_BayMediaRecord r{};
    // The stored record is read before the keywords are looked at, so a field that was not typed
    // keeps the bay's present value. `r` is a local copy: the bay itself changes when
    // MDS_BayMediaSet is called with it.
    const u16 status = MDS_BayMediaGet(bay, &r);
    if (status != 0) return MON_CmdEnd(c, status);
    if (MOP_ArgPresent("quantity")) {
        // A job or a load picking from the bay counts its plates down and
        // reads its sizes: the record changes once the bay is free.
        if (const u16 held = MDSCORE_BayHolderCheck(static_cast<u8>(bay)); held != 0) return MON_CmdEnd(c, held);
        // The typed number replaces the stored quantity and is not added to it. A load by this
        // command also marks the bay as automatic (2).
        r.media_quantity = static_cast<u16>(F_Arg("quantity"));
        r.load_method = 2;
        if (MOP_ArgPresent("mlength")) { r.main_scan_um = F_Arg("mlength"); r.main_scan = static_cast<u16>(r.main_scan_um / 1000); }
        if (MOP_ArgPresent("slength")) { r.sub_scan_um = F_Arg("slength"); r.sub_scan = r.sub_scan_um; }
        if (MOP_ArgPresent("thickness")) r.thickness = F_Arg("thickness");
        if (MOP_ArgPresent("media_type")) r.media_type = F_Arg("media_type");
        if (MOP_ArgPresent("media_index")) r.media_index = F_Arg("media_index");
        if (MOP_ArgPresent("media_stacks")) r.media_stacks = static_cast<u8>(F_Arg("media_stacks"));
        if (MOP_ArgPresent("punch_group")) r.punch_group[0] = r.punch_group[1] = static_cast<u8>(F_Arg("punch_group"));
        if (MOP_ArgPresent("exit_number")) r.exit = static_cast<u8>(F_Arg("exit_number"));
        static const char* const locs[] = {"loc1", "loc2", "loc3", "loc4", "loc5", "loc6", "loc7", "loc8"};
        u8 locations = 0, any = 0;
        for (u32 i = 0; i < 8; ++i)
            if (MOP_ArgPresent(locs[i])) { locations = static_cast<u8>(locations | (1u << i)); any = 1; }
        // The typed locations replace the stored mask as a whole: loc2 and loc3 give 2 | 4 = 6.
        // With none typed, the bay keeps its mask.
        if (any != 0) r.stack_locations = locations;
        // Contents the media handler would refuse to store (lengths outside
        // the plate range, a bay that never had any) are refused before
        // anything is loaded.
        u16 s = MDS_BayMediaCheck(bay, &r);
        // No record has been taken from the pool so far, so the command is ended directly and not
        // through F_Fail.
        if (s != 0) return MON_CmdEnd(c, s);
        MDS_MediaArguments* a = nullptr;
        MDS_ArgumentsStructRequest(&a);
        if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
        a->Bay = static_cast<u8>(bay);
        a->LoadMethod = 2;
        const MDH_ActionItem* array = nullptr;
        u8 supported = 0;
        s = MDH_BayLoadActionArrayGet(a, &array, &supported);
        // A call that succeeds but delivers no array is turned into "not supported", because the
        // first item is read just below.
        if (s == 0 && array == nullptr) s = MDS_ERR_NOT_SUPPORTED;
        if (s != 0) return F_Fail(c, a, s);
        // If the first item has no send function, there is no step to run. The contents are stored
        // right away, and the command ends with the status of that store, which releases the
        // unused record as well.
        if (array[0].send == nullptr) return F_Fail(c, a, MDS_BayMediaSet(bay, &r));
        void* block = nullptr;
        // NU_NO_SUSPEND keeps the monitor from waiting for memory: with none free, the command
        // fails and the record goes back.
        s = UTL_BufferAlloc(&block, sizeof(F_BayLoadRequest), NU_NO_SUSPEND);
        if (s == 0 && block == nullptr) s = MDS_ERR_NULL_ARGUMENTS;
        if (s != 0) return F_Fail(c, a, s);
        // The request outlives this function, so the bay number and the contents are copied into
        // the block instead of being pointed to. The block is later freed as raw memory with no
        // destructor call, which means the members of F_BayLoadRequest have to stay plain data.
        F_BayLoadRequest* q = new (block) F_BayLoadRequest{a, bay, r};
        u16 instance = 0;
        MDS_MediaInstanceNew(&instance);
        a->MediaInstance = instance;
        // This load does not go through F_Post, because its context is the block and not the
        // arguments record. The console therefore has to be set here, again before the request is
        // sent, since the completion ends the command through it.
        a->ConsoleContext = static_cast<u32>(c);
        a->RequesterData = MDS_CMD_BAY_LOAD;
        s = MDS_BayLoad(reinterpret_cast<UNSIGNED>(q), F_CallBackFnMonitorBay, instance, a);
        // A refused request leaves both the block and the record with this function, so both are
        // given back here. After an accepted one F_MonitorCompletion does this, and neither may be
        // touched any more.
        if (s != 0) {
            UTL_BufferFree(q);
            return F_Fail(c, a, s);
        }
        VBS_Printf(MDS_VBS_DEBUG, "%s\n", "Command sent properly");
        return 0;
    }
    F_Heading(c, "Bay Contents");
    MDS_MediaArguments a = MDS_DefaultArguments;
    a.Bay = static_cast<u8>(bay);
    // The copy of the defaults fills in the fields a bay does not describe. Clearing the stack
    // count makes F_BayArgumentsCopy take the bay's own number: with a default of 1 and a bay of 2
    // the display would otherwise show 1.
    a.MediaStacks = 0;
    F_BayArgumentsCopy(r, &a);
    // Kind 6 leaves out the cassette bay and rotate rows of the arguments print.
    MDSMOP_ArgumentsPrint(c, &a, 6);
    MON_CmdPrintf(c, 2, "Quantity: %u\n", (unsigned)r.media_quantity);
    MON_CmdPrintf(c, 2, "Bay Opened Count: %u\n", (unsigned)r.load_counter);
    MON_CmdPrintf(c, 2, "Bay Empty: %s\n", r.empty != 0 ? "True" : "False");
    u8 preloader = 0;
    // A failed option read counts as having no preloader, and the line is left out.
    if (PRD_OptionGet(PRD_OPT_286, &preloader) == 0 && preloader != 0)
        MON_CmdPrintf(c, 2, "Use Preloader: %s\n", r.use_preloader != 0 ? "True" : "False");
    return MON_CmdEnd(c, 0);
}

// Loads a carrier by hand: F_CarrierArgumentsTake sets the load method to 1, and the lines below
// add bay 0 and a manual unload to match. Sizes and thickness come from the proof parameters, not
// from keywords, and an index whose parameters cannot be read ends the command before anything is
// posted.
int H_PloadCarrier(MON_CmdContext c) {
    MDS_MediaArguments* a = nullptr;
    MDS_ArgumentsStructRequest(&a);
    if (a == nullptr) return MON_CmdEnd(c, MDS_ERR_NULL_ARGUMENTS);
    const u32 proof = F_Arg("proof_index");
    const u16 status = F_CarrierArgumentsTake(a, proof);
    if (status != 0) return F_Fail(c, a, status);
    a->Bay = 0;
    a->UnloadMethod = 1;
    a->ImageSide = 0;
    MON_CmdPrintf(c, 2, "Load carrier [Proof Index = %d]\n", static_cast<int>(proof));
    return F_PostNew(c, a, MDS_Load, 1);
}

// Receiver and donor loads need proof media on the drum, which this product
// never reports.
int H_PloadReceiver(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "Carrier is not loaded. Cannot load receiver!\n");
    return MON_CmdEnd(c, MDS_ERR_PROOF_LOAD);
}
int H_PloadDonor(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "Receiver is not loaded. Cannot load donor!\n");
    return MON_CmdEnd(c, MDS_ERR_PROOF_LOAD);
}

// ---- Records ----------------------------------------------------------------------------------------
constexpr u8 FLD = MOP_ACCESS_FIELD;
// Or-ed into the level number of a record, so 2 | O is an optional word at level 2.
constexpr u8 O = MOP_LEVEL_OPTIONAL;
// Marks a record whose help string holds two texts with a \0 between them. An ordinary string read
// stops at the first text, so the flag and the second text must go together.
constexpr u8 TWO = MOP_LEVEL_TWO_HELP;
const MOP_ArgType* const U = &MOP_ArgTypeUnsigned;
// The operator types such an argument in millimetres and the handlers receive microns, which is
// why they divide by 1000 to get the whole-millimetre fields.
const MOP_ArgType* const MM = &MOP_ArgTypePositivePseudoFloat;

// Makes two records: the keyword at level 2, without a handler, and its value at level 3, which
// carries the handler. Handlers look the value up under `arg` and not under the word, so "t 305"
// is read as "thickness". The positional form uses the same argument names, and one lookup covers
// both ways of typing.
#define KW(word, arg, type, h, help, handler, avail) \
    {word, nullptr, nullptr, help, 2 | O, FLD, avail}, {arg, handler, type, h, 3, FLD}
// The same pair one level deeper, under "loaded force", with the handler fixed to H_LoadedForce.
#define KW3(word, arg, type, h, help, avail) \
    {word, nullptr, nullptr, help, 3 | O, FLD, avail}, {arg, H_LoadedForce, type, h, 4, FLD}
// A word without a value. Its handler finds out that it was typed through MOP_ArgPresent, so the
// spelling here and in the handler must match.
#define FLAG(word, help, handler, avail) {word, handler, nullptr, help, 2 | O, FLD, avail}
// The first arguments may also follow each other without their keywords.
#define POSITIONAL(handler)                                                        \
    {"mlength", handler, MM, "<mlength>", 2 | O, FLD}, {"slength", handler, MM, "<slength>", 3 | O, FLD}, \
        {"thickness", handler, U, "<thickness>", 4 | O, FLD}
#define LOC(word, help, handler, avail, level) {word, handler, nullptr, help, level | O, FLD, avail}
// The level is a parameter because these words sit at different depths: 3 for a forced plate and 5
// for a bay load. The eight names also stand in the `locs` arrays of F_KeywordsApply and H_Bay,
// where the position in the array gives the bit, so names and order have to stay in step.
#define LOCS_AT(handler, level)                                                                                \
    LOC("loc1", "Stack location 1 (home)", handler, A_Loc1, level), LOC("loc2", "Stack location 2", handler, A_LocN<2>, level), \
        LOC("loc3", "Stack location 3", handler, A_LocN<3>, level), LOC("loc4", "Stack location 4", handler, A_LocN<4>, level),  \
        LOC("loc5", "Stack location 5", handler, A_LocN<5>, level), LOC("loc6", "Stack location 6", handler, A_LocN<6>, level),  \
        LOC("loc7", "Stack location 7", handler, A_LocN<7>, level), LOC("loc8", "Stack location 8", handler, A_Loc8, level)
// The same eight words fixed at level 2, for init, load and unload.
#define LOCS(handler)                                                                              \
    FLAG("loc1", "Stack location 1 (home)", handler, A_Loc1), FLAG("loc2", "Stack location 2", handler, A_LocN<2>), \
        FLAG("loc3", "Stack location 3", handler, A_LocN<3>), FLAG("loc4", "Stack location 4", handler, A_LocN<4>),  \
        FLAG("loc5", "Stack location 5", handler, A_LocN<5>), FLAG("loc6", "Stack location 6", handler, A_LocN<6>),  \
        FLAG("loc7", "Stack location 7", handler, A_LocN<7>), FLAG("loc8", "Stack location 8", handler, A_Loc8)

// The order of the records is the command grammar: a record belongs to the nearest one above it
// with a lower level. "bay 1 load 25 t 304" runs through bay (1), its number (2), load (3), the
// quantity (4), t (5) and the thickness (6). Moving a record can attach it to another command. The
// argument names are the strings the handlers ask for, so renaming one means changing its handlers
// too.
const MOP_CmdRecord F_Records[] = {
    {"autocalibrate", H_AutoCal, nullptr, "Schedule an auto calibration sequence\0Autocalibration test commands", 1 | TWO, FLD, A_AutoCal},
    KW("i", "media_type", U, "<media_type>", "Media type to calibrate for", H_AutoCal, nullptr),
    FLAG("manual", "Calibrate for a manual device", H_AutoCal, nullptr),
    FLAG("auto", "Calibrate for a automatic device", H_AutoCal, nullptr),
    FLAG("info", "Display additional help and info", H_AutoCal, nullptr),
    FLAG("args", "Display current default arguments", H_AutoCal, nullptr),

    {"bay", H_Bay, nullptr, "Cassette bays configuration and info\0Cassette bay commands", 1 | TWO, FLD, A_Bays},
    {"info", H_Bay, nullptr, "Display additional help and info", 2 | O, FLD, A_Bays},
    {"bay_number", H_Bay, U, "<bay number>\0Cassette bay info", 2 | O | TWO, FLD, A_Bays},
    {"open", H_Bay, nullptr, "Open the bay specified", 3 | O, FLD, A_BayOpen},
    {"load", nullptr, nullptr, "Load the bay specified with the arguments", 3 | O, FLD, A_BayLoad},
    {"quantity", H_Bay, U, "<number of media in bay>\0Configure bay", 4 | TWO, FLD},
    {"m", nullptr, nullptr, "Mainscan length of media in the bay", 5 | O, FLD},
    {"mlength", H_Bay, MM, "<length in mm>", 6, FLD},
    {"s", nullptr, nullptr, "Subscan length of media in the bay", 5 | O, FLD},
    {"slength", H_Bay, MM, "<length in mm>", 6, FLD},
    {"t", nullptr, nullptr, "Thickness of media in the bay", 5 | O, FLD},
    {"thickness", H_Bay, U, "<thickness in microns>", 6, FLD},
    {"mi", nullptr, nullptr, "Media index of media in the bay", 5 | O, FLD},
    {"media_index", H_Bay, U, "<media index>", 6, FLD},
    {"i", nullptr, nullptr, "Media type of media in the bay", 5 | O, FLD},
    {"media_type", H_Bay, U, "<media_type>", 6, FLD},
    {"ms", nullptr, nullptr, "Number of media stacks in the bay", 5 | O, FLD, A_Stacks},
    {"media_stacks", H_Bay, U, "<number of stacks>", 6, FLD},
    {"p", nullptr, nullptr, "Defaul punch group to use by media in the bay", 5 | O, FLD, A_Punches},
    {"punch_group", H_Bay, U, "<punch group number>", 6, FLD},
    {"e", nullptr, nullptr, "Default exit to use by media in the bay", 5 | O, FLD, A_Exits},
    {"exit_number", H_Bay, U, "<exit number>", 6, FLD},
    LOCS_AT(H_Bay, 5),
    {"unload", H_Bay, nullptr, "Unload the bay specified", 3 | O, FLD, A_BayUnload},

    {"init", H_Init, nullptr, "Initialize the loading/unloading hardware\0Media Handling initialization", 1 | TWO, FLD, A_Init},
    POSITIONAL(H_Init),
    KW("m", "mlength", MM, "<mainscan length in mm>", "Mainscan length of media to be unloaded", H_Init, nullptr),
    KW("s", "slength", MM, "<subscan length in mm>", "Subscan length of media to be unloaded", H_Init, nullptr),
    KW("t", "thickness", U, "<thickness in microns>", "Thickness of media to be unloaded", H_Init, nullptr),
    KW("i", "media_type", U, "<media_type>", "Media type of media to be unloaded", H_Init, nullptr),
    KW("mi", "media_index", U, "<media index>", "Media index of media to be unloaded", H_Init, nullptr),
    KW("pi", "proof_index", U, "<proof index>", "Proof index of proofing media to be unloaded", H_Init, A_Proof),
    KW("ms", "media_stacks", U, "<number of stacks>", "Number of media stacks being loaded", H_Init, A_Stacks),
    KW("e", "exit_number", U, "<exit number>", "Exit to use by the media being unloaded", H_Init, A_Exits),
    KW("is", "image_side", U, "<image_side>", "Image side to be unloaded", H_Init, nullptr),
    KW("rl", "repeat_length", U, "<repeat_length>", "Repeat length of media to be unloaded", H_Init, A_Sleeve),
    LOCS(H_Init),
    FLAG("manual", "Specifies a manual load", H_Init, nullptr),
    FLAG("auto", "Initialize automatic device", H_Init, nullptr),
    FLAG("info", "Display additional help and info", H_Init, nullptr),
    FLAG("args", "Display current default load arguments", H_Init, nullptr),

    {"load", H_Load, nullptr, "Load media on the drum\0Media loading/Bay loading", 1 | TWO, FLD, A_Load},
    POSITIONAL(H_Load),
    KW("m", "mlength", MM, "<length in mm>", "Mainscan length of media being loaded", H_Load, nullptr),
    KW("s", "slength", MM, "<length in mm>", "Subscan length of media being loaded", H_Load, nullptr),
    KW("t", "thickness", U, "<thickness in microns>", "Thickness of media being loaded", H_Load, nullptr),
    KW("i", "media_type", U, "<media_type>", "Media type of media being loaded", H_Load, nullptr),
    KW("mi", "media_index", U, "<media index>", "Media index of media being loaded", H_Load, nullptr),
    KW("pi", "proof_index", U, "<proof index>", "Proof index of media being loaded", H_Load, A_Proof),
    KW("ms", "media_stacks", U, "<number of stacks>", "Number of media stacks being loaded", H_Load, A_Stacks),
    KW("p", "punch_group", U, "<punch group number>", "Punch group to use on media being loaded", H_Load, A_Punches),
    KW("e", "exit_number", U, "<exit number>", "Default exit to use by media being loaded", H_Load, A_Exits),
    KW("r", "rotate", U, "<rotate>", "Device specific command to rotate media", H_Load, A_Rotator),
    KW("is", "image_side", U, "<image_side>", "Image side to be loaded", H_Load, nullptr),
    KW("rl", "repeat_length", U, "<repeat_length>", "Repeat length to be loaded", H_Load, A_Sleeve),
    LOCS(H_Load),
    FLAG("manual", "Specifies a manual load", H_Load, nullptr),
    FLAG("umanual", "Manual unloading", H_Load, nullptr),
    FLAG("uauto", "Automatic unloading", H_Load, nullptr),
    FLAG("portrait", "Portrait loading", H_Load, A_Portrait),
    FLAG("nonportrait", "No portrait loading", H_Load, A_Portrait),
    KW("bay", "bay_number", U, "<bay number>", "Load media from a bay (automatic load)", H_Load, A_Bays),
    FLAG("calibrate", "Calibrate the device during the load", H_Load, A_LoadCal),
    FLAG("info", "Display additional help and info", H_Load, nullptr),
    FLAG("args", "Display current default load arguments", H_Load, nullptr),

    {"loaded", H_Loaded, nullptr, "Display the status of media on the drum\0Media on drum commands", 1 | TWO, FLD},
    {"force", H_LoadedForce, nullptr, "Force media on the drum", 2, FLD},
    {"none", H_LoadedForce, nullptr, "Forces media off the drum", 3 | O, FLD},
    KW3("bay", "bay_number", U, "<bay number>", "Force using media specified in the bay", A_Bays),
    KW3("carrier", "proof_index", U, "<proof index>", "Force carrier of <proof index> on the drum", A_Proof),
    {"receiver", H_LoadedForce, nullptr, "Force receiver on the drum", 3 | O, FLD, A_Proof},
    KW3("donor", "media_index", U, "<media index>", "Force donor of <media index> on the drum", A_Proof),
    KW3("m", "mlength", MM, "<length in mm>", "Mainscan length of media forced on drum", nullptr),
    KW3("s", "slength", MM, "<length in mm>", "Subscan length of media forced on drum", nullptr),
    KW3("t", "thickness", U, "<thickness in microns>", "Thickness of media forced on drum", nullptr),
    KW3("i", "media_type", U, "<media_type>", "Media Type of media forced on drum", nullptr),
    KW3("mi", "media_index", U, "<media index>", "Media index of media forced on drum", nullptr),
    KW3("pi", "proof_index", U, "<proof index>", "Proof index of media forced on drum", A_Proof),
    KW3("ms", "media_stacks", U, "<number of stacks>", "Number of media stacks being force on drum", A_Stacks),
    KW3("p", "punch_group", U, "<punch group number>", "Default punch group", A_Punches),
    KW3("e", "exit_number", U, "<exit number>", "Default exit to use by media being loaded", A_Exits),
    KW3("r", "rotate", U, "<rotate>", "Device specific command to rotate media", A_Rotator),
    KW3("is", "image_side", U, "<image_side>", "Image side to be loaded", nullptr),
    KW3("rl", "repeat_length", U, "<repeat_length>", "Repeat length forced", A_Sleeve),
    LOCS_AT(H_LoadedForce, 3),
    {"umanual", H_LoadedForce, nullptr, "Manual unloading", 3 | O, FLD},
    {"uauto", H_LoadedForce, nullptr, "Automatic unloading", 3 | O, FLD},
    {"portrait", H_LoadedForce, nullptr, "Portrait loading", 3 | O, FLD, A_Portrait},
    {"nonportrait", H_LoadedForce, nullptr, "No portrait loading", 3 | O, FLD, A_Portrait},
    {"manual", H_LoadedForce, nullptr, "Specifies a manual load", 3 | O, FLD},
    {"info", H_LoadedForce, nullptr, "Display additional help and info", 3 | O, FLD},
    {"args", H_LoadedForce, nullptr, "Display current default load arguments", 3 | O, FLD},

    {"scheduler", H_Scheduler, nullptr, "Display Media Scheduler status\0Media Scheduler commands", 1 | TWO, FLD},
    {"wakeup", H_WakeUp, nullptr, "Used to wakeup the scheduler if it is caught napping", 2, MOP_ACCESS_DEVELOPER},
    {"debug", H_SchedulerDebug, nullptr, "Display Media Scheduler debug information", 2, MOP_ACCESS_DEVELOPER},
    {"mediatypes", H_MediaTypes, nullptr, "Display all available media types", 2, FLD},
    {"cycletest", H_CycleTest, nullptr, "Display current cycletest status", 2, FLD},
    {"enable|disable", H_CycleTest, &MOP_ArgTypeEnableDisable, "<enable|disable>\0Enable or disable cycletesting", 3 | O | TWO, FLD},
    {"stats", H_Stats, nullptr, "Display scheduler time statistics", 2, MOP_ACCESS_EXPERT},
    {"clear", H_Stats, nullptr, "Clear the time statistics", 3 | O, MOP_ACCESS_EXPERT},
    {"media_instance", H_Scheduler, U, "<media instance>\0Display scheduler task information", 2 | TWO, FLD},
    {"cancel", H_Scheduler, nullptr, "Cancel the specified scheduler task", 3 | O, FLD},

    {"pload", nullptr, nullptr, "\0pload commands", 1 | TWO, FLD, A_Proof},
    {"c", nullptr, nullptr, "Load carrier for proofing", 2, FLD},
    {"proof_index", H_PloadCarrier, U, "Proof Index [1...16]", 3, FLD},
    {"r", H_PloadReceiver, nullptr, "Load receiver for proofing", 2, FLD},
    {"d", nullptr, nullptr, "Load donor for proofing", 2, FLD},
    {"media_index", H_PloadDonor, U, "Media Type", 3, FLD},
    {"punload", MOP_AliasHandler, nullptr, "unload", 1, FLD, A_Proof},

    {"service", H_Service, nullptr, "Service the device\0Device servicing routines", 1 | TWO, FLD, A_Service},
    POSITIONAL(H_Service),
    KW("m", "mlength", MM, "<length in mm>", "Mainscan length of media being serviced", H_Service, nullptr),
    KW("s", "slength", MM, "<length in mm>", "Subscan length of media being serviced", H_Service, nullptr),
    KW("t", "thickness", U, "<thickness in microns>", "Thickness of media being serviced", H_Service, nullptr),
    KW("i", "media_type", U, "<media_type>", "Media type of media being serviced", H_Service, nullptr),
    KW("mi", "media_index", U, "<media index>", "Media index of media being serviced", H_Service, nullptr),
    KW("pi", "proof_index", U, "<proof index>", "Proof index of media being loaded", H_Service, A_Proof),
    KW("ms", "media_stacks", U, "<number of stacks>", "Number of media stacks being loaded", H_Service, A_Stacks),
    KW("p", "punch_group", U, "<punch group number>", "Punch group to use on media being loaded", H_Service, A_Punches),
    KW("e", "exit_number", U, "<exit number>", "Default exit to use by media being loaded", H_Service, A_Exits),
    KW("is", "image_side", U, "<image_side>", "Image side to be serviced", H_Service, nullptr),
    FLAG("manual", "Specifies a manual load", H_Service, nullptr),
    FLAG("info", "Display additional help and info", H_Service, nullptr),
    FLAG("args", "Display current default load arguments", H_Service, nullptr),

    {"unload", H_Unload, nullptr, "Unload media from the drum\0Media unload command", 1 | TWO, FLD, A_Unload},
    POSITIONAL(H_Unload),
    KW("m", "mlength", MM, "<mainscan length in mm>", "Mainscan length of media being unloaded", H_Unload, nullptr),
    KW("s", "slength", MM, "<subscan length in mm>", "Subscan length of media being unloaded", H_Unload, nullptr),
    KW("t", "thickness", U, "<thickness in microns>", "Thickness of media being unloaded", H_Unload, nullptr),
    KW("i", "media_type", U, "<media_type>", "Media type of media being unloaded", H_Unload, nullptr),
    KW("mi", "media_index", U, "<media index>", "Media index of media being unloaded", H_Unload, nullptr),
    KW("pi", "proof_index", U, "<proof index>", "Proof index of media being loaded", H_Unload, A_Proof),
    KW("ms", "media_stacks", U, "<number of stacks>", "Number of media stacks being loaded", H_Unload, A_Stacks),
    KW("p", "punch_group", U, "<punch group number>", "Punch group to use on media being loaded", H_Unload, A_Punches),
    KW("e", "exit_number", U, "<exit number>", "Default exit to use by media being loaded", H_Unload, A_Exits),
    KW("r", "rotate", U, "<rotate>", "Device specific command to rotate media", H_Unload, A_Rotator),
    KW("is", "image_side", U, "<image_side>", "Image side to be unloaded", H_Unload, nullptr),
    LOCS(H_Unload),
    FLAG("portrait", "Portrait loading", H_Unload, A_Portrait),
    FLAG("nonportrait", "No portrait loading", H_Unload, A_Portrait),
    FLAG("manual", "Specifies a manual load", H_Unload, nullptr),
    FLAG("auto", "Automatic unloading", H_Unload, nullptr),
    FLAG("info", "Display additional help and info", H_Unload, nullptr),
    FLAG("args", "Display current default load arguments", H_Unload, nullptr),
};
#undef KW
#undef FLAG
#undef KW3
#undef LOCS
#undef LOCS_AT
#undef LOC
#undef POSITIONAL

}  // namespace

// Names the state codes a request reports as well as the control messages in the sequence display.
// 1 and 5310 share a name, just as F_MonitorCompletion ends a request on either of them. A code
// without a case, 5338 among them, comes out as "Error", so that word in a display may also mean a
// code that has no name here.
const char* MDSCORE_ControlName(u32 code) {
    switch (code) {
        case 1: case 5310: return "Completed";
        case 5302: return "None";
        case 5303: return "Load prompt";
        case 5304: return "Unload prompt";
        case 5305: return "Remove prompt";
        case 5306: return "Load started";
        case 5307: return "Loaded";
        case 5308: return "Unloaded";
        case 5309: return "Loaded start plot";
        case 5311: return "Cancelled";
        case 5312: return "Aborted";
        case 5313: return "Released";
        case 5314: return "Suspended";
        case 5315: return "Suspend cleared";
        case 5316: return "Start next";
        case 5317: return "Handoff Complete";
        case 5318: return "Wait for task";
        case 5319: return "Load Car prompt";
        case 5320: return "Unload Car prompt";
        case 5321: return "Load Receiver prompt";
        case 5322: return "Load Donor prompt";
        case 5323: return "Loading rarrier";
        case 5324: return "Loading receiver";
        case 5325: return "Loading donor";
        case 5326: return "Unloading donor";
        case 5327: return "Unloading receiver";
        case 5328: return "Unloading carrier";
        case 5329: return "Started pick";
        case 5330: return "Grabbed pick";
        case 5331: return "Unloading";
        case 5332: return "Entering Processor";
        case 5333: return "Plate on conveyor";
        case 5334: return "Starting fetch";
        case 5335: return "Handling slipsheet";
        case 5336: return "Ejecting";
        case 5339: return "Load home prompt";
        case 5340: return "Load away prompt";
        case 5341: return "Load center prompt";
        case 5342: return "Load dual prompt";
        default: return "Error";
    }
}

// MDS_Initialize calls this before it reads the proofing and sleeve options. The table holds
// pointers to the availability checks and not their answers, and the checks look at the flags when
// they are called.
void MDSMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Records); }
