// Power loss during writes: a child firmware writes and deletes records on the
// flash and the battery-backed RAM in a loop and is killed (SIGKILL) at random
// moments, during its start-up or amid its changes (journal records and
// folds). After every kill both files with their journals must verify without
// repair, every record must hold its old or its new value (never anything
// else), and nothing else may have changed; the next child's start must find
// both media sound and remove the new files a kill left before their rename.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "STGBOOT.h"
#include "STGVALUE.h"
#include "support/TEMPDIR.h"

namespace {

// The kills are split over shards, each its own test process, so that none
// comes near the per-test time-out on a slow, loaded machine.
constexpr int kShards = 8;
constexpr int kKills = 25;  // per shard
// A kill lands once the writer has begun its n-th change (n below this), so
// where it lands depends on the work done, not on how fast the machine is.
constexpr u32 kChangesBeforeKill = 12;
constexpr u16 kFirstKey = 100;
constexpr u16 kKeys = 30;

struct Change {
    u16 medium;
    u16 key;
    u32 generation;  // 0: delete
};

// What the writer reported before it was killed.
struct Transcript {
    bool ready = false;
    std::vector<Change> done;
    bool pending = false;
    Change in_flight{};
    std::string failure;
    u32 last_generation = 0;
    int optimizations = 0;
};

Transcript Parse(const std::string& text) {
    Transcript t;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "R") {
            t.ready = true;
        } else if (line.rfind("B ", 0) == 0) {
            std::istringstream f(line.substr(2));
            Change c{};
            f >> c.medium >> c.key >> c.generation;
            t.in_flight = c;
            t.pending = true;
            t.last_generation = std::max(t.last_generation, c.generation);
        } else if (line == "E") {
            if (t.pending) t.done.push_back(t.in_flight);
            t.pending = false;
        } else if (line == "O") {
            ++t.optimizations;
        } else if (line.rfind("X ", 0) == 0) {
            t.failure = line;
        }
    }
    return t;
}

// Reads what the child has reported so far, waiting at most timeout_ms for
// more; false at the end of the pipe.
bool ReadSome(int fd, std::string* text, int timeout_ms) {
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text->append(buffer, static_cast<std::size_t>(n));
    return true;
}

using Model = std::map<std::pair<u16, u16>, u32>;  // (medium, key) -> generation; absent: no record

std::string Describe(u16 medium, u16 key) {
    return std::string(medium == STG_MEDIUM_FLASH ? "flash" : "bbram") + " key " + std::to_string(key);
}

// Checks one medium's file against the model, letting the in-flight change be
// either done or not, and folds in what the disk shows.
void CheckMedium(u16 medium, Model& model, const Transcript& t, int kill, int* resolved_new) {
    SCOPED_TRACE("kill " + std::to_string(kill) + ", " + (medium == STG_MEDIUM_FLASH ? "flash" : "bbram"));
    StgFileMedium disk(medium);
    u8 restored = 9;
    ASSERT_EQ(0, disk.Verify(&restored));
    ASSERT_EQ(0, restored) << "both partitions must be identical after any kill";
    u32 present = 0;
    std::vector<u16> keys;
    for (u16 key = kFirstKey; key < kFirstKey + kKeys; ++key) keys.push_back(key);
    keys.push_back(STG_FILLER_KEY);
    for (u16 key : keys) {
        const auto where = std::make_pair(medium, key);
        const bool had = model.count(where) != 0;
        const bool flying = t.pending && t.in_flight.medium == medium && t.in_flight.key == key;
        u16 s = 0;
        const std::vector<u8> got = disk.rig->Read(key, &s);
        bool matched_old = false, matched_new = false;
        if (s == STG_ERR_KEY_NOT_FOUND) {
            matched_old = !had;
            matched_new = flying && t.in_flight.generation == 0;
        } else {
            ASSERT_EQ(0, s) << Describe(medium, key);
            matched_old = had && got == StgValue(key, model[where]);
            matched_new = flying && t.in_flight.generation != 0 && got == StgValue(key, t.in_flight.generation);
        }
        ASSERT_TRUE(matched_old || matched_new) << Describe(medium, key) << " holds neither its old nor its new value";
        if (matched_new && !matched_old) {
            ++*resolved_new;
            if (t.in_flight.generation == 0)
                model.erase(where);
            else
                model[where] = t.in_flight.generation;
        }
        if (model.count(where) != 0) ++present;
    }
    u32 active = 0, deleted = 0;
    ASSERT_EQ(0, STGCORE_KeyCount(&disk.rig->m, &active, &deleted));
    EXPECT_EQ(present, active) << "records other than the writer's changed";
}

// Lines "B " (a change begun) the child has reported.
u32 ChangesBegun(const std::string& text) {
    u32 n = 0;
    for (std::size_t at = text.find("\nB "); at != std::string::npos; at = text.find("\nB ", at + 1)) ++n;
    return n;
}

class StgCrash : public ::testing::TestWithParam<int> {};

TEST_P(StgCrash, KilledWritersNeverLoseOrGarbleARecord) {
    TempDir dir;
    const u32 seed = static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch().count()) + GetParam();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto begin = std::chrono::steady_clock::now();
    Model model;
    u32 generation = 1;
    {
        // Start with the flash three quarters full of replaced large records,
        // so that the writers soon meet a nearly full medium and its
        // optimisation.
        StgRig flash(STG_MEDIUM_FLASH, STGMEDIA_FLASH_PARTITION_SIZE, 2,
                     STGMEDIA_FLASH_IMAGE_SIZE - STGMEDIA_FLASH_PARTITION_SIZE);
        for (; generation <= 17; ++generation) ASSERT_EQ(0, flash.Write(STG_FILLER_KEY, StgValue(STG_FILLER_KEY, generation)));
        model[{STG_MEDIUM_FLASH, STG_FILLER_KEY}] = generation - 1;
        std::vector<u8> file(flash.device[0]);
        file.insert(file.end(), flash.device[1].begin(), flash.device[1].end());
        StgFileWrite(STG_FLASH_FILE, file);
        StgFileWrite(STG_BBRAM_FILE, std::vector<u8>(STG_BBRAM_FILE_SIZE, 0xFF));
    }
    int during_start = 0, in_flight = 0, resolved_new = 0, changes = 0, full = 0, leftovers = 0;

    for (int kill = 1; kill <= kKills; ++kill) {
        StgChild child = StgSpawn("crash", {"STG_CHILD_GEN=" + std::to_string(generation)});
        ASSERT_GT(child.pid, 0);
        std::string text;
        if (random() % 8 == 0) {
            // Somewhere in the start-up (verification, optimisation, index).
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
        } else {
            // Until the writer is ready and has begun its n-th change (or
            // failed). The limit only guards against a hung child.
            const u32 begun = static_cast<u32>(random() % kChangesBeforeKill);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(100);
            auto waiting = [&] {
                return (text.find("R\n") == std::string::npos || ChangesBegun(text) < begun) &&
                       text.find("X ") == std::string::npos;
            };
            while (waiting() && std::chrono::steady_clock::now() < limit)
                if (!ReadSome(child.report, &text, 100)) break;
            ASSERT_NE(std::string::npos, text.find("R\n")) << "the child did not start: " << text;
            // Into the change just begun (it takes one file save or two).
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        }
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        while (ReadSome(child.report, &text, 0)) {
        }
        ::close(child.report);

        const Transcript t = Parse(text);
        ASSERT_EQ("", t.failure) << "kill " << kill;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, kill " << kill;
        if (!t.ready) ++during_start;
        if (t.pending) ++in_flight;
        changes += static_cast<int>(t.done.size());
        full += t.optimizations;
        for (const Change& c : t.done) {
            if (c.generation == 0)
                model.erase({c.medium, c.key});
            else
                model[{c.medium, c.key}] = c.generation;
        }
        generation = std::max(generation, t.last_generation + 1);

        for (const char* leftover : {STG_FLASH_FILE ".new", STG_BBRAM_FILE ".new", STG_FLASH_JOURNAL ".new",
                                     STG_BBRAM_JOURNAL ".new"})
            if (std::filesystem::exists(leftover)) ++leftovers;
        const auto flash = StgFileBytes(STG_FLASH_FILE);
        const auto bbram = StgFileBytes(STG_BBRAM_FILE);
        ASSERT_EQ(STG_FLASH_FILE_SIZE, flash.size()) << "kill " << kill;
        ASSERT_EQ(STG_BBRAM_FILE_SIZE, bbram.size()) << "kill " << kill;
        CheckMedium(STG_MEDIUM_FLASH, model, t, kill, &resolved_new);
        CheckMedium(STG_MEDIUM_BBRAM, model, t, kill, &resolved_new);
        if (HasFatalFailure()) return;
    }
    // One more start after the last kill: it leaves no new file behind.
    StgChild last = StgSpawn("start");
    ASSERT_GT(last.pid, 0);
    EXPECT_EQ(0, StgWait(last)) << "see child.log";
    for (const char* leftover : {STG_FLASH_FILE ".new", STG_BBRAM_FILE ".new", STG_FLASH_JOURNAL ".new",
                                 STG_BBRAM_JOURNAL ".new"})
        EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto log_bytes = StgFileBytes("child.log");
    const std::string log(log_bytes.begin(), log_bytes.end());
    int at_start = 0;
    for (std::size_t at = 0; (at = log.find("80% full - OPTIMIZED", at)) != std::string::npos; ++at) ++at_start;
    int cut = 0;
    for (std::size_t at = 0; (at = log.find("unfinished save", at)) != std::string::npos; ++at) ++cut;
    std::printf("[ STATS    ] %d kills in %.1f s: %d during start-up, %d with a change in flight (%d found done), "
                "%d changes completed, %d optimisations of a full medium, %d at start-up, %d left a new file, "
                "%d starts dropped a cut journal record\n",
                kKills, seconds, during_start, in_flight, resolved_new, changes, full, at_start, leftovers, cut);
    EXPECT_GT(in_flight, kKills / 4) << "the kills should mostly land amid changes";
}

INSTANTIATE_TEST_SUITE_P(Shards, StgCrash, ::testing::Range(0, kShards));

}  // namespace
