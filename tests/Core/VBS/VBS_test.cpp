// Verbose output: the level filter, the line format, the stored levels and
// the listings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/START/START.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Core/VBS/VBSPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// The output hook is a plain function without a context argument, so the captured lines have to be
// kept in a global. Each line is copied into a string at once, and tests clear the list before the
// output they want to examine.
std::vector<std::string> g_lines;

void Capture(const char* line) { g_lines.push_back(line); }

void Boot() {
    static char arg0[] = "tarn";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
}

// Subsystem ids. A message code is one of these combined with the level bits by OR, so the id has
// to stay within the low eight bits.
constexpr u32 DRS = 47;
constexpr u32 MSG = 5;

class Vbs : public ::testing::Test {
protected:
    void SetUp() override {
        Boot();
        // Names are registered after the boot and before any level is set, because setting the
        // level of an unregistered id is refused.
        VBS_SubsystemNameSet(DRS, "DRS");
        VBS_SubsystemNameSet(MSG, "MSG");
        VBS_OutputHookSet(Capture);
        g_lines.clear();
    }
    // Removes the hook so that later tests, such as the console ones that read standard output, do
    // not have their lines diverted into this list.
    void TearDown() override { VBS_OutputHookSet(nullptr); }
};

TEST_F(Vbs, FilterDecidesByUserAndSubsystemLevels) {
    struct Row {
        VBS_Level user;
        VBS_Level subsystem;
        u32 code_bits;
        bool prints;
    };
    // A message prints if either the user level or the subsystem level reaches its own level. With
    // the user at service and the subsystem at customer, a service message passes, and an expert
    // one exceeds both. A subsystem at off overrides everything, even VBS_ALWAYS.
    const Row rows[] = {
        {VBS_LEVEL_DEBUG, VBS_LEVEL_CUSTOMER, VBS_DEBUG, true},       // the user admits it
        {VBS_LEVEL_OFF, VBS_LEVEL_CUSTOMER, VBS_DEBUG, false},        // user off
        {VBS_LEVEL_OFF, VBS_LEVEL_CUSTOMER, VBS_CUSTOMER, true},      // customer prints unless the subsystem is off
        {VBS_LEVEL_OFF, VBS_LEVEL_CUSTOMER, VBS_ALWAYS, true},
        {VBS_LEVEL_DEBUG, VBS_LEVEL_OFF, VBS_ALWAYS, false},          // a subsystem at off prints nothing
        {VBS_LEVEL_DEBUG, VBS_LEVEL_OFF, VBS_CUSTOMER, false},
        {VBS_LEVEL_CUSTOMER, VBS_LEVEL_EXPERT, VBS_SERVICE, true},    // the subsystem admits it
        {VBS_LEVEL_CUSTOMER, VBS_LEVEL_SERVICE, VBS_EXPERT, false},
        {VBS_LEVEL_SERVICE, VBS_LEVEL_CUSTOMER, VBS_SERVICE, true},
        {VBS_LEVEL_SERVICE, VBS_LEVEL_CUSTOMER, VBS_EXPERT, false},
        {VBS_LEVEL_EXPERT, VBS_LEVEL_DEBUG, VBS_DEBUG, true},
    };
    for (const Row& row : rows) {
        // The user level is kept as message code bits and the subsystem level as an enumeration
        // value, so only the first needs converting.
        VBS_UserLevelSet(VBS_BitsOfLevel(row.user));
        VBS_SubsystemLevelSet(DRS, row.subsystem);
        g_lines.clear();
        const int printed = VBS_Printf(row.code_bits | DRS, "x\n");
        // The check and the print must agree: callers can use the check to skip costly
        // preparation, and a filtered print returns 0 and delivers no line.
        EXPECT_EQ(row.prints, VBS_MessageCheck(row.code_bits | DRS))
            << row.user << " " << row.subsystem << " " << std::hex << row.code_bits;
        EXPECT_EQ(row.prints ? 1u : 0u, g_lines.size());
        EXPECT_EQ(row.prints, printed > 0);
    }
}

TEST_F(Vbs, LinesCarryLetterNameAndIndentation) {
    VBS_UserLevelSet(VBS_DEBUG);
    struct Row {
        u32 bits;
        const char* expected;
    };
    // Each level above customer indents the text by two more spaces: one space after the colon for
    // customer, three for service, five for expert and seven for debug.
    const Row rows[] = {
        {VBS_CUSTOMER, "C DRS: speed 10\n"}, {VBS_SERVICE, "S DRS:   speed 10\n"},
        {VBS_EXPERT, "E DRS:     speed 10\n"}, {VBS_DEBUG, "D DRS:       speed 10\n"},
        {VBS_ALWAYS, "X DRS: speed 10\n"},
    };
    for (const Row& row : rows) {
        g_lines.clear();
        // Bits 8-11 are not part of the code's meaning.
        EXPECT_EQ(static_cast<int>(std::strlen(row.expected)), VBS_Printf(row.bits | 0x0A00 | DRS, "speed %lu\n", 10u));
        ASSERT_EQ(1u, g_lines.size());
        EXPECT_EQ(row.expected, g_lines[0]);
    }
    g_lines.clear();
    VBS_Printf(VBS_CUSTOMER | 77, "%y mm\n", 1500);
    EXPECT_EQ("C ---: 1.500 mm\n", g_lines.at(0));  // an unregistered id shows "---"
}

TEST_F(Vbs, LongLinesAreCutAndWarnedAboutAtExpertAdmission) {
    const std::string text(95, 'a');  // "C DRS: " + 95 + "\n" = 103 characters
    VBS_Printf(VBS_CUSTOMER | DRS, "%s\n", text.c_str());
    ASSERT_EQ(1u, g_lines.size());  // expert output not admitted: no warning
    EXPECT_EQ(103u, g_lines[0].size());
    EXPECT_EQ('\n', g_lines[0].back());
    EXPECT_EQ('a', g_lines[0][101]);

    g_lines.clear();
    // Raising the subsystem to expert turns the warning on; the customer message itself would have
    // printed anyway.
    VBS_SubsystemLevelSet(DRS, VBS_LEVEL_EXPERT);
    const std::string exact(93, 'b');  // 7 + 93 = 100 characters without a line end
    VBS_Printf(VBS_CUSTOMER | DRS, "%s", exact.c_str());
    ASSERT_EQ(2u, g_lines.size());
    std::string warning = "*** NEXT LINE EXCEEDS 98 CHAR.  Max input length: 98-7=91 ";
    warning += std::string(98 - warning.size(), '-') + "\n";
    EXPECT_EQ(warning, g_lines[0]);
    // The line keeps its 100 characters, but the last one is overwritten by the line end, which
    // leaves 92 of the 93 letters after the 7-character prefix. One character less, as in the next
    // case, is within the limit and passes unchanged, even without a line end.
    EXPECT_EQ("C DRS: " + std::string(92, 'b') + "\n", g_lines[1]);

    g_lines.clear();
    const std::string short_line(92, 'c');  // 99 characters: kept whole
    VBS_Printf(VBS_CUSTOMER | DRS, "%s", short_line.c_str());
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("C DRS: " + short_line, g_lines[0]);

    g_lines.clear();
    VBS_Printf(VBS_CUSTOMER | DRS, "%s%s", text.c_str(), text.c_str());  // the work buffer bounds the line
    // The 7 + 190 characters exceed the work buffer as well, so only 149 arrive, preceded by the
    // warning.
    ASSERT_EQ(2u, g_lines.size());
    EXPECT_EQ(149u, g_lines[1].size());
}

TEST_F(Vbs, LevelSettingAndRegistration) {
    VBS_Level level;
    EXPECT_EQ(VBS_SUBSYSTEM_NOT_REGISTERED, VBS_SubsystemLevelSet(200, VBS_LEVEL_DEBUG));
    EXPECT_EQ(VBS_SUBSYSTEM_NOT_REGISTERED, VBS_SubsystemLevelGet(200, &level));
    // 256 lies just past the last table entry and is answered like an unregistered id instead of
    // being used as an index.
    EXPECT_EQ(VBS_SUBSYSTEM_NOT_REGISTERED, VBS_SubsystemLevelGet(256, &level));
    VBS_SubsystemLevelSet(0, VBS_LEVEL_OFF);  // id 0: all 256 entries, registered or not
    // Only off can hold back a VBS_ALWAYS message, so these checks prove that the level also
    // reached entries without a name.
    EXPECT_FALSE(VBS_MessageCheck(VBS_ALWAYS | 200));
    EXPECT_FALSE(VBS_MessageCheck(VBS_ALWAYS | 255));
    ASSERT_EQ(0, VBS_SubsystemLevelGet(MSG, &level));
    EXPECT_EQ(VBS_LEVEL_OFF, level);
    VBS_SubsystemLevelSet(0, VBS_LEVEL_SERVICE);
    EXPECT_TRUE(VBS_MessageCheck(VBS_SERVICE | 200));

    u32 bits = 1;
    VBS_UserLevelSet(0);
    VBS_UserLevelGet(&bits);
    EXPECT_EQ(0u, bits);
    VBS_UserLevelSet(VBS_EXPERT);
    VBS_UserLevelGet(&bits);
    EXPECT_EQ(VBS_EXPERT, bits);
    EXPECT_STREQ("DRS", VBS_SubsystemNameGet(DRS));
    EXPECT_STREQ("---", VBS_SubsystemNameGet(200));
}

TEST_F(Vbs, CallsFromAnInterruptAreOnlyCounted) {
    static NU_LISR old;
    // The handler is passed as a plain function pointer, so the lambda must not capture anything.
    // VBS_ALWAYS would print from a task, which means that the empty list at the end can only come
    // from the interrupt context.
    ASSERT_EQ(NU_SUCCESS, NU_Register_LISR(100, [](INT) { VBS_Printf(VBS_ALWAYS | DRS, "from a LISR\n"); }, &old));
    KRN_RunAsTask([] {
        KRN_InterruptRaise(100, 0);
        KRN_InterruptRaise(100, 0);
        NU_Sleep(2);
    });
    EXPECT_EQ(2u, VBS_LisrCountGet());
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(Vbs, StoredImageLayout) {
    VBS_SubsystemNameSet(17, "ABC");
    VBS_SubsystemLevelSet(17, VBS_LEVEL_DEBUG);    // word 1, bits 2-3
    VBS_SubsystemLevelSet(DRS, VBS_LEVEL_SERVICE); // word 2, bits 30-31
    VBS_SubsystemLevelSet(MSG, VBS_LEVEL_OFF);     // stored as customer
    VBS_UserLevelSet(0);                           // user off: 4
    u8 image[VBS_STORED_SIZE];
    VBS_LevelsPack(image);
    // The image holds two bits per subsystem, 16 to a word, and the user level in word 16. Id 17
    // is in word 1 at bit 2, so debug (3) gives 3 << 2 = 0x0C. Id 47 is in word 2 at bit 30. The
    // copy avoids reading words from a possibly misaligned byte array.
    u32 words[17];
    std::memcpy(words, image, sizeof words);
    EXPECT_EQ(0x0Cu, words[1]);
    EXPECT_EQ(1u << 30, words[2]);
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(4u, words[16]);

    // Every level is changed first, so the values checked afterwards can only come from the image.
    VBS_SubsystemLevelSet(0, VBS_LEVEL_EXPERT);
    VBS_LevelsUnpack(image);
    VBS_Level level;
    VBS_SubsystemLevelGet(17, &level);
    EXPECT_EQ(VBS_LEVEL_DEBUG, level);
    VBS_SubsystemLevelGet(MSG, &level);
    EXPECT_EQ(VBS_LEVEL_CUSTOMER, level);  // off comes back as customer
    u32 bits = 1;
    VBS_UserLevelGet(&bits);
    // The stored 4 comes back as no level bits at all. The user level can be kept as off, unlike a
    // subsystem level, because its word has room for a fifth value.
    EXPECT_EQ(0u, bits);
}

TEST_F(Vbs, ListingsOfAllEnabledAndDisabled) {
    VBS_SubsystemNameSet(6, "STG");
    VBS_SubsystemLevelSet(DRS, VBS_LEVEL_SERVICE);
    VBS_SubsystemLevelSet(MSG, VBS_LEVEL_OFF);
    VBS_UserLevelSet(VBS_EXPERT);
    // ListPrint delivers its text in pieces through a callback; the context pointer carries the
    // string that joins them.
    auto list = [](VBS_ListKind kind) {
        std::string out;
        VBS_ListPrint(kind, [](void* c, const char* t) { *static_cast<std::string*>(c) += t; }, &out);
        return out;
    };
    auto cell = [](const char* name, int id, const char* level) {
        char text[64];
        // Builds the expected cell with the same engine: the level name is filled or cut to
        // exactly 19 characters, so all cells line up.
        UTL_Sprintf(text, "%s %3d:%-19.19s", name, id, level);
        return std::string(text);
    };
    // Neither listing goes by number: DRS with id 47 stands before MSG with id 5.
    EXPECT_EQ(cell("DRS", 47, "service") + cell("MSG", 5, "off") + cell("STG", 6, "customer") + "\n",
              list(VBS_LIST_ALL));
    EXPECT_EQ(cell("DRS", 47, "service") + cell("MSG", 5, "off") + cell("STG", 6, "customer") + "\n",
              list(VBS_LIST_ALPHA));
    // Enabled subsystems show the higher of their level and the user level.
    EXPECT_EQ(cell("DRS", 47, "expert") + cell("STG", 6, "expert") + "\n", list(VBS_LIST_ENABLED));
    EXPECT_EQ(cell("MSG", 5, "off") + "\n", list(VBS_LIST_DISABLED));
    VBS_SubsystemLevelSet(0, VBS_LEVEL_CUSTOMER);
    EXPECT_EQ("( No subsystems are disabled. )\n", list(VBS_LIST_DISABLED));
    VBS_SubsystemLevelSet(0, VBS_LEVEL_OFF);
    EXPECT_EQ("( No subsystems are enabled. )\n", list(VBS_LIST_ENABLED));

    // Four cells to a line; alphabetical order sorts by short name.
    VBS_SubsystemNameSet(2, "AAA");
    VBS_SubsystemNameSet(3, "ZZZ");
    const std::string alpha = list(VBS_LIST_ALPHA);
    EXPECT_EQ(0u, alpha.find(cell("AAA", 2, "off") + cell("DRS", 47, "off") + cell("MSG", 5, "off") +
                             cell("STG", 6, "off") + "\n" + cell("ZZZ", 3, "off") + "\n"))
        << alpha;

    std::string user;
    VBS_UserLevelSet(0);
    VBS_UserLevelLinePrint([](void* c, const char* t) { *static_cast<std::string*>(c) += t; }, &user);
    EXPECT_EQ("Verbose User Level: no messages\n", user);
}

TEST(VbsDeath, InvalidLevelBitsAreFatal) {
    EXPECT_EXIT(
        {
            Boot();
            VBS_Printf(0x9000u | DRS, "never\n");
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Invalid VBS user level enumeration");
}

// Levels survive a restart through storage key 4301; "off" comes back as customer.
TEST(VbsStorage, LevelsPersistUnderKey4301) {
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal. Changing into the new directory before the boot keeps files with relative names
    // apart from those of earlier runs.
    char dir[] = "/tmp/vbs_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chdir(dir));
    Boot();
    STG_Initialize(4096);
    VBS_SubsystemNameSet(DRS, "DRS");
    VBS_SubsystemNameSet(MSG, "MSG");

    VBS_LevelsLoad();  // nothing stored yet: the cleared record is written
    STG_Key key;
    ASSERT_EQ(0, PRM_KeyMake(&key, VBS_STORAGE_KEY, STG_MEDIUM_BBRAM));
    u16 length = 0;
    ASSERT_EQ(0, STG_SizeGet(key, &length));
    EXPECT_EQ(VBS_STORED_SIZE, length);

    // The setters write the stored record themselves: nothing saves explicitly between these calls
    // and the load that stands for a restart. MSG coming back as customer shows that the load
    // really replaced the levels in memory.
    EXPECT_EQ(0, VBS_SubsystemLevelSet(DRS, VBS_LEVEL_DEBUG));
    EXPECT_EQ(0, VBS_SubsystemLevelSet(MSG, VBS_LEVEL_OFF));
    EXPECT_EQ(0, VBS_UserLevelSet(VBS_SERVICE));
    VBS_LevelsLoad();  // the restart
    VBS_Level level;
    VBS_SubsystemLevelGet(DRS, &level);
    EXPECT_EQ(VBS_LEVEL_DEBUG, level);
    VBS_SubsystemLevelGet(MSG, &level);
    EXPECT_EQ(VBS_LEVEL_CUSTOMER, level);
    u32 bits = 0;
    VBS_UserLevelGet(&bits);
    EXPECT_EQ(VBS_SERVICE, bits);

    // A record of the wrong size is replaced by a cleared one.
    ASSERT_EQ(0, STG_Delete(key));
    // The short record is all ones, so taking it for valid levels would be visible. The load must
    // judge it by its size, put every level back to customer and write a record of full size.
    const u8 small[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(0, STG_Write(key, small, sizeof small));
    VBS_LevelsLoad();
    VBS_SubsystemLevelGet(DRS, &level);
    EXPECT_EQ(VBS_LEVEL_CUSTOMER, level);
    ASSERT_EQ(0, STG_SizeGet(key, &length));
    EXPECT_EQ(VBS_STORED_SIZE, length);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The commands through the whole firmware: typed lines on the console.
class VbsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, mkdtemp(dir_));
        ASSERT_EQ(0, chdir(dir_));
        static char arg0[] = "tarn";
        static char* argv[] = {arg0, nullptr};
        // Capturing starts before the boot, because the first call of Type begins by collecting a
        // running capture. Only one capture can be active at a time, so each one is ended before
        // the next begins, and TearDown ends the last.
        testing::internal::CaptureStdout();
        KRN_Boot(1, argv, Application_Initialize, KRN_CLOCK_VIRTUAL);
        VBS_SubsystemNameSet(DRS, "DRS");
        VBS_SubsystemNameSet(MSG, "MSG");
        Type("");  // let the monitor greet first
    }
    void TearDown() override {
        testing::internal::GetCapturedStdout();
        std::filesystem::remove_all(dir_);
    }
    // Types a line and answers what the console showed meanwhile.
    std::string Type(const std::string& line) {
        // Pushes out buffered text first, so that output from before the command lands in the part
        // that is dropped and not in the answer.
        fflush(stdout);
        const std::string before = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        if (!line.empty()) {
            // The carriage return acts as the Enter key. An empty line injects nothing and only
            // lets time pass.
            const std::string keys = line + "\r";
            KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        }
        // The console and monitor tasks run while this task sleeps. The 40 ticks must be enough
        // for a command to finish, or its output would appear in the next answer.
        KRN_RunAsTask([] { NU_Sleep(40); });
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        (void)before;
        return out;
    }
    VBS_Level Level(u32 id) {
        // An id that is not registered leaves the variable alone, so it reads as off.
        VBS_Level level = VBS_LEVEL_OFF;
        VBS_SubsystemLevelGet(id, &level);
        return level;
    }
    char dir_[32] = "/tmp/vbs_cmd_XXXXXX";
};

TEST_F(VbsCommands, SettingLevelsByNameNumberAndAll) {
    std::string out = Type("verbose level dbg all");
    EXPECT_NE(std::string::npos, out.find("Verbose level for all subsystems set to 'debug'.\n")) << out;
    EXPECT_EQ(VBS_LEVEL_DEBUG, Level(DRS));

    // The subsystem name is found in lower case too, and the word "all" before it does not widen
    // the command: MSG keeps its level.
    out = Type("verbose off all drs");
    EXPECT_NE(std::string::npos, out.find("Subsystem DRS has been turned off.\n")) << out;
    EXPECT_EQ(VBS_LEVEL_OFF, Level(DRS));
    EXPECT_EQ(VBS_LEVEL_DEBUG, Level(MSG));

    out = Type("vbs on 47");  // the alias passes the words on
    EXPECT_NE(std::string::npos, out.find("Subsystem DRS has been turned on.\n")) << out;
    // Turning a subsystem on sets it to customer and does not bring back the debug level it had
    // before it was turned off.
    EXPECT_EQ(VBS_LEVEL_CUSTOMER, Level(DRS));

    out = Type("verbose level srv all MSG");
    EXPECT_NE(std::string::npos, out.find("Verbose level for subsystem MSG set to 'service'.\n")) << out;
    EXPECT_EQ(VBS_LEVEL_SERVICE, Level(MSG));

    out = Type("verbose on 99");
    EXPECT_NE(std::string::npos, out.find("Subsystem number 99 could not be found.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("*** Command Failed: 35706")) << out;

    out = Type("verbose off all XYZ");
    EXPECT_NE(std::string::npos, out.find("Subsystem name XYZ could not be found.\n")) << out;

    out = Type("verbose user level none");
    EXPECT_NE(std::string::npos, out.find("User level set to 'no messages'.\n")) << out;
    out = Type("verbose user");
    EXPECT_NE(std::string::npos, out.find("Verbose User Level: no messages\n")) << out;

    // Without a subsystem the command changes nothing and lists the disabled ones. DRS was
    // switched on again above, so the list is empty.
    out = Type("verbose off");
    EXPECT_NE(std::string::npos, out.find("List of subsystems that have verbose output disabled:\n\n( No subsystems are disabled. )\n"))
        << out;

    out = Type("verbose default");
    EXPECT_NE(std::string::npos, out.find("Verbose level for all subsystems set to 'customer'.\nUser level set to 'customer'.\n"))
        << out;
    EXPECT_EQ(VBS_LEVEL_CUSTOMER, Level(MSG));
}

}  // namespace
