// The "carriage" command tree: status, hand moves, and the developer's
// sync-test commands for plot mode.
#include <cstdio>

#include "Board/LCA/LCA.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Prd/PRD.h"

namespace {

// Turns typed "carriage" lines into status printouts, posted motion commands and sync-test
// settings. A motion line goes through F_Line, which posts it with the monitor context as its tag;
// the line stays open until CRGMOP_Callback gets the reply and ends it. The other commands finish
// within their own handler. The handler kept here is the plot's interrupt callback, held while the
// sync test has its place and put back when the test is switched off.
LCAIRQ_Callback F_KeptHandler = nullptr;

// The context travels as the message tag by value, not as a pointer to anything; CRGMOP_Callback
// casts it back the same way.
void* F_Tag(MON_CmdContext context) { return reinterpret_cast<void*>(static_cast<SIGNED>(context)); }

// Pseudo-float arguments arrive in thousandths, so a typed 12.5 reads as 12500. Callers scale from
// there.
s32 F_Number(const char* name) {
    s32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

// A motion command ends when the carriage task answers; a refusal ends it now.
// While another caller holds the carriage (a running plot) a line that would
// move, stop, re-initialise or set it up posts nothing. Taken from under the
// plot, the carriage would leave both callers failed. Lines typed in one
// write are refused once the carriage's queue is down to the room kept for
// its other callers (a move that needs a home search posts three commands).
constexpr u32 F_RESERVE = 7;

int F_Line(MON_CmdContext c, const char* name, PRD_LinePost post, NU_QUEUE* queue = &CRG_CmdQueue) {
    return PRD_DeviceLinePost(c, name, PRD_HOLD_CARRIAGE, queue, F_RESERVE, "carriage", post);
}

// Only reads and prints, without asking who holds the carriage, so it also answers during a plot.
int F_Status(MON_CmdContext c) {
    const CRG_State& s = CRG_Task;
    const CRG_Plot& p = CRG_PlotData;
    MON_CmdPrintf(c, 0, "Current carriage status:\n");
    MON_CmdPrintf(c, 0, "------------------------\n");
    // The register holds the version times 100: the simulated controller's 110 prints as 1.10.
    const u16 version = CRG_Reg16(CRG_REG_VERSION);
    MON_CmdPrintf(c, 0, "Hdwr ver = %d.%02d\n", version / 100, version % 100);
    MON_CmdPrintf(c, 0, "State    = %d\n", static_cast<int>(s.state));
    s32 value = 0;
    if (CRG_CarriagePositionGet(&value) == 0)
        MON_CmdPrintf(c, 0, "Position = %y (mm)\n", value);
    else
        MON_CmdPrintf(c, 0, "Position = invalid (not initialized)\n");
    CRG_VelocityGet(&value);
    MON_CmdPrintf(c, 0, "Velocity = %y (mm/sec)\n", value);
    CRG_EdgePositionGet(&value);
    MON_CmdPrintf(c, 0, "Edge pos = %y (mm)\n", value);
    MON_CmdPrintf(c, 0, "Home lim = %s\n", CRG_SensorRead(0) != 0 ? "TRUE" : "FALSE");
    MON_CmdPrintf(c, 0, "Away lim = %s\n", CRG_SensorRead(1) != 0 ? "TRUE" : "FALSE");
    MON_CmdPrintf(c, 0, "%sInitialized\n", s.initialized != 0 ? "" : "NOT ");
    // A nonzero startup distance is taken as the sign that a plot has been set up; at zero the
    // plot figures are not shown.
    if (p.startup_distance != 0) {
        MON_CmdPrintf(c, 0, "Latest carriage plot parameters:\n");
        MON_CmdPrintf(c, 0, "--------------------------------\n");
        MON_CmdPrintf(c, 0, "Velocity         = %ld (nsteps/update) \n", static_cast<long>(p.velocity));
        MON_CmdPrintf(c, 0, "Acceleration     = %ld (nsteps/update^2)\n", static_cast<long>(p.acceleration));
        MON_CmdPrintf(c, 0, "Swaths expected  = %ld\n", static_cast<long>(p.swaths_expected));
        MON_CmdPrintf(c, 0, "Swaths completed = %ld\n", static_cast<long>(p.swaths_completed));
        MON_CmdPrintf(c, 0, "Skip count       = %lu\n", static_cast<unsigned long>(static_cast<u32>(p.skip_count)));
        MON_CmdPrintf(c, 0, "Retrace count    = %ld\n", static_cast<long>(p.retraces));
        // The speed is in mRPM and is split by whole division, with the remainder padded to three
        // digits: 229050 prints as 229.050.
        MON_CmdPrintf(c, 0, "Drum velocity    = %ld.%03ld (RPM)\n", static_cast<long>(p.drum_velocity / 1000),
                      static_cast<long>(p.drum_velocity % 1000));
        MON_CmdPrintf(c, 0, "Index delay      = %lu\n", static_cast<unsigned long>(p.index_delay));
        char text[40];
        std::snprintf(text, sizeof text, "%.3f", p.startup_distance);
        MON_CmdPrintf(c, 0, "Startup distance = %s (microns)\n", text);
    } else {
        MON_CmdPrintf(c, 0, "No valid carriage plot params\n");
    }
    return MON_CmdEnd(c, 0);
}

// Idle and stop name CRG_HpcQueue, so the room check looks at that queue and a full command queue
// does not refuse them.
int F_Idle(MON_CmdContext c) {
    return F_Line(c, "carriage idle", [](s32 t) { return CRG_CarriageIdle(F_Tag(t), CRGMOP_Callback); },
                  &CRG_HpcQueue);
}
int F_Init(MON_CmdContext c) {
    return F_Line(c, "carriage init", [](s32 t) { return CRG_CarriageInit(F_Tag(t), CRGMOP_Callback); });
}
int F_Stop(MON_CmdContext c) {
    return F_Line(c, "carriage stop", [](s32 t) { return CRG_CarriageStop(F_Tag(t), CRGMOP_Callback); },
                  &CRG_HpcQueue);
}
// Thousandths of mm/s are already um/s, so the number passes on unscaled; its sign gives the
// direction.
int F_Move(MON_CmdContext c) {
    return F_Line(c, "carriage move",
                  [](s32 t) { return CRG_CarriageMoveVelocity(F_Tag(t), CRGMOP_Callback, F_Number("velocity")); });
}
int F_MoveTo(MON_CmdContext c) {
    return F_Line(c, "carriage moveto", [](s32 t) {
        // Both "position" and the optional "velocity" record lead here. Without a typed velocity
        // the Mspeed parameter is used, brought from mm/s to the same thousandths: 25 becomes
        // 25000.
        const s32 velocity = MOP_ArgPresent("velocity") ? F_Number("velocity") : CRG_Params.mspeed * 1000;
        return CRG_CarriageMoveTo(F_Tag(t), CRGMOP_Callback, F_Number("position"), velocity);
    });
}

int F_Sim(MON_CmdContext c) {
    if (!MOP_ArgPresent("enable|disable")) {
        u8 on = 0;
        CRG_SimulationGet(nullptr, &on);
        MON_CmdPrintf(c, 0, "Carraige simulation %s\n", on != 0 ? "enabled" : "disabled");
        return MON_CmdEnd(c, 0);
    }
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // This build has no carriage hardware to hand over to.
    if (enable == 0) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "No carriage hardware in this build: simulation stays enabled");
    return MON_CmdEnd(c, CRG_SimulationSet(nullptr, 1));
}

// Stands in for the plot's handler during the sync test, so the interrupt is taken but does no
// plot work.
void F_EmptyHandler(void) {}

int F_Irq(MON_CmdContext c) {
    CRG_State& s = CRG_Task;
    if (!MOP_ArgPresent("enable|disable")) {
        MON_CmdPrintf(c, 0, "Self test IRQ callbacks are %s\n", s.sync_test != 0 ? "ENABLED" : "DISABLED");
        return MON_CmdEnd(c, 0);
    }
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    if (enable != 0) {
        // The sync test takes the plot's carriage interrupt.
        if (PRD_HolderLineRefused(c, PRD_HOLD_CARRIAGE)) return 0;
        // The first argument keeps bits and the second adds them, so this masks the MPC source
        // alone. It stays off until the handler and the flag agree.
        LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_MPC), 0);
        LCAIRQ_Callback previous = nullptr;
        LCAIRQ_CallbackReplace(LCAIRQ_SLOT_MPC, LCAIRQ_MASK_MPC, F_EmptyHandler, "CRG", &previous);
        // Kept only on the first enable. A repeated enable would get F_EmptyHandler back as the
        // previous one, and the plot's handler would be lost.
        if (s.sync_test == 0) F_KeptHandler = previous;
        s.sync_test = 1;
        LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_MPC);
    } else if (s.sync_test != 0) {
        // Same order in reverse: mask, put the handler back, clear the flag, unmask. With no kept
        // handler the empty one stays installed and the source remains masked.
        LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_MPC), 0);
        if (F_KeptHandler != nullptr)
            LCAIRQ_CallbackReplace(LCAIRQ_SLOT_MPC, LCAIRQ_MASK_MPC, F_KeptHandler, "MPC", nullptr);
        s.sync_test = 0;
        if (F_KeptHandler != nullptr) LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_MPC);
        F_KeptHandler = nullptr;
    }
    return MON_CmdEnd(c, 0);
}

int F_Data(MON_CmdContext c) {
    MON_CmdPrintf(c, 0, "Command not implemented in debug firmware\n");
    return MON_CmdEnd(c, 0);
}

// Prints the copies held in the task state, not the controller's registers, and skips entries not
// marked valid.
int F_Table(MON_CmdContext c) {
    for (u32 t = 0; t < 2; ++t) {
        MON_CmdPrintf(c, 0, "Accel   Repeat   ...[Table %d]\n", static_cast<int>(t + 1));
        MON_CmdPrintf(c, 0, "---------------\n");
        for (const CRG_TableEntry& e : CRG_Task.tables[t].entries)
            if (e.valid != 0)
                MON_CmdPrintf(c, 0, "%4ld    %7ld\n", static_cast<long>(e.acceleration), static_cast<long>(e.repeat));
    }
    return MON_CmdEnd(c, 0);
}

// Passes neither tag nor callback, so the line ends with the status of the call itself and does
// not wait for the plot to finish.
int F_Run(MON_CmdContext c) {
    if (PRD_HolderLineRefused(c, PRD_HOLD_CARRIAGE)) return 0;
    return MON_CmdEnd(c, CRG_CarriagePlot(nullptr, nullptr));
}

int F_Plot(MON_CmdContext c) {
    const double width = F_Number("swathwidth") * 0.001;       // um
    // Whole division drops a typed fraction: 12.5 arrives as 12500 and gives 12 swaths.
    const s32 count = F_Number("swathcount") / 1000;
    const s32 drum = F_Number("drumspeed");                     // mRPM
    // The first factor undoes the thousandths and the second turns milli-degrees into degrees: a
    // typed 500 arrives as 500000 and becomes 0.5.
    const double delay = F_Number("indexdelay") * 0.001 * 0.001;  // milli-degrees -> degrees
    double startup = 0;
    // The running plot's own set-up stays as it made it.
    if (PRD_HolderLineRefused(c, PRD_HOLD_CARRIAGE)) return 0;
    // A set-up that failed ends the command as failed.
    return MON_CmdEnd(c, CRG_PlotSetup(width, count, drum, &startup, delay));
}

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
const MOP_ArgType* const PF = &MOP_ArgTypePseudoFloat;

// The number after the help text is the word's depth in the line, and O marks a word that may be
// left out. Records without a handler only lead on to deeper words; in "plot" only the last one,
// "indexdelay", has a handler, so F_Plot runs with all four values typed.
const MOP_CmdRecord F_Commands[] = {
    {"carriage", F_Status, nullptr, "Display carriage status", 1, F},
    {"idle", F_Idle, nullptr, "Idle carriage (carriage amp disabled)", 2, F},
    {"init", F_Init, nullptr, "Initialize carriage", 2, F},
    {"stop", F_Stop, nullptr, "Stop carriage", 2, F},
    {"move", nullptr, nullptr, "Move carriage", 2, F},
    {"velocity", F_Move, PF, "<+/- mm/sec>", 3, F},
    {"moveto", nullptr, nullptr, "Position carriage", 2, F},
    {"position", F_MoveTo, PF, "<+/- mm>", 3, F},
    {"velocity", F_MoveTo, PF, "<+/- mm/s>", 4 | O, F},
    {"sim", F_Sim, nullptr, "Display simulation status", 2, D},
    {"enable|disable", F_Sim, &MOP_ArgTypeEnableDisable, "Enable/disable simulation", 3 | O, D},
    {"irq", F_Irq, nullptr, "Display sync test irq status", 2, D},
    {"enable|disable", F_Irq, &MOP_ArgTypeEnableDisable, "Enable/disable sync test irq", 3 | O, D},
    {"data", F_Data, nullptr, "Display hardware force data flag", 2, D},
    {"on|off", F_Data, &MOP_ArgTypeOnOff, "Set/clear hardware force data flag", 3 | O, D},
    {"table", F_Table, nullptr, "Display hardware accel tables", 2, D},
    {"run", F_Run, nullptr, "Enable sync test", 2, D},
    {"plot", nullptr, nullptr, "Setup sync test parameters", 2, D},
    {"swathwidth", nullptr, PF, "<microns>", 3, D},
    {"swathcount", nullptr, PF, "<n>", 4, D},
    {"drumspeed", nullptr, PF, "<RPM>", 5, D},
    {"indexdelay", F_Plot, PF, "<milli-degrees>", 6, D},
};

}  // namespace

// Ends the monitor line that F_Tag put in the tag. An error reply passes its code on; otherwise
// code 1 means done and becomes status 0, and any other code is reported as a software error.
void CRGMOP_Callback(MSG_Message* reply, void* tag) {
    const MON_CmdContext context = static_cast<MON_CmdContext>(reinterpret_cast<SIGNED>(tag));
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    const u32 status = kind == MSG_KIND_ERROR ? code : (code == 1 ? 0 : CRG_ERR_SOFTWARE);
    // Kind and code have been copied out by now; the reply must not be touched after its release.
    MSG_Release(reply);
    MON_CmdEnd(context, status);
}

void CRGMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }
