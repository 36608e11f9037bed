// "Media Data Read" over the workstation link: a whole 300-byte media data
// block (235 + 65) read piece by piece by a workstation on TCP, the first
// piece rebuilding the block (slot, descriptor and the head's own section,
// 230 bytes from a head that answers at once), next to the link's own
// "Loopback" round trip with a request of the same size, measured in the
// same run. The firmware runs in-process on the virtual clock, in MIMID mode
// (stored by an earlier start in a child process).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/PRM/PRM.h"
#include "Core/START/START.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/MPI/MPIPRIV.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlocks = 2000;
constexpr u32 kMimid = 40;

u8 g_section[230];
u16 F_HeadRead(u32, void* context, void (*cb)(u16, void*, const char*, const u8*, u16)) {
    cb(0, context, "", g_section, sizeof g_section);
    return 0;
}
const MPIHEAD_Requests F_Head = {HIM_MediaSelect, F_HeadRead, EHI_MediaDataBlockWrite,
                                 EHI_MediaDataBlockUpdateRequired};

void F_Boot() {
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), Application_Initialize, KRN_CLOCK_VIRTUAL);
}

// The link's answers, cut at the flags and unescaped; only responses count.
struct Reader {
    int fd = -1;
    u8 buffer[4096];
    std::size_t at = 0, end = 0;
    int Byte() {
        if (at == end) {
            const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0) return -1;
            at = 0;
            end = static_cast<std::size_t>(r);
        }
        return buffer[at++];
    }
    bool Response(std::vector<u8>* packet) {
        for (;;) {
            packet->clear();
            int b = 0;
            while ((b = Byte()) != 0x7E)
                if (b < 0) return false;
            bool escaped = false;
            while ((b = Byte()) != 0x7E) {
                if (b < 0) return false;
                if (b == 0x7D) {
                    escaped = true;
                    continue;
                }
                packet->push_back(static_cast<u8>(escaped ? b ^ 0x20 : b));
                escaped = false;
            }
            // A closing flag may open the next frame: step back onto it.
            --at;
            if (packet->size() >= 8 && (*packet)[5] == 2) return true;
        }
    }
};

void Fail(const char* what, int round) {
    std::fprintf(stderr, "%s failed at round %d\n", what, round);
    std::exit(1);
}

u32 Be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]; }

// One piece of "Media Data Read" at `address`: the piece's length and the block's.
void ReadPiece(int fd, Reader& in, u32 address, u8 seq, u32* piece, u32* total, int round) {
    const u8 request[6] = {static_cast<u8>(kMimid >> 8), static_cast<u8>(kMimid), static_cast<u8>(address >> 24),
                           static_cast<u8>(address >> 16), static_cast<u8>(address >> 8), static_cast<u8>(address)};
    const std::vector<u8> frame = bench::CommandFrame(1346, request, sizeof request, seq);
    std::vector<u8> answer;
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
        !in.Response(&answer) || answer[6] != 0 || answer[7] != 0 || answer.size() < 18)
        Fail("media data read", round);
    *piece = Be32(answer.data() + 8);
    *total = Be32(answer.data() + 12);
}

// Microseconds of each whole block read (all its pieces).
std::vector<double> BlockReads(int fd, Reader& in, u32* length, u32* pieces) {
    return bench::Timed(kBlocks, [&](int i) {
        u32 at = 0, total = 1;
        *pieces = 0;
        while (at < total) {
            u32 piece = 0;
            ReadPiece(fd, in, at, static_cast<u8>(i + *pieces), &piece, &total, i);
            at += piece;
            ++*pieces;
        }
        *length = total;
    });
}

// Microseconds of each Loopback round trip.
std::vector<double> Loopbacks(int fd, Reader& in, int rounds) {
    const u8 payload[6] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
    std::vector<u8> answer;
    return bench::Timed(rounds, [&](int i) {
        const std::vector<u8> frame = bench::CommandFrame(11, payload, sizeof payload, static_cast<u8>(i));
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
            !in.Response(&answer))
            Fail("loopback", i);
    });
}

}  // namespace

int main() {
    char dir[] = "/tmp/tarn-mpi-bench-XXXXXX";
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;

    // The earlier start: MIMID mode and a named slot with MIMID 40.
    const pid_t child = fork();
    if (child == 0) {
        F_Boot();
        KRN_RunAsTask([] {
            PRD_OptionStoredSet(PRD_OPT_517, 1);
            char name[20] = "Thermal";
            PRM_KeyElementWrite(1301, 0, 0, name, sizeof name);
            const u32 mimid = kMimid;
            PRM_KeyElementWrite(1320, 0, 0, &mimid, 4);
        });
        std::_Exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

    F_Boot();
    KRN_ClockStep(400);  // the simulated head comes on line
    KRN_RunAsTask([] {
        MPIHEAD_CacheRefresh();
        MPI_Head.block_size = sizeof g_section;
        MPIHEAD_RequestsSet(&F_Head);
    });
    const int link = bench::Connect(WMD_TcpServerPortGet());
    Reader in;
    in.fd = link;

    u32 length = 0, pieces = 0;
    BlockReads(link, in, &length, &pieces);  // warm-up
    Loopbacks(link, in, kBlocks);
    const bench::Spread block = bench::SpreadOf(BlockReads(link, in, &length, &pieces));
    const bench::Spread loop = bench::SpreadOf(Loopbacks(link, in, kBlocks * 2));

    std::fprintf(report,
                 "Media Data Read over the workstation link (block %lu bytes in %lu pieces, %d blocks): "
                 "median (p10 / p99) in us\n",
                 static_cast<unsigned long>(length), static_cast<unsigned long>(pieces), kBlocks);
    std::fprintf(report, "  %-46s %9.1f (%.1f / %.1f)\n", "floor: Loopback round trip of the link", loop.median,
                 loop.p10, loop.p99);
    std::fprintf(report, "  %-46s %9.1f (%.1f / %.1f)\n", "whole block (rebuilt, head read, pieces)", block.median,
                 block.p10, block.p99);
    std::fprintf(report, "  ratio block / %lu Loopbacks: %.2f\n", static_cast<unsigned long>(pieces),
                 block.median / (loop.median * pieces));
    std::fflush(report);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    KRN_Exit(0);
}
