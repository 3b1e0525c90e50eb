// Tests of the settings file's `Port` and `Address` lines.
#include <gtest/gtest.h>

#include <string>

#include "shell/settings_file.h"
#include "tests/kit/temp_dir.h"
#include "tests/shell/settings_loading.h"

namespace qv {
namespace {

using test::LoadSettingsText;

// Each row loads a text of its own. A value counts only if it is wholly digits and lies from 1 to
// 65535; all others give 80 without an error.
TEST(ReachSettings, PortLineGivesItsPortOrEighty) {
    struct Row {
        const char* name;
        std::string text;
        int expected;
    };
    // The length is limited as well as the value: 08080 is read as 8080, while 000008080 is
    // refused. A bad later line does not leave the earlier port standing but puts 80 back.
    const Row rows[] = {
        {"missing", "Logging=1\r\n", 80},
        {"a port", "Port=8080\r\n", 8080},
        {"lowest", "Port=1\r\n", 1},
        {"highest", "Port=65535\r\n", 65535},
        {"leading zeros", "Port=08080\r\n", 8080},
        {"zero", "Port=0\r\n", 80},
        {"above the range", "Port=65536\r\n", 80},
        {"too many digits", "Port=000008080\r\n", 80},
        {"empty", "Port=\r\n", 80},
        {"sign", "Port=+8080\r\n", 80},
        {"negative", "Port=-1\r\n", 80},
        {"garbage after", "Port=8080x\r\n", 80},
        {"space after", "Port=8080 \r\n", 80},
        {"space before", "Port= 8080\r\n", 80},
        {"no equals sign", "Port8080\r\n", 80},
        {"other case", "port=8080\r\n", 80},
        {"a later line wins", "Port=8080\r\nPort=81\r\n", 81},
        {"a later bad line gives eighty", "Port=8080\r\nPort=x\r\n", 80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LoadSettingsText(row.text).Port, row.expected);
    }
}

TEST(ReachSettings, AddressLineGivesADottedAddressOrNone) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Four parts from 0 to 255 are needed, with nothing around them, so even one space after the
    // address refuses it. As with the port, the last line decides, and a bad one clears a good one
    // before it.
    const Row rows[] = {
        {"missing", "Logging=1\r\n", ""},
        {"an address", "Address=192.168.77.10\r\n", "192.168.77.10"},
        {"three parts", "Address=192.168.77\r\n", ""},
        {"part out of range", "Address=192.168.77.256\r\n", ""},
        {"a name", "Address=localhost\r\n", ""},
        {"ipv6", "Address=::1\r\n", ""},
        {"space after", "Address=192.0.2.1 \r\n", ""},
        {"empty", "Address=\r\n", ""},
        {"a later line wins", "Address=192.0.2.1\r\nAddress=192.0.2.2\r\n", "192.0.2.2"},
        {"a later bad line clears", "Address=192.0.2.1\r\nAddress=nope\r\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LoadSettingsText(row.text).Address, row.expected);
    }
}

TEST(ReachSettings, WrittenOnlyWhenChosenAndReadBack) {
    ServerOptions options;
    options.ServerDirectory = "/srv/www";
    // The nine lines are the section header, seven keys and the closing blank line; port 80 and an
    // empty address add none.
    const std::string nine = SettingsText(options);
    EXPECT_EQ(nine,
              "[Quorvane Options]\r\nServerRoot=/srv/www\r\nLogging=0\r\nGuestbook=0\r\n"
              "Counter=0\r\nMinimized=0\r\nTempOffline=0\r\nActivateOnStart=0\r\n\r\n");

    options.Port = 8080;
    options.Address = "192.0.2.9";
    const std::string chosen = SettingsText(options);
    // The last two characters are the closing blank line. The new lines go in before it, so the
    // comparison stops short of it.
    EXPECT_EQ(chosen.substr(0, nine.size() - 2), nine.substr(0, nine.size() - 2));
    EXPECT_NE(chosen.find("\r\nPort=8080\r\nAddress=192.0.2.9\r\n"), std::string::npos);
    // Loading the written text back shows that writer and reader agree on the form of both lines.
    const ServerOptions read = LoadSettingsText(chosen);
    EXPECT_EQ(read.Port, 8080);
    EXPECT_EQ(read.Address, "192.0.2.9");
}

TEST(ReachSettings, AMissingFileGivesPortEightyAndNoAddress) {
    test::TempDir app;
    StoreRegistry stores;
    test::NoSettingsEffects effects;
    ServerOptions options;
    // Both start from values other than the defaults, so the test fails if a missing file merely
    // leaves the options as they were.
    options.Port = 8080;
    options.Address = "192.0.2.9";
    LoadSettings(stores, app.path(), options, effects);
    EXPECT_EQ(options.Port, 80);
    EXPECT_EQ(options.Address, "");
}

}  // namespace
}  // namespace qv
