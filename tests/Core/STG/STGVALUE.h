// Record contents the child writers and their checkers agree on: every value
// names its key and generation, so a record can be told from garbage.
#pragma once
#include <vector>

#include "Platform/Types.h"

// Key 199 is a large record: rewriting it on the flash fills the partition
// quickly, so that full media and their optimisation are met as well.
#define STG_FILLER_KEY 199
inline u16 StgValueLength(u16 key) { return static_cast<u16>(key == STG_FILLER_KEY ? 3000 : 4 + key % 29); }

inline std::vector<u8> StgValue(u16 key, u32 generation) {
    std::vector<u8> v(StgValueLength(key));
    v[0] = static_cast<u8>(generation);
    v[1] = static_cast<u8>(generation >> 8);
    v[2] = static_cast<u8>(generation >> 16);
    v[3] = static_cast<u8>(generation >> 24);
    for (std::size_t i = 4; i < v.size(); ++i) v[i] = static_cast<u8>(key * 7u + generation * 13u + i);
    return v;
}

// The cut tests' records: four bytes each (a 12-byte record), naming key and generation.
inline std::vector<u8> StgCutValue(u16 key, u8 generation) {
    return {static_cast<u8>(key), static_cast<u8>(key >> 8), generation, 0x5A};
}
