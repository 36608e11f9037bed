// The network subsystem: address parsing, FTP listing lines, the account
// hash, and, inside the whole firmware on the virtual clock, the interface,
// ping, FTP file-system glue, telnet glue and the board's commands.
#include "Core/NET/NET.h"
#include "Core/NET/NETPRIV.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/START/START.h"
#include "Core/YFS/YFS.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Platform/Net/IPSTK.h"
#include "support/CODEFORMS.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

TEST(NetAddress, DottedQuadParse) {
    struct Case {
        const char* text;
        bool ok;
        u32 value;
    };
    const Case cases[] = {
        {"1.2.3.4", true, 0x04030201u},
        {"  10.0.0.1 ", true, 0x0100000Au},
        {"255.255.255.0", true, 0x00FFFFFFu},
        {"1.2.3", false, 0},
        {"1..2.3", false, 0},
        {"256.1.1.1", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1234.1.1.1", false, 0},
        {"1.2.3.4x", false, 0},
        {"1.2 .3.4", false, 0},
        {"", false, 0},
    };
    // Both parsers agree on good text and differ in how they report a refusal: NET_IpAddressParse
    // returns all ones, NET_IpAddressParseOrZero returns 0. Each row therefore checks both.
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok ? c.value : 0xFFFFFFFFu, NET_IpAddressParse(c.text)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 0u, NET_IpAddressParseOrZero(c.text)) << c.text;
    }
}

// Builds one directory record for the table below. The record starts zeroed and the copy stops one
// byte short of the name field, so the name stays terminated even when it is cut.
YFS_DirListing Listing(u16 kind, u32 size, u16 year, u8 month, u8 day, const char* name) {
    YFS_DirListing d = {};
    d.kind = kind;
    d.size = size;
    d.year = year;
    d.month = month;
    d.day = day;
    std::strncpy(d.name, name, sizeof d.name - 1);
    return d;
}

// A folder's line shows a link count of 2 and a fixed size of 512, whatever size its record holds:
// the Download row stores 99 and still prints 512. A month outside 1 to 12, such as 0 or 13,
// prints as "eee" instead of failing the line.
TEST(FtpListing, LinesOfFilesAndFolders) {
    struct Case {
        YFS_DirListing listing;
        const char* line;
    };
    const Case cases[] = {
        {Listing(YFS_KIND_FILE, 1234, 2006, 3, 5, "a.txt"),
         "-rwxrwxrwx    1 0        0            1234 Mar 05  2006 a.txt"},
        {Listing(YFS_KIND_FIRMWARE, 7, 2006, 12, 31, "FWD"),
         "-rwxrwxrwx    1 0        0               7 Dec 31  2006 FWD"},
        {Listing(YFS_KIND_DIR, 99, 2026, 1, 9, "Download"),
         "drwxrwxrwx    2 0        0             512 Jan 09  2026 Download"},
        {Listing(YFS_KIND_FIXED_DIR, 0, 0, 0, 0, "x"), "drwxrwxrwx    2 0        0             512 eee 00  0000 x"},
        {Listing(YFS_KIND_FILE, 1, 2006, 13, 1, "odd"), "-rwxrwxrwx    1 0        0               1 eee 01  2006 odd"},
    };
    for (const Case& c : cases) {
        char line[NETTRFS_LINE_MAX];
        // The formatter returns the length of the line without its terminator.
        EXPECT_EQ(static_cast<s32>(std::strlen(c.line)), NETTRFS_ListingLineFormat(&c.listing, line)) << c.line;
        EXPECT_STREQ(c.line, line);
    }
    // A kind that is neither file, firmware nor folder has no line. The result is then -1, which
    // cannot be mistaken for a length.
    char line[NETTRFS_LINE_MAX] = "stale";
    const YFS_DirListing unknown = Listing(YFS_KIND_FREE, 5, 2006, 1, 1, "gone");
    EXPECT_EQ(-1, NETTRFS_ListingLineFormat(&unknown, line));
}

// Two records of one password differ, yet both verify, so the check must take the salt from the
// record it is given. The wrong guesses cover letter case, a trailing blank, an empty text and a
// prefix: the comparison is exact.
TEST(NetAccount, SaltedHashRoundTrip) {
    char first[NET_ACCOUNT_SIZE], second[NET_ACCOUNT_SIZE];
    ASSERT_EQ(0, NET_PasswordHashMake("tarn", first));
    ASSERT_EQ(0, NET_PasswordHashMake("tarn", second));
    EXPECT_EQ(NET_PASSWORD_HASH_LENGTH, static_cast<int>(std::strlen(first)));
    EXPECT_STRNE(first, second);  // a fresh salt each time
    EXPECT_EQ(nullptr, std::strstr(first, "tarn"));
    EXPECT_EQ(1, NET_PasswordVerify("tarn", first));
    EXPECT_EQ(1, NET_PasswordVerify("tarn", second));
    for (const char* wrong : {"TARN", "tarn ", "", "tar"}) EXPECT_EQ(0, NET_PasswordVerify(wrong, first)) << wrong;
    EXPECT_EQ(0, NET_PasswordVerify("tarn", ""));      // an empty record lets nobody in
    EXPECT_EQ(0, NET_PasswordVerify("tarn", "tarn"));  // nor a clear text
    // The fresh machine's stored record is the default password's hash.
    EXPECT_EQ(1, NET_PasswordVerify(NET_DEFAULT_ACCOUNT_PASSWORD, NET_DefaultPasswordRecord));
    EXPECT_EQ(0, NET_PasswordVerify("TARN", NET_DefaultPasswordRecord));
}

// ---- Inside the firmware ---------------------------------------------------------------------
class NetFirmware : public ::testing::Test {
  protected:
    // Boots the whole firmware for each test on the virtual clock, then steps it so that start-up
    // work is done before the test body types or calls anything. The argument texts are static
    // because the firmware goes on running after SetUp returns. The count of 3 leaves out the
    // closing null pointer.
    void SetUp() override {
        static char arg0[] = "tarn";
        static char arg1[] = "-ftpport=0";
        static char arg2[] = "-telnetport=0";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        KRN_Boot(3, argv, Application_Initialize, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(5);
    }
    // Types a line at the console and returns what it printed. Older output is dropped first, so a
    // match cannot come from an earlier command. The default marker begins both the "Complete" and
    // the "Failed" ending, and the two extra clock steps let the rest of that ending arrive. If
    // the marker does not come within the limit, Type still returns the output so far, and the
    // caller's own check fails and shows it.
    std::string Type(const std::string& line, const char* until = "*** Command") {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        KRN_RunUntil([&] { return console_.Seen(until); }, 200);
        KRN_ClockStep(2);
        return console_.Fresh();
    }
    static bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

    // Both members are built before SetUp boots the firmware, so the temporary directory and the
    // capture are in place from the first output on. They are destroyed in reverse order, the
    // capture first.
    TempDir dir_;
    ConsoleCapture console_;
};

#define EXPECT_HAS(out, part) EXPECT_TRUE(Has(out, part)) << "missing: " << (part) << "\nin:\n" << (out)

// No BOOTP request is ever built here (the interface opens with its fixed
// address); the fills a stack would ask for are still what a server expects.
TEST_F(NetFirmware, BootpFillsNameTheBoardAndTheServer) {
    KRN_RunAsTask([] {
        char file[128];
        char server[64];
        // The buffers start full of 'x' with no terminator, so the comparisons below pass only if
        // each fill writes its own.
        std::memset(file, 'x', sizeof file);
        std::memset(server, 'x', sizeof server);
        NET_BootpFileNameFill(file, sizeof file);
        NET_BootpServerNameFill(server, sizeof server);
        // The file name is "TARN" followed directly by the board number in decimal, without
        // padding.
        EXPECT_EQ("TARN" + std::to_string(TARNX_BoardNumberGet()), std::string(file));
        EXPECT_STREQ("YARROBOOTP", server);
    });
}

// The BOOTP start-up flag: shown as it is, and stored by each setting at once
// (a fresh store holds 0, disabled).
TEST_F(NetFirmware, BootpFlagIsShownAndEachSettingIsStored) {
    // Reads the flag from the parameter store, not from the command's output, so display and
    // storage are checked separately. It starts at 0xFFFF, which is neither setting, so a read
    // that delivered nothing could not pass as 0 or 1.
    const auto stored = [] {
        u16 flag = 0xFFFF;
        KRN_RunAsTask([&] { EXPECT_EQ(0, PRM_KeyReadAll(NET_KEY_BOOTP_STARTUP, &flag, 2)); });
        return flag;
    };
    EXPECT_HAS(Type("net bootp"), "BOOTP Server usage is disabled\n*** Command Complete");
    EXPECT_EQ(0, stored());
    // Showing the flag was checked before this line, at the access level the machine starts with.
    // The settings follow at the raised level.
    Type("access dev");
    const struct {
        const char* line;
        const char* shown;
        u16 stored;
    } steps[] = {
        {"net bootp on", "BOOTP Server usage is enabled\n", 1},
        {"net bootp off", "BOOTP Server usage is disabled\n", 0},
        {"net bootp on", "BOOTP Server usage is enabled\n", 1},
    };
    // On, off and on again passes through both changes, 0 to 1 and 1 to 0. Each step checks the
    // command's ending, the text shown afterwards and the stored word.
    for (const auto& step : steps) {
        EXPECT_HAS(Type(step.line), "*** Command Complete");
        EXPECT_HAS(Type("net bootp"), std::string(step.shown) + "*** Command Complete");
        EXPECT_EQ(step.stored, stored()) << step.line;
    }
}

TEST_F(NetFirmware, StatusAndPingThroughTheVirtualInterface) {
    const std::string status = Type("net status");
    EXPECT_HAS(status,
               "Net Interface Port Information:\nPort Type:      COPPER\nProtocol:       ETHERNET\n"
               "IP Address:     192.168.100.193\nNet Mask:       255.255.255.0\n"
               "MAC Address:    00:80:29:E5:0B:11\nProtocol Link:  Running\nDefault Gateway:0.0.0.0\n");
    // Waits for the first ping text instead of the command's ending, because the result of a ping
    // comes on its own and not as part of that ending.
    EXPECT_HAS(Type("net ping 192.168.100.193", "*** Ping"), "*** Ping");
    KRN_ClockStep(2);
    // Type has already taken part of the output, and the success line may lie on either side of
    // that point, so the whole captured text is searched.
    EXPECT_TRUE(Has(console_.Text(), "*** Ping Success")) << console_.Text();
    // Nobody answers at this address, so the ping is still waiting when the next command is typed.
    // That second ping is refused, not queued, and the first one later ends with "No Response".
    Type("net ping 192.168.100.7");
    EXPECT_HAS(Type("net ping 192.168.100.8"), "\n*** Ping Is In Progress\n");
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Ping No Response"); }, 200));
    // Nothing reached the host's network: the stack dropped the request to the stranger.
    EXPECT_GE(IPSTK_DroppedCountGet(), 3u);
}

// The account command names the copy it wrote.
TEST_F(NetFirmware, NewAccountNamesTheCopyItWrote) {
    // Copies are numbered from 0, so 3 is the last of the four and 4 is the first number refused.
    const std::string out = Type("net newaccount 3 service");
    EXPECT_HAS(out, "Account 3 name set to 'service'\n*** Command Complete");
    // One past the last copy is refused, and no copy changes.
    const std::string past = Type("net newaccount 4 x");
    EXPECT_HAS(past, "Account number must be 0 to 3");
    EXPECT_EQ(past.find("name set to"), std::string::npos) << past;
    KRN_RunAsTask([] {
        // One byte more than the stored size, and zeroed, so the name is terminated even if the
        // record fills its full width.
        char name[NET_ACCOUNT_SIZE + 1] = {};
        ASSERT_EQ(PRM_KeyRead(NET_KEY_ACCOUNT_NAME, 3, 0, name), 0);
        EXPECT_STREQ(name, "service");
        // Copy 0 still holds the seeded name, so neither the write to copy 3 nor the refused one
        // reached it.
        ASSERT_EQ(PRM_KeyRead(NET_KEY_ACCOUNT_NAME, 0, 0, name), 0);
        EXPECT_STREQ(name, "tarn");
    });
}

TEST_F(NetFirmware, InterfaceTableAndCloseCallbacks) {
    KRN_RunAsTask([] {
        // Start-up has opened exactly one interface, so index 0 is valid, while index 1, the first
        // past the end, already fails like the distant 5.
        EXPECT_EQ(1u, NET_InterfaceCountGet());
        NET_InterfaceInfo info;
        EXPECT_EQ(0, NET_InterfaceInfoGet(0, &info));
        EXPECT_EQ(NET_ERR_QUERY, NET_InterfaceInfoGet(1, &info));
        EXPECT_EQ(NET_ERR_QUERY, NET_InterfaceInfoGet(5, &info));
        // A refused open takes no entry.
        u32 index = 99;
        // Each protocol refuses a bad port with its own error code. The count is read again
        // afterwards because a failed open must not leave a half-used entry behind.
        EXPECT_EQ(NET_ERR_ETHERNET,
                  NET_InterfaceOpen(NET_PROTOCOL_ETHERNET, 7, "1.2.3.4", "255.0.0.0", nullptr, 0, &index));
        EXPECT_EQ(NET_ERR_PPP_CLIENT,
                  NET_InterfaceOpen(NET_PROTOCOL_PPP_CLIENT, 4, "1.2.3.4", "255.0.0.0", nullptr, 0, &index));
        EXPECT_EQ(1u, NET_InterfaceCountGet());

        // Static, so that the lambda can count without capturing. A lambda with a capture could
        // not be converted to the plain function pointer that is registered.
        static int calls = 0;
        auto routine = [](NET_TelnetSession) { ++calls; };
        // The same routine may be registered repeatedly, and each registration takes a place of
        // its own. The table starts empty, since it accepts NET_CLOSE_CALLBACKS entries here and
        // refuses the next. One run then calls the routine once per place.
        for (int i = 0; i < NET_CLOSE_CALLBACKS; ++i) EXPECT_EQ(0, NET_TelnetCloseCallbackRegister(routine));
        EXPECT_EQ(NET_ERR_CALLBACKS_FULL, NET_TelnetCloseCallbackRegister(routine));
        NET_TelnetCloseCallbacksRun(1);
        EXPECT_EQ(NET_CLOSE_CALLBACKS, calls);
    });
}

TEST_F(NetFirmware, VirtualEthernetRingAndDevices) {
    KRN_RunAsTask([] {
        void* in = NET_InterfaceEntryGet(0)->interface;
        u8 mac[6];
        ASSERT_EQ(0, NETETHX_PhysicalAddressGet(in, mac));
        EXPECT_EQ(0, std::memcmp(mac, "\x00\x80\x29\xE5\x0B\x11", 6));
        const u8 frame[60] = {};
        // Hold the driver task back: the ring fills.
        const OPTION previous = NU_Change_Preemption(NU_NO_PREEMPT);
        for (int i = 0; i < NETETHX_RING_SLOTS; ++i) EXPECT_EQ(0, NETETHX_Send(in, frame, sizeof frame, 1)) << i;
        EXPECT_EQ(-1, NETETHX_Send(in, frame, sizeof frame, 1));
        // Restoring preemption and sleeping for a tick gives the driver task its turn to drain the
        // ring. The next send succeeds because slots are free again.
        NU_Change_Preemption(previous);
        NU_Sleep(1);
        EXPECT_EQ(0, NETETHX_Send(in, frame, sizeof frame, 1));
        // The length passed is exactly NETETHX_SLOT_SIZE, and that already counts as too long.
        u8 big[NETETHX_SLOT_SIZE] = {};
        EXPECT_EQ(-1, NETETHX_Send(in, big, sizeof big, 1));  // longer than a slot: refused, not cut

        // A second device gets the second address, a third none.
        IPSTK_If second = IPSTK_InterfaceAdd("EthNetV2", IPSTK_EthernetLinkLayerGet(),
                                             static_cast<const IPSTK_Driver*>(NETETHX_DriverGet()));
        ASSERT_NE(nullptr, second);
        ASSERT_EQ(0,
                  IPSTK_InterfaceConfig(second, NET_IpAddressParse("10.0.0.1"), NET_IpAddressParse("255.0.0.0"), 0, 1));
        ASSERT_EQ(0, NETETHX_PhysicalAddressGet(second, mac));
        EXPECT_EQ(0, std::memcmp(mac, "\x00\x80\x29\xE3\xD1\x8A", 6));
        // Adding the third interface still succeeds. The shortage of hardware addresses shows when
        // it is configured, so a caller has to check that result too.
        IPSTK_If third = IPSTK_InterfaceAdd("EthNetV3", IPSTK_EthernetLinkLayerGet(),
                                            static_cast<const IPSTK_Driver*>(NETETHX_DriverGet()));
        ASSERT_NE(nullptr, third);
        EXPECT_NE(0,
                  IPSTK_InterfaceConfig(third, NET_IpAddressParse("10.0.0.2"), NET_IpAddressParse("255.0.0.0"), 0, 1));
        EXPECT_EQ(-1, NETETHX_PhysicalAddressGet(third, mac));
        // Critical sections nest: only the outermost leave gives the lock back.
        NET_KernelCriticalEnter();
        NET_KernelCriticalEnter();
        NET_KernelCriticalLeave();
        NET_KernelCriticalLeave();
        NET_KernelCriticalLeave();  // one too many does no harm
    });
}

// An erase of the flash takes the stored account with it: the account a
// restart would seed holds at once, for telnet and FTP alike.
TEST_F(NetFirmware, AfterAFlashEraseTheDefaultAccountHoldsAtOnce) {
    EXPECT_HAS(Type("access dev"), "*** Command Complete");
    // Stores a password other than the default, so the default can pass below only if the erase
    // really removed this one.
    KRN_RunAsTask([] { ASSERT_EQ(0, NET_AccountPasswordWrite(0, "Fresh1")); });
    EXPECT_HAS(Type("stg erase flash"), "*** Command Complete");
    KRN_RunAsTask([] {
        // The account checks answer 1 for a match and 0 for a refusal.
        EXPECT_EQ(1, NET_AccountUserCheck("tarn"));
        EXPECT_EQ(1, NET_AccountCheck("tarn", NET_DEFAULT_ACCOUNT_PASSWORD));
        EXPECT_EQ(0, NET_AccountCheck("tarn", "Fresh1"));
        EXPECT_EQ(1, NET_AccountDefaultPasswordInUse());
        ASSERT_EQ(0, NETTRFS_Initialize());
        // Login returns a session number counted from 1, and 0 when it refuses. The session table
        // was set up just before, so the first login must get 1.
        const s32 s = NETTRFS_Login("tarn", "tarn");
        EXPECT_EQ(1, s);
        NETTRFS_Logout(s);
        char name[NET_ACCOUNT_SIZE + 1] = {};
        ASSERT_EQ(0, PRM_KeyRead(NET_KEY_ACCOUNT_NAME, 0, 0, name));
        EXPECT_STREQ(name, "tarn");
    });
}

TEST_F(NetFirmware, FtpGlueSessionsAccountAndPaths) {
    KRN_RunAsTask([] {
        ASSERT_EQ(0, NETTRFS_Initialize());
        EXPECT_EQ(0, NETTRFS_Login("tarn", "wrong"));
        std::vector<s32> sessions;
        // The user name matches in any letter case. Six logins are open at once and get the
        // numbers 1 to 6 in order, the size of the list plus one each time.
        for (const char* user : {"tarn", "TARN", "Tarn", "tArN", "tarn", "tarn"}) {
            const s32 s = NETTRFS_Login(user, "tarn");
            EXPECT_EQ(static_cast<s32>(sessions.size() + 1), s) << user;
            sessions.push_back(s);
        }
        // A full session table answers 0, just as a wrong password does.
        EXPECT_EQ(0, NETTRFS_Login("tarn", "tarn"));  // a seventh
        // Here 0 means a known user and -1 an unknown one, the reverse sense of
        // NET_AccountUserCheck, which answers 1 for a match.
        EXPECT_EQ(0, NETTRFS_UserCheck("TARN"));
        EXPECT_EQ(-1, NETTRFS_UserCheck("nobody"));
        // Frees the six sessions, so the next good login gets number 1 again.
        for (s32 s : sessions) NETTRFS_Logout(s);

        // A changed password counts at the next login.
        ASSERT_EQ(0, NET_AccountPasswordWrite(0, "Fresh1"));
        EXPECT_EQ(0, NETTRFS_Login("tarn", "tarn"));
        const s32 s = NETTRFS_Login("tarn", "Fresh1");
        ASSERT_EQ(1, s);
        EXPECT_EQ(0, NET_AccountDefaultPasswordInUse());

        char path[64];
        // A folder made reports the length of its full path without the terminator: "/Download" is
        // 9 characters. Reading the current folder into 9 bytes therefore fails, since 10 are
        // needed.
        EXPECT_EQ(9, NETTRFS_DirMake(s, "Download", path, sizeof path));
        EXPECT_STREQ("/Download", path);
        EXPECT_EQ(0, NETTRFS_DirChange(s, "Download"));
        EXPECT_EQ(9, NETTRFS_CwdGet(s, path, sizeof path));
        EXPECT_EQ(-1, NETTRFS_CwdGet(s, path, 9));  // no room for the terminator
        // The name is taken relative to the current folder, so this makes "/Download/x". Changing
        // into it works with a trailing slash as well.
        EXPECT_GT(NETTRFS_DirMake(s, "x", path, sizeof path), 0);
        EXPECT_EQ(0, NETTRFS_DirChange(s, "x/"));
        NETTRFS_CwdGet(s, path, sizeof path);
        EXPECT_STREQ("/Download/x", path);
        EXPECT_EQ(0, NETTRFS_DirChange(s, "/"));
        NETTRFS_CwdGet(s, path, sizeof path);
        EXPECT_STREQ("/", path);
        // A folder made whose path does not fit the caller's text still reports success.
        EXPECT_EQ(4, NETTRFS_DirMake(s, "long", path, 5));
        EXPECT_STREQ("long", path);
        EXPECT_EQ(0, NETTRFS_DirRemove(s, "long"));

        // Over-long names fail and touch nothing.
        const std::string long_name(70, 'n');
        EXPECT_EQ(-1, NETTRFS_DirMake(s, long_name.c_str(), path, sizeof path));
        EXPECT_EQ(nullptr, NETTRFS_FileOpen(s, long_name.c_str(), 1));
        EXPECT_EQ(-1, NETTRFS_DirChange(s, long_name.c_str()));
        EXPECT_EQ(-1, NETTRFS_FileDelete(s, long_name.c_str()));
        EXPECT_EQ(-1, NETTRFS_Rename(s, "a", long_name.c_str()));
        // Mode 0 reads and needs a file that exists, 1 writes from the start and 4 appends. Mode 2
        // is refused even though the name would be fine.
        EXPECT_EQ(nullptr, NETTRFS_FileOpen(s, "missing", 0));
        EXPECT_EQ(nullptr, NETTRFS_FileOpen(s, "f", 2));  // no such mode

        // Write creates, write again replaces, append adds.
        auto put = [&](s32 mode, const char* text) {
            void* h = NETTRFS_FileOpen(s, "f.txt", mode);
            ASSERT_NE(nullptr, h);
            EXPECT_EQ(0, NETTRFS_FileWrite(s, h, text, static_cast<s32>(std::strlen(text))));
            EXPECT_EQ(0, NETTRFS_FileClose(s, h));
        };
        // Reads the file in one piece and returns its text. The second read shows that the end of
        // the file is reported as 0, and a record read is refused with -1. Both aim at offset 40,
        // well past the short texts used here, and the text is cut at the first read's count. A
        // failed read yields an empty string instead of a huge length.
        auto get = [&]() {
            void* h = NETTRFS_FileOpen(s, "f.txt", 0);
            char buffer[64] = {};
            const s32 n = NETTRFS_FileRead(s, h, buffer, sizeof buffer - 1);
            EXPECT_EQ(0, NETTRFS_FileRead(s, h, buffer + 40, 8));
            s32 more = 5;
            EXPECT_EQ(-1, NETTRFS_FileRecordRead(s, h, buffer + 40, 8, &more));
            NETTRFS_FileClose(s, h);
            return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        };
        // The first text has 19 characters and the second has 5. Getting exactly "short" back
        // shows that the old tail is gone, not just that the start was overwritten.
        put(1, "a longer first text");
        put(1, "short");
        EXPECT_EQ("short", get());
        put(4, "+more");
        EXPECT_EQ("short+more", get());
        u32 size = 0;
        EXPECT_EQ(0, NETTRFS_FileSizeGet(s, "f.txt", &size));
        // 5 bytes of "short" plus 5 of "+more".
        EXPECT_EQ(10u, size);

        ASSERT_NE(nullptr, NETTRFS_DirOpen(s, 7));
        std::vector<std::string> lines;
        char line[NETTRFS_LINE_MAX];
        // Each call gives the next line and its length, and a result of 0 or less ends the
        // listing.
        for (s32 n; (n = NETTRFS_DirLineGet(s, line)) > 0;) lines.emplace_back(line, static_cast<size_t>(n));
        NETTRFS_DirClose(s);
        bool file = false, folder = false;
        for (const std::string& l : lines) {
            // A search limited to position 0 is a test for a prefix: the mode column must open the
            // line. The blank before the name ties the match to the start of the name column.
            file |= l.rfind("-rwxrwxrwx", 0) == 0 && l.find(" f.txt") != std::string::npos;
            folder |= l.rfind("drwxrwxrwx", 0) == 0 && l.find(" Download") != std::string::npos;
        }
        EXPECT_TRUE(file && folder);
        EXPECT_EQ(0, NETTRFS_Rename(s, "f.txt", "g.txt"));
        EXPECT_EQ(0, NETTRFS_FileDelete(s, "g.txt"));
        EXPECT_EQ(-1, NETTRFS_UniqueNameGet(s, line));
        EXPECT_EQ(-1, NETTRFS_DirUp(7));  // no such session
        NETTRFS_Logout(s);
    });
    // Login works from a hash, so the parameter listing must not show the clear text of the
    // password stored above.
    EXPECT_FALSE(Has(Type("prm net"), "Fresh1"));
}

// One call of the send hook. The bytes are copied, so the record stays valid after the hook
// returns.
struct Sent {
    NET_TelnetSession session;
    std::string bytes;
    u32 end_of_line;
};
// The hooks are plain functions without a context argument, so they record into globals. The tests
// use different session numbers and mostly search by session. TelnetGlueChoosesStreams also counts
// entries, so it needs these lists empty when it begins.
std::vector<Sent> g_sent;
std::vector<NET_TelnetSession> g_closed;
std::vector<std::string> g_streams;
u16 SendHook(NET_TelnetSession s, const char* bytes, u32 length, u32 eol) {
    g_sent.push_back({s, std::string(bytes, length), eol});
    return 0;
}
u16 CloseHook(NET_TelnetSession s) {
    g_closed.push_back(s);
    return 0;
}
// Records a stream call as session:data:length:end-of-line. Null data is written as "<open>". The
// data is read up to its terminator and not by the length, because an opening call passes the text
// after the stream's name with a length of 0.
void Stream(NET_TelnetSession s, const char* data, u32 length, u32 eol) {
    g_streams.push_back(std::to_string(s) + ":" + (data ? std::string(data) : "<open>") + ":" + std::to_string(length) +
                        ":" + std::to_string(eol));
}
// Looks for the text inside single sends of one session. A text spread over two sends is not
// found.
bool SentText(NET_TelnetSession s, const std::string& text) {
    for (const Sent& x : g_sent)
        if (x.session == s && x.bytes.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(NetFirmware, TelnetGlueChoosesStreams) {
    KRN_RunAsTask([] {
        // A "%X" at the end of a name stands for a hexadecimal number the user adds, and a null
        // entry closes the list. The table, its entries and the two session buffers are static
        // because the glue goes on using them in later calls.
        static const NET_TelnetStreamEntry entries[] = {{"Tarn", Stream}, {"Scon%X", Stream}, {nullptr, nullptr}};
        static NET_TelnetSessionBuffer buffers[2];
        static NET_TelnetStreamTable table = {"Device?", 5, 2, entries, buffers};
        NETTELNETD_EngineHooksSet(SendHook, CloseHook);
        NETTELNETD_StreamTableSet(&table);

        NETTELNETD_Opened(7, "10.1.2.3:4000");
        EXPECT_TRUE(SentText(7, "Device?"));
        // Input is gathered until a piece arrives with the end-of-line mark. The two pieces form
        // "sCoN1a", which matches "Scon%X" in any letter case, and the rest, "1a", goes to the
        // stream's opening call. From then on input passes straight to the stream.
        NETTELNETD_Receive(7, "sC", 2, 0);
        NETTELNETD_Receive(7, "oN1a", 4, 1);
        ASSERT_EQ(1u, g_streams.size());
        EXPECT_EQ("7:1a:0:0", g_streams[0]);
        NETTELNETD_Receive(7, "x", 1, 1);  // now the stream's
        EXPECT_EQ("7:x:1:1", g_streams[1]);

        // Session 7 holds one of the two buffers and 8 takes the other, so 9 gets a message and is
        // closed.
        NETTELNETD_Opened(8, "10.1.2.3:4001");
        NETTELNETD_Opened(9, "10.1.2.3:4002");  // no buffer left
        EXPECT_TRUE(SentText(9, "ERROR: No Free telnet session buffers available"));
        ASSERT_EQ(1u, g_closed.size());
        EXPECT_EQ(9u, g_closed[0]);

        // A name one longer than a stream's, or a "%X" name without its number, closes.
        NETTELNETD_Receive(8, "Tarnx", 5, 1);
        EXPECT_EQ(8u, g_closed.back());
        // The glue asks for a close through the hook. This call is the engine's report that the
        // session has ended, and it frees the buffer. Without it the next opening would find both
        // buffers taken.
        NETTELNETD_Closed(8);
        NETTELNETD_Opened(8, "10.1.2.3:4003");
        NETTELNETD_Receive(8, "Scon", 4, 1);
        EXPECT_EQ(8u, g_closed.back());
        NETTELNETD_Closed(8);

        // An over-long line is refused with a message and the prompt again.
        NETTELNETD_Opened(8, "10.1.2.3:4004");
        const std::string long_line(70, 'T');
        // The number of closes is compared because session 8 was closed before, so the last entry
        // alone would prove nothing. The refused text is dropped whole: the next line, "tArN", is
        // matched on its own.
        const size_t closes = g_closed.size();
        NETTELNETD_Receive(8, long_line.data(), static_cast<u32>(long_line.size()), 1);
        EXPECT_TRUE(SentText(8, "Device name too long"));
        EXPECT_EQ(closes, g_closed.size());
        NETTELNETD_Receive(8, "tArN", 4, 1);
        EXPECT_EQ("8:<open>:0:0", g_streams.back());

        // Pieces split at line feeds.
        g_sent.clear();
        // "a\nb" is sent as "a" with the end-of-line mark and "b" without it. "c\n" is sent as "c"
        // with the mark, and no empty piece follows.
        NETTELNETD_Send(7, "a\nb");
        NETTELNETD_Send(7, "c\n");
        ASSERT_EQ(3u, g_sent.size());
        EXPECT_TRUE(g_sent[0].bytes == "a" && g_sent[0].end_of_line == 1);
        EXPECT_TRUE(g_sent[1].bytes == "b" && g_sent[1].end_of_line == 0);
        EXPECT_TRUE(g_sent[2].bytes == "c" && g_sent[2].end_of_line == 1);

        // Silence until the countdown ends: the monitor, unless someone holds it.
        NETTELNETD_Closed(7);
        NETTELNETD_Opened(11, "10.1.2.3:4005");
        // 50 runs of the 100 ms timer make 5 s. Session 11 has typed nothing, so it is given the
        // monitor and becomes the console session. Attaching another session is then refused with
        // 255.
        for (int i = 0; i < 50; ++i) NETTELNETD_TimerRun();
        EXPECT_TRUE(SentText(11, "Telnet Response Timeout"));
        EXPECT_TRUE(SentText(11, "Connecting to default monitor stream"));
        EXPECT_EQ(11u, NETTELNETD_ConsoleSessionGet());
        EXPECT_EQ(255, NETTELNETD_ConsoleAttach(12));
        // Session 8 still holds a buffer for its stream, and 11 holds the other. One must be freed
        // before 12 can open.
        NETTELNETD_Closed(8);
        NETTELNETD_Opened(12, "10.1.2.3:4006");
        for (int i = 0; i < 50; ++i) NETTELNETD_TimerRun();
        EXPECT_EQ(12u, g_closed.back());
        NETTELNETD_Closed(12);
        EXPECT_EQ(11u, NETTELNETD_ConsoleSessionGet());  // closing another session leaves the console
        NETTELNETD_Closed(11);
        // 0 means that no session holds the console.
        EXPECT_EQ(0u, NETTELNETD_ConsoleSessionGet());
        // A user who started typing a name asked for a stream: at the time-out
        // the session closes, though the monitor is free.
        NETTELNETD_Opened(13, "10.1.2.3:4007");
        NETTELNETD_Receive(13, "Ta", 2, 0);
        for (int i = 0; i < 50; ++i) NETTELNETD_TimerRun();
        EXPECT_TRUE(SentText(13, "Telnet Response Timeout"));
        EXPECT_EQ(13u, g_closed.back());
        EXPECT_FALSE(SentText(13, "Connecting to default monitor stream"));
        EXPECT_EQ(0u, NETTELNETD_ConsoleSessionGet());
        NETTELNETD_Closed(13);
        // Each key restarts the countdown: a name typed slowly, a key every
        // 4.9 s (49 of the timer's 100-ms runs), 14.7 s from its first key
        // to its last, is taken.
        NETTELNETD_Opened(14, "10.1.2.3:4008");
        for (const char* key : {"T", "a", "r"}) {
            NETTELNETD_Receive(14, key, 1, 0);
            for (int i = 0; i < 49; ++i) NETTELNETD_TimerRun();
        }
        EXPECT_FALSE(SentText(14, "Telnet Response Timeout"));
        NETTELNETD_Receive(14, "n", 1, 1);
        EXPECT_EQ("14:<open>:0:0", g_streams.back());
        EXPECT_FALSE(SentText(14, "Telnet Response Timeout"));
        NETTELNETD_Closed(14);
        NETTELNETD_EngineHooksSet(nullptr, nullptr);
    });
}

// No stream table is set here, so the names are looked up in the firmware's own. Cv2 is refused
// first for the access level. Once the level is raised, it passes that check and is refused by the
// stream itself because the head is missing.
TEST_F(NetFirmware, BoardStreamsNeedExpertAndBoundedIds) {
    KRN_RunAsTask([] {
        NETTELNETD_EngineHooksSet(SendHook, CloseHook);
        NETTELNETD_Opened(31, "10.1.2.3:1");
        NETTELNETD_Receive(31, "Cv2", 3, 1);
        EXPECT_TRUE(SentText(31, "needs the expert access level"));
        EXPECT_EQ(31u, g_closed.back());
        NETTELNETD_Closed(31);
        MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
        NETTELNETD_Opened(32, "10.1.2.3:2");
        NETTELNETD_Receive(32, "Cv2", 3, 1);
        EXPECT_TRUE(SentText(32, "CV2 head not present/supported or offline )"));
        EXPECT_EQ(32u, g_closed.back());
        NETTELNETD_Closed(32);
        NETTELNETD_Opened(33, "10.1.2.3:3");
        // Nine hexadecimal digits need 36 bits, so the number is refused before any connection is
        // made. The eight digits of "ffffffff" below are the largest value that fits.
        NETTELNETD_Receive(33, "Scon123456789", 13, 1);
        EXPECT_TRUE(SentText(33, "must fit 32 bits"));
        EXPECT_FALSE(SentText(33, "Connecting to SCON"));
        EXPECT_EQ(33u, g_closed.back());
        NETTELNETD_Closed(33);
        NETTELNETD_Opened(34, "10.1.2.3:4");
        NETTELNETD_Receive(34, "SCONffffffff", 12, 1);
        EXPECT_TRUE(SentText(34, "Connecting to SCON Board ID:FFFFFFFFh"));
        NETTELNETD_EngineHooksSet(nullptr, nullptr);
    });
}

TEST_F(NetFirmware, ConsoleRingHoldsTheSenderBack) {
    KRN_RunAsTask([] {
        NETTELNETD_EngineHooksSet(SendHook, CloseHook);
        ASSERT_EQ(0, NETTELNETD_ConsoleAttach(21));
        // The monitor takes its input while the sender waits: nothing is lost.
        const std::string burst(3000, ' ');
        EXPECT_EQ(0, NETTELNETD_Receive(21, burst.data(), static_cast<u32>(burst.size()), 1));
        NETTELNETD_Closed(21);
        NETTELNETD_EngineHooksSet(nullptr, nullptr);
    });
}

TEST_F(NetFirmware, BoardCommandsInSimulation) {
    Type("access dev");
    struct Case {
        const char* line;
        const char* expected;
    };
    // The rows run in order on one boot, and later ones read what earlier ones wrote. The word
    // written at 1002 shows up in the read from 1000, and an odd read address is rounded down,
    // 1001 to 1000. The raw EEPROM writes at 6 and 4 overwrite the stored port selection, so it
    // reads as unknown until it is set again.
    const Case cases[] = {
        {"tarn diagport", "\nDiagnostic Monitor Port will use factory default.\n"},
        {"tarn hcs12",
         "\nHCS12 MCU Firmware Version: 01.00.00\nHCS12 Stored MAC Address:   00:00:00:00:00:00"
         "\nHCS12 MCU Mask Revision:    4L40K\nHCS12 Firmware Updates:     0"},
        {"tarn term", "\nCAN Bus Terminator Plugs Installed: [?]Low Side [N]High SideMonitoring Disabled\n"},
        {"tarn term on", "Monitoring Enabled\n"},
        {"tarn fiber", "Fiber Transceiver Module is installed\n"},
        {"tarn boot", "TARN Boot of Main code is disabled\n"},
        {"tarn log", "\nRam Log Buffer is not present.\n"},
        {"tarn tempset virtex", "\nThe virtex temperature threshold value: 127\n"},
        {"tarn tempset cpu", "\n*** Unknown Temperature:  cpu\n"},
        {"tarn tempset lm83 128", "*** Command Failed: 34013"},
        {"tarn temp", "\nTARN temperature readings:\nLM83 local temp:  "},
        {"tarn power", "\nReference Voltage (should be 5V):\nAI_5V_Ref                = "},
        {"fr 1001 3", "Display flash memory words:\n00001000 - FFFF FFFF FFFF\n"},
        {"fw 1000 12345", "*** Command Failed: 33701"},
        {"fw 1000 10000", "Hexadecimal integer out of range"},  // one past the largest word
        {"fw 1004 FFFF", "Write flash memory word @ address:00001004h word:FFFFh\n"},
        {"fw 1002 1234", "Write flash memory word @ address:00001002h word:1234h\n"},
        {"fr 1000 2", "00001000 - FFFF 1234\n"},  // two bytes per word
        {"eew 3 1", "Error: eeprom address must start on a 16-bit boundry 0003h\n*** Command Failed: 45700"},
        {"tarn diagport RS232", "\nDiagnostic Monitor Port will use RS232 (J38) on next reboot\n"},
        {"tarn diagport", "\nDiagnostic Monitor Port will use RS232 (J38).\n"},
        {"eew 6 2222", " Successful\n"},
        {"eew 4 3333", "Write eeprom memory (2) bytes @ address:0004h word:3333h Successful\n"},
        {"eer 4 4", "0004 - 33 33 22 22\n"},  // the unit's other half kept through the erase
        {"tarn diagport", "\nDiagnostic Monitor Port selection is unknown..\n"},
        {"tarn diagport Usb", "USB (J69) on next reboot"},
        {"tarn diagport", "\nDiagnostic Monitor Port will use USB (J69).\n"},
        {"tarn reset", "\nResetting the TARN board now...\n"},
    };
    for (const Case& c : cases) {
        const std::string out = Type(c.line);
        EXPECT_HAS(out, c.expected);
    }
    // Without a RAM log buffer, switching and emptying it do nothing at all.
    for (const char* line : {"tarn log on", "tarn log off", "tarn log reset"}) {
        const std::string out = Type(line);
        EXPECT_HAS(out, "*** Command Complete");
        EXPECT_EQ(out.find("Ram Log Buffer"), std::string::npos) << line << "\n" << out;
    }
}

// A mistyped name ends with a failure of its own: a parameterized error held
// in handle 1 (a standing fault) is never what the command reports.
TEST_F(NetFirmware, MistypedNamesFailWithTheirOwnErrorWhateverHandleOneHolds) {
    KRN_RunAsTask([] {
        u16 handle = 0;
        // The caller cannot choose the handle, so errors are created until handle 1 comes up, at
        // most 198 times. It is then reserved, and released again at the end of the test.
        for (int i = 0; i < 2 * 99 && handle != 1; ++i)
            handle = ERR_ParamErrorCreate(35780, "Safety", "SY_&AbortFuse", "Abort fuse");
        ASSERT_EQ(1, handle);
        ERR_ParamErrorReserve(1);
        ASSERT_EQ(35780, ERR_ParamErrorCodeGet(1));
    });
    Type("access dev");
    struct Case {
        const char* line;
        const char* first;
        const char* reason;
    };
    const Case cases[] = {
        {"net 1 ipaddr 10.0.0.5", "\n*** Ip: 10.0.0.5\n\n*** Unknown Interface Name:  1\n",
         "   [The only interface is copper]"},
        {"net fiber netmask 255.0.0.0", "\n*** Unknown Interface Name:  fiber\n", "   [The only interface is copper]"},
        {"tarn tempset foo", "\n*** Unknown Temperature:  foo\n",
         "   [Temperature names are lm83, virtex, diode2 and diode3]"},
        {"tarn tempset foo 50", "\n*** Unknown Temperature:  foo\n",
         "   [Temperature names are lm83, virtex, diode2 and diode3]"},
    };
    for (const Case& c : cases) {
        // The bracketed reason follows the "Command Failed" line, so this waits for the reason.
        // The default marker could return before it is printed.
        const std::string out = Type(c.line, "   [");
        EXPECT_HAS(out, std::string(c.first) + "*** Command Failed: 33701\n" + c.reason);
        EXPECT_FALSE(NamesCode(out, 35780) || Has(out, "Presence Fault")) << c.line << "\n" << out;
    }
    KRN_RunAsTask([] {
        // 16 bytes hold the longest dotted address, 15 characters, and its terminator. The first
        // row shows that the address is parsed and echoed before the interface name is refused, so
        // the store is checked as well.
        char text[16] = {};
        ASSERT_EQ(0, PRM_KeyRead(NET_KEY_IP_ADDRESS, 0, 0, text));
        EXPECT_STRNE("10.0.0.5", text) << "a mistyped interface stores nothing";
        ERR_ParamErrorUnreserve(1);
    });
}

TEST_F(NetFirmware, ConsoleWatchKeepsTheMirrorAsSet) {
    KRN_RunAsTask([] { TARNXDIAG_ConsoleOpen(1024, 1024); });
    KRN_ClockStep(25);
    EXPECT_EQ(1, TARNXDIAG_MirrorGet());
    Type("tarn telnet_diag off");
    // Longer than the 25 steps that were enough for the watch to switch the mirror on, so it has
    // had its chance to undo the setting.
    KRN_ClockStep(45);
    EXPECT_EQ(0, TARNXDIAG_MirrorGet());  // the watch leaves a hand-set mirror alone
    volatile u32* config = TARNX_BoardRegister(TARNX_REG_CONFIG1);
    // Sets one bit of the configuration register and later clears it again, leaving the others as
    // they were. The clock must run in between: the watch compares what it sees from one look to
    // the next and would miss a bit that was set and cleared without a step.
    LCA_RegWrite32(config, LCA_RegRead32(config) | 0x200u);
    KRN_ClockStep(25);
    LCA_RegWrite32(config, LCA_RegRead32(config) & ~0x200u);
    KRN_ClockStep(25);
    EXPECT_EQ(1, TARNXDIAG_MirrorGet());  // the line changing does count
}

}  // namespace
