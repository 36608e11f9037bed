// Group writes: the records of a group are stored together or not at all, in
// memory and in the files the next start loads, whichever item the store
// refuses (a record of another length, a medium with room for only some of
// them) and when the disk refuses their save; a group taken goes to the disk
// in one save, one journal record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/Host/HOSTFILE.h"
#include "STGBOOT.h"
#include "STGRIG.h"
#include "support/TEMPDIR.h"

namespace {

constexpr u16 kKeys[] = {301, 302, 303, 304, 305};
constexpr u32 kItems = sizeof kKeys / sizeof kKeys[0];
constexpr u32 kLength = 24;               // every item's data length
constexpr u32 kRecord = 8 + kLength;      // a record of it on the medium: header and data
constexpr u16 kFillerKey = 900;           // and up

std::vector<u8> Old(u16 key) { return std::vector<u8>(kLength, static_cast<u8>(key)); }
std::vector<u8> New(u16 key) { return std::vector<u8>(kLength, static_cast<u8>(key + 0x40)); }

// What a read of each key answers: its status and data.
using Reads = std::map<u16, std::pair<u16, std::vector<u8>>>;

Reads InMemory(u16 medium) {
    Reads reads;
    for (u16 key : kKeys) {
        u16 length = 0;
        u16 s = STG_SizeGet({medium, key}, &length);
        std::vector<u8> data(length);
        if (s == 0) s = STG_Read({medium, key}, data.data(), length);
        reads[key] = {s, data};
    }
    return reads;
}

// The same as the next start would find them in the store file and its journal.
Reads AfterARestart(u16 medium) {
    StgFileMedium disk(medium);
    u8 restored = 0;
    EXPECT_EQ(0, disk.Verify(&restored));
    Reads reads;
    for (u16 key : kKeys) {
        u16 s = 0;
        const std::vector<u8> data = disk.rig->Read(key, &s);
        reads[key] = {s, data};
    }
    return reads;
}

// Whole saves the journal of a medium holds over its store file.
u32 JournalSaves(u16 medium) {
    const bool flash = medium == STG_MEDIUM_FLASH;
    std::vector<u8> image = StgFileBytes(flash ? STG_FLASH_FILE : STG_BBRAM_FILE);
    if (image.size() < 4) return 0;
    u32 identity = 0;
    for (int i = 0; i < 4; ++i) identity |= static_cast<u32>(image[image.size() - 4 + i]) << (8 * i);
    HOST_JournalFinding found{};
    EXPECT_TRUE(HOST_JournalReplay(flash ? STG_FLASH_JOURNAL : STG_BBRAM_JOURNAL, image.data(),
                                   static_cast<u32>(image.size()), identity, &found));
    return found.replayed;
}

// Records written until the medium's free room is `room` bytes.
void FillTo(u16 medium, u32 room) {
    STG_Status st{};
    ASSERT_EQ(0, STG_StatusGet(medium, &st));
    ASSERT_GT(st.free, room + 16);
    u32 left = st.free - room;  // bytes of records to write
    u16 key = kFillerKey;
    while (left > 0) {
        const u32 record = left > 40000 ? 30008 : left;
        const std::vector<u8> data(record - 8, 0xA5);
        ASSERT_EQ(0, STG_Write({medium, key++}, data.data(), static_cast<u32>(data.size())));
        left -= record;
    }
    ASSERT_EQ(0, STG_StatusGet(medium, &st));
    ASSERT_EQ(room, st.free);
}

std::vector<STG_GroupItem> Group(u16 medium, const std::vector<std::vector<u8>>& values) {
    std::vector<STG_GroupItem> items;
    for (u32 i = 0; i < kItems; ++i) items.push_back({{medium, kKeys[i]}, values[i].data(), kLength});
    return items;
}

std::vector<std::vector<u8>> NewValues() {
    std::vector<std::vector<u8>> values;
    for (u16 key : kKeys) values.push_back(New(key));
    return values;
}

// ---- Refused at each item, and by the disk -------------------------------------------------------

enum class Refusal { WrongSize, NoRoom, SaveFails };

struct RefusalCase {
    std::string name;
    u16 medium;
    Refusal refusal;
    u32 at;  // the item refused (WrongSize, NoRoom)
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusalCase> RefusalCases() {
    std::vector<RefusalCase> cases;
    const std::pair<u16, const char*> media[] = {
        {STG_MEDIUM_FLASH, "Flash"}, {STG_MEDIUM_BBRAM, "Bbram"}, {STG_MEDIUM_TEMP, "Temp"}};
    for (const auto& [medium, name] : media) {
        for (u32 k = 0; k < kItems; ++k) {
            cases.push_back({std::string(name) + "ItemOfAnotherLength" + std::to_string(k + 1), medium,
                             Refusal::WrongSize, k});
            cases.push_back({std::string(name) + "RoomFor" + std::to_string(k) + "Records", medium, Refusal::NoRoom,
                             k});
        }
        if (medium != STG_MEDIUM_TEMP) cases.push_back({std::string(name) + "SaveFails", medium, Refusal::SaveFails, 0});
    }
    return cases;
}

class StgGroupRefused : public ::testing::TestWithParam<RefusalCase> {
  protected:
    void SetUp() override { StgBoot(); }
    TempDir dir_;
};

// A RAM medium rewrites a record where it stands: only records that are new
// need room there, so the group's keys are stored beforehand on the flash
// alone, where every rewrite is a new record. Refused at item k, the items
// before it are in the medium already; all of them are undone.
TEST_P(StgGroupRefused, ChangesNothingInMemoryOrInTheFiles) {
    const RefusalCase& c = GetParam();
    KRN_RunAsTask([&] {
        const bool stored = c.refusal != Refusal::NoRoom || c.medium == STG_MEDIUM_FLASH;
        for (u32 i = 0; i < kItems && stored; ++i) {
            std::vector<u8> old = Old(kKeys[i]);
            if (c.refusal == Refusal::WrongSize && i == c.at) old.resize(kLength + 2);
            ASSERT_EQ(0, STG_Write({c.medium, kKeys[i]}, old.data(), static_cast<u32>(old.size())));
        }
        if (c.refusal == Refusal::NoRoom) FillTo(c.medium, c.at * kRecord + kRecord / 2);
        u16 expected = STG_ERR_WRONG_SIZE;
        if (c.refusal == Refusal::NoRoom) expected = STG_ERR_FULL;
        if (c.refusal == Refusal::SaveFails) {
            expected = STG_ERR_SAVE_FAILED;
            STGMEDIA_SaveFailuresInject(1);
        }
        const Reads before = InMemory(c.medium);
        const Reads stored_before = c.medium == STG_MEDIUM_TEMP ? Reads{} : AfterARestart(c.medium);
        STG_Status status_before{};
        ASSERT_EQ(0, STG_StatusGet(c.medium, &status_before));

        const auto values = NewValues();
        const auto items = Group(c.medium, values);
        EXPECT_EQ(expected, STG_WriteGroup(items.data(), kItems));
        STGMEDIA_SaveFailuresInject(0);

        EXPECT_EQ(before, InMemory(c.medium));
        STG_Status status_after{};
        ASSERT_EQ(0, STG_StatusGet(c.medium, &status_after));
        EXPECT_EQ(status_before.used, status_after.used);
        EXPECT_EQ(status_before.free, status_after.free);
        EXPECT_EQ(status_before.active_keys, status_after.active_keys);
        EXPECT_EQ(status_before.index_entries, status_after.index_entries);
        if (c.medium != STG_MEDIUM_TEMP) {
            EXPECT_EQ(stored_before, AfterARestart(c.medium));
        }
        // Nothing the refused group left behind stands in the way of a change
        // the medium has room for.
        if (c.refusal == Refusal::SaveFails || (c.refusal == Refusal::NoRoom && c.at > 0)) {
            const std::vector<u8> one = New(kKeys[0]);
            const STG_GroupItem first = {{c.medium, kKeys[0]}, one.data(), kLength};
            EXPECT_EQ(0, STG_WriteGroup(&first, 1));
            EXPECT_EQ(one, InMemory(c.medium)[kKeys[0]].second);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(EachItem, StgGroupRefused, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---- Taken ------------------------------------------------------------------------------------------

class StgGroup : public ::testing::Test {
  protected:
    void SetUp() override { StgBoot(); }
    TempDir dir_;
};

// Records stored before and new ones, on either persistent medium: all in,
// in memory and in the files, with one save and one journal record.
TEST_F(StgGroup, ATakenGroupIsOneSaveAndOneJournalRecord) {
    KRN_RunAsTask([] {
        for (u16 medium : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM}) {
            for (u32 i = 0; i < kItems; i += 2) {
                const std::vector<u8> old = Old(kKeys[i]);
                ASSERT_EQ(0, STG_Write({medium, kKeys[i]}, old.data(), kLength));
            }
            const u32 saves = STGMEDIA_SavesMade();
            const u32 journal = JournalSaves(medium);
            const auto values = NewValues();
            const auto items = Group(medium, values);
            ASSERT_EQ(0, STG_WriteGroup(items.data(), kItems)) << medium;
            EXPECT_EQ(saves + 1, STGMEDIA_SavesMade()) << medium;
            EXPECT_EQ(journal + 1, JournalSaves(medium)) << medium;
            Reads expected;
            for (u32 i = 0; i < kItems; ++i) expected[kKeys[i]] = {0, values[i]};
            EXPECT_EQ(expected, InMemory(medium)) << medium;
            EXPECT_EQ(expected, AfterARestart(medium)) << medium;
        }
    });
}

// Each item is checked as a single write is, before anything is written; a
// group spread over two media could not be saved as one and is refused.
TEST_F(StgGroup, ItemsAreCheckedBeforeAnythingIsWritten) {
    KRN_RunAsTask([] {
        const std::vector<u8> v(kLength, 1);
        const u32 saves = STGMEDIA_SavesMade();
        const struct {
            STG_GroupItem second;
            u16 expected;
        } rows[] = {
            {{{STG_MEDIUM_BBRAM, 0}, v.data(), kLength}, STG_ERR_BAD_TABLE},
            {{{STG_MEDIUM_BBRAM, STG_RECORD_KEY_END}, v.data(), kLength}, STG_ERR_BAD_TABLE},
            {{{STG_MEDIUM_BBRAM, 302}, nullptr, kLength}, STG_ERR_BAD_PARAMETER},
            {{{STG_MEDIUM_BBRAM, 302}, v.data(), 0}, STG_ERR_BAD_PARAMETER},
            {{{STG_MEDIUM_BBRAM, 302}, v.data(), 0x10000}, STG_ERR_BAD_PARAMETER},
            {{{3, 302}, v.data(), kLength}, STG_ERR_NOT_SUPPORTED},
            {{{9, 302}, v.data(), kLength}, STG_ERR_NO_MEDIUM},
            {{{STG_MEDIUM_FLASH, 302}, v.data(), kLength}, STG_ERR_BAD_PARAMETER},
        };
        for (const auto& r : rows) {
            const STG_GroupItem items[] = {{{STG_MEDIUM_BBRAM, 301}, v.data(), kLength}, r.second};
            EXPECT_EQ(r.expected, STG_WriteGroup(items, 2)) << r.second.key.medium << " " << r.second.key.key;
            u16 length = 0;
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_SizeGet({STG_MEDIUM_BBRAM, 301}, &length));
        }
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_WriteGroup(nullptr, 1));
        const STG_GroupItem one = {{STG_MEDIUM_BBRAM, 301}, v.data(), kLength};
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_WriteGroup(&one, 0));
        EXPECT_EQ(saves, STGMEDIA_SavesMade());
    });
}

}  // namespace
