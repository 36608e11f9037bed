// "Media Data Read" of a whole 300-byte media data block (235 + 65), piece
// by piece, as the media data block task serves it: the first piece rebuilds
// the block (slot, descriptor and the head's own section, 230 bytes from a
// head that answers at once: the simulated head's firmware has no media data
// block), the second comes from the built block. The floor is a piece alone,
// served from the block already built, measured in the same run. The firmware
// runs in-process on the virtual clock.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Core/PRM/PRM.h"
#include "Core/START/START.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/MPI/MPIPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

void F_Init(void* first_free) { Application_Initialize(first_free); }

u8 g_section[230];
u16 F_HeadRead(u32, void* context, void (*cb)(u16, void*, const char*, const u8*, u16)) {
    cb(0, context, "", g_section, sizeof g_section);
    return 0;
}
const MPIHEAD_Requests F_Head = {HIM_MediaSelect, F_HeadRead, EHI_MediaDataBlockWrite,
                                 EHI_MediaDataBlockUpdateRequired};

void F_ReadPacket(u8* p, u32 mimid, u32 address) {
    std::memset(p, 0, 14);
    p[0] = 13;
    p[8] = static_cast<u8>(mimid >> 8);
    p[9] = static_cast<u8>(mimid);
    for (int i = 0; i < 4; ++i) p[10 + i] = static_cast<u8>(address >> (24 - 8 * i));
}
u32 Be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]; }

}  // namespace

int main() {
    char dir[] = "/tmp/tarn-mpi-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    std::filesystem::current_path(dir);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);  // the firmware's console
    KRN_Boot(0, nullptr, F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(400);  // the simulated head comes on line

    constexpr int kBlocks = 2000;
    u32 length = 0, pieces = 0;
    u16 failure = 0;
    double block_us = 0, floor_us = 0;
    KRN_RunAsTask([&] {
        MPI_MimidMode = 1;
        char name[20] = "Thermal";
        PRM_KeyElementWrite(1301, 0, 0, name, sizeof name);
        const u32 mimid = 40;
        PRM_KeyElementWrite(1320, 0, 0, &mimid, 4);
        MPIHEAD_CacheRefresh();
        MPI_Head.block_size = sizeof g_section;
        MPIHEAD_RequestsSet(&F_Head);
        u8 packet[14], payload[255];
        u16 n = 0;
        const auto w0 = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocks && failure == 0; ++b) {
            u32 at = 0, total = 1;
            pieces = 0;
            while (at < total && failure == 0) {
                F_ReadPacket(packet, mimid, at);
                failure = MPICORE_ReadPiece(packet, payload, &n);
                total = Be32(payload + 4);
                at += Be32(payload);
                ++pieces;
            }
            length = total;
        }
        const auto w1 = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocks * 2 && failure == 0; ++b) {
            F_ReadPacket(packet, mimid, length - 1);
            failure = MPICORE_ReadPiece(packet, payload, &n);
        }
        const auto w2 = std::chrono::steady_clock::now();
        block_us = std::chrono::duration<double, std::micro>(w1 - w0).count() / kBlocks;
        floor_us = std::chrono::duration<double, std::micro>(w2 - w1).count() / (kBlocks * 2);
    });
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    if (failure != 0) {
        std::printf("media data read failed: %u\n", failure);
        return 1;
    }
    std::printf("media data read, in-process (block %lu bytes in %lu pieces)\n",
                static_cast<unsigned long>(length), static_cast<unsigned long>(pieces));
    std::printf("  %-44s %10.3f us  %10.0f per second\n", "whole block (rebuilt, head read, pieces)", block_us,
                1e6 / block_us);
    std::printf("  %-44s %10.3f us  %10.0f per second\n", "floor: one piece from the built block", floor_us,
                1e6 / floor_us);
    return 0;
}
