// Starting the storage subsystem on the kernel for tests, and running this
// test program again as a child process (the "next start" of the firmware,
// or a writer that gets killed).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "STGRIG.h"
#include "Core/STG/STGPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

extern char** environ;

// The storage part of the firmware's start-up.
inline void StgStartUp(void* first_free_memory) {
    NUC_Initialize(first_free_memory);
    STG_Initialize(4096);
    const STG_IndexConfig bbram = {STG_MEDIUM_BBRAM, 1200};
    const STG_IndexConfig flash = {STG_MEDIUM_FLASH, 2000};
    STG_Configure(STG_CONFIG_RAM_INDEX, &bbram);
    STG_Configure(STG_CONFIG_RAM_INDEX, &flash);
}

// Boots the kernel on the virtual clock with (or without) the storage start-up.
inline void StgBoot(bool with_storage = true) {
    static char arg0[] = "stg_test";
    static char* argv[] = {arg0, nullptr};
    if (with_storage)
        KRN_Boot(1, argv, StgStartUp, KRN_CLOCK_VIRTUAL);
    else
        KRN_Boot(1, argv, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
}

// How many boot errors of this code the start-up queued.
inline int StgBootErrors(u16 code) {
    int n = 0;
    for (u32 i = 0; i < ERR_BOOT_ERRORS_MAX; ++i) {
        u16 queued = 0;
        ERR_BootErrorGet(i, &queued);
        if (queued == code) ++n;
    }
    return n;
}

// Boots with the storage start-up and answers what it printed.
inline std::string StgBootCaptured() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    StgBoot();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

inline std::vector<u8> StgFileBytes(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void StgFileWrite(const char* name, const std::vector<u8>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A child run of this program: test StgChild.Main with STG_CHILD_MODE=mode.
// The child reports on the pipe whose read end is `report` (its fd 3); its
// own output goes to "child.log" in the working directory.
struct StgChild {
    pid_t pid = -1;
    int report = -1;
};

inline StgChild StgSpawn(const std::string& mode, const std::vector<std::string>& extra_env = {}) {
    StgChild child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "child.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("STG_CHILD_", 0) != 0) env.push_back(*e);
    env.push_back("STG_CHILD_MODE=" + mode);
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    static char filter[] = "--gtest_filter=StgChild.Main";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter, nullptr};
    if (posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.report = fds[0];
    return child;
}

// Waits for a child that ends by itself; answers its exit status (-1: killed).
inline int StgWait(StgChild& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a storage file and its journal hold, as the next start would load it
// (empty when the file cannot be read).
inline std::vector<u8> StgStoredBytes(u16 medium) {
    std::vector<u8> bytes(medium == STG_MEDIUM_FLASH ? STG_FLASH_FILE_SIZE : STG_BBRAM_FILE_SIZE);
    if (!STGMEDIA_StoredImage(medium, bytes.data())) bytes.clear();
    return bytes;
}

// A medium over the bytes of a storage file and its journal, as the next
// start would see it.
struct StgFileMedium {
    std::unique_ptr<StgRig> rig;
    explicit StgFileMedium(u16 id) {
        const auto bytes = StgStoredBytes(id);
        if (id == STG_MEDIUM_FLASH) {
            rig = std::make_unique<StgRig>(id, STGMEDIA_FLASH_PARTITION_SIZE, 2, STGMEDIA_FLASH_IMAGE_SIZE - STGMEDIA_FLASH_PARTITION_SIZE);
            if (bytes.size() == STG_FLASH_FILE_SIZE) {
                std::memcpy(rig->device[0].data(), bytes.data(), STGMEDIA_FLASH_IMAGE_SIZE);
                std::memcpy(rig->device[1].data(), bytes.data() + STGMEDIA_FLASH_IMAGE_SIZE, STGMEDIA_FLASH_IMAGE_SIZE);
            }
        } else {
            rig = std::make_unique<StgRig>(id, STGMEDIA_BBRAM_PARTITION_SIZE, 2, 0);
            if (bytes.size() == STG_BBRAM_FILE_SIZE) {
                std::memcpy(rig->device[0].data(), bytes.data(), STGMEDIA_BBRAM_PARTITION_SIZE);
                std::memcpy(rig->device[1].data(), bytes.data() + STGMEDIA_BBRAM_PARTITION_SIZE, STGMEDIA_BBRAM_PARTITION_SIZE);
            }
        }
        rig->m.state[0] = rig->m.state[1] = STG_STATE_NOT_INITIALIZED;
        rig->m.write_offset = STGCORE_OFFSET_NONE;
    }
    u16 Verify(u8* restored) { return STGCORE_Verify(&rig->m, restored); }
};
