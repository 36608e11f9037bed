// Image module of the plot controller: the resolution modes of group "mode"
// and the selection of a plot's resolution.
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Ctp/CTP.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Prd/PRD.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCSEQ.h"

// Keeps a table of resolution modes and copies the one a plot asks for into the shared image
// record. The table MPC_Modes is filled from parameter keys 301 to 304 at start-up, and
// F_NvsUpdate writes later parameter values into it. The two select functions search it by input
// DPI, check the head's resolution and store the input figures, the duplicates and the output
// resolutions in thousandths of DPI. MPCIMAGE_ResolutionDataSet runs that selection for a plot
// from the resolutions already in MPC_Image, so these must be set beforehand.
MPC_ResolutionMode MPC_Modes[MPC_MODE_SLOTS];
MPC_ImageRecord MPC_Image;

namespace {

// F_Params stores the addresses of these constants, so they must be objects that live as long as
// the table.
const u16 D2400 = 2400, D13000 = 13000, D1 = 1, D5 = 5, D8 = 8, D0 = 0;

// The copy number is the mode slot: key 302 with copy 4 and value 2 sets the mainscan duplicate of
// the fifth mode. Only the table changes; MPC_Image keeps its figures until the next selection.
u16 F_NvsUpdate(u16 key, const void* value, u16, u16 copy, u16, u32) {
    // Without this check a copy of 10 or more would write past the end of MPC_Modes.
    if (copy >= MPC_MODE_SLOTS) return 0;
    const u16 v = *static_cast<const u16*>(value);
    switch (key) {
        case 301: MPC_Modes[copy].mscan_dpi = v; break;
        case 304: MPC_Modes[copy].sscan_dpi = v; break;
        case 302: MPC_Modes[copy].mscan_dup = static_cast<u8>(v); break;
        case 303: MPC_Modes[copy].sscan_dup = static_cast<u8>(v); break;
        default:
            VBS_Printf(MPC_CUSTOMER, "Unknown key %lu passed to MPCIMAGE_NvsUpdate\n", static_cast<unsigned long>(key));
    }
    return 0;
}

// Each key has one copy per mode slot, and the four values with the same copy number make up one
// mode. The entry with key 0 ends the table.
const PRM_ParamDef F_Params[] = {
    {301, &PRM_StorageBbram, PRM_TYPE_U16, 1, MPC_MODE_SLOTS, &D2400, &D13000, &D0, "MscanResolution", "DPI",
     F_NvsUpdate, PRM_ACCESS_ALWAYS, 1, nullptr},
    {304, &PRM_StorageBbram, PRM_TYPE_U16, 1, MPC_MODE_SLOTS, &D2400, &D13000, &D0, "SscanResolution", "DPI",
     F_NvsUpdate, PRM_ACCESS_ALWAYS, 1, nullptr},
    {302, &PRM_StorageBbram, PRM_TYPE_U16, 1, MPC_MODE_SLOTS, &D1, &D5, &D1, "MscanDuplicate", nullptr, F_NvsUpdate,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {303, &PRM_StorageBbram, PRM_TYPE_U16, 1, MPC_MODE_SLOTS, &D1, &D8, &D1, "SscanDuplicate", nullptr, F_NvsUpdate,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

}  // namespace

// The first failed read ends the loading: that slot and the later ones keep what they held, and
// the answer is still 0.
u16 MPCIMAGE_ModesLoad(void) {
    for (u16 slot = 0; slot < MPC_MODE_SLOTS; ++slot) {
        u16 a = 0, b = 0, c = 0, d = 0;
        if (PRM_KeyRead(301, slot, 0, &a) != 0 || PRM_KeyRead(304, slot, 0, &b) != 0 ||
            PRM_KeyRead(302, slot, 0, &c) != 0 || PRM_KeyRead(303, slot, 0, &d) != 0)
            return 0;
        // The order is that of the structure's fields, which is why key 304 is read before 302.
        MPC_Modes[slot] = {a, b, static_cast<u8>(c), static_cast<u8>(d)};
    }
    return 0;
}

// With pairs 2400x2400, 2540x2540, 2400x2400 the answer is 2, whatever the later slots hold. The
// first 0 by 0 slot repeats nothing and is counted; a second one ends the count. Slot 0 has no
// predecessor, so the answer is at least 1.
u16 MPCIMAGE_ModeCount(u16* highest_mscan_dpi) {
    u16 n = 0, highest = 0;
    for (; n < MPC_MODE_SLOTS; ++n) {
        bool repeat = false;
        for (u16 k = 0; k < n; ++k)
            repeat |= MPC_Modes[k].mscan_dpi == MPC_Modes[n].mscan_dpi && MPC_Modes[k].sscan_dpi == MPC_Modes[n].sscan_dpi;
        if (repeat) break;
        if (MPC_Modes[n].mscan_dpi > highest) highest = MPC_Modes[n].mscan_dpi;
    }
    if (highest_mscan_dpi != nullptr) *highest_mscan_dpi = highest;
    return n;
}

u16 MPCIMAGE_ResolutionSelect(u32 mscan_dpi, u32 sscan_dpi, u32 head_dpi) {
    const u16 n = MPCIMAGE_ModeCount(nullptr);
    for (u16 slot = 0; slot < n; ++slot) {
        const MPC_ResolutionMode& m = MPC_Modes[slot];
        if (m.mscan_dpi != mscan_dpi || m.sscan_dpi != sscan_dpi) continue;
        // This comes before the first write to MPC_Image, so a mismatch leaves the record as it
        // was. A 2400 DPI mode with duplicate 2 needs a head of 4800 DPI.
        if (head_dpi != 0 && static_cast<u32>(m.sscan_dpi) * m.sscan_dup != head_dpi)
            return ERR_ParamErrorCreate(38136, static_cast<u32>(m.sscan_dpi) * m.sscan_dup);
        MPC_Image.mscan_dpi = m.mscan_dpi;
        MPC_Image.sscan_dpi = m.sscan_dpi;
        MPC_Image.mscan_dup = m.mscan_dup;
        MPC_Image.sscan_dup = m.sscan_dup;
        MPC_Image.mscan_out_mdpi = static_cast<u32>(m.mscan_dpi) * m.mscan_dup * 1000u;
        // 2400 DPI with duplicate 2 gives 4800000, that is 4800 DPI in thousandths.
        MPC_Image.sscan_out_mdpi = static_cast<u32>(m.sscan_dpi) * m.sscan_dup * 1000u;
        VBS_Printf(MPC_SERVICE, "Plot resolution mode set to %lu (%lu by %lu DPI)\n",
                   static_cast<unsigned long>(slot + 1), static_cast<unsigned long>(mscan_dpi),
                   static_cast<unsigned long>(sscan_dpi));
        return 0;
    }
    VBS_Printf(MPC_CUSTOMER, "\aWARNING! %lu by %lu DPI resolution mode not found!\n",
               static_cast<unsigned long>(mscan_dpi), static_cast<unsigned long>(sscan_dpi));
    return ERR_ParamErrorCreate(38104, mscan_dpi, sscan_dpi);
}

u16 MPCIMAGE_SubscanResolutionSelect(u32 sscan_dpi, u32 head_dpi) {
    u8 on = 0;
    // An option that cannot be read counts as switched off.
    if (PRD_OptionGet(PRD_OPT_VMR, &on) != 0 || on == 0) return 38165;
    const u16 n = MPCIMAGE_ModeCount(nullptr);
    for (u16 slot = 0; slot < n; ++slot) {
        const MPC_ResolutionMode& m = MPC_Modes[slot];
        // Several modes may share a subscan DPI; the first of them decides, also when its
        // duplicate then fails the head check.
        if (m.sscan_dpi != sscan_dpi) continue;
        if (head_dpi != 0 && static_cast<u32>(m.sscan_dpi) * m.sscan_dup != head_dpi)
            return ERR_ParamErrorCreate(38136, static_cast<u32>(m.sscan_dpi) * m.sscan_dup);
        MPC_Image.mscan_dup = 1;
        // The first 32-bit word of the table is the output mainscan resolution. Without a table
        // the previous output figure stays, and mscan_dpi is left alone in either case.
        if (MPC_Image.vmr_table != nullptr) MPC_Image.mscan_out_mdpi = *static_cast<const u32*>(MPC_Image.vmr_table);
        MPC_Image.sscan_dpi = m.sscan_dpi;
        MPC_Image.sscan_dup = m.sscan_dup;
        MPC_Image.sscan_out_mdpi = static_cast<u32>(m.sscan_dpi) * m.sscan_dup * 1000u;
        VBS_Printf(MPC_SERVICE, "Plot subscan resolution mode set to %lu (%lu DPI)\n", static_cast<unsigned long>(slot + 1),
                   static_cast<unsigned long>(sscan_dpi));
        VBS_Printf(MPC_SERVICE, "Using real mainscan resolution mode for VMR\n");
        return 0;
    }
    VBS_Printf(MPC_CUSTOMER, "\aWARNING! %lu DPI subscan resolution mode not found!\n", static_cast<unsigned long>(sscan_dpi));
    return ERR_ParamErrorCreate(38164, sscan_dpi);
}

// Only a failed registration is reported to the caller; missing modes or margins lead to
// fallbacks.
u16 MPCIMAGE_Initialize(void) {
    const u16 status = PRM_RegisterTable(3, "mode", F_Params);
    if (status != 0) return status;
    MPCIMAGE_ModesLoad();
    u16 m = 0, sdpi = 0;
    // A head DPI of 0 leaves out the head check.
    if (CTP_HeadResolutionDefaultGet(&m, &sdpi) == 0 && MPCIMAGE_ResolutionSelect(m, sdpi, 0) == 0) {
        // Largest image the start-up media takes, before any plot says more.
        u32 lead = 0, trail = 0;
        if (PRD_EdgeMarginsGet(&lead, &trail) != 0) lead = trail = 0;
        // The subtraction runs in double, so margins larger than the media give a negative length
        // instead of wrapping around as u32; the limit then becomes 0 below.
        const s32 mmax = MPCUTIL_PixelsFromMicrons(static_cast<double>(MPC_Media.mscan_len) - lead - trail,
                                                   MPC_Image.mscan_dpi, MPC_Image.gapless == 0);
        const s32 smax = MPCUTIL_PixelsFromMicrons(MPC_Media.sscan_len, MPC_Image.sscan_dpi, false);
        MPC_Image.max_mscan = mmax > 0 ? static_cast<u32>(mmax) : 0;
        MPC_Image.max_sscan = smax > 0 ? static_cast<u32>(smax) : 0;
    } else {
        // Slot 0 is taken unchecked here, and the image size limits are not set.
        const MPC_ResolutionMode& r = MPC_Modes[0];
        MPC_Image.mscan_dpi = r.mscan_dpi;
        MPC_Image.sscan_dpi = r.sscan_dpi;
        MPC_Image.mscan_dup = r.mscan_dup;
        MPC_Image.sscan_dup = r.sscan_dup;
        MPC_Image.mscan_out_mdpi = static_cast<u32>(r.mscan_dpi) * r.mscan_dup * 1000u;
        MPC_Image.sscan_out_mdpi = static_cast<u32>(r.sscan_dpi) * r.sscan_dup * 1000u;
    }
    return 0;
}

// A failed selection returns before the event is posted, so the event in the argument stands for a
// completed selection; 0 posts none.
u16 MPCIMAGE_ResolutionDataSet(MSG_Message*, u32 argument) {
    const u32 head_dpi = MPCHEAD_ImageDpiGet();
    const u16 status = MPC_Image.vmr_table != nullptr
                           ? MPCIMAGE_SubscanResolutionSelect(MPC_Image.sscan_dpi, head_dpi)
                           : MPCIMAGE_ResolutionSelect(MPC_Image.mscan_dpi, MPC_Image.sscan_dpi, head_dpi);
    if (status != 0) return status;
    VBS_Printf(MPC_SERVICE, "Input mainscan resolution  = %lu\n", static_cast<unsigned long>(MPC_Image.mscan_dpi));
    // Output figures are thousandths of DPI and go through %y, the input ones are whole DPI.
    VBS_Printf(MPC_SERVICE, "Output mainscan resolution = %y\n", static_cast<s32>(MPC_Image.mscan_out_mdpi));
    VBS_Printf(MPC_SERVICE, "Input subscan resolution   = %lu\n", static_cast<unsigned long>(MPC_Image.sscan_dpi));
    VBS_Printf(MPC_SERVICE, "Output subscan resolution  = %y\n", static_cast<s32>(MPC_Image.sscan_out_mdpi));
    VBS_Printf(MPC_SERVICE, "Image mainscan duplicate   = %lu\n", static_cast<unsigned long>(MPC_Image.mscan_dup));
    VBS_Printf(MPC_SERVICE, "Image subscan duplicate    = %lu\n", static_cast<unsigned long>(MPC_Image.sscan_dup));
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// The event is posted only once the dimensions have been computed without error.
u16 MPCIMAGE_DimensionDataSet(MSG_Message*, u32 argument) {
    const u16 status = MPCCTPIMAGE_DimensionCompute();
    if (status != 0) return status;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}
