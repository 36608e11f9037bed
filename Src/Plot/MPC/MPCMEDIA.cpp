// Media module of the plot controller and the product's image dimensions:
// plotted marks of the load's slots, subscan measurement, retrace aversion,
// maximum image sizes and the side-B shift.
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Job/MPI/MPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"
#include "MPC/MPCCTPGC.h"
#include "Prd/PRD.h"

// Turns the start record into the state a plot runs on. MPCMEDIA_ParametersSet checks the plate
// and media, fills MPC_Media and asks for the media descriptor; F_Selected finishes the job when
// the answer comes and posts the waiting event. MPCIMAGE_ParametersSet does the same for the
// image, and MPCCTPIMAGE_DimensionCompute then needs both to work out shifts, limits and the
// placement left in MPC_Plot. The step functions share these globals, return 0 or an error code,
// and take as argument an event to post, 0 meaning none.
MPC_MediaRecord MPC_Media;
// What the next plot asks for, as against MPC_Media, which holds what was accepted. The monitor
// commands write it directly; a start record overwrites it except for the carrier thickness.
MPC_MediaRequest MPC_MediaStart;

namespace {
constexpr const char* UM = "microns";

// Slots count from 1, so slot 0 is refused, and so is a slot above the current load's count. The
// test against MPC_MEDIA_SLOTS keeps the callers' slot - 1 index within bounds whatever the count
// says.
u16 F_SlotCheck(u8 slot) {
    if (slot < 1 || slot > MPC_Media.count || slot > MPC_MEDIA_SLOTS) return ERR_ParamErrorCreate(38138, slot);
    return 0;
}
// The descriptor in force. It keeps the previous medium until F_Selected replaces it, which is
// what makes a change of media detectable.
MPI_MediaDescriptor F_Descriptor{};
// Filled by the descriptor request. It has to outlive MPCMEDIA_ParametersSet, because the answer
// may come after that function has returned.
MPI_MediaDescriptor F_Answer{};
u32 F_SelectedEvent = 0;

void F_Dump(void) {
    const MPC_MediaRecord& m = MPC_Media;
    if (m.mimid != 0) VBS_Printf(MPC_EXPERT, "MIMID                      = %lu\n", static_cast<unsigned long>(m.mimid));
    if (m.carrier_thickness != 0)
        VBS_Printf(MPC_EXPERT, "Carrier thickness          = %lu %s\n", static_cast<unsigned long>(m.carrier_thickness), UM);
    VBS_Printf(MPC_EXPERT, "Media thickness            = %lu %s\n", static_cast<unsigned long>(m.thickness), UM);
    VBS_Printf(MPC_EXPERT, "Media mainscan length      = %lu %s\n", static_cast<unsigned long>(m.mscan_len), UM);
    VBS_Printf(MPC_EXPERT, "Media subscan length       = %lu %s\n", static_cast<unsigned long>(m.sscan_len), UM);
    VBS_Printf(MPC_EXPERT, "Media total mainscan offset= %ld %s\n", static_cast<long>(m.mscan_offset), UM);
    VBS_Printf(MPC_EXPERT, "Media total subscan offset = %ld %s\n", static_cast<long>(m.sscan_offset), UM);
    VBS_Printf(MPC_EXPERT, "Media type                 = %lu\n", static_cast<unsigned long>(m.media_type));
    VBS_Printf(MPC_EXPERT, "Media invert               = %lu\n", static_cast<unsigned long>(m.invert));
    VBS_Printf(MPC_EXPERT, "Media temp coeff           = %ld\n", static_cast<long>(m.temp_coeff));
    VBS_Printf(MPC_EXPERT, "Media extra scanlines      = %lu\n", static_cast<unsigned long>(m.extra_scanlines));
    VBS_Printf(MPC_EXPERT, "Media debris option        = %lu\n", static_cast<unsigned long>(m.debris_option));
    VBS_Printf(MPC_EXPERT, "Media density              = %lu\n", static_cast<unsigned long>(m.density));
    VBS_Printf(MPC_EXPERT, "Media emissions intensity  = %y\n", static_cast<s32>(m.emissions));
    VBS_Printf(MPC_EXPERT, "Media pattern identifier   = %lu\n", static_cast<unsigned long>(m.pattern_id));
    VBS_Printf(MPC_EXPERT, "Media mainscan scale       = %ld %s\n", static_cast<long>(m.mscan_adjust), "ppm");
    VBS_Printf(MPC_EXPERT, "Media subscan scale        = %ld %s\n", static_cast<long>(m.sscan_adjust), "ppm");
    VBS_Printf(MPC_EXPERT, "Media airjet margin home   = %lu\n", static_cast<unsigned long>(m.airjet_home));
    VBS_Printf(MPC_EXPERT, "Media airjet margin away   = %lu\n", static_cast<unsigned long>(m.airjet_away));
    VBS_Printf(MPC_EXPERT, "Media flags                = %lu\n", static_cast<unsigned long>(m.flags));
    VBS_Printf(MPC_EXPERT, "Media stack identifier     = %lu\n", static_cast<unsigned long>(m.stack_id));
    VBS_Printf(MPC_EXPERT, "Media count                = %lu\n", static_cast<unsigned long>(m.count));
    // The image module takes the mode only after the media is selected:
    // the side is the one this plot's record asks for.
    u32 mode = MPC_Image.mode;
    // Only 2 means the second side; other values count as 1, the rule MPCIMAGE_ParametersSet also
    // follows. Without a record the mode last set is printed.
    if (const MIC_ImageParams* p = MPCCORE_StartRecordGet(); p != nullptr) mode = p->ImageSide == 2 ? 2 : 1;
    VBS_Printf(MPC_EXPERT, "Image mode                 = %lu\n", static_cast<unsigned long>(mode));
    VBS_Printf(MPC_EXPERT, "Media instance             = %lu\n", static_cast<unsigned long>(m.instance));
    // The clamps as this plot meets them: leading first in its clamp direction.
    VBS_Printf(MPC_EXPERT, "Media LEC clamp margin     = %lu %s\n", static_cast<unsigned long>(m.lec_margin), UM);
    VBS_Printf(MPC_EXPERT, "Media TEC clamp margin     = %lu %s\n", static_cast<unsigned long>(m.tec_margin), UM);
    VBS_Printf(MPC_EXPERT, "Media LEC clamp shadow     = %lu %s\n", static_cast<unsigned long>(m.lec_shadow), UM);
    VBS_Printf(MPC_EXPERT, "Media TEC clamp shadow     = %lu %s\n", static_cast<unsigned long>(m.tec_shadow), UM);
}

// Runs once the descriptor has answered (possibly before the request returns).
void F_Selected(u16 status, void*) {
    // A callback has no caller to hand an error to, so a failure aborts the sequence instead. The
    // waiting event is then not posted and the old descriptor stays in force.
    if (status != 0) {
        MPCCORE_AbortRequest(nullptr, status, "Src\\MPCMEDIA", __LINE__);
        return;
    }
    // Must come before the copy below, which would make both sides equal. Either difference
    // counts: the same index 3 with another media_id still sets changed to 1.
    MPC_Media.changed = (F_Answer.media_index != F_Descriptor.media_index || F_Answer.media_id != F_Descriptor.media_id) ? 1 : 0;
    F_Descriptor = F_Answer;
    const u16 selected = MPI_MediaSelect(F_Descriptor.media_index);
    if (selected != 0) {
        MPCCORE_AbortRequest(nullptr, selected, "Src\\MPCMEDIA", __LINE__);
        return;
    }
    // Pattern 0 keeps the descriptor's own extra scanlines. Otherwise the pattern's count is
    // written into the descriptor here, ahead of the copies to MPC_Media and MPC_Tdp below, so
    // that both get the same number.
    if (F_Descriptor.pattern_id != 0)
        LCA_OvwrPatternInfoGet(F_Descriptor.pattern_id, nullptr, &F_Descriptor.extra_scanlines, nullptr, nullptr);
    MPC_Media.focus_learn = F_Descriptor.focus_learn;
    // A width of 0 leaves the earlier one standing; MPCCTPIMAGE_DimensionCompute cuts monitor
    // images to multiples of it.
    if (F_Descriptor.stroke_width != 0) MPC_Media.stroke_width = F_Descriptor.stroke_width;
    MPC_Media.stroke_offset = F_Descriptor.stroke_offset;
    // Stroke shear starts the image this many strokes' pixels further on.
    MPC_Gc.media_shear_offset = F_Descriptor.stroke_offset;
    MPC_Media.pattern_id = F_Descriptor.pattern_id;
    MPC_Media.extra_scanlines = F_Descriptor.extra_scanlines;
    MPC_Tdp.extra_scanlines = F_Descriptor.extra_scanlines;
    MPC_Media.mimid = F_Descriptor.mimid;
    MPC_Media.invert = F_Descriptor.invert;
    MPC_Media.temp_coeff = F_Descriptor.temp_coeff;
    MPC_Media.debris_flags = F_Descriptor.debris_flags;
    MPC_Media.debris_option = F_Descriptor.debris_option;
    MPC_Media.density = F_Descriptor.density;
    MPC_Media.emissions = F_Descriptor.emissions;
    MPC_Media.mscan_adjust = F_Descriptor.mscan_scale;
    MPC_Media.sscan_adjust = F_Descriptor.sscan_scale;
    MPC_Media.airjet_home = F_Descriptor.airjet_home;
    MPC_Media.airjet_away = F_Descriptor.airjet_away;
    MPC_Media.flags = F_Descriptor.flags;
    // The drum spins at the medium's speed, or at the speed that gives its
    // surface velocity (the drum actions choose).
    MPC_DrumPlot.drum_speed_mrpm = static_cast<s32>(F_Descriptor.drum_speed);
    MPC_DrumPlot.surface_velocity = F_Descriptor.surface_velocity;
    const u32 wanted = MPC_MediaStart.media_type;
    // The names are printed with %s here, and the plot status prints the first one later, so both
    // are terminated in place whatever the answer held.
    F_Descriptor.name[sizeof F_Descriptor.name - 1] = '\0';
    F_Descriptor.name2[sizeof F_Descriptor.name2 - 1] = '\0';
    if (F_Descriptor.name2[0] != '\0')
        VBS_Printf(MPC_SERVICE, "Using media %lu (%s %s) settings\n", static_cast<unsigned long>(F_Descriptor.media_index),
                   F_Descriptor.name, F_Descriptor.name2);
    else
        VBS_Printf(MPC_SERVICE, "Using media %lu (%s) settings\n", static_cast<unsigned long>(F_Descriptor.media_index),
                   F_Descriptor.name);
    // A mismatch is a warning, not a failure: the requested type wins and is written into the
    // descriptor. The comparison has to precede that write.
    if (F_Descriptor.type != wanted) VBS_Printf(MPC_SERVICE, "WARNING! Media types do not match - using image parameter!\n");
    F_Descriptor.type = wanted;
    F_Dump();
    // Posted last, so that whatever waits for the event finds the media, drum and geometry
    // settings complete.
    if (F_SelectedEvent != 0) MPCCORE_EventPost(F_SelectedEvent, 0);
}
}  // namespace

// A return of 0 means that the descriptor request was accepted, not that the media is selected;
// F_Selected reports that through the event in argument. Without a start record the values already
// in MPC_MediaStart are used.
u16 MPCMEDIA_ParametersSet(MSG_Message*, u32 argument) {
    // The plate and media of the sequence's record; the carrier thickness is
    // not one of its fields.
    if (const MIC_ImageParams* p = MPCCORE_StartRecordGet(); p != nullptr) {
        MPC_MediaRequest& q = MPC_MediaStart;
        q.media_index = p->MediaIndex;
        q.media_type = p->MediaType;
        q.stack_id = p->PlateID;
        q.count = p->MediaCount;
        q.instance = p->MediaInstance;
        q.thickness = p->MediaThickness;
        q.mscan_len = p->MediaLengthMscan;
        q.sscan_len = p->MediaLengthSscan;
        q.mscan_offset = p->MediaOffsetMscan;
        q.sscan_offset = p->MediaOffsetSscan;
        // What the plot tells the drum: where to stop it and where the
        // workstation wants the edge looked for.
        MPC_DrumMedia& d = MPC_DrumPlot;
        d.default_stop_mdeg = p->UnloadDrumPos;
        // The workstation's edge counts as given only when position and offset are both nonzero: a
        // position of 5000 with an offset of 0 gives 0. The two values are copied either way.
        d.ws_edge_given = p->EdgeMscanPos != 0 && p->EdgeMscanOffset != 0 ? 1 : 0;
        d.ws_edge_mscan_um = p->EdgeMscanPos;
        d.ws_edge_offset_um = p->EdgeMscanOffset;
    }
    const MPC_MediaRequest& r = MPC_MediaStart;
    MPC_MediaRecord& m = MPC_Media;
    // The plate must lie within its load, and the load within the slots: plate 2 of 2 passes,
    // plate 2 of 1 does not. The check stands before the first write to MPC_Media, so a refused
    // request leaves the accepted media as it was.
    if (r.stack_id == 0 || r.count == 0 || r.count > MPC_MEDIA_SLOTS || r.stack_id > r.count)
        return ERR_ParamErrorCreate(38138, r.stack_id);
    m.stack_id = r.stack_id;
    m.count = r.count;
    // Saved before the next line overwrites it.
    m.previous_instance = m.instance;
    m.instance = r.instance;
    m.thickness = r.thickness;
    m.mscan_len = r.mscan_len;
    m.sscan_len = r.sscan_len;
    m.mscan_offset = r.mscan_offset;
    m.sscan_offset = r.sscan_offset;
    m.media_type = r.media_type;
    m.carrier_thickness = r.carrier_thickness;
    MPC_DrumPlot.carrier_thickness_um = m.carrier_thickness;
    MPC_DrumPlot.media_mscan_offset_um = m.mscan_offset;
    u32 lead = 0, trail = 0, lead_shadow = 0, trail_shadow = 0;
    // Both values are cleared on failure, so a half-filled answer is not used; the plot goes on
    // with no margins.
    if (PRD_EdgeMarginsGet(&lead, &trail) != 0) lead = trail = 0;
    if (PRD_ClampShadowsGet(&lead_shadow, &trail_shadow) != 0) lead_shadow = trail_shadow = 0;
    // The product gives the clamps as lead and trail, and reverse clamping swaps them. With lead
    // 8000 and trail 6000, a reversed plot gets an LEC margin of 6000 and a TEC margin of 8000.
    const bool reverse = MPC_Gc.reverse_clamp != 0;
    m.lec_margin = reverse ? trail : lead;
    m.tec_margin = reverse ? lead : trail;
    m.lec_shadow = reverse ? trail_shadow : lead_shadow;
    m.tec_shadow = reverse ? lead_shadow : trail_shadow;
    // The sum is the same in either direction, 14000 in that example, and is what the mainscan
    // image size loses to the clamps.
    m.clamp_margins = static_cast<s32>(lead + trail);
    // The event and the emptied answer must be in place before the request below, since F_Selected
    // may run inside that call. Set afterwards, they would wipe the answer or post a stale event.
    F_SelectedEvent = argument;
    F_Answer = MPI_MediaDescriptor{};
    return MPI_MediaDescriptorGet(r.media_index, &F_Answer, nullptr, F_Selected);
}

u16 MPCMEDIA_Start(void) {
    // The first plot of media 1 is then no change of media. A machine whose
    // slot 1 is still blank starts with an empty descriptor: nothing is wrong.
    MPI_MediaDescriptor first{};
    // No callback is given, so the descriptor is used directly once the call returns 0. It is read
    // into a local so that a failed read leaves F_Descriptor empty.
    if (MPI_MediaDescriptorGet(1, &first, nullptr, nullptr) == 0) F_Descriptor = first;
    return 0;
}

// Hands out the module's own descriptor, not a copy: its contents change with the next selection.
// The changed flag may be left out by passing null.
const MPI_MediaDescriptor* MPCMEDIA_DescriptorGet(u8* changed) {
    if (changed != nullptr) *changed = MPC_Media.changed;
    return &F_Descriptor;
}

// Returns 0 both for an empty drum and when no argument record can be had, and leaves out
// untouched in either case. With a null out it simply answers whether media is on the drum, as the
// monitor commands use it.
u8 MPCMEDIA_DrumMediaGet(MPC_DrumMediaInfo* out) {
    MDS_MediaArguments* record = nullptr;
    if (MDS_ArgumentsStructRequest(&record) != 0 || record == nullptr) {
        VBS_Printf(MPC_CUSTOMER, "%s: MDS_ArgumentsStructRequest() returned FALSE!\n", "Error");
        return 0;
    }
    const u8 on_drum = MDS_DrumMediaArgumentsGet(record);
    if (on_drum != 0 && out != nullptr) {
        out->media_type = record->MediaType;
        out->media_index = record->MediaIndex;
        out->mscan_um = record->MainScanUm;
        out->sscan_um = record->SubScanUm;
        out->thickness = record->Thickness;
        out->image_mode = record->ImageSide;
        out->stack_locations = record->StackLocations;
        out->media_count = record->MediaStacks;
        out->instance = record->MediaInstance;
        out->portrait = record->Portrait != 0 ? 1 : 0;
    }
    // The record is borrowed and goes back whether or not the drum holds media, so the fields are
    // copied out above.
    MDS_ArgumentsStructRelease(record);
    return on_drum;
}

// Slots count from 0 here, while the monitor's mode numbers start at 1. The limit is the table's
// size, not the number of modes available, and mode is written only on success.
u16 MPCIMAGE_ModeSlotGet(u16 slot, MPC_ResolutionMode* mode) {
    if (slot >= MPC_MODE_SLOTS) return 38102;
    *mode = MPC_Modes[slot];
    return 0;
}

// Marks the current plate, plate 1 being element 0. MPCMEDIA_ParametersSet leaves the marks alone,
// so plate 1 stays marked while plate 2 of the same load is plotted; MPCMEDIA_PlottedClear removes
// them.
u16 MPCMEDIA_MarkAsPlotted(MSG_Message*, u32) {
    const u16 status = F_SlotCheck(MPC_Media.stack_id);
    if (status != 0) return status;
    MPC_Media.plotted[MPC_Media.stack_id - 1] = 1;
    return 0;
}

// On a refused slot plotted is not written, so a caller that ignores the status must preset it, as
// the plot status command does.
u16 MPCMEDIA_PlottedGet(u8 slot, u8* plotted) {
    const u16 status = F_SlotCheck(slot);
    if (status == 0) *plotted = MPC_Media.plotted[slot - 1];
    return status;
}

void MPCMEDIA_PlottedClear(void) {
    for (u8& p : MPC_Media.plotted) p = 0;
}

// MPC_FAILS is the answer "not required" here, and no event is posted with it. Side A alone is
// measured because the side B shift is later computed from that length.
u16 MPCMEDIA_IsMeasurementRequired(MSG_Message*, u32 argument) {
    if (MPC_Media.media_type != 18 || MPC_Image.mode != 1) return MPC_FAILS;
    VBS_Printf(MPC_SERVICE, "Media subscan measurement is required for side A\n");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

u16 MPCMEDIA_MeasurementSet(MSG_Message*, u32 argument) {
    // Signed on purpose: a missing or reversed edge pair gives zero or less, which selects the
    // fallback. Edges at 10000 and 620000 give 610000 microns.
    const s32 measured = MPC_Car.away_edge - MPC_Car.edge;
    if (measured > 0) {
        MPC_Media.measured_sscan = static_cast<u32>(measured);
        VBS_Printf(MPC_SERVICE, "Measured sscan media length= %lu %s\n", static_cast<unsigned long>(measured), UM);
    } else {
        // The nominal length stands in, and the step still succeeds and posts its event, so the
        // sequence goes on after the warning.
        MPC_Media.measured_sscan = MPC_Media.sscan_len;
        VBS_Printf(MPC_CUSTOMER, "\aWARNING! Could not calculate media subscan length!\n");
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Bit 0 of the media flags marks a medium that does not tolerate retraces: a single one then fails
// the step with 38145 and the event is not posted.
u16 MPCCTPMEDIA_RetraceAversionCheck(MSG_Message*, u32 argument) {
    if ((MPC_Media.flags & 1u) != 0 && MPC_Car.retraces != 0) return 38145;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// The order matters: total shifts first, then the largest image they leave, then sizes filled in
// for monitor runs, then the check against the limits. An oversized image returns before the
// placement in MPC_Plot is updated.
u16 MPCCTPIMAGE_DimensionCompute(void) {
    MPC_ImageRecord& im = MPC_Image;
    const MPC_MediaRecord& m = MPC_Media;
    im.total_mscan_shift = im.mscan_shift + im.mon_mscan_shift;
    const s32 mscale = im.mscan_scale + im.mon_mscan_scale, sscale = im.sscan_scale + im.mon_sscan_scale;
    if (im.mode == 2) {
        // Side B ignores the requested subscan shifts and starts at the measured length less side
        // A's end: 610000 - 600000 shifts it by 10000 microns. This relies on the length stored
        // during side A.
        im.total_sscan_shift = static_cast<s32>(m.measured_sscan) - m.side_a_end;
        VBS_Printf(MPC_SERVICE, "Shifting side B plot to align with side A\n");
    } else {
        im.total_sscan_shift = im.sscan_shift + im.mon_sscan_shift;
    }
    const double mdpi = im.mscan_dpi, sdpi = im.sscan_dpi;
    const s32 margins = m.media_type == 12 ? 0 : m.clamp_margins;
    // Shift and clamps both take room: 700000 long with 14000 of margins and a shift of 1000
    // leaves 685000 microns. A negative shift adds room, and media type 12 loses nothing to the
    // clamps.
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
    // Only a monitor run treats a size of 0 as "fit the media"; a workstation's image keeps the
    // sizes of its record and is merely checked below.
    if (im.monitor_run != 0) {
        if (im.mscan_size != 0) {
            VBS_Printf(MPC_SERVICE, "Using image parameter mainscan dimension\n");
        } else {
            VBS_Printf(MPC_SERVICE, "Calculating mainscan dimension using media size\n");
            im.mscan_size = static_cast<u32>(mmax);
        }
        if (im.sscan_size != 0) {
            VBS_Printf(MPC_SERVICE, "Using image parameter subscan dimension\n");
        } else {
            VBS_Printf(MPC_SERVICE, "Calculating subscan dimension using media size\n");
            im.sscan_size = static_cast<u32>(smax);
        }
        const u32 stroke = m.stroke_width;
        // Given sizes are cut as well as computed ones: with a stroke of 240, 10100 scanlines
        // become 10080. An image shorter than one stroke is left alone, since cutting would leave
        // nothing.
        if (stroke != 0 && im.sscan_size > stroke && im.sscan_size % stroke != 0) {
            VBS_Printf(MPC_SERVICE, "Truncating subscan size to be a multiple of swaths\n");
            im.sscan_size -= im.sscan_size % stroke;
        }
    } else {
        VBS_Printf(MPC_SERVICE, "Using image parameter dimensions\n");
    }
    // An image may exceed the limit by 1000 microns, about 94 pixels at 2400 DPI. The sums below
    // are made in 64 bits so that large sizes neither wrap nor turn negative.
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
    // Where the image starts on the plate and how long it is along the
    // subscan: the carriage and the head place it from the edge with these.
    MPC_Plot.image_offset = MPC_Plot.series_position + im.total_sscan_shift + m.sscan_offset;
    // The far mainscan end of the image from the clamp: a rotated plate's
    // edge is found that much off where it crosses the image.
    MPC_Plot.mscan_offset = m.mscan_offset + im.total_mscan_shift +
                            (im.mscan_dpi == 0 ? 0 : MPCUTIL_MicronsFromPixels(static_cast<s32>(im.mscan_size), im.mscan_dpi));
    // Back to microns for the mechanics: 24000 scanlines at 2400 DPI are 254000. A resolution of 0
    // gives length 0 instead of a conversion.
    MPC_Plot.image_length = im.sscan_dpi == 0 ? 0 : MPCUTIL_MicronsFromPixels(static_cast<s32>(im.sscan_size), im.sscan_dpi);
    return 0;
}

// The requested side and gapless switch, written by the monitor commands or from the start record,
// and taken into MPC_Image by the step below.
MPC_ImageRequest MPC_ImageStart;

u16 MPCIMAGE_ParametersSet(MSG_Message*, u32 argument) {
    // The image as the sequence's record describes it, read now that the
    // starter has said its parameters are ready.
    if (const MIC_ImageParams* p = MPCCORE_StartRecordGet(); p != nullptr) {
        MPC_ImageStart.gapless = p->Gapless;
        MPC_ImageStart.mode = p->ImageSide == 2 ? 2 : 1;
        MPC_ImageRecord& im = MPC_Image;
        // A resolution of 0 in the record keeps the one already selected. Sizes, shifts and scales
        // are taken as they stand, zeros included, so nothing of an earlier image lingers in them.
        if (p->MscanResolution != 0) im.mscan_dpi = p->MscanResolution;
        if (p->SscanResolution != 0) im.sscan_dpi = p->SscanResolution;
        im.mscan_size = p->ImageLengthMscan;
        im.sscan_size = p->ScanLines;
        im.mscan_shift = p->MscanShift;
        im.sscan_shift = p->SscanShift;
        im.mscan_scale = p->MscanScale;
        im.sscan_scale = p->SscanScale;
        // A variable mainscan resolution images at the workstation's own
        // output resolution; the modes then only pick the subscan.
        im.vmr_mdpi = p->MscanResolutionPflt;
        // The table pointer refers to the field just set in the same global record, and null
        // switches the variable resolution off.
        im.vmr_table = p->MscanResolutionPflt != 0 ? &im.vmr_mdpi : nullptr;
    }
    // Outside the record branch, so that a start without a record still takes up the last
    // requested settings.
    MPC_Image.gapless = MPC_ImageStart.gapless;
    MPC_Image.mode = MPC_ImageStart.mode;
    if (MPC_Image.gapless != 0) VBS_Printf(MPC_SERVICE, "Image is gapless\n");
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}
