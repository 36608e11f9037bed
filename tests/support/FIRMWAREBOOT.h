// The whole firmware started in-process on the virtual clock, with a hook
// that runs at the end of the start-up (still initialising: status groups
// can be registered there), a console driver, and an earlier start in a
// child process (what the machine did before a restart).
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "Core/MOP/MOP.h"
#include "Core/START/START.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

inline std::function<void()> g_fw_after_start;

inline void FwBootInit(void* first_free) {
    Application_Initialize(first_free);
    if (g_fw_after_start) g_fw_after_start();
}

inline void FwBoot() {
    static char arg0[] = "tarn";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, FwBootInit, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
}

// Runs `run` in a child process started in the same directory: a start of
// the machine before a restart, its boot included in `run` and driven from
// outside any task as a test drives one. A failure in it fails the caller;
// the child's console, when given, is printed then (the child never ends its
// capture, so nobody else would).
inline void FwEarlierRun(const std::function<void()>& run, ConsoleCapture* console = nullptr) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        run();
        const bool failed = ::testing::Test::HasFailure();
        if (failed && console != nullptr)
            std::fprintf(stderr, "---- the start before the restart ----\n%s\n", console->Text().c_str());
        std::fflush(stdout);
        std::_Exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the start before the restart failed";
}

// Runs `body` as a task in a child process started in the same directory.
inline void FwEarlierStart(const std::function<void()>& body) {
    FwEarlierRun([&] {
        FwBoot();
        KRN_RunAsTask(body);
    });
}

class FirmwareTest : public ::testing::Test {
  protected:
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    // Types a line and answers what the monitor printed up to its result line.
    std::string Command(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(2);
        return console_.Fresh();
    }
    // Types a line that ends without a result line (a parse error).
    std::string Typed(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        KRN_ClockStep(5);
        return console_.Fresh();
    }
    static bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

    TempDir dir_;
    ConsoleCapture console_;
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing:\n" << (part) << "\nin:\n" << (out)
#define EXPECT_LACKS(out, part) EXPECT_FALSE(Has(out, part)) << "unexpected:\n" << (part) << "\nin:\n" << (out)
