// Media module of the plot controller and the product's image dimensions:
// plotted marks of the load's slots, subscan measurement, retrace aversion,
// maximum image sizes and the side-B shift.
#include "Core/ERR/ERR.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"

MPC_MediaRecord MPC_Media;

namespace {
constexpr const char* UM = "microns";

u16 F_SlotCheck(u8 slot) {
    if (slot < 1 || slot > MPC_Media.count || slot > MPC_MEDIA_SLOTS) return ERR_ParamErrorCreate(38138, slot);
    return 0;
}
}  // namespace

u16 MPCIMAGE_ModeSlotGet(u16 slot, MPC_ResolutionMode* mode) {
    if (slot >= MPC_MODE_SLOTS) return 38102;
    *mode = MPC_Modes[slot];
    return 0;
}

u16 MPCMEDIA_MarkAsPlotted(MSG_Message*, u32) {
    const u16 status = F_SlotCheck(MPC_Media.stack_id);
    if (status != 0) return status;
    MPC_Media.plotted[MPC_Media.stack_id - 1] = 1;
    return 0;
}

u16 MPCMEDIA_PlottedGet(u8 slot, u8* plotted) {
    const u16 status = F_SlotCheck(slot);
    if (status == 0) *plotted = MPC_Media.plotted[slot - 1];
    return status;
}

void MPCMEDIA_PlottedClear(void) {
    for (u8& p : MPC_Media.plotted) p = 0;
}

u16 MPCMEDIA_IsMeasurementRequired(MSG_Message*, u32 argument) {
    if (MPC_Media.media_type != 18 || MPC_Image.mode != 1) return MPC_FAILS;
    VBS_Printf(MPC_SERVICE, "Media subscan measurement is required for side A\n");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCMEDIA_MeasurementSet(MSG_Message*, u32 argument) {
    const s32 measured = MPC_Car.away_edge - MPC_Car.edge;
    if (measured > 0) {
        MPC_Media.measured_sscan = static_cast<u32>(measured);
        VBS_Printf(MPC_SERVICE, "Measured sscan media length= %lu %s\n", static_cast<unsigned long>(measured), UM);
    } else {
        MPC_Media.measured_sscan = MPC_Media.sscan_len;
        VBS_Printf(MPC_CUSTOMER, "\aWARNING! Could not calculate media subscan length!\n");
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCCTPMEDIA_RetraceAversionCheck(MSG_Message*, u32 argument) {
    if ((MPC_Media.flags & 1u) != 0 && MPC_Car.retraces != 0) return 38145;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCCTPIMAGE_DimensionCompute(void) {
    MPC_ImageRecord& im = MPC_Image;
    const MPC_MediaRecord& m = MPC_Media;
    im.total_mscan_shift = im.mscan_shift + im.mon_mscan_shift;
    const s32 mscale = im.mscan_scale + im.mon_mscan_scale, sscale = im.sscan_scale + im.mon_sscan_scale;
    if (im.mode == 2) {
        im.total_sscan_shift = static_cast<s32>(m.measured_sscan) - m.side_a_end;
        VBS_Printf(MPC_SERVICE, "Shifting side B plot to align with side A\n");
    } else {
        im.total_sscan_shift = im.sscan_shift + im.mon_sscan_shift;
    }
    const double mdpi = im.mscan_dpi, sdpi = im.sscan_dpi;
    const s32 margins = m.media_type == 12 ? 0 : m.clamp_margins;
    s32 mmax = MPCUTIL_PixelsFromMicrons(static_cast<double>(m.mscan_len) - margins - im.total_mscan_shift, mdpi, true);
    if (mmax < 0) {
        VBS_Printf(MPC_CUSTOMER, "WARNING! Total mainscan shift is greater than media size!\n");
        mmax = 0;
    }
    s32 smax = MPCUTIL_PixelsFromMicrons(static_cast<double>(m.sscan_len) - im.total_sscan_shift, sdpi, false);
    if (smax < 0) {
        VBS_Printf(MPC_CUSTOMER, "WARNING! Total subscan shift is greater than media size!\n");
        smax = 0;
    }
    im.max_mscan = static_cast<u32>(mmax);
    im.max_sscan = static_cast<u32>(smax);
    VBS_Printf(MPC_SERVICE, "Maximum mainscan image size is %lu input pixels\n", static_cast<unsigned long>(mmax));
    VBS_Printf(MPC_SERVICE, "Maximum subscan image size is %lu input scanlines\n", static_cast<unsigned long>(smax));
    if (im.monitor_run != 0) {
        // A monitor test plot given no size fills the plate.
        if (im.mscan_size != 0) {
            VBS_Printf(MPC_SERVICE, "Using image parameter mainscan dimension\n");
        } else {
            VBS_Printf(MPC_SERVICE, "Calculating mainscan dimension using media size\n");
            im.mscan_size = im.max_mscan;
        }
        if (im.sscan_size != 0) {
            VBS_Printf(MPC_SERVICE, "Using image parameter subscan dimension\n");
        } else {
            VBS_Printf(MPC_SERVICE, "Calculating subscan dimension using media size\n");
            im.sscan_size = im.max_sscan;
        }
        const u32 swath = m.stroke_width;
        if (swath != 0 && im.sscan_size > swath && im.sscan_size % swath != 0) {
            VBS_Printf(MPC_SERVICE, "Truncating subscan size to be a multiple of swaths\n");
            im.sscan_size -= im.sscan_size % swath;
        }
    } else {
        VBS_Printf(MPC_SERVICE, "Using image parameter dimensions\n");
    }
    const s32 mslack = MPCUTIL_PixelsFromMicrons(1000, mdpi, false), sslack = MPCUTIL_PixelsFromMicrons(1000, sdpi, false);
    if (static_cast<s64>(im.mscan_size) > static_cast<s64>(mmax) + mslack)
        return ERR_ParamErrorCreate(38107, static_cast<s32>(im.mscan_size), mmax);
    if (static_cast<s64>(im.sscan_size) > static_cast<s64>(smax) + sslack)
        return ERR_ParamErrorCreate(38142, static_cast<s32>(im.sscan_size), smax);
    VBS_Printf(MPC_SERVICE, "Image is %ld mainscan input pixels, %ld input scanlines\n", static_cast<long>(im.mscan_size),
               static_cast<long>(im.sscan_size));
    VBS_Printf(MPC_SERVICE, "Image mainscan scale       = %ld %s\n", static_cast<long>(mscale), "ppm");
    VBS_Printf(MPC_SERVICE, "Image subscan scale        = %ld %s\n", static_cast<long>(sscale), "ppm");
    VBS_Printf(MPC_SERVICE, "Image total mainscan shift = %ld %s\n", static_cast<long>(im.total_mscan_shift), UM);
    VBS_Printf(MPC_SERVICE, "Image total subscan shift  = %ld %s\n", static_cast<long>(im.total_sscan_shift), UM);
    return 0;
}
