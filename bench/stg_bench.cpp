// Cost of one durable storage write: a parameter-sized record written through
// the storage API (its changed ranges appended to the store's journal and on
// the disk before the call returns; now and then the file written whole),
// next to the durable floor for a change of a few bytes (one 4 KiB pwrite and
// one fdatasync of a file that already has its blocks) and to a whole-file
// replacement of a store file (write, fsync, rename, fsync of the directory),
// measured interleaved in the same run and directory.
//
// Usage: bench_stg_bench [rounds] (default 300). Runs in a fresh directory
// under the current one, removed afterwards. Goal: the median record write is
// within twice the median floor.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/NUC/NUC.h"
#include "Core/STG/STG.h"
#include "Core/STG/STGPRIV.h"
#include "Platform/Host/HOSTFILE.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void StartUp(void* memory) {
    NUC_Initialize(memory);
    STG_Initialize(4096);
    const STG_IndexConfig bbram = {STG_MEDIUM_BBRAM, 1200};
    const STG_IndexConfig flash = {STG_MEDIUM_FLASH, 2000};
    STG_Configure(STG_CONFIG_RAM_INDEX, &bbram);
    STG_Configure(STG_CONFIG_RAM_INDEX, &flash);
}

// One 4 KiB block rewritten in place and made durable.
struct Floor {
    int fd = -1;
    std::vector<char> block = std::vector<char>(4096, 0x5A);
    bool Open() {
        fd = ::open("FLOOR.BIN", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && ::pwrite(fd, block.data(), block.size(), 0) == 4096 && ::fsync(fd) == 0;
    }
    bool Write(int round) {
        block[0] = static_cast<char>(round);
        return ::pwrite(fd, block.data(), block.size(), 0) == 4096 && ::fdatasync(fd) == 0;
    }
};

struct Series {
    const char* name;
    std::vector<double> ms;
    double Median() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    void Print() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const auto at = [&s](double q) { return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1))]; };
        std::printf("%-56s median %7.3f ms  p10 %7.3f ms  p99 %7.3f ms  (%zu rounds)\n", name, s[s.size() / 2],
                    at(0.10), at(0.99), s.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 300;
    char pattern[] = "stg-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) {
        std::perror("stg_bench");
        return 1;
    }
    const std::filesystem::path dir = std::filesystem::current_path();

    std::printf("Storage start-up:");
    std::fflush(stdout);
    static char arg0[] = "stg_bench";
    static char* args[] = {arg0, nullptr};
    KRN_Boot(1, args, StartUp, KRN_CLOCK_VIRTUAL);
    std::printf("\n");

    Series bbram{"parameter write, battery-backed RAM (journal)", {}};
    Series flash{"parameter write, flash (journal)", {}};
    Series floor{"floor: one 4 KiB pwrite + fdatasync", {}};
    Series whole{"whole store file: write+fsync+rename+dir fsync, 256 KiB", {}};
    const std::vector<char> bytes(STG_BBRAM_FILE_SIZE, static_cast<char>(0xFF));
    Floor block;
    int failures = block.Open() ? 0 : 1;
    u32 folds = 0;
    KRN_RunAsTask([&] {
        const u32 folds_before = STGMEDIA_Folds();
        for (int i = 0; i < rounds; ++i) {
            const u8 value[4] = {static_cast<u8>(i), static_cast<u8>(i >> 8), 0, 0};
            auto t0 = Clock::now();
            failures += STG_Write({STG_MEDIUM_BBRAM, 1103}, value, 4) != 0;
            auto t1 = Clock::now();
            failures += STG_Write({STG_MEDIUM_FLASH, 1103}, value, 4) != 0;
            auto t2 = Clock::now();
            failures += !block.Write(i);
            auto t3 = Clock::now();
            const HOST_FilePiece piece = {bytes.data(), bytes.size()};
            failures += !HOST_FileReplace("WHOLE.BIN", &piece, 1);
            auto t4 = Clock::now();
            bbram.ms.push_back(Ms(t1 - t0));
            flash.ms.push_back(Ms(t2 - t1));
            floor.ms.push_back(Ms(t3 - t2));
            whole.ms.push_back(Ms(t4 - t3));
        }
        folds = STGMEDIA_Folds() - folds_before;
    });
    bbram.Print();
    flash.Print();
    floor.Print();
    whole.Print();
    std::printf("store files written whole (folds) during the run: %u\n", static_cast<unsigned>(folds));
    const double goal = 2.0 * floor.Median();
    for (const Series* s : {&bbram, &flash})
        std::printf("%s: %.2fx the floor, %.2fx faster than a whole-file save - goal within 2x the floor: %s\n",
                    s->name, s->Median() / floor.Median(), whole.Median() / s->Median(),
                    s->Median() <= goal ? "met" : "NOT met");
    if (failures != 0) std::printf("%d operations failed\n", failures);
    std::error_code ec;
    std::filesystem::current_path(dir.parent_path(), ec);
    std::filesystem::remove_all(dir, ec);
    std::fflush(stdout);
    KRN_Exit(failures != 0 ? 1 : 0);
}
