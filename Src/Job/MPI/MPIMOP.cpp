// The media monitor commands: the current medium with the head's data for
// it, the slot, type, LRU and proof listings, the LRU reset, the version and
// descriptor pool, and `media <number>`, which makes a medium current in the
// head through the plot controller's Media Set sequence.
#include <cstdint>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Job/MPI/MPIPRIV.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCIMAGE.h"

namespace {

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
// Room for main image control's image-parameter record, which begins with
// its own semaphore; `media <number>` sets it to the defaults.
constexpr u32 IMAGE_PARAMS_SIZE = 256;
// F_MediaSet casts the raw buffer to MIC_ImageParams, so a record that outgrows 256 bytes must
// stop the build here rather than run past the allocation.
static_assert(sizeof(MIC_ImageParams) <= IMAGE_PARAMS_SIZE, "the image parameters fit their buffer");
// One buffer serves every `media <number>`. MPIMOP_Register allocates it and creates its
// semaphore, and F_MediaSet uses it without a null check, so registration has to come first.
void* F_ImageParams = nullptr;
// Where F_SetCallback prints and which command it ends. The callback's one argument already
// carries the media number, so the context has to travel through this variable; it goes back to
// the monitor context once the command is over.
MON_CmdContext F_SetContext = MOP_CONTEXT_MONITOR;
// Descriptor of the `media` display in progress, and at the same time its busy flag. F_Media
// allocates it and F_Display frees it; the busy test relies on the free call, which gets the
// pointer's address, leaving it null.
MPI_MediaDescriptor* F_Shown = nullptr;

u32 F_Master(UNSIGNED*) { return 1; }
// Answers 1 when the command may be used. Otherwise it leaves the reason in the word it was given
// and answers 0, which is how `list proof` is tied to the proofing option.
u32 F_Zephral(UNSIGNED* word) {
    if (MPI_ProofOption != 0) return 1;
    MOP_AvailabilityReasonSet(word, "Valid only with Zephral option");
    return 0;
}

// Carries the monitor context through the void* argument of MPI_MediaDescriptorGet, and F_CtxOf
// turns it back. The pointer is only a number in disguise and must not be dereferenced.
void* F_Ctx(MON_CmdContext c) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(c)); }
MON_CmdContext F_CtxOf(void* p) { return static_cast<MON_CmdContext>(reinterpret_cast<std::intptr_t>(p)); }

// Modes other than 1 and 2 give an empty string rather than null, so the result can go straight to
// %s.
const char* F_Tag(u8 mode) { return mode == 1 ? "(FM only)" : mode == 2 ? "(AM only)" : ""; }

// Shared by `list media` and the tail of `media`, so it neither begins nor ends a command but
// hands its status to the caller. An error other than an empty slot stops the listing, with the
// rows before it already printed.
u16 F_ListMedia(MON_CmdContext c) {
    MON_CmdPrintf(c, 0, " \n");
    MON_CmdPrintf(c, 0, "---------------\n");
    MON_CmdPrintf(c, 0, "Available Media\n");
    MON_CmdPrintf(c, 0, "---------------\n");
    MON_CmdPrintf(c, 0, " \n");
    // Media numbers start at 1 here, unlike the zero-based slot arrays, so the last one is
    // MPI_SLOTS itself.
    for (u32 n = 1; n <= MPI_SLOTS; ++n) {
        // The extra byte stays zero because only MPI_NAME_SIZE is passed as the length, so a name
        // that fills its whole field still ends properly for %s.
        char name[MPI_NAME_SIZE + 1] = {}, colour[MPI_NAME_SIZE + 1] = {};
        u32 mimid = 0;
        u8 mode = 0;
        const u16 st = MPIMEDIA_MediaSlotSummaryGet(n, &mimid, MPI_NAME_SIZE, name, MPI_NAME_SIZE, colour, &mode);
        // An empty slot is a normal result: it gets its own row, so the numbers shown stay
        // complete, and the loop goes on.
        if (st == MPI_ERR_NO_MEDIA) {
            if (MPI_MimidMode != 0) MON_CmdPrintf(c, 0, "  %2d (     ): %s \n", static_cast<int>(n), "<Empty>");
            else MON_CmdPrintf(c, 0, "  %2d: %s \n", static_cast<int>(n), "<Empty>");
            continue;
        }
        if (st != 0) return st;
        if (MPI_MimidMode != 0)
            MON_CmdPrintf(c, 0, "  %2d (%5lu): %s %s %s\n", static_cast<int>(n), static_cast<unsigned long>(mimid), name,
                          colour, F_Tag(mode));
        else MON_CmdPrintf(c, 0, "  %2d: %s %s %s\n", static_cast<int>(n), name, colour, F_Tag(mode));
    }
    return 0;
}

// Completion of the request F_Media made. It must free the descriptor and end the command on both
// paths: without the first, later `media` commands are refused as busy, and without the second
// this one stays open.
void F_Display(u16 status, void* user) {
    const MON_CmdContext c = F_CtxOf(user);
    const MPI_MediaDescriptor* d = F_Shown;
    // Preset because the status of the next call is not looked at; the message for an undefined
    // medium then still has a number to print.
    u32 current = 1;
    MPIMEDIA_CurrentMediaGet(&current);
    // A failed fetch is reported as text and the command ends with 0, so the status itself does
    // not reach the operator.
    if (status != 0 || d == nullptr) {
        MON_CmdPrintf(c, 0, " \nCurrent media %lu is undefined\n \n", static_cast<unsigned long>(current));
        if (F_Shown != nullptr) MPI_MediaDescriptorFree(&F_Shown);
        MON_CmdEnd(c, 0);
        return;
    }
    MON_CmdPrintf(c, 0, " \n");
    MON_CmdPrintf(c, 0, "Current Media = %u\n", static_cast<unsigned>(d->media_index));
    MON_CmdPrintf(c, 0, "==================\n");
    MON_CmdPrintf(c, 0, " \n");
    MON_CmdPrintf(c, 0, "Name                = %s\n", d->name);
    MON_CmdPrintf(c, 0, "Colour              = %s\n", d->name2);
    MON_CmdPrintf(c, 0, "Imaging Mode        = %d\n", static_cast<int>(d->image_mode));
    if (MPI_MimidMode != 0) MON_CmdPrintf(c, 0, "MIMID               = %lu\n", static_cast<unsigned long>(d->mimid));
    MON_CmdPrintf(c, 0, "Type                = %s (%lu)\n", MPI_MediaTypeNameGet(d->type),
                  static_cast<unsigned long>(d->type));
    MON_CmdPrintf(c, 0, "Invert              = %lu\n", static_cast<unsigned long>(d->invert));
    MON_CmdPrintf(c, 0, "Depth               = %d %s\n", static_cast<int>(d->depth), "microns");
    if (MPI_Head.head_type != 4)
        MON_CmdPrintf(c, 0, "Reflectivity        = %y\n", static_cast<s32>(d->reflectivity));
    MON_CmdPrintf(c, 0, "ExtraScanlines      = %lu\n", static_cast<unsigned long>(d->extra_scanlines));
    // The speed is held in thousandths of an RPM and the division drops the rest: 240500 prints as
    // 240.
    MON_CmdPrintf(c, 0, "DrumPlotSpeed       = %lu %s\n", static_cast<unsigned long>(d->drum_speed / 1000), "RPM");
    MON_CmdPrintf(c, 0, "Surface Velocity    = %y m/s\n", static_cast<s32>(d->surface_velocity));
    MON_CmdPrintf(c, 0, "TempCoeff           = %ld\n", static_cast<long>(d->temp_coeff));
    MON_CmdPrintf(c, 0, "DebrisOptions       = %lu\n", static_cast<unsigned long>(d->debris_option));
    MON_CmdPrintf(c, 0, "Density             = %lu kg/m^3\n", static_cast<unsigned long>(d->density));
    MON_CmdPrintf(c, 0, "Emissions Intensity = %y\n", static_cast<s32>(d->emissions));
    MON_CmdPrintf(c, 0, "Pattern Identifier  = %lu\n", static_cast<unsigned long>(d->pattern_id));
    MON_CmdPrintf(c, 0, "Flags               = %lu\n", static_cast<unsigned long>(d->flags));
    MON_CmdPrintf(c, 0, "Mainscan scale      = %ld %s\n", static_cast<long>(d->mscan_scale), "ppm");
    MON_CmdPrintf(c, 0, "Subscan scale       = %ld %s\n", static_cast<long>(d->sscan_scale), "ppm");
    MON_CmdPrintf(c, 0, "Laser power         = %y Watts\n", static_cast<s32>(d->laser_power));
    MON_CmdPrintf(c, 0, "Stroke width        = %lu\n", static_cast<unsigned long>(d->stroke_width));
    MON_CmdPrintf(c, 0, "Stroke offset       = %lu\n", static_cast<unsigned long>(d->stroke_offset));
    // Both conditions must hold: the identifier is enabled for display, and the medium is of type
    // 6 or 19.
    if (MPIMEDIA_ScalingIdShown() != 0 && (d->type == 6 || d->type == 19))
        MON_CmdPrintf(c, 0, "Scaling Identifier  = %d\n", static_cast<int>(d->scaling_id));
    // The slot listing follows the current medium's data, and its status becomes that of the whole
    // command. The descriptor is freed only afterwards, so a second `media` is still refused while
    // the list prints.
    const u16 st = F_ListMedia(c);
    MPI_MediaDescriptorFree(&F_Shown);
    MON_CmdEnd(c, st);
}

// Starts the display and returns with the command still open; F_Display prints the data and ends
// it when the answer arrives. Only the failure paths end the command here.
int F_Media(MON_CmdContext c) {
    MON_CmdBegin(c, "media", 0, 0);
    // One display at a time: the head's answer to an earlier one still
    // fills its descriptor.
    if (F_Shown != nullptr) return MON_CmdEnd(c, MPI_ERR_INTERNAL);
    u16 st = MPI_MediaDescriptorAlloc(&F_Shown);
    if (st != 0) return MON_CmdEnd(c, st);
    u32 current = 1;
    MPIMEDIA_CurrentMediaGet(&current);
    st = MPI_MediaDescriptorGet(current, F_Shown, F_Ctx(c), F_Display);
    // A refused request is taken to mean that F_Display will not be called, so the descriptor and
    // the command are both finished here.
    if (st != 0) {
        MPI_MediaDescriptorFree(&F_Shown);
        return MON_CmdEnd(c, st);
    }
    return 0;
}

// Takes the messages of the Media Set sequence that F_MediaSet started, with the media number as
// argument. State code 1 or an error finishes the command; other state codes are only logged, and
// the command waits for a later message. Argument 0 belongs to no monitor command, so nothing is
// printed or ended for it.
void F_SetCallback(MSG_Message* msg, UNSIGNED argument) {
    u16 kind = 0;
    MSG_TypeGet(msg, &kind);
    u16 code = 0;
    u16 error = 0;
    if (kind == MSG_KIND_STATE) {
        MSG_StateCodeGet(msg, &code);
        VBS_Printf(MPI_VBS_DEBUG, "MOP Callback state code = %u, arg = %8p\n", static_cast<unsigned>(code),
                   reinterpret_cast<void*>(argument));
    } else if (kind == MSG_KIND_ERROR) {
        error = MSG_ErrorMessageToError(msg);
        // An error also ends the sequence, so it borrows the finished code to reach the same
        // branch below. There the nonzero error skips the success text and the drum update and
        // becomes the command's final status.
        code = 1;
        VBS_Printf(MPI_VBS_DEBUG, "MOP Callback error code = %u, arg = %8p\n", static_cast<unsigned>(error),
                   reinterpret_cast<void*>(argument));
    } else {
        ERR_FatalError(MPI_ERR_INTERNAL, 0, "unrecognized MOP callback message type", "MPIMOP", __LINE__);
    }
    const u32 number = static_cast<u32>(argument);
    if (code == 1 && number != 0) {
        const MON_CmdContext c = F_SetContext;
        char name[MPI_NAME_SIZE + 1] = {}, colour[MPI_NAME_SIZE + 1] = {};
        u8 mode = 0;
        // The status is not needed: the buffers start zeroed, so if nothing is filled in the text
        // shows an empty name and no tag. The number may be a MIMID, and the null pointer says
        // that the MIMID is not wanted back.
        MPIMEDIA_MediaSlotSummaryGet(number, nullptr, MPI_NAME_SIZE, name, MPI_NAME_SIZE, colour, &mode);
        const char* tag = mode == 1 ? ", FM only" : mode == 2 ? ", AM only" : "";
        if (error == 0) {
            if (colour[0] != '\0')
                MON_CmdPrintf(c, 0, "Current Media set to %lu (\"%s\", \"%s\"%s)\n", static_cast<unsigned long>(number),
                              name, colour, tag);
            else
                MON_CmdPrintf(c, 0, "Current Media set to %lu (\"%s\"%s)\n", static_cast<unsigned long>(number), name,
                              tag);
        }
        u16 st = error;
        // The drum's media index is recorded only once the head has taken the settings; after an
        // error it keeps its former value.
        if (st == 0) {
            st = MDS_DrumMediaIndexSet(number);
            // The command ends in any case: with the failure when the drum's
            // media could not be recorded.
            if (st != 0) ERR_ErrorMonitorPrint(st, "Unsuccessfully set the current media id");
        }
        MON_CmdEnd(c, st);
        F_SetContext = MOP_CONTEXT_MONITOR;
    } else if (number != 0) {
        VBS_Printf(MPI_VBS_DEBUG, "Callback ignoring state notification %u\n", static_cast<unsigned>(code));
    } else if (code == 1) {
        VBS_Printf(MPI_VBS_EXPERT, "Finished setting slave media data\n");
    }
    // Both message kinds come through here, after the last read of the message, so each one is
    // released exactly once.
    if (MSG_Release(msg) != 0)
        ERR_FatalError(MPI_ERR_INTERNAL, 0, "Unable to release message in MPImop callback.", "MPIMOP", __LINE__);
}

// Resolves the number to a slot, builds the image parameters from defaults, the slot's type and
// the plate on the drum, then starts Media Set. If that starts, the command stays open until
// F_SetCallback ends it; each earlier failure ends it here.
int F_MediaSet(MON_CmdContext c) {
    MON_CmdBegin(c, "media <number>", 0, 0);
    u32 number = 0;
    MOP_ArgIntegerGet("number", &number);
    u8 head = 0;
    CTP_HeadIdGet(&head);
    VBS_Printf(MPI_VBS_DEBUG, "Setting media for head ID %d\n", static_cast<int>(head));
    if (MPI_Ready == 0) return MON_CmdEnd(c, MPI_ERR_NOT_READY);
    u8 slot = 0;
    // The operator may type a media number or a MIMID. The slot found serves only to read the
    // descriptor, while the number as typed goes on into MediaIndex and to the callback.
    u16 st = MPIMEDIA_MediaSlotFind(number, &slot);
    if (st != 0) return MON_CmdEnd(c, st);
    // The buffer still holds the previous command's values, so the defaults must go in before any
    // field is set.
    MIC_ImageParamDefaultsSet(F_ImageParams);
    MIC_ImageParams* p = static_cast<MIC_ImageParams*>(F_ImageParams);
    p->MediaIndex = number;
    MPI_MediaDescriptor* d = nullptr;
    st = MPI_MediaDescriptorAlloc(&d);
    if (st != 0) return MON_CmdEnd(c, st);
    st = MPIMEDIA_MediaSlotInfoGet(slot, d);
    if (st != 0) {
        MPI_MediaDescriptorFree(&d);
        return MON_CmdEnd(c, st);
    }
    p->MediaType = static_cast<u8>(d->type);
    MDS_MediaArguments* args = nullptr;
    st = MDS_ArgumentsStructRequest(&args);
    // A success without a structure is turned into an error, so the block below can use args
    // unchecked. The failure then falls through to the common descriptor release.
    if (st == 0 && args == nullptr) st = MPI_ERR_INTERNAL;
    if (st == 0) {
        // The plate on the drum is the one the head's media settings are for.
        if (MDS_DrumMediaArgumentsGet(args) != 0) {
            p->MediaLengthMscan = args->MainScanUm;
            p->MediaLengthSscan = args->SubScanUm;
            p->MediaThickness = static_cast<u16>(args->Thickness);
            p->CassetteNumber = static_cast<u8>(args->Bay);
            p->ProofIndex = static_cast<u8>(args->ProofIndex);
            // A stack count of 0 leaves the default MediaCount in place.
            if (args->MediaStacks != 0) p->MediaCount = static_cast<u8>(args->MediaStacks);
            p->StackLocations = static_cast<u8>(args->StackLocations);
            p->ImageSide = 0;
            p->PlateID = 1;
            u16 instance = 0;
            MDS_DrumMediaInstanceGet(&instance);
            p->MediaInstance = instance;
        } else {
            // With no plate on the drum only the thickness is given; sizes, bay and proof index
            // stay at their defaults.
            p->MediaThickness = 305;
        }
        // Stored before the call, so that the callback finds the right context even if it runs
        // before MPC_MediaDataSet returns.
        F_SetContext = c;
        st = MPC_MediaDataSet(head, p, number, F_SetCallback);
        MDS_ArgumentsStructRelease(args);
    }
    MPI_MediaDescriptorFree(&d);
    if (st != 0) {
        F_SetContext = MOP_CONTEXT_MONITOR;
        return MON_CmdEnd(c, st);
    }
    return 0;
}

// Serves both `media types` and `list media types`; the command name it begins with is the same
// for either.
int F_Types(MON_CmdContext c) {
    MON_CmdBegin(c, "media types", 0, 0);
    MON_CmdPrintf(c, 0, "\n");
    MON_CmdPrintf(c, 0, "-----------\n");
    MON_CmdPrintf(c, 0, "Media Types\n");
    MON_CmdPrintf(c, 0, "-----------\n");
    MON_CmdPrintf(c, 0, "\n");
    // Written out because the numbers are not continuous: 12 is followed by 17.
    static const u32 types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 18, 19};
    for (u32 t : types) MON_CmdPrintf(c, 0, "  %2lu: %s\n", static_cast<unsigned long>(t), MPI_MediaTypeNameGet(t));
    return MON_CmdEnd(c, 0);
}

// Each place in the LRU table holds a letter for a slot, 'A' for slot 1 up to 'P' for slot 16,
// with the most recent first. The letter 'C' gives 67 - 65 + 1 = 3.
int F_Lru(MON_CmdContext c) {
    MON_CmdBegin(c, "media lru", 0, 0);
    MON_CmdPrintf(c, 0, "Media LRU Table listing\n");
    MON_CmdPrintf(c, 0, "from most to least recent:\n");
    MON_CmdPrintf(c, 0, "==========================\n");
    for (u8 i = 0; i < MPI_SLOTS; ++i) {
        const char letter = MPI_MediaLru[i];
        // Checked before the conversion, so a damaged entry never becomes a slot number; it is
        // logged and the rest of the table is still listed.
        if (letter < 'A' || letter > 'P') {
            VBS_Printf(MPI_VBS_EXPERT, "Unknown Slot number (%d) detected\n", static_cast<int>(letter));
            continue;
        }
        const int n = letter - 'A' + 1;
        char name[MPI_NAME_SIZE + 1] = {}, colour[MPI_NAME_SIZE + 1] = {};
        u8 mode = 0;
        const u16 st = MPIMEDIA_MediaSlotSummaryGet(static_cast<u32>(n), nullptr, MPI_NAME_SIZE, name, MPI_NAME_SIZE,
                                                    colour, &mode);
        if (st == MPI_ERR_NO_MEDIA) MON_CmdPrintf(c, 0, "  %2d: %s\n", n, "<Empty>");
        else if (st != 0) return MON_CmdEnd(c, st);
        else MON_CmdPrintf(c, 0, "  %2d: %s %s %s\n", n, name, colour, mode == 1 ? "FM" : "");
    }
    return MON_CmdEnd(c, 0);
}

int F_LruReset(MON_CmdContext c) {
    MON_CmdBegin(c, "media lru reset", 0, 0);
    MON_CmdPrintf(c, 0, "Resetting media LRU table\n");
    return MON_CmdEnd(c, MPIMEDIA_LruInit(0));
}

int F_List(MON_CmdContext c) {
    MON_CmdBegin(c, "list media", 0, 0);
    return MON_CmdEnd(c, F_ListMedia(c));
}

int F_ListProof(MON_CmdContext c) {
    MON_CmdBegin(c, "list proof", 0, 0);
    MON_CmdPrintf(c, 0, " \n");
    MON_CmdPrintf(c, 0, "---------------------\n");
    MON_CmdPrintf(c, 0, "Available Proof Types\n");
    MON_CmdPrintf(c, 0, "---------------------\n");
    MON_CmdPrintf(c, 0, " \n");
    bool any = false;
    for (u8 i = 0; i < MPI_PROOF_TYPES; ++i) {
        const char* name = MPIPROOF_NameGet(i);
        // An undefined type has an empty name, not a null one, so the first character can be
        // tested directly.
        if (name[0] == '\0') continue;
        any = true;
        // Shown counting from 1, while the proof index counts from 0: index 0 is listed as 1.
        MON_CmdPrintf(c, 0, "  %2d: %s\n", static_cast<int>(i) + 1, name);
    }
    if (!any) MON_CmdPrintf(c, 0, "No proof types defined\n");
    return MON_CmdEnd(c, 0);
}

int F_Mpi(MON_CmdContext c) {
    MON_CmdBegin(c, "mpi", 0, 0);
    u16 major = 0, minor = 0;
    MPI_VersionGet(&major, &minor);
    MON_CmdPrintf(c, 0, "MPI subsystem\n");
    // The minor number is padded to two digits, so 3 and 7 print as 3.07.
    MON_CmdPrintf(c, 0, "Version %d.%.2d\n", static_cast<int>(major), static_cast<int>(minor));
    return MON_CmdEnd(c, 0);
}

int F_Diag(MON_CmdContext c) {
    MON_CmdBegin(c, "mpi diag", 0, 0);
    MON_CmdPrintf(c, 0, "MPI Diagnostic Information\n");
    CHAR name[NU_MAX_NAME + 1];
    VOID* start = nullptr;
    UNSIGNED size = 0, partition = 0, available = 0, allocated = 0, waiting = 0;
    OPTION suspend = 0;
    NU_TASK* first = nullptr;
    // The kernel call fills in all these variables, though only two counts are shown. If it fails,
    // the counts are left out and the command still ends with 0.
    if (NU_Partition_Pool_Information(&MPI_DescriptorPool, name, &start, &size, &partition, &available, &allocated,
                                      &suspend, &waiting, &first) == NU_SUCCESS) {
        MON_CmdPrintf(c, 0, "Media Descriptors Currently Allocated: %d\n", static_cast<int>(allocated));
        MON_CmdPrintf(c, 0, "Media Descriptors Currently Available: %d\n", static_cast<int>(available));
    }
    return MON_CmdEnd(c, 0);
}

// The number after the help text is the depth, and a row belongs to the nearest shallower row
// above it, so the order forms the commands: `reset` at 3 after `lru` at 2 makes `media lru
// reset`. Moving a row changes what must be typed. The `number` row packs two help texts into one
// string, parted by a zero byte and flagged by MOP_LEVEL_TWO_HELP.
const MOP_CmdRecord F_Cmds[] = {
    {"media", F_Media, nullptr, "Display current media settings", 1, F, F_Master},
    {"number", F_MediaSet, &MOP_ArgTypeUnsigned,
     "Media number or MIMID to apply\0Select media using number or MIMID", 2 | MOP_LEVEL_TWO_HELP, F, F_Master},
    {"types", F_Types, nullptr, "Display supported media types", 2, F, F_Master},
    {"lru", F_Lru, nullptr, "Display the media LRU table", 2, E},
    {"reset", F_LruReset, nullptr, "Reset the LRU table", 3, E},
    {"list", nullptr, nullptr, "Display system information listings", 1, F},
    {"media", F_List, nullptr, "Display list of supported media", 2, F, F_Master},
    {"types", F_Types, nullptr, "Display supported media types", 3, F, F_Master},
    {"proof", F_ListProof, nullptr, "Display list of supported proof types", 2, F, F_Zephral},
    {"mpi", F_Mpi, nullptr, "Display information about the MPI subsystem", 1, E},
    {"diag", F_Diag, nullptr, "Display MPI diagnostic information", 2, E},
};

}  // namespace

void MPIMOP_Register(void) {
    MOP_CMD_TABLE_REGISTER(F_Cmds);
    // The request does not wait for memory, and failure is fatal, because `media <number>` cannot
    // work without the buffer.
    if (UTL_BufferFalloc(&F_ImageParams, IMAGE_PARAMS_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || F_ImageParams == nullptr)
        ERR_FatalError(NU_NO_MEMORY, 0, "ERR_NOFAIL()", "MPIMOP", __LINE__);
    // The semaphore lies at the very start of the buffer, so it can be created only after the
    // allocation. Its count of 1 lets the first taker through at once.
    ERR_NUC_NOFAIL(NU_Create_Semaphore(static_cast<NU_SEMAPHORE*>(F_ImageParams), "MPIMSEM1", 1, NU_FIFO), "MPIMOP");
}
