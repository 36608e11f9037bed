// The commands that change what the machine keeps (its store, the board's
// flash and EEPROM, the event log), each typed one access level below its own:
// the monitor refuses the line and nothing kept changes; at its own level the
// same line is taken. The levels below are the ones each command is meant to
// have, not read back from the command records, so a record whose level was
// lowered fails its row.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Board/TARNX/TARNX.h"
#include "Core/MOP/MOP.h"
#include "Core/STG/STG.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"

namespace {

enum Machine { PLAIN, AUTOLOADER, AUTOLOADER_MCU };

struct StoringCommand {
    const char* line;
    u8 level;                          // MOP_ACCESS_*: the level the command is meant to need
    std::vector<const char*> setup{};  // typed at developer level first, so that the line has something to change
    Machine machine = PLAIN;
    const char* answer = nullptr;      // typed when the command asks first
    bool changes = true;               // false: the command only reads
};

constexpr u8 DEV = MOP_ACCESS_DEVELOPER;
constexpr u8 EXPERT = MOP_ACCESS_EXPERT;

const StoringCommand kCommands[] = {
    {"stg write flash 25599 01 02 03", DEV},
    {"stg write ram 25599 01 02 03", DEV},
    {"stg write temp 25599 01 02 03", DEV},
    {"stg delete flash 25599", DEV, {"stg write flash 25599 01"}},
    {"stg delete ram 25599", DEV, {"stg write ram 25599 01"}},
    {"stg delete temp 25599", DEV, {"stg write temp 25599 01"}},
    {"stg erase flash", DEV, {"stg write flash 25599 01"}},
    {"stg erase ram", DEV, {"stg write ram 25599 01"}},
    {"stg erase temp", DEV, {"stg write temp 25599 01"}},
    {"prmdef key 1103", DEV, {}, PLAIN, nullptr, false},
    {"net bootp on", DEV},
    {"net bootp off", DEV, {"net bootp on"}},
    {"log clear", DEV, {"log start", "log mark"}},
    {"property write 1001 2 0 PLATE", DEV},
    {"yeh property write 1007 1.25 2", DEV},
    {"tarn tempset lm83 50", EXPERT},
    {"fw 1000 1234", EXPERT},
    {"fe 1000 1", EXPERT, {"fw 1000 1234"}},
    {"eew 10 abcd", EXPERT},
    {"option autoloader enable", EXPERT},
    {"option mcu enable", EXPERT, {}, AUTOLOADER},
    {"option edgedetect enable", EXPERT},
    {"option nobutton enable", EXPERT},
    {"option debris udrcb enable", EXPERT},
    {"option largedrum enable", EXPERT},
    {"option portrait enable", EXPERT},
    {"option dual-plate enable", EXPERT},
    {"option rotator enable", EXPERT},
    {"option righttoleft enable", EXPERT},
    {"option chiller enable", EXPERT},
    {"option processorinterface enable", EXPERT, {}, AUTOLOADER},
    {"option zstage enable", EXPERT},
    {"option newsafetyloop enable", EXPERT},
    {"option vmr enable", EXPERT},
    {"option dmpicker enable", EXPERT},
    {"option punch enable", EXPERT},
    {"option camera-edge-detect enable", EXPERT},
    {"option punch disable", EXPERT, {"option punch enable"}},
    {"sim saveall", EXPERT},
    {"hwconfig betahardware enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig platedetectsensor enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig platewidthsensor enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig newfloat enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig zstagecycle enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig mcuflushplateloading enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig platestackmeasure enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig drumvacdumpvalve enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig newejector enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig tepushregistration enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig backroll enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig pfbar enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig twopositionloading enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig threepositionloading enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig newplatewidthmeasure enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig newslipsheetmirror enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig newplatedeflector enable", EXPERT, {}, AUTOLOADER_MCU},
    {"hwconfig pfbar disable", EXPERT, {"hwconfig pfbar enable"}},
    {"tec putclamp force", EXPERT},
    {"tec getclamp force", EXPERT, {"tec putclamp force"}},
    {"media lru reset", EXPERT, {"property write 1001 2 0 PLATE"}},
    {"gc init", EXPERT, {"prm gc pinloc 1 value 700"}, PLAIN, "y"},
};

const char* LevelWord(u8 level) { return level == DEV ? "dev" : level == EXPERT ? "expert" : "field"; }

// Everything the commands of the table can change, by name: every record of
// the three storage media, the board's flash and EEPROM where the table writes
// them, and the event log's fill.
using Kept = std::map<std::string, std::string>;

Kept KeptState() {
    Kept kept;
    for (u16 medium : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM, STG_MEDIUM_TEMP}) {
        STG_Key cursor{medium, 0};
        u16 length = 0;
        while (STG_DirectoryNext(&cursor, &length) == STG_OK) {
            std::string data(length, '\0');
            if (STG_Read(cursor, data.data(), length) != STG_OK) data = "unreadable";
            kept[std::string(STG_MediumName(medium)) + " key " + std::to_string(cursor.key)] = data;
        }
    }
    u8 flash[4] = {};
    u8 eeprom[4] = {};
    if (TARNXMBOX_FlashRequest(1, 0x1000, sizeof flash, flash) == TARNXMBOX_OK)
        kept["board flash at 1000"] = std::string(flash, flash + sizeof flash);
    if (TARNXMBOX_EepromRequest(1, 0x10, sizeof eeprom, eeprom) == TARNXMBOX_OK)
        kept["board EEPROM at 10"] = std::string(eeprom, eeprom + sizeof eeprom);
    kept["event log entries"] = std::to_string(UTL_LogEntriesUsed());
    return kept;
}

// The names whose content differs, or "" when none does.
std::string Changed(const Kept& before, const Kept& after) {
    std::string names;
    for (const auto& [name, data] : after) {
        const auto was = before.find(name);
        if (was == before.end() || was->second != data) names += "\n  " + name;
    }
    for (const auto& [name, data] : before)
        if (after.count(name) == 0) names += "\n  " + name + " (gone)";
    return names;
}

void PrintTo(const StoringCommand& c, std::ostream* out) { *out << '"' << c.line << '"'; }

std::string RowName(const ::testing::TestParamInfo<StoringCommand>& info) {
    std::string name;
    for (const char* c = info.param.line; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class StoringCommandAccessTest : public FirmwareTest, public ::testing::WithParamInterface<StoringCommand> {
  protected:
    // Types a line and waits for its result line, answering the command's
    // question when it asks one.
    std::string Answered(const std::string& line, const char* answer) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        if (answer != nullptr) {
            EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("(Y/N)"); }, 100)) << line;
            KRN_ConsoleInject(answer, 1);
        }
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(5);
        return console_.Fresh();
    }
    Kept Snapshot() {
        Kept kept;
        Run([&] { kept = KeptState(); });
        return kept;
    }
};

TEST_P(StoringCommandAccessTest, RefusedOneLevelBelowItsOwnAndTakenAtIt) {
    const StoringCommand& c = GetParam();
    if (c.machine != PLAIN) {
        FwEarlierStart([&] {
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
            if (c.machine == AUTOLOADER_MCU) {
                ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
            }
        });
    }
    FwBoot();
    EXPECT_HAS(Command("access dev"), "*** Command Complete");
    for (const char* line : c.setup) EXPECT_HAS(Command(line), "*** Command Complete");

    EXPECT_HAS(Command(std::string("access ") + LevelWord(static_cast<u8>(c.level + 1))), "*** Command Complete");
    const Kept before = Snapshot();
    const std::string refused = Typed(c.line);
    EXPECT_HAS(refused, "Error: Access denied.");
    EXPECT_LACKS(refused, "*** Command");
    if (c.answer != nullptr) {
        EXPECT_LACKS(refused, "(Y/N)");
    }
    KRN_ClockStep(50);
    EXPECT_EQ(Changed(before, Snapshot()), "") << "the refused line changed what is kept";

    EXPECT_HAS(Command(std::string("access ") + LevelWord(c.level)), "*** Command Complete");
    const std::string taken = Answered(c.line, c.answer);
    EXPECT_LACKS(taken, "Access denied");
    EXPECT_HAS(taken, "*** Command Complete");
    KRN_ClockStep(50);
    const std::string changed = Changed(before, Snapshot());
    if (c.changes) {
        EXPECT_NE(changed, "") << "taken at its own level the line changed nothing kept, so the row shows nothing";
    } else {
        EXPECT_EQ(changed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, StoringCommandAccessTest, ::testing::ValuesIn(kCommands), RowName);

}  // namespace
