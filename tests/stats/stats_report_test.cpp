// Tests of the report: the day window, the top rows, and CSV quoting.
#include "stats/stats_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "stats/log_dates.h"

namespace qv {
namespace {

using namespace std::chrono;

// Counts days from 1970-01-01, as the report's limits do: 2026-12-23 is 20810.
CivilDay Day(year_month_day date) {
    return static_cast<CivilDay>(sys_days{date}.time_since_epoch().count());
}

// Builds a log line by hand, without a line end, as AddLine takes it. The date has to be the long
// English form with its weekday, to suit the en_US_POSIX tallies below; the time and the agent are
// the same in each line.
std::string Line(const char* date, const char* address, const char* page,
                 const char* language = "en") {
    return std::string(date) + " 1:00:00 PM ; " + address +
           "; curl/8; requested Language: " + language + "; requested page: " + page;
}

TEST(StatsReport, KeepsTheRecentDaysAndTheTopRowsAndQuotesAsCsvAsks) {
    // Rules with nothing loaded, so "curl/8" is tallied as "Other / Other" and the test does not
    // depend on the rule data.
    const AgentRules rules;
    VisitTally tally(rules, "en_US_POSIX");
    tally.AddLine(Line("Sunday, December 20, 2026", "10.0.0.1", "/old.htm"));
    tally.AddLine(Line("Tuesday, December 22, 2026", "10.0.0.1", "/a,b.htm"));
    tally.AddLine(Line("Tuesday, December 22, 2026", "10.0.0.2", "/a,b.htm"));
    tally.AddLine(Line("Wednesday, December 23, 2026", "10.0.0.1", "/say\"hi\".htm", ""));
    // A day after today (a clock set wrong) is not shown.
    tally.AddLine(Line("Friday, January 1, 2027", "10.0.0.3", "/a,b.htm"));
    // Windows-1252 "é" is shown as UTF-8.
    tally.AddLine(Line("Wednesday, December 23, 2026", "10.0.0.3", "/caf\xE9.htm"));
    tally.AddLine("not a line");

    // Two days ending on the 23rd leave the 22nd and the 23rd. The lines of 20 December and 1
    // January lose only their day rows: "/a,b.htm" still counts 3, two from the 22nd and one from
    // January. Of the three pages asked for once, the first by key, "/caf\xC3\xA9.htm", takes the
    // second place.
    const VisitReport report = MakeReport(tally, ReportLimits{2, 2, Day(2026y / December / 23)});
    EXPECT_EQ(ReportCsv(report),
              "table,key,requests,addresses\r\n"
              "day,2026-12-22,2,2\r\n"
              "day,2026-12-23,2,2\r\n"
              "page,\"/a,b.htm\",3,3\r\n"
              "page,/caf\xC3\xA9.htm,1,1\r\n"
              "language,en,5,3\r\n"
              "language,(none),1,1\r\n"
              "browser,Other / Other,6,3\r\n"
              "summary,skipped,1,0\r\n"
              "summary,undated,0,0\r\n"
              "summary,robots,0,0\r\n");
    const std::string text = ReportText(report);
    EXPECT_NE(text.find("2026-12-22"), std::string::npos);
    EXPECT_NE(text.find("Requests: 6 from 3 addresses; robots: 0 (0.0%); undated: 0; "
                        "skipped lines: 1"),
              std::string::npos);

    // Wider limits let the page with quotation marks into the table, where each mark is doubled
    // and the cell is quoted.
    const VisitReport quoted = MakeReport(tally, ReportLimits{30, 20, Day(2026y / December / 23)});
    EXPECT_NE(ReportCsv(quoted).find("page,\"/say\"\"hi\"\".htm\",1,1\r\n"), std::string::npos);
}

// The wording follows the number of addresses, not of requests: two requests from the same address
// say "1 address", and zero takes the plural. The semicolon in the expected text marks where the
// word ends.
TEST(StatsReport, NamesOneAddressInTheSingular) {
    const struct Row {
        const char* name;
        std::vector<const char*> addresses;
        const char* summary;
    } rows[] = {
        {"none", {}, "Requests: 0 from 0 addresses;"},
        {"one", {"10.0.0.1", "10.0.0.1"}, "Requests: 2 from 1 address;"},
        {"two", {"10.0.0.1", "10.0.0.2"}, "Requests: 2 from 2 addresses;"},
    };
    const AgentRules rules;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VisitTally tally(rules, "en_US_POSIX");
        for (const char* address : row.addresses) {
            tally.AddLine(Line("Wednesday, December 23, 2026", address, "/"));
        }
        const VisitReport report =
            MakeReport(tally, ReportLimits{2, 2, Day(2026y / December / 23)});
        EXPECT_NE(ReportText(report).find(row.summary), std::string::npos) << ReportText(report);
        EXPECT_NE(ReportCsv(report).find("table,key,requests,addresses\r\n"), std::string::npos);
    }
}

// A report with one page of the key `key` (UTF-8) that one request asked for.
VisitReport OnePage(const std::string& key) {
    // Fills the report directly, past the tally, so the key reaches the output exactly as the test
    // gives it.
    VisitReport report;
    report.pages.push_back({key, {1, 1}});
    return report;
}

// A cell whose first character is "=", "@", "+", "-", a tab or a carriage return gets an
// apostrophe in front. Quoting comes after that, so the apostrophe stands inside the quotes:
// "=a,b" becomes "\"'=a,b\"". The same characters further in change nothing, and an apostrophe
// already there is not doubled.
TEST(StatsReport, CsvCellsThatASpreadsheetWouldTakeAsFormulasAreNeutralised) {
    struct Row {
        const char* name;
        std::string key;
        std::string cell;
    } rows[] = {
        {"a formula", "=HYPERLINK(\"http://x/\",\"y\")",
         "\"'=HYPERLINK(\"\"http://x/\"\",\"\"y\"\")\""},
        {"at sign", "@SUM(1+1)", "'@SUM(1+1)"},
        {"plus", "+1", "'+1"},
        {"minus", "-2+3", "'-2+3"},
        {"tab", "\tx", "'\tx"},
        {"carriage return, quoted after the prefix", "\rx", "\"'\rx\""},
        {"quoted after the prefix", "=a,b", "\"'=a,b\""},
        {"a page", "/index.htm?a=1", "/index.htm?a=1"},
        {"inside, not first", "/a=b+c-d@e", "/a=b+c-d@e"},
        {"an apostrophe first", "'x", "'x"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string csv = ReportCsv(OnePage(row.key));
        // Searching from the line end before the row to the one after it compares the whole cell,
        // so a missing or an extra prefix is noticed.
        EXPECT_NE(csv.find("\r\npage," + row.cell + ",1,1\r\n"), std::string::npos) << csv;
    }
}

// The escape is chosen by character and not by byte: "\xC2\x81" is the one character U+0081 and is
// shown as %81, while the euro sign stays as it is although one of its bytes is 0x82.
TEST(StatsReport, TheTextReportEscapesControlCharactersAsTheConnectionListDoes) {
    struct Row {
        const char* name;
        std::string key;
        std::string shown;
    } rows[] = {
        {"undefined code page bytes, as C1 controls", "/\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
         "/%81%8D%8F%90%9D"},
        {"C0 controls and DEL", "/a\x1B[2J\r\n\x7F", "/a%1B[2J%0D%0A%7F"},
        {"letters of the code page kept", "/caf\xC3\xA9\xE2\x82\xAC\xC5\x93",
         "/caf\xC3\xA9\xE2\x82\xAC\xC5\x93"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = ReportText(OnePage(row.key));
        // The key has to stand alone between the indent and the line end, so a raw line break in
        // it cannot split the row.
        EXPECT_NE(text.find("  " + row.shown + "\n"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace qv
