// The block list's rules: what reads as an address or range, and the addresses no rule covers.
#include "server/block_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/block_list_reader.h"
#include "support/store_file.h"
#include "support/unique_fd.h"
#include "tests/kit/recording_display.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

TEST(BlockList, ReadsRulesCommentsAndBadLines) {
    const std::string text =
        "# spam\r\n"
        "192.0.2.7 # one\r\n"
        "\t10.0.0.0/8\r\n"
        "2001:DB8::/32\n"
        "\r\n"
        "::ffff:198.51.100.1\r\n"
        "10.0.0.0/33\r\n"
        "10.0.0\r\n"
        "fe80::/129\r\n"
        "1.2.3.4/\r\n"
        "0.0.0.0/0\r\n"
        "::/0\r\n"
        "203.0.113.0/24\r\n"
        "203.0.113.9\r\n"
        "127.0.0.0/-9\r\n"
        "10.77.0.2" +
        std::string(1, '\0') + "junk # a NUL ends no rule";
    const std::vector<BlockRule> rules = ParseBlockList(text, {"203.0.113.9", "fe80::1"});
    struct Row {
        int line;
        std::string text;
        BlockRule::Status status;
        std::string reason;
    };
    // A rule's text is kept as the file spells it, without its comment or surrounding blanks:
    // "2001:DB8::/32" keeps its capitals. Malformed and skipped lines stay in the result with a
    // reason, while an active rule has an empty one.
    const std::vector<Row> expected = {
        {2, "192.0.2.7", BlockRule::Status::kActive, ""},
        {3, "10.0.0.0/8", BlockRule::Status::kActive, ""},
        {4, "2001:DB8::/32", BlockRule::Status::kActive, ""},
        {6, "::ffff:198.51.100.1", BlockRule::Status::kActive, ""},
        {7, "10.0.0.0/33", BlockRule::Status::kMalformed, "not an address or a range"},
        {8, "10.0.0", BlockRule::Status::kMalformed, "not an address or a range"},
        {9, "fe80::/129", BlockRule::Status::kMalformed, "not an address or a range"},
        {10, "1.2.3.4/", BlockRule::Status::kMalformed, "not an address or a range"},
        {11, "0.0.0.0/0", BlockRule::Status::kSkipped, "covers loopback"},
        {12, "::/0", BlockRule::Status::kSkipped, "covers loopback"},
        {13, "203.0.113.0/24", BlockRule::Status::kSkipped,
         "covers this machine's address 203.0.113.9"},
        {14, "203.0.113.9", BlockRule::Status::kSkipped,
         "covers this machine's address 203.0.113.9"},
        {15, "127.0.0.0/-9", BlockRule::Status::kMalformed, "not an address or a range"},
        {16, "10.77.0.2" + std::string(1, '\0') + "junk", BlockRule::Status::kMalformed,
         "not an address or a range"},
    };
    // The loop indexes both vectors by the same counter, so a difference in size has to stop the
    // test here.
    ASSERT_EQ(rules.size(), expected.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(rules[i].line, expected[i].line);
        EXPECT_EQ(rules[i].text, expected[i].text);
        EXPECT_EQ(rules[i].status, expected[i].status);
        EXPECT_EQ(rules[i].reason, expected[i].reason);
    }
}

// Accepted lengths are 0 to 32 for IPv4 and 0 to 128 for IPv6, written as plain decimal digits
// with no sign, blank or leading zero. A mapped range loses the 96 bits of its ::ffff: prefix, so
// /104 reads as 104 - 96 = 8. Rows with a NUL are built with an explicit size, since a string made
// from the bare literal would end at the NUL.
TEST(BlockList, APrefixLengthIsDecimalDigitsWithinItsFamily) {
    struct Row {
        const char* name;
        std::string text;
        // The length read, or -1 for a text that is no range.
        int prefix;
    } rows[] = {
        {"IPv4 at its bounds", "10.0.0.0/0", 0},
        {"IPv4 full length", "10.0.0.0/32", 32},
        {"IPv6 full length", "2001:db8::/128", 128},
        {"mapped IPv4 takes the IPv4 part", "::ffff:10.0.0.0/104", 8},
        {"one past IPv4", "10.0.0.0/33", -1},
        {"one past IPv6", "2001:db8::/129", -1},
        {"negative", "127.0.0.0/-9", -1},
        {"negative within a byte", "127.0.0.0/-1", -1},
        {"negative zero", "::/-0", -1},
        {"a plus sign", "10.0.0.0/+8", -1},
        {"a leading zero", "10.0.0.0/08", -1},
        {"zeros for zero", "10.0.0.0/00", -1},
        {"a blank before", "10.0.0.0/ 8", -1},
        {"a blank after", "10.0.0.0/8 ", -1},
        {"empty", "10.0.0.0/", -1},
        {"hexadecimal", "10.0.0.0/0x8", -1},
        {"four digits", "2001:db8::/0128", -1},
        {"a second slash", "10.0.0.0/8/8", -1},
        {"a NUL after the address", std::string("10.77.0.2\0junk", 14), -1},
        {"a NUL after the length", std::string("10.0.0.0/8\0", 11), -1},
        {"a NUL alone", std::string(1, '\0'), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<AddressRange> range = ParseAddressRange(row.text);
        // A prefix of -1 in the row means that parsing must give nothing, while 0 is a valid
        // length and must give a range.
        ASSERT_EQ(range.has_value(), row.prefix >= 0);
        if (range) {
            EXPECT_EQ(range->prefix, row.prefix);
        }
    }
}

TEST(BlockList, RangesCoverTheirAddressesOnly) {
    struct Row {
        const char* rule;
        const char* address;
        bool covered;
    } rows[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.1.2.3/8", "10.9.9.9", true},  // host bits of a range do not matter
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.70", false},
        {"192.0.2.0/25", "192.0.2.127", true},
        {"192.0.2.0/25", "192.0.2.128", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"198.51.100.1", "::ffff:198.51.100.1", true},  // a mapped peer is its IPv4 address
        {"::/0", "10.0.0.1", false},                    // families never mix
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.rule) + " " + row.address);
        const auto rule = ParseAddressRange(row.rule);
        // An address without a slash parses as a range of its full length, so one parser serves
        // both the rule and the address it is checked against.
        const auto address = ParseAddressRange(row.address);
        ASSERT_TRUE(rule && address);
        EXPECT_EQ(RangesOverlap(*rule, *address), row.covered);
        AddressSet set;
        set.Add(*rule);
        // Build comes after the last Add and before the first Covers, the order kept wherever
        // these tests fill a set.
        set.Build();
        EXPECT_EQ(set.Covers(*address), row.covered);
    }
}

TEST(BlockList, ASetOfRangesCoversWhatOneOfThemCovers) {
    AddressSet set;
    for (const char* text : {"10.1.0.0/16", "10.0.0.0/8", "192.0.2.128/25", "192.0.2.0/25",
                             "198.51.100.7", "2001:db8::/32", "2001:db8:1::/48", "::1"}) {
        // The optional is dereferenced unchecked, so each text in this list must be a valid
        // address or range.
        set.Add(*ParseAddressRange(text));
    }
    set.Build();
    struct Row {
        const char* address;
        bool covered;
    } rows[] = {
        {"10.0.0.0", true},      {"10.255.255.255", true},
        {"11.0.0.0", false},     {"9.255.255.255", false},
        {"192.0.2.0", true},     {"192.0.2.255", true},
        {"192.0.3.0", false},    {"198.51.100.7", true},
        {"198.51.100.8", false}, {"2001:db8:ffff::", true},
        {"2001:db9::", false},   {"::1", true},
        {"::2", false},          {"0.0.0.1", false},
        {"::", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(set.Covers(*ParseAddressRange(row.address)), row.covered);
    }
    EXPECT_TRUE(set.Covers(*ParseAddressRange("10.0.0.0/7"))) << "a range covers what it overlaps";
    // After Clear the set can be asked at once, without another Build, and covers nothing.
    set.Clear();
    EXPECT_FALSE(set.Covers(*ParseAddressRange("10.0.0.1")));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// AddBlockRule and RemoveBlockRule return an error code that reads as false on success, so
// EXPECT_FALSE here means the edit went through.
TEST(BlockListFile, AddsAndRemovesRulesKeepingTheRest) {
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    // The file does not exist yet, so the first rule creates it. The blanks around the rule are
    // trimmed and the line is written with CR LF.
    EXPECT_FALSE(AddBlockRule(stores, path, " 192.0.2.7 "));
    EXPECT_EQ(test::ReadFile(path), "192.0.2.7\r\n");
    // The last line is left without a line end on purpose: an append that did not add one first
    // would join the new rule to "bogus".
    test::WriteFile(path, "# mine\r\n10.0.0.0/8 # spam run\r\nbogus");
    EXPECT_EQ(AddBlockRule(stores, path, "not a rule"),
              std::make_error_code(std::errc::invalid_argument));
    // A comment is fine in the file but refused here, as the argument has to be a rule and nothing
    // else.
    EXPECT_EQ(AddBlockRule(stores, path, "10.0.0.1 # sneaky"),
              std::make_error_code(std::errc::invalid_argument));
    // The Security tab's Add reads a rule as the file is read, so it never writes one that the
    // file would then ignore, nor a second line behind a NUL.
    EXPECT_EQ(AddBlockRule(stores, path, "127.0.0.0/-9"),
              std::make_error_code(std::errc::invalid_argument));
    // The size of 19 counts 8 characters, the NUL, CR LF and 8 more characters, so the text after
    // the NUL really reaches AddBlockRule.
    EXPECT_EQ(AddBlockRule(stores, path, std::string("10.0.0.1\0\r\n10.0.0.2", 19)),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(AddBlockRule(stores, path, "2001:db8::/32"));
    // The refused rules left no trace. The accepted one follows "bogus", which has now been given
    // its line end.
    EXPECT_EQ(test::ReadFile(path),
              "# mine\r\n10.0.0.0/8 # spam run\r\nbogus\r\n2001:db8::/32\r\n");
    // A line that no longer holds the rule the window showed is left alone.
    EXPECT_EQ(RemoveBlockRule(stores, path, 2, "10.0.0.0/9"),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(RemoveBlockRule(stores, path, 2, "10.0.0.0/8"));
    EXPECT_EQ(test::ReadFile(path), "# mine\r\n# spam run\r\nbogus\r\n2001:db8::/32\r\n");
    EXPECT_FALSE(RemoveBlockRule(stores, path, 4, "2001:db8::/32"));
    EXPECT_EQ(test::ReadFile(path), "# mine\r\n# spam run\r\nbogus\r\n");
}

// Keeps each set of the block list's notices it is given; the new ones reach `notices` as they
// reach any display.
class NoticeSets : public test::RecordingDisplay {
  public:
    void ShowBlockListNotices(const std::vector<std::string>& current,
                              const std::vector<std::string>& first_time) override {
        // Recording `current` on every call lets the test count how often the block list spoke, as
        // well as what it said last.
        sets.push_back(current);
        RecordingDisplay::ShowBlockListNotices(current, first_time);
    }
    std::vector<std::vector<std::string>> sets;
};

// Two things are tracked apart: the set of notices that holds now, told whenever it changes, and
// the notices not yet seen in this run, told once. Each step edits the file, reads it again and
// checks both.
TEST(BlockListNotices, FollowTheFileAndAreNewOncePerRun) {
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    BlockList blocks(stores, [] { return std::vector<std::string>{}; });
    blocks.SetPath(path);
    NoticeSets display;
    unsigned long long now = 0;
    // The caller supplies the clock. Each read moves it on by 1000, so no two reads carry the same
    // time.
    const auto read = [&] { static_cast<void>(blocks.Rules(now += 1000, display)); };
    const std::string loopback =
        "blocked.ini line 2 \"127.0.0.1\" not applied, it covers loopback.";
    const std::string bogus = "blocked.ini line 3 \"bogus\" ignored, not an address or a range.";

    test::WriteFile(path, "10.0.0.0/8\r\n127.0.0.1\r\nbogus\r\n");
    read();
    EXPECT_EQ(display.sets, (std::vector<std::vector<std::string>>{{loopback, bogus}}));
    // A change that leaves the notices as they were tells nothing.
    ASSERT_FALSE(AddBlockRule(stores, path, "192.0.2.7"));
    read();
    EXPECT_EQ(display.sets.size(), 1u);

    ASSERT_FALSE(RemoveBlockRule(stores, path, 3, "bogus"));
    read();
    EXPECT_EQ(display.sets.back(), std::vector<std::string>{loopback});
    // Written back, the line is shown again, but it is no new notice of this run.
    test::WriteFile(path, "10.0.0.0/8\r\n127.0.0.1\r\nbogus\r\n");
    read();
    EXPECT_EQ(display.sets.back(), (std::vector<std::string>{loopback, bogus}));
    // A file that is gone leaves no notices, and that change is told as an empty set.
    std::filesystem::remove(path);
    read();
    EXPECT_EQ(display.sets.back(), std::vector<std::string>{});
    EXPECT_EQ(display.sets.size(), 4u);
    // The line "bogus" was shown in two separate sets but appears only once among the new notices.
    EXPECT_EQ(display.notices, (std::vector<std::string>{loopback, bogus}));
}

// With no addresses of its own to protect, a block list in these tests skips a well-formed rule
// only for covering loopback.
std::vector<std::string> NoOwnAddresses() { return {}; }

// The file is read in pieces of a MiB; whatever falls on the edge of one, the rules are those of
// the whole text.
TEST(BlockListFile, ReadsInPiecesWhatTheWholeTextHolds) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // A comment line that ends `before` bytes short of the first piece's end.
    const auto filler = [](std::size_t before) {
        return "#" + std::string(kMiB - before - 2, '-') + "\n";
    };
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"a rule across the edge", filler(4) + "192.0.2.7 # x\r\nbogus\r\n10.0.0.0/8"},
        {"a line end on the edge", filler(10) + "192.0.2.7\n" + "10.0.0.0/8\n"},
        {"a CR LF across the edge", filler(11) + "192.0.2.7\r\n" + "bogus"},
        {"a line longer than two pieces",
         "192.0.2.1\n192.0.2.7 #" + std::string(2 * kMiB + 5, '#') + "\n127.0.0.1\n"},
        {"no line end at all", "10.0.0.0/8 #" + std::string(kMiB, '#')},
        {"nothing", ""},
    };
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::WriteFile(path, row.text);
        // The size argument is the length the file is expected to have, here exactly what was just
        // written.
        const std::optional<BlockListReading> reading = ReadBlockListFile(
            UniqueFd(OpenStoreForReading(stores, path)), row.text.size(), {"192.0.2.1"});
        ASSERT_TRUE(reading);
        // Parsing the whole text at once gives the reference result. Line numbers are compared
        // too, so a line counted twice or lost at an edge would show.
        const std::vector<BlockRule> whole = ParseBlockList(row.text, {"192.0.2.1"});
        ASSERT_EQ(reading->rules.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(reading->rules[i].line, whole[i].line);
            EXPECT_EQ(reading->rules[i].text, whole[i].text);
            EXPECT_EQ(reading->rules[i].status, whole[i].status);
        }
    }
    // A file that grew past the size it was looked at with gives no rules.
    test::WriteFile(path, "192.0.2.7\n");
    // The file holds 10 bytes but 9 are announced. The reading still has a value, and only its
    // rules are empty.
    EXPECT_TRUE(
        ReadBlockListFile(UniqueFd(OpenStoreForReading(stores, path)), 9, {})->rules.empty());
}

TEST(BlockListFile, ReportsTheFirstBadLinesOfAReadingAndCountsTheRest) {
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    std::string text = "192.0.2.7\n";
    for (int i = 0; i < 1000; ++i) text += "bad" + std::to_string(i) + "\n";
    test::WriteFile(path, text);
    BlockList blocks(stores, NoOwnAddresses);
    blocks.SetPath(path);
    test::RecordingDisplay display;
    // Asking about an address also reads the file and reports its notices, so no separate call to
    // Rules is needed first.
    EXPECT_TRUE(blocks.IsBlocked("192.0.2.7", 0, display));
    // Ten lines are named and one notice counts the rest: 1000 - 10 = 990.
    ASSERT_EQ(display.notices.size(), 11u);
    EXPECT_EQ(display.notices[0],
              "blocked.ini line 2 \"bad0\" ignored, not an address or a range.");
    EXPECT_EQ(display.notices[10], "blocked.ini: 990 more lines are ignored or not applied.");
    // After an edit the same first lines are named, and only the new count is news.
    test::WriteFile(path, text + "bad1000\n");
    // The result holds bad lines as well as active rules: 1 + 1001 = 1002.
    EXPECT_EQ(blocks.Rules(1000, display).size(), 1002u);
    ASSERT_EQ(display.notices.size(), 12u);
    EXPECT_EQ(display.notices[11], "blocked.ini: 991 more lines are ignored or not applied.");
}

TEST(BlockListFile, ReadsLargeFilesAndKeepsItsRulesWhenTheFileGrowsPastTheBound) {
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    // The rule opens a line of more than 2 MiB, so it must survive until the end of that line is
    // found.
    test::WriteFile(path, "192.0.2.7 #" + std::string(std::size_t{2} << 20, '#') + "\n");
    BlockList blocks(stores, NoOwnAddresses);
    blocks.SetPath(path);
    test::RecordingDisplay display;
    EXPECT_TRUE(blocks.IsBlocked("192.0.2.7", 0, display));
    // Grown past the bound (sparse, so nothing is written): the rules read before stay.
    std::filesystem::resize_file(path, (std::uintmax_t{64} << 20) + 1);
    EXPECT_TRUE(blocks.IsBlocked("192.0.2.7", 1000, display));
    // The size changes once more, so the file differs again while the problem stays the same. The
    // check below expects one notice for both looks.
    std::filesystem::resize_file(path, (std::uintmax_t{64} << 20) + 2);
    EXPECT_TRUE(blocks.IsBlocked("192.0.2.7", 2000, display));
    EXPECT_EQ(display.notices,
              std::vector<std::string>{"blocked.ini was not read: it is larger than 64 MiB. The "
                                       "rules read before stay in force."});
    test::WriteFile(path, "198.51.100.1\r\n");
    EXPECT_FALSE(blocks.IsBlocked("192.0.2.7", 3000, display));
    EXPECT_TRUE(blocks.IsBlocked("198.51.100.1", 4000, display));
}

}  // namespace
}  // namespace qv
