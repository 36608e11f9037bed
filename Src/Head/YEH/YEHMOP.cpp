// 'yeh' monitor commands: every head API operation by hand, with its answer
// printed when it arrives (from the answering task).
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Head/YEH/YEH.h"
#include "Prd/PRD.h"

namespace {

// Turns typed monitor lines into exposure head requests and prints the answers. F_Commands maps
// each word of a line to a handler. A typical handler opens the command, checks for a holder of
// the head if it would change its state, reads its arguments by name and sends one request with
// the monitor context attached. The handler then returns, and the command stays open until a
// completion routine prints the data and ends it through F_End. Text, data blocks and pixel words
// that go with a request sit in file-scope buffers, one copy of each, which the next command of
// that kind overwrites.
constexpr u8 D = MOP_ACCESS_DEVELOPER;

// The context number itself is carried in the pointer, so nothing is allocated or freed and the
// pointer must not be dereferenced. F_Mon undoes the cast in the completion routine.
void* F_Ctx(MON_CmdContext c) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(c)); }
MON_CmdContext F_Mon(void* c) { return static_cast<MON_CmdContext>(reinterpret_cast<std::intptr_t>(c)); }

// A nonzero status means the request was not taken and no answer will follow, so the command is
// ended here. On zero it stays open, and the completion routine must end it. Ending it here as
// well would close the command before its answer is printed.
int F_Issue(MON_CmdContext c, u16 status) {
    if (status != 0) MON_CmdEnd(c, status);
    return 0;
}
// Serves in two ways: as the last step of the printing completions, and directly as the completion
// for requests that answer with a status alone.
void F_End(u16 status, void* c) { MON_CmdEnd(F_Mon(c), status); }

// The name must be the exact text of the argument's row in F_Commands, including the bars of a
// keyword list. The value starts at 0, so a missing argument cannot be told from a typed 0;
// callers with an optional argument ask MOP_ArgPresent first.
u32 F_Int(const char* name) {
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

// Media specifiers may be typed as name|colour|imode.
void F_Specifier(const char* name, char* out) {
    // The size is fixed here and not passed in, so the caller's buffer must hold at least 128
    // bytes, as F_Spec does.
    MOP_ArgStringGet(name, out, 128);
    // Works in place and keeps the length: "film|red|x" becomes "film/red/x". Text that already
    // has slashes passes through unchanged.
    for (char* p = out; *p != 0; ++p)
        if (*p == '|') *p = '/';
}

// The last media data block read from the head, kept so that F_BlockWrite can send it back. A
// count of 0 means that no block is held.
struct F_SavedBlock {
    char specifier[128];
    u8 data[512];
    u16 count;
};
// Static storage starts zeroed, so count is 0 until F_BlockRead stores a block. There is one copy
// for all monitor contexts, and a later read replaces it.
F_SavedBlock F_Saved;

// ---- Completion routines that print ------------------------------------------------------------

void F_Environment(u16 status, void* c, const u32* v) {
    // On failure nothing is printed here; the status goes on to F_End, which must run on every
    // path or the command would never finish.
    if (status == 0) {
        u32 type = 0;
        // The environment answer does not say which head sent it, so the type is fetched
        // separately. The null arguments are the values not wanted here.
        YEH_HeadStateGet(nullptr, nullptr, &type, nullptr);
        // 3 is the value that the keyword "2" carries in F_CorvidWords. For other types the values
        // are not shown. The reading is in thousandths: 23005 prints as 23.005, where %03lu keeps
        // the leading zeros of the fraction.
        if (type == 3)
            MON_CmdPrintf(F_Mon(c), 1, "Cold Plate Temperature = %lu.%03lu C\n",
                          static_cast<unsigned long>(v[0] / 1000), static_cast<unsigned long>(v[0] % 1000));
        else
            MON_CmdPrintf(F_Mon(c), 1, "No Environment Data\n");
    }
    F_End(status, c);
}

// The record is tested as well as the status, so a good status without a record prints nothing and
// still ends the command.
void F_HeadInfo(u16 status, void* c, const YEH_HeadInfoRecord* r) {
    if (status == 0 && r != nullptr) {
        const MON_CmdContext m = F_Mon(c);
        MON_CmdPrintf(m, 1, "Exposure Head Type = %s\n", YEH_NameGet(YEH_NAMES_TYPE, r->head_type));
        MON_CmdPrintf(m, 1, "Firmware Build = %s\n", YEH_NameGet(YEH_NAMES_BUILD, r->firmware_build));
        // A build letter of 0 means there is none, and the version is printed without a suffix.
        // The minor number is padded to two digits, so major 2 and minor 5 show as 2.05.
        if (r->build_letter != 0)
            MON_CmdPrintf(m, 1, "Firmware Version = %u.%02u%c\n", r->firmware_major, r->firmware_minor,
                          97 + r->build_letter);
        else
            MON_CmdPrintf(m, 1, "Firmware Version = %u.%02u\n", r->firmware_major, r->firmware_minor);
        MON_CmdPrintf(m, 1, "Serial Number = %s\n", r->serial_number);
        MON_CmdPrintf(m, 1, "Head Model = %s\n", YEH_NameGet(YEH_NAMES_MODEL, r->head_model));
    }
    F_End(status, c);
}

void F_LaserInfo(u16 status, void* c, const YEH_WriteLaserInfoRecord* r) {
    if (status == 0 && r != nullptr) {
        const MON_CmdContext m = F_Mon(c);
        MON_CmdPrintf(m, 1, "Write Laser State = %s\n", YEH_NameGet(YEH_NAMES_LASER_STATE, r->state));
        // Both values are in thousandths of the unit chosen below: 1500 prints as 1.500.
        const unsigned long sp = r->setpoint, mv = r->measured;
        // The state decides what the two numbers mean: watts in state 0, amperes in state 1. In
        // other states only the state name is printed, since the numbers would have no known unit.
        if (r->state == 0) {
            MON_CmdPrintf(m, 1, "Write Laser Setpoint = %lu.%03lu W\n", sp / 1000, sp % 1000);
            MON_CmdPrintf(m, 1, "Write Laser Power = %lu.%03lu W\n", mv / 1000, mv % 1000);
        } else if (r->state == 1) {
            MON_CmdPrintf(m, 1, "Write Laser Setpoint = %lu.%03lu A\n", sp / 1000, sp % 1000);
            MON_CmdPrintf(m, 1, "Write Laser Current = %lu.%03lu A\n", mv / 1000, mv % 1000);
        }
    }
    F_End(status, c);
}

void F_StrokeRequired(u16 status, void* c, u8 flag) {
    // Only the value 1 reads as required; any other flag prints the "not required" line.
    if (status == 0)
        MON_CmdPrintf(F_Mon(c), 1, flag == 1 ? "A stroke calibration is required\n"
                                             : "A stroke calibration is not required\n");
    F_End(status, c);
}

void F_Reflect(u16 status, void* c, u16 value) {
    // %y is a conversion of the monitor's own formatter, not of standard printf, so this line
    // cannot be moved to printf as it stands. The u16 is widened to s32 to be passed as a full
    // integer.
    if (status == 0) MON_CmdPrintf(F_Mon(c), 1, "Measured surface reflectivity = %y\n", static_cast<s32>(value));
    F_End(status, c);
}

void F_EdgeInfo(u16 status, void* c, const YEH_EdgeInfoRecord* e) {
    if (status == 0 && e != nullptr) {
        const MON_CmdContext m = F_Mon(c);
        // Any nonzero over_media counts as over the media.
        MON_CmdPrintf(m, 1, e->over_media ? "The exposure head is over the media\n"
                                          : "The exposure head is not over the media\n");
        MON_CmdPrintf(m, 1, "Number of Edges = %u\n", static_cast<unsigned>(e->edges));
        MON_CmdPrintf(m, 1, "Delta Time = %ld us\n", static_cast<long>(e->delta_time));
    }
    F_End(status, c);
}

void F_TestData(u16 status, void* c, u32 state, u32 irqs, u32 faults) {
    if (status == 0) {
        const MON_CmdContext m = F_Mon(c);
        MON_CmdPrintf(m, 1, "Data State = %s\n", YEH_NameGet(YEH_NAMES_DATA_STATE, state));
        // Each IRQ stands for 511/16384 MB, rounded down in total: 32 IRQs print 0 MB, 33 print 1
        // and 16384 print 511. The product is formed in 64 bits because in 32 bits it would wrap
        // above 8405024 IRQs.
        MON_CmdPrintf(m, 1, "Data Count = %lu IRQs, %lu MB\n", static_cast<unsigned long>(irqs),
                      static_cast<unsigned long>(static_cast<u64>(irqs) * 511u / 16384u));
        MON_CmdPrintf(m, 1, "Fault Count = %u\n", static_cast<unsigned>(faults));
    }
    F_End(status, c);
}

void F_Crc(u16 status, void* c, u16 crc) {
    if (status == 0) MON_CmdPrintf(F_Mon(c), 1, "Data CRC = %u\n", static_cast<unsigned>(crc));
    F_End(status, c);
}

// Shared by the automatic, manual and install forms of the position command. Sum, difference and
// error are signed, so negative values print with their sign.
void F_Position(u16 status, void* c, u32 state, s16 sum, s16 diff, s16 error) {
    if (status == 0) {
        const MON_CmdContext m = F_Mon(c);
        MON_CmdPrintf(m, 1, "Position State = %s\n", YEH_NameGet(YEH_NAMES_POSITION_STATE, state));
        MON_CmdPrintf(m, 1, "Position Sum = %d\n", static_cast<int>(sum));
        MON_CmdPrintf(m, 1, "Position Difference = %d\n", static_cast<int>(diff));
        MON_CmdPrintf(m, 1, "Position Error = %d Microns\n", static_cast<int>(error));
    }
    F_End(status, c);
}

// Stores the block first and prints from the stored copy, so the screen shows what a later
// F_BlockWrite would send. A failed read leaves the previously stored block in place.
void F_BlockRead(u16 status, void* c, const char* spec, const u8* data, u16 length) {
    if (status == 0) {
        const MON_CmdContext m = F_Mon(c);
        // A null specifier is stored as an empty string, and one longer than 127 characters is cut
        // to fit with its terminator.
        std::snprintf(F_Saved.specifier, sizeof F_Saved.specifier, "%s", spec != nullptr ? spec : "");
        // Limits the count to the 512 bytes of the buffer, so the copy and the print loop below
        // stay inside it: a length of 600 is stored as 512.
        F_Saved.count = length > sizeof F_Saved.data ? sizeof F_Saved.data : length;
        if (data != nullptr) std::memcpy(F_Saved.data, data, F_Saved.count);
        MON_CmdPrintf(m, 1, "Media data block for \"%s\":\n", F_Saved.specifier);
        for (u16 i = 0; i < F_Saved.count; ++i) {
            MON_CmdPrintf(m, 1, "%02X  ", F_Saved.data[i]);
            // Ends the row after each eighth byte and after the last one. Ten bytes give rows of 8
            // and 2; exactly eight give one row, as both tests meet on the same byte. An empty
            // block prints no rows.
            if ((i + 1) % 8 == 0 || i + 1 == F_Saved.count) MON_CmdPrintf(m, 1, " \n");
        }
    }
    F_End(status, c);
}

// Receives the value for F_PropRead. It is at file scope because the answer arrives after the
// handler has returned, when a local buffer would be gone.
char F_PropertyBuffer[20];
// The index is printed with 1 added, which undoes the subtraction in F_PropRead, so the user sees
// the number that was typed. The trailing length is not used; the value is printed as a terminated
// string.
void F_PropertyRead(u16 status, void* c, u32 id, u32 index, const char* value, u32) {
    if (status == 0)
        MON_CmdPrintf(F_Mon(c), 1, "Value for property %lu (index %lu) = '%s'\n", static_cast<unsigned long>(id),
                      static_cast<unsigned long>(index + 1), value != nullptr ? value : "");
    F_End(status, c);
}

// ---- Handlers ----------------------------------------------------------------------------------

#define F_BEGIN(c) MON_CmdBegin(c, "yeh", 30, 0)
// A command that changes the head's state is not sent under a holder of the
// head (a plot imaging): the head would go on in a state its holder never set.
#define F_TAKE(c) \
    if (PRD_HolderLineRefused(c, PRD_HOLD_HEAD)) return 0

// Common body of the three mode commands, which differ only in the head type they pass.
// YEH_HeadMode takes no completion routine, so its status ends the command at once instead of
// going through F_Issue.
int F_HeadModeWith(MON_CmdContext c, u32 type) {
    F_BEGIN(c);
    F_TAKE(c);
    return MON_CmdEnd(c, YEH_HeadMode(F_Int("binary|program|simulate|disable"), type));
}
// 255 is what is passed when the line names no head type.
int F_HeadMode(MON_CmdContext c) { return F_HeadModeWith(c, 255); }
// Passes the keyword's value, not its position: "1.7x" gives 1 and "2" gives 3.
int F_HeadModeCorvid(MON_CmdContext c) { return F_HeadModeWith(c, F_Int("1.0|1.7x|2")); }
int F_HeadModeObx(MON_CmdContext c) { return F_HeadModeWith(c, YEH_TYPE_OBX); }
int F_HeadCommand(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_HeadCommand(F_Int("standby"), F_Ctx(c), F_End));
}
int F_HeadEnvironment(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_HeadEnvironment(F_Ctx(c), F_Environment));
}
// Answered on the spot without a completion routine, so the handler ends the command itself,
// whatever the status.
int F_HeadCompatible(MON_CmdContext c) {
    F_BEGIN(c);
    const u16 st = YEH_HeadCompatible();
    if (st == 0) MON_CmdPrintf(c, 1, "The host / exposure head are compatible!\n");
    return MON_CmdEnd(c, st);
}
// Reads the state through YEH_HeadStateGet and sends no request with a completion. The four lines
// are printed whatever the status, which is why the variables start at 0; the status is then
// reported by MON_CmdEnd.
int F_HeadState(MON_CmdContext c) {
    F_BEGIN(c);
    u32 mode = 0, state = 0, type = 0;
    u16 protocol = 0;
    const u16 st = YEH_HeadStateGet(&mode, &state, &type, &protocol);
    MON_CmdPrintf(c, 1, "Exposure Head Mode = %s\n", YEH_NameGet(YEH_NAMES_MODE, mode));
    MON_CmdPrintf(c, 1, "Exposure Head State = %s\n", YEH_NameGet(YEH_NAMES_STATE, state));
    MON_CmdPrintf(c, 1, "Exposure Head Type = %s\n", YEH_NameGet(YEH_NAMES_TYPE, type));
    MON_CmdPrintf(c, 1, "Application Protocol = %u\n", static_cast<unsigned>(protocol));
    return MON_CmdEnd(c, st);
}
int F_HeadInfoCmd(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_HeadInfo(F_Ctx(c), F_HeadInfo));
}
int F_PlotCommand(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_PlotCommand(F_Int("init|start|pause|restart|stop|abort"), F_Ctx(c), F_End));
}
// Sits on the "label" row, the last level of its branch in the table, so source, pattern and
// polarity have been typed before it. The label starts zeroed and is an empty string if nothing is
// copied in.
int F_PlotConfig(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    char label[123] = {};
    MOP_ArgStringGet("label", label, sizeof label);
    return F_Issue(c, YEH_PlotConfig(F_Int("tpg|fiber"), F_Int("pattern"), F_Int("high|low|interleave"), label,
                                     F_Ctx(c), F_End));
}
int F_LaserMode(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_WriteLaserMode(F_Int("on|idle|standby|off"), F_Ctx(c), F_End));
}
// No data line is printed for this query: the status handed to F_End is the whole answer. The
// stroke, focus and fault state commands work the same way.
int F_LaserState(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_WriteLaserState(F_Ctx(c), F_End));
}
int F_LaserInfoCmd(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_WriteLaserInfo(F_Ctx(c), F_LaserInfo));
}
int F_StrokeInitiate(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_StrokeCalInitiate(F_Ctx(c), F_End));
}
int F_StrokeState(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_StrokeCalState(F_Ctx(c), F_End));
}
int F_StrokeRequiredCmd(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_StrokeCalRequired(F_Ctx(c), F_StrokeRequired));
}
int F_FocusMode(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_FocusMode(F_Int("init|learn|adjust|hold|on|off|seq0|seq1|seq2|seq3|seq4"), F_Ctx(c), F_End));
}
int F_FocusLaser(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_FocusLaserMode(F_Int("on|off|on_fullsr|off_fullsr"), F_Ctx(c), F_End));
}
int F_FocusState(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_FocusState(F_Ctx(c), F_End));
}
// Returns a measurement but still checks for a holder, unlike the plain queries, because it makes
// the head carry out a calibration command.
int F_FocusReflect(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_FocusCalReflect(F_Ctx(c), F_Reflect));
}
int F_FocusRamp(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    // Signed, so that offsets and slopes can be negative, and zeroed, so that a value not filled
    // in goes out as 0. The order here must match the argument order of YEH_FocusRamp.
    s32 v[4] = {};
    MOP_ArgIntegerGet("pedestal", &v[0]);
    MOP_ArgIntegerGet("slope", &v[1]);
    MOP_ArgIntegerGet("length", &v[2]);
    MOP_ArgIntegerGet("start", &v[3]);
    return F_Issue(c, YEH_FocusRamp(v[0], v[1], v[2], v[3], F_Ctx(c), F_End));
}
int F_EdgeMode(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_EdgeMode(F_Int("standard|featureless|off"), F_Ctx(c), F_End));
}
int F_EdgeReset(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_EdgeReset(F_Ctx(c), F_End));
}
int F_EdgeInfoCmd(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_EdgeInfo(F_Ctx(c), F_EdgeInfo));
}
int F_Shutter(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_ShutterControl(F_Int("internal|external"), F_Int("open|close"), F_Ctx(c), F_End));
}
int F_FaultState(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_FaultState(F_Ctx(c), F_End));
}
// Specifier buffer shared by the query, set and slot commands. Being at file scope, it stays valid
// after the handler returns, but the next of these commands overwrites it.
char F_Spec[128];
int F_MediaQuery(MON_CmdContext c) {
    F_BEGIN(c);
    F_Specifier("media specifier", F_Spec);
    return F_Issue(c, YEH_MediaQuery(F_Spec, F_Ctx(c), F_End));
}
int F_MediaSet(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    F_Specifier("media specifier", F_Spec);
    return F_Issue(c, YEH_MediaSet(F_Spec, F_Ctx(c), F_End));
}
int F_MediaSlot(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    F_Specifier("media specifier", F_Spec);
    return F_Issue(c, YEH_MediaSlotSet(F_Int("media slot"), F_Spec, F_Ctx(c), F_End));
}
int F_BlockReadCmd(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_MediaDataBlockRead(F_Int("media slot"), F_Ctx(c), F_BlockRead));
}
// Sends back the block kept by F_BlockRead, with its own specifier; nothing of the content is
// typed. The slot argument only picks the destination, so a block read from slot 1 can be written
// to slot 2.
int F_BlockWrite(MON_CmdContext c) {
    F_TAKE(c);
    // A command error, like a parse error: its line only, nothing sent.
    if (F_Saved.count == 0) return MON_CmdErrorPrint(c, "Must read data block first before writing!");
    // The command is opened only once a block is known to be held, so that the error above stands
    // as a line of its own.
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_MediaDataBlockWrite(F_Int("media slot"), F_Saved.specifier, F_Saved.data, F_Saved.count,
                                              F_Ctx(c), F_End));
}
int F_DataMode(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_TestDataMode(F_Int("enable|disable"), F_Ctx(c), F_End));
}
int F_DataState(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_TestDataState(F_Ctx(c), F_TestData));
}
int F_DataReset(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_TestDataReset(F_Ctx(c), F_End));
}
int F_CrcState(MON_CmdContext c) {
    F_BEGIN(c);
    return F_Issue(c, YEH_TestCRCState(F_Ctx(c), F_Crc));
}
// Registered on both the "reset" row and the optional "data mask" row, so it has to work with and
// without the argument.
int F_CrcReset(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    // Without an argument the mask is 0. A typed one is cut to its low 8 bits when sent: hex 1A5
    // goes out as A5.
    const u32 mask = MOP_ArgPresent("data mask") ? F_Int("data mask") : 0;
    return F_Issue(c, YEH_TestCRCReset(static_cast<u8>(mask & 0xFF), F_Ctx(c), F_End));
}
// Common body of the position commands. Each of them, "off" included, is refused while the head is
// held, and each is answered through F_Position.
int F_PositionWith(MON_CmdContext c, u32 mode) {
    F_BEGIN(c);
    F_TAKE(c);
    return F_Issue(c, YEH_SetupHeadPosition(mode, F_Ctx(c), F_Position));
}
int F_PosAutomatic(MON_CmdContext c) { return F_PositionWith(c, YEH_POSITION_AUTOMATIC); }
// The choice relies on F_OnOffWords giving "on" the value 1; any other value selects off.
int F_PosManual(MON_CmdContext c) {
    return F_PositionWith(c, F_Int("on|off") == 1 ? YEH_POSITION_MANUAL_ON : YEH_POSITION_MANUAL_OFF);
}
int F_PosInstall(MON_CmdContext c) {
    return F_PositionWith(c, F_Int("on|off") == 1 ? YEH_POSITION_INSTALL_ON : YEH_POSITION_INSTALL_OFF);
}
// One more entry than the 15 words F_LvPattern accepts. F_LvOff uses the first entry as well.
u16 F_Words[16];
int F_LvPattern(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    const u16 n = MOP_ArgCount("pixel pattern");
    // The bit count travels in one byte: at most 15 words of 16 bits.
    if (n > 15) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "At most 15 pixel words can be given");
    // Cannot run past F_Words, as the count was limited above. Each word keeps its low 16 bits, so
    // hex 12345 is stored as 2345.
    for (u16 i = 0; i < n; ++i) {
        u32 w = 0;
        MOP_ArgIntegerGetNth("pixel pattern", &w, i);
        F_Words[i] = static_cast<u16>(w);
    }
    // The length is given in bits: 3 words are sent as 48 and the maximum of 15 as 240. Sixteen
    // words would make 256, which wraps to 0 in a u8.
    return F_Issue(c, YEH_RegistrationMode(0, static_cast<u8>(16 * n), F_Words, F_Ctx(c), F_End));
}
int F_LvOff(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    // The bit count sent is 0, but the call still gets a valid pointer, with its first word
    // cleared of any earlier pattern.
    F_Words[0] = 0;
    return F_Issue(c, YEH_RegistrationMode(1, 0, F_Words, F_Ctx(c), F_End));
}
int F_Log(MON_CmdContext c) {
    F_BEGIN(c);
    u16 st;
    // The case numbers are the values in F_LogWords, so the two must be changed together. The
    // default gives st a value for a word added there without a case here, and the command then
    // ends with an error.
    switch (F_Int("plots|fplots|retrace|edges|fedges")) {
        case 0: st = YEH_LogPlot(F_Ctx(c), F_End); break;
        case 1: st = YEH_LogFailedPlot(F_Ctx(c), F_End); break;
        case 2: st = YEH_LogRetrace(F_Ctx(c), F_End); break;
        case 3: st = YEH_LogEdgeDetect(F_Ctx(c), F_End); break;
        case 4: st = YEH_LogFailedEdgeDetect(F_Ctx(c), F_End); break;
        default: st = YEH_ERR_NOT_SUPPORTED_BY_HEAD; break;
    }
    return F_Issue(c, st);
}
int F_PropRead(MON_CmdContext c) {
    F_BEGIN(c);
    // Users count property entries from 1 and the head API from 0. With no index typed, 1 is
    // assumed and 0 is sent; a typed 3 is sent as 2.
    const u32 index = MOP_ArgPresent("index") ? F_Int("index") : 1;
    return F_Issue(c, YEH_PropertyRead(F_Int("id"), index - 1, nullptr, F_PropertyBuffer, sizeof F_PropertyBuffer,
                                       F_Ctx(c), F_PropertyRead));
}
char F_PropValue[20];
// Fits F_End to the completion type of the property calls. The echoed id, index and value are
// dropped, as a write has nothing to print.
void F_PropertyWritten(u16 status, void* c, u32, u32, const char*, u32) { F_End(status, c); }
int F_PropWrite(MON_CmdContext c) {
    F_BEGIN(c);
    F_TAKE(c);
    // The copy is limited to the 20 bytes of F_PropValue. The length sent with it comes from
    // strlen and leaves out the terminator: "ABC" is sent with length 3.
    MOP_ArgStringGet("value", F_PropValue, sizeof F_PropValue);
    const u32 index = MOP_ArgPresent("index") ? F_Int("index") : 1;
    return F_Issue(c, YEH_PropertyWrite(F_Int("id"), index - 1, nullptr, F_PropValue,
                                        static_cast<u32>(std::strlen(F_PropValue)), F_Ctx(c), F_PropertyWritten));
}

// ---- Argument types -----------------------------------------------------------------------------

#define F_KW(name, rows) \
    const MOP_ArgType name = {#name, nullptr, MOP_KEYWORD_COUNT(rows), rows, 0, nullptr, 0, nullptr}
// The numbers are passed to YEH_HeadMode as they are. "recover" is a keyword of this type too,
// though the row text in F_Commands does not list it.
const MOP_Keyword F_ModeWords[] = {{"binary", "", 0}, {"recover", "", 1}, {"program", "", 2}, {"simulate", "", 3},
                                   {"disable", "", 4}};
F_KW(F_ModeType, F_ModeWords);
// The values skip 2 on purpose of the head type numbering: "2" must stay 3, the type F_Environment
// tests for.
const MOP_Keyword F_CorvidWords[] = {{"1.0", "", 0}, {"1.7x", "", 1}, {"2", "", 3}};
F_KW(F_CorvidType, F_CorvidWords);
const MOP_Keyword F_HcmdWords[] = {{"standby", "", 0}};
F_KW(F_HcmdType, F_HcmdWords);
const MOP_Keyword F_PlotWords[] = {{"init", "", 0}, {"start", "", 1}, {"pause", "", 2},
                                   {"restart", "", 3}, {"stop", "", 4}, {"abort", "", 5}};
F_KW(F_PlotType, F_PlotWords);
const MOP_Keyword F_SourceWords[] = {{"tpg", "", 0}, {"fiber", "", 1}};
F_KW(F_SourceType, F_SourceWords);
const MOP_Keyword F_PolarityWords[] = {{"high", "", 0}, {"low", "", 1}, {"interleave", "", 2}};
F_KW(F_PolarityType, F_PolarityWords);
const MOP_Keyword F_LaserWords[] = {{"on", "", 0}, {"idle", "", 1}, {"standby", "", 2}, {"off", "", 3}};
F_KW(F_LaserType, F_LaserWords);
const MOP_Keyword F_FocusWords[] = {{"init", "", 0}, {"learn", "", 1}, {"adjust", "", 2}, {"hold", "", 3},
                                    {"on", "", 4},   {"off", "", 5},   {"seq0", "", 6},   {"seq1", "", 7},
                                    {"seq2", "", 8}, {"seq3", "", 9},  {"seq4", "", 10}};
F_KW(F_FocusType, F_FocusWords);
const MOP_Keyword F_FocusLaserWords[] = {{"on", "", 0}, {"off", "", 1}, {"on_fullsr", "", 2}, {"off_fullsr", "", 3}};
F_KW(F_FocusLaserType, F_FocusLaserWords);
const MOP_Keyword F_EdgeWords[] = {{"standard", "", 0}, {"featureless", "", 1}, {"off", "", 2}};
F_KW(F_EdgeType, F_EdgeWords);
const MOP_Keyword F_ShutterWords[] = {{"internal", "", 0}, {"external", "", 1}};
F_KW(F_ShutterType, F_ShutterWords);
const MOP_Keyword F_ControlWords[] = {{"open", "", 0}, {"close", "", 1}};
F_KW(F_ControlType, F_ControlWords);
const MOP_Keyword F_DataWords[] = {{"enable", "", 0}, {"disable", "", 1}};
F_KW(F_DataType, F_DataWords);
// Here "on" is 1 and "off" is 0, the reverse of lists such as F_ControlWords that number from
// their first word. F_PosManual and F_PosInstall compare with 1.
const MOP_Keyword F_OnOffWords[] = {{"on", "", 1}, {"off", "", 0}};
F_KW(F_OnOffType, F_OnOffWords);
const MOP_Keyword F_LogWords[] = {{"plots", "", 0}, {"fplots", "", 1}, {"retrace", "", 2}, {"edges", "", 3},
                                  {"fedges", "", 4}};
F_KW(F_LogType, F_LogWords);
#undef F_KW

const MOP_ArgType* const U = &MOP_ArgTypeUnsigned;
const MOP_ArgType* const S = &MOP_ArgTypeString;
const MOP_ArgType* const H = &MOP_ArgTypeHex;
const MOP_ArgType* const PF = &MOP_ArgTypePseudoFloat;
// Combined with the level number of a row, as in 5 | O, to mark an argument that may be left out.
// The row before it then needs a handler too, as "reset" and "data mask" both have F_CrcReset.
constexpr u8 O = MOP_LEVEL_OPTIONAL;

// A command tree written as a flat list: the number in each row is its depth, and a row belongs to
// the nearest row above with a smaller depth, so order matters. "yeh head mode binary obx" follows
// depths 1 to 5. A row with a handler can end a line; one with nullptr needs more words. The first
// column of an argument row is also the name its handler looks up, so changing one means changing
// both.
const MOP_CmdRecord F_Commands[] = {
    {"yeh", nullptr, nullptr, "", 1, D},
    {"head", nullptr, nullptr, "", 2, D},
    {"mode", nullptr, nullptr, "Configure the exposure head control mode", 3, D},
    {"binary|program|simulate|disable", F_HeadMode, &F_ModeType, "The exposure head control mode", 4, D},
    {"corvid", nullptr, nullptr, "", 5, D},
    {"1.0|1.7x|2", F_HeadModeCorvid, &F_CorvidType, "The exposure head type", 6, D},
    {"obx", F_HeadModeObx, nullptr, "", 5, D},
    {"command", nullptr, nullptr, "Inform the exposure head of the head command", 3, D},
    {"standby", F_HeadCommand, &F_HcmdType, "The head command", 4, D},
    {"environment", F_HeadEnvironment, nullptr, "Determine the exposure head environment", 3, D},
    {"compatible", F_HeadCompatible, nullptr, "Verify the exposure head compatibility", 3, D},
    {"state", F_HeadState, nullptr, "Determine the exposure head state", 3, D},
    {"info", F_HeadInfoCmd, nullptr, "Determine the exposure head information", 3, D},
    {"plot", nullptr, nullptr, "", 2, D},
    {"command", nullptr, nullptr, "Inform the exposure head of the head command", 3, D},
    {"init|start|pause|restart|stop|abort", F_PlotCommand, &F_PlotType, "The plot command", 4, D},
    {"config", nullptr, nullptr, "Override the plot defaults", 3, D},
    {"tpg|fiber", nullptr, &F_SourceType, "The data source", 4, D},
    {"pattern", nullptr, U, "The pattern number for TPG plots", 5, D},
    {"high|low|interleave", nullptr, &F_PolarityType, "The polarity", 6, D},
    {"label", F_PlotConfig, S, "Label for TPG plots", 7, D},
    {"write", nullptr, nullptr, "", 2, D},
    {"laser", nullptr, nullptr, "", 3, D},
    {"mode", nullptr, nullptr, "Configure the write laser control mode", 4, D},
    {"on|idle|standby|off", F_LaserMode, &F_LaserType, "The write laser mode", 5, D},
    {"state", F_LaserState, nullptr, "Determine the write laser state", 4, D},
    {"info", F_LaserInfoCmd, nullptr, "Determine the write laser information", 4, D},
    {"stroke", nullptr, nullptr, "", 2, D},
    {"cal", nullptr, nullptr, "", 3, D},
    {"initiate", F_StrokeInitiate, nullptr, "Initiate the stroke calibration", 4, D},
    {"state", F_StrokeState, nullptr, "Determine the stroke calibration state", 4, D},
    {"required", F_StrokeRequiredCmd, nullptr, "Determine if a stroke calibration is required", 4, D},
    {"focus", nullptr, nullptr, "", 2, D},
    {"mode", nullptr, nullptr, "Configure the focus control mode", 3, D},
    {"init|learn|adjust|hold|on|off|seq0|seq1|seq2|seq3|seq4", F_FocusMode, &F_FocusType, "The focus mode", 4, D},
    {"laser", nullptr, nullptr, "Configure the focus laser mode", 3, D},
    {"on|off|on_fullsr|off_fullsr", F_FocusLaser, &F_FocusLaserType, "The focus laser mode", 4, D},
    {"state", F_FocusState, nullptr, "Determine the focus state", 3, D},
    {"cal", nullptr, nullptr, "", 3, D},
    {"reflect", F_FocusReflect, nullptr, "Send 'focus cal reflect' command to the head", 4, D},
    {"ramp", nullptr, nullptr, "Configure the focus ramp for the next plot", 3, D},
    {"pedestal", nullptr, PF, "The initial focus offset value", 4, D},
    {"slope", nullptr, PF, "The rate of change of focus offset", 5, D},
    {"length", nullptr, PF, "The length of the ramp", 6, D},
    {"start", F_FocusRamp, PF, "The offset to the start of the ramp", 7, D},
    {"edge", nullptr, nullptr, "", 2, D},
    {"mode", nullptr, nullptr, "", 3, D},
    {"standard|featureless|off", F_EdgeMode, &F_EdgeType, "The edge mode", 4, D},
    {"reset", F_EdgeReset, nullptr, "Reset the edge detect", 3, D},
    {"info", F_EdgeInfoCmd, nullptr, "Determine the edge detect information", 3, D},
    {"shutter", nullptr, nullptr, "", 2, D},
    {"control", nullptr, nullptr, "Open / close the internal / external shutter", 3, D},
    {"internal|external", nullptr, &F_ShutterType, "The shutter type", 4, D},
    {"open|close", F_Shutter, &F_ControlType, "The shutter control", 5, D},
    {"fault", nullptr, nullptr, "", 2, D},
    {"state", F_FaultState, nullptr, "Determine the fault state from the exposure head", 3, D},
    {"media", nullptr, nullptr, "", 2, D},
    {"query", nullptr, nullptr, "Determine if the media is supported", 3, D},
    {"media specifier", F_MediaQuery, S, "The media specifier", 4, D},
    {"set", nullptr, nullptr, "Set the media ( if the media is supported )", 3, D},
    {"media specifier", F_MediaSet, S, "The media specifier", 4, D},
    {"slot", nullptr, nullptr, "Set the media ( if the media is matched )", 3, D},
    {"media slot", nullptr, U, "The media slot", 4, D},
    {"media specifier", F_MediaSlot, S, "The media specifier", 5, D},
    {"block", nullptr, nullptr, "Read or write media data block", 3, D},
    {"read", nullptr, nullptr, "Read media data block", 4, D},
    {"media slot", F_BlockReadCmd, U, "The media slot", 5, D},
    {"write", nullptr, nullptr, "Write media data block", 4, D},
    {"media slot", F_BlockWrite, U, "The media slot", 5, D},
    {"test", nullptr, nullptr, "", 2, D},
    {"data", nullptr, nullptr, "", 3, D},
    {"mode", nullptr, nullptr, "Configure the control mode of the \"Data\" exposure head test", 4, D},
    {"enable|disable", F_DataMode, &F_DataType, "The data mode", 5, D},
    {"state", F_DataState, nullptr, "Determine the status of the \"Data\" exposure head test", 4, D},
    {"reset", F_DataReset, nullptr, "Reset the status of the \"Data\" exposure head test", 4, D},
    {"crc", nullptr, nullptr, "", 3, D},
    {"state", F_CrcState, nullptr, "Determine the status of the \"CRC\" exposure head test", 4, D},
    {"reset", F_CrcReset, nullptr, "Reset the status of the \"CRC\" exposure head test", 4, D},
    {"data mask", F_CrcReset, H, "The 8-bit data mask ( in hex )", 5 | O, D},
    {"setup", nullptr, nullptr, "", 2, D},
    {"head", nullptr, nullptr, "", 3, D},
    {"position", nullptr, nullptr, "Determine the head position for exposure head installation", 4, D},
    {"automatic", F_PosAutomatic, nullptr, "", 5, D},
    {"manual", nullptr, nullptr, "", 5, D},
    {"on|off", F_PosManual, &F_OnOffType, "", 6, D},
    {"install", nullptr, nullptr, "", 5, D},
    {"on|off", F_PosInstall, &F_OnOffType, "", 6, D},
    {"lv", nullptr, nullptr, "", 2, D},
    {"pattern", nullptr, nullptr, "Configure the flat panel registration mode", 3, D},
    {"off", F_LvOff, nullptr, "Disable flat panel registration mode", 4, D},
    {"pixel pattern", F_LvPattern, H, "Pixel data ( in hex )", 4 | MOP_LEVEL_REPEAT, D},
    {"log", nullptr, nullptr, "Log event in HMS block", 2, D},
    {"plots|fplots|retrace|edges|fedges", F_Log, &F_LogType, "Log event in HMS block", 3, D},
    {"property", nullptr, nullptr, "Read or write head RAROV property", 2, D},
    {"read", nullptr, nullptr, "Read RAROV property", 3, D},
    {"id", F_PropRead, U, "The property identifier", 4, D},
    {"index", F_PropRead, U, "The property index", 5 | O, D},
    {"write", nullptr, nullptr, "Write RAROV property", 3, D},
    {"id", nullptr, U, "The property identifier", 4, D},
    {"value", F_PropWrite, S, "The property value", 5, D},
    {"index", F_PropWrite, U, "The property index", 6 | O, D},
};

}  // namespace

// Makes the commands known to the monitor. The table has static storage, so it remains valid after
// this call returns.
void YEHMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }
