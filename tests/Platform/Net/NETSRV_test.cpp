// The protocol engines' pure parts: FTP command lines, the passive reply,
// and the telnet login dialogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Net/FTPSRV.h"
#include "Platform/Net/TELSRV.h"

namespace {

TEST(FtpCommandParse, VerbsAndArguments) {
    struct Case {
        const char* line;
        u16 status;
        const char* verb;
        const char* argument;
    };
    // These two strings bracket the length limit: an argument of exactly FTPSRV_ARG_MAX characters
    // is taken, one more gives 501. They are named locals because the table keeps only their
    // c_str() pointers, which must stay valid through the loop.
    const std::string long_arg = "RETR " + std::string(FTPSRV_ARG_MAX + 1, 'a');
    const std::string max_arg = "RETR " + std::string(FTPSRV_ARG_MAX, 'a');
    // A malformed verb gives 500, a good verb with a bad argument 501. The verb comes back in
    // capitals ("pass" gives "PASS") while the argument keeps its case.
    const Case cases[] = {
        {"USER tarn", 0, "USER", "tarn"},
        {"pass Secret Word", 0, "PASS", "Secret Word"},  // blanks stay in the argument
        {"pwd", 0, "PWD", ""},
        {"CWD ", 0, "CWD", ""},
        {"STOR a b.txt", 0, "STOR", "a b.txt"},
        {"", 500, "", ""},
        {"XY", 500, "", ""},          // too short for a verb
        {"RETRX file", 500, "", ""},  // five letters
        {"RE1R file", 500, "", ""},   // not letters
        {" LIST", 500, "", ""},
        {"RETR a\tb", 501, "", ""},  // control character in a path
        {"RETR a\x7F", 501, "", ""},
        {long_arg.c_str(), 501, "", ""},
        {max_arg.c_str(), 0, "RETR", max_arg.c_str() + 5},
    };
    for (const Case& c : cases) {
        FTPSRV_Command command;
        EXPECT_EQ(c.status, FTPSRV_CommandParse(c.line, &command)) << c.line;
        // After a refusal the contents of the command are not part of the contract tested here.
        if (c.status != 0) continue;
        EXPECT_STREQ(c.verb, command.verb) << c.line;
        EXPECT_STREQ(c.argument, command.argument) << c.line;
    }
}

TEST(FtpPassive, AddressAndPortInCommas) {
    char text[32];
    // The port goes out as high byte, then low byte: 2121 = 8 x 256 + 73.
    FTPSRV_PasvText("127.0.0.1", 2121, text, sizeof text);
    EXPECT_STREQ("127,0,0,1,8,73", text);
    // The highest port fills both bytes: 255 x 256 + 255 = 65535.
    FTPSRV_PasvText("10.20.30.40", 65535, text, sizeof text);
    EXPECT_STREQ("10,20,30,40,255,255", text);
}

// The one account the dialogue tests know; strcmp makes both the name and the password
// case-sensitive.
u8 Check(const char* user, const char* password) {
    return std::strcmp(user, "tarn") == 0 && std::strcmp(password, "good") == 0;
}

TEST(TelnetLogin, PasswordAfterUserThenAcceptedOrCounted) {
    // A zeroed login expects a user name first, so the same call takes "tarn" as the user and the
    // next line as the password.
    TELSRV_Login login = {};
    EXPECT_EQ(TELSRV_LOGIN_ASK_PASSWORD, TELSRV_LoginLine(&login, "tarn", Check));
    EXPECT_EQ(TELSRV_LOGIN_ACCEPTED, TELSRV_LoginLine(&login, "good", Check));
    EXPECT_EQ(0, login.tries);
    EXPECT_STREQ("", login.user);  // nothing of the attempt stays behind
}

TEST(TelnetLogin, ThirdFailureRefuses) {
    TELSRV_Login login = {};
    // The count of failures lives in the login, so all three rounds must use the same one.
    const TELSRV_LoginStep expected[] = {TELSRV_LOGIN_RETRY, TELSRV_LOGIN_RETRY, TELSRV_LOGIN_REFUSED};
    for (TELSRV_LoginStep step : expected) {
        EXPECT_EQ(TELSRV_LOGIN_ASK_PASSWORD, TELSRV_LoginLine(&login, "tarn", Check));
        EXPECT_EQ(step, TELSRV_LoginLine(&login, "bad", Check));
    }
}

TEST(TelnetLogin, WrongUserOrCaseOfPasswordFails) {
    // One login runs through all three attempts, so the failures add up: two retries, then the
    // refusal.
    TELSRV_Login login = {};
    TELSRV_LoginLine(&login, "other", Check);
    EXPECT_EQ(TELSRV_LOGIN_RETRY, TELSRV_LoginLine(&login, "good", Check));
    TELSRV_LoginLine(&login, "tarn", Check);
    EXPECT_EQ(TELSRV_LOGIN_RETRY, TELSRV_LoginLine(&login, "GOOD", Check));
    TELSRV_LoginLine(&login, "tarn", Check);
    EXPECT_EQ(TELSRV_LOGIN_REFUSED, TELSRV_LoginLine(&login, "good", nullptr));  // no check: refused
}

}  // namespace
