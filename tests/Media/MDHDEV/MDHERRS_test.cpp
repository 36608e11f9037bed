// Every error code the media devices raise has its text in the registered
// lists: the codes are read from the devices' sources, so a code added to a
// step without its text fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Core/ERR/ERR.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Codes of the media handler (40201-40999) and of the fetcher (45801-45999)
// written as literals in the framework's and the product's media sources.
std::set<int> RaisedCodes() {
    std::set<int> codes;
    const std::regex literal(R"(\b(40[2-9][0-9]{2}|45[89][0-9]{2})\b)");
    for (const char* folder : {"Src/MDH", "Src/Media/MDH"}) {
        const std::filesystem::path dir = std::filesystem::path(TARN_SOURCE_DIR) / folder;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            for (std::sregex_iterator it(s.begin(), s.end(), literal), end; it != end; ++it)
                codes.insert(std::stoi((*it)[1].str()));
        }
    }
    return codes;
}

class MediaErrorTexts : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
};

TEST_F(MediaErrorTexts, EveryRaisedCodeHasItsText) {
    const std::set<int> codes = RaisedCodes();
    ASSERT_GT(codes.size(), 150u);  // the walk found the sources
    for (const int code : {40508, 40518, 45801, 45833, 45834}) EXPECT_TRUE(codes.count(code)) << code;
    Run([&] {
        for (const int code : codes) {
            const char* text = nullptr;
            ERR_ErrorClass cls = 0;
            EXPECT_EQ(ERR_DescriptionLookup(code, &text, &cls), 0) << code << " has no text";
            if (text != nullptr) {
                EXPECT_GT(std::strlen(text), 10u) << code;
            }
        }
        const char* group = nullptr;
        ASSERT_EQ(ERR_GroupNameGet(45801, &group), 0);
        EXPECT_STREQ(group, "MDHFETCH");
        ASSERT_EQ(ERR_GroupNameGet(40501, &group), 0);
        EXPECT_STREQ(group, "MDHLTBL");
    });
    // The monitor shows them as it shows any other list.
    EXPECT_HAS(Command("list error 45801"), "Cannot move the fetcher, it has not been initialized");
    EXPECT_HAS(Command("list error 40508"), "40508 MDHLTBL: Cannot move the load table");
}

// A machine without the feed options (the default one) refuses the feed
// trees before anything is sent, and says why.
TEST_F(MediaErrorTexts, TreesOfMissingOptionsAreRefusedWithTheirReason) {
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"fetcher initstart", "This command is only available with the MCU option."},
        {"fetcher jog distance 5", "This command is only available with the MCU option."},
        {"plenum separator on", "This command is only available with the MCU option."},
        {"ssr roller on", "This command is only available with the MCU option."},
        {"cassette init", "This command is only available with the MCU option."},
        {"picker up", "This command is only available with the MCU option."},
        {"loadtable init", "This command is only available with the Autoloader option."},
        {"loadtable grab", "This command is only available with the Autoloader option."},
    };
    Command("access dev");
    for (const auto& c : cases) {
        const std::string out = Typed(c.line);
        EXPECT_HAS(out, std::string("Error: Command not supported. ") + c.reason + "\n");
        EXPECT_LACKS(out, "Command sent properly");
    }
}

}  // namespace
