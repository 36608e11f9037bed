// Drum phase-lock loop of the plot controller: register values, enable and
// disable in task "MPCPLLTK" (so their waits never hold "MPCTSK"), the
// phase-error sample ring and the per-swath lock check.
#include <cmath>
#include <cstdlib>

#include "Board/LCA/LCA.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Machine/DRS/DRS.h"
#include "Prd/PRD.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"

// Plot steps and console lines queue a command through F_Command; F_TaskEntry runs F_Enable or
// F_Disable for it and answers with a posted event or the end of the console command. F_Enable
// works out the register values from the drum and image settings, keeps them in MPC_Pll and then
// opens sampling. From there MPCPLL_NtuInterrupt feeds MPCPLL_SampleAdd, and MPCPLL_LockCheck
// judges the largest error once per swath. The sampling flag is the gate between interrupt and
// task code: while it is 0 no sample enters the ring. MPCPLL_Initialize has to come first, because
// it creates the queue the commands go through.
MPC_PllRecord MPC_Pll;

namespace {

NU_QUEUE F_Queue;
NU_TASK F_Task;

// Waits, one tick at a time, while the FPGA reports the loop not ready;
// 1 when it became ready within the time.
u8 F_WaitReady(u32 ms) {
    // Counts 50 ms to a tick, so 10000 allows 200 sleeps and 2000 allows 40. The state is read
    // once more after the last sleep before the wait gives up.
    const u32 ticks = ms / 50u;
    for (u32 t = 0; LCA_PlotClockNotReady() != 0; ++t) {
        if (t >= ticks) return 0;
        NU_Sleep(1);
    }
    return 1;
}

// The first argument of LCAIRQ_EnableMaskSet holds the bits to keep and the second the bits to
// add, so other interrupt enables stay as they are. ntu_on mirrors the mask, which lets
// MPCPLL_LockCheck see that the interrupt was switched off.
void F_NtuEnable(u8 on) {
    MPC_Pll.ntu_on = on;
    if (on != 0) LCAIRQ_EnableMaskSet(0xFFFFu, LCAIRQ_MASK_MPCNTU);
    else LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_MPCNTU), 0);
}

// Runs in the PLL task because it can sleep up to 200 ticks twice. The limit checks return before
// the loop's registers are written, so a refused resolution or speed does not reach the hardware.
u16 F_Enable(u8 monitor) {
    MPC_PllRecord& p = MPC_Pll;
    u8 drum_simulated = 0;
    DRS_SimulationGet(&drum_simulated);
    // A simulated drum still counts as real when the tach simulator supplies pulses. Without
    // pulses the loop cannot become ready, so the waits and the sampling are skipped.
    p.real_path = drum_simulated == 0 || PRD_TachSimulatorIsOn() != 0 ? 1 : 0;
    if (p.real_path != 0) {
        LCA_PlotClockEnableSet(0);
        if (LCA_PlotClockNotReady() != 0) {
            VBS_Printf(MPC_SERVICE, "Waiting for the PLL to become ready for enabling\n");
            if (F_WaitReady(10000) == 0) return 38161;
        }
    } else {
        VBS_Printf(MPC_SERVICE, "Phase lock loop is inactive under simulation\n");
    }
    if (MPC_Drum.speed_mrpm > 0) p.speed_mrpm = static_cast<u32>(MPC_Drum.speed_mrpm);
    VBS_Printf(MPC_SERVICE, "Phase lock loop being enabled (%y RPM, %y DPI)\n", static_cast<s32>(p.speed_mrpm),
               static_cast<s32>(MPC_Image.mscan_out_mdpi));
    p.gain = MPCPLL_Gain(p.speed_mrpm, p.pulses);
    const u8 gapless = MPC_Image.gapless != 0 && monitor == 0 ? 1 : 0;
    u32 pixels = 0;
    // Pixels per revolution come from one of three places: the image's mainscan size for gapless,
    // the stored clocks_per_rev for a console request, otherwise the circumference for the media
    // and drum. A console request is not run gapless.
    if (gapless != 0)
        pixels = MPC_Image.mscan_size;
    else if (monitor != 0)
        pixels = p.clocks_per_rev;
    else
        pixels = MPCUTIL_EquivalentCircumference(p.media_type, p.thickness_um, p.drum_diameter_um, MPC_Image.mscan_out_mdpi);
    VBS_Printf(MPC_SERVICE, "Setting pixels around drum for PLL to %s (%lu pixels)\n",
               gapless != 0 ? "image mainscan for gapless" : "drum diameter", static_cast<unsigned long>(pixels));
    p.mscan_scale = MPC_Gc.mscan_factor > 0 ? MPC_Gc.mscan_factor : 1.0;
    p.sclk_fast_pr = MPCPLL_SclkFastPR(p.divisor, pixels, p.mscan_scale);
    // The value has to stay below 2^25 = 33554432; 38124 carries the resolution that led to it.
    if (p.sclk_fast_pr >= (1u << 25))
        return ERR_ParamErrorCreate(38124, static_cast<s32>(MPC_Image.mscan_out_mdpi));
    // The highest speed falls as the register value grows: 1000000 gives 1440 RPM, compared below
    // as 1440000 thousandths. A register value of 0 gives a limit of 0, so a non-zero speed is
    // refused with 38125.
    const u32 max_rpm = p.sclk_fast_pr == 0 ? 0 : static_cast<u32>(std::lround(1.44e9 / p.sclk_fast_pr));
    if (p.speed_mrpm > 1000u * max_rpm) return ERR_ParamErrorCreate(38125, max_rpm);
    p.seed = MPCPLL_Seed(p.speed_mrpm);
    if (MPC_Engine.debug >= 1) {
        VBS_Printf(MPC_DEBUG, "PLL SCLK Divisor           = %lu\n", static_cast<unsigned long>(p.divisor));
        VBS_Printf(MPC_DEBUG, "PLL SclkFastPR register    = %lu\n", static_cast<unsigned long>(p.sclk_fast_pr));
        VBS_Printf(MPC_DEBUG, "PLL Gain register          = %lu\n", static_cast<unsigned long>(p.gain));
        VBS_Printf(MPC_DEBUG, "PLL Seed register          = %lu\n", static_cast<unsigned long>(p.seed));
    }
    // Scales phase errors from clocks; a resolution of 0 would divide by zero and gets 1.0. With
    // 84897 pixels, 2400000 mdpi and 450000 mrpm it comes to about 210.6, from which
    // MPCPLL_ThresholdsSet makes 9 and 24 clocks.
    p.microns_per_clock = MPC_Image.mscan_out_mdpi == 0
                              ? 1.0
                              : pixels * 25399999.618530273 / MPC_Image.mscan_out_mdpi * p.speed_mrpm *
                                    5.208333333333333e-10;
    MPCPLL_ThresholdsSet();
    // The ring and the largest error are cleared while sampling is not yet opened by this enable,
    // so old samples do not count against the new run.
    p.head = p.tail = 0;
    p.largest = 0;
    p.enabled = 1;
    p.gapless = gapless;
    LCA_PlotClockGaplessSet(gapless);
    LCA_PlotClockLoopProgram(p.sclk_fast_pr, p.gain, p.seed);
    // Enabled last, after the gapless bit and the three registers are in place.
    LCA_PlotClockEnableSet(1);
    if (p.real_path != 0) {
        p.ntu_period = MPCPLL_NtuPeriod(p.speed_mrpm, p.pulses);
        VBS_Printf(MPC_SERVICE, "PLL NTU sampling period    = %lu tach pulses\n", static_cast<unsigned long>(p.ntu_period));
        p.ntu_seen = 0;
        F_NtuEnable(1);
        // Set before the wait, so the ring also records how the loop settles. An interrupt that
        // comes before this line is dropped by the sampling check.
        p.sampling = 1;
        if (F_WaitReady(10000) == 0) return 38161;
    }
    return 0;
}

// Closes the sampling gate first, so an interrupt still on its way returns without touching the
// ring. The result of the last wait is not used: a disable reports status 0 even when the loop
// does not become ready in 40 ticks.
void F_Disable(void) {
    MPC_PllRecord& p = MPC_Pll;
    p.sampling = 0;
    if (p.ntu_on != 0) F_NtuEnable(0);
    LCA_PlotClockEnableSet(0);
    p.enabled = 0;
    // Either flag is enough, since the image settings may have changed after the loop was enabled
    // gapless.
    if (MPC_Image.gapless != 0 || p.gapless != 0) {
        LCA_PlotClockGaplessSet(0);
        p.gapless = 0;
        VBS_Printf(MPC_SERVICE, "Disabling gapless plotting\n");
    }
    if (p.real_path != 0) F_WaitReady(2000);
}

// Takes one command at a time: code 0 enables, code 1 disables, another code is reported and
// neither counted nor answered. Parameter 0 is the event to post and parameter 1 the console
// context, in the order F_Command packs them.
void F_TaskEntry(UNSIGNED, void*) {
    for (;;) {
        MSG_Message* msg = nullptr;
        if (MSG_Receive(&msg, &F_Queue, -1) != 0 || msg == nullptr) continue;
        MSG_CmdCode code = 0;
        u32 event = 0, context = 0;
        MSG_CmdCodeGet(msg, &code);
        MSG_CmdParamGet(msg, 0, &event);
        MSG_CmdParamGet(msg, 1, &context);
        // Both parameters are copied out above, as the message must not be read after its release.
        MSG_Release(msg);
        const MON_CmdContext monitor = static_cast<MON_CmdContext>(context);
        u16 status = 0;
        if (code == 0) {
            VBS_Printf(MPC_SERVICE, "PLLTASK: PLL_ENABLE\n");
            status = F_Enable(monitor != 0 ? 1 : 0);
        } else if (code == 1) {
            VBS_Printf(MPC_SERVICE, "PLLTASK: PLL_DISABLE\n");
            F_Disable();
        } else {
            VBS_Printf(MPC_CUSTOMER, "Invalid command code %lu to MPCPLL queue\n", static_cast<unsigned long>(code));
            continue;
        }
        MPC_Pll.status = status;
        ++MPC_Pll.done;
        // A console request ends its command here; no sequence waits on it.
        if (monitor != 0) {
            MON_CmdEnd(monitor, status);
            continue;
        }
        // The abort request goes out before the event, and the event is posted on failure too,
        // with the status. An event of 0 means that no step waits, as for the disable in the
        // plot's shutdown.
        if (status != 0) MPCCORE_AbortRequest(nullptr, status, "Src\\MPCPLL", __LINE__);
        if (event != 0) MPCCORE_EventPost(event, status);
    }
}

// Entries of "MPCPLLQ" (10) that `pll on|off` lines leave to the plot
// sequences: a line returns before the task takes its command, so a run of
// them would otherwise fill the queue.
constexpr UNSIGNED F_SEQUENCE_ROOM = 3;

// Never waits (a sequence step may not): a full queue answers 33525, for a
// sequence to abort with and a line to be refused with.
u16 F_Command(u16 code, u32 event, MON_CmdContext monitor) {
    return MSG_CmdTrySendNoWait(&F_Queue, code, 0, 0, 2, MSG_PARAM_INTEGER, event, MSG_PARAM_INTEGER,
                                static_cast<u32>(monitor));
}

}  // namespace

// Turns the fixed limits 2000 and 5000 into whole clocks, which MPCPLL_SampleAdd can compare
// without floating point. With a scale of 200 the warning starts above 10 clocks and the loss
// above 25. A scale of 0 is taken as 1.
void MPCPLL_ThresholdsSet(void) {
    MPC_PllRecord& p = MPC_Pll;
    const double m = p.microns_per_clock == 0 ? 1.0 : p.microns_per_clock;
    p.warn = static_cast<s32>(std::lround(2000 / m));
    p.lost = static_cast<s32>(std::lround(5000 / m));
}

void MPCPLL_Initialize(void) {
    MPC_Pll = MPC_PllRecord{};
    LCA_SclkDivisorForce();
    u8 code = 16;
    LCA_SclkDivisorGet(&code);
    MPC_Pll.divisor = code == 0 ? 16 : code;
    auto check = [](STATUS s) {
        if (s != NU_SUCCESS) NUC_StatusFatal(s);
    };
    // The queue has to exist before the task is created, because NU_START lets the task run and
    // receive from it at once.
    check(MSG_QueueCreate("MPCPLLQ", 10, &F_Queue));
    LCAIRQ_CallbackRegister(LCAIRQ_SLOT_MPCNTU, LCAIRQ_MASK_MPCNTU, MPCPLL_NtuInterrupt, "MPCNTU");
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 8192, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(0, 1, "UTL_BufferFalloc", "Src\\MPCPLL", __LINE__);
    check(NU_Create_Task(&F_Task, "MPCPLLTK", F_TaskEntry, 0, nullptr, stack, 8192, 100, 0, NU_PREEMPT, NU_START));
}

u16 MPCPLL_Startup(void) {
    MPC_PllRecord& p = MPC_Pll;
    LCA_SclkDivisorForce();
    u8 code = 16;
    LCA_SclkDivisorGet(&code);
    p.divisor = code == 0 ? 16 : code;
    if (LCA_PlotClockRegistersGet() == nullptr) return 38123;
    // The loop starts from the drum as the drum module found it.
    const MPC_DrumRecord& d = MPC_Drum;
    // Zero or negative drum values leave the record's earlier values standing, such as the
    // defaults of 5000 pulses and 450000 mrpm.
    if (d.ticks_per_rev != 0) p.pulses = d.ticks_per_rev;
    if (d.speed_mrpm > 0) p.speed_mrpm = static_cast<u32>(d.speed_mrpm);
    if (d.diameter_um > 0) p.drum_diameter_um = MPCDRUM_CarrierDiameterUm(MPC_Media.carrier_thickness);
    p.media_type = MPC_Media.media_type;
    p.thickness_um = MPC_Media.thickness;
    if (d.pixels_around > 0) p.clocks_per_rev = static_cast<u32>(d.pixels_around);
    const u32 pixels = p.clocks_per_rev;
    p.gain = MPCPLL_Gain(p.speed_mrpm, p.pulses);
    p.sclk_fast_pr = MPCPLL_SclkFastPR(p.divisor, pixels, p.mscan_scale);
    p.seed = MPCPLL_Seed(p.speed_mrpm);
    LCA_PlotClockEnableSet(0);
    LCA_PlotClockGaplessSet(0);
    LCA_PlotClockLoopProgram(p.sclk_fast_pr, p.gain, p.seed);
    // An FPGA image that knows no loop does not keep what was written.
    if (LCA_PlotClockControlGet() != 0) return 38126;
    return 0;
}

u16 MPCPLL_Enable(MSG_Message*, u32 argument) { return F_Command(0, argument, 0); }
u16 MPCPLL_Disable(MSG_Message*, u32 argument) { return F_Command(1, argument, 0); }
u16 MPCPLL_MonitorRequest(u8 on, s32 context) {
    // Asks for 3 + 1 = 4 free entries: one for this line and three that stay for the plot
    // sequences.
    if (const u16 crowded = MON_CmdQueueRefusal(context, static_cast<u32>(MSG_QueueRoomGet(&F_Queue)), F_SEQUENCE_ROOM + 1, "PLL task"))
        return crowded;
    return F_Command(on != 0 ? 0 : 1, 0, context);
}

// Adds to a ring where one slot stays empty so that head == tail can mean empty; 201 slots thus
// hold 200 samples. When it is full the oldest sample gives way: with head 200 and tail 0, next is
// 0 and tail moves to 1.
void MPCPLL_SampleAdd(s32 error, u32 pulses, u32 ticks) {
    MPC_PllRecord& p = MPC_Pll;
    if (p.sampling == 0) return;
    const u32 next = (p.head + 1) % MPC_PLL_SAMPLES;
    if (next == p.tail) p.tail = (p.tail + 1) % MPC_PLL_SAMPLES;
    p.samples[p.head] = {error, PPC_MicrosecondsGet(), pulses, ticks};
    p.head = next;
    if (p.checking != 0 && std::abs(error) > p.warn) {
        if (std::abs(error) > std::abs(p.largest)) p.largest = error;
        // Stopping here freezes the ring, so the samples that led up to the loss are still there
        // when MPCPLL_LockCheck prints them.
        if (std::abs(error) > p.lost) p.sampling = 0;
    }
}

void MPCPLL_NtuInterrupt(void) {
    MPC_PllRecord& p = MPC_Pll;
    if (p.sampling == 0) return;
    const u32 now = PPC_MicrosecondsGet();
    // Faster than one sample in 500 ms would flood the ring: the lock check
    // lets the next one in once per swath.
    if (p.ntu_seen != 0 && now - p.last_ntu_us < 500000u) F_NtuEnable(0);
    p.last_ntu_us = now;
    p.ntu_seen = 1;
    u32 phase = 0, pulses = 0, ticks = 0;
    LCA_PlotClockPhaseLatch(&phase, &pulses, &ticks);
    // The low 20 bits are the size of the error and bit 20 its sign. A phase of 0x100064 with a
    // gain of 8 gives 100 * 16 / 8 = 200, then -200. A gain of 0 yields 0 instead of a division by
    // zero.
    s32 error = p.gain == 0 ? 0 : static_cast<s32>((static_cast<u64>(phase & 0xFFFFFu) * 16u) / p.gain);
    if ((phase & 0x100000u) != 0) error = -error;
    MPCPLL_SampleAdd(error, pulses, ticks);
}

u8 MPCPLL_SampleRowGet(u32 n, MPC_PllRow* row) {
    const MPC_PllRecord& p = MPC_Pll;
    // Adding the ring size before subtracting keeps the unsigned result from wrapping below zero.
    // With head 3 and tail 0 there are 3 samples, and n = 1 reads slot 1.
    const u32 count = (p.head + MPC_PLL_SAMPLES - p.tail) % MPC_PLL_SAMPLES;
    if (n >= count) return 0;
    const u32 k = (p.head + MPC_PLL_SAMPLES - 1 - n) % MPC_PLL_SAMPLES;
    const u32 prev = (k + MPC_PLL_SAMPLES - 1) % MPC_PLL_SAMPLES;
    const MPC_PllSample& s = p.samples[k];
    // In thousandths of RPM: 5000 pulses in 2666667 ticks at 5000 pulses per revolution give about
    // 450000, that is 450 RPM. The oldest sample has no predecessor in the ring, so its gap is 0.
    const double rpm = s.ticks == 0 || p.pulses == 0 ? 0 : s.pulses * 1.2e12 / (static_cast<double>(s.ticks) * p.pulses);
    row->error_um = static_cast<s32>(std::lround(s.error * p.microns_per_clock * 1000));
    row->error = s.error;
    row->pulses = s.pulses;
    row->ticks = s.ticks;
    row->rpm = static_cast<s32>(std::lround(rpm));
    row->gap_us = k == p.tail ? 0 : static_cast<s32>(s.time_us - p.samples[prev].time_us);
    return 1;
}

u16 MPCPLL_LockCheck(MSG_Message*, u32) {
    MPC_PllRecord& p = MPC_Pll;
    // Lets the next sample in after the interrupt handler has masked itself for coming too fast.
    if (p.real_path != 0 && p.sampling != 0 && p.ntu_on == 0) F_NtuEnable(1);
    p.checking = 1;
    const s32 e = std::abs(p.largest);
    if (e > p.lost) {
        VBS_Printf(MPC_CUSTOMER, "PLL lost lock!  Error = %y %s (%ld clock cycles)\n",
                   static_cast<s32>(std::lround(p.largest * p.microns_per_clock * 1000)), "microns",
                   static_cast<long>(p.largest));
        // MPCPLL_SampleAdd closed the gate when the error passed the limit; sampling starts again
        // here.
        p.sampling = 1;
        VBS_Printf(MPC_CUSTOMER, "The following data is displayed most recent sample first\n");
        VBS_Printf(MPC_CUSTOMER, "Sample    Error     Phase     TachA     NTU Clk   Drum Speed     Sample Time\n");
        VBS_Printf(MPC_CUSTOMER, "        (microns)   Error     Pulses     Ticks      (RPM)       (milliseconds)\n");
        VBS_Printf(MPC_CUSTOMER, "-----------------------------------------------------------------------------\n");
        u32 i = p.head, n = 0;
        while (i != p.tail && n < 10) {
            const u32 k = (i + MPC_PLL_SAMPLES - 1) % MPC_PLL_SAMPLES;
            const u32 prev = (k + MPC_PLL_SAMPLES - 1) % MPC_PLL_SAMPLES;
            const MPC_PllSample& s = p.samples[k];
            const double rpm = s.ticks == 0 || p.pulses == 0 ? 0 : s.pulses * 1.2e12 / (static_cast<double>(s.ticks) * p.pulses);
            const u32 gap = k == p.tail ? 0 : s.time_us - p.samples[prev].time_us;
            VBS_Printf(MPC_CUSTOMER, "%4lu %10y %8ld %9lu  %10lu  %10y     %10y\n", static_cast<unsigned long>(n),
                       static_cast<s32>(std::lround(s.error * p.microns_per_clock * 1000)), static_cast<long>(s.error),
                       static_cast<unsigned long>(s.pulses), static_cast<unsigned long>(s.ticks),
                       static_cast<s32>(std::lround(rpm)), static_cast<s32>(gap));
            i = k;
            ++n;
        }
        // Cleared so that the same error is not reported again at the next swath. The status
        // returned makes the plot's per-swath step raise event 6.
        p.largest = 0;
        return 38120;
    }
    if (e > p.warn) {
        VBS_Printf(MPC_CUSTOMER, "PLL possibly losing lock!  Error = %y %s (%ld clock cycles)\n",
                   static_cast<s32>(std::lround(p.largest * p.microns_per_clock * 1000)), "microns",
                   static_cast<long>(p.largest));
        // The warning keeps the sequence going, since 0 is returned; the event is left out for a
        // run started from the monitor.
        if (MPC_Engine.monitor_started == 0) STA_EventReport(207, nullptr);
        p.largest = 0;
        p.sampling = 1;
    }
    return 0;
}
