// Head status to error, media specifiers, media slots, the current media and
// the preconditions of the head monitor commands.
#include <cstdio>
#include <cstring>

#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHIPRIV.h"
#include "Prd/PRD.h"

namespace {

// Its slot chooses which per-slot parameters the stroke width and power getters read.
EHI_CurrentMedia F_Media{};
char F_Ring[EHI_TEXT_RING][EHI_TEXT_SIZE];
u16 F_RingIndex = 0;

// The order matters, since the group number is the index; EHI_GroupNameGet's bound of 8 must
// follow the size of this table.
const char* const F_Groups[] = {"Head", "HDP", "HDM", "HDS", "SCORR", "CORR", "STATUS", "Servo_Stat", "HMS"};

// These three parameters are indexed by media slot and together describe what a slot holds.
constexpr u16 F_KEY_NAME = 4701;
constexpr u16 F_KEY_COLOUR = 4702;
constexpr u16 F_KEY_IMODE = 4725;

// Turns a failure into the cause of an abort, if one is recorded. The reason from PRD_AbortCodeGet
// comes first; if it cannot be read or is 0, EHI_Core.abort_code is used. A result of 0 passes
// unchanged.
u16 F_AbortAdjust(u16 result) {
    if (result != 0 && EHI_Core.abort_code != 0) {
        u16 reason = 0;
        if (PRD_AbortCodeGet(&reason) != 0) reason = 0;
        return reason != 0 ? reason : EHI_Core.abort_code;
    }
    return result;
}

// The text buffers carry no size, so callers supply ones large enough for the stored values. The
// mode reads as 0 where image modes are not supported.
u16 F_SlotRead(u32 slot, char* name, char* colour, u32* mode) {
    u16 st = PRM_KeyRead(F_KEY_NAME, static_cast<u16>(slot), 0, name);
    if (st == 0) st = PRM_KeyRead(F_KEY_COLOUR, static_cast<u16>(slot), 0, colour);
    *mode = 0;
    if (st == 0 && EHI_Core.image_mode_supported) {
        u16 m = 0;
        st = PRM_KeyRead(F_KEY_IMODE, static_cast<u16>(slot), 0, &m);
        *mode = m;
    }
    return st;
}

// The limits exclude the terminator, so a buffer needs one byte more.
bool F_Fits(const char* name, const char* colour) {
    return std::strlen(name) <= EHI_MEDIA_NAME_MAX && std::strlen(colour) <= EHI_MEDIA_COLOUR_MAX;
}

// Writes name, colour and mode in turn and stops at the first failure; values already written
// stay. The lengths include the terminator, so a name of 3 characters is written as 4 bytes.
u16 F_SlotFill(u32 slot, const char* name, const char* colour, u32 mode) {
    u16 st = PRM_KeyElementWriteNoCheck(F_KEY_NAME, static_cast<u16>(slot), 0, name,
                                        static_cast<u16>(std::strlen(name) + 1));
    if (st == 0)
        st = PRM_KeyElementWriteNoCheck(F_KEY_COLOUR, static_cast<u16>(slot), 0, colour,
                                        static_cast<u16>(std::strlen(colour) + 1));
    if (st == 0 && EHI_Core.image_mode_supported) {
        // The parameter is 2 bytes wide, so the 32-bit mode is narrowed before its address is
        // passed.
        const u16 m = static_cast<u16>(mode);
        st = PRM_KeyElementWriteNoCheck(F_KEY_IMODE, static_cast<u16>(slot), 0, &m, 2);
    }
    return st;
}

// Texts must be equal to the letter, including case. The mode counts only where image modes are
// supported.
bool F_Matches(const char* n, const char* c, u32 m, const char* name, const char* colour, u32 mode) {
    return std::strcmp(n, name) == 0 && std::strcmp(c, colour) == 0 && (!EHI_Core.image_mode_supported || m == mode);
}

// Searches all slots before adding anything, so an existing match wins over an earlier blank: with
// slot 2 blank and the media in slot 5, the answer is 5.
u16 F_Find(const char* name, const char* colour, u32 mode, u32* slot, bool add) {
    VBS_Printf(EHI_VBS_DEBUG, "Query for name=%s, colour=%s, imode=%lu\n", name, colour, mode);
    // An empty name is refused because, with an empty colour, it could match a blank slot.
    if (name[0] == 0 || !F_Fits(name, colour)) return EHI_ERR_MEDIA_UNSUPPORTED;
    s32 blank = -1;
    for (u32 s = 0; s < 16; ++s) {
        char n[64] = {}, c[64] = {};
        u32 m = 0;
        const u16 st = F_SlotRead(s, n, c, &m);
        // A slot that cannot be read ends the search, since it might have held the match.
        if (st != 0) return st;
        if (F_Matches(n, c, m, name, colour, mode)) {
            *slot = s;
            return 0;
        }
        // Keeps the first blank slot only; a slot with a colour but no name does not count as
        // blank.
        if (blank < 0 && n[0] == 0 && c[0] == 0) blank = static_cast<s32>(s);
    }
    if (!add || blank < 0) return EHI_ERR_MEDIA_UNSUPPORTED;
    const u16 st = F_SlotFill(static_cast<u32>(blank), name, colour, mode);
    if (st != 0) return st;
    VBS_Printf(EHI_VBS_DEBUG, "Adding to blank HDM slot %lu\n", static_cast<u32>(blank));
    *slot = static_cast<u32>(blank);
    return 0;
}

// Like F_Find, but for one given slot: nothing else is searched, and with add set the slot is
// filled only if it is blank.
u16 F_Match(const char* name, const char* colour, u32 mode, u32 slot, bool add) {
    VBS_Printf(EHI_VBS_DEBUG, "Query for index=%lu, name=%s, colour=%s, imode=%lu\n", slot, name, colour, mode);
    if (name[0] == 0 || slot >= 16 || !F_Fits(name, colour)) return EHI_ERR_MEDIA_UNSUPPORTED;
    char n[64] = {}, c[64] = {};
    u32 m = 0;
    const u16 st = F_SlotRead(slot, n, c, &m);
    if (st != 0) return st;
    if (F_Matches(n, c, m, name, colour, mode)) return 0;
    if (add && n[0] == 0 && c[0] == 0) return F_SlotFill(slot, name, colour, mode);
    return EHI_ERR_MEDIA_UNSUPPORTED;
}

}  // namespace

const char* EHI_GroupNameGet(u32 group) { return group <= 8 ? F_Groups[group] : "???"; }

// Gives a text a lasting buffer without allocation. The buffers are used in turn, so a returned
// pointer holds its text until EHI_TEXT_RING further calls; longer texts are cut to fit.
const char* EHI_TextRingPut(const char* text) {
    F_RingIndex = static_cast<u16>((F_RingIndex + 1) % EHI_TEXT_RING);
    char* buffer = F_Ring[F_RingIndex];
    std::snprintf(buffer, EHI_TEXT_SIZE, "%s", text);
    return buffer;
}

// Adds the status to a fixed base and, for certain statuses, attaches a detail: the carriage
// position, the parameter as a number, or the group it names. Status 172 with parameter 2 carries
// "HDM".
u16 EHI_HeadStatusToError(u8 status, u8 parameter) {
    const u16 code = static_cast<u16>(EHI_HEAD_ERROR_BASE + status);
    if (status == 164) {
        s32 position = 0;
        const char* reference = "???";
        if (PRD_CarriagePositionGet(&position, &reference) != 0) {
            position = 0;
            reference = "???";
        }
        return ERR_ParamErrorCreate(code, position, reference);
    }
    if ((status >= 166 && status <= 170) || (status >= 235 && status <= 240) || status == 243)
        return ERR_ParamErrorCreate(code, static_cast<u32>(parameter));
    if (status == 172 || status == 173) return ERR_ParamErrorCreate(code, EHI_GroupNameGet(parameter));
    return code;
}

// Builds name/colour/mode; mode 0 leaves the last part empty, as in "X/Red/", and mode 1 gives
// "X/Red/1". The output must hold EHI_SPECIFIER_SIZE bytes, and is filled even when a mode above 2
// is refused.
u16 EHI_MediaSpecifierMake(char* out, const char* name, const char* colour, u32 image_mode) {
    if (image_mode > 2) {
        std::snprintf(out, EHI_SPECIFIER_SIZE, "%s/%s/", name, colour);
        return EHI_ERR_MEDIA_UNSUPPORTED;
    }
    std::snprintf(out, EHI_SPECIFIER_SIZE, "%s/%s/%s", name, colour,
                  image_mode == 1 ? "1" : (image_mode == 2 ? "2" : ""));
    VBS_Printf(EHI_VBS_DEBUG, "Made media specifier = %s\n", out);
    return 0;
}

// Cuts the text apart in place by writing zeros over the slashes, so the caller must pass a
// writable copy it can spare.
u16 EHI_MediaSpecifierParse(char* text, char* name, char* colour, u32* image_mode) {
    VBS_Printf(EHI_VBS_DEBUG, "Parse media specifier = %s\n", text);
    char* parts[3] = {text, nullptr, nullptr};
    char* slash = std::strchr(text, '/');
    if (slash != nullptr) {
        *slash = 0;
        parts[1] = slash + 1;
        slash = std::strchr(parts[1], '/');
        if (slash != nullptr) {
            *slash = 0;
            parts[2] = slash + 1;
            slash = std::strchr(parts[2], '/');
            // Anything after a third slash is ignored: "A/B/1/zz" reads as A, B and mode 1.
            if (slash != nullptr) *slash = 0;
        }
    }
    const char* colour_text = parts[1] != nullptr ? parts[1] : "";
    *image_mode = 0;
    // Cleared before the checks, so a refused name or colour leaves empty texts and not old
    // contents.
    name[0] = colour[0] = 0;
    // The specifier comes from outside (link, console, stored slots): a name
    // or colour the head's slot cannot hold is a media it cannot hold, and
    // must never reach the caller's fixed buffers.
    if (!F_Fits(parts[0], colour_text)) return EHI_ERR_MEDIA_UNSUPPORTED;
    std::snprintf(name, EHI_MEDIA_NAME_MAX + 1, "%s", parts[0]);
    std::snprintf(colour, EHI_MEDIA_COLOUR_MAX + 1, "%s", colour_text);
    const char* mode = parts[2] != nullptr ? parts[2] : "";
    // A missing, empty or "0" mode means 0, so a bare name is a valid specifier.
    if (mode[0] == 0 || std::strcmp(mode, "0") == 0) return 0;
    if (!std::strcmp(mode, "1") || !std::strcmp(mode, "FM") || !std::strcmp(mode, "Narrow")) {
        *image_mode = 1;
        return 0;
    }
    if (!std::strcmp(mode, "2") || !std::strcmp(mode, "AM")) {
        *image_mode = 2;
        return 0;
    }
    // The mode is unknown, but name and colour are already filled in; callers must go by the
    // status.
    return EHI_ERR_MEDIA_UNSUPPORTED;
}

// Lookup only: without add, no parameter is written.
u16 EHI_MediaSlotFind(const char* name, const char* colour, u32 mode, u32* slot) {
    return F_Find(name, colour, mode, slot, false);
}
u16 EHI_MediaSlotFindOrAdd(const char* name, const char* colour, u32 mode, u32* slot) {
    return F_Find(name, colour, mode, slot, true);
}
u16 EHI_MediaSlotMatch(const char* name, const char* colour, u32 mode, u32 slot) {
    return F_Match(name, colour, mode, slot, false);
}
// May write to the slot, but never replaces media already in it.
u16 EHI_MediaSlotMatchOrAdd(const char* name, const char* colour, u32 mode, u32 slot) {
    return F_Match(name, colour, mode, slot, true);
}

// Always yields a slot: the one holding the specified media, or the caller's own if the specifier
// is empty, malformed or not found. The fallback shows only in the service messages.
u32 EHI_PropertySlotResolve(const char* specifier, u32 slot) {
    if (specifier == nullptr || specifier[0] == 0) return slot;
    char text[160];
    // Works on a copy because parsing overwrites the slashes.
    std::snprintf(text, sizeof text, "%s", specifier);
    char name[sizeof text], colour[sizeof text];
    u32 mode = 0;
    if (EHI_MediaSpecifierParse(text, name, colour, &mode) != 0) return slot;
    u32 found = 0;
    if (EHI_MediaSlotFind(name, colour, mode, &found) != 0) {
        // Messages count slots from 1, so slot 3 is shown as 4.
        VBS_Printf(VBS_SERVICE | EHI_SUBSYSTEM_ID, "Could not find '%s', using index %lu instead\n", specifier,
                   static_cast<unsigned long>(slot + 1));
        return slot;
    }
    if (found != slot)
        VBS_Printf(VBS_SERVICE | EHI_SUBSYSTEM_ID, "Found '%s' at HDM %lu, not %lu\n", specifier,
                   static_cast<unsigned long>(found + 1), static_cast<unsigned long>(slot + 1));
    return found;
}

// Texts too long for the stored fields are cut, not refused.
void EHI_CurrentMediaSet(u8 slot, const char* name, const char* colour, u8 image_mode) {
    F_Media.slot = slot;
    std::snprintf(F_Media.name, sizeof F_Media.name, "%s", name);
    std::snprintf(F_Media.colour, sizeof F_Media.colour, "%s", colour);
    F_Media.image_mode = image_mode;
}
void EHI_CurrentMediaGet(EHI_CurrentMedia* out) { *out = F_Media; }

u16 EHI_StrokeWidthGet(u16* out) {
    // Either each media slot has its own stroke width, or a single value serves them all.
    if (EHI_Core.stroke_in_hdm) return PRM_KeyRead(4721, F_Media.slot, 0, out);
    return PRM_KeyRead(404, 0, 0, out);
}
u16 EHI_WritePowerGet(s32* out) {
    u16 st = PRM_KeyRead(4716, F_Media.slot, 0, out);
    if (st != 0) return st;
    u16 mode = 0;
    st = PRM_KeyRead(473, 0, 0, &mode);
    if (st != 0) return st;
    // The first value is replaced if parameter 473 is 0 or 3, or if the value itself is 0. A
    // failure here can leave the first value in the output, so it counts only with status 0.
    if (mode == 0 || mode == 3 || *out == 0) st = PRM_KeyRead(4709, F_Media.slot, 0, out);
    return st;
}
u16 EHI_StandbyPowerGet(s32* out) { return PRM_KeyRead(4717, F_Media.slot, 0, out); }

// Recovery mode counts as online too, provided the state is online. In binary mode a disabled head
// answers with its abort code, which says more than the general error.
u16 EHI_OnlineCheck(void) {
    u16 result = EHI_ERR_NEEDS_ONLINE;
    if ((EHI_Core.mode == EHI_MODE_BINARY || EHI_Core.mode == EHI_MODE_RECOVER) &&
        EHI_Core.state == EHI_STATE_ONLINE)
        result = 0;
    else if (EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_DISABLE)
        result = EHI_Core.abort_code;
    return F_AbortAdjust(result);
}
// The checks build on each other, so the caller gets the most basic obstacle first: not online,
// then wrong protocol, then wrong head type.
u16 EHI_OnlineProtocol0Check(void) {
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    return EHI_Core.protocol != 0 ? static_cast<u16>(EHI_ERR_NEEDS_PROTOCOL0) : 0;
}
u16 EHI_OnlineCorvid1Check(void) {
    const u16 st = EHI_OnlineProtocol0Check();
    if (st != 0) return st;
    return EHI_Core.type > 1 ? static_cast<u16>(EHI_ERR_NEEDS_CORVID1) : 0;
}
// Counterpart of EHI_OnlineCorvid1Check: type 1 passes there and fails here, type 2 the reverse.
u16 EHI_OnlineObxCorvid2Check(void) {
    const u16 st = EHI_OnlineProtocol0Check();
    if (st != 0) return st;
    return EHI_Core.type <= 1 ? static_cast<u16>(EHI_ERR_NEEDS_OBX_CORVID2) : 0;
}
