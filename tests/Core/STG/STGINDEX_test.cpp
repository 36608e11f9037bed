// A medium whose RAM key table is full, met at developer access on the
// console: `stg write` of a new key fails with 33613 and stores nothing, the
// firmware goes on, a key the store holds is still rewritten and a deleted
// key's place takes a new one; after a restart the store comes up full and
// the same holds.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>

#include "Core/STG/STG.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

struct TableCase {
    const char* word;   // the medium word of the commands
    u32 capacity;       // its key table's entries, as the start-up configures it
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.word; }

// Keys of a table range the firmware itself does not use.
constexpr u32 kFirstKey = 20000;

class StgKeyTableFull : public FirmwareTest, public ::testing::WithParamInterface<TableCase> {
  protected:
    std::string Stg(const std::string& rest) { return Command(std::string("stg ") + rest); }
    std::string Write(u32 key, const char* data) {
        return Stg(std::string("write ") + GetParam().word + " " + std::to_string(key) + " " + data);
    }
    std::string Read(u32 key) { return Stg(std::string("read ") + GetParam().word + " " + std::to_string(key)); }
    // The keys the medium holds, as its listing names them.
    std::set<u32> Listed() {
        const std::string out = Stg(std::string("list ") + GetParam().word);
        std::set<u32> keys;
        const std::regex line(R"(\n *(\d+) +\d+  )");
        for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m)
            keys.insert(static_cast<u32>(std::stoul((*m)[1])));
        return keys;
    }
    static bool Written(const std::string& out, u32 key) {
        return Has(out, "\nKey " + std::to_string(key) + " successfully written to nvs.\n");
    }
    // The refusal of a new key: the command fails with 33613 and nothing of it is stored.
    void Refused(u32 key) {
        SCOPED_TRACE("new key " + std::to_string(key));
        const std::string out = Write(key, "01");
        EXPECT_TRUE(NamesCode(out, STG_ERR_INDEX_FULL)) << out;
        EXPECT_HAS(out, "Attempted to write past the end of a STG RAM search table");
        EXPECT_FALSE(Written(out, key)) << out;
        const std::string read = Read(key);
        EXPECT_TRUE(NamesCode(read, STG_ERR_KEY_NOT_FOUND)) << read;
    }
    // Runs `steps` in a child process: the machine's start before a restart.
    void EarlierStart(const std::function<void()>& steps) {
        FwEarlierRun(
            [&] {
                FwBoot();
                steps();
            },
            &console_);
    }
};

TEST_P(StgKeyTableFull, ANewKeyIsRefusedWith33613AndTheFirmwareGoesOn) {
    const TableCase& c = GetParam();
    std::vector<u32> mine;  // the new keys written, in order
    EarlierStart([&] {
        ASSERT_TRUE(Has(Command("access dev"), "Access level is: developer"));
        const std::set<u32> held = Listed();
        ASSERT_LT(held.size(), c.capacity);
        for (u32 key = kFirstKey; held.size() + mine.size() < c.capacity; ++key) {
            ASSERT_LT(key, 25600u);
            if (held.count(key) != 0) continue;
            const std::string out = Write(key, "01");
            ASSERT_TRUE(Written(out, key)) << out;
            mine.push_back(key);
        }
        const u32 next = mine.back() + 1;
        Refused(next);
        Refused(next + 1);  // and again: the firmware went on
        // A key it holds is still rewritten.
        EXPECT_TRUE(Written(Write(mine.front(), "02"), mine.front()));
        EXPECT_HAS(Read(mine.front()), "successfully read from Nvs - Data:\n02 \n");
        // A deleted key leaves a place for one new key.
        EXPECT_HAS(Stg(std::string("delete ") + c.word + " " + std::to_string(mine[1])),
                   "successfully deleted from Nvs.");
        EXPECT_TRUE(Written(Write(next, "03"), next));
        Refused(mine[1]);
        Refused(next + 1);
    });
    FwBoot();
    // Worked out again after the restart from the listing (the child's
    // `mine` is not the parent's): the keys written, less the one deleted,
    // with the one that took its place.
    ASSERT_TRUE(Has(Command("access dev"), "Access level is: developer"));
    const std::set<u32> held = Listed();
    EXPECT_EQ(c.capacity, held.size());
    ASSERT_NE(held.end(), held.lower_bound(kFirstKey));
    const u32 first = *held.lower_bound(kFirstKey);
    const u32 last = *held.rbegin();
    EXPECT_HAS(Read(first), "successfully read from Nvs - Data:\n02 \n");
    // The last key written is the one that took the deleted key's place.
    EXPECT_HAS(Read(last), "successfully read from Nvs - Data:\n03 \n");
    Refused(last + 1);
    EXPECT_TRUE(Written(Write(first, "04"), first));
    EXPECT_HAS(Read(first), "successfully read from Nvs - Data:\n04 \n");
    Refused(last + 2);
    EXPECT_EQ(held, Listed());
}

// The start-up configures 1200 entries for the battery-backed RAM and 2000
// for the flash.
const TableCase kTables[] = {{"ram", 1200}, {"flash", 2000}};

INSTANTIATE_TEST_SUITE_P(Medium, StgKeyTableFull, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.word); });

}  // namespace
