// Plot controller utilities: the completion callback other subsystems answer
// through, unit conversions and the equivalent drum circumference.
#include <cmath>

#include "Board/PPC/PPC.h"
#include "Plot/MPC/MPCPRIV.h"

namespace {
// Turns replies from other subsystems into messages on the plot controller's queue, and converts
// between microns, pixels and clocks. The callback disposes of each non-null reply once, by
// sending or releasing it. The conversions round to the nearest unit through F_Round, and
// resolutions named mdpi are in thousandths of a dpi.
s32 F_Round(double v) { return static_cast<s32>(std::round(v)); }  // half away from zero
}  // namespace

void MPCUTIL_CompletionCallback(MSG_Message* reply, UNSIGNED event) {
    if (reply == nullptr) return;
    u16 kind = 0;
    MSG_TypeGet(reply, &kind);
    if (kind == MSG_KIND_STATE) {
        u16 state = 0;
        MSG_StateCodeGet(reply, &state);
        // Only a non-zero state with an event to report is passed on, recoded as that event;
        // otherwise the reply is released.
        if (state != 0 && event != 0) {
            MSG_StateSetup(reply, static_cast<u16>(event), 0, 1, MSG_PARAM_INTEGER, 0);
            MSG_CmdCodeSet(reply, static_cast<MSG_CmdCode>(event));
            MSG_SendNoWait(reply, &MPC_Queue);
            return;
        }
        MSG_Release(reply);
        return;
    }
    if (kind == MSG_KIND_ERROR) {
        // The abort request needs the reply, so it comes before the reply is sent on or released.
        MPCCORE_AbortRequest(reply, 0, "Src\\MPCUTIL", 338);
        if (event != 0) {
            MSG_CmdCodeSet(reply, static_cast<MSG_CmdCode>(event));
            MSG_SendNoWait(reply, &MPC_Queue);
            return;
        }
        MSG_Release(reply);
        return;
    }
    MSG_SendNoWait(reply, &MPC_Queue);
}

s32 MPCUTIL_EighthPixelsFromMicrons(double um, u32 resolution_mdpi) {
    // One inch, 25400 um, at 2400000 mdpi gives 19200, which is 2400 pixels of eight eighths.
    return F_Round(um * resolution_mdpi * 3.14960634651494e-7);
}

s32 MPCUTIL_MicronsFromPixels(double pixels, double dpi) {
    return dpi == 0 ? 0 : F_Round(pixels * 25399.999618530273 / dpi);
}

s32 MPCUTIL_PixelsFromMicrons(double um, double dpi, bool round_up_32) {
    s32 p = F_Round(um * dpi * 3.937007933143675e-5);
    // Rounds up to a multiple of 32: 94 becomes 125 / 32 * 32 = 96.
    if (round_up_32) p = (p + 31) / 32 * 32;
    return p;
}

s32 MPCUTIL_ClocksFromMicrons(double um, u32 resolution_mdpi, u32 divisor) {
    return F_Round(divisor * um * resolution_mdpi * 3.937007933143675e-8);
}

s32 MPCUTIL_EighthClocks(s32 value, u32 divisor) { return divisor == 0 ? 0 : value * 8 / static_cast<s32>(divisor); }

// Unsigned subtraction stays right across one wrap of the counter: from 0xFFFFFF00 to 744 is 1000
// us, or 1 ms.
u32 MPCUTIL_ElapsedMs(u32 start_us) { return (PPC_MicrosecondsGet() - start_us) / 1000u; }

u32 MPCUTIL_EquivalentCircumference(u32 media_type, u32 thickness_um, u32 drum_diameter_um, u32 resolution_mdpi) {
    u32 axis = 0;
    if (media_type == 6 || media_type == 19) {
        // The polynomial takes millimetres: 200 um gives an axis of 101 um here, against 100 in
        // the other branch.
        const double t = thickness_um * 0.001;
        axis = static_cast<u32>(std::lround(1000.0 * (t * (t * 0.00029 - 0.01141) + 0.10369)));
    } else {
        axis = thickness_um / 2;
    }
    VBS_Printf(MPC_EXPERT, "Neutral axis: %luum\n", static_cast<unsigned long>(axis));
    // The axis lies outside the drum on both sides, so it counts twice in the diameter.
    const u32 equivalent = drum_diameter_um + 2 * axis;
    VBS_Printf(MPC_EXPERT, "Drum diameter: %luum (actual), %luum (equiv)\n", static_cast<unsigned long>(drum_diameter_um),
               static_cast<unsigned long>(equivalent));
    return static_cast<u32>(std::lround(equivalent * static_cast<double>(resolution_mdpi) * 3.1415925 * 3.937007933e-8));
}
