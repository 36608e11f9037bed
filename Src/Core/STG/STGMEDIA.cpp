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
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Board/PPC/PPC.h"
#include "Core/STG/STGPRIV.h"
#include "Platform/Host/HOSTFILE.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Addresses the images have on the simulated board (printed at start-up).
constexpr u32 F_FlashBusAddress = 0xFE000000u;
constexpr u32 F_BbramBusAddress = 0xF0000000u;

struct F_Image {
    const char* file;
    const char* label;  // "Flash" or "BBRam" (messages)
    u8* bytes;          // the medium as the firmware sees it
    u8* saved;          // what the file holds
    u8* checkpoint;     // the image at the start of the current call, when it differed from the file
    u32 size;
    u32 bus_address;
    bool loaded;
    bool dirty;
    bool checkpointed;
    bool touched;  // changed since the checkpoint
    bool unsaved;  // differs from what the file holds (dirty, or saves are off)
    const char* refusal;  // why an existing file cannot be used (nullptr: it can)
    const char* read_failure;
    const char* save_failure;  // followed by the system's reason
};

u8 F_FlashBytes[STG_FLASH_FILE_SIZE];
u8 F_FlashSaved[STG_FLASH_FILE_SIZE];
u8 F_FlashCheckpoint[STG_FLASH_FILE_SIZE];
u8 F_BbramBytes[STG_BBRAM_FILE_SIZE];
u8 F_BbramSaved[STG_BBRAM_FILE_SIZE];
u8 F_BbramCheckpoint[STG_BBRAM_FILE_SIZE];

F_Image F_Flash = {STG_FLASH_FILE, "Flash", F_FlashBytes, F_FlashSaved, F_FlashCheckpoint, STG_FLASH_FILE_SIZE,
                   F_FlashBusAddress, false, false, false, false, false, nullptr,
                   "\nFlash Simulation failure: cannot read data from file STGFLS.BIN\n",
                   "\nFlash Simulation failure: file STGFLS.BIN not saved"};
F_Image F_Bbram = {STG_BBRAM_FILE, "BBRam", F_BbramBytes, F_BbramSaved, F_BbramCheckpoint, STG_BBRAM_FILE_SIZE,
                   F_BbramBusAddress, false, false, false, false, false, nullptr,
                   "\nBBRam Simulation failure: cannot read data from file STGBBRAM.BIN\n",
                   "\nBBRAM Simulation failure: file STGBBRAM.BIN not saved"};

u32 F_SaveFailures = 0;
bool F_CreationDeferred = false;
u32 F_SavesMade = 0;
char F_Refusals[2][160];

bool F_Write(F_Image* image) {
    if (F_SaveFailures > 0) {
        --F_SaveFailures;
        errno = ENOSPC;  // as a full disk would answer
        return false;
    }
    const HOST_FilePiece piece = {image->bytes, image->size};
    ++F_SavesMade;
    return HOST_FileReplace(image->file, &piece, 1);
}

// The system's reason goes with the message: a folder that cannot be written
// must not look like a missing file.
void F_SaveFailurePrint(const F_Image* image, bool creating, int error) {
    char line[200];
    if (creating)
        std::snprintf(line, sizeof line, "\n%s Simulation failure: cannot create file %s: %s\n", image->label,
                      image->file, std::strerror(error));
    else
        std::snprintf(line, sizeof line, "%s: %s\n", image->save_failure, std::strerror(error));
    PPC_ConsolePuts(line);
}

// Reads the whole file into the image; answers the bytes read, or -1 with
// errno set when the file cannot be read.
long F_ReadAll(int fd, u8* into, u32 size) {
    u32 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<u32>(n);
    }
    return static_cast<long>(done);
}

// Reads the file whole, or creates it erased when there is none. A file that
// exists is never replaced by an erased image: one that cannot be read, is
// shorter than a record header or holds nothing but zero bytes (a file that
// lost its content, not a store) is refused and left as it is.
void F_Load(F_Image* image, char* refusal, std::size_t refusal_size) {
    if (image->loaded) return;
    image->loaded = true;
    image->dirty = false;
    image->unsaved = false;
    image->checkpointed = false;
    image->refusal = nullptr;
    refusal[0] = '\0';
    // A write killed before its rename leaves its new file behind; the store
    // file itself is still the last complete save.
    const std::string leftover = std::string(image->file) + ".new";
    ::unlink(leftover.c_str());

    // Only a regular file can be a store: a FIFO would block the start-up in
    // its open, a folder, socket or device cannot hold one, and a link to
    // nothing may stand for a store that is not reachable now.
    struct stat st {};
    if (::lstat(image->file, &st) == 0) {
        const char* kind = nullptr;
        if (S_ISLNK(st.st_mode) && ::stat(image->file, &st) != 0)
            kind = "a symbolic link to nothing";
        else if (S_ISDIR(st.st_mode))
            kind = "a directory";
        else if (S_ISFIFO(st.st_mode))
            kind = "a FIFO";
        else if (S_ISSOCK(st.st_mode))
            kind = "a socket";
        else if (!S_ISREG(st.st_mode))
            kind = "a device";
        if (kind != nullptr) {
            std::snprintf(refusal, refusal_size, "it is not a regular file but %s", kind);
            image->refusal = refusal;
            std::memset(image->bytes, 0xFF, image->size);
            std::memcpy(image->saved, image->bytes, image->size);
            return;
        }
    }
    const int fd = ::open(image->file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        std::memset(image->bytes, 0xFF, image->size);
        std::memcpy(image->saved, image->bytes, image->size);
        // While saves are held the erased file is written with the held
        // changes, once; otherwise it is made now.
        if (F_CreationDeferred) {
            image->dirty = true;
            return;
        }
        if (!F_Write(image)) F_SaveFailurePrint(image, true, errno);
        return;
    }
    long n = -1;
    int error = errno;
    if (fd >= 0) {
        n = F_ReadAll(fd, image->bytes, image->size);
        error = errno;
        ::close(fd);
    }
    if (n < 0) {
        std::snprintf(refusal, refusal_size, "it cannot be read: %s", std::strerror(error));
    } else if (static_cast<u32>(n) < STGCORE_HEADER_SIZE) {
        std::snprintf(refusal, refusal_size, "it is shorter than a record header: %ld byte(s)", n);
    } else {
        bool zeros = true;
        for (long i = 0; i < n && zeros; ++i) zeros = image->bytes[i] == 0;
        if (zeros) std::snprintf(refusal, refusal_size, "it holds only zero bytes");
    }
    if (n < 0 || refusal[0] != '\0') {
        image->refusal = refusal;
        std::memset(image->bytes, 0xFF, image->size);
        std::memcpy(image->saved, image->bytes, image->size);
        return;
    }
    if (static_cast<u32>(n) < image->size) {
        PPC_ConsolePuts(image->read_failure);
        std::memset(image->bytes + n, 0, image->size - static_cast<u32>(n));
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
    F_Flash.dirty = F_Flash.touched = F_Flash.unsaved = true;
    return 0;
}

u16 F_FlashErase(STGCORE_Medium*, u8* address) {
    for (u32 device = 0; device < 2; ++device) {
        u8* image = F_FlashBytes + device * STGMEDIA_FLASH_IMAGE_SIZE;
        if (address >= image && address < image + STGMEDIA_FLASH_IMAGE_SIZE) {
            std::memset(image, 0xFF, STGMEDIA_FLASH_IMAGE_SIZE);
            F_Flash.dirty = F_Flash.touched = F_Flash.unsaved = true;
        }
    }
    return 0;
}

u16 F_BbramSave(STGCORE_Medium*) {
    F_Bbram.touched = F_Bbram.unsaved = true;
    if ((STG_OptionsWord & STG_OPT_BBRAM_NO_SAVE) == 0) F_Bbram.dirty = true;
    return 0;
}

u16 F_TempSave(STGCORE_Medium*) { return 0; }

u16 F_Commit(F_Image* image, u16 medium_id, u16* failed) {
    if (!image->dirty) return 0;
    image->dirty = false;
    image->unsaved = false;
    image->checkpointed = false;
    if (F_Write(image)) {
        std::memcpy(image->saved, image->bytes, image->size);
        return 0;
    }
    F_SaveFailurePrint(image, false, errno);
    std::memcpy(image->bytes, image->saved, image->size);
    *failed = static_cast<u16>(*failed | medium_id);
    return STG_ERR_SAVE_FAILED;
}

void F_Checkpoint(F_Image* image) {
    image->touched = false;
    image->checkpointed = image->unsaved;
    if (image->checkpointed) std::memcpy(image->checkpoint, image->bytes, image->size);
}

void F_Rollback(F_Image* image) {
    if (!image->touched) return;
    image->touched = false;
    if (image->checkpointed) {
        std::memcpy(image->bytes, image->checkpoint, image->size);
    } else {
        std::memcpy(image->bytes, image->saved, image->size);
        image->dirty = image->unsaved = false;
    }
}

}  // namespace

const STGCORE_Driver STGMEDIA_FlashDriver = {F_FlashProgram, F_FlashErase, nullptr};
const STGCORE_Driver STGMEDIA_BbramDriver = {nullptr, nullptr, F_BbramSave};
const STGCORE_Driver STGMEDIA_TempDriver = {nullptr, nullptr, F_TempSave};

u16 STGMEDIA_FlashGeometry(u8** base1, u8** base2, u32* size, u16* granularity) {
    F_Load(&F_Flash, F_Refusals[0], sizeof F_Refusals[0]);
    if (F_Flash.refusal != nullptr) return STG_ERR_FILE_UNUSABLE;
    *base1 = F_FlashBytes;
    *base2 = F_FlashBytes + STGMEDIA_FLASH_IMAGE_SIZE;
    *size = STGMEDIA_FLASH_PARTITION_SIZE;
    *granularity = STGMEDIA_GRANULARITY;
    return 0;
}

u16 STGMEDIA_BbramGeometry(u8** base, u32* total_size, u16* granularity) {
    F_Load(&F_Bbram, F_Refusals[1], sizeof F_Refusals[1]);
    if (F_Bbram.refusal != nullptr) return STG_ERR_FILE_UNUSABLE;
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
    F_Flash.loaded = F_Flash.dirty = F_Flash.checkpointed = F_Flash.unsaved = false;
    F_Bbram.loaded = F_Bbram.dirty = F_Bbram.checkpointed = F_Bbram.unsaved = false;
    F_Refusals[0][0] = F_Refusals[1][0] = '\0';
}

void STGMEDIA_Checkpoint(void) {
    F_Checkpoint(&F_Flash);
    F_Checkpoint(&F_Bbram);
}

void STGMEDIA_Rollback(void) {
    F_Rollback(&F_Flash);
    F_Rollback(&F_Bbram);
}

u32 STGMEDIA_SavesMade(void) { return F_SavesMade; }

void STGMEDIA_CreationDefer(bool on) { F_CreationDeferred = on; }

bool STGMEDIA_KeepFile(u16 medium_id) {
    const F_Image* image = medium_id == STG_MEDIUM_FLASH ? &F_Flash : &F_Bbram;
    if (!image->loaded || image->refusal != nullptr) return false;
    const std::string kept = std::string(image->file) + ".lost";
    const HOST_FilePiece piece = {image->saved, image->size};
    return HOST_FileReplace(kept.c_str(), &piece, 1);
}

const char* STGMEDIA_Refusal(u16 medium_id) {
    const F_Image* image = medium_id == STG_MEDIUM_FLASH ? &F_Flash : &F_Bbram;
    return image->refusal;
}

void STGMEDIA_SaveFailuresInject(u32 count) { F_SaveFailures = count; }

// ---- One firmware per folder ------------------------------------------------------------------

namespace {
int F_LockFd = -1;
}

void STG_FolderLock(void) {
    if (F_LockFd >= 0) return;
    const int fd = ::open(STG_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::printf("\nStorage folder lock %s cannot be opened: %s\n", STG_LOCK_FILE, std::strerror(errno));
        return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const long pid = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : -1;
        char folder[PATH_MAX];
        if (::getcwd(folder, sizeof folder) == nullptr) std::snprintf(folder, sizeof folder, ".");
        std::printf("\nStorage folder %s is in use by firmware process %ld: one firmware per folder - "
                    "this one ends and writes nothing\n",
                    folder, pid);
        KRN_Exit(STG_FOLDER_IN_USE_EXIT_STATUS);
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
        // The lock holds all the same; the pid in the file is only for people.
    }
    F_LockFd = fd;  // held, open, for the life of the process
}
