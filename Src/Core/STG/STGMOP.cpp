// Storage monitor commands: "stg erase|read|write|delete|list|status|verify|
// optimize [flash|ram|temp]".
#include <cstdarg>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

namespace {

// These handlers are declared ahead of their bodies because F_Cmds needs their addresses as
// template arguments. A typed command reaches its handler through the table. The handler opens the
// command with F_Begin, calls one STG service or a few, prints through F_Out and closes with
// F_End, whose result is the status it returns.
int F_Help(MON_CmdContext context);
int F_Erase(MON_CmdContext context, u16 medium);
int F_Read(MON_CmdContext context, u16 medium);
int F_Write(MON_CmdContext context, u16 medium);
int F_Delete(MON_CmdContext context, u16 medium);
int F_List(MON_CmdContext context, u16 medium);
int F_Status(MON_CmdContext context, u16 medium);
int F_Verify(MON_CmdContext context, u16 medium);
int F_Optimize(MON_CmdContext context, u16 medium);

// A table handler receives only the context, so the medium is fixed at compile time. Each pair of
// Fn and Medium gives a separate function with the plain handler signature, and one F_Erase can
// serve three table records without looking at the typed words.
template <int (*Fn)(MON_CmdContext, u16), u16 Medium>
int F_On(MON_CmdContext context) {
    return Fn(context, Medium);
}

#define F_FLASH(fn) F_On<fn, STG_MEDIUM_FLASH>
#define F_RAM(fn) F_On<fn, STG_MEDIUM_BBRAM>
#define F_TEMP(fn) F_On<fn, STG_MEDIUM_TEMP>

const u8 D = MOP_ACCESS_DEVELOPER;
const u8 FLD = MOP_ACCESS_FIELD;
// Depth 5 shares its byte with two flags, so one record stands for the whole run of data bytes.
// F_Write therefore asks for the count first and then fetches each item by its position.
const u8 DATA = 5 | MOP_LEVEL_REPEAT | MOP_LEVEL_OPTIONAL;

// The fifth field is the depth in the command tree, and a record belongs to the nearest one above
// it with a smaller depth: "stg read ram 1234" goes through depths 1, 2, 3 and 4. Order therefore
// matters, and moving a "key" record away from its medium changes what it means. Records with a
// null handler only lead to deeper ones. Commands that change or show stored items need D, while
// help, status, verify and optimize need FLD.
const MOP_CmdRecord F_Cmds[] = {
    {"stg", F_Help, nullptr, "Non-Volatile Storage (STG) Command Help", 1, FLD},

    {"erase", nullptr, nullptr, "Erase non-volatile storage", 2, D},
    {"flash", F_FLASH(F_Erase), nullptr, "Erase flash non-volatile storage", 3, D},
    {"ram", F_RAM(F_Erase), nullptr, "Erase battery-backed ram non-volatile storage", 3, D},
    {"temp", F_TEMP(F_Erase), nullptr, "Erase temporary ram volatile storage", 3, D},

    {"read", nullptr, nullptr, "Read item from non-volatile storage", 2, D},
    {"flash", nullptr, nullptr, "Read item from flash NVS", 3, D},
    {"key", F_FLASH(F_Read), &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"ram", nullptr, nullptr, "Read item from battery-backed RAM NVS", 3, D},
    {"key", F_RAM(F_Read), &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"temp", nullptr, nullptr, "Read item from temporary RAM VS", 3, D},
    {"key", F_TEMP(F_Read), &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},

    {"write", nullptr, nullptr, "Write item to NVS", 2, D},
    {"flash", nullptr, nullptr, "Write item to flash NVS", 3, D},
    {"key", nullptr, &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"data", F_FLASH(F_Write), &MOP_ArgTypeHex, "Data bytes to write, in hex", DATA, D},
    {"ram", nullptr, nullptr, "Write item to battery-backed RAM NVS", 3, D},
    {"key", nullptr, &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"data", F_RAM(F_Write), &MOP_ArgTypeHex, "Data bytes to write, in hex", DATA, D},
    {"temp", nullptr, nullptr, "Write item to temporary RAM VS", 3, D},
    {"key", nullptr, &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"data", F_TEMP(F_Write), &MOP_ArgTypeHex, "Data bytes to write, in hex", DATA, D},

    {"delete", nullptr, nullptr, "Delete item from NVS", 2, D},
    {"flash", nullptr, nullptr, "Delete item from flash NVS", 3, D},
    {"key", F_FLASH(F_Delete), &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"ram", nullptr, nullptr, "Delete item from battery-backed RAM NVS", 3, D},
    {"key", F_RAM(F_Delete), &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},
    {"temp", nullptr, nullptr, "Delete item from temporary RAM VS", 3, D},
    {"key", F_TEMP(F_Delete), &MOP_ArgTypeUnsigned, "STG Key value (decimal)", 4, D},

    {"list", nullptr, nullptr, "Display items in NVS", 2, D},
    {"flash", F_FLASH(F_List), nullptr, "Display items from flash NVS", 3, D},
    {"ram", F_RAM(F_List), nullptr, "Display items from battery-backed RAM NVS", 3, D},
    {"temp", F_TEMP(F_List), nullptr, "Display items from temporary RAM VS", 3, D},

    {"status", nullptr, nullptr, "Display status of NVS", 2, FLD},
    {"flash", F_FLASH(F_Status), nullptr, "Display status of flash NVS", 3, FLD},
    {"ram", F_RAM(F_Status), nullptr, "Display status of battery-backed RAM NVS", 3, FLD},
    {"temp", F_TEMP(F_Status), nullptr, "Display status of temporary RAM VS", 3, FLD},

    {"verify", nullptr, nullptr, "Verify NVS", 2, FLD},
    {"flash", F_FLASH(F_Verify), nullptr, "Verify flash NVS", 3, FLD},
    {"ram", F_RAM(F_Verify), nullptr, "Verify battery-backed RAM NVS", 3, FLD},
    {"temp", F_TEMP(F_Verify), nullptr, "Verify temporary RAM VS", 3, FLD},

    {"optimize", nullptr, nullptr, "Optimize NVS", 2, FLD},
    {"flash", F_FLASH(F_Optimize), nullptr, "Optimize flash NVS", 3, FLD},
    {"ram", F_RAM(F_Optimize), nullptr, "Optimize battery-backed RAM NVS", 3, FLD},
    {"temp", F_TEMP(F_Optimize), nullptr, "Optimize temporary RAM VS", 3, FLD},
};
// Adding or removing a record stops the build until this number is changed too, so an accidental
// edit of the table is noticed.
static_assert(sizeof F_Cmds / sizeof F_Cmds[0] == 45, "the stg block has 45 records");

}  // namespace

void STGMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

namespace {

// Largest record the commands hold on the stack. Exactly 256 bytes still fit; beyond that F_Read
// refuses, F_List prints a note instead of the data, and F_Write cuts the input.
#define F_BUFFER_SIZE 256u
// Each byte prints as three characters, so 26 bytes take 78 and the terminator makes 79, which
// fits the 80-byte print buffer in F_Read. A larger value needs a larger buffer there.
#define F_BYTES_PER_LINE 26u

// Shared by all commands and read afresh by F_Begin, F_Out, F_End and F_Held. A change in the
// middle of a command could begin it on the monitor and never end it there.
STGMOP_OutputHook F_Hook = nullptr;

// The text is formatted once into a local buffer, so hook and monitor get the same string. It is
// passed on through "%s" because a percent sign in the finished text must not be taken as a format
// again.
int F_Out(MON_CmdContext context, const char* format, ...) {
    char text[MON_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    UTL_Vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (F_Hook != nullptr)
        F_Hook(text);
    else
        MON_CmdPrintf(context, 1, "%s", text);
    return 0;
}

int F_Begin(MON_CmdContext context, const char* text) {
    if (F_Hook == nullptr) MON_CmdBegin(context, text, 0, 0);
    return 0;
}

// Hands the status back with or without a hook, so a handler can finish with "return F_End(...)"
// and a hooked caller still sees the result.
int F_End(MON_CmdContext context, u16 status) {
    if (F_Hook == nullptr) MON_CmdEnd(context, status);
    return status;
}

// Per medium: the names each command prints.
struct F_MediumTexts {
    u16 medium;
    // A complete format with the medium already named in it; its single %s takes the result word,
    // "OK\n" or "FAILED\n".
    const char* erase_name;       // "Erase %s Nvs"
    const char* short_name;       // verify and optimise lines
    // Kept apart from short_name because the temporary RAM is spelled differently in the two
    // lines: "Temp RAM vs" here, "Temp RAM Vs" for optimize.
    const char* verify_name;
    const char* directory_title;
    const char* directory_rule;
    const char* status_title;
    // Used directly as a format, so it must hold exactly one %u for the status code.
    const char* status_failure;
};

const F_MediumTexts F_Texts[] = {
    {STG_MEDIUM_FLASH, "Erase Flash Nvs ... %s", "FLASH Nvs", "FLASH Nvs", "\nFlash NVS Directory\n",
     "-------------------\n", "FLASH NVS Status:\n", "\nFailure obtaining Flash NVS Status. Code: %u \n"},
    {STG_MEDIUM_BBRAM, "Erase BBRam Nvs ... %s", "BBRam Nvs", "BBRam Nvs", "\nBBRam NVS Directory:\n",
     "-------------------\n", "\nBBRam NVS Status:\n", "\nFailure obtaining BBRam NVS Status. Code: %u \n"},
    {STG_MEDIUM_TEMP, "Erase Ram Nvs ... %s", "Temp RAM Vs", "Temp RAM vs", "\nTemp RAM VS Directory:\n",
     "----------------------\n", "\nRAM VS Status:\n", "\nFailure obtaining RAM VS Status. Code: %u \n"},
};

// An id not in the table gets the flash texts, so the reference is valid for any input. The
// command table passes only the three listed ids.
const F_MediumTexts& F_TextsOf(u16 medium) {
    for (const F_MediumTexts& t : F_Texts)
        if (t.medium == medium) return t;
    return F_Texts[0];
}

// The decimal key typed: table k / 100, item k % 100.
u16 F_KeyGet(MON_CmdContext context, u16 medium, STG_Key* key) {
    // Starts at 0 because the result of the argument fetch is not looked at.
    u32 k = 0;
    MOP_ArgIntegerGet("key", &k);
    const u32 table = k / 100u;
    // 1234 gives table 12 and item 34. The table is capped before the cast to 16 bits: 6553600
    // gives table 65536, which would otherwise wrap to 0 and name a key in a different table.
    const u16 s = STG_KeyMake(key, table > 0xFFFFu ? 0xFFFFu : static_cast<u16>(table), static_cast<u16>(k % 100u),
                              medium);
    if (s != 0) F_Out(context, "\nError in <KEY> input parameter: (range?) %lu\n", k);
    return s;
}

int F_Help(MON_CmdContext context) {
    F_Begin(context, "stg");
    F_Out(context, "STG subsystem commands:\n");
    F_Out(context, "stg erase    [flash|ram|temp]\n");
    F_Out(context, "stg read     [flash|ram|temp] <KEY>\n");
    F_Out(context, "stg write    [flash|ram|temp] <KEY> Data1 Data2 ...\n");
    F_Out(context, "stg delete   [flash|ram|temp] <KEY>\n");
    F_Out(context, "stg list     [flash|ram|temp]\n");
    F_Out(context, "stg status   [flash|ram|temp]\n");
    F_Out(context, "stg verify   [flash|ram|temp]\n");
    F_Out(context, "stg optimize [flash|ram|temp]\n");
    return F_End(context, 0);
}

// A parameter is read from its stored record each time it is asked for:
// writing, deleting or erasing stored records under the parameters changes
// what a running holder reads by name, whichever it is. Not while any holds
// anything (a hooked caller has no line to refuse).
constexpr u32 F_ALL_HELD = PRD_HOLD_DEVICES | PRD_HOLD_PLATE | PRD_HOLD_CAMERA | PRD_HOLD_PATTERN |
                           PRD_HOLD_IMAGE_TASK | PRD_HOLD_SEQUENCE;
// True means the command was refused and the handler must return before it touches storage. With a
// hook set the test stops at its first half, so the holders are not asked and the change goes
// ahead.
bool F_Held(MON_CmdContext context) { return F_Hook == nullptr && PRD_HolderLineRefused(context, F_ALL_HELD); }

int F_Erase(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg erase");
    if (F_Held(context)) return 0;
    const u16 s = STG_Erase(medium);
    F_Out(context, F_TextsOf(medium).erase_name, s == 0 ? "OK\n" : "FAILED\n");
    return F_End(context, s);
}

// Data bytes as "%02X" with a separator, in lines of at most per_line bytes
// (0: one run), each ended by "\n" when lines are asked for.
void F_Bytes(MON_CmdContext context, const u8* data, u32 length, const char* format, char* line, u32 line_size) {
    u32 used = 0;
    line[0] = '\0';
    for (u32 i = 0; i < length; ++i) {
        used += static_cast<u32>(UTL_Snprintf(line + used, line_size - used, format, data[i]));
        // At least four bytes must stay free for the next item: two digits, one separator and the
        // terminator. With "%02X" and the 160-byte line of F_List, a piece goes out after 79 bytes
        // (158 characters), so 256 bytes print as three pieces of 79 and one of 19.
        if (used + 4 > line_size) {
            F_Out(context, "%s", line);
            used = 0;
            line[0] = '\0';
        }
    }
    if (used > 0) F_Out(context, "%s", line);
}

// Asks for the stored size first, since STG_Read is told exactly how many bytes to deliver.
// Nothing is printed as data until the read has succeeded.
int F_Read(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg read");
    STG_Key key;
    u16 s = F_KeyGet(context, medium, &key);
    if (s != 0) return F_End(context, s);
    u16 length = 0;
    s = STG_SizeGet(key, &length);
    if (s != 0) return F_End(context, s);
    // Must come before STG_Read, because data has room for F_BUFFER_SIZE bytes only.
    if (length > F_BUFFER_SIZE) {
        F_Out(context, "\nError: Internal buffer too small to hold Key Data\n");
        return F_End(context, s);
    }
    u8 data[F_BUFFER_SIZE];
    s = STG_Read(key, data, length);
    if (s != 0) return F_End(context, s);
    F_Out(context, "\nKey %u successfully read from Nvs - Data:\n", static_cast<u32>(key.key));
    void* buffer = nullptr;
    // NU_NO_SUSPEND makes the request fail at once instead of waiting for memory, so a short pool
    // cannot stall the monitor here.
    if (UTL_BufferFalloc(&buffer, 80, NU_NO_SUSPEND, 0) != 0 || buffer == nullptr) {
        F_Out(context, "\nError: Failure allocating internal memory for print buffer\n");
        return F_End(context, s);
    }
    char* line = static_cast<char*>(buffer);
    // A record of 60 bytes prints as lines of 26, 26 and 8 bytes. The inner loop stops at the
    // record's end, so the last line may be short, and an empty record prints no line.
    for (u32 at = 0; at < length; at += F_BYTES_PER_LINE) {
        u32 used = 0;
        line[0] = '\0';
        for (u32 i = at; i < length && i < at + F_BYTES_PER_LINE; ++i)
            used += static_cast<u32>(UTL_Snprintf(line + used, 80 - used, "%02X ", static_cast<u32>(data[i])));
        F_Out(context, "%s\n", line);
    }
    // The loop above has no early return; one added there would have to free the buffer as well.
    UTL_BufferFree(buffer);
    return F_End(context, s);
}

int F_Write(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg write");
    if (F_Held(context)) return 0;
    STG_Key key;
    u16 s = F_KeyGet(context, medium, &key);
    if (s != 0) return F_End(context, s);
    u32 count = MOP_ArgCount("data");
    // Keeps the loop below inside data. A longer list is reported and cut to its first 256 items,
    // and the write then goes on with those.
    if (count > F_BUFFER_SIZE) {
        F_Out(context, "\nToo many data items. Max is %u items [bytes]\n", F_BUFFER_SIZE);
        count = F_BUFFER_SIZE;
    }
    u8 data[F_BUFFER_SIZE];
    for (u32 i = 0; i < count; ++i) {
        u32 value = 0;
        MOP_ArgIntegerGetNth("data", &value, static_cast<u16>(i));
        // Only the low eight bits are kept: an item of 1A5 is stored as A5.
        data[i] = static_cast<u8>(value & 0xFFu);
    }
    s = STG_Write(key, data, count);
    if (s == 0) F_Out(context, "\nKey %d successfully written to nvs.\n", static_cast<s32>(key.key));
    return F_End(context, s);
}

int F_Delete(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg delete");
    if (F_Held(context)) return 0;
    STG_Key key;
    u16 s = F_KeyGet(context, medium, &key);
    if (s != 0) return F_End(context, s);
    s = STG_Delete(key);
    if (s == 0) F_Out(context, "\nKey %u successfully deleted from Nvs.\n", static_cast<u32>(key.key));
    return F_End(context, s);
}

// Walks the directory with one cursor, which each STG_DirectoryNext call moves to the next item
// and which then serves as the key for STG_Read. Only key and length come from the walk, so the
// data is read separately for each line.
int F_List(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg list");
    const F_MediumTexts& t = F_TextsOf(medium);
    F_Out(context, "%s", t.directory_title);
    F_Out(context, "%s", t.directory_rule);
    STG_Key cursor = {medium, 0};
    u16 length = 0;
    u16 s = STG_DirectoryNext(&cursor, &length);
    // Reaching the end on the very first call means there are no items. That is a normal answer,
    // so the command ends with status 0.
    if (s == STG_ERR_END) {
        F_Out(context, "** empty **\n");
        return F_End(context, 0);
    }
    if (s != 0) {
        F_Out(context, "STG Directory (start) service failure (%lu)\n", static_cast<u32>(s));
        return F_End(context, s);
    }
    F_Out(context, "Key:   Size: Data:\n");
    bool first = true;
    char line[160];
    while (s == 0) {
        F_Out(context, "%5u %5u  ", static_cast<u32>(cursor.key), static_cast<u32>(length));
        // An oversized item gets a note in place of its data and the walk continues, so the items
        // after it are still listed.
        if (length > F_BUFFER_SIZE) {
            F_Out(context, " ** data block too big to retrieve **\n");
        } else {
            u8 data[F_BUFFER_SIZE];
            const u16 r = STG_Read(cursor, data, length);
            // A failed read ends the listing with that status. The flag only picks the wording,
            // depending on whether an earlier item was already listed.
            if (r != 0) {
                if (first) {
                    F_Out(context, " NVS is corrupt (%lu)\n", static_cast<u32>(r));
                } else {
                    F_Out(context, " ** Nvs is corrupt **(%lu)\n", static_cast<u32>(r));
                }
                return F_End(context, r);
            }
            F_Bytes(context, data, length, "%02X", line, sizeof line);
            F_Out(context, "\n");
        }
        first = false;
        s = STG_DirectoryNext(&cursor, &length);
    }
    // The loop ends on any non-zero status. STG_ERR_END is the regular finish and becomes 0;
    // anything else is a failure of the walk and is passed on.
    return F_End(context, s == STG_ERR_END ? 0 : s);
}

int F_Status(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg status");
    const F_MediumTexts& t = F_TextsOf(medium);
    STG_Status st;
    const u16 s = STG_StatusGet(medium, &st);
    // st is printed only after a successful call; on failure the medium's own message with the
    // code replaces the whole table.
    if (s != 0) {
        F_Out(context, t.status_failure, static_cast<u32>(s));
        return F_End(context, s);
    }
    F_Out(context, "%s", t.status_title);
    F_Out(context, "Storage Size:      %8lu bytes\n", st.size);
    F_Out(context, "Used Storage:      %8lu bytes\n", st.used);
    F_Out(context, "Free Storage:      %8lu bytes\n", st.free);
    F_Out(context, "Active Keys:       %8lu\n", st.active_keys);
    F_Out(context, "Deleted Keys:      %8lu\n", st.deleted_keys);
    F_Out(context, "RAM Table Size:    %8lu\n", static_cast<u32>(st.index_capacity));
    F_Out(context, "RAM Table Entries: %8lu\n", static_cast<u32>(st.index_entries));
    F_Out(context, "Primary Status:    %8u\n", static_cast<u32>(st.primary_state));
    F_Out(context, "Secondary Status:  %8u\n", static_cast<u32>(st.secondary_state));
    return F_End(context, s);
}

int F_Verify(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg verify");
    // Preset to 0 so that only STG_Verify can turn it on. It is looked at only when the status is
    // 0, so a failed verify prints FAILED whatever the flag says.
    u8 restored = 0;
    const u16 s = STG_Verify(medium, &restored);
    const char* name = F_TextsOf(medium).verify_name;
    if (s != 0)
        F_Out(context, "\nVerify %s ... FAILED\n", name);
    else if (restored)
        F_Out(context, "\nVerify %s ... OK (Recovered from Backup NVS)\n", name);
    else
        F_Out(context, "\nVerify %s ... OK\n", name);
    return F_End(context, s);
}

int F_Optimize(MON_CmdContext context, u16 medium) {
    F_Begin(context, "stg optimize");
    const u16 s = STG_Optimize(medium);
    // Both strings take the medium name as their one argument, so either can be chosen as the
    // format.
    F_Out(context, s == 0 ? "\nOptimize %s ... OK\n" : "\nOptimize %s ... FAILED\n", F_TextsOf(medium).short_name);
    return F_End(context, s);
}

}  // namespace

void STGMOP_OutputHookSet(STGMOP_OutputHook hook) { F_Hook = hook; }
