// The keyword sets of the media handler's command trees: every tree takes
// its keyword arguments from here, so one word has one value everywhere and
// a short form carries its own value next to its long form's.
#include <strings.h>

#include "MDH/MDHCTPPRIV.h"

namespace {
// Joins "enum " to the word at compile time, so w must be a string literal. KW("up", 0) becomes
// {"up", "enum up", 0}.
#define KW(w, v) {w, "enum " w, v}
// Written out by hand because the second text is a boolean description, not the "enum" form that
// KW builds.
const MOP_Keyword K_OnOff[] = {{"on", "boolean TRUE", 1}, {"off", "boolean FALSE", 0}};
const MOP_Keyword K_EnableDisable[] = {{"enable", "boolean TRUE", 1}, {"disable", "boolean FALSE", 0}};
// Since "down" is 2 and "dn" is 5, code that acts on the value must accept both to treat the two
// words alike. The same holds for "neutral" and "n", and for "ext" and "ret" further down.
const MOP_Keyword K_UpDown[] = {KW("up", 0), KW("down", 2), KW("dn", 5)};
const MOP_Keyword K_UpDownNeutral[] = {KW("up", 0), KW("down", 2), KW("dn", 5), KW("neutral", 10), KW("n", 11)};
const MOP_Keyword K_InOut[] = {KW("in", 6), KW("out", 7)};
const MOP_Keyword K_Lock[] = {KW("lock", 0), KW("unlock", 1)};
const MOP_Keyword K_Rotate[] = {KW("rotate", 0), KW("unrotate", 1)};
const MOP_Keyword K_TiltUntilt[] = {KW("tilt", 0), KW("untilt", 1)};
const MOP_Keyword K_Open[] = {KW("open", 8), KW("close", 9)};
const MOP_Keyword K_HomeAway[] = {KW("home", 0), KW("away", 1)};
const MOP_Keyword K_Extend[] = {KW("extend", 14), KW("ext", 16), KW("retract", 15), KW("ret", 17)};
const MOP_Keyword K_CassettePos[] = {KW("pick", 2), KW("lock", 0), KW("eject", 23), KW("load", 21), KW("unload", 22)};
// The values are explicit and have gaps (there is no 6 here), so they must not be taken as row
// numbers. A value has meaning only together with its set: 7 is "homepark" here and "out" in
// K_InOut.
const MOP_Keyword K_FetcherPos[] = {KW("home", 0),     KW("pick", 2),     KW("handoff", 3), KW("homehandoff", 4),
                                    KW("awayhandoff", 5), KW("homepark", 7), KW("awaypark", 8), KW("ssgrab", 9),
                                    KW("ssdropoff", 13), KW("measure", 14)};
// "ssdropoff" carries 13 here as in K_FetcherPos, so both sets hand on the same number for that
// word.
const MOP_Keyword K_FetcherSs[] = {KW("ssgrab1", 10), KW("ssgrab2", 11), KW("sspinch", 12), KW("ssdropoff", 13)};
const MOP_Keyword K_LoadTablePos[] = {KW("home", 0), KW("grab", 18), KW("reg", 19), KW("park", 6)};
const MOP_Keyword K_UnloadTablePos[] = {KW("home", 0), KW("grab", 18), KW("rotate", 20), KW("eject", 23)};
const MOP_Keyword K_EjectorPos[] = {KW("home", 0), KW("push", 15), KW("homepush", 16), KW("awaypush", 17), KW("eject", 23)};
// The word "tilt" gives 24 from this set but 0 from K_TiltUntilt, so a command's handler depends
// on which of the two sets it was declared with.
const MOP_Keyword K_Tilt[] = {KW("tilt", 24)};
const MOP_Keyword K_FastSlow[] = {KW("fast", 0), KW("slow", 1)};
const MOP_Keyword K_HighLowZero[] = {KW("high", 0), KW("low", 2), KW("zero", 3)};
const MOP_Keyword K_HighMidLow[] = {KW("high", 0), KW("mid", 1), KW("low", 2)};
const MOP_Keyword K_RegFail[] = {KW("off", 0), KW("preload", 1), KW("handoff", 2), KW("lecoff", 3)};
const MOP_Keyword K_Slider[] = {KW("home", 0), KW("platepick", 25), KW("sspick", 26), KW("bin", 27)};
const MOP_Keyword K_Roller[] = {KW("up", 0), KW("upfast", 1), KW("downbin", 3), KW("downpick", 4)};
#undef KW
// Takes the row count from the array itself, so adding a keyword needs no second edit here. The
// null after the name is the slot where high_mid_low puts its own conversion function.
#define KT(name, rows) {name, nullptr, MOP_KEYWORD_COUNT(rows), rows, 0, nullptr, 0, nullptr}

// The DM picker's float levels and the old float's share the words high and
// low, and the parser gives a word to the first record that takes it, which
// is the DM picker's. On a machine with the old float and no DM picker those
// two words pass on, so they reach the old float's record; mid stays here so
// that such a machine refuses it with the DM picker's reason.
u16 F_ConvertHighMidLow(const char* token, u32* value) {
    const MOP_Keyword* row = nullptr;
    // Compares without regard to case, so "HIGH" matches "high". The rows hold different words, so
    // at most one can match.
    for (const MOP_Keyword& k : K_HighMidLow)
        if (strcasecmp(k.keyword, token) == 0) row = &k;
    // A word outside the set is declined without touching value.
    if (row == nullptr) return MOP_CONV_NOT_THIS;
    // Only there because the availability calls want somewhere to write; its content is not used.
    UNSIGNED word = 0;
    // Value 1 is "mid", which never passes on. For "high" with no DM picker and an old float the
    // result is NOT_THIS. If the DM picker is available, or neither device is, the word is
    // accepted here. The old float is asked only once the DM picker has been ruled out.
    if (row->value != 1 && MDHCTPMOP_DmPickerAvailable(&word) == 0 && MDHCTPMOP_OldFloatAvailable(&word) != 0)
        return MOP_CONV_NOT_THIS;
    *value = row->value;
    return MOP_CONV_OK;
}
}  // namespace

const MOP_ArgType MDHCTPMOP_ArgOnOff = KT("on_off", K_OnOff);
const MOP_ArgType MDHCTPMOP_ArgEnableDisable = KT("enable_disable", K_EnableDisable);
const MOP_ArgType MDHCTPMOP_ArgUpDown = KT("up_down_dn", K_UpDown);
const MOP_ArgType MDHCTPMOP_ArgUpDownNeutral = KT("up_down_neutral", K_UpDownNeutral);
const MOP_ArgType MDHCTPMOP_ArgInOut = KT("in_out", K_InOut);
const MOP_ArgType MDHCTPMOP_ArgLock = KT("lock_unlock", K_Lock);
const MOP_ArgType MDHCTPMOP_ArgRotate = KT("rotate_unrotate", K_Rotate);
const MOP_ArgType MDHCTPMOP_ArgTiltUntilt = KT("tilt_untilt", K_TiltUntilt);
const MOP_ArgType MDHCTPMOP_ArgOpenClose = KT("open_close", K_Open);
const MOP_ArgType MDHCTPMOP_ArgHomeAway = KT("home_away", K_HomeAway);
const MOP_ArgType MDHCTPMOP_ArgExtend = KT("extend_retract", K_Extend);
const MOP_ArgType MDHCTPMOP_ArgCassettePos = KT("cassette_position", K_CassettePos);
const MOP_ArgType MDHCTPMOP_ArgFetcherPos = KT("fetcher_position", K_FetcherPos);
const MOP_ArgType MDHCTPMOP_ArgFetcherSs = KT("fetcher_slipsheet", K_FetcherSs);
const MOP_ArgType MDHCTPMOP_ArgLoadTablePos = KT("loadtable_position", K_LoadTablePos);
const MOP_ArgType MDHCTPMOP_ArgUnloadTablePos = KT("unloadtable_position", K_UnloadTablePos);
const MOP_ArgType MDHCTPMOP_ArgEjectorPos = KT("ejector_position", K_EjectorPos);
const MOP_ArgType MDHCTPMOP_ArgTilt = KT("tilt", K_Tilt);
const MOP_ArgType MDHCTPMOP_ArgFastSlow = KT("fast_slow", K_FastSlow);
const MOP_ArgType MDHCTPMOP_ArgHighLowZero = KT("high_low_zero", K_HighLowZero);
// Spelled out instead of built with KT because it is the one record here with a conversion
// function. The rows and their count are still filled in from the same array that the function
// searches.
const MOP_ArgType MDHCTPMOP_ArgHighMidLow = {"high_mid_low", F_ConvertHighMidLow, MOP_KEYWORD_COUNT(K_HighMidLow), K_HighMidLow,
                                              0, nullptr, 0, nullptr};
const MOP_ArgType MDHCTPMOP_ArgRegFail = KT("registration_fail", K_RegFail);
const MOP_ArgType MDHCTPMOP_ArgSlider = KT("slider", K_Slider);
const MOP_ArgType MDHCTPMOP_ArgRoller = KT("roller", K_Roller);
#undef KT

// Pairs the words of a set, joined by bars, with its record. The strings are not derived from the
// rows, so a keyword added to or removed from an array must be changed here too. More entries than
// MDHCTPMOP_KEYWORD_SETS do not compile, but fewer leave zeroed entries with null pointers at the
// end, so the constant must change with the list.
const MDHCTPMOP_KeywordSet MDHCTPMOP_KeywordSets[MDHCTPMOP_KEYWORD_SETS] = {
    {"on|off", &MDHCTPMOP_ArgOnOff},
    {"enable|disable", &MDHCTPMOP_ArgEnableDisable},
    {"up|down|dn", &MDHCTPMOP_ArgUpDown},
    {"up|down|dn|neutral|n", &MDHCTPMOP_ArgUpDownNeutral},
    {"in|out", &MDHCTPMOP_ArgInOut},
    {"lock|unlock", &MDHCTPMOP_ArgLock},
    {"rotate|unrotate", &MDHCTPMOP_ArgRotate},
    {"tilt|untilt", &MDHCTPMOP_ArgTiltUntilt},
    {"open|close", &MDHCTPMOP_ArgOpenClose},
    {"home|away", &MDHCTPMOP_ArgHomeAway},
    {"extend|ext|retract|ret", &MDHCTPMOP_ArgExtend},
    {"pick|lock|eject|load|unload", &MDHCTPMOP_ArgCassettePos},
    {"home|pick|handoff|homehandoff|awayhandoff|homepark|awaypark|ssgrab|ssdropoff|measure", &MDHCTPMOP_ArgFetcherPos},
    {"ssgrab1|ssgrab2|sspinch|ssdropoff", &MDHCTPMOP_ArgFetcherSs},
    {"home|grab|reg|park", &MDHCTPMOP_ArgLoadTablePos},
    {"home|grab|rotate|eject", &MDHCTPMOP_ArgUnloadTablePos},
    {"home|push|homepush|awaypush|eject", &MDHCTPMOP_ArgEjectorPos},
    {"tilt", &MDHCTPMOP_ArgTilt},
    {"fast|slow", &MDHCTPMOP_ArgFastSlow},
    {"high|low|zero", &MDHCTPMOP_ArgHighLowZero},
    {"high|mid|low", &MDHCTPMOP_ArgHighMidLow},
    {"off|preload|handoff|lecoff", &MDHCTPMOP_ArgRegFail},
    {"home|platepick|sspick|bin", &MDHCTPMOP_ArgSlider},
    {"up|upfast|downbin|downpick", &MDHCTPMOP_ArgRoller},
};
