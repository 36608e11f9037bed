// Shared main of every test program. Death tests re-execute the program, since
// the firmware's kernel runs host threads.
//
// The firmware's state is global and its kernel boots once per process, so
// each test case runs in a process of its own: when the filter selects more
// than one case, this program runs itself once per case and sums the results.
//
// The firmware keeps its store, its named pipe and its logs in the working
// directory, and the test runner starts many programs at once in one
// directory: every program ctest starts runs its cases in a fresh folder of
// its own, removed at its end. Programs it starts in turn (death tests'
// children, a case's own restarts) keep their parent's folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* K_CHILD = "TARN_TEST_ONE_CASE";
constexpr const char* K_FOLDER = "TARN_TEST_FOLDER";

bool Glob(const char* p, const char* s) {
    if (*p == '\0') return *s == '\0';
    if (*p == '*') return Glob(p + 1, s) || (*s != '\0' && Glob(p, s + 1));
    return *s != '\0' && (*p == '?' || *p == *s) && Glob(p + 1, s + 1);
}
bool AnyOf(const std::string& patterns, const std::string& name) {
    std::size_t start = 0;
    while (start <= patterns.size()) {
        const std::size_t end = std::min(patterns.find(':', start), patterns.size());
        if (Glob(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
        start = end + 1;
    }
    return false;
}
// The filter's rule: positive patterns (all when none), then a '-' and the
// negative ones.
bool Matches(const std::string& filter, const std::string& name) {
    const std::size_t dash = filter.find('-');
    const std::string positive = filter.substr(0, dash);
    const bool in = positive.empty() || AnyOf(positive, name);
    return in && (dash == std::string::npos || !AnyOf(filter.substr(dash + 1), name));
}

// The full names of the cases the filter selects, in the program's order.
std::vector<std::string> SelectedCases() {
    std::vector<std::string> names;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool disabled = GTEST_FLAG_GET(also_run_disabled_tests);
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(j);
            const std::string name = std::string(info.test_suite_name()) + "." + info.name();
            const bool is_disabled = name.find("DISABLED_") != std::string::npos;
            if (is_disabled && !disabled) continue;
            if (Matches(filter, name)) names.push_back(name);
        }
    }
    return names;
}

bool Plain(const std::string& filter) { return filter.find_first_of("*?:-") == std::string::npos; }

int RunEachAlone(const std::vector<std::string>& cases, const std::vector<std::string>& original) {
    setenv(K_CHILD, "1", 1);
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> args;
        for (const std::string& a : original)
            if (a.rfind("--gtest_filter=", 0) != 0) args.push_back(a);
        args.push_back("--gtest_filter=" + name);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        std::fflush(stdout);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, raw.data(), environ) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed.push_back(name);
    }
    std::printf("[==========] %zu tests ran, each in a process of its own.\n", cases.size());
    std::printf("[  PASSED  ] %zu tests.\n", cases.size() - failed.size());
    if (!failed.empty()) {
        std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
        for (const auto& f : failed) std::printf("[  FAILED  ] %s\n", f.c_str());
    }
    std::fflush(stdout);
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool direct = std::getenv(K_CHILD) != nullptr || GTEST_FLAG_GET(list_tests) ||
                        !GTEST_FLAG_GET(internal_run_death_test).empty() || Plain(GTEST_FLAG_GET(filter));
    if (!direct) {
        const std::vector<std::string> cases = SelectedCases();
        if (cases.size() > 1) return RunEachAlone(cases, original);
    }
    const char* inherited = std::getenv(K_FOLDER);
    // A death test's child is started in the directory the program started
    // in, not its parent's working one.
    if (inherited != nullptr && !GTEST_FLAG_GET(internal_run_death_test).empty()) {
        std::error_code ignored;
        std::filesystem::current_path(inherited, ignored);
    }
    const bool own_folder = inherited == nullptr && !GTEST_FLAG_GET(list_tests);
    std::string folder;
    std::filesystem::path before;
    if (own_folder) {
        char pattern[] = "/tmp/tarn-case-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
        before = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        setenv(K_FOLDER, pattern, 1);
    }
    const int result = RUN_ALL_TESTS();
    // The firmware's host threads (the kernel's runner, the UART lines) run
    // until the process ends: static destructors run by a normal exit would
    // pull objects from under them.
    std::fflush(stdout);
    std::fflush(stderr);
    if (own_folder) {
        std::error_code ignored;
        std::filesystem::current_path(before, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    _exit(result);
}
