// The child side of the restart and crash tests: a firmware start of the
// storage subsystem followed by the work its mode names. Skipped when run
// as an ordinary test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "STGBOOT.h"
#include "STGVALUE.h"

namespace {

void Report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(3, text.data(), text.size());
}

[[noreturn]] void Fail(const std::string& what, u16 status) {
    Report("X " + what + " " + std::to_string(status));
    std::_Exit(2);
}

// The fixed set of changes the restart tests expect to find afterwards.
void WriteSet() {
    for (u16 k = 100; k < 110; ++k) {
        const auto v = StgValue(k, 1);
        if (u16 s = STG_Write({STG_MEDIUM_FLASH, k}, v.data(), static_cast<u32>(v.size()))) Fail("flash", s);
    }
    for (u16 k = 200; k < 210; ++k) {
        const auto v = StgValue(k, 1);
        if (u16 s = STG_Write({STG_MEDIUM_BBRAM, k}, v.data(), static_cast<u32>(v.size()))) Fail("bbram", s);
    }
    const auto v = StgValue(100, 2);
    if (u16 s = STG_Write({STG_MEDIUM_FLASH, 100}, v.data(), static_cast<u32>(v.size()))) Fail("rewrite", s);
    if (u16 s = STG_Delete({STG_MEDIUM_BBRAM, 205})) Fail("delete", s);
    Report("D");
}

// Writes and deletes records for ever, announcing each change before it is
// made ("B medium key generation", generation 0 for a delete) and after it
// has returned ("E").
[[noreturn]] void WriteForEver() {
    const char* start = std::getenv("STG_CHILD_GEN");
    u32 generation = start != nullptr ? static_cast<u32>(std::strtoul(start, nullptr, 10)) : 1u;
    std::mt19937 random(static_cast<u32>(::getpid()) * 2654435761u ^ generation);
    for (;;) {
        const u16 medium = (random() & 1u) ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM;
        const u16 key = (random() % 4 == 0) ? STG_FILLER_KEY : static_cast<u16>(100 + random() % 30);
        const bool remove = random() % 10 == 0;
        const u32 g = remove ? 0 : generation++;
        Report("B " + std::to_string(medium) + " " + std::to_string(key) + " " + std::to_string(g));
        const STG_Key k = {medium, key};
        const auto v = StgValue(key, g);
        u16 s = remove ? STG_Delete(k) : STG_Write(k, v.data(), static_cast<u32>(v.size()));
        if (s == STG_ERR_FULL) {
            Report("O");
            if (u16 o = STG_Optimize(medium)) Fail("optimize", o);
            s = STG_Write(k, v.data(), static_cast<u32>(v.size()));
        }
        if (remove && s == STG_ERR_KEY_NOT_FOUND) s = 0;
        if (s != 0) Fail("change", s);
        Report("E");
    }
}

// The cut tests' store, in the steps STG_CHILD_STEP names, on both media:
// "base" writes keys 300 to 419 (generation 1); "saves" makes one save
// (which folds what the start replayed), then rewrites key 419 and writes
// key 420 (generation 2), which then live in the journal only; "fold"
// starts (which folds those two into the store file) and writes key 298,
// which lives in the journal only. After "base", "old" writes flash keys 697
// and 699 (two bytes each, so that 699's status byte lies at 1456, a
// multiple of 8); "rewrite" writes flash key 698 and then 699 again, both of
// which live in the journal only; "sibling" writes key 421 (see there).
void WriteCutStep() {
    const char* step = std::getenv("STG_CHILD_STEP");
    const std::string s = step != nullptr ? step : "";
    auto put = [](u16 key, u8 generation) {
        for (u16 medium : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM}) {
            const auto v = StgCutValue(key, generation);
            if (u16 r = STG_Write({medium, key}, v.data(), static_cast<u32>(v.size()))) Fail("cut", r);
        }
    };
    if (s == "base")
        for (u16 k = 300; k < 420; ++k) put(k, 1);
    if (s == "saves") {
        put(299, 1);
        put(419, 2);
        put(420, 2);
    }
    if (s == "fold") put(298, 1);
    // A copy of a store folder's own save: key 421 of the generation
    // STG_CHILD_VALUE names.
    if (s == "sibling") {
        const char* value = std::getenv("STG_CHILD_VALUE");
        put(421, static_cast<u8>(value != nullptr ? std::atoi(value) : 0));
    }
    auto flash = [](u16 key, u8 value) {
        const u8 v[2] = {value, value};
        if (u16 r = STG_Write({STG_MEDIUM_FLASH, key}, v, 2)) Fail("cut", r);
    };
    if (s == "old") {
        flash(697, 0x01);
        flash(699, 0x05);
    }
    if (s == "rewrite") {
        flash(698, 0x02);
        flash(699, 0x07);
    }
    Report("D");
}

}  // namespace

TEST(StgChild, Main) {
    const char* mode = std::getenv("STG_CHILD_MODE");
    if (mode == nullptr) GTEST_SKIP() << "the child side of the restart and crash tests";
    const std::string m = mode;
    StgBoot();
    KRN_RunAsTask([&] {
        // The start must have found both persistent media sound, with nothing
        // to recover.
        for (u16 medium : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM}) {
            STG_Status st;
            if (u16 s = STG_StatusGet(medium, &st)) Fail("status", s);
            if (st.primary_state != STG_STATE_GOOD || st.secondary_state != STG_STATE_GOOD)
                Fail("states", static_cast<u16>(st.primary_state * 10 + st.secondary_state));
        }
        Report("R");
        if (m == "write") WriteSet();
        if (m == "crash") WriteForEver();
        if (m == "cut") WriteCutStep();
    });
    std::fflush(stdout);
    std::_Exit(0);
}
