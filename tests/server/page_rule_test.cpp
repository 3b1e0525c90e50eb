// Tests of the page-name rule: which names may be looked up in the server directory.
#include "server/http/page_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// One row of a table. The name goes into SCOPED_TRACE, since every row of a table fails on the
// same source line and could not be told apart otherwise.
struct NameCase {
    const char* name;
    std::string page_name;
};

TEST(PassesPageNameRule, PassesOrdinaryNames) {
    // Dots are harmless inside or at the end of a part. The escaped dots pass because the rule
    // does not decode, so a caller has to decode first and apply the rule to the result.
    const NameCase cases[] = {
        {"plain", "index.html"},
        {"one letter", "a"},
        {"slash folder", "sub/page.html"},
        {"backslash folder", "sub\\page.html"},
        {"deep folders", "a/b\\c/d.html"},
        {"dots inside a part", "a..b.html"},
        {"dot ending a part", "sub./page."},
        {"spaces", "my page.html"},
        {"Windows-1252 letters", "\xE9t\xE9.html"},
        {"Windows-1252 punctuation", "\x80\x9F\xA0\xFF.html"},
        {"escapes are literal text", "%2e%2e/x"},
        {"query-like but no question mark", "page=1&x.html"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(PassesPageNameRule(row.page_name));
    }
}

TEST(PassesPageNameRule, FailsEmptyAndSeparatorAtEitherEnd) {
    // A leading separator would make the name read as an absolute path, and a trailing one leaves
    // an empty last part.
    const NameCase cases[] = {
        {"empty", ""},
        {"slash alone", "/"},
        {"backslash alone", "\\"},
        {"leading slash", "/index.html"},
        {"leading backslash", "\\index.html"},
        {"trailing slash", "sub/"},
        {"trailing backslash", "sub\\"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(PassesPageNameRule(row.page_name));
    }
}

TEST(PassesPageNameRule, FailsReservedCharactersAnywhere) {
    const NameCase cases[] = {
        {"drive colon", "c:index.html"}, {"stream colon", "index.html:stream"}, {"star", "*.html"},
        {"star inside", "sub/a*b.html"}, {"question mark", "index.html?x=1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(PassesPageNameRule(row.page_name));
    }
}

TEST(PassesPageNameRule, FailsParentPartInAnyPositionWithEitherSeparator) {
    // Both separators must end a part, even mixed within one name. The last row has harmless dots
    // before the real parent part, which catches a search that stops at its first "..".
    const NameCase cases[] = {
        {"alone", ".."},
        {"first, slash", "../x"},
        {"first, backslash", "..\\x"},
        {"middle, slash", "a/../b"},
        {"middle, backslash", "a\\..\\b"},
        {"middle, mixed", "a/..\\b"},
        {"last, slash", "a/.."},
        {"last, backslash", "a\\.."},
        {"after a dotted part", "a..b/../c"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(PassesPageNameRule(row.page_name));
    }
}

TEST(PassesPageNameRule, FailsHiddenParts) {
    // One condition covers these rows: some part begins with a dot. That takes in the current
    // folder and the three dots as well.
    const NameCase cases[] = {
        {"hidden file", ".hidden"},
        {"hidden folder", ".git/config"},
        {"hidden file in folder", "sub/.env"},
        {"hidden file, backslash", "sub\\.env"},
        {"current folder", "./index.html"},
        {"current folder inside", "sub/./index.html"},
        {"three dots", ".../x"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(PassesPageNameRule(row.page_name));
    }
}

TEST(PassesPageNameRule, FailsEveryControlByte) {
    // Stops below 0x20 because a space is allowed. The 32 bytes are each tried at the start,
    // inside and at the end, which makes 96 names.
    for (int byte = 0; byte < 0x20; ++byte) {
        // The byte is added through the count constructor, so that NUL becomes a real character of
        // the name; in a plain literal it would end the string.
        for (const std::string& name : {std::string(1, static_cast<char>(byte)) + "a.html",
                                        "a" + std::string(1, static_cast<char>(byte)) + ".html",
                                        "a.html" + std::string(1, static_cast<char>(byte))}) {
            // PrintToString writes unprintable bytes as escapes, which keeps the failure message
            // readable.
            SCOPED_TRACE(testing::Message()
                         << "byte " << byte << " in " << testing::PrintToString(name));
            EXPECT_FALSE(PassesPageNameRule(name));
        }
    }
    // DEL lies outside the loop's range and needs its own check. The bytes from 0x80 up are not
    // control bytes here, as the Windows-1252 rows above pass.
    EXPECT_FALSE(PassesPageNameRule("a\x7F.html"));
}

}  // namespace
}  // namespace qv
