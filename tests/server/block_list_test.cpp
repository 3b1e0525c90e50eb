// The block list's rules: what reads as an address or range, and the addresses no rule covers.
#include "server/block_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
        "203.0.113.9";
    const std::vector<BlockRule> rules = ParseBlockList(text, {"203.0.113.9", "fe80::1"});
    struct Row {
        int line;
        std::string text;
        BlockRule::Status status;
        std::string reason;
    };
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
    };
    ASSERT_EQ(rules.size(), expected.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(rules[i].line, expected[i].line);
        EXPECT_EQ(rules[i].text, expected[i].text);
        EXPECT_EQ(rules[i].status, expected[i].status);
        EXPECT_EQ(rules[i].reason, expected[i].reason);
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
        const auto address = ParseAddressRange(row.address);
        ASSERT_TRUE(rule && address);
        EXPECT_EQ(RangesOverlap(*rule, *address), row.covered);
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(BlockListFile, AddsAndRemovesRulesKeepingTheRest) {
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    EXPECT_FALSE(AddBlockRule(stores, path, " 192.0.2.7 "));
    EXPECT_EQ(test::ReadFile(path), "192.0.2.7\r\n");
    test::WriteFile(path, "# mine\r\n10.0.0.0/8 # spam run\r\nbogus");
    EXPECT_EQ(AddBlockRule(stores, path, "not a rule"),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(AddBlockRule(stores, path, "10.0.0.1 # sneaky"),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(AddBlockRule(stores, path, "2001:db8::/32"));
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
        sets.push_back(current);
        RecordingDisplay::ShowBlockListNotices(current, first_time);
    }
    std::vector<std::vector<std::string>> sets;
};

TEST(BlockListNotices, FollowTheFileAndAreNewOncePerRun) {
    test::TempDir app;
    StoreRegistry stores;
    const std::string path = app / "blocked.ini";
    BlockList blocks(stores, [] { return std::vector<std::string>{}; });
    blocks.SetPath(path);
    NoticeSets display;
    unsigned long long now = 0;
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
    std::filesystem::remove(path);
    read();
    EXPECT_EQ(display.sets.back(), std::vector<std::string>{});
    EXPECT_EQ(display.sets.size(), 4u);
    EXPECT_EQ(display.notices, (std::vector<std::string>{loopback, bogus}));
}

}  // namespace
}  // namespace qv
