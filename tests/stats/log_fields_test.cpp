// Tests of cutting log lines at their labels and of the primary language.
#include "stats/log_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

// Checks the two pure text functions under the statistics with tables of input and expected
// output. SplitLogLine cuts a line into date, address, agent, language and page, and yields
// nothing when a label is absent or the date or address is empty. PrimaryLanguage then reduces a
// language value such as the one cut out here to a short key. Each row runs under its name as a
// trace, so a failure tells which row broke.
TEST(SplitLogLine, CutsAtTheLabelsAndRejectsWhatTheLogDidNotWrite) {
    struct Row {
        const char* name;
        std::string line;
        // date|address|agent|language|page, or nothing for a line that is not a log line.
        std::optional<std::string> expected;
    };
    // The agent may hold "; " itself, as in "(X11; Linux x86_64; rv:115.0)", so it ends only at
    // the language label. The page runs to the end of the line, which keeps "/x?q=1; y" whole.
    const Row rows[] = {
        {"plain line",
         "Friday, December 25, 2026 1:34:45 PM ; 10.0.0.1; curl/8; requested Language: de-DE; "
         "requested page: /a.htm",
         "Friday, December 25, 2026 1:34:45 PM|10.0.0.1|curl/8|de-DE|/a.htm"},
        {"browser holding \"; \"",
         "Fr. 25.12.2026 13:34:45 ; 10.0.0.2; Mozilla/5.0 (X11; Linux x86_64; rv:115.0); "
         "requested Language: ; requested page: /",
         "Fr. 25.12.2026 13:34:45|10.0.0.2|Mozilla/5.0 (X11; Linux x86_64; rv:115.0)||/"},
        {"empty browser", "d t ; 10.0.0.3; ; requested Language: en; requested page: /x?q=1; y",
         "d t|10.0.0.3||en|/x?q=1; y"},
        {"empty page",
         "d t ; 1.2.3.4; a; requested Language: en; requested page: ", "d t|1.2.3.4|a|en|"},
        {"torn before the page", "d t ; 1.2.3.4; Mozilla/5.0 (X11; requested Language: en",
         std::nullopt},
        {"torn inside the browser", "d t ; 1.2.3.4; Mozilla/5.0 (X1", std::nullopt},
        {"foreign line", "127.0.0.1 - - [25/Dec/2026:13:34:45 +0000] \"GET / HTTP/1.1\" 200",
         std::nullopt},
        {"no date", " ; 1.2.3.4; a; requested Language: en; requested page: /", std::nullopt},
        {"no address", "d t ; ; a; requested Language: en; requested page: /", std::nullopt},
        {"empty line", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<LogFields> fields = SplitLogLine(row.line);
        ASSERT_EQ(fields.has_value(), row.expected.has_value());
        // An expected rejection ends here, as there are no fields to read.
        if (!fields) continue;
        const std::string joined = std::string(fields->date_time) + "|" +
                                   std::string(fields->address) + "|" + std::string(fields->agent) +
                                   "|" + std::string(fields->language) + "|" +
                                   std::string(fields->page);
        EXPECT_EQ(joined, *row.expected);
    }
}

// Only the first tag counts, whatever the weights: "fr-CH, fr;q=0.9" gives "fr". A value with no
// tag before its weight gives "(none)", as an empty one does.
TEST(PrimaryLanguage, TakesTheFirstTagsPrimarySubtagLowerCased) {
    struct Row {
        const char* name;
        const char* value;
        const char* expected;
    };
    const Row rows[] = {
        {"region", "de-DE", "de"},       {"list with weights", "fr-CH, fr;q=0.9, en;q=0.8", "fr"},
        {"upper case", "EN-us", "en"},   {"underscore", "pt_BR", "pt"},
        {"leading blank", "  ja", "ja"}, {"wildcard", "*", "*"},
        {"empty", "", "(none)"},         {"only a weight", ";q=0.5", "(none)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared outside the call so that a result pointing into it is still valid during the
        // comparison.
        char buffer[16];
        EXPECT_EQ(PrimaryLanguage(row.value, buffer), row.expected);
    }
}

}  // namespace
}  // namespace qv
