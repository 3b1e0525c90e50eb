// The locale the access log's dates are written and read in.
#include "support/log_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace qv::test {
namespace {

// Restores the locale variables that a test changes.
class UserTimeLocaleTest : public ::testing::Test {
  protected:
    // An unset variable is saved as no value, which keeps it apart from one set to an empty
    // string. The value is copied, since later `setenv` calls may invalidate the pointer from
    // `getenv`.
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* value = getenv(kNames[i]);
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    // A variable that was unset before is removed again, not left empty.
    void TearDown() override {
        for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    // A null `value` unsets the variable; the 1 makes `setenv` overwrite an existing one.
    static void Set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    static constexpr const char* kNames[3] = {"LC_ALL", "LC_TIME", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST_F(UserTimeLocaleTest, TakesTheFirstNonEmptyVariableWithoutEncodingOrModifier) {
    struct Row {
        const char* name;
        const char* lc_all;
        const char* lc_time;
        const char* lang;
        std::string expected;
    };
    // An empty variable is passed over, but a neutral one ends the search: with `LC_ALL` set to
    // `C` the result is `en_US_POSIX`, although `LC_TIME` names `de_DE`.
    const Row rows[] = {
        {"LC_ALL first", "fr_FR.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR"},
        {"LC_TIME before LANG", nullptr, "de_DE.UTF-8", "ru_RU.UTF-8", "de_DE"},
        {"empty LC_ALL skipped", "", "de_DE", "ru_RU", "de_DE"},
        {"LANG last", nullptr, "", "pt_BR.ISO-8859-1", "pt_BR"},
        {"modifier cut", nullptr, nullptr, "de_DE@euro", "de_DE"},
        {"encoding and modifier cut", nullptr, nullptr, "sr_RS.UTF-8@latin", "sr_RS"},
        {"C is neutral", "C", "de_DE", nullptr, "en_US_POSIX"},
        {"C.UTF-8 is neutral", nullptr, "C.UTF-8", nullptr, "en_US_POSIX"},
        {"POSIX is neutral", nullptr, nullptr, "POSIX", "en_US_POSIX"},
        {"nothing set is neutral", nullptr, nullptr, nullptr, "en_US_POSIX"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All three are set or unset for every row, so nothing carries over from the row before.
        Set("LC_ALL", row.lc_all);
        Set("LC_TIME", row.lc_time);
        Set("LANG", row.lang);
        EXPECT_EQ(UserTimeLocale(), row.expected);
    }
}

// What the log writes is what a reader of its text must match: no narrow or thin space and no
// direction mark is left.
TEST(PlainLogText, MakesTheSpacesPlainAndLeavesTheDirectionMarksOut) {
    const icu::UnicodeString text(u"10:05\u202FAM\u2009x\u200E1\u200F2\u061C3");
    // `toUTF8String` appends, so the string has to start empty.
    std::string utf8;
    PlainLogText(text).toUTF8String(utf8);
    EXPECT_EQ(utf8, "10:05 AM x123");
}

}  // namespace
}  // namespace qv::test
