// Parameters over storage on the virtual clock: table registration and its
// checks, defaults saved once, reads and writes with limit checks per type,
// change callbacks, and the monitor commands.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CODEFORMS.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

// ---------------------------------------------------------------------------
// A test table: one parameter of every type, with limits.

struct CallbackCall {
    u16 key;
    // A copy of the bytes behind the callback's pointer, so the entry stays valid after the
    // callback has returned.
    std::vector<u8> value;
    // The size is in bytes. Copy and element count from 0, while the printed messages and the
    // console commands count from 1.
    u16 size, copy, element;
    // Tells who made the change: PRM_CALLBACK_NO_CONTEXT for a direct call, the console's context
    // for a typed command.
    u32 argument;
    u32 saves;  // store saves made when it was called
};
// Shared by the tests and cleared in SetUp. Some tests clear it again in the middle, to count the
// calls of a single step.
std::vector<CallbackCall> g_calls;

// Change routine of most test rows. It records the number of saves at the moment of the call,
// which lets the group test prove that the routine ran after the store had been written.
u16 RecordCallback(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument) {
    const u8* p = static_cast<const u8*>(value);
    g_calls.push_back({key, std::vector<u8>(p, p + size), size, copy, element, argument, STGMEDIA_SavesMade()});
    return 0;
}

// Switch for the row "Hidden" in kAccessTable. Tests set it to 1 to make the row inaccessible, and
// SetUp puts it back to 0.
u8 g_hide = 0;
// Accessibility routine for the monitor. The answer goes out through the pointer, and the return
// value is a status, where 0 means that the question could be answered.
u16 Accessible(u16, u8* hidden, u32) {
    *hidden = g_hide;
    return 0;
}

// Each default lies within its limits, so a freshly registered table reads back without a range
// error.
const u16 kSpeedDef = 10, kSpeedMin = 5, kSpeedMax = 100;
const s16 kOffsetDef = -5, kOffsetMin = -100, kOffsetMax = 100;
const u32 kCountDef = 7, kCountMax = 1000000;
const s32 kDeltaDef = -7, kDeltaMin = -1000, kDeltaMax = 1000;
// Limits and defaults of fixed-point rows are real numbers, while stored values are whole
// thousandths: 1.001 becomes 1001. The number has no exact binary form, so a plain cut could yield
// 1000.
const double kGainDef = 1.001, kGainMin = -2.5, kGainMax = 1000.0;
// One default text serves both copies of the row "Label".
const char kLabelDef[] = "abc";
// One byte supplies the default of every flag, so all 20 flags in both copies start as true.
const u8 kFlagsDef = 1;
const u16 kTableDef = 1, kTableMax = 100;
const double kFineDef = 0.5, kFineMax = 1.001;

// Each row gives key, storage class, type, elements, copies, default, maximum, minimum, name,
// units, change routine, access class, a flag and an accessibility routine. The maximum comes
// before the minimum. "Count" has the flag at 0, which brings the notice that a reset is needed.
// The hundreds of a key must equal the table number, 20 here, and a row with key 0 ends the table.
const PRM_ParamDef kTable[] = {
    {2001, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &kSpeedDef, &kSpeedMax, &kSpeedMin, "Speed", "rpm", RecordCallback,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2002, &PRM_StorageFlash, PRM_TYPE_S16, 1, 1, &kOffsetDef, &kOffsetMax, &kOffsetMin, "Offset", "um",
     RecordCallback, PRM_ACCESS_ALWAYS, 1, nullptr},
    {2003, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &kCountDef, &kCountMax, nullptr, "Count", nullptr, RecordCallback,
     PRM_ACCESS_ALWAYS, 0, nullptr},
    {2004, &PRM_StorageBbram, PRM_TYPE_S32, 1, 1, &kDeltaDef, &kDeltaMax, &kDeltaMin, "Delta", "mdeg",
     RecordCallback, PRM_ACCESS_ALWAYS, 1, nullptr},
    {2005, &PRM_StorageFlash, PRM_TYPE_FIXED, 1, 1, &kGainDef, &kGainMax, &kGainMin, "Gain", "x", RecordCallback,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2006, &PRM_StorageBbram, PRM_TYPE_STRING, 8, 2, kLabelDef, nullptr, nullptr, "Label", nullptr, RecordCallback,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2007, &PRM_StorageBbram, PRM_TYPE_BOOL, 20, 2, &kFlagsDef, nullptr, nullptr, "Flags", nullptr, RecordCallback,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2008, &PRM_StorageFlash, PRM_TYPE_U16, 5, 3, &kTableDef, &kTableMax, nullptr, "Table", "mm", RecordCallback,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2009, &PRM_StorageTempRam, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "Scratch", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2010, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &kFineDef, &kFineMax, nullptr, "Fine", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {2011, &PRM_StorageBbram, PRM_TYPE_BOOL, 1, 1, nullptr, nullptr, nullptr, "Enable", nullptr, RecordCallback,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// Access classes for the monitor.
const u16 kSecretDef = 3;
// One row for each way the monitor can refuse: debug access, hazardous access, read-only, and a
// routine that hides the row. "Quad" has one element in four copies, for the commands that change
// several values at once.
const PRM_ParamDef kAccessTable[] = {
    {2101, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &kSecretDef, nullptr, nullptr, "Secret", nullptr, nullptr,
     PRM_ACCESS_DEBUG, 1, nullptr},
    {2102, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &kSecretDef, nullptr, nullptr, "Media", nullptr, nullptr,
     PRM_ACCESS_HAZARDOUS, 1, nullptr},
    {2103, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &kSecretDef, nullptr, nullptr, "Fixed", nullptr, nullptr,
     PRM_ACCESS_READONLY, 1, nullptr},
    {2104, &PRM_StorageBbram, PRM_TYPE_U16, 1, 1, &kSecretDef, nullptr, nullptr, "Hidden", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, Accessible},
    {2105, &PRM_StorageBbram, PRM_TYPE_U16, 1, 4, &kSecretDef, nullptr, nullptr, "Quad", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// One copy of several elements, registered by the test that needs it.
const u16 kStripDef = 2;
// The counterpart of "Quad": four elements in a single copy, which must bring up the same question
// before a default is restored.
const PRM_ParamDef kOneCopyTable[] = {
    {2201, &PRM_StorageBbram, PRM_TYPE_U16, 4, 1, &kStripDef, nullptr, nullptr, "Strip", "mm", nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// Cleared by tests that register the table themselves, either to measure what the registration
// writes or to do it in a second start.
bool g_register_at_boot = true;

// Starts just the subsystems that the parameters need. Storage must be initialised and both media
// configured before the tables are registered, because registration writes the default records.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    STG_Initialize(4096);
    const STG_IndexConfig bbram = {2, 1200};
    const STG_IndexConfig flash = {1, 2000};
    STG_Configure(2, &bbram);
    STG_Configure(2, &flash);
    PRM_Initialize();
    if (g_register_at_boot) {
        ERR_NOFAIL(PRM_RegisterTable(20, "tst", kTable), "PRMTEST");
        ERR_NOFAIL(PRM_RegisterTable(21, "acc", kAccessTable), "PRMTEST");
    }
    // Comes after the tables are registered; MOP_LateInitialize closes the sequence.
    VBS_Initialize();
    MOP_LateInitialize();
}

// Reduces a returned status to its plain error code. Range errors come back as a code of their own
// that carries the name and key, so comparing them directly with PRM_ERR_RANGE would fail.
u16 Base(u16 status) { return ERR_ParamErrorCodeGet(status); }

// Bytes in use on the flash medium. Records are appended there, so an unchanged figure shows that
// nothing was written.
u32 FlashUsed() {
    STG_Status st{};
    EXPECT_EQ(STG_StatusGet(STG_MEDIUM_FLASH, &st), 0);
    return st.used;
}

// The battery-backed RAM as the next start would load it (file and journal).
std::vector<u8> StoredBbram() {
    std::vector<u8> bytes(STG_BBRAM_FILE_SIZE);
    // Without a stored image the result is empty, which compares unequal to any real image.
    if (!STGMEDIA_StoredImage(STG_MEDIUM_BBRAM, bytes.data())) bytes.clear();
    return bytes;
}

class PrmTest : public ::testing::Test {
  protected:
    // The recorded calls and the hide switch are globals and would carry over from one test to the
    // next within a process.
    void SetUp() override {
        g_calls.clear();
        g_hide = 0;
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
    }
    // Runs the body as a kernel task, so that it may sleep and call the services that expect a
    // task.
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }

    // Built before SetUp boots the kernel and destroyed after console_, since members are
    // destroyed in the reverse order of their declaration.
    TempDir dir_;
    ConsoleCapture console_;
};

// ---------------------------------------------------------------------------
// Registration

struct RegCase {
    const char* name;
    // Valid numbers run from 1 to 67, and the keys of a table are its number times 100 plus 0 to
    // 99.
    u16 table_id;
    std::vector<PRM_ParamDef> rows;  // end row appended
    // The plain error code, or 0 when the table must be accepted.
    u16 expected;
};

// Builds a row that passes every check by default, so a case has to name just the one property it
// breaks. Default value, limits, units and routines are left out.
PRM_ParamDef Row(u16 key, PRM_DataType type = PRM_TYPE_U16, u16 elements = 1, u16 copies = 1,
                 const u8* cls = &PRM_StorageBbram, const char* name = "P") {
    return PRM_ParamDef{key, cls, type, elements, copies, nullptr, nullptr, nullptr, name, nullptr, nullptr,
                        PRM_ACCESS_ALWAYS, 1, nullptr};
}

TEST_F(PrmTest, RegistrationChecksEveryRuleWithItsError) {
    // Rows hold the address of their class number, so the numbers must live as long as the tables
    // that point to them.
    static const u8 kClass3 = 3, kClass5 = 5;
    // One character over the limit of 180 that applies to names and units. k180 sits exactly on
    // the limit.
    static const std::string kLong(181, 'n');
    static const std::string k180(180, 'n');
    // Row has no argument for units and would need a null name passed explicitly, so these two
    // rows are patched afterwards.
    PRM_ParamDef long_units = Row(3001);
    long_units.units = kLong.c_str();
    PRM_ParamDef null_name = Row(3001);
    null_name.name = nullptr;
    std::vector<PRM_ParamDef> rows100, rows101;
    // Keys 3000 to 3099, the complete range of table 30, which is also the largest number of rows
    // allowed.
    for (u16 i = 0; i < 100; ++i) rows100.push_back(Row(static_cast<u16>(3000 + i)));
    rows101 = rows100;
    rows101.push_back(Row(3000));  // the 101st row is refused before its key is compared
    // Most rules are tested on both sides of their limit, such as 256 and 257 elements or 32 and
    // 33 copies. Keys 3001 and following belong to table 30, so 3101 fails there although the rest
    // of its row is valid.
    const std::vector<RegCase> cases = {
        {"table 0", 0, {Row(1)}, PRM_ERR_INVALID_GROUP_ID},
        {"table 68", 68, {Row(6801)}, PRM_ERR_INVALID_GROUP_ID},
        {"table 67 works", 67, {Row(6701)}, 0},
        {"key of another table", 30, {Row(3101)}, PRM_ERR_INVALID_TABLE},
        {"storage class 5", 30, {Row(3001, PRM_TYPE_U16, 1, 1, &kClass5)}, PRM_ERR_INVALID_TABLE},
        {"data type 8", 30, {Row(3001, 8)}, PRM_ERR_INVALID_TABLE},
        {"data type 4 passes registration", 30, {Row(3001, 4)}, 0},
        {"elements 0", 30, {Row(3001, PRM_TYPE_U16, 0)}, PRM_ERR_INVALID_TABLE},
        {"elements 257", 30, {Row(3001, PRM_TYPE_U16, 257)}, PRM_ERR_INVALID_TABLE},
        {"elements 256", 30, {Row(3001, PRM_TYPE_BOOL, 256)}, 0},
        {"string of 33", 30, {Row(3001, PRM_TYPE_STRING, 33)}, PRM_ERR_INVALID_TABLE},
        {"string of 32", 30, {Row(3001, PRM_TYPE_STRING, 32)}, 0},
        {"copies 0", 30, {Row(3001, PRM_TYPE_U16, 1, 0)}, PRM_ERR_INVALID_TABLE},
        {"copies 33", 30, {Row(3001, PRM_TYPE_U16, 1, 33)}, PRM_ERR_INVALID_TABLE},
        {"copies 32", 30, {Row(3001, PRM_TYPE_U16, 1, 32)}, 0},
        {"null name", 30, {null_name}, PRM_ERR_INVALID_TABLE},
        {"name of 181", 30, {Row(3001, PRM_TYPE_U16, 1, 1, &PRM_StorageBbram, kLong.c_str())}, PRM_ERR_INVALID_TABLE},
        {"name of 180", 30, {Row(3001, PRM_TYPE_U16, 1, 1, &PRM_StorageBbram, k180.c_str())}, 0},
        {"units of 181", 30, {long_units}, PRM_ERR_INVALID_TABLE},
        {"100 rows", 30, rows100, 0},
        {"101 rows", 30, rows101, PRM_ERR_INVALID_TABLE},
        {"duplicate key", 30, {Row(3001), Row(3002), Row(3001)}, PRM_ERR_DUPLICATE_KEY},
        {"storage class 3", 30, {Row(3001, PRM_TYPE_U16, 1, 1, &kClass3)}, PRM_ERR_NOT_IMPLEMENTED},
    };
    Run([&] {
        for (const RegCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<PRM_ParamDef>* rows = new std::vector<PRM_ParamDef>(c.rows);  // outlives the registry
            // A value-initialised row has key 0 and so closes the table.
            rows->push_back(PRM_ParamDef{});
            EXPECT_EQ(PRM_RegisterTable(c.table_id, "x", rows->data()), c.expected);
            const PRM_ParamDef* def = nullptr;
            const u16 first = c.rows.empty() ? 0 : c.rows[0].key;
            // The lookup of the first key must succeed exactly when the registration did; a
            // refused table must not leave rows behind.
            EXPECT_EQ(PRM_ParamDefGet(first, &def) == 0, c.expected == 0) << "registered only on success";
            // Frees the table number, as most cases use table 30 and would otherwise fail as
            // duplicates. Numbers outside 1 to 67 are skipped because they cannot be unregistered.
            if (c.table_id >= 1 && c.table_id <= 67) PRM_UnregisterTable(c.table_id, nullptr, nullptr);
        }
        // BootInit has already registered table 20, so the number alone makes it a duplicate,
        // whatever its name.
        EXPECT_EQ(PRM_RegisterTable(20, "again", kTable), PRM_ERR_DUPLICATE_TABLE);
        EXPECT_EQ(PRM_RegisterTable(31, nullptr, kTable), PRM_ERR_INVALID_ARGS);
        EXPECT_EQ(PRM_RegisterTable(31, "x", nullptr), PRM_ERR_INVALID_ARGS);
        EXPECT_EQ(PRM_UnregisterTable(68, nullptr, nullptr), PRM_ERR_INVALID_GROUP_ID);
    });
}

TEST_F(PrmTest, RecordSizesFollowTypeElementsAndCopies) {
    static const PRM_ParamDef rows[] = {
        Row(3001, PRM_TYPE_U16, 5, 3), Row(3002, PRM_TYPE_BOOL, 20, 2), Row(3003, PRM_TYPE_STRING, 16, 4),
        Row(3004, PRM_TYPE_FIXED, 2, 2), Row(3005, PRM_TYPE_BOOL, 16, 1), Row(3006, PRM_TYPE_BOOL, 17, 1),
        PRM_ParamDef{},
    };
    // 5 elements x 3 copies x 2 bytes give 30. Flags are packed into 16-bit words per copy: 20
    // flags need two words, so two copies take 8 bytes; 16 flags fit in 2 bytes and 17 need 4.
    // Strings take 16 x 4 = 64 and fixed-point values 4 x 2 x 2 = 16.
    const u16 expected[] = {30, 8, 64, 16, 2, 4};
    Run([&] {
        ASSERT_EQ(PRM_RegisterTable(30, "sizes", rows), 0);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(rows[i].key);
            EXPECT_EQ(PRM_RecordSizeGet(&rows[i]), expected[i]);
            // The default record was saved with that length.
            STG_Key key{};
            ASSERT_EQ(PRM_KeyMake(&key, rows[i].key, STG_MEDIUM_BBRAM), 0);
            u16 length = 0;
            // These rows have no default value, yet registration has stored a record of the full
            // length for each of them.
            EXPECT_EQ(STG_SizeGet(key, &length), 0);
            EXPECT_EQ(length, expected[i]);
        }
    });
}

TEST_F(PrmTest, LookupsAndIterationFollowTableIdThenRowOrder) {
    // Key 502 stands before 501 on purpose: iteration must follow the order of the rows and not
    // sort by key.
    static const PRM_ParamDef low[] = {Row(502), Row(501), PRM_ParamDef{}};
    Run([&] {
        // Registered after tables 20 and 21 but expected first, because iteration goes by table
        // number and not by time of registration.
        ASSERT_EQ(PRM_RegisterTable(5, "low", low), 0);
        std::vector<u16> keys;
        u16 key = 0;
        u16 status = PRM_KeyFirst(&key);
        // PRM_KeyNext replaces the key it is given with the one that follows. The end is reported
        // by a status of its own, which the check below tells apart from a real error.
        while (status == 0) {
            keys.push_back(key);
            status = PRM_KeyNext(&key);
        }
        EXPECT_EQ(status, PRM_ERR_SEARCH_COMPLETE);
        ASSERT_GE(keys.size(), 4u);
        EXPECT_EQ(keys[0], 502);
        EXPECT_EQ(keys[1], 501);
        EXPECT_EQ(keys[2], 2001);
        EXPECT_EQ(keys.back(), 2105);
        key = 2099;
        // 2099 falls into the range of table 20 but has no row there, so there is no place from
        // which to continue.
        EXPECT_EQ(PRM_KeyNext(&key), PRM_ERR_INVALID_KEY);
        EXPECT_EQ(PRM_TableKeyFirst(21, &key), 0);
        EXPECT_EQ(key, 2101);
        key = 2105;
        // 2105 is the last row of table 21, and this form does not go on into another table.
        EXPECT_EQ(PRM_TableKeyNext(21, &key), PRM_ERR_SEARCH_COMPLETE);

        const char* name = nullptr;
        EXPECT_EQ(PRM_TableNameGet(2003, &name), 0);
        EXPECT_STREQ(name, "tst");
        // The table is worked out from the key: 6001 means table 60, which is valid but not
        // registered, while 6801 means table 68, which lies outside the range.
        EXPECT_EQ(PRM_TableNameGet(6001, &name), PRM_ERR_NO_TABLE);
        EXPECT_EQ(PRM_TableNameGet(6801, &name), PRM_ERR_INVALID_GROUP_ID);
        EXPECT_EQ(PRM_TableNameGet(2003, nullptr), PRM_ERR_INVALID_ARGS);

        const void* dflt = nullptr;
        PRM_DataType type = 0;
        EXPECT_EQ(PRM_DefaultGet(2005, &dflt, &type), 0);
        EXPECT_EQ(type, PRM_TYPE_FIXED);
        // The default comes back as the real number from the table, not in the thousandths that a
        // stored value has.
        EXPECT_EQ(*static_cast<const double*>(dflt), 1.001);
        EXPECT_EQ(PRM_DefaultGet(2009, &dflt, &type), PRM_ERR_NO_DEFAULT);
        const PRM_ParamDef* def = nullptr;
        EXPECT_EQ(PRM_ParamDefGet(2099, &def), PRM_ERR_INVALID_KEY);
        // For a definition, a missing table and a missing row give the same error, whereas the
        // name lookup above has a separate one for the table.
        EXPECT_EQ(PRM_ParamDefGet(6001, &def), PRM_ERR_INVALID_KEY);

        STG_Key skey{};
        EXPECT_EQ(PRM_KeyMake(&skey, 2001, STG_MEDIUM_BBRAM), 0);
        EXPECT_EQ(skey.key, 2001);
        EXPECT_EQ(skey.medium, STG_MEDIUM_BBRAM);
        // A key can be made for the known media only; 3 is refused.
        EXPECT_EQ(PRM_KeyMake(&skey, 2001, 3), PRM_ERR_INVALID_KEY);
        u16 medium = 0;
        const PRM_ParamDef def_medium = Row(1, PRM_TYPE_U16, 1, 1, &PRM_StorageDefault);
        EXPECT_EQ(PRM_MediumGet(&def_medium, &medium), 0);
        EXPECT_EQ(medium, STG_MEDIUM_BBRAM) << "the default class prefers battery-backed RAM";
    });
}

TEST_F(PrmTest, UnregisteredTableCanBeRegisteredAgainAndKeepsItsValues) {
    Run([&] {
        const u16 v = 42;
        ASSERT_EQ(PRM_KeyElementWrite(2001, 0, 0, &v, 2), 0);
        // Unregistering takes away the definitions but leaves the stored records, which is why the
        // value 42 is found again below.
        EXPECT_EQ(PRM_UnregisterTable(20, nullptr, nullptr), 0);
        u16 out = 0;
        EXPECT_EQ(PRM_KeyRead(2001, 0, 0, &out), PRM_ERR_INVALID_KEY);
        // The record in storage still has the right size, so registration keeps it and does not
        // write the default of 10 over it.
        ASSERT_EQ(PRM_RegisterTable(20, "tst", kTable), 0);
        EXPECT_EQ(PRM_KeyRead(2001, 0, 0, &out), 0);
        EXPECT_EQ(out, 42);
    });
}

// A record left by an older firmware with another size is replaced by the
// defaults instead of leaving the parameter unreadable.
TEST_F(PrmTest, RecordOfAnotherSizeIsReplacedByTheDefaults) {
    static const u16 kDef = 9;
    static const PRM_ParamDef rows[] = {
        {3001, &PRM_StorageFlash, PRM_TYPE_U16, 2, 1, &kDef, nullptr, nullptr, "Grown", nullptr, nullptr,
         PRM_ACCESS_ALWAYS, 1, nullptr},
        PRM_ParamDef{},
    };
    Run([&] {
        STG_Key key{};
        ASSERT_EQ(PRM_KeyMake(&key, 3001, STG_MEDIUM_FLASH), 0);
        const u8 old[2] = {1, 0};
        // Written before the table is registered, to stand for a record that is already present: 2
        // bytes, where the row with two elements needs 4. Its content reads as 1, so any trace of
        // it would differ from the default of 9.
        ASSERT_EQ(STG_Write(key, old, 2), 0);
        ASSERT_EQ(PRM_RegisterTable(30, "grow", rows), 0);
        u16 value[2] = {};
        EXPECT_EQ(PRM_KeyReadAll(3001, value, 4), 0);
        EXPECT_EQ(value[0], 9);
        // The row has a single default value, and it must fill both elements.
        EXPECT_EQ(value[1], 9);
        u16 length = 0;
        EXPECT_EQ(STG_SizeGet(key, &length), 0);
        EXPECT_EQ(length, 4);
    });
}

// ---------------------------------------------------------------------------
// Defaults saved at the first start only: two starts in two child processes
// over the same storage files.

int ChildBoot(bool first) {
    // Makes one start in the current process and returns a bit mask of failed checks, 0 if all is
    // well. Each check has its own bit, apart from the two writes that share 16. The sum is at
    // most 255 and so fits into an exit status. The variables are static because the task body
    // captures nothing.
    static bool s_first;
    s_first = first;
    static int s_result;
    s_result = 0;
    // The table is registered inside the task below, between two measurements of the storage.
    g_register_at_boot = false;
    KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
    KRN_RunAsTask([] {
        const u32 used_before = FlashUsed();
        const std::vector<u8> bbram_before = StoredBbram();
        if (PRM_RegisterTable(20, "tst", kTable) != 0) s_result |= 1;
        const u32 used_after = FlashUsed();
        const std::vector<u8> bbram_after = StoredBbram();
        STG_Key key{};
        u16 length = 0;
        // One record per class 1 and class 2 row; none for temporary RAM.
        for (const PRM_ParamDef* r = kTable; r->key != 0; ++r) {
            // Media are numbered 1 for flash and 2 for battery-backed RAM. 4 stands for temporary
            // RAM, where no stored record is looked for.
            const u16 medium = *r->storage_class == PRM_STGCLASS_FLASH ? 1 : *r->storage_class == 2 ? 2 : 4;
            PRM_KeyMake(&key, r->key, medium);
            const bool stored = medium != 4 && STG_SizeGet(key, &length) == 0 && length == PRM_RecordSizeGet(r);
            if (stored != (medium != 4)) s_result |= 2;
        }
        // On the first start both media must have changed, because the defaults were written. On
        // the second both must be as they were before, the battery-backed RAM byte for byte.
        if (s_first) {
            if (used_after == used_before) s_result |= 4;  // flash records appended
            if (bbram_after == bbram_before) s_result |= 8;
            // Change a stored value: the next start must keep it.
            const u16 speed = 77;
            if (PRM_KeyElementWrite(2001, 0, 0, &speed, 2) != 0) s_result |= 16;
            const s16 offset = 33;
            if (PRM_KeyElementWrite(2002, 0, 0, &offset, 2) != 0) s_result |= 16;
        } else {
            if (used_after != used_before) s_result |= 32;  // nothing written on flash
            if (bbram_after != bbram_before) s_result |= 64;
            u16 speed = 0;
            s16 offset = 0;
            PRM_KeyRead(2001, 0, 0, &speed);
            PRM_KeyRead(2002, 0, 0, &offset);
            // Both values differ from their defaults of 10 and -5, so defaults written again would
            // be noticed.
            if (speed != 77 || offset != 33) s_result |= 128;
        }
    });
    return s_result;
}

// A forked child gives every start fresh globals, as a real restart would, while the storage files
// are the one thing carried over.
int InChild(bool first) {
    // Text still in the buffer would be copied into the child by the fork and come out twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int r = ChildBoot(first);
        std::fflush(stdout);
        // _exit skips the exit handlers inherited from the test program. It does not flush the
        // buffers either, hence the flush just before.
        _exit(r);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status is at most 255, so 1000 cannot be mistaken for a result and stands for a
    // child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
}

TEST(PrmStartTest, DefaultsAreSavedOnTheFirstStartAndNeverRewritten) {
    // Belongs to the parent, so it outlasts both children and lets the second find what the first
    // has stored.
    TempDir dir;
    EXPECT_EQ(InChild(true), 0);
    EXPECT_EQ(InChild(false), 0);
}

// The boot routine receives nothing but the memory address, so the count leaves it through this
// global.
u32 g_table_saves = 0;
void BootWithCountedRegistration(void* first_free) {
    g_register_at_boot = false;
    BootInit(first_free);
    // Taken after BootInit, which leaves out the saves made by the rest of the start-up.
    const u32 before = STGMEDIA_SavesMade();
    ERR_NOFAIL(PRM_RegisterTable(20, "tst", kTable), "PRMTEST");
    g_table_saves = STGMEDIA_SavesMade() - before;
}

TEST(PrmStartTest, TheDefaultsOfATableAreSavedInOneSavePerFile) {
    TempDir dir;
    KRN_Boot(0, nullptr, BootWithCountedRegistration, KRN_CLOCK_VIRTUAL);
    EXPECT_EQ(2u, g_table_saves);  // the flash file and the battery-backed RAM file, once each
    KRN_RunAsTask([] {
        for (const PRM_ParamDef* r = kTable; r->key != 0; ++r) {
            // Temporary RAM rows have no record in storage to look for.
            if (*r->storage_class == PRM_STGCLASS_TEMPRAM) continue;
            STG_Key key{};
            PRM_KeyMake(&key, r->key, *r->storage_class == PRM_STGCLASS_FLASH ? 1 : 2);
            u16 length = 0;
            EXPECT_EQ(0, STG_SizeGet(key, &length)) << r->name;
        }
    });
}

// Uses plain TEST because the PrmTest fixture boots the kernel. The expected answer depends on
// PRM_Initialize not having run in this process.
TEST(PrmStartTest, CallsAnswerNotInitializedBeforeTheStart) {
    u16 v = 0;
    EXPECT_EQ(PRM_KeyRead(2001, 0, 0, &v), PRM_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PRM_KeyReadAll(2001, &v, 2), PRM_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PRM_KeyWrite(2001, &v, 2), PRM_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PRM_KeyElementWrite(2001, 0, 0, &v, 2), PRM_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PRM_KeyDefault(2001), PRM_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PRM_KeyFirst(&v), PRM_ERR_NOT_INITIALIZED);
    const PRM_ParamDef* def = nullptr;
    EXPECT_EQ(PRM_ParamDefGet(2001, &def), PRM_ERR_NOT_INITIALIZED);
}

// ---------------------------------------------------------------------------
// Values

TEST_F(PrmTest, NeverStoredParameterReadsItsDefaultAndWritingTheDefaultStoresNothing) {
    Run([&] {
        u16 table = 0;
        EXPECT_EQ(PRM_KeyRead(2009, 0, 0, &table), 0);
        EXPECT_EQ(table, 0) << "no default reads as zero";
        s32 gain = 0;
        // Fixed-point values are read as a signed 32-bit count of thousandths.
        EXPECT_EQ(PRM_KeyRead(2005, 0, 0, &gain), 0);
        EXPECT_EQ(gain, 1001) << "the real default 1.001 is not cut to 1.000";
        char label[8] = {};
        EXPECT_EQ(PRM_KeyRead(2006, 1, 0, label), 0);
        EXPECT_STREQ(label, "abc");
        u8 flag = 0;
        // Element 19 of copy 1 is the very last flag, so the default must have reached the end of
        // the bit array.
        EXPECT_EQ(PRM_KeyRead(2007, 1, 19, &flag), 0);
        EXPECT_EQ(flag, 1);

        const u32 used = FlashUsed();
        // Equal to both the default and the stored value of "Offset".
        const s16 offset = -5;
        EXPECT_EQ(PRM_KeyElementWrite(2002, 0, 0, &offset, 2), 0);
        EXPECT_EQ(FlashUsed(), used) << "the same value again writes nothing";
        ASSERT_EQ(g_calls.size(), 1u) << "but the callback still runs";
        EXPECT_EQ(g_calls[0].key, 2002);
    });
}

struct ElementCase {
    const char* name;
    // Copy and element count from 0.
    u16 key, copy, element;
    std::vector<u8> value;  // element value as written
    // Compared after Base, so range errors appear here as plain PRM_ERR_RANGE.
    u16 expected;           // base code
    std::vector<u8> read;   // what PRM_KeyRead gives afterwards (empty: unchanged check skipped)
};

// Bytes of a value as they lie in memory, low byte first: B16(0x100) gives {0x00, 0x01}. The
// results are compared with raw memory, so this assumes a little-endian host.
std::vector<u8> B16(u16 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
std::vector<u8> B32(u32 v) {
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}
// Pads the text with zeros to the given size, or cuts it there. Str("12345678", 9) is eight
// characters and the terminator.
std::vector<u8> Str(const char* s, size_t size) {
    std::vector<u8> v(size, 0);
    std::memcpy(v.data(), s, std::strlen(s) < size ? std::strlen(s) : size);
    return v;
}

TEST_F(PrmTest, ElementWritesCheckLimitsPerType) {
    // The cases run in order on the same parameters, so a refused write must read back what the
    // last accepted one left: after 101 is refused, "Speed" still holds 100. 0x80000000 would be
    // negative as a signed number and slip under the maximum. 0x100 has a zero low byte, which
    // shows that the whole word decides whether a flag is set.
    const std::vector<ElementCase> cases = {
        {"u16 in range", 2001, 0, 0, B16(50), 0, B16(50)},
        {"u16 at maximum", 2001, 0, 0, B16(100), 0, B16(100)},
        {"u16 above maximum", 2001, 0, 0, B16(101), PRM_ERR_RANGE, B16(100)},
        {"u16 below minimum", 2001, 0, 0, B16(4), PRM_ERR_RANGE, B16(100)},
        {"s16 negative in range", 2002, 0, 0, B16(static_cast<u16>(-100)), 0, B16(static_cast<u16>(-100))},
        {"s16 below minimum", 2002, 0, 0, B16(static_cast<u16>(-101)), PRM_ERR_RANGE, B16(static_cast<u16>(-100))},
        {"u32 unsigned compare", 2003, 0, 0, B32(0x80000000u), PRM_ERR_RANGE, B32(7)},
        {"u32 at maximum", 2003, 0, 0, B32(1000000), 0, B32(1000000)},
        {"s32 signed compare", 2004, 0, 0, B32(static_cast<u32>(-1000)), 0, B32(static_cast<u32>(-1000))},
        {"s32 below minimum", 2004, 0, 0, B32(static_cast<u32>(-1001)), PRM_ERR_RANGE, B32(static_cast<u32>(-1000))},
        {"fixed at maximum 1.001", 2010, 0, 0, B32(1001), 0, B32(1001)},
        {"fixed above maximum", 2010, 0, 0, B32(1002), PRM_ERR_RANGE, B32(1001)},
        {"fixed below real minimum", 2005, 0, 0, B32(static_cast<u32>(-2501)), PRM_ERR_RANGE, B32(1001)},
        {"fixed without limit beyond 2147483", 2010, 0, 0, B32(static_cast<u32>(-2147483001)), PRM_ERR_RANGE,
         B32(1001)},
        {"string fits", 2006, 1, 0, Str("1234567", 8), 0, Str("1234567", 8)},
        {"string of elements characters", 2006, 1, 0, Str("12345678", 9), PRM_ERR_STRING_LENGTH,
         Str("1234567", 8)},
        {"bool u8 clears", 2007, 1, 17, {0}, 0, {0}},
        {"bool u16 zero clears", 2007, 1, 18, B16(0), 0, {0}},
        {"bool u16 sets", 2007, 1, 17, B16(0x100), 0, {1}},
        {"copy out of range", 2008, 3, 0, B16(1), PRM_ERR_COPY_INDEX, {}},
        {"element out of range", 2008, 0, 5, B16(1), PRM_ERR_ELEMENT_INDEX, {}},
        {"unknown key", 2099, 0, 0, B16(1), PRM_ERR_INVALID_KEY, {}},
    };
    Run([&] {
        for (const ElementCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The length of the vector is passed as the element size, which is how one flag can be
            // written as one byte or as a word.
            const u16 status = PRM_KeyElementWrite(c.key, c.copy, c.element, c.value.data(),
                                                   static_cast<u16>(c.value.size()));
            EXPECT_EQ(Base(status), c.expected);
            if (c.expected == PRM_ERR_RANGE) {
                // The returned code refers to an error with its own parameters. The text and its
                // parameter block are fetched and formatted, to check that they name the right
                // row.
                EXPECT_NE(status, PRM_ERR_RANGE) << "raised as a parameterized error";
                ERR_ErrorInfo info{};
                ERR_ErrorInfoGet(status, &info);
                char text[200];
                UTL_SprintfParamBlock(text, info.text, &info.block);
                const PRM_ParamDef* def = nullptr;
                PRM_ParamDefGet(c.key, &def);
                const std::string expected = std::string("The parameter range is invalid (name=\"") + def->name +
                                             "\" key=" + std::to_string(c.key) + ")";
                EXPECT_EQ(std::string(text), expected);
            }
            // The last three cases address something that does not exist, so there is nothing to
            // read back.
            if (c.read.empty()) continue;
            // Larger than any element here, the longest being a string of 8. Just the bytes that
            // belong to the expected value are compared.
            u8 out[40] = {};
            EXPECT_EQ(PRM_KeyRead(c.key, c.copy, c.element, out), 0);
            EXPECT_EQ(std::vector<u8>(out, out + c.read.size()), c.read);
        }
        // The other bits of the flag word are left alone.
        u16 flags[4] = {};
        // Each copy takes two words for its 20 flags, the second with 4 bits in use. In copy 1,
        // flags 17 and 18 were cleared and 17 was set again, so the second word has lost bit 2:
        // 0xF becomes 0xB.
        ASSERT_EQ(PRM_KeyReadAll(2007, flags, 8), 0);
        EXPECT_EQ(flags[0], 0xFFFF);
        EXPECT_EQ(flags[1], 0x000F);
        EXPECT_EQ(flags[2], 0xFFFF);
        EXPECT_EQ(flags[3], 0x000B) << "elements 17 and 18 of copy 1 are bits 1 and 2 of word 3";
    });
}

TEST_F(PrmTest, FixedPointTextIsConvertedExactlyAndTruncated) {
    struct Case {
        const char* text;
        u16 status;
        s32 thousandths;
    };
    // Digits beyond the third are dropped towards zero: 1.2345 gives 1234 and -1.9999 gives -1999.
    // 2147483.647 is the largest signed 32-bit value in thousandths, and one thousandth more is a
    // range error. A missing digit on one side of the point is accepted, but text without any
    // digit is not.
    const Case cases[] = {
        {"1.001", 0, 1001},      {"1.2345", 0, 1234},    {"2.006", 0, 2006},     {"9.999", 0, 9999},
        {"-0.5", 0, -500},       {"-1.9999", 0, -1999},  {"0.0009", 0, 0},       {".5", 0, 500},
        {"7.", 0, 7000},         {"+3", 0, 3000},        {"1e3", 0, 1000000},    {"1.5e-2", 0, 15},
        {"2147483.647", 0, 2147483647},                  {"2147483.648", PRM_ERR_RANGE, 0},
        {"1.5x", PRM_ERR_SYNTAX, 0}, {"", PRM_ERR_SYNTAX, 0}, {"-", PRM_ERR_SYNTAX, 0}, {"abc", PRM_ERR_SYNTAX, 0},
        {"1e", PRM_ERR_SYNTAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s32 value = 0;
        EXPECT_EQ(PRM_FixedFromText(c.text, &value), c.status);
        if (c.status == 0) {
            EXPECT_EQ(value, c.thousandths);
        }
    }
    // Every value with three decimals from 0.000 to 9.999 survives the text.
    for (int i = 0; i < 10000; ++i) {
        char text[16];
        // 1234 becomes "1.234", and 7 becomes "0.007".
        std::snprintf(text, sizeof text, "%d.%03d", i / 1000, i % 1000);
        // Starts at -1 so that an untouched result cannot pass for the first value, 0.
        s32 value = -1;
        ASSERT_EQ(PRM_FixedFromText(text, &value), 0);
        // An ASSERT ends the test at the first wrong value, where an EXPECT could print thousands
        // of failures.
        ASSERT_EQ(value, i) << text;
    }
}

TEST_F(PrmTest, ValueTextsOfEveryType) {
    Run([&] {
        struct Case {
            u16 key;
            std::vector<u8> element;
            const char* text;
        };
        const Case cases[] = {
            {2001, B16(65), "65"},           {2002, B16(static_cast<u16>(-42)), "-42"},
            {2003, B32(4000), "4000"},       {2004, B32(static_cast<u32>(-999)), "-999"},
            {2005, B32(static_cast<u32>(-500)), "-0.500"}, {2005, B32(12345), "12.345"},
            {2006, Str("hi", 8), "\"hi\""},  {2011, {1}, "True"}, {2011, {0}, "False"},
        };
        for (const Case& c : cases) {
            // Stores the sample without limit checks and without calling the change routine.
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(c.key, 0, 0, c.element.data(), static_cast<u16>(c.element.size())),
                      0);
            const PRM_ParamDef* def = nullptr;
            PRM_ParamDefGet(c.key, &def);
            // The text is made from the complete record, so room is needed for every copy and
            // element even though the first is all that is shown.
            std::vector<u8> record(PRM_RecordSizeGet(def));
            const u16 s = Base(PRM_KeyReadAll(c.key, record.data(), static_cast<u16>(record.size())));
            // A range error still hands out the record, so either status leaves data that can be
            // turned into text.
            ASSERT_TRUE(s == 0 || s == PRM_ERR_RANGE) << s;
            char text[PRM_VALUE_TEXT_MAX];
            ASSERT_EQ(PRM_ValueTextGet(def, record.data(), 0, 0, text), 0);
            EXPECT_STREQ(text, c.text);
        }
    });
}

TEST_F(PrmTest, WholeValueWritesCheckEveryElementOfEveryCopy) {
    Run([&] {
        // Three copies of five elements, stored one copy after the other.
        u16 values[15];
        for (u16& v : values) v = 5;
        ASSERT_EQ(PRM_KeyWrite(2008, values, sizeof values), 0);
        const u32 used = FlashUsed();
        // 2 x 5 + 3 = 13. Putting the one bad value near the end shows that the check does not
        // stop after the first element or copy.
        values[13] = 101;  // copy 2, element 3
        // The reporting and the silent write must check alike; silent concerns the message and not
        // the limits.
        for (auto write : {PRM_KeyWrite, PRM_KeyWriteSilent}) {
            g_calls.clear();
            EXPECT_EQ(Base(write(2008, values, sizeof values)), PRM_ERR_RANGE);
            EXPECT_TRUE(g_calls.empty());
        }
        EXPECT_EQ(FlashUsed(), used) << "a refused value is not stored";
        u16 out = 0;
        EXPECT_EQ(PRM_KeyRead(2008, 2, 3, &out), 0);
        EXPECT_EQ(out, 5);
        // Stores the same array that was refused above, including the 101.
        EXPECT_EQ(PRM_KeyWriteNoCheck(2008, values, sizeof values), 0) << "no check asked for";
        EXPECT_EQ(Base(PRM_KeyRead(2008, 2, 3, &out)), PRM_ERR_RANGE) << "read hands out the value with the check";
        EXPECT_EQ(out, 101);
        // The length must be that of the complete record, 30 bytes. Length 0 and a null pointer
        // have errors of their own, and the whole read below answers in the same way.
        EXPECT_EQ(PRM_KeyWrite(2008, values, 4), PRM_ERR_SIZE_MISMATCH);
        EXPECT_EQ(PRM_KeyWrite(2008, values, 0), PRM_ERR_ZERO_LENGTH);
        EXPECT_EQ(PRM_KeyWrite(2008, nullptr, 30), PRM_ERR_INVALID_ARGS);
        EXPECT_EQ(PRM_KeyReadAll(2008, values, 2), PRM_ERR_SIZE_MISMATCH);
        EXPECT_EQ(PRM_KeyReadAll(2008, values, 0), PRM_ERR_ZERO_LENGTH);
        EXPECT_EQ(PRM_KeyReadAll(2008, nullptr, 30), PRM_ERR_INVALID_ARGS);
    });
}

TEST_F(PrmTest, BooleanWholeValuesTakeOneByteOrNormalisedWords) {
    Run([&] {
        // Any nonzero value counts as true and is stored as 1, both for the byte 7 here and for
        // the word 0x40 below.
        const u8 on = 7;
        ASSERT_EQ(PRM_KeyWrite(2011, &on, 1), 0);
        u16 word = 0;
        ASSERT_EQ(PRM_KeyReadAll(2011, &word, 2), 0);
        EXPECT_EQ(word, 1);
        const u16 big = 0x40;
        ASSERT_EQ(PRM_KeyWrite(2011, &big, 2), 0);
        // A single flag may be read as one byte or as its stored word of two bytes.
        u8 low = 0;
        ASSERT_EQ(PRM_KeyReadAll(2011, &low, 1), 0);
        EXPECT_EQ(low, 1);
        // A bit array keeps every bit it is given.
        const u16 bits[4] = {0x0005, 0x0003, 0x8000, 0x0008};
        ASSERT_EQ(PRM_KeyWrite(2007, bits, 8), 0);
        u16 back[4] = {};
        ASSERT_EQ(PRM_KeyReadAll(2007, back, 8), 0);
        EXPECT_EQ(std::vector<u16>(back, back + 4), std::vector<u16>(bits, bits + 4));
        // The one-byte form is for a single flag. This row holds 40 flags in 8 bytes, so the full
        // length is required.
        EXPECT_EQ(PRM_KeyWrite(2007, &on, 1), PRM_ERR_SIZE_MISMATCH);
    });
}

TEST_F(PrmTest, ChangeCallbacksGetTheNewElementAndTheirContext) {
    Run([&] {
        const u16 v = 60;
        // Copy 2, element 4 is the last value of the record, which shows that the routine gets the
        // element written and not the start of the record.
        ASSERT_EQ(PRM_KeyElementWrite(2008, 2, 4, &v, 2), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].key, 2008);
        EXPECT_EQ(g_calls[0].copy, 2);
        EXPECT_EQ(g_calls[0].element, 4);
        EXPECT_EQ(g_calls[0].size, 2);
        EXPECT_EQ(g_calls[0].value, B16(60));
        EXPECT_EQ(g_calls[0].argument, PRM_CALLBACK_NO_CONTEXT);

        // A silent write leaves out the message but still calls the change routine. The 60 is
        // nonzero, so the flag counts as set and is passed on as 1.
        ASSERT_EQ(PRM_KeyElementWriteSilent(2007, 1, 3, &v, 2), 0);
        ASSERT_EQ(g_calls.size(), 2u);
        EXPECT_EQ(g_calls[1].size, 1) << "booleans report size 1";
        EXPECT_EQ(g_calls[1].value, std::vector<u8>{1});

        ASSERT_EQ(PRM_KeyElementWriteNoCheck(2001, 0, 0, &v, 2), 0);
        EXPECT_EQ(g_calls.size(), 2u) << "no callback without the check";

        // Four bytes are written, the terminator included, but the routine is given the full
        // string field of 8.
        ASSERT_EQ(PRM_KeyElementWrite(2006, 0, 0, "xyz", 4), 0);
        ASSERT_EQ(g_calls.size(), 3u);
        EXPECT_EQ(g_calls[2].size, 8);
        EXPECT_STREQ(reinterpret_cast<const char*>(g_calls[2].value.data()), "xyz");

        // Restoring the default calls back with copy 0, element 0.
        ASSERT_EQ(PRM_KeyDefault(2008), 0);
        ASSERT_EQ(g_calls.size(), 4u);
        EXPECT_EQ(g_calls[3].copy, 0);
        EXPECT_EQ(g_calls[3].element, 0);
        // The value passed along is the default of that first element.
        EXPECT_EQ(g_calls[3].value, B16(1));
        u16 out = 0;
        EXPECT_EQ(PRM_KeyRead(2008, 2, 4, &out), 0);
        EXPECT_EQ(out, 1);
        STG_Key key{};
        PRM_KeyMake(&key, 2008, STG_MEDIUM_FLASH);
        u16 length = 0;
        EXPECT_EQ(STG_SizeGet(key, &length), STG_ERR_KEY_NOT_FOUND) << "the default replaces the record";
    });
}

// Elements of several parameters set as one change (two of them in one
// record): refused by a limit, by the store at any of its records, by the
// disk or for spanning two media, nothing changes - the values read, the
// store the next start loads, no change line and no change routine; taken,
// every record is in with one save, and only then is each item reported and
// its routine called, in the items' order.
TEST_F(PrmTest, AGroupOfElementsIsStoredWholeOrNotAtAll) {
    const u16 speed = 50, offset = 9;
    const u32 count = 99;
    // Beyond the maximum of 1000 for "Delta"; it takes the place of the last item in the first
    // refused case.
    const s32 delta = -9, too_far = 5000;
    // Five items in four records, since both copies of "Label" share one. They are set apart from
    // each other, with copy 1 first, so reporting in item order can be told from going record by
    // record.
    std::vector<PRM_KeyElement> items = {{2001, 0, 0, &speed, 2},
                                         {2006, 1, 0, "grp", 4},
                                         {2003, 0, 0, &count, 4},
                                         {2006, 0, 0, "one", 4},
                                         {2004, 0, 0, &delta, 4}};
    struct Row {
        const char* name;
        // Counts records and not items. With four records the positions run from 0 to 3, and each
        // is tried once.
        int refused_from;       // the medium refuses records from this one on (-1: it takes them)
        bool disk;              // the disk refuses the save
        // A pointer because the items refer to their values by address. The value must stay alive
        // until the group has been written.
        const s32* last;        // the last item's value
        bool two_media;         // an item on the flash joins
        u16 expected;
    } const rows[] = {
        {"the last item beyond its limit", -1, false, &too_far, false, PRM_ERR_RANGE},
        {"records refused from the first", 0, false, &delta, false, PRM_ERR_MEDIUM_FULL},
        {"records refused from the second", 1, false, &delta, false, PRM_ERR_MEDIUM_FULL},
        {"records refused from the third", 2, false, &delta, false, PRM_ERR_MEDIUM_FULL},
        {"records refused from the last", 3, false, &delta, false, PRM_ERR_MEDIUM_FULL},
        {"the disk refuses the save", -1, true, &delta, false, STG_ERR_SAVE_FAILED},
        {"two media", -1, false, &delta, true, PRM_ERR_STG_FAILURE},
    };
    // Reads what the group may change into one buffer: "Speed" at 0, the two labels at 2 and 10,
    // "Count" at 18 and "Delta" at 22, 26 bytes in all. A single comparison then shows whether
    // anything moved.
    const auto values = [] {
        std::vector<u8> v(26);
        PRM_KeyRead(2001, 0, 0, v.data());
        PRM_KeyRead(2006, 0, 0, v.data() + 2);
        PRM_KeyRead(2006, 1, 0, v.data() + 10);
        PRM_KeyRead(2003, 0, 0, v.data() + 18);
        PRM_KeyRead(2004, 0, 0, v.data() + 22);
        return v;
    };
    Run([&] {
        VBS_SubsystemNameSet(PRM_SUBSYSTEM_ID, "PRM");
        // At this level the change lines would be printed, so their absence further down means
        // something.
        ASSERT_EQ(VBS_UserLevelSet(VBS_DEBUG), 0);
        const std::vector<u8> before = values();
        const std::vector<u8> stored = StoredBbram();
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            // A fresh copy for each case, because the last value is exchanged and an item may be
            // inserted.
            std::vector<PRM_KeyElement> group = items;
            group.back().value = r.last;
            // Goes into the middle of the group, so items for the battery-backed RAM stand on both
            // sides of the one for flash.
            if (r.two_media) group.insert(group.begin() + 2, PRM_KeyElement{2002, 0, 0, &offset, 2});
            // 100 refusals are more than the group has records, so none written after the first
            // refusal can get through.
            if (r.refused_from >= 0) STGAPI_WriteRefusalsInject(STG_ERR_FULL, 100, static_cast<u32>(r.refused_from));
            if (r.disk) STGMEDIA_SaveFailuresInject(100);
            EXPECT_EQ(Base(PRM_KeysElementWrite(group.data(), static_cast<u16>(group.size()))), r.expected);
            // Both injections are lifted before the checks, and so that they cannot reach into the
            // next case.
            STGAPI_WriteRefusalsInject(0, 0);
            STGMEDIA_SaveFailuresInject(0);
            EXPECT_EQ(values(), before);
            EXPECT_EQ(StoredBbram(), stored);
            // "Offset" is not part of the values compared above, so the item that joined on flash
            // is checked by itself.
            s16 flash = 0;
            EXPECT_EQ(PRM_KeyRead(2002, 0, 0, &flash), 0);
            EXPECT_EQ(flash, kOffsetDef);
            EXPECT_TRUE(g_calls.empty());
        }
        // Messages are printed by another task. Without this pause the check for silence could
        // pass too early.
        NU_Sleep(5);
        EXPECT_FALSE(console_.Seen("changed from")) << console_.Text();

        const u32 saves = STGMEDIA_SavesMade();
        ASSERT_EQ(PRM_KeysElementWrite(items.data(), static_cast<u16>(items.size())), 0);
        EXPECT_EQ(STGMEDIA_SavesMade(), saves + 1);
        // Built in the layout of the reading helper, with copy 0 of "Label" before copy 1,
        // although the items have them the other way round.
        std::vector<u8> after = B16(50);
        for (const auto& part : {Str("one", 8), Str("grp", 8), B32(99), B32(static_cast<u32>(-9))})
            after.insert(after.end(), part.begin(), part.end());
        EXPECT_EQ(values(), after);
        EXPECT_NE(StoredBbram(), stored);
        ASSERT_EQ(g_calls.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(g_calls[i].key, items[i].key) << i;
            EXPECT_EQ(g_calls[i].copy, items[i].copy) << i;
            // Each routine already saw the one additional save, so none of them ran while the
            // group was still incomplete.
            EXPECT_EQ(g_calls[i].saves, saves + 1) << "called before the group was stored: " << i;
        }
        EXPECT_EQ(g_calls[1].value, Str("grp", 8));
        EXPECT_EQ(g_calls[3].value, Str("one", 8));
    });
    // Waits for the line of the last item. The ones before it must have been printed by then, as
    // the order is part of the check.
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("'tst Delta' changed"); }, 100));
    KRN_ClockStep(5);
    const std::string out = console_.Text();
    // Copies are printed from 1, so copy 1 of "Label" appears as tst[2]. A row without units
    // leaves a blank before the line end.
    const std::string lines[] = {"'tst Speed' changed from 10 to 50 rpm\n", "'tst[2] Label' changed from \"abc\" to \"grp\" \n",
                                 "'tst Count' changed from 7 to 99 \n", "'tst[1] Label' changed from \"abc\" to \"one\" \n",
                                 "'tst Delta' changed from -7 to -9 mdeg\n"};
    size_t at = 0;
    for (const std::string& line : lines) {
        // Each search starts where the previous line was found, so a line that came too early is
        // not accepted.
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "in order in:\n" << out;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(PrmTest, TemporaryRamParameterRevertsAtTheNextStartButWorksNow) {
    Run([&] {
        const u16 v = 9;
        ASSERT_EQ(PRM_KeyElementWrite(2009, 0, 0, &v, 2), 0);
        u16 out = 0;
        EXPECT_EQ(PRM_KeyRead(2009, 0, 0, &out), 0);
        EXPECT_EQ(out, 9);
    });
}

TEST_F(PrmTest, ReportedWritesPrintTheChangeAndTheNoticesAtTheirLevels) {
    Run([&] {
        VBS_SubsystemNameSet(PRM_SUBSYSTEM_ID, "PRM");
        ASSERT_EQ(VBS_UserLevelSet(VBS_DEBUG), 0);
        const u32 count = 9;
        // "Count" is the row with its flag at 0, so its change line must be followed by the notice
        // about the reset.
        ASSERT_EQ(PRM_KeyElementWrite(2003, 0, 0, &count, 4), 0);
        const u16 cell = 4;
        // Copy 1 and element 2 are printed as tst[2] and Table[3].
        ASSERT_EQ(PRM_KeyElementWrite(2008, 1, 2, &cell, 2), 0);
        ASSERT_EQ(PRM_KeyElementWrite(2009, 0, 0, &cell, 2), 0);
        const u16 speed = 50;
        ASSERT_EQ(PRM_KeyElementWriteSilent(2001, 0, 0, &speed, 2), 0);
        ASSERT_EQ(PRM_KeyDefault(2003), 0);
    });
    // The default is the last change made, so its line shows that the earlier ones are out as
    // well.
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("(default)"); }, 100));
    KRN_ClockStep(5);
    const std::string out = console_.Text();
    const std::string reset = "S PRM:   ** Parameter value will not take effect until machine is reset **\n";
    // Joining the change line and the notice into one text also checks that nothing is printed
    // between them.
    EXPECT_NE(out.find("D PRM:       'tst Count' changed from 7 to 9 \n" + reset), std::string::npos) << out;
    EXPECT_NE(out.find("D PRM:       'tst[2] Table[3]' changed from 1 to 4 mm\n"), std::string::npos) << out;
    EXPECT_NE(out.find("D PRM:       'tst Scratch' changed from 0 to 4 \n"
                       "S PRM:   ** Parameter is RAM based, value will revert to default after reset **\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("E PRM:     All copies and elements of 'tst Count' changed to 7  (default)\n" + reset),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("'tst Speed'"), std::string::npos) << "a silent write reports nothing";
}

TEST_F(PrmTest, DefaultClassRowsAreSavedOnTheirResolvedMedium) {
    static const u16 kDef = 5;
    static const PRM_ParamDef rows[] = {
        {3001, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &kDef, nullptr, nullptr, "Auto", nullptr, nullptr,
         PRM_ACCESS_ALWAYS, 1, nullptr},
        PRM_ParamDef{},
    };
    Run([&] {
        ASSERT_EQ(PRM_RegisterTable(30, "auto", rows), 0);
        STG_Key key{};
        // The default class resolves to battery-backed RAM, so the record must be found under a
        // key for that medium.
        PRM_KeyMake(&key, 3001, STG_MEDIUM_BBRAM);
        u16 value = 0;
        EXPECT_EQ(STG_Read(key, &value, 2), 0);
        EXPECT_EQ(value, 5);
    });
    KRN_ClockStep(5);
    EXPECT_EQ(console_.Text().find("unknown storage type"), std::string::npos);
}

TEST_F(PrmTest, UsingTheMissingTypeFourIsAFatalInternalFailure) {
    static const PRM_ParamDef rows[] = {Row(3001, 4), PRM_ParamDef{}};
    // Registration accepts data type 4, so it succeeds here. The fatal error comes at the first
    // use of the value, which is why only the read is inside the death test.
    Run([&] { ASSERT_EQ(PRM_RegisterTable(30, "four", rows), 0); });
    EXPECT_EXIT(Run([&] {
                    u32 v = 0;
                    PRM_KeyRead(3001, 0, 0, &v);
                }),
                ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 34016");
}

// ---------------------------------------------------------------------------
// Monitor commands, typed on the console.

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats like printf and returns a string. Results longer than 511 characters would be cut.
std::string Fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// One listing row for a single value. The units are padded too, so a row without units still ends
// in blanks.
std::string Line(const char* group, const char* name, const char* active, const char* deflt, const char* units) {
    return Fmt("%-12s %-15s %-18s %-18s %-8s\n", group, name, active, deflt, units);
}

// Column heading that the monitor prints above its rows.
const std::string kColumns =
    "Group        Parameter       Active             Default            Units   \n"
    "---------------------------------------------------------------------------\n";

class PrmMonitorTest : public PrmTest {
  protected:
    void SetUp() override {
        PrmTest::SetUp();
        // Waits until the start-up text is out and then discards it, so that the first command is
        // judged by its own output.
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Machine Serial Number:"); }, 100));
        console_.Fresh();
    }
    void Type(const std::string& keys) {
        KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
        // Two ticks let the console take the keys in before the caller goes on.
        KRN_ClockStep(2);
    }
    // Runs a typed line; `answer` is typed when the command asks a question.
    std::string Command(const std::string& line, const std::string& answer = "") {
        // Drops what is still waiting. Otherwise the closing line of the previous command could
        // end the wait below.
        console_.Fresh();
        Type(line + "\r");
        if (!answer.empty()) {
            // The answer is typed once the question is on the console, not together with the
            // command.
            EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("(Y/N)"); }, 100)) << line;
            Type(answer);
        }
        // The common beginning of "*** Command Complete" and "*** Command Failed", so the wait
        // ends either way. The extra ticks after it let the rest of that line arrive.
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(3);
        return console_.Fresh();
    }
    static bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing:\n" << (part) << "\nin:\n" << (out)
#define EXPECT_LACKS(out, part) EXPECT_FALSE(Has(out, part)) << "unexpected:\n" << (part) << "\nin:\n" << (out)

TEST_F(PrmMonitorTest, GroupListingShowsEveryRowWithSummaryLinesAndErrors) {
    // A row with several copies or elements is summed up by its index ranges, such as
    // Table[1-3][1-5], without values. The one expected text also fixes the order of the rows.
    const std::string out = Command("prm tst");
    EXPECT_HAS(out, "PRM tst parameters:\n" + kColumns + Line("tst", "Speed", "10", "10", "rpm") +
                        Line("tst", "Offset", "-5", "-5", "um") + Line("tst", "Count", "7", "7", "") +
                        Line("tst", "Delta", "-7", "-7", "mdeg") + Line("tst", "Gain", "1.001", "1.001", "x") +
                        Line("tst", "Label", "\"abc\"", "\"abc\"", "") +
                        Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Flags[1-2][1-20]", "", "") +
                        Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Table[1-3][1-5]", "", "mm") +
                        Line("tst", "Scratch", "0", "0", "") + Line("tst", "Fine", "0.500", "0.500", "") +
                        Line("tst", "Enable", "False", "False", "") + "*** Command Complete\n");

    const std::string acc = Command("prm acc");
    // Just the debug row is refused at the normal level. The hazardous and read-only rows are
    // shown, because their classes restrict changing and not reading.
    EXPECT_HAS(acc, Fmt("%-12s %-15s Error: %u\n", "acc", "Secret", 34039u));
    EXPECT_HAS(acc, Line("acc", "Media", "3", "3", ""));
    EXPECT_HAS(acc, Line("acc", "Fixed", "3", "3", ""));
    EXPECT_HAS(acc, Line("acc", "Hidden", "3", "3", ""));
    // From here the accessibility routine hides the row, which gives a different error from the
    // one for a lacking access level.
    g_hide = 1;
    EXPECT_HAS(Command("prm acc"), Fmt("%-12s %-15s Error: %u\n", "acc", "Hidden", 34040u));

    // An unknown group, an unknown parameter and a copy above 32 each have their own code, and the
    // word that was not understood is repeated for the group.
    EXPECT_HAS(Command("prm nosuch"), "nosuch is not supported!\nError: Invalid parameter\n*** Command Failed: 34008");
    EXPECT_HAS(Command("prm tst nosuch"), "Error: Invalid parameter\n*** Command Failed: 34009");
    EXPECT_HAS(Command("prm tst copy 33"), "Error: Integer out of range\n*** Command Failed: 34010");
}

TEST_F(PrmMonitorTest, OneParameterCopyAndElementForms) {
    // Typed in lower case although the row is called "Table"; names are matched without regard to
    // case.
    EXPECT_HAS(Command("prm tst table"),
               kColumns + Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Table[1-3][1-5]", "", "mm") + "*** Command Complete");
    // The number is the position of the first element on the line, followed by up to five values
    // in columns of 13.
    const std::string list = Fmt(" %03u:   %-13s%-13s%-13s%-13s%-13s\n", 1u, "1", "1", "1", "1", "1");
    // Without a copy in the command, the first copy is shown.
    EXPECT_HAS(Command("prm tst Table all"),
               Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Table[1][1-5]", "", "mm") + list + "*** Command Complete");
    EXPECT_HAS(Command("prm tst copy 3 Table"),
               Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Table[3][1-5]", "", "mm") + list);
    EXPECT_HAS(Command("prm tst Table 4"), Line("tst", "Table[1][4]", "1", "1", "mm"));
    EXPECT_HAS(Command("prm tst copy 2 Table 5"), Line("tst", "Table[2][5]", "1", "1", "mm"));
    EXPECT_HAS(Command("prm tst Flags 20"), Line("tst", "Flags[1][20]", "True", "True", ""));
    EXPECT_HAS(Command("prm tst copy 2 Label"), Line("tst", "Label[2]", "\"abc\"", "\"abc\"", ""));
    // The row has five elements, so 6 is refused by the parameter and 0, in the next check, by the
    // command's own number range.
    EXPECT_HAS(Command("prm tst Table 6"), "\nFAILURE:  Error:(34011)\n*** Command Failed: 34011");
    EXPECT_HAS(Command("prm tst Table 0"), "Error: Integer out of range\n");
    // The group's copy 3: single values of one copy do not have it.
    const std::string copy3 = Command("prm tst copy 3");
    EXPECT_HAS(copy3, Fmt("%-12s %-15s Error: %u\n", "tst", "Speed", 34010u));
    EXPECT_HAS(copy3, Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Table[3][1-5]", "", "mm") + list);
}

TEST_F(PrmMonitorTest, SettingValuesPrintsTheChangeLines) {
    EXPECT_HAS(Command("prm tst Speed 50"), "'tst Speed' changed from 10 to 50 rpm\n*** Command Complete");
    // "set" is accepted in place of "prm".
    EXPECT_HAS(Command("set tst Offset -20"), "'tst Offset' changed from -5 to -20 um\n");
    // The fourth decimal is dropped, not rounded, so the stored value is 1.234.
    EXPECT_HAS(Command("prm tst Gain 1.2345"), "'tst Gain' changed from 1.001 to 1.234 x\n");
    EXPECT_HAS(Command("prm tst Gain 1.001"), "'tst Gain' changed from 1.234 to 1.001 x\n");
    EXPECT_HAS(Command("prm tst Gain -0.5"), "'tst Gain' changed from 1.001 to -0.500 x\n");
    // Quotation marks allow a blank inside the value.
    EXPECT_HAS(Command("prm tst Label \"a b\""), "'tst[1] Label' changed from \"abc\" to \"a b\" \n");
    EXPECT_HAS(Command("prm tst copy 2 Label xy"), "'tst[2] Label' changed from \"abc\" to \"xy\" \n");
    // An element number may follow the name, so the word "value" marks where the new value begins.
    // Single-value rows above do without it.
    EXPECT_HAS(Command("prm tst Flags 3 value false"), "'tst[1] Flags[3]' changed from True to False \n");
    EXPECT_HAS(Command("prm tst Enable TRUE"), "'tst Enable' changed from False to True \n");
    // Changing several values prints no old value. The next commands build on each other: 7 goes
    // to copy 2, then 9 to every copy, then 8 to one element.
    EXPECT_HAS(Command("prm tst copy 2 Table all value 7"), "'tst[2] Table[all]' changed to 7 mm\n");
    EXPECT_HAS(Command("prm tst Table all value 9"), "'tst[all] Table[all]' changed to 9 mm\n");
    EXPECT_HAS(Command("prm tst Table 2 value 8"), "'tst[1] Table[2]' changed from 9 to 8 mm\n");
    // Restoring a default is reported even when the value was the default already.
    EXPECT_HAS(Command("set tst Count default"), "'tst Count' changed from 7 to 7 \n");
    u16 out = 0;
    KRN_RunAsTask([&] { PRM_KeyRead(2008, 1, 4, &out); });
    // Copy 1, element 4 had the 7 before, so the 9 shows that "all" without a copy covers every
    // copy.
    EXPECT_EQ(out, 9);
    s32 gain = 0;
    KRN_RunAsTask([&] { PRM_KeyRead(2005, 0, 0, &gain); });
    EXPECT_EQ(gain, -500);

    // Silent: the value changes and the callback runs, without the line.
    g_calls.clear();
    // The trailing "s" asks for the silent form.
    const std::string silent = Command("prm tst Speed 60 s");
    EXPECT_LACKS(silent, "changed");
    EXPECT_HAS(silent, "*** Command Complete");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].value, B16(60));
    EXPECT_EQ(g_calls[0].argument, static_cast<u32>(MON_CONTEXT_CONSOLE)) << "monitor context";
}

struct SetFailureCase {
    const char* line;
    // The value as typed, which the failure line repeats.
    const char* value;
    // Shown twice, in the failure line and in the closing line.
    unsigned code;
    const char* range;  // "Valid range" texts, or null
};

TEST_F(PrmMonitorTest, RefusedValuesPrintTheFailureAndTheValidRange) {
    // A number that does not fit the type, such as -1 or 65536 for "Speed", is a range error like
    // one beyond the limits, and text that is no number is a syntax error. Where a row has no
    // minimum, the range shows the lowest value of the type: 0 for "Count", -2147483.000 for
    // "Fine".
    const SetFailureCase cases[] = {
        {"prm tst Speed -1", "-1", 34013, "'5' to '100'"},
        {"prm tst Speed 65536", "65536", 34013, "'5' to '100'"},
        {"prm tst Speed 101", "101", 34013, "'5' to '100'"},
        {"prm tst Speed 12x", "12x", 34012, nullptr},
        {"prm tst Offset 40000", "40000", 34013, "'-100' to '100'"},
        {"prm tst Count -3", "-3", 34013, "'0' to '1000000'"},
        {"prm tst Fine 1.002", "1.002", 34013, "'-2147483.000' to '1.001'"},
        {"prm tst Gain 1.5.1", "1.5.1", 34012, nullptr},
        {"prm tst Label 12345678", "12345678", 34015, nullptr},
        {"prm tst Enable maybe", "maybe", 34012, nullptr},
        {"prm acc Fixed 5", "5", 34038, nullptr},
        {"prm acc Media 5", "5", 34039, nullptr},
        {"prm acc Secret 5", "5", 34039, nullptr},
        {"prm tst copy 2 Speed 5", "5", 34010, nullptr},
    };
    for (const SetFailureCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = Command(c.line);
        std::string expected = Fmt("\nFAILURE:  Value:(%s) Error:(%u)\n", c.value, c.code);
        // Built in the order of printing, so the range line must stand between the failure and the
        // closing line.
        if (c.range != nullptr) expected += std::string("Valid range is from ") + c.range + "\n";
        expected += Fmt("*** Command Failed: %u\n", c.code);
        EXPECT_HAS(out, expected);
    }
    // The extra line in brackets comes from the error's own parameters and names the row and its
    // key.
    EXPECT_HAS(Command("prm tst Speed 101"), "   [The parameter range is invalid (name=\"Speed\" key=2001)]\n");
    u16 out = 0;
    KRN_RunAsTask([&] { PRM_KeyRead(2001, 0, 0, &out); });
    EXPECT_EQ(out, 10) << "nothing was stored";
}

TEST_F(PrmMonitorTest, AccessLevelsDecideWhatIsShownAndChanged) {
    EXPECT_HAS(Command("prm access"), "Access level = NORMAL\n*** Command Complete");
    // The listing of everything leaves the debug row out at this level, while the listing of its
    // own group shows it with an error.
    EXPECT_LACKS(Command("prm all"), "Secret");
    EXPECT_HAS(Command("prm access level debug"), "Access level = DEBUG\n");
    EXPECT_HAS(Command("prm all"), Line("acc", "Secret", "3", "3", ""));
    EXPECT_HAS(Command("prm acc Secret 4"), "'acc Secret' changed from 3 to 4 \n");
    // DEBUG is not the hazardous enable: a hazardous-class row stays as it is.
    const std::string debug = Command("prm acc Media 5");
    EXPECT_HAS(debug, "\nFAILURE:  Value:(5) Error:(34039)\n");
    EXPECT_TRUE(NamesCode(debug, 34039)) << debug;
    EXPECT_HAS(Command("prm acc Media"), Line("acc", "Media", "3", "3", ""));
    EXPECT_HAS(Command("prm access level expert"), "Error: Invalid parameter\n");

    // Without "enable" the command leaves the mode off and reports it.
    EXPECT_HAS(Command("prm hazardous media"), "\nSUCCESS: Media mode is disabled\n");
    EXPECT_HAS(Command("prm hazardous media enable"),
               "\nSUCCESS: Media mode is enabled\n"
               "*** Changing media parameters can result in hazardous conditions for the operator\n"
               "*** Only qualified and trained personal should be changing these parameters\n"
               "*** DO NOT CHANGE MEDIA PARAMETERS IF UNSURE OF THE USE ***\n\n");
    EXPECT_HAS(Command("prm access"), "Access level = HAZARDOUS\n");
    // The hazardous level replaces the debug level and does not add to it, so the debug row is
    // refused again.
    EXPECT_HAS(Command("prm acc"), Fmt("%-12s %-15s Error: %u\n", "acc", "Secret", 34039u));
    EXPECT_HAS(Command("prm acc Media 6"), "'acc Media' changed from 3 to 6 \n");
    EXPECT_HAS(Command("prm hazardous media disable"), "\nSUCCESS: Media mode is disabled\n");
    // Disabling takes effect at once: the same kind of change that worked two commands before is
    // refused.
    EXPECT_HAS(Command("prm acc Media 7"), "Error:(34039)");
}

TEST_F(PrmMonitorTest, DefaultsAskBeforeChangingSeveralValues) {
    EXPECT_HAS(Command("prm acc copy 2 Quad 9"), "'acc[2] Quad' changed from 3 to 9 \n");
    EXPECT_HAS(Command("prm acc Quad 2 value 9"), "Error:(34011)") << "a single value has no element 2";
    EXPECT_HAS(Command("prm acc Quad default", "n"),
               "This will change ALL copies and/or elements to default value. \nDo you want to continue?(Y/N)");
    // A refused question counts as a failed command, with a code of its own.
    EXPECT_HAS(console_.Text(), "\nFAILURE:  Value:(default) Error:(34037)\n*** Command Failed: 34037\n");
    EXPECT_HAS(Command("prm acc Quad default", "y"), "All copies and elements of 'acc Quad' changed to 3  (default)\n");
    // Moves "Speed" off its default first, so that restoring it is a real change. With a single
    // value there is nothing to confirm.
    EXPECT_HAS(Command("prm tst Speed 20"), "changed from 10 to 20");
    const std::string one = Command("prm tst Speed default");
    EXPECT_LACKS(one, "(Y/N)");
    EXPECT_HAS(one, "All copies and elements of 'tst Speed' changed to 10 rpm (default)\n");
    // Every path that ends in the word "default" asks the same question, and
    // so does a parameter of one copy with several elements.
    KRN_RunAsTask([] { ASSERT_EQ(PRM_RegisterTable(22, "one", kOneCopyTable), 0); });
    struct Refused {
        const char* line;
        const char* fill;  // sets every value to 4 first
        // One of the values that the refused command would have reset, read back afterwards.
        // Counted from 0, so copy 1 is the command's copy 2.
        u16 key, copy, element;
    };
    // The first three cover the ways to address part or all of "Table". The last is the row with
    // one copy, where the number of elements alone calls for the question.
    const Refused several[] = {
        {"prm tst copy 2 Table default", "prm tst Table all value 4", 2008, 1, 4},
        {"prm tst Table all default", "prm tst Table all value 4", 2008, 1, 4},
        {"prm tst copy 2 Table all default", "prm tst Table all value 4", 2008, 1, 4},
        {"prm one Strip default", "prm one Strip all value 4", 2201, 0, 3},
    };
    for (const Refused& r : several) {
        SCOPED_TRACE(r.line);
        // Filling with 4 makes a reset visible, as the defaults are 1 for "Table" and 2 for
        // "Strip".
        EXPECT_HAS(Command(r.fill), "changed to 4");
        EXPECT_HAS(Command(r.line, "n"), "Do you want to continue?(Y/N)");
        EXPECT_HAS(console_.Text(), "\nFAILURE:  Value:(default) Error:(34037)\n*** Command Failed: 34037\n");
        u16 kept = 0;
        KRN_RunAsTask([&] { PRM_KeyRead(r.key, r.copy, r.element, &kept); });
        EXPECT_EQ(kept, 4) << "a refused default changes nothing";
    }
    EXPECT_HAS(Command("prm one Strip default", "y"),
               "All copies and elements of 'one Strip' changed to 2 mm (default)\n");
    u16 strip[4] = {};
    KRN_RunAsTask([&] { PRM_KeyReadAll(2201, strip, sizeof strip); });
    // The parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(std::vector<u16>(strip, strip + 4), (std::vector<u16>{2, 2, 2, 2}));
    // A default for one copy, or for all elements by "all", is reported like a change of several
    // values and without the word "(default)".
    EXPECT_HAS(Command("prm tst copy 2 Table default", "y"), "'tst[2] Table[all]' changed to 1 mm\n");
    EXPECT_HAS(Command("prm tst Table all default", "y"), "'tst[all] Table[all]' changed to 1 mm\n");
    EXPECT_HAS(Command("prm tst copy 3 Table all default", "y"), "'tst[3] Table[all]' changed to 1 mm\n");
}

TEST_F(PrmMonitorTest, LimitsGroupListDiffAndSearch) {
    const std::string limits = Command("prm tst limit");
    EXPECT_HAS(limits, "Group        Parameter       Minimum       Maximum      Units    \n"
                       "-----------------------------------------------------------------\n");
    EXPECT_HAS(limits, Fmt("\n%-12s %-15s %-12s  %-12s %s", "tst", "Speed", "5", "100", "rpm"));
    // Without a minimum in the table, the lowest value of the type is printed. "Media" further
    // down has neither limit and shows the full range from 0 to 65535.
    EXPECT_HAS(limits, Fmt("\n%-12s %-15s %-12s  %-12s\n", "tst", "Count", "0", "1000000"));
    EXPECT_HAS(limits, Fmt("\n%-12s %-15s %-12s  %-12s %s", "tst", "Gain", "-2.500", "1000.000", "x"));
    EXPECT_HAS(limits, Fmt("\n%-12s %-15s %-12s  %-12s\n", "tst", "Fine", "-2147483.000", "1.001"));
    // A string has no limits to show.
    EXPECT_HAS(limits, Fmt("\n%-12s %-15s %-12s  %-12s\n", "tst", "Label", "n/a", "n/a"));
    EXPECT_HAS(Command("prm tst Speed limit"), Fmt("\n%-12s %-15s %-12s  %-12s %s\n", "tst", "Speed", "5", "100", "rpm"));
    EXPECT_HAS(Command("prm limit"), Fmt("\n%-12s %-15s %-12s  %-12s", "acc", "Media", "0", "65535"));
    EXPECT_HAS(Command("prm xx limit"), "\nFAILURE: Group 'xx' has not registered.\n");
    EXPECT_HAS(Command("prm tst xx limit"), "\nFAILURE: Parameter 'xx' not found in group 'tst'.\n");

    // At the normal level the first row of "acc" is not accessible, and its error line appears
    // where the group's name would stand.
    EXPECT_HAS(Command("prm group"), "\nGroup\n-----\ntst\n" + Fmt("%-12s %-15s Error: %u\n", "acc", "Secret", 34039u) +
                                         "\n*** Command Complete");
    EXPECT_HAS(Command("set"), "\nGroup\n-----\ntst\n");

    Command("prm tst Speed 11");
    // Changes copy 1, which the next comparison passes over. The same element in copy 0 is set
    // further down and then brings up the row.
    Command("prm tst copy 2 Table 3 value 4");
    const std::string diff = Command("prm diff");
    EXPECT_HAS(diff, "PRM tst parameters:\n" + kColumns + Line("tst", "Speed", "11", "10", "rpm") + "\n");
    EXPECT_LACKS(diff, "Table") << "only copy 0 is compared";
    Command("prm tst Table 3 value 4");
    // One changed element is enough to list the first copy with all its elements, the unchanged
    // ones included.
    EXPECT_HAS(Command("prm diff"), Fmt("%-12s %-34s %-18s %-8s\n", "tst", "Table[1][1-5]", "", "mm") +
                                        Fmt(" %03u:   %-13s%-13s%-13s%-13s%-13s\n", 1u, "1", "1", "4", "1", "1"));
    // Rows the level or the accessibility routine keeps out show their error
    // line, as the group listing shows it.
    EXPECT_HAS(Command("prm diff"), Fmt("%-12s %-15s Error: %u\n", "acc", "Secret", 34039u));
    g_hide = 1;
    EXPECT_HAS(Command("prm diff"), Fmt("%-12s %-15s Error: %u\n", "acc", "Hidden", 34040u));

    // The words between the asterisks are the search terms. They are turned to lower case and may
    // match the name or the units: "spe" is in "Speed" and "rp" in its "rpm".
    const std::string search = Command("prm search *SPE*rp*");
    EXPECT_HAS(search, "Parameter search - must contain: 'spe' and 'rp'.\n" + Line("tst", "Speed", "11", "10", "rpm") +
                           "Parameter search complete.\n");
    // Only the rows that hold every term: each term alone would list more.
    EXPECT_HAS(Command("prm search *t*um*"), "Parameter search - must contain: 't' and 'um'.\n" +
                                                 Line("tst", "Offset", "-5", "-5", "um") +
                                                 "Parameter search complete.\n");
    // Each term matches some row of the group, but no row holds both, so the result is empty.
    EXPECT_HAS(Command("prm search *SPE*um*"),
               "Parameter search - must contain: 'spe' and 'um'.\nParameter search complete.\n");
    EXPECT_HAS(Command("set search *offs*"), Line("tst", "Offset", "-5", "-5", "um"));
    EXPECT_HAS(Command("prm search *table*"), Line("tst", "Table[1][5]", "1", "1", "mm"));
}

TEST_F(PrmMonitorTest, SaveAllWritesOnlyWhatStorageLacksAndReportsIt) {
    u32 used = 0;
    KRN_RunAsTask([&] { used = FlashUsed(); });
    const std::string first = Command("prm saveall");
    // One dot for each parameter: 11 rows in "tst" and 5 in "acc".
    EXPECT_HAS(first, std::string(16, '.') + "\n");
    EXPECT_HAS(first, "1 saved, 15 already stored, 0 not saved\n*** Command Complete");  // the temporary RAM one
    u32 after = 0;
    KRN_RunAsTask([&] { after = FlashUsed(); });
    EXPECT_EQ(after, used) << "flash records exist already and are not appended again";
    // The first run has stored the temporary RAM value too, so now all 16 are found.
    EXPECT_HAS(Command("prm saveall"), "0 saved, 16 already stored, 0 not saved\n");

    // This form asks first and then does the same work as "prm saveall", which is why its counts
    // match.
    EXPECT_HAS(Command("nvs save all 1", "n"), "Warning: This command saves ALL NVS variables\n");
    EXPECT_HAS(console_.Text(), "\nNVS NOT saved \n");
    const std::string yes = Command("nvs save all 1", "y");
    EXPECT_HAS(yes, "\n*** Saving all NVS ...\nThe 'nvs save all' command has been depricated, use 'prm saveall'\n");
    EXPECT_HAS(yes, "0 saved, 16 already stored, 0 not saved\n*** NVS save all complete\n");
    // A record that can no longer be read is reported, not passed over.
    KRN_RunAsTask([&] {
        STG_Key key{};
        PRM_KeyMake(&key, 2001, STG_MEDIUM_BBRAM);
        // Replaces the two-byte record of "Speed" by one of a single byte, behind the back of the
        // parameter code.
        ASSERT_EQ(STG_Delete(key), 0);
        const u8 odd = 1;
        ASSERT_EQ(STG_Write(key, &odd, 1), 0);
    });
    const std::string failed = Command("prm saveall");
    EXPECT_HAS(failed, Fmt("\n%-12s %-15s not saved, Error: %u\n", "tst", "Speed", 34028u));
    // The command goes through every row before it fails: 0, 15 and 1 again add up to 16.
    EXPECT_HAS(failed, "0 saved, 15 already stored, 1 not saved\n*** Command Failed: 34028\n");
    EXPECT_HAS(Command("nvs save all 1", "y"), "1 not saved\n*** NVS save all incomplete\n*** Command Failed: 34028");
    EXPECT_HAS(Command("nvs save drum"), "The 'nvs save' command has been depricated, use 'prm saveall'\n");
}

TEST_F(PrmMonitorTest, PrmdefShowsTheDefaultAtDeveloperAccess) {
    // Raises the access level for the commands that follow.
    EXPECT_HAS(Command("access dev"), "*** Command");
    EXPECT_HAS(Command("prmdef key 2005"), "\nSUCCESS: Default = 1.001\n*** Command Complete");
    // The row exists but has no default value, which is an error of its own and not the one for an
    // unknown key in the next check.
    EXPECT_HAS(Command("prmdef key 2009"), "*** Command Failed: 34030");
    EXPECT_HAS(Command("prmdef key 2099"), "*** Command Failed: 34005");
}

}  // namespace
