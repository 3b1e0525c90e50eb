// Tests of the case-insensitive replace-all over Windows-1252 text and of control-byte escaping.
#include "support/text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace qv {
namespace {

// Runs tables of literal inputs through ReplaceNoCase and EscapeControlBytes and compares the
// whole result with the expected bytes. The replace tests share one row type and one helper, which
// traces each row's name so that a failure points to its row. The escaping test keeps a table of
// its own, because its rows also choose which bytes count as control bytes. No state passes from
// one row to the next, so rows can be added or reordered freely.
struct ReplaceCase {
    const char* name;
    // A std::string can hold a NUL inside, but a plain literal converted to one stops at its first
    // NUL, so such rows must pass the length as well.
    std::string text;
    std::string find;
    std::string replacement;
    std::string expected;
};

void ExpectReplacements(std::initializer_list<ReplaceCase> rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReplaceNoCase(row.text, row.find, row.replacement), row.expected);
    }
}

// In the NUL row the text is five bytes, a NUL X NUL b. The find text x NUL matches at offset 2
// and takes the second NUL with it, leaving a NUL - b, four bytes.
TEST(ReplaceNoCase, ReplacesEveryMatchRegardlessOfCase) {
    ExpectReplacements({
        {"counter placeholder", "Visits: $COUNTER", "$counter", "7", "Visits: 7"},
        {"mixed case in text", "a $Counter b $cOUNTER c", "$COUNTER", "7", "a 7 b 7 c"},
        {"replacement kept verbatim", "x NAME y", "name", "MiXeD", "x MiXeD y"},
        {"untouched text keeps its case", "AbC name DeF", "NAME", "n", "AbC n DeF"},
        {"match at both ends", "tagmiddleTAG", "tag", "<>", "<>middle<>"},
        {"whole text", "Hello", "hELLO", "bye", "bye"},
        {"longer replacement", "a-b-c", "-", "--->", "a--->b--->c"},
        {"empty replacement deletes", "a, b, c", ", ", "", "abc"},
        {"embedded NUL", std::string("a\0X\0b", 5), std::string("x\0", 2), "-",
         std::string("a\0-b", 4)},
    });
}

// Most accented pairs lie 0x20 apart (0xC0 and 0xE0), but 0x8A pairs with 0x9A and 0x9F with 0xFF,
// so one fixed offset is not enough; 0xD7 and 0xF7 are 0x20 apart and yet no pair. Literals such
// as \xC0 and B! are split because a hex escape would swallow the B as another digit.
TEST(ReplaceNoCase, FoldsWindows1252LettersBeyondAscii) {
    ExpectReplacements({
        {"A grave upper in text",
         "\xC0"
         "B!",
         "\xE0"
         "b",
         "x", "x!"},
        {"A grave lower in text",
         "\xE0"
         "b!",
         "\xC0"
         "B",
         "x", "x!"},
        {"thorn", "\xDE\xFE", "\xFE", "t", "tt"},
        {"S caron", "\x8A\x9A", "\x9A", "s", "ss"},
        {"ligature OE", "\x8C\x9C", "\x9C", "oe", "oeoe"},
        {"Y diaeresis", "\x9F\xFF", "\xFF", "y", "yy"},
        {"multiplication and division signs differ", "\xD7\xF7", "\xF7", "/", "\xD7/"},
        {"sharp s is not SS", "\xDF", "SS", "x", "\xDF"},
        {"micro sign has no partner", "\xB5\xCC", "\xB5", "u", "u\xCC"},
    });
}

// After a match the search resumes behind it: in abababa, aba matches at 0 and then at 4, leaving
// the b at 3, so the result is XbX.
TEST(ReplaceNoCase, MatchesLeftToRightWithoutOverlap) {
    ExpectReplacements({
        {"adjacent matches", "aaaa", "aa", "b", "bb"},
        {"odd run leaves the tail", "aaa", "aa", "b", "ba"},
        {"overlap resolved from the left", "abababa", "aba", "X", "XbX"},
        {"mixed-case adjacent matches", "AaaA", "aa", "b", "bb"},
    });
}

// A match may be formed from inserted text or from text on both sides of it; neither is taken.
TEST(ReplaceNoCase, NeverSearchesInsertedText) {
    // For abb, the match at 0 becomes a and the tail b follows, giving ab. Searching that output
    // again would shrink it to a, and replacing x with xx would never end.
    ExpectReplacements({
        {"replacement holds the find text", "x", "x", "xx", "xx"},
        {"replacement holds it twice", "a x b x", "X", "xXx", "a xXx b xXx"},
        {"deletion joins a new match", "aabb", "ab", "", "ab"},
        {"inserted text and the tail form the find text", "abb", "ab", "a", "ab"},
        {"the head and inserted text form the find text", "aab", "ab", "b", "ab"},
    });
}

// An empty find text would match at every position, so it has to count as no match. In xxab the
// candidate at offset 2 runs out of text before its third byte.
TEST(ReplaceNoCase, ReturnsTextUnchangedWhenNothingMatches) {
    ExpectReplacements({
        {"empty text", "", "x", "y", ""},
        {"empty text and empty find", "", "", "y", ""},
        {"empty find", "abc", "", "y", "abc"},
        {"no match", "abc", "d", "y", "abc"},
        {"find longer than text", "ab", "abc", "y", "ab"},
        {"only a prefix of find at the end", "xxab", "abc", "y", "xxab"},
    });
}

TEST(EscapeControlBytes, WritesControlBytesAsUpperCaseHex) {
    // kFile covers bytes below 0x20 and 0x7F; kDisplay adds the five bytes that Windows-1252
    // leaves undefined. A percent sign already in the input stays as it is, so the output cannot
    // be decoded back without ambiguity.
    constexpr auto kFile = ControlBytes::kC0AndDelete;
    constexpr auto kDisplay = ControlBytes::kAll1252;
    struct Row {
        const char* name;
        std::string field;
        ControlBytes which;
        std::string expected;
    };
    const Row rows[] = {
        {"plain text unchanged", "/index.html?a=1&b=%41", kFile, "/index.html?a=1&b=%41"},
        {"CR LF", "/a\r\nb", kFile, "/a%0D%0Ab"},
        {"NUL, tab, ESC, unit separator, DEL", std::string("\0\t\x1B\x1F\x7F", 5), kFile,
         "%00%09%1B%1F%7F"},
        {"blank and high bytes kept", " \x80\xA0\xFF", kFile, " \x80\xA0\xFF"},
        {"undefined code page bytes kept in files", "\x81\x8D\x8F\x90\x9D", kFile,
         "\x81\x8D\x8F\x90\x9D"},
        {"undefined code page bytes escaped for display", "\x81\x8D\x8F\x90\x9D", kDisplay,
         "%81%8D%8F%90%9D"},
        {"C0 and DEL escaped for display", std::string("\0\r\n\x1B\x7F", 5), kDisplay,
         "%00%0D%0A%1B%7F"},
        {"defined high bytes kept for display", " \x80\x9B\x9C\xA0\xFF", kDisplay,
         " \x80\x9B\x9C\xA0\xFF"},
        {"empty", "", kDisplay, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EscapeControlBytes(row.field, row.which), row.expected);
        // Starting from a non-empty string shows that the appending form keeps what is already
        // there.
        std::string appended = "x";
        AppendEscapingControlBytes(appended, row.field, row.which);
        EXPECT_EQ(appended, "x" + row.expected);
    }
}

}  // namespace
}  // namespace qv
