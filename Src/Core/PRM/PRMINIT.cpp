// Parameter subsystem start-up, table registry and lookups.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/PRM/PRMPRIV.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"

// Keeps the registry of parameter tables and answers lookups by key. A key is the table id times
// 100 plus a row number, so a lookup divides by 100 to reach a slot and then walks that table's
// rows up to the terminating zero key. PRM_Initialize has to run first because it clears the
// slots. PRM_RegisterTable then checks a table, files it and stores the defaults its records lack.
// The iteration, storage key and size helpers work from the same row definitions, which are
// referenced and not copied.
const u8 PRM_StorageDefault = PRM_STGCLASS_DEFAULT;
const u8 PRM_StorageFlash = PRM_STGCLASS_FLASH;
const u8 PRM_StorageBbram = PRM_STGCLASS_BBRAM;
const u8 PRM_StorageTempRam = PRM_STGCLASS_TEMPRAM;

// Indexed directly by table id; an id of 0 inside a slot marks it as free. The monitor commands
// walk this array too, so name and rows must be valid whenever the id is set.
PRM_TableSlot PRM_Slots[PRM_TABLE_SLOTS];
bool PRM_Initialized = false;
// The monitor commands test this for equality with one level, not as a rising scale, so one level
// does not include what another allows.
u32 PRM_ParamAccessLevel = PRM_LEVEL_NORMAL;

namespace {

// The zero entry ends the list. Text 34013 takes the parameter name and then the key, the order in
// which F_Convert passes them, so text and calls have to change together.
const ERR_ErrorListEntry F_ErrorList[] = {
    {34000, "Invalid function parameter(s) sent into API function", 7},
    {34001, "Invalid parameter group identifier", 7},
    {34002, "Duplicate registration of parameter group table", 7},
    {34003, "Invalid parameter group table", 7},
    {34004, "Duplicate parameter key found", 7},
    {34005, "Invalid parameter key", 7},
    {34006, "The search is complete", 5},
    {34007, "The buffer size specified does not match buffer size for NVS parameter key", 7},
    {34008, "The specified group description has not been found", 4},
    {34009, "The parameter has not been found", 4},
    {34010, "The parameter copy index is invalid", 4},
    {34011, "The parameter element index is invalid", 4},
    {34012, "The parameter syntax is invalid", 4},
    {34013, "The parameter range is invalid (name=\"%s\" key=%d)", 4},
    {34014, "The string parameter syntax is not supported", 4},
    {34015, "The string parameter length is invalid", 4},
    {34016, "Unexpected software failure", 7},
    {34017, "The functionality has not been implemented", 5},
    {34018, "The PRM command is in progress", 7},
    {34019, "No parameter table was registered for this group", 4},
    {34020, "A zero is sent as the DataLength function parameter", 7},
    {34021, "The PRM internal data buffer size is too small", 7},
    {34022, "No more available overflow system table entries", 7},
    {34023, "The group descriptions are inconsistent", 7},
    {34024, "The NVS system table is corrupt", 7},
    {34025, "NVS medium is corrupt", 7},
    {34026, "STG subsystem General failure", 7},
    {34027, "The NVS medium is full", 4},
    {34028, "A STG key already exist with a different data block size", 7},
    {34029, "Parameter key not found in NVS", 7},
    {34030, "No default is associated with parameter", 5},
    {34031, "No NVS is detected", 7},
    {34032, "Parameter subsystem is not initialized", 7},
    {34033, "Cannot modify parameter, not in configuration mode", 5},
    {34034, "Cannot modify parameter, not in media mode", 5},
    {34035, "The specified configuration code is invalid", 5},
    {34036, "Configuration failed.", 7},
    {34037, "Command cancelled", 4},
    {34038, "This parameter is read-only", 4},
    {34039, "Restricted parameter, insufficient access level", 4},
    {34040, "This parameter is not accessible from the diagnostic monitor", 4},
    {34041, "Parameter '%s%s %s%s' changed from %s to %s %s", 6},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_SubsystemInfo = {
    "PRM", PRM_SUBSYSTEM_ID, "07-Apr-2006 Parameter Subsystem", 2, 33, 0,
};

// Registration messages go to the monitor, even during start-up.
void F_Say(const char* a, const char* b = nullptr, const char* c = nullptr) {
    char line[2 * PRM_NAME_MAX + 64];
    std::snprintf(line, sizeof(line), "%s%s%s", a, b != nullptr ? b : "", c != nullptr ? c : "");
    // The finished line goes in as an argument and not as the format, so a percent sign in a name
    // is printed as it is.
    MON_Printf("%s", line);
}

// Zero is refused because a slot whose id is zero counts as free; a table filed under it could
// never be found.
bool F_TableIdValid(u16 id) { return id != 0 && id <= PRM_TABLE_ID_MAX; }

const PRM_TableSlot* F_Slot(u16 id) {
    if (!F_TableIdValid(id) || PRM_Slots[id].id == 0) return nullptr;
    return &PRM_Slots[id];
}

// Checks one row before the table is accepted. Later code leans on these limits without testing
// again: it dereferences the storage class, compares the name and multiplies the counts into
// record sizes.
u16 F_RowCheck(u16 table_id, const PRM_ParamDef* rows, u16 index) {
    const PRM_ParamDef& r = rows[index];
    // Ends the caller's walk over a table that lacks its terminating zero key.
    if (index >= PRM_TABLE_ROWS_MAX) return PRM_ERR_INVALID_TABLE;
    // Key 1205 belongs to table 12, as 1205 / 100 = 12. Lookups use the same division, so a row
    // with a foreign key could never be reached.
    if (r.key / 100u != table_id) return PRM_ERR_INVALID_TABLE;
    if (r.storage_class == nullptr || *r.storage_class >= 5) return PRM_ERR_INVALID_TABLE;
    if (r.data_type >= 8) return PRM_ERR_INVALID_TABLE;
    if (r.elements == 0 || r.elements > PRM_ELEMENTS_MAX) return PRM_ERR_INVALID_TABLE;
    if (r.data_type == PRM_TYPE_STRING && r.elements > PRM_STRING_MAX) return PRM_ERR_INVALID_TABLE;
    if (r.copies == 0 || r.copies > PRM_COPIES_MAX) return PRM_ERR_INVALID_TABLE;
    if (r.name == nullptr || std::strlen(r.name) > PRM_NAME_MAX) return PRM_ERR_INVALID_TABLE;
    if (r.units != nullptr && std::strlen(r.units) > PRM_NAME_MAX) return PRM_ERR_INVALID_TABLE;
    // Comparing with the earlier rows only still covers each pair once, as the caller moves
    // through the whole table.
    for (u16 j = 0; j < index; ++j)
        if (rows[j].key == r.key) return PRM_ERR_DUPLICATE_KEY;
    return 0;
}

// Writes the defaults of every stored row that has no record yet. A record
// left behind with another size by an older firmware can never be read again
// in the new layout, so it is replaced by the defaults instead of leaving
// the parameter unusable.
void F_DefaultsSave(const PRM_ParamDef* rows) {
    // One 100-byte buffer serves all short records; only a record of 101 bytes or more gets its
    // own. Without the shared buffer no defaults are written, yet the table stays registered.
    void* small = nullptr;
    if (UTL_BufferAlloc(&small, 100, NU_NO_SUSPEND) != 0 || small == nullptr) {
        F_Say("\n*** Warning: Memory is low. PRM defaults may not be saved. ***\n");
        return;
    }
    for (const PRM_ParamDef* r = rows; r->key != 0; ++r) {
        const u8 cls = *r->storage_class;
        if (cls == PRM_STGCLASS_TEMPRAM) continue;
        if (r->data_type == 4) continue;  // refused on first use, not here
        u16 medium = 0;
        if (cls == PRM_STGCLASS_FLASH || cls == PRM_STGCLASS_BBRAM || cls == PRM_STGCLASS_DEFAULT) {
            if (PRM_MediumGet(r, &medium) != 0) medium = 0;
        }
        if (medium != PRM_MEDIUM_FLASH && medium != PRM_MEDIUM_BBRAM) {
            F_Say("\n*** ", r->name, " has unknown storage type ***\n");
            continue;
        }
        STG_Key skey{};
        if (PRM_KeyMake(&skey, r->key, medium) != 0) {
            F_Say("\n*** PRM_KeyMake failed for: ", r->name, " ***\n");
            continue;
        }
        const u16 length = PRM_RecordSizeGet(r);
        void* buffer = small;
        if (length > 100) {
            buffer = nullptr;
            if (UTL_BufferAlloc(&buffer, length, NU_NO_SUSPEND) != 0 || buffer == nullptr) {
                F_Say("\n*** Memory allocation error in PRM_RegisterTable ***\n");
                continue;
            }
        }
        // A successful read means a value is already stored and must stay; the data itself is not
        // used. After any failure the same buffer is filled with the defaults and written.
        u16 status = STG_Read(skey, buffer, length);
        if (status != 0) {
            if (status == STG_ERR_WRONG_SIZE) STG_Delete(skey);
            PRMUTIL_DefaultBuild(r, static_cast<u8*>(buffer));
            status = STG_Write(skey, buffer, length);
            if (status != 0) F_Say("\n*** Failed to save default value of: ", r->name, " ***\n");
        }
        if (buffer != small) UTL_BufferFree(buffer);
    }
    UTL_BufferFree(small);
}

}  // namespace

void PRM_Initialize(void) {
    // Empties every slot, so a table registered before this call would be lost.
    std::memset(PRM_Slots, 0, sizeof(PRM_Slots));
    PRM_ParamAccessLevel = PRM_LEVEL_NORMAL;
    if (ERR_ErrorListAdd(PRM_SUBSYSTEM_ID, "PRM", F_ErrorList) != 0 ||
        PRD_SubsystemInfoRegister(&F_SubsystemInfo) != 0)
        ERR_FirmwareErrorReport(PRM_ERR_INTERNAL, ERR_RESTART_BOOT, "PRM: error occurred allocating memory");
    PRMMOP_Register();
    // Set last; until then the lookups that test this flag answer PRM_ERR_NOT_INITIALIZED.
    PRM_Initialized = true;
}

// Checks all rows in two passes before it touches a slot, so a refused table leaves the registry
// and storage as they were. The name and row pointers must stay valid until the table is
// unregistered. A table id in use has to be unregistered before it can be filed again.
u16 PRM_RegisterTable(u16 table_id, const char* group_name, const PRM_ParamDef* rows) {
    if (!F_TableIdValid(table_id)) return PRM_ERR_INVALID_GROUP_ID;
    if (PRM_Slots[table_id].id != 0) return PRM_ERR_DUPLICATE_TABLE;
    if (group_name == nullptr || rows == nullptr) return PRM_ERR_INVALID_ARGS;

    for (u16 i = 0; rows[i].key != 0; ++i) {
        const u16 status = F_RowCheck(table_id, rows, i);
        if (status != 0) return status;
    }
    // Each row must also resolve to a medium and a storage key. A default-class row is refused
    // here when no non-volatile medium exists, and a RAM-class row because PRM_MediumGet does not
    // implement it.
    for (const PRM_ParamDef* r = rows; r->key != 0; ++r) {
        u16 medium = 0;
        u16 status = PRM_MediumGet(r, &medium);
        if (status != 0) return status;
        STG_Key skey{};
        status = PRM_KeyMake(&skey, r->key, medium);
        if (status != 0) return status;
    }
    PRM_Slots[table_id].id = table_id;
    PRM_Slots[table_id].name = group_name;
    PRM_Slots[table_id].rows = rows;
    // The defaults of a table reach the disk in one save (one for the whole
    // start-up while the start-up holds saves too).
    STG_SavesHold();
    F_DefaultsSave(rows);
    // A failed save is only reported; the table stays registered and the call still succeeds.
    if (STG_SavesRelease() != 0) F_Say("\n*** Failed to save the default values of group ", group_name, " ***\n");
    return 0;
}

// Needs a registered table, and the value lasts until PRM_UnregisterTable clears the slot. F_Set
// consults it before a change; zero switches that test off.
u16 PRM_TableReadersSet(u16 table_id, u32 resources) {
    if (!F_TableIdValid(table_id)) return PRM_ERR_INVALID_GROUP_ID;
    if (PRM_Slots[table_id].id == 0) return PRM_ERR_GROUP_NOT_FOUND;
    PRM_Slots[table_id].readers = resources;
    return 0;
}

// Resets the whole slot, readers included, and also succeeds on a free one. Stored records are not
// touched.
u16 PRM_UnregisterTable(u16 table_id, const char*, const PRM_ParamDef*) {
    if (!F_TableIdValid(table_id)) return PRM_ERR_INVALID_GROUP_ID;
    PRM_Slots[table_id] = PRM_TableSlot{};
    return 0;
}

// An unknown table and an unknown row give the same error. Either output may be null when the
// caller does not need it.
u16 PRMUTIL_RowFind(u16 key, const PRM_ParamDef** def, const PRM_TableSlot** slot) {
    const PRM_TableSlot* s = F_Slot(static_cast<u16>(key / 100u));
    if (s == nullptr) return PRM_ERR_INVALID_KEY;
    for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) {
        if (r->key == key) {
            if (def != nullptr) *def = r;
            if (slot != nullptr) *slot = s;
            return 0;
        }
    }
    return PRM_ERR_INVALID_KEY;
}

u16 PRM_ParamDefGet(u16 key, const PRM_ParamDef** def) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (def == nullptr) return PRM_ERR_INVALID_ARGS;
    return PRMUTIL_RowFind(key, def, nullptr);
}

// Only the table part of the key counts: 1299 gives the name of table 12 even if that row does not
// exist.
u16 PRM_TableNameGet(u16 key, const char** name) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (name == nullptr) return PRM_ERR_INVALID_ARGS;
    const u16 id = static_cast<u16>(key / 100u);
    if (!F_TableIdValid(id)) return PRM_ERR_INVALID_GROUP_ID;
    if (PRM_Slots[id].id == 0) return PRM_ERR_NO_TABLE;
    *name = PRM_Slots[id].name;
    return 0;
}

u16 PRM_DefaultGet(u16 key, const void** default_value, PRM_DataType* data_type) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (default_value == nullptr || data_type == nullptr) return PRM_ERR_INVALID_ARGS;
    const PRM_ParamDef* def = nullptr;
    const u16 status = PRMUTIL_RowFind(key, &def, nullptr);
    if (status != 0) return status;
    *default_value = def->default_value;
    *data_type = def->data_type;
    // Both outputs are already filled when PRM_ERR_NO_DEFAULT is returned, so the data type can
    // still be used.
    return def->default_value == nullptr ? PRM_ERR_NO_DEFAULT : 0;
}

u16 PRM_TableKeyFirst(u16 table_id, u16* key) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (key == nullptr) return PRM_ERR_INVALID_ARGS;
    const PRM_TableSlot* s = F_Slot(table_id);
    if (s == nullptr) return PRM_ERR_INVALID_KEY;
    if (s->rows[0].key == 0) return PRM_ERR_SEARCH_COMPLETE;
    *key = s->rows[0].key;
    return 0;
}

u16 PRM_TableKeyNext(u16 table_id, u16* key) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (key == nullptr) return PRM_ERR_INVALID_ARGS;
    const PRM_TableSlot* s = F_Slot(table_id);
    if (s == nullptr || *key / 100u != table_id) return PRM_ERR_INVALID_KEY;
    for (const PRM_ParamDef* r = s->rows; r->key != 0; ++r) {
        if (r->key == *key) {
            // The next row can always be read, because the walk stops at the terminator and never
            // steps past it. At the last row *key keeps its value. Rows come in table order, which
            // need not be ascending.
            if (r[1].key == 0) return PRM_ERR_SEARCH_COMPLETE;
            *key = r[1].key;
            return 0;
        }
    }
    return PRM_ERR_INVALID_KEY;
}

u16 PRM_KeyFirst(u16* key) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (key == nullptr) return PRM_ERR_INVALID_ARGS;
    for (u16 id = 1; id <= PRM_TABLE_ID_MAX; ++id) {
        const PRM_TableSlot* s = F_Slot(id);
        if (s != nullptr && s->rows[0].key != 0) {
            *key = s->rows[0].key;
            return 0;
        }
    }
    return PRM_ERR_SEARCH_COMPLETE;
}

u16 PRM_KeyNext(u16* key) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (key == nullptr) return PRM_ERR_INVALID_ARGS;
    const u16 table = static_cast<u16>(*key / 100u);
    const u16 status = PRM_TableKeyNext(table, key);
    // Only the end of the current table moves the search on to higher ids. An unregistered key is
    // an error and does not restart the search.
    if (status != PRM_ERR_SEARCH_COMPLETE) return status;
    for (u16 id = static_cast<u16>(table + 1); id <= PRM_TABLE_ID_MAX; ++id) {
        const PRM_TableSlot* s = F_Slot(id);
        if (s != nullptr && s->rows[0].key != 0) {
            *key = s->rows[0].key;
            return 0;
        }
    }
    return PRM_ERR_SEARCH_COMPLETE;
}

// Splits the key as the registry does: 1205 becomes 12 and 5.
u16 PRM_KeyMake(STG_Key* storage_key, u16 key, u16 medium) {
    if (storage_key == nullptr) return PRM_ERR_INVALID_KEY;
    if (STG_KeyMake(storage_key, static_cast<u16>(key / 100u), static_cast<u16>(key % 100u), medium) != 0)
        return PRM_ERR_INVALID_KEY;
    return 0;
}

u16 PRM_MediumGet(const PRM_ParamDef* def, u16* medium) {
    if (def == nullptr || medium == nullptr || def->storage_class == nullptr) return PRM_ERR_INVALID_ARGS;
    switch (*def->storage_class) {
    case PRM_STGCLASS_FLASH: *medium = PRM_MEDIUM_FLASH; return 0;
    case PRM_STGCLASS_BBRAM: *medium = PRM_MEDIUM_BBRAM; return 0;
    case PRM_STGCLASS_TEMPRAM: *medium = PRM_MEDIUM_TEMPRAM; return 0;
    // Prefers BBRAM whenever it reports a size, then flash. The choice is made anew on each call,
    // so the sizes must be settled before tables are registered, or a record could be sought on
    // another medium than it was written to.
    case PRM_STGCLASS_DEFAULT:
        if (STG_MediumSizeGet(PRM_MEDIUM_BBRAM) != 0) {
            *medium = PRM_MEDIUM_BBRAM;
            return 0;
        }
        if (STG_MediumSizeGet(PRM_MEDIUM_FLASH) != 0) {
            *medium = PRM_MEDIUM_FLASH;
            return 0;
        }
        return PRM_ERR_NO_NVS;
    case PRM_STGCLASS_RAM: return PRM_ERR_NOT_IMPLEMENTED;
    default: PRMUTIL_InternalFailure();
    }
}

u16 PRM_CopySizeGet(const PRM_ParamDef* def) {
    if (def->data_type == PRM_TYPE_STRING) return def->elements;
    // Booleans are packed 16 to a word and rounded up: 17 elements take 2 * ((17 + 15) / 16) = 4
    // bytes, one element takes 2. F_Put depends on this layout.
    if (def->data_type == PRM_TYPE_BOOL) return static_cast<u16>(2u * ((def->elements + 15u) / 16u));
    return static_cast<u16>(def->elements * PRMUTIL_ElementSize(def->data_type));
}

// Copies lie one after another, each of the full copy size: three copies of 17 booleans take 3 * 4
// = 12 bytes.
u16 PRM_RecordSizeGet(const PRM_ParamDef* def) {
    return static_cast<u16>(PRM_CopySizeGet(def) * def->copies);
}

u32 PRM_AccessLevelGet(void) { return PRM_ParamAccessLevel; }

// A level above PRM_LEVEL_HAZARDOUS is ignored without notice and the old one stays.
void PRM_AccessLevelSet(u32 level) {
    if (level <= PRM_LEVEL_HAZARDOUS) PRM_ParamAccessLevel = level;
}
