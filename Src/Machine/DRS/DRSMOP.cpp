// The "drum" command tree: drum status and hand control of the servo.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Prd/PRD.h"

namespace {

// Turns typed monitor lines into drum servo requests and prints the drum's state and parameters.
// The command table near the end ties words and arguments to handlers. Motion handlers go through
// F_Line, whose request carries the monitor context as its tag; the line stays open until
// DRSMOP_Callback receives the reply, turns the tag back into the context and ends the line.
// Display handlers read the shared task state, registers and running parameters, and end their
// line themselves. Arguments are looked up by name, so handler and table must spell them alike.
void* F_Tag(MON_CmdContext context) { return reinterpret_cast<void*>(static_cast<SIGNED>(context)); }

s32 F_Number(const char* name) {
    // Starts from 0 because the status of the lookup is not checked: an argument that yields no
    // value reads as 0. A handler needing another default must test MOP_ArgPresent first, as
    // F_MoveAny does for the velocity.
    s32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

// A motion command ends when the drum task answers; a refusal ends it now.
// While another caller holds the drum (a running plot) nothing is posted:
// its spin stopped or idled from here would go unheard, and its plate be
// reported exposed. Lines typed in one write are refused once the drum's
// queue is down to the room kept for the drum's other callers (an init of
// the workstation's posts its second step from the drum task's answer):
// waiting for room on the monitor task left the drum task unable to post.
constexpr u32 F_RESERVE = 5;

// The queue named here is the one whose free room decides on a refusal, so it must be the queue
// the posted request travels through. The lambdas capture nothing; they look their arguments up
// when they run and turn t into the tag for the callback.
int F_Line(MON_CmdContext c, const char* name, PRD_LinePost post, NU_QUEUE* queue = &DRS_CmdQueue) {
    return PRD_DeviceLinePost(c, name, PRD_HOLD_DRUM, queue, F_RESERVE, "drum", post);
}

int F_Idle(MON_CmdContext c) {
    return F_Line(c, "drum idle", [](s32 t) { return DRS_DrumIdle(F_Tag(t), DRSMOP_Callback); });
}
int F_Init(MON_CmdContext c) {
    return F_Line(c, "drum init", [](s32 t) { return DRS_DrumInit(F_Tag(t), DRSMOP_Callback); });
}
int F_Stop(MON_CmdContext c) {
    // Stop is checked against DRS_HpcQueue, so commands waiting in DRS_CmdQueue do not use up its
    // room.
    return F_Line(c, "drum stop", [](s32 t) { return DRS_DrumStop(F_Tag(t), DRSMOP_Callback); }, &DRS_HpcQueue);
}
int F_StopAt(MON_CmdContext c) {
    return F_Line(c, "drum stopat",
                  [](s32 t) { return DRS_DrumStopAt(F_Tag(t), DRSMOP_Callback, F_Number("position")); });
}
int F_SStopAt(MON_CmdContext c) {
    return F_Line(c, "drum sstopat",
                  [](s32 t) { return DRS_DrumStopAtWaitStable(F_Tag(t), DRSMOP_Callback, F_Number("position")); });
}
int F_Spin(MON_CmdContext c) {
    return F_Line(c, "drum spin", [](s32 t) { return DRS_DrumSpin(F_Tag(t), DRSMOP_Callback, F_Number("velocity")); });
}
int F_Static(MON_CmdContext c) {
    return F_Line(c, "drum static", [](s32 t) { return DRS_DrumSpinToZero(F_Tag(t), DRSMOP_Callback); });
}
u16 F_MoveAny(s32 c, bool stable) {
    const s32 position = F_Number("position");
    // The default comes from max_vel, which is in thousandths of an RPM, the same unit as the
    // typed value. The sign matters: without "s" a negative velocity makes DRSUTIL_MoveProfile
    // turn the drum the negative way.
    const s32 velocity = MOP_ArgPresent("velocity") ? F_Number("velocity") : DRS_Params.max_vel;
    const u8 shortest = MOP_ArgPresent("s") ? 1 : 0;
    return stable ? DRS_DrumMoveWaitStable(F_Tag(c), DRSMOP_Callback, position, velocity, shortest)
                  : DRS_DrumMove(F_Tag(c), DRSMOP_Callback, position, velocity, shortest);
}
int F_Move(MON_CmdContext c) {
    return F_Line(c, "drum move", [](s32 t) { return F_MoveAny(t, false); });
}
int F_SMove(MON_CmdContext c) {
    return F_Line(c, "drum smove", [](s32 t) { return F_MoveAny(t, true); });
}
int F_Torque(MON_CmdContext c) {
    return F_Line(c, "drum torque", [](s32 t) { return DRS_DrumTorque(F_Tag(t), DRSMOP_Callback, F_Number("drive")); });
}

// Whole and fraction of a thousandths value; the sign stays with values
// between -1 and 0 ("-0.500").
void F_Thousandths(MON_CmdContext c, const char* format, s32 value) {
    // Division truncates toward zero, so -1500 gives whole -1 and remainder -500, printed as
    // "-1.500" once labs has dropped the second sign. For -500 the whole part is 0 and has no sign
    // of its own, hence the added "-". The format passed in must hold exactly one %s.
    const long whole = value / 1000;
    const long fraction = std::labs(static_cast<long>(value % 1000));
    char text[24];
    std::snprintf(text, sizeof text, "%s%ld.%03ld", value < 0 && whole == 0 ? "-" : "", whole, fraction);
    MON_CmdPrintf(c, 0, format, text);
}

int F_Status(MON_CmdContext c) {
    // Posts nothing to the drum task, so it works while another caller holds the drum. The values
    // are read one after another and may belong to slightly different moments of a motion.
    const DRS_State& s = DRS_Task;
    MON_CmdPrintf(c, 0, "DRS status:\n");
    MON_CmdPrintf(c, 0, "==========\n");
    // Major number in the high byte, minor in the low byte: 0x0102 prints as 1.02 and 0x010A as
    // 1.10.
    const u16 version = DRS_Reg16(DRS_REG_VERSION);
    MON_CmdPrintf(c, 0, "Hardware version: %d.%02d\n", version >> 8, version & 0xFF);
    MON_CmdPrintf(c, 0, "Hardware %sall present\n", (s.faults & DRS_FAULT_INHIBIT) != 0 ? "NOT " : "");
    MON_CmdPrintf(c, 0, "%s\n",
                  s.rounding != 0 ? "Rounding drum positions to nearest tick" : "Allowing intermediate drum positions");
    MON_CmdPrintf(c, 0, "%sInitialized\n", s.initialized != 0 ? "" : "NOT ");
    MON_CmdPrintf(c, 0, "Watchdog %s\n", DRS_WatchdogCheck() != 0 ? "timed out!" : "normal");
    MON_CmdPrintf(c, 0, "State = %d\n", static_cast<int>(s.state));
    DRS_Status status{};
    DRS_DrumStatusGet(&status);
    F_Thousandths(c, "Position = %s degrees\n", status.position);
    F_Thousandths(c, "Velocity = %s RPM\n", status.velocity);
    MON_CmdPrintf(c, 0, "Rotation Count = %ld %s\n", static_cast<long>(status.rotation_count),
                  s.rotation_invalid != 0 ? "(invalid)" : "");
    MON_CmdPrintf(c, 0, "Spinning Flag = %s\n", s.spinning != 0 ? "TRUE" : "FALSE");
    MON_CmdPrintf(c, 0, "%sBusy\n", status.busy != 0 ? "" : "NOT ");
    MON_CmdPrintf(c, 0, "%sIdle\n", status.idle != 0 ? "" : "NOT ");
    return MON_CmdEnd(c, 0);
}

int F_CShow(MON_CmdContext c) {
    bool any = false;
    // The bound is the size of DRS_Callbacks and has to change with it. A slot without a routine
    // is free, and free slots may lie between used ones, so the loop skips them instead of
    // stopping.
    for (u32 i = 0; i < 3; ++i) {
        const DRS_CallbackSlot& slot = DRS_Callbacks[i];
        if (slot.routine == nullptr) continue;
        any = true;
        MON_CmdPrintf(c, 0, "Registered callback [%d] %08lX %08lX\n", static_cast<int>(i),
                      static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(slot.routine)),
                      static_cast<unsigned long>(slot.parameter));
    }
    if (!any) MON_CmdPrintf(c, 0, "No callbacks registered\n");
    return MON_CmdEnd(c, 0);
}

int F_Sim(MON_CmdContext c) {
    // Without the argument the command only reports; with it, the code below acts and prints no
    // state.
    if (!MOP_ArgPresent("enable|disable")) {
        u8 on = 0;
        DRS_SimulationGet(&on);
        MON_CmdPrintf(c, 0, "Drum simulation %s\n", on != 0 ? "enabled" : "disabled");
        return MON_CmdEnd(c, 0);
    }
    // Preset to 0, so a lookup that delivers nothing ends in the refusal below.
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // This build has no drum hardware to hand over to.
    if (enable == 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No drum hardware in this build: simulation stays enabled");
    return MON_CmdEnd(c, DRS_SimulationSet(nullptr, 1));
}

int F_Patch(MON_CmdContext c) {
    // Holds the values as read from the parameter store. It stays unchanged even when an offset is
    // applied, because the table below compares it with the running values.
    DRS_PatchRecord stored{};
    u16 status = DRS_ParametersRead(&stored);
    if (status != 0) return MON_CmdEnd(c, status);
    // The holder check applies only to patching; plain display stays available during a plot. On
    // refusal this path returns without MON_CmdEnd, unlike the other exits of this handler.
    if (MOP_ArgPresent("offset")) {
        // Patched under a holder's motion, the servo would change its loop mid-move.
        if (PRD_HolderLineRefused(c, PRD_HOLD_DRUM)) return 0;
        const s32 offset = F_Number("offset");
        // The offset is added to a copy, by the same amount to all seven values. An offset of 0
        // hands the stored values themselves to the patch call.
        DRS_PatchRecord patched = stored;
        for (s32* v : {&patched.jl, &patched.ipk, &patched.icts, &patched.max_acc, &patched.bw_pos, &patched.bw_vel,
                       &patched.max_pacc})
            *v += offset;
        status = DRS_ParametersPatch(&patched);
        if (status != 0) return MON_CmdEnd(c, status);
    }
    // Built after the patch, so the running column shows DRS_Params as the patch left it. A
    // parameter added to the patch list above needs a row here too, or its change goes unseen.
    const struct {
        const char* label;
        s32 stored, running;
    } rows[] = {
        {"Jl:      ", stored.jl, DRS_Params.jl},          {"Ipk:     ", stored.ipk, DRS_Params.ipk},
        {"Icts:    ", stored.icts, DRS_Params.icts},      {"MaxAcc:  ", stored.max_acc, DRS_Params.max_acc},
        {"MaxPacc: ", stored.max_pacc, DRS_Params.max_pacc}, {"BwPos:   ", stored.bw_pos, DRS_Params.bw_pos},
        {"BwVel:   ", stored.bw_vel, DRS_Params.bw_vel},
    };
    bool any = false;
    for (const auto& row : rows) {
        if (row.stored == row.running) continue;
        any = true;
        MON_CmdPrintf(c, 0, "%s%s%10y %s%10y\n", row.label, "Stored = ", row.stored, "Patched = ", row.running);
    }
    if (!any) MON_CmdPrintf(c, 0, "No drum parameters currently patched\n");
    // The status is 0 here, since both calls that set it return early on failure.
    return MON_CmdEnd(c, status);
}

int F_ETrace(MON_CmdContext c) {
    if (!MOP_ArgPresent("enable|disable|show")) {
        MON_CmdPrintf(c, 0, "Drum error tracing  %s\n", DRS_ErrorTraceEnabled() != 0 ? "enabled" : "disabled");
        return MON_CmdEnd(c, 0);
    }
    u32 choice = 0;
    MOP_ArgIntegerGet("enable|disable|show", &choice);
    // The numbers are those of F_TraceWords: 2 prints the trace, 1 enables tracing, and 0 disables
    // it.
    if (choice == 2)
        DRS_ErrorTracePrint(F_Tag(c));
    else
        DRS_ErrorTraceEnable(choice == 1 ? 1 : 0);
    return MON_CmdEnd(c, 0);
}

// The last field of a row is the choice F_ETrace tests for, so renumbering here means changing the
// handler as well.
const MOP_Keyword F_TraceWords[] = {
    {"disable", "Disable error tracing", 0},
    {"enable", "Enable error tracing", 1},
    {"show", "Show the error trace", 2},
};
const MOP_ArgType F_TraceType = {"enable_disable_show", nullptr, MOP_KEYWORD_COUNT(F_TraceWords), F_TraceWords,
                                 0, nullptr, 0, nullptr};

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
const MOP_ArgType* const PF = &MOP_ArgTypePseudoFloat;

// Rows are in tree order: the level number gives the depth, and a word's arguments follow it one
// level deeper. A word with no handler, such as "move", is incomplete until its position is given.
// Optional arguments repeat the handler of the row above, so the line may end after the position,
// the velocity or "s"; the handler finds out by MOP_ArgPresent which were typed.
const MOP_CmdRecord F_Commands[] = {
    {"drum", F_Status, nullptr, "Display drum status", 1, F},
    {"idle", F_Idle, nullptr, "Idle drum (drum amp disabled)", 2, F},
    {"init", F_Init, nullptr, "Initialize drum", 2, F},
    {"stop", F_Stop, nullptr, "Stop drum", 2, F},
    {"stopat", nullptr, nullptr, "Stop drum at position", 2, F},
    {"position", F_StopAt, PF, "<+/-degrees>", 3, F},
    {"sstopat", nullptr, nullptr, "Stop drum at position, allow settling", 2, F},
    {"position", F_SStopAt, PF, "<+/-degrees>", 3, F},
    {"spin", nullptr, nullptr, "Spin drum", 2, F},
    {"velocity", F_Spin, PF, "<+/-RPM>", 3, F},
    {"static", F_Static, nullptr, "Put drum in static mode", 2, F},
    {"move", nullptr, nullptr, "Position drum fast", 2, F},
    {"position", F_Move, PF, "<+/-degrees>", 3, F},
    {"velocity", F_Move, PF, "<+/-RPM>", 4 | O, F},
    {"s", F_Move, nullptr, "shortest distance", 5 | O, F},
    {"smove", nullptr, nullptr, "Position drum, allow settling", 2, F},
    {"position", F_SMove, PF, "<+/-degrees>", 3, F},
    {"velocity", F_SMove, PF, "<+/-RPM>", 4 | O, F},
    {"s", F_SMove, nullptr, "shortest distance", 5 | O, F},
    {"torque", nullptr, nullptr, "Torque drum", 2, E},
    {"drive", F_Torque, PF, "<+/-Newton-meters>", 3, E},
    {"cshow", F_CShow, nullptr, "Display registered callbacks", 2, D},
    {"sim", F_Sim, nullptr, "Display simulation status", 2, D},
    {"enable|disable", F_Sim, &MOP_ArgTypeEnableDisable, "Enable/disable drum simulation", 3 | O, D},
    {"patch", F_Patch, nullptr, "Display patchable parameters", 2, D},
    {"offset", F_Patch, PF, "Test patchable parameters", 3 | O, D},
    {"etrace", F_ETrace, nullptr, "Display error tracing status", 2, D},
    {"enable|disable|show", F_ETrace, &F_TraceType, "Enable/disable/show error trace", 3 | O, D},
};

}  // namespace

// An error reply passes its state code on as the command's status. For other replies code 1 means
// success and becomes 0, and a different code becomes DRS_ERR_SOFTWARE. The tag must be one made
// by F_Tag, since it is cast straight back to a monitor context.
void DRSMOP_Callback(MSG_Message* reply, void* tag) {
    const MON_CmdContext context = static_cast<MON_CmdContext>(reinterpret_cast<SIGNED>(tag));
    u16 kind = 0;
    MSG_TypeGet(reply, &kind);
    u16 code = 0;
    MSG_StateCodeGet(reply, &code);
    u32 status = 0;
    if (kind == MSG_KIND_ERROR)
        status = code;
    else
        status = code == 1 ? 0 : DRS_ERR_SOFTWARE;
    // Kind and code are already copied out, because the reply must not be touched after its
    // release.
    MSG_Release(reply);
    MON_CmdEnd(context, status);
}

void DRSMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }
