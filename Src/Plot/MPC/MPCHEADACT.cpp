// Head actions of the plot controller: plot-parameter arithmetic, focus
// start and hold swaths, debris air-jet swaths, stroke shift, and the write
// laser with its laser-off timer and task "MPCHDTSK".
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <utility>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/STA/STA.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Ctp/CTP.h"
#include "Head/YEH/YEH.h"
#include "Job/MIC/MIC.h"
#include "Job/MPI/MPI.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCTDP.h"
#include "Machine/DEB/DEB.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Prd/PRD.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCPRIV.h"

// Carries out the head's share of a plot as step functions that are handed an event number. A step
// returns 0 when it is done or under way, MPC_FAILS for a plain "no", or an error code; its event
// is posted at once or from the completion of a head request. This record carries results between
// steps: stroke offset, learn count and image start come first, and focus start, hold swaths and
// air-jet swaths are derived from them. The last head parameters and edge results are kept in
// private variables. Laser switch-off between plots runs from timer to semaphore to task.
MPC_HeadRecord MPC_Head;

namespace {

NU_TIMER F_LaserTimer;
NU_TASK F_LaserTask;
NU_SEMAPHORE F_LaserSem;

// Rounds to the nearest integer with halves away from zero, so 2.4 gives 2 and 2.5 gives 3. The
// result is unsigned: callers pass values that are not negative, or clamp them first.
u32 F_Round(double v) { return static_cast<u32>(std::lround(v)); }

void F_ActionName(const char* name) { VBS_Printf(MPC_DEBUG, "%s\n", name); }

// The event number itself travels through the head interface as the context pointer, so there is
// no memory to own or free. F_Event turns it back. Event 0 becomes a null pointer and means that
// nobody waits, which is why completions test for it before they post.
void* F_Tag(u32 event) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)); }
u32 F_Event(void* tag) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(tag)); }

// The record is updated from the completion and not when the request is sent, so laser_on and
// laser_power describe a laser that the head has confirmed. MPCHEAD_WriteLaserOn later compares
// these two to decide whether it can leave the laser as it is. On failure both keep their old
// values and the plot is aborted.
void F_LaserOnDone(u16 status, void* context, const HIM_LaserInfo*) {
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
        return;
    }
    MPC_Head.laser_on = 1;
    const MPI_MediaDescriptor* d = MPCMEDIA_DescriptorGet(nullptr);
    MPC_Head.laser_power = d != nullptr ? d->laser_power : 0;
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}

// A failed head request aborts the plot. Once the plot winds down from an
// abort, that abort is all there is: the step that waits for this request
// gets its event all the same, or the wind-down would wait for it for ever.
// A console reset that waits for its shut-downs hears this one's answer too.
void F_Failed(u16 status, void* context, u32 line) {
    MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", line);
    const u32 event = F_Event(context);
    if (event != 0 && (MPC_Engine.abort_in_progress != 0 || MPCCORE_LeftoverEvent(event)))
        MPCCORE_EventPost(event, 0);
}

void F_LaserOffDone(u16 status, void* context, const HIM_LaserInfo*) {
    // Taken before the flag is cleared below, because the decision about a failure depends on
    // whether the laser was thought to be on when the answer came.
    const u8 was_on = MPC_Head.laser_on;
    if (status == 0) MPC_Head.laser_on = 0;
    // A refused switch-off counts as a failure just when the laser was on and a step is waiting.
    // If it was already off, the refusal changes nothing and the step goes on with its event.
    if (status != 0 && was_on != 0 && F_Event(context) != 0) {
        F_Failed(status, context, __LINE__);
        return;
    }
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}

// The laser left on between plots goes off when its timer runs out: a head
// that cannot turn it off is a fault of the plot in hand.
void F_TimedOffDone(u16 status, void*, const HIM_LaserInfo*) {
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
        return;
    }
    MPC_Head.laser_on = 0;
}

// Stops the countdown and also clears the armed flag. The flag matters when the timer has already
// expired and released the semaphore but the task has not run yet: disabling the timer comes too
// late then, and the cleared flag makes the task drop that expiry.
void F_TimerStop(void) {
    NU_Control_Timer(&F_LaserTimer, NU_DISABLE_TIMER);
    MPC_Head.laser_timer_armed = 0;
}

void F_LaserTimerExpired(UNSIGNED) { NU_Release_Semaphore(&F_LaserSem); }

// Expiry runs in timer context: the laser is turned off from this task.
void F_LaserTaskEntry(UNSIGNED, void*) {
    for (;;) {
        if (NU_Obtain_Semaphore(&F_LaserSem, NU_SUSPEND) != NU_SUCCESS) continue;
        // An expiry that was overtaken by F_TimerStop ends here. Without this test a laser just
        // switched on for a new plot could be put out by the countdown of the previous one.
        if (MPC_Head.laser_timer_armed == 0) continue;
        MPC_Head.laser_timer_armed = 0;
        const u16 status = HIM_WriteLaserModeRequest(3, nullptr, F_TimedOffDone);
        if (status != 0) MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
    }
}

}  // namespace

void MPCHEAD_TimerInitialize(void) {
    // The kernel objects are created once at start-up and nothing here can work without them, so a
    // bad status from any of these calls goes to the fatal handler instead of back to the caller.
    auto check = [](STATUS s) {
        if (s != NU_SUCCESS) NUC_StatusFatal(s);
    };
    // Created disabled, so nothing counts down yet. MPCHEAD_WriteLaserTimedOff sets the real time
    // on each use; the initial time of 1 is just a placeholder for the create call.
    check(NU_Create_Timer(&F_LaserTimer, "MPCHDTMR", F_LaserTimerExpired, 0, 1, 0, NU_DISABLE_TIMER));
    // Starts with a count of 0 so that the task blocks until the first expiry. It must exist
    // before the task does, because the task is created with NU_START and waits on it at once.
    check(NU_Create_Semaphore(&F_LaserSem, "MPCHDSEM", 0, NU_FIFO));
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 8192, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(0, 1, "UTL_BufferFalloc", "Src\\MPCHEAD", __LINE__);
    // The stack is handed over for good: the task loops for ever, so the buffer is not released.
    check(NU_Create_Task(&F_LaserTask, "MPCHDTSK", F_LaserTaskEntry, 0, nullptr, stack, 8192, 100, 0, NU_PREEMPT,
                         NU_START));
}

// Turns plate, clamp and drum figures into stroke clocks, the unit the head counts in around the
// drum. Lengths convert as dpi * microns / 25400: at 2400000 mdpi, 25400 microns are 2400 clocks.
// On an error return the output is already partly filled, so the caller must not send it.
u16 MPCHEAD_PlotParametersCompute(const MPC_PlotParamInput& in, HIM_PlotParameters* out) {
    const double dpi = in.out_mscan_mdpi / 1000.0;
    if (in.gapless != 0) {
        out->sclk_start = 0;
        out->sclk_length = 0;
        VBS_Printf(MPC_SERVICE, "Head clamp offset and range are zero for gapless plot\n");
    } else {
        out->sclk_length = F_Round(dpi * in.deadband_range_um / 25400.0);
        // The deadband is placed back from the end of the revolution. With 84897 clocks around, a
        // range of 2400 clocks and an offset of 1200, it starts at 84897 - 1200 - 2400 = 81297.
        // Both figures must come from the same resolution as clocks_per_rev.
        out->sclk_start = in.clocks_per_rev - F_Round(dpi * in.deadband_offset_um / 25400.0) - out->sclk_length;
        VBS_Printf(MPC_SERVICE, "Head clamp deadband offset = %lu sclk\n", static_cast<unsigned long>(out->sclk_start));
        VBS_Printf(MPC_SERVICE, "Head clamp deadband range  = %lu sclk\n", static_cast<unsigned long>(out->sclk_length));
    }
    out->lec_shadow = 0;
    out->tec_shadow = 0;
    if (in.gapless != 0) {
        VBS_Printf(MPC_SERVICE, "Head clamp shadows are zero for gapless plot\n");
    } else if (in.media_type == 12) {
        VBS_Printf(MPC_SERVICE, "Head clamp shadows are zero for proofs\n");
    } else if (in.head_type > 1) {
        // With the clamps reversed the two edges trade places, so the shadow measured for one is
        // given to the other. The swapped values are also the ones used in the length test below.
        const s32 lec = in.swap_shadows != 0 ? in.tec_shadow_um : in.lec_shadow_um;
        const s32 tec = in.swap_shadows != 0 ? in.lec_shadow_um : in.tec_shadow_um;
        const u32 l = F_Round(dpi * lec / 25400.0), t = F_Round(dpi * tec / 25400.0);
        // The head's shadow fields are 16 bits wide. Clamping to 65535 keeps a long shadow long,
        // where a plain cast would turn 65536 into 0.
        out->lec_shadow = static_cast<u16>(l > 65535 ? 65535 : l);
        out->tec_shadow = static_cast<u16>(t > 65535 ? 65535 : t);
        VBS_Printf(MPC_SERVICE, "Head clamp LEC shadow      = %lu sclk\n", static_cast<unsigned long>(out->lec_shadow));
        VBS_Printf(MPC_SERVICE, "Head clamp TEC shadow      = %lu sclk\n", static_cast<unsigned long>(out->tec_shadow));
        // An image shorter than both shadows together would leave no room between them, so the
        // plot is refused. The test uses microns, before rounding and clamping; equal lengths
        // still pass.
        if (in.image_mscan_um < lec + tec) return 38152;
    }
    out->drum_speed = in.drum_speed_mrpm;
    out->sclk_revolution = in.clocks_per_rev;
    // The clock limit applies to head type 1. A zero clock count is left out because the highest
    // speed below is found by dividing by it.
    if (in.head_type == 1 && in.clocks_per_rev != 0) {
        const double f = in.drum_speed_mrpm / 1000.0 * in.clocks_per_rev / 60.0;
        if (f > 625000.0) {
            VBS_Printf(MPC_CUSTOMER, "Maximum SCLK frequency supported is %y kHz\n", 625000);  // thousandths of a kHz
            // Solves the frequency formula for speed, in thousandths of RPM, so that the error can
            // tell which speed would do. With 60000 clocks per revolution it is 625000000 / 1000 =
            // 625000, that is 625 RPM, and 625 * 60000 / 60 gives back the limit of 625000 Hz.
            const s32 highest = static_cast<s32>(std::lround(625000000.0 / (in.clocks_per_rev / 60.0)));
            return ERR_ParamErrorCreate(38183, static_cast<s32>(in.drum_speed_mrpm), static_cast<u32>(dpi), highest);
        }
    }
    return 0;
}

// Gives the subscan shift in microns caused by the plate's rotation: 1000 microradians over 800000
// microns of mainscan make 800 microns. The sign turns when exactly one of reverse_clamp and aux
// is set; with both set the two reversals cancel. MPCCTPHEAD_FocusStartCompute uses the result
// just when it is positive.
s32 MPCCTPHEAD_FocusRotationTerm(s32 rotation_urad, u8 reverse_clamp, u8 aux, u32 mscan_um) {
    // The plate's skew, seen from the clamp, moves its far corner along the subscan.
    const s64 g = reverse_clamp != aux ? -static_cast<s64>(rotation_urad) : rotation_urad;
    return static_cast<s32>(g * static_cast<s64>(mscan_um) / 1000000);
}

// Finds where the first focus learn begins, counted from the plate's edge. The result is the image
// start plus a whole number of carriage advances, so the learn falls on the same swath grid as the
// image, and it lies at or beyond the margin. The advance is expected to be positive.
u16 MPCCTPHEAD_FocusStartCompute(s32 plate_image_start_um, s32 advance_um, s32 margin_adjust_um, u8 learn_count,
                                 s32 rotation_term_um, s32* plate_focus_start_um) {
    // A zero advance would never reach the margin.
    if (advance_um == 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "CarriageAdvance");
    // Two learns may start closer to the edge, at 2500 microns, than a single learn or none, at
    // 5000. The operator's adjustment is added to either and may be negative.
    s32 margin = margin_adjust_um + (learn_count == 2 ? 2500 : 5000);
    // A skew that moves the far corner inward widens the margin. A negative term is ignored, so
    // rotation can push the learn further in but not nearer to the edge.
    if (rotation_term_um > 0) margin += rotation_term_um;
    VBS_Printf(MPC_SERVICE, "Net focus learn margin     = %ld %s\n", static_cast<long>(margin), "microns");
    // Starts one advance before the image so that a learn ahead of the first image swath is
    // possible. With an image start of 1000, an advance of 5000 and two learns, the search goes
    // -4000, 1000, 6000 and stops at 6000, the first value not below 2500.
    s32 offset = plate_image_start_um - advance_um;
    while (offset < margin) offset += advance_um;
    // A single learn is moved one more advance into the plate. With the same start and advance and
    // a margin of 5000 the search stops at 6000, and this step makes it 11000.
    if (learn_count == 1) offset += advance_um;
    VBS_Printf(MPC_SERVICE, "Offset to start of focus   = %ld %s\n", static_cast<long>(offset), "microns");
    *plate_focus_start_um = offset;
    return 0;
}

// Works out three counts that tell the head when to hold its focus instead of following the plate,
// and leaves them in MPC_Head for MPCHEAD_FocusHoldSwathsSet to send. Positions are in microns
// from the plate's edge, and a swath is one advance wide. On an error the counts not yet computed
// keep their old values.
u16 MPCHEAD_FocusHoldSwathsCompute(s32 plate_focus_start_um, s32 plate_image_start_um, s32 advance_um, u32 sscan_um,
                                   double channels, u32 sscan_dpi) {
    if (advance_um == 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "CarriageAdvance");
    if (channels <= 0) return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "Channels");
    // Whole swaths between image start and focus start, plus two. With the image at 1000, the
    // focus at 6000 and an advance of 5000 this is 5000 / 5000 + 2 = 3. A focus start well before
    // the image would give less than 1, which the next line lifts to 1.
    s32 at_start = (plate_focus_start_um - plate_image_start_um) / advance_um + 2;
    if (at_start < 1) at_start = 1;
    // The head counts these swaths in a byte: an image that starts further
    // before the plate than that would have the head learn focus off the
    // plate, so the plot is refused with the count it needed.
    if (at_start > 0xFF) return ERR_ParamErrorCreate(MPC_ERR_PLOT_PARAMETER, "FocusHoldSwathsAtStart", at_start);
    MPC_Head.hold_at_start = static_cast<u8>(at_start);
    VBS_Printf(MPC_SERVICE, "Number of swaths at beginning using held focus: %u\n", static_cast<unsigned>(at_start));
    // An image that starts within the last 2.5 mm of the plate holds from
    // its first swath on; a negative count would wrap into a huge one.
    const double left = static_cast<double>(sscan_um) - plate_image_start_um - 2500;
    const double scanlines = left > 0 ? MPCUTIL_PixelsFromMicrons(left, sscan_dpi, false) : 0.0;
    const double swaths = scanlines / channels;
    // The count is sent as 16 bits. The limit is tested on the floating-point value, before the
    // cast, because converting a double that is too large for the target type is undefined.
    MPC_Head.hold_after = swaths >= 65535.0 ? 65535u : static_cast<u16>(swaths);
    VBS_Printf(MPC_SERVICE, "Number of swaths to go into focus hold after: %lu\n",
               static_cast<unsigned long>(MPC_Head.hold_after));
    // The last 23600 microns of the plate, expressed in whole swaths. The cast drops a started
    // swath.
    MPC_Head.hold_at_end = static_cast<u16>(MPCUTIL_PixelsFromMicrons(23600, sscan_dpi, false) / channels);
    VBS_Printf(MPC_SERVICE, "Number of swaths to hold for at end of plot: %lu\n",
               static_cast<unsigned long>(MPC_Head.hold_at_end));
    return 0;
}

// Decides which air-jet changes wait for a certain swath and which happen now. Changes tied to a
// swath are stored in MPC_Head and carried out by MPCHEAD_AirJetUpdate; flags that remain are
// handed back for the caller to send at once.
u16 MPCHEAD_AirJetSwathsCompute(u32 flags, s32 home_margin, s32 away_margin, s32 start, u32 sscan_um, s32 advance,
                                u32* remaining) {
    VBS_Printf(MPC_SERVICE, "Starting Debris removal\n");
    // Switching by swath needs a margin on that side and the air-jet bit 0, and bits 2 and 3 must
    // both be clear. The two sides are judged separately, so the jet may start at once and still
    // stop by swath.
    const bool on_by_swath = home_margin > 0 && (flags & 1u) != 0 && (flags & 0xCu) == 0;
    const bool off_by_swath = away_margin > 0 && (flags & 1u) != 0 && (flags & 0xCu) == 0;
    // Both swath numbers divide by the advance. When neither side goes by swath a zero advance
    // does no harm and is accepted.
    if ((on_by_swath || off_by_swath) && advance == 0)
        return ERR_ParamErrorCreate(MPC_ERR_PARAMETER_ZERO, "CarriageAdvance");
    // Written on each call, also when 0, so that the choice made for an earlier plot cannot switch
    // the jet in this one.
    MPC_Head.airjet_on_by_swath = on_by_swath ? 1 : 0;
    MPC_Head.airjet_off_by_swath = off_by_swath ? 1 : 0;
    if (on_by_swath) {
        // Bit 0 is removed so that the caller does not start the jet now; it comes on later by
        // swath. The other debris flags stay as they were.
        flags &= ~1u;
        // A margin that ends before the image starts means the first swath. Otherwise the whole
        // advances in between are counted: with a margin of 30000, a start of 10000 and an advance
        // of 5000 this is 20000 / 5000 + 2 = swath 6.
        MPC_Head.airjet_on_swath = home_margin <= start ? 1u : static_cast<u32>((home_margin - start) / advance + 2);
        VBS_Printf(MPC_SERVICE, "Airjet on swath       = %lu\n", static_cast<unsigned long>(MPC_Head.airjet_on_swath));
    } else if ((flags & 1u) != 0) {
        VBS_Printf(MPC_SERVICE, "Turning on airjet\n");
    }
    if (off_by_swath) {
        // The far margin is measured back from the end of the plate. With a plate of 800000, a
        // margin of 20000, a start of 10000 and an advance of 5000 this is 770000 / 5000 + 1 =
        // swath 155.
        MPC_Head.airjet_off_swath = static_cast<u32>((static_cast<s32>(sscan_um) - away_margin - start) / advance + 1);
        VBS_Printf(MPC_SERVICE, "Airjet off swath      = %lu\n", static_cast<unsigned long>(MPC_Head.airjet_off_swath));
    }
    *remaining = flags;
    return 0;
}

// Converts a shift in percent of the stroke width into input pixels, rounding to the nearest
// twice: first to output pixels, then by the duplication factor. 50 percent of 241 is 120.5, taken
// as 121, and with a duplication of 2 this becomes 61. A factor of 0 counts as 1, and more than
// 100 percent as 100.
u16 MPCHEAD_StrokeShiftCompute(u32 percent, u32 width, u32 d, u16* shift) {
    if (d == 0) d = 1;
    if (percent > 100) percent = 100;
    VBS_Printf(MPC_SERVICE, "Head stroke width          = %lu output pixels\n", static_cast<unsigned long>(width));
    *shift = static_cast<u16>(((percent * width + 50) / 100 + d / 2) / d);
    VBS_Printf(MPC_SERVICE, "Head stroke shift          = %lu input pixels\n", static_cast<unsigned long>(*shift));
    return 0;
}

u16 MPCHEAD_WriteLaserOn(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_WriteLaserOn");
    // The countdown of the previous plot must be stopped before anything else, also on the path
    // that finds the laser already on. Otherwise it would run out in the middle of this plot.
    F_TimerStop();
    // Left on from the last plot at this media's power: nothing to change.
    const MPI_MediaDescriptor* d = MPCMEDIA_DescriptorGet(nullptr);
    // A missing descriptor counts as power 0, the same value F_LaserOnDone records in that case,
    // so the comparison below still matches.
    const u32 power = d != nullptr ? d->laser_power : 0;
    if (MPC_Head.laser_on != 0 && MPC_Head.laser_power == power) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    // A laser that is on at another power also comes through here: the request is sent again and
    // the completion records the new power.
    return HIM_WriteLaserModeRequest(0, F_Tag(argument), F_LaserOnDone);
}

// Always sends the request, even when laser_on is already 0. The flag tells what was last
// confirmed, and F_LaserOffDone forgives a refusal in that state.
u16 MPCHEAD_WriteLaserOff(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_WriteLaserOff");
    F_TimerStop();
    return HIM_WriteLaserModeRequest(3, F_Tag(argument), F_LaserOffDone);
}

// Leaves the laser on at the end of a plot but starts a countdown, so that a following plot can
// skip the warm start while an idle machine still goes dark. The step does not wait for the
// countdown: its event is posted as soon as the timer runs.
u16 MPCHEAD_WriteLaserTimedOff(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_WriteLaserTimedOff");
    u32 seconds = 0;
    // 20 ticks are counted for each second, so a timeout of 60 gives 1200 ticks. A timeout that
    // cannot be read, or is 0, falls back to 600 ticks, which is 30 seconds by the same count.
    const u32 ticks = CTP_WriteLaserTimeoutGet(&seconds) == 0 && seconds != 0 ? seconds * 20u : 600u;
    // Nucleus refuses to reset a timer that is still enabled, so one left running from an earlier
    // call is disabled first.
    NU_Control_Timer(&F_LaserTimer, NU_DISABLE_TIMER);
    if (NU_Reset_Timer(&F_LaserTimer, F_LaserTimerExpired, ticks, 0, NU_ENABLE_TIMER) != NU_SUCCESS) {
        // The laser must never stay on unattended.
        VBS_Printf(MPC_CUSTOMER, "\a*** ERROR! Could not start laser off timer! ***\n");
        VBS_Printf(MPC_CUSTOMER, "Turning laser off immediatetly! ***\n");
        return HIM_WriteLaserModeRequest(3, F_Tag(argument), F_LaserOffDone);
    }
    // Lets the laser task act on the expiry. Without the flag it would take the semaphore and do
    // nothing.
    MPC_Head.laser_timer_armed = 1;
    VBS_Printf(MPC_CUSTOMER, "*** Warning: Leaving laser on between plots! ***\n");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- PLL and data path ------------------------------------------------------------------

u32 MPCPLL_Gain(u32 speed, u32 pulses) {
    // The gain grows with the square of the speed and in proportion to the pulses: twice the speed
    // needs four times the gain. A result that rounds to 0 is raised to 1, so the caller gets a
    // usable gain at low speed too.
    const u32 g = F_Round(static_cast<double>(speed) * speed * pulses * (2441.206078569 / 2) * 1e-6 * 3.125e-8);
    return g == 0 ? 1 : g;
}

// Scales a pixel count by 64 / divisor_code and divides it by the scale: code 4, 1000 pixels and a
// scale of 2 give 16 * 1000 / 2 = 8000. The two divisors are tested first, and 0 is the answer
// when either of them is missing.
u32 MPCPLL_SclkFastPR(u32 divisor_code, u32 pixels, double scale) {
    if (divisor_code == 0 || scale == 0) return 0;
    return F_Round(64.0 / divisor_code * pixels / scale);
}

// Proportional to the speed in thousandths of RPM: 60000, one revolution per second, gives
// 8796093.
u32 MPCPLL_Seed(u32 speed) { return F_Round(static_cast<double>(speed) * 8796093.0 / 60000.0); }

// Picks a sampling period that divides the pulses of a revolution evenly. At 600000 (600 RPM) and
// 4096 pulses, 2 ms are 81.92 pulses, rounded to 82; the search then climbs to 128, the next
// divisor of 4096.
u32 MPCPLL_NtuPeriod(u32 speed, u32 pulses) {
    // Tach pulses in about 2 ms at the drum speed (thousandths of RPM): the
    // 8-bit period register could not hold the pulses of 2 s.
    u32 p = F_Round(speed / 1000000.0 * pulses * 2000.0 / 60000.0);
    // A period of 0 would make the remainder below divide by zero. This happens at very low speed
    // or with few pulses.
    if (p == 0) p = 1;
    while (p < 255 && pulses % p != 0) ++p;
    // Reached with 255 when the search found nothing or began too high. At 1500 RPM and 10000
    // pulses it begins at 500, so the downward search takes over and stops at 250. That search
    // cannot fail, because 1 divides every count.
    if (p < 255) return p;
    // No divisor that large fits the register: the largest one that does, so
    // that the samples still fall on the same drum positions every revolution.
    p = 254;
    while (pulses % p != 0) --p;
    return p;
}

// For test patterns 140 to 143 the swath is narrowed by the extra scanlines, and the factor tells
// how many narrowed swaths make a full one. A width of 256 with 128 extra gives a swath of 128 and
// a factor of 2. Other patterns keep the full width and a factor of 1, which are set before any
// test.
u16 MPCTDP_TestPatternSwath(u16 pattern, u32 width, u32 extra, u32* swath, double* factor) {
    *swath = width;
    *factor = 1.0;
    if (pattern < 140 || pattern > 143) return 0;
    // Tested before the subtraction: the values are unsigned, so more extra than width would wrap
    // to a huge swath, and equal values would lead to a division by zero.
    if (extra >= width) return 38189;
    const u32 s = width - extra;
    // The narrowed swath must fit the full one a whole number of times. A width of 256 with 64
    // extra leaves 192, which does not divide 256, so the pattern is refused.
    if (width % s != 0) return 38189;
    *swath = s;
    *factor = static_cast<double>(width) / s;
    return 0;
}

// An entry model head is refused with 38149 unless the head is simulated.
u16 MPCTDP_HeadModelCheck(u8 entry_model, u8 simulated) {
    if (entry_model != 0 && simulated == 0) return 38149;
    VBS_Printf(MPC_SERVICE, "Brevion head detected\n");
    return 0;
}

namespace {
// The debris module answers with a state message (or an error): the usual
// completion turns it into the action's event or an abort.
void F_DebrisDone(MSG_Message* reply, void* tag) {
    MPCUTIL_CompletionCallback(reply, static_cast<UNSIGNED>(reinterpret_cast<uintptr_t>(tag)));
}
void* F_DebrisTag(u32 event) { return reinterpret_cast<void*>(static_cast<uintptr_t>(event)); }
}  // namespace

// Answers the question by its return value: MPC_FAILS means no debris removal and no event is
// posted, so the caller has to take its other branch from the return value.
u16 MPCHEAD_IsDebrisRemoval(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsDebrisRemoval");
    if (MPC_Media.debris_flags == 0) {
        VBS_Printf(MPC_SERVICE, "Debris removal not required for this media\n");
        return MPC_FAILS;
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Needs MPC_Head.plate_start, so it has to run after MPCHEAD_ImageStartSet; before that the start
// is the 0 left by MPCHEAD_TaskStart and the swath numbers would be wrong. A simulated head skips
// all of it and goes on at once.
u16 MPCHEAD_DebrisRemovalStart(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_DebrisRemovalStart");
    if (MPC_Head.simulated != 0) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    u32 remaining = 0;
    const u16 status = MPCHEAD_AirJetSwathsCompute(MPC_Media.debris_flags, MPC_Media.airjet_home, MPC_Media.airjet_away,
                                                   MPC_Head.plate_start, MPC_Media.sscan_len,
                                                   static_cast<s32>(MPC_Gc.swath_width), &remaining);
    if (status != 0) return status;
    // Nothing is left to send when the air jet was the sole option and it waits for its swath. No
    // completion would come in that case, so the event is posted here.
    if (remaining == 0) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    return PRD_DebrisOptionSet(F_DebrisTag(argument), F_DebrisDone, remaining);
}

// Meant to be called as the swath count advances. The switch-on and switch-off act on an exact
// match, so a swath number that is skipped would leave the jet in its old state. Outside those two
// swaths it checks that the jet is blowing. Its requests carry no callback, and its argument is
// not used.
u16 MPCHEAD_AirJetUpdate(MSG_Message*, u32) {
    F_ActionName("MPCHEAD_AirJetUpdate");
    if (MPC_Head.simulated != 0 || MPC_Media.debris_flags == 0) return 0;
    const u32 swath = MPC_Gc.swath_count;
    if (MPC_Head.airjet_on_by_swath != 0 && swath == MPC_Head.airjet_on_swath) {
        if (MPC_Engine.debug >= 0) VBS_Printf(MPC_SERVICE, "Turning on air jet, swath=%lu\n", static_cast<unsigned long>(swath));
        return PRD_DebrisOptionSet(nullptr, nullptr, 1u);
    }
    if (MPC_Head.airjet_off_by_swath != 0 && swath == MPC_Head.airjet_off_swath) {
        VBS_Printf(MPC_SERVICE, "Turning off air jet, swath=%lu\n", static_cast<unsigned long>(swath));
        // Without a progress record the plot is reported as complete.
        const u16 percent = MPC_Engine.progress != nullptr ? static_cast<u16>(MPC_Engine.progress->percent) : 100;
        return PRD_DebrisOptionStop(nullptr, nullptr, 1u, MPC_Image.mscan_size, static_cast<u16>(MPC_Image.mscan_dpi),
                                    MPC_Image.sscan_size, static_cast<u16>(MPC_Image.sscan_dpi), percent,
                                    MPC_Media.debris_option);
    }
    u8 running = 0;
    const u16 status = PRD_DebrisStateGet(&running);
    // A failed state query ends the step, except for error 43010 when the setting to ignore debris
    // errors is on.
    if (status != 0 && !(status == 43010 && MPC_CarDebrisErrorIgnore != 0)) return status;
    // Together these two tell whether the jet ought to be running at this swath. A side that does
    // not go by swath puts no limit on its end: without a switch-on swath the jet is expected from
    // the start, and without a switch-off swath to the end.
    const bool on_reached = MPC_Head.airjet_on_by_swath == 0 || swath >= MPC_Head.airjet_on_swath;
    const bool off_passed = MPC_Head.airjet_off_by_swath != 0 && swath > MPC_Head.airjet_off_swath;
    if (running == 0 && on_reached && !off_passed) return 38121;
    return 0;
}

// Does two separate things: it schedules the step's event for later, and it hands the imaged area
// to the debris module. The step goes on when the scheduled message arrives, not when the debris
// module has answered, as that request has no callback.
u16 MPCHEAD_DebrisRemovalStop(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_DebrisRemovalStop");
    if (MPC_Head.simulated != 0) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    VBS_Printf(MPC_SERVICE, "Shutting down debris removal\n");
    if (argument != 0) {
        MSG_Message* msg = nullptr;
        MSG_Request(&msg);
        MSG_StateSetup(msg, static_cast<u16>(argument), 0, 1, MSG_PARAM_INTEGER, 0);
        // The event number is stored as the command code too, so that the scheduled message is
        // recognised as this step's event when it is delivered.
        MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(argument));
        const u16 status = MPCCORE_EventSchedule(msg, 200);
        if (status != 0) {
            // The message still belongs to this function when scheduling fails and must be given
            // back here. Once scheduled it is no longer touched.
            MSG_Release(msg);
            return status;
        }
    }
    // Imaged area in mm² × 1e4 at the image's own resolutions.
    double area = 0;
    // Either resolution may still be 0 when no image has been set up. The area then stays 0
    // instead of being divided by zero.
    if (MPC_Image.mscan_dpi != 0 && MPC_Image.sscan_dpi != 0)
        area = (MPC_Image.mscan_size * 25.4 / MPC_Image.mscan_dpi) * (MPC_Image.sscan_size * 25.4 / MPC_Image.sscan_dpi) * 1e4;
    return DEB_PixelCountingAreaSet(nullptr, nullptr, MPC_Media.debris_flags, static_cast<u32>(area), MPC_Media.debris_option);
}

// ---- Head information, head types and edge detection ------------------------------------------

namespace {

NU_HISR F_EdgeHisr;
// The event to post when the edge interrupt fires, put here by MPCHEAD_EdgeDetectEventSet. It has
// to be set before the interrupt is enabled; 0 means that no event is posted.
u32 F_EdgeEvent = 0;
// Becomes 1 after the first successful read of the head parameters and is not cleared again. Until
// then F_Info holds zeros, and readers treat the resolution as unknown and the write laser as
// enabled.
u8 F_HeadInitialised = 0;
u8 F_EdgeFound = 0;
u8 F_EdgeStateValid = 0;
u16 F_EdgeCount = 0;
u8 F_EdgeOver = 0;
// Copy of the last parameters the head reported. Deadband, image resolution, settle time and
// subscan adjustment are all taken from here, so the plot works with one set of values between
// reads.
HIM_HeadParameters F_Info{};

// Second half of the edge interrupt. Posting an event needs kernel services that a low-level
// Nucleus interrupt routine may not use, so it is put off to this high-level routine.
void F_EdgeHisrEntry(void) {
    if (F_EdgeEvent != 0) MPCCORE_EventPost(F_EdgeEvent, 0);
}

void F_EdgeInterrupt(void) {
    // The interrupt switches itself off first, so one search yields one edge event even if the
    // signal bounces or a further edge follows. The completion of the next
    // MPCHEAD_EdgeDetectEnable turns it on again.
    LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_EDGE), 0);
    F_EdgeFound = 1;
    NU_Activate_HISR(&F_EdgeHisr);
}

void F_ParamsRead(u16 status, void* context, const HIM_HeadParameters* result) {
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
        return;
    }
    if (result != nullptr) {
        F_Info = *result;
        MPC_Head.head_type = static_cast<u8>(result->head_type);
    }
    // Set after F_Info has been copied, so a reader that finds the flag set does not see
    // half-filled parameters.
    F_HeadInitialised = 1;
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}

// Runs when the head has entered edge detection. It checks that the head stands where a search can
// begin, and enables the edge interrupt just when it does. The event is posted in both cases,
// because the step MPCHEAD_IsEdgeStateValid makes the same test and gives the answer.
void F_EdgeDone(u16 status, void* context, const HIM_EdgeRecord* edge) {
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
        return;
    }
    // The simulated head cannot see the plate, so its answer (not over the
    // media, no edges) says nothing; the simulated plant's edge line decides.
    if (edge != nullptr && MPC_Head.simulated == 0) {
        F_EdgeCount = edge->edges;
        F_EdgeOver = edge->over_media;
    }
    const bool fits = MPC_Head.simulated != 0 ||
                      MPCHEAD_EdgeStateText(F_EdgeOver, F_EdgeCount, MPC_Car.away_mode) == nullptr;
    F_EdgeStateValid = fits ? 1 : 0;
    if (fits) {
        // Acknowledged before it is enabled: an edge latched earlier would otherwise raise the
        // interrupt at once and be taken for the plate's edge.
        LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_EDGE);
        LCAIRQ_EnableMaskSet(0xFFFFu, LCAIRQ_MASK_EDGE);
        VBS_Printf(MPC_SERVICE, "Edge detection LISR enabled\n");
    } else {
        VBS_Printf(MPC_SERVICE, "Edge detection LISR NOT enabled due to invalid edge state\n");
    }
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}

// Common ending of the yes-or-no steps: "yes" posts the event and returns 0, "no" returns
// MPC_FAILS and posts nothing.
u16 F_TypeIs(bool match, u32 argument) {
    if (!match) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

}  // namespace

namespace {
// At start-up nobody waits on this read: an error goes to the error log.
void F_StartupParamsRead(u16 status, void*, const HIM_HeadParameters* result) {
    if (status != 0) {
        ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
        return;
    }
    if (result != nullptr) {
        F_Info = *result;
        MPC_Head.head_type = static_cast<u8>(result->head_type);
    }
    F_HeadInitialised = 1;
}

void F_HeadState(const HIM_HeadInfo* info) {
    // A head that has gone offline changes nothing: the type, model and simulation flag last seen
    // stay in force.
    if (info == nullptr || info->online == 0) return;
    MPC_Media.entry_model = info->model == 1 ? 1 : 0;
    VBS_Printf(MPC_SERVICE, "Detected %s model head\n", MPC_Media.entry_model != 0 ? "entry" : "standard");
    MPC_Head.simulated = info->mode == 3 ? 1 : 0;
    // The number of focus learns is 2 unless the configuration gives a valid smaller one. Values
    // above 2 and a failed query both end as 2, since there are steps for two learns at most.
    u8 learns = 2;
    if (CTP_HeadTypeGet(&learns) != 0 || learns > 2) learns = 2;
    MPC_Head.max_learns = learns;
    // Sent without an event, as no plot is waiting. The head type and F_HeadInitialised are set
    // when the answer comes, so they lag behind this callback.
    const u16 status = HIM_HeadParametersRead(nullptr, F_StartupParamsRead);
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
}

// A fatal head fault has already put the laser out: the plot cannot go on.
void F_HeadFault(u16 code, u8 fatal) {
    if (MPC_Head.simulated != 0 || fatal == 0) return;
    // Cleared so that MPCHEAD_WriteLaserOn does not take the laser for lit and skip its request in
    // a later plot.
    MPC_Head.laser_on = 0;
    MPCCORE_AbortRequest(nullptr, code, "Src\\MPCHEAD", __LINE__);
}
}  // namespace

// Clears the positions and counts that belong to one plot. What describes the machine stays: the
// laser state and power, the head type and the simulation flag are needed by the next plot to tell
// whether laser and focus can be reused.
u16 MPCHEAD_TaskStart(void) {
    MPC_HeadRecord& h = MPC_Head;
    h.image_start = h.image_end = h.plate_start = h.focus_start = 0;
    h.hold_at_start = 0;
    h.hold_after = h.hold_at_end = 0;
    h.airjet_on_swath = h.airjet_off_swath = 0;
    h.airjet_on_by_swath = h.airjet_off_by_swath = 0;
    h.stroke_forced = h.stroke_required = 0;
    // The product's count comes with the head's detection.
    if (F_HeadInitialised == 0) h.max_learns = 2;
    return 0;
}

// Returns 0 until the head's parameters have been read once, so a caller must be ready for an
// unknown resolution.
u16 MPCHEAD_ImageDpiGet(void) { return F_HeadInitialised != 0 ? F_Info.image_dpi : 0; }

void MPCHEAD_CallbacksRegister(void) {
    HIM_HeadStateCallbackRegister(F_HeadState, 1);
    HIM_HeadFaultCallbackRegister(F_HeadFault, 1);
}

// Needs to run once before edge detection is used. The high-level routine is created before the
// interrupt callback is registered, because the callback activates it and could run as soon as it
// is known.
void MPCHEAD_EdgeInitialize(void) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 8192, NU_NO_SUSPEND, 0) != 0 || stack == nullptr ||
        NU_Create_HISR(&F_EdgeHisr, "MPCEDGE ", F_EdgeHisrEntry, 0, stack, 8192) != NU_SUCCESS)
        ERR_FatalError(0, 1, "Cannot create HISR", "Src\\MPCHEAD", __LINE__);
    if (LCAIRQ_CallbackRegister(LCAIRQ_SLOT_EDGE, LCAIRQ_MASK_EDGE, F_EdgeInterrupt, "Edge Detect") != 0)
        ERR_FatalError(0, 1, "MPC edge interrupt", "Src\\MPCHEAD", __LINE__);
}

// Covers types 0 and 1, while the two steps below each match a single type. Type 2 gets a "no"
// from all three.
u16 MPCHEAD_IsCorvid17(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsCorvid17");
    return F_TypeIs(MPC_Head.head_type <= 1, argument);
}
u16 MPCHEAD_IsCorvid2(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsCorvid2");
    return F_TypeIs(MPC_Head.head_type == 3, argument);
}
u16 MPCHEAD_IsCorvid3(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsCorvid3");
    return F_TypeIs(MPC_Head.head_type == 4, argument);
}

// Starts a plot with fresh head data: it takes over the simulation flag, forgets the edge results
// of the previous plate and reads the head's parameters. Later steps rely on F_Info, so it has to
// come before those that compute from it.
u16 MPCHEAD_HeadParametersUpdate(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_HeadParametersUpdate");
    u8 sim = 0;
    HIM_HeadSimulationGet(&sim);
    MPC_Head.simulated = sim;
    // A real head must have answered at least once. A simulated head may go on without it and is
    // read below.
    if (F_HeadInitialised == 0 && sim == 0) return 38147;
    F_EdgeFound = 0;
    F_EdgeStateValid = 0;
    F_EdgeCount = 0;
    // With the laser still on from the previous plot the read is skipped, and the parameters from
    // the last read stay valid for this plot.
    if (MPC_Head.laser_on != 0) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    return HIM_HeadParametersRead(F_Tag(argument), F_ParamsRead);
}

// A simulated head's edge comes, like a real one's, from the FPGA edge
// interrupt, which the simulated plant raises where the carriage crosses the
// plate's edge: posting it at once would let the search sweep run to its end.
u16 MPCHEAD_EdgeDetectEventSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_EdgeDetectEventSet");
    // Just stored: the event comes later, from F_EdgeHisrEntry, when the carriage crosses the
    // edge.
    F_EdgeEvent = argument;
    return 0;
}

// Clears the old results before the request goes out, so that what is found afterwards comes from
// this search. The mode is 1 for a featureless edge and 0 otherwise. The interrupt is not enabled
// here but in F_EdgeDone, after the head has confirmed the mode.
u16 MPCHEAD_EdgeDetectEnable(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_EdgeDetectEnable");
    F_EdgeFound = 0;
    F_EdgeCount = 0;
    F_EdgeOver = 0;
    return HIM_EdgeDetectModeSet(MPC_Car.featureless != 0 ? 1 : 0, F_Tag(argument), F_EdgeDone, 1);
}

// Reports whether the interrupt fired. How many edges the head saw is a separate matter, judged by
// MPCHEAD_IsEdgeValid.
u16 MPCHEAD_IsEdgeFound(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsEdgeFound");
    return F_TypeIs(F_EdgeFound != 0, argument);
}

// Judges the edge count that F_EdgeOffDone stores, so it belongs after MPCHEAD_EdgeDetectDisable.
// One edge is right. Two are accepted with a warning and a report, so the plot goes on. None, or
// three and more, return MPC_FAILS.
u16 MPCHEAD_IsEdgeValid(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsEdgeValid");
    switch (F_EdgeCount) {
        case 0:
            VBS_Printf(MPC_SERVICE, "Edge not detected!\n");
            return MPC_FAILS;
        case 1:
            break;
        case 2:
            VBS_Printf(MPC_CUSTOMER, "\aWARNING: head detected two edges!\n");
            STA_EventReport(211, nullptr);
            break;
        default:
            VBS_Printf(MPC_CUSTOMER, "Detected edge is invalid!  Head found multiple edges\n");
            STA_EventReport(209, nullptr);
            return MPC_FAILS;
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Sets the count that MPCHEAD_IsEdgeValid and MPCHEAD_IsEdgeStateValid judge. It lasts until the
// next enable, disable or parameter update overwrites it.
void MPCHEAD_EdgeCountSet(u16 count) { F_EdgeCount = count; }

// ---- Thin head requests: the completion posts the argument, a failure aborts ---------------------

namespace {

// Usual ending of a head request. An error goes through F_Failed, which aborts the plot and still
// posts the event where a wind-down waits for it.
void F_Done(u16 status, void* context) {
    if (status != 0) {
        F_Failed(status, context, __LINE__);
        return;
    }
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}

void F_LensDone(u16 status, void* context, u16 lens) {
    // A lens position of 0 is not printed; the outcome of the request is the same either way.
    if (status == 0 && lens != 0)
        VBS_Printf(MPC_SERVICE, "Average lens position      = %ld %s\n", static_cast<long>(lens), "microns");
    F_Done(status, context);
}

void F_LaserDone(u16 status, void* context, const HIM_LaserInfo*) { F_Done(status, context); }

void F_StrokeQuery(u16 status, void* context, u8 required) {
    // Stored before F_Done posts the event, because the step that follows,
    // MPCHEAD_IsStrokeBalance, reads it. On an error the old value stays.
    if (status == 0) MPC_Head.stroke_required = required != 0 ? 1 : 0;
    if (status == 0)
        VBS_Printf(MPC_SERVICE, required != 0 ? "Stroke balancing required\n" : "Stroke balancing not required\n");
    F_Done(status, context);
}

void F_StrokeDone(u16 status, void* context) {
    // The forced request is used up by a successful balance. After a failure it stays, so the next
    // check asks for the balance again.
    if (status == 0) MPC_Head.stroke_forced = 0;
    F_Done(status, context);
}

// Before the first parameter read this says "not disabled", since the enable field in F_Info means
// nothing yet.
bool F_WriteLaserDisabled(void) { return F_HeadInitialised != 0 && F_Info.write_laser_enable == 0; }

// Focus adjust and hold: the lens position also tells whether a second plate lies under the first.
void F_AdjustDone(u16 status, void* context, u16 lens) {
    if (status == 0) {
        VBS_Printf(MPC_SERVICE, "Average lens position      = %ld %s\n", static_cast<long>(lens), "microns");
        // The check's result replaces the status, so a second plate found here is handled as an
        // error even though the head's own request went well.
        status = MPCHEAD_MultiplePlatesCheck(MPC_Media.media_type, MPCHEAD_BaseThicknessGet(), static_cast<s32>(lens),
                                             MPC_Media.thickness);
        if (status != 0) {
            MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
            return;
        }
    }
    F_Done(status, context);
}

// Commands for HIM_PlotCommandRequest. The values go to the head as they are, so they must not be
// renumbered.
enum : u32 { F_PLOT_INIT = 0, F_PLOT_START = 1, F_PLOT_STOP = 4, F_PLOT_ABORT = 5 };
// Modes for HIM_FocusModeRequest, also passed on unchanged. Learn makes a new profile; adjust
// corrects the present one and is also used to take over the previous plot's profile.
enum : u32 { F_FOCUS_INIT = 0, F_FOCUS_LEARN = 1, F_FOCUS_ADJUST = 2, F_FOCUS_HOLD = 3, F_FOCUS_ON = 4, F_FOCUS_OFF = 5 };

}  // namespace

u16 MPCHEAD_WriteLaserStandby(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_WriteLaserStandby");
    F_TimerStop();
    // Type 4 heads have a standby mode number of their own, 4 instead of 2.
    return HIM_WriteLaserModeRequest(MPC_Head.head_type == 4 ? 4 : 2, F_Tag(argument), F_LaserDone);
}

// Posts the step's event after the time the head itself asked for in its parameters. Nothing is
// sent to the head: the waiting is done by a scheduled message.
u16 MPCHEAD_WriteLaserSettle(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_WriteLaserSettle");
    VBS_Printf(MPC_SERVICE, "Waiting for the write laser to settle\n");
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, static_cast<u16>(argument), 0, 1, MSG_PARAM_INTEGER, 0);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(argument));
    // The time is multiplied by 20 for the scheduler, so a value of 30 is scheduled as 600. With
    // parameters that have not been read it is 0.
    const u16 status = MPCCORE_EventSchedule(msg, static_cast<u32>(F_Info.balance_ready_time) * 20u);
    if (status != 0) MSG_Release(msg);
    return status;
}

u16 MPCHEAD_StrokeBalanceForce(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_StrokeBalanceForce");
    if (F_WriteLaserDisabled()) {
        VBS_Printf(MPC_SERVICE, "Write laser disabled, skipping stroke balance\n");
        return MPC_FAILS;
    }
    // Both flags are set: stroke_required answers the next MPCHEAD_IsStrokeBalance, while
    // stroke_forced lasts over later checks until a balance succeeds.
    MPC_Head.stroke_forced = 1;
    MPC_Head.stroke_required = 1;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Settles stroke_required in order of priority. A disabled write laser rules the balance out, even
// a forced one. Next comes a forced balance or mode 1, then mode 2, which skips it. In any other
// mode the head is asked, and F_StrokeQuery stores its answer before the event is posted.
u16 MPCHEAD_StrokeBalanceCheck(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_StrokeBalanceCheck");
    const MIC_ImageParams* r = MPCCORE_StartRecordGet();
    // Without a start record the mode of the previous plot stays in force.
    if (r != nullptr) MPC_Head.stroke_mode = r->StrokeCalMode;
    const char* text = nullptr;
    if (F_WriteLaserDisabled()) {
        text = "Write laser disabled, skipping stroke balance\n";
        MPC_Head.stroke_required = 0;
    } else if (MPC_Head.stroke_forced != 0 || MPC_Head.stroke_mode == 1) {
        text = "Stroke balancing forced\n";
        MPC_Head.stroke_required = 1;
    } else if (MPC_Head.stroke_mode == 2) {
        text = "Stroke balancing skipped\n";
        MPC_Head.stroke_required = 0;
    }
    if (text == nullptr) return HIM_StrokeCalRequiredQuery(F_Tag(argument), F_StrokeQuery);
    VBS_Printf(MPC_SERVICE, "%s", text);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Reads the decision made by MPCHEAD_StrokeBalanceCheck or MPCHEAD_StrokeBalanceForce, so one of
// them must have completed before.
u16 MPCHEAD_IsStrokeBalance(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsStrokeBalance");
    if (MPC_Head.stroke_required == 0) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCHEAD_StrokeBalanceStart(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_StrokeBalanceStart");
    return HIM_StrokeBalanceStart(F_Tag(argument), F_StrokeDone);
}

u16 MPCHEAD_ShutterClose(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_ShutterClose");
    // The hardware shutter line is switched for a real head alone. The request to the head below
    // goes out in both cases, and its answer posts the event.
    if (MPC_Head.simulated == 0) LCA_ShutterSet(0);
    return HIM_ShutterControl(1, F_Tag(argument), F_Done);
}

namespace {
// A workstation's focus ramp is meant for the plot it came with: it goes to a
// head that can ramp only once that plot has been initialised, and never to a later one.
void F_PlotInitDone(u16 status, void* context) {
    if (status != 0) {
        F_Done(status, context);
        return;
    }
    auto& r = MPC_Head.focus_ramp;
    const bool ramp = r.requested != 0;
    // The request is used up before the head type is looked at, so a head that cannot ramp
    // discards it instead of keeping it for the next plot.
    r.requested = 0;
    if (!ramp || MPC_Head.head_type != 4) {
        F_Done(0, context);
        return;
    }
    VBS_Printf(MPC_SERVICE, "Configuring focus ramp\n");
    VBS_Printf(MPC_SERVICE, "Ramp pedestal              = %ld microns\n", static_cast<long>(r.pedestal));
    VBS_Printf(MPC_SERVICE, "Ramp slope                 = %ld\n", static_cast<long>(r.slope));
    VBS_Printf(MPC_SERVICE, "Ramp length                = %lu microns\n", static_cast<unsigned long>(r.length));
    VBS_Printf(MPC_SERVICE, "Ramp start                 = %lu microns\n", static_cast<unsigned long>(r.start));
    // The step's context is passed on, so the event is posted when the ramp is done and not
    // already after the initialisation.
    const u16 sent = YEH_FocusRamp(r.pedestal, r.slope, r.length, r.start, context, F_Done);
    // If the ramp cannot be sent there will be no completion, so the ending is called by hand;
    // without it the step would neither abort nor go on.
    if (sent != 0) F_Done(sent, context);
}
}  // namespace

u16 MPCHEAD_PlotInitNotify(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_PlotInitNotify");
    return HIM_PlotCommandRequest(F_PLOT_INIT, F_Tag(argument), F_PlotInitDone);
}
u16 MPCHEAD_PlotStartNotify(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_PlotStartNotify");
    return HIM_PlotCommandRequest(F_PLOT_START, F_Tag(argument), F_Done);
}
u16 MPCHEAD_PlotStopNotify(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_PlotStopNotify");
    return HIM_PlotCommandRequest(F_PLOT_STOP, F_Tag(argument), F_Done);
}

u16 MPCHEAD_FocusControlInit(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusControlInit");
    return HIM_FocusModeRequest(F_FOCUS_INIT, F_Tag(argument), F_LensDone);
}
u16 MPCHEAD_FocusServoOn(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusServoOn");
    VBS_Printf(MPC_SERVICE, "Turning focus servo on\n");
    // Ends the time measurement that MPCHEAD_FocusLearnOn began. Both test the same flag, so start
    // and stop stay paired and are left out together once the monitor has started.
    if (MPC_Engine.monitor_started == 0) STA_TimerStop(202);
    return HIM_FocusModeRequest(F_FOCUS_ON, F_Tag(argument), F_LensDone);
}
u16 MPCHEAD_FocusServoOff(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusServoOff");
    return HIM_FocusModeRequest(F_FOCUS_OFF, F_Tag(argument), F_LensDone);
}
u16 MPCHEAD_FocusLearnOn(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusLearnOn");
    VBS_Printf(MPC_SERVICE, "Learning focus profile at carriage position %ld %s\n", static_cast<long>(MPC_Car.position),
               "microns");
    if (MPC_Engine.monitor_started == 0) STA_TimerStart(202);
    return HIM_FocusModeRequest(F_FOCUS_LEARN, F_Tag(argument), F_LensDone);
}
// Uses F_AdjustDone, as the adjust step does: the lens position that comes back with the hold is
// used to look for a second plate, and one that is found aborts the plot.
u16 MPCHEAD_FocusHold(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusHold");
    VBS_Printf(MPC_SERVICE, "Putting head in focus hold\n");
    return HIM_FocusModeRequest(F_FOCUS_HOLD, F_Tag(argument), F_AdjustDone);
}
u16 MPCHEAD_FocusLearnAdjust(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusLearnAdjust");
    VBS_Printf(MPC_SERVICE, "Adjusting focus profile at carriage position %ld %s\n", static_cast<long>(MPC_Car.position),
               "microns");
    return HIM_FocusModeRequest(F_FOCUS_ADJUST, F_Tag(argument), F_AdjustDone);
}
u16 MPCHEAD_FocusReuse(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusReuse");
    VBS_Printf(MPC_SERVICE, "Re-using previous focus profile\n");
    // The same mode as F_FOCUS_ADJUST, but with F_LensDone as its completion, so the lens position
    // is printed and not used for the second-plate check.
    return HIM_FocusModeRequest(2, F_Tag(argument), F_LensDone);
}

// Returns how many times focus is learnt for this plot. Learning can be skipped when the setting
// allows it, the laser stayed on, the media is the same and the head works at 1200 dpi. Even then
// a new plate needs the full count. If one condition is missing, the full count applies whatever
// the plate.
u8 MPCCTPHEAD_FocusLearnCountCompute(u8 learn_skip, u8 laser_on, u8 media_changed, u16 image_dpi, u8 new_plate,
                                     u8 max_learns) {
    if (learn_skip != 0 && laser_on != 0 && media_changed == 0 && image_dpi == 1200) return new_plate != 0 ? max_learns : 0;
    return max_learns;
}
// Takes laser_on as it stands at this step, where it tells whether the laser was left on since the
// last plot. The count stored here is used by MPCHEAD_FocusStartSet for its margin and by the two
// learn questions below, so it has to be set before them.
u16 MPCCTPHEAD_FocusLearnCountSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCCTPHEAD_FocusLearnCountSet");
    MPC_Head.learn_count = MPCCTPHEAD_FocusLearnCountCompute(
        MPCHEAD_LearnSkipGet() != 0 ? 1 : 0, MPC_Head.laser_on, MPC_Media.changed, F_Info.image_dpi,
        MPC_Car.new_load != 0 || MPC_Head.edge_setup_changed != 0 ? 1 : 0, MPC_Head.max_learns);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}
u16 MPCHEAD_FocusLearnCountSet(MSG_Message* msg, u32 argument) {
    F_ActionName("MPCHEAD_FocusLearnCountSet");
    return MPCCTPHEAD_FocusLearnCountSet(msg, argument);
}
// True for one and for two learns, while MPCHEAD_IsFocusLearn2 is true for two alone. A count of 2
// therefore passes both questions in turn, and a count of 0 neither.
u16 MPCHEAD_IsFocusLearn1(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsFocusLearn1");
    if (MPC_Head.learn_count < 1) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}
u16 MPCHEAD_IsFocusLearn2(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsFocusLearn2");
    if (MPC_Head.learn_count < 2) return MPC_FAILS;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCHEAD_FocusHoldSwathsSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusHoldSwathsSet");
    // A swath is the head's channels of output scanlines, one carriage advance.
    const u16 status = MPCHEAD_FocusHoldSwathsCompute(MPC_Head.focus_start, MPC_Head.plate_start,
                                                      static_cast<s32>(MPC_Gc.swath_width), MPC_Media.sscan_len,
                                                      MPC_Gc.channels, MPC_Image.sscan_out_mdpi / 1000u);
    if (status != 0) return status;
    // Sends the three counts that the compute has just stored in MPC_Head. They depend on
    // focus_start and plate_start, so MPCHEAD_ImageStartSet and MPCHEAD_FocusStartSet must have
    // run for this plate.
    return HIM_FocusHoldSwathsWrite(MPC_Head.hold_at_start, MPC_Head.hold_after, MPC_Head.hold_at_end, F_Tag(argument),
                                    F_Done);
}

// ---- Type-4 plot configuration, raster CRC and multiple plates -------------------------------------

u16 MPCHEAD_PlotConfigText(u32 pattern, u8 test_plot, u32 polarity_type, u32 drum_mrpm, u32 power, u32 width,
                           u32 extra, const char* label, char* text, u32 size, u32* polarity_code) {
    // Builds the description text and the polarity code for a type 4 head. The codes do not follow
    // the order of the types: 1 becomes 1, 2 becomes 0 and 3 becomes 2. An unknown type counts as
    // High in a test plot; otherwise it returns MPC_FAILS and leaves text and code untouched.
    const char* name = nullptr;
    switch (polarity_type) {
        case 1: name = "Low"; *polarity_code = 1; break;
        case 2: name = "High"; *polarity_code = 0; break;
        case 3: name = "Interleave"; *polarity_code = 2; break;
        default:
            if (test_plot == 0) return MPC_FAILS;  // nothing to configure: the caller posts at once
            name = "High";
            *polarity_code = 0;
    }
    // A label that is set and not empty replaces the generated text. Both ways are bounded by
    // size.
    if (label != nullptr && label[0] != 0)
        UTL_Snprintf(text, size, "%s", label);
    else
        UTL_Snprintf(text, size, "Pattern=%lu, drum speed=%y, wpower=%y, swidth=%lu, escan=%lu, polarity=%s\n", pattern,
                     drum_mrpm, power, width, extra, name);
    VBS_Printf(MPC_SERVICE, "Overriding plot defaults in head\n");
    VBS_Printf(MPC_SERVICE, "Data source                = %s\n", test_plot != 0 ? "TPG" : "Fiber");
    VBS_Printf(MPC_SERVICE, "Polarity                   = %s\n", name);
    return 0;
}

// Equal values pass silently. On a mismatch both values are printed, so the operator can see them,
// and 38171 is returned for the caller to abort with.
u16 MPCHEAD_CrcCompare(u16 workstation, u16 head) {
    if (workstation == head) return 0;
    VBS_Printf(MPC_CUSTOMER, "Image CRC value (ws)       = %.4lX\n", static_cast<unsigned long>(workstation));
    VBS_Printf(MPC_CUSTOMER, "Image CRC value (head)     = %.4lX\n", static_cast<unsigned long>(head));
    return 38171;
}

// Detects a second plate under the first from the lens position. With a base of 1000, a lens
// position of 500 and media of 300 microns, the measured thickness is 500; the excess of 200 is
// more than 0.6 * 300 = 180, so 38134 is returned. A lens position of 720 measures 280 and passes.
u16 MPCHEAD_MultiplePlatesCheck(u8 media_type, u32 base_thickness, s32 lens_position, u32 media_thickness) {
    // The check covers media types 1 and 9, and a base thickness of 0, the parameter's default,
    // turns it off.
    if ((media_type != 1 && media_type != 9) || base_thickness == 0) return 0;
    const s32 measured = static_cast<s32>(base_thickness) - lens_position;
    VBS_Printf(MPC_SERVICE, "Measured thickness = %ld %s\n", static_cast<long>(measured), "microns");
    if (static_cast<double>(measured) - media_thickness > 0.6 * media_thickness) return 38134;
    return 0;
}

// ---- Plot parameters, focus start, CRC and configuration actions ----------------------------------

u16 MPCHEAD_PlotParametersSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_PlotParametersSet");
    MPC_PlotParamInput in{};
    in.gapless = MPC_Image.gapless;
    in.media_type = MPC_Media.media_type;
    in.head_type = MPC_Head.head_type;
    in.out_mscan_mdpi = MPC_Image.mscan_out_mdpi;
    // A factor of 0 means that none is set and counts as 1, which also keeps the division below
    // valid.
    const double scale = MPC_Gc.mscan_factor == 0 ? 1.0 : MPC_Gc.mscan_factor;
    in.clocks_per_rev = static_cast<u32>(MPC_Drum.pixels_around / scale);
    VBS_Printf(MPC_SERVICE, "Stroke clock               = %lu\n", static_cast<unsigned long>(in.clocks_per_rev));
    in.deadband_offset_um = F_Info.blp_offset;
    in.deadband_range_um = F_Info.blp_range;
    u32 lec = 0, tec = 0;
    PRD_ClampShadowsGet(&lec, &tec);
    in.lec_shadow_um = static_cast<s32>(lec);
    in.tec_shadow_um = static_cast<s32>(tec);
    in.swap_shadows = MPC_Gc.reverse_clamp;
    // Without a resolution the image length is taken as 0 instead of being converted. For a head
    // that uses clamp shadows this fails the length test if the shadows are longer than 0.
    in.image_mscan_um = MPC_Image.mscan_dpi == 0 ? 0 : MPCUTIL_MicronsFromPixels(MPC_Image.mscan_size, MPC_Image.mscan_dpi);
    in.drum_speed_mrpm = static_cast<u32>(MPC_Drum.speed_mrpm);
    HIM_PlotParameters p{};
    const u16 status = MPCHEAD_PlotParametersCompute(in, &p);
    // Geometry that cannot be plotted stops here, before anything has been sent to the head.
    if (status != 0) return status;
    p.drum_diameter = static_cast<u32>(MPC_Drum.diameter_um);
    p.sclk_image = MPC_Image.mscan_dup * MPC_Image.mscan_size;
    p.image_dpi = static_cast<u16>(MPC_Image.mscan_out_mdpi / 1000u);
    // Comes after the compute, as it adds the media's laser power, sensitivity and the like to the
    // same record. The drum speed is left as the compute set it.
    MPCHEAD_MediaParametersApply(MPCMEDIA_DescriptorGet(nullptr), MPC_Head.head_type, MPC_Media.thickness,
                                 MPC_Media.carrier_thickness, &p);
    p.subscan_duplicate = 1;
    p.swaths_to_learn = 1;
    p.swaths_to_hold = 10;
    p.total_swaths = 300;
    return HIM_PlotParametersWrite(&p, F_Tag(argument), F_Done);
}

// Combines the results of earlier steps: plate_start from MPCHEAD_ImageStartSet and learn_count
// from the learn count step. The start is stored twice, for the hold swaths in MPC_Head and for
// the carriage in MPC_Plot, and the two must stay equal.
u16 MPCHEAD_FocusStartSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusStartSet");
    s32 start = 0;
    const s32 advance = static_cast<s32>(MPC_Gc.swath_width);
    const s32 rotation = MPCCTPHEAD_FocusRotationTerm(MPC_Gc.rotation, MPC_Gc.reverse_clamp, MPC_Gc.aux,
                                                     MPC_Media.mscan_len);
    // The margin keeps the learn on the plate: it is measured from the
    // found edge, as the image start seen from the plate is.
    const u16 status = MPCCTPHEAD_FocusStartCompute(MPC_Head.plate_start, advance, MPCHEAD_LearnMarginAdjustGet(),
                                                    MPC_Head.learn_count, rotation, &start);
    if (status != 0) return status;
    MPC_Head.focus_start = start;
    // The carriage learns focus this far past the edge.
    MPC_Plot.focus_offset = start;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

namespace {
void F_CrcState(u16 status, void* context, u16 value) {
    // The comparison is made when the head's value was read without error; its result then takes
    // the place of the status, so both kinds of failure end in the same abort.
    if (status == 0) status = MPCHEAD_CrcCompare(MPC_Tdp.crc, value);
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
        return;
    }
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}
}  // namespace

u16 MPCHEAD_DataCRCCheck(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_DataCRCCheck");
    // Head types 0 and 1, a simulated head, and a plot where neither check nor record is switched
    // on go on without asking the head.
    if (MPC_Head.head_type <= 1 || MPC_Head.simulated != 0 || (MPC_Tdp.crc_check == 0 && MPC_Tdp.crc_record == 0)) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    return YEH_TestCRCState(F_Tag(argument), F_CrcState);
}

u16 MPCHEAD_PlotConfig(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_PlotConfig");
    char text[200] = {};
    u32 code = 0;
    // The head type is tested first, so the text is built for type 4 alone. The other way past the
    // request is MPC_FAILS from MPCHEAD_PlotConfigText, which means that there is nothing to
    // configure; it is not an error here.
    if (MPC_Head.head_type != 4 ||
        MPCHEAD_PlotConfigText(MPC_Tdp.pattern, MPC_Tdp.test_plot, MPC_Tdp.polarity, MPC_Pll.speed_mrpm,
                               MPC_Head.laser_power, MPC_Media.stroke_width, MPC_Tdp.extra_scanlines,
                               MPC_Head.label_set != 0 ? MPC_Head.label : nullptr, text,
                               sizeof text, &code) != 0) {
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    // The first value selects the data source: 0 for the test pattern generator and 1 for image
    // data, matching the text printed by MPCHEAD_PlotConfigText.
    return YEH_PlotConfig(MPC_Tdp.test_plot != 0 ? 0 : 1, MPC_Tdp.pattern, code, text, F_Tag(argument), F_Done);
}

// ---- Shutter, abort, write-laser checks and the raster CRC reset -------------------------------------

namespace {
// An abort must always reach the next step: a refused head command is only reported.
void F_AbortDone(u16 status, void* context) {
    if (status != 0) VBS_Printf(MPC_SERVICE, "Head plot abort failed (%u)\n", static_cast<unsigned>(status));
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}
}  // namespace

u16 MPCHEAD_ShutterOpen(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_ShutterOpen");
    // Opening works through the hardware line alone, without a request to the head as in
    // MPCHEAD_ShutterClose, so the event can be posted right away.
    if (MPC_Head.simulated == 0) LCA_ShutterSet(1);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Ends in F_AbortDone instead of F_Done: with F_Done a refused abort would request an abort of its
// own.
u16 MPCHEAD_PlotAbort(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_PlotAbort");
    return HIM_PlotCommandRequest(F_PLOT_ABORT, F_Tag(argument), F_AbortDone);
}

u16 MPCHEAD_IsWriteLaserEnabled(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsWriteLaserEnabled");
    if (F_WriteLaserDisabled()) {
        VBS_Printf(MPC_CUSTOMER, "*** Warning: Write laser is disabled (check 'set head wenable') ***\n");
        return MPC_FAILS;
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCHEAD_WriteLaserCalibrate(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_WriteLaserCalibrate");
    // Asks for laser mode 0 again although the laser is on, which MPCHEAD_WriteLaserOn would skip
    // at unchanged power. With the laser off, or with several plots in a row, the step passes at
    // once.
    if (MPC_Head.laser_on != 0 && MPC_Engine.multi_plot == 0)
        return HIM_WriteLaserModeRequest(0, F_Tag(argument), F_LaserDone);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCHEAD_DataCRCReset(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_DataCRCReset");
    // Uses the same head types as MPCHEAD_DataCRCCheck, so a head whose value is compared later
    // has been reset before.
    if (MPC_Head.head_type > 1) return EHI_TestCRCReset(0, F_Tag(argument), F_Done);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- Stroke shift and offset, second focus position -------------------------------------------------

s32 MPCHEAD_StrokeOffsetCompute(u16 offset_px, u16 image_dpi) {
    // Converts head pixels to microns, rounded to the nearest: 120 pixels at 2400 dpi are 120 *
    // 25400 / 2400 = 1270. An unknown resolution gives 0, meaning no offset, instead of a division
    // by zero.
    if (image_dpi == 0) return 0;
    return static_cast<s32>(F_Round(static_cast<double>(offset_px) * 25400.0 / image_dpi));
}

u16 MPCHEAD_StrokeShiftSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_StrokeShiftSet");
    // The media's overwrite pattern is written stroke by stroke: its stroke
    // must be the head's.
    if (MPC_Media.pattern_id != 0) {
        u16 pattern_width = 0;
        LCA_OvwrPatternInfoGet(MPC_Media.pattern_id, &pattern_width, nullptr, nullptr, nullptr);
        // Both widths go into the error, so the message can show what the pattern was made for and
        // what the media asks for.
        if (pattern_width != MPC_Media.stroke_width)
            return ERR_ParamErrorCreate(38130, static_cast<u32>(pattern_width), static_cast<u32>(MPC_Media.stroke_width));
    }
    const MIC_ImageParams* r = MPCCORE_StartRecordGet();
    // Without a start record the percentage from the previous plot is used again.
    if (r != nullptr) MPC_Head.stroke_shift_percent = r->StrokeShift;
    const u16 status = MPCHEAD_StrokeShiftCompute(MPC_Head.stroke_shift_percent, MPC_Media.stroke_width,
                                                  MPC_Image.sscan_dup, &MPC_Head.stroke_shift);
    if (status != 0) return status;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Has to run after the head's resolution is known and before MPCHEAD_ImageStartSet, which
// subtracts this offset from both ends of the image.
u16 MPCHEAD_StrokeOffsetSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_StrokeOffsetSet");
    MPC_Head.stroke_offset = MPCHEAD_StrokeOffsetCompute(MPC_Media.stroke_offset, F_Info.image_dpi);
    VBS_Printf(MPC_SERVICE, "Head stroke offset         = %ld %s\n", static_cast<long>(MPC_Head.stroke_offset), "microns");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCHEAD_FocusOffsetSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_FocusOffsetSet");
    // The second focus position lies one swath on from the first, so both learns stay on the swath
    // grid.
    MPC_Plot.focus_offset2 = static_cast<s32>(MPC_Gc.swath_width);
    VBS_Printf(MPC_SERVICE, "Offset to second focus position = %ld %s\n", static_cast<long>(MPC_Plot.focus_offset2),
               "microns");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- Edge detection off and the enable's edge state ---------------------------------------------------

namespace {
void F_EdgeOffDone(u16 status, void* context, const HIM_EdgeRecord* edge) {
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCHEAD", __LINE__);
        return;
    }
    // This is the count the search is judged by: a real head reports the edges it passed. For a
    // simulated head it is made from the interrupt flag instead, giving 1 or 0.
    if (edge != nullptr && MPC_Head.simulated == 0) {
        F_EdgeCount = edge->edges;
        F_EdgeOver = edge->over_media;
    } else if (MPC_Head.simulated != 0) {
        F_EdgeCount = F_EdgeFound != 0 ? 1 : 0;  // the one edge the plant signalled
    }
    // Switched off before it is acknowledged, so that an edge arriving in between is cleared with
    // the rest and cannot fire after the search has ended.
    LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_EDGE), 0);
    LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_EDGE);
    VBS_Printf(MPC_SERVICE, "Edge detection LISR disabled\n");
    if (F_Event(context) != 0) MPCCORE_EventPost(F_Event(context), 0);
}
}  // namespace

u16 MPCHEAD_EdgeDetectDisable(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_EdgeDetectDisable");
    // Mode 2 ends the detection. The interrupt is left alone until F_EdgeOffDone has the head's
    // answer.
    return HIM_EdgeDetectModeSet(2, F_Tag(argument), F_EdgeOffDone, 1);
}

// Returns null when a search can begin, else a message that says why not. In the normal direction
// the head must start beside the plate, in the away direction over it, so that it crosses an edge
// on its way. Edges counted before the sweep make either start invalid.
const char* MPCHEAD_EdgeStateText(u8 over_media, u16 edges, u8 away) {
    if (away == 0 && over_media != 0) return "Head is over media!\n";
    if (away != 0 && over_media == 0) return "Head is not over media!\n";
    if (edges != 0) return "Invalid edges detected while enabling!\n";
    return nullptr;
}

// Tests the position that F_EdgeDone stored, so it belongs after the enable has completed and
// before the sweep. A simulated head passes without a test, just as F_EdgeDone lets it.
u16 MPCHEAD_IsEdgeStateValid(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsEdgeStateValid");
    if (MPC_Head.simulated == 0) {
        const char* text = MPCHEAD_EdgeStateText(F_EdgeOver, F_EdgeCount, MPC_Car.away_mode);
        if (text != nullptr) {
            VBS_Printf(MPC_SERVICE, "%s", text);
            return MPC_FAILS;
        }
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- Whether the plot searches the edge ------------------------------------------------------------

bool MPCCTPHEAD_EdgeDetectDecide(const MPC_EdgeNeed& n) {
    if (n.switch_on == 0) {
        VBS_Printf(MPC_SERVICE, "Edge detection is disabled\n");
        return false;
    }
    // In a series the change of instance alone decides; edge mode, plate and media type are not
    // looked at.
    if (n.series != 0) {
        VBS_Printf(MPC_SERVICE, "Plot series mode is enabled\n");
        return n.instance_changed != 0;
    }
    // Edge mode 2 searches just for a new plate or a changed setup, while the other modes search
    // each time. Mode 3 is a refusal by the workstation and wins even for a new plate.
    if (n.new_plate != 0 || n.setup_changed != 0 || n.edge_mode != 2) {
        if (n.edge_mode == 3) {
            VBS_Printf(MPC_SERVICE, "Edge detect disabled by workstation\n");
            return false;
        }
        // Media type 12 is not searched, whatever the mode asks for.
        return n.media_type != 12;
    }
    return false;
}

u16 MPCCTPHEAD_IsEdgeDetectRequired(MSG_Message*, u32 argument) {
    F_ActionName("MPCCTPHEAD_IsEdgeDetectRequired");
    MPC_EdgeNeed n{};
    n.switch_on = MPC_Head.edge_detect;
    n.series = MPC_Car.series;
    // The series question needs a change, not a state, so the instance is compared with that of
    // the previous plot.
    n.instance_changed = MPC_Media.instance != MPC_Media.previous_instance ? 1 : 0;
    n.new_plate = MPC_Car.new_load;
    n.setup_changed = MPC_Head.edge_setup_changed;
    n.media_type = MPC_Media.media_type;
    n.edge_mode = MPC_Car.edge_mode;
    if (!MPCCTPHEAD_EdgeDetectDecide(n)) {
        VBS_Printf(MPC_SERVICE, "Edge detect not required\n");
        // Records the "no" for steps that read it later. It is written on both paths, so an answer
        // from an earlier plot does not last.
        MPC_Head.edge_not_required = 1;
        return MPC_FAILS;
    }
    VBS_Printf(MPC_SERVICE, "Edge detect required\n");
    MPC_Head.edge_not_required = 0;
    if (argument != 0) {
        // Started before the post, so that the measured time covers the delivery of this event.
        MPCCORE_LatencyStart(argument);
        MPCCORE_EventPost(argument, 0);
    }
    return 0;
}
u16 MPCHEAD_IsEdgeDetectRequired(MSG_Message* msg, u32 argument) {
    F_ActionName("MPCHEAD_IsEdgeDetectRequired");
    return MPCCTPHEAD_IsEdgeDetectRequired(msg, argument);
}

u16 MPCHEAD_IsFocusRequired(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_IsFocusRequired");
    if (MPC_Media.focus_learn == 0) {
        VBS_Printf(MPC_CUSTOMER, "\aWarning! Not learning focus profile\n");
        return MPC_FAILS;
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- Image start and end on the carriage ----------------------------------------------------------

s32 MPCHEAD_ExtraScanlinesLength(u16 extra_scanlines, u16 head_dpi, u32 sscan_out_mdpi) {
    // The overwrite pattern's extra scanlines are head output scanlines, like
    // the stroke offset; before the head has told its resolution the plot's
    // output subscan resolution stands in.
    const u32 dpi = head_dpi != 0 ? head_dpi : (sscan_out_mdpi + 500) / 1000;
    // The conversion takes a 16-bit resolution. A larger value would be cut off by the cast and
    // give a wrong length, so it counts as unknown and yields 0.
    if (dpi == 0 || dpi > 0xffff) return 0;
    return MPCHEAD_StrokeOffsetCompute(extra_scanlines, static_cast<u16>(dpi));
}

// Adds up the image position on the carriage in microns. A start of 10000, an edge at 50000, an
// offset of 100 and a shift of 2 make 60102; with a length of 700000 the end is 760102. A stroke
// offset of 1270 then gives 58832 and 758832. The scale is applied last, to both sums.
void MPCHEAD_ImageStartCompute(const MPC_ImageStartInput& in, s32* start, s32* end) {
    // Truncated towards zero, not rounded: an adjustment of 100 gives 2.54 and counts as 2, and
    // -100 counts as -2.
    const s32 shift = static_cast<s32>(std::trunc(in.shift_adjust * 0.0254));
    s32 s = in.sscan_start + in.edge + in.gc_sscan_offset + shift;
    // For media type 18 in image mode 2 the offset and shift count twice. This is done before the
    // end is derived, so it moves both ends.
    if (in.media_type == 18 && in.image_mode == 2) s += in.gc_sscan_offset + shift;
    s32 e = s + in.image_length;
    // Taken off both ends alike, so the image moves as a whole and keeps its length.
    s -= in.extra_scanlines_um + in.stroke_offset;
    e -= in.extra_scanlines_um + in.stroke_offset;
    *start = static_cast<s32>(std::trunc(s * in.sscan_scale));
    *end = static_cast<s32>(std::trunc(e * in.sscan_scale));
}

// Central step for positions: it needs the found edge, the geometry and MPC_Head.stroke_offset,
// and the focus, hold and air-jet steps in turn need its plate_start. If the edge or the stroke
// offset changes, it must run again before them.
u16 MPCHEAD_ImageStartSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_ImageStartSet");
    MPC_ImageStartInput in{};
    in.sscan_start = MPC_Plot.image_offset;
    in.edge = MPC_Car.edge;
    in.gc_sscan_offset = MPC_Gc.sshift;
    in.shift_adjust = F_Info.subscan_shift_adjust;
    in.media_type = MPC_Media.media_type;
    in.image_mode = MPC_Image.mode;
    in.image_length = MPC_Plot.image_length;
    in.extra_scanlines_um = MPCHEAD_ExtraScanlinesLength(MPC_Media.extra_scanlines, F_Info.image_dpi,
                                                        MPC_Image.sscan_out_mdpi);
    in.stroke_offset = MPC_Head.stroke_offset;
    // A factor of 0 means that none is set and counts as 1; taken literally it would put start and
    // end at 0.
    in.sscan_scale = MPC_Gc.sscan_factor == 0.0f ? 1.0 : static_cast<double>(MPC_Gc.sscan_factor);
    MPCHEAD_ImageStartCompute(in, &MPC_Head.image_start, &MPC_Head.image_end);
    // The carriage and the geometry place the image absolutely; focus,
    // hold and air-jet figures count from the plate's edge.
    MPC_Head.plate_start = MPC_Head.image_start - MPC_Car.edge;
    // Side B of the plate is placed from where side A ended, measured from
    // the edge, since the plate comes back turned over and searched again.
    if (MPC_Image.mode == 1) MPC_Media.side_a_end = MPC_Head.image_end - MPC_Car.edge;
    VBS_Printf(MPC_SERVICE, "Offset to start of image   = %ld %s\n", static_cast<long>(MPC_Head.image_start), "microns");
    VBS_Printf(MPC_SERVICE, "Offset to end of image     = %ld %s\n", static_cast<long>(MPC_Head.image_end), "microns");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- Clamp shadows and image clocks after the stroke-shear size change ----------------------------

void MPCCTPHEAD_ShadowsAdjustCompute(s32 lec_um, s32 tec_um, s32 shift_um, s32 media_mscan_um, s32 image_um,
                                     u32 out_mscan_mdpi, u16* lec, u16* tec) {
    // Moving the image away from the leading clamp frees it from part of that shadow. A shadow of
    // 10000 with a shift of 4000 leaves 6000.
    s32 l = lec_um - shift_um;
    // At the tail, the gap between image end and plate end is taken off. With a shadow of 12000, a
    // plate of 800000, a shift of 4000 and an image of 790000, the gap is 6000 and 6000 of the
    // shadow remain.
    s32 t = tec_um - (media_mscan_um - shift_um - image_um);
    // An image clear of the clamp gives a negative rest, which means no shadow. It has to be
    // raised to 0 before F_Round makes it unsigned.
    if (l < 0) l = 0;
    if (t < 0) t = 0;
    const double dpi = out_mscan_mdpi / 1000.0;
    const u32 lc = F_Round(dpi * l / 25400.0), tc = F_Round(dpi * t / 25400.0);
    *lec = static_cast<u16>(lc > 65535 ? 65535 : lc);
    *tec = static_cast<u16>(tc > 65535 ? 65535 : tc);
}

namespace {
// State of the running parameter sequence. There is one copy and the completions carry no context,
// so one sequence can run at a time.
struct {
    u32 event;
    u16 lec;
    u8 stage;  // what the next completion issues: 0 LEC, 1 image clocks, 2 configuration, 3 the event
} F_Shear;

void F_ShearStep(u16 status, void*);

// Sends the request that belongs to the present stage and returns its status. Past the last
// request it posts the stored event instead, which ends the sequence.
u16 F_ShearIssue(void) {
    switch (F_Shear.stage) {
        case 0: return YEH_ParameterWrite(24, F_Shear.lec, 2, nullptr, F_ShearStep);
        case 1: return YEH_ParameterWrite(23, MPC_Image.mscan_size * MPC_Image.mscan_dup, 4, nullptr, F_ShearStep);
        case 2: return YEH_ParameterConfig(nullptr, F_ShearStep);
        default: break;
    }
    if (F_Shear.event != 0) MPCCORE_EventPost(F_Shear.event, 0);
    return 0;
}

// Completion of each request in the sequence: it issues the next one and then moves the stage on.
// An error, from the head or from issuing, aborts the plot; nothing more is sent and the event is
// not posted.
void F_ShearStep(u16 status, void*) {
    if (status == 0) status = F_ShearIssue();
    ++F_Shear.stage;
    if (status != 0) MPCCORE_AbortRequest(nullptr, status, "Src\\MPC\\MPCCTPhead", __LINE__);
}
}  // namespace

// Sends the head its new sizes one parameter at a time. For a type 3 head with room between the
// shadows the order is tail shadow, leading shadow, image clocks, configuration, event. Otherwise
// it begins with the image clocks and leaves the shadows as they are.
u16 MPCCTPHEAD_MscanSizeAdjust(MSG_Message*, u32 argument) {
    F_ActionName("MPCCTPHEAD_MscanSizeAdjust");
    F_Shear.event = argument;
    const s32 image_um =
        MPC_Image.mscan_dpi == 0 ? 0 : MPCUTIL_MicronsFromPixels(MPC_Image.mscan_size, MPC_Image.mscan_dpi);
    if (MPC_Head.head_type == 3) {
        u32 lec = 0, tec = 0;
        PRD_ClampShadowsGet(&lec, &tec);
        // As with the plot parameters, a reversed clamp makes the two shadows change places.
        if (MPC_Gc.reverse_clamp != 0) std::swap(lec, tec);
        u16 l = 0, t = 0;
        MPCCTPHEAD_ShadowsAdjustCompute(static_cast<s32>(lec), static_cast<s32>(tec),
                                        MPC_Image.total_mscan_shift + MPC_Media.mscan_offset,
                                        static_cast<s32>(MPC_Media.mscan_len), image_um, MPC_Image.mscan_out_mdpi, &l, &t);
        VBS_Printf(MPC_SERVICE, "Adjusted clamp LEC shadow  = %lu sclk\n", static_cast<unsigned long>(l));
        VBS_Printf(MPC_SERVICE, "Adjusted clamp TEC shadow  = %lu sclk\n", static_cast<unsigned long>(t));
        const s32 shift = MPC_Image.total_mscan_shift + MPC_Media.mscan_offset;
        // The remaining shadows are worked out again in microns because the values above are
        // already rounded to clocks and clamped. The comparison below needs the same unit as the
        // image length.
        const s32 l_um = std::max<s32>(0, static_cast<s32>(lec) - shift);
        const s32 t_um = std::max<s32>(0, static_cast<s32>(tec) - (static_cast<s32>(MPC_Media.mscan_len) - shift - image_um));
        if (image_um >= l_um + t_um) {
            F_Shear.lec = l;
            F_Shear.stage = 0;
            // The tail shadow is written from here, so stage 0 stands for what follows it, the
            // leading shadow.
            return YEH_ParameterWrite(25, t, 2, nullptr, F_ShearStep);
        }
    }
    F_Shear.stage = 2;  // the image clocks go first: the configuration follows
    return YEH_ParameterWrite(23, MPC_Image.mscan_size * MPC_Image.mscan_dup, 4, nullptr, F_ShearStep);
}

// ---- Default plot parameters (no plot record: stroke balance and service runs) -----------------------

void MPCHEAD_DefaultParametersCompute(u32 out_mscan_mdpi, u32 clocks, u32 drum_um, s32 offset_um, s32 range_um,
                                      HIM_PlotParameters* p) {
    *p = HIM_PlotParameters{};
    // A drum that has not been set up yet gives 0 clocks, which would make the start below wrap
    // around. The default also becomes the revolution length sent to the head.
    if (clocks == 0) clocks = 84897;
    if (out_mscan_mdpi != 0) {
        const double dpi = out_mscan_mdpi / 1000.0;
        p->sclk_length = F_Round(dpi * range_um / 25400.0);
        p->sclk_start = clocks - F_Round(dpi * offset_um / 25400.0) - p->sclk_length;
        p->image_dpi = static_cast<u16>(out_mscan_mdpi / 1000u);
    } else {
        // Without a resolution the deadband cannot be converted, so fixed values for 2400 dpi take
        // its place.
        p->sclk_length = 47763;
        p->sclk_start = 27685;
        p->image_dpi = 2400;
    }
    // From here on come values that allow a run without media data.
    // MPCHEAD_DefaultMediaParametersApply replaces some of them when a descriptor is there.
    p->laser_power = 10000;
    p->surface_reflectivity = 160;
    p->drum_diameter = drum_um == 0 ? 286000 : drum_um;
    p->drum_speed = 60000;
    p->sclk_revolution = clocks;
    p->subscan_duplicate = 1;
    p->swaths_to_learn = 1;
    p->swaths_to_hold = 10;
    p->total_swaths = 300;
}

// Adds the media's values to parameters that are already computed. Without a descriptor the
// thickness alone is set, and the remaining fields stay as the caller left them.
void MPCHEAD_MediaParametersApply(const MPI_MediaDescriptor* d, u8 head_type, u32 thickness_um, u32 carrier_um,
                                  HIM_PlotParameters* p) {
    p->media_thickness = static_cast<u16>(thickness_um + carrier_um);
    if (d == nullptr) return;
    p->laser_power = d->laser_power;
    p->sensitivity = d->sensitivity;
    p->surface_reflectivity = d->reflectivity;
    p->surface_depth = d->depth;
    // Overlap and invert are passed to type 4 heads and are 0 for the others, whatever the media
    // asks for.
    p->overlap = head_type == 4 ? d->overlap : 0;
    p->invert = head_type == 4 ? d->invert : 0;
}

// Differs from MPCHEAD_MediaParametersApply in that a laser power, reflectivity or drum speed of 0
// counts as not given and gets a default. It reads p->drum_diameter, so
// MPCHEAD_DefaultParametersCompute must have filled the record before.
void MPCHEAD_DefaultMediaParametersApply(const MPI_MediaDescriptor* d, u32 thickness_um, u32 carrier_um,
                                         HIM_PlotParameters* p) {
    p->media_thickness = static_cast<u16>(thickness_um + carrier_um);
    if (d == nullptr) return;  // the compute's defaults stand
    p->laser_power = d->laser_power != 0 ? d->laser_power : 10000;
    p->sensitivity = d->sensitivity;
    p->surface_reflectivity = d->reflectivity != 0 ? d->reflectivity : 160;
    p->surface_depth = d->depth;
    u32 speed = d->drum_speed;
    // A drum speed given by the media wins. The surface velocity is used just when there is none,
    // and with neither the speed is 60000, that is 60 RPM.
    if (speed == 0 && d->surface_velocity != 0) {
        const double around = 3.1415925 * (static_cast<double>(p->drum_diameter) + thickness_um + 2.0 * carrier_um);
        // Speed in thousandths of RPM from the surface velocity and the way around in microns. A
        // drum of 286000 with media of 300 and no carrier is about 899438 around, so a velocity of
        // 1000 gives 6e10 / 899438, rounded to 66708.
        speed = F_Round(d->surface_velocity * 6e7 / around);
    }
    p->drum_speed = speed != 0 ? speed : 60000;
}

// Counterpart of MPCHEAD_PlotParametersSet for runs without a plot record. It makes no check of
// clamp shadows or clock frequency and leaves the shadows at 0.
u16 MPCHEAD_DefaultParametersSet(MSG_Message*, u32 argument) {
    F_ActionName("MPCHEAD_DefaultParametersSet");
    HIM_PlotParameters p{};
    MPCHEAD_DefaultParametersCompute(MPC_Image.mscan_out_mdpi, static_cast<u32>(MPC_Drum.pixels_around),
                                     static_cast<u32>(MPC_Drum.diameter_um),
                                     F_Info.blp_offset, F_Info.blp_range, &p);
    // Set after the compute, which begins by clearing the whole record.
    p.sclk_image = MPC_Image.mscan_dup * MPC_Image.mscan_size;
    MPCHEAD_DefaultMediaParametersApply(MPCMEDIA_DescriptorGet(nullptr), MPC_Media.thickness,
                                        MPC_Media.carrier_thickness, &p);
    return HIM_PlotParametersWrite(&p, F_Tag(argument), F_Done);
}
