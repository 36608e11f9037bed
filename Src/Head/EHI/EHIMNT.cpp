// Head diagnostic commands: the handlers check their arguments in the monitor
// task and queue the work for "EHIMNT", which runs one command at a time and
// may wait for the head as long as the command allows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"
#include "Prd/PRD.h"

namespace {

constexpr u8 FLD = MOP_ACCESS_FIELD;
// Eight jobs can wait while a ninth runs, because the task takes its job off the queue before
// starting it. A further command is refused at once, so the monitor task does not block.
constexpr u32 F_QUEUE_ENTRIES = 8;
// Clock ticks per second, used to turn seconds into the tick counts that the kernel calls expect:
// 120 seconds becomes 2400 ticks.
constexpr UNSIGNED F_TICKS_PER_SECOND = 20;

struct F_Job;
// The returned status becomes the result the command ends with, 0 meaning success. The job still
// belongs to the task while the routine runs, so a routine must neither free it nor end the
// command itself.
typedef u16 (*F_Routine)(F_Job* job);
// One queued command. F_Post allocates and fills it in the monitor task. Once it is queued it
// belongs to the task, which frees it after the routine returns.
struct F_Job {
    MON_CmdContext context;
    // The meaning of each entry is agreed between one handler and its routine. Signed values are
    // stored as their u32 bit pattern and must be cast back to s32 before any arithmetic that
    // depends on the sign.
    u32 args[8];
    u32 count;
};

NU_QUEUE F_Queue;
NU_TASK F_Task;
// Counts answers that have arrived. It starts at 0, so F_Wait blocks until a completion releases
// it. An answer that comes in before F_Wait is reached is kept as a count and not lost.
NU_SEMAPHORE F_Answer;
// Number of the request now being waited for. F_Tag advances it for each new request, and F_Wait
// advances it once more on a timeout, so at any moment one number at most is accepted.
u32 F_Sequence = 0;
u16 F_Status = 0;
// The answer of the latest request, like F_Status, F_Fields and F_FieldCount. The next request may
// overwrite all of them, so a routine must use or copy what it needs before it issues another.
u32 F_Value = 0;
u32 F_Fields[16];
u16 F_FieldCount = 0;
// How long F_Wait waits for one answer, in ticks. A routine with a slow request raises it around
// that request, and the task sets it back before each command.
UNSIGNED F_Allowance = 120 * F_TICKS_PER_SECOND;

// ---- Waiting for one answer -----------------------------------------------------------------
// The context carries the request's number so that an answer arriving after
// its command gave up is not taken for the next one's.
void* F_Tag() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++F_Sequence)); }
// Each completion must pass this test before it stores anything. F_DoneStatus alone would guard
// the status, but a late answer could still overwrite values belonging to a newer request.
bool F_Current(void* c) { return reinterpret_cast<std::uintptr_t>(c) == F_Sequence; }
// Last step of each completion. The status is stored before the semaphore is released, because the
// waiting task may run as soon as the release happens and reads F_Status straight away.
void F_DoneStatus(u16 st, void* c) {
    if (!F_Current(c)) return;
    F_Status = st;
    NU_Release_Semaphore(&F_Answer);
}
// Completion for answers with a single value. It stores the value first and leaves the status and
// the wake-up to F_DoneStatus, so F_Value is in place when F_Wait returns.
void F_DoneU32(u16 st, void* c, u32 v) {
    if (!F_Current(c)) return;
    F_Value = v;
    F_DoneStatus(st, c);
}
// Completion for answers with several values. At most 16 are kept, the size of F_Fields, and
// further ones are dropped. Routines compare F_FieldCount with the number they print before they
// use the fields.
void F_DoneFields(u16 st, void* c, const u32* f, u16 n) {
    if (!F_Current(c)) return;
    F_FieldCount = n > 16 ? 16 : n;
    if (f != nullptr) std::memcpy(F_Fields, f, F_FieldCount * sizeof(u32));
    F_DoneStatus(st, c);
}

// Turns an asynchronous request into a plain call: the argument is the result of issuing it, the
// return value is the status of its answer. If issuing failed, no answer is expected and the error
// comes back at once. The tag is created while the arguments of the request are evaluated, so it
// is valid before the head can answer.
u16 F_Wait(u16 issued) {
    if (issued != 0) return issued;
    const STATUS st = NU_Obtain_Semaphore(&F_Answer, F_Allowance);
    if (st == NU_TIMEOUT) {
        ++F_Sequence;  // the late answer is dropped
        return EHI_ERR_RESPONSE_TIMEOUT;
    }
    // Anything other than success or a timeout means that the semaphore itself is unusable, and no
    // later command could wait on it.
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHIMNT semaphore", "EHIMNT", __LINE__);
    return F_Status;
}

// ---- The task ---------------------------------------------------------------------------------
VOID F_TaskEntry(UNSIGNED, VOID*) {
    for (;;) {
        // A queue message is two words: the job pointer and the routine pointer, in the order in
        // which F_Post writes them.
        UNSIGNED entry[2] = {};
        UNSIGNED size = 0;
        if (NU_Receive_From_Queue(&F_Queue, entry, 2, &size, NU_SUSPEND) != NU_SUCCESS) continue;
        F_Job* job = reinterpret_cast<F_Job*>(entry[0]);
        F_Routine routine = reinterpret_cast<F_Routine>(entry[1]);
        // Takes any count left over from an earlier command. Without this, the first F_Wait of the
        // new command would return immediately with the old status, before the head had answered.
        while (NU_Obtain_Semaphore(&F_Answer, NU_NO_SUSPEND) == NU_SUCCESS) {
        }
        // Covers a routine that raised the allowance and returned before lowering it again.
        F_Allowance = 120 * F_TICKS_PER_SECOND;
        const u16 status = routine(job);
        // The context lives inside the job, so the command must be ended before the buffer is
        // freed.
        MON_CmdEnd(job->context, status);
        UTL_BufferFree(job);
    }
}

// A command that could not be queued is refused by its error line alone: it
// never started, so it has no result to end with.
int F_Refuse(MON_CmdContext c, const char* text) { return MON_CmdErrorPrint(c, text); }

// Runs in the monitor task and does not suspend, neither for the buffer nor for the queue. It
// returns 0 once the job is queued. The outcome of the command itself is reported later, when the
// task calls MON_CmdEnd.
int F_Post(MON_CmdContext c, F_Routine routine, std::initializer_list<u32> args) {
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_Job), NU_NO_SUSPEND) != 0 || area == nullptr)
        return F_Refuse(c, "Too many commands in progress");
    // The buffer is raw storage. Constructing the job with empty braces zeroes count and args, so
    // a routine that reads an argument its handler did not pass finds 0.
    F_Job* job = new (area) F_Job{};
    job->context = c;
    // Arguments beyond the eighth are dropped silently; a handler needing more must have the array
    // enlarged along with this limit.
    for (u32 a : args)
        if (job->count < 8) job->args[job->count++] = a;
    UNSIGNED entry[2] = {reinterpret_cast<UNSIGNED>(job), reinterpret_cast<UNSIGNED>(routine)};
    // Ownership passes to the task only when the send succeeds. After a failed send the job is
    // still ours and has to be freed here.
    if (NU_Send_To_Queue(&F_Queue, entry, 2, NU_NO_SUSPEND) != NU_SUCCESS) {
        UTL_BufferFree(job);
        return F_Refuse(c, "Too many commands in progress");
    }
    return 0;
}

// A line that changes what the head does (its lasers, optics, shutter,
// calibration, tables or stored parameters) asks the holders first: under a
// plot it would change the exposure the plot is writing.
int F_Act(MON_CmdContext c, F_Routine routine, std::initializer_list<u32> args) {
    // When the holder check refuses the line, nothing is queued and the handler is finished.
    // Commands that merely read go through F_Post directly and are therefore accepted during a
    // plot.
    if (PRD_HolderLineRefused(c, PRD_HOLD_HEAD)) return 0;
    return F_Post(c, routine, args);
}

// Reads an argument by the name of its record in F_Records. For a keyword argument the value is
// the number in the keyword's row, so "focus learn" yields 1. An argument that was not typed gives
// the fallback, which lets optional arguments share a handler with the short form.
u32 F_Arg(const char* name, u32 fallback = 0) {
    if (!MOP_ArgPresent(name)) return fallback;
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}
// Signed counterpart of F_Arg, used where a value may be negative or is to be range checked.
// F_Range takes s32, so a negative entry is seen as negative and not as a huge positive number.
s32 F_SArg(const char* name, s32 fallback = 0) {
    if (!MOP_ArgPresent(name)) return fallback;
    s32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

// An argument out of range is a command error like a parse error: its line
// only; the command does not run, so it has no result line.
void F_OutOfRange(MON_CmdContext c) { MON_CmdErrorPrint(c, "Parameter out of range"); }
// Prints the error line itself when the value is outside the limits. A handler that gets false
// just returns 0 and must print nothing more.
bool F_Range(MON_CmdContext c, s32 v, s32 low, s32 high) {
    if (EHI_ArgumentRangeCheck(v, low, high) == 0) return true;
    F_OutOfRange(c);
    return false;
}

// Number of pixels across the stroke. If it cannot be read or is 0, 240 is assumed, which gives
// 120 pixel pairs numbered 0 to 119. The handlers use it for their limits and the routines for
// their loops, so both agree on the last pair.
u16 F_PixelCount() {
    u16 n = 0;
    if (EHI_StrokeWidthGet(&n) != 0 || n == 0) return 240;
    return n;
}

// ---- Routines (in "EHIMNT") ------------------------------------------------------------------
void F_ParamDone(u16 s, void* c, u32, void*, u32) { F_DoneStatus(s, c); }

// The head follows the drum it sits at: its diameter and target speed, applied at once.
u16 F_DrumConfig() {
    u32 diameter = 0;
    s32 speed = 0;
    // The lock spans both writes and the configuration request, so they reach the head as one
    // group. Errors are carried in st and not returned early, so that the unlock below is reached
    // on each path.
    YEH_ParameterLock();
    u16 st = 0;
    // If the diameter cannot be read, its write is skipped and st stays 0, so the speed is still
    // sent and the configuration is still applied.
    if (PRD_DrumDiameterGet(&diameter) == 0) st = F_Wait(YEH_ParameterWrite(4, diameter, 4, F_Tag(), F_DoneStatus));
    // A drum that is stopped (or not yet initialised) has no target speed: the
    // head is told 0 rather than left with the last one.
    if (PRD_DrumTargetVelocityGet(&speed) != 0 || speed < 0) speed = 0;
    if (st == 0) st = F_Wait(YEH_ParameterWrite(5, static_cast<u32>(speed), 4, F_Tag(), F_DoneStatus));
    if (st == 0) st = F_Wait(YEH_ParameterConfig(F_Tag(), F_DoneStatus));
    YEH_ParameterUnlock();
    return st;
}

// Sends the drum data first and then the focus mode. Modes other than learn are finished with one
// answer. Learning goes on in the head after it has accepted the mode, so it is polled until the
// state is no longer busy, the time is up or the port closes.
u16 R_Focus(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st == 0) st = F_DrumConfig();
    if (st != 0) return st;
    if (j->args[0] != YEH_FOCUS_LEARN) return F_Wait(YEH_FocusMode(j->args[0], F_Tag(), F_DoneStatus));
    u16 timeout = 120;
    // The time limit for learning comes from head parameter 28, in seconds. Failing to read it is
    // not an error for the command; 120 seconds are used then.
    if (F_Wait(YEH_ParameterRead(28, &timeout, 2, F_Tag(), [](u16 s, void* c, u32, void*, u32) {
            F_DoneStatus(s, c);
        })) != 0)
        timeout = 120;
    st = F_Wait(YEH_FocusMode(YEH_FOCUS_LEARN, F_Tag(), F_DoneStatus));
    if (st != 0) return st;
    const UNSIGNED start = NU_Retrieve_Clock();
    for (;;) {
        st = F_Wait(YEH_FocusState(F_Tag(), F_DoneStatus));
        // Any status but busy ends the polling and is the result of the command, whether it is 0
        // for success or an error.
        if (st != EHI_ERR_FOCUS_BUSY) return st;
        // The difference of two unsigned clock values stays right when the clock wraps between
        // them. With a timeout of 120 the limit is 2400 ticks, and the command gives up with 44537
        // once more than that has passed.
        if (NU_Retrieve_Clock() - start > static_cast<UNSIGNED>(timeout) * F_TICKS_PER_SECOND) return 44537;
        UNSIGNED bits = 0;
        // Serves two purposes: it pauses 2 ticks, a tenth of a second, between polls, and it ends
        // the loop early if the port is closed meanwhile.
        if (NU_Retrieve_Events(&EHI_Events, EHI_EV_CLOSED, NU_OR_CONSUME, &bits, 2) == NU_SUCCESS)
            return EHI_ERR_PORT_CLOSED;
    }
}

u16 R_FocusLaser(F_Job* j) { return F_Wait(YEH_FocusLaserMode(j->args[0], F_Tag(), F_DoneStatus)); }

// args: 2 to hold the lens or 1 to release it, then the position. A negative position keeps its
// two's complement form through the casts: -500 is sent as 0xFE0C.
u16 R_Lpos(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_LensPosition(static_cast<u8>(j->args[0]), static_cast<u16>(j->args[1]), F_Tag(),
                                      F_DoneStatus));
}

// args: the mode, then a bit mask of flags. H_Mask passes 1 for off or 2 for on, and H_MaskSave
// passes 3 with an empty mask. Mode 0, used by R_MaskList, takes a flag number in place of the bit
// mask.
u16 R_Mask(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_Mask(static_cast<u8>(j->args[0]), j->args[1], F_Tag(), F_DoneU32));
}

// The flag byte: bit 0 the flag is asserted, bit 1 it is masked.
u16 R_MaskList(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    // Indexed by flag number: the error code whose description serves as the text of that flag.
    // The array length, the loop limit and the range in H_Mask all have to agree.
    static const u16 codes[25] = {44952, 44957, 44952, 44953, 44954, 44955, 44956, 44949, 44950,
                                  44951, 44958, 44959, 45030, 45028, 45027, 44982, 44983, 44978,
                                  44977, 44981, 44976, 44979, 44946, 44947, 44948};
    MON_CmdPrintf(j->context, 1, "Head status flags: (! = flag is asserted, * = flag is masked)\n");
    // Room for two items of at most 159 characters each and the terminator, since snprintf cuts an
    // item to its buffer. Printing more than two items per line would need a larger buffer.
    char line[2 * 160 + 2] = "";
    for (u32 flag = 0; flag < 25; ++flag) {
        const u16 st = F_Wait(EHIAP0_Mask(0, flag, F_Tag(), F_DoneU32));
        if (st != 0) return st;
        // Asserted takes precedence: a flag that is both asserted and masked has the value 3 and
        // shows "!".
        const char mark = (F_Value & 1) ? '!' : ((F_Value & 2) ? '*' : ' ');
        const char* text = nullptr;
        if (ERR_DescriptionGet(codes[flag], &text) != 0 || text == nullptr) text = "";
        char item[160];
        std::snprintf(item, sizeof item, " %c%-2ld %-34s", mark, static_cast<long>(flag), text);
        std::strcat(line, item);
        // An odd flag number completes a pair. Flag 24 has no partner and is printed on a line by
        // itself.
        if (flag % 2 == 1 || flag == 24) {
            MON_CmdPrintf(j->context, 1, "%s\n", line);
            line[0] = 0;
        }
    }
    return 0;
}

u16 R_Interval(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    // The cast to a plain pointer hides the completion's signature from the compiler, so
    // completion and parser must be matched by hand. In this file EHIAP0_ParseStatus goes with
    // F_DoneStatus, the parsers for one byte or word with F_DoneU32, and those for several values
    // with F_DoneFields.
    return F_Wait(EHIAP0_SendU8(0x22, static_cast<u8>(j->args[0]), F_Tag(), reinterpret_cast<void*>(F_DoneStatus),
                                EHIAP0_ParseStatus));
}

u16 R_SpotFull(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_SpotFull(static_cast<u8>(j->args[0]), F_Tag(), F_DoneStatus));
}

u16 R_Status(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    const u16 answer =
        F_Wait(EHIAP0_Send(0x23, F_Tag(), reinterpret_cast<void*>(F_DoneFields), EHIAP0_ParseGeneralStatus));
    // The display uses fields 0 to 8. With fewer than nine nothing is printed and the status of
    // the answer is returned.
    if (answer != 0 || F_FieldCount < 9) return answer;
    static const char* const states[] = {"Off",      "On",      "On (current mode)", "Idle",
                                         "Disabled", "Enabled", "Calibrate",         "Standby"};
    const MON_CmdContext m = j->context;
    const u32* f = F_Fields;
    MON_CmdPrintf(m, 1, "       Laser Status: %s\n", f[0] < 8 ? states[f[0]] : "unknown");
    MON_CmdPrintf(m, 1, "         PHC Status: 0x%02X\n", static_cast<unsigned>(f[0]));
    MON_CmdPrintf(m, 1, "         LVD Status: 0x%02X\n", static_cast<unsigned>(f[1]));
    MON_CmdPrintf(m, 1, "         DTD Status: 0x%02X\n", static_cast<unsigned>(f[2]));
    // Turns thousandths into a whole part and one decimal, cutting off the rest: 45678 becomes 45
    // and 6, shown as 45.6.
    auto tenths = [](u32 v) { return std::pair<unsigned, unsigned>(v / 1000, v % 1000 / 100); };
    const auto h = tenths(f[3]), c = tenths(f[4]), a = tenths(f[5]);
    MON_CmdPrintf(m, 1, "           Humidity: %u.%01u [%%]\n", h.first, h.second);
    MON_CmdPrintf(m, 1, "     Head case temp: %u.%01u C\n", c.first, c.second);
    MON_CmdPrintf(m, 1, "   PHC ambient temp: %u.%01u C\n", a.first, a.second);
    // The two debug words are shown only when the expert messages of the head are switched on.
    if (VBS_MessageCheck(EHI_VBS_EXPERT)) {
        MON_CmdPrintf(m, 1, "  Head Debug Word 0: 0x%04X\n", static_cast<unsigned>(f[7]));
        MON_CmdPrintf(m, 1, "  Head Debug Word 1: 0x%04X\n", static_cast<unsigned>(f[8]));
    }
    return 0;
}

u16 R_Edge(F_Job* j) {
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    return F_Wait(YEH_EdgeMode(j->args[0], F_Tag(), F_DoneStatus));
}

u16 R_Laser(F_Job* j) {
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    return F_Wait(YEH_WriteLaserMode(j->args[0], F_Tag(), F_DoneStatus));
}

// args: 1 to open or 0 to close, then whether "hw" was typed. The "hw" form sets the board's own
// bit without asking the head, so it works with the head offline too.
u16 R_Shutter(F_Job* j) {
    if (j->args[1]) {
        LCA_ShutterSet(static_cast<u8>(j->args[0]));
        return 0;
    }
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    // The request uses the opposite sense of the keyword table: open is 1 there and is sent as 0,
    // close is 0 and is sent as 1.
    return F_Wait(YEH_ShutterControl(0, j->args[0] ? 0 : 1, F_Tag(), F_DoneStatus));
}

// Computes a whole correction series from a start value and a slope and writes it pair by pair. It
// stops at the first failed write, which leaves the earlier pairs changed. Keeping the table is a
// separate command, R_ScorrSave.
u16 R_ScorrInit(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    EHI_CurrentMedia m;
    EHI_CurrentMediaGet(&m);
    MON_CmdPrintf(j->context, 1, "Initializing SCORR for media \"%s\" %s, Image mode=%lu\n", m.name, m.colour,
                  static_cast<unsigned long>(m.image_mode));
    const u32 pairs = F_PixelCount() / 2u;
    s16 values[256];
    // The arguments are thousandths of a percent and the head takes hundredths, hence the division
    // by 10: 12345 becomes 1234. The slope is doubled because one step of the series covers two
    // pixels: 500 gives 50, then 100. Both must be cast to s32 first, or a negative value would be
    // divided as a huge unsigned one.
    EHI_ScorrInitSeries(static_cast<s32>(j->args[0]) / 10, static_cast<s32>(j->args[1]) / 10 * 2,
                        pairs > 256 ? 256 : pairs, values);
    // Limited to 256 like the series above, which is the size of the array and also the range of
    // the u8 pair number.
    for (u32 p = 0; p < pairs && p < 256; ++p) {
        const u16 st = F_Wait(EHIAP0_CorrectionWrite(static_cast<u8>(p), static_cast<u16>(values[p]), F_Tag(),
                                                     F_DoneStatus));
        if (st != 0) return st;
    }
    return 0;
}


// 'laser on' and the polling of the write-laser state.
u16 R_LaserOn(F_Job*) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    // The laser power is written back so that the head applies the stored value.
    u32 power = 0;
    YEH_ParameterLock();
    st = F_Wait(YEH_ParameterRead(6, &power, 4, F_Tag(), F_ParamDone));
    // Runs only after a successful read, so the initial 0 in power cannot reach the head as a
    // power setting.
    if (st == 0) st = F_Wait(YEH_ParameterWrite(6, power, 4, F_Tag(), F_DoneStatus));
    if (st == 0) st = F_Wait(YEH_ParameterConfig(F_Tag(), F_DoneStatus));
    YEH_ParameterUnlock();
    if (st != 0) return st;
    u16 timeout = 120;
    // Parameter 26 holds the time limit for switching on, in seconds; 120 is used if it cannot be
    // read.
    if (F_Wait(YEH_ParameterRead(26, &timeout, 2, F_Tag(), [](u16 s, void* c, u32, void*, u32) {
            F_DoneStatus(s, c);
        })) != 0)
        timeout = 120;
    st = F_Wait(YEH_WriteLaserMode(YEH_LASER_ON, F_Tag(), F_DoneStatus));
    if (st != 0) return st;
    const UNSIGNED start = NU_Retrieve_Clock();
    for (;;) {
        st = F_Wait(YEH_WriteLaserState(F_Tag(), F_DoneStatus));
        if (st != EHI_ERR_WRITE_LASER_BUSY) return st;
        // Same wrap-proof comparison as in R_Focus. Here 44538 reports that the laser was still
        // busy when the time ran out.
        if (NU_Retrieve_Clock() - start > static_cast<UNSIGNED>(timeout) * F_TICKS_PER_SECOND) return 44538;
        UNSIGNED bits = 0;
        if (NU_Retrieve_Events(&EHI_Events, EHI_EV_CLOSED, NU_OR_CONSUME, &bits, 2) == NU_SUCCESS)
            return EHI_ERR_PORT_CLOSED;
    }
}

// Copies of the records that the version and laser information answers deliver. The completions
// copy them because the routine reads them later, in its own task, after F_Wait has returned.
YEH_HeadInfoRecord F_Info;
YEH_WriteLaserInfoRecord F_Laser;
u32 F_Position[4];

// Looks up a text for a code sent by the head. The bounds check is needed because the code comes
// from outside and may be larger than the table.
const char* F_Pick(const char* const* texts, u32 count, u32 code) { return code < count ? texts[code] : "???"; }

u8 F_VersionBytes[13];

// Version answer: software at bytes 0-1, build date and time at 2-7, PHC
// hardware 8, PHC LCA 9, LVD hardware 10, LVD LCA 11, model 12.
u16 F_PhcVersion(MON_CmdContext m) {
    const u16 st = F_Wait(EHIAP0_Send(0x21, F_Tag(),
                                      reinterpret_cast<void*>(+[](u16 s, void* c, const u8* b, u16) {
                                          if (F_Current(c) && b != nullptr) std::memcpy(F_VersionBytes, b, 13);
                                          F_DoneStatus(s, c);
                                      }),
                                      EHIAP0_ParseVersion));
    if (st != 0) return st;
    const u8* b = F_VersionBytes;
    static const char* const models[] = {"", "(K7X Imaging)"};
    MON_CmdPrintf(m, 1, " PHC software build date: %02u/%02u/%02u %02u:%02u:%02u\n", b[2], b[3], b[4], b[5], b[6], b[7]);
    MON_CmdPrintf(m, 1, "    PHC software version: %u.%02u\n", b[0], b[1]);
    MON_CmdPrintf(m, 1, "    PHC hardware version: %u %s\n", b[8], b[12] < 2 ? models[b[12]] : "???");
    // The byte packs both parts of the version, the upper three bits and the lower five: 0x45 is
    // shown as 2.05.
    MON_CmdPrintf(m, 1, "         PHC LCA version: %u.%02u\n", b[9] >> 5, b[9] & 0x1Fu);
    MON_CmdPrintf(m, 1, "    LVD hardware version: %u\n", b[10]);
    // Unlike the PHC byte above, this one is split into two halves of four bits: 0x23 is shown as
    // 2.03.
    MON_CmdPrintf(m, 1, "         LVD LCA version: %u.%02u\n", b[11] >> 4, b[11] & 0xFu);
    return 0;
}

// The extended values as the head sent them, most significant byte first.
unsigned F_Ext16(const YEH_HeadInfoRecord& r, u32 at) {
    return static_cast<unsigned>(r.extended_values[at]) << 8 | r.extended_values[at + 1];
}
// Replaces bytes outside the printable ASCII range with "?", so that a version letter that was not
// set cannot put control characters on the monitor.
char F_Letter(u8 c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; }

// The layout of the extended values depends on the head type, so equal labels are read from
// different offsets. For types 3 and 5, bytes 2 and 3 are two single characters and the other
// values shown are two-byte words. Types without a layout print nothing.
void F_Capabilities(MON_CmdContext m, const YEH_HeadInfoRecord& r) {
    switch (r.head_type) {
        case 2:
            MON_CmdPrintf(m, 1, "      HC version: %u\n", F_Ext16(r, 0));
            MON_CmdPrintf(m, 1, "  Xilinx version: %u\n", F_Ext16(r, 2));
            MON_CmdPrintf(m, 1, "Laser driver bottom: %u\n", F_Ext16(r, 4));
            MON_CmdPrintf(m, 1, "Laser driver Top: %u\n", F_Ext16(r, 6));
            break;
        case 3: {
            static const char* const lasers[] = {"Toshiba", "Hitachi"};
            static const char* const beams[] = {"not ", ""};
            MON_CmdPrintf(m, 1, "      HC version: %u\n", F_Ext16(r, 0));
            MON_CmdPrintf(m, 1, "  Xilinx version: %u\n", F_Ext16(r, 4));
            MON_CmdPrintf(m, 1, "     WLP version: %c rev %c\n", F_Letter(r.extended_values[2]),
                          F_Letter(r.extended_values[3]));
            MON_CmdPrintf(m, 1, "     Focus laser: %s\n", F_Pick(lasers, 2, F_Ext16(r, 6)));
            MON_CmdPrintf(m, 1, " Beam correction: %spresent\n", F_Pick(beams, 2, F_Ext16(r, 8)));
            break;
        }
        case 4:
            MON_CmdPrintf(m, 1, "      HC version: %u.%02u\n", F_Ext16(r, 0), F_Ext16(r, 2));
            MON_CmdPrintf(m, 1, "  Xilinx version: %u.%02u.%02u\n", F_Ext16(r, 4), F_Ext16(r, 6), F_Ext16(r, 8));
            break;
        case 5:
            MON_CmdPrintf(m, 1, "     HC version: %u\n", F_Ext16(r, 0));
            MON_CmdPrintf(m, 1, "Xilinx1 version: %u\n", F_Ext16(r, 4));
            MON_CmdPrintf(m, 1, "Xilinx2 version: %u\n", F_Ext16(r, 6));
            MON_CmdPrintf(m, 1, "Xilinx3 version: %u\n", F_Ext16(r, 8));
            MON_CmdPrintf(m, 1, "    WLP version: %c rev %c\n", F_Letter(r.extended_values[2]),
                          F_Letter(r.extended_values[3]));
            MON_CmdPrintf(m, 1, "    KRV version: %u\n", F_Ext16(r, 10));
            break;
        default: break;
    }
}

// Head types 0 and 1 answer the older version request and are handled by F_PhcVersion. Others are
// asked for the head information record, with a block of capabilities when the record is marked as
// extended.
u16 R_HeadVersion(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    if (EHI_Core.type <= 1) return F_PhcVersion(j->context);
    st = F_Wait(YEH_HeadInfo(F_Tag(), [](u16 s, void* c, const YEH_HeadInfoRecord* r) {
        // The tag is checked here as well as in F_DoneStatus, because a late answer must not
        // replace the record while a newer command is printing from it.
        if (F_Current(c) && r != nullptr) F_Info = *r;
        F_DoneStatus(s, c);
    }));
    if (st != 0) return st;
    static const char* const types[] = {"Corvid 1", "Corvid 1.7x", "OBX", "Corvid II"};
    static const char* const models[] = {"", "(K7X Imaging)"};
    static const char* const builds[] = {"Engineering", "Alpha", "Beta", "Release"};
    const YEH_HeadInfoRecord& r = F_Info;
    const MON_CmdContext m = j->context;
    // Types 4 and 5 have no type text: they show "???" like any unknown code.
    MON_CmdPrintf(m, 1, "       Head type: %s %s\n", F_Pick(types, 4, r.head_type), F_Pick(models, 2, r.head_model));
    if (r.build_letter != 0)
        MON_CmdPrintf(m, 1, "Firmware version: %u.%02u%c %s\n", r.firmware_major, r.firmware_minor,
                      'a' + r.build_letter, F_Pick(builds, 4, r.firmware_build));
    else
        MON_CmdPrintf(m, 1, "Firmware version: %u.%02u %s\n", r.firmware_major, r.firmware_minor,
                      F_Pick(builds, 4, r.firmware_build));
    MON_CmdPrintf(m, 1, "   Serial number: %s\n", r.serial_number);
    MON_CmdPrintf(m, 1, "   Data block size: %lu\n", static_cast<unsigned long>(r.data_block_size));
    if (r.extended == 1) F_Capabilities(m, r);
    return 0;
}

// Protocol 0 answer: current, power, setpoint power, diode temperature, state, mode.
u16 F_LaserInfoP0(MON_CmdContext m) {
    const u16 st = F_Wait(EHIAP0_Send(0x48, F_Tag(), reinterpret_cast<void*>(F_DoneFields), EHIAP0_ParseLaserInfo));
    if (st != 0 || F_FieldCount < 6) return st;
    static const char* const types[] = {"20W", "40W", "Ombrix", "Corvid 2"};
    static const char* const states[] = {"Off",      "On",      "On (current mode)", "Idle",
                                         "Disabled", "Enabled", "Calibrate",         "Standby"};
    static const char* const modes[] = {"closed-loop,(original mode)", "closed-loop, o/p pwr cntrl",
                                        "open-loop, o/p pwr cntrl"};
    const u32* f = F_Fields;
    const unsigned long sp = f[2];
    const unsigned current = f[0], power = f[1], temp = f[3];
    MON_CmdPrintf(m, 1, "  Thermal head type: %s\n", F_Pick(types, 4, EHI_Core.type));
    MON_CmdPrintf(m, 1, "  Write laser state: %s\n", f[4] < 8 ? states[f[4]] : "unknown");
    MON_CmdPrintf(m, 1, "         Laser mode: %s\n", f[5] < 3 ? modes[f[5]] : "unknown");
    MON_CmdPrintf(m, 1, "     Setpoint power: %3lu.%02lu W\n", sp / 1000, sp % 1000 / 10);
    MON_CmdPrintf(m, 1, "              Power: %3u.%02u W\n", power / 1000, power % 1000 / 10);
    MON_CmdPrintf(m, 1, "            Current: %3u.%02u A\n", current / 1000, current % 1000 / 10);
    MON_CmdPrintf(m, 1, "         Diode temp: %3u.%01u C\n", temp / 1000, temp % 1000 / 100);
    const unsigned long on = EHIPRM_LaserOnTimeGet();
    // The time is in seconds. Dividing the remainder of an hour by 36 gives hundredths of an hour:
    // 5400 seconds leave 1800, which is 50, shown as 1.50 hours.
    MON_CmdPrintf(m, 1, "      Laser on time: %3lu.%02lu hours\n", on / 3600, on % 3600 / 36);
    return 0;
}

// Picks the request by protocol: protocol 0 is handled by F_LaserInfoP0, others use the record
// answer.
u16 R_LaserInfo(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    if (EHI_Core.protocol == 0) return F_LaserInfoP0(j->context);
    st = F_Wait(YEH_WriteLaserInfo(F_Tag(), [](u16 s, void* c, const YEH_WriteLaserInfoRecord* r) {
        if (F_Current(c) && r != nullptr) F_Laser = *r;
        F_DoneStatus(s, c);
    }));
    if (st != 0) return st;
    static const char* const types[] = {"20W", "40W", "Ombrix", "Corvid 2"};
    // These state codes are numbered differently from those of protocol 0: here 0 is "On", there
    // it is "Off". The two tables must not be merged.
    static const char* const states[] = {"On", "On (current mode)", "Disabled", "Off"};
    const MON_CmdContext m = j->context;
    MON_CmdPrintf(m, 1, "  Thermal head type: %s\n", F_Pick(types, 4, EHI_Core.type));
    MON_CmdPrintf(m, 1, "  Write laser state: %s\n", F_Laser.state < 4 ? states[F_Laser.state] : "unknown");
    const unsigned long sp = F_Laser.setpoint, mv = F_Laser.measured;
    // The same two record fields hold power in state 0 and current in state 1, so the state
    // decides label and unit. In the remaining states no values are shown.
    if (F_Laser.state == 0) {
        MON_CmdPrintf(m, 1, "     Setpoint power: %3lu.%02lu W\n", sp / 1000, sp % 1000 / 10);
        MON_CmdPrintf(m, 1, "              Power: %3lu.%02lu W\n", mv / 1000, mv % 1000 / 10);
    } else if (F_Laser.state == 1) {
        MON_CmdPrintf(m, 1, "   Setpoint current: %3lu.%02lu A\n", sp / 1000, sp % 1000 / 10);
        MON_CmdPrintf(m, 1, "            Current: %3lu.%02lu A\n", mv / 1000, mv % 1000 / 10);
    }
    return 0;
}

// Refused for head types 0 and 1, which get EHI_ERR_NEEDS_OBX_CORVID2. The online check comes
// first, so an offline head is reported as such.
u16 R_FocusPosition(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st == 0 && EHI_Core.type <= 1) st = EHI_ERR_NEEDS_OBX_CORVID2;
    if (st != 0) return st;
    st = F_Wait(YEH_SetupHeadPosition(0, F_Tag(), [](u16 s, void* c, u32 state, s16 sum, s16 difference, s16) {
        if (F_Current(c)) {
            F_Position[0] = state;
            // Widening through s32 keeps the sign in the unsigned array, and the printing casts it
            // back. The value shown as the focus position is the difference, although the callback
            // receives the sum first.
            F_Position[1] = static_cast<u32>(static_cast<s32>(difference));
            F_Position[2] = static_cast<u32>(static_cast<s32>(sum));
        }
        F_DoneStatus(s, c);
    }));
    if (st != 0) return st;
    static const char* const states[] = {"???", "Out-of-Range", "Saturation", "Within Range", "Good Range"};
    MON_CmdPrintf(j->context, 1, "Position State = %s\n", F_Pick(states, 5, F_Position[0]));
    MON_CmdPrintf(j->context, 1, "Focus Position = %d\n", static_cast<int>(static_cast<s32>(F_Position[1])));
    MON_CmdPrintf(j->context, 1, "Focus Sum      = %d\n", static_cast<int>(static_cast<s32>(F_Position[2])));
    return 0;
}

// args: the parameter group. The group numbers come from F_Groups; 9 is not among them and is what
// H_Nvs passes when no group was typed.
u16 R_Nvs(F_Job* j) {
    const u16 st = EHI_OnlineProtocol0Check();
    if (st != 0) return st;
    return F_Wait(EHIPRM_LoadStart(F_DoneStatus, F_Tag(), j->args[0]));
}

// Prints the counters from the stored parameters and sends no request of its own to the head
// beyond the online check. Slots without a media name are skipped. Slots count from 0 internally
// and are shown from 1.
u16 R_StatsMedia(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    for (u16 slot = 0; slot < EHI_SLOTS; ++slot) {
        char name[40] = "", colour[40] = "";
        if (PRM_KeyRead(4701, slot, 0, name) != 0 || name[0] == 0) continue;
        PRM_KeyRead(4702, slot, 0, colour);
        if (colour[0] != 0)
            MON_CmdPrintf(j->context, 1, "Head Media Statistics for HDM %u (%s,%s)\n", slot + 1u, name, colour);
        else
            MON_CmdPrintf(j->context, 1, "Head Media Statistics for HDM %u (%s)\n", slot + 1u, name);
        static const char* const lines[] = {"Total Plots:        %u\n", "Failed Plots:        %u\n",
                                            "Total Retraces:      %u\n", "Total Edge Detects:  %u\n",
                                            "Failed Edge Detects: %u\n"};
        for (u16 k = 0; k < 5; ++k) {
            u16 v = 0;
            // The five counters have consecutive keys, 4901 to 4905, in the order of the texts
            // above. R_StatsMediaInit clears the same five.
            PRM_KeyRead(static_cast<u16>(4901 + k), slot, 0, &v);
            MON_CmdPrintf(j->context, 1, lines[k], static_cast<unsigned>(v));
        }
    }
    return 0;
}

// args: the table index, then the value less one. Indexes past the last pair are commands for the
// whole table. With 240 pixels the pairs are 0 to 119, H_StrokeInit uses 120 to fill the table,
// and H_StrokeSave uses 240 to save it.
u16 R_Stroke(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_StrokeValue(static_cast<u8>(j->args[0]), static_cast<u16>(j->args[1]), F_Tag(),
                                     F_DoneStatus));
}

// ---- Beam pointing, debug, flatten, stream --------------------------------------------------
u16 R_BpCurrent(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 st = F_Wait(EHIAP0_SendU16(0x35, static_cast<u16>(j->args[0]), F_Tag(),
                                         reinterpret_cast<void*>(F_DoneU32), EHIAP0_ParseWord));
    if (st != 0) return st;
    MON_CmdPrintf(j->context, 1, "BP actuator current set to %u.%03u A\n", static_cast<unsigned>(F_Value / 1000),
                  static_cast<unsigned>(F_Value % 1000));
    return 0;
}

u16 R_BpMode(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_BeamMode(static_cast<u8>(j->args[0]), F_Tag(), F_DoneStatus));
}

// What the head finds arrives as its own unsolicited text.
u16 R_Debug(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_Debug(static_cast<u8>(j->args[0]), j->args[1], j->args[2], F_Tag(), F_DoneStatus));
}

u16 R_Flatten(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    MON_CmdPrintf(j->context, 1, "Using previous scan result to flatten stroke\n");
    return F_Wait(EHIAP0_SendU16(0x58, static_cast<u16>(j->args[0]), F_Tag(), reinterpret_cast<void*>(F_DoneStatus),
                                 EHIAP0_ParseStatus));
}

u16 R_Stream(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_SendU8(0x55, static_cast<u8>(j->args[0]), F_Tag(), reinterpret_cast<void*>(F_DoneStatus),
                                EHIAP0_ParseStatus));
}

// ---- Power, samples, statistics, laser current/test/ship ------------------------------------
u16 R_Power(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 st = F_Wait(EHIAP0_SendU8(0x60, static_cast<u8>(j->args[0]), F_Tag(),
                                        reinterpret_cast<void*>(F_DoneFields), EHIAP0_ParsePower));
    if (st != 0 || F_FieldCount < 3) return st;
    const unsigned raw = F_Fields[1], mw = F_Fields[2];
    const MON_CmdContext m = j->context;
    // The kind in the answer selects the line, not the one requested. For kinds 0, 1, 2 and 6 the
    // second field is a raw reading and the third the power in thousandths of a watt. For kind 7
    // both fields are powers.
    switch (F_Fields[0]) {
        case 0: MON_CmdPrintf(m, 1, "         Head power: %u (%u.%03uW)\n", raw, mw / 1000, mw % 1000); break;
        case 1: MON_CmdPrintf(m, 1, "   Head power pulse: %u (%u.%03uW)\n", raw, mw / 1000, mw % 1000); break;
        case 2: MON_CmdPrintf(m, 1, "    Head power full: %u (%u.%03uW)\n", raw, mw / 1000, mw % 1000); break;
        case 6: MON_CmdPrintf(m, 1, "     Head power off: %u (%u.%03uW)\n", raw, mw / 1000, mw % 1000); break;
        case 7:
            MON_CmdPrintf(m, 1, "Sum from all channels: %u.%03uW\n", raw / 1000, raw % 1000);
            MON_CmdPrintf(m, 1, "        Leakage power: %u.%03uW\n", mw / 1000, mw % 1000);
            break;
        default: break;
    }
    return 0;
}

// Signed thousandths: " -" or " " and then the magnitude.
void F_Signed(s32 v, const char** sign, unsigned long* whole, unsigned long* part) {
    *sign = v < 0 ? " -" : " ";
    const unsigned long mag = v < 0 ? static_cast<unsigned long>(-static_cast<long>(v)) : static_cast<unsigned long>(v);
    *whole = mag / 1000;
    *part = mag % 1000;
}

u16 R_Sample(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    // Request codes, indexed by sample mode. This array, the parsers, the values in F_SampleModes
    // and the cases of the switch below must stay in the same order, since mode is used as an
    // index without a further check.
    static const u8 codes[] = {0x26, 0x33, 0x2C, 0x3A, 0x62};
    static const EHI_Parser parsers[] = {EHIAP0_ParseWord, EHIAP0_ParseTwoWords, EHIAP0_ParseFourWords,
                                         EHIAP0_ParseByteWord, EHIAP0_ParseLensSample};
    const u32 mode = j->args[0];
    // Mode 0 is answered with a single word and so needs the completion that fills F_Value. The
    // others fill F_Fields.
    void* done = mode == 0 ? reinterpret_cast<void*>(F_DoneU32) : reinterpret_cast<void*>(F_DoneFields);
    const u16 st = F_Wait(EHIAP0_Send(codes[mode], F_Tag(), done, parsers[mode]));
    if (st != 0) return st;
    const MON_CmdContext m = j->context;
    const u32* f = F_Fields;
    // Fields carry 16-bit words in a u32. The cast through s16 brings back the sign: 0xFFFE is
    // printed as -2.
    auto s16v = [](u32 v) { return static_cast<int>(static_cast<s16>(v)); };
    switch (mode) {
        case 0:
            MON_CmdPrintf(m, 1, "Laser Measure [W] = %u.%03u\n", static_cast<unsigned>(F_Value / 1000),
                          static_cast<unsigned>(F_Value % 1000));
            break;
        case 1:
            MON_CmdPrintf(m, 1, " Sensor 0 = %u\n", static_cast<unsigned>(f[0]));
            MON_CmdPrintf(m, 1, " Sensor 1 = %u\n", static_cast<unsigned>(f[1]));
            break;
        case 2:
            MON_CmdPrintf(m, 1, "       Sum = %d\n", s16v(f[0]));
            MON_CmdPrintf(m, 1, "Difference = %d\n", s16v(f[1]));
            MON_CmdPrintf(m, 1, "     Error = %d\n", s16v(f[2]));
            MON_CmdPrintf(m, 1, "      Lpos = %d\n", s16v(f[3]));
            break;
        case 3: MON_CmdPrintf(m, 1, "%s Plate, Value = %d\n", f[0] == 1 ? "On" : "Off", s16v(f[1])); break;
        default: {
            const char* sign = "";
            unsigned long w = 0, p = 0;
            F_Signed(static_cast<s32>(f[0]), &sign, &w, &p);
            MON_CmdPrintf(m, 1, "                     Lens position =%s%lu.%03luum\n", sign, w, p);
            F_Signed(static_cast<s32>(f[1]), &sign, &w, &p);
            MON_CmdPrintf(m, 1, "        Mean value of A/D readings =%s%lu.%03lu\n", sign, w, p);
            F_Signed(static_cast<s32>(f[2]), &sign, &w, &p);
            MON_CmdPrintf(m, 1, "Standard Deviation of A/D readings =%s%lu.%03lu\n", sign, w, p);
            MON_CmdPrintf(m, 1, "     Minimum value of A/D readings = %d\n", s16v(f[3]));
            MON_CmdPrintf(m, 1, "     Maximum value of A/D readings = %d\n", s16v(f[4]));
            break;
        }
    }
    return 0;
}

// args: 0 for the diode driver or 1 for beam pointing, then the value. A line is printed only if
// the answer is of kind 1; setting the laser on time ends without any output.
u16 R_Statistic(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 st = F_Wait(EHIAP0_Statistic(static_cast<u8>(j->args[0]), j->args[1], F_Tag(), F_DoneFields));
    if (st != 0 || F_FieldCount < 2) return st;
    if (F_Fields[0] == 1)
        MON_CmdPrintf(j->context, 1, "  Hold Current = %lu.%03lu A\n", static_cast<unsigned long>(F_Fields[1] / 1000),
                      static_cast<unsigned long>(F_Fields[1] % 1000));
    return 0;
}

u16 R_LaserCurrent(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 st = F_Wait(EHIAP0_SendU16(0x28, static_cast<u16>(j->args[0]), F_Tag(),
                                         reinterpret_cast<void*>(F_DoneU32), EHIAP0_ParseWord));
    if (st != 0) return st;
    MON_CmdPrintf(j->context, 1, "Laser Current [A] = %u.%03u\n", static_cast<unsigned>(F_Value / 1000),
                  static_cast<unsigned>(F_Value % 1000));
    return 0;
}

// The laser's own results live in group 7: bring them over and have the head keep them.
u16 F_SaveLaserGroup() {
    const u16 st = F_Wait(EHIPRM_LoadStart(F_DoneStatus, F_Tag(), 7));
    if (st != 0) return st;
    return F_Wait(EHIAP0_Store(7, 0, F_Tag(), F_DoneStatus));
}

u16 R_LaserTest(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    MON_CmdPrintf(j->context, 1, "Laser self-test underway, wait 4 minutes ...\n");
    // The self-test answers only when it is finished, far later than the usual 120 seconds allow.
    // The limit becomes 900 seconds, or 18000 ticks, and is lowered again before the parameters
    // are saved.
    F_Allowance = 900 * F_TICKS_PER_SECOND;
    const u16 st = F_Wait(EHIAP0_WriteLaserTest(F_Tag(), F_DoneU32));
    F_Allowance = 120 * F_TICKS_PER_SECOND;
    if (st != 0) return st;
    MON_CmdPrintf(j->context, 1, "Laser self-test complete, saving NVS parameters...\n");
    return F_SaveLaserGroup();
}

// Like the self-test, this request changes the laser's own results, so the group is fetched and
// stored afterwards. If the request fails, the stored group is left alone.
u16 R_LaserShip(F_Job*) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 st = F_Wait(EHIAP0_Send(0x2F, F_Tag(), reinterpret_cast<void*>(F_DoneStatus), EHIAP0_ParseStatus));
    if (st != 0) return st;
    return F_SaveLaserGroup();
}

// ---- Stroke correction and stroke table listings, test spots -------------------------------
// Stroke-correction values are signed hundredths of a percent, shown with three decimals.
void F_Hundredths(u32 raw, const char** sign, unsigned* whole, unsigned* part) {
    const s32 v = static_cast<s16>(raw);
    *sign = v < 0 ? " -" : " ";
    const unsigned mag = static_cast<unsigned>(v < 0 ? -v : v);
    *whole = mag / 100;
    *part = mag % 100 * 10;
}

void F_MediaHeading(MON_CmdContext m) {
    EHI_CurrentMedia media;
    EHI_CurrentMediaGet(&media);
    MON_CmdPrintf(m, 1, "Current media: \"%s\" %s, Image mode=%lu\n", media.name, media.colour,
                  static_cast<unsigned long>(media.image_mode));
}

// Reads the table from the head with one request per pair and prints six values to a line, so 120
// pairs make 20 lines. A failed read ends the listing with that status.
u16 R_ScorrList(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const MON_CmdContext m = j->context;
    const u32 pairs = F_PixelCount() / 2u;
    F_MediaHeading(m);
    MON_CmdPrintf(m, 1, "Stroke Correction: increment = %d\n", 2);
    MON_CmdPrintf(m, 1, "Stroke Correction: samples = %d\n", static_cast<int>(pairs));
    char line[160] = "Stroke Correction:";
    for (u32 p = 0; p < pairs; ++p) {
        const u16 st = F_Wait(EHIAP0_CorrectionRead(static_cast<u8>(p), F_Tag(), F_DoneU32));
        if (st != 0) return st;
        const char* sign = "";
        unsigned w = 0, f = 0;
        F_Hundredths(F_Value, &sign, &w, &f);
        char item[24];
        std::snprintf(item, sizeof item, " %s%u.%03u", sign, w, f);
        std::strcat(line, item);
        // The second condition prints an incomplete last line when the number of pairs is not a
        // multiple of six. After each print the line starts again with its heading.
        if (p % 6 == 5 || p + 1 == pairs) {
            MON_CmdPrintf(m, 1, "%s\n", line);
            std::strcpy(line, "Stroke Correction:");
        }
    }
    return 0;
}

// args: pair, whether a value is written, the value in hundredths.
u16 R_ScorrPair(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u8 pair = static_cast<u8>(j->args[0]);
    if (j->args[1]) {
        const u16 st = F_Wait(EHIAP0_CorrectionWrite(pair, static_cast<u16>(j->args[2]), F_Tag(), F_DoneStatus));
        if (st != 0) return st;
    }
    // The value is read back even after a write, so the line shows what the head now holds and not
    // what was typed.
    const u16 st = F_Wait(EHIAP0_CorrectionRead(pair, F_Tag(), F_DoneU32));
    if (st != 0) return st;
    const char* sign = "";
    unsigned w = 0, f = 0;
    F_Hundredths(F_Value, &sign, &w, &f);
    MON_CmdPrintf(j->context, 1, "Stroke Correction sample %d =%s%u.%03u\n", static_cast<int>(pair), sign, w, f);
    return 0;
}

u16 R_ScorrSave(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    MON_CmdPrintf(j->context, 1, "Saving SCORR for medias 1 to 16\n");
    // The pixel count is used as the index, for example 240, which lies beyond the last pair. The
    // head is thus told to save the tables and not to change a sample, and the value 0 has no
    // meaning as a correction.
    return F_Wait(EHIAP0_CorrectionWrite(static_cast<u8>(F_PixelCount()), 0, F_Tag(), F_DoneStatus));
}

// The head counts stroke values from 0 while the monitor shows them from 1. This returns the
// head's number in F_Value, and the callers add 1 for display.
u16 F_StrokeRead(u32 pair) {
    return F_Wait(EHIAP0_SendU8(0x42, static_cast<u8>(pair), F_Tag(), reinterpret_cast<void*>(F_DoneU32),
                                EHIAP0_ParseByte));
}

// args: whether the three heading lines print.
u16 R_StrokeList(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const MON_CmdContext m = j->context;
    const u32 pairs = F_PixelCount() / 2u;
    if (j->args[0]) {
        F_MediaHeading(m);
        MON_CmdPrintf(m, 1, "Stroke: increment = %d\n", 2);
        MON_CmdPrintf(m, 1, "Stroke: samples = %d\n", static_cast<int>(pairs));
    }
    char line[96] = "Stroke:";
    for (u32 p = 0; p < pairs; ++p) {
        const u16 st = F_StrokeRead(p);
        if (st != 0) return st;
        char item[16];
        std::snprintf(item, sizeof item, " %2u", static_cast<unsigned>(F_Value + 1));
        std::strcat(line, item);
        if (p % 12 == 11 || p + 1 == pairs) {
            MON_CmdPrintf(m, 1, "%s\n", line);
            std::strcpy(line, "Stroke:");
        }
    }
    return 0;
}

// args: pair, whether a value is written, the value less one.
u16 R_StrokePair(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u32 pair = j->args[0];
    if (j->args[1]) {
        const u16 st = F_Wait(EHIAP0_StrokeValue(static_cast<u8>(pair), static_cast<u16>(j->args[2]), F_Tag(),
                                                 F_DoneStatus));
        if (st != 0) return st;
    }
    const u16 st = F_StrokeRead(pair);
    if (st != 0) return st;
    MON_CmdPrintf(j->context, 1, "Stroke profile sample %u = %u\n", static_cast<unsigned>(pair),
                  static_cast<unsigned>(F_Value + 1));
    return 0;
}

// Takes a pair number, or 255 for the request that R_StrokeProfile sends ahead of the pairs. Pair
// numbers must therefore stay below 255.
u16 F_ProfileRead(u32 what) {
    return F_Wait(EHIAP0_SendU8(0x4E, static_cast<u8>(what), F_Tag(), reinterpret_cast<void*>(F_DoneU32),
                                EHIAP0_ParseWord));
}

// Closes the shutter, waits for the sensor to settle, sends the opening request and then reads one
// value per pair. The shutter is not opened again here, so it stays closed after the command.
u16 R_StrokeProfile(F_Job* j) {
    u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    const MON_CmdContext m = j->context;
    const u32 pairs = F_PixelCount() / 2u;
    st = F_Wait(YEH_ShutterControl(0, 1, F_Tag(), F_DoneStatus));
    if (st != 0) return st;
    u16 settle = 0;
    if (F_Wait(YEH_ParameterRead(32, &settle, 2, F_Tag(), [](u16 s, void* c, u32, void*, u32) {
            F_DoneStatus(s, c);
        })) != 0)
        settle = 0;
    MON_CmdPrintf(m, 1, "Stroke profile: increment = %u\n", 2u);
    MON_CmdPrintf(m, 1, "Stroke profile: samples = %u\n", static_cast<unsigned>(pairs));
    MON_CmdPrintf(m, 1, "Waiting for beam balance sensor to stabilize ...\n");
    UNSIGNED bits = 0;
    // The settling time from parameter 32 is in seconds; 30 means a wait of 600 ticks. Waiting on
    // the event and not simply sleeping lets the command end at once if the port closes. If the
    // parameter could not be read, settle is 0 and there is no wait.
    if (settle != 0 &&
        NU_Retrieve_Events(&EHI_Events, EHI_EV_CLOSED, NU_OR_CONSUME, &bits,
                           static_cast<UNSIGNED>(settle) * F_TICKS_PER_SECOND) == NU_SUCCESS)
        return EHI_ERR_PORT_CLOSED;
    // Must come before the pairs are read. Just its status matters; the value it returns is not
    // used.
    st = F_ProfileRead(255);
    if (st != 0) return st;
    char line[96] = "Stroke:";
    for (u32 p = 0; p < pairs; ++p) {
        st = F_ProfileRead(p);
        if (st != 0) return st;
        char item[16];
        std::snprintf(item, sizeof item, " %3d", static_cast<int>(static_cast<s16>(F_Value)));
        std::strcat(line, item);
        if (p % 8 == 7 || p + 1 == pairs) {
            MON_CmdPrintf(m, 1, "%s\n", line);
            std::strcpy(line, "Stroke:");
        }
    }
    return 0;
}

u16 R_Spot(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_Spot(static_cast<u8>(j->args[0]), static_cast<u8>(j->args[1]), F_Tag(), F_DoneStatus));
}

// ---- Resets, checksums, the status displays of focus, dtd, bp and lvd ---------------------
u16 R_Reset(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_SendU8(0x20, static_cast<u8>(j->args[0]), F_Tag(), reinterpret_cast<void*>(F_DoneStatus),
                                EHIAP0_ParseStatus));
}

// Two store requests for each of the five groups that can be named in F_Groups, ten in all. The
// first failure ends the command, and the groups after it are left as they were.
u16 R_NvsChecksum(F_Job*) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    for (u8 group : {0, 1, 2, 7, 8})
        for (u8 block = 0; block < 2; ++block) {
            const u16 st = F_Wait(EHIAP0_Store(group, block, F_Tag(), F_DoneStatus));
            if (st != 0) return st;
        }
    return 0;
}

// Decodes the word that R_StatusMode has just left in F_Value. It sends no request of its own and
// has to be called before another answer can replace that word.
u16 R_StatusFocus(F_Job* j) {
    const MON_CmdContext m = j->context;
    const u32 w = F_Value;
    MON_CmdPrintf(m, 1, "Status = 0x%04X\n", static_cast<unsigned>(w));
    MON_CmdPrintf(m, 1, (w & 1) ? "    focus offsets initialized\n" : "    focus offsets not initialized\n");
    if (w & 2) MON_CmdPrintf(m, 1, "    focus learning\n");
    if (w & 4) MON_CmdPrintf(m, 1, "    focus error in range\n");
    if (w & 8) MON_CmdPrintf(m, 1, "    focus OK\n");
    static const char* const modes[] = {"drum mode", "position control mode", "stationary drum mode", "PID drum mode",
                                        "learn PID mode"};
    static const char* const controls[] = {"disabled", "enabled", "hold", "learn", "restart"};
    static const char* const states[] = {"setup", "advance", "on"};
    // Control mode is in bits 8 to 10 and focus state in bits 11 and 12: the word 0x0900 gives
    // control 1, "enabled", and state 1, "advance".
    const u32 mode = (w >> 4) & 7, control = (w >> 8) & 7, state = (w >> 11) & 3;
    MON_CmdPrintf(m, 1, "    focus mode: %s\n", mode < 5 ? modes[mode] : "unknown");
    if (w & 0x40) MON_CmdPrintf(m, 1, "    focus hold\n");
    MON_CmdPrintf(m, 1, "    focus control mode: %s\n", control < 5 ? controls[control] : "unknown");
    MON_CmdPrintf(m, 1, "    focus state: %s\n", state < 3 ? states[state] : "unknown");
    if (w & 0x2000) MON_CmdPrintf(m, 1, "    focus position table\n");
    return 0;
}

u16 R_StatusDtd(F_Job* j) {
    static const char* const texts[] = {"Status OK",
                                        "Laser diode temp below setpoint temp",
                                        "Laser diode temp above setpoint temp",
                                        "Laser diode over temperature",
                                        "Laser diode over-voltage",
                                        "Laser diode over-current",
                                        "+24V supply low",
                                        "+24V supply high",
                                        "Analog +15V supply low",
                                        "Temperature sensor open circuit",
                                        "DTD software timeout"};
    const u32 w = F_Value;
    MON_CmdPrintf(j->context, 1, "Status = 0x%04X\n", static_cast<unsigned>(w));
    // Values 0 to 10 are codes and select a text directly. Above that the word is treated as bits,
    // so 0x10 reports the reset. Testing the bit first is not needed, as no code up to 10 contains
    // it.
    if (w <= 10) MON_CmdPrintf(j->context, 1, "  %s\n", texts[w]);
    else if (w & 0x10) MON_CmdPrintf(j->context, 1, "  DTD reset asserted\n");
    return 0;
}

u16 R_StatusBp(F_Job* j) {
    const MON_CmdContext m = j->context;
    // State and command are two-bit numbers in the low byte, at bits 0 and 4: 0x32 is shown as
    // state 2 and command 3. The hold current is the second field, in thousandths of an ampere.
    const unsigned w = F_Fields[0] & 0xFF, hold = F_Fields[1];
    MON_CmdPrintf(m, 1, "Beam positioning status: 0x%04X\n", w);
    MON_CmdPrintf(m, 1, "         State: %u\n", w & 3);
    MON_CmdPrintf(m, 1, "       Command: %u\n", (w >> 4) & 3);
    MON_CmdPrintf(m, 1, "  Hold current: %u.%03u A\n", hold / 1000, hold % 1000);
    return 0;
}

// args: status mode (1 focus, 2 dtd, 3 bp).
u16 R_StatusMode(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    // Without a typed mode the handler passes 0, and the command behaves like the general status
    // display.
    if (j->args[0] == 0) return R_Status(j);
    if (j->args[0] == 3) {
        const u16 st = F_Wait(EHIAP0_Send(0x36, F_Tag(), reinterpret_cast<void*>(F_DoneFields), EHIAP0_ParseTwoWords));
        return st != 0 ? st : R_StatusBp(j);
    }
    // Focus and dtd share one request form and differ only in code and decoder. The decoder is
    // called right after the wait, because it takes the word from F_Value.
    const u16 st = F_Wait(EHIAP0_Send(j->args[0] == 1 ? 0x2D : 0x2A, F_Tag(), reinterpret_cast<void*>(F_DoneU32),
                                      EHIAP0_ParseWord));
    if (st != 0) return st;
    return j->args[0] == 1 ? R_StatusFocus(j) : R_StatusDtd(j);
}

// args: the register, then the value to write or 0xFFFF for none. The text printed follows the
// register number in the answer. Numbers 0 to 8 index the name table, 16 and 17 have their own
// lines, and others are shown as unknown.
u16 R_StatusLvd(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 st = F_Wait(
        EHIAP0_DriverRegister(static_cast<u8>(j->args[0]), static_cast<u16>(j->args[1]), F_Tag(), F_DoneFields));
    if (st != 0 || F_FieldCount < 2) return st;
    const MON_CmdContext m = j->context;
    const unsigned reg = F_Fields[0], value = F_Fields[1];
    static const char* const names[] = {"Status",           "Data pattern register", "Data mode register",
                                        "Image mode register", "Version register",   "Control register",
                                        "Swath width register", "Swath offset register", "Hotlink error register"};
    static const char* const bits[] = {"LVD over temperature", "HV power supply fault", "+24V supply fault",
                                       "hotlink fault",        "-12V supply fault",     "bias current fault",
                                       "recalibration on",     "recalibration OK"};
    if (reg <= 8) {
        MON_CmdPrintf(m, 1, "%s = 0x%02X\n", names[reg], value & 0xF);
        if (reg == 0)
            for (unsigned b = 0; b < 8; ++b)
                if (value & (1u << b)) MON_CmdPrintf(m, 1, "  %s\n", bits[b]);
    } else if (reg == 16) {
        MON_CmdPrintf(m, 1, "LV recalibration coefficient = %d\n", static_cast<int>(static_cast<s16>(value)));
    } else if (reg == 17) {
        MON_CmdPrintf(m, 1, "Step data pattern register\n");
    } else {
        MON_CmdPrintf(m, 1, "Unknown register (0x%02X) = 0x%02X\n", reg, value);
    }
    return 0;
}

// ---- Clearing the media statistics of a range of slots ------------------------------------
u16 R_StatsMediaInit(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    const u16 zero = 0;
    // Each write goes to the head through the head parameters' completion,
    // which lets the next one start.
    for (u32 slot = j->args[0]; slot <= j->args[1]; ++slot)
        for (u16 key = 4901; key <= 4905; ++key) {
            void* tag = F_Tag();
            // The completion has to be registered before the write. Registered afterwards, it
            // could miss an answer that came quickly, and the wait below would run into its
            // timeout.
            if (EHIPRM_CompletionRegister(F_DoneStatus, tag) != 0) return EHI_ERR_SOFTWARE;
            u16 st = PRM_KeyElementWriteSilent(key, static_cast<u16>(slot - 1), 0, &zero, sizeof zero);
            // Clearing the completion succeeds only while it is still registered, which shows that
            // the write did not take it over. No answer will come then, so waiting must be
            // skipped. The write's own error is preferred to the general one.
            if (EHIPRM_CompletionClear(tag) != 0) return st != 0 ? st : static_cast<u16>(EHI_ERR_SOFTWARE);  // not taken
            // The write is already under way, so 0 is passed to go straight to waiting for the
            // answer.
            st = F_Wait(0);
            if (st != 0) return st;
        }
    return 0;
}

// ---- Installation mode -----------------------------------------------------------------------

// Selects the current media on the head and has it take the media's
// thickness and surface parameters (a thickness of 0 is sent as it is).
u16 F_MediaSelect(u16 thickness) {
    EHI_CurrentMedia media;
    EHI_CurrentMediaGet(&media);
    char specifier[160] = "";
    // Done before the lock is taken, so a failure here can return directly without an unlock.
    u16 st = EHI_MediaSpecifierMake(specifier, media.name, media.colour, media.image_mode);
    if (st != 0) return st;
    YEH_ParameterLock();
    st = F_Wait(YEH_MediaSet(specifier, F_Tag(), F_DoneStatus));
    if (st == 0) st = F_Wait(YEH_ParameterWrite(3, thickness, 2, F_Tag(), F_DoneStatus));
    // Parameters 10 and 11 are read after the media has been selected and written back unchanged,
    // so that the configuration request applies them. Each step is skipped once st holds an error,
    // and a value that was not read is therefore not written.
    for (u32 id : {10u, 11u}) {
        u16 value = 0;
        if (st == 0) st = F_Wait(YEH_ParameterRead(id, &value, 2, F_Tag(), F_ParamDone));
        if (st == 0) st = F_Wait(YEH_ParameterWrite(id, value, 2, F_Tag(), F_DoneStatus));
    }
    if (st == 0) st = F_Wait(YEH_ParameterConfig(F_Tag(), F_DoneStatus));
    YEH_ParameterUnlock();
    return st;
}

// args: the calibration kind. The answer: u8 at 0 (the kind), FMOD cal at 1,
// Fshift (or the reflectivity) at 2, head cal at 4, Ferror cal at 6.
u16 R_FocusCal(F_Job* j) {
    u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    u16 thickness = 0;
    PRD_MediaStateGet(&thickness);
    st = F_MediaSelect(thickness);
    if (st != 0) return st;
    // Calibration gets 240 seconds, twice the usual limit. The media selection above and anything
    // after it use the normal one.
    F_Allowance = 240 * F_TICKS_PER_SECOND;
    st = F_Wait(EHIAP0_FocusCal(static_cast<u8>(j->args[0]), F_Tag(), F_DoneFields));
    F_Allowance = 120 * F_TICKS_PER_SECOND;
    if (st != 0) return st;
    if (F_FieldCount < 5) return EHI_ERR_PACKET_LENGTH;
    const MON_CmdContext m = j->context;
    const unsigned fmod = F_Fields[1], word2 = F_Fields[2], head = F_Fields[3], ferror = F_Fields[4];
    // Kind 12 is the reflectivity measurement, where the third field is an unsigned value in
    // thousandths. It returns before the mirror is updated, because the field is not an Fshift
    // then.
    if (j->args[0] == 12) {
        MON_CmdPrintf(m, 1, " Reflectivity = %u.%03u\n", word2 / 1000, word2 % 1000);
        return 0;
    }
    // Fshift is a signed 16-bit number: a field of 0xFFF6 means -10.
    const s16 fshift = static_cast<s16>(word2);
    MON_CmdPrintf(m, 1, "    Fshift = %d\n", static_cast<int>(fshift));
    MON_CmdPrintf(m, 1, "  Head cal = %u.%03u\n", head / 1000, head % 1000);
    MON_CmdPrintf(m, 1, "  FMOD cal = %u\n", fmod);
    MON_CmdPrintf(m, 1, "Ferror cal = %u.%03u\n", ferror / 1000, ferror % 1000);
    EHI_CurrentMedia media;
    EHI_CurrentMediaGet(&media);
    const u16 shift = static_cast<u16>(fshift);
    // Copied into u32 variables because the size is passed along with the address, and these two
    // parameters are written as four bytes, unlike the two bytes of the shift.
    const u32 ferror32 = ferror, head32 = head;
    // The head keeps what it measured: only the mirror follows, nothing is
    // written back (a write-back would also collide with the next one).
    st = PRM_KeyWriteNoCheck(402, &shift, sizeof shift);
    if (st == 0) st = PRM_KeyWriteNoCheck(411, &ferror32, sizeof ferror32);
    // Head cal is kept per media, so it is stored under the slot of the current one. The other two
    // have a single value.
    if (st == 0) st = PRM_KeyElementWriteNoCheck(4720, media.slot, 0, &head32, sizeof head32);
    return st;
}

// args: on (1) or off, the typed thickness (0 when none).
u16 R_Install(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    auto done = [](u16 s, void* c, u32, s16, s16, s16) { F_DoneStatus(s, c); };
    if (j->args[0] == 0) return F_Wait(YEH_SetupHeadPosition(YEH_POSITION_INSTALL_OFF, F_Tag(), done));
    u16 thickness = static_cast<u16>(j->args[1]);
    // With no thickness typed, that of the media known to the product side is used. If it too is
    // unknown, thickness stays as it was and is passed on.
    if (thickness == 0) PRD_MediaStateGet(&thickness);
    st = F_MediaSelect(thickness);
    if (st != 0) return st;
    // Installation mode is switched on only after the media has been accepted, so a failed
    // selection leaves the mode unchanged.
    return F_Wait(YEH_SetupHeadPosition(YEH_POSITION_INSTALL_ON, F_Tag(), done));
}

// ---- Handlers (monitor task) --------------------------------------------------------------
int H_Focus(MON_CmdContext c) { return F_Act(c, R_Focus, {F_Arg("focus mode")}); }
// 7 is passed when no mode is typed; it is none of the numbers in F_CalModes. R_FocusCal prints
// and mirrors the full set of results for it.
int H_FocusCal(MON_CmdContext c) { return F_Act(c, R_FocusCal, {F_Arg("cal mode", 7)}); }
// The focus laser is the one a plot keeps the head in focus with.
int H_FocusLaser(MON_CmdContext c) {
    return F_Act(c, R_FocusLaser, {F_Arg("focus laser")});
}
int H_LposOn(MON_CmdContext c) {
    const s32 p = F_SArg("lens position");
    if (!F_Range(c, p, -500, 500)) return 0;
    return F_Act(c, R_Lpos, {2, static_cast<u32>(p)});
}
int H_LposOff(MON_CmdContext c) { return F_Act(c, R_Lpos, {1, 0}); }
// The flag number can be repeated on one line, and the numbers are collected into one mask: 0 and
// 3 give 0x9. A number typed twice changes nothing. One number out of range refuses the whole line
// before anything is sent.
int H_Mask(MON_CmdContext c) {
    u32 mask = 0;
    const u16 n = MOP_ArgCount("mask number");
    for (u16 i = 0; i < n; ++i) {
        s32 v = 0;
        MOP_ArgIntegerGetNth("mask number", &v, i);
        // Must come before the shift, since shifting by a negative count or by 32 and more is
        // undefined.
        if (!F_Range(c, v, 0, 24)) return 0;
        mask |= 1u << v;
    }
    return F_Act(c, R_Mask, {F_Arg("mask mode"), mask});
}
int H_MaskList(MON_CmdContext c) { return F_Post(c, R_MaskList, {0}); }
int H_MaskSave(MON_CmdContext c) { return F_Act(c, R_Mask, {3, 0}); }
int H_Interval(MON_CmdContext c) {
    const s32 v = F_SArg("status interval");
    if (!F_Range(c, v, 0, 255)) return 0;
    return F_Post(c, R_Interval, {static_cast<u32>(v)});
}
int H_SpotFull(MON_CmdContext c) { return F_Act(c, R_SpotFull, {1}); }
int H_SpotOff(MON_CmdContext c) { return F_Act(c, R_SpotFull, {0}); }
int H_Status(MON_CmdContext c) { return F_Post(c, R_Status, {0}); }
int H_Edge(MON_CmdContext c) { return F_Act(c, R_Edge, {F_Arg("edge mode")}); }
// Switching on takes a routine of its own because the head needs time to get there and has to be
// polled. The other modes are a single request.
int H_Laser(MON_CmdContext c) {
    const u32 mode = F_Arg("laser mode");
    if (mode == YEH_LASER_ON) return F_Act(c, R_LaserOn, {0});
    return F_Act(c, R_Laser, {mode});
}
int H_Shutter(MON_CmdContext c) { return F_Act(c, R_Shutter, {F_Arg("shutter control"), static_cast<u32>(MOP_ArgPresent("hw"))}); }
int H_ScorrInit(MON_CmdContext c) {
    const s32 v = F_SArg("scorr value"), s = F_SArg("scorr slope");
    if (!F_Range(c, v, -32767, 32767) || !F_Range(c, s, -32767, 32767)) return 0;
    return F_Act(c, R_ScorrInit, {static_cast<u32>(v), static_cast<u32>(s)});
}

int H_HeadVersion(MON_CmdContext c) { return F_Post(c, R_HeadVersion, {0}); }
int H_LaserInfo(MON_CmdContext c) { return F_Post(c, R_LaserInfo, {0}); }
int H_FocusPosition(MON_CmdContext c) { return F_Post(c, R_FocusPosition, {0}); }
int H_Nvs(MON_CmdContext c) { return F_Act(c, R_Nvs, {F_Arg("parameter group", 9)}); }
int H_StatsMedia(MON_CmdContext c) { return F_Post(c, R_StatsMedia, {0}); }
// The value defaults to 33, the highest, and is sent less one. Half the pixel count is the index
// just past the last pair and addresses the table as a whole.
int H_StrokeInit(MON_CmdContext c) {
    const s32 v = F_SArg("stroke value", 33);
    if (!F_Range(c, v, 1, 33)) return 0;
    return F_Act(c, R_Stroke, {F_PixelCount() / 2u, static_cast<u32>(v - 1)});
}
int H_StrokeSave(MON_CmdContext c) { return F_Act(c, R_Stroke, {F_PixelCount(), 0}); }
int H_BpCurrent(MON_CmdContext c) {
    const s32 v = F_SArg("bp current", 0xFFFF);
    // The range is checked only for a typed current, as the stand-by value 0xFFFF lies outside 0
    // to 5000 and would be refused.
    if (MOP_ArgPresent("bp current") && !F_Range(c, v, 0, 5000)) return 0;
    return F_Act(c, R_BpCurrent, {static_cast<u32>(v)});
}
int H_BpMode(MON_CmdContext c) { return F_Act(c, R_BpMode, {F_Arg("bp mode")}); }
int H_DebugStack(MON_CmdContext c) { return F_Post(c, R_Debug, {0, 0, 0}); }
int H_DebugInterrupt(MON_CmdContext c) { return F_Post(c, R_Debug, {1, 0, 0}); }
int H_DebugTrace(MON_CmdContext c) { return F_Post(c, R_Debug, {F_Arg("trace mode"), 0, 0}); }
int H_DebugStructure(MON_CmdContext c) {
    const s32 v = F_SArg("structure index");
    if (!F_Range(c, v, 0, 255)) return 0;
    return F_Post(c, R_Debug, {5, static_cast<u32>(v), 0});
}
// Shared by the three memory reports, which differ in the kind and in the name of their start
// argument. The size is limited to 60 in each of them.
int F_DebugArea(MON_CmdContext c, u32 kind, const char* where) {
    const s32 a = F_SArg(where), n = F_SArg("debug size");
    if (!F_Range(c, a, 0, 65535) || !F_Range(c, n, 0, 60)) return 0;
    return F_Post(c, R_Debug, {kind, static_cast<u32>(a), static_cast<u32>(n)});
}
int H_DebugRam(MON_CmdContext c) { return F_DebugArea(c, 6, "debug address"); }
int H_DebugBank(MON_CmdContext c) { return F_DebugArea(c, 7, "bank offset"); }
int H_DebugNvs(MON_CmdContext c) { return F_DebugArea(c, 8, "nvs offset"); }
int H_DebugHeap(MON_CmdContext c) { return F_Post(c, R_Debug, {9, 0, 0}); }
int H_DebugStats(MON_CmdContext c) { return F_Post(c, R_Debug, {10, 0, 0}); }
int H_Flatten(MON_CmdContext c) {
    const s32 v = F_SArg("flatten scale", 100);
    if (!F_Range(c, v, 0, 65535)) return 0;
    return F_Act(c, R_Flatten, {static_cast<u32>(v)});
}
int H_Stream(MON_CmdContext c) { return F_Act(c, R_Stream, {F_Arg("stream mode")}); }
int H_Power(MON_CmdContext c) { return F_Act(c, R_Power, {F_Arg("power mode", 0)}); }
int H_Sample(MON_CmdContext c) { return F_Act(c, R_Sample, {F_Arg("sample mode")}); }
int H_StatsDtd(MON_CmdContext c) {
    const s32 v = F_SArg("laser on time");
    if (!F_Range(c, v, 0, 0x7FFFFFFF)) return 0;
    return F_Act(c, R_Statistic, {0, static_cast<u32>(v)});
}
// Without a hold current the command just reads, so it is queued directly and is accepted during a
// plot. With one it changes the head and must pass the holder check. The marker 0xFFFFFFFF cannot
// be typed, because typed values end at 5000.
int H_StatsBp(MON_CmdContext c) {
    u32 v = 0xFFFFFFFFu;
    if (MOP_ArgPresent("hold current")) {
        const s32 h = F_SArg("hold current");
        if (!F_Range(c, h, 0, 5000)) return 0;
        v = static_cast<u32>(h);
    }
    return (v != 0xFFFFFFFFu ? F_Act : F_Post)(c, R_Statistic, {1, v});
}
int H_LaserCurrent(MON_CmdContext c) {
    const s32 v = F_SArg("laser current");
    if (!F_Range(c, v, 0, 60000)) return 0;
    return F_Act(c, R_LaserCurrent, {static_cast<u32>(v)});
}
int H_LaserTest(MON_CmdContext c) { return F_Act(c, R_LaserTest, {0}); }
int H_LaserShip(MON_CmdContext c) { return F_Act(c, R_LaserShip, {0}); }
int H_ScorrList(MON_CmdContext c) { return F_Post(c, R_ScorrList, {0}); }
// Reads one sample or, with a value, writes it. The highest pair is half the pixel count less one,
// 119 for 240 pixels. The value is divided by 10 as a signed number before the cast, so -1255
// becomes -125 hundredths.
int H_ScorrPair(MON_CmdContext c) {
    const s32 p = F_SArg("pixel pair");
    if (!F_Range(c, p, 0, static_cast<s32>(F_PixelCount() / 2u) - 1)) return 0;
    const bool write = MOP_ArgPresent("scorr value");
    const s32 v = F_SArg("scorr value");
    if (write && !F_Range(c, v, -32767, 32767)) return 0;
    return (write ? F_Act : F_Post)(c, R_ScorrPair, {static_cast<u32>(p), write ? 1u : 0u, static_cast<u32>(v / 10)});
}
int H_ScorrSave(MON_CmdContext c) { return F_Act(c, R_ScorrSave, {0}); }
int H_StrokeList(MON_CmdContext c) { return F_Post(c, R_StrokeList, {1}); }
int H_StrokeConfig(MON_CmdContext c) { return F_Post(c, R_StrokeList, {0}); }
// Pair limits as in H_ScorrPair. When no value is typed, the fallback of 1 becomes an argument of
// 0, which the routine ignores because the write argument is 0.
int H_StrokePair(MON_CmdContext c) {
    const s32 p = F_SArg("pixel pair");
    if (!F_Range(c, p, 0, static_cast<s32>(F_PixelCount() / 2u) - 1)) return 0;
    const bool write = MOP_ArgPresent("stroke value");
    const s32 v = F_SArg("stroke value", 1);
    if (write && !F_Range(c, v, 1, 33)) return 0;
    return (write ? F_Act : F_Post)(c, R_StrokePair, {static_cast<u32>(p), write ? 1u : 0u, static_cast<u32>(v - 1)});
}
int H_StrokeProfile(MON_CmdContext c) { return F_Act(c, R_StrokeProfile, {0}); }
int H_Reset(MON_CmdContext c) { return F_Act(c, R_Reset, {F_Arg("reset mode")}); }
int H_NvsChecksum(MON_CmdContext c) { return F_Act(c, R_NvsChecksum, {0}); }
// Reduces the keyword to 1 or 0, so the routine does not depend on the numbers in F_InstallModes.
// A thickness of 0 is allowed and means that the current one is to be used.
int H_Install(MON_CmdContext c) {
    const s32 t = F_SArg("media thickness", 0);
    if (!F_Range(c, t, 0, 65535)) return 0;
    return F_Act(c, R_Install, {F_Arg("install mode") == YEH_POSITION_INSTALL_ON ? 1u : 0u, static_cast<u32>(t)});
}
// A single slot may be typed, in which case last equals first. The lower limit for last is first,
// so a reversed range is refused and the loop in the routine runs at least once.
int H_StatsMediaInit(MON_CmdContext c) {
    const s32 first = F_SArg("first slot"), last = F_SArg("last slot", first);
    if (!F_Range(c, first, 1, EHI_SLOTS) || !F_Range(c, last, first, EHI_SLOTS)) return 0;
    return F_Act(c, R_StatsMediaInit, {static_cast<u32>(first), static_cast<u32>(last)});
}
int H_StatusMode(MON_CmdContext c) { return F_Post(c, R_StatusMode, {F_Arg("status mode", 0)}); }
// Whether the holders are asked depends on the argument being typed and not on its value, because
// 65535 is itself within the permitted range.
int H_StatusLvd(MON_CmdContext c) {
    const s32 r = F_SArg("io register", 0), v = F_SArg("register value", 0xFFFF);
    if (!F_Range(c, r, 0, 17) || !F_Range(c, v, 0, 65535)) return 0;
    // A value typed writes the driver's register.
    return (MOP_ArgPresent("register value") ? F_Act : F_Post)(c, R_StatusLvd, {static_cast<u32>(r), static_cast<u32>(v)});
}
int H_Spot(MON_CmdContext c) {
    const s32 o = F_SArg("pixel offset"), w = F_SArg("pixel width", 2);
    if (!F_Range(c, o, 0, static_cast<s32>(F_PixelCount()) - 1)) return 0;
    // Widths are limited to 1, 2 and 4, which a plain range check could not express, since 3 has
    // to be refused too.
    if (w != 1 && w != 2 && w != 4) {
        F_OutOfRange(c);
        return 0;
    }
    return F_Act(c, R_Spot, {static_cast<u32>(o), static_cast<u32>(w)});
}

// ---- Records ---------------------------------------------------------------------------------
const MOP_Keyword F_FocusModes[] = {{"init", "", 0}, {"learn", "", 1}, {"hold", "", 3}, {"on", "", 4}, {"off", "", 5}};
const MOP_Keyword F_CalModes[] = {{"error", "", 11}, {"fhead", "", 9}, {"fshift", "", 8}, {"reflect", "", 12}};
const MOP_Keyword F_OnOffLaser[] = {{"on", "", 0}, {"off", "", 1}};
const MOP_Keyword F_MaskModes[] = {{"on", "", 2}, {"off", "", 1}};
const MOP_Keyword F_EdgeModes[] = {{"on", "", 0}, {"off", "", 2}};
const MOP_Keyword F_LaserModes[] = {{"on", "", 0}, {"idle", "", 1}, {"standby", "", 2}, {"off", "", 3}};
const MOP_Keyword F_Groups[] = {{"head", "", 0}, {"hdp", "", 1}, {"hdm", "", 2}, {"servo_stat", "", 7}, {"hms", "", 8}};
const MOP_Keyword F_ShutterModes[] = {{"open", "", 1}, {"close", "", 0}};
const MOP_Keyword F_BpModes[] = {{"on", "", 3}, {"hold", "", 2}, {"off", "", 0}};
const MOP_Keyword F_TraceModes[] = {{"disable", "", 3}, {"enable", "", 2}, {"dump", "", 4}};
const MOP_Keyword F_StreamModes[] = {{"on", "", 1}, {"off", "", 0}};
const MOP_Keyword F_InstallModes[] = {{"on", "", 3}, {"off", "", 4}};
const MOP_Keyword F_ResetModes[] = {{"lvd", "", 1}, {"dtd", "", 2}, {"abort", "", 3}};
const MOP_Keyword F_StatusModes[] = {{"focus", "", 1}, {"dtd", "", 2}, {"bp", "", 3}};
const MOP_Keyword F_PowerModes[] = {{"pulse", "", 1}, {"full", "", 2}, {"off", "", 6}, {"all", "", 4}, {"sum", "", 7}};
const MOP_Keyword F_SampleModes[] = {{"laser", "", 0}, {"bp", "", 1}, {"focus", "", 2}, {"edge", "", 3}, {"lpos", "", 4}};
// Fills the fields of an argument type that takes one word out of a list and leaves the others
// empty. The keyword count is taken from the array itself, so rows can be added without further
// changes.
#define F_KW(name, rows) {name, nullptr, MOP_KEYWORD_COUNT(rows), rows, 0, nullptr, 0, nullptr}
const MOP_ArgType T_FocusMode = F_KW("focus mode", F_FocusModes);
const MOP_ArgType T_CalMode = F_KW("cal mode", F_CalModes);
const MOP_ArgType T_FocusLaser = F_KW("focus laser", F_OnOffLaser);
const MOP_ArgType T_MaskMode = F_KW("mask mode", F_MaskModes);
const MOP_ArgType T_EdgeMode = F_KW("edge mode", F_EdgeModes);
const MOP_ArgType T_LaserMode = F_KW("laser mode", F_LaserModes);
const MOP_ArgType T_Group = F_KW("parameter group", F_Groups);
const MOP_ArgType T_Shutter = F_KW("shutter control", F_ShutterModes);
const MOP_ArgType T_BpMode = F_KW("bp mode", F_BpModes);
const MOP_ArgType T_TraceMode = F_KW("trace mode", F_TraceModes);
const MOP_ArgType T_StreamMode = F_KW("stream mode", F_StreamModes);
const MOP_ArgType T_InstallMode = F_KW("install mode", F_InstallModes);
const MOP_ArgType T_ResetMode = F_KW("reset mode", F_ResetModes);
const MOP_ArgType T_StatusMode = F_KW("status mode", F_StatusModes);
const MOP_ArgType T_PowerMode = F_KW("power mode", F_PowerModes);
const MOP_ArgType T_SampleMode = F_KW("sample mode", F_SampleModes);
const MOP_ArgType* const I = &MOP_ArgTypeInteger;
// Numbers typed with a decimal point reach the handlers as thousandths: 5.000 A corresponds to the
// limit of 5000 in H_BpCurrent, and 32.767 % to 32767.
const MOP_ArgType* const P = &MOP_ArgTypePseudoFloat;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
constexpr u8 DEV = MOP_ACCESS_DEVELOPER;

// The command tree in flat form: the number in each record is its depth, and a record belongs to
// the nearest one above it with a smaller depth, so the order matters. Argument records are named
// by the same strings the handlers pass to F_Arg and F_SArg, and both must be changed together.
// Records without a handler are words that need more typed after them.
const MOP_CmdRecord F_Records[] = {
    {"focus", nullptr, nullptr, "Exposure head focus control", 1, FLD},
    {"focus mode", H_Focus, &T_FocusMode, "The focus mode", 2, FLD},
    {"cal", H_FocusCal, nullptr, "Focus calibration", 2, FLD},
    {"cal mode", H_FocusCal, &T_CalMode, "error|fhead|fshift|reflect", 3 | O, FLD},
    {"laser", nullptr, nullptr, "Focus laser control", 2, FLD},
    {"focus laser", H_FocusLaser, &T_FocusLaser, "on|off", 3, FLD},
    {"position", H_FocusPosition, nullptr, "Display the focus position", 2, FLD},
    {"lpos", nullptr, nullptr, "Lens position control", 2, FLD},
    {"on", nullptr, nullptr, "Hold the lens at a position", 3, FLD},
    {"lens position", H_LposOn, I, "The lens position ( -500 to 500 um )", 4, FLD},
    {"off", H_LposOff, nullptr, "Release the lens position", 3, FLD},
    {"head", nullptr, nullptr, "Exposure head commands", 1, FLD},
    {"edge", nullptr, nullptr, "Edge detection control", 2, FLD},
    {"edge mode", H_Edge, &T_EdgeMode, "on|off", 3, FLD},
    {"interval", nullptr, nullptr, "Head status interval", 2, FLD},
    {"status interval", H_Interval, I, "The status interval ( 0 to 255 s )", 3, FLD},
    {"mask", H_MaskList, nullptr, "Head status flag mask", 2, FLD},
    {"save", H_MaskSave, nullptr, "Save the head status flag mask", 3, FLD},
    {"mask mode", nullptr, &T_MaskMode, "on|off", 3, FLD},
    {"mask number", H_Mask, I, "The status flag ( 0 to 24 )", 4 | MOP_LEVEL_REPEAT, FLD},
    {"status", H_Status, nullptr, "Display the head status", 2, FLD},
    {"status mode", H_StatusMode, &T_StatusMode, "focus|dtd|bp", 3 | O, FLD},
    {"lvd", H_StatusLvd, nullptr, "Display a laser voltage driver register", 3, FLD},
    {"io", nullptr, nullptr, "Driver register", 4 | O, FLD},
    {"register", nullptr, nullptr, "The register", 5, FLD},
    {"io register", H_StatusLvd, I, "The register ( 0 to 17 )", 6, FLD},
    {"register", nullptr, nullptr, "Register value", 7 | O, FLD},
    {"value", nullptr, nullptr, "The value", 8, FLD},
    {"register value", H_StatusLvd, I, "The value ( 0 to 65535 )", 9, FLD},
    {"install", nullptr, nullptr, "Head installation mode", 2, FLD},
    {"install mode", H_Install, &T_InstallMode, "on|off", 3, FLD},
    {"thickness", nullptr, nullptr, "Media thickness", 4 | O, FLD},
    {"media thickness", H_Install, I, "The media thickness", 5, FLD},
    {"reset", MOP_AliasHandler, nullptr, "reset head", 2, FLD},
    {"reset mode", H_Reset, &T_ResetMode, "lvd|dtd|abort", 3 | O, FLD},
    {"version", H_HeadVersion, nullptr, "Display the head versions", 2, FLD},
    {"nvs", H_Nvs, nullptr, "Load the head's non-volatile parameters", 2, FLD},
    {"parameter group", H_Nvs, &T_Group, "head|hdp|hdm|servo_stat|hms", 3 | O, FLD},
    {"checksum", H_NvsChecksum, nullptr, "Have the head store its parameter checksums", 3, FLD},
    {"stats", nullptr, nullptr, "Head statistics", 2, FLD},
    {"media", H_StatsMedia, nullptr, "Media statistics of the media slots", 3, FLD},
    {"init", nullptr, nullptr, "Clear the media statistics", 4, FLD},
    {"slots", nullptr, nullptr, "A range of media slots", 5, FLD},
    {"first slot", H_StatsMediaInit, I, "The first slot ( 1 to 16 )", 6, FLD},
    {"last slot", H_StatsMediaInit, I, "The last slot ( first to 16 )", 7 | O, FLD},
    {"dtd", nullptr, nullptr, "Laser diode driver statistics", 3, FLD},
    {"laser on time", H_StatsDtd, I, "The laser on time ( s )", 4, FLD},
    {"bp", H_StatsBp, nullptr, "Beam pointing statistics", 3, FLD},
    {"hold", nullptr, nullptr, "Hold current", 4 | O, FLD},
    {"current", nullptr, nullptr, "The hold current", 5, FLD},
    {"hold current", H_StatsBp, P, "The hold current ( 0.000 to 5.000 A )", 6, FLD},
    {"bp", H_BpCurrent, nullptr, "Beam pointing actuator", 2, FLD},
    {"bp mode", H_BpMode, &T_BpMode, "on|hold|off", 3, FLD},
    {"bp", nullptr, nullptr, "Beam pointing actuator current", 3 | O, FLD},
    {"current", nullptr, nullptr, "The actuator current", 4, FLD},
    {"bp current", H_BpCurrent, P, "The actuator current ( 0.000 to 5.000 A )", 5, FLD},
    {"debug", nullptr, nullptr, "The head's debug facilities", 2, DEV},
    {"stack", H_DebugStack, nullptr, "Report the head's stacks", 3, DEV},
    {"interrupt", H_DebugInterrupt, nullptr, "Report the head's interrupts", 3, DEV},
    {"trace", nullptr, nullptr, "The head's trace", 3, DEV},
    {"trace mode", H_DebugTrace, &T_TraceMode, "disable|enable|dump", 4, DEV},
    {"structure", nullptr, nullptr, "Report a head structure", 3, DEV},
    {"structure index", H_DebugStructure, I, "The structure index ( 0 to 255 )", 4, DEV},
    {"ram", nullptr, nullptr, "Report head RAM", 3, DEV},
    {"debug address", nullptr, I, "The address ( 0 to 65535 )", 4, DEV},
    {"debug size", H_DebugRam, I, "The size ( 0 to 60 )", 5, DEV},
    {"bank", nullptr, nullptr, "Report a head memory bank", 3, DEV},
    {"bank offset", nullptr, I, "The offset ( 0 to 65535 )", 4, DEV},
    {"debug size", H_DebugBank, I, "The size ( 0 to 60 )", 5, DEV},
    {"nvs", nullptr, nullptr, "Report head non-volatile storage", 3, DEV},
    {"nvs offset", nullptr, I, "The offset ( 0 to 65535 )", 4, DEV},
    {"debug size", H_DebugNvs, I, "The size ( 0 to 60 )", 5, DEV},
    {"heap", H_DebugHeap, nullptr, "Report the head's heap", 3, DEV},
    {"stats", H_DebugStats, nullptr, "Report the head's statistics", 3, DEV},
    {"flatten", H_Flatten, nullptr, "Flatten the stroke from the previous scan", 2, DEV},
    {"flatten", nullptr, nullptr, "Flatten scale", 3 | O, DEV},
    {"scale", nullptr, nullptr, "The scale", 4, DEV},
    {"flatten scale", H_Flatten, I, "The scale ( 0 to 65535 )", 5, DEV},
    {"stream", nullptr, nullptr, "Head data streaming", 2, DEV},
    {"stream mode", H_Stream, &T_StreamMode, "on|off", 3, DEV},
    {"power", H_Power, nullptr, "Measure the head power", 2, FLD},
    {"power mode", H_Power, &T_PowerMode, "pulse|full|off|all|sum", 3 | O, FLD},
    {"sample", nullptr, nullptr, "Sample a head sensor", 2, FLD},
    {"sample mode", H_Sample, &T_SampleMode, "laser|bp|focus|edge|lpos", 3, FLD},
    {"laser", H_LaserInfo, nullptr, "Write laser control", 1, FLD},
    {"laser mode", H_Laser, &T_LaserMode, "on|idle|standby|off", 2, FLD},
    {"current", nullptr, nullptr, "Set the write laser current", 2, FLD},
    {"laser current", H_LaserCurrent, P, "The current ( 0.000 to 60.000 A )", 3, FLD},
    {"test", H_LaserTest, nullptr, "Run the write laser self-test", 2, FLD},
    {"ship", H_LaserShip, nullptr, "Prepare the write laser for shipping", 2, FLD},
    {"scorr", H_ScorrList, nullptr, "Stroke correction", 1, FLD},
    {"pixel", nullptr, nullptr, "One stroke correction sample", 2, FLD},
    {"pair", nullptr, nullptr, "The pixel pair", 3, FLD},
    {"pixel pair", H_ScorrPair, I, "The pixel pair", 4, FLD},
    {"scorr", nullptr, nullptr, "Stroke correction value", 5 | O, FLD},
    {"value", nullptr, nullptr, "The value", 6, FLD},
    {"scorr value", H_ScorrPair, P, "The value ( -32.767 to 32.767 % )", 7, FLD},
    {"save", H_ScorrSave, nullptr, "Save the stroke correction tables", 2, FLD},
    {"init", H_ScorrInit, nullptr, "Initialize the stroke correction table", 2, FLD},
    {"scorr", nullptr, nullptr, "Stroke correction value", 3 | O, FLD},
    {"value", nullptr, nullptr, "The start value", 4, FLD},
    {"scorr value", H_ScorrInit, P, "The start value ( -32.767 to 32.767 % )", 5, FLD},
    {"scorr", nullptr, nullptr, "Stroke correction slope", 6 | O, FLD},
    {"slope", nullptr, nullptr, "The slope", 7, FLD},
    {"scorr slope", H_ScorrInit, P, "The slope ( -32.767 to 32.767 % )", 8, FLD},
    {"stroke", H_StrokeList, nullptr, "Stroke table", 1, FLD},
    {"config", H_StrokeConfig, nullptr, "List the stroke table", 2, FLD},
    {"profile", H_StrokeProfile, nullptr, "Measure the stroke profile", 2, FLD},
    {"pixel", nullptr, nullptr, "One stroke sample", 2, FLD},
    {"pair", nullptr, nullptr, "The pixel pair", 3, FLD},
    {"pixel pair", H_StrokePair, I, "The pixel pair", 4, FLD},
    {"stroke", nullptr, nullptr, "Stroke value", 5 | O, FLD},
    {"value", nullptr, nullptr, "The stroke value", 6, FLD},
    {"stroke value", H_StrokePair, I, "The stroke value ( 1 to 33 )", 7, FLD},
    {"init", H_StrokeInit, nullptr, "Initialize the stroke table", 2, FLD},
    {"stroke", nullptr, nullptr, "Stroke value", 3 | O, FLD},
    {"value", nullptr, nullptr, "The stroke value", 4, FLD},
    {"stroke value", H_StrokeInit, I, "The stroke value ( 1 to 33 )", 5, FLD},
    {"save", H_StrokeSave, nullptr, "Save the stroke table", 2, FLD},
    {"shutter", nullptr, nullptr, "Shutter control", 1, FLD},
    {"shutter control", H_Shutter, &T_Shutter, "open|close", 2, FLD},
    {"hw", H_Shutter, nullptr, "The board's head shutter bit", 3 | O, FLD},
    {"spot", nullptr, nullptr, "Test spots", 1, FLD},
    {"full", H_SpotFull, nullptr, "All pixels on", 2, FLD},
    {"off", H_SpotOff, nullptr, "Test spots off", 2, FLD},
    {"pixel offset", H_Spot, I, "The first pixel of the test spot", 2, FLD},
    {"pixel", nullptr, nullptr, "Test spot width", 3 | O, FLD},
    {"width", nullptr, nullptr, "The width", 4, FLD},
    {"pixel width", H_Spot, I, "The width ( 1, 2 or 4 )", 5, FLD},
};

}  // namespace

// Builds things in the order in which they are needed: queue and semaphore, then the task that
// uses them, then the commands that fill the queue. Each failure is fatal, because the commands
// cannot work without any one of these parts.
void EHIMNT_Initialize(void) {
    void* area = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &area, F_QUEUE_ENTRIES * 2 * sizeof(UNSIGNED), NU_NO_SUSPEND) !=
        NU_SUCCESS)
        EHI_Fatal(NU_NO_MEMORY, "EHIMNT queue", "EHIMNT", __LINE__);
    // The size is given in words, 8 entries of 2 words each, and matches the memory allocated
    // above. The fixed message size of 2 is what F_Post sends and F_TaskEntry receives.
    if (NU_Create_Queue(&F_Queue, "EHIMNQ", area, F_QUEUE_ENTRIES * 2, NU_FIXED_SIZE, 2, NU_FIFO) != NU_SUCCESS ||
        NU_Create_Semaphore(&F_Answer, "EHIMNS", 0, NU_FIFO) != NU_SUCCESS)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIMNT objects", "EHIMNT", __LINE__);
    // The routines format their table lines and wait for answers on this
    // stack; host frames are several times larger than 2048 bytes allow.
    void* stack = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &stack, 8192, NU_NO_SUSPEND) != NU_SUCCESS)
        EHI_Fatal(NU_NO_MEMORY, "EHIMNT stack", "EHIMNT", __LINE__);
    // The task is started as it is created and may run at once, which is why the queue and the
    // semaphore must exist by now.
    if (NU_Create_Task(&F_Task, "EHIMNT", F_TaskEntry, 0, nullptr, stack, 8192, 100, 0, NU_PREEMPT, NU_START) !=
        NU_SUCCESS)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIMNT task", "EHIMNT", __LINE__);
    // Registered last, so that no handler can be called while there is no queue to post to.
    MOP_CMD_TABLE_REGISTER(F_Records);
}
