// Parameter monitor commands: prm, set, prmdef and the old nvs.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/PRM/PRMPRIV.h"
#include "Core/STG/STG.h"
#include "Prd/PRD.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Carries out the monitor commands that show, set, compare, search and save parameters. The
// command table maps typed words to handlers, which find group and row in PRM_Slots and check them
// against PRM_ParamAccessLevel. Listings load a row into an F_View and print it through F_Show; a
// set converts the text, merges it into a copy of the current record and hands that to the change
// routine. Because a device may answer a change later, F_Set files an F_Taken record first, and
// either F_TakenClose or PRM_CommandChangeEnd ends the command once the answers are in.
int F_PrmAll(MON_CmdContext context);
int F_PrmSaveAll(MON_CmdContext context);
int F_PrmDiff(MON_CmdContext context);
int F_PrmLimit(MON_CmdContext context);
int F_PrmGroupList(MON_CmdContext context);
int F_PrmSearch(MON_CmdContext context);
int F_PrmAccess(MON_CmdContext context);
int F_PrmHazardous(MON_CmdContext context);
int F_PrmGroup(MON_CmdContext context);
int F_SetGroup(MON_CmdContext context);
int F_SetGroupList(MON_CmdContext context);
int F_PrmDef(MON_CmdContext context);
int F_NvsSaveAll(MON_CmdContext context);
int F_NvsSave(MON_CmdContext context);

// Copy and element numbers: plain decimal digits only, so that "-1" or "1.5"
// fall through to the value argument.
u16 F_ConvertNumber(const char* token, u32* value) {
    if (token == nullptr || *token == '\0') return MOP_CONV_NOT_THIS;
    u32 v = 0;
    for (const char* p = token; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return MOP_CONV_NOT_THIS;
        // Stops growing above 100000000 so that the sum cannot wrap: "5000000000" stays at
        // 500000000 after its ninth digit. That is still far too large for an index, so the range
        // checks of the callers refuse it. Later characters are still tested, so a letter at the
        // end rejects the token.
        v = v > 100000000u ? v : v * 10u + static_cast<u32>(*p - '0');
    }
    *value = v;
    return MOP_CONV_OK;
}

// Used for the C and N arguments. A token it does not take is left for the V record that stands
// beside N at the same level.
const MOP_ArgType F_ArgTypeNumber = {"number", F_ConvertNumber, 0, nullptr, 0, nullptr, 0, nullptr};

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
// R and O are combined with the level number in the same field, so they must stay clear of the
// levels used here, which go up to 9.
constexpr u8 R = MOP_LEVEL_REPEAT;
constexpr u8 O = MOP_LEVEL_OPTIONAL;

// The fifth field nests the words: a record belongs to the nearest earlier one with a lower level,
// as C at 4 belongs to "copy" at 3, and that to GROUP at 2. The order of the records is therefore
// part of the syntax. Many paths share one handler, which tells them apart by asking for the words
// by name, so a renamed word must also be changed in the MOP_ArgPresent and MOP_ArgTextGet calls.
const MOP_CmdRecord F_Commands[] = {
    {"prm", nullptr, nullptr, "Parameter show/set command", 1, F},
    {"all", F_PrmAll, nullptr, "Show all parameters", 2, F},
    {"saveall", F_PrmSaveAll, nullptr, "Save all parameters", 2, F},
    {"diff", F_PrmDiff, nullptr, "Show non-default parameters", 2, F},
    {"limit", F_PrmLimit, nullptr, "Show allowable parameter ranges", 2, F},
    {"group", F_PrmGroupList, nullptr, "List all parameter groups", 2, F},
    {"search", nullptr, nullptr, "Search string - must contain at least one '*'", 2, F},
    {"TERMS", F_PrmSearch, &MOP_ArgTypeWildcard, "Search string - must contain at least one '*'", 3 | R, F},
    {"access", F_PrmAccess, nullptr, "Show parameter access level", 2, F},
    {"level", nullptr, nullptr, "Show/set parameter access level", 3, F},
    {"LEVEL", F_PrmAccess, &MOP_ArgTypeToken, "Show/set parameter access level", 4, F},
    {"hazardous", nullptr, nullptr, "Show hazardous media access level", 2, F},
    {"media", F_PrmHazardous, nullptr, "Show hazardous media access level", 3, F},
    {"enable|disable", F_PrmHazardous, &MOP_ArgTypeEnableDisable, "Set  hazardous media access level", 4, F},
    {"GROUP", F_PrmGroup, &MOP_ArgTypeToken, "Show group parameters", 2, F},
    {"limit", F_PrmGroup, nullptr, "Show group parameter limits", 3, F},
    {"copy", nullptr, nullptr, "Show group, copy, all parameters", 3, F},
    {"C", F_PrmGroup, &F_ArgTypeNumber, "Show group, copy, all parameters", 4, F},
    {"PARAMETER", F_PrmGroup, &MOP_ArgTypeToken, "Show group, copy, parameter", 5, F},
    {"default", F_PrmGroup, nullptr, "Set  group, copy, parameter to default", 6, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"all", F_PrmGroup, nullptr, "Show values for all elements of copy", 6, F},
    {"default", F_PrmGroup, nullptr, "Set  group, copy, all elements to default", 7, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 8 | O, F},
    {"value", nullptr, nullptr, "Set  group, copy, all elements to <value>", 7, F},
    {"V", F_PrmGroup, &MOP_ArgTypeString, "Set  group, copy, all elements to <value>", 8, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 9 | O, F},
    {"N", F_PrmGroup, &F_ArgTypeNumber, "Show group, copy, parameter for this element", 6, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"value", nullptr, nullptr, "Set  group, copy, parameter, [element] to <value>", 7, F},
    {"V", F_PrmGroup, &MOP_ArgTypeString, "Set  group, copy, parameter, [element] to <value>", 8, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 9 | O, F},
    {"V", F_PrmGroup, &MOP_ArgTypeString, "Set  group, copy, parameter, [element] to <value>", 6, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"PARAMETER", F_PrmGroup, &MOP_ArgTypeToken, "Show group, parameter", 3, F},
    {"limit", F_PrmGroup, nullptr, "Show group, parameter limits", 4, F},
    {"default", F_PrmGroup, nullptr, "Set  group, parameter to default", 4, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 5 | O, F},
    {"all", F_PrmGroup, nullptr, "Show values for all elements", 4, F},
    {"default", F_PrmGroup, nullptr, "Set  group, parameter, all copies to default", 5, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 6 | O, F},
    {"value", nullptr, nullptr, "Set  group, parameter, all copies to <value>", 5, F},
    {"V", F_PrmGroup, &MOP_ArgTypeString, "Set  group, parameter, all copies to <value>", 6, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"N", F_PrmGroup, &F_ArgTypeNumber, "Show group, parameter for this element", 4, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 5 | O, F},
    {"value", nullptr, nullptr, "Set  group, parameter, [element] to <value>", 5, F},
    {"V", F_PrmGroup, &MOP_ArgTypeString, "Set  group, parameter, [element] to <value>", 6, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"V", F_PrmGroup, &MOP_ArgTypeString, "Set  group, parameter, [element] to <value>", 4, F},
    {"s", F_PrmGroup, nullptr, "Supress monitor output", 5 | O, F},

    {"set", F_SetGroupList, nullptr, "Parameter show/set command", 1, F},
    {"search", nullptr, nullptr, "Search string - must contain at least one '*'", 2, F},
    {"TERMS", F_PrmSearch, &MOP_ArgTypeWildcard, "Search string - must contain at least one '*'", 3 | R, F},
    {"GROUP", F_SetGroup, &MOP_ArgTypeToken, "Show group parameters", 2, F},
    {"copy", nullptr, nullptr, "Show group, copy, all parameters", 3, F},
    {"C", F_SetGroup, &F_ArgTypeNumber, "Show group, copy, all parameters", 4, F},
    {"PARAMETER", F_SetGroup, &MOP_ArgTypeToken, "Show group, copy, parameter", 5, F},
    {"N", F_SetGroup, &F_ArgTypeNumber, "Show group, copy, parameter for this element", 6, F},
    {"s", F_SetGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"value", nullptr, nullptr, "Set  group, copy, parameter, [element] to <value>", 7, F},
    {"V", F_SetGroup, &MOP_ArgTypeString, "Set  group, copy, parameter, [element] to <value>", 8, F},
    {"s", F_SetGroup, nullptr, "Supress monitor output", 9 | O, F},
    {"V", F_SetGroup, &MOP_ArgTypeString, "Set  group, copy, parameter, [element] to <value>", 6, F},
    {"s", F_SetGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"PARAMETER", F_SetGroup, &MOP_ArgTypeToken, "Show group, parameter", 3, F},
    {"N", F_SetGroup, &F_ArgTypeNumber, "Show group, parameter for this element", 4, F},
    {"s", F_SetGroup, nullptr, "Supress monitor output", 5 | O, F},
    {"value", nullptr, nullptr, "Set  group, parameter, [element] to <value>", 5, F},
    {"V", F_SetGroup, &MOP_ArgTypeString, "Set  group, parameter, [element] to <value>", 6, F},
    {"s", F_SetGroup, nullptr, "Supress monitor output", 7 | O, F},
    {"V", F_SetGroup, &MOP_ArgTypeString, "Set  group, parameter, [element] to <value>", 4, F},
    {"s", F_SetGroup, nullptr, "Supress monitor output", 5 | O, F},

    {"prmdef", nullptr, nullptr, "Show parameter default", 1, D},
    {"key", nullptr, nullptr, "Parameter storage key", 2, D},
    {"K", F_PrmDef, &MOP_ArgTypeUnsigned, "Parameter storage key", 3, D},

    {"nvs", nullptr, nullptr, "Depricated NVS Subsystem", 1, F},
    {"save", nullptr, nullptr, "Save command", 2, F},
    {"all", F_NvsSaveAll, nullptr, "Save all parameters", 3, F},
    {"CODE", F_NvsSaveAll, &MOP_ArgTypeToken, "Save all parameters", 4, F},
    {"SUBSYS", F_NvsSave, &MOP_ArgTypeToken, "Save all subsystem parameters", 3, F},
};

}  // namespace

// PRM_Initialize calls this before it sets PRM_Initialized, so a command run in between finds the
// key lookups still refusing.
void PRMMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }

namespace {

constexpr u32 L = 2;  // output level of every line
const char* const F_FAILURE = "\nFAILURE: ";
const char* const F_SUCCESS = "\nSUCCESS: ";
// The column starts follow the field widths of the value line in F_Show (12, 15, 18, 18 and 8,
// with one space between), so header and format have to change together.
const char* const F_COLUMNS = "Group        Parameter       Active             Default            Units   \n";
const char* const F_DASHES = "---------------------------------------------------------------------------\n";

// No valid index reaches this value while the counts fit in 16 bits. Code that takes an index has
// to test for it before the comparison with the copy or element count, as F_Set does, or "all"
// would be refused as out of range.
constexpr u16 F_ALL = 0xFFFF;  // "all" copies or elements

const char* F_Units(const PRM_ParamDef* def) { return def->units != nullptr ? def->units : ""; }

// ---------------------------------------------------------------------------
// Access rules

u16 F_Hidden(const PRM_ParamDef* def) {
    // A row without a callback is never hidden.
    if (def->accessible == nullptr) return 0;
    u8 hidden = 0;
    // The callback answers through the pointer; if it writes nothing, the preset zero leaves the
    // parameter visible.
    def->accessible(def->key, &hidden, 0);
    return hidden != 0 ? PRM_ERR_NOT_ACCESSIBLE : 0;
}

// Decides whether a parameter may be displayed. The row's own callback comes first and overrules
// the access class. Debug parameters need exactly the DEBUG level, so they vanish while the level
// is HAZARDOUS. Hazardous and read-only ones may be seen at any level.
u16 F_Showable(const PRM_ParamDef* def) {
    const u16 status = F_Hidden(def);
    if (status != 0) return status;
    switch (def->access_class) {
    case PRM_ACCESS_DEBUG: return PRM_ParamAccessLevel == PRM_LEVEL_DEBUG ? 0 : PRM_ERR_ACCESS_LEVEL;
    case PRM_ACCESS_ALWAYS:
    case PRM_ACCESS_HAZARDOUS:
    case PRM_ACCESS_READONLY: return 0;
    default: return PRM_ERR_NOT_ACCESSIBLE;
    }
}

// Stricter than F_Showable: read-only rows are refused and hazardous ones need exactly the
// HAZARDOUS level, for which DEBUG is no substitute. The error tells a wrong level apart from a
// parameter that cannot be changed at all.
u16 F_Changeable(const PRM_ParamDef* def) {
    const u16 status = F_Hidden(def);
    if (status != 0) return status;
    switch (def->access_class) {
    case PRM_ACCESS_DEBUG: return PRM_ParamAccessLevel == PRM_LEVEL_DEBUG ? 0 : PRM_ERR_ACCESS_LEVEL;
    case PRM_ACCESS_ALWAYS: return 0;
    case PRM_ACCESS_HAZARDOUS: return PRM_ParamAccessLevel == PRM_LEVEL_HAZARDOUS ? 0 : PRM_ERR_ACCESS_LEVEL;
    case PRM_ACCESS_READONLY: return PRM_ERR_READ_ONLY;
    default: return PRM_ERR_NOT_ACCESSIBLE;
    }
}

// Base code of a status for the numeric fields of the output lines.
unsigned F_Code(u16 status) { return ERR_ParamErrorCodeGet(status); }

// ---------------------------------------------------------------------------
// Lookups

const PRM_TableSlot* F_GroupFind(const char* word) {
    // Case is ignored. Registration does not compare group names, so if two tables share one, the
    // table with the lower id is found.
    for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
        const PRM_TableSlot& s = PRM_Slots[id];
        if (s.id != 0 && s.name != nullptr && strcasecmp(s.name, word) == 0) return &s;
    }
    return nullptr;
}

// Registration rejects duplicate keys but not duplicate names; of two rows with the same name the
// first one wins.
const PRM_ParamDef* F_ParamFind(const PRM_TableSlot* slot, const char* word) {
    for (const PRM_ParamDef* r = slot->rows; r->key != 0; ++r)
        if (strcasecmp(r->name, word) == 0) return r;
    return nullptr;
}

// Also false before PRM_Initialize has run, because PRM_KeyFirst then fails.
bool F_AnyParameter(void) {
    u16 key = 0;
    return PRM_KeyFirst(&key) == 0;
}

// Looks for the term at each position without regard to case, so "temp" is found in "MaxTemp". An
// empty term is found everywhere. Near the end of the text the comparison stops at the terminator,
// so it does not read beyond it.
bool F_Contains(const char* haystack, const char* term) {
    const size_t n = std::strlen(term);
    if (n == 0) return true;
    for (const char* p = haystack; *p != '\0'; ++p)
        if (strncasecmp(p, term, n) == 0) return true;
    return false;
}

// ---------------------------------------------------------------------------
// A parameter's current value and defaults, loaded once per listing.

struct F_View {
    const PRM_TableSlot* slot;
    const PRM_ParamDef* def;
    // Zero also when the loaded value is out of range. Such a value must still be listed so that
    // it can be seen and corrected.
    u16 status;  // storage failure of the load (range failures do not count)
    PRM_RecordBuffer value;
    PRM_RecordBuffer defaults;

    // Both buffers get the full record size, all copies included, which lets F_Show and F_Set pick
    // any copy or element without loading again. The base code is compared, since a range failure
    // may carry the parameter's name and key with it.
    F_View(const PRM_TableSlot* s, const PRM_ParamDef* d)
        : slot(s), def(d), status(0), value(PRM_RecordSizeGet(d)), defaults(PRM_RecordSizeGet(d)) {
        PRMUTIL_DefaultBuild(def, defaults.data());
        const u16 st = PRMUTIL_Load(def, value.data(), value.size());
        if (st != 0 && ERR_ParamErrorCodeGet(st) != PRM_ERR_RANGE) status = st;
    }
    void Text(const u8* record, u16 c, u16 e, char* text) const { PRM_ValueTextGet(def, record, c, e, text); }
    // Compares the printed texts, so two values that look the same in the listing count as equal.
    // F_Show compares strings byte by byte instead.
    bool ElementDiffers(u16 c, u16 e) {
        char a[PRM_VALUE_TEXT_MAX];
        char b[PRM_VALUE_TEXT_MAX];
        Text(value.data(), c, e, a);
        Text(defaults.data(), c, e, b);
        return std::strcmp(a, b) != 0;
    }
};

// LIST prints what is asked for, GROUPNAME prints the group's name alone, DIFF leaves out values
// equal to their default, and SEARCH leaves out lines that do not match the terms.
enum F_ShowMode : u8 { F_SHOW_LIST, F_SHOW_GROUPNAME, F_SHOW_DIFF, F_SHOW_SEARCH };

// Indexes count from zero and mean something only when their flag is set. The terms are borrowed
// from the caller and read in search mode alone, which is why the other listings pass null and
// zero.
struct F_ShowRequest {
    bool copy_given;
    u16 copy;
    bool element_given;
    u16 element;
    F_ShowMode mode;
    const char* const* terms;
    u16 term_count;
};

// Each term must occur in at least one of the three texts, but not all in the same one: "temp" and
// "deg" match a parameter Temp with the unit degC. With no terms at all everything matches.
bool F_Match(const F_ShowRequest& req, const char* group, const char* name, const char* units) {
    for (u16 i = 0; i < req.term_count; ++i) {
        const char* t = req.terms[i];
        if (!F_Contains(group, t) && !F_Contains(name, t) && !F_Contains(units, t)) return false;
    }
    return true;
}

// Shows one parameter (the engine behind every listing); the status is the
// access check, a load failure or the limit check of the shown elements.
u16 F_Show(MON_CmdContext ctx, F_View& v, const F_ShowRequest& req) {
    const PRM_ParamDef* def = v.def;
    // Access is checked before the load status, so a hidden parameter reports that it is hidden
    // and not that its storage failed.
    u16 status = F_Showable(def);
    if (status != 0) return status;
    if (v.status != 0) return v.status;
    const char* group = v.slot->name;
    if (req.mode == F_SHOW_GROUPNAME) {
        MON_CmdPrintf(ctx, L, "%s\n", group);
        return 0;
    }
    if (req.copy_given && req.copy >= def->copies) return PRM_ERR_COPY_INDEX;
    if (req.element_given && req.element >= def->elements) return PRM_ERR_ELEMENT_INDEX;
    const u16 c = req.copy_given ? req.copy : 0;
    const u16 e = req.element_given ? req.element : 0;
    const bool is_string = def->data_type == PRM_TYPE_STRING;
    // The longest suffix, "[1-65535][1-65535]", has 18 characters, so 40 leaves room beside the
    // longest name that registration accepts.
    char name[PRM_NAME_MAX + 40];

    // A string is one value even though its element count is above one, since that count is its
    // length in bytes. It therefore takes the single-line path and shows no element number.
    if (def->elements == 1 || is_string || req.element_given) {
        if (req.mode == F_SHOW_DIFF) {
            // The copies of a string lie elements bytes apart: with 20 elements, copy index 1
            // starts at byte 20.
            const bool differs = is_string ? std::memcmp(v.value.data() + c * def->elements,
                                                         v.defaults.data() + c * def->elements, def->elements) != 0
                                           : v.ElementDiffers(c, e);
            if (!differs) return 0;
        }
        // Indexes are shown counting from one, the way they are typed: copy index 1 and element
        // index 2 print as [2][3]. The copy number appears only if the parameter has several
        // copies.
        if (req.element_given && !is_string && def->copies > 1)
            std::snprintf(name, sizeof(name), "%s[%u][%u]", def->name, c + 1u, e + 1u);
        else if (req.element_given && !is_string)
            std::snprintf(name, sizeof(name), "%s[%u]", def->name, e + 1u);
        else if (req.copy_given && def->copies > 1)
            std::snprintf(name, sizeof(name), "%s[%u]", def->name, c + 1u);
        else
            std::snprintf(name, sizeof(name), "%s", def->name);
        // The filter runs on the finished name, suffix included, so a search can also hit an
        // index.
        if (req.mode == F_SHOW_SEARCH && !F_Match(req, group, name, F_Units(def))) return 0;
        char active[PRM_VALUE_TEXT_MAX];
        char deflt[PRM_VALUE_TEXT_MAX];
        v.Text(v.value.data(), c, e, active);
        v.Text(v.defaults.data(), c, e, deflt);
        MON_CmdPrintf(ctx, L, "%-12s %-15s %-18s %-18s %-8s\n", group, name, active, deflt, F_Units(def));
        // The line is printed before the check, so an out-of-range value appears first and its
        // error afterwards.
        return PRMUTIL_ElementCheck(def, v.value.data(), c, e);
    }

    // Several elements, no element given: a summary line, and the element
    // list when a copy is given.
    const bool with_list = req.copy_given || req.mode == F_SHOW_DIFF;
    if (req.mode == F_SHOW_DIFF) {
        bool differs = false;
        // Stops at the first difference; one is enough to print the whole element list.
        for (u16 i = 0; i < def->elements && !differs; ++i) differs = v.ElementDiffers(c, i);
        if (!differs) return 0;
    }
    if (def->copies == 1)
        std::snprintf(name, sizeof(name), "%s[1-%u]", def->name, def->elements);
    else if (with_list)
        std::snprintf(name, sizeof(name), "%s[%u][1-%u]", def->name, c + 1u, def->elements);
    else
        std::snprintf(name, sizeof(name), "%s[1-%u][1-%u]", def->name, def->copies, def->elements);
    if (req.mode == F_SHOW_SEARCH && !F_Match(req, group, name, F_Units(def))) return 0;
    MON_CmdPrintf(ctx, L, "%-12s %-34s %-18s %-8s\n", group, name, "", F_Units(def));
    if (!with_list) return 0;
    // The list is printed to its end and only the first limit failure is returned, so one bad
    // element does not hide the ones after it.
    u16 first_failure = 0;
    char line[16 + 5 * 24];
    for (u16 i = 0; i < def->elements; i += 5) {
        int n = std::snprintf(line, sizeof(line), " %03u:   ", i + 1u);
        for (u16 j = i; j < def->elements && j < i + 5; ++j) {
            char text[PRM_VALUE_TEXT_MAX];
            v.Text(v.value.data(), c, j, text);
            n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "%-13s", text);
            const u16 check = PRMUTIL_ElementCheck(def, v.value.data(), c, j);
            if (check != 0 && first_failure == 0) first_failure = check;
        }
        MON_CmdPrintf(ctx, L, "%s\n", line);
    }
    return first_failure;
}

// Without a group the title line is dropped, as "prm all" mixes the groups under one header.
void F_ListHeader(MON_CmdContext ctx, const char* group) {
    if (group != nullptr) MON_CmdPrintf(ctx, L, "PRM %s parameters:\n", group);
    MON_CmdPrintf(ctx, L, "%s", F_COLUMNS);
    MON_CmdPrintf(ctx, L, "%s", F_DASHES);
}

// Every row of a group; failing rows print an error line and the listing
// goes on. 34019 when the group has no rows.
u16 F_GroupShow(MON_CmdContext ctx, const PRM_TableSlot* slot, const F_ShowRequest& req) {
    if (slot->rows[0].key == 0) return PRM_ERR_NO_TABLE;
    for (const PRM_ParamDef* r = slot->rows; r->key != 0; ++r) {
        // The view lives for one row only, so at most one row's record is held in memory during a
        // listing.
        F_View v(slot, r);
        const u16 status = F_Show(ctx, v, req);
        if (status != 0) MON_CmdPrintf(ctx, L, "%-12s %-15s Error: %u\n", slot->name, r->name, F_Code(status));
    }
    return 0;
}

// Ends the command and hands the same status back as the handler's result, so that a handler can
// return in one step. Each path should come through here once; F_Set skips it when an answer ends
// the command instead.
int F_End(MON_CmdContext ctx, u16 status) {
    MON_CmdEnd(ctx, status);
    return status;
}

// Prints only the base code, while the full status, with any arguments it carries, goes to the end
// of the command.
int F_ListFailure(MON_CmdContext ctx, u16 status) {
    MON_CmdPrintf(ctx, L, "%s Error:(%u)\n", F_FAILURE, F_Code(status));
    return F_End(ctx, status);
}

int F_InvalidParameter(MON_CmdContext ctx, u16 status) {
    MON_CmdErrorPrint(ctx, "Invalid parameter");
    return F_End(ctx, status);
}

int F_OutOfRange(MON_CmdContext ctx, u16 status) {
    MON_CmdErrorPrint(ctx, "Integer out of range");
    return F_End(ctx, status);
}

// ---------------------------------------------------------------------------
// Limits

void F_LimitHeader(MON_CmdContext ctx) {
    MON_CmdPrintf(ctx, L, "Group        Parameter       Minimum       Maximum      Units    \n");
    MON_CmdPrintf(ctx, L, "-----------------------------------------------------------------\n");
}

// Starts with its own line break and leaves the line open, so the caller has to print one more
// break after the last row. Rows that may not be shown are left out without a message.
void F_LimitRow(MON_CmdContext ctx, const PRM_TableSlot* slot, const PRM_ParamDef* def) {
    if (F_Showable(def) != 0) return;
    char min[PRM_VALUE_TEXT_MAX];
    char max[PRM_VALUE_TEXT_MAX];
    PRMUTIL_LimitText(def, false, min);
    PRMUTIL_LimitText(def, true, max);
    if (def->units != nullptr)
        MON_CmdPrintf(ctx, L, "\n%-12s %-15s %-12s  %-12s %s", slot->name, def->name, min, max, def->units);
    else
        MON_CmdPrintf(ctx, L, "\n%-12s %-15s %-12s  %-12s", slot->name, def->name, min, max);
}

// Covers three scopes: no group lists every table, a group alone lists its rows, and a group with
// a parameter prints one row. The parameter word is looked at only when a group is given. Lookups
// happen here and not in the caller, because each failure has its own text and status.
int F_Limits(MON_CmdContext ctx, const char* group_word, const char* param_word) {
    char text[2 * PRM_NAME_MAX + 16];
    if (group_word == nullptr) std::snprintf(text, sizeof(text), "%s limit", "prm");
    else if (param_word == nullptr) std::snprintf(text, sizeof(text), "%s limit", group_word);
    else std::snprintf(text, sizeof(text), "%s %s limit", group_word, param_word);
    MON_CmdBegin(ctx, text, 0, 0);

    if (group_word == nullptr) {
        if (!F_AnyParameter()) {
            MON_CmdPrintf(ctx, L, "%sNo parameters are registered in system.\n", F_FAILURE);
            return F_End(ctx, PRM_ERR_SEARCH_COMPLETE);
        }
        F_LimitHeader(ctx);
        for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
            const PRM_TableSlot* s = &PRM_Slots[id];
            if (s->id == 0) continue;
            for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) F_LimitRow(ctx, s, r);
        }
        MON_CmdPrintf(ctx, L, "\n");
        return F_End(ctx, 0);
    }
    const PRM_TableSlot* slot = F_GroupFind(group_word);
    if (slot == nullptr) {
        MON_CmdPrintf(ctx, L, "%sGroup '%s' has not registered.\n", F_FAILURE, group_word);
        return F_End(ctx, PRM_ERR_GROUP_NOT_FOUND);
    }
    if (slot->rows[0].key == 0) {
        MON_CmdPrintf(ctx, L, "%sNo parameters are registered for group '%s'.\n", F_FAILURE, slot->name);
        return F_End(ctx, PRM_ERR_NO_TABLE);
    }
    if (param_word == nullptr) {
        F_LimitHeader(ctx);
        for (const PRM_ParamDef* r = slot->rows; r->key != 0; ++r) F_LimitRow(ctx, slot, r);
        MON_CmdPrintf(ctx, L, "\n");
        return F_End(ctx, 0);
    }
    const PRM_ParamDef* def = F_ParamFind(slot, param_word);
    if (def == nullptr) {
        MON_CmdPrintf(ctx, L, "%sParameter '%s' not found in group '%s'.\n", F_FAILURE, param_word, slot->name);
        return F_End(ctx, PRM_ERR_PARAM_NOT_FOUND);
    }
    // F_LimitRow would drop this row silently; with a single parameter asked for, the refusal has
    // to be reported.
    const u16 status = F_Showable(def);
    if (status != 0) return F_ListFailure(ctx, status);
    F_LimitHeader(ctx);
    F_LimitRow(ctx, slot, def);
    MON_CmdPrintf(ctx, L, "\n");
    return F_End(ctx, 0);
}

// ---------------------------------------------------------------------------
// Setting

// Converts a typed value into the element's stored form (value holds up to a
// string buffer). A range failure is the parameterized 34013.
u16 F_Convert(const PRM_ParamDef* def, const char* text, u8* value) {
    // The word is caught before the data type is looked at, so a string parameter cannot be given
    // the text "default". It yields the default of the first element of the first copy, whichever
    // element is to be set.
    const bool is_default = strcasecmp(text, "default") == 0;
    PRM_RecordBuffer defaults(PRM_RecordSizeGet(def));
    PRMUTIL_DefaultBuild(def, defaults.data());
    if (is_default) {
        PRMUTIL_ElementGet(def, defaults.data(), 0, 0, value);
        return 0;
    }
    const u16 range = PRM_ERR_RANGE;
    switch (def->data_type) {
    case PRM_TYPE_U16:
    case PRM_TYPE_U32: {
        const char* p = text;
        // A minus sign counts as a range failure and not as bad syntax, so that F_SetFailure goes
        // on to print the valid range.
        if (*p == '-') return ERR_ParamErrorCreate(range, def->name, static_cast<s32>(def->key));
        if (*p == '+') ++p;
        if (*p == '\0') return PRM_ERR_SYNTAX;
        u64 v = 0;
        for (; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9') return PRM_ERR_SYNTAX;
            // Growth stops once the value passes 32 bits, so a long row of digits cannot wrap: the
            // last step gives at most about 4.3e10, which fits in 64 bits. For a U16, "70000"
            // arrives as 70000 and fails the test against 65535. The loop still runs to the end of
            // the text, so a stray letter is reported as syntax.
            if (v <= 0xFFFFFFFFull) v = v * 10u + static_cast<u64>(*p - '0');
        }
        const u64 max = def->data_type == PRM_TYPE_U16 ? 0xFFFFull : 0xFFFFFFFFull;
        if (v > max) return ERR_ParamErrorCreate(range, def->name, static_cast<s32>(def->key));
        if (def->data_type == PRM_TYPE_U16) {
            const u16 w = static_cast<u16>(v);
            // The value buffer is a plain byte array, so the number is copied in and not stored
            // through a cast pointer, which could be misaligned.
            std::memcpy(value, &w, 2);
        } else {
            const u32 w = static_cast<u32>(v);
            std::memcpy(value, &w, 4);
        }
        return 0;
    }
    case PRM_TYPE_S16:
    case PRM_TYPE_S32: {
        const char* p = text;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = (*p++ == '-');
        if (*p == '\0') return PRM_ERR_SYNTAX;
        s64 v = 0;
        for (; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9') return PRM_ERR_SYNTAX;
            if (v <= 0xFFFFFFFFll) v = v * 10 + (*p - '0');
        }
        // The sign is applied before the limits are tested. That lets -32768 through for an S16,
        // although 32768 itself is above the upper limit.
        if (negative) v = -v;
        const s64 lo = def->data_type == PRM_TYPE_S16 ? -32768 : INT32_MIN;
        const s64 hi = def->data_type == PRM_TYPE_S16 ? 32767 : INT32_MAX;
        if (v < lo || v > hi) return ERR_ParamErrorCreate(range, def->name, static_cast<s32>(def->key));
        if (def->data_type == PRM_TYPE_S16) {
            const s16 w = static_cast<s16>(v);
            std::memcpy(value, &w, 2);
        } else {
            const s32 w = static_cast<s32>(v);
            std::memcpy(value, &w, 4);
        }
        return 0;
    }
    case PRM_TYPE_FIXED: {
        s32 t = 0;
        const u16 status = PRM_FixedFromText(text, &t);
        // Replaces the plain range code by one that carries name and key, as the integer types do.
        if (status == PRM_ERR_RANGE) return ERR_ParamErrorCreate(range, def->name, static_cast<s32>(def->key));
        if (status != 0) return status;
        std::memcpy(value, &t, 4);
        return 0;
    }
    case PRM_TYPE_STRING: {
        const size_t n = std::strlen(text);
        // One byte is kept for the terminator: a string of 8 elements takes at most 7 characters.
        if (n >= def->elements) return PRM_ERR_STRING_LENGTH;
        // The rest of the field is cleared because strings and whole records are compared by bytes
        // elsewhere; leftovers after the terminator would make equal texts look different.
        std::memset(value, 0, def->elements);
        std::memcpy(value, text, n);
        return 0;
    }
    case PRM_TYPE_BOOL:
        // The words are accepted in any case. The result is one byte, 0 or 1, which F_Put turns
        // into a bit.
        if (strcasecmp(text, "true") == 0 || std::strcmp(text, "1") == 0) value[0] = 1;
        else if (strcasecmp(text, "false") == 0 || std::strcmp(text, "0") == 0) value[0] = 0;
        else return PRM_ERR_SYNTAX;
        return 0;
    default: PRMUTIL_InternalFailure();
    }
}

// Puts an element value (as F_Convert makes it) into a stored-form record.
void F_Put(const PRM_ParamDef* def, u8* record, u16 c, u16 e, const u8* value) {
    // Elements are numbered through all copies: with 3 elements, copy 1 and element 2 give 1 * 3 +
    // 2 = 5, which is byte 10 of a U16 record. Strings and booleans work out their own position
    // below.
    const u32 index = static_cast<u32>(c) * def->elements + e;
    switch (def->data_type) {
    case PRM_TYPE_U16:
    case PRM_TYPE_S16: std::memcpy(record + index * 2u, value, 2); break;
    case PRM_TYPE_U32:
    case PRM_TYPE_S32:
    case PRM_TYPE_FIXED: std::memcpy(record + index * 4u, value, 4); break;
    // A string is put as a whole, so the element index plays no part.
    case PRM_TYPE_STRING: std::memcpy(record + static_cast<u32>(c) * def->elements, value, def->elements); break;
    case PRM_TYPE_BOOL: {
        // Each copy starts on a new word. With 17 booleans a copy has 4 / 2 = 2 words, so copy 1,
        // element 16 lies in word 1 * 2 + 16 / 16 = 3, at bit 0.
        const u32 w = static_cast<u32>(c) * (PRM_CopySizeGet(def) / 2u) + e / 16u;
        u16 word;
        std::memcpy(&word, record + w * 2u, 2);
        const u16 bit = static_cast<u16>(1u << (e % 16u));
        // The word is read, changed and written back so that the other 15 flags in it survive.
        word = value[0] != 0 ? static_cast<u16>(word | bit) : static_cast<u16>(word & ~bit);
        std::memcpy(record + w * 2u, &word, 2);
        break;
    }
    default: PRMUTIL_InternalFailure();
    }
}

// The output must hold 16 bytes. It becomes an empty string when the suffix does not apply, so the
// caller can always print it.
void F_Suffix(char* out, u16 index, bool applies) {
    out[0] = '\0';
    if (!applies) return;
    if (index == F_ALL) std::snprintf(out, 16, "[all]");
    else std::snprintf(out, 16, "[%u]", index + 1u);
}

int F_SetFailure(MON_CmdContext ctx, const PRM_ParamDef* def, const char* text, u16 status) {
    MON_CmdPrintf(ctx, L, "%s Value:(%s) Error:(%u)\n", F_FAILURE, text, F_Code(status));
    // The base code is compared because F_Convert returns a range status that carries arguments.
    // Only then are the limits printed; for a syntax or access error they would not help.
    if (def != nullptr && F_Code(status) == PRM_ERR_RANGE) {
        char min[PRM_VALUE_TEXT_MAX];
        char max[PRM_VALUE_TEXT_MAX];
        PRMUTIL_LimitText(def, false, min);
        PRMUTIL_LimitText(def, true, max);
        MON_CmdPrintf(ctx, L, "Valid range is from '%s' to '%s'\n", min, max);
    }
    return F_End(ctx, status);
}

// A set whose change callback ends the command itself: kept until every copy
// the callback took has answered. Answers come back in the order the sets
// were made, so the first open record of a context is the one answered.
struct F_Taken {
    MON_CmdContext ctx;
    // Borrowed from the table slot, as is the row below, so the table must stay registered until
    // the last answer has arrived.
    const char* group;
    const PRM_ParamDef* def;
    // A copy of its own, since the view of the set is gone by the time a late answer arrives.
    PRM_RecordBuffer old;
    // Goes below zero when a device answers before the set has added its callbacks: one early
    // answer makes it -1, adding 2 callbacks then gives 1 still due.
    s32 outstanding;  // answers still due (taken callbacks minus answers)
    bool open;        // the set itself has not yet counted its callbacks
    u16 status;       // the first refusal
    // Has room for copies 0 to 31; code that sets or reads a bit has to check the copy against 32
    // first.
    u32 failed;       // bit c: copy c was refused
    F_Taken* next;
    F_Taken(MON_CmdContext c, const char* g, const PRM_ParamDef* d, const u8* o)
        : ctx(c), group(g), def(d), old(PRM_RecordSizeGet(d)), outstanding(0), open(true), status(0), failed(0),
          next(nullptr) {
        std::memcpy(old.data(), o, old.size());
    }
};
// Holds the sets in the order they were made. It is reached from the running command and from
// PRM_CommandChangeEnd, so each access needs an F_TakenLock.
F_Taken* F_TakenFirst = nullptr;

// Disables interrupts for the life of the object and then puts back the level found before, so it
// also works where they were already disabled. Keep the scope short: allocation, freeing, printing
// and storage all happen outside it in this code.
struct F_TakenLock {
    INT level;
    F_TakenLock() : level(NU_Control_Interrupts(NU_DISABLE_INTERRUPTS)) {}
    ~F_TakenLock() { NU_Control_Interrupts(level); }
};

// Has to run before the change is started, because an answer may come while the change routine is
// still working. Every record opened must go on to F_TakenClose or F_TakenDrop.
F_Taken* F_TakenOpen(MON_CmdContext ctx, const char* group, const PRM_ParamDef* def, const u8* old) {
    // Allocated and filled before the lock is taken, so that interrupts stay off only while the
    // record is linked in at the tail.
    F_Taken* t = new F_Taken(ctx, group, def, old);
    F_TakenLock lock;
    F_Taken** at = &F_TakenFirst;
    while (*at != nullptr) at = &(*at)->next;
    *at = t;
    return t;
}

// The caller must hold the lock. The record is only taken out of the list and not freed; one that
// is not in the list is left as it is. Walking the links instead of the records makes the first
// record no special case.
void F_TakenUnlink(F_Taken* t) {
    for (F_Taken** at = &F_TakenFirst; *at != nullptr; at = &(*at)->next)
        if (*at == t) {
            *at = t->next;
            return;
        }
}

// Every answer is in: refused copies go back to what they were, then the command ends.
void F_TakenFinish(F_Taken* t) {
    // The record is already out of the list, so no answer can reach it and no lock is needed.
    if (t->failed != 0) {
        const u16 st = PRMAPI_CopiesRestore(t->def, t->old.data(), t->failed);
        // The mask has 32 bits, and shifting by more than 31 would be undefined.
        for (u16 c = 0; c < t->def->copies && c < 32; ++c) {
            if (((t->failed >> c) & 1u) == 0) continue;
            char copy_suffix[16] = "";
            if (t->def->copies > 1) std::snprintf(copy_suffix, sizeof copy_suffix, "[%u]", c + 1u);
            char text[PRM_VALUE_TEXT_MAX];
            PRM_ValueTextGet(t->def, t->old.data(), c, 0, text);
            MON_CmdPrintf(t->ctx, L, "'%s%s %s' not taken by its device: %s %s\n",
                          t->group, copy_suffix, t->def->name, st == 0 ? "kept at" : "could not be put back to",
                          text);
        }
    }
    // The first refusal is reported even when the old values were put back, because the set as a
    // whole did not take effect as asked.
    MON_CmdEnd(t->ctx, t->status);
    delete t;
}

// The set has made all its callbacks: `taken` of them end the command later.
// Answers true when the command is still open (the set ends it otherwise).
bool F_TakenClose(F_Taken* t, u16 taken) {
    // Carries the decision out of the locked block, so that printing, restoring and freeing happen
    // with interrupts back on.
    bool finish = false;
    {
        F_TakenLock lock;
        // Adding the callbacks and clearing the open flag must be one step under the lock. An
        // answer then either comes before and leaves the ending to this method, or comes after and
        // sees the true count, so just one side finishes the record.
        t->outstanding += taken;
        t->open = false;
        if (t->outstanding <= 0) {
            F_TakenUnlink(t);
            finish = true;
        }
    }
    if (!finish) return true;
    // No device took the change, so no answer will come; false tells the caller to end the command
    // itself.
    if (taken == 0) {
        delete t;
        return false;
    }
    // All answers arrived before they were counted. The command is ended here, and true keeps the
    // caller from ending it a second time.
    F_TakenFinish(t);
    return true;
}

// For a set that failed. It neither ends the command nor restores anything; F_SetFailure follows
// and ends it.
void F_TakenDrop(F_Taken* t) {
    {
        F_TakenLock lock;
        F_TakenUnlink(t);
    }
    delete t;
}

// The word "default" over a parameter of several copies or elements asks first.
bool F_DefaultConfirmed(const PRM_ParamDef* def) {
    // A single value is changed without a question, as nothing beyond the named value is touched.
    if (def->copies <= 1 && def->elements <= 1) return true;
    return MON_YesNoAsk("This will change ALL copies and/or elements to default value. \nDo you want to continue?", 0,
                        10, 1) != 0;
}

// Sets copy c (or all) element e (or all) of a parameter to the typed value;
// restore_all is the "prm GROUP PARAMETER default" path, default_word the
// other paths that end in the word "default" (they ask as it does).
int F_Set(MON_CmdContext ctx, const char* word, const PRM_TableSlot* slot, const PRM_ParamDef* def, u16 c, u16 e,
          const char* text, bool silent, bool restore_all, bool default_word = false) {
    char begin[PRM_NAME_MAX + 16];
    std::snprintf(begin, sizeof(begin), "%s ... %s", word, def->name);
    MON_CmdBegin(ctx, begin, 0, 0);
    // A running holder that reads the group keeps what it started with.
    if (slot->readers != 0 && PRD_HolderLineRefused(ctx, slot->readers)) return 0;

    u16 status = F_Changeable(def);
    if (status != 0) return F_SetFailure(ctx, def, text, status);
    const u16 size = PRM_RecordSizeGet(def);
    // Holds the record as it was before the change. The new record is built on it, refused copies
    // are restored from it and the old value in the message is read from it.
    F_View view(slot, def);
    if (view.status != 0) return F_SetFailure(ctx, def, text, view.status);

    // Asked only after the access and load checks, so nobody confirms a change that would be
    // refused anyway. A "no" ends the command with PRM_ERR_CANCELLED.
    if ((restore_all || default_word) && !F_DefaultConfirmed(def))
        return F_SetFailure(ctx, def, text, PRM_ERR_CANCELLED);
    if (restore_all) {
        // The device has the last word: the command ends with its answer.
        F_Taken* t = F_TakenOpen(ctx, slot->name, def, view.value.data());
        u16 taken = 0;
        // The context travels as a plain number, which PRM_CommandChangeEnd casts back to find the
        // record opened above.
        status = PRMAPI_DefaultRestore(def, view.value.data(), static_cast<u32>(ctx), &taken);
        if (status != 0) {
            // The record has to go before the command ends. Left in the list it would stay open
            // and catch the answer to a later set on the same context.
            F_TakenDrop(t);
            return F_SetFailure(ctx, def, text, status);
        }
        if (!silent) {
            char value[PRM_VALUE_TEXT_MAX];
            // One value stands for all in this message: the default of the first element of the
            // first copy.
            PRM_ValueTextGet(def, view.defaults.data(), 0, 0, value);
            MON_CmdPrintf(ctx, L, "All copies and elements of '%s %s' changed to %s %s (default)\n", slot->name,
                          def->name, value, F_Units(def));
        }
        // Comes after the message, because closing may already end the command, and t may have
        // been freed by then.
        if (F_TakenClose(t, taken)) return 0;
        return F_End(ctx, 0);
    }

    // F_GroupCommand checks a typed number only against a general maximum; the real counts of this
    // parameter are applied here.
    if (c != F_ALL && c >= def->copies) return F_SetFailure(ctx, def, text, PRM_ERR_COPY_INDEX);
    if (e != F_ALL && e >= def->elements) return F_SetFailure(ctx, def, text, PRM_ERR_ELEMENT_INDEX);
    // Registration limits a string to PRM_STRING_MAX elements, so F_Convert can fill the whole
    // field; the numeric types need at most 4 bytes.
    u8 value[PRM_STRING_MAX + 8] = {};
    status = F_Convert(def, text, value);
    if (status != 0) return F_SetFailure(ctx, def, text, status);

    const bool is_string = def->data_type == PRM_TYPE_STRING;
    // Turns the request into inclusive ranges. "All" over 3 copies becomes 0 to 2, one copy
    // becomes c to c. For a string the element range is 0 to 0, so that each copy is put once and
    // not once per byte.
    const u16 c0 = c == F_ALL ? 0 : c;
    const u16 c1 = c == F_ALL ? static_cast<u16>(def->copies - 1u) : c;
    const u16 e0 = (e == F_ALL || is_string) ? 0 : e;
    const u16 e1 = is_string ? 0 : (e == F_ALL ? static_cast<u16>(def->elements - 1u) : e);
    PRM_RecordBuffer work(size);
    // Starts from the current values because the whole record is handed over; copies and elements
    // outside the ranges must keep what they had.
    std::memcpy(work.data(), view.value.data(), size);
    for (u16 i = c0; i <= c1; ++i)
        for (u16 j = e0; j <= e1; ++j) F_Put(def, work.data(), i, j, value);

    // The change routine ends the command once its device has every changed copy.
    F_Taken* t = F_TakenOpen(ctx, slot->name, def, view.value.data());
    u16 taken = 0;
    // The call reports through taken how many device answers are still to come, and F_TakenClose
    // needs that number.
    const PRMAPI_WriteRequest request{silent ? PRMAPI_WRITE_SILENT : PRMAPI_WRITE_REPORT,
                                      c0, e0, c0, c1, e0, e1, static_cast<u32>(ctx), &taken, view.value.data()};
    status = PRMAPI_WriteRecord(def, work.data(), size, request);
    if (status != 0) {
        F_TakenDrop(t);
        return F_SetFailure(ctx, def, text, status);
    }

    if (!silent) {
        char copy_suffix[16];
        char element_suffix[16];
        F_Suffix(copy_suffix, c, def->copies > 1);
        F_Suffix(element_suffix, e, def->elements > 1 && !is_string);
        char new_text[PRM_VALUE_TEXT_MAX];
        PRM_ValueTextGet(def, work.data(), c0, e0, new_text);
        // With "all" there is no single old value to name, so only the new one is printed.
        // Otherwise the old value comes from the view, which the change has not touched.
        if (c == F_ALL || e == F_ALL) {
            MON_CmdPrintf(ctx, L, "'%s%s %s%s' changed to %s %s\n", slot->name, copy_suffix, def->name,
                          element_suffix, new_text, F_Units(def));
        } else {
            char old_text[PRM_VALUE_TEXT_MAX];
            PRM_ValueTextGet(def, view.value.data(), c0, e0, old_text);
            MON_CmdPrintf(ctx, L, "'%s%s %s%s' changed from %s to %s %s\n", slot->name, copy_suffix, def->name,
                          element_suffix, old_text, new_text, F_Units(def));
        }
    }
    if (F_TakenClose(t, taken)) return 0;
    return F_End(ctx, 0);
}

// ---------------------------------------------------------------------------
// prm GROUP ... and set GROUP ...

int F_GroupCommand(MON_CmdContext ctx, const char* word) {
    const char* group_word = MOP_ArgTextGet("GROUP");
    const PRM_TableSlot* slot = F_GroupFind(group_word);
    const bool has_param = MOP_ArgPresent("PARAMETER") != 0;
    const bool limit = MOP_ArgPresent("limit") != 0;
    // Handled before the test for a missing group, because F_Limits looks the group up itself and
    // has its own message for that case.
    if (limit) return F_Limits(ctx, group_word, has_param ? MOP_ArgTextGet("PARAMETER") : nullptr);
    if (slot == nullptr) {
        MON_CmdPrintf(ctx, L, "%s is not supported!\n", group_word);
        return F_InvalidParameter(ctx, PRM_ERR_GROUP_NOT_FOUND);
    }
    bool copy_given = false;
    u16 copy = 0;
    if (MOP_ArgPresent("C")) {
        u32 c = 0;
        MOP_ArgIntegerGet("C", &c);
        // The lower limit also protects the subtraction below: a typed 0 would wrap to a huge
        // index. Copy 1 becomes index 0.
        if (c < 1 || c > PRM_COPIES_MAX) return F_OutOfRange(ctx, PRM_ERR_COPY_INDEX);
        copy_given = true;
        copy = static_cast<u16>(c - 1u);
    }

    if (!has_param) {
        char begin[PRM_NAME_MAX + 16];
        std::snprintf(begin, sizeof(begin), "%s %s", word, slot->name);
        MON_CmdBegin(ctx, begin, 0, 0);
        F_ListHeader(ctx, slot->name);
        // The typed copy applies to every row of the group. A row with fewer copies prints an
        // error line of its own, and the listing goes on.
        const F_ShowRequest req{copy_given, copy, false, 0, F_SHOW_LIST, nullptr, 0};
        const u16 status = F_GroupShow(ctx, slot, req);
        if (status != 0) {
            MON_CmdPrintf(ctx, L, "%s:No parameters are registered for group '%s'.\n", F_FAILURE, slot->name);
            return F_End(ctx, status);
        }
        return F_End(ctx, 0);
    }

    const PRM_ParamDef* def = F_ParamFind(slot, MOP_ArgTextGet("PARAMETER"));
    if (def == nullptr) return F_InvalidParameter(ctx, PRM_ERR_PARAM_NOT_FOUND);
    const bool silent = MOP_ArgPresent("s") != 0;
    const bool all = MOP_ArgPresent("all") != 0;
    const bool dflt = MOP_ArgPresent("default") != 0;
    const bool is_string = def->data_type == PRM_TYPE_STRING;
    const char* value_text = MOP_ArgPresent("V") ? MOP_ArgTextGet("V") : nullptr;
    bool element_given = false;
    u16 element = 0;
    if (MOP_ArgPresent("N")) {
        // With a single element, "5" after the parameter name sets it to 5 and is not read as
        // element 5. When a separate value was typed as well, the number keeps its meaning as an
        // element.
        if (value_text == nullptr && (def->elements == 1 || is_string)) {
            // A number after a single value is the value itself.
            value_text = MOP_ArgTextGet("N");
        } else {
            u32 n = 0;
            MOP_ArgIntegerGet("N", &n);
            if (n < 1 || n >= PRM_ELEMENTS_MAX) return F_OutOfRange(ctx, PRM_ERR_ELEMENT_INDEX);
            element_given = true;
            element = static_cast<u16>(n - 1u);
        }
    }

    // "all" with neither "default" nor a value falls through to the display below, where it asks
    // for the element list.
    if (all) {
        const u16 c = copy_given ? copy : F_ALL;
        if (dflt) return F_Set(ctx, word, slot, def, c, F_ALL, "default", silent, false, true);
        if (value_text != nullptr) return F_Set(ctx, word, slot, def, c, F_ALL, value_text, silent, false);
    } else if (dflt) {
        // With a copy given only that copy is changed, through the normal convert and write path.
        // Without one, the next line restores the whole parameter through PRMAPI_DefaultRestore,
        // which needs no typed value.
        if (copy_given) return F_Set(ctx, word, slot, def, copy, F_ALL, "default", silent, false, true);
        return F_Set(ctx, word, slot, def, 0, F_ALL, "default", silent, true);
    } else if (value_text != nullptr) {
        // Numbers that were not typed are zero here, so a plain value goes to the first element of
        // the first copy.
        return F_Set(ctx, word, slot, def, copy, element, value_text, silent, false);
    }

    // Show the parameter.
    char begin[2 * PRM_NAME_MAX + 16];
    std::snprintf(begin, sizeof(begin), "%s %s %s", word, slot->name, def->name);
    MON_CmdBegin(ctx, begin, 0, 0);
    F_ListHeader(ctx, slot->name);
    F_View view(slot, def);
    // "all" is passed on as if a copy had been given, since that is what makes F_Show print the
    // elements and not just the summary line. Without a number, copy stays 0.
    const F_ShowRequest req{copy_given || all, copy, element_given, element, F_SHOW_LIST, nullptr, 0};
    const u16 status = F_Show(ctx, view, req);
    if (status != 0) return F_ListFailure(ctx, status);
    return F_End(ctx, 0);
}

int F_PrmGroup(MON_CmdContext context) { return F_GroupCommand(context, "prm"); }
int F_SetGroup(MON_CmdContext context) { return F_GroupCommand(context, "set"); }

// ---------------------------------------------------------------------------
// Listings

int F_PrmAll(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prm all", 0, 0);
    F_ListHeader(ctx, nullptr);
    for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
        const PRM_TableSlot* s = &PRM_Slots[id];
        if (s->id == 0) continue;
        for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) {
            // Tested before the view is built, so rows that may not be shown cost no load and
            // print no error.
            if (F_Showable(r) != 0) continue;
            F_View v(s, r);
            const bool per_element = r->elements > 1 && r->data_type != PRM_TYPE_STRING;
            for (u16 c = 0; c < r->copies; ++c) {
                if (!per_element) {
                    F_Show(ctx, v, F_ShowRequest{true, c, false, 0, F_SHOW_LIST, nullptr, 0});
                    continue;
                }
                // Each element of each copy gets its own line: 2 copies of 3 elements print 6
                // lines.
                for (u16 e = 0; e < r->elements; ++e)
                    F_Show(ctx, v, F_ShowRequest{true, c, true, e, F_SHOW_LIST, nullptr, 0});
            }
        }
    }
    return F_End(ctx, 0);
}

int F_PrmDiff(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prm diff", 0, 0);
    if (!F_AnyParameter()) {
        MON_CmdPrintf(ctx, L, "%s:No parameter is registered in the system.\n", F_FAILURE);
        return F_End(ctx, PRM_ERR_SEARCH_COMPLETE);
    }
    for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
        const PRM_TableSlot* s = &PRM_Slots[id];
        if (s->id == 0) continue;
        // Printed for each registered group before its rows are compared, so a group without
        // differences shows an empty list.
        F_ListHeader(ctx, s->name);
        for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) {
            F_View v(s, r);
            const u16 status = F_Show(ctx, v, F_ShowRequest{false, 0, false, 0, F_SHOW_DIFF, nullptr, 0});
            if (status != 0)
                MON_CmdPrintf(ctx, L, "%-12s %-15s Error: %u\n", s->name, r->name, F_Code(status));
        }
        MON_CmdPrintf(ctx, L, "\n");
    }
    return F_End(ctx, 0);
}

int F_PrmLimit(MON_CmdContext ctx) { return F_Limits(ctx, nullptr, nullptr); }

int F_GroupList(MON_CmdContext ctx, const char* text) {
    MON_CmdBegin(ctx, text, 0, 0);
    MON_CmdPrintf(ctx, L, "\nGroup\n");
    MON_CmdPrintf(ctx, L, "-----\n");
    for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
        const PRM_TableSlot* s = &PRM_Slots[id];
        if (s->id == 0 || s->rows[0].key == 0) continue;
        // The first row speaks for the whole group: its name is printed if that row may be shown
        // and could be loaded; otherwise an error line appears in its place.
        F_View v(s, &s->rows[0]);
        const u16 status = F_Show(ctx, v, F_ShowRequest{false, 0, false, 0, F_SHOW_GROUPNAME, nullptr, 0});
        if (status != 0) MON_CmdPrintf(ctx, L, "%-12s %-15s Error: %u\n", s->name, s->rows[0].name, F_Code(status));
    }
    MON_CmdPrintf(ctx, L, "\n");
    return F_End(ctx, 0);
}

int F_PrmGroupList(MON_CmdContext ctx) { return F_GroupList(ctx, "prm group"); }
int F_SetGroupList(MON_CmdContext ctx) { return F_GroupList(ctx, "set"); }

int F_PrmSearch(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prm search", 0, 0);
    constexpr u16 kMaxTerms = 19;
    const char* terms[kMaxTerms];
    char storage[kMaxTerms][72];
    u16 count = 0;
    const u16 n = MOP_ArgCount("TERMS");
    for (u16 i = 0; i < n && count < kMaxTerms; ++i) {
        const char* t = MOP_ArgTextGetNth("TERMS", i);
        // Empty terms are left out, because F_Contains would find them everywhere.
        if (t == nullptr || *t == '\0') continue;
        size_t k = 0;
        // Keeps at most 71 characters of a term, plus the terminator. Lower case matters only for
        // the header, as the search ignores case anyway.
        for (; t[k] != '\0' && k + 1 < sizeof(storage[0]); ++k)
            storage[count][k] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[k])));
        storage[count][k] = '\0';
        terms[count] = storage[count];
        ++count;
    }
    char header[sizeof(storage) + 64];
    int len = std::snprintf(header, sizeof(header), "Parameter search - must contain: '");
    for (u16 i = 0; i < count; ++i)
        len += std::snprintf(header + len, sizeof(header) - static_cast<size_t>(len), "%s%s'",
                             i == 0 ? "" : " and '", terms[i]);
    std::snprintf(header + len, sizeof(header) - static_cast<size_t>(len), ".\n");
    MON_CmdPrintf(ctx, L, "%s", header);
    for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
        const PRM_TableSlot* s = &PRM_Slots[id];
        if (s->id == 0) continue;
        for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) {
            if (F_Showable(r) != 0) continue;
            F_View v(s, r);
            if (r->elements == 1 || r->data_type == PRM_TYPE_STRING) {
                F_Show(ctx, v, F_ShowRequest{false, 0, false, 0, F_SHOW_SEARCH, terms, count});
                continue;
            }
            // Elements are tested one at a time so that the name includes the index: of a Gain
            // with 4 elements, the term "[3]" finds only Gain[3].
            for (u16 e = 0; e < r->elements; ++e)
                F_Show(ctx, v, F_ShowRequest{false, 0, true, e, F_SHOW_SEARCH, terms, count});
        }
    }
    MON_CmdPrintf(ctx, L, "Parameter search complete.\n");
    return F_End(ctx, 0);
}

// ---------------------------------------------------------------------------
// Saving every parameter: only records that storage does not hold yet (or
// holds with another value) are written, so repeated saves do not append a
// flash record per parameter each time; every failure is reported.

struct F_SaveCounts {
    // Each row adds one to just one of the three counters, so together they give the number of
    // rows visited.
    u32 written;
    u32 unchanged;
    u32 failed;
    u16 first_failure;
};

// Writes the parameter's current value if storage does not already hold the same bytes. Zero with
// written left false means that nothing needed to be done, which F_SaveAll counts as unchanged.
u16 F_SaveOne(const PRM_ParamDef* def, bool* written) {
    *written = false;
    u16 medium = 0;
    u16 status = PRM_MediumGet(def, &medium);
    if (status != 0) return status;
    STG_Key skey{};
    status = PRM_KeyMake(&skey, def->key, medium);
    if (status != 0) return status;
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer value(size);
    status = PRMUTIL_Load(def, value.data(), size);
    // An out-of-range value was still loaded, so it is saved as it stands; other load failures
    // leave nothing worth storing.
    if (status != 0 && ERR_ParamErrorCodeGet(status) != PRM_ERR_RANGE) return status;
    PRM_RecordBuffer stored(size);
    status = STG_Read(skey, stored.data(), size);
    // Any failed read, not just a missing record, leads on to the write, so that a value which
    // cannot be read back is stored again.
    if (status == 0 && std::memcmp(stored.data(), value.data(), size) == 0) return 0;
    status = STG_Write(skey, value.data(), size);
    if (status != 0) return PRMUTIL_StgStatus(status);
    *written = true;
    return 0;
}

// Goes on after a failure, so that one bad record does not keep the others from being saved. The
// first failure is kept as the result, since the later ones are already printed with their rows.
F_SaveCounts F_SaveAll(MON_CmdContext ctx) {
    F_SaveCounts counts{0, 0, 0, 0};
    for (u16 id = 0; id < PRM_TABLE_SLOTS; ++id) {
        const PRM_TableSlot* s = &PRM_Slots[id];
        if (s->id == 0) continue;
        for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) {
            bool written = false;
            const u16 status = F_SaveOne(r, &written);
            MON_CmdPrintf(ctx, L, ".");
            if (status != 0) {
                MON_CmdPrintf(ctx, L, "\n%-12s %-15s not saved, Error: %u\n", s->name, r->name, F_Code(status));
                ++counts.failed;
                if (counts.first_failure == 0) counts.first_failure = status;
            } else if (written) {
                ++counts.written;
            } else {
                ++counts.unchanged;
            }
        }
    }
    MON_CmdPrintf(ctx, L, "\n");
    MON_CmdPrintf(ctx, L, "%lu saved, %lu already stored, %lu not saved\n", static_cast<unsigned long>(counts.written),
                  static_cast<unsigned long>(counts.unchanged), static_cast<unsigned long>(counts.failed));
    return counts;
}

int F_PrmSaveAll(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prm saveall", 0, 0);
    if (!F_AnyParameter()) {
        MON_CmdPrintf(ctx, L, "%sNo parameters are registered in system.\n", F_FAILURE);
        return F_End(ctx, PRM_ERR_SEARCH_COMPLETE);
    }
    const F_SaveCounts counts = F_SaveAll(ctx);
    // Zero when every record was written or already stored; otherwise the first failure, even if
    // most rows were saved.
    return F_End(ctx, counts.first_failure);
}

int F_NvsSaveAll(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "nvs save all", 0, 0);
    MON_CmdPrintf(ctx, L, "Warning: This command saves ALL NVS variables\n");
    // Declining is a normal end with status 0, not a failure.
    if (MON_YesNoAsk("Do you wish to save ALL NVS? ", 0, 10, 1) == 0) {
        MON_CmdPrintf(ctx, L, "\nNVS NOT saved \n");
        return F_End(ctx, 0);
    }
    MON_CmdPrintf(ctx, L, "\n*** Saving all NVS ...\n");
    MON_CmdPrintf(ctx, L, "The 'nvs save all' command has been depricated, use 'prm saveall'\n");
    if (!F_AnyParameter()) {
        MON_CmdPrintf(ctx, L, "%sNo parameters are registered in system.\n", F_FAILURE);
        return F_End(ctx, PRM_ERR_SEARCH_COMPLETE);
    }
    const F_SaveCounts counts = F_SaveAll(ctx);
    if (counts.failed == 0) MON_CmdPrintf(ctx, L, "*** NVS save all complete\n");
    else MON_CmdPrintf(ctx, L, "*** NVS save all incomplete\n");
    return F_End(ctx, counts.first_failure);
}

// Writes nothing. It only points to the command that replaces it and ends with status 0, so old
// scripts do not fail on it.
int F_NvsSave(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "nvs save", 0, 0);
    MON_CmdPrintf(ctx, L, "The 'nvs save' command has been depricated, use 'prm saveall'\n");
    return F_End(ctx, 0);
}

// ---------------------------------------------------------------------------
// Access level, hazardous media, defaults

const char* F_LevelName(u32 level) {
    // The default branch names every value other than NORMAL and DEBUG, so the method never
    // returns null to the print call.
    switch (level) {
    case PRM_LEVEL_NORMAL: return "NORMAL";
    case PRM_LEVEL_DEBUG: return "DEBUG";
    default: return "HAZARDOUS";
    }
}

// Without a LEVEL word it only displays the current level. HAZARDOUS is not accepted here and ends
// as an invalid parameter; "prm hazardous media" sets that one. The new level applies at once to
// every later access check.
int F_PrmAccess(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prm access", 0, 0);
    if (MOP_ArgPresent("LEVEL")) {
        const char* word = MOP_ArgTextGet("LEVEL");
        if (strcasecmp(word, "NORMAL") == 0) PRM_ParamAccessLevel = PRM_LEVEL_NORMAL;
        else if (strcasecmp(word, "DEBUG") == 0) PRM_ParamAccessLevel = PRM_LEVEL_DEBUG;
        else return F_InvalidParameter(ctx, PRM_ERR_SYNTAX);
    }
    MON_CmdPrintf(ctx, L, "%s = %s\n", "Access level", F_LevelName(PRM_ParamAccessLevel));
    return F_End(ctx, 0);
}

int F_PrmHazardous(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prm hazardous media", 0, 0);
    bool enabled_now = false;
    if (MOP_ArgPresent("enable|disable")) {
        u32 on = 0;
        MOP_ArgIntegerGet("enable|disable", &on);
        // There is a single level, so enabling replaces DEBUG, and disabling always goes to NORMAL
        // and not back to the level before.
        PRM_ParamAccessLevel = on != 0 ? PRM_LEVEL_HAZARDOUS : PRM_LEVEL_NORMAL;
        enabled_now = on != 0;
    }
    // Read from the level itself and not from the argument, so the form without an argument
    // reports the true state.
    const bool enabled = PRM_ParamAccessLevel == PRM_LEVEL_HAZARDOUS;
    MON_CmdPrintf(ctx, L, "%s%s %s\n", F_SUCCESS, "Media mode is", enabled ? "enabled" : "disabled");
    // The warning appears only when the mode is being switched on, not each time it is displayed.
    if (enabled_now) {
        MON_CmdPrintf(ctx, L, "*** Changing media parameters can result in hazardous conditions for the operator\n");
        MON_CmdPrintf(ctx, L, "*** Only qualified and trained personal should be changing these parameters\n");
        MON_CmdPrintf(ctx, L, "*** DO NOT CHANGE MEDIA PARAMETERS IF UNSURE OF THE USE ***\n\n");
    }
    return F_End(ctx, 0);
}

int F_PrmDef(MON_CmdContext ctx) {
    MON_CmdBegin(ctx, "prmdef key", 0, 0);
    u32 key = 0;
    MOP_ArgIntegerGet("K", &key);
    // Tested before the key is narrowed to 16 bits; 65636 would otherwise turn into key 100.
    if (key > 0xFFFFu) return F_End(ctx, PRM_ERR_INVALID_KEY);
    const void* dflt = nullptr;
    PRM_DataType type = 0;
    const u16 status = PRM_DefaultGet(static_cast<u16>(key), &dflt, &type);
    if (status != 0) return F_End(ctx, status);
    const PRM_ParamDef* def = nullptr;
    // The status needs no test: PRM_DefaultGet has just found the row of this same key, and a row
    // without a default has already ended the command.
    PRM_ParamDefGet(static_cast<u16>(key), &def);
    PRM_RecordBuffer defaults(PRM_RecordSizeGet(def));
    PRMUTIL_DefaultBuild(def, defaults.data());
    char text[PRM_VALUE_TEXT_MAX];
    // Shows the default of the first element of the first copy, whatever the size of the
    // parameter.
    PRM_ValueTextGet(def, defaults.data(), 0, 0, text);
    MON_CmdPrintf(ctx, L, "%sDefault = %s\n", F_SUCCESS, text);
    return F_End(ctx, 0);
}

}  // namespace

// Takes one device's answer for one copy. It looks up the oldest set of that context which still
// expects an answer, notes a refusal and ends the command when this was the last answer due. The
// argument is the context as F_Set passed it, so both casts must agree.
void PRM_CommandChangeEnd(u32 argument, u16 copy, u16 status) {
    const MON_CmdContext ctx = static_cast<MON_CmdContext>(argument);
    F_Taken* t = nullptr;
    bool finish = false;
    {
        F_TakenLock lock;
        for (F_Taken* p = F_TakenFirst; p != nullptr; p = p->next)
            if (p->ctx == ctx && (p->open || p->outstanding > 0)) {
                t = p;
                break;
            }
        if (t != nullptr) {
            if (status != 0) {
                // Only the first refusal becomes the command's status; later ones just mark their
                // copy for the restore.
                if (t->status == 0) t->status = status;
                if (copy < 32) t->failed |= 1u << copy;
            }
            // May fall below zero while the set is still open; F_TakenClose evens it out when it
            // adds the callbacks.
            --t->outstanding;
            // While the record is open the change routine may still be making callbacks, so ending
            // is left to F_TakenClose even if nothing seems to be due.
            if (!t->open && t->outstanding <= 0) {
                F_TakenUnlink(t);
                finish = true;
            }
        }
    }
    if (t == nullptr) {
        // No set is waiting on this context, so there is nothing to collect or restore and this
        // one answer ends the command.
        MON_CmdEnd(ctx, status);
        return;
    }
    // Runs outside the lock because it may write to storage, print and free the record. It was
    // unlinked under the lock, so nobody else can finish it too.
    if (finish) F_TakenFinish(t);
}
