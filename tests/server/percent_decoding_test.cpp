// Tests of percent-decoding together with the page-name rule that follows it, of the encoding of
// link targets, and of the host path of a decoded name.
#include "server/http/percent_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "server/http/page_rule.h"

namespace qv {
namespace {

// Decoded output must not be decoded again: "%2541" has "%25" turned into a percent sign, and the
// "41" after it stays text, giving "%41" and not "A". An escape without two hex digits is copied
// through unchanged.
TEST(PercentDecode, DecodesOnceAndLeavesBrokenEscapesAsTheyAre) {
    const struct {
        const char* name;
        std::string target;
        // A std::string and not a C string, because the NUL row needs its length of 3 given; built
        // from a bare literal it would stop after "a".
        std::string decoded;
    } rows[] = {
        {"a space", "my%20photo.jpg", "my photo.jpg"},
        {"lower and upper hex digits", "%c3%A9", "\xC3\xA9"},
        {"an escaped percent is decoded once", "%2541", "%41"},
        {"a percent at the end", "a%", "a%"},
        {"a percent with one digit", "a%4", "a%4"},
        {"a percent with no hex digits", "%zz%4g", "%zz%4g"},
        {"a plus stays a plus", "a+b", "a+b"},
        {"NUL", "a%00b", std::string("a\0b", 3)},
        {"nothing to decode", "plain.html", "plain.html"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PercentDecode(row.target), row.decoded);
    }
}

// The names the rule refuses as sent stay refused however they are escaped.
TEST(PercentDecode, EscapedNamesMeetThePageNameRuleAsTheirDecodedForm) {
    // The names are given as sent and passes is the verdict on the decoded form.
    // "sub%2f..%2findex.html" becomes "sub/../index.html" and fails for its parent part. In
    // "index.html%00.txt" the decoded NUL would cut the name to "index.html" in a C file call, so
    // it has to fail as a control byte.
    const struct {
        const char* name;
        std::string page_name;
        bool passes;
    } rows[] = {
        {"dots, lower", "%2e%2e/index.html", false},
        {"dots, upper", "%2E%2E/index.html", false},
        {"dots, one escaped", ".%2e/index.html", false},
        {"dot-dot inside", "sub/%2e%2e/index.html", false},
        {"dot-dot with escaped slash", "sub%2f..%2findex.html", false},
        {"dot-dot with escaped backslash", "sub%5c..%5cindex.html", false},
        {"escaped slash making a leading separator", "%2findex.html", false},
        {"escaped backslash making a leading separator", "%5Cindex.html", false},
        {"escaped trailing slash", "sub%2F", false},
        {"hidden part", "sub/%2eenv", false},
        {"NUL", "index.html%00.txt", false},
        {"control byte", "a%01b.html", false},
        {"DEL", "a%7Fb.html", false},
        {"line feed", "a%0Ab.html", false},
        {"colon", "c%3aindex.html", false},
        {"star", "%2a.html", false},
        {"question mark", "index.html%3Fx", false},
        {"space", "my%20page.html", true},
        {"escaped slash inside", "sub%2Fpage.html", true},
        {"UTF-8 letters", "%C3%A9t%C3%A9.html", true},
        {"Windows-1252 letter", "%E9t%E9.html", true},
        {"hash and ampersand", "a%23b%26c.html", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: applied to the raw text, the rule would pass "%2e%2e/x", since it
        // takes escapes literally.
        EXPECT_EQ(PassesPageNameRule(PercentDecode(row.page_name)), row.passes);
    }
}

TEST(PercentEncode, EveryNameComesBackThroughTheDecoding) {
    // The last name guards the percent sign itself. Left unescaped, "%41 is not A" would come back
    // as "A is not A".
    const std::string names[] = {
        "my photo.jpg",
        "a#b",
        "100%.txt",
        "a&b=c",
        "quote\"and'apostrophe",
        "\xC3\xA9t\xC3\xA9",
        "\xE7\x9B\xAE\xE5\xBD\x95",
        "plus+sign",
        "semi;colon",
        "sub/inner name",
        "tilde~_-.",
        "%41 is not A",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string encoded = PercentEncode(name);
        // The round trip alone is not enough, because an encoder that returned "a#b" unchanged
        // would pass it too. The search below closes that gap.
        EXPECT_EQ(PercentDecode(encoded), name);
        // Nothing is left that a browser would read as the end of the path or of an attribute.
        EXPECT_EQ(encoded.find_first_of(" #?&\"'<>"), std::string::npos) << encoded;
    }
    // The slash stays as it is, so an encoded path keeps its folders.
    EXPECT_EQ(PercentEncode("a b/c#d"), "a%20b/c%23d");
}

// What could end a header or bend its reading goes escaped; visible ASCII stays as it was sent.
TEST(PercentEncodeInvisible, EscapesEveryByteOutsideVisibleAscii) {
    // The percent sign is left alone here, unlike in PercentEncode, so an escape the client sent,
    // such as "%41", is not escaped a second time. The last row takes the two ends of the control
    // range after NUL.
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } rows[] = {
        {"visible ASCII", "/sub/?a=%41&b=\"<x>\\'~!", "/sub/?a=%41&b=\"<x>\\'~!"},
        {"line ends", "/sub/?\rSet-Cookie: a=1\n", "/sub/?%0DSet-Cookie:%20a=1%0A"},
        {"a NUL", std::string("/a\0b", 4), "/a%00b"},
        {"tab and DEL", "/a\tb\x7F", "/a%09b%7F"},
        {"high bytes in upper case", "/caf\xE9/\xC3\xA4", "/caf%E9/%C3%A4"},
        {"every control byte", std::string("\x01\x1F"), "%01%1F"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PercentEncodeInvisible(row.text), row.expected);
    }
}

TEST(DecodedNameToHostPath, KeepsUtf8AndConvertsWindows1252) {
    // Valid UTF-8 is kept, and otherwise each byte is converted as Windows-1252. The overlong C0
    // AF therefore becomes the two characters U+00C0 and U+00AF, not the slash that a lax decoder
    // would read. In the surrogate row the byte 80 becomes the euro sign, E2 82 AC. Backslashes
    // become slashes.
    const struct {
        const char* name;
        std::string page_name;
        std::string host_path;
    } rows[] = {
        {"ASCII", "sub\\page.html", "sub/page.html"},
        {"valid UTF-8 stays", "\xC3\xA9t\xC3\xA9.html", "\xC3\xA9t\xC3\xA9.html"},
        {"Windows-1252 is converted", "\xE9t\xE9.html", "\xC3\xA9t\xC3\xA9.html"},
        {"an overlong form is no UTF-8", "\xC0\xAF.html", "\xC3\x80\xC2\xAF.html"},
        {"a surrogate is no UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecodedNameToHostPath(row.page_name), row.host_path);
    }
}

}  // namespace
}  // namespace qv
