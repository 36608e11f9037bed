// Stand-in devices: a device whose own code is not in this build still runs
// as a processor. Its recovery sequences and its commands are one-step
// simulated sequences, so the framework (suspends, buttons, release, cancel,
// single step, forced failure) can be driven on it from the monitor.
#include <cstdio>

#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {

// Sequence kinds of a stand-in device.
enum : u16 { K_COMMAND, K_RELEASE, K_REMOVED, K_INIT, K_UNLOAD, K_KINDS };
const char* const F_KindNames[K_KINDS] = {"Command", "Release", "Media Removed", "Init", "Unload"};

char F_Names[MDH_PROCESSORS][K_KINDS][2][48];
MDH_SequenceStep F_Tables[MDH_PROCESSORS][K_KINDS][2];

template <u16 P>
u8 F_Step(void) {
    return MDHCORE_SimulatedStep(P, MDHCORE_CurrentStepGet(P)) != 0 ? 1 : (MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 9), 0);
}
const MDH_StepRoutine F_Routines[MDH_PROCESSORS] = {F_Step<0>, F_Step<1>, F_Step<2>, F_Step<3>,
                                                      F_Step<4>, F_Step<5>, F_Step<6>};

struct F_Range {
    u16 first, last;
};
// The command ids of each device's action-array commands.
const F_Range F_Ids[MDH_PROCESSORS][3] = {
    {{7301, 7301}, {7303, 7303}, {7305, 7306}},
    {{7401, 7408}, {7432, 7439}, {0, 0}},
    {{12801, 12813}, {12868, 12869}, {0, 0}},
    {{7501, 7512}, {0, 0}, {0, 0}},
    {{0, 0}, {0, 0}, {0, 0}},  // the engine is built
    {{7804, 7807}, {7809, 7811}, {0, 0}},
    {{0, 0}, {0, 0}, {0, 0}},  // the ejector is built
};

// The init commands of the action arrays, per device.
bool F_InitCommand(u16 processor, u16 code) {
    static const u16 inits[MDH_PROCESSORS][2] = {{7301, 0}, {7402, 7432}, {12801, 0}, {7502, 0},
                                                 {7669, 7673}, {7804, 0}, {12901, 0}};
    return processor < MDH_PROCESSORS && code != 0 && (inits[processor][0] == code || inits[processor][1] == code);
}

const MDH_SequenceStep* F_Table(u16 processor, u16 kind) {
    MDH_SequenceStep* t = F_Tables[processor][kind];
    if (t[0].name == nullptr) {
        const char* device = MDH_Devices[processor].long_name;
        std::snprintf(F_Names[processor][kind][0], 48, "%s %s: Run", device, F_KindNames[kind]);
        std::snprintf(F_Names[processor][kind][1], 48, "%s %s: End", device, F_KindNames[kind]);
        t[0] = MDH_SequenceStep{F_Names[processor][kind][0], F_Routines[processor], MDH_NEXT, MDH_NEXT, 1};
        t[1] = MDH_SequenceStep{F_Names[processor][kind][1], nullptr, MDH_NEXT, MDH_NEXT, 0};
    }
    return t;
}

}  // namespace

void MDHCTPUTIL_StandInTask(u16 processor) {
    const MDH_SequenceStep* release = F_Table(processor, K_RELEASE);
    const MDH_SequenceStep* removed = F_Table(processor, K_REMOVED);
    switch (processor) {
        case MDH_CASSETTE:
            MDH_Processors[processor].abort_group = 2;
            MDHCORE_RecoverySet(processor, nullptr, release, nullptr, release);
            break;
        case MDH_LOADTABLE: MDHCORE_RecoverySet(processor, nullptr, release, removed, nullptr); break;
        case MDH_PICKER: MDHCORE_RecoverySet(processor, nullptr, release, release, release); break;
        default: MDHCORE_RecoverySet(processor, nullptr, release, removed, release); break;
    }
}

u8 MDHCTPUTIL_StandInCommand(u16 processor, MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    if (code == MDHFRDEF_MSG_MEDIA_RELEASE || code == MDH_CMD_RELEASE) {
        return MDHCORE_CommandSequence(processor, F_Table(processor, K_RELEASE));
    }
    for (const F_Range& r : F_Ids[processor]) {
        if (r.first != 0 && code >= r.first && code <= r.last) {
            const u8 ok = MDHCORE_CommandSequence(processor, F_Table(processor, K_COMMAND));
            // A stand-in device counts as initialised once its init command
            // ran, so that the scheduler's requests behind an init go on.
            if (ok != 0 && F_InitCommand(processor, code)) MDHCORE_FlagSet(processor, MDHFRDEF_TASK_INITIALIZED, 1);
            return ok;
        }
    }
    MDHCORE_FaultSet(processor, MDH_ERR_UNKNOWN_COMMAND, 0);
    return 0;
}

void MDHCTPUTIL_StandInTablesRegister(void) {
    for (u16 p = 0; p < MDH_ProcessorCount; ++p)
        for (u16 k = 0; k < K_KINDS && p != MDH_ENGINE && p != MDH_EJECTOR; ++k) MDHCORE_TableRegister(MDH_Devices[p].long_name, F_Table(p, k));
}
