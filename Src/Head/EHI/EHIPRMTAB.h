// Head parameter tables and the map from the head's parameter memory.
#pragma once
#include "Core/PRM/PRM.h"
#include "Head/EHI/EHI.h"

struct EHIPRM_Table {
    u16 id;
    const char* name;
    const PRM_ParamDef* rows;
};
// kind: 0 integer of `size` bytes, 1 fixed-point held as a 16-bit count of
// thousandths, 2 text of `size` characters (one per 16-bit word).
struct EHI_ParameterMapRow {
    u16 offset;
    u32 group;
    u32 block;
    u32 kind;
    u8 is_signed;
    u16 copies;
    u16 size;
    u16 key;
};
#define EHIPRM_TABLE_COUNT 5
#define EHIPRM_MAP_ROWS 204
extern const EHIPRM_Table EHIPRM_Tables[EHIPRM_TABLE_COUNT];
extern const EHI_ParameterMapRow EHIPRM_Map[EHIPRM_MAP_ROWS];
u16 EHIPRM_HeadWrite(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
