// Uploads and folder archives in the settings file: read when present, written only when set.
#include <gtest/gtest.h>

#include "shell/settings_file.h"
#include "tests/shell/settings_loading.h"

namespace qv {
namespace {

// Turns settings text into ServerOptions and back, comparing the fields one way and the text the
// other. LoadSettingsText() and SettingsText() must agree on the keys: what one writes, the other
// has to read. Keys that begin alike, such as Upload and UploadFolder, must each fill only their
// own field, and a missing or refused size leaves the default of 2048 for the cap or 500 for the
// reserve.
TEST(UploadSettings, ReadsTheirKeysWithoutTakingEachOthersLines) {
    // Each row gives the lines and the value expected in every upload and ZIP field, so a line
    // that spills into another key's field shows. UploadMaxMb=0 is refused and gives 2048, but
    // UploadReserveMb=0 is taken as 0.
    struct Row {
        const char* name;
        std::string lines;
        int upload;
        std::string folder;
        int max_mb;
        int reserve_mb;
        int zip;
    } rows[] = {
        {"none", "Listing=1\r\n", 0, "", 2048, 500, 0},
        {"all",
         "Upload=1\r\nUploadFolder=/home/a/In "
         "box\r\nUploadMaxMb=10\r\nUploadReserveMb=0\r\nZip=1\r\n",
         1, "/home/a/In box", 10, 0, 1},
        {"a folder alone is no switch", "UploadFolder=/srv/in\r\n", 0, "/srv/in", 2048, 500, 0},
        {"limits alone are no switch", "UploadMaxMb=1\r\nUploadReserveMb=7\r\n", 0, "", 1, 7, 0},
        {"no zero cap", "UploadMaxMb=0\r\n", 0, "", 2048, 500, 0},
        {"not numbers", "UploadMaxMb=1x\r\nUploadReserveMb=-1\r\n", 0, "", 2048, 500, 0},
        {"past a terabyte", "UploadMaxMb=1048577\r\n", 0, "", 2048, 500, 0},
        {"a terabyte", "UploadReserveMb=1048576\r\n", 0, "", 2048, 1048576, 0},
        {"off", "Upload=0\r\nZip=0\r\n", 0, "", 2048, 500, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ServerOptions options = test::LoadSettingsText("[Quorvane Options]\r\n" + row.lines);
        EXPECT_EQ(options.Upload, row.upload);
        EXPECT_EQ(options.UploadFolder, row.folder);
        EXPECT_EQ(options.UploadMaxMb, row.max_mb);
        EXPECT_EQ(options.UploadReserveMb, row.reserve_mb);
        EXPECT_EQ(options.Zip, row.zip);
        EXPECT_EQ(options.Listing, row.lines.starts_with("Listing") ? 1 : 0);
    }
}

TEST(UploadSettings, WritesTheirLinesOnlyWhenSetAndReadsThemBack) {
    ServerOptions options;
    options.ServerDirectory = "/srv/www";
    // The text without any upload or ZIP line, the base for both comparisons below.
    const std::string nine = SettingsText(options);
    options.Upload = 2;  // a greyed box is off
    options.Zip = 2;
    EXPECT_EQ(SettingsText(options), nine);
    options.Upload = 1;
    options.UploadFolder = "/srv/in";
    options.UploadMaxMb = 100;
    options.UploadReserveMb = 50;
    options.Zip = 1;
    std::string expected = nine;
    // SettingsText() ends in a blank line, so the new lines go in before its last two characters,
    // the closing \r\n.
    expected.insert(expected.size() - 2,
                    "Upload=1\r\nUploadFolder=/srv/in\r\nUploadMaxMb=100\r\nUploadReserveMb=50\r\n"
                    "Zip=1\r\n");
    EXPECT_EQ(SettingsText(options), expected);
    // Read back, the lines are written as they were (the server directory, which does not exist
    // here, aside).
    ServerOptions read = test::LoadSettingsText(expected);
    read.ServerDirectory = options.ServerDirectory;
    EXPECT_EQ(SettingsText(read), expected);
}

}  // namespace
}  // namespace qv
