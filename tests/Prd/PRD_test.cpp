// The product layer's registry, identity records, error catalogue, options,
// simulation mask and product constants.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Core/STA/STA.h"
#include "Ctp/CTP.h"
#include "PRDBOOT.h"

namespace {

// ---------------------------------------------------------------------------
// Registry

class PrdRegistryTest : public ::testing::Test {
  protected:
    // Only kernel support is initialised here, so a test starts with one registry record and no
    // identity records. The virtual clock moves only as the kernel is driven, which keeps the runs
    // repeatable.
    void SetUp() override {
        KRN_Boot(0, nullptr, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
    }
};

// Position matters: registry index n holds kRecords[n - 1], because the NUC record in the first
// row is already present when the rest are added in this order. The two MSG rows share a name but
// not an id, and AB stands before ABC so that a comparison stopping at the shorter name would find
// the wrong record.
const PRD_SubsystemInfo kRecords[] = {
    {"NUC", 14, "", 0, 0, 0},  // registered by kernel support itself
    {"PRD", 27, "03-Apr-2006 Product Support Subsystem", 6, 10, 0},
    {"MSG", 8, "11-Feb-2005 Messaging", 2, 3, 4},
    {"AB", 40, "01-Jan-2000 Short", 1, 0, 0},
    {"MSG", 99, "12-Feb-2005 Second messaging", 9, 9, 0},
    {"ABC", 41, "01-Jan-2000 Three", 1, 0, 0},
};

// The registry is checked by its three keys in one task, because each group of lookups relies on
// the six records and on the order in which the loop below registers them.
TEST_F(PrdRegistryTest, LookupsByNameIdAndIndexFindTheFirstMatch) {
    KRN_RunAsTask([] {
        // Kernel support registered itself before PRD ever started.
        u16 count = 99;
        // The count starts at 99, so the 1 expected next can only have been written by the call.
        ASSERT_EQ(PRD_SubsystemCountGet(&count), 0);
        ASSERT_EQ(count, 1);
        PRD_SubsystemInfo out{};
        ASSERT_EQ(PRD_SubsystemInfoGetByIndex(1, &out), 0);
        ASSERT_STREQ(out.short_name, "NUC");
        // Starts at 1 because the NUC row is registered already. Adding it again would bring the
        // count to 7 and move the later records up by one index.
        for (u32 i = 1; i < sizeof kRecords / sizeof kRecords[0]; ++i)
            ASSERT_EQ(PRD_SubsystemInfoRegister(&kRecords[i]), 0);
        ASSERT_EQ(PRD_SubsystemCountGet(&count), 0);
        // One record from kernel support plus the five from the loop. The second MSG is counted
        // too: a duplicate name is accepted, not refused or merged.
        EXPECT_EQ(count, 6);

        // The id counts only when the status is 0; in the failing rows it is a filler, and the
        // check below expects the preset value instead.
        struct NameCase {
            const char* query;
            u16 status;
            u16 id;  // of the record found
        };
        // The comparison covers three characters, the terminating zero among them. "PRDs" finds
        // PRD because its 's' is the fourth character, while "PR" fails because its zero meets the
        // 'D'. A short query is therefore no prefix search.
        const NameCase names[] = {
            {"NUC", 0, 14},   // the very first record
            {"PRDs", 0, 27},  // a longer query matches on three characters
            {"PRD", 0, 27},
            {"MSG", 0, 8},    // duplicates: the first one
            {"AB", 0, 40},    // equal over the length including the zero
            {"ABC", 0, 41},   // not "AB": its zero differs from 'C'
            {"ABCD", 0, 41},
            {"A", PRD_ERR_NAME_NOT_FOUND, 0},
            {"PR", PRD_ERR_NAME_NOT_FOUND, 0},
            {"XYZ", PRD_ERR_NAME_NOT_FOUND, 0},
            {"", PRD_ERR_NAME_NOT_FOUND, 0},
        };
        for (const NameCase& c : names) {
            SCOPED_TRACE(c.query);
            // 0xBEEF is an id that no record uses, so after a failed lookup it shows that the
            // output was not written. A fresh record for each query keeps an earlier result from
            // passing as a new one.
            PRD_SubsystemInfo info{nullptr, 0xBEEF, nullptr, 0, 0, 0};
            EXPECT_EQ(PRD_SubsystemInfoGetByName(c.query, &info), c.status);
            EXPECT_EQ(info.id, c.status == 0 ? c.id : 0xBEEF) << "a failed lookup leaves the output alone";
        }

        struct IndexCase {
            u16 index;
            u16 status;
            u16 id;
        };
        // Indexes count from 1, and 0 also answers with the first record. With six records, 6 is
        // the last one (id 41) and 7 is the first index refused; 0xFFFF checks the far end of the
        // 16-bit range.
        const IndexCase indexes[] = {
            {0, 0, 14}, {1, 0, 14}, {2, 0, 27}, {5, 0, 99}, {6, 0, 41}, {7, PRD_ERR_RECORD_NOT_FOUND, 0},
            {0xFFFF, PRD_ERR_RECORD_NOT_FOUND, 0},
        };
        for (const IndexCase& c : indexes) {
            SCOPED_TRACE(c.index);
            PRD_SubsystemInfo info{nullptr, 0xBEEF, nullptr, 0, 0, 0};
            EXPECT_EQ(PRD_SubsystemInfoGetByIndex(c.index, &info), c.status);
            EXPECT_EQ(info.id, c.status == 0 ? c.id : 0xBEEF);
        }

        PRD_SubsystemInfo info{};
        // Looking up by id tells the two MSG records apart: 8 gives the first and 99 the second,
        // which a lookup by name does not reach.
        ASSERT_EQ(PRD_SubsystemInfoGetById(8, &info), 0);
        EXPECT_STREQ(info.banner, "11-Feb-2005 Messaging");
        EXPECT_EQ(info.patch, 4) << "the whole record is copied";
        ASSERT_EQ(PRD_SubsystemInfoGetById(99, &info), 0);
        EXPECT_STREQ(info.short_name, "MSG");
        // The record still holds the result for id 99, so the marker is put back before the
        // failing lookup.
        info.id = 0xBEEF;
        EXPECT_EQ(PRD_SubsystemInfoGetById(100, &info), PRD_ERR_ID_NOT_FOUND);
        EXPECT_EQ(info.id, 0xBEEF);
    });
}

// Changing the caller's record after registration shows whether the registry holds its own copy.
// If it kept only a pointer, the name would now read "CHG" and the lookup of "TMP" would fail.
TEST_F(PrdRegistryTest, RegistrationCopiesTheRecord) {
    KRN_RunAsTask([] {
        PRD_SubsystemInfo record = {"TMP", 50, "01-Jan-2001 Temporary", 1, 1, 0};
        ASSERT_EQ(PRD_SubsystemInfoRegister(&record), 0);
        record.id = 51;
        record.short_name = "CHG";
        PRD_SubsystemInfo out{};
        ASSERT_EQ(PRD_SubsystemInfoGetByName("TMP", &out), 0);
        EXPECT_EQ(out.id, 50);
    });
}

// ---------------------------------------------------------------------------
// Identity records

TEST_F(PrdRegistryTest, IdentityRecordsAreSetOnce) {
    // The steps build on each other: the reads before any set come first, then the all-zero
    // record, then the real one. A record cannot be replaced once it is set, so the order cannot
    // be changed within one boot.
    KRN_RunAsTask([] {
        PRD_FirmwareVersion firmware{};
        EXPECT_EQ(PRD_FirmwareVersionGet(&firmware), PRD_ERR_VERSION_NOT_REGISTERED) << "get before set";
        PRD_BoardVersion board{};
        EXPECT_EQ(PRD_BoardVersionGet(&board), PRD_ERR_VERSION_NOT_REGISTERED);
        EXPECT_EQ(PRDVER_MainClassGet(), static_cast<u32>(PRD_VCLASS_ZUL)) << "no board record: ZUL";

        // An all-zero record still counts as "not set".
        const PRD_FirmwareVersion zero{};
        // The set reports success, yet the read that follows still finds nothing, and the real
        // record is accepted afterwards. A zero return from the setter therefore does not prove
        // that a record is now in place.
        EXPECT_EQ(PRD_FirmwareVersionSet(&zero), 0);
        EXPECT_EQ(PRD_FirmwareVersionGet(&firmware), PRD_ERR_VERSION_NOT_REGISTERED);

        ASSERT_EQ(PRD_FirmwareVersionSet(&kPrdFirmware), 0);
        // Its title, minor and revision all differ from the first record, so the reads below would
        // show even a partial overwrite by the refused call.
        const PRD_FirmwareVersion other = {"Other", 1, "Jan 1 2000", 9, 9, 0, 9};
        EXPECT_EQ(PRD_FirmwareVersionSet(&other), PRD_ERR_VERSION_REGISTERED) << "set twice";
        ASSERT_EQ(PRD_FirmwareVersionGet(&firmware), 0);
        EXPECT_STREQ(firmware.title, "Vantor QXL TARN Firmware") << "the first record is kept";
        EXPECT_EQ(firmware.minor, 20);
        EXPECT_EQ(firmware.revision, 2);

        const PRD_BoardVersion zul = {"ZUL", 3, "other board", 1, 0, 0};
        ASSERT_EQ(PRD_BoardVersionSet(&zul), 0);
        // The refusal does not depend on the contents: a different and valid board record is
        // turned away as well, and the class below still comes from the first one.
        EXPECT_EQ(PRD_BoardVersionSet(&kPrdBoard), PRD_ERR_VERSION_REGISTERED);
        EXPECT_EQ(PRDVER_MainClassGet(), static_cast<u32>(PRD_VCLASS_ZUL)) << "board type 3 selects ZUL";
    });
}

// ---------------------------------------------------------------------------
// Product layer after a start

class PrdStartTest : public PrdTest {
  protected:
    // Each test gets a complete product start of its own, so options and parameters changed by one
    // test are not meant to be relied on by the next.
    void SetUp() override { Boot(); }
};

TEST_F(PrdStartTest, StartRegistersRecordErrorGroupsAndPrompt) {
    Run([] {
        PRD_SubsystemInfo info{};
        ASSERT_EQ(PRD_SubsystemInfoGetByName("PRD", &info), 0);
        EXPECT_EQ(info.id, PRD_SUBSYSTEM_ID);
        EXPECT_STREQ(info.banner, "03-Apr-2006 Product Support Subsystem");
        EXPECT_EQ(info.major, 6);
        EXPECT_EQ(info.minor, 10);
        const char* group = nullptr;
        // One code from each of the two ranges is enough to show that both error groups were
        // registered, each under its own name.
        ASSERT_EQ(ERR_GroupNameGet(35701, &group), 0);
        EXPECT_STREQ(group, "Product");
        ASSERT_EQ(ERR_GroupNameGet(45201, &group), 0);
        EXPECT_STREQ(group, "Product1");
        EXPECT_STREQ(MON_PromptGet(), "Vantor QXL>> ");
        const PRM_ParamDef* def = nullptr;
        const char* table = nullptr;
        ASSERT_EQ(PRM_TableNameGet(1103, &table), 0);
        EXPECT_STREQ(table, "prd");
        for (u16 key : {1101, 1102, 1103, 1104, 1105, 1106, 1111, 1113, 1115, 1116})
            EXPECT_EQ(PRM_ParamDefGet(key, &def), 0) << key;
        ASSERT_EQ(PRM_ParamDefGet(1116, &def), 0);
        EXPECT_EQ(def->access_class, PRM_ACCESS_READONLY);
        // The storage class is held through a pointer in the definition, so it is dereferenced
        // here, while the access class above is a plain value.
        ASSERT_EQ(PRM_ParamDefGet(1113, &def), 0);
        EXPECT_EQ(*def->storage_class, PRM_STGCLASS_TEMPRAM);
    });
}

TEST_F(PrdStartTest, EveryErrorTextOfBothGroups) {
    struct Row {
        u16 code;
        const char* text;
        ERR_ErrorClass cls;
    };
    // A sample from both groups covering the four error classes. Texts with %s or %lu are compared
    // as they are stored, since the lookup returns the format and does not fill in its arguments.
    const Row rows[] = {
        {35701, "value returned is invalid", ERR_CLASS_RECOVERABLE},
        {35707, "called function is not applicable for this product", ERR_CLASS_WARNING},
        {35710, "The run-time option specified does not exist", ERR_CLASS_FATAL},
        {35711, "Could not save the run-time option setting to NVS", ERR_CLASS_WARNING},
        {35735, "Back panel not detected, check back panel", ERR_CLASS_FATAL},
        {35736, "A door on the away side is not on, check away side", ERR_CLASS_FATAL},
        {35737, "No instance number is available for this product", ERR_CLASS_INFORMATIONAL},
        {35751, "System Range Fault: %s (%s) Out Of Range: Low=%lu, High=%lu, Reading=%lu", ERR_CLASS_FATAL},
        {35771, "Incompatible workstation SCSI interface.  LVD-SCSI required.", ERR_CLASS_FATAL},
        {35773, "Top panels not detected, check top panels", ERR_CLASS_FATAL},
        {35779, "User issued an abort, use 'abort clear' to clear the abort", ERR_CLASS_RECOVERABLE},
        {35798, "Key switch is on, drum speed limited to %lu RPM", ERR_CLASS_WARNING},
        {35799, "The hood is open, check the hood", ERR_CLASS_FATAL},
        {45201, "The door locks are not engaged, check the door locks", ERR_CLASS_FATAL},
        {45204, "WARNING: The device is currently running in simulation mode - for testing purposes only!",
         ERR_CLASS_FATAL},
        {45231, "Flyoff occurred", ERR_CLASS_RECOVERABLE},
        {45238, "Temperature conversion failed", ERR_CLASS_INFORMATIONAL},
        {45249, "The write laser power is not being detected", ERR_CLASS_FATAL},
    };
    Run([&] {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.code);
            const char* text = nullptr;
            ERR_ErrorClass cls = 0;
            ASSERT_EQ(ERR_DescriptionLookup(r.code, &text, &cls), 0);
            EXPECT_STREQ(text, r.text);
            EXPECT_EQ(cls, r.cls);
        }
        // These codes lie inside the two groups' ranges but have no row. A code in range is thus
        // no promise of a text, and callers must handle the not-found status.
        const char* text = nullptr;
        for (u16 missing : {35755, 35766, 35790, 45205, 45250})
            EXPECT_EQ(ERR_DescriptionGet(missing, &text), ERR_DESCRIPTION_NOT_FOUND) << missing;
    });
    // Every row: 88 in "Product", 43 in "Product1", codes unique and in range.
    u32 rows27 = 0;
    u32 rows122 = 0;
    std::vector<u16> seen;
    // A row with code 0 ends the table. The counter advances together with the pointer, so the end
    // row is not counted.
    for (const ERR_ErrorListEntry* e = PRD_ErrorList; e->code != 0; ++e, ++rows27) {
        EXPECT_TRUE(e->code >= 35701 && e->code <= 35799) << e->code;
        seen.push_back(e->code);
    }
    // The codes of the second table go into the same vector, so the duplicate check below also
    // catches a code used in both tables.
    for (const ERR_ErrorListEntry* e = PRD_ErrorList1; e->code != 0; ++e, ++rows122) {
        EXPECT_TRUE(e->code >= 45201 && e->code <= 45250) << e->code;
        seen.push_back(e->code);
    }
    EXPECT_EQ(rows27, 88u);
    EXPECT_EQ(rows122, 43u);
    // The search for duplicates compares neighbours only, so equal codes must first be brought
    // together by sorting.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "duplicate code";
}

// ---------------------------------------------------------------------------
// Options

TEST_F(PrdStartTest, OptionIsOnOnlyWhenSetInTheRunningWordAndTheMask) {
    // Each case gives both running words, the option asked for, and the status and value expected.
    // A refused id expects 0xEE, the value put into the output beforehand.
    struct Case {
        const char* name;
        u32 word1, word2;
        PRD_OptionId id;
        u16 status;
        u8 on;
    };
    const u32 all = 0xFFFFFFFFu;
    // An option id carries its word in the high byte and its bit, counted from 1, in the low byte.
    // Id 276 is 0x114: word 1, bit 20, tested as 1u << 19. Words other than 1 and 2 and bits
    // outside 1 to 32 are refused, so 0x121 fails because 0x21 is 33.
    const Case cases[] = {
        {"autoloader set", 1u << 17, 0, PRD_OPT_AUTOLOADER, 0, 1},
        {"autoloader clear", all & ~(1u << 17), all, PRD_OPT_AUTOLOADER, 0, 0},
        {"large drum, bit 32", 1u << 31, 0, PRD_OPT_LARGE_DRUM, 0, 1},
        {"edge detect, bit 7", 1u << 6, 0, PRD_OPT_EDGE_DETECT, 0, 1},
        {"276 outside the mask", 1u << 19, 0, PRD_OPT_DEBRIS_UDRCL, 0, 0},
        {"276 with every bit", all, all, PRD_OPT_DEBRIS_UDRCL, 0, 0},
        {"277 outside the mask", all, all, PRD_OPT_277, 0, 0},
        {"521 outside the mask", all, all, PRD_OPT_FRONT_SCU, 0, 0},
        {"533 outside the mask", all, all, PRD_OPT_533, 0, 0},
        {"word 2 bit 11 vmr", 0, 1u << 10, PRD_OPT_VMR, 0, 1},
        {"word 2 bit 28 camera", 0, 1u << 27, PRD_OPT_CAMERA_EDGE_DETECT, 0, 1},
        {"word 1 bit does not light word 2", 1u << 10, 0, PRD_OPT_VMR, 0, 0},
        {"scu 520 valid", 0, 1u << 7, PRD_OPT_SCU, 0, 1},
        {"word 3", all, all, 0x300, PRD_ERR_OPTION_INVALID, 0xEE},
        {"word 0", all, all, 0x001, PRD_ERR_OPTION_INVALID, 0xEE},
        {"bit 0", all, all, 0x100, PRD_ERR_OPTION_INVALID, 0xEE},
        {"bit 33", all, all, 0x121, PRD_ERR_OPTION_INVALID, 0xEE},
    };
    Run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Sets the running words directly, with no restart and no reload of the cached
            // options; PRD_OptionGet sees the new words at once.
            PRDCTP_RunningWordsSet(c.word1, c.word2);
            u8 on = 0xEE;
            EXPECT_EQ(PRD_OptionGet(c.id, &on), c.status);
            EXPECT_EQ(on, c.on);
        }
        // Both words are cleared first, so the word read back below holds the punch bit alone: bit
        // 9, or 1u << 8.
        PRDCTP_RunningWordsSet(0, 0);
        EXPECT_EQ(PRD_OptionRunningSet(PRD_OPT_PUNCH, 1), 0);
        EXPECT_EQ(PRD_OptionRunningWordGet(1), 1u << 8);
        EXPECT_EQ(PRD_OptionRunningSet(0x300, 1), PRD_ERR_OPTION_INVALID);
        u8 on = 0;
        EXPECT_EQ(PRD_AutoloaderPresent(&on), 0);
        EXPECT_EQ(on, 0);
    });
}

TEST_F(PrdStartTest, StoredOptionChangesWaitForTheNextStart) {
    Run([] {
        // Starting from 0xEE, the 0 expected next must have been written by the call and cannot be
        // left over from the declaration.
        u8 on = 0xEE;
        ASSERT_EQ(PRD_OptionStoredGet(PRD_OPT_PUNCH, &on), 0);
        EXPECT_EQ(on, 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_PUNCH, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DEBRIS_UDRCL, 1), 0) << "the stored word ignores the mask";
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_VMR, 1), 0);
        EXPECT_EQ(PRD_OptionStoredGet(PRD_OPT_PUNCH, &on), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(PRD_OptionStoredGet(PRD_OPT_DEBRIS_UDRCL, &on), 0);
        EXPECT_EQ(on, 1);
        // This reads the running option, not the stored one. The two must stay apart until a
        // restart, or the machine would change its configuration while it is working.
        EXPECT_EQ(PRD_OptionGet(PRD_OPT_PUNCH, &on), 0);
        EXPECT_EQ(on, 0) << "the running word is untouched";
        u32 stored = 0;
        ASSERT_EQ(PRM_KeyReadAll(PRD_KEY_OPTION1, &stored, 4), 0);
        // The stored word is read back raw to show which bits were set: punch is bit 9 (1u << 8)
        // and debris is bit 20 (1u << 19), 0x80100 together.
        EXPECT_EQ(stored, (1u << 8) | (1u << 19));
        ASSERT_EQ(PRM_KeyReadAll(PRD_KEY_OPTION2, &stored, 4), 0);
        EXPECT_EQ(stored, 1u << 10);
        // Clearing one option must leave its neighbours in the same stored word alone, so only bit
        // 20 remains afterwards.
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_PUNCH, 0), 0);
        ASSERT_EQ(PRM_KeyReadAll(PRD_KEY_OPTION1, &stored, 4), 0);
        EXPECT_EQ(stored, 1u << 19);
        EXPECT_EQ(PRD_OptionStoredSet(0x300, 1), PRD_ERR_OPTION_INVALID);
        EXPECT_EQ(PRD_OptionStoredGet(0x300, &on), PRD_ERR_OPTION_INVALID);
    });
}

// Unlike PrdStartTest, this fixture does not boot by itself: the test has to store its settings in
// an earlier start before the start under test.
class PrdRestartTest : public PrdTest {};

TEST_F(PrdRestartTest, StoredOptionsTakeEffectAfterAResetAndTheMaskIsForcedOn) {
    // Everything stored here has to be in place before Boot below, because the running words and
    // the option cache are taken from storage during a start.
    PrdEarlierStart([] {
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_LARGE_DRUM, 1), 0);
        const u16 mask = 0x0005;  // a stored mask with most bits off
        ASSERT_EQ(PRM_KeyWrite(PRD_KEY_SIMULATION, &mask, 2), 0);
        // Preset to 1 so that the 0 expected below is a real answer.
        u8 on = 1;
        ASSERT_EQ(PRD_OptionGet(PRD_OPT_AUTOLOADER, &on), 0);
        ASSERT_EQ(on, 0) << "not before the reset";
    });
    Boot();
    Run([] {
        u8 on = 0;
        EXPECT_EQ(PRD_OptionGet(PRD_OPT_AUTOLOADER, &on), 0);
        EXPECT_EQ(on, 1);
        // The cached flags are checked separately from PRD_OptionGet because the prompt and the
        // fitted queries use the cache. The punch was not stored, so it stays 0 and shows that the
        // flags are filled one by one.
        EXPECT_EQ(PRD_Cached.autoloader, 1);
        EXPECT_EQ(PRD_Cached.mcu, 1);
        EXPECT_EQ(PRD_Cached.large_drum, 1);
        EXPECT_EQ(PRD_Cached.punch, 0);
        // The autoloader alone gives the "CL" prompt; with the MCU option as well it becomes "AL".
        EXPECT_STREQ(MON_PromptGet(), "Vantor QXL AL>> ");
        EXPECT_EQ(PRD_SimulationMaskGet(), 0xFFFu) << "every simulation bit is on whatever is stored";
        u16 stored = 0;
        ASSERT_EQ(PRM_KeyReadAll(PRD_KEY_SIMULATION, &stored, 2), 0);
        EXPECT_EQ(stored, 5) << "the forced bits do not reach storage";

        u8 count = 0;
        EXPECT_EQ(PRD_CassetteBaysMaxGet(&count), 0);
        EXPECT_EQ(count, 4);
        // The count is the number of image groups times the images in each group. Dual plate gives
        // the 2; without these options the same product is 1 x 1.
        EXPECT_EQ(PRD_ImageTaskMaxCountGet(&count), 0);
        EXPECT_EQ(count, 6) << "3 groups of 2";
        u32 value = 0;
        // The large drum option selects this diameter; without it the same call gives 450000.
        EXPECT_EQ(PRD_DrumDiameterGet(&value), 0);
        EXPECT_EQ(value, 548000u);
        EXPECT_EQ(PRD_LoaderModelGet(&value), 0);
        EXPECT_EQ(value, 2u);
        u16 number = 0;
        u8 valid = 0;
        // 43 is the right-eject MCU model. The autoloader and MCU options are stored, but the
        // option that selects left eject (model 42) is not.
        EXPECT_EQ(PRD_ModelCodeGet(&valid, &number), 0);
        EXPECT_EQ(number, 43);
        EXPECT_EQ(PRD_McuBoardFitted(), 1) << "the MCU board sense (active low) reads 0 on the simulated board";
        EXPECT_EQ(PRD_LoaderBoardsFitted(), 1);
    });
}

TEST_F(PrdStartTest, SimulationIsAppliedByTheStartTaskAndItsTaskGoes) {
    Run([] {
        EXPECT_EQ(PRD_SimulationMaskGet(), 0xFFFu);
        EXPECT_EQ(PRD_ProductStartedGet(), 1);
        EXPECT_EQ(PRD_SatellitePresentGet(), 0) << "no distribution board answers in simulation";
        EXPECT_EQ(PRDSTRT_TaskExists(), 0) << "deleted four ticks after its table";
        EXPECT_EQ(PRD_DistributionSimulatedGet(), 1);
        s32 rpm = 0;
        EXPECT_EQ(PRD_DrumVelocityMaxGet(&rpm), 0);
        EXPECT_EQ(rpm, 4000) << "the drum runs simulated";
        char* text = nullptr;
        // With no options stored, the product name entry is that of the semi-automatic model, the
        // same text that PRD_ModelNameGet gives for model 39.
        ASSERT_EQ(PRD_VersionEntryGet(0, 0, PRD_VKEY_PRODUCT_NAME, &text), 0);
        EXPECT_STREQ(text, "Vantor QXL Semi Auto");
    });
}

TEST(PrdStartTaskTest, StartTaskRunsFirstAndIsGoneFourTicksAfterItsTable) {
    // The capture objects are declared before the boot so that they are in place while the start
    // task runs. This test boots by hand, because it must look at the task before the clock has
    // moved.
    TempDir dir;
    ConsoleCapture console;
    KRN_Boot(0, nullptr, PrdBootInit, KRN_CLOCK_VIRTUAL);
    // The task ran its table at once (priority 1) and is still there.
    KRN_RunAsTask([] {
        EXPECT_EQ(PRD_ProductStartedGet(), 1);
        EXPECT_EQ(PRDSTRT_TaskExists(), 1);
    });
    // Five ticks pass the task's wait of four, so it has deleted itself by the next check. Fewer
    // than four would find it still there.
    KRN_ClockStep(5);
    KRN_RunAsTask([] { EXPECT_EQ(PRDSTRT_TaskExists(), 0); });
}

// ---------------------------------------------------------------------------
// Model texts, prompt, presence

TEST_F(PrdStartTest, ModelCodeAndNameFollowTheOptions) {
    // Each row holds the two running words and the model number, code and name they must give, so
    // that the three cannot drift apart.
    struct Case {
        u32 word1, word2;
        u16 number;
        const char* code;
        const char* name;
    };
    const u32 autoloader = 1u << 17;
    const u32 mcu = 1u << 6;
    const u32 left = 1u << 11;
    // The autoloader decides first: without it, the MCU and left-eject bits change nothing and the
    // model stays 39. With it, the MCU bit chooses the MCU pair and the left bit chooses the side,
    // so all three together give 42.
    const Case cases[] = {
        {0, 0, 39, "VQXL_SA", "Vantor QXL Semi Auto"},
        {0, mcu | left, 39, "VQXL_SA", "Vantor QXL Semi Auto"},
        {autoloader, 0, 41, "VQXL_CL_RE", "Vantor QXL Continuous Load Right Eject"},
        {autoloader, left, 40, "VQXL_CL_LE", "Vantor QXL Continuous Load Left Eject"},
        {autoloader, mcu, 43, "VQXL_MCU_RE", "Vantor QXL MCU Right Eject"},
        {autoloader, mcu | left, 42, "VQXL_MCU_LE", "Vantor QXL MCU Left Eject"},
    };
    Run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.code);
            // No cache reload is needed here, as the model queries follow the running words
            // directly. The prompt and the fitted queries in the next test do need one.
            PRDCTP_RunningWordsSet(c.word1, c.word2);
            u8 valid = 0;
            u16 number = 0;
            ASSERT_EQ(PRD_ModelCodeGet(&valid, &number), 0);
            EXPECT_EQ(valid, 1);
            EXPECT_EQ(number, c.number);
            char* name = nullptr;
            char* code = nullptr;
            ASSERT_EQ(PRD_ModelNameGet(&name, &code), 0);
            EXPECT_STREQ(code, c.code);
            EXPECT_STREQ(name, c.name);
        }
        // Four spare bytes filled with 'x' lie behind the product name. "Vantor QXL" is ten
        // characters plus its zero, so the first spare byte must still be 'x' after the call.
        char product[PRD_PRODUCT_NAME_SIZE + 4];
        std::memset(product, 'x', sizeof product);
        ASSERT_EQ(PRD_ProductNameGet(product), 0);
        EXPECT_STREQ(product, "Vantor QXL");
        EXPECT_EQ(product[PRD_PRODUCT_NAME_SIZE], 'x') << "eleven bytes";
    });
}

TEST_F(PrdStartTest, PromptAndPredicatesFollowTheCachedOptions) {
    Run([] {
        struct Case {
            u32 word1, word2;
            const char* prompt;
            u8 autoloader, loader_boards, dm_picker, punch;
        };
        // The autoloader and punch bits belong to word 1; the others belong to word 2.
        const u32 al = 1u << 17, mcu = 1u << 6, zstage = 1u << 1, dmp = 1u << 18, punch = 1u << 8;
        // The loader boards count as fitted through the MCU or the Z stage bit, even without an
        // autoloader. The DM picker needs more than its own bit: the last row sets it, but with
        // neither autoloader nor MCU the answer is 0.
        const Case cases[] = {
            {0, 0, "Vantor QXL>> ", 0, 0, 0, 0},
            {al, 0, "Vantor QXL CL>> ", 1, 0, 0, 0},
            {al, mcu | dmp, "Vantor QXL AL>> ", 1, 1, 1, 0},
            {0, mcu, "Vantor QXL>> ", 0, 1, 0, 0},
            {punch, zstage | dmp, "Vantor QXL>> ", 0, 1, 0, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.prompt);
            PRDCTP_RunningWordsSet(c.word1, c.word2);
            // The cache has to be loaded after the words change and before the prompt is set.
            // Otherwise the prompt and the queries would still show the row before.
            ASSERT_EQ(PRDCTP_OptionCacheLoad(), 0);
            PRD_PromptSet();
            EXPECT_STREQ(MON_PromptGet(), c.prompt);
            EXPECT_EQ(PRD_AutoloaderFitted(), c.autoloader);
            EXPECT_EQ(PRD_LoaderBoardsFitted(), c.loader_boards);
            EXPECT_EQ(PRD_DmPickerFitted(), c.dm_picker);
            EXPECT_EQ(PRD_PunchFitted(), c.punch);
            EXPECT_EQ(PRD_DebrisUdrclFitted(), 0);
        }
        // The cache is what counts: a later running-word change alone moves nothing.
        PRDCTP_RunningWordsSet(al, 0);
        EXPECT_EQ(PRD_AutoloaderFitted(), 0);
    });
}

// ---------------------------------------------------------------------------
// Constants and queries

TEST_F(PrdStartTest, ConstantsOfThisProduct) {
    // A plain start has no options set, so these are the values of the basic machine. The
    // option-dependent ones are checked again in the restart test or after the dual plate bit is
    // set below.
    Run([] {
        u32 a = 0, b = 0;
        EXPECT_EQ(PRD_EdgeMarginsGet(&a, &b), 0);
        EXPECT_EQ(a, 6096u);
        EXPECT_EQ(b, 7620u);
        EXPECT_EQ(PRD_ClampShadowsGet(&a, &b), 0);
        EXPECT_EQ(a, 8096u);
        EXPECT_EQ(b, 12620u);
        EXPECT_EQ(PRD_PlateDensityLimitsGet(&a, &b), PRD_ERR_NOT_APPLICABLE);
        EXPECT_EQ(PRD_PlotClampDirectionGet(&a), 0);
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(PRD_LoaderModelGet(&a), 0);
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(PRD_DrumDiameterGet(&a), 0);
        EXPECT_EQ(a, 450000u);
        u8 n = 0;
        EXPECT_EQ(PRD_MachineExitsMaxGet(&n), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(PRD_OutputExitsMaxGet(&n), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(PRD_PunchConfigsMaxGet(&n), 0);
        EXPECT_EQ(n, 32);
        EXPECT_EQ(PRD_MediaStacksMaxGet(&n), 0);
        EXPECT_EQ(n, 1);
        // A query that does not apply must leave the output alone, so callers have to look at the
        // status before they use the count.
        n = 0xEE;
        EXPECT_EQ(PRD_CassetteBaysMaxGet(&n), PRD_ERR_NOT_APPLICABLE) << "no autoloader";
        EXPECT_EQ(n, 0xEE);
        EXPECT_EQ(PRD_ImageGroupsMaxCountGet(&n), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(PRD_ImagesPerGroupMaxCountGet(&n), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(PRD_ImageTaskMaxCountGet(&n), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(PRD_PlotAuxFlagGet(&n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(PRD_MediaKindGet(&n), 0);
        EXPECT_EQ(n, PRD_MEDIA_KIND_PLATE);
        u16 s = 0, t = 0;
        EXPECT_EQ(PRD_TachCountsPerRevGet(&s), 0);
        EXPECT_EQ(s, 5000);
        EXPECT_EQ(PRD_TargetScsiIdGet(&s), 0);
        EXPECT_EQ(s, 1);
        EXPECT_EQ(PRD_MessageTraceSizesGet(&s, &t), 0);
        EXPECT_EQ(s, 20);
        EXPECT_EQ(t, 10);
        EXPECT_EQ(PRD_MediaReschedulingGet(&s), 0);
        EXPECT_EQ(s, 0);
        u8 third = 9;
        EXPECT_EQ(PRD_WmdDefaultsGet(&s, &t, &third), 0);
        EXPECT_EQ(s, 1);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(third, 0);
        // Set to a nonzero value first, since the expected state is 0 and the variable might hold
        // that already.
        s = 9;
        EXPECT_EQ(PRD_MediaStateGet(&s), 0);
        EXPECT_EQ(s, 0) << "no plate on the drum";
        EXPECT_EQ(PRD_NullHook(), 0);

        // With dual plate (running word only): stacks and images per group.
        PRDCTP_RunningWordsSet(1u << 21, 0);
        // Both counts double as soon as the running word changes, with no reload of the cache in
        // between.
        EXPECT_EQ(PRD_MediaStacksMaxGet(&n), 0);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(PRD_ImagesPerGroupMaxCountGet(&n), 0);
        EXPECT_EQ(n, 2);
        u8 plates = 0;
        EXPECT_EQ(CTP_PlatesPerLoadGet(&plates), 0);
        EXPECT_EQ(plates, 2);

        // Engine constants.
        u8 c8 = 0;
        EXPECT_EQ(CTP_HeadIdGet(&c8), 0);
        EXPECT_EQ(c8, 1);
        EXPECT_EQ(CTP_HeadTypeGet(&c8), 0);
        EXPECT_EQ(c8, 2);
        EXPECT_EQ(CTP_HeadResolutionDefaultGet(&s, &t), 0);
        EXPECT_EQ(s, 2400);
        EXPECT_EQ(t, 2400);
        EXPECT_EQ(CTP_WriteLaserTimeoutGet(&a), 0);
        EXPECT_EQ(a, 240u);
        EXPECT_EQ(CTP_TachCountsPerRevGet(&s), 0);
        EXPECT_EQ(s, 5000);
        // A full turn is 20000 counts, or 360000 millidegrees, which makes 18 for each count. The
        // odd count shows that nothing is rounded: 1001 x 18 is 18018.
        for (auto [counts, mdeg] : {std::pair<u32, u32>{0, 0}, {1, 18}, {20000, 360000}, {1001, 18018}}) {
            EXPECT_EQ(CTP_DrumCountsToMdeg(0, counts, &a), 0);
            EXPECT_EQ(a, mdeg) << counts;
        }
    });
}

TEST_F(PrdStartTest, MediaSizeHooksUseTheSmallerTwoPlateLimit) {
    Run([] {
        // The limits are compared with each other instead of with fixed numbers, so the test holds
        // the rules between them and not one set of sizes.
        u16 min_sub = 0, min_main = 0, max_sub = 0, max_main = 0;
        ASSERT_EQ(PRD_PlateMinSizeGet(&min_sub, &min_main), 0);
        ASSERT_EQ(PRD_PlateMaxSizeGet(&max_sub, &max_main), 0);
        EXPECT_LT(min_sub, max_sub);
        EXPECT_LT(min_main, max_main);
        u32 thin = 0, thick = 0;
        ASSERT_EQ(PRD_PlateThicknessLimitsGet(&thin, &thick), 0);
        EXPECT_LT(thin, thick);
        u16 two = 0;
        ASSERT_EQ(PRD_TwoPlateSubscanMaxGet(&two), 0);
        EXPECT_LT(two, max_sub);

        // The first byte gives the number of plates in the load, and it is the only thing that
        // differs between the two requests.
        const u8 one_plate[4] = {1, 0, 0, 0};
        const u8 two_plates[4] = {2, 0, 0, 0};
        u16 sub = 0, main = 0;
        ASSERT_EQ(CTP_MediaMinSizeGet(0, one_plate, 0, 0, 0, 0, &sub, &main), 0);
        EXPECT_EQ(sub, min_sub);
        EXPECT_EQ(main, min_main);
        ASSERT_EQ(CTP_MediaMaxSizeGet(0, one_plate, 0, 0, 0, 0, &sub, &main), 0);
        EXPECT_EQ(sub, max_sub);
        EXPECT_EQ(main, max_main);
        // With two plates only the subscan limit drops, to the value read above; the main-scan
        // limit stays that of a single plate.
        ASSERT_EQ(CTP_MediaMaxSizeGet(0, two_plates, 0, 0, 0, 0, &sub, &main), 0);
        EXPECT_EQ(sub, two) << "the plot controller sets no smaller limit here";
        EXPECT_EQ(main, max_main);
    });
}

TEST(PrdThermistorTest, ConversionAndItsGuards) {
    // The conversion takes its input as arguments, so this test needs no kernel and no product
    // start.
    struct Case {
        u32 raw, full_scale;
        u16 status;
        s16 tenths;
    };
    // The temperature falls as the reading rises: 1108 counts give 49.0 degrees and 3068 give 0.2.
    // What matters is the share of full scale, so 512 of 1023 gives nearly the same as 2048 of
    // 4096. 3996 and 3997 stand on either side of the upper limit, and code 45238 is the failed
    // conversion.
    const Case cases[] = {
        {2048, 4096, 0, 244},  // 24.4 degrees
        {3068, 4096, 0, 2},    // the status groups' high limit
        {1108, 4096, 0, 490},  // and their low limit
        {512, 1023, 0, 243},   // the slower converters' half scale
        {3996, 4096, 0, -1940},  // the last reading below the divider's limit
        {0, 4096, 45238, 77},  // shorted: no resistance
        {4095, 4096, 45238, 77},  // open: past the divider's range
        {3997, 4096, 45238, 77},
        {2048, 0, 45238, 77},  // no full scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // The failing rows expect this same 77, which shows that a refused reading leaves the
        // caller's value unwritten.
        s16 tenths = 77;
        EXPECT_EQ(PRD_ThermistorTenthsGet(c.raw, c.full_scale, &tenths), c.status);
        EXPECT_EQ(tenths, c.tenths);
    }
}

TEST_F(PrdStartTest, TemperatureTypes) {
    Run([] {
        // The four refused types must not write the output, so one starting value is checked after
        // all of them.
        s16 tenths = 77;
        EXPECT_EQ(PRD_TemperatureGet(5, &tenths), PRD_ERR_TEMPERATURE_INVALID);
        EXPECT_EQ(PRD_TemperatureGet(6, &tenths), PRD_ERR_TEMPERATURE_INVALID);
        EXPECT_EQ(PRD_TemperatureGet(9, &tenths), PRD_ERR_TEMPERATURE_INVALID);
        EXPECT_EQ(PRD_TemperatureGet(0, &tenths), PRD_ERR_TEMPERATURE_INVALID);
        EXPECT_EQ(tenths, 77);
        // The thermistors are read through the I/O map's analog groups.
        EXPECT_NE(PRD_TemperatureGet(1, &tenths), PRD_ERR_TEMPERATURE_INVALID);
        // Only the type is checked here. The reading may still fail for another reason, so any
        // status other than the invalid-type one passes.
        EXPECT_NE(PRD_TemperatureGet(8, &tenths), PRD_ERR_TEMPERATURE_INVALID);
    });
}

TEST_F(PrdStartTest, DrumSpeedSafetyFollowsItsParameter) {
    Run([] {
        // The variable is read directly, without a query, because it has to follow the stored
        // parameter: 100 by default, and the new value as soon as the key is written.
        EXPECT_EQ(PRD_DrumSpeedSafety, 100);
        const u16 rpm = 300;
        ASSERT_EQ(PRM_KeyWrite(PRD_KEY_DRUM_SAFETY, &rpm, 2), 0);
        EXPECT_EQ(PRD_DrumSpeedSafety, 300);
        const u16 flyoff = 1;
        ASSERT_EQ(PRM_KeyWrite(PRD_KEY_FLYOFF, &flyoff, 2), 0);
        // The flyoff latch is mirrored in the same way, so a write to the key is visible without a
        // restart.
        EXPECT_EQ(PRD_FlyoffLatched, 1);
    });
}

TEST(PrdCallbackDeathTest, UnknownKeyInTheProductCallbackIsFatal) {
    EXPECT_EXIT(
        {
            KRN_Boot(0, nullptr,
                     [](void* memory) {
                         // Only the kernel and the error layer are started, which is enough for a
                         // fatal report to be printed and end the process.
                         NUC_Initialize(memory);
                         ERR_Initialize();
                     },
                     KRN_CLOCK_VIRTUAL);
            KRN_RunAsTask([] {
                const u16 value = 0;
                // 1106 is a registered product parameter, but this callback does not handle it.
                // Having a definition is therefore not enough: a key routed here without a case of
                // its own stops the firmware.
                PRDCTPUTIL_NvsCallBackFn(1106, &value, 2, 0, 0, 0);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 35743");
}

// The start's fatal report names why the product statistics were refused:
// here one of their ids is already taken.
const STA_StatisticDef kTakenStatistic[] = {
    {20, STA_TYPE_COUNT, nullptr, "Taken", 0, nullptr, nullptr},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};
// Runs before the product starts and claims the id first. Exit status 10 marks a failure of this
// preparation, so it cannot be taken for the fatal exit the test waits for.
void TakeStatistic() {
    if (STA_StatisticsRegister(kTakenStatistic) != 0) std::_Exit(10);
}

TEST(PrdStartDeathTest, RefusedStatisticsAreReportedWithTheRefusal) {
    // The hook is set inside the death statement, so it changes only the child process and later
    // tests start without it. The 200 ticks let the start run; if it were to accept the
    // statistics, the child would leave with 11 and the test would fail.
    EXPECT_EXIT(
        {
            g_prd_before_start = TakeStatistic;
            KRN_Boot(0, nullptr, PrdBootInit, KRN_CLOCK_VIRTUAL);
            KRN_ClockStep(200);
            std::_Exit(11);
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "Error Code = 45102 (.|\n)*Cannot register statistics events");
}

}  // namespace
