// Cost of one durable storage write: a record written through the storage API
// (its medium's whole file saved to disk before the call returns), next to a
// bare replacement of a file of the same size (write, fsync, rename, fsync of
// the directory) in the same run and directory.
//
// Usage: bench_stg_bench [rounds] (default 40). Runs in a fresh directory
// under the current one, removed afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "Core/NUC/NUC.h"
#include "Core/STG/STG.h"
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

bool BareReplace(const char* path, const std::vector<char>& bytes) {
    const std::string temporary = std::string(path) + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path) == 0;
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

struct Series {
    const char* name;
    std::vector<double> ms;
    void Print() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const double mean = std::accumulate(s.begin(), s.end(), 0.0) / static_cast<double>(s.size());
        std::printf("%-52s median %7.3f ms  mean %7.3f ms  min %7.3f ms  max %7.3f ms  (%zu rounds)\n", name,
                    s[s.size() / 2], mean, s.front(), s.back(), s.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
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

    Series bbram{"record write, battery-backed RAM (262148-byte file)", {}};
    Series flash{"record write, flash (262160-byte file)", {}};
    Series bare{"bare write+fsync+rename+dir fsync, 262148 bytes", {}};
    const std::vector<char> bytes(STG_BBRAM_FILE_SIZE, static_cast<char>(0xFF));
    int failures = 0;
    KRN_RunAsTask([&] {
        for (int i = 0; i < rounds; ++i) {
            const u8 value[4] = {static_cast<u8>(i), 0, 0, 0};
            auto t0 = Clock::now();
            failures += STG_Write({STG_MEDIUM_BBRAM, 1103}, value, 4) != 0;
            auto t1 = Clock::now();
            failures += STG_Write({STG_MEDIUM_FLASH, 1103}, value, 4) != 0;
            auto t2 = Clock::now();
            failures += !BareReplace("BARE.BIN", bytes);
            auto t3 = Clock::now();
            bbram.ms.push_back(Ms(t1 - t0));
            flash.ms.push_back(Ms(t2 - t1));
            bare.ms.push_back(Ms(t3 - t2));
        }
    });
    bbram.Print();
    flash.Print();
    bare.Print();
    if (failures != 0) std::printf("%d operations failed\n", failures);
    std::error_code ec;
    std::filesystem::current_path(dir.parent_path(), ec);
    std::filesystem::remove_all(dir, ec);
    std::fflush(stdout);
    KRN_Exit(failures != 0 ? 1 : 0);
}
