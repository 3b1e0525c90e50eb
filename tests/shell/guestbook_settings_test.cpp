// The guestbook's defences in the settings file: read when present, written only when in use.
#include <gtest/gtest.h>

#include "shell/settings_file.h"
#include "tests/shell/settings_loading.h"

namespace qv {
namespace {

ServerOptions Loaded(const std::string& lines) {
    return test::LoadSettingsText("[Quorvane Options]\r\n" + lines);
}

TEST(GuestbookSettings, ReadsModerateAndTheEntryInterval) {
    struct Row {
        const char* name;
        std::string lines;
        int moderate;
        int interval;
    } rows[] = {
        {"both", "Moderate=1\r\nEntryInterval=60\r\n", 1, 60},
        {"neither", "Guestbook=1\r\n", 0, 0},
        {"moderate off", "Moderate=0\r\n", 0, 0},
        {"past a port's bound", "EntryInterval=65536\r\n", 0, 65536},
        {"a day at most", "EntryInterval=86400\r\n", 0, 86400},
        {"past a day", "EntryInterval=86401\r\n", 0, 0},
        {"not a number", "EntryInterval=1x\r\n", 0, 0},
        {"negative", "EntryInterval=-5\r\n", 0, 0},
        {"a later line wins", "EntryInterval=5\r\nEntryInterval=9\r\n", 0, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ServerOptions options = Loaded(row.lines);
        EXPECT_EQ(options.Moderate, row.moderate);
        EXPECT_EQ(options.EntryInterval, row.interval);
        // No key of the older ones takes the new lines for its own.
        EXPECT_EQ(options.Guestbook, row.lines.starts_with("Guestbook") ? 1 : 0);
    }
}

TEST(GuestbookSettings, WritesTheirLinesOnlyWhenInUse) {
    ServerOptions options;
    options.ServerDirectory = "/srv/www";
    const std::string nine = SettingsText(options);
    options.Moderate = 2;  // a greyed box is off
    EXPECT_EQ(SettingsText(options), nine);
    options.Moderate = 1;
    options.EntryInterval = 30;
    std::string expected = nine;
    expected.insert(expected.size() - 2, "Moderate=1\r\nEntryInterval=30\r\n");
    EXPECT_EQ(SettingsText(options), expected);
}

}  // namespace
}  // namespace qv
