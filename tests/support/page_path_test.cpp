// Tests of the mapping from request page names to host paths.
#include "support/page_path.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Bytes are read as Windows-1252: `\x80` becomes the euro sign, three bytes in UTF-8, and the
// unassigned `\x81` becomes U+0081. Separators are converted one for one and not collapsed, so
// `a\\b` with two backslashes yields two slashes.
TEST(PageNameToHostPath, ConvertsToUtf8AndReadsBackslashesAsSeparators) {
    const struct {
        const char* name;
        // A `\x` escape takes every hex digit that follows, so the row with `\x81` splits its
        // literal to keep the letter `b` out of the escape.
        std::string page_name;
        std::string expected;
    } rows[] = {
        {"empty", "", ""},
        {"plain name", "index.htm", "index.htm"},
        {"forward slashes kept", "/docs/a.htm", "/docs/a.htm"},
        {"backslash separators", "docs\\sub\\a.htm", "docs/sub/a.htm"},
        {"leading and trailing backslash", "\\docs\\", "/docs/"},
        {"doubled backslashes stay doubled", "a\\\\b", "a//b"},
        {"mixed separators", "a\\b/c\\d", "a/b/c/d"},
        {"Latin-1 letter", "caf\xE9.htm", "caf\xC3\xA9.htm"},
        {"euro sign from the high block", "\x80.htm", "\xE2\x82\xAC.htm"},
        {"undefined byte kept as its control",
         "a\x81"
         "b",
         "a\xC2\x81"
         "b"},
        {"non-ASCII around a backslash", "\xC0\\\xFF", "\xC3\x80/\xC3\xBF"},
        {"case kept", "Docs\\Index.HTM", "Docs/Index.HTM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PageNameToHostPath(row.page_name), row.expected);
    }
}

}  // namespace
}  // namespace qv
