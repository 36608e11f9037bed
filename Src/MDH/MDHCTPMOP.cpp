// The media handler's monitor commands: the processor table, cycle test,
// the media list, and under each device word the per-processor branch
// (step, single step, forced failure, cancel, release).
#include <initializer_list>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHMOP.h"

namespace {

template <u16 P>
int F_Step(MON_CmdContext c) {
    if (MOP_ArgPresent("enable|disable")) return MDHMOP_SingleStepSet(c, P);
    return MDHMOP_StepContinue(c, P);
}
template <u16 P>
int F_Fail(MON_CmdContext c) {
    if (MOP_ArgPresent("string")) return MDHMOP_ForceFailSet(c, P);
    return MDHMOP_ForceFailShow(c, P);
}
template <u16 P>
int F_Cancel(MON_CmdContext c) {
    return MDHMOP_TaskCancelCommand(c, P);
}
template <u16 P>
int F_Release(MON_CmdContext c) {
    return MDHMOP_CommandSend(c, P, MDH_CMD_RELEASE, 0);
}

void F_CycleLine(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "Cycle testing mode is:  %s\n\n", MDH_CycleTest != 0 ? "Enabled" : "Disabled");
}

int F_Mh(MON_CmdContext c) {
    MDHMOP_TaskTablePrint(c, 0, 1);
    if (MDHCTP_Opt.autoloader != 0) {
        if (MDHCTP_Opt.mcu != 0)
            for (u16 p : {MDH_CASSETTE, MDH_PICKER, MDH_FETCHER}) MDHMOP_TaskTablePrint(c, p, 0);
        for (u16 p : {MDH_LOADTABLE, MDH_ENGINE, MDH_UNLOADTABLE, MDH_EJECTOR}) MDHMOP_TaskTablePrint(c, p, 0);
    } else {
        MDHMOP_TaskTablePrint(c, MDH_ENGINE, 0);
    }
    MON_CmdPrintf(c, 2, "\n");
    F_CycleLine(c);
    return MON_CmdEnd(c, 0);
}

int F_CycleTest(MON_CmdContext c) {
    if (!MOP_ArgPresent("enable|disable")) {
        F_CycleLine(c);
        return MON_CmdEnd(c, 0);
    }
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    const u16 status = enable != 0 ? MDHCORE_CycleTestEnable() : MDHCORE_CycleTestDisable();
    if (status == 0)
        MON_CmdPrintf(c, 2, enable != 0 ? "Media handler cycle testing is now enabled\n"
                                        : "Media handler cycle testing is now disabled\n");
    return MON_CmdEnd(c, status);
}

int F_Media(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, " \n");
    MON_CmdPrintf(c, 2, "------------------\n");
    MON_CmdPrintf(c, 2, "Available MH Media\n");
    MON_CmdPrintf(c, 2, "------------------\n");
    MON_CmdPrintf(c, 2, " \n");
    for (int n = 1; n <= 16; ++n) {
        const char* name = MDHCTP_MediaEntries[n - 1].name;
        MON_CmdPrintf(c, 2, "  %2d: %s \n", n, name[0] != 0 ? name : "<Empty>");
    }
    return MON_CmdEnd(c, 0);
}

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
const MOP_ArgType* const ED = &MOP_ArgTypeEnableDisable;
const MOP_ArgType* const STR = &MOP_ArgTypeString;

#define MDHCTP_BRANCH(word, P, Name)                                                                 \
    {word, nullptr, nullptr, Name " commands", 1, F},                                                \
        {"step", F_Step<P>, nullptr, Name " moves to next step in the sequence", 2, F},              \
        {"enable|disable", F_Step<P>, ED, "Enable or disable " Name " single stepping", 3 | O, F},    \
        {"fail", F_Fail<P>, nullptr, Name " step that will be forced to fail", 2, D},                \
        {"string", F_Fail<P>, STR, "<fail string>", 3 | O, D},                                       \
        {"cancel", F_Cancel<P>, nullptr, Name " cancel, for " Name " commands only", 2, F},          \
        {"release", F_Release<P>, nullptr, Name " release", 2, F}

const MOP_CmdRecord F_Commands[] = {
    {"mhmedia", F_Media, nullptr, "Media Handler media status", 1, F},
    {"mh", F_Mh, nullptr, "Media Handler status", 1, E},
    {"cycletest", F_CycleTest, nullptr, "Media Handler cycletest status", 2, E},
    {"enable|disable", F_CycleTest, ED, "Enable or disable cycletesting", 3 | O, E},
    MDHCTP_BRANCH("engine", MDH_ENGINE, "Engine"),
    MDHCTP_BRANCH("fetcher", MDH_FETCHER, "Fetcher"),
    MDHCTP_BRANCH("loadtable", MDH_LOADTABLE, "Load table"),
    MDHCTP_BRANCH("unloadtable", MDH_UNLOADTABLE, "Unload table"),
    MDHCTP_BRANCH("ejector", MDH_EJECTOR, "Ejector"),
};
#undef MDHCTP_BRANCH

}  // namespace

void MDHCTPMOP_CommandsRegister(void) {
    MOP_CMD_TABLE_REGISTER(F_Commands);
    MDHCTPMOP_FeedCommandsRegister();
}
