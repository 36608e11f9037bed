// Public interface of the parameter subsystem (PRM): typed, named, persistent
// settings with defaults, limits, units and access rules, kept one storage
// record per parameter under the parameter key.
//
// A subsystem declares its parameters as a static array of PRM_ParamDef rows
// ended by a row whose key is 0 and registers it during its initialisation:
//
//   const PRM_ParamDef F_Params[] = {
//       {4201, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &F_Def, &F_Max, &F_Min,
//        "Speed", "rpm", nullptr, PRM_ACCESS_ALWAYS, 1, nullptr},
//       {0},  // end of the table
//   };
//   ERR_NOFAIL(PRM_RegisterTable(42, "drum", F_Params), "DRSINIT");
//
// Rows, names and default/limit values are referenced, not copied: they must
// outlive the registration (static storage).
#pragma once
#include "Platform/Types.h"
#include "Core/STG/STG.h"

// ---------------------------------------------------------------------------
// Keys, ids and codes

typedef u16 PRM_Key;  // table id * 100 + item (item 0..99)

constexpr u16 PRM_SUBSYSTEM_ID = 10;
constexpr u16 PRM_TABLE_ID_MAX = 67;     // registrable table ids 1..67
constexpr u16 PRM_TABLE_SLOTS = 69;      // slots for table ids 0..68
constexpr u16 PRM_TABLE_ROWS_MAX = 100;  // rows per table (end row not counted)
constexpr u16 PRM_ELEMENTS_MAX = 256;    // values per copy: 1..256
constexpr u16 PRM_STRING_MAX = 32;       // string buffer incl. terminator
constexpr u16 PRM_COPIES_MAX = 32;       // copies: 1..32
constexpr u16 PRM_NAME_MAX = 180;        // name and units text length

// Data types (PRM_ParamDef::data_type). 4 does not exist.
typedef u32 PRM_DataType;
constexpr PRM_DataType PRM_TYPE_U16 = 0;
constexpr PRM_DataType PRM_TYPE_S16 = 1;
constexpr PRM_DataType PRM_TYPE_U32 = 2;
constexpr PRM_DataType PRM_TYPE_S32 = 3;
constexpr PRM_DataType PRM_TYPE_FIXED = 5;   // three decimals, stored as s32 value*1000
constexpr PRM_DataType PRM_TYPE_STRING = 6;  // zero-terminated, `elements` bytes per copy
constexpr PRM_DataType PRM_TYPE_BOOL = 7;    // bit array, 16 elements per u16 word

// Storage classes: the row refers to a class byte. Rows normally point at one
// of the constants below.
constexpr u8 PRM_STGCLASS_DEFAULT = 0;  // battery-backed RAM if present, else flash
constexpr u8 PRM_STGCLASS_FLASH = 1;
constexpr u8 PRM_STGCLASS_BBRAM = 2;
constexpr u8 PRM_STGCLASS_RAM = 3;      // RAM only: refused at registration (34017)
constexpr u8 PRM_STGCLASS_TEMPRAM = 4;  // temporary RAM, lost at restart
extern const u8 PRM_StorageDefault;
extern const u8 PRM_StorageFlash;
extern const u8 PRM_StorageBbram;
extern const u8 PRM_StorageTempRam;

// Storage media numbers (low half of an STG_Key).
constexpr u16 PRM_MEDIUM_FLASH = 1;
constexpr u16 PRM_MEDIUM_BBRAM = 2;
constexpr u16 PRM_MEDIUM_TEMPRAM = 4;

// Monitor access classes (PRM_ParamDef::access_class).
constexpr u32 PRM_ACCESS_DEBUG = 0;      // shown and changed only at DEBUG level
constexpr u32 PRM_ACCESS_ALWAYS = 1;     // shown and changed always
constexpr u32 PRM_ACCESS_HAZARDOUS = 3;  // shown always, changed with hazardous media enabled
constexpr u32 PRM_ACCESS_READONLY = 4;   // shown always, never changed

// Monitor parameter access levels.
constexpr u32 PRM_LEVEL_NORMAL = 0;
constexpr u32 PRM_LEVEL_DEBUG = 1;
constexpr u32 PRM_LEVEL_HAZARDOUS = 2;

// Change-callback argument when the change does not come from the monitor.
// It must differ from every monitor command context (the console's is -1),
// or a routine could not tell a typed change from one made by the firmware.
constexpr u32 PRM_CALLBACK_NO_CONTEXT = 0x80000000u;
// Answered by a change callback called with a monitor command context when it
// ends that command itself later (MON_CmdEnd, for example once a device has
// taken the value); the monitor's set command then leaves the ending to it.
constexpr u16 PRM_CALLBACK_ENDS_COMMAND = 0xFFFFu;
// How a change callback that answered PRM_CALLBACK_ENDS_COMMAND ends the
// command: with the status of its device for the copy it was given. A set
// that changed several copies ends once every copy has answered; the copies
// the device refused are put back as they were and named, and the command
// fails with the first refusal. Callable from any task.
void PRM_CommandChangeEnd(u32 argument, u16 copy, u16 status);

// Error codes (subsystem 10).
enum : u16 {
    PRM_ERR_INVALID_ARGS = 34000,       // "Invalid function parameter(s) sent into API function"
    PRM_ERR_INVALID_GROUP_ID = 34001,
    PRM_ERR_DUPLICATE_TABLE = 34002,
    PRM_ERR_INVALID_TABLE = 34003,
    PRM_ERR_DUPLICATE_KEY = 34004,
    PRM_ERR_INVALID_KEY = 34005,
    PRM_ERR_SEARCH_COMPLETE = 34006,
    PRM_ERR_SIZE_MISMATCH = 34007,
    PRM_ERR_GROUP_NOT_FOUND = 34008,
    PRM_ERR_PARAM_NOT_FOUND = 34009,
    PRM_ERR_COPY_INDEX = 34010,
    PRM_ERR_ELEMENT_INDEX = 34011,
    PRM_ERR_SYNTAX = 34012,
    PRM_ERR_RANGE = 34013,              // raised as a parameterized error (name, key)
    PRM_ERR_STRING_SYNTAX = 34014,
    PRM_ERR_STRING_LENGTH = 34015,
    PRM_ERR_INTERNAL = 34016,
    PRM_ERR_NOT_IMPLEMENTED = 34017,
    PRM_ERR_IN_PROGRESS = 34018,
    PRM_ERR_NO_TABLE = 34019,
    PRM_ERR_ZERO_LENGTH = 34020,
    PRM_ERR_BUFFER_TOO_SMALL = 34021,
    PRM_ERR_NO_OVERFLOW_ENTRY = 34022,
    PRM_ERR_GROUP_INCONSISTENT = 34023,
    PRM_ERR_SYSTEM_TABLE_CORRUPT = 34024,
    PRM_ERR_MEDIUM_CORRUPT = 34025,
    PRM_ERR_STG_FAILURE = 34026,
    PRM_ERR_MEDIUM_FULL = 34027,
    PRM_ERR_STG_SIZE = 34028,
    PRM_ERR_NOT_IN_NVS = 34029,
    PRM_ERR_NO_DEFAULT = 34030,
    PRM_ERR_NO_NVS = 34031,
    PRM_ERR_NOT_INITIALIZED = 34032,
    PRM_ERR_NOT_CONFIG_MODE = 34033,
    PRM_ERR_NOT_MEDIA_MODE = 34034,
    PRM_ERR_CONFIG_CODE = 34035,
    PRM_ERR_CONFIG_FAILED = 34036,
    PRM_ERR_CANCELLED = 34037,
    PRM_ERR_READ_ONLY = 34038,
    PRM_ERR_ACCESS_LEVEL = 34039,
    PRM_ERR_NOT_ACCESSIBLE = 34040,
    PRM_ERR_CHANGED = 34041,
};

// ---------------------------------------------------------------------------
// Definition rows

// Called after a successful write (not by the no-check writes). value is the
// changed element in read form (u16, s16, u32, s32, s32 thousandths, the
// copy's string, u8 0/1); size is the type's element size (1 for booleans,
// the buffer length for strings);
// copy and element are 0-based; argument is the monitor command context when
// the change comes from the monitor, PRM_CALLBACK_NO_CONTEXT otherwise.
// The result is not used, except PRM_CALLBACK_ENDS_COMMAND (above).
typedef u16 (*PRM_ChangeCallback)(u16 key, const void* value, u16 size, u16 copy, u16 element,
                                  u32 argument);

// Asked before the monitor shows or changes a parameter: set *hidden to a
// non-zero value to hide it ("not accessible from the diagnostic monitor").
// The third argument is always 0.
typedef u16 (*PRM_AccessibilityRoutine)(u16 key, u8* hidden, u32 reserved);

// Default, minimum and maximum point at: u16 (type 0), s16 (1), u32 (2),
// s32 (3), double (5), const char[] (6, default only) and u8 0/1 (7, default
// only). A null default means zeros (empty string, False); a null limit means
// no limit on that side.
struct PRM_ParamDef {
    u16 key;                                  // 0 ends the table
    const u8* storage_class = nullptr;        // PRM_STGCLASS_*; never null in a valid row
    PRM_DataType data_type = PRM_TYPE_U16;    // PRM_TYPE_*
    u16 elements = 0;                         // values per copy; string: buffer bytes incl. terminator
    u16 copies = 0;
    const void* default_value = nullptr;
    const void* maximum = nullptr;
    const void* minimum = nullptr;
    const char* name = nullptr;               // at most 180 characters, never null
    const char* units = nullptr;              // at most 180 characters, may be null
    PRM_ChangeCallback callback = nullptr;
    u32 access_class = PRM_ACCESS_DEBUG;      // PRM_ACCESS_*
    u32 immediate = 0;                        // 1: takes effect at once; 0: after a restart
    PRM_AccessibilityRoutine accessible = nullptr;
};

// One registry slot per table id 0..68.
struct PRM_TableSlot {
    u16 id;                      // 0 = free
    const char* name;            // group name
    const PRM_ParamDef* rows;
    u32 readers;                 // what a running holder that reads the group holds (PRD_HOLD_*), 0: none
};

// ---------------------------------------------------------------------------
// Start-up, registration and lookups (every call returns a status, 0 = success)

void PRM_Initialize(void);

u16 PRM_RegisterTable(u16 table_id, const char* group_name, const PRM_ParamDef* rows);
u16 PRM_UnregisterTable(u16 table_id, const char* group_name, const PRM_ParamDef* rows);
// A group whose values are read by a holder while it runs (the plot reads
// its geometry, the drum servo and the carriage their limits and scales,
// the media handler its media and mechanisms): `resources` are what that
// holder holds (PRD_HOLD_*). A console line that would change one of the
// group's values is refused while any holder holds any of them, with that
// holder's refusal, before it writes or asks anything: the running holder
// keeps the value it started with.
u16 PRM_TableReadersSet(u16 table_id, u32 resources);

// *def receives a pointer to the registered row.
u16 PRM_ParamDefGet(u16 key, const PRM_ParamDef** def);
u16 PRM_TableNameGet(u16 key, const char** name);
u16 PRM_DefaultGet(u16 key, const void** default_value, PRM_DataType* data_type);

// Iteration: ascending table id, row order within a table. 34006 at the end.
u16 PRM_KeyFirst(u16* key);
u16 PRM_KeyNext(u16* key);
u16 PRM_TableKeyFirst(u16 table_id, u16* key);
u16 PRM_TableKeyNext(u16 table_id, u16* key);

u16 PRM_MediumGet(const PRM_ParamDef* def, u16* medium);

// Storage key of a parameter key on a medium (also used for records stored
// directly under a key, without a table). Any failure: 34005.
u16 PRM_KeyMake(STG_Key* storage_key, u16 key, u16 medium);

// Size in bytes of one copy, and of the whole stored record (all copies).
u16 PRM_CopySizeGet(const PRM_ParamDef* def);
u16 PRM_RecordSizeGet(const PRM_ParamDef* def);

// ---------------------------------------------------------------------------
// Values

// One element of one copy in read form: u16, s16, u32, s32, s32 thousandths,
// the copy's string (buffer of `elements` bytes), u8 0/1. The status is the
// limit check of that element; the value is handed out even on 34013.
u16 PRM_KeyRead(u16 key, u16 copy, u16 element, void* out);
// The whole stored form; length must equal the record length (a boolean
// parameter read with length 1 delivers the low byte of its first word).
u16 PRM_KeyReadAll(u16 key, void* buffer, u16 length);

// Whole stored form: check every element, store, report, callback.
u16 PRM_KeyWrite(u16 key, const void* value, u16 length);
u16 PRM_KeyWriteSilent(u16 key, const void* value, u16 length);   // no report
u16 PRM_KeyWriteNoCheck(u16 key, const void* value, u16 length);  // store only

// One element of one copy. Numbers take at least their element size (else
// 34000); strings are bounded by length and must leave room for the
// terminator (34015); booleans take a u8 (length 1) or u16 (length 2).
u16 PRM_KeyElementWrite(u16 key, u16 copy, u16 element, const void* value, u16 length);
u16 PRM_KeyElementWriteSilent(u16 key, u16 copy, u16 element, const void* value, u16 length);
u16 PRM_KeyElementWriteNoCheck(u16 key, u16 copy, u16 element, const void* value, u16 length);

// Elements of several parameters set as one change: every record is stored
// or none is, also when the disk fills in between (one save). Each element
// is taken and checked as by the one-element writes above; items of one key
// go into one record, a later item over an earlier one. Reports and change
// callbacks follow once everything is stored, item by item. The records must
// lie on one medium.
struct PRM_KeyElement {
    u16 key, copy, element;
    const void* value;
    u16 length;
};
u16 PRM_KeysElementWrite(const PRM_KeyElement* items, u16 count);
u16 PRM_KeysElementWriteSilent(const PRM_KeyElement* items, u16 count);  // no report
// As PRM_KeysElementWrite, but a record that cannot be read because it is
// stored at another size (which the write above refuses) is replaced in the
// same change, its other elements at their defaults: the repair and the
// write are taken whole or not at all.
u16 PRM_KeysElementReplace(const PRM_KeyElement* items, u16 count);

// Restores the default of every copy and element.
u16 PRM_KeyDefault(u16 key);

// Value text of one element of a stored-form buffer ("%u", "%d", "%lu", "%ld",
// "%ld.%03ld", quoted string, "True"/"False"); text must hold
// PRM_VALUE_TEXT_MAX bytes.
constexpr u16 PRM_VALUE_TEXT_MAX = 48;
u16 PRM_ValueTextGet(const PRM_ParamDef* def, const void* record, u16 copy, u16 element, char* text);

// Decimal text to fixed-point thousandths, exact (no binary real in between),
// truncated toward zero after three places. 34012 for malformed text, 34013
// (plain code) when the value does not fit an s32.
u16 PRM_FixedFromText(const char* text, s32* thousandths);

// Monitor parameter access level (PRM_LEVEL_*).
u32 PRM_AccessLevelGet(void);
void PRM_AccessLevelSet(u32 level);
