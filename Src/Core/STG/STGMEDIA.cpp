// Simulated storage media: the two flash device images and the battery-backed
// RAM image, kept in host files in the working directory.
//
// The media change only memory; STGMEDIA_Commit then writes each changed image
// to its file once, at the end of the API call that changed it. A file is
// replaced as a whole (new file, flushed to disk, renamed over the old one),
// so a crash or power loss leaves either the old or the new image and never
// a mix: both mirrored partitions live in one file and must not be lost
// together. When a save fails, the image in memory goes back to what the
// file holds and the caller is told.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/STG/STGPRIV.h"
#include "Platform/Host/HOSTFILE.h"

namespace {

// Addresses the images have on the simulated board (printed at start-up).
constexpr u32 F_FlashBusAddress = 0xFE000000u;
constexpr u32 F_BbramBusAddress = 0xF0000000u;

struct F_Image {
    const char* file;
    u8* bytes;     // the medium as the firmware sees it
    u8* saved;     // what the file holds
    u32 size;
    u32 bus_address;
    bool loaded;
    bool dirty;
    const char* create_failure;
    const char* read_failure;
    const char* save_failure;
};

u8 F_FlashBytes[STG_FLASH_FILE_SIZE];
u8 F_FlashSaved[STG_FLASH_FILE_SIZE];
u8 F_BbramBytes[STG_BBRAM_FILE_SIZE];
u8 F_BbramSaved[STG_BBRAM_FILE_SIZE];

F_Image F_Flash = {STG_FLASH_FILE, F_FlashBytes, F_FlashSaved, STG_FLASH_FILE_SIZE, F_FlashBusAddress, false, false,
                   "\nFlash Simulation failure: cannot create file STGFLS.BIN\n",
                   "\nFlash Simulation failure: cannot read data from file STGFLS.BIN\n",
                   "\nFlash Simulation failure: file STGFLS.BIN not found\n"};
F_Image F_Bbram = {STG_BBRAM_FILE, F_BbramBytes, F_BbramSaved, STG_BBRAM_FILE_SIZE, F_BbramBusAddress, false, false,
                   "\nBBRam Simulation failure: cannot create file STGBBRAM.BIN\n",
                   "\nBBRam Simulation failure: cannot read data from file STGBBRAM.BIN\n",
                   "\nBBRAM Simulation failure: file STGBBRAM.BIN not found\n"};

u32 F_SaveFailures = 0;

bool F_Write(F_Image* image) {
    if (F_SaveFailures > 0) {
        --F_SaveFailures;
        return false;
    }
    const HOST_FilePiece piece = {image->bytes, image->size};
    return HOST_FileReplace(image->file, &piece, 1);
}

// Reads the file whole, or creates it erased when there is none. A file that
// exists but cannot be read is never replaced here.
void F_Load(F_Image* image) {
    if (image->loaded) return;
    image->loaded = true;
    image->dirty = false;
    std::FILE* f = std::fopen(image->file, "rb");
    if (f != nullptr) {
        const std::size_t n = std::fread(image->bytes, 1, image->size, f);
        std::fclose(f);
        if (n < image->size) {
            PPC_ConsolePuts(image->read_failure);
            std::memset(image->bytes + n, 0, image->size - n);
        }
    } else if (errno == ENOENT) {
        std::memset(image->bytes, 0xFF, image->size);
        if (!F_Write(image)) PPC_ConsolePuts(image->create_failure);
    } else {
        PPC_ConsolePuts(image->read_failure);
        std::memset(image->bytes, 0, image->size);
    }
    std::memcpy(image->saved, image->bytes, image->size);
}

bool F_Inside(const u8* start, u32 size, const u8* address, u32 length) {
    return address >= start && address <= start + size && length <= static_cast<u32>(start + size - address);
}

u16 F_FlashProgram(STGCORE_Medium* medium, u8* address, const u8* source, u32 granules) {
    const u32 length = granules * medium->granularity;
    const bool inside = F_Inside(F_FlashBytes, STGMEDIA_FLASH_IMAGE_SIZE, address, length) ||
                        F_Inside(F_FlashBytes + STGMEDIA_FLASH_IMAGE_SIZE, STGMEDIA_FLASH_IMAGE_SIZE, address, length);
    if (!inside) return 36505;  // "Flash Driver code has failed to program flash memory"
    std::memmove(address, source, length);
    F_Flash.dirty = true;
    return 0;
}

u16 F_FlashErase(STGCORE_Medium*, u8* address) {
    for (u32 device = 0; device < 2; ++device) {
        u8* image = F_FlashBytes + device * STGMEDIA_FLASH_IMAGE_SIZE;
        if (address >= image && address < image + STGMEDIA_FLASH_IMAGE_SIZE) {
            std::memset(image, 0xFF, STGMEDIA_FLASH_IMAGE_SIZE);
            F_Flash.dirty = true;
        }
    }
    return 0;
}

u16 F_BbramSave(STGCORE_Medium*) {
    if ((STG_OptionsWord & STG_OPT_BBRAM_NO_SAVE) == 0) F_Bbram.dirty = true;
    return 0;
}

u16 F_TempSave(STGCORE_Medium*) { return 0; }

u16 F_Commit(F_Image* image, u16 medium_id, u16* failed) {
    if (!image->dirty) return 0;
    image->dirty = false;
    if (F_Write(image)) {
        std::memcpy(image->saved, image->bytes, image->size);
        return 0;
    }
    PPC_ConsolePuts(image->save_failure);
    std::memcpy(image->bytes, image->saved, image->size);
    *failed = static_cast<u16>(*failed | medium_id);
    return STG_ERR_SAVE_FAILED;
}

}  // namespace

const STGCORE_Driver STGMEDIA_FlashDriver = {F_FlashProgram, F_FlashErase, nullptr};
const STGCORE_Driver STGMEDIA_BbramDriver = {nullptr, nullptr, F_BbramSave};
const STGCORE_Driver STGMEDIA_TempDriver = {nullptr, nullptr, F_TempSave};

u16 STGMEDIA_FlashGeometry(u8** base1, u8** base2, u32* size, u16* granularity) {
    F_Load(&F_Flash);
    *base1 = F_FlashBytes;
    *base2 = F_FlashBytes + STGMEDIA_FLASH_IMAGE_SIZE;
    *size = STGMEDIA_FLASH_PARTITION_SIZE;
    *granularity = STGMEDIA_GRANULARITY;
    return 0;
}

u16 STGMEDIA_BbramGeometry(u8** base, u32* total_size, u16* granularity) {
    F_Load(&F_Bbram);
    *base = F_BbramBytes;
    *total_size = STGMEDIA_BBRAM_TOTAL_SIZE;
    *granularity = STGMEDIA_GRANULARITY;
    return 0;
}

u32 STGMEDIA_PrintedAddress(const u8* address) {
    if (address >= F_FlashBytes && address < F_FlashBytes + sizeof F_FlashBytes)
        return F_FlashBusAddress + static_cast<u32>(address - F_FlashBytes);
    if (address >= F_BbramBytes && address < F_BbramBytes + sizeof F_BbramBytes)
        return F_BbramBusAddress + static_cast<u32>(address - F_BbramBytes);
    return 0;
}

u16 STGMEDIA_Commit(u16* failed_media) {
    u16 failed = 0;
    const u16 s1 = F_Commit(&F_Flash, STG_MEDIUM_FLASH, &failed);
    const u16 s2 = F_Commit(&F_Bbram, STG_MEDIUM_BBRAM, &failed);
    if (failed_media != nullptr) *failed_media = failed;
    return s1 != 0 ? s1 : s2;
}

void STGMEDIA_Reset(void) {
    F_Flash.loaded = F_Flash.dirty = false;
    F_Bbram.loaded = F_Bbram.dirty = false;
}

void STGMEDIA_SaveFailuresInject(u32 count) { F_SaveFailures = count; }
