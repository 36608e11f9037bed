// Verbose output: the level filter, the line format and the stored levels.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBSPRIV.h"

namespace {

// Decides which verbose messages are printed, formats them and keeps the levels in storage. A
// print call passes the interrupt check and the level filter, gets a prefix naming level and
// subsystem, is formatted into a bounded buffer and goes to the monitor or to an output hook. The
// filter weighs the message level against two shared settings, the user level and a level per
// subsystem; setting either one saves both. The name table also marks which subsystem numbers are
// registered.
constexpr u32 F_SUBSYSTEMS = 256;
constexpr int F_WORK = 150;       // line work buffers
constexpr int F_MAX_LINE = 99;    // longer lines are cut with a line end
constexpr int F_WARN_WIDTH = 98;

VBS_Level F_UserLevel = VBS_LEVEL_CUSTOMER;
u32 F_Levels[F_SUBSYSTEMS / 8];   // 4 bits per subsystem
char F_Names[F_SUBSYSTEMS][4];
bool F_NamesReady = false;
u16 F_Order[F_SUBSYSTEMS];        // registration order of named ids
u32 F_OrderCount = 0;
volatile u32 F_LisrCount = 0;
VBS_OutputFn F_Output = nullptr;

// The marker "---" means not registered. Without this fill the zeroed table would read as 256
// registered subsystems with empty names, so the functions that read or write names call it first.
void F_NamesInit() {
    if (F_NamesReady) return;
    for (auto& name : F_Names) std::memcpy(name, "---", 4);
    F_NamesReady = true;
}

// Eight levels share a word: id 30 is in word 3 at bit 24. The index is not checked, so callers
// keep ids below 256.
VBS_Level F_LevelGet(u32 id) { return static_cast<VBS_Level>((F_Levels[id / 8] >> (4 * (id % 8))) & 0xFu); }
void F_LevelPut(u32 id, VBS_Level level) {
    const u32 shift = 4 * (id % 8);
    F_Levels[id / 8] = (F_Levels[id / 8] & ~(0xFu << shift)) | (static_cast<u32>(level) << shift);
}

bool F_Registered(u32 id) {
    F_NamesInit();
    return id < F_SUBSYSTEMS && std::strcmp(F_Names[id], "---") != 0;
}

[[noreturn]] void F_Fatal(const char* text, u32 line) { ERR_FatalError(ERR_INTEGRITY_FAILURE, 0, text, "VBSUTIL", line); }

// Both tables are indexed by VBS_Level. The fifth entry serves VBS_ALWAYS messages, whose zero
// level bits become VBS_LEVEL_OFF.
const char F_Letters[] = {'C', 'S', 'E', 'D', 'X'};
const int F_Indent[] = {0, 2, 4, 6, 0};

int F_RelinquishingPut(int character, void* argument) {
    // Lets other ready tasks run between characters, as long output would
    // otherwise hold the processor.
    if (NU_Current_Task_Pointer() != nullptr) NU_Relinquish();
    return UTL_FormatPutChar(character, argument);
}

struct F_Capped {
    char* cursor;
    char* end;  // last usable position (room for the terminator after it)
};
int F_CappedPut(int character, void* argument) {
    F_Capped* c = static_cast<F_Capped*>(argument);
    if (c->cursor < c->end) F_RelinquishingPut(character, &c->cursor);
    return character;
}

void F_Emit(const char* line) {
    if (F_Output != nullptr) F_Output(line);
    else MON_StringPrint(line);
}

}  // namespace

// ---- Levels -----------------------------------------------------------------------------

VBS_Level VBS_LevelOfBits(u32 level_bits) {
    switch (level_bits & 0xFFFFu & VBS_LEVEL_MASK) {
        case VBS_CUSTOMER: return VBS_LEVEL_CUSTOMER;
        case VBS_SERVICE: return VBS_LEVEL_SERVICE;
        case VBS_EXPERT: return VBS_LEVEL_EXPERT;
        case VBS_DEBUG: return VBS_LEVEL_DEBUG;
        case VBS_ALWAYS: return VBS_LEVEL_OFF;
        default: F_Fatal("Invalid VBS user level enumeration", __LINE__);
    }
}

u32 VBS_BitsOfLevel(VBS_Level level) {
    switch (level) {
        case VBS_LEVEL_CUSTOMER: return VBS_CUSTOMER;
        case VBS_LEVEL_SERVICE: return VBS_SERVICE;
        case VBS_LEVEL_EXPERT: return VBS_EXPERT;
        case VBS_LEVEL_DEBUG: return VBS_DEBUG;
        default: return 0;
    }
}

const char* VBS_LevelName(VBS_Level level) {
    switch (level) {
        case VBS_LEVEL_CUSTOMER: return "customer";
        case VBS_LEVEL_SERVICE: return "service";
        case VBS_LEVEL_EXPERT: return "expert";
        case VBS_LEVEL_DEBUG: return "debug";
        case VBS_LEVEL_OFF: return "off";
        default: return "INVALID";
    }
}

bool VBS_LevelCheck(u32 level_bits, u32 subsystem_id) {
    const u32 bits = level_bits & VBS_LEVEL_MASK;
    const VBS_Level c = VBS_LevelOfBits(bits);
    const VBS_Level s = F_LevelGet(subsystem_id & VBS_SUBSYSTEM_MASK);
    const VBS_Level u = F_UserLevel;
    // A message passes when the user level or the subsystem level reaches it: a service message
    // (1) prints with user customer (0) and subsystem debug (3), an expert message (2) does not
    // with customer and service. VBS_ALWAYS skips the test because its level value is 4, above the
    // others.
    if (bits != 0 && (u < c || u == VBS_LEVEL_OFF) && s < c) return false;
    // An off subsystem prints nothing, not even VBS_ALWAYS messages.
    return s != VBS_LEVEL_OFF;
}

bool VBS_MessageCheck(VBS_Code code) { return VBS_LevelCheck(code & VBS_LEVEL_MASK, code & VBS_SUBSYSTEM_MASK); }

u16 VBS_UserLevelGet(u32* level_bits) {
    if (level_bits != nullptr) *level_bits = VBS_BitsOfLevel(F_UserLevel);
    return 0;
}

u16 VBS_UserLevelSet(u32 level_bits) {
    F_UserLevel = VBS_LevelOfBits(level_bits);
    return VBS_LevelsSave();
}

u16 VBS_SubsystemLevelGet(u32 subsystem_id, VBS_Level* level) {
    if (!F_Registered(subsystem_id)) return VBS_SUBSYSTEM_NOT_REGISTERED;
    if (level != nullptr) *level = F_LevelGet(subsystem_id);
    return 0;
}

u16 VBS_SubsystemLevelSet(u32 subsystem_id, VBS_Level level) {
    // F_LevelPut does not mask the level, so a value over 15 would spill into the neighbouring
    // subsystem's bits.
    if (level > VBS_LEVEL_OFF) F_Fatal("Invalid VBS subsystem verbose level enumeration", __LINE__);
    if (subsystem_id == 0) {
        // Unregistered entries are set too, so a subsystem registered later starts with this
        // level.
        for (u32 id = 0; id < F_SUBSYSTEMS; ++id) F_LevelPut(id, level);
    } else {
        if (!F_Registered(subsystem_id)) return VBS_SUBSYSTEM_NOT_REGISTERED;
        F_LevelPut(subsystem_id, level);
    }
    return VBS_LevelsSave();
}

u32 VBS_LisrCountGet(void) { return F_LisrCount; }

// ---- Names ----------------------------------------------------------------------------------

const char* VBS_SubsystemNameGet(u32 subsystem_id) {
    F_NamesInit();
    return subsystem_id < F_SUBSYSTEMS ? F_Names[subsystem_id] : "---";
}

void VBS_SubsystemNameSet(u32 subsystem_id, const char* short_name) {
    F_NamesInit();
    if (subsystem_id >= F_SUBSYSTEMS || short_name == nullptr || short_name[0] == '\0') return;
    // Has to come before the name is written, as F_Registered judges by the name; renaming a known
    // id thus takes no second place in the order.
    if (!F_Registered(subsystem_id)) F_Order[F_OrderCount++] = static_cast<u16>(subsystem_id);
    std::memset(F_Names[subsystem_id], 0, 4);
    std::strncpy(F_Names[subsystem_id], short_name, 3);
}

u32 VBS_RegisteredCountGet(void) { return F_OrderCount; }
u32 VBS_RegisteredIdGet(u32 position) { return position < F_OrderCount ? F_Order[position] : 0; }

// ---- Printing -----------------------------------------------------------------------------------

int VBS_PrintfValist(VBS_Code code, const char* format, va_list args) {
    if (NUC_InLisrGet()) {
        F_LisrCount = F_LisrCount + 1;
        return 0;
    }
    const u32 bits = code & VBS_LEVEL_MASK;
    const u32 id = code & VBS_SUBSYSTEM_MASK;
    if (!VBS_LevelCheck(bits, id)) return 0;
    const VBS_Level level = VBS_LevelOfBits(bits);

    // The line's format: letter, blank, name, ": ", indentation, then the
    // caller's format as far as it fits.
    char line_format[F_WORK];
    int prefix = 0;
    line_format[prefix++] = F_Letters[level];
    line_format[prefix++] = ' ';
    for (const char* n = VBS_SubsystemNameGet(id); *n != '\0'; ++n) line_format[prefix++] = *n;
    line_format[prefix++] = ':';
    line_format[prefix++] = ' ';
    for (int k = 0; k < F_Indent[level]; ++k) line_format[prefix++] = ' ';
    line_format[prefix] = '\0';
    // For a service message of VBS the prefix is 9 characters, "S VBS:" and three blanks, which
    // leaves 140 of the 149 for the caller's format; strncat adds the terminator.
    std::strncat(line_format, format != nullptr ? format : "", F_WORK - 1 - prefix);

    // Kept on the stack, since F_RelinquishingPut lets other tasks run, and print, while this line
    // is being built.
    char line[F_WORK];
    F_Capped capped{line, line + F_WORK - 1};
    va_list copy;
    va_copy(copy, args);
    UTL_Format(F_CappedPut, &capped, line_format, &copy, nullptr);
    va_end(copy);
    *capped.cursor = '\0';
    int length = static_cast<int>(capped.cursor - line);

    if (length > F_MAX_LINE) {
        // The last stored character gives way to a line end: at 120 characters that is position
        // 119, and the length stays 120.
        line[length - 1] = '\n';
        // Given only where expert messages of this subsystem would print. It goes out ahead of the
        // long line and tells how much room the prefix leaves: 98-9=89 for a prefix of 9.
        if (VBS_LevelCheck(VBS_EXPERT, id)) {
            char warning[F_WORK];
            int w = UTL_Sprintf(warning, "*** NEXT LINE EXCEEDS %d CHAR.  Max input length: %d-%d=%d ", F_WARN_WIDTH,
                                F_WARN_WIDTH, prefix, F_WARN_WIDTH - prefix);
            while (w < F_WARN_WIDTH) warning[w++] = '-';
            warning[w++] = '\n';
            warning[w] = '\0';
            F_Emit(warning);
        }
    }
    F_Emit(line);
    return length;
}

int VBS_Printf(VBS_Code code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = VBS_PrintfValist(code, format, args);
    va_end(args);
    return count;
}

void VBS_OutputHookSet(VBS_OutputFn hook) { F_Output = hook; }

// ---- Stored levels --------------------------------------------------------------------------------

void VBS_LevelsPack(u8 image[VBS_STORED_SIZE]) {
    u32 words[16] = {};
    // Two bits per subsystem, sixteen to a word, make 64 bytes: id 30 goes to word 1 at bit 28.
    // The user level fills the last four bytes.
    for (u32 id = 0; id < F_SUBSYSTEMS; ++id) words[id / 16] |= (static_cast<u32>(F_LevelGet(id)) & 3u) << (2 * (id % 16));
    const u32 user = F_UserLevel;
    std::memcpy(image, words, sizeof words);
    std::memcpy(image + 64, &user, sizeof user);
}

void VBS_LevelsUnpack(const u8 image[VBS_STORED_SIZE]) {
    u32 words[16];
    u32 user;
    std::memcpy(words, image, sizeof words);
    std::memcpy(&user, image + 64, sizeof user);
    for (u32 id = 0; id < F_SUBSYSTEMS; ++id) F_LevelPut(id, static_cast<VBS_Level>((words[id / 16] >> (2 * (id % 16))) & 3u));
    // A stored user level above 4 becomes customer, so damaged data cannot put an invalid level
    // into the filter.
    F_UserLevel = user <= VBS_LEVEL_OFF ? static_cast<VBS_Level>(user) : VBS_LEVEL_CUSTOMER;
}

namespace {
u16 F_Key(STG_Key* key) { return PRM_KeyMake(key, VBS_STORAGE_KEY, STG_MEDIUM_BBRAM); }
}  // namespace

void VBS_LevelsLoad(void) {
    // Zero is the customer level, so a return below that skips the unpacking leaves working
    // defaults.
    std::memset(F_Levels, 0, sizeof F_Levels);
    F_UserLevel = VBS_LEVEL_CUSTOMER;
    u8 image[VBS_STORED_SIZE] = {};
    VBS_LevelsPack(image);
    STG_Key key;
    if (F_Key(&key) != 0) return;
    u16 status = STG_Read(key, image, VBS_STORED_SIZE);
    if (status == STG_ERR_KEY_NOT_FOUND) {
        VBS_LevelsPack(image);
        STG_Write(key, image, VBS_STORED_SIZE);
        return;
    }
    // A record of another size cannot be unpacked, so it is replaced by the defaults.
    if (status == STG_ERR_WRONG_SIZE) {
        STG_Delete(key);
        VBS_LevelsPack(image);
        STG_Write(key, image, VBS_STORED_SIZE);
        return;
    }
    if (status != 0) return;  // storage trouble: the defaults stay
    VBS_LevelsUnpack(image);
}

u16 VBS_LevelsSave(void) {
    u8 image[VBS_STORED_SIZE];
    VBS_LevelsPack(image);
    STG_Key key;
    const u16 status = F_Key(&key);
    if (status != 0) return status;
    return STG_Write(key, image, VBS_STORED_SIZE);
}
