// The data-path tasks: TDPCTASK serialises the plot controller's commands,
// TDPCHTSK runs the test-pattern generator and the receiver steps caused by
// events, TDPCUNPK stands for the UDP unpacker. Also the two HISRs and the
// request routines.
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TDPC/TDPCPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIM.h"
#include "Machine/CRG/CRG.h"

// Carries out the data-path commands in two tasks. The request routines post to TDPC_Queue;
// TDPCCORE_Task takes one command at a time, keeps its callback, sets up the registers and starts
// the plot timer, whose polls of the plot flag later complete the command. The two HISRs turn
// register status into events for TDPCCORE_EventTask, which steps the receiver state machine and
// writes test patterns in slices. The tasks share TDPC_Regs, TDPC_TpgState and TDPC_Rx, and both
// answer through TDPCCORE_Complete, which uses the callback stored last.
TDPC_Registers TDPC_Regs = {1, 15, 0, 0, 0, TDPC_FIFO_BASE, TDPC_FIFO_BASE, 0, 0, 0, 0};
TDPC_Tpg TDPC_TpgState = {};

namespace {

constexpr VBS_Code F_V = VBS_SERVICE | TDPC_SUBSYSTEM_ID;
// Must stay a multiple of 4, because TDPCCORE_TpgStep advances in whole words but subtracts this
// count from the remainder.
constexpr u32 F_STEP_MAX = 50000;

// Replaced by each command that brings a callback and not cleared after the answer, so a later
// error from the event task reaches the same receiver.
TDPC_Callback F_Callback = nullptr;
void* F_Context = nullptr;
bool F_HotlinkEnabled = false;
// Keeps at most one poll in the queue: set by the timer routine, cleared when the task takes the
// poll.
volatile bool F_PollQueued = false;

// The prepared pattern: four copies, each line rotated left by 0-3 bytes.
constexpr u32 F_PATTERN_MAX = 28 * 32;
u8 F_Prepared[4][F_PATTERN_MAX];
// The start value matches no table index, so the first F_Prepare call always builds the copies.
u32 F_PreparedIndex = 0xFFFFFFFFu;

// Mirrors the bit order: 0x01 becomes 0x80 and 0x16 becomes 0x68.
u8 F_Reverse(u8 b) {
    u8 r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = static_cast<u8>(r | (0x80u >> i));
    return r;
}

void F_Prepare(u32 index) {
    if (index == F_PreparedIndex) return;
    const TDPC_Pattern& p = TDPC_Patterns[index];
    for (u32 line = 0; line < p.lines; ++line)
        for (u32 col = 0; col < p.bytes_per_line; ++col) {
            const u8 b = F_Reverse(p.bytes[line * p.bytes_per_line + col]);
            for (u32 rot = 0; rot < 4; ++rot) {
                // Adding the line length first keeps the unsigned difference from going below
                // zero, and rot is reduced for lines shorter than 4 bytes. With 4 bytes per line
                // and rot 1, column 0 lands at (0 + 4 - 1) % 4 = 3, which is the rotation to the
                // left.
                const u32 at = (col + p.bytes_per_line - rot % p.bytes_per_line) % p.bytes_per_line;
                F_Prepared[rot][line * p.bytes_per_line + at] = b;
            }
        }
    F_PreparedIndex = index;
}

// Only a task can sleep, so the pause is skipped when no task is current.
void F_Sleep(UNSIGNED ticks) {
    if (NU_Current_Task_Pointer() != nullptr) NU_Sleep(ticks);
}

void F_PlotTimer(UNSIGNED) {
    if (F_PollQueued) return;
    // Set before the send. If it were set afterwards, the task could take the poll and clear the
    // flag first, and the late write would then block all further polls.
    F_PollQueued = true;
    // Lines can fill the queue; a poll that finds no room goes at the next tick.
    if (MSG_CmdTrySendNoWait(&TDPC_Queue, TDPC_CMD_PLOT_TIMER, 0, 0, 0) != 0) F_PollQueued = false;
}

// Settles the mode from the first head that reports online; null and offline reports return early
// and leave things as they are. A head type outside the listed ones changes neither the mode nor
// the control register.
void F_HeadState(const HIM_HeadInfo* info) {
    if (info == nullptr || info->online == 0) return;
    switch (info->head_type) {
        case 4:
            TDPC_Mode = TDPC_MODE_OTHER_LINK;
            TDPC_Regs.control |= TDPC_CTL_NOT_HOTLINK;
            break;
        case 0:
        case 1:
        case 3:
            TDPC_Mode = TDPC_MODE_HOTLINK;
            TDPC_Regs.control &= static_cast<u16>(~TDPC_CTL_NOT_HOTLINK);
            TDPCCORE_HotlinkEnable();
            break;
        default: break;
    }
    HIM_HeadStateCallbackRegister(F_HeadState, 0);
}

void F_ModeSelect(void) {
    switch (TDPC_Mode) {
        case TDPC_MODE_FOLLOW_HEAD: HIM_HeadStateCallbackRegister(F_HeadState, 1); break;
        case TDPC_MODE_HOTLINK:
            TDPC_Regs.control &= static_cast<u16>(~TDPC_CTL_NOT_HOTLINK);
            TDPCCORE_HotlinkEnable();
            break;
        default: TDPC_Regs.control |= TDPC_CTL_NOT_HOTLINK; break;
    }
}

// Old interrupt status is cleared before the transfer bit is set, so TDPCCORE_HisrDataPath does
// not report events left from an earlier transfer.
void F_TransferEnable(void) {
    TDPC_Regs.int_status = 0;
    TDPC_Regs.control |= TDPC_CTL_TRANSFER;
}

void F_StepReport(u16 status) {
    if (status == 0) return;
    VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "The image data receiver state machine failed, error [%05u]\n",
               static_cast<u32>(status));
    TDPCCORE_Complete(status);
}

void F_TpgEnd(void) {
    F_StepReport(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_END_OF_DATA, nullptr));
    // Cleared only after the end-of-data step has returned, so until then TDPCCORE_TestPlotSetup
    // still refuses a new pattern as busy.
    TDPC_TpgState.running = 0;
}

}  // namespace

u16 TDPC_Mode = 0;

// Without a callback an error is reported as unsolicited and a success is dropped. Otherwise a new
// message is built and handed to the callback; it is not released here.
void TDPCCORE_Complete(u16 status) {
    if (F_Callback == nullptr) {
        if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
        return;
    }
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    if (status == 0) MSG_StateSetup(m, 1, 0, 0);
    else MSG_ErrorSetup(m, status, 0);
    F_Callback(m, F_Context);
}

// Takes effect once; later calls return at the flag. The tasks are resumed before the interrupts
// are enabled, so the event task is already active when the HISRs begin to set events.
void TDPCCORE_HotlinkEnable(void) {
    if (F_HotlinkEnabled) return;
    F_HotlinkEnabled = true;
    VBS_Printf(F_V, "Enabling hotlink datapath processing\n");
    NU_Resume_Task(&TDPC_UnpackTask);
    NU_Resume_Task(&TDPC_EventTask);
    TARNX_InterruptEnable(0x1000);
    TARNX_InterruptEnable(0x2000);
    TDPC_Regs.hotlink_control |= 0x00010001u;
}

// Accepts widths of 8 to 2040 bits in steps of 8 and swaths below 2^25 bytes, and writes nothing
// on failure. For w = 256 and s = 1000 the register gets 255 and swath_size becomes 32000 bytes.
// The product is formed in 64 bits so that a large s cannot wrap past the limit.
u16 TDPCCORE_SwathCheck(u16 w, u32 s) {
    if (w == 0 || w % 8 != 0 || w > 2040) return TDPC_ERR_STROKE_WIDTH;
    if (s == 0 || static_cast<u64>(s) * (w / 8) >= (1u << 25)) return TDPC_ERR_SWATH_SIZE;
    TDPC_Regs.swath = static_cast<u16>(w - 1);
    TDPC_Rx.swath_size = static_cast<u64>(w) * s / 8;
    VBS_Printf(F_V, "Setting swath size to 0x%08x%08x\n", static_cast<u32>(TDPC_Rx.swath_size >> 32),
               static_cast<u32>(TDPC_Rx.swath_size));
    return 0;
}

// All checks come before the first write, so a refused plot leaves generator and registers
// untouched. A VEVO plot sets up only the registers and the ready flag, since its data does not
// come from the generator.
u16 TDPCCORE_TestPlotSetup(u16 p, u32 m, u32 b, u16 w) {
    TDPC_Tpg& t = TDPC_TpgState;
    if (t.running != 0) return TDPC_ERR_TPG_BUSY;
    if (w % 8 != 0 || w > 2040) return TDPC_ERR_STROKE_WIDTH;
    if (static_cast<u64>(m) * (w / 8) > 0x1FFFFFFu) return TDPC_ERR_SWATH_SIZE;
    u32 index = 0;
    if (p == TDPC_PATTERN_VEVO) {
        VBS_Printf(F_V, "Setting up datapath for VEVO plot\n");
    } else {
        while (index < TDPC_PatternCount && TDPC_Patterns[index].id != p) ++index;
        if (index >= TDPC_PatternCount) return TDPC_ERR_NO_PATTERN;
        TDPC_Rx.received = 0;
        t.bytes_per_stroke = w / 8u;
        t.swaths = w != 0 ? b / w : 0;
        t.mainscan = m;
        // Rounded up to whole words so that the word-wise generator ends at exactly zero: m = 1001
        // and b = 8 give 1001 bytes, stored as 1004.
        t.total = static_cast<u32>((static_cast<u64>(m) * b / 8 + 3) & ~3ull);
        t.remaining = t.total;
        t.swaths_done = 0;
        t.pattern_index = index;
        t.column = t.line = t.stroke_byte = t.stroke = t.shift = 0;
        F_Prepare(index);
        // In progress from here on: a second test plot queued behind this one
        // is refused even before the generator's task has started.
        t.running = 1;
    }
    // The reset bit is held while the swath width is written and the transfer enabled, and
    // released last.
    TDPC_Regs.control |= TDPC_CTL_RESET;
    if (p != TDPC_PATTERN_VEVO) TDPC_Regs.control |= TDPC_CTL_UNPACKER;
    TDPC_Regs.swath = static_cast<u16>(w != 0 ? w - 1 : 0);
    F_TransferEnable();
    TDPC_Regs.control &= static_cast<u16>(~TDPC_CTL_RESET);
    if (p != TDPC_PATTERN_VEVO) {
        // In Nucleus a larger number means a lower priority, so 250 lets nearly all other tasks
        // run ahead of the generator. A transfer start, or a stop while the generator runs, sets
        // it back to 100.
        NU_Change_Priority(&TDPC_EventTask, 250);
        NU_Set_Events(&TDPC_Events, TDPC_EV_TPG_START, NU_OR);
        VBS_Printf(F_V, "Generating test pattern %lu: '%s'\n", static_cast<u32>(p), TDPC_Patterns[index].name);
        VBS_Printf(F_V, "TPG Bytes per stroke = %lu\n", t.bytes_per_stroke);
        VBS_Printf(F_V, "TPG Total swaths     = %lu\n", t.swaths);
        VBS_Printf(F_V, "TPG Total bytes      = %lu\n", t.total);
    }
    TDPC_Rx.transfer_ready = 1;
    return 0;
}

// Writes one slice of at most F_STEP_MAX bytes and returns its size; the position is kept in
// TDPC_TpgState between calls. A total of 120000 bytes takes three calls: 50000, 50000 and 20000.
// Events that arrive meanwhile, a stop included, wait until the slice is done.
u32 TDPCCORE_TpgStep(void) {
    TDPC_Tpg& t = TDPC_TpgState;
    const TDPC_Pattern& p = TDPC_Patterns[t.pattern_index];
    const u32 started = PPC_MicrosecondsGet();
    const u32 bytes = t.remaining < F_STEP_MAX ? t.remaining : F_STEP_MAX;
    u32 wp = TDPC_Regs.fifo_write;
    for (u32 done = 0; done < bytes; done += 4) {
        // The word for this position would be taken from the copy aligned to
        // t.column % 4 at line t.line; the SDRAM is not there in this build.
        t.column = (t.column + 4) % p.bytes_per_line;
        t.stroke_byte += 4;
        if (t.stroke_byte >= t.bytes_per_stroke) {
            t.stroke_byte = 0;
            t.line = (t.line + 1) % p.lines;
            ++t.stroke;
            if (t.stroke >= t.mainscan) {
                ++t.swaths_done;
                // The next swath continues the pattern where this one's width ended: with 32 bytes
                // per stroke and 28 per pattern line, the starting column goes 0, 4, 8.
                t.shift = (t.shift + t.bytes_per_stroke) % p.bytes_per_line;
                VBS_Printf(F_V, "TPG swath %lu completed, next mask=%lu, next column=%lu\n", t.swaths_done,
                           t.shift % 4, t.shift);
                F_Sleep(1);
                t.stroke = 0;
                t.line = 0;
                t.column = t.shift;
            }
        }
        // Wraps inside the FIFO window: from offset TDPC_FIFO_SIZE - 4 the next is 0. The mask
        // needs a size that is a power of two, and the OR needs a base with those low bits clear.
        wp = TDPC_FIFO_BASE | ((wp + 4) & (TDPC_FIFO_SIZE - 1));
    }
    // The register is updated once per slice, after the whole loop.
    TDPC_Regs.fifo_write = wp;
    t.remaining -= bytes;
    TDPC_Rx.received += bytes;
    // The unsigned difference stays right even if the microsecond counter wraps once in between.
    const u32 elapsed = PPC_MicrosecondsGet() - started;
    VBS_Printf(F_V, "TPG took %y ms writing %lu bytes, %lu remaining\n", elapsed, bytes, t.remaining);
    return bytes;
}

void TDPCCORE_Task(UNSIGNED, VOID*) {
    F_ModeSelect();
    for (;;) {
        MSG_Message* m = nullptr;
        if (MSG_Receive(&m, &TDPC_Queue, NU_SUSPEND) != 0 || m == nullptr) continue;
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(m, &code);
        UNSIGNED a[6] = {};
        // The values are copied out before the message is released. Their order must match the
        // request routines: callback and context first where there are any, then the numbers.
        for (u16 i = 0; i < 6; ++i) MSG_CmdParamGet(m, i, &a[i]);
        MSG_Release(m);
        // Evaluated anew for each command, because F_HeadState may change the mode while the task
        // is running.
        const bool hot = TDPC_Mode == TDPC_MODE_HOTLINK;
        switch (code) {
            case TDPC_CMD_TEST_PLOT: {
                F_Callback = reinterpret_cast<TDPC_Callback>(a[0]);
                F_Context = reinterpret_cast<void*>(a[1]);
                u16 s = 0;
                if (hot)
                    s = TDPCCORE_TestPlotSetup(static_cast<u16>(a[2]), static_cast<u32>(a[3]), static_cast<u32>(a[4]),
                                               static_cast<u16>(a[5]));
                // Success is not answered here: the timer starts and the poll of the plot flag
                // completes the command later. Outside hot-link mode s stays 0, so the command
                // goes the same way without touching the data path.
                if (s == 0) NU_Control_Timer(&TDPC_PlotTimer, NU_ENABLE_TIMER);
                else TDPCCORE_Complete(s);
                break;
            }
            case TDPC_CMD_TRANSFER_START: {
                F_Callback = reinterpret_cast<TDPC_Callback>(a[0]);
                F_Context = reinterpret_cast<void*>(a[1]);
                u16 s = 0;
                if (hot) {
                    // The stroke width travels ahead of the stroke count, the reverse of the order
                    // in TDPC_DataTransferStart's own parameters.
                    s = TDPCCORE_SwathCheck(static_cast<u16>(a[2]), static_cast<u32>(a[3]));
                    if (s == 0) {
                        F_TransferEnable();
                        NU_Change_Priority(&TDPC_EventTask, 100);
                        TDPC_Rx.transfer_ready = 1;
                    }
                }
                if (s == 0) NU_Control_Timer(&TDPC_PlotTimer, NU_ENABLE_TIMER);
                else TDPCCORE_Complete(s);
                break;
            }
            case TDPC_CMD_TRANSFER_STOP:
                F_Callback = reinterpret_cast<TDPC_Callback>(a[0]);
                F_Context = reinterpret_cast<void*>(a[1]);
                if (hot) F_StepReport(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_STOP, nullptr));
                NU_Control_Timer(&TDPC_PlotTimer, NU_DISABLE_TIMER);
                TDPCCORE_Complete(0);
                break;
            case TDPC_CMD_PLOT_TIMER: {
                // Cleared first, so that the timer can queue the next poll if the plot is not
                // finished yet.
                F_PollQueued = false;
                u8 flag = 0;
                const u16 s = CRG_PlotFlagGet(&flag);
                // A set flag completes the command with status 0, a failed read with its error;
                // either one stops the polling.
                if (s != 0 || flag != 0) {
                    NU_Control_Timer(&TDPC_PlotTimer, NU_DISABLE_TIMER);
                    TDPCCORE_Complete(s);
                }
                break;
            }
            case TDPC_CMD_RESET:
                F_Callback = reinterpret_cast<TDPC_Callback>(a[0]);
                F_Context = reinterpret_cast<void*>(a[1]);
                if (hot) TDPCHOTLINK_ReceiverReset();
                NU_Control_Timer(&TDPC_PlotTimer, NU_DISABLE_TIMER);
                TDPCCORE_Complete(0);
                break;
            case TDPC_CMD_TRANSFER_ADJUST:
                if (hot) {
                    const u16 s = TDPCCORE_SwathCheck(static_cast<u16>(a[0]), static_cast<u32>(a[1]));
                    // The adjust command brings no callback of its own, so an error goes to the
                    // one stored by an earlier command and success gives no answer.
                    if (s != 0) TDPCCORE_Complete(s);
                }
                break;
            default:
                VBS_Printf(F_V, "Unknown TARN datapath task command %lu ignored\n", static_cast<u32>(code));
                break;
        }
    }
}

// All pending events are consumed in one call and then handled in a fixed order. Stop comes before
// start, so when both are pending the old pattern is ended before the new one begins.
void TDPCCORE_EventTask(UNSIGNED, VOID*) {
    TDPC_Tpg& t = TDPC_TpgState;
    for (;;) {
        UNSIGNED ev = 0;
        if (NU_Retrieve_Events(&TDPC_Events, 0xFFFFFFFFu, NU_OR_CONSUME, &ev, NU_SUSPEND) != NU_SUCCESS) continue;
        if ((ev & TDPC_EV_TPG_STOP) && t.running) {
            VBS_Printf(F_V, "Stop TPG engine, Swaths completed=%lu\n", t.swaths_done);
            NU_Change_Priority(&TDPC_EventTask, 100);
            t.running = 0;
        }
        if (ev & TDPC_EV_TPG_START) {
            VBS_Printf(F_V, "Start TPG engine, Pattern=%lu, Swaths=%lu, Mscan=%lu, Swidth=%lu\n",
                       static_cast<u32>(TDPC_Patterns[t.pattern_index].id), t.swaths, t.mainscan,
                       t.bytes_per_stroke * 8);
            // Set again although the setup already did so, because a stop handled in this same
            // pass has just cleared it.
            t.running = 1;
            const u16 s = TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_OPEN, nullptr);
            if (s != 0) {
                F_StepReport(s);
                t.running = 0;
            } else {
                TDPCCORE_TpgStep();
                // A pattern that fits into the first slice ends at once; the rest of a longer one
                // is written on timer ticks.
                if (t.remaining > 0) NU_Control_Timer(&TDPC_TickTimer, NU_ENABLE_TIMER);
                else F_TpgEnd();
            }
        }
        // The tick serves two users: the generator while it runs, otherwise the receiver, whose
        // retry count goes down to 0 and stays there.
        if (ev & TDPC_EV_TICK) {
            if (t.running) {
                TDPCCORE_TpgStep();
                if (t.remaining == 0) F_TpgEnd();
            } else {
                if (TDPC_Rx.retries > 0) --TDPC_Rx.retries;
                F_StepReport(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_TICK, nullptr));
            }
        }
        if (ev & TDPC_EV_BUFFER) F_StepReport(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_BUFFER, nullptr));
        if (ev & TDPC_EV_SWATH_IMAGED) F_StepReport(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_SWATH_IMAGED, nullptr));
        if (ev & TDPC_EV_NEWLINE) F_StepReport(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_NEWLINE, nullptr));
        // Bus timeout and data overflow are only logged, whereas the four underrun and overflow
        // events below answer the command with an error.
        if (ev & TDPC_EV_BUS_TIMEOUT) VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "WARNING: CV2DP bus timeout detected!\n");
        if (ev & TDPC_EV_DATA_OVERFLOW)
            VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "WARNING: CV2DP data buffer overflow detected!\n");
        if (ev & TDPC_EV_IN_UNDERRUN) TDPCCORE_Complete(TDPC_ERR_IN_UNDERRUN);
        if (ev & TDPC_EV_IN_OVERFLOW) TDPCCORE_Complete(TDPC_ERR_IN_OVERFLOW);
        if (ev & TDPC_EV_OUT_UNDERRUN) TDPCCORE_Complete(TDPC_ERR_OUT_UNDERRUN);
        if (ev & TDPC_EV_OUT_OVERFLOW) TDPCCORE_Complete(TDPC_ERR_OUT_OVERFLOW);
    }
}

// The UDP unpacker: there is no UDP layer in this build.
void TDPCCORE_UnpackTask(UNSIGNED, VOID*) {
    for (;;) NU_Sleep(200);
}

// Reads and clears the status, then passes all its bits on in a single event call, leaving the
// real work to the event task. Events are ORed into the group, so the same one raised twice before
// the task runs is handled once.
void TDPCCORE_HisrDataPath(void) {
    const u32 st = TDPC_Regs.int_status;
    TDPC_Regs.int_status = 0;
    UNSIGNED ev = 0;
    if (st & TDPC_INT_SWATH_IMAGED) ev |= TDPC_EV_SWATH_IMAGED;
    if (st & TDPC_INT_NEWLINE) ev |= TDPC_EV_NEWLINE;
    if (st & TDPC_INT_BUS_TIMEOUT) ev |= TDPC_EV_BUS_TIMEOUT;
    if (st & TDPC_INT_BUFFER_OVERFLOW) ev |= TDPC_EV_DATA_OVERFLOW;
    if (st & TDPC_INT_IN_UNDERRUN) ev |= TDPC_EV_IN_UNDERRUN;
    if (st & TDPC_INT_IN_OVERFLOW) ev |= TDPC_EV_IN_OVERFLOW;
    if (st & TDPC_INT_OUT_UNDERRUN) ev |= TDPC_EV_OUT_UNDERRUN;
    if (st & TDPC_INT_OUT_OVERFLOW) ev |= TDPC_EV_OUT_OVERFLOW;
    if (ev != 0) NU_Set_Events(&TDPC_Events, ev, NU_OR);
}

void TDPCCORE_HisrImageReady(void) {
    TDPC_Regs.idr_status = 0;
    NU_Set_Events(&TDPC_Events, TDPC_EV_BUFFER, NU_OR);
}

// Gives the timer an entry point with external linkage, as F_PlotTimer is local to this unit.
void TDPCCORE_PlotTimerRoutine(UNSIGNED id) { F_PlotTimer(id); }

// ---- Requests (a full queue is waited on rather than ending the firmware) -----------------------------------------------------------------
u16 TDPC_TestPlotGenerate(u16 pattern_id, u32 mainscan, u32 subscan, u16 stroke_bits, void* context,
                          TDPC_Callback callback) {
    return MSG_CmdSend(&TDPC_Queue, TDPC_CMD_TEST_PLOT, 0, 0, 6, MSG_PARAM_POINTER,
                             reinterpret_cast<void*>(callback), MSG_PARAM_POINTER, context, MSG_PARAM_INTEGER,
                             pattern_id, MSG_PARAM_INTEGER, mainscan, MSG_PARAM_INTEGER, subscan, MSG_PARAM_INTEGER,
                             stroke_bits);
}

u16 TDPC_DataTransferStart(u32 strokes, u16 stroke_bits, void* context, TDPC_Callback callback) {
    return MSG_CmdSend(&TDPC_Queue, TDPC_CMD_TRANSFER_START, 0, 0, 4, MSG_PARAM_POINTER,
                             reinterpret_cast<void*>(callback), MSG_PARAM_POINTER, context, MSG_PARAM_INTEGER,
                             stroke_bits, MSG_PARAM_INTEGER, strokes);
}

u16 TDPC_DataTransferStop(void* context, TDPC_Callback callback) {
    return MSG_CmdSend(&TDPC_Queue, TDPC_CMD_TRANSFER_STOP, 0, 0, 2, MSG_PARAM_POINTER,
                             reinterpret_cast<void*>(callback), MSG_PARAM_POINTER, context);
}

// Sends no callback or context, so the width and count arrive as a[0] and a[1].
u16 TDPC_DataTransferAdjust(u32 strokes, u16 stroke_bits) {
    return MSG_CmdSend(&TDPC_Queue, TDPC_CMD_TRANSFER_ADJUST, 0, 0, 2, MSG_PARAM_INTEGER, stroke_bits,
                             MSG_PARAM_INTEGER, strokes);
}

u16 TDPC_Reset(void* context, TDPC_Callback callback) {
    return MSG_CmdSend(&TDPC_Queue, TDPC_CMD_RESET, 0, 0, 2, MSG_PARAM_POINTER,
                             reinterpret_cast<void*>(callback), MSG_PARAM_POINTER, context);
}

// Already 1 once the setup has accepted a pattern, before the generator's first slice.
u8 TDPC_TestPatternRunning(void) { return TDPC_TpgState.running != 0 ? 1 : 0; }

void TDPC_ReadyToImage(u8 ready) {
    if (ready != 0) TDPC_Regs.control |= TDPC_CTL_READY;
    else TDPC_Regs.control &= static_cast<u16>(~TDPC_CTL_READY);
}
