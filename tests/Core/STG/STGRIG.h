// A storage medium over plain byte arrays for engine tests: two device images
// (partition followed by a device tail) with a driver that records what it was
// asked to do.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/STG/STGPRIV.h"

// Lets STGCORE calls run on a medium whose partitions lie in two byte vectors. The medium's
// context points back to the rig, which is how the static driver functions find the vectors and
// the counters. The constructor makes the medium usable, WithIndex adds the optional RAM index,
// and the helpers then go through STGCORE or look at the raw bytes. StgPutRecord lays records into
// an image without the write path.
struct StgRig {
    std::vector<u8> device[2];
    STGCORE_Medium m{};
    u32 tail;
    int programs = 0;
    int erases = 0;
    int saves = 0;
    std::vector<u32> index_storage;

    static StgRig* Of(STGCORE_Medium* medium) { return static_cast<StgRig*>(medium->context); }

    // The whole range must lie within one device, tail included; otherwise nothing is copied or
    // counted and 36505 is returned. Bytes are replaced outright, so a bit can go from 0 back to 1
    // here without an erase.
    static u16 Program(STGCORE_Medium* medium, u8* address, const u8* source, u32 granules) {
        StgRig* rig = Of(medium);
        const u32 length = granules * medium->granularity;
        for (auto& d : rig->device) {
            if (address >= d.data() && address + length <= d.data() + d.size()) {
                std::memmove(address, source, length);
                ++rig->programs;
                return 0;
            }
        }
        return 36505;
    }
    static u16 Erase(STGCORE_Medium* medium, u8* address) {
        StgRig* rig = Of(medium);
        for (auto& d : rig->device)
            if (address >= d.data() && address < d.data() + d.size()) std::memset(d.data(), 0xFF, d.size());
        ++rig->erases;
        return 0;
    }
    static u16 Save(STGCORE_Medium* medium) {
        ++Of(medium)->saves;
        return 0;
    }
    static const STGCORE_Driver* Driver() {
        static const STGCORE_Driver driver = {Program, Erase, Save};
        return &driver;
    }

    // An established medium: both partitions erased and good, write offset 0.
    StgRig(u16 id, u32 size, u16 granularity = 2, u32 device_tail = 8) : tail(device_tail) {
        for (auto& d : device) d.assign(size + tail, 0xFF);
        m.id = id;
        m.size = size;
        m.granularity = granularity;
        m.base[0] = device[0].data();
        // The temporary medium has one image under both partition numbers, so Mirrored compares it
        // with itself.
        m.base[1] = (id == STG_MEDIUM_TEMP) ? device[0].data() : device[1].data();
        m.map[0] = 1;
        m.map[1] = 2;
        m.state[0] = m.state[1] = STG_STATE_GOOD;
        m.write_offset = 0;
        m.driver = Driver();
        m.context = this;
    }
    // base and context point into this object, so a copied rig would still work on the bytes of
    // the first one.
    StgRig(const StgRig&) = delete;
    StgRig& operator=(const StgRig&) = delete;

    void WithIndex(u16 capacity) {
        // Sized before its address is handed over, because a later resize could move the entries.
        index_storage.assign(capacity, 0);
        ASSERT_EQ(0, STGCORE_IndexCreate(&m, capacity, index_storage.data()));
    }

    u8* P(int physical) { return m.base[physical - 1]; }
    std::vector<u8> Partition(int physical) { return std::vector<u8>(P(physical), P(physical) + m.size); }
    bool Mirrored() { return std::memcmp(P(1), P(2), m.size) == 0; }

    u16 Write(u16 key, const std::vector<u8>& data) {
        return STGCORE_Write(&m, key, data.data(), static_cast<u32>(data.size()));
    }
    // Read of a record's whole data (length from its header): empty on failure.
    std::vector<u8> Read(u16 key, u16* status = nullptr) {
        u16 length = 0;
        u16 s = STGCORE_SizeGet(&m, key, &length);
        std::vector<u8> data(length);
        if (s == 0) s = STGCORE_Read(&m, key, data.data(), length);
        if (status != nullptr) *status = s;
        return s == 0 ? data : std::vector<u8>{};
    }
    void Stats(u32* used, u32* free_bytes, u32* active, u32* deleted) {
        ASSERT_EQ(0, STGCORE_UsedGet(&m, used));
        ASSERT_EQ(0, STGCORE_FreeGet(&m, free_bytes));
        ASSERT_EQ(0, STGCORE_KeyCount(&m, active, deleted));
    }
};

// Hex bytes "4F 04 ..." of a byte range.
inline std::string StgHex(const u8* p, std::size_t n) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        out += b;
    }
    return out;
}

// Puts a well-formed active record at an offset of a byte array (crafting images).
inline u32 StgPutRecord(u8* base, u32 offset, u16 key, const std::vector<u8>& data, u8 status = 0xFF) {
    u8 h[8];
    STGCORE_HeaderBuild(h, key, data.data(), static_cast<u16>(data.size()));
    // Set after the header is built, so another status leaves the other header bytes unchanged.
    h[6] = status;
    std::memcpy(base + offset, h, 8);
    std::memcpy(base + offset + 8, data.data(), data.size());
    // Data takes an even number of bytes: 3 are padded to 4, so a record put at offset 0 returns
    // 12 as the place for the next. The pad byte itself is not written.
    const u32 padded = (static_cast<u32>(data.size()) + 1u) & ~1u;
    return offset + 8 + padded;
}
