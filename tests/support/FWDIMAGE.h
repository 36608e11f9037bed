// A crafted "FWDrom.txt" for tests: a valid header, entries and component
// bytes.
#pragma once
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Core/FWD/FWD.h"

namespace FwdImage {

struct Image {
    std::vector<u8> bytes = std::vector<u8>(FWD_FILE_SIZE, 0xFF);

    Image() {
        u8* header = bytes.data() + FWD_DIR_HEADER_OFFSET;
        header[0] = header[1] = 0;
        const u32 start = FWD_DIR_SECTOR_ADDRESS;
        std::memcpy(header + 2, &start, 4);
        // Slot 1 (flash 0x20000..0x5FFFF) holds component bytes 0, 1, 2 ...
        for (u32 i = 0; i < FWD_SLOT_SIZE; ++i) bytes[FWD_DIR_IMAGE_SIZE + FWD_SLOT_SIZE + i] = static_cast<u8>(i);
    }

    static u32 Address(u32 index) {
        return FWD_DIR_SECTOR_ADDRESS + FWD_DIR_HEADER_OFFSET + FWD_DIR_HEADER_SIZE + index * FWD_ENTRY_SIZE;
    }

    FWD_DirEntry* Entry(u32 index) {
        return reinterpret_cast<FWD_DirEntry*>(bytes.data() + FWD_DIR_HEADER_OFFSET + FWD_DIR_HEADER_SIZE +
                                               index * FWD_ENTRY_SIZE);
    }

    // A sound entry at `index` for a component of `length` bytes at 0x20000.
    void Put(u32 index, u16 id, const char* name, u32 next, u32 length = 100) {
        FWD_DirEntry e;
        std::memset(&e, 0, sizeof e);
        e.next = next;
        e.id = id;
        e.start = 0x20000;
        e.length = length;
        e.sectors = 2;
        e.major = 3;
        e.minor = 7;
        u32 sum = 0;
        // Components are read in 128-byte blocks, each from the start of the slot.
        for (u32 i = 0; i < length; ++i) sum += i % 128;
        e.checksum = static_cast<u16>(sum);
        std::strcpy(reinterpret_cast<char*>(e.text1 + 2), name);
        Seal(e);
        std::memcpy(Entry(index), &e, sizeof e);
    }

    static void Seal(FWD_DirEntry& e) {
        e.check = 0;
        const u8* b = reinterpret_cast<const u8*>(&e);
        u32 sum = 0;
        for (u32 i = 0; i < sizeof e; ++i) sum += b[i];
        e.check = static_cast<u8>(0u - sum);
    }

    void Write() const {
        std::FILE* f = std::fopen(FWD_FILE_NAME, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

}  // namespace FwdImage
